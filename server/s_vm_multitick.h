// Multi-tick instructions: storing and extracting energy, binding, anchoring,
// manifesting, pushing, filling a volume. They act on every element of the
// thread's selection and do not finish in one run: at each step of the
// entity they pay from the caster's spirit, share the payment among the
// elements and let the handler's step callback do one tick's worth of work
// on each. The instruction stays the thread's current one and the thread
// waits one step between ticks, until no element wants more work, a target
// is reached or a step reports a script error.
//
// A handler's calling order:
//   read the operands and move ip past the instruction (VmSentientSkip);
//   check its own preconditions ("no active entity", ...);
//   control = MultiTickInit( context );
//   MultiTickMaster( ... &control ... ) -- non-zero: push a trace, fail;
//   a non-empty error text: ContextFormatErrorMessage, no MultiTickEnd;
//   else MultiTickEnd( context, control, words of the instruction ).
// MultiTickInit and MultiTickEnd are the machine's (cs_vm_thread_context_base.h);
// the outcomes below are the control values they share.
//
// Between ticks the instruction's state lives in the thread (ip on the
// instruction, multitick_spirit, multitick_progress, the iterator cursors,
// new_selection) and is saved with it.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "cs_vm_thread_context_base.h"
#include "s_chunk_3d.h"
#include "s_cube_iterators.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

struct simulation_thread_t;

// Outcomes of a tick (the control value out of MultiTickMaster).
#define MULTITICK_NOTHING MULTITICK_FINISHED             // first tick, no element: nothing happened
#define MULTITICK_AGAIN MULTITICK_MORE_TICKS             // run the instruction again next step
#define MULTITICK_DONE MULTITICK_FINISHED_AFTER_WAIT     // finished on a later tick

// What a step sets its done flag to when the element wants no more work.
#define MULTITICK_ELEMENT_DONE 2
#define MULTITICK_ELEMENT_MORE 1

// Payment per tick: 50 with no spirit left, 200 from a spirit of 24576 up.
#define MULTITICK_PAYMENT_SCALE 200.09999084472656

// Step callbacks, one per kind of element. A step may use up to step_share of
// spirit for its element and takes what it charges off thread->multitick_spirit;
// it adds what it achieved to thread->multitick_progress (in the unit of the
// handler's target); it sets *done to MULTITICK_ELEMENT_DONE when the element
// wants no more work and to MULTITICK_ELEMENT_MORE otherwise; a problem of the
// element is a script error written into error_text. It may append elements
// to new_selection and may move the running entity (entity_ref stays valid,
// entity is resolved again before the next element). 0, or 1 only for a
// failure of the program (memory), after pushing a trace.
typedef int32_t ( *MultiTickStepEntity )( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                          const neid_t *entity_ref, entity_t *entity, const neid_t *element,
                                          MString *error_text, MArray *new_selection, int32_t *done,
                                          uint16_t step_share, void *extra );
typedef int32_t ( *MultiTickStepTerrain )( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                           const neid_t *entity_ref, entity_t *entity,
                                           const selection_terrain_t *element, MString *error_text,
                                           MArray *new_selection, int32_t *done, uint16_t step_share,
                                           void *extra );
typedef int32_t ( *MultiTickStepPosition )( simulation_thread_t *sim, vm_thread_context_sentient_t *thread,
                                            const neid_t *entity_ref, entity_t *entity,
                                            const selection_position_t *element, MString *error_text,
                                            MArray *new_selection, int32_t *done, uint16_t step_share,
                                            void *extra );

// What one tick pays for a spirit s (0 .. 65535): (uint16)( min( 1.0, x + 0.25 )
// x MULTITICK_PAYMENT_SCALE ) with x = s / 32768 in single precision and the
// sum in double precision.
uint16_t MultiTickPayment( uint16_t spirit );

// One tick of the instruction on the selection of the thread (see the header
// comment). *multitick_control comes from MultiTickInit and leaves as
// MULTITICK_NOTHING (first tick, no element: nothing paid), MULTITICK_AGAIN or
// MULTITICK_DONE; after a step's script error (error_text not empty) it
// keeps its value, the bookkeeping is reset (new_selection dropped with its
// handles) and a re-entered thread is back in THREAD_RUNNING, so that a spell
// that allows errors goes on with its next instruction as a fresh one.
// allowed_outputs: SELECTION_ITERATOR_* the handler takes, each with its step
// given. replace_selection: at the end new_selection becomes the selection,
// active_item 1. target: an amount of multitick_progress that finishes the
// instruction; 0 or less for none. env's parser_object is reloaded before
// return. 0, or 1 when a step failed (a trace pushed).
int32_t MultiTickMaster( vm_thread_context_sentient_t *thread, const neid_t *entity_ref, simulation_thread_t *sim,
                         int32_t *multitick_control, MString *error_text, vmh_specific_context *env,
                         MultiTickStepEntity entity_step, MultiTickStepTerrain terrain_step,
                         MultiTickStepPosition position_step, int32_t allowed_outputs, bool replace_selection,
                         int32_t target, void *extra );

// Drops a re-entered instruction's bookkeeping: new_selection emptied with its
// handles, nothing paid left, both cursors idle, and a thread in
// THREAD_RUNNING_AFTER_WAIT back in THREAD_RUNNING. For a handler that refuses
// an instruction it re-entered (a precondition that no longer holds on a later
// tick), so that the next instruction is not taken for a re-run.
void MultiTickAbandon( const neid_t *entity_ref, vm_thread_context_sentient_t *thread );
