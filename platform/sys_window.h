// The game window: one top-level window with an OpenGL 3.3 core context, and
// the message queue that feeds its window procedure.
//
// The game's window procedure and key tables speak the classic desktop window
// vocabulary: numbered messages with two parameters, virtual-key codes and
// scan codes of the PC keyboard's set 1. This layer turns the system's events
// into exactly those messages, so everything above it reads the same on every
// platform:
//
//   WM_KEYDOWN / WM_KEYUP / WM_SYSKEYDOWN / WM_SYSKEYUP
//       wparam  virtual-key code of the current layout (letters and digits
//               follow the layout, so the key that prints Z on an AZERTY
//               keyboard gives 'Z')
//       lparam  bits 0-15 repeat count (1), 16-23 scan code (set 1), 24 the
//               extended-key bit (keys whose scan code is E0 xx), 29 Alt held,
//               30 the key was already down (auto-repeat, and every key-up),
//               31 key-up. Keys pressed with Alt held (and F10, which the
//               desktop reserves for menus) come as the SYS variants.
//   WM_CHAR         wparam the typed character's code point; also sent right
//                   after the key-down of Backspace (8), Tab (9), Enter (13) and
//                   Escape (27), as text typing expects
//   WM_MOUSEMOVE, WM_[LRMX]BUTTON(DOWN|UP)
//                   lparam client coordinates, x in the low 16 bits and y in the
//                   next 16, both signed; wparam of the X buttons carries
//                   XBUTTON1 or XBUTTON2 in its high word
//   WM_MOUSEWHEEL   wparam high word: the signed wheel delta, WHEEL_DELTA per notch
//   WM_SIZE         lparam width in the low word, height in the high word
//   WM_ACTIVATE     wparam low word WA_ACTIVE or WA_INACTIVE, high word non-zero
//                   when the window is minimised
//   WM_CLOSE        the user closed the window (or the process was asked to end)
//   WM_GETMINMAXINFO lparam points at a sys_min_max_info_t that the procedure
//                   fills; sent once at creation, the limits then hold for
//                   every resize
//   WM_QUIT         only from SysWindowPeekMessage, after SysWindowPostQuitMessage;
//                   wparam is the code given there
#pragma once

#include <cstdint>

// Message numbers.
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_GETMINMAXINFO 0x0024
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCOMMAND 0x0112
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232

// WM_ACTIVATE
#define WA_INACTIVE 0
#define WA_ACTIVE 1
// WM_SIZE
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
// WM_SYSCOMMAND (low four bits are the system's own)
#define SC_KEYMENU 0xF100
#define SC_SCREENSAVE 0xF140
#define SC_MONITORPOWER 0xF170
// WM_XBUTTON*
#define XBUTTON1 1
#define XBUTTON2 2
// WM_MOUSEWHEEL
#define WHEEL_DELTA 120

#define LOWORD( value ) ( (uint16_t)( (uint64_t)( value ) & 0xFFFF ) )
#define HIWORD( value ) ( (uint16_t)( ( (uint64_t)( value ) >> 16 ) & 0xFFFF ) )
#define GET_X_LPARAM( lparam ) ( (int32_t)(int16_t)LOWORD( lparam ) )
#define GET_Y_LPARAM( lparam ) ( (int32_t)(int16_t)HIWORD( lparam ) )
#define GET_WHEEL_DELTA_WPARAM( wparam ) ( (int16_t)HIWORD( wparam ) )
#define GET_XBUTTON_WPARAM( wparam ) HIWORD( wparam )

// Virtual-key codes. Mouse buttons have codes too, so one key table can hold
// both.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04
#define VK_XBUTTON1 0x05
#define VK_XBUTTON2 0x06
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
// '0' to '9' and 'A' to 'Z' are their own ASCII codes.
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_OEM_1 0xBA       // ; :
#define VK_OEM_PLUS 0xBB    // = +
#define VK_OEM_COMMA 0xBC   // , <
#define VK_OEM_MINUS 0xBD   // - _
#define VK_OEM_PERIOD 0xBE  // . >
#define VK_OEM_2 0xBF       // / ?
#define VK_OEM_3 0xC0       // ` ~
#define VK_OEM_4 0xDB       // [ {
#define VK_OEM_5 0xDC       // \ |
#define VK_OEM_6 0xDD       // ] }
#define VK_OEM_7 0xDE       // ' "
#define VK_OEM_102 0xE2     // the extra key left of Z on ISO keyboards

// Key-message lparam bits.
#define KEY_LPARAM_SCAN_SHIFT 16
#define KEY_LPARAM_EXTENDED ( 1u << 24 )
#define KEY_LPARAM_ALT_HELD ( 1u << 29 )
#define KEY_LPARAM_WAS_DOWN ( 1u << 30 )
#define KEY_LPARAM_RELEASED ( 1u << 31 )

struct sys_window_t;

// The window procedure: called on the thread that pumps the messages, inside
// SysWindowDispatchMessage (and once from SysWindowCreate for WM_GETMINMAXINFO).
typedef intptr_t ( *sys_window_procedure_t )( sys_window_t *window, uint32_t message, uint64_t wparam,
                                              int64_t lparam );

struct sys_message_t {
    sys_window_t *window;
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
};

// What WM_GETMINMAXINFO asks the procedure to fill (0: no limit).
struct sys_min_max_info_t {
    int32_t min_track_width;
    int32_t min_track_height;
};

// Opens the window (resizable, shown) with an OpenGL 3.3 core forward-compatible
// context made current on the calling thread, and the GL entry points loaded.
// Returns 0, or 1 with the reason in error_text (at most error_size bytes with
// its NUL); *window is then null.
int32_t SysWindowCreate( const char *title, int32_t width, int32_t height, sys_window_procedure_t procedure,
                         void *user_data, sys_window_t **window, char *error_text, uint32_t error_size );
// Where and how the game window opens.
struct sys_window_options_t {
    bool centred;      // in the middle of the display, else with its corner at (x, y)
    int32_t x;
    int32_t y;
    int32_t width;     // of the drawable area in pixels
    int32_t height;
    bool full_screen;  // the display switched to a mode of exactly width x height
    int32_t frequency; // Hz of that mode; 0 takes what the display has
};
// What SysWindowCreateWith returns.
#define SYS_WINDOW_CREATED 0
#define SYS_WINDOW_FAILED_ALREADY_OPEN 1  // one game window at a time
#define SYS_WINDOW_FAILED_NO_DISPLAY 2
#define SYS_WINDOW_FAILED_WINDOW 3        // the system made no window
#define SYS_WINDOW_FAILED_CONTEXT 4       // no OpenGL 3.3 core context
#define SYS_WINDOW_FAILED_ENTRY_POINTS 5  // the GL entry points could not be loaded
// As SysWindowCreate, with the options; SYS_WINDOW_CREATED or the reason's
// code, with the words in error_text. A display that has no mode of the size
// or refuses it sets *full_screen_refused (may be null) and leaves a window of
// that size, windowed: the game plays on.
int32_t SysWindowCreateWith( const char *title, const sys_window_options_t *options, sys_window_procedure_t procedure,
                             void *user_data, sys_window_t **window, bool *full_screen_refused, char *error_text,
                             uint32_t error_size );
// Loads the GL entry points once through a window that is never shown, before
// any game window exists. *ready false, with the reason in error_text, when
// there is no display, no 3.3 core context or no loader; the result is 0.
int32_t SysGraphicsCoreCreate( bool *ready, char *error_text, uint32_t error_size );
// Keeps the video system (and its connection to the display) up between the
// closing of one game window and the opening of the next, when it is up at
// all: true takes a hold, false gives the last one back.
void SysVideoHold( bool hold );
// Whether a game window is open.
bool SysWindowExists( void );
// Closes the window and its context; null does nothing.
void SysWindowDestroy( sys_window_t *window );
// The pointer given at creation.
void *SysWindowUserData( sys_window_t *window );

// Takes the next message without waiting: 1 when *message was filled, 0 when
// none waits. Once SysWindowPostQuitMessage was called, the next call that
// finds no other message gives WM_QUIT.
int32_t SysWindowPeekMessage( sys_message_t *message );
// Hands the message to its window's procedure and returns the result.
intptr_t SysWindowDispatchMessage( const sys_message_t *message );
// Asks the message loop to end with the code as WM_QUIT's wparam.
void SysWindowPostQuitMessage( int32_t exit_code );
// What a procedure returns for a message it leaves to the system.
intptr_t SysWindowDefaultProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam );

// Size of the drawable area in pixels.
void SysWindowGetClientSize( sys_window_t *window, int32_t *width, int32_t *height );
// Moves the mouse cursor to a point of the drawable area. The system reports the
// move as a WM_MOUSEMOVE, as it does for the user's own moves.
void SysWindowSetCursorPosition( sys_window_t *window, int32_t x, int32_t y );
// The cursor's display counter, as the desktop keeps it: every call adds one
// (shown) or takes one away (hidden) and returns the new count; the cursor is
// visible over the window while the count is 0 or more. It starts at 0. Only
// the visibility reaches the system, so the counter works without a window.
int32_t SysWindowShowCursor( bool shown );
bool SysWindowIsCursorShown( void );
// Calls of SysWindowShowCursor made so far in the process: how many steps a
// caller took to reach the count it wanted.
uint64_t SysWindowShowCursorCalls( void );
// The display counter as it stands.
int32_t SysWindowCursorCount( void );

// Switches the window between full screen (at the desktop's mode) and a
// window of its size. 0, or 1 with the reason in error_text.
int32_t SysWindowSetFullScreen( sys_window_t *window, bool full_screen, char *error_text, uint32_t error_size );

// One mode of the display.
struct sys_display_mode_t {
    int32_t width;
    int32_t height;
    int32_t frequency;  // Hz; 0 when the display does not say
};
// The modes of the first display, at most capacity of them, and the mode the
// desktop runs in. *count 0 when no display can be opened (no video at all).
void SysDisplayModes( sys_display_mode_t *modes, int32_t capacity, int32_t *count, sys_display_mode_t *desktop );

// Hands an address to the desktop's browser: the opener program started
// directly with the address as its one argument, never through a shell. 0
// when it was started, 1 otherwise.
int32_t SysOpenUrl( const char *url );

// Waits for vertical sync where the display offers it (it may not: under a
// virtual display nothing waits).
void SysWindowSwapBuffers( sys_window_t *window );
// Vertical sync of the current context: interval 1 waits for it, 0 does not.
// 0 when the driver took it, 1 when it refused (many do, and nothing breaks).
int32_t SysWindowSetSwapInterval( int32_t interval );

// Whether the system's Caps Lock is on.
bool SysKeyboardCapsLockIsOn( void );
// Undoes the player's Caps Lock press as a second press would: the system's
// Caps Lock goes off (as far as the desktop lets a program switch it) and the
// window receives WM_KEYDOWN and WM_KEYUP of VK_CAPITAL with scan code 0x3A.
void SysKeyboardSendCapsLockPress( void );
// The character that the current layout prints, unshifted, for the key at a
// scan-code position (set 1, 0xE0xx for extended keys); letters in upper case,
// as the layout's key caps show them. 0 when the position prints nothing.
uint32_t SysKeyboardScanCodeToCharacter( uint32_t scan_code );
// Keeps the layout readable between SysKeyboardLayoutHold( true ) and the
// matching SysKeyboardLayoutHold( false ): a run of queries before the window
// exists starts the video system once instead of once per query.
void SysKeyboardLayoutHold( bool held );

// How one physical key reaches the window procedure. usage is the key's USB HID
// usage id (the physical position), layout_character what the layout prints
// there unshifted (0 when nothing). Fills the virtual-key code and the set-1
// scan code (0xE0xx for extended keys) and returns 1; 0 for a key the game does
// not know, which then sends no message.
int32_t SysKeyboardTranslateUsage( uint32_t usage, uint32_t layout_character, uint32_t *virtual_key,
                                   uint32_t *scan_code );
