// The script threads of entities: the machine's base context followed by what
// the entity instructions keep between instructions and between ticks: the
// selection, the selection a multi-tick instruction builds, the iterator's two
// cursors, the filters, sort orders and limit waiting for the next list
// instruction, the dezav element, the subject of the event that started the
// thread, the anchor placement and the multi-tick bookkeeping.
//
// Records come from the world's thread-context pool (WorldThreadContextAllocate),
// are reset before every start and relaunch, and are saved with their entity.
//
// Serialized form (little-endian, appended to a byte array; saved with its
// entity inside a chunk payload):
//
//   ...      base context                vm_thread_context_base_tSerialize
//   int32    selected_items count, int32 72, each element (s_selected_item.h)
//   int32    new_selection count, int32 72, each element
//   int32    selected_items_iterator
//   int32    selected_items_peek_iterator
//   int32    active_item
//   uint32   multitick_spirit
//   uint8    element
//   int32    list_limit
//   int32    filters count, int32 16, each filter:
//              int32 value_lo, int32 value_hi, int32 link_key, uint8 type,
//              uint8 negate, 2 zero bytes
//   int32    sorts count, int32 2, each: uint8 type, uint8 descending
//   int32    event_param_entity_handle
//   14 float anchor_data
//   int32    multitick_progress
//
// With empty arrays that is the base and 117 bytes. tmp_entities is never
// saved. The reader stops at the first short read, clears the valid flag and
// leaves the later fields as they were. It also clears it for an array header
// with a wrong element size or a count the bytes left cannot hold, an element
// its own reader refuses, iterator cursors past the selection, an element
// outside 1 .. 8 and not 255, a filter type above 12, a negate byte other than
// 0 or 1, a sort type other than 1, and an anchor placement that is not finite
// or reaches farther than an anchor can (ANCHOR_PLACEMENT_REACH_MAX; a cut or
// refused placement is left as it was). Whether the handles of the selection and
// of the event subject name handle records of the entity is checked by the
// entity's reader once the handles and threads are in (EntityHandlesCoverHolders).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_vm_thread_context_base.h"
#include "s_selected_item.h"
#include "s_vm_tmp_entity.h"

// Filter types of the list instructions.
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

// The filter action that makes a filter remove what matches.
#define FILTER_ACTION_REMOVE_MATCHING 2

// The one sort order with a key: the squared distance to the scripting entity.
#define SORT_TYPE_DISTANCE 1

// Dezav elements; ELEMENT_NONE when the thread has chosen none.
#define ELEMENT_MIN 1
#define ELEMENT_MAX 8
#define ELEMENT_NONE 255

#define ANCHOR_DATA_QTY 14
// Bytes after the base of a saved context with empty arrays.
#define VM_THREAD_CONTEXT_SENTIENT_FIXED_BYTES 117
// The fewest bytes a saved context takes: every header and fixed field of the
// base context (942 with empty arrays and texts) and of the rest.
#define VM_THREAD_CONTEXT_SENTIENT_MIN_BYTES ( 942 + VM_THREAD_CONTEXT_SENTIENT_FIXED_BYTES )
#define FILTER_STORED_SIZE 16
#define SORT_STORED_SIZE 2

// One filter of a list instruction (16 bytes in memory and as stored).
struct filter_t {
    int32_t value_lo;  // low half of the 64-bit value: a mask, a number, a handle
    int32_t value_hi;  // high half
    int32_t link_key;  // the hand of FILTER_TYPE_HOLDING_HAND; -1 for the others
    uint8_t type;      // FILTER_TYPE_*
    uint8_t negate;    // 1: the filter passes what its test rejects
    uint8_t padding[ 2 ];  // zeroed, so two saves of one state are the same bytes
};

static_assert( sizeof( filter_t ) == FILTER_STORED_SIZE, "filters are 16 bytes" );
static_assert( sizeof( sort_t ) == SORT_STORED_SIZE, "sort orders are 2 bytes" );

// Where the entity a thread anchored sits, relative to the entity that runs
// the thread (the anchor link's key is the thread's index): the parts of a
// relative-position element, then a turn. The simulation places the anchored
// entity each step: local = base_offset + Rx(head tilt) offset, plus shift x
// the eye offset when shift is not 0; position = R(body) local + end_offset +
// the parent's position; orientation = body . head tilt . rotation.
struct anchor_placement_t {
    float base_offset[ 3 ];  // floats 0-2, in the body frame
    float offset[ 3 ];       // 3-5, turned with the head tilt
    float shift;             // 6, times the eye offset
    float end_offset[ 3 ];   // 7-9, added after the body's turn
    float rotation[ 4 ];     // 10-13, angle (degrees) and unit axis, after the view's turn
};
static_assert( sizeof( anchor_placement_t ) == ANCHOR_DATA_QTY * sizeof( float ), "fourteen floats" );
#define ANCHOR_PLACEMENT_FLOATS ANCHOR_DATA_QTY
// The farthest an anchored entity sits from its anchor on one axis: the
// anchoring refuses 8 blocks and more, turned that is under 8 x sqrt( 3 ).
// A saved part beyond it is refused.
#define ANCHOR_PLACEMENT_REACH_MAX 16.0f

struct vm_thread_context_sentient_t {
    vm_thread_context_base_t base;
    MArray tmp_entities;    // vm_tmp_entity_t: the list a list instruction builds; never saved
    int32_t list_limit;     // for the next list instruction; 0: the default
    MArray filters;         // filter_t, in the order added
    MArray sorts;           // sort_t, most significant first
    MArray selected_items;  // selected_item_t: the selection
    MArray new_selection;   // selected_item_t: built by a running multi-tick instruction
    int32_t selected_items_iterator;       // element the iterator last gave out; -1 idle
    int32_t selected_items_peek_iterator;  // the look-ahead cursor; -1 idle
    int32_t active_item;                   // 1-based index in selected_items
    uint32_t multitick_spirit;             // paid by the multi-tick instruction, not yet used
    uint8_t element;                       // chosen dezav element; ELEMENT_NONE
    int32_t event_param_entity_handle;     // handle of the event's subject; -1 none
    anchor_placement_t anchor_data;  // recorded by the thread's anchoring
    int32_t multitick_progress;  // amount done so far by the multi-tick instruction
};

extern const ClassMethods vm_thread_context_sentient_class_methods;

// The base initialised, the arrays empty headers, no event subject, then the
// reset.
void vm_thread_context_sentient_tInit( vm_thread_context_sentient_t *context );
// The initializer, the base constructed, the arrays given their element types.
// 0/1.
int32_t vm_thread_context_sentient_tCreate( vm_thread_context_sentient_t *context );
void vm_thread_context_sentient_tDestroy( vm_thread_context_sentient_t *context );
// The reset before every start and relaunch. The event subject must already be
// released (-1) and both selections empty: whoever ends a thread releases
// their handles first.
void vm_thread_context_sentient_tInitScalar( vm_thread_context_sentient_t *context );
// A thread given back to the pool without running its course (its entity is
// being emptied, or its saved form was refused): the selections and the
// event subject dropped without touching any handle, then the reset.
void vm_thread_context_sentient_tDiscard( vm_thread_context_sentient_t *context );

// All 0 but the shift (float 6) and the axis's second component (float 12), 1:
// at the eye, a turn of 0 degrees about y.
void AnchorPlacementInit( anchor_placement_t *placement );

// Appends {value, link_key, type, negate = (action == 2)} to filters. A type
// above FILTER_TYPE_MAX appends nothing and writes "invalid filter type '%d'"
// into error_message (which must be given); that is still 0. 1 only when
// memory runs out.
int32_t FiltersAdd( int32_t type, int32_t link_key, int64_t value, int32_t action, MArray *filters,
                     MString *error_message );

// Appends the serialized form. 0/1.
int32_t vm_thread_context_sentient_tSerialize( const vm_thread_context_sentient_t *context, MArray *bytes );
// Reads the serialized form into a created context whose selections are
// empty. Does not set *valid first; bad input clears it and returns 0. 1 only
// when memory runs out.
int32_t vm_thread_context_sentient_tDeserialize( vm_thread_context_sentient_t *context, const MArray *bytes,
                                                 int32_t *cursor, bool *valid );
