/*
 * Keeps each chunk's sound handles and records every change to them as byte records in the chunk's
 * sound notifications. Handles enter through ChunkAddSoundEvent2 (directly or via IssueSound),
 * take new positions, follow an owning entity to a new reference or chunk, and leave by having the
 * last handle moved into their slot. Each change is posted through PostBuilt, which builds one
 * record and appends it once per playing socket that simulates the chunk. The shared state is the
 * chunk's sound_handles, the owner's sounds list of tracking ids, and the chunk's
 * sound_notifications with its count. These must agree after each step: entry k of an owner's
 * sounds names the handle whose sound_idx is k.
 */
#include "s_chunk_sounds.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_manifest.h"
#include "cs_marray_uint8.h"
#include "s_interactive_socket.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_chunk_sounds.cpp" };

// --- Posting --------------------------------------------------------------------------

// Sockets that take a notification of this chunk: playing and simulating it.
static int32_t PlayingSimulatingSockets( const Chunk3d *chunk ) {
    int32_t count = 0;
    // Socket i counts when it is playing and bit i of the chunk's mask is set; with mask 0b101 and
    // sockets 0 and 2 playing, the count is 2.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( server.world.interactive_sockets[ i ].state == IS_STATE_PLAYING &&
             ( chunk->simulated_interactive_sockets_mask & ( 1 << i ) ) ) {
            count++;
        }
    }
    return count;
}

// Appends one record once per socket that takes it.
static int32_t PostRecord( Chunk3d *chunk, const MArray *record ) {
    const int32_t count = PlayingSimulatingSockets( chunk );
    // The same bytes are appended once per watching socket, and the count grows by one per copy;
    // if an append fails, the copies already added stay.
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MArrayAppendMany( &chunk->sound_notifications, record->elements, record->nb_elements ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        chunk->sound_notification_count++;
    }
    return SUCCESS;
}

static int32_t AppendPosition( MArray *record, const float position[ 3 ] ) {
    // Three floats, 12 bytes; on failure the partial bytes stay in a record the caller then
    // discards.
    for ( int32_t i = 0; i < 3; i++ ) {
        if ( MArrayUint8AppendFloat( record, position[ i ] ) != SUCCESS ) {
            return 1;
        }
    }
    return SUCCESS;
}

// Builds a record with build(record) and posts it.
template <typename Build>
static int32_t PostBuilt( Chunk3d *chunk, Build build ) {
    // When nobody watches, no record is built, so changes to chunks no playing socket simulates
    // leave no notification.
    if ( PlayingSimulatingSockets( chunk ) == 0 ) {
        return SUCCESS;
    }
    MArray record;
    // Element size 1: the record is a byte buffer.
    MArrayCreate( &record, 1, NULL );
    // Builders join their append results with |, so any nonzero value means at least one append
    // failed.
    int32_t result = build( &record );
    if ( result == SUCCESS ) {
        result = PostRecord( chunk, &record );
    }
    // The record is freed on both the success and the failure path.
    MArrayDestroy( &record );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkPostNewSoundNotification( Chunk3d *chunk, const sound_handle_t *handle, int32_t tracking_id,
                                       int32_t kind ) {
    // Byte layout: kind 4, zero 4, the handle's first 24 bytes (8 + 4 + 4 + 1 + 7), tracking id 4
    // and position 12, 48 in all.
    const int32_t result = PostBuilt( chunk, [ & ]( MArray *record ) {
        int32_t r = MArrayUint8AppendInt32( record, kind );
        r |= MArrayUint8AppendUint32( record, 0 );
        // The handle's first 24 bytes, field by field, its padding as zeros.
        r |= MArrayUint8AppendUint64( record, (uint64_t)handle->last );
        r |= MArrayUint8AppendInt32( record, handle->snd );
        r |= MArrayUint8AppendInt32( record, handle->intensity );
        r |= MArrayUint8AppendUint8( record, handle->loop );
        r |= MArrayUint8AppendLE( record, 0, 7 );
        r |= MArrayUint8AppendInt32( record, tracking_id );
        r |= AppendPosition( record, handle->position );
        return r;
    } );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t PostUpdate( Chunk3d *chunk, int32_t tracking_id, const float position[ 3 ] ) {
    // 4 + 4 + 12 = 20 bytes.
    return PostBuilt( chunk, [ & ]( MArray *record ) {
        int32_t r = MArrayUint8AppendInt32( record, SOUND_NOTIFICATION_UPDATE );
        r |= MArrayUint8AppendInt32( record, tracking_id );
        r |= AppendPosition( record, position );
        return r;
    } );
}

static int32_t PostMove( Chunk3d *chunk_old, int32_t old_id, const ucid_t *ucid1, const ucid_t *ucid2, int32_t new_id,
                         const float position[ 3 ] ) {
    // The chunk deltas only mean something when both chunks share m.
    M_ASSERT( ucid1->m == ucid2->m );
    return PostBuilt( chunk_old, [ & ]( MArray *record ) {
        int32_t r = MArrayUint8AppendInt32( record, SOUND_NOTIFICATION_MOVE );
        r |= MArrayUint8AppendInt32( record, old_id );
        // Deltas are new less old, so a move from cx 5 to cx 4 records -1; the record comes to 6 ×
        // 4 + 12 = 36 bytes.
        r |= MArrayUint8AppendInt32( record, (int32_t)ucid2->cx - ucid1->cx );
        r |= MArrayUint8AppendInt32( record, (int32_t)ucid2->cy - ucid1->cy );
        r |= MArrayUint8AppendInt32( record, (int32_t)ucid2->cz - ucid1->cz );
        r |= MArrayUint8AppendInt32( record, new_id );
        r |= AppendPosition( record, position );
        return r;
    } );
}

static int32_t PostRemove( Chunk3d *chunk, int32_t tracking_id ) {
    return PostBuilt( chunk, [ & ]( MArray *record ) {
        // 8 bytes: kind and tracking id.
        int32_t r = MArrayUint8AppendInt32( record, SOUND_NOTIFICATION_REMOVE );
        r |= MArrayUint8AppendInt32( record, tracking_id );
        return r;
    } );
}

// --- Handles ------------------------------------------------------------------------------

static sound_handle_t *HandleAt( Chunk3d *chunk, int32_t tracking_id ) {
    // Callers bound tracking_id by the handle count before calling this.
    return &MARRAY_AT( &chunk->persistent.sound_handles, sound_handle_t, tracking_id );
}

int32_t ChunkAddSoundEvent2( Chunk3d *chunk, const sound_handle_t *sound, const float position[ 3 ],
                             int32_t entity_idx, uint8_t stable, int32_t sound_idx, int32_t *out_tracking_id ) {
    sound_handle_t handle;
    // Zeroing first makes the padding bytes zero, since handles are saved as they stand.
    memset( (void *)&handle, 0, sizeof( handle ) );
    handle.last = sound->last;
    handle.snd = sound->snd;
    handle.intensity = sound->intensity;
    handle.loop = sound->loop;
    handle.entity_idx = entity_idx;
    handle.sound_idx = sound_idx;
    handle.stable = stable;
    memcpy( handle.position, position, sizeof( handle.position ) );
    handle.added = 1;
    // The id is the count before the append: with 3 handles, the new one gets 3.
    const int32_t tracking_id = chunk->persistent.sound_handles.nb_elements;
    if ( MArrayAppend( &chunk->persistent.sound_handles, &handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The id is written before the notification is posted, so the caller gets it even if posting
    // then fails.
    if ( out_tracking_id != NULL ) {
        *out_tracking_id = tracking_id;
    }
    if ( ChunkPostNewSoundNotification( chunk, &handle, tracking_id, SOUND_NOTIFICATION_NEW ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t IssueSound( Chunk3d *chunk, const entity_t *entity, const char *sound_name ) {
    if ( sound_name == NULL || sound_name[ 0 ] == '\0' ) {
        return SUCCESS;
    }
    MString name;
    MStringInit( &name );
    if ( MStringCopyChars( &name, sound_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t found = RESOURCE_ID_INVALID;
    int32_t result = ManifestFindAlternateName( &server.manifest, &found, &name, server.world.random_state );
    // The name is freed before the result is checked, so both paths release it.
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( found == RESOURCE_ID_INVALID ) {
        // Scripts choose sound names: one the manifest lacks plays nothing.
        if ( server.log != NULL ) {
            LogPrintf( server.log, "IssueSound: no sound '%s' in the manifest\n", sound_name );
        }
        return SUCCESS;
    }
    sound_handle_t sound;
    memset( (void *)&sound, 0, sizeof( sound ) );
    // With loop 0, a sound issued at tick 1000 has last 1200 and is first dropped by
    // ChunkRemoveObsoleteSoundEvents at tick 1201.
    sound.last = server.world.tick + SOUND_ONE_OFF_TICKS;
    sound.snd = found;
    // entity_idx and sound_idx -1 mark an unowned handle, so RemoveHandleSlot patches no entity
    // when this handle is moved.
    if ( ChunkAddSoundEvent2( chunk, &sound, entity->position, -1, NEID_LIST_VOLATILE, -1, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkUpdateEntitySounds( const neid_t *neid ) {
    const entity_t *entity = NeidToEcCore( neid );
    Chunk3d *chunk = neid->chunk;
    PersistentData3d *data = &chunk->persistent;
    // Each handle is updated and posted in turn; a failure stops the loop with earlier handles
    // already updated.
    for ( int32_t k = 0; k < entity->sounds.nb_elements; k++ ) {
        const int32_t tracking_id = MARRAY_AT( &entity->sounds, int32_t, k );
        M_ASSERT( tracking_id >= 0 && tracking_id < MArraySize( &data->sound_handles ) );
        sound_handle_t *handle = HandleAt( chunk, tracking_id );
        memcpy( handle->position, entity->position, sizeof( handle->position ) );
        if ( PostUpdate( chunk, tracking_id, handle->position ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Removes handle tracking_id by moving the last handle into its slot; the
// moved handle's owner follows. No notification.
static void RemoveHandleSlot( Chunk3d *chunk, int32_t tracking_id ) {
    MArray *handles = &chunk->persistent.sound_handles;
    // The last index is taken before removal, since the count drops by one.
    const int32_t last = handles->nb_elements - 1;
    MArrayRemoveOptimized( handles, tracking_id );
    // Removing the last slot moves nothing.
    if ( tracking_id == last ) {
        return;
    }
    const sound_handle_t *moved = HandleAt( chunk, tracking_id );
    // An owned handle that moved keeps the invariant: with handles 0..4 and slot 1 removed, handle
    // 4 lands in slot 1 and its owner's sounds entry at sound_idx goes from 4 to 1.
    if ( moved->entity_idx >= 0 ) {
        const neid_t owner = { chunk, moved->entity_idx, moved->stable };
        entity_t *m = NeidToEcCore( &owner );
        M_ASSERT( moved->sound_idx >= 0 && moved->sound_idx < m->sounds.nb_elements );
        MARRAY_AT( &m->sounds, int32_t, moved->sound_idx ) = tracking_id;
    }
}

int32_t ChunkMoveUpdateEntitySoundEvent( Chunk3d *chunk_old, const neid_t *old_neid, Chunk3d *chunk_new,
                                         const neid_t *new_neid, int32_t sound_idx, const float position[ 3 ],
                                         int32_t mode ) {
    M_ASSERT( chunk_old );  // "wt_old"
    M_ASSERT( chunk_new );  // "wt_new"
    (void)old_neid;
    // The entity is read through new_neid, so it must already sit at its new reference when this
    // runs.
    entity_t *entity = NeidToEcCore( new_neid );
    const int32_t tracking_id_old = MARRAY_AT( &entity->sounds, int32_t, sound_idx );
    M_ASSERT( tracking_id_old >= 0 && tracking_id_old < MArraySize( &chunk_old->persistent.sound_handles ) );
    sound_handle_t *sound_handle_old = HandleAt( chunk_old, tracking_id_old );
    // The owner fields are updated even within one chunk, because the entity's index or list may
    // have changed.
    sound_handle_old->entity_idx = new_neid->entity_idx;
    sound_handle_old->stable = new_neid->list;
    memcpy( sound_handle_old->position, position, sizeof( sound_handle_old->position ) );
    M_ASSERT( sound_handle_old->sound_idx == sound_idx );
    int32_t tracking_id_new = tracking_id_old;
    // Across chunks the handle is appended to the new chunk before its old slot is freed, and then
    // the entity's entry takes the new id.
    if ( chunk_old != chunk_new ) {
        tracking_id_new = chunk_new->persistent.sound_handles.nb_elements;
        const sound_handle_t copy = *sound_handle_old;
        if ( MArrayAppend( &chunk_new->persistent.sound_handles, &copy ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        RemoveHandleSlot( chunk_old, tracking_id_old );
        MARRAY_AT( &entity->sounds, int32_t, sound_idx ) = tracking_id_new;
    }
    const sound_handle_t *handle_new = HandleAt( chunk_new, tracking_id_new );
    int32_t result = SUCCESS;
    // NEW posts kind 0 in the new chunk. MOVE posts kind 2 in the old chunk, plus kind 4 in the
    // new one when the chunk changed. REMOVE posts kind 3 with the old id in the old chunk, where
    // the slot has already been refilled as the client's mirror will refill it. NONE posts
    // nothing.
    switch ( mode ) {
        case SOUND_MOVE_MODE_NEW:
            result = ChunkPostNewSoundNotification( chunk_new, handle_new, tracking_id_new, SOUND_NOTIFICATION_NEW );
            break;
        case SOUND_MOVE_MODE_MOVE:
            result = PostMove( chunk_old, tracking_id_old, &chunk_old->ucid, &chunk_new->ucid, tracking_id_new,
                               position );
            if ( result == SUCCESS && chunk_old != chunk_new ) {
                result = ChunkPostNewSoundNotification( chunk_new, handle_new, tracking_id_new,
                                                        SOUND_NOTIFICATION_NEW_AFTER_MOVE );
            }
            break;
        case SOUND_MOVE_MODE_REMOVE:
            result = PostRemove( chunk_old, tracking_id_old );
            break;
        case SOUND_MOVE_MODE_NONE:
            break;
        default:
            M_ASSERT( ! "unexpected enum value for " "mode" );
            break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkMoveUpdateEntitySounds( const neid_t *old_neid, const neid_t *new_neid ) {
    const entity_t *entity = NeidToEcCore( new_neid );
    if ( entity->sounds.nb_elements == 0 ) {
        return SUCCESS;
    }
    // The handles move once whoever watches: an owner's tracking ids always
    // name handles of the chunk it is in. Only the notifications depend on
    // which playing sockets simulate the two chunks.
    bool sees_old = false;
    bool sees_new = false;
    // The flags pool all playing sockets, so one socket watching the old chunk and another
    // watching the new one still give MOVE.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( server.world.interactive_sockets[ i ].state != IS_STATE_PLAYING ) {
            continue;
        }
        sees_old |= ( old_neid->chunk->simulated_interactive_sockets_mask & ( 1 << i ) ) != 0;
        sees_new |= ( new_neid->chunk->simulated_interactive_sockets_mask & ( 1 << i ) ) != 0;
    }
    // For example, a move out of a watched chunk into an unwatched one has only sees_old set and
    // gives REMOVE.
    int32_t mode = SOUND_MOVE_MODE_NONE;
    if ( sees_old && sees_new ) {
        mode = SOUND_MOVE_MODE_MOVE;
    } else if ( sees_old ) {
        mode = SOUND_MOVE_MODE_REMOVE;
    } else if ( sees_new ) {
        mode = SOUND_MOVE_MODE_NEW;
    }
    // Every handle of the entity takes the same mode; within one chunk, MOVE posts only kind 2.
    for ( int32_t k = 0; k < entity->sounds.nb_elements; k++ ) {
        if ( ChunkMoveUpdateEntitySoundEvent( old_neid->chunk, old_neid, new_neid->chunk, new_neid, k,
                                              entity->position, mode ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ChunkRemoveSoundEvent( Chunk3d *chunk, int32_t tracking_id ) {
    M_ASSERT( chunk );
    M_ASSERT( tracking_id >= 0 && tracking_id < MArraySize( &chunk->persistent.sound_handles ) );
    // The slot is compacted before the remove record is posted; the client applies the same
    // compaction on receiving kind 3 for that id.
    RemoveHandleSlot( chunk, tracking_id );
    if ( PostRemove( chunk, tracking_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ChunkRemoveObsoleteSoundEvents( Chunk3d *chunk ) {
    MArray *handles = &chunk->persistent.sound_handles;
    // After a removal, i stays put because the last handle now fills slot i. With [A obsolete, B,
    // C obsolete], A goes and C fills slot 0, then C goes and B fills slot 0, which leaves [B].
    for ( int32_t i = 0; i < handles->nb_elements; ) {
        const sound_handle_t *handle = HandleAt( chunk, i );
        // Looping handles never expire here, and a one-off sound survives the tick equal to its
        // last.
        if ( handle->loop == 0 && handle->last < server.world.tick ) {
            if ( ChunkRemoveSoundEvent( chunk, i ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        } else {
            i++;
        }
    }
    return SUCCESS;
}
