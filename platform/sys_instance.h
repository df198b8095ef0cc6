// One running game per appdata folder.
//
// The first process takes an exclusive lock on a lock file inside the appdata
// folder and keeps it until it ends; the lock dies with the process, so a crash
// never leaves a stale lock behind. A second process learns that the lock is
// taken without waiting and without writing a byte: the lock file is opened,
// never truncated or written.
#pragma once

#include <cstddef>
#include <cstdint>

#define SYS_INSTANCE_LOCK_NONE -1

// Result of SysInstanceLockAcquire.
#define SYS_INSTANCE_ACQUIRED 0  // this process now holds the lock
#define SYS_INSTANCE_TAKEN 1     // another process holds it
#define SYS_INSTANCE_FAILED 2    // the lock file could not be opened or locked

// Tries to take the lock on the file at path (created empty when missing).
// On SYS_INSTANCE_ACQUIRED, *lock receives the handle to hand back to
// SysInstanceLockRelease; otherwise it is SYS_INSTANCE_LOCK_NONE and
// *platform_error holds the platform's error number for SYS_INSTANCE_FAILED.
int32_t SysInstanceLockAcquire( const char *path, int32_t *lock, uint32_t *platform_error );

// Gives the lock up and closes its handle; SYS_INSTANCE_LOCK_NONE does nothing.
// Leaves *lock at SYS_INSTANCE_LOCK_NONE.
void SysInstanceLockRelease( int32_t *lock );

// Words for the platform error of SYS_INSTANCE_FAILED ("Permission denied", "a
// folder is in its place", "a symbolic link is in its place"), cut to fit size
// bytes with the NUL.
void SysInstanceLockDescribeError( uint32_t platform_error, char *text, size_t size );
