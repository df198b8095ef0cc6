// The chunk quadtree: terrain columns live in Chunk2d nodes, one quadtree per
// top-level column. A node covers columns (cx, cz) of level m: 16 x 16
// columns 2^m blocks wide, with four children at level m - 1. Every Chunk3d
// points at the Chunk2d of its own cx, cz and m.
//
//   child index       x bit | z bit << 1
//   neighbour slot    (dx + 1) + 3 (dz + 1); the node itself is slot 4 and the
//                     opposite of slot i is 8 - i
//
// Columns are never saved: they are regenerated from their seeds. Like the
// octree, only the saver grows, unlinks and frees nodes; children and
// neighbour slots are published with release stores and read with acquire
// loads, and the layer bits are set after their data exists.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"
#include "s_chunk_3d.h"

#define CHUNK2D_LAYER_LANDMARKS 1
#define CHUNK2D_LAYER_METAOBJECTS 2
#define CHUNK2D_LAYER_MAPS 4
#define CHUNK2D_LAYERS_ALL 7

#define CHUNK2D_NEIGHBOURHOOD 9
#define CHUNK2D_SELF_SLOT 4

// A 17 x 17 raster of doubles: the forest and grass maps and the work grids.
#define CHUNK2D_RASTER_SIDE 17
#define CHUNK2D_RASTER_BYTES ( CHUNK2D_RASTER_SIDE * CHUNK2D_RASTER_SIDE * (int32_t)sizeof( double ) )
#define CHUNK2D_COLUMNS 256

// The landmark arrays hold Landmark (s_landmark.h), the instance arrays
// MetaObject (s_metaobject.h).

struct Chunk2d {
    ucid_t ucid;  // cx, cz, m; cy unused
    int64_t ordered_after_timestamp;  // latest request; TIMESTAMP_INVALID after a reset
    double *forest_map;   // 17 x 17
    double *grass_map;    // 17 x 17
    uint32_t *column_heights;  // 256, index z 16 + x: floor | top << 16, in blocks
    int32_t terrain_y_solid;
    int32_t terrain_y_min;
    int32_t terrain_y_max;
    uint8_t *chosen_forms;  // 256 surface block forms
    Chunk2d *children[ 4 ];    // ChunkLinkLoad / ChunkLinkStore
    Chunk2d *parent;           // NULL at the top level
    Chunk2d *neighbours[ 9 ];  // ChunkLinkLoad / ChunkLinkStore
    uint32_t seed;
    int32_t generated_layers;  // CHUNK2D_LAYER_* bits; Chunk2dGetLayers / Chunk2dAddLayers
    MArray internal_landmarks;
    MArray border_zone_landmarks;
    MArray internal_metaobjects;
    MArray border_zone_metaobjects;
};

// Initializer, constructor, destructor and identity comparator; every other
// slot is fatal (a node is neither copied, saved, dumped nor measured).
extern const ClassMethods chunk2d_class_methods;

void Chunk2dInit( Chunk2d *chunk );
// The four arrays, then the buffers (forest, grass, heights, forms). 0/1 with
// the node left initialised.
int32_t Chunk2dCreate( Chunk2d *chunk );
void Chunk2dDestroy( Chunk2d *chunk );
// No links, no timestamp, no seed, no layers, bounds -1; storage kept.
void Chunk2dReset( Chunk2d *chunk );
// The four arrays emptied, then Chunk2dReset; the buffers stay.
void Chunk2dEmpty( Chunk2d *chunk );
bool Chunk2dIsEqual( const Chunk2d *a, const Chunk2d *b );

inline int32_t Chunk2dGetLayers( const Chunk2d *chunk ) { return ChunkLinkLoad( chunk->generated_layers ); }
inline void Chunk2dAddLayers( Chunk2d *chunk, int32_t layers ) {
    std::atomic_ref<int32_t>( chunk->generated_layers ).fetch_or( layers, std::memory_order_release );
}
inline bool CHUNK2D_LAYERS_SOME( const Chunk2d *chunk ) { return ( Chunk2dGetLayers( chunk ) & CHUNK2D_LAYERS_ALL ) != 0; }
bool Chunk2dHasChildren( const Chunk2d *chunk );
bool Chunk2dHasNeighbours( const Chunk2d *chunk );

// Takes a node from the pool into the parent's child slot and links it to its
// neighbours; the caller sets the seed. 0/1.
int32_t Chunk2dAllocate( Chunk2d *parent, int32_t child_idx, Chunk2d **child );
// The same-level neighbour of a (future) child with bits (x_bit, z_bit) in
// slot, found through the parent; NULL when absent.
Chunk2d *Chunk2dFindNeighbour( const Chunk2d *parent, int32_t slot, uint8_t x_bit, uint8_t z_bit );
// Fills one slot of a freshly allocated node and the neighbour's opposite slot.
void Chunk2dLinkNeighbours( Chunk2d *node, int32_t slot, const Chunk2d *parent, uint8_t x_bit, uint8_t z_bit );
// Detaches a childless node from its parent and its neighbours; a top-level
// node stays linked.
void Chunk2dUnlink( Chunk2d *chunk );
// Empties an unlinked node and gives it back to the pool.
void Chunk2dFree( Chunk2d *chunk );
