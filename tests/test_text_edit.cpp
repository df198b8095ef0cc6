// The line editor of text edits and the console: the caret keys in their fixed
// order, what each kind of edit lets the player type, and what a typed
// character takes from the keyboard with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c_text_edit_base.h"
#include "cs_control_definition.h"
#include "sys_window.h"
#include "test_support.h"

namespace {

// One frame's keyboard as the window procedure leaves it.
struct Keyboard {
    uint8_t keys[ 256 ] = {};
    int32_t typed = 0;
    int32_t caps = 0;
    text_edit_keyboard_t view() { return text_edit_keyboard_t{ keys, &typed, &caps }; }
};

std::string Text( const MString &s ) { return std::string( s.len > 0 ? MStringText( &s ) : "", s.len ); }

class TextEditTest : public CoreTest {};

struct CaretCase {
    const char *name;
    const char *before;
    int32_t caret_before;
    std::vector<int32_t> keys;  // set together in one frame
    const char *after;
    int32_t caret_after;
};

// Every key given is set in the same frame; the editor takes them in its own
// order (Left, Home, Backspace, Right, End, Delete).
TEST_F( TextEditTest, CaretKeysInTheirOrder ) {
    const CaretCase cases[] = {
        { "left", "abc", 3, { VK_LEFT }, "abc", 2 },
        { "left at 0", "abc", 0, { VK_LEFT }, "abc", 0 },
        { "backspace at 0", "abc", 0, { VK_BACK }, "abc", 0 },
        { "backspace in the middle", "abc", 2, { VK_BACK }, "ac", 1 },
        { "left then backspace", "abc", 2, { VK_LEFT, VK_BACK }, "bc", 0 },
        { "right at the end", "abc", 3, { VK_RIGHT }, "abc", 3 },
        { "delete at the end", "abc", 3, { VK_DELETE }, "abc", 3 },
        { "delete at 0", "bc", 0, { VK_DELETE }, "c", 0 },
        { "home and end: end wins", "abc", 1, { VK_HOME, VK_END }, "abc", 3 },
        { "home then delete", "abc", 2, { VK_HOME, VK_DELETE }, "bc", 0 },
        { "backspace then right", "abc", 1, { VK_BACK, VK_RIGHT }, "bc", 1 },
        { "right on an empty text", "", 0, { VK_RIGHT, VK_DELETE, VK_END }, "", 0 },
        // A text changed under the caret (set by a command) must not be cut
        // past its end.
        { "caret past the end", "ab", 7, { VK_DELETE, VK_BACK }, "a", 1 },
    };
    for ( const CaretCase &c : cases ) {
        SCOPED_TRACE( c.name );
        MString text;
        MStringInit( &text );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &text, c.before ) );
        int32_t caret = c.caret_before;
        Keyboard keyboard;
        for ( int32_t key : c.keys ) {
            keyboard.keys[ key ] = 1;
        }
        keyboard.keys[ VK_UP ] = 1;  // not the editor's: stays for the menu
        text_edit_keyboard_t view = keyboard.view();
        ASSERT_EQ( SUCCESS, TextEditBaseProcessKeys( &text, &caret, TEXT_EDIT_CLASSES_PLAIN, &view ) );
        EXPECT_EQ( c.after, Text( text ) );
        EXPECT_EQ( c.caret_after, caret );
        for ( int32_t key : c.keys ) {
            EXPECT_EQ( 0, keyboard.keys[ key ] ) << "key " << key << " taken";
        }
        EXPECT_EQ( 1, keyboard.keys[ VK_UP ] );
        MStringDestroy( &text );
    }
}

// abc with the caret at 3: Left, Left, Backspace over three frames gives bc
// with the caret at 0; Delete then gives c.
TEST_F( TextEditTest, FramesOfEditing ) {
    MString text;
    MStringInit( &text );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "abc" ) );
    int32_t caret = 3;
    for ( int32_t key : { VK_LEFT, VK_LEFT, VK_BACK, VK_DELETE } ) {
        Keyboard keyboard;
        keyboard.keys[ key ] = 1;
        text_edit_keyboard_t view = keyboard.view();
        ASSERT_EQ( SUCCESS, TextEditBaseProcessKeys( &text, &caret, TEXT_EDIT_CLASSES_PLAIN, &view ) );
        if ( key == VK_BACK ) {
            EXPECT_EQ( "bc", Text( text ) );
            EXPECT_EQ( 0, caret );
        }
    }
    EXPECT_EQ( "c", Text( text ) );
    EXPECT_EQ( 0, caret );
    MStringDestroy( &text );
}

struct TypedCase {
    const char *name;
    uint8_t numeric;
    uint8_t has_range;
    double range_min;
    uint8_t decimals;
    int32_t typed;
    bool accepted;
};

TEST_F( TextEditTest, TypedCharacterByKindOfEdit ) {
    const TypedCase cases[] = {
        { "plain: letter", 0, 0, 0.0, 0, 'x', true },
        { "plain: blank", 0, 0, 0.0, 0, ' ', true },
        { "plain: minus", 0, 0, 0.0, 0, '-', true },
        { "plain: point", 0, 0, 0.0, 0, '.', true },
        { "plain: beyond ascii", 0, 0, 0.0, 0, 0xE9, true },
        { "plain: tab is a control code", 0, 0, 0.0, 0, '\t', false },
        { "numeric: digit", 1, 0, 0.0, 0, '7', true },
        { "numeric: letter x", 1, 0, 0.0, 0, 'x', false },
        { "numeric, no range: minus", 1, 0, 0.0, 0, '-', true },
        { "numeric, range from 0: minus", 1, 1, 0.0, 0, '-', false },
        { "numeric, range from -10: minus", 1, 1, -10.0, 0, '-', true },
        { "numeric, range from 0, unused: minus", 1, 0, 0.0, 0, '-', true },
        { "numeric, 0 decimals: point", 1, 0, 0.0, 0, '.', false },
        { "numeric, 2 decimals: point", 1, 0, 0.0, 2, '.', true },
        { "numeric: beyond ascii", 1, 0, 0.0, 2, 0xE9, false },
    };
    for ( const TypedCase &c : cases ) {
        SCOPED_TRACE( c.name );
        control_definition_t definition;
        control_definition_tInit( &definition );
        ASSERT_EQ( SUCCESS, control_definition_tCreate( &definition ) );
        definition.type = CONTROL_TEXTEDIT;
        definition.enforce_numeric = c.numeric;
        definition.has_range = c.has_range;
        definition.range_min = c.range_min;
        definition.nb_decimals = c.decimals;
        ASSERT_EQ( SUCCESS, MStringCopyChars( &definition.text, "12" ) );
        int32_t caret = 1;
        Keyboard keyboard;
        keyboard.typed = c.typed;
        keyboard.caps = 1;
        keyboard.keys[ VK_UP ] = 1;
        keyboard.keys[ (uint8_t)'X' ] = 1;
        text_edit_keyboard_t view = keyboard.view();
        ASSERT_EQ( SUCCESS,
                   TextEditBaseProcessKeys( &definition.text, &caret, TextEditAllowedClasses( &definition ), &view ) );
        if ( c.accepted ) {
            std::string expected = "1";
            expected += (char)(uint8_t)c.typed;
            expected += "2";
            EXPECT_EQ( expected, Text( definition.text ) );
            EXPECT_EQ( 2, caret );
        } else {
            EXPECT_EQ( "12", Text( definition.text ) );
            EXPECT_EQ( 1, caret );
        }
        // Taken or refused, the character takes the whole keyboard with it.
        EXPECT_EQ( 0, keyboard.typed );
        EXPECT_EQ( 0, keyboard.caps );
        const uint8_t zeros[ 256 ] = {};
        EXPECT_EQ( 0, memcmp( zeros, keyboard.keys, 256 ) );
        control_definition_tDestroy( &definition );
    }
}

// Typing into an absent text makes it; the caret key applied first in the same
// frame decides where the character goes.
TEST_F( TextEditTest, TypingAfterTheCaretKeys ) {
    MString text;
    MStringInit( &text );
    int32_t caret = 0;
    for ( int32_t typed : { 'a', 'c' } ) {
        Keyboard keyboard;
        keyboard.typed = typed;
        text_edit_keyboard_t view = keyboard.view();
        ASSERT_EQ( SUCCESS, TextEditBaseProcessKeys( &text, &caret, TEXT_EDIT_CLASSES_PLAIN, &view ) );
    }
    Keyboard keyboard;
    keyboard.keys[ VK_LEFT ] = 1;
    keyboard.typed = 'b';
    text_edit_keyboard_t view = keyboard.view();
    ASSERT_EQ( SUCCESS, TextEditBaseProcessKeys( &text, &caret, TEXT_EDIT_CLASSES_PLAIN, &view ) );
    EXPECT_EQ( "abc", Text( text ) );
    EXPECT_EQ( 2, caret );
    MStringDestroy( &text );
}

// A numeric edit writes its number back in its own format: whole numbers
// truncated toward zero and kept within int32, or the given decimals.
TEST_F( TextEditTest, NumericFormat ) {
    struct Case {
        const char *name;
        uint8_t decimals;
        double value;
        const char *text;
    } cases[] = {
        { "whole", 0, 42.0, "42" },
        { "truncated up", 0, 12.9, "12" },
        { "truncated toward zero", 0, -3.7, "-3" },
        { "beyond int32", 0, 1e12, "2147483647" },
        { "far below int32", 0, -1e12, "-2147483648" },
        { "infinity", 0, 1.0 / 0.0, "2147483647" },
        { "not a number", 0, 0.0 / 0.0, "0" },
        { "two decimals", 2, 0.0, "0.00" },
        { "two decimals rounded", 2, 2.345678, "2.35" },
        { "one decimal", 1, -0.25, "-0.2" },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        control_definition_t definition;
        control_definition_tInit( &definition );
        ASSERT_EQ( SUCCESS, control_definition_tCreate( &definition ) );
        definition.nb_decimals = c.decimals;
        ASSERT_EQ( SUCCESS, MStringCopyChars( &definition.text, "old text" ) );
        ASSERT_EQ( SUCCESS, ControlDefinitionNumericFormat( &definition, c.value ) );
        EXPECT_EQ( c.text, Text( definition.text ) );
        control_definition_tDestroy( &definition );
    }
}

}  // namespace
