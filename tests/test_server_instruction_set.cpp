// The server command instruction set: its 97 descriptions and 8 categories,
// the commands a spell cannot reach, the base value types it keeps, and the
// list files it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "s_sentient_instruction_set.h"
#include "s_server_instruction_set.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

using scripts::ScriptWorld;
using scripts::Str;
using scripts::ToolchainUp;

// A created set, loaded by the server loader and configured as the server does.
struct ServerSet {
    // The set being tested. The constructor runs Init and then Create before the loader fills it,
    // and the destructor runs Destroy.
    InstructionSet s;
    // The loader sets this. It stays false when a list file the loader needs is absent; the load
    // still reports SUCCESS, but configuration is skipped.
    bool read = false;
    // Holds only the loader's status. The configure step is checked separately by its own
    // EXPECT_EQ, so result never reflects configure.
    int32_t result = 1;
    // Passing configure = false keeps the set exactly as the loader left it, so the list-file
    // tests judge only the loader's status and error text. Configuration runs only after a load
    // that succeeded and read every list.
    explicit ServerSet( bool configure = true ) {
        InstructionSetInit( &s );
        InstructionSetCreate( &s );
        result = ServerInstructionSetLoad( &s, &read );
        if ( configure && result == SUCCESS && read ) {
            EXPECT_EQ( SUCCESS, InstructionSetConfigure( &s ) );
        }
    }
    // Destroy pairs with the Create in the constructor. Copying is deleted so that two objects
    // never destroy the same set.
    ~ServerSet() { InstructionSetDestroy( &s ); }
    ServerSet( const ServerSet & ) = delete;
    ServerSet &operator=( const ServerSet & ) = delete;
    // Passes the name's length from strlen, so the name must end with a zero byte. The result is
    // the opcode, or -1 when the name is absent, as the rows of the sentient comparison expect.
    int32_t Find( const char *name ) const {
        return InstructionSetFindInstructionChars( &s, name, (int32_t)strlen( name ) );
    }
};

// Builder handed to ScriptWorld. It loads and then configures like the constructor, but a load
// that returns SUCCESS without reading every list becomes the failure 1 instead of an unconfigured
// success.
int32_t BuildServerSet( InstructionSet *set, bool *read ) {
    if ( ServerInstructionSetLoad( set, read ) != SUCCESS || !*read ) {
        return 1;
    }
    return InstructionSetConfigure( set );
}

// A range's bound or default, a float for the wait duration.
double RangeValue( const VmType *t, int32_t bits ) {
    // Reinterprets the 32 stored bits as a float through memcpy, so bits written from 1.0f come
    // back as 1.0.
    float f;
    std::memcpy( &f, &bits, sizeof( f ) );
    return f;
}

// Gives the sentient builder the same signature as BuildServerSet, so either one can be handed to
// ScriptWorld.
int32_t BuildSentientSet( InstructionSet *set, bool *read ) { return SentientInstructionSetBuild( set, read ); }

// Reads the file in binary, 4096 bytes at a time, until fread returns 0. If the open fails, the
// test is marked failed and an empty string is returned, so the copy comes out empty.
std::string ReadWhole( const std::string &path ) {
    std::FILE *in = std::fopen( path.c_str(), "rb" );
    EXPECT_NE( in, nullptr ) << path;
    std::string content;
    if ( in == nullptr ) {
        return content;
    }
    char chunk[ 4096 ];
    size_t got = 0;
    while ( ( got = std::fread( chunk, 1, sizeof( chunk ), in ) ) > 0 ) {
        content.append( chunk, got );
    }
    std::fclose( in );
    return content;
}

// A folder holding copies of the named list files; the caller may alter them.
std::string PartialData( const std::string &name, std::initializer_list<const char *> files ) {
    // Each caller names its own folder under the temporary directory, so cases never share files.
    // Parent folders are created because every list path contains data/ subfolders.
    const std::string root = TestTempDir() + "/" + name;
    for ( const char *file : files ) {
        std::filesystem::create_directories( std::filesystem::path( root + "/" + file ).parent_path() );
        // Copies each file to the same relative path, so a loader run with root as the working
        // directory finds it where it would find the shipped file.
        WriteFile( root + "/" + file, ReadWhole( TestSourceDir() + "/" + file ) );
    }
    return root;
}

// Before each test the toolchain is started and the working directory moves to the source tree,
// because the loader opens relative paths. TearDown restores the saved directory, even after a
// test has moved into a temporary copy.
class ServerSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ToolchainUp();
        here_ = std::filesystem::current_path();
        std::filesystem::current_path( TestSourceDir() );
    }
    void TearDown() override { std::filesystem::current_path( here_ ); }

  private:
    std::filesystem::path here_;
};

// The rows give the layout. Base descriptions fill opcodes 0 to 89 (90 of them) and the seven
// server commands fill 90 to 96, which makes 97. Category 7 holds the commands, and there is one
// icon path per category.
TEST_F( ServerSetTest, NinetySevenDescriptionsEightCategoriesAndIcons ) {
    ServerSet set;
    ASSERT_EQ( SUCCESS, set.result ) << ErrorText();
    ASSERT_TRUE( set.read );
    EXPECT_EQ( 97, InstructionSetInstructionCount( &set.s ) );
    EXPECT_EQ( 8, InstructionSetCategoryCount( &set.s ) );
    EXPECT_EQ( 8, MArraySize( &set.s.category_icon_paths ) );
    struct Row {
        int32_t opcode;
        const char *name;
        int32_t category;
        const char *fault;
    } rows[] = {
        { 0, "_halt0", 0, "the base layer does not start the set" },
        { 12, "return", 3, "a base description moved" },
        { 89, "property_gets", 2, "the base layer does not end at 89" },
        { 90, "pause", 7, "the commands do not start at 90" },
        { 91, "game_save", 7, "game_save moved" },
        { 92, "replay_record", 7, "replay_record moved" },
        { 93, "replay_save", 7, "replay_save moved" },
        { 94, "replay_load", 7, "replay_load moved" },
        { 95, "replay_step", 7, "replay_step moved" },
        { 96, "wake_up_force", 7, "the last command is not wake_up_force" },
    };
    for ( const Row &r : rows ) {
        const Callable *c = InstructionSetGetDescription( &set.s, r.opcode );
        EXPECT_EQ( r.name, Str( &c->name ) ) << r.fault;
        EXPECT_EQ( r.category, c->category ) << r.fault;
        // Every command row, from opcode 90 up, expects the placeholder icon, an empty description
        // and a first parameter type of 0.
        if ( r.opcode >= 90 ) {
            EXPECT_EQ( "unknown.png", Str( &c->icon ) ) << r.fault;
            EXPECT_EQ( "", Str( &c->description ) ) << r.name << ": a command has no help text";
            EXPECT_EQ( 0, c->parameter_types[ 0 ] ) << r.name << ": a command takes no parameter";
        }
    }
    EXPECT_EQ( "Server console", Str( InstructionSetGetCategoryName( &set.s, 7 ) ) );
    EXPECT_EQ( "data\\images\\sigilcode\\categories\\server_console.png",
               Str( InstructionSetGetCategoryIconPath( &set.s, 7 ) ) );
}

// A command name resolves only in the server set; the sentient set answers -1. A base instruction
// such as "wait ticks" has opcode 15 in both sets.
TEST_F( ServerSetTest, CommandsAreFoundOnlyInTheServerSet ) {
    ServerSet server;
    InstructionSet sentient;
    InstructionSetInit( &sentient );
    InstructionSetCreate( &sentient );
    bool read = false;
    // The sentient set is built directly rather than through ServerSet. Its read flag is not
    // checked here.
    ASSERT_EQ( SUCCESS, SentientInstructionSetBuild( &sentient, &read ) );
    struct Row {
        const char *name;
        int32_t in_server, in_sentient;
        const char *fault;
    } rows[] = {
        { "pause", 90, -1, "a spell could pause the game" },
        { "wake_up_force", 96, -1, "a spell could wake its caster" },
        { "wait ticks", 15, 15, "the base instructions differ between the sets" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.in_server, server.Find( r.name ) ) << r.fault;
        EXPECT_EQ( r.in_sentient,
                   InstructionSetFindInstructionChars( &sentient, r.name, (int32_t)strlen( r.name ) ) )
            << r.fault;
    }
    // The base list keeps its own name for category 3 here; the sentient set
    // renames it after the skill.
    EXPECT_EQ( "Flow", Str( InstructionSetGetCategoryName( &server.s, 3 ) ) );
    EXPECT_EQ( "Invocation", Str( InstructionSetGetCategoryName( &sentient, 3 ) ) );
    InstructionSetDestroy( &sentient );
}

TEST_F( ServerSetTest, ASpellCannotCallAServerCommand ) {
    {
        // This world lives in an inner scope, so it is destroyed before the server world is built.
        // Compile returns an empty string on success, otherwise a message that names the call it
        // rejected.
        ScriptWorld w( BuildSentientSet );
        const std::string message = w.Compile( "script s() { pause; }" );
        EXPECT_NE( "", message ) << "a spell compiled a call of pause";
        EXPECT_NE( std::string::npos, message.find( "pause" ) ) << message;
    }
    ScriptWorld w( BuildServerSet );
    EXPECT_EQ( "", w.Compile( "script s() { pause; replay_step; }" ) ) << "the server set lost its commands";
}

// Type 7003 is a range of floats. The server set keeps the base bounds of 0 to 1e9 with default 1,
// while the sentient set narrows them to 0.1 to 1440. The server set holds only the four base
// custom types.
TEST_F( ServerSetTest, WaitDurationKeepsItsBaseRangeHere ) {
    ServerSet server;
    EXPECT_EQ( 4, MArraySize( &server.s.instruction_custom_vm_types ) ) << "only the base types 7000 .. 7003";
    InstructionSet sentient;
    InstructionSetInit( &sentient );
    InstructionSetCreate( &sentient );
    bool read = false;
    ASSERT_EQ( SUCCESS, SentientInstructionSetBuild( &sentient, &read ) );
    struct Row {
        const InstructionSet *set;
        float minimum, maximum, default_value;
        const char *fault;
    } rows[] = {
        { &server.s, 0.0f, 1000000000.0f, 1.0f, "the sentient narrowing reached the server set" },
        { &sentient, 0.1f, 1440.0f, 1.0f, "the sentient set lost its narrowing" },
    };
    for ( const Row &r : rows ) {
        const VmType *t = InstructionSetGetVmTypeByVariableType( r.set, 7003 );
        ASSERT_NE( nullptr, t ) << r.fault;
        EXPECT_EQ( VM_TYPE_RANGE, t->type ) << r.fault;
        EXPECT_FLOAT_EQ( r.minimum, (float)RangeValue( t, t->range_min ) ) << r.fault;
        EXPECT_FLOAT_EQ( r.maximum, (float)RangeValue( t, t->range_max ) ) << r.fault;
        // The default packs the float's bits into its high word, so CustomValueHighWord extracts
        // them before RangeValue turns them into 1.0.
        EXPECT_FLOAT_EQ( r.default_value, (float)RangeValue( t, (int32_t)CustomValueHighWord( t->default_value ) ) )
            << r.fault;
    }
    // Each base id from 7000 to 7003 must resolve in the server set.
    for ( int32_t id = 7000; id <= 7003; id++ ) {
        EXPECT_NE( nullptr, InstructionSetGetVmTypeByVariableType( &server.s, id ) ) << id;
    }
    InstructionSetDestroy( &sentient );
}

// Copies every list except instruction_categories_server.lst. The load still returns SUCCESS but
// leaves read false. All 97 slots exist with empty names, and there are only 7 categories, the
// base ones.
TEST_F( ServerSetTest, WithoutTheServerListTheLoadStopsWithTheReadFlag ) {
    const std::string root = PartialData(
        "no_server_list", { "data/scripts/instruction_categories_base.lst", "data/images/category_textures_base.lst",
                            "data/images/category_textures_server.lst" } );
    std::filesystem::current_path( root );
    ServerSet set( false );
    EXPECT_EQ( SUCCESS, set.result ) << ErrorText();
    EXPECT_FALSE( set.read );
    EXPECT_EQ( 97, InstructionSetInstructionCount( &set.s ) );
    EXPECT_EQ( 7, InstructionSetCategoryCount( &set.s ) );
    // Checks both ends of the base range and of the command range.
    for ( int32_t op : { 0, 90, 96 } ) {
        EXPECT_EQ( "", Str( &InstructionSetGetDescription( &set.s, op )->name ) )
            << op << ": described without every list";
    }
}

// Each row gives one list the wrong number of lines, either 6 where the base list needs 7 or 2
// where the server icon list needs 1. The error text must name that file with backslash
// separators.
TEST_F( ServerSetTest, AListOfTheWrongLengthIsRefusedWithItsName ) {
    struct Row {
        const char *file;
        const char *content;
        const char *expected;
        const char *fault;
    } rows[] = {
        { "data/scripts/instruction_categories_base.lst", "A\nB\nC\nD\nE\nF\n",
          "category list 'data\\scripts\\instruction_categories_base.lst' has 6 lines, 7 expected",
          "a short base list reached the loader's assertion" },
        { "data/images/category_textures_server.lst", "a.png\nb.png\n",
          "category list 'data\\images\\category_textures_server.lst' has 2 lines, 1 expected",
          "a long server icon list reached the loader's assertion" },
    };
    // Numbers the folders, so each row starts from a fresh copy of all four lists.
    int32_t n = 0;
    for ( const Row &r : rows ) {
        const std::string root =
            PartialData( "wrong_length_" + std::to_string( n++ ),
                         { "data/scripts/instruction_categories_base.lst", "data/images/category_textures_base.lst",
                           "data/scripts/instruction_categories_server.lst",
                           "data/images/category_textures_server.lst" } );
        WriteFile( root + "/" + r.file, r.content );
        std::filesystem::current_path( root );
        // Recreates the error state, so that ErrorText holds only this load's message.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        {
            // The set is destroyed at the end of this scope, before the working directory moves
            // back.
            ServerSet set( false );
            EXPECT_NE( SUCCESS, set.result ) << r.fault;
            EXPECT_NE( std::string::npos, std::string( ErrorText() ).find( r.expected ) ) << r.fault << "\n" << ErrorText();
        }
        // Moves back to the source tree before the next row copies the files.
        std::filesystem::current_path( TestSourceDir() );
    }
    // Leaves an empty error state for the tests that follow.
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
}

}  // namespace
