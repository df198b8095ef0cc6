// One element of a script thread's selection: an entity (through a handle of
// the scripting entity), a terrain block, a position, or a position relative to
// an entity that is worked out anew each time the selection is walked.
//
// Every element carries a volume expansion, which the expansion instructions
// set on every element of the selection; a new element has none. Elements of
// kinds 1 and 4 hold one reference on their entity handle: whoever removes
// such an element from a selection releases it (the destructor does not).
//
// In memory every kind has its own fields side by side; the saved element is
// 72 bytes as stored (the element size its array header names), of which each
// kind writes only its own:
//
//   int32     kind (1 .. 4)
//   kind 1    int32 entity_handle
//   kind 2    8 bytes ucid (int16 cx, cy, cz, m), int32 block x, y, z
//   kind 3    8 bytes ucid, float32 position x, y, z (inside a level-0 chunk)
//   kind 4    int32 entity_handle, float32 base_offset[3], offset[3], shift,
//             end_offset[3]
//   then      int32 expansion_type, int32 reference_type, float32 radius[3],
//             int32 reserved
//
// 32 bytes for kind 1, 48 for kinds 2 and 3, 72 for kind 4. The reader clears
// the valid flag for a kind outside 1 .. 4, a short read, and what the
// selection iterator would trip over later: a negative handle, a block outside
// its chunk, a chunk outside the world, a position that is not a finite offset
// inside a level-0 chunk, offsets that are not finite, an expansion type
// outside 0 .. 3 or radii that are not finite.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"

#define SELECTED_ITEM_TYPE_INVALID 0
#define SELECTED_ITEM_TYPE_ENTITY 1
#define SELECTED_ITEM_TYPE_TERRAIN 2
#define SELECTED_ITEM_TYPE_POSITION 3
#define SELECTED_ITEM_TYPE_RELATIVE_POSITION 4

#define EXPANSION_TYPE_NONE 0
#define EXPANSION_TYPE_SPHERICAL 1
#define EXPANSION_TYPE_CUBIC 2
#define EXPANSION_TYPE_CYLINDRICAL 3

// The element size a saved selection names in its header.
#define SELECTED_ITEM_STORED_SIZE 72
// The fewest bytes a saved element takes (kind 1).
#define SELECTED_ITEM_MIN_BYTES 32

// The volume an element stands for around its point.
struct selection_expansion_t {
    int32_t expansion_type;  // EXPANSION_TYPE_*
    int32_t reference_type;  // the expansion instruction's reference type
    float radius[ 3 ];       // along x, y and z
};

struct selected_item_t {
    int32_t selected_item_type;  // SELECTED_ITEM_TYPE_*
    int32_t entity_handle;       // kinds 1 and 4
    ucid_t ucid;                 // kinds 2 and 3
    int32_t block[ 3 ];          // kind 2: x, y, z inside the chunk
    float position[ 3 ];         // kind 3: offset inside the chunk
    float base_offset[ 3 ];      // kind 4: in the body frame
    float offset[ 3 ];           // kind 4: in the head frame (turned by the head tilt)
    float shift;                 // kind 4: how many eye offsets to add
    float end_offset[ 3 ];       // kind 4: in the world frame, after the turn
    selection_expansion_t expansion;
    int32_t reserved;  // 0 when made, kept by copy and save
};

extern const ClassMethods selected_item_class_methods;

// Kind 0, reserved 0, nothing else (also the destructor: no handle released).
void selected_item_tInit( selected_item_t *item );
// Every field.
int32_t selected_item_tCopy( selected_item_t *target, const selected_item_t *source );
// The same record only.
bool selected_item_tIsEqual( const selected_item_t *a, const selected_item_t *b );
// A zeroed element of the kind with no expansion: what the selection
// instructions start from.
selected_item_t SelectedItemMake( int32_t kind );

// Appends the stored form; a kind outside 1 .. 4 is fatal. 0/1.
int32_t selected_item_tSerialize( const selected_item_t *item, MArray *bytes );
// Reads one element into an initialised record (the rest of it zeroed). Bad
// input clears *valid; returns 0.
int32_t selected_item_tDeserialize( selected_item_t *item, const MArray *bytes, int32_t *cursor, bool *valid );
