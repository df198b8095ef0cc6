/*
 * Holds the state of one self-test run, from configuration through the report.
 * UnitTestsContextConfigure sets the flags and the two folders. Each group then zeroes the
 * counters with UnitTestsGroupBegin, counts checks with UnitTestsCheck, which appends a line for
 * each failure, and appends its summary with UnitTestsGroupEnd. File tests call UnitTestsSetFiles,
 * open and close the output, then call UnitTestsAreFilesIdentical. UnitTestsRunSubTest saves the
 * group's counters around a nested group and merges them back, and Destroy returns everything to
 * the Init state.
 */
#include "cs_unit_tests_context.h"

#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_log.h"
#include "sys_file.h"

// The first entry names the module; ERROR_PUSH reports the kinds defined below, whose numbers
// match the comments beside the messages.
static const error_module_t error_module[] = {
    "common\\cs_unit_tests_context.cpp",
    "Unexpected error during unit test execution (file comparison).",  // 100
    "Unexpected error during unit test execution (file open).",        // 101
    "Unexpected error during unit test execution (file close).",       // 102
};

#define ERROR_KIND_FILE_COMPARISON 100
#define ERROR_KIND_FILE_OPEN 101
#define ERROR_KIND_FILE_CLOSE 102

void UnitTestsContextInit( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    context->flags = 0;
    context->debug = 0;
    context->dev = 0;
    context->file = NULL;
    MStringInit( &context->input_folder );
    MStringInit( &context->output_folder );
    MStringInit( &context->input_path );
    MStringInit( &context->output_path );
    context->output_file = NULL;
    MStringInit( &context->reference_path );
    context->all_passed = true;
    MStringInit( &context->report );
    MStringInit( &context->file_problems );
    // The counters are zeroed through UnitTestsGroupBegin, so Init leaves no field unset.
    UnitTestsGroupBegin( context );
}

int32_t UnitTestsContextConfigure( UnitTestsContext *context, uint8_t debug, uint8_t dev,
                                   const MString *input_base, const MString *output_base ) {
    M_ASSERT( context != NULL );
    // With debug the flags are 13, which holds UNIT_TESTS_FLAG_FILES beside UNIT_TESTS_FLAG_RUN;
    // without it, only RUN, so no file test runs.
    context->flags = debug ? UNIT_TESTS_FLAGS_DEBUG : UNIT_TESTS_FLAGS_RELEASE;
    context->debug = debug;
    context->dev = dev;
    // A second Configure starts from scratch: counters, all_passed, report and problems are reset
    // before the folders are set.
    UnitTestsGroupBegin( context );
    context->all_passed = true;
    MStringEmpty( &context->report );
    MStringEmpty( &context->file_problems );
    // The first argument is true here, where a folder is set whole, and false where report lines
    // pile up. When the first print fails, the second is never tried.
    if ( MStringPrintf2( true, &context->input_folder, "%s/unit_tests_input", MStringText( input_base ) ) !=
             SUCCESS ||
         MStringPrintf2( true, &context->output_folder, "%s/unit_tests_output", MStringText( output_base ) ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsContextCreateDirectories( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    // A folder that cannot be made is described in file_problems while the call still succeeds;
    // only a failure of the call itself returns 1.
    if ( FileSystemCreateOrCheckDirectory( &context->output_folder, &context->file_problems ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void UnitTestsContextSetLogFile( UnitTestsContext *context, FILE *file ) {
    M_ASSERT( context != NULL );
    context->file = file;
}

void UnitTestsContextDestroy( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    if ( context->output_file != NULL ) {
        // Only a test that failed half-way leaves its output open; what it wrote
        // is of no use to anybody.
        SysFileClose( context->output_file );
        context->output_file = NULL;
    }
    MStringDestroy( &context->input_folder );
    MStringDestroy( &context->output_folder );
    MStringDestroy( &context->input_path );
    MStringDestroy( &context->output_path );
    MStringDestroy( &context->reference_path );
    MStringDestroy( &context->report );
    MStringDestroy( &context->file_problems );
    // Leaves every field as Init sets it, so the context can be configured and used again.
    UnitTestsContextInit( context );
}

// path = folder/name, or empty for a NULL name.
static int32_t UnitTestsJoinPath( MString *path, const MString *folder, const char *name ) {
    // Emptying rather than leaving the path keeps a test without that file from seeing the
    // previous test's path.
    if ( name == NULL ) {
        MStringEmpty( path );
        return SUCCESS;
    }
    if ( MStringPrintf2( true, path, "%s/%s", MStringText( folder ), name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsSetFiles( UnitTestsContext *context, const char *input_name, const char *output_name,
                           const char *reference_name ) {
    M_ASSERT( context != NULL );
    // The reference is read from the input folder and the output is written to the output folder.
    // A failed join stops the chain, so later paths keep their old values.
    if ( UnitTestsJoinPath( &context->input_path, &context->input_folder, input_name ) != SUCCESS ||
         UnitTestsJoinPath( &context->output_path, &context->output_folder, output_name ) != SUCCESS ||
         UnitTestsJoinPath( &context->reference_path, &context->input_folder, reference_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsOpenOutputFile( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    // Opening twice is not allowed; every open must be paired with UnitTestsCloseOutputFile.
    M_ASSERT( context->output_file == NULL );
    context->output_file = SysFileOpen( MStringText( &context->output_path ), "wb" );
    if ( context->output_file == NULL ) {
        ERROR_PUSH( ERROR_KIND_FILE_OPEN );
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsCloseOutputFile( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    M_ASSERT( context->output_file != NULL );
    int32_t result = SysFileClose( context->output_file );
    // The handle is dropped even when the close fails, so Destroy never closes it a second time.
    context->output_file = NULL;
    if ( result != 0 ) {
        ERROR_PUSH( ERROR_KIND_FILE_CLOSE );
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsAreFilesIdentical( UnitTestsContext *context, bool *identical ) {
    M_ASSERT( context != NULL && identical != NULL );
    // Emptying first means only this comparison's problems decide the result.
    MStringEmpty( &context->file_problems );
    if ( FileSystemCompareTwoFiles( &context->output_path, &context->reference_path, identical,
                                    &context->file_problems ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        ERROR_PUSH( ERROR_KIND_FILE_COMPARISON );
        return 1;
    }
    // The comparison can return 0 and still record a problem; that case is a failure too, whatever
    // *identical holds.
    if ( !MStringIsEmpty( &context->file_problems ) ) {
        // The message says only that the comparison broke; the log keeps what broke.
        if ( context->file != NULL ) {
            LogPrintf( context->file, "%s\n", MStringText( &context->file_problems ) );
        }
        ERROR_PUSH( ERROR_KIND_FILE_COMPARISON );
        return 1;
    }
    return SUCCESS;
}

// --- Counting ----------------------------------------------------------------

void UnitTestsGroupBegin( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    // Only the per-group counters reset: all_passed and the report carry over from one group to
    // the next.
    context->tests_run = 0;
    context->tests_passed = 0;
    context->sub_tests = 0;
    context->report_failed = false;
}

bool UnitTestsIsVerbose( const UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    // Both conditions are needed: a verbose flag with no file has nowhere to dump.
    return ( context->flags & UNIT_TESTS_FLAG_VERBOSE ) != 0 && context->file != NULL;
}

bool UnitTestsCheck( UnitTestsContext *context, const char *group_name, bool condition,
                     const char *condition_text ) {
    M_ASSERT( context != NULL );
    // Every check counts as run; only one whose condition holds also counts as passed.
    context->tests_run++;
    if ( condition ) {
        context->tests_passed++;
        return true;
    }
    // When the failure line cannot be appended, report_failed makes UnitTestsGroupEnd return 1;
    // the check itself still returns false.
    if ( MStringPrintf2( false, &context->report, "%s: Test failed: '%s'\n", group_name, condition_text ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        context->report_failed = true;
    }
    return false;
}

int32_t UnitTestsGroupEnd( UnitTestsContext *context, const char *group_name ) {
    M_ASSERT( context != NULL );
    int32_t result;
    // For example, 5 of 6 checks passing with one sub-test gives "<group>: 5 / 6 test(s) passed
    // (including 1 sub-test(s)).".
    if ( context->sub_tests > 0 ) {
        result = MStringPrintf2( false, &context->report, "%s: %d / %d test(s) passed (including %d sub-test(s)).\n",
                                 group_name, (int)context->tests_passed, (int)context->tests_run,
                                 (int)context->sub_tests );
    } else {
        result = MStringPrintf2( false, &context->report, "%s: %d / %d test(s) passed.\n", group_name,
                                 (int)context->tests_passed, (int)context->tests_run );
    }
    // all_passed is cleared even when the summary line could not be printed.
    if ( context->tests_passed != context->tests_run ) {
        context->all_passed = false;
    }
    // Fails for this line or for any line lost earlier in the group.
    if ( result != SUCCESS || context->report_failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UnitTestsRunSubTest( UnitTestsContext *context,
                             int32_t ( *sub_test )( UnitTestsContext *context, void *argument ),
                             void *argument ) {
    M_ASSERT( context != NULL && sub_test != NULL );
    // A sub-test is a group, so it restarts the counters; the caller's counts are saved here and
    // added back. Example: the group has 4 run and 4 passed, and the sub-test has 3 run and 2
    // passed, so the group ends with 7 run, 6 passed and 1 sub-test.
    unit_tests_counters_t saved = { context->tests_run, context->tests_passed, context->sub_tests,
                                    context->report_failed };
    int32_t result = sub_test( context, argument );
    context->tests_run += saved.tests_run;
    context->tests_passed += saved.tests_passed;
    // The sub-test's own nested sub-tests are kept, plus one for the sub-test itself.
    context->sub_tests = saved.sub_tests + context->sub_tests + 1;
    // A lost report line in either the group or the sub-test keeps the group failing.
    context->report_failed = context->report_failed || saved.report_failed;
    // The counts are merged even when the sub-test failed to run.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
