// The chunk saver: the one place where chunks are loaded, generated, saved,
// unlinked and freed, so that the server thread never waits for the disk or
// the generators unless it must.
//
// Orders travel: request -> ListOfChunksToLoadOrGenerate (server thread) ->
// commit (mutex 13) -> pending list -> run start (mutex 13) -> shadow list ->
// loaded or generated, then emptied. A run with saving requested then lists
// every node whose last request is older than the committed limit, children
// before parents, unlinks them (mutex 25), writes the 3D ones and frees them.
//
// Until the save file and the saver thread land, waking the saver runs one
// saver run at once on the calling thread (GameSaverShadowMain): the same
// orders, timestamps, listing and freeing, with nothing read from or written
// to disk. Callers keep the protocol of the thread: commit, wake, wait.
#pragma once

#include <cstdint>

#include "cs_ucid.h"

struct Chunk2d;
struct Chunk3d;

// One order for the saver: load or generate a chunk up to the layers.
struct chunk_prefetch_order_t {
    uint8_t is_3d;
    ucid_t ucid;  // cy -1 in a 2D order
    int32_t layers;
    int64_t timestamp;
};

// --- Server thread -----------------------------------------------------------------

// Append one order to ListOfChunksToLoadOrGenerate. 0/1.
int32_t Chunk3dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp );
int32_t Chunk2dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp );
// Hands the orders to the saver with a save limit: TIMESTAMP_INVALID loads
// only, 0 lists nothing, a tick unloads what was last requested before it.
// On failure the lists are as they were. 0/1.
int32_t GameSaverCommitConfiguration( int64_t timestamp );
// Starts one more saver run (a run already going on runs once more).
void GameSaverWake( void );
// Returns once every run asked for has ended.
void GameSaverWaitIdle( void );
// Commit, wake and wait: the ordered chunks exist when it returns. 0/1.
int32_t ChunkPrefetchStall( int64_t timestamp );
// Saves and unloads every chunk and empties both top levels. 0.
int32_t GameSaverSaveAllAndClose( void );

// --- Saver ---------------------------------------------------------------------------

// One run; success false when a chunk write failed. 0/1.
int32_t GameSaverShadowMain( bool *success );
// A node's saved record: loaded true when it was read into the node, ok false
// when the record is unreadable. 0/1.
int32_t GameSaverLoadChunk( Chunk3d *chunk, bool *loaded, bool *ok );
// Lists (and unlinks) the subtree's nodes last requested before limit
// (TIMESTAMP_INVALID: every node, top level included). 0/1.
int32_t ListChunksToSaveRecursive3d( Chunk3d *chunk, bool *listed, int64_t limit );
int32_t ListChunksToSaveRecursive2d( Chunk2d *chunk, bool *listed, int64_t limit );
