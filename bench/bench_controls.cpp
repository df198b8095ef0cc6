// Control drawing. Release build; it needs a display and, without one, starts
// itself again on a virtual display (scripts/with_virtual_display), from the
// repository root as scripts/bench runs it. Mesa's llvmpipe.
//
// BM_ControlsFeedbackEdit: the feedback form's text edit, 1600 x 720 units,
// focused with the caret showing at the end of 3,000 bytes of words, drawn
// at 1920 x 1080 by the interface's own walk: placed and clipped, its text
// split into lines anew, the field frame's pieces and every visible line
// uploaded and drawn one by one. The anchor, in the same run with the same
// statistic (the median frame): the same frame pieces and glyph quads,
// recorded from the first frame, uploaded and drawn by a bare GL loop with
// the same programs, textures and uniforms. Goal: ratio at most 1.5.
// Also printed: the tracked allocations of one frame, which should be the
// line array of the one text control and nothing else.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_shown_control.h"
#include "c_texture_manager.h"
#include "c_ui_state.h"
#include "c_text_measure.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_menu_definition.h"
#include "cs_threads.h"
#include "sys_window.h"

#include "bench_gl_support.h"
#include "bench_support.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kTextBytes = 3000;

// Words of 2 to 9 letters and single blanks, exactly kTextBytes long.
std::string Words() {
    std::string text;
    for ( int32_t n = 0; (int32_t)text.size() < kTextBytes; n++ ) {
        const int32_t length = 2 + ( n * 5 ) % 8;
        for ( int32_t i = 0; i < length; i++ ) {
            text += (char)( 'a' + ( n * 7 + i * 3 ) % 26 );
        }
        text += ' ';
    }
    text.resize( kTextBytes );
    return text;
}

// One upload and draw as the first frame made it.
struct Piece {
    bool font;
    uint32_t texture;
    font_uniforms_t uniforms;
    std::vector<gal_vertex_t> vertices;
    std::vector<uint16_t> indices;
};

std::vector<Piece> *recording = nullptr;

void Record( bool font ) {
    const toc_t *toc = &client.toc_dynamic_2d;
    if ( recording == nullptr || toc->tpts.nb_elements != 1 ) {
        return;
    }
    const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
    Piece p;
    p.font = font;
    p.texture = TextureManagerSlot( &GalSingleton.texture_manager, tpt->texture_id )->gl_texture_id;
    p.uniforms = print_state.uniforms;
    const gal_vertex_t *v = (const gal_vertex_t *)tpt->vertices.elements;
    p.vertices.assign( v, v + TptVertexCount( tpt ) );
    const uint16_t *i = (const uint16_t *)tpt->indices.elements;
    p.indices.assign( i, i + TptIndexCount( tpt ) );
    if ( !p.vertices.empty() ) {
        recording->push_back( p );
    }
}

bool RecordRaster( const toc_t * ) {
    Record( false );
    return true;
}

void RecordText( void ) { Record( true ); }

struct ControlsBench : BenchFontedInterface {
    ControlsBench() : BenchFontedInterface( kWidth, kHeight, 68 ) {}
};

// The menu: a free root over the used area and the edit, focused, its
// cursor at the end of the words.
bool BuildMenu( menu_t *menu ) {
    menu_definition_t definition;
    menu_definition_tInit( &definition );
    menu_definition_tCreate( &definition );
    control_definition_t t;
    control_definition_tInit( &t );
    control_definition_tCreate( &t );
    const std::string words = Words();
    MStringCopyChars( &t.text, words.c_str() );
    t.x_ref = 60;
    t.y_ref = 200;
    t.enabled = 1;
    bool ok = MenuDefinitionStackStart( &definition, CONTROL_STACK_FREE, 1728, 1080, 0 ) == SUCCESS &&
              MenuDefinitionAddTextEdit( &definition, &t, 1600, 720 ) == SUCCESS;
    control_definition_tDestroy( &t );
    MTreeInit( &menu->tree );
    MTreeCreate( &menu->tree, sizeof( shown_control_t ), &shown_control_t_class_methods );
    MenuResetInteractionState( menu );
    ok = ok && ShownControlTreeFromDefinitions( &menu->tree, &definition.tree ) == SUCCESS;
    menu_definition_tDestroy( &definition );
    if ( !ok ) {
        return false;
    }
    MTreeForEach( &menu->tree, ShownControlResetLayoutState, nullptr );
    shown_control_t *root = (shown_control_t *)MTreeNodeGetData( menu->tree.root );
    root->definition.x_ref = 0;
    root->definition.y_ref = 0;
    shown_control_t *edit = (shown_control_t *)MTreeNodeGetDataForChildNode( &menu->tree, menu->tree.root, 0 );
    edit->definition.x_ref = 60;
    edit->definition.y_ref = 200;
    edit->cursor_position = kTextBytes;
    edit->state = WIDGET_STATE_FOCUSED;
    menu->control_focused = edit;
    return true;
}

void BM_ControlsFeedbackEdit( benchmark::State &state ) {
    ControlsBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    menu_t menu;
    if ( !BuildMenu( &menu ) ) {
        state.SkipWithError( "the menu could not be built" );
        return;
    }
    toc_t anchor_buffers;
    BenchInterfaceContainersUp( &anchor_buffers );
    BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );
    ui_draw_context_t draw = {};
    draw.screen_ref = &client.screen_ref;
    draw.caret_visible = 1;
    draw.drawn_menu = &menu;
    auto frame = [&]() {
        FontManagerSelectFace( 1, false );
        return MTreeForEach( &menu.tree, ShownControlDraw, &draw ) == SUCCESS;
    };
    std::vector<Piece> recorded;
    recording = &recorded;
    gal_raster_seam = RecordRaster;
    shown_control_text_seam = RecordText;
    bool ok = frame();
    gal_raster_seam = nullptr;
    shown_control_text_seam = nullptr;
    recording = nullptr;
    thread_descriptor_t *thread = &thread_descriptors[ MThreadGetId() ];
    const int32_t allocations_before = thread->allocation_count;
    ok = ok && frame();
    const int32_t allocations = thread->allocation_count - allocations_before;
    // What the line array alone costs: a string per line and the buffer's
    // steps of growth (doubling from one element).
    int32_t lines = 0, buffer_steps = 0;
    {
        const shown_control_t *edit = menu.control_focused;
        const RenderedFace *face = FontManagerGetRenderedFaceByIndex( 1 );
        const text_advances_t advances = RenderedFaceAdvances( face );
        MArray split;
        MArrayCreate( &split, (int32_t)sizeof( MString ), &mstring_class_methods );
        MArrayStringSplit( &split, &edit->definition.text, 1600 - 2 * 6, &advances );
        lines = MArraySize( &split );
        MArrayDestroy( &split );
        for ( int32_t capacity = 0; capacity < lines; capacity = capacity == 0 ? 1 : 2 * capacity ) {
            buffer_steps++;
        }
    }
    int32_t glyph_pieces = 0;
    for ( const Piece &p : recorded ) {
        glyph_pieces += p.font ? 1 : 0;
    }
    if ( !ok ) {
        state.SkipWithError( "the drawing failed" );
    } else {
        std::vector<double> pass, anchor;
        for ( auto _ : state ) {
            for ( int32_t f = 0; f < 100; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                frame();
                glFinish();
                pass.push_back( Seconds( start ) );

                start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                for ( const Piece &p : recorded ) {
                    if ( p.font ) {
                        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
                        glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_FONT ) );
                        const font_uniforms_t &u = p.uniforms;
                        glUniform3fv( GalSingleton.font_text_color, 1, u.text_color );
                        glUniform1fv( GalSingleton.font_text_alpha, 1, &u.text_alpha );
                        glUniform3fv( GalSingleton.font_shadow_color, 1, u.shadow_color );
                        glUniform2fv( GalSingleton.font_shadow_offset, 1, u.shadow_offset );
                        glUniform1fv( GalSingleton.font_shadow_alpha, 1, &u.shadow_alpha );
                    } else {
                        glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER ) );
                    }
                    glEnable( GL_DEPTH_TEST );
                    glBindVertexArray( anchor_buffers.vertex_array_id );
                    glBindBuffer( GL_ARRAY_BUFFER, anchor_buffers.vertex_buffer_id );
                    glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)( p.vertices.size() * sizeof( gal_vertex_t ) ),
                                  p.vertices.data(), GL_STREAM_DRAW );
                    glBufferData( GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)( p.indices.size() * sizeof( uint16_t ) ),
                                  p.indices.data(), GL_STREAM_DRAW );
                    glBindTexture( GL_TEXTURE_2D, p.texture );
                    glDrawElementsBaseVertex( GL_TRIANGLES, (GLsizei)p.indices.size(), GL_UNSIGNED_SHORT, nullptr, 0 );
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
        state.counters[ "goal_ratio" ] = 1.5;
        state.counters[ "allocations_per_frame" ] = allocations;
        state.counters[ "text_runs" ] = glyph_pieces;
        state.counters[ "line_array_allocations" ] = lines + buffer_steps;
        state.counters[ "pieces" ] = (double)recorded.size();
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        printf( "feedback edit: %.3f ms, bare loop %.3f ms, ratio %.3f (goal at most 1.5); %d uploads of which %d "
                "text runs; %d allocations per frame, the line array's own %d (%d lines, %d buffer steps)\n",
                1000.0 * p, 1000.0 * a, a > 0.0 ? p / a : 0.0, (int)recorded.size(), glyph_pieces, allocations,
                lines + buffer_steps, lines, buffer_steps );
    }
    glBindSampler( 0, 0 );
    glDisable( GL_BLEND );
    BenchOffscreenTargetRelease( &target );
    GalTocReleaseResources( &anchor_buffers );
    toc_tDestroy( &anchor_buffers );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    toc_tDestroy( &client.toc_dynamic_2d );
    MTreeDestroy( &menu.tree );
}
BENCHMARK( BM_ControlsFeedbackEdit )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
