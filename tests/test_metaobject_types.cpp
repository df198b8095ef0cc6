// The template table by world mode, the development templates, and the skill
// tree's levels that the books name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_error.h"
#include "s_main.h"
#include "s_metaobject_types.h"
#include "s_skill_tree.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// A table constructed with its seven collections, destroyed with the test.
class Table {
  public:
    Table() {
        MetaObjectTypesInit( &t );
        created = MetaObjectTypesCreateCustom( &t ) == SUCCESS;
    }
    ~Table() { MetaObjectTypesDestroy( &t ); }
    MetaObjectTypes t;
    bool created;
};

std::vector<int> Counts( const MetaObjectTypes *types ) {
    std::vector<int> counts;
    for ( int level = 0; level < METAOBJECT_TYPES_LEVELS; level++ ) {
        counts.push_back( MetaObjectTypesGetCount( types, level ) );
    }
    return counts;
}

class TemplateTable : public TestWorld {};

TEST_F( TemplateTable, WorldModesFillTheLevels ) {
    struct Case {
        int32_t mode;
        std::vector<int> counts;
        const char *fault;
    } cases[] = {
        { 0, { 0, 0, 0, 1, 0, 1, 0 }, "normal: the house at 3 and the tower at 5 only" },
        { 1, { 0, 0, 0, 4, 0, 1, 0 }, "starter room, test zone, pool and house share level 3" },
        { 2, { 0, 0, 1, 1, 1, 2, 1 }, "size tests 3, 10, 25, 50 at levels 2, 4, 5, 6" },
        { 3, { 0, 0, 0, 1, 6, 1, 0 }, "six slope tests of 8 blocks at level 4" },
        { 9, { 0, 0, 0, 1, 0, 1, 0 }, "an unknown mode is the normal world" },
    };
    for ( const Case &c : cases ) {
        server.settings.world_mode = c.mode;
        Table table;
        ASSERT_TRUE( table.created );
        ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &table.t ) ) << c.fault;
        EXPECT_EQ( c.counts, Counts( &table.t ) ) << c.fault;
        // The house is the last of level 3, the tower the last of level 5.
        const MetaObjectType *house = MetaObjectTypesGet( &table.t, 3, c.counts[ 3 ] - 1 );
        EXPECT_EQ( 21, house->size_x ) << c.fault;
        EXPECT_EQ( Y_REFERENCE_GLOBAL_MAX, house->y_reference ) << c.fault;
        const MetaObjectType *tower = MetaObjectTypesGet( &table.t, 5, c.counts[ 5 ] - 1 );
        EXPECT_EQ( 63, tower->size_y ) << c.fault;
    }
    server.settings.world_mode = 0;
}

TEST_F( TemplateTable, WorldCreationBuildsTheNormalTable ) {
    EXPECT_EQ( std::vector<int>( { 0, 0, 0, 1, 0, 1, 0 } ), Counts( &world()->metaobject_types ) );
    EXPECT_EQ( 13, MArraySize( &MetaObjectTypesGet( &world()->metaobject_types, 3, 0 )->entity_distributions ) )
        << "the house with its logs, loot and backpack";
}

TEST_F( TemplateTable, StarterModeOrderAndContents ) {
    server.settings.world_mode = 1;
    Table table;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &table.t ) );
    server.settings.world_mode = 0;
    const MetaObjectType *room = MetaObjectTypesGet( &table.t, 3, 0 );
    const MetaObjectType *zone = MetaObjectTypesGet( &table.t, 3, 1 );
    const MetaObjectType *pool = MetaObjectTypesGet( &table.t, 3, 2 );
    EXPECT_EQ( 13, room->size_x ) << "starter room 5 wide";
    EXPECT_EQ( 1, room->test_world_mode );
    ASSERT_EQ( 7, MArraySize( &room->entity_distributions ) );
    const MetaObjectEntityDistribution &dagger =
        MARRAY_AT( &room->entity_distributions, MetaObjectEntityDistribution, 1 );
    const MetaObjectEntity &d = MARRAY_AT( &dagger.entities, MetaObjectEntity, 0 );
    EXPECT_EQ( 7, d.entity_type );
    ASSERT_EQ( 4, MArraySize( &d.affixes ) ) << "sentient flag, script, handler, conscious";
    EXPECT_STREQ( "fiery edge", MStringText( &MARRAY_AT( &d.affixes, EntityAffix, 2 ).text ) );
    EXPECT_EQ( 29, zone->size_x ) << "test zone 21 wide";
    EXPECT_EQ( 237, zone->map_color[ 0 ] );
    // Two blocks per catalogue form, 106 forms.
    EXPECT_EQ( 2 * 106, MArraySize( &zone->blocks ) );
    EXPECT_EQ( 1, zone->limit_gmin_defined ) << "the blackstone row counts from the lowest ground";
    EXPECT_EQ( 18, pool->size_x );
    EXPECT_EQ( 7, MArraySize( &pool->block_groups ) );
    EXPECT_EQ( 2u, MARRAY_AT( &pool->block_groups, MetaObjectBlockGroup, 2 ).block ) << "water";
}

TEST_F( TemplateTable, StoneGridCyclesThroughTheStoneLooks ) {
    server.settings.world_mode = 1;
    server.settings.starter_stone_grid = true;
    Table table;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &table.t ) );
    server.settings.world_mode = 0;
    server.settings.starter_stone_grid = false;
    const MetaObjectType *room = MetaObjectTypesGet( &table.t, 3, 0 );
    ASSERT_EQ( 16, MArraySize( &room->entity_distributions ) ) << "a 4 x 4 grid in place of the seven items";
    // Places in order j outer, k inner: the ninth (j 2, k 1) at x 2.5, z 1.5
    // plus the margin, and the stone's 8 looks start over there.
    const MetaObjectEntityDistribution &ninth = MARRAY_AT( &room->entity_distributions, MetaObjectEntityDistribution, 8 );
    EXPECT_EQ( 6.5f, ninth.x );
    EXPECT_EQ( 5.5f, ninth.z );
    const MetaObjectEntity &stone = MARRAY_AT( &ninth.entities, MetaObjectEntity, 0 );
    EXPECT_EQ( 31, stone.entity_type );
    EXPECT_EQ( 0, stone.model_variant );
    const MetaObjectEntityDistribution &last = MARRAY_AT( &room->entity_distributions, MetaObjectEntityDistribution, 15 );
    EXPECT_EQ( 7, MARRAY_AT( &last.entities, MetaObjectEntity, 0 ).model_variant );
}

TEST_F( TemplateTable, TheTableHoldsCopies ) {
    Table table;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &table.t ) );
    Table again;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &again.t ) );
    EXPECT_TRUE( MetaObjectTypesIsEqual( &table.t, &again.t ) ) << "every world creation builds the same table";
    EXPECT_DEATH( MetaObjectTypesGet( &table.t, 7, 0 ), "IN_ARRAY_RANGE\\( mipmap" );
    EXPECT_DEATH( MetaObjectTypesGet( &table.t, 3, 1 ), "IN_ARRAY_RANGE\\( type" );
}

class SkillTreeLevels : public CoreTest {};

TEST_F( SkillTreeLevels, BinaryIndicesAndExactNames ) {
    SkillTree tree;
    SkillTreeInit( &tree );
    ASSERT_EQ( SUCCESS, SkillTreeCreate( &tree ) );
    EXPECT_EQ( 35, tree.number_of_binary_skills );
    EXPECT_EQ( 3, SkillTreeGetNumberOfSkillFamilies( &tree ) );
    struct Case {
        const char *family, *skill;
        int32_t level;
        int32_t index;  // -1: no such level
    } cases[] = {
        { "Spellcraft", "Arithmancy", 1, 0 },  { "Spellcraft", "Focus", 4, 11 },
        { "Perception", "Sight", 1, 12 },      { "Perception", "Awareness", 1, 16 },
        { "Inception", "Corporeal", 1, 23 },   { "Inception", "Imprinting", 2, 34 },
        { "Perception", "Hearing", 2, -1 },    { "Perception", "Hearing", 0, -1 },
        { "Spellcraft", "arithmancy", 1, -1 }, { "Perception", "Arithmancy", 1, -1 },
    };
    for ( const Case &c : cases ) {
        const SkillFamily *family = SkillTreeGetSkillFamilyByName( &tree, c.family );
        ASSERT_NE( nullptr, family );
        const Skill *skill = SkillFamilyGetSkillByName( family, c.skill );
        const SkillLevel *level = skill == nullptr ? nullptr : SkillGetSkillLevel( skill, c.level );
        EXPECT_EQ( c.index, level == nullptr ? -1 : level->binary_index ) << c.skill << " " << c.level;
    }
    const SkillFamily *family;
    const Skill *skill;
    int32_t level;
    SkillTreeGetSkillLevelForBinaryIndex( &tree, 26, &family, &skill, &level );
    ASSERT_NE( nullptr, skill );
    EXPECT_STREQ( "Corporeal", MStringText( &skill->name ) );
    EXPECT_EQ( 4, level );
    for ( int32_t outside : { 35, -1 } ) {
        SkillTreeGetSkillLevelForBinaryIndex( &tree, outside, &family, &skill, &level );
        EXPECT_EQ( nullptr, family );
        EXPECT_EQ( nullptr, skill );
        EXPECT_EQ( 0, level );
    }
    EXPECT_EQ( nullptr, SkillTreeGetSkillByName( &tree, "Telepathy" ) );
    SkillTreeDestroy( &tree );
}

}  // namespace
