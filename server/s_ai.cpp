#include "s_ai.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_ms_edit.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_base.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_replay_sequence.h"
#include "s_vm_sentient.h"

static const error_module_t error_module[] = { "server\\s_ai.cpp" };

static int32_t Fail( const char *name ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, name );
    return 1;
}

// --- Starting and aborting threads ---------------------------------------------------

// A refused start: the text (when asked for), the one-shot script of a typed
// command out of the parser, and the subject's handle that the thread would
// have owned given back.
static int32_t EntityStartThreadRefuse( const neid_t *neid, entity_t *entity, int32_t address, int32_t action,
                                        int32_t handle, const char *text, MString *error_message ) {
    if ( error_message != NULL && MStringAppendChars( error_message, text ) != SUCCESS ) {
        return Fail( "EntityStartThread" );
    }
    if ( action == ACTION_ON_RETURN_REMOVE_SCRIPT ) {
        MString problem;
        MStringInit( &problem );
        const int32_t removed =
            ParserRemoveSymbol( EntityScriptsCommonParser(), &entity->parser, ADDR_INDEX( address ), &problem );
        MStringDestroy( &problem );
        if ( removed != SUCCESS ) {
            return Fail( "EntityStartThread" );
        }
    }
    if ( handle >= 0 ) {
        EntityHandleReduceCount( neid, handle );
    }
    return SUCCESS;
}

int32_t EntityStartThread( const neid_t *neid, int32_t address, int32_t action_on_return,
                           int32_t event_param_entity_handle, int32_t run_now, MString *error_message,
                           simulation_thread_t *simulation_thread ) {
    entity_t *entity = NeidToEcCore( neid );
    M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
    if ( !EntityIsConscious( entity ) ) {
        return EntityStartThreadRefuse( neid, entity, address, action_on_return, event_param_entity_handle,
                                        ENTITY_ASLEEP, error_message );
    }
    if ( MArraySize( &entity->thread_pointers ) >= ENTITY_THREADS_MAX ) {
        return EntityStartThreadRefuse( neid, entity, address, action_on_return, event_param_entity_handle,
                                        ENTITY_BRAIN_TOO_BUSY, error_message );
    }
    vm_thread_context_sentient_t *thread = NULL;
    if ( WorldThreadContextAllocate( &server.world, &thread ) != SUCCESS ) {
        Fail( "EntityAllocateThread" );
        return Fail( "EntityStartThread" );
    }
    if ( MArrayAppend( &entity->thread_pointers, &thread ) != SUCCESS ) {
        WorldThreadContextFree( &server.world, thread );
        Fail( "EntityAllocateThread" );
        return Fail( "EntityStartThread" );
    }
    vm_thread_context_sentient_tInitScalar( thread );
    thread->event_param_entity_handle = event_param_entity_handle;
    if ( vm_thread_context_base_tStartScalar( &thread->base, address, action_on_return ) != SUCCESS ) {
        MArrayTruncate( &entity->thread_pointers, MArraySize( &entity->thread_pointers ) - 1 );
        if ( event_param_entity_handle >= 0 ) {
            EntityHandleReduceCount( neid, event_param_entity_handle );
        }
        vm_thread_context_sentient_tDiscard( thread );
        WorldThreadContextFree( &server.world, thread );
        return Fail( "EntityStartThread" );
    }
    if ( !run_now ) {
        return SUCCESS;
    }
    InteractiveSocket *socket = FindInteractiveSocketByNeid( neid );
    M_ASSERT( simulation_thread );
    if ( EntityExecuteVmInstructions( socket, neid, thread, simulation_thread, 1 ) != SUCCESS ) {
        return Fail( "EntityStartThread" );
    }
    return SUCCESS;
}

int32_t EntityAbortThreadsUnderIp( const neid_t *neid, int32_t script_address ) {
    entity_t *entity = NeidToEcCore( neid );
    // The threads as they are now: an abort removes its thread (or starts it
    // over), which must make no other be skipped.
    vm_thread_context_sentient_t *threads[ ENTITY_THREADS_MAX ];
    const int32_t count = MArraySize( &entity->thread_pointers );
    M_ASSERT( count <= ENTITY_THREADS_MAX );
    for ( int32_t i = 0; i < count; i++ ) {
        threads[ i ] = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i );
    }
    vmh_specific_context env;
    SentientEnvironmentFill( &env, NULL, neid, NULL );
    env.handlers = NULL;
    for ( int32_t k = 0; k < count; k++ ) {
        vm_thread_context_sentient_t *thread = threads[ k ];
        bool present = false;
        for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ) && !present; i++ ) {
            present = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ) == thread;
        }
        if ( !present ) {
            continue;
        }
        if ( thread->base.state == THREAD_STOPPED ) {
            M_ASSERT( MArrayIsEmpty( & thread->base.stack_trace ) );
            continue;
        }
        bool under = false;
        for ( int32_t i = 0; i < MArraySize( &thread->base.stack_trace ) && !under; i++ ) {
            under = MARRAY_AT( &thread->base.stack_trace, int32_t, i ) == script_address;
        }
        if ( !under ) {
            continue;
        }
        // A sleeper's threads are suspended (-2 - s): aborted as they stand.
        if ( thread->base.state < THREAD_STOPPED ) {
            thread->base.state = -2 - thread->base.state;
        }
        env.thread_context = &thread->base;
        VmhSpecificContextReloadParserObject( &env );
        if ( vmAbort2( &thread->base, &env, 0 ) != SUCCESS ) {
            Fail( "ThreadAbortIfUnderIp" );
            return Fail( "EntityAbortThreadsUnderIp" );
        }
        if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
            InteractiveSocket *is = FindInteractiveSocketByNeid( neid );
            M_ASSERT( is );
            if ( InteractiveSocketConsoleLog2( is, ENTITY_SCRIPT_UPDATED ) != SUCCESS ) {
                Fail( "ThreadAbortIfUnderIp" );
                return Fail( "EntityAbortThreadsUnderIp" );
            }
        }
    }
    return SUCCESS;
}

int32_t EntityAbortAllThreads( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    vmh_specific_context env;
    SentientEnvironmentFill( &env, NULL, neid, NULL );
    env.handlers = NULL;
    while ( MArraySize( &entity->thread_pointers ) > 0 ) {
        const int32_t last = MArraySize( &entity->thread_pointers ) - 1;
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, last );
        env.thread_context = &thread->base;
        VmhSpecificContextReloadParserObject( &env );
        if ( thread->base.state < THREAD_STOPPED ) {
            thread->base.state = -2 - thread->base.state;
        }
        if ( vmAbort2( &thread->base, &env, 1 ) != SUCCESS ) {
            return Fail( "EntityAbortAllThreads" );
        }
        // A thread that had already stopped is not detached by the abort.
        if ( MArraySize( &entity->thread_pointers ) > last &&
             MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, last ) == thread ) {
            DetachOneThreadSentient( &thread->base, (void *)neid );
        }
    }
    return SUCCESS;
}

// --- Appending scripts ---------------------------------------------------------------

int32_t EntityParserScriptCount( const parser_t *parser ) {
    int32_t count = 0;
    for ( int32_t i = 0; i < parser->symbol_table.table.nb_elements; i++ ) {
        const symbol_t *symbol = &MARRAY_AT( &parser->symbol_table.table, const symbol_t, i );
        if ( symbol->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION && symbol->scope_ip == GLOBAL_SCOPE_IP &&
             symbol->symbol_type == SYMBOL_TYPE_FUNCTION ) {
            count++;
        }
    }
    return count;
}

bool EntityParserWithinLimits( const parser_t *parser ) {
    return EntityParserScriptCount( parser ) <= ENTITY_PARSER_SCRIPTS_MAX &&
           parser->byte_code.nb_elements <= ENTITY_PARSER_CODE_WORDS_MAX;
}

// Compiles the text (a file's when path is given) alone first, so that a
// text the entity cannot hold is refused before anything joins its parser;
// then appends it for good. 0/1.
static int32_t EntityAppendWithinLimits( entity_t *entity, const MString *path, const MString *text,
                                         MString *error_message ) {
    parser_t scratch;
    parser_tInit( &scratch );
    parser_tCreate( &scratch );
    EntityScriptsConfigureParser( &scratch, 0 );
    int32_t result = SUCCESS;
    MStringEmpty( error_message );
    if ( path != NULL ) {
        // The file is compiled into a parser of its own for its size.
        parser_t alone;
        parser_tInit( &alone );
        parser_tCreate( &alone );
        EntityScriptsConfigureParser( &alone, 0 );
        result = ParserAppendTextFile( EntityScriptsCommonParser(), &alone, &scratch, path, &server.manifest,
                                       error_message );
        const int32_t scripts = EntityParserScriptCount( &alone );
        const int32_t words = alone.byte_code.nb_elements;
        parser_tDestroy( &alone );
        if ( result == SUCCESS && MStringIsEmpty( error_message ) &&
             ( EntityParserScriptCount( &entity->parser ) + scripts > ENTITY_PARSER_SCRIPTS_MAX ||
               (int64_t)entity->parser.byte_code.nb_elements + words > ENTITY_PARSER_CODE_WORDS_MAX ) ) {
            result = MStringCopyChars( error_message, ENTITY_PARSER_FULL );
        }
        if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
            result = ParserAppendTextFile( EntityScriptsCommonParser(), &entity->parser, &scratch, path,
                                           &server.manifest, error_message );
        }
    } else {
        result = ParseAndAnalyze( EntityScriptsCommonParser(), &entity->parser, &scratch, MStringText( text ),
                                  text->len, ENTITY_UPDATE_SCRIPT_NAME, 0, &server.manifest, error_message );
        if ( result == SUCCESS && MStringIsEmpty( error_message ) &&
             ( EntityParserScriptCount( &entity->parser ) + EntityParserScriptCount( &scratch ) >
                   ENTITY_PARSER_SCRIPTS_MAX ||
               (int64_t)entity->parser.byte_code.nb_elements + scratch.byte_code.nb_elements >
                   ENTITY_PARSER_CODE_WORDS_MAX ) ) {
            result = MStringCopyChars( error_message, ENTITY_PARSER_FULL );
        }
        if ( result == SUCCESS && MStringIsEmpty( error_message ) ) {
            // ParserAppend sets the restore point before its merge and goes
            // back to it when the link leaves an error.
            int32_t entry = 0;
            result = ParserAppend( EntityScriptsCommonParser(), &entity->parser, &scratch, MStringText( text ),
                                   text->len, ENTITY_UPDATE_SCRIPT_NAME, 0, &entry, &server.manifest,
                                   error_message );
        }
    }
    parser_tDestroy( &scratch );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityModifyAppendScript( const neid_t *neid, const MString *path, MString *error_message ) {
    if ( EntityAppendWithinLimits( NeidToEcCore( neid ), path, NULL, error_message ) != SUCCESS ) {
        return Fail( "EntityModifyAppendScript" );
    }
    return SUCCESS;
}

int32_t EntityModifyAppendScriptMultiline( const neid_t *neid, const MString *text, MString *error_message ) {
    if ( EntityAppendWithinLimits( NeidToEcCore( neid ), NULL, text, error_message ) != SUCCESS ) {
        Fail( "ParserAppend" );
        return Fail( "EntityModifyAppendScriptMultiline" );
    }
    return SUCCESS;
}

// --- The player's hold on the player's entity ------------------------------------------

// A recording that reached its size limit has just switched itself off: the
// server log says so once, with the way to start it again.
static void ReplayNoteRecordingStopped( const InteractiveSocket *socket, int32_t mode_before ) {
    const ReplaySequence *sequence = &socket->replay_sequence;
    if ( mode_before != REPLAY_MODE_RECORD || sequence->mode != REPLAY_MODE_OFF || server.log == NULL ) {
        return;
    }
    LogPrintf( server.log,
               "Replay recording of player %d stopped at its limit of %lld bytes; \"replay_record\" starts a new "
               "one.\n",
               (int)InteractiveSocketGetIndex( socket ), (long long)sequence->record_bytes_max );
}

// Step 2: the replay's record becomes the current one, or the current one is
// recorded. *finished: the replay has no record left.
static int32_t ReplaySequenceSyncMotionData( InteractiveSocket *socket, bool *finished ) {
    ReplaySequence *sequence = &socket->replay_sequence;
    *finished = false;
    if ( sequence->mode == REPLAY_MODE_REPLAY ) {
        // A replay loaded without motion records (or run to its end) ends
        // here rather than reading past its records.
        if ( sequence->motion_flag_index >= MArraySize( &sequence->replay_motion_flags ) ) {
            *finished = true;
            return SUCCESS;
        }
        const replay_motion_t *record =
            &MARRAY_AT( &sequence->replay_motion_flags, replay_motion_t, sequence->motion_flag_index );
        socket->motion_flags = record->motion_flags;
        socket->pitch_delta = record->pitch_delta;
        socket->yaw_delta = record->yaw_delta;
        sequence->motion_flag_index++;
        *finished = sequence->motion_flag_index >= MArraySize( &sequence->replay_motion_flags );
    } else if ( sequence->mode == REPLAY_MODE_RECORD ) {
        if ( ReplaySequenceRecordMotion( sequence, socket->motion_flags, socket->pitch_delta, socket->yaw_delta ) !=
             SUCCESS ) {
            return Fail( "ReplaySequenceSyncMotionData" );
        }
        ReplayNoteRecordingStopped( socket, REPLAY_MODE_RECORD );
    }
    return SUCCESS;
}

int32_t AIInteractiveTakeCommands( InteractiveSocket *socket, const neid_t *neid ) {
    // A replay drives the body alone: what the player types meanwhile is
    // dropped, so that the replayed commands find the queue empty, and the
    // player hears why once per tick however much was typed.
    if ( socket->replay_sequence.mode == REPLAY_MODE_REPLAY && !MArrayIsEmpty( &socket->command_queue ) ) {
        MArrayEmpty( &socket->command_queue );
        if ( InteractiveSocketConsoleLog2( socket, REPLAY_COMMANDS_IGNORED ) != SUCCESS ) {
            return Fail( "AIInteractiveTakeCommands" );
        }
    }
    const int32_t mode_before = socket->replay_sequence.mode;
    if ( ReplaySequenceSyncCommands( &socket->replay_sequence, &socket->command_queue,
                                     (int64_t)server.world.tick ) != SUCCESS ) {
        return Fail( "AIInteractiveTakeCommands" );
    }
    ReplayNoteRecordingStopped( socket, mode_before );
    for ( int32_t i = 0; i < MArraySize( &socket->command_queue ); i++ ) {
        if ( InteractiveSocketSingleCommand( socket, neid, &MARRAY_AT( &socket->command_queue, MString, i ) ) !=
             SUCCESS ) {
            MArrayEmpty( &socket->command_queue );
            return Fail( "AIInteractiveTakeCommands" );
        }
    }
    MArrayEmpty( &socket->command_queue );
    return SUCCESS;
}

int32_t AIInteractive( InteractiveSocket *socket, const neid_t *neid ) {
    M_ASSERT( NeidIsValid( & socket->monster_neid ) );
    bool finished = false;
    if ( ReplaySequenceSyncMotionData( socket, &finished ) != SUCCESS ) {
        return Fail( "AIInteractive" );
    }
    entity_t *entity = NeidToEcCore( neid );
    if ( socket->motion_enabled ) {
        entity_commands_t *commands = &entity->commands;
        // The head tilt adds up until walking takes it. The turn replaces the
        // last one: a body that did not walk this step (carried, anchored)
        // leaves its turn there, and the player's next move is no reason to
        // stop the server. What the collision of the last step could not
        // turn of the player's turn came back on the socket's mouse turn and
        // is in yaw_delta with the mouse's new one.
        commands->e_delta_tilt += socket->pitch_delta;
        commands->e_delta_turn = socket->yaw_delta;
        commands->turn_from_player = 1;
        commands->motion = (int32_t)socket->motion_flags;
    }
    socket->pitch_delta = 0.0f;
    socket->yaw_delta = 0.0f;
    if ( AIInteractiveTakeCommands( socket, neid ) != SUCCESS ) {
        return Fail( "AIInteractive" );
    }
    if ( finished ) {
        socket->replay_sequence.mode = REPLAY_MODE_OFF;
        if ( InteractiveSocketConsoleLog2( socket, REPLAY_FINISHED ) != SUCCESS ) {
            return Fail( "AIInteractive" );
        }
    }
    return SUCCESS;
}
