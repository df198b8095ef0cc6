#include "s_chunk_is_specific.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_link.h"
#include "s_chunk_sounds.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_chunk_is_specific.cpp" };

MArray *NeidList( const neid_t *neid ) {
    PersistentData3d *data = &neid->chunk->persistent;
    return neid->list == NEID_LIST_STABLE ? &data->stable_entities : &data->volatile_entities;
}

// --- Vision ------------------------------------------------------------------------------

int32_t RegisterRemovalForVision( const neid_t *neid ) {
    const ucid_t *ucid = &neid->chunk->ucid;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state != IS_STATE_PLAYING || socket->active_context_p == NULL ) {
            continue;
        }
        const ucid_t *center = &socket->active_context_p->center_ucid;
        M_ASSERT( ucid->m == center->m );
        if ( abs( ucid->cx - center->cx ) > VISION_REMOVAL_RADIUS ||
             abs( ucid->cy - center->cy ) > VISION_REMOVAL_RADIUS ||
             abs( ucid->cz - center->cz ) > VISION_REMOVAL_RADIUS ) {
            continue;
        }
        eid_t eid;
        memset( (void *)&eid, 0, sizeof( eid ) );
        eid.ucid.cx = (int16_t)( ucid->cx - socket->spawn_ucid.cx );
        eid.ucid.cy = (int16_t)( ucid->cy - socket->spawn_ucid.cy );
        eid.ucid.cz = (int16_t)( ucid->cz - socket->spawn_ucid.cz );
        eid.ucid.m = ucid->m;
        eid.entity_idx = neid->entity_idx;
        eid.list = neid->list;
        if ( MArrayAppend( &socket->removed_entities[ neid->list ], &eid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Following references ---------------------------------------------------------------

void EntityMoveLinks( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid ) {
    const multilink_t to_new = MultilinkOnlineEntity( new_neid );
    // 1. Children's parent links.
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        entity_t *child = MultilinkToEcCore( &link->multilink );
        entity_link_t *child_to_parent_link = EntityFindLinkByNeid( &child->parent_links, old_neid, link->type );
        M_ASSERT( child_to_parent_link );
        child_to_parent_link->multilink = to_new;
    }
    // 2. Parents' child links, or the block chunk's entry of a terrain link.
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link_to_parent = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( link_to_parent->type & LINKS_CLASS_TERRAIN ) {
            M_ASSERT( link_to_parent->multilink.online );
            M_ASSERT( link_to_parent->multilink.is_block );
            Chunk3d *chunk = link_to_parent->multilink.link.nblac.chunk;
            entity_link_t *inverse_link =
                EntityFindLinkByNeid( &chunk->persistent.links_to_entities, old_neid, link_to_parent->type );
            M_ASSERT( inverse_link != NULL );
            M_ASSERT( inverse_link->multilink.online );
            inverse_link->multilink = to_new;
            continue;
        }
        entity_t *parent = MultilinkToEcCore( &link_to_parent->multilink );
        entity_link_t *parent_to_child_link = EntityFindLinkByNeid( &parent->child_links, old_neid, link_to_parent->type );
        M_ASSERT( parent_to_child_link );
        parent_to_child_link->multilink = to_new;
    }
    // 3. Holders of handles on it (itself included).
    for ( int32_t i = 0; i < entity->links_ref_parent.nb_elements; i++ ) {
        multilink_t *erp = &MARRAY_AT( &entity->links_ref_parent, multilink_t, i );
        entity_t *holder = NULL;
        if ( NeidIsEqual( erp, old_neid ) ) {
            *erp = to_new;
            holder = entity;
        } else {
            holder = MultilinkToEcCore( erp );
        }
        entity_handle_t *handle = EntityFindHandleByNeid( holder, old_neid );
        M_ASSERT( handle );
        handle->multilink = to_new;
    }
    // 4. Targets of its handles.
    for ( int32_t i = 0; i < MArraySize( &entity->links_ref_child ); i++ ) {
        const entity_handle_t *handle = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, i );
        if ( ! EntityHandleIsValid( handle ) || NeidIsEqual( &handle->multilink, new_neid ) ) {
            continue;
        }
        entity_t *target = MultilinkToEcCore( &handle->multilink );
        const int32_t found_idx = EntityFindParentReferenceIndexByNeid( target, old_neid );
        M_ASSERT( found_idx >= 0 );
        MARRAY_AT( &target->links_ref_parent, multilink_t, found_idx ) = to_new;
    }
    // 5. The player's socket.
    if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
        M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
        InteractiveSocket *is = FindInteractiveSocketByNeid( old_neid );
        M_ASSERT( is );
        is->monster_neid = *new_neid;
        is->entity_moved = 1;
    }
}

void EntityMoveLinksOffline( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid ) {
    Chunk3d *chunk = old_neid->chunk;
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        M_ASSERT( ! ( link->type & LINKS_CLASS_TERRAIN ) );
        entity_t *child = EntityLinkToEcCoreOffline( link, chunk );
        const int32_t child_to_parent_link_no = EntityFindParentLinkIndexByNeidOffline( child, old_neid, link->type );
        M_ASSERT( child_to_parent_link_no != -1 );
        eid_t *eid = &MARRAY_AT( &child->parent_links, entity_link_t, child_to_parent_link_no ).multilink.link.eid;
        eid->entity_idx = new_neid->entity_idx;
        eid->list = new_neid->list;
    }
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        M_ASSERT( ! ( link->type & LINKS_CLASS_TERRAIN ) );
        entity_t *parent = EntityLinkToEcCoreOffline( link, chunk );
        const int32_t parent_to_child_link_no = EntityFindChildLinkIndexByNeidOffline( parent, old_neid, link->type );
        M_ASSERT( parent_to_child_link_no != -1 );
        eid_t *eid = &MARRAY_AT( &parent->child_links, entity_link_t, parent_to_child_link_no ).multilink.link.eid;
        eid->entity_idx = new_neid->entity_idx;
        eid->list = new_neid->list;
    }
    M_ASSERT( MArrayIsEmpty( &entity->links_ref_parent ) && MArraySize( &entity->links_ref_child ) == 0 );
    M_ASSERT( ! ( entity->flags & ENTITY_FLAG_INTERACTIVE ) );
}

int32_t EntityRemoveOneAndMoveLinks( MArray *list, const neid_t *neid, bool free_record, bool online ) {
    M_ASSERT( NeidIsValid( neid ) );
    M_ASSERT( neid->entity_idx >= 0 && neid->entity_idx < list->nb_elements );
    if ( free_record ) {
        entity_t *entity = MARRAY_AT( list, entity_t *, neid->entity_idx );
        M_ASSERT( entity_tIsEmpty( entity ) );
        M_ASSERT( entity_tHasNoComponents( entity ) );
        WorldEntityFree( &server.world, entity );
    }
    const int32_t last = list->nb_elements - 1;
    MArrayRemoveOptimized( list, neid->entity_idx );
    if ( neid->entity_idx == last ) {
        return SUCCESS;
    }
    const neid_t old_neid = { neid->chunk, last, neid->list };
    const neid_t new_neid = { neid->chunk, neid->entity_idx, neid->list };
    entity_t *moved = MARRAY_AT( list, entity_t *, neid->entity_idx );
    if ( ! online ) {
        EntityMoveLinksOffline( moved, &old_neid, &new_neid );
        return SUCCESS;
    }
    EntityMoveLinks( moved, &old_neid, &new_neid );
    if ( ChunkMoveUpdateEntitySounds( &old_neid, &new_neid ) != SUCCESS ||
         RegisterRemovalForVision( &old_neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    moved->last_move_tick = server.world.tick;
    return SUCCESS;
}

// --- Removal ------------------------------------------------------------------------------

int32_t ChunkRemoveEntity( neid_t *neid ) {
    entity_t *m = NeidToEcCore( neid );
    if ( RegisterRemovalForVision( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t k = m->sounds.nb_elements - 1; k >= 0; k-- ) {
        if ( ChunkRemoveSoundEvent( neid->chunk, MARRAY_AT( &m->sounds, int32_t, k ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The handles were owned by the entity: nothing names them any more.
    MArrayEmpty( &m->sounds );
    for ( int32_t i = m->parent_links.nb_elements - 1; i >= 0; i-- ) {
        EntityParentLinkBreak( neid, i );
    }
    for ( int32_t i = m->child_links.nb_elements - 1; i >= 0; i-- ) {
        EntityChildLinkBreak( neid, i );
    }
    EntityParentReferenceBreakAll( neid );
    M_ASSERT( ! ( m->flags & ENTITY_FLAG_INTERACTIVE ) );
    if ( EntityModifyRemoveFlag( neid, ENTITY_FLAG_SENTIENT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( MArraySize( &m->links_ref_child ) == 0 );
    EntityModifyMakeNonWrittenSpellsDirect( m );
    EntityEmptyLinksAndSounds( m );
    if ( EntityRemoveOneAndMoveLinks( NeidList( neid ), neid, true, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    neid->chunk = NULL;
    neid->entity_idx = -1;
    return SUCCESS;
}

static void EntityBreakOneDuringGeneration( const neid_t *neid, bool parent_side, int32_t i ) {
    entity_t *m = NeidToEcCore( neid );
    MArray *own = parent_side ? &m->parent_links : &m->child_links;
    const entity_link_t link = MARRAY_AT( own, entity_link_t, i );
    M_ASSERT( ! ( link.type & LINKS_CLASS_TERRAIN ) );
    entity_t *other = EntityLinkToEcCoreOffline( &link, neid->chunk );
    const int32_t inverse_no = parent_side ? EntityFindChildLinkIndexByNeidOffline( other, neid, link.type )
                                           : EntityFindParentLinkIndexByNeidOffline( other, neid, link.type );
    M_ASSERT( inverse_no != -1 );
    MArray *inverse = parent_side ? &other->child_links : &other->parent_links;
    MArrayRemoveRange( inverse, inverse_no, inverse_no );
    other->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    MArrayRemoveRange( own, i, i );
    m->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    entity_t *child = parent_side ? m : other;
    if ( link.type & LINKS_BINDING ) {
        child->flags &= ~ENTITY_FLAG_IN_OPAQUE_CONTAINER;
    }
    M_ASSERT( ! ( child->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) );
}

int32_t ChunkRemoveEntityDuringGeneration( neid_t *neid ) {
    entity_t *m = NeidToEcCore( neid );
    for ( int32_t i = m->parent_links.nb_elements - 1; i >= 0; i-- ) {
        EntityBreakOneDuringGeneration( neid, true, i );
    }
    for ( int32_t i = m->child_links.nb_elements - 1; i >= 0; i-- ) {
        EntityBreakOneDuringGeneration( neid, false, i );
    }
    M_ASSERT( MArrayIsEmpty( &m->links_ref_parent ) && MArraySize( &m->links_ref_child ) == 0 );
    M_ASSERT( ! ( m->flags & ENTITY_FLAG_INTERACTIVE ) );
    // A background sound given at creation has no listener yet: its handle
    // goes with its owner so that no handle names a slot another entity takes.
    for ( int32_t k = m->sounds.nb_elements - 1; k >= 0; k-- ) {
        if ( ChunkRemoveSoundEvent( neid->chunk, MARRAY_AT( &m->sounds, int32_t, k ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( EntityModifyRemoveFlag( neid, ENTITY_FLAG_SENTIENT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntityModifyMakeNonWrittenSpellsDirect( m );
    EntityEmptyLinksAndSounds( m );
    if ( EntityRemoveOneAndMoveLinks( NeidList( neid ), neid, true, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    neid->chunk = NULL;
    neid->entity_idx = -1;
    return SUCCESS;
}

// --- Moves --------------------------------------------------------------------------------

int32_t ChunkMoveEntity( neid_t *neid, Chunk3d *chunk_for_new_entity, bool new_stable ) {
    M_ASSERT( chunk_for_new_entity );
    const bool same_chunk = chunk_for_new_entity == neid->chunk;
    const bool was_stable = neid->list == NEID_LIST_STABLE;
    if ( ! same_chunk ) {
        M_ASSERT( ! new_stable );
    } else {
        M_ASSERT( ! ( was_stable && new_stable ) );
        if ( ! was_stable && ! new_stable ) {
            return SUCCESS;
        }
    }
    if ( was_stable ) {
        // Leaving the stable list ends its support relations.
        EntityParentLinkBreakAllOfType( neid, LINK_SUPPORT | LINK_SUPPORT_TERRAIN );
        EntityChildLinkBreakAllOfType( neid, LINK_SUPPORT );
    }
    entity_t *entity = NeidToEcCore( neid );
    const neid_t old_neid = *neid;
    neid_t new_neid = { chunk_for_new_entity, 0, (uint8_t)( new_stable ? NEID_LIST_STABLE : NEID_LIST_VOLATILE ) };
    MArray *target = NeidList( &new_neid );
    if ( MArrayAppend( target, &entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    new_neid.entity_idx = target->nb_elements - 1;
    if ( RegisterRemovalForVision( &old_neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntityMoveLinks( entity, &old_neid, &new_neid );
    if ( ChunkMoveUpdateEntitySounds( &old_neid, &new_neid ) != SUCCESS ||
         EntityRemoveOneAndMoveLinks( NeidList( &old_neid ), &old_neid, false, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *neid = new_neid;
    return SUCCESS;
}

int32_t ChunkChangeEntityStableStatus( neid_t *neid, bool new_stable ) {
    if ( ChunkMoveEntity( neid, neid->chunk, new_stable ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkMoveEntityWrapper( InteractiveSocket *socket, neid_t *neid, const ucid_t *target_ucid ) {
    const ucid_t *ucid = &neid->chunk->ucid;
    M_ASSERT( ucid->m == target_ucid->m );
    const int32_t d[ 3 ] = { target_ucid->cx - ucid->cx, target_ucid->cy - ucid->cy, target_ucid->cz - ucid->cz };
    M_ASSERT( abs( d[ 0 ] ) < 2 && abs( d[ 1 ] ) < 2 && abs( d[ 2 ] ) < 2 );
    const int32_t cell = ActiveContextCellIndex( socket->active_context_p, target_ucid );
    Chunk3d *wt_for_new_entity = cell < 0 ? NULL : socket->active_context_p->chunks[ cell ];
    M_ASSERT( wt_for_new_entity );
    M_ASSERT( UcidIsEqual( &wt_for_new_entity->ucid, target_ucid ) );
    entity_t *entity = NeidToEcCore( neid );
    for ( int32_t i = 0; i < 3; i++ ) {
        entity->position[ i ] -= 16.0f * (float)d[ i ];
    }
    if ( ChunkMoveEntity( neid, wt_for_new_entity, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void PositionToChunkAndBlockIndex( const ucid_t *chunk_ucid, const float position[ 3 ], ucid_t *out_ucid,
                                   int32_t *out_block_index ) {
    int32_t f[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        f[ i ] = (int32_t)floorf( position[ i ] );
    }
    *out_ucid = *chunk_ucid;
    out_ucid->cx = (int16_t)( chunk_ucid->cx + ( f[ 0 ] >> 4 ) );
    out_ucid->cy = (int16_t)( chunk_ucid->cy + ( f[ 1 ] >> 4 ) );
    out_ucid->cz = (int16_t)( chunk_ucid->cz + ( f[ 2 ] >> 4 ) );
    *out_block_index = ( f[ 0 ] & 15 ) + 16 * ( f[ 1 ] & 15 ) + 256 * ( f[ 2 ] & 15 );
}

Chunk3d *EntityGetChunkAndBlockIndex( InteractiveSocket *socket, const ucid_t *chunk_ucid, const entity_t *entity,
                                      int32_t *out_block_index ) {
    ucid_t ucid;
    PositionToChunkAndBlockIndex( chunk_ucid, entity->position, &ucid, out_block_index );
    const int32_t cell = ActiveContextCellIndex( socket->active_context_p, &ucid );
    Chunk3d *wt = cell < 0 ? NULL : socket->active_context_p->chunks[ cell ];
    M_ASSERT( wt );
    return wt;
}

// --- Creation ---------------------------------------------------------------------------

int32_t EntityModelCapabilities( const entity_t *entity ) {
    (void)entity;
    return 0;  // TEMP until the server models land
}

int32_t EntityStartMainProcedure( entity_t *entity, const neid_t *neid, bool *out_started ) {
    *out_started = false;
    parser_t *core = EntityScriptsCommonParser();
    if ( core == NULL ) {
        return SUCCESS;
    }
    MString name;
    MStringInit( &name );
    if ( MStringPrintf2( true, &name, "%s_main", EntityGetName( entity ) ) != SUCCESS ) {
        MStringDestroy( &name );
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < name.len; i++ ) {
        if ( name.text[ i ] == ' ' ) {
            name.text[ i ] = '_';
        }
    }
    int32_t address = 0;
    const int32_t found = ParserFindCoreFunction( core, &name, &address );
    MStringDestroy( &name );
    if ( found != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! MStringIsEmpty( &core->error_message ) ) {
        MStringEmpty( &core->error_message );
        return SUCCESS;
    }
    MString error_message;
    MStringInit( &error_message );
    if ( EntityStartThread( neid, address, ACTION_ON_RETURN_RELAUNCH, -1, 0, &error_message, NULL ) != SUCCESS ) {
        MStringDestroy( &error_message );
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( MStringIsEmpty( &error_message ) );
    MStringDestroy( &error_message );
    *out_started = true;
    return SUCCESS;
}

uint16_t MatterToElementMask( int32_t matter_id ) {
    switch ( matter_id ) {
        case 1: return 8;     // water
        case 3: return 32;    // air
        case 4: return 2;     // brick
        case 6: return 64;    // metal
        case 7: return 0;     // energy
        case 11: return 4;    // meat
        case 12:              // rock
        case 15:              // unotestium
        case 16: return 128;  // duotestium
        case 13: return 1;    // crystal
        case 2:               // wood
        case 5:               // earth
        case 8:               // cloth
        case 9:               // plant (poor)
        case 10:              // plant (rich)
        case 14: return 6;    // paper
        default:
            M_ASSERT( ! "unexpected enum value for " "matter_id" );
            return 0;
    }
}
