// Terrain chunk meshes: the faces of one chunk's blocks, material by
// material and sub-texture by sub-texture, with every face that a neighbour
// covers left out, inside the chunk and across its six neighbours.
//
// Block values (one int32 per block, 4096 per chunk at x + 16 y + 256 z, y up):
//
//   bits  0 -  7   primary material: the form's own material
//   bits  8 - 15   form: index into the block-form catalogue (0 the full cube)
//   bits 16 - 23   secondary material: the material of the form's complement
//   bits 24 - 31   not read here
//
// Materials 1 air, 2 water, 3..7 solid (rock, soil, blackstone, whitestone,
// wood). A neighbouring chunk whose data is absent reads as air (1) all
// through. The values come from the server: a block whose form lies outside
// the catalogue is taken for air (1), drawn and as a neighbour alike, and a
// material byte outside 1..7 simply matches no pass and hides nothing.
//
// Face bits (the catalogue gives each face of a form and of its complement
// one of them):
//
//   0x01 -x side   0x02 +x side   0x04 bottom   0x08 top   0x10 -z side
//   0x20 +z side   0x40 / 0x80 / 0x100 inner faces between the form and its
//   complement, drawn with the top / bottom / side texture
//
// Sub-textures: 0 top (0x48), 1 sides (0x133), 2 bottom (0x84). Material k's
// sub-texture s is id s of entry k - 1 of client.textures_terrain.
//
// Runs on the mesh builder thread (worker 0). It reads client.textures_terrain
// without a lock: that array changes only while the graphics are rebuilt for
// a new video mode, and the graphics life keeps the builder idle meanwhile.
// Everything else it touches is given to it.
#pragma once

#include <cstdint>

#include "c_gal.h"

#define TERRAIN_SUB_TEXTURE_TOP 0
#define TERRAIN_SUB_TEXTURE_SIDE 1
#define TERRAIN_SUB_TEXTURE_BOTTOM 2
#define TERRAIN_SUB_TEXTURE_QTY 3

// The six neighbouring chunks, in the order their block arrays are passed.
#define TERRAIN_NEIGHBOUR_MINUS_X 0
#define TERRAIN_NEIGHBOUR_PLUS_X 1
#define TERRAIN_NEIGHBOUR_MINUS_Y 2
#define TERRAIN_NEIGHBOUR_PLUS_Y 3
#define TERRAIN_NEIGHBOUR_MINUS_Z 4
#define TERRAIN_NEIGHBOUR_PLUS_Z 5
#define TERRAIN_NEIGHBOUR_QTY 6

// The client log's line for a chunk whose values named forms outside the
// catalogue (the count of such blocks met, the chunk's own and its
// neighbours' borders).
#define TERRAIN_UNKNOWN_FORM_LOG_FORMAT "Chunk mesh: %d block(s) with a form outside the catalogue drawn as air.\n"

// Brightness of the block at (x, y, z): 0.9 to 0.996875, in steps of 1/320.
float TerrainBlockBrightness( int32_t x, int32_t y, int32_t z );

// Adds the chunk's faces of materials first to last (inclusive), for each the
// top, side and bottom faces, each with its own texture made current first.
// The container is emptied by the caller. neighbours: the block arrays of the
// chunks at -x, +x, -y, +y, -z, +z, each NULL when absent (NULL for the
// whole array: none present). scale: 2^level.
// When unknown_forms is NULL a chunk that met forms outside the catalogue
// gets its line in the client log here; a rebuild that draws one chunk in
// several calls passes a counter instead, adds the calls' counts, and writes
// the one line itself (TerrainLogUnknownForms). 0/1.
int32_t RenderChunk( toc_t *toc, const int32_t *blocks, int32_t first_material, int32_t last_material,
                     const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ], int32_t scale,
                     int32_t *unknown_forms = nullptr );
// The faces of one material that carry one sub-texture (0, 1 or 2; anything
// else is fatal), into the container's current part. 0/1.
int32_t RenderCubes( toc_t *toc, const int32_t *blocks, int32_t material, int32_t sub_texture, float alpha,
                     const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ], int32_t scale );
// Writes the client log's line for a chunk that met count unknown forms;
// nothing when count is 0 or the client has no log.
void TerrainLogUnknownForms( int32_t count );
