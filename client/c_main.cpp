#include "c_main.h"

#include <cstring>

#include "cs_analytics.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "cs_win_keyboard.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "client\\c_main.cpp" };

#define CLIENT_WINDOW_TITLE "Veldmoor"
#define CLIENT_WINDOW_WIDTH 1280
#define CLIENT_WINDOW_HEIGHT 720
// Until the configuration lands: the look speed a new configuration starts with.
#define CLIENT_DEFAULT_MOUSE_SENSITIVITY 10

client_t client;

void ClientInit( client_t *client_record ) {
    memset( client_record, 0, sizeof( *client_record ) );
    client_record->config_mouse_sensitivity = CLIENT_DEFAULT_MOUSE_SENSITIVITY;
    NetworkInit( &client_record->nc );
}

int32_t ClientCreate( client_t *client_record ) {
    MString path;
    MStringInit( &path );
    if ( MStringPrintf2( true, &path, "%s/client.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &path );
        ERROR_PUSH_TRACE();
        return 1;
    }
    client_record->log = LogOpen( &path );
    if ( client_record->log == NULL ) {
        MString message;
        MStringInit( &message );
        if ( MStringPrintf2( true, &message, "Could not open the client log file '%s'.", MStringText( &path ) ) ==
             SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        MStringDestroy( &path );
        return 1;
    }
    MStringDestroy( &path );
    LogPrintf( client_record->log, "%s\n", MStringText( &app.version_text_long ) );

    // The models list, the script host, the configuration, the manifest, audio
    // and the interface join here, before the network end.
    if ( NetworkCreate( &client_record->nc, client_record->log, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                        MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    char window_error[ 512 ];
    window_error[ 0 ] = 0;
    if ( SysWindowCreate( CLIENT_WINDOW_TITLE, CLIENT_WINDOW_WIDTH, CLIENT_WINDOW_HEIGHT, client_record->window_procedure,
                          client_record, &client_record->window, window_error, sizeof( window_error ) ) != 0 ) {
        // The window is the one thing a player cannot do without: say why.
        LogPrintf( client_record->log, "Could not create the game window: %s\n", window_error );
        if ( app.common_log != NULL ) {
            LogPrintf( app.common_log, "Could not create the game window: %s\n", window_error );
        }
        ErrorAppendTraceEntry( window_error, error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    SysWindowGetClientSize( client_record->window, &client_record->width, &client_record->height );
    LogPrintf( client_record->log, "Window %dx%d.\n", (int)client_record->width, (int)client_record->height );
    KeyboardCreate();
    // Every game starts on the main menu, with the cursor free.
    client_record->interface_mode_flags = CLIENT_INTERFACE_MENU_MAIN;
    client_record->cursor.cursor_shown = SysWindowIsCursorShown() ? 1 : 0;
    // Textures and the mesh builder thread join here, before the "app_start" event.
    MString analytics_problem;
    MStringInit( &analytics_problem );
    if ( AnalyticsPostAppStart( &analytics_problem ) != SUCCESS ) {
        MStringDestroy( &analytics_problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // An event file that cannot be written costs the player nothing: say so
    // in the log and play on.
    if ( !MStringIsEmpty( &analytics_problem ) ) {
        LogPrintf( client_record->log, "%s\n", MStringText( &analytics_problem ) );
    }
    MStringDestroy( &analytics_problem );
    return SUCCESS;
}

int32_t ClientMainLoop( uint8_t *quit ) {
    *quit = 0;
    uint64_t frame_start = SysClockNanoseconds();
    client.frame_counter++;
    // Global keys. F10 quits from anywhere; the other keys and the whole game
    // input join here.
    if ( client.keys[ VK_F10 ] ) {
        client.keys[ VK_F10 ] = 0;
        *quit = 1;
        return SUCCESS;
    }
    client.nc.current_tick = (int32_t)( client.frame_counter & 0x7FFFFFFF );
    if ( ReceivePackets( &client.nc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Audio, the mesh builder, the interface and the drawing passes join here;
    // until then the frame shows an empty screen, so the window stays alive.
    SysWindowClear( client.window, 0.06f, 0.07f, 0.09f );
    SysWindowSwapBuffers( client.window );
    // The connect message or the realtime input packet is sent here once the
    // client has a game to connect to.
    SendPackets( &client.nc );

    uint64_t spent_ms = ( SysClockNanoseconds() - frame_start ) / 1000000u;
    if ( spent_ms < CLIENT_FRAME_MIN_MILLISECONDS ) {
        SysSleepMilliseconds( (uint32_t)( CLIENT_FRAME_MIN_MILLISECONDS - spent_ms ) );
    }
    client.last_frame_start_ns = frame_start;
    return SUCCESS;
}

void ClientDestroy( client_t *client_record ) {
    // The mesh builder stops and the display mode is restored here first.
    if ( client_record->window != NULL ) {
        SysWindowDestroy( client_record->window );
        client_record->window = NULL;
    }
    NetworkDestroy( &client_record->nc );
    if ( client_record->log != NULL ) {
        LogPrintf( client_record->log, "Client stopped after %llu frames.\n",
                   (unsigned long long)client_record->frame_counter );
        LogClose( client_record->log );
        client_record->log = NULL;
    }
}

int32_t ClientInterpretMessage( const uint8_t *payload, int32_t size ) {
    // A message comes from the other end: a short one is refused, not trusted.
    if ( size < 4 ) {
        LogPrintf( client.log, "Refused a server message of %d bytes: too short for its type.\n", (int)size );
        return SUCCESS;
    }
    int32_t type = (int32_t)MArrayUint8LoadUint32( payload );
    // The sensors, menus, heads-up display and game-state messages are
    // interpreted here once the client's world lands.
    LogPrintf( client.log, "Ignored server message of type %d (%d bytes).\n", (int)type, (int)size );
    return SUCCESS;
}

int32_t ClientResize( int16_t width, int16_t height, MString *error ) {
    if ( width == 0 || height == 0 || ( width == client.width && height == client.height ) ) {
        return SUCCESS;
    }
    client.width = width;
    client.height = height;
    // Graphics, the main-screen texture, fonts, screen coordinates and the open
    // menu follow the new size here.
    if ( client.log != NULL ) {
        LogPrintf( client.log, "Window %dx%d.\n", (int)width, (int)height );
    }
    return SUCCESS;
}

// The cursor is either shown or hidden here; there is no display counter to
// drive to a value, so one call reaches the wanted state.
void InputMouseHideCursor( mouse_cursor_t *cursor ) {
    SysWindowShowCursor( false );
    cursor->cursor_shown = 0;
}

void InputMouseShowCursor( mouse_cursor_t *cursor ) {
    SysWindowShowCursor( true );
    cursor->cursor_shown = 1;
}
