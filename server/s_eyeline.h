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
// player's sensor runs them every tick. What an entity points at (the
// glimpse line, the hands, a swing) is the two together, FindPointedAtOnEyeline:
// what lies behind the block met, under a floor or beyond a wall, is not it.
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
#include "s_vm_sentient.h"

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

// The ray (origin and direction in the cell's frame, the unit cube) is met
// with the faces of a block form or its complement through their envelopes:
// RayIntersectsTerrain2 (s_vm_sentient.h), whose face word is the index of the
// quad or triangle in its list.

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

// --- What an entity points at -----------------------------------------------------

// The result reset, the block walk, then the entity search within reach; a
// slot whose entity lies farther along the ray than the block met is emptied:
// the block hides it. An entity met exactly at the block's face stays, as the
// scripts' "select in front" gives it.
void FindPointedAtOnEyeline( Chunk3d *const *neighbourhood, const entity_t *looker, float reach,
                             EyelineResult *result );

// --- Player interface -------------------------------------------------------------

struct InteractiveSocket;
struct simulation_thread_t;

// The glimpse line shows the entity the player looks at when it is at most
// this far from the player's entity (positions, in blocks).
#define GLIMPSE_LINE_REACH 2.5f

// The player's heads-up display, refreshed from what the player points at
// (the sensor pass calls it with the pass's eyeline), in this order:
//   1  the hotbar's selection kept in step with the main hand
//      (HotbarAdjustShortcutSelection)
//   2  the hand's highlighted face and the client-only entities emptied (the
//      describes below make them again)
//   3  the glimpse line (with the socket's glimpse_line after it) into
//      element 20
//   4  the three triggers described (doAction in describe mode, one preview
//      flag shared): texts into elements 0, 3, 6 and icons into 1, 4, 7
//   5  the speed name into element 19
//   6  when anything shown changed (ui_changed, set by these steps or
//      before), the whole layout written into the 21 elements (HudLayoutWrite)
// A change of a text or an icon is found byte by byte, so an unchanged
// display leaves ui_changed clear and no HUD tree goes out. The eyeline is
// kept on the socket for the hand actions. A socket short of its 21 elements
// (one a test made playing without a client's connection) is given them.
// Failures end the update; what it changed stays. 0/1.
int32_t ISUpdateUIElementInformation( simulation_thread_t *thread, const neid_t *player, InteractiveSocket *socket,
                                      const EyelineResult *eyeline );
// The HUD elements, in the socket's order.
#define HUD_ELEMENT_PRIMARY_TEXT 0
#define HUD_ELEMENT_PRIMARY_ICON 1
#define HUD_ELEMENT_PRIMARY_KEY 2
#define HUD_ELEMENT_SECONDARY_TEXT 3
#define HUD_ELEMENT_SECONDARY_ICON 4
#define HUD_ELEMENT_SECONDARY_KEY 5
#define HUD_ELEMENT_TERTIARY_TEXT 6
#define HUD_ELEMENT_TERTIARY_ICON 7
#define HUD_ELEMENT_TERTIARY_KEY 8
#define HUD_ELEMENT_HOTBAR_FIRST 9  // slot k is element 9 + k
#define HUD_ELEMENT_SPEED 19
#define HUD_ELEMENT_GLIMPSE 20
// Writes the layout into the socket's 21 elements: kinds, positions, sizes,
// alignments, the labels' white, the key pictures (their manifest ids) and
// each hotbar slot's icon, the selected slot as the alternate image button.
// Texts and the trigger icons stay as they are.
void HudLayoutWrite( InteractiveSocket *socket );
// The speed shown for a body: nothing when upright at the walking pace, else
// the static speed name of the mode and posture. A mode outside 0 .. 2 is
// fatal.
const MString *HudSpeedName( int32_t speed_mode, int32_t body_position );
// The line about what the player looks at (the eyeline's hit: its blocking
// slot, else its other one) into description: empty when nothing is looked at
// or it is farther than GLIMPSE_LINE_REACH (or outside the 27 chunks around
// the player's), else EntityFillGlimpseLine; then the suffix (may be NULL).
// 0/1.
int32_t HudGetGlimpseLine( const neid_t *player, const EyelineResult *eyeline, MString *description,
                           const MString *suffix );
// One line about entity as viewer sees it, into text (emptied first): its
// type's name; " - sleeping" for a living, unrooted entity that is not
// conscious; for a dead one ": %.0f degrees" with its temperature and " - "
// with its matter text when there is one; its stored energy; a book's
// subject. 0/1.
int32_t EntityFillGlimpseLine( const entity_t *viewer, const entity_t *entity, MString *text );
