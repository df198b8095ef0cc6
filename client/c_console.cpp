#include "c_console.h"

#include <cstring>

#include "c_main.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"

static const error_module_t error_module[] = { "client\\c_console.cpp" };

// --- Log entries ----------------------------------------------------------------

static void ConsoleLogEntryInit( ConsoleLogEntry *entry ) {
    MStringInit( &entry->text );
}

void ConsoleLogEntryDestroy( ConsoleLogEntry *entry ) {
    MStringDestroy( &entry->text );
}

int32_t ConsoleLogEntrySerialize( const ConsoleLogEntry *entry, MArray *bytes ) {
    if ( MStringSerialize( &entry->text, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, entry->timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLogEntryDeserialize( ConsoleLogEntry *entry, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( MStringDeserialize( &entry->text, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( *valid ) {
        // Short input clears valid and leaves the timestamp as it was.
        int32_t timestamp = 0;
        if ( MArrayUint8ReadInt32( bytes, cursor, valid, &timestamp ) ) {
            entry->timestamp = timestamp;
        }
    }
    return SUCCESS;
}

int32_t ConsoleLogEntryCopy( ConsoleLogEntry *target, const ConsoleLogEntry *source ) {
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->timestamp = source->timestamp;
    return SUCCESS;
}

bool ConsoleLogEntryIsEqual( const ConsoleLogEntry *a, const ConsoleLogEntry *b ) {
    return a->text.len == b->text.len && memcmp( MStringText( &a->text ), MStringText( &b->text ),
                                                 (size_t)a->text.len ) == 0 &&
           a->timestamp == b->timestamp;
}

int32_t ConsoleLogEntryMemorySize( const ConsoleLogEntry *entry ) {
    M_ASSERT( entry->text.size_max >= 0 );
    return (int32_t)sizeof( *entry ) + ( entry->text.text != NULL ? entry->text.size_max : 0 );
}

const ClassMethods console_log_entry_class_methods = {
    CLASS_METHOD( initializer, ConsoleLogEntryInit ),
    ClassMethodSucceed,
    CLASS_METHOD( destructor, ConsoleLogEntryDestroy ),
    CLASS_METHOD( serializer, ConsoleLogEntrySerialize ),
    CLASS_METHOD( deserializer, ConsoleLogEntryDeserialize ),
    CLASS_METHOD( copy_operator, ConsoleLogEntryCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),
    CLASS_METHOD( comparator, ConsoleLogEntryIsEqual ),
    CLASS_METHOD( memory_size, ConsoleLogEntryMemorySize ),
};

// --- Life ---------------------------------------------------------------------------

void ConsoleInit( console_t *console ) {
    MCircularInit( &console->log );
    console->last_line_complete = 1;
    MStringInit( &console->command_line );
    console->cursor = 0;
    MCircularInit( &console->history );
    console->history_position = -1;
    console->left = 0;
    console->line_height = 0;
    console->line_spacing = 0;
    console->char_advance = 0;
    console->caret_width = 0;
    console->columns = 0;
    console->rows = 0;
    console->last_line_cut = 0;
}

static int32_t ConsoleCreateLog( console_t *console ) {
    MCircularCreate( &console->log, (int32_t)sizeof( ConsoleLogEntry ), &console_log_entry_class_methods );
    if ( MCircularConfigure( &console->log, CONSOLE_LOG_ENTRIES ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ConsoleCreateHistory( console_t *console ) {
    MCircularCreate( &console->history, (int32_t)sizeof( MString ), &mstring_class_methods );
    if ( MCircularConfigure( &console->history, CONSOLE_HISTORY_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleCreate( console_t *console ) {
    // A ring that a line or a command already made (a client used before its
    // creation) stays as it is.
    if ( ( console->log.storage.nb_elements == 0 && ConsoleCreateLog( console ) != SUCCESS ) ||
         ( console->history.storage.nb_elements == 0 && ConsoleCreateHistory( console ) != SUCCESS ) ) {
        ConsoleDestroy( console );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ConsoleDestroy( console_t *console ) {
    MCircularDestroy( &console->log );
    MCircularDestroy( &console->history );
    MStringDestroy( &console->command_line );
    ConsoleInit( console );
}

// --- Logging ------------------------------------------------------------------------

static int32_t ConsoleFrameNumber( void ) {
    return (int32_t)(uint32_t)client.frame_counter.load( std::memory_order_relaxed );
}

static ConsoleLogEntry *ConsoleNewestEntry( console_t *console ) {
    const int32_t size = MCircularSize( &console->log );
    return size == 0 ? NULL : (ConsoleLogEntry *)MCircularGet( &console->log, size - 1 );
}

// The next slot of the ring as an empty entry. A reused slot keeps its text
// buffer, so a full log logs without allocating.
static ConsoleLogEntry *ConsoleTakeEntry( console_t *console ) {
    MCircular *ring = &console->log;
    const int32_t capacity = ring->storage.nb_elements;
    CA_InsertPrepare( ring );
    ConsoleLogEntry *entry = &MARRAY_AT( &ring->storage, ConsoleLogEntry, ring->head );
    MStringEmpty( &entry->text );
    ring->head = ring->head + 1 == capacity ? 0 : ring->head + 1;
    if ( ring->head == ring->tail ) {
        ring->full = 1;
    }
    return entry;
}

// Appends up to count bytes of a line to an entry, holding the entry to
// CONSOLE_LINE_BYTES_MAX. The cut falls before a UTF-8 sequence, never in it,
// and is written once to the client log.
static int32_t ConsoleEntryAppend( console_t *console, ConsoleLogEntry *entry, const char *bytes, int32_t count ) {
    if ( console->last_line_cut ) {
        return SUCCESS;
    }
    int32_t kept = count;
    if ( kept > CONSOLE_LINE_BYTES_MAX - entry->text.len ) {
        kept = CONSOLE_LINE_BYTES_MAX - entry->text.len;
        while ( kept > 0 && ( (uint8_t)bytes[ kept ] & 0xC0 ) == 0x80 ) {
            kept--;
        }
        console->last_line_cut = 1;
        if ( client.log_file != NULL ) {
            LogPrintf( client.log_file, "%s", CONSOLE_LINE_CUT_LOG_TEXT );
        }
    }
    if ( kept > 0 && MStringAppendCharsN( &entry->text, bytes, kept ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The position of the first "\r" or "\n" from at, or length. Two library
// scans beat one loop over both bytes: most lines hold neither.
static int32_t ConsoleLineEnd( const char *message, int32_t at, int32_t length ) {
    const char *line_feed = (const char *)memchr( message + at, '\n', (size_t)( length - at ) );
    const int32_t limit = line_feed != NULL ? (int32_t)( line_feed - message ) : length;
    const char *carriage_return = (const char *)memchr( message + at, '\r', (size_t)( limit - at ) );
    return carriage_return != NULL ? (int32_t)( carriage_return - message ) : limit;
}

static int32_t ConsoleLogLocked( console_t *console, const char *message, int32_t length, int32_t timestamp ) {
    if ( console->log.storage.nb_elements == 0 && ConsoleCreateLog( console ) != SUCCESS ) {
        // Only a client that never made its console logs here; the log stays unmade.
        MCircularDestroy( &console->log );
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t at = 0;
    do {
        // The next line: up to "\r\n", a lone "\r" or "\n".
        int32_t end = ConsoleLineEnd( message, at, length );
        const bool ended = end < length;
        int32_t rest = end;
        if ( ended ) {
            rest = end + ( message[ end ] == '\r' && end + 1 < length && message[ end + 1 ] == '\n' ? 2 : 1 );
        }
        int32_t line_timestamp = timestamp;
        if ( timestamp == TIMESTAMP_CURRENT_FRAME ) {
            line_timestamp = ended ? ConsoleFrameNumber() : TIMESTAMP_SHOW_ALWAYS;
        }
        ConsoleLogEntry *entry = NULL;
        if ( !console->last_line_complete ) {
            ConsoleLogEntry *last_entry = ConsoleNewestEntry( console );
            M_ASSERT( last_entry != NULL );
            if ( last_entry->timestamp == TIMESTAMP_CONSOLE_ONLY ) {
                if ( line_timestamp == TIMESTAMP_CONSOLE_ONLY ) {
                    entry = last_entry;
                }
            } else {
                M_ASSERT( last_entry->timestamp == TIMESTAMP_SHOW_ALWAYS );
                if ( timestamp == TIMESTAMP_CURRENT_FRAME ) {
                    entry = last_entry;
                } else {
                    last_entry->timestamp = ConsoleFrameNumber();
                }
            }
        }
        if ( entry == NULL ) {
            entry = ConsoleTakeEntry( console );
            console->last_line_cut = 0;
        }
        entry->timestamp = line_timestamp;
        if ( ConsoleEntryAppend( console, entry, message + at, end - at ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        console->last_line_complete = ended ? 1 : 0;
        at = rest;
    } while ( at < length );
    return SUCCESS;
}

static int32_t ConsoleLogBytes( const char *message, int32_t length, int32_t timestamp ) {
    M_ASSERT( message );
    MutexLock( MUTEX_CONSOLE_LOG );
    int32_t result = SUCCESS;
    if ( length > 0 ) {
        result = ConsoleLogLocked( &client.ui_state.console, message, length, timestamp );
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLog2( const MString *message, int32_t timestamp ) {
    M_ASSERT( message );
    if ( ConsoleLogBytes( MStringText( message ), message->len, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLog2( const char *message, int32_t timestamp ) {
    M_ASSERT( message );
    if ( ConsoleLogBytes( message, (int32_t)strnlen( message, MSTRING_SIZE_MAX ), timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLog( const char *message ) {
    return ConsoleLog2( message, TIMESTAMP_CURRENT_FRAME );
}

int32_t ConsoleLog( const MString *message ) {
    return ConsoleLog2( message, TIMESTAMP_CURRENT_FRAME );
}

int32_t ConsoleLogQuiet( const char *message ) {
    return ConsoleLog2( message, TIMESTAMP_CONSOLE_ONLY );
}

int32_t ConsoleLogQuiet( const MString *message ) {
    return ConsoleLog2( message, TIMESTAMP_CONSOLE_ONLY );
}

int32_t ClientEcho( const MString *command ) {
    M_ASSERT( command );
    if ( !client.ui_state.echo ) {
        return SUCCESS;
    }
    if ( ConsoleLog2( "> ", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
         ConsoleLog2( command, TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
         ConsoleLog2( "\n", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Commands and history -------------------------------------------------------------

static int32_t ConsoleHistoryAppend( const MString *command ) {
    console_t *console = &client.ui_state.console;
    if ( console->history.storage.nb_elements == 0 && ConsoleCreateHistory( console ) != SUCCESS ) {
        MCircularDestroy( &console->history );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MCircularAppend( &console->history, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DispatchCommand( const MString *command, bool add_to_history ) {
    M_ASSERT( command );
    const char *text = MStringText( command );
    int32_t blanks = 0;
    while ( blanks < command->len && text[ blanks ] == ' ' ) {
        blanks++;
    }
    if ( blanks == command->len ) {
        MString nothing;
        MStringInit( &nothing );
        if ( ClientEcho( &nothing ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( add_to_history && ConsoleHistoryAppend( command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // "!" is one byte in UTF-8 and no broken sequence starts with it, so a
    // first character that does not decode (menus come from the server) is
    // simply not "!" and goes to the server, which refuses what it must.
    const bool own = text[ blanks ] == '!';
    const int32_t payload_at = blanks + ( own ? 1 : 0 );
    MString payload;
    MStringInit( &payload );
    int32_t result = SUCCESS;
    if ( command->len > payload_at ) {
        result = MStringAppendCharsN( &payload, text + payload_at, command->len - payload_at );
    }
    if ( result == SUCCESS && own ) {
        result = ClientEcho( command );
        if ( result == SUCCESS ) {
            result = ClientCommandQueueAppend( &payload );
        }
    } else if ( result == SUCCESS ) {
        result = ClientSendCommand( &payload );
    }
    MStringDestroy( &payload );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleHistoryDump( void ) {
    const MCircular *history = &client.ui_state.console.history;
    const int32_t count = history->storage.nb_elements == 0 ? 0 : MCircularSize( history );
    MString text;
    MStringInit( &text );
    int32_t result = SUCCESS;
    for ( int32_t i = 0; i < count && result == SUCCESS; i++ ) {
        result = MStringAppend( &text, (const MString *)MCircularGet( history, i ) );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( &text, "\n" );
        }
    }
    if ( result == SUCCESS && count > 0 ) {
        result = ConsoleLog2( &text, TIMESTAMP_CURRENT_FRAME );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ConsoleShowHistoryEntry( console_t *console ) {
    const MString *entry = &MARRAY_AT( &console->history.storage, MString,
                                       MCircularWrapIndex( &console->history, console->history_position ) );
    if ( MStringCopy( &console->command_line, entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    console->cursor = console->command_line.len;
    return SUCCESS;
}

int32_t ConsoleKeyUp( console_t *console ) {
    const int32_t count = console->history.storage.nb_elements == 0 ? 0 : MCircularSize( &console->history );
    if ( count == 0 || console->history_position == 0 ) {
        return SUCCESS;
    }
    if ( console->history_position == -1 ) {
        console->history_position = count;
    }
    console->history_position--;
    if ( ConsoleShowHistoryEntry( console ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleKeyDown( console_t *console ) {
    const int32_t count = console->history.storage.nb_elements == 0 ? 0 : MCircularSize( &console->history );
    if ( count == 0 ) {
        return SUCCESS;
    }
    if ( console->history_position + 1 == count ) {
        MStringEmpty( &console->command_line );
        console->history_position = -1;
        console->cursor = 0;
        return SUCCESS;
    }
    if ( console->history_position == -1 ) {
        return SUCCESS;
    }
    console->history_position++;
    if ( ConsoleShowHistoryEntry( console ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Readers ------------------------------------------------------------------------

// Calls visit( entry, completed ) for every entry, oldest first, under mutex 22.
template <typename Visit>
static void ConsoleVisitEntries( Visit visit ) {
    const console_t *console = &client.ui_state.console;
    MutexLock( MUTEX_CONSOLE_LOG );
    const int32_t count = console->log.storage.nb_elements == 0 ? 0 : MCircularSize( &console->log );
    for ( int32_t i = 0; i < count; i++ ) {
        const ConsoleLogEntry *entry = (const ConsoleLogEntry *)MCircularGet( &console->log, i );
        visit( entry, i + 1 < count || console->last_line_complete );
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
}

std::string ConsoleText( void ) {
    std::string text;
    ConsoleVisitEntries( [ &text ]( const ConsoleLogEntry *entry, bool completed ) {
        text.append( MStringText( &entry->text ), (size_t)entry->text.len );
        if ( completed ) {
            text += '\n';
        }
    } );
    return text;
}

int64_t ConsoleStampOf( const char *text ) {
    const std::string whole = ConsoleText();
    const size_t at = whole.find( text );
    if ( at == std::string::npos ) {
        return -3;
    }
    size_t offset = 0;
    int64_t stamp = -3;
    ConsoleVisitEntries( [ & ]( const ConsoleLogEntry *entry, bool completed ) {
        const size_t size = (size_t)entry->text.len + ( completed ? 1 : 0 );
        if ( stamp == -3 && at < offset + size ) {
            stamp = entry->timestamp == TIMESTAMP_SHOW_ALWAYS    ? -1
                    : entry->timestamp == TIMESTAMP_CONSOLE_ONLY ? -2
                                                                 : (int64_t)(uint32_t)entry->timestamp;
        }
        offset += size;
    } );
    return stamp;
}
