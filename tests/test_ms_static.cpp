// The script toolchain's static data: built-in types, reserved words, the
// extras lists and the dump folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cs_error.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_type.h"
#include "cs_process.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Returns the characters of the MString at index i of an MArray of MString as a std::string; it
// reads the slot without a range check, so each test asserts nb_elements before calling it.
std::string At( const MArray *strings, int32_t i ) {
    return MStringText( &MARRAY_AT( strings, MString, i ) );
}

// Gives each test a freshly created parser_static, so extras loaded or a dump folder set by an
// earlier test never carry into the next one.
class ParserStaticTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        // The threadsafe style makes any death test here re-run the test binary from the start in
        // its child process instead of forking the current state.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // Destroy runs before Create because the static data is global and may still hold a
        // previous test's state; the lifecycle test below shows that destroying already destroyed
        // data does no harm.
        ParserStaticDestroy();
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    }
    void TearDown() override { ParserStaticDestroy(); }
};

// One expected built-in type; fault is the text printed when a check on this row fails.
struct BuiltinCase {
    const char *fault;
    int32_t type_id;
    const char *name;
    const char *display_name;
};

// Type ids start at 1, so a type sits at index id - 1: label, id 5, is read from index 4.
TEST_F( ParserStaticTest, BuiltinTypesSitAtTheirIdMinusOne ) {
    const BuiltinCase cases[] = {
        { "number not first", 1, "number", "Number" },
        { "float shown under its keyword", 2, "float", "Fractional" },
        { "text out of place", 3, "text", "Text" },
        { "custom missing", 4, "custom", "Custom" },
        { "label missing or misnamed", 5, "label", "Label" },
    };
    // Exactly five built-ins; with fewer, the loop below would read past the end of the array.
    ASSERT_EQ( parser_static.builtin_vm_types.nb_elements, 5 );
    for ( const BuiltinCase &c : cases ) {
        const VmType *t = &MARRAY_AT( &parser_static.builtin_vm_types, VmType, c.type_id - 1 );
        EXPECT_EQ( t->type_id, c.type_id ) << c.fault;
        EXPECT_EQ( t->type, VM_TYPE_BUILT_IN ) << c.fault;
        // Built-ins carry no icon, a zero default value and no pseudo-literals.
        EXPECT_EQ( t->icon_resource_id, -1 ) << c.fault;
        EXPECT_EQ( t->default_value, 0 ) << c.fault;
        EXPECT_EQ( t->pseudo_literals.nb_elements, 0 ) << c.fault;
        EXPECT_STREQ( MStringText( &t->name ), c.name ) << c.fault;
        // The display name may differ from the keyword: float is shown as Fractional.
        EXPECT_STREQ( MStringText( &t->display_name ), c.display_name ) << c.fault;
    }
}

TEST_F( ParserStaticTest, NamesAndReservedWords ) {
    // The basic type names are the display names of the first four built-ins; label is not among
    // them.
    ASSERT_EQ( parser_static.basic_type_names.nb_elements, 4 );
    EXPECT_EQ( At( &parser_static.basic_type_names, 0 ), "Number" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 1 ), "Fractional" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 2 ), "Text" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 3 ), "Custom" );
    EXPECT_STREQ( MStringText( &parser_static.end_label_name ), "end" );
    EXPECT_STREQ( MStringText( &parser_static.deleted_name ), "_deleted" );
    EXPECT_STREQ( MStringText( &parser_static.custom_value_text ), "<Custom value>" );
    // Creation leaves the dump folder empty; ParserStaticConfigure fills it from the logs folder.
    EXPECT_TRUE( MStringIsEmpty( &parser_static.dump_folder ) ) << "the dump folder waits for the configuration";
    EXPECT_EQ( parser_static.extra_names.nb_elements, 0 );
    // The extras arrays start empty but already sized for MString elements, so a later load can
    // append to them directly.
    EXPECT_EQ( parser_static.extra_names.element_size, (int32_t)sizeof( MString ) );
    EXPECT_EQ( parser_static.extra_icon_paths.element_size, (int32_t)sizeof( MString ) );
}

// The label type is reachable by its id, but the lookup by name skips both label and custom, while
// an ordinary built-in such as number is still found.
TEST_F( ParserStaticTest, LabelIsFoundByIdButNotByName ) {
    parser_t parser;
    parser_tCreate( &parser );
    const VmType *by_id = GetVmTypeByTypeIdWrapper( nullptr, &parser, VARIABLE_TYPE_LABEL );
    ASSERT_NE( by_id, nullptr );
    EXPECT_STREQ( MStringText( &by_id->name ), "label" );
    EXPECT_EQ( ParserFindVmTypeByName( nullptr, &parser, MSTRING_LITERAL( "label" ) ), nullptr );
    EXPECT_EQ( ParserFindVmTypeByName( nullptr, &parser, MSTRING_LITERAL( "custom" ) ), nullptr );
    const VmType *number = ParserFindVmTypeByName( nullptr, &parser, MSTRING_LITERAL( "number" ) );
    ASSERT_NE( number, nullptr );
    EXPECT_EQ( number->type_id, VARIABLE_TYPE_NUMBER );
    parser_tDestroy( &parser );
}

TEST_F( ParserStaticTest, DumpFolderFollowsTheLogsFolderAndIsMadeOnlyInDebug ) {
    const std::string logs = TestTempDir() + "/logs";
    std::filesystem::create_directories( logs );
    Text saved_logs;
    // app is global, so the logs path is saved here and put back at the end for the tests that
    // follow.
    MStringCopy( &saved_logs.s, &app.path_logs );
    MStringCopyChars( &app.path_logs, logs.c_str() );

    ASSERT_EQ( ParserStaticConfigure(), SUCCESS );
    // The dump folder is the logs folder with "/sigilcode" appended, for example
    // "<temp>/logs/sigilcode".
    EXPECT_EQ( std::string( MStringText( &parser_static.dump_folder ) ), logs + "/sigilcode" );

    Text problem;
    // A first argument of 0 is the release case: success, no problem text and no folder on disk.
    ASSERT_EQ( ParserStaticCreateDirectories( 0, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() );
    EXPECT_FALSE( std::filesystem::exists( logs + "/sigilcode" ) ) << "a release configuration made the dump folder";

    // With 1 the folder is made; calling again while it exists must still succeed without a
    // problem text.
    ASSERT_EQ( ParserStaticCreateDirectories( 1, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() ) << problem.str();
    EXPECT_TRUE( std::filesystem::is_directory( logs + "/sigilcode" ) ) << "debug did not make the dump folder";
    ASSERT_EQ( ParserStaticCreateDirectories( 1, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() ) << "an existing dump folder was refused";

    MStringCopy( &app.path_logs, &saved_logs.s );
}

// The shipped data folder must hold both extras lists, each giving one non-empty line per
// insertable extra.
TEST_F( ParserStaticTest, ShippedExtrasListsGiveFourLinesEach ) {
    bool read = false;
    Text problem;
    ASSERT_EQ( ParserStaticLoad( &read, &problem.s ), SUCCESS );
    // read tells whether the lists were found; problem carries the reason when they were not.
    ASSERT_TRUE( read ) << "the data folder's extras lists were not found: " << problem.str();
    EXPECT_TRUE( problem.str().empty() ) << problem.str();
    ASSERT_EQ( parser_static.extra_names.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE );
    ASSERT_EQ( parser_static.extra_icon_paths.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE );
    for ( int32_t i = 0; i < SCRIPT_EXTRA_TOTAL_INSERTABLE; i++ ) {
        EXPECT_FALSE( At( &parser_static.extra_names, i ).empty() ) << "extra " << i << " has no name";
        EXPECT_FALSE( At( &parser_static.extra_icon_paths, i ).empty() ) << "extra " << i << " has no icon";
    }
}

// Both list files are outside input: whatever they hold, the load refuses with
// the file's name and leaves nothing half loaded.
TEST_F( ParserStaticTest, BrokenListIsRefusedWithItsName ) {
    const std::string dir = TestTempDir();
    const std::string four = "a\nb\nc\nd\n";
    struct LoadCase {
        const char *fault;
        const char *names;  // nullptr: no such file
        const char *icons;
        const char *expected;  // the problem text, with <dir> for the folder
    } cases[] = {
        { "missing names list taken as read", nullptr, "a\nb\nc\nd\n",
          "Could not read the list file '<dir>/names.lst'." },
        { "missing icons list taken as read", "a\nb\nc\nd\n", nullptr,
          "Could not read the list file '<dir>/icons.lst'." },
        { "three names accepted", "a\nb\nc\n", "a\nb\nc\nd\n",
          "The list file '<dir>/names.lst' gives 3 lines instead of 4." },
        { "five names accepted", "a\nb\nc\nd\ne\n", "a\nb\nc\nd\n",
          "The list file '<dir>/names.lst' gives 5 lines instead of 4." },
        { "three icons accepted", "a\nb\nc\nd\n", "a\nb\nc\n",
          "The list file '<dir>/icons.lst' gives 3 lines instead of 4." },
        { "empty names list accepted", "", "a\nb\nc\nd\n",
          "The list file '<dir>/names.lst' gives 0 lines instead of 4." },
    };
    // Each case starts from fresh static data and removes both files first, so a file written by
    // the previous case cannot satisfy this one.
    for ( const LoadCase &c : cases ) {
        ParserStaticDestroy();
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        const std::string names = dir + "/names.lst";
        const std::string icons = dir + "/icons.lst";
        std::filesystem::remove( names );
        std::filesystem::remove( icons );
        if ( c.names != nullptr ) {
            WriteFile( names, c.names );
        }
        if ( c.icons != nullptr ) {
            WriteFile( icons, c.icons );
        }
        Text names_path( names );
        Text icons_path( icons );
        Text problem;
        // read starts true so the check below proves that the load set it to false.
        bool read = true;
        // A refused list is not an error code: the load still returns SUCCESS and reports through
        // read and problem.
        EXPECT_EQ( ParserStaticLoadFrom( &names_path.s, &icons_path.s, &read, &problem.s ), SUCCESS ) << c.fault;
        EXPECT_FALSE( read ) << c.fault;
        std::string expected = c.expected;
        // Swaps the five-character placeholder <dir> for the real folder, giving for example
        // "Could not read the list file '/tmp/t/names.lst'."
        expected.replace( expected.find( "<dir>" ), 5, dir );
        EXPECT_EQ( problem.str(), expected ) << c.fault;
        // Even when the names list was good and only the icons list failed, both arrays end empty.
        EXPECT_EQ( parser_static.extra_names.nb_elements, 0 ) << c.fault << ": names left half loaded";
        EXPECT_EQ( parser_static.extra_icon_paths.nb_elements, 0 ) << c.fault << ": icons left half loaded";
    }

    // Good files after a refusal load whole, over nothing left from before.
    WriteFile( dir + "/names.lst", four );
    WriteFile( dir + "/icons.lst", four );
    Text names_path( dir + "/names.lst" );
    Text icons_path( dir + "/icons.lst" );
    Text problem;
    bool read = false;
    ASSERT_EQ( ParserStaticLoadFrom( &names_path.s, &icons_path.s, &read, &problem.s ), SUCCESS );
    EXPECT_TRUE( read );
    EXPECT_TRUE( problem.str().empty() ) << problem.str();
    // Loading the same files again over a full state must replace the four entries, not grow them
    // to eight.
    ASSERT_EQ( ParserStaticLoadFrom( &names_path.s, &icons_path.s, &read, &problem.s ), SUCCESS );
    EXPECT_EQ( parser_static.extra_names.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE ) << "a second load appended";
    EXPECT_EQ( parser_static.extra_icon_paths.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE );
}

// Runs outside the fixture so it controls every create and destroy call itself.
TEST( ParserStaticLifecycle, DestroyTwiceIsHarmlessAndLeavesNothingAllocated ) {
    TestCoreUp();
    ParserStaticDestroy();
    ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    bool read = false;
    Text problem;
    // The load's outcome is not checked; it only lets the extras hold allocations before the
    // destroys.
    ASSERT_EQ( ParserStaticLoad( &read, &problem.s ), SUCCESS );
    ParserStaticDestroy();
    ParserStaticDestroy();
    // After destroy the storage itself is released, not just emptied: element pointers are null
    // and the string's capacity is zero.
    EXPECT_EQ( parser_static.builtin_vm_types.nb_elements, 0 );
    EXPECT_EQ( parser_static.builtin_vm_types.elements, nullptr );
    EXPECT_EQ( parser_static.extra_names.elements, nullptr );
    EXPECT_TRUE( MStringIsEmpty( &parser_static.end_label_name ) );
    EXPECT_EQ( parser_static.end_label_name.size_max, 0 );
}

}  // namespace
