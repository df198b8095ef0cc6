// Vision and hearing: what entities see of the world around a player.
//
// The visible cube is the inner 7 x 7 x 7 of level 0 of a player's active
// context, the part of the world the simulation runs for that player. Two
// users walk it:
//   - the player's real sensor, once per tick: the entities to send to the
//     client (incrementally: only the chunks that came into view and the
//     entities changed since the last send are copied, while every entity is
//     counted), the sounds of chunks that came into view posted again, and
//     the chunks whose entities the client must drop when the cube moves;
//   - "list visible" of a script: every entity of the cube, judged reachable
//     or not and on the listing entity's eyeline or not, filtered by the
//     thread's filters, sorted, capped.
//
// Grid cell of a chunk of the cube: i + 9 j + 81 k, i along x, j along y,
// k along z, each 1 .. 7 (the cell of the active context's level 0).
//
// Visible-entity record (visible_entity_t, 92 bytes; the position-and-entities
// message carries the array as raw bytes, so this layout is part of that
// message and its padding is zero):
//
//   0   3 float   position
//   12  4 float   orientation
//   28  float     head_tilt
//   32  6 float   pose: walk_state[ 1 .. 6 ]
//   56  int32     type
//   60  int32     model_variant
//   64  int32     1 stable list, 0 volatile
//   68  3 int16   chunk cx, cy, cz less the socket's reference chunk (spawn_ucid)
//   74  int16     the chunk's mipmap level
//   76  int32     index in its chunk list
//   80  uint8     1 stable list, 0 volatile
//   81  3 bytes   zero
//   84  uint8     1: the player's own entity or inside its inventory
//   85  3 bytes   zero
//   88  int32     icon_variant
//
// Bytes 68 .. 83 are the entity's offline reference relative to the
// reference chunk.
//
// Server thread only, inside the world step or a script's instruction.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "s_active_context.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

struct InteractiveSocket;
struct simulation_thread_t;

#define VISIBLE_CUBE_MIN 1
#define VISIBLE_CUBE_MAX 7

// Reach of an entity without hands, and the factor on the hand reach of one
// that can hold things (CAP_PARENT_HOLD).
#define VISION_REACH_DEFAULT 2.0f
#define VISION_REACH_HAND_FACTOR 3.3f
// How far the eyeline searches for the entity pointed at.
#define VISION_EYELINE_REACH 12.0f

// Caps of "list visible": without sort orders, and with some.
#define LIST_VISIBLE_MAX_UNSORTED 100
#define LIST_VISIBLE_MAX_SORTED 10

struct VisibleCubeIterator {
    int32_t idx;      // grid cell i + 9 j + 81 k
    int32_t i, j, k;  // 1 .. 7
    Chunk3d *wt;      // the current chunk
};

struct visible_entity_t {
    float position[ 3 ];
    float orientation[ 4 ];
    float head_tilt;
    float pose[ 6 ];
    int32_t type;
    int32_t model_variant;
    int32_t stable;  // 1 stable list
    int16_t cx, cy, cz;  // relative to the reference chunk
    int16_t m;
    int32_t entity_idx;
    uint8_t list;  // 1 stable list
    uint8_t padding1[ 3 ];
    uint8_t self_or_inventory;
    uint8_t padding2[ 3 ];
    int32_t icon_variant;
};
static_assert( sizeof( visible_entity_t ) == 92, "a visible-entity record is 92 bytes" );

// What a player's socket keeps of its vision between ticks.
struct socket_vision_t {
    // Where and when vision last reached the client. Both move only when a
    // position message that carried a vision is taken (SocketVisionSent):
    // while the body sleeps the client keeps the view it had, and the first
    // vision after the wake compares with that view, not with where the
    // body lay meanwhile.
    ucid_t vision_last_sent_ucid;   // cube centre at the last send; any part < 0: none
    int64_t vision_last_sent_tick;  // 0 before the first send
    // The cube's centre of the vision gathered since the last send, and of
    // the one the waiting position message carries; any part < 0: none.
    ucid_t gathered_ucid;
    ucid_t message_ucid;
    // Every chunk goes whole at the next vision: a reset (a change of body)
    // or a view that moved twice while no vision went out. It waits for the
    // senses to run, which they do only for a conscious body.
    uint8_t whole_pending;
    MArray is_visible_entities;     // visible_entity_t, gathered since the last send
    int32_t visible_entities_self_idx;  // the player's own record in it, -1 none
    int32_t nb_visible_entities;    // entities of the cube counted, sent or not
    MArray removed_chunks;          // ucid_t relative to the reference chunk: left the view
    eid_t target;                   // the entity on the eyeline (its own chunk id), index -1 none
    int32_t target_in_reach;        // 1 when the target is within the player's reach
};

// Empty, nothing sent yet, no target; allocates nothing.
void SocketVisionInit( socket_vision_t *vision );
// The position message about to be built takes the gathered vision's centre
// (none when the senses did not run since the last one).
void SocketVisionMessageBuilt( socket_vision_t *vision );
// The waiting position message was taken at tick: when it carried a
// vision, that vision's tick and centre are the last sent. A message
// without one (an unconscious pass's, the pass a body woke in another
// player's step) leaves them: what changed meanwhile is still to be sent.
void SocketVisionSent( socket_vision_t *vision, int64_t tick );
// The two arrays made (cannot fail today). 0.
int32_t SocketVisionCreate( socket_vision_t *vision );
void SocketVisionDestroy( socket_vision_t *vision );

// --- The visible cube --------------------------------------------------------------

// At (1, 1, 1) or the first loaded chunk after it. The context's centre must
// be valid and some chunk of the cube loaded (fatal otherwise).
void VisibleCubeIteratorInit( VisibleCubeIterator *it, const ActiveContext *context );
// The next loaded chunk in the order i, then j, then k; false after (7, 7, 7).
bool VisibleCubeIteratorNext( VisibleCubeIterator *it, const ActiveContext *context );

// --- Reach ---------------------------------------------------------------------------

// 2.0, or 3.3 x the hand reach of both hands with CAP_PARENT_HOLD.
float EntityGetVisionReach( const entity_t *entity );
// Whether other lies strictly within the reach of entity: same 27-chunk
// neighbourhood and squared distance below the reach's square.
bool EntityIsWithinVisionReach( const neid_t *entity, const neid_t *other );

// --- The player's real sensor --------------------------------------------------------

// Once per tick for a conscious player entity with a vision or hearing
// sensor, with the simulation context's neighbourhood set on the player's
// chunk: what the player points at (the eyeline within 12 blocks) kept on
// the socket with the interface refreshed from it, whether that target is
// within reach, then the visible entities and the hearing of the cube
// (ISSensorVisionAndHearingAllChunks). The socket's records must have been
// taken by the last send (empty, no self index, no count). 0/1.
int32_t RealSensorVisionAndHearing( InteractiveSocket *socket, const neid_t *player, simulation_thread_t *thread,
                                    bool reset );

// Steps 2 and 4 of the sensor: the socket's eyeline target becomes target (a
// null chunk: none), and whether it lies within the player's reach.
void ISSensorVisionSetTarget( InteractiveSocket *socket, const neid_t *player, const neid_t *target );
// Every chunk of the cube through ISSensorVisionOneChunk, send-all for a
// reset, before the first send or for a chunk new along some axis since the
// last send; the hearing of a chunk sent whole is flushed. The last-sent
// centre must be valid unless every chunk goes whole. 0/1.
int32_t ISSensorVisionAndHearingAllChunks( MArray *list, InteractiveSocket *socket, bool reset );
// Counts every entity of the chunk and appends the record of each one that
// changed since the last send (every one with send_all), unless it lies in a
// closed container. 0/1.
int32_t ISSensorVisionOneChunk( MArray *list, Chunk3d *chunk, InteractiveSocket *socket, bool send_all );
// Empties the chunk's pending sound notifications and posts every sound
// handle again as new. 0/1.
int32_t ISSensorHearingOneChunkFlushAll( Chunk3d *chunk );

// Before the active context moves to the player's chunk: every chunk of the
// current cube that leaves the view is added to removed_chunks (an
// unconscious player's list grows until its next position message carries
// it). Before the first send, with no last-sent centre yet, nothing is
// listed. 0/1.
int32_t InteractiveSocketRealSensorClearOldChunks( InteractiveSocket *socket );
// On a vision reset: every loaded chunk of the cube is added to
// removed_chunks when the player's entity has a vision or hearing sensor.
// 0/1.
int32_t InteractiveSocketRealSensorClearAllChunks( InteractiveSocket *socket );

// --- "list visible" ------------------------------------------------------------------

// The most entries a list may keep: a maximum above 0 capped at 100 without
// sort orders and 10 with some; 0 (and, from a script, anything below) gives
// 100 without sort orders and 1 with some.
int32_t ListVisibleCap( int32_t maximum, int32_t nb_sorts );
// "list visible": empties list (vm_tmp_entity_t) and fills it with the
// entities of the socket's visible cube that pass the filters, each judged
// within the running entity's reach or not and on its eyeline or not, at
// their sorted place, at most ListVisibleCap( maximum, sorts ) of them.
// socket: the script host's, or the simulation context's parent socket. 0/1.
int32_t ListVisibleFilterAndSort( const neid_t *running, MArray *list, const MArray *filters, const MArray *sorts,
                                  int32_t maximum, simulation_thread_t *thread, InteractiveSocket *socket );
// Step of ListVisibleFilterAndSort: every entity of the socket's cube (the
// running one included) with its relation code, through the filters, into
// list (vm_tmp_entity_t, emptied first) at its sorted place, cut to cap.
// on_eyeline: the entity in front of the running one (null chunk: none). 0/1.
int32_t VMSensorVisionAllChunks( const neid_t *running, MArray *list, const MArray *filters, const MArray *sorts,
                                 int32_t cap, InteractiveSocket *socket, const neid_t *on_eyeline );
