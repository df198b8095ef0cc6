// Terrain physics: microseconds per chunk of ChunkFluidSimulation and of
// ChunkTemperatureSimulation (60 game seconds) over generated level-0 chunks:
// the surface chunks of a square of columns around the first spawn point
// (2038, 2038) and the chunks at sea level there, each with its 26 neighbours
// generated. The blocks get warm spots (one cell in eight 100 degrees above
// ambient) so that heat has somewhere to go.
//
// The anchor of each is the textbook form of the same rules on the same
// chunks: the chunk and the face layers of its six neighbours gathered into a
// padded 18 x 18 x 18 grid, the passes run with plain indexing, the results
// scattered back (no notifications for the water). Before each side runs, the
// chunks' arrays are restored from one snapshot, so both start from the same
// blocks, water and heat. Each iteration times both, one after the other, with
// the same clock; the counters are medians over the iterations:
// us_per_chunk (ours), anchor_us_per_chunk and ratio_to_anchor = anchor's time
// / ours (above 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_sim_terrain.h"
#include "s_world_generation.h"

#include "bench_support.h"

namespace {

constexpr int kSide = 4;  // columns on each side of the square
constexpr int kBlocks = PERSISTENT_DATA_3D_BLOCKS;
// Padding of one cell on each side of the 16-cell chunk width, so the grid can index from -1 to 16
// along each axis without bounds checks.
constexpr int kPad = 18;
constexpr int kPadCells = kPad * kPad * kPad;

// Slot `dx + 3 * dy + 9 * dz + 13` holds the chunk at offset (dx, dy, dz) from the centre. The
// centre chunk sits in slot 13.
struct Hood {
    Chunk3d *chunks[ CHUNK3D_NEIGHBOURHOOD ];
};

// The arrays the two processes change, for one chunk.
struct Snapshot {
    Chunk3d *chunk;
    std::vector<int32_t> blocks;
    std::vector<uint32_t> liquid;
    std::vector<float> temperature;
    std::vector<float> energy;
};

// Copies `kBlocks` entries of each of the four arrays, so those arrays must already have storage.
// `Prepare` makes them before it calls this.
Snapshot Take( Chunk3d *chunk ) {
    const PersistentData3d *d = &chunk->persistent;
    Snapshot s;
    s.chunk = chunk;
    s.blocks.assign( (const int32_t *)d->block_array.elements, (const int32_t *)d->block_array.elements + kBlocks );
    s.liquid.assign( (const uint32_t *)d->liquid_qty.elements, (const uint32_t *)d->liquid_qty.elements + kBlocks );
    s.temperature.assign( (const float *)d->temperature_delta.elements,
                          (const float *)d->temperature_delta.elements + kBlocks );
    s.energy.assign( (const float *)d->energy_delta.elements, (const float *)d->energy_delta.elements + kBlocks );
    return s;
}

// Empties the notifications as well as copying the arrays, so neither side inherits notifications
// queued by the run before it.
void Restore( const Snapshot &s ) {
    PersistentData3d *d = &s.chunk->persistent;
    memcpy( d->block_array.elements, s.blocks.data(), kBlocks * sizeof( int32_t ) );
    memcpy( d->liquid_qty.elements, s.liquid.data(), kBlocks * sizeof( uint32_t ) );
    memcpy( d->temperature_delta.elements, s.temperature.data(), kBlocks * sizeof( float ) );
    memcpy( d->energy_delta.elements, s.energy.data(), kBlocks * sizeof( float ) );
    MArrayEmpty( &s.chunk->blockwise_notifications );
}

// --- The world -------------------------------------------------------------------------------

Chunk3d *Terrain( int cx, int cy, int cz ) {
    // Returns nullptr on any failure. `Prepare` treats that as a failed generation.
    const ucid_t id = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
    Chunk3d *chunk = nullptr;
    if ( Chunk3dGetOrLoadOrGenerate( &id, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYER_TERRAIN, 1 ) !=
         SUCCESS ) {
        return nullptr;
    }
    return chunk;
}

// The chunks to simulate with their neighbourhoods, and a snapshot of every
// chunk either process may change. False when generation fails.
bool Prepare( std::vector<Hood> *hoods, std::vector<Snapshot> *snapshots ) {
    // With `kSide` 4, `first` is 125, so columns 125 to 128 are used. Column 127 is where 2038 >>
    // 4 falls.
    const int first = 127 - kSide / 2;
    std::vector<Chunk3d *> touched;
    for ( int cz = first; cz < first + kSide; cz++ ) {
        for ( int cx = first; cx < first + kSide; cx++ ) {
            const ucid_t column_id = { (int16_t)cx, -1, (int16_t)cz, 0 };
            Chunk2d *column = nullptr;
            if ( Chunk2dGetOrLoadOrGenerate( &column_id, CHUNK_GET_MODE_PERFORM_PREFETCH, &column, CHUNK2D_LAYERS_ALL,
                                             1 ) != SUCCESS ||
                 column == nullptr ) {
                return false;
            }
            // The layers run from the lowest to the highest terrain chunk, widened to always
            // include layers 3 and 4. For example, terrain from y 40 to 90 gives cy 2 to 5, and
            // terrain from 70 to 75 gives cy 3 to 4.
            const int low = std::min( column->terrain_y_min >> 4, 3 );
            const int high = std::max( column->terrain_y_max >> 4, 4 );
            for ( int cy = low; cy <= high; cy++ ) {
                Hood hood;
                for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
                    // `n % 3`, `(n / 3) % 3` and `n / 9` each minus one give x, y and z. This
                    // matches the slot rule used by `Gather`, so n = 13 is the centre.
                    hood.chunks[ n ] = Terrain( cx + n % 3 - 1, cy + ( n / 3 ) % 3 - 1, cz + n / 9 - 1 );
                    if ( hood.chunks[ n ] == nullptr ) {
                        return false;
                    }
                }
                hoods->push_back( hood );
                // These slots are the centre and its six face neighbours: 4 is (0,0,-1), 10 is
                // (0,-1,0), 12 is (-1,0,0), 14 is (1,0,0), 16 is (0,1,0) and 22 is (0,0,1). They
                // are the only chunks the gather reads and the scatter writes.
                for ( int slot : { 4, 10, 12, 13, 14, 16, 22 } ) {
                    touched.push_back( hood.chunks[ slot ] );
                }
            }
        }
    }
    // Neighbouring hoods share chunks. Sorting and dropping duplicates makes each chunk prepared
    // and snapshotted once.
    std::sort( touched.begin(), touched.end() );
    touched.erase( std::unique( touched.begin(), touched.end() ), touched.end() );
    for ( Chunk3d *chunk : touched ) {
        // Generation leaves the liquid and heat arrays unmade until the
        // physics first runs; the bench writes into them before it does.
        PersistentData3d *d = &chunk->persistent;
        // The bench also writes and restores blocks: a uniform chunk gets
        // storage of its own first.
        if ( PersistentData3dPrepareLiquid( d ) != SUCCESS || PersistentData3dPrepareHeat( d ) != SUCCESS ||
             PersistentData3dBlocksForWrite( d ) == nullptr ) {
            return false;
        }
        // Warm spots: one cell in eight, 100 above ambient.
        const int32_t *blocks = (const int32_t *)d->block_array.elements;
        // In index order, this warms x = 0 and x = 8 of every row.
        for ( int i = 0; i < kBlocks; i += 8 ) {
            // The energy is set to 100 times the block's heat capacity, so energy times the
            // inverse capacity gives back the 100-degree rise. For example, a bhc of 2 gives an
            // energy of 200.
            const float bhc = (float)MatterDescriptorsGetById( TerrainTypeToMatterId( (uint32_t)blocks[ i ] ) )->bhc;
            ( (float *)d->temperature_delta.elements )[ i ] = 100.0f;
            ( (float *)d->energy_delta.elements )[ i ] = 100.0f * bhc;
        }
        // The snapshot is taken after the warm spots are written, so every restore brings them
        // back.
        snapshots->push_back( Take( chunk ) );
    }
    return true;
}

// --- The anchor: the same rules on a padded grid ------------------------------------------------

inline int P( int x, int y, int z ) { return ( x + 1 ) + kPad * ( y + 1 ) + kPad * kPad * ( z + 1 ); }

// Per-cell arrays indexed by `P`. `present` marks the cells that `Gather` filled. Edge and corner
// padding cells are never present.
struct Grid {
    uint32_t word[ kPadCells ];
    uint32_t qty[ kPadCells ];
    float temperature[ kPadCells ];
    float energy[ kPadCells ];
    bool present[ kPadCells ];
};

// The chunk and the face layers of its six neighbours into the grid.
void Gather( const Hood &hood, Grid *g ) {
    // The grid is reused for every hood, so stale flags would make `Scatter` write cells that were
    // not gathered this time.
    memset( g->present, 0, sizeof( g->present ) );
    for ( int z = -1; z <= 16; z++ ) {
        for ( int y = -1; y <= 16; y++ ) {
            for ( int x = -1; x <= 16; x++ ) {
                // A cell outside on two or more axes lies in an edge or corner chunk, which the
                // rules never read. For example, (-1, -1, 5) is skipped.
                const int outside = ( x < 0 || x > 15 ) + ( y < 0 || y > 15 ) + ( z < 0 || z > 15 );
                if ( outside > 1 ) {
                    continue;
                }
                const int dx = x < 0 ? -1 : ( x > 15 ? 1 : 0 );
                const int dy = y < 0 ? -1 : ( y > 15 ? 1 : 0 );
                const int dz = z < 0 ? -1 : ( z > 15 ? 1 : 0 );
                const Chunk3d *c = hood.chunks[ dx + 3 * dy + 9 * dz + 13 ];
                // The `& 15` wraps the padding onto the facing layer of the neighbour: x = -1
                // reads x = 15 of the chunk at dx = -1, and x = 16 reads x = 0 of the chunk at dx
                // = 1.
                const int i = ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 );
                const int p = P( x, y, z );
                g->word[ p ] = ( (const uint32_t *)c->persistent.block_array.elements )[ i ];
                g->qty[ p ] = ( (const uint32_t *)c->persistent.liquid_qty.elements )[ i ];
                g->temperature[ p ] = ( (const float *)c->persistent.temperature_delta.elements )[ i ];
                g->energy[ p ] = ( (const float *)c->persistent.energy_delta.elements )[ i ];
                g->present[ p ] = true;
            }
        }
    }
}

// What either process changes goes back: water into all seven chunks,
// blocks and heat into the centre.
void Scatter( const Hood &hood, const Grid *g, bool water ) {
    for ( int z = -1; z <= 16; z++ ) {
        for ( int y = -1; y <= 16; y++ ) {
            for ( int x = -1; x <= 16; x++ ) {
                const int p = P( x, y, z );
                // Only gathered cells go back, so edge and corner padding is left alone.
                if ( !g->present[ p ] ) {
                    continue;
                }
                const int dx = x < 0 ? -1 : ( x > 15 ? 1 : 0 );
                const int dy = y < 0 ? -1 : ( y > 15 ? 1 : 0 );
                const int dz = z < 0 ? -1 : ( z > 15 ? 1 : 0 );
                Chunk3d *c = hood.chunks[ dx + 3 * dy + 9 * dz + 13 ];
                const int i = ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 );
                // Water can be pushed into the face layers of neighbours, so quantities go back to
                // all seven chunks.
                if ( water ) {
                    ( (uint32_t *)c->persistent.liquid_qty.elements )[ i ] = g->qty[ p ];
                }
                // Blocks and heat are written only inside the centre chunk. The neighbours' layers
                // were inputs only.
                if ( c == hood.chunks[ 13 ] ) {
                    ( (uint32_t *)c->persistent.block_array.elements )[ i ] = g->word[ p ];
                    ( (float *)c->persistent.temperature_delta.elements )[ i ] = g->temperature[ p ];
                    ( (float *)c->persistent.energy_delta.elements )[ i ] = g->energy[ p ];
                }
            }
        }
    }
}

// A word counts as wet when its low byte or bits 16 to 23 hold water. `Takes` accepts a word whose
// low 16 bits are air, or any wet word.
inline bool Wet( uint32_t w ) { return ( w & 0xFF ) == TR_TERRAIN_WATER || ( ( w >> 16 ) & 0xFF ) == TR_TERRAIN_WATER; }
inline bool Takes( uint32_t w ) { return ( w & 0xFFFF ) == TR_TERRAIN_AIR || Wet( w ); }

// Runs three passes over the 16-cube: vertical moves, then a sideways spread, then the words are
// brought into line with the new quantities. y is vertical here, since `up` is `p + kPad`.
void AnchorFluid( const Hood &hood, Grid *g ) {
    Gather( hood, g );
    // These buffers hold 5832 entries each and are reused across calls. `movable` is cleared each
    // time; `next` is overwritten by the copy below.
    static uint32_t movable[ kPadCells ];
    static uint32_t next[ kPadCells ];
    memset( movable, 0, sizeof( movable ) );
    for ( int z = 0; z < 16; z++ ) {
        for ( int y = 0; y < 16; y++ ) {
            for ( int x = 0; x < 16; x++ ) {
                const int p = P( x, y, z );
                if ( !Wet( g->word[ p ] ) ) {
                    continue;
                }
                // v is what stays in p. The cell above gets its `FluidUpperShare` of the combined
                // amount, and p keeps the rest only if that rest is less than what it holds.
                uint32_t v = g->qty[ p ];
                const int up = p + kPad, down = p - kPad;
                if ( Takes( g->word[ up ] ) ) {
                    const uint32_t kept = ( g->qty[ up ] + v ) - FluidUpperShare( g->qty[ up ] + v );
                    if ( kept < v ) {
                        g->qty[ up ] += v - kept;
                        v = kept;
                    }
                }
                if ( Takes( g->word[ down ] ) ) {
                    // Going down, p is the upper cell, so it keeps its `FluidUpperShare` of the
                    // combined amount and the excess falls into the cell below.
                    const uint32_t kept = FluidUpperShare( g->qty[ down ] + v );
                    if ( kept < v ) {
                        g->qty[ down ] += v - kept;
                        v = kept;
                    }
                }
                g->qty[ p ] = v;
                // The sideways spread uses what was left after the vertical moves. Amounts
                // received from neighbours in the first pass are not spread again.
                movable[ p ] = v;
            }
        }
    }
    // Gains are written to `next`, and each check reads `next`, so a cell already fed by an
    // earlier one gets less.
    memcpy( next, g->qty, sizeof( next ) );
    for ( int z = 0; z < 16; z++ ) {
        for ( int y = 0; y < 16; y++ ) {
            for ( int x = 0; x < 16; x++ ) {
                const int p = P( x, y, z );
                uint32_t m = movable[ p ];
                if ( m == 0 ) {
                    continue;
                }
                // The order is +z, -z, -x, +x. For example, with m = 10 and a neighbour at 2, the
                // gain is 4, so the neighbour goes to 6 and m to 6. A next neighbour at 0 then
                // gets 3.
                for ( int q : { p + kPad * kPad, p - kPad * kPad, p - 1, p + 1 } ) {
                    if ( Takes( g->word[ q ] ) && next[ q ] + 1 < m ) {
                        const uint32_t gain = ( m - next[ q ] ) / 2;
                        next[ q ] += gain;
                        next[ p ] -= gain;
                        m -= gain;
                    }
                }
            }
        }
    }
    memcpy( g->qty, next, sizeof( next ) );
    for ( int z = 0; z < 16; z++ ) {
        for ( int y = 0; y < 16; y++ ) {
            for ( int x = 0; x < 16; x++ ) {
                const int p = P( x, y, z );
                uint32_t &w = g->word[ p ];
                // An emptied cell turns its water slot into air. When bits 8 to 15 are zero, the
                // low-byte case writes a plain air word; otherwise it replaces only the low byte.
                if ( g->qty[ p ] == 0 ) {
                    if ( ( w & 0xFF ) == TR_TERRAIN_WATER ) {
                        w = ( w & 0xFF00 ) == 0 ? TR_TERRAIN_AIR : ( w & ~0xFFu ) | TR_TERRAIN_AIR;
                    } else if ( ( ( w >> 16 ) & 0xFF ) == TR_TERRAIN_WATER ) {
                        w = ( w & ~0xFF0000u ) | ( TR_TERRAIN_AIR << 16 );
                    }
                } else if ( ( w & 0xFF ) == TR_TERRAIN_AIR ) {
                    // Air in the low byte that received water becomes water. The upper slot is
                    // converted only when the low byte is a solid rather than water.
                    w = ( w & 0xFF00 ) == 0 ? TR_TERRAIN_WATER : ( w & ~0xFFu ) | TR_TERRAIN_WATER;
                } else if ( ( w & 0xFF ) != TR_TERRAIN_WATER && ( ( w >> 16 ) & 0xFF ) == TR_TERRAIN_AIR ) {
                    w = ( w & ~0xFF0000u ) | ( TR_TERRAIN_WATER << 16 );
                }
            }
        }
    }
    // Quantities go back to all seven chunks; blocks go back to the centre only.
    Scatter( hood, g, true );
}

// Runs one explicit heat step over the 16-cube, with the padded face layers as fixed boundary
// values.
void AnchorTemperature( const Hood &hood, Grid *g, float seconds ) {
    Gather( hood, g );
    static float work[ kPadCells ];
    static uint8_t matter[ kPadCells ];
    // The coupling of each matter pair is the conductivity times the seconds, capped at the pair's
    // maximum. For example, 60 s at 0.01 gives 0.6 unless the cap is lower.
    float coupling[ MATTER_MAX + 1 ][ MATTER_MAX + 1 ];
    float bhc_inv[ MATTER_MAX + 1 ];
    for ( int f = MATTER_MIN; f <= MATTER_MAX; f++ ) {
        const matter_descriptor_t *d = MatterDescriptorsGetById( (uint16_t)f );
        bhc_inv[ f ] = d->bhc_inv;
        for ( int h = MATTER_MIN; h <= MATTER_MAX; h++ ) {
            coupling[ f ][ h ] =
                std::min( d->terrain_pair_conductivities_max[ h ], seconds * d->terrain_pair_conductivities[ h ] );
        }
    }
    // Absent cells get matter 0. Every neighbour of an interior cell is either interior or a
    // face-padding cell, so those zeros are never read.
    for ( int p = 0; p < kPadCells; p++ ) {
        matter[ p ] = g->present[ p ] ? (uint8_t)TerrainTypeToMatterId( g->word[ p ] ) : 0;
    }
    // Energy changes accumulate in `work` while temperatures are read unchanged, so the order of
    // cells does not affect the result. For example, a coupling of 0.6 with a neighbour 100
    // degrees warmer adds 60.
    memcpy( work, g->energy, sizeof( work ) );
    for ( int z = 0; z < 16; z++ ) {
        for ( int y = 0; y < 16; y++ ) {
            for ( int x = 0; x < 16; x++ ) {
                const int p = P( x, y, z );
                // Each cell's six faces; a face inside is met from both sides.
                for ( int q : { p - 1, p + 1, p - kPad, p + kPad, p - kPad * kPad, p + kPad * kPad } ) {
                    work[ p ] += coupling[ matter[ p ] ][ matter[ q ] ] * ( g->temperature[ q ] - g->temperature[ p ] );
                }
            }
        }
    }
    for ( int z = 0; z < 16; z++ ) {
        for ( int y = 0; y < 16; y++ ) {
            for ( int x = 0; x < 16; x++ ) {
                const int p = P( x, y, z );
                g->energy[ p ] = work[ p ];
                // The temperature is recomputed from the new energy times the cell's inverse heat
                // capacity.
                g->temperature[ p ] = work[ p ] * bhc_inv[ matter[ p ] ];
            }
        }
    }
    // Nothing is written to the neighbours, and quantities are not written back.
    Scatter( hood, g, false );
}

// --- The benchmarks --------------------------------------------------------------------------------

enum class Process { kFluid, kTemperature };

// Sets up one world and one set of chunks for all iterations. Each iteration restores the
// snapshots, times the real simulation over every hood, restores again, and then times the anchor.
void RunTerrain( benchmark::State &state, Process process ) {
    BenchWorldCoreUp();
    MString games;
    if ( !BenchWorldSettingsAndGamesFolder( &games ) ) {
        state.SkipWithError( "no games folder" );
        return;
    }
    if ( !BenchNewGame( &games ) ) {
        state.SkipWithError( "the world could not be created" );
        MStringDestroy( &games );
        return;
    }
    std::vector<Hood> hoods;
    std::vector<Snapshot> snapshots;
    // When skipped before the loop, the benchmark library runs no iterations, so the counters come
    // out as zero.
    if ( !Prepare( &hoods, &snapshots ) ) {
        state.SkipWithError( "generation failed" );
    }
    // The grid is about 99 KB (5832 cells of 17 bytes each), so it is kept off the stack.
    static Grid grid;
    std::vector<double> ours;
    std::vector<double> theirs;
    bool failed = false;
    for ( auto _ : state ) {
        // Both sides must start from the same blocks, water and heat, so each one is preceded by a
        // restore.
        for ( const Snapshot &s : snapshots ) {
            Restore( s );
        }
        auto start = std::chrono::steady_clock::now();
        for ( const Hood &hood : hoods ) {
            const int32_t result = process == Process::kFluid ? ChunkFluidSimulation( hood.chunks )
                                                               : ChunkTemperatureSimulation( hood.chunks, 60.0f );
            // Failures are collected rather than breaking the loop, and are reported once after
            // it.
            failed |= result != SUCCESS;
        }
        const double our_seconds = Seconds( start );
        for ( const Snapshot &s : snapshots ) {
            Restore( s );
        }
        start = std::chrono::steady_clock::now();
        for ( const Hood &hood : hoods ) {
            if ( process == Process::kFluid ) {
                AnchorFluid( hood, &grid );
            } else {
                AnchorTemperature( hood, &grid, 60.0f );
            }
        }
        const double their_seconds = Seconds( start );
        // Under manual time, only the real simulation's time is reported as the iteration time.
        // The anchor time appears only in the counters.
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( their_seconds );
    }
    if ( failed ) {
        state.SkipWithError( "a terrain step failed" );
    }
    const double chunks = (double)hoods.size();
    // The median seconds are turned into microseconds per chunk. For example, 0.004 s over 100
    // chunks gives 40 us.
    const double our_us = chunks > 0 ? Median( ours ) * 1e6 / chunks : 0.0;
    const double their_us = chunks > 0 ? Median( theirs ) * 1e6 / chunks : 0.0;
    state.counters[ "chunks" ] = chunks;
    state.counters[ "us_per_chunk" ] = our_us;
    state.counters[ "anchor_us_per_chunk" ] = their_us;
    // The anchor's time divided by ours, so a value above 1 means the real simulation is faster.
    state.counters[ "ratio_to_anchor" ] = our_us > 0 ? their_us / our_us : 0.0;
    // The game is ended only after the counters are set, since the chunks belong to it until then.
    BenchEndGame();
    MStringDestroy( &games );
}

void BM_ChunkFluidSimulation( benchmark::State &state ) { RunTerrain( state, Process::kFluid ); }
// A fixed 50 iterations gives each median 50 samples.
BENCHMARK( BM_ChunkFluidSimulation )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 50 );

void BM_ChunkTemperatureSimulation( benchmark::State &state ) { RunTerrain( state, Process::kTemperature ); }
BENCHMARK( BM_ChunkTemperatureSimulation )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 50 );

}  // namespace
