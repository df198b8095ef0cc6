// The heads-up display's drawing. Run on a virtual display
// (scripts/with_virtual_display), release build, Mesa's llvmpipe.
//
// BM_HudFrame: one playing frame's HUD at 1920 x 1080: TransactionalHudDraw
// with 3 elements at the bottom left, 3 in the bottom row, 10 at the bottom
// right, 3 at the top right and 3 in the centre (each an icon square with an
// icon; no font is loaded, so the texts cost only their layout), the panel
// with three bars neither empty nor full (two quads each), and a short
// effect over the whole window (ShortSfxDraw). The anchor, timed in the same
// run with the same statistic (the median frame): the same quads with the
// same textures, recorded from the first frame, each rectangle uploaded once
// and drawn once with the raster program by a bare GL loop. Goal: ratio at
// most 1.5. Nothing is allocated per frame but the 2D container's growth in
// the first one.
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
#include "c_transactional_hud_element.h"
#include "sys_window.h"

#include "bench_gl_support.h"
#include "bench_support.h"

namespace {

constexpr double kGoalRatio = 1.5;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrames = 200;

double Seconds( std::chrono::steady_clock::time_point start ) {
    return std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
}

double Median( std::vector<double> v ) {
    std::sort( v.begin(), v.end() );
    return v.empty() ? 0.0 : v[ v.size() / 2 ];
}

double effect_now = 0.0;
double EffectClock() { return effect_now; }

bool DrawHudFrame() {
    // The effect holds still: a sleep fading in, half way.
    client.ui_state.short_sfx_type = SHORT_SFX_SLEEP;
    client.ui_state.short_sfx_ending = 0;
    client.ui_state.short_sfx_restart = 0;
    client.ui_state.short_sfx_start = 0.0;
    client.ui_state.short_sfx_duration = 3.0;
    effect_now = 1.5;
    return ShortSfxDraw() == SUCCESS && TransactionalHudDraw() == SUCCESS;
}

void FillContainers() {
    const int32_t counts[ 5 ] = { 3, 3, 3, 10, 3 };  // anchors 3 to 7
    for ( int32_t anchor = 3; anchor <= 7; anchor++ ) {
        MArray *container = HudContainerByAnchor( anchor );
        for ( int32_t i = 0; i < counts[ anchor - 3 ]; i++ ) {
            int32_t index = -1;
            TransactionalHudAppend( container, anchor, &index );
            transactional_hud_element_t *element = &MARRAY_AT( container, transactional_hud_element_t, index );
            element->icon_resource = 8000 + i % 68;
            element->id = i + 1;
            element->target_death_timestamp = 1 << 30;  // alive through the run
            MStringCopyChars( &element->text, "Notice" );
        }
    }
}

void BM_HudFrame( benchmark::State &state ) {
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
    ScreenRefUpdate( &client.screen_ref, kWidth, kHeight );
    screen_bbox = { 0, 0, kWidth, kHeight, 1 };
    UiStateInit( &client.ui_state );
    FillContainers();
    client.energy_values[ HUD_ENERGY_SPIRIT ] = 20000;
    client.energy_values[ HUD_ENERGY_STAMINA ] = 12000;
    client.energy_value_2 = 120;
    short_sfx_clock = EffectClock;

    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glEnable( GL_DEPTH_TEST );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );

    // 1 effect + 22 squares and 22 icons + the panel and 3 bars.
    const int32_t expected_draws = 1 + 2 * 22 + 4;
    bench_recorded_draws.clear();
    gal_raster_seam = BenchRecordDraws;
    const bool recorded_ok = DrawHudFrame();
    gal_raster_seam = nullptr;
    if ( !recorded_ok || (int32_t)bench_recorded_draws.size() != expected_draws ) {
        fprintf( stderr, "the HUD frame made %d draws, %d expected\n", (int)bench_recorded_draws.size(), expected_draws );
        state.SkipWithError( "the HUD frame is not the one described" );
    } else {
        std::vector<double> pass, anchor;
        for ( auto _ : state ) {
            for ( int32_t f = 0; f < kFrames; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                if ( !DrawHudFrame() ) {
                    state.SkipWithError( "a draw failed" );
                    break;
                }
                glFinish();
                pass.push_back( Seconds( start ) );

                start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                BenchBareDrawRecorded( &anchor_buffers );
                glFinish();
                anchor.push_back( Seconds( start ) );
            }
        }
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "pass_frame_us" ] = 1.0e6 * p;
        state.counters[ "anchor_frame_us" ] = 1.0e6 * a;
        state.counters[ "draws" ] = expected_draws;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = kGoalRatio;
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        printf( "HUD frame: %.1f us, bare loop %.1f us, ratio %.3f (goal %.1f)\n", 1.0e6 * p, 1.0e6 * a,
                a > 0.0 ? p / a : 0.0, kGoalRatio );
    }
    short_sfx_clock = nullptr;
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    UiStateDestroy( &client.ui_state );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    BenchInterfaceGraphicsDown();
    SysWindowDestroy( window );
}
BENCHMARK( BM_HudFrame )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace
