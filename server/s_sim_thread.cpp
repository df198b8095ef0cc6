#include "s_sim_thread.h"

#include <cstdint>
#include <cstring>

#include "cs_error.h"
#include "s_chunk_is_specific.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_index.h"
#include "s_entity_modify.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_sim_solid.h"

static const error_module_t error_module[] = { "server\\s_sim_thread.cpp" };

void SimulationThreadInit( simulation_thread_t *thread ) {
    MArrayInit( &thread->post_processing_orders );
    MArrayInit( &thread->collision_contacts );
    MArrayInit( &thread->ignore_list );
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        thread->neighbourhood[ i ] = NULL;
    }
    thread->center = NULL;
    thread->parent_is = NULL;
}

int32_t SimulationThreadCreate( simulation_thread_t *thread ) {
    MArrayCreate( &thread->post_processing_orders, (int32_t)sizeof( post_processing_order_t ), NULL );
    MArrayCreate( &thread->collision_contacts, (int32_t)sizeof( neid_t ), NULL );
    MArrayCreate( &thread->ignore_list, (int32_t)sizeof( void * ), NULL );
    return SUCCESS;
}

void SimulationThreadDestroy( simulation_thread_t *thread ) {
    MArrayDestroy( &thread->post_processing_orders );
    MArrayDestroy( &thread->collision_contacts );
    MArrayDestroy( &thread->ignore_list );
    SimulationThreadInit( thread );
}

int32_t ChunkPostProcessActionFilter( int32_t action ) {
    int32_t pending = action & ~ENTITY_STATE_TO_REGISTER;
    if ( pending & ENTITY_STATE_REMOVE ) {
        return ENTITY_STATE_REMOVE;
    }
    if ( pending & ENTITY_STATE_CHANGE_TO_STABLE ) {
        // Callers register without looking at what is stored: a later step of
        // the same walk (damage, a script) may act on an entity that chose to
        // rest. Whatever it asked for wins; the entity can rest next time.
        pending &= ~ENTITY_STATE_CHANGE_TO_STABLE;
        if ( pending == 0 ) {
            return ENTITY_STATE_CHANGE_TO_STABLE;
        }
    }
    if ( pending & ENTITY_STATE_TELEPORT ) {
        return ENTITY_STATE_TELEPORT;  // it decides the chunk; a pending chunk change is moot
    }
    if ( pending & ENTITY_STATE_POSSESS ) {
        return ENTITY_STATE_POSSESS;
    }
    if ( pending & ENTITY_STATE_MUST_CHANGE_CHUNK ) {
        return ENTITY_STATE_MUST_CHANGE_CHUNK;
    }
    M_ASSERT( pending == ENTITY_STATE_UPDATED );
    return ENTITY_STATE_UPDATED;
}

bool PostProcessingOrderPrecedes( const neid_t *a, const neid_t *b ) {
    const uintptr_t chunk_a = (uintptr_t)a->chunk;
    const uintptr_t chunk_b = (uintptr_t)b->chunk;
    if ( chunk_a != chunk_b ) {
        return chunk_a < chunk_b;
    }
    if ( a->list != b->list ) {
        return a->list < b->list;  // volatile before stable
    }
    return a->entity_idx < b->entity_idx;
}

static bool NeidIsSame( const neid_t *a, const neid_t *b ) {
    return a->chunk == b->chunk && a->list == b->list && a->entity_idx == b->entity_idx;
}

int32_t SimulationThreadQueueOrder( simulation_thread_t *thread, const neid_t *neid, const ucid_t *target,
                                    int32_t is_idx, bool *merged ) {
    M_ASSERT( neid->chunk != NULL && neid->entity_idx >= 0 );
    MArray *orders = &thread->post_processing_orders;
    int32_t place = 0;
    for ( int32_t i = MArraySize( orders ) - 1; i >= 0; i-- ) {
        post_processing_order_t *order = &MARRAY_AT( orders, post_processing_order_t, i );
        if ( NeidIsSame( &order->neid, neid ) ) {
            if ( target != NULL ) {
                order->target = *target;
            }
            if ( is_idx != -1 ) {
                order->is_idx = is_idx;
            }
            *merged = true;
            return SUCCESS;
        }
        if ( PostProcessingOrderPrecedes( &order->neid, neid ) ) {
            place = i + 1;
            break;
        }
    }
    *merged = false;
    post_processing_order_t order;
    memset( &order, 0, sizeof( order ) );  // padding too: the list's bytes are ours
    order.neid = *neid;
    order.target = target != NULL ? *target : ucid_t{ -1, -1, -1, -1 };
    order.is_idx = is_idx;
    if ( MArrayInsert( orders, place, &order ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "SimulationThreadRegisterForPostProcessing" );
        return 1;
    }
    return SUCCESS;
}

// The index of a connection among the server's four.
static int32_t InteractiveSocketIndex( const InteractiveSocket *socket ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        if ( &server.world.interactive_sockets[ i ] == socket ) {
            return i;
        }
    }
    M_ASSERT( 0 );
    return -1;
}

// possessor: the connection that takes the entity when action holds a
// possession, else -1.
static int32_t RegisterForPostProcessing( simulation_thread_t *thread, const neid_t *neid, entity_t *entity,
                                          int32_t action, const ucid_t *target, int32_t possessor ) {
    if ( action == 0 && ( entity->latest_state_modification & ENTITY_STATE_TO_REGISTER ) == 0 ) {
        return SUCCESS;
    }
    entity->last_move_tick = server.world.tick;
    EntityIndexNoteMoveTick( neid, entity->last_move_tick );
    const bool was_pending = entity->latest_state_modification != 0;
    const int32_t filtered = ChunkPostProcessActionFilter( action | entity->latest_state_modification );
    entity->latest_state_modification = filtered;
    // Only the possession itself names its connection: a later registration
    // of the same entity (it walked, it was hit) keeps the one named.
    const int32_t is_idx = ( action & ENTITY_STATE_POSSESS ) ? possessor : -1;
    bool merged = false;
    if ( SimulationThreadQueueOrder( thread, neid, target, is_idx, &merged ) != SUCCESS ) {
        return 1;
    }
    if ( merged ) {
        M_ASSERT( was_pending );  // should_have_been_present
    }
    return SUCCESS;
}

int32_t SimulationThreadRegisterForPostProcessing( simulation_thread_t *thread, const neid_t *neid,
                                                   entity_t *entity, int32_t action, const ucid_t *target ) {
    const int32_t possessor = ( action & ENTITY_STATE_POSSESS ) ? InteractiveSocketIndex( thread->parent_is ) : -1;
    return RegisterForPostProcessing( thread, neid, entity, action, target, possessor );
}

int32_t SimulationThreadRegisterPossession( simulation_thread_t *thread, const neid_t *neid, entity_t *entity,
                                            const InteractiveSocket *possessor ) {
    return RegisterForPostProcessing( thread, neid, entity, ENTITY_STATE_POSSESS, NULL,
                                      InteractiveSocketIndex( possessor ) );
}

// The connection that cast the possession takes the entity as its player's
// body. That is the caster's own, whichever player's pass stepped it: a
// second player beside the first is stepped in the first one's pass.
static int32_t InteractiveSocketChangeAssignedEntity( const post_processing_order_t *order, neid_t *neid ) {
    M_ASSERT( order->is_idx >= 0 && order->is_idx < INTERACTIVE_SOCKET_QTY );
    InteractiveSocket *socket = &server.world.interactive_sockets[ order->is_idx ];
    M_ASSERT( socket->state == IS_STATE_PLAYING || socket->state == IS_STATE_STOPPING );
    // A player whose body died in the step that cast the possession has let
    // go of its body already: it takes no other, and its death goes on.
    if ( !NeidIsValid( &socket->monster_neid ) ) {
        return SUCCESS;
    }
    // The body the player already drives: nothing changes, and what its
    // hands hold, its paths and its main actions stay.
    if ( NeidIsSame( neid, &socket->monster_neid ) ) {
        return SUCCESS;
    }
    // A creature that died in the step the possession was cast is a carcass
    // now, no one's body: the player keeps its own.
    if ( !( NeidToEcCore( neid )->flags & ENTITY_FLAG_SENTIENT ) ) {
        return SUCCESS;
    }
    // Another player who took the body earlier in the same pass keeps it.
    const InteractiveSocket *owner = FindInteractiveSocketByNeid( neid );
    if ( owner != NULL && owner != socket ) {
        return SUCCESS;
    }
    // A menu shown is the old body's: its buttons name that body's handles,
    // which a click would run on the new one. The client closes it first.
    if ( socket->menu_open != 0 && InteractiveSocketCloseMenu( socket ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "InteractiveSocketChangeAssignedEntity" );
        return 1;
    }
    socket->vision_reset = 1;
    // The hands, paths and menus of the old body stay with it.
    if ( InteractiveSocketBodyStartAfresh( socket ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "InteractiveSocketChangeAssignedEntity" );
        return 1;
    }
    InteractiveSocketUnassignMonster( socket );
    if ( InteractiveSocketAssignMonster( socket, neid ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "InteractiveSocketChangeAssignedEntity" );
        return 1;
    }
    return SUCCESS;
}

static int32_t PostProcessingApply( simulation_thread_t *thread, InteractiveSocket *socket,
                                    const post_processing_order_t *order ) {
    neid_t neid = order->neid;
    entity_t *entity = NeidToEcCore( &neid );
    const int32_t action = entity->latest_state_modification;
    entity->latest_state_modification = 0;
    switch ( action ) {
        case ENTITY_STATE_UPDATED:
            if ( neid.list == NEID_LIST_STABLE ) {
                return ChunkChangeEntityStableStatus( &neid, false );
            }
            return ChunkUpdateEntitySounds( &neid );
        case ENTITY_STATE_MUST_CHANGE_CHUNK:
            return ChunkMoveEntityWrapper( socket, &neid, &order->target );
        case ENTITY_STATE_CHANGE_TO_STABLE:
            M_ASSERT( neid.list == NEID_LIST_VOLATILE );  // ! neid_pp->stable
            return ChunkMoveEntity( &neid, neid.chunk, true );
        case ENTITY_STATE_TELEPORT: {
            // Whether it left its chunk is the move's own business: the
            // player's context follows its body on the pass's next look.
            bool chunk_changed = false;
            if ( EntityExecutePostponedTeleport( &neid, &chunk_changed, &order->target ) != SUCCESS ) {
                ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "SimulationThreadPostProcessing" );
                return 1;
            }
            return SUCCESS;
        }
        case ENTITY_STATE_POSSESS:
            return InteractiveSocketChangeAssignedEntity( order, &neid );
        case ENTITY_STATE_REMOVE:
            return ChunkRemoveEntity( &neid );
        default:
            M_ASSERT( 0 );
            return 1;
    }
}

int32_t SimulationThreadPostProcessing( simulation_thread_t *thread, InteractiveSocket *socket ) {
    M_ASSERT( socket == thread->parent_is );
    MArray *orders = &thread->post_processing_orders;
    for ( int32_t i = MArraySize( orders ) - 1; i >= 0; i-- ) {
        const post_processing_order_t order = MARRAY_AT( orders, post_processing_order_t, i );
        if ( i + 1 < MArraySize( orders ) ) {
            // Strictly before the one just applied, or the renumbering that
            // applying it caused may have hit this one.
            const neid_t *previous = &MARRAY_AT( orders, post_processing_order_t, i + 1 ).neid;
            M_ASSERT( PostProcessingOrderPrecedes( &order.neid, previous ) );
        }
        if ( PostProcessingApply( thread, socket, &order ) != SUCCESS ) {
            MArrayTruncate( orders, i );  // what was applied is gone; the rest stays
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "SimulationThreadPostProcessing" );
            return 1;
        }
    }
    MArrayEmpty( orders );
    return SUCCESS;
}
