/*
 * Keeps the entities of a chunk's two lists, stable and volatile, and creates, removes and moves
 * them. Removing a slot moves the list's last entity into it, so every reference to that entity is
 * rewritten from its old index to its new one. Online this covers links, handles, sounds, the
 * player's socket and nearby sockets' removal records; during generation only the in-chunk eids of
 * links are rewritten. A move appends the entity to its target list, points its references at the
 * new slot, then removes the old slot, which repeats the same rewrite for whatever entity fills
 * the gap. Creation fills a pooled record from its model subtype and then adds a background sound,
 * sentience, written spells, gem energy and a main script thread. The spawn paths run placement
 * tests first and take back an entity whose creation stopped part way.
 */
#include "s_chunk_is_specific.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_link.h"
#include "cs_threads.h"
#include "cs_uuid.h"
#include "s_chunk_sounds.h"
#include "s_entity_tags.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_entity_skills.h"
#include "s_entity_static.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_sim_solid.h"

static const error_module_t error_module[] = { "server\\s_chunk_is_specific.cpp" };

// Picks the list an neid indexes: the stable list when its list field is NEID_LIST_STABLE, the
// volatile list for any other value. The pointer is into the chunk's persistent data.
MArray *NeidList( const neid_t *neid ) {
    PersistentData3d *data = &neid->chunk->persistent;
    return neid->list == NEID_LIST_STABLE ? &data->stable_entities : &data->volatile_entities;
}

// --- Vision ------------------------------------------------------------------------------

int32_t RegisterRemovalForVision( const neid_t *neid ) {
    // For each playing socket with an active context, a chunk within VISION_REMOVAL_RADIUS of the
    // context's center on every axis gets an eid appended to that socket's removal records. It is
    // called with the slot being vacated, before another entity's data can be read there.
    const ucid_t *ucid = &neid->chunk->ucid;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state != IS_STATE_PLAYING || socket->active_context_p == NULL ) {
            continue;
        }
        const ucid_t *center = &socket->active_context_p->center_ucid;
        // Only cx, cy and cz are compared below; every socket's center is expected to share the
        // chunk's m.
        M_ASSERT( ucid->m == center->m );
        // A box test, not a distance: with a radius of 2, a chunk 3 away on x alone is skipped
        // even if it matches on y and z.
        if ( abs( ucid->cx - center->cx ) > VISION_REMOVAL_RADIUS ||
             abs( ucid->cy - center->cy ) > VISION_REMOVAL_RADIUS ||
             abs( ucid->cz - center->cz ) > VISION_REMOVAL_RADIUS ) {
            continue;
        }
        eid_t eid;
        // Zeroed first so every field the lines below leave unset has a defined value.
        memset( (void *)&eid, 0, sizeof( eid ) );
        // The recorded chunk is relative to the socket's spawn chunk, not absolute: chunk cx 105
        // with a spawn cx of 100 is stored as 5, narrowed to int16.
        eid.ucid.cx = (int16_t)( ucid->cx - socket->spawn_ucid.cx );
        eid.ucid.cy = (int16_t)( ucid->cy - socket->spawn_ucid.cy );
        eid.ucid.cz = (int16_t)( ucid->cz - socket->spawn_ucid.cz );
        eid.ucid.m = ucid->m;
        eid.entity_idx = neid->entity_idx;
        eid.list = neid->list;
        // The records are kept per list kind, so a stable slot and a volatile slot with the same
        // index stay apart. A failed append returns 1 with the sockets before it already recorded.
        if ( MArrayAppend( &socket->removed_entities[ neid->list ], &eid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Following references ---------------------------------------------------------------

void EntityMoveLinks( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid ) {
    // Rewrites every online reference that names old_neid so it names new_neid, building the new
    // multilink once. Links marked offline are skipped in each loop.
    const multilink_t to_new = MultilinkOnlineEntity( new_neid );
    // A relation whose other end is out of every player's reach is offline on
    // both sides: its far half follows in that form, in the far chunk.
    EntityMoveOfflineRelations( entity, old_neid, new_neid );
    // 1. Children's parent links.
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( ! link->multilink.online ) {
            continue;
        }
        entity_t *child = MultilinkToEcCore( &link->multilink );
        // The match is on both the neid and the link type, so two links of different types between
        // the same pair are told apart.
        entity_link_t *child_to_parent_link = EntityFindLinkByNeid( &child->parent_links, old_neid, link->type );
        M_ASSERT( child_to_parent_link );
        child_to_parent_link->multilink = to_new;
    }
    // 2. Parents' child links, or the block chunk's entry of a terrain link.
    for ( int32_t i = 0; i < entity->parent_links.nb_elements; i++ ) {
        const entity_link_t *link_to_parent = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( ! link_to_parent->multilink.online ) {
            continue;
        }
        // A terrain link's parent is a block: its other half is an entry in that block's chunk's
        // links_to_entities, not in an entity.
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
        entity_link_t *parent_to_child_link =
            EntityFindLinkByNeid( &parent->child_links, old_neid, link_to_parent->type );
        M_ASSERT( parent_to_child_link );
        parent_to_child_link->multilink = to_new;
    }
    // 3. Holders of handles on it (itself included).
    for ( int32_t i = 0; i < entity->links_ref_parent.nb_elements; i++ ) {
        multilink_t *erp = &MARRAY_AT( &entity->links_ref_parent, multilink_t, i );
        if ( ! erp->online ) {
            continue;
        }
        entity_t *holder = NULL;
        // An entity may hold a handle on itself. Then its own back-reference names old_neid; it is
        // rewritten here and the handle is looked up in this same entity.
        if ( NeidIsEqual( erp, old_neid ) ) {
            *erp = to_new;
            holder = entity;
        } else {
            holder = MultilinkToEcCore( erp );
        }
        // The handle the holder keeps on this entity is pointed at the new slot.
        entity_handle_t *handle = EntityFindHandleByNeid( holder, old_neid );
        M_ASSERT( handle );
        handle->multilink = to_new;
    }
    // 4. Targets of its handles.
    for ( int32_t i = 0; i < MArraySize( &entity->links_ref_child ); i++ ) {
        const entity_handle_t *handle = &MARRAY_AT( &entity->links_ref_child, entity_handle_t, i );
        // A handle that already names new_neid is a self-handle rewritten in step 3. Its target is
        // this entity, whose back-reference no longer names old_neid, so looking it up would fail
        // the assert below.
        if ( ! EntityHandleIsValid( handle ) || NeidIsEqual( &handle->multilink, new_neid ) ) {
            continue;
        }
        entity_t *target = MultilinkToEcCore( &handle->multilink );
        // The target's back-reference to this holder is replaced in place, by index.
        const int32_t found_idx = EntityFindParentReferenceIndexByNeid( target, old_neid );
        M_ASSERT( found_idx >= 0 );
        MARRAY_AT( &target->links_ref_parent, multilink_t, found_idx ) = to_new;
    }
    // 5. The player's socket.
    if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
        // An interactive entity is always sentient.
        M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
        // The player's socket is found by the old slot, then pointed at the new one and marked
        // with entity_moved.
        InteractiveSocket *is = FindInteractiveSocketByNeid( old_neid );
        M_ASSERT( is );
        is->monster_neid = *new_neid;
        is->entity_moved = 1;
    }
}

// Offline counterpart used when generation removes an entity. Links are resolved within old_neid's
// chunk and only the eid's entity_idx and list are rewritten, its chunk part is kept. It therefore
// serves moves inside one chunk, such as the last-into-hole move of EntityRemoveOneAndMoveLinks.
void EntityMoveLinksOffline( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid ) {
    Chunk3d *chunk = old_neid->chunk;
    for ( int32_t i = 0; i < entity->child_links.nb_elements; i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        // Terrain links are never expected on entities handled offline.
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
    // Offline entities are expected to have no handles and no socket, so the two link arrays are
    // all there is to rewrite.
    M_ASSERT( MArrayIsEmpty( &entity->links_ref_parent ) && MArraySize( &entity->links_ref_child ) == 0 );
    M_ASSERT( ! ( entity->flags & ENTITY_FLAG_INTERACTIVE ) );
}

// Removes the slot at neid->entity_idx by moving the list's last entity into it. Example: in a
// list of 5, removing index 1 moves the entity at 4 to 1, and its references are rewritten from
// index 4 to index 1. Removing index 4 moves nothing. free_record frees the record, which must
// already be emptied. online picks the online or the offline rewrite.
int32_t EntityRemoveOneAndMoveLinks( MArray *list, const neid_t *neid, bool free_record, bool online ) {
    M_ASSERT( NeidIsValid( neid ) );
    M_ASSERT( neid->entity_idx >= 0 && neid->entity_idx < list->nb_elements );
    // Reported while the slot still holds the removed entity.
    EntityIndexNoteListChanged( neid );
    if ( free_record ) {
        entity_t *entity = MARRAY_AT( list, entity_t *, neid->entity_idx );
        M_ASSERT( entity_tIsEmpty( entity ) );
        M_ASSERT( entity_tHasNoComponents( entity ) );
        WorldEntityFree( &server.world, entity );
    }
    // Taken before the removal, which shrinks nb_elements.
    const int32_t last = list->nb_elements - 1;
    MArrayRemoveOptimized( list, neid->entity_idx );
    if ( neid->entity_idx == last ) {
        return SUCCESS;
    }
    // These two neids describe the entity that moved into the hole, not the one removed.
    const neid_t old_neid = { neid->chunk, last, neid->list };
    const neid_t new_neid = { neid->chunk, neid->entity_idx, neid->list };
    entity_t *moved = MARRAY_AT( list, entity_t *, neid->entity_idx );
    if ( ! online ) {
        EntityMoveLinksOffline( moved, &old_neid, &new_neid );
        return SUCCESS;
    }
    EntityMoveLinks( moved, &old_neid, &new_neid );
    // The moved entity's sounds carry its slot, so their tracking is moved too, and its old last
    // slot is reported to nearby sockets as vacated. A failure returns 1 with the links already
    // rewritten.
    if ( ChunkMoveUpdateEntitySounds( &old_neid, &new_neid ) != SUCCESS ||
         RegisterRemovalForVision( &old_neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The moved entity is stamped with the current tick as its last move, and the index is told of
    // it under its new slot.
    moved->last_move_tick = server.world.tick;
    EntityIndexNoteMoveTick( &new_neid, moved->last_move_tick );
    return SUCCESS;
}

// --- Removal ------------------------------------------------------------------------------

int32_t ChunkRemoveEntity( neid_t *neid ) {
    // Online removal, in order: the vacated slot is reported while the neid is still valid, then
    // sounds, links, handles on it and sentience are released. Only then are the record and the
    // slot freed. On success the caller's neid is cleared to a NULL chunk and index -1, since the
    // slot may now hold another entity.
    entity_t *m = NeidToEcCore( neid );
    if ( RegisterRemovalForVision( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Each entry of m->sounds is a tracking id of a sound event in this chunk.
    for ( int32_t k = m->sounds.nb_elements - 1; k >= 0; k-- ) {
        if ( ChunkRemoveSoundEvent( neid->chunk, MARRAY_AT( &m->sounds, int32_t, k ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The handles were owned by the entity: nothing names them any more.
    MArrayEmpty( &m->sounds );
    // Walked from the top index down, so removing entry i leaves the entries still to visit at
    // their indexes. Parent links come first, then child links.
    for ( int32_t i = m->parent_links.nb_elements - 1; i >= 0; i-- ) {
        EntityParentLinkBreak( neid, i );
    }
    for ( int32_t i = m->child_links.nb_elements - 1; i >= 0; i-- ) {
        EntityChildLinkBreak( neid, i );
    }
    // Every handle other entities hold on this one is released, so no handle names this slot once
    // another entity takes it.
    EntityParentReferenceBreakAll( neid );
    // A player's entity is never removed this way.
    M_ASSERT( ! ( m->flags & ENTITY_FLAG_INTERACTIVE ) );
    // Sentience is dropped before the record is freed: the free path asserts the record is empty
    // and has no components.
    if ( EntityModifyRemoveFlag( neid, ENTITY_FLAG_SENTIENT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The entity's own handles must be gone by now.
    M_ASSERT( MArraySize( &m->links_ref_child ) == 0 );
    EntityModifyMakeNonWrittenSpellsDirect( m );
    EntityEmptyLinksAndSounds( m );
    // Frees the record and moves the last entity of the list into the slot, with the online
    // rewrite.
    if ( EntityRemoveOneAndMoveLinks( NeidList( neid ), neid, true, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    neid->chunk = NULL;
    neid->entity_idx = -1;
    return SUCCESS;
}

// Breaks one link during generation, where both ends lie in the same chunk and are reached through
// eids. parent_side picks which of the entity's arrays holds link i. The link is copied by value
// because its entry is removed before its type is read again at the end. Both sides are flagged
// LINKS_MODIFIED.
static void EntityBreakOneDuringGeneration( const neid_t *neid, bool parent_side, int32_t i ) {
    entity_t *m = NeidToEcCore( neid );
    MArray *own = parent_side ? &m->parent_links : &m->child_links;
    const entity_link_t link = MARRAY_AT( own, entity_link_t, i );
    M_ASSERT( ! ( link.type & LINKS_CLASS_TERRAIN ) );
    entity_t *other = EntityLinkToEcCoreOffline( &link, neid->chunk );
    // On the parent side the other end is a parent, so its child_links hold the inverse entry, and
    // the other way round.
    const int32_t inverse_no = parent_side ? EntityFindChildLinkIndexByNeidOffline( other, neid, link.type )
                                           : EntityFindParentLinkIndexByNeidOffline( other, neid, link.type );
    M_ASSERT( inverse_no != -1 );
    MArray *inverse = parent_side ? &other->child_links : &other->parent_links;
    MArrayRemoveRange( inverse, inverse_no, inverse_no );
    other->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    MArrayRemoveRange( own, i, i );
    m->flags |= ENTITY_FLAG_LINKS_MODIFIED;
    // When the entity's parent link is broken the entity is the child; otherwise the other end is.
    entity_t *child = parent_side ? m : other;
    // A binding link that ends takes the child out of any opaque container.
    if ( link.type & LINKS_BINDING ) {
        child->flags &= ~ENTITY_FLAG_IN_OPAQUE_CONTAINER;
    }
    M_ASSERT( ! ( child->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) );
}

// Generation counterpart of ChunkRemoveEntity. It reports nothing to sockets and breaks no handles
// (asserted absent), unlinks both ends within the chunk, removes sounds and sentience, then frees
// the slot with the offline rewrite. On success the neid is cleared.
int32_t ChunkRemoveEntityDuringGeneration( neid_t *neid ) {
    entity_t *m = NeidToEcCore( neid );
    // Walked from the top down, as each break removes entry i from the array.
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
    // Allowed moves: to another chunk, always into its volatile list, or within one chunk between
    // the two lists. Volatile to volatile in the same chunk returns at once; stable to stable in
    // the same chunk, or into another chunk's stable list, is asserted against.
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
        EntityRemoveParentSupportLink( neid );
        EntityRemoveChildSupportLinks( neid );
    }
    entity_t *entity = NeidToEcCore( neid );
    const neid_t old_neid = *neid;
    // The index is a placeholder until the append below.
    neid_t new_neid = { chunk_for_new_entity, 0, (uint8_t)( new_stable ? NEID_LIST_STABLE : NEID_LIST_VOLATILE ) };
    MArray *target = NeidList( &new_neid );
    // The entity is appended to the target list first and holds two slots for a while. Its
    // references are pointed at the new slot before the old slot is removed, with free_record
    // false so the record survives.
    if ( MArrayAppend( target, &entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    new_neid.entity_idx = target->nb_elements - 1;
    EntityIndexNoteListChanged( &new_neid );
    // The old slot is reported as vacated to nearby sockets.
    if ( RegisterRemovalForVision( &old_neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntityMoveLinks( entity, &old_neid, &new_neid );
    // Removing the old slot moves the old list's last entity into it and rewrites that entity's
    // references. If the moved entity was last, nothing else moves.
    if ( ChunkMoveUpdateEntitySounds( &old_neid, &new_neid ) != SUCCESS ||
         EntityRemoveOneAndMoveLinks( NeidList( &old_neid ), &old_neid, false, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *neid = new_neid;
    return SUCCESS;
}

int32_t ChunkChangeEntityStableStatus( neid_t *neid, bool new_stable ) {
    // A list change within the entity's own chunk; ChunkMoveEntity asserts it is not stable to
    // stable.
    if ( ChunkMoveEntity( neid, neid->chunk, new_stable ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Moves an entity into a chunk next to its own, at most one step on each axis, taken from the
// socket's active context. The position is rebased by 16 units per step: x = 17.5 with a step of
// +1 on cx becomes 1.5 in the new chunk. The target list is always volatile.
int32_t ChunkMoveEntityWrapper( InteractiveSocket *socket, neid_t *neid, const ucid_t *target_ucid ) {
    const ucid_t *ucid = &neid->chunk->ucid;
    M_ASSERT( ucid->m == target_ucid->m );
    const int32_t d[ 3 ] = { target_ucid->cx - ucid->cx, target_ucid->cy - ucid->cy, target_ucid->cz - ucid->cz };
    M_ASSERT( abs( d[ 0 ] ) < 2 && abs( d[ 1 ] ) < 2 && abs( d[ 2 ] ) < 2 );
    const int32_t cell = ActiveContextCellIndex( socket->active_context_p, target_ucid );
    // A negative cell means the chunk lies outside the context; the assert below then fails.
    Chunk3d *wt_for_new_entity = cell < 0 ? NULL : socket->active_context_p->chunks[ cell ];
    M_ASSERT( wt_for_new_entity );
    M_ASSERT( UcidIsEqual( &wt_for_new_entity->ucid, target_ucid ) );
    entity_t *entity = NeidToEcCore( neid );
    for ( int32_t i = 0; i < 3; i++ ) {
        entity->position[ i ] -= 16.0f * (float)d[ i ];
    }
    // The index is told of the new position under the old neid, before the move changes it.
    EntityIndexNoteMoved( neid );
    if ( ChunkMoveEntity( neid, wt_for_new_entity, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Splits a position given relative to chunk_ucid into a chunk and a block index x + 16y + 256z.
// Floor then >> 4 gives the chunk step and & 15 the block within it. Example: x = -0.5 floors to
// -1, giving a chunk step of -1 and block x 15. A position of (3.2, 15.9, 0.0) gives block 3 + 240
// + 0 = 243 in the same chunk.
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

// Returns the active context's chunk holding the entity's position, taken relative to chunk_ucid,
// and writes the block index within it. The chunk must be inside the context, or the assert fails.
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
    return (int32_t)ServerModelsGetSubtype( entity->type, entity->model_variant )->capabilities;
}

// Looks up "<model name>_main" in the common parser, with spaces turned into underscores: a model
// named "old tree" gives "old_tree_main". It then starts a thread there that relaunches when it
// returns. No parser, or a lookup that leaves an error message, returns SUCCESS with out_started
// false, which ChunkAddEntity reports as SPAWN_RESULT_NO_MAIN.
int32_t EntityStartMainProcedure( entity_t *entity, const neid_t *neid, bool *out_started ) {
    *out_started = false;
    parser_t *core = EntityScriptsCommonParser();
    if ( core == NULL ) {
        return SUCCESS;
    }
    MString name;
    MStringInit( &name );
    if ( MStringPrintf2( true, &name, "%s_main", MStringText( &ServerModelsGet( entity->type )->base_model.name ) ) !=
         SUCCESS ) {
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
    // A failed lookup is told by the parser's error message, not by the return value. It is
    // cleared so it does not linger in the shared parser.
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
    // Starting the thread is expected to leave no error message.
    M_ASSERT( MStringIsEmpty( &error_message ) );
    MStringDestroy( &error_message );
    *out_started = true;
    return SUCCESS;
}

// Maps a matter id to its element bits. Several ids share a mask, and 6 combines the bits 2 and 4.
// An id not listed asserts and gives 0.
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

// Copies the float's bytes rather than casting the pointer, so 1.0f and 1 give different words,
// and so do 0.0f and -0.0f.
static uint32_t FloatBits( float value ) {
    uint32_t bits = 0;
    memcpy( &bits, &value, sizeof( bits ) );
    return bits;
}

// A draw fixed by the exact bits of the position and the chunk seed: the same entity at the same
// spot in the same chunk always draws the same value. This keeps gem energy and bush fruit counts
// the same each time a chunk is generated. The three coordinates are mixed with the seed and
// passed through one xorshift step.
uint32_t PositionSeedDraw( const float position[ 3 ], uint32_t chunk_seed ) {
    const uint32_t seed = ( FloatBits( position[ 0 ] ) * 70001u ) ^ ( FloatBits( position[ 1 ] ) * 277u ) ^
                          ( FloatBits( position[ 2 ] ) * 17250949u ) ^ chunk_seed;
    const uint32_t x = seed ^ RANDOM_SEED_X;
    const uint32_t w = seed ^ RANDOM_SEED_W;
    const uint32_t t = x ^ ( x << 11 );
    return w ^ ( w >> 19 ) ^ t ^ ( t >> 8 );
}

// 2 or 3 anchors give BUSH_CHILDREN_MIN; more give MIN plus r mod (anchors - 2). Example: 5
// anchors and r = 7 give 7 mod 3 = 1, so MIN + 1. The result ranges from MIN to MIN + anchors - 3.
int32_t BushChildrenCount( int32_t anchors, uint32_t r ) {
    if ( anchors == 2 || anchors == 3 ) {
        return BUSH_CHILDREN_MIN;
    }
    // A bush has at least 2 anchors (the model loader refuses fewer).
    M_ASSERT( anchors > 3 );
    return BUSH_CHILDREN_MIN + (int32_t)( r % (uint32_t)( anchors - 2 ) );
}

// The air of the block at a position of the chunk (its own coordinates):
// the world's ambient temperature plus the block's delta, the ambient alone
// where the block's deltas are not there yet or the position lies outside.
// Generation runs on the saver, which reads the ambient the last commit
// handed over (a new game's before the first), never the server thread's.
static float AirTemperatureAt( const Chunk3d *chunk, const float position[ 3 ] ) {
    float air = NEW_GAME_AMBIENT_TEMPERATURE;
    // The server thread reads the live ambient; the saver's worker reads the ambient of the last
    // handed-over state, or the new-game value before there is one.
    if ( MThreadGetId() != THREAD_ID_WORKER_1 ) {
        air = server.world.ambient_temperature;
    } else if ( server.game_saver.run_has_state ) {
        air = server.game_saver.run_state.ambient_temperature;
    }
    // The deltas are used only when there is one per block; a chunk whose array has any other size
    // gets the ambient alone.
    if ( MArraySize( &chunk->persistent.temperature_delta ) != CHUNK_NB_BLOCKS ) {
        return air;
    }
    int32_t index = 0;
    const int32_t steps[ 3 ] = { 1, 16, 256 };
    for ( int32_t a = 0; a < 3; a++ ) {
        const float p = std::floor( position[ a ] );
        // Written as a negated range test, so a NaN coordinate also returns the ambient.
        if ( !( p >= 0.0f && p < 16.0f ) ) {
            return air;
        }
        index += steps[ a ] * (int32_t)p;
    }
    return air + MARRAY_AT( &chunk->persistent.temperature_delta, float, index );
}

// A model names the temperature of what keeps its own heat: a body's 37 or
// 38 degrees, a fire's 800. What has none (an apple, a log, a stone, a slab
// of meat, a plant) names none, 0 in the file, and starts at the air of the
// block it appears in: no file can say that, since the air runs from 5 to 20
// degrees over a day and a fire warms the blocks around it.
static float NewEntityTemperature( const model_subtype_t *v, const Chunk3d *chunk, const float position[ 3 ] ) {
    // Model temperatures are fixed point in 1/2048 degrees: 75776 gives 37.0.
    if ( v->temperature != 0 ) {
        return (float)v->temperature / 2048.0f;
    }
    const float air = AirTemperatureAt( chunk, position );
    // A non-finite air value yields 0 rather than spreading into the entity's matters.
    return std::isfinite( air ) ? air : 0.0f;
}

static void FillFromModel( entity_t *entity, const model_subtype_t *v, int32_t type, int32_t variant,
                           const float position[ 3 ], const float orientation[ 4 ], const float speed[ 3 ],
                           float temperature ) {
    // A pool slot keeps what its last user left: the creation names every field.
    entity->flags = v->flags;
    entity->capabilities = (int32_t)v->capabilities;
    entity->type = type;
    entity->model_variant = variant;
    for ( int32_t i = 0; i < 3; i++ ) {
        entity->position[ i ] = position[ i ];
        entity->speed[ i ] = speed[ i ];
        entity->contact_offset[ i ] = 0.0f;
        entity->push[ i ] = 0.0f;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        entity->orientation[ i ] = orientation[ i ];
    }
    entity->push_ticks = 0;
    // Masses are fixed point in 1/2048 units, like the other model fields read here.
    const float mass1 = (float)v->mass1 / 2048.0f;
    const float mass2 = (float)v->mass2 / 2048.0f;
    const bool decorative = ( v->flags & ENTITY_FLAG_DECORATIVE ) != 0;
    memset( (void *)&entity->matters, 0, sizeof( entity->matters ) );
    // A decorative model takes matter 15 in both records, whatever matters its model names.
    MatterSetAndCalculateSecondaryData( &entity->matters.matter1, decorative ? 15 : v->matter1, mass1, temperature );
    // A model of one matter names no second one: its massless record takes
    // the first matter's id, so that every matter record names a real matter.
    const uint16_t matter2 = v->matter2 != 0 ? v->matter2 : v->matter1;
    MatterSetAndCalculateSecondaryData( &entity->matters.matter2, decorative ? 15 : matter2, mass2, temperature );
    entity->matters.mass = mass1 + mass2;
    entity->matters.temperature = temperature;
    entity->matters.pending_heat = 0.0f;
    // ORs the element bits of each matter that carries mass; a massless matter adds nothing.
    entity->element_mask = (uint16_t)( ( v->mass1 != 0 ? MatterToElementMask( v->matter1 ) : 0 ) |
                                       ( v->mass2 != 0 ? MatterToElementMask( v->matter2 ) : 0 ) );
    entity->eye[ 0 ] = (float)v->eye_x / 2048.0f;
    entity->eye[ 1 ] = (float)v->eye_y / 2048.0f;
    entity->eye[ 2 ] = (float)v->eye_z / 2048.0f;
    entity->head_tilt = (float)v->head_tilt / 2048.0f;
    entity->gravity = v->gravity != 0;
    entity->body_position = BODY_POSITION_UPRIGHT;
    entity->stand_up_delay = 0;
    // Generation creates entities on the saver, which has its own tick and
    // generator: it never reads the server thread's.
    entity->creation_tick = GameSaverTickOfThread();
    entity->last_move_tick = entity->creation_tick;
    entity->last_simulation_tick = 0;
    entity->last_slow_simulation_tick = 0;
    entity->flying = 0;
    entity->sleep_countdown = 0.0f;
    entity->idle_days = 0.0f;
    entity->poisoned = 0;
    entity->hunger = ENTITY_HUNGER_AT_CREATION;
    entity->damaged = 0;
    // Wolves start with ENTITY_WOLF_SLEEPINESS_AT_CREATION; every other type starts at 0.
    entity->sleepy = type == ENTITY_TYPE_WOLF ? ENTITY_WOLF_SLEEPINESS_AT_CREATION : 0;
    // Each announced value starts equal to its state, so no difference between them exists at
    // creation.
    entity->poisoned_announced = entity->poisoned;
    entity->hunger_announced = entity->hunger;
    entity->damaged_announced = entity->damaged;
    entity->sleepy_announced = entity->sleepy;
    entity->stamina = ATTRIBUTE_MAX_VALUE;
    entity->spirit = ATTRIBUTE_MAX_VALUE;
    entity->step_counter = 0;
    entity->reserved_state = ENTITY_RESERVED_STATE_AT_CREATION;
    entity->energy = 0;
    entity->energy_hold = 0;
    entity->burning = 0;
    entity->hand_busy_ticks[ 0 ] = 0;
    entity->hand_busy_ticks[ 1 ] = 0;
    entity->uuid = UuidGenerate( GameSaverRandomStateOfThread() );
    entity->conscious = 0;
    // The model's phase shift sets where the walk cycle starts, and walk_state[1] is scaled by the
    // walk triangle at that phase.
    entity->walk_phase = (float)v->v0_shift / 2048.0f;
    for ( int32_t i = 0; i < ENTITY_WALK_STATE_VALUES; i++ ) {
        entity->walk_state[ i ] = 0.0f;
    }
    entity->walk_state[ 1 ] = (float)v->walk_angle_multiplier_0 / 2048.0f * EntityWalkTriangle( entity->walk_phase );
    for ( int32_t i = 0; i < EV_QTY; i++ ) {
        // -1 marks an event with no handler.
        entity->event_handlers[ i ] = -1;
    }
    entity->event_running_mask = 0;
    memset( (void *)&entity->commands, 0, sizeof( entity->commands ) );
    entity->log_level = 0;
    entity->latest_state_modification = 0;
    entity->icon_variant = 0;
}

int32_t ChunkAddEntity( bool no_main, bool stable, int32_t type, int32_t variant, Chunk3d *chunk,
                        const float position[ 3 ], const float orientation[ 4 ], const float speed[ 3 ],
                        neid_t *out_neid, int32_t *out_result ) {
    // Appends a new entity to the end of the chosen list of the chunk and fills it from its model.
    // It returns SUCCESS even when out_result is not SPAWN_RESULT_OK. A background sound not in
    // the manifest, or a main procedure that did not start, leaves the entity last in its list
    // without writing out_neid; callers take it back themselves.
    M_ASSERT( chunk );  // "wt_for_new_entity"
    M_ASSERT( type >= ENTITY__TYPE_MIN && type <= ENTITY__TYPE_MAX );
    const server_model_t *model = ServerModelsGet( type );
    const model_subtype_t *v = ServerModelsGetSubtype( type, variant );
    const uint8_t list = stable ? NEID_LIST_STABLE : NEID_LIST_VOLATILE;
    MArray *target =
        list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
    entity_t *entity = NULL;
    if ( WorldEntityAllocate( &server.world, &entity ) != SUCCESS || MArrayAppend( target, &entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();  // "EntityAllocate"
        M_ASSERT( 0 );
    }
    // The new entity's slot is the last index after the append.
    const neid_t neid = { chunk, target->nb_elements - 1, list };
    EntityIndexNoteListChanged( &neid );
    // The temperature comes from the model, or else from the air of the block at the position.
    FillFromModel( entity, v, type, variant, position, orientation, speed,
                   NewEntityTemperature( v, chunk, position ) );

    const MString *background = &model->base_model.background_sound_filename;
    if ( ! MStringIsEmpty( background ) ) {
        const int32_t snd = ManifestGetResourceId( &server.manifest, background );
        if ( snd == RESOURCE_ID_INVALID ) {
            *out_result = SPAWN_RESULT_NO_BACKGROUND_SOUND;
            return SUCCESS;
        }
        sound_handle_t sound;
        memset( (void *)&sound, 0, sizeof( sound ) );
        // A looping sound whose last tick is SOUND_ONE_OFF_TICKS after the current tick.
        sound.last = server.world.tick + SOUND_ONE_OFF_TICKS;
        sound.snd = snd;
        sound.loop = 1;
        int32_t tracking_id = -1;
        // The sound event is told the entity's slot and list, and the index its tracking id will
        // take in entity->sounds, which is the count before the append. The first sound takes 0.
        if ( ChunkAddSoundEvent2( chunk, &sound, entity->position, neid.entity_idx, list, entity->sounds.nb_elements,
                                  &tracking_id ) != SUCCESS ||
             MArrayAppendInt32( &entity->sounds, tracking_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();  // "ChunkAddEntitySoundEvent"
            M_ASSERT( 0 );
        }
    }
    // A sentient model also gets its sentient data, its spawn skills and a conscious state.
    if ( entity->flags & ENTITY_FLAG_SENTIENT ) {
        if ( EntityModifyMakeSentientDirect( entity, app.debug ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            M_ASSERT( 0 );
        }
        if ( EntityConfigureOnSpawnSkills( entity ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            M_ASSERT( 0 );
        }
        EntitySetConscious( entity );
    }
    // Books and scrolls name the flag in their models: the flag promises the
    // parser that saving writes and loading reads back.
    if ( ( entity->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) && EntityWrittenSpellsIsNull( entity ) ) {
        if ( EntityModifyMakeWrittenSpellsDirect( entity, app.debug ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            M_ASSERT( 0 );
        }
    }
    if ( type == ENTITY_TYPE_RUBY || type == ENTITY_TYPE_SAPPHIRE ) {
        // Gem energy comes from the position draw: a sapphire gets 8000 to 9999, a ruby 200 to
        // 999. The tag stores it twice, 8 bytes for the two int32 values.
        const uint32_t r = PositionSeedDraw( position, chunk->seed );
        const int32_t energy =
            type == ENTITY_TYPE_SAPPHIRE ? (int32_t)( r % 2000u ) + 8000 : (int32_t)( r % 800u ) + 200;
        const int32_t storage[ 2 ] = { energy, energy };
        bool success = false;
        if ( EntityTagsUpdateMultiTag( &entity->tags, TAG_HAS_ENERGY_STORAGE, storage, 8, &success ) != SUCCESS ) {
            ERROR_PUSH_TRACE();  // "GemConfigureOnSpawnTags"
            M_ASSERT( 0 );
        }
        M_ASSERT( success );
    }
    // Only sentient entities run a main procedure, and neither no_main nor a disabled setting may
    // forbid it.
    if ( ( entity->flags & ENTITY_FLAG_SENTIENT ) && ! no_main && server.settings.enable_main_procedures ) {
        bool started = false;
        if ( EntityStartMainProcedure( entity, &neid, &started ) != SUCCESS ) {
            ERROR_PUSH_TRACE();  // "EntityStartMainProcedure"
            M_ASSERT( 0 );
        }
        if ( ! started ) {
            *out_result = SPAWN_RESULT_NO_MAIN;
            return SUCCESS;
        }
    }
    *out_result = SPAWN_RESULT_OK;
    // Reached only when every step succeeded: the icon is updated and the slot handed out.
    EntityUpdateIconVariant( entity );
    if ( out_neid != NULL ) {
        *out_neid = neid;
    }
    return SUCCESS;
}

// Takes back an entity that a failed spawn left in its chunk.
static int32_t RemoveHalfMade( neid_t *neid, bool spawn_online ) {
    // Generation takes the entity back with the offline removal, a live spawn with the online one.
    if ( ! spawn_online ) {
        return ChunkRemoveEntityDuringGeneration( neid );
    }
    return ChunkRemoveEntity( neid );
}

int32_t SpawnChildrenAtAnchors( const neid_t *bush, bool stable, int32_t *out_result ) {
    // Adds fruit to a newly made bush, for the two bush types only. The count is drawn from the
    // bush's position and chunk seed. Each child is made at the bush's position, orientation and
    // speed in the same chunk and list kind, then held by the bush at anchor i. The first child
    // that does not come out whole ends the loop with its result.
    entity_t *m = NeidToEcCore( bush );
    int32_t child_type = 0;
    if ( m->type == ENTITY_TYPE_YEW_BUSH ) {
        child_type = ENTITY_TYPE_YEW_BERRY;
    } else if ( m->type == ENTITY_TYPE_WHITE_CURRANT_BUSH ) {
        child_type = ENTITY_TYPE_WHITE_CURRANT;
    }
    M_ASSERT( child_type != 0 );
    const model_subtype_t *v = ServerModelsGetSubtype( m->type, m->model_variant );
    const int32_t anchors = MArraySize( &v->root_group.fruit_positions );
    const int32_t count = BushChildrenCount( anchors, PositionSeedDraw( m->position, bush->chunk->seed ) );
    float position[ 3 ];
    float orientation[ 4 ];
    float speed[ 3 ];
    memcpy( position, m->position, sizeof( position ) );
    memcpy( orientation, m->orientation, sizeof( orientation ) );
    memcpy( speed, m->speed, sizeof( speed ) );
    for ( int32_t i = 0; i < count; i++ ) {
        neid_t child;
        int32_t result = SPAWN_RESULT_OK;
        // The child is appended after the bush, so the bush's neid still names it.
        ChunkAddEntity( false, stable, child_type, 0, bush->chunk, position, orientation, speed, &child, &result );
        if ( result != SPAWN_RESULT_OK ) {
            *out_result = result;
            return SUCCESS;
        }
        // The bush may have moved in its list when its chunk grew: it did not,
        // appends never move other slots.
        if ( EntityLinkCreateBetween( NULL, bush, &child, LINK_HOLD, i ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    *out_result = SPAWN_RESULT_OK;
    return SUCCESS;
}

int32_t Spawn2( bool no_main, bool stable, int32_t type, int32_t variant, int32_t *out_result, neid_t *out_neid,
                Chunk3d *chunk_origin, const float position[ 3 ], const float speed[ 3 ], const float offset[ 3 ],
                const float orientation[ 4 ], bool check_entities, bool check_terrain, bool spawn_online ) {
    // The body as the type's first box turned by the orientation, for the
    // placement tests only. Rooted things (trees, bushes, stones) ask for it,
    // and generation turns them by one of sixteen angles: the kept envelopes,
    // keyed by the exact bits of box and turn, build each pose once instead
    // of once a tree. It is copied out, since the tests below keep envelopes
    // of their own.
    envelope_t envelope;
    // The body envelope is built only when a placement test asks for it.
    const envelope_t *body = NULL;
    if ( check_entities || check_terrain ) {
        // orientation holds an angle followed by an axis.
        const angle_axis_t turn = { orientation[ 0 ], { orientation[ 1 ], orientation[ 2 ], orientation[ 3 ] } };
        envelope = BoxEnvelopeKept( EntityStaticGetBounds( type, variant, 0 ), &turn )->envelope;
        body = &envelope;
    }
    const vec3_t at = { position[ 0 ], position[ 1 ], position[ 2 ] };
    const vec3_t shift = { offset[ 0 ], offset[ 1 ], offset[ 2 ] };
    Chunk3d *chunk_for_new_entity = NULL;
    vec3_t inside;
    // The collision wrapper chooses the chunk and the position inside it after the offset is
    // applied; it can name a different chunk than chunk_origin.
    const int32_t answer =
        PotentialEntityHasCollisionWrapper( chunk_origin, &at, &shift, type, variant, body, &chunk_for_new_entity,
                                            &inside, check_entities, check_terrain, NULL, spawn_online );
    const float local[ 3 ] = { inside.x, inside.y, inside.z };
    if ( answer != SPAWN_RESULT_OK ) {
        *out_result = answer;
        return SUCCESS;
    }
    M_ASSERT( chunk_for_new_entity );
    neid_t local_neid = { NULL, -1, 0 };
    // out_neid is optional; a local neid stands in so ChunkAddEntity always has a place to write.
    neid_t *neid = out_neid != NULL ? out_neid : &local_neid;
    int32_t result = SPAWN_RESULT_OK;
    ChunkAddEntity( no_main, stable, type, variant, chunk_for_new_entity, local, orientation, speed, neid, &result );
    if ( result != SPAWN_RESULT_OK ) {
        // Results 2 and 3 leave the entity without handing out its reference:
        // it is the last of its list.
        MArray *list = stable ? &chunk_for_new_entity->persistent.stable_entities
                              : &chunk_for_new_entity->persistent.volatile_entities;
        // ChunkAddEntity's early returns leave the entity last in its list, so the last index
        // names it.
        neid_t half_made = { chunk_for_new_entity, list->nb_elements - 1,
                             (uint8_t)( stable ? NEID_LIST_STABLE : NEID_LIST_VOLATILE ) };
        if ( RemoveHalfMade( &half_made, spawn_online ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *out_result = SPAWN_RESULT_FAILED;
        return SUCCESS;
    }
    *out_result = SPAWN_RESULT_OK;
    // Bushes are spawned only during generation (asserted), and a child that fails marks the whole
    // spawn failed while the bush stays in place.
    if ( type == ENTITY_TYPE_YEW_BUSH || type == ENTITY_TYPE_WHITE_CURRANT_BUSH ) {
        M_ASSERT( ! spawn_online );
        int32_t children = SPAWN_RESULT_OK;
        if ( SpawnChildrenAtAnchors( neid, stable, &children ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( children != SPAWN_RESULT_OK ) {
            *out_result = SPAWN_RESULT_FAILED;
        }
    }
    return SUCCESS;
}

int32_t ChunkAddNotMovingEntity( bool no_main, bool stable, int32_t type, int32_t variant, Chunk3d *chunk_origin,
                                 const float position[ 3 ], float angle, neid_t *out_neid, int32_t *out_result,
                                 bool check_entities, bool check_terrain, bool spawn_online ) {
    // The entity is turned by angle about the y axis, with zero speed and no offset.
    const float orientation[ 4 ] = { angle, 0.0f, 1.0f, 0.0f };
    const float zero[ 3 ] = { 0.0f, 0.0f, 0.0f };
    if ( Spawn2( no_main, stable, type, variant, out_result, out_neid, chunk_origin, position, zero, zero, orientation,
                 check_entities, check_terrain, spawn_online ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

const char *SpawnResultName( int32_t result ) {
    // Readable words for each spawn or placement result, for messages.
    switch ( result ) {
        case SPAWN_RESULT_OK: return "placed";
        case PLACEMENT_ENTITY: return "an entity in the way";
        case PLACEMENT_TERRAIN: return "terrain in the way";
        case PLACEMENT_NOT_LOADED: return "its chunk not loaded";
        case PLACEMENT_NOT_SIMULATED: return "its chunk not simulated";
        case SPAWN_RESULT_FAILED: return "the creation failed";
        default: return "an unknown result";
    }
}

int32_t ChunkAddNotMovingEntitySimple( Chunk3d *chunk, const float position[ 3 ], int32_t type, int32_t *out_result,
                                       neid_t *out_neid ) {
    // The plainest spawn: volatile list, variant 0, angle 0, no placement tests, online removal if
    // creation stops part way.
    if ( ChunkAddNotMovingEntity( false, false, type, 0, chunk, position, 0.0f, out_neid, out_result, false, false,
                                  true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkAddEntityFountainAtLocation( const position_t *location, int32_t type, bool *out_spawned,
                                          float min_distance, float max_distance, const float base_speed[ 3 ],
                                          float launch_speed ) {
    *out_spawned = false;
    eid_t eid;
    // A zeroed eid holding only the ucid serves to find that chunk in the active context.
    memset( (void *)&eid, 0, sizeof( eid ) );
    eid.ucid = location->ucid;
    neid_t origin;
    const bool found = UcidInActiveContextToChunk( &eid, &origin );
    M_ASSERT( found );  // "chunk_origin != NULL"
    const double two_pi = 6.283185307179586;
    // Up to FOUNTAIN_TRIES candidate points. a1 is an angle around y in [0, 2π) and a2 an
    // elevation in [0, π/2), so d is a unit vector with y at least 0: r2 = 0 gives a level throw.
    // The distance is spread between min_distance and max_distance.
    for ( int32_t attempt = 0; attempt < FOUNTAIN_TRIES; attempt++ ) {
        const uint32_t r1 = RandomStateNext( server.world.random_state );
        const uint32_t r2 = RandomStateNext( server.world.random_state );
        const uint32_t r3 = RandomStateNext( server.world.random_state );
        const double a1 = (double)r1 * two_pi / 4294967296.0;
        const double a2 = (double)r2 * two_pi / 4294967296.0 / 4.0;
        const float d[ 3 ] = { (float)( sin( a1 ) * cos( a2 ) ), (float)sin( a2 ), (float)( cos( a1 ) * cos( a2 ) ) };
        const float distance = (float)( (double)r3 / 4294967296.0 ) * ( max_distance - min_distance ) + min_distance;
        const float candidate[ 3 ] = { location->offset.x + d[ 0 ] * distance, location->offset.y + d[ 1 ] * distance,
                                       location->offset.z + d[ 2 ] * distance };
        Chunk3d *chunk = NULL;
        const vec3_t at = { candidate[ 0 ], candidate[ 1 ], candidate[ 2 ] };
        const vec3_t no_shift = { 0.0f, 0.0f, 0.0f };
        vec3_t inside;
        // With no placement tests the wrapper still has to return OK and name a chunk, or the
        // point is dropped and the next try is drawn.
        if ( PotentialEntityHasCollisionWrapper( origin.chunk, &at, &no_shift, type, 0, NULL, &chunk, &inside, false,
                                                 false, NULL, true ) != SPAWN_RESULT_OK ||
             chunk == NULL ) {
            continue;
        }
        const float local[ 3 ] = { inside.x, inside.y, inside.z };
        // The launch speed follows the throw direction, plus the base speed.
        const float speed[ 3 ] = { d[ 0 ] * launch_speed + base_speed[ 0 ], d[ 1 ] * launch_speed + base_speed[ 1 ],
                                   d[ 2 ] * launch_speed + base_speed[ 2 ] };
        const float orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        neid_t neid;
        int32_t result = SPAWN_RESULT_OK;
        ChunkAddEntity( false, false, type, 0, chunk, local, orientation, speed, &neid, &result );
        // The attempt that stops part way ends the whole call: the entity is taken back and
        // out_spawned stays false, with no further tries.
        if ( result != SPAWN_RESULT_OK ) {
            // Scripts' libraries may lack a type's main script: the item is
            // taken back and nothing is spawned.
            neid_t half_made = { chunk, chunk->persistent.volatile_entities.nb_elements - 1, NEID_LIST_VOLATILE };
            if ( ChunkRemoveEntity( &half_made ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        *out_spawned = true;
        return SUCCESS;
    }
    return SUCCESS;
}

int32_t ChunkAddEntityFountainAboveNeid( const neid_t *neid, int32_t type, bool *out_spawned, float min_distance,
                                         float max_distance, float height ) {
    // The throw starts height units above the entity, in the entity's chunk, with no base speed.
    const entity_t *entity = NeidToEcCore( neid );
    position_t location;
    location.ucid = neid->chunk->ucid;
    location.offset.x = entity->position[ 0 ];
    location.offset.y = entity->position[ 1 ] + height;
    location.offset.z = entity->position[ 2 ];
    const float zero[ 3 ] = { 0.0f, 0.0f, 0.0f };
    if ( ChunkAddEntityFountainAtLocation( &location, type, out_spawned, min_distance, max_distance, zero,
                                           FOUNTAIN_LAUNCH_SPEED_ABOVE_NEID ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
