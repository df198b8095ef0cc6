#include "s_vm_sentient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <mutex>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_menu_definition.h"
#include "s_entity_filters.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_entity_queries.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_hands.h"

static const error_module_t error_module[] = { "server\\s_vm_sentient.cpp" };

// --- The entity script host -----------------------------------------------------------

// Drawn energy counts 1/256 units; a body holds at most 300 units.
#define SENTIENT_DRAWN_ENERGY_MAX ( 300 * 256 )
// The farthest a script may turn the world's gravity, blocks per tick squared.
#define SENTIENT_GRAVITY_LIMIT 1.0f
#define SENTIENT_GRAVITY_DEFAULT 0.002205f

#define SENTIENT_HOST_TABLE_ROWS ( VM_BASE_INSTRUCTION_QTY + INSTRUCTION_SET_SENTIENT_INSTRUCTION_QTY )
static vm_instruction_t sentient_host_entries[ SENTIENT_HOST_TABLE_ROWS ];
static uint8_t sentient_host_run_kinds[ SENTIENT_HOST_TABLE_ROWS ];
static vm_handler_table_t sentient_host_table = { 0, sentient_host_entries, sentient_host_run_kinds };
static int32_t sentient_host_table_result = 1;
static std::once_flag sentient_host_table_once;

const vm_handler_table_t *SentientHostHandlerTable( void ) {
    // Built once for the process: a run costs no assembly, and threads started
    // off the server thread (a creature generated on the saver starting its
    // main procedure) find the same table. It is kept in static storage, so
    // it owns no heap block that would outlive every world.
    std::call_once( sentient_host_table_once, []() {
        vm_handler_table_t built;
        VmHandlerTableInit( &built );
        sentient_host_table_result = SentientHandlerTableCreate( &built );
        if ( sentient_host_table_result == SUCCESS ) {
            M_ASSERT( built.count == SENTIENT_HOST_TABLE_ROWS );
            memcpy( (void *)sentient_host_entries, built.entries, sizeof( sentient_host_entries ) );
            memcpy( sentient_host_run_kinds, built.run_kinds, sizeof( sentient_host_run_kinds ) );
            sentient_host_table.count = built.count;
        }
        VmHandlerTableDestroy( &built );
    } );
    if ( sentient_host_table_result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return NULL;
    }
    return &sentient_host_table;
}

// The threads one run still has to visit, and the one it is running now.
// A thread that ends while it runs stays out of the pool until its run is
// over: the machine still writes its executed count after the end action,
// and a thread started meanwhile must not be handed the same record. Runs
// nest (a handler may start a thread and run it at once), each keeping its
// own record; the list is the server thread's own.
struct sentient_run_t {
    vm_thread_context_sentient_t *threads[ ENTITY_THREADS_MAX ];
    int32_t count;
    vm_thread_context_sentient_t *running;
    bool running_ended;
    sentient_run_t *outer;
};
static thread_local sentient_run_t *sentient_runs = NULL;

static_assert( offsetof( vm_thread_context_sentient_t, base ) == 0, "a thread is reached from its base context" );

static void SentientThreadBackToPool( vm_thread_context_sentient_t *thread ) {
    vm_thread_context_sentient_tDiscard( thread );
    WorldThreadContextFree( &server.world, thread );
}

void ThreadPrepareForRemoval( entity_t *entity, const neid_t *neid, vm_thread_context_sentient_t *thread,
                              int32_t *index ) {
    *index = -1;
    for ( int32_t i = 0; i < MArraySize( &entity->thread_pointers ); i++ ) {
        if ( MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i ) == thread ) {
            *index = i;
            break;
        }
    }
    M_ASSERT( ( *index ) != -1 );
    EntityAnchorLinksBreakByKey( neid, *index );
    SelectionEmpty2( neid, &thread->selected_items );
    thread->active_item = 1;
    SelectionEmpty2( neid, &thread->new_selection );
    if ( thread->event_param_entity_handle >= 0 ) {
        EntityHandleReduceCount( neid, thread->event_param_entity_handle );
        thread->event_param_entity_handle = -1;
    }
}

int32_t DetachOneThreadSentient( vm_thread_context_base_t *thread_context, void *object_pointer ) {
    const neid_t *neid = (const neid_t *)object_pointer;
    entity_t *entity = NeidToEcCore( neid );
    vm_thread_context_sentient_t *thread = (vm_thread_context_sentient_t *)thread_context;
    int32_t i = -1;
    ThreadPrepareForRemoval( entity, neid, thread, &i );
    // Anchor links carry their thread's index: the later threads move down.
    for ( int32_t k = 0; k < MArraySize( &entity->child_links ); k++ ) {
        entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, k );
        if ( ( link->type & LINK_ANCHOR ) && link->extra >= i ) {
            link->extra--;
        }
    }
    MArrayRemoveRange( &entity->thread_pointers, i, i );
    bool running = false;
    for ( sentient_run_t *run = sentient_runs; run != NULL; run = run->outer ) {
        for ( int32_t k = 0; k < run->count; k++ ) {
            if ( run->threads[ k ] == thread ) {
                run->threads[ k ] = NULL;
            }
        }
        if ( run->running == thread ) {
            run->running_ended = true;
            running = true;
        }
    }
    if ( !running ) {
        SentientThreadBackToPool( thread );
    }
    return SUCCESS;
}

int32_t RelaunchThreadSentient( vm_thread_context_base_t *thread_context, void *object_pointer ) {
    const neid_t *neid = (const neid_t *)object_pointer;
    vm_thread_context_sentient_t *thread = (vm_thread_context_sentient_t *)thread_context;
    M_ASSERT( MArraySize( &thread_context->stack_trace ) >= 1 );
    const int32_t entry = MARRAY_AT( &thread_context->stack_trace, int32_t, 0 );
    int32_t i = -1;
    ThreadPrepareForRemoval( NeidToEcCore( neid ), neid, thread, &i );
    // The run's count goes on: a main procedure that returns at once cannot
    // run past its budget by starting over.
    const int32_t executed = thread_context->executed;
    const int32_t budget = thread_context->budget;
    vm_thread_context_sentient_tInitScalar( thread );
    thread->event_param_entity_handle = -1;
    thread_context->executed = executed;
    thread_context->budget = budget;
    if ( vm_thread_context_base_tStartScalar( thread_context, entry, ACTION_ON_RETURN_RELAUNCH ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "RelaunchThreadSentient" );
        return 1;
    }
    return SUCCESS;
}

int32_t VmClearEventSentient( void *object_pointer, int32_t entry ) {
    entity_t *entity = NeidToEcCore( (const neid_t *)object_pointer );
    const int32_t event_id = EntityFindEventIdByHandlerAddress( entity, entry );
    // A spell edit may bind the event to the new code, or unbind it, while
    // the handler still runs its old code: the player's editing is no broken
    // invariant, so the end of such a handler only leaves a line in the log.
    if ( !( event_id >= EV_MIN && event_id <= EV_MAX ) || !EntityIsEventRunning( entity, event_id ) ) {
        if ( server.log != NULL ) {
            (void)LogPrintf( server.log, "VmClearEventSentient: no running event begins at %d\n", entry );
        }
        return SUCCESS;
    }
    EntityClearEvent( entity, event_id );
    return SUCCESS;
}

int32_t VmShowMessageSentient( void *message_data, const MString *text ) {
    InteractiveSocket *socket = (InteractiveSocket *)message_data;
    if ( socket == NULL ) {
        return SUCCESS;
    }
    if ( InteractiveSocketConsoleLog2( socket, MStringText( text ) ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "VmShowMessageSentient" );
        return 1;
    }
    return SUCCESS;
}

int32_t VmLogMessageSentient( FILE *log_file, const char *format, ... ) {
    M_ASSERT( format );
    // A server made without its log (tools, tests) drops the line: a spell's
    // "log" is no reason to stop it.
    if ( log_file == NULL ) {
        return SUCCESS;
    }
    int32_t written = LogPrintf( log_file, "[% 6lld] ", (long long)server.world.tick );
    if ( written >= 0 ) {
        va_list arguments;
        va_start( arguments, format );
        written = LogVPrintf( log_file, format, arguments );
        va_end( arguments );
    }
    if ( written < 0 ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "VmLogMessageSentient" );
        return 1;
    }
    return SUCCESS;
}

int32_t VmSecondsToTicksSentient( float seconds ) {
    const float ticks = seconds * 66.0f + 0.5f;
    // A script's seconds may be anything: out of int range (or NaN) saturates
    // instead of converting outside what an int holds.
    if ( !( ticks > -2147483648.0f ) ) {
        return ticks != ticks ? 0 : INT32_MIN;
    }
    if ( ticks >= 2147483648.0f ) {
        return INT32_MAX;
    }
    return (int32_t)ticks;
}

void VmMenuClearSentient( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( !( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
        return;
    }
    for ( int32_t i = MArraySize( &entity->menu_entity_handles ) - 1; i >= 0; i-- ) {
        const int32_t *handle = &MARRAY_AT( &entity->menu_entity_handles, int32_t, i );
        M_ASSERT( * handle >= 0 );
        EntityHandleReduceCount( neid, *handle );
    }
    MArrayEmpty( &entity->menu_entity_handles );
}

static void VmMenuClearSentientCallback( void *object_pointer ) {
    VmMenuClearSentient( (const neid_t *)object_pointer );
}

int32_t InteractiveSocketSendMenuAndEmpty( void *message_data, MTree *menu_tree, MString *refusal ) {
    InteractiveSocket *socket = (InteractiveSocket *)message_data;
    menu_definition_t *menu = reinterpret_cast<menu_definition_t *>( menu_tree );
    // A spell's menus wait one at a time on the connection (a later one
    // replaces the waiting one), so a loop of sends cannot fill the layer.
    // One too large for a transmission is not sent, and the spell reads why.
    if ( InteractiveSocketSendMenu2( socket, menu, refusal ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "InteractiveSocketSendMenuAndEmpty" );
        return 1;
    }
    MenuDefinitionEmpty( menu );
    return SUCCESS;
}

void VmPropertyLookupSentient( void *object_pointer, const MString *name, void **address, int32_t *type ) {
    *address = NULL;
    *type = -1;
    const char *text = MStringText( name );
    World *world = &server.world;
    // The server's settings first: they need no entity.
    struct world_property_t {
        const char *name;
        void *address;
        int32_t type;
    };
    const world_property_t world_properties[] = {
        { "gravity", &world->gravity, MTYPE_FLOAT },
        { "daytime", &world->daytime, MTYPE_FLOAT },
        { "enable_healing", &world->enable_healing, MTYPE_BOOL },
        { "enable_hunger_evolution", &world->enable_hunger_evolution, MTYPE_BOOL },
        { "enable_sleep_statistics", &world->enable_sleep_statistics, MTYPE_BOOL },
    };
    for ( const world_property_t &property : world_properties ) {
        if ( strcmp( text, property.name ) == 0 ) {
            *address = property.address;
            *type = property.type;
            return;
        }
    }
    if ( name->len == 0 ) {
        return;
    }
    entity_t *entity = NeidToEcCore( (const neid_t *)object_pointer );
    static_assert( sizeof( entity->energy ) == sizeof( uint32_t ), "drawn energy read as uint32" );
    const world_property_t entity_properties[] = {
        { "poisoned", &entity->poisoned, MTYPE_UINT16 },
        { "hunger", &entity->hunger, MTYPE_UINT16 },
        { "damaged", &entity->damaged, MTYPE_UINT16 },
        { "sleepy", &entity->sleepy, MTYPE_UINT16 },
        { "stamina", &entity->stamina, MTYPE_UINT16 },
        { "spirit", &entity->spirit, MTYPE_UINT16 },
        { "drawn energy", &entity->energy, MTYPE_UINT32 },
        { "bind transfer amount", &world->bind_transfer_amount, MTYPE_UINT32 },
    };
    for ( const world_property_t &property : entity_properties ) {
        if ( strcmp( text, property.name ) == 0 ) {
            *address = property.address;
            *type = property.type;
            return;
        }
    }
}

void SentientPropertiesKeepInRange( entity_t *entity ) {
    uint16_t *attributes[] = { &entity->poisoned, &entity->hunger, &entity->damaged,
                               &entity->sleepy,   &entity->stamina, &entity->spirit };
    for ( uint16_t *attribute : attributes ) {
        if ( *attribute > ATTRIBUTE_MAX_VALUE ) {
            *attribute = ATTRIBUTE_MAX_VALUE;
        }
    }
    if ( entity->energy < 0 || entity->energy > SENTIENT_DRAWN_ENERGY_MAX ) {
        // Written as uint32: what reads back negative was a number above 2^31.
        entity->energy = SENTIENT_DRAWN_ENERGY_MAX;
    }
    World *world = &server.world;
    if ( !( world->daytime >= 0.0f && world->daytime < 1.0f ) ) {
        world->daytime = world->daytime >= 1.0f && std::isfinite( world->daytime )
                             ? world->daytime - floorf( world->daytime )
                             : 0.0f;
        if ( !( world->daytime >= 0.0f && world->daytime < 1.0f ) ) {
            world->daytime = 0.0f;
        }
    }
    if ( !std::isfinite( world->gravity ) ) {
        world->gravity = SENTIENT_GRAVITY_DEFAULT;
    } else if ( world->gravity > SENTIENT_GRAVITY_LIMIT ) {
        world->gravity = SENTIENT_GRAVITY_LIMIT;
    } else if ( world->gravity < -SENTIENT_GRAVITY_LIMIT ) {
        world->gravity = -SENTIENT_GRAVITY_LIMIT;
    }
}

// Whether the reference still names a record of its chunk's list.
static bool SentientNeidResolves( const neid_t *neid ) {
    if ( !NeidIsValid( neid ) || neid->entity_idx < 0 ) {
        return false;
    }
    const MArray *list =
        neid->list ? &neid->chunk->persistent.stable_entities : &neid->chunk->persistent.volatile_entities;
    return neid->entity_idx < MArraySize( list );
}

static parser_t *SentientObjectSpace( void *object_pointer ) {
    return &NeidToEcCore( (const neid_t *)object_pointer )->parser;
}

void VmhSpecificContextReloadParserObject( vmh_specific_context *env ) {
    M_ASSERT( env->object_pointer );
    env->parser_object = SentientObjectSpace( env->object_pointer );
}

void SentientEnvironmentFill( vmh_specific_context *env, InteractiveSocket *socket, const neid_t *neid,
                              simulation_thread_t *simulation_thread ) {
    memset( (void *)env, 0, sizeof( *env ) );
    env->handlers = &sentient_host_table;
    env->parser_object = NeidIsValid( neid ) ? SentientObjectSpace( (void *)neid ) : NULL;
    env->parser_common = EntityScriptsCommonParser();
    env->VmDetachOneThread = DetachOneThreadSentient;
    env->VmRelaunchThread = RelaunchThreadSentient;
    env->VmClearEvent = VmClearEventSentient;
    env->thread_context = NULL;
    env->object_pointer = (void *)neid;
    env->VmShowMessage = VmShowMessageSentient;
    env->message_data = socket;
    env->VmLogMessage = VmLogMessageSentient;
    env->log_file = server.log;
    env->VmSecondsToTicks = VmSecondsToTicksSentient;
    env->world_context = simulation_thread;
    env->menu_tree = socket != NULL ? &socket->own_menu.tree : NULL;
    env->random_state = server.world.random_state;
    env->VmMenuClear = VmMenuClearSentientCallback;
    env->VmMenuSend = InteractiveSocketSendMenuAndEmpty;
    env->VmPropertyGetPointer = VmPropertyLookupSentient;
}

// Steps 4 to 7 for one thread of the run. 0/1.
static int32_t SentientRunThread( sentient_run_t *run, vm_thread_context_sentient_t *thread,
                                  vmh_specific_context *env, int64_t elapsed_ticks ) {
    vm_thread_context_base_t *base = &thread->base;
    if ( base->state < 0 ) {
        return SUCCESS;
    }
    // A body a player drives acts by the player's commands alone: its own
    // main procedure waits where it stands, its wait included, and goes on
    // once the player has let the body go.
    if ( base->action_on_return == ACTION_ON_RETURN_RELAUNCH ) {
        const neid_t *owner = (const neid_t *)env->object_pointer;
        if ( SentientNeidResolves( owner ) && ( NeidToEcCore( owner )->flags & ENTITY_FLAG_INTERACTIVE ) ) {
            return SUCCESS;
        }
    }
    // The state word of a waiting thread is its wait counter.
    if ( base->state >= THREAD_WAITING_FIRST ) {
        const int64_t left = (int64_t)base->state - elapsed_ticks;
        if ( left >= 1 ) {
            base->state = (int32_t)left;
            return SUCCESS;
        }
        base->state = THREAD_RUNNING_AFTER_WAIT;
    }
    env->thread_context = base;
    base->executed = 0;
    run->running = thread;
    run->running_ended = false;
    // The machine runs instruction after instruction and asks for the
    // entity's parser again after every handler, the only code that can move
    // the entity's record: the same as handing it one instruction at a time
    // with parser_object re-read before each, without a call per instruction.
    int32_t result = ThreadExecuteEntityVmInstructions( base, env, SentientObjectSpace );
    run->running = NULL;
    if ( run->running_ended ) {
        // Its end was the last use of the record.
        SentientThreadBackToPool( thread );
    }
    const neid_t *neid = (const neid_t *)env->object_pointer;
    if ( SentientNeidResolves( neid ) ) {
        SentientPropertiesKeepInRange( NeidToEcCore( neid ) );
    }
    if ( result != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntityExecuteVmInstructions" );
        return 1;
    }
    return SUCCESS;
}

int32_t EntityExecuteVmInstructions( InteractiveSocket *socket, const neid_t *neid,
                                     vm_thread_context_sentient_t *thread, simulation_thread_t *context,
                                     int64_t elapsed_ticks ) {
    if ( neid == NULL || !SentientNeidResolves( neid ) ) {
        return SUCCESS;
    }
    entity_t *entity = NeidToEcCore( neid );
    if ( thread == NULL && MArrayIsEmpty( &entity->thread_pointers ) ) {
        return SUCCESS;
    }
    if ( SentientHostHandlerTable() == NULL ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntityExecuteVmInstructions" );
        return 1;
    }
    // The caller's reference itself: a handler that moves the entity to
    // another chunk updates it, and every later instruction resolves it anew.
    vmh_specific_context env;
    SentientEnvironmentFill( &env, socket, neid, context );
    sentient_run_t run;
    run.count = 0;
    run.running = NULL;
    run.running_ended = false;
    if ( thread != NULL ) {
        run.threads[ run.count++ ] = thread;
    } else {
        // The threads present now, once each: one started during the run
        // waits for the next step; one that ends leaves the list.
        const int32_t present = MArraySize( &entity->thread_pointers );
        M_ASSERT( present <= ENTITY_THREADS_MAX );
        for ( int32_t i = 0; i < present; i++ ) {
            run.threads[ run.count++ ] = MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, i );
        }
    }
    run.outer = sentient_runs;
    sentient_runs = &run;
    int32_t result = SUCCESS;
    for ( int32_t k = 0; k < run.count && result == SUCCESS; k++ ) {
        vm_thread_context_sentient_t *next = run.threads[ k ];
        if ( next != NULL ) {
            result = SentientRunThread( &run, next, &env, elapsed_ticks );
        }
    }
    sentient_runs = run.outer;
    if ( result != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "EntityExecuteVmInstructions" );
        return 1;
    }
    return SUCCESS;
}

// --- Selections and handles -----------------------------------------------------------

void SelectionEmpty2( const neid_t *owner, MArray *selection ) {
    for ( int32_t i = MArraySize( selection ) - 1; i >= 0; i-- ) {
        const selected_item_t *selected_item = &MARRAY_AT( selection, selected_item_t, i );
        M_ASSERT( selected_item->selected_item_type != SELECTED_ITEM_TYPE_INVALID );
        if ( selected_item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
             selected_item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION ) {
            EntityHandleReduceCount( owner, selected_item->entity_handle );
        }
    }
    MArrayEmpty( selection );
}

static int32_t SelectionAppendActiveEntity( vm_thread_context_sentient_t *thread, int32_t handle ) {
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
    item.entity_handle = handle;
    if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t SelectionSetActiveEntity( const neid_t *owner, vm_thread_context_sentient_t *thread, int32_t new_handle ) {
    M_ASSERT( new_handle >= 0 );
    SelectionEmpty2( owner, &thread->selected_items );
    thread->active_item = 1;
    return SelectionAppendActiveEntity( thread, new_handle );
}

int32_t CreateHandlesForTmpEntitiesList( const neid_t *owner, vm_thread_context_sentient_t *thread ) {
    SelectionEmpty2( owner, &thread->selected_items );
    thread->active_item = 1;
    for ( int32_t i = 0; i < MArraySize( &thread->tmp_entities ); i++ ) {
        const neid_t target = MARRAY_AT( &thread->tmp_entities, vm_tmp_entity_t, i ).entity;
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        if ( InsertEntityHandle( owner, &target, &item.entity_handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MArrayAppend( &thread->selected_items, &item ) != SUCCESS ) {
            // The element that would have held it gives its reference back.
            if ( item.entity_handle >= 0 ) {
                EntityHandleReduceCount( owner, item.entity_handle );
            }
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static bool HoldsHandle( const selected_item_t *item ) {
    return item->selected_item_type == SELECTED_ITEM_TYPE_ENTITY ||
           item->selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION;
}

// The handle ids the entity's menu and threads hold, one entry a holder.
static void EntityHeldHandleIds( const entity_t *entity, std::vector<int32_t> *held_out ) {
    std::vector<int32_t> &held = *held_out;
    for ( int32_t i = 0; i < MArraySize( &entity->menu_entity_handles ); i++ ) {
        held.push_back( MARRAY_AT( &entity->menu_entity_handles, int32_t, i ) );
    }
    for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
        const vm_thread_context_sentient_t *thread =
            MARRAY_AT( &entity->thread_pointers, const vm_thread_context_sentient_t *, t );
        for ( const MArray *selection : { &thread->selected_items, &thread->new_selection } ) {
            for ( int32_t i = 0; i < MArraySize( selection ); i++ ) {
                const selected_item_t *item = &MARRAY_AT( selection, selected_item_t, i );
                if ( HoldsHandle( item ) ) {
                    held.push_back( item->entity_handle );
                }
            }
        }
        if ( thread->event_param_entity_handle != -1 ) {
            held.push_back( thread->event_param_entity_handle );
        }
    }
}

int32_t EntityHandleHolderCount( const entity_t *entity, int32_t handle_id ) {
    std::vector<int32_t> held;
    EntityHeldHandleIds( entity, &held );
    return (int32_t)std::count( held.begin(), held.end(), handle_id );
}

bool EntityHandlesCoverHolders( const entity_t *entity ) {
    // Every holder's handle, sorted, is walked beside the records, which are
    // kept sorted by id: no record is looked up once per holder.
    std::vector<int32_t> held;
    EntityHeldHandleIds( entity, &held );
    std::sort( held.begin(), held.end() );
    const MArray *records = &entity->links_ref_child;
    int32_t r = 0;
    size_t h = 0;
    while ( h < held.size() ) {
        const int32_t id = held[ h ];
        size_t holders = 0;
        while ( h < held.size() && held[ h ] == id ) {
            holders++;
            h++;
        }
        while ( r < MArraySize( records ) && MARRAY_AT( records, entity_handle_t, r ).handle_id < id ) {
            r++;
        }
        if ( r == MArraySize( records ) ) {
            return false;
        }
        const entity_handle_t *record = &MARRAY_AT( records, entity_handle_t, r );
        if ( record->handle_id != id || record->multilink.is_block || (size_t)record->count < holders ) {
            return false;
        }
    }
    return true;
}

// --- Filters, sort keys and lists -----------------------------------------------------

// The squared distance between two entities in blocks, in single precision.
static float SquaredDistance( const neid_t *a, const neid_t *b ) {
    float d[ 3 ];
    EntityDistanceVector( a, b, d );
    return d[ 0 ] * d[ 0 ] + d[ 1 ] * d[ 1 ] + d[ 2 ] * d[ 2 ];
}

static int64_t FilterValue( const filter_t *filter ) {
    return (int64_t)( ( (uint64_t)(uint32_t)filter->value_hi << 32 ) | (uint64_t)(uint32_t)filter->value_lo );
}

static bool HandleNames( const neid_t *owner, int32_t handle_id, const neid_t *tested ) {
    if ( handle_id < 0 ) {
        return false;
    }
    const entity_t *o = NeidToEcCore( owner );
    const int32_t i = EntityFindHandleIndexById( o, handle_id );
    if ( i < 0 ) {
        return false;
    }
    const multilink_t *multilink = &MARRAY_AT( &o->links_ref_child, entity_handle_t, i ).multilink;
    M_ASSERT( ! multilink->is_block );
    return multilink->online && NeidIsSame( &multilink->link.neid, tested );
}

static bool IsFreeMoving( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        if ( MARRAY_AT( &entity->parent_links, entity_link_t, i ).type & LINKS_BINDING ) {
            return false;
        }
    }
    return true;
}

// The test of one filter, before its negation.
static bool FilterTest( const filter_t *filter, const neid_t *tested, const entity_t *entity, int32_t provenance,
                        int32_t link_key, const neid_t *owner ) {
    const int64_t value = FilterValue( filter );
    switch ( filter->type ) {
        case FILTER_TYPE_ENTITY: return HandleNames( owner, filter->value_lo, tested );
        case FILTER_TYPE_SELF: return NeidIsSame( tested, owner );
        case FILTER_TYPE_FREE_MOVING: return IsFreeMoving( entity );
        case FILTER_TYPE_REACHABLE:
            return provenance == PROVENANCE_SEEN_IN_REACH || provenance == PROVENANCE_IN_REACH_ON_EYELINE;
        case FILTER_TYPE_ALIVE: return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0;
        case FILTER_TYPE_THREATENING:
            return ( entity->flags & ENTITY_FLAG_ALIVE ) != 0 && ( entity->flags & ENTITY_FLAG_ROOTED ) == 0;
        case FILTER_TYPE_CLOSER_THAN: {
            float r = 0.0f;
            memcpy( &r, &filter->value_lo, sizeof( r ) );
            return SquaredDistance( owner, tested ) < r * r;
        }
        case FILTER_TYPE_EDIBLE: {
            const int32_t mask = EntityGetFoodTypeMask( entity );
            return mask != 0 && ( mask & ~filter->value_lo ) == 0;
        }
        case FILTER_TYPE_LINK_TYPE: return ( (int64_t)provenance & value ) != 0;
        case FILTER_TYPE_FLAG: return ( entity->flags & (uint64_t)value ) != 0;
        case FILTER_TYPE_CAPABILITY: return ( entity->capabilities & filter->value_lo ) != 0;
        case FILTER_TYPE_ENTITY_TYPE: return (int64_t)entity->type == value;
        case FILTER_TYPE_HOLDING_HAND:
            if ( value == LINK_HOLD ) {
                return ( provenance & 0xFF & LINK_HOLD ) != 0 &&
                       ( link_key == filter->link_key || filter->link_key == 3 );
            }
            return ( (int64_t)provenance & value ) != 0 && link_key == filter->link_key;
        default: M_ASSERT( ! "a filter type above FILTER_TYPE_MAX" ); return false;
    }
}

bool EntityIsFilterOk( const MArray *filters, const neid_t *tested, int32_t provenance, int32_t link_key,
                       const neid_t *owner ) {
    const entity_t *entity = NeidToEcCore( tested );
    if ( ServerModelsGetSubtype( entity->type, entity->model_variant )->flags & ENTITY_FLAG_DECORATIVE ) {
        return false;
    }
    const int32_t nb_filters = MArraySize( filters );
    for ( int32_t i = 0; i < nb_filters; i++ ) {
        const filter_t *filter = &MARRAY_AT( filters, filter_t, i );
        if ( FilterTest( filter, tested, entity, provenance, link_key, owner ) == ( filter->negate != 0 ) ) {
            return false;
        }
    }
    return true;
}

int32_t Get_Sort_Keys( const MArray *sorts, vm_tmp_entity_t *entry, const neid_t *owner ) {
    MArrayEmpty( &entry->keys );
    const int32_t nb_sorts = MArraySize( sorts );
    // Every sort order is by distance: the one key serves them all.
    const int32_t key =
        nb_sorts > 0 ? (int32_t)( SquaredDistance( owner, &entry->entity ) + 0.5f ) : 0;
    for ( int32_t i = 0; i < nb_sorts; i++ ) {
        M_ASSERT( MARRAY_AT( sorts, sort_t, i ).type == SORT_TYPE_DISTANCE );
        if ( MArrayAppendInt32( &entry->keys, key ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ListLimit( int32_t list_limit, int32_t nb_sorts ) {
    const int32_t largest = nb_sorts > 0 ? LIST_LIMIT_SORTED : LIST_LIMIT_UNSORTED;
    if ( list_limit > 0 ) {
        return std::min( list_limit, largest );
    }
    return nb_sorts > 0 ? 1 : LIST_LIMIT_UNSORTED;
}

int32_t LinkFilterAndSort( const neid_t *owner, const MArray *links, MArray *out, const MArray *filters,
                           const MArray *sorts, int32_t list_limit ) {
    vm_tmp_entity_t entry;
    vm_tmp_entity_tInit( &entry );
    vm_tmp_entity_tCreate( &entry );
    MArrayEmpty( out );
    const int32_t limit = ListLimit( list_limit, MArraySize( sorts ) );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < MArraySize( links ) && result == SUCCESS; i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        if ( link->type & LINKS_CLASS_TERRAIN ) {
            continue;
        }
        const multilink_t *multilink = &link->multilink;
        // A body out of every player's reach (the relation went offline with
        // its chunk) is beyond any selection: it is passed over.
        if ( ! multilink->online ) {
            continue;
        }
        M_ASSERT( ! multilink->is_block );
        entry.entity = multilink->link.neid;
        if ( ! EntityIsFilterOk( filters, &entry.entity, link->type, link->extra, owner ) ) {
            continue;
        }
        result = Get_Sort_Keys( sorts, &entry, owner );
        // An entry whose place is past the limit would be trimmed again at
        // once: it is not copied in at all.
        if ( result == SUCCESS && MArraySortedPosition( out, &entry, sorts ) < limit ) {
            result = MArrayInsertSorted( out, &entry, sorts );
            if ( result == SUCCESS && MArraySize( out ) > limit ) {
                MArrayTruncate( out, limit );
            }
        }
    }
    vm_tmp_entity_tDestroy( &entry );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Inventory ----------------------------------------------------------------------------

static bool FindByUuid( const neid_t *entity, const Uuid *id, neid_t *out, int32_t depth ) {
    const entity_t *e = NeidToEcCore( entity );
    if ( UuidIsEqual( &e->uuid, id ) ) {
        *out = *entity;
        return true;
    }
    // A saved world is outside input: a chain of containers looping back on
    // itself ends the search instead of the stack.
    if ( depth >= LINK_MAX_DEPTH ) {
        return false;
    }
    for ( int32_t i = 0; i < MArraySize( &e->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &e->child_links, entity_link_t, i );
        if ( ! ( link->type & LINKS_INVENTORY ) ) {
            continue;
        }
        M_ASSERT( link->multilink.online );
        M_ASSERT( ! link->multilink.is_block );
        const neid_t child = link->multilink.link.neid;
        if ( FindByUuid( &child, id, out, depth + 1 ) ) {
            return true;
        }
    }
    return false;
}

bool EntityFindByUuidInInventory( const neid_t *entity, const Uuid *id, neid_t *out ) {
    return FindByUuid( entity, id, out, 0 );
}

// --- Block faces ------------------------------------------------------------------------

// Faces meeting the ray at more than this (cosine times the direction's
// length) are met from behind.
#define RAY_FROM_BEHIND_EPSILON 1e-7f

float RayIntersectsTerrain2( const envelope_t *envelope, const vec3_t *origin, const vec3_t *direction,
                             int32_t *face_word, bool *is_quad, bool *from_behind ) {
    float best = FLT_MAX;
    int32_t best_face = -1;
    for ( int32_t f = 0; f < envelope->nb_faces; f++ ) {
        const envelope_face_t *face = &envelope->faces[ f ];
        const int32_t n = face->nb_face_vertices;
        M_ASSERT( n == 3 || n == 4 );
        // The face's corners, walked around its cycle of half-edges.
        const vec3_t *v[ 4 ];
        int32_t h = face->first_half_edge;
        for ( int32_t k = 0; k < n; k++ ) {
            v[ k ] = &envelope->vertices[ envelope->half_edges[ h ].origin ];
            h = envelope->half_edges[ h ].next;
        }
        float t;
        if ( n == 3 ) {
            t = RayIntersectsTriangle( origin, direction, v[ 0 ], v[ 2 ], v[ 1 ] );
        } else {
            t = RayIntersectsTriangle( origin, direction, v[ 1 ], v[ 0 ], v[ 3 ] );
            if ( t < 0.0f ) {
                t = RayIntersectsTriangle( origin, direction, v[ 1 ], v[ 3 ], v[ 2 ] );
            }
        }
        if ( t >= 0.0f && t < best ) {
            best = t;
            best_face = f;
        }
    }
    if ( best_face < 0 ) {
        return FLT_MAX;
    }
    const envelope_face_t *face = &envelope->faces[ best_face ];
    *face_word = face->source_index;
    *is_quad = face->nb_face_vertices == 4;
    const float dot = face->normal.x * direction->x + face->normal.y * direction->y + face->normal.z * direction->z;
    *from_behind = dot > RAY_FROM_BEHIND_EPSILON;
    return best;
}
