#include "cs_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cs_analytics.h"
#include "cs_json.h"
#include "cs_threads.h"
#include "sys_debug.h"
#include "sys_message_box.h"
#include "sys_thread.h"

static const error_module_t error_module[] = { "common\\cs_error.cpp" };

#define ERROR_TEXT_CAPACITY 719
#define ERROR_HOOK_STRING_SIZE 720
#define ERROR_MODULE_BASE_SIZE 19  // "0x", sixteen digits and the NUL
#define ERROR_BACKTRACE_SIZE 720
#define ERROR_BACKTRACE_DEPTH 1024
#define MESSAGE_BOX_TEXT_CHARACTERS 2999
#define MESSAGE_BOX_CAPTION_CHARACTERS 299

static const char error_apology[] =
    "I am terribly sorry, but Veldmoor encountered a critical error and will now close.\n\n";
static const char error_recursive_text[] =
    "\nRecursive or multiple assertion failure, the information about this problem may not have been sent to the "
    "developer.";

// The process-wide trace. Appends go through ErrorAppendText, which serialises
// them under a private lock so that frames of two threads never interleave.
static MLimitedString error_text;

// Everything the assertion handler needs, reserved by ErrorCreate so that a
// report still gets out when memory is short.
struct assertion_static_t {
    MString assertion_hook_error_string;
    MString module_base_string;
    MString stack_backtrace_string;
    // {"filename", "line", "function", "expression", "module_base",
    // "stack_backtrace"}: the strings start as 719 blanks, so that filling them
    // in while handling an assertion needs no allocation.
    JsonValue assertion_info_object;
    // {"assertion_info": a copy of the above}: the "data" of the analytics event.
    JsonValue assertion_event_data;
    MString assertion_run_error_string;
    assertion_hook_t assertion_hook;
};

static assertion_static_t assertion_static;

// Any thread may assert; the first one in handles it, every later one (or a
// nested one) takes the short way out.
static std::atomic_flag assertion_in_progress = ATOMIC_FLAG_INIT;

// ---------------------------------------------------------------------------
// Plain string helpers on the fields directly: the trace must keep working when
// the string module is the one whose invariant broke.
// ---------------------------------------------------------------------------

static void StringZero( MString *string ) {
    string->len = 0;
    string->size_max = 0;
    string->text = NULL;
}

static void StringFree( MString *string ) {
    if ( string->size_max > 0 ) {
        TrackedFree( string->text );
    }
    StringZero( string );
}

// Gives the string a buffer of exactly size bytes, keeping as much of its text
// as fits before the NUL. 0 or 1; the string is unchanged on failure.
static int32_t StringReserveExactly( MString *string, int32_t size ) {
    M_ASSERT( string->size_max >= 0 && size > 0 );
    char *buffer = (char *)TrackedMalloc( (uint32_t)size );
    if ( buffer == NULL ) {
        return 1;
    }
    int32_t kept = string->len < size - 1 ? string->len : size - 1;
    if ( kept > 0 && string->text != NULL ) {
        memcpy( buffer, string->text, (size_t)kept );
    } else {
        kept = 0;
    }
    buffer[ kept ] = '\0';
    if ( string->size_max > 0 ) {
        TrackedFree( string->text );
    }
    string->text = buffer;
    string->len = kept;
    string->size_max = size;
    return SUCCESS;
}

// Appends, growing the buffer to exactly the size needed when it is too small.
static int32_t StringAppendChars( MString *string, const char *text ) {
    M_ASSERT( string->size_max >= 0 );
    size_t length = strlen( text );
    if ( length > (size_t)( 1000000000 - 1 - string->len ) ) {
        return 1;
    }
    int32_t needed = string->len + (int32_t)length + 1;
    if ( needed > string->size_max && StringReserveExactly( string, needed ) != SUCCESS ) {
        return 1;
    }
    memcpy( string->text + string->len, text, length + 1 );
    string->len += (int32_t)length;
    return SUCCESS;
}

static void StringEmpty( MString *string ) {
    string->len = 0;
    if ( string->text != NULL && string->size_max > 0 ) {
        string->text[ 0 ] = '\0';
    }
}

static const char *StringText( const MString *string ) {
    if ( string == NULL || string->size_max <= 0 || string->len == 0 || string->text == NULL ) {
        return mstring_empty;
    }
    return string->text;
}

// ---------------------------------------------------------------------------
// MLimitedString
// ---------------------------------------------------------------------------

int32_t MLimitedStringCreate( MLimitedString *limited, int32_t n ) {
    M_ASSERT( n >= 0 && n < 1000000000 );
    int32_t old_len = limited->text.len;
    if ( StringReserveExactly( &limited->text, n + 1 ) != SUCCESS ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    // Text cut by the new size was lost like any append that did not fit.
    if ( old_len > n ) {
        limited->truncated = true;
    }
    return SUCCESS;
}

void MLimitedStringDestroy( MLimitedString *limited ) {
    StringFree( &limited->text );
    limited->truncated = false;
}

void MLimitedStringAppend( MLimitedString *limited, const char *text ) {
    if ( limited->truncated ) {
        return;
    }
    if ( text == NULL ) {
        text = "";
    }
    int64_t room = (int64_t)limited->text.size_max - limited->text.len - 1;
    size_t length = strlen( text );
    if ( room < 0 || (uint64_t)length > (uint64_t)room ) {
        limited->truncated = true;
        return;
    }
    if ( length == 0 ) {
        return;
    }
    memcpy( limited->text.text + limited->text.len, text, length + 1 );
    limited->text.len += (int32_t)length;
}

void MLimitedStringDecorateTruncationIfNeeded( MLimitedString *limited ) {
    if ( !limited->truncated ) {
        return;
    }
    MString *string = &limited->text;
    M_ASSERT( string->size_max - 1 >= 3 );
    // Drop whole characters: continuation bytes first, then their lead byte.
    while ( string->size_max - string->len - 1 < 3 ) {
        M_ASSERT( string->len > 0 );
        int32_t end = string->len - 1;
        while ( end > 0 && ( (unsigned char)string->text[ end ] & 0xC0 ) == 0x80 ) {
            end--;
        }
        string->len = end;
        string->text[ end ] = '\0';
    }
    memcpy( string->text + string->len, "...", 4 );
    string->len += 3;
}

const char *MLimitedStringText( const MLimitedString *limited ) {
    return StringText( &limited->text );
}

// ---------------------------------------------------------------------------
// The trace
// ---------------------------------------------------------------------------

void ErrorInit( void ) {
    error_text.truncated = false;
    StringZero( &error_text.text );
    StringZero( &assertion_static.assertion_hook_error_string );
    StringZero( &assertion_static.module_base_string );
    StringZero( &assertion_static.stack_backtrace_string );
    JsonValueInit( &assertion_static.assertion_info_object );
    JsonValueInit( &assertion_static.assertion_event_data );
    StringZero( &assertion_static.assertion_run_error_string );
    assertion_static.assertion_hook = NULL;
}

static const char *const assertion_info_keys[] = { "filename", "line", "function", "expression", "module_base",
                                                   "stack_backtrace" };

// The two JSON objects of the "assertion" event, with room for the values
// reserved up front. 0 or 1.
static int32_t ErrorCreateAssertionJson( void ) {
    char placeholder[ ERROR_TEXT_CAPACITY + 1 ];
    snprintf( placeholder, sizeof( placeholder ), "%*s", ERROR_TEXT_CAPACITY, "" );
    JsonValue *info = &assertion_static.assertion_info_object;
    JsonValue *event = &assertion_static.assertion_event_data;
    if ( JsonValueCreate( info ) != SUCCESS || JsonValueCreate( event ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    info->type = JSON_VALUE_TYPE_OBJECT;
    event->type = JSON_VALUE_TYPE_OBJECT;
    for ( const char *key : assertion_info_keys ) {
        int32_t result = strcmp( key, "line" ) == 0
                             ? JsonModifyOrInsertElementFX( info, key, JSON_VALUE_TYPE_NUMBER, 0, NULL, NULL )
                             : JsonModifyOrInsertElementFX( info, key, JSON_VALUE_TYPE_STRING, -1, placeholder, NULL );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( JsonModifyOrInsertElementFX( event, "assertion_info", JSON_VALUE_TYPE_OBJECT, -1, NULL, info ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ErrorCreate( void ) {
    if ( MLimitedStringCreate( &error_text, ERROR_TEXT_CAPACITY ) != SUCCESS ) {
        ErrorDestroy();
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !error_text.truncated ) {
        ErrorAppendText( error_apology );
    }
    if ( StringReserveExactly( &assertion_static.assertion_hook_error_string, ERROR_HOOK_STRING_SIZE ) != SUCCESS ||
         StringReserveExactly( &assertion_static.module_base_string, ERROR_MODULE_BASE_SIZE ) != SUCCESS ||
         StringReserveExactly( &assertion_static.stack_backtrace_string, ERROR_BACKTRACE_SIZE ) != SUCCESS ||
         ErrorCreateAssertionJson() != SUCCESS ) {
        ErrorDestroy();
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ErrorDestroy( void ) {
    MLimitedStringDestroy( &error_text );
    StringFree( &assertion_static.assertion_hook_error_string );
    StringFree( &assertion_static.module_base_string );
    StringFree( &assertion_static.stack_backtrace_string );
    JsonValueDestroy( &assertion_static.assertion_info_object );
    JsonValueDestroy( &assertion_static.assertion_event_data );
    StringFree( &assertion_static.assertion_run_error_string );
    ErrorInit();
}

void ErrorAppendText( const char *text ) {
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    // Before ErrorCreate (and after ErrorDestroy) the trace has no room; a frame
    // then is dropped instead of marking the text as full, so the apology and
    // later frames still find their place once it is created.
    if ( error_text.text.size_max > 0 ) {
        MLimitedStringAppend( &error_text, text );
    }
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
}

void ErrorAppendTraceEntry( const char *message, const char *source_path, const char *function_name,
                            uint16_t line ) {
    char line_text[ 8 ];
    snprintf( line_text, sizeof( line_text ), "%u", (unsigned)line );
    // One frame is appended whole with respect to other threads; the lock nests,
    // so an assertion raised inside still gets its own frame in.
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    ErrorAppendText( "File: " );
    ErrorAppendText( source_path );
    ErrorAppendText( "\nFunction: " );
    ErrorAppendText( function_name );
    ErrorAppendText( "\nLine: " );
    ErrorAppendText( line_text );
    if ( message != NULL && message[ 0 ] != '\0' ) {
        ErrorAppendText( "\nExpression: " );
        ErrorAppendText( message );
    }
    ErrorAppendText( "\n" );
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
}

void ErrorPushCode( uint32_t code, const error_module_t *module, const char *function_name ) {
    uint32_t kind = code >> 16;
    uint16_t line = (uint16_t)( code & 0xFFFFu );
    if ( kind == ERROR_KIND_NONE ) {
        return;
    }
    M_ASSERT( module != NULL );
    const char *message;
    if ( kind == ERROR_KIND_TRACE ) {
        message = "";
    } else if ( kind == ERROR_KIND_MEMORY ) {
        message = "Memory allocation error.";
    } else if ( kind == ERROR_KIND_PARAMETERS ) {
        message = "Invalid parameters.";
    } else if ( kind >= 100 ) {
        // The record has no count: a file may only push kinds it has messages for.
        const char *true_err_message = module[ kind - 99 ];
        M_ASSERT( true_err_message );
        message = true_err_message;
    } else {
        message = "Invalid error code, error description is not available.";
    }
    ErrorAppendTraceEntry( message, module[ 0 ], function_name, line );
}

const char *ErrorText( void ) {
    return MLimitedStringText( &error_text );
}

void ErrorSetAssertionHook( assertion_hook_t hook ) {
    assertion_static.assertion_hook = hook;
}

// ---------------------------------------------------------------------------
// The assertion handler
// ---------------------------------------------------------------------------

int32_t GetStackBackTraceInformation( MString *module_base, MString *stack_backtrace ) {
    M_ASSERT( stack_backtrace != NULL );
    char number[ 32 ];
    // Addresses print as signed 64-bit numbers in upper-case hexadecimal.
    int64_t base = (int64_t)SysDebugModuleBase();
    if ( module_base != NULL ) {
        snprintf( number, sizeof( number ), "0x%0llX", (unsigned long long)base );
        StringEmpty( module_base );
        if ( StringAppendChars( module_base, number ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    void *addresses[ ERROR_BACKTRACE_DEPTH ];
    int32_t count = SysDebugStackBackTrace( addresses, ERROR_BACKTRACE_DEPTH );
    if ( count <= 0 ) {
        return SUCCESS;
    }
    StringEmpty( stack_backtrace );
    for ( int32_t i = 0; i < count; i++ ) {
        int64_t address = (int64_t)(intptr_t)addresses[ i ];
        snprintf( number, sizeof( number ), "%s0x%0llX", i == 0 ? "" : " ", (unsigned long long)address );
        if ( StringAppendChars( stack_backtrace, number ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ErrorPostAssertionInfo( const char *expression, const char *source_path, const char *function_name,
                                uint16_t line, const MString *module_base, const MString *stack_backtrace ) {
    // An assertion before ErrorCreate (or after ErrorDestroy) has no event to
    // fill: that is a post that could not be made, not a broken record.
    if ( assertion_static.assertion_event_data.type != JSON_VALUE_TYPE_OBJECT ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // What an earlier post wrote there (a file that could not be written) is
    // not a problem of the lookup below.
    StringEmpty( &assertion_static.assertion_run_error_string );
    const JsonValue *found = NULL;
    if ( JsonObjectGetObject( &assertion_static.assertion_event_data, "assertion_info", &found,
                              &assertion_static.assertion_run_error_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // ErrorCreate put the object there; a problem now means the handler's own
    // records are broken, and the nested assertion ends the process.
    M_ASSERT( MStringIsEmpty( & assertion_static.assertion_run_error_string ) );
    JsonValue *info = (JsonValue *)found;
    // In the order of assertion_info_keys; "line" is the one number.
    const char *values[] = { source_path, NULL, function_name, expression, StringText( module_base ),
                             StringText( stack_backtrace ) };
    for ( int32_t i = 0; i < (int32_t)( sizeof( values ) / sizeof( values[ 0 ] ) ); i++ ) {
        const char *key = assertion_info_keys[ i ];
        int32_t result = strcmp( key, "line" ) == 0
                             ? JsonModifyOrInsertElementFX( info, key, JSON_VALUE_TYPE_NUMBER, line, NULL, NULL )
                             : JsonModifyOrInsertElementFX( info, key, JSON_VALUE_TYPE_STRING, -1,
                                                            values[ i ] != NULL ? values[ i ] : "", NULL );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A problem writing the event file is not a failure of the handler: it
    // lands in the run error text, and the report still reaches the player.
    if ( AnalyticsPost( "assertion", &assertion_static.assertion_event_data,
                        &assertion_static.assertion_run_error_string ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The event data as it stands (tests, and the analytics post once it exists).
const JsonValue *ErrorAssertionEventData( void ) {
    return &assertion_static.assertion_event_data;
}

[[noreturn]] static void ErrorEndRecursively( void ) {
    ErrorAppendText( error_recursive_text );
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    MLimitedStringDecorateTruncationIfNeeded( &error_text );
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
    LogMessageBox( ErrorText(), "Recursive assertion in the handler (3)" );
    // The first handler may be inside exit() already, on this thread or another;
    // entering exit() a second time is undefined, so leave at once.
    _Exit( 1 );
}

void ErrorAssertionFailed( const char *expression, const char *source_path, const char *function_name,
                           uint16_t line ) {
    if ( assertion_in_progress.test_and_set() ) {
        ErrorEndRecursively();
    }
    // An assertion before ErrorCreate would otherwise show an empty box.
    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    if ( error_text.text.size_max <= 0 ) {
        MLimitedStringCreate( &error_text, ERROR_TEXT_CAPACITY );
    }
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );

    ErrorAppendTraceEntry( expression, source_path, function_name, line );
    GetStackBackTraceInformation( &assertion_static.module_base_string, &assertion_static.stack_backtrace_string );
    int32_t post_failed = ErrorPostAssertionInfo( expression, source_path, function_name, line,
                                                  &assertion_static.module_base_string,
                                                  &assertion_static.stack_backtrace_string );
    bool hook_called = false;
    int32_t hook_failed = 0;
    if ( assertion_static.assertion_hook != NULL ) {
        hook_called = true;
        hook_failed = assertion_static.assertion_hook( &assertion_static.assertion_hook_error_string );
    }

    SysPrivateLockAcquire( SYS_PRIVATE_LOCK_ERROR_TEXT );
    ErrorAppendText( "Module base: " );
    ErrorAppendText( StringText( &assertion_static.module_base_string ) );
    ErrorAppendText( "\nStack backtrace: " );
    ErrorAppendText( StringText( &assertion_static.stack_backtrace_string ) );
    MLimitedStringDecorateTruncationIfNeeded( &error_text );
    SysPrivateLockRelease( SYS_PRIVATE_LOCK_ERROR_TEXT );
    LogMessageBox( ErrorText(), "Unexpected error" );

    // The recursive text starts with a line break meant for the trace; the boxes
    // show it without.
    if ( post_failed ) {
        LogMessageBox( error_recursive_text + 1, "Recursive assertion in the handler (1)" );
    }
    if ( hook_called && hook_failed ) {
        LogMessageBox( error_recursive_text + 1, "Recursive assertion in the handler (2)" );
    } else if ( assertion_static.assertion_hook_error_string.len > 0 ) {
        LogMessageBox( StringText( &assertion_static.assertion_hook_error_string ), "Error in the assertion handler" );
    }
    exit( 1 );
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

// Number of bytes of text that hold at most max_characters whole UTF-8
// characters, or -1 when the text is not valid UTF-8.
static int32_t Utf8PrefixBytes( const char *text, int32_t max_characters ) {
    const unsigned char *bytes = (const unsigned char *)text;
    int32_t at = 0;
    for ( int32_t characters = 0; bytes[ at ] != 0; characters++ ) {
        unsigned char lead = bytes[ at ];
        int32_t follow;
        uint32_t value;
        if ( lead < 0x80 ) {
            follow = 0;
            value = lead;
        } else if ( ( lead & 0xE0 ) == 0xC0 ) {
            follow = 1;
            value = lead & 0x1F;
        } else if ( ( lead & 0xF0 ) == 0xE0 ) {
            follow = 2;
            value = lead & 0x0F;
        } else if ( ( lead & 0xF8 ) == 0xF0 ) {
            follow = 3;
            value = lead & 0x07;
        } else {
            return -1;
        }
        for ( int32_t i = 1; i <= follow; i++ ) {
            if ( ( bytes[ at + i ] & 0xC0 ) != 0x80 ) {
                return -1;
            }
            value = ( value << 6 ) | ( bytes[ at + i ] & 0x3F );
        }
        static const uint32_t smallest[ 4 ] = { 0, 0x80, 0x800, 0x10000 };
        if ( value < smallest[ follow ] || value > 0x10FFFF ) {
            return -1;
        }
        if ( characters == max_characters ) {
            // Keep validating nothing further: the rest is not shown.
            return at;
        }
        at += follow + 1;
    }
    return at;
}

int32_t LogMessageBox( const char *text, const char *caption ) {
    if ( text == NULL ) {
        text = "";
    }
    if ( caption == NULL ) {
        caption = "Error";
    }
    // The box takes at most 2,999 characters of text and 299 of caption; text
    // that is not UTF-8 is refused rather than shown garbled.
    int32_t text_bytes = Utf8PrefixBytes( text, MESSAGE_BOX_TEXT_CHARACTERS );
    int32_t caption_bytes = Utf8PrefixBytes( caption, MESSAGE_BOX_CAPTION_CHARACTERS );
    if ( text_bytes < 0 || caption_bytes < 0 ) {
        return 1;
    }
    // Cut copies live on the stack: the handler may be reporting a shortage of memory.
    char text_cut[ MESSAGE_BOX_TEXT_CHARACTERS * 4 + 1 ];
    char caption_cut[ MESSAGE_BOX_CAPTION_CHARACTERS * 4 + 1 ];
    if ( text[ text_bytes ] != '\0' ) {
        memcpy( text_cut, text, (size_t)text_bytes );
        text_cut[ text_bytes ] = '\0';
        text = text_cut;
    }
    if ( caption[ caption_bytes ] != '\0' ) {
        memcpy( caption_cut, caption, (size_t)caption_bytes );
        caption_cut[ caption_bytes ] = '\0';
        caption = caption_cut;
    }
    int32_t result = SysMessageBox( text, caption );
    if ( result == SYS_MESSAGE_BOX_TO_STDERR ) {
        // Without a display the calling thread's log keeps a copy as well.
        int32_t thread_id = MThreadGetId();
        FILE *log = thread_id >= 0 ? thread_descriptors[ thread_id ].logfile : NULL;
        if ( log != NULL ) {
            fprintf( log, "%s\n%s\n", caption, text );
            fflush( log );
        }
        result = SUCCESS;
    }
    return result;
}
