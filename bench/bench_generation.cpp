// World generation: level-0 chunks per second brought to their terrain, and
// to their terrain and entities, prerequisites included (columns with their
// landmarks, maps and instance layers at every level; for entities the parity
// prerequisites and the neighbours' terrain), from a cold world on one thread,
// over the surface chunks of a square of columns around the first spawn point
// (2038, 2038). The goal is 2,300 chunks per second per core with entities.
// There is no outside anchor: the machine's load average is reported with it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

double LoadAverage() {
    double load = -1.0;
    FILE *file = fopen( "/proc/loadavg", "r" );
    if ( file != nullptr ) {
        if ( fscanf( file, "%lf", &load ) != 1 ) {
            load = -1.0;
        }
        fclose( file );
    }
    return load;
}

bool NewGame( const MString *games ) {
    World *world = &server.world;
    WorldInit( world );
    MString problems;
    MStringInit( &problems );
    const int32_t created = WorldCreate( world, 0, games, &problems );
    MStringDestroy( &problems );
    bool ready = false;
    if ( created != SUCCESS || WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS || !ready ) {
        WorldDestroy( world );
        return false;
    }
    world->state = WORLD_STATE_SUSPENDED;
    return true;
}

void EndGame() {
    World *world = &server.world;
    world->state = WORLD_STATE_SAVING;
    GameSaverSaveAllAndClose();
    world->state = WORLD_STATE_NONE;
    WorldDestroy( world );
}

// The surface chunks of the square: for each column chunk, the chunks from
// its lowest floor to its highest top, brought to the layers. Returns how
// many were requested, or -1.
int64_t GenerateSquare( int32_t layers ) {
    int64_t chunks = 0;
    const int first = 127 - kSide / 2;
    for ( int cz = first; cz < first + kSide; cz++ ) {
        for ( int cx = first; cx < first + kSide; cx++ ) {
            const ucid_t column_id = { (int16_t)cx, -1, (int16_t)cz, 0 };
            Chunk2d *column = nullptr;
            if ( Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column, CHUNK2D_LAYERS_ALL,
                                             1 ) != SUCCESS ||
                 column == nullptr ) {
                return -1;
            }
            for ( int cy = column->terrain_y_min >> 4; cy <= column->terrain_y_max >> 4; cy++ ) {
                const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
                Chunk3d *chunk = nullptr;
                if ( Chunk3dGetOrLoadOrGenerate( &id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, layers, 1 ) !=
                         SUCCESS ||
                     chunk == nullptr ) {
                    return -1;
                }
                chunks++;
            }
        }
    }
    return chunks;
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
    for ( auto _ : state ) {
        state.PauseTiming();
        if ( !NewGame( &games ) ) {
            state.SkipWithError( "the world could not be created" );
            break;
        }
        state.ResumeTiming();
        const int64_t chunks = GenerateSquare( layers );
        state.PauseTiming();
        level0_nodes += server.world.chunk3d_counts[ 0 ];
        EndGame();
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

}  // namespace
