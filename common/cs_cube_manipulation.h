// The block-form catalogue: the 106 shapes a terrain block can take, and the
// face geometry that turns each shape into what the renderer, the hidden-face
// test and the collision need.
//
// Every form is a convex solid inside its block's unit cube [0, 1]^3 (x and z
// horizontal, y up, every vertex coordinate 0, 1/2 or 1), and every form has a
// complement, the rest of the cube, which a block may hold instead (the air or
// water above a ramp). Forms 0 to 45 come from the static tables; forms 46 to
// 105 are derived from them by turning and mirroring. A block's form is its
// index in app.blocks, which CubeDefsCreate builds at start-up; afterwards the
// catalogue is read-only and shared by every thread.
//
// Sides of the cube: 0 (x = 0), 1 (x = 1), 2 (y = 0, bottom), 3 (y = 1, top),
// 4 (z = 0), 5 (z = 1); 6 means an inner face on no side. Faces are wound
// clockwise as seen from outside their solid.
//
// Side frames: each side is seen from outside as a 2D frame (u, v), v up:
//
//   side  plane   u       v       point of (u, v)
//   0     x = 0   z       y       (0, v, u)
//   1     x = 1   1 - z   y       (1, v, 1 - u)
//   2     y = 0   x       z       (u, 0, v)
//   3     y = 1   x       1 - z   (u, 1, 1 - v)
//   4     z = 0   1 - x   y       (1 - u, v, 0)
//   5     z = 1   x       y       (u, v, 1)
//
// Coverage masks: a side is cut into 40 cells held in the low bits of a
// uint64: bits 0-9 in the upper-left quarter of the frame, 10-19 upper-right,
// 20-29 lower-left, 30-39 lower-right, numbered so that a left-right mirror
// maps cell k of a left quarter onto cell k of the right one and a top-bottom
// mirror maps the upper quarters onto the lower ones cell for cell.
//
// Irregular geometry is always our own table's fault, so it is fatal; the only
// reported failure is running out of memory while the catalogue is built.
//
// Serialized form of a block_def_t (little-endian, appended to a byte array):
//
//   array     quads, triangles, complement_quads, complement_triangles
//             (elements as their raw bytes; the records have no implicit
//             padding and are zero-filled)
//   int32     corner_heights: the base form whose row it refers to, -1: none
//   int32     properties_t1
//   int16     form_a
//   int16     form_b
//   uint8     nb_quarters
//   int32     placement_forms: the base form whose row it refers to, -1: none
//   660       envelope (see cs_envelope.h)
//   660       complement_envelope
//   array     covered_by_ff, covered_by_fc, covered_by_cf, covered_by_cc (int32)
//   int32     full_sides
//   int32     complement_full_sides
//   6 uint64  side_masks
//   6 uint64  complement_side_masks
#pragma once

#include <cstdint>

#include "cs_envelope.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_quaternions.h"

#define FORM_FULL_CUBE 0
// Forms world generation picks from by corner heights.
#define BLOCK_FORM_IS_SURFACE_ONE( form ) ( ( form ) < 42 )

#define CUBE_DEFS_BASE_QTY 46
#define CUBE_DEFS_EXTENDED_QTY 60
#define CUBE_DEFS_QTY ( CUBE_DEFS_BASE_QTY + CUBE_DEFS_EXTENDED_QTY )

#define BLOCK_SIDE_QTY 6
#define BLOCK_SIDE_INNER 6
#define BLOCK_SIDE_MASK_FULL 0xFFFFFFFFFFull  // all 40 cells
#define BLOCK_FULL_SIDES_ALL 0x3F

// properties_t1. Bits 0 and 1 are carried as the base table gives them and
// cleared in every derived form.
#define C3_PROP_NONE 0
#define C3_PROP_INTERSECTION 0x4     // the form is form_a AND form_b (the smaller height)
#define C3_PROP_UNION 0x8            // the form is form_a OR form_b (the larger height)
#define C3_PROP_A_IS_COMPLEMENT 0x10  // form_a stands for that form's complement
#define C3_PROP_B_IS_COMPLEMENT 0x20  // form_b likewise

// Slope shading.
#define SNAPPED_VERTICAL_ANGLE_QTY 9

// Direction bits of inner faces by slope: 0-2 mostly up, 3-5 steep, 6-8 down.
#define BLOCK_DIRECTION_INNER_UP 0x40
#define BLOCK_DIRECTION_INNER_DOWN 0x80
#define BLOCK_DIRECTION_INNER_STEEP 0x100

struct uv_t {
    float u;
    float v;
};

// A corner with its texture coordinates: the triangle corner of the catalogue
// and of the models' textured triangles.
struct uv_vertex_t {
    float u;
    float v;
    vec3_t position;
};

// One quadrilateral face. Plain bytes; `reserved` and `padding` stay 0 so that
// the raw bytes of equal faces are equal.
struct block_quad_t {
    vec3_t normal;  // unit, outward
    uv_t uv[ 4 ];   // of vertices 0 to 3
    vec3_t vertices[ 4 ];
    int32_t reserved[ 5 ];
    int32_t direction_mask;
    int32_t padding;
    double shade;  // brightness factor by slope
};

// One triangular face. Plain bytes, like block_quad_t.
struct block_triangle_t {
    uv_vertex_t vertices[ 3 ];
    vec3_t normal;
    int32_t direction_mask;
    int32_t padding;
    double shade;
};

static_assert( sizeof( block_quad_t ) == 128, "block_quad_t has no implicit padding" );
static_assert( sizeof( block_triangle_t ) == 88, "block_triangle_t has no implicit padding" );

// One form with its complement.
struct block_def_t {
    MArray quads;                 // block_quad_t
    MArray triangles;             // block_triangle_t
    MArray complement_quads;      // block_quad_t
    MArray complement_triangles;  // block_triangle_t
    // Top surface height at the corners (x, z) = (0, 0), (1, 0), (1, 1), (0, 1)
    // in sixteenths of a block, a slope extended to the corners (up to 32); -1
    // for no surface form. Points into the static base table; NULL for derived
    // forms.
    const int32_t *corner_heights;
    int32_t properties_t1;  // C3_PROP_*
    int16_t form_a;         // components of a combined form, else 0
    int16_t form_b;
    uint8_t nb_quarters;  // quarter blocks the form counts for (1 to 4)
    // The form to place by the player's facing +x, -x, +z, -z. Points into the
    // static base table; NULL for derived forms.
    const int32_t *placement_forms;
    envelope_t envelope;
    envelope_t complement_envelope;
    // One entry per catalogue form q: bit k set when side k of this block's
    // form (f) or complement (c) is hidden by a neighbour across side k that
    // holds form q (f) or its complement (c).
    MArray covered_by_ff;
    MArray covered_by_fc;
    MArray covered_by_cf;
    MArray covered_by_cc;
    int32_t full_sides;             // bit k: the form covers side k completely
    int32_t complement_full_sides;  // the same for the complement
    uint64_t side_masks[ BLOCK_SIDE_QTY ];             // 40-cell coverage per side
    uint64_t complement_side_masks[ BLOCK_SIDE_QTY ];  // the inverse masks
};

// The type operations (no dumper).
extern const ClassMethods block_def_t_class_methods;

void block_def_tInit( block_def_t *block_def );
// Sets the eight arrays up for their element types. Always 0.
int32_t block_def_tCreate( block_def_t *block_def );
void block_def_tDestroy( block_def_t *block_def );
int32_t block_def_tCopy( block_def_t *target, const block_def_t *source );
int32_t block_def_tSerialize( const block_def_t *block_def, MArray *bytes );
// Reads the serialized form; bad input clears *valid and returns 0.
int32_t block_def_tDeserialize( block_def_t *block_def, const MArray *bytes, int32_t *cursor, bool *valid );
bool block_def_tIsEqual( const block_def_t *a, const block_def_t *b );
// sizeof( block_def_t ) plus the heap bytes the eight arrays own.
int32_t block_def_tMemorySize( const block_def_t *block_def );

// --- Catalogue -----------------------------------------------------------------

// Builds the 106 forms into app.blocks. 0, or 1 with a trace and app.blocks
// left zeroed.
int32_t CubeDefsCreate( void );
// Destroys every form and zeroes app.blocks; harmless when it is empty.
void CubeDefsDestroy( void );
// Re-checks the built catalogue's invariants (form count, per-form face and
// complement counts, twin edges and limits of every envelope, covered-by
// sizes, masks and combined forms). 1 when all hold; 0 with what failed
// appended to error, one line per problem.
int32_t CubeDefsSelfCheck( MString *error );

// The catalogue's form, for readers that already checked the index.
const block_def_t *CubeDefsGet( int32_t form );

// Empties the eight arrays (keeping their capacity).
void BlockDefEmpty( block_def_t *block_def );
// Turns and mirrors one vertex of the unit cube in place and snaps it back to
// 0, 1/2 or 1 (anything else is fatal). yaw: quarter turns about y; tilt 0-3:
// quarter turns about x, 4 and 5: a quarter turn about z one way or the other;
// mirror bits 0, 1, 2: x, y, z.
void BlockDefVec3Snap( vec3_t *point, int32_t yaw, int32_t tilt, int32_t mirror_flags );
// target = source's own faces, transformed, wound clockwise again. 0 or 1.
int32_t BlockDefExtend( block_def_t *target, const block_def_t *source, int32_t yaw, int32_t tilt,
                        int32_t mirror_flags );
// Every vertex of a within squared distance 1e-4 of some vertex of b.
bool QuadVerticesMatch( const block_quad_t *a, const block_quad_t *b );
bool TriangleVerticesMatch( const block_triangle_t *a, const block_triangle_t *b );
// Same face counts and every face of a matches some face of b (order and
// winding ignored).
bool BlockDefFacesMatch( const MArray *quads_a, const MArray *triangles_a, const MArray *quads_b,
                         const MArray *triangles_b );
// The first catalogue form whose faces (or, failing that, whose complement's
// faces) match the candidate's own faces; -1 when none does.
int32_t CubeDefsFindMatchingForm( const block_def_t *candidate, bool *is_complement );
// The catalogue form that form becomes when transformed. 0 or 1.
int32_t FindExtendedForm( int32_t form, int32_t yaw, int32_t tilt, int32_t mirror_flags, block_def_t *scratch,
                          int16_t *out_form, bool *out_is_complement );
// Re-names a transformed combined form's components. 0 or 1.
int32_t AdjustCombinedForm( block_def_t *form, int32_t yaw, int32_t tilt, int32_t mirror_flags, block_def_t *scratch );
// Appends the 60 derived forms. 0 or 1.
int32_t CubeDefsExtend( void );

// --- Face geometry -------------------------------------------------------------

// A face drawn on a side frame: the (u, v) images of its corners, clockwise
// with v up.
struct front_triangle_t {
    uv_t p[ 3 ];
};
struct front_quad_t {
    uv_t p[ 4 ];
};

// The shape that fills the rest of a side next to a canonical front shape.
// index -1: the shape fills the side alone.
struct front_dual_t {
    int32_t index;
    bool is_quad;
};

// The side that three corners lie on, 0 to 5, or 6 (exact comparisons).
int32_t TriangleGetSide( const vec3_t *p0, const vec3_t *p1, const vec3_t *p2 );
// Front forms: a triangle's points are the images of V0, V1, V2; a quad's
// the images of V3, V0, V1, V2.
void TriangleConvertToFront( const vec3_t vertices[ 3 ], int32_t side, front_triangle_t *front );
void QuadConvertToFront( const vec3_t vertices[ 4 ], int32_t side, front_quad_t *front );
void TriangleConvertFromFront( const front_triangle_t *front, int32_t side, vec3_t vertices[ 3 ] );
void QuadConvertFromFront( const front_quad_t *front, int32_t side, vec3_t vertices[ 4 ] );
// Rotates the points until P0 has the smallest u and, among points of that u,
// a strictly smaller v.
void FrontTriangleMakeCanonical( front_triangle_t *front );
void FrontQuadMakeCanonical( front_quad_t *front );
// The table entry of a canonical shape, -1 when it has none.
int32_t FrontTriangleFind( const front_triangle_t *front );
int32_t FrontQuadFind( const front_quad_t *front );
// The 40-cell mask of a canonical triangle table entry.
uint64_t FrontTriangleMask( int32_t index );

// Appends the front quad on the side to the complement's quads. 0 or 1.
int32_t CubeDefsAddFrontQuad( block_def_t *block_def, const front_quad_t *front, int32_t side );
int32_t CubeDefsAddDual( const front_dual_t *dual, block_def_t *block_def, int32_t side );
// Adds the complement's part of the side that the face lies on (or the
// reversed face for an inner one); *out_side gets the side, 6 for inner.
int32_t QuadComputeAndAppendComplement( const block_quad_t *quad, block_def_t *block_def, int32_t *out_side );
int32_t TriangleComputeAndAppendComplement( const block_triangle_t *triangle, block_def_t *block_def,
                                            int32_t *out_side );
// The whole side as a complement quad. 0 or 1.
int32_t CubeDefsAppendSide( block_def_t *block_def, int32_t side );
// Rebuilds the complement's faces from the form's own. 0 or 1.
int32_t CubeDefsComputeComplement( block_def_t *block_def );

// Texture coordinates of the corners of source written into target (which
// may be source): flat faces by their axis, slopes unrolled from a horizontal
// edge.
void TriangleComputeTextureCoordinates( const uv_vertex_t source[ 3 ], uv_vertex_t target[ 3 ] );
void QuadComputeTextureCoordinates( block_quad_t *quad );

// The form's and the complement's masks of one side.
void TriangleComputeSideMask( block_def_t *block_def, int32_t side );
// Bit k for each side mask that is full.
int32_t SideMasksGetFullSides( const uint64_t masks[ BLOCK_SIDE_QTY ] );
// Sides of part p_complement of form p hidden by part q_complement of a
// neighbour holding form q.
int32_t BlockDefComputeCoveredBy( const block_def_t *p, const block_def_t *q, bool p_complement, bool q_complement );
// Full sides and the four covered-by arrays of every catalogue form. 0 or 1.
int32_t CubeDefsInitCoveredBy( void );

// Slope index 0 to 8 in steps of 22.5 degrees from straight up.
int32_t NormalToAngleIndex( const vec3_t *normal );
// Brightness factor of a slope index.
double BlockShadeOfAngleIndex( int32_t angle_index );
void QuadComputeNormalAndShade( block_quad_t *quad );
void TriangleComputeNormalAndShade( block_triangle_t *triangle );
