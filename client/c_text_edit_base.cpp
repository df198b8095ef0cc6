/*
 * Edits one line of text and its caret in place from one frame's keyboard state. Each code falls
 * into exactly one character class, and a control definition yields the mask of classes it
 * accepts. The key processor applies the caret keys first, then inserts the typed character only
 * if its class is in that mask.
 */
#include "c_text_edit_base.h"

#include <cstring>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_text_edit_base.cpp" };

uint64_t TextEditCharacterClass( uint32_t character ) {
    if ( character >= '0' && character <= '9' ) {
        return TEXT_EDIT_CLASS_DIGIT;
    }
    if ( character == '.' ) {
        return TEXT_EDIT_CLASS_POINT;
    }
    if ( character == '-' ) {
        return TEXT_EDIT_CLASS_MINUS;
    }
    if ( character < 32 ) {
        return TEXT_EDIT_CLASS_CONTROL;
    }
    if ( character >= 127 ) {
        return TEXT_EDIT_CLASS_HIGH;
    }
    return TEXT_EDIT_CLASS_OTHER;
}

uint64_t TextEditAllowedClasses( const control_definition_t *definition ) {
    if ( ! definition->enforce_numeric ) {
        return TEXT_EDIT_CLASSES_PLAIN;
    }
    // Example: a range of 0 .. 100 with 2 decimals gives DIGIT | POINT, while no range and no
    // decimals gives DIGIT | MINUS.
    uint64_t classes = TEXT_EDIT_CLASS_DIGIT;
    // A range that starts at 0 or above has no use for a minus sign.
    if ( ! ( definition->has_range && definition->range_min >= 0.0 ) ) {
        classes |= TEXT_EDIT_CLASS_MINUS;
    }
    if ( definition->nb_decimals > 0 ) {
        classes |= TEXT_EDIT_CLASS_POINT;
    }
    return classes;
}

// Takes the key when it is set.
static bool TextEditTakeKey( uint8_t *keys, int32_t key ) {
    if ( keys[ key ] == 0 ) {
        return false;
    }
    keys[ key ] = 0;
    return true;
}

int32_t TextEditBaseProcessKeys( MString *text, int32_t *cursor_position, uint64_t allowed_classes,
                                 const text_edit_keyboard_t *keyboard ) {
    uint8_t *keys = keyboard->keys;
    const int32_t length = text->len;
    // The text may have been changed under the caret by other means than
    // typing; keep the caret a valid place for every edit below.
    int32_t caret = *cursor_position;
    if ( caret < 0 ) {
        caret = 0;
    }
    if ( caret > length ) {
        caret = length;
    }
    // Keys are taken in this fixed order, so Home and Backspace in the same frame delete nothing:
    // Home has already moved the caret to 0.
    if ( TextEditTakeKey( keys, VK_LEFT ) && caret > 0 ) {
        caret--;
    }
    if ( TextEditTakeKey( keys, VK_HOME ) ) {
        caret = 0;
    }
    if ( TextEditTakeKey( keys, VK_BACK ) && caret > 0 ) {
        caret--;
        MStringRemoveChar( text, caret );
    }
    // Bounded by text->len rather than length, since Backspace may have shortened the text.
    if ( TextEditTakeKey( keys, VK_RIGHT ) && caret < (int32_t)text->len ) {
        caret++;
    }
    if ( TextEditTakeKey( keys, VK_END ) ) {
        caret = text->len;
    }
    if ( TextEditTakeKey( keys, VK_DELETE ) && caret < (int32_t)text->len ) {
        MStringRemoveChar( text, caret );
    }
    *cursor_position = caret;
    const uint32_t typed = (uint32_t)*keyboard->typed_character;
    if ( typed == 0 ) {
        return SUCCESS;
    }
    if ( ( TextEditCharacterClass( typed ) & allowed_classes ) != 0 ) {
        // Only the low byte of the typed code is stored; e.g. text "ac" with caret 1 and typed 'b'
        // gives "abc" with caret 2.
        if ( MStringInsertChar( text, caret, (char)(uint8_t)typed ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        *cursor_position = caret + 1;
    }
    *keyboard->typed_character = 0;
    // Reached only when there is a typed character, whether it was accepted or refused.
    memset( keys, 0, 256 );
    *keyboard->caps_lock_toggle_pending = 0;
    return SUCCESS;
}
