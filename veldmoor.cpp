// The program's entry and the game window's procedure.
//
// The main thread brings the application up, creates the client and its
// window, starts the server thread and waits until the server runs; then it
// takes the window's messages, each key acting in turn, and runs one client
// frame whenever none waits, until the window closes, the player quits, a
// frame fails or the server thread stops. Shutdown runs in a fixed order: the
// server is asked to stop and awaited, then the client goes, then the
// application. A server thread that stopped after an error is reported to the
// player ("The server stopped after an error." and the trace) and the run
// exits with a non-zero code.
//
// VELDMOOR_QUIT_AFTER_FRAMES=N in the environment ends the run after N client
// frames as if the window had been closed, so that a run needs no player.
// With VELDMOOR_QUIT_WITH_F10=1 beside it the run ends the player's other
// way instead: F10 reaches the window procedure as the keyboard sends it.
//
// A start that fails says why before it exits with a non-zero code: the error
// trace in a box (standard error without a display) and in the common log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_main.h"
#include "c_window_procedure.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "cs_win_keyboard.h"
#include "s_main.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "veldmoor.cpp" };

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

// Whether VELDMOOR_QUIT_WITH_F10 asks for F10 rather than a closed window at
// the end of a counted run: "1" yes; unset, empty or "0" no; anything else is
// refused (false) with the problem written into problem.
static bool QuitWithF10( bool *with_f10, char *problem, size_t size ) {
    *with_f10 = false;
    const char *text = getenv( "VELDMOOR_QUIT_WITH_F10" );
    if ( text == nullptr || *text == 0 || strcmp( text, "0" ) == 0 ) {
        return true;
    }
    if ( strcmp( text, "1" ) != 0 ) {
        snprintf( problem, size, "VELDMOOR_QUIT_WITH_F10 must be 0 or 1, not '%.64s'.", text );
        return false;
    }
    *with_f10 = true;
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
    bool quit_with_f10 = false;
    if ( !QuitAfterFrames( &quit_after_frames, frames_problem, sizeof( frames_problem ) ) ||
         !QuitWithF10( &quit_with_f10, frames_problem, sizeof( frames_problem ) ) ) {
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
            // Every waiting message, each key acting in turn, before the frame.
            int32_t exit_code = 0;
            bool closed = false;
            uint8_t quit = 0;
            result = ClientTakeWindowMessages( &closed, &exit_code, &quit );
            if ( result != SUCCESS || quit ) {
                break;
            }
            if ( closed ) {
                result = exit_code;
                break;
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
            result = ClientMainLoop( &quit );
            if ( result != SUCCESS || quit ) {
                break;
            }
            ClientFrameIdleFloor();
            if ( server_thread_parameters.server_thread_state.load() == SERVER_THREAD_STOPPED ) {
                break;
            }
            frames++;
            if ( quit_after_frames != 0 && frames >= quit_after_frames ) {
                if ( quit_with_f10 ) {
                    // F10 as the window delivers it: a system key, scan code
                    // 0x44; again each frame, should a focus change forget it.
                    WndProc( client.window, WM_SYSKEYDOWN, VK_F10, (int64_t)( ( 0x44u << 16 ) | 1u ) );
                } else if ( !quit_requested ) {
                    quit_requested = true;
                    SysWindowPostQuitMessage( 0 );
                }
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
