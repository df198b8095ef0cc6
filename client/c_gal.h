// Geometry containers of the client's chunks, as far as the chunk window
// keeps them: a container without graphics resources holds its geometry in
// memory until the mesh builder merges it into the terrain sets.
#pragma once

#include <cstdint>

#include "c_texture_manager.h"
#include "cs_marray.h"

// The graphics layer's one record, shared by everything that draws. Each part
// of the layer adds its own fields.
struct gal_singleton_t {
    texture_manager_t texture_manager;
};
extern gal_singleton_t GalSingleton;

struct toc_t {
    MArray tpts;                // per-texture geometry blocks, bytes until the drawing passes land
    uint8_t has_gpu_resources;  // a vertex array and its two buffers exist
    uint8_t valid_toc;          // the geometry matches the chunk
    int32_t current_tpt;        // -1: none
};

void TocInit( toc_t *toc );
void TocDestroy( toc_t *toc );
// No geometry, no current block, not valid; the resources stay.
void TocReset( toc_t *toc );
// Containers of chunks never get graphics resources (flag 0): nothing to do.
// A container that has them already is our own fault. With the flag the
// graphics layer will make the vertex array and its buffers; until the
// drawing passes land the geometry stays in memory.
void GalTocAllocateResources( toc_t *toc, int32_t with_gpu_resources );

// Geometry in memory: tpts holds per-texture blocks {int32 texture id,
// int32 vertex count, the vertices}, a vertex being GAL_VERTEX_FLOATS floats
// (x, y, z; r, g, b, a; u, v: 36 bytes). current_tpt is the byte offset of
// the block that new geometry joins.
#define GAL_VERTEX_FLOATS 9
#define GAL_TPT_HEADER 8
// The block of that texture becomes current (a new one at the end unless the
// last block is that texture's). 0/1.
int32_t GalSetCurrentTexture2( toc_t *toc, int32_t texture_id );
// The six faces of the box from min to max, facing inwards (counter-clockwise
// seen from inside), two triangles each, white, each face's texture whole:
// 36 vertices into the current block. 0/1.
int32_t GalAddInsideCube( toc_t *toc, const float min[ 3 ], const float max[ 3 ] );
// Hands the geometry to the graphics layer when the container has resources. 0/1.
int32_t GalCommitTocData( toc_t *toc );
// Vertices of the current block, and vertex i of it (GAL_VERTEX_FLOATS floats).
int32_t GalTocVertexCount( const toc_t *toc );
void GalTocVertex( const toc_t *toc, int32_t i, float out[ GAL_VERTEX_FLOATS ] );
