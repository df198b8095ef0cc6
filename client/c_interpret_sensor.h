// The server's messages at the client: each is checked against the client's
// state and its own size, moves the client through its connection states and
// hands its data to the chunk window, the entity and sound lists, the heads-up
// display, the menus and the mesh builder.
//
// Server messages are outside input: one that does not fit the state or its
// own layout is refused whole. Nothing of it is applied, the console shows
// "Error while interpreting server message" and the client log tells the
// type, the size, the state and why. A message whose serialized arrays are
// short or malformed gets the same console line.
#pragma once

#include <cstdint>

#define SERVER_MESSAGE_EYE_SENSOR 0
#define SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR 1
#define SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR 2
#define SERVER_MESSAGE_SOUND_SENSOR 3
#define SERVER_MESSAGE_SERVER_MENU 4
#define SERVER_MESSAGE_TIME_SENSOR 5
#define SERVER_MESSAGE_UI_DATA 7
#define SERVER_MESSAGE_HUD_MESSAGES 8
#define SERVER_MESSAGE_ACCEPT_CONNECTION 9
#define SERVER_MESSAGE_POSITION_RESET 10
#define SERVER_MESSAGE_STOP 11
#define SERVER_MESSAGE_PAUSE 12
#define SERVER_MESSAGE_START 13
#define SERVER_MESSAGE_POSITION_JUMP 14
#define SERVER_MESSAGE_ESCAPE_CONTROL_START 15
#define SERVER_MESSAGE_ESCAPE_CONTROL_END 16
#define SERVER_MESSAGE_CLIENT_MENU 17
#define SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY 18
#define SERVER_MESSAGE_ERROR 19

#define SERVER_MESSAGE_INTERPRET_ERROR_TEXT "Error while interpreting server message"
#define POSITION_RESET_SIZE 112
#define REMOVE_ON_DEATH 1
// The one client command a server menu may run when it opens.
#define SERVER_MENU_OPEN_COMMAND_ALLOWED "menu_adjust_number"

// The receive callback of the client's end: one whole message (int32 type,
// then the body). 0, or 1 when a step failed (allocation, console).
int32_t ClientInterpretMessage( const uint8_t *payload, int32_t size );

// Messages since the start refused whole (for tests and the fuzz target).
extern int32_t client_refused_messages;
