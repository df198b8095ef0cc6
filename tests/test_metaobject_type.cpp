// Structure templates, the building primitives and the built-in house and
// tower: element records, limits, flavorers, packing, slope fills, the
// finalisation and the affixes of the loot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_threads.h"
#include "s_entity_server_model.h"
#include "s_gen_village.h"
#include "s_main.h"
#include "s_metaobject_type.h"
#include "s_mot_buildings.h"
#include "s_skill_tree.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// A work template constructed and destroyed with the test.
class Mot {
  public:
    Mot() {
        MetaObjectTypeInit( &m );
        MetaObjectTypeCreate( &m );
    }
    ~Mot() { MetaObjectTypeDestroy( &m ); }
    MetaObjectType *operator->() { return &m; }
    MetaObjectType *get() { return &m; }
    MetaObjectType m;
};

const MetaObjectBlock &BlockAt( MetaObjectType *mot, int i ) { return MARRAY_AT( &mot->blocks, MetaObjectBlock, i ); }
const MetaObjectBlockGroup &GroupAt( MetaObjectType *mot, int i ) {
    return MARRAY_AT( &mot->block_groups, MetaObjectBlockGroup, i );
}
const MetaObjectClearRegion &RegionAt( MetaObjectType *mot, int i ) {
    return MARRAY_AT( &mot->clear_regions, MetaObjectClearRegion, i );
}
MetaObjectEntityDistribution &PlaceAt( MetaObjectType *mot, int i ) {
    return MARRAY_AT( &mot->entity_distributions, MetaObjectEntityDistribution, i );
}
const DistributionValue &ValueAt( const Distribution *d, int i ) {
    return MARRAY_AT( &d->values, DistributionValue, i );
}

// A template of this size with one global-min group over the whole box and a
// clear region over it, as the size tests are built.
void DefineBox( MetaObjectType *mot, uint16_t sx, uint16_t sy, uint16_t sz ) {
    MotStart( mot, Y_REFERENCE_GLOBAL_MIN, sx, sy, sz, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( mot, 0, sx - 1, 0, Y_REFERENCE_GLOBAL_MIN, sy - 1,
                                                   Y_REFERENCE_GLOBAL_MIN, 0, sz - 1, 7, 0, 0, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddClearRegionReference( mot, 0, sx - 1, 0, Y_REFERENCE_GLOBAL_MIN, sy - 1,
                                                    Y_REFERENCE_GLOBAL_MIN, 0, sz - 1, 0 ) );
}

class Templates : public CoreTest {};

// Each box goes through DefineBox and MotFinalize, and the level is the bit length of the smallest
// side. For example, the house's 13 x 6 x 9 has smallest side 6, which is binary 110, so three
// bits and level 3. Eight is binary 1000, so it gets level 4, not 3.
TEST_F( Templates, TheSmallestSideDecidesTheLevel ) {
    struct Case {
        uint16_t x, y, z;
        uint8_t level;
        const char *fault;
    } cases[] = {
        { 13, 6, 9, 3, "the house: 6 has three significant bits" },
        { 24, 55, 24, 5, "the tower: 24 has five" },
        { 3, 3, 3, 2, "cube of 3" },
        { 10, 10, 10, 4, "cube of 10" },
        { 25, 25, 25, 5, "cube of 25" },
        { 50, 50, 50, 6, "cube of 50: the largest level" },
        { 4, 4, 100, 3, "long box: 100 + 16 <= 129 passes" },
        { 1, 1, 1, 1, "one block" },
        { 8, 8, 8, 4, "a power of two takes its own bit" },
    };
    // A fresh Mot per case keeps each finalisation independent, since MotFinalize changes sizes
    // and positions in place.
    for ( const Case &c : cases ) {
        Mot mot;
        DefineBox( mot.get(), c.x, c.y, c.z );
        MotFinalize( mot.get() );
        EXPECT_EQ( c.level, mot->max_mipmap_to_draw ) << c.fault;
    }
}

// Two different checks in MotFinalize abort. One is the longest side plus the chunk term exceeding
// 129; the other is a smallest side so large its level passes CHUNK_MIPMAP_LEVELS.
TEST_F( Templates, TooLongOrTooLargeIsFatal ) {
    Mot longer;
    DefineBox( longer.get(), 4, 4, 120 );
    // 4 x 4 x 120 keeps a low level, but 120 + 16 = 136 exceeds 129, while the 100-long box in the
    // previous test gives 116 and passes.
    EXPECT_DEATH( MotFinalize( longer.get() ), "max_extent \\+ CHUNK_AS_MAX" ) << "136 > 129";
    Mot larger;
    DefineBox( larger.get(), 64, 64, 64 );
    // A cube of 64 is binary 1000000, seven bits, so level 7 fails the bound that a cube of 50
    // (level 6) still meets.
    EXPECT_DEATH( MotFinalize( larger.get() ), "max_mipmap_to_draw <= CHUNK_MIPMAP_LEVELS" ) << "64 needs level 7";
}

// One block, one group and one clear region are finalised together, so a single run shows how each
// kind of element, the footprint and the y limits move.
TEST_F( Templates, FinalizeAddsTheMarginInXAndZOnly ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 5, 6, 7, 1, 2, 3, 0, -1 );
    // The footprint is set by hand before finalising; each of its four entries later grows by 4.
    mot->footprint[ 0 ] = 0;
    mot->footprint[ 1 ] = 0;
    mot->footprint[ 2 ] = 4;
    mot->footprint[ 3 ] = 6;
    // Arguments are x 0, y 5, z 0, terrain 7, form 0, complement 0. The y of 5 is what sets the
    // upper gmin limit below.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 5, 0, 7, 0, 0 ) );
    // The group spans x 1..2, y 2..3 against the global minimum, and z 3..4, with block word 1.
    // Its bottom at y 2 sets the lower gmin limit.
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( mot.get(), 1, 2, 2, Y_REFERENCE_GLOBAL_MIN, 3,
                                                   Y_REFERENCE_GLOBAL_MIN, 3, 4, 1, 0, 0, 0, 0 ) );
    // The region spans x 0..4, y 2..5 and z 0..6. It is added after the block and group so that
    // the gmin limits already exist and contain its y range.
    ASSERT_EQ( SUCCESS, MotAddClearRegionReference( mot.get(), 0, 4, 2, Y_REFERENCE_GLOBAL_MIN, 5,
                                                    Y_REFERENCE_GLOBAL_MIN, 0, 6, 0 ) );
    MotFinalize( mot.get() );
    // Every size grows by 8, which is 4 on each side: 5 becomes 13, 6 becomes 14 and 7 becomes 15.
    // Only x and z positions are shifted.
    EXPECT_EQ( 13, mot->size_x );
    EXPECT_EQ( 14, mot->size_y );
    EXPECT_EQ( 15, mot->size_z );
    // The origin reads 4 on each axis after finalisation, not 1, 2, 3 plus 4.
    EXPECT_EQ( 4, mot->origin[ 0 ] );
    EXPECT_EQ( 4, mot->origin[ 1 ] );
    EXPECT_EQ( 4, mot->origin[ 2 ] );
    EXPECT_EQ( 4, mot->footprint[ 0 ] );
    EXPECT_EQ( 4, mot->footprint[ 1 ] );
    EXPECT_EQ( 8, mot->footprint[ 2 ] );
    EXPECT_EQ( 10, mot->footprint[ 3 ] );
    // The block at x 0, z 0 ends at 4, 4, while its y of 5 is kept as given.
    const MetaObjectBlock &b = BlockAt( mot.get(), 0 );
    EXPECT_EQ( 4, b.x );
    EXPECT_EQ( 5, b.y ) << "y never moves";
    EXPECT_EQ( 4, b.z );
    // The group's x 1..2 becomes 5..6 and its z 3..4 becomes 7..8; its y 2..3 is unchanged.
    const MetaObjectBlockGroup &g = GroupAt( mot.get(), 0 );
    EXPECT_EQ( 5, g.x_min );
    EXPECT_EQ( 6, g.x_max );
    EXPECT_EQ( 2, g.y_min );
    EXPECT_EQ( 3, g.y_max );
    EXPECT_EQ( 7, g.z_min );
    EXPECT_EQ( 8, g.z_max );
    // Limits were 2 .. 5 (the group's bottom, the block's y): widened by 4.
    EXPECT_EQ( -2, mot->limit_gmin_min );
    EXPECT_EQ( 9, mot->limit_gmin_max );
    EXPECT_FALSE( mot->limit_gmax_defined );
    const MetaObjectClearRegion &r = RegionAt( mot.get(), 0 );
    // The float bounds are the half-open box min .. max + 1, shifted in x and z. For example, x
    // 0..4 becomes 4 .. 4 + 5 = 9, y 2..5 becomes 2..6, and z 0..6 becomes 4..11.
    const float bounds[ 6 ] = { 4.0f, 2.0f, 4.0f, 9.0f, 6.0f, 11.0f };
    for ( int i = 0; i < 6; i++ ) {
        EXPECT_EQ( bounds[ i ], r.bounds[ i ] ) << "bound " << i;
    }
    // A box has eight corners, so the envelope built at finalisation holds 8 vertices.
    EXPECT_EQ( 8, r.envelope.nb_vertices ) << "the region's box envelope";
}

// Each case is checked twice: once with the packing function alone, and once after storing through
// MotAddBlockReference. This shows both produce the same word.
TEST_F( Templates, BlockWordsPackTheComplementFormWithTheTerrainsSwapped ) {
    struct Case {
        uint8_t terrain;
        uint16_t form;
        uint8_t complement;
        uint32_t word;
        const char *fault;
    } cases[] = {
        { 7, 63, 1, 0x013F07, "plain form: terrain, form, complement" },
        { 6, 0, 0, 0x000006, "full cube" },
        { 6, 0x8032, 7, 0x063207, "50 c: the terrains trade places" },
        { 7, 0x8016, 1, 0x071601, "22 c" },
        { 6, 0x8000, 1, 0x060001, "bit 15 alone: complement of the full cube" },
    };
    for ( const Case &c : cases ) {
        // For a plain form, the low byte is the terrain, the middle byte the form and the high
        // byte the complement: 7, 63, 1 gives 0x013F07. With bit 15 set, the form loses that bit
        // and the two terrains swap bytes: 6, 0x8032, 7 gives 0x063207.
        EXPECT_EQ( c.word, MotPackBlock( c.terrain, c.form, c.complement ) ) << c.fault;
        Mot mot;
        // Any reference and size will do here; the packed word does not depend on them.
        MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
        ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 1, 2, 3, c.terrain, c.form, c.complement ) );
        EXPECT_EQ( c.word, BlockAt( mot.get(), 0 ).block ) << c.fault;
    }
}

// Percent bounds become a 32-bit range. The minimum is floor(low x 2^32 / 100), and the maximum is
// floor(high x 2^32 / 100) minus 1. For example, 33 gives floor(1417339207.68) = 0x547AE147, and
// 34 gives 1460288880 - 1 = 0x570A3D6F.
TEST_F( Templates, FlavorerControlSplitsTheValuesByPercent ) {
    struct Case {
        uint8_t low, high;
        uint32_t min, max;
        const char *fault;
    } cases[] = {
        { 0, 50, 0x00000000u, 0x7FFFFFFFu, "first half" },
        { 50, 100, 0x80000000u, 0xFFFFFFFFu, "second half: 100 reaches the top in 64 bits" },
        { 0, 100, 0x00000000u, 0xFFFFFFFFu, "everything" },
        { 25, 75, 0x40000000u, 0xBFFFFFFFu, "the middle half" },
        { 33, 34, 0x547AE147u, 0x570A3D6Fu, "rounded down, not to nearest" },
    };
    for ( const Case &c : cases ) {
        Mot mot;
        MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
        // Three control variables are marked as allocated, so the control is expected to take
        // index 2, the highest one.
        mot->control_variable_count = 3;
        MotSetFlavorerControl( mot.get(), c.low, c.high );
        EXPECT_EQ( 2, mot->flavorer.control_variable_index ) << "the variable allocated last";
        // With high 100, the product 2^32 only fits in 64-bit arithmetic; after minus 1 it becomes
        // 0xFFFFFFFF.
        EXPECT_EQ( c.min, mot->flavorer.control_min ) << c.fault;
        EXPECT_EQ( c.max, mot->flavorer.control_max ) << c.fault;
    }
    // (0, 50) and (50, 100) meet without a gap or an overlap.
    EXPECT_EQ( cases[ 0 ].max + 1u, cases[ 1 ].min );
    Mot none;
    MotStart( none.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
    // With no control variable allocated, the last index would be -1, and the assertion on it
    // aborts.
    EXPECT_DEATH( MotSetFlavorerControl( none.get(), 0, 50 ), "cv_index >= 0" );
}

// The template keeps a current flavorer, and each element copies it when added. Later changes to
// the current flavorer do not reach elements already stored.
TEST_F( Templates, ElementsTakeTheFlavorerCurrentWhenAdded ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
    // This block is added before any control is set, so it records no control variable.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 0, 0, 7, 0, 0 ) );
    // The count is raised by hand so that MotSetFlavorerControl has index 0 to take.
    mot->control_variable_count++;
    MotSetFlavorerControl( mot.get(), 50, 100 );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 1, 0, 0, 7, 0, 0 ) );
    // Reset clears the control, and it sets the y-condition reference back to the template's own
    // reference, as the checks on block 2 show.
    MotFlavorerReset( mot.get() );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 2, 0, 0, 7, 0, 0 ) );
    EXPECT_EQ( MOT_CONTROL_VARIABLE_NONE, BlockAt( mot.get(), 0 ).flavorer.control_variable_index );
    EXPECT_EQ( 0, BlockAt( mot.get(), 1 ).flavorer.control_variable_index );
    EXPECT_EQ( 0x80000000u, BlockAt( mot.get(), 1 ).flavorer.control_min );
    EXPECT_EQ( MOT_CONTROL_VARIABLE_NONE, BlockAt( mot.get(), 2 ).flavorer.control_variable_index );
    EXPECT_EQ( Y_REFERENCE_GLOBAL_MAX, BlockAt( mot.get(), 2 ).flavorer.y_condition_reference );
}

// Adding an element with a global reference stretches that reference's min/max limits over its y.
// An element with a local y instead sets need_local_min_max and records its column area.
TEST_F( Templates, LimitsGrowWithGlobalElementsAndLocalOnesMarkTheTemplate ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
    // In a global-max template, block y values feed the gmax limits. The first block defines both
    // ends at 3.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 3, 0, 7, 0, 0 ) );
    EXPECT_EQ( 3, mot->limit_gmax_min );
    EXPECT_EQ( 3, mot->limit_gmax_max );
    // y values of -2 and 5 widen the limits to -2..5. The gmin limits stay undefined because
    // nothing refers to the global minimum.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, -2, 0, 7, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 5, 0, 7, 0, 0 ) );
    EXPECT_EQ( -2, mot->limit_gmax_min );
    EXPECT_EQ( 5, mot->limit_gmax_max );
    EXPECT_FALSE( mot->limit_gmin_defined );
    EXPECT_FALSE( mot->need_local_min_max ) << "global elements only";
    // The group's y_min is local, so the group uses local y. Its area is (3 - 1 + 1) x (1 - 0 + 1)
    // = 6 columns.
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( mot.get(), 1, 3, 0, Y_REFERENCE_LOCAL, 1, Y_REFERENCE_GLOBAL_MAX, 0,
                                                   1, 1, 0, 0, 0, 0 ) );
    const MetaObjectBlockGroup &g = GroupAt( mot.get(), 0 );
    EXPECT_EQ( 1, g.uses_local_y );
    EXPECT_EQ( 6, g.local_area ) << "3 x 2 columns";
    EXPECT_EQ( 1, mot->need_local_min_max );
    // Both y bounds of this group are global, but the last argument of 1 forces local y anyway.
    // Its single column gives area 1.
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( mot.get(), 0, 0, 0, Y_REFERENCE_GLOBAL_MAX, 1,
                                                   Y_REFERENCE_GLOBAL_MAX, 0, 0, 1, 0, 0, 0, 1 ) );
    EXPECT_EQ( 1, GroupAt( mot.get(), 1 ).uses_local_y ) << "forced local";
    EXPECT_EQ( 1, GroupAt( mot.get(), 1 ).local_area );

    Mot early;
    MotStart( early.get(), Y_REFERENCE_GLOBAL_MIN, 4, 4, 4, 0, 0, 0, 0, -1 );
    // A clear region against the global minimum needs the gmin limits to exist first, and no gmin
    // element has been added yet.
    EXPECT_DEATH( MotAddClearRegionReference( early.get(), 0, 3, 0, Y_REFERENCE_GLOBAL_MIN, 3,
                                              Y_REFERENCE_GLOBAL_MIN, 0, 3, 0 ),
                  "mot->limit_gmin_defined" )
        << "a clear region before any element with its reference";
    // One block at y 0 defines the gmin limits as 0..0. The region's upper y of 1 then falls
    // outside them.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( early.get(), 0, 0, 0, 7, 0, 0 ) );
    EXPECT_DEATH( MotAddClearRegionReference( early.get(), 0, 3, 0, Y_REFERENCE_GLOBAL_MIN, 1,
                                              Y_REFERENCE_GLOBAL_MIN, 0, 3, 0 ),
                  "IN_RANGE\\( y, mot->limit_gmin_min, mot->limit_gmin_max \\)" )
        << "y 1 lies above the limits 0 .. 0";
    // This call with a reference of 3 fails the assertion on the reference value.
    EXPECT_DEATH( MotUpdateLimits( early.get(), 0, 3 ), "y_reference == Y_REFERENCE_GLOBAL_MAX" );
}

// Each fill method is a case that sets the group's slope fields. The table gives the expected
// slope forms, direction, mapped axis, step, multiplier and solid_below for a sample of methods.
TEST_F( Templates, FillMethodsDeriveTheSlopeVariables ) {
    // Bit 15 marks a complement form in the expected slope forms, as in the block words above.
    const uint16_t c = 0x8000;
    struct Case {
        int32_t fill;
        uint16_t line, half;
        int32_t run_along_z, axis, step, multiplier;
        uint8_t solid_below;
    } cases[] = {
        { 1, 10, 10, 0, 1, 1, 1, 1 },
        { 4, 13, 13, 1, 1, -1, 1, 1 },
        { 5, 2, 6, 0, 1, 1, 2, 1 },
        { 9, 14, 44, 0, 1, 2, 1, 1 },
        { 12, 17, 43, 1, 1, -2, 1, 1 },
        { 13, (uint16_t)( 10 | c ), (uint16_t)( 10 | c ), 0, 1, 1, 1, 0 },
        { 24, (uint16_t)( 17 | c ), (uint16_t)( 43 | c ), 1, 1, -2, 1, 0 },
        { 25, 57, 57, 0, 2, -1, 1, 1 },
        { 26, 55, (uint16_t)( 52 | c ), 1, 0, -1, 2, 1 },
        { 30, (uint16_t)( 54 | c ), 53, 1, 0, 1, 2, 0 },
        { 33, (uint16_t)( 48 | c ), 51, 0, 2, 1, 2, 0 },
        { 36, (uint16_t)( 55 | c ), 52, 1, 0, -1, 2, 0 },
    };
    for ( const Case &k : cases ) {
        MetaObjectBlockGroup g;
        // Zeroing the group matters: fields that a fill method does not set must start from a
        // known value.
        memset( &g, 0, sizeof( g ) );
        g.fill_method = k.fill;
        // For example, fill 9 and fill 12 both map axis 1 with a step of magnitude 2. Fill 12 runs
        // along z with step -2, and fill 9 runs along x with step 2.
        MotFillMethodSecondaryVariables( &g );
        EXPECT_EQ( k.line, g.slope_forms[ 0 ] ) << "fill " << k.fill;
        EXPECT_EQ( k.half, g.slope_forms[ 1 ] ) << "fill " << k.fill;
        EXPECT_EQ( k.run_along_z, g.run_along_z ) << "fill " << k.fill;
        EXPECT_EQ( k.axis, g.mapped_axis ) << "fill " << k.fill;
        EXPECT_EQ( k.step, g.slope_step ) << "fill " << k.fill;
        EXPECT_EQ( k.multiplier, g.slope_multiplier ) << "fill " << k.fill;
        EXPECT_EQ( k.solid_below, g.solid_below ) << "fill " << k.fill;
    }
    // Fill 0 is checked on a group with stale step and axis values, to show which fields it
    // touches.
    MetaObjectBlockGroup none;
    memset( &none, 0, sizeof( none ) );
    none.slope_step = 7;
    none.mapped_axis = 2;
    // Step and multiplier are reset to 1 before the fill method is switched on. Fill 0 then sets
    // nothing more, so the mapped axis of 2 survives.
    MotFillMethodSecondaryVariables( &none );
    EXPECT_EQ( 1, none.slope_step ) << "step and multiplier reset to 1 first";
    EXPECT_EQ( 1, none.slope_multiplier );
    EXPECT_EQ( 2, none.mapped_axis ) << "fill 0 leaves the other variables";
    MetaObjectBlockGroup bad;
    memset( &bad, 0, sizeof( bad ) );
    bad.fill_method = 37;
    // 37 lies past the last fill method in the table, which is 36, and the switch's default case
    // aborts.
    EXPECT_DEATH( MotFillMethodSecondaryVariables( &bad ), "unexpected enum value for" );
}

// Each of these calls breaks a precondition of the entity API, and each aborts on its own
// assertion.
TEST_F( Templates, MisuseIsFatal ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 4, 4, 4, 0, 0, 0, 0, -1 );
    // A candidate needs a place to join, and no place has been started yet.
    EXPECT_DEATH( MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ), "MArrayIsEmpty" ) << "no place yet";
    // Rotation 16 is outside the range of the rotation table that Start2 indexes; rotation 0 is
    // accepted just below.
    EXPECT_DEATH( MotEntityDistributionStart2( mot.get(), 16, 0.0f, 0.0f, 0.0f, 0 ), "IN_ARRAY_RANGE" );
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 0, 0.0f, 0.0f, 0.0f, 0 ) );
    // Type 32 is rejected by the check against ENTITY__TYPE_MAX.
    EXPECT_DEATH( MotAddEntityWithFrequency( mot.get(), 32, 0, 1 ), "ENTITY__TYPE_MAX" );
}

// --- Templates with entities: the server models come with the world. ---------------

class TemplateEntities : public TestWorld {};

// The first weighted candidate at a place allocates that place's control variable. A later
// candidate on the same place adds a distribution entry but no new variable.
TEST_F( TemplateEntities, AWeightedPlaceAllocatesItsControlVariableWithTheFirstCandidate ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    // Blocks at y 0 and y 6 define gmin limits of 0..6, which hold the place's y of 1.
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 0, 0, 7, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 6, 0, 7, 0, 0 ) );
    // Rotation index 4 at x 2.5, y 1, z 3.5 relative to the global minimum.
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 4, 2.5f, 1.0f, 3.5f, 0 ) );
    // Entity type 0 is the empty choice, given weight 2.
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 2 ) );
    MetaObjectEntityDistribution *place = &PlaceAt( mot.get(), 0 );
    // The place's y range stays at the given 1 because the empty entity does not adjust it.
    EXPECT_EQ( 1.0f, place->y_min ) << "nothing leaves the y range alone";
    EXPECT_EQ( 1.0f, place->y_max );
    // The pointer is taken again after this add, so the checks never depend on the place still
    // being where the earlier reference pointed.
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 29, 0, 1 ) );
    place = &PlaceAt( mot.get(), 0 );
    // Rotation 4 is stored as a yaw of 90 degrees.
    EXPECT_EQ( 90.0f, place->yaw ) << "snapped rotation 4";
    EXPECT_EQ( 0, place->control_variable_index );
    EXPECT_EQ( 1, mot->control_variable_count );
    ASSERT_EQ( 2, MArraySize( &place->distribution.values ) );
    // Unnormalised limits are cumulative weights minus 1: weight 2 then 1.
    EXPECT_EQ( 0, ValueAt( &place->distribution, 0 ).value );
    EXPECT_EQ( 1u, ValueAt( &place->distribution, 0 ).high_limit );
    EXPECT_EQ( 1, ValueAt( &place->distribution, 1 ).value );
    EXPECT_EQ( 2u, ValueAt( &place->distribution, 1 ).high_limit );
    const MetaObjectEntity &nothing = MARRAY_AT( &place->entities, MetaObjectEntity, 0 );
    const MetaObjectEntity &book = MARRAY_AT( &place->entities, MetaObjectEntity, 1 );
    // The empty entity has no model, so its y is left at -1.
    EXPECT_EQ( -1.0f, nothing.y );
    EXPECT_EQ( 29, book.entity_type );
    // The book's lowest point rests on the floor at y 1.
    const bounds_t &bounds = ServerModelsGetServerSubtype( 29, 0 )->bounds_upright;
    // The book's stored y is its origin, set so that the bottom of its upright bounds lands on the
    // place's y of 1.
    EXPECT_EQ( 1.0f, book.y + bounds.min_y );
    // A later control variable is the one MotSetFlavorerControl takes.
    mot->control_variable_count++;
    // With two variables allocated, the flavorer control takes index 1, the last one, and not the
    // place's variable 0.
    MotSetFlavorerControl( mot.get(), 0, 50 );
    EXPECT_EQ( 1, mot->flavorer.control_variable_index );
    // A candidate without weight on an unweighted place allocates nothing.
    ASSERT_EQ( SUCCESS, MotAddEntity( mot.get(), 0, 4.5f, 1.0f, 4.5f, 0, 29, 0 ) );
    // MotAddEntity opens its own place, at index 1, without a weight. No variable is allocated, so
    // the count stays 2.
    EXPECT_EQ( MOT_CONTROL_VARIABLE_NONE, PlaceAt( mot.get(), 1 ).control_variable_index );
    EXPECT_EQ( 2, mot->control_variable_count );
}

// The model variant must be below the entity's variant count. Type 31 accepts variant 7 and aborts
// on variant 8.
TEST_F( TemplateEntities, AModelVariantMustExist ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 0, 0, 7, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddBlockReference( mot.get(), 0, 6, 0, 7, 0, 0 ) );
    // Arguments are rotation 0, position 1.5, 1, 1.5, reference 0, type 31 and variant 7.
    ASSERT_EQ( SUCCESS, MotAddEntity( mot.get(), 0, 1.5f, 1.0f, 1.5f, 0, 31, 7 ) ) << "the stone's last look";
    EXPECT_DEATH( MotAddEntity( mot.get(), 0, 1.5f, 1.0f, 1.5f, 0, 31, 8 ), "model_variant" )
        << "the stone has 8 looks; the model lookup would read past them";
}

// MotFinalize checks that each placed entity lies inside at least one clear region. Candidates of
// type 0 are exempt.
TEST_F( TemplateEntities, EveryEntityMustLieInAClearRegion ) {
    Mot inside;
    MotStart( inside.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( inside.get(), 0, 7, 0, Y_REFERENCE_GLOBAL_MIN, 7,
                                                   Y_REFERENCE_GLOBAL_MIN, 0, 7, 1, 0, 0, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddClearRegionReference( inside.get(), 2, 3, 0, Y_REFERENCE_GLOBAL_MIN, 6,
                                                    Y_REFERENCE_GLOBAL_MIN, 2, 3, 0 ) );
    // x 3.9 lies within the region's half-open x span 2 .. 3 + 1.
    ASSERT_EQ( SUCCESS, MotAddEntity( inside.get(), 0, 3.9f, 1.0f, 2.0f, 0, 29, 0 ) );
    // Nothing is never checked, wherever its place lies.
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( inside.get(), 0, 7.5f, 1.0f, 7.5f, 0 ) );
    // The empty entity at 7.5, 7.5 lies outside the region, yet finalisation still succeeds
    // because it is never checked. Its weight of -1 is accepted by the add.
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( inside.get(), 0, 0, -1 ) );
    MotFinalize( inside.get() );
    // Places shift by the same margin of 4 as blocks: 3.9 becomes 7.9, and z 2 becomes 6.
    EXPECT_EQ( 7.9f, PlaceAt( inside.get(), 0 ).x ) << "places move by the margin too";
    EXPECT_EQ( 6.0f, PlaceAt( inside.get(), 0 ).z );

    Mot outside;
    MotStart( outside.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotAddBlockGroupReference( outside.get(), 0, 7, 0, Y_REFERENCE_GLOBAL_MIN, 7,
                                                   Y_REFERENCE_GLOBAL_MIN, 0, 7, 1, 0, 0, 0, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddClearRegionReference( outside.get(), 2, 3, 0, Y_REFERENCE_GLOBAL_MIN, 6,
                                                    Y_REFERENCE_GLOBAL_MIN, 2, 3, 0 ) );
    // The same template with the entity at x 4.0 sits exactly on the region's exclusive upper
    // bound.
    ASSERT_EQ( SUCCESS, MotAddEntity( outside.get(), 0, 4.0f, 1.0f, 2.0f, 0, 29, 0 ) );
    // The failure comes from MotFinalize, not from MotAddEntity, so the add succeeds and only
    // finalisation aborts.
    EXPECT_DEATH( MotFinalize( outside.get() ), "inside_one_clear_region" ) << "x 4.0 is past x_max + 1";
}

// --- Primitives ---------------------------------------------------------------------------

class Primitives : public CoreTest {};

// The window's width decides its parts. An opening group is always added at y 2. Width 1 gives a
// single lintel; wider windows give end lintels, and anything beyond two wide gets a middle group
// between them.
TEST_F( Primitives, VariableWindowsByWidth ) {
    struct Case {
        int32_t x_min, x_max;
        int groups, blocks;
        uint32_t first_lintel, last_lintel;
        const char *fault;
    } cases[] = {
        { 3, 3, 1, 1, 0x070101, 0x070101, "width 1: one lintel of form 1 c" },
        { 3, 4, 1, 2, 0x070201, 0x070301, "width 2: two end lintels, no middle group" },
        { 3, 5, 2, 2, 0x070201, 0x070301, "width 3: a middle group of one block" },
    };
    for ( const Case &c : cases ) {
        Mot mot;
        MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 10, 6, 7, 0, 0, 0, 0, -1 );
        // Arguments are x_min, x_max and z 6, against the template's global maximum.
        ASSERT_EQ( SUCCESS, MotAddXVariableWindow( mot.get(), c.x_min, c.x_max, 6 ) );
        ASSERT_EQ( c.groups, MArraySize( &mot->block_groups ) ) << c.fault;
        ASSERT_EQ( c.blocks, MArraySize( &mot->blocks ) ) << c.fault;
        const MetaObjectBlockGroup &opening = GroupAt( mot.get(), 0 );
        EXPECT_EQ( c.x_min, opening.x_min ) << c.fault;
        EXPECT_EQ( c.x_max, opening.x_max ) << c.fault;
        EXPECT_EQ( 2, opening.y_min ) << c.fault;
        EXPECT_EQ( 2, opening.y_max ) << c.fault;
        // The opening is filled with block word 1.
        EXPECT_EQ( 1u, opening.block ) << c.fault;
        // Lintels sit at y 3, one row above the opening. The first is at x_min and the last at
        // x_max.
        EXPECT_EQ( c.first_lintel, BlockAt( mot.get(), 0 ).block ) << c.fault;
        EXPECT_EQ( c.x_min, BlockAt( mot.get(), 0 ).x ) << c.fault;
        EXPECT_EQ( 3, BlockAt( mot.get(), 0 ).y ) << c.fault;
        EXPECT_EQ( c.last_lintel, BlockAt( mot.get(), c.blocks - 1 ).block ) << c.fault;
        EXPECT_EQ( c.x_max, BlockAt( mot.get(), c.blocks - 1 ).x ) << c.fault;
        // Only width 3 has interior columns, x 4 alone, covered by a group at y 3 with the
        // single-lintel word.
        if ( c.groups == 2 ) {
            const MetaObjectBlockGroup &middle = GroupAt( mot.get(), 1 );
            EXPECT_EQ( 4, middle.x_min );
            EXPECT_EQ( 4, middle.x_max );
            EXPECT_EQ( 3, middle.y_min );
            EXPECT_EQ( 0x070101u, middle.block );
        }
    }
}

// The window's far end is fixed at z 4, and the second argument is its near z. A near z of 4 gives
// a one-column window with one lintel. A near z of 2 gives end lintels at 2 and 4 and a middle
// group at 3.
TEST_F( Primitives, ZWindowsEndAtZ4 ) {
    Mot single;
    MotStart( single.get(), Y_REFERENCE_GLOBAL_MAX, 10, 6, 7, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotAddZVariableWindow( single.get(), 9, 4 ) );
    ASSERT_EQ( 1, MArraySize( &single->block_groups ) );
    ASSERT_EQ( 1, MArraySize( &single->blocks ) );
    EXPECT_EQ( 4, GroupAt( single.get(), 0 ).z_min );
    EXPECT_EQ( 4, GroupAt( single.get(), 0 ).z_max );
    EXPECT_EQ( 0x070101u, BlockAt( single.get(), 0 ).block );
    EXPECT_EQ( 4, BlockAt( single.get(), 0 ).z );

    Mot wide;
    MotStart( wide.get(), Y_REFERENCE_GLOBAL_MAX, 10, 6, 7, 0, 0, 0, 0, -1 );
    // Same layout as the x windows, turned along z, with the end lintels using forms 4 c and 5 c.
    ASSERT_EQ( SUCCESS, MotAddZVariableWindow( wide.get(), 0, 2 ) );
    ASSERT_EQ( 2, MArraySize( &wide->block_groups ) );
    ASSERT_EQ( 2, MArraySize( &wide->blocks ) );
    EXPECT_EQ( 2, GroupAt( wide.get(), 0 ).z_min );
    EXPECT_EQ( 4, GroupAt( wide.get(), 0 ).z_max );
    EXPECT_EQ( 3, GroupAt( wide.get(), 1 ).z_min ) << "middle group at z 3";
    EXPECT_EQ( 3, GroupAt( wide.get(), 1 ).z_max );
    EXPECT_EQ( 2, BlockAt( wide.get(), 0 ).z );
    EXPECT_EQ( 0x070401u, BlockAt( wide.get(), 0 ).block ) << "wood in 4 c";
    EXPECT_EQ( 4, BlockAt( wide.get(), 1 ).z );
    EXPECT_EQ( 0x070501u, BlockAt( wide.get(), 1 ).block ) << "wood in 5 c";
}

// Both windows sit at the fixed height y 47 in a tower-sized template. Each adds two blocks and
// two groups: an x window at x and x + 1, and a z window at z and z + 1.
TEST_F( Primitives, GothicWindows ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 24, 55, 24, 0, 0, 0, 0, -1 );
    // Arguments are x 8 and z 6. Blocks are placed at (8, 47, 6) and (9, 47, 6).
    ASSERT_EQ( SUCCESS, MotAddGothicWindowAlongX( mot.get(), 8, 6 ) );
    // Arguments are x 17 and z 10. Blocks are placed at (17, 47, 10) and (17, 47, 11).
    ASSERT_EQ( SUCCESS, MotAddGothicWindowAlongZ( mot.get(), 17, 10 ) );
    ASSERT_EQ( 4, MArraySize( &mot->blocks ) );
    ASSERT_EQ( 4, MArraySize( &mot->block_groups ) );
    const struct {
        int x, y, z;
        uint32_t word;
    } blocks[] = { { 8, 47, 6, 0x062C01 }, { 9, 47, 6, 0x062A01 }, { 17, 47, 10, 0x062D01 }, { 17, 47, 11, 0x062B01 } };
    for ( int i = 0; i < 4; i++ ) {
        EXPECT_EQ( blocks[ i ].x, BlockAt( mot.get(), i ).x ) << i;
        EXPECT_EQ( blocks[ i ].y, BlockAt( mot.get(), i ).y ) << i;
        EXPECT_EQ( blocks[ i ].z, BlockAt( mot.get(), i ).z ) << i;
        EXPECT_EQ( blocks[ i ].word, BlockAt( mot.get(), i ).block ) << i;
    }
    EXPECT_EQ( 9, GroupAt( mot.get(), 1 ).x_min );
    EXPECT_EQ( 0x012F06u, GroupAt( mot.get(), 1 ).block );
    // The z window's first group fills y 40..46, the seven rows below the arch blocks.
    EXPECT_EQ( 40, GroupAt( mot.get(), 2 ).y_min );
    EXPECT_EQ( 46, GroupAt( mot.get(), 2 ).y_max );
    EXPECT_EQ( 11, GroupAt( mot.get(), 3 ).z_min );
    EXPECT_EQ( 0x062E01u, GroupAt( mot.get(), 3 ).block );
}

// A staircase starting at x 10 steps toward lower x. Each step drops half a block, so the y
// bottoms run -1, -1, -2, -2, -3, -3. The y condition on the current flavorer is set per step and
// cleared afterward, while the caller's control variable is left alone.
TEST_F( Primitives, ReversedStaircaseRunsDownwardsInX ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 13, 6, 9, 0, 0, 0, 0, 3 );
    // A control variable is allocated and set to 0..50 percent so that the test can show the
    // staircase keeps it on each element.
    mot->control_variable_count++;
    MotSetFlavorerControl( mot.get(), 0, 50 );
    // The arguments are x 10 and z 1, but regions are checked at z 7..8; how 1 maps to 7 is not
    // visible here.
    ASSERT_EQ( SUCCESS, MotAddXVariableStairCase( mot.get(), 10, 1 ) );
    ASSERT_EQ( 10, MArraySize( &mot->block_groups ) ) << "the first two steps clear nothing";
    // Six steps, from x 10 down to 5, each clear a region. Only steps 2 onward add a second group,
    // which is why there are 10 groups and not 12.
    ASSERT_EQ( 6, MArraySize( &mot->clear_regions ) );
    const struct {
        int x, y_min, condition_max;
    } regions[] = { { 10, -1, 0 }, { 9, -1, 0 }, { 8, -2, -1 }, { 7, -2, -1 }, { 6, -3, -2 }, { 5, -3, -2 } };
    for ( int i = 0; i < 6; i++ ) {
        const MetaObjectClearRegion &r = RegionAt( mot.get(), i );
        EXPECT_EQ( regions[ i ].x, r.x_min ) << "step " << i;
        EXPECT_EQ( regions[ i ].y_min, r.y_min ) << "step " << i;
        EXPECT_EQ( -1, r.y_max ) << "step " << i;
        EXPECT_EQ( 7, r.z_min );
        EXPECT_EQ( 8, r.z_max );
        // The regions' y is relative to the global maximum, but they are forced local. Their area
        // of 2 is one x column times z 7..8.
        EXPECT_EQ( 1, r.uses_local_y ) << "forced local";
        EXPECT_EQ( 2, r.local_area );
        EXPECT_EQ( 1, r.flavorer.y_condition_type ) << "step " << i;
        // The y-condition maximum sits one below each step's bottom from the third step on: -2
        // gives -1 and -3 gives -2. The first two steps use 0.
        EXPECT_EQ( regions[ i ].condition_max, r.flavorer.y_condition_max ) << "step " << i;
        EXPECT_EQ( 0, r.flavorer.control_variable_index ) << "the caller's variant stays";
        EXPECT_EQ( 0x7FFFFFFFu, r.flavorer.control_max );
    }
    // Steps alternate wood below (even) and wood above (odd) the form-1 cut.
    const struct {
        int x, y_min, y_max;
        uint32_t word;
    } groups[] = { { 10, -1, -1, 0x070101 }, { 9, -1, -1, 0x010107 }, { 8, -1, -1, 1 }, { 8, -2, -2, 0x070101 },
                   { 7, -1, -1, 1 },        { 7, -2, -2, 0x010107 }, { 6, -2, -1, 1 }, { 6, -3, -3, 0x070101 },
                   { 5, -2, -1, 1 },        { 5, -3, -3, 0x010107 } };
    for ( int i = 0; i < 10; i++ ) {
        const MetaObjectBlockGroup &g = GroupAt( mot.get(), i );
        EXPECT_EQ( groups[ i ].x, g.x_min ) << "group " << i;
        EXPECT_EQ( groups[ i ].y_min, g.y_min ) << "group " << i;
        EXPECT_EQ( groups[ i ].y_max, g.y_max ) << "group " << i;
        EXPECT_EQ( groups[ i ].word, g.block ) << "group " << i;
    }
    // After the staircase the y-condition fields are back at zero and the reference is the
    // template's, so later elements carry no step condition.
    EXPECT_EQ( 0, mot->flavorer.y_condition_type ) << "y condition reset";
    EXPECT_EQ( 0, mot->flavorer.y_condition_max );
    EXPECT_EQ( Y_REFERENCE_GLOBAL_MAX, mot->flavorer.y_condition_reference );
    EXPECT_EQ( 0, mot->flavorer.control_variable_index ) << "control fields as found";
}

// A smart column runs from the local ground up to a global-max y. The first kind fills solid block
// 7 and replaces only terrain 1. The shaped kind packs its form with terrain 1 and complement 6
// and does not replace. Each column also clears a region up to y 1.
TEST_F( Primitives, SmartColumnsReachFromTheLocalGroundToTheBase ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MAX, 13, 6, 9, 0, 0, 0, 0, 3 );
    // Arguments are x 1, z 1; the column reaches y 1.
    ASSERT_EQ( SUCCESS, MotAddYSmartColumn( mot.get(), 1, 1 ) );
    // Arguments are x 2, z 3, form 0x8031 and complement 1. The column stops at y -1, and the
    // complement form swaps the terrains into 0x063101.
    ASSERT_EQ( SUCCESS, MotAddYSmartColumnForm2( mot.get(), 2, 3, 0x8031, 1 ) );
    const MetaObjectBlockGroup &wood = GroupAt( mot.get(), 0 );
    EXPECT_EQ( Y_REFERENCE_LOCAL, wood.y_min_reference );
    EXPECT_EQ( Y_REFERENCE_GLOBAL_MAX, wood.y_max_reference );
    EXPECT_EQ( 1, wood.y_max );
    EXPECT_EQ( 7u, wood.block );
    EXPECT_NE( 0, wood.replace_mode );
    EXPECT_EQ( 1, wood.replaced_terrain ) << "air becomes wood";
    const MetaObjectBlockGroup &shaped = GroupAt( mot.get(), 1 );
    EXPECT_EQ( -1, shaped.y_max );
    EXPECT_EQ( 0x063101u, shaped.block ) << "(air, 49, whitestone)";
    EXPECT_EQ( 0, shaped.replace_mode );
    // One clear region per column, each reaching y 1, one column wide.
    ASSERT_EQ( 2, MArraySize( &mot->clear_regions ) );
    EXPECT_EQ( 1, RegionAt( mot.get(), 1 ).y_max ) << "both columns clear up to y 1";
    EXPECT_EQ( 1, RegionAt( mot.get(), 1 ).local_area );
    // The shaped column's top at -1 and the clearing at 1 give the gmax limits -1..1.
    EXPECT_EQ( -1, mot->limit_gmax_min );
    EXPECT_EQ( 1, mot->limit_gmax_max );
}

// Each affix call appends to the affix list of the last candidate at the last place; earlier
// candidates keep theirs. Only the event-handler affix records a nonzero event id here.
TEST_F( Primitives, AffixesGoToTheLastCandidate ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    // A place with no candidates yet, so the first affix call below has no target.
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 0, 1.0f, 1.0f, 1.0f, 0 ) );
    EXPECT_DEATH( MotLastEntityAddAffixConscious( mot.get() ), "MArrayIsEmpty" ) << "a place without candidate";
    // Two candidates are added, and all five affixes go to the second.
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ) );
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ) );
    ASSERT_EQ( SUCCESS, MotLastEntityAddAffixFlag( mot.get(), 1 ) );
    ASSERT_EQ( SUCCESS, MotLastEntityAddAffixScript( mot.get(), "data\\scripts\\dagger.sigil" ) );
    ASSERT_EQ( SUCCESS, MotLastEntityAddAffixEventHandler( mot.get(), "fiery edge" ) );
    ASSERT_EQ( SUCCESS, MotLastEntityAddAffixConscious( mot.get() ) );
    ASSERT_EQ( SUCCESS, MotLastEntityAddAffixLearnableSkills( mot.get() ) );
    // Weight 0 looks nothing up: a name that no tree holds passes unnoticed.
    ASSERT_EQ( SUCCESS, MotLastEntityAffixLearnableSkillsAppend( mot.get(), "No family", "No skill", 9, 0 ) );
    const MetaObjectEntityDistribution &place = PlaceAt( mot.get(), 0 );
    // The first candidate's affix list stays empty even though it was added first.
    EXPECT_EQ( 0, MArraySize( &MARRAY_AT( &place.entities, MetaObjectEntity, 0 ).affixes ) ) << "first candidate";
    const MArray *affixes = &MARRAY_AT( &place.entities, MetaObjectEntity, 1 ).affixes;
    ASSERT_EQ( 5, MArraySize( affixes ) );
    const struct {
        int32_t type;
        const char *text;
        int32_t event_id;
        uint64_t flags;
    } expected[] = { { AFFIX_ADD_FLAG, "", 0, 1 },
                     { AFFIX_SCRIPT, "data\\scripts\\dagger.sigil", 0, 0 },
                     { AFFIX_EVENT_HANDLER, "fiery edge", 2, 0 },
                     { AFFIX_CONSCIOUS, "", 0, 0 },
                     { AFFIX_LEARNABLE_SKILLS, "", 0, 0 } };
    for ( int i = 0; i < 5; i++ ) {
        const EntityAffix &a = MARRAY_AT( affixes, EntityAffix, i );
        EXPECT_EQ( expected[ i ].type, a.type ) << i;
        EXPECT_STREQ( expected[ i ].text, MStringText( &a.text ) ) << i;
        EXPECT_EQ( expected[ i ].event_id, a.event_id ) << i;
        EXPECT_EQ( expected[ i ].flags, a.flags ) << i;
    }
    // The learnable-skills affix has no values, since the only append had weight 0.
    EXPECT_EQ( 0, MArraySize( &MARRAY_AT( affixes, EntityAffix, 4 ).distribution.values ) );
    // With weight 1 the unknown names are looked up and give index -1, which the assertion
    // rejects.
    EXPECT_DEATH( MotLastEntityAffixLearnableSkillsAppend( mot.get(), "No family", "No skill", 1, 1 ),
                  "skill_binary_index >= 0" );
    // Normalising the last affix's distribution aborts because it has no values.
    EXPECT_DEATH( MotLastEntityAffixDistributionNormalize( mot.get() ), "MArrayIsEmpty" ) << "nothing to normalize";
}

// --- The built-in buildings ------------------------------------------------------------

class Buildings : public TestWorld {};

// The eight corner and wall builders are run under both template references. This shows the
// element counts are fixed, while the posts and single blocks take the template's reference.
TEST_F( Buildings, HouseCornersAndWallsCountTheirElements ) {
    for ( int32_t reference : { Y_REFERENCE_GLOBAL_MAX, Y_REFERENCE_GLOBAL_MIN } ) {
        Mot mot;
        MotStart( mot.get(), reference, 13, 6, 9, 0, 0, 0, 0, 3 );
        // The columns clear up to y 1 above the highest ground, whatever the
        // template's own reference: the gmax limits must hold it.
        MotUpdateLimits( mot.get(), 1, Y_REFERENCE_GLOBAL_MAX );
        ASSERT_EQ( SUCCESS, MotAddHouseCornerNW( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseCornerNE( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseCornerSW( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseCornerSE( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseWallW( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseWallE( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseWallN( mot.get() ) );
        ASSERT_EQ( SUCCESS, MotAddHouseWallS( mot.get() ) );
        // The twelve posts, their twelve columns and the twenty wall groups come to 44 in total,
        // all added in this call order.
        EXPECT_EQ( 44, MArraySize( &mot->block_groups ) ) << "12 posts, 12 columns, 20 wall groups";
        EXPECT_EQ( 12, MArraySize( &mot->clear_regions ) );
        // Eight single blocks per corner across four corners make 40.
        EXPECT_EQ( 8 + 4 * 8, MArraySize( &mot->blocks ) ) << "8 single blocks and four cornice corners";
        // The NW post, its column and its first single block.
        EXPECT_EQ( 0x063101u, GroupAt( mot.get(), 0 ).block ) << "(air, 49, whitestone)";
        EXPECT_EQ( 5, GroupAt( mot.get(), 0 ).y_max );
        EXPECT_EQ( reference, GroupAt( mot.get(), 0 ).y_min_reference );
        EXPECT_EQ( 0x063101u, GroupAt( mot.get(), 3 ).block ) << "the column has the post's shape";
        // Group 3 is the NW post's own column, shaped like the post; group 4 starts a neighbouring
        // column of solid word 6.
        EXPECT_EQ( 6u, GroupAt( mot.get(), 4 ).block ) << "its neighbours' columns are solid whitestone";
        // Block 8 follows the eight cornice blocks of the first corner and, like the post, uses
        // the template's reference.
        EXPECT_EQ( 0x063207u, BlockAt( mot.get(), 8 ).block ) << "(wood, 50, whitestone) after the cornice";
        EXPECT_EQ( reference, BlockAt( mot.get(), 8 ).y_reference );
        // The last group: the south wall's inner cornice (air, 5, wood) at z 5.
        const MetaObjectBlockGroup &last = GroupAt( mot.get(), 43 );
        EXPECT_EQ( 0x070501u, last.block );
        EXPECT_EQ( 5, last.z_min );
        EXPECT_EQ( 2, last.x_min );
        EXPECT_EQ( 7, last.x_max );
    }
}

// MotConfigureBook adds one learnable-skills affix to the last candidate, with a normalised
// distribution over skill levels. The house kind uses all 35 levels; any other kind uses the
// tower's 28, whose weights sum to 74.
TEST_F( Buildings, BooksWeighTheSkillLevelsByKind ) {
    struct Case {
        int32_t kind;
        int entries;
        int32_t first_value;
        uint32_t first_limit;
        const char *fault;
    } cases[] = {
        // Arithmancy I weighs 12 of 136: round(12 x 2^32 / 136) - 1.
        { MOT_BOOK_KIND_HOUSE, 35, 0, 378967702u, "house books, all 35 levels" },
        // Arithmancy II weighs 3 of 74: round(3 x 2^32 / 74) - 1.
        { MOT_BOOK_KIND_TOWER, 28, 1, 174120295u, "tower books skip seven levels" },
        { 7, 28, 1, 174120295u, "any other kind is the tower's" },
    };
    // Each kind gets a fresh template with one place and one candidate, so the affix checked is
    // the only one.
    for ( const Case &c : cases ) {
        Mot mot;
        MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
        ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 0, 1.0f, 1.0f, 1.0f, 0 ) );
        ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ) );
        // Kind 7 matches neither named kind and is expected to take the tower's table.
        ASSERT_EQ( SUCCESS, MotConfigureBook( mot.get(), c.kind ) );
        const MetaObjectEntity &book = MARRAY_AT( &PlaceAt( mot.get(), 0 ).entities, MetaObjectEntity, 0 );
        ASSERT_EQ( 1, MArraySize( &book.affixes ) );
        const EntityAffix &affix = MARRAY_AT( &book.affixes, EntityAffix, 0 );
        EXPECT_EQ( AFFIX_LEARNABLE_SKILLS, affix.type );
        // A normalised high limit is round(running weight x 2^32 / total) minus 1. For example, 12
        // of 136 gives round(378967702.59) - 1 = 378967702.
        EXPECT_TRUE( affix.distribution.normalized ) << c.fault;
        ASSERT_EQ( c.entries, MArraySize( &affix.distribution.values ) ) << c.fault;
        EXPECT_EQ( c.first_value, ValueAt( &affix.distribution, 0 ).value ) << c.fault;
        EXPECT_EQ( c.first_limit, ValueAt( &affix.distribution, 0 ).high_limit ) << c.fault;
        // Both tables end with level 34, so the final high limit of a normalised table covers the
        // top of the range.
        EXPECT_EQ( 34, ValueAt( &affix.distribution, c.entries - 1 ).value ) << "Imprinting II last";
    }
}

// A level with weight 0 gets no entry at all, so the values jump past 0, 3, 6, 7, 8, 16 and 20.
// That leaves 35 - 7 = 28 entries.
TEST_F( Buildings, TowerBooksNeverTeachTheLevelsWeighingZero ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 0, 1.0f, 1.0f, 1.0f, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ) );
    ASSERT_EQ( SUCCESS, MotConfigureBook( mot.get(), MOT_BOOK_KIND_TOWER ) );
    const MetaObjectEntity &book = MARRAY_AT( &PlaceAt( mot.get(), 0 ).entities, MetaObjectEntity, 0 );
    const Distribution *d = &MARRAY_AT( &book.affixes, EntityAffix, 0 ).distribution;
    // Arithmancy I 0, Invocation I 3, Expression I and II 6, 7, Focus I 8,
    // Awareness I 16, Expanse I 20.
    const std::vector<int32_t> expected = { 1,  2,  4,  5,  9,  10, 11, 12, 13, 14, 15, 17, 18, 19,
                                            21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34 };
    std::vector<int32_t> values;
    // The values are collected in stored order, so the comparison also checks that entries keep
    // skill order.
    for ( int i = 0; i < MArraySize( &d->values ); i++ ) {
        values.push_back( ValueAt( d, i ).value );
    }
    EXPECT_EQ( expected, values );
}

// A scroll carries one written-spell affix. Its five spells, with weights 3, 2, 2, 1, 1, are
// stored in weight order, not in list order.
TEST_F( Buildings, ScrollsCarryTheFiveSpellsThreeTwoTwoOneOne ) {
    Mot mot;
    MotStart( mot.get(), Y_REFERENCE_GLOBAL_MIN, 8, 8, 8, 0, 0, 0, 0, -1 );
    ASSERT_EQ( SUCCESS, MotEntityDistributionStart2( mot.get(), 0, 1.0f, 1.0f, 1.0f, 0 ) );
    ASSERT_EQ( SUCCESS, MotAddEntityWithFrequency( mot.get(), 0, 0, 1 ) );
    ASSERT_EQ( SUCCESS, MotConfigureScroll( mot.get() ) );
    const MetaObjectEntity &scroll = MARRAY_AT( &PlaceAt( mot.get(), 0 ).entities, MetaObjectEntity, 0 );
    const EntityAffix &affix = MARRAY_AT( &scroll.affixes, EntityAffix, 0 );
    EXPECT_EQ( AFFIX_WRITTEN_SPELL, affix.type );
    // Indices in the world's list: empty sphere 0, fireball 1, air pull 2,
    // draw from gems 3, stone bridge 4. Limits round(k x 2^32 / 9) - 1 for
    // the running totals 3, 5, 7, 8, 9.
    const struct {
        int32_t value;
        uint32_t limit;
    } expected[] = { { 2, 1431655764u }, { 0, 2386092941u }, { 4, 3340530118u }, { 1, 3817748707u },
                     { 3, 4294967295u } };
    // With a total of 9, running totals of 3, 5, 7, 8 and 9 give limits such as round(3 x 2^32 /
    // 9) - 1 = 1431655764. The last is 2^32 - 1.
    ASSERT_EQ( 5, MArraySize( &affix.distribution.values ) );
    for ( int i = 0; i < 5; i++ ) {
        EXPECT_EQ( expected[ i ].value, ValueAt( &affix.distribution, i ).value ) << i;
        EXPECT_EQ( expected[ i ].limit, ValueAt( &affix.distribution, i ).high_limit ) << i;
    }
}

// Elements whose flavorer names control variable cv with exactly this range.
int CountWithControl( const MArray *array, int element_size, int flavorer_offset, int32_t cv, uint32_t min,
                      uint32_t max ) {
    // The array is walked as raw bytes because the same count serves groups and regions.
    // element_size and flavorer_offset must match the element type stored in the array.
    int n = 0;
    for ( int i = 0; i < MArraySize( array ); i++ ) {
        const MotFlavorer *f =
            (const MotFlavorer *)( (const uint8_t *)array->elements + i * element_size + flavorer_offset );
        // An element counts only if all three fields match exactly; a different variable or range
        // is skipped.
        n += ( f->control_variable_index == cv && f->control_min == min && f->control_max == max ) ? 1 : 0;
    }
    return n;
}

// MotDefineHouse builds and finalises the house. The test checks sizes, counts and a sample of
// places, then checks that a deep copy matches the original in equality, serialised bytes and
// memory accounting.
TEST_F( Buildings, TheHouse ) {
    Mot mot;
    ASSERT_EQ( SUCCESS, MotDefineHouse( mot.get() ) );
    EXPECT_EQ( 3, mot->max_mipmap_to_draw );
    // These are the 13 x 6 x 9 body plus 8 on each axis from finalisation.
    EXPECT_EQ( 21, mot->size_x );
    EXPECT_EQ( 14, mot->size_y );
    EXPECT_EQ( 17, mot->size_z );
    EXPECT_EQ( Y_REFERENCE_GLOBAL_MAX, mot->y_reference );
    EXPECT_EQ( 3, mot->max_height_range );
    EXPECT_EQ( 0, mot->test_world_mode );
    EXPECT_EQ( 16, mot->footprint[ 2 ] );
    EXPECT_EQ( 12, mot->footprint[ 3 ] );
    EXPECT_EQ( 1, mot->need_local_min_max ) << "columns and staircases";
    // 4 logs, 8 loot places, the backpack.
    ASSERT_EQ( 13, MArraySize( &mot->entity_distributions ) );
    EXPECT_EQ( 9, mot->control_variable_count ) << "the variant and the eight weighted places";
    // Each variant: a landing and a staircase of 10 groups.
    const int off = (int)offsetof( MetaObjectBlockGroup, flavorer );
    // The group size and flavorer offset come from MetaObjectBlockGroup, matching the array being
    // walked.
    EXPECT_EQ( 11, CountWithControl( &mot->block_groups, sizeof( MetaObjectBlockGroup ), off, 0, 0, 0x7FFFFFFF ) );
    EXPECT_EQ( 11, CountWithControl( &mot->block_groups, sizeof( MetaObjectBlockGroup ), off, 0, 0x80000000u,
                                     0xFFFFFFFFu ) );
    // 5 boxes, 44 from corners and walls, floor and shelf, 4 windows of widths
    // 2, 2, 3, 2 (1 + 1 + 2 + 1 groups), the door, 2 x (landing + 10 steps).
    EXPECT_EQ( 4 + 44 + 2 + 5 + 1 + 22, MArraySize( &mot->block_groups ) );
    EXPECT_EQ( 1 + 12 + 12, MArraySize( &mot->clear_regions ) );
    EXPECT_EQ( 40 + 8 + 4, MArraySize( &mot->blocks ) ) << "corners, window lintels, the roof blocks";
    const MetaObjectEntityDistribution &log = PlaceAt( mot.get(), 0 );
    // The log's x of 3.5 plus the margin of 4 gives 7.5.
    EXPECT_EQ( 7.5f, log.x ) << "3.5 + margin";
    EXPECT_EQ( 4.25f, log.z );
    EXPECT_EQ( 5.5f, MARRAY_AT( &log.entities, MetaObjectEntity, 0 ).y ) << "y is the log's origin";
    EXPECT_EQ( 90.0f, log.yaw );
    const MetaObjectEntityDistribution &first = PlaceAt( mot.get(), 4 );
    ASSERT_EQ( 2, MArraySize( &first.entities ) ) << "place 1: shovel or axe";
    EXPECT_EQ( 16, MARRAY_AT( &first.entities, MetaObjectEntity, 0 ).entity_type );
    EXPECT_TRUE( first.distribution.normalized );
    const MetaObjectEntityDistribution &second = PlaceAt( mot.get(), 5 );
    ASSERT_EQ( 3, MArraySize( &second.entities ) );
    // The first entry's limit 0x3FFFFFFF is a quarter of 2^32 minus 1; the second's 0xBFFFFFFF
    // adds a further half.
    EXPECT_EQ( 0x3FFFFFFFu, ValueAt( &second.distribution, 0 ).high_limit ) << "nothing a quarter of the time";
    EXPECT_EQ( 0xBFFFFFFFu, ValueAt( &second.distribution, 1 ).high_limit ) << "a book half of the time";
    EXPECT_EQ( 1, MArraySize( &MARRAY_AT( &second.entities, MetaObjectEntity, 1 ).affixes ) );
    const MetaObjectEntityDistribution &backpack = PlaceAt( mot.get(), 12 );
    EXPECT_EQ( 5, MARRAY_AT( &backpack.entities, MetaObjectEntity, 0 ).entity_type );
    // The backpack's place is unweighted, so it has no control variable.
    EXPECT_EQ( MOT_CONTROL_VARIABLE_NONE, backpack.control_variable_index );

    // A deep copy equals its original and writes the same bytes, and its
    // memory size is what the allocator handed out for it.
    const thread_descriptor_t &thread = thread_descriptors[ MThreadGetId() ];
    const int64_t live_before = (int64_t)thread.allocated_bytes - (int64_t)thread.released_bytes;
    Mot copy;
    ASSERT_EQ( SUCCESS, MetaObjectTypeCopy( copy.get(), mot.get() ) );
    const int64_t live_after = (int64_t)thread.allocated_bytes - (int64_t)thread.released_bytes;
    // Everything the copy allocated is still live, so the growth in live bytes must equal the
    // reported memory size less the struct.
    EXPECT_EQ( live_after - live_before,
               (int64_t)MetaObjectTypeMemorySize( copy.get() ) - (int64_t)sizeof( MetaObjectType ) );
    EXPECT_TRUE( MetaObjectTypeIsEqual( copy.get(), mot.get() ) );
    // Both arrays are created with element size 1, so that serialisation appends raw bytes.
    MArray a, b;
    MArrayInit( &a );
    MArrayInit( &b );
    MArrayCreate( &a, 1, NULL );
    MArrayCreate( &b, 1, NULL );
    ASSERT_EQ( SUCCESS, MetaObjectTypeSerialize( mot.get(), &a ) );
    ASSERT_EQ( SUCCESS, MetaObjectTypeSerialize( copy.get(), &b ) );
    // Equal templates must also serialise to identical byte streams.
    EXPECT_TRUE( MArrayIsEqual( &a, &b ) );
    MArrayDestroy( &a );
    MArrayDestroy( &b );
    // Moving the backpack's place by one block is enough to make the templates compare unequal.
    PlaceAt( copy.get(), 12 ).x += 1.0f;
    EXPECT_FALSE( MetaObjectTypeIsEqual( copy.get(), mot.get() ) ) << "a place that moved";
}

// MotDefineTower builds and finalises the tower against the global minimum. The test checks its
// size, counts, the four wing-top fill methods and sample places, and looks for one roof crest
// block.
TEST_F( Buildings, TheTower ) {
    Mot mot;
    ASSERT_EQ( SUCCESS, MotDefineTower( mot.get() ) );
    EXPECT_EQ( 5, mot->max_mipmap_to_draw );
    // 24 + 8 = 32 and 55 + 8 = 63.
    EXPECT_EQ( 32, mot->size_x );
    EXPECT_EQ( 63, mot->size_y );
    EXPECT_EQ( Y_REFERENCE_GLOBAL_MIN, mot->y_reference );
    EXPECT_EQ( -1, mot->max_height_range );
    EXPECT_EQ( 0, mot->need_local_min_max );
    // Four floors of 20 places give 80.
    ASSERT_EQ( 80, MArraySize( &mot->entity_distributions ) ) << "four floors of 20 places";
    EXPECT_EQ( 5 + 4, MArraySize( &mot->clear_regions ) ) << "the five boxes and the four wing tops";
    // 5 boxes, 4 wing tops, 4 rooms, 9 openings, 16 windows of 2 groups.
    ASSERT_EQ( 5 + 4 + 4 + 9 + 32, MArraySize( &mot->block_groups ) );
    // Each window adds two blocks, and the four roof corners add seven blocks each.
    EXPECT_EQ( 16 * 2 + 4 * 7, MArraySize( &mot->blocks ) );
    for ( int i = 0; i < 4; i++ ) {
        // The four wing tops are groups 5..8, with fill methods 9..12 in that order.
        EXPECT_EQ( 9 + i, GroupAt( mot.get(), 5 + i ).fill_method ) << "wing top " << i;
    }
    // Group 5's fill 9 gives step 2 and a first slope form of 14, matching fill 9's row in the
    // fill-method table.
    EXPECT_EQ( 2, GroupAt( mot.get(), 5 ).slope_step );
    EXPECT_EQ( 14, GroupAt( mot.get(), 5 ).slope_forms[ 0 ] );
    // Floor 0 gems: nothing 2, ruby 1, sapphire 1; floor 1 books from kind 2.
    const MetaObjectEntityDistribution &gem = PlaceAt( mot.get(), 0 );
    // Place 0 sits at 11.5, 11.5, which is 7.5 plus the margin of 4.
    EXPECT_EQ( 11.5f, gem.x );
    EXPECT_EQ( 11.5f, gem.z );
    // Weights 2, 1, 1 put the empty entry's limit at half of 2^32 minus 1.
    EXPECT_EQ( 0x7FFFFFFFu, ValueAt( &gem.distribution, 0 ).high_limit ) << "empty half of the time";
    EXPECT_EQ( 27, MARRAY_AT( &gem.entities, MetaObjectEntity, 1 ).entity_type );
    const MetaObjectEntityDistribution &last_of_first_wall = PlaceAt( mot.get(), 9 );
    EXPECT_EQ( 20.5f, last_of_first_wall.z ) << "16.5 + margin";
    const MetaObjectEntityDistribution &library = PlaceAt( mot.get(), 20 );
    const MetaObjectEntity &book = MARRAY_AT( &library.entities, MetaObjectEntity, 1 );
    EXPECT_EQ( 29, book.entity_type );
    EXPECT_EQ( 28, MArraySize( &MARRAY_AT( &book.affixes, EntityAffix, 0 ).distribution.values ) );
    const MetaObjectEntityDistribution &pantry = PlaceAt( mot.get(), 79 );
    EXPECT_EQ( 25, MARRAY_AT( &pantry.entities, MetaObjectEntity, 1 ).entity_type );
    EXPECT_EQ( 20.5f, pantry.x );
    // The NE roof corner's crest: (whitestone, 44, air) at (17, 54, 6) + margin.
    bool crest = false;
    // The crest is searched for rather than indexed, so the test does not depend on the order of
    // the roof blocks.
    for ( int i = 0; i < MArraySize( &mot->blocks ); i++ ) {
        const MetaObjectBlock &b = BlockAt( mot.get(), i );
        // (17, 54, 6) shifted by 4 in x and z is (21, 54, 10), with y unchanged.
        crest = crest || ( b.x == 21 && b.y == 54 && b.z == 10 && b.block == 0x012C06u );
    }
    EXPECT_TRUE( crest );
}

}  // namespace
