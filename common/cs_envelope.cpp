/*
 * Builds convex shapes called envelopes: deduplicated vertices, half-edges stored as twin pairs,
 * and faces whose normals are linked to their exact opposites. envelope_from_faces assembles one
 * from block quads and triangles through the vertex, half-edge and face builders, then sets the
 * centre to the vertex mean. bounds_and_angle_axis_to_envelope builds a rotated box instead and
 * keeps recent results in a per-thread cache. The envelope is written to and read from a
 * fixed-size byte record, and reading goes into a copy that must pass an index check before it
 * replaces the target.
 */
#include "cs_envelope.h"

#include <cmath>
#include <cstring>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "common\\cs_envelope.cpp" };

// As a global it stays zeroed until EnvelopeStaticInit fills it.
envelope_t envelope_point;

void EnvelopeStaticInit( void ) {
    static const bounds_t point_bounds = { -0.005f, -0.005f, -0.005f, 0.005f, 0.005f, 0.005f };
    static const angle_axis_t unturned = { 0.0f, { 0.0f, 1.0f, 0.0f } };
    // This is a cube of half-width 0.005 around the origin, turned by angle 0, and it is built
    // through the same cache as every other box.
    bounds_and_angle_axis_to_envelope( &point_bounds, &unturned, &envelope_point );
}

// Square root in double, reciprocal in float: the one way every normal of a
// shape is scaled, so that opposite faces negate each other bit for bit.
static void EnvelopeNormalize( const vec3_t *v, vec3_t *out ) {
    float dot = v->x * v->x + v->y * v->y + v->z * v->z;
    float inverse_length = 1.0f / (float)std::sqrt( (double)dot );
    out->x = v->x * inverse_length;
    out->y = v->y * inverse_length;
    out->z = v->z * inverse_length;
}

int32_t envelope_add_vertex( envelope_t *envelope, const vec3_t *vertex ) {
    // Exact comparison on purpose: faces of one form share corners bit for bit,
    // and anything looser could merge two corners of a thin shape.
    for ( int32_t i = 0; i < envelope->nb_vertices; i++ ) {
        const vec3_t *v = &envelope->vertices[ i ];
        if ( v->x == vertex->x && v->y == vertex->y && v->z == vertex->z ) {
            return i;
        }
    }
    int32_t vertex_idx = envelope->nb_vertices;
    // A new corner needs a free slot; running out is a fatal assertion.
    M_ASSERT( vertex_idx < ENVELOPE_VERTEX_MAX_QTY );
    // The radius grows to the farthest vertex from the origin, not from the centre, starting from
    // the zero left by memset: vertex (3, 4, 0) raises it to 5.
    float length = (float)std::sqrt(
        (double)( vertex->x * vertex->x + vertex->y * vertex->y + vertex->z * vertex->z ) );
    if ( length > envelope->radius ) {
        envelope->radius = length;
    }
    envelope->vertices[ vertex_idx ] = *vertex;
    envelope->nb_vertices = vertex_idx + 1;
    return vertex_idx;
}

int32_t envelope_add_halfedge( envelope_t *envelope, int32_t from, int32_t to, int32_t face ) {
    // Half-edges come in pairs. The even one belongs to the face that created the edge, and the
    // odd twin runs the other way, unowned until the neighbouring face walks the same edge in
    // reverse and claims it.
    for ( int32_t k = 0; k + 1 < envelope->nb_half_edges; k += 2 ) {
        envelope_half_edge_t *even = &envelope->half_edges[ k ];
        envelope_half_edge_t *twin_edge = &envelope->half_edges[ k + 1 ];
        if ( even->origin == to && twin_edge->origin == from ) {
            // The neighbouring face already made this edge; we are its other side.
            M_ASSERT( twin_edge->face_index == ENVELOPE_FACE_INDEX_UNASSIGNED );
            twin_edge->face_index = face;
            return k + 1;
        }
    }
    int32_t half_edge_idx = envelope->nb_half_edges;
    M_ASSERT( half_edge_idx + 2 <= ENVELOPE_EDGE_MAX_QTY * 2 );
    envelope->half_edges[ half_edge_idx ].origin = from;
    envelope->half_edges[ half_edge_idx ].face_index = face;
    envelope->half_edges[ half_edge_idx + 1 ].origin = to;
    // A twin that no face claims stays unassigned, which the consistency check accepts, so an open
    // shape still loads.
    envelope->half_edges[ half_edge_idx + 1 ].face_index = ENVELOPE_FACE_INDEX_UNASSIGNED;
    envelope->nb_half_edges = half_edge_idx + 2;
    // The returned index is the even half-edge, the one owned by face.
    return half_edge_idx;
}

// Links the boundary cycle through the given corners in the given order.
static int32_t EnvelopeAddBoundary( envelope_t *envelope, const int32_t *corners, int32_t nb_corners, int32_t face ) {
    // Four slots suffice because the only callers pass 3 or 4 corners.
    int32_t edges[ 4 ];
    for ( int32_t i = 0; i < nb_corners; i++ ) {
        edges[ i ] = envelope_add_halfedge( envelope, corners[ i ], corners[ ( i + 1 ) % nb_corners ], face );
    }
    for ( int32_t i = 0; i < nb_corners; i++ ) {
        // The next links are set only after every edge exists, because a reused twin's index is
        // known only once its call returns. The modulo closes the cycle back to the first edge,
        // and edges[0] leaves the first corner.
        envelope->half_edges[ edges[ i ] ].next = edges[ ( i + 1 ) % nb_corners ];
    }
    return edges[ 0 ];
}

// The block faces run clockwise from outside; walking their corners backwards
// makes the envelope's boundaries run counter-clockwise.
int32_t envelope_add_quad_halfedges( envelope_t *envelope, int32_t a, int32_t b, int32_t c, int32_t d,
                                     int32_t face ) {
    // Corners a, b, c, d become the cycle a -> d -> c -> b -> a.
    const int32_t corners[ 4 ] = { a, d, c, b };
    return EnvelopeAddBoundary( envelope, corners, 4, face );
}

int32_t envelope_add_triangle_halfedges( envelope_t *envelope, int32_t a, int32_t b, int32_t c, int32_t face ) {
    // Corners a, b, c become the cycle a -> c -> b -> a.
    const int32_t corners[ 3 ] = { a, c, b };
    return EnvelopeAddBoundary( envelope, corners, 3, face );
}

void envelope_add_face( envelope_t *envelope, const vec3_t *normal, int32_t first_half_edge, int32_t source_index,
                        int32_t nb_face_vertices ) {
    M_ASSERT( envelope->nb_faces < ENVELOPE_FACE_MAX_QTY );
    int32_t new_index = envelope->nb_faces;
    envelope_face_t *added = &envelope->faces[ new_index ];
    // The new face starts unpaired; the search below may pair it with an earlier face.
    added->type = NORMAL_TYPE_SINGLE;
    added->opposite = -1;
    for ( int32_t i = 0; i < envelope->nb_faces; i++ ) {
        envelope_face_t *face = &envelope->faces[ i ];
        // A match needs the bitwise negation of each component, which is why all normals of a
        // shape go through one scaling route. The loop stops at the first match.
        if ( face->normal.x == -normal->x && face->normal.y == -normal->y && face->normal.z == -normal->z ) {
            // A convex solid has at most one face per outward direction, so
            // the opposite face cannot already have a partner.
            M_ASSERT( face->type == NORMAL_TYPE_SINGLE );
            face->type = NORMAL_TYPE_PAIR_FIRST;
            face->opposite = new_index;
            added->type = NORMAL_TYPE_PAIR_SECOND;
            added->opposite = i;
            break;
        }
    }
    added->normal = *normal;
    added->first_half_edge = first_half_edge;
    added->source_index = source_index;
    added->nb_face_vertices = nb_face_vertices;
    envelope->nb_faces = new_index + 1;
}

void envelope_from_faces( const MArray *quads, const MArray *triangles, envelope_t *envelope ) {
    // Unused slots are zeroed too, so equal shapes are equal bytes.
    memset( envelope, 0, sizeof( *envelope ) );
    int32_t nb_quads = MArraySize( quads );
    for ( int32_t i = 0; i < nb_quads; i++ ) {
        const block_quad_t *quad = &MARRAY_AT( quads, block_quad_t, i );
        int32_t a = envelope_add_vertex( envelope, &quad->vertices[ 0 ] );
        int32_t b = envelope_add_vertex( envelope, &quad->vertices[ 1 ] );
        int32_t c = envelope_add_vertex( envelope, &quad->vertices[ 2 ] );
        int32_t d = envelope_add_vertex( envelope, &quad->vertices[ 3 ] );
        // Quad i owns face index i and triangle j owns nb_quads + j, matching the order faces are
        // appended, so a half-edge's face_index is the face's slot. source_index is the index
        // within its own list, and nb_face_vertices tells which list it is.
        int32_t first = envelope_add_quad_halfedges( envelope, a, b, c, d, i );
        envelope_add_face( envelope, &quad->normal, first, i, 4 );
    }
    int32_t nb_triangles = MArraySize( triangles );
    for ( int32_t j = 0; j < nb_triangles; j++ ) {
        const block_triangle_t *triangle = &MARRAY_AT( triangles, block_triangle_t, j );
        int32_t a = envelope_add_vertex( envelope, &triangle->vertices[ 0 ].position );
        int32_t b = envelope_add_vertex( envelope, &triangle->vertices[ 1 ].position );
        int32_t c = envelope_add_vertex( envelope, &triangle->vertices[ 2 ].position );
        int32_t first = envelope_add_triangle_halfedges( envelope, a, b, c, nb_quads + j );
        envelope_add_face( envelope, &triangle->normal, first, j, 3 );
    }
    if ( envelope->nb_vertices == 0 ) {
        // The complement of the full cube: no solid, no centre. Nothing reads
        // it; zero is kinder to a reader than the NaN of 0 / 0.
        return;
    }
    // The centre is the mean of the distinct vertices, since shared corners were merged, not the
    // centroid of the volume. A box's 8 corners average to its middle.
    vec3_t sum = { 0.0f, 0.0f, 0.0f };
    for ( int32_t i = 0; i < envelope->nb_vertices; i++ ) {
        sum.x += envelope->vertices[ i ].x;
        sum.y += envelope->vertices[ i ].y;
        sum.z += envelope->vertices[ i ].z;
    }
    float scale = 1.0f / (float)envelope->nb_vertices;
    envelope->center.x = sum.x * scale;
    envelope->center.y = sum.y * scale;
    envelope->center.z = sum.z * scale;
}

void cuboid_envelope_compute_projection_axes( envelope_t *envelope ) {
    // This relies on BoxEnvelopeBuild's corner order, where bit 0, 1 or 2 of a corner's index
    // selects the max side in x, y or z. Faces 0 to 2 take the box axes as normals, faces 3 to 5
    // take their exact negations, and each pair is linked.
    M_ASSERT( envelope->nb_vertices == ENVELOPE_VERTEX_STD_QTY );
    M_ASSERT( envelope->nb_faces == ENVELOPE_FACE_STD_QTY );
    const vec3_t *v = envelope->vertices;
    // Vertices 1, 2 and 4 are vertex 0 moved along x, y and z of the box.
    static const int32_t axis_vertex[ 3 ] = { 1, 2, 4 };
    for ( int32_t k = 0; k < 3; k++ ) {
        const vec3_t *w = &v[ axis_vertex[ k ] ];
        vec3_t edge = { w->x - v[ 0 ].x, w->y - v[ 0 ].y, w->z - v[ 0 ].z };
        envelope_face_t *face = &envelope->faces[ k ];
        envelope_face_t *opposite = &envelope->faces[ k + 3 ];
        EnvelopeNormalize( &edge, &face->normal );
        opposite->normal.x = -face->normal.x;
        opposite->normal.y = -face->normal.y;
        opposite->normal.z = -face->normal.z;
        face->type = NORMAL_TYPE_PAIR_FIRST;
        face->opposite = k + 3;
        opposite->type = NORMAL_TYPE_PAIR_SECOND;
        opposite->opposite = k;
    }
}

static void BoxEnvelopeBuild( const bounds_t *bounds, const angle_axis_t *rotation, envelope_t *envelope ) {
    memset( envelope, 0, sizeof( *envelope ) );
    // The farthest corner before turning: a rotation about the origin keeps it.
    double far_x = std::fmax( std::fabs( (double)bounds->min_x ), std::fabs( (double)bounds->max_x ) );
    // With x bounds -1 .. 2, far_x is 2.
    double far_y = std::fmax( std::fabs( (double)bounds->min_y ), std::fabs( (double)bounds->max_y ) );
    double far_z = std::fmax( std::fabs( (double)bounds->min_z ), std::fabs( (double)bounds->max_z ) );
    envelope->radius = (float)std::sqrt( far_x * far_x + far_y * far_y + far_z * far_z );

    envelope->nb_half_edges = 0;
    envelope->nb_vertices = ENVELOPE_VERTEX_STD_QTY;
    envelope->nb_faces = ENVELOPE_FACE_STD_QTY;
    for ( int32_t k = 0; k < ENVELOPE_VERTEX_STD_QTY; k++ ) {
        // Corner 5 (bits 0 and 2) is (max_x, min_y, max_z).
        vec3_t corner = { ( k & 1 ) ? bounds->max_x : bounds->min_x, ( k & 2 ) ? bounds->max_y : bounds->min_y,
                          ( k & 4 ) ? bounds->max_z : bounds->min_z };
        Vec3RotateByAngleAxis( rotation, &corner, &envelope->vertices[ k ] );
    }
    // The rotation is about the origin, so the centre of a box lying off the origin moves with it.
    vec3_t center = { ( bounds->min_x + bounds->max_x ) * 0.5f, ( bounds->min_y + bounds->max_y ) * 0.5f,
                      ( bounds->min_z + bounds->max_z ) * 0.5f };
    Vec3RotateByAngleAxis( rotation, &center, &envelope->center );

    // The face loop below fills only the half-edge fields, leaving these normals and pairings
    // untouched.
    cuboid_envelope_compute_projection_axes( envelope );

    // Corner lists per face, wound like block faces (clockwise from outside).
    static const int32_t box_faces[ ENVELOPE_FACE_STD_QTY ][ 4 ] = {
        { 7, 3, 1, 5 }, { 2, 3, 7, 6 }, { 6, 7, 5, 4 }, { 2, 6, 4, 0 }, { 4, 5, 1, 0 }, { 3, 2, 0, 1 } };
    for ( int32_t k = 0; k < ENVELOPE_FACE_STD_QTY; k++ ) {
        const int32_t *f = box_faces[ k ];
        envelope_face_t *face = &envelope->faces[ k ];
        face->first_half_edge = envelope_add_quad_halfedges( envelope, f[ 0 ], f[ 1 ], f[ 2 ], f[ 3 ], k );
        // Box faces come from no block quad, hence -1.
        face->source_index = -1;
        face->nb_face_vertices = 4;
    }
    // This checks that each edge was found and claimed by its second face rather than created
    // twice.
    M_ASSERT( envelope->nb_half_edges == ENVELOPE_EDGE_STD_QTY * 2 );
}

// Collision builds the same boxes over and over: every body that another one
// passes near, every tick, turned by an orientation that rarely changes. The
// last boxes built are kept per thread, keyed by the exact bits of the bounds
// and the rotation; the build depends on nothing else, so a kept box is the
// very bytes that building it again would give.
#define BOX_ENVELOPE_CACHE_QTY 64
#define BOX_ENVELOPE_KEY_WORDS 10

struct box_envelope_cache_entry_t {
    // The raw bits of the bounds followed by those of the rotation.
    uint32_t key[ BOX_ENVELOPE_KEY_WORDS ];
    // An empty slot never matches, whatever its key bits hold.
    bool used;
    envelope_t envelope;
};

// Being thread_local, each thread has its own slots and needs no locking. Each key maps to exactly
// one slot, so a new key evicts whatever that slot held.
static thread_local box_envelope_cache_entry_t box_envelope_cache[ BOX_ENVELOPE_CACHE_QTY ];

void bounds_and_angle_axis_to_envelope( const bounds_t *bounds, const angle_axis_t *rotation, envelope_t *envelope ) {
    static_assert( sizeof( bounds_t ) + sizeof( angle_axis_t ) == sizeof( uint32_t ) * BOX_ENVELOPE_KEY_WORDS,
                   "the key is the bounds and the rotation, unpadded" );
    uint32_t key[ BOX_ENVELOPE_KEY_WORDS ];
    // Keys compare bits rather than values, so 0.0 and -0.0 are different keys. That only causes a
    // miss, never a wrong hit.
    memcpy( key, bounds, sizeof( bounds_t ) );
    memcpy( (uint8_t *)key + sizeof( bounds_t ), rotation, sizeof( angle_axis_t ) );
    uint32_t hash = 2166136261u;  // FNV-1a over the words
    for ( int32_t i = 0; i < BOX_ENVELOPE_KEY_WORDS; i++ ) {
        hash = ( hash ^ key[ i ] ) * 16777619u;
    }
    // Folding the high half into the low one lets all the hash bits reach the modulo, which keeps
    // only the low 6.
    box_envelope_cache_entry_t *entry = &box_envelope_cache[ ( hash ^ ( hash >> 16 ) ) % BOX_ENVELOPE_CACHE_QTY ];
    if ( entry->used && memcmp( entry->key, key, sizeof( key ) ) == 0 ) {
        *envelope = entry->envelope;
        return;
    }
    // The box is built straight into the slot, and BoxEnvelopeBuild clears it first, so nothing of
    // the evicted box remains.
    BoxEnvelopeBuild( bounds, rotation, &entry->envelope );
    memcpy( entry->key, key, sizeof( key ) );
    entry->used = true;
    *envelope = entry->envelope;
}

void envelope_compute_bounds( const envelope_t *envelope, bounds_t *bounds ) {
    const vec3_t *v = envelope->vertices;
    // The bounds are seeded from vertex 0 and widened by each other vertex.
    bounds->min_x = bounds->max_x = v[ 0 ].x;
    bounds->min_y = bounds->max_y = v[ 0 ].y;
    bounds->min_z = bounds->max_z = v[ 0 ].z;
    for ( int32_t i = 1; i < envelope->nb_vertices; i++ ) {
        bounds->min_x = std::fmin( bounds->min_x, v[ i ].x );
        bounds->min_y = std::fmin( bounds->min_y, v[ i ].y );
        bounds->min_z = std::fmin( bounds->min_z, v[ i ].z );
        bounds->max_x = std::fmax( bounds->max_x, v[ i ].x );
        bounds->max_y = std::fmax( bounds->max_y, v[ i ].y );
        bounds->max_z = std::fmax( bounds->max_z, v[ i ].z );
    }
}

// --- Serialized form -------------------------------------------------------------

static int32_t EnvelopeAppendVec3( MArray *bytes, const vec3_t *v ) {
    // Evaluation stops at the first failing append.
    if ( MArrayUint8AppendFloat( bytes, v->x ) != SUCCESS || MArrayUint8AppendFloat( bytes, v->y ) != SUCCESS ||
         MArrayUint8AppendFloat( bytes, v->z ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static void EnvelopeReadVec3( const MArray *bytes, int32_t *cursor, bool *valid, vec3_t *v ) {
    MArrayUint8ReadFloat( bytes, cursor, valid, &v->x );
    MArrayUint8ReadFloat( bytes, cursor, valid, &v->y );
    MArrayUint8ReadFloat( bytes, cursor, valid, &v->z );
}

int32_t envelope_serialize( const envelope_t *envelope, MArray *bytes ) {
    // Reserve once: the whole record goes in or nothing does.
    if ( MArrayInsertPrepare( bytes, ENVELOPE_SERIALIZED_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Results are OR-ed so that a failure of any append, however late, is reported.
    int32_t result = MArrayUint8AppendInt32( bytes, envelope->nb_vertices );
    // Every slot is written, used or not, so the record always has the same length. Together with
    // the zeroed unused slots, this makes equal shapes give equal bytes.
    for ( int32_t i = 0; i < ENVELOPE_VERTEX_MAX_QTY; i++ ) {
        result |= EnvelopeAppendVec3( bytes, &envelope->vertices[ i ] );
    }
    result |= MArrayUint8AppendInt32( bytes, envelope->nb_half_edges );
    for ( int32_t i = 0; i < ENVELOPE_EDGE_MAX_QTY * 2; i++ ) {
        const envelope_half_edge_t *h = &envelope->half_edges[ i ];
        result |= MArrayUint8AppendInt32( bytes, h->origin );
        result |= MArrayUint8AppendInt32( bytes, h->face_index );
        result |= MArrayUint8AppendInt32( bytes, h->next );
    }
    result |= MArrayUint8AppendInt32( bytes, envelope->nb_faces );
    for ( int32_t i = 0; i < ENVELOPE_FACE_MAX_QTY; i++ ) {
        const envelope_face_t *f = &envelope->faces[ i ];
        result |= EnvelopeAppendVec3( bytes, &f->normal );
        result |= MArrayUint8AppendInt32( bytes, f->type );
        result |= MArrayUint8AppendInt32( bytes, f->first_half_edge );
        result |= MArrayUint8AppendInt32( bytes, f->opposite );
        result |= MArrayUint8AppendInt32( bytes, f->source_index );
        result |= MArrayUint8AppendInt32( bytes, f->nb_face_vertices );
    }
    result |= EnvelopeAppendVec3( bytes, &envelope->center );
    result |= MArrayUint8AppendFloat( bytes, envelope->radius );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Indices that the readers of an envelope follow without checking.
static bool EnvelopeIsConsistent( const envelope_t *e ) {
    // The half-edge count must be even because half-edges exist only as twin pairs.
    if ( e->nb_vertices < 0 || e->nb_vertices > ENVELOPE_VERTEX_MAX_QTY || e->nb_half_edges < 0 ||
         e->nb_half_edges > ENVELOPE_EDGE_MAX_QTY * 2 || ( e->nb_half_edges & 1 ) != 0 || e->nb_faces < 0 ||
         e->nb_faces > ENVELOPE_FACE_MAX_QTY ) {
        return false;
    }
    for ( int32_t i = 0; i < e->nb_half_edges; i++ ) {
        const envelope_half_edge_t *h = &e->half_edges[ i ];
        // face_index may equal ENVELOPE_FACE_INDEX_UNASSIGNED for an unclaimed twin. next must
        // stay within the used half-edges.
        if ( h->origin < 0 || h->origin >= e->nb_vertices || h->next < 0 || h->next >= e->nb_half_edges ||
             h->face_index < ENVELOPE_FACE_INDEX_UNASSIGNED || h->face_index >= e->nb_faces ) {
            return false;
        }
    }
    for ( int32_t i = 0; i < e->nb_faces; i++ ) {
        const envelope_face_t *f = &e->faces[ i ];
        // An opposite of -1 means the face has no pair. Normals, type and source_index are not
        // checked.
        if ( f->first_half_edge < 0 || f->first_half_edge >= e->nb_half_edges ||
             ( f->nb_face_vertices != 3 && f->nb_face_vertices != 4 ) || f->opposite < -1 ||
             f->opposite >= e->nb_faces ) {
            return false;
        }
    }
    return true;
}

int32_t envelope_deserialize( envelope_t *envelope, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The record is read ahead of the cursor into a copy, whatever flag comes
    // in: the envelope and the cursor change only once all of it is there
    // and holds together.
    int32_t at = *cursor;
    // A local flag is used so that the outcome of this record alone decides whether it is
    // accepted.
    bool read = true;
    envelope_t e;
    MArrayUint8ReadInt32( bytes, &at, &read, &e.nb_vertices );
    for ( int32_t i = 0; i < ENVELOPE_VERTEX_MAX_QTY; i++ ) {
        EnvelopeReadVec3( bytes, &at, &read, &e.vertices[ i ] );
    }
    MArrayUint8ReadInt32( bytes, &at, &read, &e.nb_half_edges );
    for ( int32_t i = 0; i < ENVELOPE_EDGE_MAX_QTY * 2; i++ ) {
        envelope_half_edge_t *h = &e.half_edges[ i ];
        MArrayUint8ReadInt32( bytes, &at, &read, &h->origin );
        MArrayUint8ReadInt32( bytes, &at, &read, &h->face_index );
        MArrayUint8ReadInt32( bytes, &at, &read, &h->next );
    }
    MArrayUint8ReadInt32( bytes, &at, &read, &e.nb_faces );
    for ( int32_t i = 0; i < ENVELOPE_FACE_MAX_QTY; i++ ) {
        envelope_face_t *f = &e.faces[ i ];
        EnvelopeReadVec3( bytes, &at, &read, &f->normal );
        MArrayUint8ReadInt32( bytes, &at, &read, &f->type );
        MArrayUint8ReadInt32( bytes, &at, &read, &f->first_half_edge );
        MArrayUint8ReadInt32( bytes, &at, &read, &f->opposite );
        MArrayUint8ReadInt32( bytes, &at, &read, &f->source_index );
        MArrayUint8ReadInt32( bytes, &at, &read, &f->nb_face_vertices );
    }
    EnvelopeReadVec3( bytes, &at, &read, &e.center );
    MArrayUint8ReadFloat( bytes, &at, &read, &e.radius );
    // On failure, both *envelope and *cursor are left as they were.
    if ( !read ) {
        *valid = false;
        return SUCCESS;
    }
    if ( !EnvelopeIsConsistent( &e ) ) {
        *valid = false;
        return SUCCESS;
    }
    *envelope = e;
    *cursor = at;
    return SUCCESS;
}
