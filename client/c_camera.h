// Where the 3D frame is seen from, and whether that point is under water.
//
// The eye lives in the drawing frame (floats in blocks, the frame the volatile
// entity records are turned into on arrival): a position and an angle-axis
// rotation. It follows the camera mode of the client record:
//   first person  the viewer's entity's position plus its eye offset turned by
//                 the entity's rotation; the rotation composed with the head
//                 pitch about (1, 0, 0)
//   orbit         the same point raised and drawn back on a circle of the
//                 orbit distance at the orbit angle, looking down at that angle
//   free          the free camera's position, and its yaw about y, pitch about
//                 x and roll about z applied in that order (Ry Rx Rz)
// Nothing of the eye is stored: every user computes it afresh.
//
// Main thread only; no GL.
#pragma once

#include <cstdint>

#include "cs_quaternions.h"

#define CAMERA_PI 3.141592653589793

// The block value of water filling its whole block: material 2, form 0, no
// second material.
#define CAMERA_WATER_BLOCK_VALUE 2

struct camera_eye_t {
    vec3_t position;
    angle_axis_t rotation;  // degrees about a unit axis
};

// The eye for the client's camera mode. The viewer's entity must be known
// (client_entities.own_slot and own_position name a record of its slot's
// volatile list).
void ClientCameraGetEye( camera_eye_t *eye );
// The free camera's rotation: yaw about y, then pitch about x, then roll
// about z (degrees), as one angle-axis rotation.
void CameraFreeRotation( float yaw, float pitch, float roll, angle_axis_t *out );
// 0 when the point of the drawing frame lies in a block of the level-0 chunk
// window that holds exactly CAMERA_WATER_BLOCK_VALUE; 1 otherwise: out of the
// window, in a chunk without data, not finite or beyond any chunk the client
// can hold.
int32_t CameraIsOutOfWater( float x, float y, float z );
