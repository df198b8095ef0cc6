// Vectors, rotations, matrices, ray picking and snapped normals.
#include <gtest/gtest.h>

#include <cmath>

#include "cs_quaternions.h"
#include "test_support.h"

namespace {

const float kTolerance = 1e-6f;

// Compares component by component, so a failure report names the component that is off instead of
// one combined distance.
void ExpectVecNear( const vec3_t &actual, const vec3_t &expected, float tolerance = kTolerance ) {
    EXPECT_NEAR( actual.x, expected.x, tolerance );
    EXPECT_NEAR( actual.y, expected.y, tolerance );
    EXPECT_NEAR( actual.z, expected.z, tolerance );
}

// Turns the out-parameter API into a value-returning helper. v is taken by value, so callers can
// pass temporaries such as { 0, 0, -1 }, and the call always gets an addressable input separate
// from out.
vec3_t Rotate( const angle_axis_t &rotation, vec3_t v ) {
    vec3_t out;
    Vec3RotateByAngleAxis( &rotation, &v, &out );
    return out;
}

// Euclidean length. It normalises a direction before comparing it with the turned forward axis.
float Length( const vec3_t &v ) {
    return std::sqrt( v.x * v.x + v.y * v.y + v.z * v.z );
}

// Small whole numbers make every product and difference exact in float, so EXPECT_EQ is used
// rather than a tolerance. Each case's string names the mistake it would catch. Worked case: (1,
// 2, 3) x (4, 5, 6) = (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3).
TEST( Vec3Cross, Cases ) {
    struct Case {
        const char *fault;
        vec3_t a, b, expected;
    } cases[] = {
        { "x cross y is z: the handedness", { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } },
        { "y cross z is x: the component order", { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } },
        { "z cross x is y", { 0, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 } },
        { "the signs of the mixed terms: 2x6-3x5, 3x4-1x6, 1x5-2x4", { 1, 2, 3 }, { 4, 5, 6 }, { -3, 6, -3 } },
        { "swapped operands negate", { 4, 5, 6 }, { 1, 2, 3 }, { 3, -6, 3 } },
        { "parallel vectors give zero", { 2, 4, 6 }, { 1, 2, 3 }, { 0, 0, 0 } },
    };
    for ( const Case &c : cases ) {
        const vec3_t out = Vec3Cross( &c.a, &c.b );
        EXPECT_EQ( out.x, c.expected.x ) << c.fault;
        EXPECT_EQ( out.y, c.expected.y ) << c.fault;
        EXPECT_EQ( out.z, c.expected.z ) << c.fault;
    }
}

// The matrix is pre-filled with 7, so any entry Matrix4Identity leaves unwritten shows up as 7
// rather than passing as a leftover zero.
TEST( Matrix4, IdentityHasOnesOnTheDiagonalOnly ) {
    mat4_t m;
    for ( float &value : m.m ) {
        value = 7.0f;
    }
    Matrix4Identity( &m );
    for ( int r = 0; r < 4; r++ ) {
        for ( int c = 0; c < 4; c++ ) {
            // Entry (row r, column c) is read from m[4c + r], the column-major layout the other
            // matrix tests also index by.
            EXPECT_EQ( m.m[ 4 * c + r ], r == c ? 1.0f : 0.0f ) << "row " << r << " column " << c;
        }
    }
}

// The translation sits in m[12..14], the fourth column under column-major storage. Only the
// upper-left 3x3 may be turned.
TEST( Matrix4, QuarterTurnAboutZTurnsTheColumnsAndKeepsTheTranslation ) {
    mat4_t m;
    Matrix4Identity( &m );
    m.m[ 12 ] = 3.0f;
    m.m[ 13 ] = -4.0f;
    m.m[ 14 ] = 5.0f;
    angle_axis_t rotation = { 90.0f, { 0.0f, 0.0f, 1.0f } };
    Matrix4RotateAngleAxis( &m, &rotation );
    // Expected columns for 90 degrees about z: the x axis goes to (0, 1, 0), the y axis to (-1, 0,
    // 0), and the z axis stays put.
    const float column0[ 4 ] = { 0.0f, 1.0f, 0.0f, 0.0f };
    const float column1[ 4 ] = { -1.0f, 0.0f, 0.0f, 0.0f };
    const float column2[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
    for ( int r = 0; r < 4; r++ ) {
        EXPECT_NEAR( m.m[ r ], column0[ r ], kTolerance ) << "column 0 row " << r;
        EXPECT_NEAR( m.m[ 4 + r ], column1[ r ], kTolerance ) << "column 1 row " << r;
        EXPECT_NEAR( m.m[ 8 + r ], column2[ r ], kTolerance ) << "column 2 row " << r;
    }
    EXPECT_EQ( m.m[ 12 ], 3.0f ) << "translation must not be turned";
    EXPECT_EQ( m.m[ 13 ], -4.0f );
    EXPECT_EQ( m.m[ 14 ], 5.0f );
    EXPECT_EQ( m.m[ 15 ], 1.0f );
}

TEST( Matrix4, RotationMultipliesOnTheRight ) {
    // M = Rz(90) then x Rx(90): the product's first column is Rz(90) applied to
    // Rx(90)'s first column (1, 0, 0), i.e. (0, 1, 0); a left multiply would
    // give Rx(90) Rz(90) whose first column is (0, 0, 1).
    mat4_t m;
    Matrix4Identity( &m );
    angle_axis_t about_z = { 90.0f, { 0.0f, 0.0f, 1.0f } };
    angle_axis_t about_x = { 90.0f, { 1.0f, 0.0f, 0.0f } };
    // The order of these two calls is what the test is about. about_z goes in first, and about_x
    // is then multiplied on its right.
    Matrix4RotateAngleAxis( &m, &about_z );
    Matrix4RotateAngleAxis( &m, &about_x );
    EXPECT_NEAR( m.m[ 0 ], 0.0f, kTolerance );
    EXPECT_NEAR( m.m[ 1 ], 1.0f, kTolerance );
    EXPECT_NEAR( m.m[ 2 ], 0.0f, kTolerance );
    // Second column: Rz(90) (0, 0, 1) = (0, 0, 1).
    EXPECT_NEAR( m.m[ 4 ], 0.0f, kTolerance );
    EXPECT_NEAR( m.m[ 5 ], 0.0f, kTolerance );
    EXPECT_NEAR( m.m[ 6 ], 1.0f, kTolerance );
}

TEST( Matrix4, MatrixAndQuaternionTurnVectorsAlike ) {
    // The third axis (0.48, 0.6, 0.64) is already unit length: 0.2304 + 0.36 + 0.4096 = 1. At 200
    // degrees it also goes past a half turn.
    const angle_axis_t rotations[] = {
        { 30.0f, { 0.0f, 1.0f, 0.0f } },
        { -75.0f, { 1.0f, 0.0f, 0.0f } },
        { 200.0f, { 0.48f, 0.6f, 0.64f } },
    };
    const vec3_t v = { 0.3f, -1.2f, 2.5f };
    for ( const angle_axis_t &rotation : rotations ) {
        mat4_t m;
        Matrix4Identity( &m );
        Matrix4RotateAngleAxis( &m, &rotation );
        // Multiplies v by the upper-left 3x3 with column-major indexing, so row r uses m[r], m[4 +
        // r] and m[8 + r]. No translation is added; starting from identity leaves it zero anyway.
        vec3_t by_matrix = { m.m[ 0 ] * v.x + m.m[ 4 ] * v.y + m.m[ 8 ] * v.z,
                             m.m[ 1 ] * v.x + m.m[ 5 ] * v.y + m.m[ 9 ] * v.z,
                             m.m[ 2 ] * v.x + m.m[ 6 ] * v.y + m.m[ 10 ] * v.z };
        // The matrix and the quaternion take different float paths, so the tolerance is loosened
        // to 1e-5.
        ExpectVecNear( by_matrix, Rotate( rotation, v ), 1e-5f );
    }
}

TEST( Vec3Rotate, Cases ) {
    struct case_t {
        const char *fault;
        angle_axis_t rotation;
        vec3_t v;
        vec3_t expected;
    };
    // The first three cases fix right-handed quarter turns about each axis. The remaining cases
    // cover sign, half turn, on-axis vectors and the zero angle.
    const case_t cases[] = {
        { "quarter turn about y sends +x to -z", { 90.0f, { 0.0f, 1.0f, 0.0f } }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, -1.0f } },
        { "quarter turn about x sends +y to +z", { 90.0f, { 1.0f, 0.0f, 0.0f } }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
        { "quarter turn about z sends +x to +y", { 90.0f, { 0.0f, 0.0f, 1.0f } }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f } },
        { "negative angle turns the other way", { -90.0f, { 0.0f, 1.0f, 0.0f } }, { 1.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
        { "half turn negates the perpendicular part", { 180.0f, { 0.0f, 1.0f, 0.0f } }, { 1.0f, 2.0f, 3.0f }, { -1.0f, 2.0f, -3.0f } },
        { "vector along the axis stays", { 57.0f, { 0.0f, 0.0f, 1.0f } }, { 0.0f, 0.0f, 4.0f }, { 0.0f, 0.0f, 4.0f } },
        { "angle zero is the identity whatever the axis", { 0.0f, { 0.0f, 1.0f, 0.0f } }, { 1.5f, -2.0f, 0.25f }, { 1.5f, -2.0f, 0.25f } },
    };
    for ( const case_t &c : cases ) {
        // SCOPED_TRACE attaches the case string to every failure reported inside ExpectVecNear.
        SCOPED_TRACE( c.fault );
        ExpectVecNear( Rotate( c.rotation, c.v ), c.expected );
    }
}

// EXPECT_EQ, not NEAR: angle zero must return the input bits unchanged.
TEST( Vec3Rotate, IdentityIsExactAndOutputMayBeTheInput ) {
    angle_axis_t identity = { 0.0f, { 1.0f, 0.0f, 0.0f } };
    vec3_t v = { 0.1f, 0.2f, 0.3f };
    // Output and input are the same vector here. The function must therefore read all of v before
    // writing any component.
    vec3_t *result = Vec3RotateByAngleAxis( &identity, &v, &v );
    EXPECT_EQ( result, &v ) << "returns its output";
    EXPECT_EQ( v.x, 0.1f );
    EXPECT_EQ( v.y, 0.2f );
    EXPECT_EQ( v.z, 0.3f );

    // Aliasing with a real turn: if x were written early, y and z would be computed from a
    // corrupted value.
    angle_axis_t turn = { 90.0f, { 0.0f, 1.0f, 0.0f } };
    vec3_t w = { 1.0f, 0.0f, 0.0f };
    Vec3RotateByAngleAxis( &turn, &w, &w );
    ExpectVecNear( w, { 0.0f, 0.0f, -1.0f } );
}

TEST( AngleAxisCompose, Cases ) {
    struct case_t {
        const char *fault;
        angle_axis_t a;
        angle_axis_t b;
        float angle;
        vec3_t axis;
    };
    // The first case gives y and z axes yet expects x, which is the fallback axis when the
    // composed rotation has no usable sine.
    const case_t cases[] = {
        { "two identities give angle 0 about x", { 0.0f, { 0.0f, 1.0f, 0.0f } }, { 0.0f, { 0.0f, 0.0f, 1.0f } }, 0.0f, { 1.0f, 0.0f, 0.0f } },
        { "quarter plus quarter is a half turn", { 90.0f, { 0.0f, 1.0f, 0.0f } }, { 90.0f, { 0.0f, 1.0f, 0.0f } }, 180.0f, { 0.0f, 1.0f, 0.0f } },
        // Single-precision w lands a hair below 1; acos turns that into a few
        // hundredths of a degree, and the tiny sine selects the fallback axis.
        { "a turn and its inverse cancel", { 40.0f, { 0.0f, 0.0f, 1.0f } }, { -40.0f, { 0.0f, 0.0f, 1.0f } }, 0.0f, { 1.0f, 0.0f, 0.0f } },
        { "a negative angle comes back positive with the sign in the axis", { -30.0f, { 1.0f, 0.0f, 0.0f } }, { 0.0f, { 1.0f, 0.0f, 0.0f } }, 30.0f, { -1.0f, 0.0f, 0.0f } },
        { "three quarters is not reduced below 180", { 135.0f, { 0.0f, 1.0f, 0.0f } }, { 135.0f, { 0.0f, 1.0f, 0.0f } }, 270.0f, { 0.0f, 1.0f, 0.0f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        angle_axis_t out;
        AngleAxisCompose( &c.a, &c.b, &out );
        // The 0.05 degree angle tolerance absorbs the acos error described in the case comment
        // above.
        EXPECT_NEAR( out.angle, c.angle, 0.05f );
        ExpectVecNear( out.axis, c.axis, 1e-5f );
    }
}

// AngleAxisCompose(a, b) must act like applying b first and then a.
TEST( AngleAxisCompose, AppliesTheSecondRotationFirst ) {
    angle_axis_t a = { 90.0f, { 1.0f, 0.0f, 0.0f } };
    angle_axis_t b = { 90.0f, { 0.0f, 1.0f, 0.0f } };
    angle_axis_t ab;
    AngleAxisCompose( &a, &b, &ab );
    // The third probe lies along no axis, so no coordinate coincidence can hide a wrong product.
    const vec3_t probes[] = { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, { 0.3f, -0.4f, 0.8f } };
    for ( const vec3_t &v : probes ) {
        ExpectVecNear( Rotate( ab, v ), Rotate( a, Rotate( b, v ) ), 1e-5f );
    }
    // Worked out by hand: with c = s = sin 45 degrees, the product of
    // (c, s, 0, 0) and (c, 0, s, 0) is (1/2, 1/2, 1/2, 1/2): 2 acos(1/2) = 120
    // degrees about (1, 1, 1) / sqrt 3. The other order gives z = -1/2.
    EXPECT_NEAR( ab.angle, 120.0f, 1e-4f );
    ExpectVecNear( ab.axis, { 0.57735027f, 0.57735027f, 0.57735027f } );
    angle_axis_t ba;
    AngleAxisCompose( &b, &a, &ba );
    EXPECT_NEAR( ba.angle, 120.0f, 1e-4f );
    ExpectVecNear( ba.axis, { 0.57735027f, 0.57735027f, -0.57735027f } );
    // The reverse order differs, so a swapped product would be caught.
    EXPECT_GT( std::fabs( Rotate( ab, { 1.0f, 0.0f, 0.0f } ).y -
                          Rotate( b, Rotate( a, { 1.0f, 0.0f, 0.0f } ) ).y ),
               0.5f );
}

TEST( AngleAxisTurnTowards, Cases ) {
    // The forward axis is -z (see the later test that turns { 0, 0, -1 }). From identity, turning
    // it to face +y is 90 degrees about +x. Some directions have length 2 or 3, which checks that
    // the direction is normalised.
    const angle_axis_t identity = { 0.0f, { 1.0f, 0.0f, 0.0f } };
    struct case_t {
        const char *fault;
        vec3_t direction;
        float angle;
        vec3_t axis;
    };
    const case_t cases[] = {
        { "looking straight up is a pitch of 90 about x", { 0.0f, 1.0f, 0.0f }, 90.0f, { 1.0f, 0.0f, 0.0f } },
        { "looking straight down is a pitch of 90 about -x", { 0.0f, -2.0f, 0.0f }, 90.0f, { -1.0f, 0.0f, 0.0f } },
        { "looking along +x is a yaw of 90 about -y", { 1.0f, 0.0f, 0.0f }, 90.0f, { 0.0f, -1.0f, 0.0f } },
        { "looking along -x is a yaw of 90 about +y", { -3.0f, 0.0f, 0.0f }, 90.0f, { 0.0f, 1.0f, 0.0f } },
        { "looking where we already look is no turn", { 0.0f, 0.0f, -1.0f }, 0.0f, { 1.0f, 0.0f, 0.0f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        angle_axis_t out;
        AngleAxisTurnTowards( c.direction, &identity, &out );
        EXPECT_NEAR( out.angle, c.angle, 1e-3f );
        ExpectVecNear( out.axis, c.axis, 1e-5f );
    }
}

// Each short or zero direction must leave out exactly equal to the orientation. out is pre-filled
// with -1 so that a partial copy shows up in the memcmp.
TEST( AngleAxisTurnTowards, ShortDirectionLeavesTheOrientationBitForBit ) {
    const angle_axis_t orientation = { 33.0f, { 0.0f, 0.6f, 0.8f } };
    const vec3_t short_directions[] = { { 0.01f, -0.015f, 0.019f }, { 0.0f, 0.0f, 0.0f }, { -0.0199f, 0.0199f, -0.0199f } };
    for ( const vec3_t &d : short_directions ) {
        angle_axis_t out = { -1.0f, { -1.0f, -1.0f, -1.0f } };
        AngleAxisTurnTowards( d, &orientation, &out );
        EXPECT_EQ( 0, memcmp( &out, &orientation, sizeof( out ) ) );
    }
}

// Whatever the start, the forward axis (0, 0, -1) turned by the result must point along the
// normalised direction. The tolerance is 1e-3 because two rotations are chained.
TEST( AngleAxisTurnTowards, ForwardAxisEndsUpAlongTheDirection ) {
    const angle_axis_t orientations[] = {
        { 0.0f, { 1.0f, 0.0f, 0.0f } },
        { 45.0f, { 0.0f, 1.0f, 0.0f } },
        { 20.0f, { 0.0f, 0.0f, 1.0f } },  // a rolled orientation: the roll must survive
    };
    const vec3_t directions[] = { { 1.0f, 2.0f, -3.0f }, { -0.5f, -0.2f, 0.1f }, { 0.0f, 0.3f, 1.0f } };
    for ( const angle_axis_t &orientation : orientations ) {
        for ( const vec3_t &d : directions ) {
            angle_axis_t out;
            AngleAxisTurnTowards( d, &orientation, &out );
            vec3_t forward = Rotate( out, { 0.0f, 0.0f, -1.0f } );
            float length = Length( d );
            ExpectVecNear( forward, { d.x / length, d.y / length, d.z / length }, 1e-3f );
        }
    }
}

// Output aliases the orientation; the result must match the non-aliased "+x is a yaw of 90 about
// -y" case.
TEST( AngleAxisTurnTowards, OutputMayBeTheOrientation ) {
    angle_axis_t orientation = { 0.0f, { 1.0f, 0.0f, 0.0f } };
    AngleAxisTurnTowards( { 1.0f, 0.0f, 0.0f }, &orientation, &orientation );
    EXPECT_NEAR( orientation.angle, 90.0f, 1e-3f );
    ExpectVecNear( orientation.axis, { 0.0f, -1.0f, 0.0f }, 1e-5f );
}

TEST( RayIntersectsTriangle, Cases ) {
    // The triangle lies in the z = 0 plane with corners at the origin, +x and +y. The result is
    // the hit distance in units of the direction's length, and -1 means no hit.
    const vec3_t p0 = { 0.0f, 0.0f, 0.0f };
    const vec3_t p1 = { 1.0f, 0.0f, 0.0f };
    const vec3_t p2 = { 0.0f, 1.0f, 0.0f };
    struct case_t {
        const char *fault;
        vec3_t origin;
        vec3_t direction;
        float expected;
    };
    // Hits count from both faces. A ray starting in the plane (distance 0) counts as no hit. The
    // outside cases each break one barycentric bound.
    const case_t cases[] = {
        { "straight hit from the front", { 0.2f, 0.2f, 1.0f }, { 0.0f, 0.0f, -1.0f }, 1.0f },
        { "hit from behind counts too", { 0.2f, 0.2f, -2.0f }, { 0.0f, 0.0f, 1.0f }, 2.0f },
        { "distance scales with the direction's length", { 0.2f, 0.2f, 1.0f }, { 0.0f, 0.0f, -2.0f }, 0.5f },
        { "ray starting in the plane is no hit", { 0.2f, 0.2f, 0.0f }, { 0.0f, 0.0f, -1.0f }, -1.0f },
        { "ray parallel to the plane misses", { 0.2f, 0.2f, 1.0f }, { 1.0f, 0.0f, 0.0f }, -1.0f },
        { "triangle behind the origin misses", { 0.2f, 0.2f, 1.0f }, { 0.0f, 0.0f, 1.0f }, -1.0f },
        { "outside past the first edge (u > 1)", { 1.5f, 0.2f, 1.0f }, { 0.0f, 0.0f, -1.0f }, -1.0f },
        { "outside on the negative side (u < 0)", { -0.1f, 0.2f, 1.0f }, { 0.0f, 0.0f, -1.0f }, -1.0f },
        { "outside past the hypotenuse (u + v > 1)", { 0.6f, 0.6f, 1.0f }, { 0.0f, 0.0f, -1.0f }, -1.0f },
        { "outside below (v < 0)", { 0.2f, -0.1f, 1.0f }, { 0.0f, 0.0f, -1.0f }, -1.0f },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_NEAR( RayIntersectsTriangle( &c.origin, &c.direction, &p0, &p1, &p2 ), c.expected, 1e-6f );
    }
}

TEST( ComputeNormal, Cases ) {
    struct case_t {
        const char *fault;
        normal_triangle_t triangle;
        vec3_t expected;
    };
    // h = 1/sqrt 2 is each component of the unit diagonal normal expected in the slope case.
    const float h = (float)( 1.0 / std::sqrt( 2.0 ) );
    // The first field of normal_triangle_t is a flag byte, followed by three corners. The 8-unit
    // triangle checks that the result is normalised, not just the raw cross product.
    const case_t cases[] = {
        { "floor triangle wound clockwise from above points up", { 0, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, { 0.0f, 1.0f, 0.0f } },
        { "the flag byte does not enter the result", { 0xFF, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, { 0.0f, 1.0f, 0.0f } },
        { "reversed winding points down", { 0, { 0, 0, 0 }, { 0, 0, 1 }, { 1, 0, 0 } }, { 0.0f, -1.0f, 0.0f } },
        { "large triangle still gives a unit normal", { 0, { 0, 0, 0 }, { 0, 0, 8 }, { 0, 8, 0 } }, { 1.0f, 0.0f, 0.0f } },
        { "slope gives a unit diagonal", { 0, { 0, 0, 0 }, { 0, 0, 1 }, { 1, 1, 0 } }, { h, -h, 0.0f } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        vec3_t out;
        ComputeNormal( &c.triangle, &out );
        ExpectVecNear( out, c.expected );
    }
}

TEST( ComputeNormal, AxisPlaneTrianglesGiveExactAxisNormals ) {
    // Nearly-axis cross products are snapped, so faces in axis planes compare
    // equal bit for bit whatever their rounding.
    normal_triangle_t floor = { 0, { 0.1f, 0.0f, 0.3f }, { 0.7f, 0.0f, 0.3f }, { 0.1f, 0.0f, 0.9f } };
    vec3_t out;
    ComputeNormal( &floor, &out );
    EXPECT_EQ( out.x, 0.0f );
    EXPECT_EQ( out.y, 1.0f );
    EXPECT_EQ( out.z, 0.0f );
    vec3_t loose;
    // ComputeNormalOfCorners takes the corners one by one. memcmp checks that it yields the same
    // bits as ComputeNormal.
    ComputeNormalOfCorners( &floor.a, &floor.b, &floor.c, &loose );
    EXPECT_EQ( 0, memcmp( &out, &loose, sizeof( out ) ) ) << "both entry points compute the same bits";
}

TEST( ComputeNormalDeathTest, DegenerateTriangleIsFatal ) {
    // TestCoreUp is called before the death assertion.
    TestCoreUp();
    // The three corners are collinear, so the cross product is zero. The call must abort with a
    // message containing "snaps != 3".
    normal_triangle_t line = { 0, { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } };
    vec3_t out;
    EXPECT_DEATH( ComputeNormal( &line, &out ), "snaps != 3" );
}

}  // namespace
