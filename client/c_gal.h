// Geometry containers of the client's chunks, as far as the chunk window
// keeps them: a container without graphics resources holds its geometry in
// memory until the mesh builder merges it into the terrain sets.
#pragma once

#include <cstdint>

#include "c_texture_manager.h"
#include "cs_marray.h"

// The graphics layer's one record, shared by everything that draws. Each part
// of the layer adds its own fields.
// GL names are held as uint32_t (GLuint), so this header needs no GL header.
struct gal_singleton_t {
    texture_manager_t texture_manager;
    int32_t bound_shader;  // program number in use (PROGRAM_*), -1 none

    // The five programs, their uniforms and the shared block (c_gal_programs).
    MArray programs;  // uint32_t program names by program number
    int32_t std_model_to_camera_matrix;  // locations of the non-sampler uniforms
    int32_t std_camera_position;
    int32_t std_sky_colors;
    int32_t std_fog_distance;
    int32_t std_ambient_color;
    int32_t std_saturation;
    int32_t font_text_color;
    int32_t font_text_alpha;
    int32_t font_shadow_color;
    int32_t font_shadow_offset;
    int32_t font_shadow_alpha;
    int32_t water_model_to_camera_matrix;
    uint32_t sampler_nearest_repeat;
    uint32_t sampler_nearest_clamp;
    uint32_t sampler_linear_clamp;
    uint32_t global_matrices_buffer;
    bool global_matrices_buffer_created;
    bool samplers_created;

    // The scene and water targets and the full-screen triangles (c_frame_buffer).
    uint8_t fb_initialized;
    uint32_t scene_fb;
    uint32_t scene_color_texture;
    uint32_t scene_depth_texture;
    uint32_t water_fb;
    uint32_t water_color_texture;
    uint32_t fullscreen_vertex_array;
    uint32_t fullscreen_buffer;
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

