#include "cs_analytics.h"

#include <climits>
#include <cstring>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "cs_time.h"
#include "sys_folder_list.h"

static const error_module_t error_module[] = { "common\\cs_analytics.cpp" };

#define ANALYTICS_FILE_PREFIX "event-"
#define ANALYTICS_FILE_DIGITS 10
#define ANALYTICS_FILE_SUFFIX ".json"

analytics_t analytics;

void AnalyticsInit( void ) {
    MStringInit( &analytics.anonymous_id );
    analytics.event_counter = 0;
    SystemInfoInit( &analytics.system );
    JsonValueInit( &analytics.system_info );
    MStringInit( &analytics.stats_url );
    JsonValueInit( &analytics.event );
    MStringInit( &analytics.event_path );
    MStringInit( &analytics.local_time_utc );
}

void AnalyticsDestroy( void ) {
    MStringDestroy( &analytics.anonymous_id );
    SystemInfoDestroy( &analytics.system );
    JsonValueDestroy( &analytics.system_info );
    MStringDestroy( &analytics.stats_url );
    JsonValueDestroy( &analytics.event );
    MStringDestroy( &analytics.event_path );
    MStringDestroy( &analytics.local_time_utc );
    AnalyticsInit();
}

int64_t AnalyticsEventNumberOfFileName( const char *name ) {
    const size_t prefix = sizeof( ANALYTICS_FILE_PREFIX ) - 1;
    const size_t suffix = sizeof( ANALYTICS_FILE_SUFFIX ) - 1;
    if ( name == NULL || strlen( name ) != prefix + ANALYTICS_FILE_DIGITS + suffix ||
         strncmp( name, ANALYTICS_FILE_PREFIX, prefix ) != 0 ||
         strcmp( name + prefix + ANALYTICS_FILE_DIGITS, ANALYTICS_FILE_SUFFIX ) != 0 ) {
        return -1;
    }
    int64_t number = 0;
    for ( size_t i = 0; i < ANALYTICS_FILE_DIGITS; i++ ) {
        char digit = name[ prefix + i ];
        if ( digit < '0' || digit > '9' ) {
            return -1;
        }
        number = number * 10 + ( digit - '0' );
    }
    // The counter is an int32 and must still be able to count past the file:
    // a larger number is not one this game wrote.
    return number < INT32_MAX ? number : -1;
}

static void AnalyticsVisitFileName( void *context, const char *name ) {
    int64_t *highest = (int64_t *)context;
    int64_t number = AnalyticsEventNumberOfFileName( name );
    if ( number > *highest ) {
        *highest = number;
    }
}

// The first number after every event file already in the folder. A folder
// that cannot be read holds nothing to keep: numbering starts at 0, and the
// first post will tell what is wrong with the folder.
static int32_t AnalyticsFirstFreeEventNumber( void ) {
    int64_t highest = -1;
    SysFolderListNames( MStringText( &app.path_analytics ), AnalyticsVisitFileName, &highest );
    return (int32_t)( highest + 1 );
}

// The "app_start" data: {"system_info": {"ram_size", "cpu_brand",
// "cpu_number_of_logical_processors", "cpu_architecture"}}; the client's
// graphics set-up adds "gpu_info" and "display_info" beside "system_info".
static int32_t AnalyticsPrepareSystemInfo( void ) {
    JsonValueEmpty( &analytics.system_info );
    if ( SystemWriteJson( &analytics.system, &analytics.system_info, MSTRING_LITERAL( "system_info" ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The event's first three members, in their order; "data" follows at the
// first post. The name starts as blanks that reserve room for the names to
// come.
static int32_t AnalyticsPrepareEvent( void ) {
    char blanks[ ANALYTICS_NAME_RESERVE + 1 ];
    memset( blanks, ' ', ANALYTICS_NAME_RESERVE );
    blanks[ ANALYTICS_NAME_RESERVE ] = '\0';
    if ( JsonValueCreate( &analytics.event ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    analytics.event.type = JSON_VALUE_TYPE_OBJECT;
    if ( MStringSetSizeCopyAndSplit( &analytics.event_path, ANALYTICS_EVENT_PATH_RESERVE, 0, 0 ) != SUCCESS ||
         MStringSetSizeCopyAndSplit( &analytics.local_time_utc, ANALYTICS_TIME_RESERVE, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( JsonModifyOrInsertElementFX( &analytics.event, "name", JSON_VALUE_TYPE_STRING, -1, blanks, NULL ) != SUCCESS ||
         JsonModifyOrInsertElementFX( &analytics.event, "local_time_utc", JSON_VALUE_TYPE_STRING, -1, "", NULL ) !=
             SUCCESS ||
         JsonModifyOrInsertElementFX( &analytics.event, "anonymous_id", JSON_VALUE_TYPE_STRING, -1,
                                      MStringText( &analytics.anonymous_id ), NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsCreate( void ) {
    analytics.event_counter = AnalyticsFirstFreeEventNumber();
    if ( JsonValueCreate( &analytics.system_info ) != SUCCESS ) {
        AnalyticsDestroy();
        ERROR_PUSH_TRACE();
        return 1;
    }
    analytics.system_info.type = JSON_VALUE_TYPE_OBJECT;
    if ( SystemGetInfo( &analytics.system ) != SUCCESS || AnalyticsPrepareSystemInfo() != SUCCESS ||
         AnalyticsSetStatsUrl( NULL ) != SUCCESS || AnalyticsPrepareEvent() != SUCCESS ) {
        AnalyticsDestroy();
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsSetAnonymousId( const MString *anonymous_id ) {
    // Set during client creation, before the server thread runs; the lock
    // still keeps an assertion's post on another thread from reading it half
    // written. Without a created record there is no post to guard (and maybe
    // no mutex yet).
    const bool locked = analytics.event.type == JSON_VALUE_TYPE_OBJECT;
    if ( locked ) {
        MutexLock( MUTEX_ANALYTICS );
    }
    int32_t result = MStringCopy( &analytics.anonymous_id, anonymous_id );
    if ( locked ) {
        MutexUnlock( MUTEX_ANALYTICS );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsSetStatsUrl( const MString *url ) {
    int32_t result = MStringIsEmpty( url ) ? MStringCopyChars( &analytics.stats_url, ANALYTICS_STATS_URL_DEFAULT )
                                           : MStringCopy( &analytics.stats_url, url );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The post itself; mutex 23 is held.
static int32_t AnalyticsPostLocked( const char *name, const JsonValue *data, MString *error ) {
    if ( analytics.event_counter == INT32_MAX ) {
        // Only a folder full of numbers from a foreign hand gets here.
        if ( error != NULL && MStringPrintf2( false, error, "No event number is left for the event '%s'.", name ) !=
                                  SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // A failed post still uses up its number.
    const int32_t number = analytics.event_counter;
    analytics.event_counter += 1;
    if ( MStringPrintf2( true, &analytics.event_path, "%s/event-%010d.json", MStringText( &app.path_analytics ),
                         (int)number ) != SUCCESS ||
         GetUtcTimeAsString( &analytics.local_time_utc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    JsonValue *event = &analytics.event;
    if ( JsonModifyOrInsertElementFX( event, "name", JSON_VALUE_TYPE_STRING, -1, name, NULL ) != SUCCESS ||
         JsonModifyOrInsertElementFX( event, "local_time_utc", JSON_VALUE_TYPE_STRING, -1,
                                      MStringText( &analytics.local_time_utc ), NULL ) != SUCCESS ||
         JsonModifyOrInsertElementFX( event, "anonymous_id", JSON_VALUE_TYPE_STRING, -1,
                                      MStringText( &analytics.anonymous_id ), NULL ) != SUCCESS ||
         JsonModifyOrInsertElementFX( event, "data", JSON_VALUE_TYPE_OBJECT, -1, NULL, data ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Through a temporary file in the same folder: a crash in the middle never
    // leaves half an event under the event's name.
    if ( JsonValueWrite( event, &analytics.event_path, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsPost( const char *name, const JsonValue *data, MString *error ) {
    M_ASSERT( name != NULL && data != NULL );
    // The record is created and destroyed on the main thread while no other
    // thread of ours runs, so this look needs no lock. Early in start-up or
    // late in shutdown (an assertion then) there is nowhere to write to.
    if ( analytics.event.type != JSON_VALUE_TYPE_OBJECT ) {
        if ( error != NULL &&
             MStringPrintf2( false, error, "Analytics are not running: the event '%s' was not written.", name ) !=
                 SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // "data" is an object once and for all: the event file's readers rely on it.
    M_ASSERT( data->type == JSON_VALUE_TYPE_OBJECT );
    MutexLock( MUTEX_ANALYTICS );
    int32_t result = AnalyticsPostLocked( name, data, error );
    MutexUnlock( MUTEX_ANALYTICS );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsPostAppStart( MString *error ) {
    if ( AnalyticsPost( "app_start", &analytics.system_info, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AnalyticsSystemInfoPut( const char *key, const JsonValue *value ) {
    if ( analytics.system_info.type != JSON_VALUE_TYPE_OBJECT ) {
        return SUCCESS;
    }
    // Beside "system_info", not inside it: a reader of the event finds
    // "gpu_info" and "display_info" at the top of its data. Changed in place,
    // a member already there keeps its position.
    if ( JsonModifyOrInsertElementFX( &analytics.system_info, key, value->type, -1, NULL, value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
