// The server's send queue: every message to a client that is not a sensor
// waits here, in the order it was made, until the pass's output step hands it
// to the message layer.
//
// One queue for the whole server end, each entry tagged with the socket it is
// for. The output step (ServerSendQueued) hands entries over oldest first and
// stops at the first one the layer refuses: that one and every later one keep
// waiting, the connection is marked blocked, and while it is blocked the
// world's clock and the simulation stand still. So nothing is ever lost or
// overtaken when a slow client leaves every outgoing slot unacknowledged, and
// nothing the client must see (a start, a pause, an escape mode, a menu) is a
// fatal refusal any more.
//
// Two kinds of message only say which state the client must end up in, and a
// newer one makes a waiting older one pointless: a later 15 or 16 takes the
// place of a waiting 15 or 16 of its socket, a later server menu (4) the place
// of a waiting menu. A spell that switches the escape mode or sends a menu in
// a loop therefore leaves at most one waiting, whatever it does.
//
// Sensor messages (0, 1, 2, 3, 5) never come here: they stay in their sensor
// and are refilled in a later pass.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct InteractiveSocket;

// One waiting message.
struct pending_send_t {
    int32_t socket_index;  // 0 .. 3; -1: no socket (a reply before one opened)
    int32_t type;          // the message's int32 type, its first four bytes
    MArray payload;        // uint8: the whole message
};

// The message (its type first, 4 to MAX_TRANSMISSION_SIZE bytes, else a
// fatal assertion) queued for the socket (NULL: none), after the replacement
// rules above. 0, or 1 when memory ran out (the queue is as before).
int32_t ServerQueueSend( const InteractiveSocket *socket, const uint8_t *payload, int32_t size );
// A message that is its type alone.
int32_t ServerQueueSendTypeOnly( const InteractiveSocket *socket, int32_t type );
// Hands the waiting messages to the message layer, oldest first, at normal
// priority. A refusal stops the hand-over and sets the connection blocked (1).
// Without a client end (tests, tools) every message counts as sent.
void ServerSendQueued( void );
// Waiting messages.
int32_t ServerQueuedCount( void );
// The i-th waiting message, oldest first (0 .. count - 1).
const pending_send_t *ServerQueuedAt( int32_t i );
// Drops what waits for that socket (a slot that empties has no client left to
// tell).
void ServerQueueForgetSocket( const InteractiveSocket *socket );
// Drops everything and frees the queue's memory.
void ServerQueueEmpty( void );

// For the tests only, never set in a game: the message layer is taken to
// refuse every send, as it does when the client leaves every outgoing slot
// unacknowledged.
extern bool server_send_refuse_test;
