/*
 * Keeps a fixed pool of MTIMER_QTY static timers chained through `next` into a free list, which
 * MTimeInit builds and must run before any timer is taken. Taking pops the list head and releasing
 * pushes it back, both under MUTEX_TIMERS. Releasing also checks that the timer belongs to the
 * pool and is not already free. Laps and the printed profile work on one owner's timer without the
 * lock.
 */
#include "cs_mtimer.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_time.h"

static const error_module_t error_module[] = { "common\\cs_mtimer.cpp" };

static MTimer timers[ MTIMER_QTY ];
static MTimer *free_timers = NULL;

static void MTimerClearSlices( MTimer *timer ) {
    memset( timer->slices, 0, sizeof( timer->slices ) );
    timer->slice_count = 0;
    timer->current_slice = 0;
}

void MTimeInit( void ) {
    MutexLock( MUTEX_TIMERS );
    performance_frequency = MTIME_COUNTER_FREQUENCY;
    for ( int32_t i = 0; i < MTIMER_QTY; i++ ) {
        MTimerClearSlices( &timers[ i ] );
        timers[ i ].next = i + 1 < MTIMER_QTY ? &timers[ i + 1 ] : NULL;
    }
    free_timers = &timers[ 0 ];
    MutexUnlock( MUTEX_TIMERS );
    timer_period_raised = false;
}

void MTimeGetTimerAndStart( MTimer **timer ) {
    MutexLock( MUTEX_TIMERS );
    MTimer *taken = free_timers;
    // The mutex is let go before the assertion, so it is not left held when the assertion fires.
    if ( taken == NULL ) {
        MutexUnlock( MUTEX_TIMERS );
        M_ASSERT( taken != NULL );
    }
    free_timers = taken->next;
    taken->next = NULL;
    MutexUnlock( MUTEX_TIMERS );
    *timer = taken;
    // start_count is set after the lock is let go; from here on the timer is private to the
    // caller.
    taken->start_count = MTimeGetCount();
}

void MTimeReleaseTimer( MTimer *timer ) {
    M_ASSERT( timer >= &timers[ 0 ] && timer < &timers[ MTIMER_QTY ] );
    // Cleared before the lock is taken, while the timer still belongs only to the caller.
    MTimerClearSlices( timer );
    MutexLock( MUTEX_TIMERS );
    // A second release would chain the timer into the list twice and hand it
    // to two owners.
    bool already_free = false;
    for ( const MTimer *free_timer = free_timers; free_timer != NULL; free_timer = free_timer->next ) {
        already_free = already_free || free_timer == timer;
    }
    if ( already_free ) {
        MutexUnlock( MUTEX_TIMERS );
        M_ASSERT( !already_free );
    }
    timer->next = free_timers;
    free_timers = timer;
    MutexUnlock( MUTEX_TIMERS );
}

void MTimerAddSlice( MTimer *timer ) {
    int64_t now = MTimeGetCount();
    if ( timer->slice_count == 0 ) {
        memset( timer->slices, 0, sizeof( timer->slices ) );
        timer->current_slice = 0;
    } else {
        // Example: start_count 1000 and now 1500 add 500 ticks to slice 0; start_count then
        // becomes 1500 for the next lap.
        timer->slices[ 0 ] += now - timer->start_count;
    }
    timer->start_count = now;
    timer->slice_count += 1;
}

int32_t MTimerPrintSliceStatistics( const MTimer *timer, MString *text ) {
    // The copy replaces whatever text held; every later write appends.
    if ( MStringCopyChars( text, "Sliced profile: " ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    double total = 0.0;
    for ( int32_t i = 0; i < MTIMER_SLICE_PRINTED; i++ ) {
        // Example: 2,500,000 ticks at a frequency of 1,000,000 print as "2.500 ".
        double seconds = (double)timer->slices[ i ] / performance_frequency;
        total += seconds;
        if ( MStringPrintf2( false, text, "%.3f ", seconds ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringPrintf2( false, text, "; total = %.3f ( %d calls )\n", total, (int)timer->slice_count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
