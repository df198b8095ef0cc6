// Collision: whether an envelope at a position overlaps solid terrain or a
// solid entity, the push that separates two envelopes, and the resolution of a
// motion step that slides along obstacles and climbs steps of up to 0.6 blocks.
//
// Everything works in the coordinates of a 27-chunk neighbourhood: block
// units from the lowest corner of neighbour 0, so the centre chunk spans
// [16, 32) on each axis and neighbour n = dx + 3 dy + 9 dz (each 0..2) has its
// lowest corner at 16 (dx, dy, dz). A neighbourhood is an array of 27 chunk
// pointers, null where a chunk is missing: the simulation step passes its
// context's, generation a node's own slots.
//
// Tolerances: two envelopes whose best separating distance is above -2^-13 do
// not collide (resting contact is not a collision), and a push-out adds 2^-12
// to the penetration so that the pair is left 2^-12 apart, safely outside.
//
// Block values (int32): byte 0 the material of the form part, byte 1 the form
// (0 the plain cube, which has no complement), byte 2 the material of the
// complement part. Materials 3 and above are solid; none, air and water not.
#pragma once

#include <cstdint>

#include "cs_envelope.h"
#include "cs_quaternions.h"
#include "s_chunk_3d.h"

#define COLLISION_SEPARATION_LIMIT ( -0.0001220703125f )  // -2^-13
#define COLLISION_PUSH_MARGIN 0.000244140625f             // 2^-12
// Edge pairs whose cross product is shorter than this times the edges'
// lengths are parallel: their axis is one of the face axes already tested.
#define COLLISION_EDGE_PARALLEL_LIMIT 0.005f

#define COLLISION_SOLID_MATERIAL_MIN 3
#define COLLISION_NEIGHBOURHOOD_BLOCKS 48

// Highest step a motion climbs, and the rise of one tick of climbing.
#define COLLISION_STEP_UP_MAX 0.6f
#define COLLISION_STEP_UP_RISE 0.045f

// Results of motion resolution.
#define COLLISION_RESULT_FREE 0
#define COLLISION_RESULT_COLLISION 1  // the position was corrected
#define COLLISION_RESULT_STUCK 2      // no free position was found
#define COLLISION_RESULT_CLIMBED 3    // a step was climbed

// What TrivialTerrainCollision found. The cell fields name the last cell
// examined, colliding or not; a cell beyond the neighbourhood (or a motion
// that is not finite) counts as a missing chunk with neighbour_idx -1.
struct terrain_collision_t {
    Chunk3d *chunk;         // the cell's chunk, NULL when missing
    int32_t neighbour_idx;  // its slot in the neighbourhood, -1: beyond it
    int32_t block_idx;      // x + 16 y + 256 z inside the chunk; -1: missing chunk
    int32_t block_value;
    uint8_t material;             // byte 0
    uint8_t form;                 // byte 1
    uint8_t complement_material;  // byte 2
    bool collision;
    bool form_part;      // the solid part met is the form part, not the complement
    bool missing_chunk;  // the envelope reaches where no chunk is loaded
};

// A neighbour can be read: present, with its terrain and its blocks.
bool CollisionChunkIsLoaded( const Chunk3d *chunk );

// true when every component lies in -1..1.
bool ChunkDxIsImmediateNeighbour( const vec3i_t *chunk_dx );
// dx + 3 dy + 9 dz + 13; an offset that is not an immediate neighbour is fatal.
int32_t ChunkDxToNeighbourIdx( const vec3i_t *chunk_dx );

// --- Envelopes -------------------------------------------------------------------

// A's face axes against B's vertices, A placed at offset and B at the origin.
// false when a face separates them; else true with the smallest penetration
// (positive) and the face it was found on (the partner of a paired face when
// that one penetrates less).
bool EnvelopeFaceAxesTest( const envelope_t *a, const vec3_t *offset, const envelope_t *b, float *penetration,
                           int32_t *face );
// The axes of edge pairs whose arcs cross on the sphere of face normals.
// true when one separates the envelopes; else false with the smallest edge
// penetration and its axis (unit, from A's centre towards A's edge), or a
// penetration of FLT_MAX when no pair qualified.
bool EnvelopeEdgeAxesTest( const envelope_t *a, const vec3_t *offset, const envelope_t *b, float *penetration,
                           vec3_t *axis );
// true when A at offset overlaps B at the origin; push (may be NULL) then
// gets the vector that moves A out of B along the axis of least penetration.
// Ties go to B's face over A's and to an edge axis over either face.
bool EnvelopeConvexCollision( const envelope_t *a, const vec3_t *offset, const envelope_t *b, vec3_t *push );

// Refines a candidate block: the envelope at offset from the block's lowest
// corner against the solid parts of the block value held in the record.
// Sets collision and form_part.
void EnvelopeBlockCollision( const envelope_t *envelope, const vec3_t *offset, terrain_collision_t *record );

// --- Terrain -----------------------------------------------------------------------

// The first solid block that the envelope at position overlaps, cells taken y
// outermost, then z, then x. A missing chunk is solid and ends the scan at
// once (value 3, block index -1, missing_chunk).
void TrivialTerrainCollision( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t *position,
                              terrain_collision_t *record );

// Resolves a motion that would bring the envelope to target: tries the
// target, then the target without parts of the motion (and a step up when
// allowed) until a position is free. second_envelope (may be NULL) is the
// envelope before a turn; its bounds give the extra offsets tried. Returns a
// COLLISION_RESULT_*; correction (free position - target) is written unless
// the result is STUCK. The neighbour and block index of the collision at the
// target are written when the pointers are given; climb_target and
// climb_fraction when a step was climbed.
int32_t TerrainCollision( Chunk3d *const *neighbourhood, const vec3_t *motion, vec3_t *correction,
                          const envelope_t *envelope, const envelope_t *second_envelope, const vec3_t *target,
                          int32_t *neighbour_idx, int32_t *block_idx, bool allow_step_up, vec3_t *climb_target,
                          float *climb_fraction );
// Climbing a terrain step at target + offset, the motion having brought the
// envelope there. true when climbed: correction gets the first rise (relative
// to target), climb_target the top of the step, climb_fraction the part of
// the step risen now.
bool TerrainStepUp( Chunk3d *const *neighbourhood, const vec3_t *motion, const envelope_t *envelope,
                    const vec3_t *target, const vec3_t *offset, vec3_t *correction, vec3_t *climb_target,
                    float *climb_fraction );
