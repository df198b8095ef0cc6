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
// moment leaves whole or absent. Nothing of a run touches shadow.sav itself
// until the commit: every write of the run (record starts, payloads, child
// slots, the offset table, free-block starts, the catalog) goes to a redo
// journal beside it, "shadow.sav.journal":
//
//   Journal header, 64 bytes (written last, after the body)
//     0   8  "VLD jrnl"
//     8   4  uint32 2 (format; 1 is still read: its body hash took bytes)
//    12   4  uint32 entry count
//    16   8  int64 body length in bytes
//    24   8  int64 size of the save file before the commit
//    32   8  int64 size of the save file after it
//    40   8  uint64 FNV-1a of the save-file header (288 bytes) before
//    48   8  uint64 FNV-1a of the header after
//    56   8  uint64 hash of the body: FNV-1a over 64-bit little-endian
//              words, the hash turned left by 23 bits before each word, the
//              bytes of an entry start or an entry's bytes after their last
//              whole word one at a time (format 1: FNV-1a byte by byte)
//   Body: entries {int64 offset, uint32 length, uint32 0, length bytes}, in
//   the order they were written; the header (offset 0, 288 bytes) is always
//   the last entry.
//
// Writes into space the last commit does not use (past its end, or inside a
// free block of its catalog) cannot harm it, so they skip the journal and go
// straight into the save file: the payloads of new and moved records, which
// are nearly all of a run's bytes, are written once instead of twice. Only
// bytes the last commit still reads (record starts and payloads rewritten in
// place, child slots, the offset table, the catalog, the header, and any
// write that touches a journaled range) travel through the journal.
//
// The commit: fsync of the save file when the run wrote into it (the direct
// bytes must be on the disk before the journal can name them), body, then
// the journal header, then fsync of the journal; only then the entries are
// copied into the save file in order (the header last), fsync of the save
// file, and the journal's signature is zeroed. A kill before the journal's
// header leaves the last commit plus unused bytes in its free space (and
// perhaps past its end, which the next open keeps as an unused tail). Opening a
// save file replays a journal whose signature, format, lengths and body hash
// check out and whose before/after sizes and header hashes fit the file as it
// is (so a journal of another file is never replayed onto this one); any other
// journal is dropped. A kill before the journal's header is written leaves the
// last commit; after it, the open that follows finishes the commit. A replay
// twice over is harmless: the entries are whole bytes, not changes.
//
// A new game's file is written under "shadow.sav.new" when a save file is
// already there, and its first commit (written to it directly and synced)
// renames it over "shadow.sav": a killed new game leaves the old game whole.
//
// A failed write (a full disk) abandons the commit: the journal is dropped,
// the save file keeps its last commit, and the record refuses every further
// write and read (`failed`), so the game can stop in order.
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
    FILE *journal;           // open while the run has written something
    MArray journal_entries;  // savefile_journal_entry_t
    MArray journal_held;     // bytes: the body from journal_held_at on, not yet in the journal file
    int64_t journal_held_at;
    int64_t journal_held_sent;  // held bytes already written to the journal file
    int64_t handle_at;       // where the handle's next write goes, -1: unknown
    int64_t direct_unsent;   // direct bytes written since the last writeback hint
    int64_t journal_body_length;
    uint64_t journal_hash;
    bool run_wrote;  // a write since the last commit
    bool failed;     // a write failed: nothing more is written or read
    bool keep_journal;  // a made commit could not be copied in: the next open finishes it
    // Free space of the last commit: its catalog as committed (the end of the
    // file is committed_size). A run writes there without the journal.
    MArray committed_free;     // savefile_free_entry_t
    MArray journaled_in_free;  // savefile_free_entry_t: journaled writes that reach into it
    bool run_direct;           // the run wrote straight into the save file
    bool journal_everything;   // every write through the journal, as before (tests)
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

// The steps of a commit, in order, as commit_stage_hook sees them.
#define SAVEFILE_STAGE_DIRECT_SYNCED 1   // the run's direct bytes are on the disk
#define SAVEFILE_STAGE_JOURNAL_SYNCED 2  // the journal is whole: the commit is made
#define SAVEFILE_STAGE_FILE_SYNCED 3     // the entries are copied in and synced
#define SAVEFILE_STAGE_SPENT 4           // the journal's signature is zeroed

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
