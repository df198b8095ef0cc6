// The client: the record of the main thread's half of the game, its creation,
// its per-frame loop and its destruction.
//
// For now a frame keeps the window alive and answers the quit key; the world,
// the interface and the connection to the server join the frame as they land.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_mstring.h"
#include "cs_network.h"
#include "sys_window.h"

// Cursor show or hide calls tried before giving up on reaching the wanted state.
#define MAX_CURSOR_ATTEMPTS 15

// Interface mode flags.
#define CLIENT_INTERFACE_MENU_SHOWN_MASK 0x3u  // bits 0-1: a menu is shown
#define CLIENT_INTERFACE_MENU_MAIN 0x1u        // the main menu, where every game starts
#define CLIENT_INTERFACE_MODEL_EDITOR_SHOWN 0x4u

// Frames run back to back when the display does not wait for vertical sync;
// this keeps an idle client from taking a whole core.
#define CLIENT_FRAME_MIN_MILLISECONDS 8

struct mouse_cursor_t {
    uint8_t cursor_shown;
    uint8_t cursor_restore_pending;  // put the cursor back as it was when the window is activated again
    uint8_t cursor_shown_before;     // its state when the window lost the focus
};

struct client_t {
    // Set by the entry before ClientCreate: the game window's procedure.
    sys_window_procedure_t window_procedure;
    sys_window_t *window;
    FILE *log;
    network_connection_t nc;  // the client's end of the message layer
    uint64_t frame_counter;
    uint64_t last_frame_start_ns;

    // Written by the window procedure and the keyboard, read by the frame.
    uint8_t keys[ 256 ];  // by virtual-key code; 1 while down
    int32_t typed_char;   // the last character typed, 0 when none
    int32_t typed_char_companion;
    uint8_t being_resized;
    int16_t pending_width;
    int16_t pending_height;
    uint8_t mouse_look;
    uint8_t mouse_recentre_pending;
    uint8_t minimized;
    int32_t mouse_x;
    int32_t mouse_y;
    int32_t wheel;
    int32_t caps_lock_release_pending;
    uint8_t menu_mouse_still;
    float pitch_delta;  // realtime input, sent to the server each frame
    float yaw_delta;
    mouse_cursor_t cursor;

    // Read by the window procedure and the keyboard.
    int32_t width;  // of the window's drawable area
    int32_t height;
    uint32_t interface_mode_flags;
    uint8_t console_shown;
    uint8_t model_editor_active;
    int32_t config_mouse_sensitivity;  // configuration "mouse_sensitivity"
    uint8_t config_mouse_invert_y_axis;  // configuration "mouse_invert_y_axis"
};

extern client_t client;

// Every field empty; cannot fail.
void ClientInit( client_t *client_record );
// Log, window, keyboard. 0/1.
int32_t ClientCreate( client_t *client_record );
// One frame. Clears *quit first and sets it when the player asked to quit. 0/1.
int32_t ClientMainLoop( uint8_t *quit );
// Frees what ClientCreate made; harmless on a client that was only initialised.
void ClientDestroy( client_t *client_record );
// The receive callback of the client's network end: one whole message from
// the server (int32 type, then the body). 0/1.
int32_t ClientInterpretMessage( const uint8_t *payload, int32_t size );
// A new size for the drawable area; zero or unchanged sizes do nothing. Problems
// go to the error text. 0/1.
int32_t ClientResize( int16_t width, int16_t height, MString *error );

void InputMouseHideCursor( mouse_cursor_t *cursor );
void InputMouseShowCursor( mouse_cursor_t *cursor );
