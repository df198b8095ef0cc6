// Terrain columns: the lookup that finds, refines or orders a column chunk,
// and the linking of the top-level columns.
//
// Column generation (landmarks, maps, structure instances) joins the lookup
// with its layers; until then a column is created and linked but holds no
// layer, and a request for layers it lacks does not return it.
#pragma once

#include <cstdint>

#include "cs_ucid.h"

struct Chunk2d;
struct World;

// Finds column ucid (cx, cz, m; cy ignored) with the layers:
//   mode 1 (get): the node when it exists with the layers, else NULL, nothing
//          ordered;
//   mode 2 (order): the same, ordering what is missing from the saver;
//   mode 3 (perform, saver only): refines the tree on the way down, then
//          generates missing layers.
// A timestamp order {timestamp, node} is appended when the node exists and is
// returned or ordered: to the saver's list in mode 3, the server's otherwise.
// Any other mode is fatal. 0/1.
int32_t Chunk2dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk2d **chunk, int32_t layers,
                                    int64_t timestamp );
// Mode 3 on a missing child: allocates child child_idx of parent (level
// current_mipmap) on the way to ucid, with its seed. 0/1.
int32_t Chunk2dRefine( Chunk2d *parent, int32_t current_mipmap, int32_t child_idx, const ucid_t *ucid,
                       int64_t timestamp, Chunk2d **child );
// The seed of quadrant child_idx (x bit | z bit << 1) of a column with seed
// parent_seed.
uint32_t Chunk2dChildSeed( uint32_t parent_seed, int32_t child_idx );
// Sets the top-level columns' ids and links each to its same-level
// neighbours in the 4 x 4 grid (no wrap-around).
void WorldTree2dTopLevelFillNeighbourPointers( World *world );
