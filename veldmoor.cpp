// The program's entry and the game window's procedure.
//
// The main thread brings the application up, creates the client and its
// window, starts the server thread and waits until the server runs; then it
// pumps the window's messages and runs one client frame whenever none waits,
// until the window closes, the player quits, a frame fails or the server
// thread stops. Shutdown runs in a fixed order: the server is asked to stop
// and awaited, then the client goes, then the application. A server thread
// that stopped after an error is reported to the player ("The server stopped
// after an error." and the trace) and the run exits with a non-zero code.
//
// VELDMOOR_QUIT_AFTER_FRAMES=N in the environment ends the run after N client
// frames as if the window had been closed, so that a run needs no player.
//
// A start that fails says why before it exits with a non-zero code: the error
// trace in a box (standard error without a display) and in the common log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "c_main.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "cs_win_keyboard.h"
#include "s_main.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "veldmoor.cpp" };

// Smallest drawable size the interface is laid out for.
#define WINDOW_MIN_WIDTH 640
#define WINDOW_MIN_HEIGHT 400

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
                InputMouseShowCursor( &client.mouse );
            } else {
                InputMouseHideCursor( &client.mouse );
            }
        }
    } else {
        client.cursor_shown_before = client.mouse.cursor_visible;
        client.cursor_restore_pending = 1;
        client.mouse_look = 0;
        InputMouseShowCursor( &client.mouse );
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
        if ( !client.mouse.cursor_visible ) {
            SysWindowSetCursorPosition( window, centre_x, centre_y );
            return 0;
        }
    } else if ( !client.mouse_look ) {
        return SysWindowDefaultProcedure( window, message, wparam, lparam );
    }
    client.mouse_x = GET_X_LPARAM( lparam );
    client.mouse_y = GET_Y_LPARAM( lparam );
    if ( client.interface_mode_flags & CLIENT_INTERFACE_MENU_SHOWN_MASK ) {
        client.menu_mouse_still = 0;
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
    if ( client.interface_mode_flags & CLIENT_INTERFACE_MODEL_EDITOR_SHOWN ) {
        // The model editor turns its own view with (yaw, pitch) here once it lands.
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

// The game window's procedure: turns messages into plain state in the client
// record, which the next client frame reads.
static intptr_t WndProc( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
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

// Frames to run before quitting on our own (0: until the player quits) from
// VELDMOOR_QUIT_AFTER_FRAMES. Unset or empty means 0. Anything but a positive
// whole number is refused (false), with the problem written into problem: a
// scripted run that would otherwise never end must not start at all.
static bool QuitAfterFrames( uint64_t *frames, char *problem, size_t size ) {
    *frames = 0;
    const char *text = getenv( "VELDMOOR_QUIT_AFTER_FRAMES" );
    if ( text == nullptr || *text == 0 ) {
        return true;
    }
    // strtoull would take a sign, blanks and wrap a negative number around:
    // only digits are a count of frames.
    bool digits_only = true;
    for ( const char *c = text; *c != 0; c++ ) {
        if ( *c < '0' || *c > '9' ) {
            digits_only = false;
            break;
        }
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = digits_only ? strtoull( text, &end, 10 ) : 0;
    if ( !digits_only || errno != 0 || end == nullptr || *end != 0 || value == 0 ) {
        snprintf( problem, size,
                  "VELDMOOR_QUIT_AFTER_FRAMES must be a positive whole number of frames, not '%.64s'.", text );
        return false;
    }
    *frames = (uint64_t)value;
    return true;
}

int main( int argc, char **argv ) {
    // No command-line arguments: everything comes from data/ and appdata/.
    struct server_thread_parameters server_thread_parameters;
    server_thread_parameters.server_thread_state.store( SERVER_THREAD_NONE );
    server_thread_parameters.server_failed.store( false );
    server_thread_parameters.nc_client = nullptr;
    int32_t result = SUCCESS;

    AppInit();
    ClientInit( &client );
    ServerInit( &server );
    // Read before anything is written: a refused setting leaves no trace in
    // appdata/.
    uint64_t quit_after_frames = 0;
    char frames_problem[ 256 ];
    if ( !QuitAfterFrames( &quit_after_frames, frames_problem, sizeof( frames_problem ) ) ) {
        // The text quotes the environment, which need not be UTF-8; a box
        // refuses such text, standard error still takes it.
        if ( LogMessageBox( frames_problem, APP_START_UP_FAILED_CAPTION ) != SUCCESS ) {
            fprintf( stderr, "%s\n%s\n", APP_START_UP_FAILED_CAPTION, frames_problem );
        }
        return 1;
    }
    result = AppCreate();
    if ( result == SUCCESS ) {
        client.window_procedure = WndProc;
        result = ClientCreate( &client );
        if ( result != SUCCESS ) {
            AppShowStartUpFailure();
        }
    }
    if ( result == SUCCESS ) {
        server_thread_parameters.nc_client = &client.connection;
        result = MThreadFork( ServerThreadMain, &server_thread_parameters );
        if ( result != SUCCESS ) {
            AppShowStartUpFailure();
        }
    }
    if ( result == SUCCESS ) {
        int32_t state = ServerThreadWaitWhileStarting( &server_thread_parameters );
        // A server that cannot come up leaves nothing to play: the fatal path
        // tells the player (the server's trace included) and saves what can be
        // saved.
        M_ASSERT( state == SERVER_THREAD_RUNNING );

        uint64_t frames = 0;
        bool quit_requested = false;
        for ( ;; ) {
            sys_message_t message;
            if ( SysWindowPeekMessage( &message ) ) {
                if ( message.message == WM_QUIT ) {
                    result = (int32_t)message.wparam;
                    break;
                }
                SysWindowDispatchMessage( &message );
                continue;
            }
            // A size the graphics cannot follow ends the run like a failed
            // frame: in order, with the reason told.
            result = ClientApplyPendingSize();
            if ( result != SUCCESS ) {
                if ( app.common_log != NULL ) {
                    LogPrintf( app.common_log, "%s\n", ErrorText() );
                }
                break;
            }
            uint8_t quit = 0;
            result = ClientMainLoop( &quit );
            if ( result != SUCCESS || quit ) {
                break;
            }
            ClientFrameIdleFloor();
            if ( server_thread_parameters.server_thread_state.load() == SERVER_THREAD_STOPPED ) {
                break;
            }
            frames++;
            if ( quit_after_frames != 0 && frames >= quit_after_frames && !quit_requested ) {
                quit_requested = true;
                SysWindowPostQuitMessage( 0 );
            }
        }
    }

    // The server's end reads the client's ring until the server thread stops,
    // so the client goes only once the server is gone. A server that stopped
    // after an error tells the player and the run ends with a failure code.
    result = ServerThreadStopAndWait( &server_thread_parameters, result );
    ClientDestroy( &client );
    AppDestroy();
    return result;
}
