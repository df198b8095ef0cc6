// The bodies of the messages the server sends to its clients, written once
// here with the code that builds them. Every body starts with its int32 type;
// every field is little-endian.
//
// Position reset (SERVER_MESSAGE_POSITION_RESET, 112 bytes: the type and 27
// int32):
//
//   0    int32      10
//   4    3 x int32  the client's visible radius in chunks: 3, 3, 3
//   16   3 x int32  the send hysteresis in chunks: 1, 1, 1
//   28   3 x int32  the saved body's chunk minus the spawn chunk (x, y, z);
//                   0, 0, 0 without a saved body
//   40   18 x int32 for each level l = 1 .. 6, x, y, z: ((s >> l) << l) - s,
//                   s the spawn chunk's coordinate on that axis (arithmetic
//                   shifts): how far the spawn chunk sits from the origin of
//                   the level-l chunk that holds it, in level-0 chunks
//
// Stop (SERVER_MESSAGE_STOP, 4 bytes): the type alone. The client leaves the
// game and goes back to its main menu.
//
// The type alone (4 bytes) too: 9 the connection accepted, 12 pause, 13
// start, 15 the Escape key cancels a placement from now on, 16 it opens the
// menu again.
//
// Client menu (SERVER_MESSAGE_CLIENT_MENU, 12 bytes): int32 17, int32 the
// client menu's id, int32 1 (the client pauses the game while it shows).
//
// Remove the player's entity (SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY, 8
// bytes): int32 18, int32 the stopping reason (only 1, the body died, is
// sent).
//
// Error (SERVER_MESSAGE_ERROR, 8 bytes): int32 19, int32 the type of the
// client message that came at the wrong moment (3 join or 4 ready).
//
// A send waits in the server's send queue (s_send_queue.h) for the pass's
// output step, tagged with the socket it is for, and goes out as a long
// transmission of normal priority; one the message layer refuses waits there
// with the world held until the client catches up. A server without a client
// end (the tests, the tools) has nobody to tell: the message counts as sent.
#pragma once

#include <cstdint>

#include "cs_ucid.h"

struct InteractiveSocket;

#define SERVER_MESSAGE_POSITION_RESET 10
#define SERVER_MESSAGE_POSITION_RESET_SIZE 112
#define SERVER_MESSAGE_STOP 11
#define SERVER_MESSAGE_STOP_SIZE 4

// The client's window of chunks around the player and its hysteresis, as
// the position reset tells them.
#define POSITION_RESET_VISIBLE_TERRAIN 3
#define POSITION_RESET_SEND_HYSTERESIS 1

// The position reset for a player whose spawn chunk is spawn (level 0) and
// whose saved body lies in body (level 0; NULL: no saved body).
void ServerMessagePositionReset( const ucid_t *spawn, const ucid_t *body,
                                 uint8_t out[ SERVER_MESSAGE_POSITION_RESET_SIZE ] );
// ((s >> level) << level) - s with arithmetic shifts: the spawn coordinate's
// offset from the start of its level-`level` chunk, 0 or negative.
int32_t PositionResetAlignment( int32_t s, int32_t level );
// The stop message.
void ServerMessageStop( uint8_t out[ SERVER_MESSAGE_STOP_SIZE ] );
// A message that is its type alone.
void ServerMessageTypeOnly( int32_t type, uint8_t out[ 4 ] );
#define SERVER_MESSAGE_CLIENT_MENU_SIZE 12
void ServerMessageClientMenu( int32_t menu, uint8_t out[ SERVER_MESSAGE_CLIENT_MENU_SIZE ] );
#define SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY 18
#define SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY_SIZE 8
void ServerRemoveInteractiveEntityMessage( int32_t stopping_reason,
                                           uint8_t bytes[ SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY_SIZE ] );
#define SERVER_MESSAGE_ERROR_SIZE 8
void ServerMessageError( int32_t refused_type, uint8_t out[ SERVER_MESSAGE_ERROR_SIZE ] );

// Queues a whole message for the socket's client (see above). 0, or 1 with a
// trace frame when memory ran out.
int32_t ServerMessageSend( const InteractiveSocket *socket, const uint8_t *payload, int32_t size );
// The position reset of a socket: its spawn chunk, and its saved body's
// chunk while monster_eid holds one. 0/1.
int32_t ServerSendPositionReset( const InteractiveSocket *socket );
// The stop message to one client. 0/1.
int32_t ServerSendStop( const InteractiveSocket *socket );
