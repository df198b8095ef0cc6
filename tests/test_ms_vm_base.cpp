// The execution loop, run on hand-assembled code words by a small test host
// with a handler table of its own: the budget and its call-stack report,
// error modes, waits, nested calls and their depth limit, the end actions,
// and what damaged code or a damaged saved thread does.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_vm_flow.h"
#include "cs_managed_var.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
#include "cs_mvariant.h"
#include "cs_var_manager.h"
#include "test_support.h"
#include "vm_base_test_host.h"

// Names this file for the error-trace macros; HFail pushes a frame with ERROR_PUSH_TRACE, and
// HandlerFailureIsReturnedWithNothingElseChanged looks for that frame in ErrorText.
static const error_module_t error_module[] = { "tests\\test_ms_vm_base.cpp" };

namespace {

// --- The test host's instructions ---------------------------------------------

enum {
    // Each opcode's value is also its row index in test_rows and op_names, and
    // VmHandlerTableCreate refuses rows that do not sit at their own opcode, so new opcodes go
    // just before OP_QTY with a row and a name added at the same place.
    OP_NOP,           // nop
    OP_FAIL,          // an internal failure (a failing callback, say)
    // The one variable-length instruction: 3 + n words in all, measured by CallLength.
    OP_CALL,          // target, n, n variable operands
    OP_ALLOC,         // n slots
    OP_CREATEI,       // slot operand, value
    OP_RETURN,        //
    OP_INCREASE,      // variable
    OP_LESS,          // variable a, variable b: test = a < b
    OP_IF_TRUE,       // offset
    OP_JUMP,          // offset
    OP_ERROR,         // raises "it broke"
    OP_WAIT_TICKS,    // immediate tick count
    OP_ALLOW_ERRORS,  // immediate error mode
    OP_ABORT,         //
    OP_IF_ERROR,      // offset
    // Sizes test_rows, op_names and the instruction set loaded in BuildSet.
    OP_QTY
};

// BuildSet copies each name into the instruction set's description for its opcode, so the order
// must follow the enum.
const char *const op_names[ OP_QTY ] = { "nop",   "fail",         "call",       "alloc", "createi",
                                         "return", "increase",    "less",       "if true", "jump",
                                         "error", "wait ticks",   "allow errors", "abort", "if error" };

// Counts every handler run except HFail's, so tests can compare it with the instructions executed;
// the Host constructor and SetUp both reset it.
int32_t handler_calls = 0;

// One-word instruction that only counts itself and steps past its opcode.
int32_t HNop( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->ip += 1;
    return SUCCESS;
}

// Returns 1 without moving ip or counting itself, so the failure reaches the caller of the loop
// with the thread still on this instruction.
int32_t HFail( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    ERROR_PUSH_TRACE();
    return 1;
}

// Length measurer for OP_CALL: words[0] is the opcode, words[1] the target, words[2] the argument
// count n. For {OP_CALL, 5, 2, 0, 0} it returns 3 + 2 = 5; it returns -1 when fewer than 3 words
// remain or n is outside 0..4.
int32_t CallLength( const int32_t *words, int32_t available ) {
    if ( available < 3 || words[ 2 ] < 0 || words[ 2 ] > 4 ) {
        return -1;
    }
    // This value can exceed available; HandlerTableRowsMustSitAtTheirOpcode shows
    // VmInstructionLength still reports -1 for a call cut short.
    return 3 + words[ 2 ];
}

// Builds a callee frame: return address, then the caller's bp, then one variable reference per
// argument, with bp set to the return-address slot. From main with sp 3 and one argument: stack[3]
// is the return address, stack[4] the old bp 0, stack[5] the argument, sp 6 and bp 3, so the
// callee's ADDR_IN_STACK | 2 reads slot 5.
int32_t HCall( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    const int32_t target = VmCodeWord( c, env, 1 );
    const int32_t n = VmCodeWord( c, env, 2 );
    // All 3 + n words must lie in the code before the argument operands are resolved; when they do
    // not, a test failure is recorded and 1 returned.
    if ( !VmInstructionFits( c, env, 3 + n ) ) {
        ADD_FAILURE() << "call operands outside the code";
        return 1;
    }
    // A frame needs n + 2 slots; when they would pass VM_STACK_SIZE the depth message is shown and
    // the thread aborted with its normal end action, which is how
    // EndlessRecursionStopsAtTheDepthLimit ends.
    if ( c->sp + n + 2 > VM_STACK_SIZE ) {
        MStringCopyChars( &c->error_message, "Maximum script call depth reached, aborting.\n" );
        if ( env->VmShowMessage( env->message_data, &c->error_message ) != SUCCESS ) {
            return 1;
        }
        return vmAbort2( c, env, 0 );
    }
    const int32_t old_sp = c->sp;
    // Points past the last argument word: a call at main + 5 with n = 1 returns to main + 9,
    // keeping any ADDR_OBJECT_SPACE flag ip carried.
    c->stack[ c->sp ] = c->ip + 3 + n;
    c->stack[ c->sp + 1 ] = c->bp;
    c->sp += 2;
    for ( int32_t i = 0; i < n; i++ ) {
        const int32_t reference = VmResolveVariable( c, env, 3 + i );
        c->stack[ c->sp++ ] = reference;
        // The callee shares the caller's variable rather than a copy; the raised count (2 in
        // CallPassesByReferenceAndReturnGivesCountsBack) drops back to 1 when vmReturn2 pops the
        // frame.
        VarManagerIncreaseCount( VmVariableParser( env, reference ), ADDR_INDEX( reference ) );
    }
    c->bp = old_sp;
    c->ip = target;
    // Each entered script's address goes on stack_trace; the budget report and the clear-event end
    // action read these entries, outermost first.
    return MArrayAppendInt32( &c->stack_trace, target );
}

// Reserves n frame slots, each -1 for "no variable yet", which HCreateI tests before creating one.
int32_t HAlloc( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    const int32_t n = VmCodeWord( c, env, 1 );
    // Overflow check before any slot is written; FrameTooLargeForTheStackOverflows asks for 219
    // slots to reach it.
    if ( c->sp + n > VM_STACK_SIZE ) {
        MStringCopyChars( &c->error_message, "Stack overflow, aborting.\n" );
        if ( env->VmShowMessage( env->message_data, &c->error_message ) != SUCCESS ) {
            return 1;
        }
        return vmAbort2( c, env, 0 );
    }
    for ( int32_t i = 0; i < n; i++ ) {
        c->stack[ c->sp++ ] = -1;
    }
    c->ip += 2;
    return SUCCESS;
}

// Sets an int variable in a frame slot, creating it on first use, so running the same createi
// again only changes the value.
int32_t HCreateI( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    const int32_t slot = c->bp + ADDR_INDEX( VmCodeWord( c, env, 1 ) );
    if ( c->stack[ slot ] == -1 ) {
        // Locals go to the object space's variables when the host has one, otherwise to the common
        // space's.
        parser_t *owner = env->parser_object != nullptr ? env->parser_object : env->parser_common;
        int32_t id = -1;
        if ( VarManagerAddVariable( &owner->var_manager, MTYPE_INT32, &id ) != SUCCESS ) {
            return 1;
        }
        // The flag lets later resolution find the variable in the object space's manager.
        c->stack[ slot ] = id | ( env->parser_object != nullptr ? ADDR_OBJECT_SPACE : 0 );
    }
    const int32_t reference = c->stack[ slot ];
    VarManagerSetInt( VmVariableParser( env, reference ), ADDR_INDEX( reference ), VmCodeWord( c, env, 2 ) );
    c->ip += 3;
    return SUCCESS;
}

// vmReturn2 pops the frame, gives argument counts back, and runs the end action on the outermost
// return; the popped result is not used here.
int32_t HReturn( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    uint8_t popped = 0;
    return vmReturn2( c, &popped, env, 0 );
}

// Through the handlers' fast path, which refuses operands naming no variable.
int32_t HIncrease( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    // Goes through VmOperandVariant so that a bad operand (stack slot outside the frame, id past
    // the list, object space missing) reaches VmThreadDamaged, which the damaged-code cases rely
    // on.
    handler_calls++;
    MVariant *variable = VmOperandVariant( c, env, 1, MTYPE_INT32 );
    if ( variable == nullptr ) {
        return VmThreadDamaged( c, env );
    }
    variable->value.as_int32++;
    c->ip += 2;
    return SUCCESS;
}

// Sets test to 1 when a < b, else 0, for HIfTrue to read; the two operands are resolved in either
// space.
int32_t HLess( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    const int32_t a = VmResolveVariable( c, env, 1 );
    const int32_t b = VmResolveVariable( c, env, 2 );
    c->test = VarManagerInt( VmVariableParser( env, a ), ADDR_INDEX( a ) ) <
                      VarManagerInt( VmVariableParser( env, b ), ADDR_INDEX( b ) )
                  ? 1
                  : 0;
    c->ip += 3;
    return SUCCESS;
}

// The offset counts from the opcode word itself: at index s + 11, -5 lands on s + 6; when test is
// 0 it skips its two words.
int32_t HIfTrue( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->ip += c->test ? VmCodeWord( c, env, 1 ) : 2;
    return SUCCESS;
}

// Relative jump from the opcode word: {OP_NOP, OP_JUMP, -1} loops back to the NOP, and offset 0
// re-runs the jump forever.
int32_t HJump( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->ip += VmCodeWord( c, env, 1 );
    return SUCCESS;
}

// Moves ip past itself first, so a thread whose error mode lets it go on resumes at the next
// instruction; the formatting call raises error_flag and builds text such as "Error in 'error': it
// broke.\n".
int32_t HError( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->ip += 1;
    MStringCopyChars( &c->error_message, "it broke" );
    return ContextFormatErrorMessage( c, env, OP_ERROR );
}

// The first visit sets the state to ticks + 1 and leaves ip on this instruction; the loop lowers
// the state by one per run and re-enters here once the wait ends, and the second visit steps past
// the operand and runs again. Waiting 3 reads state 3 after the first run, two more runs run
// nothing, and the third continues.
int32_t HWaitTicks( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    if ( c->state == THREAD_RUNNING ) {
        c->state = VmCodeWord( c, env, 1 ) + 1;
        return SUCCESS;
    }
    c->ip += 2;
    c->state = THREAD_RUNNING;
    return SUCCESS;
}

// Starts an allowed-error section: any earlier flag and text are cleared and the immediate word
// becomes the error mode.
int32_t HAllowErrors( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->error_flag = 0;
    MStringEmpty( &c->error_message );
    c->error_mode = (uint8_t)VmCodeWord( c, env, 1 );
    c->ip += 2;
    return SUCCESS;
}

// The last argument 0 keeps the thread's end action; NoRelaunchEndsARelaunchingThread shows that 1
// ends a relaunching thread without relaunching it.
int32_t HAbort( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    c->ip += 1;
    return vmAbort2( c, env, 0 );
}

// Jumps by the offset and lowers the flag when an error is raised, otherwise skips two words; an
// until-check mode then falls back to never, while always stays.
int32_t HIfError( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    handler_calls++;
    if ( c->error_flag ) {
        c->ip += VmCodeWord( c, env, 1 );
        c->error_flag = 0;
    } else {
        c->ip += 2;
    }
    if ( c->error_mode == ERROR_MODE_UNTIL_CHECK ) {
        c->error_mode = ERROR_MODE_NEVER;
    }
    return SUCCESS;
}

// Rows indexed by opcode: name, fixed operand words after the opcode, handler; OP_CALL's 2 counts
// the target and n, and CallLength gives its full length.
const vm_instruction_t test_rows[ OP_QTY ] = {
    VM_INSTRUCTION( OP_NOP, "nop", 0, HNop ),
    VM_INSTRUCTION( OP_FAIL, "fail", 0, HFail ),
    VM_INSTRUCTION_VARIABLE( OP_CALL, "call", 2, HCall, CallLength ),
    VM_INSTRUCTION( OP_ALLOC, "alloc", 1, HAlloc ),
    VM_INSTRUCTION( OP_CREATEI, "createi", 2, HCreateI ),
    VM_INSTRUCTION( OP_RETURN, "return", 0, HReturn ),
    VM_INSTRUCTION( OP_INCREASE, "increase", 1, HIncrease ),
    VM_INSTRUCTION( OP_LESS, "less", 2, HLess ),
    VM_INSTRUCTION( OP_IF_TRUE, "if true", 1, HIfTrue ),
    VM_INSTRUCTION( OP_JUMP, "jump", 1, HJump ),
    VM_INSTRUCTION( OP_ERROR, "error", 0, HError ),
    VM_INSTRUCTION( OP_WAIT_TICKS, "wait ticks", 1, HWaitTicks ),
    VM_INSTRUCTION( OP_ALLOW_ERRORS, "allow errors", 1, HAllowErrors ),
    VM_INSTRUCTION( OP_ABORT, "abort", 0, HAbort ),
    VM_INSTRUCTION( OP_IF_ERROR, "if error", 1, HIfError ),
};

// --- The test host -------------------------------------------------------------

struct Host;
// The logger and remover callbacks get no host pointer, so they reach the most recently
// constructed Host through this; the destructor sets it back to null.
Host *current_host = nullptr;

// One call of the script remover: core is null for a common-space script and the common parser for
// an object-space one, local is the parser holding the script.
struct Removal {
    parser_t *core;
    parser_t *local;
    int32_t address;
};

// Owns both code spaces, the handler table, one thread and its env; env's object_pointer and
// message_data hold this Host, so a Host must stay where it was built.
struct Host {
    parser_t common;
    parser_t object;
    InstructionSet set;
    vm_handler_table_t table;
    vm_thread_context_base_t thread;
    vmh_specific_context env;
    // Every shown message, appended in order.
    std::string shown;
    // Detach calls, one per thread end that is not a relaunch.
    int32_t detached = 0;
    int32_t relaunched = 0;
    // Entries given to the clear-event end action.
    std::vector<int32_t> cleared;
    std::vector<Removal> removed;
    std::string remove_problem;  // written into the remover's error text
    // Formatted log lines, appended in order.
    std::string logged;

    // with_object_space decides whether env names an object space; without one, object-space
    // addresses and variables count as damage.
    explicit Host( bool with_object_space ) {
        current_host = this;
        handler_calls = 0;
        parser_tCreate( &common );
        parser_tCreate( &object );
        BuildSet();
        ParserConfigure( &common, nullptr, &set, 0 );
        ParserConfigure( &object, nullptr, &set, 0 );
        VmHandlerTableInit( &table );
        // Rows 0 to 4 go in as the base rows and the rest as the host's own rows, which must
        // follow them at their own opcodes.
        EXPECT_EQ( VmHandlerTableCreate( &table, test_rows, 5, test_rows + 5, OP_QTY - 5 ), SUCCESS );
        vm_thread_context_base_tCreate( &thread );
        // Zeroes every callback first, so any left unset is null;
        // EndActionsThatNeedACallbackAssertWithoutIt clears some on purpose.
        env = {};
        env.handlers = &table;
        env.parser_object = with_object_space ? &object : nullptr;
        env.parser_common = &common;
        env.VmDetachOneThread = Detach;
        env.VmRelaunchThread = Relaunch;
        env.VmClearEvent = ClearEvent;
        env.thread_context = &thread;
        env.object_pointer = this;
        env.VmShowMessage = Show;
        env.message_data = this;
        env.VmLogMessage = Log;
        // The remover is set globally, not in env, so each Host sets it again when built.
        VmSetScriptRemover( Remove );
    }
    ~Host() {
        vm_thread_context_base_tDestroy( &thread );
        VmHandlerTableDestroy( &table );
        parser_tDestroy( &common );
        parser_tDestroy( &object );
        InstructionSetDestroy( &set );
        current_host = nullptr;
    }

    // Loads OP_QTY instructions from one-line name and icon lists written into the test temp dir,
    // then gives each opcode its name from op_names in category 0.
    void BuildSet() {
        const std::string dir = TestTempDir();
        std::ofstream( dir + "/names.lst" ) << "Everything\n";
        std::ofstream( dir + "/icons.lst" ) << "everything.png\n";
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        bool read = false;
        EXPECT_EQ( InstructionSetLoadAppend( &set, OP_QTY, 1, ( dir + "/names.lst" ).c_str(),
                                             ( dir + "/icons.lst" ).c_str(), &read ),
                   SUCCESS );
        EXPECT_TRUE( read );
        for ( int32_t op = 0; op < OP_QTY; op++ ) {
            instruction_description_t d = {};
            d.name = op_names[ op ];
            d.category = 0;
            EXPECT_EQ( InstructionSetSetOneDescription( &set, op, &d ), SUCCESS );
        }
    }

    // Returns SUCCESS so handlers that show a message go on to abort; a failing return would make
    // them return 1 instead.
    static int32_t Show( void *data, const MString *text ) {
        static_cast<Host *>( data )->shown += MStringText( text );
        return SUCCESS;
    }
    // Also checks that the loop detaches this host's own thread.
    static int32_t Detach( vm_thread_context_base_t *thread, void *object ) {
        EXPECT_EQ( thread, &static_cast<Host *>( object )->thread );
        static_cast<Host *>( object )->detached++;
        return SUCCESS;
    }
    // As the entity host does: start again at the first stack_trace entry.
    static int32_t Relaunch( vm_thread_context_base_t *thread, void *object ) {
        // The entry is read before the thread is initialised again, since the restart begins from
        // it.
        static_cast<Host *>( object )->relaunched++;
        const int32_t entry = MARRAY_AT( &thread->stack_trace, int32_t, 0 );
        vm_thread_context_base_tInitScalar( thread );
        return vm_thread_context_base_tStartScalar( thread, entry, ACTION_ON_RETURN_RELAUNCH );
    }
    // The FILE argument is not used; each call is formatted into 1,024 bytes, cut by vsnprintf if
    // longer, and appended to logged.
    static int32_t Log( FILE *file, const char *format, ... ) {
        char buffer[ 1024 ];
        va_list arguments;
        va_start( arguments, format );
        vsnprintf( buffer, sizeof( buffer ), format, arguments );
        va_end( arguments );
        current_host->logged += buffer;
        return SUCCESS;
    }
    // Records the entry and returns 0 as its result.
    static int32_t ClearEvent( void *object, int32_t entry ) {
        static_cast<Host *>( object )->cleared.push_back( entry );
        return 0;
    }
    // Still returns SUCCESS when remove_problem is set;
    // RemoverTextOfAOneShotScriptIsLoggedAndTheThreadStillEnds expects the text to be logged and
    // the thread to end anyway.
    static int32_t Remove( parser_t *core, parser_t *local, int32_t address, MString *error ) {
        current_host->removed.push_back( { core, local, address } );
        if ( !current_host->remove_problem.empty() ) {
            EXPECT_EQ( MStringCopyChars( error, current_host->remove_problem.c_str() ), SUCCESS );
        }
        return SUCCESS;
    }

    // A script at the end of a parser's code; returns its index there.
    int32_t AddScript( parser_t *parser, const char *name, const std::vector<int32_t> &words ) {
        // The common code starts with one word before its first script, so the first script added
        // is at 1 and each next one follows the previous words: after a 4-word script at 1 the
        // next is at 5.
        return vm_test::AppendScript( parser, name, words );
    }

    // Adds a global symbol whose resolving_value is the given index, backed by a new int variable
    // holding value; returns the variable's id.
    int32_t AddGlobal( parser_t *parser, const char *name, int32_t index, int32_t value ) {
        EXPECT_EQ( MArrayAppendEmpty( &parser->symbol_table.table ), SUCCESS );
        symbol_t *s = (symbol_t *)MArrayGetLast( &parser->symbol_table.table );
        MStringCopyChars( &s->name, name );
        s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
        s->symbol_type = SYMBOL_TYPE_VARIABLE;
        s->scope_ip = GLOBAL_SCOPE_IP;
        s->resolving_value = index;
        int32_t id = -1;
        EXPECT_EQ( VarManagerAddVariable( &parser->var_manager, MTYPE_INT32, &id ), SUCCESS );
        VarManagerSetInt( &parser->var_manager, id, value );
        parser->global_var_qty++;
        return id;
    }

    // The entry may carry ADDR_OBJECT_SPACE; the action is the end action the loop runs when the
    // outermost script returns or the thread aborts.
    void Start( int32_t entry, int32_t action ) {
        vm_thread_context_base_tInitScalar( &thread );
        ASSERT_EQ( vm_thread_context_base_tStartScalar( &thread, entry, action ), SUCCESS );
    }

    // One run of the host contract; elapsed ticks as a ticking host counts them.
    int32_t Run( int32_t elapsed = 1 ) { return VmHostRunThread( &thread, &env, elapsed ); }
};

class VmTest : public ::testing::Test {
  protected:
    // EXPECT_DEATH is used below, hence the threadsafe death style; the shared static parser data
    // is built once and kept across tests.
    void SetUp() override {
        TestCoreUp();
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
            ASSERT_EQ( ParserStaticCreate(), SUCCESS );
        }
        handler_calls = 0;
    }
};

// The budget report's first line; a line per stack_trace frame follows.
const std::string budget_text = "The spell was running for too long, it failed.\n";

// =============================================================================
// Budget
// =============================================================================

TEST_F( VmTest, EndlessLoopStopsAfterExactlyTheBudget ) {
    Host host( false );
    // Each turn runs two handlers, so 1,000 calls means the loop stopped after exactly the budget,
    // not at a turn boundary.
    const int32_t forever = host.AddScript( &host.common, "forever", { OP_NOP, OP_JUMP, -1 } );
    host.Start( forever, ACTION_ON_RETURN_REMOVE_SCRIPT );
    ASSERT_EQ( host.Run(), SUCCESS );
    // The report line "C.1 : forever" gives the space letter (C common, O object) and address of
    // each frame.
    EXPECT_EQ( handler_calls, 1000 ) << "not exactly the budget of instructions ran";
    EXPECT_EQ( host.shown, budget_text + "C.1 : forever\n" );
    EXPECT_EQ( host.thread.executed, -1 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.detached, 1 );
    ASSERT_EQ( host.removed.size(), 1u ) << "the one-shot script was not removed";
    // A common-space script is removed with no core parser beside it.
    EXPECT_EQ( host.removed[ 0 ].core, nullptr );
    EXPECT_EQ( host.removed[ 0 ].local, &host.common );
    EXPECT_EQ( host.removed[ 0 ].address, forever );
}

TEST_F( VmTest, BudgetReportListsEveryFrameOutermostFirst ) {
    Host host( true );
    // A global whose index equals the inner script's address comes first in
    // the table: the report must still name the script.
    const int32_t inner_address = 5;
    // The decoy is added before the scripts so a lookup by index meets it first.
    host.AddGlobal( &host.common, "decoy", inner_address, 0 );
    const int32_t outer = host.AddScript( &host.object, "outer", { OP_CALL, 0, 0, OP_RETURN } );
    // Four words at 1 put the next script at 5, the decoy's index.
    const int32_t inner = host.AddScript( &host.common, "inner", { OP_NOP, OP_NOP, OP_NOP, OP_NOP } );
    ASSERT_EQ( inner, 1 );
    // Pad the common code so that "spin" starts at the decoy's index.
    const int32_t spin = host.AddScript( &host.common, "spin", { OP_JUMP, 0 } );
    ASSERT_EQ( spin, inner_address );
    // The call target is patched once spin's address is known, with no object flag, so outer calls
    // into the common code.
    MARRAY_AT( &host.object.byte_code, int32_t, outer + 1 ) = spin;
    // The clear-event action must receive this same entry, flag included.
    host.Start( ADDR_OBJECT_SPACE | outer, ACTION_ON_RETURN_CLEAR_EVENT );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, budget_text + "O.1 : outer\nC.5 : spin\n" );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    ASSERT_EQ( host.cleared.size(), 1u );
    EXPECT_EQ( host.cleared[ 0 ], ADDR_OBJECT_SPACE | outer ) << "the event was cleared with the wrong entry";
    EXPECT_EQ( host.detached, 1 );
}

TEST_F( VmTest, BudgetOnARelaunchingThreadRelaunchesIt ) {
    Host host( false );
    // Offset 0 spins on one word until the budget ends.
    const int32_t forever = host.AddScript( &host.common, "forever", { OP_JUMP, 0 } );
    host.Start( forever, ACTION_ON_RETURN_RELAUNCH );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.relaunched, 1 );
    EXPECT_EQ( host.detached, 0 );
    EXPECT_EQ( host.thread.state, THREAD_RUNNING ) << "the relaunched thread must be ready for the next run";
    EXPECT_EQ( host.thread.executed, -1 ) << "the run must end with the budget";
    // Relaunch restarted the thread at its first stack_trace entry.
    EXPECT_EQ( host.thread.ip, forever );
}

TEST_F( VmTest, ErrorOfTheBudgetEndingInstructionIsNotReported ) {
    Host host( false );
    const int32_t script = host.AddScript( &host.common, "s", { OP_NOP, OP_NOP, OP_ERROR, OP_RETURN } );
    host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    // A budget of 3 ends exactly on the error instruction, whose message must not follow the
    // budget report.
    host.thread.budget = 3;
    host.thread.executed = 0;
    host.env.thread_context = &host.thread;
    ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );
    EXPECT_EQ( host.shown, budget_text + "C.1 : s\n" ) << "the budget message must be alone";
}

TEST_F( VmTest, ObjectSpaceRunsOneInstructionPerCall ) {
    Host host( true );
    const int32_t script = host.AddScript( &host.object, "s", { OP_NOP, OP_NOP, OP_RETURN } );
    // An object-space thread; the first direct call below runs a single instruction.
    host.Start( ADDR_OBJECT_SPACE | script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    host.thread.executed = 0;
    ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );
    EXPECT_EQ( handler_calls, 1 );
    EXPECT_EQ( host.thread.executed, 1 );
    // ip moves within the object space and keeps its flag.
    EXPECT_EQ( host.thread.ip, ADDR_OBJECT_SPACE | ( script + 1 ) );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( handler_calls, 3 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    ASSERT_EQ( host.removed.size(), 1u );
    // Removal of an object-space script also receives the common parser.
    EXPECT_EQ( host.removed[ 0 ].core, &host.common ) << "an object-space script is removed with the common space beside";
    EXPECT_EQ( host.removed[ 0 ].local, &host.object );
    EXPECT_EQ( host.removed[ 0 ].address, script );
}

TEST_F( VmTest, RemoverTextOfAOneShotScriptIsLoggedAndTheThreadStillEnds ) {
    Host host( false );
    host.remove_problem = "cannot write the removal listing";
    const int32_t script = host.AddScript( &host.common, "s", { OP_NOP, OP_RETURN } );
    host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.removed.size(), 1u );
    EXPECT_EQ( host.detached, 1 ) << "a dump problem must not keep the thread";
    // The remover's text is logged with a newline added, and nothing is shown.
    EXPECT_EQ( host.logged, "cannot write the removal listing\n" );
    EXPECT_EQ( host.shown, "" );
}

// =============================================================================
// Error modes
// =============================================================================

struct ErrorModeCase {
    const char *fault;
    // Copied into the thread's quiet field: 0 shows the full error and the stop line, 1 only the
    // capitalised text.
    uint8_t quiet;
    std::string shown;
};

// In the never mode an error ends the thread at once: the NOP after it does not run and the thread
// is detached and removed.
TEST_F( VmTest, ErrorInModeNeverStopsTheThread ) {
    const ErrorModeCase cases[] = {
        { "loud error text or the stop line wrong", 0, "Error in 'error': it broke.\nSpell stopped.\n" },
        { "quiet error not capitalised or followed by more", 1, "It broke.\n" },
    };
    for ( const ErrorModeCase &c : cases ) {
        Host host( false );
        const int32_t script = host.AddScript( &host.common, "s", { OP_ERROR, OP_NOP, OP_RETURN } );
        host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
        host.thread.quiet = c.quiet;
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, c.shown ) << c.fault;
        EXPECT_EQ( handler_calls, 1 ) << c.fault << ": the thread ran on after the error";
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
        EXPECT_EQ( host.thread.executed, -1 ) << c.fault;
        EXPECT_EQ( host.detached, 1 ) << c.fault;
        EXPECT_EQ( host.removed.size(), 1u ) << c.fault;
        // last_error_message holds just the first shown line, the error itself without "Spell
        // stopped."
        EXPECT_STREQ( MStringText( &host.thread.last_error_message ), host.shown.substr( 0, host.shown.find( '\n' ) + 1 ).c_str() )
            << c.fault;
    }
}

TEST_F( VmTest, AllowedErrorsKeepRunningAndLastErrorFollowsEachInstruction ) {
    // Both modes that let a thread go on after an error; they differ only after if error.
    for ( uint8_t mode : { (uint8_t)ERROR_MODE_UNTIL_CHECK, (uint8_t)ERROR_MODE_ALWAYS } ) {
        Host host( true );
        // Words: allow errors at 0, error at 2, nop at 3, if error 2 at 4 jumping to return at 6.
        const int32_t script =
            host.AddScript( &host.object, "s", { OP_ALLOW_ERRORS, mode, OP_ERROR, OP_NOP, OP_IF_ERROR, 2, OP_RETURN } );
        host.Start( ADDR_OBJECT_SPACE | script, ACTION_ON_RETURN_REMOVE_SCRIPT );
        host.thread.executed = 0;
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );  // allow errors
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );  // error
        EXPECT_EQ( host.thread.state, THREAD_RUNNING ) << "mode " << (int)mode << " stopped the thread";
        EXPECT_EQ( host.thread.error_flag, 1 );
        EXPECT_STREQ( MStringText( &host.thread.last_error_message ), "Error in 'error': it broke.\n" );
        EXPECT_TRUE( host.shown.empty() ) << "an allowed error was shown";
        // After the NOP, last_error_message is empty again though error_flag is still 1.
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );  // nop, flag still raised
        EXPECT_EQ( host.thread.error_flag, 1 );
        EXPECT_STREQ( MStringText( &host.thread.last_error_message ), "" )
            << "last_error_message must follow error_message while the flag stays raised";
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );  // if error
        EXPECT_EQ( host.thread.error_flag, 0 );
        // Until-check falls back to never after the check; always stays.
        EXPECT_EQ( host.thread.error_mode, mode == ERROR_MODE_UNTIL_CHECK ? ERROR_MODE_NEVER : ERROR_MODE_ALWAYS );
        ASSERT_EQ( host.Run(), SUCCESS );
        EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    }
}

TEST_F( VmTest, FormattingAnEmptyTextOrAnUnknownInstructionIsFatal ) {
    Host host( false );
    // No script is needed here: the thread only serves as the context the formatter reads.
    host.Start( 1, ACTION_ON_RETURN_REMOVE_SCRIPT );
    // Each call must end the process with a message naming the field at fault: empty
    // error_message, opcode OP_QTY past the set, null instruction set.
    EXPECT_DEATH( ContextFormatErrorMessage( &host.thread, &host.env, OP_ERROR ), "error_message" );
    MStringCopyChars( &host.thread.error_message, "x" );
    EXPECT_DEATH( ContextFormatErrorMessage( &host.thread, &host.env, OP_QTY ), "instruction_id" );
    host.common.instruction_set = nullptr;
    EXPECT_DEATH( ContextFormatErrorMessage( &host.thread, &host.env, OP_ERROR ), "instruction_set" );
}

TEST_F( VmTest, AShortTextPastItsLimitIsCutBeforeItIsShown ) {
    // A handler's text of 20,000 bytes (a spell's name in it, a spell's
    // message) would take the shown form past the formatting buffer: it is
    // cut to 4,000 bytes with "..." and shown, never refused.
    std::string accents;
    // 10,000 two-byte characters make a 20,000-byte text.
    for ( int i = 0; i < 10000; i++ ) {
        accents += "\xC3\xA9";
    }
    struct Row {
        std::string text;
        std::string shown;
        const char *fault;
    } rows[] = {
        { std::string( 4000, 'e' ), "Error in 'error': " + std::string( 4000, 'e' ) + ".\n", "4,000 bytes were cut" },
        { std::string( 20000, 'e' ), "Error in 'error': " + std::string( 3997, 'e' ) + "....\n",
          "a long text was not cut to 4,000 bytes" },
        // Byte 3,997 is the second half of an accent: back to 3,996.
        { accents, "Error in 'error': " + accents.substr( 0, 3996 ) + "....\n", "a character was split" },
    };
    for ( const Row &r : rows ) {
        Host host( false );
        host.Start( 1, ACTION_ON_RETURN_REMOVE_SCRIPT );
        ASSERT_EQ( SUCCESS, MStringAppendCharsN( &host.thread.error_message, r.text.data(), (int32_t)r.text.size() ) );
        ASSERT_EQ( SUCCESS, ContextFormatErrorMessage( &host.thread, &host.env, OP_ERROR ) ) << r.fault;
        EXPECT_EQ( r.shown, MStringText( &host.thread.error_message ) ) << r.fault;
        EXPECT_EQ( 1, host.thread.error_flag ) << r.fault;
        // The same text given to a handler's script error as an argument.
        Host other( false );
        other.Start( 1, ACTION_ON_RETURN_REMOVE_SCRIPT );
        // The formatted form of VmScriptError must cut the same text the same way.
        ASSERT_EQ( SUCCESS, VmScriptError( &other.thread, &other.env, OP_ERROR, "%s", r.text.c_str() ) ) << r.fault;
        EXPECT_EQ( r.shown, MStringText( &other.thread.error_message ) ) << r.fault << " (script error)";
    }
}

TEST_F( VmTest, HandlerFailureIsReturnedWithNothingElseChanged ) {
    Host host( false );
    const int32_t script = host.AddScript( &host.common, "s", { OP_NOP, OP_FAIL, OP_RETURN } );
    host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    // The handler's 1 comes back from the run unchanged.
    EXPECT_EQ( host.Run(), 1 );
    // Only the NOP was counted; the failing instruction was not.
    EXPECT_EQ( host.thread.executed, 1 ) << "the failing instruction was counted";
    EXPECT_EQ( host.thread.state, THREAD_RUNNING );
    // ip still points at the failing instruction.
    EXPECT_EQ( host.thread.ip, script + 1 );
    EXPECT_EQ( host.detached, 0 );
    EXPECT_NE( std::string( ErrorText() ).find( "HFail" ), std::string::npos ) << "the handler's frame is missing";
}

// =============================================================================
// Waits
// =============================================================================

struct WaitCase {
    const char *fault;
    int32_t ticks;
    // -1 marks a wait that ends inside the first run.
    int32_t runs_waiting;  // runs after the one that started the wait, before the one that continues
};

TEST_F( VmTest, WaitsEndAtTheRightRun ) {
    const WaitCase cases[] = {
        { "wait of 0 did not continue at once", 0, -1 },
        { "yield-like wait of 1 did not continue at the next run", 1, 0 },
        { "wait of 3 did not continue at the third run after", 3, 2 },
    };
    for ( const WaitCase &c : cases ) {
        Host host( false );
        const int32_t script = host.AddScript( &host.common, "s", { OP_WAIT_TICKS, c.ticks, OP_NOP, OP_RETURN } );
        host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        if ( c.runs_waiting < 0 ) {
            EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
            // A wait of 0 sets the state to 1 and the thread goes on in the same run, through all
            // four handler calls.
            EXPECT_EQ( handler_calls, 4 ) << c.fault;
            continue;
        }
        // The first run set state ticks + 1 and the loop lowered it once.
        EXPECT_EQ( host.thread.state, c.ticks ) << c.fault << ": the loop must lower the state by one";
        EXPECT_EQ( host.thread.executed, -1 ) << c.fault;
        EXPECT_EQ( host.thread.ip, script ) << c.fault << ": a wait re-enters its own instruction";
        for ( int32_t run = 0; run < c.runs_waiting; run++ ) {
            ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
            EXPECT_EQ( handler_calls, 1 ) << c.fault << ": ran while waiting, run " << run;
        }
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        EXPECT_EQ( handler_calls, 4 ) << c.fault;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
    }
}

// A thread that was never started: the run executes nothing and aborting it does not detach or
// remove anything.
TEST_F( VmTest, StoppedThreadIsNotRunAndAbortOnItDoesNothing ) {
    Host host( false );
    host.AddScript( &host.common, "s", { OP_NOP, OP_RETURN } );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( handler_calls, 0 );
    ASSERT_EQ( vmAbort2( &host.thread, &host.env, 0 ), SUCCESS );
    EXPECT_EQ( host.detached, 0 );
    EXPECT_TRUE( host.removed.empty() );
}

// =============================================================================
// Calls
// =============================================================================

TEST_F( VmTest, CallPassesByReferenceAndReturnGivesCountsBack ) {
    Host host( true );
    // callee( p ): increase p; return
    const int32_t callee = host.AddScript( &host.object, "callee", { OP_INCREASE, ADDR_IN_STACK | 2, OP_RETURN } );
    // main: alloc 1; createi slot 2 = 41; call callee( slot 2 ); return
    const int32_t main_script = host.AddScript(
        &host.object, "main",
        { OP_ALLOC, 1, OP_CREATEI, ADDR_IN_STACK | 2, 41, OP_CALL, ADDR_OBJECT_SPACE | callee, 1, ADDR_IN_STACK | 2,
          OP_NOP, OP_RETURN } );
    host.Start( ADDR_OBJECT_SPACE | main_script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    host.thread.executed = 0;
    // Four single steps: alloc, createi, call, and the callee's increase.
    for ( int32_t i = 0; i < 4; i++ ) {  // alloc, createi, call, increase
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );
    }
    EXPECT_EQ( host.thread.stack_trace.nb_elements, 2 );
    // bp 3 is the callee frame's return-address slot, as HCall built it.
    EXPECT_EQ( host.thread.bp, 3 );
    // The caller's local, created by createi in slot 2 of main's frame.
    const int32_t local = host.thread.stack[ 2 ];
    EXPECT_EQ( VarManagerGetCount( &host.object.var_manager, ADDR_INDEX( local ) ), 2 ) << "the call shares the local";
    ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );  // return to main
    EXPECT_EQ( host.thread.stack_trace.nb_elements, 1 );
    EXPECT_EQ( host.thread.bp, 0 );
    // sp 3 is main's two header slots and its one local.
    EXPECT_EQ( host.thread.sp, 3 );
    EXPECT_EQ( host.thread.ip, ADDR_OBJECT_SPACE | ( main_script + 9 ) ) << "returned to the wrong place";
    // 41 raised once to 42 through the shared variable.
    EXPECT_EQ( VarManagerInt( &host.object.var_manager, ADDR_INDEX( local ) ), 42 ) << "the callee changed a copy";
    EXPECT_EQ( VarManagerGetCount( &host.object.var_manager, ADDR_INDEX( local ) ), 1 );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    // Returning from main freed its local; no variables are left alive.
    EXPECT_EQ( VarManagerLiveCount( &host.object.var_manager ), 0 ) << "the frame's local was not given back";
}

TEST_F( VmTest, EndlessRecursionStopsAtTheDepthLimit ) {
    Host host( false );
    // deep: alloc 1; createi slot 2 = 0; call deep( slot 2 ); return
    const int32_t deep = host.AddScript( &host.common, "deep", { OP_ALLOC, 1, OP_CREATEI, ADDR_IN_STACK | 2, 0,
                                                                  OP_CALL, 0, 1, ADDR_IN_STACK | 2, OP_RETURN } );
    // The call's target word is patched so deep calls itself with its own local each time.
    MARRAY_AT( &host.common.byte_code, int32_t, deep + 6 ) = deep;
    host.Start( deep, ACTION_ON_RETURN_REMOVE_SCRIPT );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, "Maximum script call depth reached, aborting.\n" );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    // Unwinding popped every frame and gave back each local and argument count.
    EXPECT_EQ( host.thread.stack_trace.nb_elements, 0 );
    EXPECT_EQ( host.detached, 1 );
    EXPECT_EQ( VarManagerLiveCount( &host.common.var_manager ), 0 ) << "unwinding leaked variables";
}

TEST_F( VmTest, FrameTooLargeForTheStackOverflows ) {
    Host host( false );
    // 219 slots are more than the stack holds after the frame's header slots.
    const int32_t script = host.AddScript( &host.common, "big", { OP_ALLOC, 219, OP_RETURN } );
    host.Start( script, ACTION_ON_RETURN_REMOVE_SCRIPT );
    ASSERT_EQ( host.Run(), SUCCESS );
    EXPECT_EQ( host.shown, "Stack overflow, aborting.\n" );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
}

TEST_F( VmTest, AbortLeavesEveryFrameWithTheEndAction ) {
    Host host( true );
    const int32_t inner = host.AddScript( &host.object, "inner", { OP_ABORT, OP_RETURN } );
    const int32_t outer = host.AddScript( &host.object, "outer",
                                          { OP_CALL, ADDR_OBJECT_SPACE | inner, 0, OP_NOP, OP_RETURN } );
    host.Start( ADDR_OBJECT_SPACE | outer, ACTION_ON_RETURN_CLEAR_EVENT );
    ASSERT_EQ( host.Run(), SUCCESS );
    // Only the call and the abort run; the NOP after the call in outer is skipped.
    EXPECT_EQ( handler_calls, 2 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    ASSERT_EQ( host.cleared.size(), 1u );
    // The end action receives the thread's first entry, not the aborting script.
    EXPECT_EQ( host.cleared[ 0 ], ADDR_OBJECT_SPACE | outer );
    EXPECT_EQ( host.detached, 1 );
}

TEST_F( VmTest, EndActionsThatNeedACallbackAssertWithoutIt ) {
    {
        Host host( false );
        const int32_t s = host.AddScript( &host.common, "s", { OP_RETURN } );
        host.env.VmClearEvent = nullptr;
        host.Start( s, ACTION_ON_RETURN_CLEAR_EVENT );
        // A missing callback for the chosen end action must end the process with an assertion
        // naming it.
        EXPECT_DEATH( host.Run(), "VmClearEvent" );
    }
    {
        Host host( false );
        const int32_t s = host.AddScript( &host.common, "s", { OP_RETURN } );
        host.env.VmRelaunchThread = nullptr;
        host.Start( s, ACTION_ON_RETURN_RELAUNCH );
        EXPECT_DEATH( host.Run(), "VmRelaunchThread" );
    }
    {
        Host host( false );
        const int32_t s = host.AddScript( &host.common, "s", { OP_RETURN } );
        host.Start( s, ACTION_ON_RETURN_REMOVE_SCRIPT );
        // 9 is no end action, so the loop asserts instead of guessing.
        host.thread.action_on_return = 9;
        EXPECT_DEATH( host.Run(), "ACTION_ON_RETURN" );
    }
}

TEST_F( VmTest, NoRelaunchEndsARelaunchingThread ) {
    Host host( false );
    const int32_t s = host.AddScript( &host.common, "s", { OP_NOP, OP_RETURN } );
    host.Start( s, ACTION_ON_RETURN_RELAUNCH );
    // The last argument 1 ends a relaunching thread without relaunching it.
    ASSERT_EQ( vmAbort2( &host.thread, &host.env, 1 ), SUCCESS );
    EXPECT_EQ( host.relaunched, 0 );
    EXPECT_EQ( host.thread.state, THREAD_STOPPED );
    EXPECT_EQ( host.detached, 1 );
}

// =============================================================================
// Damaged code and damaged saved threads
// =============================================================================

struct DamagedCase {
    const char *fault;
    std::vector<int32_t> words;  // the script
    // Flag bits ORed into the start address, for addresses in a space the host lacks or with the
    // stack bit.
    int32_t entry_flags;         // ORed into the entry address
    bool object_space;
};

TEST_F( VmTest, DamagedCodeStopsTheThreadWithoutReadingOutside ) {
    // Each damage must show the damaged message, stop and detach the thread, and end the run.
    const DamagedCase cases[] = {
        { "opcode beyond the handler table called", { 77 }, 0, false },
        { "negative opcode called", { -3 }, 0, false },
        { "jump past the code followed", { OP_JUMP, 900 }, 0, false },
        { "jump before address 0 followed", { OP_JUMP, -50 }, 0, false },
        { "instruction cut by the end of the code run", { OP_NOP, OP_LESS, 1 }, 0, false },
        { "object-space address run without an object space", { OP_NOP }, ADDR_OBJECT_SPACE, false },
        { "address with the stack bit run", { OP_NOP }, ADDR_IN_STACK, false },
        { "stack operand outside the frame used", { OP_INCREASE, ADDR_IN_STACK | 40 }, 0, false },
        { "variable id beyond the variable list used", { OP_INCREASE, 12 }, 0, false },
        { "object-space variable used without an object space", { OP_INCREASE, ADDR_OBJECT_SPACE | 0 }, 0, false },
    };
    for ( const DamagedCase &c : cases ) {
        Host host( c.object_space );
        const int32_t s = host.AddScript( &host.common, "s", c.words );
        host.Start( s | c.entry_flags, ACTION_ON_RETURN_REMOVE_SCRIPT );
        ASSERT_EQ( host.Run(), SUCCESS ) << c.fault;
        EXPECT_EQ( host.shown, "The spell is damaged, it failed.\n" ) << c.fault;
        EXPECT_EQ( host.thread.state, THREAD_STOPPED ) << c.fault;
        EXPECT_EQ( host.thread.executed, -1 ) << c.fault;
        EXPECT_EQ( host.detached, 1 ) << c.fault;
    }
}

TEST_F( VmTest, ParserCodeIsWalkedInstructionByInstruction ) {
    Host host( false );
    // Lengths 2 + 4 + 3 + 1 walk exactly the script's ten words.
    host.AddScript( &host.common, "good", { OP_ALLOC, 0, OP_CALL, 1, 1, ADDR_IN_STACK | 2, OP_LESS, 3, 4, OP_RETURN } );
    bool valid = true;
    ParserValidateCode( &host.common, &host.table, &valid );
    EXPECT_TRUE( valid ) << "sound code refused";

    struct CodeCase {
        const char *fault;
        std::vector<int32_t> words;
    };
    const CodeCase cases[] = {
        { "unknown opcode inside a script accepted", { OP_NOP, 55, OP_RETURN } },
        { "instruction running past its script accepted", { OP_NOP, OP_LESS, 1 } },
        { "call claiming more arguments than its script holds accepted", { OP_CALL, 1, 4, 0, OP_RETURN } },
    };
    for ( const CodeCase &c : cases ) {
        Host bad( false );
        bad.AddScript( &bad.common, "bad", c.words );
        bad.AddScript( &bad.common, "after", { OP_NOP, OP_NOP, OP_NOP, OP_RETURN } );
        valid = true;
        ParserValidateCode( &bad.common, &bad.table, &valid );
        EXPECT_FALSE( valid ) << c.fault;
    }
}

TEST_F( VmTest, SavedThreadIsCheckedAgainstItsCode ) {
    Host host( true );
    // The callee waits 5 ticks so the saved thread sits in a nested frame with a live argument.
    const int32_t callee = host.AddScript( &host.object, "callee", { OP_WAIT_TICKS, 5, OP_RETURN } );
    const int32_t main_script = host.AddScript(
        &host.object, "main",
        { OP_ALLOC, 1, OP_CREATEI, ADDR_IN_STACK | 2, 7, OP_CALL, ADDR_OBJECT_SPACE | callee, 1, ADDR_IN_STACK | 2,
          OP_RETURN } );
    host.Start( ADDR_OBJECT_SPACE | main_script, ACTION_ON_RETURN_CLEAR_EVENT );
    host.thread.executed = 0;
    for ( int32_t i = 0; i < 4; i++ ) {  // alloc, createi, call, wait
        ASSERT_EQ( ThreadExecuteVmInstructions( &host.thread, &host.env ), SUCCESS );
    }
    // The thread is waiting inside the callee, with two frames and one local.
    ASSERT_GE( host.thread.state, 2 );

    bool valid = true;
    VmContextValidate( &host.thread, &host.object, &host.common, &host.table, &valid );
    EXPECT_TRUE( valid ) << "a sound waiting thread refused";

    struct ThreadCase {
        const char *fault;
        void ( *damage )( Host *h );
    };
    // Each damage is made on a fresh host built the same way, since it breaks the state it
    // touches.
    const ThreadCase cases[] = {
        { "ip past the code accepted", []( Host *h ) { h->thread.ip = ADDR_OBJECT_SPACE | 500; } },
        { "ip in an object space without code accepted", []( Host *h ) { h->object.byte_code.nb_elements = 0; } },
        { "ip on a word that is no instruction accepted",
          []( Host *h ) { MARRAY_AT( &h->object.byte_code, int32_t, ADDR_INDEX( h->thread.ip ) ) = 99; } },
        { "return address past the code accepted",
          []( Host *h ) { h->thread.stack[ h->thread.bp ] = ADDR_OBJECT_SPACE | 400; } },
        { "stack_trace entry where no script starts accepted",
          []( Host *h ) { MARRAY_AT( &h->thread.stack_trace, int32_t, 1 ) = ADDR_OBJECT_SPACE | 2; } },
        { "stack slot naming a freed variable accepted",
          []( Host *h ) { MARRAY_AT( &h->object.var_manager.list, MManagedVar, 0 ).count = 0; } },
        { "stack slot naming a variable beyond the list accepted",
          []( Host *h ) { h->thread.stack[ 2 ] = ADDR_OBJECT_SPACE | 300; } },
        { "inconsistent frames accepted", []( Host *h ) { h->thread.sp = 250; } },
    };
    for ( const ThreadCase &c : cases ) {
        Host damaged( true );
        const int32_t callee2 = damaged.AddScript( &damaged.object, "callee", { OP_WAIT_TICKS, 5, OP_RETURN } );
        const int32_t main2 = damaged.AddScript(
            &damaged.object, "main",
            { OP_ALLOC, 1, OP_CREATEI, ADDR_IN_STACK | 2, 7, OP_CALL, ADDR_OBJECT_SPACE | callee2, 1,
              ADDR_IN_STACK | 2, OP_RETURN } );
        damaged.Start( ADDR_OBJECT_SPACE | main2, ACTION_ON_RETURN_CLEAR_EVENT );
        damaged.thread.executed = 0;
        for ( int32_t i = 0; i < 4; i++ ) {
            ASSERT_EQ( ThreadExecuteVmInstructions( &damaged.thread, &damaged.env ), SUCCESS ) << c.fault;
        }
        c.damage( &damaged );
        valid = true;
        VmContextValidate( &damaged.thread, &damaged.object, &damaged.common, &damaged.table, &valid );
        EXPECT_FALSE( valid ) << c.fault;
    }
}

TEST_F( VmTest, HandlerTableRowsMustSitAtTheirOpcode ) {
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    // All rows are passed as base rows here, with no host rows.
    ASSERT_EQ( VmHandlerTableCreate( &table, test_rows, OP_QTY, nullptr, 0 ), SUCCESS );
    EXPECT_EQ( table.count, OP_QTY );
    EXPECT_EQ( table.entries[ OP_CALL ].handler, HCall );
    const int32_t call[] = { OP_CALL, 5, 2, 0, 0 };
    EXPECT_EQ( VmInstructionLength( &table, call, 5 ), 5 );
    // Four words cannot hold a call claiming two arguments.
    EXPECT_EQ( VmInstructionLength( &table, call, 4 ), -1 ) << "a call cut short measured as whole";
    const int32_t less[] = { OP_LESS, 1, 2 };
    EXPECT_EQ( VmInstructionLength( &table, less, 3 ), 3 );
    EXPECT_EQ( VmInstructionLength( &table, less, 2 ), -1 );
    VmHandlerTableDestroy( &table );
    // Destroying the table leaves its entries null.
    EXPECT_EQ( table.entries, nullptr );
    // Host rows that do not follow the base rows.
    EXPECT_DEATH( VmHandlerTableCreate( &table, test_rows, 3, test_rows + 4, 2 ), "opcode == i" );
}

}  // namespace
