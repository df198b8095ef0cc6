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
// The saver is worker 1 (thread id 3, mutexes 4 to 7 for its hand-off).
// Mutex 13 guards the order lists and everything handed over with a commit
// of the configuration (the save limit, the world's header fields, save_enabled
// and the players); mutex 14 the save file; mutex 25 the request timestamps
// and the listing and unlinking. No two of 13, 14 and 25 are ever held at once,
// and none of them while the server thread wakes or waits for the saver.
//
// The saver never reads a field the server thread writes: the tick, the random
// state, the day clock and save_enabled reach it as copies made under mutex 13
// by each commit. Entities that generation creates take their uuids from the
// saver's own generator (seeded once per game from the state handed over), and
// their creation tick from the tick handed over.
//
// A saving run ends in one commit of the save file (see s_savefile.h). A
// failed write ends the run without a commit: the file keeps its last commit,
// nothing more is written, and GameSaverFailed tells the server to stop the
// game with GAME_SAVER_FAILURE_TEXT.
#pragma once

#include <atomic>
#include <cstdint>

#include "cs_mstring.h"
#include "cs_ucid.h"
#include "s_savefile.h"

struct Chunk2d;
struct Chunk3d;

// The payload must hold at least a chunk's block array: count, element size
// and 4096 words (twice that at level 0, where more arrays follow).
#define GAME_SAVER_MIN_PAYLOAD_LEVEL0 32784
#define GAME_SAVER_MIN_PAYLOAD 16392

#define GAME_SAVER_FAILURE_TEXT "The game could not be saved (is the disk full?). It stops here; its last save is kept.\n"

// The saver's record, a member of the server record.
struct game_saver_t {
    bool worker_thread_initialized;  // server thread
    // Handed over by each commit of the configuration (mutex 13).
    savefile_world_state_t handed_state;
    bool handed_save_enabled;
    bool handed;
    uint8_t handed_players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ];
    bool handed_players_set;
    // The copies a run works with (saver only).
    savefile_world_state_t run_state;
    bool run_save_enabled;
    bool run_has_state;
    uint32_t random_state[ 4 ];  // generation's own generator
    bool random_seeded;
    std::atomic<bool> failed;  // a save failed: the game must stop
    std::atomic<int32_t> run_count;  // runs since the saver started
};

// One order for the saver: load or generate a chunk up to the layers.
struct chunk_prefetch_order_t {
    uint8_t is_3d;
    ucid_t ucid;  // cy -1 in a 2D order
    int32_t layers;
    int64_t timestamp;
};

// --- Server thread -----------------------------------------------------------------

// Nothing started, nothing handed over.
void GameSaverInit( game_saver_t *game_saver );
// The save file record made empty and worker 1 started (idle on return). 0/1.
int32_t GameSaverCreate( game_saver_t *game_saver );
// Waits for the saver's runs, ends its thread and frees the save file record
// (closing the file). Nothing when it was not started.
void GameSaverDestroy( game_saver_t *game_saver );
// A new empty save file in games_folder for the configuration; an existing
// game's file stays until the new game's first commit. 0/1 (memory).
int32_t GameSaverNew( const MString *games_folder, const world_sizes_t *configuration, bool *created, bool *ok );
// Opens the saved game of games_folder (SaveFileOpenExisting). 0/1 (memory).
int32_t GameSaverOpenExisting( const MString *games_folder, const world_sizes_t *configuration, bool *exists,
                               bool *ok );
// The 176 player bytes of the header, written by the next saving run's commit.
void GameSaverHandOverPlayers( const uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] );
// True once a save failed: the game must stop (GAME_SAVER_FAILURE_TEXT).
bool GameSaverFailed( void );

// Append one order to ListOfChunksToLoadOrGenerate. 0/1.
int32_t Chunk3dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp );
int32_t Chunk2dOrderPrefetch( const ucid_t *ucid, int32_t layers, int64_t timestamp );
// Hands the orders to the saver with a save limit: TIMESTAMP_INVALID loads
// only, 0 lists nothing, a tick unloads what was last requested before it.
// The world's header fields and save_enabled go with them. On failure the
// lists are as they were. 0/1.
int32_t GameSaverCommitConfiguration( int64_t timestamp );
// Starts one more saver run (a run already going on runs once more).
void GameSaverWake( void );
// Returns once every run asked for has ended.
void GameSaverWaitIdle( void );
// Commit, wake and wait: the ordered chunks exist when it returns. 0/1.
int32_t ChunkPrefetchStall( int64_t timestamp );
// Saves and unloads every chunk in one commit (with the header's world state
// and players), closes the save file and empties both top levels. 0.
int32_t GameSaverSaveAllAndClose( void );

// The tick and the random generator for the calling thread: on the saver the
// tick of the last commit and the saver's own generator, elsewhere the world's.
int64_t GameSaverTickOfThread( void );
uint32_t *GameSaverRandomStateOfThread( void );

// --- Saver ---------------------------------------------------------------------------

// One run; success false when a chunk write failed. 0/1.
int32_t GameSaverShadowMain( bool *success );
// A node's saved record: loaded true when it was read into the node. A record
// that cannot be read or holds a bad payload is logged and counts as not
// saved (the node is generated again), so ok stays true; an entity record
// that reads whole but cannot be used costs that entity alone (logged). 0/1.
int32_t GameSaverLoadChunk( Chunk3d *chunk, bool *loaded, bool *ok );
// Writes a chunk that has both layers when saving is enabled (under mutex 14);
// ok false when a write failed. 0/1.
int32_t Chunk3dSave( SaveFile *savefile, Chunk3d *chunk, bool save_enabled, bool *ok );
// Lists (and unlinks) the subtree's nodes last requested before limit
// (TIMESTAMP_INVALID: every node, top level included). 0/1.
int32_t ListChunksToSaveRecursive3d( Chunk3d *chunk, bool *listed, int64_t limit );
int32_t ListChunksToSaveRecursive2d( Chunk2d *chunk, bool *listed, int64_t limit );
