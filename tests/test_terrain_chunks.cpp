// Terrain of 3D chunks: the whole-chunk shortcuts, the block columns with
// their surface forms, water up to sea level, and the liquid arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

class TerrainChunks : public TestWorld {
  protected:
    // The 3D node without terrain, then its terrain from the column as it is.
    Chunk3d *Generate( int cx, int cy, int cz, int m ) {
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, (int16_t)m };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) );
        if ( chunk == nullptr ) {
            return nullptr;
        }
        EXPECT_FALSE( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_TERRAIN );
        EXPECT_EQ( SUCCESS, Chunk3dGenerateTerrain( chunk, 0 ) );
        EXPECT_TRUE( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_TERRAIN );
        return chunk;
    }
};

uint32_t Block( const Chunk3d *chunk, int x, int y, int z ) {
    return MARRAY_AT( &chunk->persistent.block_array, uint32_t, x + 16 * y + 256 * z );
}
uint32_t Liquid( const Chunk3d *chunk, int x, int y, int z ) {
    return PersistentData3dLiquidAt( &chunk->persistent, x + 16 * y + 256 * z );
}

bool AllBlocksAre( const Chunk3d *chunk, uint32_t block ) {
    for ( int k = 0; k < 4096; k++ ) {
        if ( MARRAY_AT( &chunk->persistent.block_array, uint32_t, k ) != block ) {
            return false;
        }
    }
    return true;
}

std::vector<uint32_t> Column( const Chunk3d *chunk, int x, int z ) {
    std::vector<uint32_t> column;
    for ( int y = 0; y < 16; y++ ) {
        column.push_back( Block( chunk, x, y, z ) );
    }
    return column;
}

constexpr uint32_t AIR = TR_TERRAIN_AIR;
constexpr uint32_t WATER = TR_TERRAIN_WATER;
constexpr uint32_t ROCK = TR_TERRAIN_ROCK;
constexpr uint32_t SOIL = TR_TERRAIN_SOIL;

uint32_t Shaped( uint32_t material, uint32_t form, uint32_t rest ) { return material | form << 8 | rest << 16; }

TEST_F( TerrainChunks, ChunksAboveTheColumnChunksTerrainAreWaterThenAir ) {
    NewGame();
    Chunk2d *col = UniformColumn( 20, 30, 0, 30, 0 );
    ASSERT_NE( nullptr, col );
    col->terrain_y_max = 40;  // below 48
    struct Case {
        const char *name;
        int cy;
        uint32_t block;
    } cases[] = {
        { "blocks 48 to 63 lie under the sea: all water", 3, WATER },
        { "blocks 64 to 79 lie above it: all air", 4, AIR },
        { "far above: all air", 20, AIR },
    };
    for ( const Case &c : cases ) {
        Chunk3d *chunk = Generate( 20, c.cy, 30, 0 );
        ASSERT_NE( nullptr, chunk ) << c.name;
        EXPECT_TRUE( AllBlocksAre( chunk, c.block ) ) << c.name;
        EXPECT_EQ( c.block == WATER ? 1000u : 0u, Liquid( chunk, 3, 9, 4 ) ) << c.name;
    }
}

TEST_F( TerrainChunks, PartlyFloodedChunkAboveTheTerrainFillsToSeaLevel ) {
    NewGame();
    // Level 1: cells of 2 blocks, sea level at cell 32; chunk cy 1 spans cells
    // 16 to 31 and the column chunk's terrain ends below.
    Chunk2d *col = UniformColumn( 3, 4, 1, 10, 0 );
    ASSERT_NE( nullptr, col );
    Chunk3d *chunk = Generate( 3, 1, 4, 1 );
    ASSERT_NE( nullptr, chunk );
    EXPECT_TRUE( AllBlocksAre( chunk, WATER ) ) << "cells 16 to 31 are all below cell 32";
    // Level 3: sea level at cell 8, inside chunk cy 0. Real terrain never
    // lies wholly below that chunk; a column chunk made to end below 0 shows
    // the partial fill: water in cells 0 to 7, air from 8.
    col = UniformColumn( 0, 0, 3, 1, 0 );
    ASSERT_NE( nullptr, col );
    col->terrain_y_max = -8;
    chunk = Generate( 0, 0, 0, 3 );
    ASSERT_NE( nullptr, chunk );
    for ( int y = 0; y < 16; y++ ) {
        EXPECT_EQ( y < 8 ? WATER : AIR, Block( chunk, 5, y, 11 ) ) << "cell " << y;
    }
}

// A chunk of mixed blocks gets its liquid array when a block holds water,
// whether as its whole material or as the rest of a shaped block, and then
// 1000 exactly in those blocks; a dry one gets none.
TEST_F( TerrainChunks, AMixedChunkHoldsLiquidExactlyWhereItsBlocksHoldWater ) {
    NewGame();
    struct Case {
        const char *name;
        int cx;
        int32_t floor;
        uint8_t form;
        int cy;
        bool liquid_made;
        int wet_lo, wet_hi;  // the rows whose blocks hold 1000, -1 for none
        uint32_t top_block;  // row 15
    } cases[] = {
        // Floor 200, chunk 192 to 207: rock to 197, soil 198 and 199, air from 200.
        { "dry land above the sea: no liquid", 44, 200, 0, 12, false, -1, -1, AIR },
        // Floor 60, chunk 48 to 63: rock to 57, soil 58 and 59, water 60 to 63.
        { "a shore: water in rows 12 to 15", 45, 60, 0, 3, true, 12, 15, WATER },
        // Floor 63 under form 2: the shaped soil of row 15 has water above it,
        // the only water of the chunk.
        { "water only as the rest of a shaped block", 46, 63, 2, 3, true, 15, 15, Shaped( SOIL, 2, WATER ) },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_NE( nullptr, UniformColumn( c.cx, 44, 0, c.floor, c.form ) );
        Chunk3d *chunk = Generate( c.cx, c.cy, 44, 0 );
        ASSERT_NE( nullptr, chunk );
        ASSERT_FALSE( PersistentData3dBlocksAreUniform( &chunk->persistent, nullptr ) );
        ASSERT_EQ( c.top_block, Block( chunk, 6, 15, 9 ) );
        EXPECT_EQ( c.liquid_made, PersistentData3dHasLiquid( &chunk->persistent ) );
        int wrong = 0;
        for ( int k = 0; k < 4096; k++ ) {
            const int y = k / 16 % 16;
            wrong += PersistentData3dLiquidAt( &chunk->persistent, k ) !=
                     ( y >= c.wet_lo && y <= c.wet_hi ? 1000u : 0u );
        }
        EXPECT_EQ( 0, wrong ) << "cells whose liquid is not 1000 in the wet rows and 0 elsewhere";
    }
}

// Generation's compact form: a level-0 node holds its block array, the liquid
// array only when it holds water, and no heat arrays. Every reader sees the
// zeros the full form held, the save file gets the full form's bytes, and the
// arrays made later start from those values.
TEST_F( TerrainChunks, CompactNodesReadSaveAndExpandAsFullOnes ) {
    NewGame();
    Chunk2d *sea_column = UniformColumn( 20, 30, 0, 30, 0 );
    ASSERT_NE( nullptr, sea_column );
    sea_column->terrain_y_max = 40;  // below 48
    ASSERT_NE( nullptr, UniformColumn( 9, 9, 0, 200, 7 ) );
    struct Case {
        const char *name;
        int cx, cy, cz;
        uint32_t block;
        bool liquid_made;
        uint32_t quantity;  // of every cell
    } cases[] = {
        { "all air above the sea: no liquid, no heat", 20, 4, 30, AIR, false, 0 },
        { "all water below the sea: liquid of 1000 per cell, no heat", 20, 3, 30, WATER, true, 1000 },
        { "all rock below the solid bound: no liquid, no heat", 9, 11, 9, ROCK, false, 0 },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        Chunk3d *chunk = Generate( c.cx, c.cy, c.cz, 0 );
        ASSERT_NE( nullptr, chunk );
        PersistentData3d *data = &chunk->persistent;
        ASSERT_TRUE( AllBlocksAre( chunk, c.block ) );
        EXPECT_EQ( c.liquid_made, PersistentData3dHasLiquid( data ) );
        EXPECT_FALSE( PersistentData3dHasHeat( data ) );
        int wrong = 0;
        for ( int k = 0; k < 4096; k++ ) {
            wrong += PersistentData3dLiquidAt( data, k ) != c.quantity || PersistentData3dTemperatureAt( data, k ) != 0.0f ||
                     PersistentData3dEnergyAt( data, k ) != 0.0f;
        }
        EXPECT_EQ( 0, wrong ) << "cells reading other than the full form";

        // The full form of the same chunk, built by hand.
        PersistentData3d full;
        PersistentData3dInit( &full );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( &full ) );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &full ) );
        for ( int k = 0; k < 4096; k++ ) {
            MARRAY_AT( &full.block_array, uint32_t, k ) = c.block;
            MARRAY_AT( &full.liquid_qty, uint32_t, k ) = c.quantity;
        }
        MArray expected;
        MArrayInit( &expected );
        MArrayCreate( &expected, 1, NULL );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &full, &expected, true ) );
        // Four arrays of 8 + 16384 bytes, the date, two entity counts, the
        // links' and the sound handles' headers.
        EXPECT_EQ( 4 * ( 8 + 16384 ) + 8 + 2 * 4 + 8 + 8, expected.nb_elements );

        MArray saved;
        MArrayInit( &saved );
        MArrayCreate( &saved, 1, NULL );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( data, &saved, true ) );
        EXPECT_TRUE( MArrayIsEqual( &expected, &saved ) ) << "the compact form saves the full form's bytes";

        // Loaded back, the node has the full form and saves the same bytes.
        PersistentData3d loaded;
        PersistentData3dInit( &loaded );
        ASSERT_EQ( SUCCESS, PersistentData3dCreate( &loaded ) );
        int32_t cursor = 0;
        bool valid = false;
        ASSERT_EQ( SUCCESS, PersistentData3dDeserialize( &loaded, &saved, &cursor, &valid, true ) );
        EXPECT_TRUE( valid );
        EXPECT_TRUE( PersistentData3dHasLiquid( &loaded ) && PersistentData3dHasHeat( &loaded ) );
        MArrayEmpty( &saved );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &loaded, &saved, true ) );
        EXPECT_TRUE( MArrayIsEqual( &expected, &saved ) ) << "saved, loaded and saved again";

        // Arrays made afterwards start from the values the compact form read.
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareLiquid( data ) );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareHeat( data ) );
        EXPECT_TRUE( PersistentData3dHasLiquid( data ) && PersistentData3dHasHeat( data ) );
        EXPECT_TRUE( AllBlocksAre( chunk, c.block ) ) << "no block changed by the expansion";
        wrong = 0;
        for ( int k = 0; k < 4096; k++ ) {
            wrong += MARRAY_AT( &data->liquid_qty, uint32_t, k ) != c.quantity ||
                     MARRAY_AT( &data->temperature_delta, float, k ) != 0.0f ||
                     MARRAY_AT( &data->energy_delta, float, k ) != 0.0f;
        }
        EXPECT_EQ( 0, wrong ) << "cells the expansion lost or left stale";
        MArrayEmpty( &saved );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( data, &saved, true ) );
        EXPECT_TRUE( MArrayIsEqual( &expected, &saved ) ) << "expanded, the node still saves the same bytes";

        // Liquid written into one cell (the first liquid of a node that had
        // none, for the air and rock rows): the node saves as the full form
        // with that one cell changed, every other cell as before.
        const int32_t cell = 4095;
        const uint32_t poured = c.quantity + 250;
        MARRAY_AT( &data->liquid_qty, uint32_t, cell ) = poured;
        MARRAY_AT( &full.liquid_qty, uint32_t, cell ) = poured;
        MArrayEmpty( &expected );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( &full, &expected, true ) );
        MArrayEmpty( &saved );
        ASSERT_EQ( SUCCESS, PersistentData3dSerialize( data, &saved, true ) );
        EXPECT_TRUE( MArrayIsEqual( &expected, &saved ) ) << "a cell of liquid poured into the node";
        wrong = 0;
        for ( int k = 0; k < 4096; k++ ) {
            wrong += PersistentData3dLiquidAt( data, k ) != ( k == cell ? poured : c.quantity );
        }
        EXPECT_EQ( 0, wrong ) << "cells other than the poured one that changed";

        MArrayDestroy( &saved );
        MArrayDestroy( &expected );
        PersistentData3dDestroy( &loaded );
        PersistentData3dDestroy( &full );
    }
}

TEST_F( TerrainChunks, ChunksBelowTheSolidBoundAreAllRock ) {
    NewGame();
    Chunk2d *col = UniformColumn( 9, 9, 0, 200, 7 );
    ASSERT_NE( nullptr, col );
    ASSERT_EQ( 198, col->terrain_y_solid );
    Chunk3d *chunk = Generate( 9, 11, 9, 0 );  // blocks 176 to 191
    ASSERT_NE( nullptr, chunk );
    EXPECT_TRUE( AllBlocksAre( chunk, ROCK ) );
    EXPECT_EQ( 0u, Liquid( chunk, 0, 0, 0 ) );
}

TEST_F( TerrainChunks, FloorAtSeaLevelWithFormZero ) {
    NewGame();
    Chunk2d *col = UniformColumn( 40, 41, 0, 64, 0 );
    ASSERT_NE( nullptr, col );
    Chunk3d *below = Generate( 40, 3, 41, 0 );  // blocks 48 to 63
    Chunk3d *above = Generate( 40, 4, 41, 0 );  // blocks 64 to 79
    ASSERT_TRUE( below && above );
    std::vector<uint32_t> expected_below;
    for ( int y = 48; y < 64; y++ ) {
        expected_below.push_back( y <= 61 ? ROCK : SOIL );
    }
    EXPECT_EQ( expected_below, Column( below, 7, 2 ) ) << "rock to 61, soil at 62 and 63, no water";
    EXPECT_TRUE( AllBlocksAre( above, AIR ) ) << "air from 64 up";
    for ( int y = 0; y < 16; y++ ) {
        ASSERT_EQ( 0u, Liquid( below, 7, y, 2 ) );
    }
}

TEST_F( TerrainChunks, TwoBlockRampsGetTheirUpperHalves ) {
    NewGame();
    struct Case {
        const char *name;
        uint8_t form;
        uint32_t upper;
    } cases[] = { { "14 -> 44", 14, 44 }, { "15 -> 42", 15, 42 }, { "16 -> 45", 16, 45 }, { "17 -> 43", 17, 43 } };
    int cx = 60;
    for ( const Case &c : cases ) {
        // Floor 70 in the chunk of blocks 64 to 79: surface cell 6, rock
        // shaped two blocks below it, all above sea level.
        Chunk2d *col = UniformColumn( cx, 61, 0, 70, c.form );
        ASSERT_NE( nullptr, col ) << c.name;
        Chunk3d *chunk = Generate( cx, 4, 61, 0 );
        ASSERT_NE( nullptr, chunk ) << c.name;
        const std::vector<uint32_t> expected = {
            ROCK, ROCK, ROCK, ROCK,                                                   // 64 to 67
            Shaped( ROCK, c.form, SOIL ), Shaped( ROCK, c.upper, SOIL ),              // 68, 69
            Shaped( SOIL, c.form, AIR ), Shaped( SOIL, c.upper, AIR ),                // 70, 71
            AIR, AIR, AIR, AIR, AIR, AIR, AIR, AIR };
        EXPECT_EQ( expected, Column( chunk, 11, 13 ) ) << c.name;
        cx++;
    }
}

TEST_F( TerrainChunks, ShapedSurfaceUnderWaterHoldsWaterAndItsLiquid) {
    NewGame();
    // Floor 50, form 2 (a half-block ramp), chunk of blocks 48 to 63: the
    // shaped soil has water above it.
    Chunk2d *col = UniformColumn( 70, 71, 0, 50, 2 );
    ASSERT_NE( nullptr, col );
    Chunk3d *chunk = Generate( 70, 3, 71, 0 );
    ASSERT_NE( nullptr, chunk );
    std::vector<uint32_t> expected = { Shaped( ROCK, 2, SOIL ), SOIL, Shaped( SOIL, 2, WATER ) };
    for ( int y = 51; y < 64; y++ ) {
        expected.push_back( WATER );
    }
    EXPECT_EQ( expected, Column( chunk, 0, 15 ) );
    const uint32_t liquid[] = { 0, 0, 1000, 1000 };
    for ( int y = 0; y < 4; y++ ) {
        EXPECT_EQ( liquid[ y ], Liquid( chunk, 0, y, 15 ) ) << "block " << 48 + y << ": water in either part";
    }
    EXPECT_EQ( 0.0f, PersistentData3dTemperatureAt( &chunk->persistent, 5 ) );
}

TEST_F( TerrainChunks, CoarseLevelsKeepOneCellOfSoil ) {
    NewGame();
    // Level 1, floor 100 (cell 50), chunk cy 3 (cells 48 to 63): rock in cell
    // 48, soil in 49, air from 50 (sea level is cell 32).
    Chunk2d *col = UniformColumn( 5, 6, 1, 100, 0 );
    ASSERT_NE( nullptr, col );
    Chunk3d *chunk = Generate( 5, 3, 6, 1 );
    ASSERT_NE( nullptr, chunk );
    std::vector<uint32_t> expected = { ROCK, SOIL };
    for ( int y = 2; y < 16; y++ ) {
        expected.push_back( AIR );
    }
    EXPECT_EQ( expected, Column( chunk, 4, 4 ) );
}

// Columns of the fixed world: node (127, 127, 0) has floors 459 (form 1),
// 458 (form 1) and 457 (form 3) at columns (0, 0), (7, 9), (15, 15)
// (scripts/terrain_golden.py); chunk cy 28 spans blocks 448 to 463.
TEST_F( TerrainChunks, GeneratedChunkOfTheFixedWorld ) {
    NewGame();
    ucid_t ucid = { 127, 28, 127, 0 };
    Chunk3d *chunk = nullptr;
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                    CHUNK3D_LAYER_TERRAIN, 10 ) );
    ASSERT_NE( nullptr, chunk ) << "the terrain layer is generated on request";
    EXPECT_EQ( CHUNK2D_LAYERS_ALL, Chunk2dGetLayers( chunk->chunk2d ) ) << "the column came with every layer";
    struct Case {
        int x, z, floor, form;
    } cases[] = { { 0, 0, 459, 1 }, { 7, 9, 458, 1 }, { 15, 15, 457, 3 } };
    for ( const Case &c : cases ) {
        std::vector<uint32_t> expected;
        for ( int y = 448; y < 464; y++ ) {
            if ( y < c.floor - 2 ) {
                expected.push_back( ROCK );
            } else if ( y == c.floor - 2 ) {
                expected.push_back( Shaped( ROCK, c.form, SOIL ) );
            } else if ( y < c.floor ) {
                expected.push_back( SOIL );
            } else if ( y == c.floor ) {
                expected.push_back( Shaped( SOIL, c.form, AIR ) );
            } else {
                expected.push_back( AIR );
            }
        }
        EXPECT_EQ( expected, Column( chunk, c.x, c.z ) ) << "column " << c.x << ", " << c.z;
    }

    // Freed and generated again: the same blocks.
    const std::vector<uint32_t> first( (const uint32_t *)chunk->persistent.block_array.elements,
                                       (const uint32_t *)chunk->persistent.block_array.elements + 4096 );
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 15 ) );
    ASSERT_EQ( 0, world()->chunk3d_counts[ 0 ] );
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                    CHUNK3D_LAYER_TERRAIN, 20 ) );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( 0, memcmp( first.data(), chunk->persistent.block_array.elements, 4096 * sizeof( uint32_t ) ) );
}

TEST_F( TerrainChunks, NewGameGivesTheTopLevelItsTerrain ) {
    NewGame();
    for ( int i = 0; i < world()->tree3d_top_level.nb_elements; i++ ) {
        const Chunk3d *chunk = &MARRAY_AT( &world()->tree3d_top_level, Chunk3d, i );
        EXPECT_TRUE( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_TERRAIN ) << "node " << i;
        EXPECT_EQ( 4096, chunk->persistent.block_array.nb_elements );
    }
}

}  // namespace

namespace {

TEST( ParityOrder, PrerequisiteSetsByClass ) {
    TestCoreUp();
    const int32_t sizes[ 8 ] = { 0, 12, 2, 6, 94, 26, 68, 40 };
    for ( int32_t c = 0; c < 8; c++ ) {
        int8_t offsets[ PARITY_PREREQUISITES_MAX ][ 3 ];
        const int32_t count = Chunk3dParityPrerequisites( c, offsets );
        EXPECT_EQ( sizes[ c ], count ) << "class " << c;
        int32_t previous_rank = -1;
        for ( int32_t i = 0; i < count; i++ ) {
            const int32_t member = c ^ Chunk3dParityClass( offsets[ i ][ 0 ], offsets[ i ][ 1 ], offsets[ i ][ 2 ] );
            const int32_t rank = Chunk3dParityRank( member );
            EXPECT_LT( rank, Chunk3dParityRank( c ) ) << "class " << c << " member " << i;
            EXPECT_LE( previous_rank, rank ) << "class " << c << ": requested in increasing rank";
            previous_rank = rank;
        }
    }
}

TEST( ParityOrder, ClassTwoNeedsTheChunksAboveAndBelowClassFourReachesFurthest ) {
    TestCoreUp();
    int8_t offsets[ PARITY_PREREQUISITES_MAX ][ 3 ];
    ASSERT_EQ( 2, Chunk3dParityPrerequisites( 2, offsets ) );
    EXPECT_EQ( ( std::vector<int>{ 0, -1, 0, 0, 1, 0 } ),
               ( std::vector<int>{ offsets[ 0 ][ 0 ], offsets[ 0 ][ 1 ], offsets[ 0 ][ 2 ], offsets[ 1 ][ 0 ],
                                   offsets[ 1 ][ 1 ], offsets[ 1 ][ 2 ] } ) );
    const int32_t count = Chunk3dParityPrerequisites( 4, offsets );
    int reach[ 3 ] = { 0, 0, 0 };
    for ( int32_t i = 0; i < count; i++ ) {
        for ( int a = 0; a < 3; a++ ) {
            reach[ a ] = std::max( reach[ a ], std::abs( (int)offsets[ i ][ a ] ) );
        }
    }
    EXPECT_EQ( 2, reach[ 0 ] );
    EXPECT_EQ( 4, reach[ 1 ] );
    EXPECT_EQ( 1, reach[ 2 ] );
    EXPECT_EQ( 0, Chunk3dParityClass( 0, 0, 0 ) );
    EXPECT_EQ( 7, Chunk3dParityClass( 3, 5, 1 ) );
    EXPECT_EQ( 4, Chunk3dParityClass( 2, 2, 3 ) );
}

}  // namespace

namespace {

class TerrainChunksFresh : public TestWorld {};

TEST_F( TerrainChunksFresh, ModeThreeMakesOneNodePerLevelAndItsTerrain ) {
    NewGame();
    const ucid_t ucid = { 0, 0, 0, 0 };
    Chunk3d *chunk = nullptr;
    ASSERT_EQ( SUCCESS,
               Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, CHUNK3D_LAYER_TERRAIN, 3 ) );
    ASSERT_NE( nullptr, chunk );
    EXPECT_TRUE( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_TERRAIN );
    for ( int m = 0; m < 6; m++ ) {
        EXPECT_EQ( 1, world()->chunk3d_counts[ m ] ) << "level " << m;
    }
}

TEST_F( TerrainChunksFresh, TwoFreshWorldsGiveTheSameBlocks ) {
    const ucid_t ucid = { 127, 28, 127, 0 };  // the surface near the first spawn point
    std::vector<uint32_t> first;
    for ( int game = 0; game < 2; game++ ) {
        NewGame();
        Chunk3d *chunk = nullptr;
        ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                        CHUNK3D_LAYER_TERRAIN, 3 ) );
        ASSERT_NE( nullptr, chunk );
        const uint32_t *blocks = (const uint32_t *)chunk->persistent.block_array.elements;
        if ( game == 0 ) {
            first.assign( blocks, blocks + 4096 );
        } else {
            EXPECT_EQ( 0, memcmp( first.data(), blocks, 4096 * sizeof( uint32_t ) ) );
        }
        SaveAndQuit();
    }
}

}  // namespace
