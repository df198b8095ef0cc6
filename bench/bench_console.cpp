// The console log's cost per line: ConsoleLog2 of 100-byte lines against the
// least a locked log can do, the same lines copied into a 150-slot ring of
// std::string under a std::mutex. Both sides log the same lines and are timed
// by the same median of samples, alone and beside a second thread that logs
// all the while (as the chunk mesh builder does while the first terrain joins).
// Goal: ratio at most 2 alone; beside the second writer it is reported.
//
// BM_ConsoleDrawOpen: the open console over a full log of 150 entries of 100
// bytes, drawn at 1920 x 1080 into an off-screen target by the game's own
// call (backdrop, every row, the prompt and the caret, one upload and one draw
// each). The anchor, timed in the same run with the same statistic (the
// median frame): the same quads, recorded from the same calls, uploaded and
// drawn by a bare GL loop with the same programs, uniforms and textures. Goal:
// ratio at most 1.5, and no allocation in a frame (the main thread's tracked
// allocations over all timed frames). Release build, Mesa's llvmpipe; without
// a display it starts itself again on a virtual one.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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
#include "c_screen_ref.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"

namespace {

constexpr int32_t kLineBytes = 100;  // the break included
constexpr int32_t kLinesPerSample = 1000;
constexpr int32_t kSamples = 200;
constexpr int32_t kLines = 16;  // distinct lines, so no side logs one text over and over

// The anchor: a ring of strings, each slot reused as the console reuses its entries.
struct StringRing {
    std::mutex mutex;
    std::array<std::string, CONSOLE_LOG_ENTRIES> slots;
    int32_t head = 0;
    void Log( const std::string &line ) {
        std::lock_guard<std::mutex> lock( mutex );
        // The line without its break, as the console keeps it.
        slots[ head ].assign( line.data(), line.size() - 1 );
        head = head + 1 == CONSOLE_LOG_ENTRIES ? 0 : head + 1;
    }
};

std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for ( int32_t i = 0; i < kLines; i++ ) {
        std::string line( kLineBytes - 1, (char)( 'a' + i ) );
        line += '\n';
        lines.push_back( line );
    }
    return lines;
}

void RunConsoleLog( benchmark::State &state, bool second_writer ) {
    BenchCoreUp();
    static const bool mutexes = MutexArrayCreate() == SUCCESS;
    if ( !mutexes ) {
        state.SkipWithError( "the numbered mutexes could not be made" );
        return;
    }
    console_t *console = &client.ui_state.console;
    ConsoleInit( console );
    if ( ConsoleCreate( console ) != SUCCESS ) {
        state.SkipWithError( "the console could not be created" );
        return;
    }
    const std::vector<std::string> lines = Lines();
    StringRing ring;
    std::atomic<bool> stop{ false };
    std::thread writer;
    if ( second_writer ) {
        writer = std::thread( [ & ] {
            int32_t i = 0;
            while ( !stop.load( std::memory_order_relaxed ) ) {
                ConsoleLog2( lines[ i ].c_str(), TIMESTAMP_CURRENT_FRAME );
                ring.Log( lines[ i ] );
                i = ( i + 1 ) % kLines;
            }
        } );
    }
    std::vector<double> pass, anchor;
    bool failed = false;
    for ( auto _ : state ) {
        for ( int32_t sample = 0; sample < kSamples; sample++ ) {
            auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kLinesPerSample; n++ ) {
                failed |= ConsoleLog2( lines[ n % kLines ].c_str(), TIMESTAMP_CURRENT_FRAME ) != SUCCESS;
            }
            pass.push_back( Seconds( start ) );
            start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kLinesPerSample; n++ ) {
                ring.Log( lines[ n % kLines ] );
            }
            anchor.push_back( Seconds( start ) );
            benchmark::DoNotOptimize( ring.slots.data() );
        }
    }
    stop = true;
    if ( writer.joinable() ) {
        writer.join();
    }
    ConsoleDestroy( console );
    if ( failed ) {
        state.SkipWithError( "a line failed to log" );
        return;
    }
    const double p = Median( pass ) / kLinesPerSample;
    const double a = Median( anchor ) / kLinesPerSample;
    state.counters[ "console_ns_per_line" ] = 1e9 * p;
    state.counters[ "anchor_ns_per_line" ] = 1e9 * a;
    state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
    printf( "console log%s: %.1f ns per 100-byte line, string ring under a mutex %.1f ns, ratio %.3f (goal at most 2%s)\n",
            second_writer ? " beside a second writer" : "", 1e9 * p, 1e9 * a, a > 0.0 ? p / a : 0.0,
            second_writer ? ", reported" : "" );
}

void BM_ConsoleLog( benchmark::State &state ) {
    RunConsoleLog( state, false );
}
BENCHMARK( BM_ConsoleLog )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

void BM_ConsoleLogBesideASecondWriter( benchmark::State &state ) {
    RunConsoleLog( state, true );
}
BENCHMARK( BM_ConsoleLogBesideASecondWriter )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

// --- Drawing the open console -------------------------------------------------------------

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrames = 200;

// The window, the programs, the texture manager over the manifest, the three
// faces at used height 1080 and the interface images (solid 64 x 64 squares).
struct DrawBench : BenchFontedInterface {
    DrawBench() : BenchFontedInterface( kWidth, kHeight, CONSOLE_BACKDROP_IMAGE + 1 ) {}
};

// One draw as the console made it: the program, the uniforms, the texture and
// the container's vertices and indices.
struct RecordedDraw {
    int32_t program;
    font_uniforms_t uniforms;
    uint32_t texture;
    std::vector<gal_vertex_t> vertices;
    std::vector<uint16_t> indices;
};

void Record( int32_t program, std::vector<RecordedDraw> *draws ) {
    const toc_t *toc = &client.toc_dynamic_2d;
    if ( toc->tpts.nb_elements != 1 ) {
        return;
    }
    const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
    RecordedDraw draw;
    draw.program = program;
    draw.uniforms = print_state.uniforms;
    draw.texture = TextureManagerSlot( &GalSingleton.texture_manager, tpt->texture_id )->gl_texture_id;
    const gal_vertex_t *v = (const gal_vertex_t *)tpt->vertices.elements;
    draw.vertices.assign( v, v + TptVertexCount( tpt ) );
    const uint16_t *i = (const uint16_t *)tpt->indices.elements;
    draw.indices.assign( i, i + TptIndexCount( tpt ) );
    draws->push_back( draw );
}

// The console's draws, recorded by making the same calls it makes with the
// layout it chose (read back from its geometry after a frame).
std::vector<RecordedDraw> RecordConsole( const std::vector<std::string> &entries ) {
    std::vector<RecordedDraw> draws;
    const console_t *console = &client.ui_state.console;
    const bbox_t clip = { 0, 0, kWidth, kHeight, 1 };
    FontManagerSelectFace( 0, true );
    print_state.uniforms.text_color[ 0 ] = 1.0f;
    print_state.uniforms.text_color[ 1 ] = print_state.uniforms.text_color[ 2 ] = 0.0f;
    print_state.uniforms.text_alpha = 1.0f;
    GalRasterDrawAlphaClipped( MARRAY_AT( &client.textures_ui, int32_t, CONSOLE_BACKDROP_IMAGE ), 0, 0, kWidth, kHeight,
                               1.0f, CONSOLE_BACKDROP_OPACITY, &clip, 0 );
    Record( PROGRAM_RASTER, &draws );
    // The log's rows, newest at the bottom, above the prompt.
    std::vector<std::pair<const std::string *, int32_t>> rows;  // entry, byte offset; top row first
    const int32_t columns = console->columns;
    for ( int32_t e = (int32_t)entries.size() - 1; e >= 0 && (int32_t)rows.size() < console->rows - 1; e-- ) {
        const int32_t length = (int32_t)entries[ e ].size();
        for ( int32_t at = ( length - 1 ) / columns * columns; at >= 0 && (int32_t)rows.size() < console->rows - 1;
              at -= columns ) {
            rows.insert( rows.begin(), { &entries[ e ], at } );
        }
    }
    const int32_t first_row = console->rows - 1 - (int32_t)rows.size() + 1;
    for ( size_t r = 0; r < rows.size(); r++ ) {
        const std::string &text = *rows[ r ].first;
        const int32_t at = rows[ r ].second;
        print_state.pixel_aligned = 1;
        print_state.x = 0;
        print_state.y = kHeight - ( first_row + (int32_t)r ) * console->line_height;
        GalPrintCharsClipped( text.data() + at, std::min( columns, (int32_t)text.size() - at ), &clip );
        Record( PROGRAM_FONT, &draws );
    }
    print_state.x = 0;
    print_state.y = kHeight - console->rows * console->line_height;
    GalPrintCharsClipped( "> ", 2, &clip );
    Record( PROGRAM_FONT, &draws );
    print_state.x = console->char_advance + console->caret_width / 2;
    GalPrintCharsClipped( "|", 1, &clip );
    Record( PROGRAM_FONT, &draws );
    return draws;
}

void BareDraw( const std::vector<RecordedDraw> &draws, toc_t *buffers ) {
    for ( const RecordedDraw &draw : draws ) {
        glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, draw.program ) );
        if ( draw.program == PROGRAM_FONT ) {
            const font_uniforms_t &u = draw.uniforms;
            glUniform3fv( GalSingleton.font_text_color, 1, u.text_color );
            glUniform1fv( GalSingleton.font_text_alpha, 1, &u.text_alpha );
            glUniform3fv( GalSingleton.font_shadow_color, 1, u.shadow_color );
            glUniform2fv( GalSingleton.font_shadow_offset, 1, u.shadow_offset );
            glUniform1fv( GalSingleton.font_shadow_alpha, 1, &u.shadow_alpha );
        }
        glBindVertexArray( buffers->vertex_array_id );
        glBindBuffer( GL_ARRAY_BUFFER, buffers->vertex_buffer_id );
        glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)( draw.vertices.size() * sizeof( gal_vertex_t ) ),
                      draw.vertices.data(), GL_STREAM_DRAW );
        glBufferData( GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)( draw.indices.size() * sizeof( uint16_t ) ),
                      draw.indices.data(), GL_STREAM_DRAW );
        glBindTexture( GL_TEXTURE_2D, draw.texture );
        glDrawElementsBaseVertex( GL_TRIANGLES, (GLsizei)draw.indices.size(), GL_UNSIGNED_SHORT, nullptr, 0 );
        glBindVertexArray( 0 );
        glUseProgram( 0 );
    }
}

void BM_ConsoleDrawOpen( benchmark::State &state ) {
    DrawBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    console_t *console = &client.ui_state.console;
    ConsoleInit( console );
    if ( ConsoleCreate( console ) != SUCCESS ) {
        state.SkipWithError( "the console could not be created" );
        return;
    }
    // 150 distinct entries of 100 bytes.
    std::vector<std::string> entries;
    for ( int32_t e = 0; e < CONSOLE_LOG_ENTRIES; e++ ) {
        std::string line;
        for ( int32_t i = 0; i < kLineBytes; i++ ) {
            line += ( i + e ) % 9 == 8 ? ' ' : (char)( 33 + ( i * 7 + e * 3 ) % 94 );
        }
        entries.push_back( line );
        ConsoleLog2( ( line + "\n" ).c_str(), TIMESTAMP_CURRENT_FRAME );
    }
    client.ui_state.console_open = 1;
    client.ui_state.caret_blink_counter = 0;  // the caret drawn
    client.fps_line = 0;
    GalSetResolutionMatrices( kWidth, kHeight, 70 );
    GalUploadGlobalMatrices();
    toc_t anchor_buffers;
    BenchInterfaceContainersUp( &anchor_buffers );
    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );
    // One frame first: the geometry, and every container at its size.
    bool failed = DrawConsoleLogActiveMessages() != SUCCESS;
    const std::vector<RecordedDraw> draws = RecordConsole( entries );
    size_t quads = 0;
    for ( const RecordedDraw &draw : draws ) {
        quads += draw.vertices.size() / 4;
    }
    const int32_t thread = MThreadGetId();
    int32_t allocations = -1;
    std::vector<double> pass, anchor;
    for ( auto _ : state ) {
        const int32_t allocations_before = thread >= 0 ? thread_descriptors[ thread ].allocation_count : 0;
        for ( int32_t f = 0; f < kFrames && !failed; f++ ) {
            auto start = std::chrono::steady_clock::now();
            glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
            failed |= DrawConsoleLogActiveMessages() != SUCCESS;
            glFinish();
            pass.push_back( Seconds( start ) );
        }
        if ( thread >= 0 ) {
            allocations = thread_descriptors[ thread ].allocation_count - allocations_before;
        }
        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
        for ( int32_t f = 0; f < kFrames; f++ ) {
            auto start = std::chrono::steady_clock::now();
            glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
            BareDraw( draws, &anchor_buffers );
            glFinish();
            anchor.push_back( Seconds( start ) );
        }
    }
    if ( failed ) {
        state.SkipWithError( "a console frame failed to draw" );
    } else {
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "console_frame_ms" ] = 1000.0 * p;
        state.counters[ "anchor_frame_ms" ] = 1000.0 * a;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = 1.5;
        state.counters[ "draws" ] = (double)draws.size();
        state.counters[ "quads" ] = (double)quads;
        state.counters[ "allocations_per_frame" ] = allocations < 0 ? -1.0 : (double)allocations / kFrames;
        printf( "console drawn open: %.3f ms a frame (%zu draws, %zu quads), bare GL loop %.3f ms, ratio %.3f (goal "
                "at most 1.5); %d allocations in %d frames (goal 0)\n",
                1000.0 * p, draws.size(), quads, 1000.0 * a, a > 0.0 ? p / a : 0.0, allocations, kFrames );
    }
    glBindSampler( 0, 0 );
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    ConsoleDestroy( console );
    client.ui_state.console_open = 0;
}
BENCHMARK( BM_ConsoleDrawOpen )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
