// Small vector helpers by value for the simulation's motion and collision
// code, which reads best as formulas; common/'s Vec3 functions work through
// pointers and stay the engine's interface.
#pragma once

#include "cs_quaternions.h"

static inline vec3_t V3( float x, float y, float z ) { return vec3_t{ x, y, z }; }
static inline vec3_t V3Add( const vec3_t &a, const vec3_t &b ) { return V3( a.x + b.x, a.y + b.y, a.z + b.z ); }
static inline vec3_t V3Sub( const vec3_t &a, const vec3_t &b ) { return V3( a.x - b.x, a.y - b.y, a.z - b.z ); }
static inline vec3_t V3Scale( const vec3_t &a, float s ) { return V3( a.x * s, a.y * s, a.z * s ); }
static inline float V3Dot( const vec3_t &a, const vec3_t &b ) { return a.x * b.x + a.y * b.y + a.z * b.z; }
