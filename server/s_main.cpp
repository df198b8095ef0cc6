#include "s_main.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "s_interactive_socket.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "server\\s_main.cpp" };

server_t server;

void ServerInit( server_t *server_record ) {
    server_record->log = NULL;
    server_record->pass_counter = 0;
    server_record->tick = 0;
    NetworkInit( &server_record->nc );
    ServerAnalyticsInit( &server_record->analytics );
    server_record->settings = { 0, false, 0.0f, false, false, false, true };
    DezavElementStaticInit( &server_record->dezav_elements );
    SkillTreeInit( &server_record->skill_tree );
    ManifestInit( &server_record->manifest );
    WorldInit( &server_record->world );
    GameSaverInit( &server_record->game_saver );
    SaveFileInit( &server_record->savefile );
}

int32_t ServerCreate( server_t *server_record ) {
    MString log_path;
    MStringInit( &log_path );
    if ( MStringPrintf2( true, &log_path, "%s/server.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &log_path );
        ERROR_PUSH_TRACE();
        return 1;
    }
    server_record->log = LogOpen( &log_path );
    if ( server_record->log == NULL ) {
        MString message;
        MStringInit( &message );
        if ( MStringPrintf2( true, &message, "Could not open the server log file '%s'.",
                             MStringText( &log_path ) ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &message ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        } else {
            ERROR_PUSH_TRACE();
        }
        MStringDestroy( &message );
        MStringDestroy( &log_path );
        return 1;
    }
    MStringDestroy( &log_path );
    MThreadEnableLogfile( server_record->log );
    LogPrintf( server_record->log, "%s\n", MStringText( &app.version_text_long ) );

    // The instruction sets, the skill tree, the manifest, the saver, the script
    // hosts and the world join here, before the network end.
    if ( ServerAnalyticsCreate( &server_record->analytics ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( SkillTreeCreate( &server_record->skill_tree ) != SUCCESS ||
         DezavElementStaticCreate( &server_record->dezav_elements ) != SUCCESS ||
         ManifestCreate( &server_record->manifest, MSTRING_LITERAL( SERVER_MANIFEST_FILE ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( GameSaverCreate( &server_record->game_saver ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString world_problems;
    MStringInit( &world_problems );
    const int32_t world_result =
        WorldCreate( &server_record->world, app.debug, &app.path_games, &world_problems );
    if ( ! MStringIsEmpty( &world_problems ) ) {
        LogPrintf( server_record->log, "%s\n", MStringText( &world_problems ) );
    }
    MStringDestroy( &world_problems );
    if ( world_result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( NetworkCreate( &server_record->nc, server_record->log, ServerInterpretMessage, NETWORK_ROLE_SERVER,
                        MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ErrorSetAssertionHook( ServerAssertionHook );
    return SUCCESS;
}

void ServerDestroy( server_t *server_record ) {
    NetworkDestroy( &server_record->nc );
    GameSaverDestroy( &server_record->game_saver );
    WorldDestroy( &server_record->world );
    ManifestDestroy( &server_record->manifest );
    DezavElementStaticDestroy( &server_record->dezav_elements );
    SkillTreeDestroy( &server_record->skill_tree );
    ServerAnalyticsDestroy( &server_record->analytics );
    if ( server_record->log != NULL ) {
        LogPrintf( server_record->log, "Server stopped after %llu passes.\n",
                   (unsigned long long)server_record->pass_counter );
        MThreadDisableLogfile();
        LogClose( server_record->log );
        server_record->log = NULL;
    }
    server_record->pass_counter = 0;
    server_record->tick = 0;
}

int32_t ServerMainLoop( server_thread_parameters *parameters ) {
    const uint64_t tick_ns = (uint64_t)SERVER_TICK_MILLISECONDS * 1000000u;
    // The first pass's work counts from here, not from the server's creation.
    ServerAnalyticsRestartTimer( &server.analytics );
    while ( parameters->server_thread_state.load() == SERVER_THREAD_RUNNING ) {
        // Until the world lands there is no pause: every pass runs the game.
        const bool world_running_at_start = true;
        uint64_t pass_start = SysClockNanoseconds();
        server.nc.current_tick = (int32_t)( server.pass_counter & 0x7FFFFFFF );
        if ( ReceivePackets( &server.nc ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The world's tick, the players, simulating and the sensors join the
        // pass here.
        SendPackets( &server.nc );
        server.pass_counter++;
        const bool world_running_at_end = true;
        ServerAnalyticsRecordPass( &server.analytics, world_running_at_start, world_running_at_end,
                                   server.nc.send_blocked );
        uint64_t spent = SysClockNanoseconds() - pass_start;
        if ( spent < tick_ns ) {
            // Sleep in short steps so a stop request is seen within a few ms.
            uint64_t left_ms = ( tick_ns - spent ) / 1000000u;
            while ( left_ms > 0 && parameters->server_thread_state.load() == SERVER_THREAD_RUNNING ) {
                uint32_t step = left_ms > 5 ? 5 : (uint32_t)left_ms;
                SysSleepMilliseconds( step );
                left_ms -= step;
            }
        }
        ServerAnalyticsRestartTimer( &server.analytics );
    }
    // Saving and quitting the world joins here, before the run's end is told.
    if ( ServerAnalyticsPostOnQuitLevel( &server.analytics ) != SUCCESS ) {
        LogPrintf( server.log, "The \"run_end\" analytics event could not be written.\n" );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ServerThreadMain( void *parameters_pointer ) {
    server_thread_parameters *parameters = (server_thread_parameters *)parameters_pointer;
    MThreadStart( THREAD_ID_SERVER );
    parameters->server_thread_state.store( SERVER_THREAD_STARTING );
    // The server's profiling timer starts here when timers land.
    if ( ServerCreate( &server ) != SUCCESS ) {
        ServerDestroy( &server );
        parameters->server_thread_state.store( SERVER_THREAD_FAILED );
        return;
    }
    if ( server.nc.transport_type == NETWORK_TRANSPORT_MEMORY ) {
        NetworksConnect( &server.nc, parameters->nc_client );
    }
    // The self-tests' log becomes the server log here once the self-tests land.
    parameters->server_thread_state.store( SERVER_THREAD_RUNNING );
    if ( ServerMainLoop( parameters ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
    }
    ServerDestroy( &server );
    // The last write: the main thread may tear everything down from here on.
    parameters->server_thread_state.store( SERVER_THREAD_STOPPED );
}

int32_t ServerInterpretMessage( const uint8_t *payload, int32_t size ) {
    // A message comes from the other end: a short one is refused, not trusted.
    if ( size < 4 ) {
        LogPrintf( server.log, "Refused a client message of %d bytes: too short for its type.\n", (int)size );
        return SUCCESS;
    }
    int32_t type = (int32_t)MArrayUint8LoadUint32( payload );
    // Connecting, loading, joining, realtime input and commands are handled
    // here once the players land.
    LogPrintf( server.log, "Ignored client message of type %d (%d bytes).\n", (int)type, (int)size );
    return SUCCESS;
}

int32_t ServerAssertionHook( MString *error_string ) {
    // Each playing player's replay sequence is written and posted here once
    // players exist; with none there is nothing to save.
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
    // The new save file ({256, 64, 256, 6}) is made here once the save file lands.
    bool ready = false;
    if ( WorldTopLevelLoadOrGenerate( world, &ready ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( ready );
    InteractiveSocket *socket = ServerFirstConnectedSocket();
    if ( InteractiveSocketAssignOriginalSpawnPosition( socket, SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    world->day = NEW_GAME_DAY;
    world->daytime = NEW_GAME_DAYTIME;
    world->ambient_temperature = NEW_GAME_AMBIENT_TEMPERATURE;
    return SUCCESS;
}

int32_t ServerLoadOrNewOrRespawn( int32_t mode ) {
    World *world = &server.world;
    if ( mode == SERVER_LOAD_NEW_GAME ) {
        if ( WorldGenerate() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        M_ASSERT( mode == SERVER_LOAD_RESPAWN );
        M_ASSERT( server.world.state == WORLD_STATE_SUSPENDED );
        InteractiveSocket *this_player_interactive_socket = &world->interactive_sockets[ 0 ];
        M_ASSERT( this_player_interactive_socket->state == IS_STATE_CONNECTED );
    }
    // Every socket that takes part joins without an entity; the position
    // reset that tells its client where to start goes out here once the
    // players' messages land.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state != IS_STATE_EMPTY && socket->state != IS_STATE_RESTORED ) {
            M_ASSERT( ! NeidIsValid( &socket->monster_neid ) );
        }
    }
    world->state = WORLD_STATE_SUSPENDED;
    return SUCCESS;
}
