#include "c_main.h"

#include <cmath>
#include <cstring>

#include "c_all_textures.h"
#include "c_audio_session.h"
#include "c_client_instruction_set.h"
#include "c_client_world.h"
#include "c_gal_programs.h"
#include "c_graphics.h"
#include "c_interpret_sensor.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_texture_manager.h"
#include "c_vm_client.h"
#include "cs_analytics.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_move_flags.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_process.h"
#include "cs_win_keyboard.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "client\\c_main.cpp" };

#define VK_KEY_F3 0x72
#define VK_KEY_F5 0x74
#define VK_KEY_F8 0x77
#define VK_KEY_F9 0x78

client_t client;

// --- Record --------------------------------------------------------------------

void RealtimeInputClear( realtime_input_t *input ) {
    input->movement_flags = 0;
    input->pitch_delta = 0.0f;
    input->yaw_delta = 0.0f;
}

void ClientInit( client_t *client_record ) {
    memset( (void *)client_record, 0, sizeof( *client_record ) );
    client_record->state = CLIENT_STATE_DISCONNECTED;
    client_record->debug = app.debug;
    NetworkInit( &client_record->connection );
    ConfigurationInit( &client_record->configuration );
    ClientConfigurationValuesInit( &client_record->configuration_values );
    InstructionSetInit( &client_record->instruction_set );
    VmHandlerTableInit( &client_record->handlers );
    ConsoleInit( &client_record->console );
    UiStateInit( &client_record->ui );
    MArrayCreate( &client_record->command_queue, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &client_record->pending, 1, NULL );
    parser_tInit( &client_record->parser );
    parser_tInit( &client_record->scratch_parser );
    MArrayInit( &client_record->active_threads );
    MPoolInit( &client_record->thread_contexts );
    menu_definition_tInit( &client_record->script_menu );
    ManifestInit( &client_record->manifest );
    MStringInit( &client_record->feedback_text );
    GraphicsInit( client_record );
    client_record->sleep_state = SLEEP_STATE_AWAKE;
    client_record->texture_main_screen = -1;
    if ( client_record == &client ) {
        ClientWorldInit( &client_world );
        MArrayInit( &client_chunk_tocs );
        ClientEntitiesInit();
        MessageBufferInit( &message_buffer );
        AudioSessionInit();
    }
}

void ClientFrameDefaults( client_t *client_record ) {
    client_record->camera_mode = CAMERA_MODE_FIRST_PERSON;
    client_record->orbit_distance = 10.0f;
    client_record->orbit_angle = 45.0f;
    client_record->wheel_sum = 0;
    client_record->wheel_step = CLIENT_WHEEL_STEP;
    FilteredSumInit( &client_record->frame_times );
    client_record->last_frame_counter = SysClockNanoseconds();
}

// A creation step's failure with the player's words on the trace.
static int32_t ClientCreateFail( const char *message, uint16_t line ) {
    ErrorAppendTraceEntry( message, error_module[ 0 ], "ClientCreate", line );
    return 1;
}

int32_t ClientCreateInstructionSet( client_t *client_record ) {
    if ( InstructionSetCreate( &client_record->instruction_set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool files_read = false;
    if ( ClientInstructionSetLoad( &client_record->instruction_set, &files_read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !files_read ) {
        return ClientCreateFail( "The client's instruction category lists could not be read.", (uint16_t)__LINE__ );
    }
    if ( InstructionSetConfigure( &client_record->instruction_set ) != SUCCESS ||
         ClientHandlerTableCreate( &client_record->handlers ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientCreateConfiguration( client_t *client_record, const MString *folder ) {
    if ( ClientConfigurationSetDefaults( &client_record->configuration, folder ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString report;
    MStringInit( &report );
    bool file_missing = false;
    bool unreadable = false;
    if ( ConfigurationLoad( &client_record->configuration, &report, &file_missing, &unreadable ) != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( file_missing ) {
        MStringEmpty( &report );
        if ( ConfigurationSave( &client_record->configuration, &report ) != SUCCESS ) {
            MStringDestroy( &report );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( &report ) ) {
            ErrorAppendTraceEntry( MStringText( &report ), error_module[ 0 ], "ClientCreate", (uint16_t)__LINE__ );
            MStringDestroy( &report );
            return 1;
        }
    } else if ( unreadable ) {
        ErrorAppendTraceEntry( MStringText( &report ), error_module[ 0 ], "ClientCreate", (uint16_t)__LINE__ );
        MStringDestroy( &report );
        return 1;
    } else if ( !MStringIsEmpty( &report ) && client_record->log_file != NULL ) {
        // A member of the wrong type kept its default: the player's file is
        // not rewritten for it, and the game starts.
        LogPrintf( client_record->log_file, "%s\n", MStringText( &report ) );
    }
    MStringDestroy( &report );
    if ( ClientConfigurationQuickUpdate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ClientOpenLog( client_t *client_record ) {
    MString path;
    MStringInit( &path );
    if ( MStringPrintf2( true, &path, "%s/client.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &path );
        ERROR_PUSH_TRACE();
        return 1;
    }
    client_record->log_file = LogOpen( &path );
    if ( client_record->log_file == NULL ) {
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
    LogPrintf( client_record->log_file, "%s\n", MStringText( &app.version_text_long ) );
    return SUCCESS;
}

// What the window's graphics need before the window: the GL entry points
// (once per process), the graphics layer's defaults, the texture manager, the
// texture arrays' records and the per-frame containers. 0/1.
static int32_t ClientCreateGraphicsRecords( client_t *client_record ) {
    MString problem;
    MStringInit( &problem );
    bool glew_ready = false;
    if ( GalGraphicsCoreCreate( &problem, &glew_ready ) != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !glew_ready ) {
        ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], "GalGraphicsCoreCreate",
                               (uint16_t)__LINE__ );
        MStringDestroy( &problem );
        return ClientCreateFail( "Could not initialize graphics.", (uint16_t)__LINE__ );
    }
    if ( !MStringIsEmpty( &problem ) ) {
        LogPrintf( client_record->log_file, "%s\n", MStringText( &problem ) );
    }
    MStringDestroy( &problem );
    GalInit();
    if ( TextureManagerCreate( &GalSingleton.texture_manager, &client_record->manifest ) != SUCCESS ||
         AllTexturesCreate() != SUCCESS || GalDynamicTocsCreate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ClientCreateSteps( client_t *client_record ) {
    if ( ClientOpenLog( client_record ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The models list joins here, before the script host.
    if ( ClientCreateInstructionSet( client_record ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ClientScriptHostCreate( client_record ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( VideoModesCreate( &client_record->video_modes, client_record->log_file ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ClientCreateConfiguration( client_record, &app.path_appdata ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( AnalyticsSetAnonymousId( &client_record->configuration_values.anonymous_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString library_problem;
    MStringInit( &library_problem );
    if ( ClientVmLoad( client_record, &library_problem ) != SUCCESS ) {
        MStringDestroy( &library_problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &library_problem ) ) {
        // The client library is part of the installation: without it no
        // menu action can run.
        LogPrintf( client_record->log_file, "%s\n", MStringText( &library_problem ) );
        ErrorAppendTraceEntry( MStringText( &library_problem ), error_module[ 0 ], "ClientVmLoad",
                               (uint16_t)__LINE__ );
        MStringDestroy( &library_problem );
        return 1;
    }
    MStringDestroy( &library_problem );
    ClientFrameDefaults( client_record );
    RealtimeInputClear( &client_record->realtime_input );
    if ( ManifestCreate( &client_record->manifest, MSTRING_LITERAL( CLIENT_MANIFEST_FILE ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( client_record == &client ) {
        MString sound_problem;
        MStringInit( &sound_problem );
        if ( AudioSessionCreate( &client_record->manifest, client_record->log_file, &sound_problem ) != SUCCESS ) {
            MStringDestroy( &sound_problem );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( &sound_problem ) ) {
            LogPrintf( client_record->log_file, "%s\n", MStringText( &sound_problem ) );
            ErrorAppendTraceEntry( MStringText( &sound_problem ), error_module[ 0 ], "AudioSessionCreate",
                                   (uint16_t)__LINE__ );
            MStringDestroy( &sound_problem );
            return ClientCreateFail( "Could not initialize sound.", (uint16_t)__LINE__ );
        }
        MStringDestroy( &sound_problem );
    }
    // The interface joins here, before the network end.
    if ( NetworkCreate( &client_record->connection, client_record->log_file, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                        MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MessageBufferCreate( &message_buffer, MESSAGE_BUFFER_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ClientWorldTocsCreate( &client_world );
    // The models join here.
    if ( client_record == &client && ClientCreateGraphicsRecords( client_record ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString graphics_report;
    MStringInit( &graphics_report );
    bool audio_available = false;
    if ( ClientWindowCreate( &graphics_report, &audio_available ) != SUCCESS ) {
        MStringDestroy( &graphics_report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( &graphics_report ) ) {
        // The window is the one thing a player cannot do without: say why.
        LogPrintf( client_record->log_file, "Could not create the game window: %s\n", MStringText( &graphics_report ) );
        if ( app.common_log != NULL ) {
            LogPrintf( app.common_log, "Could not create the game window: %s\n", MStringText( &graphics_report ) );
        }
        ErrorAppendTraceEntry( MStringText( &graphics_report ), error_module[ 0 ], "ClientWindowCreate",
                               (uint16_t)__LINE__ );
        MStringDestroy( &graphics_report );
        return ClientCreateFail( "Could not initialize graphics.", (uint16_t)__LINE__ );
    }
    MStringDestroy( &graphics_report );
    if ( !audio_available ) {
        return ClientCreateFail( "Could not initialize sound.", (uint16_t)__LINE__ );
    }
    LogPrintf( client_record->log_file, "Window %dx%d.\n", (int)client_record->width, (int)client_record->height );
    KeyboardCreate();
    // Every game starts on the main menu.
    client_record->interface_mode_flags = UI_MODE_IN_CLIENT_MENU;
    client_record->ui.open_menu_id = MENU_ID_MAIN;
    // The mesh builder on its own thread, woken once per frame.
    if ( workers != NULL && MeshBuilderStart() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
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
        LogPrintf( client_record->log_file, "%s\n", MStringText( &analytics_problem ) );
    }
    MStringDestroy( &analytics_problem );
    // The first frame runs the client's start-up script.
    if ( client_record == &client && ClientCommandQueueAppend( MSTRING_LITERAL( "autoexec client" ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientCreate( client_t *client_record ) {
    const int32_t result = ClientCreateSteps( client_record );
    // Whatever happened, the player gets a cursor to read the outcome with.
    InputMouseShowCursor( &client_record->mouse );
    return result;
}

void ClientDestroy( client_t *client_record ) {
    // The mesh builder stops before anything it reads goes.
    if ( client_record == &client ) {
        MeshBuilderStop();
    }
    if ( client_record == &client ) {
        ClientWindowDestroy();
        // The records the graphics lived in go once the window is gone.
        toc_tDestroy( &client_record->toc_dynamic_3d );
        toc_tDestroy( &client_record->toc_dynamic_2d );
        toc_tDestroy( &client_record->toc_editor_terrain );
        AllTexturesDestroy();
        TextureManagerDestroy( &GalSingleton.texture_manager );
    } else if ( client_record->window != NULL ) {
        SysWindowDestroy( client_record->window );
        client_record->window = NULL;
    }
    NetworkDestroy( &client_record->connection );
    if ( client_record == &client ) {
        ClientWorldDestroy( &client_world );
        ClientEntitiesDestroy();
        MArrayDestroy( &client_entities.highlighted_primitives );
        MArrayDestroy( &client_entities.virtual_entities );
        MessageBufferDestroy( &message_buffer );
        AudioSessionDestroy();
    }
    ManifestDestroy( &client_record->manifest );
    ManifestInit( &client_record->manifest );
    // A client only initialised has no table: nothing to release (a release
    // of nothing would still be counted).
    if ( client_record->handlers.entries != NULL ) {
        VmHandlerTableDestroy( &client_record->handlers );
    }
    ClientScriptHostDestroy( client_record );
    MStringDestroy( &client_record->feedback_text );
    InstructionSetDestroy( &client_record->instruction_set );
    InstructionSetInit( &client_record->instruction_set );
    ConfigurationDestroy( &client_record->configuration );
    VideoModesDestroy( &client_record->video_modes );
    ConfigurationInit( &client_record->configuration );
    ClientConfigurationValuesDestroy( &client_record->configuration_values );
    ClientConfigurationValuesInit( &client_record->configuration_values );
    ConsoleDestroy( &client_record->console );
    UiStateDestroy( &client_record->ui );
    MArrayDestroy( &client_record->command_queue );
    MArrayDestroy( &client_record->pending );
    MArrayInit( &client_record->command_queue );
    MArrayInit( &client_record->pending );
    client_record->pending_count = 0;
    if ( client_record->log_file != NULL ) {
        LogPrintf( client_record->log_file, "Client stopped after %llu frames.\n",
                   (unsigned long long)client_record->frame_counter );
        LogClose( client_record->log_file );
        client_record->log_file = NULL;
    }
}

// --- Commands and game requests --------------------------------------------------

// One whole message onto the wire, or into the pending queue when the message
// layer has no room (or earlier requests still wait there: order is kept).
int32_t ClientSendOrQueue( const uint8_t *payload, int32_t size ) {
    if ( client.pending_count == 0 &&
         StartLongTransmission( &client.connection, payload, size, TRANSMISSION_PRIORITY_NORMAL ) == SUCCESS ) {
        return SUCCESS;
    }
    if ( client.pending_count >= CLIENT_PENDING_MAX ) {
        if ( ConsoleLog( CLIENT_PENDING_DROPPED_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    uint8_t header[ 4 ];
    MArrayUint8StoreLE( header, (uint32_t)size, 4 );
    const int32_t before = MArraySize( &client.pending );
    if ( MArrayAppendMany( &client.pending, header, 4 ) != SUCCESS ||
         MArrayAppendMany( &client.pending, payload, size ) != SUCCESS ) {
        MArrayTruncate( &client.pending, before );
        ERROR_PUSH_TRACE();
        return 1;
    }
    client.pending_count++;
    return SUCCESS;
}

int32_t ClientSendPending( void ) {
    while ( client.pending_count > 0 ) {
        const uint8_t *bytes = (const uint8_t *)client.pending.elements;
        const int32_t size = (int32_t)MArrayUint8LoadLE( bytes, 4 );
        if ( StartLongTransmission( &client.connection, bytes + 4, size, TRANSMISSION_PRIORITY_NORMAL ) != SUCCESS ) {
            break;
        }
        MArrayRemoveRange( &client.pending, 0, 4 + size - 1 );
        client.pending_count--;
    }
    return SUCCESS;
}

int32_t ClientSendCommand( const MString *command ) {
    const int32_t length = command != NULL ? command->len : 0;
    // The server refuses both; an empty command is nothing to send, a long
    // one is the player's to shorten.
    if ( length == 0 ) {
        return SUCCESS;
    }
    if ( length > CLIENT_COMMAND_LENGTH_MAX ) {
        if ( ConsoleLog( CLIENT_COMMAND_TOO_LONG_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ClientEcho( command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t payload[ CLIENT_COMMAND_LENGTH_MAX + 5 ];
    MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_COMMAND, 4 );
    memcpy( payload + 4, MStringText( command ), (size_t)length );
    payload[ 4 + length ] = 0;
    if ( ClientSendOrQueue( payload, length + 5 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A constant command.
static int32_t ClientSendText( const char *text ) {
    MString command;
    MStringInit( &command );
    int32_t result = MStringCopyChars( &command, text );
    if ( result == SUCCESS ) {
        result = ClientSendCommand( &command );
    }
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TriggerPause( void ) {
    if ( ClientSendText( "$pause" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientLoadGame( int32_t game_mode, MString *error ) {
    if ( client.state != CLIENT_STATE_CONNECTED ) {
        if ( error != NULL && MStringPrintf2( true, error, "can not start or load game in the '%s' client state",
                                              ClientStateName( client.state ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    uint8_t payload[ 8 ];
    MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_LOAD_GAME, 4 );
    MArrayUint8StoreLE( payload + 4, (uint32_t)game_mode, 4 );
    if ( ClientSendOrQueue( payload, 8 ) != SUCCESS || ConsoleLog( "Loading... " ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    client.state = CLIENT_STATE_PREJOINING;
    return SUCCESS;
}

const char *ClientStateName( int32_t state ) {
    static const char *const names[] = { "disconnected", "connecting", "connected", "prejoining", "joining",
                                          "rendering",    "ready",      "playing",   "paused" };
    M_ASSERT( state >= CLIENT_STATE_DISCONNECTED && state <= CLIENT_STATE_PAUSED );
    return names[ state - CLIENT_STATE_DISCONNECTED ];
}

// --- Keys ----------------------------------------------------------------------------

void ProcessMouseWheel( void ) {
    const int32_t sum = client.wheel_sum;
    client.wheel_sum = 0;
    if ( sum >= (int32_t)client.wheel_step ) {
        client.keys[ VK_WHEEL_AWAY_FROM_USER ] = 1;
    } else if ( sum <= -(int32_t)client.wheel_step ) {
        client.keys[ VK_WHEEL_TOWARDS_USER ] = 1;
    } else {
        client.wheel_sum = sum;
    }
}

// A failed step: its call's error is on the trace, then this frame.
#define KEYS_FAIL()                 \
    do {                            \
        ERROR_PUSH_TRACE();         \
        return 1;                   \
    } while ( 0 )

static void FreeCameraMove( float speed, float sign ) {
    const double pitch = (double)client.free_camera_pitch * 3.141592653589793 / 180.0;
    const double yaw = (double)client.free_camera_yaw * 3.141592653589793 / 180.0;
    client.free_camera_position[ 0 ] -= sign * (float)( (double)speed * sin( yaw ) * cos( pitch ) );
    client.free_camera_position[ 1 ] += sign * (float)( (double)speed * sin( pitch ) );
    client.free_camera_position[ 2 ] -= sign * (float)( (double)speed * cos( yaw ) * cos( pitch ) );
}

int32_t ProcessKeysInGame( void ) {
    uint8_t *keys = client.keys;
    const bool debug = app.debug != 0;
    // 1
    ProcessMouseWheel();
    // 2
    uint32_t flags = 0;
    float speed = 1.0f;
    if ( keys[ (uint8_t)'A' ] ) flags |= MOVE_FLAG_STRAFE_LEFT;
    if ( keys[ (uint8_t)'D' ] ) flags |= MOVE_FLAG_STRAFE_RIGHT;
    if ( debug ) {
        if ( keys[ (uint8_t)'O' ] ) flags |= MOVE_FLAG_ROTATE_1;
        if ( keys[ (uint8_t)'P' ] ) flags |= MOVE_FLAG_ROTATE_2;
        if ( keys[ VK_OEM_4 ] ) flags |= MOVE_FLAG_ROTATE_4;
        if ( keys[ VK_OEM_6 ] ) flags |= MOVE_FLAG_ROTATE_3;
    }
    if ( keys[ (uint8_t)'W' ] ) flags |= MOVE_FLAG_FORWARD;
    if ( keys[ (uint8_t)'S' ] ) flags |= MOVE_FLAG_BACKWARD;
    keys[ VK_CAPITAL ] = 0;
    // 3: sent, then cleared
    if ( keys[ (uint8_t)'Q' ] ) {
        if ( ClientSendText( "speed_toggle" ) != SUCCESS ) KEYS_FAIL();
        keys[ (uint8_t)'Q' ] = 0;
    }
    if ( keys[ (uint8_t)'E' ] ) {
        if ( ClientSendText( "rotate_combined" ) != SUCCESS ) KEYS_FAIL();
        keys[ (uint8_t)'E' ] = 0;
    }
    if ( keys[ VK_SPACE ] ) flags |= MOVE_FLAG_JUMP;
    if ( keys[ (uint8_t)'C' ] ) {
        if ( ClientSendText( "lie down" ) != SUCCESS ) KEYS_FAIL();
        keys[ (uint8_t)'C' ] = 0;
    }
    // 4
    if ( keys[ VK_CONTROL ] ) {
        flags |= MOVE_FLAG_CROUCH;
        speed = 0.05f;
    }
    if ( keys[ VK_LBUTTON ] ) flags |= MOVE_FLAG_TRIGGER_LEFT;
    if ( keys[ VK_RBUTTON ] ) flags |= MOVE_FLAG_TRIGGER_RIGHT;
    if ( keys[ VK_SHIFT ] ) flags |= MOVE_FLAG_TRIGGER_OTHER;
    // 5: cleared, then sent
    struct command_key_t {
        uint8_t key;
        const char *command;  // NULL: only cleared
    };
    static const command_key_t command_keys[] = {
        { VK_WHEEL_TOWARDS_USER, "shortcut_cycle( 1 )" },
        { VK_WHEEL_AWAY_FROM_USER, "shortcut_cycle( -1 )" },
        { '1', "shortcut_select( 1 )" },
        { '2', "shortcut_select( 2 )" },
        { '3', "shortcut_select( 3 )" },
        { '4', "shortcut_select( 4 )" },
        { '5', "shortcut_select( 5 )" },
        { '6', "shortcut_select( 6 )" },
        { '7', "shortcut_select( 7 )" },
        { '8', "shortcut_select( 8 )" },
        { '9', "shortcut_select( 9 )" },
        { '0', "shortcut_select( 10 )" },
        { VK_BACK, "pack( any hand )" },
        { VK_TAB, "player_menu" },
        { VK_RETURN, NULL },
        { 'F', "swap_hands" },
    };
    for ( const command_key_t &row : command_keys ) {
        if ( !keys[ row.key ] ) {
            continue;
        }
        keys[ row.key ] = 0;
        if ( row.command != NULL && ClientSendText( row.command ) != SUCCESS ) KEYS_FAIL();
    }
    // 6
    if ( ProcessPlayerMenuShortcuts() != SUCCESS ) KEYS_FAIL();
    // 7
    if ( keys[ (uint8_t)'U' ] ) {
        keys[ (uint8_t)'U' ] = 0;
        if ( ConsoleLog( "HUD extra information is not implemented yet.\n" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( debug && keys[ (uint8_t)'Y' ] ) {
        keys[ (uint8_t)'Y' ] = 0;
        if ( ClientSendText( "fly" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( debug && keys[ (uint8_t)'G' ] ) {
        keys[ (uint8_t)'G' ] = 0;
        if ( ClientSendText( "debug_menu" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( debug && keys[ (uint8_t)'T' ] ) {
        keys[ (uint8_t)'T' ] = 0;
        if ( ClientSendText( "debug( \"map dump\", -1 )" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( keys[ VK_OEM_PERIOD ] ) {
        keys[ VK_OEM_PERIOD ] = 0;
        if ( ClientSendText( "$replay_step" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( keys[ VK_KEY_F3 ] ) {
        keys[ VK_KEY_F3 ] = 0;
        client.fps_line = client.fps_line == 0 ? 1 : 0;
    }
    if ( keys[ VK_KEY_F5 ] ) {
        keys[ VK_KEY_F5 ] = 0;
        if ( ConsoleLog( "Quick save is not implemented yet.\n" ) != SUCCESS ) KEYS_FAIL();
    }
    if ( keys[ VK_KEY_F9 ] ) {
        keys[ VK_KEY_F9 ] = 0;
        if ( ConsoleLog( "HUD type cycle is not implemented yet.\n" ) != SUCCESS ) KEYS_FAIL();
    }
    // 8
    if ( keys[ VK_KEY_F8 ] ) {
        keys[ VK_KEY_F8 ] = 0;
        if ( client.camera_mode == CAMERA_MODE_FIRST_PERSON ) {
            client.camera_mode = CAMERA_MODE_ORBIT;
        } else if ( client.camera_mode == CAMERA_MODE_ORBIT ) {
            if ( client.debug ) {
                client.camera_mode = CAMERA_MODE_FREE;
                // Without an own entity there is no position to start from:
                // the free camera stays where it was.
                if ( client.own_entity_valid ) {
                    for ( int32_t i = 0; i < 3; i++ ) {
                        client.free_camera_position[ i ] = client.own_entity_position[ i ];
                    }
                }
                client.free_camera_pitch = 0.0f;
                client.free_camera_yaw = 0.0f;
                client.free_camera_roll = 0.0f;
            } else {
                client.camera_mode = CAMERA_MODE_FIRST_PERSON;
            }
        } else {
            client.camera_mode = CAMERA_MODE_FIRST_PERSON;
        }
    }
    // 9: held keys, every frame
    if ( client.camera_mode == CAMERA_MODE_FREE ) {
        if ( keys[ VK_INSERT ] ) client.free_camera_pitch -= 1.0f;
        if ( keys[ VK_DELETE ] ) client.free_camera_yaw += 1.0f;
        if ( keys[ VK_HOME ] ) {
            if ( keys[ VK_SHIFT ] ) {
                client.free_camera_position[ 1 ] += 0.1f * speed;
            } else {
                FreeCameraMove( speed, 1.0f );
            }
        }
        if ( keys[ VK_END ] ) {
            if ( keys[ VK_SHIFT ] ) {
                client.free_camera_position[ 1 ] -= 0.1f * speed;
            } else {
                FreeCameraMove( speed, -1.0f );
            }
        }
        if ( keys[ VK_PRIOR ] ) client.free_camera_pitch += 1.0f;
        if ( keys[ VK_NEXT ] ) client.free_camera_yaw -= 1.0f;
    } else if ( client.camera_mode == CAMERA_MODE_ORBIT && debug ) {
        if ( keys[ VK_ADD ] ) {
            client.orbit_distance -= 0.1f;
            if ( client.orbit_distance < 0.1f ) client.orbit_distance = 0.1f;
        }
        if ( keys[ VK_SUBTRACT ] ) {
            client.orbit_distance += 0.1f;
            if ( client.orbit_distance > 48.0f ) client.orbit_distance = 48.0f;
        }
        if ( keys[ VK_MULTIPLY ] ) client.orbit_angle += 1.0f;
        if ( keys[ VK_DIVIDE ] ) client.orbit_angle -= 1.0f;
    }
    // 10
    if ( debug && keys[ VK_F12 ] ) {
        keys[ VK_F12 ] = 0;
        client.echo = client.echo ? 0 : 1;
    }
    // 11
    client.realtime_input.movement_flags = flags;
    // 12
    if ( keys[ VK_ESCAPE ] ) {
        keys[ VK_ESCAPE ] = 0;
        if ( client.escape_control ) {
            if ( ClientSendText( "cancel" ) != SUCCESS ) KEYS_FAIL();
        } else if ( OpenMenuById( MENU_ID_MAIN ) != SUCCESS ) {
            KEYS_FAIL();
        }
    }
    // 13
    if ( keys[ VK_PAUSE ] ) {
        keys[ VK_PAUSE ] = 0;
        if ( client.ui.menu_pauses_game == 0 && TriggerPause() != SUCCESS ) KEYS_FAIL();
    }
    return SUCCESS;
}

// --- The frame ---------------------------------------------------------------------

// F11: the configuration's full-screen flag inverted, saved and applied.
static int32_t ClientToggleFullScreen( void ) {
    const bool full_screen = client.configuration_values.video_fullscreen == 0;
    MString key;
    MString report;
    MStringInit( &key );
    MStringInit( &report );
    int32_t result = MStringCopyChars( &key, "video_fullscreen" );
    if ( result == SUCCESS ) {
        result = JsonObjectModifyOrInsertBoolean( &client.configuration.json_value, &key, full_screen, &report );
    }
    if ( result == SUCCESS ) {
        result = ClientConfigurationQuickUpdate();
    }
    if ( result == SUCCESS ) {
        result = ConfigurationSave( &client.configuration, &report );
    }
    if ( result == SUCCESS && !MStringIsEmpty( &report ) && client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s\n", MStringText( &report ) );
    }
    MStringDestroy( &key );
    MStringDestroy( &report );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    char problem[ 256 ];
    problem[ 0 ] = 0;
    if ( client.window != NULL &&
         SysWindowSetFullScreen( client.window, full_screen, problem, sizeof( problem ) ) != 0 &&
         ConsoleLog( "Failed to switch video mode.\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Step (1): at most one global key, else the modal keys, else the game's.
static int32_t ClientFrameKeys( uint8_t *quit ) {
    if ( client.keys[ VK_F1 ] ) {
        client.keys[ VK_F1 ] = 0;
        if ( OpenMenuById( MENU_ID_FEEDBACK ) != SUCCESS ) KEYS_FAIL();
        return SUCCESS;
    }
    if ( client.keys[ VK_F10 ] ) {
        client.keys[ VK_F10 ] = 0;
        *quit = 1;
        return SUCCESS;
    }
    if ( client.keys[ VK_F11 ] ) {
        client.keys[ VK_F11 ] = 0;
        if ( ClientToggleFullScreen() != SUCCESS ) KEYS_FAIL();
        return SUCCESS;
    }
    if ( client.keys[ VK_OEM_3 ] ) {
        memset( client.keys, 0, sizeof( client.keys ) );
        client.realtime_input.pitch_delta = 0.0f;
        client.realtime_input.yaw_delta = 0.0f;
        client.realtime_input.movement_flags = 0;
        client.console_shown = client.console_shown ? 0 : 1;
        return SUCCESS;
    }
    bool consumed = false;
    if ( ProcessKeysModal( &consumed ) != SUCCESS ) KEYS_FAIL();
    if ( consumed ) {
        return SUCCESS;
    }
    if ( client.interface_mode_flags & UI_MODE_MODEL_EDITOR ) {
        // The model editor's keys join here.
        return SUCCESS;
    }
    if ( ( client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED ) &&
         ProcessKeysInGame() != SUCCESS ) {
        KEYS_FAIL();
    }
    return SUCCESS;
}

int32_t ClientMainLoop( uint8_t *quit ) {
    *quit = 0;
    const uint64_t frame_start = SysClockNanoseconds();
    // A menu asked to close in the last frame closes now.
    if ( ( client.interface_mode_flags & UI_MODE_MENU_CLOSING ) && QuitMenuActual() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The commands queued since the last frame, before the keys; the mesh
    // builder then sees what they set.
    if ( ClientCommandQueueExecute() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ClientPublishWorkerSettings();
    // (1)
    if ( ClientFrameKeys( quit ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *quit ) {
        return SUCCESS;
    }
    // (2)
    client.connection.current_tick = (int32_t)( client.frame_counter & 0x7FFFFFFF );
    if ( ReceivePackets( &client.connection ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ( client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED ) &&
         UpdateAudioRendering() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The interface state joins here. The mesh builder is woken
    // (or, without its thread, runs here); what its runs left is acted on.
    if ( ClientChunkUpdateRun() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // (3)
    if ( DrawScreen() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // (4)
    if ( client.state == CLIENT_STATE_DISCONNECTED ) {
        uint8_t payload[ 4 ];
        MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_CONNECT, 4 );
        if ( ClientSendOrQueue( payload, 4 ) != SUCCESS || ConsoleLog( "Connecting... " ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        client.state = CLIENT_STATE_CONNECTING;
    } else if ( client.state == CLIENT_STATE_PLAYING ) {
        uint8_t payload[ 16 ];
        uint32_t pitch_bits = 0;
        uint32_t yaw_bits = 0;
        memcpy( &pitch_bits, &client.realtime_input.pitch_delta, 4 );
        memcpy( &yaw_bits, &client.realtime_input.yaw_delta, 4 );
        MArrayUint8StoreLE( payload + 0, (uint32_t)CLIENT_MESSAGE_REALTIME, 4 );
        MArrayUint8StoreLE( payload + 4, client.realtime_input.movement_flags, 4 );
        MArrayUint8StoreLE( payload + 8, pitch_bits, 4 );
        MArrayUint8StoreLE( payload + 12, yaw_bits, 4 );
        PostRealtimePacket( &client.connection, payload, (int32_t)sizeof( payload ) );
        client.realtime_input.pitch_delta = 0.0f;
        client.realtime_input.yaw_delta = 0.0f;
    }
    // (5)
    if ( ClientSendPending() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    SendPackets( &client.connection );
    client.frame_counter++;
    if ( client.interface_mode_flags & UI_MODE_QUIT ) {
        *quit = 1;
    }

    uint64_t spent_ms = ( SysClockNanoseconds() - frame_start ) / 1000000u;
    if ( spent_ms < CLIENT_FRAME_MIN_MILLISECONDS ) {
        SysSleepMilliseconds( (uint32_t)( CLIENT_FRAME_MIN_MILLISECONDS - spent_ms ) );
    }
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
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "Window %dx%d.\n", (int)width, (int)height );
    }
    return SUCCESS;
}

// --- Drawing ---------------------------------------------------------------------------

void FilteredSumInit( FilteredSum *filter ) {
    for ( double &sample : filter->samples ) {
        sample = 0.0;
    }
    filter->empty = 1;
    filter->head = 0;
    filter->tail = 0;
    filter->sum = 0.0;
}

void FilteredSumRemoveUntilSumBelow( FilteredSum *filter, double value ) {
    M_ASSERT( value >= 0.0 );
    // The durations come from a nanosecond clock: a sum within a nanosecond
    // of the value is the value, whatever rounding the running sum gathered
    // (24 frames of 10 ms must stay when 0.24 s may be kept).
    while ( filter->sum > value + FILTERED_SUM_TOLERANCE && !filter->empty ) {
        filter->sum -= filter->samples[ filter->tail ];
        filter->tail = ( filter->tail + 1 ) % FILTERED_SUM_SAMPLES;
        if ( filter->tail == filter->head ) {
            filter->empty = 1;
            filter->sum = 0.0;
        }
    }
}

void FilteredSumAddFrame( FilteredSum *filter, double dt ) {
    const double keep = FILTERED_SUM_WINDOW - dt;
    FilteredSumRemoveUntilSumBelow( filter, keep > 0.0 ? keep : 0.0 );
    if ( filter->head == filter->tail ) {
        if ( filter->empty ) {
            filter->empty = 0;
        } else {
            // Full: the oldest goes.
            filter->sum -= filter->samples[ filter->tail ];
            filter->tail = ( filter->tail + 1 ) % FILTERED_SUM_SAMPLES;
        }
    }
    filter->samples[ filter->head ] = dt;
    filter->sum += dt;
    filter->head = ( filter->head + 1 ) % FILTERED_SUM_SAMPLES;
}

int32_t FilteredSumCount( const FilteredSum *filter ) {
    if ( filter->empty ) {
        return 0;
    }
    const int32_t count = ( filter->head - filter->tail + FILTERED_SUM_SAMPLES ) % FILTERED_SUM_SAMPLES;
    return count == 0 ? FILTERED_SUM_SAMPLES : count;
}

int32_t ClientPictureChoice( void ) {
    if ( client.interface_mode_flags & UI_MODE_MODEL_EDITOR ) {
        return CLIENT_PICTURE_MODEL_EDITOR;
    }
    if ( client.state != CLIENT_STATE_PLAYING && client.state != CLIENT_STATE_PAUSED ) {
        return CLIENT_PICTURE_MAIN_MENU;
    }
    return client.sleep_state == SLEEP_STATE_AWAKE ? CLIENT_PICTURE_WORLD : CLIENT_PICTURE_NONE;
}

void DrawScreenFrameTime( uint64_t now_ns ) {
    const double dt = (double)( now_ns - client.last_frame_counter ) / 1e9;
    client.last_frame_counter = now_ns;
    FilteredSumAddFrame( &client.frame_times, dt );
}

int32_t DrawScreen( void ) {
    // The model editor's, the main menu's and the world's passes join here;
    // until then each picture is its background.
    if ( client.window != nullptr ) {
        switch ( ClientPictureChoice() ) {
            case CLIENT_PICTURE_MAIN_MENU:
                GalClearWithColor( CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY );
                break;
            default: GalClearWithColor( 0.0f, 0.0f, 0.0f ); break;
        }
    }
    // The overlay joins here.
    DrawScreenFrameTime( SysClockNanoseconds() );
    SysWindowSwapBuffers( client.window );
    return SUCCESS;
}

int32_t ClientWindowCreate( MString *error, bool *audio_available ) {
    *audio_available = false;
    const ClientConfigurationValues *values = &client.configuration_values;
    if ( GraphicsCreate( error, values->video_fullscreen != 0, values->video_width, values->video_height,
                         values->video_frequency ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    if ( AddGraphicsInfoToAnalytics() != SUCCESS || AudioSessionWindowContextCreate( audio_available ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ClientWindowDestroy( void ) {
    // The chunk sounds keep their offsets to start again from there.
    AudioSessionHardSuspendTrackers();
    AudioSessionWindowContextDestroy();
    GraphicsDestroy();
}
