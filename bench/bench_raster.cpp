// Interface images. Run on a virtual display (scripts/with_virtual_display),
// release build, Mesa's llvmpipe.
//
// BM_RasterMenuFrame: a menu frame at 1200 x 675 (used height 675) of 20
// plain frames with centres, 10 panels, 5 scroll bars with thumbs and 10
// icons, 310 rectangles, each drawn by the interface's own calls (one upload
// of the 2D container and one draw each). The anchor, timed in the same run
// with the same statistic (the median frame): the same 310 quads with the
// same textures, recorded from the first frame, each uploaded once and drawn
// once with the raster program by a bare GL loop. Goal: ratio at most 1.3.
// Microseconds per rectangle are printed for both.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "c_bbox.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "sys_window.h"

#include "bench_gl_support.h"
#include "bench_support.h"

namespace {

constexpr double kGoalRatio = 1.3;
constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 675;
constexpr int32_t kFrames = 200;
constexpr int32_t kRectangles = 310;

double Seconds( std::chrono::steady_clock::time_point start ) {
    return std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
}

double Median( std::vector<double> v ) {
    std::sort( v.begin(), v.end() );
    return v.empty() ? 0.0 : v[ v.size() / 2 ];
}

// What the anchor draws: each rectangle's texture and four vertices.
std::vector<BenchRecordedQuad> recorded;

bool Record( const toc_t *toc ) {
    if ( toc->tpts.nb_elements == 1 ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
        if ( TptVertexCount( tpt ) == 4 ) {
            BenchRecordedQuad q;
            q.texture_id = tpt->texture_id;
            memcpy( q.vertices, tpt->vertices.elements, sizeof( q.vertices ) );
            recorded.push_back( q );
        }
    }
    return true;
}

// The menu frame: 310 rectangles through the interface's calls.
bool DrawMenuFrame( const bbox_t *clip ) {
    bool ok = true;
    for ( int32_t i = 0; i < 20; i++ ) {
        const int32_t x = 10 + ( i % 5 ) * 230, y = 10 + ( i / 5 ) * 160;
        ok = ok && GalRasterDrawImageWithBorders( x, y, 220, 150, clip, 14, 0, 21, 22, 23, 24, 25, 1.0f ) == SUCCESS;
    }
    for ( int32_t i = 0; i < 10; i++ ) {
        ok = ok && GalRasterDrawFill( 20 + i * 110, 500, 100, 80, clip, 0.8f ) == SUCCESS;
    }
    for ( int32_t i = 0; i < 5; i++ ) {
        int32_t reported = 0;
        ok = ok && GalRasterDrawScrollBar( 100 + i * 200, 20, 40, 400, clip, &reported, 1000, -100 * i, 200 ) == SUCCESS;
    }
    for ( int32_t i = 0; i < 10; i++ ) {
        ok = ok && GalRasterDrawResource( 8000 + i, 30 + i * 60, 600, 48, 48 ) == SUCCESS;
    }
    return ok;
}

void BM_RasterMenuFrame( benchmark::State &state ) {
    BenchCoreUp();
    std::string problem;
    sys_window_t *window = nullptr;
    if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) ) {
        state.SkipWithError( problem.c_str() );
        return;
    }
    BenchInterfaceGraphicsUp( kWidth, kHeight );
    BenchSolidInterfacePicturesUp( 68 );
    toc_t anchor_buffers;
    BenchInterfaceContainersUp( &anchor_buffers );
    ScreenRefUpdate( &client.screen_ref, kWidth, kHeight );  // a 16:9 window is used whole
    screen_bbox = { 0, 0, kWidth, kHeight, 1 };
    const bbox_t clip = screen_bbox;

    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glEnable( GL_DEPTH_TEST );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );

    // One frame recorded for the anchor.
    recorded.clear();
    gal_raster_seam = Record;
    const bool recorded_ok = DrawMenuFrame( &clip );
    gal_raster_seam = nullptr;
    if ( !recorded_ok || (int32_t)recorded.size() != kRectangles ) {
        fprintf( stderr, "the menu frame drew %d rectangles, %d expected\n", (int)recorded.size(), kRectangles );
        state.SkipWithError( "the menu frame is not the one described" );
    } else {
        std::vector<double> pass, anchor;
        for ( auto _ : state ) {
            for ( int32_t f = 0; f < kFrames; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                if ( !DrawMenuFrame( &clip ) ) {
                    state.SkipWithError( "a draw failed" );
                    break;
                }
                glFinish();
                pass.push_back( Seconds( start ) );

                start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                BenchBareDrawQuads( &anchor_buffers, recorded );
                glFinish();
                anchor.push_back( Seconds( start ) );
            }
        }
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "pass_frame_ms" ] = 1000.0 * p;
        state.counters[ "anchor_frame_ms" ] = 1000.0 * a;
        state.counters[ "pass_us_per_rectangle" ] = 1.0e6 * p / kRectangles;
        state.counters[ "anchor_us_per_rectangle" ] = 1.0e6 * a / kRectangles;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = kGoalRatio;
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        printf( "interface images: %.2f us per rectangle, bare loop %.2f us, ratio %.3f (goal %.1f)\n",
                1.0e6 * p / kRectangles, 1.0e6 * a / kRectangles, a > 0.0 ? p / a : 0.0, kGoalRatio );
    }
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    BenchInterfaceGraphicsDown();
    SysWindowDestroy( window );
}
BENCHMARK( BM_RasterMenuFrame )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace
