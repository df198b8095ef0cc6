// The world frame. Run on a virtual display (scripts/with_virtual_display, or
// by hand: the program relaunches itself on one), release build, Mesa's
// llvmpipe, 1200 x 675.
//
// The scene: the drawn set of a full join (the generated window of
// bench_client_window.h: 2,401 visible chunks over seven levels, meshed and
// merged by the mesh builder's own pass), the sky box, the water set, and 200
// humans of the shipped model in front of the eye, at noon.
//
//   BM_WorldFrame   Draw3dWorld (sky, terrain, entities posed anew every
//                   frame, water, composite) against a bare GL loop in the
//                   same run that draws the same buffers with the same
//                   programs into the same targets (the entities posed once
//                   beforehand; no emitters, no hand-over). Goal: ratio at
//                   most 1.3. Also: ms per frame, cores, triangles.
//   BM_SwapCommit   the swap frame's two commits of that set (GalCommitTocData
//                   on its terrain and water containers) against glBufferData
//                   of the same bytes, laid out beforehand, into two buffers.
//                   Goal: ratio at most 1.2; set_bytes is the set's size.
//
// Each iteration times both sides one right after the other, alternating
// which goes first, and waits for the GL to finish (glFinish) inside each
// timing; the counters are medians.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_client_window.h"
#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_chunk_meshes.h"
#include "c_client_model.h"
#include "c_client_world.h"
#include "c_draw_entities.h"
#include "c_draw_world.h"
#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_texture_manager.h"
#include "cs_marray_string.h"
#include "cs_model_io.h"
#include "sys_window.h"

namespace {

constexpr double kGoalFrameRatio = 1.3;
constexpr double kGoalCommitRatio = 1.2;
constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 675;
constexpr int32_t kHumans = 200;

int64_t Triangles( const toc_t *toc ) {
    int64_t indices = 0;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        indices += MARRAY_AT( &toc->tpts, tpt_t, p ).indices.nb_elements;
    }
    return indices / 3;
}

// Vertex and index bytes of a container, as a commit gives them.
void TocBytes( const toc_t *toc, std::vector<uint8_t> *vertices, std::vector<uint8_t> *indices ) {
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
        const uint8_t *v = (const uint8_t *)tpt->vertices.elements;
        const uint8_t *i = (const uint8_t *)tpt->indices.elements;
        vertices->insert( vertices->end(), v, v + (size_t)tpt->vertices.nb_elements * 4 );
        indices->insert( indices->end(), i, i + (size_t)tpt->indices.nb_elements * 2 );
    }
}

// Everything the frame needs, built once: the window and context, the
// programs, the models with their textures, the join's window meshed into the
// back set and offered, the targets, the sky, the humans and the eye.
struct WorldFrameScene {
    bool up = false;
    std::string problem;
    sys_window_t *window = nullptr;
    ModelIO mio;
    MArray names;
    int32_t terrain_texture = -1;
    int32_t water_texture = -1;

    WorldFrameScene() {
        if ( !BenchClientWindowUp() ) {
            problem = "the join's window did not fill";
            return;
        }
        if ( !BenchWindowAndGalUp( kWidth, kHeight, &window, &problem ) ) {
            return;
        }
        if ( !BenchManifestAndTexturesUp( &problem ) ) {
            return;
        }
        MString error;
        MStringInit( &error );
        ModelIOInit( &mio );
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        bool read = false;
        const bool models = ModelIOCreate( &mio ) == SUCCESS &&
                            MArrayStringAppendFromFile( &names, MSTRING_LITERAL( CLIENT_MODEL_LIST_FILE ), &read ) ==
                                SUCCESS &&
                            read && ClientModelsCreate() == SUCCESS &&
                            ClientModelsLoadDescriptions( &mio, &client.manifest, &names, &error ) == SUCCESS &&
                            MStringIsEmpty( &error ) && ClientModelsLoadTextures( &error ) == SUCCESS &&
                            MStringIsEmpty( &error );
        if ( !models || GalpProgramsCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "models or programs: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        ImageUnitsBindDefaultSamplers();
        GalMatricesReset();
        GalSetResolutionMatrices( kWidth, kHeight, 70 );
        glViewport( 0, 0, kWidth, kHeight );
        glEnable( GL_DEPTH_TEST );
        glDepthFunc( GL_LEQUAL );
        glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
        glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
        glEnable( GL_BLEND );
        bool complete = false;
        FrameBuffersCreate( kWidth, kHeight, &complete );
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        if ( !complete ) {
            problem = "the frame buffers are not complete";
            return;
        }

        // The terrain's faces on textures of our own, then the builder's
        // pass over the join's window.
        const uint8_t stone[ 16 ] = { 120, 110, 100, 255, 130, 120, 110, 255, 110, 100, 90, 255, 125, 115, 105, 255 };
        const uint8_t water[ 16 ] = { 30, 60, 160, 200, 30, 60, 160, 200, 30, 60, 160, 200, 30, 60, 160, 200 };
        TextureManagerAddSlot( &GalSingleton.texture_manager, &terrain_texture );
        TextureManagerAdd2( &GalSingleton.texture_manager, stone, 2, 2, terrain_texture, 5000 );
        TextureManagerAddSlot( &GalSingleton.texture_manager, &water_texture );
        TextureManagerAdd2( &GalSingleton.texture_manager, water, 2, 2, water_texture, 5001 );
        MArrayDestroy( &client.textures_terrain );
        MArrayCreate( &client.textures_terrain, 12, nullptr );
        for ( int32_t material = 1; material <= 7; material++ ) {
            const int32_t id = material == 2 ? water_texture : terrain_texture;
            const int32_t entry[ 3 ] = { id, id, id };
            MArrayAppend( &client.textures_terrain, entry );
        }
        for ( int32_t s = 0; s < client_world.slot_count; s++ ) {
            if ( !( ClientWorldStatusGet( &client_world, s ) & CHUNK_NO_DATA ) ) {
                ClientWorldStatusSet( &client_world, s, CHUNK_DIRTY_ALL_BLOCKS );
            }
        }
        client.mipmap_min = 0;
        client.mipmap_max = 6;
        if ( UpdateChunks() != SUCCESS || UpdateMegaTocs() != SUCCESS || client_world.mega_ready != 1 ) {
            problem = "the builder's pass failed";
            return;
        }
        if ( ClientWorldTocsAllocateResources( &client_world, &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = "the sky";
            return;
        }
        MStringDestroy( &error );
        GalTocSetUp( &client.toc_dynamic_3d );
        GalTocAllocateResources( &client.toc_dynamic_3d, true );

        // The viewer (a record that draws nothing) and 200 humans ahead of
        // it, in the player's chunk: frame blocks 64 to 79 with radius 4.
        const int32_t slot = ClientWorldReceiverSlot( &client_world, 0, 0, 0, 0 );
        if ( slot < 0 ) {
            problem = "no player's chunk";
            return;
        }
        const float centre = 16.0f * (float)client_world.visible_terrain[ 0 ] + 8.0f;
        MArray *list = &MonsterListEntry( slot )->list_volatile;
        entity_record_t viewer;
        memset( &viewer, 0, sizeof( viewer ) );
        MArrayAppend( list, &viewer );
        for ( int32_t i = 0; i < kHumans; i++ ) {
            const float position[ 3 ] = { centre - 15.0f + 1.5f * (float)( i % 20 ), centre,
                                          centre - 4.0f - 1.5f * (float)( i / 20 ) };
            const entity_record_t r = BenchCrowdHuman( i, position );
            MArrayAppend( list, &r );
        }
        client_entities.own_slot = slot;
        client_entities.own_position = 0;
        client_world.own_entity_found = 1;
        client.camera_mode = CAMERA_MODE_FREE;
        client.free_camera_position[ 0 ] = centre;
        client.free_camera_position[ 1 ] = centre + 6.0f;
        client.free_camera_position[ 2 ] = centre + 8.0f;
        client.free_camera_yaw = 0.0f;
        client.free_camera_pitch = -15.0f;
        client.free_camera_roll = 0.0f;
        client.daytime = 0.5f;
        client.daytime_auto = true;
        client.fog_1 = 24.0f * 16.0f;
        client.fog_2 = 32.0f * 16.0f;
        client.ambient_color[ 0 ] = client.ambient_color[ 1 ] = client.ambient_color[ 2 ] = 1.0f;
        client.saturation = 1.0f;
        up = true;
    }
};

WorldFrameScene &Scene() {
    static WorldFrameScene scene;
    return scene;
}

double FinishedSeconds( std::chrono::steady_clock::time_point start ) {
    glFinish();
    return Seconds( start );
}

// The bare loop: the same targets, programs, uniforms and buffers, in the
// same order, with plain GL calls.
void BareFrame( const float view[ 16 ], const float eye[ 3 ], const toc_t *set, const toc_t *posed ) {
    gal_singleton_t &g = GalSingleton;
    const GLuint standard = MARRAY_AT( &g.programs, uint32_t, PROGRAM_STD );
    const GLuint water = MARRAY_AT( &g.programs, uint32_t, PROGRAM_WATER );
    const GLuint composite = MARRAY_AT( &g.programs, uint32_t, PROGRAM_FULL_SCREEN );
    glBindFramebuffer( GL_FRAMEBUFFER, g.scene_fb );
    glClearColor( 1, 0, 0, 0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    glUseProgram( standard );
    const float fog[ 2 ] = { client.fog_1, client.fog_2 };
    glUniform2fv( g.std_fog_distance, 1, fog );
    glUniform3fv( g.std_camera_position, 1, eye );
    glUniform3fv( g.std_ambient_color, 1, client.ambient_color );
    glUniform1f( g.std_saturation, client.saturation );
    glUniformMatrix4fv( g.std_model_to_camera_matrix, 1, GL_FALSE, view );
    glUniform4fv( g.std_sky_colors, 4, g.sky_colors );
    BenchBareDrawToc( &client_world.sky );
    BenchBareDrawToc( &set[ MEGA_TOC_TERRAIN ] );
    BenchBareDrawToc( posed );
    glBindFramebuffer( GL_FRAMEBUFFER, g.water_fb );
    glClearColor( 1, 1, 0, 1 );
    glClear( GL_COLOR_BUFFER_BIT );
    glBlendEquationSeparate( GL_MAX, GL_FUNC_ADD );
    glUseProgram( water );
    glUniformMatrix4fv( g.water_model_to_camera_matrix, 1, GL_FALSE, view );
    BenchBareDrawToc( &set[ MEGA_TOC_WATER ] );
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glClearColor( 1, 0, 0, 0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    glUseProgram( composite );
    glBindVertexArray( g.fullscreen_vertex_array );
    FrameBuffersBindCompositeSources();
    glDrawArrays( GL_TRIANGLES, 0, 6 );
    glBindVertexArray( 0 );
    glUseProgram( 0 );
}

void BM_WorldFrame( benchmark::State &state ) {
    WorldFrameScene &scene = Scene();
    if ( !scene.up ) {
        state.SkipWithError( scene.problem.c_str() );
        return;
    }
    // The first frame takes the set over and commits it.
    if ( Draw3dWorld() != SUCCESS ) {
        state.SkipWithError( "the first frame failed" );
        return;
    }
    const toc_t *set = client_world.mega_tocs[ 1 - client_world.mega_back_index ];
    camera_eye_t eye;
    ClientCameraGetEye( &eye );
    float view[ 16 ];
    DrawWorldViewMatrix( &eye, view );
    const float eye_position[ 3 ] = { eye.position.x, eye.position.y, eye.position.z };
    toc_t posed;
    GalTocSetUp( &posed );
    GalTocAllocateResources( &posed, true );
    BuildVolatileEntities( &posed, &client_entities.entries, 0 );
    posed.valid_toc = 1;
    GalCommitTocData( &posed );

    std::vector<double> frame_seconds, bare_seconds;
    bool bare_first = true;
    for ( auto _ : state ) {
        auto time_frame = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            DrawWorldUploadProjection();
            if ( Draw3dWorld() != SUCCESS ) {
                abort();
            }
            frame_seconds.push_back( FinishedSeconds( start ) );
            client.frame_counter.fetch_add( 1, std::memory_order_relaxed );
        };
        auto time_bare = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            DrawWorldUploadProjection();
            BareFrame( view, eye_position, set, &posed );
            bare_seconds.push_back( FinishedSeconds( start ) );
        };
        if ( bare_first ) {
            time_bare();
            time_frame();
        } else {
            time_frame();
            time_bare();
        }
        bare_first = !bare_first;
        state.SetIterationTime( frame_seconds.back() );
    }
    const double frame = Median( frame_seconds );
    const double bare = Median( bare_seconds );
    state.counters[ "frame_ms" ] = frame * 1e3;
    state.counters[ "bare_ms" ] = bare * 1e3;
    state.counters[ "ratio" ] = bare > 0.0 ? frame / bare : 0.0;
    state.counters[ "goal_ratio" ] = kGoalFrameRatio;
    state.counters[ "triangles" ] = (double)( Triangles( &client_world.sky ) + Triangles( &set[ MEGA_TOC_TERRAIN ] ) +
                                              Triangles( &set[ MEGA_TOC_WATER ] ) + Triangles( &posed ) );
    state.counters[ "terrain_triangles" ] = (double)Triangles( &set[ MEGA_TOC_TERRAIN ] );
    state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
    state.counters[ "load_average" ] = LoadAverage();
    GalTocReleaseResources( &posed );
    toc_tDestroy( &posed );
}

void BM_SwapCommit( benchmark::State &state ) {
    WorldFrameScene &scene = Scene();
    if ( !scene.up ) {
        state.SkipWithError( scene.problem.c_str() );
        return;
    }
    // Run alone, the set is still offered: the swap frame takes it.
    if ( client_world.mega_ready == 1 ) {
        DrawWorldTakeMegaSet();
    }
    toc_t *set = client_world.mega_tocs[ 1 - client_world.mega_back_index ];
    std::vector<uint8_t> vertices, indices;
    TocBytes( &set[ MEGA_TOC_TERRAIN ], &vertices, &indices );
    TocBytes( &set[ MEGA_TOC_WATER ], &vertices, &indices );
    GLuint buffers[ 2 ] = { 0, 0 };
    glGenBuffers( 2, buffers );
    std::vector<double> commit_seconds, plain_seconds;
    bool plain_first = true;
    for ( auto _ : state ) {
        auto time_commit = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            GalCommitTocData( &set[ MEGA_TOC_TERRAIN ] );
            GalCommitTocData( &set[ MEGA_TOC_WATER ] );
            commit_seconds.push_back( FinishedSeconds( start ) );
        };
        auto time_plain = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            glBindBuffer( GL_ARRAY_BUFFER, buffers[ 0 ] );
            glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)vertices.size(), vertices.data(), GL_STATIC_DRAW );
            glBindBuffer( GL_ARRAY_BUFFER, buffers[ 1 ] );
            glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)indices.size(), indices.data(), GL_STATIC_DRAW );
            glBindBuffer( GL_ARRAY_BUFFER, 0 );
            plain_seconds.push_back( FinishedSeconds( start ) );
        };
        if ( plain_first ) {
            time_plain();
            time_commit();
        } else {
            time_commit();
            time_plain();
        }
        plain_first = !plain_first;
        state.SetIterationTime( commit_seconds.back() );
    }
    glDeleteBuffers( 2, buffers );
    const double commit = Median( commit_seconds );
    const double plain = Median( plain_seconds );
    state.counters[ "set_bytes" ] = (double)( vertices.size() + indices.size() );
    state.counters[ "commit_ms" ] = commit * 1e3;
    state.counters[ "buffer_data_ms" ] = plain * 1e3;
    state.counters[ "ratio" ] = plain > 0.0 ? commit / plain : 0.0;
    state.counters[ "goal_ratio" ] = kGoalCommitRatio;
    state.counters[ "load_average" ] = LoadAverage();
}

}  // namespace

BENCHMARK( BM_WorldFrame )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 40 );
BENCHMARK( BM_SwapCommit )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 60 );

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
