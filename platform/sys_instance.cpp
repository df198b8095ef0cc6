#include "sys_instance.h"

#include "sys_file.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int32_t SysInstanceLockAcquire( const char *path, int32_t *lock, uint32_t *platform_error ) {
    *lock = SYS_INSTANCE_LOCK_NONE;
    *platform_error = 0;
    // O_CREAT without O_TRUNC: the file of a running first instance is opened
    // as it is, so looking at the lock changes nothing of that instance.
    // O_NOFOLLOW: a link in the lock file's place would have us create a file
    // wherever it points.
    int fd;
    do {
        fd = open( path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644 );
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

void SysInstanceLockDescribeError( uint32_t platform_error, char *text, size_t size ) {
    if ( size == 0 ) {
        return;
    }
    // The two ways something else can stand where the lock file belongs get
    // words of their own; the system's texts for them point nowhere useful.
    if ( platform_error == ELOOP ) {
        snprintf( text, size, "a symbolic link is in its place" );
        return;
    }
    if ( platform_error == EISDIR ) {
        snprintf( text, size, "a folder is in its place" );
        return;
    }
    SysErrorDescribe( platform_error, text, size );
}
