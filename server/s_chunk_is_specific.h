// Life of entities in chunk lists: creation from the model variants, spawning
// with placement tests, the children some types carry from birth, removal and
// the moves between the stable and volatile lists and between chunks.
//
// A list is compacted by moving its last element into a freed slot, so an
// entity's reference (neid_t) changes whenever it moves and whenever another
// entity leaves its list; every reference to a moved entity (links, handles,
// sounds, the player's socket) follows it here. Records never move in memory.
//
// Removals are recorded for the players' vision: every playing socket whose
// active context's centre lies within 3 chunks on each axis gets the removed
// reference in its list for that list kind, chunk coordinates relative to the
// socket's spawn_ucid.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_interactive_socket.h"

#define VISION_REMOVAL_RADIUS 3

// --- Removal and moves --------------------------------------------------------------

// Removes the entity with every relation; the caller's reference is cleared. 0/1.
int32_t ChunkRemoveEntity( neid_t *neid );
// Removal in a chunk being generated: only offline links inside the chunk. 0/1.
int32_t ChunkRemoveEntityDuringGeneration( neid_t *neid );
// Moves the entity to chunk_for_new_entity's list (another chunk: volatile
// only); neid becomes its new reference. 0/1.
int32_t ChunkMoveEntity( neid_t *neid, Chunk3d *chunk_for_new_entity, bool new_stable );
int32_t ChunkChangeEntityStableStatus( neid_t *neid, bool new_stable );
// Moves an entity to an immediate neighbour of its chunk in the socket's
// active context, its position shifted by -16 x the chunk difference. 0/1.
int32_t ChunkMoveEntityWrapper( InteractiveSocket *socket, neid_t *neid, const ucid_t *target_ucid );
// Removes one slot with compaction; with free_record the (empty) record goes
// back to the pool. online: the moved entity's references follow in online
// form, its sounds move and its old reference is recorded for vision. 0/1.
int32_t EntityRemoveOneAndMoveLinks( MArray *list, const neid_t *neid, bool free_record, bool online );
// Every inverse that designates old comes to designate new.
void EntityMoveLinks( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid );
void EntityMoveLinksOffline( entity_t *entity, const neid_t *old_neid, const neid_t *new_neid );
int32_t RegisterRemovalForVision( const neid_t *neid );
// The chunk of the active context that holds the block under the entity's
// position (relative to chunk_ucid) and the block's index there.
Chunk3d *EntityGetChunkAndBlockIndex( InteractiveSocket *socket, const ucid_t *chunk_ucid, const entity_t *entity,
                                      int32_t *out_block_index );
// The chunk id and block index of a position relative to chunk_ucid.
void PositionToChunkAndBlockIndex( const ucid_t *chunk_ucid, const float position[ 3 ], ucid_t *out_ucid,
                                   int32_t *out_block_index );
// The list of a reference.
MArray *NeidList( const neid_t *neid );

// --- Creation ---------------------------------------------------------------------------
//
// Creation result codes (written to the caller's out_result; the return value
// is kept for errors on the trace):
//
//   0    created and complete
//   2    created, but the type's background sound is not in the manifest
//   3    created sentient, but the type has no usable main script "%s_main"
//   4    placement: the position lies in no loaded neighbour chunk
//   5    placement: the target chunk is not simulated
//   100  spawning failed
//
// ChunkAddEntity keeps the entity in its chunk for results 2 and 3; every
// spawning routine that treats them as failure removes it first, so retries
// never pile up half-made bodies.

#define SPAWN_RESULT_OK 0
#define SPAWN_RESULT_NO_BACKGROUND_SOUND 2
#define SPAWN_RESULT_NO_MAIN 3
#define SPAWN_RESULT_NOT_LOADED 4
#define SPAWN_RESULT_NOT_SIMULATED 5
#define SPAWN_RESULT_FAILED 100

// Bush children: 3, or 3 + r mod (anchors - 2).
#define BUSH_CHILDREN_MIN 3
#define FOUNTAIN_TRIES 5
#define FOUNTAIN_LAUNCH_SPEED_ABOVE_NEID 0.019994998f

// Creates an entity of the type's variant in chunk's list with the creation
// defaults. A model that names no temperature (0) gives one at the air of the
// entity's block (the ambient plus the block's delta); one that names it,
// that. Never fails: a failure inside is fatal. 0.
int32_t ChunkAddEntity( bool no_main, bool stable, int32_t type, int32_t variant, Chunk3d *chunk,
                        const float position[ 3 ], const float orientation[ 4 ], const float speed[ 3 ],
                        neid_t *out_neid, int32_t *out_result );
int32_t Spawn2( bool no_main, bool stable, int32_t type, int32_t variant, int32_t *out_result, neid_t *out_neid,
                Chunk3d *chunk_origin, const float position[ 3 ], const float speed[ 3 ], const float offset[ 3 ],
                const float orientation[ 4 ], bool check_entities, bool check_terrain, bool spawn_online );
int32_t ChunkAddNotMovingEntity( bool no_main, bool stable, int32_t type, int32_t variant, Chunk3d *chunk_origin,
                                 const float position[ 3 ], float angle, neid_t *out_neid, int32_t *out_result,
                                 bool check_entities, bool check_terrain, bool spawn_online );
int32_t ChunkAddNotMovingEntitySimple( Chunk3d *chunk, const float position[ 3 ], int32_t type, int32_t *out_result,
                                       neid_t *out_neid );
// What a result of Spawn2 or ChunkAddNotMovingEntity says, for the logs: the
// placement test's answers (an entity or terrain in the way, the chunk not
// loaded or not simulated) or the creation's failure. Their 2 is always the
// terrain: ChunkAddEntity's own 2 (no background sound) comes back from them
// as 100.
const char *SpawnResultName( int32_t result );
// The berries of a bush (type 24 gives 23, 26 gives 25), each held with extra
// i by an offline hold link. Generation only. 0/1.
int32_t SpawnChildrenAtAnchors( const neid_t *bush, bool stable, int32_t *out_result );
// The number of children of a bush with that many anchors and seed draw r.
int32_t BushChildrenCount( int32_t anchors, uint32_t r );
// One xorshift128 step of the position-and-chunk seed (gem energy, bush children).
uint32_t PositionSeedDraw( const float position[ 3 ], uint32_t chunk_seed );
int32_t ChunkAddEntityFountainAtLocation( const position_t *location, int32_t type, bool *out_spawned,
                                          float min_distance, float max_distance, const float base_speed[ 3 ],
                                          float launch_speed );
int32_t ChunkAddEntityFountainAboveNeid( const neid_t *neid, int32_t type, bool *out_spawned, float min_distance,
                                         float max_distance, float height );

// The capabilities of the entity's model variant.
int32_t EntityModelCapabilities( const entity_t *entity );
// Starts the type's main script "<model name>_main" (blanks as "_") of the
// sentient library; *out_started false when there is none usable. 0/1.
int32_t EntityStartMainProcedure( entity_t *entity, const neid_t *neid, bool *out_started );
// Dezav-element bits of a matter 1 .. 16; another id is fatal.
uint16_t MatterToElementMask( int32_t matter_id );
