#include "cs_mutex_array.h"

#include "cs_error.h"
#include "cs_threads.h"
#include "sys_thread.h"

#if VELDMOOR_MUTEX_DELAYS
#include <atomic>
#include <cstdlib>
#include <cstring>
#endif

static const error_module_t error_module[] = { "common\\cs_mutex_array.cpp", "Failed to create mutex." };

static int32_t mutex_count = 0;
static SysMutex **mutex_handles = NULL;

#if VELDMOOR_MUTEX_DELAYS
// A test build's way to shake the hand-offs between threads: with
// VELDMOOR_MUTEX_DELAYS set in the environment when the array is made, every
// lock and unlock of a numbered mutex is followed by a short wait of random
// length, so that another thread gets in where, on an idle machine, it would
// almost never be. A test that passes only because one thread usually wins
// fails here. Each thread draws from its own generator: the delays add no
// sharing of their own between the threads they shake.
static std::atomic<bool> delays_on{ false };
#define MUTEX_DELAY_MAX_MICROSECONDS 200
#define MUTEX_DELAY_LONG_MAX_MICROSECONDS 2000

static void MutexDelay( void ) {
    if ( ! delays_on.load( std::memory_order_relaxed ) ) {
        return;
    }
    static thread_local uint32_t state = 0;
    if ( state == 0 ) {
        state = SysThreadCurrentId() * 2654435761u ^ (uint32_t)SysClockNanoseconds();
        if ( state == 0 ) {
            state = 1;
        }
    }
    // xorshift32
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const uint32_t draw = state;
    const uint32_t kind = draw & 15;
    if ( kind < 8 ) {
        return;  // half the hand-offs still run back to back
    }
    if ( kind < 12 ) {
        SysThreadYield();
        return;
    }
    // Now and then a wait long enough for the other thread to go through a
    // whole step of its own (a frame's interpretation, a builder's pass) in
    // between. It yields rather than sleeps: a sleep's granularity on a
    // loaded machine is far above these few microseconds.
    const uint32_t longest = kind < 15 ? MUTEX_DELAY_MAX_MICROSECONDS : MUTEX_DELAY_LONG_MAX_MICROSECONDS;
    const uint64_t wait = (uint64_t)( ( draw >> 4 ) % ( longest + 1 ) ) * 1000u;
    const uint64_t start = SysClockNanoseconds();
    while ( SysClockNanoseconds() - start < wait ) {
        SysThreadYield();
    }
}
#else
static inline void MutexDelay( void ) {}
#endif

int32_t MutexArrayCreate( void ) {
    mutex_count = 0;
#if VELDMOOR_MUTEX_DELAYS
    const char *delays = getenv( "VELDMOOR_MUTEX_DELAYS" );
    delays_on.store( delays != NULL && delays[ 0 ] != '\0' && strcmp( delays, "0" ) != 0 );
#endif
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
    MutexDelay();
}

void MutexUnlock( int32_t number ) {
    M_ASSERT( number >= 0 && number < mutex_count );
    M_ASSERT( mutex_handles[ number ] != NULL );
    int32_t result = SysMutexUnlock( mutex_handles[ number ] );
    // Only the owner may unlock: the worker hand-off depends on it.
    M_ASSERT( result != SYS_THREAD_ERROR_NOT_OWNER );
    M_ASSERT( result == 0 );
    MutexDelay();
}
