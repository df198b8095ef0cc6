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
#include "c_texture_manager.h"
#include "cs_marray.h"

// The graphics layer's one record, shared by everything that draws; all zero
// at program start, main thread only. Each part of the layer adds its own
// fields. GL names are held as uint32_t (GLuint), so this header needs no GL
// header.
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

    // The layer's state, its matrices and the containers' totals (c_gal).
    int32_t initialized;  // the layer's GL state exists
    int32_t width;        // viewport in pixels
    int32_t height;
    float field_of_view;  // vertical, degrees
    float focal_length;   // 1 / tan( field_of_view / 2 )
    float projection_matrix[ 16 ];  // column-major, the 3D passes
    float raster_matrix[ 16 ];      // column-major, pixels to clip space for 2D drawing
    float sky_colors[ 16 ];         // four RGBA rows
    int32_t gpu_vertex_bytes;       // running totals of what the commits gave the buffers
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
    // Parts set aside by the last emptying, each with its four arrays empty
    // but their storage kept, so that the next fill writes into memory it
    // already has. A new part takes the last one. Not geometry: the stored
    // form, copies and comparisons leave them out; the memory size counts
    // them. A part made afresh makes room for itself here too, so emptying
    // never allocates.
    MArray spare_tpts;
};

// An array of a part set aside keeps at most this many bytes of storage; a
// part that once grew past it (a merged set far beyond the usual) gives the
// whole array back and grows again on its next fill.
#define TOC_SPARE_ARRAY_BYTES_MAX ( 64 * 1024 * 1024 )

extern const ClassMethods toc_t_class_methods;

// Zeroes the headers of tpts and spare_tpts; nothing else.
void toc_tInit( toc_t *toc );
// tpts becomes an empty array of parts, and so does spare_tpts. Always 0.
// Whoever creates a container then sets its flags, counts and current part
// (GalTocSetUp).
int32_t toc_tCreate( toc_t *toc );
// Frees the parts and the spare parts with all their storage.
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
// No GPU objects, nothing committed, not valid, no current texture; the parts
// and GL names are left as they are.
void GalTocClearState( toc_t *toc );
// Before a refill: no part left, no current part, not valid. The parts go to
// spare_tpts with their arrays emptied and their storage kept (up to
// TOC_SPARE_ARRAY_BYTES_MAX per array); a part there is no room for is
// destroyed. Never allocates.
void GalTocEmpty( toc_t *toc );
// A new empty part of that texture at the end of tpts, the last spare part
// when there is one; the current part is not changed. 0, or 1 with a frame of
// its own and nothing changed when an array cannot grow.
int32_t GalTocAppendPart( toc_t *toc, int32_t texture_id );
// One quad into the current part in one go: its six indices 0 1 2 0 2 3
// reserved as GalAddIndexArray does (which decides its block), then its four
// corners, with one capacity check per array. The same vertices and indices as
// the generic index and vertex appends give. 0, or 1 with a frame of its own
// when an array cannot grow (a block opened for the quad stays, nothing else
// of it is appended).
int32_t GalTocAppendQuad( toc_t *toc, const gal_vertex_t corners[ 4 ] );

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
// Draws the committed container with the program that bound_shader names
// (the caller binds it and unbinds it afterwards): PROGRAM_STD and
// PROGRAM_WATER take a model-to-camera matrix (16 floats, column-major) as
// extra data, PROGRAM_FONT a font_uniforms_t, PROGRAM_RASTER none.
void GalRenderToc( const toc_t *toc, const float *extra_data );

// The uniforms of the font program, ten floats in this order.
struct font_uniforms_t {
    float text_color[ 3 ];
    float text_alpha;
    float shadow_color[ 3 ];
    float shadow_offset[ 2 ];
    float shadow_alpha;
};

// --- The layer's state ---------------------------------------------------------------

// Defaults before any graphics exist: not initialised, the texture manager
// empty, the default sky colours, no programs.
void GalInit( void );
// Both matrices zero but for their fixed entries (the layer's creation).
void GalMatricesReset( void );
// Size, field of view (whole degrees), focal length and the entries of both
// matrices that follow from them; nothing is uploaded.
void GalSetResolutionMatrices( int32_t width, int32_t height, int32_t field_of_view );
// Frame buffers, matrices and viewport for a new size once the layer exists
// (before that *ok is true and nothing changes). *ok: the frame buffers are
// complete. Always 0: the callers turn *ok false into their own failure.
int32_t GalCreateForResolution( int32_t width, int32_t height, int32_t field_of_view, bool *ok );
// The largest frame the context can draw into: the frame buffers' textures
// and the viewport both have to hold it. Needs a current context.
void GalLargestFrameSize( int32_t *width, int32_t *height );
// raster_matrix into the first 64 bytes of "GlobalMatrices", before 2D drawing.
void GalUploadGlobalMatrices( void );
// Vertical sync on or off where the driver lets us.
void GalSetSwapInterval( bool on );
