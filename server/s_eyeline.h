// The eyeline: the ray along which an entity looks, and the two searches that
// follow it through the 27 chunks around the entity.
//
//   eye        the entity's position plus its eye vector turned by its
//              orientation, in blocks from the origin of its own chunk
//   direction  (0, sin t, -cos t) turned by the orientation, t the head tilt
//              in degrees: with no tilt an entity looks along its local -z,
//              a positive tilt looks up
//
// FindEntityOnEyeline finds the nearest entities whose posed model meshes the
// ray meets within a reach (12.0 blocks for every caller but the physical
// damage action); FindBlockOnEyeline walks the terrain cell by cell, at most
// 8 cells along each axis each way, to the first block whose faces the ray
// meets. Both only read chunks and entities and allocate nothing: the
// player's sensor runs them every tick.
//
// The neighbourhood is the simulation's: 27 chunk pointers (NULL where a
// chunk is missing), slot dx + 3 dy + 9 dz with dx, dy, dz in 0 .. 2 and the
// entity's own chunk in slot 13; slot n lies at block offsets
// 16 (n mod 3 - 1), 16 ((n / 3) mod 3 - 1), 16 (n / 9 - 1).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_quaternions.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

// How far the player's sensor, the scripts and the hand actions look.
#define EYELINE_REACH 12.0f
// The block walk ends once it would cross a ninth cell along some axis.
#define EYELINE_BLOCK_STEPS_MAX 8
// Highlighted face corners stand off their face by this much, so that the
// outline is drawn in front of the block it marks.
#define EYELINE_FACE_PUSH ( 1.0f / 256.0f )
// A face met with normal . direction above this is met from behind.
#define EYELINE_FROM_BEHIND_EPSILON 1e-7f
// Face side codes (the catalogue's direction masks) below this lie on a side
// of the cube: a block placed against such a face goes into the cell in
// front of it; an inner face (a slope) takes the placed block into its own cell.
#define EYELINE_SIDE_CODE_INNER_MIN 64

// The two entity slots.
#define EYELINE_SLOT_BLOCKING 0  // nearest among models of collision level 0
#define EYELINE_SLOT_ANY 1       // nearest among all entities
#define EYELINE_SLOTS 2

// One entity met by the ray. Empty: no chunk, index -1, the largest float.
struct eyeline_entity_hit_t {
    neid_t neid;
    int32_t triangle_idx;  // in the model variant's triangle list
    float distance;        // along the ray, in blocks (the direction is a unit vector)
    vec3_t point;          // eye + distance x direction, in the looker's chunk frame
    vec3_t normal;         // unit normal of the triangle met
};

// A terrain cell: its block value, chunk (NULL: none), block index
// x + 16 y + 256 z and centre, in its own chunk's frame.
struct eyeline_block_t {
    int32_t block_value;
    Chunk3d *chunk;
    int32_t block_idx;
    vec3_t centre;
};

struct EyelineResult {
    eyeline_entity_hit_t hits[ EYELINE_SLOTS ];
    // The terrain part (FindBlockOnEyeline). No hit: terrain_closest.chunk NULL
    // and no placement cell.
    eyeline_block_t terrain_closest;  // the block met
    int32_t terrain_cell[ 3 ];        // its cell in its chunk, 0 .. 15
    eyeline_block_t direct_terrain;   // where a placed block would go; chunk NULL: nowhere
    int32_t direct_cell[ 3 ];
    vec3_t terrain_point;             // in the looker's chunk frame
    float terrain_distance;
    uint8_t terrain_form_part;        // 1 the block's own material, 0 its complement
    uint8_t terrain_face_is_quad;     // else a triangle (terrain_face[ 3 ] unused)
    vec3_t terrain_face[ 4 ];         // the face met, in the block's chunk frame, pushed out
};

// Both slots empty and no block; cannot fail.
void EyelineResultReset( EyelineResult *result );
// The blocking slot when it holds an entity, else the any slot (which may be
// empty too).
const eyeline_entity_hit_t *EyelineResultGetHit( const EyelineResult *result );
// Whether a slot holds an entity.
bool EyelineHitIsEmpty( const eyeline_entity_hit_t *hit );

// The eye and the unit direction of an entity, in its chunk's frame.
void EntityGetEyeline( const entity_t *entity, vec3_t *eye, vec3_t *direction );

// --- Entities ---------------------------------------------------------------------

// The ray (eye, unit direction, looker's chunk frame) against the posed model
// of an entity whose centre is at c in the same frame: the nearest distance
// (-1 when the ray misses), the triangle index and its unit normal. Pose values
// beyond 0 .. 7 (a model file's control index) read as 0.
float EyelineRayIntersectsEntity( const entity_t *entity, const vec3_t *c, const vec3_t *eye, const vec3_t *direction,
                                  int32_t *triangle_idx, vec3_t *normal );
// The search from a given eye and direction: resets both slots, then tests
// every entity of the neighbourhood but the looker (may be NULL), its
// inventory children, decorative entities and entities in opaque containers.
// A hit farther than reach is ignored; one exactly at the reach counts.
void FindEntityOnEyelineRay( Chunk3d *const *neighbourhood, const entity_t *looker, const vec3_t *eye,
                             const vec3_t *direction, float reach, EyelineResult *result );
// The entity's eye and direction, then the search above: fills both slots.
void FindEntityOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, float reach, EyelineResult *result );

// --- Terrain ----------------------------------------------------------------------

// The ray (origin and direction in the cell's frame, the unit cube) against
// the faces of a block form or its complement: the nearest non-negative
// distance, the largest float when none is met; the face's index in its list,
// whether it is a quad, and whether the ray meets it from behind.
float RayIntersectsTerrain2( const MArray *quads, const MArray *triangles, const vec3_t *origin,
                             const vec3_t *direction, int32_t *face_id, bool *is_quad, bool *from_behind );

// The cell-by-cell walk of a ray. Cells are numbered in the chunk the eye lies
// in after normalisation (0 .. 15 per axis) plus that chunk's offset from the
// looker's chunk; each axis counts its steps, +1 forward and -1 backward.
struct eyeline_walk_t {
    int32_t cell[ 3 ];          // 0 .. 15
    int32_t chunk_offset[ 3 ];  // from the looker's chunk
    int32_t step[ 3 ];          // +1, -1, or 0 for an axis the ray never crosses
    int32_t steps_taken[ 3 ];
    float t_max[ 3 ];           // ray parameter of the next boundary on each axis
    float t_delta[ 3 ];         // ray parameter per cell
    int32_t last_axis;          // of the last step, -1 before the first
};

// Starts in the cell that holds the eye.
void EyelineWalkStart( eyeline_walk_t *walk, const vec3_t *eye, const vec3_t *direction );
// Which axis the next step crosses: the smallest parameter, ties to z over y
// and y over x.
int32_t EyelineWalkNextAxis( const float t_max[ 3 ] );
// Moves into the next cell; false when the step takes an axis past 8 steps
// either way: the walk is over and that cell is not examined.
bool EyelineWalkStep( eyeline_walk_t *walk );

// Fills the terrain part of the result from the entity's eye and direction.
void FindBlockOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, EyelineResult *result );
// The same from a given eye and unit direction in the looker's chunk frame.
void FindBlockOnEyelineRay( Chunk3d *const *neighbourhood, const vec3_t *eye, const vec3_t *direction,
                            EyelineResult *result );

// --- Player interface -------------------------------------------------------------

struct InteractiveSocket;
struct simulation_thread_t;

// Least form of the refresh of a player's interface from what the player
// points at: keeps the eyeline result on the socket (hand actions, the
// glimpse line, the hotbar selection and the speed display read it from there
// when they land). 0/1.
int32_t ISUpdateUIElementInformation( simulation_thread_t *thread, const neid_t *player, InteractiveSocket *socket,
                                      const EyelineResult *eyeline );
