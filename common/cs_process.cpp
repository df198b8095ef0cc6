#include "cs_process.h"

#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_log.h"
#include "cs_ms_static.h"
#include "cs_mutex_array.h"
#include "cs_threads.h"
#include "cs_web_services.h"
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
    app_instance_lock = SYS_INSTANCE_LOCK_NONE;

    // Static defaults of other modules join here as they land: the interface
    // colours, the point-shaped envelope, the grid-direction angles, the JSON
    // writer's indentation, the self-tests' context.

    // AnalyticsInit joins here with the analytics module.
    ErrorInit();
    // The raster statics start empty here as their module lands.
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

// Creates one folder or accepts it as it is. A problem with the folder comes
// back in problem; 1 only for our own failures.
static int32_t AppCreateDirectory( const MString *path, MString *problem ) {
    if ( FileSystemCreateOrCheckDirectory( path, problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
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
    MString problem;
    MStringInit( &problem );
    const MString *later_folders[] = { &app.path_analytics, &app.path_games, &app.path_logs };
    if ( AppCreateDirectory( &app.path_appdata, &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        APP_CREATE_FAIL( 275 );
    }
    if ( !MStringIsEmpty( &problem ) ) {
        AppCreatePushStepText( &problem, 276 );
        MStringDestroy( &problem );
        AppDestroy();
        return 1;
    }
    if ( AppSingleInstanceAcquire() != SUCCESS ) {
        MStringDestroy( &problem );
        APP_CREATE_FAIL( 292 );
    }
    for ( const MString *folder : later_folders ) {
        if ( AppCreateDirectory( folder, &problem ) != SUCCESS ) {
            MStringDestroy( &problem );
            APP_CREATE_FAIL( 275 );
        }
        if ( !MStringIsEmpty( &problem ) ) {
            AppCreatePushStepText( &problem, 276 );
            MStringDestroy( &problem );
            AppDestroy();
            return 1;
        }
    }

    MString log_path;
    MStringInit( &log_path );
    if ( MStringPrintf2( true, &log_path, "%s/common.log", MStringText( &app.path_logs ) ) != SUCCESS ) {
        MStringDestroy( &problem );
        MStringDestroy( &log_path );
        APP_CREATE_FAIL( 278 );
    }
    app.common_log = LogOpen( &log_path );
    if ( app.common_log == NULL ) {
        int32_t formatted = MStringPrintf2( true, &problem, "Could not open the common log file '%s'.",
                                            MStringText( &log_path ) );
        MStringDestroy( &log_path );
        if ( formatted != SUCCESS ) {
            MStringDestroy( &problem );
            APP_CREATE_FAIL( 278 );
        }
        AppCreatePushStepText( &problem, 284 );
        MStringDestroy( &problem );
        AppDestroy();
        return 1;
    }
    MStringDestroy( &log_path );
    MStringDestroy( &problem );
    MThreadEnableLogfile( app.common_log );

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
        ErrorPushCode( ( 100u << 16 ) | 318u, error_module, "AppCreate" );
        AppDestroy();
        return 1;
    }

    // The shared static tables join here, in this order, as their modules land;
    // each failure pushes its step code and fails start-up like the steps above:
    //   321  AnalyticsCreate
    //   327  RasterStaticCreate
    //   329  ColorToolsCreate
    //   333  the worker table: 3 workers, not started
    //   337  MTimeInit, MTimeCreate (1 ms timer period)
    //   339  CubeDefsCreate into app.blocks
    //   340  TerrainStaticCreate

    if ( ParserStaticCreate() != SUCCESS ) {
        APP_CREATE_FAIL( 342 );
    }
    if ( ParserStaticConfigure() != SUCCESS ) {
        APP_CREATE_FAIL( 343 );
    }
    MStringInit( &problem );
    if ( ParserStaticCreateDirectories( app.debug, &problem ) != SUCCESS ) {
        MStringDestroy( &problem );
        APP_CREATE_FAIL( 345 );
    }
    if ( !MStringIsEmpty( &problem ) ) {
        AppCreatePushStepText( &problem, 346 );
        MStringDestroy( &problem );
        AppDestroy();
        return 1;
    }
    MStringDestroy( &problem );
    bool toolchain_read = false;
    if ( ParserStaticLoad( &toolchain_read ) != SUCCESS ) {
        APP_CREATE_FAIL( 348 );
    }
    if ( !toolchain_read ) {
        APP_CREATE_FAIL( 351 );
    }

    // Then, as their modules land:
    //   362, 363, 364  UnitTestsContextConfigure and its output folder
    //   366  the self-tests on the common log ("Common automatic tests failed.")
    //   369  MatterStaticCreate
    return SUCCESS;
}

#undef APP_CREATE_FAIL

void AppDestroy( void ) {
    // The raster statics are released here first once they land.
    ParserStaticDestroy();
    // The self-tests' context and the worker table are released here as they land.
    MutexArrayDestroy();
    ErrorDestroy();
    // AnalyticsDestroy joins here.
    WebServicesDestroy();
    // Colour tools and terrain names are released here as they land, with the
    // block catalogue below, then the timer period.
    MArrayDestroy( &app.blocks );
    MArrayInit( &app.blocks );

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
