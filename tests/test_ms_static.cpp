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

std::string At( const MArray *strings, int32_t i ) {
    return MStringText( &MARRAY_AT( strings, MString, i ) );
}

class ParserStaticTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        ParserStaticDestroy();
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    }
    void TearDown() override { ParserStaticDestroy(); }
};

struct BuiltinCase {
    const char *fault;
    int32_t type_id;
    const char *name;
    const char *display_name;
};

TEST_F( ParserStaticTest, BuiltinTypesSitAtTheirIdMinusOne ) {
    const BuiltinCase cases[] = {
        { "number not first", 1, "number", "Number" },
        { "float shown under its keyword", 2, "float", "Fractional" },
        { "text out of place", 3, "text", "Text" },
        { "custom missing", 4, "custom", "Custom" },
        { "label missing or misnamed", 5, "label", "Label" },
    };
    ASSERT_EQ( parser_static.builtin_vm_types.nb_elements, 5 );
    for ( const BuiltinCase &c : cases ) {
        const VmType *t = &MARRAY_AT( &parser_static.builtin_vm_types, VmType, c.type_id - 1 );
        EXPECT_EQ( t->type_id, c.type_id ) << c.fault;
        EXPECT_EQ( t->type, VM_TYPE_BUILT_IN ) << c.fault;
        EXPECT_EQ( t->icon_resource_id, -1 ) << c.fault;
        EXPECT_EQ( t->default_value, 0 ) << c.fault;
        EXPECT_EQ( t->pseudo_literals.nb_elements, 0 ) << c.fault;
        EXPECT_STREQ( MStringText( &t->name ), c.name ) << c.fault;
        EXPECT_STREQ( MStringText( &t->display_name ), c.display_name ) << c.fault;
    }
}

TEST_F( ParserStaticTest, NamesAndReservedWords ) {
    ASSERT_EQ( parser_static.basic_type_names.nb_elements, 4 );
    EXPECT_EQ( At( &parser_static.basic_type_names, 0 ), "Number" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 1 ), "Fractional" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 2 ), "Text" );
    EXPECT_EQ( At( &parser_static.basic_type_names, 3 ), "Custom" );
    EXPECT_STREQ( MStringText( &parser_static.end_label_name ), "end" );
    EXPECT_STREQ( MStringText( &parser_static.deleted_name ), "_deleted" );
    EXPECT_STREQ( MStringText( &parser_static.custom_value_text ), "<Custom value>" );
    EXPECT_TRUE( MStringIsEmpty( &parser_static.dump_folder ) ) << "the dump folder waits for the configuration";
    EXPECT_EQ( parser_static.extra_names.nb_elements, 0 );
    EXPECT_EQ( parser_static.extra_names.element_size, (int32_t)sizeof( MString ) );
    EXPECT_EQ( parser_static.extra_icon_paths.element_size, (int32_t)sizeof( MString ) );
}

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
    MStringCopy( &saved_logs.s, &app.path_logs );
    MStringCopyChars( &app.path_logs, logs.c_str() );

    ASSERT_EQ( ParserStaticConfigure(), SUCCESS );
    EXPECT_EQ( std::string( MStringText( &parser_static.dump_folder ) ), logs + "/sigilcode" );

    Text problem;
    ASSERT_EQ( ParserStaticCreateDirectories( 0, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() );
    EXPECT_FALSE( std::filesystem::exists( logs + "/sigilcode" ) ) << "a release configuration made the dump folder";

    ASSERT_EQ( ParserStaticCreateDirectories( 1, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() ) << problem.str();
    EXPECT_TRUE( std::filesystem::is_directory( logs + "/sigilcode" ) ) << "debug did not make the dump folder";
    ASSERT_EQ( ParserStaticCreateDirectories( 1, &problem.s ), SUCCESS );
    EXPECT_TRUE( problem.str().empty() ) << "an existing dump folder was refused";

    MStringCopy( &app.path_logs, &saved_logs.s );
}

TEST_F( ParserStaticTest, ShippedExtrasListsGiveFourLinesEach ) {
    bool read = false;
    ASSERT_EQ( ParserStaticLoad( &read ), SUCCESS );
    ASSERT_TRUE( read ) << "the data folder's extras lists were not found";
    ASSERT_EQ( parser_static.extra_names.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE );
    ASSERT_EQ( parser_static.extra_icon_paths.nb_elements, SCRIPT_EXTRA_TOTAL_INSERTABLE );
    for ( int32_t i = 0; i < SCRIPT_EXTRA_TOTAL_INSERTABLE; i++ ) {
        EXPECT_FALSE( At( &parser_static.extra_names, i ).empty() ) << "extra " << i << " has no name";
        EXPECT_FALSE( At( &parser_static.extra_icon_paths, i ).empty() ) << "extra " << i << " has no icon";
    }
}

struct LoadCase {
    const char *fault;
    bool names_exist;
    bool icons_exist;
};

TEST_F( ParserStaticTest, MissingListClearsTheReadFlagWithoutFailing ) {
    const std::string dir = TestTempDir();
    const LoadCase cases[] = {
        { "missing names list taken as read", false, true },
        { "missing icons list taken as read", true, false },
    };
    for ( const LoadCase &c : cases ) {
        ParserStaticDestroy();
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        const std::string names = dir + "/names.lst";
        const std::string icons = dir + "/icons.lst";
        std::filesystem::remove( names );
        std::filesystem::remove( icons );
        if ( c.names_exist ) {
            WriteFile( names, "a\nb\nc\nd\n" );
        }
        if ( c.icons_exist ) {
            WriteFile( icons, "a\nb\nc\nd\n" );
        }
        Text names_path( names );
        Text icons_path( icons );
        bool read = true;
        EXPECT_EQ( ParserStaticLoadFrom( &names_path.s, &icons_path.s, &read ), SUCCESS ) << c.fault;
        EXPECT_FALSE( read ) << c.fault;
    }
}

TEST_F( ParserStaticTest, WrongLineCountIsFatal ) {
    const std::string dir = TestTempDir();
    WriteFile( dir + "/four.lst", "a\nb\nc\nd\n" );
    WriteFile( dir + "/three.lst", "a\nb\nc\n" );
    WriteFile( dir + "/five.lst", "a\nb\nc\nd\ne\n" );
    Text four( dir + "/four.lst" );
    Text three( dir + "/three.lst" );
    Text five( dir + "/five.lst" );
    bool read = false;
    EXPECT_DEATH( ParserStaticLoadFrom( &three.s, &four.s, &read ),
                  "extra_names.nb_elements == SCRIPT_EXTRA_TOTAL_INSERTABLE" )
        << "three extras names accepted";
    EXPECT_DEATH( ParserStaticLoadFrom( &five.s, &four.s, &read ),
                  "extra_names.nb_elements == SCRIPT_EXTRA_TOTAL_INSERTABLE" )
        << "five extras names accepted";
    EXPECT_DEATH( ParserStaticLoadFrom( &four.s, &three.s, &read ),
                  "extra_icon_paths.nb_elements == SCRIPT_EXTRA_TOTAL_INSERTABLE" )
        << "three extras icons accepted";
}

TEST( ParserStaticLifecycle, DestroyTwiceIsHarmlessAndLeavesNothingAllocated ) {
    TestCoreUp();
    ParserStaticDestroy();
    ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    bool read = false;
    ASSERT_EQ( ParserStaticLoad( &read ), SUCCESS );
    ParserStaticDestroy();
    ParserStaticDestroy();
    EXPECT_EQ( parser_static.builtin_vm_types.nb_elements, 0 );
    EXPECT_EQ( parser_static.builtin_vm_types.elements, nullptr );
    EXPECT_EQ( parser_static.extra_names.elements, nullptr );
    EXPECT_TRUE( MStringIsEmpty( &parser_static.end_label_name ) );
    EXPECT_EQ( parser_static.end_label_name.size_max, 0 );
}

}  // namespace
