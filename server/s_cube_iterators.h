// The selection iterator: a script thread's selection (entity handles,
// terrain blocks, absolute positions, positions relative to an entity) walked
// one element at a time, each element turned into the first allowed form it
// can take (an entity, a terrain block or a position). Elements that cannot
// be resolved (a dead handle, a block of a chunk that is not loaded) are
// skipped. The place of the walk lives in the thread context, so a
// multi-tick instruction takes one element per tick and resumes there.
//
// Points are resolved with the point probe: a cube of half-size 0.005 about
// the point, tested against the terrain and against every body, solid or not.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_envelope.h"
#include "cs_ucid.h"
#include "s_chunk_3d.h"
#include "s_vm_thread_context_sentient.h"

// Allowed outputs (at least one) and the kind of one step's result.
#define SELECTION_ITERATOR_ENTITY 1
#define SELECTION_ITERATOR_TERRAIN 2
#define SELECTION_ITERATOR_POSITION 4

#define SELECTION_POINT_PROBE_HALF_SIZE 0.005f

// A terrain block found: its value, chunk and index (x + 16 y + 256 z), and
// the block's centre or the point that named it, in the chunk's frame.
struct selection_terrain_t {
    int32_t block_value;
    Chunk3d *chunk;
    int32_t block_index;
    float x, y, z;
};

// A position with the element's volume expansion (none for a block or an
// entity taken as a position).
struct selection_position_t {
    position_t position;
    selection_expansion_t expansion;
};

// The shared probe envelope.
const envelope_t *SelectionPointProbe( void );

// Both positions back to -1: the next walk starts at the first element.
void SelectionIteratorReset( vm_thread_context_sentient_t *context );
// One step from the walk's place (or, counting, from the counting place):
// the kind produced, or 0 at the end. acting_chunk and acting are the acting
// entity's. Counting takes no output; otherwise the terrain output is given
// exactly when terrain is allowed, the entity output when entities are
// allowed and never when only terrain is. position_output may be NULL.
int32_t SelectionIteratorGetNext2( Chunk3d *acting_chunk, const neid_t *acting, vm_thread_context_sentient_t *context,
                                   int32_t allowed_outputs, neid_t *entity_output,
                                   selection_terrain_t *terrain_output, selection_position_t *position_output,
                                   bool counting );
int32_t SelectionIteratorGetNext( Chunk3d *acting_chunk, const neid_t *acting, vm_thread_context_sentient_t *context,
                                  int32_t allowed_outputs, neid_t *entity_output,
                                  selection_terrain_t *terrain_output, selection_position_t *position_output );
// How many elements a whole walk with these outputs would yield; only
// before the walk has started. Both positions are -1 afterwards.
int32_t SelectionIteratorNbElements( Chunk3d *acting_chunk, const neid_t *acting,
                                     vm_thread_context_sentient_t *context, int32_t allowed_outputs );
