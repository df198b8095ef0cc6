// The chunk mesh builder's input: a buffer of the server's chunk messages,
// exactly as received, records of int32 length n then the n message bytes
// (its int32 kind first: 0 a whole chunk, 2 block updates, 6 a refresh of
// the stable entities, kind alone), appended by the main thread and drained
// by the mesh builder (worker 0) under mutex 8.
//
// A pass of the builder: note the records appended so far (mutex 8), follow
// the receiver's window centre (mutex 9), walk those records at once (mutex
// 8), writing the blocks into its copy of the chunks and marking what must
// be rebuilt (the slots' dirty words), end the join when every visible
// chunk has come, then, outside the join, rebuild the meshes (UpdateChunks,
// UpdateMegaTocs) with no numbered mutex held. Noting the records before
// reading the centre makes the window a record is walked against at least
// as new as the one it was appended under; what comes in between waits for
// the next pass. Mutexes 8 and 9 are never held together.
//
// A record is judged by the client's state when it arrived: the message
// interpretation appends a whole chunk only while joining or in a game, a
// block change only while playing, and the builder does not judge it again
// by the state it finds.
//
// The records come from the server: the builder checks each one whole
// before it writes a block, and drops one it cannot use with one line in
// the client log (kind, size, reason); nothing else is lost.
//
// The builder writes the client's state only to end a join (joining to
// rendering). The step after, the ready message, is the main thread's: the
// pass leaves a request and the frame acts on it.
#pragma once

#include <atomic>
#include <cstdint>

#define MESSAGE_BUFFER_SIZE 20000000
#define MESH_MESSAGE_CHUNK 0
#define MESH_MESSAGE_BLOCK_UPDATES 2
#define MESH_MESSAGE_REFRESH 6
#define EYE_SENSOR_HEADER_SIZE 20
#define EYE_SENSOR_SIZE 16404
#define BLOCK_UPDATES_HEADER_SIZE 8
#define BLOCK_UPDATE_RECORD_SIZE 24

// The client log's line for a record the builder drops.
#define CHUNK_RECORD_DROPPED_FORMAT "Chunk message dropped: kind %d, %d bytes: %s.\n"

struct message_buffer_t {
    uint8_t *data;
    int32_t used;      // under mutex 8
    uint32_t purges;   // under mutex 8: purges so far, for a pass that noted records before one
    int32_t capacity;  // MESSAGE_BUFFER_SIZE in the game
    // The builder's alone while the client joins (the position reset,
    // which zeroes them, waits for the builder to be idle).
    int32_t joined_chunks;    // visible slots that got a whole chunk in this join
    uint8_t *joined_slots;    // one byte per slot: a visible one that got its whole chunk in this join
    int32_t joined_slots_size;
    // Set by a pass that ended in the rendering state: the frame sends the
    // ready message.
    std::atomic<int32_t> ready_requested;
    std::atomic<int32_t> failed;       // a pass failed; the main thread reports it
    std::atomic<int32_t> passes;       // passes completed
    std::atomic<int32_t> dropped_records;  // records refused by the builder, all passes
    std::atomic<int32_t> stable_records_read;  // stable entities read into level-0 meshes
};

extern message_buffer_t message_buffer;

void MessageBufferInit( message_buffer_t *buffer );
// The buffer of the given size (MESSAGE_BUFFER_SIZE in the game). 0/1.
int32_t MessageBufferCreate( message_buffer_t *buffer, int32_t capacity );
void MessageBufferDestroy( message_buffer_t *buffer );
// A new join: the count and the slots that got data zeroed. Main thread,
// the builder idle. 0/1 (the slot marks are allocated for the window).
int32_t MessageBufferJoinReset( message_buffer_t *buffer, int32_t slot_count );

// Appends {length, message} under mutex 8. A chunk message (kinds 0 and 2)
// that does not fit waits for the mesh builder's drain with mutex 8
// released, the builder woken, about 1 ms per try (a message is at most
// 3,000,000 bytes and always fits an empty area). A refresh (kind 6) never
// waits: it is posted while the main thread holds the entity lists (mutex
// 11), which the builder may be waiting for; one that does not fit is
// dropped, the marks it would have served stay in the dirty words and the
// full buffer's records make the next pass rebuild. *dropped says so. 0/1.
int32_t AddMessageToBuffer( message_buffer_t *buffer, const uint8_t *message, int32_t length, bool *dropped );
// Empties the buffer under mutex 8: chunk messages not yet walked are lost,
// also those a pass running now has noted and not walked yet.
void MessageBufferPurge( message_buffer_t *buffer );

// Marks the face neighbours of a changed chunk: for each face bit of mask,
// the neighbour on that side (through the builder's window; outside it:
// skipped) gets the bit of its own face that touches this chunk. A
// neighbour without data gets the bit as well and keeps CHUNK_NO_DATA.
void MarkNeighbourChunksDirty( int32_t cx, int32_t cy, int32_t cz, int32_t level, int32_t mask );
// One whole-chunk record; one block-update record. The message starts with
// its kind; length is its size. NULL when it was applied (or lay outside the
// window), else why it was refused: nothing was written. While the client
// joins, a whole chunk of the visible cube counts once for its slot; one of
// the margin, or a slot's second copy, is stored without being counted.
const char *InterpretEyeSensor( message_buffer_t *buffer, const uint8_t *message, int32_t length );
const char *InterpretEyeBlockwiseSensor( message_buffer_t *buffer, const uint8_t *message, int32_t length );
// Ends the join when every visible chunk has come: rendering, and
// "joined. Rendering... " on the console. 0/1.
int32_t InterpretEyeSensorJoining( message_buffer_t *buffer );

// The rebuild steps a pass runs outside the join (UpdateChunks and
// UpdateMegaTocs, c_chunk_meshes.h); a test puts in stand-ins (null brings
// the real ones back).
typedef int32_t ( *mesh_rebuild_step_t )( void );
void MeshBuilderSetRebuildSteps( mesh_rebuild_step_t update_chunks, mesh_rebuild_step_t update_mega_tocs );

// A step a test puts into the pass right after it has followed the
// receiver's window, before it walks the records, to act there as the main
// thread would (null: none). It runs on the builder's thread with no
// numbered mutex held.
typedef void ( *mesh_pass_step_t )( void );
void MeshBuilderSetWindowFollowedStep( mesh_pass_step_t step );

// One pass of the mesh builder, on whichever thread builds. 0/1.
int32_t ClientChunkUpdateBuild( void );
// The frame's step (main thread): wakes the builder's thread (never waiting
// for its pass), or, with no thread, runs the pass here; then acts on a
// finished join (the ready step) and reports a failed pass. 0/1.
int32_t ClientChunkUpdateRun( void );
// The ready step, main thread: sends {4} (a refusal waits in the pending
// queue), puts the cursor in the middle of the window, zeroes the mouse's
// turn, enters the ready state and says so on the console. 0/1.
int32_t SendClientReadyMessage( void );
// Where the ready step puts the cursor; a test puts in a stand-in (null
// brings the window's back).
typedef void ( *cursor_warp_t )( int32_t x, int32_t y );
void MeshBuilderSetCursorWarp( cursor_warp_t warp );
// Worker 0's thread function.
void ClientChunkUpdateEntryPoint( void *unused );
// Starts worker 0 on ClientChunkUpdateEntryPoint (the worker table must
// exist). 0/1.
int32_t MeshBuilderStart( void );
// Waits for the builder's pass to end and stops its thread; harmless when it
// does not run.
void MeshBuilderStop( void );
bool MeshBuilderThreadRuns( void );
// Returns once the builder is idle (at once without its thread): the main
// thread may then rewrite what the builder reads unlocked (the window's
// creation and its centres at a position reset).
void MeshBuilderWaitIdle( void );

struct toc_t;
struct MArray;
// The stable entities of slot's list_stable (monster_lists holds one
// monster_list_entry_t per slot) into the chunk's terrain container, at their
// offsets inside the chunk. Holds mutex 11 while it reads the list and never
// leaves it locked. Records the models cannot draw are skipped and counted.
// 0/1.
int32_t RenderChunkStableEntities( toc_t *toc, int32_t slot, const MArray *monster_lists );
// What RenderChunkStableEntities draws each model with (DrawModel); a test
// puts a failing stand-in here to see the lock given back.
struct mat4_t;
struct client_model_subtype_t;
typedef int32_t ( *stable_draw_model_t )( toc_t *toc, mat4_t *matrix, const client_model_subtype_t *subtype,
                                          const float *control_values, float brightness, int32_t rendering_variant );
extern stable_draw_model_t stable_entities_draw_model;
