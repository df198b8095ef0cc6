// The graphics layer: its one record, GalSingleton, and the geometry
// containers that every triangle the client draws goes through.
//
// A container (toc_t) keeps its geometry in memory per texture, one texture
// part (tpt_t, c_gal_mtocpertexture.h) per texture in order of first use. It
// may own three GPU objects, a vertex array and its vertex and index buffers;
// its parts are then committed in one piece, back to back, and drawn with one
// texture bind per part and one call per block. Containers without them (the
// chunk meshes the mesh builder fills) only feed merges.
//
// Serialized form of a toc_t (little-endian, appended to a byte array):
//
//   int32   part count
//   int32   element size: sizeof( tpt_t ) of this build; a reader refuses any
//           other value
//   ...     the parts, each in the form of c_gal_mtocpertexture.h
//   int32   vertex_array_id, vertex_buffer_id, index_buffer_id,
//           has_gpu_resources, valid_toc, committed_vertex_bytes,
//           committed_index_bytes, current_texture_tpt_idx
//
// Every GL call runs on the main thread, which holds the context, and every
// operation that binds a vertex array binds 0 again before it returns: a
// commit binds the index buffer without one.
#pragma once

#include <cstdint>

#include "c_gal_mtocpertexture.h"
#include "cs_marray.h"

// The graphics layer's one record; all zero at program start, main thread only.
struct gal_singleton_t {
    int32_t initialized;  // the layer's GL state exists
    bool fb_initialized;  // the scene and water frame buffers and the full-screen pair exist
    int32_t width;        // viewport in pixels
    int32_t height;
    float field_of_view;  // vertical, degrees
    float focal_length;   // 1 / tan( field_of_view / 2 )
    float projection_matrix[ 16 ];  // column-major, the 3D passes
    float raster_matrix[ 16 ];      // column-major, pixels to clip space for 2D drawing
    float sky_colors[ 16 ];         // four RGBA rows
    uint32_t scene_fb;
    uint32_t scene_color_texture;
    uint32_t scene_depth_texture;
    uint32_t water_fb;
    uint32_t water_texture;
    uint32_t full_screen_vertex_array;  // two triangles over clip space
    uint32_t full_screen_vertex_buffer;
    int32_t gpu_vertex_bytes;  // running totals of what the commits gave the buffers
    int32_t gpu_index_bytes;
    float frame_phase;  // ( frame counter mod 600 ) / 600
};

extern gal_singleton_t GalSingleton;

struct toc_t {
    MArray tpts;                      // tpt_t, at most one per texture id
    uint32_t vertex_array_id;         // the three GL names mean something only
    uint32_t vertex_buffer_id;        // while has_gpu_resources is 1
    uint32_t index_buffer_id;
    int32_t has_gpu_resources;        // 0/1
    int32_t valid_toc;                // 0/1: complete, may be merged or drawn
    int32_t committed_vertex_bytes;   // sizes given to the buffers by the last commit
    int32_t committed_index_bytes;
    int32_t current_texture_tpt_idx;  // the part that takes the next geometry; -1 none
};

extern const ClassMethods toc_t_class_methods;

// Zeroes the header of tpts; nothing else.
void toc_tInit( toc_t *toc );
// tpts becomes an empty array of parts. Always 0. Whoever creates a container
// then sets its flags, counts and current part (GalTocSetUp).
int32_t toc_tCreate( toc_t *toc );
void toc_tDestroy( toc_t *toc );
int32_t toc_tSerialize( const toc_t *toc, MArray *bytes );
// Bad input clears *valid; the parts and fields read before it stay.
int32_t toc_tDeserialize( toc_t *toc, const MArray *bytes, int32_t *cursor, bool *valid );
// The GL names are copied as they stand: only CPU-only containers are copied.
int32_t toc_tCopy( toc_t *target, const toc_t *source );
bool toc_tIsEqual( const toc_t *a, const toc_t *b );
int32_t toc_tMemorySize( const toc_t *toc );

// Init and create, then no GPU objects, not valid, nothing committed, no
// current part.
void GalTocSetUp( toc_t *toc );
// Before a refill: every part destroyed, none left (storage kept), no current
// part, not valid.
void GalTocEmpty( toc_t *toc );

// --- Containers on the GPU (main thread) --------------------------------------

// A container without GPU objects gets them when allocate is set (a vertex
// array recording the vertex layout and the index buffer, two buffers without
// storage); without it the container stays CPU-only.
void GalTocAllocateResources( toc_t *toc, bool allocate );
// Deletes the GPU objects when there are some; in every case not valid,
// nothing committed, no current part. The parts stay.
void GalTocReleaseResources( toc_t *toc );
// Uploads every part with vertices, back to back, into buffers given exactly
// the needed sizes; the graphics layer's totals grow by the change.
void GalCommitTocData( toc_t *toc );
