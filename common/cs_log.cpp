// The log writers.
#include "cs_log.h"

#include <atomic>
#include <cstdio>

#include "cs_error.h"
#include "cs_threads.h"
#include "sys_file.h"

static const error_module_t error_module[] = { "common\\cs_log.cpp" };

#define LOG_SPACES_PIECE 64

static const char log_spaces[ LOG_SPACES_PIECE + 1 ] =
    "                                                                ";

// Formatted log lines go through a stack buffer this large; a longer line is
// formatted again into a heap buffer of its exact size, never cut.
#define LOG_PRINTF_BUFFER_SIZE 1024

static std::atomic<uint64_t> log_failed_writes{ 0 };

static void LogCountFailure( void ) {
    log_failed_writes.fetch_add( 1, std::memory_order_relaxed );
}

FILE *LogOpen( const MString *path ) {
    return SysFileOpen( MStringText( path ), "wb" );
}

void LogClose( FILE *file ) {
    if ( file != NULL ) {
        SysFileClose( file );
    }
}

// Loops over slices of the blank buffer: 150 blanks go out as 64, 64, then 22, and the result is
// 22. A count of zero or less writes nothing and returns 0.
int32_t LogWriteSpaces( FILE *file, int32_t count ) {
    int32_t result = 0;
    while ( count > 0 ) {
        const int32_t piece = count < LOG_SPACES_PIECE ? count : LOG_SPACES_PIECE;
        if ( SysFileWrite( file, log_spaces, (size_t)piece ) != (size_t)piece ) {
            LogCountFailure();
            return -1;
        }
        result = piece;
        count -= piece;
    }
    return result;
}

int32_t LogMString( void *file, const MString *text ) {
    FILE *log = (FILE *)file;
    M_ASSERT( log != NULL );
    const size_t length = text != NULL && text->len > 0 ? (size_t)text->len : 0;
    if ( length > 0 && SysFileWrite( log, MStringText( text ), length ) != length ) {
        LogCountFailure();
    }
    // The flush runs even when nothing was written. Neither failure changes the return value; each
    // only raises the counter.
    if ( SysFileFlush( log ) != 0 ) {
        LogCountFailure();
    }
    return SUCCESS;
}

int32_t LogStampedVPrintf( FILE *file, const char *stamp_format, long long stamp, const char *format,
                           va_list arguments ) {
    M_ASSERT( file != NULL && "log_message_pointer" );
    M_ASSERT( format != NULL && "format" );
    // The stamp goes through LogPrintf, so it is flushed on its own. If it fails, the text is not
    // written at all.
    if ( LogPrintf( file, stamp_format, stamp ) < 0 ) {
        return -1;
    }
    return LogVPrintf( file, format, arguments ) < 0 ? -1 : 0;
}

int32_t LogVPrintf( FILE *file, const char *format, va_list arguments ) {
    M_ASSERT( file != NULL && format != NULL );
    char buffer[ LOG_PRINTF_BUFFER_SIZE ];
    va_list again;
    // The first vsnprintf consumes the argument list, so the heap pass below formats again from
    // this copy.
    va_copy( again, arguments );
    int32_t length = vsnprintf( buffer, sizeof( buffer ), format, arguments );
    int32_t result = length;
    // A negative length is a formatting error: nothing is written, and the negative result is
    // returned and counted. A 1500-character line misses the 1024-byte buffer, which holds 1023
    // characters plus the terminator, so it is formatted again into 1501 heap bytes and 1500 of
    // them are written.
    if ( length >= 0 && length < (int32_t)sizeof( buffer ) ) {
        if ( SysFileWrite( file, buffer, (size_t)length ) != (size_t)length ) {
            result = -1;
        }
    } else if ( length >= 0 ) {
        char *line = (char *)TrackedMalloc( (uint32_t)length + 1 );
        if ( line == NULL ) {
            result = -1;
        } else {
            vsnprintf( line, (size_t)length + 1, format, again );
            if ( SysFileWrite( file, line, (size_t)length ) != (size_t)length ) {
                result = -1;
            }
            TrackedFree( line );
        }
    }
    va_end( again );
    if ( result < 0 ) {
        LogCountFailure();
    }
    // The flush follows every call, failed or not, and its own failure is counted by LogFlush
    // rather than changing the result.
    LogFlush( file );
    return result;
}

int32_t LogPrintf( FILE *file, const char *format, ... ) {
    va_list arguments;
    va_start( arguments, format );
    const int32_t result = LogVPrintf( file, format, arguments );
    va_end( arguments );
    return result;
}

void LogFlush( FILE *file ) {
    if ( SysFileFlush( file ) != 0 ) {
        LogCountFailure();
    }
}

uint64_t LogFailedWriteCount( void ) {
    // Relaxed load of the counter that every thread adds to; it is a tally, so no ordering with
    // the writes is needed.
    return log_failed_writes.load( std::memory_order_relaxed );
}
