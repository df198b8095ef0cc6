// The client's settings file and its script vocabulary, as the client's
// creation sets them up: defaults, what a player's file keeps and what it
// may not change, and the 116 instruction descriptions with their categories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "c_client_instruction_set.h"
#include "c_gal.h"
#include "c_main.h"
#include "cs_json.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A fresh error trace, so that a case reads its own entries.
void FreshTrace() {
    // Destroying and recreating the trace throws away entries from earlier steps, so ErrorText
    // shows only what the case itself caused.
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
}

// The display these tests pretend to have: 1920 x 1080 at 60 and 75 Hz, and
// 1280 x 720 at 60 Hz; the desktop runs 1920 x 1080 at 60 Hz.
const video_mode_t display_modes[] = { { 1920, 1080, 60 }, { 1920, 1080, 75 }, { 1280, 720, 60 } };
// When a file asks for a mode that is not among display_modes, the settings fall back to this one,
// as the WhatAPlayersFileKeeps rows show.
const video_mode_t desktop_mode = { 1920, 1080, 60 };

// Each test starts from ClientInit with the three pretend display modes and a fresh temporary
// folder. folder_text_ is that folder as an MString, the form ClientCreateConfiguration takes.
class ClientConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        ClientInit( &client );
        // The modes are set before Create, so a mode read from a file is checked against them.
        VideoModesCreateFrom( &client.video_modes, display_modes, 3, &desktop_mode );
        folder_ = TestTempDir();
        MStringInit( &folder_text_ );
        MStringCopyChars( &folder_text_, folder_.c_str() );
    }
    void TearDown() override {
        ClientDestroy( &client );
        MStringDestroy( &folder_text_ );
    }
    // The settings file that Create reads, or writes when it is missing.
    fs::path File() const { return fs::path( folder_ ) / "client_config.json"; }
    int32_t Create() { return ClientCreateConfiguration( &client, &folder_text_ ); }
    // Reads a key from the configuration's JSON object, not from configuration_values, so a test
    // can compare the two. The -12345 start value shows up if nothing is read, and the report must
    // stay empty.
    int32_t ObjectInteger( const char *key ) {
        int32_t value = -12345;
        TestText report;
        EXPECT_EQ( SUCCESS, ConfigurationGetInteger( &client.configuration, key, &value, &report.s ) );
        EXPECT_EQ( report.str(), "" ) << key;
        return value;
    }

    std::string folder_;
    MString folder_text_;
};

TEST_F( ClientConfigurationTest, NoFileWritesTheDefaults ) {
    ASSERT_EQ( SUCCESS, Create() );
    ASSERT_TRUE( fs::exists( File() ) ) << "the defaults must be saved";
    // The file, read back with the game's own reader: the ten keys in order.
    JsonValue document;
    JsonValueInit( &document );
    JsonValueCreate( &document );
    document.type = JSON_VALUE_TYPE_OBJECT;
    const std::string text = TestReadFile( File() );
    TestText problem;
    // "file" is the source name used in the reader's messages, and problem collects whatever the
    // reader reports.
    ASSERT_EQ( SUCCESS, JsonValueReadText( &document, text.c_str(), (uint32_t)text.size(), "file", &problem.s ) );
    EXPECT_EQ( problem.str(), "" );
    std::vector<std::string> keys;
    // The keys come out in the order the file stores them, so this also checks the order the
    // defaults were written in.
    for ( int32_t i = 0; i < JsonLength( &document ); i++ ) {
        int32_t length = 0;
        const char *key = JsonObjectGetKey( &document, i, &length );
        keys.emplace_back( key, (size_t)length );
    }
    JsonValueDestroy( &document );
    EXPECT_EQ( keys, std::vector<std::string>( { "video_fullscreen", "video_width", "video_height", "video_frequency",
                                                 "mouse_invert_y_axis", "mouse_sensitivity", "field_of_view",
                                                 "tutorial_001_controls_seen", "installation_id", "anonymous_id" } ) );
    const ClientConfigurationValues &v = client.configuration_values;
    EXPECT_EQ( v.video_fullscreen, 1 );
    EXPECT_EQ( v.video_width, 1920 );
    EXPECT_EQ( v.video_height, 1080 );
    EXPECT_EQ( v.video_frequency, 60 );
    EXPECT_EQ( v.mouse_invert_y_axis, 0 );
    EXPECT_EQ( v.mouse_sensitivity, 100 );
    EXPECT_EQ( v.field_of_view, 70 );
    EXPECT_EQ( v.tutorial_001_controls_seen, 0 );
    // The random UUID form: lowercase hex in groups of 8-4-4-4-12, a 4 at the start of the third
    // group, and 8, 9, a or b at the start of the fourth.
    const std::regex v4( "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" );
    const std::string installation = MStringText( &v.installation_id );
    const std::string anonymous = MStringText( &v.anonymous_id );
    EXPECT_TRUE( std::regex_match( installation, v4 ) ) << installation;
    EXPECT_TRUE( std::regex_match( anonymous, v4 ) ) << anonymous;
    // The two ids are drawn one after the other and must still differ.
    EXPECT_NE( installation, anonymous ) << "two draws from one state";
}

TEST_F( ClientConfigurationTest, WhatAPlayersFileKeeps ) {
    struct Row {
        const char *fault;
        std::string file;
        int32_t field_of_view;
        int32_t width, height, frequency;  // fields and object after the start
        bool fullscreen;
    };
    const std::vector<Row> rows = {
        { "a file's key replaces its default, the others keep theirs", "{\"field_of_view\": 90}", 90, 1920, 1080, 60,
          true },
        { "a mode the display offers is kept",
          "{\"video_width\": 1280, \"video_height\": 720, \"video_frequency\": 60, \"video_fullscreen\": false}", 70,
          1280, 720, 60, false },
        { "a mode the display lacks becomes the default one",
          "{\"video_width\": 1234, \"video_height\": 567, \"video_frequency\": 60}", 70, 1920, 1080, 60, true },
        { "a rate the display lacks at that size is no mode either",
          "{\"video_width\": 1280, \"video_height\": 720, \"video_frequency\": 75}", 70, 1920, 1080, 60, true },
        { "a text where a number belongs keeps the default and the client starts", "{\"video_width\": \"1920\"}", 70,
          1920, 1080, 60, true },
        { "a number where true/false belongs keeps the default", "{\"video_fullscreen\": 0, \"field_of_view\": 55}",
          55, 1920, 1080, 60, true },
    };
    // Every row starts from a new client with the same modes, so nothing from an earlier row's
    // file carries over.
    for ( const Row &row : rows ) {
        ClientDestroy( &client );
        ClientInit( &client );
        VideoModesCreateFrom( &client.video_modes, display_modes, 3, &desktop_mode );
        // The row's text becomes the player's file before Create reads it.
        WriteFile( File(), row.file );
        ASSERT_EQ( SUCCESS, Create() ) << row.fault;
        const ClientConfigurationValues &v = client.configuration_values;
        EXPECT_EQ( v.field_of_view, row.field_of_view ) << row.fault;
        EXPECT_EQ( v.video_width, row.width ) << row.fault;
        EXPECT_EQ( v.video_height, row.height ) << row.fault;
        EXPECT_EQ( v.video_frequency, row.frequency ) << row.fault;
        // A fullscreen of true or false is stored as 1 or 0.
        EXPECT_EQ( v.video_fullscreen, row.fullscreen ? 1 : 0 ) << row.fault;
        // No row's file sets mouse_sensitivity, so its default of 100 must survive every row.
        EXPECT_EQ( v.mouse_sensitivity, 100 ) << row.fault;
        // The JSON object holds the width and height after any fallback, the same as the fields.
        EXPECT_EQ( ObjectInteger( "video_width" ), row.width ) << row.fault << ": the object mirrors the fields";
        EXPECT_EQ( ObjectInteger( "video_height" ), row.height ) << row.fault;
        // The file must come back byte for byte, even in the rows where a mode or a type fell
        // back.
        EXPECT_EQ( TestReadFile( File() ), row.file ) << row.fault << ": the start must not rewrite the file";
    }
}

// A field of view edited into the settings file: the game starts with the
// nearest end of the options' 15 to 150 degrees, so the first frame's
// projection is a sane one (vertical scale 1 / tan( a / 2 ): 7.5957541 at 15,
// 0.2679492 at 150), and the file stays as the player wrote it.
TEST_F( ClientConfigurationTest, AFieldOfViewInTheFileIsHeldToTheOptionsRange ) {
    struct Row {
        int32_t written, drawn;
        float vertical;
    };
    // 0, 14 and -70 are raised to 15, 180 and 100000 are lowered to 150, and 90 stays 90, where 1
    // / tan( 45 degrees ) gives exactly 1.
    const Row rows[] = {
        { 0, 15, 7.5957541f },      { 14, 15, 7.5957541f },   { 180, 150, 0.2679492f },
        { -70, 15, 7.5957541f },    { 100000, 150, 0.2679492f }, { 90, 90, 1.0f },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.written );
        ClientDestroy( &client );
        ClientInit( &client );
        VideoModesCreateFrom( &client.video_modes, display_modes, 3, &desktop_mode );
        // A 1600 by 900 window for the projection whose element 5 is checked; after the loop both
        // sizes go back to zero for the tests that follow.
        GalSingleton.width = 1600;
        GalSingleton.height = 900;
        const std::string file = "{\"field_of_view\": " + std::to_string( row.written ) + "}";
        WriteFile( File(), file );
        ASSERT_EQ( SUCCESS, Create() );
        EXPECT_EQ( row.drawn, client.configuration_values.field_of_view );
        // The object holds the clamped value as well, not the one in the file.
        EXPECT_EQ( row.drawn, ObjectInteger( "field_of_view" ) ) << "what a save would write";
        // A tolerance of 1e-5 leaves room for float rounding in the tangent.
        EXPECT_NEAR( row.vertical, GalSingleton.projection_matrix[ 5 ], 1e-5f ) << "finite and upright";
        EXPECT_EQ( TestReadFile( File() ), file ) << "the start must not rewrite the file";
    }
    GalSingleton.width = 0;
    GalSingleton.height = 0;
}

TEST_F( ClientConfigurationTest, UnreadableFileStopsTheStart ) {
    // The trailing comma with no closing brace makes the JSON unreadable.
    WriteFile( File(), "{\"field_of_view\": 90," );
    FreshTrace();
    // Create must fail, and the trace must name the JSON load and the file.
    EXPECT_NE( SUCCESS, Create() );
    EXPECT_NE( std::string( ErrorText() ).find( "error when loading JSON from '" ), std::string::npos ) << ErrorText();
    EXPECT_EQ( TestReadFile( File() ), "{\"field_of_view\": 90," ) << "a broken file is the player's to mend";
}

// Create writes the defaults first; saved keeps that file so the end of the test can show no
// setter touched it.
TEST_F( ClientConfigurationTest, SettersKeepEachKeysType ) {
    ASSERT_EQ( SUCCESS, Create() );
    const std::string saved = TestReadFile( File() );
    struct Row {
        const char *fault;
        bool is_bool;
        std::string key;
        int32_t value;
        std::string report;
    };
    // Each refused row writes a value whose type differs from the key's stored type. The
    // 400-character key has no fixed report; its empty report field selects the "is too long"
    // check instead.
    const std::vector<Row> rows = {
        { "true/false over a number", true, "mouse_sensitivity", 1,
          "unexpected type for key 'mouse_sensitivity' (expected 'bool', found 'number')" },
        { "a number over true/false", false, "video_fullscreen", 5,
          "unexpected type for key 'video_fullscreen' (expected 'number', found 'bool')" },
        { "a number over a text", false, "installation_id", 5,
          "unexpected type for key 'installation_id' (expected 'number', found 'string')" },
        { "a key the file could not read back", false, std::string( 400, 'k' ), 5, "" },
    };
    for ( const Row &row : rows ) {
        TestText report;
        const std::string &key = row.key;
        // is_bool picks the setter, and a bool row passes value != 0.
        const int32_t result = row.is_bool ? ClientConfigurationSetBool( key.c_str(), row.value != 0, &report.s )
                                           : ClientConfigurationSetInteger( key.c_str(), row.value, &report.s );
        EXPECT_NE( result, SUCCESS ) << row.fault;
        if ( !row.report.empty() ) {
            EXPECT_EQ( report.str(), row.report ) << row.fault;
        } else {
            EXPECT_NE( report.str().find( "is too long" ), std::string::npos ) << row.fault << ": " << report.str();
        }
    }
    // After all refusals, the fields and the object still hold the defaults.
    EXPECT_EQ( client.configuration_values.mouse_sensitivity, 100 );
    EXPECT_EQ( client.configuration_values.video_fullscreen, 1 );
    EXPECT_EQ( ObjectInteger( "mouse_sensitivity" ), 100 );
    // Without an error text a refusal is silent and changes nothing.
    EXPECT_EQ( SUCCESS, ClientConfigurationSetInteger( "video_fullscreen", 5, nullptr ) );
    EXPECT_EQ( client.configuration_values.video_fullscreen, 1 );

    // Values of the key's own type go through, and new keys join.
    EXPECT_EQ( SUCCESS, ClientConfigurationSetInteger( "mouse_sensitivity", 40, nullptr ) );
    EXPECT_EQ( client.configuration_values.mouse_sensitivity, 40 );
    EXPECT_EQ( SUCCESS, ClientConfigurationSetBool( "tutorial_001_controls_seen", true, nullptr ) );
    EXPECT_EQ( client.configuration_values.tutorial_001_controls_seen, 1 );
    // A key missing from the object is inserted as a bool, and the getter below reads it back.
    EXPECT_EQ( SUCCESS, ClientConfigurationSetBool( "new_flag", true, nullptr ) );
    bool flag = false;
    EXPECT_EQ( SUCCESS, ConfigurationGetBool( &client.configuration, "new_flag", &flag, nullptr ) );
    EXPECT_TRUE( flag );
    // A mode the display lacks set by a script falls back at once.
    EXPECT_EQ( SUCCESS, ClientConfigurationSetInteger( "video_width", 1234, nullptr ) );
    EXPECT_EQ( client.configuration_values.video_width, 1920 );
    EXPECT_EQ( TestReadFile( File() ), saved ) << "setters never write the file";
}

TEST_F( ClientConfigurationTest, QuickUpdateTakesTheDefaultForWhatItCannotRead ) {
    // An object without most keys and with a text where a number belongs:
    // only a bug of ours could make one, and it must not end the game.
    ASSERT_EQ( SUCCESS, ConfigurationConfigure( &client.configuration, &folder_text_, "other.json" ) );
    ASSERT_EQ( SUCCESS, JsonModifyOrInsertElementFX( &client.configuration.json_value, "video_width",
                                                     JSON_VALUE_TYPE_STRING, -1, "wide", NULL ) );
    ASSERT_EQ( SUCCESS, JsonModifyOrInsertElementFX( &client.configuration.json_value, "field_of_view",
                                                     JSON_VALUE_TYPE_NUMBER, 80, NULL, NULL ) );
    // QuickUpdate copies the object into the fields: 80 is taken for the field of view, the text
    // "wide" gives the default width 1920, and the missing keys give their defaults.
    ASSERT_EQ( SUCCESS, ClientConfigurationQuickUpdate() );
    const ClientConfigurationValues &v = client.configuration_values;
    EXPECT_EQ( v.field_of_view, 80 );
    EXPECT_EQ( v.video_width, 1920 );
    EXPECT_EQ( v.video_height, 1080 );
    EXPECT_EQ( v.mouse_sensitivity, 100 );
    EXPECT_EQ( v.video_fullscreen, 1 );
    // With no anonymous_id key in the object, the field is left as empty text.
    EXPECT_STREQ( MStringText( &v.anonymous_id ), "" );
    // A mode the display lacks is written back beside the text, not over it.
    ASSERT_EQ( SUCCESS, JsonModifyOrInsertElementFX( &client.configuration.json_value, "video_height",
                                                     JSON_VALUE_TYPE_NUMBER, 567, NULL, NULL ) );
    // The width is still the text "wide" and 567 is no offered height, so the mode falls back, and
    // the fallback height is written into the object.
    ASSERT_EQ( SUCCESS, ClientConfigurationQuickUpdate() );
    EXPECT_EQ( v.video_height, 1080 );
    EXPECT_EQ( ObjectInteger( "video_height" ), 1080 );
}

// A missing key or a key of another type is reported in the report text while the getter still
// returns SUCCESS. The output variable keeps the value it had before.
TEST_F( ClientConfigurationTest, GettersReportMissingAndOtherTypes ) {
    ASSERT_EQ( SUCCESS, Create() );
    struct Row {
        const char *key;
        int kind;  // 0 bool, 1 integer, 2 text
        std::string report;
    };
    const std::vector<Row> rows = {
        { "nowhere", 0, "key 'nowhere' not found" },
        { "field_of_view", 0, "unexpected type for key 'field_of_view' (expected 'bool', found 'number')" },
        { "anonymous_id", 1, "unexpected type for key 'anonymous_id' (expected 'number', found 'string')" },
        { "video_fullscreen", 2, "unexpected type for key 'video_fullscreen' (expected 'string', found 'bool')" },
    };
    for ( const Row &row : rows ) {
        TestText report;
        // true, 7 and "kept" are the values each getter must leave untouched.
        bool flag = true;
        int32_t number = 7;
        MString text;
        MStringInit( &text );
        MStringCopyChars( &text, "kept" );
        if ( row.kind == 0 ) {
            EXPECT_EQ( SUCCESS, ConfigurationGetBool( &client.configuration, row.key, &flag, &report.s ) );
        } else if ( row.kind == 1 ) {
            EXPECT_EQ( SUCCESS, ConfigurationGetInteger( &client.configuration, row.key, &number, &report.s ) );
        } else {
            EXPECT_EQ( SUCCESS, ConfigurationGetString( &client.configuration, row.key, &text, &report.s ) );
        }
        EXPECT_EQ( report.str(), row.report );
        EXPECT_TRUE( flag );
        EXPECT_EQ( number, 7 );
        EXPECT_STREQ( MStringText( &text ), "kept" );
        MStringDestroy( &text );
    }
}

// --- Descriptions ------------------------------------------------------------------------

class ClientInstructionSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        ClientInit( &client );
    }
    void TearDown() override { ClientDestroy( &client ); }
};

// Collects parameter types up to the first zero, reading at most four slots.
std::vector<int32_t> Parameters( const Callable *c ) {
    std::vector<int32_t> types;
    for ( int32_t i = 0; i < 4 && c->parameter_types[ i ] != 0; i++ ) {
        types.push_back( c->parameter_types[ i ] );
    }
    return types;
}

// The client's set has 116 instructions in 8 categories, and each category has a non-empty name
// and icon path.
TEST_F( ClientInstructionSetTest, DescriptionsAndCategories ) {
    ASSERT_EQ( SUCCESS, ClientCreateInstructionSet( &client ) ) << ErrorText();
    const InstructionSet *set = &client.instruction_set;
    ASSERT_EQ( InstructionSetInstructionCount( set ), 116 );
    ASSERT_EQ( InstructionSetCategoryCount( set ), 8 );
    for ( int32_t c = 0; c < 8; c++ ) {
        EXPECT_FALSE( MStringIsEmpty( InstructionSetGetCategoryName( set, c ) ) ) << c;
        EXPECT_FALSE( MStringIsEmpty( InstructionSetGetCategoryIconPath( set, c ) ) ) << c;
    }
    // The parameter type codes the rows below use; 7002 in the menu_stack row is written out as it
    // stands.
    const int32_t N = 1, F = 2, T = 3, C = 4, L = 5, B = 7000, W = 7003;
    struct Row {
        int32_t opcode;
        const char *name;
        std::vector<int32_t> parameters;
        int32_t category;
        const char *icon;
        const char *first_parameter_name;
        const char *description;
    };
    // The rows cover all eight categories. Base instructions named with a leading underscore and
    // the client-only ones have no description and use the icon unknown.png.
    const std::vector<Row> rows = {
        { 0, "_halt0", {}, 0, "unknown.png", nullptr, "" },
        { 5, "_createf", { N, F }, 0, "unknown.png", nullptr, "" },
        { 8, "set number", { N, N }, 4, "set.png", "Variable to modify", "Set the value of a numeric variable." },
        { 11, "set value", { C, C }, 1, "unknown.png", "Variable to modify",
          "Set the value of a custom type variable." },
        { 13, "wait", { W }, 3, "wait.png", "Duration (in seconds)", "Wait for a given period of time." },
        { 19, "if true go to label", { L }, 3, "if_true_go_to_label.png", "Label to go to",
          "If a test succeeded, continue script from the given label." },
        { 35, "is equal to boolean", { B, B }, 4, "is_equal_to.png", "A", "Test if boolean A is equal to boolean B." },
        { 50, "constrain", { F, F, F }, 4, "constrain.png", "Value to constrain",
          "Constrain a value to the provided range by adding or subtracting a full period value." },
        { 61, "show message", {}, 5, "show_message.png", nullptr,
          "Show the current message on screen and then, clear it." },
        { 64, "menu_stack", { 7002, N, N }, 6, "unknown.png", nullptr, "" },
        { 76, "menu_add_button", { T, T, T, T }, 6, "unknown.png", nullptr, "" },
        { 89, "property_gets", { T, T }, 2, "unknown.png", nullptr, "" },
        { 90, "exit", {}, 7, "unknown.png", nullptr, "" },
        { 101, "apply video settings", {}, 7, "unknown.png", nullptr, "" },
        { 107, "config_setb", { T, B }, 7, "unknown.png", nullptr, "" },
        { 111, "menu_adjust_number", { N, F }, 7, "unknown.png", nullptr, "" },
        { 113, "set_color", { N, N, N, N }, 7, "unknown.png", nullptr, "" },
        { 115, "open url", { T }, 7, "unknown.png", nullptr, "" },
    };
    for ( const Row &row : rows ) {
        const Callable *c = InstructionSetGetDescription( set, row.opcode );
        EXPECT_STREQ( MStringText( &c->name ), row.name ) << row.opcode;
        EXPECT_EQ( Parameters( c ), row.parameters ) << row.name;
        EXPECT_EQ( c->category, row.category ) << row.name;
        EXPECT_STREQ( MStringText( &c->icon ), row.icon ) << row.name;
        EXPECT_STREQ( MStringText( &c->description ), row.description ) << row.name;
        // The first parameter name is checked only for rows that give one.
        if ( row.first_parameter_name != nullptr ) {
            ASSERT_GT( MArraySize( &c->parameter_names ), 0 ) << row.name;
            EXPECT_STREQ( MStringText( &MARRAY_AT( &c->parameter_names, MString, 0 ) ), row.first_parameter_name )
                << row.name;
        }
    }
    // The base layer as the server's sets have it: every base name once.
    for ( int32_t op = 0; op < 90; op++ ) {
        // Looking up each base opcode's own name must find that same opcode again.
        EXPECT_EQ( InstructionSetFindInstruction( set, &InstructionSetGetDescription( set, op )->name ), op ) << op;
    }
}

// A working folder with copies of the four category lists, one of them
// changed; the lists are read relative to it.
class ListFolder {
  public:
    // Copies the four lists from the source tree into a temporary folder, keeping their relative
    // paths, and remembers the current directory.
    ListFolder() : folder_( TestTempDir() ) {
        for ( const char *list : { "data/scripts/instruction_categories_base.lst",
                                   "data/images/category_textures_base.lst",
                                   "data/scripts/instruction_categories_client.lst",
                                   "data/images/category_textures_client.lst" } ) {
            // copy_file does not create folders, so the parent folders are made first.
            fs::create_directories( ( fs::path( folder_ ) / list ).parent_path() );
            fs::copy_file( fs::path( TestSourceDir() ) / list, fs::path( folder_ ) / list );
        }
        // The destructor puts this directory back, even when an ASSERT leaves the test early.
        previous_ = fs::current_path();
    }
    ~ListFolder() { fs::current_path( previous_ ); }
    fs::path Path( const char *list ) const { return fs::path( folder_ ) / list; }
    // This changes the whole process's current directory, so the relative list paths resolve
    // inside the copy.
    void Enter() const { fs::current_path( folder_ ); }

  private:
    std::string folder_;
    fs::path previous_;
};

// For each row, one list is removed or replaced; creating the instruction set must then fail, and
// the trace must hold the row's reason.
TEST_F( ClientInstructionSetTest, ListsThatStopTheStart ) {
    struct Row {
        const char *fault;
        const char *list;
        const char *content;  // NULL: the file is removed
        std::string reason;
    };
    const std::vector<Row> rows = {
        { "no client category list", "data/scripts/instruction_categories_client.lst", nullptr,
          "The client's instruction category lists could not be read." },
        { "no client icon list", "data/images/category_textures_client.lst", nullptr,
          "The client's instruction category lists could not be read." },
        { "no base list", "data/scripts/instruction_categories_base.lst", nullptr,
          "The client's instruction category lists could not be read." },
        { "a client list of two lines", "data/scripts/instruction_categories_client.lst", "one\ntwo\n",
          "has 2 lines, 1 expected" },
    };
    for ( const Row &row : rows ) {
        // Declared inside the loop, so each row gets its own copies and the directory is put back
        // at the end of each row.
        ListFolder folder;
        if ( row.content == nullptr ) {
            fs::remove( folder.Path( row.list ) );
        } else {
            WriteFile( folder.Path( row.list ), row.content );
        }
        folder.Enter();
        FreshTrace();
        // The client is rebuilt after Enter and FreshTrace, so its creation reads the changed
        // lists and any error lands in the fresh trace.
        ClientDestroy( &client );
        ClientInit( &client );
        EXPECT_NE( SUCCESS, ClientCreateInstructionSet( &client ) ) << row.fault;
        // The client category list must have exactly one line; a list of two lines is reported
        // with its line count.
        EXPECT_NE( std::string( ErrorText() ).find( row.reason ), std::string::npos ) << row.fault << "\n" << ErrorText();
    }
}

}  // namespace
