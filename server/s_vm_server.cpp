// The server command host and the seven server commands (see the header).
#include "s_vm_server.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_ms_parser_drivers.h"
#include "cs_network.h"
#include "cs_vm_flow.h"
#include "cs_vm_single_command.h"
#include "s_entity.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"
#include "s_server_instruction_set.h"
#include "s_sim_sleep.h"
#include "s_vm_sentient.h"
#include "s_vm_thread_context_server.h"

static const error_module_t error_module[] = { "server\\s_vm_server.cpp" };

// Every part of the command host is reached through this one accessor: the handler table, both
// command parsers, the thread pool and list, the command random state and the fallback log.
static ServerScriptHost *ServerCommandHost( void ) { return &server.world.server_host; }

// --- Environment -----------------------------------------------------------------------

int32_t DetachOneThreadServer( vm_thread_context_base_t *thread, void *object_pointer ) {
    (void)object_pointer;
    // The machine still reads the thread after its end: the context goes back
    // to the pool when the command's run is over.
    return VmSingleCommandDetach( &ServerCommandHost()->command_threads, thread );
}

// The stamp is the world's tick at the time of writing, so every line logged during one tick
// carries the same number. A negative count from the stamped print is the only failure this
// function checks; it pushes a trace frame naming this function and returns 1.
int32_t VmLogMessageServer( FILE *file, const char *format, ... ) {
    va_list arguments;
    va_start( arguments, format );
    const int32_t written = LogStampedVPrintf( file, "[% 6lld] ", (long long)server.world.tick, format, arguments );
    va_end( arguments );
    if ( written < 0 ) {
        ErrorAppendTraceEntry( "VmLogMessageServer", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// The player who sent the command reads its words; a command without a
// player (the server's own) speaks to no one.
static int32_t InteractiveSocketConsoleLogCallback( void *message_data, const MString *text ) {
    // A command the server issues itself has no socket, so its messages go nowhere and the script
    // goes on as if they had been shown.
    if ( message_data == NULL ) {
        return SUCCESS;
    }
    // A failed console write fails the handler that showed the text; it is not turned into a
    // script error.
    if ( InteractiveSocketConsoleLog2( (InteractiveSocket *)message_data, MStringText( text ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A server command cannot wait: every wait is over at once.
static int32_t ServerSecondsToTicks( float seconds ) {
    (void)seconds;
    return 0;
}

// Commands run outside any entity (object_pointer is NULL), so there are no menu handles to
// release.
static void ServerMenuClear( void *object_pointer ) { (void)object_pointer; }

// No host property reaches a server command.
static void VmPropertyLookupServer( void *object_pointer, const MString *name, void **address, int32_t *type ) {
    (void)object_pointer;
    (void)name;
    *address = NULL;
    *type = -1;
}

// The environment is rebuilt for each command run. The memset leaves every field not assigned
// below at zero. parser_object, object_pointer, world_context, VmRelaunchThread and VmClearEvent
// stay NULL, so nothing in a command's run may call or read them.
static void ServerCommandEnvironment( InteractiveSocket *socket, vm_thread_context_server_t *thread,
                                      vmh_specific_context *env ) {
    ServerScriptHost *host = ServerCommandHost();
    memset( (void *)env, 0, sizeof( *env ) );
    env->handlers = &host->handlers;
    env->parser_object = NULL;
    env->parser_common = &host->common_parser;
    env->VmDetachOneThread = DetachOneThreadServer;
    env->VmRelaunchThread = NULL;
    env->VmClearEvent = NULL;
    env->thread_context = &thread->base;
    env->object_pointer = NULL;
    env->VmShowMessage = InteractiveSocketConsoleLogCallback;
    env->message_data = socket;
    env->VmLogMessage = VmLogMessageServer;
    // server.log is used when it exists; otherwise the host's own log_file is used.
    env->log_file = server.log != NULL ? server.log : host->log_file;
    env->VmSecondsToTicks = ServerSecondsToTicks;
    env->world_context = NULL;
    // A command builds its menus in the player connection's own menu, as the
    // player's spells do; a command that no connection sent has none.
    const bool connected = socket != NULL && InteractiveSocketIsConnected( socket ) && socket->sensors != NULL;
    env->menu_tree = connected ? &socket->own_menu.tree : NULL;
    // Every command run draws from this one host state, not from the state that entity scripts
    // share.
    env->random_state = host->command_random_state;
    env->VmMenuClear = ServerMenuClear;
    env->VmMenuSend = InteractiveSocketSendMenuAndEmpty;
    env->VmPropertyGetPointer = VmPropertyLookupServer;
}

// --- Running a command -------------------------------------------------------------------

static const vm_instruction_t server_command_rows[ INSTRUCTION_SET_SERVER_INSTRUCTION_QTY ] = {
    VM_INSTRUCTION( SERVER_OPCODE_PAUSE, "pause", 0, vmPause ),
    VM_INSTRUCTION( SERVER_OPCODE_GAME_SAVE, "game_save", 0, vmGameSave ),
    VM_INSTRUCTION( SERVER_OPCODE_REPLAY_RECORD, "replay_record", 0, vmReplayRecord ),
    VM_INSTRUCTION( SERVER_OPCODE_REPLAY_SAVE, "replay_save", 0, vmReplaySave ),
    VM_INSTRUCTION( SERVER_OPCODE_REPLAY_LOAD, "replay_load", 0, vmReplayLoad ),
    VM_INSTRUCTION( SERVER_OPCODE_REPLAY_STEP, "replay_step", 0, vmReplayStep ),
    VM_INSTRUCTION( SERVER_OPCODE_WAKE_UP_FORCE, "wake_up_force", 0, vmWakeUpForce ),
};

// The base rows come first and the seven command rows follow them, so each command's opcode is its
// row index plus VM_BASE_INSTRUCTION_QTY. On failure a trace frame is pushed and 1 is returned.
int32_t ServerHandlerTableCreate( vm_handler_table_t *table ) {
    VmHandlerTableInit( table );
    if ( VmHandlerTableCreate( table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, server_command_rows,
                               INSTRUCTION_SET_SERVER_INSTRUCTION_QTY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Console output for the generic runner, which passes only void data. Any non-SUCCESS result from
// the console write becomes 1.
static int32_t ServerCommandShow( void *socket, const char *text ) {
    return InteractiveSocketConsoleLog2( (InteractiveSocket *)socket, text ) == SUCCESS ? SUCCESS : 1;
}

// The cast from the base context to the server context relies on base being the first member,
// which ServerSingleCommand checks with a static_assert.
static void ServerCommandEnvironmentFor( void *socket, vm_thread_context_base_t *thread, vmh_specific_context *env ) {
    ServerCommandEnvironment( (InteractiveSocket *)socket, (vm_thread_context_server_t *)thread, env );
}

// The handler table is built on the first command, when its count is still 0. The command is then
// described to VmSingleCommandRun: the parsers, the manifest, the pool and thread list, the
// waiting text, the names used in its trace frames, and the show and environment callbacks, both
// bound to this socket. The result returned is the runner's.
int32_t ServerSingleCommand( InteractiveSocket *socket, const MString *text ) {
    ServerScriptHost *host = ServerCommandHost();
    if ( host->handlers.count == 0 && ServerHandlerTableCreate( &host->handlers ) != SUCCESS ) {
        ErrorAppendTraceEntry( "ServerSingleCommand", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    // The pool's contexts begin with their base context.
    static_assert( offsetof( vm_thread_context_server_t, base ) == 0, "base first" );
    // This descriptor lives on the stack for one call only. Every pointer it holds refers to host
    // or server state that outlives the call.
    vm_single_command_host_t command_host;
    command_host.parser = &host->common_parser;
    command_host.scratch_parser = &host->command_scratch_parser;
    command_host.manifest = &server.manifest;
    command_host.pool = &host->command_thread_pool;
    command_host.threads = &host->command_threads;
    command_host.can_not_wait_text = SERVER_COMMANDS_CAN_NOT_WAIT_TEXT;
    command_host.single_name = "ServerSingleCommand";
    command_host.start_name = "ServerStartThread";
    command_host.execute_name = "ServerExecuteVmInstructions";
    command_host.show = ServerCommandShow;
    command_host.show_data = socket;
    command_host.environment = ServerCommandEnvironmentFor;
    command_host.environment_data = socket;
    return VmSingleCommandRun( &command_host, text );
}

// --- The commands ------------------------------------------------------------------------

InteractiveSocket *ServerFirstPlayingSocket( void ) {
    // Slots are scanned in index order. For example, with slot 0 still joining and slot 1 playing,
    // slot 1 is returned.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( server.world.interactive_sockets[ i ].state == IS_STATE_PLAYING ) {
            return &server.world.interactive_sockets[ i ];
        }
    }
    return NULL;
}

int32_t ServerStartOrResume( void ) {
    // A joining client is still drawing its first terrain: it is told to
    // start by its ready message, not by a resume.
    InteractiveSocket *player = ServerFirstPlayingSocket();
    if ( player == NULL ) {
        return SUCCESS;
    }
    // The world is set to running only after START has been queued. If queuing fails, the world
    // keeps its previous state.
    if ( ServerQueueSendTypeOnly( player, SERVER_MESSAGE_START ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    server.world.state = WORLD_STATE_RUNNING;
    return SUCCESS;
}

// Same order as ServerStartOrResume: PAUSE is queued first, and the world is suspended only if
// that succeeds.
int32_t ServerAndClientPause( void ) {
    if ( ServerQueueSendTypeOnly( ServerFirstPlayingSocket(), SERVER_MESSAGE_PAUSE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    server.world.state = WORLD_STATE_SUSPENDED;
    return SUCCESS;
}

// Moves ip past the command's one code word.
static void ServerCommandSkip( vm_thread_context_base_t *context ) { context->ip += 1; }

// VmShowMessage takes an MString, so the text is copied into a temporary one. The copy is
// destroyed on every path, and the result is either the copy's failure or the show's result.
static int32_t ServerShow( vmh_specific_context *env, const char *text ) {
    MString shown;
    MStringInit( &shown );
    int32_t result = MStringCopyChars( &shown, text );
    if ( result == SUCCESS ) {
        result = env->VmShowMessage( env->message_data, &shown );
    }
    MStringDestroy( &shown );
    return result;
}

// The text goes through "%s", so a '%' inside it is printed as it is and never read as a format. A
// return of 0 means the error was reported: it belongs to the script, and the handler itself has
// succeeded.
static int32_t ServerCommandError( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                   const char *text ) {
    if ( VmScriptError( context, env, opcode, "%s", text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The instruction toggles the world: running becomes suspended, and suspended becomes running when
// someone plays. Any other state is a script error. ip moves past the command before any branch,
// so every path, including the error paths, leaves it after the command.
int32_t vmPause( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    World *world = &server.world;
    if ( world->state == WORLD_STATE_RUNNING ) {
        if ( ServerAndClientPause() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ServerShow( env, "Game paused.\n" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( world->state == WORLD_STATE_SUSPENDED ) {
        // Without a playing socket, ServerStartOrResume would change nothing, and "Game resumed."
        // would be shown while the world stays suspended.
        if ( ServerFirstPlayingSocket() == NULL ) {
            return ServerCommandError( context, env, SERVER_OPCODE_PAUSE, SERVER_NO_ACTIVE_PLAYER );
        }
        if ( ServerStartOrResume() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ServerShow( env, "Game resumed.\n" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    return ServerCommandError( context, env, SERVER_OPCODE_PAUSE, "impossible to pause when the game is not running" );
}

// Saving is allowed while the world is running or suspended. "Saving... " and "done.\n" are shown
// around the save on one console line. A failed save returns 1 as a program failure, so "done." is
// not shown.
int32_t vmGameSave( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    const int32_t state = server.world.state;
    if ( state != WORLD_STATE_RUNNING && state != WORLD_STATE_SUSPENDED ) {
        return ServerCommandError( context, env, SERVER_OPCODE_GAME_SAVE,
                                   "impossible to save when the game is not running" );
    }
    if ( ServerShow( env, "Saving... " ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ServerWorldSaveAndQuit() != SUCCESS ) {
        ErrorAppendTraceEntry( "vmGameSave", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( ServerShow( env, "done.\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Only slot 0's sequence is affected. The mode is set and the sequence emptied, so recording
// starts from nothing. This never returns an error.
int32_t vmReplayRecord( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    (void)env;
    ServerCommandSkip( context );
    ReplaySequence *sequence = &server.world.interactive_sockets[ 0 ].replay_sequence;
    sequence->mode = REPLAY_MODE_RECORD;
    ReplaySequenceEmpty( sequence );
    return SUCCESS;
}

// Only a playing socket writes anything. The post runs only when the save returned SUCCESS and
// left no problem in error. 1 comes only from a failed call, never from a problem.
int32_t InteractiveSocketSaveReplaySequence( InteractiveSocket *socket, MString *error ) {
    if ( socket->state != IS_STATE_PLAYING ) {
        return SUCCESS;
    }
    if ( ReplaySequenceSave( &socket->replay_sequence, error ) != SUCCESS ||
         ( MStringIsEmpty( error ) && ReplaySequencePostSavedFile( &socket->replay_sequence, error ) != SUCCESS ) ) {
        ErrorAppendTraceEntry( "InteractiveSocketSaveReplaySequence", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t InteractiveSocketsSaveReplaySequences( InteractiveSocket *sockets, MString *error ) {
    // The loop also ends once error holds a problem. For example, if socket 1's save writes a
    // problem, sockets 2 and 3 are not saved, and 0 is returned with the problem still in error.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY && MStringIsEmpty( error ); i++ ) {
        if ( InteractiveSocketSaveReplaySequence( &sockets[ i ], error ) != SUCCESS ) {
            ErrorAppendTraceEntry( "InteractiveSocketsSaveReplaySequences", error_module[ 0 ], __func__,
                                   (uint16_t)__LINE__ );
            return 1;
        }
    }
    return SUCCESS;
}

// A problem with a replay file is the command's error, not a silent success.
static int32_t ServerReplayProblem( vm_thread_context_base_t *context, vmh_specific_context *env, int32_t opcode,
                                    MString *problem ) {
    // The error text reads as one clause: "Error in '%s': %s.\n".
    int32_t length = problem->len;
    // For example, "file not found.\n" (16 characters) is trimmed to "file not found" (14
    // characters); the error format then adds a single ".\n".
    while ( length > 0 && ( MStringText( problem )[ length - 1 ] == '\n' || MStringText( problem )[ length - 1 ] == '.' ) ) {
        length--;
    }
    MString clause;
    MStringInit( &clause );
    int32_t result = MStringAppendCharsN( &clause, MStringText( problem ), length );
    if ( result == SUCCESS ) {
        result = ServerCommandError( context, env, opcode, MStringText( &clause ) );
    }
    MStringDestroy( &clause );
    return result;
}

// There are three outcomes: a program failure returns 1; a problem becomes this command's script
// error; no problem returns 0 with nothing shown.
int32_t vmReplaySave( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    MString problem;
    MStringInit( &problem );
    int32_t result = InteractiveSocketsSaveReplaySequences( server.world.interactive_sockets, &problem );
    if ( result != SUCCESS ) {
        MStringDestroy( &problem );
        ErrorAppendTraceEntry( "vmReplaySave", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( !MStringIsEmpty( &problem ) ) {
        result = ServerReplayProblem( context, env, SERVER_OPCODE_REPLAY_SAVE, &problem );
    }
    MStringDestroy( &problem );
    return result;
}

int32_t vmReplayLoad( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    MString problem;
    MStringInit( &problem );
    // The file is loaded into slot 0's sequence only. Failures and problems are split the same way
    // as in vmReplaySave.
    if ( ReplaySequenceLoad( &server.world.interactive_sockets[ 0 ].replay_sequence, &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        ErrorAppendTraceEntry( "InteractiveSocketLoadReplaySequence", error_module[ 0 ], __func__,
                               (uint16_t)__LINE__ );
        ErrorAppendTraceEntry( "vmReplayLoad", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    int32_t result = SUCCESS;
    if ( !MStringIsEmpty( &problem ) ) {
        result = ServerReplayProblem( context, env, SERVER_OPCODE_REPLAY_LOAD, &problem );
    }
    MStringDestroy( &problem );
    return result;
}

int32_t vmReplayStep( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    // The flag set below marks a step that has been asked for. While it is set, another step is
    // refused, just as stepping is refused while the world is not suspended.
    if ( server.world.state != WORLD_STATE_SUSPENDED || server.pause_after_step ) {
        return ServerCommandError( context, env, SERVER_OPCODE_REPLAY_STEP,
                                   "in order to use step by step replay, you need to pause first" );
    }
    if ( ServerFirstPlayingSocket() == NULL ) {
        return ServerCommandError( context, env, SERVER_OPCODE_REPLAY_STEP, SERVER_NO_ACTIVE_PLAYER );
    }
    if ( ServerStartOrResume() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The flag is set only after the resume has been queued and the world set running.
    server.pause_after_step = true;
    return SUCCESS;
}

int32_t vmWakeUpForce( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    ServerCommandSkip( context );
    // The sleeper woken is the body of the player who sent the command, not the first playing
    // socket.
    InteractiveSocket *this_player_interactive_socket = (InteractiveSocket *)env->message_data;
    // A command from no player (or from one without a body) has nobody to wake.
    if ( server.world.state != WORLD_STATE_RUNNING || this_player_interactive_socket == NULL ||
         !NeidIsValid( &this_player_interactive_socket->monster_neid ) ) {
        return ServerCommandError( context, env, SERVER_OPCODE_WAKE_UP_FORCE, SERVER_NO_ACTIVE_PLAYER );
    }
    entity_t *entity = NeidToEcCore( &this_player_interactive_socket->monster_neid );
    if ( EntityIsConscious( entity ) ) {
        return ServerCommandError( context, env, SERVER_OPCODE_WAKE_UP_FORCE, "you are conscious" );
    }
    if ( PrintSleepStatistics( this_player_interactive_socket ) != SUCCESS ) {
        ErrorAppendTraceEntry( "vmWakeUpForce", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    if ( ServerShow( env, "Waking up...\n" ) != SUCCESS ) {
        ErrorAppendTraceEntry( "vmWakeUpForce", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    // The flag is set last, so a failure in printing the statistics or showing the text leaves the
    // entity unchanged.
    entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    return SUCCESS;
}
