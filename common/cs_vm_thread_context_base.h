// vm_thread_context_base_t: one Sigilcode script thread. Where it is in the
// code, its stack of frames, the entry address of every active script, its
// error state, the message it composes and its instruction budget.
//
// Every host embeds it at the start of its own thread record (client threads,
// server command threads, entity threads) and adds its own fields behind it;
// the host's record operations call the ones below for the base part.
//
// Frames. A frame starts at bp: stack[bp] is the return address, stack[bp + 1]
// the caller's bp, then the parameters and locals from bp + 2, each a managed
// variable reference (or -1 for a slot reserved and not filled yet). The
// outermost frame has bp 0 and stack[0] = stack[1] = -1. stack_trace holds the
// entry address of the script of every active frame, outermost first.
//
// Life: Create -> InitScalar -> StartScalar -> runs (cs_ms_vm_base.h) -> state
// THREAD_STOPPED, then the host detaches, restarts or relaunches it; a record
// can be reset and started any number of times before Destroy.
//
// Serialized form (little-endian, appended to a byte array; executed, budget
// and words are not stored, a record read back keeps its own):
//
//   int32      state
//   int32      ip
//   880 bytes  stack               220 int32 slots
//   int32      sp
//   int32      bp
//   int32      action_on_return
//   MArray     stack_trace         int32 count, int32 element size 4, entries
//   MString    message
//   int32      test
//   int32      error_flag
//   1 byte     error_mode
//   MArray     strings             int32 count, int32 element size, each MString
//   int32      texture_id
//   MString    error_message
//   MString    last_error_message
//   1 byte     quiet
//
// A context read back from a save file is checked for what this record alone
// can tell: values within their ranges, sp and bp inside the stack, a frame
// chain that matches stack_trace, addresses and references without stray bits.
// What needs the code (ip inside it, the opcode there, the scripts named by
// stack_trace, the variables named by the stack) is checked by
// VmContextValidate (cs_ms_vm_base.h) once the parsers are loaded.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

#define VM_STACK_SIZE 220
#define VM_DEFAULT_BUDGET 1000

// Thread states. Any negative state is not runnable; n >= 2 waits n - 1 more
// ticks as the host counts them.
#define THREAD_STOPPED -1
#define THREAD_RUNNING 0
#define THREAD_RUNNING_AFTER_WAIT 1
#define THREAD_WAITING_FIRST 2

// What happens when the outermost frame returns.
#define ACTION_ON_RETURN_CLEAR_EVENT 0   // an event handler: the host clears the event's mark
#define ACTION_ON_RETURN_REMOVE_SCRIPT 1  // a one-shot script: removed from its parser
#define ACTION_ON_RETURN_RELAUNCH 2       // starts again from its entry
#define ACTION_ON_RETURN_QTY 3

// error_mode: the values of the "error control" type.
#define ERROR_MODE_NEVER 1        // an error stops the thread
#define ERROR_MODE_UNTIL_CHECK 2  // allowed until the next error check
#define ERROR_MODE_ALWAYS 3       // always allowed

// Multi-tick control values (MultiTickInit gives 0 or 1, the worker sets one
// of these, MultiTickEnd applies it).
#define MULTITICK_FIRST_ENTRY 0
#define MULTITICK_REENTERED 1
#define MULTITICK_FINISHED 2             // done in this tick
#define MULTITICK_MORE_TICKS 3           // run the instruction again next tick
#define MULTITICK_FINISHED_AFTER_WAIT 4  // done after having waited

struct vm_thread_context_base_t {
    int32_t state;             // THREAD_*, or n >= 2 waiting
    int32_t ip;                // code address, ADDR_OBJECT_SPACE for the object space
    int32_t stack[ VM_STACK_SIZE ];
    int32_t sp;                // first free slot
    int32_t bp;                // first slot of the current frame
    int32_t action_on_return;  // ACTION_ON_RETURN_*
    MArray stack_trace;        // int32 entry addresses, outermost first
    MString message;           // composed by the message instructions
    int32_t test;              // 1 or 0: the last comparison
    int32_t error_flag;        // 1 while a script error is pending
    uint8_t error_mode;        // ERROR_MODE_*
    MArray strings;            // MString: texts that host instructions fill and read
    int32_t texture_id;        // icon of menu entries; -1 none
    MString error_message;     // the current instruction's error text
    MString last_error_message;  // kept while the error flag is raised
    uint8_t quiet;             // plain error texts, no "Spell stopped."
    int32_t executed;          // instructions run in this run; -1: the run is over
    int32_t budget;            // instructions allowed per run
    // Not stored: the words of the instruction being run, opcode first, set by
    // the loop before it calls the handler (VmCodeWord reads them).
    const int32_t *words;
};

// Empty arrays and strings without storage, every number zeroed, then
// vm_thread_context_base_tInitScalar.
void vm_thread_context_base_tInit( vm_thread_context_base_t *context );
// Init, then strings becomes an array of MString and stack_trace an array of
// plain int32. Always 0.
int32_t vm_thread_context_base_tCreate( vm_thread_context_base_t *context );
// Reset: stopped, test and error flag 0, error mode "never", no texture, not
// quiet, budget 1000; empties stack_trace, message, strings and error_message.
// ip, the stack, sp, bp, action_on_return, last_error_message and executed
// stay as they are.
void vm_thread_context_base_tInitScalar( vm_thread_context_base_t *context );
// Running at `entry` in a fresh outermost frame with the given action;
// appends entry to stack_trace. 0/1 (the append may fail).
int32_t vm_thread_context_base_tStartScalar( vm_thread_context_base_t *context, int32_t entry, int32_t action );
void vm_thread_context_base_tDestroy( vm_thread_context_base_t *context );
// Appends the serialized form. 0/1.
int32_t vm_thread_context_base_tSerialize( const vm_thread_context_base_t *context, MArray *bytes );
// Reads the serialized form into a created context. Does not set *valid
// first; short or inconsistent input clears it and returns 0, leaving the
// fields read so far. 0/1.
int32_t vm_thread_context_base_tDeserialize( vm_thread_context_base_t *context, const MArray *bytes,
                                             int32_t *cursor, bool *valid );
// Whether the stack, the frames and the numbers are consistent (the checks of
// the reader, usable on any context).
bool vm_thread_context_base_tIsConsistent( const vm_thread_context_base_t *context );

// Multi-tick instructions: the control value starts at the thread's state,
// which must be 0 (first entry) or 1 (re-entered after a wait).
int32_t MultiTickInit( const vm_thread_context_base_t *context );
// Applies the worker's outcome: MULTITICK_FINISHED (state must be running:
// nothing changes), MULTITICK_MORE_TICKS (ip goes back by the instruction's
// length and the state becomes 2, so the instruction runs again next tick),
// MULTITICK_FINISHED_AFTER_WAIT (state must be 1: it becomes 0). Any other
// value is a fatal assertion.
void MultiTickEnd( vm_thread_context_base_t *context, int32_t multitick_control, int32_t instruction_length );
