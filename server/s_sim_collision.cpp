#include "s_sim_collision.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_terrain.h"
#include "s_entity.h"
#include "s_entity_index.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_sim_vec3.h"

static const error_module_t error_module[] = { "server\\s_sim_collision.cpp" };

// --- Small vector helpers ---------------------------------------------------------

static inline vec3_t V3Cross( const vec3_t &a, const vec3_t &b ) {
    return V3( a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x );
}
static inline float V3Length( const vec3_t &a ) { return std::sqrt( V3Dot( a, a ) ); }
static inline bool V3IsFinite( const vec3_t &a ) {
    return std::isfinite( a.x ) && std::isfinite( a.y ) && std::isfinite( a.z );
}

// --- Neighbourhood ------------------------------------------------------------------

bool CollisionChunkIsLoaded( const Chunk3d *chunk ) {
    return chunk != NULL && ( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_TERRAIN ) != 0 &&
           PersistentData3dHasBlocks( &chunk->persistent );
}

bool ChunkDxIsImmediateNeighbour( const vec3i_t *chunk_dx ) {
    return chunk_dx->x >= -1 && chunk_dx->x <= 1 && chunk_dx->y >= -1 && chunk_dx->y <= 1 && chunk_dx->z >= -1 &&
           chunk_dx->z <= 1;
}

int32_t ChunkDxToNeighbourIdx( const vec3i_t *chunk_dx ) {
    M_ASSERT( ChunkDxIsImmediateNeighbour( chunk_dx ) );
    return chunk_dx->x + 3 * chunk_dx->y + 9 * chunk_dx->z + 13;
}

// --- Envelopes ----------------------------------------------------------------------

static inline vec3_t EnvelopeFaceReference( const envelope_t *e, int32_t face ) {
    return e->vertices[ e->half_edges[ e->faces[ face ].first_half_edge ].origin ];
}

// B's deepest and highest vertex along n: the first found on ties.
static inline void EnvelopeLowestAndHighest( const envelope_t *b, const vec3_t &n, int32_t *low, int32_t *high ) {
    *low = 0;
    *high = 0;
    float low_dot = V3Dot( b->vertices[ 0 ], n );
    float high_dot = low_dot;
    for ( int32_t i = 1; i < b->nb_vertices; i++ ) {
        float d = V3Dot( b->vertices[ i ], n );
        if ( d < low_dot ) {
            low_dot = d;
            *low = i;
        }
        if ( d > high_dot ) {
            high_dot = d;
            *high = i;
        }
    }
}

// How far the vertex lies outside the face through reference + offset.
static inline float EnvelopeFaceDistance( const vec3_t &vertex, const vec3_t &reference, const vec3_t &offset,
                                          const vec3_t &normal ) {
    const vec3_t v = V3Add( reference, offset );
    return V3Dot( V3Sub( vertex, v ), normal );
}

bool EnvelopeFaceAxesTest( const envelope_t *a, const vec3_t *offset, const envelope_t *b, float *penetration,
                           int32_t *face ) {
    float best_penetration = FLT_MAX;
    int32_t best_face = -1;
    for ( int32_t f = 0; f < a->nb_faces; f++ ) {
        const envelope_face_t *af = &a->faces[ f ];
        if ( af->type == NORMAL_TYPE_PAIR_SECOND ) {
            continue;  // tested with its partner
        }
        const vec3_t n = af->normal;
        int32_t low;
        int32_t high;
        EnvelopeLowestAndHighest( b, n, &low, &high );
        float d = EnvelopeFaceDistance( b->vertices[ low ], EnvelopeFaceReference( a, f ), *offset, n );
        if ( d > COLLISION_SEPARATION_LIMIT ) {
            return false;
        }
        int32_t found = f;
        if ( af->type == NORMAL_TYPE_PAIR_FIRST ) {
            // The flat side of the pair: B's highest vertex against the partner face.
            int32_t partner = af->opposite;
            float d2 = EnvelopeFaceDistance( b->vertices[ high ], EnvelopeFaceReference( a, partner ), *offset,
                                             a->faces[ partner ].normal );
            if ( d2 > COLLISION_SEPARATION_LIMIT ) {
                return false;
            }
            if ( d2 > d ) {
                d = d2;
                found = partner;
            }
        }
        if ( -d < best_penetration ) {
            best_penetration = -d;
            best_face = found;
        }
    }
    *penetration = best_penetration;
    *face = best_face;
    return true;
}

// The edge pairs whose arcs cross on the sphere of face normals and are not
// parallel, A's edges outermost: visit( index of the first vertex of A's
// edge, index of the first vertex of B's edge, unit e1 x e2 ) for each, until
// a visit returns true (and then true). None of it depends on where A stands.
template <typename Visit>
static inline bool EnvelopeEdgeAxesVisit( const envelope_t *a, const envelope_t *b, Visit visit ) {
    // B's edges once, not once per edge of A: first vertex, direction, the
    // two faces that meet there, and the direction against each face normal
    // of A. The Gauss-map tests then only look dot products up.
    struct edge_t {
        int32_t start;  // vertex index
        vec3_t direction;
        int32_t left;   // face of the first half-edge
        int32_t right;  // face of its twin
        float along_a_faces[ ENVELOPE_FACE_MAX_QTY ];
    };
    edge_t b_edges[ ENVELOPE_EDGE_MAX_QTY ];
    int32_t nb_b_edges = 0;
    for ( int32_t j = 0; j + 1 < b->nb_half_edges; j += 2 ) {
        const envelope_half_edge_t *g0 = &b->half_edges[ j ];
        const envelope_half_edge_t *g1 = &b->half_edges[ j + 1 ];
        if ( g0->face_index < 0 || g1->face_index < 0 ) {
            continue;
        }
        edge_t *edge = &b_edges[ nb_b_edges++ ];
        edge->start = g0->origin;
        edge->direction = V3Sub( b->vertices[ g1->origin ], b->vertices[ g0->origin ] );
        edge->left = g0->face_index;
        edge->right = g1->face_index;
        for ( int32_t f = 0; f < a->nb_faces; f++ ) {
            edge->along_a_faces[ f ] = V3Dot( edge->direction, a->faces[ f ].normal );
        }
    }
    for ( int32_t i = 0; i + 1 < a->nb_half_edges; i += 2 ) {
        const envelope_half_edge_t *h0 = &a->half_edges[ i ];
        const envelope_half_edge_t *h1 = &a->half_edges[ i + 1 ];
        if ( h0->face_index < 0 || h1->face_index < 0 ) {
            continue;
        }
        const vec3_t e1 = V3Sub( a->vertices[ h1->origin ], a->vertices[ h0->origin ] );
        const int32_t p = h0->face_index;
        const int32_t q = h1->face_index;
        float along_b_faces[ ENVELOPE_FACE_MAX_QTY ];
        for ( int32_t g = 0; g < b->nb_faces; g++ ) {
            along_b_faces[ g ] = V3Dot( e1, b->faces[ g ].normal );
        }
        float e1_length = -1.0f;
        for ( int32_t j = 0; j < nb_b_edges; j++ ) {
            const edge_t *edge = &b_edges[ j ];
            // Gauss map: the arc p-q of A and the arc -r..-s of B must cross,
            // else this pair's axis cannot be the one of least penetration.
            const float e1_r = along_b_faces[ edge->left ];
            if ( !( along_b_faces[ edge->right ] * e1_r < 0.0f ) ) {
                continue;
            }
            const float e2_q = edge->along_a_faces[ q ];
            if ( !( edge->along_a_faces[ p ] * e2_q < 0.0f ) || !( e2_q * e1_r < 0.0f ) ) {
                continue;
            }
            vec3_t n = V3Cross( e1, edge->direction );
            float length = V3Length( n );
            if ( e1_length < 0.0f ) {
                e1_length = V3Length( e1 );
            }
            if ( length < COLLISION_EDGE_PARALLEL_LIMIT * e1_length * V3Length( edge->direction ) ) {
                continue;
            }
            if ( visit( h0->origin, edge->start, V3Scale( n, 1.0f / length ) ) ) {
                return true;
            }
        }
    }
    return false;
}

// The separation along an edge pair's axis, turned to point from A's centre
// towards A's edge, A at offset; *axis gets the turned axis.
static inline float EnvelopeEdgeSeparation( const vec3_t &a_vertex, const vec3_t &b_start, vec3_t n,
                                            const vec3_t &a_center, const vec3_t &offset, vec3_t *axis ) {
    const vec3_t a0 = V3Add( a_vertex, offset );
    if ( V3Dot( n, V3Sub( a0, a_center ) ) < 0.0f ) {
        n = V3Scale( n, -1.0f );
    }
    *axis = n;
    return V3Dot( V3Sub( b_start, a0 ), n );
}

bool EnvelopeEdgeAxesTest( const envelope_t *a, const vec3_t *offset, const envelope_t *b, float *penetration,
                           vec3_t *axis ) {
    float best_separation = -FLT_MAX;
    vec3_t best_axis = V3( 0.0f, 0.0f, 0.0f );
    const vec3_t a_center = V3Add( a->center, *offset );
    const bool separated =
        EnvelopeEdgeAxesVisit( a, b, [ & ]( int32_t a_vertex, int32_t b_start, const vec3_t &n ) {
            vec3_t turned;
            const float separation = EnvelopeEdgeSeparation( a->vertices[ a_vertex ], b->vertices[ b_start ], n,
                                                             a_center, *offset, &turned );
            if ( separation > best_separation ) {
                best_separation = separation;
                best_axis = turned;
                return best_separation > COLLISION_SEPARATION_LIMIT;
            }
            return false;
        } );
    if ( separated ) {
        return true;
    }
    *penetration = best_separation == -FLT_MAX ? FLT_MAX : -best_separation;
    *axis = best_axis;
    return false;
}

bool EnvelopeConvexCollision( const envelope_t *a, const vec3_t *offset, const envelope_t *b, vec3_t *push ) {
    if ( a->nb_vertices == 0 || b->nb_vertices == 0 ) {
        return false;  // the empty complement of the plain cube
    }
    float penetration_a_faces;  // b in the algorithm's naming: A's faces
    int32_t face_a;
    if ( !EnvelopeFaceAxesTest( a, offset, b, &penetration_a_faces, &face_a ) ) {
        return false;
    }
    const vec3_t minus_offset = V3( -offset->x, -offset->y, -offset->z );
    float penetration_b_faces;
    int32_t face_b;
    if ( !EnvelopeFaceAxesTest( b, &minus_offset, a, &penetration_b_faces, &face_b ) ) {
        return false;
    }
    float penetration_edge;
    vec3_t edge_axis;
    if ( EnvelopeEdgeAxesTest( a, offset, b, &penetration_edge, &edge_axis ) ) {
        return false;
    }
    if ( push == NULL ) {
        return true;
    }
    const vec3_t edge_push = V3Scale( edge_axis, -( penetration_edge + COLLISION_PUSH_MARGIN ) );
    if ( penetration_b_faces > penetration_a_faces ) {
        if ( penetration_edge > penetration_a_faces ) {
            *push = V3Scale( a->faces[ face_a ].normal, -( penetration_a_faces + COLLISION_PUSH_MARGIN ) );
        } else {
            *push = edge_push;
        }
    } else {
        if ( penetration_edge > penetration_b_faces ) {
            *push = V3Scale( b->faces[ face_b ].normal, penetration_b_faces + COLLISION_PUSH_MARGIN );
        } else {
            *push = edge_push;
        }
    }
    return true;
}

// --- The test split for block pieces -------------------------------------------------
//
// A body on the ground asks about the same few blocks tick after tick with the
// same envelope, and of the separating-axis test everything but the offset
// stays the same from one ask to the next: which vertex of B meets each face
// of A first (and of A each face of B) depends on the normals alone, and so do
// the edge pairs whose arcs cross on the sphere of normals, and their axes.
// A plan keeps those for a pair of shapes; an ask at an offset then places the
// reference points and takes the few dot products left, the very operations
// of the full test on the very same values, so that its answer is the full
// test's to the bit, not numbers and all.

#define SAT_PLAN_FACE_CHECKS ( 2 * ENVELOPE_FACE_MAX_QTY )
// A body standing against a piece crosses at a handful of arcs (two boxes in
// general position at 18); a pair with more axes than a plan holds is asked
// in full.
#define SAT_PLAN_EDGE_AXES 12

// d = (vertex - (reference of the face + offset)) . normal of the face; above
// the limit it separates. Indices into the two shapes the plan was made for.
// The plan is made for the two shapes' exact bytes, so it keeps the values
// each check reads, copied from them: an ask then reads no index.
//
// A normal that is one of the world's axes (the plain cube's, an upright
// box's) is read as that one component of the difference, signed: the
// products with its zeros add nothing, so the value is the full sum's, as
// long as the other components are finite. That is checked once per ask on
// the offset (at most SAT_TAME, as the plan's points are when it is made),
// so no sum overflows.
#define SAT_TAME 1e30f

struct sat_face_check_t {
    uint8_t face;      // of the shape whose faces are tested
    uint8_t vertex;    // of the other, the deepest along the face's normal
    vec3_t deepest;    // that vertex
    vec3_t reference;  // the face's reference vertex
    vec3_t normal;     // the face's normal
    int32_t axis;      // the axis the normal is, or -1 (for all of a plan's checks: -1 in all_aligned)
    float sign;        // the normal's sign along it
    float deepest_on_axis;
    float reference_on_axis;
};

// An edge pair whose arcs cross and are not parallel.
struct sat_edge_axis_t {
    vec3_t axis;       // unit e1 x e2, before it is turned away from A's centre
    uint8_t a_vertex;  // first vertex of A's edge
    uint8_t b_start;   // first vertex of B's edge
};

struct sat_plan_t {
    bool usable;  // false: more edge axes than the plan holds
    // Every face check of both shapes reads one axis and no edge axis is
    // left (two boxes square to the world): the ask is a few subtractions.
    bool all_aligned;
    int32_t nb_a_checks;
    int32_t nb_b_checks;
    int32_t nb_edge_axes;
    sat_face_check_t a_checks[ SAT_PLAN_FACE_CHECKS ];  // A's faces, A at +offset
    sat_face_check_t b_checks[ SAT_PLAN_FACE_CHECKS ];  // B's faces, B at -offset
    sat_edge_axis_t edge_axes[ SAT_PLAN_EDGE_AXES ];
    // all_aligned: the offsets at which no check separates, axis by axis
    // (see SatAlignedInterval); a tame offset collides exactly when each
    // of its components lies within its axis' interval.
    float inside_low[ 3 ];
    float inside_high[ 3 ];
};

thread_local int64_t collision_block_plans_built = 0;

// The plain cube, the ground's own piece, faces the world's axes: each face
// normal and each edge direction is one axis, exactly, with a sign. Against
// it a dot product with a normal or an edge of A is that one component of
// A's, signed: the very value the full sum gives (the other terms are zeros),
// as long as A's numbers are finite and far from overflowing. The plan for
// such a piece reads the components instead of taking the sums.
struct sat_aligned_edge_t {
    int32_t start;  // vertex index
    vec3_t direction;
    float sign;  // direction = sign along the edge's axis
    int32_t left_axis;
    float left_sign;  // the normal of the face of the first half-edge
    int32_t right_axis;
    float right_sign;  // and of its twin's
};

struct sat_aligned_t {
    int32_t face_axis[ ENVELOPE_FACE_MAX_QTY ];
    float face_sign[ ENVELOPE_FACE_MAX_QTY ];
    int32_t nb_edges[ 3 ];  // per axis
    sat_aligned_edge_t edges[ 3 ][ ENVELOPE_EDGE_MAX_QTY ];
};

static inline float V3Component( const vec3_t &v, int32_t k ) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// The axis of a vector that is +-1 along it and zero across it, or -1.
static int32_t V3UnitAxis( const vec3_t &v, float *sign ) {
    for ( int32_t k = 0; k < 3; k++ ) {
        const float c = V3Component( v, k );
        if ( ( c == 1.0f || c == -1.0f ) && V3Component( v, ( k + 1 ) % 3 ) == 0.0f &&
             V3Component( v, ( k + 2 ) % 3 ) == 0.0f ) {
            *sign = c;
            return k;
        }
    }
    return -1;
}

static bool SatAlignedMake( const envelope_t *b, sat_aligned_t *aligned ) {
    for ( int32_t g = 0; g < b->nb_faces; g++ ) {
        aligned->face_axis[ g ] = V3UnitAxis( b->faces[ g ].normal, &aligned->face_sign[ g ] );
        if ( aligned->face_axis[ g ] < 0 ) {
            return false;
        }
    }
    aligned->nb_edges[ 0 ] = aligned->nb_edges[ 1 ] = aligned->nb_edges[ 2 ] = 0;
    for ( int32_t j = 0; j + 1 < b->nb_half_edges; j += 2 ) {
        const envelope_half_edge_t *g0 = &b->half_edges[ j ];
        const envelope_half_edge_t *g1 = &b->half_edges[ j + 1 ];
        if ( g0->face_index < 0 || g1->face_index < 0 ) {
            continue;
        }
        sat_aligned_edge_t edge;
        edge.start = g0->origin;
        edge.direction = V3Sub( b->vertices[ g1->origin ], b->vertices[ g0->origin ] );
        const int32_t axis = V3UnitAxis( edge.direction, &edge.sign );
        if ( axis < 0 ) {
            return false;
        }
        edge.left_axis = aligned->face_axis[ g0->face_index ];
        edge.left_sign = aligned->face_sign[ g0->face_index ];
        edge.right_axis = aligned->face_axis[ g1->face_index ];
        edge.right_sign = aligned->face_sign[ g1->face_index ];
        aligned->edges[ axis ][ aligned->nb_edges[ axis ]++ ] = edge;
    }
    return true;
}

// A's numbers as the component reading needs them: finite, and small enough
// that an edge (a difference of two corners) cannot overflow.
static bool SatAlignedReadable( const envelope_t *a ) {
    for ( int32_t i = 0; i < a->nb_vertices; i++ ) {
        const vec3_t &v = a->vertices[ i ];
        if ( !( std::fabs( v.x ) <= 1e38f && std::fabs( v.y ) <= 1e38f && std::fabs( v.z ) <= 1e38f ) ) {
            return false;
        }
    }
    for ( int32_t f = 0; f < a->nb_faces; f++ ) {
        if ( !V3IsFinite( a->faces[ f ].normal ) ) {
            return false;
        }
    }
    return true;
}

// EnvelopeEdgeAxesVisit against an aligned B: the same pairs and axes. The
// arcs' test on B's side reads A's edge's components; on A's side the two
// face normals' components along B's edge, whose sign cancels in their
// product, so that one look settles all the edges of B along an axis.
template <typename Visit>
static inline bool EnvelopeEdgeAxesVisitAligned( const envelope_t *a, const sat_aligned_t *b, Visit visit ) {
    for ( int32_t i = 0; i + 1 < a->nb_half_edges; i += 2 ) {
        const envelope_half_edge_t *h0 = &a->half_edges[ i ];
        const envelope_half_edge_t *h1 = &a->half_edges[ i + 1 ];
        if ( h0->face_index < 0 || h1->face_index < 0 ) {
            continue;
        }
        const vec3_t e1 = V3Sub( a->vertices[ h1->origin ], a->vertices[ h0->origin ] );
        const vec3_t &np = a->faces[ h0->face_index ].normal;
        const vec3_t &nq = a->faces[ h1->face_index ].normal;
        float e1_length = -1.0f;
        for ( int32_t k = 0; k < 3; k++ ) {
            const float nq_k = V3Component( nq, k );
            if ( !( V3Component( np, k ) * nq_k < 0.0f ) ) {
                continue;
            }
            for ( int32_t j = 0; j < b->nb_edges[ k ]; j++ ) {
                const sat_aligned_edge_t *edge = &b->edges[ k ][ j ];
                const float e1_r = edge->left_sign * V3Component( e1, edge->left_axis );
                if ( !( edge->right_sign * V3Component( e1, edge->right_axis ) * e1_r < 0.0f ) ) {
                    continue;
                }
                if ( !( edge->sign * nq_k * e1_r < 0.0f ) ) {
                    continue;
                }
                vec3_t n = V3Cross( e1, edge->direction );
                float length = V3Length( n );
                if ( e1_length < 0.0f ) {
                    e1_length = V3Length( e1 );
                }
                if ( length < COLLISION_EDGE_PARALLEL_LIMIT * e1_length * V3Length( edge->direction ) ) {
                    continue;
                }
                if ( visit( h0->origin, edge->start, V3Scale( n, 1.0f / length ) ) ) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The face stage of EnvelopeFaceAxesTest with the offset left out; a_aligned
// (may be NULL) reads B's vertices' components along A's aligned faces.
static int32_t SatPlanFaceChecks( const envelope_t *a, const envelope_t *b, const sat_aligned_t *a_aligned,
                                  sat_face_check_t *checks ) {
    int32_t nb_checks = 0;
    for ( int32_t f = 0; f < a->nb_faces; f++ ) {
        const envelope_face_t *af = &a->faces[ f ];
        if ( af->type == NORMAL_TYPE_PAIR_SECOND ) {
            continue;
        }
        int32_t low = 0;
        int32_t high = 0;
        if ( a_aligned != NULL ) {
            const int32_t axis = a_aligned->face_axis[ f ];
            const float sign = a_aligned->face_sign[ f ];
            float low_dot = sign * V3Component( b->vertices[ 0 ], axis );
            float high_dot = low_dot;
            for ( int32_t i = 1; i < b->nb_vertices; i++ ) {
                const float d = sign * V3Component( b->vertices[ i ], axis );
                if ( d < low_dot ) {
                    low_dot = d;
                    low = i;
                }
                if ( d > high_dot ) {
                    high_dot = d;
                    high = i;
                }
            }
        } else {
            EnvelopeLowestAndHighest( b, af->normal, &low, &high );
        }
        const auto check = [ & ]( int32_t face, int32_t vertex ) {
            sat_face_check_t c = { (uint8_t)face, (uint8_t)vertex, b->vertices[ vertex ],
                                   EnvelopeFaceReference( a, face ), a->faces[ face ].normal, -1, 0.0f, 0.0f, 0.0f };
            const auto tame = []( const vec3_t &v ) {
                return std::fabs( v.x ) <= SAT_TAME && std::fabs( v.y ) <= SAT_TAME && std::fabs( v.z ) <= SAT_TAME;
            };
            if ( tame( c.deepest ) && tame( c.reference ) ) {
                c.axis = V3UnitAxis( c.normal, &c.sign );
                if ( c.axis >= 0 ) {
                    c.deepest_on_axis = V3Component( c.deepest, c.axis );
                    c.reference_on_axis = V3Component( c.reference, c.axis );
                }
            }
            return c;
        };
        checks[ nb_checks++ ] = check( f, low );
        if ( af->type == NORMAL_TYPE_PAIR_FIRST ) {
            checks[ nb_checks++ ] = check( af->opposite, high );
        }
    }
    return nb_checks;
}

// The aligned checks of one shape's faces: as SatFaceChecksSeparate reads
// them, the offset tame.
static inline bool SatAlignedChecksSeparate( const sat_face_check_t *checks, int32_t nb_checks,
                                             const float on_axis[ 3 ] ) {
    for ( int32_t k = 0; k < nb_checks; k++ ) {
        const sat_face_check_t *check = &checks[ k ];
        if ( check->sign * ( check->deepest_on_axis - ( check->reference_on_axis + on_axis[ check->axis ] ) ) >
             COLLISION_SEPARATION_LIMIT ) {
            return true;
        }
    }
    return false;
}

// Floats in their order as ints (-0 taken as +0, which every check reads
// alike: an offset of either zero adds nothing to a reference), and back.
static inline int32_t SatFloatOrder( float f ) {
    uint32_t bits;
    memcpy( &bits, &f, sizeof( bits ) );
    return ( bits & 0x80000000u ) ? -(int32_t)( bits & 0x7FFFFFFFu ) : (int32_t)bits;
}

static inline float SatFloatOfOrder( int32_t order ) {
    const uint32_t bits = order >= 0 ? (uint32_t)order : ( 0x80000000u | (uint32_t)( -order ) );
    float f;
    memcpy( &f, &bits, sizeof( f ) );
    return f;
}

// The offsets along one axis at which none of a plan's aligned checks on
// that axis separates. Each check is monotone in its axis' component of
// the offset (a float sum, difference or negation never reverses an order,
// and its sign is exactly 1 or -1), so it passes on a run of floats that
// reaches one end of the tame range or the other, or on all or none of
// it; its end is found by halving the floats' order, reading the check as
// SatAlignedChecksSeparate does, on the very same values. The
// intersection of the runs is one interval; low > high when it is empty.
static void SatAlignedInterval( const sat_plan_t *plan, int32_t axis, float *low, float *high ) {
    int32_t lowest = SatFloatOrder( -SAT_TAME );
    int32_t highest = SatFloatOrder( SAT_TAME );
    const auto visit = [ & ]( const sat_face_check_t *checks, int32_t nb_checks, bool negated ) {
        for ( int32_t k = 0; k < nb_checks; k++ ) {
            const sat_face_check_t *check = &checks[ k ];
            if ( check->axis != axis ) {
                continue;
            }
            const auto passes = [ & ]( int32_t order ) {
                const float offset = SatFloatOfOrder( order );
                float on_axis[ 3 ] = { 0.0f, 0.0f, 0.0f };
                on_axis[ axis ] = negated ? -offset : offset;
                return !SatAlignedChecksSeparate( check, 1, on_axis );
            };
            const int32_t first = SatFloatOrder( -SAT_TAME );
            const int32_t last = SatFloatOrder( SAT_TAME );
            const bool at_first = passes( first );
            const bool at_last = passes( last );
            if ( at_first && at_last ) {
                continue;
            }
            if ( !at_first && !at_last ) {
                lowest = last;
                highest = first;
                continue;
            }
            // Between a value that fails and one that passes.
            int32_t fails = at_first ? last : first;
            int32_t holds = at_first ? first : last;
            while ( std::abs( (int64_t)fails - (int64_t)holds ) > 1 ) {
                const int32_t middle = (int32_t)( ( (int64_t)fails + (int64_t)holds ) / 2 );
                if ( passes( middle ) ) {
                    holds = middle;
                } else {
                    fails = middle;
                }
            }
            if ( at_first ) {
                highest = std::min( highest, holds );
            } else {
                lowest = std::max( lowest, holds );
            }
        }
    };
    visit( plan->a_checks, plan->nb_a_checks, false );
    visit( plan->b_checks, plan->nb_b_checks, true );
    if ( lowest > highest ) {
        *low = 1.0f;
        *high = -1.0f;
        return;
    }
    *low = SatFloatOfOrder( lowest );
    *high = SatFloatOfOrder( highest );
}

static void SatPlanMake( const envelope_t *a, const envelope_t *b, sat_plan_t *plan ) {
    sat_aligned_t aligned;
    const bool b_aligned = SatAlignedReadable( a ) && SatAlignedMake( b, &aligned );
    plan->nb_a_checks = SatPlanFaceChecks( a, b, NULL, plan->a_checks );
    plan->nb_b_checks = SatPlanFaceChecks( b, a, b_aligned ? &aligned : NULL, plan->b_checks );
    plan->nb_edge_axes = 0;
    auto keep = [ & ]( int32_t a_vertex, int32_t b_start, const vec3_t &n ) {
        if ( plan->nb_edge_axes == SAT_PLAN_EDGE_AXES ) {
            return true;
        }
        plan->edge_axes[ plan->nb_edge_axes++ ] = sat_edge_axis_t{ n, (uint8_t)a_vertex, (uint8_t)b_start };
        return false;
    };
    const bool overflowed =
        b_aligned ? EnvelopeEdgeAxesVisitAligned( a, &aligned, keep ) : EnvelopeEdgeAxesVisit( a, b, keep );
    plan->usable = !overflowed;
    plan->all_aligned = plan->nb_edge_axes == 0;
    for ( int32_t k = 0; k < plan->nb_a_checks; k++ ) {
        plan->all_aligned = plan->all_aligned && plan->a_checks[ k ].axis >= 0;
    }
    for ( int32_t k = 0; k < plan->nb_b_checks; k++ ) {
        plan->all_aligned = plan->all_aligned && plan->b_checks[ k ].axis >= 0;
    }
    for ( int32_t k = 0; k < 3; k++ ) {
        plan->inside_low[ k ] = 1.0f;
        plan->inside_high[ k ] = -1.0f;
        if ( plan->all_aligned ) {
            SatAlignedInterval( plan, k, &plan->inside_low[ k ], &plan->inside_high[ k ] );
        }
    }
    collision_block_plans_built++;
}

// The checks of one shape's faces, that shape at offset, against the other's vertices.
static bool SatFaceChecksSeparate( const sat_face_check_t *checks, int32_t nb_checks, const vec3_t &offset ) {
    const bool tame = std::fabs( offset.x ) <= SAT_TAME && std::fabs( offset.y ) <= SAT_TAME &&
                      std::fabs( offset.z ) <= SAT_TAME;
    const float on_axis[ 3 ] = { offset.x, offset.y, offset.z };
    for ( int32_t k = 0; k < nb_checks; k++ ) {
        const sat_face_check_t *check = &checks[ k ];
        float d;
        if ( tame && check->axis >= 0 ) {
            d = check->sign * ( check->deepest_on_axis - ( check->reference_on_axis + on_axis[ check->axis ] ) );
        } else {
            d = EnvelopeFaceDistance( check->deepest, check->reference, offset, check->normal );
        }
        if ( d > COLLISION_SEPARATION_LIMIT ) {
            return true;
        }
    }
    return false;
}

// a and b are the plan's own shapes, byte for byte.
static bool SatPlanCollides( const sat_plan_t *plan, const envelope_t *a, const vec3_t *offset, const envelope_t *b ) {
    if ( plan->all_aligned && std::fabs( offset->x ) <= SAT_TAME && std::fabs( offset->y ) <= SAT_TAME &&
         std::fabs( offset->z ) <= SAT_TAME ) {
        // The checks' answer, read from where they stop separating.
        return offset->x >= plan->inside_low[ 0 ] && offset->x <= plan->inside_high[ 0 ] &&
               offset->y >= plan->inside_low[ 1 ] && offset->y <= plan->inside_high[ 1 ] &&
               offset->z >= plan->inside_low[ 2 ] && offset->z <= plan->inside_high[ 2 ];
    }
    if ( SatFaceChecksSeparate( plan->a_checks, plan->nb_a_checks, *offset ) ) {
        return false;
    }
    const vec3_t minus_offset = V3( -offset->x, -offset->y, -offset->z );
    if ( SatFaceChecksSeparate( plan->b_checks, plan->nb_b_checks, minus_offset ) ) {
        return false;
    }
    // An edge axis separates as soon as one separation passes the limit:
    // the full test's running best changes nothing of that.
    const vec3_t a_center = V3Add( a->center, *offset );
    for ( int32_t k = 0; k < plan->nb_edge_axes; k++ ) {
        const sat_edge_axis_t *edge = &plan->edge_axes[ k ];
        vec3_t turned;
        if ( EnvelopeEdgeSeparation( a->vertices[ edge->a_vertex ], b->vertices[ edge->b_start ], edge->axis,
                                     a_center, *offset, &turned ) > COLLISION_SEPARATION_LIMIT ) {
            return false;
        }
    }
    return true;
}

// Plans kept per thread, in sets of a few ways keyed by the two shapes' whole
// bytes (a hit compares both in full: a plan is never used for a shape that
// merely hashes alike, nor for a piece changed in place). The moving bodies
// around a player meet some two thousand pairs of their own envelope (new
// at each turn) and a piece in a pass; fewer ways than that, and each pass
// makes most of its plans again.
#define SAT_PLAN_SETS 512
#define SAT_PLAN_WAYS 4

struct sat_plan_entry_t {
    bool used;
    envelope_t a;
    envelope_t b;
    sat_plan_t plan;
};

struct sat_plan_cache_t {
    sat_plan_entry_t entries[ SAT_PLAN_SETS * SAT_PLAN_WAYS ];
    uint8_t next_way[ SAT_PLAN_SETS ];
};

// On the plain heap for as long as its thread, for the same reason as the
// body envelopes below: it holds no world, and the tracked allocator's
// counts must balance over each world's life.
static thread_local std::unique_ptr<sat_plan_cache_t> sat_plan_cache;

static const sat_plan_t *SatPlanKept( const envelope_t *a, const envelope_t *b ) {
    if ( !sat_plan_cache ) {
        sat_plan_cache.reset( new ( std::nothrow ) sat_plan_cache_t() );
        if ( !sat_plan_cache ) {
            return NULL;
        }
    }
    uint32_t words[ ENVELOPE_VERTEX_MAX_QTY * 3 ];
    memcpy( words, a->vertices, sizeof( words ) );
    uint32_t hash = 2166136261u;  // FNV-1a over A's corners and B's place
    for ( uint32_t w : words ) {
        hash = ( hash ^ w ) * 16777619u;
    }
    const uintptr_t where = (uintptr_t)b;
    hash = ( hash ^ (uint32_t)( where >> 4 ) ) * 16777619u;
    const uint32_t set = ( hash ^ ( hash >> 16 ) ) % SAT_PLAN_SETS;
    sat_plan_entry_t *ways = &sat_plan_cache->entries[ set * SAT_PLAN_WAYS ];
    for ( int32_t w = 0; w < SAT_PLAN_WAYS; w++ ) {
        if ( ways[ w ].used && memcmp( &ways[ w ].a, a, sizeof( envelope_t ) ) == 0 &&
             memcmp( &ways[ w ].b, b, sizeof( envelope_t ) ) == 0 ) {
            return &ways[ w ].plan;
        }
    }
    uint8_t &next = sat_plan_cache->next_way[ set ];
    sat_plan_entry_t *entry = &ways[ next ];
    next = (uint8_t)( ( next + 1 ) % SAT_PLAN_WAYS );
    entry->a = *a;
    entry->b = *b;
    entry->used = true;
    SatPlanMake( a, b, &entry->plan );
    return &entry->plan;
}

// A motion asks about one box at dozens of places in a pass, against the
// same few pieces: while a box is being resolved (a terrain scope, below)
// the plans of its pieces are remembered by where the box and the piece
// lie, so that each ask skips hashing and comparing the whole box again. A
// remembered plan is used only while no plan has been made since it was
// looked up (a new one may take its place in the kept set), and only for
// the box the scope was opened for, which does not change within it; a
// piece is one of the catalogue's, which never changes.
#define SAT_PLAN_MEMO_PIECES 4

struct sat_plan_memo_t {
    const envelope_t *box;  // NULL outside a scope
    int64_t built;          // collision_block_plans_built when the plans were looked up
    int32_t nb_pieces;
    const envelope_t *pieces[ SAT_PLAN_MEMO_PIECES ];
    const sat_plan_t *plans[ SAT_PLAN_MEMO_PIECES ];
};

static thread_local sat_plan_memo_t sat_plan_memo = {};

// The kept plan for the pair, through the scope's memory when a is its box.
static const sat_plan_t *SatPlanRemembered( const envelope_t *a, const envelope_t *b ) {
    sat_plan_memo_t *memo = &sat_plan_memo;
    if ( memo->box != a ) {
        return SatPlanKept( a, b );
    }
    if ( memo->built == collision_block_plans_built ) {
        for ( int32_t k = 0; k < memo->nb_pieces; k++ ) {
            if ( memo->pieces[ k ] == b ) {
                return memo->plans[ k ];
            }
        }
    } else {
        memo->nb_pieces = 0;
    }
    const sat_plan_t *plan = SatPlanKept( a, b );
    if ( memo->built != collision_block_plans_built ) {
        // A plan was made: any remembered one may have lost its place.
        memo->built = collision_block_plans_built;
        memo->nb_pieces = 0;
    }
    if ( plan != NULL && memo->nb_pieces < SAT_PLAN_MEMO_PIECES ) {
        memo->pieces[ memo->nb_pieces ] = b;
        memo->plans[ memo->nb_pieces ] = plan;
        memo->nb_pieces++;
    }
    return plan;
}

// Counts the scopes opened and closed: what was learnt of the terrain in
// one scope (below) is used in that scope alone.
static thread_local uint64_t sat_plan_scope_serial = 0;

// Opens the memory of plans for one box for as long as it lives; a scope
// inside another for the same box keeps what the outer one remembered.
class SatPlanScope {
  public:
    explicit SatPlanScope( const envelope_t *box ) : saved_( sat_plan_memo ) {
        sat_plan_scope_serial++;
        if ( sat_plan_memo.box != box ) {
            sat_plan_memo.box = box;
            sat_plan_memo.built = collision_block_plans_built;
            sat_plan_memo.nb_pieces = 0;
        }
    }
    ~SatPlanScope() {
        sat_plan_memo = saved_;
        sat_plan_scope_serial++;
    }
    SatPlanScope( const SatPlanScope & ) = delete;
    SatPlanScope &operator=( const SatPlanScope & ) = delete;

  private:
    sat_plan_memo_t saved_;
};

bool EnvelopeConvexCollisionKept( const envelope_t *a, const vec3_t *offset, const envelope_t *b ) {
    if ( a->nb_vertices == 0 || b->nb_vertices == 0 ) {
        return false;
    }
    const sat_plan_t *plan = SatPlanRemembered( a, b );
    if ( plan == NULL || !plan->usable ) {
        return EnvelopeConvexCollision( a, offset, b, NULL );
    }
    return SatPlanCollides( plan, a, offset, b );
}

void EnvelopeShadowMake( const envelope_t *envelope, envelope_shadow_t *shadow ) {
    const int32_t nb_vertices = std::min( std::max( envelope->nb_vertices, 0 ), ENVELOPE_VERTEX_MAX_QTY );
    const int32_t nb_faces = std::min( std::max( envelope->nb_faces, 0 ), ENVELOPE_FACE_MAX_QTY );
    bounds_t &b = shadow->bounds;
    if ( nb_vertices == 0 ) {
        b = bounds_t{ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };  // the test rejects an empty envelope itself
    } else {
        // Plain comparisons, not fmin: a vertex that is not a number must
        // make the box one too, never be skipped.
        b = bounds_t{ envelope->vertices[ 0 ].x, envelope->vertices[ 0 ].y, envelope->vertices[ 0 ].z,
                      envelope->vertices[ 0 ].x, envelope->vertices[ 0 ].y, envelope->vertices[ 0 ].z };
        bool finite = V3IsFinite( envelope->vertices[ 0 ] );
        for ( int32_t i = 1; i < nb_vertices; i++ ) {
            const vec3_t &v = envelope->vertices[ i ];
            finite = finite && V3IsFinite( v );
            b.min_x = v.x < b.min_x ? v.x : b.min_x;
            b.min_y = v.y < b.min_y ? v.y : b.min_y;
            b.min_z = v.z < b.min_z ? v.z : b.min_z;
            b.max_x = v.x > b.max_x ? v.x : b.max_x;
            b.max_y = v.y > b.max_y ? v.y : b.max_y;
            b.max_z = v.z > b.max_z ? v.z : b.max_z;
        }
        if ( !finite ) {
            const float nan = std::nanf( "" );
            b = bounds_t{ nan, nan, nan, nan, nan, nan };
        }
    }
    shadow->size = std::fabs( b.min_x ) + std::fabs( b.min_y ) + std::fabs( b.min_z ) + std::fabs( b.max_x ) +
                   std::fabs( b.max_y ) + std::fabs( b.max_z );
    // The faces the test reads: single faces, and both faces of each pair
    // through its first (a second face no first one names is never read).
    shadow->tested_faces = 0;
    for ( int32_t f = 0; f < nb_faces; f++ ) {
        const envelope_face_t *face = &envelope->faces[ f ];
        if ( face->type == NORMAL_TYPE_PAIR_SECOND ) {
            continue;
        }
        shadow->tested_faces |= 1u << f;
        if ( face->type == NORMAL_TYPE_PAIR_FIRST && face->opposite >= 0 && face->opposite < nb_faces ) {
            shadow->tested_faces |= 1u << face->opposite;
        }
    }
    for ( int32_t f = 0; f < ENVELOPE_FACE_MAX_QTY; f++ ) {
        shadow->plane[ f ] = 0.0f;
        if ( shadow->tested_faces & ( 1u << f ) ) {
            const int32_t h = envelope->faces[ f ].first_half_edge;
            const int32_t v = h >= 0 && h < ENVELOPE_EDGE_MAX_QTY * 2 ? envelope->half_edges[ h ].origin : -1;
            if ( v < 0 || v >= nb_vertices ) {
                shadow->tested_faces &= ~( 1u << f );  // a damaged face: leave it to the test
                continue;
            }
            shadow->plane[ f ] = V3Dot( envelope->vertices[ v ], envelope->faces[ f ].normal );
        }
    }
}

// The lowest a point of the box reaches along n: a bound the vertices
// inside it cannot go below, whatever n's length.
static inline float ShadowLowestAlong( const bounds_t &b, const vec3_t &n ) {
    return ( n.x >= 0.0f ? n.x * b.min_x : n.x * b.max_x ) + ( n.y >= 0.0f ? n.y * b.min_y : n.y * b.max_y ) +
           ( n.z >= 0.0f ? n.z * b.min_z : n.z * b.max_z );
}

bool EnvelopeShadowsSeparate( const envelope_t *a, const envelope_shadow_t *a_shadow, const vec3_t *offset,
                              const envelope_t *b, const envelope_shadow_t *b_shadow ) {
    // The face test keeps a pair only where, for every face it reads, B's
    // deepest vertex lies below the face's plane by 2^-13 in its float sums
    // (the vertex, the plane and the offset at most the sizes here, each
    // sum rounded to 2^-24 of them). Ours are rounded the same way; a
    // margin of 2^-16 of every magnitude involved, and 2^-12 more, is far
    // beyond both roundings together, so a pair rejected here is one the
    // test rejects. Anything not a number makes every comparison false:
    // no rejection.
    const float slack = 0.000244140625f + 0.0000152587890625f * ( a_shadow->size + b_shadow->size +
                                                                    std::fabs( offset->x ) + std::fabs( offset->y ) +
                                                                    std::fabs( offset->z ) );
    for ( uint32_t bits = a_shadow->tested_faces; bits != 0; bits &= bits - 1 ) {
        const int32_t f = __builtin_ctz( bits );
        const vec3_t &n = a->faces[ f ].normal;
        // B's lowest point along n against A's face plane, A at offset.
        if ( ShadowLowestAlong( b_shadow->bounds, n ) - a_shadow->plane[ f ] - V3Dot( *offset, n ) > slack ) {
            return true;
        }
    }
    for ( uint32_t bits = b_shadow->tested_faces; bits != 0; bits &= bits - 1 ) {
        const int32_t g = __builtin_ctz( bits );
        const vec3_t &n = b->faces[ g ].normal;
        // A's lowest point (A at offset) along n against B's face plane.
        if ( ShadowLowestAlong( a_shadow->bounds, n ) + V3Dot( *offset, n ) - b_shadow->plane[ g ] > slack ) {
            return true;
        }
    }
    return false;
}

// Piece k of a combined form: its component's form, or that component's
// complement when the form says the piece is one.
static const envelope_t *BlockPieceEnvelope( int32_t component, bool is_complement ) {
    const block_def_t *def = CubeDefsGet( component );
    return is_complement ? &def->complement_envelope : &def->envelope;
}

// The form a record's block is tested as. A form byte the catalogue
// lacks (a damaged chunk) is taken as the plain cube, whose solidity its
// material decides.
static int32_t RecordForm( const terrain_collision_t *record ) {
    return record->form >= CUBE_DEFS_QTY ? FORM_FULL_CUBE : record->form;
}

void EnvelopeBlockCollision( const envelope_t *envelope, const vec3_t *offset, terrain_collision_t *record ) {
    const int32_t form = RecordForm( record );
    const block_def_t *def = CubeDefsGet( form );
    const int32_t properties = def->properties_t1;
    const bool a_flip = ( properties & C3_PROP_A_IS_COMPLEMENT ) != 0;
    const bool b_flip = ( properties & C3_PROP_B_IS_COMPLEMENT ) != 0;
    if ( record->material >= COLLISION_SOLID_MATERIAL_MIN ) {
        bool hit;
        if ( properties & C3_PROP_UNION ) {
            hit = EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_a, a_flip ) ) ||
                  EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_b, b_flip ) );
        } else {
            hit = EnvelopeConvexCollisionKept( envelope, offset, &def->envelope );
        }
        if ( hit ) {
            record->collision = true;
            record->form_part = true;
            return;
        }
    }
    record->form_part = false;
    record->collision = false;
    if ( form == FORM_FULL_CUBE || record->complement_material < COLLISION_SOLID_MATERIAL_MIN ) {
        return;
    }
    // The complement of piece k is the other side of the same component.
    if ( properties & C3_PROP_UNION ) {
        record->collision =
            EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_a, !a_flip ) ) &&
            EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_b, !b_flip ) );
    } else if ( properties & C3_PROP_INTERSECTION ) {
        record->collision =
            EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_a, !a_flip ) ) ||
            EnvelopeConvexCollisionKept( envelope, offset, BlockPieceEnvelope( def->form_b, !b_flip ) );
    } else {
        record->collision = EnvelopeConvexCollisionKept( envelope, offset, &def->complement_envelope );
    }
}

// The push that moves an envelope at offset from a block's lowest corner out
// of the solid part the record found it in: the same pieces the block test
// reads, each a convex envelope. false when no piece gives one.
static bool BlockPushOut( const envelope_t *envelope, const vec3_t *offset, const terrain_collision_t *record,
                          vec3_t *push ) {
    const block_def_t *def = CubeDefsGet( RecordForm( record ) );
    const int32_t properties = def->properties_t1;
    const bool a_flip = ( properties & C3_PROP_A_IS_COMPLEMENT ) != 0;
    const bool b_flip = ( properties & C3_PROP_B_IS_COMPLEMENT ) != 0;
    if ( record->form_part ) {
        if ( properties & C3_PROP_UNION ) {
            return EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_a, a_flip ), push ) ||
                   EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_b, b_flip ), push );
        }
        return EnvelopeConvexCollision( envelope, offset, &def->envelope, push );
    }
    if ( properties & C3_PROP_UNION ) {
        // The rest is where both pieces' complements are: leaving either one
        // leaves it, so the shorter push does.
        vec3_t push_a;
        vec3_t push_b;
        const bool a = EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_a, !a_flip ), &push_a );
        const bool b = EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_b, !b_flip ), &push_b );
        if ( !a || !b ) {
            return false;
        }
        *push = V3Dot( push_a, push_a ) <= V3Dot( push_b, push_b ) ? push_a : push_b;
        return true;
    }
    if ( properties & C3_PROP_INTERSECTION ) {
        return EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_a, !a_flip ), push ) ||
               EnvelopeConvexCollision( envelope, offset, BlockPieceEnvelope( def->form_b, !b_flip ), push );
    }
    return EnvelopeConvexCollision( envelope, offset, &def->complement_envelope, push );
}

// --- Terrain ------------------------------------------------------------------------

// EnvelopeBlockCollision, the plain cube (most of the ground) taken at once:
// its solid form part is the whole test. true when the box was found in the
// cube by a plan square to the world (see TerrainHulls).
static inline bool TerrainBlockCollision( const envelope_t *envelope, const vec3_t *offset,
                                          terrain_collision_t *record ) {
    if ( record->form == FORM_FULL_CUBE && record->material >= COLLISION_SOLID_MATERIAL_MIN ) {
        const block_def_t *def = CubeDefsGet( FORM_FULL_CUBE );
        if ( !( def->properties_t1 & C3_PROP_UNION ) ) {
            // EnvelopeConvexCollisionKept, step by step.
            const envelope_t *cube = &def->envelope;
            bool hit = false;
            bool square = false;
            if ( envelope->nb_vertices != 0 && cube->nb_vertices != 0 ) {
                const sat_plan_t *plan = SatPlanRemembered( envelope, cube );
                if ( plan == NULL || !plan->usable ) {
                    hit = EnvelopeConvexCollision( envelope, offset, cube, NULL );
                } else {
                    hit = SatPlanCollides( plan, envelope, offset, cube );
                    square = plan->all_aligned && std::fabs( offset->x ) <= SAT_TAME &&
                             std::fabs( offset->y ) <= SAT_TAME && std::fabs( offset->z ) <= SAT_TAME;
                }
            }
            record->collision = hit;
            record->form_part = hit;
            return hit && square;
        }
    }
    EnvelopeBlockCollision( envelope, offset, record );
    return false;
}

// What a scope has learnt of the plain cubes its box was found in. Against a
// plan square to the world and with no edge axis, the box is in the cube
// exactly when each of the three components of its offset passes the checks
// that read it, and each check is monotone in that component (a float sum,
// difference or negation never reverses an order): the offsets that pass
// make an interval on each axis. So a place that lies, on every axis,
// between places found in the cell (the cell within their range, which is
// monotone too) is in it as well: not free, without a test. Kept for the
// last two cells, for the box, bounds and neighbourhood of one scope.
struct terrain_hull_t {
    int32_t cell[ 3 ];
    float low[ 3 ];
    float high[ 3 ];
};

// A run of cells (from first to last, both included) a scan of the scope
// read through without meeting a single solid candidate.
struct terrain_clear_range_t {
    int32_t first[ 3 ];
    int32_t last[ 3 ];
};

#define TERRAIN_CLEAR_RANGES 2

struct terrain_hulls_t {
    uint64_t scope;  // sat_plan_scope_serial when the hulls were begun
    const envelope_t *box;
    Chunk3d *const *neighbourhood;
    bounds_t bounds;
    int32_t nb_hulls;
    int32_t next;
    terrain_hull_t hulls[ 2 ];
    // Runs of cells found clear in the scope: the terrain does not change
    // while a motion is resolved, and a scan whose cells are all air (or
    // water, or a form without a solid part) finds nothing whatever the box
    // and its place, so a box whose cells all lie in such a run is free
    // without a scan: the very answer the scan would give.
    int32_t nb_clear;
    int32_t next_clear;
    terrain_clear_range_t clear[ TERRAIN_CLEAR_RANGES ];
};

static thread_local terrain_hulls_t terrain_hulls = {};

static inline bool SameBounds( const bounds_t &a, const bounds_t &b ) {
    return memcmp( &a, &b, sizeof( bounds_t ) ) == 0;
}

// The hulls of this box in this scope, or NULL outside a scope for it.
static inline terrain_hulls_t *TerrainHulls( Chunk3d *const *neighbourhood, const envelope_t *envelope,
                                             const bounds_t &bounds ) {
    if ( sat_plan_memo.box != envelope ) {
        return NULL;
    }
    terrain_hulls_t *hulls = &terrain_hulls;
    if ( hulls->scope != sat_plan_scope_serial || hulls->box != envelope || hulls->neighbourhood != neighbourhood ||
         !SameBounds( hulls->bounds, bounds ) ) {
        hulls->scope = sat_plan_scope_serial;
        hulls->box = envelope;
        hulls->neighbourhood = neighbourhood;
        hulls->bounds = bounds;
        hulls->nb_hulls = 0;
        hulls->next = 0;
        hulls->nb_clear = 0;
        hulls->next_clear = 0;
    }
    return hulls;
}

// Whether the cells from first to last lie within a run found clear.
static inline bool TerrainClearHolds( const terrain_hulls_t *hulls, const int32_t first[ 3 ],
                                      const int32_t last[ 3 ] ) {
    for ( int32_t c = 0; c < hulls->nb_clear; c++ ) {
        const terrain_clear_range_t *clear = &hulls->clear[ c ];
        if ( first[ 0 ] >= clear->first[ 0 ] && last[ 0 ] <= clear->last[ 0 ] && first[ 1 ] >= clear->first[ 1 ] &&
             last[ 1 ] <= clear->last[ 1 ] && first[ 2 ] >= clear->first[ 2 ] && last[ 2 ] <= clear->last[ 2 ] ) {
            return true;
        }
    }
    return false;
}

static inline void TerrainClearAdd( terrain_hulls_t *hulls, const int32_t first[ 3 ], const int32_t last[ 3 ] ) {
    terrain_clear_range_t *clear = &hulls->clear[ hulls->next_clear ];
    hulls->next_clear = ( hulls->next_clear + 1 ) % TERRAIN_CLEAR_RANGES;
    hulls->nb_clear = std::min( hulls->nb_clear + 1, TERRAIN_CLEAR_RANGES );
    *clear = terrain_clear_range_t{ { first[ 0 ], first[ 1 ], first[ 2 ] }, { last[ 0 ], last[ 1 ], last[ 2 ] } };
}

static inline bool TerrainHullsHold( const terrain_hulls_t *hulls, const vec3_t &position ) {
    const float p[ 3 ] = { position.x, position.y, position.z };
    for ( int32_t h = 0; h < hulls->nb_hulls; h++ ) {
        const terrain_hull_t *hull = &hulls->hulls[ h ];
        if ( p[ 0 ] >= hull->low[ 0 ] && p[ 0 ] <= hull->high[ 0 ] && p[ 1 ] >= hull->low[ 1 ] &&
             p[ 1 ] <= hull->high[ 1 ] && p[ 2 ] >= hull->low[ 2 ] && p[ 2 ] <= hull->high[ 2 ] ) {
            return true;
        }
    }
    return false;
}

static inline void TerrainHullsAdd( terrain_hulls_t *hulls, int32_t x, int32_t y, int32_t z,
                                    const vec3_t &position ) {
    const float p[ 3 ] = { position.x, position.y, position.z };
    for ( int32_t h = 0; h < hulls->nb_hulls; h++ ) {
        terrain_hull_t *hull = &hulls->hulls[ h ];
        if ( hull->cell[ 0 ] == x && hull->cell[ 1 ] == y && hull->cell[ 2 ] == z ) {
            for ( int32_t k = 0; k < 3; k++ ) {
                hull->low[ k ] = std::min( hull->low[ k ], p[ k ] );
                hull->high[ k ] = std::max( hull->high[ k ], p[ k ] );
            }
            return;
        }
    }
    terrain_hull_t *hull = &hulls->hulls[ hulls->next ];
    hulls->next = ( hulls->next + 1 ) % 2;
    hulls->nb_hulls = std::min( hulls->nb_hulls + 1, 2 );
    *hull = terrain_hull_t{ { x, y, z }, { p[ 0 ], p[ 1 ], p[ 2 ] }, { p[ 0 ], p[ 1 ], p[ 2 ] } };
}

static void TerrainRecordMissing( terrain_collision_t *record, Chunk3d *chunk, int32_t neighbour_idx ) {
    record->chunk = chunk;
    record->neighbour_idx = neighbour_idx;
    record->block_idx = -1;
    record->block_value = TR_TERRAIN_ROCK;
    record->material = TR_TERRAIN_ROCK;
    record->form = 0;
    record->complement_material = 0;
    record->collision = true;
    record->form_part = true;
    record->missing_chunk = true;
}

// (int32_t)floorf( x ): a cast alone where it truncates to the same.
static inline int32_t FloorToInt( float x ) { return x >= 0.0f ? (int32_t)x : (int32_t)floorf( x ); }

// TerrainScanCells, inlined into the scans: they take it dozens of times a
// pass.
static inline bool TerrainCellRange( const float low[ 3 ], const float high[ 3 ], int32_t first[ 3 ],
                                     int32_t last[ 3 ] ) {
    // The envelope test lets two shapes share up to 2^-13 of depth: a box
    // that reaches a cell by less than that only touches it. Such a cell is
    // not read at all, for it may lie in a chunk that is not loaded, which
    // counts as solid: a body resting on a floor's top or lying against a
    // chunk's face is not inside what lies beyond.
    const float reach = -COLLISION_SEPARATION_LIMIT;
    const int32_t side = COLLISION_NEIGHBOURHOOD_BLOCKS;
    for ( int32_t k = 0; k < 3; k++ ) {
        // A range far beyond the 48 blocks of the neighbourhood (a huge push,
        // a strange gravity) or not finite at all: checked before any
        // conversion to int.
        if ( !( low[ k ] > -1.0f ) || !( high[ k ] < (float)( side + 1 ) ) ) {
            return false;
        }
        int32_t a = FloorToInt( low[ k ] );
        if ( (float)( a + 1 ) - low[ k ] < reach ) {
            a++;
        }
        int32_t b = FloorToInt( high[ k ] );
        if ( high[ k ] - (float)b < reach ) {
            b--;
        }
        // A box thinner than the tolerance, on a face: the cell above it.
        if ( b < a ) {
            b = a;
        }
        if ( a < 0 || b > side - 1 ) {
            return false;
        }
        first[ k ] = a;
        last[ k ] = b;
    }
    return true;
}

bool TerrainScanCells( const float low[ 3 ], const float high[ 3 ], int32_t first[ 3 ], int32_t last[ 3 ] ) {
    return TerrainCellRange( low, high, first, last );
}

// The scan with the envelope's bounds already taken: a motion asks about one
// envelope at many positions.
//
// The cell a scan last found solid (in the neighbourhood's frame): a box
// asked about at many places in a pass mostly meets the same block again.
static thread_local int32_t terrain_last_met[ 3 ] = { -1, -1, -1 };

// The box's cells at position; false when they reach past the neighbourhood.
static inline bool TerrainScanRange( const bounds_t &bounds, const vec3_t *position, int32_t first[ 3 ],
                                     int32_t last[ 3 ] ) {
    const float low[ 3 ] = { position->x + bounds.min_x, position->y + bounds.min_y, position->z + bounds.min_z };
    const float high[ 3 ] = { position->x + bounds.max_x, position->y + bounds.max_y, position->z + bounds.max_z };
    return TerrainCellRange( low, high, first, last );
}

// The scan of the cells from first to last. A cell already found free of the
// box (passed) is not tested again.
static void TerrainScanIn( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t *position,
                           const int32_t first[ 3 ], const int32_t last[ 3 ], terrain_collision_t *record,
                           const int32_t *passed = NULL, terrain_hulls_t *hulls = NULL );

static void TerrainScan( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &bounds,
                         const vec3_t *position, terrain_collision_t *record ) {
    int32_t first[ 3 ];
    int32_t last[ 3 ];
    if ( !TerrainScanRange( bounds, position, first, last ) ) {
        TerrainRecordMissing( record, NULL, -1 );
        return;
    }
    TerrainScanIn( neighbourhood, envelope, position, first, last, record );
}

static void TerrainScanIn( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t *position,
                           const int32_t first[ 3 ], const int32_t last[ 3 ], terrain_collision_t *record,
                           const int32_t *passed, terrain_hulls_t *hulls ) {
    const int32_t x0 = first[ 0 ], x1 = last[ 0 ];
    const int32_t y0 = first[ 1 ], y1 = last[ 1 ];
    const int32_t z0 = first[ 2 ], z1 = last[ 2 ];
    record->chunk = NULL;
    record->neighbour_idx = -1;
    record->block_idx = -1;
    record->block_value = 0;
    record->material = 0;
    record->form = 0;
    record->complement_material = 0;
    record->collision = false;
    record->form_part = false;
    record->missing_chunk = false;
    // The record names the last cell examined: a cell that is no candidate
    // is only written there when it is the last one.
    const auto name_cell = [ & ]( Chunk3d *chunk, int32_t n, int32_t block_idx, int32_t value ) {
        record->chunk = chunk;
        record->neighbour_idx = n;
        record->block_idx = block_idx;
        record->block_value = value;
        record->material = (uint8_t)TR_BLOCK_MATERIAL( value );
        record->form = (uint8_t)TR_BLOCK_FORM( value );
        record->complement_material = (uint8_t)TR_BLOCK_COMPLEMENT( value );
    };
    bool candidates = false;
    // The chunk of the cell before, looked up once for the cells it holds.
    int32_t chunk_n = -1;
    Chunk3d *chunk = NULL;
    const uint32_t *blocks = NULL;
    for ( int32_t y = y0; y <= y1; y++ ) {
        for ( int32_t z = z0; z <= z1; z++ ) {
            for ( int32_t x = x0; x <= x1; x++ ) {
                const int32_t n = ( z >> 4 ) * 9 + ( y >> 4 ) * 3 + ( x >> 4 );
                if ( n != chunk_n ) {
                    chunk = ChunkLinkLoad( neighbourhood[ n ] );
                    if ( !CollisionChunkIsLoaded( chunk ) ) {
                        TerrainRecordMissing( record, chunk, n );
                        return;
                    }
                    chunk_n = n;
                    blocks = PersistentData3dBlocks( &chunk->persistent );
                }
                const int32_t block_idx = ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 );
                const int32_t value = (int32_t)blocks[ block_idx ];
                const bool candidate =
                    (uint8_t)TR_BLOCK_MATERIAL( value ) >= COLLISION_SOLID_MATERIAL_MIN ||
                    ( (uint8_t)TR_BLOCK_FORM( value ) != 0 &&
                      (uint8_t)TR_BLOCK_COMPLEMENT( value ) >= COLLISION_SOLID_MATERIAL_MIN );
                if ( !candidate ) {
                    if ( x == x1 && z == z1 && y == y1 ) {
                        name_cell( chunk, n, block_idx, value );
                    }
                    continue;
                }
                candidates = true;
                name_cell( chunk, n, block_idx, value );
                if ( passed != NULL && x == passed[ 0 ] && y == passed[ 1 ] && z == passed[ 2 ] ) {
                    record->collision = false;
                    record->form_part = false;
                    continue;
                }
                const vec3_t offset = V3( position->x - (float)x, position->y - (float)y, position->z - (float)z );
                if ( TerrainBlockCollision( envelope, &offset, record ) && hulls != NULL ) {
                    TerrainHullsAdd( hulls, x, y, z, *position );
                }
                if ( record->collision ) {
                    terrain_last_met[ 0 ] = x;
                    terrain_last_met[ 1 ] = y;
                    terrain_last_met[ 2 ] = z;
                    return;
                }
            }
        }
    }
    record->collision = false;
    record->form_part = false;
    if ( hulls != NULL && !candidates ) {
        TerrainClearAdd( hulls, first, last );
    }
}

void TrivialTerrainCollision( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t *position,
                              terrain_collision_t *record ) {
    bounds_t bounds;
    envelope_compute_bounds( envelope, &bounds );
    TerrainScan( neighbourhood, envelope, bounds, position, record );
}

// Whether the box at position is free of terrain. Only the answer is
// wanted, and the scan finds something solid wherever any of its cells is:
// the cell last found solid is tried first when the box reaches it, and when
// it is solid here too (or its chunk is missing) the box is not free,
// whichever cell the scan would have stopped at.
static bool TerrainIsFree( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &bounds,
                           const vec3_t &position ) {
    terrain_hulls_t *hulls = TerrainHulls( neighbourhood, envelope, bounds );
    if ( hulls != NULL && TerrainHullsHold( hulls, position ) ) {
        return false;
    }
    int32_t first[ 3 ];
    int32_t last[ 3 ];
    if ( !TerrainScanRange( bounds, &position, first, last ) ) {
        return false;  // past the neighbourhood: solid
    }
    if ( hulls != NULL && TerrainClearHolds( hulls, first, last ) ) {
        return true;
    }
    const int32_t met[ 3 ] = { terrain_last_met[ 0 ], terrain_last_met[ 1 ], terrain_last_met[ 2 ] };
    const int32_t x = met[ 0 ], y = met[ 1 ], z = met[ 2 ];
    const int32_t *passed = NULL;
    if ( x >= first[ 0 ] && x <= last[ 0 ] && y >= first[ 1 ] && y <= last[ 1 ] && z >= first[ 2 ] &&
         z <= last[ 2 ] ) {
        const int32_t n = ( z >> 4 ) * 9 + ( y >> 4 ) * 3 + ( x >> 4 );
        Chunk3d *chunk = ChunkLinkLoad( neighbourhood[ n ] );
        if ( !CollisionChunkIsLoaded( chunk ) ) {
            return false;
        }
        const int32_t block_idx = ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 );
        const int32_t value = (int32_t)PersistentData3dBlocks( &chunk->persistent )[ block_idx ];
        terrain_collision_t record;
        record.material = (uint8_t)TR_BLOCK_MATERIAL( value );
        record.form = (uint8_t)TR_BLOCK_FORM( value );
        record.complement_material = (uint8_t)TR_BLOCK_COMPLEMENT( value );
        if ( record.material >= COLLISION_SOLID_MATERIAL_MIN ||
             ( record.form != 0 && record.complement_material >= COLLISION_SOLID_MATERIAL_MIN ) ) {
            record.block_value = value;
            const vec3_t offset = V3( position.x - (float)x, position.y - (float)y, position.z - (float)z );
            if ( TerrainBlockCollision( envelope, &offset, &record ) && hulls != NULL ) {
                TerrainHullsAdd( hulls, x, y, z, position );
            }
            if ( record.collision ) {
                return false;
            }
            passed = met;
        }
    }
    terrain_collision_t record;
    TerrainScanIn( neighbourhood, envelope, &position, first, last, &record, passed, hulls );
    return !record.collision;
}

static bool TerrainStepUpWithin( Chunk3d *const *neighbourhood, const vec3_t *motion, const envelope_t *envelope,
                                 const bounds_t &bounds, const vec3_t *target, const vec3_t *offset,
                                 vec3_t *correction, vec3_t *climb_target, float *climb_fraction ) {
    const vec3_t top = V3Add( *target, *offset );
    const float base = target->y + offset->y - motion->y;
    // The highest free height first, in steps of 0.1 (single precision on
    // purpose: the same heights on every build).
    float b = COLLISION_STEP_UP_MAX;
    for ( ;; ) {
        if ( TerrainIsFree( neighbourhood, envelope, bounds, V3( top.x, base + b, top.z ) ) ) {
            break;
        }
        b -= 0.1f;
        if ( !( b > 0.05f ) ) {
            return false;
        }
    }
    // Then the lowest free height below it, to 1/128 of it.
    float probe = b * 0.5f;
    float half_width = b * 0.25f;
    for ( int32_t i = 0; i < 7; i++ ) {
        if ( TerrainIsFree( neighbourhood, envelope, bounds, V3( top.x, base + probe, top.z ) ) ) {
            b = probe;
            probe -= half_width;
        } else {
            probe += half_width;
        }
        half_width *= 0.5f;
    }
    vec3_t reached;
    if ( b > COLLISION_STEP_UP_RISE ) {
        // Rise 0.045 now, holding back the horizontal motion in proportion,
        // so that a step takes several ticks to climb.
        const float keep = 1.0f - COLLISION_STEP_UP_RISE / b;
        reached = V3( top.x - keep * motion->x, base + COLLISION_STEP_UP_RISE, top.z - keep * motion->z );
        if ( !TerrainIsFree( neighbourhood, envelope, bounds, reached ) ) {
            reached = V3( top.x - motion->x, base + COLLISION_STEP_UP_RISE, top.z - motion->z );
            if ( !TerrainIsFree( neighbourhood, envelope, bounds, reached ) ) {
                return false;
            }
        }
        *climb_fraction = COLLISION_STEP_UP_RISE / b;
    } else {
        reached = V3( top.x, base + b, top.z );
        *climb_fraction = 1.0f;
    }
    *correction = V3Sub( reached, *target );
    *climb_target = V3( top.x, base + b, top.z );
    return true;
}

bool TerrainStepUp( Chunk3d *const *neighbourhood, const vec3_t *motion, const envelope_t *envelope,
                    const vec3_t *target, const vec3_t *offset, vec3_t *correction, vec3_t *climb_target,
                    float *climb_fraction ) {
    bounds_t bounds;
    envelope_compute_bounds( envelope, &bounds );
    return TerrainStepUpWithin( neighbourhood, motion, envelope, bounds, target, offset, correction, climb_target,
                                climb_fraction );
}

// Up to this many blocks are pushed out of, one after the other, to free a
// turned box.
#define COLLISION_TURN_PUSHES 4
#define COLLISION_TURN_BISECTIONS 6
// A body caught on a corner by less than this part of its width is moved
// sideways off it, in this many steps of the search.
#define COLLISION_CORNER_PART 0.25f
#define COLLISION_CORNER_STEPS 8
#define COLLISION_CORNER_BISECTIONS 4
// The face a body meets is read by moving it this far (well past the
// 2^-13 two shapes may share) in this many ways along the ground.
#define COLLISION_FACE_PROBE 0.001953125f
#define COLLISION_FACE_WAYS 16
// A face whose normal has less than this along x or z is square to an axis.
#define COLLISION_FACE_SQUARE 0.01f
// A turned box caught between terrain and a body is tried moved off in
// this many ways along the ground.
#define COLLISION_TURN_WAYS 16

// Halves the way between a value at which something is caught and one at
// which it is free, n times; the last value found free.
template <typename IsFree>
static float BisectToFree( float caught, float free, int32_t n, IsFree is_free ) {
    for ( int32_t i = 0; i < n; i++ ) {
        const float middle = 0.5f * ( caught + free );
        if ( is_free( middle ) ) {
            free = middle;
        } else {
            caught = middle;
        }
    }
    return free;
}

// The face a motion along the ground runs into from a free start, as the
// body meets it: the envelope is moved on to just before it first cuts
// something (to 2^-10 of the motion), then tried a hair's breadth further
// in each of 16 ways along the ground; the face's normal, along the ground
// and of length 1, points away from the ways that cut. It reads what lies
// around the body rather than one shape, so that a slanted wall built of
// slanted and full blocks is one face where their corners meet, and a
// body's face is told from the corner of another met by the walker's own
// face. is_free says what cuts (terrain, other bodies). 0 when the whole
// motion is free or no way is found.
template <typename IsFree>
static vec3_t FaceMet( const vec3_t &start, const vec3_t &way, IsFree is_free ) {
    const vec3_t none = V3( 0.0f, 0.0f, 0.0f );
    if ( is_free( V3Add( start, way ) ) ) {
        return none;
    }
    const float free =
        BisectToFree( 1.0f, 0.0f, 10, [ & ]( float part ) { return is_free( V3Add( start, V3Scale( way, part ) ) ); } );
    const vec3_t touching = V3Add( start, V3Scale( way, free ) );
    // The ways, worked out once: the same angles give the same cosines.
    static const std::array<vec3_t, COLLISION_FACE_WAYS> units = [] {
        std::array<vec3_t, COLLISION_FACE_WAYS> made;
        for ( int32_t w = 0; w < COLLISION_FACE_WAYS; w++ ) {
            const float angle = 6.2831853f * (float)w / (float)COLLISION_FACE_WAYS;
            made[ w ] = V3( std::cos( angle ), 0.0f, std::sin( angle ) );
        }
        return made;
    }();
    vec3_t cut = none;
    for ( int32_t w = 0; w < COLLISION_FACE_WAYS; w++ ) {
        const vec3_t &unit = units[ w ];
        if ( !is_free( V3Add( touching, V3Scale( unit, COLLISION_FACE_PROBE ) ) ) ) {
            cut = V3Sub( cut, unit );
        }
    }
    const float length = V3Length( cut );
    return length > 0.5f ? V3Scale( cut, 1.0f / length ) : none;
}

static vec3_t TerrainFaceMet( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &bounds,
                              const vec3_t &start, const vec3_t &way ) {
    return FaceMet( start, way,
                    [ & ]( const vec3_t &at ) { return TerrainIsFree( neighbourhood, envelope, bounds, at ); } );
}

// The farthest any vertex moves between the box before a turn and after it:
// the turn's own sweep. 0 when the two are not the same box.
static float TurnSweep( const envelope_t *turned, const envelope_t *before ) {
    if ( turned->nb_vertices != before->nb_vertices ) {
        return 0.0f;
    }
    float sweep = 0.0f;
    for ( int32_t i = 0; i < turned->nb_vertices; i++ ) {
        sweep = std::fmax( sweep, V3Length( V3Sub( turned->vertices[ i ], before->vertices[ i ] ) ) );
    }
    return sweep;
}

// A turned box that cuts into terrain where the body stands, moved out of
// each block it cuts by the least push along the separating axis of that
// block, as long as the pushes add up to no more than the turn's sweep.
// Caught between two faces (the groove between two slanted blocks) the
// pushes from either side take turns; then the box is moved along their sum
// by the least distance within the sweep that frees it. true with the
// offset when that frees it; false when the box was free already or cannot
// be freed so.
static bool TurnPushOut( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &bounds,
                         const vec3_t &start, float sweep, vec3_t *pushed ) {
    vec3_t total = V3( 0.0f, 0.0f, 0.0f );
    for ( int32_t i = 0; i <= COLLISION_TURN_PUSHES; i++ ) {
        const vec3_t at = V3Add( start, total );
        terrain_collision_t record;
        TerrainScan( neighbourhood, envelope, bounds, &at, &record );
        if ( !record.collision ) {
            *pushed = total;
            return i > 0;
        }
        if ( record.missing_chunk || record.block_idx < 0 || record.neighbour_idx < 0 || i == COLLISION_TURN_PUSHES ) {
            break;
        }
        const int32_t n = record.neighbour_idx;
        const int32_t b = record.block_idx;
        const vec3_t corner = V3( (float)( 16 * ( n % 3 ) + ( b & 15 ) ),
                                  (float)( 16 * ( ( n / 3 ) % 3 ) + ( ( b >> 4 ) & 15 ) ),
                                  (float)( 16 * ( n / 9 ) + ( b >> 8 ) ) );
        const vec3_t offset = V3Sub( at, corner );
        vec3_t push;
        if ( !BlockPushOut( envelope, &offset, &record, &push ) ) {
            return false;
        }
        total = V3Add( total, push );
        if ( !( V3Length( total ) <= sweep ) ) {
            break;
        }
    }
    const float length = V3Length( total );
    if ( !( length > 0.0f ) ) {
        return false;
    }
    const vec3_t way = V3Scale( total, 1.0f / length );
    if ( !TerrainIsFree( neighbourhood, envelope, bounds, V3Add( start, V3Scale( way, sweep ) ) ) ) {
        return false;
    }
    const float free = BisectToFree( 0.0f, sweep, COLLISION_TURN_BISECTIONS, [ & ]( float distance ) {
        return TerrainIsFree( neighbourhood, envelope, bounds, V3Add( start, V3Scale( way, distance ) ) );
    } );
    *pushed = V3Scale( way, free );
    return true;
}

// The places a turned box is tried at, as offsets from where it is tested:
// none, then the turn's own growth along x and z either way, then (where
// it frees the box) the push out of what the turned box cuts. The
// count; max_step the largest growth.
static int32_t TurnOffsets( Chunk3d *const *neighbourhood, const envelope_t *envelope,
                            const envelope_t *second_envelope, const bounds_t &first, const vec3_t &stand,
                            vec3_t offsets[ 6 ], float *max_step ) {
    offsets[ 0 ] = V3( 0.0f, 0.0f, 0.0f );
    bounds_t second;
    envelope_compute_bounds( second_envelope, &second );
    const float d_min_z = second.min_z - first.min_z;
    const float d_max_z = second.max_z - first.max_z;
    const float d_min_x = second.min_x - first.min_x;
    const float d_max_x = second.max_x - first.max_x;
    offsets[ 1 ] = V3( 0.0f, 0.0f, d_min_z );
    offsets[ 2 ] = V3( 0.0f, 0.0f, d_max_z );
    offsets[ 3 ] = V3( d_min_x, 0.0f, 0.0f );
    offsets[ 4 ] = V3( d_max_x, 0.0f, 0.0f );
    int32_t nb_offsets = 5;
    *max_step = std::fmax( std::fmax( std::fabs( d_min_z ), std::fabs( d_max_z ) ),
                          std::fmax( std::fabs( d_min_x ), std::fabs( d_max_x ) ) );
    M_ASSERT( *max_step >= 0.0f );
    // A turn against a face that is not square to the axes (a slanted
    // wall, a roof): the offsets above move the box only along x and z,
    // never along that face's normal, so a corner of the turned box that
    // cuts into the face where the body stands was never freed, the turn
    // was dropped and the body could neither turn nor walk until it
    // backed away. The sound form: the box is also tried pushed out of
    // what it cuts along the least separating axis, within the turn's
    // own sweep (and with every trial of the terrain test), so the turn takes
    // effect at once; only a box that still cannot turn keeps its old
    // orientation, for that step.
    const float sweep = TurnSweep( envelope, second_envelope ) + 2.0f * COLLISION_PUSH_MARGIN;
    if ( TurnPushOut( neighbourhood, envelope, first, stand, sweep, &offsets[ nb_offsets ] ) ) {
        nb_offsets++;
    }
    return nb_offsets;
}

// TerrainCollision with the envelope's bounds (first) already taken: a
// motion's passes ask about one envelope.
static int32_t TerrainCollisionWithin( Chunk3d *const *neighbourhood, const vec3_t *motion, vec3_t *correction,
                                       const envelope_t *envelope, const bounds_t &first,
                                       const envelope_t *second_envelope, const vec3_t *target,
                                       int32_t *neighbour_idx, int32_t *block_idx, bool allow_step_up,
                                       vec3_t *climb_target, float *climb_fraction ) {
    if ( !V3IsFinite( *motion ) || !V3IsFinite( *target ) ) {
        // Nothing sensible to try from a position we cannot name.
        if ( neighbour_idx != NULL ) {
            *neighbour_idx = -1;
        }
        if ( block_idx != NULL ) {
            *block_idx = -1;
        }
        return COLLISION_RESULT_STUCK;
    }
    const SatPlanScope plans( envelope );
    vec3_t offsets[ 6 ] = {};
    int32_t nb_offsets = 1;
    float max_step = 0.0f;
    const vec3_t d = *motion;
    if ( second_envelope != NULL ) {
        nb_offsets = TurnOffsets( neighbourhood, envelope, second_envelope, first, V3Sub( *target, d ), offsets,
                                  &max_step );
    }
    // The climb's outputs of a trial that found a way up, taken from the
    // target: the step test measures from the position it is handed.
    const auto climb_from = [ & ]( const vec3_t &at, const vec3_t &part_motion, const vec3_t &offset ) {
        vec3_t from_at;
        if ( !TerrainStepUpWithin( neighbourhood, &part_motion, envelope, first, &at, &offset, &from_at, climb_target,
                                   climb_fraction ) ) {
            return false;
        }
        *correction = V3Sub( V3Add( at, from_at ), *target );
        return true;
    };
    for ( int32_t k = 0; k < nb_offsets; k++ ) {
        const vec3_t at = V3Add( *target, offsets[ k ] );
        terrain_collision_t record;
        TerrainScan( neighbourhood, envelope, first, &at, &record );
        if ( k == 0 ) {
            if ( neighbour_idx != NULL ) {
                *neighbour_idx = record.neighbour_idx;
            }
            if ( block_idx != NULL ) {
                *block_idx = record.block_idx;
            }
        }
        if ( !record.collision ) {
            *correction = V3Sub( at, *target );
            return k == 0 ? COLLISION_RESULT_FREE : COLLISION_RESULT_COLLISION;
        }
        // Trial positions: the motion without some of its parts, in this order
        // (a part that is 0 would give a position already tried).
        const vec3_t without_dy = V3( at.x, at.y - d.y, at.z );
        if ( d.y != 0.0f && TerrainIsFree( neighbourhood, envelope, first, without_dy ) ) {
            *correction = V3Sub( without_dy, *target );
            return COLLISION_RESULT_COLLISION;
        }
        if ( allow_step_up && TerrainStepUpWithin( neighbourhood, motion, envelope, first, target, &offsets[ k ],
                                                   correction, climb_target, climb_fraction ) ) {
            return COLLISION_RESULT_CLIMBED;
        }
        const float along = std::sqrt( d.x * d.x + d.z * d.z );
        const bool may_shift = k == 0 && along >= COLLISION_PUSH_MARGIN &&
                               TerrainIsFree( neighbourhood, envelope, first, V3Sub( at, d ) );
        const vec3_t side = may_shift ? V3( -d.z / along, 0.0f, d.x / along ) : V3( 0.0f, 0.0f, 0.0f );
        // The face the motion runs into, where the body first touches it
        // (read only where the body stood free before the step): the slide
        // along a slanted face and the sideways shift below go by it.
        const vec3_t face = may_shift ? TerrainFaceMet( neighbourhood, envelope, first, V3Sub( at, d ),
                                                        V3( d.x, 0.0f, d.z ) )
                                      : V3( 0.0f, 0.0f, 0.0f );
        vec3_t trials[ 9 ];
        bool stops[ 9 ];
        int32_t nb_trials = 0;
        // Along a face that is not square to the axes (a slanted wall) the
        // slides below, which drop parts of the motion along the axes, all
        // run into it again or carry the body off at an angle to it, and it
        // stood against the face or stuttered along it. The slide along such
        // a face is the motion with the part into the face taken out, tried
        // before the others (along a face square to an axis it is one of
        // them already).
        const float into = V3Dot( d, face );
        if ( into < 0.0f && std::fabs( face.x ) > COLLISION_FACE_SQUARE && std::fabs( face.z ) > COLLISION_FACE_SQUARE ) {
            const vec3_t slide = V3Sub( at, V3Scale( face, into ) );
            const float kept_x = d.x - face.x * into;
            const float kept_z = d.z - face.z * into;
            for ( const vec3_t &trial : { slide, V3( slide.x, slide.y - d.y, slide.z ) } ) {
                stops[ nb_trials ] = !( std::sqrt( kept_x * kept_x + kept_z * kept_z ) >= COLLISION_PUSH_MARGIN );
                trials[ nb_trials++ ] = trial;
            }
        }
        // A trial that keeps less than 2^-12 of the motion along the ground
        // (a heading a rounding step off an axis keeps that much) stops the
        // body where it is.
        const auto add = [ & ]( const vec3_t &trial, bool keeps_x, bool keeps_z ) {
            const float kept_x = keeps_x ? d.x : 0.0f;
            const float kept_z = keeps_z ? d.z : 0.0f;
            stops[ nb_trials ] = !( std::sqrt( kept_x * kept_x + kept_z * kept_z ) >= COLLISION_PUSH_MARGIN );
            trials[ nb_trials++ ] = trial;
        };
        if ( d.z != 0.0f ) {
            add( V3( at.x, at.y, at.z - d.z ), true, false );
        }
        if ( d.x != 0.0f ) {
            add( V3( at.x - d.x, at.y, at.z ), false, true );
        }
        if ( d.z != 0.0f ) {
            add( V3( at.x, at.y - d.y, at.z - d.z ), true, false );
        }
        if ( d.x != 0.0f ) {
            add( V3( at.x - d.x, at.y - d.y, at.z ), false, true );
        }
        if ( d.x != 0.0f || d.z != 0.0f ) {
            add( V3( at.x - d.x, at.y, at.z - d.z ), false, false );
            add( V3( at.x - d.x, at.y - d.y, at.z - d.z ), false, false );
        }
        if ( second_envelope != NULL && k == 0 ) {
            add( V3( at.x - d.x, at.y - d.y + max_step * 0.5f + COLLISION_PUSH_MARGIN, at.z - d.z ), false, false );
        }
        // A step beside a wall that overhangs it at head height (a house's
        // stairs along its wall): the step up is tried only at the target,
        // before any slide, so the least motion into that wall raised the
        // box into it, every slide met the step or the wall, and the body
        // stalled at the first riser for good. The sound form: the climb is
        // tried again with the motion into the obstacle taken out, one axis
        // at a time, first z then x, as the slides take it; and, where the
        // body already stands a little under the overhang, from beside it
        // (the sideways shift below). Only where the slide meets something
        // at its own level (a riser), keeping 2^-12 of motion or more.
        const auto climb_sliding = [ & ]( const vec3_t &slide, const vec3_t &part_motion ) {
            const float kept = std::sqrt( part_motion.x * part_motion.x + part_motion.z * part_motion.z );
            return kept >= COLLISION_PUSH_MARGIN &&
                   !TerrainIsFree( neighbourhood, envelope, first, V3( slide.x, slide.y - d.y, slide.z ) ) &&
                   climb_from( slide, part_motion, V3( 0.0f, 0.0f, 0.0f ) );
        };
        if ( allow_step_up && d.x != 0.0f && d.z != 0.0f &&
             ( climb_sliding( V3( at.x, at.y, at.z - d.z ), V3( d.x, d.y, 0.0f ) ) ||
               climb_sliding( V3( at.x - d.x, at.y, at.z ), V3( 0.0f, d.y, d.z ) ) ) ) {
            return COLLISION_RESULT_CLIMBED;
        }
        // A body caught on a corner by a little, a door's frame caught by
        // its shoulder: the slides only drop parts of the motion, so nothing
        // moved it sideways off the corner, and a doorway let it through
        // only from within a hand's breadth of its middle. The sound form:
        // a body that stands free is moved sideways, square to its motion
        // along the ground, by the least shift (up to a quarter of its
        // width) at which a climb from there, or else the target or the
        // target without the fall, is free: before any slide, which would
        // carry a body at a slant along the wall past the door.
        const float reach = COLLISION_CORNER_PART * std::fmax( first.max_x - first.min_x, first.max_z - first.min_z );
        int32_t shifted_result = COLLISION_RESULT_STUCK;
        // How a shift is taken: a climb from beside the corner; a free place
        // from which the next step on is free too (a body that passes the
        // corner, where one pressed at a slant against a plain wall would
        // only be moved away from it); any free place.
        enum { SHIFT_CLIMB, SHIFT_PASS, SHIFT_FREE };
        // A shift square to the motion backed the body off any face met at
        // a slant, so that every plain wall looked like a corner passed, and
        // the body was carried along it at several times its walking pace.
        // The shift keeps the depth at which the body meets the face (what
        // it would back off along the face's normal is taken out), so only
        // a corner that ends beside the body lets it by. A climb from
        // beside a corner keeps the whole shift: it rises over what it met.
        const auto shifted = [ & ]( float shift, int32_t how ) {
            vec3_t by = V3Scale( side, shift );
            const float back = V3Dot( by, face );
            if ( how != SHIFT_CLIMB && back > 0.0f ) {
                by = V3Sub( by, V3Scale( face, back ) );
            }
            const vec3_t there = V3Add( at, by );
            const vec3_t level = V3( there.x, there.y - d.y, there.z );
            if ( how == SHIFT_CLIMB ) {
                if ( !TerrainIsFree( neighbourhood, envelope, first, level ) &&
                     climb_from( there, d, V3( 0.0f, 0.0f, 0.0f ) ) ) {
                    shifted_result = COLLISION_RESULT_CLIMBED;
                    return true;
                }
                return false;
            }
            for ( const vec3_t &trial : { there, level } ) {
                const vec3_t next = V3( trial.x + d.x, trial.y, trial.z + d.z );
                if ( TerrainIsFree( neighbourhood, envelope, first, trial ) &&
                     ( how == SHIFT_FREE || TerrainIsFree( neighbourhood, envelope, first, next ) ) ) {
                    *correction = V3Sub( trial, *target );
                    shifted_result = COLLISION_RESULT_COLLISION;
                    return true;
                }
            }
            return false;
        };
        // The least shift either way that works, to 1/128 of the reach; a
        // shift that does not work writes nothing, so the outputs are those
        // of the least one that does.
        const auto shift_off = [ & ]( int32_t how ) {
            // A way is searched only where half or all of the reach aside
            // works (for a climb: has room at the top of the highest step),
            // so that a body sliding along a plain wall pays little.
            bool ways[ 2 ] = { false, false };
            for ( int32_t w = 0; w < 2; w++ ) {
                const float sign = w == 0 ? 1.0f : -1.0f;
                for ( const float part : { 0.5f, 1.0f } ) {
                    const vec3_t top = V3Add( V3Add( at, V3Scale( side, sign * part * reach ) ),
                                              V3( 0.0f, COLLISION_STEP_UP_MAX - d.y, 0.0f ) );
                    ways[ w ] = ways[ w ] || ( how == SHIFT_CLIMB ? TerrainIsFree( neighbourhood, envelope, first, top )
                                                                  : shifted( sign * part * reach, how ) );
                }
            }
            for ( int32_t i = 1; i <= COLLISION_CORNER_STEPS; i++ ) {
                for ( int32_t w = 0; w < 2; w++ ) {
                    const float sign = w == 0 ? 1.0f : -1.0f;
                    if ( !ways[ w ] || !shifted( sign * reach * (float)i / (float)COLLISION_CORNER_STEPS, how ) ) {
                        continue;
                    }
                    BisectToFree( sign * reach * (float)( i - 1 ) / (float)COLLISION_CORNER_STEPS,
                                  sign * reach * (float)i / (float)COLLISION_CORNER_STEPS, COLLISION_CORNER_BISECTIONS,
                                  [ & ]( float shift ) { return shifted( shift, how ); } );
                    return true;
                }
            }
            return false;
        };
        if ( may_shift && ( ( allow_step_up && shift_off( SHIFT_CLIMB ) ) || shift_off( SHIFT_PASS ) ) ) {
            return shifted_result;
        }
        // The slides: every trial that keeps some of the motion along the
        // ground; then a shift to any free place; then the stops.
        for ( int32_t t = 0; t < nb_trials; t++ ) {
            if ( !stops[ t ] && TerrainIsFree( neighbourhood, envelope, first, trials[ t ] ) ) {
                *correction = V3Sub( trials[ t ], *target );
                return COLLISION_RESULT_COLLISION;
            }
        }
        if ( may_shift && shift_off( SHIFT_FREE ) ) {
            return shifted_result;
        }
        for ( int32_t t = 0; t < nb_trials; t++ ) {
            if ( stops[ t ] && TerrainIsFree( neighbourhood, envelope, first, trials[ t ] ) ) {
                *correction = V3Sub( trials[ t ], *target );
                return COLLISION_RESULT_COLLISION;
            }
        }
    }
    return COLLISION_RESULT_STUCK;
}

int32_t TerrainCollision( Chunk3d *const *neighbourhood, const vec3_t *motion, vec3_t *correction,
                          const envelope_t *envelope, const envelope_t *second_envelope, const vec3_t *target,
                          int32_t *neighbour_idx, int32_t *block_idx, bool allow_step_up, vec3_t *climb_target,
                          float *climb_fraction ) {
    bounds_t first;
    envelope_compute_bounds( envelope, &first );
    return TerrainCollisionWithin( neighbourhood, motion, correction, envelope, first, second_envelope, target,
                                   neighbour_idx, block_idx, allow_step_up, climb_target, climb_fraction );
}

// --- Entities ------------------------------------------------------------------------

// The server record of a variant, NULL when the type has no such variant.
static const server_model_subtype_t *CollisionServerSubtype( int32_t entity_type, int32_t model_variant ) {
    const server_model_t *model = ServerModelsGet( entity_type );
    if ( model_variant < 0 || model_variant >= MArraySize( &model->server_model_subtypes ) ||
         model_variant >= MArraySize( &model->base_model.model_subtypes ) ) {
        return NULL;
    }
    return &MARRAY_AT( &model->server_model_subtypes, server_model_subtype_t, model_variant );
}

// The largest radius over the type's variants (0 for a type without any).
static float CollisionTypeMaxRadius( int32_t entity_type ) {
    const server_model_t *model = ServerModelsGet( entity_type );
    const int32_t nb_variants =
        std::min( MArraySize( &model->server_model_subtypes ), MArraySize( &model->base_model.model_subtypes ) );
    float largest = 0.0f;
    for ( int32_t v = 0; v < nb_variants; v++ ) {
        const float radius = MARRAY_AT( &model->server_model_subtypes, server_model_subtype_t, v ).max_radius;
        if ( std::isnan( radius ) ) {
            return radius;  // then no position is ever far enough, as in the variant's own test
        }
        largest = std::fmax( largest, radius );
    }
    return largest;
}

bool EntityModelVariantIsSolid( int32_t entity_type, int32_t model_variant ) {
    if ( CollisionServerSubtype( entity_type, model_variant ) == NULL ) {
        return false;
    }
    return ServerModelsGetSubtype( entity_type, model_variant )->collision_level == 0;
}

static inline angle_axis_t EntityOrientation( const entity_t *entity ) {
    return angle_axis_t{ entity->orientation[ 0 ],
                         { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
}

void EntityBuildEnvelope( const entity_t *entity, envelope_t *envelope ) {
    const server_model_subtype_t *model = CollisionServerSubtype( entity->type, entity->model_variant );
    if ( model == NULL ) {
        *envelope = envelope_t{};
        return;
    }
    const angle_axis_t orientation = EntityOrientation( entity );
    const bounds_t *bounds =
        entity->body_position == BODY_POSITION_UPRIGHT ? &model->bounds_upright : &model->bounds_lying;
    bounds_and_angle_axis_to_envelope( bounds, &orientation, envelope );
}

thread_local int64_t collision_body_envelopes_built = 0;
thread_local int64_t collision_body_pairs_tested = 0;
thread_local int64_t collision_body_pairs_shadowed = 0;

// Body envelopes kept per thread: sets of a few ways, keyed by the ten
// words the build reads (bounds, then angle and axis), the oldest way of a
// set made again when a new key comes. Large enough for every body that
// the moving bodies of a pass meet, so that each is built once.
#define BODY_ENVELOPE_SETS 1024
#define BODY_ENVELOPE_WAYS 4
#define BODY_ENVELOPE_KEY_WORDS 10

struct body_envelope_entry_t {
    uint32_t key[ BODY_ENVELOPE_KEY_WORDS ];
    bool used;
    body_envelope_t body;
};

struct body_envelope_cache_t {
    body_envelope_entry_t entries[ BODY_ENVELOPE_SETS * BODY_ENVELOPE_WAYS ];
    uint8_t next_way[ BODY_ENVELOPE_SETS ];
};

// The cache lives as long as its thread, through every world that thread
// runs, and goes with the thread. It comes from the plain heap, not from the
// tracked allocator: the server thread's counts must balance over the life of
// a world (a test world checks it at its end), and a block made at the first
// collision and given back only when the thread ends never would. It holds
// nothing of a world, only envelopes made again from a box and a pose.
static thread_local std::unique_ptr<body_envelope_cache_t> body_envelope_cache;
// Where a thread that could not get the cache builds every time.
static thread_local body_envelope_t body_envelope_unkept;

static void BodyEnvelopeBuild( const bounds_t *bounds, const angle_axis_t *orientation, body_envelope_t *body ) {
    bounds_and_angle_axis_to_envelope( bounds, orientation, &body->envelope );
    EnvelopeShadowMake( &body->envelope, &body->shadow );
    collision_body_envelopes_built++;
}

const body_envelope_t *EntityBodyEnvelope( const entity_t *entity ) {
    static const body_envelope_t empty = {};
    const server_model_subtype_t *model = CollisionServerSubtype( entity->type, entity->model_variant );
    if ( model == NULL ) {
        return &empty;
    }
    const angle_axis_t orientation = EntityOrientation( entity );
    const bounds_t *bounds =
        entity->body_position == BODY_POSITION_UPRIGHT ? &model->bounds_upright : &model->bounds_lying;
    return BoxEnvelopeKept( bounds, &orientation );
}

const body_envelope_t *BoxEnvelopeKept( const bounds_t *bounds, const angle_axis_t *rotation ) {
    const angle_axis_t orientation = *rotation;
    static_assert( sizeof( bounds_t ) + sizeof( angle_axis_t ) == sizeof( uint32_t ) * BODY_ENVELOPE_KEY_WORDS,
                   "the key is the bounds and the orientation, unpadded" );
    uint32_t key[ BODY_ENVELOPE_KEY_WORDS ];
    memcpy( key, bounds, sizeof( bounds_t ) );
    memcpy( (uint8_t *)key + sizeof( bounds_t ), &orientation, sizeof( angle_axis_t ) );
    if ( !body_envelope_cache ) {
        body_envelope_cache.reset( new ( std::nothrow ) body_envelope_cache_t() );
        if ( !body_envelope_cache ) {
            BodyEnvelopeBuild( bounds, &orientation, &body_envelope_unkept );
            return &body_envelope_unkept;
        }
    }
    uint32_t hash = 2166136261u;  // FNV-1a over the words
    for ( int32_t i = 0; i < BODY_ENVELOPE_KEY_WORDS; i++ ) {
        hash = ( hash ^ key[ i ] ) * 16777619u;
    }
    const uint32_t set = ( hash ^ ( hash >> 16 ) ) % BODY_ENVELOPE_SETS;
    body_envelope_entry_t *ways = &body_envelope_cache->entries[ set * BODY_ENVELOPE_WAYS ];
    for ( int32_t w = 0; w < BODY_ENVELOPE_WAYS; w++ ) {
        if ( ways[ w ].used && memcmp( ways[ w ].key, key, sizeof( key ) ) == 0 ) {
            return &ways[ w ].body;
        }
    }
    uint8_t &next = body_envelope_cache->next_way[ set ];
    body_envelope_entry_t *entry = &ways[ next ];
    next = (uint8_t)( ( next + 1 ) % BODY_ENVELOPE_WAYS );
    BodyEnvelopeBuild( bounds, &orientation, &entry->body );
    memcpy( entry->key, key, sizeof( key ) );
    entry->used = true;
    return &entry->body;
}

bool EntityTurnAxis( const entity_t *entity, float angle, angle_axis_t *rotation ) {
    const bool two_leg_sets = ( entity->flags & ENTITY_FLAG_TWO_LEG_SETS ) != 0;
    const int32_t body_position = entity->body_position;
    vec3_t axis;
    if ( body_position == BODY_POSITION_UPRIGHT || ( two_leg_sets && ( body_position == 2 || body_position == 5 ) ) ) {
        axis = V3( 0.0f, 1.0f, 0.0f );
    } else if ( body_position == 2 ) {
        axis = V3( 0.0f, 0.0f, 1.0f );
    } else if ( body_position == 5 ) {
        axis = V3( 0.0f, 0.0f, -1.0f );
    } else {
        axis = V3( 1.0f, 0.0f, 0.0f );
    }
    rotation->angle = angle;
    rotation->axis = axis;
    return !two_leg_sets;
}

void EntityRotateByQuaternion( entity_t *entity, float w, float x, float y, float z ) {
    // The quaternion as an angle about its axis; the identity stays exact.
    const float sine = std::sqrt( x * x + y * y + z * z );
    if ( sine == 0.0f ) {
        return;
    }
    const float clamped = std::fmax( -1.0f, std::fmin( 1.0f, w ) );
    const angle_axis_t rotation = { (float)( 2.0 * std::acos( (double)clamped ) * 180.0 / QUATERNIONS_PI ),
                                    { x / sine, y / sine, z / sine } };
    const angle_axis_t orientation = EntityOrientation( entity );
    angle_axis_t turned;
    AngleAxisCompose( &orientation, &rotation, &turned );
    entity->orientation[ 0 ] = turned.angle;
    entity->orientation[ 1 ] = turned.axis.x;
    entity->orientation[ 2 ] = turned.axis.y;
    entity->orientation[ 3 ] = turned.axis.z;
}

static bool EntityHasBindingParentLink( const entity_t *entity ) {
    const int32_t count = MArraySize( &entity->parent_links );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & LINKS_BINDING ) {
            return true;
        }
    }
    return false;
}

static bool EntityIsIgnored( const MArray *ignore_list, const entity_t *entity ) {
    if ( ignore_list == NULL ) {
        return false;
    }
    const int32_t count = MArraySize( ignore_list );
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MARRAY_AT( ignore_list, const entity_t *, i ) == entity ) {
            return true;
        }
    }
    return false;
}

// Where a neighbour's entities sit in neighbourhood coordinates.
static inline vec3_t NeighbourOrigin( int32_t n ) {
    return V3( (float)( 16 * ( n % 3 ) ), (float)( 16 * ( ( n / 3 ) % 3 ) ), (float)( 16 * ( n / 9 ) ) );
}

static inline vec3_t EntityNeighbourhoodPosition( const entity_t *entity, int32_t n ) {
    return V3Add( V3( entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] ), NeighbourOrigin( n ) );
}

// Which way the octant of a coordinate leans: the centre chunk's lower half
// looks at the lower neighbours.
// Compared as a float first: a position far outside converts to no int.
static inline int32_t OctantSide( float coordinate ) {
    if ( coordinate < 16.0f ) {
        return -1;
    }
    if ( coordinate >= 32.0f ) {
        return 1;
    }
    return ( (int32_t)coordinate & 8 ) == 0 ? -1 : 1;
}


// How far the position may drift from where the cells were gathered (pushes
// move it while the walk goes on) before they are gathered again.
#define ENTITY_INDEX_DRIFT 1.0f

// The walk over one of a chunk's lists through its grid: the bodies of the
// cells within reach of the position, in the list's order, handed to visit.
// 0 when the walk is done, 1 or 2 what visit answered (made, failed), 3
// when the grid cannot answer and the whole list must be walked (no body
// visited yet). The reach of every filed type is bounded as the walk's own
// first test bounds it (type_reach, filled here as there), widened by the
// drift: a body left out is one that test would reject.
template <typename Visit>
static int32_t EntityCollisionIndexed( Chunk3d *chunk, int32_t list, int32_t n, float own_radius, float *type_reach,
                                       const vec3_t *position, Visit &visit ) {
    uint32_t types = 0;
    if ( !ChunkEntityIndexTypes( chunk, list, &types ) ) {
        return 3;
    }
    for ( uint32_t bits = types; bits != 0; bits &= bits - 1 ) {
        const int32_t t = __builtin_ctz( bits );
        if ( t < ENTITY__TYPE_MIN || t > ENTITY__TYPE_MAX ) {
            continue;
        }
        if ( type_reach[ t ] < 0.0f ) {
            type_reach[ t ] = CollisionTypeMaxRadius( t ) + own_radius;
        }
        // A radius that is not a number never rejects a body: walk them all.
        if ( !std::isfinite( type_reach[ t ] ) ) {
            return 3;
        }
    }
    // Each cell within the reach of the types filed in it, widened by the
    // drift and a quarter block more for the rounding of the neighbourhood
    // offsets: a cell of grass is not read for the reach of a tree beside.
    const float margin = ENTITY_INDEX_DRIFT + 0.25f;
    const vec3_t origin = NeighbourOrigin( n );
    entity_index_gather_t gather;
    int32_t last = -1;  // the last index visited
    for ( ;; ) {
        const vec3_t centre = *position;
        const float local[ 3 ] = { centre.x - origin.x, centre.y - origin.y, centre.z - origin.z };
        if ( !ChunkEntityIndexGatherNear( chunk, list, local, type_reach, margin, &gather ) ) {
            if ( last < 0 ) {
                return 3;
            }
            // Gathered again after a push, and too many now: the rest of the
            // list whole, from where the walk is.
            const int32_t size = MArraySize( list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                                      : &chunk->persistent.volatile_entities );
            for ( int32_t i = last + 1; i < size; i++ ) {
                const int32_t r = visit( i );
                if ( r != 0 ) {
                    return r;
                }
            }
            return 0;
        }
        bool drifted = false;
        for ( int32_t g = 0; g < gather.count && !drifted; g++ ) {
            const int32_t i = gather.indices[ g ];
            if ( i <= last ) {
                continue;
            }
            const int32_t r = visit( i );
            if ( r != 0 ) {
                return r;
            }
            last = i;
            // A position that is no longer finite drifted too: gathering
            // again fails, and the rest of the list is walked whole.
            drifted = !( std::fabs( position->x - centre.x ) <= ENTITY_INDEX_DRIFT &&
                         std::fabs( position->y - centre.y ) <= ENTITY_INDEX_DRIFT &&
                         std::fabs( position->z - centre.z ) <= ENTITY_INDEX_DRIFT );
        }
        if ( !drifted ) {
            return 0;
        }
    }
}

bool EntityStepUp( Chunk3d *const *neighbourhood, const vec3_t *motion, const MArray *ignore_list,
                   const envelope_t *envelope, const vec3_t *position, const envelope_t *other,
                   const vec3_t *other_position, vec3_t *step, vec3_t *climb_target, float *climb_fraction ) {
    const vec3_t base = V3( position->x, position->y - motion->y, position->z );
    const vec3_t relative = V3Sub( base, *other_position );
    if ( !EnvelopeConvexCollision( envelope, &relative, other, NULL ) ) {
        return false;  // the vertical motion alone made the overlap: nothing to climb
    }
    auto free_at = [ & ]( float height ) {
        const vec3_t raised = V3( relative.x, relative.y + height, relative.z );
        return !EnvelopeConvexCollision( envelope, &raised, other, NULL );
    };
    if ( !free_at( COLLISION_STEP_UP_MAX ) ) {
        return false;
    }
    float t = COLLISION_STEP_UP_MAX;
    float probe = 0.3f;
    float half_width = 0.15f;
    for ( int32_t i = 0; i < 7; i++ ) {
        if ( free_at( probe ) ) {
            t = probe;
            probe -= half_width;
        } else {
            probe += half_width;
        }
        half_width *= 0.5f;
    }
    // Room over the body at the height it climbs to, not at the highest
    // step: under the house's ceiling a body met its book lying on the
    // floor, a step of a tenth of a block, and went neither onto it nor
    // anywhere else (the room has less than 0.6 over a body's head), and a
    // climb once asked no room at the height it reached.
    const vec3_t top = V3( base.x, base.y + t, base.z );
    if ( PotentialEntityHasCollision( neighbourhood, envelope, &top, ignore_list ) != 0 ) {
        return false;
    }
    // The height is found from where the body stood (the base), and the
    // climb rises from there, as a climb onto terrain does: added to the
    // position the motion reached, a body that fell this step (off a roof's
    // edge onto a log) ended its climb as deep inside what it climbed as it
    // fell, and stood in it until the next steps lifted it out.
    if ( t > COLLISION_STEP_UP_RISE ) {
        const vec3_t rise = V3( -motion->x, COLLISION_STEP_UP_RISE - motion->y, -motion->z );
        const vec3_t reached = V3Add( *position, rise );
        if ( PotentialEntityHasCollision( neighbourhood, envelope, &reached, ignore_list ) != 0 ) {
            return false;
        }
        *step = rise;
        *climb_fraction = COLLISION_STEP_UP_RISE / t;
    } else {
        *step = V3( 0.0f, t - motion->y, 0.0f );
        *climb_fraction = 1.0f;
    }
    *climb_target = V3( position->x, base.y + t, position->z );
    return true;
}

int32_t EntityCollision( Chunk3d *const *neighbourhood, const vec3_t *motion, const MArray *ignore_list,
                         const envelope_t *envelope, const envelope_t *proximity_envelope, vec3_t *position,
                         vec3_t *correction, neid_t *entity_hit, bool allow_step_up, vec3_t *climb_target,
                         float *climb_fraction, bool include_non_solid, MArray *contacts, int32_t *result ) {
    *result = COLLISION_RESULT_FREE;
    if ( contacts != NULL ) {
        MArrayEmpty( contacts );
    }
    if ( !V3IsFinite( *position ) ) {
        return SUCCESS;  // nowhere: no entity is met (the terrain test calls it missing)
    }
    const envelope_t *contact_envelope = proximity_envelope != NULL ? proximity_envelope : envelope;
    const float own_radius = std::fmax( envelope->radius, contact_envelope->radius );
    // Our own shadows once for the whole walk: each body met is then
    // weighed against them before the full test. They are made when the
    // first body comes that near (most walks meet none): they are read from
    // the two envelopes alone, which the walk does not change.
    envelope_shadow_t own_shadow;
    envelope_shadow_t contact_shadow;
    bool shadows_made = false;
    const auto make_shadows = [ & ]() {
        if ( shadows_made ) {
            return;
        }
        shadows_made = true;
        EnvelopeShadowMake( envelope, &own_shadow );
        if ( contact_envelope != envelope ) {
            EnvelopeShadowMake( contact_envelope, &contact_shadow );
        } else {
            contact_shadow = own_shadow;
        }
    };
    // The octant of the centre chunk that holds the position: its 8 chunks,
    // the centre first.
    const int32_t side_x = OctantSide( position->x );
    const int32_t side_y = OctantSide( position->y );
    const int32_t side_z = OctantSide( position->z );
    // The reach test needs the variant's radius, and looking the variant up
    // touches a far part of every record on the way. The largest radius of
    // the type bounds the variant's (a float sum keeps that order), so a body
    // beyond it is rejected on its position alone, exactly as the full test
    // would: all the tests before building an envelope only skip.
    float type_reach[ ENTITY__TYPE_MAX + 1 ];
    for ( int32_t t = 0; t <= ENTITY__TYPE_MAX; t++ ) {
        type_reach[ t ] = -1.0f;  // not looked up yet
    }
    bool collided = false;
    // What the walk does with one body: 0 go on, 1 the answer is made, 2 a
    // failure (the contacts list cannot grow).
    Chunk3d *chunk = NULL;
    int32_t n = 0;
    uint8_t list = NEID_LIST_VOLATILE;
    const MArray *entities = NULL;
    auto visit = [ & ]( int32_t i ) -> int32_t {
        entity_index_records_read++;
        const entity_t *other = MARRAY_AT( entities, entity_t *, i );
        const vec3_t other_position = EntityNeighbourhoodPosition( other, n );
        if ( other->type >= ENTITY__TYPE_MIN && other->type <= ENTITY__TYPE_MAX ) {
            float &type_bound = type_reach[ other->type ];
            if ( type_bound < 0.0f ) {
                type_bound = CollisionTypeMaxRadius( other->type ) + own_radius;
            }
            if ( std::fabs( other_position.x - position->x ) > type_bound ||
                 std::fabs( other_position.y - position->y ) > type_bound ||
                 std::fabs( other_position.z - position->z ) > type_bound ) {
                return 0;
            }
        }
        const server_model_subtype_t *model = CollisionServerSubtype( other->type, other->model_variant );
        if ( model == NULL ) {
            return 0;
        }
        const bool solid =
            include_non_solid || ServerModelsGetSubtype( other->type, other->model_variant )->collision_level == 0;
        if ( !solid && contacts == NULL ) {
            return 0;
        }
        const float reach = model->max_radius + own_radius;
        if ( std::fabs( other_position.x - position->x ) > reach ||
             std::fabs( other_position.y - position->y ) > reach ||
             std::fabs( other_position.z - position->z ) > reach ) {
            return 0;
        }
        if ( ( other->flags & ENTITY_FLAG_IN_OPAQUE_CONTAINER ) || EntityHasBindingParentLink( other ) ||
             EntityIsIgnored( ignore_list, other ) ) {
            return 0;
        }
        // Kept, not built again: the same body meets every mover near it,
        // and the same mover asks several times a step.
        const body_envelope_t *other_body = EntityBodyEnvelope( other );
        const envelope_t *other_envelope = &other_body->envelope;
        vec3_t relative = V3Sub( *position, other_position );
        vec3_t push;
        const bool same = contact_envelope == envelope;
        collision_body_pairs_tested++;
        make_shadows();
        if ( EnvelopeShadowsSeparate( contact_envelope, &contact_shadow, &relative, other_envelope,
                                      &other_body->shadow ) ) {
            collision_body_pairs_shadowed++;
            return 0;  // the full test would say the same
        }
        if ( !EnvelopeConvexCollision( contact_envelope, &relative, other_envelope, same ? &push : NULL ) ) {
            return 0;
        }
        if ( contacts != NULL ) {
            const neid_t contact = { chunk, i, list };
            if ( MArrayAppend( contacts, &contact ) != SUCCESS ) {
                ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntityCollision" );
                return 2;
            }
        }
        if ( !solid ) {
            return 0;  // a contact only: it never pushes
        }
        if ( !same && ( correction != NULL || contacts != NULL ) &&
             ( EnvelopeShadowsSeparate( envelope, &own_shadow, &relative, other_envelope, &other_body->shadow ) ||
               !EnvelopeConvexCollision( envelope, &relative, other_envelope, &push ) ) ) {
            return 0;  // the proximity box touches it, the body does not
        }
        if ( !collided && entity_hit != NULL ) {
            *entity_hit = neid_t{ chunk, i, list };
        }
        if ( correction == NULL ) {
            *result = COLLISION_RESULT_COLLISION;
            if ( contacts != NULL ) {
                MArrayEmpty( contacts );
            }
            return 1;
        }
        vec3_t step = push;
        bool climbed = false;
        if ( allow_step_up ) {
            // A copy: the climb asks about other bodies, which may take the
            // kept envelope's place.
            const envelope_t other_copy = *other_envelope;
            climbed = EntityStepUp( neighbourhood, motion, ignore_list, envelope, position, &other_copy,
                                    &other_position, &step, climb_target, climb_fraction );
        }
        *correction = collided ? V3Add( *correction, step ) : step;
        *position = V3Add( *position, step );
        collided = true;
        if ( climbed ) {
            *result = COLLISION_RESULT_CLIMBED;
            if ( contacts != NULL ) {
                MArrayEmpty( contacts );
            }
            return 1;
        }
        return 0;
    };
    for ( int32_t k = 0; k < 8; k++ ) {
        const int32_t dx = ( k & 1 ) ? side_x : 0;
        const int32_t dy = ( k & 2 ) ? side_y : 0;
        const int32_t dz = ( k & 4 ) ? side_z : 0;
        n = ( dx + 1 ) + 3 * ( dy + 1 ) + 9 * ( dz + 1 );
        chunk = ChunkLinkLoad( neighbourhood[ n ] );
        if ( chunk == NULL ) {
            continue;
        }
        for ( int32_t l = NEID_LIST_VOLATILE; l <= NEID_LIST_STABLE; l++ ) {
            list = (uint8_t)l;
            entities =
                list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
            // Nothing below adds to or takes from the chunks' lists.
            if ( MArraySize( entities ) == 0 ) {
                continue;
            }
            int32_t visited = 0;  // the bodies before this index are done
            if ( ChunkEntityIndexUsable( chunk ) ) {
                const int32_t r = EntityCollisionIndexed( chunk, list, n, own_radius, type_reach, position, visit );
                if ( r == 2 ) {
                    return 1;
                }
                if ( r == 1 ) {
                    return SUCCESS;
                }
                visited = r == 0 ? MArraySize( entities ) : 0;
            }
            const int32_t nb_entities = MArraySize( entities );
            for ( int32_t i = visited; i < nb_entities; i++ ) {
                const int32_t r = visit( i );
                if ( r == 2 ) {
                    return 1;
                }
                if ( r == 1 ) {
                    return SUCCESS;
                }
            }
        }
    }
    if ( collided ) {
        *result = COLLISION_RESULT_COLLISION;
        if ( contacts != NULL ) {
            MArrayEmpty( contacts );
        }
    }
    return SUCCESS;
}

int32_t PotentialEntityHasCollision( Chunk3d *const *neighbourhood, const envelope_t *envelope,
                                     const vec3_t *position, const MArray *ignore_list ) {
    terrain_collision_t record;
    TrivialTerrainCollision( neighbourhood, envelope, position, &record );
    if ( record.collision ) {
        return PLACEMENT_TERRAIN;
    }
    vec3_t at = *position;
    int32_t result = COLLISION_RESULT_FREE;
    const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
    // No contacts list and no correction: this cannot fail.
    EntityCollision( neighbourhood, &still, ignore_list, envelope, NULL, &at, NULL, NULL, false, NULL, NULL, false,
                     NULL, &result );
    return result != COLLISION_RESULT_FREE ? PLACEMENT_ENTITY : PLACEMENT_FREE;
}

int32_t PotentialEntityHasCollisionWrapper( Chunk3d *origin, const vec3_t *position, const vec3_t *offset,
                                            int32_t entity_type, int32_t model_variant, const envelope_t *envelope,
                                            Chunk3d **out_chunk, vec3_t *out_position, bool check_entities,
                                            bool check_terrain, const MArray *ignore_list, bool must_be_simulated ) {
    M_ASSERT( origin->ucid.m == 0 );
    M_ASSERT( entity_type >= ENTITY__TYPE_MIN && entity_type <= ENTITY__TYPE_MAX );
    *out_chunk = NULL;
    vec3_t local = V3Add( *position, *offset );
    *out_position = local;
    // A point far outside (a script's position, a debugger's push) has no
    // neighbour to carry it to: not loaded, never a chunk step past the 27.
    if ( !V3IsFinite( local ) || std::fabs( local.x - 8.0f ) >= 24.0f || std::fabs( local.y - 8.0f ) >= 24.0f ||
         std::fabs( local.z - 8.0f ) >= 24.0f ) {
        return PLACEMENT_NOT_LOADED;
    }
    vec3i_t step;
    ConstrainLocalXToVec3i( &step, &local );
    if ( !ChunkDxIsImmediateNeighbour( &step ) ) {
        return PLACEMENT_NOT_LOADED;
    }
    const int32_t slot = ChunkDxToNeighbourIdx( &step );
    Chunk3d *chunk = slot == CHUNK3D_SELF_SLOT ? origin : ChunkLinkLoad( origin->neighbourhood.data[ slot ] );
    // An entity goes into the chunk's lists: they must be there, or be the
    // lists that this thread's generation is filling.
    if ( chunk == NULL ||
         ( ( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_ENTITIES ) == 0 && chunk != Chunk3dEntitiesInGeneration() ) ) {
        return PLACEMENT_NOT_LOADED;
    }
    if ( must_be_simulated && chunk->simulated_interactive_sockets_mask == 0 ) {
        return PLACEMENT_NOT_SIMULATED;
    }
    *out_chunk = chunk;
    *out_position = local;
    if ( !check_entities && !check_terrain ) {
        return PLACEMENT_FREE;
    }
    if ( !EntityModelVariantIsSolid( entity_type, model_variant ) ||
         ( ServerModelsGetSubtype( entity_type, model_variant )->flags & ENTITY_FLAG_DECORATIVE ) ) {
        return PLACEMENT_FREE;
    }
    vec3_t at = V3Add( local, V3( 16.0f, 16.0f, 16.0f ) );
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        neighbourhood[ i ] = i == CHUNK3D_SELF_SLOT ? chunk : ChunkLinkLoad( chunk->neighbourhood.data[ i ] );
    }
    if ( check_terrain ) {
        terrain_collision_t record;
        TrivialTerrainCollision( neighbourhood, envelope, &at, &record );
        if ( record.collision ) {
            return PLACEMENT_TERRAIN;
        }
    }
    if ( check_entities ) {
        int32_t result = COLLISION_RESULT_FREE;
        const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
        // No contacts list and no correction: this cannot fail.
        EntityCollision( neighbourhood, &still, ignore_list, envelope, NULL, &at, NULL, NULL, false, NULL, NULL, false,
                         NULL, &result );
        if ( result != COLLISION_RESULT_FREE ) {
            return PLACEMENT_ENTITY;
        }
    }
    return PLACEMENT_FREE;
}

// A body that could hold a cell: solid and free of any binding parent; its
// envelope and integer cell range taken once.
static bool BlockOccupantMake( const entity_t *entity, int32_t n, block_occupant_t *occupant ) {
    if ( !EntityModelVariantIsSolid( entity->type, entity->model_variant ) || EntityHasBindingParentLink( entity ) ) {
        return false;
    }
    occupant->at = EntityNeighbourhoodPosition( entity, n );
    EntityBuildEnvelope( entity, &occupant->envelope );
    bounds_t bounds;
    envelope_compute_bounds( &occupant->envelope, &bounds );
    const vec3_t &at = occupant->at;
    // A body that is nowhere (a damaged record, a script's position) holds
    // no cell; its range would convert to no int.
    const float extremes[ 6 ] = { at.x + bounds.min_x, at.y + bounds.min_y, at.z + bounds.min_z,
                                  at.x + bounds.max_x, at.y + bounds.max_y, at.z + bounds.max_z };
    for ( const float e : extremes ) {
        if ( !( std::fabs( e ) < 1048576.0f ) ) {
            return false;
        }
    }
    occupant->low[ 0 ] = (int32_t)std::floor( at.x + bounds.min_x );
    occupant->low[ 1 ] = (int32_t)std::floor( at.y + bounds.min_y );
    occupant->low[ 2 ] = (int32_t)std::floor( at.z + bounds.min_z );
    occupant->high[ 0 ] = (int32_t)std::floor( at.x + bounds.max_x );
    occupant->high[ 1 ] = (int32_t)std::floor( at.y + bounds.max_y );
    occupant->high[ 2 ] = (int32_t)std::floor( at.z + bounds.max_z );
    return true;
}

// Whether the body overlaps the cell holding the record's block: near it,
// the cell in its integer range, then the block's solid parts.
static bool BlockOccupantHolds( const block_occupant_t *occupant, int32_t x, int32_t y, int32_t z,
                                terrain_collision_t *record ) {
    const vec3_t &at = occupant->at;
    if ( std::fabs( at.x - ( (float)x + 0.5f ) ) > 5.0f || std::fabs( at.y - ( (float)y + 0.5f ) ) > 5.0f ||
         std::fabs( at.z - ( (float)z + 0.5f ) ) > 5.0f ) {
        return false;
    }
    if ( x < occupant->low[ 0 ] || x > occupant->high[ 0 ] || y < occupant->low[ 1 ] || y > occupant->high[ 1 ] ||
         z < occupant->low[ 2 ] || z > occupant->high[ 2 ] ) {
        return false;
    }
    const vec3_t offset = V3( at.x - (float)x, at.y - (float)y, at.z - (float)z );
    EnvelopeBlockCollision( &occupant->envelope, &offset, record );
    return record->collision;
}

static terrain_collision_t BlockOccupancyRecord( int32_t block_value ) {
    terrain_collision_t record = {};
    record.block_value = block_value;
    record.material = (uint8_t)TR_BLOCK_MATERIAL( block_value );
    record.form = (uint8_t)TR_BLOCK_FORM( block_value );
    record.complement_material = (uint8_t)TR_BLOCK_COMPLEMENT( block_value );
    return record;
}

// The list's indices of the bodies of a neighbour that may stand in the box
// [low, high] of neighbourhood coordinates, increasing; false when the whole
// list is to be walked.
static bool NeighbourListGather( Chunk3d *chunk, int32_t list, int32_t n, const vec3_t &low, const vec3_t &high,
                                 entity_index_gather_t *gather ) {
    if ( !ChunkEntityIndexUsable( chunk ) ) {
        return false;
    }
    // A quarter block more for the rounding of the neighbourhood offsets.
    const vec3_t origin = NeighbourOrigin( n );
    const float local_low[ 3 ] = { low.x - origin.x - 0.25f, low.y - origin.y - 0.25f, low.z - origin.z - 0.25f };
    const float local_high[ 3 ] = { high.x - origin.x + 0.25f, high.y - origin.y + 0.25f,
                                    high.z - origin.z + 0.25f };
    return ChunkEntityIndexGather( chunk, list, local_low, local_high, gather );
}

// Hands every body of the neighbour's lists that may stand in [low, high]
// to visit (chunk-list order, the volatile list first), until it answers
// true. Whether one did.
template <typename Visit>
static bool NeighbourBodiesIn( Chunk3d *chunk, int32_t n, const vec3_t &low, const vec3_t &high, Visit visit ) {
    for ( int32_t list = NEID_LIST_VOLATILE; list <= NEID_LIST_STABLE; list++ ) {
        const MArray *entities =
            list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
        entity_index_gather_t gather;
        if ( NeighbourListGather( chunk, list, n, low, high, &gather ) ) {
            for ( int32_t g = 0; g < gather.count; g++ ) {
                entity_index_records_read++;
                if ( visit( MARRAY_AT( entities, entity_t *, gather.indices[ g ] ) ) ) {
                    return true;
                }
            }
            continue;
        }
        for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
            entity_index_records_read++;
            if ( visit( MARRAY_AT( entities, entity_t *, i ) ) ) {
                return true;
            }
        }
    }
    return false;
}

bool BlockIsOccupiedByEntity( Chunk3d *const *neighbourhood, int32_t x, int32_t y, int32_t z, int32_t block_value ) {
    const vec3_t centre = V3( (float)x + 0.5f, (float)y + 0.5f, (float)z + 0.5f );
    terrain_collision_t record = BlockOccupancyRecord( block_value );
    const vec3_t low = V3( centre.x - 5.0f, centre.y - 5.0f, centre.z - 5.0f );
    const vec3_t high = V3( centre.x + 5.0f, centre.y + 5.0f, centre.z + 5.0f );
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        Chunk3d *chunk = ChunkLinkLoad( neighbourhood[ n ] );
        if ( chunk == NULL ) {
            continue;
        }
        const bool held = NeighbourBodiesIn( chunk, n, low, high, [ & ]( const entity_t *entity ) {
            // The distance first: most bodies of 27 chunks are far.
            const vec3_t at = EntityNeighbourhoodPosition( entity, n );
            if ( std::fabs( at.x - centre.x ) > 5.0f || std::fabs( at.y - centre.y ) > 5.0f ||
                 std::fabs( at.z - centre.z ) > 5.0f ) {
                return false;
            }
            block_occupant_t occupant;
            return BlockOccupantMake( entity, n, &occupant ) && BlockOccupantHolds( &occupant, x, y, z, &record );
        } );
        if ( held ) {
            return true;
        }
    }
    return false;
}

void BlockOccupantsInit( block_occupants_t *occupants ) {
    MArrayInit( &occupants->bodies );
    memset( occupants->rows, 0, sizeof( occupants->rows ) );
}

void BlockOccupantsDestroy( block_occupants_t *occupants ) { MArrayDestroy( &occupants->bodies ); }

int32_t BlockOccupantsGather( block_occupants_t *occupants, Chunk3d *const *neighbourhood ) {
    if ( occupants->bodies.element_size == 0 &&
         MArrayCreate( &occupants->bodies, (int32_t)sizeof( block_occupant_t ), NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( &occupants->bodies );
    memset( occupants->rows, 0, sizeof( occupants->rows ) );
    // Farther than 5 from every cell centre of the middle chunk (16.5 ..
    // 31.5): a body holds none of them.
    const vec3_t low = V3( 11.5f, 11.5f, 11.5f );
    const vec3_t high = V3( 36.5f, 36.5f, 36.5f );
    bool failed = false;
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD && !failed; n++ ) {
        Chunk3d *chunk = ChunkLinkLoad( neighbourhood[ n ] );
        if ( chunk == NULL ) {
            continue;
        }
        NeighbourBodiesIn( chunk, n, low, high, [ & ]( const entity_t *entity ) {
            const vec3_t at = EntityNeighbourhoodPosition( entity, n );
            if ( !( at.x >= 11.5f && at.x <= 36.5f && at.y >= 11.5f && at.y <= 36.5f && at.z >= 11.5f &&
                    at.z <= 36.5f ) ) {
                return false;
            }
            block_occupant_t occupant;
            if ( !BlockOccupantMake( entity, n, &occupant ) ) {
                return false;
            }
            // Only the middle chunk's cells are asked about.
            int32_t low_cell[ 3 ];
            int32_t high_cell[ 3 ];
            for ( int32_t a = 0; a < 3; a++ ) {
                low_cell[ a ] = std::max( occupant.low[ a ], 16 ) - 16;
                high_cell[ a ] = std::min( occupant.high[ a ], 31 ) - 16;
            }
            if ( low_cell[ 0 ] > high_cell[ 0 ] || low_cell[ 1 ] > high_cell[ 1 ] || low_cell[ 2 ] > high_cell[ 2 ] ) {
                return false;
            }
            if ( MArrayAppend( &occupants->bodies, &occupant ) != SUCCESS ) {
                failed = true;
                return true;
            }
            const uint16_t bits =
                (uint16_t)( ( ( 1u << ( high_cell[ 0 ] + 1 ) ) - 1u ) & ~( ( 1u << low_cell[ 0 ] ) - 1u ) );
            for ( int32_t k = low_cell[ 2 ]; k <= high_cell[ 2 ]; k++ ) {
                for ( int32_t j = low_cell[ 1 ]; j <= high_cell[ 1 ]; j++ ) {
                    occupants->rows[ j + 16 * k ] |= bits;
                }
            }
            return false;
        } );
    }
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool BlockIsOccupiedByGathered( const block_occupants_t *occupants, int32_t x, int32_t y, int32_t z,
                                int32_t block_value ) {
    M_ASSERT( x >= 16 && x < 32 && y >= 16 && y < 32 && z >= 16 && z < 32 );
    if ( ( occupants->rows[ ( y - 16 ) + 16 * ( z - 16 ) ] & ( 1u << ( x - 16 ) ) ) == 0 ) {
        return false;
    }
    terrain_collision_t record = BlockOccupancyRecord( block_value );
    for ( int32_t i = 0; i < MArraySize( &occupants->bodies ); i++ ) {
        if ( BlockOccupantHolds( &MARRAY_AT( &occupants->bodies, block_occupant_t, i ), x, y, z, &record ) ) {
            return true;
        }
    }
    return false;
}

// Each component of the displacement that, added to the start, misses the
// free position found becomes the difference of the two.
static void LandOnFreePosition( const vec3_t &start, const vec3_t &found, vec3_t *displacement ) {
    if ( start.x + displacement->x != found.x ) {
        displacement->x = found.x - start.x;
    }
    if ( start.y + displacement->y != found.y ) {
        displacement->y = found.y - start.y;
    }
    if ( start.z + displacement->z != found.z ) {
        displacement->z = found.z - start.z;
    }
}

// How far apart the places of a path checked free may lie: the margin by
// which a body's proximity box exceeds its box, well under the thinnest
// piece of any block form, so no corner, wall or floor lies between two.
#define COLLISION_PATH_STEP 0.05f
// What rounding may add to a walking body's travel along the ground in a pass.
#define COLLISION_TRAVEL_MARGIN 0.0009765625f  // 2^-10
// A move cut to its bound is tried at this many shorter parts, each half
// the one before, before the body stays where it is for the pass.
#define COLLISION_TRAVEL_PARTS 4
// A turn that cannot be taken where the body stands is tried at this many
// parts of it, each half the one before.
#define COLLISION_TURN_PARTS 4

// Whether a box goes from a free place to another through free places no
// farther apart than the path step: straight, or along the ground first and
// then up or down (a slide that drops), or up or down first (a climb rises
// before it goes on). The far end is not tested; a body that already cuts
// terrain where it starts (pushed there by another body) is let out by any
// path, or it could never leave.
static bool TerrainPathIsFree( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &bounds,
                               const vec3_t &from, const vec3_t &to ) {
    const SatPlanScope plans( envelope );
    if ( !TerrainIsFree( neighbourhood, envelope, bounds, from ) ) {
        return true;
    }
    const auto chain = [ & ]( const vec3_t &a, const vec3_t &b ) {
        const vec3_t way = V3Sub( b, a );
        const int32_t n = (int32_t)std::ceil( V3Length( way ) / COLLISION_PATH_STEP );
        for ( int32_t i = 1; i < n; i++ ) {
            if ( !TerrainIsFree( neighbourhood, envelope, bounds, V3Add( a, V3Scale( way, (float)i / (float)n ) ) ) ) {
                return false;
            }
        }
        return true;
    };
    if ( chain( from, to ) ) {
        return true;
    }
    for ( const vec3_t &corner : { V3( to.x, from.y, to.z ), V3( from.x, to.y, from.z ) } ) {
        if ( TerrainIsFree( neighbourhood, envelope, bounds, corner ) && chain( from, corner ) && chain( corner, to ) ) {
            return true;
        }
    }
    return false;
}

// A walking body's move from start to the free place found, held to its
// bound along the ground and to a path checked free. The trials of a pass
// (the shift off a corner, the push out of a face or a body, a turn forced
// through) may find a place well beyond the walk, and nothing checked the
// way there: a body was thrown up to a quarter of a block off a corner in
// one pass, or across the solid corner of a slope. The place is kept when
// it lies within the bound by a free path; else the body goes the bound's
// share of the way toward it (or a half, a quarter... of that share), with
// its rise or drop, without it, or in proportion, wherever that is free of
// terrain and bodies by a free path. What is left of a larger shift is
// taken by the passes that follow, each at most its walk's share, so the
// body eases off a corner instead of jumping. A body that stands inside
// something already is let out to the place found. false when no part of
// the way is open: the body stays where it is for this pass.
static bool TravelWithinBound( Chunk3d *const *neighbourhood, const envelope_t *envelope, const bounds_t &first,
                               const envelope_t *proximity, const vec3_t &start, const vec3_t *motion,
                               const vec3_t &found, float bound,
                               const MArray *ignore_list, bool evaluate_entities, MArray *contacts,
                               vec3_t *place ) {
    const SatPlanScope plans( envelope );
    const vec3_t way = V3Sub( found, start );
    const float ground = std::sqrt( way.x * way.x + way.z * way.z );
    if ( ground <= bound && TerrainPathIsFree( neighbourhood, envelope, first, start, found ) ) {
        *place = found;
        return true;
    }
    const auto free_at = [ & ]( const vec3_t &at ) {
        if ( !TerrainIsFree( neighbourhood, envelope, first, at ) ) {
            return false;
        }
        if ( !evaluate_entities ) {
            return true;
        }
        const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
        vec3_t met_at = at;
        int32_t r = COLLISION_RESULT_FREE;
        return EntityCollision( neighbourhood, &still, ignore_list, envelope, proximity, &met_at, NULL, NULL, false,
                                NULL, NULL, false, contacts, &r ) == SUCCESS &&
               r == COLLISION_RESULT_FREE;
    };
    // A body put inside another or into terrain (spawned, teleported,
    // pushed) is let out as the passes found, or it could never leave.
    if ( !free_at( start ) ) {
        free_at( found );  // the contacts of the place taken
        *place = found;
        return true;
    }
    // Toward the place found; else along the correction alone (a body
    // pressed against a door's frame is moved aside off it before it goes
    // on, not into the frame).
    const vec3_t correction = V3Sub( found, V3Add( start, *motion ) );
    for ( const vec3_t &toward : { correction, way } ) {
        const float length = std::sqrt( toward.x * toward.x + toward.z * toward.z );
        if ( !( length > 0.0f ) ) {
            continue;
        }
        float part = length > bound ? bound / length : 0.5f;
        for ( int32_t i = 0; i < COLLISION_TRAVEL_PARTS; i++, part *= 0.5f ) {
            const float x = start.x + toward.x * part;
            const float z = start.z + toward.z * part;
            for ( const vec3_t &there :
                  { V3( x, found.y, z ), V3( x, start.y + toward.y * part, z ), V3( x, start.y, z ) } ) {
                if ( TerrainPathIsFree( neighbourhood, envelope, first, start, there ) && free_at( there ) ) {
                    *place = there;
                    return true;
                }
            }
        }
    }
    return false;
}

// A turn that the two passes of a walking body cannot resolve, tried again
// where the body stands, without the step's motion: the turned box at each
// of the places the terrain test tries a turn at, then moved along the
// ground by the least shift (up to half its width, in any of a ring of
// ways); the first place free of both terrain and bodies, else the first
// place free of terrain from which the box, raised by no more than a step,
// stands on the body it met. true with the way from start to that place.
static bool TurnInPlace( Chunk3d *const *neighbourhood, const envelope_t *turned, const envelope_t *before_turn,
                         const envelope_t *proximity, const vec3_t &start, float bound, const MArray *ignore_list,
                         bool evaluate_entities, bool evaluate_terrain, MArray *contacts, vec3_t *way ) {
    const SatPlanScope plans( turned );
    const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
    bounds_t first;
    envelope_compute_bounds( turned, &first );
    vec3_t places[ 6 + COLLISION_CORNER_STEPS * COLLISION_TURN_WAYS ];
    float max_step = 0.0f;
    int32_t nb_places =
        evaluate_terrain ? TurnOffsets( neighbourhood, turned, before_turn, first, start, places, &max_step ) : 1;
    if ( !evaluate_terrain ) {
        places[ 0 ] = still;
    }
    // No farther than the bound of the pass: a turn forced through by
    // moving the body half its width was a jump along a path nothing
    // checked.
    const float reach = std::fmin( bound, 0.5f * std::fmax( first.max_x - first.min_x, first.max_z - first.min_z ) );
    for ( int32_t i = 1; i <= COLLISION_CORNER_STEPS; i++ ) {
        for ( int32_t w = 0; w < COLLISION_TURN_WAYS; w++ ) {
            const float angle = 6.2831853071795864769f * (float)w / (float)COLLISION_TURN_WAYS;
            const float shift = reach * (float)i / (float)COLLISION_CORNER_STEPS;
            places[ nb_places++ ] = V3( shift * std::cos( angle ), 0.0f, shift * std::sin( angle ) );
        }
    }
    // Whether the turned box meets terrain there; whether it meets a body
    // (the contacts are then those of that place).
    const auto terrain_free = [ & ]( const vec3_t &at ) {
        return !evaluate_terrain || TerrainIsFree( neighbourhood, turned, first, at );
    };
    const auto bodies_free = [ & ]( const vec3_t &at ) {
        if ( !evaluate_entities ) {
            return true;
        }
        vec3_t met_at = at;
        int32_t r = COLLISION_RESULT_FREE;
        return EntityCollision( neighbourhood, &still, ignore_list, turned, proximity, &met_at, NULL, NULL, false,
                                NULL, NULL, false, contacts, &r ) == SUCCESS &&
               r == COLLISION_RESULT_FREE;
    };
    // The body goes there before it turns: the way is checked with its box
    // as it stands.
    bounds_t standing;
    envelope_compute_bounds( before_turn, &standing );
    const auto reached = [ & ]( const vec3_t &at ) {
        return !evaluate_terrain || TerrainPathIsFree( neighbourhood, before_turn, standing, start, at );
    };
    const auto free_at = [ & ]( const vec3_t &at ) { return terrain_free( at ) && bodies_free( at ); };
    for ( int32_t k = 0; k < nb_places; k++ ) {
        const vec3_t at = V3Add( start, places[ k ] );
        if ( std::sqrt( places[ k ].x * places[ k ].x + places[ k ].z * places[ k ].z ) <= bound && reached( at ) &&
             free_at( at ) ) {
            *way = still;
            LandOnFreePosition( start, at, way );
            return true;
        }
    }
    for ( int32_t k = 0; evaluate_entities && k < nb_places; k++ ) {
        const vec3_t at = V3Add( start, places[ k ] );
        const vec3_t top = V3( at.x, at.y + COLLISION_STEP_UP_MAX, at.z );
        if ( std::sqrt( places[ k ].x * places[ k ].x + places[ k ].z * places[ k ].z ) > bound || !reached( at ) ||
             !terrain_free( at ) || !free_at( top ) ) {
            continue;
        }
        const float free = BisectToFree( 0.0f, COLLISION_STEP_UP_MAX, COLLISION_TURN_BISECTIONS,
                                         [ & ]( float rise ) { return free_at( V3( at.x, at.y + rise, at.z ) ); } );
        const vec3_t raised = V3( at.x, at.y + free, at.z );
        free_at( raised );  // the contacts of the place taken
        *way = still;
        LandOnFreePosition( start, raised, way );
        return true;
    }
    return false;
}

// A push out of a body that leaves less than this part of a walker's motion
// along its way is read as one straight back off its own front face.
#define COLLISION_BODY_PUSH_KEPT 0.5f

// Where the middle of a body met stands in the neighbourhood's frame; false
// when its chunk is not one of the neighbourhood's.
static bool BodyMiddle( Chunk3d *const *neighbourhood, const neid_t &hit, vec3_t *middle ) {
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD && hit.chunk != NULL; n++ ) {
        if ( ChunkLinkLoad( neighbourhood[ n ] ) != hit.chunk ) {
            continue;
        }
        const MArray *list = hit.list == NEID_LIST_STABLE ? &hit.chunk->persistent.stable_entities
                                                          : &hit.chunk->persistent.volatile_entities;
        if ( hit.entity_idx < 0 || hit.entity_idx >= MArraySize( list ) ) {
            return false;
        }
        const entity_t *other = MARRAY_AT( list, entity_t *, hit.entity_idx );
        *middle = V3Add( EntityNeighbourhoodPosition( other, n ), EntityBodyEnvelope( other )->envelope.center );
        return true;
    }
    return false;
}

// A walking body that runs into another body (a trunk, a crate, a stone
// too high to climb, a creature) and is not climbing it. The push out of
// the least penetration meets a box at a shallow slant along the walker's
// own front face, straight back along the motion: the body kept nothing of
// its walk, the second pass met the other body again and the step was
// dropped, so it stood pressed against a trunk until it backed away. The
// sound form, where the push leaves the walker less than half its motion
// along its way: the body keeps the part of its motion along the face it
// meets (read around it, as for terrain); where that face is its own front
// face, pressed on another body's corner, or the slide is blocked, it is
// moved sideways off the corner, square to its motion, toward the side it
// already leans (along the face, or else away from the other body's
// middle), by no more than its walk's share; the same part of the motion is
// also tried halved and quartered. Only places free of terrain and bodies
// are taken. true with the place; false leaves the push to resolve it.
static bool BodySlide( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t &target,
                       const vec3_t *motion, float share, const MArray *ignore_list, const neid_t &hit,
                       vec3_t *place ) {
    const vec3_t way = V3( motion->x, 0.0f, motion->z );
    const float along = V3Length( way );
    if ( !( along >= COLLISION_PUSH_MARGIN ) ) {
        return false;
    }
    bounds_t first;
    envelope_compute_bounds( envelope, &first );
    const vec3_t still = V3( 0.0f, 0.0f, 0.0f );
    const auto bodies_free = [ & ]( const vec3_t &at ) {
        vec3_t met_at = at;
        int32_t r = COLLISION_RESULT_FREE;
        return EntityCollision( neighbourhood, &still, ignore_list, envelope, NULL, &met_at, NULL, NULL, false, NULL,
                                NULL, false, NULL, &r ) == SUCCESS &&
               r == COLLISION_RESULT_FREE;
    };
    const vec3_t from = V3Sub( target, way );
    // A body that stood inside another already is let out by the push.
    if ( !bodies_free( from ) ) {
        return false;
    }
    const auto free_at = [ & ]( const vec3_t &at ) {
        return TerrainIsFree( neighbourhood, envelope, first, at ) && bodies_free( at );
    };
    // Each part of a way tried at the target's height, then at the height
    // it stood at (a slide onto a floor a little higher than the target).
    const auto try_way = [ & ]( const vec3_t &by ) {
        for ( const float part : { 1.0f, 0.5f, 0.25f } ) {
            for ( const float y : { target.y, target.y - motion->y } ) {
                const vec3_t there = V3( from.x + by.x * part, y, from.z + by.z * part );
                if ( free_at( there ) ) {
                    *place = there;
                    return true;
                }
            }
        }
        return false;
    };
    const vec3_t face = FaceMet( from, way, bodies_free );
    const float into = V3Dot( way, face );
    vec3_t kept = way;
    if ( into < 0.0f ) {
        kept = V3Sub( way, V3Scale( face, into ) );
    }
    const vec3_t side = V3( -way.z / along, 0.0f, way.x / along );
    const float lean_along = V3Dot( kept, side );
    if ( V3Length( kept ) >= COLLISION_PUSH_MARGIN && std::fabs( lean_along ) >= COLLISION_PUSH_MARGIN &&
         try_way( kept ) ) {
        return true;
    }
    float lean = lean_along;
    vec3_t middle;
    if ( !( std::fabs( lean ) >= COLLISION_PUSH_MARGIN ) && BodyMiddle( neighbourhood, hit, &middle ) ) {
        lean = V3Dot( V3Sub( V3Add( from, envelope->center ), middle ), side );
    }
    if ( !( std::fabs( lean ) >= COLLISION_PUSH_MARGIN ) ) {
        return false;  // met square in the middle: it stands
    }
    const float reach = std::fmax( along, share );
    return try_way( V3Scale( side, lean > 0.0f ? reach : -reach ) );
}

int32_t ComplexCollision2( Chunk3d *const *neighbourhood, const vec3_t *position, const angle_axis_t *orientation,
                           const bounds_t *bounds, const bounds_t *proximity_bounds, const vec3_t *motion,
                           float *turn_angle, const vec3_t *turn_axis, vec3_t *speed, vec3_t *displacement,
                           bool evaluate_entities, bool evaluate_terrain, bool allow_step_up,
                           const MArray *ignore_list, complex_collision_info_t *info, vec3_t *climb_target,
                           MArray *contacts, float walk_share ) {
    M_ASSERT( contacts != NULL );
    info->type = COMPLEX_COLLISION_TYPE_NONE;
    info->neighbour_idx = -1;
    info->block_idx = -1;
    info->neid = neid_t{ NULL, -1, 0 };
    const vec3_t zero = V3( 0.0f, 0.0f, 0.0f );
    if ( !V3IsFinite( *motion ) || !std::isfinite( *turn_angle ) || !V3IsFinite( *position ) ) {
        // A script's push or a debugger's gravity can make anything: stuck.
        MArrayEmpty( contacts );
        *turn_angle = 0.0f;
        *displacement = zero;
        *speed = zero;
        return SUCCESS;
    }
    bool terrain_hit = false;
    bool entity_hit = false;
    bool resolved = false;
    for ( int32_t attempt = 0; attempt < 2; attempt++ ) {
        const bool turning = *turn_angle != 0.0f;
        const bool moves = turning || motion->x != 0.0f || motion->y != 0.0f || motion->z != 0.0f;
        angle_axis_t turned = *orientation;
        if ( turning ) {
            const angle_axis_t turn = { *turn_angle, *turn_axis };
            AngleAxisCompose( orientation, &turn, &turned );
        }
        // Copies of the kept boxes: the walks below ask for other bodies'
        // envelopes, which may take the kept ones' places.
        const envelope_t envelope = BoxEnvelopeKept( bounds, &turned )->envelope;
        const envelope_t proximity_envelope = BoxEnvelopeKept( proximity_bounds, &turned )->envelope;
        envelope_t before_turn;
        if ( turning ) {
            before_turn = BoxEnvelopeKept( bounds, orientation )->envelope;
        }
        // The envelope's bounds, taken once for the terrain's tests of both
        // passes and of the way travelled.
        bounds_t envelope_bounds = {};
        if ( evaluate_terrain ) {
            envelope_compute_bounds( &envelope, &envelope_bounds );
        }
        const vec3_t start = V3Add( *position, V3( 16.0f, 16.0f, 16.0f ) );
        vec3_t target = V3Add( start, *motion );
        vec3_t correction = zero;
        terrain_hit = false;
        entity_hit = false;
        bool climbed = false;
        bool succeeded = false;
        bool slid_along_body = false;
        for ( int32_t pass = 0; pass < 2 && !succeeded; pass++ ) {
            climbed = false;
            if ( evaluate_terrain ) {
                vec3_t terrain_correction;
                int32_t neighbour_idx = -1;
                int32_t block_idx = -1;
                float fraction = 0.0f;
                const int32_t r = TerrainCollisionWithin( neighbourhood, motion, &terrain_correction, &envelope,
                                                          envelope_bounds, turning ? &before_turn : NULL, &target,
                                                          &neighbour_idx, &block_idx, allow_step_up, climb_target,
                                                          &fraction );
                if ( r != COLLISION_RESULT_FREE ) {
                    terrain_hit = true;
                    info->neighbour_idx = neighbour_idx;
                    info->block_idx = block_idx;
                }
                if ( r == COLLISION_RESULT_STUCK ) {
                    break;
                }
                if ( r == COLLISION_RESULT_COLLISION || r == COLLISION_RESULT_CLIMBED ) {
                    correction = V3Add( correction, terrain_correction );
                    target = V3Add( target, terrain_correction );
                    climbed = r == COLLISION_RESULT_CLIMBED;
                }
            }
            vec3_t entity_correction = zero;
            vec3_t at = target;
            neid_t hit = { NULL, -1, 0 };
            int32_t r = COLLISION_RESULT_FREE;
            float fraction = 0.0f;
            // The bodies' test reads the motion only to climb, and climbs
            // from the target less the motion: where the body stood. After
            // the terrain's slide (along a wall) or a push out of a body met
            // first, that is the target less the way it really came: the
            // motion alone put the start of the climb's first rise beside
            // the real one, inside the book lying in the house's corner,
            // and the climb was refused pass after pass.
            const vec3_t came = V3Sub( target, start );
            if ( EntityCollision( neighbourhood, &came, ignore_list, &envelope, &proximity_envelope, &at,
                                  moves ? &entity_correction : NULL, &hit, allow_step_up, climb_target, &fraction,
                                  false, contacts, &r ) != SUCCESS ) {
                ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ComplexCollision2" );
                return 1;
            }
            // Resting bodies that overlap (spawned without a check, teleported
            // into each other) stay where they are: only motion is resolved.
            if ( !evaluate_entities || !moves || r == COLLISION_RESULT_FREE ) {
                succeeded = true;
                break;
            }
            entity_hit = true;
            info->neid = hit;
            // What the push leaves of the motion along its own way: a push
            // off the side of a body keeps most of it and is taken as it is.
            const float way_squared = motion->x * motion->x + motion->z * motion->z;
            const float kept = way_squared > 0.0f ? ( ( motion->x + entity_correction.x ) * motion->x +
                                                      ( motion->z + entity_correction.z ) * motion->z ) /
                                                        way_squared
                                                  : 0.0f;
            vec3_t slid;
            if ( r == COLLISION_RESULT_COLLISION && allow_step_up && evaluate_terrain &&
                 !( kept >= COLLISION_BODY_PUSH_KEPT ) &&
                 BodySlide( neighbourhood, &envelope, target, motion, walk_share, ignore_list, hit, &slid ) ) {
                // The contacts of the place taken.
                vec3_t met_at = slid;
                int32_t free = COLLISION_RESULT_FREE;
                if ( EntityCollision( neighbourhood, &zero, ignore_list, &envelope, &proximity_envelope, &met_at, NULL,
                                      NULL, false, NULL, NULL, false, contacts, &free ) != SUCCESS ) {
                    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ComplexCollision2" );
                    return 1;
                }
                correction = V3Add( correction, V3Sub( slid, target ) );
                target = slid;
                slid_along_body = true;
                succeeded = true;
                break;
            }
            correction = V3Add( correction, entity_correction );
            target = V3Add( target, entity_correction );
            if ( r == COLLISION_RESULT_CLIMBED ) {
                climbed = true;
                succeeded = true;
            }
        }
        // A walking body goes no farther along the ground than its motion
        // (or its walk's pace, where a collision just took its speed),
        // plus what the turn's own sweep moves the box, plus rounding, and
        // only along a path checked free.
        const float ground = std::sqrt( motion->x * motion->x + motion->z * motion->z );
        const auto bound_of = [ & ]( const envelope_t *turned_box ) {
            if ( !allow_step_up || !evaluate_terrain ) {
                return std::numeric_limits<float>::infinity();
            }
            const float sweep = turning ? TurnSweep( turned_box, &before_turn ) + 2.0f * COLLISION_PUSH_MARGIN : 0.0f;
            return std::fmax( ground, walk_share ) + sweep + COLLISION_TRAVEL_MARGIN;
        };
        vec3_t place = target;
        if ( succeeded && allow_step_up && evaluate_terrain ) {
            succeeded = TravelWithinBound( neighbourhood, &envelope, envelope_bounds, &proximity_envelope, start,
                                           motion, target, bound_of( &envelope ), ignore_list, evaluate_entities,
                                           contacts, &place );
        }
        if ( succeeded ) {
            const bool held = place.x != target.x || place.y != target.y || place.z != target.z;
            *displacement = held ? V3Sub( place, start ) : V3Add( *motion, correction );
            // The start plus the displacement must be the very position the
            // tests found free, or the body stands a rounding step off it,
            // maybe inside what it pressed against (a climb's held-back
            // position, for one, is not start + motion + correction to the
            // bit): where it misses, the way from the start to that position
            // is taken instead, exact as both lie in the neighbourhood's frame.
            LandOnFreePosition( start, place, displacement );
            const float correction_squared = V3Dot( correction, correction );
            if ( climbed ) {
                *speed = V3( motion->x, 0.0f, motion->z );
            } else if ( slid_along_body ) {
                // A slide along a body or a shift off its corner is no push
                // along a face's normal: the bounce that the push's 1.3 gives
                // took the walk back from the body every pass, and the body
                // crept along a trunk at a tenth of its pace. It keeps the
                // speed of what it moved, as where no normal can be read.
                *speed = V3Add( *motion, correction );
            } else if ( correction_squared > 0.00000095367431640625f ) {  // 2^-20
                const float slide = 1.3f * ( V3Dot( *motion, correction ) / correction_squared );
                *speed = V3Sub( *motion, V3Scale( correction, slide ) );
            } else {
                *speed = V3Add( *motion, correction );
            }
            if ( std::fabs( speed->y ) < 0.315f * server.world.gravity ) {
                speed->y = 0.0f;
            }
            if ( std::fabs( displacement->y ) < COLLISION_PUSH_MARGIN ) {
                displacement->y = 0.0f;
            }
            resolved = true;
            break;
        }
        if ( !turning ) {
            break;
        }
        // A body pressed into a corner between a slanted face and another
        // body (a house's room, its book lying by the cut-out): the terrain
        // test pushed the turned box off the face toward the body, the
        // bodies' test pushed it back into the face, the two passes went by
        // and the turn was dropped, and the motion alone was met as well:
        // neither the mouse nor W did anything until the body backed away.
        // The sound form: the turn is tried once more where the body stands,
        // without this step's motion, at the least shift that frees it of
        // both, or standing on the body met when that is no more than a
        // step up; it takes effect at once, and the next step walks on. Only
        // a box that cannot turn there either keeps its old orientation, for
        // this step.
        // A turn that does not fit within the bound of the pass is taken in
        // part (a half, a quarter, an eighth of it): the body turns as far as
        // it can without a jump; the walker keeps the rest for the passes
        // that follow (solid motion hands it back with the next turn).
        float part_angle = *turn_angle;
        for ( int32_t part = 0; part < COLLISION_TURN_PARTS && !resolved; part++, part_angle *= 0.5f ) {
            const angle_axis_t turn = { part_angle, *turn_axis };
            angle_axis_t part_turned;
            AngleAxisCompose( orientation, &turn, &part_turned );
            const envelope_t part_envelope = BoxEnvelopeKept( bounds, &part_turned )->envelope;
            const envelope_t part_proximity = BoxEnvelopeKept( proximity_bounds, &part_turned )->envelope;
            vec3_t in_place;
            if ( TurnInPlace( neighbourhood, &part_envelope, &before_turn, &part_proximity, start,
                              bound_of( &part_envelope ), ignore_list, evaluate_entities, evaluate_terrain, contacts,
                              &in_place ) ) {
                *turn_angle = part_angle;
                *displacement = in_place;
                *speed = zero;
                resolved = true;
            }
        }
        if ( resolved ) {
            break;
        }
        *turn_angle = 0.0f;  // cannot turn here: try the motion alone
    }
    if ( !resolved ) {
        *displacement = zero;
        *speed = zero;
    }
    if ( terrain_hit ) {
        info->type = COMPLEX_COLLISION_TYPE_TERRAIN;
    } else if ( entity_hit ) {
        info->type = COMPLEX_COLLISION_TYPE_ENTITY;
    }
    return SUCCESS;
}
