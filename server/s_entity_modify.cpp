/*
 * Adds and removes entity flags that carry attached state, keeping the flag and that state in
 * step. For a written-spells or sentient flag the bit is set first and the matching direct call
 * then builds the state; if that call fails the bit is cleared again. Removing sentience tears the
 * state down in a fixed order (threads, menu handles, sub-record, then the flag) before the entity
 * is made unconscious. A player's entity is let go in two steps: EntityModifyRemoveFlagInteractive
 * marks the socket stopping, releases its handles and unassigns the entity, and
 * InteractiveSocketsStopFinalizeIfNeeded later returns each stopping socket to connected and
 * settles the world's state.
 */
#include "s_entity_modify.h"

#include <cstring>

#include "cs_error.h"
#include "cs_network.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_skills.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"

static const error_module_t error_module[] = { "server\\s_entity_modify.cpp" };

// --- Adding and removing flags ---------------------------------------------------------

int32_t EntityModifyAddFlag( uint64_t flag_mask, const neid_t *neid ) {
    entity_t *m = NeidToEcCore( neid );
    switch ( flag_mask ) {
        case ENTITY_FLAG_INVULNERABLE:
        case ENTITY_FLAG_ACTOR_MAKE_POISONED:
            // These flags carry no attached state, so setting the bit is the whole change.
            m->flags |= flag_mask;
            return SUCCESS;
        case ENTITY_FLAG_HAS_WRITTEN_SPELLS:
            M_ASSERT( m->capabilities & CAP_WRITTEN_SPELLS );
            // Adding the flag twice is a no-op: the parser is not built a second time.
            if ( m->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) {
                return SUCCESS;
            }
            m->flags |= ENTITY_FLAG_HAS_WRITTEN_SPELLS;
            if ( EntityModifyMakeWrittenSpellsDirect( m, app.debug ) != SUCCESS ) {
                // The bit is taken back when building fails, so the flag never claims a parser
                // that was not made.
                m->flags &= ~ENTITY_FLAG_HAS_WRITTEN_SPELLS;
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        case ENTITY_FLAG_SENTIENT: {
            M_ASSERT( ! ( m->flags & ENTITY_FLAG_INTERACTIVE ) );
            // A sentient entity loses CAP_STABLE; removing sentience gives it back only if the
            // entity's model has it.
            m->capabilities &= ~(int32_t)CAP_STABLE;
            m->flags |= ENTITY_FLAG_SENTIENT;
            if ( EntityModifyMakeSentientDirect( m, app.debug ) != SUCCESS ) {
                m->flags &= ~ENTITY_FLAG_SENTIENT;
                ERROR_PUSH_TRACE();
                return 1;
            }
            if ( EntityConfigureOnSpawnSkills( m ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            EntitySetConscious( m );
            bool started = false;
            if ( EntityStartMainProcedure( m, neid, &started ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        default:
            // Any other mask, including combined masks, asserts and returns 1.
            M_ASSERT( ! "unexpected enum value for " "single_flag_mask" );
            return 1;
    }
}

int32_t EntityModifyMakeNonSentientDirect( const neid_t *neid ) {
    entity_t *m = NeidToEcCore( neid );
    // An entity that is not sentient must have no sentient sub-record; the call then succeeds
    // without doing anything.
    if ( ! ( m->flags & ENTITY_FLAG_SENTIENT ) ) {
        M_ASSERT( EntitySentientIsNull( m ) );
        return SUCCESS;
    }
    // Threads go first, and none may remain before the handles and sub-record are released.
    if ( EntityAbortAllThreads( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( m->thread_pointers.nb_elements == 0 );
    // Menu handles are released from last to first, then the array is emptied.
    for ( int32_t i = MArraySize( &m->menu_entity_handles ) - 1; i >= 0; i-- ) {
        EntityHandleReduceCount( neid, MARRAY_AT( &m->menu_entity_handles, int32_t, i ) );
    }
    MArrayEmpty( &m->menu_entity_handles );
    // The entity must hold no entity handles of its own before its sub-record is destroyed.
    M_ASSERT( MArrayIsEmpty( &m->links_ref_child ) );
    EntitySentientDestroy( m );
    m->flags &= ~ENTITY_FLAG_SENTIENT;
    return SUCCESS;
}

int32_t EntityModifyRemoveFlag( const neid_t *neid, uint64_t flag_mask ) {
    entity_t *m = NeidToEcCore( neid );
    switch ( flag_mask ) {
        case ENTITY_FLAG_SENTIENT: {
            if ( EntityModifyMakeNonSentientDirect( neid ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            EntitySetUnconscious( m );
            // CAP_STABLE comes back only when the model grants it, undoing the removal done on
            // becoming sentient.
            if ( EntityModelCapabilities( m ) & CAP_STABLE ) {
                m->capabilities |= (int32_t)CAP_STABLE;
            }
            return SUCCESS;
        }
        case ENTITY_FLAG_ACTOR_WALK:
        case ENTITY_FLAG_ACTOR_MAKE_POISONED:
        case ENTITY_FLAG_ALIVE:
            m->flags &= ~flag_mask;
            return SUCCESS;
        default:
            M_ASSERT( ! "unexpected enum value for " "single_flag_mask" );
            return 1;
    }
}

// --- Players' entities -------------------------------------------------------------------

void InteractiveSocketUnassignMonster( InteractiveSocket *is ) {
    M_ASSERT( is->state == IS_STATE_PLAYING || is->state == IS_STATE_STOPPING );
    // The neid is copied out before the socket's reference is cleared, because a null chunk in
    // monster_neid marks the socket as having no entity.
    const neid_t neid = is->monster_neid;
    is->monster_neid.chunk = NULL;
    entity_t *m = NeidToEcCore( &neid );
    m->flags &= ~ENTITY_FLAG_INTERACTIVE;
    // Walks every inventory child link recursively from depth 0, so items nested inside carried
    // items lose the flag as well.
    EntityRecursiveRemoveFlagForChildren2( m, LINKS_INVENTORY, ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE, 0 );
}

int32_t EntityModifyRemoveFlagInteractive( const neid_t *neid, int32_t stopping_reason ) {
    entity_t *m = NeidToEcCore( neid );
    if ( ! ( m->flags & ENTITY_FLAG_INTERACTIVE ) ) {
        return SUCCESS;
    }
    InteractiveSocket *is_dying = FindInteractiveSocketByNeid( neid );
    M_ASSERT( is_dying );
    // The reason is kept for InteractiveSocketStopFinalize, which picks between the death path and
    // the exit path from it.
    is_dying->stopping_reason = stopping_reason;
    is_dying->state = IS_STATE_STOPPING;
    // Every handle array of the socket is released from last to first and then emptied.
    for ( int32_t a = 0; a < IS_HANDLE_ARRAYS; a++ ) {
        MArray *ids = &is_dying->handle_ids[ a ];
        for ( int32_t i = ids->nb_elements - 1; i >= 0; i-- ) {
            EntityHandleReduceCount( neid, MARRAY_AT( ids, int32_t, i ) );
        }
        MArrayEmpty( ids );
    }
    InteractiveSocketUnassignMonster( is_dying );
    return SUCCESS;
}

static bool ActiveContextIsEmpty( const ActiveContext *context ) {
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        if ( context->chunks[ i ] != NULL ) {
            return false;
        }
    }
    return true;
}

static int32_t InteractiveSocketStopFinalize( InteractiveSocket *is_dying ) {
    // On death the client is told with an 8-byte message and the old active context is cleared; on
    // exit the context must already be empty or absent.
    if ( is_dying->stopping_reason == MAKE_NON_INTERACTIVE_ON_DEATH ) {
        InteractiveSocketClearOldActiveContext( is_dying, NULL );
        uint8_t message[ 8 ];
        ServerRemoveInteractiveEntityMessage( is_dying->stopping_reason, message );
        if ( ServerQueueSend( is_dying, message, 8 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        M_ASSERT( is_dying->stopping_reason == MAKE_NON_INTERACTIVE_ON_EXIT );
        M_ASSERT( is_dying->active_context_p == NULL || ActiveContextIsEmpty( is_dying->active_context_p ) );
    }
    // Nothing the sensors kept for the body that is gone goes out later.
    InteractiveSocketDropUnsentWorld( is_dying );
    is_dying->monster_neid.chunk = NULL;
    is_dying->state = IS_STATE_CONNECTED;
    return SUCCESS;
}

int32_t InteractiveSocketsStopFinalizeIfNeeded( void ) {
    World *world = &server.world;
    M_ASSERT( world->state == WORLD_STATE_RUNNING || world->state == WORLD_STATE_SAVING );
    bool any_active = false;
    bool finalized_on_exit = false;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *is = &world->interactive_sockets[ i ];
        // Relies on the state order: every state up to connected has no entity in play and is
        // skipped.
        if ( is->state <= IS_STATE_CONNECTED ) {
            continue;
        }
        if ( is->state == IS_STATE_JOINING || is->state == IS_STATE_PLAYING ) {
            any_active = true;
            continue;
        }
        M_ASSERT( is->state == IS_STATE_STOPPING );
        finalized_on_exit |= is->stopping_reason == MAKE_NON_INTERACTIVE_ON_EXIT;
        if ( InteractiveSocketStopFinalize( is ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // With no socket joining or playing, the world ends (NONE) if it was saving or any player
    // left, and otherwise it is suspended. For example, one socket that stopped on death while the
    // world was running gives SUSPENDED.
    if ( ! any_active ) {
        world->state = ( world->state == WORLD_STATE_SAVING || finalized_on_exit ) ? WORLD_STATE_NONE
                                                                                    : WORLD_STATE_SUSPENDED;
    }
    return SUCCESS;
}
