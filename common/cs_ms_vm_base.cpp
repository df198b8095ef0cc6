#include "cs_ms_vm_base.h"

#include <cstddef>

#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_validate.h"
#include "cs_threads.h"
#include "cs_var_manager.h"
#include "cs_ms_vm_type.h"
#include "cs_vm_flow.h"
#include "cs_vm_math.h"

static const error_module_t error_module[] = { "common\\cs_ms_vm_base.cpp" };

// Bits that no code address and no variable reference carries.
#define VM_STRAY_BITS ( ~(uint32_t)( ADDR_OBJECT_SPACE | ADDR_INDEX_MASK ) )

static const char vm_budget_text[] = "The spell was running for too long, it failed.\n";
MSTRING_LITERAL_DEFINE( vm_spell_stopped_text, "Spell stopped.\n" );
// Shown when a thread reaches code that no compiler wrote: a damaged save
// file or a jump out of its script.
MSTRING_LITERAL_DEFINE( vm_damaged_text, "The spell is damaged, it failed.\n" );

// Set once at start-up, read by every host thread afterwards.
static vm_script_remover_t vm_script_remover = NULL;

void VmSetScriptRemover( vm_script_remover_t remover ) {
    vm_script_remover = remover;
}

// --- Handler tables ----------------------------------------------------------

// The run kind of every row: which instructions the loop runs itself.
static void VmHandlerTableFillRunKinds( const vm_instruction_t *entries, int32_t count, uint8_t *kinds );

void VmHandlerTableInit( vm_handler_table_t *table ) {
    table->count = 0;
    table->entries = NULL;
    table->run_kinds = NULL;
}

int32_t VmHandlerTableCreate( vm_handler_table_t *table, const vm_instruction_t *base, int32_t base_count,
                              const vm_instruction_t *host, int32_t host_count ) {
    M_ASSERT( base_count >= 0 && host_count >= 0 && base_count + host_count > 0 );
    const int32_t count = base_count + host_count;
    vm_instruction_t *entries = (vm_instruction_t *)TrackedMalloc( (uint32_t)( count * sizeof( vm_instruction_t ) ) );
    if ( entries == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( int32_t i = 0; i < base_count; i++ ) {
        entries[ i ] = base[ i ];
    }
    for ( int32_t i = 0; i < host_count; i++ ) {
        entries[ base_count + i ] = host[ i ];
    }
    // The opcodes of the compiled code are the instruction set's indices: a
    // row out of place would run the wrong instruction for every script.
    for ( int32_t i = 0; i < count; i++ ) {
        M_ASSERT( entries[ i ].opcode == i );
        M_ASSERT( entries[ i ].handler != NULL );
        M_ASSERT( entries[ i ].operand_words >= 0 );
    }
    uint8_t *run_kinds = (uint8_t *)TrackedMalloc( (uint32_t)count );
    if ( run_kinds == NULL ) {
        TrackedFree( entries );
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    VmHandlerTableFillRunKinds( entries, count, run_kinds );
    table->count = count;
    table->entries = entries;
    table->run_kinds = run_kinds;
    return SUCCESS;
}

void VmHandlerTableDestroy( vm_handler_table_t *table ) {
    TrackedFree( table->entries );
    TrackedFree( table->run_kinds );
    VmHandlerTableInit( table );
}

int32_t VmInstructionLength( const vm_handler_table_t *table, const int32_t *words, int32_t available ) {
    if ( available < 1 ) {
        return -1;
    }
    const int32_t opcode = words[ 0 ];
    if ( opcode < 0 || opcode >= table->count ) {
        return -1;
    }
    const vm_instruction_t *instruction = &table->entries[ opcode ];
    if ( 1 + instruction->operand_words > available ) {
        return -1;
    }
    if ( instruction->variable_length != NULL ) {
        const int32_t length = instruction->variable_length( words, available );
        return length >= 1 + instruction->operand_words && length <= available ? length : -1;
    }
    return 1 + instruction->operand_words;
}

bool VmInstructionFits( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t length ) {
    const parser_t *space = VmCodeSpace( env, context->ip );
    return length >= 1 && (int64_t)ADDR_INDEX( context->ip ) + length <= space->byte_code.nb_elements;
}

// --- Messages ------------------------------------------------------------------

int32_t VmContextStackTraceDump( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                 MString *out ) {
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, i );
        const bool object_space = ADDR_IS_OBJECT_SPACE( entry );
        const parser_t *space = VmCodeSpace( env, entry );
        M_ASSERT( space != NULL );
        const symbol_t *script = SymbolTableFindScriptByAddress( &space->symbol_table, ADDR_INDEX( entry ) );
        M_ASSERT( script != NULL );
        if ( MStringPrintf2( false, out, "%c.%d : %s\n", object_space ? 'O' : 'C', ADDR_INDEX( entry ),
                             MStringText( &script->name ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t VmErrorMessageCutLength( const char *text ) {
    // Room for the cut's mark, then back to the start of the character the
    // limit falls in.
    int32_t kept = VM_ERROR_MESSAGE_MAX - (int32_t)( sizeof( MSTRING_QUOTED_CUT ) - 1 );
    while ( kept > 0 && ( (uint8_t)text[ kept ] & 0xC0 ) == 0x80 ) {
        kept--;
    }
    return kept;
}

int32_t ContextFormatErrorMessage( vm_thread_context_base_t *context, vmh_specific_context *env,
                                   int32_t instruction_id ) {
    M_ASSERT( !MStringIsEmpty( &context->error_message ) );
    M_ASSERT( env->parser_common != NULL && env->parser_common->instruction_set != NULL );
    const InstructionSet *set = env->parser_common->instruction_set;
    M_ASSERT( instruction_id >= 0 && instruction_id < InstructionSetInstructionCount( set ) );
    MString *text = &context->error_message;
    if ( text->len > VM_ERROR_MESSAGE_MAX ) {
        const int32_t kept = VmErrorMessageCutLength( MStringText( text ) );
        if ( MStringSetChar2( text, text->text + kept, 0 ) != SUCCESS ||
             MStringAppendChars( text, MSTRING_QUOTED_CUT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    int32_t result;
    if ( context->quiet ) {
        MStringCapitalize( text );
        result = MStringPrintf2( true, text, "%s.\n", MStringText( text ) );
    } else {
        const Callable *instruction = InstructionSetGetDescription( set, instruction_id );
        result = MStringPrintf2( true, text, "Error in '%s': %s.\n", MStringText( &instruction->name ),
                                 MStringText( text ) );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->error_flag = 1;
    return SUCCESS;
}

// --- Leaving frames ----------------------------------------------------------

// The end action of a thread whose outermost frame returned for good.
static int32_t VmEndThread( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t no_relaunch ) {
    const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, 0 );
    MArrayEmpty( &context->stack_trace );
    context->state = THREAD_STOPPED;
    switch ( context->action_on_return ) {
        case ACTION_ON_RETURN_REMOVE_SCRIPT: {
            M_ASSERT( vm_script_remover != NULL );
            MString problem;
            MStringInit( &problem );
            int32_t result;
            if ( ADDR_IS_OBJECT_SPACE( entry ) ) {
                result = vm_script_remover( env->parser_common, env->parser_object, ADDR_INDEX( entry ), &problem );
            } else {
                result = vm_script_remover( NULL, env->parser_common, ADDR_INDEX( entry ), &problem );
            }
            if ( result != SUCCESS ) {
                MStringDestroy( &problem );
                ERROR_PUSH_TRACE();
                return 1;
            }
            // Our own one-shot script: removing it is never refused, so a text
            // here is a dump the remover could not write. A diagnostic: it is
            // logged (a failed log write is dropped) and the thread still ends.
            if ( !MStringIsEmpty( &problem ) && env->VmLogMessage != NULL ) {
                (void)env->VmLogMessage( env->log_file, "%s\n", MStringText( &problem ) );
            }
            MStringDestroy( &problem );
            break;
        }
        case ACTION_ON_RETURN_CLEAR_EVENT:
            M_ASSERT( env->VmClearEvent != NULL );
            env->VmClearEvent( env->object_pointer, entry );
            break;
        case ACTION_ON_RETURN_RELAUNCH:
            M_ASSERT( no_relaunch != 0 );
            break;
        default:
            M_ASSERT( context->action_on_return == ACTION_ON_RETURN_REMOVE_SCRIPT ||
                      context->action_on_return == ACTION_ON_RETURN_CLEAR_EVENT ||
                      context->action_on_return == ACTION_ON_RETURN_RELAUNCH );
            break;
    }
    env->VmDetachOneThread( env->thread_context, env->object_pointer );
    return SUCCESS;
}

int32_t vmReturn2( vm_thread_context_base_t *context, uint8_t *popped, vmh_specific_context *env,
                   uint8_t no_relaunch ) {
    for ( int32_t slot = context->bp + 2; slot < context->sp; slot++ ) {
        const int32_t reference = context->stack[ slot ];
        if ( reference == -1 ) {
            continue;
        }
        parser_t *owner = VmVariableParser( env, reference );
        M_ASSERT( owner != NULL );
        VarManagerDecreaseCount( owner, ADDR_INDEX( reference ) );
    }
    if ( context->bp != 0 ) {
        M_ASSERT( context->stack_trace.nb_elements > 1 );
        MArrayTruncate( &context->stack_trace, context->stack_trace.nb_elements - 1 );
        const int32_t bp = context->bp;
        context->sp = bp;
        context->ip = context->stack[ bp ];
        context->bp = context->stack[ bp + 1 ];
        *popped = 1;
        return SUCCESS;
    }
    M_ASSERT( context->stack_trace.nb_elements == 1 );
    *popped = 0;
    // The frame's variables are given back: a thread that ends or starts
    // again must not give them back twice.
    context->sp = 2;
    if ( context->action_on_return == ACTION_ON_RETURN_RELAUNCH && no_relaunch == 0 ) {
        M_ASSERT( env->VmRelaunchThread != NULL );
        if ( env->VmRelaunchThread( env->thread_context, env->object_pointer ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( VmEndThread( context, env, no_relaunch ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmAbort2( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t no_relaunch ) {
    if ( context->state == THREAD_STOPPED ) {
        return SUCCESS;
    }
    uint8_t popped = 1;
    while ( popped ) {
        if ( vmReturn2( context, &popped, env, no_relaunch ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- The loop ----------------------------------------------------------------

// The thread reached a word that no compiler wrote. Its frames cannot be
// trusted to give their variables back, so it is not unwound: it stops, the
// player is told, and the host lets it go.
int32_t VmThreadDamaged( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->state = THREAD_STOPPED;
    context->executed = -1;
    MArrayEmpty( &context->stack_trace );
    if ( env->VmShowMessage( env->message_data, vm_damaged_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    env->VmDetachOneThread( env->thread_context, env->object_pointer );
    return SUCCESS;
}

static int32_t VmBudgetExhausted( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MString text;
    MStringInit( &text );
    int32_t result = MStringCopyChars( &text, vm_budget_text );
    if ( result == SUCCESS ) {
        result = VmContextStackTraceDump( context, env, &text );
    }
    if ( result == SUCCESS ) {
        result = env->VmShowMessage( env->message_data, &text );
    }
    MStringDestroy( &text );
    if ( result == SUCCESS ) {
        result = vmAbort2( context, env, 0 );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->executed = -1;
    return SUCCESS;
}

// A script error is pending after an instruction. *stop tells whether it
// ended the thread (error mode "never").
static int32_t VmScriptErrorRaised( vm_thread_context_base_t *context, vmh_specific_context *env, bool *stop ) {
    *stop = false;
    if ( MStringCopy( &context->last_error_message, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( context->error_mode != ERROR_MODE_NEVER ) {
        return SUCCESS;
    }
    *stop = true;
    if ( env->VmShowMessage( env->message_data, &context->error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !context->quiet && env->VmShowMessage( env->message_data, vm_spell_stopped_text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( vmAbort2( context, env, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    context->executed = -1;
    return SUCCESS;
}

// The rare ends of an instruction, after the budget: a pending script error,
// a thread that ended or started a wait. *again tells whether the loop may go
// on with the next instruction. 0/1.
static int32_t VmAfterInstruction( vm_thread_context_base_t *context, vmh_specific_context *env, bool *again ) {
    *again = false;
    if ( context->error_flag != 0 ) {
        bool stop = false;
        if ( VmScriptErrorRaised( context, env, &stop ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( stop ) {
            return SUCCESS;
        }
    }
    const int32_t state = context->state;
    if ( state < 0 ) {
        context->executed = -1;
        return SUCCESS;
    }
    if ( state >= THREAD_WAITING_FIRST ) {
        context->state = state - 1;
        context->executed = -1;
        return SUCCESS;
    }
    *again = true;
    return SUCCESS;
}

// The code space that a code address lies in, or NULL when the address has
// bits no compiler sets or names a space this host does not have.
static inline const parser_t *VmRunSpace( const vmh_specific_context *env, uint32_t ip ) {
    if ( ( ip & VM_STRAY_BITS ) != 0 ) {
        return NULL;
    }
    return ( ip & ADDR_OBJECT_SPACE ) ? env->parser_object : env->parser_common;
}

// The high bits of an address: the space bit and any stray bits.
#define VM_SPACE_BITS( ip ) ( (uint32_t)( ip ) & ~(uint32_t)ADDR_INDEX_MASK )

// The frames the loop pushes carry the name of its public entry.
#define VM_LOOP_PUSH_TRACE() \
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ThreadExecuteVmInstructions" )

// --- Instructions the loop runs itself ---------------------------------------
//
// The common base instructions are run inside the loop rather than through
// their handlers: numbers, comparisons, jumps, calls and returns, the stack
// reservation and the create instructions. A table row gets its run kind
// from its handler (not its opcode), so a host that puts its own handler at
// a base opcode keeps it, and the loop never guesses a layout.
//
// Each body below does what its handler does on the usual path and nothing
// else. Whenever the words or the thread are not what that path expects (an
// operand naming no variable, a slot still empty, a stack about to
// overflow, the end of a thread, a stack_trace that would have to grow), it
// hands the instruction to the handler before touching anything, so every
// rare path, damaged-code check and error text is the handler's own.
//
//   kind, handler, fixed operand words
#define VM_RUN_KINDS( X )                                                         \
    X( NOP, vmNop, 0 )                                                            \
    X( EXEC, vmExec, 2 )                                                          \
    X( ALLOC, vmAlloc, 1 )                                                        \
    X( CREATEI, vmCreateI, 2 )                                                    \
    X( CREATEF, vmCreateF, 2 )                                                    \
    X( CREATES, vmCreateS, 2 )                                                    \
    X( CREATEC, vmCreateC, 5 )                                                    \
    X( RETURN, vmReturn, 0 )                                                      \
    X( GO_TO_LABEL, vmGoToLabel, 1 )                                              \
    X( IF_TRUE_GO_TO_LABEL, vmIfTrueGoToLabel, 1 )                                \
    X( IF_FALSE_GO_TO_LABEL, vmIfFalseGoToLabel, 1 )                              \
    X( IF_ERROR_GO_TO_LABEL, vmIfErrorGoToLabel, 1 )                              \
    X( IF_NO_ERROR_GO_TO_LABEL, vmIfNoErrorGoToLabel, 1 )                         \
    X( SET_NUMBER, vmSetNumber, 2 )                                               \
    X( SET_FRACTIONAL, vmSetFractional, 2 )                                       \
    X( SET_VALUE, vmSetValue, 2 )                                                 \
    X( INCREASE_NUMBER, vmIncreaseNumber, 1 )                                     \
    X( INCREASE_FRACTIONAL, vmIncreaseFractional, 1 )                             \
    X( DECREASE_NUMBER, vmDecreaseNumber, 1 )                                     \
    X( DECREASE_FRACTIONAL, vmDecreaseFractional, 1 )                             \
    X( ADD_NUMBER, vmAddNumber, 2 )                                               \
    X( ADD_FRACTIONAL, vmAddFractional, 2 )                                       \
    X( SUBTRACT_NUMBER, vmSubtractNumber, 2 )                                     \
    X( SUBTRACT_FRACTIONAL, vmSubtractFractional, 2 )                             \
    X( IS_EQUAL_TO_BOOLEAN, vmIsEqualToBoolean, 2 )                               \
    X( IS_EQUAL_TO_NUMBER, vmIsEqualToNumber, 2 )                                 \
    X( IS_LESS_THAN_NUMBER, vmIsLessThanNumber, 2 )                               \
    X( IS_LESS_THAN_OR_EQUAL_TO_NUMBER, vmIsLessThanOrEqualToNumber, 2 )          \
    X( IS_GREATER_THAN_NUMBER, vmIsGreaterThanNumber, 2 )                         \
    X( IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, vmIsGreaterThanOrEqualToNumber, 2 )    \
    X( IS_EQUAL_TO_FRACTIONAL, vmIsEqualToFractional, 2 )                         \
    X( IS_LESS_THAN_FRACTIONAL, vmIsLessThanFractional, 2 )                       \
    X( IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL, vmIsLessThanOrEqualToFractional, 2 )  \
    X( IS_GREATER_THAN_FRACTIONAL, vmIsGreaterThanFractional, 2 )                 \
    X( IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL, vmIsGreaterThanOrEqualToFractional, 2 ) \
    X( IS_EQUAL_TO_CUSTOM, vmIsEqualToCustom, 2 )

#define VM_RUN_KIND_ENUM( kind, handler, words ) VM_RUN_##kind,
enum : uint8_t { VM_RUN_CALL, VM_RUN_KINDS( VM_RUN_KIND_ENUM ) VM_RUN_KIND_QTY };
#undef VM_RUN_KIND_ENUM

static_assert( VM_RUN_CALL == 0, "a zeroed kind calls the handler" );

static const struct {
    vm_handler_t handler;
    int32_t operand_words;
    uint8_t kind;
} vm_run_rows[] = {
#define VM_RUN_KIND_ROW( kind, handler, words ) { handler, words, VM_RUN_##kind },
    VM_RUN_KINDS( VM_RUN_KIND_ROW )
#undef VM_RUN_KIND_ROW
};

static uint8_t VmRunKindOf( const vm_instruction_t *row ) {
    for ( const auto &run : vm_run_rows ) {
        if ( run.handler == row->handler ) {
            // A row that gives a base handler other operand words is not the
            // layout the loop knows: its handler runs it.
            return run.operand_words == row->operand_words ? run.kind : (uint8_t)VM_RUN_CALL;
        }
    }
    return VM_RUN_CALL;
}

static void VmHandlerTableFillRunKinds( const vm_instruction_t *entries, int32_t count, uint8_t *kinds ) {
    for ( int32_t i = 0; i < count; i++ ) {
        kinds[ i ] = VmRunKindOf( &entries[ i ] );
    }
}

int32_t VmInstructionFlow( const vm_handler_table_t *table, int32_t opcode ) {
    if ( opcode < 0 || opcode >= table->count ) {
        return VM_FLOW_CHECKED;
    }
    switch ( table->run_kinds[ opcode ] ) {
        case VM_RUN_CALL:
        case VM_RUN_EXEC:
        case VM_RUN_RETURN:
        case VM_RUN_CREATES:
            return VM_FLOW_CHECKED;
        case VM_RUN_GO_TO_LABEL:
            return VM_FLOW_JUMP;
        case VM_RUN_IF_TRUE_GO_TO_LABEL:
        case VM_RUN_IF_FALSE_GO_TO_LABEL:
        case VM_RUN_IF_ERROR_GO_TO_LABEL:
        case VM_RUN_IF_NO_ERROR_GO_TO_LABEL:
            return VM_FLOW_JUMP_OR_NEXT;
        default:
            return VM_FLOW_NEXT;
    }
}

// --- The library's constants ---------------------------------------------------

// After a handler: a constant of the common library that it changed (through
// an operand, a parameter that refers to it, whatever the instruction) gets
// its value back, and the thread a script error, unless one is already
// pending. Its value never reaches another thread: each thread's handlers
// run to their end before another thread runs. 0/1.
static int32_t VmKeepConstants( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode ) {
    parser_t *common = env->parser_common;
    const int32_t variables = common->var_manager.list.nb_elements;
    const MString *changed = NULL;
    for ( int32_t id = 0; id < common->constant_count && id < variables; id++ ) {
        if ( common->constant_flags[ id ] == 0 ) {
            continue;
        }
        MManagedVar *variable = &MARRAY_AT( &common->var_manager.list, MManagedVar, id );
        if ( MVariantIsEqual( &variable->value, &common->constant_values[ id ] ) ) {
            continue;
        }
        if ( MVariantCopy( &variable->value, &common->constant_values[ id ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( changed == NULL ) {
            changed = ParserConstantName( common, id );
        }
    }
    if ( changed == NULL || context->error_flag != 0 ) {
        return SUCCESS;
    }
    MStringQuoted quoted;
    if ( MStringPrintf2( false, &context->error_message, VM_CONSTANT_WRITE_TEXT, MStringQuote( changed, &quoted ) ) !=
             SUCCESS ||
         ContextFormatErrorMessage( context, env, opcode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The loop ----------------------------------------------------------------

// The loop asks to be run again in its other form (see VmRunInstructions).
#define VM_RUN_SWITCH 2

// The frame's first slots whose variables the loop keeps while it runs (see
// VmRunInstructions): nearly every script's parameters and locals.
#define VM_SLOT_CACHE_SIZE 16
// What a slot of the cache holds while it knows no variable: no instruction
// asks for a variable of this type, so every look-up through it misses. It is
// never written.
static MVariant vm_no_cached_variable = { MTYPE_UNSPECIFIED, {} };

enum VmRunMode {
    VM_RUN_ONE_INSTRUCTION,  // with an object space, as the host contract asks: one per call
    VM_RUN_TO_THE_END,       // until the thread ends, waits or uses up its budget
    VM_RUN_ENTITY,           // the same, asking the host for parser_object after every handler
};

// The loop. ip, sp, bp, test and the instruction count live in locals, as
// do the running code and the two variable lists; they go back into the
// thread record before a handler is called (which sees the record exactly as
// if every instruction had been a handler), and everything a handler can
// change is read again after it: the record, the code (a handler may grow a
// parser), the variable lists (it may add a variable) and, for an entity,
// parser_object itself. An instruction run here raises no error and changes
// no state, so the error and state checks follow handlers only; the budget
// is counted after every instruction.
//
// The variables behind the frame's first slots (stack operands 0 ..
// VM_SLOT_CACHE_SIZE - 1) are kept in a local cache once looked up, so that
// such an operand reaches its variable in one load: an entry names a live
// variable that no library keeps as a constant, so a write through it needs
// no other test. A slot's variable changes only when a frame is pushed or
// popped or a handler runs (a create instruction's first run, a relaunch,
// anything a host instruction does to the stack or the variable lists), and
// the cache is forgotten at each of them; it lives only for one call of the
// loop, so another thread, a saved and loaded thread or a moved parser never
// sees it. Type and count are as they were when the entry was made: only a
// handler changes a variable's type, only a return or a handler lowers a
// count.
//
// While an error is pending (or error_message holds a text that the next
// instruction must clear) every instruction goes to its handler, so that the
// loop's bookkeeping after each one (last_error_message) stays as it is.
//
// The loop has two forms. The checked form checks every word as it reads it,
// as damaged code needs. The trusted form runs code the validator proved
// (cs_ms_validate.h) without the checks it proved: from an instruction start
// of a proved script, the next instruction and every label jump's landing are
// instruction starts inside the code, with their opcodes in the table and
// their fixed words inside the code. Wherever ip comes from somewhere the
// validator could not see (the start of a run, a call, a return, a handler),
// the loop looks ip up in the proof: the trusted form goes on only from a
// proved instruction start, and otherwise hands over to the checked form,
// which hands back as soon as ip is on one again. A handover stores the
// locals into the record and returns VM_RUN_SWITCH; nothing a script sees
// depends on the form that ran it.
template <VmRunMode mode, bool trusted>
static int32_t VmRunInstructions( vm_thread_context_base_t *context, vmh_specific_context *env,
                                  vm_object_space_t object_space ) {
    static_assert( !trusted || mode != VM_RUN_ONE_INSTRUCTION, "one instruction per call is always checked" );
#define VM_RUN_LABEL( kind, handler, words ) &&run_##kind,
#define VM_CALL_LABEL( kind, handler, words ) &&run_CALL,
    static const void *const run_labels[ VM_RUN_KIND_QTY ] = { &&run_CALL, VM_RUN_KINDS( VM_RUN_LABEL ) };
    static const void *const call_labels[ VM_RUN_KIND_QTY ] = { &&run_CALL, VM_RUN_KINDS( VM_CALL_LABEL ) };
#undef VM_RUN_LABEL
#undef VM_CALL_LABEL

    // The table is fixed for the run.
    const vm_instruction_t *const entries = env->handlers->entries;
    const uint8_t *const kinds = env->handlers->run_kinds;
    const uint32_t entry_count = (uint32_t)env->handlers->count;

    if ( mode == VM_RUN_ENTITY && object_space != NULL ) {
        env->parser_object = object_space( env->object_pointer );
    }
    // Code that changed since it was last proved is proved again here, once,
    // before the loop may trust it.
    if ( !trusted && mode != VM_RUN_ONE_INSTRUCTION ) {
        if ( env->parser_common != NULL ) {
            (void)ParserTrustedStarts( env->parser_common, env->handlers );
        }
        if ( env->parser_object != NULL ) {
            (void)ParserTrustedStarts( env->parser_object, env->handlers );
        }
    }

    uint32_t ip = (uint32_t)context->ip;
    int32_t sp = context->sp;
    int32_t bp = context->bp;
    int32_t test = context->test;
    // The instructions left in the budget: the count is executed = budget -
    // left (neither changes but through a handler or here).
    int64_t left = (int64_t)context->budget - context->executed;
    const void *const *labels =
        context->error_flag == 0 && context->error_message.len == 0 ? run_labels : call_labels;

    // The running code: its space is looked up here, and again only when ip
    // leaves it (a call or a return across spaces) or a handler ran.
    uint32_t space_bits = VM_SPACE_BITS( ip );
    const int32_t *code = NULL;
    uint32_t length = 0;
    // Where the word of address ip lies, for an ip of the running space: code
    // less the space's bits, kept as a number (it points before the code).
    uintptr_t code_at = 0;
    // The proved instruction starts of the running code; NULL when it has no
    // current proof for this table.
    const uint8_t *starts = NULL;
    // The variable lists of the common [ 0 ] and the object [ 1 ] space.
    const MManagedVar *lists[ 2 ];
    uint32_t list_lengths[ 2 ];
    // The common library's constants, by variable id (cs_ms_parser.h).
    const uint8_t *constant_flags = NULL;
    uint32_t constant_count = 0;
    // One instruction per call would fill the cache only to drop it.
    constexpr bool slots_cached = mode != VM_RUN_ONE_INSTRUCTION;
    MVariant *slot_variables[ VM_SLOT_CACHE_SIZE ];

    uint32_t index;
    const int32_t *words;
    uint32_t opcode;
    // The number a step instruction increases, found by it or handed over by
    // the addition before it, and whether a spell may write it.
    MVariant *counter;
    bool counter_writable;

    // A frame was pushed or popped or a handler ran: the slots may name other
    // variables, and the lists may have moved.
#define VM_FORGET_SLOTS()                                                        \
    do {                                                                         \
        if ( slots_cached ) {                                                    \
            for ( int32_t slot_ = 0; slot_ < VM_SLOT_CACHE_SIZE; slot_++ ) {     \
                slot_variables[ slot_ ] = &vm_no_cached_variable;                \
            }                                                                    \
        }                                                                        \
    } while ( 0 )

#define VM_LOAD_CODE()                                                                   \
    do {                                                                                 \
        const parser_t *space_ = VmRunSpace( env, space_bits );                          \
        code = space_ != NULL ? (const int32_t *)space_->byte_code.elements : NULL;      \
        length = space_ != NULL ? (uint32_t)space_->byte_code.nb_elements : 0;           \
        code_at = (uintptr_t)code - (uintptr_t)space_bits * sizeof( int32_t );           \
        starts = mode != VM_RUN_ONE_INSTRUCTION && space_ != NULL &&                     \
                         ParserProofIsCurrent( space_, env->handlers )                    \
                     ? space_->code_proof.starts                                         \
                     : NULL;                                                             \
    } while ( 0 )

#define VM_LOAD_LISTS()                                                                  \
    do {                                                                                 \
        const parser_t *common_ = env->parser_common;                                   \
        const parser_t *object_ = env->parser_object;                                   \
        lists[ 0 ] = common_ != NULL ? (const MManagedVar *)common_->var_manager.list.elements : NULL; \
        list_lengths[ 0 ] = common_ != NULL ? (uint32_t)common_->var_manager.list.nb_elements : 0;   \
        lists[ 1 ] = object_ != NULL ? (const MManagedVar *)object_->var_manager.list.elements : NULL; \
        list_lengths[ 1 ] = object_ != NULL ? (uint32_t)object_->var_manager.list.nb_elements : 0;   \
        constant_flags = common_ != NULL ? common_->constant_flags : NULL;             \
        constant_count = common_ != NULL ? (uint32_t)common_->constant_count : 0;      \
    } while ( 0 )

    // The locals back into the record, before a handler or at the end.
#define VM_STORE()                  \
    do {                            \
        context->ip = (int32_t)ip;  \
        context->sp = sp;           \
        context->bp = bp;           \
        context->test = test;       \
        context->executed = (int32_t)( context->budget - left ); \
    } while ( 0 )

#define VM_LOAD()                            \
    do {                                     \
        ip = (uint32_t)context->ip;          \
        sp = context->sp;                    \
        bp = context->bp;                    \
        test = context->test;                \
        left = (int64_t)context->budget - context->executed; \
    } while ( 0 )

    // Compiled code always passes these checks; they keep a damaged save file
    // or a jump out of its script from reading or calling outside the code
    // and the handler table. The index of an ip in another space, or with
    // stray bits, wraps to 2^29 or more, past the end of any code, so the one
    // range test sends it to the slow path.
#define VM_DECODE_CHECKED()                                                \
    do {                                                                   \
        index = ip - space_bits;                                           \
        if ( index >= length ) [[unlikely]] {                              \
            goto left_the_code;                                            \
        }                                                                  \
        words = code + index;                                              \
        opcode = (uint32_t)words[ 0 ];                                     \
        if ( opcode >= entry_count ) [[unlikely]] {                        \
            goto damaged;                                                  \
        }                                                                  \
    } while ( 0 )

    // In the trusted form ip is a proved instruction start of the running
    // code here (the validator's proof), so the words are read as they are
    // (index is not needed there: whatever needs it takes ip - space_bits).
#define VM_DECODE()                                                        \
    do {                                                                   \
        if ( trusted ) {                                                   \
            words = (const int32_t *)( code_at + (uintptr_t)ip * sizeof( int32_t ) ); \
            opcode = (uint32_t)words[ 0 ];                                 \
        } else {                                                           \
            VM_DECODE_CHECKED();                                           \
        }                                                                  \
    } while ( 0 )

#define VM_DISPATCH()                      \
    do {                                   \
        VM_DECODE();                       \
        goto *labels[ kinds[ opcode ] ];   \
    } while ( 0 )

    // Where ip comes from outside the proof: checked in both forms, and the
    // form changes when ip is (trusted: is not) a proved instruction start.
#define VM_ENTER()                                                              \
    do {                                                                        \
        if ( trusted ) {                                                        \
            index = ip - space_bits;                                            \
            if ( index >= length ) [[unlikely]] {                               \
                goto left_the_code;                                             \
            }                                                                   \
            if ( starts == NULL || starts[ index ] == 0 ) [[unlikely]] {        \
                goto change_form;                                               \
            }                                                                   \
            words = code + index;                                               \
            opcode = (uint32_t)words[ 0 ];                                      \
        } else {                                                                \
            VM_DECODE_CHECKED();                                                \
            if ( mode != VM_RUN_ONE_INSTRUCTION && starts != NULL && starts[ index ] != 0 ) { \
                goto change_form;                                               \
            }                                                                   \
        }                                                                       \
        goto *labels[ kinds[ opcode ] ];                                        \
    } while ( 0 )

    // The instruction's n fixed operand words lie inside the code, as the
    // loop checks for every instruction before it runs it (n is its row's).
#define VM_FITS( n )                                               \
    do {                                                           \
        if ( !trusted && length - index <= ( n ) ) [[unlikely]] {  \
            goto damaged;                                          \
        }                                                          \
    } while ( 0 )

    // One instruction done here: count it against the budget, then go on.
#define VM_NEXT()                                       \
    do {                                                \
        if ( --left <= 0 ) [[unlikely]] {               \
            goto budget_used_up;                        \
        }                                               \
        if ( mode == VM_RUN_ONE_INSTRUCTION ) {         \
            goto one_done;                              \
        }                                               \
        VM_DISPATCH();                                  \
    } while ( 0 )

    // The same, for an ip that comes from outside the proof.
#define VM_NEXT_ENTER()                                 \
    do {                                                \
        if ( --left <= 0 ) [[unlikely]] {               \
            goto budget_used_up;                        \
        }                                               \
        if ( mode == VM_RUN_ONE_INSTRUCTION ) {         \
            goto one_done;                              \
        }                                               \
        VM_ENTER();                                     \
    } while ( 0 )

    // After a comparison: the conditional jump that nearly always follows it
    // is taken here, without a dispatch of its own (it still counts as an
    // instruction of its own against the budget).
#define VM_NEXT_AFTER_TEST()                                            \
    do {                                                                \
        if ( --left <= 0 ) [[unlikely]] {                               \
            goto budget_used_up;                                        \
        }                                                               \
        if ( mode == VM_RUN_ONE_INSTRUCTION ) {                         \
            goto one_done;                                              \
        }                                                               \
        VM_DECODE();                                                    \
        const uint8_t kind_ = kinds[ opcode ];                          \
        if ( kind_ == VM_RUN_IF_TRUE_GO_TO_LABEL ) {                    \
            VM_FITS( 1 );                                               \
            ip += test != 0 ? (uint32_t)words[ 1 ] : (uint32_t)VM_LABEL_JUMP_WORDS; \
            VM_NEXT();                                                  \
        }                                                               \
        if ( kind_ == VM_RUN_IF_FALSE_GO_TO_LABEL ) {                   \
            VM_FITS( 1 );                                               \
            ip += test == 0 ? (uint32_t)words[ 1 ] : (uint32_t)VM_LABEL_JUMP_WORDS; \
            VM_NEXT();                                                  \
        }                                                               \
        goto *labels[ kind_ ];                                          \
    } while ( 0 )

    // The live variable of variant_type behind operand word k (a stack
    // operand read through the frame, first in the slot cache), as
    // VmOperandVariant finds it; anything else goes to the handler. The id of
    // a reference with stray bits stays at 2^30 or more, beyond every list.
    // writable: whether the variable is none of the library's constants (a
    // write to one goes to the handler, after which the loop restores it and
    // raises the script error, VmKeepConstants). Only a variable a spell may
    // write enters the cache, so a hit is writable.
#define VM_OPERAND( k, variant_type, out, writable )                                 \
    do {                                                                             \
        uint32_t reference_ = (uint32_t)words[ k ];                                  \
        /* A stack operand of the first slots, without stray bits. */                \
        const uint32_t cache_slot_ = reference_ - (uint32_t)ADDR_IN_STACK;           \
        if ( slots_cached && cache_slot_ < VM_SLOT_CACHE_SIZE ) [[likely]] {         \
            out = slot_variables[ cache_slot_ ];                                     \
            if ( out->type == ( variant_type ) ) [[likely]] {                        \
                writable = true;                                                     \
                break;                                                               \
            }                                                                        \
        }                                                                            \
        if ( ADDR_IS_IN_STACK( reference_ ) ) {                                      \
            const uint32_t slot_ = (uint32_t)bp + ( reference_ & ADDR_INDEX_MASK );  \
            if ( slot_ >= (uint32_t)sp ) [[unlikely]] {                              \
                goto run_CALL;                                                       \
            }                                                                        \
            reference_ = (uint32_t)context->stack[ slot_ ];                          \
        }                                                                            \
        const uint32_t space_ = ( reference_ >> 29 ) & 1;                            \
        const uint32_t id_ = reference_ & ~(uint32_t)ADDR_OBJECT_SPACE;              \
        if ( id_ >= list_lengths[ space_ ] ) [[unlikely]] {                          \
            goto run_CALL;                                                           \
        }                                                                            \
        const MManagedVar *variable_ = &lists[ space_ ][ id_ ];                     \
        out = (MVariant *)&variable_->value;                                         \
        /* one branch for both tests */                                              \
        if ( ( variable_->count <= 0 ) | ( out->type != ( variant_type ) ) ) [[unlikely]] { \
            goto run_CALL;                                                           \
        }                                                                            \
        /* The constants are the common library's globals. */                        \
        writable = space_ != 0 || id_ >= constant_count || constant_flags[ id_ ] == 0; \
        if ( slots_cached && cache_slot_ < VM_SLOT_CACHE_SIZE && writable ) {         \
            slot_variables[ cache_slot_ ] = out;                                     \
        }                                                                            \
    } while ( 0 )

    // An operand the instruction only reads.
#define VM_VARIABLE( k, variant_type, out )                                          \
    do {                                                                             \
        bool writable_;                                                              \
        VM_OPERAND( k, variant_type, out, writable_ );                               \
        (void)writable_;                                                             \
    } while ( 0 )

    // An operand the instruction writes.
#define VM_WRITABLE_VARIABLE( k, variant_type, out )                                 \
    do {                                                                             \
        bool writable_;                                                              \
        VM_OPERAND( k, variant_type, out, writable_ );                               \
        if ( !writable_ ) [[unlikely]] {                                             \
            goto run_CALL;                                                           \
        }                                                                            \
    } while ( 0 )

    // Whether a reference names a live variable of either space.
#define VM_REFERENCE_IS_LIVE( reference )                                                        \
    ( ( (uint32_t)( reference ) & ~(uint32_t)ADDR_OBJECT_SPACE ) <                              \
          list_lengths[ ( (uint32_t)( reference ) >> 29 ) & 1 ] &&                               \
      lists[ ( (uint32_t)( reference ) >> 29 ) & 1 ]                                            \
              [ (uint32_t)( reference ) & ~(uint32_t)ADDR_OBJECT_SPACE ].count > 0 )

    // The local in the slot operand of a create instruction, when the slot
    // lies in the frame and already holds a live variable of variant_type.
#define VM_CREATED_LOCAL( variant_type, out )                                        \
    do {                                                                             \
        const uint32_t slot_word_ = (uint32_t)words[ 1 ];                            \
        if ( !ADDR_IS_IN_STACK( slot_word_ ) ) [[unlikely]] {                        \
            goto run_CALL;                                                           \
        }                                                                            \
        const int64_t slot_ = (int64_t)bp + ( slot_word_ & ADDR_INDEX_MASK );        \
        if ( slot_ < (int64_t)bp + 2 || slot_ >= sp ) [[unlikely]] {                 \
            goto run_CALL;                                                           \
        }                                                                            \
        const int32_t reference_ = context->stack[ slot_ ];                          \
        if ( !VM_REFERENCE_IS_LIVE( reference_ ) ) [[unlikely]] {                    \
            goto run_CALL;                                                           \
        }                                                                            \
        out = (MVariant *)&lists[ ( (uint32_t)reference_ >> 29 ) & 1 ]               \
                                [ (uint32_t)reference_ & ~(uint32_t)ADDR_OBJECT_SPACE ].value; \
        if ( out->type != ( variant_type ) ) [[unlikely]] {                          \
            goto run_CALL;                                                           \
        }                                                                            \
    } while ( 0 )

    VM_LOAD_LISTS();
    VM_FORGET_SLOTS();
    if ( VmRunSpace( env, ip ) == NULL ) [[unlikely]] {
        return VmThreadDamaged( context, env );
    }
    VM_LOAD_CODE();
    VM_ENTER();

left_the_code:
    // ip is past the end of its code or in another space.
    if ( VM_SPACE_BITS( ip ) != space_bits && VmRunSpace( env, ip ) != NULL ) {
        space_bits = VM_SPACE_BITS( ip );
        VM_LOAD_CODE();
        VM_ENTER();
    }
    goto damaged;

change_form:
    // Nothing of the instruction at ip has run yet.
    VM_STORE();
    return VM_RUN_SWITCH;

damaged:
    VM_STORE();
    return VmThreadDamaged( context, env );

budget_used_up:
    VM_STORE();
    if ( VmBudgetExhausted( context, env ) != SUCCESS ) {
        VM_LOOP_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;

one_done:
    VM_STORE();
    return SUCCESS;

run_CALL: {
    const vm_instruction_t *instruction = &entries[ opcode ];
    if ( (uint32_t)instruction->operand_words >= length - ( ip - space_bits ) ) [[unlikely]] {
        goto damaged;
    }
    VM_STORE();
    if ( context->error_message.len != 0 ) [[unlikely]] {
        MStringEmpty( &context->error_message );
    }
    context->words = words;
    if ( instruction->handler( context, env ) != SUCCESS ) [[unlikely]] {
        VM_LOOP_PUSH_TRACE();
        return 1;
    }
    if ( env->parser_common != NULL && env->parser_common->constant_count != 0 ) [[unlikely]] {
        if ( VmKeepConstants( context, env, (int32_t)opcode ) != SUCCESS ) {
            VM_LOOP_PUSH_TRACE();
            return 1;
        }
    }
    // Only a handler can move an entity's parser.
    if ( mode == VM_RUN_ENTITY && object_space != NULL ) {
        env->parser_object = object_space( env->object_pointer );
    }
    VM_LOAD();
    VM_LOAD_LISTS();
    VM_FORGET_SLOTS();
    VM_LOAD_CODE();
    // The budget comes first: an error raised by the instruction that used
    // it up is not reported.
    if ( --left <= 0 ) [[unlikely]] {
        goto budget_used_up;
    }
    context->executed = (int32_t)( context->budget - left );
    // One test for the usual case: no error pending, still running.
    if ( context->error_flag != 0 || (uint32_t)context->state > THREAD_RUNNING_AFTER_WAIT ) [[unlikely]] {
        bool again = false;
        if ( VmAfterInstruction( context, env, &again ) != SUCCESS ) {
            VM_LOOP_PUSH_TRACE();
            return 1;
        }
        if ( !again ) {
            return SUCCESS;
        }
    }
    labels = context->error_flag == 0 && context->error_message.len == 0 ? run_labels : call_labels;
    if ( mode == VM_RUN_ONE_INSTRUCTION ) {
        return SUCCESS;
    }
    VM_ENTER();
}

    // --- Flow ---

run_NOP:
    ip += 1;
    VM_NEXT();

run_GO_TO_LABEL:
    VM_FITS( 1 );
    ip += (uint32_t)words[ 1 ];
    VM_NEXT();

run_IF_TRUE_GO_TO_LABEL:
    VM_FITS( 1 );
    ip += test != 0 ? (uint32_t)words[ 1 ] : (uint32_t)VM_LABEL_JUMP_WORDS;
    VM_NEXT();

run_IF_FALSE_GO_TO_LABEL:
    VM_FITS( 1 );
    ip += test == 0 ? (uint32_t)words[ 1 ] : (uint32_t)VM_LABEL_JUMP_WORDS;
    VM_NEXT();

    // No error is pending here (see above): the check only consumes "until
    // check".
run_IF_ERROR_GO_TO_LABEL:
    VM_FITS( 1 );
    ip += VM_LABEL_JUMP_WORDS;
    if ( context->error_mode == ERROR_MODE_UNTIL_CHECK ) {
        context->error_mode = ERROR_MODE_NEVER;
    }
    VM_NEXT();

run_IF_NO_ERROR_GO_TO_LABEL:
    VM_FITS( 1 );
    ip += (uint32_t)words[ 1 ];
    if ( context->error_mode == ERROR_MODE_UNTIL_CHECK ) {
        context->error_mode = ERROR_MODE_NEVER;
    }
    VM_NEXT();

run_EXEC: {
    VM_FITS( 2 );
    const int32_t target = words[ 1 ];
    const int32_t n = words[ 2 ];
    MArray *trace = &context->stack_trace;
    // The handler takes whatever is not a plain call: damaged words, the
    // depth limit, a stack_trace that must grow (an allocation that may fail).
    if ( n < 0 || (int64_t)length - ( ip - space_bits ) < VM_EXEC_FIXED_WORDS + (int64_t)n ||
         (int64_t)sp + n + 2 > VM_CALL_DEPTH_LIMIT || trace->nb_elements >= trace->nb_elements_max ) [[unlikely]] {
        goto run_CALL;
    }
    // Every argument is resolved in the caller's frame and must be live;
    // the new frame starts at sp, above every slot they are read from.
    for ( int32_t i = 0; i < n; i++ ) {
        int32_t reference = words[ VM_EXEC_FIXED_WORDS + i ];
        if ( ADDR_IS_IN_STACK( reference ) ) {
            const uint32_t slot = (uint32_t)bp + (uint32_t)ADDR_INDEX( reference );
            reference = slot < (uint32_t)sp ? context->stack[ slot ] : VM_NO_VARIABLE;
        }
        if ( !VM_REFERENCE_IS_LIVE( reference ) ) [[unlikely]] {
            goto run_CALL;
        }
    }
    ( (int32_t *)trace->elements )[ trace->nb_elements++ ] = target;
    const int32_t frame = sp;
    context->stack[ frame ] = (int32_t)( ip + VM_EXEC_FIXED_WORDS + (uint32_t)n );
    context->stack[ frame + 1 ] = bp;
    sp = frame + 2;
    for ( int32_t i = 0; i < n; i++ ) {
        int32_t reference = words[ VM_EXEC_FIXED_WORDS + i ];
        if ( ADDR_IS_IN_STACK( reference ) ) {
            reference = context->stack[ (uint32_t)bp + (uint32_t)ADDR_INDEX( reference ) ];
        }
        MManagedVar *variable = (MManagedVar *)&lists[ ( (uint32_t)reference >> 29 ) & 1 ]
                                                     [ (uint32_t)reference & ~(uint32_t)ADDR_OBJECT_SPACE ];
        variable->count++;
        context->stack[ sp++ ] = reference;
    }
    bp = frame;
    ip = (uint32_t)target;
    VM_FORGET_SLOTS();
    VM_NEXT_ENTER();
}

run_RETURN: {
    // Back to a caller; the end of the thread is the handler's.
    if ( bp == 0 ) {
        goto run_CALL;
    }
    for ( int32_t slot = bp + 2; slot < sp; slot++ ) {
        const int32_t reference = context->stack[ slot ];
        if ( reference == -1 ) {
            continue;
        }
        parser_t *owner = VmVariableParser( env, reference );
        M_ASSERT( owner != NULL );
        VarManagerDecreaseCount( owner, ADDR_INDEX( reference ) );
    }
    M_ASSERT( context->stack_trace.nb_elements > 1 );
    MArrayTruncate( &context->stack_trace, context->stack_trace.nb_elements - 1 );
    sp = bp;
    ip = (uint32_t)context->stack[ bp ];
    bp = context->stack[ bp + 1 ];
    VM_FORGET_SLOTS();
    VM_NEXT_ENTER();
}

run_ALLOC: {
    VM_FITS( 1 );
    const int32_t n = words[ 1 ];
    if ( n < 0 || (int64_t)sp + n > VM_STACK_SIZE ) [[unlikely]] {
        goto run_CALL;
    }
    for ( int32_t i = 0; i < n; i++ ) {
        context->stack[ sp++ ] = -1;
    }
    ip += VM_ALLOC_WORDS;
    VM_NEXT();
}

    // A create instruction run again (in a loop) resets its local; the first
    // run, which adds the variable, is the handler's.
run_CREATEI: {
    VM_FITS( 2 );
    MVariant *local;
    VM_CREATED_LOCAL( MTYPE_INT32, local );
    local->value.as_int32 = words[ 2 ];
    ip += VM_CREATE_NUMBER_WORDS;
    VM_NEXT();
}

run_CREATEF: {
    VM_FITS( 2 );
    MVariant *local;
    VM_CREATED_LOCAL( MTYPE_FLOAT, local );
    memcpy( &local->value.as_float, &words[ 2 ], sizeof( float ) );
    ip += VM_CREATE_NUMBER_WORDS;
    VM_NEXT();
}

run_CREATEC: {
    VM_FITS( 5 );
    if ( words[ 3 ] != VM_CUSTOM_LITERAL_LENGTH ) [[unlikely]] {
        goto run_CALL;
    }
    MVariant *local;
    VM_CREATED_LOCAL( MTYPE_CUSTOM_VARIABLE, local );
    local->value.as_custom.type = words[ 2 ];
    local->value.as_custom.data_length = VM_CUSTOM_LITERAL_LENGTH;
    local->value.as_custom.data.words[ 1 ] = (uint32_t)words[ 4 ];  // the upper word is written first
    local->value.as_custom.data.words[ 0 ] = (uint32_t)words[ 5 ];
    ip += VM_CREATEC_WORDS;
    VM_NEXT();
}

run_CREATES: {
    VM_FITS( 2 );
    const int32_t text_length = words[ 2 ];
    if ( text_length < 0 || text_length > MSTRING_SIZE_MAX - 1 ) [[unlikely]] {
        goto run_CALL;
    }
    const int64_t instruction_length = VM_CREATES_FIXED_WORDS + VM_CREATES_TEXT_WORDS( (int64_t)text_length );
    if ( (int64_t)length - ( ip - space_bits ) < instruction_length ) [[unlikely]] {
        goto run_CALL;
    }
    MVariant *local;
    VM_CREATED_LOCAL( MTYPE_STRING, local );
    (void)local;
    const int32_t reference = context->stack[ bp + ADDR_INDEX( words[ 1 ] ) ];
    // Copying the text may allocate: a failure is reported as the handler
    // reports it, with the thread as the handler leaves it.
    if ( VmCreateTextValue( VmVariableParser( env, reference ), reference, words ) != SUCCESS ) [[unlikely]] {
        VM_STORE();
        VM_LOOP_PUSH_TRACE();
        return 1;
    }
    ip += (uint32_t)instruction_length;
    VM_NEXT_ENTER();
}

    // --- Numbers ---

#define VM_RUN_SET( kind, variant_type, member )              \
    run_##kind : {                                            \
        VM_FITS( 2 );                                         \
        MVariant *a, *b;                                      \
        VM_WRITABLE_VARIABLE( 1, variant_type, a );           \
        VM_VARIABLE( 2, variant_type, b );                    \
        a->value.member = b->value.member;                    \
        ip += 3;                                              \
        VM_NEXT();                                            \
    }

    VM_RUN_SET( SET_NUMBER, MTYPE_INT32, as_int32 )
    VM_RUN_SET( SET_FRACTIONAL, MTYPE_FLOAT, as_float )
    // Type id, data length and data: the value owns no memory.
    VM_RUN_SET( SET_VALUE, MTYPE_CUSTOM_VARIABLE, as_custom )
#undef VM_RUN_SET

    // Numbers wrap in two's complement without signed overflow.
#define VM_RUN_STEP( kind, variant_type, expression )         \
    run_##kind : {                                            \
        VM_FITS( 1 );                                         \
        MVariant *a;                                          \
        VM_WRITABLE_VARIABLE( 1, variant_type, a );           \
        expression;                                           \
        ip += 2;                                              \
        VM_NEXT();                                            \
    }

    // A counting loop: in proved code the comparison of the same number that
    // nearly always follows the step is run on the variable the step found,
    // without a dispatch or a second look-up of its own (it still counts as an
    // instruction of its own against the budget), and its conditional jump
    // after it, as after any comparison.
run_INCREASE_NUMBER: {
    VM_FITS( 1 );
    VM_OPERAND( 1, MTYPE_INT32, counter, counter_writable );
increase_number_found:
    MVariant *const a = counter;
    if ( !counter_writable ) [[unlikely]] {
        goto run_CALL;
    }
    a->value.as_int32 = (int32_t)( (uint32_t)a->value.as_int32 + 1u );
    ip += 2;
    if ( trusted ) {
        const int32_t counter_word = words[ 1 ];
        if ( --left <= 0 ) [[unlikely]] {
            goto budget_used_up;
        }
        VM_DECODE();
        const uint8_t next_kind = kinds[ opcode ];
        // The kind first: only a comparison's operand words may be read.
        if ( next_kind >= VM_RUN_IS_EQUAL_TO_NUMBER && next_kind <= VM_RUN_IS_GREATER_THAN_OR_EQUAL_TO_NUMBER &&
             words[ 1 ] == counter_word ) {
            MVariant *b;
            VM_VARIABLE( 2, MTYPE_INT32, b );
            const int32_t x = a->value.as_int32;
            const int32_t y = b->value.as_int32;
            // "<" first: the bound of nearly every counting loop.
            if ( next_kind == VM_RUN_IS_LESS_THAN_NUMBER ) [[likely]] {
                test = x < y ? 1 : 0;
                ip += 3;
                VM_NEXT_AFTER_TEST();
            }
            switch ( next_kind ) {
                case VM_RUN_IS_EQUAL_TO_NUMBER:
                    test = x == y ? 1 : 0;
                    break;
                case VM_RUN_IS_LESS_THAN_NUMBER:
                    test = x < y ? 1 : 0;
                    break;
                case VM_RUN_IS_LESS_THAN_OR_EQUAL_TO_NUMBER:
                    test = x <= y ? 1 : 0;
                    break;
                case VM_RUN_IS_GREATER_THAN_NUMBER:
                    test = x > y ? 1 : 0;
                    break;
                default:
                    test = x >= y ? 1 : 0;
                    break;
            }
            ip += 3;
            VM_NEXT_AFTER_TEST();
        }
        goto *labels[ next_kind ];
    }
    VM_NEXT();
}
    VM_RUN_STEP( DECREASE_NUMBER, MTYPE_INT32, a->value.as_int32 = (int32_t)( (uint32_t)a->value.as_int32 - 1u ) )
    VM_RUN_STEP( INCREASE_FRACTIONAL, MTYPE_FLOAT, a->value.as_float = a->value.as_float + 1.0f )
    VM_RUN_STEP( DECREASE_FRACTIONAL, MTYPE_FLOAT, a->value.as_float = a->value.as_float - 1.0f )
#undef VM_RUN_STEP

    // The arithmetic writes operand 1; the two comparisons of custom values
    // only read.
#define VM_RUN_ARITHMETIC( kind, variant_type, expression )   \
    run_##kind : {                                            \
        VM_FITS( 2 );                                         \
        MVariant *a, *b;                                      \
        if ( VM_RUN_##kind >= VM_RUN_ADD_NUMBER && VM_RUN_##kind <= VM_RUN_SUBTRACT_FRACTIONAL ) { \
            VM_WRITABLE_VARIABLE( 1, variant_type, a );       \
        } else {                                              \
            VM_VARIABLE( 1, variant_type, a );                \
        }                                                     \
        VM_VARIABLE( 2, variant_type, b );                    \
        expression;                                           \
        ip += 3;                                              \
        VM_NEXT();                                            \
    }

    // A sum over a counting loop (s = s + i, increase i): in proved code the
    // step of the number just added that nearly always follows is run on the
    // variable the addition found, without a dispatch or a look-up of its own
    // (it still counts as an instruction of its own against the budget), and
    // on to its comparison as after any step.
run_ADD_NUMBER: {
    VM_FITS( 2 );
    MVariant *a, *b;
    bool b_writable;
    VM_WRITABLE_VARIABLE( 1, MTYPE_INT32, a );
    VM_OPERAND( 2, MTYPE_INT32, b, b_writable );
    a->value.as_int32 = (int32_t)( (uint32_t)a->value.as_int32 + (uint32_t)b->value.as_int32 );
    ip += 3;
    if ( trusted ) {
        const int32_t addend_word = words[ 2 ];
        if ( --left <= 0 ) [[unlikely]] {
            goto budget_used_up;
        }
        VM_DECODE();
        const uint8_t next_kind = kinds[ opcode ];
        // The kind first: only a step's operand word may be read.
        if ( next_kind == VM_RUN_INCREASE_NUMBER && words[ 1 ] == addend_word ) {
            counter = b;
            counter_writable = b_writable;
            goto increase_number_found;
        }
        goto *labels[ next_kind ];
    }
    VM_NEXT();
}
    VM_RUN_ARITHMETIC( SUBTRACT_NUMBER, MTYPE_INT32,
                       a->value.as_int32 = (int32_t)( (uint32_t)a->value.as_int32 - (uint32_t)b->value.as_int32 ) )
    VM_RUN_ARITHMETIC( ADD_FRACTIONAL, MTYPE_FLOAT, a->value.as_float = a->value.as_float + b->value.as_float )
    VM_RUN_ARITHMETIC( SUBTRACT_FRACTIONAL, MTYPE_FLOAT, a->value.as_float = a->value.as_float - b->value.as_float )
    // Any value other than "yes" counts as no.
    VM_RUN_ARITHMETIC( IS_EQUAL_TO_BOOLEAN, MTYPE_CUSTOM_VARIABLE,
                       test = ( CustomValueToInt32( MCustomVariableGetValue( &a->value.as_custom ) ) == BOOLEAN_YES ) ==
                                      ( CustomValueToInt32( MCustomVariableGetValue( &b->value.as_custom ) ) ==
                                        BOOLEAN_YES )
                                  ? 1
                                  : 0 )
    VM_RUN_ARITHMETIC( IS_EQUAL_TO_CUSTOM, MTYPE_CUSTOM_VARIABLE,
                       test = ( a->value.as_custom.type == b->value.as_custom.type &&
                                a->value.as_custom.data_length == b->value.as_custom.data_length &&
                                a->value.as_custom.data.words[ 0 ] == b->value.as_custom.data.words[ 0 ] &&
                                a->value.as_custom.data.words[ 1 ] == b->value.as_custom.data.words[ 1 ] )
                                  ? 1
                                  : 0 )
#define VM_RUN_COMPARE( kind, variant_type, member, op )                \
    run_##kind : {                                                    \
        VM_FITS( 2 );                                                 \
        MVariant *a, *b;                                              \
        VM_VARIABLE( 1, variant_type, a );                            \
        VM_VARIABLE( 2, variant_type, b );                            \
        test = ( a->value.member op b->value.member ) ? 1 : 0;        \
        ip += 3;                                                      \
        VM_NEXT_AFTER_TEST();                                         \
    }
    VM_RUN_COMPARE( IS_EQUAL_TO_NUMBER, MTYPE_INT32, as_int32, == )
    VM_RUN_COMPARE( IS_LESS_THAN_NUMBER, MTYPE_INT32, as_int32, < )
    VM_RUN_COMPARE( IS_LESS_THAN_OR_EQUAL_TO_NUMBER, MTYPE_INT32, as_int32, <= )
    VM_RUN_COMPARE( IS_GREATER_THAN_NUMBER, MTYPE_INT32, as_int32, > )
    VM_RUN_COMPARE( IS_GREATER_THAN_OR_EQUAL_TO_NUMBER, MTYPE_INT32, as_int32, >= )
    // IEEE comparisons: false whenever a NaN takes part.
    VM_RUN_COMPARE( IS_EQUAL_TO_FRACTIONAL, MTYPE_FLOAT, as_float, == )
    VM_RUN_COMPARE( IS_LESS_THAN_FRACTIONAL, MTYPE_FLOAT, as_float, < )
    VM_RUN_COMPARE( IS_LESS_THAN_OR_EQUAL_TO_FRACTIONAL, MTYPE_FLOAT, as_float, <= )
    VM_RUN_COMPARE( IS_GREATER_THAN_FRACTIONAL, MTYPE_FLOAT, as_float, > )
    VM_RUN_COMPARE( IS_GREATER_THAN_OR_EQUAL_TO_FRACTIONAL, MTYPE_FLOAT, as_float, >= )
#undef VM_RUN_COMPARE
#undef VM_RUN_ARITHMETIC

#undef VM_LOAD_CODE
#undef VM_LOAD_LISTS
#undef VM_STORE
#undef VM_LOAD
#undef VM_DISPATCH
#undef VM_ENTER
#undef VM_NEXT
#undef VM_NEXT_ENTER
#undef VM_DECODE_CHECKED
#undef VM_NEXT_AFTER_TEST
#undef VM_DECODE
#undef VM_FITS
#undef VM_VARIABLE
#undef VM_WRITABLE_VARIABLE
#undef VM_OPERAND
#undef VM_FORGET_SLOTS
#undef VM_REFERENCE_IS_LIVE
#undef VM_CREATED_LOCAL
}

int32_t ThreadExecuteVmInstructions( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    M_ASSERT( context->state == THREAD_RUNNING || context->state == THREAD_RUNNING_AFTER_WAIT );
    // An entity's parser may move between two instructions (its host reloads
    // parser_object), so with an object space one instruction runs per call.
    if ( env->parser_object != NULL ) {
        return VmRunInstructions<VM_RUN_ONE_INSTRUCTION, false>( context, env, NULL );
    }
    int32_t result = VmRunInstructions<VM_RUN_TO_THE_END, false>( context, env, NULL );
    while ( result == VM_RUN_SWITCH ) {
        result = VmRunInstructions<VM_RUN_TO_THE_END, true>( context, env, NULL );
        if ( result == VM_RUN_SWITCH ) {
            result = VmRunInstructions<VM_RUN_TO_THE_END, false>( context, env, NULL );
        }
    }
    return result;
}

int32_t ThreadExecuteEntityVmInstructions( vm_thread_context_base_t *context, vmh_specific_context *env,
                                           vm_object_space_t object_space ) {
    M_ASSERT( context->state == THREAD_RUNNING || context->state == THREAD_RUNNING_AFTER_WAIT );
    int32_t result = VmRunInstructions<VM_RUN_ENTITY, false>( context, env, object_space );
    while ( result == VM_RUN_SWITCH ) {
        result = VmRunInstructions<VM_RUN_ENTITY, true>( context, env, object_space );
        if ( result == VM_RUN_SWITCH ) {
            result = VmRunInstructions<VM_RUN_ENTITY, false>( context, env, object_space );
        }
    }
    return result;
}

// Steps 1 and 2 of the host contract: whether the thread runs in this run.
static bool VmHostThreadRuns( vm_thread_context_base_t *context, int32_t elapsed_ticks ) {
    if ( context->state < 0 ) {
        return false;
    }
    if ( context->state >= THREAD_WAITING_FIRST ) {
        const int64_t left = (int64_t)context->state - elapsed_ticks;
        if ( left > 0 ) {
            context->state = (int32_t)left;
            return false;
        }
        context->state = THREAD_RUNNING_AFTER_WAIT;
    }
    return true;
}

int32_t VmHostRunThread( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t elapsed_ticks ) {
    if ( !VmHostThreadRuns( context, elapsed_ticks ) ) {
        return SUCCESS;
    }
    context->executed = 0;
    env->thread_context = context;
    do {
        if ( ThreadExecuteVmInstructions( context, env ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } while ( context->executed >= 0 && context->state >= 0 && context->state < THREAD_WAITING_FIRST );
    return SUCCESS;
}

int32_t VmHostRunEntityThread( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t elapsed_ticks,
                               vm_object_space_t object_space ) {
    if ( !VmHostThreadRuns( context, elapsed_ticks ) ) {
        return SUCCESS;
    }
    context->executed = 0;
    env->thread_context = context;
    if ( ThreadExecuteEntityVmInstructions( context, env, object_space ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Checks for stored scripts and threads -----------------------------------

void ParserValidateCode( const parser_t *parser, const vm_handler_table_t *table, bool *valid ) {
    if ( !ParserCheckCode( parser, table, NULL, NULL ) ) {
        *valid = false;
    }
}

// Whether `address` names an instruction of the table inside its space.
static bool VmAddressIsInstruction( int32_t address, const parser_t *parser_object, const parser_t *parser_common,
                                    const vm_handler_table_t *table ) {
    if ( ( (uint32_t)address & VM_STRAY_BITS ) != 0 ) {
        return false;
    }
    const parser_t *space = ADDR_IS_OBJECT_SPACE( address ) ? parser_object : parser_common;
    if ( space == NULL ) {
        return false;
    }
    const int32_t index = ADDR_INDEX( address );
    const int32_t code_length = space->byte_code.nb_elements;
    if ( index >= code_length ) {
        return false;
    }
    return VmInstructionLength( table, (const int32_t *)space->byte_code.elements + index, code_length - index ) >= 1;
}

static bool VmReferenceIsLive( int32_t reference, const parser_t *parser_object, const parser_t *parser_common ) {
    const parser_t *owner = ADDR_IS_OBJECT_SPACE( reference ) ? parser_object : parser_common;
    if ( owner == NULL ) {
        return false;
    }
    const int32_t id = ADDR_INDEX( reference );
    return id < owner->var_manager.list.nb_elements &&
           MARRAY_AT( &owner->var_manager.list, const MManagedVar, id ).count > 0;
}

void VmContextValidate( const vm_thread_context_base_t *context, const parser_t *parser_object,
                        const parser_t *parser_common, const vm_handler_table_t *table, bool *valid ) {
    if ( !vm_thread_context_base_tIsConsistent( context ) ) {
        *valid = false;
        return;
    }
    if ( context->state < 0 ) {
        return;
    }
    if ( !VmAddressIsInstruction( context->ip, parser_object, parser_common, table ) ) {
        *valid = false;
        return;
    }
    for ( int32_t i = 0; i < context->stack_trace.nb_elements; i++ ) {
        const int32_t entry = MARRAY_AT( &context->stack_trace, const int32_t, i );
        const parser_t *space = ADDR_IS_OBJECT_SPACE( entry ) ? parser_object : parser_common;
        if ( space == NULL || SymbolTableFindScriptByAddress( &space->symbol_table, ADDR_INDEX( entry ) ) == NULL ) {
            *valid = false;
            return;
        }
    }
    // The frames are consistent (checked above): walk them from the top.
    int32_t top = context->sp;
    int32_t bp = context->bp;
    for ( ;; ) {
        for ( int32_t slot = bp + 2; slot < top; slot++ ) {
            const int32_t reference = context->stack[ slot ];
            if ( reference != -1 && !VmReferenceIsLive( reference, parser_object, parser_common ) ) {
                *valid = false;
                return;
            }
        }
        if ( bp == 0 ) {
            break;
        }
        if ( !VmAddressIsInstruction( context->stack[ bp ], parser_object, parser_common, table ) ) {
            *valid = false;
            return;
        }
        top = bp;
        bp = context->stack[ bp + 1 ];
    }
}
