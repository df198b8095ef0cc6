// The script threads of entities: a base thread context with the entity's
// selection and the iterators that multi-tick instructions walk it with.
//
// For now the record is its least form: the base context, the selection and
// its two positions. Records come from the world's thread-context pool
// (WorldThreadContextAllocate), which both threads use.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"
#include "cs_vm_thread_context_base.h"

#define SELECTED_ITEM_ENTITY 1
#define SELECTED_ITEM_BLOCK 2
#define SELECTED_ITEM_POSITION 3
#define SELECTED_ITEM_RELATIVE_POSITION 4

// One element of a selection (plain bytes).
struct selected_item_t {
    int32_t type;       // SELECTED_ITEM_*
    int32_t handle_id;  // entity and relative position: the handle
    ucid_t ucid;        // block: its chunk
    int32_t block_x, block_y, block_z;
    position_t position;  // absolute position
    float offsets[ 10 ];  // relative position: a0 ... a9
    float vector[ 4 ];
    int32_t value;
};

struct vm_thread_context_sentient_t {
    vm_thread_context_base_t base;
    MArray selected_items;            // selected_item_t
    int32_t selected_items_iterator;  // -1 idle
    int32_t selected_items_counter;   // -1 idle; counting only
};

extern const ClassMethods vm_thread_context_sentient_class_methods;

void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context );
int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context );
void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context );
