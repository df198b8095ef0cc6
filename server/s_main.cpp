#include "s_main.h"

#include "s_vm_sentient.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_entity_modify.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_game_saver.h"
#include "s_client_messages.h"
#include "s_hud.h"
#include "s_savefile.h"
#include "s_send_queue.h"
#include "s_sensor.h"
#include "s_server_messages.h"
#include "s_server_instruction_set.h"
#include "s_sim_lab.h"
#include "s_sim_sleep.h"
#include "s_sim_world.h"
#include "s_vm_sentient.h"
#include "s_vm_server.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "server\\s_main.cpp" };

server_t server;

int32_t ( *server_simulation_lab_test )( void ) = NULL;
int32_t ( *server_world_simulate_test )( World *world ) = NULL;

// The static simulation data's sound patterns, in SERVER_SOUND_* order.
static const char *const server_sound_patterns[ SERVER_SOUND_PATTERN_QTY ] = {
    "data\\sounds\\walking\\step-a**.wav",       "data\\sounds\\eating\\eating-a**.wav",
    "data\\sounds\\weapons\\swoosh-a**.wav",     "data\\sounds\\wood_cutting\\cutting-a**.wav",
    "data\\sounds\\falling\\ground_hit.wav",     "data\\sounds\\falling\\heavy_metal_on_stone.wav",
};

// The interface icons, in SERVER_ICON_* order.
static const char *const server_icon_paths[ SERVER_ICON_QTY ] = {
    "data\\images\\ui\\grimoire.png",        "data\\images\\sigilcode\\categories\\own_spells.png",
    SERVER_ICON_PATH_KEY_LEFT_CLICK,         SERVER_ICON_PATH_KEY_RIGHT_CLICK,
    SERVER_ICON_PATH_KEY_SHIFT,
};

void ServerInit( server_t *server_record ) {
    server_record->log = NULL;
    server_record->thread_timer = NULL;
    server_record->games_folder = &app.path_games;
    server_record->pass_counter = 0;
    server_record->tick = 0;
    NetworkInit( &server_record->nc );
    ServerAnalyticsInit( &server_record->analytics );
    server_record->settings = { 0, false, 0.0f, false, false, false, true };
    server_record->settings.draw_templates_in_global_map = app.debug != 0;
    server_record->settings.debug_instructions = app.debug != 0;
    for ( MString &pattern : server_record->sound_patterns ) {
        MStringInit( &pattern );
    }
    DezavElementStaticInit( &server_record->dezav_elements );
    for ( MString &path : server_record->icon_paths ) {
        MStringInit( &path );
    }
    InstructionSetInit( &server_record->server_instruction_set );
    InstructionSetInit( &server_record->sentient_instruction_set );
    server_record->pause_after_step = false;
    SkillTreeInit( &server_record->skill_tree );
    ManifestInit( &server_record->manifest );
    WorldInit( &server_record->world );
    GameSaverInit( &server_record->game_saver );
    SaveFileInit( &server_record->savefile );
    SimulationThreadInit( &server_record->simulation_thread );
}

// A list the instruction sets could not read stops the server's start with
// the names of the lists behind the set.
static void ServerListsUnreadable( const char *names_file, const char *icons_file ) {
    MString message;
    MStringInit( &message );
    if ( MStringPrintf2( true, &message, "could not read the instruction lists ('%s', '%s', '%s', '%s')",
                         INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE, names_file,
                         icons_file ) == SUCCESS ) {
        ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
    } else {
        ERROR_PUSH_TRACE();
    }
    MStringDestroy( &message );
}

// The two instruction sets from the installation's lists, in this order: the
// server command set, the sentient set, the base types of each, the sentient
// types. Either set whose lists cannot be read stops the server's start.
static int32_t ServerInstructionSetsCreate( server_t *server_record ) {
    InstructionSetCreate( &server_record->server_instruction_set );
    InstructionSetCreate( &server_record->sentient_instruction_set );
    bool read = false;
    if ( ServerInstructionSetLoad( &server_record->server_instruction_set, &read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !read ) {
        ServerListsUnreadable( INSTRUCTION_CATEGORIES_SERVER_FILE, CATEGORY_TEXTURES_SERVER_FILE );
        return 1;
    }
    // The sentient lists' lengths are checked before its loader sees them: a
    // list of another length is refused, not asserted on.
    bool sentient_lists = false;
    if ( InstructionListCheckLines( INSTRUCTION_CATEGORIES_SENTIENT_FILE, INSTRUCTION_SET_SENTIENT_CATEGORY_QTY,
                                    &sentient_lists ) != SUCCESS ||
         InstructionListCheckLines( CATEGORY_TEXTURES_SENTIENT_FILE, INSTRUCTION_SET_SENTIENT_CATEGORY_QTY,
                                    &sentient_lists ) != SUCCESS ||
         SentientInstructionSetLoad( &server_record->sentient_instruction_set, &read ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !read ) {
        ServerListsUnreadable( INSTRUCTION_CATEGORIES_SENTIENT_FILE, CATEGORY_TEXTURES_SENTIENT_FILE );
        return 1;
    }
    if ( InstructionSetConfigure( &server_record->server_instruction_set ) != SUCCESS ||
         InstructionSetConfigure( &server_record->sentient_instruction_set ) != SUCCESS ||
         SentientInstructionSetConfigure( &server_record->sentient_instruction_set ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The static simulation data: the six sound patterns, then the dezav element
// names. 0/1.
static int32_t ServerStaticSimulationDataCreate( server_t *server_record ) {
    for ( int32_t i = 0; i < SERVER_SOUND_PATTERN_QTY; i++ ) {
        if ( MStringCopyChars( &server_record->sound_patterns[ i ], server_sound_patterns[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( DezavElementStaticCreate( &server_record->dezav_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ServerIconPathsCreate( server_t *server_record ) {
    for ( int32_t i = 0; i < SERVER_ICON_QTY; i++ ) {
        if ( MStringCopyChars( &server_record->icon_paths[ i ], server_icon_paths[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Every interface icon names a file of the manifest: the spells' default
// icon and the HUD's key pictures are looked up while the game runs, where a
// miss has no answer. The first missing one goes on the trace with its name.
// 0/1.
static int32_t ServerIconPathsCheck( const server_t *server_record ) {
    for ( const MString &path : server_record->icon_paths ) {
        if ( ManifestGetResourceId( &server_record->manifest, &path ) != RESOURCE_ID_INVALID ) {
            continue;
        }
        MString message;
        MStringInit( &message );
        if ( MStringPrintf2( true, &message, MANIFEST_RESOURCE_NOT_FOUND_FORMAT, MStringText( &path ) ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        return 1;
    }
    return SUCCESS;
}

// A creation step that failed: one frame that names it (none when the step
// wrote its own), the trace into the server log while it is open, then
// everything made so far undone. Always 1.
static int32_t ServerCreateFailed( server_t *server_record, const char *step, uint16_t line ) {
    if ( step != NULL ) {
        ErrorAppendTraceEntry( step, error_module[ 0 ], "ServerCreate", line );
    }
    if ( server_record->log != NULL ) {
        LogPrintf( server_record->log, "The server could not be created.\n%s\n", ErrorText() );
    }
    ServerDestroy( server_record );
    return 1;
}

#define SERVER_CREATE_FAIL( step ) return ServerCreateFailed( server_record, step, (uint16_t)__LINE__ )

int32_t ServerCreate( server_t *server_record ) {
    MString log_path;
    MStringInit( &log_path );
    if ( MStringPrintf2( true, &log_path, "%s/server.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &log_path );
        SERVER_CREATE_FAIL( "Could not name the server log file." );
    }
    server_record->log = LogOpen( &log_path );
    if ( server_record->log == NULL ) {
        MString message;
        MStringInit( &message );
        const bool named = MStringPrintf2( true, &message, "Could not open the server log file '%s'.",
                                           MStringText( &log_path ) ) == SUCCESS;
        if ( named ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        }
        MStringDestroy( &message );
        MStringDestroy( &log_path );
        SERVER_CREATE_FAIL( named ? NULL : "Could not open the server log file." );
    }
    MStringDestroy( &log_path );
    MThreadEnableLogfile( server_record->log );
    LogPrintf( server_record->log, "%s\n", MStringText( &app.version_text_long ) );

    if ( ServerInstructionSetsCreate( server_record ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not load the instruction sets." );
    }
    // The sentient handler table, once: no run of an entity's spells builds it.
    if ( SentientHostHandlerTable() == NULL ) {
        SERVER_CREATE_FAIL( "Could not build the sentient instructions' handler table." );
    }
    if ( SkillTreeCreate( &server_record->skill_tree, &server_record->sentient_instruction_set ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not build the skill tree." );
    }
    if ( ServerStaticSimulationDataCreate( server_record ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not build the static simulation data." );
    }
    if ( ServerIconPathsCreate( server_record ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not set the interface icon paths." );
    }
    if ( ManifestCreate( &server_record->manifest, MSTRING_LITERAL( SERVER_MANIFEST_FILE ) ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not read the resource manifest." );
    }
    if ( ServerIconPathsCheck( server_record ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "An interface icon is missing from the resource manifest." );
    }
    if ( GameSaverCreate( &server_record->game_saver ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not start the chunk saver." );
    }
    // The world brings the sockets, the script hosts (the command host with
    // its pool of command threads and its own random state) and their
    // libraries. A problem in the game's data stops the start with its text.
    MString world_problems;
    MStringInit( &world_problems );
    const int32_t world_result =
        WorldCreate( &server_record->world, app.debug, &app.path_games, &world_problems );
    if ( world_result == SUCCESS && ! MStringIsEmpty( &world_problems ) ) {
        LogPrintf( server_record->log, "%s\n", MStringText( &world_problems ) );
        ErrorAppendTraceEntry( MStringText( &world_problems ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        MStringDestroy( &world_problems );
        SERVER_CREATE_FAIL( NULL );
    }
    MStringDestroy( &world_problems );
    if ( world_result != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not create the world." );
    }
    if ( SimulationThreadCreate( &server_record->simulation_thread ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not create the simulation step context." );
    }
    if ( ServerAnalyticsCreate( &server_record->analytics ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not create the server load record." );
    }
    // The terrain simulations' test volume must build and release cleanly
    // before any player can connect: it runs before the network end exists.
    const int32_t lab = server_simulation_lab_test != NULL ? server_simulation_lab_test() : SimulationLabRun();
    if ( lab != SUCCESS ) {
        SERVER_CREATE_FAIL( "The simulation self-check failed." );
    }
    if ( NetworkCreate( &server_record->nc, server_record->log, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                        MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
        SERVER_CREATE_FAIL( "Could not create the server's network end." );
    }
    ErrorSetAssertionHook( ServerAssertionHook );
    return SUCCESS;
}

// A game that ends without its save and quit (a failed pass, a save and quit
// that failed half-way, or a server destroyed with a game in it): the players
// let go as save and quit lets them go, the saver's pending orders dropped,
// the save file closed first so that nothing more is written (it keeps the
// saver's last commit), then every chunk unloaded and freed. After a whole
// save and quit this finds nothing left to let go.
static void ServerWorldAbandon( server_t *server_record ) {
    World *world = &server_record->world;
    if ( world->state == WORLD_STATE_NONE || ! server_record->game_saver.worker_thread_initialized ) {
        return;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state == IS_STATE_PLAYING && NeidIsValid( &socket->monster_neid ) ) {
            const neid_t neid = socket->monster_neid;
            if ( EntityModifyRemoveFlagInteractive( &neid, MAKE_NON_INTERACTIVE_ON_EXIT ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
            }
        }
        if ( socket->state >= IS_STATE_JOINING ) {
            InteractiveSocketClearOldActiveContext( socket, NULL );
            socket->monster_neid = { NULL, -1, 0 };
        }
    }
    MArrayEmpty( &world->ListOfChunksToLoadOrGenerate );
    SaveFileClose( &server_record->savefile );
    GameSaverSaveAllAndClose();
    world->state = WORLD_STATE_NONE;
}

void ServerDestroy( server_t *server_record ) {
    ServerWorldAbandon( server_record );
    ServerQueueEmpty();
    NetworkDestroy( &server_record->nc );
    // The saver works on the world: it stops before the world goes.
    GameSaverDestroy( &server_record->game_saver );
    WorldDestroy( &server_record->world );
    SimulationThreadDestroy( &server_record->simulation_thread );
    ManifestDestroy( &server_record->manifest );
    for ( MString &path : server_record->icon_paths ) {
        MStringDestroy( &path );
    }
    DezavElementStaticDestroy( &server_record->dezav_elements );
    for ( MString &pattern : server_record->sound_patterns ) {
        MStringDestroy( &pattern );
    }
    SkillTreeDestroy( &server_record->skill_tree );
    // The tree pointed at the set: it goes after the tree.
    InstructionSetDestroy( &server_record->sentient_instruction_set );
    InstructionSetDestroy( &server_record->server_instruction_set );
    ServerAnalyticsDestroy( &server_record->analytics );
    if ( server_record->thread_timer != NULL ) {
        MTimeReleaseTimer( server_record->thread_timer );
        server_record->thread_timer = NULL;
    }
    if ( server_record->log != NULL ) {
        LogPrintf( server_record->log, "Server stopped after %llu passes.\n",
                   (unsigned long long)server_record->pass_counter );
        // The self-tests' report goes back to the common log before this one closes.
        if ( app.unit_tests.file == server_record->log ) {
            UnitTestsContextSetLogFile( &app.unit_tests, app.common_log );
        }
        MThreadDisableLogfile();
        LogClose( server_record->log );
        server_record->log = NULL;
    }
    ServerInit( server_record );
}

int32_t ServerPassSleepMilliseconds( double work_milliseconds, bool fast_forward ) {
    // A pass that took the whole tick or more (or a time that is no number)
    // sleeps not at all; nothing is converted that could overflow.
    if ( fast_forward || ! ( work_milliseconds < (double)SERVER_TICK_MILLISECONDS ) ) {
        return 0;
    }
    if ( work_milliseconds < 0.0 ) {
        work_milliseconds = 0.0;
    }
    const int32_t left = SERVER_TICK_MILLISECONDS - (int32_t)( work_milliseconds + 1.0 );
    return left > 0 ? left : 0;
}

int32_t ServerMainLoopPass( bool sleep ) {
    World *world = &server.world;
    M_ASSERT( world->state >= WORLD_STATE_NONE && world->state <= WORLD_STATE_SAVING );
    const int32_t state_at_start = world->state;
    ServerSlotsLock();
    const int32_t ran = ServerRunPass();
    ServerSlotsUnlock();
    if ( ran != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( server.nc.transport_type != NETWORK_TRANSPORT_NONE ) {
        SendPackets( &server.nc );
    }
    const double work_milliseconds =
        ServerAnalyticsRecordPass( &server.analytics, state_at_start == WORLD_STATE_RUNNING,
                                   world->state == WORLD_STATE_RUNNING, server.nc.send_blocked );
    if ( sleep ) {
        const int32_t rest = ServerPassSleepMilliseconds( work_milliseconds, world->fast_forward );
        if ( rest > 0 ) {
            SysSleepMilliseconds( (uint32_t)rest );
        }
    }
    // The next pass's work time leaves the sleep out.
    ServerAnalyticsRestartTimer( &server.analytics );
    server.pass_counter++;
    return SUCCESS;
}

int32_t ServerMainLoop( server_thread_parameters *parameters ) {
    server.pass_counter = 0;
    // The first pass's work counts from here, not from the server's creation.
    ServerAnalyticsRestartTimer( &server.analytics );
    // A stop request takes effect at the end of the pass that sees it.
    while ( parameters->server_thread_state.load() == SERVER_THREAD_RUNNING ) {
        if ( ServerMainLoopPass( true ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    ServerSlotsLock();
    const int32_t saved = ServerWorldSaveAndQuit();
    ServerSlotsUnlock();
    if ( saved != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerTriggerClientMenu( const InteractiveSocket *socket, int32_t menu ) {
    uint8_t payload[ SERVER_MESSAGE_CLIENT_MENU_SIZE ];
    ServerMessageClientMenu( menu, payload );
    if ( ServerMessageSend( socket, payload, (int32_t)sizeof( payload ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The saver could not write: what is played from here on could not be kept.
static int32_t ServerStopGameAfterSaverFailure( void ) {
    World *world = &server.world;
    if ( server.log != NULL ) {
        LogPrintf( server.log, "%s", GAME_SAVER_FAILURE_TEXT );
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state >= IS_STATE_CONNECTED &&
             InteractiveSocketConsoleLog2( socket, GAME_SAVER_FAILURE_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    world->state = WORLD_STATE_SUSPENDED;
    return SUCCESS;
}

void ServerAdvanceClock( void ) {
    World *world = &server.world;
    if ( world->state == WORLD_STATE_RUNNING && server.nc.send_blocked == 0 ) {
        world->tick_increment = SleepTickIncrement( world );
        world->tick += world->tick_increment;
        // The step counter only gives periods: a very long game wraps it.
        world->simulated_tick_count = (int32_t)( (uint32_t)world->simulated_tick_count + 1u );
    }
}

int32_t ServerSimulatePass( void ) {
    World *world = &server.world;
    if ( world->state == WORLD_STATE_RUNNING && server.nc.send_blocked == 0 &&
         ( server_world_simulate_test != NULL ? server_world_simulate_test( world ) : WorldSimulate( world ) ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A replay step ran its one pass: the game pauses again.
    if ( server.pause_after_step ) {
        server.pause_after_step = false;
        if ( ServerAndClientPause() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( world->state == WORLD_STATE_RUNNING && GameSaverFailed() && ServerStopGameAfterSaverFailure() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerSendOutput( void ) {
    // Nothing piles up behind a refused send: while the connection is
    // blocked the pass sends nothing; once an acknowledgement has freed it,
    // this batch of sends starts it afresh.
    if ( server.nc.send_blocked == 1 ) {
        return SUCCESS;
    }
    M_ASSERT( server.nc.send_blocked == 0 || server.nc.send_blocked == 2 );
    // Freed since the last pass: the sensor messages that waited go before
    // the sensors are filled again.
    const bool freed = server.nc.send_blocked == 2;
    server.nc.send_blocked = 0;
    // Every player's HUD messages join the send queue behind what waits
    // there (what a refusal held back, what the pass's messages and spells
    // queued), and the queue goes out in that order; then, with a game, the
    // sensors and the HUD trees.
    if ( ServerSendHudMessagesAllInteractiveSockets() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ServerSendQueued();
    const int32_t state = server.world.state;
    if ( ( state == WORLD_STATE_RUNNING || state == WORLD_STATE_SUSPENDED ) && ServerPostUpdatedWorld( freed ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerRunPass( void ) {
    ServerAdvanceClock();
    // The message layer's tick is the pass counter's low 31 bits, not 32: the
    // layer marks a new transmission -2 and an end that has seen no
    // acknowledgement -1, and a transmission is sent when its mark lies below
    // the tick of the last acknowledgement. A tick that turned negative (the
    // 32nd bit, after some 373 days of passes) would leave every new message
    // unsent for as long again; 31 bits wrap to 0 and stay above the marks.
    server.nc.current_tick = (int32_t)( server.pass_counter & 0x7FFFFFFF );
    if ( server.nc.transport_type != NETWORK_TRANSPORT_NONE && ReceivePackets( &server.nc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A message may have started, paused or ended the game: the state is read
    // again. The pass that starts a new game simulates its tick 1.
    if ( ServerSimulatePass() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ServerSendOutput() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The players whose body died in the pass, or who left, are let go.
    if ( ( server.world.state == WORLD_STATE_RUNNING || server.world.state == WORLD_STATE_SAVING ) &&
         InteractiveSocketsStopFinalizeIfNeeded() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ServerThreadMain( void *parameters_pointer ) {
    server_thread_parameters *parameters = (server_thread_parameters *)parameters_pointer;
    MThreadStart( THREAD_ID_SERVER );
    parameters->server_thread_state.store( SERVER_THREAD_STARTING );
    MTimeGetTimerAndStart( &server.thread_timer );
    ServerSlotsLock();
    const int32_t created = ServerCreate( &server );
    if ( created != SUCCESS ) {
        // Creation destroyed what it made; a second destroy gives the
        // thread's timer back and is harmless otherwise.
        ServerDestroy( &server );
    }
    ServerSlotsUnlock();
    if ( created != SUCCESS ) {
        parameters->server_thread_state.store( SERVER_THREAD_FAILED );
        return;
    }
    if ( server.nc.transport_type == NETWORK_TRANSPORT_MEMORY ) {
        NetworksConnect( &server.nc, parameters->nc_client );
    }
    UnitTestsContextSetLogFile( &app.unit_tests, server.log );
    parameters->server_thread_state.store( SERVER_THREAD_RUNNING );
    ServerThreadServe( parameters );
}

void ServerThreadServe( server_thread_parameters *parameters ) {
    if ( ServerMainLoop( parameters ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        // The game is not saved after a failed pass: the save file keeps the
        // saver's last commit. What went wrong stays in the server log, and
        // the main thread tells the player.
        if ( server.log != NULL ) {
            LogPrintf( server.log, "%s\n%s\n", SERVER_FAILURE_TEXT, ErrorText() );
        }
        parameters->server_failed.store( true );
    }
    ServerSlotsLock();
    ServerDestroy( &server );
    ServerSlotsUnlock();
    // The last write: the main thread may tear everything down from here on.
    parameters->server_thread_state.store( SERVER_THREAD_STOPPED );
}

int32_t ServerFailureText( MString *text ) {
    if ( MStringPrintf2( true, text, "%s\n%s", SERVER_FAILURE_TEXT, ErrorText() ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerThreadStopAndWait( server_thread_parameters *parameters, int32_t exit_code ) {
    const int32_t state = parameters->server_thread_state.load();
    if ( state == SERVER_THREAD_NONE || state == SERVER_THREAD_FAILED ) {
        return exit_code;
    }
    if ( state != SERVER_THREAD_MUST_STOP ) {
        ServerThreadStop( parameters );
    }
    // The server saves, quits its world and destroys itself meanwhile.
    ServerThreadWaitUntilStopped( parameters );
    if ( ! parameters->server_failed.load() ) {
        return exit_code;
    }
    MString text;
    MStringInit( &text );
    const char *shown = ServerFailureText( &text ) == SUCCESS ? MStringText( &text ) : SERVER_FAILURE_TEXT;
    if ( LogMessageBox( shown, SERVER_FAILURE_CAPTION ) != SUCCESS ) {
        // Refused as a box (a name in the trace that is not UTF-8): the
        // bytes still reach standard error as they are.
        LogPrintf( stderr, "%s\n%s\n", SERVER_FAILURE_CAPTION, shown );
    }
    MStringDestroy( &text );
    return SERVER_FAILURE_EXIT_CODE;
}

// Why a connect cannot be taken (0: it can). The one local client connects
// once per run, before any game.
static int32_t ServerConnectRefusal( const InteractiveSocket *socket ) {
    if ( socket != NULL ) {
        return CLIENT_REFUSAL_CONNECTED;
    }
    if ( server.world.state != WORLD_STATE_NONE ) {
        return CLIENT_REFUSAL_GAME_IN_PROGRESS;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( server.world.interactive_sockets[ i ].state == IS_STATE_EMPTY ) {
            return CLIENT_REFUSAL_NONE;
        }
    }
    return CLIENT_REFUSAL_NO_FREE_SOCKET;
}

// The first empty socket becomes the client's, and it is told so (9).
static int32_t ServerAcceptConnection( void ) {
    InteractiveSocket *socket = NULL;
    if ( OpenInteractiveSocket( LOCAL_CLIENT_PEER_ID, &socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // ServerConnectRefusal saw an empty socket.
    M_ASSERT( socket != NULL );
    if ( ServerQueueSendTypeOnly( socket, SERVER_MESSAGE_ACCEPT_CONNECTION ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Answers a join or a ready that came at the wrong moment: {19, type}.
static int32_t ServerRespondByError( const InteractiveSocket *socket, int32_t refused_type ) {
    uint8_t message[ SERVER_MESSAGE_ERROR_SIZE ];
    ServerMessageError( refused_type, message );
    if ( ServerMessageSend( socket, message, (int32_t)sizeof( message ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool WorldHoldsAGame( void ) {
    return server.world.state == WORLD_STATE_RUNNING || server.world.state == WORLD_STATE_SUSPENDED;
}

// A join: the socket's chunks loaded around its body or its spawn.
static int32_t ServerJoin( InteractiveSocket *socket, int32_t size ) {
    if ( !WorldHoldsAGame() ) {
        return ServerRespondByError( socket, CLIENT_MESSAGE_JOIN );
    }
    // A client joins once per game, from the connected state, without a body.
    if ( socket->state != IS_STATE_CONNECTED || NeidIsValid( &socket->monster_neid ) ) {
        ServerRefuseClientMessage( socket, CLIENT_MESSAGE_JOIN, size, CLIENT_REFUSAL_JOIN_STATE );
        return ServerRespondByError( socket, CLIENT_MESSAGE_JOIN );
    }
    socket->state = IS_STATE_JOINING;  // InteractiveSocketStateSetJoining
    if ( InteractiveSocketPrepareActiveContextInitial( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A ready: the client drew its first terrain; the body is bound and the game
// starts.
static int32_t ServerReady( InteractiveSocket *socket, int32_t size ) {
    if ( !WorldHoldsAGame() ) {
        return ServerRespondByError( socket, CLIENT_MESSAGE_READY );
    }
    if ( socket->state != IS_STATE_JOINING ) {
        ServerRefuseClientMessage( socket, CLIENT_MESSAGE_READY, size, CLIENT_REFUSAL_READY_STATE );
        return ServerRespondByError( socket, CLIENT_MESSAGE_READY );
    }
    neid_t body = socket->monster_neid;
    if ( !NeidIsValid( &body ) && InteractiveSocketSpawnPlayerAtSpawnLocation( socket, &body ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // No room for a body: the player was told, and the game saved and quit.
    if ( !NeidIsValid( &body ) ) {
        return SUCCESS;
    }
    if ( InteractiveSocketAssignMonster( socket, &body ) != SUCCESS || ServerStartOrResume() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static void ServerTakeRealtime( InteractiveSocket *socket, const client_message_t *message ) {
    if ( message->dropped || socket->state != IS_STATE_PLAYING || !NeidIsValid( &socket->monster_neid ) ) {
        return;
    }
    socket->motion_flags = message->motion_flags;
    socket->pitch_delta += message->pitch_delta;
    socket->yaw_delta += message->yaw_delta;
}

int32_t ServerInterpretMessage( const uint8_t *payload, int32_t size ) {
    // Everything here comes from the other end: each message is checked
    // before it is used, and one that fails a check is refused and counted,
    // never trusted.
    InteractiveSocket *socket = ServerClientSocket();
    client_message_t message;
    int32_t refusal = ClientMessageRead( payload, size, socket != NULL, server.world.state, &message );
    if ( refusal == CLIENT_REFUSAL_NONE && message.type == CLIENT_MESSAGE_CONNECT ) {
        refusal = ServerConnectRefusal( socket );
    }
    if ( refusal != CLIENT_REFUSAL_NONE ) {
        ServerRefuseClientMessage( socket, message.type, size, refusal );
        return SUCCESS;
    }
    int32_t result = SUCCESS;
    switch ( message.type ) {
        case CLIENT_MESSAGE_CONNECT: result = ServerAcceptConnection(); break;
        case CLIENT_MESSAGE_LOAD_GAME: {
            bool invalid = false;
            result = ServerLoadRequest( socket, message.mode, &invalid );
            if ( result == SUCCESS && invalid ) {
                ServerRefuseClientMessage( socket, message.type, size, CLIENT_REFUSAL_LOAD_STATE );
            }
            break;
        }
        case CLIENT_MESSAGE_JOIN: result = ServerJoin( socket, size ); break;
        case CLIENT_MESSAGE_READY: result = ServerReady( socket, size ); break;
        case CLIENT_MESSAGE_REALTIME: ServerTakeRealtime( socket, &message ); break;
        default:
            result = ServerProcessCommand( payload + 4, size - 4, socket, &refusal );
            if ( result == SUCCESS && refusal != CLIENT_REFUSAL_NONE ) {
                ServerRefuseClientMessage( socket, message.type, size, refusal );
            }
            break;
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The player slots between threads ------------------------------------------------

// Taken or not; the thread that took it counts its own locks. The slots are
// handed over with the release store of the unlock and the acquire of the
// lock, so what the server wrote is what the other thread reads.
static std::atomic<bool> server_slots_taken{ false };
static thread_local int32_t server_slots_depth = 0;

int32_t server_slots_hook_wait_milliseconds = 10000;

bool ServerSlotsLockWithin( int32_t milliseconds ) {
    if ( server_slots_depth > 0 ) {
        server_slots_depth++;
        return true;
    }
    for ( int32_t waited = 0;; waited++ ) {
        bool expected = false;
        if ( server_slots_taken.compare_exchange_strong( expected, true, std::memory_order_acquire ) ) {
            server_slots_depth = 1;
            return true;
        }
        if ( milliseconds >= 0 && waited >= milliseconds ) {
            return false;
        }
        SysSleepMilliseconds( 1 );
    }
}

void ServerSlotsLock( void ) { (void)ServerSlotsLockWithin( -1 ); }

void ServerSlotsUnlock( void ) {
    M_ASSERT( server_slots_depth > 0 );
    server_slots_depth--;
    if ( server_slots_depth == 0 ) {
        server_slots_taken.store( false, std::memory_order_release );
    }
}

bool ServerSlotsHeld( void ) { return server_slots_depth > 0; }

int32_t ServerAssertionHook( MString *error_string ) {
    // The crash report carries the play that led to it: each playing
    // player's replay is written (through a temporary file, so a second
    // crash leaves the last whole file in place) and posted. With nobody
    // playing there is nothing to save.
    MString problem;
    MStringInit( &problem );
    MString *text = error_string != NULL ? error_string : &problem;
    // On the server thread inside a pass the slots are already this
    // thread's. On another thread the server may be in the middle of a pass
    // (it lets go at its end) or waiting for the thread that asserted, which
    // will never come back: the wait is bounded, and then the replays stay
    // unsaved rather than the crash report never being shown.
    if ( !ServerSlotsLockWithin( server_slots_hook_wait_milliseconds ) ) {
        const int32_t copied = MStringCopyChars( text, SERVER_SLOTS_BUSY_TEXT );
        MStringDestroy( &problem );
        if ( copied != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    const int32_t result = InteractiveSocketsSaveReplaySequences( server.world.interactive_sockets, text );
    ServerSlotsUnlock();
    MStringDestroy( &problem );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The first socket a new game's player comes from.
static InteractiveSocket *ServerFirstConnectedSocket( void ) {
    int32_t s = 0;
    while ( s < INTERACTIVE_SOCKET_QTY && server.world.interactive_sockets[ s ].state != IS_STATE_CONNECTED ) {
        s++;
    }
    M_ASSERT( s < INTERACTIVE_SOCKET_QTY );
    return &server.world.interactive_sockets[ s ];
}

static int32_t WorldGenerate( void ) {
    World *world = &server.world;
    M_ASSERT( server.world.state == WORLD_STATE_NONE );
    world->tick = 1;
    world->simulated_tick_count = 1;
    // Nothing a spell or the debugger set in an earlier game of this run
    // (gravity, saving off) reaches the new world.
    WorldSettingsDefault( world );
    const world_sizes_t configuration = WorldSizesOfNewGame();
    bool created = false;
    bool ok = false;
    if ( GameSaverNew( server.games_folder, &configuration, &created, &ok ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A games folder that cannot be written is the machine's fault, not ours:
    // the game does not start, and says why.
    if ( ! created || ! ok ) {
        ErrorAppendTraceEntry( "The new game's save file could not be written.", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        return 1;
    }
    bool ready = false;
    if ( WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( ready );
    // The first connected socket is the new game's player; every other
    // connected one is told of the game too (its position reset), so it
    // starts at the same column rather than at no spawn at all. None has a
    // body yet: each spawns at its ready message.
    ServerFirstConnectedSocket();
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state != IS_STATE_CONNECTED ) {
            continue;
        }
        if ( InteractiveSocketAssignOriginalSpawnPosition( socket, SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
    }
    world->day = NEW_GAME_DAY;
    world->daytime = NEW_GAME_DAYTIME;
    world->ambient_temperature = NEW_GAME_AMBIENT_TEMPERATURE;
    return SUCCESS;
}

int32_t ServerAbandonJoining( const char *message ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state != IS_STATE_CONNECTED ) {
            continue;
        }
        if ( InteractiveSocketConsoleLog2( socket, message ) != SUCCESS || ServerSendStop( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Saved player (44 bytes, little-endian, unaligned in the header):
//
//   0   int32       peer id; -1: no player in this slot
//   4   4 x int16   spawn chunk cx, cy, cz, m
//   12  3 x float   spawn offset inside it
//   24  int32       the type the player's entity is created as
//   28  4 x int16   the player entity's chunk cx, cy, cz, m
//   36  int32       its index; -1: none
//   40  uint8       1: in the stable list
//   41  3 bytes     zero

static void SavedPlayerWrite( uint8_t *at, int32_t peer_id, const ucid_t *spawn, const float offset[ 3 ],
                              int32_t type, const eid_t *entity ) {
    memset( at, 0, SAVEFILE_PLAYER_SIZE );
    MArrayUint8StoreLE( at + 0, (uint32_t)peer_id, 4 );
    const int16_t spawn_parts[ 4 ] = { spawn->cx, spawn->cy, spawn->cz, spawn->m };
    const int16_t entity_parts[ 4 ] = { entity->ucid.cx, entity->ucid.cy, entity->ucid.cz, entity->ucid.m };
    for ( int32_t i = 0; i < 4; i++ ) {
        MArrayUint8StoreLE( at + 4 + 2 * i, (uint16_t)spawn_parts[ i ], 2 );
        MArrayUint8StoreLE( at + 28 + 2 * i, (uint16_t)entity_parts[ i ], 2 );
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        uint32_t bits = 0;
        memcpy( &bits, &offset[ i ], 4 );
        MArrayUint8StoreLE( at + 12 + 4 * i, bits, 4 );
    }
    MArrayUint8StoreLE( at + 24, (uint32_t)type, 4 );
    MArrayUint8StoreLE( at + 36, (uint32_t)entity->entity_idx, 4 );
    at[ 40 ] = entity->list;
}

struct saved_player_t {
    int32_t peer_id;
    ucid_t spawn_ucid;
    float spawn_offset[ 3 ];
    int32_t player_entity_type;
    eid_t monster_eid;
};

static void SavedPlayerRead( const uint8_t *at, saved_player_t *player ) {
    int16_t parts[ 8 ];
    for ( int32_t i = 0; i < 4; i++ ) {
        parts[ i ] = (int16_t)MArrayUint8LoadLE( at + 4 + 2 * i, 2 );
        parts[ 4 + i ] = (int16_t)MArrayUint8LoadLE( at + 28 + 2 * i, 2 );
    }
    player->peer_id = (int32_t)MArrayUint8LoadLE( at, 4 );
    player->spawn_ucid = { parts[ 0 ], parts[ 1 ], parts[ 2 ], parts[ 3 ] };
    for ( int32_t i = 0; i < 3; i++ ) {
        const uint32_t bits = (uint32_t)MArrayUint8LoadLE( at + 12 + 4 * i, 4 );
        memcpy( &player->spawn_offset[ i ], &bits, 4 );
    }
    player->player_entity_type = (int32_t)MArrayUint8LoadLE( at + 24, 4 );
    player->monster_eid.ucid = { parts[ 4 ], parts[ 5 ], parts[ 6 ], parts[ 7 ] };
    player->monster_eid.entity_idx = (int32_t)MArrayUint8LoadLE( at + 36, 4 );
    player->monster_eid.list = at[ 40 ];
}

// The body a player is spawned as must be able to carry a player: sentient
// (the simulation drives only sentient players) in the variant a spawn takes.
static bool SavedPlayerBodyIsUsable( int32_t type ) {
    if ( type < ENTITY__TYPE_MIN || type > ENTITY__TYPE_MAX ||
         MArraySize( &ServerModelsGet( type )->base_model.model_subtypes ) == 0 ) {
        return false;
    }
    return ( ServerModelsGetSubtype( type, 0 )->flags & ENTITY_FLAG_SENTIENT ) != 0;
}

// A saved player is outside input: one the running world could not place is
// refused whole (logged), never asserted on.
static bool SavedPlayerIsUsable( const saved_player_t *p ) {
    const World *world = &server.world;
    const ucid_t *s = &p->spawn_ucid;
    const ucid_t *e = &p->monster_eid.ucid;
    bool finite = true;
    for ( int32_t i = 0; i < 3; i++ ) {
        finite = finite && std::isfinite( p->spawn_offset[ i ] ) && p->spawn_offset[ i ] >= 0.0f &&
                 p->spawn_offset[ i ] < 16.0f;
    }
    return finite && s->m == 0 && s->cx >= 0 && s->cx < world->chunks_x[ 0 ] && s->cy >= 0 &&
           s->cy < world->chunks_y[ 0 ] && s->cz >= 0 && s->cz < world->chunks_z[ 0 ] &&
           SavedPlayerBodyIsUsable( p->player_entity_type ) && p->monster_eid.entity_idx >= -1 &&
           p->monster_eid.list <= 1 &&
           ( p->monster_eid.entity_idx == -1 ||
             ( e->m == 0 && e->cx >= 0 && e->cx < world->chunks_x[ 0 ] && e->cy >= 0 &&
               e->cy < world->chunks_y[ 0 ] && e->cz >= 0 && e->cz < world->chunks_z[ 0 ] ) );
}

// Returns the connected sockets (bit i: socket i) that took a saved player.
static int32_t LoadInteractiveSockets( const uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] ) {
    World *world = &server.world;
    int32_t restored = 0;
    for ( int32_t k = 0; k < SAVEFILE_PLAYERS; k++ ) {
        saved_player_t saved;
        SavedPlayerRead( players + k * SAVEFILE_PLAYER_SIZE, &saved );
        if ( saved.peer_id == -1 ) {
            continue;
        }
        if ( ! SavedPlayerIsUsable( &saved ) ) {
            if ( server.log != NULL ) {
                LogPrintf( server.log, "Saved player %d of the save file is not usable: dropped.\n", (int)k );
            }
            continue;
        }
        InteractiveSocket *target = NULL;
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY && target == NULL; i++ ) {
            InteractiveSocket *socket = &world->interactive_sockets[ i ];
            if ( socket->state == IS_STATE_CONNECTED && socket->peer_id == saved.peer_id ) {
                target = socket;
                restored |= 1 << i;
            }
        }
        if ( target == NULL ) {
            // The absent player's place is kept in the last free socket.
            for ( int32_t i = INTERACTIVE_SOCKET_QTY - 1; i >= 0 && target == NULL; i-- ) {
                InteractiveSocket *socket = &world->interactive_sockets[ i ];
                if ( socket->state == IS_STATE_EMPTY ) {
                    target = socket;
                }
            }
            if ( target == NULL ) {
                if ( server.log != NULL ) {
                    LogPrintf( server.log, "Saved player %d of the save file has no free socket: dropped.\n",
                               (int)k );
                }
                continue;
            }
            target->state = IS_STATE_RESTORED;
            target->peer_id = saved.peer_id;
        }
        target->spawn_ucid = saved.spawn_ucid;
        for ( int32_t i = 0; i < 3; i++ ) {
            target->spawn_offset[ i ] = saved.spawn_offset[ i ];
        }
        target->player_entity_type = saved.player_entity_type;
        target->monster_eid = saved.monster_eid;
        // The client starts afresh: every chunk around the player goes out whole.
        InteractiveSocketVisionStartAfresh( target );
        if ( target->state == IS_STATE_RESTORED && saved.monster_eid.entity_idx != -1 ) {
            // The absent player's body is reached only where a player's
            // context already holds its chunk.
            InteractiveSocketFindSavedBody( &saved.monster_eid, &target->monster_neid );
        }
    }
    return restored;
}

// A world state that no game can hold is a damaged file, refused whole: the
// clock and the day count in their ranges (see SAVED_GAME_TICK_MAX), the
// daytime a fraction of a day, the temperature that daytime gives (5 to 20
// degrees), the flag 0 or 1. NaN fails every comparison.
static bool SavedWorldStateIsUsable( const savefile_world_state_t *state ) {
    const float warmest = AMBIENT_TEMPERATURE_COLDEST + 0.5f * AMBIENT_TEMPERATURE_SLOPE;
    return state->tick >= 1 && state->tick <= SAVED_GAME_TICK_MAX && state->day >= 1 &&
           state->day <= SAVED_GAME_DAY_MAX && state->daytime >= 0.0f && state->daytime < 1.0f &&
           state->ambient_temperature >= AMBIENT_TEMPERATURE_COLDEST && state->ambient_temperature <= warmest &&
           state->fast_forward <= 1;
}

// Opens the saved game; *message tells the player why there is none. 0/1.
static int32_t GameSaverOpen( const char **message ) {
    World *world = &server.world;
    M_ASSERT( server.world.state == WORLD_STATE_NONE );
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const int32_t state = world->interactive_sockets[ i ].state;
        M_ASSERT( state == IS_STATE_EMPTY || state == IS_STATE_CONNECTED );
    }
    const world_sizes_t configuration = WorldSizesOfNewGame();
    bool exists = false;
    bool ok = false;
    if ( GameSaverOpenExisting( server.games_folder, &configuration, &exists, &ok ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! exists ) {
        *message = SERVER_NO_SAVED_GAME_TEXT;
        return SUCCESS;
    }
    if ( ! ok ) {
        *message = SERVER_LOAD_ERROR_TEXT;
        return SUCCESS;
    }
    // The world's state first: every hand-over to the saver from here on
    // (the top levels' orders among them) carries the saved clock, not the
    // empty world's.
    savefile_world_state_t state;
    SaveFileGetWorldState( &server.savefile, &state );
    if ( ! SavedWorldStateIsUsable( &state ) ) {
        // Nothing was written: the file is closed as it was found.
        SaveFileClose( &server.savefile );
        *message = SERVER_LOAD_ERROR_TEXT;
        return SUCCESS;
    }
    // What the file does not keep starts as a new world has it, as it would
    // after a restart of the program; then what it keeps.
    WorldSettingsDefault( world );
    world->day = state.day;
    world->fast_forward = state.fast_forward != 0;
    world->daytime = state.daytime;
    world->ambient_temperature = state.ambient_temperature;
    world->tick = state.tick;
    world->simulated_tick_count = state.simulated_tick_count;
    const int32_t restored = LoadInteractiveSockets( server.savefile.header + SAVEFILE_PLAYERS_OFFSET );
    bool ready = false;
    if ( WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! ready ) {
        *message = SERVER_LOAD_ERROR_TEXT;
        return SUCCESS;
    }
    // The night's figures count from the load: a player who wakes in the
    // loaded game is told the ticks and the time since then, not since a
    // fast-forward of an earlier game of this run. The profile laps on.
    world->fast_forward_start_tick = world->tick;
    world->fast_forward_start_count = sleep_statistics_counter();
    MTimerAddSlice( &world->sleep_slice_timer );
    // A player the file has nothing usable for (none saved, or one dropped)
    // starts where a new game's player does, as a new game's body.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state != IS_STATE_CONNECTED || ( restored & ( 1 << i ) ) ) {
            continue;
        }
        if ( InteractiveSocketAssignOriginalSpawnPosition( socket, SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
    }
    // The top levels start every game from the published state; the game's
    // own draws go on from where it was saved. A state of four zero words
    // (no game draws one: the generator would give 0 for ever) keeps the
    // published state.
    if ( ( state.random_state[ 0 ] | state.random_state[ 1 ] | state.random_state[ 2 ] | state.random_state[ 3 ] ) !=
         0 ) {
        for ( int32_t i = 0; i < 4; i++ ) {
            world->random_state[ i ] = state.random_state[ i ];
        }
    }
    return SUCCESS;
}

void SaveInteractiveSockets( uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ] ) {
    const eid_t none = { { 0, 0, 0, 0 }, -1, 0 };
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        uint8_t *at = players + i * SAVEFILE_PLAYER_SIZE;
        const neid_t *m = &socket->monster_neid;
        // A socket that took no part in the game (no spawn given) saves nobody.
        if ( socket->peer_id == -1 || socket->state == IS_STATE_EMPTY || socket->player_entity_type == 0 ) {
            SavedPlayerWrite( at, -1, &socket->spawn_ucid, socket->spawn_offset, socket->player_entity_type, &none );
            continue;
        }
        if ( NeidIsValid( m ) ) {
            M_ASSERT( m->entity_idx != -1 );
            const eid_t entity = { m->chunk->ucid, m->entity_idx, m->list };
            SavedPlayerWrite( at, socket->peer_id, &socket->spawn_ucid, socket->spawn_offset,
                              socket->player_entity_type, &entity );
            continue;
        }
        // A player without a body in the world keeps its place: one who died
        // (or has not spawned yet) spawns anew at its spawn on the next load;
        // an absent player keeps the body the file gave it, which no context
        // has reached since.
        const eid_t *kept = socket->state == IS_STATE_RESTORED || socket->state == IS_STATE_JOINING ||
                                    socket->state == IS_STATE_CONNECTED
                                ? &socket->monster_eid
                                : &none;
        SavedPlayerWrite( at, socket->peer_id, &socket->spawn_ucid, socket->spawn_offset, socket->player_entity_type,
                          kept->entity_idx != -1 ? kept : &none );
    }
}

// Save and quit; with `quiet` set, that socket's client is not sent back to
// its main menu (it asked for another game, which follows at once). 0/1.
static int32_t ServerWorldSaveAndQuitExcept( const InteractiveSocket *quiet ) {
    World *world = &server.world;
    if ( world->state == WORLD_STATE_NONE ) {
        return SUCCESS;
    }
    M_ASSERT( server.world.state != WORLD_STATE_SAVING );
    world->state = WORLD_STATE_SAVING;
    // The run's load goes out with every game that is saved and quit. A
    // report that cannot be written is no reason to lose the game: the
    // problem goes to the server log (its frames stay on the trace) and the
    // save goes on. A server without its load record (the fixtures that make
    // only a world) has nothing to report.
    if ( server.analytics.timer != NULL && ServerAnalyticsPostOnQuitLevel( &server.analytics ) != SUCCESS &&
         server.log != NULL ) {
        LogPrintf( server.log, "The \"run_end\" analytics event could not be written; the game is saved.\n" );
    }
    uint8_t players[ SAVEFILE_PLAYERS * SAVEFILE_PLAYER_SIZE ];
    SaveInteractiveSockets( players );
    GameSaverHandOverPlayers( players );
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state == IS_STATE_PLAYING && NeidIsValid( &socket->monster_neid ) ) {
            const neid_t neid = socket->monster_neid;
            M_ASSERT( NeidToEcCore( &neid )->flags & ENTITY_FLAG_INTERACTIVE );
            if ( EntityModifyRemoveFlagInteractive( &neid, MAKE_NON_INTERACTIVE_ON_EXIT ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            InteractiveSocketClearOldActiveContext( socket, NULL );
        } else if ( socket->state == IS_STATE_JOINING || socket->state == IS_STATE_STOPPING ) {
            // A joining player's context (or a dead one's, let go only at the
            // end of the pass) holds chunks the save is about to free: it
            // lets them go first, or the pass or a later game would reach
            // freed chunks through it.
            InteractiveSocketClearOldActiveContext( socket, NULL );
        }
    }
    if ( GameSaverSaveAllAndClose() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state == IS_STATE_JOINING || socket->state == IS_STATE_PLAYING ) {
            socket->state = IS_STATE_CONNECTED;
            socket->monster_neid = { NULL, -1, 0 };
        } else if ( socket->state == IS_STATE_RESTORED ) {
            socket->state = IS_STATE_EMPTY;
            socket->peer_id = -1;
            socket->monster_neid = { NULL, -1, 0 };
        }
        // Nothing of the old game was seen by the next one.
        socket->vision.vision_last_sent_tick = 0;
        // The body the file holds now is the one saved above.
        socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
    }
    // BroadcastMessageStop: every client of the game back to its main menu.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket == quiet || ( socket->state != IS_STATE_CONNECTED && socket->state != IS_STATE_STOPPING ) ) {
            continue;
        }
        if ( ServerSendStop( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ServerWorldSaveAndQuit( void ) {
    if ( ServerWorldSaveAndQuitExcept( NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Every socket that takes part starts without a body, in socket order: its
// client is told where (message 10). 0/1.
static int32_t SendPositionReset( void ) {
    World *world = &server.world;
    world->state = WORLD_STATE_SUSPENDED;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state == IS_STATE_EMPTY || socket->state == IS_STATE_RESTORED ) {
            continue;
        }
        M_ASSERT( ! NeidIsValid( &socket->monster_neid ) );
        if ( ServerSendPositionReset( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ServerLoadOrNewOrRespawn( int32_t mode ) {
    World *world = &server.world;
    // Nothing of the players' hands, menus or hotbars outlives the game they
    // belonged to: a load in the same run starts them as a new start does.
    if ( mode != SERVER_LOAD_RESPAWN && InteractiveSocketsGameStartAfresh() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( mode == SERVER_LOAD_NEW_GAME ) {
        if ( WorldGenerate() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( mode == SERVER_LOAD_SAVED_GAME ) {
        const char *message = NULL;
        if ( GameSaverOpen( &message ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( message != NULL ) {
            if ( ServerAbandonJoining( message ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    } else {
        M_ASSERT( mode == SERVER_LOAD_RESPAWN );
        M_ASSERT( server.world.state == WORLD_STATE_SUSPENDED );
        InteractiveSocket *this_player_interactive_socket = &world->interactive_sockets[ 0 ];
        M_ASSERT( this_player_interactive_socket->state == IS_STATE_CONNECTED );
        // The player keeps its spawn; its ready message makes a new body
        // there.
        this_player_interactive_socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
        // Every connection the position reset below goes to joins again: each
        // client starts from nothing, and each new body with empty hands and
        // no menu open, not only the first one's.
        for ( InteractiveSocket &socket : world->interactive_sockets ) {
            if ( socket.state == IS_STATE_EMPTY || socket.state == IS_STATE_RESTORED ) {
                continue;
            }
            InteractiveSocketVisionStartAfresh( &socket );
            if ( InteractiveSocketBodyStartAfresh( &socket ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    if ( SendPositionReset() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A socket that holds a player in the game: joining, playing or stopping.
static bool ServerAnyoneInTheGame( void ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const int32_t state = server.world.interactive_sockets[ i ].state;
        if ( state == IS_STATE_JOINING || state == IS_STATE_PLAYING || state == IS_STATE_STOPPING ) {
            return true;
        }
    }
    return false;
}

// The requester alone reads why and goes back to its main menu. 0/1.
static int32_t ServerRefuseLoadRequest( InteractiveSocket *socket, const char *text ) {
    if ( InteractiveSocketConsoleLog2( socket, text ) != SUCCESS || ServerSendStop( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerLoadRequest( InteractiveSocket *socket, int32_t mode, bool *invalid ) {
    World *world = &server.world;
    *invalid = false;
    if ( socket == NULL || socket->state != IS_STATE_CONNECTED || mode < SERVER_LOAD_NEW_GAME ||
         mode > SERVER_LOAD_RESPAWN ) {
        *invalid = true;
        return SUCCESS;
    }
    if ( mode == SERVER_LOAD_RESPAWN ) {
        if ( world->state != WORLD_STATE_SUSPENDED || socket != &world->interactive_sockets[ 0 ] ||
             ServerAnyoneInTheGame() ) {
            if ( ServerRefuseLoadRequest( socket, SERVER_NO_GAME_TO_RESPAWN_TEXT ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
    } else if ( world->state != WORLD_STATE_NONE ) {
        if ( ServerAnyoneInTheGame() ) {
            if ( ServerRefuseLoadRequest( socket, SERVER_GAME_ALREADY_RUNNING_TEXT ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // A game nobody plays (its player died, or never joined) is saved and
        // quit first; the requester is not sent back to its menu, since its
        // new game follows at once. With nobody stopping, the save ends here.
        if ( world->state != WORLD_STATE_SAVING && ServerWorldSaveAndQuitExcept( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( InteractiveSocketsStopFinalizeIfNeeded() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( world->state == WORLD_STATE_NONE );
    }
    if ( ServerLoadOrNewOrRespawn( mode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
