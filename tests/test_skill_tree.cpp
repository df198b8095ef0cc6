// The skill tree built against the sentient instruction set: binary indices,
// skilled actions, gated instructions, requirements and the level names.
#include <gtest/gtest.h>

#include <string>

#include "cs_mstring.h"
#include "s_skill_tree.h"
#include "test_skills_support.h"

namespace {

// Runs against the fixture's tree built with its instruction set; NameOf and NumberOf wrap the two
// appenders in a fresh string each, so an out-of-range index gives the empty string.
class SkillTreeWhole : public TestSkillsWorld {
  protected:
    std::string NameOf( int32_t binary_index ) {
        MString text;
        MStringInit( &text );
        // The appender is expected to succeed even for an index it has no name for.
        EXPECT_EQ( SUCCESS, SkillTreeAppendSkillLevelNameForBinaryIndex( Tree(), binary_index, &text ) );
        std::string result = Text( &text );
        MStringDestroy( &text );
        return result;
    }
    std::string NumberOf( int32_t binary_index ) {
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, SkillTreeAppendSkillLevelNumberForBinaryIndex( Tree(), binary_index, &text ) );
        std::string result = Text( &text );
        MStringDestroy( &text );
        return result;
    }
};

TEST_F( SkillTreeWhole, SetAndTreeCountsAsPublished ) {
    EXPECT_EQ( 246, InstructionSetInstructionCount( Set() ) );
    EXPECT_EQ( 21, InstructionSetCategoryCount( Set() ) );
    EXPECT_EQ( 130, Opcode( "select self" ) );
    // 35 binary skills are the levels of all skills counted one by one: 12 + 11 + 12 over the
    // three families.
    EXPECT_EQ( 35, Tree()->number_of_binary_skills );
    EXPECT_EQ( 3, SkillTreeGetNumberOfSkillFamilies( Tree() ) );
    EXPECT_EQ( 8, SkillTreeGetNumberOfSkilledActions( Tree() ) );
    // The lookup has one entry per instruction of the set, gated or not.
    EXPECT_EQ( 246, MArraySize( &Tree()->skill_instruction_lookup ) );
    int32_t gated = 0;
    for ( int32_t op = 0; op < 246; op++ ) {
        // -1 marks an instruction no skill level grants.
        if ( SkillTreeGetBinaryIndexForInstruction( Tree(), op ) != -1 ) {
            gated++;
        }
    }
    // 105 of the 246 instructions are gated; the other 141 need no skill.
    EXPECT_EQ( 105, gated );
    int32_t skills = 0;
    for ( int32_t f = 0; f < 3; f++ ) {
        skills += MArraySize( &SkillTreeGetSkillFamilyNameByIndex( Tree(), f )->skills );
    }
    // The 14 skills are spread 4, 5 and 5 over the families by the rows of the next test.
    EXPECT_EQ( 14, skills );
}

TEST_F( SkillTreeWhole, FamiliesAndSkillsStartAtTheirPublishedIndices ) {
    struct Row {
        const char *family;
        int32_t first;
        int32_t levels;
    } rows[] = { { "Spellcraft", 0, 12 }, { "Perception", 12, 11 }, { "Inception", 23, 12 } };
    for ( const Row &r : rows ) {
        const SkillFamily *family = SkillTreeGetSkillFamilyByName( Tree(), r.family );
        ASSERT_NE( nullptr, family ) << r.family;
        EXPECT_EQ( r.first, family->first_binary_index ) << r.family;
        EXPECT_EQ( r.levels, SkillFamilyGetNumberOfLevels( family ) ) << r.family;
        EXPECT_FALSE( MStringIsEmpty( &family->description ) ) << r.family;
    }
    struct SkillRow {
        const char *skill;
        int32_t first;
        int32_t levels;
    } skill_rows[] = { { "Arithmancy", 0, 3 }, { "Invocation", 3, 3 }, { "Expression", 6, 2 }, { "Focus", 8, 4 },
                       { "Sight", 12, 3 },     { "Hearing", 15, 1 },    { "Awareness", 16, 2 }, { "Survival", 18, 2 },
                       { "Expanse", 20, 3 },   { "Corporeal", 23, 4 },  { "Elementalism", 27, 2 },
                       { "Kinetics", 29, 2 },  { "Alteration", 31, 2 }, { "Imprinting", 33, 2 } };
    // A skill's first index is its family's start plus the levels of the skills before it: Focus
    // is 0 + 3 + 3 + 2 = 8.
    for ( const SkillRow &r : skill_rows ) {
        const Skill *skill = SkillTreeGetSkillByName( Tree(), r.skill );
        ASSERT_NE( nullptr, skill ) << r.skill;
        EXPECT_EQ( r.first, skill->first_binary_index ) << r.skill;
        EXPECT_EQ( r.levels, SkillGetNumberOfLevels( skill ) ) << r.skill;
        EXPECT_FALSE( MStringIsEmpty( &skill->description ) ) << r.skill;
    }
    // The first skill of a family, by index, is the one with the family's first binary index.
    const SkillFamily *inception = SkillTreeGetSkillFamilyByName( Tree(), "Inception" );
    EXPECT_EQ( "Corporeal", Text( &SkillFamilyGetSkillByIndex( inception, 0 )->name ) );
    EXPECT_EQ( "The twin of the Perception discipline, the Inception skills allow one to act upon the physical and "
               "the magical world.",
               Text( &inception->description ) );
}

TEST_F( SkillTreeWhole, SkilledActionsAreUnlockedByTheirLevels ) {
    struct Row {
        int32_t id;
        const char *name;
        int32_t binary_index;
    } rows[] = {
        { 0, "Text variables", 7 },     { 1, "Numeric variables", 0 },  { 2, "Labels", 3 },
        { 3, "Sub-script invocation", 4 }, { 4, "Parametric scripts", 5 }, { 5, "Imprinting basics", 33 },
        { 6, "Enchanting", 34 },        { 7, "Advanced triggers", -1 },  // no level: no entity ever has it
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.binary_index, SkillTreeGetBinaryIndexForSkilledAction( Tree(), r.id ) ) << r.name;
        // Action ids are positions in the skilled-action array, so the name is read at index id.
        EXPECT_EQ( r.name, Text( &MARRAY_AT( &Tree()->skilled_action_set.skilled_actions, SkilledAction, r.id ).name ) );
    }
}

TEST_F( SkillTreeWhole, InstructionsAreGatedByTheLevelThatGrantsThem ) {
    struct Row {
        const char *instruction;
        int32_t binary_index;
        const char *fault;
    } rows[] = {
        { "select subject", 34, "the last level of the last family" },
        { "set number", 0, "the first instruction of the first level" },
        { "is greater than number", 1, "a middle instruction of a long level" },
        { "constrain", 2, "the last instruction of a level" },
        { "return", 4, "an explicit return is gated" },
        { "wait", 4, "second instruction of Invocation II" },
        { "list visible", 12, "Sight I starts Perception" },
        { "hear any sounds", 15, "a one-level skill" },
        { "filter by holding hand", 17, "Awareness II" },
        { "cylindrical expansion", 22, "Expanse III" },
        { "move", 23, "Corporeal I starts Inception" },
        { "put on", 26, "Corporeal IV" },
        { "terrain volume", 32, "Alteration II" },
        { "select self", 9, "Focus II" },
        { "_exec", -1, "a plumbing instruction needs no skill" },
    };
    for ( const Row &r : rows ) {
        const int32_t opcode = Opcode( r.instruction );
        ASSERT_GE( opcode, 0 ) << r.instruction;
        EXPECT_EQ( r.binary_index, SkillTreeGetBinaryIndexForInstruction( Tree(), opcode ) ) << r.fault;
    }
    // Levels that grant nothing keep empty lists.
    EXPECT_EQ( 0, MArraySize( &SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), "Invocation" ), 3 )->instruction_ids ) );
    EXPECT_EQ( 0, MArraySize( &SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), "Imprinting" ), 1 )->instruction_ids ) );
    EXPECT_EQ( 11, MArraySize( &SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), "Arithmancy" ), 2 )->instruction_ids ) );
}

TEST_F( SkillTreeWhole, RequirementsAreResolvedToTheirLevels ) {
    struct Row {
        const char *skill;
        int32_t level;
        int32_t requirement;
        const char *name;
        // Each requirement's stored binary index is its skill's first index plus its level less
        // one: Expression 2 gives 6 + 1 = 7.
        int32_t required_level;
        int32_t binary_index;
    } rows[] = {
        { "Arithmancy", 2, 0, "Invocation", 1, 3 }, { "Invocation", 3, 0, "Arithmancy", 1, 0 },
        { "Invocation", 3, 1, "Expression", 2, 7 }, { "Focus", 2, 0, "Awareness", 1, 16 },
        { "Sight", 2, 0, "Expanse", 1, 20 },       { "Awareness", 2, 0, "Focus", 1, 8 },
        { "Survival", 1, 1, "Awareness", 1, 16 },  { "Expanse", 1, 0, "Arithmancy", 1, 0 },
    };
    for ( const Row &r : rows ) {
        const SkillLevel *level = SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), r.skill ), r.level );
        ASSERT_NE( nullptr, level );
        ASSERT_LT( r.requirement, MArraySize( &level->requirements ) ) << r.skill << " " << r.level;
        const SkillRequirement *req = &MARRAY_AT( &level->requirements, SkillRequirement, r.requirement );
        EXPECT_EQ( r.name, Text( &req->skill_name ) );
        EXPECT_EQ( r.required_level, req->level );
        EXPECT_EQ( r.binary_index, req->binary_index ) << r.skill << " " << r.level;
    }
    // The level below is never stored as a requirement.
    EXPECT_EQ( 0, MArraySize( &SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), "Arithmancy" ), 3 )->requirements ) );
    EXPECT_EQ( 2, MArraySize( &SkillGetSkillLevel( SkillTreeGetSkillByName( Tree(), "Invocation" ), 3 )->requirements ) );
}

TEST_F( SkillTreeWhole, LookupsAndLevelNames ) {
    const SkillFamily *family = nullptr;
    const Skill *skill = nullptr;
    int32_t level = 7;
    for ( int32_t outside : { 35, -1 } ) {
        // Out-of-range indices on either side reset all three outputs, overwriting the 7 that
        // level starts with.
        SkillTreeGetSkillLevelForBinaryIndex( Tree(), outside, &family, &skill, &level );
        EXPECT_EQ( nullptr, family );
        EXPECT_EQ( nullptr, skill );
        EXPECT_EQ( 0, level );
        EXPECT_EQ( "", NameOf( outside ) ) << outside;
        EXPECT_EQ( "", NumberOf( outside ) ) << outside;
    }
    // Name lookups are case-sensitive: the lower-case names find nothing.
    EXPECT_EQ( nullptr, SkillTreeGetSkillByName( Tree(), "arithmancy" ) );
    EXPECT_EQ( nullptr, SkillTreeGetSkillFamilyByName( Tree(), "spellcraft" ) );
    const Skill *hearing = SkillTreeGetSkillByName( Tree(), "Hearing" );
    // Levels are numbered from 1, so Hearing, with one level, has none at 0 or 2.
    EXPECT_EQ( nullptr, SkillGetSkillLevel( hearing, 2 ) );
    EXPECT_EQ( nullptr, SkillGetSkillLevel( hearing, 0 ) );
    struct Row {
        int32_t binary_index;
        const char *name;
        const char *number;
    } rows[] = { { 0, "Arithmancy I", "I" },  { 11, "Focus IV", "IV" },     { 26, "Corporeal IV", "IV" },
                 { 12, "Sight I", "I" },      { 22, "Expanse III", "III" }, { 34, "Imprinting II", "II" } };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.name, NameOf( r.binary_index ) );
        EXPECT_EQ( r.number, NumberOf( r.binary_index ) );
    }
    // The appenders append: what was there stays.
    MString text;
    MStringInit( &text );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "> " ) );
    ASSERT_EQ( SUCCESS, SkillAppendSkillLevelNameDirect( SkillTreeGetSkillByName( Tree(), "Sight" ), 3, &text ) );
    EXPECT_EQ( "> Sight III", Text( &text ) );
    MStringDestroy( &text );
}

TEST_F( SkillTreeWhole, ATreeWithoutAnInstructionSetGatesNothing ) {
    SkillTree tree;
    SkillTreeInit( &tree );
    // Without an instruction set the tree still has all its levels and skilled actions, only an
    // empty instruction lookup.
    ASSERT_EQ( SUCCESS, SkillTreeCreate( &tree ) );
    EXPECT_EQ( 35, tree.number_of_binary_skills );
    EXPECT_EQ( 0, MArraySize( &tree.skill_instruction_lookup ) );
    EXPECT_EQ( 5, SkillTreeGetBinaryIndexForSkilledAction( &tree, 4 ) );
    SkillTreeDestroy( &tree );
}

}  // namespace
