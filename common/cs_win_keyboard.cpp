#include "cs_win_keyboard.h"

#include "c_main.h"
#include "cs_error.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "common\\cs_win_keyboard.cpp" };

static const keyboard_system_t keyboard_platform = {
    SysKeyboardScanCodeToCharacter,
    SysKeyboardCapsLockIsOn,
    SysKeyboardSendCapsLockPress,
};

static const keyboard_system_t *keyboard_system = &keyboard_platform;

// Positions read by place, and the virtual key each stands for whatever the
// layout prints there.
struct keyboard_position_key_t {
    uint32_t scan_code;
    uint32_t virtual_key;
};

static const keyboard_position_key_t keyboard_position_keys[] = {
    { KEYBOARD_SCAN_W, 'W' }, { KEYBOARD_SCAN_A, 'A' }, { KEYBOARD_SCAN_S, 'S' },
    { KEYBOARD_SCAN_D, 'D' }, { KEYBOARD_SCAN_Q, 'Q' }, { KEYBOARD_SCAN_E, 'E' },
    { KEYBOARD_SCAN_F, 'F' }, { KEYBOARD_SCAN_BACK_QUOTE, VK_OEM_3 },
};

// Indexed by KEYBOARD_POSITION_*.
static const uint32_t keyboard_character_scan_codes[ KEYBOARD_POSITION_QTY ] = {
    KEYBOARD_SCAN_W, KEYBOARD_SCAN_A, KEYBOARD_SCAN_S, KEYBOARD_SCAN_D, KEYBOARD_SCAN_Q, KEYBOARD_SCAN_C,
};

static uint32_t keyboard_characters[ KEYBOARD_POSITION_QTY ];

void KeyboardSetSystem( const keyboard_system_t *system ) {
    keyboard_system = system != nullptr ? system : &keyboard_platform;
}

void KeyboardCreate( void ) {
    // The platform's layout is read with its video system held for the
    // whole run of queries.
    const bool platform = keyboard_system == &keyboard_platform;
    if ( platform ) {
        SysKeyboardLayoutHold( true );
    }
    for ( int32_t i = 0; i < KEYBOARD_POSITION_QTY; i++ ) {
        // Bit 31 marks a dead key on some systems; the help text wants the
        // character itself.
        keyboard_characters[ i ] = keyboard_system->scan_code_to_character( keyboard_character_scan_codes[ i ] ) & 0x7FFFFFFFu;
    }
    if ( platform ) {
        SysKeyboardLayoutHold( false );
    }
}

uint32_t KeyCodeTranslate( uint64_t wParam, int64_t lParam ) {
    uint32_t bits = (uint32_t)(uint64_t)lParam;
    uint32_t scan_code = ( bits >> 16 ) & 0xFFu;
    if ( bits & ( 1u << 24 ) ) {
        scan_code += 0xE000u;
    }
    for ( const keyboard_position_key_t &key : keyboard_position_keys ) {
        if ( key.scan_code == scan_code ) {
            return key.virtual_key;
        }
    }
    M_ASSERT( wParam < 256 );
    return (uint32_t)wParam;
}

static bool KeyboardRepeatsWanted( void ) {
    // Text and menus want held keys to repeat; walking does not.
    return client.key_repeat_enabled != 0 || client.ui_state.console_open ||
           UiStateIsMenuOpen( &client.ui_state );
}

void KeyboardKeyDown( uint64_t wparam, int64_t lparam ) {
    uint32_t virtual_key = KeyCodeTranslate( wparam, lparam );
    if ( virtual_key == VK_CAPITAL ) {
        // Caps Lock counts on release, see KeyboardKeyUp.
        return;
    }
    bool repeat = ( (uint64_t)lparam & ( 1u << 30 ) ) != 0;
    if ( repeat && !KeyboardRepeatsWanted() ) {
        return;
    }
    client.keys[ virtual_key ] = 1;
}

void KeyboardKeyUp( uint64_t wparam, int64_t lparam ) {
    uint32_t virtual_key = KeyCodeTranslate( wparam, lparam );
    if ( virtual_key == VK_CAPITAL ) {
        if ( client.caps_lock_reset ) {
            // The release of our own press that switched the lock off again.
            client.caps_lock_reset = 0;
            return;
        }
        // The game clears this entry itself once it has acted on it.
        client.keys[ VK_CAPITAL ] = 1;
        if ( keyboard_system->caps_lock_is_on() ) {
            client.caps_lock_reset = 1;
            keyboard_system->send_caps_lock_press();
        }
        return;
    }
    if ( virtual_key == VK_PAUSE ) {
        // Pause stays set until the game has paused; it clears the entry itself.
        return;
    }
    client.keys[ virtual_key ] = 0;
}

uint32_t KeyboardGetPositionCharacter( int32_t position ) {
    M_ASSERT( position >= 0 && position < KEYBOARD_POSITION_QTY );
    return keyboard_characters[ position ];
}

static int32_t KeyboardAppendCharacter( MString *text, uint32_t character ) {
    if ( character == 0 || character > 0x10FFFF || ( character >= 0xD800 && character <= 0xDFFF ) ) {
        // Nothing printable there: leave a gap rather than a broken text.
        return SUCCESS;
    }
    if ( MStringAppendUtf32( text, (int32_t)character ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t PrintWasdInstructions( MString *text ) {
    static const int32_t order[] = { KEYBOARD_POSITION_W, KEYBOARD_POSITION_A, KEYBOARD_POSITION_S,
                                     KEYBOARD_POSITION_D };
    if ( MStringAppendChars( text, "Use " ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( i > 0 && MStringAppendChars( text, "," ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( KeyboardAppendCharacter( text, keyboard_characters[ order[ i ] ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStringAppendChars( text, " keys to move." ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
