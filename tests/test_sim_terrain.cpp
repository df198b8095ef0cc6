// Terrain changes, water flow and heat diffusion: the block word and its
// refusals, the notifications and the resend flag, the entities a changed
// block lets go of, the vertical and horizontal water passes with the cells
// brought in line, and the heat that crosses faces inside the chunk and with
// its neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "cs_mstring.h"
#include "cs_terrain.h"
#include "s_entity_link.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "s_matter_descriptor.h"
#include "s_sim_terrain.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

namespace {

const uint32_t kAir = TR_TERRAIN_AIR;
const uint32_t kWater = TR_TERRAIN_WATER;
const uint32_t kRock = TR_TERRAIN_ROCK;
const uint32_t kSoil = TR_TERRAIN_SOIL;
// Energy per degree of an air cell, as HotAir and the heat checks use it: 100 degrees above
// ambient hold 121800.
const float kAirBhc = 1218.0f;

vec3_t V3( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The 27 chunks of the entity suites (ground of rock at y = 15, the centre
// chunk 16 .. 31 on each axis) with a simulation context over them;
// coordinates are neighbourhood coordinates.
class TerrainTest : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        // Stops SetUp here if the base fixture failed, so the context is never emplaced over a
        // neighbourhood that was not built.
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        context_.emplace();
        AimAtHood( &*context_ );
        // error_ must be initialised before the first Modify, which empties it.
        MStringInit( &error_ );
    }

    void TearDown() override {
        // Released in the reverse of SetUp's order: the message and the context go before the base
        // fixture tears down the chunks.
        MStringDestroy( &error_ );
        context_.reset();
        EntityNeighbourhoodTest::TearDown();
    }

    // Slot in the 27-chunk neighbourhood is (z / 16) * 9 + (y / 16) * 3 + x / 16, so coordinates
    // run 0 .. 47 on each axis. For example, (20, 20, 20) gives 9 + 3 + 1 = 13, the centre, and
    // (15, 20, 20) gives 9 + 3 + 0 = 12, the low x neighbour.
    Chunk3d *ChunkAt( int x, int y, int z ) { return hood_[ ( z / 16 ) * 9 + ( y / 16 ) * 3 + x / 16 ]; }
    // Keeps the low four bits of each axis, with x varying fastest, so results run 0 .. 4095. For
    // example, (20, 21, 20) gives 4 + 16 * 5 + 256 * 4 = 1108. Because of the mask, this can never
    // produce 4096, the out-of-range index the refusal test passes by hand.
    static int Index( int x, int y, int z ) { return ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ); }

    uint32_t Word( int x, int y, int z ) {
        // The block array stores int32 values; the word is read back unsigned so tests can compare
        // it with material | form << 8 | second << 16.
        return (uint32_t)MARRAY_AT( &ChunkAt( x, y, z )->persistent.block_array, int32_t, Index( x, y, z ) );
    }
    uint32_t &Qty( int x, int y, int z ) {
        // These accessors return references straight into the chunk's persistent arrays. Writes
        // through them skip ChunkModifyTerrain, so they queue no notification and pass no check.
        return MARRAY_AT( &ChunkAt( x, y, z )->persistent.liquid_qty, uint32_t, Index( x, y, z ) );
    }
    float &Td( int x, int y, int z ) {
        return MARRAY_AT( &ChunkAt( x, y, z )->persistent.temperature_delta, float, Index( x, y, z ) );
    }
    float &Ed( int x, int y, int z ) {
        return MARRAY_AT( &ChunkAt( x, y, z )->persistent.energy_delta, float, Index( x, y, z ) );
    }
    void Water( int x, int y, int z, uint32_t qty ) {
        // The word and the quantity are set directly, with no notification, unlike placing water
        // through Modify.
        Set( x, y, z, (int32_t)kWater );
        Qty( x, y, z ) = qty;
    }
    // A cell of air at delta t above ambient, its energy to match.
    void HotAir( int x, int y, int z, float t ) {
        Td( x, y, z ) = t;
        Ed( x, y, z ) = t * kAirBhc;
    }

    // Copies the centre chunk's notification list. Its entries are block indices, as the tests
    // compare them with Index.
    std::vector<uint32_t> Notifications() {
        const MArray *list = &hood_[ CHUNK3D_SELF_SLOT ]->blockwise_notifications;
        std::vector<uint32_t> out;
        for ( int i = 0; i < MArraySize( list ); i++ ) {
            out.push_back( MARRAY_AT( list, uint32_t, i ) );
        }
        return out;
    }

    int32_t Modify( int x, int y, int z, int32_t m1, int32_t form, int32_t m2 ) {
        // Cleared first so that Error() shows only this call's refusal. A refused change still
        // returns SUCCESS, as the refusal test shows, and the message is the only sign of the
        // refusal.
        MStringEmpty( &error_ );
        // Always changes a block of the centre chunk, with the whole neighbourhood passed along
        // for the cells and links beyond its faces.
        return ChunkModifyTerrain( &*context_, hood_[ CHUNK3D_SELF_SLOT ], Index( x, y, z ), m1, form, m2, hood_,
                                   &error_ );
    }
    // An empty message reads as "", so tests can expect "" for an accepted change.
    std::string Error() { return MStringIsEmpty( &error_ ) ? "" : MStringText( &error_ ); }

    // Held in an optional so it can be built after the base SetUp and destroyed before the base
    // TearDown.
    std::optional<SimulationContext> context_;
    MString error_;
};

// --- Changing blocks ------------------------------------------------------------------------------

TEST_F( TerrainTest, TheSameWordChangesNothing ) {
    // Written directly, so the block already holds this word before Modify sees it, and nothing
    // has been queued yet.
    Set( 20, 20, 20, (int32_t)TerrainWord( kRock, 0, 0 ) );
    ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kRock, 0, 0 ) );
    EXPECT_TRUE( Notifications().empty() ) << "an unchanged block is not sent again";

    // A different material counts as a change: the word is written and its index is queued once.
    ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kSoil, 0, 0 ) );
    EXPECT_EQ( TerrainWord( kSoil, 0, 0 ), Word( 20, 20, 20 ) );
    EXPECT_EQ( std::vector<uint32_t>{ (uint32_t)Index( 20, 20, 20 ) }, Notifications() );

    // A cut block: form 5 with air as the second material, packed into the second and third bytes.
    ASSERT_EQ( SUCCESS, Modify( 20, 21, 20, kRock, 5, kAir ) );
    EXPECT_EQ( kRock | 5u << 8 | kAir << 16, Word( 20, 21, 20 ) ) << "material | form << 8 | second << 16";
}

TEST_F( TerrainTest, ValuesNoBlockCanHaveAreRefused ) {
    struct Case {
        const char *name;
        int32_t m1, form, m2;
        const char *error;
    } cases[] = {
        { "material 0 is no material", 0, 0, 0, "invalid terrain material 0" },
        { "material 8 is beyond the table", 8, 0, 0, "invalid terrain material 8" },
        { "a negative material", -1, 0, 0, "invalid terrain material -1" },
        { "form 106 is beyond the catalogue", kRock, 106, kAir, "invalid block form 106" },
        { "a negative form", kRock, -3, kAir, "invalid block form -3" },
        { "a cut block's second material 0", kRock, 5, 0, "invalid terrain material 0" },
        { "a cut block's second material 9", kRock, 5, 9, "invalid terrain material 9" },
        { "a whole block's rest 8", kRock, 0, 8, "invalid terrain material 8" },
    };
    // Read once, before any case runs; every refused case must leave this same word.
    const uint32_t before = Word( 20, 20, 20 );
    for ( const Case &c : cases ) {
        // A refusal still returns SUCCESS; the error text is what each case checks.
        ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, c.m1, c.form, c.m2 ) ) << c.name;
        EXPECT_EQ( c.error, Error() ) << c.name;
        EXPECT_EQ( before, Word( 20, 20, 20 ) ) << c.name << ": the block stays";
    }
    MStringEmpty( &error_ );
    // Passed raw because Index masks every coordinate into 0 .. 4095 and cannot produce 4096.
    ASSERT_EQ( SUCCESS,
               ChunkModifyTerrain( &*context_, hood_[ CHUNK3D_SELF_SLOT ], 4096, kRock, 0, 0, hood_, &error_ ) );
    EXPECT_EQ( "invalid block index 4096", Error() );
    EXPECT_TRUE( Notifications().empty() );

    // Form 105 is accepted while form 106 is refused, so 105 is the upper bound of the forms.
    ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kRock, 105, kWater ) );
    EXPECT_EQ( "", Error() ) << "the last form of the catalogue is a form";
}

TEST_F( TerrainTest, TheTwentyFirstChangeAsksForTheWholeChunk ) {
    for ( int i = 0; i < 20; i++ ) {
        // Twenty distinct blocks: i % 16 walks x from 16 to 31 at y 20, then i / 16 moves the last
        // four to y 21. Each one becomes rock, so each is queued.
        ASSERT_EQ( SUCCESS, Modify( 16 + i % 16, 20 + i / 16, 20, kRock, 0, 0 ) );
    }
    EXPECT_EQ( 20u, Notifications().size() );
    EXPECT_FALSE( hood_[ CHUNK3D_SELF_SLOT ]->flags & CHUNK_FLAG_TERRAIN_RESEND );

    // The list stays at 20 entries, and the resend flag takes the place of the entry that no
    // longer fits.
    ASSERT_EQ( SUCCESS, Modify( 30, 30, 30, kRock, 0, 0 ) );
    EXPECT_EQ( 20u, Notifications().size() ) << "the list holds 20";
    EXPECT_TRUE( hood_[ CHUNK3D_SELF_SLOT ]->flags & CHUNK_FLAG_TERRAIN_RESEND )
        << "the 21st change is not lost: the chunk is sent whole";
    EXPECT_EQ( TerrainWord( kRock, 0, 0 ), Word( 30, 30, 30 ) ) << "the block changes all the same";
}

TEST_F( TerrainTest, PlacedWaterHoldsWater ) {
    ASSERT_EQ( 0u, Qty( 20, 20, 20 ) );
    ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kWater, 0, 0 ) );
    EXPECT_EQ( (uint32_t)GENERATED_WATER_QTY, Qty( 20, 20, 20 ) ) << "a water cell without water would stop the flow";
    // Set before the change, so the test can check that the cut block with water as its second
    // material keeps this quantity rather than taking the generated one.
    Qty( 20, 21, 20 ) = 7;
    ASSERT_EQ( SUCCESS, Modify( 20, 21, 20, kSoil, 5, kWater ) );
    EXPECT_EQ( 7u, Qty( 20, 21, 20 ) ) << "water already there stays as it is";
}

// A chunk whose liquid and heat arrays are not made (generation's form for a
// dry chunk) gets them when something writes into them. The storage an
// array keeps after it was emptied is reused, and nothing left in it shows.
TEST_F( TerrainTest, ArraysNotMadeYetAreMadeOnTheirFirstWrite ) {
    PersistentData3d *centre = &hood_[ CHUNK3D_SELF_SLOT ]->persistent;
    const uint32_t before = Word( 25, 17, 22 );
    struct Case {
        const char *name;
        bool by_physics;  // else water placed at (20, 20, 20)
    } cases[] = {
        { "water placed into a chunk without liquid", false },
        { "the terrain physics over a chunk without liquid or heat", true },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        // Each array must start full size. It is filled with 0x5A bytes, four per float or uint32
        // element, and then emptied, so any storage reused without clearing would show those
        // bytes.
        for ( MArray *array : { &centre->liquid_qty, &centre->temperature_delta, &centre->energy_delta } ) {
            ASSERT_EQ( PERSISTENT_DATA_3D_BLOCKS, array->nb_elements );
            memset( array->elements, 0x5A, 4 * PERSISTENT_DATA_3D_BLOCKS );  // what a former owner left
            MArrayEmpty( array );
        }
        // Changing a block to air must not create the arrays, and both readers must report 0 while
        // the arrays are absent.
        ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kAir, 0, 0 ) );
        ASSERT_FALSE( PersistentData3dHasLiquid( centre ) );
        ASSERT_FALSE( PersistentData3dHasHeat( centre ) );
        EXPECT_EQ( 0u, PersistentData3dLiquidAt( centre, Index( 20, 20, 20 ) ) );
        EXPECT_EQ( 0.0f, PersistentData3dTemperatureAt( centre, Index( 20, 20, 20 ) ) );
        if ( c.by_physics ) {
            ASSERT_EQ( SUCCESS, ChunkFluidSimulation( hood_ ) );
            EXPECT_TRUE( PersistentData3dHasHeat( centre ) ) << "made with the liquid, for the heat step";
        } else {
            ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kWater, 0, 0 ) );
            EXPECT_FALSE( PersistentData3dHasHeat( centre ) ) << "water alone brings no heat arrays";
        }
        ASSERT_TRUE( PersistentData3dHasLiquid( centre ) );
        const int placed = Index( 20, 20, 20 );
        int stale = 0;
        for ( int k = 0; k < PERSISTENT_DATA_3D_BLOCKS; k++ ) {
            // Only the placed cell may hold water: 1000 when water was placed, and nothing
            // anywhere when the physics step made the array.
            const uint32_t expected = !c.by_physics && k == placed ? 1000u : 0u;
            stale += MARRAY_AT( &centre->liquid_qty, uint32_t, k ) != expected;
            if ( c.by_physics ) {
                stale += MARRAY_AT( &centre->temperature_delta, float, k ) != 0.0f ||
                         MARRAY_AT( &centre->energy_delta, float, k ) != 0.0f;
            }
        }
        EXPECT_EQ( 0, stale ) << "cells other than the written one";
        EXPECT_EQ( before, Word( 25, 17, 22 ) ) << "blocks stay as they were";
        // The next case asserts that all three arrays are full size again; the placed-water case
        // leaves the heat arrays unmade, so they are prepared here.
        if ( !c.by_physics ) {
            ASSERT_EQ( SUCCESS, PersistentData3dPrepareHeat( centre ) );
        }
    }
}

TEST_F( TerrainTest, AChangedBlockLetsGoOfWhatHangsOnIt ) {
    Chunk3d *centre = hood_[ CHUNK3D_SELF_SLOT ];
    const int block = Index( 20, 20, 20 );
    // Must be a full solid block first, so the change to soil below keeps every link.
    Set( 20, 20, 20, (int32_t)kRock );
    // Anchored to the block: one volatile body in the centre, one stable body
    // in the lower x neighbour (the block lies in the low half on x).
    entity_t *lamp = Add( kCrate, 0, V3( 20.5f, 21.0f, 20.5f ) );
    entity_t *rope = Add( kCrate, 0, V3( 15.5f, 21.0f, 20.5f ), NEID_LIST_STABLE );
    // Resting on it: a stable body, and a volatile one (whose support is its
    // own step's business).
    entity_t *crate = Add( kCrate, 0, V3( 20.5f, 21.0f, 21.5f ), NEID_LIST_STABLE );
    entity_t *ball = Add( kCrate, 0, V3( 21.5f, 21.0f, 20.5f ) );
    // Four links on the same block: two anchors (one in the centre, one in the low x neighbour)
    // and two supports (one stable body, one volatile body).
    for ( auto [ e, type ] : { std::pair{ lamp, LINK_ANCHOR_TERRAIN }, std::pair{ rope, LINK_ANCHOR_TERRAIN },
                               std::pair{ crate, LINK_SUPPORT_TERRAIN }, std::pair{ ball, LINK_SUPPORT_TERRAIN } } ) {
        const neid_t n = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( centre, block, &n, type, -1 ) );
        // Reset so that the later check sees only the update flag that the block change sets.
        e->latest_state_modification = 0;
    }

    ASSERT_EQ( SUCCESS, Modify( 20, 20, 20, kSoil, 0, 0 ) );
    EXPECT_EQ( 1, MArraySize( &lamp->parent_links ) ) << "a full solid block keeps its anchors";
    EXPECT_EQ( 1, MArraySize( &crate->parent_links ) ) << "and what rests on it";

    // Without a neighbourhood, the chunk's own links (the suite links every
    // chunk to those around it) give the same chunks.
    ASSERT_EQ( SUCCESS, ChunkModifyTerrain( &*context_, centre, block, kSoil, 5, kAir, nullptr, &error_ ) );
    EXPECT_EQ( 0, MArraySize( &lamp->parent_links ) ) << "a cut block lets the anchored body go";
    EXPECT_EQ( 0, MArraySize( &rope->parent_links ) ) << "also in the neighbour towards the block's half";
    EXPECT_EQ( 0, MArraySize( &crate->parent_links ) ) << "a stable body resting on it loses its support";
    EXPECT_EQ( ENTITY_STATE_UPDATED, crate->latest_state_modification & ENTITY_STATE_UPDATED )
        << "and is updated, to fall";
    // The queued order comes from the stable crate alone; the volatile ball adds none.
    EXPECT_EQ( 1, MArraySize( &context_->post_processing_orders ) ) << "only the stable body is queued";
    EXPECT_EQ( 1, MArraySize( &ball->parent_links ) ) << "a volatile body's support is left to its own step";
    // Of the four links on the block, only the volatile ball's support is left.
    EXPECT_EQ( 1, MArraySize( &centre->persistent.links_to_entities ) ) << "the block's side of the links goes too";
}

// --- Water ------------------------------------------------------------------------------------------

TEST_F( TerrainTest, TheSharesOfAVerticalPair ) {
    struct Case {
        uint32_t n, upper;
    } cases[] = {
        { 0, 0 }, { 1100, 0 }, { 1101, 1 }, { 2100, 1000 }, { 2101, 1000 }, { 2102, 1001 }, { 2201, 1050 },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.upper, FluidUpperShare( c.n ) ) << "total " << c.n;
    }
}

TEST_F( TerrainTest, WaterFlows ) {
    // Each row: the cells set, the cells expected after one step. Rock lies
    // under and beside the wet cells unless a row says otherwise.
    struct Cell {
        int x, y, z;
        uint32_t word;
        uint32_t qty;
    };
    struct Case {
        const char *name;
        std::vector<Cell> before;
        std::vector<Cell> after;
    } cases[] = {
        { "1200 under air: 100 rises",
          { { 20, 20, 20, kWater, 1200 } },
          { { 20, 20, 20, kWater, 1100 }, { 20, 21, 20, kWater, 100 } } },
        { "500 over 800: the lower cell fills to 1100",
          { { 20, 20, 20, kWater, 800 }, { 20, 21, 20, kWater, 500 } },
          { { 20, 20, 20, kWater, 1100 }, { 20, 21, 20, kWater, 200 } } },
        { "2201 between solid and air: 1050 up, 1151 kept",
          { { 20, 20, 20, kWater, 2201 } },
          { { 20, 20, 20, kWater, 1151 }, { 20, 21, 20, kWater, 1050 } } },
        { "9 beside 3 gives it 3",
          { { 20, 20, 20, kWater, 9 }, { 21, 20, 20, kWater, 3 } },
          { { 20, 20, 20, kWater, 6 }, { 21, 20, 20, kWater, 6 } } },
        { "9 beside 8 gives nothing",
          { { 20, 20, 20, kWater, 9 }, { 21, 20, 20, kWater, 8 } },
          { { 20, 20, 20, kWater, 9 }, { 21, 20, 20, kWater, 8 } } },
        { "a cell over air drains into it: air above, water below",
          { { 20, 21, 20, kWater, 300 }, { 20, 20, 20, kAir, 0 } },
          { { 20, 21, 20, kAir, 0 }, { 20, 20, 20, kWater, 300 } } },
        { "a cut block's water part drains and fills the same way",
          { { 20, 21, 20, kSoil | 5u << 8 | kWater << 16, 300 }, { 20, 20, 20, kAir, 0 } },
          { { 20, 21, 20, kSoil | 5u << 8 | kAir << 16, 0 }, { 20, 20, 20, kWater, 300 } } },
    };
    for ( const Case &c : cases ) {
        // A basin of rock one cell deep around every wet cell.
        Fill( 16, 16, 16, 31, 31, 31, (int32_t)kAir );
        for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.liquid_qty, uint32_t, i ) = 0;
        }
        for ( const Cell &cell : c.before ) {
            // Rock from one layer below up to the cell's own layer, across x and z plus or minus
            // 1. This leaves air only above each cell.
            Fill( cell.x - 1, cell.y - 1, cell.z - 1, cell.x + 1, cell.y, cell.z + 1, (int32_t)kRock );
        }
        // Runs only after every basin is filled, because one listed cell's basin can cover another
        // listed cell, as in the drain rows, where the rock under the upper cell covers the lower
        // one.
        for ( const Cell &cell : c.before ) {
            Set( cell.x, cell.y, cell.z, (int32_t)cell.word );
            Qty( cell.x, cell.y, cell.z ) = cell.qty;
        }
        // Emptied so that only the cells the step queues are compared.
        MArrayEmpty( &hood_[ CHUNK3D_SELF_SLOT ]->blockwise_notifications );
        ASSERT_EQ( SUCCESS, ChunkFluidSimulation( hood_ ) ) << c.name;
        std::vector<uint32_t> changed;
        for ( const Cell &cell : c.after ) {
            EXPECT_EQ( cell.qty, Qty( cell.x, cell.y, cell.z ) ) << c.name << " at y " << cell.y << " x " << cell.x;
            EXPECT_EQ( cell.word, Word( cell.x, cell.y, cell.z ) ) << c.name << " at y " << cell.y << " x " << cell.x;
            // A cell not listed before the step started as air; the after lists only add cells
            // above or below the listed ones.
            uint32_t word_before = kAir;
            for ( const Cell &b : c.before ) {
                if ( b.x == cell.x && b.y == cell.y && b.z == cell.z ) {
                    word_before = b.word;
                }
            }
            if ( word_before != cell.word ) {
                changed.push_back( (uint32_t)Index( cell.x, cell.y, cell.z ) );
            }
        }
        std::vector<uint32_t> queued = Notifications();
        std::sort( changed.begin(), changed.end() );
        std::sort( queued.begin(), queued.end() );
        EXPECT_EQ( changed, queued ) << c.name << ": every cell that changed material is queued, and only those";
    }
}

TEST_F( TerrainTest, WaterCrossesIntoNeighbourChunks ) {
    Fill( 16, 16, 16, 31, 31, 31, (int32_t)kAir );
    // A full cell on the centre's top layer under the upper neighbour's air,
    // and a cell on its low x face beside the neighbour's water.
    Fill( 19, 30, 19, 21, 31, 21, (int32_t)kRock );
    // 1300 on the centre's top layer. The cell above, at y 32, lies in slot 16, the upper
    // neighbour.
    Water( 20, 31, 20, 1300 );
    Fill( 16, 19, 19, 17, 20, 21, (int32_t)kRock );
    // (16, 20, 20) sits on the centre's low x face. Its partner (15, 20, 20) lies in slot 12.
    Water( 16, 20, 20, 50 );
    Water( 15, 20, 20, 10 );
    ASSERT_EQ( SUCCESS, ChunkFluidSimulation( hood_ ) );
    EXPECT_EQ( 1100u, Qty( 20, 31, 20 ) );
    EXPECT_EQ( 200u, Qty( 20, 32, 20 ) ) << "pressed up into the chunk above";
    // The centre's step writes only the quantity across the face, not the neighbour's block word.
    EXPECT_EQ( kAir, Word( 20, 32, 20 ) ) << "whose own step turns it to water";
    EXPECT_EQ( 30u, Qty( 16, 20, 20 ) );
    EXPECT_EQ( 30u, Qty( 15, 20, 20 ) ) << "(50 - 10) / 2 crosses the face";

    // A missing neighbour neither gives nor takes.
    Chunk3d *above = hood_[ 16 ];
    // Put back right after the step, before the checks, because Qty reaches chunks only through
    // hood_.
    hood_[ 16 ] = nullptr;
    // Refilled so the check shows the top cell kept all of it: with no cell above, FluidUpperShare
    // has nowhere to send the 200.
    Qty( 20, 31, 20 ) = 1300;
    ASSERT_EQ( SUCCESS, ChunkFluidSimulation( hood_ ) );
    hood_[ 16 ] = above;
    EXPECT_EQ( 1300u, Qty( 20, 31, 20 ) );
}

// --- Heat ---------------------------------------------------------------------------------------------

TEST_F( TerrainTest, HeatCrossesFaces ) {
    // All air: the pair limit of air with air is 1218 x 1218 / ( 2436 x 6 ) =
    // 101.5; its conductivity 6.850599 per second.
    struct Case {
        const char *name;
        float seconds;
        float per_face;  // coupling x 100 degrees
    } cases[] = {
        { "60 seconds meet the pair limit", 60.0f, 10150.0f },
        { "1 second is the conductivity", 1.0f, 685.0599f },
    };
    for ( const Case &c : cases ) {
        // Both arrays are cleared so that the 1 second case does not start from what the 60 second
        // case spread.
        for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.temperature_delta, float, i ) = 0.0f;
            MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.energy_delta, float, i ) = 0.0f;
        }
        HotAir( 24, 24, 24, 100.0f );
        ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, c.seconds ) );
        // At 60 seconds, 121800 - 6 × 10150 leaves 60900 in the hot cell.
        EXPECT_NEAR( 100.0f * kAirBhc - 6.0f * c.per_face, Ed( 24, 24, 24 ), 0.05f ) << c.name;
        for ( auto [ x, y, z ] : { std::tuple{ 23, 24, 24 }, std::tuple{ 25, 24, 24 }, std::tuple{ 24, 23, 24 },
                                   std::tuple{ 24, 25, 24 }, std::tuple{ 24, 24, 23 }, std::tuple{ 24, 24, 25 } } ) {
            EXPECT_NEAR( c.per_face, Ed( x, y, z ), 0.01f ) << c.name;
            // Temperature is energy over 1218: 10150 / 1218 ≈ 8.33 degrees.
            EXPECT_NEAR( c.per_face / kAirBhc, Td( x, y, z ), 1e-4f ) << c.name << ": temperature follows energy";
        }
        // Two faces away nothing arrives, so a step moves heat only between cells that share a
        // face.
        EXPECT_EQ( 0.0f, Ed( 22, 24, 24 ) ) << c.name << ": one face per step";
    }
    // Left by the last case, the 1 second one: (121800 - 4110.36) / 1218 ≈ 96.63.
    EXPECT_NEAR( ( 100.0f * kAirBhc - 6.0f * 685.0599f ) / kAirBhc, Td( 24, 24, 24 ), 1e-3f );
}

TEST_F( TerrainTest, HeatCrossesChunkFacesOneSideOnly ) {
    // The low x neighbour's cell beside (16, 20, 20) is 100 hotter; the
    // centre's cell on its high x face is beside a cooler cell.
    HotAir( 15, 20, 20, 100.0f );
    HotAir( 31, 20, 20, 50.0f );
    ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, 60.0f ) );
    // A difference of 100 at the capped coupling of 101.5 gives 10150.
    EXPECT_NEAR( 10150.0f, Ed( 16, 20, 20 ), 0.01f ) << "the cell beside the hot neighbour gains";
    EXPECT_EQ( 100.0f * kAirBhc, Ed( 15, 20, 20 ) ) << "the neighbour's own step moves its heat";
    // Each of the six faces sees a difference of 50, so each passes 5075: 60900 - 30450 = 30450
    // remains.
    EXPECT_NEAR( 50.0f * kAirBhc - 6.0f * 5075.0f, Ed( 31, 20, 20 ), 0.05f )
        << "five faces inside, one towards the high x neighbour";
    EXPECT_EQ( 0.0f, Ed( 32, 20, 20 ) );
}

TEST_F( TerrainTest, AMissingFaceNeighbourKeepsTemperatures ) {
    // The six face slots by ChunkAt's formula: 13 ± 1 on x, ± 3 on y, ± 9 on z. With any one of
    // them missing, even the interior cell (24, 24, 24) keeps its heat.
    for ( int slot : { 12, 14, 10, 16, 4, 22 } ) {
        HotAir( 24, 24, 24, 100.0f );
        Chunk3d *face = hood_[ slot ];
        hood_[ slot ] = nullptr;
        ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, 60.0f ) );
        hood_[ slot ] = face;
        EXPECT_EQ( 100.0f, Td( 24, 24, 24 ) ) << "slot " << slot;
        EXPECT_EQ( 100.0f * kAirBhc, Ed( 24, 24, 24 ) ) << "slot " << slot;
        EXPECT_EQ( 0.0f, Ed( 25, 24, 24 ) ) << "slot " << slot;
    }
    // Zero, negative and NaN durations each leave the hot cell and its neighbour as they were.
    for ( float seconds : { 0.0f, -30.0f, std::nanf( "" ) } ) {
        ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, seconds ) );
        EXPECT_EQ( 100.0f * kAirBhc, Ed( 24, 24, 24 ) ) << seconds << " seconds move no heat (never backwards)";
        EXPECT_EQ( 0.0f, Ed( 25, 24, 24 ) ) << seconds << " seconds";
    }
    // Slot 0 is the low corner chunk. Without it the step still runs, and a neighbouring cell
    // gains the 10150 of a 60 second face.
    Chunk3d *corner = hood_[ 0 ];
    hood_[ 0 ] = nullptr;
    ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, 60.0f ) );
    hood_[ 0 ] = corner;
    EXPECT_NEAR( 10150.0f, Ed( 25, 24, 24 ), 0.01f ) << "a corner neighbour does not matter";
}

TEST_F( TerrainTest, HeatThatIsNoNumberGoesBackToTheAirs ) {
    // A NaN cell beside a hot one: without the repair its neighbours would
    // all take NaN. It starts the step at the air's temperature instead.
    HotAir( 24, 24, 24, 100.0f );
    Td( 25, 24, 24 ) = std::nanf( "" );
    Ed( 25, 24, 24 ) = std::nanf( "" );
    // Only the energy is infinite here; the cell's temperature delta stays 0.
    Ed( 20, 20, 20 ) = std::numeric_limits<float>::infinity();
    // The low x neighbour's cell beside (16, 20, 20) is no number either: what
    // it brings across the face is dropped (the neighbour's own step sets
    // that cell right).
    Td( 15, 20, 20 ) = std::nanf( "" );
    // The log is swapped for Capture's stream and put back after Capture returns, even if the
    // assertion inside the lambda failed.
    FILE *const kept = server.log;
    const std::string logged = Capture( [ & ]( FILE *log ) {
        server.log = log;
        ASSERT_EQ( SUCCESS, ChunkTemperatureSimulation( hood_, 60.0f ) );
    } );
    server.log = kept;
    // Every centre cell must be finite after the step.
    for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        ASSERT_TRUE( std::isfinite( MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.energy_delta, float, i ) ) )
            << "block " << i;
        ASSERT_TRUE( std::isfinite( MARRAY_AT( &hood_[ CHUNK3D_SELF_SLOT ]->persistent.temperature_delta, float, i ) ) )
            << "block " << i;
    }
    EXPECT_EQ( 0.0f, Ed( 20, 20, 20 ) ) << "an infinite cell is set to the air's too";
    EXPECT_EQ( 0.0f, Ed( 16, 20, 20 ) ) << "the NaN the neighbour brought is dropped";
    EXPECT_NE( std::string::npos, logged.find( "the heat of 3 blocks was no number" ) ) << logged;
    // The hot cell gives its heat to all six faces, the repaired one too.
    EXPECT_NEAR( 10150.0f, Ed( 23, 24, 24 ), 0.01f );
    // The repaired cell starts the step at 0 and takes the same 10150 as the five healthy faces.
    EXPECT_NEAR( 10150.0f, Ed( 25, 24, 24 ), 0.01f );
    EXPECT_NEAR( 100.0f * kAirBhc - 6.0f * 10150.0f, Ed( 24, 24, 24 ), 0.05f );
}

TEST_F( TerrainTest, TerrainPhysicsRunsBoth ) {
    // A basin around (20, 20, 20), one layer deep with air above, as in WaterFlows.
    Fill( 19, 19, 19, 21, 20, 21, (int32_t)kRock );
    Water( 20, 20, 20, 1200 );
    HotAir( 24, 24, 24, 100.0f );
    ASSERT_EQ( SUCCESS, TerrainPhysicsStep( hood_, 60.0f ) );
    // The water half alone: 1200 under air sends 100 up, as in the first WaterFlows row.
    EXPECT_EQ( 100u, Qty( 20, 21, 20 ) );
    // The heat half alone: 60 seconds give the capped 10150 per face, as in HeatCrossesFaces.
    EXPECT_NEAR( 10150.0f, Ed( 25, 24, 24 ), 0.01f );
}

}  // namespace
