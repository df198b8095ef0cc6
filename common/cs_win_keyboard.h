// Keyboard: keys by their place on the keyboard, not by what they print.
//
// The movement keys W, A, S, D, the keys Q, E, F and the back-quote (console)
// key are read by position, so on an AZERTY keyboard the key that prints Z
// still moves forward and sets keys[ 'W' ]. The help texts name the keys as
// the player's layout prints them ("Use Z,Q,S,D keys to move.").
//
// Caps Lock is an ordinary game key here: the game sees one press per press,
// and the system's Caps Lock is switched off again right after, so text typed
// afterwards is not upper case.
//
// The client record's key table (client.keys) is indexed by virtual-key code;
// a key message's lparam carries its set-1 scan code in bits 16-23 and the
// extended-key flag in bit 24.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

// Scan codes (set 1) of the positions that are read by place.
#define KEYBOARD_SCAN_W 0x11
#define KEYBOARD_SCAN_A 0x1E
#define KEYBOARD_SCAN_S 0x1F
#define KEYBOARD_SCAN_D 0x20
#define KEYBOARD_SCAN_Q 0x10
#define KEYBOARD_SCAN_E 0x12
#define KEYBOARD_SCAN_F 0x21
#define KEYBOARD_SCAN_C 0x2E
#define KEYBOARD_SCAN_BACK_QUOTE 0x29
#define KEYBOARD_SCAN_CAPS_LOCK 0x3A

// The positions whose printed characters the help texts use.
#define KEYBOARD_POSITION_W 0
#define KEYBOARD_POSITION_A 1
#define KEYBOARD_POSITION_S 2
#define KEYBOARD_POSITION_D 3
#define KEYBOARD_POSITION_Q 4
#define KEYBOARD_POSITION_C 5
#define KEYBOARD_POSITION_QTY 6

// What the keyboard module asks of the system. The platform's own calls are
// used unless a test hands in others.
struct keyboard_system_t {
    // The layout's unshifted character at a scan-code position, 0 for none.
    uint32_t ( *scan_code_to_character )( uint32_t scan_code );
    bool ( *caps_lock_is_on )( void );
    // Presses and releases Caps Lock, switching the system's lock off.
    void ( *send_caps_lock_press )( void );
};

// NULL restores the platform's calls. Takes effect from the next call.
void KeyboardSetSystem( const keyboard_system_t *system );

// Reads the characters of the current layout. Called once, by client creation;
// a layout change while the game runs is not followed.
void KeyboardCreate( void );

// The virtual key (0-255) that a key message stands for in the key table.
uint32_t KeyCodeTranslate( uint64_t wparam, int64_t lparam );
// Key messages (WM_KEYDOWN / WM_SYSKEYDOWN, WM_KEYUP / WM_SYSKEYUP) into the
// client's key table.
void KeyboardKeyDown( uint64_t wparam, int64_t lparam );
void KeyboardKeyUp( uint64_t wparam, int64_t lparam );

// The character the layout prints at a KEYBOARD_POSITION_*; 0 before
// KeyboardCreate or when the position prints nothing.
uint32_t KeyboardGetPositionCharacter( int32_t position );
// Appends "Use W,A,S,D keys to move." with the layout's characters. 0/1.
int32_t PrintWasdInstructions( MString *text );
