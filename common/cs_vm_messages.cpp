/*
 * Implements the script instructions that work on texts (set, append a text, a whole number or a
 * fractional, test for empty, capitalize) and those that build the thread's message and hand it to
 * the host to show or log. Every append first asks VmTextCanGrow whether the result stays within
 * VM_TEXT_LENGTH_MAX, and raises the script error "text is too long" otherwise. Numbers are
 * printed into a stack buffer and go through VmAppendPrinted. When its operands cannot be read as
 * the expected types, an instruction marks the thread damaged; otherwise it moves ip past itself
 * before doing its work. The message grows across instructions until vmMsgClear, a successful show
 * or a successful log empties it.
 */
#include "cs_vm_messages.h"

#include <cstdio>
#include <cstring>

#include "cs_error.h"
#include "cs_vm_flow.h"

static const error_module_t error_module[] = { "common\\cs_vm_messages.cpp" };

static const char vm_text_too_long[] = "text is too long";

// Decimals of a fractional appended to a text, and to the message (what a
// plain "%f" shows).
#define VM_TEXT_FRACTIONAL_DECIMALS 3
#define VM_MESSAGE_FRACTIONAL_DECIMALS 6

// Room for any int32 printed with "%d" and any float with the decimals above
// (the largest float prints 39 digits before the point).
#define VM_NUMBER_TEXT_SIZE 64

// The sum is taken in 64 bits so a large extra cannot overflow, and reaching the limit exactly is
// allowed: len 10 plus extra 5 fits a limit of 15.
bool VmTextCanGrow( const MString *text, int64_t extra ) {
    return (int64_t)text->len + extra <= VM_TEXT_LENGTH_MAX;
}

int32_t VmTextAppend( MString *target, const MString *source ) {
    // Distinct texts append directly; only a text appended to itself takes the path below.
    if ( target != source ) {
        if ( MStringAppend( target, source ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The text to append lies in the buffer the append may have to replace:
    // grow first (keeping the text), then append from the new buffer.
    const int32_t length = target->len;
    if ( length == 0 ) {
        return SUCCESS;
    }
    // Room for the doubled text plus one, e.g. length 5 asks for 11; growing is skipped when
    // size_max already reaches that.
    const uint32_t size = (uint32_t)length * 2 + 1;
    if ( (int64_t)target->size_max < (int64_t)size &&
         MStringSetSizeCopyAndSplit( target, size, (uint32_t)length, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // length was taken before appending, so exactly the original characters are copied once, never
    // those the append itself adds.
    if ( MStringAppendCharsN( target, target->text, length ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Appends a printed number to a text, refusing to pass the text limit.
static int32_t VmAppendPrinted( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                MString *text, const char *printed ) {
    const int32_t length = (int32_t)strlen( printed );
    // A refusal returns before appending, so the text is left unchanged rather than cut.
    if ( !VmTextCanGrow( text, length ) ) {
        return VmScriptError( context, env, opcode, "%s", vm_text_too_long );
    }
    if ( MStringAppendCharsN( text, printed, length ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A number as "%d" shows it.
static int32_t VmAppendNumberText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                   MString *text, int32_t number ) {
    char printed[ VM_NUMBER_TEXT_SIZE ];
    // VM_NUMBER_TEXT_SIZE holds the longest "%d" output, "-2147483648" (11 characters).
    snprintf( printed, sizeof( printed ), "%d", number );
    return VmAppendPrinted( context, env, opcode, text, printed );
}

// A fractional with a fixed count of decimals.
static int32_t VmAppendFractionalText( vm_thread_context_base_t *context, vmh_specific_context *env,
                                       int32_t opcode, MString *text, float value, int decimals ) {
    char printed[ VM_NUMBER_TEXT_SIZE ];
    // The precision comes from the argument: 2.5 with 3 decimals prints "2.500". The float is
    // widened to double as variadic calls require.
    snprintf( printed, sizeof( printed ), "%.*f", decimals, (double)value );
    return VmAppendPrinted( context, env, opcode, text, printed );
}

static int32_t VmAppendText( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                             MString *target, const MString *source ) {
    // When source is target, source->len equals target->len, so this check already covers the
    // doubled length.
    if ( !VmTextCanGrow( target, source->len ) ) {
        return VmScriptError( context, env, opcode, "%s", vm_text_too_long );
    }
    if ( VmTextAppend( target, source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Text variables -------------------------------------------------------------------

int32_t vmSetText( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperandPair( context, env, MTYPE_STRING, MTYPE_STRING, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    // The instruction spans three slots: opcode and two operands. Copying a variable onto itself
    // is skipped.
    context->ip += 3;
    if ( a != b && MStringCopy( &a->value.as_string, &b->value.as_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t vmAppendText( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperandPair( context, env, MTYPE_STRING, MTYPE_STRING, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    // Both operands are read before ip moves, and the append runs after, so a "text is too long"
    // error is raised with ip already past the instruction.
    context->ip += 3;
    return VmAppendText( context, env, VM_OP_APPEND_TEXT, &a->value.as_string, &b->value.as_string );
}

int32_t vmAppendNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperandPair( context, env, MTYPE_STRING, MTYPE_INT32, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    return VmAppendNumberText( context, env, VM_OP_APPEND_NUMBER, &a->value.as_string, b->value.as_int32 );
}

int32_t vmAppendFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a, *b;
    if ( !VmOperandPair( context, env, MTYPE_STRING, MTYPE_FLOAT, &a, &b ) ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 3;
    return VmAppendFractionalText( context, env, VM_OP_APPEND_FRACTIONAL, &a->value.as_string, b->value.as_float,
                                   VM_TEXT_FRACTIONAL_DECIMALS );
}

int32_t vmIsEmpty( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *a = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( a == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    // The thread's test flag becomes 1 for an empty text and 0 otherwise.
    context->test = a->value.as_string.len == 0 ? 1 : 0;
    return SUCCESS;
}

int32_t vmCapitalize( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    MVariant *a = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( a == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    MStringCapitalize( &a->value.as_string );
    return SUCCESS;
}

// --- The thread's message ---------------------------------------------------------------

int32_t vmMessageNumber( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *a = VmOperandVariant( context, env, 1, MTYPE_INT32 );
    if ( a == NULL ) {
        return VmThreadDamaged( context, env );
    }
    // The instruction spans two slots: opcode and one operand.
    context->ip += 2;
    return VmAppendNumberText( context, env, VM_OP_MESSAGE_NUMBER, &context->message, a->value.as_int32 );
}

int32_t vmMessageFractional( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *a = VmOperandVariant( context, env, 1, MTYPE_FLOAT );
    if ( a == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    // Six decimals, as plain "%f" shows: 0.5 becomes "0.500000", where vmAppendFractional would
    // give "0.500".
    return VmAppendFractionalText( context, env, VM_OP_MESSAGE_FRACTIONAL, &context->message, a->value.as_float,
                                   VM_MESSAGE_FRACTIONAL_DECIMALS );
}

int32_t vmMessageText( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    const MVariant *a = VmOperandVariant( context, env, 1, MTYPE_STRING );
    if ( a == NULL ) {
        return VmThreadDamaged( context, env );
    }
    context->ip += 2;
    // A message appended to itself is handled by VmTextAppend and checked against the doubled
    // length.
    return VmAppendText( context, env, VM_OP_MESSAGE_TEXT, &context->message, &a->value.as_string );
}

int32_t vmMsgClear( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    MStringEmpty( &context->message );
    return SUCCESS;
}

int32_t vmMessageNewLine( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    // The newline counts one character toward the limit, so a message already at
    // VM_TEXT_LENGTH_MAX refuses it.
    return VmAppendPrinted( context, env, VM_OP_MESSAGE_NEW_LINE, &context->message, "\n" );
}

// The message stays when the callback fails, so the failure can be reported
// with the text still present.
int32_t vmShowMessage( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    // Unlike VmLogMessage below, this callback is called without a NULL check.
    if ( env->VmShowMessage( env->message_data, &context->message ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStringEmpty( &context->message );
    return SUCCESS;
}

int32_t vmMsgLog( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1;
    // Logging needs the host to supply VmLogMessage.
    M_ASSERT( env->VmLogMessage != NULL );
    // The message goes in as a "%s" argument, so percent signs in it are printed, not read as
    // formats. A newline is added. On failure the message stays, as it does for show.
    if ( env->VmLogMessage( env->log_file, "%s\n", MStringText( &context->message ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStringEmpty( &context->message );
    return SUCCESS;
}
