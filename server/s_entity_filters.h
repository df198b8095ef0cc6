// What the entity lists share beyond the filters and sort keys themselves
// (filter_t, sort_t, EntityIsFilterOk and Get_Sort_Keys are in s_vm_sentient.h):
// the entity a list entry names, the same-entity test, the neighbourhood slot
// of one entity's chunk seen from another's, and the vector between two
// entities.
//
// The provenance handed to a filter says how the candidate was found: the
// type bits of the link for the link lists, one of the VISION_RELATION_* codes
// for the visible list.
//
// Server thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "cs_marray.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_vm_sentient.h"
#include "s_vm_tmp_entity.h"

// Provenance of a candidate of the visible list: seen, seen on the eyeline,
// within reach, within reach and on the eyeline.
#define VISION_RELATION_SEEN PROVENANCE_SEEN
#define VISION_RELATION_SEEN_ON_EYELINE PROVENANCE_SEEN_ON_EYELINE
#define VISION_RELATION_REACHABLE PROVENANCE_SEEN_IN_REACH
#define VISION_RELATION_REACHABLE_ON_EYELINE PROVENANCE_IN_REACH_ON_EYELINE

// The reference an entry names, and the entry made to name one.
inline neid_t VmTmpEntityGetNeid( const vm_tmp_entity_t *entry ) { return entry->entity; }
inline void VmTmpEntitySetNeid( vm_tmp_entity_t *entry, const neid_t *neid ) { entry->entity = *neid; }

// Two references naming the same entity: same chunk, index and list.
inline bool NeidIsSame( const neid_t *a, const neid_t *b ) {
    return a->chunk == b->chunk && a->entity_idx == b->entity_idx && a->list == b->list;
}

// The slot (dx + 1) + 3 (dy + 1) + 9 (dz + 1) of b's chunk in the 27-chunk
// neighbourhood of a's chunk (levels not compared), -1 when some difference
// lies outside -1 .. 1. Both references must be valid.
int32_t GetNeighbourIdxNeids( const neid_t *a, const neid_t *b );

// b's position less a's in blocks, 16 blocks per chunk step.
void EntityDistanceVector( const neid_t *a, const neid_t *b, float out[ 3 ] );

