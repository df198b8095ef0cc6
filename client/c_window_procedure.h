// The game window's procedure (see c_window_procedure.cpp).
#pragma once

#include <cstdint>

#include "sys_window.h"

// Smallest drawable size the interface is laid out for; the window is never
// made smaller.
#define WINDOW_MIN_WIDTH 640
#define WINDOW_MIN_HEIGHT 400

intptr_t WndProc( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam );

// Takes the window's waiting messages through the window procedure, up to
// the first one that must wait until the input before it has been acted on:
// a second key or button press, a second typed character, a press after a
// character, or the release of a key or button pressed in this same call (the
// key table and the typed character hold what one step of the frame sees at
// once, and its handlers take them in their own order: a quick tap would be
// undone, a character overwritten, a key taken before the text typed ahead of
// it). That message and everything after it stay for the next call, in order.
// Returns true when the quit message came, its code in *exit_code.
bool ClientPumpWindowMessages( int32_t *exit_code );
// Whether the last pump stopped before a message that waits.
bool ClientWindowInputWaiting( void );

// Every waiting window message, as the game's loop takes them before each
// frame: each time the pump stops before a waiting message, the input taken
// so far is acted on by the frame's input steps (ClientInputStep) and the pump
// goes on, until no message waits. A queue of keys thus costs no frame, and
// each key still acts once, in order. *closed when the quit message came (its
// code in *exit_code), *quit when a key asked to quit (F10, "exit"): the loop
// ends either way. 0, or 1 when an input step failed (its trace pushed).
int32_t ClientTakeWindowMessages( bool *closed, int32_t *exit_code, uint8_t *quit );
