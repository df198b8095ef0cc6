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

#include "cs_envelope.h"
#include "cs_marray.h"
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
