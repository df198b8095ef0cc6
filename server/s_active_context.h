// Active contexts: for every player socket, the 9 x 9 x 9 cube of chunks
// around the player's chunk at each of the seven levels, so that the server
// reaches nearby chunks without walking the octree.
//
// Cell of chunk id (x, y, z, m): m x 729 + (dz + 4) x 81 + (dy + 4) x 9 + (dx + 4),
// (dx, dy, dz) the chunk id minus the level-0 centre shifted right by m; a
// null cell is outside the world or not loaded.
//
// For now the context is its least form: the cells and the centre. Filling it
// (ordering and stalling for the saver) and its sound-event lists come with
// the active contexts themselves.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"

struct Chunk3d;

#define ACTIVE_CUBE_SIDE 9
#define ACTIVE_CUBE_RADIUS 4
#define ACTIVE_TOTAL_CUBE_SIZE 729
#define ACTIVE_CONTEXT_CELLS ( 7 * ACTIVE_TOTAL_CUBE_SIZE )

struct ActiveContext {
    Chunk3d *chunks[ ACTIVE_CONTEXT_CELLS ];
    ucid_t center_ucid;  // level 0; (-1, -1, -1, -1) while the context has none
};

// One context per player socket.
struct ActiveAnchor {
    ActiveContext context;
};

extern const ClassMethods active_anchor_class_methods;

// Every cell null, no centre. Initializer and constructor of both types.
void ActiveContextInit( ActiveContext *context );
void ActiveAnchorInit( ActiveAnchor *anchor );
int32_t ActiveAnchorCreate( ActiveAnchor *anchor );
// The cell of a chunk id at its level relative to the centre, -1 when the id
// lies outside the context's cube; a context without centre is fatal.
int32_t ActiveContextCellIndex( const ActiveContext *context, const ucid_t *ucid );
