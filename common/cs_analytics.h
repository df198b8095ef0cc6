// Analytics events: a few facts about a run, each written as one JSON file in
// the analytics folder. Nothing is sent anywhere; the files stay on disk.
//
// Event file "<analytics folder>/event-%010d.json", one object in this order:
//
//   "name"            string   "app_start", "assertion",
//                              "assertion_replay_sequence" or "run_end"
//   "local_time_utc"  string   "%04d%02d%02d-%02d%02d%02d%03d" (UTC, to the ms)
//   "anonymous_id"    string   the installation's identifier ("" until known)
//   "data"            object   the event's own data
//
// Numbers go up by one per post, a failed post included. A run starts after
// the highest number an earlier run left in the folder, so that the crash
// report of the last run is still there when the next one starts.
//
// The record is created by AppCreate and posted to from the main thread (app
// start), the server thread (run end, replays) and whichever thread asserts:
// a whole post runs under mutex 23. The strings of a post are reserved at
// creation, so a post made while handling a fatal assertion grows nothing but
// the data it copies.
#pragma once

#include <cstdint>

#include "cs_json.h"
#include "cs_mstring.h"
#include "cs_system.h"

#define ANALYTICS_EVENT_PATH_RESERVE 511
// 18 characters and the NUL.
#define ANALYTICS_TIME_RESERVE 19
#define ANALYTICS_NAME_RESERVE 159

// The statistics endpoint. Nothing posts to it yet; it is a setting
// (AnalyticsSetStatsUrl) so that a build never has to be changed to move it.
#define ANALYTICS_STATS_URL_DEFAULT "https://services.veldmoor.invalid/stats"

struct analytics_t {
    MString anonymous_id;  // copied in from the client configuration
    int32_t event_counter;  // number of the next event file
    system_info_t system;   // processors, architecture, memory, brand
    JsonValue system_info;  // the data of "app_start": {"system_info": {...}, "gpu_info", "display_info"}
    MString stats_url;
    JsonValue event;        // the event document, reused for every post
    MString event_path;
    MString local_time_utc;
};

extern analytics_t analytics;

// Empty strings, undefined JSON values; allocates nothing.
void AnalyticsInit( void );
// Reads the machine, prepares the "app_start" data and the reusable event,
// and finds the first free event number in the analytics folder (app's
// path_analytics). 0, or 1 after AnalyticsDestroy with the failing step's
// trace.
int32_t AnalyticsCreate( void );
// Frees everything and re-initialises; harmless when nothing was created.
void AnalyticsDestroy( void );

// Null empties the identifier. 0/1.
int32_t AnalyticsSetAnonymousId( const MString *anonymous_id );
// Null or empty puts the default back. 0/1.
int32_t AnalyticsSetStatsUrl( const MString *url );

// Writes the event file for name with a copy of data (an object). Problems of
// the file go into the error text (may be NULL) and the result stays 0; the
// event's number is used up all the same. Before AnalyticsCreate, or after
// AnalyticsDestroy, nothing is written and the error text says so. 0/1.
int32_t AnalyticsPost( const char *name, const JsonValue *data, MString *error );
// "app_start" with the system information (and whatever the client's graphics
// set-up has added to analytics.system_info since). 0/1.
int32_t AnalyticsPostAppStart( MString *error );

// Puts a copy of value under key in the "app_start" data, beside its
// "system_info" object; a member already there is replaced where it stands.
// Does nothing before AnalyticsCreate. 0/1.
int32_t AnalyticsSystemInfoPut( const char *key, const JsonValue *value );

// The number a file name of the analytics folder stands for: "event-" and ten
// digits and ".json", up to INT32_MAX - 1; -1 for any other name.
int64_t AnalyticsEventNumberOfFileName( const char *name );
