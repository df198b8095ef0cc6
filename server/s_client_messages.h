// The client's messages as the server reads them: their forms, the checks
// that come before any use, and the intake of the player's commands.
//
// Client -> server (int32 type, then the body, little-endian):
//
//   1  connect    no body (any size)
//   2  load game  int32 mode: 0 new game, 1 load, 2 respawn      8 bytes
//   3  join       no body (any size)
//   4  ready      no body (any size)
//   5  realtime   uint32 movement flags, float pitch delta,      16 bytes
//                 float yaw delta (realtime path)
//   6  command    the text in UTF-8 and its NUL                  text + 5
//
// The client is another program as far as the server is concerned: any of
// these may come malformed, at the wrong moment or more than once. Such a
// message is refused, never trusted: it is dropped, counted, and the server
// log gets its type, its size and why (ServerRefuseClientMessage). Nothing in
// the game changes, and the server goes on.
#pragma once

#include <cstdint>

struct InteractiveSocket;

#define CLIENT_MESSAGE_CONNECT 1
#define CLIENT_MESSAGE_LOAD_GAME 2
#define CLIENT_MESSAGE_JOIN 3
#define CLIENT_MESSAGE_READY 4
#define CLIENT_MESSAGE_REALTIME 5
#define CLIENT_MESSAGE_COMMAND 6

#define CLIENT_MESSAGE_LOAD_GAME_SIZE 8
#define CLIENT_MESSAGE_REALTIME_SIZE 16
// A command's text and its NUL: 1,000 characters at most.
#define CLIENT_COMMAND_BYTES_MAX 1001

// Why a client message is refused (0: it is not).
#define CLIENT_REFUSAL_NONE 0
#define CLIENT_REFUSAL_TOO_SHORT 1          // fewer than 4 bytes
#define CLIENT_REFUSAL_UNKNOWN_TYPE 2       // a type outside 1 .. 6
#define CLIENT_REFUSAL_NO_SOCKET 3          // anything but a connect before the connection
#define CLIENT_REFUSAL_WRONG_SIZE 4         // a load that is not 8 bytes, a realtime packet not 16
#define CLIENT_REFUSAL_BAD_MODE 5           // a load mode outside 0 .. 2
#define CLIENT_REFUSAL_NOT_FINITE 6         // a realtime delta that is no number
#define CLIENT_REFUSAL_MALFORMED_COMMAND 7  // empty, no NUL in the bytes, more than 1,001 bytes
#define CLIENT_REFUSAL_BAD_UTF8 8           // a command that does not start with a UTF-8 character
#define CLIENT_REFUSAL_CONNECTED 9          // a connect from a client that has its socket
#define CLIENT_REFUSAL_GAME_IN_PROGRESS 10  // a connect while the world holds a game
#define CLIENT_REFUSAL_NO_FREE_SOCKET 11    // a connect with the four sockets taken
#define CLIENT_REFUSAL_JOIN_STATE 12        // a join from a socket not connected, or with a body
#define CLIENT_REFUSAL_READY_STATE 13       // a ready from a socket that is not joining
#define CLIENT_REFUSAL_LOAD_STATE 14        // a load from a socket that is not connected

// What the server log and the tests read for a refusal: a short clause.
const char *ClientRefusalText( int32_t refusal );

// A message read: what its body says, for the type it has.
struct client_message_t {
    int32_t type;
    int32_t size;             // the whole payload, type included
    int32_t mode;             // load game
    uint32_t motion_flags;    // realtime
    float pitch_delta;        // realtime
    float yaw_delta;          // realtime
    bool dropped;             // realtime outside a running world: ignored, not refused
};

// Reads and checks one payload against its form, given whether the client has
// a socket and the world's state (the realtime checks depend on it):
// CLIENT_REFUSAL_TOO_SHORT, _NO_SOCKET, _UNKNOWN_TYPE (in that order), then
// _WRONG_SIZE and _BAD_MODE for a load, and for a realtime packet in a running
// world _WRONG_SIZE and _NOT_FINITE; a realtime packet in any other world
// state is dropped (message->dropped) whatever its size. A command's text is
// checked by ServerProcessCommand. Returns the refusal, CLIENT_REFUSAL_NONE
// when the message may be used; *message is filled as far as it was read.
int32_t ClientMessageRead( const uint8_t *payload, int32_t size, bool has_socket, int32_t world_state,
                           client_message_t *message );

// The socket of the local client: the first connected (or further) socket
// whose peer is LOCAL_CLIENT_PEER_ID; NULL before the connection.
InteractiveSocket *ServerClientSocket( void );

// A refused message: the server log gets "Refused client message of type %d
// (%d bytes): %s.", and the count of refusals rises (the socket's, when there
// is one, and the server's total).
void ServerRefuseClientMessage( InteractiveSocket *socket, int32_t type, int32_t size, int32_t refusal );
// Every client message refused since the server started (or the tests last
// reset it).
extern int64_t client_messages_refused;

// What the player reads on the console.
#define SERVER_MALFORMED_COMMAND_TEXT "Malformed command, ignored.\n"
#define SERVER_NO_ACTIVE_PLAYER_TEXT "There is no active player.\n"
#define SERVER_PLAYER_NOT_ACCEPTING_TEXT "The player entity does not accept commands.\n"

// The intake of a command message: bytes are what follows the type, count
// their number, socket the client's (NULL is a broken invariant). A malformed
// command (see CLIENT_REFUSAL_MALFORMED_COMMAND and _BAD_UTF8) sets *refusal,
// tells the player SERVER_MALFORMED_COMMAND_TEXT and runs nothing; the caller
// counts the refusal. Otherwise:
//
//   "$..."        the rest runs at once as a server command
//                 (ServerSingleCommand), whatever the world's and the
//                 socket's states
//   world not running          SERVER_NO_ACTIVE_PLAYER_TEXT
//   socket playing             queued for the body's next step; a fourth
//                              waiting one is dropped with
//                              INTERACTIVE_SOCKET_COMMAND_QUEUE_FULL_TEXT
//   running, socket not playing
//                              "menu_close" dropped silently, anything else
//                              SERVER_PLAYER_NOT_ACCEPTING_TEXT
//
// 0, or 1 after a failure of the program (memory, a console write, a server
// command that failed).
int32_t ServerProcessCommand( const uint8_t *bytes, int32_t count, InteractiveSocket *socket, int32_t *refusal );
