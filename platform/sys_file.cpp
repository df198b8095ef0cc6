#include "sys_file.h"

#include <cerrno>
#include <cstdlib>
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
    FILE *file = fopen( system_path.c_str(), mode );
    if ( file == nullptr ) {
        return nullptr;
    }
    // fopen happily opens a folder for reading here; every read would then fail
    // with a message that points nowhere near the real problem.
    struct stat info;
    if ( fstat( fileno( file ), &info ) != 0 || S_ISDIR( info.st_mode ) ) {
        fclose( file );
        errno = EISDIR;
        return nullptr;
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
