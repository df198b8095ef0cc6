// MPool: fixed-size elements whose addresses never change. Chunks, entities
// and script thread contexts come from pools, so other records may point at
// them directly.
//
// Elements live in sub-pools: blocks of element_count_per_subpool slots that
// are allocated once and never move or shrink before the pool is destroyed.
// Each sub-pool keeps its own free list. The type's initializer and
// constructor run on every slot when its sub-pool is made, the destructor only
// when the pool is destroyed; handing an element out and taking it back run no
// type operation, so an element keeps whatever its last user left in it.
//
// Slot layout (slot j of a block starts at j x MPoolSlotSize bytes):
//
//   bytes 0 .. 7                       link word: the address of the next free
//                                      slot's link word in the same sub-pool,
//                                      NULL at the end of the list; unused while
//                                      the slot is handed out
//   bytes 8 .. 8 + element_size - 1    the element (the caller's pointer)
//   then zero padding to a multiple of 8 bytes
//
// The link is a full pointer and the slot a multiple of 8 bytes, so every
// element starts 8-byte aligned (blocks come 16-byte aligned from the tracked
// allocator) and may hold pointers and 64-bit fields.
//
// Allocation takes the lowest sub-pool with a free slot, and in it the slot
// given back last. A new sub-pool is added only when every one is full.
//
// A pool configured on demand (MPoolConfigureOnDemand) prepares a slot (zeroes
// it, runs the initializer and the constructor) only when it is first handed
// out, and destroys only the slots it prepared. The slots of a sub-pool are
// then prepared in block order: a sub-pool's free list holds prepared slots
// given back, and the slots from `prepared` to the end have never been
// touched. Hand-out order is the same as a pool prepared up front (the free
// list first, then the untouched slots in order), but a sub-pool of large
// records that generation fills a few at a time costs no more than the
// records it hands out: the world's entity and chunk pools would otherwise
// zero and construct megabytes of slots before the first is used. Fresh
// memory of such a block is asked of the system 64 KiB at a time, just ahead
// of the slot being prepared, rather than page by page at its first write.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

struct UnitTestsContext;

#define MPOOL_LINK_SIZE ( (int32_t)sizeof( void * ) )
#define MPOOL_SLOT_ALIGNMENT 8

struct subpool_t {
    uint8_t *elements;  // the block of slots; NULL only while being added
    void **first_free;  // link word of the first free slot, NULL when none was given back
    int32_t prepared;   // slots 0 .. prepared - 1 are made; the whole block unless on demand
};

struct MPool {
    MArray subpools;            // subpool_t in creation order
    ClassMethods class_methods;  // the element type's table, all NULL for plain bytes
    int32_t element_size;        // -1 until created
    int32_t element_count_per_subpool;  // -1 until configured
    int32_t total_count;         // elements handed out
    bool on_demand;              // slots prepared when first handed out
};

// Everything zero, both sizes -1.
void MPoolInit( MPool *pool );
// Empty sub-pool list, element size and a copy of the type table (NULL: plain
// bytes). Always 0.
int32_t MPoolCreate( MPool *pool, int32_t element_size, const ClassMethods *class_methods );
// Sets the slots per sub-pool and adds the first sub-pool. Configuring twice is
// fatal. 0/1; on failure the pool has no sub-pool.
int32_t MPoolConfigure( MPool *pool, int32_t count_per_subpool );
// The same, for a pool whose slots are prepared only when first handed out
// (see the banner). 0/1; a failure to reserve the first block leaves no sub-pool.
int32_t MPoolConfigureOnDemand( MPool *pool, int32_t count_per_subpool );
// One more sub-pool with every slot free. On failure the pool is as it was. 0/1.
int32_t MPoolAddSubpool( MPool *pool );
// Hands out an element; subpool_index (may be NULL) receives its sub-pool's
// position. Adds a sub-pool when all are full. On failure nothing changed
// (on demand: a slot whose constructor fails is destroyed and stays untouched
// for the next try). 0/1.
int32_t MPoolAllocate( MPool *pool, void **element, int32_t *subpool_index );
// Gives an element back. A pointer that is not an element of this pool, and
// more frees than allocations, are fatal; a double free is not detected.
void MPoolFree( MPool *pool, void *element );
// Destructor on every prepared slot, used or free; frees everything; back to
// MPoolInit.
void MPoolDestroy( MPool *pool );

int32_t MPoolNumberOfSubpools( const MPool *pool );
// Slots the sub-pool can still hand out: its free list, plus on demand the
// slots not prepared yet; a bad index or a broken list is fatal.
int32_t MPoolGetSubpoolAvailableSlots( const MPool *pool, int32_t subpool_index );
// Bytes from one slot to the next: the link word plus the padded element.
int32_t MPoolSlotSize( const MPool *pool );

// Header line, and with a dumper one line per sub-pool and per slot (offsets
// in bytes from the block start); a slot not prepared yet shows as such.
void MPoolDump( const MPool *pool, int32_t indentation, FILE *file );
// The record, each sub-pool's entry and slots (link, padding and the element's
// memory size; a slot not prepared yet is its bytes alone), and the spare
// entries of the sub-pool list.
int32_t MPoolMemorySize( const MPool *pool );

// The pool self-test group "MPool": hand-out order, sub-pool numbering and
// reuse; with the developer flag also the sub-tests "MPoolMemorySize - Scalar"
// and "MPoolMemorySize - String". 1 only when a test could not run.
int32_t MPoolUnitTests( UnitTestsContext *context );
