// Active contexts: for every player socket, the 9 x 9 x 9 cube of chunks
// around the player's chunk at each of the seven levels, so that the server
// reaches nearby chunks without walking the octree. Filling a context renews
// its chunks' request timestamps, which keeps them loaded; the inner 7 x 7 x 7
// of level 0 is what the simulation runs for that player, and those chunks
// carry the socket's bit in simulated_interactive_sockets_mask.
//
// Cell of chunk id (x, y, z, m): m x 729 + (dz + 4) x 81 + (dy + 4) x 9 + (dx + 4),
// (dx, dy, dz) the chunk id minus the level-0 centre shifted right by m
// (arithmetic shift); a null cell is outside the world or not loaded.
//
// The context also carries the sound events of the current tick and of the
// tick before: the simulation empties ai_sound_events, fills it, runs the
// sound trigger and swaps the two selectors, so previous_ai_sound_events
// always holds the last tick's events.
//
// Serialized form (appended to a byte array; addresses, so it is meaningful
// only within one run of the program):
//
//   5103 x uint64  the cells, raw addresses
//   4 x int16      the centre: cx, cy, cz, m
//   MArray         the first sound-event list
//   MArray         the second sound-event list
//   int32          which list ai_sound_events designates (0 the first, 1 the second)
//   int32          which list previous_ai_sound_events designates
//
// The selectors point into the record itself: a context never moves once
// constructed (the active domain's four anchors are made once with the world).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ucid.h"

struct Chunk3d;

#define ACTIVE_CUBE_SIDE 9
#define ACTIVE_CUBE_RADIUS 4
#define ACTIVE_INNER_RADIUS 3
#define ACTIVE_TOTAL_CUBE_SIZE 729
#define ACTIVE_CONTEXT_LEVELS 7
#define ACTIVE_CONTEXT_CELLS ( ACTIVE_CONTEXT_LEVELS * ACTIVE_TOTAL_CUBE_SIZE )
// The middle of the level-0 cube: offsets (0, 0, 0).
#define ACTIVE_CENTRE_CELL ( 4 * 81 + 4 * 9 + 4 )

// Extension flags: 6 bits per level, level 0 lowest; each widens the box by
// one chunk on one side, in order only.
#define ACTIVE_EXTEND_X_LOW 0x01
#define ACTIVE_EXTEND_X_HIGH 0x02
#define ACTIVE_EXTEND_Y_LOW 0x04
#define ACTIVE_EXTEND_Y_HIGH 0x08
#define ACTIVE_EXTEND_Z_LOW 0x10
#define ACTIVE_EXTEND_Z_HIGH 0x20
#define ACTIVE_EXTEND_BITS_PER_LEVEL 6

// A sound heard by sleeping creatures: global block coordinates at level 0.
struct ai_sound_event_t {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t sound_resource_id;
};

// How far a sleeper hears a sound, in blocks on each axis (inclusive).
#define AI_SOUND_WAKE_DISTANCE 5

struct ActiveContext {
    Chunk3d *chunks[ ACTIVE_CONTEXT_CELLS ];
    ucid_t center_ucid;  // level 0; (-1, -1, -1, -1) while the context has none
    MArray sound_event_lists[ 2 ];     // ai_sound_event_t, plain bytes
    MArray *ai_sound_events;           // this tick's events: one of the two lists
    MArray *previous_ai_sound_events;  // last tick's events: the other one
};

// One context per player socket.
struct ActiveAnchor {
    ActiveContext context;
};

extern const ClassMethods active_context_class_methods;
extern const ClassMethods active_anchor_class_methods;

// --- Type operations ---------------------------------------------------------------

// Both list headers empty, every cell null, no centre. Cannot fail.
void ActiveContextInit( ActiveContext *context );
// Both lists made, the first selected as this tick's; every cell null, no centre. 0/1.
int32_t ActiveContextCreate( ActiveContext *context );
void ActiveContextDestroy( ActiveContext *context );
// Cells and centre as they are, the lists' contents; the selectors designate
// the target's own lists in the source's arrangement. 0/1.
int32_t ActiveContextCopy( ActiveContext *target, const ActiveContext *source );
int32_t ActiveContextSerialize( const ActiveContext *context, MArray *bytes );
// Short input or a selector other than 0 or 1 clears valid. 0, or 1 on an
// internal failure.
int32_t ActiveContextDeserialize( ActiveContext *context, const MArray *bytes, int32_t *cursor, bool *valid );
bool ActiveContextIsEqual( const ActiveContext *a, const ActiveContext *b );
int32_t ActiveContextMemorySize( const ActiveContext *context );

void ActiveAnchorInit( ActiveAnchor *anchor );
int32_t ActiveAnchorCreate( ActiveAnchor *anchor );
void ActiveAnchorDestroy( ActiveAnchor *anchor );
int32_t ActiveAnchorCopy( ActiveAnchor *target, const ActiveAnchor *source );
int32_t ActiveAnchorSerialize( const ActiveAnchor *anchor, MArray *bytes );
int32_t ActiveAnchorDeserialize( ActiveAnchor *anchor, const MArray *bytes, int32_t *cursor, bool *valid );
bool ActiveAnchorIsEqual( const ActiveAnchor *a, const ActiveAnchor *b );
int32_t ActiveAnchorMemorySize( const ActiveAnchor *anchor );

// --- Cells ---------------------------------------------------------------------------

// The cell of a chunk id at its level relative to the centre, -1 when the id
// lies outside the context's cube; a context without a level-0 centre is fatal.
int32_t ActiveContextCellIndex( const ActiveContext *context, const ucid_t *ucid );
// The cell of a chunk id of the centre's level (another level is fatal), or
// NULL outside the cube or not loaded.
Chunk3d *ActiveContextGetActiveChunkByUcid( const ActiveContext *context, const ucid_t *ucid );

// Every chunk that a player's context holds (its cells and their columns)
// counts as requested at the timestamp when it was requested earlier: a
// context that did not move keeps what it holds while another player's move
// hands the saver a newer limit (the saver writes and frees every chunk
// requested before it). Takes mutex 25.
void ActiveContextsRenewTimestamps( int64_t timestamp );

// --- Filling -------------------------------------------------------------------------

// Requests the cubes around a level-0 centre at every level, with the
// request timestamp of the world's tick, widened by the extension flags.
//
//   CHUNK_GET_MODE_ORDER_PREFETCH       order only: what is missing goes on the
//                                       saver's list; no cell and no mark changes
//   CHUNK_GET_MODE_REGULAR_ALLOW_STALL  fill the cells and set the socket's
//   CHUNK_GET_MODE_GET                  simulation bit on the inner chunks of
//                                       every level; then the filled chunks'
//                                       relations go online
//
// A filling call that meets a missing chunk stalls once: it orders the whole
// box again, hands the orders to the saver with a load-only limit, wakes it
// and waits until it is idle (without mutex 25), then goes on. Cells outside
// the world become null and are not requested; the widened border is ordered
// only. A failing request returns 1 with the cells filled so far; a chunk
// still missing after the stall is fatal. 0/1.
int32_t ActiveContextOrderPrefetch( Chunk3d **cells, const ucid_t *center, uint64_t extension_flags,
                                    int32_t socket_index, int32_t mode );

// --- Sounds --------------------------------------------------------------------------

// Every sleeping sentient entity of the volatile lists of the loaded inner
// 7 x 7 x 7 chunks of level 0 that is within 5 blocks (on each axis,
// inclusive) of one of this tick's sound events gets ENTITY_FLAG_CANNOT_SLEEP,
// when the world's wake_on_sound is on. 0.
int32_t ActiveContextTriggerHandlersForRegisteredSoundEvents( ActiveContext *context );

// --- Placing a player's entity ---------------------------------------------------------

struct neid_t;

// Placement candidates around a point: the first attempt at the point
// itself, then 12 scattered around it.
#define MULTI_ATTEMPT_SCATTERED 12

// Candidate k (0 to 11) around block column (bx, bz) of a level-0 chunk:
// radius 2 (k div 4) + 2 blocks towards +x, +z, -x, -z for k mod 4 = 0 to 3,
// carried into the neighbouring chunks: the chunk step (dcx, dcz) and the
// block inside it (subx, subz, 0 to 15).
void LocalIxScatterAround( int32_t k, int32_t bx, int32_t bz, int32_t *dcx, int32_t *dcz, int32_t *subx,
                           int32_t *subz );
// Creates an entity of the type (variant 0, volatile list, no main
// procedure, no collision checks, in a simulated chunk) at position of the
// context's centre chunk, or failing that standing on the terrain at each
// candidate around it in turn, in the context's chunk there; a candidate
// whose chunk lies outside the context (or outside the world) is skipped.
// *out_result 0 with the new reference, or 100 when every attempt failed
// (13 at most, no entity left behind). A column chunk the terrain height
// needs is generated first, waiting for the saver. 0/1.
int32_t ActiveContextAddEntityMultiAttempt( int32_t type, ActiveContext *context, const float position[ 3 ],
                                            float angle, neid_t *out_neid, int32_t *out_result );
