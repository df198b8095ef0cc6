// Where a chunk's bodies are: for each of its two entity lists, a small grid
// of 4 x 4 x 4 cells of 4 blocks over the chunk, each cell holding the list
// indices of the bodies that stand in it, so that a question about a box
// reads only the bodies of the cells the box touches.
//
// A body that cannot be filed by its position (a position that is not
// finite or lies outside the chunk, a type the model table lacks) goes to a
// spare bucket that every question reads; nothing is ever filed into a cell
// outside the grid.
//
// The grid is memory of the chunk in play only; it is never saved. It is
// filed again on the first question after its list changed (a body added or
// removed, the list emptied, the chunk loaded or generated: every such
// change marks it stale, and so does a change of the list's storage or
// size). A resting body that moves marks the stable grid stale; a moving
// body's step notes its index instead, and every question reads the noted
// bodies too until the grid is filed again (when more than a quarter of the
// list moved, or at the next change of the list). Every write of a body's
// position goes with EntityIndexNoteMoved.
//
// Only the thread of the pass files and asks, and only for a chunk whose
// entities are published; generation and the saver, which work on chunks
// that the pass does not step, walk their lists whole.
//
// A question's answer is a set of indices in increasing order, a superset
// of the bodies the box holds: the caller walks them in the list's own
// order and makes the same exact tests as over the whole list, so every
// answer, order and push stays what the whole walk gives.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk3d;
struct neid_t;

#define ENTITY_INDEX_SIDE 4                                  // cells per axis
#define ENTITY_INDEX_CELL_BLOCKS 4                           // blocks per cell side
#define ENTITY_INDEX_CELLS 64                                // the grid
#define ENTITY_INDEX_SPARE ENTITY_INDEX_CELLS                // the bucket every question reads
#define ENTITY_INDEX_BUCKETS ( ENTITY_INDEX_CELLS + 1 )
// A question gathering more than this falls back to the whole list (a pile
// of bodies in one place costs a walk, never memory).
#define ENTITY_INDEX_GATHER_MAX 512

// Where a body stood and what it was when filed, beside its place in the
// order: a question about a point rejects far bodies of a cell without
// reading their records.
struct entity_index_filed_t {
    float position[ 3 ];
    int32_t type;
};

struct chunk_entity_index_t {
    MArray order;                                 // int32 list indices, by bucket then index
    MArray filed;                                 // entity_index_filed_t, one per order entry
    MArray moved;                                 // int32 indices of bodies moved since filing
    int32_t starts[ ENTITY_INDEX_BUCKETS + 1 ];  // bucket b: order[ starts[ b ] .. starts[ b + 1 ] )
    const void *built_elements;                   // the list's storage and size when filed
    int32_t built_size;
    // The latest move (each body's last_move_tick, compared unsigned) of the
    // list's bodies, known since the sight of a player last walked it whole
    // while the list's storage and size stay: every later move raises it.
    uint64_t latest_move;
    const void *moves_elements;
    int32_t moves_size;
    bool moves_known;
    uint32_t types;  // bit t: a body of type t is filed in a cell
    uint32_t cell_types[ ENTITY_INDEX_CELLS ];  // the same, cell by cell
    bool valid;
};

// The indices a question gathered, increasing.
struct entity_index_gather_t {
    int32_t count;
    int32_t indices[ ENTITY_INDEX_GATHER_MAX ];
};

void ChunkEntityIndexInit( chunk_entity_index_t *index );
void ChunkEntityIndexCreate( chunk_entity_index_t *index );
void ChunkEntityIndexDestroy( chunk_entity_index_t *index );

// Both lists of the chunk are to be filed again.
void ChunkEntityIndexStale( Chunk3d *chunk );
// The referenced body's position changed.
void EntityIndexNoteMoved( const neid_t *neid );
// A body joined or left the referenced list (indices of others changed).
void EntityIndexNoteListChanged( const neid_t *neid );

// The referenced body's last_move_tick was set to tick.
void EntityIndexNoteMoveTick( const neid_t *neid, int64_t tick );
// Whether no body of the chunk's list moved after tick (compared unsigned,
// as the sight compares), as far as the list's latest move is known; false
// when it is not known or the chunk's grid is not usable here.
bool ChunkEntityIndexNothingMovedSince( const Chunk3d *chunk, int32_t list, int64_t tick );
// A walk over the whole list found latest the latest move of its bodies.
void ChunkEntityIndexNoteLatestMove( Chunk3d *chunk, int32_t list, uint64_t latest );

// Whether questions on the chunk may use its grid: on the thread of the pass,
// with the chunk's entities published, and the grid switched on.
bool ChunkEntityIndexUsable( const Chunk3d *chunk );

// The bodies of types in the filed set (bit t), for the reach bound of a
// question; the grid rebuilt first when stale. 0 when the grid cannot be
// built (memory): then the caller walks the whole list.
bool ChunkEntityIndexTypes( Chunk3d *chunk, int32_t list, uint32_t *types );

// The list's indices of the cells that the box [low, high] (chunk
// coordinates, blocks) touches, of the spare bucket and of the bodies moved
// since filing, increasing, each once. false
// when the caller must walk the whole list instead: the grid cannot be
// built, the box is not finite, or more than ENTITY_INDEX_GATHER_MAX bodies
// were met.
bool ChunkEntityIndexGather( Chunk3d *chunk, int32_t list, const float low[ 3 ], const float high[ 3 ],
                             entity_index_gather_t *gather );

// The same for a question about everything within reach of a point
// (chunk coordinates, blocks): a cell is read when the box around the point
// of half side margin plus the largest reach of the types filed in it
// touches it, so a cell of small bodies is left out where a large body
// elsewhere in the chunk would widen one box for all; of a cell read, a
// body is kept when it stood, when filed, within its type's reach plus the
// margin on every axis. type_reach holds a finite reach for each type of
// the list's filed set (ChunkEntityIndexTypes). The spare bucket and the
// noted bodies are always kept.
bool ChunkEntityIndexGatherNear( Chunk3d *chunk, int32_t list, const float centre[ 3 ], const float *type_reach,
                                 float margin, entity_index_gather_t *gather );

// Whether the chunk's grid of a list files every body where its position
// and type say now, or notes it as moved (true for a stale grid: it is
// filed again before use).
bool ChunkEntityIndexIsCurrent( const Chunk3d *chunk, int32_t list );

// The grid in use (the default). Switched off, every question walks the
// whole lists as before the grid existed: the benchmark's and the tests'
// reference.
extern bool entity_index_enabled;
// Every gather first checks that the grid is current (a fatal assertion
// otherwise): the tests' watch for a change that forgot to mark it stale.
extern bool entity_index_verify;
// Entity records read by the collision, occupancy and eyeline walks of the
// calling thread, for the benchmark's count per pass (each thread its own:
// generation walks too).
extern thread_local int64_t entity_index_records_read;
