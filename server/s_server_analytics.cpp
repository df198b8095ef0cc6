/*
 * Times each server pass, turns its work time into a whole percent of a 15 ms tick, and counts it
 * in a histogram; on quit the bins are written into a JSON object and posted as "run_end". Create
 * must succeed before RecordPass or RestartTimer, since both assert a timer. Each pass is measured
 * from the last restart: RecordPass restarts the timer at the pass's end, and RestartTimer moves
 * the start past the sleep. Destroy returns the record to its Init state.
 */
#include "s_server_analytics.h"

#include "cs_analytics.h"
#include "cs_error.h"
#include "cs_time.h"

static const error_module_t error_module[] = { "server\\s_server_analytics.cpp" };

void ServerAnalyticsInit( server_analytics_t *server_analytics ) {
    server_analytics->timer = NULL;
    MHistogramInit( &server_analytics->load_histogram );
    JsonValueInit( &server_analytics->data );
}

int32_t ServerAnalyticsCreate( server_analytics_t *server_analytics ) {
    MHistogramCreate( &server_analytics->load_histogram );
    JsonValueCreate( &server_analytics->data );
    server_analytics->data.type = JSON_VALUE_TYPE_OBJECT;
    if ( MHistogramConfigure( &server_analytics->load_histogram, SERVER_ANALYTICS_LOAD_BINS, SERVER_ANALYTICS_LOAD_MIN,
                              SERVER_ANALYTICS_LOAD_MAX, SERVER_ANALYTICS_LOAD_BIN_WIDTH ) != SUCCESS ) {
        // Both parts are destroyed and Init restores the empty record, so a later Destroy stays
        // harmless; no timer has been taken yet.
        MHistogramDestroy( &server_analytics->load_histogram );
        JsonValueDestroy( &server_analytics->data );
        ServerAnalyticsInit( server_analytics );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The timer is taken only once configuration has succeeded, so the failure path has nothing to
    // give back.
    MTimeGetTimerAndStart( &server_analytics->timer );
    return SUCCESS;
}

void ServerAnalyticsDestroy( server_analytics_t *server_analytics ) {
    // The timer is NULL after Init or a failed Create, and then there is nothing to release.
    if ( server_analytics->timer != NULL ) {
        MTimeReleaseTimer( server_analytics->timer );
    }
    MHistogramDestroy( &server_analytics->load_histogram );
    JsonValueDestroy( &server_analytics->data );
    ServerAnalyticsInit( server_analytics );
}

int32_t ServerAnalyticsLoadPercent( double work_milliseconds ) {
    // Example: 7.5 ms gives 7.5 x 100 / 15 = 50 %, and 30 ms gives 200 %.
    double load = work_milliseconds * 100.0 / SERVER_ANALYTICS_TICK_MILLISECONDS;
    // A pass stuck for weeks (a debugger, a suspended machine) is still just
    // "more than 200 %", not an overflow.
    if ( load >= (double)INT32_MAX ) {
        return INT32_MAX;
    }
    if ( load <= (double)INT32_MIN ) {
        return INT32_MIN;
    }
    // The cast truncates toward zero: 7.49 ms gives 49.93, which becomes 49.
    return (int32_t)load;
}

void ServerAnalyticsRecordWorkTime( server_analytics_t *server_analytics, double work_milliseconds, bool counted ) {
    if ( !counted ) {
        return;
    }
    // The load is whole percents before it meets the bins, so that a pass of
    // 49.9 % counts with the 40s as the report's readers expect.
    MHistogramAddValue( &server_analytics->load_histogram,
                        (float)ServerAnalyticsLoadPercent( work_milliseconds ) );
}

double ServerAnalyticsRecordPass( server_analytics_t *server_analytics, bool world_running_at_start,
                                  bool world_running_at_end, int32_t send_blocked ) {
    M_ASSERT( server_analytics->timer != NULL );
    M_ASSERT( send_blocked >= 0 && send_blocked <= 2 );
    const int64_t now = MTimeGetCount();
    // performance_frequency is counts per second: 15000 counts at 1,000,000 per second make 15 ms,
    // a load of 100 %.
    const double work_milliseconds =
        (double)( now - server_analytics->timer->start_count ) * 1000.0 / performance_frequency;
    // The next pass is measured from here unless RestartTimer moves the start later.
    server_analytics->timer->start_count = now;
    ServerAnalyticsRecordWorkTime( server_analytics, work_milliseconds,
                                   world_running_at_start && world_running_at_end && send_blocked == 0 );
    return work_milliseconds;
}

void ServerAnalyticsRestartTimer( server_analytics_t *server_analytics ) {
    M_ASSERT( server_analytics->timer != NULL );
    server_analytics->timer->start_count = MTimeGetCount();
}

int32_t ServerAnalyticsPostOnQuitLevel( server_analytics_t *server_analytics ) {
    // The object is cleared so that each post carries only the freshly written counts; the
    // histogram itself keeps every pass.
    JsonValueEmpty( &server_analytics->data );
    if ( MHistogramWriteJson( &server_analytics->load_histogram, &server_analytics->data, "server_load" ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MString problem;
    MStringInit( &problem );
    if ( AnalyticsPost( "run_end", &server_analytics->data, &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A post that returns success but reports a problem still fails, with the problem text added
    // to the trace under this module and function.
    if ( !MStringIsEmpty( &problem ) ) {
        ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        MStringDestroy( &problem );
        ERROR_PUSH( ERROR_KIND_NONE );
        return 1;
    }
    MStringDestroy( &problem );
    return SUCCESS;
}
