// The block-form catalogue and its face geometry: forms, complements, texture
// coordinates, side masks, covered-by tables, normals, shades and envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_process.h"
#include "test_support.h"

namespace {

// Builds the catalogue once for the whole suite in app.blocks, and every TEST_F reads that shared
// copy. SelfCheckReportsACorruptedForm edits form 5 in place and puts it back before it ends.
class CatalogueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        TestCoreUp();
        // CubeDefsCreate fills app.blocks, which starts empty here. The first test relies on that
        // when it checks the size equals CUBE_DEFS_QTY.
        MArrayInit( &app.blocks );
        ASSERT_EQ( CubeDefsCreate(), SUCCESS );
    }
    // Runs once, after the last test of the suite.
    static void TearDownTestSuite() { CubeDefsDestroy(); }
};

// Returns a pointer into the shared catalogue, so a test that writes through it changes the form
// for every later test.
const block_def_t *Form( int32_t form ) {
    return CubeDefsGet( form );
}

// The reference points into the array's storage and stays valid only while the array is not grown.
const block_quad_t &Quad( const MArray *quads, int32_t i ) {
    return MARRAY_AT( quads, block_quad_t, i );
}

const block_triangle_t &Triangle( const MArray *triangles, int32_t i ) {
    return MARRAY_AT( triangles, block_triangle_t, i );
}

// Exact float comparison; every expected vector in these tests is a literal, and the shown ones
// lie on the 0.5 grid.
bool SameVec( const vec3_t &a, const vec3_t &b ) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Bounds of a face set's vertices.
bounds_t FacesBounds( const MArray *quads, const MArray *triangles ) {
    // The bounds start inverted, at 9 and -9, outside any unit-cube coordinate, so the first
    // vertex sets each field. An empty face set returns these values unchanged.
    bounds_t b = { 9, 9, 9, -9, -9, -9 };
    auto grow = [ &b ]( const vec3_t &v ) {
        b.min_x = std::fmin( b.min_x, v.x );
        b.min_y = std::fmin( b.min_y, v.y );
        b.min_z = std::fmin( b.min_z, v.z );
        b.max_x = std::fmax( b.max_x, v.x );
        b.max_y = std::fmax( b.max_y, v.y );
        b.max_z = std::fmax( b.max_z, v.z );
    };
    for ( int32_t i = 0; i < MArraySize( quads ); i++ ) {
        for ( const vec3_t &v : Quad( quads, i ).vertices ) {
            grow( v );
        }
    }
    for ( int32_t i = 0; i < MArraySize( triangles ); i++ ) {
        // Triangle corners are uv_vertex_t, so their position member is used; quad vertices are
        // plain vec3_t.
        for ( const uv_vertex_t &v : Triangle( triangles, i ).vertices ) {
            grow( v.position );
        }
    }
    return b;
}

TEST_F( CatalogueTest, HoldsAllFormsAndPassesItsSelfCheck ) {
    // The catalogue holds exactly one block_def_t per form.
    EXPECT_EQ( MArraySize( &app.blocks ), CUBE_DEFS_QTY );
    EXPECT_EQ( CUBE_DEFS_QTY, 106 );
    MString error;
    MStringInit( &error );
    EXPECT_EQ( CubeDefsSelfCheck( &error ), 1 );
    EXPECT_STREQ( MStringText( &error ), "" );
    MStringDestroy( &error );
}

TEST_F( CatalogueTest, PerFormProperties ) {
    struct case_t {
        const char *fault;
        int32_t form;
        int32_t quads, triangles, complement_quads, complement_triangles;
        int32_t quarters;
        int32_t properties;
        int32_t form_a, form_b;
        bool surface;
    };
    // Read the form 18 row as 5 quads and 2 triangles, a complement of 1 quad and 4 triangles, 3
    // quarters, properties 9, and components 6 and 8.
    const case_t cases[] = {
        { "full cube has no complement", 0, 6, 0, 0, 0, 4, 0, 0, 0, true },
        { "lower half slab's complement is the upper half", 1, 6, 0, 6, 0, 2, 3, 0, 0, true },
        { "half-height ramp", 2, 3, 2, 6, 0, 1, 2, 0, 0, true },
        { "full ramp and its wedge complement", 10, 3, 2, 3, 2, 2, 0, 0, 0, true },
        { "union of two slopes", 18, 5, 2, 1, 4, 3, 9, 6, 8, true },
        { "intersection pyramid corner", 22, 1, 4, 3, 4, 1, 4, 10, 12, true },
        { "last surface form", 41, 5, 2, 3, 4, 3, 5, 7, 9, true },
        { "first non-surface form", 42, 3, 2, 6, 0, 1, 0, 0, 0, false },
        { "derived z slab keeps the slab's faces", 46, 6, 0, 6, 0, 2, 0, 0, 0, false },
        { "derived x slab", 47, 6, 0, 6, 0, 2, 0, 0, 0, false },
        { "derived combined form: bits 0-1 cleared, components re-found", 58, 5, 2, 1, 4, 3, 0x18, 51, 17, false },
        { "last derived form", 105, 3, 4, 5, 2, 1, 0x08, 42, 55, false },
    };
    // SCOPED_TRACE attaches each row's text to any failure inside that iteration.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        const block_def_t *b = Form( c.form );
        EXPECT_EQ( MArraySize( &b->quads ), c.quads );
        EXPECT_EQ( MArraySize( &b->triangles ), c.triangles );
        EXPECT_EQ( MArraySize( &b->complement_quads ), c.complement_quads );
        EXPECT_EQ( MArraySize( &b->complement_triangles ), c.complement_triangles );
        EXPECT_EQ( b->nb_quarters, c.quarters );
        EXPECT_EQ( b->properties_t1, c.properties );
        EXPECT_EQ( b->form_a, c.form_a );
        EXPECT_EQ( b->form_b, c.form_b );
        // Rows 41 and 42 bracket where BLOCK_FORM_IS_SURFACE_ONE turns false; the macro is given
        // the form number alone.
        EXPECT_EQ( BLOCK_FORM_IS_SURFACE_ONE( c.form ), c.surface );
    }
}

TEST_F( CatalogueTest, CornerHeightsAndPlacementFormsOfBaseForms ) {
    struct case_t {
        int32_t form;
        int32_t corners[ 4 ];
        int32_t placement[ 4 ];
    };
    // Each row lists four corner heights and four placement forms. Form 45's corner heights are
    // all -1.
    const case_t cases[] = {
        { 0, { 0, 0, 0, 0 }, { 2, 3, 4, 5 } },
        { 1, { 8, 8, 8, 8 }, { 6, 7, 8, 9 } },
        { 14, { 0, 32, 32, 0 }, { 0, 0, 0, 0 } },
        { 25, { 16, 0, 0, 0 }, { 11, 11, 13, 13 } },
        { 45, { -1, -1, -1, -1 }, { 12, 12, 12, 12 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.form );
        const block_def_t *b = Form( c.form );
        ASSERT_NE( b->corner_heights, nullptr );
        ASSERT_NE( b->placement_forms, nullptr );
        for ( int k = 0; k < 4; k++ ) {
            EXPECT_EQ( b->corner_heights[ k ], c.corners[ k ] );
            EXPECT_EQ( b->placement_forms[ k ], c.placement[ k ] );
        }
    }
    // Every form from CUBE_DEFS_BASE_QTY up has null corner and placement tables and properties
    // with bits 0 and 1 clear.
    for ( int32_t form = CUBE_DEFS_BASE_QTY; form < CUBE_DEFS_QTY; form++ ) {
        EXPECT_EQ( Form( form )->corner_heights, nullptr ) << "derived form " << form;
        EXPECT_EQ( Form( form )->placement_forms, nullptr ) << "derived form " << form;
        EXPECT_EQ( Form( form )->properties_t1 & 3, 0 ) << "derived form " << form;
    }
}

TEST_F( CatalogueTest, DerivedCombinedFormsNameCatalogueComponents ) {
    // From form 58 to the end, every form is a union or an intersection, and both its components
    // must be valid catalogue indices.
    for ( int32_t form = 58; form < CUBE_DEFS_QTY; form++ ) {
        SCOPED_TRACE( form );
        const block_def_t *b = Form( form );
        EXPECT_NE( b->properties_t1 & ( C3_PROP_INTERSECTION | C3_PROP_UNION ), 0 );
        ASSERT_GE( b->form_a, 0 );
        ASSERT_LT( b->form_a, CUBE_DEFS_QTY );
        ASSERT_GE( b->form_b, 0 );
        ASSERT_LT( b->form_b, CUBE_DEFS_QTY );
    }
    // Turned and mirrored, a component often is no form of its own but the
    // complement of one; the flags say which. Form 62 (form 18 tilted and
    // mirrored in z) has both components as complements, form 76 (form 22
    // tilted and mirrored in y) only the first.
    EXPECT_EQ( Form( 62 )->properties_t1, C3_PROP_UNION | C3_PROP_A_IS_COMPLEMENT | C3_PROP_B_IS_COMPLEMENT );
    EXPECT_EQ( Form( 76 )->properties_t1, C3_PROP_INTERSECTION | C3_PROP_A_IS_COMPLEMENT );
}

TEST_F( CatalogueTest, FullCube ) {
    const block_def_t *cube = Form( FORM_FULL_CUBE );
    // 0x3F sets all six side bits: every side of the cube is full, and no side of its complement
    // is.
    EXPECT_EQ( cube->full_sides, 0x3F );
    EXPECT_EQ( cube->complement_full_sides, 0 );
    for ( int k = 0; k < 6; k++ ) {
        EXPECT_EQ( cube->side_masks[ k ], BLOCK_SIDE_MASK_FULL ) << "side " << k;
        EXPECT_EQ( cube->complement_side_masks[ k ], 0u ) << "side " << k;
    }
    // Each covered_by table has one entry per neighbour form, checked for size later, so index 0
    // here is a full-cube neighbour.
    EXPECT_EQ( MARRAY_AT( &cube->covered_by_ff, int32_t, 0 ), 0x3F ) << "two cubes hide each other";
    EXPECT_EQ( MARRAY_AT( &cube->covered_by_cc, int32_t, 0 ), 0x3F ) << "an empty side needs no cover";
    EXPECT_EQ( MARRAY_AT( &cube->covered_by_fc, int32_t, 0 ), 0 ) << "an empty neighbour hides nothing";
    EXPECT_EQ( cube->envelope.nb_vertices, 8 );
    EXPECT_EQ( cube->envelope.nb_faces, 6 );
    EXPECT_EQ( cube->envelope.nb_half_edges, 24 );
    // Compared exactly with sqrt(3) = sqrt(1 + 1 + 1) rounded to float. The slab's 1.5 = sqrt(1 +
    // 0.25 + 1) below is of the same kind.
    EXPECT_EQ( cube->envelope.radius, (float)std::sqrt( 3.0 ) );
    EXPECT_EQ( cube->envelope.center.x, 0.5f );
    EXPECT_EQ( cube->envelope.center.y, 0.5f );
    EXPECT_EQ( cube->envelope.center.z, 0.5f );
    // Each pair joins two opposite faces: the first carries NORMAL_TYPE_PAIR_FIRST and its
    // opposite's index, and the second carries NORMAL_TYPE_PAIR_SECOND.
    const int32_t pairs[ 3 ][ 2 ] = { { 0, 2 }, { 1, 3 }, { 4, 5 } };
    for ( const auto &pair : pairs ) {
        EXPECT_EQ( cube->envelope.faces[ pair[ 0 ] ].type, NORMAL_TYPE_PAIR_FIRST );
        EXPECT_EQ( cube->envelope.faces[ pair[ 0 ] ].opposite, pair[ 1 ] );
        EXPECT_EQ( cube->envelope.faces[ pair[ 1 ] ].type, NORMAL_TYPE_PAIR_SECOND );
    }
    // The full cube's complement is empty, so its envelope is all zero.
    EXPECT_EQ( cube->complement_envelope.nb_vertices, 0 );
    EXPECT_EQ( cube->complement_envelope.nb_faces, 0 );
    EXPECT_EQ( cube->complement_envelope.nb_half_edges, 0 );
    EXPECT_EQ( cube->complement_envelope.radius, 0.0f );
}

TEST_F( CatalogueTest, FullCubeFacesNormalsShadesMasksAndTextures ) {
    const block_def_t *cube = Form( FORM_FULL_CUBE );
    struct case_t {
        const char *fault;
        int32_t quad;
        vec3_t normal;
        int32_t direction_mask;
        double shade;
    };
    // Each quad's direction mask has one bit for the way its normal points. The four sides are
    // shaded 0.6, the bottom 0.4 and the top 1.0.
    const case_t cases[] = {
        { "z = 1 side", 0, { 0, 0, 1 }, 0x20, 0.6 },  { "x = 1 side", 1, { 1, 0, 0 }, 0x02, 0.6 },
        { "z = 0 side", 2, { 0, 0, -1 }, 0x10, 0.6 }, { "x = 0 side", 3, { -1, 0, 0 }, 0x01, 0.6 },
        { "bottom", 4, { 0, -1, 0 }, 0x04, 0.4 },     { "top", 5, { 0, 1, 0 }, 0x08, 1.0 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        const block_quad_t &q = Quad( &cube->quads, c.quad );
        EXPECT_TRUE( SameVec( q.normal, c.normal ) ) << "exact axis normal";
        EXPECT_EQ( q.direction_mask, c.direction_mask );
        EXPECT_EQ( q.shade, c.shade );
    }
    const block_quad_t &top = Quad( &cube->quads, 5 );
    // The top's texture coordinates run (0,1), (1,1), (1,0), (0,0) in vertex order.
    const uv_t top_uv[ 4 ] = { { 0, 1 }, { 1, 1 }, { 1, 0 }, { 0, 0 } };
    for ( int k = 0; k < 4; k++ ) {
        EXPECT_EQ( top.uv[ k ].u, top_uv[ k ].u ) << "top vertex " << k;
        EXPECT_EQ( top.uv[ k ].v, top_uv[ k ].v ) << "top vertex " << k;
    }
    // On the x = 1 side, u = 1 - z and v = y; a vertex at z = 0, y = 1 gets uv (1, 1).
    const block_quad_t &east = Quad( &cube->quads, 1 );
    for ( int k = 0; k < 4; k++ ) {
        EXPECT_EQ( east.uv[ k ].u, 1.0f - east.vertices[ k ].z ) << "x = 1 vertex " << k;
        EXPECT_EQ( east.uv[ k ].v, east.vertices[ k ].y ) << "x = 1 vertex " << k;
    }
}

TEST_F( CatalogueTest, HalfSlabComplementIsTheUpperHalf ) {
    const block_def_t *slab = Form( 1 );
    // The lower slab's complement spans y from 0.5 to 1 and the full width in x.
    bounds_t b = FacesBounds( &slab->complement_quads, &slab->complement_triangles );
    EXPECT_EQ( b.min_y, 0.5f );
    EXPECT_EQ( b.max_y, 1.0f );
    EXPECT_EQ( b.min_x, 0.0f );
    EXPECT_EQ( b.max_x, 1.0f );
    // The slab's top face, reversed, is the complement's floor.
    const block_quad_t &top = Quad( &slab->quads, 5 );
    bool found = false;
    for ( int32_t i = 0; i < MArraySize( &slab->complement_quads ); i++ ) {
        const block_quad_t &q = Quad( &slab->complement_quads, i );
        // The match swaps vertices 0 with 1 and 2 with 3, so the face is the slab's top traversed
        // in the opposite winding.
        if ( SameVec( q.vertices[ 0 ], top.vertices[ 1 ] ) && SameVec( q.vertices[ 1 ], top.vertices[ 0 ] ) &&
             SameVec( q.vertices[ 2 ], top.vertices[ 3 ] ) && SameVec( q.vertices[ 3 ], top.vertices[ 2 ] ) ) {
            found = true;
            EXPECT_TRUE( SameVec( q.normal, { 0, -1, 0 } ) );
            // The face lies at y = 0.5, not on a cube side, so it is an inner face pointing down.
            EXPECT_EQ( q.direction_mask, BLOCK_DIRECTION_INNER_DOWN );
            EXPECT_EQ( q.shade, 0.4 );
        }
    }
    EXPECT_TRUE( found );
    EXPECT_EQ( slab->envelope.nb_vertices, 8 );
    EXPECT_EQ( slab->envelope.radius, 1.5f ) << "sqrt( 1 + 0.25 + 1 )";
    // Side masks are 64-bit bitmaps, and a form's mask and its complement's mask split each side
    // between them.
    EXPECT_EQ( slab->side_masks[ 0 ], 0xFFFFF00000ull ) << "lower half of a side";
    EXPECT_EQ( slab->side_masks[ 3 ], 0u ) << "no face on the top side";
    // Side 2 (y = 0, in TriangleGetSide's numbering) is full for the slab, and side 3 (y = 1) is
    // full for its complement.
    EXPECT_EQ( slab->full_sides, 1 << 2 );
    EXPECT_EQ( slab->complement_full_sides, 1 << 3 );
}

TEST_F( CatalogueTest, CoveredByBetweenCubeAndSlab ) {
    // A cube on top of a slab: only the cube's underside is not hidden by the
    // slab (whose top side is open), its top by a slab above is hidden.
    EXPECT_EQ( MARRAY_AT( &Form( 0 )->covered_by_ff, int32_t, 1 ), 1 << 3 );
    // A slab's sides are all hidden by full cubes around it.
    EXPECT_EQ( MARRAY_AT( &Form( 1 )->covered_by_ff, int32_t, 0 ), 0x3F );
    // The slab's air part against an air-filled neighbour: nothing to hide.
    EXPECT_EQ( MARRAY_AT( &Form( 1 )->covered_by_cf, int32_t, 1 ) & ( 1 << 2 ), 1 << 2 );
    // With both flags false, the computed entry for neighbour form 1 equals the stored
    // covered_by_ff entry, so the stored table can be checked against the function.
    EXPECT_EQ( BlockDefComputeCoveredBy( Form( 0 ), Form( 1 ), false, false ),
               MARRAY_AT( &Form( 0 )->covered_by_ff, int32_t, 1 ) );
}

TEST_F( CatalogueTest, SlopedFacesAreInnerFacesShadedBySlope ) {
    struct case_t {
        const char *fault;
        int32_t form;
        int32_t quad;
        int32_t angle_index;
        int32_t direction_mask;
        double shade;
    };
    // The tilt sets the angle index, 0 flat, 1 for the half ramp and 2 for 45 degrees, and the
    // shade falls with it: 1.0, 0.9, 0.8.
    const case_t cases[] = {
        { "full ramp leans 45 degrees", 10, 2, 2, BLOCK_DIRECTION_INNER_UP, 0.8 },
        { "half ramp leans about 27 degrees", 2, 2, 1, BLOCK_DIRECTION_INNER_UP, 0.9 },
        { "half slab's top is inner and flat", 1, 5, 0, BLOCK_DIRECTION_INNER_UP, 1.0 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        const block_quad_t &q = Quad( &Form( c.form )->quads, c.quad );
        EXPECT_EQ( NormalToAngleIndex( &q.normal ), c.angle_index );
        EXPECT_EQ( q.direction_mask, c.direction_mask );
        EXPECT_EQ( q.shade, c.shade );
    }
}

TEST_F( CatalogueTest, SlopedQuadIsTexturedFromItsLowestEdge ) {
    // Form 2's slope has its lowest edge V2-V3 (y = 0), so it is unrolled
    // from the triangle (V2, V3, V0): V3 sits at the origin, V2 one block
    // along, and the high edge at the slope's true length.
    const block_quad_t &slope = Quad( &Form( 2 )->quads, 2 );
    ASSERT_EQ( slope.vertices[ 2 ].y, 0.0f );
    ASSERT_EQ( slope.vertices[ 3 ].y, 0.0f );
    // The half ramp rises 0.5 over a run of 1, so the slope is sqrt(1 + 0.25) = sqrt(1.25) long.
    const float rise = (float)std::sqrt( 1.25 );
    EXPECT_EQ( slope.uv[ 3 ].u, 0.0f );
    EXPECT_EQ( slope.uv[ 3 ].v, 0.0f );
    EXPECT_EQ( slope.uv[ 2 ].u, 1.0f );
    EXPECT_EQ( slope.uv[ 2 ].v, 0.0f );
    // EXPECT_NEAR is used because the unrolled lengths come from square roots and carry rounding.
    EXPECT_NEAR( slope.uv[ 0 ].v, rise, 1e-6f );
    EXPECT_NEAR( slope.uv[ 1 ].u, 1.0f, 1e-6f );
    EXPECT_NEAR( slope.uv[ 1 ].v, rise, 1e-6f );
}

TEST_F( CatalogueTest, TiltedSlabsFillTheRightHalves ) {
    struct case_t {
        const char *fault;
        int32_t form;
        bounds_t expected;
    };
    // Expected bounds follow bounds_t's field order: min x, y, z, then max x, y, z.
    const case_t cases[] = {
        { "form 46 fills z from 0 to 0.5", 46, { 0, 0, 0, 1, 1, 0.5f } },
        { "form 47 fills x from 0.5 to 1", 47, { 0.5f, 0, 0, 1, 1, 1 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        const block_def_t *b = Form( c.form );
        bounds_t got = FacesBounds( &b->quads, &b->triangles );
        // memcmp needs all six values to match exactly; the stream output prints the bounds
        // actually found when they do not.
        EXPECT_EQ( 0, memcmp( &got, &c.expected, sizeof( got ) ) )
            << got.min_x << " " << got.min_y << " " << got.min_z << " " << got.max_x << " " << got.max_y << " "
            << got.max_z;
    }
}

// Every face of every form and complement is wound clockwise from outside:
// its normal points away from the solid's centre. Mirrored derived forms are
// where a winding mistake would show.
TEST_F( CatalogueTest, EveryFaceNormalPointsOutOfItsSolid ) {
    for ( int32_t form = 0; form < CUBE_DEFS_QTY; form++ ) {
        const block_def_t *b = Form( form );
        const MArray *quad_sets[ 2 ] = { &b->quads, &b->complement_quads };
        const MArray *triangle_sets[ 2 ] = { &b->triangles, &b->complement_triangles };
        const envelope_t *envelopes[ 2 ] = { &b->envelope, &b->complement_envelope };
        for ( int set = 0; set < 2; set++ ) {
            // The centre of the set's envelope serves as an inside point. An empty complement has
            // no faces, so its loops do not run.
            const vec3_t c = envelopes[ set ]->center;
            for ( int32_t i = 0; i < MArraySize( quad_sets[ set ] ); i++ ) {
                const block_quad_t &q = Quad( quad_sets[ set ], i );
                // The dot product of (vertex - centre) with the normal is positive when the normal
                // points away from the centre. Any vertex works because a face is planar.
                vec3_t d = { q.vertices[ 0 ].x - c.x, q.vertices[ 0 ].y - c.y, q.vertices[ 0 ].z - c.z };
                EXPECT_GT( d.x * q.normal.x + d.y * q.normal.y + d.z * q.normal.z, 0.0f )
                    << "form " << form << ( set ? " complement" : "" ) << " quad " << i;
            }
            for ( int32_t i = 0; i < MArraySize( triangle_sets[ set ] ); i++ ) {
                const block_triangle_t &t = Triangle( triangle_sets[ set ], i );
                const vec3_t &p = t.vertices[ 0 ].position;
                vec3_t d = { p.x - c.x, p.y - c.y, p.z - c.z };
                EXPECT_GT( d.x * t.normal.x + d.y * t.normal.y + d.z * t.normal.z, 0.0f )
                    << "form " << form << ( set ? " complement" : "" ) << " triangle " << i;
            }
        }
    }
}

// A form and its complement fill the cube exactly once on every side.
TEST_F( CatalogueTest, FormAndComplementSplitEverySide ) {
    for ( int32_t form = 0; form < CUBE_DEFS_QTY; form++ ) {
        const block_def_t *b = Form( form );
        for ( int k = 0; k < 6; k++ ) {
            // OR covering the whole side and AND being zero together mean every part of each side
            // belongs to exactly one of the two.
            EXPECT_EQ( b->side_masks[ k ] | b->complement_side_masks[ k ], BLOCK_SIDE_MASK_FULL );
            EXPECT_EQ( b->side_masks[ k ] & b->complement_side_masks[ k ], 0u );
        }
        // Both covered_by tables hold one entry per form in the catalogue.
        EXPECT_EQ( MArraySize( &b->covered_by_ff ), CUBE_DEFS_QTY );
        EXPECT_EQ( MArraySize( &b->covered_by_cc ), CUBE_DEFS_QTY );
    }
}

TEST_F( CatalogueTest, FindMatchingFormCases ) {
    block_def_t candidate;
    block_def_tInit( &candidate );
    block_def_tCreate( &candidate );

    // The slab's own faces in another order and winding still match form 1.
    const block_def_t *slab = Form( 1 );
    // Quads go in reverse order, and swapping vertices 1 and 3 reverses each quad's winding while
    // keeping its start vertex.
    for ( int32_t i = MArraySize( &slab->quads ) - 1; i >= 0; i-- ) {
        block_quad_t q = Quad( &slab->quads, i );
        std::swap( q.vertices[ 1 ], q.vertices[ 3 ] );
        ASSERT_EQ( MArrayAppend( &candidate.quads, &q ), SUCCESS );
    }
    // is_complement starts true, so seeing it false afterwards shows the call wrote it.
    bool is_complement = true;
    EXPECT_EQ( CubeDefsFindMatchingForm( &candidate, &is_complement ), 1 );
    EXPECT_FALSE( is_complement );

    // The upper half is no form of its own: it is the slab's complement.
    BlockDefEmpty( &candidate );
    // The candidate takes the slab's complement faces; the match should give form 1 flagged as a
    // complement.
    ASSERT_EQ( MArrayCopy( &candidate.quads, &slab->complement_quads ), SUCCESS );
    EXPECT_EQ( CubeDefsFindMatchingForm( &candidate, &is_complement ), 1 );
    EXPECT_TRUE( is_complement );

    // A lone face matches nothing.
    BlockDefEmpty( &candidate );
    ASSERT_EQ( MArrayAppend( &candidate.quads, &Quad( &slab->quads, 0 ) ), SUCCESS );
    // A single face belongs to no form's face set, and the call returns -1 for no match.
    EXPECT_EQ( CubeDefsFindMatchingForm( &candidate, &is_complement ), -1 );

    block_def_tDestroy( &candidate );
}

TEST_F( CatalogueTest, CopySerializeAndCompareRoundTrip ) {
    // The sample covers the full cube, the slab, base form 22, combined derived form 62 and the
    // last form, 105.
    const int32_t forms[] = { 0, 1, 22, 62, 105 };
    for ( int32_t form : forms ) {
        SCOPED_TRACE( form );
        const block_def_t *source = Form( form );
        block_def_t copy;
        block_def_tInit( &copy );
        block_def_tCreate( &copy );
        ASSERT_EQ( block_def_tCopy( &copy, source ), SUCCESS );
        EXPECT_TRUE( block_def_tIsEqual( &copy, source ) );

        MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        ASSERT_EQ( block_def_tSerialize( source, &bytes ), SUCCESS );
        block_def_t read;
        block_def_tInit( &read );
        block_def_tCreate( &read );
        int32_t cursor = 0;
        bool valid = true;
        // Success with valid still true and the cursor at the byte count means the whole buffer
        // was read back.
        ASSERT_EQ( block_def_tDeserialize( &read, &bytes, &cursor, &valid ), SUCCESS );
        EXPECT_TRUE( valid );
        EXPECT_EQ( cursor, bytes.nb_elements );
        EXPECT_TRUE( block_def_tIsEqual( &read, source ) );

        // A changed mask or envelope byte is noticed.
        copy.side_masks[ 2 ] ^= 1;
        EXPECT_FALSE( block_def_tIsEqual( &copy, source ) );
        copy.side_masks[ 2 ] ^= 1;
        copy.envelope.radius += 1.0f;
        EXPECT_FALSE( block_def_tIsEqual( &copy, source ) );

        block_def_tDestroy( &read );
        block_def_tDestroy( &copy );
        MArrayDestroy( &bytes );
    }
}

TEST_F( CatalogueTest, DeserializeRefusesEveryTruncation ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( block_def_tSerialize( Form( 22 ), &bytes ), SUCCESS );
    // Every cut, a sample of cuts inside the long arrays is plenty.
    for ( int32_t length = 0; length < bytes.nb_elements; length += ( length < 64 ? 1 : 7 ) ) {
        MArray cut;
        MArrayCreate( &cut, 1, nullptr );
        ASSERT_EQ( MArrayAppendMany( &cut, bytes.elements, length ), SUCCESS );
        block_def_t read;
        block_def_tInit( &read );
        block_def_tCreate( &read );
        int32_t cursor = 0;
        bool valid = true;
        // A truncated buffer still returns SUCCESS; the cut is reported through valid, not through
        // the return code.
        EXPECT_EQ( block_def_tDeserialize( &read, &cut, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid ) << "cut at " << length;
        block_def_tDestroy( &read );
        MArrayDestroy( &cut );
    }
    MArrayDestroy( &bytes );
}

TEST_F( CatalogueTest, MemorySizeIsTheRecordPlusItsArrays ) {
    block_def_t empty;
    block_def_tInit( &empty );
    block_def_tCreate( &empty );
    // An empty definition adds nothing from its arrays, so its size is just sizeof(block_def_t).
    EXPECT_EQ( block_def_tMemorySize( &empty ), (int32_t)sizeof( block_def_t ) );
    const block_def_t *cube = Form( 0 );
    // Array capacities (nb_elements_max), not counts, go into the sum: the quads plus four
    // covered_by tables of int32_t. The expected sum has no terms for the full cube's other
    // arrays.
    int32_t expected = (int32_t)sizeof( block_def_t ) + cube->quads.nb_elements_max * (int32_t)sizeof( block_quad_t ) +
                       4 * cube->covered_by_ff.nb_elements_max * (int32_t)sizeof( int32_t );
    EXPECT_EQ( block_def_tMemorySize( cube ), expected );
    block_def_tDestroy( &empty );
}

TEST_F( CatalogueTest, SelfCheckReportsACorruptedForm ) {
    // This is a writable reference into the shared catalogue; the saved values put form 5 back
    // before the test ends so later tests see it intact.
    block_def_t *b = &MARRAY_AT( &app.blocks, block_def_t, 5 );
    envelope_t saved = b->envelope;
    int32_t saved_full = b->full_sides;
    // Setting next to 1 when it is 0, and to 0 otherwise, always changes the first half-edge's
    // link.
    b->envelope.half_edges[ 0 ].next = b->envelope.half_edges[ 0 ].next == 0 ? 1 : 0;
    // Flipping bit 0x20 changes the recorded fullness of side 5.
    b->full_sides ^= 0x20;
    MString error;
    MStringInit( &error );
    EXPECT_EQ( CubeDefsSelfCheck( &error ), 0 );
    std::string text = MStringText( &error );
    // The report names the form and the full-sides check it failed; the text is printed when
    // either search misses.
    EXPECT_NE( text.find( "Block form 5: " ), std::string::npos ) << text;
    EXPECT_NE( text.find( "full sides" ), std::string::npos ) << text;
    b->envelope = saved;
    b->full_sides = saved_full;
    // The message is cleared first, so the second check's output shows only what this run reports.
    MStringEmpty( &error );
    EXPECT_EQ( CubeDefsSelfCheck( &error ), 1 ) << MStringText( &error );
    MStringDestroy( &error );
}

// --- Face geometry without the catalogue ------------------------------------------

TEST( FaceGeometry, TriangleGetSideCases ) {
    // Sides 0 to 5 are x = 0, x = 1, y = 0, y = 1, z = 0 and z = 1; 6 is an inner face, whether
    // flat off a cube side or sloped.
    struct case_t {
        const char *fault;
        vec3_t p[ 3 ];
        int32_t side;
    };
    const case_t cases[] = {
        { "x = 0", { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, 0 },
        { "x = 1", { { 1, 0, 0 }, { 1, 1, 0 }, { 1, 0, 1 } }, 1 },
        { "y = 0", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, 2 },
        { "y = 1", { { 0, 1, 0 }, { 1, 1, 0 }, { 0, 1, 1 } }, 3 },
        { "z = 0", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, 4 },
        { "z = 1", { { 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 } }, 5 },
        { "flat but halfway up is inner", { { 0, 0.5f, 0 }, { 1, 0.5f, 0 }, { 0, 0.5f, 1 } }, 6 },
        { "slope is inner", { { 0, 0, 0 }, { 1, 1, 0 }, { 0, 0, 1 } }, 6 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_EQ( TriangleGetSide( &c.p[ 0 ], &c.p[ 1 ], &c.p[ 2 ] ), c.side );
    }
}

TEST( FaceGeometry, FrontConversionRoundTripsOnEverySide ) {
    // Four 2D points on a side face, converted to 3D on each of the six sides and back again.
    const uv_t points[ 4 ] = { { 0, 0.5f }, { 0, 1 }, { 1, 1 }, { 0.5f, 0 } };
    for ( int32_t side = 0; side < 6; side++ ) {
        SCOPED_TRACE( side );
        front_quad_t front;
        for ( int k = 0; k < 4; k++ ) {
            front.p[ k ] = points[ k ];
        }
        vec3_t vertices[ 4 ];
        QuadConvertFromFront( &front, side, vertices );
        // The first three converted vertices must lie on the side they were converted for.
        EXPECT_EQ( TriangleGetSide( &vertices[ 0 ], &vertices[ 1 ], &vertices[ 2 ] ), side );
        front_quad_t back;
        QuadConvertToFront( vertices, side, &back );
        // Converting back must give exactly the starting points.
        EXPECT_EQ( 0, memcmp( &back, &front, sizeof( front ) ) );
        // A quad rebuilt from its front form starts at P1.
        front_triangle_t t;
        // The triangle starts at V3, so its front points must equal front.p[0..2].
        const vec3_t tv[ 3 ] = { vertices[ 3 ], vertices[ 0 ], vertices[ 1 ] };
        TriangleConvertToFront( tv, side, &t );
        EXPECT_EQ( 0, memcmp( t.p, front.p, sizeof( t.p ) ) );
    }
}

TEST( FaceGeometry, CanonicalShapesAndTableLookups ) {
    front_triangle_t t = { { { 1, 0 }, { 0, 0 }, { 0, 1 } } };
    // The canonical form rotates the smallest-u point to the front and keeps the cyclic order:
    // (1,0),(0,0),(0,1) becomes (0,0),(0,1),(1,0).
    FrontTriangleMakeCanonical( &t );
    EXPECT_EQ( t.p[ 0 ].u, 0.0f );
    EXPECT_EQ( t.p[ 0 ].v, 0.0f );
    EXPECT_EQ( t.p[ 1 ].v, 1.0f );
    // The canonical triangle is entry 10 in the triangle table.
    EXPECT_EQ( FrontTriangleFind( &t ), 10 );
    // Two points share the smallest u: the lower one comes first.
    front_quad_t q = { { { 1, 1 }, { 1, 0.5f }, { 0, 0.5f }, { 0, 1 } } };
    FrontQuadMakeCanonical( &q );
    EXPECT_EQ( q.p[ 0 ].v, 0.5f );
    EXPECT_EQ( FrontQuadFind( &q ), 1 );
    // This shape is not in the table, so the lookup returns -1.
    front_triangle_t unknown = { { { 0, 0 }, { 0.5f, 0.5f }, { 1, 0 } } };
    EXPECT_EQ( FrontTriangleFind( &unknown ), -1 );
    // Triangle 3 and triangle 12 together cover the side with no overlap.
    EXPECT_EQ( FrontTriangleMask( 3 ), 0x3FFull | ( 0x01Full << 10 ) | ( 0x3E0ull << 20 ) );
    EXPECT_EQ( FrontTriangleMask( 3 ) | FrontTriangleMask( 12 ), BLOCK_SIDE_MASK_FULL )
        << "a triangle and its dual cover the side";
    EXPECT_EQ( FrontTriangleMask( 3 ) & FrontTriangleMask( 12 ), 0u );
}

TEST( FaceGeometry, NormalToAngleIndexCases ) {
    TestCoreUp();
    struct case_t {
        const char *fault;
        vec3_t normal;
        int32_t index;
        double shade;
    };
    // h = 1/sqrt(2), so (-h, h, 0) is a unit normal tilted 45 degrees.
    const float h = (float)( 1.0 / std::sqrt( 2.0 ) );
    const case_t cases[] = {
        { "up", { 0, 1, 0 }, 0, 1.0 },
        { "down", { 0, -1, 0 }, 8, 0.4 },
        { "sideways", { 1, 0, 0 }, 4, 0.6 },
        { "45 degrees up", { -h, h, 0 }, 2, 0.8 },
        { "45 degrees down", { 0, -h, h }, 6, 0.5 },
        { "not normalised still works", { 0, 2, 4 }, 3, 0.7 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_EQ( NormalToAngleIndex( &c.normal ), c.index );
        EXPECT_EQ( BlockShadeOfAngleIndex( c.index ), c.shade );
    }
}

TEST( FaceGeometry, QuadTextureThroughTheFirstTriangle ) {
    TestCoreUp();
    // A wall on x = 0 with its lowest edge V1-V2: textured through (V0, V1, V2)
    // and V3 extrapolated.
    block_quad_t q;
    // Zeroing the quad means its uv and other fields start known before the call fills them in.
    memset( &q, 0, sizeof( q ) );
    q.vertices[ 0 ] = { 0, 1, 0 };
    q.vertices[ 1 ] = { 0, 0, 0 };
    q.vertices[ 2 ] = { 0, 0, 1 };
    q.vertices[ 3 ] = { 0, 1, 1 };
    QuadComputeTextureCoordinates( &q );
    // Normal of (V0, V1, V2) is +x: u = 1 - z, v = y, V3 included.
    for ( int k = 0; k < 4; k++ ) {
        EXPECT_EQ( q.uv[ k ].u, 1.0f - q.vertices[ k ].z ) << k;
        EXPECT_EQ( q.uv[ k ].v, q.vertices[ k ].y ) << k;
    }
}

TEST( FaceGeometry, TriangleTextureWithoutHorizontalEdgeStaysInItsPlane ) {
    TestCoreUp();
    // Each corner is written as u, v, then position, with u and v zero so the call can set them.
    uv_vertex_t corners[ 3 ] = { { 0, 0, { 0, 0, 0 } }, { 0, 0, { 1, 1, 0 } }, { 0, 0, { 0, 0.5f, 1 } } };
    // The same array serves as source and target, so the positions are carried over in place.
    TriangleComputeTextureCoordinates( corners, corners );
    EXPECT_EQ( corners[ 0 ].u, 0.0f );
    EXPECT_EQ( corners[ 0 ].v, 0.0f );
    // The first edge, from (0,0,0) to (1,1,0), is sqrt(2) long and is laid along u with v zero.
    EXPECT_NEAR( corners[ 1 ].u, std::sqrt( 2.0f ), 1e-6f ) << "first edge along u";
    EXPECT_NEAR( corners[ 1 ].v, 0.0f, 1e-6f );
    // Edge lengths survive the unrolling.
    float du = corners[ 2 ].u - corners[ 1 ].u;
    float dv = corners[ 2 ].v - corners[ 1 ].v;
    // The edge from V1 to V2 is (-1, -0.5, 1) in 3D, so its squared length is 1 + 0.25 + 1 = 2.25,
    // and the unrolled edge must match it.
    EXPECT_NEAR( du * du + dv * dv, 1.0f + 0.25f + 1.0f, 1e-5f );
    EXPECT_EQ( corners[ 2 ].position.z, 1.0f ) << "positions are carried to the target";
}

TEST( FaceGeometry, Vec3SnapCases ) {
    TestCoreUp();
    struct case_t {
        const char *fault;
        vec3_t point;
        int32_t yaw, tilt, mirror;
        vec3_t expected;
    };
    // In these rows mirror 1 flips x, and mirror 6 flips y and z: (1,0,0) becomes (1,1,1).
    const case_t cases[] = {
        { "no transform", { 0, 0.5f, 1 }, 0, 0, 0, { 0, 0.5f, 1 } },
        { "tilt 1: y becomes z", { 0, 0.5f, 0 }, 0, 1, 0, { 0, 1, 0.5f } },
        { "tilt 4: y becomes 1 - x", { 0, 0.5f, 0 }, 0, 4, 0, { 0.5f, 0, 0 } },
        { "tilt 5 turns the other way", { 0, 0.5f, 0 }, 0, 5, 0, { 0.5f, 1, 0 } },
        { "one yaw step", { 1, 0, 0 }, 1, 0, 0, { 1, 0, 1 } },
        { "mirror x", { 1, 0.5f, 0 }, 0, 0, 1, { 0, 0.5f, 0 } },
        { "mirror y and z", { 1, 0, 0 }, 0, 0, 6, { 1, 1, 1 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        vec3_t p = c.point;
        // The point is snapped and transformed in place.
        BlockDefVec3Snap( &p, c.yaw, c.tilt, c.mirror );
        EXPECT_TRUE( SameVec( p, c.expected ) ) << p.x << " " << p.y << " " << p.z;
    }
}

TEST( FaceGeometryDeathTest, BrokenGeometryIsFatal ) {
    TestCoreUp();
    vec3_t off_grid = { 0.25f, 0.0f, 0.0f };
    // 0.25 is off the grid the snap accepts, so the call dies with this message.
    EXPECT_DEATH( BlockDefVec3Snap( &off_grid, 0, 0, 0 ), "Unexpected error" );
    block_def_t scratch;
    block_def_tInit( &scratch );
    block_def_tCreate( &scratch );
    // An index of -2 fails the dual->index >= -1 check. An index of -1, the whole side, succeeds
    // and adds no complement face.
    front_dual_t no_dual = { -2, false };
    EXPECT_DEATH( CubeDefsAddDual( &no_dual, &scratch, 0 ), "dual->index >= -1" );
    front_dual_t whole_side = { -1, false };
    EXPECT_EQ( CubeDefsAddDual( &whole_side, &scratch, 0 ), SUCCESS );
    EXPECT_EQ( MArraySize( &scratch.complement_quads ) + MArraySize( &scratch.complement_triangles ), 0 );
    front_quad_t square = { { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } } };
    // Side 7 is outside the side numbering 0 to 6, and the call dies on the side_idx check.
    EXPECT_DEATH( CubeDefsAddFrontQuad( &scratch, &square, 7 ), "side_idx" );
    block_def_tDestroy( &scratch );
    block_quad_t tall;
    memset( &tall, 0, sizeof( tall ) );
    tall.vertices[ 0 ] = { 0, 0, 0 };
    tall.vertices[ 1 ] = { 0, 1, 0 };
    tall.vertices[ 2 ] = { 0, 0.5f, 1 };
    tall.vertices[ 3 ] = { 0, 0.25f, 0.5f };
    // The heights 0, 1, 0.5, 0.25 leave no two vertices sharing the highest or the lowest y, so
    // the count_max > 1 || count_min > 1 check fails.
    EXPECT_DEATH( QuadComputeTextureCoordinates( &tall ), "count_max > 1 \\|\\| count_min > 1" );
}

}  // namespace
