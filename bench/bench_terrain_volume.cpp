// Terrain spells and the debugging map, in a new game's world around the
// first spawn point with one playing player.
//
// BM_TerrainVolumeSphere: the player types "terrain volume( wood terrain )",
// then "terrain volume( empty terrain )", alternately, each with one position
// element in its selection: a sphere of radius 64 in absolute coordinates
// centred on the middle cell of the player's chunk, so that its range is
// exactly the 9 x 9 x 9 chunks the player's view holds. Each iteration runs
// the thread once per tick, as the body's step runs it, until it is gone.
// Counters: the sphere's cells per second over all those ticks, the cells
// tested per second, and the first tick's time (its capped work, 1,048,576
// cells tested), for filling and emptying apart; the slower of the two
// against the goal of 15 ms (one tick), with the ratio.
//
// BM_GlobalMapUpdate / BM_GlobalMapDump: the world's RGB map, cleared, drawn
// from the player's 729 chunks; then written as a picture to a temporary
// file. No outside anchor for either: ms each, reported as they are.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_ms_edit.h"
#include "cs_ms_vm_base.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_terrain.h"
#include "s_active_domain.h"
#include "s_ai.h"
#include "s_chunk_is_specific.h"
#include "s_entity_scripting.h"
#include "s_gen_terrain.h"
#include "s_global_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_selected_item.h"
#include "s_vm_direct_debug.h"
#include "s_world_generation.h"

namespace {

constexpr double kGoalFirstTickMs = 15.0;
constexpr int32_t kRadius = 64;
constexpr int32_t kReferenceAbsolute = 2;
constexpr int32_t kKindWood = 7;
constexpr int32_t kTicksMax = 64;
// What one tick may test: the instruction's own cap.
constexpr double kCellsPerTickCap = 1048576.0;

// A new game in a games folder of its own (several benchmark programs may run
// at once), one player standing at the first spawn point.
class PlayerGame : public BenchPlayingGame {
  public:
    bool Start() {
        // As the process's start-up does: a spell that ends its typed line
        // takes the line's script out of the body's parser.
        VmSetScriptRemover( ParserRemoveSymbol );
        if ( !BenchPlayingGame::Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "terrain_volume" ) ) {
            return false;
        }
        socket_ = &server.world.interactive_sockets[ 0 ];
        return socket_->state == IS_STATE_PLAYING;
    }

    InteractiveSocket *Socket() const { return socket_; }
    entity_t *Body() const { return NeidToEcCore( &socket_->monster_neid ); }
    int32_t Threads() const { return MArraySize( &Body()->thread_pointers ); }

    // The thread of the typed line, before it has run (the body's queue
    // taken at once, as its step takes it); null when the line was refused.
    vm_thread_context_sentient_t *Typed( const char *line ) {
        const int32_t before = Threads();
        MString text;
        MStringInit( &text );
        bool ok = MStringCopyChars( &text, line ) == SUCCESS && InteractiveSocketQueueCommand( socket_, &text ) == SUCCESS &&
                  AIInteractiveTakeCommands( socket_, &socket_->monster_neid ) == SUCCESS;
        MStringDestroy( &text );
        if ( !ok || Threads() != before + 1 ) {
            return nullptr;
        }
        return MARRAY_AT( &Body()->thread_pointers, vm_thread_context_sentient_t *, before );
    }

    // One run of the thread as the body's step runs it.
    bool Run( vm_thread_context_sentient_t *thread ) {
        const neid_t caster = socket_->monster_neid;
        return EntityExecuteVmInstructions( socket_, &caster, thread, &server.simulation_thread, 1 ) == SUCCESS;
    }

  private:
    InteractiveSocket *socket_ = nullptr;
};

// The cells whose centres lie strictly inside the sphere: with the centre on
// a cell's middle, their offsets are whole numbers.
double SphereCells() {
    double cells = 0.0;
    for ( int32_t z = -kRadius; z <= kRadius; z++ ) {
        for ( int32_t y = -kRadius; y <= kRadius; y++ ) {
            for ( int32_t x = -kRadius; x <= kRadius; x++ ) {
                cells += x * x + y * y + z * z < kRadius * kRadius ? 1.0 : 0.0;
            }
        }
    }
    return cells;
}

// Whether every cell of the chunk two above the player's (wholly inside the
// sphere) holds the word: the instruction did its work there.
bool SkyHolds( const Chunk3d *home, uint32_t word ) {
    ucid_t ucid = home->ucid;
    ucid.cy += 2;
    const Chunk3d *sky = ActiveDomainGetChunk3dByUcid( &ucid );
    if ( sky == nullptr ) {
        return false;
    }
    for ( int32_t c = 0; c < 4096; c++ ) {
        if ( MARRAY_AT( &sky->persistent.block_array, uint32_t, c ) != word ) {
            return false;
        }
    }
    return true;
}

void BM_TerrainVolumeSphere( benchmark::State &state ) {
    PlayerGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    TerrainVolumeSetTickBudget( 0 );
    Chunk3d *home = game.Socket()->monster_neid.chunk;
    const double sphere_cells = SphereCells();
    double tested_chunks = 0.0;
    for ( int32_t dz = -4; dz <= 4; dz++ ) {
        for ( int32_t dy = -4; dy <= 4; dy++ ) {
            for ( int32_t dx = -4; dx <= 4; dx++ ) {
                const ucid_t ucid = { (int16_t)( home->ucid.cx + dx ), (int16_t)( home->ucid.cy + dy ),
                                      (int16_t)( home->ucid.cz + dz ), home->ucid.m };
                tested_chunks += ActiveDomainGetChunk3dByUcid( &ucid ) != nullptr ? 1.0 : 0.0;
            }
        }
    }
    std::vector<double> first_tick_ms_of[ 2 ];  // emptying, filling
    std::vector<double> whole_seconds;
    std::vector<double> ticks;
    int64_t round = 0;
    for ( auto _ : state ) {
        const bool wood = round % 2 == 0;
        round++;
        vm_thread_context_sentient_t *thread =
            game.Typed( wood ? "terrain volume( wood terrain )" : "terrain volume( empty terrain )" );
        if ( thread == nullptr ) {
            state.SkipWithError( "the typed line was refused" );
            return;
        }
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
        item.ucid = home->ucid;
        item.position[ 0 ] = item.position[ 1 ] = item.position[ 2 ] = 8.5f;
        item.expansion.expansion_type = EXPANSION_TYPE_SPHERICAL;
        item.expansion.reference_type = kReferenceAbsolute;
        item.expansion.radius[ 0 ] = item.expansion.radius[ 1 ] = item.expansion.radius[ 2 ] = (float)kRadius;
        if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
            state.SkipWithError( "the element could not be added" );
            return;
        }
        // The payment of every tick must not end the spell early.
        game.Body()->spirit = 30000;
        const int32_t threads = game.Threads();
        const auto start = std::chrono::steady_clock::now();
        int32_t tick = 0;
        bool ok = true;
        while ( game.Threads() == threads && tick < kTicksMax && ok ) {
            const auto tick_start = std::chrono::steady_clock::now();
            ok = game.Run( thread );
            if ( tick == 0 ) {
                first_tick_ms_of[ wood ? 1 : 0 ].push_back( Seconds( tick_start ) * 1e3 );
            }
            tick++;
        }
        const double seconds = Seconds( start );
        if ( !ok || game.Threads() != threads - 1 ) {
            state.SkipWithError( "the spell failed or did not end" );
            return;
        }
        if ( !SkyHolds( home, TerrainBlock( wood ? kKindWood : TR_TERRAIN_AIR, 0, 0 ) ) ) {
            state.SkipWithError( "the sphere was not filled" );
            return;
        }
        whole_seconds.push_back( seconds );
        ticks.push_back( (double)tick );
        state.SetIterationTime( seconds );
    }
    const double whole = Median( whole_seconds );
    // The goal holds for every tick: the slower half of the rounds counts.
    const double first = std::max( Median( first_tick_ms_of[ 0 ] ), Median( first_tick_ms_of[ 1 ] ) );
    state.counters[ "sphere_cells" ] = sphere_cells;
    state.counters[ "sphere_cells_per_second" ] = whole > 0.0 ? sphere_cells / whole : 0.0;
    state.counters[ "tested_cells_per_second" ] = whole > 0.0 ? tested_chunks * 4096.0 / whole : 0.0;
    state.counters[ "ticks" ] = Median( ticks );
    state.counters[ "first_tick_ms" ] = first;
    // The two halves apart: a fill tests each cell against the bodies around
    // it, emptying lets go of the bodies the cells held.
    state.counters[ "first_tick_ms_filling" ] = Median( first_tick_ms_of[ 1 ] );
    state.counters[ "first_tick_ms_emptying" ] = Median( first_tick_ms_of[ 0 ] );
    state.counters[ "first_tick_cells_tested" ] = std::min( kCellsPerTickCap, tested_chunks * 4096.0 );
    state.counters[ "goal_first_tick_ms" ] = kGoalFirstTickMs;
    state.counters[ "ratio_to_goal" ] = first / kGoalFirstTickMs;
}
BENCHMARK( BM_TerrainVolumeSphere )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 8 );

void BM_GlobalMapUpdate( benchmark::State &state ) {
    PlayerGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    GlobalMap *map = &server.world.global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    const uint8_t clear[ 3 ] = { GLOBAL_MAP_CLEAR_R, GLOBAL_MAP_CLEAR_G, GLOBAL_MAP_CLEAR_B };
    std::vector<double> ms;
    for ( auto _ : state ) {
        // Every square unvisited again: each update blackens all 81 squares.
        GlobalMapClear( map );
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = GlobalMapUpdate( map, clear, game.Socket() );
        const double seconds = Seconds( start );
        if ( result != SUCCESS ) {
            state.SkipWithError( "the update failed" );
            return;
        }
        ms.push_back( seconds * 1e3 );
        state.SetIterationTime( seconds );
    }
    state.counters[ "update_ms" ] = Median( ms );
}
BENCHMARK( BM_GlobalMapUpdate )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 50 );

void BM_GlobalMapDump( benchmark::State &state ) {
    PlayerGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    GlobalMap *map = &server.world.global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    GlobalMapClear( map );
    const uint8_t clear[ 3 ] = { GLOBAL_MAP_CLEAR_R, GLOBAL_MAP_CLEAR_G, GLOBAL_MAP_CLEAR_B };
    if ( GlobalMapUpdate( map, clear, game.Socket() ) != SUCCESS ) {
        state.SkipWithError( "the update failed" );
        return;
    }
    const std::string file = game.Folder() + "/fullmap.bmp";
    MString path;
    MString error;
    MStringInit( &path );
    MStringInit( &error );
    if ( MStringCopyChars( &path, file.c_str() ) != SUCCESS ) {
        state.SkipWithError( "the path could not be held" );
        return;
    }
    std::vector<double> ms;
    for ( auto _ : state ) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = GlobalMapDump( &path, map, game.Socket(), &error );
        const double seconds = Seconds( start );
        if ( result != SUCCESS || !MStringIsEmpty( &error ) ) {
            state.SkipWithError( "the dump failed" );
            break;
        }
        ms.push_back( seconds * 1e3 );
        state.SetIterationTime( seconds );
    }
    std::error_code ignored;
    state.counters[ "dump_ms" ] = Median( ms );
    state.counters[ "file_bytes" ] = (double)std::filesystem::file_size( file, ignored );
    MStringDestroy( &path );
    MStringDestroy( &error );
}
BENCHMARK( BM_GlobalMapDump )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 10 );

}  // namespace
