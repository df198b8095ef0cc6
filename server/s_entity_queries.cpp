/*
 * Lookups over an entity's link arrays, recursive walks through inventory links, event handler
 * binding and a chunk-proximity signature. The searches scan linearly and return the first match
 * as a pointer, an index (-1 when missing) or a neid (a null-chunk neid when missing). A link
 * matches a mask when its type shares any bit with it, unless exact equality is stated. Handlers
 * are bound by resolving a script name through the entity's own parser first and the common parser
 * second. Running events are tracked as one bit per event in event_running_mask.
 */
#include "s_entity_queries.h"

#include <cmath>

#include "cs_error.h"
#include "cs_ms_symbol_table.h"
#include "s_entity_scripting.h"

static const error_module_t error_module[] = { "server\\s_entity_queries.cpp" };

// --- Searches ---------------------------------------------------------------------------

entity_link_t *EntityFindLinkByNeid( const MArray *links, const neid_t *neid, int32_t mask ) {
    // The first link sharing any type bit with the mask and naming the same entity wins; later
    // duplicates are never reached.
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        if ( ( link->type & mask ) && NeidIsEqual( &link->multilink, neid ) ) {
            return link;
        }
    }
    return NULL;
}

static int32_t FindIndexByNeid( const MArray *links, const neid_t *neid, int32_t mask, int32_t extra ) {
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        // An extra of -1 acts as a wildcard, so the link's extra field is not compared.
        if ( ( link->type & mask ) && ( extra == -1 || link->extra == extra ) &&
             NeidIsEqual( &link->multilink, neid ) ) {
            return i;
        }
    }
    return -1;
}

static int32_t FindIndexByNeidOffline( const MArray *links, const neid_t *neid, int32_t mask ) {
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        // Compares by entity id instead of by live neid, for links whose partner is not online.
        if ( ( link->type & mask ) && EidIsEqualToNeid( &link->multilink, neid ) ) {
            return i;
        }
    }
    return -1;
}

int32_t EntityFindParentLinkIndexByNeid( const entity_t *entity, const neid_t *neid, int32_t mask ) {
    return FindIndexByNeid( &entity->parent_links, neid, mask, -1 );
}

int32_t EntityFindChildLinkIndexByNeid( const entity_t *entity, const neid_t *neid, int32_t mask ) {
    return FindIndexByNeid( &entity->child_links, neid, mask, -1 );
}

int32_t EntityFindParentLinkIndexByNeidOffline( const entity_t *entity, const neid_t *neid, int32_t mask ) {
    return FindIndexByNeidOffline( &entity->parent_links, neid, mask );
}

int32_t EntityFindChildLinkIndexByNeidOffline( const entity_t *entity, const neid_t *neid, int32_t mask ) {
    return FindIndexByNeidOffline( &entity->child_links, neid, mask );
}

int32_t EntityFindParentCutLinkIndexByNeid( const entity_t *entity, const neid_t *neid ) {
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        // Matches the LINK_CUT type exactly rather than as a mask.
        if ( link->type == LINK_CUT && NeidIsEqual( &link->multilink, neid ) ) {
            return i;
        }
    }
    return -1;
}

int32_t EntityFindChildLinkIndexByNeidExtra( const entity_t *entity, const neid_t *neid, int32_t mask,
                                             int32_t extra ) {
    return FindIndexByNeid( &entity->child_links, neid, mask, extra );
}

int32_t EntityFindParentReferenceIndexByNeid( const entity_t *entity, const neid_t *neid ) {
    for ( int32_t i = 0; i < entity->links_ref_parent.nb_elements; i++ ) {
        if ( NeidIsEqual( &MARRAY_AT( &entity->links_ref_parent, multilink_t, i ), neid ) ) {
            return i;
        }
    }
    return -1;
}

int32_t EntityFindHandleIndexByNeid( const entity_t *holder, const neid_t *neid ) {
    for ( int32_t i = 0; i < MArraySize( &holder->links_ref_child ); i++ ) {
        const entity_handle_t *handle = &MARRAY_AT( &holder->links_ref_child, entity_handle_t, i );
        M_ASSERT( ! handle->multilink.is_block );
        // Handles that are no longer valid are skipped, so a stale handle to the same neid is
        // never returned.
        if ( EntityHandleIsValid( handle ) && NeidIsEqual( &handle->multilink, neid ) ) {
            return i;
        }
    }
    return -1;
}

entity_handle_t *EntityFindHandleByNeid( const entity_t *holder, const neid_t *neid ) {
    const int32_t i = EntityFindHandleIndexByNeid( holder, neid );
    return i < 0 ? NULL : &MARRAY_AT( &holder->links_ref_child, entity_handle_t, i );
}

static neid_t NoNeid() {
    // The null chunk is the marker callers test for "not found"; the -1 and 0 fields carry no
    // meaning on their own.
    neid_t none = { NULL, -1, 0 };
    return none;
}

neid_t EntityFindParentLinkNeid( const entity_t *entity, int32_t mask ) {
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *element = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        // Returns the first parent link of the masked types, which must be an online entity link,
        // not a block.
        if ( element->type & mask ) {
            M_ASSERT( element->multilink.online );
            M_ASSERT( ! element->multilink.is_block );
            return element->multilink.link.neid;
        }
    }
    return NoNeid();
}

neid_t EntityFindChildLinkNeid( const entity_t *entity ) {
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        // Only the first child link of exactly LINK_SPECIAL_ANCHOR_FIRE type is returned.
        if ( link->type == LINK_SPECIAL_ANCHOR_FIRE ) {
            M_ASSERT( link->multilink.online );
            M_ASSERT( ! link->multilink.is_block );
            return link->multilink.link.neid;
        }
    }
    return NoNeid();
}

neid_t EntityFindChildLinkNeidExtra( const entity_t *entity, int32_t extra ) {
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        // Finds the hold link with this extra value, such as one hold slot among several.
        if ( link->type == LINK_HOLD && link->extra == extra ) {
            M_ASSERT( link->multilink.online );
            M_ASSERT( ! link->multilink.is_block );
            return link->multilink.link.neid;
        }
    }
    return NoNeid();
}

static int32_t CountContact( const MArray *links ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < links->nb_elements; i++ ) {
        // Counts links with any LINKS_CONTACT bit set, adding 0 or 1 per link.
        count += ( MARRAY_AT( links, entity_link_t, i ).type & LINKS_CONTACT ) != 0;
    }
    return count;
}

int32_t EntityCountContactChildLinks( const entity_t *entity ) { return CountContact( &entity->child_links ); }

int32_t EntityCountContactParentLinks( const entity_t *entity ) { return CountContact( &entity->parent_links ); }

// A child link whose partner lies in a chunk out of every player's reach (or
// not yet brought online) names it by chunk id and place: it is compared in
// that form, never followed.
bool EntitiesHaveLinkOfType( const entity_t *entity, const neid_t *other, int32_t link_type_mask ) {
    // Terrain link classes are excluded, since this compares against an entity neid.
    M_ASSERT( ! ( link_type_mask & LINKS_CLASS_TERRAIN ) );
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( ( link->type & link_type_mask ) &&
             ( link->multilink.online ? NeidIsEqual( &link->multilink, other )
                                      : EidIsEqualToNeid( &link->multilink, other ) ) ) {
            return true;
        }
    }
    return false;
}

// --- Inventory walks -----------------------------------------------------------------------

neid_t EntityFindInteractiveParent( const neid_t *neid, bool accept_self ) {
    const entity_t *entity = NeidToEcCore( neid );
    // With accept_self, an interactive entity is its own answer; the recursive call below relies
    // on this to stop.
    if ( accept_self && ( entity->flags & ENTITY_FLAG_INTERACTIVE ) ) {
        return *neid;
    }
    // Without the in-inventory flag there is no interactive owner, so no walk is done.
    if ( ! ( entity->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) ) {
        return NoNeid();
    }
    const entity_link_t *one_to_try = NULL;
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( link->type & LINKS_INVENTORY ) {
            // An entity may have at most one inventory parent link, and a flagged one must have
            // exactly one.
            M_ASSERT( ! one_to_try );
            one_to_try = link;
        }
    }
    M_ASSERT( one_to_try );
    M_ASSERT( one_to_try->multilink.online );
    M_ASSERT( ! one_to_try->multilink.is_block );
    const neid_t parent = one_to_try->multilink.link.neid;
    // Climbs one inventory level per call with accept_self set, until an interactive entity is
    // reached. The flag guarantees one is found, as the assert checks.
    const neid_t result = EntityFindInteractiveParent( &parent, true );
    M_ASSERT( result.chunk );
    return result;
}

bool EntityIsAChildOf2( const entity_t *entity, const entity_t *other, int32_t depth ) {
    // Walks up every inventory parent link, so the entity counts as a child of other at any depth;
    // depth is only bounded by assert.
    M_ASSERT( depth <= LINK_MAX_DEPTH );
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( ! ( link->type & LINKS_INVENTORY ) ) {
            continue;
        }
        const entity_t *parent = MultilinkToEcCore( &link->multilink );
        if ( parent == other || EntityIsAChildOf2( parent, other, depth + 1 ) ) {
            return true;
        }
    }
    return false;
}

void EntityRecursiveSetFlagForChildren2( entity_t *entity, int32_t mask, uint64_t flag, int32_t depth ) {
    M_ASSERT( depth <= LINK_MAX_DEPTH );
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type & mask ) {
            entity_t *child = MultilinkToEcCore( &link->multilink );
            // The child's subtree is updated before the child itself, for every child link of the
            // masked types.
            EntityRecursiveSetFlagForChildren2( child, mask, flag, depth + 1 );
            child->flags |= flag;
        }
    }
}

void EntityRecursiveRemoveFlagForChildren2( entity_t *entity, int32_t mask, uint64_t flag, int32_t depth ) {
    M_ASSERT( depth <= LINK_MAX_DEPTH );
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type & mask ) {
            entity_t *child = MultilinkToEcCore( &link->multilink );
            EntityRecursiveRemoveFlagForChildren2( child, mask, flag, depth + 1 );
            child->flags &= ~flag;
        }
    }
}

// --- Events --------------------------------------------------------------------------------

// Resolves a script name: the entity's own parser first (its address marked
// with ADDR_OBJECT_SPACE), then the common library. 0 found, 1 missing, 2
// with parameters.
static int32_t ResolveHandlerScript( const entity_t *entity, const MString *script_name, int32_t *address ) {
    const symbol_t *symbol = NULL;
    bool own = false;
    // An element size of 0 means the entity has no symbol table of its own to search.
    if ( entity->parser.symbol_table.table.element_size != 0 ) {
        symbol = SymbolTableFindDefinition( &entity->parser.symbol_table, script_name, SYMBOL_TYPE_FUNCTION,
                                            GLOBAL_SCOPE_IP );
        own = symbol != NULL;
    }
    const parser_t *common = EntityScriptsCommonParser();
    if ( symbol == NULL && common != NULL ) {
        symbol = SymbolTableFindDefinition( &common->symbol_table, script_name, SYMBOL_TYPE_FUNCTION,
                                            GLOBAL_SCOPE_IP );
    }
    if ( symbol == NULL ) {
        return 1;
    }
    // A script with any declared parameter can not serve as a handler.
    if ( symbol->param_types[ 0 ] != 0 ) {
        return 2;
    }
    M_ASSERT( IS_PURE_ADDRESS( symbol->resolving_value ) );
    *address = symbol->resolving_value | ( own ? ADDR_OBJECT_SPACE : 0 );
    return 0;
}

int32_t EntityInsertEventHandler2( entity_t *entity, int32_t event_id, const MString *script_name,
                                   MString *error_text, bool fail_if_set ) {
    M_ASSERT( event_id >= EV_MIN && event_id <= EV_MAX );
    int32_t address = -1;
    const int32_t found = ResolveHandlerScript( entity, script_name, &address );
    int32_t result = SUCCESS;
    // A missing or parameterised script leaves the handler unchanged. Without error_text the call
    // still returns SUCCESS, so the caller learns of the failure only through the text.
    if ( found == 1 ) {
        if ( error_text != NULL ) {
            MStringQuoted quoted;
            result = MStringPrintf2( true, error_text, "script '%s' not found", MStringQuote( script_name, &quoted ) );
        }
    } else if ( found == 2 ) {
        if ( error_text != NULL ) {
            MStringQuoted quoted;
            result = MStringPrintf2( true, error_text, "script '%s' can not be activated: it has parameters",
                                     MStringQuote( script_name, &quoted ) );
        }
    } else if ( fail_if_set && entity->event_handlers[ event_id - EV_MIN ] != -1 ) {
        if ( error_text != NULL ) {
            result = MStringCopyChars( error_text, "this event already has an activated script" );
        }
    } else {
        // Without fail_if_set an existing handler is overwritten.
        entity->event_handlers[ event_id - EV_MIN ] = address;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityInsertEventHandler( entity_t *entity, int32_t event_id, const MString *script_name,
                                  MString *error_text ) {
    // The public form always refuses to replace an existing handler.
    if ( EntityInsertEventHandler2( entity, event_id, script_name, error_text, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityFindEventIdByHandlerAddress( const entity_t *entity, int32_t address ) {
    int32_t found = -1;
    // Scans every slot and asserts that at most one event uses the address; the slot index is
    // turned back into an id by adding EV_MIN.
    for ( int32_t i = 0; i < EV_QTY; i++ ) {
        if ( entity->event_handlers[ i ] == address ) {
            const bool some_found = found != -1;
            M_ASSERT( ! some_found );
            found = i + EV_MIN;
        }
    }
    return found;
}

int32_t EntityFindEventIdByScriptName( const entity_t *entity, const MString *script_name ) {
    int32_t address = -1;
    // A name resolves only to a parameterless function, and the address compared includes the
    // own-parser bit, so an own and a common script of the same name stay distinct.
    if ( ResolveHandlerScript( entity, script_name, &address ) != 0 ) {
        return -1;
    }
    return EntityFindEventIdByHandlerAddress( entity, address );
}

bool EntityHasEventWithScriptName( const entity_t *entity, const MString *script_name ) {
    return EntityFindEventIdByScriptName( entity, script_name ) != -1;
}

void EntitySetEvent( entity_t *entity, int32_t event_id ) {
    M_ASSERT( event_id >= EV_MIN && event_id <= EV_MAX );
    // Each event owns bit (event_id - EV_MIN); setting it asserts that the event is not already
    // running.
    const uint32_t bit = 1u << ( event_id - EV_MIN );
    M_ASSERT( ! ( entity->event_running_mask & bit ) );
    entity->event_running_mask |= bit;
}

void EntityClearEvent( entity_t *entity, int32_t event_id ) {
    M_ASSERT( event_id >= EV_MIN && event_id <= EV_MAX );
    const uint32_t bit = 1u << ( event_id - EV_MIN );
    // Clearing asserts that the event was running, so set and clear calls must pair up.
    M_ASSERT( entity->event_running_mask & bit );
    entity->event_running_mask &= ~bit;
}

bool EntityIsEventRunning( const entity_t *entity, int32_t event_id ) {
    M_ASSERT( event_id >= EV_MIN && event_id <= EV_MAX );
    return ( entity->event_running_mask & ( 1u << ( event_id - EV_MIN ) ) ) != 0;
}

// --- Prefetch signature --------------------------------------------------------------------

uint64_t PrefetchSignature( const ucid_t *ucid, const float position[ 3 ] ) {
    // The position must be local to the chunk, in [0, 16) on each axis.
    M_ASSERT( ucid->m == 0 );
    int32_t g[ 3 ];
    const int32_t c[ 3 ] = { ucid->cx, ucid->cy, ucid->cz };
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        const float localx = position[ axis ];
        M_ASSERT( localx >= 0.0f && localx < 16.0f );
        // Global cell coordinate: for example cx = 3 and x = 5.7 give g = 16*3 + 5 = 53.
        g[ axis ] = 16 * c[ axis ] + (int32_t)floorf( localx );
    }
    uint64_t signature = 0;
    // Seven levels of cube, sized 16, 32, ... 1024 cells.
    for ( int32_t level = 0; level <= 6; level++ ) {
        const int32_t size = 16 << level;
        uint64_t bits = 0;
        for ( int32_t axis = 0; axis < 3; axis++ ) {
            // l indexes the cube that holds g at this level; low is g's distance from the cube's
            // lower face and high its distance from the upper face minus one. For g = 53 at level
            // 0: l = 3, low = 5 and high = 64 - 53 - 1 = 10.
            const int32_t l = g[ axis ] >> ( 4 + level );
            const int32_t low = g[ axis ] - l * size;
            const int32_t high = ( l + 1 ) * size - g[ axis ] - 1;
            M_ASSERT( low >= 0 && high >= 0 );
            // Two bits per axis mark being within 8 cells of the lower face (bit 2*axis) or the
            // upper face (bit 2*axis+1). For g = 53 at level 0 only the lower bit is set.
            bits |= (uint64_t)( low < 8 ) << ( 2 * axis );
            bits |= (uint64_t)( high < 8 ) << ( 2 * axis + 1 );
        }
        // Each level takes 6 bits, so the signature fills bits 0 to 41.
        signature |= bits << ( 6 * level );
    }
    return signature;
}

uint64_t EntityPrefetchSignature( const neid_t *neid ) {
    const entity_t *entity = NeidToEcCore( neid );
    // Uses the chunk that holds the entity and the entity's position within it.
    return PrefetchSignature( &neid->chunk->ucid, entity->position );
}
