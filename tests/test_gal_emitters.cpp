// The geometry emitters: quads and triangles of every caller, their corners,
// colours and texture coordinates, the faces of a block form chosen by the
// visibility mask and shaded by slope, and the box seen from inside.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "c_gal.h"
#include "cs_cube_manipulation.h"
#include "cs_process.h"
#include "test_gal_support.h"
#include "test_support.h"

namespace {

// Sets up once per suite, not per test. It brings the core up, initialises `app.blocks` and builds
// the block-form catalogue that the `GalAddCube` and `CubeDefsGet` tests read. Every test then
// uses its own `TestToc`, so part 0 holds only what that test appended.
class EmitterTest : public ::testing::Test {
  protected:
    // The order matters: the catalogue is created after the core is up and `app.blocks` is
    // initialised. If creation fails, the assertion ends the setup early.
    static void SetUpTestSuite() {
        TestCoreUp();
        MArrayInit( &app.blocks );
        ASSERT_EQ( CubeDefsCreate(), SUCCESS );
    }
    static void TearDownTestSuite() { CubeDefsDestroy(); }
};

// Corners compare with exact `==`, with no tolerance. The expected values in the tables are
// exactly representable in binary (0.25, 0.125, 0.75), so the comparison only holds when the
// emitter copies or computes them without rounding.
struct Corner {
    float x, y, z, u, v;
    bool operator==( const Corner &o ) const {
        return x == o.x && y == o.y && z == o.z && u == o.u && v == o.v;
    }
};

// Lets gtest print a failing corner, or a vector of them, as position / uv instead of raw bytes.
std::ostream &operator<<( std::ostream &out, const Corner &c ) {
    return out << "(" << c.x << ", " << c.y << ", " << c.z << " / " << c.u << ", " << c.v << ")";
}

// Copies the position and texture coordinates of vertices `from` onward; a negative `count` means
// to the part's end. For example, `Corners( part, 0, 4 )` gives the first quad's corners. Colours
// are left out; tests read them through `TptVertex`.
std::vector<Corner> Corners( const tpt_t *tpt, int32_t from = 0, int32_t count = -1 ) {
    std::vector<Corner> out;
    const int32_t end = count < 0 ? TptVertexCount( tpt ) : from + count;
    for ( int32_t i = from; i < end; i++ ) {
        const gal_vertex_t *v = TptVertex( tpt, i );
        out.push_back( { v->position.x, v->position.y, v->position.z, v->uv[ 0 ], v->uv[ 1 ] } );
    }
    return out;
}

// The normal (c2 - c1) x (c3 - c1) of the quad or triangle starting at vertex i.
vec3_t Normal( const tpt_t *tpt, int32_t i ) {
    // The cross product is not normalised; its length is twice the triangle's area. Every caller
    // here reads only its signs or which components are non-zero.
    const vec3_t a = TptVertex( tpt, i )->position;
    const vec3_t b = TptVertex( tpt, i + 1 )->position;
    const vec3_t c = TptVertex( tpt, i + 2 )->position;
    const vec3_t e1 = { b.x - a.x, b.y - a.y, b.z - a.z };
    const vec3_t e2 = { c.x - a.x, c.y - a.y, c.z - a.z };
    return { e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x };
}

// --- Quads and triangles --------------------------------------------------------------

TEST_F( EmitterTest, TexturedQuadsAreFlatOrWalls ) {
    struct case_t {
        const char *fault;
        float x0, x1, y0, y1, z0, z1;
        std::vector<Corner> corners;
    };
    // Texture arguments 0.25 and 0.5 are the u range and 0.125 and 0.75 the v range; the first
    // corner takes u 0.25 and v 0.75. Traced on the flat case: corners (x0, 5, z1), (x1, 5, z1),
    // (x1, 5, z0), (x0, 5, z0) give (1,5,4), (2,5,4), (2,5,3), (1,5,3).
    const case_t cases[] = {
        { "a flat quad runs (x0, z1), (x1, z1), (x1, z0), (x0, z0) at height y0",
          1, 2, 5, 5, 3, 4,
          { { 1, 5, 4, 0.25f, 0.75f }, { 2, 5, 4, 0.5f, 0.75f }, { 2, 5, 3, 0.5f, 0.125f }, { 1, 5, 3, 0.25f, 0.125f } } },
        { "a wall with x0 == x1 stands in the plane x = x0",
          7, 7, 0, 1, 2, 3,
          { { 7, 1, 3, 0.25f, 0.75f }, { 7, 1, 2, 0.5f, 0.75f }, { 7, 0, 2, 0.5f, 0.125f }, { 7, 0, 3, 0.25f, 0.125f } } },
        { "a 2D rectangle: z0 = z1 = 1, y0 lower, y1 upper",
          10, 20, 30, 40, 1, 1,
          { { 10, 40, 1, 0.25f, 0.75f }, { 20, 40, 1, 0.5f, 0.75f }, { 20, 30, 1, 0.5f, 0.125f }, { 10, 30, 1, 0.25f, 0.125f } } },
    };
    // A fresh `TestToc` per case keeps the expected corners at vertex 0.
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, c.x0, c.x1, c.y0, c.y1, c.z0, c.z1, 0.75f, 0.5f, 0.25f, 0.5f, 0.125f,
                                           0.75f ) );
        EXPECT_EQ( c.corners, Corners( toc.Part( 0 ) ) );
        // Two triangles share corners 0 and 2, giving six indices per quad.
        EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 0, 2, 3 } ), Indices( toc.Part( 0 ) ) );
        // The brightness 0.75 is written to red, green and blue alike, and the next argument, 0.5,
        // becomes alpha.
        for ( int32_t i = 0; i < 4; i++ ) {
            const float *color = TptVertex( toc.Part( 0 ), i )->color;
            EXPECT_EQ( 0.75f, color[ 0 ] );
            EXPECT_EQ( 0.75f, color[ 1 ] );
            EXPECT_EQ( 0.75f, color[ 2 ] );
            EXPECT_EQ( 0.5f, color[ 3 ] );
        }
    }
    // Facing: a flat quad with x0 < x1 and z0 < z1 faces +y; a wall with
    // z0 == z1 faces -z.
    TestToc toc;
    // Both quads go into one part, so the second starts at vertex 4. Traced for the flat quad: the
    // corners (0,0,1), (1,0,1), (1,0,0) give e1 = (1,0,0) and e2 = (1,0,-1). The normal's y is 0·1
    // − 1·(−1) = 1 > 0.
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1 ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    EXPECT_GT( Normal( toc.Part( 0 ), 0 ).y, 0.0f );
    EXPECT_LT( Normal( toc.Part( 0 ), 4 ).z, 0.0f );
}

TEST_F( EmitterTest, ABrightnessBelowZeroDrawsNothing ) {
    struct case_t {
        const char *fault;
        float brightness;
        int32_t vertices;  // from a quad, a mesh triangle and a box
    };
    // At brightness 0 the three calls still append 4 + 3 + 24 vertices: a quad, a triangle and six
    // box faces. Any comparison with NaN is false, so a NaN never counts as below zero and is
    // drawn.
    const case_t cases[] = {
        { "below 0 appends nothing", -0.5f, 0 },
        { "0 is a black quad, not nothing", 0.0f, 4 + 3 + 24 },
        { "a NaN is not below 0", std::numeric_limits<float>::quiet_NaN(), 4 + 3 + 24 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        const uv_vertex_t corners[ 3 ] = { { 0, 0, { 0, 0, 0 } }, { 1, 0, { 1, 0, 0 } }, { 0, 1, { 0, 1, 0 } } };
        EXPECT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 0, 0, 1, c.brightness, 1, 0, 1, 0, 1 ) );
        EXPECT_EQ( SUCCESS, GalAddMeshTriangleDirect( &toc, corners, c.brightness, 1 ) );
        EXPECT_EQ( SUCCESS, GalAddInsideCube( &toc, 0, 1, 0, 1, 0, 1, c.brightness, 1 ) );
        EXPECT_EQ( c.vertices, TptVertexCount( toc.Part( 0 ) ) );
        // No vertices must mean no indices. Otherwise there are 6 per quad, 3 per triangle and 36
        // for the box's six faces.
        EXPECT_EQ( c.vertices == 0 ? 0 : 6 + 3 + 36, TptIndexCount( toc.Part( 0 ) ) );
    }
}

TEST_F( EmitterTest, DirectQuadsTakeTheirCornersAndColour ) {
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    const vec3_t corners[ 4 ] = { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10, 11, 12 } };
    const float white[ 4 ] = { 1.0f, 1.0f, 1.0f, 0.76f };
    // Positions are taken exactly as given. The texture coordinates are fixed to the whole
    // texture, (0,1), (1,1), (1,0), (0,0), whatever the corners.
    ASSERT_EQ( SUCCESS, GalAddQuadDirect( &toc, corners, white ) );
    EXPECT_EQ( ( std::vector<Corner>{ { 1, 2, 3, 0, 1 }, { 4, 5, 6, 1, 1 }, { 7, 8, 9, 1, 0 }, { 10, 11, 12, 0, 0 } } ),
               Corners( toc.Part( 0 ) ) );
    // The caller's colour array passes through, alpha included.
    EXPECT_EQ( 0.76f, TptVertex( toc.Part( 0 ), 3 )->color[ 3 ] );
    EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2, 0, 2, 3 } ), Indices( toc.Part( 0 ) ) );
}

TEST_F( EmitterTest, ModelTrianglesGoThroughTheMatrixAndTheirControls ) {
    // Column-major: x' = 2x + 1, y' = 3y + 2, z' = 4z + 3.
    const float matrix[ 16 ] = { 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1 };
    // The control fields index this array, and −1 means no control.
    const float controls[ 3 ] = { 10.0f, 0.5f, 3.0f };
    // Zero-initialised, so the fields not set below stay zero.
    model_vertex_block_t triangle = {};
    const float points[ 3 ][ 5 ] = { { 1, 1, 1, 0.5f, 0.25f }, { 2, 0, 1, 1, 0 }, { 0, 2, 0, 0, 1 } };
    for ( int32_t i = 0; i < 3; i++ ) {
        triangle.vertices[ i ].pos = { points[ i ][ 0 ], points[ i ][ 1 ], points[ i ][ 2 ] };
        triangle.vertices[ i ].txt_x = points[ i ][ 3 ];
        triangle.vertices[ i ].txt_y = points[ i ][ 4 ];
    }
    struct case_t {
        const char *fault;
        int32_t x, y, z, tu, tv;  // control indices
        Corner first;
    };
    // Traced for the y-control case: y 1 is scaled by `controls[1]` = 0.5 before the matrix, so y'
    // = 3·0.5 + 2 = 3.5. Then u becomes 10·0.5 = 5 and v becomes 3·0.25 = 0.75. In the last case,
    // x' = 2·(1·10) + 1 = 21 and v = 0.5·0.25 = 0.125. The second case shows the texture controls
    // change nothing unless a size control is set.
    const case_t cases[] = {
        { "no control: the matrix alone", -1, -1, -1, -1, -1, { 3, 5, 7, 0.5f, 0.25f } },
        { "a texture control alone is not consulted", -1, -1, -1, 0, -1, { 3, 5, 7, 0.5f, 0.25f } },
        { "a y control scales y only, then the texture controls apply", -1, 1, -1, 0, 2,
          { 3, 3.5f, 7, 5.0f, 0.75f } },
        { "an x control with a y texture control", 0, -1, -1, -1, 1, { 21, 5, 7, 0.5f, 0.125f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        triangle.x_size_control_index = c.x;
        triangle.y_size_control_index = c.y;
        triangle.z_size_control_index = c.z;
        triangle.txt_x_size_control_index = c.tu;
        triangle.txt_y_size_control_index = c.tv;
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        // The last two arguments are brightness and alpha: 0.5 reaches green like every grey
        // channel, and 0.25 reaches alpha.
        ASSERT_EQ( SUCCESS, GalAddTriangleDirectWithTransform( &toc, matrix, controls, &triangle, 0.5f, 0.25f ) );
        ASSERT_EQ( 3, TptVertexCount( toc.Part( 0 ) ) );
        EXPECT_EQ( c.first, Corners( toc.Part( 0 ) )[ 0 ] );
        EXPECT_EQ( 0.5f, TptVertex( toc.Part( 0 ), 0 )->color[ 1 ] );
        EXPECT_EQ( 0.25f, TptVertex( toc.Part( 0 ), 0 )->color[ 3 ] );
        EXPECT_EQ( ( std::vector<int32_t>{ 0, 1, 2 } ), Indices( toc.Part( 0 ) ) );
    }
}

TEST_F( EmitterTest, CatalogueFacesAreZoomedThenShifted ) {
    // Uses the first face of the full cube in the catalogue, so the expected values come from the
    // catalogue itself rather than from literals.
    const block_quad_t *quad = &MARRAY_AT( &CubeDefsGet( FORM_FULL_CUBE )->quads, block_quad_t, 0 );
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    // Negative brightness is taken as it is by these emitters.
    ASSERT_EQ( SUCCESS, GalAddQuadDirectShiftZoom( &toc, quad, -1.0f, 0.5f, 10, 20, 30, 4 ) );
    // A zoom of 4 scales both position and texture coordinates, but the shift (10, 20, 30) is
    // added to the position only. For example, a corner at (1,0,1) with uv (1,0) lands at
    // (14,20,34) with uv (4,0).
    for ( int32_t i = 0; i < 4; i++ ) {
        const gal_vertex_t *v = TptVertex( toc.Part( 0 ), i );
        EXPECT_EQ( 4 * quad->vertices[ i ].x + 10, v->position.x );
        EXPECT_EQ( 4 * quad->vertices[ i ].y + 20, v->position.y );
        EXPECT_EQ( 4 * quad->vertices[ i ].z + 30, v->position.z );
        EXPECT_EQ( 4 * quad->uv[ i ].u, v->uv[ 0 ] );
        EXPECT_EQ( 4 * quad->uv[ i ].v, v->uv[ 1 ] );
        EXPECT_EQ( -1.0f, v->color[ 0 ] );
    }
    // Every corner of the full cube's first face lies on 0 or 1: after the
    // zoom and shift on 10 or 14, 20 or 24, 30 or 34.
    for ( const Corner &c : Corners( toc.Part( 0 ) ) ) {
        EXPECT_TRUE( c.x == 10 || c.x == 14 ) << c;
        EXPECT_TRUE( c.y == 20 || c.y == 24 ) << c;
        EXPECT_TRUE( c.z == 30 || c.z == 34 ) << c;
    }
}

// --- Block forms -----------------------------------------------------------------------------

// The grey level of each appended quad (four vertices each), with the
// direction its normal points in (0 x, 1 y, 2 z; sign).
struct Face {
    // Read from the red channel of the quad's first vertex.
    float brightness;
    // The index of the last non-zero normal component, or −1 if the normal is zero.
    int32_t axis;
    float sign;
};

// Steps over groups of four vertices; a trailing group of fewer than four is skipped by the `i +
// 3` bound.
std::vector<Face> Faces( const tpt_t *tpt ) {
    std::vector<Face> out;
    for ( int32_t i = 0; i + 3 < TptVertexCount( tpt ); i += 4 ) {
        const vec3_t n = Normal( tpt, i );
        const float c[ 3 ] = { n.x, n.y, n.z };
        Face f = { TptVertex( tpt, i )->color[ 0 ], -1, 0 };
        // For an axis-aligned face only one component is non-zero, so the last one wins without
        // conflict.
        for ( int32_t a = 0; a < 3; a++ ) {
            if ( c[ a ] != 0.0f ) {
                f.axis = a;
                f.sign = c[ a ];
            }
        }
        out.push_back( f );
    }
    return out;
}

TEST_F( EmitterTest, ACubeShowsTheFacesItsMaskAllowsShadedBySlope ) {
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    // Mask 63 sets the six low bits, the cube's outer faces. With `bright_top` 0.5, the top keeps
    // 0.5, the bottom gets 0.2 and the sides 0.3.
    ASSERT_EQ( SUCCESS, GalAddCube( &toc, 0, 0, 0, 0.5f, 63, 1.0f, FORM_FULL_CUBE, 1, true ) );
    const std::vector<Face> faces = Faces( toc.Part( 0 ) );
    ASSERT_EQ( 6u, faces.size() );
    EXPECT_EQ( 24, TptVertexCount( toc.Part( 0 ) ) );
    EXPECT_EQ( 36, TptIndexCount( toc.Part( 0 ) ) );
    // Bit 1 marks the top, bit 2 the bottom and bit 4 a side. A result of 7 proves that all three
    // kinds were emitted.
    int32_t seen = 0;
    for ( const Face &f : faces ) {
        // The catalogue winds clockwise from outside: (c2 - c1) x (c3 - c1)
        // points into the solid.
        ASSERT_GE( f.axis, 0 );
        // Since the normal points into the solid, the top face has a normal along −y.
        if ( f.axis == 1 && f.sign < 0 ) {
            EXPECT_EQ( 0.5f, f.brightness ) << "the top";
            seen |= 1;
        } else if ( f.axis == 1 ) {
            EXPECT_EQ( 0.2f, f.brightness ) << "the bottom";
            seen |= 2;
        } else {
            EXPECT_EQ( 0.3f, f.brightness ) << "a side";
            seen |= 4;
        }
    }
    EXPECT_EQ( 7, seen );
}

TEST_F( EmitterTest, TheVisibilityMaskChoosesFaces ) {
    // The half slab: five faces on the cube's sides, its top an inner face
    // facing up (mask 64) at height one half.
    struct case_t {
        const char *fault;
        int32_t form;
        int32_t mask;
        bool own;
        int32_t quads;
    };
    const case_t cases[] = {
        { "mask 0 shows nothing", FORM_FULL_CUBE, 0, true, 0 },
        { "one side bit shows one face", FORM_FULL_CUBE, 8, true, 1 },
        { "the top and bottom bits", FORM_FULL_CUBE, 4 | 8, true, 2 },
        { "inner bits show no face of the full cube", FORM_FULL_CUBE, 64 | 128 | 256, true, 0 },
        { "the full cube's complement is empty", FORM_FULL_CUBE, 511, false, 0 },
        { "mask 63 shows the slab's side faces, not its inner top", 1, 63, true, 5 },
        { "bit 6 shows the slab's upward inner top alone", 1, 64, true, 1 },
        { "the slab's complement: its floor faces down (bit 7)", 1, 128, false, 1 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        ASSERT_EQ( SUCCESS, GalAddCube( &toc, 0, 0, 0, 1.0f, c.mask, 1.0f, c.form, 1, c.own ) );
        // Each face shown adds four vertices.
        EXPECT_EQ( 4 * c.quads, TptVertexCount( toc.Part( 0 ) ) );
    }
    // The slab's inner top lies at y = 0.5; its shade is 1.
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    ASSERT_EQ( SUCCESS, GalAddCube( &toc, 0, 0, 0, 0.75f, 64, 1.0f, 1, 1, true ) );
    for ( const Corner &c : Corners( toc.Part( 0 ) ) ) {
        EXPECT_EQ( 0.5f, c.y );
    }
    // The upward inner face takes `bright_top` unchanged, as the outer top did in the test above.
    EXPECT_EQ( 0.75f, TptVertex( toc.Part( 0 ), 0 )->color[ 0 ] );
}

// Forms with triangles are skipped, so every emitted vertex belongs to a quad and the counts are
// exact multiples of four.
TEST_F( EmitterTest, ASteepInnerFaceNeedsBitEight ) {
    // The first form with a steep inner quad: shown by bit 8 alone.
    int32_t form = -1;
    int32_t steep = 0;
    for ( int32_t f = 0; f < CUBE_DEFS_QTY && form < 0; f++ ) {
        const MArray *quads = &CubeDefsGet( f )->quads;
        int32_t n = 0;
        for ( int32_t i = 0; i < quads->nb_elements; i++ ) {
            n += MARRAY_AT( quads, block_quad_t, i ).direction_mask == BLOCK_DIRECTION_INNER_STEEP;
        }
        if ( n > 0 && CubeDefsGet( f )->triangles.nb_elements == 0 ) {
            form = f;
            steep = n;
        }
    }
    ASSERT_GE( form, 0 );
    // `63 | 64 | 128` sets every bit but 256. For example, a form with 10 quads of which 2 are
    // steep expects 32 vertices for that mask and 8 for 256 alone.
    for ( int32_t mask : { 63 | 64 | 128, 256 } ) {
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        ASSERT_EQ( SUCCESS, GalAddCube( &toc, 0, 0, 0, 1.0f, mask, 1.0f, form, 1, true ) );
        const int32_t expected = mask == 256 ? 4 * steep : 4 * ( CubeDefsGet( form )->quads.nb_elements - steep );
        EXPECT_EQ( expected, TptVertexCount( toc.Part( 0 ) ) ) << "form " << form << " mask " << mask;
    }
}

// Block coordinates are multiplied by the zoom. For block 15 at zoom 64, the box spans x from 960
// to 1024.
TEST_F( EmitterTest, ACubeIsPlacedAtItsBlockTimesTheZoom ) {
    struct case_t {
        const char *fault;
        int32_t x, y, z, zoom;
        float min[ 3 ], max[ 3 ];
    };
    const case_t cases[] = {
        { "level 0: one block", 2, 3, 4, 1, { 2, 3, 4 }, { 3, 4, 5 } },
        { "level 6: 64 blocks per block", 15, 0, 1, 64, { 960, 0, 64 }, { 1024, 64, 128 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        TestToc toc;
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
        ASSERT_EQ( SUCCESS, GalAddCube( &toc, c.x, c.y, c.z, 1.0f, 63, 1.0f, FORM_FULL_CUBE, c.zoom, true ) );
        // The bounds start beyond any expected coordinate, so the first corner replaces them.
        float lo[ 3 ] = { 1e9f, 1e9f, 1e9f }, hi[ 3 ] = { -1e9f, -1e9f, -1e9f };
        for ( const Corner &v : Corners( toc.Part( 0 ) ) ) {
            const float p[ 3 ] = { v.x, v.y, v.z };
            for ( int32_t a = 0; a < 3; a++ ) {
                lo[ a ] = std::fmin( lo[ a ], p[ a ] );
                hi[ a ] = std::fmax( hi[ a ], p[ a ] );
            }
        }
        for ( int32_t a = 0; a < 3; a++ ) {
            EXPECT_EQ( c.min[ a ], lo[ a ] ) << a;
            EXPECT_EQ( c.max[ a ], hi[ a ] ) << a;
        }
    }
}

TEST_F( EmitterTest, TheInsideCubeFacesInwardWithTheWholeTexture ) {
    TestToc toc;
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, 1 ) );
    // Six faces give 24 vertices and 36 indices. The first face is the plane z = 1, spanning u and
    // v from 0 to 1.
    ASSERT_EQ( SUCCESS, GalAddInsideCube( &toc, -1, 1, -1, 1, -1, 1, 1.0f, 1.0f ) );
    const tpt_t *part = toc.Part( 0 );
    EXPECT_EQ( 24, TptVertexCount( part ) );
    EXPECT_EQ( 36, TptIndexCount( part ) );
    EXPECT_EQ( ( std::vector<Corner>{ { -1, 1, 1, 0, 1 }, { 1, 1, 1, 1, 1 }, { 1, -1, 1, 1, 0 }, { -1, -1, 1, 0, 0 } } ),
               Corners( part, 0, 4 ) );
    // The box is centred on the origin, so a face whose normal points inward has a negative dot
    // product with its own corner. Traced for face 0: e1 = (2,0,0) and e2 = (2,−2,0) give normal z
    // = −4, and the dot product with z = 1 is −4.
    for ( int32_t q = 0; q < 6; q++ ) {
        const vec3_t n = Normal( part, 4 * q );
        const vec3_t c = TptVertex( part, 4 * q )->position;
        EXPECT_LT( n.x * c.x + n.y * c.y + n.z * c.z, 0.0f ) << "face " << q << " looks outwards";
    }
}

// --- Broken invariants ----------------------------------------------------------------------

TEST_F( EmitterTest, ACubeOutsideTheCatalogueOrWithNegativeLightIsFatal ) {
    // The threadsafe style re-runs the test binary for the death test, so the child repeats the
    // suite setup before the block runs.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    struct case_t {
        const char *fault;
        int32_t form;
        float bright_top;
        const char *expression;
    };
    // Each expression is matched as a regular expression against the dying process's output. A NaN
    // fails `bright_top >= 0` and aborts here, whereas `GalAddQuadTxt` draws it.
    const case_t cases[] = {
        { "a form past the catalogue", CUBE_DEFS_QTY, 1.0f, "form < MArraySize" },
        { "a negative bright_top", 0, -0.25f, "bright_top >= 0" },
        { "a NaN bright_top", 0, std::numeric_limits<float>::quiet_NaN(), "bright_top >= 0" },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        // Only this block runs in the child process; the test passes if the child dies with a
        // matching message.
        EXPECT_DEATH(
            {
                TestToc toc;
                GalSetCurrentTexture2( &toc, 1 );
                GalAddCube( &toc, 0, 0, 0, c.bright_top, 63, 1.0f, c.form, 1, true );
            },
            c.expression );
    }
}

}  // namespace
