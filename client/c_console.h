// The console: the log of what the game tells the player (one entry per line),
// the command echo and the keys of the console, menus and credits.
//
// An entry carries when it was written: the frame number (shown among the
// active messages on screen for CONSOLE_ACTIVE_FRAMES frames, and kept in
// the console), TIMESTAMP_SHOW_ALWAYS, or TIMESTAMP_CONSOLE_ONLY. A text that
// does not end with "\n" leaves its line open; the next text goes on in it.
#pragma once

#include <cstdint>
#include <string>

#include "cs_marray.h"
#include "cs_mcircular.h"
#include "cs_mstring.h"

// What a writer passes as the timestamp.
#define TIMESTAMP_CURRENT_FRAME 0
#define TIMESTAMP_SHOW_ALWAYS 1
#define TIMESTAMP_CONSOLE_ONLY 2

#define CONSOLE_ACTIVE_FRAMES 180
// Oldest lines go beyond this many: a chatty spell cannot grow the log without end.
#define CONSOLE_LINES_MAX 2000

struct console_line_t {
    MString text;      // the line with its "\n" once it is complete
    int64_t stamp;     // the frame, or -1 (always) or -2 (console only)
};

// The command history keeps the last CONSOLE_HISTORY_SIZE commands typed,
// the oldest dropped first.
#define CONSOLE_HISTORY_SIZE 300

struct console_t {
    MArray lines;       // console_line_t
    MCircular history;  // MString, created with the first command it keeps
};

void ConsoleInit( console_t *console );
void ConsoleDestroy( console_t *console );

// Appends the text under the console's mutex. 0, or 1 on an allocation failure.
int32_t ConsoleLog2( const char *text, int32_t timestamp );
int32_t ConsoleLog( const char *text );
int32_t ConsoleLogQuiet( const char *text );
// While the echo flag is set: "> ", the command and "\n", console only. 0/1.
int32_t ClientEcho( const MString *command );

// The command joins the history (the oldest goes beyond 300). 0/1.
int32_t ConsoleHistoryAppend( const MString *command );
// Writes the history to the console, oldest first, one command a line; an
// empty history writes an empty text. 0/1.
int32_t ConsoleHistoryDump( void );

// The whole log as one text, lines in order (what the console shows).
std::string ConsoleText( void );
// The stamp of the line that holds the text's first byte, as stored (-3 when
// the text is nowhere).
int64_t ConsoleStampOf( const char *text );
