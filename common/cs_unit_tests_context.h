// The self-tests' context: which tests run, where their files are, the report
// text and the counters of the group being run.
//
// A check counts one test run, and one passed when its condition holds; a
// failed check adds "<group>: Test failed: '<condition>'\n" to the report.
// Each group ends with "<group>: <passed> / <run> test(s) passed.\n" (with
// " (including <n> sub-test(s))" before the full stop when it ran sub-tests),
// and a group whose passed and run counts differ clears all_passed.
//
// A group function resets the counters, checks the flags and its own gate,
// runs its checks and sub-tests and appends its line. It returns 1 only when
// it could not run (an operation it tests failed, or the report could not
// grow), never for a failed check: start-up reads all_passed for that.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_mstring.h"

// Bits of flags.
#define UNIT_TESTS_FLAG_RUN 1                 // anything runs at all
#define UNIT_TESTS_FLAG_LONG_WORKER_SWEEP 2   // the 32 worker timing configurations
#define UNIT_TESTS_FLAG_FILES 8               // tests that write and compare files
#define UNIT_TESTS_FLAG_VERBOSE 16            // containers dumped to file after each step

// What start-up gives the context: with the debug flag the file tests too.
#define UNIT_TESTS_FLAGS_DEBUG 13
#define UNIT_TESTS_FLAGS_RELEASE 1

struct UnitTestsContext {
    int32_t flags;
    uint8_t debug;
    uint8_t dev;  // the memory-size tests run only with it
    FILE *file;   // verbose output and the final report; may be NULL
    MString input_folder;   // "<developer data>/unit_tests_input"
    MString output_folder;  // "<appdata>/unit_tests_output"
    MString input_path;
    MString output_path;
    FILE *output_file;  // open between UnitTestsOpenOutputFile and UnitTestsCloseOutputFile
    MString reference_path;
    bool all_passed;
    MString report;
    MString file_problems;  // problems of folder creation and file comparison
    int32_t tests_run;
    int32_t tests_passed;
    int32_t sub_tests;
    // The report could not take a line during the current group: the group
    // cannot tell what happened, so it fails.
    bool report_failed;
};

// The counters of a group, saved while one of its sub-tests runs.
struct unit_tests_counters_t {
    int32_t tests_run;
    int32_t tests_passed;
    int32_t sub_tests;
    bool report_failed;
};

// Empty strings, no files, flags 0, all_passed true. Allocates nothing.
void UnitTestsContextInit( UnitTestsContext *context );
// flags 13 with debug, else 1; counters 0; all_passed true; report and problems
// emptied; the two folders "%s/unit_tests_input" and "%s/unit_tests_output"
// under the given bases. 0/1.
int32_t UnitTestsContextConfigure( UnitTestsContext *context, uint8_t debug, uint8_t dev,
                                   const MString *input_base, const MString *output_base );
// Creates or accepts the output folder. A problem with the folder is written
// into file_problems and the call still returns 0. 0/1.
int32_t UnitTestsContextCreateDirectories( UnitTestsContext *context );
void UnitTestsContextSetLogFile( UnitTestsContext *context, FILE *file );
// Closes an output file left open and frees the strings; back to Init.
void UnitTestsContextDestroy( UnitTestsContext *context );

// input_path, output_path and reference_path of the current test: the input
// and the reference in input_folder, the output in output_folder. A NULL name
// empties its path. 0/1.
int32_t UnitTestsSetFiles( UnitTestsContext *context, const char *input_name, const char *output_name,
                           const char *reference_name );
// Opens output_path for writing (created or truncated, bytes as written). 0/1.
int32_t UnitTestsOpenOutputFile( UnitTestsContext *context );
int32_t UnitTestsCloseOutputFile( UnitTestsContext *context );
// Compares output_path with reference_path. file_problems is emptied first;
// any problem (a missing reference, say) fails the call. 0/1.
int32_t UnitTestsAreFilesIdentical( UnitTestsContext *context, bool *identical );

// --- Counting ----------------------------------------------------------------

// Counters 0 at the start of a group.
void UnitTestsGroupBegin( UnitTestsContext *context );
// Containers are dumped after each step: the verbose flag is set and there is
// a file to dump to.
bool UnitTestsIsVerbose( const UnitTestsContext *context );
// One check. Returns the condition, so a test may stop early on a failure.
bool UnitTestsCheck( UnitTestsContext *context, const char *group_name, bool condition,
                     const char *condition_text );
// Appends the group's line and clears all_passed when a check failed. 1 when
// the report could not take a line during the group.
int32_t UnitTestsGroupEnd( UnitTestsContext *context, const char *group_name );
// Runs a sub-test, which is a group of its own (with its own line), and adds
// its counts to those of the group that runs it, plus one sub-test. Returns
// the sub-test's result.
int32_t UnitTestsRunSubTest( UnitTestsContext *context,
                             int32_t ( *sub_test )( UnitTestsContext *context, void *argument ),
                             void *argument );

// A check whose report shows the condition as written.
#define UNIT_TEST_CHECK( context, group_name, condition ) \
    UnitTestsCheck( ( context ), ( group_name ), ( condition ), #condition )
