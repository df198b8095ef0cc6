// Error trace and fatal assertions.
//
// Every fallible function returns SUCCESS (0) or 1. The function where a failure
// starts pushes a code that carries a message; every caller on the way up pushes
// a trace-only frame, so the process-wide error text reads like a back-trace.
//
// A pushed code is (kind << 16) | source line:
//   kind 0    trace-only frame, no "Expression" line
//   kind 2    nothing appended (the function already appended a formatted frame)
//   kind 3    "Memory allocation error."
//   kind 4    "Invalid parameters."
//   100 + k   message k of the pushing file's own error_module_t
//   others    "Invalid error code, error description is not available."
//
// Each source file defines its own record, entry 0 the file's path relative to
// the source tree, then its messages for kinds 100, 101, ...:
//
//   static const error_module_t error_module[] = { "common\\cs_mstring.cpp",
//       "Reached internal limit for the string size." };
//
// and pushes with ERROR_PUSH( ERROR_KIND_MEMORY ) or ERROR_PUSH( 100 ).
#pragma once

#include <cstdint>

#include "cs_mstring.h"

#define SUCCESS 0

#define ERROR_KIND_TRACE 0
#define ERROR_KIND_NONE 2
#define ERROR_KIND_MEMORY 3
#define ERROR_KIND_PARAMETERS 4

// One entry of a source file's error record: entry 0 is the path, entry k + 1
// the message of kind 100 + k.
typedef const char *error_module_t;

#define ERROR_CODE( kind ) ( ( (uint32_t)( kind ) << 16 ) | ( (uint32_t)__LINE__ & 0xFFFFu ) )
#define ERROR_PUSH( kind ) ErrorPushCode( ERROR_CODE( kind ), error_module, __func__ )
#define ERROR_PUSH_TRACE() ERROR_PUSH( ERROR_KIND_TRACE )

// A broken invariant of our own code. Never for outside input: files, messages,
// commands and scripts get a refusal instead.
#define M_ASSERT( expr )                                                            \
    ( ( expr ) ? (void)0                                                            \
               : ErrorAssertionFailed( #expr, error_module[ 0 ], __func__, (uint16_t)__LINE__ ) )

// A text that reserves its room once; appends that do not fit are dropped.
struct MLimitedString {
    bool truncated;
    MString text;
};

struct JsonValue;

void ErrorInit( void );
// Reserves the 719-character trace (starting it with the apology line) and the
// assertion handler's texts. 0 or 1.
int32_t ErrorCreate( void );
// Frees what ErrorCreate reserved; harmless when nothing or part was created.
void ErrorDestroy( void );

// Appends at most one frame: kind 2 appends nothing, kind 0 a frame without
// "Expression", the other kinds a frame with their message.
void ErrorPushCode( uint32_t code, const error_module_t *module, const char *function_name );
// One frame: "File: ", "\nFunction: ", "\nLine: ", then "\nExpression: " only
// for a non-empty message, then "\n". Pieces that no longer fit are dropped.
void ErrorAppendTraceEntry( const char *message, const char *source_path, const char *function_name,
                            uint16_t line );
void ErrorAppendText( const char *text );
// Completes the trace, shows it ("Unexpected error") and ends the process with
// exit code 1. A second assertion while one is handled, on any thread, shows
// the trace as it stands ("Recursive assertion in the handler (3)") and ends
// the process at once.
[[noreturn]] void ErrorAssertionFailed( const char *expression, const char *source_path,
                                        const char *function_name, uint16_t line );
// Fills "assertion_info" of the event data with the assertion's position, the
// module base and the back-trace (null strings read as empty), then posts the
// "assertion" analytics event. 0 or 1.
int32_t ErrorPostAssertionInfo( const char *expression, const char *source_path,
                                const char *function_name, uint16_t line, const MString *module_base,
                                const MString *stack_backtrace );
// module_base (optional) gets "0x%llX" of the program's load address,
// stack_backtrace the return addresses in the same form, one blank apart. When
// no back-trace can be taken, stack_backtrace is left as it was. 0 or 1.
int32_t GetStackBackTraceInformation( MString *module_base, MString *stack_backtrace );

// The hook that server creation installs: saves the players' replays. It may
// describe problems in the 720-byte text it is given; a non-zero result is
// reported in a box of its own.
typedef int32_t ( *assertion_hook_t )( MString *error_string );
void ErrorSetAssertionHook( assertion_hook_t hook );

// Read-only view of the process-wide error text (tests and the debug report).
const char *ErrorText( void );
// The "data" of the "assertion" analytics event: {"assertion_info": {...}}.
const JsonValue *ErrorAssertionEventData( void );

// Reserves exactly n + 1 bytes, keeping the first min( len, n ) bytes already
// there (a cut marks the text truncated). 0 or 1.
int32_t MLimitedStringCreate( MLimitedString *limited, int32_t n );
void MLimitedStringDestroy( MLimitedString *limited );
// Appends the whole text if it fits; otherwise marks the text truncated, and
// from then on every append is ignored. Never reallocates.
void MLimitedStringAppend( MLimitedString *limited, const char *text );
// Once truncated: drops whole UTF-8 characters from the end until three bytes
// are free, then appends "...".
void MLimitedStringDecorateTruncationIfNeeded( MLimitedString *limited );
// The text, or the shared empty text when there is none.
const char *MLimitedStringText( const MLimitedString *limited );

// A modal box with an exclamation icon and an OK button; the caption defaults
// to "Error". Headless (VELDMOOR_HEADLESS, or no display) the caption and text
// go to standard error and to the calling thread's log file. At most 2,999
// characters of text and 299 of caption are shown. Returns 0 once shown, 1
// without showing anything when a text is not valid UTF-8.
int32_t LogMessageBox( const char *text, const char *caption );
