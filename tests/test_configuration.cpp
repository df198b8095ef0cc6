// Configuration files over their defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cs_configuration.h"
#include "cs_error.h"
#include "test_support.h"

namespace {

using Text = TestText;

// The exact text a save of the four defaults produces: keys in the order SetUp inserts them,
// two-space indent, " : " between key and value, and a final newline. Rows that must leave every
// default standing compare against it.
const char *const kDefaultsText = "{\n"
                                  "  \"mouse_sensitivity\" : 10,\n"
                                  "  \"mouse_invert_y_axis\" : false,\n"
                                  "  \"player_name\" : \"Wanderer\",\n"
                                  "  \"fog\" : 2048\n"
                                  "}\n";

// A client-like configuration in a fresh folder, with its defaults inserted.
struct ConfigFixture : ::testing::Test {
    // Configured on the temporary folder and given its four defaults in SetUp, then destroyed in
    // TearDown; tests load into it, save it or copy it.
    Configuration config;
    std::string folder;
    std::string path;
    // Receives the load error of tests that call ConfigurationLoad on config itself.
    Text error;
    // Set by ConfigurationLoad to say whether the file was absent.
    bool missing = false;

    // The order is required: Init, Create, then Configure, which sets file_path to the folder
    // joined with the name, then the defaults. The defaults exist only in memory until a save, and
    // their insertion order is the key order of every saved text.
    void SetUp() override {
        TestCoreUp();
        folder = TestTempDir();
        path = folder + "/client_config.json";
        ConfigurationInit( &config );
        ASSERT_EQ( ConfigurationCreate( &config ), SUCCESS );
        Text folder_text( folder.c_str() );
        ASSERT_EQ( ConfigurationConfigure( &config, &folder_text.s, "client_config.json" ), SUCCESS );
        JsonValue *json = &config.json_value;
        JsonModifyOrInsertElementFX( json, "mouse_sensitivity", JSON_VALUE_TYPE_NUMBER, 10, NULL, NULL );
        JsonModifyOrInsertElementFX( json, "mouse_invert_y_axis", JSON_VALUE_TYPE_FALSE, -1, NULL, NULL );
        JsonModifyOrInsertElementFX( json, "player_name", JSON_VALUE_TYPE_STRING, -1, "Wanderer", NULL );
        JsonModifyOrInsertElementFX( json, "fog", JSON_VALUE_TYPE_NUMBER, 2048, NULL, NULL );
    }
    void TearDown() override { ConfigurationDestroy( &config ); }

    // Saves config and returns the file's bytes as read back from disk. A failing save or a
    // non-empty error fails the test, but whatever file is there is still returned.
    std::string Saved() {
        Text save_error;
        EXPECT_EQ( ConfigurationSave( &config, &save_error.s ), SUCCESS );
        EXPECT_EQ( save_error.str(), "" );
        return TestReadFile( path );
    }
    // n starts at -99, a value no test expects, so a lookup that writes nothing cannot pass for a
    // real setting.
    int32_t Number( const char *key ) {
        int32_t n = -99;
        JsonObjectGetNumberFX( &config.json_value, key, &n, NULL );
        return n;
    }
};

TEST_F( ConfigFixture, PathJoinsFolderAndName ) {
    EXPECT_EQ( std::string( MStringText( &config.file_path ) ), path );
}

// A missing file is not a failure: Load returns SUCCESS, sets missing and reports the path it
// could not open. The defaults stay as they were, and the save writes exactly kDefaultsText.
TEST_F( ConfigFixture, MissingFileKeepsDefaultsAndSaveCreatesIt ) {
    ASSERT_EQ( ConfigurationLoad( &config, &error.s, &missing ), SUCCESS );
    EXPECT_TRUE( missing );
    EXPECT_EQ( error.str(), "could not open '" + path + "'" );
    EXPECT_EQ( Saved(), kDefaultsText );
    // Nothing but the file itself is left in the folder.
    int32_t files = 0;
    // A save that left any other file behind in the folder would make the count exceed one.
    for ( const auto &entry : std::filesystem::directory_iterator( folder ) ) {
        (void)entry;
        files++;
    }
    EXPECT_EQ( files, 1 );
}

// One row: what the file holds before the load, the exact load error, and the exact text a save
// writes afterwards.
struct OverDefaultsCase {
    const char *name;
    std::string file;
    std::string error;
    std::string saved;
};

TEST_F( ConfigFixture, FileOverDefaults ) {
    // The rows show how a file merges over the defaults. A known key replaces the default's value
    // in place and keeps its position. An unknown key is appended after the defaults. A value of
    // the wrong type keeps the default and reports the key, while the file's other keys still
    // apply. A file that does not parse, or is not an object, leaves every default standing.
    const OverDefaultsCase cases[] = {
        { "one setting changes only that setting", "{\"fog\":4096}", "",
          "{\n  \"mouse_sensitivity\" : 10,\n  \"mouse_invert_y_axis\" : false,\n  \"player_name\" : \"Wanderer\",\n"
          "  \"fog\" : 4096\n}\n" },
        { "unknown key is kept after the known ones", "{\"extra\":\"x\",\"mouse_sensitivity\":3}", "",
          "{\n  \"mouse_sensitivity\" : 3,\n  \"mouse_invert_y_axis\" : false,\n  \"player_name\" : \"Wanderer\",\n"
          "  \"fog\" : 2048,\n  \"extra\" : \"x\"\n}\n" },
        { "true replaces false", "{\"mouse_invert_y_axis\":true}", "",
          "{\n  \"mouse_sensitivity\" : 10,\n  \"mouse_invert_y_axis\" : true,\n  \"player_name\" : \"Wanderer\",\n"
          "  \"fog\" : 2048\n}\n" },
        { "type clash keeps the default and the other settings apply",
          "{\"mouse_invert_y_axis\":1,\"fog\":2.0}",
          "unexpected type for key 'mouse_invert_y_axis' (expected 'bool', found 'number')",
          "{\n  \"mouse_sensitivity\" : 10,\n  \"mouse_invert_y_axis\" : false,\n  \"player_name\" : \"Wanderer\",\n"
          "  \"fog\" : 4096\n}\n" },
        { "string where a number belongs", "{\"mouse_sensitivity\":\"fast\"}",
          "unexpected type for key 'mouse_sensitivity' (expected 'number', found 'string')", kDefaultsText },
        { "broken file leaves every default standing", "{\"fog\":1,\"mouse_sensitivity\":",
          "error when loading JSON from '<path>'", kDefaultsText },
        { "file that is not an object", "[]", "error when loading JSON from '<path>'", kDefaultsText },
    };
    // Each row loads into its own copy of config, so one row's file cannot change the defaults the
    // next row starts from. The copy also takes file_path, so it reads and writes the same path.
    for ( const OverDefaultsCase &c : cases ) {
        Configuration fresh;
        ConfigurationInit( &fresh );
        ASSERT_EQ( ConfigurationCreate( &fresh ), SUCCESS );
        ASSERT_EQ( ConfigurationCopy( &fresh, &config ), SUCCESS );
        WriteFile( path, c.file );
        Text load_error;
        // file_missing starts true, so the EXPECT_FALSE shows that the load cleared it.
        bool file_missing = true;
        ASSERT_EQ( ConfigurationLoad( &fresh, &load_error.s, &file_missing ), SUCCESS ) << c.name;
        EXPECT_FALSE( file_missing ) << c.name;
        std::string expected_error = c.error;
        size_t at = expected_error.find( "<path>" );
        if ( at != std::string::npos ) {
            // Six is the length of "<path>", which is swapped for the real path, since broken-file
            // errors name the file.
            expected_error.replace( at, 6, path );
        }
        EXPECT_EQ( load_error.str(), expected_error ) << c.name;
        Text save_error;
        // The save succeeds even after a load error; the saved text shows exactly which values
        // survived.
        ASSERT_EQ( ConfigurationSave( &fresh, &save_error.s ), SUCCESS );
        EXPECT_EQ( TestReadFile( path ), c.saved ) << c.name;
        ConfigurationDestroy( &fresh );
    }
}

TEST_F( ConfigFixture, SaveReplacesTheWholeFile ) {
    // The old file is 5002 bytes, longer than the new text. The check that "{}" is gone therefore
    // shows the save replaces the whole file rather than writing over its start.
    WriteFile( path, std::string( 5000, ' ' ) + "{}" );
    JsonModifyOrInsertElementFX( &config.json_value, "fog", JSON_VALUE_TYPE_NUMBER, 1, NULL, NULL );
    std::string saved = Saved();
    // rfind with position 0 only matches at the start, so this checks that the saved text begins
    // with the first default.
    EXPECT_EQ( saved.rfind( "{\n  \"mouse_sensitivity\" : 10,", 0 ), 0u );
    EXPECT_EQ( saved.find( "{}" ), std::string::npos );
    // Loading the saved file gives back the changed fog value with no error.
    ASSERT_EQ( ConfigurationLoad( &config, &error.s, &missing ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( Number( "fog" ), 1 );
}

TEST_F( ConfigFixture, CopyAndMemorySize ) {
    Configuration copy;
    ConfigurationInit( &copy );
    ASSERT_EQ( ConfigurationCreate( &copy ), SUCCESS );
    ASSERT_EQ( ConfigurationCopy( &copy, &config ), SUCCESS );
    EXPECT_TRUE( MStringIsEqual( &copy.file_path, &config.file_path ) );
    EXPECT_EQ( JsonLength( &copy.json_value ), 4 );

    Configuration other;
    ConfigurationInit( &other );
    ASSERT_EQ( ConfigurationCreate( &other ), SUCCESS );
    // A configuration that was only created has no path and no keys, so it differs from config.
    EXPECT_FALSE( ConfigurationIsEqual( &other, &config ) );
    // Copying from NULL empties the destination, which the zero path length shows.
    ASSERT_EQ( ConfigurationCopy( &copy, NULL ), SUCCESS );
    EXPECT_EQ( copy.file_path.len, 0 );

    // The size counts the struct without its embedded JsonValue, whose own size
    // JsonValueMemorySize reports, so nothing is counted twice. The path adds its allocated
    // size_max, not its length.
    int32_t expected = (int32_t)sizeof( Configuration ) - (int32_t)sizeof( JsonValue ) + config.file_path.size_max +
                       JsonValueMemorySize( &config.json_value );
    EXPECT_EQ( ConfigurationMemorySize( &config ), expected );
    ConfigurationDestroy( &other );
    ConfigurationDestroy( &copy );
}

TEST_F( ConfigFixture, DeserializingGivesNoConfiguration ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( MStringSerialize( &config.file_path, &bytes ), SUCCESS );
    Configuration read;
    ConfigurationInit( &read );
    ConfigurationCreate( &read );
    int32_t cursor = 0;
    bool valid = true;
    // The bytes hold only a serialized path. Deserializing still returns SUCCESS, and valid, which
    // starts true, is cleared: no configuration comes from bytes.
    ASSERT_EQ( ConfigurationDeserialize( &read, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
    ConfigurationDestroy( &read );
    MArrayDestroy( &bytes );
}

TEST( ConfigurationDeathTest, ConfiguringTwiceIsABug ) {
    // The threadsafe style runs the child in a fresh process of the test binary, so the core set
    // up here does not leak into it. A second ConfigurationConfigure on the same configuration
    // must end the process with code 1; its output is not checked.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    EXPECT_EXIT(
        {
            TestCoreUp();
            Configuration config;
            ConfigurationInit( &config );
            ConfigurationCreate( &config );
            Text folder( "appdata" );
            ConfigurationConfigure( &config, &folder.s, "a.json" );
            ConfigurationConfigure( &config, &folder.s, "a.json" );
        },
        ::testing::ExitedWithCode( 1 ), "" );
}

}  // namespace
