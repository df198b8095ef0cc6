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

// The same answer as EnvelopeConvexCollision( a, offset, b, NULL ), to the
// bit, from a plan kept per thread for the pair of shapes: what does not
// depend on the offset (the vertices deepest along each face, the edge pairs
// whose arcs cross and their axes) is worked out once per pair, so that a
// body asking about the same blocks tick after tick pays only for placing
// them. What the block test asks of its pieces.
bool EnvelopeConvexCollisionKept( const envelope_t *a, const vec3_t *offset, const envelope_t *b );
// How many plans EnvelopeConvexCollisionKept had to make (this thread).
extern thread_local int64_t collision_block_plans_built;

// The separating-axis test's face stages, bounded from outside. An
// envelope's shadow is the box of its vertices and, per face, the face's
// plane (reference vertex . normal), with the faces the test reads marked.
// A's vertices cannot reach below the lowest corner of their box along any
// normal, so when B's box lies beyond one of A's face planes (or A's box
// beyond one of B's) by more than the rounding of the test's own sums, that
// face separates the pair in the test too: EnvelopeShadowsSeparate answers
// true only for pairs that EnvelopeConvexCollision rejects. It looks at no
// edge axis, so many pairs it keeps are still rejected by the full test.
struct envelope_shadow_t {
    bounds_t bounds;                       // of the vertices, in the envelope's frame
    float plane[ ENVELOPE_FACE_MAX_QTY ];  // reference vertex . normal
    uint32_t tested_faces;                 // bit f: the face test reads face f
    float size;                            // sum of the bounds' magnitudes: scales the slack
};
void EnvelopeShadowMake( const envelope_t *envelope, envelope_shadow_t *shadow );
// A at offset, B at the origin, as for EnvelopeConvexCollision.
bool EnvelopeShadowsSeparate( const envelope_t *a, const envelope_shadow_t *a_shadow, const vec3_t *offset,
                              const envelope_t *b, const envelope_shadow_t *b_shadow );

// Refines a candidate block: the envelope at offset from the block's lowest
// corner against the solid parts of the block value held in the record.
// Sets collision and form_part.
void EnvelopeBlockCollision( const envelope_t *envelope, const vec3_t *offset, terrain_collision_t *record );

// --- Terrain -----------------------------------------------------------------------

// The cells a box from low to high reaches on each axis, first to last, in
// neighbourhood coordinates: those it goes into by at least the envelope
// test's tolerance (2^-13), so that a box resting on a floor's top or lying
// against a chunk's face leaves the cell beyond out. false when the range is
// not finite or reaches past the 48 blocks of the neighbourhood.
bool TerrainScanCells( const float low[ 3 ], const float high[ 3 ], int32_t first[ 3 ], int32_t last[ 3 ] );
// The first solid block that the envelope at position overlaps, cells taken y
// outermost, then z, then x (the cells of TerrainScanCells). A missing chunk
// is solid and ends the scan at once (value 3, block index -1, missing_chunk).
void TrivialTerrainCollision( Chunk3d *const *neighbourhood, const envelope_t *envelope, const vec3_t *position,
                              terrain_collision_t *record );

// Resolves a motion that would bring the envelope to target: tries the
// target, then the target without parts of the motion (and a step up when
// allowed) until a position is free. second_envelope (may be NULL) is the
// envelope before a turn; its bounds give the extra offsets tried, and a
// turned box that cuts into a face where the body stands is also tried
// pushed out of it (within the turn's sweep). Before the slides, the step up
// is tried again without the motion into the obstacle, and a body caught on
// a corner by less than a quarter of its width is tried shifted sideways off
// it; so a body pressed against any face can turn, a stair beside a wall
// overhead is climbed at a slant and a doorway is walked through from
// anywhere the body fits. Returns a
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

// --- Entities ------------------------------------------------------------------------

struct entity_t;

// A body's envelope, exactly as EntityBuildEnvelope makes it, with its
// shadow. Kept per thread and keyed by the exact bits of the bounds (type,
// variant, body position) and the orientation, which are all the build
// reads: a body that turns or lies down gets its new envelope, and a body
// at rest keeps its own from step to step. The pointer is good until the
// next call on the same thread.
struct body_envelope_t {
    envelope_t envelope;
    envelope_shadow_t shadow;
};
const body_envelope_t *EntityBodyEnvelope( const entity_t *entity );
// The same for any box turned about its origin (bounds_and_angle_axis_to_envelope
// kept): what a moving body asks for its own envelopes every step.
const body_envelope_t *BoxEnvelopeKept( const bounds_t *bounds, const angle_axis_t *rotation );
// How many body envelopes the calls above had to build (this thread).
extern thread_local int64_t collision_body_envelopes_built;
// How many pairs of bodies reached the separating-axis test, and how many
// of those the shadows settled first (this thread).
extern thread_local int64_t collision_body_pairs_tested;
extern thread_local int64_t collision_body_pairs_shadowed;

// Whether bodies of this type and variant collide: the variant exists and its
// collision level is 0. A type outside 1 .. 31 is fatal; a variant the type
// lacks (a damaged record) is not solid.
bool EntityModelVariantIsSolid( int32_t entity_type, int32_t model_variant );

// Kinds of what stopped a motion (complex_collision_info_t.type).
#define COMPLEX_COLLISION_TYPE_NONE 0
#define COMPLEX_COLLISION_TYPE_TERRAIN 1
#define COMPLEX_COLLISION_TYPE_ENTITY 2

struct complex_collision_info_t {
    int32_t type;           // COMPLEX_COLLISION_TYPE_*
    int32_t neighbour_idx;  // terrain: the neighbour of the block hit (-1: beyond the neighbourhood)
    int32_t block_idx;      // terrain: the block hit (-1: a missing chunk)
    neid_t neid;            // entity: the entity hit
};

// The envelope of an entity: its variant's box for its body position turned
// by its orientation. A variant the type lacks gives the empty envelope.
void EntityBuildEnvelope( const entity_t *entity, envelope_t *envelope );
// The rotation that turns an entity by angle degrees in its body position:
// about y upright (and for two leg sets lying on their sides, 2 or 5), about
// z (position 2) or -z (5) for others, about x in the other positions.
// Returns true when the entity lacks ENTITY_FLAG_TWO_LEG_SETS.
bool EntityTurnAxis( const entity_t *entity, float angle, angle_axis_t *rotation );
// The entity's orientation followed by the rotation (w, x, y, z) in its own frame.
void EntityRotateByQuaternion( entity_t *entity, float w, float x, float y, float z );

// The entities of the neighbourhood that the envelope at position meets (see
// the algorithm in the source). position is in and out: pushes move it.
// correction NULL: only whether a solid entity is met (result 1 at the
// first); else the pushes (or a climb's step) are summed into it. contacts
// (neid_t, may be NULL) is emptied, then lists the entities the proximity
// envelope (or the envelope) touches, solid or not, unless something solid
// was met. *result: COLLISION_RESULT_FREE, _COLLISION or _CLIMBED.
// 0, or 1 when the contacts list cannot grow (frame "EntityCollision").
int32_t EntityCollision( Chunk3d *const *neighbourhood, const vec3_t *motion, const MArray *ignore_list,
                         const envelope_t *envelope, const envelope_t *proximity_envelope, vec3_t *position,
                         vec3_t *correction, neid_t *entity_hit, bool allow_step_up, vec3_t *climb_target,
                         float *climb_fraction, bool include_non_solid, MArray *contacts, int32_t *result );
// Climbing onto another entity (envelope other at other_position). true when
// climbed: step gets the motion to add now.
bool EntityStepUp( Chunk3d *const *neighbourhood, const vec3_t *motion, const MArray *ignore_list,
                   const envelope_t *envelope, const vec3_t *position, const envelope_t *other,
                   const vec3_t *other_position, vec3_t *step, vec3_t *climb_target, float *climb_fraction );

// 2 terrain, 1 a solid entity not on the ignore list, 0 free.
int32_t PotentialEntityHasCollision( Chunk3d *const *neighbourhood, const envelope_t *envelope,
                                     const vec3_t *position, const MArray *ignore_list );

// Answers of PotentialEntityHasCollisionWrapper.
#define PLACEMENT_FREE 0
#define PLACEMENT_ENTITY 1
#define PLACEMENT_TERRAIN 2
#define PLACEMENT_NOT_LOADED 4
#define PLACEMENT_NOT_SIMULATED 5

// Whether an entity of this type and variant, with this envelope, fits at
// position + offset of the level-0 origin chunk. The point is carried into
// the neighbour that holds it (*out_chunk, *out_position, set unless the
// answer is 4 or 5); a point beyond the immediate neighbours, or not finite,
// is not loaded, and so is a chunk without its entity lists. Then, for a
// solid variant that is not decorative: terrain (2) when check_terrain,
// solid entities not on the ignore list (1) when check_entities. Without
// either check the answer is 0 once the chunk is found; envelope may then
// be NULL.
int32_t PotentialEntityHasCollisionWrapper( Chunk3d *origin, const vec3_t *position, const vec3_t *offset,
                                            int32_t entity_type, int32_t model_variant, const envelope_t *envelope,
                                            Chunk3d **out_chunk, vec3_t *out_position, bool check_entities,
                                            bool check_terrain, const MArray *ignore_list, bool must_be_simulated );

// Whether a solid entity of the neighbourhood overlaps block (x, y, z) of
// neighbourhood coordinates if it held block_value.
bool BlockIsOccupiedByEntity( Chunk3d *const *neighbourhood, int32_t x, int32_t y, int32_t z, int32_t block_value );

// The same question for many cells of the neighbourhood's middle chunk: the
// bodies that could answer it gathered once, with the cells their ranges
// reach marked, so that a cell no body reaches costs one look. Gather again
// whenever the bodies or the neighbourhood change.
struct block_occupant_t {
    vec3_t at;  // position in neighbourhood coordinates
    int32_t low[ 3 ];
    int32_t high[ 3 ];  // the body's integer cell range
    envelope_t envelope;
};
struct block_occupants_t {
    MArray bodies;          // block_occupant_t, in the neighbourhood's order
    uint16_t rows[ 256 ];  // bit i of rows[ j + 16 k ]: cell (i, j, k) of the middle chunk is reached
};
void BlockOccupantsInit( block_occupants_t *occupants );
void BlockOccupantsDestroy( block_occupants_t *occupants );
// 0/1 (memory).
int32_t BlockOccupantsGather( block_occupants_t *occupants, Chunk3d *const *neighbourhood );
// BlockIsOccupiedByEntity of the gathered neighbourhood; (x, y, z) in
// neighbourhood coordinates inside the middle chunk (16 .. 31).
bool BlockIsOccupiedByGathered( const block_occupants_t *occupants, int32_t x, int32_t y, int32_t z,
                                int32_t block_value );

// The collision part of free motion. position is the entity's (inside its
// chunk); the bounds are turned by orientation, or, while turning
// (*turn_angle not 0), by orientation composed with the turn about
// turn_axis. Resolves terrain then entities, twice at most; when nothing
// works while turning it retries without turning and sets *turn_angle to 0.
// displacement and speed get the motion to apply and the speed left
// (position + 16 + displacement, in float, is the free position found, before
// a vertical displacement below 2^-12 is dropped); info
// what stopped it; climb_target the top of a step climbed. contacts (neid_t)
// is required. A motion or turn that is not finite is stuck: no move.
// A walking body (allow_step_up) moves no farther along the ground than
// the larger of its motion and walk_share (its walk's pace), plus the
// turn's sweep, along a path checked free; a turn that cannot be taken
// where it stands may be taken in part (*turn_angle says how much).
// 0, or 1 when the contacts list cannot grow.
int32_t ComplexCollision2( Chunk3d *const *neighbourhood, const vec3_t *position, const angle_axis_t *orientation,
                           const bounds_t *bounds, const bounds_t *proximity_bounds, const vec3_t *motion,
                           float *turn_angle, const vec3_t *turn_axis, vec3_t *speed, vec3_t *displacement,
                           bool evaluate_entities, bool evaluate_terrain, bool allow_step_up,
                           const MArray *ignore_list, complex_collision_info_t *info, vec3_t *climb_target,
                           MArray *contacts, float walk_share = 0.0f );
