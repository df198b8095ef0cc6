/*
 * Rotations given as an angle in degrees and an axis are turned into quaternions only inside this
 * file, used to rotate vectors or combined by the Hamilton product, and turned back into an angle
 * and an axis. Rotation matrices are built directly from the axis instead. AngleAxisTurnTowards
 * builds on both steps, and the ray and normal helpers share only the cross product. No state is
 * kept between calls.
 */
#include "cs_quaternions.h"

#include <cmath>

#include "cs_error.h"

static const error_module_t error_module[] = { "common\\cs_quaternions.cpp" };

// The unit quaternion of a rotation. Never stored: it lives only inside the
// functions below.
struct quaternion_t {
    float w;
    float x;
    float y;
    float z;
};

// The half angle is rounded to float before its cosine and sine are taken, so
// that every caller turns by exactly the same quaternion.
static quaternion_t QuaternionFromAngleAxis( const angle_axis_t *rotation ) {
    // Nothing normalizes the axis, so q is a unit quaternion only when the axis has length 1. For
    // 90 degrees the half angle is 45, so w and s are both about 0.7071.
    float half_angle = (float)( (double)rotation->angle * QUATERNIONS_PI / 180.0 ) * 0.5f;
    float s = (float)std::sin( (double)half_angle );
    quaternion_t q;
    q.w = (float)std::cos( (double)half_angle );
    q.x = s * rotation->axis.x;
    q.y = s * rotation->axis.y;
    q.z = s * rotation->axis.z;
    return q;
}

// Hamilton product a * b: b is applied first.
static quaternion_t QuaternionMultiply( const quaternion_t *a, const quaternion_t *b ) {
    quaternion_t q;
    q.w = a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z;
    q.x = a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y;
    q.y = a->w * b->y - a->x * b->z + a->y * b->w + a->z * b->x;
    q.z = a->w * b->z + a->x * b->y - a->y * b->x + a->z * b->w;
    return q;
}

// Float rounding can push a cosine just past 1, and acos would then return NaN.
static double ClampUnit( double value ) {
    if ( value < -1.0 ) {
        return -1.0;
    }
    if ( value > 1.0 ) {
        return 1.0;
    }
    return value;
}

// Indices 0, 5, 10 and 15 are the diagonal of the 16 floats.
void Matrix4Identity( mat4_t *m ) {
    for ( int32_t i = 0; i < 16; i++ ) {
        m->m[ i ] = ( i % 5 == 0 ) ? 1.0f : 0.0f;
    }
}

// Post-multiplies m by the axis-angle rotation r, with d = 1 - cos. For 90 degrees about z, c is 0
// and s is 1, so r[0][1] is -1 and r[1][0] is 1. Only the first three columns of m change; entries
// 12 to 15 stay as they are.
void Matrix4RotateAngleAxis( mat4_t *m, const angle_axis_t *rotation ) {
    double theta = (double)rotation->angle * QUATERNIONS_PI / 180.0;
    float c = (float)std::cos( theta );
    float s = (float)std::sin( theta );
    float d = 1.0f - c;
    float x = rotation->axis.x;
    float y = rotation->axis.y;
    float z = rotation->axis.z;

    // r[ row ][ column ]
    float r[ 3 ][ 3 ];
    r[ 0 ][ 0 ] = x * x * d + c;
    r[ 0 ][ 1 ] = x * y * d - z * s;
    r[ 0 ][ 2 ] = x * z * d + y * s;
    r[ 1 ][ 0 ] = x * y * d + z * s;
    r[ 1 ][ 1 ] = y * y * d + c;
    r[ 1 ][ 2 ] = y * z * d - x * s;
    r[ 2 ][ 0 ] = x * z * d - y * s;
    r[ 2 ][ 1 ] = y * z * d + x * s;
    r[ 2 ][ 2 ] = z * z * d + c;

    // Each new column reads all three old columns, so writing in place would mix new values into
    // later columns.
    float old[ 12 ];
    for ( int32_t i = 0; i < 12; i++ ) {
        old[ i ] = m->m[ i ];
    }
    for ( int32_t column = 0; column < 3; column++ ) {
        for ( int32_t row = 0; row < 4; row++ ) {
            m->m[ 4 * column + row ] = old[ row ] * r[ 0 ][ column ] + old[ 4 + row ] * r[ 1 ][ column ] +
                                       old[ 8 + row ] * r[ 2 ][ column ];
        }
    }
}

vec3_t *Vec3RotateByAngleAxis( const angle_axis_t *rotation, const vec3_t *v, vec3_t *out ) {
    quaternion_t q = QuaternionFromAngleAxis( rotation );
    // The rotation matrix of q, which is a pure rotation only for a unit quaternion.
    float m00 = 1.0f - 2.0f * q.y * q.y - 2.0f * q.z * q.z;
    float m01 = 2.0f * q.x * q.y - 2.0f * q.z * q.w;
    float m02 = 2.0f * q.x * q.z + 2.0f * q.y * q.w;
    float m10 = 2.0f * q.x * q.y + 2.0f * q.z * q.w;
    float m11 = 1.0f - 2.0f * q.x * q.x - 2.0f * q.z * q.z;
    float m12 = 2.0f * q.y * q.z - 2.0f * q.x * q.w;
    float m20 = 2.0f * q.x * q.z - 2.0f * q.y * q.w;
    float m21 = 2.0f * q.y * q.z + 2.0f * q.x * q.w;
    float m22 = 1.0f - 2.0f * q.x * q.x - 2.0f * q.y * q.y;
    vec3_t in = *v;  // out may be v
    out->x = m00 * in.x + m01 * in.y + m02 * in.z;
    out->y = m10 * in.x + m11 * in.y + m12 * in.z;
    out->z = m20 * in.x + m21 * in.y + m22 * in.z;
    return out;
}

void AngleAxisCompose( const angle_axis_t *a, const angle_axis_t *b, angle_axis_t *out ) {
    quaternion_t qa = QuaternionFromAngleAxis( a );
    quaternion_t qb = QuaternionFromAngleAxis( b );
    quaternion_t q = QuaternionMultiply( &qa, &qb );
    // Rounding in the product can leave w just outside [-1, 1], where acos is undefined.
    if ( q.w > 1.0f ) {
        q.w = 1.0f;
    } else if ( q.w < -1.0f ) {
        q.w = -1.0f;
    }
    // Not reduced to [-180, 180]: callers only turn by the result, and the sign
    // ends up in the axis.
    out->angle = (float)( 2.0 * std::acos( (double)q.w ) * 180.0 / QUATERNIONS_PI );
    // For a unit quaternion this is the sine of the half angle, which is the length of x, y and z.
    double s = std::sqrt( 1.0 - (double)q.w * (double)q.w );
    if ( s < 0.001 ) {
        // Too close to the identity (or a full turn) for the axis to mean
        // anything; its division would only amplify rounding noise.
        out->axis.x = 1.0f;
        out->axis.y = 0.0f;
        out->axis.z = 0.0f;
    } else {
        out->axis.x = (float)( (double)q.x / s );
        out->axis.y = (float)( (double)q.y / s );
        out->axis.z = (float)( (double)q.z / s );
    }
}

void AngleAxisTurnTowards( vec3_t direction, const angle_axis_t *orientation, angle_axis_t *out ) {
    // A direction counts as too short only when every component is under 0.02. NaN components also
    // fail each test and land here.
    if ( !( std::fabs( direction.x ) >= 0.02f || std::fabs( direction.y ) >= 0.02f ||
            std::fabs( direction.z ) >= 0.02f ) ) {
        // Too short to say where to look: keep looking where we did.
        *out = *orientation;
        return;
    }
    float length = (float)std::sqrt(
        (double)( direction.x * direction.x + direction.y * direction.y + direction.z * direction.z ) );
    vec3_t n = { direction.x / length, direction.y / length, direction.z / length };

    // The direction in the orientation's own frame.
    angle_axis_t inverse = { -orientation->angle, orientation->axis };
    vec3_t l;
    Vec3RotateByAngleAxis( &inverse, &n, &l );

    // theta is measured from local +y. l.y = 1 gives elevation 90, and l.y = 0 gives 0.
    double theta = std::acos( ClampUnit( (double)l.y ) );
    double elevation = 90.0 - theta * 180.0 / QUATERNIONS_PI;
    angle_axis_t turn;
    // This means within 0.025 degrees of vertical.
    if ( elevation > 89.975 ) {
        // Straight up or down the yaw is undefined; pitch alone does it.
        turn = { 90.0f, { 1.0f, 0.0f, 0.0f } };
    } else if ( elevation < -89.975 ) {
        turn = { -90.0f, { 1.0f, 0.0f, 0.0f } };
    } else {
        // l.z / -sin(theta) is the cosine of the yaw on the horizontal circle. For l = (0, 0, -1)
        // phi is 0, so there is no yaw. For l = (1, 0, 0) phi is 90 and the yaw is -90.
        double phi = std::acos( ClampUnit( (double)l.z / -std::sin( theta ) ) );
        double yaw_degrees = ( l.x >= 0.0f ? -phi : phi ) * 180.0 / QUATERNIONS_PI;
        angle_axis_t yaw = { (float)yaw_degrees, { 0.0f, 1.0f, 0.0f } };
        angle_axis_t pitch = { (float)elevation, { 1.0f, 0.0f, 0.0f } };
        // Pitch first, about the local x axis, so the roll survives.
        AngleAxisCompose( &yaw, &pitch, &turn );
    }
    angle_axis_t base = *orientation;  // out may be orientation
    AngleAxisCompose( &base, &turn, out );
}

vec3_t Vec3Cross( const vec3_t *a, const vec3_t *b ) {
    return { a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x };
}

// Möller–Trumbore: u and v are barycentric coordinates within the triangle. The result is the
// distance t in units of the direction's length, or -1 for a miss. A hit within the epsilon of the
// origin or behind it is a miss.
float RayIntersectsTriangle( const vec3_t *origin, const vec3_t *direction, const vec3_t *p0, const vec3_t *p1,
                             const vec3_t *p2 ) {
    vec3_t e1 = { p1->x - p0->x, p1->y - p0->y, p1->z - p0->z };
    vec3_t e2 = { p2->x - p0->x, p2->y - p0->y, p2->z - p0->z };
    vec3_t p = Vec3Cross( direction, &e2 );
    float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    if ( det > -RAY_TRIANGLE_EPSILON && det < RAY_TRIANGLE_EPSILON ) {
        return -1.0f;  // parallel to the plane; both faces count otherwise
    }
    float inv = (float)( 1.0 / (double)det );
    vec3_t tv = { origin->x - p0->x, origin->y - p0->y, origin->z - p0->z };
    float u = ( tv.x * p.x + tv.y * p.y + tv.z * p.z ) * inv;
    if ( u < 0.0f || u > 1.0f ) {
        return -1.0f;
    }
    vec3_t q = Vec3Cross( &tv, &e1 );
    float v = ( direction->x * q.x + direction->y * q.y + direction->z * q.z ) * inv;
    if ( v < 0.0f || u + v > 1.0f ) {
        return -1.0f;
    }
    float t = ( e2.x * q.x + e2.y * q.y + e2.z * q.z ) * inv;
    return t > RAY_TRIANGLE_EPSILON ? t : -1.0f;
}

// The normal is (c - a) × (b - a), so the corner order decides its side. For a = (0,0,0), b =
// (1,0,0) and c = (0,1,0) it is (0, 0, -1). Components under NORMAL_SNAP_EPSILON are made exactly
// 0. The assert needs at least one component to survive that, or the length would be zero.
void ComputeNormalOfCorners( const vec3_t *a, const vec3_t *b, const vec3_t *c, vec3_t *out ) {
    vec3_t ca = { c->x - a->x, c->y - a->y, c->z - a->z };
    vec3_t ba = { b->x - a->x, b->y - a->y, b->z - a->z };
    const vec3_t cross = Vec3Cross( &ca, &ba );
    float n[ 3 ] = { cross.x, cross.y, cross.z };
    int32_t snaps = 0;
    for ( int32_t k = 0; k < 3; k++ ) {
        if ( std::fabs( n[ k ] ) < NORMAL_SNAP_EPSILON ) {
            n[ k ] = 0.0f;
            snaps++;
        }
    }
    M_ASSERT( snaps != 3 );
    float dot = n[ 0 ] * n[ 0 ] + n[ 1 ] * n[ 1 ] + n[ 2 ] * n[ 2 ];
    float inverse_length = 1.0f / (float)std::sqrt( (double)dot );
    out->x = n[ 0 ] * inverse_length;
    out->y = n[ 1 ] * inverse_length;
    out->z = n[ 2 ] * inverse_length;
}

void ComputeNormal( const normal_triangle_t *triangle, vec3_t *out ) {
    ComputeNormalOfCorners( &triangle->a, &triangle->b, &triangle->c, out );
}
