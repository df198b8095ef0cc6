// The template table by world mode, the development templates, and the skill
// tree's levels that the books name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_ms_symbol_table.h"
#include "s_affix_scripts.h"
#include "s_entity_scripting.h"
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
    // The constructor initialises and then creates the table, and only records whether creation
    // succeeded, so each test can ASSERT on `created` instead of crashing inside the fixture. The
    // destructor destroys the table whether or not creation worked.
    Table() {
        MetaObjectTypesInit( &t );
        created = MetaObjectTypesCreateCustom( &t ) == SUCCESS;
    }
    ~Table() { MetaObjectTypesDestroy( &t ); }
    MetaObjectTypes t;
    bool created;
};

// Reads the template count of every level in level order, so a whole table's shape is checked with
// one vector comparison. The cases' seven-entry vectors match only if METAOBJECT_TYPES_LEVELS is
// seven.
std::vector<int> Counts( const MetaObjectTypes *types ) {
    std::vector<int> counts;
    for ( int level = 0; level < METAOBJECT_TYPES_LEVELS; level++ ) {
        counts.push_back( MetaObjectTypesGetCount( types, level ) );
    }
    return counts;
}

class TemplateTable : public TestWorld {};

// The world mode is written to the server settings before each table is built and defined, because
// the expected counts differ by mode. Mode 9 has no case of its own and must give the same counts
// as mode 0.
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
    // A fresh Table per case means no templates carry over from the previous mode. The mode is put
    // back to 0 only after the loop, so a failing ASSERT here leaves it set.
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

// The fixture's world is created in the default mode, so its table must match the mode 0 row: one
// template at level 3 and one at level 5. The house's 13 entity distributions are pinned as a
// whole.
TEST_F( TemplateTable, WorldCreationBuildsTheNormalTable ) {
    EXPECT_EQ( std::vector<int>( { 0, 0, 0, 1, 0, 1, 0 } ), Counts( &world()->metaobject_types ) );
    EXPECT_EQ( 13, MArraySize( &MetaObjectTypesGet( &world()->metaobject_types, 3, 0 )->entity_distributions ) )
        << "the house with its logs, loot and backpack";
}

// The mode is restored as soon as the table is defined, because the checks below read only the
// table. Each stated width is 8 less than size_x (5 + 8 = 13, 21 + 8 = 29), which agrees with the
// margin of 4 on each side seen in the stone grid's positions.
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
    // Distribution 1 of the starter room is the dagger. Its third affix carries the text "fiery
    // edge", the script name the loot test later looks up through the dagger's script path.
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
    // Block group 2 of the pool uses block id 2, which the message names as water.
    EXPECT_EQ( 18, pool->size_x );
    EXPECT_EQ( 7, MArraySize( &pool->block_groups ) );
    EXPECT_EQ( 2u, MARRAY_AT( &pool->block_groups, MetaObjectBlockGroup, 2 ).block ) << "water";
}

// The grid setting only matters in mode 1. Both settings are reset straight after Define, so later
// tests get the normal seven items.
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
    // Worked example: the existing comment's place (2.5, 1.5) plus a margin of 4 gives (6.5, 5.5).
    EXPECT_EQ( 6.5f, ninth.x );
    EXPECT_EQ( 5.5f, ninth.z );
    const MetaObjectEntity &stone = MARRAY_AT( &ninth.entities, MetaObjectEntity, 0 );
    EXPECT_EQ( 31, stone.entity_type );
    // With 8 looks cycling over the 16 places, the variant is the place index modulo 8: place 8
    // gives 0 and place 15 gives 7.
    EXPECT_EQ( 0, stone.model_variant );
    const MetaObjectEntityDistribution &last = MARRAY_AT( &room->entity_distributions, MetaObjectEntityDistribution, 15 );
    EXPECT_EQ( 7, MARRAY_AT( &last.entities, MetaObjectEntity, 0 ).model_variant );
}

// Two tables built independently in the default mode must compare equal. The death tests then
// probe the range checks. Level 7 is one past the last of the seven levels. Index 1 at level 3 is
// past the single house that mode 0 defines there.
TEST_F( TemplateTable, TheTableHoldsCopies ) {
    Table table;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &table.t ) );
    Table again;
    ASSERT_EQ( SUCCESS, MetaObjectTypesDefine( &again.t ) );
    EXPECT_TRUE( MetaObjectTypesIsEqual( &table.t, &again.t ) ) << "every world creation builds the same table";
    EXPECT_DEATH( MetaObjectTypesGet( &table.t, 7, 0 ), "IN_ARRAY_RANGE\\( mipmap" );
    EXPECT_DEATH( MetaObjectTypesGet( &table.t, 3, 1 ), "IN_ARRAY_RANGE\\( type" );
}


// --- The loot's scripts ------------------------------------------------------------------

// The compiled script of path read into a fresh parser as an item's would be;
// the named script's symbol, or NULL.
struct ItemParser {
    // The parser is created and configured as an item's parser would be before any script is
    // copied into it. It is destroyed when the helper leaves scope, so each row gets an empty
    // symbol table.
    ItemParser() {
        parser_tInit( &p );
        parser_tCreate( &p );
        EntityScriptsConfigureParser( &p, 0 );
    }
    ~ItemParser() { parser_tDestroy( &p ); }
    parser_t p;
};

// The rows must be in the order the world registered its scripts, since row i is expected at index
// i. The dagger's path keeps the backslashes of its template, and the lookup must match that exact
// spelling. The instruction count 246 is pinned so that any change to the sentient set shows up
// here.
TEST_F( TemplateTable, WorldCreationCompilesTheScrollSpellsAndTheDaggerScript ) {
    EXPECT_EQ( "", WorldProblems() ) << "the shipped scripts compile without a message";
    EXPECT_EQ( 246, world()->sentient_host.instruction_set.instruction_descriptions.nb_elements )
        << "the spells compile against the whole sentient set";
    struct Row {
        const char *path;
        const char *script;
        const char *fault;
    } rows[] = {
        { "data/scripts/scrolls/empty sphere.sigil", "empty sphere", "the first scroll of the world's list" },
        { "data/scripts/scrolls/fireball.sigil", "fireball", "the second scroll" },
        { "data/scripts/scrolls/air pull.sigil", "air pull", "the third scroll" },
        { "data/scripts/scrolls/draw from gems.sigil", "draw from gems", "the fourth scroll" },
        { "data/scripts/scrolls/stone bridge.sigil", "stone bridge", "the fifth scroll" },
        { "data\\scripts\\dagger.sigil", "fiery edge", "the dagger's script, spelled as its template names it" },
    };
    const AffixScripts *scripts = &world()->affix_scripts;
    ASSERT_EQ( 6, MArraySize( &scripts->paths ) ) << "the five scrolls and the dagger, each once";
    for ( int32_t i = 0; i < 6; i++ ) {
        const Row &r = rows[ i ];
        TestText path( r.path );
        const int32_t index = AffixScriptsFind( scripts, &path.s );
        EXPECT_EQ( i, index ) << r.fault;
        // A missing script has already failed the expectation above; skipping the rest avoids
        // using a negative index.
        if ( index < 0 ) {
            continue;
        }
        ASSERT_TRUE( AffixScriptIsCompiled( scripts, index ) ) << r.fault;
        ItemParser item;
        // A refusal is reported only through this text, never through the return code. It starts
        // empty so the first copy can be shown to leave it untouched.
        TestText refusal( "" );
        ASSERT_EQ( SUCCESS, AffixScriptCopyInto( scripts, index, &item.p, &refusal.s ) ) << r.fault;
        EXPECT_EQ( "", refusal.str() ) << r.fault;
        TestText name( r.script );
        const symbol_t *symbol = SymbolTableFindFunctionSymbol( &item.p.symbol_table, &name.s );
        ASSERT_NE( nullptr, symbol ) << r.fault;
        // A first parameter type of 0 is what the test takes as "no parameter".
        EXPECT_EQ( 0, symbol->param_types[ 0 ] ) << r.fault << ": a spell read from an item takes no parameter";
        // A second copy onto the same item would replace the first.
        EXPECT_EQ( SUCCESS, AffixScriptCopyInto( scripts, index, &item.p, &refusal.s ) ) << r.fault;
        EXPECT_EQ( "the item already holds scripts", refusal.str() ) << r.fault;
    }
}

// A data/ folder whose entries link to the repository's, except the scroll
// file a case replaces.
class BrokenScroll : public TestWorld {
  protected:
    // Builds a data tree in a temporary folder. Every top-level entry except scripts, every script
    // entry except scrolls, and every scroll except fireball.sigil is a symlink to the
    // repository's copy. Only the folders on the way to fireball.sigil are real, so that one file
    // can be replaced without touching the repository. The replacement names an element that does
    // not exist, so it fails to compile while the other scrolls still do.
    std::string DataRoot() override {
        namespace fs = std::filesystem;
        root_ = TestTempDir();
        const fs::path source = fs::path( TestSourceDir() ) / "data";
        const fs::path data = fs::path( root_ ) / "data";
        fs::create_directories( data / "scripts" / "scrolls" );
        for ( const auto &entry : fs::directory_iterator( source ) ) {
            if ( entry.path().filename() != "scripts" ) {
                fs::create_symlink( entry.path(), data / entry.path().filename() );
            }
        }
        for ( const auto &entry : fs::directory_iterator( source / "scripts" ) ) {
            if ( entry.path().filename() != "scrolls" ) {
                fs::create_symlink( entry.path(), data / "scripts" / entry.path().filename() );
            }
        }
        for ( const auto &entry : fs::directory_iterator( source / "scripts" / "scrolls" ) ) {
            if ( entry.path().filename() != "fireball.sigil" ) {
                fs::create_symlink( entry.path(), data / "scripts" / "scrolls" / entry.path().filename() );
            }
        }
        std::ofstream( data / "scripts" / "scrolls" / "fireball.sigil" )
            << "script fireball() {\n    set element( no such element );\n}\n";
        return root_;
    }

  private:
    std::string root_;
};

// Fireball is the second scroll, so index 1 is the only one expected uncompiled. Its message must
// open the problems text at position 0, and the compiler's own words must follow somewhere after
// it.
TEST_F( BrokenScroll, IsReportedInTheProblemsAndTheOthersStillCompile ) {
    EXPECT_EQ( SUCCESS, CreationResult() ) << "a broken spell does not stop the world's creation";
    const std::string expected = "Script 'data/scripts/scrolls/fireball.sigil': ";
    EXPECT_EQ( 0u, WorldProblems().find( expected ) ) << WorldProblems();
    EXPECT_NE( std::string::npos, WorldProblems().find( "no such element" ) ) << WorldProblems();
    const AffixScripts *scripts = &world()->affix_scripts;
    ASSERT_EQ( 6, MArraySize( &scripts->paths ) );
    for ( int32_t i = 0; i < 6; i++ ) {
        EXPECT_EQ( i != 1, AffixScriptIsCompiled( scripts, i ) ) << "script " << i;
    }
    ItemParser item;
    TestText refusal( "" );
    // Copying an uncompiled script still returns SUCCESS. The refusal text explains why, and the
    // fresh parser's symbol table stays empty.
    ASSERT_EQ( SUCCESS, AffixScriptCopyInto( scripts, 1, &item.p, &refusal.s ) );
    EXPECT_EQ( "the script did not compile when the world was made", refusal.str() );
    EXPECT_EQ( 0, SymbolTableCount( &item.p.symbol_table ) ) << "the item is left as it was";
}

class SkillTreeLevels : public CoreTest {};

// The tree has 35 binary skills, so binary indices run from 0 to 34. Names match case-sensitively
// and only inside their own family. A level past a skill's last level, or level 0, has no
// SkillLevel and shows as -1.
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
    // Worked example: Corporeal level 1 is index 23, so if its levels are numbered consecutively,
    // index 26 is level 4, as expected.
    SkillTreeGetSkillLevelForBinaryIndex( &tree, 26, &family, &skill, &level );
    ASSERT_NE( nullptr, skill );
    EXPECT_STREQ( "Corporeal", MStringText( &skill->name ) );
    EXPECT_EQ( 4, level );
    // An index of 35 (one past the last) or -1 must clear all three out values rather than leave
    // the previous lookup's results.
    for ( int32_t outside : { 35, -1 } ) {
        SkillTreeGetSkillLevelForBinaryIndex( &tree, outside, &family, &skill, &level );
        EXPECT_EQ( nullptr, family );
        EXPECT_EQ( nullptr, skill );
        EXPECT_EQ( 0, level );
    }
    EXPECT_EQ( nullptr, SkillTreeGetSkillByName( &tree, "Telepathy" ) );
    // The tree is destroyed only if every ASSERT above passed.
    SkillTreeDestroy( &tree );
}

}  // namespace
