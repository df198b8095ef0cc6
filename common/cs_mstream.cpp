// Streams over a file or over a flush function, and the dump wrapper.
#include "cs_mstream.h"

#include <cstdarg>

#include "cs_error.h"
#include "cs_log.h"

// Writes bytes either to a file or into a buffer that a flush function drains, and runs record
// dumpers through such a stream into the log. A stream is opened as one kind with MStreamOpenFile
// or MStreamOpenFlushFunction and written through the MStreamWrite... calls, which all end in
// MStreamWriteByteArray. MStreamClose drains buffered bytes and returns the record to
// STREAM_TYPE_CLOSED, so the same stream can be opened again. Only file streams can be read.
// Failures push a trace frame and return 1; a stream of the wrong kind is a fatal assertion.
static const error_module_t error_module[] = { "common\\cs_mstream.cpp" };

void MStreamInit( MStream *stream ) {
    stream->type = STREAM_TYPE_CLOSED;
    stream->mode = 0;
    MFileInit( &stream->file );
    stream->stream_flush_function = NULL;
    stream->flush_context = NULL;
    MStringInit( &stream->printf_buffer );
    MStringInit( &stream->buffer );
}

void MStreamReset( MStream *stream ) {
    // The file must already be closed or discarded, so MStreamReset always comes after MFileClose
    // or MFileDiscard.
    M_ASSERT( !MFileIsOpened( &stream->file ) );
    MFileReset( &stream->file );
    MStringEmpty( &stream->printf_buffer );
    MStringEmpty( &stream->buffer );
    stream->type = STREAM_TYPE_CLOSED;
    stream->stream_flush_function = NULL;
    stream->flush_context = NULL;
}

void MStreamDestroy( MStream *stream ) {
    // Closing first flushes any buffered bytes, and the assertion makes a failed flush or file
    // close fatal. MStreamInit at the end leaves the stream closed.
    const int32_t result = MStreamClose( stream, NULL );
    M_ASSERT( result == SUCCESS );
    MFileDestroy( &stream->file );
    MStringDestroy( &stream->printf_buffer );
    MStringDestroy( &stream->buffer );
    MStreamInit( stream );
}

int32_t MStreamOpenFile( MStream *stream, const MString *name, uint8_t mode, MString *error ) {
    M_ASSERT( stream->type == STREAM_TYPE_CLOSED );
    M_ASSERT( mode == MFILE_ACCESS_TYPE_READ || mode == MFILE_ACCESS_TYPE_WRITE_NEW );
    stream->type = STREAM_TYPE_FILE;
    stream->mode = mode;
    // The error length taken before the open shows whether MFileOpen appended a problem while
    // still returning SUCCESS. For example, a length of 12 before and 40 after counts as reported.
    const int32_t problems_before = error != NULL ? error->len : 0;
    if ( MFileOpen( &stream->file, name, mode, error ) != SUCCESS ) {
        MFileDiscard( &stream->file );
        MStreamReset( stream );
        ERROR_PUSH_TRACE();
        return 1;
    }
    const bool reported = error != NULL && error->len != problems_before;
    // A file that did not open, or opened with a reported problem, leaves the stream closed even
    // though the call returns SUCCESS. Callers tell these cases apart by the stream type or the
    // error text.
    if ( !MFileIsOpened( &stream->file ) || reported ) {
        MFileDiscard( &stream->file );
        MStreamReset( stream );
    }
    return SUCCESS;
}

int32_t MStreamOpenFlushFunction( MStream *stream, stream_flush_function_t function, void *context ) {
    M_ASSERT( stream->type == STREAM_TYPE_CLOSED );
    M_ASSERT( function != NULL );
    stream->type = STREAM_TYPE_FLUSH_FUNCTION;
    stream->mode = 1;
    stream->stream_flush_function = function;
    stream->flush_context = context;
    return SUCCESS;
}

// Hands the buffer over and empties it, also when the function fails: what
// it refused is reported by the failure, and handing it over again later
// would repeat whatever part of it did get through.
static int32_t MStreamFlushBuffer( MStream *stream ) {
    // The function gets the context and the whole buffer; any non-zero result counts as a failure.
    const int32_t result = stream->stream_flush_function( stream->flush_context, &stream->buffer );
    MStringEmpty( &stream->buffer );
    if ( result != 0 ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStreamClose( MStream *stream, MString *error ) {
    int32_t result = SUCCESS;
    switch ( stream->type ) {
        case STREAM_TYPE_CLOSED:
            return SUCCESS;
        case STREAM_TYPE_FILE:
            // Closed (and the record cleared) whatever the close reports, so
            // that a stream kept for the next file can always be opened again.
            if ( MFileClose( &stream->file, error ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
            }
            break;
        case STREAM_TYPE_FLUSH_FUNCTION:
            // An empty buffer is never handed to the function at close.
            if ( !MStringIsEmpty( &stream->buffer ) && MStreamFlushBuffer( stream ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                result = 1;
            }
            break;
        default:
            M_ASSERT( 0 );
    }
    // The stream is reset after every kind, including after a failure, so it can always be opened
    // again.
    MStreamReset( stream );
    return result;
}

void MStreamDiscard( MStream *stream ) {
    MFileDiscard( &stream->file );
    MStreamReset( stream );
}

int32_t MStreamWriteByteArray( MStream *stream, const void *bytes, int32_t count, MString *error ) {
    M_ASSERT( count >= 0 );
    switch ( stream->type ) {
        case STREAM_TYPE_FILE:
            if ( MFileWrite( &stream->file, bytes, count, error ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        case STREAM_TYPE_FLUSH_FUNCTION:
            // A zero-byte write returns without calling anything, but only on a flush stream; a
            // file stream still passes it to MFileWrite.
            if ( count == 0 ) {
                return SUCCESS;
            }
            if ( MStringAppendCharsN( &stream->buffer, (const char *)bytes, count ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            // Writes below the threshold only pile up in the buffer. They reach the function at a
            // later write that crosses the threshold, or at close.
            if ( stream->buffer.len >= STREAM_FLUSH_THRESHOLD && MStreamFlushBuffer( stream ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        default:
            M_ASSERT( 0 );
    }
    return SUCCESS;
}

int32_t MStreamWriteChar( MStream *stream, char byte, MString *error ) {
    if ( MStreamWriteByteArray( stream, &byte, 1, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStreamWriteMString( MStream *stream, const MString *text, MString *error ) {
    if ( MStringIsEmpty( text ) ) {
        return SUCCESS;
    }
    if ( MStreamWriteByteArray( stream, MStringText( text ), text->len, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStreamWritePrintf( MStream *stream, MString *error, const char *format, ... ) {
    // The buffer is reused on every call. A formatting failure returns 1 and leaves `error`
    // unchanged.
    MStringEmpty( &stream->printf_buffer );
    va_list arguments;
    va_start( arguments, format );
    const int32_t formatted = MStringAppendVPrintf( &stream->printf_buffer, format, arguments );
    va_end( arguments );
    if ( formatted != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStreamWriteMString( stream, &stream->printf_buffer, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStreamWriteSpaces( MStream *stream, int32_t count, MString *error ) {
    M_ASSERT( count >= 0 );
    if ( count == 0 ) {
        return SUCCESS;
    }
    // The width `*` pads a single space to `count` characters, so a count of 3 writes three
    // spaces.
    if ( MStreamWritePrintf( stream, error, "%*c", (int)count, ' ' ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MStreamRead( MStream *stream, void *buffer, int32_t count, MString *error ) {
    // Reading a flush-function or closed stream is fatal.
    if ( stream->type != STREAM_TYPE_FILE ) {
        M_ASSERT( 0 );
    }
    if ( MFileRead( &stream->file, buffer, count, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The problem a dumper described becomes a frame of its own, so the fatal
// report says what went wrong and not only where.
static void StreamDumpAppendProblem( const MString *problem, uint16_t line ) {
    ErrorAppendTraceEntry( MStringText( problem ), error_module[ 0 ], "StreamDumpWrapper", line );
}

int32_t StreamDumpWrapper( stream_dumper_t dumper, const void *record, int32_t indentation, FILE *file ) {
    MStream stream;
    MString problem;
    MStreamInit( &stream );
    MStringInit( &problem );
    bool failed = false;
    MStreamOpenFlushFunction( &stream, LogMString, file );
    // The checks run in order, and the first one that fails skips the rest. After a dumper failure
    // the stream is closed only by MStreamDestroy, which still flushes what remains to the log.
    if ( dumper( record, indentation, &stream, &problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        failed = true;
    } else if ( !MStringIsEmpty( &problem ) ) {
        StreamDumpAppendProblem( &problem, (uint16_t)__LINE__ );
        ERROR_PUSH( ERROR_KIND_NONE );
        failed = true;
    } else if ( MStreamClose( &stream, &problem ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        failed = true;
    } else if ( !MStringIsEmpty( &problem ) ) {
        StreamDumpAppendProblem( &problem, (uint16_t)__LINE__ );
        ERROR_PUSH( ERROR_KIND_NONE );
        failed = true;
    }
    // Cleanup comes first. Any failure then becomes a fatal assertion, so the function returns
    // SUCCESS or does not return at all.
    MStringDestroy( &problem );
    MStreamDestroy( &stream );
    if ( failed ) {
        ERROR_PUSH_TRACE();
        M_ASSERT( 0 );
    }
    return SUCCESS;
}
