// One entry of the list a list instruction builds ("list children", "list
// parents", "list visible"): the entity found and one int32 sort key per sort
// order of the thread, in the same order. The lists are sorted with
// MArrayInsertSorted, which reads the keys at MARRAY_SORTED_KEYS_OFFSET.
//
// The list is never saved with its thread; the serialized form exists for
// the array operations and writes the reference field by field, never the
// chunk's address:
//
//   int16 cx, cy, cz, m   the chunk's id; m = -1 for no entity
//   int32 entity_idx
//   uint8 list            NEID_LIST_*
//   keys                  as an MArray: int32 count, int32 4, the keys
//
// The reader finds the chunk again among the active chunks; a chunk that is
// not active reads as no entity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cs_marray.h"
#include "s_chunk_3d.h"

struct vm_tmp_entity_t {
    neid_t entity;
    MArray keys;  // int32
};

static_assert( offsetof( vm_tmp_entity_t, keys ) == MARRAY_SORTED_KEYS_OFFSET,
               "the sorted insertion reads the keys right after the reference" );

extern const ClassMethods vm_tmp_entity_class_methods;

// keys an empty header, entity none.
void vm_tmp_entity_tInit( vm_tmp_entity_t *entry );
// The initializer, then keys of int32 without type operations. Always 0.
int32_t vm_tmp_entity_tCreate( vm_tmp_entity_t *entry );
void vm_tmp_entity_tDestroy( vm_tmp_entity_t *entry );
// The entity, and the target's keys replaced by the source's. 0/1.
int32_t vm_tmp_entity_tCopy( vm_tmp_entity_t *target, const vm_tmp_entity_t *source );
// The same chunk, index and list, and equal keys.
bool vm_tmp_entity_tIsEqual( const vm_tmp_entity_t *a, const vm_tmp_entity_t *b );
// sizeof plus the keys' heap bytes.
int32_t vm_tmp_entity_tMemorySize( const vm_tmp_entity_t *entry );
int32_t vm_tmp_entity_tSerialize( const vm_tmp_entity_t *entry, MArray *bytes );
// Short input clears *valid; returns 0, or 1 when memory runs out.
int32_t vm_tmp_entity_tDeserialize( vm_tmp_entity_t *entry, const MArray *bytes, int32_t *cursor, bool *valid );
