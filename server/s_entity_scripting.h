// Entity scripting as the world uses it: the script threads of sentient
// entities, their handles on other entities and the menu their scripts build.
//
// Least form until the entity scripting lands and replaces this module: the
// threads run the 90 base instructions with the entity's parser as object
// space and the sentient host's library as common space; handles are created
// and resolved as the world's callers expect; the player code's lines that
// entities call (console, heads-up messages, hotbar, assignment, events) are
// the socket's least forms.
#pragma once

#include <cstdint>

#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

struct InteractiveSocket;
struct simulation_thread_t;

// Threads one entity may run at once.
#define ENTITY_THREADS_MAX 10
#define ENTITY_BRAIN_TOO_BUSY "Brain is too busy.\n"

// Gives an entity's parser the sentient instruction set, the server's log and
// the debug byte.
void EntityScriptsConfigureParser( parser_t *parser, uint8_t debug );
// The sentient host's instruction set.
InstructionSet *EntityScriptsInstructionSet( void );
// The common space of entity scripts: the sentient host's library.
parser_t *EntityScriptsCommonParser( void );

// The properties an entity's scripts read and set: "enable_sleep_statistics"
// (bool, the world's). Another name gives type -1. The world's tunables and
// the entity's living attributes join once their writes keep to their ranges
// (a script's 65535 in a 0 .. 32768 attribute would break the simulation).
void EntityPropertyGetPointer( void *object_pointer, const MString *name, void **address, int32_t *type );

// The execution environment of one thread of the entity: object_pointer is
// the entity's reference (neid, which must outlive the run); the handler table
// (built by the caller with EntityScriptsHandlerTableCreate), the entity's
// parser, the common parser and the entity's callbacks. Messages go nowhere
// until the caller sets message_data to the player's socket.
void EntityScriptsEnvironment( const neid_t *neid, vm_thread_context_sentient_t *thread,
                               const vm_handler_table_t *table, vmh_specific_context *env );
// The sentient host's table: the 90 base rows, then one stand-in row per
// sentient instruction, which stops its thread with a script error until the
// entity instructions land. Any thread may build one. 0/1.
int32_t EntityScriptsHandlerTableCreate( vm_handler_table_t *table );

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

// Starts a script at address on a new thread from the pool and runs it at
// once; a typed command (mode ACTION_ON_RETURN_REMOVE_SCRIPT) runs at once
// only with flag 1, else at the entity's next step. With ENTITY_THREADS_MAX
// threads running, "Brain is too busy.\n" goes to error_message and nothing
// starts (a typed command's one-shot script leaves the entity's parser
// again). mode is the thread's action on return;
// an event >= 0 makes it that event's handler. thread (may be NULL) receives
// the new thread. 0/1.
int32_t EntityStartThread( const neid_t *neid, int32_t address, int32_t mode, int32_t event, int32_t flag,
                           MString *error_message, vm_thread_context_sentient_t **thread );
// Aborts every thread of the entity, the last first, with vmAbort2 (no
// relaunch); each ends and goes back to the pool. 0/1.
int32_t EntityAbortAllThreads( const neid_t *neid );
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
// running: marks it running and starts the handler on a new thread. A
// running one gives "the enchantment is already triggered" in out_text (when
// given). other and context are for the handler's own instructions. 0/1.
int32_t EntityProcessEvent( const neid_t *neid, int32_t event, const neid_t *other, MString *out_text,
                            void *context );

// Empties the menu the entity's scripts are building for its player: the
// handles its entries held are released.
void VmMenuClearSentient( const neid_t *neid );
