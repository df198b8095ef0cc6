// Games: what a player waits for between the main menu and playing, and
// after quitting, each in milliseconds with the chunks it handles.
//
//   new game      the load request's work up to the position reset: a new
//                 save file, the top levels, the spawn found on the terrain
//   join          the context around the spawn ordered, waited for (the chunk
//                 saver loads or generates every missing chunk) and filled;
//                 its chunks are the context's filled cells at every level
//   save and quit the game with its player written in one commit and every
//                 chunk unloaded; its chunks are the loaded ones beforehand
//
// Anchor, in the same run and on the same machine: generating the surface
// chunks of the square of columns that bench_generation generates (terrain
// and entities, prerequisites included) from a cold world, as chunks per
// second. Goal: the join costs at most 1.2 x its chunk count / that rate;
// join_ratio is its time over that budget (1 or less meets the goal).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity_modify.h"
#include "s_gen_height_map.h"
#include "s_send_queue.h"

#include "bench_support.h"

namespace {

constexpr double kGoalFactor = 1.2;
// The square of bench_generation: columns of level-0 chunks on each side,
// centred on the chunk (127, 127) that holds the first spawn (2038, 2038).
constexpr int kSide = 12;

int32_t ContextChunks( const ActiveContext *context ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        count += context->chunks[ i ] != nullptr ? 1 : 0;
    }
    return count;
}

int64_t LoadedChunks() {
    int64_t count = 0;
    for ( int32_t m = 0; m < ACTIVE_CONTEXT_LEVELS; m++ ) {
        count += server.world.chunk3d_counts[ m ];
    }
    return count;
}

struct GameTimes {
    double new_game = 0.0;
    double join = 0.0;
    double save_and_quit = 0.0;
    int64_t join_chunks = 0;
    int64_t saved_chunks = 0;
};

// One game from the main menu to the main menu again; false on a failure.
bool OneGame( const MString *games, GameTimes *times ) {
    World *world = &server.world;
    if ( BenchWorldCreate( games ) != SUCCESS ) {
        WorldDestroy( world );
        return false;
    }
    InteractiveSocket *socket = nullptr;
    bool ok = OpenInteractiveSocket( LOCAL_CLIENT_PEER_ID, &socket ) == SUCCESS && socket != nullptr;
    auto start = std::chrono::steady_clock::now();
    ok = ok && ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) == SUCCESS;
    times->new_game += Seconds( start );
    if ( ok ) {
        socket->state = IS_STATE_JOINING;
        start = std::chrono::steady_clock::now();
        ok = InteractiveSocketPrepareActiveContextInitial( socket ) == SUCCESS;
        times->join += Seconds( start );
        times->join_chunks += ContextChunks( socket->active_context_p );
    }
    neid_t body = { nullptr, -1, 0 };
    ok = ok && InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) == SUCCESS && NeidIsValid( &body ) &&
         InteractiveSocketAssignMonster( socket, &body ) == SUCCESS;
    if ( ok ) {
        world->state = WORLD_STATE_RUNNING;
        times->saved_chunks += LoadedChunks();
        start = std::chrono::steady_clock::now();
        ok = ServerWorldSaveAndQuit() == SUCCESS;
        times->save_and_quit += Seconds( start );
    }
    if ( world->state == WORLD_STATE_SAVING ) {
        InteractiveSocketsStopFinalizeIfNeeded();
    } else if ( world->state != WORLD_STATE_NONE ) {
        ServerWorldSaveAndQuit();
        world->state = WORLD_STATE_NONE;
    }
    for ( InteractiveSocket &s : world->interactive_sockets ) {
        s.state = IS_STATE_EMPTY;
        s.peer_id = -1;
    }
    WorldDestroy( world );
    return ok;
}

void BM_Games( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    // A games folder of the bench's own for the save file the games write.
    const std::string folder =
        ( std::filesystem::temp_directory_path() / ( "veldmoor_bench_games_" + std::to_string( getpid() ) ) ).string();
    std::filesystem::remove_all( folder );
    std::filesystem::create_directories( folder );
    MString save_folder;
    MStringInit( &save_folder );
    if ( MStringCopyChars( &save_folder, folder.c_str() ) != SUCCESS ) {
        MStringDestroy( &games );
        state.SkipWithError( "no save folder" );
        return;
    }
    server.games_folder = &save_folder;
    SimulationThreadInit( &server.simulation_thread );
    NetworkInit( &server.nc );  // no client end: the messages count as sent
    if ( SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ) {
        state.SkipWithError( "no simulation context" );
    }
    GameTimes times;
    double anchor_seconds = 0.0;
    int64_t anchor_chunks = 0;
    for ( auto _ : state ) {
        // The anchor: the generation of bench_generation's square.
        if ( !BenchNewGame( &games ) ) {
            state.SkipWithError( "the anchor's world could not be created" );
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const int64_t chunks = BenchGenerateSquare( kSide, CHUNK3D_LAYERS_ALL );
        anchor_seconds += Seconds( start );
        BenchEndGame();
        if ( chunks < 0 ) {
            state.SkipWithError( "the anchor's generation failed" );
            break;
        }
        anchor_chunks += chunks;
        std::filesystem::remove( folder + "/" SAVEFILE_NAME );
        if ( !OneGame( &games, &times ) ) {
            state.SkipWithError( "a game failed" );
            break;
        }
    }
    const double n = (double)state.iterations();
    const double rate = anchor_seconds > 0.0 ? (double)anchor_chunks / anchor_seconds : 0.0;
    const double join_budget_ms = rate > 0.0 ? kGoalFactor * ( (double)times.join_chunks / n ) / rate * 1000.0 : 0.0;
    state.counters[ "new_game_ms" ] = times.new_game / n * 1000.0;
    state.counters[ "join_ms" ] = times.join / n * 1000.0;
    state.counters[ "join_chunks" ] = (double)times.join_chunks / n;
    state.counters[ "save_and_quit_ms" ] = times.save_and_quit / n * 1000.0;
    state.counters[ "saved_chunks" ] = (double)times.saved_chunks / n;
    state.counters[ "anchor_chunks_per_second" ] = rate;
    state.counters[ "join_budget_ms" ] = join_budget_ms;
    state.counters[ "join_ratio" ] = join_budget_ms > 0.0 ? ( times.join / n * 1000.0 ) / join_budget_ms : 0.0;
    // Nobody takes the position resets and stops the games queued.
    ServerQueueEmpty();
    SimulationThreadDestroy( &server.simulation_thread );
    server.games_folder = &app.path_games;
    MStringDestroy( &save_folder );
    MStringDestroy( &games );
    std::filesystem::remove_all( folder );
}
BENCHMARK( BM_Games )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 3 );

}  // namespace
