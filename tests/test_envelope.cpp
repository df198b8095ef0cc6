// Envelopes: vertices, twin half-edges, face pairing, boxes, bounds and the
// 660-byte form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_error.h"
#include "test_support.h"

namespace {

// A zeroed record with every count at 0; the add functions append at those counts, so tests that
// call them start from this.
envelope_t EmptyEnvelope() {
    envelope_t e;
    memset( &e, 0, sizeof( e ) );
    return e;
}

// Walks a face's boundary from its first half-edge: the vertex indices.
std::vector<int32_t> FaceCorners( const envelope_t &e, int32_t face ) {
    std::vector<int32_t> corners;
    // Follows next for exactly nb_face_vertices steps; landing back on first_half_edge shows that
    // the face's boundary is a cycle of that length.
    int32_t h = e.faces[ face ].first_half_edge;
    for ( int32_t k = 0; k < e.faces[ face ].nb_face_vertices; k++ ) {
        corners.push_back( e.half_edges[ h ].origin );
        h = e.half_edges[ h ].next;
    }
    EXPECT_EQ( h, e.faces[ face ].first_half_edge ) << "face " << face << " boundary is a closed cycle";
    return corners;
}

// The quads of the unit cube in the catalogue's order (z = 1, x = 1, z = 0,
// x = 0, y = 0, y = 1), wound clockwise from outside, normals filled in.
void MakeCubeQuads( MArray *quads ) {
    // Each row lists one quad's four corners in the order the boundary check in
    // CubeFromFacesPairsOppositeSides compares against.
    static const float v[ 6 ][ 4 ][ 3 ] = {
        { { 0, 1, 1 }, { 1, 1, 1 }, { 1, 0, 1 }, { 0, 0, 1 } }, { { 1, 1, 1 }, { 1, 1, 0 }, { 1, 0, 0 }, { 1, 0, 1 } },
        { { 1, 1, 0 }, { 0, 1, 0 }, { 0, 0, 0 }, { 1, 0, 0 } }, { { 0, 1, 0 }, { 0, 1, 1 }, { 0, 0, 1 }, { 0, 0, 0 } },
        { { 0, 0, 1 }, { 1, 0, 1 }, { 1, 0, 0 }, { 0, 0, 0 } }, { { 0, 1, 0 }, { 1, 1, 0 }, { 1, 1, 1 }, { 0, 1, 1 } },
    };
    MArrayCreate( quads, sizeof( block_quad_t ), nullptr );
    for ( int i = 0; i < 6; i++ ) {
        block_quad_t quad;
        memset( &quad, 0, sizeof( quad ) );
        for ( int k = 0; k < 4; k++ ) {
            quad.vertices[ k ] = { v[ i ][ k ][ 0 ], v[ i ][ k ][ 1 ], v[ i ][ k ][ 2 ] };
        }
        // The normal comes from the first three corners, so it depends on the winding given in the
        // table.
        ComputeNormalOfCorners( &quad.vertices[ 0 ], &quad.vertices[ 1 ], &quad.vertices[ 2 ], &quad.normal );
        // ASSERT in a void helper returns only from this helper; the calling test keeps running.
        ASSERT_EQ( MArrayAppend( quads, &quad ), SUCCESS );
    }
}

class EnvelopeTest : public CoreTest {};

TEST_F( EnvelopeTest, RecordIs660PlainBytes ) {
    // The serialized form checked in SerializedFormRoundTripsAndRefusesBadInput is this same size,
    // and there it matches the record byte for byte.
    EXPECT_EQ( sizeof( envelope_t ), 660u );
}

TEST_F( EnvelopeTest, AddVertexReusesExactMatchesAndTracksTheRadius ) {
    envelope_t e = EmptyEnvelope();
    struct case_t {
        const char *fault;
        vec3_t v;
        int32_t index;
        float radius;
    };
    // The radius follows the length of the farthest vertex from the origin: (0, 2, 0) raises it to
    // 2, and (0.5, 0.5, 0.5), about 0.87, leaves it at 2.
    const case_t cases[] = {
        { "first vertex", { 1.0f, 0.0f, 0.0f }, 0, 1.0f },
        { "farther vertex grows the radius", { 0.0f, 2.0f, 0.0f }, 1, 2.0f },
        { "same coordinates reuse the index", { 1.0f, 0.0f, 0.0f }, 0, 2.0f },
        { "nearly equal is a new vertex", { 1.0f, 0.0f, 1e-7f }, 2, 2.0f },
        { "nearer vertex keeps the radius", { 0.5f, 0.5f, 0.5f }, 3, 2.0f },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_EQ( envelope_add_vertex( &e, &c.v ), c.index );
        EXPECT_EQ( e.radius, c.radius );
    }
    // Five adds but four vertices, since the repeated (1, 0, 0) returned index 0 instead of
    // appending.
    EXPECT_EQ( e.nb_vertices, 4 );
}

TEST_F( EnvelopeTest, SecondDirectionOfAnEdgeIsTheOddTwin ) {
    envelope_t e = EmptyEnvelope();
    // Arguments are origin, other end and face: one call creates both directions at indices 0 and
    // 1, and the reverse direction has no face yet.
    int32_t first = envelope_add_halfedge( &e, 2, 1, 0 );
    EXPECT_EQ( first, 0 );
    EXPECT_EQ( e.nb_half_edges, 2 );
    EXPECT_EQ( e.half_edges[ 0 ].origin, 2 );
    EXPECT_EQ( e.half_edges[ 0 ].face_index, 0 );
    EXPECT_EQ( e.half_edges[ 1 ].origin, 1 );
    EXPECT_EQ( e.half_edges[ 1 ].face_index, ENVELOPE_FACE_INDEX_UNASSIGNED );

    // Asking for the reverse edge finds the existing pair and assigns the face to the odd member
    // instead of allocating.
    int32_t twin = envelope_add_halfedge( &e, 1, 2, 5 );
    EXPECT_EQ( twin, 1 ) << "the odd twin of the first call's index";
    EXPECT_EQ( e.nb_half_edges, 2 ) << "nothing new is created";
    EXPECT_EQ( e.half_edges[ 1 ].face_index, 5 );

    // A new edge takes the next even index, 2, and the count grows by two.
    EXPECT_EQ( envelope_add_halfedge( &e, 2, 3, 1 ), 2 ) << "a different edge makes a new pair";
    EXPECT_EQ( e.nb_half_edges, 4 );
}

TEST_F( EnvelopeTest, FacesWithExactlyOppositeNormalsPair ) {
    envelope_t e = EmptyEnvelope();
    const vec3_t up = { 0.0f, 1.0f, 0.0f };
    const vec3_t side = { 1.0f, 0.0f, 0.0f };
    const vec3_t down = { 0.0f, -1.0f, 0.0f };
    const vec3_t slanted = { 0.6f, 0.8f, 0.0f };
    // Arguments are normal, first half-edge, source index and corner count, as the checks on face
    // 1 below confirm.
    envelope_add_face( &e, &up, 0, 0, 4 );
    envelope_add_face( &e, &side, 4, 1, 3 );
    envelope_add_face( &e, &down, 8, 2, 4 );
    envelope_add_face( &e, &slanted, 12, 3, 4 );
    EXPECT_EQ( e.nb_faces, 4 );
    // Only an exact negation pairs: up and down do, while side and slanted stay single with
    // opposite -1; the earlier face becomes the first of the pair.
    EXPECT_EQ( e.faces[ 0 ].type, NORMAL_TYPE_PAIR_FIRST );
    EXPECT_EQ( e.faces[ 0 ].opposite, 2 );
    EXPECT_EQ( e.faces[ 2 ].type, NORMAL_TYPE_PAIR_SECOND );
    EXPECT_EQ( e.faces[ 2 ].opposite, 0 );
    EXPECT_EQ( e.faces[ 1 ].type, NORMAL_TYPE_SINGLE );
    EXPECT_EQ( e.faces[ 1 ].opposite, -1 );
    EXPECT_EQ( e.faces[ 3 ].type, NORMAL_TYPE_SINGLE );
    EXPECT_EQ( e.faces[ 1 ].first_half_edge, 4 );
    EXPECT_EQ( e.faces[ 1 ].source_index, 1 );
    EXPECT_EQ( e.faces[ 1 ].nb_face_vertices, 3 );
}

TEST_F( EnvelopeTest, UnitBoxWithoutRotation ) {
    bounds_t bounds = { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    angle_axis_t none = { 0.0f, { 0.0f, 1.0f, 0.0f } };
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &bounds, &none, &e );
    EXPECT_EQ( e.nb_vertices, 8 );
    EXPECT_EQ( e.nb_faces, 6 );
    EXPECT_EQ( e.nb_half_edges, 24 );
    // The radius is measured from the origin, so the corner (1, 1, 1) gives sqrt(3), not the half
    // diagonal from the centre.
    EXPECT_EQ( e.radius, (float)std::sqrt( 3.0 ) );
    EXPECT_EQ( e.center.x, 0.5f );
    EXPECT_EQ( e.center.y, 0.5f );
    EXPECT_EQ( e.center.z, 0.5f );
    for ( int k = 0; k < 8; k++ ) {
        // Bit 0 of the vertex index picks the x maximum, bit 1 the y maximum and bit 2 the z
        // maximum; vertex 5, for example, is (1, 0, 1).
        EXPECT_EQ( e.vertices[ k ].x, ( k & 1 ) ? 1.0f : 0.0f ) << "vertex " << k;
        EXPECT_EQ( e.vertices[ k ].y, ( k & 2 ) ? 1.0f : 0.0f ) << "vertex " << k;
        EXPECT_EQ( e.vertices[ k ].z, ( k & 4 ) ? 1.0f : 0.0f ) << "vertex " << k;
    }
    // Faces 0 to 2 face +x, +y and +z, and faces 3 to 5 their negations, so face k pairs with face
    // k + 3.
    const vec3_t normals[ 6 ] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } };
    for ( int k = 0; k < 6; k++ ) {
        SCOPED_TRACE( k );
        EXPECT_EQ( e.faces[ k ].normal.x, normals[ k ].x );
        EXPECT_EQ( e.faces[ k ].normal.y, normals[ k ].y );
        EXPECT_EQ( e.faces[ k ].normal.z, normals[ k ].z );
        EXPECT_EQ( e.faces[ k ].type, k < 3 ? NORMAL_TYPE_PAIR_FIRST : NORMAL_TYPE_PAIR_SECOND );
        EXPECT_EQ( e.faces[ k ].opposite, k < 3 ? k + 3 : k - 3 );
        EXPECT_EQ( e.faces[ k ].source_index, -1 );
        EXPECT_EQ( e.faces[ k ].nb_face_vertices, 4 );
        // Every corner of the face lies on the face's plane.
        for ( int32_t corner : FaceCorners( e, k ) ) {
            const vec3_t &v = e.vertices[ corner ];
            // The signed distance from the centre along the normal; for the unit cube it is half a
            // side, 0.5, at every corner.
            float d = ( v.x - e.center.x ) * normals[ k ].x + ( v.y - e.center.y ) * normals[ k ].y +
                      ( v.z - e.center.z ) * normals[ k ].z;
            EXPECT_EQ( d, 0.5f ) << "corner " << corner;
        }
    }
    // The 24 half-edges are the 12 cube edges in both directions, and each direction belongs to
    // one of the two faces meeting there.
    for ( int h = 0; h < 24; h++ ) {
        EXPECT_NE( e.half_edges[ h ].face_index, ENVELOPE_FACE_INDEX_UNASSIGNED ) << "half-edge " << h;
    }
}

TEST_F( EnvelopeTest, TurnedBoxKeepsItsRadiusAndTurnsEverythingElse ) {
    bounds_t bounds = { -0.5f, 0.0f, -0.25f, 0.5f, 2.0f, 0.25f };
    angle_axis_t turn = { 90.0f, { 0.0f, 1.0f, 0.0f } };
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &bounds, &turn, &e );
    // A rotation keeps lengths, so the radius is still the farthest corner (0.5, 2, 0.25) from the
    // origin: sqrt(0.25 + 4 + 0.0625).
    EXPECT_EQ( e.radius, (float)std::sqrt( 0.25 + 4.0 + 0.0625 ) );
    // +x turns to -z: face 0's normal and the long thin box now lie along z.
    EXPECT_NEAR( e.faces[ 0 ].normal.x, 0.0f, 1e-6f );
    EXPECT_NEAR( e.faces[ 0 ].normal.z, -1.0f, 1e-6f );
    // Compared exactly rather than within a tolerance.
    EXPECT_EQ( e.faces[ 3 ].normal.z, -e.faces[ 0 ].normal.z ) << "opposites negate exactly";
    bounds_t turned;
    envelope_compute_bounds( &e, &turned );
    // After the quarter turn the x extent is the old z extent (plus or minus 0.25) and the z
    // extent the old x extent (plus or minus 0.5); y stays 0 to 2, whose middle is the centre's 1.
    EXPECT_NEAR( turned.min_x, -0.25f, 1e-6f );
    EXPECT_NEAR( turned.max_x, 0.25f, 1e-6f );
    EXPECT_NEAR( turned.min_z, -0.5f, 1e-6f );
    EXPECT_NEAR( turned.max_z, 0.5f, 1e-6f );
    EXPECT_NEAR( e.center.y, 1.0f, 1e-6f );
}

// Boxes are kept per thread once built: a box asked for again, after many
// others have pushed it out or shared its slot, is still its own box, and two
// boxes that differ in one bit of their bounds or rotation are not mixed up.
TEST_F( EnvelopeTest, BoxesAskedForAgainAreTheSameBoxes ) {
    // More boxes than the cache keeps, so some must be evicted and rebuilt.
    constexpr int kBoxes = 300;  // more than the boxes kept
    // Four turns of each box: boxes that share their bounds share slots too.
    auto bounds_of = []( int i ) {
        // Four consecutive indices share j and so share their bounds: half widths cycle through
        // 0.25 to 1.0 in steps of 0.125, and the height rises by 0.0625 every 7 values of j.
        const int j = i / 4;
        const float half = 0.25f + 0.125f * (float)( j % 7 );
        return bounds_t{ -half, 0.0f, -0.5f, half, 1.0f + 0.0625f * (float)( j / 7 ), 0.5f };
    };
    // Index i turns by (i % 4) quarter turns about y.
    auto turn_of = []( int i ) { return angle_axis_t{ (float)( i % 4 ) * 90.0f, { 0.0f, 1.0f, 0.0f } }; };
    std::vector<envelope_t> first( kBoxes );
    for ( int i = 0; i < kBoxes; i++ ) {
        const bounds_t bounds = bounds_of( i );
        const angle_axis_t turn = turn_of( i );
        bounds_and_angle_axis_to_envelope( &bounds, &turn, &first[ i ] );
    }
    for ( int round = 0; round < 2; round++ ) {
        // Each round asks for the boxes in reverse order, last built first and oldest last, twice
        // over.
        for ( int i = kBoxes - 1; i >= 0; i-- ) {
            const bounds_t bounds = bounds_of( i );
            const angle_axis_t turn = turn_of( i );
            envelope_t again;
            // Filled with a pattern first, so that any byte the call leaves unwritten shows up in
            // the memcmp.
            memset( &again, 0xa5, sizeof( again ) );
            bounds_and_angle_axis_to_envelope( &bounds, &turn, &again );
            ASSERT_EQ( memcmp( &again, &first[ i ], sizeof( again ) ), 0 ) << "box " << i << " round " << round;
        }
    }
    // Box 5: half width 0.375, height 1, turned 90 degrees about y: its
    // x extent is the box's z extent, 0.5 each way.
    bounds_t turned;
    // Box 5 has j = 1 and i % 4 = 1, which the comment above works out.
    envelope_compute_bounds( &first[ 5 ], &turned );
    EXPECT_NEAR( turned.min_x, -0.5f, 1e-6f );
    EXPECT_NEAR( turned.max_z, 0.375f, 1e-6f );
    // One bit apart in the bounds: not the kept box.
    const bounds_t bounds = { -1.0f, 0.0f, -1.0f, 1.0f, 1.0f, 1.0f };
    bounds_t wider = bounds;
    // The next float above 1.0, one bit away in its representation.
    wider.max_x = std::nextafter( 1.0f, 2.0f );
    const angle_axis_t still = { 0.0f, { 0.0f, 1.0f, 0.0f } };
    const angle_axis_t quarter = { 90.0f, { 0.0f, 1.0f, 0.0f } };
    envelope_t a;
    envelope_t b;
    envelope_t c;
    bounds_and_angle_axis_to_envelope( &bounds, &still, &a );
    bounds_and_angle_axis_to_envelope( &wider, &still, &b );
    bounds_and_angle_axis_to_envelope( &bounds, &quarter, &c );
    EXPECT_EQ( a.vertices[ 1 ].x, 1.0f );
    EXPECT_EQ( b.vertices[ 1 ].x, std::nextafter( 1.0f, 2.0f ) );
    // Corner 1 of the 2-unit box is (1, 0, -1); a quarter turn about y sends it to (-1, 0, -1).
    EXPECT_NEAR( c.vertices[ 1 ].z, -1.0f, 1e-6f ) << "(1, 0, -1) turned a quarter about y";
    EXPECT_NEAR( c.vertices[ 1 ].x, -1.0f, 1e-6f );
}

TEST_F( EnvelopeTest, PointShapeIsATinyBox ) {
    // Fills envelope_point, which must happen before it is read.
    EnvelopeStaticInit();
    EXPECT_EQ( envelope_point.nb_vertices, 8 );
    EXPECT_EQ( envelope_point.nb_faces, 6 );
    // A box 0.005 each way, so its farthest corner lies 0.005 times sqrt(3) from the origin.
    EXPECT_NEAR( envelope_point.radius, 0.005f * std::sqrt( 3.0f ), 1e-9f );
    bounds_t b;
    envelope_compute_bounds( &envelope_point, &b );
    EXPECT_EQ( b.min_x, -0.005f );
    EXPECT_EQ( b.max_y, 0.005f );
}

TEST_F( EnvelopeTest, CubeFromFacesPairsOppositeSides ) {
    MArray quads;
    MArray triangles;
    MakeCubeQuads( &quads );
    MArrayCreate( &triangles, sizeof( block_triangle_t ), nullptr );
    envelope_t e;
    // Pre-filled with a pattern so the checks on unused slots below show that the call cleared
    // them.
    memset( &e, 0xAB, sizeof( e ) );  // stale bytes must not survive
    envelope_from_faces( &quads, &triangles, &e );
    EXPECT_EQ( e.nb_vertices, 8 );
    EXPECT_EQ( e.nb_faces, 6 );
    EXPECT_EQ( e.nb_half_edges, 24 );
    EXPECT_EQ( e.radius, (float)std::sqrt( 3.0 ) );
    EXPECT_EQ( e.center.x, 0.5f );
    EXPECT_EQ( e.center.y, 0.5f );
    EXPECT_EQ( e.center.z, 0.5f );
    // Pairs follow the catalogue order z = 1, x = 1, z = 0, x = 0, y = 0, y = 1: faces 0 and 2 on
    // z, 1 and 3 on x, 4 and 5 on y.
    const int32_t pairs[ 3 ][ 2 ] = { { 0, 2 }, { 1, 3 }, { 4, 5 } };
    for ( const auto &pair : pairs ) {
        EXPECT_EQ( e.faces[ pair[ 0 ] ].type, NORMAL_TYPE_PAIR_FIRST ) << pair[ 0 ];
        EXPECT_EQ( e.faces[ pair[ 0 ] ].opposite, pair[ 1 ] );
        EXPECT_EQ( e.faces[ pair[ 1 ] ].type, NORMAL_TYPE_PAIR_SECOND ) << pair[ 1 ];
        EXPECT_EQ( e.faces[ pair[ 1 ] ].opposite, pair[ 0 ] );
    }
    // Boundaries run V0, V3, V2, V1: counter-clockwise from outside.
    const block_quad_t &q0 = MARRAY_AT( &quads, block_quad_t, 0 );
    std::vector<int32_t> corners = FaceCorners( e, 0 );
    ASSERT_EQ( corners.size(), 4u );
    // The quad's corners are taken in reverse after its first, turning the clockwise table order
    // into the envelope's counter-clockwise boundary.
    const int order[ 4 ] = { 0, 3, 2, 1 };
    for ( int k = 0; k < 4; k++ ) {
        const vec3_t &v = e.vertices[ corners[ k ] ];
        EXPECT_EQ( v.x, q0.vertices[ order[ k ] ].x );
        EXPECT_EQ( v.y, q0.vertices[ order[ k ] ].y );
        EXPECT_EQ( v.z, q0.vertices[ order[ k ] ].z );
    }
    // Unused slots were cleared.
    EXPECT_EQ( e.half_edges[ 24 ].origin, 0 );
    EXPECT_EQ( e.faces[ 6 ].type, 0 );
    MArrayDestroy( &quads );
    MArrayDestroy( &triangles );
}

TEST_F( EnvelopeTest, NoFacesGiveAnEmptyEnvelope ) {
    MArray quads;
    MArray triangles;
    MArrayCreate( &quads, sizeof( block_quad_t ), nullptr );
    MArrayCreate( &triangles, sizeof( block_triangle_t ), nullptr );
    envelope_t e;
    // A pattern that would leave garbage in the counts, radius or centre if the empty input
    // skipped the reset.
    memset( &e, 0x5A, sizeof( e ) );
    envelope_from_faces( &quads, &triangles, &e );
    EXPECT_EQ( e.nb_vertices, 0 );
    EXPECT_EQ( e.nb_faces, 0 );
    EXPECT_EQ( e.nb_half_edges, 0 );
    EXPECT_EQ( e.radius, 0.0f );
    // With no vertices, the centre is not formed by dividing by a vertex count of zero.
    EXPECT_EQ( e.center.x, 0.0f ) << "no NaN centre for a shape without vertices";
    MArrayDestroy( &quads );
    MArrayDestroy( &triangles );
}

TEST_F( EnvelopeTest, BoundsCases ) {
    envelope_t e = EmptyEnvelope();
    const vec3_t points[] = { { 1.0f, -2.0f, 3.0f }, { -1.0f, 5.0f, 0.5f }, { 0.0f, 0.0f, 4.0f } };
    e.vertices[ 0 ] = points[ 0 ];
    // Only the first nb_vertices entries are read; a single vertex makes every minimum equal its
    // maximum.
    e.nb_vertices = 1;
    bounds_t b;
    envelope_compute_bounds( &e, &b );
    EXPECT_EQ( b.min_x, 1.0f );
    EXPECT_EQ( b.max_x, 1.0f );
    EXPECT_EQ( b.min_z, 3.0f );
    e.vertices[ 1 ] = points[ 1 ];
    e.vertices[ 2 ] = points[ 2 ];
    e.nb_vertices = 3;
    envelope_compute_bounds( &e, &b );
    EXPECT_EQ( b.min_x, -1.0f );
    EXPECT_EQ( b.min_y, -2.0f );
    EXPECT_EQ( b.min_z, 0.5f );
    EXPECT_EQ( b.max_x, 1.0f );
    EXPECT_EQ( b.max_y, 5.0f );
    EXPECT_EQ( b.max_z, 4.0f );
}

TEST_F( EnvelopeTest, SerializedFormRoundTripsAndRefusesBadInput ) {
    bounds_t bounds = { -1.0f, 0.0f, -2.0f, 1.0f, 3.0f, 2.0f };
    angle_axis_t turn = { 30.0f, { 0.0f, 1.0f, 0.0f } };
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &bounds, &turn, &e );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( envelope_serialize( &e, &bytes ), SUCCESS );
    ASSERT_EQ( bytes.nb_elements, ENVELOPE_SERIALIZED_SIZE );
    // The serialized bytes equal the in-memory record on this build.
    EXPECT_EQ( 0, memcmp( bytes.elements, &e, sizeof( e ) ) ) << "little-endian field by field equals the record here";

    envelope_t read = EmptyEnvelope();
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( envelope_deserialize( &read, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, ENVELOPE_SERIALIZED_SIZE );
    EXPECT_EQ( 0, memcmp( &read, &e, sizeof( e ) ) );

    struct case_t {
        const char *fault;
        int32_t length;
        int32_t patch_offset;
        int32_t patch_value;
    };
    // Offsets 0, 100, 104 and 416 are the fields named by each fault; a length below the full size
    // is a truncated input.
    const case_t cases[] = {
        { "one byte short", ENVELOPE_SERIALIZED_SIZE - 1, -1, 0 },
        { "empty input", 0, -1, 0 },
        { "vertex count above 8", ENVELOPE_SERIALIZED_SIZE, 0, 9 },
        { "negative vertex count", ENVELOPE_SERIALIZED_SIZE, 0, -1 },
        { "odd half-edge count", ENVELOPE_SERIALIZED_SIZE, 100, 23 },
        { "face count above 7", ENVELOPE_SERIALIZED_SIZE, 416, 8 },
        { "half-edge origin past the vertices", ENVELOPE_SERIALIZED_SIZE, 104, 8 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        MArray bad;
        MArrayCreate( &bad, 1, nullptr );
        ASSERT_EQ( MArrayAppendMany( &bad, bytes.elements, c.length ), SUCCESS );
        if ( c.patch_offset >= 0 ) {
            // Writes the int32 in host byte order over the copied bytes.
            memcpy( (uint8_t *)bad.elements + c.patch_offset, &c.patch_value, 4 );
        }
        envelope_t target = EmptyEnvelope();
        // Sentinel radius: if the call refuses the input, the target must keep 42.
        target.radius = 42.0f;
        cursor = 0;
        // Reset before each case, so the false checked below must come from the call.
        valid = true;
        // Bad input is reported through valid, not through the return code.
        EXPECT_EQ( envelope_deserialize( &target, &bad, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid );
        EXPECT_EQ( cursor, 0 ) << "the cursor does not move on refusal";
        EXPECT_EQ( target.radius, 42.0f ) << "the target is untouched on refusal";
        MArrayDestroy( &bad );
    }
    MArrayDestroy( &bytes );
}

void AddNineVertices() {
    envelope_t e = EmptyEnvelope();
    // Nine distinct x values, so no vertex is reused and the ninth goes past the limit.
    for ( int i = 0; i < 9; i++ ) {
        vec3_t v = { (float)i, 0.0f, 0.0f };
        envelope_add_vertex( &e, &v );
    }
}

void AddEightFaces() {
    envelope_t e = EmptyEnvelope();
    for ( int i = 0; i < 8; i++ ) {
        // Normals of growing length along +x are never exact negations of each other, so none pair
        // and all eight become faces.
        vec3_t n = { (float)i + 1.0f, 0.0f, 0.0f };
        envelope_add_face( &e, &n, 0, i, 4 );
    }
}

void AddFourteenEdges() {
    envelope_t e = EmptyEnvelope();
    for ( int i = 0; i < 14; i++ ) {
        // Every pair of ends is distinct, so each call creates a new pair of half-edges until the
        // limit is passed.
        envelope_add_halfedge( &e, i, i + 100, 0 );
    }
}

void UseAHalfEdgeTwice() {
    envelope_t e = EmptyEnvelope();
    envelope_add_halfedge( &e, 0, 1, 0 );
    envelope_add_halfedge( &e, 1, 0, 1 );
    // The second call gave face 1 to the reverse direction; reusing that direction for face 2 hits
    // the face assertion.
    envelope_add_halfedge( &e, 1, 0, 2 );
}

void PairAPairedFace() {
    envelope_t e = EmptyEnvelope();
    vec3_t up = { 0.0f, 1.0f, 0.0f };
    vec3_t down = { 0.0f, -1.0f, 0.0f };
    envelope_add_face( &e, &up, 0, 0, 4 );
    envelope_add_face( &e, &down, 0, 1, 4 );
    // A second up normal would pair with down, which is already paired with the first up.
    envelope_add_face( &e, &up, 0, 2, 4 );
}

TEST_F( EnvelopeTest, LimitsAreFatal ) {
    // Each helper runs in a child process that must die with the quoted assertion text; + and *
    // are escaped because the text is a regular expression.
    EXPECT_DEATH( AddNineVertices(), "vertex_idx < ENVELOPE_VERTEX_MAX_QTY" );
    EXPECT_DEATH( AddEightFaces(), "envelope->nb_faces < ENVELOPE_FACE_MAX_QTY" );
    EXPECT_DEATH( AddFourteenEdges(), "half_edge_idx \\+ 2 <= ENVELOPE_EDGE_MAX_QTY \\* 2" );
    EXPECT_DEATH( UseAHalfEdgeTwice(), "twin_edge->face_index == ENVELOPE_FACE_INDEX_UNASSIGNED" );
    EXPECT_DEATH( PairAPairedFace(), "face->type == NORMAL_TYPE_SINGLE" );
}

}  // namespace
