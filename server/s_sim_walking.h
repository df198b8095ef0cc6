// Walking: how an actor's motion command becomes a change of speed, a turn,
// a tilt of the head and the swing of its legs; how it jumps, stands up and
// flies.
//
// The walking step runs for every volatile walker in the simulation step,
// before free motion: the speed change and the turning angle it fills are
// what PhysicsMotionFreeMoving applies. Positions are neighbourhood
// coordinates (the centre chunk spans [16, 32)).
//
// The leg state of an entity: walk_phase is the phase of the first leg set
// (0 to 1); walk_state[ 0 ] the phase of the second set, walk_state[ 1 .. 2 ]
// the angles of the second set's two legs and walk_state[ 3 .. 4 ] those of
// the first set, in degrees. Phases 0 and 0.5 are the legs at rest.
//
// Server thread only. Every operation returns 0, or 1 with its frame on the
// error trace; a walker without mass, a body position outside 1 .. 5 and an
// envelope that is not a box are fatal.
#pragma once

#include <cstdint>

#include "cs_envelope.h"
#include "cs_quaternions.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_sim_thread.h"

struct InteractiveSocket;

// Motion bits of a walker's command (commands.motion).
#define MOTION_LEFT 0x1
#define MOTION_RIGHT 0x2
#define MOTION_FORWARD 0x4
#define MOTION_BACKWARD 0x8
#define MOTION_UP 0x40  // jump, or stand up
#define MOTION_DOWN 0x80
// While flying: one degree per step about the body's z axis (+, -) and x axis (+, -).
#define MOTION_ROLL_PLUS 0x100
#define MOTION_ROLL_MINUS 0x200
#define MOTION_PITCH_MINUS 0x400
#define MOTION_PITCH_PLUS 0x800

// A walker turns at most this far in one step, in degrees.
#define WALK_TURN_LIMIT 10.8f
// A body on its side turns by this share of the limit per sideways bit.
#define WALK_SIDE_TURN_SHARE 0.125f
// Steps between two tries to stand up or jump.
#define WALK_STAND_UP_DELAY 49
// However hurt, a walker keeps this share of its walking speed.
#define WALK_SPEED_FLOOR_SHARE 0.08f
// A walker that is given no motion stops at once below this squared speed.
#define WALK_STOP_SQUARED_SPEED 5.625e-7f
// The walker's box is widened by this on both ends in x and z for the ground test.
#define WALK_FOOTPRINT_WIDENING 0.1f
// Jump impulse: leg_force / 2048 x this / mass.
#define WALK_JUMP_FACTOR ( 0.000225f * 37.0f )

#define WALK_CANNOT_STAND_UP_TEXT "Can not stand up here.\n"

// Answers of CanWalkExtended.
#define CAN_WALK_NO 0
#define CAN_WALK_WIDENED 1  // ground under the widened footprint only
#define CAN_WALK_NORMAL_FORCE 3

// One walking step of the walker neid names. socket: its player's connection
// or NULL (for "Can not stand up here.\n"). speed_change is added to;
// turn_angle receives the step's turn in degrees. has_normal_force and probe
// (the contact point, not lowered) come from the step's ground probe. 0/1.
int32_t PhysicsWalking( simulation_thread_t *context, InteractiveSocket *socket, const neid_t *neid,
                        vec3_t *speed_change, float *turn_angle, bool has_normal_force, const vec3_t *probe );

// Whether the envelope (8 vertices, 6 faces) finds ground at probe: 3 at once
// with normal force; else 1 when a slab 0.01 high at its bottom is free 0.21
// above the probe and the slab from 0.095 below to 0.01 above its bottom
// touches something at the probe, 0 otherwise. The entity is left out. 0/1.
int32_t CanWalkExtended( simulation_thread_t *context, const envelope_t *envelope, const vec3_t *probe,
                         bool has_normal_force, entity_t *entity, int32_t *result );

// The unit direction, in the body frame, that the motion bits ask for;
// false (and a zero vector) when they ask for none. Vertical bits count only
// with vertical_allowed.
bool GetMotionUnitVector( const entity_t *entity, bool vertical_allowed, vec3_t *out );

// The speed, in blocks per tick, that the body's walk aims at as it lies,
// runs or crawls, hurt or not: its walk's share of each pass.
float WalkingPace( const entity_t *entity );
// Adds to speed_change the step's change towards the walking speed (times
// speed_factor) in the commanded direction, from reference_speed.
void WalkingSpeedChange( const entity_t *entity, const vec3_t *reference_speed, vec3_t *speed_change,
                         bool vertical_allowed, float speed_factor );

// Moves the legs through the cycle for the walking direction (-1, 0, +1);
// *changed when anything moved. 0/1.
int32_t LegAnimation( Chunk3d *chunk, entity_t *entity, const vec3_t *speed_change, int32_t direction,
                      bool *changed );

// The step sound of a leg set whose phase goes from phase by change: due
// when the phase crosses a quarter or three quarters in the walking
// direction. No step sound is named, so none is issued. *due tells. 0/1.
int32_t IssueStepSoundWhenPuttingWeight( Chunk3d *chunk, const entity_t *entity, float phase, bool forward,
                                         float change, bool *due );

// The leg curve: 4p below 0.25, 2 - 4p to 0.75, 4p - 4 above.
float WalkLegCurve( float phase );
