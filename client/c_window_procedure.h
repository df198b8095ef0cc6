// The game window's procedure (see c_window_procedure.cpp).
#pragma once

#include <cstdint>

#include "sys_window.h"

// Smallest drawable size the interface is laid out for; the window is never
// made smaller.
#define WINDOW_MIN_WIDTH 640
#define WINDOW_MIN_HEIGHT 400

intptr_t WndProc( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam );

// Takes the window's waiting messages through the window procedure, as the
// game's loop does between two frames. A release of a key or button pressed
// in this same call, or a second typed character, waits for the next call
// (with everything after it, in order): on a slow frame a quick tap or two
// quick characters would otherwise be undone before any frame saw them.
// Returns true when the quit message came, its code in *exit_code.
bool ClientPumpWindowMessages( int32_t *exit_code );
