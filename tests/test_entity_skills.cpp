// Entity skills: the tests on a skill set, the starting levels, the dumps,
// the examination of compiled scripts and the requirement check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_marray_string.h"
#include "s_chunk_is_specific.h"
#include "s_entity_skills.h"
#include "test_skills_support.h"

namespace {

class EntitySkills : public TestSkillsWorld {
  protected:
    struct Examined {
        std::vector<int32_t> requirements;
        std::vector<std::string> visited;
        std::string error;
    };
    // Runs ParserExamineScriptRecursive on one compiled script and copies its results into plain
    // vectors, keeping the order in which the examiner appended them. The visited MArray holds
    // MString entries and gets mstring_class_methods, while requirements holds raw int32_t values
    // with no methods. Each array and string is initialised before it is created or copied into,
    // and all four are destroyed before returning, including when the name is unknown. The call is
    // expected to return SUCCESS either way, so a lookup failure shows only in the error text.
    Examined Examine( const char *name ) {
        Examined out;
        MArray visited;
        MArray requirements;
        MString script_name;
        MString error;
        MArrayInit( &visited );
        MArrayInit( &requirements );
        MArrayCreate( &visited, (int32_t)sizeof( MString ), &mstring_class_methods );
        MArrayCreate( &requirements, (int32_t)sizeof( int32_t ), nullptr );
        MStringInit( &script_name );
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &script_name, name ) );
        EXPECT_EQ( SUCCESS, ParserExamineScriptRecursive( Scripts(), &script_name, &visited, &requirements, &error ) );
        // Order matters here because the rows check first-met order: comparer must give {12, 1},
        // not a sorted list.
        for ( int32_t i = 0; i < MArraySize( &requirements ); i++ ) {
            out.requirements.push_back( MARRAY_AT( &requirements, int32_t, i ) );
        }
        for ( int32_t i = 0; i < MArraySize( &visited ); i++ ) {
            out.visited.push_back( Text( &MARRAY_AT( &visited, MString, i ) ) );
        }
        out.error = Text( &error );
        MArrayDestroy( &visited );
        MArrayDestroy( &requirements );
        MStringDestroy( &script_name );
        MStringDestroy( &error );
        return out;
    }
    // Builds a requirement array from the list and returns the text EntityHasAllRequirements
    // leaves. The text is first seeded with "left over", so an empty result proves the call
    // cleared it rather than leaving it alone. The call is expected to return SUCCESS whether or
    // not a requirement is met, and the verdict is read only from the text.
    std::string Missing( const entity_t *entity, std::initializer_list<int32_t> list ) {
        MArray requirements;
        MArrayInit( &requirements );
        MArrayCreate( &requirements, (int32_t)sizeof( int32_t ), nullptr );
        for ( int32_t r : list ) {
            EXPECT_EQ( SUCCESS, MArrayAppendInt32( &requirements, r ) );
        }
        MString error;
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &error, "left over" ) );
        EXPECT_EQ( SUCCESS, EntityHasAllRequirements( entity, &requirements, &error ) );
        std::string text = Text( &error );
        MStringDestroy( &error );
        MArrayDestroy( &requirements );
        return text;
    }
    // Probes indices 0 to 34, the width the starting-levels test expects of a sentient entity, and
    // returns the held ones in ascending order. A set configured with fewer bits just reports the
    // higher indices as not held.
    static std::vector<int32_t> Bits( const entity_t *entity ) {
        std::vector<int32_t> bits;
        for ( int32_t i = 0; i < 35; i++ ) {
            if ( EntityHasBinarySkill( entity, i ) ) {
                bits.push_back( i );
            }
        }
        return bits;
    }
};

// Every query on a non-sentient entity answers "none": false for binary skills and skilled
// actions, -1 for a level, and a dump that writes the header then "Not sentient."
TEST_F( EntitySkills, ANonSentientEntityHasNoSkill ) {
    entity_t *apple = NotSentient( 3 );
    EXPECT_FALSE( EntityHasBinarySkill( apple, 0 ) );
    EXPECT_FALSE( EntityHasSkilledAction( apple, 1 ) );
    EXPECT_EQ( -1, EntityGetSkillLevelDirect( apple, SkillTreeGetSkillByName( Tree(), "Focus" ) ) );
    EXPECT_EQ( "=== Skills ===\nNot sentient.\n",
               Dump( [&]( MStream *s, MString *e ) { return EntityDumpSkillsMStream( apple, 0, s, e ); } ) );
    entity_t *wolf = Sentient( 9 );
    EXPECT_EQ( -1, EntityGetSkillLevelDirect( wolf, nullptr ) ) << "a null skill";
}

TEST_F( EntitySkills, StartingLevelsWhenAnEntityBecomesSentient ) {
    const float position[ 3 ] = { 4.0f, 5.0f, 6.0f };
    const float orientation[ 4 ] = { 0.0f, 0.0f, 0.0f, 1.0f };
    const float zero[ 3 ] = { 0.0f, 0.0f, 0.0f };
    struct Row {
        int32_t type;
        std::vector<int32_t> bits;
        const char *fault;
    } rows[] = {
        { 1, { 8, 27, 29, 31 }, "a human starts with Focus, Elementalism, Kinetics and Alteration I" },
        { 9, {}, "a wolf starts with nothing" },
    };
    for ( const Row &r : rows ) {
        neid_t neid;
        int32_t result = -1;
        // result starts at -1 so the SPAWN_RESULT_OK assertion fails if the call never writes it.
        ASSERT_EQ( SUCCESS, ChunkAddEntity( true, false, r.type, 0, LeafChunk(), position, orientation, zero, &neid,
                                            &result ) );
        ASSERT_EQ( SPAWN_RESULT_OK, result );
        const entity_t *entity = E( neid );
        // The set must be sized to 35 bits at spawn; the wolf row shows that an empty start still
        // gets the full width.
        ASSERT_TRUE( entity->flags & ENTITY_FLAG_SENTIENT ) << r.fault;
        EXPECT_EQ( 35, entity->skill_set.number_of_bits ) << r.fault;
        EXPECT_EQ( r.bits, Bits( entity ) ) << r.fault;
    }
}

TEST_F( EntitySkills, LevelsHeldAndTheExtendedTest ) {
    entity_t *three = Sentient( 9 );
    entity_t *two = Sentient( 9 );
    entity_t *none = Sentient( 9 );
    Give( three, { 20, 21, 22 } );
    Give( two, { 20, 21 } );
    const Skill *expanse = SkillTreeGetSkillByName( Tree(), "Expanse" );
    struct Row {
        entity_t *entity;
        int32_t level;
        int32_t extended;
        const char *fault;
    } rows[] = {
        { three, 3, 22, "all three levels meet Expanse III" },
        { two, 2, 21, "two levels answer Expanse II" },
        { none, 0, -1, "no Expanse at all" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.level, EntityGetSkillLevelDirect( r.entity, expanse ) ) << r.fault;
        EXPECT_EQ( r.extended, EntityHasBinarySkillExtended( r.entity, 22 ) ) << r.fault;
    }
    EXPECT_EQ( 20, EntityHasBinarySkillExtended( two, 20 ) ) << "a lower level held is met";
    // Skilled actions: Advanced triggers is never held, Parametric scripts by Invocation III.
    entity_t *all = Sentient( 9 );
    // Giving all 35 bits shows that a skilled action can stay unavailable however many skills are
    // held.
    for ( int32_t i = 0; i < 35; i++ ) {
        EntitySkillSetAddBinarySkill( &all->skill_set, i );
    }
    EXPECT_FALSE( EntityHasSkilledAction( all, 7 ) );
    EXPECT_TRUE( EntityHasSkilledAction( all, 4 ) );
    EXPECT_FALSE( EntityHasSkilledAction( two, 4 ) );
    bool found = false;
    // Sets every level of the named skill: Corporeal fills 23 to 26. found reports whether the
    // name matched.
    EntityAddSkillFullRangeDirect( none, "Corporeal", &found );
    EXPECT_TRUE( found );
    EXPECT_EQ( ( std::vector<int32_t>{ 23, 24, 25, 26 } ), Bits( none ) );
    // A case mismatch leaves found false.
    EntityAddSkillFullRangeDirect( none, "corporeal", &found );
    EXPECT_FALSE( found ) << "names are exact";
}

// A save may carry a skill set of fewer bits than the tree: a level the set
// cannot hold is not held, never an out-of-range read.
TEST_F( EntitySkills, ASetOfFewerBitsFromASaveHoldsNothingBeyondIt ) {
    // Bare skips the spawn path, so the set is not sized to the tree. Configuring it to 3 bits
    // gives it the size of a set read from a small save.
    entity_t *entity = E( Bare( LeafChunk(), NEID_LIST_VOLATILE, 9, ENTITY_FLAG_SENTIENT ) );
    ASSERT_EQ( SUCCESS, MBitFieldConfigure( &entity->skill_set, 3 ) );
    EntitySkillSetAddBinarySkill( &entity->skill_set, 2 );
    EXPECT_TRUE( EntityHasBinarySkill( entity, 2 ) );
    EXPECT_FALSE( EntityHasBinarySkill( entity, 34 ) );
    // Expanse III at 22 lies past bit 2, so the extended test finds no level at all.
    EXPECT_EQ( -1, EntityHasBinarySkillExtended( entity, 22 ) );
    // No lower Imprinting level is held either, so the message has no "(only at level ...)"
    // suffix.
    EXPECT_EQ( "missing skill: Imprinting II", Missing( entity, { 34 } ) );
    bool found = false;
    EntityAddSkillFullRangeDirect( entity, "Arithmancy", &found );
    EXPECT_TRUE( found );
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2 } ), Bits( entity ) );
    // The name is found, but every level lies past the third bit, so the set is left unchanged.
    EntityAddSkillFullRangeDirect( entity, "Imprinting", &found );
    EXPECT_TRUE( found ) << "the skill exists; the set cannot hold its levels";
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2 } ), Bits( entity ) );
}

// Each family holds only its highest level in the dump: bits 0 and 1 show as Arithmancy II.
// Families are grouped per line, and the rows expect Spellcraft before Perception. A positive
// width indents every line by that many spaces. Width -1 joins the families with "; " after the
// header and writes no trailing newline.
TEST_F( EntitySkills, Dumps ) {
    entity_t *entity = Sentient( 9 );
    EXPECT_EQ( "=== Skills ===\n",
               Dump( [&]( MStream *s, MString *e ) { return EntityDumpSkillsMStream( entity, 0, s, e ); } ) )
        << "an empty set writes nothing after the header";
    Give( entity, { 0, 1, 3, 12 } );
    struct Row {
        int32_t width;
        const char *text;
        const char *fault;
    } rows[] = {
        { 0, "=== Skills ===\nSpellcraft: Arithmancy II, Invocation I\nPerception: Sight I\n", "one line per family" },
        { 2, "  === Skills ===\n  Spellcraft: Arithmancy II, Invocation I\n  Perception: Sight I\n", "indented" },
        { -1, "=== Skills ===\nSpellcraft: Arithmancy II, Invocation I; Perception: Sight I", "the one-line form" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.text, Dump( [&]( MStream *s, MString *e ) { return EntityDumpSkillsMStream( entity, r.width, s, e ); } ) )
            << r.fault;
    }
}

TEST_F( EntitySkills, MissingRequirementsAreNamed ) {
    entity_t *entity = Sentient( 9 );
    Give( entity, { 0 } );
    struct Row {
        std::initializer_list<int32_t> requirements;
        const char *text;
        const char *fault;
    } rows[] = {
        { { 1 }, "missing skill: Arithmancy II (only at level I)", "held only at a lower level" },
        { { 0 }, "", "every requirement met empties the text" },
        { { 0, 12, 1 }, "missing skill: Sight I", "stops at the first one missing" },
        { {}, "", "no requirement" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.text, Missing( entity, r.requirements ) ) << r.fault;
    }
}

// Compile returns the compiler's error text, which is empty on success. All scripts are compiled
// together so that ping and pong can resolve each other.
TEST_F( EntitySkills, ExaminationOfScripts ) {
    ASSERT_EQ( "", Compile( "script plain() {\n}\n"
                            "script looker() {\n    n : number = 0;\n    list visible;\n}\n"
                            "script comparer() {\n    n : number = 0;\n    list visible;\n"
                            "    is greater than number( n, n );\n}\n"
                            "script returner() {\n    return;\n    list visible;\n}\n"
                            "script last returner() {\n    return;\n}\n"
                            "script texter() {\n    s : text = \"\";\n}\n"
                            "script talker() {\n    message text( \"hello there\" );\n}\n"
                            "script hander() {\n    chosen hand : hand = any hand;\n}\n"
                            "script looper() {\n  again >\n    go to label( again );\n}\n"
                            "script ping() {\n    pong();\n}\n"
                            "script pong() {\n    ping();\n}\n"
                            "script self caller() {\n    self caller();\n}\n" ) );
    // requirements lists indices in the order first met, with a lower level of a skill dropped
    // once a higher one is needed. visited lists each script examined, once, in the order entered.
    struct Row {
        const char *script;
        std::vector<int32_t> requirements;
        std::vector<std::string> visited;
        const char *fault;
    } rows[] = {
        { "plain", {}, { "plain" }, "the closing return is never looked up" },
        { "looker", { 0, 12 }, { "looker" }, "a number variable and Sight I" },
        { "comparer", { 12, 1 }, { "comparer" }, "Arithmancy I pruned by Arithmancy II, first-met order kept" },
        { "returner", { 4, 12 }, { "returner" }, "an explicit return before the end needs Invocation II" },
        // The compiler writes no second return after a trailing one: that
        // return is the script's closing return.
        { "last returner", {}, { "last returner" }, "a trailing return closes the script" },
        { "texter", { 7 }, { "texter" }, "a text variable needs Expression II" },
        { "talker", { 6 }, { "talker" }, "a text literal is stepped over" },
        { "hander", {}, { "hander" }, "a value-type local needs no skilled action" },
        { "looper", { 3 }, { "looper" }, "a label and go to label: Invocation I once" },
        { "ping", { 4 }, { "ping", "pong" }, "two scripts calling each other are examined once each" },
        { "self caller", { 4 }, { "self caller" }, "a script calling itself" },
    };
    for ( const Row &r : rows ) {
        // Each row gets fresh arrays from Examine, so nothing visited in one row hides a script in
        // the next.
        const Examined e = Examine( r.script );
        EXPECT_EQ( r.requirements, e.requirements ) << r.fault;
        EXPECT_EQ( r.visited, e.visited ) << r.fault;
        EXPECT_EQ( "", e.error ) << r.fault;
    }
    // An unknown script leaves both arrays empty and reports only through the error text, which
    // ends with a newline.
    const Examined unknown = Examine( "nowhere" );
    EXPECT_EQ( "'nowhere' not found.\n", unknown.error );
    EXPECT_TRUE( unknown.requirements.empty() );
    EXPECT_TRUE( unknown.visited.empty() );
}

TEST_F( EntitySkills, ParametricScriptsNeedInvocationThree ) {
    // One parameter plus a call to draw: the parameter's requirement, index 5, is expected first,
    // followed by the one for draw, index 27.
    ASSERT_EQ( "", Compile( "script zap( amount : amount of energy ) {\n    draw( amount );\n}\n" ) );
    const Examined e = Examine( "zap" );
    ASSERT_FALSE( e.requirements.empty() );
    EXPECT_EQ( 5, e.requirements[ 0 ] ) << "Parametric scripts come first";
    EXPECT_EQ( ( std::vector<int32_t>{ 5, 27 } ), e.requirements );
}

}  // namespace
