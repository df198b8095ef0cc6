// The core of the Sigilcode virtual machine: code words, operand addressing,
// the handler tables, the execution loop with its instruction budget, the
// return and abort paths that unwind frames, script error texts, and the
// execution environment (vmh_specific_context) that every host fills and
// passes with each thread to every instruction handler.
//
// Code words. Code lives in the byte_code of a parser_t, one int32 per word.
// A thread sees two code spaces: the object space (parser_object, the parser
// of the entity that runs the thread) and the common space (parser_common, the
// host's shared parser). An address or operand word reads:
//
//   bit 31     unused (0)
//   bit 30     ADDR_IN_STACK      operand only: a slot relative to the frame,
//                                 standing for the reference in stack[bp + index]
//   bit 29     ADDR_OBJECT_SPACE  the object space, else the common one
//   bits 0-28  the index          a code address, a variable id or a slot
//
// An instruction is its opcode (the index of its handler, and of its
// description in the instruction set) followed by its operand words, one per
// parameter for most instructions. "_exec", "_alloc", the create instructions
// and the label jumps have their own layouts (their handlers know them). A
// handler always moves ip past its instruction or sets it (jump, call,
// return, a wait that re-enters the same instruction).
//
// Handler tables. Each host's table starts with the same 90 base instructions
// at opcodes 0 .. 89 and then holds its own:
//
//   client    116 = 90 + 26     server console   97 = 90 + 7
//   sentient  246 = 90 + 156    self-test        90
//
// A table is a list of rows {opcode, name, fixed operand words, handler}, and
// a host assembles its table once from the base rows and its own rows
// (VmHandlerTableCreate). The loop reads only the handler, the operand count
// and the row's run kind: before it runs an instruction it knows that the
// opcode is in the table and that the instruction's fixed words lie inside
// the code, so neither a damaged save file nor a stray jump makes it read or
// call outside its tables. It knows it either by checking each word as it
// reads it, or, for code the validator proved (cs_ms_validate.h), from the
// proof: then it checks only where ip comes from outside the proof (the
// start of a run, a call, a return, a handler) and every variable operand.
//
// The common base instructions (numbers and their comparisons, jumps, calls
// and returns, "_alloc" and the create instructions) are run by the loop
// itself, without a call, whenever the row holds their base handler; every
// case off their usual path still goes to that handler, so what a script
// sees does not depend on which of the two ran it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_managed_var.h"
#include "cs_ms_parser.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"
#include "cs_var_manager.h"
#include "cs_vm_thread_context_base.h"

struct MTree;
struct vmh_specific_context;

// "return": the code of every script ends with it.
#define INSTR_RETURN 12
// The base instructions every handler table starts with.
#define VM_BASE_INSTRUCTION_QTY 90

// A handler: 0 when it succeeded (a script error included, which it reports
// through ContextFormatErrorMessage), non-zero after pushing its own trace
// frame when it failed (allocation, a failing callback).
typedef int32_t ( *vm_handler_t )( vm_thread_context_base_t *context, vmh_specific_context *env );
// The whole length of a variable-length instruction ("_exec", "_creates",
// "_createc") from its words, opcode first, of which `available` can be read;
// -1 when the words do not hold a complete instruction.
typedef int32_t ( *vm_instruction_length_t )( const int32_t *words, int32_t available );

// One row of a handler table.
struct vm_instruction_t {
    vm_handler_t handler;
    int32_t operand_words;  // fixed words after the opcode
    int32_t opcode;         // the row's own index, checked when a table is assembled
    const char *name;       // as the instruction set names it
    vm_instruction_length_t variable_length;  // NULL: 1 + operand_words
};

// Rows read in the order of the table: opcode, name, operands, handler.
#define VM_INSTRUCTION( opcode, name, operand_words, handler ) { handler, operand_words, opcode, name, NULL }
#define VM_INSTRUCTION_VARIABLE( opcode, name, operand_words, handler, length ) \
    { handler, operand_words, opcode, name, length }

struct vm_handler_table_t {
    int32_t count;
    vm_instruction_t *entries;  // index = opcode
    // index = opcode: which of the common base instructions the loop runs
    // itself instead of calling the row's handler (0: it calls it). Found
    // from the rows' handlers when the table is assembled.
    uint8_t *run_kinds;
};

// No rows, nothing owned.
void VmHandlerTableInit( vm_handler_table_t *table );
// The base rows followed by the host's rows (either may be empty). Every row's
// opcode must equal its place in the table: a broken table is a fatal
// assertion. 0/1.
int32_t VmHandlerTableCreate( vm_handler_table_t *table, const vm_instruction_t *base, int32_t base_count,
                              const vm_instruction_t *host, int32_t host_count );
void VmHandlerTableDestroy( vm_handler_table_t *table );
// Length in words of the instruction at words[ 0 ], of which `available` can
// be read; -1 when the opcode is not in the table or the instruction does not
// fit.
int32_t VmInstructionLength( const vm_handler_table_t *table, const int32_t *words, int32_t available );

// Where the loop goes after an instruction of the table, for the code
// validator (cs_ms_validate.h):
enum VmFlow : int32_t {
    VM_FLOW_NEXT,          // the loop runs it and goes on to the next word by itself
    VM_FLOW_JUMP,          // a label jump the loop always takes (ip + the word after the opcode)
    VM_FLOW_JUMP_OR_NEXT,  // a label jump that may go either way
    VM_FLOW_CHECKED,       // the loop checks the address it goes to (a handler, a call, a return)
};
// The flow of the opcode's row (VM_FLOW_CHECKED for an opcode outside the
// table).
int32_t VmInstructionFlow( const vm_handler_table_t *table, int32_t opcode );

// --- The execution environment -------------------------------------------------

// Called when a thread has ended: the host removes it from its lists and frees
// it. The result is ignored.
typedef int32_t ( *vm_detach_one_thread_t )( vm_thread_context_base_t *thread_context, void *object_pointer );
// Called when a relaunching thread ends: the host restarts it at its entry.
typedef int32_t ( *vm_relaunch_thread_t )( vm_thread_context_base_t *thread_context, void *object_pointer );
// Called when an event handler ends: the host clears the running mark of the
// event whose handler starts at the entry address. The result is ignored.
typedef int32_t ( *vm_clear_event_t )( void *object_pointer, int32_t entry );
typedef int32_t ( *vm_show_message_t )( void *message_data, const MString *text );
// A negative print result is a failure.
typedef int32_t ( *vm_log_message_t )( FILE *log_file, const char *format, ... );
typedef int32_t ( *vm_seconds_to_ticks_t )( float seconds );
typedef void ( *vm_menu_clear_t )( void *object_pointer );
// Delivers the menu. A menu the host will not send is no failure: the host
// puts why into refusal (empty on entry), which the script gets as its error.
typedef int32_t ( *vm_menu_send_t )( void *message_data, MTree *menu_tree, MString *refusal );
// Stores the address of the host's variable and its MVariant type code, or
// type -1 when the name is unknown.
typedef void ( *vm_property_get_pointer_t )( void *object_pointer, const MString *name, void **address,
                                             int32_t *type );

// Built by the host for one run (usually on its stack) and passed to every
// handler. Nineteen pointer-sized fields, in this order.
struct vmh_specific_context {
    const vm_handler_table_t *handlers;
    parser_t *parser_object;  // the object space; NULL for hosts without one
    parser_t *parser_common;  // the common space; its instruction set names instructions
    vm_detach_one_thread_t VmDetachOneThread;
    vm_relaunch_thread_t VmRelaunchThread;  // NULL where no thread relaunches
    vm_clear_event_t VmClearEvent;          // NULL where unused
    vm_thread_context_base_t *thread_context;
    void *object_pointer;  // owner of parser_object; passed to the callbacks
    vm_show_message_t VmShowMessage;
    void *message_data;  // first argument of VmShowMessage and VmMenuSend
    vm_log_message_t VmLogMessage;
    FILE *log_file;
    vm_seconds_to_ticks_t VmSecondsToTicks;
    void *world_context;  // for the host's own instructions
    MTree *menu_tree;     // the menu being built; NULL where menus cannot be built
    uint32_t *random_state;  // xorshift128, four words
    vm_menu_clear_t VmMenuClear;
    vm_menu_send_t VmMenuSend;
    vm_property_get_pointer_t VmPropertyGetPointer;
};

static_assert( sizeof( vmh_specific_context ) == 19 * sizeof( void * ), "nineteen pointer-sized fields" );

// --- Operands (for handlers) ---------------------------------------------------

// The code space an address lies in.
inline parser_t *VmCodeSpace( const vmh_specific_context *env, int32_t address ) {
    return ADDR_IS_OBJECT_SPACE( address ) ? env->parser_object : env->parser_common;
}

// The word at ip + k of the instruction being run, read where the loop found
// the instruction: before the handler moves ip or changes a parser's code.
// The loop has checked that the opcode's fixed operand words lie inside the
// code; words beyond them need VmInstructionFits first.
inline int32_t VmCodeWord( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k ) {
    return context->words[ k ];
}

// Whether the instruction at ip has `length` words inside its code space.
bool VmInstructionFits( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t length );

// A reference no variable has: what a stack operand outside the current frame
// resolves to (only damaged code holds one).
#define VM_NO_VARIABLE -1

// The managed-variable reference of the variable operand at ip + k: a stack
// operand stands for the reference in stack[bp + index].
inline int32_t VmResolveVariable( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                  int32_t k ) {
    int32_t word = VmCodeWord( context, env, k );
    if ( ADDR_IS_IN_STACK( word ) ) {
        uint32_t slot = (uint32_t)context->bp + (uint32_t)ADDR_INDEX( word );
        if ( slot >= (uint32_t)context->sp ) {
            return VM_NO_VARIABLE;
        }
        word = context->stack[ slot ];
    }
    return word;
}

// The parser whose variable manager holds a reference's variable.
inline parser_t *VmVariableParser( const vmh_specific_context *env, int32_t reference ) {
    return ADDR_IS_OBJECT_SPACE( reference ) ? env->parser_object : env->parser_common;
}

// The value of the live variable behind the variable operand at ip + k, when
// it holds a value of variant_type (MTYPE_*); NULL when the operand names no
// such variable, which compiled and linked code never does. This is the fast
// path for handlers: no call, and damaged code gets a refusal (see
// VmThreadDamaged) instead of an assertion.
inline MVariant *VmOperandVariant( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                   int32_t k, int32_t variant_type ) {
    // Read before any test, so that a handler with several operands reads
    // them once.
    const uint32_t bp = (uint32_t)context->bp;
    const uint32_t sp = (uint32_t)context->sp;
    const parser_t *owner = env->parser_common;
    uint32_t reference = (uint32_t)VmCodeWord( context, env, k );
    if ( ADDR_IS_IN_STACK( reference ) ) {
        const uint32_t slot = bp + (uint32_t)ADDR_INDEX( reference );
        if ( slot >= sp ) {
            return NULL;
        }
        reference = (uint32_t)context->stack[ slot ];
    }
    const uint32_t in_object = reference & ADDR_OBJECT_SPACE;
    if ( in_object != 0 ) {
        owner = env->parser_object;
    }
    // The id, unless the reference has stray bits: those leave it at 2^30 or
    // more, beyond the end of every variable list, and the range test below
    // refuses it.
    const uint32_t id = reference ^ in_object;
    if ( owner == NULL || id >= (uint32_t)owner->var_manager.list.nb_elements ) {
        return NULL;
    }
    MManagedVar *variable = (MManagedVar *)owner->var_manager.list.elements + id;
    if ( variable->count <= 0 || variable->value.type != variant_type ) {
        return NULL;
    }
    return &variable->value;
}

// An array holds at most ARRAY_SIZE_MAX_MAX bytes, so no variable list and no
// code reaches 2^29 elements: an id or an index that still carries flag or
// stray bits lies beyond the end, and the one range test of the operand and
// of the loop refuses it.
static_assert( ARRAY_SIZE_MAX_MAX / sizeof( MManagedVar ) <= ADDR_INDEX_MASK, "a variable id fits in 29 bits" );
static_assert( ARRAY_SIZE_MAX_MAX / sizeof( int32_t ) <= ADDR_INDEX_MASK, "a code index fits in 29 bits" );

// --- The loop ----------------------------------------------------------------

// Runs the thread: without an object space until it ends, waits or uses up
// its budget; with one, a single instruction per call (the host calls again
// while executed stays >= 0). The state must be THREAD_RUNNING or
// THREAD_RUNNING_AFTER_WAIT. Returns 0 also when the thread stopped on its
// budget, a script error or damaged code; 1 only when a handler or a callback
// failed (the trace holds the frames).
int32_t ThreadExecuteVmInstructions( vm_thread_context_base_t *context, vmh_specific_context *env );

// Gives the entity's parser as it is now, from object_pointer.
typedef parser_t *( *vm_object_space_t )( void *object_pointer );
// For a host whose object space can move (an entity's parser, reloaded from
// object_pointer): runs the thread, like a host without an object space,
// until it ends, waits or uses up its budget. Only an instruction's handler
// can move the parser, so env->parser_object is asked of object_space before
// the first instruction and again after every instruction whose handler was
// called, not after the instructions the loop runs itself. object_space may
// be NULL when the host's handlers refresh env->parser_object themselves. The
// state must be THREAD_RUNNING or THREAD_RUNNING_AFTER_WAIT. 0/1 as
// ThreadExecuteVmInstructions.
int32_t ThreadExecuteEntityVmInstructions( vm_thread_context_base_t *context, vmh_specific_context *env,
                                           vm_object_space_t object_space );
// Leaves the current frame, releasing its variables. *popped is 1 when
// control went back to a caller, 0 when the outermost frame ended the thread
// (its end action done: relaunch, script removal or event clearing, then the
// host detaches it). With no_relaunch set, a relaunching thread just ends.
// 0/1.
int32_t vmReturn2( vm_thread_context_base_t *context, uint8_t *popped, vmh_specific_context *env,
                   uint8_t no_relaunch );
// Leaves every frame; nothing when the thread is already THREAD_STOPPED. 0/1.
int32_t vmAbort2( vm_thread_context_base_t *context, vmh_specific_context *env, uint8_t no_relaunch );
// A script error's short text is cut to this many bytes ("..." after the cut)
// before it is shown: whatever a handler put in it, the shown form stays
// within the formatting limit.
#define VM_ERROR_MESSAGE_MAX 4000
// Where a text longer than VM_ERROR_MESSAGE_MAX bytes is cut so that the cut's
// mark ("...") ends it at VM_ERROR_MESSAGE_MAX bytes at most: never inside a
// UTF-8 sequence. The text must hold more than VM_ERROR_MESSAGE_MAX bytes.
int32_t VmErrorMessageCutLength( const char *text );

// The script error of a write to a constant of the common library (its
// name): the write is undone (cs_ms_parser.h).
#define VM_CONSTANT_WRITE_TEXT "'%s' is a constant of the library, no spell may change it"

// Turns the handler's short text in error_message into its shown form,
// "Error in '%s': %s.\n" with the instruction's name (quiet: capitalised, with
// ".\n"), and raises the error flag. A short text longer than
// VM_ERROR_MESSAGE_MAX is cut first. 0/1.
int32_t ContextFormatErrorMessage( vm_thread_context_base_t *context, vmh_specific_context *env,
                                   int32_t instruction_id );
// Appends one line "%c.%d : %s\n" per stack_trace entry, outermost first: 'O'
// or 'C' for the space, the address, the script's name. 0/1.
int32_t VmContextStackTraceDump( const vm_thread_context_base_t *context, const vmh_specific_context *env,
                                 MString *out );

// Stops a thread that met code no compiler wrote (an opcode outside the
// table, an address outside the code, an operand naming no variable): its
// frames cannot be trusted, so it is not unwound; "The spell is damaged, it
// failed.\n" is shown and the host detaches it. A handler that finds a
// damaged operand returns this call's result. 0/1.
int32_t VmThreadDamaged( vm_thread_context_base_t *context, vmh_specific_context *env );

// The host contract for one run of a host without an object space to reload:
// a negative state is not run; a waiting thread counts down elapsed_ticks and
// runs once its wait is over; then executed = 0 and the loop is called until
// the run is over. 0/1 as ThreadExecuteVmInstructions.
int32_t VmHostRunThread( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t elapsed_ticks );
// The same contract for an entity's thread: steps 1 to 3, then one call of
// ThreadExecuteEntityVmInstructions for the whole run. 0/1.
int32_t VmHostRunEntityThread( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t elapsed_ticks,
                               vm_object_space_t object_space );

// --- Checks for stored scripts and threads -----------------------------------

// The code validator's checks (ParserCheckCode, cs_ms_validate.h) for a
// parser read back from a save file: every script walked from its start,
// instruction by instruction, each opcode in the table, each instruction
// ending inside its script, each label jump landing on an instruction of its
// script, no script running off its end. Clears *valid otherwise (never
// asserts).
void ParserValidateCode( const parser_t *parser, const vm_handler_table_t *table, bool *valid );
// For a thread read back from a save file, once its parsers are loaded: the
// record is consistent; a thread that runs or waits has ip on an instruction
// of the table inside its space, every return address inside its space, a
// script at every stack_trace entry and a live variable behind every stack
// slot. Clears *valid otherwise (never asserts).
void VmContextValidate( const vm_thread_context_base_t *context, const parser_t *parser_object,
                        const parser_t *parser_common, const vm_handler_table_t *table, bool *valid );

// --- One-shot scripts ----------------------------------------------------------

// Removes the script that starts at `address` (no flag bits) from `local`,
// `core` being the other space or NULL; a refusal, or a dump the removal
// could not write, is written into error (a one-shot script's removal is never
// refused, so its ending thread logs that text and goes on).
// The spell editor's script removal is this function.
typedef int32_t ( *vm_script_remover_t )( parser_t *core, parser_t *local, int32_t address, MString *error );
// Installed once at start-up, before any thread runs; a thread whose action is
// ACTION_ON_RETURN_REMOVE_SCRIPT needs it.
void VmSetScriptRemover( vm_script_remover_t remover );
