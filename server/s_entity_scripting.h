// Entity scripting as the world uses it: the sentient library and
// instruction set, entity handles, events, and the one header every handler
// module includes for the host (s_vm_sentient.h: EntityExecuteVmInstructions,
// the environment and its callbacks) and the threads (s_ai.h:
// EntityStartThread and the aborts).
#pragma once

#include <cstdint>

#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"
#include "s_ai.h"
#include "s_vm_sentient.h"

struct InteractiveSocket;
struct simulation_thread_t;

// Gives an entity's parser the sentient instruction set, the server's log and
// the debug byte.
void EntityScriptsConfigureParser( parser_t *parser, uint8_t debug );
// The sentient host's instruction set.
InstructionSet *EntityScriptsInstructionSet( void );
// The common space of entity scripts: the sentient host's library.
parser_t *EntityScriptsCommonParser( void );

// The execution environment of one thread of the entity: object_pointer is
// the entity's reference (neid, which must outlive the run); the handler table
// (SentientHostHandlerTable), the entity's parser, the common parser and the
// entity's callbacks. Messages go nowhere until the caller sets message_data
// to the player's socket.
void EntityScriptsEnvironment( const neid_t *neid, vm_thread_context_sentient_t *thread,
                               const vm_handler_table_t *table, vmh_specific_context *env );

// Runs the script threads of a sentient entity for the ticks elapsed since
// its last step (1 on its first), on the server thread:
//   - with a thread, only that one; without, every thread the entity has on
//     entry, once each in list order (one started during the run waits for
//     the next step; one that ends is not visited again and makes no other
//     be skipped);
//   - a stopped thread is left alone; a waiting one counts the elapsed ticks
//     down and runs once its wait is over;
//   - each run is bounded by the machine's budget of 1000 instructions; a
//     spell that uses it up is told so and aborted (a main procedure starts
//     again at its entry on its next run);
//   - script errors are the spell's: its text goes to the player's console
//     (socket, NULL for an entity that is not a player's) and the thread
//     stops.
// An entity reference that resolves to no entity runs nothing. context is
// the simulation step's, for the entity instructions. 0, or 1 when a handler
// or a callback failed (the remaining threads do not run).
int32_t EntityExecuteVmInstructions( InteractiveSocket *socket, const neid_t *neid,
                                     vm_thread_context_sentient_t *thread, simulation_thread_t *context,
                                     int64_t elapsed_ticks );

// A thread given back to the pool, emptied.
void EntityScriptsFreeThread( vm_thread_context_sentient_t *thread );

// The holder's handle on target: an existing valid one gets one more use;
// otherwise a new handle {online, target, smallest free id, count 1} at its
// sorted place, and the holder named in the target's links_ref_parent. A
// null target gives id -1. 0/1.
int32_t InsertEntityHandle( const neid_t *holder, const neid_t *target, int32_t *handle_id );
// The target of a handle id; a null chunk for a negative or missing id or a
// dead handle. A block handle is fatal.
neid_t EntityGetEntityFromHandle( const neid_t *holder, int32_t handle_id );

// For a sentient entity with a handler for the event (0 .. 2) that is not
// running: the entity takes a handle on other (when given), which the new
// thread owns, marks the event running and starts the handler on a new
// thread, at once within the simulation step context (a simulation_thread_t;
// NULL: at the entity's next step). A running one gives "the enchantment is
// already triggered" in out_text (when given); a refused start (asleep, too
// busy) leaves the event free. 0/1.
int32_t EntityProcessEvent( const neid_t *neid, int32_t event, const neid_t *other, MString *out_text,
                            void *context );

