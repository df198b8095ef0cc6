// The console: the log of what the game tells the player, the command line
// with its history, and the routing of typed commands.
//
// The log keeps the newest CONSOLE_LOG_ENTRIES lines in a ring. An entry is
// one line without its break, with a timestamp:
//   a frame number  the low 32 bits of client.frame_counter when the line was
//                   completed; shown over the game while the counter (unsigned)
//                   is below it + CONSOLE_ACTIVE_FRAMES
//   1  TIMESTAMP_SHOW_ALWAYS   an open line logged with the implicit timestamp
//   2  TIMESTAMP_CONSOLE_ONLY  only ever seen with the console open
// A text without a final break leaves its line open and the next text goes on
// in it. The log is written by the main thread and the chunk mesh builder, so
// `log`, `last_line_complete` and `last_line_cut` are guarded by mutex 22;
// everything else here belongs to the main thread.
//
// An entry's serialized form (little-endian):
//   int32 length, then length + 1 bytes (text and NUL) when length is not 0
//   int32 timestamp
#pragma once

#include <cstdint>
#include <string>

#include "cs_marray.h"
#include "cs_mcircular.h"
#include "cs_mstring.h"

// What a writer passes as the timestamp; 0 asks for the frame number.
#define TIMESTAMP_CURRENT_FRAME 0
#define TIMESTAMP_SHOW_ALWAYS 1
#define TIMESTAMP_CONSOLE_ONLY 2

#define CONSOLE_ACTIVE_FRAMES 180
#define CONSOLE_LOG_ENTRIES 150
#define CONSOLE_HISTORY_SIZE 300
// A spell can feed one open line without end through the server's console
// lines; a line keeps this many bytes (the script text limit) and drops the
// rest up to its break.
#define CONSOLE_LINE_BYTES_MAX 65536
#define CONSOLE_LINE_CUT_LOG_TEXT "console line cut at 65536 bytes\n"

struct ConsoleLogEntry {
    MString text;       // the line without its break; may be empty
    int32_t timestamp;  // a frame number, TIMESTAMP_SHOW_ALWAYS or TIMESTAMP_CONSOLE_ONLY
};

extern const ClassMethods console_log_entry_class_methods;

void ConsoleLogEntryDestroy( ConsoleLogEntry *entry );
int32_t ConsoleLogEntrySerialize( const ConsoleLogEntry *entry, MArray *bytes );
int32_t ConsoleLogEntryDeserialize( ConsoleLogEntry *entry, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t ConsoleLogEntryCopy( ConsoleLogEntry *target, const ConsoleLogEntry *source );
bool ConsoleLogEntryIsEqual( const ConsoleLogEntry *a, const ConsoleLogEntry *b );
int32_t ConsoleLogEntryMemorySize( const ConsoleLogEntry *entry );

struct console_t {
    MCircular log;               // ConsoleLogEntry, CONSOLE_LOG_ENTRIES; mutex 22
    uint8_t last_line_complete;  // false: the newest entry is open; mutex 22
    MString command_line;        // what is being typed
    int32_t cursor;              // caret in command_line, in bytes
    MCircular history;           // MString, CONSOLE_HISTORY_SIZE
    int32_t history_position;    // shown entry counted from the oldest; -1 not browsing
    // Drawing geometry in window pixels, set every frame.
    int32_t left;
    int32_t line_height;
    int32_t line_spacing;
    int32_t char_advance;
    int32_t caret_width;
    int32_t columns;
    int32_t rows;
    uint8_t last_line_cut;  // the open line reached CONSOLE_LINE_BYTES_MAX; mutex 22
};

// Both rings empty without storage, the command line empty, not browsing.
void ConsoleInit( console_t *console );
// Gives both rings their whole storage once, at the client's creation before
// the mesh builder starts (a ring already made stays). A console used before
// that (a client only initialised) makes a ring when it first needs it. On
// failure everything is released. 0/1.
int32_t ConsoleCreate( console_t *console );
// Releases everything, then ConsoleInit. Only with the mesh builder stopped.
void ConsoleDestroy( console_t *console );

// Appends the text to the log under mutex 22, line by line ("\r\n", "\r" and
// "\n" end a line). A timestamp of 0 gives the frame number to a completed
// line and TIMESTAMP_SHOW_ALWAYS to an open one; any other is stored as it
// is. Any thread. 0/1 (the lines stored before a failure stay).
int32_t ConsoleLog2( const MString *message, int32_t timestamp );
int32_t ConsoleLog2( const char *message, int32_t timestamp );
int32_t ConsoleLog( const char *message );
int32_t ConsoleLog( const MString *message );
int32_t ConsoleLogQuiet( const char *message );
int32_t ConsoleLogQuiet( const MString *message );
// The environment variable naming the console's copy file: each completed
// entry is appended to it as "<frame number> <text>" and flushed at once.
#define CONSOLE_COPY_VARIABLE "VELDMOOR_CONSOLE_COPY"
// Closes the copy; the next completed entry reads the variable again.
void ConsoleCopyReset( void );
// While echo is on: one console-only line "> " and the command. 0/1.
int32_t ClientEcho( const MString *command );

// Routes a command: blanks (byte 32) before it are skipped; a first character
// "!" queues the rest for the client's own script host, anything else goes
// to the server. With add_to_history the whole text joins the history first.
// An all-blank command only echoes "> ". 0/1.
int32_t DispatchCommand( const MString *command, bool add_to_history );
// Logs every history entry, oldest first, one active line each. 0/1.
int32_t ConsoleHistoryDump( void );
// History browsing for the Up and Down keys. 0/1.
int32_t ConsoleKeyUp( console_t *console );
int32_t ConsoleKeyDown( console_t *console );

// --- Drawing -----------------------------------------------------------------
//
// The console layer, drawn last in every frame over everything else, with
// face 0 on a grid of character cells: `columns` = window width / the face's
// widest advance, `rows` = window height / its line height, both recomputed
// every call. Rows count from 1 at the top; row r has its pen at y = height -
// (r - 1) x line_spacing - r x line_height (y up from the bottom edge).
// Open: the backdrop, the log on rows 1 .. rows - 1 from the bottom up, the
// prompt "> " and the command line on the last row with a blinking caret.
// Closed: the active lines from row 1, oldest first, at most
// CONSOLE_CLOSED_PLAYING_ROWS rows while playing. An entry takes one row per
// `columns` bytes (an empty one a row of its own); a row cut inside a UTF-8
// sequence draws its broken pieces as "?", as the printer draws any.

#define CONSOLE_CARET_VISIBLE_FRAMES 30  // of every CLIENT_TEXT_CURSOR_BLINK_FRAMES
#define CONSOLE_BACKDROP_IMAGE 6         // in textures_ui
#define CONSOLE_BACKDROP_OPACITY 0.75f
#define CONSOLE_CLOSED_PLAYING_ROWS 3
#define CONSOLE_DEVELOPER_ROWS 4
// The movement of the player entity on the developer line: the distance since
// the last frame, times 67 x 128 / 15, truncated.
#define CONSOLE_MOVEMENT_SCALE ( 67.0 * 128.0 / 15.0 )

// Whether an entry shows while the console is closed at that frame counter.
bool ConsoleEntryIsActive( int32_t timestamp, uint64_t frame_counter );
// The rows an entry of `length` bytes takes at `columns` (> 0) per row.
int32_t ConsoleEntryRows( int32_t length, int32_t columns );
// The grid from face 0 and the window size (the geometry fields).
void ConsoleComputeGeometry( console_t *console );
// The whole console layer for this frame (see above), with the developer line
// when client.fps_line is 1. Needs a loaded face 0 and the 2D pass set up.
// 0/1: the first failing step ends the call, what was drawn before stays.
int32_t DrawConsoleLogActiveMessages( void );
// Up to max_rows rows of the log (all entries, or only the active ones),
// counted down from y = top, under mutex 22 (always released). 0/1.
int32_t DrawConsoleLogContents( int32_t max_rows, int32_t top, bool show_all );
// The developer row as the last frame drew it (1 .. CONSOLE_DEVELOPER_ROWS),
// "" when that row was not drawn.
const char *ConsoleDeveloperRowText( int32_t row );
// The first command-line byte the prompt row shows: 0 unless "> " and the
// line do not fit on the row, when the part around the caret is shown.
int32_t ConsolePromptFirstByte( const console_t *console );

// Readers for the client's own checks and tests, under mutex 22.
// The whole log as one text, each completed entry followed by "\n".
std::string ConsoleText( void );
// The timestamp of the entry that holds the text's first byte: the frame
// number, -1 for TIMESTAMP_SHOW_ALWAYS, -2 for TIMESTAMP_CONSOLE_ONLY, -3 when
// the text is nowhere.
int64_t ConsoleStampOf( const char *text );

// --- The interface overlay ---------------------------------------------------
//
// Everything two-dimensional over the frame's picture, once per frame in every
// state, in this order: in the model editor its menu or its dashboard; else
// the credits while they run; else, in a game (playing or paused), the
// crosshair, the short effect, the HUD, the heads-up menu when no menu is
// shown, the sleep page (which wipes all of that), the clock and "PAUSED";
// then the shown menu, and under a pausing menu outside a game the version
// line. The console comes last in every branch. A failing layer ends the
// frame's overlay there, with its trace frame.

#define OVERLAY_CROSSHAIR_IMAGE 3  // in textures_ui
#define OVERLAY_CROSSHAIR_SIZE 16
#define OVERLAY_SLEEP_RED 38
#define OVERLAY_SLEEP_BLUE 77
#define OVERLAY_SLEEPING_TEXT "Sleeping..."
#define OVERLAY_PAUSED_TEXT "PAUSED"

// Needs the window, the graphics and the fonts. 0/1.
int32_t DrawUserInterfaceOverlay( void );
// The clock line at the top left: "hh:mm", and " / t degrees" while awake;
// nothing while the interface's show_time is 0. 0/1.
int32_t DrawTimeAndTemperature( void );
// The hour (0 .. 23) and minute (0 .. 59) of a day fraction, each truncated
// and held to its range.
void InGameClock( float time_of_day, int32_t *hours, int32_t *minutes );
// The clock line's text, replacing what text held. 0/1.
int32_t InGameTimeText( MString *text );
