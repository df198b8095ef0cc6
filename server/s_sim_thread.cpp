#include "s_sim_thread.h"

#include <cstdint>
#include <cstring>

#include "cs_error.h"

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
