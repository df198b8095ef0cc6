// The texture parts of a geometry container, and the emitters that fill them.
//
// A texture part (tpt_t) holds every triangle of one texture in a container:
// its vertices as one flat float array, nine floats (one gal_vertex_t) each,
// and its 16-bit triangle indices, cut into blocks of at most 65536 vertices.
// The first block starts at index 0 and vertex 0 and has no entry in the block
// arrays; entry k - 1 of block_first_indices and block_base_vertices opens
// block k, which ends where the next one begins (the last at the end of
// indices). Every index counts from its block's base vertex, so drawing gives
// each block its own base vertex and a part may hold any number of vertices.
// Both block arrays are equally long and never decrease.
//
// Serialized form of a tpt_t (little-endian, appended to a byte array):
//
//   int32   texture_id
//   array   block_first_indices   int32 count, int32 element size 4, int32s
//   array   block_base_vertices   int32 count, int32 element size 4, int32s
//   array   vertices              int32 count, int32 element size 4, floats
//   array   indices               int32 count, int32 element size 2, uint16s
//
// A reader also refuses parts that break the rules above (a float count that
// is no multiple of nine, blocks out of order or past the data, an index that
// points past its block), so whatever it accepts can be drawn.
//
// The emitters append to the part that the container's current_texture_tpt_idx
// names (chosen with GalSetCurrentTexture2). Each first reserves the indices of
// its primitive, which decides the block that receives it, then appends its
// vertices, corner 1 first. They return 0, or 1 with a frame of their own on
// the trace when an array cannot grow; what was appended before stays.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_model_io.h"
#include "cs_quaternions.h"

struct toc_t;
struct block_quad_t;
struct block_triangle_t;
struct uv_vertex_t;

// The vertex of every container: 36 bytes, nine floats, no padding.
struct gal_vertex_t {
    vec3_t position;   // attribute 0
    float color[ 4 ];  // attribute 1: r, g, b, a
    float uv[ 2 ];     // attribute 2
};
static_assert( sizeof( gal_vertex_t ) == 36, "gal_vertex_t is nine packed floats" );

#define GAL_VERTEX_FLOATS 9
// Vertices one block may address with 16-bit indices.
#define TPT_BLOCK_VERTICES_MAX 65536

struct tpt_t {
    int32_t texture_id;           // texture manager id of every triangle here
    MArray block_first_indices;   // int32, one per block after the first
    MArray block_base_vertices;   // int32, one per block after the first
    MArray vertices;              // float, nine per vertex
    MArray indices;               // uint16
};

extern const ClassMethods tpt_t_class_methods;

// Zeroes the four array headers; texture_id untouched.
void tpt_tInit( tpt_t *tpt );
// Four empty plain arrays (element sizes 4, 4, 4, 2). Always 0.
int32_t tpt_tCreate( tpt_t *tpt );
void tpt_tDestroy( tpt_t *tpt );
int32_t tpt_tSerialize( const tpt_t *tpt, MArray *bytes );
// Bad input clears *valid; the fields read before it keep their values.
int32_t tpt_tDeserialize( tpt_t *tpt, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t tpt_tCopy( tpt_t *target, const tpt_t *source );
bool tpt_tIsEqual( const tpt_t *a, const tpt_t *b );
// sizeof( tpt_t ) plus the heap bytes of the four arrays.
int32_t tpt_tMemorySize( const tpt_t *tpt );

int32_t TptVertexCount( const tpt_t *tpt );
int32_t TptIndexCount( const tpt_t *tpt );
// Vertex i of the part.
const gal_vertex_t *TptVertex( const tpt_t *tpt, int32_t i );

// The number that the first of the next nb_vertices vertices will have inside
// its block: the vertices already in the last block, or 0 after opening a new
// block when they would not fit beside them. 0/1.
int32_t TptGetNextVertexIndex( tpt_t *tpt, int32_t nb_vertices, int32_t *base_index );
// Draws the part's blocks from the container's committed buffers (its vertex
// array bound by the caller), the running offsets counting the parts before
// it; they then grow by this part's indices and vertices. A part without
// vertices draws nothing and leaves them as they are.
void TptRender( const tpt_t *tpt, int32_t *running_index_offset, int32_t *running_base_vertex );

// --- Choosing the part -------------------------------------------------------

// The part of that texture becomes current: the current one when it already
// is, else the first with that id, else a new one at the end. 0/1.
int32_t GalSetCurrentTexture2( toc_t *toc, int32_t texture_id );

// --- Emitters ----------------------------------------------------------------

// Reserves count indices, corners numbered from 0 within the group, for the
// nb_vertices vertices that follow (at most 65536). 0/1.
int32_t GalAddIndexArray( toc_t *toc, const int32_t *corners, int32_t count, int32_t nb_vertices );
int32_t GalAddVertex( toc_t *toc, const gal_vertex_t *vertex );
// A textured quad in grey (brightness) and alpha: flat at y0 when y0 == y1,
// else a wall on the line (x0, z1)-(x1, z0). tu0/tu1 at x0/x1, tv0/tv1 at
// y0/y1 (z0/z1 when flat). A brightness below 0 appends nothing.
int32_t GalAddQuadTxt( toc_t *toc, float x0, float x1, float y0, float y1, float z0, float z1, float brightness,
                       float alpha, float tu0, float tu1, float tv0, float tv1 );
// Four corners in order, texture corners (0, 1), (1, 1), (1, 0), (0, 0).
int32_t GalAddQuadDirect( toc_t *toc, const vec3_t corners[ 4 ], const float color[ 4 ] );
// One triangle; a brightness below 0 appends nothing.
int32_t GalAddMeshTriangleDirect( toc_t *toc, const uv_vertex_t corners[ 3 ], float brightness, float alpha );
// One model triangle through the column-major matrix, stretched by the
// control values its control indices name.
int32_t GalAddTriangleDirectWithTransform( toc_t *toc, const float matrix[ 16 ], const float *control_values,
                                           const model_vertex_block_t *triangle, float brightness, float alpha );
// A catalogue face, zoomed then shifted.
int32_t GalAddQuadDirectShiftZoom( toc_t *toc, const block_quad_t *quad, float brightness, float alpha, float shift_x,
                                   float shift_y, float shift_z, float zoom );
int32_t GalAddTriDirectShiftZoom( toc_t *toc, const block_triangle_t *triangle, float brightness, float alpha,
                                  float shift_x, float shift_y, float shift_z, float zoom );
// The faces of one block whose side mask meets the visibility mask: the
// form's own (own_faces) or its complement's, each shaded by its slope.
int32_t GalAddCube( toc_t *toc, int32_t x, int32_t y, int32_t z, float bright_top, int32_t visibility_mask,
                    float alpha, int32_t form, int32_t zoom, bool own_faces );
// Six quads facing into the box, each with the whole texture.
int32_t GalAddInsideCube( toc_t *toc, float x0, float x1, float y0, float y1, float z0, float z1, float brightness,
                          float alpha );

// --- Merging -----------------------------------------------------------------

// Appends one part to the destination's part of the same texture (appended
// when missing), its positions moved by (dx, dy, dz); the source's blocks stay
// blocks of their own. A part without vertices changes nothing. 0/1.
int32_t MergeOneTextureIntoToc( MArray *destination_tpts, const tpt_t *source, int32_t dx, int32_t dy, int32_t dz );
// Every part of a valid container without GPU objects into the destination,
// which is not emptied first; the destination is valid again once all went
// in. 0/1 (a failed merge leaves the destination invalid).
int32_t GalMergeToc( toc_t *destination, const toc_t *source, int32_t dx, int32_t dy, int32_t dz );

// --- Interface images ----------------------------------------------------------
//
// The interface's pictures in window pixels (origin at the lower-left corner,
// y up). Each rectangle is one texture: the per-frame container
// toc_dynamic_2d is emptied, takes one quad at z 1, is uploaded and drawn with
// the raster program at once. The figures (frames, panels, tabs, scroll bars)
// are fixed sequences of such rectangles, later pieces over earlier ones,
// whose images are numbers into the client's textures_ui list.
//
// Sizes follow the used height of the window on every call: an image's
// natural size is four texels per reference unit (1080 units to the used
// height), a reference length k is k units. Both round halves away from zero
// and are at least one pixel.
//
// Menus come from the server and from spells, so image numbers, resource ids,
// sizes and scroll lengths are input: an image number outside the list skips
// its piece (one client-log line per number), an icon without a live texture
// draws nothing (one line per resource id), a negative size, a missing clip
// or a texture that is not live draws nothing, and the arithmetic on
// positions and scroll lengths is done in 64 bits and saturated, so nothing
// overflows. Every operation returns 0, also when nothing was drawn, and 1
// with a frame of its own when the container cannot grow.

struct bbox_t;

#define RASTER_FLAG_TILE 1    // repeat the texture at its natural size
#define RASTER_FLAG_FLIP_X 2  // mirror left to right
#define RASTER_FLAG_FLIP_Y 4  // mirror bottom to top
// The one bit of a frame's style that the frames read: a vertical divider.
#define FRAME_FLAG_DIVIDER 0x40
// Texels of an interface image per used height: four per reference unit.
#define UI_NATURAL_SIZE_DIVISOR 4320

// The nearest int32 to v, halves away from zero; NaN is 0 and values past the
// int32 range give its ends.
int32_t RasterNearest( double v );
// The natural size in pixels of a side of texels texels at a used height.
int32_t RasterNaturalSize( int32_t texels, int32_t used_height );
// A reference length of k units in pixels at a used height.
int32_t RasterReferenceLength( int32_t k, int32_t used_height );

// One texture over x, y, w, h in grey brightness and alpha, cut to the clip,
// stretched or (RASTER_FLAG_TILE) repeated from the lower-left corner at its
// natural size, optionally mirrored. Wholly outside the clip it leaves
// toc_dynamic_2d as it was; a brightness below 0 adds no quad but still
// uploads and draws the empty container.
int32_t GalRasterDrawAlphaClipped( int32_t texture_id, int32_t x, int32_t y, int32_t w, int32_t h, float brightness,
                                   float alpha, const bbox_t *clip, int32_t flags );
// A frame of edge, corner and side images around an optional repeated centre
// (-1 none), with a divider down its middle when flags has FRAME_FLAG_DIVIDER.
int32_t GalRasterDrawImageWithBorders( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip,
                                       int32_t centre_image, int32_t flags, int32_t bottom_edge,
                                       int32_t bottom_corner, int32_t side, int32_t top_edge, int32_t top_corner,
                                       float alpha );
// The translucent panel of images 62 to 67, its stretched fill last.
int32_t GalRasterDrawFill( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip, float alpha );
// The frame of images 21 to 25 with four tabs sticking out on its left, the
// selected one (0 to 3) over the frame with its strips.
int32_t GalRasterDrawMainMenu( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip, int32_t centre_image,
                               int32_t flags, int32_t selected_tab );
// A vertical scroll bar against the right edge of the area; *reported_width
// receives twice the bar's width before anything is drawn. The offset is 0 at
// the content's start and negative as it scrolls.
int32_t GalRasterDrawScrollBar( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip,
                                int32_t *reported_width, int32_t content_size, int32_t scroll_offset,
                                int32_t visible_size );
// The live texture of a resource, else TEXTURE_ID_INVALID. Always 0.
int32_t GalFindTextureIdByResourceId( int32_t resource_id, int32_t *texture_id );
// An icon stretched over the rectangle, clipped to the window.
int32_t GalRasterDrawResource( int32_t resource_id, int32_t x, int32_t y, int32_t w, int32_t h );
// An icon repeated at its natural size, mirrored left to right when asked.
int32_t GalRasterDrawResourceClipped( int32_t resource_id, int32_t x, int32_t y, int32_t w, int32_t h,
                                      const bbox_t *clip, float alpha, bool mirror );

// Test seam: when set, every rectangle's container is handed to it just
// before the upload; a false return skips the upload and the draw, so the
// geometry can be checked without a context. Null in the game.
extern bool ( *gal_raster_seam )( const toc_t *toc );
