// Sensors: what the server tells each player's client about the world after
// every pass.
//
// A socket has six output buffers (Sensor, in s_interactive_socket.h), each
// holding one whole message until the message layer takes it: the eye (one
// terrain chunk), the position and entities, the block updates, the sounds,
// the server menu and the time of day. ServerPostUpdatedWorld refills them
// from the world and hands the full ones over; a sensor message the layer
// refuses stays in its buffer and goes in a later pass, so nothing of it is
// lost and nothing overtakes it.
//
// Wire forms (int32 type first, little-endian, positions of chunks relative
// to the socket's spawn chunk at the chunk's own level, x - (spawn.x >> l)):
//
//   eye (0), 16,404 bytes, low priority
//     0    int32      0
//     4    3 x int32  chunk x, y, z (relative)
//     16   int32      level 0 .. 6
//     20   4096 int32 the chunk's block values; all 0 outside the world
//
//   position and entities (1), normal priority
//     0    int32      1
//     4    int64      the world's tick when it was built
//     12   int32      the player's own index in the visible entities, -1 none
//     16   3 x float  the player entity's eye offset (0.1234 each without one)
//     28   4 x int16  the target's chunk x, y, z (relative) and level;
//                     0 without a target
//     36   int32      the target's index in its chunk list, -1 none
//     40   uint8      1: the stable list; then 3 zero bytes
//     44   int32      1: the target is within reach
//     48   int32      highlight kind, 0 nothing highlighted
//     52   3 x int32  the highlighted face's chunk (relative), 0 without
//     64   float      the temperature where the player stands
//     68   2 x uint16 stamina, spirit
//     72   int32      the entity's energy >> 8
//     76   six arrays (int32 count, int32 element size, the elements):
//          highlighted faces (52), virtual entities (60, s_interactive_socket.h),
//          removed volatile and removed stable entities (16: 3 x int16 chunk
//          relative, int16 level, int32 index, uint8 list, 3 zero bytes),
//          removed chunks (8: 3 x int16 relative, int16 level), visible
//          entities (92, s_vision.h)
//
//   block updates (2), normal priority: int32 2, int32 count, then count
//     records of six int32: chunk x, y, z (relative), level, block index
//     0 .. 4095, the block's value now
//
//   sound (3), normal priority: int32 3, int32 chunk count, then per chunk
//     3 x int16 the level-0 chunk less the spawn chunk, int16 level 0, int32
//     notification count, and the chunk's pending notification bytes
//
//   time (5), 12 bytes, low priority: int32 5, float daytime (fraction of a
//     day), int32 1 when the player's entity is conscious, else 2
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_ucid.h"

struct InteractiveSocket;
struct Sensor;

#define SERVER_MESSAGE_EYE_SENSOR 0
#define SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR 1
#define SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR 2
#define SERVER_MESSAGE_SOUND_SENSOR 3
#define SERVER_MESSAGE_TIME_SENSOR 5

#define EYE_SENSOR_MESSAGE_SIZE 16404
#define POSITION_AND_ENTITIES_HEADER_SIZE 76
#define BLOCKWISE_RECORD_SIZE 24
#define SOUND_CHUNK_HEADER_SIZE 12
#define TIME_SENSOR_MESSAGE_SIZE 12

// A chunk with this many changes waiting goes whole through the eye instead
// of block by block.
#define BLOCKWISE_RESEND_THRESHOLD 20

// The time message's second field.
#define TIME_SENSOR_CONSCIOUS 1
#define TIME_SENSOR_UNCONSCIOUS 2

// The eye offset a socket without an entity reports.
#define SENSOR_NO_EYE_OFFSET 0.1234f

// Every joining or playing socket, in order, after the pass's simulation:
//
//   playing  the eye chunk is the body's (none without a body); unless the
//            connection was freed from a block in this pass (nothing was
//            simulated: what waits goes first), a conscious body gets its
//            position and entities, block updates and sounds refilled (each
//            sensor that is empty), and every body its time (2 while
//            unconscious); message 1 goes (refused: blocked), the HUD tree
//            when it changed, 2 and 3 (refused: blocked) and 5 (refused: it
//            waits); then the eye step while nothing is blocked
//   joining  only the eye step, from the body's chunk or the spawn chunk
//
// The eye step sends chunk after chunk while the layer takes them; a refused
// chunk stays in the eye sensor for a later pass. Called by the output step
// while the world runs or is suspended; freed is whether that step found the
// connection freed from a block since the last pass: the messages that
// waited then go before anything new is built. 0, or 1 with a trace frame.
int32_t ServerPostUpdatedWorld( bool freed );

// The eye sensor's marks realigned on the eye chunk (level 0), then, when
// the sensor is empty, the next marked chunk (finest level first, the inner
// 7 x 7 x 7 of each level, z, y, x) put into it. 0/1.
int32_t SensorUpdateEye( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye );
// Message 1 from the socket's vision; the vision's lists are emptied after
// (the highlighted faces and the virtual entities stay). The sensor must be
// empty. 0/1.
int32_t SensorUpdatePositionAndEntities( Sensor *sensor, InteractiveSocket *socket );
// Message 2 from the changed blocks around the eye chunk at every level;
// only when something changed. A chunk with BLOCKWISE_RESEND_THRESHOLD
// changes or more, or one the terrain marked for a full resend, is marked
// for the eye instead. The sensor must be empty. 0/1.
int32_t SensorUpdateEyeBlockwise( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye );
// Message 3 from the pending sound notifications of the inner level-0
// chunks; only when some chunk has some. The sensor must be empty. 0/1.
int32_t SensorUpdateSound( Sensor *sensor, InteractiveSocket *socket );
// Message 5 when the sensor is empty. 0/1.
int32_t SensorUpdateTime( Sensor *sensor, bool conscious );

// Hands a full sensor's message to the message layer at the priority;
// *accepted tells whether it took it (the sensor is then empty). An empty
// sensor is skipped (accepted). A server end with no client joined has
// nobody to send to: the message counts as taken.
void ServerSendSensorData( Sensor *sensor, int32_t priority, bool *accepted );
// Whether the server's end has a client to send to.
bool ServerHasClientEnd( void );
