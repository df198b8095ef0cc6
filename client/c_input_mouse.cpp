/*
 * Moves the desktop's cursor counter one call at a time to the target the header names and records
 * the result in cursor_visible. Each direction first undoes an overshoot past the target and then
 * steps towards it.
 */
#include "c_input_mouse.h"

#include "cs_error.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_input_mouse.cpp" };

void InputMouseInit( InputMouse *mouse ) {
    mouse->cursor_visible = 0;
}

void InputMouseHideCursor( InputMouse *mouse ) {
    int32_t cursor_attempt = 0;
    int32_t count = SysWindowShowCursor( false );
    // From -3, the first hide gives -4, and three shows bring it to -1; from 2, the hides give 1,
    // 0, then -1.
    while ( count < -1 ) {
        cursor_attempt++;
        M_ASSERT( cursor_attempt < MAX_CURSOR_ATTEMPTS );
        count = SysWindowShowCursor( true );
    }
    while ( count >= 0 ) {
        cursor_attempt++;
        M_ASSERT( cursor_attempt < MAX_CURSOR_ATTEMPTS );
        count = SysWindowShowCursor( false );
    }
    mouse->cursor_visible = 0;
}

void InputMouseShowCursor( InputMouse *mouse ) {
    int32_t cursor_attempt = 0;
    int32_t count = SysWindowShowCursor( true );
    while ( count > 0 ) {
        cursor_attempt++;
        M_ASSERT( cursor_attempt < MAX_CURSOR_ATTEMPTS );
        count = SysWindowShowCursor( false );
    }
    while ( count < 0 ) {
        cursor_attempt++;
        M_ASSERT( cursor_attempt < MAX_CURSOR_ATTEMPTS );
        count = SysWindowShowCursor( true );
    }
    mouse->cursor_visible = 1;
}
