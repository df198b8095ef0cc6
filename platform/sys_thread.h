// Threads, thread identifiers, owner-checked mutexes, a private lock, the
// monotonic clock and sleeping: the game's only door to the POSIX thread calls.
//
// Results of the int32 functions are 0 on success, one of the negative
// SYS_THREAD_ERROR_ values below, or the platform's (positive) error number.
#pragma once

#include <cstdint>

#define SYS_THREAD_ERROR_NOT_OWNER ( -1 )  // an unlock by a thread that does not own the mutex
#define SYS_THREAD_ERROR_ABANDONED ( -2 )  // the owner ended while holding the mutex

// The calling thread's identifier: unique among the live threads of the process,
// never 0, cheap to query (cached per thread after the first call).
uint32_t SysThreadCurrentId( void );

// A thread that runs start( argument ) and ends on its own; nobody joins it.
int32_t SysThreadStartDetached( void ( *start )( void * ), void *argument );

// A thread that someone waits for with SysThreadJoin. The handle is only
// meaningful to these two functions.
typedef uint64_t sys_thread_handle_t;
int32_t SysThreadStartJoinable( void ( *start )( void * ), void *argument, sys_thread_handle_t *handle );
int32_t SysThreadJoin( sys_thread_handle_t handle );

// A mutex owned by the thread that locked it. The owner may lock it again (the
// locks nest and need as many unlocks); an unlock by any other thread is refused
// with SYS_THREAD_ERROR_NOT_OWNER. If the owner ends while holding it, the next
// lock reports SYS_THREAD_ERROR_ABANDONED (and leaves the mutex unusable).
struct SysMutex;
// Null when the platform refuses (the handle is a platform object, not game memory).
SysMutex *SysMutexCreate( void );
void SysMutexDestroy( SysMutex *mutex );
int32_t SysMutexLock( SysMutex *mutex );
int32_t SysMutexUnlock( SysMutex *mutex );

// Locks for one module's private use that exist before anything is created and
// never go away, so they work from the first line of main to the last exit
// handler. They nest on the owning thread: a fatal assertion raised while its
// holder is inside still gets through.
#define SYS_PRIVATE_LOCK_ERROR_TEXT 0
#define SYS_PRIVATE_LOCK_QTY 1
void SysPrivateLockAcquire( int32_t number );
void SysPrivateLockRelease( int32_t number );

// Nanoseconds of a clock that never goes back and does not follow the wall clock.
uint64_t SysClockNanoseconds( void );
void SysSleepMilliseconds( uint32_t milliseconds );
// Gives the rest of the time slice to another thread.
void SysThreadYield( void );
