// Base instructions, flow control: the internal instructions the compiler
// emits for calls and locals, return, the waits, the go-to-label jumps and
// error control (opcodes 0 .. 26 of every handler table).
//
// This header also owns the table of the 90 base handlers (vm_base_handlers)
// that every host copies at the head of its own table (VmHandlerTableCreate);
// the other base groups live in cs_vm_math.h, cs_vm_messages.h, cs_vm_menu.h
// and cs_vm_debug.h.
//
// Code layouts of the internal instructions, word by word (the compiler and
// the linker write them, the handlers below read them):
//
//   op  instruction  words
//    2  "_exec"      opcode, target entry address (ADDR_OBJECT_SPACE for the
//                    object space), n = argument count, n variable operands
//                    -> 3 + n words
//    3  "_alloc"     opcode, n = stack slots to reserve            -> 2 words
//    4  "_createi"   opcode, slot (ADDR_IN_STACK), int32 value     -> 3 words
//    5  "_createf"   opcode, slot (ADDR_IN_STACK), float bits      -> 3 words
//    6  "_creates"   opcode, slot (ADDR_IN_STACK), L = text length, the L
//                    bytes and a NUL packed into (L + 4) / 4 words
//                    -> 3 + (L + 4) / 4 words
//    7  "_createc"   opcode, slot (ADDR_IN_STACK), custom type id, L = 8,
//                    the 8 data bytes as two words, upper 32 bits first
//                    -> 6 words
//
// The label instructions (18 .. 22) carry one word: a signed offset from the
// address of the instruction itself.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"

// --- Opcodes -------------------------------------------------------------------

#define VM_OP_HALT0 0
#define VM_OP_HALT1 1
#define VM_OP_EXEC 2
#define VM_OP_ALLOC 3
#define VM_OP_CREATEI 4
#define VM_OP_CREATEF 5
#define VM_OP_CREATES 6
#define VM_OP_CREATEC 7
#define VM_OP_RETURN 12  // INSTR_RETURN
#define VM_OP_WAIT 13
#define VM_OP_YIELD 14
#define VM_OP_WAIT_TICKS 15
#define VM_OP_NOP 16
#define VM_OP_ABORT 17
#define VM_OP_GO_TO_LABEL 18
#define VM_OP_IF_TRUE_GO_TO_LABEL 19
#define VM_OP_IF_FALSE_GO_TO_LABEL 20
#define VM_OP_IF_ERROR_GO_TO_LABEL 21
#define VM_OP_IF_NO_ERROR_GO_TO_LABEL 22
#define VM_OP_ALLOW_ERRORS 23
#define VM_OP_CLEAR_ERROR 24
#define VM_OP_MAKE_ERROR 25
#define VM_OP_GET_LAST_ERROR 26

// Whether an opcode is one of the five jumps whose operand is a label offset.
#define VM_OP_IS_LABEL_JUMP( opcode ) ( ( opcode ) >= VM_OP_GO_TO_LABEL && ( opcode ) <= VM_OP_IF_NO_ERROR_GO_TO_LABEL )

// --- Layouts -------------------------------------------------------------------

#define VM_EXEC_FIXED_WORDS 3      // opcode, target, n; then n argument words
#define VM_ALLOC_WORDS 2
#define VM_CREATE_NUMBER_WORDS 3   // "_createi", "_createf"
#define VM_CREATES_FIXED_WORDS 3   // opcode, slot, L; then (L + 4) / 4 text words
#define VM_CREATEC_WORDS 6
#define VM_CUSTOM_LITERAL_LENGTH 8 // the only data length a custom literal has
#define VM_LABEL_JUMP_WORDS 2

// Words of the inline text of "_creates" with a text of `length` bytes (the
// text and its NUL, rounded up to whole words).
#define VM_CREATES_TEXT_WORDS( length ) ( ( ( length ) + 4 ) / 4 )

// The stack a thread may use, return addresses and bps included.
#define VM_CALL_DEPTH_LIMIT VM_STACK_SIZE

// The wait duration's bounds when the instruction set does not hold the type
// (VARIABLE_TYPE_WAIT_DURATION, a fractional range).
#define VM_WAIT_SECONDS_MIN 0.0f
#define VM_WAIT_SECONDS_MAX 1000000000.0f

// --- Lengths of the variable-length instructions -------------------------------
// Whole length in words, opcode first, from `available` readable words; -1
// when the words do not hold a complete instruction (the handler table's
// vm_instruction_length_t).

int32_t VmExecLength( const int32_t *words, int32_t available );
int32_t VmCreateSLength( const int32_t *words, int32_t available );
int32_t VmCreateCLength( const int32_t *words, int32_t available );

// --- Handlers (vm_handler_t) -----------------------------------------------------

int32_t vmHalt0( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmHalt1( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmExec( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAlloc( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmCreateI( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmCreateF( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmCreateS( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmCreateC( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmReturn( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmWait( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmYield( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmWaitTicks( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmNop( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAbort( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIfTrueGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIfFalseGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIfErrorGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmIfNoErrorGoToLabel( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmAllowErrors( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmClearError( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmMakeError( vm_thread_context_base_t *context, vmh_specific_context *env );
int32_t vmGetLastError( vm_thread_context_base_t *context, vmh_specific_context *env );

// Shared body of the create instructions: the local in the slot operand is
// created when the slot is still empty (-1), then given the instruction's
// initial value. variant_type is MTYPE_INT32, MTYPE_FLOAT, MTYPE_STRING or
// MTYPE_CUSTOM_VARIABLE; instruction_length is the whole instruction.
int32_t vmCreate2( vm_thread_context_base_t *context, int32_t variant_type, int32_t instruction_length,
                   vmh_specific_context *env );
// The value step of "_creates": the live text variable `reference` of owner
// receives the text inline in the instruction's words (opcode first). 0/1.
int32_t VmCreateTextValue( parser_t *owner, int32_t reference, const int32_t *words );

// --- The base table ---------------------------------------------------------------

// The 90 base rows, index = opcode: what every host's table starts with.
extern const vm_instruction_t vm_base_handlers[ VM_BASE_INSTRUCTION_QTY ];

// --- Helpers for instruction handlers ---------------------------------------------

// The variables behind operands 1 and 2, of the variant types given; false
// when either names no such variable. Only code no compiler wrote does that:
// the handler then returns VmThreadDamaged without moving ip.
inline bool VmOperandPair( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t type_a,
                           int32_t type_b, MVariant **a, MVariant **b ) {
    *a = VmOperandVariant( context, env, 1, type_a );
    *b = VmOperandVariant( context, env, 2, type_b );
    return *a != NULL && *b != NULL;
}

// Raises a script error: error_message becomes the formatted short text and
// ContextFormatErrorMessage gives it its shown form and raises the flag. The
// thread's error mode decides what follows. 0/1 (only formatting can fail).
int32_t VmScriptError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t instruction_id,
                       const char *format, ... ) __attribute__( ( format( printf, 4, 5 ) ) );
