#include "cs_vm_flow.h"

#include <cstdarg>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_vm_type.h"
#include "cs_var_manager.h"
#include "cs_vm_debug.h"
#include "cs_vm_math.h"
#include "cs_vm_menu.h"
#include "cs_vm_messages.h"

static const error_module_t error_module[] = { "common\\cs_vm_flow.cpp" };

static const char vm_call_depth_text[] = "Maximum script call depth reached, aborting.\n";
static const char vm_stack_overflow_text[] = "Stack overflow, aborting.\n";

/*
====================
VmScriptError
====================
*/
int32_t VmScriptError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t instruction_id,
                       const char *format, ... ) {
    // Formatted in truncating mode: an argument a spell made long (a name of
    // 64 KB) gives a cut message, never a refused one, which would end the
    // server. The message is cut again to its shown length below.
    char buffer[ VM_ERROR_MESSAGE_MAX + 1 ];
    va_list arguments;
    va_start( arguments, format );
    const int written = vsnprintf( buffer, sizeof( buffer ), format, arguments );
    va_end( arguments );
    int32_t result = SUCCESS;
    if ( written < 0 ) {
        ERROR_PUSH( ERROR_KIND_PARAMETERS );
        result = 1;
    } else {
        if ( written > VM_ERROR_MESSAGE_MAX ) {
            memcpy( buffer + VmErrorMessageCutLength( buffer ), MSTRING_QUOTED_CUT, sizeof( MSTRING_QUOTED_CUT ) );
        }
        result = MStringCopyChars( &context->error_message, buffer );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ContextFormatErrorMessage( context, env, instruction_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The overflow messages end the thread outright, whatever its error mode: the
// text is shown as it stands and every frame is left.
static int32_t VmShowAndAbort( vm_thread_context_base_t *context, vmh_specific_context *env, const char *text ) {
    if ( MStringCopyChars( &context->error_message, text ) != SUCCESS ||
         env->VmShowMessage( env->message_data, &context->error_message ) != SUCCESS ||
         vmAbort2( context, env, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// ip moved by a signed word count, without signed overflow: a jump that leaves
// the code is caught by the loop at the next instruction.
static inline int32_t VmAddressAdd( int32_t ip, int32_t offset ) {
    return (int32_t)( (uint32_t)ip + (uint32_t)offset );
}

// Whether a reference names a live variable (any type) in its parser.
static bool VmReferenceIsLiveVariable( const vmh_specific_context *env, int32_t reference ) {
    if ( ( (uint32_t)reference & ~(uint32_t)( ADDR_OBJECT_SPACE | ADDR_INDEX_MASK ) ) != 0 ) {
        return false;
    }
    const parser_t *owner = VmVariableParser( env, reference );
    if ( owner == NULL ) {
        return false;
    }
    const uint32_t id = (uint32_t)ADDR_INDEX( reference );
    const MArray *list = &owner->var_manager.list;
    return id < (uint32_t)list->nb_elements && MARRAY_AT( list, const MManagedVar, id ).count > 0;
}

// --- Lengths -------------------------------------------------------------------

int32_t VmExecLength( const int32_t *words, int32_t available ) {
    if ( available < VM_EXEC_FIXED_WORDS ) {
        return -1;
    }
    const int32_t n = words[ 2 ];
    if ( n < 0 || n > available - VM_EXEC_FIXED_WORDS ) {
        return -1;
    }
    return VM_EXEC_FIXED_WORDS + n;
}

int32_t VmCreateSLength( const int32_t *words, int32_t available ) {
    if ( available < VM_CREATES_FIXED_WORDS ) {
        return -1;
    }
    const int32_t length = words[ 2 ];
    if ( length < 0 || length > MSTRING_SIZE_MAX - 1 ) {
        return -1;
    }
    const int64_t total = (int64_t)VM_CREATES_FIXED_WORDS + VM_CREATES_TEXT_WORDS( (int64_t)length );
    return total <= available ? (int32_t)total : -1;
}

int32_t VmCreateCLength( const int32_t *words, int32_t available ) {
    if ( available < VM_CREATEC_WORDS || words[ 3 ] != VM_CUSTOM_LITERAL_LENGTH ) {
        return -1;
    }
    return VM_CREATEC_WORDS;
}

// --- Internal instructions -------------------------------------------------------

// Only code that no compiler wrote runs into a halt (zeroed words, the filler
// at address 0): the thread is stopped as damaged rather than the process.
int32_t vmHalt0( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    return VmThreadDamaged( context, env );
}

int32_t vmHalt1( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    return VmThreadDamaged( context, env );
}

/*
====================
vmExec

A call: pushes the return address and the caller's bp, then the caller's
variables as the callee's parameters (by reference: each gains one use), and
enters the target in a new frame.
====================
*/
int32_t vmExec( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t target = VmCodeWord( context, env, 1 );
    const int32_t n = VmCodeWord( context, env, 2 );
    if ( n < 0 || !VmInstructionFits( context, env, VM_EXEC_FIXED_WORDS + n ) ) {
        return VmThreadDamaged( context, env );
    }
    if ( (int64_t)context->sp + n + 2 > VM_CALL_DEPTH_LIMIT ) {
        return VmShowAndAbort( context, env, vm_call_depth_text );
    }
    // Every argument is resolved in the caller's frame, before the new frame
    // covers the slots a stack operand might name.
    int32_t references[ VM_STACK_SIZE ];
    for ( int32_t i = 0; i < n; i++ ) {
        references[ i ] = VmResolveVariable( context, env, VM_EXEC_FIXED_WORDS + i );
        if ( !VmReferenceIsLiveVariable( env, references[ i ] ) ) {
            return VmThreadDamaged( context, env );
        }
    }
    // The only step that can fail comes first, so a failure leaves the thread
    // as it was.
    if ( MArrayAppendInt32( &context->stack_trace, target ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t frame = context->sp;
    context->stack[ frame ] = context->ip + VM_EXEC_FIXED_WORDS + n;
    context->stack[ frame + 1 ] = context->bp;
    context->sp = frame + 2;
    for ( int32_t i = 0; i < n; i++ ) {
        VarManagerIncreaseCount( VmVariableParser( env, references[ i ] ), references[ i ] );
        context->stack[ context->sp++ ] = references[ i ];
    }
    context->bp = frame;
    context->ip = target;
    return SUCCESS;
}

int32_t vmAlloc( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t n = VmCodeWord( context, env, 1 );
    if ( n < 0 ) {
        return VmThreadDamaged( context, env );
    }
    if ( (int64_t)context->sp + n > VM_STACK_SIZE ) {
        return VmShowAndAbort( context, env, vm_stack_overflow_text );
    }
    for ( int32_t i = 0; i < n; i++ ) {
        context->stack[ context->sp++ ] = -1;
    }
    context->ip += VM_ALLOC_WORDS;
    return SUCCESS;
}

// Shared with the loop, which runs "_creates" itself: a failure carries the
// frame of the handler whose work this is.
int32_t VmCreateTextValue( parser_t *owner, int32_t reference, const int32_t *words ) {
    // The text is inline after the length word; its NUL is not needed.
    if ( VarManagerSetChars( owner, reference, (const char *)&words[ 3 ], words[ 2 ] + 1 ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "vmCreate2" );
        return 1;
    }
    return SUCCESS;
}

/*
====================
vmCreate2

The local lives in the object space's variable manager when there is one.
A slot that already holds a variable keeps it: a create instruction run
again (in a loop) only resets the local to its initial value.
====================
*/
int32_t vmCreate2( vm_thread_context_base_t *context, int32_t variant_type, int32_t instruction_length,
                   vmh_specific_context *env ) {
    const int32_t slot_word = VmCodeWord( context, env, 1 );
    if ( !ADDR_IS_IN_STACK( slot_word ) || !VmInstructionFits( context, env, instruction_length ) ) {
        return VmThreadDamaged( context, env );
    }
    // A local lies in the current frame, after the return address and bp.
    const int64_t slot = (int64_t)context->bp + ADDR_INDEX( slot_word );
    if ( slot < (int64_t)context->bp + 2 || slot >= context->sp ) {
        return VmThreadDamaged( context, env );
    }
    if ( context->stack[ slot ] == -1 ) {
        parser_t *owner = env->parser_object != NULL ? env->parser_object : env->parser_common;
        int32_t id = -1;
        if ( VarManagerAddVariable( &owner->var_manager, variant_type, &id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        context->stack[ slot ] = id | ( env->parser_object != NULL ? ADDR_OBJECT_SPACE : 0 );
    } else if ( !VmReferenceIsLiveVariable( env, context->stack[ slot ] ) ) {
        return VmThreadDamaged( context, env );
    }
    const int32_t reference = context->stack[ slot ];
    parser_t *owner = VmVariableParser( env, reference );
    const int32_t *words = context->words;
    switch ( variant_type ) {
        case MTYPE_INT32:
            VarManagerSetInt( owner, reference, words[ 2 ] );
            break;
        case MTYPE_FLOAT: {
            float value;
            memcpy( &value, &words[ 2 ], sizeof( value ) );
            VarManagerSetFloat( owner, reference, value );
            break;
        }
        case MTYPE_STRING:
            if ( VmCreateTextValue( owner, reference, words ) != SUCCESS ) {
                return 1;
            }
            break;
        case MTYPE_CUSTOM_VARIABLE: {
            MCustomVariable value;
            value.type = words[ 2 ];
            value.data_length = VM_CUSTOM_LITERAL_LENGTH;
            value.data.words[ 1 ] = (uint32_t)words[ 4 ];  // the upper word is written first
            value.data.words[ 0 ] = (uint32_t)words[ 5 ];
            VarManagerSetCustomVariable( owner, reference, &value );
            break;
        }
        default:
            M_ASSERT( variant_type == MTYPE_INT32 || variant_type == MTYPE_FLOAT || variant_type == MTYPE_STRING ||
                      variant_type == MTYPE_CUSTOM_VARIABLE );
            break;
    }
    context->ip += instruction_length;
    return SUCCESS;
}

int32_t vmCreateI( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmCreate2( context, MTYPE_INT32, VM_CREATE_NUMBER_WORDS, env );
}

int32_t vmCreateF( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    return vmCreate2( context, MTYPE_FLOAT, VM_CREATE_NUMBER_WORDS, env );
}

int32_t vmCreateS( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t length = VmCodeWord( context, env, 2 );
    if ( length < 0 || length > MSTRING_SIZE_MAX - 1 ) {
        return VmThreadDamaged( context, env );
    }
    return vmCreate2( context, MTYPE_STRING, VM_CREATES_FIXED_WORDS + VM_CREATES_TEXT_WORDS( length ), env );
}

int32_t vmCreateC( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( VmCodeWord( context, env, 3 ) != VM_CUSTOM_LITERAL_LENGTH ) {
        return VmThreadDamaged( context, env );
    }
    return vmCreate2( context, MTYPE_CUSTOM_VARIABLE, VM_CREATEC_WORDS, env );
}

// --- Return and waits ----------------------------------------------------------

int32_t vmReturn( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    uint8_t popped = 0;
    if ( vmReturn2( context, &popped, env, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A wait of `ticks` (clamped at 0): the loop lowers the state by one and ends
// the run, the host counts the rest, and the instruction is re-entered with
// state 1. Zero ticks gives state 1: the wait completes at once.
static void VmWaitStart( vm_thread_context_base_t *context, int64_t ticks ) {
    if ( ticks < 0 ) {
        ticks = 0;
    }
    if ( ticks > INT32_MAX - 1 ) {
        ticks = INT32_MAX - 1;
    }
    context->state = (int32_t)ticks + 1;
}

// The bounds of the wait duration type as the instruction set declares them.
static void VmWaitBounds( const vmh_specific_context *env, float *minimum, float *maximum ) {
    *minimum = VM_WAIT_SECONDS_MIN;
    *maximum = VM_WAIT_SECONDS_MAX;
    const InstructionSet *set = env->parser_common != NULL ? env->parser_common->instruction_set : NULL;
    const int32_t index = VARIABLE_TYPE_WAIT_DURATION - VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST;
    if ( set == NULL || index >= set->instruction_custom_vm_types.nb_elements ) {
        return;
    }
    const VmType *type = InstructionSetGetVmTypeByVariableType( set, VARIABLE_TYPE_WAIT_DURATION );
    if ( type->type != VM_TYPE_RANGE || type->base_type != VM_TYPE_RANGE_BASE_FLOAT ) {
        return;
    }
    memcpy( minimum, &type->range_min, sizeof( *minimum ) );
    memcpy( maximum, &type->range_max, sizeof( *maximum ) );
}

int32_t vmWait( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( context->state != THREAD_RUNNING ) {
        context->ip += 2;
        context->state = THREAD_RUNNING;
        return SUCCESS;
    }
    // A duration is a fractional range: a literal or a fractional variable
    // arrives as a plain fractional, a named value of the range as a custom one.
    float seconds;
    const MVariant *duration = VmOperandVariant( context, env, 1, MTYPE_FLOAT );
    if ( duration != NULL ) {
        seconds = duration->value.as_float;
    } else {
        duration = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
        if ( duration == NULL ) {
            return VmThreadDamaged( context, env );
        }
        seconds = CustomValueToFloat( MCustomVariableGetValue( &duration->value.as_custom ) );
    }
    float minimum, maximum;
    VmWaitBounds( env, &minimum, &maximum );
    // A NaN duration fails both comparisons: it waits the minimum too.
    if ( !( seconds >= minimum ) ) {
        seconds = minimum;
    }
    if ( seconds > maximum ) {
        seconds = maximum;
    }
    const int32_t ticks = env->VmSecondsToTicks != NULL ? env->VmSecondsToTicks( seconds ) : 0;
    VmWaitStart( context, ticks );
    return SUCCESS;
}

int32_t vmYield( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( context->state == THREAD_RUNNING ) {
        context->state = THREAD_WAITING_FIRST;
        return SUCCESS;
    }
    context->ip += 1;
    context->state = THREAD_RUNNING;
    return SUCCESS;
}

// A negative count is clamped at 0 as "wait" clamps its duration: left as it
// stands it would make the state 0 (run again at once, until the budget) or
// negative (the thread silently stops without its end action).
int32_t vmWaitTicks( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( context->state != THREAD_RUNNING ) {
        context->ip += 2;
        context->state = THREAD_RUNNING;
        return SUCCESS;
    }
    const MVariant *ticks = VmOperandVariant( context, env, 1, MTYPE_INT32 );
    if ( ticks == NULL ) {
        return VmThreadDamaged( context, env );
    }
    VmWaitStart( context, ticks->value.as_int32 );
    return SUCCESS;
}

int32_t vmNop( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    return SUCCESS;
}

int32_t vmAbort( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    if ( vmAbort2( context, env, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Jumps ---------------------------------------------------------------------

int32_t vmGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip = VmAddressAdd( context->ip, VmCodeWord( context, env, 1 ) );
    return SUCCESS;
}

int32_t vmIfTrueGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t offset = context->test != 0 ? VmCodeWord( context, env, 1 ) : VM_LABEL_JUMP_WORDS;
    context->ip = VmAddressAdd( context->ip, offset );
    return SUCCESS;
}

int32_t vmIfFalseGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const int32_t offset = context->test == 0 ? VmCodeWord( context, env, 1 ) : VM_LABEL_JUMP_WORDS;
    context->ip = VmAddressAdd( context->ip, offset );
    return SUCCESS;
}

// An error check consumes the pending error; "until check" lasts until the
// first check, after which errors stop the thread again.
static void VmErrorChecked( vm_thread_context_base_t *context ) {
    if ( context->error_mode == ERROR_MODE_UNTIL_CHECK ) {
        context->error_mode = ERROR_MODE_NEVER;
    }
}

int32_t vmIfErrorGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( context->error_flag != 0 ) {
        context->ip = VmAddressAdd( context->ip, VmCodeWord( context, env, 1 ) );
        context->error_flag = 0;
    } else {
        context->ip += VM_LABEL_JUMP_WORDS;
    }
    VmErrorChecked( context );
    return SUCCESS;
}

int32_t vmIfNoErrorGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    if ( context->error_flag == 0 ) {
        context->ip = VmAddressAdd( context->ip, VmCodeWord( context, env, 1 ) );
    } else {
        context->ip += VM_LABEL_JUMP_WORDS;
        context->error_flag = 0;
    }
    VmErrorChecked( context );
    return SUCCESS;
}

// --- Error control -----------------------------------------------------------------

int32_t vmAllowErrors( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 2;
    const MVariant *control = VmOperandVariant( context, env, 1, MTYPE_CUSTOM_VARIABLE );
    if ( control == NULL ) {
        return VmThreadDamaged( context, env );
    }
    const int32_t value = CustomValueToInt32( MCustomVariableGetValue( &control->value.as_custom ) );
    if ( value < ERROR_CONTROL_NEVER || value > ERROR_CONTROL_ALWAYS ) {
        return VmScriptError( context, env, VM_OP_ALLOW_ERRORS, "invalid parameter '%d'", value );
    }
    context->error_flag = 0;
    MStringEmpty( &context->error_message );
    context->error_mode = (uint8_t)value;
    return SUCCESS;
}

int32_t vmClearError( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    context->error_flag = 0;
    MStringEmpty( &context->error_message );
    VmErrorChecked( context );
    return SUCCESS;
}

int32_t vmMakeError( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    return VmScriptError( context, env, VM_OP_MAKE_ERROR, "error made on purpose" );
}

int32_t vmGetLastError( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 2;
    MVariant *text = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( text == NULL ) {
        return VmThreadDamaged( context, env );
    }
    if ( MStringCopy( &text->value.as_string, &context->last_error_message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The base table -----------------------------------------------------------------
//
// opcode, name as the instruction set gives it, fixed operand words, handler.

const vm_instruction_t vm_base_handlers[ VM_BASE_INSTRUCTION_QTY ] = {
    VM_INSTRUCTION( 0, "_halt0", 0, vmHalt0 ),
    VM_INSTRUCTION( 1, "_halt1", 0, vmHalt1 ),
    VM_INSTRUCTION_VARIABLE( 2, "_exec", 2, vmExec, VmExecLength ),
    VM_INSTRUCTION( 3, "_alloc", 1, vmAlloc ),
    VM_INSTRUCTION( 4, "_createi", 2, vmCreateI ),
    VM_INSTRUCTION( 5, "_createf", 2, vmCreateF ),
    VM_INSTRUCTION_VARIABLE( 6, "_creates", 2, vmCreateS, VmCreateSLength ),
    VM_INSTRUCTION_VARIABLE( 7, "_createc", 5, vmCreateC, VmCreateCLength ),
    VM_INSTRUCTION( 8, "set number", 2, vmSetNumber ),
    VM_INSTRUCTION( 9, "set fractional", 2, vmSetFractional ),
    VM_INSTRUCTION( 10, "set text", 2, vmSetText ),
    VM_INSTRUCTION( 11, "set value", 2, vmSetValue ),
    VM_INSTRUCTION( 12, "return", 0, vmReturn ),
    VM_INSTRUCTION( 13, "wait", 1, vmWait ),
    VM_INSTRUCTION( 14, "yield", 0, vmYield ),
    VM_INSTRUCTION( 15, "wait ticks", 1, vmWaitTicks ),
    VM_INSTRUCTION( 16, "nop", 0, vmNop ),
    VM_INSTRUCTION( 17, "abort", 0, vmAbort ),
    VM_INSTRUCTION( 18, "go to label", 1, vmGoToLabel ),
    VM_INSTRUCTION( 19, "if true go to label", 1, vmIfTrueGoToLabel ),
    VM_INSTRUCTION( 20, "if false go to label", 1, vmIfFalseGoToLabel ),
    VM_INSTRUCTION( 21, "if error go to label", 1, vmIfErrorGoToLabel ),
    VM_INSTRUCTION( 22, "if no error go to label", 1, vmIfNoErrorGoToLabel ),
    VM_INSTRUCTION( 23, "allow_errors", 1, vmAllowErrors ),
    VM_INSTRUCTION( 24, "clear_error", 0, vmClearError ),
    VM_INSTRUCTION( 25, "make_error", 0, vmMakeError ),
    VM_INSTRUCTION( 26, "get_last_error", 1, vmGetLastError ),
    VM_INSTRUCTION( 27, "increase number", 1, vmIncreaseNumber ),
    VM_INSTRUCTION( 28, "increase fractional", 1, vmIncreaseFractional ),
    VM_INSTRUCTION( 29, "decrease number", 1, vmDecreaseNumber ),
    VM_INSTRUCTION( 30, "decrease fractional", 1, vmDecreaseFractional ),
    VM_INSTRUCTION( 31, "add number", 2, vmAddNumber ),
    VM_INSTRUCTION( 32, "add fractional", 2, vmAddFractional ),
    VM_INSTRUCTION( 33, "subtract number", 2, vmSubtractNumber ),
    VM_INSTRUCTION( 34, "subtract fractional", 2, vmSubtractFractional ),
    VM_INSTRUCTION( 35, "is equal to boolean", 2, vmIsEqualToBoolean ),
    VM_INSTRUCTION( 36, "is equal to number", 2, vmIsEqualToNumber ),
    VM_INSTRUCTION( 37, "is less than number", 2, vmIsLessThanNumber ),
    VM_INSTRUCTION( 38, "is less than or equal to number", 2, vmIsLessThanOrEqualToNumber ),
    VM_INSTRUCTION( 39, "is greater than number", 2, vmIsGreaterThanNumber ),
    VM_INSTRUCTION( 40, "is greater than or equal to number", 2, vmIsGreaterThanOrEqualToNumber ),
    VM_INSTRUCTION( 41, "is equal to fractional", 2, vmIsEqualToFractional ),
    VM_INSTRUCTION( 42, "is less than fractional", 2, vmIsLessThanFractional ),
    VM_INSTRUCTION( 43, "is less than or equal to fractional", 2, vmIsLessThanOrEqualToFractional ),
    VM_INSTRUCTION( 44, "is greater than fractional", 2, vmIsGreaterThanFractional ),
    VM_INSTRUCTION( 45, "is greater than or equal to fractional", 2, vmIsGreaterThanOrEqualToFractional ),
    VM_INSTRUCTION( 46, "is equal to custom", 2, vmIsEqualToCustom ),
    VM_INSTRUCTION( 47, "inspect", 2, vmInspect ),
    VM_INSTRUCTION( 48, "random integer", 2, vmRandomInteger ),
    VM_INSTRUCTION( 49, "random fractional", 2, vmRandomFractional ),
    VM_INSTRUCTION( 50, "constrain", 3, vmConstrain ),
    VM_INSTRUCTION( 51, "append text", 2, vmAppendText ),
    VM_INSTRUCTION( 52, "append number", 2, vmAppendNumber ),
    VM_INSTRUCTION( 53, "append fractional", 2, vmAppendFractional ),
    VM_INSTRUCTION( 54, "is_empty", 1, vmIsEmpty ),
    VM_INSTRUCTION( 55, "capitalize", 1, vmCapitalize ),
    VM_INSTRUCTION( 56, "message number", 1, vmMessageNumber ),
    VM_INSTRUCTION( 57, "message fractional", 1, vmMessageFractional ),
    VM_INSTRUCTION( 58, "message text", 1, vmMessageText ),
    VM_INSTRUCTION( 59, "msgclear", 0, vmMsgClear ),
    VM_INSTRUCTION( 60, "message new line", 0, vmMessageNewLine ),
    VM_INSTRUCTION( 61, "show message", 0, vmShowMessage ),
    VM_INSTRUCTION( 62, "msglog", 0, vmMsgLog ),
    VM_INSTRUCTION( 63, "menu_clear_all", 0, vmMenuClearAll ),
    VM_INSTRUCTION( 64, "menu_stack", 3, vmMenuStack ),
    VM_INSTRUCTION( 65, "menu_scrollable_stack", 2, vmMenuScrollableStack ),
    VM_INSTRUCTION( 66, "menu_set_background", 0, vmMenuSetBackground ),
    VM_INSTRUCTION( 67, "menu_stack_end", 0, vmMenuStackEnd ),
    VM_INSTRUCTION( 68, "menu_stack_set_padding", 2, vmMenuStackSetPadding ),
    VM_INSTRUCTION( 69, "menu_stack_set_spacing", 2, vmMenuStackSetSpacing ),
    VM_INSTRUCTION( 70, "menu_stack_set_alignment", 2, vmMenuStackSetAlignment ),
    VM_INSTRUCTION( 71, "menu_set_position", 2, vmMenuSetPosition ),
    VM_INSTRUCTION( 72, "menu_send", 0, vmMenuSend ),
    VM_INSTRUCTION( 73, "menu_send_update", 0, vmMenuSendUpdate ),
    VM_INSTRUCTION( 74, "menu_close", 0, vmMenuClose ),
    VM_INSTRUCTION( 75, "menu_add_image", 2, vmMenuAddImage ),
    VM_INSTRUCTION( 76, "menu_add_button", 4, vmMenuAddButton ),
    VM_INSTRUCTION( 77, "menu_add_label", 4, vmMenuAddLabel ),
    VM_INSTRUCTION( 78, "menu_set_id", 1, vmMenuSetId ),
    VM_INSTRUCTION( 79, "menu_set_size", 2, vmMenuSetSize ),
    VM_INSTRUCTION( 80, "menu_set_style", 1, vmMenuSetStyle ),
    VM_INSTRUCTION( 81, "property_print", 1, vmPropertyPrint ),
    VM_INSTRUCTION( 82, "property_seti", 2, vmPropertySetI ),
    VM_INSTRUCTION( 83, "property_setb", 2, vmPropertySetB ),
    VM_INSTRUCTION( 84, "property_setf", 2, vmPropertySetF ),
    VM_INSTRUCTION( 85, "property_sets", 2, vmPropertySetS ),
    VM_INSTRUCTION( 86, "property_geti", 2, vmPropertyGetI ),
    VM_INSTRUCTION( 87, "property_getb", 2, vmPropertyGetB ),
    VM_INSTRUCTION( 88, "property_getf", 2, vmPropertyGetF ),
    VM_INSTRUCTION( 89, "property_gets", 2, vmPropertyGetS ),
};
