#include "c_stable_renderer.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_console.h"
#include "c_draw_entities.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_threads.h"
#include "sys_thread.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_stable_renderer.cpp" };

message_buffer_t message_buffer;

void MessageBufferInit( message_buffer_t *buffer ) {
    buffer->data = nullptr;
    buffer->used = 0;
    buffer->purges = 0;
    buffer->capacity = 0;
    buffer->joined_chunks = 0;
    buffer->joined_slots = nullptr;
    buffer->joined_slots_size = 0;
    buffer->ready_requested.store( 0 );
    buffer->failed.store( 0 );
    buffer->passes.store( 0 );
    buffer->dropped_records.store( 0 );
    buffer->stable_records_read.store( 0 );
}

int32_t MessageBufferCreate( message_buffer_t *buffer, int32_t capacity ) {
    MessageBufferInit( buffer );
    buffer->data = (uint8_t *)TrackedMalloc( (uint32_t)capacity );
    if ( buffer->data == nullptr ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    buffer->capacity = capacity;
    return SUCCESS;
}

void MessageBufferDestroy( message_buffer_t *buffer ) {
    if ( buffer->data != nullptr ) {
        TrackedFree( buffer->data );
    }
    if ( buffer->joined_slots != nullptr ) {
        TrackedFree( buffer->joined_slots );
    }
    MessageBufferInit( buffer );
}

int32_t MessageBufferJoinReset( message_buffer_t *buffer, int32_t slot_count ) {
    if ( buffer->joined_slots_size != slot_count ) {
        uint8_t *slots = (uint8_t *)TrackedMalloc( (uint32_t)( slot_count > 0 ? slot_count : 1 ) );
        if ( slots == nullptr ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
        if ( buffer->joined_slots != nullptr ) {
            TrackedFree( buffer->joined_slots );
        }
        buffer->joined_slots = slots;
        buffer->joined_slots_size = slot_count;
    }
    if ( slot_count > 0 ) {
        memset( buffer->joined_slots, 0, (size_t)slot_count );
    }
    buffer->joined_chunks = 0;
    buffer->ready_requested.store( 0 );
    return SUCCESS;
}

bool MeshBuilderThreadRuns( void ) {
    return workers != nullptr && MWorkerGetState( WORKER_ID_MESH_BUILDER ) != WORKER_THREAD_STATE_STOPPED;
}

int32_t MeshBuilderStart( void ) {
    if ( VLD_master_start_worker( ClientChunkUpdateEntryPoint, WORKER_ID_MESH_BUILDER, MUTEX_WORKER_0_STATE,
                                  MUTEX_WORKER_0_HANDOFF_A, MUTEX_WORKER_0_HANDOFF_B, MUTEX_WORKER_0_HANDOFF_C ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MeshBuilderStop( void ) {
    if ( !MeshBuilderThreadRuns() ) {
        return;
    }
    VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAIT );
    VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_STOP );
}

void MeshBuilderWaitIdle( void ) {
    if ( MeshBuilderThreadRuns() ) {
        VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAIT );
    }
}

int32_t AddMessageToBuffer( message_buffer_t *buffer, const uint8_t *message, int32_t length, bool *dropped ) {
    *dropped = false;
    const int64_t record = 4 + (int64_t)length;
    const int32_t kind = length >= 4 ? (int32_t)MArrayUint8LoadUint32( message ) : -1;
    // No room could ever hold it: a message of the layer is far smaller.
    if ( buffer->data == nullptr || length < 0 || record > buffer->capacity ) {
        *dropped = true;
        return SUCCESS;
    }
    for ( ;; ) {
        MutexLock( MUTEX_MESH_BUILDER_BUFFER );
        if ( (int64_t)buffer->used + record <= buffer->capacity ) {
            MArrayUint8StoreLE( buffer->data + buffer->used, (uint32_t)length, 4 );
            if ( length > 0 ) {
                memcpy( buffer->data + buffer->used + 4, message, (size_t)length );
            }
            buffer->used += (int32_t)record;
            MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
            return SUCCESS;
        }
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
        if ( kind == MESH_MESSAGE_REFRESH ) {
            *dropped = true;
            return SUCCESS;
        }
        // The builder drains the whole area in one pass and needs nothing
        // this thread holds (no numbered mutex is held here).
        if ( MeshBuilderThreadRuns() ) {
            VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );
            SysSleepMilliseconds( 1 );
        } else if ( ClientChunkUpdateBuild() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
}

void MessageBufferPurge( message_buffer_t *buffer ) {
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    buffer->used = 0;
    buffer->purges++;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
}

// --- The builder's pass --------------------------------------------------------

namespace {

int32_t LoadI32( const uint8_t *at ) {
    return (int32_t)MArrayUint8LoadUint32( at );
}

// A chunk coordinate one step over; coordinates travel as 16 bits, so the
// step wraps rather than overflows.
int32_t Step( int32_t c, int32_t d ) {
    return (int32_t)( (uint32_t)c + (uint32_t)d );
}

// The slot of a chunk through the builder's window, or -1. The builder
// alone rolls its grids (under mutex 9, for the main thread's readers):
// it reads them unlocked.
int32_t WorkerSlot( int32_t cx, int32_t cy, int32_t cz, int32_t level ) {
    const int32_t index = ClientWorldUcidToIndex( &client_world, cx, cy, cz, level, &client_world.worker_centre );
    if ( index < 0 ) {
        return -1;
    }
    const int32_t slot = MARRAY_AT( &client_world.worker_grids[ level ], int32_t, index );
    return slot < 0 || slot >= client_world.slot_count ? -1 : slot;
}

// Whether the chunk lies in the visible cube of its level in the builder's
// window, the margin of send hysteresis left out.
bool ChunkIsVisible( int32_t cx, int32_t cy, int32_t cz, int32_t level ) {
    int32_t xyz[ 3 ] = { cx, cy, cz };
    return ClientWorldUcidToWindow( xyz, level, &client_world.worker_centre, client_world.visible_terrain ) == 0;
}

bool LevelValid( int32_t level ) {
    return level >= 0 && level < CLIENT_WINDOW_LEVELS;
}

void LogDropped( int32_t kind, int32_t length, const char *why ) {
    message_buffer.dropped_records.fetch_add( 1 );
    if ( client.log_file != nullptr ) {
        LogPrintf( client.log_file, CHUNK_RECORD_DROPPED_FORMAT, (int)kind, (int)length, why );
    }
}

// The rebuild steps (stand-ins from a test, else the real ones).
std::atomic<mesh_rebuild_step_t> rebuild_update_chunks{ nullptr };
std::atomic<mesh_rebuild_step_t> rebuild_update_mega_tocs{ nullptr };
cursor_warp_t cursor_warp = nullptr;
std::atomic<mesh_pass_step_t> window_followed_step{ nullptr };

}  // namespace

void MeshBuilderSetWindowFollowedStep( mesh_pass_step_t step ) {
    window_followed_step.store( step );
}

void MeshBuilderSetRebuildSteps( mesh_rebuild_step_t update_chunks, mesh_rebuild_step_t update_mega_tocs ) {
    rebuild_update_chunks.store( update_chunks );
    rebuild_update_mega_tocs.store( update_mega_tocs );
}

void MeshBuilderSetCursorWarp( cursor_warp_t warp ) {
    cursor_warp = warp;
}

void MarkNeighbourChunksDirty( int32_t cx, int32_t cy, int32_t cz, int32_t level, int32_t mask ) {
    // Face bit, the neighbour's offset, and the bit of the neighbour's face
    // that touches this chunk.
    static const int32_t faces[ 6 ][ 5 ] = {
        { CHUNK_FACE_X_MINUS, -1, 0, 0, CHUNK_DIRTY_SIDE_X_PLUS },
        { CHUNK_FACE_X_PLUS, 1, 0, 0, CHUNK_DIRTY_SIDE_X_MINUS },
        { CHUNK_FACE_Y_MINUS, 0, -1, 0, CHUNK_DIRTY_SIDE_Y_PLUS },
        { CHUNK_FACE_Y_PLUS, 0, 1, 0, CHUNK_DIRTY_SIDE_Y_MINUS },
        { CHUNK_FACE_Z_MINUS, 0, 0, -1, CHUNK_DIRTY_SIDE_Z_PLUS },
        { CHUNK_FACE_Z_PLUS, 0, 0, 1, CHUNK_DIRTY_SIDE_Z_MINUS },
    };
    for ( const int32_t *face : faces ) {
        if ( !( mask & face[ 0 ] ) ) {
            continue;
        }
        const int32_t slot = WorkerSlot( Step( cx, face[ 1 ] ), Step( cy, face[ 2 ] ), Step( cz, face[ 3 ] ), level );
        if ( slot >= 0 ) {
            ClientWorldStatusOr( &client_world, slot, face[ 4 ] );
        }
    }
}

const char *InterpretEyeSensor( message_buffer_t *buffer, const uint8_t *message, int32_t length ) {
    if ( length < EYE_SENSOR_HEADER_SIZE ) {
        return "shorter than a whole chunk's header";
    }
    const int32_t cx = LoadI32( message + 4 );
    const int32_t cy = LoadI32( message + 8 );
    const int32_t cz = LoadI32( message + 12 );
    const int32_t level = LoadI32( message + 16 );
    if ( !LevelValid( level ) ) {
        return "a level outside 0..6";
    }
    const int32_t slot = WorkerSlot( cx, cy, cz, level );
    if ( slot < 0 ) {
        // Outside the window (the player moved on): nothing to store.
        return nullptr;
    }
    if ( length != EYE_SENSOR_SIZE ) {
        return "a whole chunk not of 16404 bytes";
    }
    int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
    // The values travel little-endian: on such a machine they are copied as
    // they lie, the drain's one real cost.
    if constexpr ( std::endian::native == std::endian::little ) {
        memcpy( blocks, message + EYE_SENSOR_HEADER_SIZE, (size_t)CLIENT_CHUNK_BLOCKS * 4 );
    } else {
        for ( int32_t b = 0; b < CLIENT_CHUNK_BLOCKS; b++ ) {
            blocks[ b ] = LoadI32( message + EYE_SENSOR_HEADER_SIZE + 4 * b );
        }
    }
    ClientWorldStatusOr( &client_world, slot, CHUNK_DIRTY_ALL_BLOCKS );
    ClientWorldStatusAnd( &client_world, slot, ~CHUNK_NO_DATA );
    MarkNeighbourChunksDirty( cx, cy, cz, level, CHUNK_FACES_ALL );
    // The join counts the slots it waits for, each once: the visible cube of
    // every level. A chunk of the margin (one the server sent before the
    // player came here, say) is stored but not counted, so the count meets
    // the visible total exactly when the last visible slot has its data,
    // whichever pass that is, and never passes it.
    if ( client.state.load() == CLIENT_STATE_JOINING && slot < buffer->joined_slots_size &&
         buffer->joined_slots[ slot ] == 0 && ChunkIsVisible( cx, cy, cz, level ) ) {
        buffer->joined_slots[ slot ] = 1;
        buffer->joined_chunks++;
    }
    return nullptr;
}

const char *InterpretEyeBlockwiseSensor( message_buffer_t *buffer, const uint8_t *message, int32_t length ) {
    (void)buffer;
    if ( length < BLOCK_UPDATES_HEADER_SIZE ) {
        return "shorter than the block updates' header";
    }
    const int32_t count = LoadI32( message + 4 );
    if ( count < 0 ) {
        return "a negative count of block updates";
    }
    // In 64 bits: 8 + 24 x count wraps in 32.
    if ( (int64_t)length != BLOCK_UPDATES_HEADER_SIZE + (int64_t)count * BLOCK_UPDATE_RECORD_SIZE ) {
        return "a count of block updates that disagrees with the size";
    }
    // Checked whole before a block is written.
    for ( int32_t r = 0; r < count; r++ ) {
        const uint8_t *at = message + BLOCK_UPDATES_HEADER_SIZE + r * BLOCK_UPDATE_RECORD_SIZE;
        if ( !LevelValid( LoadI32( at + 12 ) ) ) {
            return "a block update with a level outside 0..6";
        }
        const int32_t block = LoadI32( at + 16 );
        if ( block < 0 || block >= CLIENT_CHUNK_BLOCKS ) {
            return "a block update with a block index outside 0..4095";
        }
    }
    for ( int32_t r = 0; r < count; r++ ) {
        const uint8_t *at = message + BLOCK_UPDATES_HEADER_SIZE + r * BLOCK_UPDATE_RECORD_SIZE;
        const int32_t cx = LoadI32( at );
        const int32_t cy = LoadI32( at + 4 );
        const int32_t cz = LoadI32( at + 8 );
        const int32_t level = LoadI32( at + 12 );
        const int32_t block = LoadI32( at + 16 );
        const int32_t slot = WorkerSlot( cx, cy, cz, level );
        // Outside the window, or a chunk whose whole data is still to come.
        if ( slot < 0 || ( ClientWorldStatusGet( &client_world, slot ) & CHUNK_NO_DATA ) ) {
            continue;
        }
        ClientWorldChunkBlocks( &client_world, slot )[ block ] = LoadI32( at + 20 );
        ClientWorldStatusOr( &client_world, slot, CHUNK_DIRTY_ALL_BLOCKS );
        ClientWorldStatusAnd( &client_world, slot, ~CHUNK_NO_DATA );
        const int32_t x = block & 15;
        const int32_t y = ( block >> 4 ) & 15;
        const int32_t z = block >> 8;
        const int32_t mask = ( x == 0 ? CHUNK_FACE_X_MINUS : 0 ) | ( x == 15 ? CHUNK_FACE_X_PLUS : 0 ) |
                             ( y == 0 ? CHUNK_FACE_Y_MINUS : 0 ) | ( y == 15 ? CHUNK_FACE_Y_PLUS : 0 ) |
                             ( z == 0 ? CHUNK_FACE_Z_MINUS : 0 ) | ( z == 15 ? CHUNK_FACE_Z_PLUS : 0 );
        MarkNeighbourChunksDirty( cx, cy, cz, level, mask );
    }
    return nullptr;
}

int32_t InterpretEyeSensorJoining( message_buffer_t *buffer ) {
    if ( client.state.load() != CLIENT_STATE_JOINING || buffer->joined_chunks != client_world.joining_chunk_count ) {
        return SUCCESS;
    }
    // The main thread leaves the joining state only through a position reset
    // or a removal, neither of which runs while the client joins and the
    // builder is in a pass; the exchange keeps either one's word if it did.
    int32_t joining = CLIENT_STATE_JOINING;
    if ( !client.state.compare_exchange_strong( joining, CLIENT_STATE_RENDERING ) ) {
        return SUCCESS;
    }
    if ( ConsoleLog2( "joined. Rendering... ", TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientChunkUpdateBuild( void ) {
    if ( !ClientWorldExists( &client_world ) ) {
        MessageBufferPurge( &message_buffer );
        message_buffer.passes.fetch_add( 1 );
        return SUCCESS;
    }
    // 1. The records this pass takes: those appended so far. The main thread
    // re-centres its window before it appends what the new centre brings, so
    // the centre read next is at least as new as the one any of them was
    // appended under. Taking the records after reading the centre would
    // walk a face that entered the window in between against the window
    // before it: its chunks dropped as lying outside, and their slots then
    // marked as waiting for data that the server has already sent.
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    const int32_t taken = message_buffer.used;
    const uint32_t purges = message_buffer.purges;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );

    // 2. Follow the receiver's newest centre. A chunk's coordinates are
    // absolute, so a window newer than its record's places it rightly; one
    // that has left the window since is dropped, and the server sends it
    // again when it comes back into view.
    MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    const int32_t x = client_world.receiver_centre.c[ 0 ][ 0 ];
    const int32_t y = client_world.receiver_centre.c[ 1 ][ 0 ];
    const int32_t z = client_world.receiver_centre.c[ 2 ][ 0 ];
    MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    ClientWorldShiftWindow( &client_world, x, y, z, false );
    if ( mesh_pass_step_t step = window_followed_step.load(); step != nullptr ) {
        step();
    }

    // 3. The records taken, in the order they came. What was appended since
    // step 1 stays for the next pass, which the frame that appended it asks
    // for; a purge since then has taken them away.
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    const int32_t end = message_buffer.purges == purges ? taken : 0;
    if ( end == 0 ) {
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
        message_buffer.passes.fetch_add( 1 );
        return SUCCESS;
    }
    bool whole_chunk = false;
    int64_t at = 0;
    // Each record was judged by the client's state when it arrived (the
    // message interpretation refuses a whole chunk outside a join or a game,
    // and a block change while not playing): judged again by the state of
    // this moment, a block change that a pause followed in the same frame
    // would be lost for good. The join counts by the state of this moment,
    // which is the one the chunk came in: the main thread leaves the join
    // only by ending it (a stop, a removal), the builder only after a walk,
    // and a new join's position reset empties the buffer with the builder
    // idle.
    while ( at + 4 <= end ) {
        const int32_t length = LoadI32( message_buffer.data + at );
        const uint8_t *message = message_buffer.data + at + 4;
        // AddMessageToBuffer wrote the length; a record never passes the end.
        if ( length < 0 || at + 4 + length > end ) {
            break;
        }
        at += 4 + (int64_t)length;
        if ( length < 4 ) {
            LogDropped( -1, length, "shorter than its kind" );
            continue;
        }
        const int32_t kind = LoadI32( message );
        const char *why = nullptr;
        if ( kind == MESH_MESSAGE_CHUNK ) {
            why = InterpretEyeSensor( &message_buffer, message, length );
            whole_chunk = true;
        } else if ( kind == MESH_MESSAGE_BLOCK_UPDATES ) {
            why = InterpretEyeBlockwiseSensor( &message_buffer, message, length );
        } else if ( kind != MESH_MESSAGE_REFRESH ) {
            why = "a kind the mesh builder does not know";
        }
        if ( why != nullptr ) {
            LogDropped( kind, length, why );
        }
    }
    // 4. The records appended while the window was followed move to the front.
    const int32_t left = message_buffer.used - end;
    if ( left > 0 ) {
        memmove( message_buffer.data, message_buffer.data + end, (size_t)left );
    }
    message_buffer.used = left;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );

    int32_t result = SUCCESS;
    // 5.
    if ( whole_chunk && InterpretEyeSensorJoining( &message_buffer ) != SUCCESS ) {
        result = 1;
    }
    // 6. Outside the join the dirty chunks are rebuilt; a pass that ends in
    // the rendering state asks the main thread for the ready step.
    const int32_t state = client.state.load();
    if ( result == SUCCESS && state != CLIENT_STATE_JOINING ) {
        mesh_rebuild_step_t update_chunks = rebuild_update_chunks.load();
        mesh_rebuild_step_t update_mega_tocs = rebuild_update_mega_tocs.load();
        if ( ( update_chunks != nullptr ? update_chunks() : UpdateChunks() ) != SUCCESS ||
             ( update_mega_tocs != nullptr ? update_mega_tocs() : UpdateMegaTocs() ) != SUCCESS ) {
            result = 1;
        } else if ( state == CLIENT_STATE_RENDERING ) {
            message_buffer.ready_requested.store( 1 );
        }
    }
    message_buffer.passes.fetch_add( 1 );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SendClientReadyMessage( void ) {
    uint8_t payload[ 4 ];
    MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_READY, 4 );
    // A refusal waits in the pending queue and goes with a later frame.
    if ( ClientSendOrQueue( payload, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t cx = client.screen_ref.width / 2;
    const int32_t cy = client.screen_ref.height / 2;
    if ( cursor_warp != nullptr ) {
        cursor_warp( cx, cy );
    } else {
        SysWindowSetCursorPosition( client.window, cx, cy );
    }
    client.realtime_input.pitch_delta = 0.0f;
    client.realtime_input.yaw_delta = 0.0f;
    client.state = CLIENT_STATE_READY;
    if ( ConsoleLog2( "done. Waiting for server...\n", TIMESTAMP_CURRENT_FRAME ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// What the builder's passes left, acted on by the main thread.
static int32_t ClientChunkUpdateFollow( void ) {
    if ( message_buffer.failed.exchange( 0 ) != 0 ) {
        ErrorAppendTraceEntry( "The mesh builder's pass failed.", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( message_buffer.ready_requested.exchange( 0 ) != 0 && client.state == CLIENT_STATE_RENDERING &&
         SendClientReadyMessage() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientChunkUpdateRun( void ) {
    if ( MeshBuilderThreadRuns() ) {
        VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );
    } else if ( ClientChunkUpdateBuild() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ClientChunkUpdateFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ClientChunkUpdateEntryPoint( void *unused ) {
    (void)unused;
    MWorkerStart( WORKER_ID_MESH_BUILDER, THREAD_ID_WORKER_0 );
    while ( MWorkerWait( WORKER_ID_MESH_BUILDER ) ) {
        if ( ClientChunkUpdateBuild() != SUCCESS ) {
            message_buffer.failed.store( 1 );
        }
    }
    MWorkerEnd( WORKER_ID_MESH_BUILDER );
}

stable_draw_model_t stable_entities_draw_model = DrawModel;

int32_t RenderChunkStableEntities( toc_t *toc, int32_t slot, const MArray *monster_lists ) {
    int32_t result = SUCCESS;
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    if ( slot >= 0 && slot < MArraySize( monster_lists ) ) {
        const MArray *list = &MARRAY_AT( monster_lists, monster_list_entry_t, slot ).list_stable;
        message_buffer.stable_records_read.fetch_add( MArraySize( list ) );
        for ( int32_t r = 0; r < MArraySize( list ) && result == SUCCESS; r++ ) {
            const uint8_t *bytes = MARRAY_AT( list, entity_record_t, r ).bytes;
            const int32_t variant = (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_VARIANT );
            const client_model_subtype_t *subtype =
                EntityDrawableSubtype( (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_TYPE ),
                                       (int32_t)MArrayUint8LoadUint32( bytes + ENTITY_RECORD_SUBTYPE ), variant );
            if ( subtype == nullptr ) {
                // Counted; the main thread's next frame writes the log line.
                entity_drawing_skipped++;
                continue;
            }
            float controls[ CLIENT_MODEL_CONTROL_VALUES ];
            memcpy( controls, bytes + ENTITY_RECORD_CONTROLS, sizeof( controls ) );
            mat4_t matrix;
            EntityRecordModelMatrix( &matrix, bytes, subtype );
            result = stable_entities_draw_model( toc, &matrix, subtype, controls, 1.0f, variant );
        }
    }
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
