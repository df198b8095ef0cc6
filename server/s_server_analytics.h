// The server's load over a run: how much of each 15 ms tick a pass spent
// working, gathered in a histogram and posted as the "run_end" analytics
// event when the server saves and quits a game.
//
// Load of a pass = (int)( work milliseconds x 100 / 15 ), in percent of the
// tick. Bin 0 takes loads below 0 (none in practice), bin k (1 to 20) loads
// from ( k - 1 ) x 10 to k x 10 - 1 percent, bin 21 everything from 200 %.
// Only passes with the world running from start to end and nothing held back
// by the connection count: a pause or a blocked send says nothing of the load.
//
// "run_end" data: {"server_load": [ 22 counts ]}. The counts are never reset:
// a second "run_end" of the same server reports every pass since creation.
//
// Used by the server thread only.
#pragma once

#include <cstdint>

#include "cs_json.h"
#include "cs_mhistogram.h"
#include "cs_mtimer.h"

#define SERVER_ANALYTICS_LOAD_BINS 22
#define SERVER_ANALYTICS_LOAD_MIN 0.0f
#define SERVER_ANALYTICS_LOAD_MAX 200.0f
#define SERVER_ANALYTICS_LOAD_BIN_WIDTH 10.0f
#define SERVER_ANALYTICS_TICK_MILLISECONDS 15.0

struct server_analytics_t {
    MTimer *timer;  // runs from the end of a pass's sleep to the end of the next pass
    MHistogram load_histogram;
    JsonValue data;  // the "run_end" data
};

// Empty: no timer, no bins, undefined data. Cannot fail.
void ServerAnalyticsInit( server_analytics_t *server_analytics );
// 22 zero bins, the data object, and a timer taken and started. 0, or 1 with
// the record back in its empty state.
int32_t ServerAnalyticsCreate( server_analytics_t *server_analytics );
// Gives the timer back and frees the rest; harmless on an empty record.
void ServerAnalyticsDestroy( server_analytics_t *server_analytics );

// The load of a pass that worked work_milliseconds, in percent of a tick.
int32_t ServerAnalyticsLoadPercent( double work_milliseconds );
// Counts a pass that worked work_milliseconds, when counted is true.
void ServerAnalyticsRecordWorkTime( server_analytics_t *server_analytics, double work_milliseconds, bool counted );
// At the end of a pass (before its sleep): the work time is what the timer
// measured since it was last restarted, and the timer restarts from now; the
// pass counts only with the world running at both ends and send_blocked 0 (1
// and 2 count nothing; any other value is a broken invariant). Returns the
// work time in milliseconds.
double ServerAnalyticsRecordPass( server_analytics_t *server_analytics, bool world_running_at_start,
                                  bool world_running_at_end, int32_t send_blocked );
// After a pass's sleep: the next pass's work is measured from here.
void ServerAnalyticsRestartTimer( server_analytics_t *server_analytics );

// Posts "run_end" with the counts so far. A problem writing the file fails
// the call with the problem in the trace. 0/1.
int32_t ServerAnalyticsPostOnQuitLevel( server_analytics_t *server_analytics );
