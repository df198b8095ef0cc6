/*
 * Manages falling asleep, waking, and the world's fast-forward while every player sleeps. A
 * conscious entity that passes the checks gets ENTITY_FLAG_STARTING_SLEEP and a countdown.
 * EntitySleepCountdown, fed the elapsed ticks, tracks idleness and makes the entity unconscious
 * when the countdown runs out. Each change of consciousness calls UpdateSleepFastForward, which
 * turns fast-forward on only while no playing socket's entity is conscious. The sleep slice timer
 * and PrintSleepStatistics report how the fast-forwarded time was spent, with all times read
 * through the replaceable sleep_statistics_counter.
 */
#include "s_sim_sleep.h"

#include "cs_error.h"
#include "cs_mtimer.h"
#include "cs_time.h"
#include "s_entity_static.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"

static const error_module_t error_module[] = { "server\\s_sim_sleep.cpp" };

// All timing in this file goes through this pointer, so the clock can be swapped out.
int64_t ( *sleep_statistics_counter )( void ) = MTimeGetCount;

// The refusal of the first check the entity fails, or NULL when it can sleep.
static const char *EntityCanSleep( const entity_t *entity ) {
    if ( !entity->conscious ) {
        return SLEEP_REFUSAL_UNCONSCIOUS;
    }
    if ( entity->body_position == BODY_POSITION_UPRIGHT ) {
        return SLEEP_REFUSAL_STANDING;
    }
    int32_t category = 0;
    EntityStaticGetAttributeCategory( ATTRIBUTE_SLEEPINESS, entity->sleepy, ATTRIBUTE_MAX_VALUE, &category, NULL );
    if ( category == 0 ) {
        return SLEEP_REFUSAL_NOT_TIRED;
    }
    if ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) {
        return SLEEP_REFUSAL_ALREADY;
    }
    return NULL;
}

// can_sleep is always written, and refusal may be NULL. With dry_run only the check runs and
// nothing changes.
int32_t EntityTryToSleep( const neid_t *neid, MString *refusal, bool dry_run, MString *success, bool *can_sleep ) {
    entity_t *entity = NeidToEcCore( neid );
    const char *why_not = EntityCanSleep( entity );
    if ( why_not != NULL ) {
        *can_sleep = false;
        if ( refusal != NULL && MStringCopyChars( refusal, why_not ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    *can_sleep = true;
    if ( !dry_run && EntityTryToSleep2( entity, success, FindInteractiveSocketByNeid( neid ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityTryToSleep2( entity_t *entity, MString *success, InteractiveSocket *socket ) {
    // ENTITY_FLAG_CANNOT_SLEEP, set elsewhere when a sleeper is hurt or rested, is cleared for the
    // new attempt.
    entity->sleep_countdown = SLEEP_COUNTDOWN_DAYS;
    entity->flags &= ~ENTITY_FLAG_CANNOT_SLEEP;
    entity->flags |= ENTITY_FLAG_STARTING_SLEEP;
    if ( success != NULL && MStringCopyChars( success, SLEEP_SUCCESS_TEXT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Non-players skip the HUD effect and the menu close.
    if ( socket != NULL ) {
        if ( InteractiveSocketHudMessage( socket, 0, NULL, -1, -1, 0, SLEEP_HUD_EFFECT_SLEEP, 0 ) != SUCCESS ||
             InteractiveSocketCloseMenu( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t EntityAbandonSleepingAttempt( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    entity->flags &= ~ENTITY_FLAG_STARTING_SLEEP;
    // Resetting idle_days restarts EntityMustSleep's idle limit from zero.
    entity->idle_days = 0.0f;
    InteractiveSocket *socket = NULL;
    // A non-player entity passes a NULL socket to the HUD call.
    if ( entity->flags & ENTITY_FLAG_INTERACTIVE ) {
        socket = FindInteractiveSocketByNeid( neid );
    }
    if ( InteractiveSocketHudMessage( socket, 0, NULL, -1, -1, 0, SLEEP_HUD_EFFECT_SLEEP, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityWakeUpOrAbandonSleepingIfNeeded( const neid_t *neid ) {
    entity_t *entity = NeidToEcCore( neid );
    if ( !entity->conscious ) {
        entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    } else if ( ( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) && EntityAbandonSleepingAttempt( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityMakeAwake( const neid_t *neid, entity_t *entity, InteractiveSocket *socket ) {
    (void)neid;
    // Statistics are printed first, while fast_forward_start_tick and fast_forward_start_count
    // still describe the sleep that is ending.
    if ( PrintSleepStatistics( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    EntitySetConscious( entity );
    // Its eyes open: the client's icon and body follow the update.
    entity->latest_state_modification |= ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER;
    // Recomputed after consciousness is set, so a playing sleeper that wakes stops fast-forward.
    UpdateSleepFastForward();
    if ( InteractiveSocketHudMessage( socket, 0, NULL, -1, -1, 0, SLEEP_HUD_EFFECT_WAKE, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void EntitySleepCountdown( entity_t *entity, int64_t dt ) {
    const entity_commands_t *commands = &entity->commands;
    // Any activity bit, turn or tilt resets idleness. Otherwise idle time grows, counted in days.
    if ( ( commands->motion & ENTITY_COMMANDS_ACTIVITY_MASK ) != 0 || commands->e_delta_turn != 0.0f ||
         commands->e_delta_tilt != 0.0f ) {
        entity->idle_days = 0.0f;
    } else {
        entity->idle_days += (float)dt * SLEEP_DAYS_PER_TICK;
    }
    if ( !( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) ) {
        return;
    }
    entity->sleep_countdown -= (float)dt * SLEEP_DAYS_PER_TICK;
    // When the countdown runs out the entity becomes unconscious and fast-forward is reconsidered.
    if ( entity->sleep_countdown <= 0.0f ) {
        entity->flags &= ~ENTITY_FLAG_STARTING_SLEEP;
        entity->sleep_countdown = 0.0f;
        EntitySetUnconscious( entity );
        UpdateSleepFastForward();
    }
}

void UpdateSleepFastForward( void ) {
    World *world = &server.world;
    // Example: with two playing sockets and one of their entities awake, fast_forward is false.
    // With no playing socket at all it becomes true.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state == IS_STATE_PLAYING && NeidIsValid( &socket->monster_neid ) &&
             NeidToEcCore( &socket->monster_neid )->conscious ) {
            world->fast_forward = false;
            return;
        }
    }
    // Each call that finds nobody awake restarts the start tick and count and laps the slice
    // timer.
    world->fast_forward = true;
    world->fast_forward_start_tick = world->tick;
    world->fast_forward_start_count = sleep_statistics_counter();
    MTimerAddSlice( &world->sleep_slice_timer );
}

int32_t SleepTickIncrement( const World *world ) {
    // The number of world ticks added per step, larger while fast-forwarding.
    return world->fast_forward ? SLEEP_FAST_FORWARD_TICK_INCREMENT : 1;
}

void SleepSliceTimerLapIfFastForward( World *world ) {
    if ( world->fast_forward ) {
        MTimerAddSlice( &world->sleep_slice_timer );
    }
}

void SleepSliceEnter( World *world, int32_t slice ) {
    // Time since start_count is credited to slice 0, which stands for time outside any slice,
    // before switching. Enter and leave calls must come in pairs.
    M_ASSERT( slice > 0 && slice < MTIMER_SLICE_QTY );
    MTimer *timer = &world->sleep_slice_timer;
    const int64_t now = sleep_statistics_counter();
    timer->slices[ 0 ] += now - timer->start_count;
    timer->start_count = now;
    timer->current_slice = slice;
}

void SleepSliceLeave( World *world ) {
    MTimer *timer = &world->sleep_slice_timer;
    const int64_t now = sleep_statistics_counter();
    timer->slices[ timer->current_slice ] += now - timer->start_count;
    timer->start_count = now;
    timer->current_slice = 0;
}

int32_t PrintSleepStatistics( InteractiveSocket *socket ) {
    const World *world = &server.world;
    if ( !world->enable_sleep_statistics || socket == NULL ) {
        return SUCCESS;
    }
    const double elapsed =
        (double)( sleep_statistics_counter() - world->fast_forward_start_count ) / performance_frequency;
    const long long ticks = (long long)( world->tick - world->fast_forward_start_tick );
    // A wake in the very instant fast-forward began has no speed to tell.
    const double tps = elapsed > 0.0 ? (double)ticks / elapsed : 0.0;
    // factor is the speed as a multiple of SLEEP_NORMAL_TICKS_PER_SECOND.
    const double factor = tps / SLEEP_NORMAL_TICKS_PER_SECOND;
    MString text;
    MStringInit( &text );
    int32_t result = MStringPrintf2( false, &text,
                                     "Time elapsed: %.3f second(s). Ticks elapsed: %lld.\nSpeed: %.1f TPS ( %.1fx ).\n",
                                     elapsed, ticks, tps, factor );
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &text ) );
    }
    if ( result == SUCCESS ) {
        result = MTimerPrintSliceStatistics( &world->sleep_slice_timer, &text );
    }
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &text ) );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntitySleepHandTriggers( InteractiveSocket *socket, const neid_t *neid, int32_t triggers, bool *handled ) {
    entity_t *entity = NeidToEcCore( neid );
    *handled = false;
    // Only the three sleep trigger bits matter here.
    const int32_t set = triggers & ( SLEEP_HAND_TRIGGER_0 | SLEEP_HAND_TRIGGER_1 | SLEEP_HAND_TRIGGER_2 );
    // A sleeping entity swallows all hand triggers, and the asleep message is shown only when a
    // trigger bit is set.
    if ( !entity->conscious ) {
        *handled = true;
        if ( set != 0 && InteractiveSocketConsoleLog2( socket, SLEEP_ASLEEP_ACTION_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Otherwise the triggers pass on, unless the entity is falling asleep and a trigger bit is
    // set.
    if ( !( entity->flags & ENTITY_FLAG_STARTING_SLEEP ) || set == 0 ) {
        return SUCCESS;
    }
    *handled = true;
    if ( EntityAbandonSleepingAttempt( neid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Hand 2 is the right one: the dominant hand of a right-handed entity.
    const int32_t dominant = ( entity->flags & ENTITY_FLAG_RIGHT_HANDED ) ? 1 : 0;
    // Triggers 0 and 1 busy the dominant hand and trigger 2 the other one; a right-handed entity's
    // dominant hand is index 1.
    if ( set & ( SLEEP_HAND_TRIGGER_0 | SLEEP_HAND_TRIGGER_1 ) ) {
        entity->hand_busy_ticks[ dominant ] = SLEEP_HAND_BUSY_TICKS;
    }
    if ( set & SLEEP_HAND_TRIGGER_2 ) {
        entity->hand_busy_ticks[ 1 - dominant ] = SLEEP_HAND_BUSY_TICKS;
    }
    return SUCCESS;
}
