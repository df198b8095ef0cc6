// The chunk mesh builder's input: a buffer of the server's chunk messages,
// records of int32 length then the message (its int32 kind first: 0 a whole
// chunk, 2 block updates, 6 a refresh of the stable entities, kind alone),
// filled by the main thread and drained by the mesh builder under mutex 8.
//
// The meshes themselves land with the drawing passes; until then a run of the
// builder follows the receiver's window centre, stores the chunks into their
// slots through its own copy of the window, counts them while the client
// joins and reads the stable entities of the slots marked for it.
//
// The builder runs on worker 0's thread when it was started, else inside the
// frame. Either way it never changes the client's state, writes the console
// or sends: it leaves its outcome in the buffer record (under mutex 8) and
// the frame's step on the main thread acts on it (joined: rendering; a run
// after that: ready, with the ready message).
#pragma once

#include <cstdint>

#define MESSAGE_BUFFER_SIZE 20000000
#define MESH_MESSAGE_CHUNK 0
#define MESH_MESSAGE_BLOCK_UPDATES 2
#define MESH_MESSAGE_REFRESH 6
#define EYE_SENSOR_SIZE 16404
#define BLOCK_UPDATE_RECORD_SIZE 24

struct message_buffer_t {
    uint8_t *data;
    int32_t used;
    int32_t capacity;
    // Under mutex 8, shared by the main thread and the builder.
    int32_t state;          // the client's state as the main thread last handed it on
    int32_t joined_chunks;  // chunks counted while joining
    uint8_t joined;         // the count reached the window's; the main thread takes it
    uint8_t failed;         // a run failed; the main thread reports it
    int32_t runs;           // runs completed
    int32_t stable_records_read;  // stable entities read for marked slots, all runs
    // Main thread only.
    int32_t rendering_since_run;  // runs when the client began rendering
};

extern message_buffer_t message_buffer;

void MessageBufferInit( message_buffer_t *buffer );
// The buffer of the given size (MESSAGE_BUFFER_SIZE in the game). 0/1.
int32_t MessageBufferCreate( message_buffer_t *buffer, int32_t capacity );
void MessageBufferDestroy( message_buffer_t *buffer );

// Appends {length, message} under mutex 8. A chunk message (kinds 0 and 2)
// that does not fit waits for the mesh builder's drain, the mutex released;
// a refresh (kind 6, posted by the main thread while it holds the entity
// lists, which the builder may wait for) never waits: it is dropped and the
// marks it would have served stay set for the next one. *dropped says so.
// 0/1.
int32_t AddMessageToBuffer( message_buffer_t *buffer, const uint8_t *message, int32_t length, bool *dropped );
// Empties the buffer under mutex 8: chunk messages not yet drained are lost.
void MessageBufferPurge( message_buffer_t *buffer );

// One run of the mesh builder, on whichever thread builds: the window
// followed, the buffer drained, the marked slots' stable entities read. 0/1.
int32_t ClientChunkUpdateBuild( void );
// The frame's step (main thread): acts on what earlier runs left, then wakes
// the builder's thread (never waiting for its job), or, with no thread,
// runs the builder here and acts on that run too. 0/1.
int32_t ClientChunkUpdateRun( void );
// Worker 0's thread function.
void ClientChunkUpdateEntryPoint( void *unused );
// Starts worker 0 on ClientChunkUpdateEntryPoint (the worker table must
// exist). 0/1.
int32_t MeshBuilderStart( void );
// Waits for the builder's jobs to end and stops its thread; harmless when it
// does not run.
void MeshBuilderStop( void );
bool MeshBuilderThreadRuns( void );
// Returns once the builder is idle (at once without its thread): the main
// thread may then rewrite what the builder reads unlocked (the window's
// creation and its centres at a position reset).
void MeshBuilderWaitIdle( void );
// Sends {4}, normal priority, and enters the ready state. 0/1.
int32_t SendClientReadyMessage( void );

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
