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

// The threads a run of EntityExecuteVmInstructions still has to visit. A
// thread that ends leaves it at once: its slot goes back to the pool, and a
// thread started later in the same run may be given the same slot, which
// must not be mistaken for the one that ended. Runs nest (a handler may start
// a thread and run it at once), each keeping its own list. The simulation
// runs them on the server thread, but a creature spawned by generation on the
// saver starts its main procedure there, so the list is the thread's own.
//
// The run also knows the entity's reference, which the end of a thread needs
// to break the anchors the thread made.
struct entity_thread_visit_t {
    vm_thread_context_sentient_t *threads[ ENTITY_THREADS_MAX ];
    int32_t count;
    const entity_t *entity;
    neid_t neid;
    entity_thread_visit_t *outer;
};
static thread_local entity_thread_visit_t *thread_visit = NULL;

static_assert( offsetof( vm_thread_context_sentient_t, base ) == 0, "a thread is reached from its base context" );

// The anchors thread i made go when it ends or starts over (when the run
// knows the entity's reference).
static void EntityBreakThreadAnchors( const entity_t *entity, int32_t i ) {
    for ( entity_thread_visit_t *visit = thread_visit; visit != NULL; visit = visit->outer ) {
        if ( visit->entity == entity ) {
            EntityAnchorLinksBreakByKey( &visit->neid, i );
            return;
        }
    }
}

// Thread i leaves: its anchors go, and the anchor links of the later threads
// follow their threads' new indices. Anchor-terrain links keep their keys.
static void EntityAnchorsFollowThreadRemoval( entity_t *entity, int32_t i ) {
    EntityBreakThreadAnchors( entity, i );
    for ( int32_t k = 0; k < MArraySize( &entity->child_links ); k++ ) {
        entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, k );
        if ( ( link->type & LINK_ANCHOR ) && link->extra > i ) {
            link->extra--;
        }
    }
}

// A thread that ended leaves the entity's list and goes back to the pool.
static int32_t EntityDetachOneThread( vm_thread_context_base_t *thread_context, void *object_pointer ) {
    entity_t *entity = NeidToEcCore( (const neid_t *)object_pointer );
    for ( entity_thread_visit_t *visit = thread_visit; visit != NULL; visit = visit->outer ) {
        for ( int32_t k = 0; k < visit->count; k++ ) {
            if ( visit->threads[ k ] != NULL && &visit->threads[ k ]->base == thread_context ) {
                visit->threads[ k ] = NULL;
            }
        }
    }
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        vm_thread_context_sentient_t *thread = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i );
        if ( &thread->base == thread_context ) {
            // What the thread held on other entities goes with it: its
            // selections' handles and its event subject's.
            const neid_t *neid = (const neid_t *)object_pointer;
            SelectionEmpty2( neid, &thread->selected_items );
            SelectionEmpty2( neid, &thread->new_selection );
            if ( thread->event_param_entity_handle != -1 ) {
                EntityHandleReduceCount( neid, thread->event_param_entity_handle );
                thread->event_param_entity_handle = -1;
            }
            EntityAnchorsFollowThreadRemoval( entity, i );
            MArrayRemoveRange( &entity->thread_pointers, i, i );
            EntityScriptsFreeThread( thread );
            return SUCCESS;
        }
    }
    M_ASSERT( ! "a detached thread belongs to its entity" );
    return 1;
}

// An event handler returned: its running mark goes.
static int32_t EntityVmClearEvent( void *object_pointer, int32_t entry ) {
    entity_t *entity = NeidToEcCore( (const neid_t *)object_pointer );
    const int32_t event_id = EntityFindEventIdByHandlerAddress( entity, entry );
    if ( event_id >= 0 && EntityIsEventRunning( entity, event_id ) ) {
        EntityClearEvent( entity, event_id );
    }
    return SUCCESS;
}

static int32_t EntityLogMessage( FILE *log_file, const char *format, ... ) {
    (void)log_file;
    (void)format;
    return SUCCESS;
}

static int32_t EntitySecondsToTicks( float seconds ) { return (int32_t)( seconds * 66.0f + 0.5f ); }

static void EntityMenuClear( void *object_pointer ) {
    (void)object_pointer;
}

// A spell's words reach the player whose entity runs it; an entity that is
// not a player's speaks to no one.
static int32_t EntityShowMessage( void *message_data, const MString *text ) {
    InteractiveSocket *socket = (InteractiveSocket *)message_data;
    if ( socket == NULL ) {
        return SUCCESS;
    }
    if ( InteractiveSocketConsoleLog2( socket, MStringText( text ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A main procedure that returned starts again at its entry, with a fresh
// selection and anchor placement, in the same run and on the same budget.
static int32_t EntityRelaunchThread( vm_thread_context_base_t *thread_context, void *object_pointer ) {
    const entity_t *entity = NeidToEcCore( (const neid_t *)object_pointer );
    vm_thread_context_sentient_t *thread = (vm_thread_context_sentient_t *)thread_context;
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        if ( MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ) == thread ) {
            EntityBreakThreadAnchors( entity, i );
        }
    }
    M_ASSERT( MArraySize( &thread_context->stack_trace ) >= 1 );
    const int32_t entry = MARRAY_AT( &thread_context->stack_trace, int32_t, 0 );
    vm_thread_context_sentient_tDiscard( thread );
    if ( vm_thread_context_base_tStartScalar( thread_context, entry, ACTION_ON_RETURN_RELAUNCH ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static parser_t *EntityObjectSpace( void *object_pointer ) {
    return &NeidToEcCore( (const neid_t *)object_pointer )->parser;
}

int32_t EntityScriptsHandlerTableCreate( vm_handler_table_t *table ) {
    VmHandlerTableInit( table );
    // Every opcode of the host's set has its row, so that a stored spell of
    // sentient instructions (a scroll's) reads back as valid code.
    if ( SentientHandlerTableCreate( table ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void EntityPropertyGetPointer( void *object_pointer, const MString *name, void **address, int32_t *type ) {
    (void)object_pointer;
    *address = NULL;
    *type = -1;
    if ( strcmp( MStringText( name ), "enable_sleep_statistics" ) == 0 ) {
        *address = &server.world.enable_sleep_statistics;
        *type = MTYPE_BOOL;
    }
}

void EntityScriptsEnvironment( const neid_t *neid, vm_thread_context_sentient_t *thread,
                               const vm_handler_table_t *table, vmh_specific_context *env ) {
    entity_t *entity = NeidToEcCore( neid );
    memset( (void *)env, 0, sizeof( *env ) );
    env->handlers = table;
    env->parser_object = &entity->parser;
    env->parser_common = EntityScriptsCommonParser();
    env->VmDetachOneThread = EntityDetachOneThread;
    env->VmRelaunchThread = EntityRelaunchThread;
    env->VmClearEvent = EntityVmClearEvent;
    env->thread_context = thread != NULL ? &thread->base : NULL;
    env->object_pointer = (void *)neid;
    env->VmShowMessage = EntityShowMessage;
    env->message_data = NULL;
    env->VmLogMessage = EntityLogMessage;
    env->log_file = server.log;
    env->VmSecondsToTicks = EntitySecondsToTicks;
    env->random_state = server.world.random_state;
    env->VmMenuClear = EntityMenuClear;
    env->VmPropertyGetPointer = EntityPropertyGetPointer;
}

// --- Threads ------------------------------------------------------------------------------

void EntityScriptsFreeThread( vm_thread_context_sentient_t *thread ) {
    vm_thread_context_sentient_tDiscard( thread );
    WorldThreadContextFree( &server.world, thread );
}

int32_t EntityStartThread( const neid_t *neid, int32_t address, int32_t mode, int32_t event, int32_t flag,
                           MString *error_message, vm_thread_context_sentient_t **thread ) {
    entity_t *entity = NeidToEcCore( neid );
    M_ASSERT( entity->flags & ENTITY_FLAG_SENTIENT );
    if ( thread != NULL ) {
        *thread = NULL;
    }
    if ( MArraySize( &entity->thread_pointers ) >= ENTITY_THREADS_MAX ) {
        if ( error_message != NULL && MStringAppendChars( error_message, ENTITY_BRAIN_TOO_BUSY ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A typed command's script was compiled for this start alone: refused,
        // it must not stay in the entity's parser.
        if ( mode == ACTION_ON_RETURN_REMOVE_SCRIPT && event < 0 && ADDR_IS_OBJECT_SPACE( address ) ) {
            MString problem;
            MStringInit( &problem );
            const int32_t removed =
                ParserRemoveSymbol( EntityScriptsCommonParser(), &entity->parser, ADDR_INDEX( address ), &problem );
            MStringDestroy( &problem );
            if ( removed != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        return SUCCESS;
    }
    vm_thread_context_sentient_t *created = NULL;
    if ( WorldThreadContextAllocate( &server.world, &created ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    vm_thread_context_sentient_tInitScalar( created );
    const int32_t action = event >= 0 ? ACTION_ON_RETURN_CLEAR_EVENT : mode;
    if ( vm_thread_context_base_tStartScalar( &created->base, address, action ) != SUCCESS ||
         MArrayAppend( &entity->thread_pointers, &created ) != SUCCESS ) {
        EntityScriptsFreeThread( created );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( thread != NULL ) {
        *thread = created;
    }
    // A typed command not asked to run now waits for the entity's next step.
    if ( action == ACTION_ON_RETURN_REMOVE_SCRIPT && flag == 0 ) {
        return SUCCESS;
    }
    vm_handler_table_t table;
    if ( EntityScriptsHandlerTableCreate( &table ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    vmh_specific_context env;
    EntityScriptsEnvironment( neid, created, &table, &env );
    // Without a library nothing can run yet; the thread waits for its first step.
    int32_t result = SUCCESS;
    if ( env.parser_common != NULL ) {
        // A released slot stays readable: an ended thread reads as stopped.
        result = VmHostRunThread( &created->base, &env, 0 );
    }
    bool still_there = false;
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        still_there |= MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ) == created;
    }
    if ( ! still_there && thread != NULL ) {
        *thread = NULL;
    }
    VmHandlerTableDestroy( &table );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityAbortAllThreads( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( MArraySize( &entity->thread_pointers ) == 0 ) {
        return SUCCESS;
    }
    vm_handler_table_t table;
    if ( EntityScriptsHandlerTableCreate( &table ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t result = SUCCESS;
    while ( result == SUCCESS && MArraySize( &entity->thread_pointers ) > 0 ) {
        const int32_t last = MArraySize( &entity->thread_pointers ) - 1;
        vm_thread_context_sentient_t *thread =
            MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, last );
        vmh_specific_context env;
        EntityScriptsEnvironment( neid, thread, &table, &env );
        // A suspended thread (asleep) is aborted as it stands: its state is
        // only a pause mark and its frames are whole.
        if ( thread->base.state < THREAD_STOPPED ) {
            thread->base.state = -2 - thread->base.state;
        }
        result = vmAbort2( &thread->base, &env, 1 );
        // A thread that had already stopped is not detached by the abort.
        if ( MArraySize( &entity->thread_pointers ) > last &&
             MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, last ) == thread ) {
            EntityDetachOneThread( &thread->base, (void *)neid );
        }
    }
    VmHandlerTableDestroy( &table );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The sentient host's table, built on the first run and kept with the host.
static const vm_handler_table_t *EntityScriptsRunTable( void ) {
    vm_handler_table_t *table = &server.world.sentient_host.handlers;
    if ( table->count == 0 && EntityScriptsHandlerTableCreate( table ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return NULL;
    }
    return table;
}

int32_t EntityExecuteVmInstructions( InteractiveSocket *socket, const neid_t *neid,
                                     vm_thread_context_sentient_t *thread, simulation_thread_t *context,
                                     int64_t elapsed_ticks ) {
    if ( neid == NULL || !NeidIsValid( neid ) ) {
        return SUCCESS;
    }
    entity_t *entity = NeidToEcCore( neid );
    if ( thread == NULL && MArrayIsEmpty( &entity->thread_pointers ) ) {
        return SUCCESS;
    }
    const vm_handler_table_t *table = EntityScriptsRunTable();
    if ( table == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A wait counts whole ticks; a gap longer than any wait ends every wait.
    const int32_t elapsed = elapsed_ticks < 0 ? 0 : elapsed_ticks > INT32_MAX ? INT32_MAX : (int32_t)elapsed_ticks;
    entity_thread_visit_t visit;
    visit.count = 0;
    if ( thread != NULL ) {
        visit.threads[ visit.count++ ] = thread;
    } else {
        const int32_t present = MArraySize( &entity->thread_pointers );
        M_ASSERT( present <= ENTITY_THREADS_MAX );
        for ( int32_t i = 0; i < present; i++ ) {
            visit.threads[ visit.count++ ] = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i );
        }
    }
    visit.entity = entity;
    visit.neid = *neid;
    visit.outer = thread_visit;
    thread_visit = &visit;
    int32_t result = SUCCESS;
    for ( int32_t k = 0; k < visit.count && result == SUCCESS; k++ ) {
        vm_thread_context_sentient_t *running = visit.threads[ k ];
        if ( running == NULL ) {
            continue;  // ended during this run
        }
        vmh_specific_context env;
        EntityScriptsEnvironment( &visit.neid, running, table, &env );
        env.message_data = socket;
        env.world_context = context;
        result = VmHostRunEntityThread( &running->base, &env, elapsed, EntityObjectSpace );
    }
    thread_visit = visit.outer;
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Handles ---------------------------------------------------------------------------------

int32_t InsertEntityHandle( const neid_t *holder, const neid_t *target, int32_t *handle_id ) {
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
        if ( EntityHandleIsValid( handle ) && NeidIsEqual( &handle->multilink, target ) ) {
            handle->count++;
            *handle_id = handle->handle_id;
            return SUCCESS;
        }
    }
    // Sorted ids: the first gap is the smallest free id and its place.
    int32_t id = 0;
    int32_t position = 0;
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

void VmMenuClearSentient( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return;
    }
    for ( int32_t i = MArraySize( &entity->menu_entity_handles ) - 1; i >= 0; i-- ) {
        EntityHandleReduceCount( neid, MARRAY_AT( &entity->menu_entity_handles, int32_t, i ) );
    }
    MArrayEmpty( &entity->menu_entity_handles );
}

int32_t EntityProcessEvent( const neid_t *neid, int32_t event, const neid_t *other, MString *out_text,
                            void *context ) {
    (void)other;
    (void)context;
    entity_t *entity = NeidToEcCore( neid );
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return SUCCESS;
    }
    const int32_t handler = entity->event_handlers[ event - EV_MIN ];
    if ( handler == -1 ) {
        return SUCCESS;
    }
    if ( EntityIsEventRunning( entity, event ) ) {
        if ( out_text != NULL && MStringCopyChars( out_text, "the enchantment is already triggered" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    EntitySetEvent( entity, event );
    MString error_message;
    MStringInit( &error_message );
    const int32_t result =
        EntityStartThread( neid, handler, ACTION_ON_RETURN_CLEAR_EVENT, event, 0, &error_message, NULL );
    // A brain too busy to take the handler leaves the event free for later.
    if ( result == SUCCESS && ! MStringIsEmpty( &error_message ) && EntityIsEventRunning( entity, event ) ) {
        EntityClearEvent( entity, event );
    }
    MStringDestroy( &error_message );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
