#include "cs_process.h"

#include "cs_analytics.h"
#include "cs_color.h"
#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_log.h"
#include "cs_ms_edit.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
#include "cs_mtimer.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_terrain.h"
#include "cs_threads.h"
#include "cs_time.h"
#include "cs_unit_tests.h"
#include "cs_unit_tests_context.h"
#include "cs_web_services.h"
#include "s_matter_descriptor.h"
#include "sys_instance.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_process.cpp", "Failed to initialize web services.",
                                                "Common automatic tests failed." };

// The release build stamps the source revision; a plain build says so with zeros.
#ifndef VELDMOOR_BUILD_HASH
#define VELDMOOR_BUILD_HASH "00000000"
#endif
#ifndef VELDMOOR_BUILD_DIRTY
#define VELDMOOR_BUILD_DIRTY 0
#endif

// How long a waiting side sleeps between two looks at the server thread state.
#define SERVER_THREAD_POLL_MILLISECONDS 1

app_t app;

static int32_t app_instance_lock = SYS_INSTANCE_LOCK_NONE;

// Start-up's steps report under AppCreate with the step's own fixed code, so a
// trace tells which step failed whatever this file's layout.
static void AppCreatePushStep( uint32_t code ) {
    ErrorPushCode( code, error_module, "AppCreate" );
}

// A step that reports a problem as text: the text becomes the frame's message.
static void AppCreatePushStepText( const MString *text, uint16_t line ) {
    ErrorAppendTraceEntry( MStringText( text ), error_module[ 0 ], "AppCreate", line );
}

void AppInit( void ) {
    app.debug = 0;
    app.dev = 0;
    ThreadManagerInit();

    app.version = 0;
    MStringInit( &app.version_suffix );
    MStringInit( &app.codename );
    MStringInit( &app.build_hash );
    app.dirty = 0;
    MStringInit( &app.version_text );
    MStringInit( &app.version_text_long );
    app.common_log = NULL;
    MStringInit( &app.path_appdata );
    MStringInit( &app.path_analytics );
    MStringInit( &app.path_games );
    MStringInit( &app.path_logs );
    MStringInit( &app.path_data );
    MStringInit( &app.path_dev_data );
    MArrayInit( &app.blocks );
    TerrainStaticInit();
    MatterStaticInit();
    UnitTestsContextInit( &app.unit_tests );
    app_instance_lock = SYS_INSTANCE_LOCK_NONE;

    EnvelopeStaticInit();
    // Static defaults of other modules join here as they land: the interface
    // colours, the grid-direction angles, the JSON writer's indentation.

    ColorToolsInit();
    AnalyticsInit();
    ErrorInit();
    ParserStaticInit();
    WebServicesInit();
}

int32_t AppPathsCreate( void ) {
    if ( MStringCopyChars( &app.path_appdata, APP_PATH_APPDATA ) != SUCCESS ||
         MStringPrintf2( true, &app.path_analytics, "%s/analytics", MStringText( &app.path_appdata ) ) != SUCCESS ||
         MStringPrintf2( true, &app.path_games, "%s/games", MStringText( &app.path_appdata ) ) != SUCCESS ||
         MStringPrintf2( true, &app.path_logs, "%s/logs", MStringText( &app.path_appdata ) ) != SUCCESS ||
         MStringCopyChars( &app.path_data, APP_PATH_DATA ) != SUCCESS ||
         MStringCopyChars( &app.path_dev_data, APP_PATH_DEV_DATA ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The end of a step that reports problems as text (a folder that cannot be
// made, a log that cannot be opened): 0, or 1 with the step pushed, code for
// our own failure (result not 0), else the problem as the frame at line.
static int32_t AppCreateProblemStepEnd( int32_t result, const MString *problem, uint32_t code, uint16_t line ) {
    if ( result != SUCCESS ) {
        AppCreatePushStep( code );
        return 1;
    }
    if ( !MStringIsEmpty( problem ) ) {
        AppCreatePushStepText( problem, line );
        return 1;
    }
    return SUCCESS;
}

// Creates one folder or accepts it as it is. 0, or 1 with the step pushed:
// code 275 for our own failure, the folder's problem as the frame at 276.
static int32_t AppCreateDirectory( const MString *path ) {
    MString problem;
    MStringInit( &problem );
    int32_t result =
        AppCreateProblemStepEnd( FileSystemCreateOrCheckDirectory( path, &problem ), &problem, 275, 276 );
    MStringDestroy( &problem );
    return result;
}

// Opens the common log over any earlier one and makes it the main thread's
// log. 0, or 1 with the step pushed (278, or the problem at 284).
static int32_t AppCommonLogOpen( void ) {
    MString path;
    MStringInit( &path );
    if ( MStringPrintf2( true, &path, "%s/common.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &path );
        AppCreatePushStep( 278 );
        return 1;
    }
    app.common_log = LogOpen( &path );
    if ( app.common_log == NULL ) {
        MString problem;
        MStringInit( &problem );
        if ( MStringPrintf2( true, &problem, "Could not open the common log file '%s'.", MStringText( &path ) ) ==
             SUCCESS ) {
            AppCreatePushStepText( &problem, 284 );
        } else {
            AppCreatePushStep( 278 );
        }
        MStringDestroy( &problem );
        MStringDestroy( &path );
        return 1;
    }
    MStringDestroy( &path );
    MThreadEnableLogfile( app.common_log );
    return SUCCESS;
}

// The toolchain's dump folder (only with the debug flag). 0, or 1 with the
// step pushed (345, or the problem at 346).
static int32_t AppToolchainDirectoriesCreate( void ) {
    MString problem;
    MStringInit( &problem );
    int32_t result =
        AppCreateProblemStepEnd( ParserStaticCreateDirectories( app.debug, &problem ), &problem, 345, 346 );
    MStringDestroy( &problem );
    return result;
}

// Takes the single-instance lock; 1 when another instance holds it (or the
// lock cannot be taken), after telling the player.
static int32_t AppSingleInstanceAcquire( void ) {
    MString lock_path;
    MStringInit( &lock_path );
    if ( MStringPrintf2( true, &lock_path, "%s/%s", MStringText( &app.path_appdata ), APP_INSTANCE_LOCK_FILE_NAME ) !=
         SUCCESS ) {
        MStringDestroy( &lock_path );
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint32_t platform_error = 0;
    int32_t outcome = SysInstanceLockAcquire( MStringText( &lock_path ), &app_instance_lock, &platform_error );
    if ( outcome == SYS_INSTANCE_FAILED ) {
        // Not a second instance but a lock that cannot be taken at all (a
        // read-only folder...): the trace says which, the player sees the
        // same refusal.
        MString problem;
        MStringInit( &problem );
        if ( MStringPrintf2( true, &problem, "could not lock '%s' (error %lu)", MStringText( &lock_path ),
                             (unsigned long)platform_error ) == SUCCESS ) {
            ErrorAppendTraceEntry( MStringText( &problem ), error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        }
        MStringDestroy( &problem );
    }
    MStringDestroy( &lock_path );
    if ( outcome == SYS_INSTANCE_ACQUIRED ) {
        return SUCCESS;
    }
    LogMessageBox( APP_SINGLE_INSTANCE_TEXT, APP_SINGLE_INSTANCE_CAPTION );
    return 1;
}

int32_t AppVersionStringFormat( MString *out, uint8_t with_build_info ) {
    if ( out == NULL ) {
        return SUCCESS;
    }
    if ( MStringPrintf2( true, out, "Version %d%s \"%s\"", (int)app.version, MStringText( &app.version_suffix ),
                         MStringText( &app.codename ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( with_build_info || app.debug || app.dirty ) {
        if ( MStringPrintf2( false, out, " [%s%s, %s]", MStringText( &app.build_hash ), app.dirty ? "-dirty" : "",
                             app.debug ? "debug" : "release" ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringAppendChars( out, " - Concept demo: gameplay and visuals are subject to change." ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Each failing step pushes its code, tears down what was built and fails.
#define APP_CREATE_FAIL( code )        \
    do {                               \
        AppCreatePushStep( code );     \
        AppDestroy();                  \
        return 1;                      \
    } while ( 0 )

int32_t AppCreate( void ) {
    if ( ThreadManagerCreate() != SUCCESS ) {
        ErrorPushCode( 210, error_module, "ThreadManagerCreate" );
        AppDestroy();
        return 1;
    }
    if ( ErrorCreate() != SUCCESS ) {
        AppDestroy();
        return 1;
    }
    if ( MutexArrayCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 268 );
    }
    if ( AppPathsCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 273 );
    }

    // Folders, single instance and the common log. The lock comes before
    // anything is written: on this platform opening the log for writing would
    // truncate the log of an instance that already runs, so an instance must
    // know it is alone before it touches a file. Only the appdata folder,
    // which holds the lock file, is made before.
    if ( AppCreateDirectory( &app.path_appdata ) != SUCCESS ) {
        AppDestroy();
        return 1;
    }
    if ( AppSingleInstanceAcquire() != SUCCESS ) {
        APP_CREATE_FAIL( 292 );
    }
    if ( AppCreateDirectory( &app.path_analytics ) != SUCCESS || AppCreateDirectory( &app.path_games ) != SUCCESS ||
         AppCreateDirectory( &app.path_logs ) != SUCCESS || AppCommonLogOpen() != SUCCESS ) {
        AppDestroy();
        return 1;
    }

    app.version = APP_VERSION;
    if ( MStringCopyChars( &app.version_suffix, "" ) != SUCCESS ) {
        APP_CREATE_FAIL( 300 );
    }
    if ( MStringCopyChars( &app.codename, APP_CODENAME ) != SUCCESS ) {
        APP_CREATE_FAIL( 301 );
    }
    if ( MStringCopyChars( &app.build_hash, VELDMOOR_BUILD_HASH ) != SUCCESS ) {
        APP_CREATE_FAIL( 302 );
    }
    app.dirty = VELDMOOR_BUILD_DIRTY ? 1 : 0;
    if ( AppVersionStringFormat( &app.version_text, 0 ) != SUCCESS ) {
        APP_CREATE_FAIL( 311 );
    }
    if ( AppVersionStringFormat( &app.version_text_long, 1 ) != SUCCESS ) {
        APP_CREATE_FAIL( 312 );
    }
    LogPrintf( app.common_log, "%s\n", MStringText( &app.version_text_long ) );

    if ( WebServicesCreate() != SUCCESS ) {
        APP_CREATE_FAIL( ( 100u << 16 ) | 318u );  // "Failed to initialize web services."
    }
    if ( AnalyticsCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 321 );
    }

    // The shared static tables, in this order; each failure pushes its step
    // code and fails start-up like the steps above.
    if ( ColorToolsCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 329 );
    }

    if ( MWorkerTableCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 333 );
    }

    // Every owner of a profiling timer comes after this.
    MTimeInit();
    if ( MTimeCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 337 );
    }
    if ( CubeDefsCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 339 );
    }
    if ( TerrainStaticCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 340 );
    }

    if ( ParserStaticCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 342 );
    }
    if ( ParserStaticConfigure() != SUCCESS ) {
        APP_CREATE_FAIL( 343 );
    }
    if ( AppToolchainDirectoriesCreate() != SUCCESS ) {
        AppDestroy();
        return 1;
    }
    bool toolchain_read = false;
    if ( ParserStaticLoad( &toolchain_read ) != SUCCESS ) {
        APP_CREATE_FAIL( 348 );
    }
    if ( !toolchain_read ) {
        APP_CREATE_FAIL( 351 );
    }
    // One-shot scripts go away when their thread returns; the self-tests
    // below already run some.
    VmSetScriptRemover( ParserRemoveSymbol );

    if ( UnitTestsContextConfigure( &app.unit_tests, app.debug, app.dev, &app.path_dev_data, &app.path_appdata ) !=
         SUCCESS ) {
        APP_CREATE_FAIL( 362 );
    }
    if ( ( app.unit_tests.flags & UNIT_TESTS_FLAG_FILES ) &&
         AppCreateProblemStepEnd( UnitTestsContextCreateDirectories( &app.unit_tests ),
                                  &app.unit_tests.file_problems, 363, 364 ) != SUCCESS ) {
        AppDestroy();
        return 1;
    }
    // A machine on which the containers, floors or threads misbehave never
    // gets to build a world.
    UnitTestsContextSetLogFile( &app.unit_tests, app.common_log );
    if ( CommonUnitTests( &app.unit_tests ) != SUCCESS ) {
        APP_CREATE_FAIL( ( 101u << 16 ) | 366u );  // "Common automatic tests failed."
    }

    // The matter table comes last: the terrain materials above name its rows.
    if ( MatterStaticCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 369 );
    }
    return SUCCESS;
}

#undef APP_CREATE_FAIL

void AppDestroy( void ) {
    MatterStaticDestroy();
    ParserStaticDestroy();
    UnitTestsContextDestroy( &app.unit_tests );
    MWorkerTableDestroy();
    MutexArrayDestroy();
    ErrorDestroy();
    AnalyticsDestroy();
    WebServicesDestroy();
    ColorToolsDestroy();
    TerrainStaticDestroy();
    CubeDefsDestroy();
    MTimeDestroy();

    MStringDestroy( &app.version_text );
    MStringDestroy( &app.version_text_long );
    MStringDestroy( &app.path_appdata );
    MStringDestroy( &app.path_analytics );
    MStringDestroy( &app.path_games );
    MStringDestroy( &app.path_logs );
    MStringDestroy( &app.path_data );
    MStringDestroy( &app.path_dev_data );
    MStringDestroy( &app.version_suffix );
    MStringDestroy( &app.codename );
    MStringDestroy( &app.build_hash );

    ThreadManagerDestroy();
    SysInstanceLockRelease( &app_instance_lock );

    if ( app.debug && app.common_log != NULL ) {
        int64_t allocations = 0;
        int64_t bytes = 0;
        for ( int32_t i = 0; i < THREAD_ID_QTY; i++ ) {
            const thread_descriptor_t &descriptor = thread_descriptors[ i ];
            LogPrintf( app.common_log, "%s+%d -%d <+%llu -%llu>", i == 0 ? "" : ", ", descriptor.allocation_count,
                       descriptor.release_count, (unsigned long long)descriptor.allocated_bytes,
                       (unsigned long long)descriptor.released_bytes );
            allocations += (int64_t)descriptor.allocation_count - descriptor.release_count;
            bytes += (int64_t)descriptor.allocated_bytes - (int64_t)descriptor.released_bytes;
        }
        LogPrintf( app.common_log, "; leak=%d <%lld>\n", (int)allocations, (long long)bytes );
        LogFlush( app.common_log );
    }
    if ( app.common_log != NULL ) {
        LogClose( app.common_log );
        app.common_log = NULL;
        MThreadDisableLogfile();
    }
}

void ServerThreadStop( server_thread_parameters *parameters ) {
    int32_t expected = SERVER_THREAD_RUNNING;
    if ( parameters->server_thread_state.compare_exchange_strong( expected, SERVER_THREAD_MUST_STOP ) ) {
        return;
    }
    // The server ends its loop on its own only after a failed pass, and then
    // reports STOPPED.
    M_ASSERT( expected == SERVER_THREAD_STOPPED );
}

int32_t ServerThreadWaitWhileStarting( server_thread_parameters *parameters ) {
    for ( ;; ) {
        int32_t state = parameters->server_thread_state.load();
        if ( state != SERVER_THREAD_NONE && state != SERVER_THREAD_STARTING ) {
            return state;
        }
        SysSleepMilliseconds( SERVER_THREAD_POLL_MILLISECONDS );
    }
}

void ServerThreadWaitUntilStopped( server_thread_parameters *parameters ) {
    while ( parameters->server_thread_state.load() != SERVER_THREAD_STOPPED ) {
        SysSleepMilliseconds( SERVER_THREAD_POLL_MILLISECONDS );
    }
}
