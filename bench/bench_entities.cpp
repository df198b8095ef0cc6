// Entity drawing. Run on a virtual display (scripts/with_virtual_display),
// release build, Mesa's llvmpipe.
//
// BM_EntitySceneFrame: the standard scene, 27 meshed level-0 chunks around
// the surface of the first spawn column merged into one container with
// GalMergeToc, plus 200 humans posed every frame by DrawVolatileEntities,
// drawn at 1200 x 675 into an offscreen frame buffer. The anchor, timed in
// the same run with the same statistic (the median frame): the same merged
// terrain and the same posed triangles uploaded once and drawn by a bare GL
// loop (the same program, one draw per block). Goal: ratio at most 1.25.
//
// BM_EntityPosing: posing 1,000 humans (BuildVolatileEntities, the CPU part
// of the pass) against the same triangles transformed by a plain loop into
// one float array; the ratio is printed, with the core count.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "c_client_model.h"
#include "c_client_world.h"
#include "c_draw_entities.h"
#include "c_draw_terrain.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_texture_manager.h"
#include "cs_marray_string.h"
#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_world_generation.h"
#include "s_persistent_data_3d.h"
#include "sys_window.h"

#include "bench_gl_support.h"
#include "bench_support.h"

namespace {

// Written to the scene's goal_ratio counter and nothing more: the run reports the ratio and never
// fails on it.
constexpr double kGoalRatio = 1.25;
constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 675;
constexpr int32_t kSceneHumans = 200;
constexpr int32_t kPosingHumans = 1000;
constexpr int32_t kFrames = 100;

// The shipped models with their textures on the graphics layer's manager, the
// lists of one slot; built once for the program.
struct ModelsUp {
    // Built only through Models(), so the descriptions, the model IO and the one-slot entity lists
    // are loaded once and shared by both benchmarks. Textures() is kept apart and must be called
    // later, once a window has made a GL context.
    bool ok = false;
    Manifest manifest;
    ModelIO mio;
    ModelsUp() {
        BenchWorldCoreUp();
        ManifestInit( &manifest );
        ModelIOInit( &mio );
        MArray names;
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        bool read = false;
        MString error;
        MStringInit( &error );
        // The && chain stops at the first failed step. A step can return SUCCESS and still fail
        // the chain: the list file must have been read, and the error text must come back empty.
        ok = ManifestCreate( &manifest, MSTRING_LITERAL( "data\\manifest.txt" ) ) == SUCCESS &&
             ModelIOCreate( &mio ) == SUCCESS &&
             MArrayStringAppendFromFile( &names, MSTRING_LITERAL( CLIENT_MODEL_LIST_FILE ), &read ) == SUCCESS &&
             read && ClientModelsCreate() == SUCCESS &&
             ClientModelsLoadDescriptions( &mio, &manifest, &names, &error ) == SUCCESS && MStringIsEmpty( &error );
        // Prints whatever error text was collected, which can be empty when an early step failed
        // without writing one.
        if ( !ok ) {
            fprintf( stderr, "models: %s\n", MStringText( &error ) );
        }
        MStringDestroy( &error );
        MArrayDestroy( &names );
        // Runs whether or not the models loaded, but the entity lists are created only when ok
        // still holds.
        ClientEntitiesInit();
        ok = ok && ClientEntitiesCreate( 1 ) == SUCCESS;
        client_world.slot_count = -1;
    }
    // Textures need the GL context.
    bool Textures() {
        TextureManagerInit( &GalSingleton.texture_manager );
        MString error;
        MStringInit( &error );
        const bool loaded = TextureManagerCreate( &GalSingleton.texture_manager, &manifest ) == SUCCESS &&
                            ClientModelsLoadTextures( &error ) == SUCCESS && MStringIsEmpty( &error );
        if ( !loaded ) {
            fprintf( stderr, "model textures: %s\n", MStringText( &error ) );
        }
        MStringDestroy( &error );
        return loaded;
    }
};

// A function-local static: constructed on the first call, shared after that.
ModelsUp &Models() {
    static ModelsUp models;
    return models;
}

// n humans of subtype 0 on a grid, turned a little each, into slot 0's list.
void PlaceHumans( int32_t n, float x0, float y0, float z0 ) {
    MArray *list = &MonsterListEntry( 0 )->list_volatile;
    MArrayEmpty( list );
    for ( int32_t i = 0; i < n; i++ ) {
        const float position[ 3 ] = { x0 + 1.5f * (float)( i % 20 ), y0, z0 + 1.5f * (float)( i / 20 ) };
        const entity_record_t r = BenchCrowdHuman( i, position );
        MArrayAppend( list, &r );
    }
}

// Takes its argument by value, so the caller's samples stay in order. With an even count it picks
// the upper middle: 100 frames give index 50. An empty vector gives 0, which the ratio guards
// treat as no ratio.
double Median( std::vector<double> v ) {
    std::sort( v.begin(), v.end() );
    return v.empty() ? 0.0 : v[ v.size() / 2 ];
}

// --- The scene -----------------------------------------------------------------------


// The 3 x 3 x 3 chunks around the surface of column (127, 127), meshed and
// merged into terrain (which has its GPU objects); the surface height in *y.
bool MeshTerrain( toc_t *terrain, int32_t texture, float *surface ) {
    // Elements of 12 bytes, three int32 each: materials 1 to 7 all get the one given texture in
    // every entry.
    MArrayCreate( &client.textures_terrain, 12, NULL );
    for ( int32_t material = 1; material <= 7; material++ ) {
        const int32_t entry[ 3 ] = { texture, texture, texture };
        MArrayAppend( &client.textures_terrain, entry );
    }
    const ucid_t column_id = { 127, -1, 127, 0 };
    Chunk2d *column = nullptr;
    if ( Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column, CHUNK2D_LAYERS_ALL, 1 ) !=
             SUCCESS ||
         column == nullptr ) {
        return false;
    }
    // top is the 16-block layer holding the column's highest block. surface is that height
    // measured from the base of the layer below, plus one. Example: terrain_y_max 70 gives top 4,
    // the layers 3 to 5, base 48 and surface 23.
    const int32_t top = column->terrain_y_max >> 4;
    *surface = (float)( column->terrain_y_max - ( top - 1 ) * 16 + 1 );
    // The order -x, +x, -y, +y, -z, +z fixes which neighbour each slot of neighbours stands for
    // when it is passed to RenderChunk.
    static const int steps[ 6 ][ 3 ] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
    toc_t chunk;
    GalTocSetUp( &chunk );
    bool ok = true;
    // Layers top-1 to top+1 and columns 126 to 128, merged at offsets of 16 per step, so the scene
    // spans 0 to 48 on each axis. A failure stops all three loops.
    for ( int32_t dz = 0; dz < 3 && ok; dz++ ) {
        for ( int32_t dy = 0; dy < 3 && ok; dy++ ) {
            for ( int32_t dx = 0; dx < 3 && ok; dx++ ) {
                const ucid_t id = { (int16_t)( 126 + dx ), (int16_t)( top - 1 + dy ), (int16_t)( 126 + dz ), 0 };
                std::vector<int32_t> blocks;
                std::vector<int32_t> n[ 6 ];
                const int32_t *neighbours[ 6 ];
                ok = ChunkValues( &id, &blocks );
                for ( int s = 0; s < 6 && ok; s++ ) {
                    const ucid_t m = { (int16_t)( id.cx + steps[ s ][ 0 ] ), (int16_t)( id.cy + steps[ s ][ 1 ] ),
                                       (int16_t)( id.cz + steps[ s ][ 2 ] ), 0 };
                    ok = ChunkValues( &m, &n[ s ] );
                    // Points into n[s], which is not touched again before RenderChunk, so the
                    // pointer stays valid for the call.
                    neighbours[ s ] = n[ s ].data();
                }
                // One chunk container serves all 27 chunks and is emptied before each is meshed.
                GalTocEmpty( &chunk );
                ok = ok && RenderChunk( &chunk, blocks.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, neighbours, 1 ) ==
                               SUCCESS;
                chunk.valid_toc = 1;
                ok = ok && GalMergeToc( terrain, &chunk, 16 * dx, 16 * dy, 16 * dz ) == SUCCESS;
            }
        }
    }
    // Only the scratch chunk goes; terrain keeps the merged geometry.
    toc_tDestroy( &chunk );
    return ok;
}

void BM_EntitySceneFrame( benchmark::State &state ) {
    ModelsUp &models = Models();
    if ( !models.ok ) {
        state.SkipWithError( "the models could not be described" );
        return;
    }
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) || !BenchNewGame( &games ) ) {
        state.SkipWithError( "no world" );
        return;
    }
    std::string problem;
    sys_window_t *window = nullptr;
    if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) ) {
        state.SkipWithError( problem.c_str() );
        BenchEndGame();
        return;
    }
    MString error;
    MStringInit( &error );
    // Needs the window's context, so it runs after BenchWindowAndGalUp. A failure here ends the
    // process instead of skipping the benchmark.
    bool ok = models.Textures() && GalpProgramsCreate( &error ) == SUCCESS && MStringIsEmpty( &error );
    if ( !ok ) {
        fprintf( stderr, "graphics: %s\n", MStringText( &error ) );
        abort();
    }
    ImageUnitsBindDefaultSamplers();
    GalMatricesReset();
    GalSetResolutionMatrices( kWidth, kHeight, 70 );
    int32_t rock = -1;
    // One colour, four RGBA pixels: a 2 x 2 texture used for every terrain material.
    const uint8_t pixels[ 16 ] = { 120, 110, 100, 255, 120, 110, 100, 255, 120, 110, 100, 255, 120, 110, 100, 255 };
    TextureManagerAddSlot( &GalSingleton.texture_manager, &rock );
    TextureManagerAdd2( &GalSingleton.texture_manager, pixels, 2, 2, rock, 5000 );
    toc_t terrain, entities, posed;
    GalTocSetUp( &terrain );
    GalTocSetUp( &entities );
    GalTocSetUp( &posed );
    // The GPU objects exist before meshing, so GalMergeToc merges into a container that already
    // has them.
    GalTocAllocateResources( &terrain, true );
    GalTocAllocateResources( &entities, true );
    GalTocAllocateResources( &posed, true );
    float surface = 0.0f;
    ok = ok && MeshTerrain( &terrain, rock, &surface );
    // Called on both paths: once the terrain is meshed, nothing below reads the world.
    BenchEndGame();
    if ( !ok ) {
        state.SkipWithError( "the scene could not be built" );
    } else {
        GalCommitTocData( &terrain );
        PlaceHumans( kSceneHumans, 9.0f, 16.0f + surface, 9.0f );
        // posed is built once for the anchor. The timed pass builds its own geometry into entities
        // every frame.
        BuildVolatileEntities( &posed, &client_entities.entries, 0 );
        posed.valid_toc = 1;
        GalCommitTocData( &posed );
        BenchOffscreenTarget target = BenchOffscreenTargetBind( kWidth, kHeight );
        // The camera 30 blocks above the middle of the scene, 40 back.
        float view[ 16 ] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -24.0f, -( surface + 16.0f + 30.0f ), -( 24.0f + 40.0f ), 1 };
        const GLuint program = MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD );
        glUseProgram( program );
        glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
        // Only the first 64 bytes of the shared matrices, the projection, are written.
        glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, GalSingleton.projection_matrix );
        glBindBuffer( GL_UNIFORM_BUFFER, 0 );
        glUniform3f( GalSingleton.std_camera_position, 24.0f, surface + 46.0f, 64.0f );
        glUniform3f( GalSingleton.std_ambient_color, 1.0f, 1.0f, 1.0f );
        glUniform1f( GalSingleton.std_saturation, 1.0f );
        // Fog starts a million units away, so no drawn block is fogged in either loop.
        glUniform2f( GalSingleton.std_fog_distance, 1.0e6f, 2.0e6f );
        glUniform4fv( GalSingleton.std_sky_colors, 4, GalSingleton.sky_colors );
        glUseProgram( 0 );
        glEnable( GL_DEPTH_TEST );
        glDepthFunc( GL_LEQUAL );
        std::vector<double> pass, anchor;
        for ( auto _ : state ) {
            for ( int32_t f = 0; f < kFrames; f++ ) {
                auto start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                // Keeps the graphics layer's record of the bound program in step with the
                // glUseProgram just after.
                GalSingleton.bound_shader = PROGRAM_STD;
                glUseProgram( program );
                GalRenderToc( &terrain, view );
                if ( DrawVolatileEntities( &entities, view, &client_entities.entries, 0 ) != SUCCESS ) {
                    state.SkipWithError( "the pass failed" );
                    // Leaves only the frame loop; with one iteration the medians are still taken
                    // over the frames done so far.
                    break;
                }
                glFinish();
                pass.push_back( Seconds( start ) );

                start = std::chrono::steady_clock::now();
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                glUseProgram( program );
                // One model-to-camera matrix serves both containers, since neither is moved from
                // world space.
                glUniformMatrix4fv( GalSingleton.std_model_to_camera_matrix, 1, GL_FALSE, view );
                BenchBareDrawToc( &terrain );
                BenchBareDrawToc( &posed );
                glUseProgram( 0 );
                glFinish();
                anchor.push_back( Seconds( start ) );
            }
        }
        const double p = Median( pass );
        const double a = Median( anchor );
        state.counters[ "pass_frame_ms" ] = 1000.0 * p;
        state.counters[ "anchor_frame_ms" ] = 1000.0 * a;
        state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
        state.counters[ "goal_ratio" ] = kGoalRatio;
        // Counted from entities as the last timed frame left it.
        int64_t vertices = 0;
        for ( int32_t i = 0; i < entities.tpts.nb_elements; i++ ) {
            vertices += TptVertexCount( &MARRAY_AT( &entities.tpts, tpt_t, i ) );
        }
        state.counters[ "entity_vertices" ] = (double)vertices;
        state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
        // Released only here, because the target exists only on this path.
        BenchOffscreenTargetRelease( &target );
    }
    // GPU objects, textures and programs go before the window, since freeing them needs its
    // context.
    GalTocReleaseResources( &terrain );
    GalTocReleaseResources( &entities );
    GalTocReleaseResources( &posed );
    toc_tDestroy( &terrain );
    toc_tDestroy( &entities );
    toc_tDestroy( &posed );
    TextureManagerRemove( rock );
    ClientModelsReleaseAllTextures();
    GalpProgramsRelease();
    TextureManagerDestroy( &GalSingleton.texture_manager );
    MStringDestroy( &error );
    MStringDestroy( &games );
    SysWindowDestroy( window );
}
BENCHMARK( BM_EntitySceneFrame )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

// --- Posing on the CPU -------------------------------------------------------------------

// The anchor: every triangle of each human through its entity matrix, nine
// floats a vertex, into one array; no skeleton, no parts.
void PlainTransform( const client_model_subtype_t *human, std::vector<float> *out ) {
    // clear() keeps the capacity, so after the first iteration the loop stops reallocating.
    out->clear();
    const MArray *list = &MonsterListEntry( 0 )->list_volatile;
    for ( int32_t e = 0; e < list->nb_elements; e++ ) {
        const uint8_t *bytes = MARRAY_AT( list, entity_record_t, e ).bytes;
        float position[ 3 ];
        angle_axis_t rotation;
        // Each record holds the position as 12 bytes at its start and the rotation as 16 bytes at
        // ENTITY_RECORD_ROTATION.
        memcpy( position, bytes, 12 );
        memcpy( &rotation, bytes + ENTITY_RECORD_ROTATION, 16 );
        mat4_t m;
        EntityModelMatrix( &m, position, &rotation );
        for ( int32_t t = 0; t < human->triangles.nb_elements; t++ ) {
            const model_vertex_block_t *tri = &MARRAY_AT( &human->triangles, model_vertex_block_t, t );
            for ( const model_vertex_t &v : tri->vertices ) {
                // Column-major: row r of the product takes m[r], m[r + 4], m[r + 8], and m[r + 12]
                // as the translation.
                out->push_back( m.m[ 0 ] * v.pos.x + m.m[ 4 ] * v.pos.y + m.m[ 8 ] * v.pos.z + m.m[ 12 ] );
                out->push_back( m.m[ 1 ] * v.pos.x + m.m[ 5 ] * v.pos.y + m.m[ 9 ] * v.pos.z + m.m[ 13 ] );
                out->push_back( m.m[ 2 ] * v.pos.x + m.m[ 6 ] * v.pos.y + m.m[ 10 ] * v.pos.z + m.m[ 14 ] );
                // Four constant 1.0 floats, then the texture coordinates, make up the nine floats
                // of each vertex.
                out->push_back( 1.0f );
                out->push_back( 1.0f );
                out->push_back( 1.0f );
                out->push_back( 1.0f );
                out->push_back( v.txt_x );
                out->push_back( v.txt_y );
            }
        }
    }
}

// No GL here: BuildVolatileEntities fills a container that is never committed or drawn.
void BM_EntityPosing( benchmark::State &state ) {
    ModelsUp &models = Models();
    if ( !models.ok ) {
        state.SkipWithError( "the models could not be described" );
        return;
    }
    // Ids only: nothing is drawn, so the table's texture ids are stand-ins.
    for ( ClientModel &model : client_models ) {
        for ( int32_t s = 0; s < model.client_model_subtypes.nb_elements; s++ ) {
            client_model_subtype_t *cms = &MARRAY_AT( &model.client_model_subtypes, client_model_subtype_t, s );
            // Only subtypes without ids get one empty id per triangle and one rendering variant;
            // the loop at the end empties these lists again.
            if ( cms->texture_ids.nb_elements == 0 ) {
                MArrayAppendManyEmpty( &cms->texture_ids, cms->triangles.nb_elements );
                cms->nb_rendering_variants = 1;
            }
        }
    }
    PlaceHumans( kPosingHumans, 0.0f, 0.0f, 0.0f );
    // Model 1, subtype 0 is the one the plain loop transforms for every placed human.
    const client_model_subtype_t *human =
        &MARRAY_AT( &ClientModelsGet( 1 )->client_model_subtypes, client_model_subtype_t, 0 );
    toc_t toc;
    GalTocSetUp( &toc );
    std::vector<float> plain;
    std::vector<double> posing, anchor;
    // Thirty iterations, so each median is sample 15 of 30 after sorting.
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        // Times the whole CPU pose of the 1,000 humans into toc, with no upload.
        BuildVolatileEntities( &toc, &client_entities.entries, 0 );
        posing.push_back( Seconds( start ) );
        start = std::chrono::steady_clock::now();
        PlainTransform( human, &plain );
        anchor.push_back( Seconds( start ) );
        benchmark::DoNotOptimize( plain.data() );
    }
    const double p = Median( posing );
    const double a = Median( anchor );
    state.counters[ "posing_ms" ] = 1000.0 * p;
    state.counters[ "plain_loop_ms" ] = 1000.0 * a;
    state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
    state.counters[ "triangles_per_human" ] = (double)human->triangles.nb_elements;
    state.counters[ "cores" ] = (double)std::thread::hardware_concurrency();
    toc_tDestroy( &toc );
    for ( ClientModel &model : client_models ) {
        for ( int32_t s = 0; s < model.client_model_subtypes.nb_elements; s++ ) {
            MArrayEmpty( &MARRAY_AT( &model.client_model_subtypes, client_model_subtype_t, s ).texture_ids );
        }
    }
}
BENCHMARK( BM_EntityPosing )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 30 );

}  // namespace
