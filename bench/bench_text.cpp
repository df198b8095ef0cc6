// Text drawing. Release build; it needs a display and, without one, starts
// itself again on a virtual display (scripts/with_virtual_display), from the
// repository root as scripts/bench runs it. Mesa's llvmpipe.
//
// BM_TextLayout: 100-character lines laid out into the 2D container with
// face 1 loaded at used height 1080, without drawing (the container has no
// GPU objects). The anchor, in the same run with the same statistic (the
// median line): a plain loop writing the same 36-byte vertices and 16-bit
// indices, recorded from the first line, into arrays reserved beforehand.
// Goal: ratio at most 2. Glyphs per second per core are printed for both.
//
// BM_TextConsoleFrame: a console frame of 40 lines of 100 characters drawn
// at 1200 x 675 by the interface's own call (one upload and one draw per
// line). The anchor: the same 40 uploads and draws of the same quads with the
// font program and the same uniforms through a bare GL loop. Goal: ratio at
// most 1.3.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c_bbox.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_texture_manager.h"
#include "cs_manifest.h"
#include "sys_window.h"

#include "bench_gl_support.h"
#include "bench_support.h"

namespace {

// Measures text layout and drawing against hand-written baselines that replay the engine's own
// output. TextBench brings up the window, programs, textures and fonts in a fixed order, and its
// destructor releases programs and textures only when their flags show they came up. Each
// benchmark first lays out text once and copies the container's part with Record, so both sides
// work from the same vertices and indices. Pass and anchor samples alternate inside one iteration
// and are compared by median, so drift on the machine reaches both. print_state and
// client.toc_dynamic_2d are shared globals that each benchmark sets before use and destroys at its
// end.
constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 675;
constexpr int32_t kLineLength = 100;
constexpr int32_t kConsoleLines = 40;

// A console line: printable characters, some blanks.
std::string Line( int32_t n ) {
    std::string line;
    for ( int32_t i = 0; i < kLineLength; i++ ) {
        // Blanks fall where (i + n) % 9 == 8, so the pattern shifts with n. Other characters stay
        // in 33..126. For n = 0: i = 0 gives 33, i = 1 gives 40, and i = 8 is a blank.
        line += ( i + n ) % 9 == 8 ? ' ' : (char)( 33 + ( i * 7 + n * 3 ) % 94 );
    }
    return line;
}

// The window, the programs, the texture manager over the manifest and the
// three faces loaded at used height 1080.
struct TextBench {
    // Set only as the constructor's last step, after every earlier step succeeded; otherwise
    // problem holds the reason.
    bool up = false;
    std::string problem;
    sys_window_t *window = nullptr;
    // These flags tell the destructor which steps finished, so it releases only what exists.
    bool textures = false;
    bool programs = false;

    // The order matters: the window and GAL come before the textures, and the programs before the
    // samplers and matrices. The 1920 x 1080 screen reference is set before FontManagerCreate, so
    // the faces load for that height.
    TextBench() {
        BenchCoreUp();
        if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) ) {
            return;
        }
        if ( !BenchManifestAndTexturesUp( &problem ) ) {
            return;
        }
        textures = true;
        MString error;
        MStringInit( &error );
        // A failure is either a non-SUCCESS return or a non-empty message; both count.
        if ( GalpProgramsCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "no programs: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        programs = true;
        ImageUnitsBindDefaultSamplers();
        GalMatricesReset();
        ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
        if ( FontManagerCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "the fonts did not load: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        MStringDestroy( &error );
        // BM_TextConsoleFrame later fetches this face's atlas by the same index 1.
        FontManagerSelectFace( 1, false );
        up = true;
    }
    // FontManagerDestroy and ManifestDestroy run even when the constructor stopped early.
    ~TextBench() {
        FontManagerDestroy();
        if ( programs ) {
            GalpProgramsRelease();
        }
        if ( textures ) {
            TextureManagerDestroy( &GalSingleton.texture_manager );
        }
        ManifestDestroy( &client.manifest );
        if ( window != nullptr ) {
            SysWindowDestroy( window );
        }
    }
};

// The container's one part as it stands: its vertices and indices.
struct RecordedLine {
    std::vector<gal_vertex_t> vertices;
    std::vector<uint16_t> indices;
};

// Copies only when the container holds exactly one part. With zero or several parts it returns
// empty vectors, and any loop over them does nothing.
RecordedLine Record( const toc_t *toc ) {
    RecordedLine r;
    if ( toc->tpts.nb_elements == 1 ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
        const gal_vertex_t *v = (const gal_vertex_t *)tpt->vertices.elements;
        r.vertices.assign( v, v + TptVertexCount( tpt ) );
        const uint16_t *i = (const uint16_t *)tpt->indices.elements;
        r.indices.assign( i, i + TptIndexCount( tpt ) );
    }
    return r;
}

void BM_TextLayout( benchmark::State &state ) {
    TextBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    GalTocSetUp( &client.toc_dynamic_2d );  // no GPU objects: laid out, not drawn
    const bbox_t clip = { 0, 0, 1920, 1080, 1 };
    const std::string line = Line( 0 );
    // pixel_aligned and y are set once here. The loop resets only x, so every repeat starts where
    // the recorded line started.
    print_state.pixel_aligned = 1;
    print_state.x = 0;
    print_state.y = 500;
    // This first layout is both the failure check and the source Record copies. The timed calls
    // below ignore their result.
    if ( GalPrintCharsClipped( line.data(), kLineLength, &clip ) != SUCCESS ) {
        state.SkipWithError( "the layout failed" );
        toc_tDestroy( &client.toc_dynamic_2d );
        return;
    }
    const RecordedLine recorded = Record( &client.toc_dynamic_2d );
    std::vector<gal_vertex_t> vertices;
    std::vector<uint16_t> indices;
    // Reserved to the recorded sizes, so clear() keeps the capacity and the anchor loop never
    // reallocates.
    vertices.reserve( recorded.vertices.size() );
    indices.reserve( recorded.indices.size() );
    constexpr int32_t kRepeats = 200;  // lines per sample, so a sample outlasts the clock's grain
    std::vector<double> pass, anchor;
    for ( auto _ : state ) {
        // 500 samples of 200 lines per side. A line's time is the median sample divided by
        // kRepeats.
        for ( int32_t sample = 0; sample < 500; sample++ ) {
            auto start = std::chrono::steady_clock::now();
            for ( int32_t r = 0; r < kRepeats; r++ ) {
                print_state.x = 0;
                GalPrintCharsClipped( line.data(), kLineLength, &clip );
            }
            pass.push_back( Seconds( start ) );
            benchmark::DoNotOptimize( client.toc_dynamic_2d.tpts.elements );

            start = std::chrono::steady_clock::now();
            for ( int32_t r = 0; r < kRepeats; r++ ) {
                vertices.clear();
                indices.clear();
                // Takes the vertices four at a time, one quad per glyph; q + 3 < size drops any
                // tail shorter than four. The second quad has base 4, giving indices 4, 5, 6, 4,
                // 6, 7: two triangles. The base is 16-bit, which 100 characters of four vertices
                // each keep far below.
                for ( size_t q = 0; q + 3 < recorded.vertices.size(); q += 4 ) {
                    const uint16_t base = (uint16_t)vertices.size();
                    for ( int32_t k = 0; k < 4; k++ ) {
                        vertices.push_back( recorded.vertices[ q + k ] );
                    }
                    for ( uint16_t corner : { 0, 1, 2, 0, 2, 3 } ) {
                        indices.push_back( (uint16_t)( base + corner ) );
                    }
                }
                benchmark::DoNotOptimize( vertices.data() );
                benchmark::DoNotOptimize( indices.data() );
            }
            anchor.push_back( Seconds( start ) );
        }
    }
    const double p = Median( pass ) / kRepeats;
    const double a = Median( anchor ) / kRepeats;
    // Four vertices per glyph, as the anchor loop assumes.
    const double glyphs = (double)recorded.vertices.size() / 4;
    state.counters[ "pass_glyphs_per_s" ] = p > 0.0 ? glyphs / p : 0.0;
    state.counters[ "anchor_glyphs_per_s" ] = a > 0.0 ? glyphs / a : 0.0;
    // Reports zero instead of dividing when the anchor's median is zero.
    state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
    printf( "text layout: %.3g glyphs per second per core, plain vertex loop %.3g, ratio %.3f (goal at most 2)\n",
            p > 0.0 ? glyphs / p : 0.0, a > 0.0 ? glyphs / a : 0.0, a > 0.0 ? p / a : 0.0 );
    toc_tDestroy( &client.toc_dynamic_2d );
}
// One iteration, because the sampling and the medians happen inside the function.
BENCHMARK( BM_TextLayout )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

void BM_TextConsoleFrame( benchmark::State &state ) {
    TextBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    // Replaces the constructor's 1920 x 1080 reference with the console size before any line is
    // laid out.
    ScreenRefUpdate( &client.screen_ref, kWidth, kHeight );
    GalSetResolutionMatrices( kWidth, kHeight, 70 );
    GalUploadGlobalMatrices();
    toc_t anchor_buffers;
    // A separate container whose vertex array and buffers the bare loop uploads into; it is
    // released and destroyed at the end.
    BenchInterfaceContainersUp( &anchor_buffers );
    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    // Colour blends by source alpha; the target's alpha takes the source alpha (ONE, ZERO).
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );
    glBindSampler( 0, GalSingleton.sampler_linear_clamp );
    print_state.uniforms.text_color[ 0 ] = print_state.uniforms.text_color[ 1 ] =
        print_state.uniforms.text_color[ 2 ] = 1.0f;
    print_state.uniforms.text_alpha = 1.0f;
    const bbox_t clip = { 0, 0, kWidth, kHeight, 1 };
    std::vector<std::string> lines;
    for ( int32_t n = 0; n < kConsoleLines; n++ ) {
        lines.push_back( Line( n ) );
    }
    const RenderedFace *face = FontManagerGetRenderedFaceByIndex( 1 );
    const GLuint atlas = TextureManagerSlot( &GalSingleton.texture_manager, face->texture_id )->gl_texture_id;
    auto console = [&]( std::vector<RecordedLine> *record ) {
        bool ok = true;
        for ( int32_t n = 0; n < kConsoleLines; n++ ) {
            print_state.pixel_aligned = 1;
            print_state.x = 4;
            print_state.y = kHeight - 16 * ( n + 1 );
            ok = ok && GalPrintCharsClipped( lines[ n ].data(), kLineLength, &clip ) == SUCCESS;
            if ( record != nullptr ) {
                record->push_back( Record( &client.toc_dynamic_2d ) );
            }
        }
        return ok;
    };
    std::vector<RecordedLine> recorded;
    // This untimed run checks every line and records the quads the anchor replays.
    if ( !console( &recorded ) ) {
        state.SkipWithError( "a line failed" );
    } else {
        const font_uniforms_t &u = print_state.uniforms;
        std::vector<double> pass, anchor;
        for ( auto _ : state ) {
            // 200 frames per side, alternating, each timed on its own.
            for ( int32_t f = 0; f < 200; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                console( nullptr );
                // glFinish keeps the GPU's work inside the timed span.
                glFinish();
                pass.push_back( Seconds( start ) );

                start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                for ( const RecordedLine &line : recorded ) {
                    // The program, depth test and five uniforms are set again for each line, not
                    // once per frame.
                    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_FONT ) );
                    glEnable( GL_DEPTH_TEST );
                    glUniform3fv( GalSingleton.font_text_color, 1, u.text_color );
                    glUniform1fv( GalSingleton.font_text_alpha, 1, &u.text_alpha );
                    glUniform3fv( GalSingleton.font_shadow_color, 1, u.shadow_color );
                    glUniform2fv( GalSingleton.font_shadow_offset, 1, u.shadow_offset );
                    glUniform1fv( GalSingleton.font_shadow_alpha, 1, &u.shadow_alpha );
                    glBindVertexArray( anchor_buffers.vertex_array_id );
                    glBindBuffer( GL_ARRAY_BUFFER, anchor_buffers.vertex_buffer_id );
                    // Storage is respecified for every line as stream data. The element buffer
                    // upload uses the binding held by the vertex array bound above.
                    glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)( line.vertices.size() * sizeof( gal_vertex_t ) ),
                                  line.vertices.data(), GL_STREAM_DRAW );
                    glBufferData( GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)( line.indices.size() * sizeof( uint16_t ) ),
                                  line.indices.data(), GL_STREAM_DRAW );
                    glBindTexture( GL_TEXTURE_2D, atlas );
                    // A null offset and base vertex 0 draw from the start of the buffers just
                    // uploaded.
                    glDrawElementsBaseVertex( GL_TRIANGLES, (GLsizei)line.indices.size(), GL_UNSIGNED_SHORT, nullptr,
                                              0 );
                    glBindVertexArray( 0 );
                    glUseProgram( 0 );
                }
                glFinish();
                anchor.push_back( Seconds( start ) );
            }
        }
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "pass_frame_ms" ] = 1000.0 * p;
        state.counters[ "anchor_frame_ms" ] = 1000.0 * a;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = 1.3;
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        printf( "console frame: %.3f ms, bare loop %.3f ms, ratio %.3f (goal at most 1.3)\n", 1000.0 * p,
                1000.0 * a, a > 0.0 ? p / a : 0.0 );
    }
    // Cleanup runs on both paths, because the skip above sits in an if/else rather than returning.
    glBindSampler( 0, 0 );
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
}
BENCHMARK( BM_TextConsoleFrame )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace

int main( int argc, char **argv ) {
    // Runs before benchmark::Initialize, so the display exists before any benchmark creates its
    // window.
    BenchEnsureDisplay( argc, argv, "-screen 0 1280x800x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
