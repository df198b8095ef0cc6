// Chunk meshes on the mesh builder's side, over the window a player at the
// surface of a new game gets: the chunks of all seven levels (9 x 9 x 9 each,
// 2,401 of them visible) around the first spawn, as the server's whole-chunk
// messages carry them, drained into the client's window. One core.
//
//   BM_JoinPass      the pass after a join: UpdateChunks (every visible
//                    chunk's terrain and water containers) and UpdateMegaTocs
//                    (the seven maps and the merged set), against the two
//                    RenderChunk calls alone over the same chunks with the
//                    same neighbours. Goal: ratio_to_render at most 1.3.
//   BM_BlockUpdate   one changed block after the join (its chunk rebuilt,
//                    then every drawn chunk merged again), against a plain
//                    copy of the mega set's bytes. Goal: ratio_to_copy at
//                    most 3; set_bytes is the set's size.
//
// Each iteration times both sides one right after the other, in alternating
// order, so a busy machine slows both alike; the counters are medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_client_window.h"
#include "bench_support.h"
#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_draw_terrain.h"
#include "c_gal.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_terrain.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_server_messages.h"

namespace {

// The state right after a join's drain: every chunk with data asks for its
// rebuild, no container is valid yet.
void AsAfterTheDrain() {
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) {
        if ( !( ClientWorldStatusGet( &client_world, s ) & CHUNK_NO_DATA ) ) {
            ClientWorldStatusSet( &client_world, s, CHUNK_DIRTY_ALL_BLOCKS );
        }
        MARRAY_AT( &client_chunk_tocs, toc_t, 2 * s ).valid_toc = 0;
        MARRAY_AT( &client_chunk_tocs, toc_t, 2 * s + 1 ).valid_toc = 0;
    }
}

// The anchor: the two RenderChunk calls of every visible chunk, with the
// neighbours UpdateChunks gives it, into two scratch containers.
int32_t RenderVisibleChunks( toc_t *terrain, toc_t *water ) {
    const int32_t *t = client_world.total;
    const int32_t *h = client_world.send_hysteresis;
    int32_t chunks = 0;
    for ( int32_t l = 0; l < CLIENT_WINDOW_LEVELS; l++ ) {
        const MArray *grid = &client_world.worker_grids[ l ];
        auto slot = [ & ]( int32_t x, int32_t y, int32_t z ) {
            return MARRAY_AT( grid, int32_t, x + t[ 0 ] * ( y + t[ 1 ] * z ) );
        };
        for ( int32_t z = h[ 2 ]; z < t[ 2 ] - h[ 2 ]; z++ ) {
            for ( int32_t y = h[ 1 ]; y < t[ 1 ] - h[ 1 ]; y++ ) {
                for ( int32_t x = h[ 0 ]; x < t[ 0 ] - h[ 0 ]; x++ ) {
                    const int32_t *n[ 6 ] = {
                        ClientWorldChunkBlocks( &client_world, slot( x - 1, y, z ) ),
                        ClientWorldChunkBlocks( &client_world, slot( x + 1, y, z ) ),
                        ClientWorldChunkBlocks( &client_world, slot( x, y - 1, z ) ),
                        ClientWorldChunkBlocks( &client_world, slot( x, y + 1, z ) ),
                        ClientWorldChunkBlocks( &client_world, slot( x, y, z - 1 ) ),
                        ClientWorldChunkBlocks( &client_world, slot( x, y, z + 1 ) ),
                    };
                    const int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot( x, y, z ) );
                    int32_t unknown = 0;
                    GalTocEmpty( terrain );
                    GalTocEmpty( water );
                    if ( RenderChunk( terrain, blocks, TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, n, 1 << l, &unknown ) !=
                             SUCCESS ||
                         RenderChunk( water, blocks, TR_TERRAIN_WATER, TR_TERRAIN_WATER, n, 1 << l, &unknown ) !=
                             SUCCESS ) {
                        abort();
                    }
                    chunks++;
                }
            }
        }
    }
    return chunks;
}

void BM_JoinPass( benchmark::State &state ) {
    if ( !BenchClientWindowUp() ) {
        state.SkipWithError( "the window did not fill" );
        return;
    }
    toc_t terrain, water;
    GalTocSetUp( &terrain );
    GalTocSetUp( &water );
    std::vector<double> pass_seconds, render_seconds;
    int32_t chunks = 0;
    bool render_first = true;
    for ( auto _ : state ) {
        auto time_pass = [ & ] {
            AsAfterTheDrain();
            const auto start = std::chrono::steady_clock::now();
            if ( UpdateChunks() != SUCCESS || UpdateMegaTocs() != SUCCESS || client_world.mega_ready != 1 ) {
                abort();
            }
            pass_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        auto time_render = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            chunks = RenderVisibleChunks( &terrain, &water );
            render_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( render_first ) {
            time_render();
            time_pass();
        } else {
            time_pass();
            time_render();
        }
        render_first = !render_first;
        state.SetIterationTime( pass_seconds.back() );
    }
    toc_tDestroy( &terrain );
    toc_tDestroy( &water );
    const double pass = Median( pass_seconds );
    const double render = Median( render_seconds );
    state.counters[ "chunks" ] = chunks;
    state.counters[ "pass_ms" ] = pass * 1e3;
    state.counters[ "render_ms" ] = render * 1e3;
    state.counters[ "ratio_to_render" ] = render > 0.0 ? pass / render : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}

// The bytes of a set's parts: vertices, indices and block tables.
int64_t SetBytes( const toc_t set[ 2 ] ) {
    int64_t bytes = 0;
    for ( int32_t c = 0; c < 2; c++ ) {
        for ( int32_t p = 0; p < set[ c ].tpts.nb_elements; p++ ) {
            const tpt_t *tpt = &MARRAY_AT( &set[ c ].tpts, tpt_t, p );
            bytes += (int64_t)tpt->vertices.nb_elements * 4 + (int64_t)tpt->indices.nb_elements * 2 +
                     (int64_t)tpt->block_first_indices.nb_elements * 8;
        }
    }
    return bytes;
}

// The anchor: every part's arrays copied into one buffer.
void CopySet( const toc_t set[ 2 ], uint8_t *to ) {
    for ( int32_t c = 0; c < 2; c++ ) {
        for ( int32_t p = 0; p < set[ c ].tpts.nb_elements; p++ ) {
            const tpt_t *tpt = &MARRAY_AT( &set[ c ].tpts, tpt_t, p );
            const MArray *arrays[ 4 ] = { &tpt->vertices, &tpt->indices, &tpt->block_first_indices,
                                          &tpt->block_base_vertices };
            for ( const MArray *a : arrays ) {
                const size_t n = (size_t)a->nb_elements * (size_t)a->element_size;
                memcpy( to, a->elements, n );
                to += n;
            }
        }
    }
}

void BM_BlockUpdate( benchmark::State &state ) {
    if ( !BenchClientWindowUp() ) {
        state.SkipWithError( "the window did not fill" );
        return;
    }
    AsAfterTheDrain();
    if ( UpdateChunks() != SUCCESS || UpdateMegaTocs() != SUCCESS ) {
        state.SkipWithError( "the join pass failed" );
        return;
    }
    // The player's chunk: the centre of level 0.
    const int32_t *t = client_world.total;
    const int32_t centre = MARRAY_AT( &client_world.worker_grids[ 0 ], int32_t,
                                      t[ 0 ] / 2 + t[ 0 ] * ( t[ 1 ] / 2 + t[ 1 ] * ( t[ 2 ] / 2 ) ) );
    int32_t *blocks = ClientWorldChunkBlocks( &client_world, centre );
    const toc_t *set = client_world.mega_tocs[ client_world.mega_back_index ];
    const int64_t set_bytes = SetBytes( set );
    std::vector<uint8_t> target( (size_t)set_bytes + 1024 * 1024 );
    std::vector<double> update_seconds, copy_seconds;
    bool copy_first = true;
    int32_t flip = 0;
    for ( auto _ : state ) {
        auto time_update = [ & ] {
            // A block in the middle of the chunk changes: only it is rebuilt.
            blocks[ 8 + 16 * 8 + 256 * 8 ] = ( flip ^= 1 ) ? TR_TERRAIN_ROCK : TR_TERRAIN_AIR;
            ClientWorldStatusOr( &client_world, centre, CHUNK_DIRTY_ALL_BLOCKS );
            const auto start = std::chrono::steady_clock::now();
            if ( UpdateChunks() != SUCCESS || UpdateMegaTocs() != SUCCESS ) {
                abort();
            }
            update_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        auto time_copy = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            CopySet( client_world.mega_tocs[ client_world.mega_back_index ], target.data() );
            benchmark::ClobberMemory();
            copy_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( copy_first ) {
            time_copy();
            time_update();
        } else {
            time_update();
            time_copy();
        }
        copy_first = !copy_first;
        state.SetIterationTime( update_seconds.back() );
    }
    const double update = Median( update_seconds );
    const double copy = Median( copy_seconds );
    state.counters[ "set_bytes" ] = (double)set_bytes;
    state.counters[ "update_ms" ] = update * 1e3;
    state.counters[ "copy_ms" ] = copy * 1e3;
    state.counters[ "ratio_to_copy" ] = copy > 0.0 ? update / copy : 0.0;
    state.counters[ "load_average" ] = LoadAverage();
}

}  // namespace

BENCHMARK( BM_JoinPass )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 5 );
BENCHMARK( BM_BlockUpdate )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 20 );
BENCHMARK_MAIN();
