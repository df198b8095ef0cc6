// Solid motion: how a body that nothing carries moves in one simulation step
// (gravity, ground friction, pushes, turning, the collision's answer) and what
// follows from the move (stillness flags, the chunk it must change to, hard
// landings, waking, touch links); how carried children follow their parent;
// the body-position changes (stand up, roll, fall down); join links at a
// body's first step; postponed teleports; and the two small link operations
// of the step, support-link removal and setting on fire.
//
// Frames: an entity's position is relative to its level-0 chunk, normally in
// [0, 16); collision works in the 27-chunk neighbourhood of the chunk being
// simulated, whose centre spans [16, 32), so a neighbourhood position is the
// position plus 16.
//
// Server thread only, inside the step of one chunk (the simulation context
// carries its neighbourhood). Every operation returns 0, or 1 with its frame
// on the error trace; broken invariants are fatal.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_quaternions.h"
#include "cs_ucid.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_sim_collision.h"
#include "s_sim_thread.h"

struct InteractiveSocket;

// Ground friction stops a body slower than this (blocks per tick) at once.
#define SOLID_FRICTION_STOP_SPEED 0.00075f
// Ticks per second: the impact measure is in blocks per second, squared.
#define SOLID_TICKS_PER_SECOND 66.0f
// A jolt above this share of one second of gravity, squared, wakes a sleeper.
#define SOLID_WAKE_SHARE 0.9f
// What every rise of a body-position change adds, so that the new box clears
// the ground it was measured against.
#define SOLID_RISE_CLEARANCE 0.01f
// A fire entity's box is its burning entity's, this much larger on every side.
#define FIRE_BOX_MARGIN 0.02f
#define ENTITY_TYPE_ENERGY_BINDER 2
#define ENTITY_TYPE_FIRE 20
// A fire entity keeps its size (x, y, z) in these pose values.
#define FIRE_SIZE_POSE_INDEX 1
// Hit kind of a hard landing (physical damage).
#define DAMAGE_KIND_HIT 2

// --- Free motion --------------------------------------------------------------------

// One step of a body that no carrying or support link holds: speed_change
// and turn_angle come from walking, has_normal_force from the ground probe.
// socket: the player's connection when the body is a player's (for "You are
// hurt.\n"), else NULL. hit gets what stopped the motion. 0/1; on failure the
// entity is left as far as the step got.
int32_t PhysicsMotionFreeMoving( simulation_thread_t *context, const neid_t *neid, InteractiveSocket *socket,
                                 const vec3_t *speed_change, float turn_angle, bool has_normal_force,
                                 complex_collision_info_t *hit );

// The landing damage of an impact H against a model's threshold: 0 unless H
// exceeds it, else trunc(H - threshold + 0.5) clamped to 0 .. 32768.
int32_t SolidLandingDamage( float impact, uint16_t threshold );

// --- Carried children -----------------------------------------------------------------

// PhysicsMotionChildren (declared with the links, which call it when a
// binding link is made) places every child that the entity contains, holds,
// wears, anchors or burns, registers the moved ones, gives each the parent's
// chunk target and recurses.

// Child placement (positions in the parent's chunk frame).
void EntitySetChildPositionAndSpeedForWorn( const entity_t *parent, entity_t *child );
// slot: 1-based holding slot (for the two bushes: the fruit point index).
void EntitySetChildPositionAndSpeedForHeld( const entity_t *parent, entity_t *child, int32_t slot );
// thread_index: the parent's script thread whose anchor placement places the
// child (a thread that is gone places it as a new thread's would: at the eye).
void EntitySetChildPositionAndSpeedForAnchored( const entity_t *parent, entity_t *child, int32_t thread_index );

// --- Chunk targets ----------------------------------------------------------------------

// The chunk id the entity will be in after post-processing.
ucid_t EntityGetCurrentTargetUcid( const simulation_thread_t *context, const neid_t *neid );
// reference non-NULL: the entity follows the reference's target; NULL: the
// entity's chunk moved by one on each axis its position has left. A target
// other than the current one is registered as a chunk change. 0/1.
int32_t SetChunkModificationTargetUcid( const neid_t *reference, simulation_thread_t *context, const neid_t *neid );

// --- Links of motion ----------------------------------------------------------------------

// The index of an equal reference in a list of neid_t, -1 when none.
int32_t FindNeidInNeidList( const neid_t *neid, const MArray *list );
// Makes the entity's touch links equal to the touched list (which it
// consumes: what is left are the new partners). 0/1.
int32_t EntityBatchLinkUpdate( simulation_thread_t *context, const neid_t *neid, MArray *touched );
// At a body's first step: a join link to every body the collision would
// hold against it (EntityCollision: solid, not carried, not in an opaque
// container, in the octant's chunks), unless the two are already joined.
// Uses the context's exclusion list. 0/1.
int32_t CreateJoinLinks( simulation_thread_t *context, const neid_t *neid );

// --- Body positions ---------------------------------------------------------------------------

// Whether the entity, turned to orientation and raised by vertical_shift,
// would collide (the lying box with lying, else the upright one); a place in
// no loaded chunk collides. 0/1.
int32_t PotentialEntityOrientationHasCollision( const neid_t *neid, const entity_t *entity, float vertical_shift,
                                                const angle_axis_t *orientation, bool lying, bool *collides );
// From a lying position to upright; *possible says whether there is room.
// test_only: nothing changes. 0/1.
int32_t EntityStandUp( const neid_t *neid, entity_t *entity, bool *possible, bool test_only );
// One quarter roll: 2 -> 3 -> 5 -> 4 -> 2. 0/1.
int32_t EntityRoll( const neid_t *neid, entity_t *entity, bool *possible, bool test_only );
// An unconscious upright walker falls on its side (position 3) when there is
// room. 0/1.
int32_t EntityFallDown( const neid_t *neid );

// --- Teleport -----------------------------------------------------------------------------------

// Moves the entity onto the terrain of column (cx, cz) of target (level 0),
// loading the chunk there synchronously; *chunk_changed says whether it
// changed chunk. A column outside the world does nothing. neid follows the
// entity. 0/1.
int32_t EntityExecutePostponedTeleport( neid_t *neid, bool *chunk_changed, const ucid_t *target );
// Whether any playing socket's active context holds the chunk.
bool ChunkIsInAnActiveContext( const Chunk3d *chunk );

// --- Support links and fire ------------------------------------------------------------------

// Breaks the entity's support link to its parent, if any.
void EntityRemoveParentSupportLink( const neid_t *neid );
// Breaks every LINK_SUPPORT by which other entities rest on this one. 0.
int32_t EntityRemoveChildSupportLinks( const neid_t *neid );
// Raises the entity's burning by heat (capped at 32768) and, unless it burns
// already, adds a fire entity the size of its box plus 0.02 each side, linked
// as burning. Decorative entities and energy containers never burn. 0/1.
int32_t EntitySetOnFire( simulation_thread_t *context, const neid_t *neid, int32_t heat );

// --- Step helpers ---------------------------------------------------------------------------------

// The hand busy counters after dt ticks: each loses min(dt, 65535), down to 0.
void EntityHandBusyTicksElapse( entity_t *entity, int64_t dt );
