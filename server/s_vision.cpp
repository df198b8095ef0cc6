/*
 * Produces what an interactive player's senses report and what scripts' "list visible" returns,
 * both by walking the visible cube of chunks in the socket's active context. For the player,
 * RealSensorVisionAndHearing aims the eyeline and then fills is_visible_entities, either with
 * every entity of a chunk (reset, first send, or a chunk that just entered the cube) or with only
 * the entities that moved since the last send. Those chunks' sounds are also reposted. The cube
 * centre then moves from gathered_ucid to message_ucid (SocketVisionMessageBuilt) and on to
 * vision_last_sent_ucid with its tick (SocketVisionSent), and that pair is the baseline for the
 * next gather and for listing chunks that left the cube. For scripts, VMSensorVisionAllChunks
 * filters, sorts and caps entities by reach and eyeline.
 */
#include "s_vision.h"

#include <algorithm>
#include <cstring>

#include "cs_error.h"
#include "s_chunk_sounds.h"
#include "s_entity_filters.h"
#include "s_entity_index.h"
#include "s_entity_queries.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_sim_thread.h"

static const error_module_t error_module[] = { "server\\s_vision.cpp" };

// A ucid is valid only when every coordinate and its level are non-negative, so the { -1, -1, -1,
// -1 } marker this file uses for "none" always fails.
static bool UcidIsValid( const ucid_t *ucid ) {
    return ucid->cx >= 0 && ucid->cy >= 0 && ucid->cz >= 0 && ucid->m >= 0;
}

// The chunk id relative to the socket's reference chunk, at the chunk's own level.
static ucid_t UcidRelativeToReference( const ucid_t *ucid, const InteractiveSocket *socket ) {
    const ucid_t *ref = &socket->spawn_ucid;
    // The reference is scaled to the chunk's level by shifting right by m: a reference cx of 100
    // and a chunk at m = 1 with cx 53 give a relative cx of 53 - 50 = 3.
    return ucid_t{ (int16_t)( ucid->cx - ( ref->cx >> ucid->m ) ), (int16_t)( ucid->cy - ( ref->cy >> ucid->m ) ),
                   (int16_t)( ucid->cz - ( ref->cz >> ucid->m ) ), ucid->m };
}

static MArray *EntityList( Chunk3d *chunk, uint8_t list ) {
    // Any list value other than NEID_LIST_STABLE selects the volatile list.
    return list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
}

// --- Socket state --------------------------------------------------------------------

void SocketVisionInit( socket_vision_t *vision ) {
    // Sets the "none" markers without allocating, which is why Destroy can call it again to leave
    // a reset record after freeing both arrays.
    vision->vision_last_sent_ucid = { -1, -1, -1, -1 };
    vision->vision_last_sent_tick = 0;
    vision->gathered_ucid = { -1, -1, -1, -1 };
    vision->message_ucid = { -1, -1, -1, -1 };
    vision->whole_pending = 0;
    MArrayInit( &vision->is_visible_entities );
    vision->visible_entities_self_idx = -1;
    vision->nb_visible_entities = 0;
    MArrayInit( &vision->removed_chunks );
    vision->target = { { 0, 0, 0, 0 }, -1, 0 };
    vision->target_in_reach = 0;
}

int32_t SocketVisionCreate( socket_vision_t *vision ) {
    SocketVisionInit( vision );
    MArrayCreate( &vision->is_visible_entities, (int32_t)sizeof( visible_entity_t ), NULL );
    MArrayCreate( &vision->removed_chunks, (int32_t)sizeof( ucid_t ), NULL );
    return SUCCESS;
}

void SocketVisionDestroy( socket_vision_t *vision ) {
    MArrayDestroy( &vision->is_visible_entities );
    MArrayDestroy( &vision->removed_chunks );
    SocketVisionInit( vision );
}

void SocketVisionMessageBuilt( socket_vision_t *vision ) {
    // Hands the gathered centre to the built message and clears it, so a second build without a
    // new gather carries no centre.
    vision->message_ucid = vision->gathered_ucid;
    vision->gathered_ucid = { -1, -1, -1, -1 };
}

void SocketVisionSent( socket_vision_t *vision, int64_t tick ) {
    // Without a built message since the last send, the last-sent tick and centre stay, so the next
    // gather still compares against the older send.
    if ( ! UcidIsValid( &vision->message_ucid ) ) {
        return;
    }
    vision->vision_last_sent_tick = tick;
    vision->vision_last_sent_ucid = vision->message_ucid;
    vision->message_ucid = { -1, -1, -1, -1 };
}

// --- The visible cube --------------------------------------------------------------

bool VisibleCubeIteratorNext( VisibleCubeIterator *it, const ActiveContext *context ) {
    for ( ;; ) {
        // Steps i fastest, then j, then k, each over VISIBLE_CUBE_MIN .. VISIBLE_CUBE_MAX, and
        // skips cells whose chunk pointer is NULL.
        if ( ++it->i > VISIBLE_CUBE_MAX ) {
            it->i = VISIBLE_CUBE_MIN;
            if ( ++it->j > VISIBLE_CUBE_MAX ) {
                it->j = VISIBLE_CUBE_MIN;
                if ( ++it->k > VISIBLE_CUBE_MAX ) {
                    // Parked past the last cell: further calls stay false.
                    it->i = VISIBLE_CUBE_MAX;
                    it->j = VISIBLE_CUBE_MAX;
                    it->k = VISIBLE_CUBE_MAX;
                    it->idx = -1;
                    it->wt = NULL;
                    return false;
                }
            }
        }
        // Flattens the grid cell into the context's ACTIVE_CUBE_SIDE-wide array: idx = i + S * j +
        // S * S * k.
        it->idx = it->i + ACTIVE_CUBE_SIDE * it->j + ACTIVE_CUBE_SIDE * ACTIVE_CUBE_SIDE * it->k;
        it->wt = context->chunks[ it->idx ];
        if ( it->wt != NULL ) {
            return true;
        }
    }
}

void VisibleCubeIteratorInit( VisibleCubeIterator *it, const ActiveContext *context ) {
    // Callers loop with do / while and read it.wt before the first Next, so Init asserts that at
    // least one chunk exists.
    M_ASSERT( UcidIsValid( &context->center_ucid ) );
    // One step before (1, 1, 1), so that the first Next lands on it.
    it->i = VISIBLE_CUBE_MIN - 1;
    it->j = VISIBLE_CUBE_MIN;
    it->k = VISIBLE_CUBE_MIN;
    it->idx = -1;
    it->wt = NULL;
    const bool found_a_chunk_within_world = VisibleCubeIteratorNext( it, context );
    M_ASSERT( found_a_chunk_within_world );
    M_ASSERT( it->wt );
}

// --- Reach ---------------------------------------------------------------------------

float EntityGetVisionReach( const entity_t *entity ) {
    // A holder's sight reaches a multiple of its hand reach; any other entity sees as far as
    // VISION_REACH_DEFAULT.
    if ( entity->capabilities & CAP_PARENT_HOLD ) {
        return VISION_REACH_HAND_FACTOR * EntityGetHandReach( entity, 3 );
    }
    return VISION_REACH_DEFAULT;
}

// Within reach from a known neighbourhood slot (-1: never).
static bool WithinReachAtSlot( const entity_t *acting, float reach, int32_t slot, const entity_t *other ) {
    if ( slot < 0 ) {
        return false;
    }
    // The slot indexes the 3 x 3 x 3 neighbourhood, with x = slot % 3, y = slot / 3 % 3 and z =
    // slot / 9, each minus 1 and times 16, to move other's position into acting's chunk frame.
    // Slot 13 gives offset 0, and slot 14 gives (+16, 0, 0).
    const float offset[ 3 ] = { (float)( 16 * ( slot % 3 - 1 ) ), (float)( 16 * ( slot / 3 % 3 - 1 ) ),
                                (float)( 16 * ( slot / 9 - 1 ) ) };
    // Compares squared distances, so no square root is taken.
    float d2 = 0.0f;
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        const float e = offset[ axis ] + other->position[ axis ] - acting->position[ axis ];
        d2 += e * e;
    }
    // Strictly: a target exactly at the reach is out of it.
    return reach * reach > d2;
}

bool EntityIsWithinVisionReach( const neid_t *entity, const neid_t *other ) {
    const entity_t *acting = NeidToEcCore( entity );
    // GetNeighbourIdxNeids gives the slot of other's chunk around entity's, and any other slot
    // that is negative reads as out of reach.
    return WithinReachAtSlot( acting, EntityGetVisionReach( acting ), GetNeighbourIdxNeids( entity, other ),
                              NeidToEcCore( other ) );
}

// --- The player's real sensor --------------------------------------------------------

void ISSensorVisionSetTarget( InteractiveSocket *socket, const neid_t *player, const neid_t *target ) {
    socket_vision_t *vision = &socket->vision;
    // Cleared first so that an in-reach flag never outlives its target, whether the new one is
    // missing or out of reach.
    vision->target_in_reach = 0;
    if ( target == NULL || ! NeidIsValid( target ) ) {
        // An absent or invalid target is stored with entity_idx -1 and the zero ucid.
        vision->target = { { 0, 0, 0, 0 }, -1, 0 };
        return;
    }
    vision->target = { target->chunk->ucid, target->entity_idx, target->list };
    if ( EntityIsWithinVisionReach( player, target ) ) {
        vision->target_in_reach = 1;
    }
}

static void VisibleEntityFill( visible_entity_t *record, const entity_t *entity, const Chunk3d *chunk, uint8_t list,
                               int32_t entity_idx, const InteractiveSocket *socket, uint8_t self_or_inventory ) {
    // Zeros first: the record goes to the client as raw bytes, padding included.
    memset( record, 0, sizeof( *record ) );
    for ( int32_t a = 0; a < 3; a++ ) {
        record->position[ a ] = entity->position[ a ];
    }
    for ( int32_t a = 0; a < 4; a++ ) {
        record->orientation[ a ] = entity->orientation[ a ];
    }
    record->head_tilt = entity->head_tilt;
    for ( int32_t p = 0; p < 6; p++ ) {
        // The pose takes walk_state elements 1 to 6; element 0 is not sent.
        record->pose[ p ] = entity->walk_state[ p + 1 ];
    }
    record->type = entity->type;
    record->model_variant = entity->model_variant;
    record->stable = list == NEID_LIST_STABLE ? 1 : 0;
    // Chunk coordinates go out relative to the socket's spawn_ucid, at the chunk's own level.
    const ucid_t relative = UcidRelativeToReference( &chunk->ucid, socket );
    record->cx = relative.cx;
    record->cy = relative.cy;
    record->cz = relative.cz;
    record->m = relative.m;
    record->entity_idx = entity_idx;
    record->list = list == NEID_LIST_STABLE ? 1 : 0;
    record->self_or_inventory = self_or_inventory;
    record->icon_variant = entity->icon_variant;
}

int32_t ISSensorVisionOneChunk( MArray *list, Chunk3d *chunk, InteractiveSocket *socket, bool send_all ) {
    // Every entity scanned or skipped adds to nb_visible_entities, and a record is appended only
    // for those sent, so the count can exceed the list.
    socket_vision_t *vision = &socket->vision;
    const neid_t *player = &socket->monster_neid;
    const entity_t *player_entity = NeidIsValid( player ) ? NeidToEcCore( player ) : NULL;
    const uint8_t lists[ 2 ] = { NEID_LIST_VOLATILE, NEID_LIST_STABLE };
    for ( uint8_t l : lists ) {
        const MArray *entities = EntityList( chunk, l );
        // A list where nothing moved since the last send is only counted:
        // most of the cube rests, and reading each of its records to learn
        // so was most of the sight's work.
        if ( ! send_all && ChunkEntityIndexNothingMovedSince( chunk, l, vision->vision_last_sent_tick ) ) {
            vision->nb_visible_entities += entities->nb_elements;
            continue;
        }
        uint64_t latest = 0;
        for ( int32_t idx = 0; idx < entities->nb_elements; idx++ ) {
            const entity_t *entity = MARRAY_AT( entities, entity_t *, idx );
            vision->nb_visible_entities++;
            latest = std::max( latest, (uint64_t)entity->last_move_tick );
            // Outside send_all, an entity whose last move is not strictly after the last send is
            // counted but not sent.
            if ( ! send_all && ! ( (uint64_t)entity->last_move_tick > (uint64_t)vision->vision_last_sent_tick ) ) {
                continue;
            }
            // Entities inside opaque containers are counted but never sent, even when the whole
            // chunk is sent.
            if ( entity->flags & ENTITY_FLAG_IN_OPAQUE_CONTAINER ) {
                continue;
            }
            const neid_t neid = { chunk, idx, l };
            const bool self = NeidIsValid( player ) && NeidIsSame( &neid, player );
            // The inventory flag alone does not suffice: the entity must also be a descendant of
            // this player, and otherwise it goes out with self_or_inventory 0.
            const bool in_inventory = ( entity->flags & ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE ) &&
                                      player_entity != NULL && EntityIsAChildOf2( entity, player_entity, 0 );
            visible_entity_t record;
            VisibleEntityFill( &record, entity, chunk, l, idx, socket, ( self || in_inventory ) ? 1 : 0 );
            if ( MArrayAppend( list, &record ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( self ) {
                // The player's own record is located by its position in the output list, which
                // only this function writes.
                vision->visible_entities_self_idx = list->nb_elements - 1;
            }
        }
        // Only lists actually scanned record their latest move, so a skipped list keeps the value
        // that let it be skipped.
        ChunkEntityIndexNoteLatestMove( chunk, l, latest );
    }
    return SUCCESS;
}

int32_t ISSensorHearingOneChunkFlushAll( Chunk3d *chunk ) {
    // Pending notifications are dropped and every sound handle in the chunk is reposted as new,
    // with its index t, so a chunk sent whole carries all its current sounds.
    MArrayEmpty( &chunk->sound_notifications );
    chunk->sound_notification_count = 0;
    const MArray *handles = &chunk->persistent.sound_handles;
    for ( int32_t t = 0; t < handles->nb_elements; t++ ) {
        const sound_handle_t *handle = &MARRAY_AT( handles, sound_handle_t, t );
        if ( ChunkPostNewSoundNotification( chunk, handle, t, SOUND_NOTIFICATION_NEW ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Whether grid coordinate c (1 .. 7) of the cube now centred on p was outside
// the cube centred on q: the cube moved by p - q along that axis.
static bool NewAlongAxis( int32_t c, int32_t p, int32_t q ) {
    // With the cube moving +2 along an axis (p = 5, q = 3), cells 6 and 7 are new; moving -2 (p =
    // 3, q = 5), cells 1 and 2 are new; with no move, none are.
    if ( p > q ) {
        return c >= 8 - ( p - q );
    }
    if ( p < q ) {
        return c <= q - p;
    }
    return false;
}

int32_t ISSensorVisionAndHearingAllChunks( MArray *list, InteractiveSocket *socket, bool reset ) {
    socket_vision_t *vision = &socket->vision;
    M_ASSERT( NeidIsValid( &socket->monster_neid ) );
    // Before the first send every chunk goes whole and the last centre is
    // never read: a player whose centre was not set yet is not refused.
    const bool whole = reset || vision->vision_last_sent_tick == 0;
    const ucid_t *p = &socket->monster_neid.chunk->ucid;
    const ucid_t *q = &vision->vision_last_sent_ucid;
    if ( ! whole ) {
        // Comparing centres cell by cell only works when both are at the same chunk level.
        M_ASSERT( UcidIsValid( &vision->vision_last_sent_ucid ) );
        M_ASSERT( p->m == q->m );
    }
    const ActiveContext *context = socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    do {
        M_ASSERT( it.wt->ucid.m == 0 );
        const bool send_all = whole || NewAlongAxis( it.i, p->cx, q->cx ) || NewAlongAxis( it.j, p->cy, q->cy ) ||
                              NewAlongAxis( it.k, p->cz, q->cz );
        if ( ISSensorVisionOneChunk( list, it.wt, socket, send_all ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // Sounds are flushed only for chunks sent whole; the other chunks keep their pending
        // notifications.
        if ( send_all && ISSensorHearingOneChunkFlushAll( it.wt ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } while ( VisibleCubeIteratorNext( &it, context ) );
    return SUCCESS;
}

int32_t RealSensorVisionAndHearing( InteractiveSocket *socket, const neid_t *player, simulation_thread_t *thread,
                                    bool reset ) {
    M_ASSERT( socket != NULL );
    M_ASSERT( NeidIsValid( player ) );
    const entity_t *looker = NeidToEcCore( player );
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    // The block search and then the entity search fill the same eyeline result, and its hit
    // becomes the vision target.
    FindBlockOnEyeline( thread->neighbourhood, looker, &eyeline );
    FindEntityOnEyeline( thread->neighbourhood, looker, VISION_EYELINE_REACH, &eyeline );
    const neid_t target = EyelineResultGetHit( &eyeline )->neid;
    if ( ISUpdateUIElementInformation( thread, player, socket, &eyeline ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ISSensorVisionSetTarget( socket, player, &target );
    socket_vision_t *vision = &socket->vision;
    MArray *vo = &vision->is_visible_entities;
    // Requires the previous gather's list, self index and count to have been reset before this
    // call; nothing here resets them.
    M_ASSERT( MArrayIsEmpty( vo ) );
    M_ASSERT( vision->visible_entities_self_idx == -1 );
    M_ASSERT( vision->nb_visible_entities == 0 );
    if ( ISSensorVisionAndHearingAllChunks( vo, socket, reset ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The centre is recorded only after a successful gather, for SocketVisionMessageBuilt to pass
    // on.
    vision->gathered_ucid = player->chunk->ucid;
    return SUCCESS;
}

int32_t InteractiveSocketRealSensorClearOldChunks( InteractiveSocket *socket ) {
    socket_vision_t *vision = &socket->vision;
    // Not necessarily empty: while the player is unconscious no position
    // message takes the list, and every chunk that left meanwhile must still
    // reach the client.
    MArray *removed_chunks = &vision->removed_chunks;
    // Both markers still at their initial values means nothing was ever sent.
    if ( vision->vision_last_sent_tick == 0 && ! UcidIsValid( &vision->vision_last_sent_ucid ) ) {
        // Nothing was ever sent: the client has no chunk to drop.
        return SUCCESS;
    }
    M_ASSERT( UcidIsValid( &vision->vision_last_sent_ucid ) );
    M_ASSERT( NeidIsValid( &socket->monster_neid ) );
    const ucid_t *p = &socket->monster_neid.chunk->ucid;
    const ucid_t *q = &vision->vision_last_sent_ucid;
    // d is the move from the last-sent centre to the player's current chunk, per axis.
    const int32_t d[ 3 ] = { (int32_t)p->cx - q->cx, (int32_t)p->cy - q->cy, (int32_t)p->cz - q->cz };
    const ActiveContext *context = socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    do {
        const int32_t g[ 3 ] = { it.i, it.j, it.k };
        bool stays = true;
        for ( int32_t axis = 0; axis < 3; axis++ ) {
            // A cell g stays when g - d lies in 1 .. 7 on every axis: with d = 2 on x, cells 3 ..
            // 9 stay, so x cells 1 and 2 are listed as removed; with d = 0 nothing is listed.
            stays = stays && d[ axis ] + 1 <= g[ axis ] && g[ axis ] <= d[ axis ] + 7;
        }
        if ( stays ) {
            continue;
        }
        const ucid_t relative = UcidRelativeToReference( &it.wt->ucid, socket );
        if ( MArrayAppend( removed_chunks, &relative ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } while ( VisibleCubeIteratorNext( &it, context ) );
    return SUCCESS;
}

int32_t InteractiveSocketRealSensorClearAllChunks( InteractiveSocket *socket ) {
    MArray *removed_chunks = &socket->vision.removed_chunks;
    M_ASSERT( NeidIsValid( &socket->monster_neid ) );
    const entity_t *player = NeidToEcCore( &socket->monster_neid );
    // A player with neither the vision nor the hearing sensor flag lists nothing.
    if ( ! ( player->flags & ( ENTITY_FLAG_SENSOR_VISION | ENTITY_FLAG_SENSOR_HEARING ) ) ) {
        return SUCCESS;
    }
    const ActiveContext *context = socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    do {
        // Every chunk of the cube is listed, relative to the same reference the records use.
        const ucid_t relative = UcidRelativeToReference( &it.wt->ucid, socket );
        if ( MArrayAppend( removed_chunks, &relative ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } while ( VisibleCubeIteratorNext( &it, context ) );
    return SUCCESS;
}

// --- "list visible" ------------------------------------------------------------------

// The visible list keeps what every list instruction keeps (a script's
// maximum below 0 counts as none: a negative cap would cut the list at a
// negative position).
int32_t ListVisibleCap( int32_t maximum, int32_t nb_sorts ) { return ListLimit( maximum, nb_sorts ); }

// What one chunk adds to the list; entry is the caller's working record.
static int32_t VMSensorVisionOneChunk( const neid_t *running, MArray *list, Chunk3d *chunk, const MArray *filters,
                                       const MArray *sorts, int32_t cap, const neid_t *on_eyeline,
                                       vm_tmp_entity_t *entry ) {
    const entity_t *acting = NeidToEcCore( running );
    const float reach = EntityGetVisionReach( acting );
    const ucid_t *a = &running->chunk->ucid;
    // The chunk's offset from the running entity's chunk picks a neighbourhood slot only within
    // one step on each axis: (1, 0, 0) gives 2 + 3 + 9 = 14, and farther chunks get -1, so their
    // entities are only ever seen, never reachable.
    const int32_t dx = (int32_t)chunk->ucid.cx - a->cx;
    const int32_t dy = (int32_t)chunk->ucid.cy - a->cy;
    const int32_t dz = (int32_t)chunk->ucid.cz - a->cz;
    const bool neighbour = dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && dz >= -1 && dz <= 1;
    const int32_t slot = neighbour ? ( dx + 1 ) + 3 * ( dy + 1 ) + 9 * ( dz + 1 ) : -1;
    const uint8_t lists[ 2 ] = { NEID_LIST_VOLATILE, NEID_LIST_STABLE };
    for ( uint8_t l : lists ) {
        const MArray *entities = EntityList( chunk, l );
        for ( int32_t idx = 0; idx < entities->nb_elements; idx++ ) {
            const neid_t neid = { chunk, idx, l };
            const entity_t *entity = MARRAY_AT( entities, entity_t *, idx );
            // Only the one entity the eyeline hit gets an on-eyeline relation; the relation is
            // what the filters test.
            const bool eyeline = on_eyeline != NULL && NeidIsValid( on_eyeline ) && NeidIsSame( &neid, on_eyeline );
            int32_t relation;
            if ( WithinReachAtSlot( acting, reach, slot, entity ) ) {
                relation = eyeline ? VISION_RELATION_REACHABLE_ON_EYELINE : VISION_RELATION_REACHABLE;
            } else {
                relation = eyeline ? VISION_RELATION_SEEN_ON_EYELINE : VISION_RELATION_SEEN;
            }
            if ( ! EntityIsFilterOk( filters, &neid, relation, -1, running ) ) {
                continue;
            }
            // The caller's single working entry is reset to each candidate and its sort keys
            // recomputed before any insert.
            VmTmpEntitySetNeid( entry, &neid );
            if ( Get_Sort_Keys( sorts, entry, running ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // An entry whose sorted place is at the cap or beyond would be cut
            // at once: it is not copied in at all. The list is sorted, so one
            // that does not go before the last of a full list goes nowhere.
            if ( list->nb_elements >= cap && ! MArraySortedBefore( entry, MArrayGetLast( list ), sorts ) ) {
                continue;
            }
            const int32_t position = MArraySortedPosition( list, entry, sorts );
            if ( position >= cap ) {
                continue;
            }
            if ( MArrayInsert( list, position, entry ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // Truncating after each insert keeps the list at most cap long, pushing the former
            // last entry out.
            MArrayTruncate( list, cap );
        }
    }
    return SUCCESS;
}

int32_t VMSensorVisionAllChunks( const neid_t *running, MArray *list, const MArray *filters, const MArray *sorts,
                                 int32_t cap, InteractiveSocket *socket, const neid_t *on_eyeline ) {
    M_ASSERT( cap >= 0 );
    // The list is emptied first, so a failure leaves only entries from the chunks done so far.
    MArrayEmpty( list );
    vm_tmp_entity_t entry;
    if ( vm_tmp_entity_tCreate( &entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const ActiveContext *context = socket->active_context_p;
    VisibleCubeIterator it;
    VisibleCubeIteratorInit( &it, context );
    int32_t result = SUCCESS;
    do {
        M_ASSERT( it.wt->ucid.m == 0 );
        result = VMSensorVisionOneChunk( running, list, it.wt, filters, sorts, cap, on_eyeline, &entry );
    } while ( result == SUCCESS && VisibleCubeIteratorNext( &it, context ) );
    vm_tmp_entity_tDestroy( &entry );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ListVisibleFilterAndSort( const neid_t *running, MArray *list, const MArray *filters, const MArray *sorts,
                                  int32_t maximum, simulation_thread_t *thread, InteractiveSocket *socket ) {
    M_ASSERT( socket != NULL );
    MArrayEmpty( list );
    // The eyeline needs the 27 chunks around the running entity: the step's own
    // when it simulates that chunk, else gathered from the players' contexts.
    Chunk3d *gathered[ CHUNK3D_NEIGHBOURHOOD ];
    Chunk3d *const *neighbourhood = thread->neighbourhood;
    // The thread's own neighbourhood is used only when it is centred on the running entity's
    // chunk; otherwise the 27 chunks are looked up by that chunk's ucid.
    if ( thread->center != running->chunk ) {
        ServerGetNeighbourhoodByUcid( &running->chunk->ucid, gathered );
        neighbourhood = gathered;
    }
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    // Only the entity search runs here, and the hit read is the one in EYELINE_SLOT_ANY.
    FindEntityOnEyeline( neighbourhood, NeidToEcCore( running ), VISION_EYELINE_REACH, &eyeline );
    const neid_t on_eyeline = eyeline.hits[ EYELINE_SLOT_ANY ].neid;
    // The cap comes from the script's maximum together with the number of sort keys.
    const int32_t cap = ListVisibleCap( maximum, MArraySize( sorts ) );
    if ( VMSensorVisionAllChunks( running, list, filters, sorts, cap, socket, &on_eyeline ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
