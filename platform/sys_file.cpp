#include "sys_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The system's spelling of a game path. A std::string, not game memory: it
// lives for one call and must not show up in the tracked allocator's counts of
// the records that asked.
std::string SystemPath( const char *path ) {
    std::string converted( path != nullptr ? path : "" );
    for ( char &c : converted ) {
        if ( c == '\\' ) {
            c = '/';
        }
    }
    return converted;
}

}  // namespace

FILE *SysFileOpen( const char *path, const char *mode ) {
    const std::string system_path = SystemPath( path );
    int flags;
    if ( strcmp( mode, "rb" ) == 0 ) {
        flags = O_RDONLY;
    } else if ( strcmp( mode, "wb" ) == 0 ) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    } else if ( strcmp( mode, "r+b" ) == 0 ) {
        flags = O_RDWR;
    } else if ( strcmp( mode, "w+b" ) == 0 ) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    // Opened without blocking, so that a pipe or a device put where a file
    // should be is refused here instead of waiting forever for a writer (a
    // truncation only ever affects regular files, so nothing is lost by
    // looking after the open).
    int fd;
    do {
        fd = open( system_path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666 );
    } while ( fd < 0 && errno == EINTR );
    if ( fd < 0 ) {
        return nullptr;
    }
    // A folder, pipe, socket or device is not a file the game can read or
    // write whole; fopen would even open a folder for reading, and every read
    // would fail with a message pointing nowhere near the real problem.
    struct stat info;
    const bool looked = fstat( fd, &info ) == 0;
    if ( !looked || !S_ISREG( info.st_mode ) ) {
        const int refusal = !looked ? errno : S_ISDIR( info.st_mode ) ? EISDIR : EINVAL;
        close( fd );
        errno = refusal;
        return nullptr;
    }
    const int status = fcntl( fd, F_GETFL );
    if ( status < 0 || fcntl( fd, F_SETFL, status & ~O_NONBLOCK ) != 0 ) {
        const int saved = errno;
        close( fd );
        errno = saved;
        return nullptr;
    }
    FILE *file = fdopen( fd, mode );
    if ( file == nullptr ) {
        const int saved = errno;
        close( fd );
        errno = saved;
    }
    return file;
}

FILE *SysFileCreateExclusive( const char *path, bool *already_exists ) {
    *already_exists = false;
    const std::string system_path = SystemPath( path );
    const int fd = open( system_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 );
    if ( fd < 0 ) {
        *already_exists = ( errno == EEXIST );
        return nullptr;
    }
    FILE *file = fdopen( fd, "wb" );
    if ( file == nullptr ) {
        const int saved = errno;
        close( fd );
        unlink( system_path.c_str() );
        errno = saved;
    }
    return file;
}

int32_t SysFileClose( FILE *file ) {
    return fclose( file ) == 0 ? 0 : errno;
}

size_t SysFileRead( FILE *file, void *buffer, size_t count ) {
    return fread( buffer, 1, count, file );
}

size_t SysFileWrite( FILE *file, const void *bytes, size_t count ) {
    // An unbuffered stream may report every byte as written although the
    // system refused them; only the error flag tells. It is sticky, so it is
    // cleared first to judge this write alone.
    clearerr( file );
    const size_t written = fwrite( bytes, 1, count, file );
    if ( ferror( file ) ) {
        return written < count ? written : 0;
    }
    return written;
}

bool SysFileAtEnd( FILE *file ) {
    return feof( file ) != 0;
}

int32_t SysFileSeek( FILE *file, int64_t offset, int32_t origin ) {
    const int whence = origin == SYS_FILE_SEEK_END ? SEEK_END : SEEK_SET;
    return fseeko( file, (off_t)offset, whence ) == 0 ? 0 : errno;
}

int64_t SysFileTell( FILE *file ) {
    const off_t position = ftello( file );
    return position < 0 ? -1 : (int64_t)position;
}

int32_t SysFileFlush( FILE *file ) {
    return fflush( file ) == 0 ? 0 : errno;
}

int32_t SysFileStartWriteback( FILE *file ) {
    if ( fflush( file ) != 0 ) {
        return errno;
    }
#ifdef __linux__
    if ( sync_file_range( fileno( file ), 0, 0, SYNC_FILE_RANGE_WRITE ) != 0 && errno != EINVAL && errno != ESPIPE ) {
        return errno;
    }
#endif
    return 0;
}

int32_t SysFileSync( FILE *file ) {
    if ( fflush( file ) != 0 ) {
        return errno;
    }
    // Pipes and some special files cannot be synced; their bytes are as
    // far as they will ever get.
    if ( fsync( fileno( file ) ) != 0 && errno != EINVAL && errno != EROFS ) {
        return errno;
    }
    return 0;
}

int32_t SysFileRename( const char *from, const char *to ) {
    const std::string system_from = SystemPath( from );
    const std::string system_to = SystemPath( to );
    return rename( system_from.c_str(), system_to.c_str() ) == 0 ? 0 : errno;
}

int32_t SysFileRemove( const char *path ) {
    const std::string system_path = SystemPath( path );
    return unlink( system_path.c_str() ) == 0 ? 0 : errno;
}

void SysErrorDescribe( uint32_t error, char *text, size_t size ) {
    if ( size == 0 ) {
        return;
    }
    // The GNU strerror_r may hand back a static text instead of filling ours.
    char buffer[ 256 ];
    buffer[ 0 ] = 0;
    const char *description = strerror_r( (int)error, buffer, sizeof( buffer ) );
    if ( description == nullptr || *description == 0 ) {
        snprintf( buffer, sizeof( buffer ), "error %lu", (unsigned long)error );
        description = buffer;
    }
    snprintf( text, size, "%s", description );
}

int32_t SysCurrentFolder( char *text, size_t size ) {
    if ( getcwd( text, size ) == nullptr ) {
        const int error = errno;
        if ( size > 0 ) {
            text[ 0 ] = 0;
        }
        return error;
    }
    return 0;
}

uint32_t SysFileProcessTag( void ) {
    return (uint32_t)getpid();
}

int32_t SysFolderCreate( const char *path, uint32_t *error_code ) {
    const std::string system_path = SystemPath( path );
    if ( mkdir( system_path.c_str(), 0777 ) == 0 ) {
        *error_code = 0;
        return SYS_FOLDER_CREATED;
    }
    const int code = errno;
    *error_code = (uint32_t)code;
    if ( code == EEXIST ) {
        return SYS_FOLDER_ALREADY_EXISTS;
    }
    // A plain file on the way is as much a missing parent as no entry at all.
    if ( code == ENOENT || code == ENOTDIR ) {
        return SYS_FOLDER_PARENT_MISSING;
    }
    return SYS_FOLDER_FAILED;
}

int32_t SysPathGetKind( const char *path, bool *is_folder, uint32_t *error_code ) {
    const std::string system_path = SystemPath( path );
    struct stat info;
    if ( stat( system_path.c_str(), &info ) != 0 ) {
        *is_folder = false;
        *error_code = (uint32_t)errno;
        return errno;
    }
    *is_folder = S_ISDIR( info.st_mode );
    *error_code = 0;
    return 0;
}
