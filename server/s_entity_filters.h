// Entity list filters and sort keys: what a script thread asks of the next
// entity list it makes ("list visible", the link lists, the inventory menus).
// A filter keeps or removes the entities that match one condition; a sort
// order gives each listed entity one key. The list instructions test every
// candidate against all filters and insert the ones that pass at their sorted
// place (MArrayInsertSorted).
//
// filter_t, 16 bytes as stored and saved:
//
//   0   int32   value_lo   low 32 bits of the 64-bit value (mask, number, handle, float bits)
//   4   int32   value_hi   high 32 bits (sign extension of 32-bit values)
//   8   int32   link_key   the hand of FILTER_TYPE_HOLDING_HAND, -1 for the others
//   12  uint8   type       FILTER_TYPE_*
//   13  uint8   negate     1: "remove matching"
//   14  2 bytes padding
//
// The provenance handed to a test says how the candidate was found: the type
// bits of the link for the link lists, one of the VISION_RELATION_* codes for
// the visible list.
//
// Server thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "cs_marray.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

#define FILTER_TYPE_ENTITY 0
#define FILTER_TYPE_SELF 1
#define FILTER_TYPE_FREE_MOVING 2
#define FILTER_TYPE_REACHABLE 3
#define FILTER_TYPE_ALIVE 4
#define FILTER_TYPE_THREATENING 5
#define FILTER_TYPE_CLOSER_THAN 6
#define FILTER_TYPE_EDIBLE 7
#define FILTER_TYPE_LINK_TYPE 8
#define FILTER_TYPE_FLAG 9
#define FILTER_TYPE_CAPABILITY 10
#define FILTER_TYPE_ENTITY_TYPE 11
#define FILTER_TYPE_HOLDING_HAND 12
#define FILTER_TYPE_MAX 12

// The one sort criterion: squared distance to the listing entity.
#define SORT_TYPE_DISTANCE 1

// Provenance of a candidate of the visible list: seen, seen on the eyeline,
// within reach, within reach and on the eyeline.
#define VISION_RELATION_SEEN 0x10000
#define VISION_RELATION_SEEN_ON_EYELINE 0x20000
#define VISION_RELATION_REACHABLE 0x40000
#define VISION_RELATION_REACHABLE_ON_EYELINE 0x80000

struct filter_t {
    int32_t value_lo;
    int32_t value_hi;
    int32_t link_key;
    uint8_t type;    // FILTER_TYPE_*
    uint8_t negate;  // 1: the filter passes when its test is false
    uint8_t padding[ 2 ];
};
static_assert( sizeof( filter_t ) == 16, "a filter is 16 bytes" );

// vm_tmp_entity_t entries: entity reference kept, keys an int32 array.
extern const ClassMethods vm_tmp_entity_class_methods;

void vm_tmp_entity_tInit( vm_tmp_entity_t *entry );
// No reference, empty keys. 0.
int32_t vm_tmp_entity_tCreate( vm_tmp_entity_t *entry );
void vm_tmp_entity_tDestroy( vm_tmp_entity_t *entry );
int32_t vm_tmp_entity_tCopy( vm_tmp_entity_t *target, const vm_tmp_entity_t *source );

// The reference an entry names, and the entry made to name one.
inline neid_t VmTmpEntityGetNeid( const vm_tmp_entity_t *entry ) {
    static_assert( sizeof( neid_t ) <= sizeof( entry->entity ), "an entry's reference holds a neid_t" );
    neid_t neid;
    memcpy( &neid, entry->entity, sizeof( neid ) );
    return neid;
}
inline void VmTmpEntitySetNeid( vm_tmp_entity_t *entry, const neid_t *neid ) {
    // Field by field over zeros: the reference's own padding stays zero, so
    // two entries naming one entity hold the same bytes.
    neid_t copy;
    memset( &copy, 0, sizeof( copy ) );
    copy.chunk = neid->chunk;
    copy.entity_idx = neid->entity_idx;
    copy.list = neid->list;
    memset( entry->entity, 0, sizeof( entry->entity ) );
    memcpy( entry->entity, &copy, sizeof( copy ) );
}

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

// Whether tested passes every filter of the list (an empty list passes; a
// decorative model never does). provenance and link_key as above; owner is
// the listing entity. A filter type above FILTER_TYPE_MAX is fatal.
bool EntityIsFilterOk( const MArray *filters, const neid_t *tested, int32_t provenance, int32_t link_key,
                       const neid_t *owner );

// Empties the entry's keys and appends one per sort order: for distance,
// (int)( d^2 + 0.5 ) in single precision, d between the entry's entity and
// the owner. Another criterion is fatal. 0, or 1 on allocation ("Get_Sort_Keys").
int32_t Get_Sort_Keys( const MArray *sorts, vm_tmp_entity_t *entry, const neid_t *owner );
