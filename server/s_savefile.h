// The save file: the whole game in one file, "%s/shadow.sav" in the games
// folder, written a chunk record at a time as the chunk saver unloads chunks.
//
// Layout (little-endian). Every block after the fixed part starts with
// {int32 size including these 8 bytes, int32 kind}: kind 0 a free block,
// kind 1 a chunk record, kind 2 the free-space catalog.
//
//   Header, offset 0, 288 bytes
//     0   8  "VLD save"
//     8   4  int32 0
//    12   4  int32 0
//    16   4  int32 1
//    20  12  int32 top-level grid x, y, z (4, 1, 4)
//    32   4  int32 levels, i.e. the top level (6)
//    36  12  int32 world size in level-0 chunks x, y, z (256, 64, 256)
//    48  12  int32 chunk size in blocks x, y, z (16, 16, 16)
//    60   4  float ambient_temperature
//    64   4  int32 day
//    68   4  float daytime
//    72   8  int64 tick
//    80  16  4 x uint32 random_state
//    96   8  int64 offset of the free-space catalog block
//   104   4  int32 simulated_tick_count
//   108   1  uint8 fast_forward
//   109 176  four saved players of 44 bytes, in socket order (unaligned)
//   285   3  zero
//
//   Saved player, 44 bytes: int32 peer id (-1: none); spawn ucid (4 x int16)
//   and float x, y, z; int32 spawn flag; monster eid: ucid, int32 entity_idx,
//   uint8 stable (all -1 and 0 without an entity); 3 zero bytes.
//
//   Top-level offset table, offset 288: one int64 record offset per top-level
//   chunk (0: none), index cx + gx (cy + gy cz).
//
//   Catalog block (kind 2), at header field 96: {8 + 16 n, 2}, then n entries
//   {int64 offset of a free block, uint32 its length, int32 0}. A new file's
//   catalog is {8, 2} at 416, and the new file is 424 bytes long.
//
//   Chunk record (kind 1): {size, 1}, the chunk id (4 x int16), 8 x int64
//   child record offsets (child index x bit | y bit << 1 | z bit << 2; 0
//   none), then the payload. A record of size 80 is an ancestor with no data.
//
//   Free block (kind 0): {length, 0}, then unused bytes; at least 8 bytes.
//
// Commits. A saver run changes the file in one commit that a kill at any
// moment leaves whole or absent, with one sync per commit. Every write of a
// run goes into one block appended to a redo log beside the file,
// "shadow.sav.journal", and the block is synced once; the log is folded into
// the file at a checkpoint (save and quit, a size bound of the log, a quiet
// moment of the saver) by one sync of the file.
//
//   Log header, 64 bytes at offset 0
//     0   8  "VLD jrnl"
//     8   4  uint32 3 (format; 1 and 2, one commit each, are still finished)
//    12   4  uint32 0
//    16   8  uint64 salt, new at each checkpoint
//    24   8  int64 size of the save file at the checkpoint (the base)
//    32   8  uint64 FNV-1a of the save-file header (288 bytes) at the base
//    40  16  zero
//    56   8  uint64 FNV-1a of bytes 0..56
//   Commit blocks from offset 64, one after another, each a 64-byte start
//     0   8  "VLD cmit"
//     8   4  uint32 entry count
//    12   4  uint32 0
//    16   8  int64 body length in bytes
//    24   8  int64 size of the save file before the commit
//    32   8  int64 size after it
//    40   8  uint64 FNV-1a of the save-file header before
//    48   8  uint64 FNV-1a of the header after
//    56   8  uint64 the chain: the body hash (FNV-1a over 64-bit
//              little-endian words, the hash turned left by 23 bits before
//              each word, the bytes of an entry start or an entry's bytes
//              after their last whole word one at a time) begun from the
//              previous block's chain (the salt for the first block), then
//              taken on over bytes 0..56 of this start
//   and its body: entries {int64 offset, uint32 length, uint32 0, length
//   bytes}, in the order they were written; the header (offset 0, 288 bytes)
//   is always the last entry. Format 2's single commit had a 64-byte
//   header of its own (signature, format, count, body length, sizes and
//   header hashes before and after, body hash from FNV-1a's offset) and its
//   body after it.
//
// Writes into space the last commit does not use (past its end, or inside a
// free block of its catalog) cannot harm it, so they also go straight into
// the save file as the run makes them; the others (record starts and
// payloads rewritten in place, child slots, the offset table, the catalog,
// the header, and any write that touches one of those ranges) are copied in
// only after the block is synced. The save file itself is not synced at a
// commit: what the log holds since the last checkpoint is redone at the next
// open. A checkpoint syncs the file, then starts the log again under a new
// salt (or removes it at closing). Opening a save file replays, in order,
// every whole block of a log whose header checks out, whose base fits the
// file and whose blocks chain from the salt, as far as the first block that
// does not check out, provided the file's header is the header of the base or
// of one of those blocks (so a log of another file is never replayed onto
// this one); then it syncs the file and removes the log. The entries are
// whole bytes, not changes: a replay twice over is harmless.
//
// A new game's file is written under "shadow.sav.new" when a save file is
// already there, and its first commit (written to it directly and synced)
// renames it over "shadow.sav": a killed new game leaves the old game whole.
//
// A failed write (a full disk) abandons the commit: its block is dropped
// (the log with it once the file is synced; else the log stays and the next
// open stops before the dropped block), the save file keeps its last commit,
// and the record refuses every further write and read (`failed`), so the
// game can stop in order.
//
// Untrusted files: a save file may come from another machine. Opening checks
// the header against the configuration, replays or drops the journal, checks
// the header against the configuration again as the replay left it (a
// journal that checks out in itself may carry another layout: that commit is
// finished, then refused), and checks every record start (kind 1, its chunk
// id, size >= 80, inside the file, no children under level 0), the catalog
// (inside the file, whole entries) and every catalog entry (inside the file,
// >= 8 bytes, off the records, the catalog and each other). Anything else
// leaves `ok` false and the file as it was. The world state (fields 60..108)
// and the players are the loading game's to judge.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_ucid.h"

struct Chunk3d;

#define SAVEFILE_NAME "shadow.sav"
#define SAVEFILE_HEADER_SIZE 288
#define SAVEFILE_SIGNATURE "VLD save"
#define SAVEFILE_RECORD_START_SIZE 80
#define SAVEFILE_BLOCK_START_SIZE 8
#define SAVEFILE_CATALOG_ENTRY_SIZE 16
#define SAVEFILE_PLAYER_SIZE 44
#define SAVEFILE_PLAYERS 4
#define SAVEFILE_PLAYERS_OFFSET 109
#define SAVEFILE_CATALOG_OFFSET_FIELD 96

#define SAVEFILE_BLOCK_FREE 0
#define SAVEFILE_BLOCK_CHUNK 1
#define SAVEFILE_BLOCK_CATALOG 2

#define SAVEFILE_JOURNAL_HEADER_SIZE 64
#define SAVEFILE_JOURNAL_SIGNATURE "VLD jrnl"

// One node per record reachable from the offset table.
struct savefile_node_t {
    int64_t offset;  // 0: no record
    int32_t size;
    savefile_node_t *children[ 8 ];
};

// A free block of the catalog.
struct savefile_free_entry_t {
    int64_t offset;
    uint32_t length;
};

// Header fields 60..108 but the catalog offset: the world's state, handed to
// the saver with each commit of its configuration.
struct savefile_world_state_t {
    float ambient_temperature;
    int32_t day;
    float daytime;
    int64_t tick;
    uint32_t random_state[ 4 ];
    int32_t simulated_tick_count;
    uint8_t fast_forward;
};

// One write of the run in progress, kept so the commit can copy it from the
// journal into the file.
struct savefile_journal_entry_t {
    int64_t offset;
    int64_t length;
    int64_t journal_position;  // where its bytes start in the journal
};

struct SaveFile {
    MString path;          // "%s/shadow.sav"
    MString journal_path;  // "%s/shadow.sav.journal"
    MString new_path;      // "%s/shadow.sav.new"
    FILE *handle;          // NULL while closed
    bool writing_new;      // handle is new_path until the first commit
    uint8_t header[ SAVEFILE_HEADER_SIZE ];
    uint8_t committed_header[ SAVEFILE_HEADER_SIZE ];  // as the file holds it
    int32_t catalog_size;  // the catalog block's start as stored
    int32_t catalog_kind;
    MArray garbage_entries;  // savefile_free_entry_t, in catalog order
    int32_t garbage_dirty;   // 1: the catalog in memory differs from the file's
    savefile_node_t *tree;   // one node per top-level chunk; NULL before configuring
    world_sizes_t configuration;
    MArray save_buffer;  // bytes: the payload being written
    MArray load_buffer;  // bytes: the payload being read, reused
    // The run in progress.
    int64_t file_size;       // with the run's writes
    int64_t committed_size;  // as the file holds it
    int64_t position;        // where the next write goes
    FILE *journal;           // the log, open from the first write after an open or a new game's first commit
    MArray journal_entries;  // savefile_journal_entry_t: the entries copied in after the sync
    uint32_t journal_entry_count;  // every entry of the block being made
    int64_t late_bytes;            // 16 + length of each entry of journal_entries
    int64_t journal_block_at;      // where the block being made starts in the log
    uint64_t journal_salt;
    uint64_t journal_chain;        // the chain of the log's last block (the salt before one)
    bool file_unsynced;            // commits copied into the file since its last sync
    int64_t checkpoint_bytes;      // a log this long after a commit is folded in (SAVEFILE_CHECKPOINT_BYTES)
    int64_t sync_count;            // syncs this record has asked of the system: one per commit on the common path
    MArray journal_held;     // bytes: the body from journal_held_at on, not yet in the journal file
    int64_t journal_held_at;
    int64_t journal_held_sent;  // held bytes already written to the journal file
    int64_t handle_at;       // where the handle's next write goes, -1: unknown
    int64_t journal_body_length;
    uint64_t journal_hash;
    bool run_wrote;  // a write since the last commit
    bool failed;     // a write failed: nothing more is written or read
    bool keep_journal;  // the log holds what the file may lack (a copy or a sync failed): the next open finishes it
    // Free space of the last commit: its catalog as committed (the end of the
    // file is committed_size). A run writes there without the journal.
    MArray committed_free;     // savefile_free_entry_t
    MArray journaled_in_free;  // savefile_free_entry_t: journaled writes that reach into it
    bool run_direct;           // the run wrote straight into the save file
    bool journal_everything;   // nothing written into the file before the block's sync (tests)
    // The run's small writes that later ones of the same run may replace
    // (free-block starts, child slots, the top-level table), held until the
    // commit and written then, each byte once, in file order; the catalog is
    // written once at the commit as well.
    MArray pending_writes;  // savefile_journal_entry_t: journal_position is the start in pending_bytes
    MArray pending_bytes;   // bytes
    // Called at each step of a commit (SAVEFILE_STAGE_*), for tests that stop
    // a commit there; NULL in the game.
    void ( *commit_stage_hook )( SaveFile *savefile, int32_t stage );
};

// The steps of a commit, in order, as commit_stage_hook sees them, and of a
// checkpoint.
#define SAVEFILE_STAGE_BLOCK_READY 1       // every write of the run is in the block, not yet synced
#define SAVEFILE_STAGE_JOURNAL_SYNCED 2    // the block is on the disk: the commit is made
#define SAVEFILE_STAGE_COPIED 3            // its other entries are copied into the file (not synced)
#define SAVEFILE_STAGE_CHECKPOINT_SYNCED 4 // a checkpoint: the file is synced, the log still whole
#define SAVEFILE_STAGE_CHECKPOINT_DONE 5   // the log is started again (or removed at closing)

// The log's length past which a commit ends with a checkpoint.
#define SAVEFILE_CHECKPOINT_BYTES ( 64 * 1024 * 1024 )

// --- Lifecycle -----------------------------------------------------------------

// Empty buffers and catalog, no handle, no tree.
void SaveFileInit( SaveFile *savefile );
// The tree must be none; one empty node per top-level chunk; header fields
// 20..56 from the configuration. 0/1 (memory, frame "SaveFileConfigure").
int32_t SaveFileConfigure( SaveFile *savefile, const world_sizes_t *configuration );
// A new empty file in games_folder (424 bytes for the world's configuration).
// An existing "shadow.sav" stays until the first commit. created false: the
// file could not be opened; ok false: it could not be written. 0/1 (memory).
int32_t SaveFileCreateNew( SaveFile *savefile, const MString *games_folder, const world_sizes_t *configuration,
                           bool *created, bool *ok );
// Opens the saved game of games_folder: exists false without a file, ok
// false when it is unusable (then it is closed and unchanged, and so is its
// journal unless the journal belongs to the file). 0/1 (memory).
int32_t SaveFileOpenExisting( SaveFile *savefile, const MString *games_folder, const world_sizes_t *configuration,
                              bool *exists, bool *ok );
bool SaveFileIsOpen( const SaveFile *savefile );
// Closes the file and frees the tree; a run not committed is dropped (the
// file keeps its last commit). SaveFileClose holds mutex 14.
void SaveFileClose2( SaveFile *savefile );
void SaveFileClose( SaveFile *savefile );
// Closes (mutex 14) and frees everything.
void SaveFileDestroy( SaveFile *savefile );

// --- Header --------------------------------------------------------------------

// Fields 60..108 (but 96) of the header in memory; written by the next commit.
void SaveFileSetWorldState( SaveFile *savefile, const savefile_world_state_t *state );
void SaveFileGetWorldState( const SaveFile *savefile, savefile_world_state_t *state );
// The 176 bytes of the four saved players; written by the next commit.
void SaveFileSetPlayers( SaveFile *savefile, const uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] );

// --- Chunk records (saver, mutex 14) -------------------------------------------

// The node of a chunk, or NULL when it has no record.
savefile_node_t *SaveFileFindChunkNode( SaveFile *savefile, const ucid_t *ucid );
// Reads a record's payload into the load buffer. found false: no record or
// a record of 80 bytes; ok false: an unreadable record (bad start, a payload
// shorter than min_payload, a failed read) or a failed save file. 0/1 (memory).
int32_t SaveFileReadChunkPayload( SaveFile *savefile, const ucid_t *ucid, int32_t min_payload, bool *found,
                                  bool *ok );
// Writes one chunk's record with the payload (the record moves when its size
// changes, the catalog with it); ok false on a failed write, which also
// fails the save file. 0/1 (memory).
int32_t SaveFileWriteChunk( SaveFile *savefile, const ucid_t *ucid, const uint8_t *payload, int32_t payload_size,
                            bool *ok );
// Ends the run: its writes and the header in memory become one commit. ok
// false when a write failed (the file keeps its last commit). Does nothing
// when the run wrote nothing and the header is as committed.
void SaveFileCommit( SaveFile *savefile, bool *ok );
// Folds the log into the file between two runs: one sync of the file, and
// the log starts again. ok false when the sync failed (the log stays for the
// next open, and the record refuses further writes).
void SaveFileCheckpoint( SaveFile *savefile, bool *ok );

// --- The steps of the format, for the tests -------------------------------------

// Finds the chunk's node, creating nodes and records (size 0: a new record of
// 80 bytes), gives its record the size and sets the write position at its
// payload. 0, or 1 on a failed write.
int32_t Savefile_FindOrCreateChunk( SaveFile *savefile, int16_t cx, int16_t cy, int16_t cz, int16_t m, int32_t size,
                                    savefile_node_t **node );
// Sets the write position where a block of size bytes may go: the smallest
// catalog block of exactly size (allow_exact) or of at least size + 8, else
// the end of the file. 0, or 1 on a failed write.
int32_t Savefile_Allocate( SaveFile *savefile, int32_t size, bool allow_exact );
// Returns a block to the catalog, merged with its free neighbours. ok false
// when the free-block start could not be written. 0/1 (memory).
int32_t Savefile_FreeLocation( SaveFile *savefile, uint32_t length, int64_t offset, bool *ok );
