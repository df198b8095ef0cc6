// The mouse cursor of the game window: shown over menus, hidden while the
// mouse turns the player's head.
//
// The desktop does not switch the cursor on and off; it keeps a display
// counter that every show adds to and every hide takes from, and other code
// in the process may have moved it. Showing drives the counter to exactly 0,
// hiding to exactly -1, whatever it was before.
#pragma once

#include <cstdint>

// Calls tried to reach the wanted count; reaching this many is a bug.
#define MAX_CURSOR_ATTEMPTS 16

struct InputMouse {
    uint8_t cursor_visible;  // 1 after InputMouseShowCursor, 0 after InputMouseHideCursor
};

void InputMouseInit( InputMouse *mouse );
void InputMouseHideCursor( InputMouse *mouse );
void InputMouseShowCursor( InputMouse *mouse );
