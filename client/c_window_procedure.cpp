// The game window's procedure: the one place where the window system's
// messages (keys, typed characters, the mouse, sizes, activation) become
// plain state in the client record, which the next client frame reads. The
// program and the interface tests share it, so a test drives the client
// exactly as a player does.
#include "c_window_procedure.h"

#include "c_main.h"
#include "c_model_editor.h"
#include "cs_error.h"
#include "cs_win_keyboard.h"

static const error_module_t error_module[] = { "client\\c_window_procedure.cpp" };

// A size message only notes the latest size: the loop applies it once per
// frame (ClientApplyPendingSize), so a drag of the window's border, which
// X11 reports as a stream of sizes, reloads the fonts once a frame at most.
static void WndProcResize( int16_t width, int16_t height ) {
    ClientWindowSizeMessage( width, height );
}

static void WndProcActivate( uint64_t wparam ) {
    client.typed_character = 0;
    client.typed_char_companion = 0;
    client.minimized = HIWORD( wparam ) != 0 ? 1 : 0;
    // Keys released while another window had the focus never reach us: forget
    // them all either way.
    for ( uint8_t &key : client.keys ) {
        key = 0;
    }
    client.caps_lock_reset = 0;
    if ( LOWORD( wparam ) != WA_INACTIVE ) {
        client.recentre_pending = 1;
        if ( client.cursor_restore_pending ) {
            client.cursor_restore_pending = 0;
            if ( client.cursor_shown_before ) {
                InputMouseShowCursor( &client.ui_state.mouse );
            } else {
                InputMouseHideCursor( &client.ui_state.mouse );
            }
        }
    } else {
        client.cursor_shown_before = client.ui_state.mouse.cursor_visible;
        client.cursor_restore_pending = 1;
        client.mouse_look = 0;
        InputMouseShowCursor( &client.ui_state.mouse );
    }
}

static intptr_t WndProcMouseMove( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    const int32_t centre_x = client.screen_ref.width / 2;
    const int32_t centre_y = client.screen_ref.height / 2;
    if ( client.recentre_pending ) {
        // The first move after the window got the focus back only re-centres,
        // so the view does not jump by however far the mouse went meanwhile.
        client.mouse_look = 1;
        client.recentre_pending = 0;
        if ( !client.ui_state.mouse.cursor_visible ) {
            SysWindowSetCursorPosition( window, centre_x, centre_y );
            return 0;
        }
    } else if ( !client.mouse_look ) {
        return SysWindowDefaultProcedure( window, message, wparam, lparam );
    }
    client.mouse_x = GET_X_LPARAM( lparam );
    client.mouse_y = GET_Y_LPARAM( lparam );
    if ( UiStateIsMenuOpen( &client.ui_state ) ) {
        client.menu_mouse_still = 0;
        // The mouse takes the selection back from the keyboard.
        client.ui_state.keyboard_navigation = 0;
        return SysWindowDefaultProcedure( window, message, wparam, lparam );
    }
    if ( client.mouse_x == centre_x && client.mouse_y == centre_y ) {
        // Our own re-centring coming back as a move.
        return 0;
    }
    SysWindowSetCursorPosition( window, centre_x, centre_y );
    const float factor = (float)client.configuration_values.mouse_sensitivity * ( 1.0f / 600.0f );
    const float yaw = -(float)( client.mouse_x - centre_x ) * factor;
    const float pitch = (float)( client.mouse_y - centre_y ) * factor;
    if ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) {
        // The editor's camera, never the game's: no y inversion there.
        ModelEditorMouseLook( yaw, pitch );
        return 0;
    }
    client.realtime_input.yaw_delta += yaw;
    if ( client.configuration_values.mouse_invert_y_axis ) {
        client.realtime_input.pitch_delta += pitch;
    } else {
        client.realtime_input.pitch_delta -= pitch;
    }
    return 0;
}

intptr_t WndProc( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    switch ( message ) {
        case WM_SIZE:
            // While the frame is dragged the size waits for the drag's end.
            WndProcResize( (int16_t)LOWORD( lparam ), (int16_t)HIWORD( lparam ) );
            return 0;
        case WM_ENTERSIZEMOVE:
            M_ASSERT( ! client.being_resized );
            ClientWindowSizeMoveBegin();
            return 0;
        case WM_EXITSIZEMOVE:
            M_ASSERT( client.being_resized );
            ClientWindowSizeMoveEnd();
            return 0;
        case WM_ACTIVATE:
            WndProcActivate( wparam );
            return 0;
        case WM_CLOSE:
            // Only ends the loop; the client destroys the window later.
            SysWindowPostQuitMessage( 0 );
            return 0;
        case WM_GETMINMAXINFO: {
            sys_min_max_info_t *limits = (sys_min_max_info_t *)(intptr_t)lparam;
            limits->min_track_width = WINDOW_MIN_WIDTH;
            limits->min_track_height = WINDOW_MIN_HEIGHT;
            return 0;
        }
        case WM_KEYDOWN:
            KeyboardKeyDown( wparam, lparam );
            return 0;
        case WM_SYSKEYDOWN:
            KeyboardKeyDown( wparam, lparam );
            return SysWindowDefaultProcedure( window, message, wparam, lparam );
        case WM_KEYUP:
            KeyboardKeyUp( wparam, lparam );
            return 0;
        case WM_SYSKEYUP:
            KeyboardKeyUp( wparam, lparam );
            return SysWindowDefaultProcedure( window, message, wparam, lparam );
        case WM_CHAR:
            client.typed_character = (int32_t)wparam;
            client.typed_char_companion = 0;
            return 0;
        case WM_SYSCOMMAND:
            switch ( wparam & 0xFFF0 ) {
                case SC_KEYMENU:       // Alt alone must not open the system menu
                case SC_SCREENSAVE:    // nor the screen saver start,
                case SC_MONITORPOWER:  // nor the monitor go dark while we have the focus
                    return 0;
                default: return SysWindowDefaultProcedure( window, message, wparam, lparam );
            }
        case WM_MOUSEMOVE: return WndProcMouseMove( window, message, wparam, lparam );
        case WM_LBUTTONDOWN: client.keys[ VK_LBUTTON ] = 1; return 0;
        case WM_LBUTTONUP: client.keys[ VK_LBUTTON ] = 0; return 0;
        case WM_RBUTTONDOWN: client.keys[ VK_RBUTTON ] = 1; return 0;
        case WM_RBUTTONUP: client.keys[ VK_RBUTTON ] = 0; return 0;
        case WM_MBUTTONDOWN: client.keys[ VK_MBUTTON ] = 1; return 0;
        case WM_MBUTTONUP: client.keys[ VK_MBUTTON ] = 0; return 0;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP: {
            uint8_t down = message == WM_XBUTTONDOWN ? 1 : 0;
            if ( GET_XBUTTON_WPARAM( wparam ) == XBUTTON1 ) {
                client.keys[ VK_XBUTTON1 ] = down;
            } else {
                client.keys[ VK_XBUTTON2 ] = down;
            }
            return 1;
        }
        case WM_MOUSEWHEEL:
            client.wheel_sum += GET_WHEEL_DELTA_WPARAM( wparam );
            return 0;
        default: return SysWindowDefaultProcedure( window, message, wparam, lparam );
    }
}

// The message that waits until the input before it was acted on, if any.
static sys_message_t pump_held;
static bool pump_holding = false;

// What came since the pump last stopped.
struct pump_seen_t {
    uint8_t pressed[ 256 ];  // keys and buttons pressed that no step has seen yet
    bool any_pressed;
    bool typed;              // a character waits for a step
};

// The key or button a press or release names, or -1 for other messages.
static int32_t PumpMessageKey( const sys_message_t &message, bool *press ) {
    *press = false;
    switch ( message.message ) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: *press = true; return (int32_t)( message.wparam & 0xFF );
        case WM_KEYUP:
        case WM_SYSKEYUP: return (int32_t)( message.wparam & 0xFF );
        case WM_LBUTTONDOWN: *press = true; return VK_LBUTTON;
        case WM_LBUTTONUP: return VK_LBUTTON;
        case WM_RBUTTONDOWN: *press = true; return VK_RBUTTON;
        case WM_RBUTTONUP: return VK_RBUTTON;
        case WM_MBUTTONDOWN: *press = true; return VK_MBUTTON;
        case WM_MBUTTONUP: return VK_MBUTTON;
        default: return -1;
    }
}

// Whether the message must wait until the input taken earlier in this call
// has been acted on. A step sees the key table and one typed character, and
// its handlers act on them in their own order, not the typist's: so a step
// takes at most one press with the character it typed, and a release of that
// press, a second character or a press after a character (Return after the
// last letter of a command) waits for the next step.
static bool PumpMessageWaits( const sys_message_t &message, const pump_seen_t &seen ) {
    if ( message.message == WM_CHAR ) {
        return seen.typed;
    }
    bool press = false;
    const int32_t key = PumpMessageKey( message, &press );
    if ( key < 0 ) {
        return false;
    }
    if ( press ) {
        return seen.any_pressed || seen.typed;
    }
    return seen.pressed[ key ] != 0;
}

static void PumpNoteInput( const sys_message_t &message, pump_seen_t *seen ) {
    if ( message.message == WM_CHAR ) {
        seen->typed = true;
        return;
    }
    bool press = false;
    const int32_t key = PumpMessageKey( message, &press );
    if ( key >= 0 && press ) {
        seen->pressed[ key ] = 1;
        seen->any_pressed = true;
    }
}

bool ClientPumpWindowMessages( int32_t *exit_code ) {
    pump_seen_t seen = {};
    for ( ;; ) {
        sys_message_t message;
        if ( pump_holding ) {
            pump_holding = false;
            // A window closed since then takes its messages with it.
            if ( pump_held.window != client.window ) {
                continue;
            }
            message = pump_held;
        } else if ( ! SysWindowPeekMessage( &message ) ) {
            return false;
        }
        if ( message.message == WM_QUIT ) {
            *exit_code = (int32_t)message.wparam;
            return true;
        }
        if ( PumpMessageWaits( message, seen ) ) {
            pump_held = message;
            pump_holding = true;
            return false;
        }
        PumpNoteInput( message, &seen );
        SysWindowDispatchMessage( &message );
    }
}

bool ClientWindowInputWaiting( void ) {
    return pump_holding;
}

int32_t ClientTakeWindowMessages( bool *closed, int32_t *exit_code, uint8_t *quit ) {
    *closed = false;
    *quit = 0;
    for ( ;; ) {
        if ( ClientPumpWindowMessages( exit_code ) ) {
            *closed = true;
            return SUCCESS;
        }
        if ( !pump_holding ) {
            return SUCCESS;
        }
        // The input taken so far acts now, so that what waits behind it finds
        // its effects (a console opened, a menu changed) as it would a frame
        // later, without the frame's drawing.
        if ( ClientInputStep( quit ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( *quit ) {
            return SUCCESS;
        }
    }
}
