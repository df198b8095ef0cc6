// Terrain materials: names, the matters they take their physics from, and the
// dezav elements that a block carries through its material or its form's
// complement.
#include <gtest/gtest.h>

#include <string>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_terrain.h"
#include "test_support.h"

namespace {

// Dezav elements in their fixed order.
enum {
    // Element ids start at 1, so element e is bit e - 1 of a material's mask; 0 and anything above
    // ROCK name no element and are carried by nothing.
    CRYSTAL = 1,
    EARTH = 2,
    BLOOM = 3,
    WATER = 4,
    FIRE = 5,
    AIR = 6,
    METAL = 7,
    ROCK = 8,
};

// The terrain tables are built once for the whole suite and destroyed after its last case, so
// every case reads the same names and element data.
class TerrainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestCoreUp();
        TerrainStaticInit();
        ASSERT_EQ( SUCCESS, TerrainStaticCreate() );
    }
    static void TearDownTestSuite() { TerrainStaticDestroy(); }
};

// A block of one material, or of a material and a form with its complement.
uint32_t Block( uint32_t material, uint32_t form = 0, uint32_t complement = 0 ) {
    // Packs the material into byte 0, the form into byte 1 and the complement material into byte
    // 2. With air as id 1, water 2 and rock 3 (the order the names test checks), Block(
    // TR_TERRAIN_ROCK, 7, TR_TERRAIN_WATER ) is 3 | 0x700 | 0x20000 = 0x20703. Form 0 is a full
    // cube, whose byte 2 is not read.
    return material | ( form << 8 ) | ( complement << 16 );
}

TEST_F( TerrainTest, NamesInIdOrder ) {
    const char *names[] = { "air", "water", "rock", "soil", "blackstone", "whitestone", "wood" };
    // The expected names are indexed by id - 1, which holds only while ids run from 1 to
    // TR_TERRAIN_QTY with no gaps.
    ASSERT_EQ( TR_TERRAIN_QTY, MArraySize( &terrain_static.names ) );
    for ( uint8_t id = TR_TERRAIN_MIN; id <= TR_TERRAIN_MAX; id++ ) {
        EXPECT_STREQ( names[ id - 1 ], MStringText( TerrainGetName( id ) ) ) << "material " << (int)id;
    }
    EXPECT_STREQ( "blackstone", MStringText( TerrainGetName( TR_TERRAIN_BLACKSTONE ) ) );
    EXPECT_STREQ( "air", MStringText( TerrainGetName( 1 ) ) ) << "ids start at 1, not 0";
    // The material check aborts with a message naming TR_MATERIAL_IS_VALID, and the death tests
    // match that text.
    EXPECT_DEATH( TerrainGetName( 0 ), "TR_MATERIAL_IS_VALID" ) << "0 is no material";
    EXPECT_DEATH( TerrainGetName( 8 ), "TR_MATERIAL_IS_VALID" ) << "one past the last material";
}

TEST_F( TerrainTest, ElementMasksOfFullBlocks ) {
    const struct {
        uint32_t material;
        // For soil, 0x0E sets bits 1 to 3, that is EARTH, BLOOM and WATER; 0x80 is bit 7, ROCK.
        uint32_t mask;  // element e is bit e - 1
    } cases[] = {
        { TR_TERRAIN_AIR, 0x20 },   { TR_TERRAIN_WATER, 0x08 },      { TR_TERRAIN_ROCK, 0x80 },
        { TR_TERRAIN_SOIL, 0x0E },  { TR_TERRAIN_BLACKSTONE, 0x80 }, { TR_TERRAIN_WHITESTONE, 0x80 },
        { TR_TERRAIN_WOOD, 0x0E },
    };
    for ( const auto &c : cases ) {
        for ( int32_t element = CRYSTAL; element <= ROCK; element++ ) {
            // The expected 0 or 1 is the mask shifted down by element - 1; for soil and WATER (4),
            // 0x0E >> 3 leaves 1.
            EXPECT_EQ( ( c.mask >> ( element - 1 ) ) & 1, (uint32_t)TerrainGetElements( Block( c.material ), element ) )
                << "material " << c.material << " element " << element;
        }
    }
}

// A block with a form carries an element when its material or its complement carries it. The
// complement is read only when the material lacks the element, so an invalid complement is fatal
// only then.
TEST_F( TerrainTest, ElementsThroughTheComplement ) {
    const struct {
        const char *fault;
        uint32_t block;
        int32_t element;
        int32_t carried;
    } cases[] = {
        { "soil carries water", Block( TR_TERRAIN_SOIL ), WATER, 1 },
        { "soil carries bloom", Block( TR_TERRAIN_SOIL ), BLOOM, 1 },
        { "soil does not carry fire", Block( TR_TERRAIN_SOIL ), FIRE, 0 },
        { "a rock block with a water complement carries rock", Block( TR_TERRAIN_ROCK, 7, TR_TERRAIN_WATER ), ROCK, 1 },
        { "a rock block with a water complement carries water", Block( TR_TERRAIN_ROCK, 7, TR_TERRAIN_WATER ), WATER,
          1 },
        { "neither part carries metal", Block( TR_TERRAIN_ROCK, 7, TR_TERRAIN_WATER ), METAL, 0 },
        { "a full cube ignores byte 2, whatever it holds", Block( TR_TERRAIN_ROCK, 0, TR_TERRAIN_WATER ), WATER, 0 },
        { "a full cube with a byte 2 that is no material is fine", Block( TR_TERRAIN_ROCK, 0, 0xEE ), ROCK, 1 },
        { "an element the material carries needs no valid complement", Block( TR_TERRAIN_ROCK, 3, 0 ), ROCK, 1 },
        { "bits above byte 2 are not read", Block( TR_TERRAIN_AIR ) | 0xFF000000u, AIR, 1 },
        { "an unknown element (from a spell) is carried by nothing", Block( TR_TERRAIN_SOIL ), 9, 0 },
        { "element 0 is carried by nothing", Block( TR_TERRAIN_SOIL ), 0, 0 },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.carried, TerrainGetElements( c.block, c.element ) ) << c.fault;
    }
    EXPECT_DEATH( TerrainGetElements( Block( 0 ), ROCK ), "TR_MATERIAL_IS_VALID" ) << "no material";
    // Rock lacks WATER, so the complement 9 is read, and it is no material.
    EXPECT_DEATH( TerrainGetElements( Block( TR_TERRAIN_ROCK, 3, 9 ), WATER ), "TR_MATERIAL_IS_VALID" )
        << "a partial block whose complement is no material, when the complement is read";
}

// A full block takes its material's matter and a shaped block its complement's; blackstone and
// whitestone share rock's matter 12.
TEST_F( TerrainTest, MatterIds ) {
    const struct {
        const char *fault;
        uint32_t block;
        uint16_t matter;
    } cases[] = {
        { "air is matter 3", Block( TR_TERRAIN_AIR ), 3 },
        { "water is matter 1", Block( TR_TERRAIN_WATER ), 1 },
        { "rock is matter 12", Block( TR_TERRAIN_ROCK ), 12 },
        { "soil is earth, matter 5", Block( TR_TERRAIN_SOIL ), 5 },
        { "blackstone is rock", Block( TR_TERRAIN_BLACKSTONE ), 12 },
        { "whitestone is rock", Block( TR_TERRAIN_WHITESTONE ), 12 },
        { "a full block of wood is matter 2", Block( TR_TERRAIN_WOOD ), 2 },
        { "a partial rock block with an air complement takes the complement's matter", Block( TR_TERRAIN_ROCK, 5, 1 ),
          3 },
        { "a full cube ignores byte 2", Block( TR_TERRAIN_WOOD, 0, TR_TERRAIN_WATER ), 2 },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.matter, TerrainTypeToMatterId( c.block ) ) << c.fault;
    }
    EXPECT_DEATH( TerrainTypeToMatterId( Block( 0 ) ), "TR_MATERIAL_IS_VALID" ) << "material 0";
    EXPECT_DEATH( TerrainTypeToMatterId( Block( 8 ) ), "TR_MATERIAL_IS_VALID" ) << "material 8";
    // Form 2 sends the lookup to byte 2, which holds 0, no material.
    EXPECT_DEATH( TerrainTypeToMatterId( Block( TR_TERRAIN_ROCK, 2, 0 ) ), "TR_MATERIAL_IS_VALID" )
        << "a partial block without a complement material";
}

TEST_F( TerrainTest, NamesAreBuiltOnceAndFreedHarmlessly ) {
    // Creating while the names are built stops on the TR_TERRAIN_QTY check instead of appending a
    // second set.
    EXPECT_DEATH( TerrainStaticCreate(), "TR_TERRAIN_QTY" ) << "building the names twice";
    // Destroying empties the names array, and destroying an empty one again does nothing.
    TerrainStaticDestroy();
    EXPECT_EQ( 0, MArraySize( &terrain_static.names ) );
    TerrainStaticDestroy();  // a second destroy finds nothing
    // Built again here so that later cases and the suite's teardown find the table as the suite
    // setup left it.
    ASSERT_EQ( SUCCESS, TerrainStaticCreate() );
    EXPECT_STREQ( "wood", MStringText( TerrainGetName( TR_TERRAIN_WOOD ) ) );
}

}  // namespace
