// Terrain meshes: level-0 chunks per second per core through the mesh
// builder's two calls (terrain materials 3 to 7, then water, each into its
// own emptied container, the six neighbours present), over the surface
// chunks of the square of columns around the first spawn point that
// bench_generation brings up, read as the block values the chunk messages
// carry. The anchor is the generation of the same chunks (terrain and
// entities, as a join makes them), timed in the same run on one thread: the
// goal is a ratio of at least 1, the one mesh-builder thread keeping up with
// the server's generation.
//
// Also: a worst case (a 3-D checkerboard of rock and air, its neighbours
// likewise, every block showing all six faces), the vertices per chunk, and
// the machine's load average.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "c_draw_terrain.h"
#include "c_gal.h"
#include "c_main.h"
#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_world_generation.h"

#include "bench_support.h"

namespace {

constexpr double kGoalRatio = 1.0;
// Columns of level-0 chunks on each side of the square, as bench_generation
// has it; (127, 127) holds the block (2038, 2038).
constexpr int kSide = 12;


// The terrain textures as the texture load leaves them: seven entries, each
// one id three times. Ids only; nothing is drawn.
void TerrainTexturesUp() {
    static const bool up = [] {
        MArrayCreate( &client.textures_terrain, 12, NULL );
        for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
            const int32_t entry[ 3 ] = { material, material, material };
            if ( MArrayAppend( &client.textures_terrain, entry ) != SUCCESS ) {
                return false;
            }
        }
        return true;
    }();
    if ( !up ) {
        abort();
    }
}

// One chunk as the mesh builder gets it: its values and its six neighbours'.
struct MeshInput {
    std::vector<int32_t> blocks;
    std::vector<int32_t> neighbours[ 6 ];
};

bool GatherInputs( const std::vector<ucid_t> &ids, std::vector<MeshInput> *inputs ) {
    static const int steps[ 6 ][ 3 ] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
    inputs->resize( ids.size() );
    for ( size_t i = 0; i < ids.size(); i++ ) {
        if ( !ChunkValues( &ids[ i ], &( *inputs )[ i ].blocks ) ) {
            return false;
        }
        for ( int s = 0; s < 6; s++ ) {
            const ucid_t n = { (int16_t)( ids[ i ].cx + steps[ s ][ 0 ] ), (int16_t)( ids[ i ].cy + steps[ s ][ 1 ] ),
                               (int16_t)( ids[ i ].cz + steps[ s ][ 2 ] ), 0 };
            if ( !ChunkValues( &n, &( *inputs )[ i ].neighbours[ s ] ) ) {
                return false;
            }
        }
    }
    return true;
}

// The mesh builder's work for the chunks: terrain then water, each container
// emptied first. Adds the vertices made to *vertices; false on a failure.
bool MeshChunks( const std::vector<MeshInput> &inputs, toc_t *terrain, toc_t *water, int64_t *vertices ) {
    for ( const MeshInput &input : inputs ) {
        const int32_t *neighbours[ 6 ];
        for ( int s = 0; s < 6; s++ ) {
            neighbours[ s ] = input.neighbours[ s ].data();
        }
        int32_t unknown = 0;
        GalTocEmpty( terrain );
        GalTocEmpty( water );
        if ( RenderChunk( terrain, input.blocks.data(), TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, neighbours, 1, &unknown ) !=
                 SUCCESS ||
             RenderChunk( water, input.blocks.data(), TR_TERRAIN_WATER, TR_TERRAIN_WATER, neighbours, 1, &unknown ) !=
                 SUCCESS ) {
            return false;
        }
        for ( const toc_t *toc : { terrain, water } ) {
            for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
                *vertices += TptVertexCount( &MARRAY_AT( &toc->tpts, tpt_t, p ) );
            }
        }
    }
    return true;
}

void BM_TerrainMeshSurfaceChunks( benchmark::State &state ) {
    BenchWorldCoreUp();
    TerrainTexturesUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    toc_t terrain, water;
    GalTocSetUp( &terrain );
    GalTocSetUp( &water );
    int64_t chunks = 0;
    int64_t vertices = 0;
    double generating = 0.0;
    double meshing = 0.0;
    for ( auto _ : state ) {
        if ( !BenchNewGame( &games ) ) {
            state.SkipWithError( "the world could not be created" );
            break;
        }
        std::vector<ucid_t> ids;
        const auto start = std::chrono::steady_clock::now();
        const bool generated = BenchGenerateSquare( kSide, CHUNK3D_LAYERS_ALL, &ids ) >= 0;
        generating += Seconds( start );
        std::vector<MeshInput> inputs;
        const bool gathered = generated && GatherInputs( ids, &inputs );
        BenchEndGame();
        if ( !gathered ) {
            state.SkipWithError( "generation failed" );
            break;
        }
        // Twice: the first run warms the containers' storage, as a running
        // mesh builder's containers are.
        int64_t warm = 0;
        if ( !MeshChunks( inputs, &terrain, &water, &warm ) ) {
            state.SkipWithError( "a mesh failed" );
            break;
        }
        const auto mesh_start = std::chrono::steady_clock::now();
        const bool meshed = MeshChunks( inputs, &terrain, &water, &vertices );
        meshing += Seconds( mesh_start );
        if ( !meshed ) {
            state.SkipWithError( "a mesh failed" );
            break;
        }
        chunks += (int64_t)inputs.size();
    }
    toc_tDestroy( &terrain );
    toc_tDestroy( &water );
    MStringDestroy( &games );
    const double mesh_rate = meshing > 0.0 ? (double)chunks / meshing : 0.0;
    const double generation_rate = generating > 0.0 ? (double)chunks / generating : 0.0;
    state.counters[ "mesh_chunks_per_second" ] = mesh_rate;
    state.counters[ "generated_chunks_per_second" ] = generation_rate;
    state.counters[ "ratio" ] = generation_rate > 0.0 ? mesh_rate / generation_rate : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatio;
    state.counters[ "vertices_per_chunk" ] = chunks > 0 ? (double)vertices / (double)chunks : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}
BENCHMARK( BM_TerrainMeshSurfaceChunks )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 3 );

// Rock where x + y + z is even, air elsewhere, across the chunk's borders too:
// no face is hidden.
void BM_TerrainMeshCheckerboard( benchmark::State &state ) {
    BenchWorldCoreUp();  // the catalogue among the rest
    TerrainTexturesUp();
    MeshInput input;
    input.blocks.resize( 4096 );
    for ( int32_t i = 0; i < 4096; i++ ) {
        const int32_t x = i & 15, y = ( i >> 4 ) & 15, z = i >> 8;
        input.blocks[ i ] = ( x + y + z ) % 2 == 0 ? TR_TERRAIN_ROCK : TR_TERRAIN_AIR;
    }
    // A neighbour one chunk away has the same pattern (16 is even).
    for ( auto &n : input.neighbours ) {
        n = input.blocks;
    }
    const std::vector<MeshInput> inputs = { input };
    toc_t terrain, water;
    GalTocSetUp( &terrain );
    GalTocSetUp( &water );
    int64_t chunks = 0;
    int64_t vertices = 0;
    for ( auto _ : state ) {
        if ( !MeshChunks( inputs, &terrain, &water, &vertices ) ) {
            state.SkipWithError( "a mesh failed" );
            break;
        }
        chunks++;
    }
    toc_tDestroy( &terrain );
    toc_tDestroy( &water );
    state.counters[ "chunks_per_second" ] = benchmark::Counter( (double)chunks, benchmark::Counter::kIsRate );
    state.counters[ "vertices_per_chunk" ] = chunks > 0 ? (double)vertices / (double)chunks : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}
BENCHMARK( BM_TerrainMeshCheckerboard )->Unit( benchmark::kMillisecond )->UseRealTime();

}  // namespace
