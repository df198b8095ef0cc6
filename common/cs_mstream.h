// MStream: the one output stream of the game, over either an open file or a
// caller's flush function with an in-memory buffer. The JSON writer, the
// toolchain's dump files, replay files, web-request bodies and every debug
// dump write through it. A file stream can also read.
//
// A flush-function stream gathers small writes and hands them to its function
// in pieces of at least STREAM_FLUSH_THRESHOLD bytes, and the rest at close, so
// that the function (usually a file write with a flush) runs rarely.
//
// Problems of the file go into the caller's error text (see cs_mfile.h) and the
// call returns SUCCESS; a failing flush function, string operation or
// formatting returns 1 with a trace frame. Misuse (opening an open stream,
// writing to a closed one, reading from a non-file stream) is fatal.
//
// Dump convention, followed by every dumper of the game: a dump starts with
// as many blanks as the indentation, then the record's text; nested records
// are dumped at indentation + 4; a member's label is right-aligned in a field
// as wide as the indentation ("% *s: "); a container writes one header line in
// parentheses, then one line per element; the file is flushed after every
// write, so a log is complete up to its last line when the process dies.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_mfile.h"
#include "cs_mstring.h"

#define STREAM_TYPE_CLOSED 0
#define STREAM_TYPE_FILE 1
#define STREAM_TYPE_FLUSH_FUNCTION 2

#define STREAM_FLUSH_THRESHOLD 14000

// Receives the buffered text; 0 on success, non-zero on failure.
typedef int32_t ( *stream_flush_function_t )( void *context, const MString *text );

struct MStream {
    uint8_t type;  // STREAM_TYPE_*
    uint8_t mode;  // file: MFILE_ACCESS_TYPE_READ or _WRITE_NEW; flush function: 1
    MFile file;
    stream_flush_function_t stream_flush_function;
    void *flush_context;
    MString printf_buffer;  // scratch of MStreamWritePrintf, kept between uses
    MString buffer;         // written to a flush-function stream, not yet handed over
};

// A record's stream dumper: writes the record at the indentation into the
// stream; problems into the error text; 0 or 1.
typedef int32_t ( *stream_dumper_t )( const void *record, int32_t indentation, MStream *stream,
                                       MString *error );

// --- Lifecycle ---------------------------------------------------------------

void MStreamInit( MStream *stream );
// Back to closed without touching a file (which must not be open); both
// strings are emptied and keep their storage.
void MStreamReset( MStream *stream );
// Closes (a failing close is fatal), then frees the names and both strings.
void MStreamDestroy( MStream *stream );

// --- Open and close ----------------------------------------------------------

// mode MFILE_ACCESS_TYPE_READ or MFILE_ACCESS_TYPE_WRITE_NEW. A file that
// cannot be opened leaves the stream closed with the message in the error text.
int32_t MStreamOpenFile( MStream *stream, const MString *name, uint8_t mode, MString *error );
int32_t MStreamOpenFlushFunction( MStream *stream, stream_flush_function_t function, void *context );
// File: closes it (a written file replaces the old one now). Flush function:
// hands over what is pending (nothing when the buffer is empty). Then closed.
int32_t MStreamClose( MStream *stream, MString *error );
// Abandons what was written: a file stream opened for writing leaves the file
// of that name as it was; a flush-function stream drops its pending text.
void MStreamDiscard( MStream *stream );

// --- Writing -----------------------------------------------------------------

int32_t MStreamWriteByteArray( MStream *stream, const void *bytes, int32_t count, MString *error );
int32_t MStreamWriteChar( MStream *stream, char byte, MString *error );
// A NULL or empty text writes nothing.
int32_t MStreamWriteMString( MStream *stream, const MString *text, MString *error );
int32_t MStreamWritePrintf( MStream *stream, MString *error, const char *format, ... )
    __attribute__( ( format( printf, 3, 4 ) ) );
// count blanks; 0 writes nothing.
int32_t MStreamWriteSpaces( MStream *stream, int32_t count, MString *error );

// --- Reading (file streams only) ---------------------------------------------

int32_t MStreamRead( MStream *stream, void *buffer, int32_t count, MString *error );

// --- Dumps -------------------------------------------------------------------

// Runs a stream dumper into a stream that flushes to file (through LogMString)
// and closes it. Any failure, and any problem the dumper reports, is fatal:
// dumps are diagnostics of our own records. Returns 0.
int32_t StreamDumpWrapper( stream_dumper_t dumper, const void *record, int32_t indentation, FILE *file );
