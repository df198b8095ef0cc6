/*
 * Runs the parser self-test. It loads the base instruction set and then the core test library into
 * a common parser. For each name in parser_unit_test_names it parses the script into a fresh
 * parser, merges it, links it against the common parser, finds "test" and runs it on one VM
 * thread. The host callbacks send the script's messages to the test output file, which is then
 * compared with a reference file. Menu and property callbacks stop the run, since the test scripts
 * use neither, and every failed check is recorded through UnitTestsCheck.
 */
#include "cs_ms_unit_tests.h"

#include <cstdarg>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_libraries.h"
#include "cs_ms_link.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"
#include "cs_unit_tests_context.h"
#include "cs_vm_flow.h"
#include "cs_vm_thread_context_base.h"

static const error_module_t error_module[] = { "common\\cs_ms_unit_tests.cpp" };

static const char parser_group_name[] = "Parser";
static const char parser_single_group_name[] = "Parser single";

// The tests run in this order. Each name gives three paths: "labels" reads
// scripts_in/labels.sigil, writes labels.txt and compares it with scripts_ref/labels.txt.
const char *const parser_unit_test_names[ PARSER_UNIT_TEST_QTY ] = {
    "argument_passing", "labels", "global_floats", "global_ints", "global_strings", "local_floats",
    "local_ints",       "local_strings", "error1", "error2", "error3", "error4", "error5", "error6", "error7",
    "error8",
};

// Marsaglia's xorshift128 start words: every test script draws the same
// numbers on every run.
static const uint32_t test_random_seed[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };

// --- The test host's callbacks -------------------------------------------------------

int32_t VmLogMessageTest( FILE *file, const char *format, ... ) {
    // The host's log callback: a negative vfprintf result is reported as failure 1, anything else
    // as 0.
    M_ASSERT( file != NULL );
    M_ASSERT( format != NULL );
    va_list arguments;
    va_start( arguments, format );
    const int printed = vfprintf( file, format, arguments );
    va_end( arguments );
    if ( printed < 0 ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmShowMessageTest( void *message_data, const MString *text ) {
    // A NULL text counts as shown, so it is not a failure.
    if ( text == NULL ) {
        return SUCCESS;
    }
    // message_data is taken as the FILE the environment was given. The text passes through "%s",
    // so a '%' in a script's message is printed as it is.
    if ( VmLogMessageTest( (FILE *)message_data, "%s", MStringText( text ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t VmDetachOneThreadTest( vm_thread_context_base_t *thread_context, void *object_pointer ) {
    // The test owns its one thread and destroys it when the run is over.
    return SUCCESS;
}

// Zero ticks for any duration.
int32_t VmSecondsToTicksTest( float seconds ) {
    return 0;
}

void VmMenuClearTest( void *object_pointer ) {
    // The assertion always fails, so a test script that clears a menu ends the run here; the
    // constant's name is what the assertion shows.
    const bool test_scripts_build_no_menus = false;
    M_ASSERT( test_scripts_build_no_menus );
}

int32_t VmMenuSendTest( void *message_data, MTree *menu_tree, MString *refusal ) {
    // Always fails like the menu clear above; the return after it is never reached while the
    // assertion stops the run.
    const bool test_scripts_build_no_menus = false;
    M_ASSERT( test_scripts_build_no_menus );
    return 1;
}

void VmPropertyGetPointerTest( void *object_pointer, const MString *name, void **address, int32_t *type ) {
    // Always fails: no test script may ask for an object property.
    const bool test_scripts_use_no_properties = false;
    M_ASSERT( test_scripts_use_no_properties );
}

// --- The base instruction set --------------------------------------------------------

int32_t TestInstructionSetLoad( InstructionSet *set, bool *success ) {
    M_ASSERT( set != NULL && success != NULL );
    // Resets whatever the set held before, so the load below starts from an empty set.
    InstructionSetDestroy( set );
    InstructionSetInit( set );
    InstructionSetCreate( set );
    InstructionSetClear( set );
    // A refused load sets *success false and still returns 0. The caller checks the flag, and the
    // descriptions are then left unset.
    if ( InstructionSetLoadAppend( set, VM_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                   INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE,
                                   success ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !*success ) {
        return SUCCESS;
    }
    // Descriptions are set only once every instruction and category has loaded.
    if ( InstructionSetSetBaseDescriptions( set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- One test script -----------------------------------------------------------------

// Runs the thread until its run is over, as a host without ticks does: every
// wait is over at once, so a test script runs to its end in one run.
static int32_t TestExecuteVmInstructions( vm_thread_context_base_t *thread, const vm_handler_table_t *handlers,
                                          parser_t *merged, parser_t *common, FILE *output ) {
    // A fresh copy for each run, so every test script starts the generator from the same state.
    // env keeps a pointer to this local, valid only during this call.
    uint32_t random_state[ 4 ] = { test_random_seed[ 0 ], test_random_seed[ 1 ], test_random_seed[ 2 ],
                                   test_random_seed[ 3 ] };
    // No world, menu tree, thread relaunch or event clearing in the test host: those members are
    // NULL.
    vmh_specific_context env;
    env.handlers = handlers;
    env.parser_object = merged;
    env.parser_common = common;
    env.VmDetachOneThread = VmDetachOneThreadTest;
    env.VmRelaunchThread = NULL;
    env.VmClearEvent = NULL;
    env.thread_context = thread;
    env.object_pointer = NULL;
    env.VmShowMessage = VmShowMessageTest;
    env.message_data = output;
    env.VmLogMessage = VmLogMessageTest;
    env.log_file = output;
    env.VmSecondsToTicks = VmSecondsToTicksTest;
    env.world_context = NULL;
    env.menu_tree = NULL;
    env.random_state = random_state;
    env.VmMenuClear = VmMenuClearTest;
    env.VmMenuSend = VmMenuSendTest;
    env.VmPropertyGetPointer = VmPropertyGetPointerTest;

    // Precondition: TestStartThread has already put the thread in a running state.
    const bool has_next = thread->state == THREAD_RUNNING || thread->state == THREAD_RUNNING_AFTER_WAIT;
    M_ASSERT( has_next );
    // Calls repeat until one leaves executed negative.
    thread->executed = 0;
    while ( thread->executed >= 0 ) {
        if ( ThreadExecuteVmInstructions( thread, &env ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Starts the test's one thread at "test" of the merged parser (the object
// space); the script goes away again when the thread returns from it.
static int32_t TestStartThread( vm_thread_context_base_t *thread, int32_t address ) {
    // The thread's scalar state is reset before the start. The address gets the ADDR_OBJECT_SPACE
    // bit because "test" lives in the merged parser, not in the common one.
    vm_thread_context_base_tInitScalar( thread );
    if ( vm_thread_context_base_tStartScalar( thread, address | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_REMOVE_SCRIPT ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Checks 1 to 3 and the run; a failed check ends them, since what follows
// would work on a refused text. *ran: the script ran to its end.
static int32_t ParserExecuteTestSteps( UnitTestsContext *context, parser_t *common, parser_t *test_parser,
                                       parser_t *merged, const vm_handler_table_t *handlers, bool *ran ) {
    *ran = false;
    MString error;
    MStringInit( &error );
    // A non-zero result is an internal failure. A refused text returns 0 with a message in error,
    // which UnitTestsCheck records as a failed check along with the message's text.
    int32_t result = ParserLoadParseAndAnalyzeScriptTextFile( test_parser, &context->input_path, NULL, &error );
    bool passed = result == SUCCESS &&
                  UnitTestsCheck( context, parser_single_group_name, MStringIsEmpty( &error ), MStringText( &error ) );
    if ( passed ) {
        // The parsed script goes into merged, which is the parser that gets linked and run.
        result = ParserMerge( merged, test_parser );
    }
    if ( passed && result == SUCCESS ) {
        // Links merged against the common library parser; link problems arrive in the same error
        // string and are checked the same way.
        result = Link( common, merged, "__test", &error );
        passed = result == SUCCESS && UnitTestsCheck( context, parser_single_group_name, MStringIsEmpty( &error ),
                                                      MStringText( &error ) );
    }
    int32_t address = 0;
    if ( passed && result == SUCCESS ) {
        // The check reads merged's own error_message; the message recorded on failure is the fixed
        // text given here.
        result = ParserFindCoreFunction( merged, MSTRING_LITERAL( "test" ), &address );
        passed = result == SUCCESS && UnitTestsCheck( context, parser_single_group_name,
                                                      MStringIsEmpty( &merged->error_message ),
                                                      "MStringIsEmpty( & parser_cleaned.error_message ) == true" );
    }
    if ( passed && result == SUCCESS ) {
        // The thread exists only in this block and is destroyed whether the start or the run
        // failed. *ran is set only when both succeeded.
        vm_thread_context_base_t thread;
        vm_thread_context_base_tCreate( &thread );
        result = TestStartThread( &thread, address );
        if ( result == SUCCESS ) {
            result = TestExecuteVmInstructions( &thread, handlers, merged, common, context->output_file );
        }
        vm_thread_context_base_tDestroy( &thread );
        *ran = result == SUCCESS;
    }
    MStringDestroy( &error );
    // Only internal failures make this non-zero; failed checks return 0 with *ran false.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Runs one named test inside its own group. The group is opened here and always closed at the end,
// and the output file is closed whether or not the steps succeeded.
static int32_t ParserExecuteTestWithTable( UnitTestsContext *context, parser_t *common,
                                           InstructionSet *instruction_set, const char *test_name,
                                           const vm_handler_table_t *handlers ) {
    UnitTestsGroupBegin( context );
    MString input_name;
    MString output_name;
    MString reference_name;
    MStringInit( &input_name );
    MStringInit( &output_name );
    MStringInit( &reference_name );
    // For "labels": "scripts_in/labels.sigil", then "labels.txt", then "scripts_ref/labels.txt".
    // Each later step runs only if the one before succeeded.
    int32_t result = MStringPrintf2( true, &input_name, "scripts_in/%s.sigil", test_name );
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &output_name, "%s.txt", test_name );
    }
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &reference_name, "scripts_ref/%s.txt", test_name );
    }
    if ( result == SUCCESS ) {
        result = UnitTestsSetFiles( context, MStringText( &input_name ), MStringText( &output_name ),
                                    MStringText( &reference_name ) );
    }
    MStringDestroy( &input_name );
    MStringDestroy( &output_name );
    MStringDestroy( &reference_name );
    if ( result == SUCCESS ) {
        result = UnitTestsOpenOutputFile( context );
    }
    if ( result == SUCCESS ) {
        parser_t test_parser;
        parser_t merged;
        parser_tCreate( &test_parser );
        parser_tCreate( &merged );
        // Both parsers share the context's file, the instruction set and the debug setting.
        ParserConfigure( &test_parser, context->file, instruction_set, context->debug );
        ParserConfigure( &merged, context->file, instruction_set, context->debug );
        bool ran = false;
        result = ParserExecuteTestSteps( context, common, &test_parser, &merged, handlers, &ran );
        parser_tDestroy( &test_parser );
        parser_tDestroy( &merged );
        // An error from closing the file is kept only when the steps themselves succeeded, so the
        // first failure is the one reported.
        const int32_t closed = UnitTestsCloseOutputFile( context );
        if ( result == SUCCESS ) {
            result = closed;
        }
        // The comparison happens only when the script ran to its end. A refused text already has
        // its failed check and no output worth comparing.
        if ( result == SUCCESS && ran ) {
            bool identical = false;
            result = UnitTestsAreFilesIdentical( context, &identical );
            if ( result == SUCCESS ) {
                UNIT_TEST_CHECK( context, parser_single_group_name, identical == true );
            }
        }
    }
    // A failing group end makes the whole test fail even if every step succeeded.
    if ( UnitTestsGroupEnd( context, parser_single_group_name ) != SUCCESS ) {
        result = 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The handler table of the test host: the base instructions alone.
static int32_t TestVmHandlersCreate( vm_handler_table_t *test_vm_handlers ) {
    VmHandlerTableInit( test_vm_handlers );
    // Only the base handlers are used (vm_base_handlers), with no extra table (NULL, 0).
    if ( VmHandlerTableCreate( test_vm_handlers, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, NULL, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Runs one test by name on a handler table of its own, destroyed after the run whatever its
// result.
int32_t ParserExecuteTest( UnitTestsContext *context, parser_t *common, InstructionSet *instruction_set,
                           const char *test_name ) {
    M_ASSERT( context != NULL && common != NULL && instruction_set != NULL && test_name != NULL );
    vm_handler_table_t test_vm_handlers;
    if ( TestVmHandlersCreate( &test_vm_handlers ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t result =
        ParserExecuteTestWithTable( context, common, instruction_set, test_name, &test_vm_handlers );
    VmHandlerTableDestroy( &test_vm_handlers );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The whole self-test -------------------------------------------------------------

struct parser_single_test_t {
    // Carries what ParserSingleSubTest needs through the untyped argument of UnitTestsRunSubTest;
    // every pointer belongs to ParserUnitTestsRun.
    parser_t *common;
    InstructionSet *instruction_set;
    const vm_handler_table_t *handlers;
    const char *name;
};

static int32_t ParserSingleSubTest( UnitTestsContext *context, void *argument ) {
    // The argument is always the parser_single_test_t that ParserUnitTestsRun builds for each
    // name.
    const parser_single_test_t *test = (const parser_single_test_t *)argument;
    if ( ParserExecuteTestWithTable( context, test->common, test->instruction_set, test->name, test->handlers ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Everything after the instruction set: the library and the test scripts.
static int32_t ParserUnitTestsRun( UnitTestsContext *context, InstructionSet *instruction_set ) {
    parser_t common;
    parser_tCreate( &common );
    ParserConfigure( &common, context->file, instruction_set, context->debug );
    MArray lines;
    MArrayCreate( &lines, sizeof( MString ), &mstring_class_methods );
    MString error;
    MStringInit( &error );
    vm_handler_table_t test_vm_handlers;
    // Initialized here so the Destroy at the end has a valid table even when the library fails its
    // check and creation is skipped.
    VmHandlerTableInit( &test_vm_handlers );

    // The core test library goes into common, which every test script is then linked against. A
    // library with errors fails the check and no test script runs.
    int32_t result = LoadVMRoutines( &common, MSTRING_LITERAL( CORE_TEST_LIBRARY_FILE ), &lines, context->file,
                                     instruction_set, NULL, context->debug, &error );
    bool loaded = result == SUCCESS &&
                  UnitTestsCheck( context, parser_group_name, MStringIsEmpty( &error ), MStringText( &error ) );
    if ( loaded ) {
        result = TestVmHandlersCreate( &test_vm_handlers );
    }
    // The loop stops at the first internal failure. A test whose checks fail does not stop the
    // ones after it.
    for ( int32_t i = 0; i < PARSER_UNIT_TEST_QTY && loaded && result == SUCCESS; i++ ) {
        parser_single_test_t test = { &common, instruction_set, &test_vm_handlers, parser_unit_test_names[ i ] };
        result = UnitTestsRunSubTest( context, ParserSingleSubTest, &test );
    }
    VmHandlerTableDestroy( &test_vm_handlers );
    MStringDestroy( &error );
    MArrayDestroy( &lines );
    parser_tDestroy( &common );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ParserUnitTests( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    int32_t result = SUCCESS;
    // Without UNIT_TESTS_FLAG_FILES nothing is loaded or run; only the group is opened and closed.
    if ( ( context->flags & UNIT_TESTS_FLAG_FILES ) != 0 ) {
        InstructionSet instruction_set;
        InstructionSetInit( &instruction_set );
        InstructionSetCreate( &instruction_set );
        bool success = false;
        result = TestInstructionSetLoad( &instruction_set, &success );
        // The set is configured, and the library and scripts run, only after a load that succeeded
        // and passed its check.
        if ( result == SUCCESS && UNIT_TEST_CHECK( context, parser_group_name, success == true ) ) {
            result = InstructionSetConfigure( &instruction_set );
            if ( result == SUCCESS ) {
                result = ParserUnitTestsRun( context, &instruction_set );
            }
        }
        InstructionSetDestroy( &instruction_set );
        // Closes an output file that is still open after the runs; a failure to close it fails the
        // whole test.
        if ( context->output_file != NULL && UnitTestsCloseOutputFile( context ) != SUCCESS ) {
            result = 1;
        }
    }
    // The summary line is written whatever happened.
    if ( UnitTestsGroupEnd( context, parser_group_name ) != SUCCESS ) {
        result = 1;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
