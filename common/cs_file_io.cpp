// Whole text files into one fixed buffer.
#include "cs_file_io.h"

#include "cs_error.h"
#include "cs_threads.h"
#include "sys_file.h"

// Holds only the path, so this file pushes only the built-in kinds (memory and trace here), never
// 100 or above.
static const error_module_t error_module[] = { "common\\cs_file_io.cpp" };

void FileIoInit( FileIo *io ) {
    io->data = NULL;
    io->size = 0;
    MStringInit( &io->error_message );
    MStringInit( &io->file_name );
}

int32_t FileIoCreate( FileIo *io ) {
    // Init runs first, so when the allocation fails the record is left as FileIoInit leaves it,
    // with a null buffer.
    FileIoInit( io );
    io->data = (uint8_t *)TrackedMalloc( FILE_IO_BUFFER_SIZE );
    if ( io->data == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

// Reads the file into data; returns the reason of the first problem, or NULL.
static const char *FileIoLoad( FileIo *io, int32_t *size ) {
    FILE *handle = SysFileOpen( MStringText( &io->file_name ), "rb" );
    if ( handle == NULL ) {
        return "failed to open file";
    }
    const char *reason = NULL;
    int64_t length = -1;
    // Measures by seeking to the end and reading the position, then rewinds. A file of 256,001
    // bytes stops at "file too big" before any read, and an empty file skips the read.
    if ( SysFileSeek( handle, 0, SYS_FILE_SEEK_END ) != 0 ) {
        reason = "failed to seek";
    } else if ( ( length = SysFileTell( handle ) ) < 0 ) {
        reason = "failed to tell";
    } else if ( SysFileSeek( handle, 0, SYS_FILE_SEEK_SET ) != 0 ) {
        reason = "failed to seek";
    } else if ( length > FILE_IO_BUFFER_SIZE ) {
        reason = "file too big";
    } else if ( length > 0 && SysFileRead( handle, io->data, (size_t)length ) != (size_t)length ) {
        reason = "failed to read";
    }
    // The handle is closed whatever happened before, but a close failure is reported only when
    // nothing failed earlier.
    if ( SysFileClose( handle ) != 0 && reason == NULL ) {
        reason = "failed to close on read";
    }
    *size = (int32_t)length;
    return reason;
}

int32_t FileIoRead( FileIo *io, const MString *path ) {
    M_ASSERT( io->data != NULL );
    // file_name changes even when the load then fails, so the message names the file just tried.
    if ( MStringCopy( &io->file_name, path ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t size = 0;
    const char *reason = FileIoLoad( io, &size );
    if ( reason != NULL ) {
        if ( MStringPrintf2( true, &io->error_message, "'%s': %s", MStringText( &io->file_name ), reason ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Bytes past size in data still hold whatever an earlier, longer file left there.
    io->size = size;
    return SUCCESS;
}

void FileIoDestroy( FileIo *io ) {
    TrackedFree( io->data );
    MStringDestroy( &io->error_message );
    MStringDestroy( &io->file_name );
    FileIoInit( io );
}
