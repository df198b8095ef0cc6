// Block-form catalogue build time (start-up pays it once; the goal is under
// 5 ms), the catalogue's self-check, and the per-block geometry the
// simulation and the picking run often: boxes from entity bounds and ray hits.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_support.h"
#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_process.h"
#include "cs_threads.h"

namespace {

void CoreUp() {
    // The flag is set before setup runs, so later calls do nothing, even if BenchCoreUp did not
    // finish its work.
    static bool up = false;
    if ( !up ) {
        up = true;
        BenchCoreUp();
        // The blocks array is initialised here once, before any benchmark fills it through
        // CubeDefsCreate.
        MArrayInit( &app.blocks );
    }
}

void BM_CubeDefsCreate( benchmark::State &state ) {
    CoreUp();
    for ( auto _ : state ) {
        if ( CubeDefsCreate() != SUCCESS ) {
            state.SkipWithError( "catalogue build failed" );
            break;
        }
        benchmark::DoNotOptimize( app.blocks.elements );
        // Destroying the catalogue while timing is paused makes each iteration build from empty,
        // so only CubeDefsCreate is measured.
        state.PauseTiming();
        CubeDefsDestroy();
        state.ResumeTiming();
    }
}
BENCHMARK( BM_CubeDefsCreate )->Unit( benchmark::kMillisecond );

void BM_CubeDefsSelfCheck( benchmark::State &state ) {
    CoreUp();
    // The catalogue is built once outside the loop, so only the self-check is timed.
    if ( CubeDefsCreate() != SUCCESS ) {
        state.SkipWithError( "catalogue build failed" );
        return;
    }
    for ( auto _ : state ) {
        benchmark::DoNotOptimize( CubeDefsSelfCheck( NULL ) );
    }
    CubeDefsDestroy();
}
BENCHMARK( BM_CubeDefsSelfCheck )->Unit( benchmark::kMicrosecond );

void BM_BoxEnvelope( benchmark::State &state ) {
    bounds_t bounds = { -0.3f, 0.0f, -0.3f, 0.3f, 1.8f, 0.3f };
    angle_axis_t rotation = { 37.0f, { 0.0f, 1.0f, 0.0f } };
    envelope_t envelope;
    for ( auto _ : state ) {
        bounds_and_angle_axis_to_envelope( &bounds, &rotation, &envelope );
        benchmark::DoNotOptimize( envelope.radius );
        // The angle grows by one degree per iteration, so the calls do not all see the same input.
        rotation.angle += 1.0f;
    }
}
BENCHMARK( BM_BoxEnvelope );

void BM_RayAgainstCubeFaces( benchmark::State &state ) {
    CoreUp();
    if ( CubeDefsCreate() != SUCCESS ) {
        state.SkipWithError( "catalogue build failed" );
        return;
    }
    const block_def_t *cube = CubeDefsGet( FORM_FULL_CUBE );
    vec3_t origin = { 0.3f, 2.0f, 0.6f };
    vec3_t direction = { 0.1f, -1.0f, 0.05f };
    for ( auto _ : state ) {
        // The start value is larger than any hit distance here, so the first hit replaces it; it
        // stays at 1e30 when no face is hit.
        float nearest = 1e30f;
        for ( int32_t i = 0; i < cube->quads.nb_elements; i++ ) {
            const block_quad_t *q = &MARRAY_AT( &cube->quads, block_quad_t, i );
            // Each quad is tested as two triangles, (0,1,2) then (2,3,0). The second is tried only
            // when the first gives a negative value, which this loop treats as a miss.
            float t = RayIntersectsTriangle( &origin, &direction, &q->vertices[ 0 ], &q->vertices[ 1 ],
                                             &q->vertices[ 2 ] );
            if ( t < 0.0f ) {
                t = RayIntersectsTriangle( &origin, &direction, &q->vertices[ 2 ], &q->vertices[ 3 ],
                                           &q->vertices[ 0 ] );
            }
            // Only non-negative distances count, and the smallest one is kept.
            if ( t >= 0.0f && t < nearest ) {
                nearest = t;
            }
        }
        benchmark::DoNotOptimize( nearest );
    }
    CubeDefsDestroy();
}
BENCHMARK( BM_RayAgainstCubeFaces );

}  // namespace
