// Hands, reach, worn containers, the player actions and the item instructions of spells.
#include "s_vm_item_handling.h"

#include <cmath>
#include <cstring>

#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_snapped_rotation.h"
#include "cs_vm_flow.h"
#include "s_chunk_is_specific.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_send_queue.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_collision.h"
#include "s_physical_damage_deal_info.h"
#include "s_sim_hands.h"
#include "s_sim_living.h"
#include "s_sim_sleep.h"
#include "s_sim_solid.h"
#include "s_vm_sensors.h"
#include "s_vm_tmp_entity.h"
#include "cs_cube_manipulation.h"
#include "cs_terrain.h"
#include "s_chunk_sounds.h"
#include "s_entity_skills.h"
#include "s_entity_tag_kinds.h"
#include "s_main.h"
#include "s_sim_terrain.h"
#include "s_skill_tree.h"
#include "s_universal_menu.h"

static const error_module_t error_module[] = { "server\\s_vm_item_handling.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

static const neid_t no_entity = { NULL, -1, 0 };

#define NOT_HOLDING_TEXT "you do not hold anything"

// --- Hands and reach ------------------------------------------------------------------------

int32_t NeighbourOffset( int32_t slot, int32_t axis ) {
    // A neighbourhood slot is a 3x3x3 index whose base-3 digits are read as x = slot % 3, y = slot
    // / 3 % 3 and z = slot / 9. Each digit 0..2 becomes a chunk step of -1, 0 or +1, scaled to 16
    // blocks. Slot 13 has digits (1, 1, 1) and gives 0 on every axis, which is the centre chunk.
    // Slot 0 gives -16 on every axis. Any axis other than 0 or 1 falls to the z digit.
    M_ASSERT( slot >= 0 && slot < CHUNK3D_NEIGHBOURHOOD );
    switch ( axis ) {
        case 0:
            return 16 * ( slot % 3 - 1 );
        case 1:
            return 16 * ( slot / 3 % 3 - 1 );
        default:
            return 16 * ( slot / 9 - 1 );
    }
}

bool EntityIsWithinReach( const neid_t *actor, const neid_t *target, int32_t hands ) {
    // Adjacency first: a target beyond the neighbouring chunks is never
    // reached, whatever the positions say.
    const int32_t slot = GetNeighbourIdxNeids( actor, target );
    // GetNeighbourIdxNeids gives a negative slot when the target's chunk is not among the actor's
    // neighbours. The positions are then never compared.
    if ( slot < 0 ) {
        return false;
    }
    const entity_t *a = NeidToEcCore( actor );
    const entity_t *t = NeidToEcCore( target );
    // Entities without CAP_PARENT_HOLD use a fixed reach of 2 blocks. Holders scale their hand
    // reach for the chosen hand selector by 3.3, so a hand reach of 1.0 reaches 3.3 blocks.
    float reach = 2.0f;
    if ( a->capabilities & CAP_PARENT_HOLD ) {
        reach = EntityGetHandReach( a, hands ) * 3.3f;
    }
    // The target's position is relative to its own chunk. Adding the slot's offset moves it into
    // the actor's chunk frame before the squared distance is summed. Example: the actor is at x =
    // 15, and the target is at x = 1 in the +x neighbour, which has offset 16. The x term is 16 +
    // 1 - 15 = 2.
    float d2 = 0.0f;
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        const float e = (float)NeighbourOffset( slot, axis ) + t->position[ axis ] - a->position[ axis ];
        d2 += e * e;
    }
    // Strictly: a target exactly at the reach is out of it.
    return reach * reach > d2;
}

// Two references name the same entity only when chunk, index and list all match. The assertion
// requires any two references that both carry a chunk to also carry an index.
static bool SameEntity( const neid_t *a, const neid_t *b ) {
    if ( a->chunk != NULL && b->chunk != NULL ) {
        M_ASSERT( a->entity_idx != -1 && b->entity_idx != -1 );
    }
    return a->chunk == b->chunk && a->entity_idx == b->entity_idx && a->list == b->list;
}

bool EntityIsHoldingInHand( const entity_t *entity, const neid_t *reference, int32_t hand ) {
    // An empty hand never matches, even when the reference is itself empty. SameEntity alone would
    // let two empty references compare equal.
    const neid_t held = EntityGetHeldInHand( entity, hand );
    if ( !NeidIsValid( &held ) ) {
        return false;
    }
    return SameEntity( &held, reference );
}

void EntityDirectTerrainGetDistanceFar( const neid_t *entity, const Chunk3d *cell_chunk, const float cell_position[ 3 ],
                                        float out[ 3 ] ) {
    // The result is the vector from the entity to cell_position, in blocks, across chunks of
    // possibly different levels. cell_chunk must be given. The entity's own chunk comes from the
    // reference.
    M_ASSERT( cell_chunk != NULL );
    const entity_t *e = NeidToEcCore( entity );
    const ucid_t *p = &cell_chunk->ucid;
    const ucid_t *c = &entity->chunk->ucid;
    const int32_t pc[ 3 ] = { p->cx, p->cy, p->cz };
    const int32_t ec[ 3 ] = { c->cx, c->cy, c->cz };
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        // Chunk coordinates scale with their level: a level-m chunk spans
        // 16 << m blocks.
        const int32_t blocks = 16 * ( ( pc[ axis ] << p->m ) - ( ec[ axis ] << c->m ) );
        // Example with two level-0 chunks: the entity's chunk has cx = 2 and the cell's chunk has
        // cx = 3, so blocks = 16. With the cell at x = 4.0 and the entity at x = 10.0, out is 4 -
        // 10 + 16 = 10.
        out[ axis ] = ( cell_position[ axis ] - e->position[ axis ] ) + (float)blocks;
    }
}

int32_t LinkFilter( MArray *out, const neid_t *entity, const MArray *links ) {
    // Two filters are passed to LinkFilterAndSort over the given links: the wear link type and the
    // container capability, each with link_key -1. The sort list stays empty. FindBackpack feeds
    // it the actor's child links and uses what comes back as the worn containers.
    MArray filters;
    MArray sorts;
    MArrayInit( &filters );
    MArrayInit( &sorts );
    MArrayCreate( &filters, (int32_t)sizeof( filter_t ), NULL );
    MArrayCreate( &sorts, (int32_t)sizeof( sort_t ), NULL );
    filter_t wear = {};
    wear.type = FILTER_TYPE_LINK_TYPE;
    wear.value_lo = LINK_WEAR;
    wear.link_key = -1;
    filter_t container = {};
    container.type = FILTER_TYPE_CAPABILITY;
    container.value_lo = CAP_PARENT_CONTAIN;
    container.link_key = -1;
    // The second filter is appended only when the first append succeeded. Any failure still
    // reaches the shared cleanup below.
    int32_t result = MArrayAppend( &filters, &wear );
    if ( result == SUCCESS ) {
        result = MArrayAppend( &filters, &container );
    }
    if ( result == SUCCESS ) {
        result = LinkFilterAndSort( entity, links, out, &filters, &sorts, 0 );
    }
    // Both scratch arrays are destroyed on every path, including a failed append. Only then is the
    // outcome turned into SUCCESS or a traced failure.
    MArrayDestroy( &filters );
    MArrayDestroy( &sorts );
    return result == SUCCESS ? SUCCESS : Fail( "LinkFilter" );
}

// The backpack: the first worn container, an empty reference when none. 0/1.
static int32_t FindBackpack( const neid_t *actor, neid_t *backpack ) {
    *backpack = no_entity;
    // The array holds vm_tmp_entity_t records, created with their class methods. Its first element
    // is the chosen backpack. With no sort given, "first" is whatever order LinkFilterAndSort
    // leaves.
    MArray worn;
    MArrayInit( &worn );
    MArrayCreate( &worn, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods );
    const int32_t result = LinkFilter( &worn, actor, &NeidToEcCore( actor )->child_links );
    // A failed filter, or one that finds nothing, leaves *backpack as the empty reference. Only
    // the failure is also reported through Fail.
    if ( result == SUCCESS && MArraySize( &worn ) > 0 ) {
        *backpack = VmTmpEntityGetNeid( &MARRAY_AT( &worn, vm_tmp_entity_t, 0 ) );
    }
    MArrayDestroy( &worn );
    return result == SUCCESS ? SUCCESS : Fail( "FindBackpack" );
}

// --- Shared steps -----------------------------------------------------------------------------

static uint32_t ModelCapabilities( const entity_t *entity ) {
    // This reads the capabilities of the entity's model subtype, not the entity's own capabilities
    // field. The take checks use this one, while Put2Check and ActionPackIsPossible test
    // entity->capabilities.
    return ServerModelsGetSubtype( entity->type, entity->model_variant )->capabilities;
}

// Writes the refusal, replacing what error_message held; NULL: silent. 0/1.
static int32_t Refuse( MString *error_message, const char *format, const char *a = NULL, const char *b = NULL,
                       const char *c = NULL ) {
    // Describe mode passes a NULL text so that checks run without writing anything. The caller
    // then sees only its flags or outputs, and a silent refusal still returns SUCCESS.
    if ( error_message == NULL ) {
        return SUCCESS;
    }
    return MStringPrintf2( true, error_message, format, a, b, c );
}

// A console line for the player (none without a socket). 0/1.
static int32_t Say( InteractiveSocket *socket, const char *format, const char *a = NULL, const char *b = NULL,
                    const char *c = NULL ) {
    // Entities driven by a spell without a player connection pass no socket. Their action texts
    // are dropped without error.
    if ( socket == NULL ) {
        return SUCCESS;
    }
    MString line;
    MStringInit( &line );
    // The formatted line is destroyed whether formatting or logging failed. The first failure's
    // code is the one returned.
    int32_t result = MStringPrintf2( true, &line, format, a, b, c );
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    return result;
}

static const char *Name( const neid_t *neid ) { return EntityGetName( NeidToEcCore( neid ) ); }

// Describe mode's common part. 0/1.
static int32_t Describe( MString *description, uint8_t *preview_shown, int32_t *availability, int32_t action,
                         int32_t value ) {
    // preview_shown and availability may each be NULL. Clearing preview_shown tells the caller
    // this action added no preview entity. The action's name is then appended to the description
    // text, which is shared across describe calls.
    if ( preview_shown != NULL ) {
        *preview_shown = 0;
    }
    if ( availability != NULL ) {
        *availability = value;
    }
    return EntityStaticAppendActionName( description, action );
}

// The entity in front: the blocking slot when it holds one, else the other.
static neid_t EntityInFront( const EyelineResult *eyeline ) {
    // A missing eyeline and an empty hit both give the empty reference. Callers can always pass
    // the result to NeidIsValid, and callers that dereference it test NeidIsValid first.
    if ( eyeline == NULL ) {
        return no_entity;
    }
    const eyeline_entity_hit_t *hit = EyelineResultGetHit( eyeline );
    return EyelineHitIsEmpty( hit ) ? no_entity : hit->neid;
}

// Breaks the actor's hold link of the hand.
static void BreakHoldLink( const neid_t *actor, int32_t hand ) {
    // The first hold link whose extra equals the hand is the one broken. Callers must already know
    // the hand holds something: Put2Check, ActionDrop's holding test and ActionPutDown all check
    // it. Otherwise the assertion fires.
    const entity_t *entity = NeidToEcCore( actor );
    int32_t held_entity_link = -1;
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type == LINK_HOLD && link->extra == hand ) {
            held_entity_link = i;
            break;
        }
    }
    M_ASSERT( held_entity_link != -1 );
    EntityChildLinkBreak( actor, held_entity_link );
}

// Whether child lies inside parent through inventory links at any depth. A
// chain deeper than links are ever allowed to go counts as inside: the
// answer then forbids the move that would make it deeper still.
static bool IsInventoryChildOf( const entity_t *child, const entity_t *parent, int32_t depth ) {
    // With LINK_MAX_DEPTH at some depth n, the recursion stops at depth n + 1 and answers true.
    // Too deep a chain is never walked further.
    if ( depth > LINK_MAX_DEPTH ) {
        return true;
    }
    for ( int32_t i = 0; i < MArraySize( &child->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &child->parent_links, entity_link_t, i );
        // Only online, non-block links of an inventory kind lead upward. Offline links and block
        // links never make an entity count as inside another.
        if ( !( link->type & LINKS_INVENTORY ) || !link->multilink.online || link->multilink.is_block ) {
            continue;
        }
        const neid_t up = MultilinkGetNeid( &link->multilink );
        if ( !NeidIsValid( &up ) ) {
            continue;
        }
        const entity_t *above = NeidToEcCore( &up );
        // Every inventory parent is followed upward, not just the first. Example: a pouch is
        // contained in a backpack, and the backpack is to be put into the pouch.
        // IsInventoryChildOf(pouch, backpack) finds the pouch's link to the backpack and answers
        // true, so the move is refused.
        if ( above == parent || IsInventoryChildOf( above, parent, depth + 1 ) ) {
            return true;
        }
    }
    return false;
}

// The first parent through a link of the type; none: an empty reference.
static neid_t FirstParentOfType( const entity_t *entity, int32_t type ) {
    // The type must match exactly, not as a mask, and offline or block links are passed over.
    // TakeDirect uses this only to name where an item came from.
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( link->type == type && link->multilink.online && !link->multilink.is_block ) {
            return MultilinkGetNeid( &link->multilink );
        }
    }
    return no_entity;
}

static bool HasParentLinkOfMask( const entity_t *entity, int32_t mask ) {
    // Unlike the other link searches here, this one tests only the type bits against the mask. It
    // ignores whether the link is online or a block link. Put2Check passes the target link type as
    // the mask, so even an offline wear or contain link counts as already worn or contained.
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & mask ) {
            return true;
        }
    }
    return false;
}

static bool HasParentLinkTo( const entity_t *entity, int32_t type, const neid_t *parent ) {
    // The match requires an exact type, an online non-block link, and a parent equal to the given
    // reference.
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( link->type == type && link->multilink.online && !link->multilink.is_block &&
             NeidIsEqual( &link->multilink, parent ) ) {
            return true;
        }
    }
    return false;
}

static bool HasChildLinkTo( const entity_t *entity, int32_t type, const neid_t *child ) {
    // This mirrors HasParentLinkTo from the parent's side. It finds a direct child link only, so
    // an item nested deeper in the container does not match.
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type == type && link->multilink.online && !link->multilink.is_block &&
             NeidIsEqual( &link->multilink, child ) ) {
            return true;
        }
    }
    return false;
}

// --- Moving items ---------------------------------------------------------------------------

// Steps 1 to 7 of a put: *ok when none refused. 0/1.
static int32_t Put2Check( const neid_t *actor, const neid_t *container, const neid_t *item, int32_t parent_mask,
                          int32_t child_mask, int32_t link_type, int32_t hand, MString *error_message, bool *ok ) {
    (void)hand;
    *ok = false;
    // The link type picks the wording of every refusal below. Any type other than LINK_WEAR is
    // worded as containing.
    const bool wear = link_type == LINK_WEAR;
    const char *verb = wear ? "wear" : "contain";
    const char *preposition = wear ? "onto" : "into";
    // The checks run in a fixed order and the first failure is the only refusal written. *ok stays
    // false, and SUCCESS is returned unless writing the text failed.
    if ( !NeidIsValid( container ) || !NeidIsValid( item ) ) {
        return Refuse( error_message, "could not get hold of the entity" );
    }
    // The hand that acts is the reach's hand selector.
    if ( !EntityIsWithinReach( actor, container, hand ) ) {
        return Refuse( error_message, "the %s is too far away", Name( container ) );
    }
    const entity_t *c = NeidToEcCore( container );
    const entity_t *i = NeidToEcCore( item );
    // The entity capability fields are tested here, not the model's. The container needs a bit of
    // parent_mask and the item a bit of child_mask.
    if ( !( c->capabilities & parent_mask ) || !( i->capabilities & child_mask ) ) {
        return Refuse( error_message, "the %s can not %s the %s", Name( container ), verb, Name( item ) );
    }
    // An item already worn or contained, or linked with any bit of the target type, cannot gain a
    // second such parent.
    if ( HasParentLinkOfMask( i, link_type ) ) {
        return Refuse( error_message, wear ? "someone already wears the %s" : "something already contains the %s",
                       Name( item ) );
    }
    // Held, and in the acting hand: a script acting on its selection may name
    // an entity the other hand holds, and the hand's link is the one broken.
    if ( !HasParentLinkTo( i, LINK_HOLD, actor ) || !EntityIsHoldingInHand( NeidToEcCore( actor ), item, hand ) ) {
        return Refuse( error_message, "could not get hold of the entity" );
    }
    // Putting an item onto or into itself is refused before the loop test below, which would not
    // catch it.
    if ( SameEntity( container, item ) ) {
        return Refuse( error_message, "can not put %s %s itself", AName( Name( item ) ).text, preposition );
    }
    // The move is refused when the container already lies somewhere inside the item, since it
    // would make an inventory loop. Example: a pouch inside a held backpack cannot receive that
    // backpack.
    if ( IsInventoryChildOf( c, i, 0 ) ) {
        return Refuse( error_message, "the laws of the universe forbid %s to %s the %s",
                       TheName( Name( container ) ).text, verb,
                       Name( item ) );
    }
    *ok = true;
    return SUCCESS;
}

int32_t Put2( simulation_thread_t *simulation_thread, InteractiveSocket *socket, const neid_t *actor,
              const neid_t *container, const neid_t *item, int32_t parent_mask, int32_t child_mask,
              int32_t link_type, int32_t hand, MString *error_message ) {
    // The work has two phases, check then act. A refusal leaves its text in error_message (or
    // nothing when that is NULL) and still returns SUCCESS. Only a failed step comes back through
    // Fail.
    bool ok = false;
    if ( Put2Check( actor, container, item, parent_mask, child_mask, link_type, hand, error_message, &ok ) !=
         SUCCESS ) {
        return Fail( "Put2" );
    }
    if ( !ok ) {
        return SUCCESS;
    }
    // The new link first, so that the item is never loose in between.
    if ( EntityLinkCreateBetween( simulation_thread, container, item, link_type, -1 ) != SUCCESS ) {
        return Fail( "Put2" );
    }
    // The hold link is broken only after the new link exists. A failed creation therefore leaves
    // the item in the hand.
    BreakHoldLink( actor, hand );
    // The message is sent only to a connected player. A refusal that Say cannot write is a
    // failure, not a silent success.
    if ( Say( socket, "You put the %s %s the %s.\n", Name( item ), link_type == LINK_WEAR ? "onto" : "into",
              Name( container ) ) != SUCCESS ) {
        return Fail( "Put2" );
    }
    return SUCCESS;
}

int32_t ActionPackIsPossible( const neid_t *actor, const neid_t *item, MString *error_message, neid_t *found_pack ) {
    // found_pack is cleared first, so any refusal leaves it empty. Describe callers rely on that
    // instead of reading error_message, which they pass as NULL.
    M_ASSERT( found_pack != NULL );
    *found_pack = no_entity;
    if ( !NeidIsValid( item ) ) {
        return Refuse( error_message, "there is nothing to pack" ) == SUCCESS ? SUCCESS
                                                                               : Fail( "ActionPackIsPossible" );
    }
    // The item's own capability field must allow being contained. Whether the hand holds it is
    // left to Put2Check.
    if ( !( NeidToEcCore( item )->capabilities & CAP_CHILD_CONTAIN ) ) {
        return Refuse( error_message, "one can not pack the %s", Name( item ) ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionPackIsPossible" );
    }
    neid_t backpack = no_entity;
    // A failed search is a failure. A search that finds nothing is a refusal with the backpack
    // text.
    if ( FindBackpack( actor, &backpack ) != SUCCESS ) {
        return Fail( "ActionPackIsPossible" );
    }
    if ( !NeidIsValid( &backpack ) ) {
        return Refuse( error_message, "you do not carry any backpack to put things in" ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionPackIsPossible" );
    }
    // Only direct containment in the backpack is refused here. An item deeper inside, or inside
    // some other container, reaches Put2Check, which refuses it when any contain bit is already
    // set on its parents.
    if ( HasChildLinkTo( NeidToEcCore( &backpack ), LINK_CONTAIN, item ) ) {
        return Refuse( error_message, "the %s already contains the %s", Name( &backpack ), Name( item ) ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionPackIsPossible" );
    }
    *found_pack = backpack;
    return SUCCESS;
}

int32_t ActionTakeIsPossible( const neid_t *actor, const neid_t *item, int32_t hand, MString *error_message,
                              bool *take_allowed, bool *already_holding ) {
    *take_allowed = false;
    *already_holding = false;
    // The outcomes are exclusive. "Already holding" sets neither a refusal nor take_allowed,
    // "allowed" sets take_allowed, and anything else writes a refusal. Callers tell them apart by
    // the two flags and by whether error_message became non-empty.
    int32_t result = SUCCESS;
    if ( !NeidIsValid( item ) ) {
        result = Refuse( error_message, "there is nothing to take" );
    } else if ( EntityIsHoldingInHand( NeidToEcCore( actor ), item, hand ) ) {
        *already_holding = true;
    } else if ( ( ModelCapabilities( NeidToEcCore( actor ) ) & CAP_PARENT_HOLD ) &&
                ( ModelCapabilities( NeidToEcCore( item ) ) & CAP_CHILD_HOLD ) && !SameEntity( actor, item ) ) {
        // The hand selector chooses which hand's reach is measured. An item another hand holds is
        // still a candidate, and TakeDirect later breaks that other hold.
        if ( EntityIsWithinReach( actor, item, hand ) ) {
            *take_allowed = true;
        } else {
            result = Refuse( error_message, "you can not reach the %s", Name( item ) );
        }
    } else {
        // An entity never takes itself, whatever its model allows.
        result = Refuse( error_message, "you can not take the %s", Name( item ) );
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionTakeIsPossible" );
}

int32_t ActionPutOnIsPossible( const neid_t *wearer, const neid_t *item, MString *error_message,
                               bool *put_on_allowed ) {
    // put_on_allowed may be NULL. It is written on every path, false after any refusal.
    bool allowed = false;
    int32_t result = SUCCESS;
    if ( !NeidIsValid( item ) ) {
        result = Refuse( error_message, "there is nothing to put on" );
    } else if ( !NeidIsValid( wearer ) ) {
        result = Refuse( error_message, "there is nothing to put the %s on", Name( item ) );
    } else if ( ( ModelCapabilities( NeidToEcCore( wearer ) ) & CAP_PARENT_WEAR ) &&
                ( ModelCapabilities( NeidToEcCore( item ) ) & CAP_CHILD_WEAR ) ) {
        // Only a direct wear link from this wearer to this item is refused here. An item worn by
        // someone else is left for Put2Check to refuse.
        if ( HasChildLinkTo( NeidToEcCore( wearer ), LINK_WEAR, item ) ) {
            result = Refuse( error_message, "%s already wears %s", TheName( Name( wearer ) ).text,
                             TheName( Name( item ) ).text );
        } else {
            allowed = true;
        }
    } else {
        result = Refuse( error_message, "%s can not wear %s", TheName( Name( wearer ) ).text,
                         TheName( Name( item ) ).text );
    }
    if ( put_on_allowed != NULL ) {
        *put_on_allowed = allowed;
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionPutOnIsPossible" );
}

int32_t FreeHand( simulation_thread_t *context, MString *error_message, InteractiveSocket *socket,
                  const neid_t *actor, int32_t hand ) {
    // error_message must exist because TakeDirect reads it afterwards to learn whether the hand
    // was freed. A pack refusal, such as a missing backpack, stays in it while SUCCESS is
    // returned.
    M_ASSERT( error_message );
    const neid_t held = EntityGetHeldInHand( NeidToEcCore( actor ), hand );
    if ( !NeidIsValid( &held ) ) {
        return SUCCESS;
    }
    neid_t backpack = no_entity;
    if ( ActionPackIsPossible( actor, &held, error_message, &backpack ) != SUCCESS ) {
        return Fail( "FreeHand" );
    }
    // Without a backpack the refusal text already sits in error_message. The held item stays, and
    // the caller sees a non-empty message.
    if ( !NeidIsValid( &backpack ) ) {
        return SUCCESS;
    }
    // Put2 re-runs all its checks with this hand. A refusal there also lands in error_message.
    if ( Put2( context, socket, actor, &backpack, &held, CAP_PARENT_CONTAIN, CAP_CHILD_CONTAIN, LINK_CONTAIN, hand,
               error_message ) != SUCCESS ) {
        return Fail( "FreeHand" );
    }
    return SUCCESS;
}

int32_t TakeDirect( InteractiveSocket *socket, simulation_thread_t *context, MString *error_message,
                    const neid_t *actor, const neid_t *item, int32_t hand ) {
    // The hand is emptied first by packing whatever it holds. error_message must be empty on
    // entry, or the check below takes nothing even when the hand was free.
    if ( FreeHand( context, error_message, socket, actor, hand ) != SUCCESS ) {
        return Fail( "TakeDirect" );
    }
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;  // a full hand whose item cannot be packed takes nothing
    }
    entity_t *entity = NeidToEcCore( actor );
    entity_t *taken = NeidToEcCore( item );
    // An actor may neither take itself nor take an item it lies inside, since holding it would
    // close an inventory loop.
    if ( entity == taken || IsInventoryChildOf( entity, taken, 0 ) ) {
        return Refuse( error_message, "the laws of the universe forbid %s to hold the %s",
                       TheName( EntityGetName( entity ) ).text,
                       EntityGetName( taken ) ) == SUCCESS
                   ? SUCCESS
                   : Fail( "TakeDirect" );
    }
    // Where the item came from, for the text. A saved world may hold an item
    // both worn and contained: the container is named then.
    const neid_t wearer = FirstParentOfType( taken, LINK_WEAR );
    // The lookup of the old container or wearer must happen now. The loop below breaks those links
    // before the text is used.
    const neid_t container = FirstParentOfType( taken, LINK_CONTAIN );
    // FreeHand either packed the hand's item or returned with a refusal already handled above. The
    // hand is empty by this point.
    M_ASSERT( EntityGetHeldInHand( entity, hand ).chunk == NULL );
    MString line;
    MStringInit( &line );
    // Example text: "You take a stone out of the sack." The container takes precedence over the
    // wearer when the item had both.
    int32_t result = MStringPrintf2( true, &line, "You take %s", AName( EntityGetName( taken ) ).text );
    if ( result == SUCCESS && NeidIsValid( &container ) ) {
        result = MStringPrintf2( false, &line, " out of the %s", Name( &container ) );
    } else if ( result == SUCCESS && NeidIsValid( &wearer ) ) {
        result = MStringPrintf2( false, &line, " off the %s", Name( &wearer ) );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, ".\n" );
    }
    if ( result == SUCCESS ) {
        // The hand number is stored as the link's extra. BreakHoldLink and the keep test below
        // find the link by that value.
        result = EntityLinkCreateBetween( context, actor, item, LINK_HOLD, hand );
    }
    if ( result == SUCCESS ) {
        // Every other binding goes: container, wearer, another hand, an
        // anchor, a fire binding.
        for ( int32_t i = 0; i < MArraySize( &taken->parent_links ); ) {
            const entity_link_t *link = &MARRAY_AT( &taken->parent_links, entity_link_t, i );
            // Non-binding parent links survive. The only binding kept is the hold link just made:
            // this actor, this hand, online and not a block.
            const bool keep = !( link->type & LINKS_BINDING ) ||
                              ( link->type == LINK_HOLD && link->extra == hand && link->multilink.online &&
                                !link->multilink.is_block && NeidIsEqual( &link->multilink, actor ) );
            if ( keep ) {
                i++;
            } else {
                EntityParentLinkBreak( item, i );
            }
        }
        // Whatever the item itself was holding is let go.
        EntityChildLinkBreakAllOfType( item, LINK_HOLD );
        result = RegisterRemovalForVision( item );
    }
    if ( result == SUCCESS && socket != NULL ) {
        // Hands are numbered from 1, so hand 1 clears slot 0 and hand 2 clears slot 1. Both the
        // hand's spell text and its icon are reset, the icon to -1.
        MStringEmpty( &socket->hand_spell[ hand - 1 ] );
        socket->hand_spell_icon[ hand - 1 ] = -1;
    }
    if ( result == SUCCESS ) {
        // The take message goes out only after every link change succeeded. An earlier failure
        // leaves the message unsent while the links may already have changed.
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    return result == SUCCESS ? SUCCESS : Fail( "TakeDirect" );
}

// --- Item action handlers ---------------------------------------------------------------------

int32_t ActionNone( InteractiveSocket *, simulation_thread_t *, MString *error_message, MString *description,
                    uint8_t *preview_shown, int32_t *availability, const neid_t *, const neid_t *,
                    const EyelineResult *, int32_t, int32_t ) {
    // Describe mode always offers ACTION_NONE as possible. Performing it only reports that there
    // is nothing to do.
    if ( description != NULL ) {
        return Describe( description, preview_shown, availability, ACTION_NONE, ACTION_AVAILABILITY_POSSIBLE ) ==
                       SUCCESS
                   ? SUCCESS
                   : Fail( "ActionNone" );
    }
    return Refuse( error_message, ACTION_NOTHING_TO_DO_TEXT ) == SUCCESS ? SUCCESS : Fail( "ActionNone" );
}

int32_t ActionPack( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                    MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                    const neid_t *held_entity, const EyelineResult *, int32_t hand, int32_t ) {
    neid_t backpack = no_entity;
    // Describe mode runs the pack check silently and reports the action possible exactly when a
    // backpack was found.
    if ( description != NULL ) {
        if ( ActionPackIsPossible( player_neid, held_entity, NULL, &backpack ) != SUCCESS ||
             Describe( description, preview_shown, availability, ACTION_PACK,
                       NeidIsValid( &backpack ) ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) !=
                 SUCCESS ) {
            return Fail( "ActionPack" );
        }
        return SUCCESS;
    }
    if ( ActionPackIsPossible( player_neid, held_entity, error_message, &backpack ) != SUCCESS ) {
        return Fail( "ActionPack" );
    }
    // A refusal written by ActionPackIsPossible ends the action with SUCCESS and the text left for
    // the caller.
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;
    }
    // Once the check passes, a backpack is certain. Put2 still checks that this hand holds the
    // item.
    M_ASSERT( NeidIsValid( &backpack ) );
    if ( Put2( simulation_thread, socket, player_neid, &backpack, held_entity, CAP_PARENT_CONTAIN, CAP_CHILD_CONTAIN,
               LINK_CONTAIN, hand, error_message ) != SUCCESS ) {
        return Fail( "ActionPack" );
    }
    return SUCCESS;
}

int32_t ActionDrop( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                    MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                    const neid_t *held_entity, const EyelineResult *, int32_t hand, int32_t ) {
    // Only what the acting hand itself holds is dropped.
    const bool holding = held_entity != NULL && NeidIsValid( held_entity ) &&
                         EntityIsHoldingInHand( NeidToEcCore( player_neid ), held_entity, hand );
    // Describing needs no further state: the action is available exactly when the acting hand
    // holds the given entity.
    if ( description != NULL ) {
        return Describe( description, preview_shown, availability, ACTION_DROP,
                         holding ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionDrop" );
    }
    // A held_entity that another hand holds, or one that is empty, is refused with the same text.
    if ( !holding ) {
        return Refuse( error_message, "you do not hold anything" ) == SUCCESS ? SUCCESS : Fail( "ActionDrop" );
    }
    MString line;
    MStringInit( &line );
    // The line is formatted before the hold link is broken. A formatting failure then changes
    // nothing.
    int32_t result = MStringPrintf2( true, &line, "You drop the %s.\n", Name( held_entity ) );
    if ( result == SUCCESS ) {
        // After the hold is broken the freed item is registered for post-processing as updated.
        // Its position is not changed here.
        BreakHoldLink( player_neid, hand );
        result = SimulationThreadRegisterForPostProcessing( simulation_thread, held_entity,
                                                            NeidToEcCore( held_entity ), ENTITY_STATE_UPDATED, NULL );
    }
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    return result == SUCCESS ? SUCCESS : Fail( "ActionDrop" );
}

int32_t ActionPutOn( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                     MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                     const neid_t *held_entity, const EyelineResult *, int32_t hand, int32_t ) {
    // A NULL held_entity becomes the empty reference, so the checks below can always take an
    // address.
    const neid_t held = held_entity != NULL ? *held_entity : no_entity;
    bool put_on_allowed = false;
    if ( description != NULL ) {
        if ( ActionPutOnIsPossible( player_neid, &held, NULL, &put_on_allowed ) != SUCCESS ||
             Describe( description, preview_shown, availability, ACTION_PUT_ON,
                       put_on_allowed ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) != SUCCESS ) {
            return Fail( "ActionPutOn" );
        }
        return SUCCESS;
    }
    if ( ActionPutOnIsPossible( player_neid, &held, error_message, &put_on_allowed ) != SUCCESS ) {
        return Fail( "ActionPutOn" );
    }
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;
    }
    M_ASSERT( put_on_allowed );
    // The actor is both wearer and container, so the item moves from the hand onto the actor's own
    // body.
    if ( Put2( simulation_thread, socket, player_neid, player_neid, &held, CAP_PARENT_WEAR, CAP_CHILD_WEAR, LINK_WEAR,
               hand, error_message ) != SUCCESS ) {
        return Fail( "ActionPutOn" );
    }
    return SUCCESS;
}

int32_t ActionTake( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                    MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                    const neid_t *, const EyelineResult *eyeline, int32_t hand, int32_t ) {
    // This action ignores held_entity. Its target is always what the eyeline hit.
    const neid_t front = EntityInFront( eyeline );
    bool take_allowed = false;
    bool already_holding = false;
    // In describe mode the checks write no refusal. Only take_allowed and already_holding carry
    // the outcome.
    if ( ActionTakeIsPossible( player_neid, &front, hand, description != NULL ? NULL : error_message, &take_allowed,
                               &already_holding ) != SUCCESS ) {
        return Fail( "ActionTake" );
    }
    if ( description != NULL ) {
        return Describe( description, preview_shown, availability, ACTION_TAKE,
                         take_allowed ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionTake" );
    }
    // Taking what the hand already holds succeeds silently. A refusal already written also ends
    // here.
    if ( !MStringIsEmpty( error_message ) || already_holding ) {
        return SUCCESS;
    }
    return TakeDirect( socket, simulation_thread, error_message, player_neid, &front, hand ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionTake" );
}

int32_t ActionTakeAndPack( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                           MString *description, uint8_t *preview_shown, int32_t *availability,
                           const neid_t *player_neid, const neid_t *, const EyelineResult *eyeline, int32_t hand,
                           int32_t ) {
    const neid_t front = EntityInFront( eyeline );
    // refusal is NULL when describing, so the take check stays silent. error_message is used only
    // when performing.
    MString *refusal = description != NULL ? NULL : error_message;
    bool take_allowed = false;
    bool already_holding = false;
    neid_t backpack = no_entity;
    if ( ActionTakeIsPossible( player_neid, &front, hand, refusal, &take_allowed, &already_holding ) != SUCCESS ) {
        return Fail( "ActionTakeAndPack" );
    }
    if ( description != NULL ) {
        // Describing looks for a backpack only when the take is allowed. An item already in the
        // hand is therefore described as unavailable.
        if ( take_allowed && ActionPackIsPossible( player_neid, &front, NULL, &backpack ) != SUCCESS ) {
            return Fail( "ActionTakeAndPack" );
        }
        return Describe( description, preview_shown, availability, ACTION_TAKE_AND_PACK,
                         NeidIsValid( &backpack ) ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) ==
                       SUCCESS
                   ? SUCCESS
                   : Fail( "ActionTakeAndPack" );
    }
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;
    }
    // The pack check runs before anything is taken, so an item that cannot be packed is never
    // lifted. It also refuses an item already directly in the backpack.
    if ( ActionPackIsPossible( player_neid, &front, error_message, &backpack ) != SUCCESS ) {
        return Fail( "ActionTakeAndPack" );
    }
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;
    }
    M_ASSERT( take_allowed || already_holding );
    // An item already in this hand skips the take and goes straight to packing.
    if ( !already_holding ) {
        if ( TakeDirect( socket, simulation_thread, error_message, player_neid, &front, hand ) != SUCCESS ) {
            return Fail( "ActionTakeAndPack" );
        }
        // TakeDirect can still refuse, for example when the hand's old item found no room. The
        // pack is then not tried.
        if ( !MStringIsEmpty( error_message ) ) {
            return SUCCESS;
        }
    }
    M_ASSERT( NeidIsValid( &backpack ) );
    if ( Put2( simulation_thread, socket, player_neid, &backpack, &front, CAP_PARENT_CONTAIN, CAP_CHILD_CONTAIN,
               LINK_CONTAIN, hand, error_message ) != SUCCESS ) {
        return Fail( "ActionTakeAndPack" );
    }
    return SUCCESS;
}

// The checks of put into, then Put2's own: *ok when none refused. 0/1.
static int32_t PutIntoCheck( const neid_t *player_neid, const neid_t *held, const neid_t *container, int32_t hand,
                             MString *error_message, bool *ok ) {
    *ok = false;
    // These checks run first, so their wordings win over Put2Check's, which repeats the reach and
    // capability tests in other words. A held value of the empty reference means the hand holds
    // nothing.
    if ( !NeidIsValid( held ) ) {
        return Refuse( error_message, "you do not hold anything" );
    }
    if ( !NeidIsValid( container ) ) {
        return Refuse( error_message, "there is nothing to put into" );
    }
    // The container's entity capability field decides, as in Put2Check.
    if ( !( NeidToEcCore( container )->capabilities & CAP_PARENT_CONTAIN ) ) {
        return Refuse( error_message, "%s is not a container", TheName( Name( container ) ).text );
    }
    if ( !EntityIsWithinReach( player_neid, container, hand ) ) {
        return Refuse( error_message, "you can not reach the %s", Name( container ) );
    }
    return Put2Check( player_neid, container, held, CAP_PARENT_CONTAIN, CAP_CHILD_CONTAIN, LINK_CONTAIN, hand,
                      error_message, ok );
}

int32_t PutIntoDirect2Container( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                                 MString *error_message, const neid_t *player_neid, const neid_t *held_entity,
                                 const neid_t *container, int32_t hand ) {
    // A NULL held_entity is turned into the empty reference, which PutIntoCheck refuses as holding
    // nothing.
    const neid_t held = held_entity != NULL ? *held_entity : no_entity;
    bool ok = false;
    if ( PutIntoCheck( player_neid, &held, container, hand, error_message, &ok ) != SUCCESS ) {
        return Fail( "PutIntoDirect2" );
    }
    // A refused put leaves its text in error_message and returns SUCCESS.
    if ( !ok ) {
        return SUCCESS;
    }
    return Put2( simulation_thread, socket, player_neid, container, &held, CAP_PARENT_CONTAIN, CAP_CHILD_CONTAIN,
                 LINK_CONTAIN, hand, error_message ) == SUCCESS
               ? SUCCESS
               : Fail( "PutIntoDirect2" );
}

int32_t PutIntoDirect2( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                        MString *description, uint8_t *preview_shown, int32_t *availability,
                        const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *eyeline,
                        int32_t hand, int32_t ) {
    // The container is whatever the eyeline hit in front of the player.
    const neid_t front = EntityInFront( eyeline );
    if ( description != NULL ) {
        const neid_t held = held_entity != NULL ? *held_entity : no_entity;
        bool ok = false;
        // Describing runs the full check chain silently and uses *ok alone for the availability.
        if ( PutIntoCheck( player_neid, &held, &front, hand, NULL, &ok ) != SUCCESS ||
             Describe( description, preview_shown, availability, ACTION_PUT_INTO,
                       ok ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) != SUCCESS ) {
            return Fail( "PutIntoDirect2" );
        }
        return SUCCESS;
    }
    return PutIntoDirect2Container( socket, simulation_thread, error_message, player_neid, held_entity, &front, hand );
}

// --- Putting down -----------------------------------------------------------------------------

#define PLACEMENT_CLEARANCE 0.001f
// The offset's squared length may be at most 16, so the item lands no more than 4 blocks from the
// actor.
#define PLACEMENT_DISTANCE2_MAX 16.0f
// A surface normal whose y lies within this of 1 counts as a floor facing straight up. It is
// snapped differently from walls and slopes.
#define PLACEMENT_UPWARD_EPSILON 0.001f

// The table holds the angle-axis turns that ActionRotate steps through, in the order of
// socket->placement_rotation. Entry 0 turns by 0 degrees.
static const angle_axis_t placement_rotations[ PLACEMENT_ROTATION_QTY ] = {
    { 0.0f, { 0.0f, 1.0f, 0.0f } },
    { 90.0f, { 0.0f, 1.0f, 0.0f } },
    { 90.0f, { -1.0f, 0.0f, 0.0f } },
    { 120.0f, { -0.57735f, 0.57735f, 0.57735f } },
    { 90.0f, { 0.0f, 0.0f, 1.0f } },
    { 120.0f, { 0.57735f, 0.57735f, 0.57735f } },
    { 180.0f, { 1.0f, 0.0f, 0.0f } },
    { 180.0f, { 0.707107f, 0.0f, -0.707107f } },
    { 90.0f, { 1.0f, 0.0f, 0.0f } },
    { 120.0f, { 0.57735f, 0.57735f, -0.57735f } },
    { 90.0f, { 0.0f, 0.0f, -1.0f } },
    { 120.0f, { -0.57735f, 0.57735f, -0.57735f } },
};

const angle_axis_t *PlacementRotation( int32_t rotation_id ) {
    // rotation_id must lie in the table. ComputePlacement asserts that placement mode is on before
    // calling.
    M_ASSERT( rotation_id >= 0 && rotation_id < PLACEMENT_ROTATION_QTY );
    return &placement_rotations[ rotation_id ];
}

int32_t PlacementHeadingIndex( const float orientation[ 4 ] ) {
    // The orientation is an angle in degrees followed by its axis, with orientation[2] as the
    // axis's y part. The yaw about y is recovered from them. For angle 90 and axis (0, 1, 0): half
    // is 45 degrees and atan2(sin 45, cos 45) is 45, so the yaw is 90.
    const float half = orientation[ 0 ] * (float)( QUATERNIONS_PI / 180.0 ) * 0.5f;
    float yaw = 2.0f * atan2f( sinf( half ) * orientation[ 2 ], cosf( half ) ) * (float)( 180.0 / QUATERNIONS_PI );
    // The loops bring the yaw into 0..360, where a full 360 may remain.
    while ( yaw > 360.0f ) {
        yaw -= 360.0f;
    }
    while ( yaw < 0.0f ) {
        yaw += 360.0f;
    }
    // The factor is 1/22.5, so the yaw is rounded to the nearest 22.5-degree step. A yaw of 90
    // gives 90 * 0.044444 + 0.5 = 4.5, which is index 4. A yaw of 100 gives 4.94, which is also
    // index 4.
    const float scaled = yaw * 0.044444446f + 0.5f;
    // An orientation a spell made unusable (not finite) faces the first direction.
    if ( !( scaled >= 0.0f && scaled < (float)( SNAPPED_ROTATION_QTY + 1 ) ) ) {
        return 0;
    }
    int32_t index = (int32_t)scaled;
    // A yaw just under 360 rounds up to one past the last direction. That index is the same
    // heading as 0.
    if ( index == SNAPPED_ROTATION_QTY ) {
        index = 0;
    }
    return index;
}

static float Dot( const vec3_t *a, const vec3_t *b ) { return a->x * b->x + a->y * b->y + a->z * b->z; }

void vec3_snap_constrained( vec3_t *p, const vec3_t *n ) {
    // b is the quarter-block grid point at or below p on each axis. The eight corners of the
    // quarter cell that holds p are then searched.
    const vec3_t b = { (float)(int32_t)floorf( 4.0f * p->x ) * 0.25f, (float)(int32_t)floorf( 4.0f * p->y ) * 0.25f,
                       (float)(int32_t)floorf( 4.0f * p->z ) * 0.25f };
    int32_t best_ix = -1;
    float best_d2 = 0.0f;
    vec3_t best = b;
    for ( int32_t i = 0; i < 2; i++ ) {
        for ( int32_t j = 0; j < 2; j++ ) {
            for ( int32_t k = 0; k < 2; k++ ) {
                const vec3_t c = { b.x + 0.25f * (float)i, b.y + 0.25f * (float)j, b.z + 0.25f * (float)k };
                const vec3_t d = { c.x - p->x, c.y - p->y, c.z - p->z };
                // d points from p to the candidate. A negative dot with the normal puts the
                // candidate behind the surface, inside the solid.
                if ( Dot( &d, n ) < 0.0f ) {
                    continue;  // on the inner side of the surface
                }
                const float d2 = Dot( &d, &d );
                // The nearest remaining corner wins. best_ix serves only as a found flag.
                if ( best_ix == -1 || d2 < best_d2 ) {
                    best_ix = i * 4 + j * 2 + k;
                    best_d2 = d2;
                    best = c;
                }
            }
        }
    }
    // A finite point always has a corner on the outer side; one that is not
    // finite (a body a spell flung into nowhere) stays as it is, and the
    // placement test refuses it.
    if ( best_ix == -1 ) {
        return;
    }
    *p = best;
}

// Where and how the held entity would come to rest: *possible, and when so
// its orientation, offset from the actor and the chunk and position found.
struct placement_t {
    // possible is true only when a surface was hit, the spot lies within 4 blocks and the
    // collision test found room.
    bool possible;
    // The orientation is always filled, even when no surface was found.
    angle_axis_t orientation;
    // The offset is from the actor's position to the resting spot, in the actor's chunk frame.
    vec3_t offset;
    // The chunk is set only when the collision test ran. It stays NULL before that, and the
    // preview uses it only when possible is true.
    Chunk3d *chunk;
    // The position is within chunk, as found by the collision test, and is used for the preview
    // entity.
    vec3_t position;
};

static void ComputePlacement( const InteractiveSocket *socket, const neid_t *actor, const neid_t *held,
                              const EyelineResult *eyeline, placement_t *placement ) {
    // possible and chunk are cleared first. Every early return then leaves a placement that reads
    // as impossible.
    placement->possible = false;
    placement->chunk = NULL;
    const entity_t *a = NeidToEcCore( actor );
    const entity_t *item = NeidToEcCore( held );
    // The surface: a solid entity in front, else the terrain block hit.
    bool surface = false;
    vec3_t point = { 0.0f, 0.0f, 0.0f };
    vec3_t normal = { 0.0f, 1.0f, 0.0f };
    const neid_t front = EntityInFront( eyeline );
    // Only a model with collision level 0 serves as a surface. Any other entity in front lets the
    // terrain hit decide.
    if ( NeidIsValid( &front ) &&
         ServerModelsGetSubtype( NeidToEcCore( &front )->type, NeidToEcCore( &front )->model_variant )
                 ->collision_level == 0 ) {
        const eyeline_entity_hit_t *hit = EyelineResultGetHit( eyeline );
        point = hit->point;
        normal = hit->normal;
        surface = true;
    } else if ( eyeline != NULL && eyeline->terrain_closest.chunk != NULL ) {
        point = eyeline->terrain_point;
        // The terrain normal comes from three corners of the face the eyeline struck.
        ComputeNormalOfCorners( &eyeline->terrain_face[ 0 ], &eyeline->terrain_face[ 1 ], &eyeline->terrain_face[ 2 ],
                                &normal );
        surface = true;
    }
    // The heading snapped to a grid direction, then the placement rotation.
    const int32_t heading = PlacementHeadingIndex( a->orientation );
    // The actor's heading is snapped to a grid direction and turned about +y. It is then composed
    // with the rotation the player selected in placement mode.
    const angle_axis_t turn = { snapped_rotation_angles[ heading ], { 0.0f, 1.0f, 0.0f } };
    // This requires placement mode to be on. ActionPutDown calls here only when placing.
    M_ASSERT( socket->placement_rotation >= 0 );
    AngleAxisCompose( &turn, PlacementRotation( socket->placement_rotation ), &placement->orientation );
    if ( !surface ) {
        return;
    }
    envelope_t envelope;
    // A non-upright item uses its second set of bounds. The envelope is those bounds turned by the
    // final orientation.
    const bounds_t *bounds = EntityStaticGetBounds( item->type, item->model_variant,
                                                    item->body_position == BODY_POSITION_UPRIGHT ? 0 : 1 );
    bounds_and_angle_axis_to_envelope( bounds, &placement->orientation, &envelope );
    // The vertex furthest against the normal sits just outside the surface.
    float d = Dot( &envelope.vertices[ 0 ], &normal );
    for ( int32_t v = 1; v < envelope.nb_vertices; v++ ) {
        const float dv = Dot( &envelope.vertices[ v ], &normal );
        d = dv < d ? dv : d;
    }
    // d is the most negative projection of any envelope vertex onto the normal. Lifting by
    // clearance - d leaves that vertex 0.001 outside the surface. Example: on a floor with the
    // lowest vertex at y = -0.5, lift is 0.501 above the hit point.
    const float lift = PLACEMENT_CLEARANCE - d;
    vec3_t p = { point.x + lift * normal.x, point.y + lift * normal.y, point.z + lift * normal.z };
    if ( fabsf( normal.y - 1.0f ) < PLACEMENT_UPWARD_EPSILON ) {
        // On a floor x and z are rounded to the nearest quarter block and the lifted height is
        // kept. Example: x = 3.37 gives floor(13.48 + 0.5) = 13, which is 3.25.
        p.x = (float)(int32_t)floorf( 4.0f * p.x + 0.5f ) * 0.25f;
        p.z = (float)(int32_t)floorf( 4.0f * p.z + 0.5f ) * 0.25f;
    } else {
        // Other surfaces snap all three axes to a quarter corner on the outer side of the normal.
        vec3_snap_constrained( &p, &normal );
    }
    placement->offset = { p.x - a->position[ 0 ], p.y - a->position[ 1 ], p.z - a->position[ 2 ] };
    // A spot beyond 4 blocks leaves possible false without testing for collision.
    if ( Dot( &placement->offset, &placement->offset ) > PLACEMENT_DISTANCE2_MAX ) {
        return;
    }
    const vec3_t from = { a->position[ 0 ], a->position[ 1 ], a->position[ 2 ] };
    // The collision test starts from the actor's position and moves by the offset. It writes the
    // chunk and position the item would occupy, and only PLACEMENT_FREE counts as room.
    const int32_t answer = PotentialEntityHasCollisionWrapper( actor->chunk, &from, &placement->offset, item->type,
                                                               item->model_variant, &envelope, &placement->chunk,
                                                               &placement->position, false, true, NULL, true );
    placement->possible = answer == PLACEMENT_FREE;
}

int32_t ActionPutDown( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                       MString *description, uint8_t *preview_shown, int32_t *availability,
                       const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *eyeline,
                       int32_t hand, int32_t ) {
    // A placement whose item has left the hand is over before anything else.
    if ( socket != NULL && InteractiveSocketPlacementFollowsHand( socket, player_neid ) != SUCCESS ) {
        return Fail( "ActionPutDown" );
    }
    // Only an item the acting hand holds can be put down. Another hand's item does not count.
    const bool holding = held_entity != NULL && NeidIsValid( held_entity ) &&
                         EntityIsHoldingInHand( NeidToEcCore( player_neid ), held_entity, hand );
    // The placement mode and its preview live in a player's connection: an
    // entity no player controls does not put down.
    if ( socket == NULL || !holding ) {
        if ( description != NULL ) {
            return Describe( description, preview_shown, availability, ACTION_PUT_DOWN, ACTION_AVAILABILITY_NONE ) ==
                           SUCCESS
                       ? SUCCESS
                       : Fail( "ActionPutDown" );
        }
        return Refuse( error_message, socket == NULL ? ACTION_NOT_INTERACTIVE_TEXT : "nothing to put down" ) ==
                       SUCCESS
                   ? SUCCESS
                   : Fail( "ActionPutDown" );
    }
    // placement_rotation is -1 when placement mode is off. A mode started for the other hand does
    // not count as placing with this one.
    const bool placing = socket->placement_rotation != -1 && socket->placement_hand == hand;
    if ( !placing ) {
        if ( description != NULL ) {
            return Describe( description, preview_shown, availability, ACTION_PUT_DOWN,
                             ACTION_AVAILABILITY_POSSIBLE ) == SUCCESS
                       ? SUCCESS
                       : Fail( "ActionPutDown" );
        }
        // InteractiveSocketStartRotation: the item stays in the hand.
        if ( InteractiveSocketConsoleLog2( socket, PUT_DOWN_START_TEXT ) != SUCCESS ) {
            return Fail( "ActionPutDown" );
        }
        // The hand, the first rotation and the item's uuid are recorded. Later calls place with
        // that hand, and InteractiveSocketPlacementFollowsHand receives the socket at the top of
        // the next call.
        socket->placement_hand = hand;
        socket->placement_rotation = 0;
        socket->placement_uuid = NeidToEcCore( held_entity )->uuid;
        // The client is told that escape control has started. ServerEscapeControl ends the mode
        // after a successful put down.
        if ( ServerQueueSendTypeOnly( socket, SERVER_MESSAGE_ESCAPE_CONTROL_START ) != SUCCESS ) {
            return Fail( "ActionPutDown" );
        }
        return SUCCESS;
    }
    // The hold link must be there while the hand holds the entity.
    M_ASSERT( EntityGetHeldInHand( NeidToEcCore( player_neid ), hand ).chunk != NULL );
    placement_t placement;
    ComputePlacement( socket, player_neid, held_entity, eyeline, &placement );
    entity_t *item = NeidToEcCore( held_entity );
    if ( description != NULL ) {
        // Unlike Describe, this branch requires non-NULL preview_shown and availability. The
        // preview entity is appended only when none was shown yet in this cycle. An impossible
        // spot clears the flag.
        if ( placement.possible && *preview_shown == 0 ) {
            const angle_axis_t *o = &placement.orientation;
            if ( InteractiveSocketAppendVirtualEntity( socket, 1, &placement.chunk->ucid, &placement.position, o,
                                                       item->type, item->model_variant,
                                                       item->icon_variant ) != SUCCESS ) {
                return Fail( "ActionPutDown" );
            }
            *preview_shown = 1;
        } else if ( !placement.possible ) {
            *preview_shown = 0;
        }
        *availability = placement.possible ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE;
        return EntityStaticAppendActionName( description, ACTION_PUT_DOWN ) == SUCCESS ? SUCCESS
                                                                                      : Fail( "ActionPutDown" );
    }
    // A refused spot keeps the item in the hand and placement mode on.
    if ( !placement.possible ) {
        return Refuse( error_message, "can not put down the %s here", Name( held_entity ) ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionPutDown" );
    }
    MString line;
    MStringInit( &line );
    int32_t result = MStringPrintf2( true, &line, "You put down the %s.\n", Name( held_entity ) );
    if ( result == SUCCESS ) {
        // The hold is broken before the message, so a failed log still leaves the item released.
        BreakHoldLink( player_neid, hand );
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    if ( result == SUCCESS ) {
        const entity_t *actor = NeidToEcCore( player_neid );
        // The orientation is stored as angle followed by axis, the same layout
        // PlacementHeadingIndex reads.
        item->orientation[ 0 ] = placement.orientation.angle;
        item->orientation[ 1 ] = placement.orientation.axis.x;
        item->orientation[ 2 ] = placement.orientation.axis.y;
        item->orientation[ 3 ] = placement.orientation.axis.z;
        // The item's new position is the actor's position plus the offset. EntityIndexNoteMoved
        // then records the move before the item is registered as updated.
        item->position[ 0 ] = actor->position[ 0 ] + placement.offset.x;
        item->position[ 1 ] = actor->position[ 1 ] + placement.offset.y;
        item->position[ 2 ] = actor->position[ 2 ] + placement.offset.z;
        EntityIndexNoteMoved( held_entity );
        result = SimulationThreadRegisterForPostProcessing( simulation_thread, held_entity, item,
                                                            ENTITY_STATE_UPDATED, NULL );
    }
    MStringDestroy( &line );
    if ( result != SUCCESS ) {
        return Fail( "ActionPutDown" );
    }
    // Placement mode ends only after the item was placed and every earlier step succeeded.
    if ( ServerEscapeControl( socket ) != SUCCESS ) {
        return Fail( "ActionPutDown" );
    }
    return SUCCESS;
}

int32_t ActionRotate( InteractiveSocket *socket, simulation_thread_t *, MString *, MString *description,
                      uint8_t *preview_shown, int32_t *availability, const neid_t *, const neid_t *,
                      const EyelineResult *, int32_t, int32_t ) {
    if ( description != NULL ) {
        // Rotation is offered only while placement mode is on, for either hand.
        const bool on = socket != NULL && socket->placement_rotation != -1;
        return Describe( description, preview_shown, availability, ACTION_ROTATE,
                         on ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE ) == SUCCESS
                   ? SUCCESS
                   : Fail( "ActionRotate" );
    }
    // Without a player there is no placement to turn: nothing happens, and
    // nothing is said.
    if ( socket != NULL && socket->placement_rotation != -1 ) {
        // The selection steps to the next table entry, and the last one wraps to 0. The next
        // describe call of ActionPutDown shows the new orientation.
        socket->placement_rotation = ( socket->placement_rotation + 1 ) % PLACEMENT_ROTATION_QTY;
    }
    return SUCCESS;
}

// --- Body actions -----------------------------------------------------------------------------

static bool Upright( const neid_t *neid ) { return NeidToEcCore( neid )->body_position == BODY_POSITION_UPRIGHT; }

int32_t ActionRoll( InteractiveSocket *socket, simulation_thread_t *, MString *error_message, MString *description,
                    uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid, const neid_t *,
                    const EyelineResult *, int32_t, int32_t ) {
    // An upright body stays at NONE: it is not described as possible and performs silently.
    int32_t value = ACTION_AVAILABILITY_NONE;
    bool rolled = false;
    if ( !Upright( player_neid ) ) {
        // The last argument is true while describing, the same pattern as EntityStandUp. rolled
        // reports whether a roll fits.
        if ( EntityRoll( player_neid, NeidToEcCore( player_neid ), &rolled, description != NULL ) != SUCCESS ) {
            return Fail( "ActionRoll" );
        }
        // A body that is not upright but has no room to roll is described as blocked, not absent.
        value = rolled ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_BLOCKED;
    }
    int32_t result = SUCCESS;
    if ( description != NULL ) {
        result = Describe( description, preview_shown, availability, ACTION_ROLL, value );
    } else if ( value != ACTION_AVAILABILITY_NONE ) {
        result = rolled ? InteractiveSocketConsoleLog2( socket, "You roll around.\n" )
                        : Refuse( error_message, "can not roll here" );
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionRoll" );
}

int32_t ActionStandUp( InteractiveSocket *socket, simulation_thread_t *, MString *error_message, MString *description,
                       uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid, const neid_t *,
                       const EyelineResult *, int32_t, int32_t ) {
    int32_t result = SUCCESS;
    // Standing while upright is refused in perform mode and described as unavailable.
    if ( Upright( player_neid ) ) {
        result = description != NULL ? Describe( description, preview_shown, availability, ACTION_STAND_UP,
                                                 ACTION_AVAILABILITY_NONE )
                                     : Refuse( error_message, "you stand already" );
        return result == SUCCESS ? SUCCESS : Fail( "ActionStandUp" );
    }
    bool stood = false;
    // The last argument is true while describing. stood tells whether there was room.
    if ( EntityStandUp( player_neid, NeidToEcCore( player_neid ), &stood, description != NULL ) != SUCCESS ) {
        return Fail( "ActionStandUp" );
    }
    if ( description != NULL ) {
        result = Describe( description, preview_shown, availability, ACTION_STAND_UP,
                           stood ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_BLOCKED );
    } else {
        // In perform mode the result is either the stand-up line or a refusal when there was no
        // room.
        result = stood ? InteractiveSocketConsoleLog2( socket, "You stand up.\n" )
                       : Refuse( error_message, "can not stand up here" );
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionStandUp" );
}

int32_t ActionSleep( InteractiveSocket *socket, simulation_thread_t *, MString *error_message, MString *description,
                     uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid, const neid_t *,
                     const EyelineResult *, int32_t, int32_t ) {
    // Both local texts are destroyed on every path. Describing sends the refusal into refusal, and
    // the success text is collected only when a player is connected.
    MString success;
    MString refusal;
    MStringInit( &success );
    MStringInit( &refusal );
    bool can_sleep = false;
    const bool describing = description != NULL;
    // Describing never leaves a refusal behind: it goes into a local text.
    int32_t result = EntityTryToSleep( player_neid, describing ? &refusal : error_message, describing,
                                       socket != NULL ? &success : NULL, &can_sleep );
    // The availability while describing is possible or blocked, never none.
    if ( result == SUCCESS && describing ) {
        result = Describe( description, preview_shown, availability, ACTION_SLEEP,
                           can_sleep ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_BLOCKED );
    } else if ( result == SUCCESS && !MStringIsEmpty( &success ) ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &success ) );
    }
    MStringDestroy( &success );
    MStringDestroy( &refusal );
    return result == SUCCESS ? SUCCESS : Fail( "ActionSleep" );
}

// EntityLieDown: *laid when there was room (and, performing, the body lies). 0/1.
static int32_t EntityLieDown( const neid_t *neid, bool perform, bool *laid ) {
    // The body's orientation is read as angle followed by axis.
    entity_t *entity = NeidToEcCore( neid );
    const angle_axis_t current = { entity->orientation[ 0 ],
                                   { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    // Bodies with two leg sets keep their orientation when lying. Others are tilted by -90 degrees
    // about x after their current orientation.
    const bool two_leg_sets = ( entity->flags & ENTITY_FLAG_TWO_LEG_SETS ) != 0;
    angle_axis_t lying = current;
    if ( !two_leg_sets ) {
        static const angle_axis_t tilt = { -90.0f, { 1.0f, 0.0f, 0.0f } };
        AngleAxisCompose( &current, &tilt, &lying );
    }
    bool collides = true;
    // Room is judged by testing the new orientation for collision. laid is the negation of that
    // answer.
    if ( PotentialEntityOrientationHasCollision( neid, entity, 0.0f, &lying, true, &collides ) != SUCCESS ) {
        return Fail( "EntityLieDown" );
    }
    *laid = !collides;
    if ( *laid && perform ) {
        // The entity is flagged to be registered and updated before its orientation changes. Only
        // a performing call with room reaches this.
        entity->latest_state_modification |= ENTITY_STATE_TO_REGISTER | ENTITY_STATE_UPDATED;
        entity->orientation[ 0 ] = lying.angle;
        entity->orientation[ 1 ] = lying.axis.x;
        entity->orientation[ 2 ] = lying.axis.y;
        entity->orientation[ 3 ] = lying.axis.z;
        entity->body_position = 2;  // face down
        // Tilted bodies get a head tilt of 90. Bodies with two leg sets keep theirs at 0.
        entity->head_tilt = two_leg_sets ? 0.0f : 90.0f;
    }
    return SUCCESS;
}

int32_t ActionLieDown( InteractiveSocket *socket, simulation_thread_t *, MString *error_message, MString *description,
                       uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid, const neid_t *,
                       const EyelineResult *, int32_t, int32_t ) {
    int32_t result = SUCCESS;
    // Only an upright body can lie down. Any other position is refused or described as
    // unavailable.
    if ( !Upright( player_neid ) ) {
        result = description != NULL ? Describe( description, preview_shown, availability, ACTION_LIE_DOWN,
                                                 ACTION_AVAILABILITY_NONE )
                                     : Refuse( error_message, "you lie already" );
        return result == SUCCESS ? SUCCESS : Fail( "ActionLieDown" );
    }
    bool laid = false;
    // Describe mode passes perform = false, so the body is only tested, not moved.
    if ( EntityLieDown( player_neid, description == NULL, &laid ) != SUCCESS ) {
        return Fail( "ActionLieDown" );
    }
    if ( description != NULL ) {
        result = Describe( description, preview_shown, availability, ACTION_LIE_DOWN,
                           laid ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_BLOCKED );
    } else {
        result = laid ? InteractiveSocketConsoleLog2( socket, LIE_DOWN_TEXT )
                      : Refuse( error_message, "can not lie down here" );
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionLieDown" );
}

// --- The players' interface actions -------------------------------------------------------------

#define TOOL_REACH 4.0f
// The speed at which dug-out debris leaves its cell.
#define DIG_DEBRIS_SPEED 0.019994998f
// The entity type spawned as dig debris.
#define ENTITY_TYPE_BLOCK 19
// The hit points a bite takes out of food: eaten food is used up.
#define EAT_FOOD_DAMAGE 130
// Cooked meat gives three times the default relief: 3276 * 3 = 9828.
#define EAT_RELIEF_DEFAULT 3276
#define EAT_RELIEF_COOKED_MEAT 9828
#define EAT_POISON_RAW_MEAT 1638
#define EAT_POISON_YEW_BERRY 3276
// These are category indices as written by EntityStaticGetAttributeCategory for hunger. ActionEat2
// compares them.
#define HUNGER_CATEGORY_BLOATED 0
#define HUNGER_CATEGORY_SATIATED 1

// Describe mode's answer or, in perform mode, the refusal. 0/1.
static int32_t Answer( int32_t action, MString *error_message, MString *description, uint8_t *preview_shown,
                       int32_t *availability, int32_t value, const char *format, const char *a = NULL ) {
    // Describe mode answers with the given availability and ignores the text. Perform mode writes
    // the refusal with one optional argument.
    if ( description != NULL ) {
        return Describe( description, preview_shown, availability, action, value );
    }
    return Refuse( error_message, format, a );
}

// Slash and pierce: the held tool's flags decide, the strike is shared.
static int32_t ActionStrike( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                             MString *error_message, MString *description, uint8_t *preview_shown,
                             int32_t *availability, const neid_t *player_neid, const neid_t *held_entity,
                             int32_t hand, int32_t action ) {
    // The action picks which flag pair counts. Either the main or the alternate flag is enough to
    // use the tool.
    const bool slash = action == ACTION_SLASH;
    const uint64_t main_flag = slash ? ENTITY_FLAG_SLASHER : ENTITY_FLAG_PIERCER;
    const uint64_t alternate_flag = slash ? ENTITY_FLAG_ALT_SLASHER : ENTITY_FLAG_ALT_PIERCER;
    if ( held_entity == NULL || !NeidIsValid( held_entity ) ) {
        return Answer( action, error_message, description, preview_shown, availability, ACTION_AVAILABILITY_NONE,
                       NOT_HOLDING_TEXT );
    }
    const entity_t *tool = NeidToEcCore( held_entity );
    // A tool with neither flag is described as unavailable, or refused with its name.
    if ( !( tool->flags & ( main_flag | alternate_flag ) ) ) {
        return Answer( action, error_message, description, preview_shown, availability, ACTION_AVAILABILITY_NONE,
                       slash ? "you can not slash with %s" : "you can not pierce with %s",
                       TheName( Name( held_entity ) ).text );
    }
    if ( description != NULL ) {
        // A tool that has only the alternate flag is described with unknown availability rather
        // than possible.
        return Describe( description, preview_shown, availability, action,
                         ( tool->flags & main_flag ) ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_UNKNOWN );
    }
    PhysicalDamageDealInfo info;
    PhysicalDamageDealInfoInit( &info );
    // A slash swings and a pierce thrusts. The world's random state feeds the damage roll.
    int32_t result = EntityGetPhysicalDamageDealInfo( tool, &info, slash ? ATTACK_TYPE_SWING : ATTACK_TYPE_THRUST,
                                                      server.world.random_state );
    if ( result == SUCCESS ) {
        // No target is passed, so ActionPhysicalDamage2 looks along the eyeline for a victim
        // within its reach. info is destroyed whatever happened.
        result = ActionPhysicalDamage2( socket, simulation_thread, 0, player_neid, held_entity, NULL, hand, &info );
    }
    PhysicalDamageDealInfoDestroy( &info );
    return result;
}

int32_t ActionSlash( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                     MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                     const neid_t *held_entity, const EyelineResult *, int32_t hand, int32_t ) {
    // The strike's own result is returned untraced, so each wrapper adds its own trace entry.
    return ActionStrike( socket, simulation_thread, error_message, description, preview_shown, availability,
                         player_neid, held_entity, hand, ACTION_SLASH ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionSlash" );
}

int32_t ActionPierce( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                      MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                      const neid_t *held_entity, const EyelineResult *, int32_t hand, int32_t ) {
    return ActionStrike( socket, simulation_thread, error_message, description, preview_shown, availability,
                         player_neid, held_entity, hand, ACTION_PIERCE ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionPierce" );
}

static uint32_t BlockValue( int32_t material1, int32_t form, int32_t material2 ) {
    // The packing is first material in bits 0 to 7, form in bits 8 to 15 and second material from
    // bit 16. Example: BlockValue(2, 5, 3) = 2 + 1280 + 196608 = 197890. ActionDig and ActionPlace
    // read values back with the TR_BLOCK_* macros.
    return (uint32_t)material1 | ( (uint32_t)form << 8 ) | ( (uint32_t)material2 << 16 );
}

// Material ids at or above rock count as solid. Air and any lower ids count as fluid.
static bool MaterialIsSolid( uint32_t material ) { return material >= TR_TERRAIN_ROCK; }

int32_t ActionDig( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                   MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *,
                   const neid_t *held_entity, const EyelineResult *eyeline, int32_t, int32_t ) {
    int32_t result = SUCCESS;
    // The checks run in order: a held entity, the digger flag, then reach. The first failure
    // answers.
    if ( held_entity == NULL || !NeidIsValid( held_entity ) ) {
        result = Answer( ACTION_DIG, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_NONE, NOT_HOLDING_TEXT );
        return result == SUCCESS ? SUCCESS : Fail( "ActionDig" );
    }
    if ( !( NeidToEcCore( held_entity )->flags & ENTITY_FLAG_DIGGER ) ) {
        result = Answer( ACTION_DIG, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_NONE, "you can not dig with the %s", Name( held_entity ) );
        return result == SUCCESS ? SUCCESS : Fail( "ActionDig" );
    }
    // Out of reach the dig does nothing and says nothing: the highlight has
    // already told the player.
    const bool reached = eyeline != NULL && eyeline->terrain_closest.chunk != NULL &&
                         eyeline->terrain_distance <= TOOL_REACH;
    if ( description != NULL ) {
        result = Describe( description, preview_shown, availability, ACTION_DIG,
                           reached ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_BLOCKED );
        return result == SUCCESS ? SUCCESS : Fail( "ActionDig" );
    }
    if ( !reached ) {
        return SUCCESS;
    }
    Chunk3d *chunk = eyeline->terrain_closest.chunk;
    const uint32_t value = (uint32_t)eyeline->terrain_closest.block_value;
    const uint32_t material1 = TR_BLOCK_MATERIAL( value );
    const uint32_t form = TR_BLOCK_FORM( value );
    const uint32_t material2 = TR_BLOCK_COMPLEMENT( value );
    // The hit part decides what is removed. A nonzero form part removes the first material: only
    // air is left when the form is a full cube or its complement is air, otherwise the complement
    // stays. Part 0 removes the complement and keeps the first material, which the assertion
    // requires to be a partial form.
    const bool first_hit = eyeline->terrain_form_part != 0;
    uint32_t dug = 0;
    if ( first_hit ) {
        dug = form != FORM_FULL_CUBE && material2 != TR_TERRAIN_AIR
                  ? BlockValue( TR_TERRAIN_AIR, (int32_t)form, (int32_t)material2 )
                  : BlockValue( TR_TERRAIN_AIR, FORM_FULL_CUBE, 0 );
    } else {
        M_ASSERT( form != FORM_FULL_CUBE );
        dug = BlockValue( (int32_t)material1, (int32_t)form, TR_TERRAIN_AIR );
    }
    // The debris counts the quarters of the part dug out, so the form is
    // read before the cell changes: afterwards an emptied cell is a full cube
    // of air and would throw four blocks for any form.
    const int32_t quarters = CubeDefsGet( (int32_t)form )->nb_quarters;
    // The debris count is the dug part's share of four quarters. For a form of 1 quarter, digging
    // the first part throws 1 block and digging the complement throws 3.
    const int32_t debris = first_hit ? quarters : 4 - quarters;
    MString refusal;
    MStringInit( &refusal );
    // The new cell is applied through the terrain change call. A refusal comes back as text, not
    // as a failure code.
    result = ChunkModifyTerrain( simulation_thread, chunk, eyeline->terrain_closest.block_idx,
                                 (int32_t)TR_BLOCK_MATERIAL( dug ), (int32_t)TR_BLOCK_FORM( dug ),
                                 (int32_t)TR_BLOCK_COMPLEMENT( dug ), NULL, &refusal );
    // An empty refusal means the terrain changed. Only then are the message and the debris
    // produced.
    const bool changed = MStringIsEmpty( &refusal );
    if ( result == SUCCESS && !changed ) {
        // A cell the terrain refuses to hold (a damaged save) is left as it is.
        result = MStringCopy( error_message, &refusal );
    }
    MStringDestroy( &refusal );
    if ( result == SUCCESS && changed ) {
        result = Say( socket, "You dig.\n" );
    }
    if ( result == SUCCESS && changed ) {
        position_t centre;
        centre.ucid = chunk->ucid;
        // Debris starts at the dug cell's centre, half a block in on each axis from its corner.
        centre.offset.x = (float)eyeline->terrain_cell[ 0 ] + 0.5f;
        centre.offset.y = (float)eyeline->terrain_cell[ 1 ] + 0.5f;
        centre.offset.z = (float)eyeline->terrain_cell[ 2 ] + 0.5f;
        const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
        // The blocks are spawned one by one with no start velocity. The loop stops at the first
        // failure, and the spawned flag is not consulted.
        for ( int32_t i = 0; i < debris; i++ ) {
            bool spawned = false;
            if ( ChunkAddEntityFountainAtLocation( &centre, ENTITY_TYPE_BLOCK, &spawned, 0.25f, 0.75f, still,
                                                   DIG_DEBRIS_SPEED ) != SUCCESS ) {
                result = 1;
                break;
            }
        }
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionDig" );
}

// The placement direction 0 (+x), 4 (-x), 8 (+z) or 12 (-z) of the look.
static int32_t PlacementDirection( const entity_t *player ) {
    // Of the look direction only x and z count. The larger absolute component wins, and a tie goes
    // to z. Example: (0.5, 0.0, -0.7) gives 12.
    vec3_t eye;
    vec3_t direction;
    EntityGetEyeline( player, &eye, &direction );
    if ( std::fabs( direction.x ) > std::fabs( direction.z ) ) {
        return direction.x > 0.0f ? 0 : 4;
    }
    return direction.z > 0.0f ? 8 : 12;
}

// What the free cell becomes when the player places into it, looking in the
// direction; *value 0 when nothing can be placed there (both of its
// materials solid).
static uint32_t PlacedBlockValue( uint32_t old_value, int32_t direction ) {
    const uint32_t material1 = TR_BLOCK_MATERIAL( old_value );
    const uint32_t form = TR_BLOCK_FORM( old_value );
    const uint32_t material2 = TR_BLOCK_COMPLEMENT( old_value );
    const block_def_t *def = CubeDefsGet( (int32_t)form );
    // The direction, divided by 4, indexes the form's placement forms from 0 to 3. A form without
    // the table places form 0.
    const int32_t placed = def->placement_forms != NULL ? def->placement_forms[ direction / 4 ] : 0;
    // A full cube of fluid becomes soil of the placed form, with the old fluid filling the rest.
    // With placed 0 the complement is 0. A full cube of solid material returns 0, meaning nothing
    // can be placed.
    if ( form == FORM_FULL_CUBE ) {
        // Air or water: whatever fluid the cell held fills what the new
        // form leaves free.
        if ( MaterialIsSolid( material1 ) ) {
            return 0;
        }
        return BlockValue( TR_TERRAIN_SOIL, placed, placed != 0 ? (int32_t)material1 : 0 );
    }
    // With a solid first part and a fluid complement, the first material is kept and reshaped to
    // the placed form, and the fluid fills the rest.
    if ( MaterialIsSolid( material1 ) ) {
        if ( MaterialIsSolid( material2 ) ) {
            return 0;
        }
        return BlockValue( (int32_t)material1, placed, placed != 0 ? (int32_t)material2 : 0 );
    }
    // With only the complement solid, the whole cell becomes that material as a full cube.
    if ( MaterialIsSolid( material2 ) ) {
        return BlockValue( (int32_t)material2, FORM_FULL_CUBE, 0 );
    }
    // Neither part solid (a saved cell of water and air): soil fills it.
    return BlockValue( TR_TERRAIN_SOIL, FORM_FULL_CUBE, 0 );
}

// The neighbourhood slot of a chunk, -1 when it is not one of the 27.
static int32_t NeighbourhoodSlotOf( Chunk3d *const *neighbourhood, const Chunk3d *chunk ) {
    // The search compares chunk pointers in the simulation thread's 27-chunk neighbourhood.
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        if ( neighbourhood[ n ] == chunk ) {
            return n;
        }
    }
    return -1;
}

int32_t ActionPlace( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                     MString *description, uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                     const neid_t *held_entity, const EyelineResult *eyeline, int32_t, int32_t ) {
    int32_t result = SUCCESS;
    if ( held_entity == NULL || !NeidIsValid( held_entity ) ) {
        result = Answer( ACTION_PLACE, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_NONE, NOT_HOLDING_TEXT );
        return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
    }
    if ( !( NeidToEcCore( held_entity )->flags & ENTITY_FLAG_PLACEABLE ) ) {
        result = Answer( ACTION_PLACE, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_NONE, "you can not place the %s", Name( held_entity ) );
        return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
    }
    // Placing needs both the free cell before the hit (direct_terrain) and a terrain hit within
    // TOOL_REACH. Otherwise it is blocked as too far.
    if ( eyeline == NULL || eyeline->direct_terrain.chunk == NULL || eyeline->terrain_closest.chunk == NULL ||
         eyeline->terrain_distance > TOOL_REACH ) {
        result = Answer( ACTION_PLACE, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_BLOCKED, "too far away" );
        return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
    }
    Chunk3d *chunk = eyeline->direct_terrain.chunk;
    const int32_t block_idx = eyeline->direct_terrain.block_idx;
    // The free cell's current value is read straight from the chunk's persistent blocks. The cell
    // that changes is the direct one, not the one hit.
    const uint32_t old_value = PersistentData3dBlocks( &chunk->persistent )[ block_idx ];
    const uint32_t new_value = PlacedBlockValue( old_value, PlacementDirection( NeidToEcCore( player_neid ) ) );
    // The occupancy asks about the block that would stand there.
    bool occupied = new_value == 0;
    // Without a simulation thread only an impossible placement counts as occupied. No entity is
    // tested.
    if ( !occupied && simulation_thread != NULL ) {
        const int32_t slot = NeighbourhoodSlotOf( simulation_thread->neighbourhood, chunk );
        // The cell is moved into the neighbourhood frame by adding 16 times the slot digit per
        // axis. Example: slot 13 and cell (3, 4, 5) give (19, 20, 21). A chunk outside the
        // neighbourhood counts as occupied.
        occupied = slot < 0 ||
                   BlockIsOccupiedByEntity( simulation_thread->neighbourhood, 16 * ( slot % 3 ) + eyeline->direct_cell[ 0 ],
                                            16 * ( slot / 3 % 3 ) + eyeline->direct_cell[ 1 ],
                                            16 * ( slot / 9 ) + eyeline->direct_cell[ 2 ], (int32_t)new_value );
    }
    if ( occupied ) {
        result = Answer( ACTION_PLACE, error_message, description, preview_shown, availability,
                         ACTION_AVAILABILITY_BLOCKED, "the space is occupied" );
        return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
    }
    if ( description != NULL ) {
        result = Describe( description, preview_shown, availability, ACTION_PLACE, ACTION_AVAILABILITY_POSSIBLE );
        return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
    }
    MString refusal;
    MStringInit( &refusal );
    // The same refusal handling as ActionDig applies. The held item is consumed only when the
    // terrain really changed.
    result = ChunkModifyTerrain( simulation_thread, chunk, block_idx, (int32_t)TR_BLOCK_MATERIAL( new_value ),
                                 (int32_t)TR_BLOCK_FORM( new_value ), (int32_t)TR_BLOCK_COMPLEMENT( new_value ), NULL,
                                 &refusal );
    const bool changed = MStringIsEmpty( &refusal );
    if ( result == SUCCESS && !changed ) {
        result = MStringCopy( error_message, &refusal );
    }
    MStringDestroy( &refusal );
    if ( result == SUCCESS && changed ) {
        result = Say( socket, "You place %s.\n", AName( Name( held_entity ) ).text );
    }
    if ( result == SUCCESS && changed ) {
        // The placed item is registered for removal once the cell holds the new block.
        result = SimulationThreadRegisterForPostProcessing( simulation_thread, held_entity,
                                                            NeidToEcCore( held_entity ), ENTITY_STATE_REMOVE, NULL );
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionPlace" );
}

// --- Eating and reading ---------------------------------------------------------------------------

// The hunger relief and the poison of a food by its type and cookedness.
static void FoodReliefAndPoison( const entity_t *food, int32_t *relief, int32_t *poison ) {
    *relief = EAT_RELIEF_DEFAULT;
    *poison = 0;
    // Meat counts as cooked from cooked_level 1.0 up. Raw meat keeps the default relief and adds
    // poison.
    if ( food->type == ENTITY_TYPE_SLAB_OF_MEAT ) {
        // Yew berries give a quarter of the default relief, 3276 / 4 = 819, and carry their own
        // poison.
        if ( food->matters.matter1.cooked_level >= 1.0f ) {
            *relief = EAT_RELIEF_COOKED_MEAT;
        } else {
            *poison = EAT_POISON_RAW_MEAT;
        }
    } else if ( food->type == ENTITY_TYPE_YEW_BERRY ) {
        *relief = EAT_RELIEF_DEFAULT / 4;
        *poison = EAT_POISON_YEW_BERRY;
    }
}

int32_t ActionEat2( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                    int32_t *out_status, const neid_t *eater_neid, const neid_t *food_neid ) {
    // A NULL error_message selects describe mode, and out_status must then be given. The first
    // refusal in order decides: cannot eat, nothing to eat, the eater itself, out of reach,
    // inedible, bloated.
    M_ASSERT( error_message != NULL || out_status != NULL );  // __run_error_string
    M_ASSERT( NeidIsValid( eater_neid ) );
    const bool describing = error_message == NULL;
    entity_t *eater = NeidToEcCore( eater_neid );
    const uint32_t diet = ServerModelsGetSubtype( eater->type, eater->model_variant )->digestion_capabilities;
    // status stays NONE for every refusal before the edibility test. Only a reached food other
    // than the eater gets possible or unknown.
    int32_t status = ACTION_AVAILABILITY_NONE;
    int32_t result = SUCCESS;
    if ( diet == 0 ) {
        result = describing ? SUCCESS : Refuse( error_message, "you can not eat" );
    } else if ( food_neid == NULL || !NeidIsValid( food_neid ) ) {
        result = describing ? SUCCESS : Refuse( error_message, "there is nothing to eat" );
    } else if ( NeidToEcCore( food_neid ) == eater ) {
        // The eater is always within its own reach.
        result = describing ? SUCCESS : Refuse( error_message, EAT_YOURSELF_TEXT );
    } else if ( !EntityIsWithinReach( eater_neid, food_neid, HAND_ANY ) ) {
        result = describing ? SUCCESS : Refuse( error_message, "%s is too far away",
                                                TheName( Name( food_neid ) ).text );
    } else {
        const uint32_t mask = (uint32_t)EntityGetFoodTypeMask( NeidToEcCore( food_neid ) );
        // Food is edible when its type mask is nonzero and every bit lies within the eater's diet.
        // Example: with diet 0b011, mask 0b010 is edible and mask 0b110 is not.
        const bool edible = mask != 0 && ( mask & ~diet ) == 0;
        status = edible ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_UNKNOWN;
        if ( !describing && !edible ) {
            result = Refuse( error_message, "you can not eat %s",
                             EntityTypeGetPluralName( NeidToEcCore( food_neid )->type ) );
        } else if ( !describing ) {
            int32_t category = 0;
            // Hunger is sorted into a category against ATTRIBUTE_MAX_VALUE. Bloated refuses, and
            // satiated still eats with the forced wording.
            EntityStaticGetAttributeCategory( ATTRIBUTE_HUNGER, eater->hunger, ATTRIBUTE_MAX_VALUE, &category, NULL );
            if ( category == HUNGER_CATEGORY_BLOATED ) {
                result = Refuse( error_message, "you are too bloated to eat %s",
                                 TheName( Name( food_neid ) ).text );
            } else {
                entity_t *food = NeidToEcCore( food_neid );
                result = Say( socket,
                              category == HUNGER_CATEGORY_SATIATED ? "You force yourself to eat %s.\n"
                                                                   : "You eat %s.\n",
                              AName( Name( food_neid ) ).text );
                if ( result == SUCCESS ) {
                    // The eating sound comes from the eater and is issued after the message.
                    result = IssueSound( eater_neid->chunk, eater,
                                         MStringText( &server.sound_patterns[ SERVER_SOUND_EATING ] ) );
                }
                if ( result == SUCCESS ) {
                    int32_t relief = 0;
                    int32_t poison = 0;
                    FoodReliefAndPoison( food, &relief, &poison );
                    // Hunger drops by the relief and never below 0. Example: 5000 with relief 3276
                    // leaves 1724, and 2000 leaves 0.
                    eater->hunger = (uint16_t)( relief > eater->hunger ? 0 : eater->hunger - relief );
                    const int32_t poisoned = eater->poisoned + poison;
                    // Poison adds up and is clamped at ATTRIBUTE_MAX_VALUE, so it never wraps its
                    // 16-bit field.
                    eater->poisoned = (uint16_t)( poisoned > ATTRIBUTE_MAX_VALUE ? ATTRIBUTE_MAX_VALUE : poisoned );
                }
                // Eating is a bite out of the food. Food that cannot be hurt
                // (a decorative or invulnerable one a script made) stays whole.
                if ( result == SUCCESS && EntityCanReceivePhysicalDamage( food ) ) {
                    // Each bite deals EAT_FOOD_DAMAGE as a hit.
                    result = EntityReceivePhysicalDamage( food_neid, DAMAGE_KIND_HIT, EAT_FOOD_DAMAGE,
                                                          simulation_thread );
                }
            }
        }
    }
    if ( out_status != NULL ) {
        *out_status = status;
    }
    return result == SUCCESS ? SUCCESS : Fail( "ActionEat2" );
}

// Eating the held entity or the one in front.
static int32_t ActionEatOf( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                            MString *error_message, MString *description, uint8_t *preview_shown,
                            int32_t *availability, const neid_t *player_neid, const neid_t *food, int32_t action ) {
    if ( description != NULL ) {
        int32_t status = ACTION_AVAILABILITY_NONE;
        // Describing calls ActionEat2 with no error text, so it only reports the status. Failures
        // return an untraced 1, and the wrappers add the trace.
        if ( ActionEat2( socket, simulation_thread, NULL, &status, player_neid, food ) != SUCCESS ) {
            return 1;
        }
        return Describe( description, preview_shown, availability, action, status );
    }
    return ActionEat2( socket, simulation_thread, error_message, NULL, player_neid, food );
}

int32_t ActionEatHeld( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                       MString *description, uint8_t *preview_shown, int32_t *availability,
                       const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *, int32_t,
                       int32_t ) {
    // The food is whatever the acting hand's entity is. Reach is still measured, though it is in
    // the hand.
    return ActionEatOf( socket, simulation_thread, error_message, description, preview_shown, availability,
                        player_neid, held_entity, ACTION_EAT_HELD ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionEatHeld" );
}

int32_t ActionEatDirect( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                         MString *description, uint8_t *preview_shown, int32_t *availability,
                         const neid_t *player_neid, const neid_t *, const EyelineResult *eyeline, int32_t,
                         int32_t ) {
    // The food is the entity in front, which may be any entity the eyeline hit.
    const neid_t front = EntityInFront( eyeline );
    return ActionEatOf( socket, simulation_thread, error_message, description, preview_shown, availability,
                        player_neid, &front, ACTION_EAT_DIRECT ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionEatDirect" );
}

// The checks of reading, in order: the status, and in perform mode the
// refusal or, when none, the lesson learnt.
static int32_t ReadBook( InteractiveSocket *socket, MString *error_message, int32_t *status,
                         const neid_t *reader_neid, const neid_t *book, int32_t hand, bool on_selection ) {
    *status = ACTION_AVAILABILITY_NONE;
    // The status climbs as checks pass: none while nothing readable is found, blocked once a skill
    // tag is found, possible only when the reader can learn it.
    if ( book == NULL || !NeidIsValid( book ) ) {
        return Refuse( error_message, on_selection ? "the selection is empty"
                                                   : "there is nothing to read in front of you" );
    }
    // Reach is measured with the acting hand, even when the book came from the selection.
    if ( !EntityIsWithinReach( reader_neid, book, hand ) ) {
        return Refuse( error_message, "you can not reach the %s", Name( book ) );
    }
    MBitField subject;
    MBitFieldInit( &subject );
    bool found = false;
    // The book's tags are searched for learnable skills into subject. Only the first skill and
    // level of that set are used.
    int32_t result = EntityTagsGetTagContainsLearnableSkills( NeidToEcCore( book ), &subject, &found );
    const SkillFamily *family = NULL;
    const Skill *skill = NULL;
    int32_t level = 0;
    if ( result == SUCCESS && found ) {
        SkillSetGetFirstSkill( &subject, &family, &skill, &level );
    }
    // subject is freed before any result is examined. From here on only family, skill and level
    // remain.
    MBitFieldDestroy( &subject );
    if ( result != SUCCESS ) {
        return 1;
    }
    if ( !found ) {
        return Refuse( error_message, "this item can not be read" );
    }
    *status = ACTION_AVAILABILITY_BLOCKED;
    // A skill tag with no skill in it reads as an empty book, with status blocked.
    if ( skill == NULL ) {
        return Refuse( error_message, "this book appears to be empty" );
    }
    M_ASSERT( level >= 1 && level <= MArraySize( &skill->skill_levels ) );  // level
    // Levels count from 1, so level 1 uses the first skill level's binary index.
    const int32_t binary_index = MARRAY_AT( &skill->skill_levels, SkillLevel, level - 1 ).binary_index;
    entity_t *reader = NeidToEcCore( reader_neid );
    if ( EntityHasBinarySkill( reader, binary_index ) ) {
        if ( error_message == NULL ) {
            return SUCCESS;
        }
        // The mastered text replaces the error text, then the level's name is appended.
        result = MStringCopyChars( error_message, "you have already mastered " );
        return result == SUCCESS ? SkillAppendSkillLevelNameDirect( skill, level, error_message ) : result;
    }
    const Skill *missing_skill = NULL;
    int32_t missing_level = 0;
    // The first missing requirement found is named in the refusal: "you need to learn X first".
    if ( !EntityHasAllRequirementsFor( reader, skill, level, &missing_skill, &missing_level ) ) {
        if ( error_message == NULL ) {
            return SUCCESS;
        }
        result = MStringCopyChars( error_message, "you need to learn " );
        if ( result == SUCCESS ) {
            result = SkillAppendSkillLevelNameDirect( missing_skill, missing_level, error_message );
        }
        return result == SUCCESS ? MStringAppendChars( error_message, " first" ) : result;
    }
    *status = ACTION_AVAILABILITY_POSSIBLE;
    if ( error_message == NULL ) {
        return SUCCESS;
    }
    MString line;
    MStringInit( &line );
    result = MStringCopyChars( &line, "You learn " );
    if ( result == SUCCESS ) {
        result = SkillAppendSkillLevelNameDirect( skill, level, &line );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, ".\n" );
    }
    // The lesson line goes to the player only when a socket exists. The skill is still learnt
    // without one.
    if ( result == SUCCESS && socket != NULL ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    if ( result == SUCCESS ) {
        M_ASSERT( binary_index >= 0 && binary_index < reader->skill_set.number_of_bits );
        // The skill is added only after the line was built and logged. A failure there leaves the
        // reader without it.
        EntitySkillSetAddBinarySkill( &reader->skill_set, binary_index );
    }
    return result;
}

int32_t ActionRead( InteractiveSocket *socket, simulation_thread_t *, MString *error_message, MString *description,
                    uint8_t *preview_shown, int32_t *availability, const neid_t *player_neid,
                    const neid_t *held_entity, const EyelineResult *eyeline, int32_t hand, int32_t on_selection ) {
    // The 'action on selection' instruction hands each selected entity in
    // as the held one.
    const neid_t front = EntityInFront( eyeline );
    // With on_selection nonzero the eyeline is ignored and the book is the entity handed in.
    const neid_t *book = on_selection != 0 ? held_entity : &front;
    int32_t status = ACTION_AVAILABILITY_NONE;
    // Describe mode reads silently. Performing leaves any refusal in error_message and still
    // returns SUCCESS.
    if ( ReadBook( socket, description != NULL ? NULL : error_message, &status, player_neid, book, hand,
                   on_selection != 0 ) != SUCCESS ) {
        return Fail( "ActionRead" );
    }
    if ( description != NULL && Describe( description, preview_shown, availability, ACTION_READ, status ) != SUCCESS ) {
        return Fail( "ActionRead" );
    }
    return SUCCESS;
}

// --- Examining ------------------------------------------------------------------------------------

// Opens the universal menu on the entity: the health tab, no spell open or
// previewed. 0/1.
static int32_t ExamineEntity( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                              MString *error_message, const neid_t *player_neid, const neid_t *target ) {
    // The universal menu lives in a player connection, so an entity no player controls cannot
    // examine.
    if ( socket == NULL ) {
        return Refuse( error_message, ACTION_NOT_INTERACTIVE_TEXT );
    }
    // The 'action' instruction hands in its thread's error text, which a
    // spell running with "allow_errors" may have left filled: what was there
    // is no refusal of this examination.
    MStringEmpty( error_message );
    MString empty;
    MStringInit( &empty );
    // Each setter can refuse through error_message. Every later step runs only while the text is
    // still empty, so the first refusal stops the chain.
    int32_t result = InteractiveSocketSetNumberVariable( socket, "active tab", TAB_HEALTH, error_message );
    if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
        result = InteractiveSocketSetTextVariable( socket, "open spell", &empty, error_message );
    }
    if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
        result = InteractiveSocketSetTextVariable( socket, "preview spell", &empty, error_message );
    }
    MStringDestroy( &empty );
    if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
        // The examined target is recorded before the menu is built, so the menu opens on it.
        result = InteractiveSocketSetExaminedHandle( socket, player_neid, target, error_message );
    }
    if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
        result = UniversalMenu2( socket, simulation_thread, player_neid, &socket->own_menu, error_message, 0 );
    }
    return result;
}

static int32_t ActionExamineOf( InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                                MString *error_message, MString *description, uint8_t *preview_shown,
                                int32_t *availability, const neid_t *player_neid, const neid_t *target,
                                int32_t action ) {
    // Both a NULL target and an empty reference count as nothing to examine.
    const bool present = target != NULL && NeidIsValid( target );
    if ( description != NULL ) {
        return Describe( description, preview_shown, availability, action,
                         present ? ACTION_AVAILABILITY_POSSIBLE : ACTION_AVAILABILITY_NONE );
    }
    if ( !present ) {
        return Refuse( error_message, "there is nothing to examine" );
    }
    return ExamineEntity( socket, simulation_thread, error_message, player_neid, target );
}

int32_t ActionExamine( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                       MString *description, uint8_t *preview_shown, int32_t *availability,
                       const neid_t *player_neid, const neid_t *, const EyelineResult *eyeline, int32_t, int32_t ) {
    const neid_t front = EntityInFront( eyeline );
    // The target is the entity in front of the player.
    return ActionExamineOf( socket, simulation_thread, error_message, description, preview_shown, availability,
                            player_neid, &front, ACTION_EXAMINE ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionExamine" );
}

int32_t ActionExamineHeld( InteractiveSocket *socket, simulation_thread_t *simulation_thread, MString *error_message,
                           MString *description, uint8_t *preview_shown, int32_t *availability,
                           const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *, int32_t,
                           int32_t ) {
    // The target is the held entity, which may be NULL or empty and is then refused.
    return ActionExamineOf( socket, simulation_thread, error_message, description, preview_shown, availability,
                            player_neid, held_entity, ACTION_EXAMINE_HELD ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionExamineHeld" );
}

int32_t ActionPhysicalDamage2( InteractiveSocket *socket, simulation_thread_t *simulation_thread, int32_t,
                               const neid_t *attacker, const neid_t *tool, const neid_t *target, int32_t hand,
                               const PhysicalDamageDealInfo *info ) {
    const bool with_tool = tool != NULL && NeidIsValid( tool );
    const entity_t *actor = NeidToEcCore( attacker );
    // Without a tool the reach is 2 blocks. With one it is (hand reach + the tool's largest
    // extent) * 1.5 + 0.5. Example: hand reach 1.0 and a 0.8-block tool give 1.8 * 1.5 + 0.5 =
    // 3.2.
    float reach = 2.0f;
    if ( with_tool ) {
        const entity_t *t = NeidToEcCore( tool );
        const bounds_t *b = EntityStaticGetBounds( t->type, t->model_variant, 0 );
        const float sizes[ 3 ] = { b->max_x - b->min_x, b->max_y - b->min_y, b->max_z - b->min_z };
        float largest = sizes[ 0 ];
        largest = sizes[ 1 ] > largest ? sizes[ 1 ] : largest;
        largest = sizes[ 2 ] > largest ? sizes[ 2 ] : largest;
        reach = ( EntityGetHandReach( actor, hand ) + largest ) * 1.5f + 0.5f;
    }
    neid_t struck = no_entity;
    // A given target must lie in a neighbouring chunk and strictly closer than the reach.
    // Otherwise the strike misses.
    if ( target != NULL && NeidIsValid( target ) ) {
        const int32_t slot = GetNeighbourIdxNeids( attacker, target );
        if ( slot >= 0 ) {
            const entity_t *t = NeidToEcCore( target );
            float d2 = 0.0f;
            for ( int32_t axis = 0; axis < 3; axis++ ) {
                const float e = (float)NeighbourOffset( slot, axis ) + t->position[ axis ] - actor->position[ axis ];
                d2 += e * e;
            }
            if ( d2 < reach * reach ) {
                struck = *target;
            }
        }
    } else if ( simulation_thread != NULL ) {
        EyelineResult eyeline;
        EyelineResultReset( &eyeline );
        FindEntityOnEyeline( simulation_thread->neighbourhood, actor, reach, &eyeline );
        if ( !EyelineHitIsEmpty( &eyeline.hits[ EYELINE_SLOT_ANY ] ) ) {
            struck = eyeline.hits[ EYELINE_SLOT_ANY ].neid;
        }
    }
    // The strike is heard whether it lands or not: the attack's own sound,
    // a swing's swoosh when its model has none, and wood that is cut sounds
    // like wood whatever cuts it.
    const char *sound = info->sound != NULL && !MStringIsEmpty( info->sound ) ? MStringText( info->sound ) : NULL;
    if ( sound == NULL && info->attack_type == ATTACK_TYPE_SWING ) {
        sound = MStringText( &server.sound_patterns[ SERVER_SOUND_SWOOSH ] );
    }
    if ( NeidIsValid( &struck ) ) {
        const int32_t type = NeidToEcCore( &struck )->type;
        if ( type == ENTITY_TYPE_TREE || type == ENTITY_TYPE_LOG || type == ENTITY_TYPE_BRANCH ) {
            sound = MStringText( &server.sound_patterns[ SERVER_SOUND_CUTTING ] );
        }
    }
    if ( sound != NULL ) {
        // The sound comes from the tool when one is used, else from the attacker.
        const neid_t *source = with_tool ? tool : attacker;
        if ( IssueSound( source->chunk, NeidToEcCore( source ), sound ) != SUCCESS ) {
            return Fail( "ActionPhysicalDamage2" );
        }
    }
    const char *attack = MStringText( &info->attack_verb );
    const char *effect = MStringText( &info->effect_verb );
    const char *miss = MStringText( &info->miss_verb );
    const char *tool_name = with_tool ? Name( tool ) : NULL;
    MString line;
    MStringInit( &line );
    int32_t result = SUCCESS;
    // Striking nothing, or an entity that cannot be damaged, gives the miss line with the attack
    // and miss verbs and deals no damage.
    if ( !NeidIsValid( &struck ) || !EntityCanReceivePhysicalDamage( NeidToEcCore( &struck ) ) ) {
        result = with_tool ? MStringPrintf2( true, &line, "You %s %s but fail to %s anything.\n", attack,
                                             AName( tool_name ).text, miss )
                           : MStringPrintf2( true, &line, "You %s but fail to %s anything.\n", attack, miss );
    } else {
        // The struck entity is the one the player faces: "You cut the tree".
        const name_phrase_t struck_name = TheName( Name( &struck ) );
        result = with_tool ? MStringPrintf2( true, &line, "You %s %s with your %s.\n", effect, struck_name.text,
                                             tool_name )
                           : MStringPrintf2( true, &line, "You %s %s.\n", effect, struck_name.text );
        // The striker is the tool when one is used. The cut link, the event and the link flags all
        // belong to it.
        const neid_t striker = with_tool ? *tool : *attacker;
        // The cut link tells the struck entity's handlers who struck it while
        // the damage and the enchantment run.
        if ( result == SUCCESS ) {
            result = EntityLinkCreateBetween( simulation_thread, &striker, &struck, LINK_CUT, -1 );
        }
        if ( result == SUCCESS ) {
            // The damage amount is narrowed to 16 bits when passed on.
            result = EntityReceivePhysicalDamage( &struck, info->attack_type, (uint16_t)info->damage,
                                                  simulation_thread );
        }
        if ( result == SUCCESS && info->event_id != -1 ) {
            MString refusal;
            MStringInit( &refusal );
            result = EntityProcessEvent( &striker, info->event_id, &struck, &refusal, simulation_thread );
            if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
                // The event's refusal is shown to the player rather than returned, so the strike
                // itself still succeeds.
                result = InteractiveSocketConsoleLog2( socket, MStringText( &refusal ) );
            }
            MStringDestroy( &refusal );
        }
        if ( result == SUCCESS ) {
            // After the event the cut link goes and both entities are flagged as having modified
            // links.
            EntityLinkBreakBetweenExtra( &striker, &struck, LINK_CUT, -1 );
            NeidToEcCore( &striker )->flags |= ENTITY_FLAG_LINKS_MODIFIED;
            NeidToEcCore( &struck )->flags |= ENTITY_FLAG_LINKS_MODIFIED;
        }
    }
    if ( result == SUCCESS ) {
        // The strike line is logged last, after damage and event. An earlier failure means no line
        // is logged.
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    return result == SUCCESS ? SUCCESS : Fail( "ActionPhysicalDamage2" );
}

// --- The table and the offered actions ------------------------------------------------------------

const action_handler_t action_handler_table[ ACTION_QTY ] = {
    ActionNone,    ActionPack,       ActionDrop,        ActionPutOn,    ActionPutDown,     ActionRotate,
    ActionEatHeld, ActionExamineHeld, ActionRoll,       ActionStandUp,  ActionSleep,       ActionExamine,
    ActionLieDown, ActionTake,       ActionTakeAndPack, PutIntoDirect2, ActionRead,        ActionEatDirect,
    ActionPierce,  ActionSlash,      ActionDig,         ActionPlace,
};

int32_t ActionDispatch( int32_t action, InteractiveSocket *socket, simulation_thread_t *simulation_thread,
                        MString *error_message, MString *description, uint8_t *preview_shown, int32_t *availability,
                        const neid_t *player_neid, const neid_t *held_entity, const EyelineResult *eyeline,
                        int32_t hand, int32_t on_selection ) {
    // player_neid must be valid. The action must lie in ACTION_MIN..ACTION_MAX and is mapped to a
    // table entry by subtracting 1.
    M_ASSERT( NeidIsValid( player_neid ) );
    M_ASSERT( IN_RANGE( action, ACTION_MIN, ACTION_MAX ) );
    if ( action_handler_table[ action - 1 ]( socket, simulation_thread, error_message, description, preview_shown,
                                             availability, player_neid, held_entity, eyeline, hand,
                                             on_selection ) != SUCCESS ) {
        return Fail( "ActionDispatch" );
    }
    return SUCCESS;
}

static int32_t ActionOptionsAppend( MArray *options, int32_t action, int32_t availability, int32_t priority,
                                    int32_t *best ) {
    // Options are appended in call order. best follows the highest priority, and a tie keeps the
    // earlier option because the comparison is strict.
    const action_option_t option = { action, availability, priority };
    if ( MArrayAppend( options, &option ) != SUCCESS ) {
        return Fail( "ActionOptionsAppend" );
    }
    if ( best != NULL && ( *best < 0 || MARRAY_AT( options, action_option_t, *best ).priority < priority ) ) {
        *best = MArraySize( options ) - 1;
    }
    return SUCCESS;
}

int32_t ActionOptionsAppendWrapper( int32_t action, int32_t if_possible, int32_t otherwise, InteractiveSocket *socket,
                                    simulation_thread_t *simulation_thread, MString *scratch,
                                    const neid_t *player_neid, const neid_t *held_entity,
                                    const EyelineResult *eyeline, int32_t hand, int32_t *best ) {
    // Each option starts with no preview shown, so ActionPutDown appends its preview whenever its
    // spot is possible. The dispatch runs in describe mode with a NULL error text.
    uint8_t preview_shown = 0;
    int32_t availability = ACTION_AVAILABILITY_NONE;
    if ( ActionDispatch( action, socket, simulation_thread, NULL, scratch, &preview_shown, &availability, player_neid,
                         held_entity, eyeline, hand, 0 ) != SUCCESS ) {
        return Fail( "ActionOptionsAppendWrapper" );
    }
    // Options described as unavailable are left out of the list.
    if ( availability == ACTION_AVAILABILITY_NONE ) {
        return SUCCESS;
    }
    // Possible options take if_possible. Blocked or unknown ones take otherwise.
    const int32_t priority = availability == ACTION_AVAILABILITY_POSSIBLE ? if_possible : otherwise;
    // The options go into the socket's list, so socket must not be NULL here, as
    // EntitySetActionList asserts.
    return ActionOptionsAppend( &socket->action_options, action, availability, priority, best ) == SUCCESS
               ? SUCCESS
               : Fail( "ActionOptionsAppendWrapper" );
}

int32_t EntitySetActionList( const neid_t *player_neid, const neid_t *held_entity, int32_t hand,
                             const EyelineResult *eyeline, InteractiveSocket *socket,
                             simulation_thread_t *simulation_thread, int32_t *best ) {
    M_ASSERT( socket );  // the list lives in the player's connection
    // The list is rebuilt from empty on every call. best, when given, starts at -1.
    MArrayEmpty( &socket->action_options );
    if ( best != NULL ) {
        *best = -1;
    }
    // While placement mode is on for this hand, only putting down is offered, at priority 110.
    // This happens only when best is asked for.
    if ( best != NULL && socket->placement_rotation != -1 && socket->placement_hand == hand ) {
        return ActionOptionsAppend( &socket->action_options, ACTION_PUT_DOWN, ACTION_AVAILABILITY_POSSIBLE, 110,
                                    best ) == SUCCESS
                   ? SUCCESS
                   : Fail( "EntitySetActionList" );
    }
    // Eating what lies in front wins for any body but a human's.
    const int32_t eat_direct = NeidToEcCore( player_neid )->type == 1 ? 2 : 81;
    // Each row holds an action, its priority when possible and its priority when blocked or
    // unknown. Example: a held piercer scores 100 when piercing is possible and 90 otherwise.
    const int32_t rows[][ 3 ] = {
        { ACTION_PACK, 51, 51 },      { ACTION_DROP, 50, 50 },         { ACTION_PUT_ON, 80, 80 },
        { ACTION_PUT_DOWN, 53, 53 },  { ACTION_EAT_HELD, 81, 4 },      { ACTION_EXAMINE_HELD, 48, 4 },
        { ACTION_LIE_DOWN, 2, 2 },    { ACTION_SLEEP, 2, 2 },          { ACTION_STAND_UP, 2, 2 },
        { ACTION_ROLL, 2, 2 },        { ACTION_EXAMINE, 2, 2 },        { ACTION_TAKE_AND_PACK, 51, 1 },
        { ACTION_TAKE, 50, 1 },       { ACTION_PUT_INTO, 52, 1 },      { ACTION_READ, 40, 1 },
        { ACTION_EAT_DIRECT, eat_direct, 2 }, { ACTION_PIERCE, 100, 90 }, { ACTION_SLASH, 100, 90 },
        { ACTION_DIG, 100, 100 },     { ACTION_PLACE, 100, 100 },
    };
    MString scratch;
    MStringInit( &scratch );
    int32_t result = SUCCESS;
    // Rows are described in the listed order. Because ties keep the earlier option, take-and-pack
    // wins over pack at 51 when both are possible.
    for ( const auto &row : rows ) {
        result = ActionOptionsAppendWrapper( row[ 0 ], row[ 1 ], row[ 2 ], socket, simulation_thread, &scratch,
                                             player_neid, held_entity, eyeline, hand, best );
        if ( result != SUCCESS ) {
            break;
        }
    }
    MStringDestroy( &scratch );
    if ( result == SUCCESS && best != NULL ) {
        // With best requested, ACTION_NONE is always added last at priority 3, so a successful
        // call always leaves a valid best index.
        result = ActionOptionsAppend( &socket->action_options, ACTION_NONE, ACTION_AVAILABILITY_POSSIBLE, 3, best );
    }
    return result == SUCCESS ? SUCCESS : Fail( "EntitySetActionList" );
}

// --- Item instructions --------------------------------------------------------------------

#define OP_FIND_FREE_HAND 121
#define OP_DROP 122
#define OP_PACK 123
#define OP_TAKE 124
#define OP_PUT_INTO 125
#define OP_PUT_ON 126
#define OP_EAT 127
#define OP_IS_REACHABLE 128

// Scripts get this text when a hand operand is neither left nor right, where those are required.
#define INVALID_HAND_FORMAT "invalid hand set identifier '%d'"

// A hand is free when its held reference has no chunk.
static bool HandIsFree( const entity_t *entity, int32_t hand ) {
    return EntityGetHeldInHand( entity, hand ).chunk == NULL;
}

static simulation_thread_t *VmSimulationThread( const vmh_specific_context *env ) {
    // The world context of a sentient instruction is the simulation thread the action handlers
    // need.
    return (simulation_thread_t *)env->world_context;
}

// The hand variable of operand k, NULL when the operand names none.
static MCustomVariable *VmHandVariable( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t k ) {
    // Operand k must be a custom variable. NULL means the instruction's operands are damaged, and
    // callers stop the thread.
    MVariant *variant = VmOperandVariant( context, env, k, MTYPE_CUSTOM_VARIABLE );
    return variant != NULL ? &variant->value.as_custom : NULL;
}

static int32_t HandOf( const MCustomVariable *variable ) {
    return (int32_t)CustomValueHighWord( MCustomVariableGetValue( variable ) );
}

// A refusal an action left in the thread's error text becomes the
// instruction's error. 0/1.
static int32_t VmActionRefusal( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    // An empty error text means the action did not refuse. Otherwise the text is turned into this
    // opcode's script error, and the instruction still returns SUCCESS.
    if ( MStringIsEmpty( &context->error_message ) ) {
        return SUCCESS;
    }
    if ( ContextFormatErrorMessage( context, env, opcode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The active entity, or the refusal written: "no active entity", or with
// disappeared_text a handle that no longer resolves. *found false after a
// refusal. 0/1.
static int32_t VmNeedActiveEntity( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                   bool disappeared_text, neid_t *out, bool *found ) {
    // *found comes straight from the active-entity lookup. A miss raises a script error whose
    // result is returned.
    vm_thread_context_sentient_t *thread = VmSentientThread( context );
    *found = VmActiveEntity( env, thread, out );
    if ( *found ) {
        return SUCCESS;
    }
    const selected_item_t *item = VmActiveItem( thread );
    // "Disappeared" is used only when the caller asks for it and the active item is an entity with
    // a handle that no longer resolves.
    const bool disappeared = disappeared_text && item != NULL &&
                             item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY && item->entity_handle != -1;
    return VmScriptError( context, env, opcode, "%s",
                          disappeared ? "active entity disappeared" : SENTIENT_NO_ACTIVE_ENTITY );
}

static int32_t vmFindFreeHand( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    // Operand 1 receives the hand and operand 2 is a flag. With the flag set, the hand already
    // holding the active entity is preferred.
    MCustomVariable *variable = VmHandVariable( context, env, 1 );
    int32_t n = 0;
    if ( variable == NULL || !VmOperandInt( context, env, 2, &n ) ) {
        return VmThreadDamaged( context, env );
    }
    // Operands are read before the instruction is skipped. Every handler here does the same.
    VmSentientSkip( context, env );
    const neid_t *owner = VmSentientOwner( env );
    const entity_t *entity = NeidToEcCore( owner );
    int32_t result = 0;
    if ( n != 0 ) {
        neid_t active = no_entity;
        bool found = false;
        if ( VmNeedActiveEntity( context, env, OP_FIND_FREE_HAND, true, &active, &found ) != SUCCESS ) {
            return 1;
        }
        // With no active entity the refusal is already raised and the variable is left unchanged.
        if ( !found ) {
            return SUCCESS;
        }
        if ( EntityIsHoldingInHand( entity, &active, HAND_LEFT ) ) {
            result = HAND_LEFT;
        } else if ( EntityIsHoldingInHand( entity, &active, HAND_RIGHT ) ) {
            result = HAND_RIGHT;
        }
    }
    // Otherwise the dominant hand is chosen if free, then the other. Both full gives HAND_ANY.
    if ( result == 0 ) {
        const int32_t dominant = EntityGetMainHand( entity );
        const int32_t other = dominant == HAND_LEFT ? HAND_RIGHT : HAND_LEFT;
        if ( HandIsFree( entity, dominant ) ) {
            result = dominant;
        } else if ( HandIsFree( entity, other ) ) {
            result = other;
        } else {
            result = HAND_ANY;  // both hands are full
        }
    }
    MCustomVariableSetValue( variable, CustomValueFromOrdinal( result ) );
    return SUCCESS;
}

// The held entity of a hand operand that must be 1 or 2: *ok false after the
// refusal ("invalid hand set identifier", or with need_held a free hand). 0/1.
static int32_t VmHandAndHeld( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                              int32_t hand, bool need_held, neid_t *held, bool *ok ) {
    *ok = false;
    *held = no_entity;
    // Only left or right are accepted. HAND_ANY and any other value are refused with the
    // invalid-hand text.
    if ( hand != HAND_LEFT && hand != HAND_RIGHT ) {
        return VmScriptError( context, env, opcode, INVALID_HAND_FORMAT, hand );
    }
    *held = EntityGetHeldInHand( VmSentientEntity( env ), hand );
    if ( need_held && !NeidIsValid( held ) ) {
        return VmScriptError( context, env, opcode, "%s", NOT_HOLDING_TEXT );
    }
    *ok = true;
    return SUCCESS;
}

static int32_t vmDrop( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MCustomVariable *variable = VmHandVariable( context, env, 1 );
    if ( variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    const int32_t hand = HandOf( variable );
    neid_t held = no_entity;
    bool ok = false;
    if ( VmHandAndHeld( context, env, OP_DROP, hand, true, &held, &ok ) != SUCCESS ) {
        return 1;
    }
    if ( !ok ) {
        return SUCCESS;
    }
    // The thread's error text is emptied first, so that text left by an earlier instruction is not
    // read as this action's refusal.
    MStringEmpty( &context->error_message );
    // The action runs in perform mode with no description outputs and no eyeline, using the
    // instruction's hand.
    if ( ActionDrop( VmSentientSocket( env ), VmSimulationThread( env ), &context->error_message, NULL, NULL, NULL,
                     VmSentientOwner( env ), &held, NULL, hand, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return VmActionRefusal( context, env, OP_DROP );
}

static int32_t vmPack( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MCustomVariable *variable = VmHandVariable( context, env, 1 );
    if ( variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    InteractiveSocket *socket = VmSentientSocket( env );
    if ( socket != NULL ) {
        // With a player connected, the thread's quiet flag is set before packing.
        context->quiet = 1;
    }
    const entity_t *entity = VmSentientEntity( env );
    int32_t hand = HandOf( variable );
    // For HAND_ANY the dominant hand is used when it holds something, else the other hand.
    // Example: an empty dominant right hand and a holding left hand select the left.
    if ( hand == HAND_ANY ) {
        const int32_t dominant = EntityGetMainHand( entity );
        hand = !HandIsFree( entity, dominant ) ? dominant : ( dominant == HAND_LEFT ? HAND_RIGHT : HAND_LEFT );
    } else if ( hand != HAND_LEFT && hand != HAND_RIGHT ) {
        return VmScriptError( context, env, OP_PACK, INVALID_HAND_FORMAT, hand );
    }
    const neid_t held = EntityGetHeldInHand( entity, hand );
    // An empty hand ends the instruction quietly, with no error.
    if ( !NeidIsValid( &held ) ) {
        return SUCCESS;
    }
    MStringEmpty( &context->error_message );
    neid_t backpack = no_entity;
    if ( ActionPackIsPossible( VmSentientOwner( env ), &held, &context->error_message, &backpack ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Put2 runs only when a backpack was found. Otherwise the pack refusal is already in the error
    // text.
    if ( NeidIsValid( &backpack ) &&
         Put2( VmSimulationThread( env ), socket, VmSentientOwner( env ), &backpack, &held, CAP_PARENT_CONTAIN,
               CAP_CHILD_CONTAIN, LINK_CONTAIN, hand, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return VmActionRefusal( context, env, OP_PACK );
}

static int32_t vmTake( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MCustomVariable *variable = VmHandVariable( context, env, 1 );
    if ( variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    neid_t active = no_entity;
    bool found = false;
    if ( VmNeedActiveEntity( context, env, OP_TAKE, false, &active, &found ) != SUCCESS ) {
        return 1;
    }
    if ( !found ) {
        return SUCCESS;
    }
    const neid_t *owner = VmSentientOwner( env );
    const entity_t *entity = NeidToEcCore( owner );
    int32_t hand = HandOf( variable );
    // Hand -1 means the main hand, which is written back into the variable for the script.
    if ( hand == -1 ) {
        hand = EntityGetMainHand( entity );
        MCustomVariableSetValue( variable, CustomValueFromOrdinal( hand ) );
    } else if ( hand != HAND_LEFT && hand != HAND_RIGHT ) {
        return VmScriptError( context, env, OP_TAKE, INVALID_HAND_FORMAT, hand );
    }
    // An entity already in that hand is a quiet success.
    if ( EntityIsHoldingInHand( entity, &active, hand ) ) {
        return SUCCESS;
    }
    // A spell takes only what the body could hold, and only from its own or a
    // neighbouring chunk: a held entity must lie in its holder's chunk.
    if ( !( ModelCapabilities( entity ) & CAP_PARENT_HOLD ) ||
         !( ModelCapabilities( NeidToEcCore( &active ) ) & CAP_CHILD_HOLD ) || SameEntity( owner, &active ) ) {
        return VmScriptError( context, env, OP_TAKE, "you can not take the %s", Name( &active ) );
    }
    // Only the chunk neighbourhood is tested here. Unlike ActionTakeIsPossible, no distance
    // against the hand's reach is measured.
    if ( GetNeighbourIdxNeids( owner, &active ) < 0 ) {
        return VmScriptError( context, env, OP_TAKE, "you can not reach the %s", Name( &active ) );
    }
    MStringEmpty( &context->error_message );
    // TakeDirect packs the hand's current item first. A refusal from either step becomes the
    // script error below.
    if ( TakeDirect( VmSentientSocket( env ), VmSimulationThread( env ), &context->error_message, owner, &active,
                     hand ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return VmActionRefusal( context, env, OP_TAKE );
}

static int32_t vmPutInto( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    int32_t handle = 0;
    MCustomVariable *variable = VmHandVariable( context, env, 2 );
    // Operand 1 is the container's handle and operand 2 the hand variable.
    if ( variable == NULL || !VmOperandInt( context, env, 1, &handle ) ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    const int32_t hand = HandOf( variable );
    if ( hand != HAND_LEFT && hand != HAND_RIGHT ) {
        return VmScriptError( context, env, OP_PUT_INTO, INVALID_HAND_FORMAT, hand );
    }
    const neid_t *owner = VmSentientOwner( env );
    // The handle is resolved from the owner's point of view. An unresolved one is refused with the
    // handle's number.
    const neid_t container = EntityGetEntityFromHandle( owner, handle );
    if ( !NeidIsValid( &container ) ) {
        return VmScriptError( context, env, OP_PUT_INTO, "can't find container '%d'", handle );
    }
    neid_t held = no_entity;
    bool ok = false;
    if ( VmHandAndHeld( context, env, OP_PUT_INTO, hand, true, &held, &ok ) != SUCCESS ) {
        return 1;
    }
    if ( !ok ) {
        return SUCCESS;
    }
    MStringEmpty( &context->error_message );
    // The player-facing check chain runs, including reach to the container, with the held entity
    // as the item.
    if ( PutIntoDirect2Container( VmSentientSocket( env ), VmSimulationThread( env ), &context->error_message, owner,
                                  &held, &container, hand ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return VmActionRefusal( context, env, OP_PUT_INTO );
}

static int32_t vmPutOn( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MCustomVariable *variable = VmHandVariable( context, env, 1 );
    if ( variable == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmSentientSkip( context, env );
    const int32_t hand = HandOf( variable );
    neid_t held = no_entity;
    bool ok = false;
    if ( VmHandAndHeld( context, env, OP_PUT_ON, hand, true, &held, &ok ) != SUCCESS ) {
        return 1;
    }
    if ( !ok ) {
        return SUCCESS;
    }
    const neid_t *owner = VmSentientOwner( env );
    MStringEmpty( &context->error_message );
    bool allowed = false;
    // The owner wears the item on itself. Put2 runs only when the put-on check allowed it, and a
    // refusal text from either step is reported.
    if ( ActionPutOnIsPossible( owner, &held, &context->error_message, &allowed ) != SUCCESS ||
         ( allowed && Put2( VmSimulationThread( env ), VmSentientSocket( env ), owner, owner, &held, CAP_PARENT_WEAR,
                            CAP_CHILD_WEAR, LINK_WEAR, hand, &context->error_message ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return VmActionRefusal( context, env, OP_PUT_ON );
}

static int32_t vmEat( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    neid_t active = no_entity;
    bool found = false;
    if ( VmNeedActiveEntity( context, env, OP_EAT, false, &active, &found ) != SUCCESS ) {
        return 1;
    }
    if ( !found ) {
        return SUCCESS;
    }
    const neid_t *owner = VmSentientOwner( env );
    // Reach is checked here with any hand, so a script gets this wording. ActionEat2 repeats the
    // test.
    if ( !EntityIsWithinReach( owner, &active, HAND_ANY ) ) {
        return VmScriptError( context, env, OP_EAT, "can not reach %s", TheName( Name( &active ) ).text );
    }
    MStringEmpty( &context->error_message );
    // ActionEat2 runs in perform mode, so a refusal lands in the thread's error text.
    if ( ActionEat2( VmSentientSocket( env ), VmSimulationThread( env ), &context->error_message, NULL, owner,
                     &active ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Eating can move entity records inside the chunks' lists: the loop asks
    // the entity's parser again after every handler.
    return VmActionRefusal( context, env, OP_EAT );
}

static int32_t vmIsReachable( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    VmSentientSkip( context, env );
    neid_t active = no_entity;
    bool found = false;
    if ( VmNeedActiveEntity( context, env, OP_IS_REACHABLE, false, &active, &found ) != SUCCESS ) {
        return 1;
    }
    // The test flag is set to 1 or 0 only when an active entity exists. Otherwise it keeps its old
    // value after the refusal.
    if ( found ) {
        context->test = EntityIsWithinReach( VmSentientOwner( env ), &active, HAND_ANY ) ? 1 : 0;
    }
    return SUCCESS;
}

void VmItemHandlingInstall( vm_instruction_t *rows ) {
    // Each opcode's handler is registered in the sentient instruction rows.
    SentientRowSet( rows, OP_FIND_FREE_HAND, vmFindFreeHand );
    SentientRowSet( rows, OP_DROP, vmDrop );
    SentientRowSet( rows, OP_PACK, vmPack );
    SentientRowSet( rows, OP_TAKE, vmTake );
    SentientRowSet( rows, OP_PUT_INTO, vmPutInto );
    SentientRowSet( rows, OP_PUT_ON, vmPutOn );
    SentientRowSet( rows, OP_EAT, vmEat );
    SentientRowSet( rows, OP_IS_REACHABLE, vmIsReachable );
}
