/*
 * Runs the saver: a worker thread (WORKER_ID_SAVER, on THREAD_ID_WORKER_1) that loads, generates
 * and saves chunks for the server thread. The server thread queues prefetch orders locally.
 * GameSaverCommitConfiguration then, under MUTEX_SAVER_CONFIGURATION, moves them to the pending
 * list, records whether and up to which timestamp to save, and snapshots the world's header state.
 * GameSaverWake starts a run and GameSaverWaitIdle waits for it. Each run (GameSaverShadowMain)
 * swaps pending and shadow lists, performs the orders, applies timestamps and, when asked,
 * unlinks, writes and frees old tree nodes; a failed write sets a sticky flag that GameSaverFailed
 * reports.
 */
#include "s_game_saver.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_threads.h"
#include "cs_uuid.h"
#include "s_active_context.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_sim_world.h"

static const error_module_t error_module[] = { "server\\s_game_saver.cpp" };


// Mixed into the world's state when the saver's generator is seeded, so the
// two never draw the same numbers.
static const uint32_t saver_seed_mix[ 4 ] = { 0x9e3779b9u, 0x7f4a7c15u, 0x85ebca6bu, 0xc2b2ae35u };

static void ServerSwapFileEntryPoint( void *argument );

// --- Server thread -----------------------------------------------------------------

void GameSaverInit( game_saver_t *game_saver ) {
    // Both save_enabled copies start true, so a run before any hand-over still writes;
    // run_has_state false keeps the header's world fields untouched until a commit hands some
    // over.
    game_saver->worker_thread_initialized = false;
    memset( &game_saver->handed_state, 0, sizeof( game_saver->handed_state ) );
    game_saver->handed_save_enabled = true;
    game_saver->handed = false;
    memset( game_saver->handed_players, 0, sizeof( game_saver->handed_players ) );
    game_saver->handed_players_set = false;
    memset( &game_saver->run_state, 0, sizeof( game_saver->run_state ) );
    game_saver->run_save_enabled = true;
    game_saver->run_has_state = false;
    memset( game_saver->random_state, 0, sizeof( game_saver->random_state ) );
    game_saver->random_seeded = false;
    // failed and run_count are atomics because the worker writes them while the server thread
    // reads them.
    game_saver->failed.store( false );
    game_saver->run_count.store( 0 );
}

int32_t GameSaverCreate( game_saver_t *game_saver ) {
    // worker_thread_initialized is set only once the worker has started, so GameSaverDestroy
    // returns at once after a failed create.
    M_ASSERT( ! game_saver->worker_thread_initialized );
    GameSaverInit( game_saver );
    // The save file is initialised before the worker exists, so no run can meet it uninitialised.
    SaveFileInit( &server.savefile );
    if ( VLD_master_start_worker( ServerSwapFileEntryPoint, WORKER_ID_SAVER, MUTEX_WORKER_1_STATE,
                                  MUTEX_WORKER_1_HANDOFF_A, MUTEX_WORKER_1_HANDOFF_B, MUTEX_WORKER_1_HANDOFF_C ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    game_saver->worker_thread_initialized = true;
    return SUCCESS;
}

void GameSaverDestroy( game_saver_t *game_saver ) {
    if ( ! game_saver->worker_thread_initialized ) {
        return;
    }
    // WAIT first lets a run in progress end; only then does STOP make MWorkerWait return false in
    // ServerSwapFileEntryPoint. The save file is destroyed last, when no run can touch it.
    VLD_activate_worker2( WORKER_ID_SAVER, WORKER_ACTIVATE_WAIT );
    VLD_activate_worker2( WORKER_ID_SAVER, WORKER_ACTIVATE_STOP );
    game_saver->worker_thread_initialized = false;
    SaveFileDestroy( &server.savefile );
}

// A new or loaded game starts with nothing handed over and a saver that has
// not failed; its generator is seeded again at the game's first run.
static void GameSaverStartGame( void ) {
    game_saver_t *g = &server.game_saver;
    // The hand-over flags are cleared under the mutex the worker holds while taking them. Clearing
    // random_seeded makes the next GameSaverTakeHandOver seed the saver's generator from the new
    // game's world.
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    g->handed = false;
    g->handed_players_set = false;
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
    g->random_seeded = false;
    g->run_has_state = false;
    g->failed.store( false );
}

int32_t GameSaverNew( const MString *games_folder, const world_sizes_t *configuration, bool *created, bool *ok ) {
    GameSaverStartGame();
    // The file access mutex keeps the close-and-create from interleaving with a run's writes or a
    // chunk load. Whatever game was open is closed first.
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    SaveFileClose2( &server.savefile );
    const int32_t result = SaveFileCreateNew( &server.savefile, games_folder, configuration, created, ok );
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GameSaverOpenExisting( const MString *games_folder, const world_sizes_t *configuration, bool *exists,
                               bool *ok ) {
    GameSaverStartGame();
    // Same sequence as GameSaverNew, but opening an existing file; exists and ok report what was
    // found.
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    SaveFileClose2( &server.savefile );
    const int32_t result = SaveFileOpenExisting( &server.savefile, games_folder, configuration, exists, ok );
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void GameSaverHandOverPlayers( const uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] ) {
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    // The whole block is copied, so the caller may reuse its buffer at once; the worker copies it
    // again, under the same mutex, at its next run.
    memcpy( server.game_saver.handed_players, players, sizeof( server.game_saver.handed_players ) );
    server.game_saver.handed_players_set = true;
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
}

// Sticky: set by a run whose write failed, cleared only by GameSaverStartGame.
bool GameSaverFailed( void ) { return server.game_saver.failed.load(); }

// The world's header fields and switches as the server thread has them now;
// the caller holds mutex 13.
static void GameSaverHandOverWorld( World *world ) {
    game_saver_t *g = &server.game_saver;
    // A snapshot: the worker writes the header as of this commit while the server thread keeps
    // ticking the live world.
    savefile_world_state_t *state = &g->handed_state;
    state->ambient_temperature = world->ambient_temperature;
    state->day = world->day;
    state->daytime = world->daytime;
    state->tick = world->tick;
    for ( int32_t i = 0; i < 4; i++ ) {
        state->random_state[ i ] = world->random_state[ i ];
    }
    state->simulated_tick_count = world->simulated_tick_count;
    // Stored as a byte, 0 or 1.
    state->fast_forward = world->fast_forward ? 1 : 0;
    g->handed_save_enabled = world->save_enabled;
    g->handed = true;
}

int64_t GameSaverTickOfThread( void ) {
    // Code running on either thread gets the tick of the state the worker took over, not
    // server.world.tick, which the server thread changes meanwhile. Before the first hand-over
    // run_state is zeroed by GameSaverInit.
    if ( MThreadGetId() == THREAD_ID_WORKER_1 ) {
        return server.game_saver.run_state.tick;
    }
    return server.world.tick;
}

uint32_t *GameSaverRandomStateOfThread( void ) {
    // The worker draws from its own generator, so its draws never advance the world's sequence.
    if ( MThreadGetId() == THREAD_ID_WORKER_1 ) {
        return server.game_saver.random_state;
    }
    return server.world.random_state;
}

static int32_t OrderPrefetch( uint8_t is_3d, const ucid_t *ucid, int32_t layers, int64_t timestamp ) {
    // 2D orders carry cy = -1, since a 2D chunk has no y. The order goes on the server thread's
    // own list; only a commit passes it to the worker.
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
    // Orders appended before this call reach the worker only through the pending list filled here.
    World *world = &server.world;
    // The limit comes from one player's move; what the other players' contexts
    // hold (requested at their own last moves, maybe long ago) must stay.
    if ( timestamp != TIMESTAMP_INVALID ) {
        ActiveContextsRenewTimestamps( timestamp );
    }
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    // Appended under the mutex because the worker swaps the pending and shadow lists under it; the
    // local list is emptied after unlocking, since only the server thread touches it.
    MArray *pending = world->PendingListOfChunksToLoadOrGenerate;
    if ( MArrayAppendMany( pending, world->ListOfChunksToLoadOrGenerate.elements,
                           world->ListOfChunksToLoadOrGenerate.nb_elements ) != SUCCESS ) {
        MutexUnlock( MUTEX_SAVER_CONFIGURATION );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // TIMESTAMP_INVALID makes a load-only commit: the run performs orders but saves nothing.
    // Otherwise nodes ordered before timestamp are saved.
    if ( timestamp == TIMESTAMP_INVALID ) {
        world->save_requested = false;
    } else {
        world->save_before_timestamp = timestamp;
        world->save_requested = true;
    }
    GameSaverHandOverWorld( world );
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
    MArrayEmpty( &world->ListOfChunksToLoadOrGenerate );
    return SUCCESS;
}

void GameSaverWake( void ) {
    // Each wake lets MWorkerWait return once, starting one GameSaverShadowMain run.
    M_ASSERT( server.game_saver.worker_thread_initialized );
    VLD_activate_worker2( WORKER_ID_SAVER, WORKER_ACTIVATE_WAKE );
}

void GameSaverWaitIdle( void ) {
    M_ASSERT( server.game_saver.worker_thread_initialized );
    // A chunk step that waits (a teleport into a chunk not yet made) lets
    // the saver's generation in, or neither would go on.
    const int32_t depth = WorldSimulationLockSuspend();
    VLD_activate_worker2( WORKER_ID_SAVER, WORKER_ACTIVATE_WAIT );
    WorldSimulationLockResume( depth );
}

// A synchronous prefetch: after commit, wake and wait, every order queued before the call has been
// run. The assert holds because the commit emptied the local list.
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
    // Top-level nodes are emptied in place, not freed. The assert holds after a full save, which
    // lists and unlinks every child.
    for ( int32_t i = 0; i < world->tree2d_top_level.nb_elements; i++ ) {
        Chunk2d *chunk = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, i );
        M_ASSERT( ! Chunk2dHasChildren( chunk ) );
        Chunk2dEmpty( chunk );
    }
    // Index CHUNK_MIPMAP_LEVELS counts the top level, now empty.
    world->chunk2d_counts[ CHUNK_MIPMAP_LEVELS ] = 0;
}

static void WorldTree3dTopLevelEmpty( World *world ) {
    // Same as the 2D version, for the 3D tree.
    for ( int32_t i = 0; i < world->tree3d_top_level.nb_elements; i++ ) {
        Chunk3d *chunk = &MARRAY_AT( &world->tree3d_top_level, Chunk3d, i );
        M_ASSERT( ! Chunk3dHasChildren( chunk ) );
        Chunk3dEmpty( chunk );
    }
    world->chunk3d_counts[ CHUNK_MIPMAP_LEVELS ] = 0;
}

int32_t GameSaverSaveAllAndClose( void ) {
    World *world = &server.world;
    // Pending orders are dropped, since nothing should be loaded for a closing game. The
    // TIMESTAMP_INVALID limit with save_requested true makes the listing take every node, roots
    // included.
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    MArrayEmpty( world->PendingListOfChunksToLoadOrGenerate );
    world->save_before_timestamp = TIMESTAMP_INVALID;
    world->save_requested = true;
    GameSaverHandOverWorld( world );
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );
    M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    GameSaverWake();
    GameSaverWaitIdle();
    // The run's commit wrote the header with the world's state and the
    // players; a failed save wrote nothing and the file keeps its last commit.
    SaveFileClose( &server.savefile );
    WorldTree2dTopLevelEmpty( world );
    WorldTree3dTopLevelEmpty( world );
    // Every node below the top level went back to the pool: a timestamp
    // order still waiting names a node of the closed game, which the next
    // game's first walk would otherwise stamp.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    MArrayEmpty( &world->timestamp_orders );
    MArrayEmpty( &world->prefetch_timestamp_orders );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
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
    // A NULL link is an absent child and does not hold its parent back.
    for ( Chunk *const &link : chunk->children ) {
        Chunk *child = ChunkLinkLoad( link );
        if ( child == NULL ) {
            continue;
        }
        bool child_listed = false;
        // Every child is visited even after one stays. An old subtree under a young parent is
        // still saved; only the parent stays in the tree.
        if ( ListChunksToSaveRecursive( child, &child_listed, limit, list, unlink ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ! child_listed ) {
            *listed = false;
        }
    }
    // With limit TIMESTAMP_INVALID the age and root tests are skipped and the whole tree is taken.
    // Example: limit 100, a node ordered at 40 whose children all went and which has a parent is
    // listed; one ordered at 100 stays.
    if ( limit != TIMESTAMP_INVALID &&
         ( ! IsBeforeLimit( chunk->ordered_after_timestamp, limit ) || chunk->parent == NULL ) ) {
        *listed = false;
    }
    if ( *listed ) {
        // The list holds node pointers. The unlink comes after a successful append, so a failed
        // append leaves the node in the tree.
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
        // Each order is copied out and performed in prefetch mode with its own layers and
        // timestamp. The first failure ends the run with an error.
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

// Top-level nodes live in the world's arrays, not in the pools. Their
// mip level cannot tell: an emptied node (after a save-and-quit) has none.
template <typename Chunk>
static bool IsTopLevelNode( const MArray *top_level, const Chunk *chunk ) {
    // A pointer-range test against the array's storage; an empty array holds no node.
    const Chunk *first = (const Chunk *)top_level->elements;
    return top_level->nb_elements > 0 && chunk >= first && chunk < first + top_level->nb_elements;
}

static int32_t GameSaverListChunksToSave( World *world, int64_t limit ) {
    // The previous run emptied both lists after freeing their nodes.
    M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks3dToSave ) );
    M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks2dToSave ) );
    // Shared by all roots: only a node's own listing matters, and the value returned for a root is
    // not used.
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

// Takes what the last commit handed over: the header's world fields, the
// players, save_enabled; seeds the saver's generator at a game's first run.
// The caller holds mutex 13.
static void GameSaverTakeHandOver( game_saver_t *g ) {
    // Without a new hand-over the previous run's state and save_enabled stay in use.
    if ( g->handed ) {
        g->run_state = g->handed_state;
        g->run_save_enabled = g->handed_save_enabled;
        g->run_has_state = true;
        // Seeded once per game: each of the four words is the world's word XORed with the matching
        // mix word.
        if ( ! g->random_seeded ) {
            for ( int32_t i = 0; i < 4; i++ ) {
                g->random_state[ i ] = g->handed_state.random_state[ i ] ^ saver_seed_mix[ i ];
            }
            g->random_seeded = true;
        }
    }
}

// Writes the listed 3D nodes and commits them with the header; false when a
// write failed (nothing of the run reaches the file then).
static int32_t GameSaverShadowSave3d( World *world, game_saver_t *g, bool players_set,
                                      const uint8_t *players, bool *success ) {
    SaveFile *savefile = &server.savefile;
    // The header fields are set and the chunks written under the file access mutex, so a chunk
    // load never reads the file mid-run.
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    if ( SaveFileIsOpen( savefile ) ) {
        if ( g->run_has_state ) {
            SaveFileSetWorldState( savefile, &g->run_state );
        }
        if ( players_set ) {
            SaveFileSetPlayers( savefile, players );
        }
    }
    // Writing stops at the first chunk that reports !ok. A commit follows only when all writes
    // succeeded, and the commit itself may clear success.
    for ( int32_t i = 0; *success && i < world->SafeListOfChunks3dToSave.nb_elements; i++ ) {
        bool ok = false;
        if ( Chunk3dSave( savefile, MARRAY_AT( &world->SafeListOfChunks3dToSave, Chunk3d *, i ), g->run_save_enabled,
                          &ok ) != SUCCESS ) {
            MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
            ERROR_PUSH_TRACE();
            return 1;
        }
        *success = ok;
    }
    if ( *success && SaveFileIsOpen( savefile ) ) {
        SaveFileCommit( savefile, success );
    }
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    return SUCCESS;
}

int32_t GameSaverShadowMain( bool *success ) {
    World *world = &server.world;
    game_saver_t *g = &server.game_saver;
    *success = false;
    // Counts runs begun, including load-only ones.
    g->run_count.fetch_add( 1 );
    uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ];
    // Limit, request, hand-over and players are taken together under the mutex. The players go
    // into a local copy, so the server can hand over new ones during the run.
    MutexLock( MUTEX_SAVER_CONFIGURATION );
    const int64_t save_before_timestamp = world->save_before_timestamp;
    const bool save_requested = world->save_requested;
    GameSaverTakeHandOver( g );
    const bool players_set = g->handed_players_set;
    memcpy( players, g->handed_players, sizeof( players ) );
    M_ASSERT( MArrayIsEmpty( world->ShadowListOfChunksToLoadOrGenerate ) );
    // The shadow list, asserted empty, becomes the pending list that commits made during this run
    // will fill; the committed orders become the shadow list.
    MArray *swap = world->ShadowListOfChunksToLoadOrGenerate;
    world->ShadowListOfChunksToLoadOrGenerate = world->PendingListOfChunksToLoadOrGenerate;
    world->PendingListOfChunksToLoadOrGenerate = swap;
    MutexUnlock( MUTEX_SAVER_CONFIGURATION );

    if ( GameSaverShadowLoad( world ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Emptied only once every order succeeded; success then means the load part is done.
    MArrayEmpty( world->ShadowListOfChunksToLoadOrGenerate );
    *success = true;

    MutexLock( MUTEX_CHUNK_PREFETCH );
    // Timestamps are applied under the prefetch mutex, the one GameSaverSaveAllAndClose holds to
    // clear the orders.
    ChunkTimestampsApply( false );
    if ( ! save_requested ) {
        M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks3dToSave ) );
        M_ASSERT( MArrayIsEmpty( &world->SafeListOfChunks2dToSave ) );
        MutexUnlock( MUTEX_CHUNK_PREFETCH );
        return SUCCESS;
    }
    // The listing stays under the prefetch mutex too; the mutex is released before the slow
    // writes.
    const int32_t listing = GameSaverListChunksToSave( world, save_before_timestamp );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    if ( listing != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Once failed, later runs still list and free nodes but never write.
    if ( ! g->failed.load() ) {
        if ( GameSaverShadowSave3d( world, g, players_set, players, success ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ! *success ) {
            // The file keeps its last commit; the server stops the game.
            if ( server.log != NULL ) {
                LogPrintf( server.log, "%s", GAME_SAVER_FAILURE_TEXT );
            }
            g->failed.store( true );
        }
    }
    // The listed nodes are out of the trees and nothing can reach them: they
    // go back to the pool whether or not their bytes reached the file.
    for ( int32_t i = 0; i < world->SafeListOfChunks3dToSave.nb_elements; i++ ) {
        // In a full save the roots are listed and unlinked but live in the world's arrays;
        // GameSaverSaveAllAndClose empties them afterwards.
        Chunk3d *chunk = MARRAY_AT( &world->SafeListOfChunks3dToSave, Chunk3d *, i );
        if ( IsTopLevelNode( &world->tree3d_top_level, chunk ) ) {
            continue;  // top level: emptied, never freed
        }
        Chunk3dFree( chunk );
    }
    for ( int32_t i = 0; i < world->SafeListOfChunks2dToSave.nb_elements; i++ ) {
        Chunk2d *chunk = MARRAY_AT( &world->SafeListOfChunks2dToSave, Chunk2d *, i );
        if ( IsTopLevelNode( &world->tree2d_top_level, chunk ) ) {
            continue;
        }
        Chunk2dFree( chunk );
    }
    MArrayEmpty( &world->SafeListOfChunks3dToSave );
    MArrayEmpty( &world->SafeListOfChunks2dToSave );
    return SUCCESS;
}

static void ServerSwapFileEntryPoint( void *argument ) {
    MWorkerStart( WORKER_ID_SAVER, THREAD_ID_WORKER_1 );
    // MWorkerWait returns false once the worker is told to stop; each wake runs one
    // GameSaverShadowMain.
    while ( MWorkerWait( WORKER_ID_SAVER ) ) {
        bool success = false;
        const int32_t res = GameSaverShadowMain( &success );
        // An error of our own is fatal; a failed write is not: the run ended
        // in order and GameSaverFailed tells the server.
        M_ASSERT( ! res );
    }
    MWorkerEnd( WORKER_ID_SAVER );
}

int32_t Chunk3dSave( SaveFile *savefile, Chunk3d *chunk, bool save_enabled, bool *ok ) {
    *ok = true;
    // A skip counts as success: saving disabled, a chunk without every layer of
    // CHUNK3D_LAYERS_ALL, or no open file. Example: a chunk missing one layer bit gives masked !=
    // ALL and is not written.
    if ( ! save_enabled || ( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYERS_ALL ) != CHUNK3D_LAYERS_ALL ||
         ! SaveFileIsOpen( savefile ) ) {
        return SUCCESS;
    }
    // save_buffer is shared, so the caller must hold the file access mutex, as
    // GameSaverShadowSave3d does.
    MArrayEmpty( &savefile->save_buffer );
    if ( PersistentData3dSerialize( &chunk->persistent, &savefile->save_buffer, chunk->ucid.m == 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( SaveFileWriteChunk( savefile, &chunk->ucid, (const uint8_t *)savefile->save_buffer.elements,
                             savefile->save_buffer.nb_elements, ok ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A record that cannot be used: logged, and the chunk's data emptied so the
// generators start from nothing.
static void GameSaverDropRecord( Chunk3d *chunk, const char *why ) {
    // A chunk name like 3.-1.7.0 is cx.cy.cz.m in that order.
    if ( server.log != NULL ) {
        LogPrintf( server.log, "Chunk %d.%d.%d.%d: %s; it is generated again.\n", chunk->ucid.cx, chunk->ucid.cy,
                   chunk->ucid.cz, chunk->ucid.m, why );
    }
    // Everything a record could have filled is emptied, so the chunk looks never made.
    PersistentData3d *data = &chunk->persistent;
    EntityArrayEmpty( &data->stable_entities );
    EntityArrayEmpty( &data->volatile_entities );
    MArrayEmpty( &data->links_to_entities );
    MArrayEmpty( &data->sound_handles );
    // Half-read block arrays would stop the generators from growing them.
    MArrayEmpty( &data->block_array );
    MArrayEmpty( &data->liquid_qty );
    MArrayEmpty( &data->temperature_delta );
    MArrayEmpty( &data->energy_delta );
    // A zero last simulation date makes the chunk look never simulated.
    data->last_simulation_date = { 0, 0.0f };
}

// The simulation and the generators index the block arrays by cell: a saved
// chunk must bring all 4096 of each array it holds.
static bool GameSaverBlockArraysWhole( const PersistentData3d *data, bool level0 ) {
    // block_array must hold all 4096 cells (16 x 16 x 16) at every level.
    if ( data->block_array.nb_elements != PERSISTENT_DATA_3D_BLOCKS ) {
        return false;
    }
    const MArray *others[ 3 ] = { &data->liquid_qty, &data->temperature_delta, &data->energy_delta };
    for ( const MArray *array : others ) {
        // At level 0 each of the other three arrays must be full. Above it each may be absent (0)
        // or full: a level-1 chunk with liquid_qty at 0 passes, one with 2000 fails.
        if ( level0 ? array->nb_elements != PERSISTENT_DATA_3D_BLOCKS
                    : array->nb_elements != 0 && array->nb_elements != PERSISTENT_DATA_3D_BLOCKS ) {
            return false;
        }
    }
    return true;
}

int32_t GameSaverLoadChunk( Chunk3d *chunk, bool *loaded, bool *ok ) {
    *ok = true;
    *loaded = false;
    // load_buffer is shared with the save file, so the whole read and check run under the file
    // access mutex.
    SaveFile *savefile = &server.savefile;
    MutexLock( MUTEX_SAVER_FILE_ACCESS );
    const bool level0 = chunk->ucid.m == 0;
    bool found = false;
    bool readable = true;
    // Level-0 and higher records have different minimum payload sizes.
    if ( SaveFileReadChunkPayload( savefile, &chunk->ucid, level0 ? GAME_SAVER_MIN_PAYLOAD_LEVEL0 : GAME_SAVER_MIN_PAYLOAD,
                                   &found, &readable ) != SUCCESS ) {
        MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Not found leaves the chunk untouched and loaded false, for the generators to make. An
    // unreadable record is dropped the same way a bad payload is.
    if ( ! readable ) {
        GameSaverDropRecord( chunk, "its saved record cannot be read" );
    } else if ( found ) {
        int32_t cursor = 0;
        bool valid = true;
        if ( PersistentData3dDeserializeChunk( &chunk->persistent, &chunk->ucid, &savefile->load_buffer, &cursor,
                                               &valid, level0 ) != SUCCESS ) {
            MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A record counts as loaded only when the deserialiser found it valid and the block arrays
        // are whole; otherwise the chunk is emptied for generation.
        if ( valid && GameSaverBlockArraysWhole( &chunk->persistent, level0 ) ) {
            *loaded = true;
        } else {
            GameSaverDropRecord( chunk, "its saved record holds a bad payload" );
        }
    }
    MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    return SUCCESS;
}
