#include "cs_process.h"

#include "cs_analytics.h"
#include "cs_color.h"
#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_error.h"
#include "cs_file_system.h"
#include "cs_log.h"
#include "cs_mfile.h"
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
#include "sys_file.h"
#include "sys_instance.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_process.cpp", "Failed to initialize web services.",
                                                "Common automatic tests failed." };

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

// Takes the single-instance lock. 1 when it cannot be had, with the step
// pushed: another instance holds it (the player has been told, *told set), or
// the lock file cannot be created or locked (the reason is the frame's text).
static int32_t AppSingleInstanceAcquire( bool *told ) {
    *told = false;
    MString lock_path;
    MStringInit( &lock_path );
    if ( MStringPrintf2( true, &lock_path, "%s/%s", MStringText( &app.path_appdata ), APP_INSTANCE_LOCK_FILE_NAME ) !=
         SUCCESS ) {
        MStringDestroy( &lock_path );
        AppCreatePushStep( 292 );
        return 1;
    }
    uint32_t platform_error = 0;
    int32_t outcome = SysInstanceLockAcquire( MStringText( &lock_path ), &app_instance_lock, &platform_error );
    if ( outcome == SYS_INSTANCE_ACQUIRED ) {
        MStringDestroy( &lock_path );
        return SUCCESS;
    }
    if ( outcome == SYS_INSTANCE_TAKEN ) {
        MStringDestroy( &lock_path );
        LogMessageBox( APP_SINGLE_INSTANCE_TEXT, APP_SINGLE_INSTANCE_CAPTION );
        *told = true;
        AppCreatePushStep( 292 );
        return 1;
    }
    // Not a second instance but a lock that cannot be taken at all (a
    // read-only folder, a folder or a link where the file belongs): saying
    // "already runs" would send the player looking for a game that is not
    // there.
    char reason[ 256 ];
    SysInstanceLockDescribeError( platform_error, reason, sizeof( reason ) );
    MString problem;
    MStringInit( &problem );
    if ( MStringPrintf2( true, &problem, APP_LOCK_FAILED_FORMAT, MStringText( &lock_path ), reason ) == SUCCESS ) {
        AppCreatePushStepText( &problem, 292 );
    } else {
        AppCreatePushStep( 292 );
    }
    MStringDestroy( &problem );
    MStringDestroy( &lock_path );
    return 1;
}

// The data folder is read from the working folder: a game started anywhere
// else finds nothing, and the player must learn where it looked. 0, or 1 with
// the step pushed (the problem at 325).
static int32_t AppDataFolderCheck( void ) {
    bool is_folder = false;
    uint32_t error_code = 0;
    const int32_t looked = SysPathGetKind( MStringText( &app.path_data ), &is_folder, &error_code );
    if ( looked == 0 && is_folder ) {
        return SUCCESS;
    }
    char folder[ 4096 ];
    if ( SysCurrentFolder( folder, sizeof( folder ) ) != 0 ) {
        folder[ 0 ] = '.';
        folder[ 1 ] = 0;
    }
    MString problem;
    MStringInit( &problem );
    int32_t result;
    if ( looked == 0 ) {
        result = MStringPrintf2( true, &problem, "'%s' in '%s' is not a folder. " APP_DATA_FOLDER_HINT,
                                 MStringText( &app.path_data ), folder );
    } else {
        char reason[ 256 ];
        SysErrorDescribe( error_code, reason, sizeof( reason ) );
        result = MStringPrintf2( true, &problem,
                                 "The game data folder '%s' was not found in '%s' (%s). " APP_DATA_FOLDER_HINT,
                                 MStringText( &app.path_data ), folder, reason );
    }
    if ( result == SUCCESS ) {
        AppCreatePushStepText( &problem, 325 );
    } else {
        AppCreatePushStep( 325 );
    }
    MStringDestroy( &problem );
    return 1;
}

// Whole-file writes go through a temporary file beside the final one; a
// process killed between the two leaves it behind. The lock is held, so no
// other instance is writing in these folders: every such file is stale. A
// file that cannot be removed costs nothing but a line in the log.
static int32_t AppRemoveStaleTemporaries( void ) {
    const MString *folders[] = { &app.path_appdata, &app.path_analytics, &app.path_games, &app.path_logs };
    MString problem;
    MStringInit( &problem );
    for ( const MString *folder : folders ) {
        int32_t removed = 0;
        if ( MFileRemoveStaleTemporaries( folder, &removed, &problem ) != SUCCESS ) {
            MStringDestroy( &problem );
            AppCreatePushStep( 296 );
            return 1;
        }
        if ( removed > 0 ) {
            LogPrintf( app.common_log, "Removed %d temporary file(s) that an interrupted write left in '%s'.\n",
                       (int)removed, MStringText( folder ) );
        }
    }
    if ( !MStringIsEmpty( &problem ) ) {
        LogPrintf( app.common_log, "%s\n", MStringText( &problem ) );
    }
    MStringDestroy( &problem );
    return SUCCESS;
}

void AppShowStartUpFailure( void ) {
    const char *text = ErrorText();
    if ( text == NULL || *text == 0 ) {
        // The error trace itself could not be made (no memory at all).
        text = APP_START_UP_FAILED_CAPTION ".";
    }
    if ( app.common_log != NULL ) {
        LogPrintf( app.common_log, "%s\n%s\n", APP_START_UP_FAILED_CAPTION, text );
    }
    // Without a display the box falls back to standard error and the calling
    // thread's log; that log is the common log, which has the text already.
    const int32_t thread_id = MThreadGetId();
    FILE *thread_log = thread_id >= 0 ? thread_descriptors[ thread_id ].logfile : NULL;
    if ( thread_log != NULL ) {
        MThreadDisableLogfile();
    }
    if ( LogMessageBox( text, APP_START_UP_FAILED_CAPTION ) != SUCCESS ) {
        // Refused as a box (a name in the trace that is not UTF-8): the bytes
        // still reach standard error as they are.
        LogPrintf( stderr, "%s\n%s\n", APP_START_UP_FAILED_CAPTION, text );
    }
    if ( thread_log != NULL ) {
        MThreadEnableLogfile( thread_log );
    }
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

// The end of a failed start-up: the player is told (unless a step already
// did), then everything built so far is torn down.
static int32_t AppCreateAbandon( bool told ) {
    if ( !told ) {
        AppShowStartUpFailure();
    }
    AppDestroy();
    return 1;
}

// Each failing step pushes its code, tells, tears down what was built and fails.
#define APP_CREATE_FAIL( code )            \
    do {                                   \
        AppCreatePushStep( code );         \
        return AppCreateAbandon( false );  \
    } while ( 0 )

int32_t AppCreate( void ) {
    if ( ThreadManagerCreate() != SUCCESS ) {
        ErrorPushCode( 210, error_module, "ThreadManagerCreate" );
        return AppCreateAbandon( false );
    }
    if ( ErrorCreate() != SUCCESS ) {
        return AppCreateAbandon( false );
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
        return AppCreateAbandon( false );
    }
    bool told = false;
    if ( AppSingleInstanceAcquire( &told ) != SUCCESS ) {
        return AppCreateAbandon( told );
    }
    if ( AppCreateDirectory( &app.path_analytics ) != SUCCESS || AppCreateDirectory( &app.path_games ) != SUCCESS ||
         AppCreateDirectory( &app.path_logs ) != SUCCESS || AppCommonLogOpen() != SUCCESS ) {
        return AppCreateAbandon( false );
    }
    if ( AppRemoveStaleTemporaries() != SUCCESS ) {
        return AppCreateAbandon( false );
    }

    app.version = APP_VERSION;
    if ( MStringCopyChars( &app.version_suffix, "" ) != SUCCESS ) {
        APP_CREATE_FAIL( 300 );
    }
    if ( MStringCopyChars( &app.codename, APP_CODENAME ) != SUCCESS ) {
        APP_CREATE_FAIL( 301 );
    }
    if ( MStringCopyChars( &app.build_hash, app_build_hash ) != SUCCESS ) {
        APP_CREATE_FAIL( 302 );
    }
    app.dirty = app_build_dirty ? 1 : 0;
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

    // Everything below reads data/; the folders under appdata/ exist already,
    // so the failure is in the common log too.
    if ( AppDataFolderCheck() != SUCCESS ) {
        return AppCreateAbandon( false );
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
        return AppCreateAbandon( false );
    }
    bool toolchain_read = false;
    MString toolchain_problem;
    MStringInit( &toolchain_problem );
    if ( ParserStaticLoad( &toolchain_read, &toolchain_problem ) != SUCCESS ) {
        MStringDestroy( &toolchain_problem );
        APP_CREATE_FAIL( 348 );
    }
    if ( !toolchain_read ) {
        // The list file's name and what is wrong with it.
        if ( !MStringIsEmpty( &toolchain_problem ) ) {
            AppCreatePushStepText( &toolchain_problem, 351 );
        } else {
            AppCreatePushStep( 351 );
        }
        MStringDestroy( &toolchain_problem );
        return AppCreateAbandon( false );
    }
    MStringDestroy( &toolchain_problem );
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
        return AppCreateAbandon( false );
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
