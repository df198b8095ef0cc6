// The game window's procedure (see c_window_procedure.cpp).
#pragma once

#include <cstdint>

#include "sys_window.h"

// Smallest drawable size the interface is laid out for; the window is never
// made smaller.
#define WINDOW_MIN_WIDTH 640
#define WINDOW_MIN_HEIGHT 400

intptr_t WndProc( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam );
