// The start-up self-tests: the context, the counting and report lines, the
// runner's order and gates, the file comparison and its failures, and start-up
// refusing to go on when a check fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_ms_edit.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
#include "cs_mworker.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "cs_unit_tests.h"
#include "cs_unit_tests_context.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// The exact text the MCircular self-test writes to mcircular.out.txt. The developer run compares
// that output file against it, and the start-up tests write it as the matching reference, so a
// change to what the ring writes must change this string too.
const char *const mcircular_reference =
    "Alas 10\nA Pim pam pum 10\nA Pim pam pum 2 10\nA Pim pam pum 3 10\nPammmmmm 10\nPm 10\nPimmm very very long 10\n";

// Fixture giving each test a freshly initialised UnitTestsContext and the two MString folder bases
// it is configured from. SetUp brings up the core, a fresh error trace and the worker table.
// TearDown releases only the context and the two bases.
class UnitTestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        // A fresh trace, so the frames a test looks for are not crowded out by
        // those of the tests before it.
        ErrorDestroy();
        ErrorInit();
        ASSERT_EQ( ErrorCreate(), 0 );
        // The worker table is made only when absent, so a table left by an earlier test in the
        // same process is reused rather than created twice.
        if ( workers == nullptr ) {
            ASSERT_EQ( MWorkerTableCreate(), 0 );
        }
        // Init only readies the context; flags and folders come from Configure. A test that skips
        // Configure, as NothingRunsWithoutFlags does, runs with whatever it sets by hand.
        UnitTestsContextInit( &context );
        MStringInit( &input_base );
        MStringInit( &output_base );
    }
    void TearDown() override {
        UnitTestsContextDestroy( &context );
        MStringDestroy( &input_base );
        MStringDestroy( &output_base );
    }
    // Input from base_in/unit_tests_input, output into a fresh folder.
    void Configure( uint8_t debug, uint8_t dev, const std::string &base_in ) {
        // Each call takes a new temporary folder, so output_root always names the folder of the
        // latest Configure.
        output_root = TestTempDir();
        ASSERT_EQ( MStringCopyChars( &input_base, base_in.c_str() ), 0 );
        ASSERT_EQ( MStringCopyChars( &output_base, output_root.c_str() ), 0 );
        ASSERT_EQ( UnitTestsContextConfigure( &context, debug, dev, &input_base, &output_base ), 0 );
        // Folders and the script toolchain are needed only when the file tests are enabled, which
        // a release start (debug 0) leaves off. file_problems must still be empty after the
        // folders are made, or the failure message shows what went wrong.
        if ( context.flags & UNIT_TESTS_FLAG_FILES ) {
            ASSERT_EQ( UnitTestsContextCreateDirectories( &context ), 0 );
            ASSERT_TRUE( MStringIsEmpty( &context.file_problems ) ) << MStringText( &context.file_problems );
            // The script self-test compiles and runs scripts: start-up has built
            // the toolchain's static data and the one-shot script removal by then.
            if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
                // Guarded by the empty builtin type list, so the static data is built once per
                // process; its dump folder goes to a temporary folder so script dumps stay out of
                // the source tree.
                ASSERT_EQ( ParserStaticCreate(), 0 );
                ASSERT_EQ( MStringCopyChars( &parser_static.dump_folder, TestTempDir().c_str() ), 0 );
            }
            // Set on every file-enabled configuration, including when the static data already
            // existed from an earlier test.
            VmSetScriptRemover( ParserRemoveSymbol );
        }
    }
    std::string Report() const { return MStringText( &context.report ); }

    UnitTestsContext context;
    MString input_base;
    MString output_base;
    std::string output_root;
};

TEST_F( UnitTestsTest, ConfigureSetsFlagsFoldersAndAFreshReport ) {
    // One row per start mode: the debug value passed to Configure and the flags the context must
    // end with; fault names what a mismatch would mean.
    struct case_t {
        const char *fault;
        uint8_t debug;
        int32_t flags;
    } cases[] = {
        { "a release start runs the always-on groups only", 0, 1 },
        { "a debug start adds the file tests", 1, 13 },
    };
    for ( const case_t &c : cases ) {
        // Leftovers are planted first, so the checks below show that Configure resets the report,
        // all_passed and tests_run rather than merely finding them at their initial values.
        ASSERT_EQ( MStringCopyChars( &context.report, "left over" ), 0 );
        context.all_passed = false;
        context.tests_run = 5;
        Configure( c.debug, 0, "dev_data" );
        EXPECT_EQ( context.flags, c.flags ) << c.fault;
        EXPECT_EQ( context.debug, c.debug ) << c.fault;
        EXPECT_TRUE( context.all_passed ) << c.fault;
        EXPECT_EQ( context.tests_run, 0 ) << c.fault;
        EXPECT_EQ( Report(), "" ) << c.fault;
        EXPECT_STREQ( MStringText( &context.input_folder ), "dev_data/unit_tests_input" ) << c.fault;
        EXPECT_EQ( MStringText( &context.output_folder ), output_root + "/unit_tests_output" ) << c.fault;
    }
    // Only the debug row makes the output folder, and it runs last, so output_root here is that
    // row's folder.
    EXPECT_TRUE( fs::is_directory( output_root + "/unit_tests_output" ) ) << "the debug case made the output folder";
}

TEST_F( UnitTestsTest, SetFilesPlacesInputAndReferenceInTheInputFolder ) {
    Configure( 0, 0, "dev_data" );
    // The input and reference names resolve against the input folder and the output name against
    // the output folder.
    ASSERT_EQ( UnitTestsSetFiles( &context, "in.sigil", "out.txt", "ref.txt" ), 0 );
    EXPECT_STREQ( MStringText( &context.input_path ), "dev_data/unit_tests_input/in.sigil" );
    EXPECT_EQ( MStringText( &context.output_path ), output_root + "/unit_tests_output/out.txt" );
    EXPECT_STREQ( MStringText( &context.reference_path ), "dev_data/unit_tests_input/ref.txt" );
    // A null input name is accepted, for tests that only write output and compare it with a
    // reference.
    ASSERT_EQ( UnitTestsSetFiles( &context, nullptr, "out.txt", "ref.txt" ), 0 );
    EXPECT_STREQ( MStringText( &context.input_path ), "" ) << "a null input name must empty the path";
}

// A group of two checks and one sub-test with one check.
int32_t SubTestOneFailure( UnitTestsContext *context, void * ) {
    // Opens the sub-test's own count, so its check is summed on its own "Inner" line before
    // UnitTestsRunSubTest folds it into the caller's group.
    UnitTestsGroupBegin( context );
    int32_t six = 6;
    // Fails on purpose: six is 6, so the report gets a failure line quoting the expression exactly
    // as written.
    UNIT_TEST_CHECK( context, "Inner", six == 7 );
    return UnitTestsGroupEnd( context, "Inner" );
}

TEST_F( UnitTestsTest, ChecksAndGroupsWriteTheReportLines ) {
    Configure( 0, 0, "dev_data" );
    // The outer group is begun by hand, as the runner begins each of its groups.
    UnitTestsGroupBegin( &context );
    bool identical = true;
    EXPECT_TRUE( UNIT_TEST_CHECK( &context, "Outer", identical == true ) );
    EXPECT_FALSE( UNIT_TEST_CHECK( &context, "Outer", identical == false ) );
    // Counting traced: two outer checks plus the sub-test's one make tests_run 3. Only the first
    // outer check passes, so tests_passed is 1. The sub-test's summary line is written when it
    // ends, which puts it before Outer's summary in the report.
    ASSERT_EQ( UnitTestsRunSubTest( &context, SubTestOneFailure, nullptr ), 0 );
    EXPECT_EQ( context.tests_run, 3 ) << "a sub-test's checks count for its group";
    EXPECT_EQ( context.tests_passed, 1 );
    EXPECT_EQ( context.sub_tests, 1 );
    ASSERT_EQ( UnitTestsGroupEnd( &context, "Outer" ), 0 );
    EXPECT_EQ( Report(),
               "Outer: Test failed: 'identical == false'\n"
               "Inner: Test failed: 'six == 7'\n"
               "Inner: 0 / 1 test(s) passed.\n"
               "Outer: 1 / 3 test(s) passed (including 1 sub-test(s)).\n" );
    EXPECT_FALSE( context.all_passed ) << "a failed check must clear all_passed";
}

TEST_F( UnitTestsTest, NothingRunsWithoutFlags ) {
    // No Configure and all flags cleared: no group runs, but the runner still writes its total
    // line, 0 / 0.
    context.flags = 0;
    ASSERT_EQ( CommonUnitTests( &context ), 0 );
    EXPECT_EQ( Report(), "Common unit tests: 0 / 0 test(s) passed.\n" );
}

TEST_F( UnitTestsTest, ReleaseStartRunsTheGroupsInOrder ) {
    Configure( 0, 0, "dev_data" );
    // The log lives in this test's own output root, so the file read at the end holds only this
    // run's report.
    const fs::path log_path = fs::path( output_root ) / "common.log";
    MString log_name;
    MStringInit( &log_name );
    ASSERT_EQ( MStringCopyChars( &log_name, log_path.c_str() ), 0 );
    FILE *log = LogOpen( &log_name );
    MStringDestroy( &log_name );
    ASSERT_NE( log, nullptr );
    // Once a log file is attached, each report line is copied to it as well, which the comparison
    // with TestReadFile at the end checks.
    UnitTestsContextSetLogFile( &context, log );

    ASSERT_EQ( CommonUnitTests( &context ), 0 ) << ErrorText();
    LogClose( log );
    std::string expected =
        "Platform rounding, double-to-int32 conversions, and shifts: 46 / 46 test(s) passed.\n"
        "MString: 0 / 0 test(s) passed.\n"
        "MVariant: 0 / 0 test(s) passed.\n"
        "MArray: 0 / 0 test(s) passed.\n"
        "MTree: 0 / 0 test(s) passed.\n"
        "MPool: 31 / 31 test(s) passed.\n"
        "MHashTable: 15 / 15 test(s) passed.\n"
        "MCircular: 0 / 0 test(s) passed.\n";
    // Each of the 21 SingleConfiguration sub-tests writes its line before the MWorker summary that
    // includes them.
    for ( int run = 0; run < 21; run++ ) {
        expected += "SingleConfiguration: 1 / 1 test(s) passed.\n";
    }
    // Worked totals: the eleven top-level groups add up to 46 + 31 + 15 + 21 + 9 = 122 checks.
    // Geometry's 9 are CrossProduct's 9 counted in the group that ran it. Sub-tests are the eleven
    // groups plus MWorker's 21 and Geometry's one, 11 + 21 + 1 = 33.
    expected +=
        "MWorker: 21 / 21 test(s) passed (including 21 sub-test(s)).\n"
        "CrossProduct: 9 / 9 test(s) passed.\n"
        "Geometry: 9 / 9 test(s) passed (including 1 sub-test(s)).\n"
        "Parser: 0 / 0 test(s) passed.\n"
        "Common unit tests: 122 / 122 test(s) passed (including 33 sub-test(s)).\n";
    EXPECT_EQ( Report(), expected );
    EXPECT_TRUE( context.all_passed );
    EXPECT_EQ( TestReadFile( log_path ), expected ) << "the report must reach the log for a person to read";
    // The self-test worker must be stopped again by the time the runner returns.
    EXPECT_EQ( MWorkerGetState( WORKER_ID_SELF_TEST ), WORKER_THREAD_STATE_STOPPED )
        << "the worker test must stop its worker";
}

TEST_F( UnitTestsTest, DeveloperDebugStartPassesEveryGroup ) {
    // Debug and developer flags together with the repository's dev_data, so the file tests compare
    // against the reference files kept in the source tree.
    Configure( 1, 1, TestSourceDir() + "/dev_data" );
    ASSERT_EQ( CommonUnitTests( &context ), 0 ) << Report();
    const std::string report = Report();
    EXPECT_EQ( report.find( "Test failed" ), std::string::npos ) << report;
    // Lines given whole pin their counts. Those ending at a colon or a space are matched as
    // prefixes only, so their counts are left unchecked here.
    for ( const char *line : {
              "MStringMemorySize: 13 / 13 test(s) passed.\n",
              "MString: 13 / 13 test(s) passed (including 1 sub-test(s)).\n",
              "MArrayMemorySize - Scalar:",
              "MArrayMemorySize - String:",
              "MArray: ",
              "MTreeMemorySize - String:",
              "MVariantMemorySize:",
              "MPoolMemorySize - Scalar:",
              "MPoolMemorySize - String:",
              "MPool: ",
              "MHashTableMemorySize - String:",
              "MHashTableMemorySize:",
              "MCircular: 1 / 1 test(s) passed.\n",
              "Parser: 66 / 66 test(s) passed (including 16 sub-test(s)).\n",
          } ) {
        EXPECT_NE( report.find( line ), std::string::npos ) << "missing: " << line << "\nin:\n" << report;
    }
    // The ring's output file must equal the reference text above byte for byte.
    EXPECT_EQ( TestReadFile( fs::path( output_root ) / "unit_tests_output" / "mcircular.out.txt" ), mcircular_reference );
}

TEST_F( UnitTestsTest, GeometryChecksTheBuiltBlockFormCatalogue ) {
    Configure( 0, 0, "dev_data" );
    // Precondition: no block catalogue has been built yet, so the first run can check only
    // CrossProduct.
    ASSERT_EQ( MArraySize( &app.blocks ), 0 );
    ASSERT_EQ( GeometryUnitTests( &context ), 0 );
    EXPECT_EQ( Report(),
               "CrossProduct: 9 / 9 test(s) passed.\n"
               "Geometry: 9 / 9 test(s) passed (including 1 sub-test(s)).\n" )
        << "without a catalogue there is nothing more to check";

    ASSERT_EQ( CubeDefsCreate(), 0 );
    // The report accumulates across runs, so it is emptied before the second one.
    MStringEmpty( &context.report );
    ASSERT_EQ( GeometryUnitTests( &context ), 0 );
    CubeDefsDestroy();
    // Worked: BlockFormCatalogue adds one check and one sub-test, taking Geometry from 9 / 9 with
    // 1 sub-test to 10 / 10 with 2.
    EXPECT_EQ( Report(),
               "CrossProduct: 9 / 9 test(s) passed.\n"
               "BlockFormCatalogue: 1 / 1 test(s) passed.\n"
               "Geometry: 10 / 10 test(s) passed (including 2 sub-test(s)).\n" );
}

// --- Failures ------------------------------------------------------------------

TEST_F( UnitTestsTest, DifferingReferenceFailsTheCheckAndTheRun ) {
    const std::string base = TestTempDir();
    // A private input folder whose reference is one line longer than what the ring writes, so only
    // the comparison can fail.
    fs::create_directory( base + "/unit_tests_input" );
    WriteFile( base + "/unit_tests_input/mcircular.ref.txt",
               std::string( mcircular_reference ) + "one line too many\n" );
    // Debug is needed: a release start runs only the always-on groups, and MCircular's comparison
    // is not among them.
    Configure( 1, 0, base );
    EXPECT_NE( CommonUnitTests( &context ), 0 );
    EXPECT_NE( Report().find( "MCircular: Test failed: 'identical == true'\n" ), std::string::npos ) << Report();
    EXPECT_NE( Report().find( "MCircular: 0 / 1 test(s) passed.\n" ), std::string::npos ) << Report();
    EXPECT_FALSE( context.all_passed );
    // The failed check turns into a non-zero run result and this error text.
    EXPECT_NE( std::string( ErrorText() ).find( "Error during unit tests." ), std::string::npos );
}

TEST_F( UnitTestsTest, MissingReferenceFailsTheComparison ) {
    const std::string base = TestTempDir();  // no unit_tests_input in it
    // With no input folder the reference cannot be read at all. That is reported as an unexpected
    // error and kept in file_problems, not counted as a failed check.
    Configure( 1, 0, base );
    EXPECT_NE( CommonUnitTests( &context ), 0 );
    EXPECT_FALSE( MStringIsEmpty( &context.file_problems ) ) << "the problem must be kept for the log";
    EXPECT_NE( std::string( ErrorText() ).find( "Unexpected error during unit test execution (file comparison)." ),
               std::string::npos );
    // The runner's total line is absent because the run stopped at the group that could not run.
    EXPECT_EQ( Report().find( "Common unit tests:" ), std::string::npos ) << "a group that cannot run stops the run";
}

TEST_F( UnitTestsTest, UnwritableOutputFailsTheOpen ) {
    Configure( 0, 0, "dev_data" );  // release: the output folder was not made
    // Null input: opening the output file needs only the output path.
    ASSERT_EQ( UnitTestsSetFiles( &context, nullptr, "x.txt", "y.txt" ), 0 );
    EXPECT_NE( UnitTestsOpenOutputFile( &context ), 0 );
    // A failed open leaves output_file null.
    EXPECT_EQ( context.output_file, nullptr );
    EXPECT_NE( std::string( ErrorText() ).find( "Unexpected error during unit test execution (file open)." ),
               std::string::npos );
}

// --- Start-up ------------------------------------------------------------------

// A folder laid out like the repository root, with our own developer data.
std::string StartUpFolder( const std::string &reference ) {
    // This folder becomes start-up's working folder, so the relative paths start-up and the checks
    // use (data, dev_data, appdata) resolve inside it.
    std::string folder = TestTempDir();
    // data is linked from the source tree rather than copied; only the MCircular reference is this
    // helper's own.
    fs::create_directory_symlink( fs::path( TestSourceDir() ) / "data", fs::path( folder ) / "data" );
    const fs::path input = fs::path( folder ) / "dev_data" / "unit_tests_input";
    fs::create_directories( input );
    WriteFile( input / "mcircular.ref.txt", reference );
    // The script self-test's scripts and references, as the repository has them.
    const fs::path scripts = fs::path( TestSourceDir() ) / "dev_data" / "unit_tests_input";
    // The script folders are linked as well, because a debug start runs the script self-test
    // against them.
    fs::create_directory_symlink( scripts / "scripts_in", input / "scripts_in" );
    fs::create_directory_symlink( scripts / "scripts_ref", input / "scripts_ref" );
    return folder;
}

// Start-up in a process of its own (the threadsafe death-test style runs the
// statement in a fresh copy of this program), so the application's record and
// core services are its alone. Exits 0 when start-up passed and its teardown
// was clean, 1 when start-up refused as it should, 3 on anything unexpected
// (with the reason on standard error).
int StartUpInFolder( const std::string &reference, bool expect_success ) {
    // Remembered so the working folder can be restored before returning.
    const fs::path previous = fs::current_path();
    fs::current_path( StartUpFolder( reference ) );
    AppInit();
    app.debug = 1;  // the file tests run only in a debug start
    const int32_t result = AppCreate();
    // Stays 3 unless one of the two expected outcomes is fully confirmed below.
    int code = 3;
    if ( result == 0 && expect_success ) {
        // Taken before AppDestroy, because teardown is expected to remove the table, and the check
        // after it relies on seeing that.
        const bool table_made = workers != nullptr;
        // 13 are the flags a debug start gives, as the debug row of
        // ConfigureSetsFlagsFoldersAndAFreshReport expects.
        const bool flags_ok = app.unit_tests.flags == 13 && app.unit_tests.all_passed;
        AppDestroy();
        // The log is read after teardown. The first unmet condition, in the order below, chooses
        // the message printed.
        const std::string log = TestReadFile( "appdata/logs/common.log" );
        if ( !table_made ) {
            fprintf( stderr, "start-up did not make the worker table\n" );
        } else if ( !flags_ok ) {
            fprintf( stderr, "the self-tests ran with the wrong flags or failed\n" );
        } else if ( workers != nullptr ) {
            fprintf( stderr, "teardown left the worker table\n" );
        } else if ( log.find( "Common unit tests:" ) == std::string::npos ) {
            fprintf( stderr, "the report did not reach the common log:\n%s\n", log.c_str() );
        } else {
            code = 0;
        }
    } else if ( result != 0 && !expect_success ) {
        // For a refused start-up only the log can show which check failed.
        const std::string log = TestReadFile( "appdata/logs/common.log" );
        // The trace went with the teardown; the log keeps what failed.
        if ( workers != nullptr ) {
            fprintf( stderr, "a failed start-up left the worker table\n" );
        } else if ( log.find( "MCircular: Test failed: 'identical == true'" ) == std::string::npos ) {
            fprintf( stderr, "the failed check did not reach the common log:\n%s\n", log.c_str() );
        } else {
            code = 1;
        }
    } else {
        fprintf( stderr, "start-up returned %d:\n%s\n", (int)result, ErrorText() );
        // Only a start-up that succeeded has anything to tear down.
        if ( result == 0 ) AppDestroy();
    }
    // The debug flag and working folder are put back before returning.
    app.debug = 0;
    fs::current_path( previous );
    return code;
}

TEST( UnitTestsStartUp, GoodReferenceLetsStartUpThrough ) {
    // exit receives the helper's code inside the death-test child process. The empty pattern
    // accepts any standard error output, which carries a reason only on the unexpected paths.
    EXPECT_EXIT( exit( StartUpInFolder( mcircular_reference, true ) ), ::testing::ExitedWithCode( 0 ), "" );
}

TEST( UnitTestsStartUp, FailedCheckStopsStartUp ) {
    // Any text other than the ring's output makes MCircular's comparison fail during start-up, so
    // AppCreate must refuse and the helper must exit with 1.
    EXPECT_EXIT( exit( StartUpInFolder( "not what the ring writes\n", false ) ), ::testing::ExitedWithCode( 1 ), "" );
}

}  // namespace
