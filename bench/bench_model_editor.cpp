// The model editor against what it cannot do without.
//
// The game's client, created as the game creates it, is in the model editor
// with a model of 1,000 triangles (ten child groups of 50 quads under the
// root, the model's own texture), the root group current so that the
// dashboard lists every group.
//
//   frame_ms     one ClientMainLoop in the editor: both containers filled
//                anew, uploaded and drawn, the dashboard, the swap
//   bare_ms      the anchor on the same window: a clear, the same two
//                containers (as the last frame left them) drawn by a bare
//                GL loop with the standard program, the swap
//   ratio        frame_ms / bare_ms (goal: at most 1.5)
//
//   rebuild_us   a light rebuild: ModelSubtypeFinalize of the model's tree
//                into the drawing data
//   copy_us      the anchor: triangle_group_tCopy of the same tree
//   ratio        rebuild_us / copy_us (goal: at most 2)
//
// Samples alternate between each side and its anchor; medians are compared.
// It needs a display: without one it starts itself again on a virtual
// display of its own (1920 x 1080), from the repository root as scripts/bench
// runs it.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_client_model.h"
#include "c_draw_world.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_model_editor.h"
#include "cs_model_io.h"
#include "cs_process.h"
#include "sys_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFramesPerSample = 10;
constexpr int32_t kRebuildsPerSample = 50;
constexpr int32_t kGroups = 10;
constexpr int32_t kQuadsPerGroup = 50;

struct EditorBench : BenchCreatedClient {
    bool up = false;

    EditorBench() : BenchCreatedClient( "veldmoor-bench-editor" ) {
        if ( !problem.empty() ) {
            return;
        }
        MString report;
        MStringInit( &report );
        const int32_t started = ModelEditorStart( &model_editor, &report );
        MStringDestroy( &report );
        if ( started != SUCCESS || model_editor.current_group == nullptr ) {
            problem = "the editor did not start";
            return;
        }
        // The menu the client starts on goes: the dashboard is drawn.
        client.ui_state.mode &= ~( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU );
        triangle_group_t *root_group = model_editor.current_group;
        for ( int32_t g = 0; g < kGroups; g++ ) {
            if ( AddGroup( root_group ) != SUCCESS ) {
                problem = "no group";
                return;
            }
            triangle_group_t *group = (triangle_group_t *)MArrayGetLast( &root_group->children_groups );
            MStringCopyChars( &group->name, ( "part " + std::to_string( g ) ).c_str() );
            for ( int32_t q = 0; q < kQuadsPerGroup; q++ ) {
                const float x = -1.0f + 0.2f * (float)g;
                const float y = 0.04f * (float)q;
                if ( gmVerticesQuad( &group->children_triangles, { x, y + 0.04f, 0.0f }, { x + 0.2f, y + 0.04f, 0.0f },
                                     { x + 0.2f, y, 0.0f }, { x, y, 0.0f },
                                     "data\\images\\models\\cube.png" ) != SUCCESS ) {
                    problem = "no quad";
                    return;
                }
            }
        }
        // F5 on the group itself: nothing copied, a full rebuild.
        model_editor.current_element = 0;
        client.keys[ MODEL_EDITOR_KEY_F5 ] = 1;
        if ( ProcessKeysInModelEditor() != SUCCESS ) {
            problem = std::string( "the rebuild failed: " ) + ErrorText();
            return;
        }
        const client_model_subtype_t *cms =
            &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 );
        triangles = MArraySize( &cms->triangles );
        uint8_t quit = 0;
        for ( int32_t i = 0; i < 3; i++ ) {
            if ( ClientMainLoop( &quit ) != SUCCESS ) {
                problem = std::string( "a frame failed: " ) + ErrorText();
                return;
            }
        }
        up = true;
    }
    int32_t triangles = 0;
};

EditorBench &Bench() {
    static EditorBench bench;
    return bench;
}

// The anchor's frame: what the editor's frame shows, drawn from the
// containers as they stand.
void BareFrame() {
    float view[ 16 ];
    ModelEditorViewMatrix( view );
    DrawWorldUploadProjection();
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glClearColor( 0.0f, 0.0f, 0.0f, 0.0f );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    glEnable( GL_DEPTH_TEST );
    const GLuint program = MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD );
    glUseProgram( program );
    glUniformMatrix4fv( GalSingleton.std_model_to_camera_matrix, 1, GL_FALSE, view );
    BenchBareDrawToc( &client.toc_dynamic_3d );
    BenchBareDrawToc( &client.toc_editor_terrain );
    glUseProgram( 0 );
    SysWindowSwapBuffers( client.window );
}

void BM_EditorFrame( benchmark::State &state ) {
    EditorBench &bench = Bench();
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    std::vector<double> frames, bares;
    bool ok = true;
    bool bare_first = false;
    for ( auto _ : state ) {
        auto time_bare = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kFramesPerSample; n++ ) {
                BareFrame();
            }
            glFinish();
            bares.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kFramesPerSample );
        };
        if ( bare_first ) {
            time_bare();
        }
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kFramesPerSample; n++ ) {
            uint8_t quit = 0;
            ok = ClientMainLoop( &quit ) == SUCCESS && quit == 0 && ok;
        }
        glFinish();
        const double frame = SecondsBetween( start, std::chrono::steady_clock::now() ) / kFramesPerSample;
        if ( !bare_first ) {
            time_bare();
        }
        bare_first = !bare_first;
        frames.push_back( frame );
        state.SetIterationTime( frame );
    }
    if ( !ok ) {
        state.SkipWithError( "a frame failed" );
        return;
    }
    const double frame = Median( frames );
    const double bare = Median( bares );
    state.counters[ "triangles" ] = bench.triangles;
    state.counters[ "frame_ms" ] = frame * 1e3;
    state.counters[ "bare_ms" ] = bare * 1e3;
    state.counters[ "ratio" ] = bare > 0.0 ? frame / bare : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
    printf( "editor frame (%d triangles) %.3f ms, bare draw %.3f ms, ratio %.2f (goal at most 1.5)\n",
            (int)bench.triangles, frame * 1e3, bare * 1e3, bare > 0.0 ? frame / bare : 0.0 );
}
BENCHMARK( BM_EditorFrame )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 40 );

void BM_LightRebuild( benchmark::State &state ) {
    EditorBench &bench = Bench();
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    model_subtype_t *ms = &MARRAY_AT( &client_editor_model.base_model.model_subtypes, model_subtype_t, 0 );
    client_model_subtype_t *cms = &MARRAY_AT( &client_editor_model.client_model_subtypes, client_model_subtype_t, 0 );
    std::vector<double> rebuilds, copies;
    bool ok = true;
    bool copy_first = false;
    for ( auto _ : state ) {
        auto time_copy = [ & ] {
            double total = 0.0;
            for ( int32_t n = 0; n < kRebuildsPerSample; n++ ) {
                triangle_group_t copy;
                triangle_group_tInit( &copy );
                ok = triangle_group_tCreate( &copy ) == SUCCESS && ok;
                const auto start = std::chrono::steady_clock::now();
                ok = triangle_group_tCopy( &copy, &ms->root_group ) == SUCCESS && ok;
                total += SecondsBetween( start, std::chrono::steady_clock::now() );
                triangle_group_tDestroy( &copy );
            }
            copies.push_back( total / kRebuildsPerSample );
        };
        if ( copy_first ) {
            time_copy();
        }
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kRebuildsPerSample; n++ ) {
            ok = ModelSubtypeFinalize( ms, &cms->skeleton, &cms->triangles ) == SUCCESS && ok;
        }
        const double rebuild = SecondsBetween( start, std::chrono::steady_clock::now() ) / kRebuildsPerSample;
        if ( !copy_first ) {
            time_copy();
        }
        copy_first = !copy_first;
        rebuilds.push_back( rebuild );
        state.SetIterationTime( rebuild );
    }
    if ( !ok ) {
        state.SkipWithError( "a rebuild or a copy failed" );
        return;
    }
    const double rebuild = Median( rebuilds );
    const double copy = Median( copies );
    state.counters[ "rebuild_us" ] = rebuild * 1e6;
    state.counters[ "copy_us" ] = copy * 1e6;
    state.counters[ "ratio" ] = copy > 0.0 ? rebuild / copy : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
    printf( "light rebuild %.1f us, tree copy %.1f us, ratio %.2f (goal at most 2)\n", rebuild * 1e6, copy * 1e6,
            copy > 0.0 ? rebuild / copy : 0.0 );
}
BENCHMARK( BM_LightRebuild )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 100 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
