#include "sys_thread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static_assert( sizeof( pthread_t ) <= sizeof( sys_thread_handle_t ), "pthread_t must fit the handle" );

uint32_t SysThreadCurrentId( void ) {
    // The kernel's thread id is positive and unique among live threads; 0 is
    // never handed out, which lets the descriptors use 0 as "free".
    static thread_local uint32_t id = 0;
    if ( id == 0 ) {
        id = (uint32_t)syscall( SYS_gettid );
    }
    return id;
}

namespace {

struct ThreadStart {
    void ( *start )( void * );
    void *argument;
};

void *ThreadEntry( void *raw ) {
    // Copy and release the start record before running: the thread may run for
    // the rest of the process.
    ThreadStart start = *(ThreadStart *)raw;
    free( raw );
    start.start( start.argument );
    return nullptr;
}

int32_t StartThread( void ( *start )( void * ), void *argument, bool detached, pthread_t *out ) {
    // The start record is platform bookkeeping, like the thread's own stack, so
    // it does not go through the game's tracked allocator.
    ThreadStart *record = (ThreadStart *)malloc( sizeof( ThreadStart ) );
    if ( record == nullptr ) {
        return ENOMEM;
    }
    record->start = start;
    record->argument = argument;
    pthread_attr_t attributes;
    int result = pthread_attr_init( &attributes );
    if ( result != 0 ) {
        free( record );
        return result;
    }
    pthread_attr_setdetachstate( &attributes, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE );
    pthread_t thread;
    result = pthread_create( &thread, &attributes, ThreadEntry, record );
    pthread_attr_destroy( &attributes );
    if ( result != 0 ) {
        free( record );
        return result;
    }
    if ( out != nullptr ) {
        *out = thread;
    }
    return 0;
}

}  // namespace

int32_t SysThreadStartDetached( void ( *start )( void * ), void *argument ) {
    return StartThread( start, argument, true, nullptr );
}

int32_t SysThreadStartJoinable( void ( *start )( void * ), void *argument, sys_thread_handle_t *handle ) {
    pthread_t thread;
    int32_t result = StartThread( start, argument, false, &thread );
    if ( result == 0 ) {
        *handle = (sys_thread_handle_t)thread;
    }
    return result;
}

int32_t SysThreadJoin( sys_thread_handle_t handle ) {
    return pthread_join( (pthread_t)handle, nullptr );
}

struct SysMutex {
    pthread_mutex_t mutex;
};

SysMutex *SysMutexCreate( void ) {
    SysMutex *mutex = (SysMutex *)malloc( sizeof( SysMutex ) );
    if ( mutex == nullptr ) {
        return nullptr;
    }
    // Recursive gives the nesting and, in glibc, the owner check on unlock;
    // robust makes a lock after the owner's death report it instead of hanging.
    pthread_mutexattr_t attributes;
    if ( pthread_mutexattr_init( &attributes ) != 0 ) {
        free( mutex );
        return nullptr;
    }
    int result = pthread_mutexattr_settype( &attributes, PTHREAD_MUTEX_RECURSIVE );
    if ( result == 0 ) result = pthread_mutexattr_setrobust( &attributes, PTHREAD_MUTEX_ROBUST );
    if ( result == 0 ) result = pthread_mutex_init( &mutex->mutex, &attributes );
    pthread_mutexattr_destroy( &attributes );
    if ( result != 0 ) {
        free( mutex );
        return nullptr;
    }
    return mutex;
}

void SysMutexDestroy( SysMutex *mutex ) {
    if ( mutex == nullptr ) {
        return;
    }
    pthread_mutex_destroy( &mutex->mutex );
    free( mutex );
}

int32_t SysMutexLock( SysMutex *mutex ) {
    int result = pthread_mutex_lock( &mutex->mutex );
    if ( result == EOWNERDEAD ) {
        // We now own a mutex whose data was left half-changed. Nobody can vouch
        // for it, so it stays unusable; the caller treats this as fatal.
        pthread_mutex_unlock( &mutex->mutex );
        return SYS_THREAD_ERROR_ABANDONED;
    }
    if ( result == ENOTRECOVERABLE ) {
        return SYS_THREAD_ERROR_ABANDONED;
    }
    return result;
}

int32_t SysMutexUnlock( SysMutex *mutex ) {
    int result = pthread_mutex_unlock( &mutex->mutex );
    return result == EPERM ? SYS_THREAD_ERROR_NOT_OWNER : result;
}

static pthread_mutex_t private_locks[ SYS_PRIVATE_LOCK_QTY ] = { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP };

void SysPrivateLockAcquire( int32_t number ) {
    if ( number < 0 || number >= SYS_PRIVATE_LOCK_QTY ) {
        abort();
    }
    pthread_mutex_lock( &private_locks[ number ] );
}

void SysPrivateLockRelease( int32_t number ) {
    if ( number < 0 || number >= SYS_PRIVATE_LOCK_QTY ) {
        abort();
    }
    pthread_mutex_unlock( &private_locks[ number ] );
}

uint64_t SysClockNanoseconds( void ) {
    struct timespec now;
    clock_gettime( CLOCK_MONOTONIC, &now );
    return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
}

void SysSleepMilliseconds( uint32_t milliseconds ) {
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = (long)( milliseconds % 1000 ) * 1000000l;
    // A signal may cut the sleep short; sleep on for what is left.
    while ( nanosleep( &wait, &wait ) != 0 && errno == EINTR ) {
    }
}

void SysThreadYield( void ) {
    sched_yield();
}
