// Flow control on hand-assembled code in the base test host: calls with
// arguments by reference, the call-depth and stack limits, locals made by the
// create instructions, return and abort, the waits, the jumps and error
// control; also the base handler table's order and the variable lengths.
#include "vm_base_test_host.h"

#include <cmath>
#include <limits>

#include "cs_ms_link.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_unit_tests.h"

using namespace vm_test;

namespace {

// Drives hand-assembled and compiled byte code through the VM's instruction loop in the base test
// host, and checks what the host records afterwards: variable values and use counts, the text
// shown, the thread's state, stack, bp and error fields, and the detached and removed counters.
// Most tests build scripts from raw words with Script or AddScript, start a thread on them, call
// Run, RunEntity or the loop directly, and compare against numbers traced by hand. The later tests
// build every script twice, once on ours and once on a yardstick host made with a third
// constructor argument. Their snapshots must be equal after every run or step, across common,
// object-space and entity hosts, with and without PadCode. Host instructions added with
// VmHandlerTableCreate at opcode VM_BASE_INSTRUCTION_QTY move the parser or swap stack slots
// mid-run, to check that the loop reads again what a called handler may have changed. damaged_text
// is the message every damaged-code case expects.
const std::string damaged_text = "The spell is damaged, it failed.\n";

// A stack operand: slot index relative to the frame.
int32_t Slot( int32_t index ) {
    // Sets the ADDR_IN_STACK flag on the index. The frame test below reads the frame's layout from
    // the stack: slot 0 holds the return address, slot 1 the caller's bp, and slot 2 onward the
    // call's arguments, followed by the slots _alloc adds.
    return ADDR_IN_STACK | index;
}

// Returns the float's bit pattern as a code word, so _createf can carry a fractional literal;
// memcpy copies the four bytes without reading the float through an int pointer.
int32_t FloatBits( float value ) {
    int32_t bits;
    memcpy( &bits, &value, sizeof( bits ) );
    return bits;
}

// Fixture with no members of its own: every test builds its own Host, so no state carries from one
// test to the next.
class VmFlowTest : public VmBaseTest {};

// =============================================================================
// The base table
// =============================================================================

TEST_F( VmFlowTest, BaseTableRowsSitAtTheirOpcodesInTheInstructionSetOrder ) {
    // Sample rows of the base table, each with the name its opcode must carry; the indices are
    // spread over the whole table, so a row inserted or dropped anywhere shows up as a wrong name.
    const struct {
        int32_t opcode;
        const char *name;
    } rows[] = {
        { 0, "_halt0" },           { 2, "_exec" },
        { 7, "_createc" },         { 8, "set number" },
        { 12, "return" },          { 15, "wait ticks" },
        { 22, "if no error go to label" }, { 26, "get_last_error" },
        { 27, "increase number" }, { 46, "is equal to custom" },
        { 50, "constrain" },       { 51, "append text" },
        { 62, "msglog" },          { 63, "menu_clear_all" },
        { 80, "menu_set_style" },  { 81, "property_print" },
        { 89, "property_gets" },
    };
    // Indexes the table directly by opcode, so a pass means the row sits at that index, not merely
    // somewhere in the table.
    for ( const auto &row : rows ) {
        EXPECT_STREQ( vm_base_handlers[ row.opcode ].name, row.name ) << "row out of place at " << row.opcode;
    }
    // Each row from 0 to VM_BASE_INSTRUCTION_QTY - 1 must carry its own index as opcode and a
    // non-null handler; that is what lets the table be indexed by opcode with no gaps.
    for ( int32_t i = 0; i < VM_BASE_INSTRUCTION_QTY; i++ ) {
        EXPECT_EQ( vm_base_handlers[ i ].opcode, i );
        EXPECT_NE( vm_base_handlers[ i ].handler, nullptr );
    }
    // Pointer equality ties a few opcodes to their handler functions, so a row with the right name
    // but another function still fails.
    EXPECT_EQ( vm_base_handlers[ INSTR_RETURN ].handler, vmReturn );
    EXPECT_EQ( vm_base_handlers[ VM_OP_CONSTRAIN ].handler, vmConstrain );
    EXPECT_EQ( vm_base_handlers[ VM_OP_MSGLOG ].handler, vmMsgLog );
    EXPECT_EQ( vm_base_handlers[ VM_OP_MENU_SET_STYLE ].handler, vmMenuSetStyle );
    EXPECT_EQ( vm_base_handlers[ VM_OP_PROPERTY_GETS ].handler, vmPropertyGetS );
}

// Lengths count words including the opcode, and -1 marks code that cannot be decoded. A call takes
// 3 words plus its argument count: two arguments give 5. A text literal takes opcode, slot and
// length, then ceil((length + 1) / 4) words for the bytes and the NUL. Length 3 needs 4 bytes, one
// word, 4 in all; length 4 needs 5 bytes, two words, 5 in all. A custom literal is 6 words and is
// valid only with a data length of 8.
TEST_F( VmFlowTest, InstructionLengthsFollowTheCodeLayouts ) {
    Host host;
    const struct {
        const char *fault;
        std::vector<int32_t> words;
        int32_t length;
    } cases[] = {
        { "call with two arguments", { VM_OP_EXEC, 5, 2, 7, 8 }, 5 },
        { "call without arguments", { VM_OP_EXEC, 5, 0 }, 3 },
        { "call whose arguments run past the code", { VM_OP_EXEC, 5, 3, 7 }, -1 },
        { "call with a negative count", { VM_OP_EXEC, 5, -1 }, -1 },
        { "empty text literal: its NUL takes a word", { VM_OP_CREATES, Slot( 2 ), 0, 0 }, 4 },
        { "text of three bytes fits one word with its NUL", { VM_OP_CREATES, Slot( 2 ), 3, 0 }, 4 },
        { "text of four bytes needs a second word", { VM_OP_CREATES, Slot( 2 ), 4, 0, 0 }, 5 },
        { "text literal cut short", { VM_OP_CREATES, Slot( 2 ), 4, 0 }, -1 },
        { "text literal with a negative length", { VM_OP_CREATES, Slot( 2 ), -4, 0 }, -1 },
        { "custom literal", { VM_OP_CREATEC, Slot( 2 ), 7000, 8, 2, 0 }, 6 },
        { "custom literal whose length is not 8", { VM_OP_CREATEC, Slot( 2 ), 7000, 7, 2, 0 }, -1 },
        { "label jump", { VM_OP_GO_TO_LABEL, -4 }, 2 },
        { "constrain", { VM_OP_CONSTRAIN, 1, 2, 3 }, 4 },
        { "menu_add_button", { VM_OP_MENU_ADD_BUTTON, 1, 2, 3, 4 }, 5 },
    };
    for ( const auto &c : cases ) {
        // The word count passed in lets the length function tell a complete call or literal from
        // one that runs past the code: three arguments announced with one word left gives -1.
        EXPECT_EQ( VmInstructionLength( &host.table, c.words.data(), (int32_t)c.words.size() ), c.length ) << c.fault;
    }
}

// =============================================================================
// Calls
// =============================================================================

TEST_F( VmFlowTest, CallPassesArgumentsByReference ) {
    Host host;
    const int32_t x = host.Int( 41 );
    const int32_t one = host.Int( 1 );
    // The callee adds slot 3 to slot 2, which hold one and x by reference, so x goes from 41 + 1
    // to 42 in the caller's own variable.
    const int32_t callee = host.AddScript( &host.common, "callee",
                                           { VM_OP_ADD_NUMBER, Slot( 2 ), Slot( 3 ), INSTR_RETURN } );
    const int32_t caller = host.AddScript( &host.common, "caller", { VM_OP_EXEC, callee, 2, x, one, INSTR_RETURN } );
    host.Start( caller );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( x ), 42 ) << "the callee's change did not reach the caller's variable";
    // The call adds a use to each argument for the frame's life (2 uses in the frame test below);
    // the return must release it, leaving 1.
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, x ), 1 ) << "the argument's use was not given back";
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, one ), 1 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.detached, 1 );
    EXPECT_EQ( host.shown, "" );
}

TEST_F( VmFlowTest, CallFramesHoldReturnAddressCallerBpAndTheStackTrace ) {
    Host host;
    const int32_t x = host.Int( 0 );
    // The callee waits, so the frame can be looked at.
    const int32_t callee = host.AddScript( &host.common, "callee", { VM_OP_YIELD, INSTR_RETURN } );
    // The caller starts with a NOP, so its call sits at offset 1 and spans four words (opcode,
    // callee, count 1, x); the return address is therefore caller + 5.
    const int32_t caller = host.AddScript( &host.common, "caller", { VM_OP_NOP, VM_OP_EXEC, callee, 1, x, INSTR_RETURN } );
    host.Start( caller );
    ASSERT_EQ( host.Run(), SUCCESS );
    // The top frame has bp 0, so the callee's frame starts at 2: slot 0 holds the return address,
    // slot 1 the caller's bp 0, slot 2 the argument, and sp is 2 + 3 = 5.
    ASSERT_EQ( host.thread.bp, 2 );
    EXPECT_EQ( host.thread.stack[ 2 ], caller + 5 ) << "return address is not the word after the call";
    EXPECT_EQ( host.thread.stack[ 3 ], 0 ) << "caller's bp not saved";
    EXPECT_EQ( host.thread.stack[ 4 ], x );
    EXPECT_EQ( host.thread.sp, 5 );
    // The stack trace lists the caller, then the callee. While the argument sits on the stack, x
    // counts 2 uses.
    ASSERT_EQ( host.thread.stack_trace.nb_elements, 2 );
    EXPECT_EQ( MARRAY_AT( &host.thread.stack_trace, int32_t, 1 ), callee );
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, x ), 2 );
    // The second run resumes after the yield and returns from both frames; the callee's return
    // releases x's extra use.
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, x ), 1 );
}

TEST_F( VmFlowTest, EndlessRecursionStopsAtTheCallDepthLimit ) {
    Host host;
    const int32_t x = host.Int( 0 );
    // Each frame: return address, bp, one argument.
    const int32_t script = host.Script( { VM_OP_INCREASE_NUMBER, x, VM_OP_EXEC, 0, 1, x, INSTR_RETURN } );
    // The call's target word at offset 3 can only name the script once its address is known, so it
    // is patched in the common byte code after the script was added.
    MARRAY_AT( &host.common.byte_code, int32_t, script + 3 ) = script;
    host.Start( script );
    ASSERT_EQ( host.Run(), SUCCESS );
    // The depth limit ends the recursion with its own message, not the stack overflow one, and the
    // thread still detaches once.
    EXPECT_EQ( host.shown, "Maximum script call depth reached, aborting.\n" );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.detached, 1 );
    // From sp 2, 3 slots a call: the 73rd call would need slot 221.
    EXPECT_EQ( host.IntOf( x ), 73 );
    // Aborting unwinds every frame: each call's use of x is released and the stack trace is
    // emptied.
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, x ), 1 ) << "the aborted frames kept uses of x";
    EXPECT_EQ( host.thread.stack_trace.nb_elements, 0 );
}

TEST_F( VmFlowTest, AllocReservesEmptySlotsUpToTheStackSize ) {
    // From sp 2, asking for VM_STACK_SIZE - 2 slots ends exactly at VM_STACK_SIZE and is accepted.
    // One slot more crosses the end and aborts with the overflow message; sp_after -1 marks that
    // case, which has no stack left to read.
    const struct {
        const char *fault;
        int32_t slots;
        std::string shown;
        int32_t sp_after;
    } cases[] = {
        { "the last slots of the stack refused", VM_STACK_SIZE - 2, "", VM_STACK_SIZE },
        { "a frame past the stack accepted", VM_STACK_SIZE - 1, "Stack overflow, aborting.\n", -1 },
    };
    for ( const auto &c : cases ) {
        Host host;
        host.Start( host.Script( { VM_OP_ALLOC, c.slots, VM_OP_YIELD, INSTR_RETURN } ) );
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, c.shown ) << c.fault;
        // Only an accepted alloc reaches the yield, so only then can sp and the new slots be read.
        // Each new slot holds -1, checked at both ends, and a second run lets the script return.
        if ( c.sp_after >= 0 ) {
            EXPECT_EQ( host.thread.sp, c.sp_after ) << c.fault;
            EXPECT_EQ( host.thread.stack[ 2 ], -1 ) << c.fault;
            EXPECT_EQ( host.thread.stack[ VM_STACK_SIZE - 1 ], -1 ) << c.fault;
            ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        }
        // Both cases end the thread and detach it once: the overflow through the abort, the
        // accepted alloc through its return.
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
        EXPECT_EQ( host.detached, 1 ) << c.fault;
    }
}

// =============================================================================
// Locals
// =============================================================================

TEST_F( VmFlowTest, CreateInALoopKeepsTheVariableAndResetsItsValue ) {
    Host host;
    const int32_t ten = host.Int( 10 );
    const int32_t counter = host.Int( 0 );
    const int32_t three = host.Int( 3 );
    const int32_t seen = host.Int( 0 );
    // Live variables are counted before the script makes its local, so any difference afterwards
    // is exactly the locals it made.
    const int32_t live_before = VarManagerLiveCount( &host.common.var_manager );
    // The loop body runs from offset 2 three times. _createi resets slot 2 to 5 on each pass, so
    // seen is 5 + 10 = 15 every time rather than 15, 25, 35. The jump at 16 with offset 2 - 16
    // lands on 2.
    const std::vector<int32_t> words = {
        VM_OP_ALLOC, 1,                                    // 0
        VM_OP_CREATEI, Slot( 2 ), 5,                       // 2: loop
        VM_OP_ADD_NUMBER, Slot( 2 ), ten,                  // 5
        VM_OP_SET_NUMBER, seen, Slot( 2 ),                 // 8
        VM_OP_INCREASE_NUMBER, counter,                    // 11
        VM_OP_IS_LESS_THAN_NUMBER, counter, three,         // 13
        VM_OP_IF_TRUE_GO_TO_LABEL, 2 - 16,                 // 16
        VM_OP_YIELD,                                       // 18
        INSTR_RETURN,
    };
    host.Start( host.Script( words ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( counter ), 3 );
    EXPECT_EQ( host.IntOf( seen ), 15 ) << "the local kept its value instead of being reset";
    // Three passes of _createi on the same slot leave one new variable, reused and reset each
    // time, not three.
    EXPECT_EQ( VarManagerLiveCount( &host.common.var_manager ), live_before + 1 ) << "a new local per loop";
    ASSERT_EQ( host.Run(), SUCCESS );
    // The second run returns from the frame, and that frees its local.
    EXPECT_EQ( VarManagerLiveCount( &host.common.var_manager ), live_before ) << "the local outlived its frame";
}

TEST_F( VmFlowTest, CreateInstructionsGiveTheirInitialValues ) {
    Host host;
    const int32_t number = host.Int( 0 );
    const int32_t fractional = host.Float( 0.0f );
    const int32_t text = host.Text( "old" );
    // Starts as "old", so an empty result proves the length-0 literal replaced it.
    const int32_t empty = host.Text( "old" );
    const int32_t custom = host.Custom( 0, 0 );
    int32_t hello_words[ 2 ] = {};
    // "hello" with its NUL is 6 bytes, copied into two zeroed words; _creates with length 5 reads
    // ceil(6 / 4) = 2 words.
    memcpy( hello_words, "hello", 6 );
    // Slots 2 to 6 get an integer, a fractional, two texts and a custom value. Each is then copied
    // into a global, so the globals show what the create instruction gave, and _is_empty reads
    // slot 5 directly into the test flag.
    const std::vector<int32_t> words = {
        VM_OP_ALLOC, 5,
        VM_OP_CREATEI, Slot( 2 ), -7,
        VM_OP_CREATEF, Slot( 3 ), FloatBits( 2.5f ),
        VM_OP_CREATES, Slot( 4 ), 5, hello_words[ 0 ], hello_words[ 1 ],
        VM_OP_CREATES, Slot( 5 ), 0, 0,
        VM_OP_CREATEC, Slot( 6 ), VARIABLE_TYPE_WIDGET_STACK_TYPE, 8, 3, 0x1234,
        VM_OP_SET_NUMBER, number, Slot( 2 ),
        VM_OP_SET_FRACTIONAL, fractional, Slot( 3 ),
        VM_OP_SET_TEXT, text, Slot( 4 ),
        VM_OP_SET_TEXT, empty, Slot( 5 ),
        VM_OP_IS_EMPTY, Slot( 5 ),
        VM_OP_SET_VALUE, custom, Slot( 6 ),
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, "" );
    EXPECT_EQ( host.IntOf( number ), -7 );
    EXPECT_EQ( host.FloatOf( fractional ), 2.5f );
    EXPECT_EQ( host.TextOf( text ), "hello" );
    EXPECT_EQ( host.TextOf( empty ), "" );
    EXPECT_EQ( host.thread.test, 1 ) << "a text created with length 0 is not empty";
    const MCustomVariable value = host.CustomOf( custom );
    EXPECT_EQ( value.type, VARIABLE_TYPE_WIDGET_STACK_TYPE );
    EXPECT_EQ( value.data_length, 8 );
    EXPECT_EQ( value.data.words[ 1 ], 3u ) << "the upper word comes first in the code";
    EXPECT_EQ( value.data.words[ 0 ], 0x1234u );
}

TEST_F( VmFlowTest, LocalsOfAnObjectSpaceLiveInTheObjectParser ) {
    Host host( true );
    const int32_t common_live = VarManagerLiveCount( &host.common.var_manager );
    // Host(true) gives the host an object space. A script added to host.object creates its local
    // there, so the slot holds an address flagged ADDR_OBJECT_SPACE and only the object parser's
    // live count rises.
    const int32_t script = host.AddScript( &host.object, "s", { VM_OP_ALLOC, 1, VM_OP_CREATEI, Slot( 2 ), 9, VM_OP_YIELD,
                                                                INSTR_RETURN } );
    host.Start( script );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.thread.stack[ 2 ] & ADDR_OBJECT_SPACE, ADDR_OBJECT_SPACE );
    EXPECT_EQ( host.IntOf( host.thread.stack[ 2 ] ), 9 );
    EXPECT_EQ( VarManagerLiveCount( &host.object.var_manager ), 1 );
    EXPECT_EQ( VarManagerLiveCount( &host.common.var_manager ), common_live );
    // The return frees the object-space local, leaving the object parser with no live variables.
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( VarManagerLiveCount( &host.object.var_manager ), 0 );
}

TEST_F( VmFlowTest, DamagedCodeStopsTheThreadInsteadOfTheProgram ) {
    // Each case must end in the damaged message, a stopped thread and one detach, while Execute
    // itself still succeeds. The cases are: zeroed or filler code; a create slot without the stack
    // flag, or past the one slot _alloc 1 gave; a custom literal of 7 bytes; a text literal of 100
    // bytes with one word left; a call argument of 999; a negative alloc.
    const struct {
        const char *fault;
        std::vector<int32_t> words;
    } cases[] = {
        { "run into zeroed code", { VM_OP_HALT0 } },
        { "run into the filler word", { VM_OP_HALT1 } },
        { "create slot not on the stack", { VM_OP_ALLOC, 1, VM_OP_CREATEI, 2, 5, INSTR_RETURN } },
        { "create slot outside the frame", { VM_OP_ALLOC, 1, VM_OP_CREATEI, Slot( 3 ), 5, INSTR_RETURN } },
        { "custom literal of 7 bytes", { VM_OP_ALLOC, 1, VM_OP_CREATEC, Slot( 2 ), 7000, 7, 2, 0, INSTR_RETURN } },
        { "text literal past the code", { VM_OP_ALLOC, 1, VM_OP_CREATES, Slot( 2 ), 100, 0 } },
        { "call argument naming no variable", { VM_OP_EXEC, 1, 1, 999, INSTR_RETURN } },
        { "negative alloc", { VM_OP_ALLOC, -3, INSTR_RETURN } },
        { "operand of the wrong type", { VM_OP_INCREASE_NUMBER, 0, INSTR_RETURN } },
    };
    for ( const auto &c : cases ) {
        Host host;
        // Variable 0 is made a text, so the last case's INCREASE_NUMBER 0 names an existing
        // variable of the wrong type rather than a missing one.
        host.Text( "a text at id 0" );
        ASSERT_EQ( host.Execute( c.words ), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, damaged_text ) << c.fault;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
        EXPECT_EQ( host.detached, 1 ) << c.fault;
    }
}

// =============================================================================
// Return and abort
// =============================================================================

TEST_F( VmFlowTest, AbortLeavesEveryFrame ) {
    Host host;
    const int32_t x = host.Int( 0 );
    // inner aborts before its own increase, and outer's increase after the call never runs either,
    // so x stays 0. The end action (removed) still runs once, and the call's use of x is released.
    const int32_t inner = host.AddScript( &host.common, "inner", { VM_OP_ABORT, VM_OP_INCREASE_NUMBER, x, INSTR_RETURN } );
    const int32_t outer = host.AddScript( &host.common, "outer",
                                          { VM_OP_EXEC, inner, 1, x, VM_OP_INCREASE_NUMBER, x, INSTR_RETURN } );
    host.Start( outer );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( x ), 0 ) << "code after the abort ran";
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.detached, 1 );
    EXPECT_EQ( host.removed, 1 );
    EXPECT_EQ( VarManagerGetCount( &host.common.var_manager, x ), 1 );
}

// =============================================================================
// Waits
// =============================================================================

struct WaitCase {
    const char *fault;
    // Ticks per second the host reports; 0 lets every wait end at once.
    int32_t ticks_per_second;
    float seconds;
    int32_t runs_to_finish;  // runs of one tick each, the first included
};

TEST_F( VmFlowTest, WaitTurnsSecondsIntoTicksWithinTheDurationRange ) {
    // A wait lasts seconds times ticks per second ticks. 1.0 s at 2 ticks per second waits through
    // two runs and continues in the third; at 1 tick per second it continues in the second. Zero,
    // negative and NaN durations, and a host with no ticks, continue within the first run.
    const WaitCase cases[] = {
        { "a wait of no ticks did not complete at once", 66, 0.0f, 1 },
        { "a host without ticks made the thread wait", 0, 5.0f, 1 },
        { "negative duration not raised to the minimum", 66, -3.0f, 1 },
        { "NaN duration not treated as the minimum", 66, std::numeric_limits<float>::quiet_NaN(), 1 },
        { "two ticks not waited", 2, 1.0f, 3 },
        { "one tick not waited", 1, 1.0f, 2 },
    };
    for ( const WaitCase &c : cases ) {
        Host host;
        host.ticks_per_second = c.ticks_per_second;
        const int32_t x = host.Int( 0 );
        // WaitSeconds turns the float into the wait's operand. The increase after the wait shows
        // the thread got past it exactly once.
        host.Start( host.Script( { VM_OP_WAIT, host.WaitSeconds( c.seconds ), VM_OP_INCREASE_NUMBER, x, INSTR_RETURN } ) );
        // Counts runs up to 10; each run lasts one tick.
        EXPECT_EQ( host.RunsUntilStopped( 10 ), c.runs_to_finish ) << c.fault;
        EXPECT_EQ( host.IntOf( x ), 1 ) << c.fault;
        EXPECT_EQ( host.detached, 1 ) << c.fault;
    }
}

TEST_F( VmFlowTest, WaitTicksClampsNegativeCountsAtZero ) {
    // A wait of n ticks needs n + 1 runs: 3 ticks end three runs and the thread continues in the
    // fourth. Every negative count, down to INT32_MIN, acts as 0 and continues in the same run,
    // shows nothing and still runs the end action once.
    const struct {
        const char *fault;
        int32_t ticks;
        int32_t runs_to_finish;
    } cases[] = {
        { "zero ticks did not continue at once", 0, 1 },
        { "one tick did not end the run", 1, 2 },
        { "three ticks", 3, 4 },
        { "-1 spun until the budget", -1, 1 },
        { "-5 stopped the thread without its end action", -5, 1 },
        { "the lowest number broke the state", std::numeric_limits<int32_t>::min(), 1 },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t x = host.Int( 0 );
        // The tick count is an integer variable, not a code word, so negative values reach the
        // handler at run time.
        host.Start( host.Script( { VM_OP_WAIT_TICKS, host.Int( c.ticks ), VM_OP_INCREASE_NUMBER, x, INSTR_RETURN } ) );
        EXPECT_EQ( host.RunsUntilStopped( 10 ), c.runs_to_finish ) << c.fault;
        EXPECT_EQ( host.IntOf( x ), 1 ) << c.fault;
        EXPECT_EQ( host.removed, 1 ) << c.fault << ": the end action did not run";
        EXPECT_EQ( host.shown, "" ) << c.fault;
    }
}

TEST_F( VmFlowTest, WaitTicksOfTheLargestCountKeepsWaiting ) {
    Host host;
    // INT32_MAX ticks must leave the thread waiting. The assertion fails if the state has left the
    // range at or above THREAD_WAITING_FIRST, as a wrapped value would.
    host.Start( host.Script( { VM_OP_WAIT_TICKS, host.Int( std::numeric_limits<int32_t>::max() ), INSTR_RETURN } ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_GE( host.thread.state, THREAD_WAITING_FIRST ) << "the state overflowed";
}

TEST_F( VmFlowTest, YieldEndsTheRunAndContinuesAtTheNext ) {
    Host host;
    const int32_t x = host.Int( 0 );
    // yield ends the run after itself. The first run leaves x at 0 in state
    // THREAD_RUNNING_AFTER_WAIT, and the next run resumes at the increase.
    host.Start( host.Script( { VM_OP_YIELD, VM_OP_INCREASE_NUMBER, x, INSTR_RETURN } ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( x ), 0 );
    EXPECT_EQ( host.thread.state, THREAD_RUNNING_AFTER_WAIT );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( x ), 1 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
}

// =============================================================================
// Jumps
// =============================================================================

TEST_F( VmFlowTest, JumpsMoveByTheirOffsetFromTheInstruction ) {
    // Every jump is measured from the jump's own word: offset 4 at offset 0 lands on 4, past the
    // first increase. ExecuteWithTest presets the thread's test flag. With no error pending,
    // if-error never jumps and if-no-error always does.
    const struct {
        const char *fault;
        int32_t opcode;
        int32_t test;
        int32_t error_flag;
        bool jumps;
    } cases[] = {
        { "go to label", VM_OP_GO_TO_LABEL, 0, 0, true },
        { "if true with test set", VM_OP_IF_TRUE_GO_TO_LABEL, 1, 0, true },
        { "if true with test clear", VM_OP_IF_TRUE_GO_TO_LABEL, 0, 0, false },
        { "if false with test clear", VM_OP_IF_FALSE_GO_TO_LABEL, 0, 0, true },
        { "if false with test set", VM_OP_IF_FALSE_GO_TO_LABEL, 1, 0, false },
        { "if error without an error", VM_OP_IF_ERROR_GO_TO_LABEL, 0, 0, false },
        { "if no error without an error", VM_OP_IF_NO_ERROR_GO_TO_LABEL, 0, 0, true },
    };
    for ( const auto &c : cases ) {
        Host host;
        const int32_t skipped = host.Int( 0 );
        const int32_t reached = host.Int( 0 );
        // 0: jump +4 -> 4; 2: increase skipped; 4: increase reached
        const std::vector<int32_t> words = { c.opcode, 4, VM_OP_INCREASE_NUMBER, skipped, VM_OP_INCREASE_NUMBER,
                                             reached, INSTR_RETURN };
        ASSERT_EQ( host.ExecuteWithTest( words, c.test ), SUCCESS ) << c.fault;
        // skipped stays 0 only if the jump was taken; reached is 1 either way, since both paths
        // arrive at offset 4.
        EXPECT_EQ( host.IntOf( skipped ), c.jumps ? 0 : 1 ) << c.fault;
        EXPECT_EQ( host.IntOf( reached ), 1 ) << c.fault;
    }
}

TEST_F( VmFlowTest, BackwardJumpLoops ) {
    Host host;
    const int32_t x = host.Int( 0 );
    const int32_t five = host.Int( 5 );
    // The jump at 5 with offset -5 returns to 0 while x < 5, so x stops at 5 after five passes.
    host.Start( host.Script( { VM_OP_INCREASE_NUMBER, x,                    // 0
                               VM_OP_IS_LESS_THAN_NUMBER, x, five,          // 2
                               VM_OP_IF_TRUE_GO_TO_LABEL, -5,               // 5
                               INSTR_RETURN } ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.IntOf( x ), 5 );
}

// =============================================================================
// Error control
// =============================================================================

int32_t ErrorControl( Host &host, int32_t mode ) {
    // Makes an error-control value for _allow_errors: a custom variable of type
    // VARIABLE_TYPE_ERROR_CONTROL whose data is the mode as given, so out-of-range modes can be
    // tried too.
    return host.Custom( VARIABLE_TYPE_ERROR_CONTROL, (uint32_t)mode );
}

TEST_F( VmFlowTest, IfErrorInModeUntilCheckJumpsAndRestoresModeNever ) {
    Host host;
    const int32_t handled = host.Int( 0 );
    const int32_t after = host.Int( 0 );
    // Mode until-check lets one error through. The first make_error sets the error, and the check
    // at 3 jumps 4 words to 7. The check also puts the mode back to never, so the make_error at 9
    // stops the thread before after is increased.
    const std::vector<int32_t> words = {
        VM_OP_ALLOW_ERRORS, ErrorControl( host, ERROR_CONTROL_UNTIL_CHECK ),  // 0
        VM_OP_MAKE_ERROR,                                                     // 2
        VM_OP_IF_ERROR_GO_TO_LABEL, 4,                                        // 3 -> 7
        INSTR_RETURN,                                                         // 5
        INSTR_RETURN,                                                         // 6
        VM_OP_INCREASE_NUMBER, handled,                                       // 7
        VM_OP_MAKE_ERROR,                                                     // 9: stops the thread now
        VM_OP_INCREASE_NUMBER, after,                                         // 10
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.IntOf( handled ), 1 ) << "the check did not jump";
    EXPECT_EQ( host.IntOf( after ), 0 ) << "mode until-check outlived its check";
    EXPECT_EQ( host.shown, Stopped( "make_error", "error made on purpose" ) );
    EXPECT_EQ( host.thread.error_mode, ERROR_MODE_NEVER );
}

TEST_F( VmFlowTest, ModeAlwaysKeepsAllowingErrors ) {
    Host host;
    const int32_t text = host.Text( "" );
    const int32_t reached = host.Int( 0 );
    // In mode always, errors never stop the thread. get_last_error copies the pending message, the
    // second error is cleared by clear_error, the flag ends at 0 and the mode is still always at
    // the end.
    const std::vector<int32_t> words = {
        VM_OP_ALLOW_ERRORS, ErrorControl( host, ERROR_CONTROL_ALWAYS ),
        VM_OP_MAKE_ERROR,
        VM_OP_GET_LAST_ERROR, text,
        VM_OP_IF_NO_ERROR_GO_TO_LABEL, 100,  // an error is pending: no jump, flag consumed
        VM_OP_MAKE_ERROR,
        VM_OP_CLEAR_ERROR,
        VM_OP_INCREASE_NUMBER, reached,
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, "" );
    EXPECT_EQ( host.IntOf( reached ), 1 );
    // get_last_error writes the whole formatted message, newline included, into the text variable.
    EXPECT_EQ( host.TextOf( text ), "Error in 'make_error': error made on purpose.\n" );
    EXPECT_EQ( host.thread.error_mode, ERROR_MODE_ALWAYS );
    EXPECT_EQ( host.thread.error_flag, 0 );
}

TEST_F( VmFlowTest, ClearErrorConsumesModeUntilCheck ) {
    Host host;
    // clear_error counts as the check for mode until-check. After it the mode is never, so the
    // second make_error stops the thread.
    const std::vector<int32_t> words = {
        VM_OP_ALLOW_ERRORS, ErrorControl( host, ERROR_CONTROL_UNTIL_CHECK ),
        VM_OP_MAKE_ERROR,
        VM_OP_CLEAR_ERROR,
        VM_OP_MAKE_ERROR,
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, Stopped( "make_error", "error made on purpose" ) );
}

TEST_F( VmFlowTest, AllowErrorsRefusesValuesOutsideTheThreeModes ) {
    // Only the three defined modes are accepted: 0, 4 and -2 each stop the thread with an
    // invalid-parameter error that names the value. With quiet set, the message is the short form
    // without the instruction's name.
    const struct {
        const char *fault;
        int32_t value;
        uint8_t quiet;
        std::string shown;
    } cases[] = {
        { "mode 4 accepted", 4, 0, Stopped( "allow_errors", "invalid parameter '4'" ) },
        { "mode 0 accepted", 0, 0, Stopped( "allow_errors", "invalid parameter '0'" ) },
        { "negative mode accepted", -2, 0, Stopped( "allow_errors", "invalid parameter '-2'" ) },
        { "quiet form wrong", 4, 1, "Invalid parameter '4'.\n" },
    };
    for ( const auto &c : cases ) {
        Host host;
        host.Start( host.Script( { VM_OP_ALLOW_ERRORS, ErrorControl( host, c.value ), INSTR_RETURN } ) );
        // quiet is set on the thread after Start and before the run that executes _allow_errors.
        host.thread.quiet = c.quiet;
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, c.shown ) << c.fault;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
    }
}

TEST_F( VmFlowTest, AllowErrorsResetsAPendingError ) {
    Host host;
    // Switching to mode never after an allowed error drops the pending error. Nothing is shown,
    // and the thread ends by its return, running the end action once.
    const std::vector<int32_t> words = {
        VM_OP_ALLOW_ERRORS, ErrorControl( host, ERROR_CONTROL_ALWAYS ),
        VM_OP_MAKE_ERROR,
        VM_OP_ALLOW_ERRORS, ErrorControl( host, ERROR_CONTROL_NEVER ),
        INSTR_RETURN,
    };
    ASSERT_EQ( host.Execute( words ), SUCCESS );
    EXPECT_EQ( host.shown, "" ) << "the error made before was still pending";
    EXPECT_EQ( host.removed, 1 );
}

// =============================================================================
// Compiled Sigilcode
// =============================================================================

// Compiles a text into the host's common parser with the real base
// instruction set and runs its script "test"; returns the compile error.
std::string CompileAndRun( Host &host, const std::string &text ) {
    // The host's set is destroyed and initialised again before loading, so the compile sees only
    // what TestInstructionSetLoad puts in it; the set is configured before any parser uses it.
    InstructionSetDestroy( &host.set );
    InstructionSetInit( &host.set );
    bool loaded = false;
    EXPECT_EQ( TestInstructionSetLoad( &host.set, &loaded ), SUCCESS );
    EXPECT_TRUE( loaded );
    EXPECT_EQ( InstructionSetConfigure( &host.set ), SUCCESS );
    // A scratch parser configured with the set drives the compile. The code and variables land in
    // host.common, which ParserAppend receives as its target.
    parser_t scratch;
    parser_tCreate( &scratch );
    ParserConfigure( &scratch, nullptr, &host.set, 0 );
    MString error;
    MStringInit( &error );
    int32_t entry = 0;
    EXPECT_EQ( ParserAppend( &host.common, nullptr, &scratch, text.c_str(), (int32_t)text.size(), "test", 0, &entry,
                             nullptr, &error ),
               SUCCESS );
    const std::string message = MStringText( &error );
    MStringDestroy( &error );
    parser_tDestroy( &scratch );
    // A compile error is returned before anything runs; callers compare the result with "" to
    // detect success.
    if ( !message.empty() ) {
        return message;
    }
    MString name;
    MStringInit( &name );
    MStringCopyChars( &name, "test" );
    int32_t address = 0;
    // Looks the compiled script "test" up by name in host.common to get its entry address.
    EXPECT_EQ( ParserFindCoreFunction( &host.common, &name, &address ), SUCCESS );
    MStringDestroy( &name );
    host.Start( address );
    // Allows up to 20 runs; -1 would mean the thread had not stopped by then.
    EXPECT_NE( host.RunsUntilStopped( 20 ), -1 );
    return "";
}

TEST_F( VmFlowTest, CompiledScriptRunsThroughTheBaseHandlers ) {
    Host host;
    const std::string text = R"(
script bump( n : number )
{
    increase number( n );
}

script test()
{
    x : number = 41;
    f : float = 370.0;
    t : text = "ab";
    reason : text = "";
    r : number = 0;
    bump( x );
    message number( x );
    constrain( f, 0.0, 360.0 );
    message text( " " );
    message fractional( f );
    append text( t, t );
    capitalize( t );
    message text( " " );
    message text( t );
    message new line;
    show message;
    allow_errors( until check );
    constrain( f, 1.0, 1.0 );
    if error go to label( caught );
    return;
  caught >
    get_last_error( reason );
    message text( reason );
    random integer( r, 10 );
    message number( r );
    wait ticks( -3 );
    show message;
    make_error;
}
)";
    ASSERT_EQ( CompileAndRun( host, text ), "" );
    // bump increases x by reference to 42. constrain takes 370 into 0..360 as 10, printed as
    // 10.000000. t appended to itself is abab, capitalized Abab, and show message prints the line.
    // In mode until-check, constrain with the range 1..1 fails with invalid range and the check
    // jumps to caught, which prints the message and then r. wait ticks(-3) continues at once. The
    // last make_error, with the mode back to never, stops the thread.
    EXPECT_EQ( host.shown, "42 10.000000 Abab\nError in 'constrain': invalid range.\n6" +
                               Stopped( "make_error", "error made on purpose" ) );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
}

// A compiled "wait" hands its duration over as a plain fractional (a literal
// or a fractional variable): the handler must wait on it, not call the spell
// damaged.
TEST_F( VmFlowTest, CompiledWaitTakesLiteralsAndFractionalVariables ) {
    // At 2 ticks per second, 1.5 s and 0.5 s are 3 ticks and 1 tick, both well inside
    // CompileAndRun's 20 runs. "done" is shown only if the wait was passed.
    const char *texts[] = {
        "script test() {\n    wait( 1.5 );\n    message text( \"done\" );\n    show message;\n}\n",
        "script test() {\n    pause : float = 0.5;\n    wait( pause );\n    message text( \"done\" );\n    show message;\n}\n",
    };
    for ( const char *text : texts ) {
        Host host;
        host.ticks_per_second = 2;
        ASSERT_EQ( CompileAndRun( host, text ), "" ) << text;
        EXPECT_EQ( host.shown, "done" ) << text;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << text;
    }
}

// =============================================================================
// The loop's own instructions against their handlers
// =============================================================================

// How a host runs its threads: without an object space; with one, one call
// of the loop per instruction; as an entity host, one call per run.
enum class HostMode { common, object_per_call, entity };

// Indexed by variant % 3 below, so variants 0 to 2 cover each mode once and variants 3 to 5 cover
// them again padded.
const HostMode every_host_mode[] = { HostMode::common, HostMode::object_per_call, HostMode::entity };

const char *HostModeName( HostMode mode ) {
    return mode == HostMode::common ? "common host" : mode == HostMode::object_per_call ? "object host" : "entity host";
}

int32_t RunIn( Host &host, HostMode mode ) {
    // Only the entity mode takes the RunEntity path. Common and object hosts both go through Run,
    // and differ only in whether the Host was built with an object space.
    return mode == HostMode::entity ? host.RunEntity() : host.Run();
}

// One scenario for the loop-versus-handler comparison: built the same way on both hosts, then
// checked on ours after the runs. build makes its variables in a fixed order, so expect can name
// them by index, such as IntOf(0) for the first.
struct FlowCase {
    const char *name;
    // Adds the scripts and variables; returns the entry. Object-space
    // variables only when the host has an object space.
    int32_t ( *build )( Host &host, bool object_space );
    // The values worked out by hand, on the host the loop ran.
    void ( *expect )( Host &host, bool object_space, const std::string &where );
};

// A variable for the argument of a call: in the object space when there is one.
int32_t SpaceVariable( Host &host, bool object_space ) {
    // In an object-space host the variable is made in host.object and flagged ADDR_OBJECT_SPACE;
    // otherwise it is a common integer. The same case can thus pass arguments from either space.
    return object_space ? ( ADDR_OBJECT_SPACE | MakeVariable( &host.object, NumberValue( 0 ) ) ) : host.Int( 0 );
}

int32_t TextWord( const char *four ) {
    // Reads exactly four bytes from the pointer into one code word, so the caller's literal needs
    // at least four bytes, as "ab\0" has with its implicit NUL.
    int32_t word;
    memcpy( &word, four, sizeof( word ) );
    return word;
}

// The offsets in the trailing comments are word offsets from the script's start, and each jump's
// target is its own offset plus its operand.
const FlowCase flow_cases[] = {
    { "go to and if true",
      []( Host &h, bool ) {
          const int32_t g = h.Int( 0 ), limit = h.Int( 5 );
          // g increases once per pass at 0. The jump at 2 skips the second increase, and the jump
          // at 9 returns to 0 while g < 5, so g ends at 5.
          return h.Script( { VM_OP_INCREASE_NUMBER, g,             // 0
                             VM_OP_GO_TO_LABEL, 4,                 // 2 -> 6
                             VM_OP_INCREASE_NUMBER, g,             // 4: jumped over
                             VM_OP_IS_LESS_THAN_NUMBER, g, limit,  // 6
                             VM_OP_IF_TRUE_GO_TO_LABEL, -9,        // 9 -> 0
                             INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.IntOf( 0 ), 5 ) << where; } },
    { "if false",
      []( Host &h, bool ) {
          const int32_t g = h.Int( 0 ), limit = h.Int( 5 );
          // Counts g up until the comparison fails; if-false at 3 then jumps 6 words to the return
          // at 9.
          return h.Script( { VM_OP_IS_LESS_THAN_NUMBER, g, limit,  // 0
                             VM_OP_IF_FALSE_GO_TO_LABEL, 6,        // 3 -> 9
                             VM_OP_INCREASE_NUMBER, g,             // 5
                             VM_OP_GO_TO_LABEL, -7,                // 7 -> 0
                             INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.IntOf( 0 ), 5 ) << where; } },
    { "nop and error checks with no error pending",
      []( Host &h, bool ) {
          const int32_t g = h.Int( 0 );
          // With no error pending, if-error at 3 does not jump and if-no-error at 5 jumps over the
          // increase. The checks also end mode until-check, which expect reads back as never.
          return h.Script( { VM_OP_ALLOW_ERRORS, ErrorControl( h, ERROR_CONTROL_UNTIL_CHECK ),  // 0
                             VM_OP_NOP,                                                         // 2
                             VM_OP_IF_ERROR_GO_TO_LABEL, 100,                                   // 3: no jump
                             VM_OP_IF_NO_ERROR_GO_TO_LABEL, 4,                                  // 5 -> 9
                             VM_OP_INCREASE_NUMBER, g,                                          // 7
                             INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) {
          EXPECT_EQ( h.IntOf( 0 ), 0 ) << where << ": no-error check did not jump";
          EXPECT_EQ( h.thread.error_mode, ERROR_MODE_NEVER ) << where << ": the check did not consume until-check";
      } },
    { "calls with stack, literal and global or object arguments",
      []( Host &h, bool object_space ) {
          const int32_t g = h.Int( 0 ), total = h.Int( 0 );
          const int32_t other = SpaceVariable( h, object_space );
          const int32_t callee = h.AddScript( &h.common, "callee",
                                              { VM_OP_INCREASE_NUMBER, Slot( 2 ), VM_OP_INCREASE_NUMBER, Slot( 3 ),
                                                VM_OP_INCREASE_NUMBER, Slot( 4 ), INSTR_RETURN } );
          // forward( p ): its parameter, a literal 10 and a variable go on.
          const int32_t forward = h.AddScript(
              &h.common, "forward",
              { VM_OP_ALLOC, 1, VM_OP_CREATEI, Slot( 3 ), 10, VM_OP_EXEC, callee, 3, Slot( 2 ), Slot( 3 ), other,
                VM_OP_ADD_NUMBER, total, Slot( 3 ), INSTR_RETURN } );
          // forward is called twice with g. Each time the callee increases forward's parameter
          // (g), forward's local (made at 10) and other by one, and forward adds its local, now
          // 11, to total. So g ends at 2, total at 22 and other at 2.
          return h.Script( { VM_OP_EXEC, forward, 1, g, VM_OP_EXEC, forward, 1, g, INSTR_RETURN } );
      },
      []( Host &h, bool object_space, const std::string &where ) {
          // total is the second common variable made, hence index 1; other is common index 2, or
          // index 0 of the object parser in an object-space host.
          EXPECT_EQ( h.IntOf( 0 ), 2 ) << where << ": the parameter passed on was a copy";
          EXPECT_EQ( h.IntOf( 1 ), 22 ) << where << ": the literal's change did not come back";
          const MVariant *other = object_space ? VarManagerVariant( &h.object.var_manager, 0 ) : h.Variable( 2 );
          EXPECT_EQ( other->value.as_int32, 2 ) << where;
          EXPECT_EQ( VarManagerGetCount( &h.common.var_manager, 0 ), 1 ) << where << ": a use was not given back";
      } },
    { "a call into the object space and back",
      []( Host &h, bool object_space ) {
          const int32_t g = h.Int( 0 );
          // The callee lives in the object parser. Without an object space, expect requires the
          // call to end in the damaged message. With one, g is increased in the callee and again
          // after the return, reaching 2.
          const int32_t callee = h.AddScript( &h.object, "callee", { VM_OP_INCREASE_NUMBER, Slot( 2 ), INSTR_RETURN } );
          return h.Script( { VM_OP_EXEC, callee, 1, g, VM_OP_INCREASE_NUMBER, g, INSTR_RETURN } );
      },
      []( Host &h, bool object_space, const std::string &where ) {
          if ( object_space ) {
              EXPECT_EQ( h.IntOf( 0 ), 2 ) << where;
              EXPECT_EQ( h.shown, "" ) << where;
          } else {
              EXPECT_EQ( h.shown, damaged_text ) << where << ": a call into a missing object space";
          }
      } },
    { "locals made again in a loop",
      []( Host &h, bool ) {
          const int32_t total = h.Int( 0 ), count = h.Int( 0 ), limit = h.Int( 3 );
          // Four slots get an integer 7, a fractional 1.5, the text ab and a custom literal on
          // every pass. The integer is increased after total reads it, so total reaches 7 + 7 + 7
          // = 21 only if each create resets it to 7; without the reset it would be 7 + 8 + 9.
          return h.Script( { VM_OP_ALLOC, 4,                                                     // 0
                             VM_OP_CREATEI, Slot( 2 ), 7,                                        // 2: loop
                             VM_OP_CREATEF, Slot( 3 ), FloatBits( 1.5f ),                        // 5
                             VM_OP_CREATES, Slot( 4 ), 2, TextWord( "ab\0" ),                    // 8
                             VM_OP_CREATEC, Slot( 5 ), 7002, VM_CUSTOM_LITERAL_LENGTH, 3, 9,     // 12
                             VM_OP_ADD_NUMBER, total, Slot( 2 ),                                 // 18
                             VM_OP_INCREASE_NUMBER, Slot( 2 ),                                   // 21
                             VM_OP_INCREASE_FRACTIONAL, Slot( 3 ),                               // 23
                             VM_OP_INCREASE_NUMBER, count,                                       // 25
                             VM_OP_IS_LESS_THAN_NUMBER, count, limit,                            // 27
                             VM_OP_IF_TRUE_GO_TO_LABEL, -28,                                     // 30 -> 2
                             VM_OP_YIELD,                                                        // 32
                             INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) {
          EXPECT_EQ( h.IntOf( 0 ), 21 ) << where << ": a local was not reset to its initial value";
      } },
    // The loop keeps the variables of a frame's slots while it runs: a call
    // and its return must each make it look again.
    { "a call and its return between uses of the same slot",
      []( Host &h, bool object_space ) {
          const int32_t g = SpaceVariable( h, object_space );
          const int32_t total = h.Int( 0 ), count = h.Int( 0 ), limit = h.Int( 3 );
          const int32_t callee = h.AddScript( &h.common, "callee", { VM_OP_INCREASE_NUMBER, Slot( 2 ), INSTR_RETURN } );
          // The caller's slot 2 is its own local, 100, and the callee's slot 2 is g. A loop that
          // kept the variables it looked up across the call or the return would mix the two. Three
          // passes give total 300 and g 3.
          return h.Script( { VM_OP_ALLOC, 1,                         // 0
                             VM_OP_CREATEI, Slot( 2 ), 100,          // 2
                             VM_OP_ADD_NUMBER, total, Slot( 2 ),     // 5: loop: the caller's local
                             VM_OP_EXEC, callee, 1, g,               // 8: the callee's slot 2 is g
                             VM_OP_INCREASE_NUMBER, count,           // 12
                             VM_OP_IS_LESS_THAN_NUMBER, count, limit,  // 14
                             VM_OP_IF_TRUE_GO_TO_LABEL, -12,         // 17 -> 5
                             INSTR_RETURN } );
      },
      []( Host &h, bool object_space, const std::string &where ) {
          const MVariant *g = object_space ? VarManagerVariant( &h.object.var_manager, 0 ) : h.Variable( 0 );
          EXPECT_EQ( g->value.as_int32, 3 ) << where << ": a call's parameter reached the caller's local";
          // In an object-space host g lives in the object parser, so total is the first common
          // variable; otherwise g is first and total second.
          const int32_t total = object_space ? 0 : 1;
          EXPECT_EQ( h.IntOf( total ), 300 ) << where << ": after a return the caller read the callee's parameter";
      } },
    { "stack overflow of _alloc",
      []( Host &h, bool ) { return h.Script( { VM_OP_NOP, VM_OP_ALLOC, 219, INSTR_RETURN } ); },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, "Stack overflow, aborting.\n" ) << where; } },
    { "call depth of _exec",
      []( Host &h, bool ) {
          const int32_t x = h.Int( 0 );
          const int32_t script = h.Script( { VM_OP_INCREASE_NUMBER, x, VM_OP_EXEC, 0, 1, x, INSTR_RETURN } );
          // Patches the call's target to the script itself, as in the recursion test above.
          MARRAY_AT( &h.common.byte_code, int32_t, script + 3 ) = script;
          return script;
      },
      []( Host &h, bool, const std::string &where ) {
          EXPECT_EQ( h.shown, "Maximum script call depth reached, aborting.\n" ) << where;
          EXPECT_EQ( h.IntOf( 0 ), 73 ) << where;
      } },
    { "_exec with an argument naming no variable",
      []( Host &h, bool ) {
          const int32_t callee = h.AddScript( &h.common, "callee", { INSTR_RETURN } );
          // 5000 names no variable of this host, so the argument check must end the spell as
          // damaged.
          return h.Script( { VM_OP_EXEC, callee, 1, 5000, INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
    { "_exec with a stack argument outside the frame",
      []( Host &h, bool ) {
          const int32_t callee = h.AddScript( &h.common, "callee", { INSTR_RETURN } );
          // Slot 30 lies beyond the top frame's slots, so the call must refuse the stack argument.
          return h.Script( { VM_OP_EXEC, callee, 1, Slot( 30 ), INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
    { "_createi into a slot outside the frame",
      []( Host &h, bool ) { return h.Script( { VM_OP_ALLOC, 1, VM_OP_CREATEI, Slot( 9 ), 1, INSTR_RETURN } ); },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
    { "_createi made again over a local of another type",
      []( Host &h, bool ) {
          // A slot first made a fractional may be made again as an integer; expect requires that
          // nothing is shown.
          return h.Script( { VM_OP_ALLOC, 1, VM_OP_CREATEF, Slot( 2 ), FloatBits( 2.0f ), VM_OP_CREATEI, Slot( 2 ), 4,
                             VM_OP_YIELD, INSTR_RETURN } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, "" ) << where; } },
    { "_creates whose text runs past the code",
      []( Host &h, bool ) { return h.Script( { VM_OP_ALLOC, 1, VM_OP_CREATES, Slot( 2 ), 400, 0, INSTR_RETURN } ); },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
    { "a jump out of the code",
      []( Host &h, bool ) { return h.Script( { VM_OP_NOP, VM_OP_GO_TO_LABEL, 1000, INSTR_RETURN } ); },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
    { "a comparison cut by the end of the code",
      []( Host &h, bool ) {
          const int32_t g = h.Int( 0 );
          // The comparison's second operand and any return are absent, so decoding it runs off the
          // end of the code.
          return h.Script( { VM_OP_NOP, VM_OP_IS_LESS_THAN_NUMBER, g } );
      },
      []( Host &h, bool, const std::string &where ) { EXPECT_EQ( h.shown, damaged_text ) << where; } },
};

TEST_F( VmFlowTest, FlowInstructionsRunByTheLoopMatchTheirHandlers ) {
    for ( const FlowCase &c : flow_cases ) {
        // Every case runs in six variants, on ours and on a yardstick host built with the third
        // constructor argument set. Both use the same build, so their addresses agree. Their
        // snapshots must be equal after every run until ours stops, for at most ten runs.
        for ( int32_t variant = 0; variant < 6; variant++ ) {
            const HostMode mode = every_host_mode[ variant % 3 ];
            const bool padded = variant >= 3;
            const bool object_space = mode != HostMode::common;
            const std::string where =
                std::string( c.name ) + ", " + HostModeName( mode ) + ( padded ? ", padded" : "" );
            Host ours( object_space );
            Host yardstick( object_space, false, true );
            ours.Start( c.build( ours, object_space ) );
            yardstick.Start( c.build( yardstick, object_space ) );
            if ( padded ) {
                PadCode( ours );
                PadCode( yardstick );
            }
            for ( int32_t run = 0; run < 10 && ours.thread.state != THREAD_STOPPED; run++ ) {
                ASSERT_EQ( RunIn( ours, mode ), SUCCESS ) << where;
                ASSERT_EQ( RunIn( yardstick, mode ), SUCCESS ) << where;
                // Comparing after each run, not only at the end, catches a difference that a later
                // run could hide.
                EXPECT_EQ( ours.Snapshot(), yardstick.Snapshot() ) << where << ", run " << run;
            }
            EXPECT_EQ( ours.thread.state, THREAD_STOPPED ) << where;
            // expect checks the hand-worked results on ours; the snapshots tie the yardstick to
            // the same values.
            c.expect( ours, object_space, where );
        }
    }
}

// A script made only of instructions the loop runs itself still stops after
// exactly its budget, on the instruction that used it up: a comparison's
// conditional jump, which the loop takes at once, must not run past it.
TEST_F( VmFlowTest, BudgetRunsOutInsideTheLoopsOwnInstructions ) {
    // The loop is increase, compare, jump back: three instructions per pass, so a budget of N runs
    // ceil(N / 3) increases. Budget 1 stops after the first increase with test still 0. Budget 2
    // also runs the compare, which sets test to 1 since g < 1000000.
    const struct {
        int32_t budget;
        int32_t increases;  // ceil( budget / 3 ): one per three instructions
        int32_t test;
    } cases[] = {
        { 1000, 334, 1 }, { 1, 1, 0 }, { 2, 1, 1 }, { 3, 1, 1 }, { 4, 2, 1 }, { 5, 2, 1 },
    };
    for ( const auto &c : cases ) {
        for ( int32_t variant = 0; variant < 6; variant++ ) {
            const HostMode mode = every_host_mode[ variant % 3 ];
            const bool padded = variant >= 3;
            const std::string where = "budget " + std::to_string( c.budget ) + ", " + HostModeName( mode ) +
                                      ( padded ? ", padded" : "" );
            RunState states[ 2 ];
            for ( int32_t side = 0; side < 2; side++ ) {
                Host host( mode != HostMode::common, false, side == 1 );
                const int32_t g = host.Int( 0 ), big = host.Int( 1000000 );
                const int32_t script = host.Script( { VM_OP_INCREASE_NUMBER, g, VM_OP_IS_LESS_THAN_NUMBER, g, big,
                                                      VM_OP_IF_TRUE_GO_TO_LABEL, -5, INSTR_RETURN } );
                host.Start( script );
                if ( padded ) {
                    PadCode( host );
                }
                // The budget is set after Start, so it is the one the run below uses. Running out
                // must end the thread with the too-long message and the stack trace line, leave
                // executed at -1 and still run the end action once.
                host.thread.budget = c.budget;
                ASSERT_EQ( RunIn( host, mode ), SUCCESS ) << where;
                EXPECT_EQ( host.shown, "The spell was running for too long, it failed.\nC." + std::to_string( script ) +
                                           " : test\n" )
                    << where;
                EXPECT_EQ( host.IntOf( g ), c.increases ) << where;
                EXPECT_EQ( host.thread.test, c.test ) << where;
                EXPECT_EQ( host.thread.executed, -1 ) << where;
                EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << where;
                EXPECT_EQ( host.removed, 1 ) << where;
                states[ side ] = host.Snapshot();
            }
            // Both sides must end in the same state, whichever table ran the instructions.
            EXPECT_EQ( states[ 0 ], states[ 1 ] ) << where;
        }
    }
}

// Errors come only from called handlers; the loop must see them at once and,
// while one is pending, keep last_error_message following each instruction.
// Stepped one instruction at a time beside the handler-only yardstick.
TEST_F( VmFlowTest, ErrorOfACalledHandlerBetweenTheLoopsOwnInstructions ) {
    auto build = []( Host &h ) {
        const int32_t g = h.Int( 0 );
        return h.Script( {
            VM_OP_ALLOW_ERRORS, ErrorControl( h, ERROR_CONTROL_ALWAYS ),  // 0
            VM_OP_INCREASE_NUMBER, g,                                     // 2: g 1
            VM_OP_MAKE_ERROR,                                             // 4
            VM_OP_INCREASE_NUMBER, g,                                     // 5: g 2, the error still pending
            VM_OP_NOP,                                                    // 7
            VM_OP_IF_ERROR_GO_TO_LABEL, 4,                                // 8 -> 12
            VM_OP_INCREASE_NUMBER, g,                                     // 10: jumped over
            VM_OP_INCREASE_NUMBER, g,                                     // 12: g 3
            VM_OP_ALLOW_ERRORS, ErrorControl( h, ERROR_CONTROL_NEVER ),   // 14
            VM_OP_INCREASE_NUMBER, g,                                     // 16: g 4
            VM_OP_MAKE_ERROR,                                             // 18: stops the thread
            VM_OP_INCREASE_NUMBER, g,                                     // 19
            INSTR_RETURN,
        } );
    };
    // The text get_last_error would give, read here straight from last_error_message right after
    // the error.
    const std::string made = "Error in 'make_error': error made on purpose.\n";
    Host ours( true );
    Host yardstick( true, false, true );
    ours.Start( build( ours ) );
    yardstick.Start( build( yardstick ) );
    PadCode( ours );
    PadCode( yardstick );
    // Both threads start with executed 0, and each env names its own host's thread before the loop
    // is called directly.
    ours.thread.executed = yardstick.thread.executed = 0;
    ours.env.thread_context = &ours.thread;
    yardstick.env.thread_context = &yardstick.thread;
    int32_t steps = 0;
    while ( ours.thread.state != THREAD_STOPPED && steps < 20 ) {
        ASSERT_EQ( ThreadExecuteVmInstructions( &ours.thread, &ours.env ), SUCCESS );
        ASSERT_EQ( ThreadExecuteVmInstructions( &yardstick.thread, &yardstick.env ), SUCCESS );
        steps++;
        EXPECT_EQ( ours.Snapshot(), yardstick.Snapshot() ) << "after step " << steps;
        // Step 3 is the make_error at offset 4: the error is pending and its message recorded.
        if ( steps == 3 ) {
            EXPECT_EQ( ours.thread.error_flag, 1 );
            EXPECT_EQ( MStringText( &ours.thread.last_error_message ), made );
        }
        // Step 4 is the increase at 5. In mode always the flag stays set, but last_error_message
        // follows that instruction and is empty.
        if ( steps == 4 ) {
            EXPECT_EQ( ours.thread.error_flag, 1 ) << "an increase cleared the pending error";
            EXPECT_STREQ( MStringText( &ours.thread.last_error_message ), "" )
                << "last_error_message did not follow the increase";
        }
    }
    // Ten steps reach the make_error at 18, which stops the thread: the jump skips the increase at
    // 10, so g is increased four times and the return is never reached.
    EXPECT_EQ( steps, 10 );
    EXPECT_EQ( ours.IntOf( 0 ), 4 );
    EXPECT_EQ( ours.shown, Stopped( "make_error", "error made on purpose" ) );

    // The same in whole runs, with and without an object space.
    for ( int32_t variant = 0; variant < 6; variant++ ) {
        // The same script in whole runs must give the same count and message, with and without an
        // object space and padding.
        const HostMode mode = every_host_mode[ variant % 3 ];
        Host whole( mode != HostMode::common );
        whole.Start( build( whole ) );
        if ( variant >= 3 ) {
            PadCode( whole );
        }
        ASSERT_EQ( RunIn( whole, mode ), SUCCESS );
        EXPECT_EQ( whole.IntOf( 0 ), 4 ) << HostModeName( mode );
        EXPECT_EQ( whole.shown, Stopped( "make_error", "error made on purpose" ) ) << HostModeName( mode );
    }
}

// --- The entity path -----------------------------------------------------------

// An entity whose parser moves: the host's "relocate" instruction reads the
// parser back into the other of two records (as a reload would), grows its
// code and its variables, and frees the old one, so that anything the loop
// kept of the old parser is read after it was freed.
struct MovingEntity {
    // The two records the parser alternates between; current names the live one.
    parser_t parsers[ 2 ];
    int32_t current = 0;
    int32_t asked = 0;  // times the loop asked for the parser
    // Moves that succeeded.
    int32_t moves = 0;

    // The test stores the entity in env->world_context; this casts it back.
    static MovingEntity *Of( vmh_specific_context *env ) { return static_cast<MovingEntity *>( env->world_context ); }

    // Object-space callback for VmHostRunEntityThread. The Host pointer it gets leads to the
    // entity, each call is counted in asked, and the record current at that moment is returned, so
    // a caller that asks again after a move gets the new one.
    static parser_t *ObjectSpace( void *object_pointer ) {
        Host *host = static_cast<Host *>( object_pointer );
        MovingEntity *entity = Of( &host->env );
        entity->asked++;
        return &entity->parsers[ entity->current ];
    }

    // Copies the current record into the other by serializing and deserializing, and returns 1 if
    // either fails or the data is invalid. On success it grows the copy, destroys the old record,
    // flips current and moves ip past its one-word instruction.
    static int32_t Relocate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
        MovingEntity *entity = Of( env );
        parser_t *from = &entity->parsers[ entity->current ];
        parser_t *to = &entity->parsers[ 1 - entity->current ];
        MArray bytes;
        MArrayInit( &bytes );
        MArrayCreate( &bytes, 1, nullptr );
        bool valid = true;
        int32_t cursor = 0;
        parser_tCreate( to );
        if ( parser_tSerialize( from, &bytes ) != SUCCESS || parser_tDeserialize( to, &bytes, &cursor, &valid ) != SUCCESS ||
             !valid ) {
            MArrayDestroy( &bytes );
            return 1;
        }
        MArrayDestroy( &bytes );
        // Grown past its old capacity: the code and the variables move too.
        for ( int32_t i = 0; i < 5000; i++ ) {
            MArrayAppendInt32( &to->byte_code, PARSER_BYTE_CODE_FILLER );
        }
        for ( int32_t i = 0; i < 100; i++ ) {
            MakeVariable( to, NumberValue( -i ) );
        }
        // The instruction set pointer is copied from the old record by hand before that record is
        // destroyed.
        to->instruction_set = from->instruction_set;
        parser_tDestroy( from );
        entity->current = 1 - entity->current;
        entity->moves++;
        // relocate is a single word, so the handler advances ip by exactly 1.
        context->ip += 1;
        return SUCCESS;
    }
};

TEST_F( VmFlowTest, EntityPathFollowsItsParserWhenAHandlerMovesIt ) {
    // relocate takes the first opcode past the base table, appended as the one extra row.
    const vm_instruction_t relocate_row[] = { VM_INSTRUCTION( VM_BASE_INSTRUCTION_QTY, "relocate", 0,
                                                              MovingEntity::Relocate ) };
    Host host( true );
    MovingEntity entity;
    // Record 0 is created to hold the script. Record 1 is only initialised, since Relocate creates
    // it before deserializing into it.
    parser_tCreate( &entity.parsers[ 0 ] );
    parser_tInit( &entity.parsers[ 1 ] );
    VmHandlerTableDestroy( &host.table );
    ASSERT_EQ( VmHandlerTableCreate( &host.table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, relocate_row, 1 ),
               SUCCESS );
    host.env.world_context = &entity;
    parser_t *object = &entity.parsers[ 0 ];
    // v and limit are the first two variables of record 0. Each copy keeps their indices, so
    // ADDR_INDEX(v) still names v after every move.
    const int32_t v = ADDR_OBJECT_SPACE | MakeVariable( object, NumberValue( 0 ) );
    const int32_t limit = ADDR_OBJECT_SPACE | MakeVariable( object, NumberValue( 5 ) );
    const int32_t g = host.Int( 0 );
    // An object-space script; the loop's own instructions around the move.
    const int32_t script = ADDR_OBJECT_SPACE | vm_test::AppendScript( object, "entity", {
                                                   VM_OP_INCREASE_NUMBER, v,             // 0
                                                   VM_BASE_INSTRUCTION_QTY,              // 2: relocate
                                                   VM_OP_ADD_NUMBER, g, v,               // 3
                                                   VM_OP_IS_LESS_THAN_NUMBER, v, limit,  // 6
                                                   VM_OP_IF_TRUE_GO_TO_LABEL, -9,        // 9 -> 0
                                                   INSTR_RETURN,
                                               } );
    vm_test::AppendScript( object, "padding", std::vector<int32_t>( 8, VM_OP_NOP ) );
    host.env.parser_object = nullptr;  // the entity path asks for it
    host.Start( script );
    // One run with ObjectSpace as the callback: the entity path has to ask for the parser again
    // whenever a called handler could have moved it.
    ASSERT_EQ( VmHostRunEntityThread( &host.thread, &host.env, 1, MovingEntity::ObjectSpace ), SUCCESS );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.shown, "" );
    EXPECT_EQ( entity.moves, 5 );
    EXPECT_EQ( host.IntOf( g ), 1 + 2 + 3 + 4 + 5 ) << "the loop read a variable of the parser before the move";
    // v reads 5 in the record that is current now, the one the last move filled.
    EXPECT_EQ( VarManagerInt( &entity.parsers[ entity.current ].var_manager, ADDR_INDEX( v ) ), 5 );
    // Asked before the first instruction and after each of the six called
    // handlers (five moves and the final return), never after the loop's own.
    EXPECT_EQ( entity.asked, 7 );
    // After the run, env.parser_object names the record that was current at the end.
    EXPECT_EQ( host.env.parser_object, &entity.parsers[ entity.current ] );
    // env is pointed back at the host's own object parser, and the entity's live record is
    // destroyed here, since the test created it.
    host.env.parser_object = &host.object;
    parser_tDestroy( &entity.parsers[ entity.current ] );
}

// --- The slots' variables the loop keeps -----------------------------------------

// A host instruction that puts another variable in a slot: it exchanges the
// references of the frame's slots 2 and 3, as a host instruction may do
// anything to the stack.
int32_t SwapSlots( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    std::swap( context->stack[ context->bp + 2 ], context->stack[ context->bp + 3 ] );
    // One word long: ip moves by 1, so the loop resumes at the next instruction.
    context->ip += 1;
    return SUCCESS;
}

// The swap row takes opcode VM_BASE_INSTRUCTION_QTY, just past the base table, so scripts invoke
// it by that number.
const vm_instruction_t swap_row[] = { VM_INSTRUCTION( VM_BASE_INSTRUCTION_QTY, "swap", 0, SwapSlots ) };

// Steps the thread one instruction per call of the loop (the object host's
// way) until it stands at `ip`; false when it ends or fails first.
bool StepTo( Host &host, vm_thread_context_base_t *thread, int32_t ip ) {
    host.env.thread_context = thread;
    // Steps only while the state is not negative, and at most 100 times.
    for ( int32_t step = 0; step < 100 && thread->state >= 0; step++ ) {
        // The target counts only in state THREAD_RUNNING, so a thread at ip in another state is
        // stepped again.
        if ( thread->ip == ip && thread->state == THREAD_RUNNING ) {
            return true;
        }
        // executed is reset before each call, so each call of the loop starts from a fresh count.
        thread->executed = 0;
        if ( ThreadExecuteVmInstructions( thread, &host.env ) != SUCCESS ) {
            return false;
        }
    }
    return false;
}

// After a handler, a slot may hold another variable: the loop's own
// instructions after it reach the variable the slot holds now, with or
// without locals made by a create instruction's first run in between.
TEST_F( VmFlowTest, AStackOperandReachesTheVariableAHandlerPutInItsSlot ) {
    for ( int32_t variant = 0; variant < 6; variant++ ) {
        const HostMode mode = every_host_mode[ variant % 3 ];
        const std::string where = std::string( HostModeName( mode ) ) + ( variant >= 3 ? ", padded" : "" );
        RunState states[ 2 ];
        int32_t totals[ 2 ];
        for ( int32_t side = 0; side < 2; side++ ) {
            Host host( mode != HostMode::common, false, side == 1 );
            VmHandlerTableDestroy( &host.table );
            // Ours extends vm_base_handlers and the yardstick extends CalledBaseTable, each with
            // the same swap row at the first free opcode.
            ASSERT_EQ( VmHandlerTableCreate( &host.table, side == 1 ? CalledBaseTable() : vm_base_handlers,
                                             VM_BASE_INSTRUCTION_QTY, swap_row, 1 ),
                       SUCCESS );
            const int32_t total = host.Int( 0 );
            host.Start( host.Script( {
                VM_OP_ALLOC, 2,                      // 0
                VM_OP_CREATEI, Slot( 2 ), 1,         // 2: a
                VM_OP_CREATEI, Slot( 3 ), 1000,      // 5: b
                VM_OP_ADD_NUMBER, total, Slot( 2 ),  // 8: total 1, slots 2 and 3 looked up
                VM_OP_ADD_NUMBER, total, Slot( 3 ),  // 11: total 1001
                VM_BASE_INSTRUCTION_QTY,             // 14: swap: slot 2 b, slot 3 a
                VM_OP_INCREASE_NUMBER, Slot( 2 ),    // 15: b 1001
                VM_OP_ADD_NUMBER, total, Slot( 2 ),  // 17: total 2002
                VM_OP_ADD_NUMBER, total, Slot( 3 ),  // 20: total 2003
                VM_OP_CREATEI, Slot( 2 ), 10,        // 23: made again: b 10
                VM_OP_ADD_NUMBER, total, Slot( 2 ),  // 26: total 2013
                VM_OP_YIELD,                         // 29
                INSTR_RETURN,
            } ) );
            if ( variant >= 3 ) {
                PadCode( host );
            }
            ASSERT_EQ( RunIn( host, mode ), SUCCESS ) << where;
            EXPECT_EQ( host.shown, "" ) << where;
            states[ side ] = host.Snapshot();
            totals[ side ] = host.IntOf( total );
        }
        // 2013 follows the inline trace only if the increase and additions after the swap, and
        // after the second create, use the variable the slot holds at that point.
        EXPECT_EQ( totals[ 0 ], 2013 ) << where << ": an operand reached the variable its slot held before the swap";
        EXPECT_EQ( states[ 0 ], states[ 1 ] ) << where;
    }
}

// Two threads of one host, each counting its own local, in turns: a thread
// that runs after the other reaches its own variables, whether the loop runs
// a whole run per call or one instruction.
TEST_F( VmFlowTest, ThreadsTakingTurnsEachReachTheirOwnLocals ) {
    for ( const bool object_space : { false, true } ) {
        Host host( object_space );
        const int32_t total = host.Int( 0 ), limit = host.Int( 3 );
        // Each thread makes its own local, increases it, adds it to total and yields, looping
        // while the local is below 3: three passes each, adding 1 + 2 + 3 per thread.
        const int32_t script = host.Script( {
            VM_OP_ALLOC, 1,                                // 0
            VM_OP_CREATEI, Slot( 2 ), 0,                   // 2
            VM_OP_INCREASE_NUMBER, Slot( 2 ),              // 5: loop
            VM_OP_ADD_NUMBER, total, Slot( 2 ),            // 7
            VM_OP_YIELD,                                   // 10
            VM_OP_IS_LESS_THAN_NUMBER, Slot( 2 ), limit,   // 11
            VM_OP_IF_TRUE_GO_TO_LABEL, -9,                 // 14 -> 5
            INSTR_RETURN,
        } );
        PadCode( host );
        // A second thread on the same script, with the remove-script end action; host.thread is
        // the first.
        vm_thread_context_base_t other;
        ASSERT_EQ( vm_thread_context_base_tCreate( &other ), SUCCESS );
        host.Start( script );
        vm_thread_context_base_tInitScalar( &other );
        ASSERT_EQ( vm_thread_context_base_tStartScalar( &other, script, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
        vm_thread_context_base_t *threads[ 2 ] = { &host.thread, &other };
        // Each turn: one thread runs a whole run as an entity host does, then
        // the other steps one instruction at a time up to the increase, so
        // that the next whole run starts on the loop's own instructions.
        for ( int32_t turn = 0; turn < 8; turn++ ) {
            vm_thread_context_base_t *runs = threads[ turn % 2 ];
            vm_thread_context_base_t *steps = threads[ 1 - turn % 2 ];
            // A thread whose state went negative is skipped, so the turns go on until both threads
            // have stopped within the eight turns.
            if ( runs->state >= 0 ) {
                // The object-space host runs whole runs through the entity path with no callback;
                // the common host uses VmHostRunThread.
                if ( object_space ) {
                    ASSERT_EQ( VmHostRunEntityThread( runs, &host.env, 1, nullptr ), SUCCESS ) << turn;
                } else {
                    ASSERT_EQ( VmHostRunThread( runs, &host.env, 1 ), SUCCESS ) << turn;
                }
            }
            if ( object_space && steps->state >= 0 ) {
                // A waiting thread is set running again so that StepTo, which only stops on
                // THREAD_RUNNING, can step it past its yield to ip 5.
                if ( steps->state >= THREAD_WAITING_FIRST ) {
                    steps->state = THREAD_RUNNING_AFTER_WAIT;
                }
                StepTo( host, steps, 5 );
            }
        }
        const std::string where = object_space ? "entity host" : "common host";
        // 1 + 1, 2 + 2, 3 + 3 over the two threads' locals.
        EXPECT_EQ( host.IntOf( total ), 12 ) << where << ": a thread reached the other's local";
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << where;
        EXPECT_EQ( other.state, THREAD_STOPPED ) << where;
        EXPECT_EQ( host.shown, "" ) << where;
        vm_thread_context_base_tDestroy( &other );
    }
}

// Saved between two instructions of a loop and loaded into other records (as
// a save file gives an entity back), a thread goes on with the loaded
// variables: what the loop kept of the old records is gone with them.
TEST_F( VmFlowTest, AThreadLoadedMidLoopGoesOnWithTheLoadedVariables ) {
    auto build = []( Host &h ) {
        const int32_t total = ADDR_OBJECT_SPACE | MakeVariable( &h.object, NumberValue( 0 ) );
        const int32_t limit = ADDR_OBJECT_SPACE | MakeVariable( &h.object, NumberValue( 4 ) );
        // The same loop as the turns test, in the object parser, with limit 4: total becomes 1 + 2
        // + 3 + 4.
        const int32_t script = h.AddScript( &h.object, "entity", {
                                                                    VM_OP_ALLOC, 1,                              // 0
                                                                    VM_OP_CREATEI, Slot( 2 ), 0,                 // 2
                                                                    VM_OP_INCREASE_NUMBER, Slot( 2 ),            // 5
                                                                    VM_OP_ADD_NUMBER, total, Slot( 2 ),          // 7
                                                                    VM_OP_YIELD,                                 // 10
                                                                    VM_OP_IS_LESS_THAN_NUMBER, Slot( 2 ), limit,  // 11
                                                                    VM_OP_IF_TRUE_GO_TO_LABEL, -9,  // 14 -> 5
                                                                    INSTR_RETURN,
                                                                } );
        PadCode( h );
        return std::make_pair( script, total );
    };
    Host saved( true );
    const auto [ script, total ] = build( saved );
    saved.Start( script );
    // The first entity run stops after the yield, with the local at 1 and total at 1.
    ASSERT_EQ( saved.RunEntity(), SUCCESS );
    ASSERT_EQ( saved.thread.state, THREAD_RUNNING_AFTER_WAIT );  // after its yield
    // Steps to the increase at offset 5, so the save falls between two instructions of the loop.
    ASSERT_TRUE( StepTo( saved, &saved.thread, ADDR_OBJECT_SPACE | ( ADDR_INDEX( script ) + 5 ) ) );

    MArray bytes;
    MArrayInit( &bytes );
    ASSERT_EQ( MArrayCreate( &bytes, 1, nullptr ), SUCCESS );
    // The common parser, the object parser and the thread go into one buffer in that order, and
    // are read back in the same order.
    ASSERT_EQ( parser_tSerialize( &saved.common, &bytes ), SUCCESS );
    ASSERT_EQ( parser_tSerialize( &saved.object, &bytes ), SUCCESS );
    ASSERT_EQ( vm_thread_context_base_tSerialize( &saved.thread, &bytes ), SUCCESS );
    // The old records are wrecked: a variable kept from them reads nonsense.
    for ( int32_t i = 0; i < saved.object.var_manager.list.nb_elements; i++ ) {
        VarManagerSetInt( &saved.object, i, -1000000 );
    }

    // A fresh host receives the three records; valid stays true only if all three read back.
    Host loaded( true );
    bool valid = true;
    int32_t cursor = 0;
    ASSERT_EQ( parser_tDeserialize( &loaded.common, &bytes, &cursor, &valid ), SUCCESS );
    ASSERT_EQ( parser_tDeserialize( &loaded.object, &bytes, &cursor, &valid ), SUCCESS );
    ASSERT_EQ( vm_thread_context_base_tDeserialize( &loaded.thread, &bytes, &cursor, &valid ), SUCCESS );
    MArrayDestroy( &bytes );
    ASSERT_TRUE( valid );
    // Runs until the thread stops, for at most ten runs.
    for ( int32_t run = 0; run < 10 && loaded.thread.state != THREAD_STOPPED; run++ ) {
        ASSERT_EQ( loaded.RunEntity(), SUCCESS );
    }
    EXPECT_EQ( loaded.thread.state, THREAD_STOPPED );
    EXPECT_EQ( loaded.shown, "" );
    EXPECT_EQ( loaded.IntOf( total ), 1 + 2 + 3 + 4 ) << "the loaded thread reached a variable of the old records";
}

// A library constant named by a parameter may be read, and the loop keeps
// it only for reading: a write through the same slot afterwards is still
// refused and undone, also when the write is the step the loop runs on from
// an addition of the same number.
TEST_F( VmFlowTest, AConstantReadThroughASlotIsStillRefusedWhenWritten ) {
    // First case: local += 7, then the increase of tab is refused, leaving local 7. Second: the
    // compare and the add read tab (local 7), local is increased to 8, then setting tab from it is
    // refused. Third: local += 7, then tab += local is refused within one instruction. Each case
    // must stop the spell with the named instruction's error and leave tab at 7.
    const struct {
        const char *name;
        std::vector<int32_t> callee;  // slot 2: the constant, slot 3: a local of 0
        int32_t local;                // the local afterwards
        const char *shown;
    } cases[] = {
        { "read, then increased",
          { VM_OP_ADD_NUMBER, Slot( 3 ), Slot( 2 ), VM_OP_INCREASE_NUMBER, Slot( 2 ), INSTR_RETURN }, 7,
          "Error in 'increase number': 'tab' is a constant of the library, no spell may change it.\nSpell "
          "stopped.\n" },
        { "read twice, then set",
          { VM_OP_IS_LESS_THAN_NUMBER, Slot( 3 ), Slot( 2 ), VM_OP_ADD_NUMBER, Slot( 3 ), Slot( 2 ),
            VM_OP_INCREASE_NUMBER, Slot( 3 ), VM_OP_SET_NUMBER, Slot( 2 ), Slot( 3 ), INSTR_RETURN },
          8, "Error in 'set number': 'tab' is a constant of the library, no spell may change it.\nSpell stopped.\n" },
        { "read and written by one instruction",
          { VM_OP_ADD_NUMBER, Slot( 3 ), Slot( 2 ), VM_OP_ADD_NUMBER, Slot( 2 ), Slot( 3 ), INSTR_RETURN }, 7,
          "Error in 'add number': 'tab' is a constant of the library, no spell may change it.\nSpell stopped.\n" },
    };
    for ( const auto &c : cases ) {
        for ( int32_t variant = 0; variant < 4; variant++ ) {
            // Even variants run the common host and odd ones the entity path; variants 2 and 3 are
            // padded.
            const HostMode mode = variant % 2 == 0 ? HostMode::common : HostMode::entity;
            const std::string where = std::string( c.name ) + ", " + HostModeName( mode ) + ( variant >= 2 ? ", padded" : "" );
            Host host( mode != HostMode::common );
            // tab holds 7 and is made before the symbol that names it.
            const int32_t tab = host.Int( 7 );
            // A global variable symbol named tab, resolving to tab, is added to the common symbol
            // table by hand, so that ParserKeepLibraryConstants treats tab as a library constant.
            ASSERT_EQ( MArrayAppendEmpty( &host.common.symbol_table.table ), SUCCESS );
            symbol_t *global = (symbol_t *)MArrayGetLast( &host.common.symbol_table.table );
            MStringCopyChars( &global->name, "tab" );
            MStringCopyChars( &global->scope, "global" );
            global->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
            global->symbol_type = SYMBOL_TYPE_VARIABLE;
            global->scope_ip = GLOBAL_SCOPE_IP;
            global->resolving_value = tab;
            ASSERT_EQ( ParserKeepLibraryConstants( &host.common ), SUCCESS );
            const int32_t callee = host.AddScript( &host.common, "callee", c.callee );
            const int32_t local = host.Int( 0 );
            // The call passes tab as slot 2 and local as slot 3, the layout each callee assumes.
            host.Start( host.Script( { VM_OP_EXEC, callee, 2, tab, local, INSTR_RETURN } ) );
            if ( variant >= 2 ) {
                PadCode( host );
            }
            ASSERT_EQ( RunIn( host, mode ), SUCCESS ) << where;
            EXPECT_EQ( host.shown, c.shown ) << where;
            EXPECT_EQ( host.IntOf( tab ), 7 ) << where << ": a spell changed the library's constant";
            EXPECT_EQ( host.IntOf( local ), c.local ) << where;
        }
    }
}

}  // namespace
