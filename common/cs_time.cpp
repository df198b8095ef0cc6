/*
 * Reads the platform clock and formats wall-clock time. MTimeGetCount returns nanosecond counts,
 * and MTimeGet divides them by performance_frequency into seconds. GetUtcTimeAsString reads the
 * current UTC time and formats it through UtcTimeToMString. MTimeCreate and MTimeDestroy form a
 * pair around the 1 ms system timer period, with timer_period_raised recording whether Create
 * began one that Destroy must end.
 */
#include "cs_time.h"

#include "cs_error.h"
#include "sys_thread.h"

// Kinds 100 to 102 name clock reads, of which only the system time can fail
// on this platform; the timer period messages are kinds 103 and 104, the
// numbers that error traces have always carried for them.
static const error_module_t error_module[] = { "common\\cs_time.cpp",
                                               "Failed to read the system time.",
                                               "Failed to query the counter frequency.",
                                               "Failed to read the counter.",
                                               "Failed to query timer precision bounds.",
                                               "Failed to configure timer precision." };

#define MTIME_ERROR_SYSTEM_TIME 100
#define MTIME_ERROR_PRECISION_BOUNDS 103
#define MTIME_ERROR_PRECISION_CONFIGURE 104

#define MTIME_TIMER_PERIOD_MS 1

double performance_frequency = MTIME_COUNTER_FREQUENCY;
bool timer_period_raised = false;

int64_t MTimeGetCount( void ) {
    return (int64_t)SysClockNanoseconds();
}

double MTimeGet( void ) {
    // A count of 2500000000 nanosecond ticks divided by 1e9 gives 2.5 seconds.
    return (double)MTimeGetCount() / performance_frequency;
}

int32_t MTimeCreate( void ) {
    uint32_t minimum_ms = 0;
    uint32_t maximum_ms = 0;
    if ( SysTimerPeriodBounds( &minimum_ms, &maximum_ms ) != 0 ) {
        ERROR_PUSH( MTIME_ERROR_PRECISION_BOUNDS );
        return 1;
    }
    // Only a finest period of exactly 1 ms is acted on. With a minimum of 2, nothing is requested
    // and timer_period_raised stays false, so Destroy has nothing to end.
    if ( minimum_ms != MTIME_TIMER_PERIOD_MS ) {
        return SUCCESS;
    }
    if ( SysTimerPeriodBegin( MTIME_TIMER_PERIOD_MS ) != 0 ) {
        ERROR_PUSH( MTIME_ERROR_PRECISION_CONFIGURE );
        return 1;
    }
    timer_period_raised = true;
    return SUCCESS;
}

void MTimeDestroy( void ) {
    if ( !timer_period_raised ) {
        return;
    }
    int32_t ended = SysTimerPeriodEnd( MTIME_TIMER_PERIOD_MS );
    M_ASSERT( ended == 0 );
    // Clearing the flag makes a later Destroy do nothing.
    timer_period_raised = false;
}

int32_t UtcTimeToMString( MString *text, const sys_utc_time_t *time ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
    // Fields are zero-padded to their widths, so hour 7 becomes 07 and millisecond 5 becomes 005.
    if ( MStringPrintf2( true, text, "%04d%02d%02d-%02d%02d%02d%03d", (int)time->year, (int)time->month,
                         (int)time->day, (int)time->hour, (int)time->minute, (int)time->second,
                         (int)time->millisecond ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GetUtcTimeAsString( MString *text ) {
    if ( text == NULL ) {
        return SUCCESS;
    }
    sys_utc_time_t now;
    if ( SysUtcTimeNow( &now ) != 0 ) {
        ERROR_PUSH( MTIME_ERROR_SYSTEM_TIME );
        return 1;
    }
    if ( UtcTimeToMString( text, &now ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

uint64_t GetUtcTimeAsEpoch( void ) {
    uint64_t milliseconds = 0;
    // A nonzero result stops on the assertion rather than being returned.
    int32_t read = SysUtcMillisecondsSince1601( &milliseconds );
    M_ASSERT( read == 0 );
    return milliseconds;
}
