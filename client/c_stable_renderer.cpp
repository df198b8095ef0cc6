#include "c_stable_renderer.h"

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

static const error_module_t error_module[] = { "client\\c_stable_renderer.cpp" };

message_buffer_t message_buffer;

void MessageBufferInit( message_buffer_t *buffer ) {
    buffer->data = nullptr;
    buffer->used = 0;
    buffer->capacity = 0;
    buffer->state = CLIENT_STATE_DISCONNECTED;
    buffer->joined_chunks = 0;
    buffer->joined = 0;
    buffer->failed = 0;
    buffer->runs = 0;
    buffer->stable_records_read = 0;
    buffer->rendering_since_run = 0;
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
    MessageBufferInit( buffer );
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

// The builder counts the chunks of a join by the client's state: the main
// thread hands it on before every wake.
static void MeshBuilderHandState( void ) {
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    message_buffer.state = client.state;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
}

// The builder empties the buffer: its thread when it runs, else this one.
static int32_t MeshBuilderDrainNow( void ) {
    MeshBuilderHandState();
    if ( MeshBuilderThreadRuns() ) {
        VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );
        VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAIT );
        return SUCCESS;
    }
    return ClientChunkUpdateBuild();
}

int32_t AddMessageToBuffer( message_buffer_t *buffer, const uint8_t *message, int32_t length, bool *dropped ) {
    *dropped = false;
    const int64_t record = 4 + (int64_t)length;
    const int32_t kind = length >= 4 ? (int32_t)MArrayUint8LoadUint32( message ) : -1;
    if ( buffer->data == nullptr || record > buffer->capacity ) {
        *dropped = true;
        return SUCCESS;
    }
    for ( ;; ) {
        MutexLock( MUTEX_MESH_BUILDER_BUFFER );
        if ( buffer->used + record <= buffer->capacity ) {
            MArrayUint8StoreLE( buffer->data + buffer->used, (uint32_t)length, 4 );
            memcpy( buffer->data + buffer->used + 4, message, (size_t)length );
            buffer->used += (int32_t)record;
            MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
            return SUCCESS;
        }
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
        if ( kind == MESH_MESSAGE_REFRESH ) {
            *dropped = true;
            return SUCCESS;
        }
        if ( MeshBuilderDrainNow() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
}

void MessageBufferPurge( message_buffer_t *buffer ) {
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    buffer->used = 0;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
}

int32_t SendClientReadyMessage( void ) {
    uint8_t payload[ 4 ];
    MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_READY, 4 );
    if ( ClientSendOrQueue( payload, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    client.state = CLIENT_STATE_READY;
    return SUCCESS;
}

// The rebuild mark the meshes will read: the slot has new blocks.
#define CHUNK_STATUS_REBUILD 0x01

// A whole chunk into its slot through the builder's window. Whether it landed.
static bool StoreChunk( const uint8_t *message ) {
    int32_t v[ 4 ];
    for ( int32_t i = 0; i < 4; i++ ) {
        v[ i ] = (int32_t)MArrayUint8LoadUint32( message + 4 + 4 * i );
    }
    // The builder alone writes its copy of the window: it reads it unlocked.
    const int32_t index = ClientWorldUcidToIndex( &client_world, v[ 0 ], v[ 1 ], v[ 2 ], v[ 3 ], &client_world.worker_centre );
    if ( index < 0 ) {
        return false;
    }
    const int32_t slot = MARRAY_AT( &client_world.worker_grids[ v[ 3 ] ], int32_t, index );
    if ( slot < 0 ) {
        return false;
    }
    int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
    for ( int32_t b = 0; b < CLIENT_CHUNK_BLOCKS; b++ ) {
        blocks[ b ] = (int32_t)MArrayUint8LoadUint32( message + 20 + 4 * b );
    }
    ClientWorldStatusAnd( &client_world, slot, ~CHUNK_STATUS_NO_DATA );
    ClientWorldStatusOr( &client_world, slot, CHUNK_STATUS_REBUILD );
    return true;
}

static void StoreBlockUpdates( const uint8_t *message, int32_t length ) {
    const int32_t count = (int32_t)MArrayUint8LoadUint32( message + 4 );
    for ( int32_t r = 0; r < count && 8 + ( r + 1 ) * BLOCK_UPDATE_RECORD_SIZE <= length; r++ ) {
        const uint8_t *at = message + 8 + r * BLOCK_UPDATE_RECORD_SIZE;
        int32_t v[ 6 ];
        for ( int32_t i = 0; i < 6; i++ ) {
            v[ i ] = (int32_t)MArrayUint8LoadUint32( at + 4 * i );
        }
        const int32_t index =
            ClientWorldUcidToIndex( &client_world, v[ 0 ], v[ 1 ], v[ 2 ], v[ 3 ], &client_world.worker_centre );
        if ( index < 0 || v[ 4 ] < 0 || v[ 4 ] >= CLIENT_CHUNK_BLOCKS ) {
            continue;
        }
        const int32_t slot = MARRAY_AT( &client_world.worker_grids[ v[ 3 ] ], int32_t, index );
        if ( slot < 0 ) {
            continue;
        }
        ClientWorldChunkBlocks( &client_world, slot )[ v[ 4 ] ] = v[ 5 ];
        ClientWorldStatusOr( &client_world, slot, CHUNK_STATUS_REBUILD );
    }
}

// The stable entities of the slots the main thread marked, read under the
// entity lists' mutex as the meshes will read them to bake them in; the
// marks are taken. Never called with mutex 8 held: the main thread posts
// its refresh while it holds 11.
static void ReadMarkedStableEntities( void ) {
    int32_t read = 0;
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    for ( int32_t s = 0; s < client_world.slot_count && s < client_entities.entries.nb_elements; s++ ) {
        if ( !( ClientWorldStatusGet( &client_world, s ) & CHUNK_STATUS_STABLE_ENTITIES_CHANGED ) ) {
            continue;
        }
        ClientWorldStatusAnd( &client_world, s, ~CHUNK_STATUS_STABLE_ENTITIES_CHANGED );
        ClientWorldStatusOr( &client_world, s, CHUNK_STATUS_REBUILD );
        read += MonsterListEntry( s )->list_stable.nb_elements;
    }
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    message_buffer.stable_records_read += read;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
}

int32_t ClientChunkUpdateBuild( void ) {
    if ( !ClientWorldExists( &client_world ) ) {
        MutexLock( MUTEX_MESH_BUILDER_BUFFER );
        message_buffer.used = 0;
        message_buffer.runs++;
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
        return SUCCESS;
    }
    MutexLock( MUTEX_CLIENT_CHUNK_WINDOW );
    const int32_t x = client_world.receiver_centre.c[ 0 ][ 0 ];
    const int32_t y = client_world.receiver_centre.c[ 1 ][ 0 ];
    const int32_t z = client_world.receiver_centre.c[ 2 ][ 0 ];
    MutexUnlock( MUTEX_CLIENT_CHUNK_WINDOW );
    ClientWorldShiftWindow( &client_world, x, y, z, false );

    bool refresh = false;
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    const int32_t state = message_buffer.state;
    const bool drained = message_buffer.used > 0;
    int32_t at = 0;
    while ( at + 4 <= message_buffer.used ) {
        const int32_t length = (int32_t)MArrayUint8LoadUint32( message_buffer.data + at );
        const uint8_t *message = message_buffer.data + at + 4;
        at += 4 + length;
        const int32_t kind = (int32_t)MArrayUint8LoadUint32( message );
        // The main thread checked every record's size, kind and state before
        // it buffered it.
        if ( kind == MESH_MESSAGE_CHUNK ) {
            if ( StoreChunk( message ) && state == CLIENT_STATE_JOINING &&
                 message_buffer.joined_chunks < client_world.joining_chunk_count ) {
                message_buffer.joined_chunks++;
                if ( message_buffer.joined_chunks == client_world.joining_chunk_count ) {
                    message_buffer.joined = 1;
                }
            }
        } else if ( kind == MESH_MESSAGE_BLOCK_UPDATES ) {
            StoreBlockUpdates( message, length );
        } else {
            refresh = true;
        }
    }
    message_buffer.used = 0;
    message_buffer.runs++;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
    if ( refresh ) {
        ReadMarkedStableEntities();
    }
    // The meshes wait for the end of the join; the first run after it builds
    // them all, records or not, before the client says it is ready.
    if ( ( drained || state == CLIENT_STATE_RENDERING ) && state != CLIENT_STATE_JOINING &&
         ( UpdateChunks() != SUCCESS || UpdateMegaTocs() != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// What the builder's runs left, acted on by the main thread: a join counted
// whole moves the client on to rendering; the next run built the first
// meshes: ready.
static int32_t ClientChunkUpdateFollow( void ) {
    MutexLock( MUTEX_MESH_BUILDER_BUFFER );
    const bool joined = message_buffer.joined != 0;
    const bool failed = message_buffer.failed != 0;
    const int32_t runs = message_buffer.runs;
    message_buffer.joined = 0;
    message_buffer.failed = 0;
    MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
    if ( failed ) {
        ErrorAppendTraceEntry( "The mesh builder's run failed.", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( joined && client.state == CLIENT_STATE_JOINING ) {
        if ( ConsoleLog( "joined. Rendering... " ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        client.state = CLIENT_STATE_RENDERING;
        message_buffer.rendering_since_run = runs;
    } else if ( client.state == CLIENT_STATE_RENDERING && runs > message_buffer.rendering_since_run ) {
        if ( SendClientReadyMessage() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ClientChunkUpdateRun( void ) {
    if ( ClientChunkUpdateFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MeshBuilderHandState();
    if ( MeshBuilderThreadRuns() ) {
        VLD_activate_worker2( WORKER_ID_MESH_BUILDER, WORKER_ACTIVATE_WAKE );
        return SUCCESS;
    }
    if ( ClientChunkUpdateBuild() != SUCCESS || ClientChunkUpdateFollow() != SUCCESS ) {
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
            MutexLock( MUTEX_MESH_BUILDER_BUFFER );
            message_buffer.failed = 1;
            MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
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
            float position[ 3 ];
            float controls[ CLIENT_MODEL_CONTROL_VALUES ];
            angle_axis_t rotation;
            memcpy( position, bytes, sizeof( position ) );
            memcpy( &rotation.angle, bytes + ENTITY_RECORD_ROTATION, 4 );
            memcpy( &rotation.axis, bytes + ENTITY_RECORD_ROTATION + 4, 12 );
            memcpy( controls, bytes + ENTITY_RECORD_CONTROLS, sizeof( controls ) );
            mat4_t matrix;
            EntityModelMatrix( &matrix, position, &rotation );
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
