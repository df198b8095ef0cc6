// The script self-test: the start-up check that Sigilcode still compiles, links
// and runs as it should on this build.
//
// It builds the base instruction set, loads the test library
// (data\scripts\core_test.lst) into a common parser, then compiles and runs
// each test script of the developer data folder on a small test host and
// compares what the script showed with a reference listing:
//
//   <dev_data>/unit_tests_input/scripts_in/<name>.sigil    the script; its
//                                                          entry is "test"
//   <dev_data>/unit_tests_input/scripts_ref/<name>.txt     what it must show
//   <appdata>/unit_tests_output/<name>.txt                 what it showed
//
// The test host shows a message by writing it to the output file as it is,
// with nothing added, so a reference holds exactly the shown texts (script
// errors and "Spell stopped." included). Waits complete at once; the random
// generator is seeded afresh for every script, so each run shows the same.
// Menus and properties do not exist there: a test script that uses them ends
// the program.
//
// It runs with the file tests (flag 8 of the test context, which start-up sets
// with the debug flag); otherwise its report line shows 0 / 0. Each script is
// one sub-test "Parser single" of four checks: it compiles, it links against
// the library, it has a script "test" without parameters, its output matches.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_mstring.h"

struct InstructionSet;
struct MTree;
struct UnitTestsContext;
struct parser_t;
struct vm_thread_context_base_t;

// The sixteen test scripts, in the order they run.
#define PARSER_UNIT_TEST_QTY 16
extern const char *const parser_unit_test_names[ PARSER_UNIT_TEST_QTY ];

// Empties the set, appends the base layer (90 instructions, 7 categories, from
// the base list files) and describes it. A list file that cannot be read gives
// *success false and leaves the instructions undescribed. 0/1.
int32_t TestInstructionSetLoad( InstructionSet *set, bool *success );

// One test script, as the sub-test "Parser single" of the context. The common
// parser holds the test library; instruction_set is the base set. A check
// that fails is reported, not returned; 1 only when the test could not run
// (a file, an allocation, a failing instruction).
int32_t ParserExecuteTest( UnitTestsContext *context, parser_t *common, InstructionSet *instruction_set,
                           const char *test_name );

// The group "Parser": every test script in order. 0/1 as above.
int32_t ParserUnitTests( UnitTestsContext *context );

// --- The test host's callbacks -------------------------------------------------------

// message_data is the output FILE; a NULL text writes nothing.
int32_t VmShowMessageTest( void *message_data, const MString *text );
// Prints to the file (both must be given); a negative print result fails.
int32_t VmLogMessageTest( FILE *file, const char *format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );
int32_t VmDetachOneThreadTest( vm_thread_context_base_t *thread_context, void *object_pointer );
// Waits complete at once.
int32_t VmSecondsToTicksTest( float seconds );
// Test scripts may neither build menus nor use properties: fatal.
void VmMenuClearTest( void *object_pointer );
int32_t VmMenuSendTest( void *message_data, MTree *menu_tree, MString *refusal );
void VmPropertyGetPointerTest( void *object_pointer, const MString *name, void **address, int32_t *type );
