// Memory of an empty world: the peak resident set after the world's creation
// and a new game's top levels. The pools make their first sub-pools at
// creation, so this is what every game pays before the first chunk loads; the
// goal is well under 1 GiB. The time of the same work is reported alongside.
//
// Memory of a walk: the peak resident set after a new game and a walk of 200
// level-0 surface chunks brought to terrain and entities, row after row of a
// square of columns around the first spawn point, with every prerequisite and neighbour
// they bring. Run it alone (--benchmark_filter=Walk): the peak is the
// process's own, so whatever ran before it in the process counts too.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_ms_static.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_world_generation.h"

#include "bench_support.h"

namespace {

constexpr double kGoalMiB = 1024.0;

double PeakResidentMiB() {
    struct rusage usage;
    getrusage( RUSAGE_SELF, &usage );
    return (double)usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// One world from nothing to a prepared new game, and back.
bool WorldLifeCycle( benchmark::State &state, const MString *games ) {
    if ( !BenchNewGame( games ) ) {
        state.SkipWithError( "the world could not be created" );
        return false;
    }
    benchmark::DoNotOptimize( server.world.chunk3d_counts[ CHUNK_MIPMAP_LEVELS ] );
    state.counters[ "peak_resident_MiB" ] = PeakResidentMiB();
    BenchEndGame();
    return true;
}

void BM_WorldCreateAndNewGame( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    for ( auto _ : state ) {
        if ( !WorldLifeCycle( state, &games ) ) {
            break;
        }
    }
    MStringDestroy( &games );
    const double peak = PeakResidentMiB();
    state.counters[ "peak_resident_MiB" ] = peak;
    state.counters[ "goal_MiB" ] = kGoalMiB;
    state.counters[ "peak_to_goal" ] = peak / kGoalMiB;
}
BENCHMARK( BM_WorldCreateAndNewGame )->Unit( benchmark::kMillisecond );

constexpr int kWalkChunks = 200;

// Surface chunks of the columns of a square from (120, 120), row after row
// of 16 columns, until kWalkChunks are brought to terrain and entities.
// False on a failure.
bool Walk() {
    int walked = 0;
    for ( int n = 0; walked < kWalkChunks && n < 16 * 16; n++ ) {
        const int cx = 120 + n % 16;
        const int cz = 120 + n / 16;
        const ucid_t column_id = { (int16_t)cx, -1, (int16_t)cz, 0 };
        Chunk2d *column = nullptr;
        if ( Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column, CHUNK2D_LAYERS_ALL,
                                         1 ) != SUCCESS ||
             column == nullptr ) {
            return false;
        }
        for ( int cy = column->terrain_y_min >> 4; cy <= column->terrain_y_max >> 4 && walked < kWalkChunks; cy++ ) {
            const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
            Chunk3d *chunk = nullptr;
            if ( Chunk3dGetOrLoadOrGenerate( &id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYERS_ALL, 1 ) !=
                     SUCCESS ||
                 chunk == nullptr ) {
                return false;
            }
            walked++;
        }
    }
    return walked == kWalkChunks;
}

void BM_WorldNewGameAndWalk( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    int64_t level0_nodes = 0;
    for ( auto _ : state ) {
        if ( !BenchNewGame( &games ) ) {
            state.SkipWithError( "the world could not be created" );
            break;
        }
        const bool walked = Walk();
        level0_nodes = server.world.chunk3d_counts[ 0 ];
        BenchEndGame();
        if ( !walked ) {
            state.SkipWithError( "the walk failed" );
            break;
        }
    }
    MStringDestroy( &games );
    state.counters[ "peak_resident_MiB" ] = PeakResidentMiB();
    state.counters[ "level0_nodes" ] = (double)level0_nodes;
}
BENCHMARK( BM_WorldNewGameAndWalk )->Unit( benchmark::kMillisecond )->Iterations( 1 );

}  // namespace
