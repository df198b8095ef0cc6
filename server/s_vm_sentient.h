// What scripts stand on between instructions: entity handles and the
// selections that hold them, the filters and sort keys of the list
// instructions and the inventory menus, the lists of linked entities, the
// search of an entity by its id through an inventory, and the ray test
// against the faces of a block form that the eyeline uses.
//
// Scripts never hold entity references: they hold handles, small numbers valid
// within the entity that runs the script (InsertEntityHandle and
// EntityGetEntityFromHandle, s_entity_scripting.h; EntityHandleReduceCount,
// s_entity_link.h). Every selection element of kinds 1 and 4, the event
// subject of a thread and each entry of the entity's menu handles hold one
// reference.
//
// Server thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_envelope.h"
#include "cs_marray.h"
#include "cs_ms_vm_base.h"
#include "cs_quaternions.h"
#include "cs_uuid.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_thread_context_sentient.h"

// How the visible list found an entity (the provenance of EntityIsFilterOk).
#define PROVENANCE_SEEN 0x10000
#define PROVENANCE_SEEN_ON_EYELINE 0x20000
#define PROVENANCE_SEEN_IN_REACH 0x40000
#define PROVENANCE_IN_REACH_ON_EYELINE 0x80000

// Default and largest list lengths, without and with sort orders.
#define LIST_LIMIT_UNSORTED 100
#define LIST_LIMIT_SORTED 10

// --- The entity script host -----------------------------------------------------------
//
// EntityExecuteVmInstructions (declared in s_entity_scripting.h, which every
// handler module includes) fills the environment below for every run and
// drives the machine; the callbacks are what the machine and the handlers
// call back into.
//
//   handlers          the sentient table (SentientHostHandlerTable), built once
//   parser_object     the entity's own parser, asked anew of object_pointer
//                     after every handler (a handler may move the entity)
//   parser_common     the sentient library
//   VmDetachOneThread DetachOneThreadSentient
//   VmRelaunchThread  RelaunchThreadSentient
//   VmClearEvent      VmClearEventSentient
//   thread_context    the thread being run
//   object_pointer    the entity's reference (const neid_t *)
//   VmShowMessage     VmShowMessageSentient
//   message_data      the player's connection, NULL for any other entity
//   VmLogMessage      VmLogMessageSentient
//   log_file          the server log
//   VmSecondsToTicks  VmSecondsToTicksSentient
//   world_context     the simulation step (simulation_thread_t *)
//   menu_tree         the connection's own_menu, NULL without a player
//   random_state      the world's, shared by every entity's scripts
//   VmMenuClear       VmMenuClearSentient
//   VmMenuSend        InteractiveSocketSendMenuAndEmpty
//   VmPropertyGetPointer VmPropertyLookupSentient

struct InteractiveSocket;
struct MTree;
struct simulation_thread_t;

// The sentient handler table: the 90 base rows and the 156 sentient rows in
// opcode order, built once for the process (ServerCreate builds it; the
// first caller otherwise) and never changed afterwards. NULL only when it
// could not be built (a trace frame is pushed).
const vm_handler_table_t *SentientHostHandlerTable( void );
// The environment of a run, thread_context empty (see the table above).
void SentientEnvironmentFill( vmh_specific_context *env, InteractiveSocket *socket, const neid_t *neid,
                              simulation_thread_t *simulation_thread );
// parser_object set again from object_pointer, which must be given.
void VmhSpecificContextReloadParserObject( vmh_specific_context *env );

// Releases what the thread holds before it leaves or starts over: the
// anchor links keyed by its index, both selections (their handles; active
// item back to 1) and its event subject's handle. *index: its place in
// thread_pointers; a thread that is not there is fatal.
void ThreadPrepareForRemoval( entity_t *entity, const neid_t *neid, vm_thread_context_sentient_t *thread,
                              int32_t *index );
// The thread ended: released, taken out of thread_pointers (the anchor links
// of later threads follow their new indices) and given back to the pool, or,
// while it is being run, once its run is over.
int32_t DetachOneThreadSentient( vm_thread_context_base_t *thread_context, void *object_pointer );
// A main procedure returned: released and started again at its entry, in the
// same run and on the same budget. 0/1.
int32_t RelaunchThreadSentient( vm_thread_context_base_t *thread_context, void *object_pointer );
// The event whose handler begins at entry may start again.
int32_t VmClearEventSentient( void *object_pointer, int32_t entry );
// The text on the player's console; without a player nothing. 0/1.
int32_t VmShowMessageSentient( void *message_data, const MString *text );
// "[% 6lld] " with the tick, then the formatted text; nothing without a
// file (a server made without its log). 0/1.
int32_t VmLogMessageSentient( FILE *log_file, const char *format, ... );
// (int)( seconds x 66 + 0.5 ) in single precision.
int32_t VmSecondsToTicksSentient( float seconds );
// Releases the handles the entity's menu entries hold, the last first.
void VmMenuClearSentient( const neid_t *neid );
// Sends the menu to the player, then empties it (a failed send keeps it); a
// menu too large to send is emptied unsent, refusal taking "the menu is too
// large". 0/1.
int32_t InteractiveSocketSendMenuAndEmpty( void *message_data, MTree *menu_tree, MString *refusal );
// The thirteen host properties, by exact name: "gravity", "daytime",
// "enable_healing", "enable_hunger_evolution", "enable_sleep_statistics",
// "poisoned", "hunger", "damaged", "sleepy", "stamina", "spirit",
// "drawn energy", "bind transfer amount". Any other name: type -1.
void VmPropertyLookupSentient( void *object_pointer, const MString *name, void **address, int32_t *type );
// What a script may have written through the properties, brought back into
// the ranges the simulation works in: living attributes at most 32768,
// drawn energy within 0 .. 300 units, daytime in [ 0, 1 ), a finite gravity
// within +-1 block per tick squared.
void SentientPropertiesKeepInRange( entity_t *entity );

// --- Selections and handles -----------------------------------------------------------

// Empties a selection of the owner's thread, the last element first, releasing
// the handle of every element of kinds 1 and 4. An empty slot (kind 0) is
// fatal. active_item is the caller's to reset.
void SelectionEmpty2( const neid_t *owner, MArray *selection );
// The selection becomes the one entity element of the handle (0 or more),
// active_item 1; the selection takes over the caller's reference. 0/1.
int32_t SelectionSetActiveEntity( const neid_t *owner, vm_thread_context_sentient_t *thread, int32_t handle );
// The selection becomes the thread's tmp_entities, in order, each entry with
// a handle of its own reference (one entity listed twice: one handle, count 2).
// 0/1.
int32_t CreateHandlesForTmpEntitiesList( const neid_t *owner, vm_thread_context_sentient_t *thread );

// Whether every handle held by the entity's threads (selection elements of
// kinds 1 and 4 of both selections, the event subject) and by its menu names
// one of its handle records whose count covers all of its holders: what a
// loaded entity must satisfy before anything releases a handle.
bool EntityHandlesCoverHolders( const entity_t *entity );

// How many of the entity's menu and thread holders hold the handle id.
int32_t EntityHandleHolderCount( const entity_t *entity, int32_t handle_id );

// --- Filters, sort keys and lists -----------------------------------------------------

// Whether the tested entity passes every filter (an empty list passes). A
// decorative entity never does. provenance: for a link list the link's type
// bits, with link_key its key; for the visible list one of PROVENANCE_* with
// link key -1. A filter type above FILTER_TYPE_MAX is fatal (FiltersAdd
// refuses them).
bool EntityIsFilterOk( const MArray *filters, const neid_t *tested, int32_t provenance, int32_t link_key,
                       const neid_t *owner );
// The entry's keys, one per sort order: (int)(d^2 + 0.5) in single precision
// for SORT_TYPE_DISTANCE, d between the entry's entity and the owner. 0/1.
int32_t Get_Sort_Keys( const MArray *sorts, vm_tmp_entity_t *entry, const neid_t *owner );
// The length a list instruction keeps: list_limit above 0 gives at most 100
// unsorted or 10 sorted; 0 (or less) gives 100 unsorted and 1 sorted.
int32_t ListLimit( int32_t list_limit, int32_t nb_sorts );
// out (vm_tmp_entity_t) becomes the targets of the links (entity_link_t; terrain
// links skipped) that pass the filters, in sort order (link order among equal
// keys), cut to ListLimit after each insertion. 0/1.
int32_t LinkFilterAndSort( const neid_t *owner, const MArray *links, MArray *out, const MArray *filters,
                           const MArray *sorts, int32_t list_limit );

// --- Inventory ----------------------------------------------------------------------------

// Depth first through the entity and what it contains, holds and wears: the
// first entity whose id is the id, into *out. False when none is. A chain
// deeper than LINK_MAX_DEPTH is not followed further.
bool EntityFindByUuidInInventory( const neid_t *entity, const Uuid *id, neid_t *out );

// --- Block faces ------------------------------------------------------------------------

// The nearest non-negative distance along the ray to a face of the envelope
// (faces of 3 or 4 vertices; ties keep the earlier face), with the face's
// source index, whether it has 4 vertices and whether the ray meets it from
// behind. With no hit: FLT_MAX (3.4028235e38) and the outputs untouched.
float RayIntersectsTerrain2( const envelope_t *envelope, const vec3_t *origin, const vec3_t *direction,
                             int32_t *face_word, bool *is_quad, bool *from_behind );
