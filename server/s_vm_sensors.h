// What a spell chooses and perceives: its selection, the positions in front
// of and around its caster, volume expansions, lists of linked and visible
// entities with their filters and sort orders, hearing, tests and getters.
//
// This header also holds what every sentient instruction handler stands on:
//   - an instruction is its opcode and one operand word per parameter; a
//     handler moves ip past all of them (VmSentientSkip), also when it
//     refuses;
//   - operands are read through the variable manager; a custom value's
//     ordinal is the high word of its 64 bits, a flag set the whole value;
//     a range operand is clamped to its type's bounds before use;
//   - a refusal is a script error: VmScriptError with the handler's opcode
//     frames the text and returns; the thread's error mode decides the rest;
//   - a failed allocation pushes a trace and returns non-zero, which
//     abandons the step.
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_selected_item.h"
#include "s_vm_thread_context_sentient.h"

struct InteractiveSocket;

#define SENTIENT_NO_ACTIVE_ENTITY "no active entity"
#define SENTIENT_NOT_INTERACTIVE "must be called from an interactive entity"

// "get_selected" keeps a reference per call for the menu being built, until
// the menu is cleared; a spell may hold at most this many.
#define MENU_ENTITY_HANDLES_MAX 1000
#define SENTIENT_TOO_MANY_MENU_ENTITIES "too many menu entities"

// --- Handler conventions ----------------------------------------------------------------

inline vm_thread_context_sentient_t *VmSentientThread( vm_thread_context_base_t *context ) {
    return (vm_thread_context_sentient_t *)context;
}
// The running entity: the environment's object pointer is its reference.
inline const neid_t *VmSentientOwner( const vmh_specific_context *env ) {
    return (const neid_t *)env->object_pointer;
}
inline entity_t *VmSentientEntity( const vmh_specific_context *env ) { return NeidToEcCore( VmSentientOwner( env ) ); }
// The connection of the player whose entity runs the spell; NULL for any
// other entity.
inline InteractiveSocket *VmSentientSocket( const vmh_specific_context *env ) {
    return (InteractiveSocket *)env->message_data;
}

// The opcode of the instruction at ip.
inline int32_t VmSentientOpcode( const vm_thread_context_base_t *context, const vmh_specific_context *env ) {
    return VmCodeWord( context, env, 0 );
}
// Moves ip past the instruction at ip: its opcode and every operand word.
void VmSentientSkip( vm_thread_context_base_t *context, const vmh_specific_context *env );

// Operand k (1 = the first parameter) read as its parameter type. False when
// the word names no live variable of that kind: only damaged code does, and
// the handler then returns VmThreadDamaged without moving ip.
bool VmOperandInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                   int32_t *value );
bool VmOperandFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                     float *value );
// The text variable itself (results are written into it).
MString *VmOperandText( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k );
// A custom value: its whole 64 bits (a flag set), and its type id.
bool VmOperandCustom( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                      int64_t *value, int32_t *type_id );
// An enumerated custom value's ordinal (1 = the type's first name).
bool VmOperandOrdinal( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                       int32_t *ordinal );
// An operand of a range type, clamped to the type's bounds (below the lower
// one: the lower one, else the smaller of the value and the upper one). A
// literal or a number variable arrives as a plain int or float, bounded by
// the type the instruction declares for the parameter; a named value of the
// range arrives as a custom value, bounded by its own type.
bool VmOperandRangeInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                        int32_t *value );
bool VmOperandRangeFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                          float *value );
// Writes a result into the number or text variable of operand k. False on a
// damaged operand; a text that cannot grow pushes a trace and returns false
// with *failed set.
bool VmResultInt( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                  int32_t value );
bool VmResultFloat( const vm_thread_context_base_t *context, const vmh_specific_context *env, int32_t k,
                    float value );

// The active item (position active_item, from 1), NULL when there is none.
selected_item_t *VmActiveItem( vm_thread_context_sentient_t *thread );
// The active entity: the active item is an entity element whose handle still
// resolves. False when there is none.
bool VmActiveEntity( const vmh_specific_context *env, vm_thread_context_sentient_t *thread, neid_t *out );

// --- Work paid from the budget ----------------------------------------------------------

// Listing work is paid for from the thread's budget: one instruction more
// per this many entities an instruction looked at, so that a loop of lists
// (or of anything that searches the entities around) among thousands of
// entities stops within a run's budget like any other loop.
#define LIST_ENTITIES_PER_INSTRUCTION 64

// The entities of the 27 chunks around (NULL slots count none): what one
// search along an entity's line of sight looks at.
int32_t VmNeighbourhoodEntityCount( Chunk3d *const *neighbourhood );
// Work beyond the instruction itself, paid from the thread's run as lists pay
// for the entities they examine: every LIST_ENTITIES_PER_INSTRUCTION
// entities cost one more instruction, up to the run's budget. Nothing for a
// thread run outside the budget (executed below 0).
void VmChargeExaminedEntities( vm_thread_context_base_t *context, int64_t examined );

// --- Handler rows ------------------------------------------------------------------------

// rows[ opcode - 90 ] of the sentient handler table gets the handler; an
// opcode outside 90 .. 245 is fatal.
void SentientRowSet( vm_instruction_t *rows, int32_t opcode, vm_handler_t handler );

// Installs this module's handlers into the sentient rows.
void VmSensorsInstall( vm_instruction_t *rows );
