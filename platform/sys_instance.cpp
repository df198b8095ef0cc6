#include "sys_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int32_t SysInstanceLockAcquire( const char *path, int32_t *lock, uint32_t *platform_error ) {
    *lock = SYS_INSTANCE_LOCK_NONE;
    *platform_error = 0;
    // O_CREAT without O_TRUNC: the file of a running first instance is opened
    // as it is, so looking at the lock changes nothing of that instance.
    int fd;
    do {
        fd = open( path, O_RDWR | O_CREAT | O_CLOEXEC, 0644 );
    } while ( fd < 0 && errno == EINTR );
    if ( fd < 0 ) {
        *platform_error = (uint32_t)errno;
        return SYS_INSTANCE_FAILED;
    }
    int result;
    do {
        result = flock( fd, LOCK_EX | LOCK_NB );
    } while ( result != 0 && errno == EINTR );
    if ( result != 0 ) {
        int error = errno;
        close( fd );
        if ( error == EWOULDBLOCK ) {
            return SYS_INSTANCE_TAKEN;
        }
        *platform_error = (uint32_t)error;
        return SYS_INSTANCE_FAILED;
    }
    *lock = fd;
    return SYS_INSTANCE_ACQUIRED;
}

void SysInstanceLockRelease( int32_t *lock ) {
    if ( *lock == SYS_INSTANCE_LOCK_NONE ) {
        return;
    }
    // The lock file stays: removing it would let a third process lock a new
    // file while a second still holds the old one open.
    flock( *lock, LOCK_UN );
    close( *lock );
    *lock = SYS_INSTANCE_LOCK_NONE;
}
