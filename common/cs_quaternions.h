// The geometry kit that the whole game shares: vectors, rotations held as an
// angle in degrees about an axis (applied and composed through unit
// quaternions, which are never stored), the 4 x 4 matrices handed to the
// graphics layer, ray-triangle picking and the snapped normal of a triangle.
//
// Conventions: right-handed, y up; an oriented object looks along its local -z
// axis. Everything is single precision except the steps that say otherwise;
// those steps are exact on purpose, because terrain, models and physics compare
// the results bit for bit. No state and no allocation: any thread may call.
#pragma once

#include <cstdint>

struct vec3_t {
    float x;
    float y;
    float z;
};

// Chunk steps and block indices.
struct vec3i_t {
    int32_t x;
    int32_t y;
    int32_t z;
};

// A rotation of `angle` degrees about `axis`. The axis should be of unit
// length; nothing here normalises it. Any axis with angle 0 is the identity;
// the functions below hand it out as axis (1, 0, 0).
struct angle_axis_t {
    float angle;
    vec3_t axis;
};

// Column-major: element (row r, column c) sits at m[ 4 * c + r ]; m[ 12 ],
// m[ 13 ], m[ 14 ] hold the translation. Uploaded to the GPU as it is.
struct mat4_t {
    float m[ 16 ];
};

// Axis-aligned bounds, minimum corner first.
struct bounds_t {
    float min_x;
    float min_y;
    float min_z;
    float max_x;
    float max_y;
    float max_z;
};

// A triangle as the normal computation takes it: the caller's flag byte rides
// along and never enters the result.
struct normal_triangle_t {
    uint8_t flags;
    vec3_t a;
    vec3_t b;
    vec3_t c;
};

#define QUATERNIONS_PI 3.141592653589793

// Components of a triangle normal smaller than this are snapped to exactly 0,
// so that a face lying in an axis plane gets an exact axis normal.
#define NORMAL_SNAP_EPSILON 9.5367431640625e-7f

// A ray meets a triangle only beyond this distance; also the parallel limit.
#define RAY_TRIANGLE_EPSILON 1e-7f

// a x b, each component in single precision as written: (a.y b.z - a.z b.y,
// a.z b.x - a.x b.z, a.x b.y - a.y b.x).
vec3_t Vec3Cross( const vec3_t *a, const vec3_t *b );

// m = identity.
void Matrix4Identity( mat4_t *m );
// m = m x R( rotation ); the translation column stays as it was.
void Matrix4RotateAngleAxis( mat4_t *m, const angle_axis_t *rotation );

// out = v turned by rotation; out may be v. Returns out.
vec3_t *Vec3RotateByAngleAxis( const angle_axis_t *rotation, const vec3_t *v, vec3_t *out );
// out = b followed by a (quaternion product q(a) q(b)); the angle comes back in
// [0, 360] with the sign carried by the axis. out may be a or b.
void AngleAxisCompose( const angle_axis_t *a, const angle_axis_t *b, angle_axis_t *out );
// out = orientation turned so that its forward axis (local -z) points along
// direction, keeping its roll. A direction with every component below 0.02 in
// size leaves the orientation unchanged. out may be orientation.
void AngleAxisTurnTowards( vec3_t direction, const angle_axis_t *orientation, angle_axis_t *out );

// Distance t along the ray (hit = origin + t * direction) to the triangle
// p0 p1 p2, seen from either side, or -1 when it misses or t <= 1e-7.
float RayIntersectsTriangle( const vec3_t *origin, const vec3_t *direction, const vec3_t *p0, const vec3_t *p1,
                             const vec3_t *p2 );

// out = the snapped unit normal of (c - a) x (b - a): outward for faces wound
// clockwise as seen from outside. A degenerate triangle is fatal.
void ComputeNormal( const normal_triangle_t *triangle, vec3_t *out );
// The same computation on three loose corners.
void ComputeNormalOfCorners( const vec3_t *a, const vec3_t *b, const vec3_t *c, vec3_t *out );
