// The application record and the life of the process around it.
//
// app holds what the client and the server share: folders, version texts, the
// common log, the debug flags and the static tables built at start-up. It is
// written on the main thread before the server thread starts and after it has
// stopped, and only read in between.
//
//   AppInit     static defaults; allocates nothing, cannot fail
//   AppCreate   threads, errors, mutexes, folders, the single-instance lock,
//               the common log, version texts, then every shared static table
//   AppDestroy  the reverse; safe on a partly created or destroyed application
//
// Server thread handshake. The main thread and the server thread share one
// state word and nothing else in this module:
//
//   NONE -> STARTING -> FAILED                      (server thread)
//                    -> RUNNING -> MUST_STOP        (main thread asks)
//                               -> STOPPED          (server thread, after the
//                                                    server was destroyed)
//
// The main thread writes only NONE and MUST_STOP, the server thread the rest.
// Each side waits on the word by polling it with a 1 ms sleep between looks.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_unit_tests_context.h"

#define APP_VERSION 6
#define APP_CODENAME "Brannoch"

// Relative to the working directory.
#define APP_PATH_APPDATA "appdata"
#define APP_PATH_DATA "data"
#define APP_PATH_DEV_DATA "dev_data"
// In the appdata folder: held locked by the running instance.
#define APP_INSTANCE_LOCK_FILE_NAME "veldmoor.lock"

#define APP_SINGLE_INSTANCE_TEXT "This application already runs!"
#define APP_SINGLE_INSTANCE_CAPTION "Multiple instances found"
// The lock file's path and the reason: not another instance, a lock that
// cannot be had at all.
#define APP_LOCK_FAILED_FORMAT "could not create the lock file '%s': %s"
// Caption of the box that shows why start-up failed (the error trace).
#define APP_START_UP_FAILED_CAPTION "Veldmoor could not start"
#define APP_DATA_FOLDER_HINT "Start the game from the folder that holds data/."

// The source revision the build was made from: written into a generated
// source file by the build, "00000000" and 0 outside a checkout.
extern const char app_build_hash[];
extern const int app_build_dirty;

struct app_t {
    uint16_t version;
    MString version_suffix;  // printed right after the number
    MString codename;
    MString build_hash;  // 8 hexadecimal digits of the source revision
    uint8_t dirty;       // built from a modified source tree
    MString version_text;       // the screen's version line
    MString version_text_long;  // with build information, for logs and the console
    FILE *common_log;           // also the main thread's log
    uint8_t debug;
    uint8_t dev;
    MString path_appdata;
    MString path_analytics;
    MString path_games;
    MString path_logs;
    MString path_data;
    MString path_dev_data;
    UnitTestsContext unit_tests;  // the start-up self-tests
    MArray blocks;  // block form catalogue
};

extern app_t app;

void AppInit( void );
// 0, or 1 after AppDestroy has run with the failing step's trace pushed. A
// failure is told before the teardown: the trace in a box (standard error
// without a display) and in the common log once that is open; a second
// instance sees "This application already runs!" instead.
int32_t AppCreate( void );
// Shows the error trace as the reason start-up failed, and writes it to the
// common log when that is open (client creation and the server thread's start
// use it too).
void AppShowStartUpFailure( void );
void AppDestroy( void );
// Writes the version text over out (null: nothing, success). 0/1.
int32_t AppVersionStringFormat( MString *out, uint8_t with_build_info );

// The folder paths; part of AppCreate. 0/1.
int32_t AppPathsCreate( void );

// --- Server thread -------------------------------------------------------------

#define SERVER_THREAD_NONE 0
#define SERVER_THREAD_STARTING 1
#define SERVER_THREAD_FAILED 2
#define SERVER_THREAD_RUNNING 3
#define SERVER_THREAD_MUST_STOP 4
#define SERVER_THREAD_STOPPED 5

struct network_connection_t;

// Lives on the entry's stack for the whole run, shared with the server thread.
struct server_thread_parameters {
    std::atomic<int32_t> server_thread_state;
    // Set by the server thread before STOPPED when a pass failed: the game
    // ended after an error, not at the player's request. False before start.
    std::atomic<bool> server_failed;
    network_connection_t *nc_client;  // read once by the server thread, before RUNNING
};

// RUNNING becomes MUST_STOP; a thread that already STOPPED is left alone; any
// other state is a broken invariant.
void ServerThreadStop( server_thread_parameters *parameters );
// Waits while the server thread is NONE or STARTING; returns the state it left
// them for.
int32_t ServerThreadWaitWhileStarting( server_thread_parameters *parameters );
// Waits until the server thread reports STOPPED.
void ServerThreadWaitUntilStopped( server_thread_parameters *parameters );
