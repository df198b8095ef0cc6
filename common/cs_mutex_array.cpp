#include "cs_mutex_array.h"

#include "cs_error.h"
#include "cs_threads.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_mutex_array.cpp", "Failed to create mutex." };

static int32_t mutex_count = 0;
static SysMutex **mutex_handles = NULL;

int32_t MutexArrayCreate( void ) {
    mutex_count = 0;
    mutex_handles = (SysMutex **)TrackedMalloc( MUTEX_QTY * sizeof( SysMutex * ) );
    if ( mutex_handles == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( int32_t number = 0; number < MUTEX_QTY; number++ ) {
        mutex_handles[ number ] = NULL;
    }
    mutex_count = MUTEX_QTY;
    for ( int32_t number = 0; number < MUTEX_QTY; number++ ) {
        mutex_handles[ number ] = SysMutexCreate();
        if ( mutex_handles[ number ] == NULL ) {
            // The ones made so far are closed by MutexArrayDestroy at shutdown.
            ERROR_PUSH( 100 );
            return 1;
        }
    }
    return SUCCESS;
}

void MutexArrayDestroy( void ) {
    if ( mutex_handles == NULL ) {
        mutex_count = 0;
        return;
    }
    for ( int32_t number = 0; number < mutex_count; number++ ) {
        if ( mutex_handles[ number ] != NULL ) {
            SysMutexDestroy( mutex_handles[ number ] );
            mutex_handles[ number ] = NULL;
        }
    }
    TrackedFree( mutex_handles );
    mutex_handles = NULL;
    mutex_count = 0;
}

void MutexLock( int32_t number ) {
    M_ASSERT( number >= 0 && number < mutex_count );
    M_ASSERT( mutex_handles[ number ] != NULL );
    int32_t result = SysMutexLock( mutex_handles[ number ] );
    // An owner that ended while holding the mutex left its data half-changed.
    M_ASSERT( result != SYS_THREAD_ERROR_ABANDONED );
    M_ASSERT( result == 0 );
}

void MutexUnlock( int32_t number ) {
    M_ASSERT( number >= 0 && number < mutex_count );
    M_ASSERT( mutex_handles[ number ] != NULL );
    int32_t result = SysMutexUnlock( mutex_handles[ number ] );
    // Only the owner may unlock: the worker hand-off depends on it.
    M_ASSERT( result != SYS_THREAD_ERROR_NOT_OWNER );
    M_ASSERT( result == 0 );
}
