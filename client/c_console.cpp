#include "c_console.h"

#include <cstring>

#include "c_main.h"
#include "cs_error.h"
#include "cs_mutex_array.h"

static const error_module_t error_module[] = { "client\\c_console.cpp" };

#define STAMP_ALWAYS -1
#define STAMP_CONSOLE_ONLY -2

void ConsoleInit( console_t *console ) {
    MArrayInit( &console->lines );
    MCircularInit( &console->history );
}

void ConsoleDestroy( console_t *console ) {
    for ( int32_t i = 0; i < MArraySize( &console->lines ); i++ ) {
        MStringDestroy( &MARRAY_AT( &console->lines, console_line_t, i ).text );
    }
    MArrayDestroy( &console->lines );
    MArrayInit( &console->lines );
    MCircularDestroy( &console->history );
}

static int32_t ConsoleAppendLocked( console_t *console, const char *text, int64_t stamp ) {
    if ( console->lines.element_size == 0 ) {
        MArrayCreate( &console->lines, (int32_t)sizeof( console_line_t ), NULL );
    }
    while ( *text != 0 ) {
        const char *end = strchr( text, '\n' );
        const int32_t count = end != NULL ? (int32_t)( end - text + 1 ) : (int32_t)strlen( text );
        int32_t size = MArraySize( &console->lines );
        console_line_t *last = size > 0 ? &MARRAY_AT( &console->lines, console_line_t, size - 1 ) : NULL;
        if ( last == NULL || ( last->text.len > 0 && last->text.text[ last->text.len - 1 ] == '\n' ) ) {
            if ( size >= CONSOLE_LINES_MAX ) {
                MStringDestroy( &MARRAY_AT( &console->lines, console_line_t, 0 ).text );
                MArrayRemoveRange( &console->lines, 0, 0 );
            }
            console_line_t line;
            MStringInit( &line.text );
            line.stamp = stamp;
            if ( MArrayAppend( &console->lines, &line ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            size = MArraySize( &console->lines );
            last = &MARRAY_AT( &console->lines, console_line_t, size - 1 );
        }
        if ( MStringAppendCharsN( &last->text, text, count ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        text += count;
    }
    return SUCCESS;
}

int32_t ConsoleLog2( const char *text, int32_t timestamp ) {
    int64_t stamp = STAMP_CONSOLE_ONLY;
    if ( timestamp == TIMESTAMP_CURRENT_FRAME ) {
        stamp = (int64_t)client.frame_counter;
    } else if ( timestamp == TIMESTAMP_SHOW_ALWAYS ) {
        stamp = STAMP_ALWAYS;
    }
    MutexLock( MUTEX_CONSOLE_LOG );
    const int32_t result = ConsoleAppendLocked( &client.ui_state.console, text, stamp );
    MutexUnlock( MUTEX_CONSOLE_LOG );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleLog( const char *text ) {
    return ConsoleLog2( text, TIMESTAMP_CURRENT_FRAME );
}

int32_t ConsoleLogQuiet( const char *text ) {
    return ConsoleLog2( text, TIMESTAMP_CONSOLE_ONLY );
}

int32_t ClientEcho( const MString *command ) {
    if ( !client.ui_state.echo ) {
        return SUCCESS;
    }
    if ( ConsoleLog2( "> ", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
         ConsoleLog2( MStringText( command ), TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ||
         ConsoleLog2( "\n", TIMESTAMP_CONSOLE_ONLY ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleHistoryAppend( const MString *command ) {
    MCircular *history = &client.ui_state.console.history;
    if ( history->storage.element_size == 0 ) {
        MCircularCreate( history, (int32_t)sizeof( MString ), &mstring_class_methods );
        if ( MCircularConfigure( history, CONSOLE_HISTORY_SIZE ) != SUCCESS ) {
            MCircularDestroy( history );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MCircularAppend( history, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ConsoleHistoryDump( void ) {
    const MCircular *history = &client.ui_state.console.history;
    MString text;
    MStringInit( &text );
    int32_t result = SUCCESS;
    const int32_t count = history->storage.element_size == 0 ? 0 : MCircularSize( history );
    for ( int32_t i = 0; i < count && result == SUCCESS; i++ ) {
        const MString *command = &MARRAY_AT( &history->storage, MString, MCircularWrapIndex( history, i ) );
        result = MStringAppend( &text, command );
        if ( result == SUCCESS ) {
            result = MStringAppendChars( &text, "\n" );
        }
    }
    if ( result == SUCCESS ) {
        result = ConsoleLog2( MStringText( &text ), TIMESTAMP_CURRENT_FRAME );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

std::string ConsoleText( void ) {
    std::string text;
    MutexLock( MUTEX_CONSOLE_LOG );
    for ( int32_t i = 0; i < MArraySize( &client.ui_state.console.lines ); i++ ) {
        const MString *line = &MARRAY_AT( &client.ui_state.console.lines, console_line_t, i ).text;
        text.append( MStringText( line ), (size_t)line->len );
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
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
    MutexLock( MUTEX_CONSOLE_LOG );
    for ( int32_t i = 0; i < MArraySize( &client.ui_state.console.lines ); i++ ) {
        const console_line_t *line = &MARRAY_AT( &client.ui_state.console.lines, console_line_t, i );
        if ( at < offset + (size_t)line->text.len ) {
            stamp = line->stamp;
            break;
        }
        offset += (size_t)line->text.len;
    }
    MutexUnlock( MUTEX_CONSOLE_LOG );
    return stamp;
}
