// The one line editor behind every place the player types: the text edits of
// menus and the console's command line. It edits a text and its caret in place
// from one frame's keyboard state; what may be typed is a set of character
// classes chosen by the caller.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

struct control_definition_t;

// A typed character belongs to exactly one class.
#define TEXT_EDIT_CLASS_DIGIT 1ull    // "0" to "9"
#define TEXT_EDIT_CLASS_POINT 2ull    // "."
#define TEXT_EDIT_CLASS_MINUS 4ull    // "-"
#define TEXT_EDIT_CLASS_CONTROL 8ull  // codes below 32
#define TEXT_EDIT_CLASS_HIGH 16ull    // 127 and above
#define TEXT_EDIT_CLASS_OTHER 32ull   // the rest of 32 .. 126
// The console and plain text edits: everything printable, no control codes.
#define TEXT_EDIT_CLASSES_PLAIN                                                                               \
    ( TEXT_EDIT_CLASS_DIGIT | TEXT_EDIT_CLASS_POINT | TEXT_EDIT_CLASS_MINUS | TEXT_EDIT_CLASS_HIGH |        \
      TEXT_EDIT_CLASS_OTHER )

// The keyboard as the window procedure leaves it for the frame.
struct text_edit_keyboard_t {
    uint8_t *keys;                      // 256 entries by virtual-key code
    int32_t *typed_character;           // 0 when none
    int32_t *caps_lock_toggle_pending;  // cleared with the typed character
};

uint64_t TextEditCharacterClass( uint32_t character );
// What a text edit of this definition accepts: the plain set, or for a numeric
// edit the digits, the minus sign unless the range starts at 0 or above, and
// the point when it has decimals.
uint64_t TextEditAllowedClasses( const control_definition_t *definition );

// Applies Left, Home, Backspace, Right, End, Delete (each one found set is
// cleared and applied, in that order), then the typed character when its class
// is allowed. A typed character, taken or refused, clears itself, the whole key
// table and the Caps Lock flag; without one the other keys stay for the caller.
// The caret is kept within 0 .. length. Non-zero when the text cannot grow:
// text, caret and keyboard are then left as they were before the insertion.
int32_t TextEditBaseProcessKeys( MString *text, int32_t *cursor_position, uint64_t allowed_classes,
                                 const text_edit_keyboard_t *keyboard );
