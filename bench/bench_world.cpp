// Memory of an empty world: the peak resident set after the world's creation
// and a new game's top levels. The pools make their first sub-pools at
// creation, so this is what every game pays before the first chunk loads; the
// goal is well under 1 GiB. The time of the same work is reported alongside.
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
#include "s_game_saver.h"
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

}  // namespace
