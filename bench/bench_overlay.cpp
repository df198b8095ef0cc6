// The interface overlay of one playing frame. Run on a virtual display
// (scripts/with_virtual_display), release build, Mesa's llvmpipe.
//
// BM_OverlayFrame: DrawUserInterfaceOverlay in a 1920 x 1080 window while
// playing: the crosshair, a short effect over the whole window, the HUD with
// 3 + 3 + 10 + 3 + 3 icon elements (anchors 3 to 7), the panel with three bars
// neither empty nor full, a heads-up menu of 60 image controls, and the
// console layer with no line to show. The clock line is off, so that every
// draw is a picture quad. The anchor, timed in the same run with the same
// statistic (the median frame): the same quads with the same textures,
// recorded from the first frame, each rectangle uploaded once and drawn once
// with the raster program by a bare GL loop. Goal: ratio at most 1.5, and the
// main thread's tracked allocations per frame (only text controls' line
// arrays may allocate; this menu has none).
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_bbox.h"
#include "c_console.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_screen_ref.h"
#include "c_texture_manager.h"
#include "c_transactional_hud_element.h"
#include "cs_menu_definition.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "sys_window.h"

namespace {

constexpr double kGoalRatio = 1.5;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrames = 200;
constexpr int32_t kMenuControls = 60;

double effect_now = 0.0;
double EffectClock() { return effect_now; }

// The effect holds still: a sleep fading in, half way.
void HoldEffect() {
    client.ui_state.short_sfx_type = SHORT_SFX_SLEEP;
    client.ui_state.short_sfx_ending = 0;
    client.ui_state.short_sfx_restart = 0;
    client.ui_state.short_sfx_start = 0.0;
    client.ui_state.short_sfx_duration = 3.0;
    effect_now = 1.5;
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
        }
    }
}

// The heads-up menu: 60 pictures of 80 x 60 on a free stack, 10 to a row.
bool MakeHudMenu( menu_t *menu ) {
    menu_definition_t definition;
    menu_definition_tInit( &definition );
    menu_definition_tCreate( &definition );
    control_definition_t c;
    control_definition_tInit( &c );
    control_definition_tCreate( &c );
    c.type = CONTROL_STACK_FREE;
    c.width_ref = 1728;
    c.height_ref = 1080;
    MTreeInsert( &definition.tree, &c );
    for ( int32_t i = 0; i < kMenuControls; i++ ) {
        ControlDefinitionEmpty( &c );
        c.type = CONTROL_STACK_FREE;
        c.image_resource_id = 14 + i % 40;
        c.x_ref = (int16_t)( 100 + ( i % 10 ) * 90 );
        c.y_ref = (int16_t)( 300 + ( i / 10 ) * 70 );
        c.width_ref = 80;
        c.height_ref = 60;
        MTreeInsert( &definition.tree, &c );
    }
    control_definition_tDestroy( &c );
    const bool ok = MenuCopyFromDefinition( menu, &definition ) == SUCCESS;
    menu_definition_tDestroy( &definition );
    return ok;
}

void BM_OverlayFrame( benchmark::State &state ) {
    BenchCoreUp();
    if ( MThreadGetId() < 0 ) {
        MThreadStart( THREAD_ID_MAIN );
    }
    static const bool mutexes = MutexArrayCreate() == SUCCESS;
    std::string problem;
    sys_window_t *window = nullptr;
    if ( !mutexes || !BenchWindowAndGalUp( kWidth, kHeight, &window, &problem ) ||
         !BenchManifestAndTexturesUp( &problem ) ) {
        state.SkipWithError( problem.empty() ? "no mutexes" : problem.c_str() );
        return;
    }
    MString error;
    MStringInit( &error );
    if ( GalpProgramsCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
        fprintf( stderr, "graphics: %s\n", MStringText( &error ) );
        abort();
    }
    ImageUnitsBindDefaultSamplers();
    GalMatricesReset();
    GalSetResolutionMatrices( kWidth, kHeight, 70 );
    ScreenRefUpdate( &client.screen_ref, kWidth, kHeight );
    screen_bbox = { 0, 0, kWidth, kHeight, 1 };
    if ( FontManagerCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
        fprintf( stderr, "fonts: %s\n", MStringText( &error ) );
        abort();
    }
    BenchSolidInterfacePicturesUp( 68 );
    toc_t anchor_buffers;
    BenchInterfaceContainersUp( &anchor_buffers );
    UiStateInit( &client.ui_state );
    client.ui_state.draw_context.screen_ref = &client.screen_ref;
    client.ui_state.show_time = 0;
    menu_tCreate( &client.ui_state.hud_menu );
    const bool menu_ok = MakeHudMenu( &client.ui_state.hud_menu );
    FillContainers();
    client.energy_values[ HUD_ENERGY_SPIRIT ] = 20000;
    client.energy_values[ HUD_ENERGY_STAMINA ] = 12000;
    client.energy_value_2 = 120;
    client.state = CLIENT_STATE_PLAYING;
    client.sleep_state = SLEEP_STATE_AWAKE;
    short_sfx_clock = EffectClock;
    HoldEffect();
    glViewport( 0, 0, kWidth, kHeight );

    bench_recorded_draws.clear();
    gal_raster_seam = BenchRecordDraws;
    const bool recorded_ok = menu_ok && DrawUserInterfaceOverlay() == SUCCESS;
    gal_raster_seam = nullptr;
    size_t quads = 0;
    for ( const BenchRecordedDraw &d : bench_recorded_draws ) {
        quads += d.vertices.size() / 4;
    }
    // At least the crosshair, the effect, 22 squares and 22 icons, the panel
    // and three two-quad bars, and a picture for each of the menu's controls
    // (the anchor replays whatever the frame drew).
    const size_t expected_quads = 1 + 1 + 44 + 1 + 6 + kMenuControls;
    if ( !recorded_ok || quads < expected_quads ) {
        fprintf( stderr, "the overlay frame made %zu quads, at least %zu expected (%s)\n", quads, expected_quads,
                 recorded_ok ? "drawn" : ErrorText() );
        state.SkipWithError( "the overlay frame is not the one described" );
    } else {
        const int32_t thread = MThreadGetId();
        int32_t allocations = -1;
        std::vector<double> pass, anchor;
        bool failed = false;
        for ( auto _ : state ) {
            const int32_t before = thread >= 0 ? thread_descriptors[ thread ].allocation_count : 0;
            for ( int32_t f = 0; f < kFrames && !failed; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                HoldEffect();
                failed = DrawUserInterfaceOverlay() != SUCCESS;
                glFinish();
                pass.push_back( Seconds( start ) );
            }
            if ( thread >= 0 ) {
                allocations = thread_descriptors[ thread ].allocation_count - before;
            }
            for ( int32_t f = 0; f < kFrames; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                BenchBareDrawRecorded( &anchor_buffers );
                glFinish();
                anchor.push_back( Seconds( start ) );
            }
        }
        if ( failed ) {
            state.SkipWithError( "a frame failed" );
        }
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "pass_frame_us" ] = 1.0e6 * p;
        state.counters[ "anchor_frame_us" ] = 1.0e6 * a;
        state.counters[ "quads" ] = (double)quads;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = kGoalRatio;
        state.counters[ "allocations_per_frame" ] = allocations < 0 ? -1.0 : (double)allocations / kFrames;
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        printf( "overlay frame: %.1f us, bare loop %.1f us, ratio %.3f (goal at most %.1f); %d allocations in %d "
                "frames\n",
                1.0e6 * p, 1.0e6 * a, a > 0.0 ? p / a : 0.0, kGoalRatio, allocations, kFrames );
    }
    short_sfx_clock = nullptr;
    UiStateDestroy( &client.ui_state );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    for ( int32_t i = 0; i < MArraySize( &client.textures_ui ); i++ ) {
        TextureManagerRemove( MARRAY_AT( &client.textures_ui, int32_t, i ) );
    }
    MArrayDestroy( &client.textures_ui );
    FontManagerDestroy();
    GalpProgramsRelease();
    TextureManagerDestroy( &GalSingleton.texture_manager );
    ManifestDestroy( &client.manifest );
    MStringDestroy( &error );
    SysWindowDestroy( window );
}
BENCHMARK( BM_OverlayFrame )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
