// The log writers: small functions over C runtime files, used by the logs
// ("common.log", "client.log", "server.log") and by every dumper.
//
// Logs are diagnostics. A write to a log that fails (full disk, closed pipe)
// is counted and dropped: it must never take the game down or turn into an
// error the caller has to handle.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "cs_mstring.h"

// Opens a log for writing, truncating it. NULL when it cannot be opened.
FILE *LogOpen( const MString *path );
// Closes a log opened by LogOpen (NULL: nothing).
void LogClose( FILE *file );

// count blanks, written in pieces of at most 64; stops at the first failed
// write. Returns the last write's result: >= 0 written, negative failed.
int32_t LogWriteSpaces( FILE *file, int32_t count );
// Writes the text (NULL or empty writes nothing) and flushes the file. Always
// returns 0, which lets it serve as a stream flush function whose context is
// the FILE.
int32_t LogMString( void *file, const MString *text );
// Formatted text, then a flush. Returns the print result: negative when the
// write failed (also counted).
int32_t LogPrintf( FILE *file, const char *format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );
int32_t LogVPrintf( FILE *file, const char *format, va_list arguments );
// A script host's log line: the stamp (a printf format of one long long, the
// host's tick or frame) and then the formatted text. Negative when a write
// failed.
int32_t LogStampedVPrintf( FILE *file, const char *stamp_format, long long stamp, const char *format,
                           va_list arguments );
// Flushes after a dumper's write; a failure is counted.
void LogFlush( FILE *file );

// Log writes that failed since start-up (any thread).
uint64_t LogFailedWriteCount( void );
