// Envelopes: the small convex solids that collision works with.
//
// Every block form and every form complement has one (built from its faces with
// the block catalogue), entities get boxes from their bounds and orientation,
// and the simulation keeps one tiny box as the shape of a point. Separating-
// axis tests walk the faces (a face and its exact opposite are tested together:
// the second of a pair is skipped) and the vertices; centre and radius give a
// quick bounding-sphere rejection.
//
// An envelope is a plain value of fixed size, copied, compared and stored as
// its bytes (660 of them, no padding). Its half-edges come in twin pairs:
// half-edges 2k and 2k + 1 are the same edge in opposite directions. Each face
// boundary is a cycle of `next` links running counter-clockwise as seen from
// outside (the block faces themselves are wound clockwise).
//
// Every limit here is an invariant of our own geometry, so overflowing one is
// fatal; nothing is reported through the error trace.
//
// Serialized form (660 bytes, little-endian, field by field in record order):
//
//   int32        nb_vertices
//   8 x 3 float  vertices
//   int32        nb_half_edges
//   26 x int32   origin, face_index, next
//   int32        nb_faces
//   7 x          3 float normal, int32 type, first_half_edge, opposite,
//                source_index, nb_face_vertices
//   3 float      center
//   float        radius
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_quaternions.h"

#define ENVELOPE_VERTEX_MAX_QTY 8
#define ENVELOPE_EDGE_MAX_QTY 13
#define ENVELOPE_FACE_MAX_QTY 7

// A box.
#define ENVELOPE_VERTEX_STD_QTY 8
#define ENVELOPE_FACE_STD_QTY 6
#define ENVELOPE_EDGE_STD_QTY 12

#define ENVELOPE_FACE_INDEX_UNASSIGNED ( -1 )

// Face types for the separating-axis tests.
#define NORMAL_TYPE_SINGLE 0       // no parallel face
#define NORMAL_TYPE_PAIR_FIRST 1   // an exactly opposite face comes later (`opposite`)
#define NORMAL_TYPE_PAIR_SECOND 2  // that later face; skipped by the tests

#define ENVELOPE_SERIALIZED_SIZE 660

struct envelope_half_edge_t {
    int32_t origin;      // vertex the half-edge starts at
    int32_t face_index;  // face on its left, or ENVELOPE_FACE_INDEX_UNASSIGNED
    int32_t next;        // following half-edge around the same face
};

struct envelope_face_t {
    vec3_t normal;             // unit, outward
    int32_t type;              // NORMAL_TYPE_*
    int32_t first_half_edge;   // entry into the face's boundary cycle
    int32_t opposite;          // the paired face, -1 for a single face
    int32_t source_index;      // quad or triangle it was made from; -1 for box faces
    int32_t nb_face_vertices;  // 4 or 3
};

struct envelope_t {
    int32_t nb_vertices;
    vec3_t vertices[ ENVELOPE_VERTEX_MAX_QTY ];
    int32_t nb_half_edges;  // always even
    envelope_half_edge_t half_edges[ ENVELOPE_EDGE_MAX_QTY * 2 ];
    int32_t nb_faces;
    envelope_face_t faces[ ENVELOPE_FACE_MAX_QTY ];
    vec3_t center;  // mean of the vertices
    float radius;   // farthest vertex from the origin of the shape's frame
};

static_assert( sizeof( envelope_t ) == ENVELOPE_SERIALIZED_SIZE, "envelopes are stored as 660 plain bytes" );

// The tiny box (+-0.005 on every axis, unturned) that stands for a point.
// Filled by EnvelopeStaticInit at start-up, read-only afterwards.
extern envelope_t envelope_point;
void EnvelopeStaticInit( void );

// Index of the vertex with exactly these coordinates, appended if new (a ninth
// distinct vertex is fatal). Keeps the radius up to date.
int32_t envelope_add_vertex( envelope_t *envelope, const vec3_t *vertex );
// The half-edge from -> to, assigned to face: the free twin of an existing
// edge to -> from when there is one, else the even half of a new pair.
// `next` is left alone.
int32_t envelope_add_halfedge( envelope_t *envelope, int32_t from, int32_t to, int32_t face );
// The linked boundary of the face (a, b, c, d) wound clockwise from outside:
// a->d, d->c, c->b, b->a. Returns its first half-edge.
int32_t envelope_add_quad_halfedges( envelope_t *envelope, int32_t a, int32_t b, int32_t c, int32_t d,
                                     int32_t face );
// The same for a triangle (a, b, c): a->c, c->b, b->a.
int32_t envelope_add_triangle_halfedges( envelope_t *envelope, int32_t a, int32_t b, int32_t c, int32_t face );
// Appends a face, pairing it with the first earlier face of exactly opposite
// normal.
void envelope_add_face( envelope_t *envelope, const vec3_t *normal, int32_t first_half_edge, int32_t source_index,
                        int32_t nb_face_vertices );

// The envelope of a block form or complement from its block_quad_t and
// block_triangle_t arrays, whose normals must already be computed.
void envelope_from_faces( const MArray *quads, const MArray *triangles, envelope_t *envelope );
// The box of the bounds turned about the shape's origin by rotation.
void bounds_and_angle_axis_to_envelope( const bounds_t *bounds, const angle_axis_t *rotation, envelope_t *envelope );
// Face normals and pairing of a box from its 8 vertices.
void cuboid_envelope_compute_projection_axes( envelope_t *envelope );
// Axis-aligned bounds of the vertices (vertex 0 alone for fewer than two).
void envelope_compute_bounds( const envelope_t *envelope, bounds_t *bounds );

// Appends the 660-byte form. 0 or 1 (allocation).
int32_t envelope_serialize( const envelope_t *envelope, MArray *bytes );
// Reads the 660-byte form; short input or counts beyond the limits clear
// *valid and still return 0.
int32_t envelope_deserialize( envelope_t *envelope, const MArray *bytes, int32_t *cursor, bool *valid );
