#include "s_game_saver.h"

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_gen_height_map.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_game_saver.cpp" };

// --- Server thread -----------------------------------------------------------------

static int32_t OrderPrefetch( uint8_t is_3d, const ucid_t *ucid, int32_t layers, int64_t timestamp ) {
    chunk_prefetch_order_t order;
    order.is_3d = is_3d;
    order.ucid = *ucid;
    if ( ! is_3d ) {
        order.ucid.cy = -1;
    }
    order.layers = layers;
    order.timestamp = timestamp;
    return MArrayAppend( &server.world.ListOfChunksToLoadOrGenerate, &order );
}

int32_t Chunk3dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp ) {
    if ( OrderPrefetch( 1, ucid, layers, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t Chunk2dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp ) {
    if ( OrderPrefetch( 0, ucid, layers, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GameSaverCommitConfiguration( int64_t timestamp ) {
    World *world = &server.world;
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    MArray *pending = world->PendingListOfChunksToLoadOrGenerate;
    if ( MArrayAppendMany( pending, world->ListOfChunksToLoadOrGenerate.elements,
                           world->ListOfChunksToLoadOrGenerate.nb_elements ) != SUCCESS ) {
        MutexUnlock( MUTEX_SAVER_CONFIGURATION );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( timestamp == TIMESTAMP_INVALID ) {
        world->save_requested = false;
    } else {
        world->save_before_timestamp = timestamp;
        world->save_requested = true;
    }
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
    MArrayEmpty( &world->ListOfChunksToLoadOrGenerate );
    return SUCCESS;
}

void GameSaverWake( void ) {
    // Stand-in for the saver thread: the run happens now, on this thread. A
    // failed run is fatal, as it is on the thread: the world is never
    // continued half-loaded or half-saved.
    bool success = false;
    const int32_t res = GameSaverShadowMain( &success );
    M_ASSERT( ! res );
    M_ASSERT( success );
}

void GameSaverWaitIdle( void ) {
    // Every run asked for has already run inside GameSaverWake.
}

int32_t ChunkPrefetchStall( int64_t timestamp ) {
    if ( GameSaverCommitConfiguration( timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GameSaverWake();
    M_ASSERT( MArrayIsEmpty( &server.world.ListOfChunksToLoadOrGenerate ) );
    GameSaverWaitIdle();
    return SUCCESS;
}

static void WorldTree2dTopLevelEmpty( World *world ) {
    for ( int32_t i = 0; i < world->tree2d_top_level.nb_elements; i++ ) {
        Chunk2d *chunk = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, i );
        M_ASSERT( ! Chunk2dHasChildren( chunk ) );
        Chunk2dEmpty( chunk );
    }
    world->chunk2d_counts[ CHUNK_MIPMAP_LEVELS ] = 0;
}

static void WorldTree3dTopLevelEmpty( World *world ) {
    for ( int32_t i = 0; i < world->tree3d_top_level.nb_elements; i++ ) {
        Chunk3d *chunk = &MARRAY_AT( &world->tree3d_top_level, Chunk3d, i );
        M_ASSERT( ! Chunk3dHasChildren( chunk ) );
        Chunk3dEmpty( chunk );
    }
    world->chunk3d_counts[ CHUNK_MIPMAP_LEVELS ] = 0;
}

int32_t GameSaverSaveAllAndClose( void ) {
    World *world = &server.world;
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    MArrayEmpty( world->PendingListOfChunksToLoadOrGenerate );
    world->save_before_timestamp = TIMESTAMP_INVALID;
    world->save_requested = true;
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
    M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    GameSaverWake();
    GameSaverWaitIdle();
    // The save header is written and the save file closed here once it exists.
    WorldTree2dTopLevelEmpty( world );
    WorldTree3dTopLevelEmpty( world );
    return SUCCESS;
}

// --- Saver -----------------------------------------------------------------------------

static bool IsBeforeLimit( int64_t timestamp, int64_t limit ) {
    // Unsigned: a node never requested (TIMESTAMP_INVALID) is never old.
    return (uint64_t)timestamp < (uint64_t)limit;
}

// Both trees are listed alike, children first: a node goes on its save list
// (and leaves the tree) only when every child did, it was ordered before the
// limit and it is not a root.
template <typename Chunk>
static int32_t ListChunksToSaveRecursive( Chunk *chunk, bool *listed, int64_t limit, MArray *list,
                                          void ( *unlink )( Chunk * ) ) {
    *listed = true;
    for ( Chunk *const &link : chunk->children ) {
        Chunk *child = ChunkLinkLoad( link );
        if ( child == NULL ) {
            continue;
        }
        bool child_listed = false;
        if ( ListChunksToSaveRecursive( child, &child_listed, limit, list, unlink ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ! child_listed ) {
            *listed = false;
        }
    }
    if ( limit != TIMESTAMP_INVALID &&
         ( ! IsBeforeLimit( chunk->ordered_after_timestamp, limit ) || chunk->parent == NULL ) ) {
        *listed = false;
    }
    if ( *listed ) {
        if ( MArrayAppend( list, &chunk ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        unlink( chunk );
    }
    return SUCCESS;
}

int32_t ListChunksToSaveRecursive3d( Chunk3d *chunk, bool *listed, int64_t limit ) {
    return ListChunksToSaveRecursive( chunk, listed, limit, &server.world.SafeListOfChunks3dToSave, Chunk3dUnlink );
}

int32_t ListChunksToSaveRecursive2d( Chunk2d *chunk, bool *listed, int64_t limit ) {
    return ListChunksToSaveRecursive( chunk, listed, limit, &server.world.SafeListOfChunks2dToSave, Chunk2dUnlink );
}

static int32_t GameSaverShadowLoad( World *world ) {
    MArray *shadow = world->ShadowListOfChunksToLoadOrGenerate;
    for ( int32_t i = 0; i < shadow->nb_elements; i++ ) {
        const chunk_prefetch_order_t order = MARRAY_AT( shadow, chunk_prefetch_order_t, i );
        int32_t result;
        if ( order.is_3d ) {
            Chunk3d *chunk = NULL;
            result = Chunk3dGetOrLoadOrGenerate( &order.ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, order.layers,
                                                 order.timestamp );
        } else {
            Chunk2d *chunk = NULL;
            result = Chunk2dGetOrLoadOrGenerate( &order.ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, order.layers,
                                                 order.timestamp );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t GameSaverListChunksToSave( World *world, int64_t limit ) {
    M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks3dToSave ) );
    M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks2dToSave ) );
    bool listed = false;
    for ( int32_t i = 0; i < world->tree3d_top_level.nb_elements; i++ ) {
        if ( ListChunksToSaveRecursive3d( &MARRAY_AT( &world->tree3d_top_level, Chunk3d, i ), &listed, limit ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < world->tree2d_top_level.nb_elements; i++ ) {
        if ( ListChunksToSaveRecursive2d( &MARRAY_AT( &world->tree2d_top_level, Chunk2d, i ), &listed, limit ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GameSaverShadowMain( bool *success ) {
    World *world = &server.world;
    *success = false;
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    const int64_t save_before_timestamp = world->save_before_timestamp;
    const bool save_requested = world->save_requested;
    M_ASSERT( MArrayIsEmpty( world->ShadowListOfChunksToLoadOrGenerate ) );
    MArray *swap = world->ShadowListOfChunksToLoadOrGenerate;
    world->ShadowListOfChunksToLoadOrGenerate = world->PendingListOfChunksToLoadOrGenerate;
    world->PendingListOfChunksToLoadOrGenerate = swap;
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );

    if ( GameSaverShadowLoad( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( world->ShadowListOfChunksToLoadOrGenerate );
    *success = true;

    MutexLock( MUTEX_CHUNK_PREFETCH );
    ChunkTimestampsApply( false );
    if ( ! save_requested ) {
        M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks3dToSave ) );
        M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks2dToSave ) );
        MutexUnlock( MUTEX_CHUNK_PREFETCH );
        return SUCCESS;
    }
    const int32_t listing = GameSaverListChunksToSave( world, save_before_timestamp );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    if ( listing != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The listed 3D nodes with both layers are written here (under mutex 14)
    // once the save file exists; column nodes are never written.
    for ( int32_t i = 0; i < world->SafeListOfChunks3dToSave.nb_elements; i++ ) {
        Chunk3d *chunk = MARRAY_AT( &world->SafeListOfChunks3dToSave, Chunk3d *, i );
        if ( chunk->ucid.m == CHUNK_MIPMAP_LEVELS ) {
            continue;  // top level: emptied, never freed
        }
        Chunk3dFree( chunk );
    }
    for ( int32_t i = 0; i < world->SafeListOfChunks2dToSave.nb_elements; i++ ) {
        Chunk2d *chunk = MARRAY_AT( &world->SafeListOfChunks2dToSave, Chunk2d *, i );
        if ( chunk->ucid.m == CHUNK_MIPMAP_LEVELS ) {
            continue;
        }
        Chunk2dFree( chunk );
    }
    MArrayEmpty( &world->SafeListOfChunks3dToSave );
    MArrayEmpty( &world->SafeListOfChunks2dToSave );
    return SUCCESS;
}

int32_t GameSaverLoadChunk( Chunk3d *chunk, bool *loaded, bool *ok ) {
    *ok = true;
    *loaded = false;
    // No save file yet: no chunk has a saved record.
    return SUCCESS;
}
