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

// The capabilities of the entity's model variant.
int32_t EntityModelCapabilities( const entity_t *entity );
// Starts the type's main script "<model name>_main" (blanks as "_") of the
// sentient library; *out_started false when there is none usable. 0/1.
int32_t EntityStartMainProcedure( entity_t *entity, const neid_t *neid, bool *out_started );
// Dezav-element bits of a matter 1 .. 16; another id is fatal.
uint16_t MatterToElementMask( int32_t matter_id );
