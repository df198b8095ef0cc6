/*
 * Keeps the client console: a ring of log entries, each a text with a frame stamp, which every
 * logging call fills under the console log mutex. It splits text into lines at "\r\n", "\r" and
 * "\n", and keeps an unfinished line open so that later calls can extend it. Each completed line
 * can also be copied to a file named by an environment variable. A command line with a history
 * ring sends commands to the server or, after "!", to the client's own queue. Once a frame, the
 * drawing functions lay out the log, prompt and developer rows on a fixed-width grid over the
 * interface overlay, and the modal key handler gives the console, then the credits, then an open
 * menu the first pick of the keys.
 */
#include "c_console.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "c_bbox.h"
#include "c_client_world.h"
#include "c_credits.h"
#include "c_draw_world.h"
#include "c_fonts_2d.h"
#include "c_gal_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_model_editor.h"
#include "c_monster_list_entry.h"
#include "c_text_edit_base.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_console.cpp" };

// --- Log entries ----------------------------------------------------------------

static void ConsoleLogEntryInit( ConsoleLogEntry *entry ) {
    // Only the text is set up here; the timestamp is left for whoever fills the entry, as
    // ConsoleLogLocked does for every entry it takes.
    MStringInit( &entry->text );
}

void ConsoleLogEntryDestroy( ConsoleLogEntry *entry ) {
    MStringDestroy( &entry->text );
}

// The text goes first and the timestamp follows as an int32, the order ConsoleLogEntryDeserialize
// reads them back in.
int32_t ConsoleLogEntrySerialize( const ConsoleLogEntry *entry, MArray *bytes ) {
    if ( MStringSerialize( &entry->text, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, entry->timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Returns 1 only when the text's own reader fails; input that is merely short or malformed returns
// SUCCESS with *valid cleared, so callers must check both.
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
    // If the text copy fails, the timestamp is not copied and the entry is left part-copied; the
    // caller gets 1.
    if ( MStringCopy( &target->text, &source->text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->timestamp = source->timestamp;
    return SUCCESS;
}

bool ConsoleLogEntryIsEqual( const ConsoleLogEntry *a, const ConsoleLogEntry *b ) {
    // The lengths are compared first, so memcmp only runs on two texts of the same length and
    // never reads past the shorter one.
    return a->text.len == b->text.len && memcmp( MStringText( &a->text ), MStringText( &b->text ),
                                                 (size_t)a->text.len ) == 0 &&
           a->timestamp == b->timestamp;
}

int32_t ConsoleLogEntryMemorySize( const ConsoleLogEntry *entry ) {
    M_ASSERT( entry->text.size_max >= 0 );
    // The struct plus the text's reserved buffer (size_max, not len), counted only once a buffer
    // exists, so an entry that never held text reports just sizeof.
    return (int32_t)sizeof( *entry ) + ( entry->text.text != NULL ? entry->text.size_max : 0 );
}

// The table through which the ring creates, destroys, copies, serializes, compares and measures
// its ConsoleLogEntry elements.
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
    // The rings are only initialised, not configured: a storage of 0 elements is what the rest of
    // the file reads as "not made yet", and the log and history are made on first use.
    // last_line_complete 1 makes the first text start a new entry, and history_position -1 means
    // no history entry is being browsed.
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
    // A ring of CONSOLE_LOG_ENTRIES entries, each element run through
    // console_log_entry_class_methods.
    MCircularCreate( &console->log, (int32_t)sizeof( ConsoleLogEntry ), &console_log_entry_class_methods );
    if ( MCircularConfigure( &console->log, CONSOLE_LOG_ENTRIES ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ConsoleCreateHistory( console_t *console ) {
    // A ring of CONSOLE_HISTORY_SIZE commands, each an MString handled by mstring_class_methods.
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
        // A failure tears down both rings and the command line and falls back to the ConsoleInit
        // state, so a ring made earlier is lost too; a later log or history call makes it again on
        // demand.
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
    // Ending in ConsoleInit leaves the console ready for another ConsoleCreate or for the
    // on-demand creation in the logging path.
    ConsoleInit( console );
}

// --- Logging ------------------------------------------------------------------------

static int32_t ConsoleFrameNumber( void ) {
    // Log timestamps are int32, so the 64-bit frame counter is cut to its low 32 bits;
    // ConsoleEntryIsActive compares in the same 32-bit arithmetic.
    return (int32_t)(uint32_t)client.frame_counter.load( std::memory_order_relaxed );
}

// --- The copy -----------------------------------------------------------------------

// With VELDMOOR_CONSOLE_COPY naming a file, every completed entry is also
// appended to it as one line, "<frame> <text>", and flushed at once, so that
// a program watching the game reads each line as soon as it is complete. The
// variable is read at the first completed entry (and again after
// ConsoleCopyReset); a file that cannot be opened or written gives one error
// line in the client log and on standard error, and the game goes on without
// the copy. Guarded by mutex 22, as the log is.
enum ConsoleCopyState { CONSOLE_COPY_UNREAD, CONSOLE_COPY_OFF, CONSOLE_COPY_ON };
// UNREAD means the variable has not been looked at since start or ConsoleCopyReset; OFF means
// unset, empty or failed; ON means console_copy_file is open.
static ConsoleCopyState console_copy_state = CONSOLE_COPY_UNREAD;
static FILE *console_copy_file = NULL;

static void ConsoleCopyProblem( const char *what, const char *path, int error_number ) {
    // errno is passed in by the caller, so the message reports the error of the failing call and
    // not of anything run since.
    fprintf( stderr, "Console copy: cannot %s \"%s\": %s\n", what, path, strerror( error_number ) );
    if ( client.log_file != NULL ) {
        LogPrintf( client.log_file, "Console copy: cannot %s \"%s\": %s\n", what, path, strerror( error_number ) );
    }
}

static void ConsoleCopyClose( void ) {
    if ( console_copy_file != NULL ) {
        fclose( console_copy_file );
        console_copy_file = NULL;
    }
}

static void ConsoleCopyOpen( void ) {
    // The state turns OFF before anything is tried, so an unset variable or a failed open is not
    // retried at each entry, only after ConsoleCopyReset.
    console_copy_state = CONSOLE_COPY_OFF;
    const char *path = getenv( CONSOLE_COPY_VARIABLE );
    if ( path == NULL || path[ 0 ] == '\0' ) {
        return;
    }
    // "ab" appends to an existing file, and binary mode keeps the "\n" written below from being
    // translated.
    console_copy_file = fopen( path, "ab" );
    if ( console_copy_file == NULL ) {
        ConsoleCopyProblem( "open", path, errno );
        return;
    }
    console_copy_state = CONSOLE_COPY_ON;
}

// One completed entry, its frame number first.
static void ConsoleCopyEntry( const ConsoleLogEntry *entry ) {
    if ( console_copy_state == CONSOLE_COPY_UNREAD ) {
        ConsoleCopyOpen();
    }
    if ( console_copy_state != CONSOLE_COPY_ON ) {
        return;
    }
    // The copy carries the full 64-bit frame counter, unlike the entry's own timestamp, which
    // holds only its low 32 bits.
    const unsigned long long frame = (unsigned long long)client.frame_counter.load( std::memory_order_relaxed );
    // Each write runs only if the one before succeeded, and the fflush pushes the finished line
    // out at once; any step failing ends the copy.
    bool written = fprintf( console_copy_file, "%llu ", frame ) > 0;
    if ( written && entry->text.len > 0 ) {
        written = fwrite( MStringText( &entry->text ), 1, (size_t)entry->text.len, console_copy_file ) ==
                  (size_t)entry->text.len;
    }
    written = written && fputc( '\n', console_copy_file ) != EOF && fflush( console_copy_file ) == 0;
    if ( !written ) {
        // The path is read again only to name the file in the message; an unset variable prints an
        // empty name.
        const char *path = getenv( CONSOLE_COPY_VARIABLE );
        ConsoleCopyProblem( "write", path != NULL ? path : "", errno );
        ConsoleCopyClose();
        // OFF rather than UNREAD: after a write error the copy stays off until ConsoleCopyReset.
        console_copy_state = CONSOLE_COPY_OFF;
    }
}

void ConsoleCopyReset( void ) {
    // Taken under the log mutex, so no entry can be half written to the file while it is closed.
    MutexLock( MUTEX_CONSOLE_LOG );
    ConsoleCopyClose();
    console_copy_state = CONSOLE_COPY_UNREAD;
    MutexUnlock( MUTEX_CONSOLE_LOG );
}

static ConsoleLogEntry *ConsoleNewestEntry( console_t *console ) {
    const int32_t size = MCircularSize( &console->log );
    // The ring is indexed oldest first, so the newest entry is at size - 1; an empty log gives
    // NULL.
    return size == 0 ? NULL : (ConsoleLogEntry *)MCircularGet( &console->log, size - 1 );
}

// The next slot of the ring as an empty entry. A reused slot keeps its text
// buffer, so a full log logs without allocating.
static ConsoleLogEntry *ConsoleTakeEntry( console_t *console ) {
    MCircular *ring = &console->log;
    const int32_t capacity = ring->storage.nb_elements;
    // The slot at head is handed out as the new entry; head then moves on one place, wrapping at
    // capacity, e.g. capacity 4 and head 3 gives head 0.
    CA_InsertPrepare( ring );
    ConsoleLogEntry *entry = &MARRAY_AT( &ring->storage, ConsoleLogEntry, ring->head );
    // Emptying keeps the slot's buffer for the new line, which is how a full log stops allocating.
    MStringEmpty( &entry->text );
    ring->head = ring->head + 1 == capacity ? 0 : ring->head + 1;
    // head catching up with tail means every slot now holds an entry.
    if ( ring->head == ring->tail ) {
        ring->full = 1;
    }
    return entry;
}

// Appends up to count bytes of a line to an entry, holding the entry to
// CONSOLE_LINE_BYTES_MAX. The cut falls before a UTF-8 sequence, never in it,
// and is written once to the client log.
static int32_t ConsoleEntryAppend( console_t *console, ConsoleLogEntry *entry, const char *bytes, int32_t count ) {
    // Once this entry was cut, every further byte of the same line is dropped; the flag is cleared
    // only when a new entry is taken.
    if ( console->last_line_cut ) {
        return SUCCESS;
    }
    int32_t kept = count;
    // Example: the entry holds CONSOLE_LINE_BYTES_MAX - 3 bytes and count is 10, so kept is 3; if
    // bytes holds "ab" followed by a three-byte sequence, bytes[3] is a continuation byte and kept
    // steps back to 2, so only "ab" is kept and the sequence is dropped whole. kept is below count
    // here, so bytes[kept] is always within the input.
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
    // A cut that leaves nothing to keep appends nothing, but the line is still marked cut.
    if ( kept > 0 && MStringAppendCharsN( &entry->text, bytes, kept ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The position of the first "\r" or "\n" from at, or length. Two library
// scans beat one loop over both bytes: most lines hold neither.
static int32_t ConsoleLineEnd( const char *message, int32_t at, int32_t length ) {
    // Searching "\r" only up to the first "\n" finds whichever ends the line first. Example:
    // "ab\r\ncd" from 0 finds "\n" at 3, then "\r" at 2 within [0, 3), and returns 2.
    const char *line_feed = (const char *)memchr( message + at, '\n', (size_t)( length - at ) );
    const int32_t limit = line_feed != NULL ? (int32_t)( line_feed - message ) : length;
    const char *carriage_return = (const char *)memchr( message + at, '\r', (size_t)( limit - at ) );
    return carriage_return != NULL ? (int32_t)( carriage_return - message ) : limit;
}

// Splits one message into lines and files each into the ring; the caller holds the log mutex and
// guarantees length > 0, so the do-while always runs at least once.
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
        // rest skips the terminator: two bytes for "\r\n" when both are in this message, one byte
        // otherwise.
        int32_t rest = end;
        if ( ended ) {
            rest = end + ( message[ end ] == '\r' && end + 1 < length && message[ end + 1 ] == '\n' ? 2 : 1 );
        }
        // A completed line from a current-frame call is stamped with this frame. An unfinished one
        // is held as SHOW_ALWAYS until it is completed or closed, so it stays on screen meanwhile.
        int32_t line_timestamp = timestamp;
        if ( timestamp == TIMESTAMP_CURRENT_FRAME ) {
            line_timestamp = ended ? ConsoleFrameNumber() : TIMESTAMP_SHOW_ALWAYS;
        }
        ConsoleLogEntry *entry = NULL;
        // An open line is extended only by text of the same kind: a console-only line only by
        // console-only text, a shown line only by another current-frame call. Any other text
        // closes it.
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
                    // Example: ConsoleLog("loading ") leaves an open SHOW_ALWAYS entry; a
                    // following ConsoleLogQuiet("x\n") does not continue it, so "loading " gets
                    // this frame's stamp, is copied as a finished line, and "x" goes into a new
                    // console-only entry.
                    last_entry->timestamp = ConsoleFrameNumber();
                }
            }
            if ( entry == NULL ) {
                // The open line ends here: the next text starts its own.
                ConsoleCopyEntry( last_entry );
            }
        }
        if ( entry == NULL ) {
            entry = ConsoleTakeEntry( console );
            // A fresh entry starts uncut, whatever happened to the line before.
            console->last_line_cut = 0;
        }
        // Setting the stamp on a continued entry too is what turns a completed SHOW_ALWAYS line
        // into a frame-stamped one.
        entry->timestamp = line_timestamp;
        if ( ConsoleEntryAppend( console, entry, message + at, end - at ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ended ) {
            // Only completed lines reach the copy; an open line is copied later, when it is
            // completed or closed.
            ConsoleCopyEntry( entry );
        }
        // A message ending in a terminator leaves at == length, so the loop stops without adding
        // an empty entry. Example: "a\nb" files "a" as complete and leaves "b" open.
        console->last_line_complete = ended ? 1 : 0;
        at = rest;
    } while ( at < length );
    return SUCCESS;
}

static int32_t ConsoleLogBytes( const char *message, int32_t length, int32_t timestamp ) {
    M_ASSERT( message );
    // The lock covers the whole split, so the lines of one message are filed together; an empty
    // message still takes the lock but logs nothing.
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
    // strnlen caps the scan, so bytes beyond MSTRING_SIZE_MAX are never logged.
    if ( ConsoleLogBytes( message, (int32_t)strnlen( message, MSTRING_SIZE_MAX ), timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLog( const char *message ) {
    // Current-frame lines appear on the game screen for CONSOLE_ACTIVE_FRAMES frames and stay in
    // the log; the quiet versions below write lines that only the open console shows.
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
    // With echo off nothing is logged. With echo on, the three console-only pieces extend one
    // another into a single entry "> command"; a command that holds a line break gives several
    // entries.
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
    // The history is made on demand, like the log, and an attempt that fails is torn down so the
    // next command tries again.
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

// Leading spaces are skipped. A command of spaces only echoes an empty prompt line and is neither
// stored nor sent. A "!" after the spaces marks a client command. Example: "  !fps 1" queues "fps
// 1"; "say hi" sends "say hi".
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
    // The command goes into the history as typed, spaces and "!" included, before it is run.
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
    // "!" alone yields an empty payload, which is still queued.
    if ( command->len > payload_at ) {
        result = MStringAppendCharsN( &payload, text + payload_at, command->len - payload_at );
    }
    if ( result == SUCCESS && own ) {
        // Only client commands are echoed here, with the whole typed text.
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
    // A history that was never made counts as empty, and MCircularSize is never called on it.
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
        // One log call for all commands, so every line gets the same frame stamp; an empty history
        // logs nothing.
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
    // history_position counts from the oldest command at 0; MCircularWrapIndex turns it into the
    // slot inside the ring's storage.
    const MString *entry = &MARRAY_AT( &console->history.storage, MString,
                                       MCircularWrapIndex( &console->history, console->history_position ) );
    if ( MStringCopy( &console->command_line, entry ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The recalled command replaces the line, and the cursor goes to its end.
    console->cursor = console->command_line.len;
    return SUCCESS;
}

int32_t ConsoleKeyUp( console_t *console ) {
    const int32_t count = console->history.storage.nb_elements == 0 ? 0 : MCircularSize( &console->history );
    // At position 0 the oldest command is already shown, and Up does nothing.
    if ( count == 0 || console->history_position == 0 ) {
        return SUCCESS;
    }
    if ( console->history_position == -1 ) {
        // Browsing starts one past the newest, so the decrement shows the newest. Example with 3
        // commands: -1, then 2, 1, 0, and 0 again.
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
    // Down from the newest leaves browsing with an empty line. Example with 3 commands: 1 → 2 → -1
    // with an empty line.
    if ( console->history_position + 1 == count ) {
        MStringEmpty( &console->command_line );
        console->history_position = -1;
        console->cursor = 0;
        return SUCCESS;
    }
    // Outside browsing, Down does nothing.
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

// --- Drawing ------------------------------------------------------------------------

bool ConsoleEntryIsActive( int32_t timestamp, uint64_t frame_counter ) {
    // SHOW_ALWAYS entries are always drawn and CONSOLE_ONLY entries never on the closed console. A
    // frame stamp t stays active while the 32-bit frame is below t + CONSOLE_ACTIVE_FRAMES, e.g.
    // frames t to t + CONSOLE_ACTIVE_FRAMES - 1.
    if ( timestamp == TIMESTAMP_SHOW_ALWAYS ) {
        return true;
    }
    if ( timestamp == TIMESTAMP_CONSOLE_ONLY ) {
        return false;
    }
    // Both sides wrap as the 32-bit frame numbers do.
    return (uint32_t)frame_counter < (uint32_t)timestamp + (uint32_t)CONSOLE_ACTIVE_FRAMES;
}

int32_t ConsoleEntryRows( int32_t length, int32_t columns ) {
    M_ASSERT( columns > 0 );
    // Rows needed at columns bytes a row, at least one so an empty line still takes a row. Example
    // with 4 columns: 10 bytes → 3 rows, 8 → 2, 0 → 1.
    return length <= 0 ? 1 : ( length - 1 ) / columns + 1;
}

// Recomputed each frame from face 0 and the window size, so a resize takes effect at once. Every
// cell is as wide as the face's widest advance, e.g. 1280 pixels at 10 per cell give 128 columns.
void ConsoleComputeGeometry( console_t *console ) {
    const RenderedFace *face = FontManagerGetRenderedFaceByIndex( 0 );
    const int32_t width = client.screen_ref.width;
    const int32_t height = client.screen_ref.height;
    console->left = 0;
    console->line_height = face->line_height;
    console->line_spacing = 0;
    console->char_advance = face->advance_max > 0 ? face->advance_max : 1;
    int32_t caret_advance = 0;
    // The caret's width comes from the "|" glyph's advance, used only when the glyph table is
    // complete so that the index is inside it; otherwise it is 0.
    if ( face->glyphs.nb_elements == FONT_GLYPH_QTY ) {
        caret_advance = MARRAY_AT( &face->glyphs, glyph_metrics_t, '|' - FONT_FIRST_CHAR ).advance;
    }
    const float caret_width = (float)caret_advance * face->draw_scale;
    // A non-finite or huge product gives 0, so the conversion to int32 stays defined.
    console->caret_width = std::isfinite( caret_width ) && fabsf( caret_width ) < 1.0e9f ? (int32_t)caret_width : 0;
    console->columns = width > 0 ? width / console->char_advance : 0;
    console->rows = height > 0 ? height / ( face->line_height > 0 ? face->line_height : 1 ) : 0;
}

static bbox_t ConsoleWindowClip( void ) {
    bbox_t window = {};
    // The clip box covers the whole window from 0,0.
    window.x1 = client.screen_ref.width;
    window.y1 = client.screen_ref.height;
    window.is_set = 1;
    return window;
}

// The pen of row r counted down from top.
static int32_t ConsoleRowY( const console_t *console, int32_t top, int32_t row ) {
    // Row 1 lies one line height below top, and each later row is one line height plus the spacing
    // lower. Example: top 720, height 20, spacing 0: row 1 at 700, row 3 at 660.
    return top - ( row - 1 ) * console->line_spacing - row * console->line_height;
}

static void ConsolePenAt( int32_t x, int32_t y ) {
    // Pixel alignment keeps the grid's text on whole pixels.
    print_state.pixel_aligned = 1;
    print_state.x = x;
    print_state.y = y;
}

// Draws up to max_rows rows counted down from top: every entry with show_all, only the active ones
// otherwise. The log mutex is held over the whole drawing, so entries cannot change underneath.
int32_t DrawConsoleLogContents( int32_t max_rows, int32_t top, bool show_all ) {
    console_t *console = &client.ui_state.console;
    // A window without a whole cell has no row to draw in.
    if ( max_rows <= 0 || console->columns <= 0 ) {
        return SUCCESS;
    }
    const int32_t columns = console->columns;
    const uint64_t now = client.frame_counter.load( std::memory_order_relaxed );
    const bbox_t clip = ConsoleWindowClip();
    int32_t result = SUCCESS;
    MutexLock( MUTEX_CONSOLE_LOG );
    const int32_t count = console->log.storage.nb_elements == 0 ? 0 : MCircularSize( &console->log );
    // The block's height: the whole area open; closed, only as high as the
    // active lines need, so that they start on the top row.
    int32_t block = max_rows;
    // Example: the closed console has two active entries of 1 and 2 rows and max_rows is 10, so
    // block is 3; the newest lands on row 3 and the older one on rows 1 and 2, at the top instead
    // of the bottom.
    if ( !show_all ) {
        int32_t sum = 0;
        for ( int32_t i = count - 1; i >= 0 && sum < max_rows; i-- ) {
            const ConsoleLogEntry *entry = (const ConsoleLogEntry *)MCircularGet( &console->log, i );
            if ( ConsoleEntryIsActive( entry->timestamp, now ) ) {
                sum += ConsoleEntryRows( entry->text.len, columns );
            }
        }
        block = sum < max_rows ? sum : max_rows;
    }
    // Newest first: each entry ends on the row above the one drawn before.
    int32_t drawn = 0;
    for ( int32_t i = count - 1; i >= 0 && drawn < max_rows && result == SUCCESS; i-- ) {
        const ConsoleLogEntry *entry = (const ConsoleLogEntry *)MCircularGet( &console->log, i );
        if ( !show_all && !ConsoleEntryIsActive( entry->timestamp, now ) ) {
            continue;
        }
        const int32_t rows = ConsoleEntryRows( entry->text.len, columns );
        const int32_t rows_left = max_rows - drawn;
        // An entry taller than the rows left loses its first rows, so its end still shows.
        // Example: 2 rows left and a 5-row entry skip 3 rows and start at byte 3 × columns.
        const int32_t skipped = rows > rows_left ? rows - rows_left : 0;
        const int32_t last_row = block - drawn;
        const int32_t first_row = last_row - ( rows - skipped ) + 1;
        const char *text = MStringText( &entry->text );
        int32_t at = skipped * columns;
        for ( int32_t row = first_row; row <= last_row && result == SUCCESS; row++ ) {
            // Rows are cut every columns bytes; the last row holds what remains, and a row with no
            // bytes left (an empty entry) draws nothing.
            const int32_t bytes = entry->text.len - at < columns ? entry->text.len - at : columns;
            if ( bytes > 0 ) {
                ConsolePenAt( console->left, ConsoleRowY( console, top, row ) );
                result = GalPrintCharsClipped( text + at, bytes, &clip );
            }
            at += columns;
        }
        drawn += rows - skipped;
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The developer line and the prompt ------------------------------------------------

// The player entity's position at the previous frame, for the movement counter.
static float console_movement_sample[ 3 ];
// What each developer row showed in the last frame, for the tests.
static char console_developer_rows[ CONSOLE_DEVELOPER_ROWS + 1 ][ GLPRINT_MAX_STRLEN ];

const char *ConsoleDeveloperRowText( int32_t row ) {
    // Rows 1 to CONSOLE_DEVELOPER_ROWS hold this frame's text; any other row number gives an empty
    // string.
    return row >= 1 && row <= CONSOLE_DEVELOPER_ROWS ? console_developer_rows[ row ] : "";
}

// Formats onto a developer row as GalPrintFormat does (256 bytes, cut at a
// whole character, clipped to the window) and draws it from the pen. A second
// call on a row goes on where the first ended, on screen and in its text.
static int32_t ConsoleDeveloperPrint( int32_t row, const char *format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );
static int32_t ConsoleDeveloperPrint( int32_t row, const char *format, ... ) {
    char buffer[ GLPRINT_MAX_STRLEN ];
    va_list arguments;
    va_start( arguments, format );
    // vsnprintf writes at most GLPRINT_MAX_STRLEN - 1 bytes and a terminator; written is the
    // length the full text would have had.
    const int written = vsnprintf( buffer, sizeof( buffer ), format, arguments );
    va_end( arguments );
    if ( written < 0 ) {
        // A formatting error draws nothing and still reports SUCCESS.
        return SUCCESS;
    }
    int32_t length = (int32_t)strnlen( buffer, sizeof( buffer ) );
    if ( written >= GLPRINT_MAX_STRLEN ) {
        // Only a cut text is shortened further, to end on a whole character.
        length = GalPrintCutLength( buffer, length );
    }
    char *shown = console_developer_rows[ row ];
    const size_t used = strnlen( shown, GLPRINT_MAX_STRLEN );
    // The row's record is appended to, and snprintf keeps it within its GLPRINT_MAX_STRLEN bytes
    // however many calls a row gets.
    snprintf( shown + used, GLPRINT_MAX_STRLEN - used, "%.*s", (int)length, buffer );
    const bbox_t clip = ConsoleWindowClip();
    if ( GalPrintCharsClipped( buffer, length, &clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static double ConsoleFrameRate( void ) {
    const FilteredSum *filter = &client.frame_times;
    // The !( sum > 0 ) test also turns away a NaN sum. Otherwise the rate is samples over their
    // summed times, e.g. 60 samples summing to 1.0 give 60.
    if ( filter->empty || FilteredSumCount( filter ) == 0 || !( filter->sum > 0.0 ) ) {
        return 0.0;
    }
    return (double)FilteredSumCount( filter ) / filter->sum;
}

// Outside playing and paused only row 1 is drawn. In game, rows 2 and 3 are always drawn and row 4
// only while a highlighted primitive exists.
static int32_t DrawConsoleDeveloperLine( const console_t *console ) {
    const int32_t height = client.screen_ref.height;
    const double fps = ConsoleFrameRate();
    const int32_t state = client.state;
    if ( state != CLIENT_STATE_PLAYING && state != CLIENT_STATE_PAUSED ) {
        ConsolePenAt( console->left, ConsoleRowY( console, height, 1 ) );
        if ( ConsoleDeveloperPrint( 1, "%3.0f fps - not playing/paused - DBG: %d %d", fps, client.debug_values[ 0 ],
                                    client.debug_values[ 1 ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    float position[ 3 ] = { 0.0f, 0.0f, 0.0f };
    // The movement counter and its sample advance only on frames that draw this line with a valid
    // own entity: the distance since the last sample is scaled, truncated and added.
    if ( client.own_entity_valid ) {
        double squares = 0.0;
        for ( int32_t axis = 0; axis < 3; axis++ ) {
            position[ axis ] = client.own_entity_position[ axis ];
            const double d = (double)position[ axis ] - (double)console_movement_sample[ axis ];
            squares += d * d;
            console_movement_sample[ axis ] = position[ axis ];
        }
        // Positions come from the server: a distance that is no number or
        // beyond the counter's range adds nothing rather than overflowing.
        const double moved = trunc( sqrt( squares ) * CONSOLE_MOVEMENT_SCALE );
        if ( moved >= 0.0 && moved <= (double)INT32_MAX - (double)client.movement_counter ) {
            client.movement_counter += (int32_t)moved;
        }
    }
    int32_t centre[ 3 ];
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        centre[ axis ] = client_world.receiver_centre.c[ axis ][ 0 ];
    }
    ConsolePenAt( console->left, ConsoleRowY( console, height, 2 ) );
    if ( ConsoleDeveloperPrint( 2, "%3.0f fps %.2f %.2f %.2f %d %d %d - DBG %d %d", fps, (double)position[ 0 ],
                                (double)position[ 1 ], (double)position[ 2 ], centre[ 0 ], centre[ 1 ], centre[ 2 ],
                                client.debug_values[ 0 ], client.debug_values[ 1 ] ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The vertex and index byte counts are added in 64 bits, so their sum cannot overflow before
    // the division into megabytes; e.g. 3,145,728 bytes show as 3.
    const int64_t gpu_bytes = (int64_t)GalSingleton.gpu_vertex_bytes + (int64_t)GalSingleton.gpu_index_bytes;
    ConsolePenAt( console->left, ConsoleRowY( console, height, 3 ) );
    if ( ConsoleDeveloperPrint( 3, " ENT %d (%d volatile) GPU %d MB used", client_entities.entity_count,
                                client_entities.entity_count - client_entities.stable_entity_count,
                                (int32_t)( ( gpu_bytes + 1023 ) / 1048576 ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const MArray *primitives = &client_entities.highlighted_primitives;
    if ( primitives->nb_elements > 0 && primitives->elements != NULL ) {
        const uint8_t *first = (const uint8_t *)primitives->elements;
        float v0[ 3 ];
        // The first primitive's bytes are read at fixed offsets, and memcpy takes its corner
        // floats whatever their alignment in the byte array.
        memcpy( v0, first + DRAW_WORLD_PRIMITIVE_CORNERS, sizeof( v0 ) );
        ConsolePenAt( console->left, ConsoleRowY( console, height, 4 ) );
        if ( ConsoleDeveloperPrint( 4, "HL %d %s ", client_world.highlight,
                                    first[ DRAW_WORLD_PRIMITIVE_IS_QUAD ] ? "quad" : "tri" ) != SUCCESS ||
             ConsoleDeveloperPrint( 4, " v0 %.2f %.2f %.2f", (double)v0[ 0 ], (double)v0[ 1 ], (double)v0[ 2 ] ) !=
                 SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Returns the byte where the visible part of the command line starts. Example: 80 columns allow 77
// bytes; with a 100-byte line and the cursor at 90, the view starts at 13, or a little later if
// byte 13 is in the middle of a character.
int32_t ConsolePromptFirstByte( const console_t *console ) {
    // "> " and the caret's own column stay on the row, and the whole row
    // stays within what a formatted text can hold.
    int32_t shown = console->columns - 3;
    if ( shown > GLPRINT_MAX_STRLEN - 3 ) {
        shown = GLPRINT_MAX_STRLEN - 3;
    }
    if ( shown < 1 ) {
        shown = 1;
    }
    const int32_t length = console->command_line.len;
    // The cursor is clamped into [0, length] before any use.
    const int32_t cursor = console->cursor < 0 ? 0 : console->cursor > length ? length : console->cursor;
    // A line that fits, or a cursor still within the first shown bytes, is drawn from its start,
    // and its end is cut instead.
    if ( length <= shown || cursor <= shown ) {
        return 0;
    }
    // The caret on the row's last text column; the view starts on a whole character.
    const char *text = MStringText( &console->command_line );
    int32_t first = cursor - shown;
    // The start moves forward past continuation bytes, never past the cursor.
    while ( first < cursor && ( (uint8_t)text[ first ] & 0xC0 ) == 0x80 ) {
        first++;
    }
    return first;
}

// The prompt goes on the bottom row of the grid and shows the same width that
// ConsolePromptFirstByte scrolls by.
static int32_t DrawConsolePrompt( const console_t *console ) {
    const int32_t y = ConsoleRowY( console, client.screen_ref.height, console->rows );
    const int32_t first = ConsolePromptFirstByte( console );
    int32_t shown = console->columns - 3;
    if ( shown > GLPRINT_MAX_STRLEN - 3 ) {
        shown = GLPRINT_MAX_STRLEN - 3;
    }
    if ( shown < 1 ) {
        shown = 1;
    }
    const char *text = MStringText( &console->command_line );
    const int32_t length = console->command_line.len;
    int32_t bytes = length - first < shown ? length - first : shown;
    // Only whole characters at the end of the view.
    while ( bytes > 0 && first + bytes < length && ( (uint8_t)text[ first + bytes ] & 0xC0 ) == 0x80 ) {
        bytes--;
    }
    ConsolePenAt( console->left, y );
    if ( GalPrintFormat( "> %.*s", (int)bytes, text + first ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The caret is drawn only during the visible part of the blink count.
    if ( client.ui_state.caret_blink_counter < CONSOLE_CARET_VISIBLE_FRAMES ) {
        const int32_t cursor = console->cursor < 0 ? 0 : console->cursor > length ? length : console->cursor;
        // The caret's x comes from its column in the view plus one column and half the caret's
        // width. Example: cursor 5, view from 0, 10 pixels a column, caret width 6: left + 60 + 3.
        ConsolePenAt( console->left + ( cursor - first + 1 ) * console->char_advance + console->caret_width / 2, y );
        const bbox_t clip = ConsoleWindowClip();
        if ( GalPrintCharsClipped( "|", 1, &clip ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static void ConsoleTextColour( float red, float green, float blue ) {
    // Alpha is always set to fully opaque along with the colour.
    print_state.uniforms.text_color[ 0 ] = red;
    print_state.uniforms.text_color[ 1 ] = green;
    print_state.uniforms.text_color[ 2 ] = blue;
    print_state.uniforms.text_alpha = 1.0f;
}

int32_t DrawConsoleLogActiveMessages( void ) {
    console_t *console = &client.ui_state.console;
    // 1. The grid, face 0 with its shadow, the interface sampler.
    ConsoleComputeGeometry( console );
    FontManagerSelectFace( 0, true );
    GalBindInterfaceSampler();
    // The developer rows' records are emptied every frame, so ConsoleDeveloperRowText reports only
    // what this frame drew.
    for ( int32_t row = 1; row <= CONSOLE_DEVELOPER_ROWS; row++ ) {
        console_developer_rows[ row ][ 0 ] = 0;
    }
    // 2.
    if ( client.fps_line == 1 ) {
        ConsoleTextColour( 1.0f, 1.0f, 1.0f );
        if ( DrawConsoleDeveloperLine( console ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 3.
    ConsoleTextColour( 1.0f, 0.0f, 0.0f );
    const int32_t height = client.screen_ref.height;
    if ( client.ui_state.console_open ) {
        // 4. Backdrop, log, prompt and caret.
        if ( client.textures_ui.nb_elements > CONSOLE_BACKDROP_IMAGE ) {
            const bbox_t clip = ConsoleWindowClip();
            if ( GalRasterDrawAlphaClipped( MARRAY_AT( &client.textures_ui, int32_t, CONSOLE_BACKDROP_IMAGE ), 0, 0,
                                            client.screen_ref.width, height, 1.0f, CONSOLE_BACKDROP_OPACITY, &clip,
                                            0 ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        // rows - 1 leaves the bottom row to the prompt.
        if ( DrawConsoleLogContents( console->rows - 1, height, true ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A window too small for a single cell gets no prompt.
        if ( console->rows >= 1 && console->columns >= 1 && DrawConsolePrompt( console ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // 5. The active lines.
    const int32_t rows = client.state == CLIENT_STATE_PLAYING ? CONSOLE_CLOSED_PLAYING_ROWS : console->rows;
    if ( DrawConsoleLogContents( rows, height, false ) != SUCCESS ) {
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
        // Every entry counts as completed except the newest while its line is still open. The
        // visitor runs with the log mutex held.
        visit( entry, i + 1 < count || console->last_line_complete );
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
}

// The whole log as one string, with a newline after each completed entry and none after an open
// last line.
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

// Returns -3 when the text is not in the log, -1 for a SHOW_ALWAYS entry, -2 for a console-only
// one, and the stamp as an unsigned 32-bit frame otherwise.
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
        // The entry that holds the match's first byte gives the stamp. Example: entries "ab" and
        // "cd", both complete, give "ab\ncd\n"; "cd" is found at 3, past the first entry's 3
        // bytes, so the second entry's stamp is returned.
        if ( stamp == -3 && at < offset + size ) {
            stamp = entry->timestamp == TIMESTAMP_SHOW_ALWAYS    ? -1
                    : entry->timestamp == TIMESTAMP_CONSOLE_ONLY ? -2
                                                                 : (int64_t)(uint32_t)entry->timestamp;
        }
        offset += size;
    } );
    return stamp;
}

// --- The interface overlay ---------------------------------------------------

static const bbox_t *OverlayWindowClip( void ) {
    // The overlay clips to the shared screen box, not a box built per call.
    return &screen_bbox;
}

// The interface's face for a menu: face 1 without a shadow (a plain face
// draws none anyway).
static void OverlayMenuFace( void ) {
    // With fewer than two rendered faces, the face already selected stays in use.
    if ( MArraySize( &font_manager.rendered_faces ) > 1 ) {
        FontManagerSelectFace( 1, false );
    }
}

// Face 1 with its own shadow.
static void OverlayShadowedFace( void ) {
    if ( MArraySize( &font_manager.rendered_faces ) > 1 ) {
        FontManagerSelectFace( 1, true );
    }
}

static void OverlayTextAt( float red, float green, float blue, int32_t x, int32_t y ) {
    print_state.uniforms.text_color[ 0 ] = red;
    print_state.uniforms.text_color[ 1 ] = green;
    print_state.uniforms.text_color[ 2 ] = blue;
    print_state.uniforms.text_alpha = 1.0f;
    print_state.pixel_aligned = 1;
    print_state.x = x;
    print_state.y = y;
}

// The 2D state every overlay layer starts from.
static void OverlayDrawingState( bool with_matrices ) {
    // Unit 0, the default framebuffer, depth testing, and ordinary alpha blending for colour, with
    // the destination alpha replaced by the source alpha.
    glActiveTexture( GL_TEXTURE0 );
    GalBindInterfaceSampler();
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glEnable( GL_DEPTH_TEST );
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    if ( with_matrices ) {
        // Only the overlay's start uploads the matrices; the sleep panel resets the rest of the
        // state and keeps them.
        GalUploadGlobalMatrices();
    }
}

static int32_t DrawRasterElements( void ) {
    const int32_t crosshair = MArraySize( &client.textures_ui ) > OVERLAY_CROSSHAIR_IMAGE
                                  ? MARRAY_AT( &client.textures_ui, int32_t, OVERLAY_CROSSHAIR_IMAGE )
                                  : TEXTURE_ID_INVALID;
    // The crosshair is centred on the window, e.g. a width of 1280 and a size of 32 give x 624.
    const int32_t x = client.screen_ref.width / 2 - OVERLAY_CROSSHAIR_SIZE / 2;
    const int32_t y = client.screen_ref.height / 2 - OVERLAY_CROSSHAIR_SIZE / 2;
    if ( GalRasterDrawAlphaClipped( crosshair, x, y, OVERLAY_CROSSHAIR_SIZE, OVERLAY_CROSSHAIR_SIZE, 1.0f, 1.0f,
                                    OverlayWindowClip(), 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Sleep hides the world and the HUD behind a dark purple page.
static int32_t DrawSleepPanel( void ) {
    OverlayDrawingState( false );
    // The clear paints over everything drawn so far this frame, which is why the panel comes after
    // the crosshair, the effect, the HUD and the heads-up menu.
    GalClearWithColor( OVERLAY_SLEEP_RED / 255.0f, 0.0f, OVERLAY_SLEEP_BLUE / 255.0f );
    // The sleeping text starts at 40% of the width and 60% of the height.
    OverlayTextAt( 1.0f, 1.0f, 1.0f, (int32_t)( client.screen_ref.width * 0.4 ),
                   (int32_t)( client.screen_ref.height * 0.6 ) );
    if ( GalPrintFormat( "%s", OVERLAY_SLEEPING_TEXT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t DrawVersionLine( void ) {
    GalBindInterfaceSampler();
    OverlayShadowedFace();
    OverlayTextAt( 1.0f, 1.0f, 1.0f, 0, 0 );
    const bbox_t *clip = OverlayWindowClip();
    // Drawn at the pen position 0,0 with face 1 and its shadow.
    if ( GalPrintCharsClipped( MStringText( &app.version_text ), app.version_text.len, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Turns a fraction of the day into a clock time. Example: 0.51 gives 12.24 hours, so 12 hours and
// 0.24 × 60 = 14.4, shown as 14 minutes. Values below 0 give 00:00, and values of 23/24 or more
// give hour 23 (1.5 gives 23:59).
void InGameClock( float time_of_day, int32_t *hours, int32_t *minutes ) {
    // NaN and the far ends of the float range land on the limits.
    const float day_hours = time_of_day * 24.0f;
    int32_t h = 0;
    if ( day_hours >= 23.0f ) {
        h = 23;
    } else if ( day_hours > 0.0f ) {
        h = (int32_t)day_hours;
    }
    const float minute_part = ( day_hours - (float)h ) * 60.0f;
    int32_t m = 0;
    // The minutes are clamped to 0–59 in the same way, so the clamped hour 23 cannot push them
    // past 59.
    if ( minute_part >= 59.0f ) {
        m = 59;
    } else if ( minute_part > 0.0f ) {
        m = (int32_t)minute_part;
    }
    *hours = h;
    *minutes = m;
}

static int32_t InGameTimeFormat( MString *text ) {
    int32_t hours = 0;
    int32_t minutes = 0;
    InGameClock( client_world.time_of_day, &hours, &minutes );
    // Writes "HH:MM" with two digits each, e.g. 07:05.
    if ( MStringPrintf2( true, text, "%02d:%02d", hours, minutes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t InGameTimeText( MString *text ) {
    if ( InGameTimeFormat( text ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The temperature follows the time only while the player is awake, rounded to a whole number
    // of degrees.
    if ( client.sleep_state == SLEEP_STATE_AWAKE &&
         MStringPrintf2( false, text, " / %.0f degrees", (double)client_world.temperature ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t DrawTimeAndTemperature( void ) {
    // A show_time of 0 draws nothing at all.
    if ( client.ui_state.show_time == 0 ) {
        return SUCCESS;
    }
    GalBindInterfaceSampler();
    OverlayShadowedFace();
    const RenderedFace *face = MArraySize( &font_manager.rendered_faces ) > 1 ? FontManagerGetRenderedFaceByIndex( 1 )
                                                                             : nullptr;
    const int32_t line_height = face != nullptr ? face->line_height : 0;
    // The text sits one line height of face 1 above the window's bottom edge, or at the edge
    // itself when there is no face 1.
    OverlayTextAt( 1.0f, 1.0f, 1.0f, 0, client.screen_ref.height - line_height );
    MString text;
    MStringInit( &text );
    const bbox_t clip = { 0, 0, client.screen_ref.width, client.screen_ref.height, 1 };
    const int32_t result = InGameTimeText( &text ) == SUCCESS &&
                                   GalPrintCharsClipped( MStringText( &text ), text.len, &clip ) == SUCCESS
                               ? SUCCESS
                               : 1;
    // The text is freed whether the formatting or the drawing failed or not.
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// do-while(0) lets the macro stand as one statement after an if without braces.
#define OVERLAY_FAIL()       \
    do {                     \
        ERROR_PUSH_TRACE();  \
        return 1;            \
    } while ( 0 )

// The world's own layers: crosshair, effect, HUD, the heads-up menu, sleep,
// the clock and the pause text.
static int32_t DrawInGameLayers( ui_state_t *ui, bool menu_open ) {
    // Later layers are drawn over earlier ones, and the sleep panel clears everything drawn before
    // it; the clock and the pause text come after it and stay visible.
    if ( DrawRasterElements() != SUCCESS ) OVERLAY_FAIL();
    if ( ShortSfxDraw() != SUCCESS ) OVERLAY_FAIL();
    if ( TransactionalHudDraw() != SUCCESS ) OVERLAY_FAIL();
    // The heads-up menu is hidden while a full menu is open, since that menu is drawn over the
    // game.
    if ( !menu_open ) {
        OverlayShadowedFace();
        if ( MenuDraw( &ui->hud_menu, &ui->draw_context ) != SUCCESS ) OVERLAY_FAIL();
    }
    if ( client.sleep_state == SLEEP_STATE_ASLEEP && DrawSleepPanel() != SUCCESS ) OVERLAY_FAIL();
    if ( DrawTimeAndTemperature() != SUCCESS ) OVERLAY_FAIL();
    if ( client.state == CLIENT_STATE_PAUSED ) {
        OverlayShadowedFace();
        OverlayTextAt( 1.0f, 0.0f, 0.0f, client.screen_ref.width / 2, client.screen_ref.height / 2 );
        if ( GalPrintFormat( "%s", OVERLAY_PAUSED_TEXT ) != SUCCESS ) OVERLAY_FAIL();
    }
    return SUCCESS;
}

// In the model editor, the open menu replaces the editor's overlay. Running credits are drawn,
// advanced and left for the main menu when they end. Otherwise the in-game layers come first and
// the menu over them. The console is always drawn last, on top.
int32_t DrawUserInterfaceOverlay( void ) {
    ui_state_t *ui = &client.ui_state;
    OverlayDrawingState( true );
    // A client menu may open over a server menu: the shown one is drawn.
    const bool menu_open = UiStateIsMenuOpen( ui );
    const bool in_game = client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED;
    if ( ui->mode & UI_MODE_MODEL_EDITOR ) {
        if ( menu_open ) {
            OverlayMenuFace();
            if ( MenuDraw( &ui->menu, &ui->draw_context ) != SUCCESS ) OVERLAY_FAIL();
        } else if ( ModelEditorDrawOverlay() != SUCCESS ) {
            OVERLAY_FAIL();
        }
    } else if ( ui->credits.active ) {
        if ( CreditsDraw( &ui->credits ) != SUCCESS ) OVERLAY_FAIL();
        bool ended = false;
        if ( CreditsAdvance( &ui->credits, &ended ) != SUCCESS ) OVERLAY_FAIL();
        if ( ended && CreditsExitToMainMenu() != SUCCESS ) OVERLAY_FAIL();
    } else {
        if ( in_game && DrawInGameLayers( ui, menu_open ) != SUCCESS ) OVERLAY_FAIL();
        if ( menu_open ) {
            OverlayMenuFace();
            if ( MenuDraw( &ui->menu, &ui->draw_context ) != SUCCESS ) OVERLAY_FAIL();
            // The version line appears only for the pausing menu outside a game, on the title
            // screen.
            if ( ui->pausing_menu_open && !in_game && DrawVersionLine() != SUCCESS ) OVERLAY_FAIL();
        }
    }
    if ( DrawConsoleLogActiveMessages() != SUCCESS ) OVERLAY_FAIL();
    return SUCCESS;
}

// --- Modal keys ---------------------------------------------------------------------
//
// Once a frame, before the model editor and the game: the console takes the
// keys while it is open, else the credits while they run, else the open
// menu. A key is taken by clearing its byte.

static bool ModalTakeKey( int32_t key ) {
    // A key that is down is reported once and its byte cleared, so no later handler sees it this
    // frame.
    if ( !client.keys[ key ] ) {
        return false;
    }
    client.keys[ key ] = 0;
    return true;
}

void KeysClear( bool with_mouse_buttons ) {
    // The typed character and its companion are cleared too, so the text is not typed twice.
    client.typed_character = 0;
    client.typed_char_companion = 0;
    client.caps_lock_reset = 0;
    if ( with_mouse_buttons ) {
        memset( client.keys, 0, sizeof( client.keys ) );
        return;
    }
    // Held buttons stay down, so that a drag goes on across frames.
    const uint8_t left = client.keys[ VK_LBUTTON ];
    const uint8_t right = client.keys[ VK_RBUTTON ];
    const uint8_t extra_1 = client.keys[ VK_XBUTTON1 ];
    const uint8_t extra_2 = client.keys[ VK_XBUTTON2 ];
    memset( client.keys, 0, sizeof( client.keys ) );
    client.keys[ VK_LBUTTON ] = left;
    client.keys[ VK_RBUTTON ] = right;
    client.keys[ VK_XBUTTON1 ] = extra_1;
    client.keys[ VK_XBUTTON2 ] = extra_2;
}

static void ConsoleKeysReset( console_t *console ) {
    console->cursor = 0;
    console->history_position = -1;
    // All keys, mouse buttons included, are cleared, so the Return or Escape the console used
    // reaches nothing else; browsing ends and the cursor returns to 0.
    KeysClear( true );
}

// What the command line takes: everything printable below 128.
#define CONSOLE_TEXT_CLASSES \
    ( TEXT_EDIT_CLASS_DIGIT | TEXT_EDIT_CLASS_POINT | TEXT_EDIT_CLASS_MINUS | TEXT_EDIT_CLASS_OTHER )

// At most one action a frame, in this order: history up or down, swallowing the page keys, Escape,
// Return, and otherwise text editing.
static int32_t ProcessKeysInConsole( void ) {
    console_t *console = &client.ui_state.console;
    int32_t result = SUCCESS;
    if ( ModalTakeKey( VK_UP ) ) {
        result = ConsoleKeyUp( console );
    } else if ( ModalTakeKey( VK_DOWN ) ) {
        result = ConsoleKeyDown( console );
    } else if ( ModalTakeKey( VK_PRIOR ) || ModalTakeKey( VK_NEXT ) ) {
        // Swallowed: the console does not page.
    } else if ( client.keys[ VK_ESCAPE ] ) {
        // Escape empties the line first and closes the console only when
        // there is nothing left to empty.
        if ( MStringIsEmpty( &console->command_line ) ) {
            client.ui_state.console_open = 0;
        } else {
            MStringEmpty( &console->command_line );
        }
        ConsoleKeysReset( console );
    } else if ( client.keys[ VK_RETURN ] ) {
        // A failed dispatch keeps the line and leaves the keys as they are, and the error is
        // passed up.
        result = DispatchCommand( &console->command_line, true );
        if ( result == SUCCESS ) {
            MStringEmpty( &console->command_line );
            ConsoleKeysReset( console );
        }
    } else {
        const text_edit_keyboard_t keyboard = { client.keys, &client.typed_character, &client.caps_lock_reset };
        // All other keys edit the line through the shared text editor, which takes only the
        // classes in CONSOLE_TEXT_CLASSES.
        result = TextEditBaseProcessKeys( &console->command_line, &console->cursor, CONSOLE_TEXT_CLASSES, &keyboard );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Step 4 of the menu's keys: the scrollable control under the pointer moves
// by 60 reference units a notch, toward 0 for a positive sum.
static void ProcessWheelInMenu( menu_t *menu ) {
    // The wheel's sum is used up at every call, even when nothing scrolls, so it cannot pile up.
    const int64_t sum = client.wheel_sum;
    client.wheel_sum = 0;
    if ( menu->tree.root == NULL || client.wheel_step == 0 ) {
        return;
    }
    int16_t x_ref = 0;
    int16_t y_ref = 0;
    // A pointer that cannot be mapped to reference units scrolls nothing.
    if ( ScreenRefPixelToRef( client.mouse_x, client.mouse_y, &client.screen_ref, &x_ref, &y_ref ) != 0 ) {
        return;
    }
    // While a dropdown list has the focus, the wheel is left to it and no other control scrolls.
    if ( menu->control_focused != NULL && menu->control_focused->definition.type == CONTROL_DROPDOWNLIST ) {
        return;
    }
    int16_t lx = 0;
    int16_t ly = 0;
    MTreeNode *node = MenuNodeCoordPick( menu, menu->tree.root, x_ref, y_ref, &lx, &ly, MENU_PICK_SCROLLABLE );
    if ( node == NULL ) {
        return;
    }
    shown_control_t *control = (shown_control_t *)MTreeNodeGetData( node );
    // Example: offset -200, sum 120, step 120: -200 + 120 × 60 / 120 = -140. The sum is taken in
    // 64 bits and clamped to int32, then the control clamps it to its own range.
    const int64_t moved = (int64_t)control->vertical_offset_ref + sum * 60 / (int64_t)client.wheel_step;
    control->vertical_offset_ref = (int32_t)( moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : moved );
    MenuNodeClampVerticalOffset( menu, node );
}

int32_t ProcessKeysInMenu( void ) {
    ui_state_t *ui = &client.ui_state;
    menu_t *menu = &ui->menu;
    // 1. The active control has the first pick. A control character that is
    // still waiting (Return's, after Return gave an edit the focus) is never
    // text: it is dropped so that its refusal cannot take the arrows with it.
    if ( client.typed_character > 0 && client.typed_character < 32 ) {
        client.typed_character = 0;
        client.typed_char_companion = 0;
    }
    // A focused control outranks the selected one, and the parent goes with whichever is picked.
    shown_control_t *active = menu->control_focused != NULL ? menu->control_focused : menu->control_selected;
    shown_control_t *active_parent =
        menu->control_focused != NULL ? menu->control_focused_parent : menu->control_selected_parent;
    if ( active != NULL ) {
        int32_t bits = 0;
        // The bits the control reports from its keys tell MenuAction what to do.
        if ( ShownControlProcessKeys( menu, active, &bits ) != SUCCESS ||
             MenuAction( menu, active, active_parent, bits ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 2.
    if ( ModalTakeKey( VK_UP ) ) {
        // The arrows move to the previous or next tab stop and switch the menu to keyboard
        // navigation.
        if ( MenuTabStop( menu, false ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ui->keyboard_navigation = 1;
    } else if ( ModalTakeKey( VK_DOWN ) ) {
        if ( MenuTabStop( menu, true ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ui->keyboard_navigation = 1;
    } else if ( ModalTakeKey( VK_RETURN ) ) {
        // Step 1 may have moved the focus or the selection, so Return acts on the control only if
        // it still holds one of them and is enabled.
        if ( active != NULL && ( menu->control_focused == active || menu->control_selected == active ) &&
             active->definition.enabled && ShownControlAction( active ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 3. The button's key is not taken: a held button goes on dragging.
    if ( client.keys[ VK_LBUTTON ] && menu->drag_and_drop_start == NULL ) {
        if ( DragAndDropStart() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else if ( !client.keys[ VK_LBUTTON ] && menu->drag_and_drop_start != NULL ) {
        if ( DragAndDropEnd() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 4.
    if ( client.wheel_sum != 0 ) {
        ProcessWheelInMenu( menu );
    }
    // 5. Tab is Escape. The title's main menu and the death menu have
    // nothing behind them to go back to.
    const bool escape = client.keys[ VK_ESCAPE ] != 0;
    const bool tab = client.keys[ VK_TAB ] != 0;
    if ( escape || tab ) {
        // Both keys are cleared whichever was pressed, so a single press closes the menu only
        // once.
        client.keys[ VK_ESCAPE ] = 0;
        client.keys[ VK_TAB ] = 0;
        const bool in_game = client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED;
        int32_t result = SUCCESS;
        if ( !MStringIsEmpty( &menu->on_close_command ) ) {
            // A menu's own closing command comes first, dispatched as a server menu's when the
            // menu is the server's.
            result = MenuDispatchCommand( &menu->on_close_command, ui->menu_id == MENU_ID_SERVER );
        } else if ( !( ui->pausing_menu_open && !in_game ) && ui->menu_id != MENU_ID_DEATH ) {
            result = RequestQuitMenu();
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 6.
    if ( ( ui->mode & UI_MODE_IN_SERVER_MENU ) && ProcessPlayerMenuShortcuts() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Sets *consumed to false only when neither the console, nor the credits, nor a menu took the
// keys, so that only then do they go on to the model editor and the game.
int32_t ProcessKeysModal( bool *consumed ) {
    ui_state_t *ui = &client.ui_state;
    *consumed = true;
    if ( ui->console_open ) {
        if ( ProcessKeysInConsole() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ui->credits.active ) {
        bool any = false;
        // Any non-zero byte counts, mouse buttons included.
        for ( uint8_t key : client.keys ) {
            any = any || key != 0;
        }
        // Keys are swallowed while the credits run; any key or button ends them.
        if ( !any ) {
            return SUCCESS;
        }
        // All keys are cleared before leaving, so the key that ended the credits does nothing in
        // the main menu.
        KeysClear( true );
        if ( CreditsExitToMainMenu() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( UiStateIsMenuOpen( ui ) ) {
        if ( ProcessKeysInMenu() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The menu's keys are cleared except the held mouse buttons, so a drag goes on in the next
        // frame.
        KeysClear( false );
        return SUCCESS;
    }
    *consumed = false;
    return SUCCESS;
}
