// Terrain columns: height rasters, density maps, surface forms, the column
// lookup with its generation, the column height queries, and the landmarks.
//
// The golden values come from scripts/terrain_golden.py, which rebuilds the
// fixed world from the generation rules alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_marray_uint8.h"
#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_landmark.h"
#include "s_main.h"
#include "s_world_generation.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Two fixtures with the same world setup. The fatal-area test runs under a suite of its own, so it
// stays apart from the ordinary world tests.
class TerrainColumns : public TestWorld {};
class TerrainColumnsDeath : public TestWorld {};

// The top level is a 4 by 4 grid of nodes stored row by row, with index cx + 4 * cz; for example,
// node (1, 2) is element 9. The tests only pass cx and cz from 0 to 3.
Chunk2d *Top2d( World *w, int cx, int cz ) { return &MARRAY_AT( &w->tree2d_top_level, Chunk2d, cx + 4 * cz ); }

// Column nodes carry -1 in the y slot of the ucid and their level in m. With the PERFORM_PREFETCH
// mode the lookup produces the node with the asked layers. A failed status is only an expectation
// failure here, so the returned pointer may be null and callers assert on it.
Chunk2d *Column( int cx, int cz, int m, int32_t layers, int64_t timestamp = 0 ) {
    // The casts narrow the int coordinates to the 16-bit fields of ucid_t; every caller passes
    // values that fit.
    ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
    Chunk2d *chunk = nullptr;
    EXPECT_EQ( SUCCESS,
               Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, layers, timestamp ) );
    return chunk;
}

// Each column packs two heights in one 32-bit word: the floor in the low 16 bits and the top in
// the high 16. Columns are stored row by row in a 16 by 16 array, so column (i, j) is element j *
// 16 + i. For example, floor 491 and top 495 are stored as 495 << 16 | 491.
int32_t Floor( const Chunk2d *c, int i, int j ) { return (int32_t)( c->column_heights[ j * 16 + i ] & 0xFFFF ); }
int32_t Top( const Chunk2d *c, int i, int j ) { return (int32_t)( c->column_heights[ j * 16 + i ] >> 16 ); }

// A node outside any tree, with its buffers, for the raster-level functions.
struct LooseColumn {
    Chunk2d chunk;
    // Init followed by Create gives the node its own map and height buffers without linking it
    // into any tree. The ucid is set only so that the raster functions see level m; the node is
    // freed in the destructor.
    explicit LooseColumn( int16_t m ) {
        Chunk2dInit( &chunk );
        EXPECT_EQ( SUCCESS, Chunk2dCreate( &chunk ) );
        chunk.ucid = { 0, -1, 0, m };
    }
    ~LooseColumn() { Chunk2dDestroy( &chunk ); }
};

// One expected column: i and j index the 16 by 16 columns. forest and grass are read at the map
// sample j * 17 + i, which is the column's (0, 0) corner.
struct GoldenColumn {
    int i, j;
    int32_t floor, top, form;
    double forest, grass;
};

// One expected node. Level 6 means a top-level node, taken straight from the grid; lower levels
// are generated through the column lookup. The three columns cover the (0, 0) corner, an interior
// column and the far (15, 15) corner.
struct GoldenNode {
    const char *name;
    int cx, cz, m;
    uint32_t seed;
    GoldenColumn columns[ 3 ];
};

// From scripts/terrain_golden.py.
const GoldenNode golden_nodes[] = {
    { "top-level node (0, 0)", 0, 0, 6, 0xdca345eau,
      { { 0, 0, 491, 495, 1, 0.2781081962952506, 0.49477869322769774 },
        { 7, 9, 495, 522, 40, 0.15092832458075603, 0.43271842203794475 },
        { 15, 15, 527, 532, 0, 0.19205119406484805, 0.5301429993157167 } } },
    { "top-level node (1, 2), 18 landmarks over it", 1, 2, 6, 0x17906569u,
      { { 0, 0, 465, 481, 31, 0.2329825598282922, 0.6207096435889885 },
        { 7, 9, 492, 499, 1, 0.13339232987635588, 0.6063100616718204 },
        { 15, 15, 530, 566, 4, 0.4053496331254084, 0.44839185544603577 } } },
    { "level 0 under a peak of its own top level's landmark", 55, 60, 0, 0x1d6d82c5u,
      { { 0, 0, 503, 505, 15, 0.13713921640494203, 0.5258859124051769 },
        { 7, 9, 505, 505, 0, 0.13798658761445756, 0.52847447378859 },
        { 15, 15, 506, 508, 16, 0.14030426356416162, 0.5299708272083351 } } },
    { "level 0 at the world's centre", 127, 127, 0, 0xc7f36c17u,
      { { 0, 0, 459, 460, 1, 0.3054300121476994, 0.3940373420191693 },
        { 7, 9, 458, 459, 1, 0.3003119244457181, 0.3962486835477527 },
        { 15, 15, 457, 458, 3, 0.2963312454696687, 0.39639505116970986 } } },
    { "level 0 under a landmark of the -x top-level node", 91, 49, 0, 0xc7a213bau,
      { { 0, 0, 535, 536, 33, 0.3890616451191675, 0.5338675223220966 },
        { 7, 9, 541, 542, 26, 0.3910601496646267, 0.5328344919233374 },
        { 15, 15, 547, 548, 26, 0.39307811832310385, 0.5316771523667155 } } },
};

// --- Golden values ------------------------------------------------------------------

TEST_F( TerrainColumns, GoldenColumnsOfTheFixedWorld ) {
    // NewGame builds the fixed world whose top level all the golden values depend on; it must run
    // before any node is read.
    NewGame();
    for ( const GoldenNode &g : golden_nodes ) {
        // Only the maps layer is asked for below the top level, which is enough for seed, heights,
        // forms and the density maps.
        Chunk2d *chunk = g.m == 6 ? Top2d( world(), g.cx, g.cz ) : Column( g.cx, g.cz, g.m, CHUNK2D_LAYER_MAPS );
        ASSERT_NE( nullptr, chunk ) << g.name;
        ASSERT_TRUE( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_MAPS ) << g.name;
        EXPECT_EQ( g.seed, chunk->seed ) << g.name;
        for ( const GoldenColumn &c : g.columns ) {
            const std::string where = std::string( g.name ) + " column " + std::to_string( c.i ) + ", " +
                                      std::to_string( c.j );
            // The heights, forms and both density maps are compared exactly, doubles included, so
            // the generation must reproduce the expected bits and not just come close.
            EXPECT_EQ( c.floor, Floor( chunk, c.i, c.j ) ) << where;
            EXPECT_EQ( c.top, Top( chunk, c.i, c.j ) ) << where;
            EXPECT_EQ( c.form, chunk->chosen_forms[ c.j * 16 + c.i ] ) << where;
            // The density maps hold 17 by 17 samples, one more than the columns in each direction,
            // so their row stride is 17 and not 16.
            EXPECT_EQ( c.forest, chunk->forest_map[ c.j * 17 + c.i ] ) << where;
            EXPECT_EQ( c.grass, chunk->grass_map[ c.j * 17 + c.i ] ) << where;
        }
    }
}

TEST_F( TerrainColumns, GoldenLandmarksOfTheFirstTopLevelNode ) {
    // Only the first internal landmark is checked field by field; the counts pin how many
    // landmarks the generation placed in each list.
    NewGame();
    const Chunk2d *top = Top2d( world(), 0, 0 );
    ASSERT_EQ( 1, top->internal_landmarks.nb_elements );
    ASSERT_EQ( 7, top->border_zone_landmarks.nb_elements );
    const Landmark *first = &MARRAY_AT( &top->internal_landmarks, Landmark, 0 );
    EXPECT_EQ( LANDMARK_TYPE_PEAK_CHAIN, first->type );
    EXPECT_EQ( 549, first->x );
    EXPECT_EQ( 268, first->z );
    EXPECT_EQ( 387, first->size_x );
    EXPECT_EQ( 721, first->size_z );
    EXPECT_EQ( 6, first->max_mipmap_to_draw_landmark );
    ASSERT_EQ( 87, first->peaks.nb_elements );
    const LandmarkPeak *peak = &MARRAY_AT( &first->peaks, LandmarkPeak, 0 );
    // Peaks store their height factor as a double that was widened from the float 0.4f. The
    // expected value is therefore 0.4000000059604645 and not 0.4.
    EXPECT_EQ( 0.4000000059604645, peak->height_factor ) << "the single-precision 0.4, widened";
    EXPECT_EQ( 868, peak->x );
    EXPECT_EQ( 935, peak->z );
    EXPECT_EQ( 54, peak->size_x );
    EXPECT_EQ( 54, peak->size_z );
    // The first peak's height is -27, which is minus half its size of 54 with the division
    // rounding toward zero.
    EXPECT_EQ( -27, peak->height );
    EXPECT_EQ( 6, peak->max_mipmap );
}

// --- The top level and the lookup ------------------------------------------------------

TEST_F( TerrainColumns, NewGamePreparesTheWholeTopLevelAndNothingBelow ) {
    // After NewGame all 16 top-level nodes have every layer, and chunk2d_counts for levels 0 to 5
    // stays zero. No prefetch order is left pending either.
    NewGame();
    for ( int i = 0; i < 16; i++ ) {
        EXPECT_EQ( CHUNK2D_LAYERS_ALL, Chunk2dGetLayers( Top2d( world(), i % 4, i / 4 ) ) ) << "node " << i;
        // The metaobjects layer is reported present on each top-level node, yet its list of
        // internal metaobjects is empty.
        EXPECT_TRUE( MArrayIsEmpty( &Top2d( world(), i % 4, i / 4 )->internal_metaobjects ) );
    }
    for ( int m = 0; m < 6; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
    EXPECT_TRUE( MArrayIsEmpty( &world()->ListOfChunksToLoadOrGenerate ) );
}

// In GET mode a missing node comes back as null without being ordered or timestamped.
// ORDER_PREFETCH queues exactly one order for it, and ChunkPrefetchStall carries that order out.
TEST_F( TerrainColumns, GetOnAMissingNodeOrdersNothingOrderOrdersOnce ) {
    NewGame();
    const ucid_t ucid = { 40, -1, 40, 0 };
    const int32_t orders_before = world()->timestamp_orders.nb_elements;
    // The pointer is preset to the non-null value 1, so the null check below shows that the call
    // itself wrote null on a miss.
    Chunk2d *chunk = reinterpret_cast<Chunk2d *>( 1 );
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK2D_LAYER_MAPS, 5 ) );
    EXPECT_EQ( nullptr, chunk );
    EXPECT_EQ( 0, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << "mode 1 orders nothing";
    EXPECT_EQ( orders_before, world()->timestamp_orders.nb_elements ) << "a miss records no timestamp";

    ASSERT_EQ( SUCCESS,
               Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk, CHUNK2D_LAYER_MAPS, 5 ) );
    EXPECT_EQ( nullptr, chunk );
    ASSERT_EQ( 1, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << "mode 2 orders the node once";
    // The queued order keeps the asked layers and the ucid with its level, and it is marked as a
    // 2d order through is_3d being 0.
    const chunk_prefetch_order_t order =
        MARRAY_AT( &world()->ListOfChunksToLoadOrGenerate, chunk_prefetch_order_t, 0 );
    EXPECT_EQ( 0, order.is_3d );
    EXPECT_EQ( 40, order.ucid.cx );
    EXPECT_EQ( 0, order.ucid.m );
    EXPECT_EQ( CHUNK2D_LAYER_MAPS, order.layers );

    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 0 ) );
    // After the stall the plain GET finds the node. The node holds its own landmarks layer but not
    // the metaobjects layer, which was never asked for.
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK2D_LAYER_MAPS, 6 ) );
    ASSERT_NE( nullptr, chunk ) << "the saver generated the ordered node";
    EXPECT_TRUE( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_LANDMARKS ) << "its own landmarks came first";
    EXPECT_FALSE( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_METAOBJECTS ) << "only the layers asked for";
}

TEST_F( TerrainColumns, FreedAndRegeneratedNodeEqualsTheFirst ) {
    NewGame();
    // Node (91, 49, 0) sits under a border-zone landmark of the -x top-level node (see the golden
    // list), so the comparison below also covers landmark drawing.
    Chunk2d *chunk = Column( 91, 49, 0, CHUNK2D_LAYERS_ALL, 10 );
    ASSERT_NE( nullptr, chunk );
    // The snapshot copies 289 = 17 * 17 map samples and 256 = 16 * 16 columns. The node itself is
    // freed in the next step, so its buffers cannot be kept.
    const std::vector<double> forest( chunk->forest_map, chunk->forest_map + 289 );
    const std::vector<double> grass( chunk->grass_map, chunk->grass_map + 289 );
    const std::vector<uint32_t> heights( chunk->column_heights, chunk->column_heights + 256 );
    const std::vector<uint8_t> forms( chunk->chosen_forms, chunk->chosen_forms + 256 );
    const int32_t bounds[ 3 ] = { chunk->terrain_y_min, chunk->terrain_y_max, chunk->terrain_y_solid };
    const uint32_t seed = chunk->seed;
    ASSERT_GT( world()->chunk2d_counts[ 0 ], 0 );

    // Here ChunkPrefetchStall(15) frees every node below the top level, as the loop below asserts.
    // The second Column call therefore generates the node afresh instead of finding it again.
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 15 ) );
    for ( int m = 0; m < 6; m++ ) {
        ASSERT_EQ( 0, world()->chunk2d_counts[ m ] ) << "every node below the top level was freed, level " << m;
    }

    chunk = Column( 91, 49, 0, CHUNK2D_LAYERS_ALL, 20 );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( seed, chunk->seed );
    // memcmp compares bytes, so regeneration must give the same bits for the same seed, including
    // the sign of any zero.
    EXPECT_EQ( 0, memcmp( forest.data(), chunk->forest_map, 289 * sizeof( double ) ) ) << "forest map";
    EXPECT_EQ( 0, memcmp( grass.data(), chunk->grass_map, 289 * sizeof( double ) ) ) << "grass map";
    EXPECT_EQ( 0, memcmp( heights.data(), chunk->column_heights, 256 * sizeof( uint32_t ) ) ) << "heights";
    EXPECT_EQ( 0, memcmp( forms.data(), chunk->chosen_forms, 256 ) ) << "forms";
    EXPECT_EQ( bounds[ 0 ], chunk->terrain_y_min );
    EXPECT_EQ( bounds[ 1 ], chunk->terrain_y_max );
    EXPECT_EQ( bounds[ 2 ], chunk->terrain_y_solid );
}

// At every level each column's floor is at least 1 and its top at most 1021, with floor <= top.
// Each floor also lies in the node's [terrain_y_min, terrain_y_max) range.
TEST_F( TerrainColumns, HeightsStayInsideTheClampAtEveryLevel ) {
    NewGame();
    std::vector<Chunk2d *> nodes;
    for ( int i = 0; i < 16; i++ ) {
        nodes.push_back( Top2d( world(), i % 4, i / 4 ) );
    }
    // A walk down one top-level node to level 0 and a few edge nodes.
    const int probes[][ 3 ] = { { 0, 0, 0 }, { 255, 255, 0 }, { 0, 255, 0 }, { 3, 5, 3 }, { 31, 1, 1 },
                                { 12, 7, 2 }, { 6, 6, 4 }, { 2, 3, 5 } };
    for ( const auto &p : probes ) {
        nodes.push_back( Column( p[ 0 ], p[ 1 ], p[ 2 ], CHUNK2D_LAYER_MAPS ) );
    }
    for ( const Chunk2d *chunk : nodes ) {
        ASSERT_NE( nullptr, chunk );
        for ( int k = 0; k < 256; k++ ) {
            const int32_t floor = Floor( chunk, k % 16, k / 16 );
            const int32_t top = Top( chunk, k % 16, k / 16 );
            EXPECT_GE( floor, 1 );
            EXPECT_LE( top, 1021 );
            EXPECT_LE( floor, top );
            EXPECT_LE( chunk->terrain_y_min, floor );
            EXPECT_GT( chunk->terrain_y_max, floor );
        }
    }
}

// --- Height rasters under the development switches ------------------------------------

TEST_F( TerrainColumns, FlatWorldAndTestWave ) {
    std::vector<double> height( 289 ), work( 289 );
    // The settings switches set below decide every expected value in this test.
    const MArray *field = &world()->gradient_fields[ 0 ];

    // flat_world and test_wave_amplitude are fields of the global server settings. This test sets
    // both and puts them back: flat_world mid-way, the amplitude at the end.
    server.settings.flat_world = true;
    server.settings.test_wave_amplitude = 100.0f;
    LooseColumn level0( 0 );
    HeightMapCompute( &level0.chunk, height.data(), work.data(), 0, 0, field );
    for ( int k = 0; k < 289; k++ ) {
        // Flat world takes precedence over the wave: every sample is exactly 512 even though the
        // amplitude is 100.
        ASSERT_EQ( 512.0, height[ k ] ) << "flat world overrides the wave, sample " << k;
    }
    ComputeChosenForms( height.data(), &level0.chunk );
    EXPECT_EQ( 512, Floor( &level0.chunk, 3, 3 ) );
    EXPECT_EQ( 512, Top( &level0.chunk, 3, 3 ) ) << "flat: form 0, top = floor";
    EXPECT_EQ( 0, level0.chunk.chosen_forms[ 3 * 16 + 3 ] );
    // The flat node's bounds follow the same rule as in NodeBoundsFollowTheColumnFloors:
    // terrain_y_solid is the floor 512 minus 2, and terrain_y_max is 512 plus one level-0 cell.
    EXPECT_EQ( 510, level0.chunk.terrain_y_solid );
    EXPECT_EQ( 513, level0.chunk.terrain_y_max );

    server.settings.flat_world = false;
    // Level 0: a period of 32 samples, 512 + 50 sin(2 pi i / 32).
    HeightMapCompute( &level0.chunk, height.data(), work.data(), 0, 0, field );
    // The wave height is half the amplitude: with amplitude 100, sample 8 is 512 + 50 sin(pi / 2)
    // = 562.
    EXPECT_EQ( 512.0, height[ 0 ] );
    EXPECT_EQ( 562.0, height[ 8 ] ) << "a quarter period: the crest";
    EXPECT_EQ( 562.0, height[ 16 * 17 + 8 ] ) << "the wave runs along x only";
    // Starting at x0 = 16 shifts the phase by half a period: 512 - 50 sin.
    HeightMapCompute( &level0.chunk, height.data(), work.data(), 16, 0, field );
    // With x0 = 16, sample 8 sits at block 24, three quarters of a period along, giving 512 - 50 =
    // 462.
    EXPECT_EQ( 462.0, height[ 8 ] );

    // Level 5: 32 / 32 = 1 sample per period, no wave.
    LooseColumn level5( 5 );
    // A level-5 sample is 32 blocks wide, so each sample falls on a whole period, where the sine
    // is zero and the height is 512 everywhere.
    HeightMapCompute( &level5.chunk, height.data(), work.data(), 0, 0, field );
    for ( int k = 0; k < 289; k++ ) {
        ASSERT_EQ( 512.0, height[ k ] ) << "sample " << k;
    }

    // A wave far beyond the clamp lands exactly on its ends.
    server.settings.test_wave_amplitude = 4000.0f;
    HeightMapCompute( &level0.chunk, height.data(), work.data(), 0, 0, field );
    // With amplitude 4000 the crest is 512 + 2000, which clamps to 1021. The trough 512 - 2000
    // clamps to 1.
    EXPECT_EQ( 1021.0, height[ 8 ] );
    for ( int k = 0; k < 289; k++ ) {
        ASSERT_GE( height[ k ], 1.0 );
        ASSERT_LE( height[ k ], 1021.0 );
    }
    HeightMapCompute( &level0.chunk, height.data(), work.data(), 16, 0, field );
    EXPECT_EQ( 1.0, height[ 8 ] ) << "the trough clamps to 1";
    server.settings.test_wave_amplitude = 0.0f;
}

TEST( TerrainRaster, TerraceCrowdsHeightsOntoPlateaus ) {
    // u = v x 29 / 1024; a plateau sits at every whole u, so at multiples of
    // 1024 / 29; half-way between two, r = +-1 and the step is at its middle.
    const double plateau = 1024.0 / 29.0;
    // expected is HeightMapTerrace(v) to within 1e-9.
    struct Case {
        const char *name;
        double v;
        double expected;
    } cases[] = {
        { "on a plateau stays", 15.0 * plateau, 15.0 * plateau },
        { "zero stays", 0.0, 0.0 },
        { "512 is half-way between plateaus 14 and 15 and stays", 512.0, 512.0 },
        { "a quarter past a plateau falls onto it but for r^9", 15.25 * plateau,
          ( 0.5 * 0.001953125 + 15.0 ) * plateau },
    };
    for ( const Case &c : cases ) {
        EXPECT_NEAR( c.expected, HeightMapTerrace( c.v ), 1e-9 ) << c.name;
    }
}

// --- Surface forms ------------------------------------------------------------------

TEST_F( TerrainColumns, ChosenFormsFromCornerHeights ) {
    // Raster samples are 17 per row, so the column (0, 0) corners (0, 0), (1, 0), (1, 1) and (0,
    // 1) are the samples 0, 1, 18 and 17.
    struct Case {
        const char *name;
        int16_t m;
        double corners[ 4 ];  // samples (0, 0), (1, 0), (1, 1), (0, 1)
        int32_t form, floor, top;
    } cases[] = {
        { "corners at the bottom of the base cell: form 0, top = floor", 0, { 100, 100, 100, 100 }, 0, 100, 100 },
        { "a half block all round: the half slab", 0, { 100.5, 100.5, 100.5, 100.5 }, 1, 100, 101 },
        { "one block up along +x: the full-block ramp", 0, { 100, 101, 101, 100 }, 10, 100, 101 },
        { "two blocks up along +x: the long ramp", 0, { 100, 102, 102, 100 }, 14, 100, 102 },
        { "three blocks up is capped at two cells", 0, { 100, 103, 103, 100 }, 14, 100, 102 },
        { "fractions below a half block are dropped", 0, { 100.4, 100.2, 100.49, 100 }, 0, 100, 100 },
        { "tie between forms 30 and 33: the lower number", 0, { 100.5, 100, 100.5, 100 }, 30, 100, 101 },
        { "one raised corner", 0, { 100.5, 100, 100, 100 }, 33, 100, 101 },
        { "level 1: flat at the bottom of the cell", 1, { 100, 100, 100, 100 }, 0, 100, 100 },
        { "level 1: top from the highest corner", 1, { 100, 101, 101, 100 }, 2, 100, 101 },
    };
    for ( const Case &c : cases ) {
        LooseColumn column( c.m );
        std::vector<double> height( 289, 0.0 );
        for ( int k = 0; k < 289; k++ ) {
            // Every other sample is set far above, so whatever the neighbouring columns get,
            // column 0's floor comes from its own corners.
            height[ k ] = 300.0;  // the other columns, far above
        }
        height[ 0 ] = c.corners[ 0 ];
        height[ 1 ] = c.corners[ 1 ];
        height[ 18 ] = c.corners[ 2 ];
        height[ 17 ] = c.corners[ 3 ];
        ComputeChosenForms( height.data(), &column.chunk );
        EXPECT_EQ( c.form, column.chunk.chosen_forms[ 0 ] ) << c.name;
        EXPECT_EQ( c.floor, Floor( &column.chunk, 0, 0 ) ) << c.name;
        EXPECT_EQ( c.top, Top( &column.chunk, 0, 0 ) ) << c.name;
    }
}

// Every combination of four corners that a column can have (each 0 to 4 half
// cells above its base, one of them at most 1 since the lowest sets the
// base) gets the form that the plain search over the catalogue gives: of the
// forms whose corners all stay at or below the column's, the largest sum of
// corners, the lowest number on a tie, form 0 when no form beats the flat
// top; and at level 0 a top from that form's highest corner.
TEST_F( TerrainColumns, EveryCornerCombinationGetsTheFormThePlainSearchChooses ) {
    // The corner heights of a form are taken from its cube definition in sixteenths of a cell,
    // with negative values counted as 0.
    auto corner = []( int form, int k ) { return std::max( 0, CubeDefsGet( form )->corner_heights[ k ] ); };
    // The reference search: a form fits when each corner in sixteenths is at most 8 times the
    // corner's digit, since 2 * c <= 16 * d. The strict comparison of sums keeps the lower form on
    // a tie. Because best starts at form 0 with sum 0, a form needs a positive sum to be chosen.
    auto search = [ & ]( const int digits[ 4 ] ) {
        int best = 0;
        int best_sum = 0;
        for ( int form = 1; form <= 41; form++ ) {
            int sum = 0;
            bool fits = true;
            for ( int k = 0; k < 4; k++ ) {
                fits = fits && 2 * corner( form, k ) <= 16 * digits[ k ];
                sum += 2 * corner( form, k );
            }
            if ( fits && sum > best_sum ) {
                best = form;
                best_sum = sum;
            }
        }
        return best;
    };
    int checked = 0;
    int shaped = 0;
    for ( int16_t m = 0; m <= 1; m++ ) {
        LooseColumn column( m );
        std::vector<double> height( 289, 300.0 );  // the other columns, far above
        for ( int index = 0; index < 625; index++ ) {
            // index is read as four base-5 digits, one per corner, each a number of half cells
            // from 0 to 4. For example, index 7 gives the digits 2 1 0 0.
            const int digits[ 4 ] = { index % 5, index / 5 % 5, index / 25 % 5, index / 125 };
            // The 81 combinations whose four digits are all 2 or more are skipped, since the
            // lowest corner always becomes the base. That leaves 625 - 81 = 544 combinations per
            // level.
            if ( std::min( { digits[ 0 ], digits[ 1 ], digits[ 2 ], digits[ 3 ] } ) > 1 ) {
                continue;  // the lowest corner sets the base: no column has these
            }
            // Base 100 blocks; a digit is half a cell: half a block at level 0,
            // a block at level 1.
            const double step = m == 0 ? 0.5 : 1.0;
            // The base is 200 at level 1 and 100 at level 0. A level-1 cell is two blocks, so a
            // digit there adds a whole block.
            height[ 0 ] = ( m == 0 ? 100.0 : 200.0 ) + step * digits[ 0 ];
            height[ 1 ] = ( m == 0 ? 100.0 : 200.0 ) + step * digits[ 1 ];
            height[ 18 ] = ( m == 0 ? 100.0 : 200.0 ) + step * digits[ 2 ];
            height[ 17 ] = ( m == 0 ? 100.0 : 200.0 ) + step * digits[ 3 ];
            ComputeChosenForms( height.data(), &column.chunk );
            const int form = search( digits );
            SCOPED_TRACE( "level " + std::to_string( m ) + ", corners " + std::to_string( digits[ 0 ] ) + " " +
                          std::to_string( digits[ 1 ] ) + " " + std::to_string( digits[ 2 ] ) + " " +
                          std::to_string( digits[ 3 ] ) );
            ASSERT_EQ( form, column.chunk.chosen_forms[ 0 ] );
            if ( m == 0 ) {
                int highest = 0;
                for ( int k = 0; k < 4 && form != 0; k++ ) {
                    highest = std::max( highest, corner( form, k ) );
                }
                // The floor is 100 blocks; the top rises by the form's highest
                // corner in sixteenths, rounded up to a whole block.
                ASSERT_EQ( 100, Floor( &column.chunk, 0, 0 ) );
                // highest / 8 counts half blocks, 201 is the 200 half blocks of the floor plus one
                // to round up, and the halving turns half blocks back into blocks. For example,
                // highest 8 gives (1 + 201) / 2 = 101, and highest 32 gives 102.
                ASSERT_EQ( ( highest / 8 + 201 ) / 2, Top( &column.chunk, 0, 0 ) );
            }
            checked++;
            shaped += form != 0;
        }
    }
    // 2 * 544 = 1088 combinations are checked, so none were skipped other than the unreachable
    // ones.
    EXPECT_EQ( 2 * ( 625 - 81 ), checked ) << "every reachable combination, at both levels";
    EXPECT_GT( shaped, 500 ) << "the combinations must reach the shaped forms";
}

TEST_F( TerrainColumns, NodeBoundsFollowTheColumnFloors ) {
    // Heights rising by one block per sample along x: column i has floor
    // 100 + i and the one-block ramp.
    LooseColumn column( 0 );
    std::vector<double> height( 289 );
    for ( int k = 0; k < 289; k++ ) {
        // Sample k gets 100 plus its x index, so each column rises one block along +x: column (7,
        // 5) has floor 107 and takes the one-block ramp, form 10.
        height[ k ] = 100.0 + k % 17;
    }
    ComputeChosenForms( height.data(), &column.chunk );
    EXPECT_EQ( 100, column.chunk.terrain_y_min );
    EXPECT_EQ( 116, column.chunk.terrain_y_max ) << "highest floor 115 plus one cell";
    // terrain_y_solid is the lowest floor minus 2, so 100 gives 98.
    EXPECT_EQ( 98, column.chunk.terrain_y_solid );
    EXPECT_EQ( 10, column.chunk.chosen_forms[ 5 * 16 + 7 ] );
    EXPECT_EQ( 107, Floor( &column.chunk, 7, 5 ) );
    EXPECT_EQ( 108, Top( &column.chunk, 7, 5 ) );

    // Level 2: floors in blocks, the solid bound on a multiple of 4.
    LooseColumn coarse( 2 );
    for ( int k = 0; k < 289; k++ ) {
        // At level 2 each row of samples is 4 blocks above the one before. The floors run from 203
        // up to 203 + 4 * 15 = 263, and terrain_y_max adds one 4-block cell.
        height[ k ] = 203.0 + 4.0 * ( k / 17 );
    }
    ComputeChosenForms( height.data(), &coarse.chunk );
    EXPECT_EQ( 203, coarse.chunk.terrain_y_min );
    EXPECT_EQ( 203 + 4 * 15 + 4, coarse.chunk.terrain_y_max );
    // The solid bound rounds the lowest floor 203 down to a multiple of 4, which is 200, and then
    // subtracts 2.
    EXPECT_EQ( 198, coarse.chunk.terrain_y_solid ) << "200 - 2";
}

// --- Area height queries ----------------------------------------------------------------

TEST_F( TerrainColumns, AreaHeightsReadTheNeighboursAndSkipTheWorldsEdge ) {
    NewGame();
    // Expected values read straight from the columns of the nodes involved.
    auto scan = []( const Chunk2d *c, int x0, int x1, int z0, int z1, int32_t *lo, int32_t *hi ) {
        for ( int z = z0; z <= z1; z++ ) {
            for ( int x = x0; x <= x1; x++ ) {
                *lo = std::min( *lo, Floor( c, x, z ) );
                *hi = std::max( *hi, Top( c, x, z ) );
            }
        }
    };
    {
        // Node (3, 0) at the +x edge: the part past x = 4095 reads nothing.
        const Chunk2d *edge = Top2d( world(), 3, 0 );
        // The rectangle is read here as x0, z0, x1, z1 in blocks, with both ends inclusive.
        // Top-level columns are 64 blocks wide, so this covers columns 14 to 20 in x and 1 to 2 in
        // z of node (3, 0); columns 16 to 20 fall past the world's +x edge at block 4095.
        const block_rectangle_t rect = { 3 * 1024 + 64 * 14, 64, 3 * 1024 + 64 * 20, 64 * 2 };
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        scan( edge, 14, 15, 1, 2, &lo, &hi );
        int32_t min = 0, max = 0;
        Chunk2dGetAreaMinMaxHeights( edge, &rect, &min, &max );
        EXPECT_EQ( lo, min );
        EXPECT_EQ( hi, max );
    }
    {
        // Node (1, 1) with all three upper neighbours present.
        const Chunk2d *node = Top2d( world(), 1, 1 );
        // The rectangle covers columns 10 to 17 in x and 12 to 18 in z of node (1, 1). It spills
        // two columns into (2, 1), three rows into (1, 2) and both into (2, 2), and the scans list
        // exactly those column ranges.
        const block_rectangle_t rect = { 1024 + 64 * 10, 1024 + 64 * 12, 1024 + 64 * 17 + 5, 1024 + 64 * 18 };
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        scan( node, 10, 15, 12, 15, &lo, &hi );
        scan( Top2d( world(), 2, 1 ), 0, 1, 12, 15, &lo, &hi );
        scan( Top2d( world(), 1, 2 ), 10, 15, 0, 2, &lo, &hi );
        scan( Top2d( world(), 2, 2 ), 0, 1, 0, 2, &lo, &hi );
        int32_t min = 0, max = 0;
        Chunk2dGetAreaMinMaxHeights( node, &rect, &min, &max );
        EXPECT_EQ( lo, min );
        EXPECT_EQ( hi, max );
        // This one-node query spans the single column i = 3, j = 4, so min and max are that
        // column's floor and top.
        Chunk2dGetAreaMinMaxHeightsOneChunk( node, 3, 3, 4, 4, &min, &max );
        EXPECT_EQ( Floor( node, 3, 4 ), min );
        EXPECT_EQ( Top( node, 3, 4 ), max );
    }
}

TEST_F( TerrainColumnsDeath, AreaReachingThirtyTwoColumnsIsFatal ) {
    NewGame();
    const Chunk2d *node = Top2d( world(), 0, 0 );
    // x1 = 32 * 64 falls in column 32 counted from the node's origin, one column past the 32 that
    // the node and its +x neighbour cover. The query aborts with a message containing
    // IN_ARRAY_RANGE.
    const block_rectangle_t rect = { 0, 0, 32 * 64, 64 };
    int32_t min = 0, max = 0;
    EXPECT_DEATH( Chunk2dGetAreaMinMaxHeights( node, &rect, &min, &max ), "IN_ARRAY_RANGE" );
    // One block less ends in column 31, the last column of the +x neighbour, and the query runs
    // normally.
    const block_rectangle_t inside = { 0, 0, 32 * 64 - 1, 64 };
    Chunk2dGetAreaMinMaxHeights( node, &inside, &min, &max );
    EXPECT_LE( min, max ) << "31 columns past the origin are allowed";
}

// --- Landmarks ------------------------------------------------------------------------

TEST_F( TerrainColumns, BelowTheTopLevelLandmarkListsStayEmpty ) {
    NewGame();
    for ( int m = 0; m < 6; m++ ) {
        // Picks one node per level by shifting fixed coordinates; for example, m = 5 gives node
        // (2, 4) and m = 3 gives (0, 1).
        Chunk2d *chunk = Column( 5 >> ( 6 - m ), 9 >> ( 6 - m ), m, CHUNK2D_LAYER_LANDMARKS );
        ASSERT_NE( nullptr, chunk );
        EXPECT_TRUE( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYER_LANDMARKS ) << "level " << m;
        EXPECT_TRUE( MArrayIsEmpty( &chunk->internal_landmarks ) ) << "level " << m;
        EXPECT_TRUE( MArrayIsEmpty( &chunk->border_zone_landmarks ) ) << "level " << m;
    }
}

// A peak-chain landmark that the tests fill by hand. Add gives each peak the same shape the
// generation gives: height -size / 2, the widened float 0.4 as height factor, and max_mipmap
// computed from the peak itself.
struct WorkLandmark {
    Landmark landmark;
    WorkLandmark() {
        LandmarkInit( &landmark );
        LandmarkCreate( &landmark );
        landmark.type = LANDMARK_TYPE_PEAK_CHAIN;
        // With sizes of 992 the peaks a test adds lie inside the landmark.
        landmark.size_x = 992;
        landmark.size_z = 992;
    }
    ~WorkLandmark() { LandmarkDestroy( &landmark ); }
    // Peaks are zeroed first so that padding and unset fields compare equal after serialization.
    void Add( int32_t x, int32_t z, int32_t size ) {
        LandmarkPeak peak;
        memset( &peak, 0, sizeof( peak ) );
        peak.height_factor = (double)0.4f;
        peak.x = x;
        peak.z = z;
        peak.size_x = size;
        peak.size_z = size;
        peak.height = -size / 2;
        peak.max_mipmap = LandmarkPeakMaxMipmap( &peak );
        ASSERT_EQ( SUCCESS, MArrayAppend( &landmark.peaks, &peak ) );
    }
    const LandmarkPeak &Peak( int i ) { return MARRAY_AT( &landmark.peaks, LandmarkPeak, i ); }
};

// One refinement pass with fixed arguments, among them the 36 and 0.3 used in the tests' worked
// distances. It returns the done flag, which is true when the pass added nothing.
bool RefineOnce( Landmark *landmark, uint32_t *generator ) {
    bool done = false;
    EXPECT_EQ( SUCCESS, LandmarkPeakChainRefine( landmark, generator, 36, 60, 0.5f, -0.5f, 0.4f, 0.3f, &done ) );
    return done;
}

TEST( Landmarks, AGapOfExactlyThirtySixTakesTheSmallestPeakWhateverTheDraw ) {
    TestCoreUp();
    // Centres (118, 118) and (136, 130): d = sqrt(468) = 21.63, free = d -
    // 2 x 18 x 0.3 = 10.83, n = 36.
    for ( uint32_t seed : { 1u, 2u, 77u, 12345u, 0xdeadbeefu } ) {
        WorkLandmark work;
        // Peaks at (100, 100) and (118, 112) with size 36 have their centres at corner plus half
        // size: (118, 118) and (136, 130).
        work.Add( 100, 100, 36 );
        work.Add( 118, 112, 36 );
        uint32_t generator[ 4 ];
        RandomStateSeed( generator, seed );
        EXPECT_FALSE( RefineOnce( &work.landmark, generator ) ) << "seed " << seed;
        // The new peak is inserted between the two existing ones, not appended, so the chain keeps
        // its order and the second given peak moves to index 2.
        ASSERT_EQ( 3, work.landmark.peaks.nb_elements );
        EXPECT_EQ( 36, work.Peak( 1 ).size_x ) << "seed " << seed;
        EXPECT_EQ( -18, work.Peak( 1 ).height );
        EXPECT_EQ( 100, work.Peak( 0 ).x ) << "the new peak goes between the two";
        EXPECT_EQ( 118, work.Peak( 2 ).x );
    }
}

TEST( Landmarks, PeaksWhoseInnerRadiiTouchGetNothingAndDrawNothing ) {
    TestCoreUp();
    WorkLandmark work;
    work.Add( 100, 100, 40 );
    // The centres are 10 apart, below 2 * 20 * 0.3 = 12, so the pass adds nothing and reports
    // done.
    work.Add( 110, 100, 40 );  // d = 10 < 2 x 20 x 0.3
    uint32_t generator[ 4 ];
    RandomStateSeed( generator, 5 );
    uint32_t before[ 4 ];
    memcpy( before, generator, sizeof( before ) );
    EXPECT_TRUE( RefineOnce( &work.landmark, generator ) );
    EXPECT_EQ( 2, work.landmark.peaks.nb_elements );
    // The generator state is unchanged, which shows the pass returns before drawing any random
    // number for this pair.
    EXPECT_EQ( 0, memcmp( before, generator, sizeof( before ) ) ) << "no draw was taken";
}

TEST( Landmarks, MaxMipmapIsTheShortestBitLengthCappedAtSix ) {
    struct Case {
        const char *name;
        int32_t size, height;
        uint8_t expected;
    } cases[] = {
        { "sizes of 36 have 6 bits", 36, -18, 6 },
        { "a size of 5 has 3 bits", 5, -2, 3 },
        { "a size of 200 is capped at 6", 200, -100, 6 },
        { "a zero height has no bits", 40, 0, 0 },
        { "a positive height of 1 has one bit", 40, 1, 1 },
    };
    for ( const Case &c : cases ) {
        LandmarkPeak peak;
        memset( &peak, 0, sizeof( peak ) );
        peak.size_x = c.size;
        peak.size_z = c.size;
        peak.height = c.height;
        EXPECT_EQ( c.expected, LandmarkPeakMaxMipmap( &peak ) ) << c.name;
    }
}

TEST( Landmarks, ShapingFloorsAtThirtyAndCapsAtTwenty ) {
    struct Case {
        const char *name;
        double v, expected;
    } cases[] = {
        { "deep sums hit the floor", -100.0, -30.0 },
        { "-60 is the floor", -60.0, -30.0 },
        { "half-way down the lower bend", -42.5, -27.5 },
        { "-25 stays", -25.0, -25.0 },
        { "shallow dents stay", -7.0, -7.0 },
        { "zero stays", 0.0, 0.0 },
        { "half-way up the upper bend", 20.0, 10.0 },
        { "40 reaches the cap", 40.0, 20.0 },
        { "above 40 is capped", 90.0, 20.0 },
    };
    for ( const Case &c : cases ) {
        EXPECT_DOUBLE_EQ( c.expected, LandmarkShape( c.v ) ) << c.name;
    }
}

TEST( Landmarks, OverlappingPeaksOfOneLandmarkShapeToTheFloor ) {
    TestCoreUp();
    // Peaks of size 40 at x = z = -10: radius 20 samples at level 0, centre
    // at sample (9.5, 9.5); sample (9, 9) lies inside the full-height radius.
    const double bounds[ 4 ] = { -0.5, -0.5, 16.5, 16.5 };
    struct Case {
        const char *name;
        int peaks;
        double expected;
    } cases[] = { { "one peak: its height", 1, -20.0 }, { "three peaks: -60 shaped to the floor", 3, -30.0 } };
    for ( const Case &c : cases ) {
        WorkLandmark work;
        for ( int p = 0; p < c.peaks; p++ ) {
            // Each peak added is identical, so at the sample their heights of -20 add: one gives
            // -20 and three give -60, which shapes to -30.
            work.Add( -10, -10, 40 );
        }
        // scratch starts at 7, so the expected values also show that the old scratch contents do
        // not leak into the result.
        std::vector<double> height( 289, 0.0 ), scratch( 289, 7.0 );
        RasterApplyLandmark( &work.landmark, 0, 0, 0, bounds, 1.0, height.data(), scratch.data() );
        // Sample (9, 9) is about 0.71 samples from the centre (9.5, 9.5), well inside the
        // full-height radius 20 * 0.4 = 8.
        EXPECT_EQ( c.expected, height[ 9 * 17 + 9 ] ) << c.name;
    }
}

// The raster drawing as it first stood: every peak walked over the whole
// raster, every cell shaped. The drawing in the game walks only the square
// around each peak and leaves the zeros unshaped; it must give these bits.
double PlainSmoothStep( double t ) { return t * t * ( 3.0 - 2.0 * t ); }

// First the work raster is cleared. Each peak that is drawable at level m and whose square
// overlaps the bounds then adds its height over the disc it covers. Last, every cell's sum is
// shaped once and added to height. The results therefore depend on the sums, not on the order in
// which the peaks are drawn.
void PlainRasterApplyLandmark( const Landmark *landmark, int32_t m, int32_t x0, int32_t z0, const double *bounds,
                               double inverse_spacing, double *height, double *work ) {
    for ( int k = 0; k < 289; k++ ) {
        work[ k ] = 0.0;
    }
    for ( int p = 0; p < landmark->peaks.nb_elements; p++ ) {
        const LandmarkPeak *peak = &MARRAY_AT( &landmark->peaks, LandmarkPeak, p );
        // The peak square [x, x + size) overlaps [bounds[0], bounds[2]) exactly when x >=
        // bounds[0] - size and x < bounds[2]; the same holds in z.
        const bool in_bounds = (double)peak->x >= bounds[ 0 ] - peak->size_x && (double)peak->x < bounds[ 2 ] &&
                               (double)peak->z >= bounds[ 1 ] - peak->size_z && (double)peak->z < bounds[ 3 ];
        if ( peak->max_mipmap < m || ! in_bounds ) {
            continue;
        }
        const double radius = (double)peak->size_x * 0.5 * inverse_spacing;
        const double inner = radius * peak->height_factor;
        // The peak's corner is moved into raster samples by an arithmetic shift, which rounds down
        // for negative offsets. Half the size in samples is then added, less half a sample, to
        // reach the disc centre.
        const double centre_x = (double)( ( peak->x - x0 ) >> m ) + radius - 0.5;
        const double centre_z = (double)( ( peak->z - z0 ) >> m ) + radius - 0.5;
        for ( int j = 0; j < 17; j++ ) {
            const double ddz = (double)j - centre_z;
            for ( int i = 0; i < 17; i++ ) {
                const double ddx = (double)i - centre_x;
                const double delta2 = ddx * ddx + ddz * ddz;
                if ( delta2 > radius * radius ) {
                    continue;
                }
                // Inside the inner radius the full height is added. Between inner and radius, t
                // falls from 1 to 0 and the smooth step eases the height out.
                if ( delta2 <= inner * inner ) {
                    work[ j * 17 + i ] += (double)peak->height;
                } else {
                    const double t = 1.0 - ( sqrt( delta2 ) - inner ) / ( radius - inner );
                    work[ j * 17 + i ] += PlainSmoothStep( t ) * (double)peak->height;
                }
            }
        }
    }
    for ( int k = 0; k < 289; k++ ) {
        // Every cell is shaped, including cells no peak reached, where the sum is 0.
        height[ k ] += LandmarkShape( work[ k ] );
    }
}

TEST( Landmarks, DrawingOnlyAroundEachPeakGivesThePlainDrawingsBits ) {
    TestCoreUp();
    uint32_t state = 12345u;
    // A 32-bit xorshift with shifts 13, 17 and 5, seeded with a constant, so every run draws the
    // same 3000 rounds.
    auto next = [ &state ]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const double factors[] = { (double)0.4f, 0.0, 0.25, 0.999, (double)0.7f };
    int64_t cells_reached = 0;
    for ( int round = 0; round < 3000; round++ ) {
        const int32_t m = (int32_t)( next() % 7u );
        // The raster origin is a whole number of level-m samples, within 2000 samples of zero on
        // either side.
        const int32_t x0 = ( (int32_t)( next() % 4000u ) - 2000 ) << m;
        const int32_t z0 = ( (int32_t)( next() % 4000u ) - 2000 ) << m;
        const double d = (double)( 1 << m );
        // Sample k of a row sits at x0 + k * d. The bounds extend half a sample beyond the first
        // and last samples, as in the game's rasters.
        const double bounds[ 4 ] = { (double)x0 - d / 2.0, (double)z0 - d / 2.0, (double)x0 + 17.0 * d - d / 2.0,
                                     (double)z0 + 17.0 * d - d / 2.0 };
        WorkLandmark work;
        const int peaks = 1 + (int)( next() % 12u );
        for ( int p = 0; p < peaks; p++ ) {
            // Peaks around the raster and well past it on every side, from a
            // block to far wider than the raster.
            const int32_t size = 1 + (int32_t)( next() % ( 30u << m ) );
            const int32_t reach = 40 << m;
            work.Add( x0 - size + (int32_t)( next() % (uint32_t)( 2 * reach ) ) - reach / 2,
                      z0 - size + (int32_t)( next() % (uint32_t)( 2 * reach ) ) - reach / 2, size );
            LandmarkPeak *peak = &MARRAY_AT( &work.landmark.peaks, LandmarkPeak, p );
            // The height factors include 0, where the disc has no full-height core, and 0.999,
            // where almost the whole disc is at full height. Heights run from -40 to 40.
            peak->height_factor = factors[ next() % 5u ];
            peak->height = (int32_t)( next() % 81u ) - 40;
        }
        std::vector<double> height( 289 ), expected( 289 ), scratch( 289, 3.0 ), plain_scratch( 289 );
        for ( int k = 0; k < 289; k++ ) {
            const uint32_t r = next() % 4u;
            // A quarter of the cells start at -0.0 and a quarter at +0.0, because the byte
            // comparison below also checks the sign of zero.
            height[ k ] = r == 0 ? -0.0 : r == 1 ? 0.0 : (double)( (int32_t)( next() % 2001u ) - 1000 ) / 7.0;
        }
        expected = height;
        PlainRasterApplyLandmark( &work.landmark, m, x0, z0, bounds, 1.0 / d, expected.data(), plain_scratch.data() );
        RasterApplyLandmark( &work.landmark, m, x0, z0, bounds, 1.0 / d, height.data(), scratch.data() );
        for ( int k = 0; k < 289; k++ ) {
            // Counts the cells where the reference sum is nonzero, that is, where some peak
            // actually drew.
            cells_reached += plain_scratch[ k ] != 0.0 ? 1 : 0;
            ASSERT_EQ( 0, memcmp( &expected[ k ], &height[ k ], sizeof( double ) ) )
                << "round " << round << " level " << m << " cell " << k << ": " << expected[ k ] << " against "
                << height[ k ];
        }
    }
    EXPECT_GT( cells_reached, 10000 ) << "the rounds draw peaks into the raster, not only beside it";
}

TEST_F( TerrainColumns, ALandmarkReachingPlusXIsFoundFromTheNeighboursMinusXSlot ) {
    NewGame();
    // Top-level node (0, 0) holds a border-zone landmark with a peak of size
    // 41 at (1441, 773), inside node (1, 0).
    const Chunk2d *owner = Top2d( world(), 0, 0 );
    const Chunk2d *neighbour = Top2d( world(), 1, 0 );
    const Landmark *crossing = nullptr;
    for ( int i = 0; i < owner->border_zone_landmarks.nb_elements && ! crossing; i++ ) {
        const Landmark *l = &MARRAY_AT( &owner->border_zone_landmarks, Landmark, i );
        for ( int p = 0; p < l->peaks.nb_elements; p++ ) {
            const LandmarkPeak &peak = MARRAY_AT( &l->peaks, LandmarkPeak, p );
            if ( peak.x == 1441 && peak.z == 773 && peak.size_x == 41 ) {
                crossing = l;
            }
        }
    }
    ASSERT_NE( nullptr, crossing ) << "the landmark stays with the node it started in";
    // Slot 3 of the neighbour list of node (1, 0) is node (0, 0), its -x neighbour.
    EXPECT_EQ( owner, neighbour->neighbours[ 3 ] );

    // Node (91, 49, 0) lies under that peak: with the landmark its raster
    // carries the dent (golden values above); here its own slot lists show
    // that only the -x neighbour's border zone can supply it.
    std::vector<double> height( 289, 0.0 ), work( 289 );
    // Node (91, 49, 0) starts at blocks 91 * 16 = 1456 and 49 * 16 = 784. Its level-0 raster spans
    // those 17 samples, with bounds half a sample outside them.
    const double bounds[ 4 ] = { 1456 - 0.5, 784 - 0.5, 1456 + 16.5, 784 + 16.5 };
    RasterApplyLandmark( crossing, 0, 1456, 784, bounds, 1.0, height.data(), work.data() );
    double deepest = 0.0;
    for ( double v : height ) {
        deepest = std::min( deepest, v );
    }
    // The peak reaches this node's raster, so the deepest sample is below -10.
    EXPECT_LT( deepest, -10.0 ) << "the crossing landmark dents the neighbour's column";
}

TEST( Landmarks, SerializedFormRoundTripsAndShortInputIsRefused ) {
    TestCoreUp();
    WorkLandmark work;
    work.landmark.x = 300;
    work.landmark.z = -4;
    work.landmark.max_mipmap_to_draw_landmark = 6;
    work.Add( 310, 20, 44 );
    work.Add( 330, 40, 37 );
    MArray bytes;
    MArrayInit( &bytes );
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, LandmarkSerialize( &work.landmark, &bytes ) );
    // 21 bytes of scalar fields, then an 8-byte array header, then two peaks of 32 bytes each, 93
    // bytes in all.
    ASSERT_EQ( 21 + 8 + 2 * 32, bytes.nb_elements ) << "scalars, array header, two 32-byte peaks";
    // The header holds a 4-byte count at offsets 21 to 24, followed by the element size at offset
    // 25 onward.
    EXPECT_EQ( 32, MARRAY_AT( &bytes, uint8_t, 25 ) ) << "element size 32 after the count";
    // Byte 60 is the last byte of the first peak, which begins at offset 29; the byte is padding
    // and is written as zero.
    EXPECT_EQ( 0, MARRAY_AT( &bytes, uint8_t, 29 + 31 ) ) << "padding bytes are zero";

    WorkLandmark back;
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( SUCCESS, LandmarkDeserialize( &back.landmark, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // A complete read leaves the cursor at the end of the buffer, so a caller can read the next
    // record from there.
    EXPECT_EQ( bytes.nb_elements, cursor );
    EXPECT_TRUE( LandmarkIsEqual( &work.landmark, &back.landmark ) );

    // The cuts fall at an empty input, inside the scalar fields, just after them, inside the
    // header, one byte short of the first peak and one byte short of the second.
    for ( int32_t cut : { 0, 10, 21, 28, 29 + 31, 29 + 63 } ) {
        MArray shorter;
        MArrayInit( &shorter );
        MArrayCreate( &shorter, 1, nullptr );
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &shorter, bytes.elements, cut ) );
        WorkLandmark partial;
        cursor = 0;
        // valid starts true so that the false result shows the read cleared it. The call still
        // returns SUCCESS: short input is reported through valid, not through the status.
        valid = true;
        EXPECT_EQ( SUCCESS, LandmarkDeserialize( &partial.landmark, &shorter, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << cut;
        MArrayDestroy( &shorter );
    }
    MArrayDestroy( &bytes );
}

}  // namespace
