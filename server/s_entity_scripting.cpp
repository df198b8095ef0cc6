/*
 * Connects entities to the world's sentient host: its instruction set and common parser, parser
 * setup with the server log, thread environments, and return of threads to the world pool. A
 * handle is an entry in the holder's links_ref_child, kept sorted by handle_id and paired with a
 * back-reference to the holder in the target's links_ref_parent. InsertEntityHandle creates or
 * reuses handles, and EntityGetEntityFromHandle resolves an id back to a neid. EntityProcessEvent
 * combines these: it takes a handle on the event's subject, marks the event running, and starts
 * the handler thread with ACTION_ON_RETURN_CLEAR_EVENT.
 */
#include "s_entity_scripting.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "cs_error.h"
#include "cs_ms_edit.h"
#include "cs_vm_flow.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sentient_instruction_set.h"
#include "s_vm_sentient.h"

static const error_module_t error_module[] = { "server\\s_entity_scripting.cpp" };

InstructionSet *EntityScriptsInstructionSet( void ) { return &server.world.sentient_host.instruction_set; }

parser_t *EntityScriptsCommonParser( void ) { return &server.world.sentient_host.common_parser; }

void EntityScriptsConfigureParser( parser_t *parser, uint8_t debug ) {
    ParserConfigure( parser, server.log, EntityScriptsInstructionSet(), debug );
}

// --- Environment -----------------------------------------------------------------------

void EntityScriptsEnvironment( const neid_t *neid, vm_thread_context_sentient_t *thread,
                               const vm_handler_table_t *table, vmh_specific_context *env ) {
    SentientEnvironmentFill( env, NULL, neid, NULL );
    // Set after the fill, so the caller's table replaces whatever the fill left; a NULL thread
    // leaves the environment with no thread context.
    env->handlers = table;
    env->thread_context = thread != NULL ? &thread->base : NULL;
}

void EntityScriptsFreeThread( vm_thread_context_sentient_t *thread ) {
    // The context is discarded before the world takes it back, so the pool only ever receives
    // emptied threads.
    vm_thread_context_sentient_tDiscard( thread );
    WorldThreadContextFree( &server.world, thread );
}

// --- Handles ---------------------------------------------------------------------------------

int32_t InsertEntityHandle( const neid_t *holder, const neid_t *target, int32_t *handle_id ) {
    // A missing or invalid target is not an error: it yields id -1 and changes neither entity.
    if ( target == NULL || ! NeidIsValid( target ) ) {
        *handle_id = -1;
        return SUCCESS;
    }
    entity_t *h = NeidToEcCore( holder );
    entity_t *t = NeidToEcCore( target );
    M_ASSERT( h->flags & ENTITY_FLAG_SENTIENT );
    MArray *handles = &h->links_ref_child;
    for ( int32_t i = 0; i < handles->nb_elements; i++ ) {
        entity_handle_t *handle = &MARRAY_AT( handles, entity_handle_t, i );
        // Reusing a valid handle only raises its count; the target gets no second back-reference.
        if ( EntityHandleIsValid( handle ) && NeidIsEqual( &handle->multilink, target ) ) {
            handle->count++;
            *handle_id = handle->handle_id;
            return SUCCESS;
        }
    }
    // Sorted ids: the first gap is the smallest free id and its place.
    int32_t id = 0;
    int32_t position = 0;
    // Example: ids 0, 1, 3 stop the loop at position 2 with id 2, which is inserted between 1 and
    // 3; ids 0, 1, 2 run to the end and append id 3.
    while ( position < handles->nb_elements && MARRAY_AT( handles, entity_handle_t, position ).handle_id == id ) {
        id++;
        position++;
    }
    entity_handle_t handle;
    memset( (void *)&handle, 0, sizeof( handle ) );
    handle.multilink = MultilinkOnlineEntity( target );
    handle.handle_id = id;
    handle.count = 1;
    const multilink_t holder_link = MultilinkOnlineEntity( holder );
    // The back-reference is appended first; if the insert then fails, the truncate removes it, so
    // the two arrays stay paired.
    if ( MArrayAppend( &t->links_ref_parent, &holder_link ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayInsert( handles, position, &handle ) != SUCCESS ) {
        MArrayTruncate( &t->links_ref_parent, t->links_ref_parent.nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    *handle_id = id;
    return SUCCESS;
}

neid_t EntityGetEntityFromHandle( const neid_t *holder, int32_t handle_id ) {
    // The null result: no chunk, index -1.
    neid_t none = { NULL, -1, 0 };
    if ( handle_id < 0 ) {
        return none;
    }
    const entity_t *h = NeidToEcCore( holder );
    const int32_t i = EntityFindHandleIndexById( h, handle_id );
    if ( i < 0 ) {
        return none;
    }
    const entity_handle_t *handle = &MARRAY_AT( &h->links_ref_child, entity_handle_t, i );
    M_ASSERT( ! handle->multilink.is_block );
    if ( ! EntityHandleIsValid( handle ) ) {
        return none;
    }
    return handle->multilink.link.neid;
}

int32_t EntityProcessEvent( const neid_t *neid, int32_t event, const neid_t *other, MString *out_text,
                            void *context ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return SUCCESS;
    }
    // Handlers are indexed from EV_MIN; -1 marks an event with no handler, which is silently
    // ignored.
    const int32_t handler = entity->event_handlers[ event - EV_MIN ];
    if ( handler == -1 ) {
        return SUCCESS;
    }
    if ( EntityIsEventRunning( entity, event ) ) {
        // A running event is reported only through out_text and still returns success.
        if ( out_text != NULL && MStringCopyChars( out_text, "the enchantment is already triggered" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The handler's thread owns a handle on the subject from its start.
    int32_t subject = -1;
    // If taking the handle fails, the event is never marked, so nothing needs undoing.
    if ( other != NULL && NeidIsValid( other ) && InsertEntityHandle( neid, other, &subject ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntitySetEvent( entity, event );
    MString error_message;
    MStringInit( &error_message );
    // At once within a simulation step; a caller outside one (a tool, a
    // test) leaves it to the entity's next step.
    simulation_thread_t *simulation_thread = (simulation_thread_t *)context;
    const int32_t result = EntityStartThread( neid, handler, ACTION_ON_RETURN_CLEAR_EVENT, subject,
                                              simulation_thread != NULL ? 1 : 0, &error_message, simulation_thread );
    // A refused start (asleep, too busy) leaves the event free for later.
    if ( result == SUCCESS && ! MStringIsEmpty( &error_message ) && EntityIsEventRunning( entity, event ) ) {
        EntityClearEvent( entity, event );
    }
    MStringDestroy( &error_message );
    // error_message is destroyed on both paths before the start's result is reported.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
