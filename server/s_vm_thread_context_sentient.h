// The script threads of entities: a base thread context with the entity's
// selection and the iterators that multi-tick instructions walk it with.
//
// For now the record is its least form: the base context, the selection, its
// two positions and the anchor placement. Records come from the world's thread-context pool
// (WorldThreadContextAllocate), which both threads use.
//
// Serialized form (little-endian, appended to a byte array; saved with its
// entity inside a chunk payload):
//
//   ...      base context          vm_thread_context_base_tSerialize
//   int32    selection count
//   int32    72                    the stored size of one selection element
//   ...      each element          int32 kind, then by kind:
//              1 entity            int32 handle_id, 4 floats vector, int32 value
//              2 terrain block     8 bytes ucid, int32 x, y, z, vector, value
//              3 position          8 bytes ucid, 3 floats offset, vector, value
//              4 relative position int32 handle_id, 10 floats offsets, vector, value
//   int32    selected_items_iterator
//   int32    selected_items_counter
//   14 float anchor_data           base point 3, offset 3, distance, shift 3,
//                                  rotation 4 (angle in degrees, unit axis)
//
// The reader refuses what the machine would trip over later: a base context
// its own checks refuse, a kind outside 1 .. 4, a block outside its chunk, a
// chunk outside the world, a position that is not a finite offset inside a
// level-0 chunk, positions that point past the selection, an anchor placement
// that is not finite or whose parts reach farther than an anchor can (the
// simulation places the anchored entity with it every step).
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

// Where the entity a thread anchored sits, relative to the entity that runs
// the thread (the link's key is the thread's index). The simulation places
// the anchored entity each step: local = base + Rx(head tilt) offset, plus
// distance x the eye offset when distance is not 0; position = R(body) local
// + shift + the parent's position; orientation = body . head tilt . rotation.
struct anchor_placement_t {
    float base[ 3 ];      // base point, in the body frame
    float offset[ 3 ];    // turned with the head tilt
    float distance;       // times the eye offset
    float shift[ 3 ];     // added after the body's turn
    float rotation[ 4 ];  // angle (degrees) and unit axis, after the view's turn
};
#define ANCHOR_PLACEMENT_FLOATS 14
// The farthest an anchored entity sits from its anchor on one axis: the
// anchoring refuses 8 blocks and more, turned that is under 8 x sqrt( 3 ).
// A saved part beyond it is refused.
#define ANCHOR_PLACEMENT_REACH_MAX 16.0f

struct vm_thread_context_sentient_t {
    vm_thread_context_base_t base;
    MArray selected_items;            // selected_item_t
    int32_t selected_items_iterator;  // -1 idle
    int32_t selected_items_counter;   // -1 idle; counting only
    anchor_placement_t anchor_data;   // set by the thread's anchoring
};

// What a new thread starts with: every part 0 but the distance 1.0 and the
// rotation's axis (0, 1, 0), a turn of 0 degrees.
void AnchorPlacementInit( anchor_placement_t *placement );

extern const ClassMethods vm_thread_context_sentient_class_methods;

void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context );
int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context );
void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context );

#define SELECTED_ITEM_RECORD_SIZE 72
// The fewest bytes a saved context takes: every header and fixed field of the
// base context and of the selection, with empty arrays and texts.
#define VM_THREAD_CONTEXT_SENTIENT_MIN_BYTES 1014

// Appends the serialized form. 0/1.
int32_t vm_thread_context_sentient_tSerialize( const vm_thread_context_sentient_t *context, MArray *bytes );
// Reads the serialized form into a created context whose selection is empty.
// Does not set *valid first; short or refused input clears it and returns 0.
// 0/1 (memory).
int32_t vm_thread_context_sentient_tDeserialize( vm_thread_context_sentient_t *context, const MArray *bytes,
                                                 int32_t *cursor, bool *valid );
