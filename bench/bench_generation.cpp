// World generation: level-0 chunks per second brought to their terrain, and
// to their terrain and entities, prerequisites included (columns with their
// landmarks, maps and instance layers at every level; for entities the parity
// prerequisites and the neighbours' terrain), from a cold world on one thread,
// over the surface chunks of a square of columns around the first spawn point
// (2038, 2038). The goal is 2,300 chunks per second per core with entities.
// There is no outside anchor: the machine's load average is reported with it.
//
// Generation plus save: the same square brought to terrain and entities, then
// saved and unloaded through the chunk saver in one commit to a new save file
// (as save and quit does), against generation alone timed in the same run on
// the same chunks: the cost a streaming player adds to a core by leaving the
// chunks behind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_ms_static.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_world_generation.h"

#include "bench_support.h"

namespace {

constexpr double kGoalChunksPerSecond = 2300.0;
// Columns of level-0 chunks on each side of the square; (127, 127) holds the
// block (2038, 2038).
constexpr int kSide = 12;


// Level-0 nodes under a node that hold the uniform block form (one block
// everywhere, no block storage of their own).
int64_t UniformLevel0Nodes( const Chunk3d *node ) {
    if ( node->ucid.m == 0 ) {
        return PersistentData3dBlocksAreUniform( &node->persistent, nullptr ) ? 1 : 0;
    }
    int64_t count = 0;
    for ( int32_t i = 0; i < 8; i++ ) {
        const Chunk3d *child = ChunkLinkLoad( node->children[ i ] );
        if ( child != nullptr ) {
            count += UniformLevel0Nodes( child );
        }
    }
    return count;
}

int64_t UniformLevel0NodesOfWorld() {
    int64_t count = 0;
    const MArray *top = &server.world.tree3d_top_level;
    for ( int32_t i = 0; i < top->nb_elements; i++ ) {
        count += UniformLevel0Nodes( &MARRAY_AT( top, Chunk3d, i ) );
    }
    return count;
}

void GenerateSurfaceChunks( benchmark::State &state, int32_t layers ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    int64_t total = 0;
    int64_t level0_nodes = 0;
    int64_t entities = 0;
    int64_t uniform_nodes = 0;
    for ( auto _ : state ) {
        state.PauseTiming();
        if ( !BenchNewGame( &games ) ) {
            state.SkipWithError( "the world could not be created" );
            break;
        }
        state.ResumeTiming();
        const int64_t chunks = BenchGenerateSquare( kSide, layers );
        state.PauseTiming();
        level0_nodes += server.world.chunk3d_counts[ 0 ];
        uniform_nodes += UniformLevel0NodesOfWorld();
        entities += server.world.entity_pool.total_count;
        BenchEndGame();
        state.ResumeTiming();
        if ( chunks < 0 ) {
            state.SkipWithError( "generation failed" );
            break;
        }
        total += chunks;
    }
    MStringDestroy( &games );
    state.counters[ "chunks_per_second" ] = benchmark::Counter( (double)total, benchmark::Counter::kIsRate );
    state.counters[ "goal_chunks_per_second" ] = kGoalChunksPerSecond;
    // Every level-0 node the square made, prerequisites and neighbours
    // included, per requested surface chunk.
    state.counters[ "level0_nodes_per_chunk" ] = total > 0 ? (double)level0_nodes / (double)total : 0.0;
    // Of those, the nodes held in the uniform block form (all air, water,
    // rock or soil), which own no block storage.
    state.counters[ "uniform_level0_nodes_per_chunk" ] = total > 0 ? (double)uniform_nodes / (double)total : 0.0;
    // Entities generated per requested surface chunk, prerequisites included.
    state.counters[ "entities_per_chunk" ] = total > 0 ? (double)entities / (double)total : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}

void BM_GenerateSurfaceChunksTerrain( benchmark::State &state ) {
    GenerateSurfaceChunks( state, CHUNK3D_LAYER_TERRAIN );
}
BENCHMARK( BM_GenerateSurfaceChunksTerrain )->Unit( benchmark::kMillisecond )->UseRealTime();

void BM_GenerateSurfaceChunksTerrainAndEntities( benchmark::State &state ) {
    GenerateSurfaceChunks( state, CHUNK3D_LAYERS_ALL );
}
BENCHMARK( BM_GenerateSurfaceChunksTerrainAndEntities )->Unit( benchmark::kMillisecond )->UseRealTime();


void BM_GenerateAndSaveSurfaceChunks( benchmark::State &state ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    // A save file of the bench's own, away from any other games folder.
    const std::string folder =
        ( std::filesystem::temp_directory_path() / ( "veldmoor_bench_gensave_" + std::to_string( getpid() ) ) )
            .string();
    std::filesystem::remove_all( folder );
    std::filesystem::create_directories( folder );
    MString save_folder;
    MStringInit( &save_folder );
    if ( MStringCopyChars( &save_folder, folder.c_str() ) != SUCCESS ) {
        state.SkipWithError( "no save folder" );
        MStringDestroy( &games );
        return;
    }
    const world_sizes_t configuration = WorldSizesOfNewGame();
    int64_t total = 0;
    double generating = 0.0;
    double saving = 0.0;
    int64_t file_bytes = 0;
    for ( auto _ : state ) {
        state.PauseTiming();
        std::filesystem::remove( folder + "/" SAVEFILE_NAME );
        bool created = false;
        bool ok = false;
        if ( !BenchNewGame( &games ) ) {
            state.SkipWithError( "the world could not be created" );
            break;
        }
        if ( GameSaverNew( &save_folder, &configuration, &created, &ok ) != SUCCESS || !created || !ok ) {
            BenchEndGame();
            state.SkipWithError( "the save file could not be made" );
            break;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int64_t chunks = BenchGenerateSquare( kSide, CHUNK3D_LAYERS_ALL );
        const auto generated = std::chrono::steady_clock::now();
        // Save and quit: every chunk the square made written in one commit,
        // then unloaded. Destroying the world is no part of it.
        server.world.state = WORLD_STATE_SAVING;
        GameSaverSaveAllAndClose();
        generating += std::chrono::duration<double>( generated - start ).count();
        saving += Seconds( generated );
        state.PauseTiming();
        const bool failed = GameSaverFailed();
        server.world.state = WORLD_STATE_NONE;
        WorldDestroy( &server.world );
        std::error_code error;
        file_bytes = (int64_t)std::filesystem::file_size( folder + "/" SAVEFILE_NAME, error );
        state.ResumeTiming();
        if ( chunks < 0 || failed ) {
            state.SkipWithError( chunks < 0 ? "generation failed" : "the save failed" );
            break;
        }
        total += chunks;
    }
    MStringDestroy( &games );
    MStringDestroy( &save_folder );
    std::filesystem::remove_all( folder );
    const double generation_rate = generating > 0.0 ? (double)total / generating : 0.0;
    const double with_save_rate = generating + saving > 0.0 ? (double)total / ( generating + saving ) : 0.0;
    state.counters[ "generated_and_saved_chunks_per_second" ] = with_save_rate;
    state.counters[ "generated_chunks_per_second" ] = generation_rate;
    state.counters[ "ratio" ] = generation_rate > 0.0 ? with_save_rate / generation_rate : 0.0;
    state.counters[ "save_file_MiB" ] = (double)file_bytes / ( 1024.0 * 1024.0 );
    // The last file over the surface chunks one square requests.
    const int64_t runs = (int64_t)state.iterations();
    state.counters[ "save_file_MiB_per_surface_chunk" ] =
        total > 0 && runs > 0 ? (double)file_bytes / ( 1024.0 * 1024.0 ) / ( (double)total / (double)runs ) : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}
BENCHMARK( BM_GenerateAndSaveSurfaceChunks )->Unit( benchmark::kMillisecond )->UseRealTime();

}  // namespace
