#include "c_main.h"
#include "c_model_editor.h"

#include <cmath>
#include <cstring>

#include "c_all_textures.h"
#include "c_audio_session.h"
#include "c_client_instruction_set.h"
#include "c_client_model.h"
#include "c_client_world.h"
#include "c_draw_world.h"
#include "c_gal_programs.h"
#include "c_graphics.h"
#include "c_interpret_sensor.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_all_textures.h"
#include "c_debug_texture.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_2d.h"
#include "c_gal_mtocpertexture.h"
#include "c_texture_manager.h"
#include "cs_marray_string.h"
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

static const error_module_t error_module[] = { "client\\c_main.cpp", "Client automatic tests failed.",
                                                CLIENT_GRAPHICS_FAILED_TEXT, CLIENT_SOUND_FAILED_TEXT };

#define VK_KEY_F3 0x72
#define VK_KEY_F5 0x74
#define VK_KEY_F8 0x77
#define VK_KEY_F9 0x78

client_t client;
bbox_t screen_bbox;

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
    // xorshift128's published seed, until the script host seeds it again.
    client_record->random_state[ 0 ] = 123456789u;
    client_record->random_state[ 1 ] = 362436069u;
    client_record->random_state[ 2 ] = 521288629u;
    client_record->random_state[ 3 ] = 88675123u;
    ConfigurationInit( &client_record->configuration );
    ClientConfigurationValuesInit( &client_record->configuration_values );
    InstructionSetInit( &client_record->instruction_set );
    VmHandlerTableInit( &client_record->handlers );
    UiStateInit( &client_record->ui_state );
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
    // The window starts with the focus: mouse look needs no activation first,
    // which a window system need not send to a window that opens focused.
    client_record->mouse_look = 1;
    // No time message yet: neither awake nor asleep (creation says so again).
    client_record->sleep_state = SLEEP_STATE_NOT_REPORTED;
    client_record->texture_main_screen = -1;
    ModelIOInit( &client_record->model_io );
    if ( client_record == &client ) {
        // The table of client models and the editor's model are the game
        // client's alone.
        for ( ClientModel &model : client_models ) {
            ClientModelInit( &model );
        }
        ClientModelInit( &client_editor_model );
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

// A creation step's failure: the code (kind << 16 | line) under
// "ClientCreate", as every step reports it.
#define CREATE_FAIL( kind )                                                       \
    do {                                                                          \
        ErrorPushCode( ERROR_CODE( kind ), error_module, "ClientCreate" );        \
        return 1;                                                                 \
    } while ( 0 )
// A step that reported a text: the text as an entry of its own, then kind 2.
#define CREATE_FAIL_TEXT( text )                                                  \
    do {                                                                          \
        ErrorAppendTraceEntry( ( text ), error_module[ 0 ], "ClientCreate",       \
                               (uint16_t)__LINE__ );                              \
        CREATE_FAIL( ERROR_KIND_NONE );                                           \
    } while ( 0 )

// Step 29 of creation: a model problem comes back as its text under
// "ClientCreate" (kind 2), the text also written to the client log.
static int32_t ClientCreateModels( client_t *client_record ) {
    MString problem;
    MStringInit( &problem );
    for ( int32_t part = 0; part < 3; part++ ) {
        int32_t result = SUCCESS;
        switch ( part ) {
            case 0:
                result = ClientModelsLoadDescriptions( &client_record->model_io, &client_record->manifest,
                                                       &client_record->model_names, &problem );
                break;
            case 1: result = ClientModelsLoadSounds( &problem ); break;
            default:
                result = ClientModelLoadDescription( &client_record->model_io, &client_record->manifest,
                                                     &client_editor_model, MSTRING_LITERAL( CLIENT_EDITOR_MODEL_FILE ),
                                                     &problem );
                break;
        }
        if ( result != SUCCESS ) {
            MStringDestroy( &problem );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !MStringIsEmpty( &problem ) ) {
            if ( client_record->log_file != NULL ) {
                LogPrintf( client_record->log_file, "%s\n", MStringText( &problem ) );
            }
            ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], "ClientCreate", (uint16_t)__LINE__ );
            MStringDestroy( &problem );
            ErrorPushCode( ERROR_CODE( ERROR_KIND_NONE ), error_module, "ClientCreate" );
            return 1;
        }
    }
    MStringDestroy( &problem );
    return SUCCESS;
}

// Creation, in its fixed order. The numbers are the steps; the steps of parts
// the client does not have yet (the heads-up display's lists, the model
// editor, the fonts, the client models, the profiling timers) join at theirs.
static int32_t ClientCreateSteps( client_t *client_record ) {
    // 1. The client log, written by us alone and readable by anyone.
    {
        MString path;
        MStringInit( &path );
        if ( MStringPrintf2( true, &path, "%s/client.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
            MStringDestroy( &path );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        client_record->log_file = LogOpen( &path );
        if ( client_record->log_file == NULL ) {
            MString message;
            MStringInit( &message );
            const int32_t printed =
                MStringPrintf2( true, &message, "Could not open the client log file '%s'.", MStringText( &path ) );
            MStringDestroy( &path );
            if ( printed != SUCCESS ) {
                MStringDestroy( &message );
                CREATE_FAIL( ERROR_KIND_TRACE );
            }
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], "ClientCreate", (uint16_t)__LINE__ );
            MStringDestroy( &message );
            CREATE_FAIL( ERROR_KIND_NONE );
        }
        MStringDestroy( &path );
        LogPrintf( client_record->log_file, "%s\n", MStringText( &app.version_text_long ) );
    }
    // 2. The names of the client models, one per line; without the list the
    // entities cannot be drawn.
    {
        MArrayCreate( &client_record->model_names, (int32_t)sizeof( MString ), &mstring_class_methods );
        bool read = false;
        if ( MArrayStringAppendFromFile( &client_record->model_names, MSTRING_LITERAL( CLIENT_MODELS_LIST_FILE ),
                                         &read ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !read ) {
            CREATE_FAIL_TEXT( "Could not read the model list 'data\\models\\models.lst'." );
        }
    }
    // 4. The model editor works in its own folder of the appdata folder (its
    // model stands since initialisation, with the interface state).
    if ( client_record == &client && ModelEditorConfigure( &model_editor, &app.path_appdata ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 6. The client's instruction set; 7 to 9 the script host.
    if ( ClientCreateInstructionSet( client_record ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    if ( ClientScriptHostCreate( client_record ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 10. Video modes before the configuration: its defaults are the default mode.
    if ( VideoModesCreate( &client_record->video_modes, client_record->log_file ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 11.
    if ( ClientCreateConfiguration( client_record, &app.path_appdata ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 12.
    if ( AnalyticsSetAnonymousId( &client_record->configuration_values.anonymous_id ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 13. The client library; it is part of the installation: without it no
    // menu action can run.
    {
        MString library_problem;
        MStringInit( &library_problem );
        if ( ClientVmLoad( client_record, &library_problem ) != SUCCESS ) {
            MStringDestroy( &library_problem );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !MStringIsEmpty( &library_problem ) ) {
            LogPrintf( client_record->log_file, "%s\n", MStringText( &library_problem ) );
            ErrorAppendTraceEntry( MStringText( &library_problem ), error_module[ 0 ], "ClientCreate",
                                   (uint16_t)__LINE__ );
            MStringDestroy( &library_problem );
            CREATE_FAIL( ERROR_KIND_NONE );
        }
        MStringDestroy( &library_problem );
    }
    // 14.
    if ( ManifestCreate( &client_record->manifest, MSTRING_LITERAL( CLIENT_MANIFEST_FILE ) ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 15. The sounds; the session is the game client's alone.
    if ( client_record == &client ) {
        MString sound_problem;
        MStringInit( &sound_problem );
        if ( AudioSessionCreate( &client_record->manifest, client_record->log_file, &sound_problem ) != SUCCESS ) {
            MStringDestroy( &sound_problem );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !MStringIsEmpty( &sound_problem ) ) {
            LogPrintf( client_record->log_file, "%s\n", MStringText( &sound_problem ) );
            ErrorAppendTraceEntry( MStringText( &sound_problem ), error_module[ 0 ], "ClientCreate",
                                   (uint16_t)__LINE__ );
            MStringDestroy( &sound_problem );
            CREATE_FAIL( 102 );
        }
        MStringDestroy( &sound_problem );
    }
    // 16. The keyboard layout, which the built-in menus print the keys with.
    KeyboardCreate();
    // 17 to 19. Camera, wheel and input defaults; the frame counter and the
    // frame clock from zero.
    ClientFrameDefaults( client_record );
    client_record->fps_line = 0;
    client_record->typed_character = 0;
    client_record->typed_char_companion = 0;
    client_record->display_frequency = 0;
    client_record->frame_counter.store( 0, std::memory_order_relaxed );
    RealtimeInputClear( &client_record->realtime_input );
    client_record->movement_flags_between_frames = 0;
    client_record->frame_start_time = 0.0;
    // 20. The profiling timers of the frame and the drawing.
    MTimeGetTimerAndStart( &client_record->profile_timers[ 0 ] );
    MTimeGetTimerAndStart( &client_record->profile_timers[ 1 ] );
    // 21. The client has no self-tests of its own.
    // 22. The interface, the console's rings with their whole storage among
    // it, before the mesh builder can log.
    if ( UICreate( &client_record->ui_state, CREDITS_FILE ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    // 23. The network end towards the server: memory transport, ring mutex 20.
    if ( NetworkCreate( &client_record->connection, client_record->log_file, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                        MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ) {
        CREATE_FAIL( ERROR_KIND_TRACE );
    }
    if ( client_record == &client ) {
        // 24.
        if ( MessageBufferCreate( &message_buffer, MESSAGE_BUFFER_SIZE ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        // 25. The reader of model descriptions; 26 the table of client models
        // and the editor's model, empty until step 29 describes them.
        if ( ModelIOCreate( &client_record->model_io ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( ClientModelsCreate() != SUCCESS || ClientModelCreate( &client_editor_model ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        // 27. The GL entry points (once per process); warnings go to the log.
        MString problem;
        MStringInit( &problem );
        bool glew_ready = false;
        if ( GalGraphicsCoreCreate( &problem, &glew_ready ) != SUCCESS ) {
            MStringDestroy( &problem );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !glew_ready ) {
            ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], "ClientCreate", (uint16_t)__LINE__ );
            MStringDestroy( &problem );
            CREATE_FAIL( 101 );
        }
        if ( !MStringIsEmpty( &problem ) ) {
            LogPrintf( client_record->log_file, "%s\n", MStringText( &problem ) );
            fflush( client_record->log_file );
        }
        MStringDestroy( &problem );
        // 28. The graphics layer's state; 30 the texture manager and the
        // (empty) texture arrays, which the window's graphics fill.
        GalInit();
        // 29. Every entity type's model, then their sounds, then the editor's
        // model; the graphics give them their textures with the window. A
        // model file with a problem stops the start with its text.
        if ( ClientCreateModels( client_record ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( TextureManagerCreate( &GalSingleton.texture_manager, &client_record->manifest ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        client_record->texture_manager_created = 1;
        if ( AllTexturesCreate() != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        client_record->textures_created = 1;
        // 31.
        ClientWorldTocsCreate( &client_world );
        if ( GalDynamicTocsCreate() != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
    }
    // 32. The window with its graphics and its sound.
    {
        MString graphics_report;
        MStringInit( &graphics_report );
        bool audio_available = false;
        if ( ClientWindowCreate( &graphics_report, &audio_available ) != SUCCESS ) {
            MStringDestroy( &graphics_report );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !MStringIsEmpty( &graphics_report ) ) {
            // The window is the one thing a player cannot do without: say why.
            LogPrintf( client_record->log_file, "Could not create the game window: %s\n",
                       MStringText( &graphics_report ) );
            if ( app.common_log != NULL ) {
                LogPrintf( app.common_log, "Could not create the game window: %s\n", MStringText( &graphics_report ) );
            }
            ErrorAppendTraceEntry( MStringText( &graphics_report ), error_module[ 0 ], "ClientCreate",
                                   (uint16_t)__LINE__ );
            MStringDestroy( &graphics_report );
            CREATE_FAIL( 101 );
        }
        MStringDestroy( &graphics_report );
        if ( !audio_available ) {
            CREATE_FAIL( 102 );
        }
        LogPrintf( client_record->log_file, "Window %dx%d.\n", (int)client_record->screen_ref.width,
                   (int)client_record->screen_ref.height );
    }
    // 33. Every start, also one after an earlier game in this process, waits
    // for the server's first time message before it draws the world.
    client_record->state = CLIENT_STATE_DISCONNECTED;
    client_record->sleep_state = SLEEP_STATE_NOT_REPORTED;
    // No menu yet: the main menu opens when the server accepts (a shown menu
    // with no controls would only eat the keys pressed before that).
    // 34. The mesh builder, worker 0 on mutexes 0 to 3, woken once per frame.
    if ( client_record == &client && workers != NULL ) {
        if ( MeshBuilderStart() != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        client_record->mesh_builder_started = 1;
    }
    // 35. An event file that cannot be written costs the player nothing: the
    // log says so and the game starts.
    {
        MString analytics_problem;
        MStringInit( &analytics_problem );
        if ( AnalyticsPostAppStart( &analytics_problem ) != SUCCESS ) {
            MStringDestroy( &analytics_problem );
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        if ( !MStringIsEmpty( &analytics_problem ) ) {
            LogPrintf( client_record->log_file, "%s\n", MStringText( &analytics_problem ) );
        }
        MStringDestroy( &analytics_problem );
    }
    // 36. The command queue stands since initialisation.
    // 37, 38. What the console greets the player with.
    if ( client_record == &client ) {
        if ( app.debug && app.unit_tests.sub_tests != 0 ) {
            char line[ 160 ];
            snprintf( line, sizeof( line ), "Unit tests: %d / %d test(s) passed (including %d sub-test(s)).\n",
                      (int)app.unit_tests.tests_passed, (int)app.unit_tests.tests_run,
                      (int)app.unit_tests.sub_tests );
            if ( ConsoleLog( line ) != SUCCESS ) {
                CREATE_FAIL( ERROR_KIND_TRACE );
            }
        }
        if ( ConsoleLog( "Welcome to Veldmoor.\n" ) != SUCCESS ||
             ConsoleLog( MStringText( &app.version_text ) ) != SUCCESS || ConsoleLog( "\n" ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
        // 39. The first frame runs the client's start-up script.
        if ( ClientCommandQueueAppend( MSTRING_LITERAL( "autoexec client" ) ) != SUCCESS ) {
            CREATE_FAIL( ERROR_KIND_TRACE );
        }
    }
    return SUCCESS;
}

int32_t ClientCreate( client_t *client_record ) {
    const int32_t result = ClientCreateSteps( client_record );
    // Whatever happened, the player gets a cursor to read the outcome with.
    InputMouseShowCursor( &client_record->ui_state.mouse );
    return result;
}

void ClientDestroy( client_t *client_record ) {
    // 1. The mesh builder stops before anything it reads goes; one that never
    // started is not waited for.
    if ( client_record->mesh_builder_started ) {
        MeshBuilderStop();
        client_record->mesh_builder_started = 0;
    }
    // 2. Sounds, graphics (which give the textures back) and the window.
    if ( client_record == &client ) {
        ClientWindowDestroy();
    } else if ( client_record->window != NULL ) {
        SysWindowDestroy( client_record->window );
        client_record->window = NULL;
    }
    // 3. SDL gives the desktop its own mode back with the window.
    if ( client_record == &client ) {
        // 4. The records the graphics lived in go once the window is gone.
        toc_tDestroy( &client_record->toc_dynamic_3d );
        toc_tDestroy( &client_record->toc_dynamic_2d );
        toc_tDestroy( &client_record->toc_editor_terrain );
        // 5, 6. Every texture must be back by now.
        if ( client_record->textures_created ) {
            AllTexturesDestroy();
            client_record->textures_created = 0;
        }
        if ( client_record->texture_manager_created ) {
            TextureManagerDestroy( &GalSingleton.texture_manager );
            TextureManagerInit( &GalSingleton.texture_manager );
            client_record->texture_manager_created = 0;
        }
        // 7.
        ClientWorldDestroy( &client_world );
        ClientEntitiesDestroy();
        MArrayDestroy( &client_entities.highlighted_primitives );
        MArrayDestroy( &client_entities.virtual_entities );
        // 8, 9.
        AudioSessionDestroy();
        MessageBufferDestroy( &message_buffer );
    }
    // 10.
    NetworkDestroy( &client_record->connection );
    // 11. The interface; a cursor remembered at a focus loss is forgotten
    // with it.
    client_record->cursor_restore_pending = 0;
    client_record->cursor_shown_before = 0;
    UiStateDestroy( &client_record->ui_state );
    // 12.
    ManifestDestroy( &client_record->manifest );
    ManifestInit( &client_record->manifest );
    // 14. The graphics gave the models' textures back with the window.
    if ( client_record == &client ) {
        ClientModelDestroy( &client_editor_model );
        ClientModelsDestroy();
    }
    // 15.
    MArrayDestroy( &client_record->model_names );
    MArrayInit( &client_record->model_names );
    // 16 to 18. A client only initialised has no table: nothing to release (a
    // release of nothing would still be counted).
    if ( client_record->handlers.entries != NULL ) {
        VmHandlerTableDestroy( &client_record->handlers );
    }
    ClientScriptHostDestroy( client_record );
    InstructionSetDestroy( &client_record->instruction_set );
    InstructionSetInit( &client_record->instruction_set );
    // 19, 20.
    ConfigurationDestroy( &client_record->configuration );
    ConfigurationInit( &client_record->configuration );
    ClientConfigurationValuesDestroy( &client_record->configuration_values );
    ClientConfigurationValuesInit( &client_record->configuration_values );
    VideoModesDestroy( &client_record->video_modes );
    // 21.
    ModelIODestroy( &client_record->model_io );
    ModelIOInit( &client_record->model_io );
    // The profiling timers go back to the pool: a client created again (a
    // test, a restart) takes them anew.
    for ( MTimer *&timer : client_record->profile_timers ) {
        if ( timer != NULL ) {
            MTimeReleaseTimer( timer );
            timer = NULL;
        }
    }
    // 22.
    MStringDestroy( &client_record->feedback_text );
    MArrayDestroy( &client_record->command_queue );
    MArrayDestroy( &client_record->pending );
    MArrayInit( &client_record->command_queue );
    MArrayInit( &client_record->pending );
    client_record->pending_count = 0;
    // 13, last here: the log tells how far the client got.
    if ( client_record->log_file != NULL ) {
        LogPrintf( client_record->log_file, "Client stopped after %llu frames.\n",
                   (unsigned long long)client_record->frame_counter.load( std::memory_order_relaxed ) );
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
    // A new game, a load or a respawn starts with nothing of the last one's
    // keys or pause: its first Escape opens the pause menu.
    client.escape_control = 0;
    UiPauseForget();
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
        client.ui_state.echo = client.ui_state.echo ? 0 : 1;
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
        if ( client.ui_state.pausing_menu_open == 0 && UiPauseToggle() != SUCCESS ) KEYS_FAIL();
    }
    return SUCCESS;
}

// --- The frame ---------------------------------------------------------------------

bool client_frame_idle_floor = true;

// A frame step that failed: its callee's trace, then this frame's line.
#define FRAME_FAIL()                                                       \
    do {                                                                   \
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ClientMainLoop" ); \
        return 1;                                                          \
    } while ( 0 )

// Whether the open menu (client or server) is the given client menu.
static bool ClientMenuIsOpen( int32_t menu_id ) {
    return UiStateIsMenuOpen( &client.ui_state ) && client.ui_state.menu_id == menu_id;
}

// A report the toggle stops on goes to the client log and is freed; false
// when there is none.
static bool ClientLogAndDestroyReport( MString *report ) {
    if ( MStringIsEmpty( report ) ) {
        return false;
    }
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s\n", MStringText( report ) );
    }
    MStringDestroy( report );
    return true;
}

int32_t ClientToggleFullScreen( uint8_t *success ) {
    *success = 0;
    // 1. Nothing chosen in the options menu any more.
    client.video_fullscreen = -1;
    client.video_mode_index = -1;
    client.video_frequency_index = -1;
    // 2. The opposite of the setting, into the file's document. A member of
    // another type is the player's file: it stays as it is, and so does the
    // video mode.
    const bool full_screen = client.configuration_values.video_fullscreen == 0;
    MString report;
    MStringInit( &report );
    if ( JsonObjectModifyOrInsertBoolean( &client.configuration.json_value, MSTRING_LITERAL( "video_fullscreen" ),
                                          full_screen, &report ) != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ClientLogAndDestroyReport( &report ) ) {
        return SUCCESS;
    }
    // 3.
    if ( ClientConfigurationQuickUpdate() != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 4. Saved before the switch: a mode that fails now is still the one the
    // player asked for at the next start.
    if ( ConfigurationSave( &client.configuration, &report ) != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ClientLogAndDestroyReport( &report ) ) {
        return SUCCESS;
    }
    // 5. The window, its graphics and its sound made again in the new mode.
    bool switched = false;
    if ( ChangeVideoMode( &report, &switched ) != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 6. The options menu shows the new mode.
    if ( ClientMenuIsOpen( MENU_ID_OPTIONS ) && OpenMenuById( MENU_ID_OPTIONS ) != SUCCESS ) {
        MStringDestroy( &report );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 7.
    if ( !MStringIsEmpty( &report ) && client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s\n", MStringText( &report ) );
    }
    *success = switched && MStringIsEmpty( &report ) ? 1 : 0;
    MStringDestroy( &report );
    return SUCCESS;
}

// A step of the commands or keys that failed: its callee's trace, then the
// frame (or the input step) that ran it, with the step's line, once.
#define KEY_STEP_FAIL()                                                          \
    do {                                                                         \
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, owner );     \
        return 1;                                                                \
    } while ( 0 )

// Steps 3 to 7: F1 on its own, then at most one of F10, F11 and back-quote,
// else the keyboard to one handler. owner names the caller in the trace.
static int32_t ClientFrameKeys( const char *owner ) {
    // 3. The feedback form; a playing game pauses once.
    if ( client.keys[ CLIENT_KEY_FEEDBACK ] ) {
        client.keys[ CLIENT_KEY_FEEDBACK ] = 0;
        if ( OpenMenuById( MENU_ID_FEEDBACK ) != SUCCESS ) KEY_STEP_FAIL();
    }
    // 4.
    if ( client.keys[ CLIENT_KEY_QUIT ] ) {
        client.ui_state.mode |= UI_MODE_QUIT;
        client.keys[ CLIENT_KEY_QUIT ] = 0;
    } else if ( client.keys[ CLIENT_KEY_FULL_SCREEN ] ) {
        // 5.
        client.keys[ CLIENT_KEY_FULL_SCREEN ] = 0;
        uint8_t switched = 0;
        if ( ClientToggleFullScreen( &switched ) != SUCCESS ) KEY_STEP_FAIL();
        if ( !switched && ConsoleLog2( CLIENT_VIDEO_MODE_FAILED_TEXT, 0 ) != SUCCESS ) KEY_STEP_FAIL();
    } else if ( client.keys[ CLIENT_KEY_CONSOLE ] ) {
        // 6. The console takes over: nothing held or typed carries into it.
        memset( client.keys, 0, sizeof( client.keys ) );
        client.typed_character = 0;
        client.typed_char_companion = 0;
        client.caps_lock_reset = 0;
        client.realtime_input.movement_flags = 0;
        client.ui_state.console_open = client.ui_state.console_open ? 0 : 1;
    } else {
        // 7.
        bool consumed = false;
        if ( ProcessKeysModal( &consumed ) != SUCCESS ) KEY_STEP_FAIL();
        if ( !consumed ) {
            if ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) {
                if ( ProcessKeysInModelEditor() != SUCCESS ) KEY_STEP_FAIL();
            } else if ( ( client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED ) &&
                        ProcessKeysInGame() != SUCCESS ) {
                KEY_STEP_FAIL();
            }
        }
    }
    return SUCCESS;
}

// Step 15 in the playing state: the movement flags and the mouse's turn since
// the last packet that went out. With all realtime slots taken the packet is
// dropped and the turn keeps adding up for a later one. A key that the input
// steps saw held between two frames and that is up again by now (a quick tap
// of the jump key, a click) goes out in this packet all the same, once.
static void ClientPostRealtimeInput( void ) {
    uint8_t payload[ 16 ];
    uint32_t pitch_bits = 0;
    uint32_t yaw_bits = 0;
    memcpy( &pitch_bits, &client.realtime_input.pitch_delta, 4 );
    memcpy( &yaw_bits, &client.realtime_input.yaw_delta, 4 );
    MArrayUint8StoreLE( payload + 0, (uint32_t)CLIENT_MESSAGE_REALTIME, 4 );
    MArrayUint8StoreLE( payload + 4,
                        client.realtime_input.movement_flags | client.movement_flags_between_frames, 4 );
    MArrayUint8StoreLE( payload + 8, pitch_bits, 4 );
    MArrayUint8StoreLE( payload + 12, yaw_bits, 4 );
    if ( client.connection.realtime_packets_qty >= NETWORK_REALTIME_SLOTS ) {
        return;
    }
    PostRealtimePacket( &client.connection, payload, (int32_t)sizeof( payload ) );
    client.realtime_input.pitch_delta = 0.0f;
    client.realtime_input.yaw_delta = 0.0f;
    client.movement_flags_between_frames = 0;
}

#define INPUT_STEP_FAIL()                                                                 \
    do {                                                                                  \
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ClientInputStep" ); \
        return 1;                                                                         \
    } while ( 0 )

// Steps 2 to 8, the same in a frame and in the input steps between two
// frames: every command queued so far (a menu's client command runs before
// the keys after it), what the commands set that the mesh builder reads, the
// keys, and a quit asked for. 0/1.
static int32_t ClientCommandsAndKeys( uint8_t *quit, const char *owner ) {
    *quit = 0;
    // 2. The queue's pass names itself in the trace.
    if ( ClientCommandQueueExecute() != SUCCESS ) KEY_STEP_FAIL();
    ClientPublishWorkerSettings();
    // 3 to 7, each with its own line.
    if ( ClientFrameKeys( owner ) != SUCCESS ) {
        return 1;
    }
    // 8.
    if ( client.ui_state.mode & UI_MODE_QUIT ) {
        *quit = 1;
    }
    return SUCCESS;
}

int32_t ClientInputStep( uint8_t *quit ) {
    if ( ClientCommandsAndKeys( quit, "ClientInputStep" ) != SUCCESS ) {
        return 1;
    }
    if ( *quit ) {
        return SUCCESS;
    }
    if ( client.state == CLIENT_STATE_PLAYING ) {
        client.movement_flags_between_frames |= client.realtime_input.movement_flags;
    }
    // 13: the pointer's hover and a drag follow before the next press, and a
    // close asked for happens before the next key meets the menu.
    if ( UiStateIsMenuOpen( &client.ui_state ) && UiStateUpdateInteraction() != SUCCESS ) INPUT_STEP_FAIL();
    return SUCCESS;
}

int32_t ClientMainLoop( uint8_t *quit ) {
    // 1.
    *quit = 0;
    client.frame_start_time = (double)SysClockNanoseconds() / 1e9;
    // The last frame's movement goes into the history; this frame counts anew.
    client.movement_history[ client.movement_history_next ] = client.movement_counter;
    client.movement_history_next = ( client.movement_history_next + 1 ) % CLIENT_MOVEMENT_HISTORY_FRAMES;
    client.movement_counter = 0;
    // 2 to 8. Quitting ends the frame here, uncounted.
    if ( ClientCommandsAndKeys( quit, "ClientMainLoop" ) != SUCCESS ) {
        return 1;
    }
    if ( *quit ) {
        return SUCCESS;
    }
    // 9. The pass number of the message layer's resends: the frame counter's
    // low bits, kept non-negative (-1 and -2 are the layer's own marks).
    client.connection.current_tick = (int32_t)( client.frame_counter.load( std::memory_order_relaxed ) & 0x7FFFFFFF );
    if ( ReceivePackets( &client.connection ) != SUCCESS ) FRAME_FAIL();
    // 10.
    if ( ( client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED ) &&
         UpdateAudioRendering() != SUCCESS ) {
        FRAME_FAIL();
    }
    // 11. The mesh builder is woken, never waited for (a busy one runs once
    // more); without its thread it runs here. What its runs left is acted on.
    if ( ClientChunkUpdateRun() != SUCCESS ) FRAME_FAIL();
    // 12, 13. The caret blinks one step a frame. The interface's update
    // takes that step itself, so with a menu open (the only time it runs
    // here) the frame leaves it to it: counted twice, a menu's caret would
    // blink at twice the console's rate.
    if ( UiStateIsMenuOpen( &client.ui_state ) ) {
        if ( UpdateUIState() != SUCCESS ) FRAME_FAIL();
    } else {
        UiCaretBlinkStep( &client.ui_state );
    }
    // 14.
    if ( DrawScreen() != SUCCESS ) FRAME_FAIL();
    // 15.
    switch ( client.state ) {
        case CLIENT_STATE_DISCONNECTED: {
            // A fresh connection has every slot free: a refusal is our bug.
            uint8_t payload[ 4 ];
            MArrayUint8StoreLE( payload, (uint32_t)CLIENT_MESSAGE_CONNECT, 4 );
            M_ASSERT( StartLongTransmission( &client.connection, payload, 4, TRANSMISSION_PRIORITY_NORMAL ) ==
                      SUCCESS );
            if ( ConsoleLog( "Connecting... " ) != SUCCESS ) FRAME_FAIL();
            client.state = CLIENT_STATE_CONNECTING;
            break;
        }
        case CLIENT_STATE_PLAYING: ClientPostRealtimeInput(); break;
        default:
            M_ASSERT( client.state >= CLIENT_STATE_CONNECTING && client.state <= CLIENT_STATE_PAUSED );
            // What the keys did in a game that is not running now is not its next game's.
            client.movement_flags_between_frames = 0;
            break;
    }
    // 16. Requests the message layer refused earlier go first.
    if ( ClientSendPending() != SUCCESS ) FRAME_FAIL();
    SendPackets( &client.connection );
    // 17.
    client.frame_counter.fetch_add( 1, std::memory_order_relaxed );
    return SUCCESS;
}

void ClientFrameIdleFloor( void ) {
    if ( !client_frame_idle_floor ) {
        return;
    }
    const uint64_t start_ns = (uint64_t)( client.frame_start_time * 1e9 );
    const uint64_t now_ns = SysClockNanoseconds();
    const uint64_t spent_ms = now_ns > start_ns ? ( now_ns - start_ns ) / 1000000u : 0;
    if ( spent_ms < CLIENT_FRAME_MIN_MILLISECONDS ) {
        SysSleepMilliseconds( (uint32_t)( CLIENT_FRAME_MIN_MILLISECONDS - spent_ms ) );
    }
}

// A resize step that failed: its line under "ClientResize".
#define RESIZE_FAIL( kind )                                                      \
    do {                                                                         \
        ErrorPushCode( ERROR_CODE( kind ), error_module, "ClientResize" );       \
        return 1;                                                                \
    } while ( 0 )

static client_resolution_step_t resolution_step = GalCreateForResolution;
static client_font_reload_step_t font_reload_step = FontManagerReload;

void ClientResizeSetResolutionStep( client_resolution_step_t step ) {
    resolution_step = step != NULL ? step : GalCreateForResolution;
}

void ClientResizeSetFontReloadStep( client_font_reload_step_t step ) {
    font_reload_step = step != NULL ? step : FontManagerReload;
}

// Set while the window is larger than the graphics can draw and the player
// has been told: one line for a drag that passes many sizes.
static bool window_too_large_told = false;

// A window larger than the largest frame the GPU can back (a drag over two
// screens, a tiling manager's idea) is drawn at the largest that fits, from
// its lower-left corner; the game goes on. Told once until a size fits again.
static int32_t ClientResizeClampToGpu( uint16_t *width, uint16_t *height ) {
    int32_t largest_width = 0;
    int32_t largest_height = 0;
    GalLargestFrameSize( &largest_width, &largest_height );
    if ( largest_width <= 0 || largest_height <= 0 ) {
        return SUCCESS;
    }
    const uint16_t asked_width = *width;
    const uint16_t asked_height = *height;
    *width = (int32_t)*width > largest_width ? (uint16_t)largest_width : *width;
    *height = (int32_t)*height > largest_height ? (uint16_t)largest_height : *height;
    if ( *width == asked_width && *height == asked_height ) {
        window_too_large_told = false;
        return SUCCESS;
    }
    if ( window_too_large_told ) {
        return SUCCESS;
    }
    window_too_large_told = true;
    char line[ 160 ];
    snprintf( line, sizeof( line ), CLIENT_WINDOW_TOO_LARGE_FORMAT, (int)asked_width, (int)asked_height, (int)*width,
              (int)*height );
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s", line );
    }
    if ( ConsoleLog( line ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ClientResize( uint16_t width, uint16_t height, MString *error ) {
    // 1.
    const bool applied_before = client.size_applied != 0;
    // 2. A minimised window keeps what it had.
    if ( width == 0 || height == 0 ) {
        return SUCCESS;
    }
    if ( client.window != NULL && ClientResizeClampToGpu( &width, &height ) != SUCCESS ) {
        RESIZE_FAIL( ERROR_KIND_TRACE );
    }
    // 3.
    if ( applied_before && client.screen_ref.width == (int32_t)width && client.screen_ref.height == (int32_t)height ) {
        return SUCCESS;
    }
    // 4. The screen's reference coordinates.
    ScreenRefUpdate( &client.screen_ref, width, height );
    client.ui_state.draw_context.screen_ref = &client.screen_ref;
    client.size_applied = 1;
    // 5.
    if ( client.window != NULL ) {
        client.display_frequency = (int32_t)GetScreenFrequency();
    }
    // 6.
    client.overlay_viewport.x = 0;
    client.overlay_viewport.y = 0;
    client.overlay_viewport.width = width;
    client.overlay_viewport.height = height;
    client.overlay_viewport.changed = 1;
    screen_bbox.x0 = 0;
    screen_bbox.y0 = 0;
    screen_bbox.x1 = width;
    screen_bbox.y1 = height;
    screen_bbox.is_set = 1;
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "Window %dx%d.\n", (int)width, (int)height );
    }
    // 7. Frame buffers, matrices and viewport at the new size.
    bool complete = false;
    if ( resolution_step( width, height, client.configuration_values.field_of_view, &complete ) != SUCCESS ) {
        RESIZE_FAIL( ERROR_KIND_TRACE );
    }
    if ( !complete ) {
        RESIZE_FAIL( 101 );
    }
    // 8. The window-sized debug texture follows.
    if ( client.texture_debug >= 0 && DebugTextureResize( client.texture_debug, width, height ) != SUCCESS ) {
        RESIZE_FAIL( ERROR_KIND_TRACE );
    }
    // 9. The fonts are rendered again for the new size; the first size is
    // the one they were made for.
    if ( applied_before ) {
        if ( font_reload_step( error ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "FontManagerReload" );
            RESIZE_FAIL( ERROR_KIND_TRACE );
        }
        if ( error != NULL && !MStringIsEmpty( error ) ) {
            return SUCCESS;
        }
    }
    // 10. The options menu shows the new resolution.
    if ( ClientMenuIsOpen( MENU_ID_OPTIONS ) && OpenMenuById( MENU_ID_OPTIONS ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "UiStateRedrawMenuIfActive" );
        RESIZE_FAIL( ERROR_KIND_TRACE );
    }
    return SUCCESS;
}

void ClientWindowSizeMessage( int16_t width, int16_t height ) {
    client.pending_width = width;
    client.pending_height = height;
    client.size_pending = 1;
}

void ClientWindowSizeMoveBegin( void ) {
    client.being_resized = 1;
}

void ClientWindowSizeMoveEnd( void ) {
    client.being_resized = 0;
}

int32_t ClientApplyPendingSize( void ) {
    if ( !client.size_pending || client.being_resized ) {
        return SUCCESS;
    }
    client.size_pending = 0;
    MString problem;
    MStringInit( &problem );
    int32_t result = ClientResize( (uint16_t)client.pending_width, (uint16_t)client.pending_height, &problem );
    if ( result == SUCCESS && !MStringIsEmpty( &problem ) ) {
        // A font that cannot follow the size: its text first, then the same
        // end as a failed resize.
        ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], "ClientResize", (uint16_t)__LINE__ );
        result = 1;
    }
    MStringDestroy( &problem );
    if ( result == SUCCESS ) {
        return SUCCESS;
    }
    // The player resized the window; the graphics could not follow. That is
    // the end of this run, told and logged, not a crash.
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, __func__ );
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s\n", CLIENT_GRAPHICS_FAILED_TEXT );
    }
    if ( ConsoleLog( CLIENT_GRAPHICS_FAILED_TEXT "\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    return 1;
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
    if ( client.ui_state.mode & UI_MODE_MODEL_EDITOR ) {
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

client_frame_drawn_t client_frame_drawn = NULL;

int32_t DrawMainMenuBackground( void ) {
    GalClearWithColor( CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY );
    if ( !GalSingleton.initialized || client.texture_main_screen == TEXTURE_ID_INVALID ) {
        return SUCCESS;
    }
    // The backdrop is one stretched picture: the smooth sampler, not the
    // interface's repeating one. Outside the 16:9 area the grey stays.
    Gal2dPassBegin();
    GalBindInterfaceSampler();
    const screen_ref_t *ref = &client.screen_ref;
    if ( GalRasterDrawAlphaClipped( client.texture_main_screen, ref->offset_x_16_9, ref->offset_y_16_9,
                                    ref->width_16_9, ref->height_16_9, 1.0f, 1.0f, &screen_bbox, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DrawScreen( void ) {
    // The model editor's, the main menu's and the world's passes join here;
    // until then each picture is its background.
    if ( client.window != nullptr ) {
        switch ( ClientPictureChoice() ) {
            case CLIENT_PICTURE_MODEL_EDITOR:
                if ( GalSingleton.initialized && Draw3dWorldModelEditor() != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case CLIENT_PICTURE_MAIN_MENU:
                if ( DrawMainMenuBackground() != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                break;
            case CLIENT_PICTURE_WORLD:
                // Black stays where the own entity is not located yet.
                GalClearWithColor( 0.0f, 0.0f, 0.0f );
                if ( GalSingleton.initialized ) {
                    DrawWorldUploadProjection();
                    if ( Draw3dWorld() != SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                }
                break;
            default: GalClearWithColor( 0.0f, 0.0f, 0.0f ); break;
        }
    }
    // Everything two-dimensional over the picture, the console last.
    if ( client.window != nullptr && GalSingleton.initialized && MArraySize( &font_manager.rendered_faces ) > 0 ) {
        if ( DrawUserInterfaceOverlay() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    DrawScreenFrameTime( SysClockNanoseconds() );
    // The finished picture is only readable before the swap, which leaves the
    // back buffer undefined.
    if ( client_frame_drawn != NULL ) {
        client_frame_drawn();
    }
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
