// Keys by position: the road from a physical key to the client's key table,
// the Caps Lock handling and the movement help text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c_main.h"
#include "cs_mstring.h"
#include "cs_win_keyboard.h"
#include "sys_window.h"
#include "test_support.h"

namespace {

// USB HID usage ids of the keys the tables below press.
const uint32_t USAGE_A = 4;
const uint32_t USAGE_C = 6;
const uint32_t USAGE_D = 7;
const uint32_t USAGE_E = 8;
const uint32_t USAGE_F = 9;
const uint32_t USAGE_Q = 20;
const uint32_t USAGE_S = 22;
const uint32_t USAGE_W = 26;
const uint32_t USAGE_Z = 29;
const uint32_t USAGE_2 = 31;
const uint32_t USAGE_GRAVE = 53;
const uint32_t USAGE_CAPS_LOCK = 57;
const uint32_t USAGE_F10 = 67;
const uint32_t USAGE_PAUSE = 72;
const uint32_t USAGE_UP = 82;
const uint32_t USAGE_RIGHT_CONTROL = 228;

// A scan code as a key message's lparam carries it.
int64_t KeyLparam( uint32_t scan_code, bool repeat ) {
    // Bit 0 is set as a count of one, and the scan code's low byte goes into the scan field. An
    // 0xE0 prefix in the high byte becomes KEY_LPARAM_EXTENDED instead, so 0xE048 gives scan byte
    // 0x48 plus the extended flag.
    uint32_t bits = 1u | ( ( scan_code & 0xFFu ) << KEY_LPARAM_SCAN_SHIFT );
    // Only the 0xE0 prefix marks an extended key. Any other high byte is dropped by the 0xFF mask
    // above.
    if ( ( scan_code & 0xFF00u ) == 0xE000u ) {
        bits |= KEY_LPARAM_EXTENDED;
    }
    // The was-down flag is what KeyboardKeyDown reads as an auto-repeat, as the repeat test below
    // relies on.
    if ( repeat ) {
        bits |= KEY_LPARAM_WAS_DOWN;
    }
    return (int64_t)bits;
}

// A release keeps every press bit, including the extended flag for 0xE0 codes, and adds both the
// was-down and released flags.
int64_t KeyUpLparam( uint32_t scan_code ) {
    return (int64_t)( (uint64_t)KeyLparam( scan_code, false ) | KEY_LPARAM_WAS_DOWN | KEY_LPARAM_RELEASED );
}

// Two layouts, as the system would report them at the scan-code positions.
uint32_t QwertyCharacter( uint32_t scan_code ) {
    switch ( scan_code ) {
        case KEYBOARD_SCAN_W: return 'W';
        case KEYBOARD_SCAN_A: return 'A';
        case KEYBOARD_SCAN_S: return 'S';
        case KEYBOARD_SCAN_D: return 'D';
        case KEYBOARD_SCAN_Q: return 'Q';
        case KEYBOARD_SCAN_C: return 'C';
        default: return 0;
    }
}

// Measured against QWERTY positions, this layout swaps W with Z and A with Q, so the W position
// returns 'Z' and the Q position returns 'A'.
uint32_t AzertyCharacter( uint32_t scan_code ) {
    switch ( scan_code ) {
        case KEYBOARD_SCAN_W: return 'Z';
        case KEYBOARD_SCAN_A: return 'Q';
        case KEYBOARD_SCAN_S: return 'S';
        case KEYBOARD_SCAN_D: return 'D';
        case KEYBOARD_SCAN_Q: return 'A';
        case KEYBOARD_SCAN_C: return 'C';
        default: return 0;
    }
}

// A layout that reports its W key as a dead key (bit 31) and prints nothing
// at the D position.
uint32_t OddCharacter( uint32_t scan_code ) {
    switch ( scan_code ) {
        case KEYBOARD_SCAN_W: return 0x80000000u | 0xE9u;  // é, marked dead
        case KEYBOARD_SCAN_A: return 'A';
        case KEYBOARD_SCAN_S: return 'S';
        default: return 0;
    }
}

// Both callbacks below read and write this shared state. SetUp resets it, so each test starts with
// the lock off and no presses counted.
bool fake_caps_lock_on = false;
int fake_caps_lock_presses = 0;

bool FakeCapsLockIsOn( void ) {
    return fake_caps_lock_on;
}

// Each press the keyboard code sends is counted and turns the lock off, so the tests can check
// that the lock was switched back exactly once.
void FakeSendCapsLockPress( void ) {
    fake_caps_lock_presses++;
    fake_caps_lock_on = false;
}

class KeyboardTest : public ::testing::Test {
protected:
    // The fake lock state is reset before UseLayout, so KeyboardCreate starts from a lock that is
    // off.
    void SetUp() override {
        TestCoreUp();
        ClientInit( &client );
        fake_caps_lock_on = false;
        fake_caps_lock_presses = 0;
        UseLayout( QwertyCharacter );
    }
    // Detaches the hooks so that no later code reaches this fixture's system_ after the fixture is
    // gone.
    void TearDown() override { KeyboardSetSystem( nullptr ); }

    // This may be called again in the middle of a test. It rewires the hooks and calls
    // KeyboardCreate again, so the help text and position characters are rebuilt from the new
    // layout.
    void UseLayout( uint32_t ( *layout )( uint32_t ) ) {
        system_.scan_code_to_character = layout;
        system_.caps_lock_is_on = FakeCapsLockIsOn;
        system_.send_caps_lock_press = FakeSendCapsLockPress;
        KeyboardSetSystem( &system_ );
        KeyboardCreate();
    }

    // Builds the text in a fresh MString and expects 0 for success. It copies the result into a
    // std::string before the MString is freed.
    std::string Instructions() {
        MString text;
        MStringInit( &text );
        EXPECT_EQ( PrintWasdInstructions( &text ), 0 );
        std::string result = MStringText( &text );
        MStringDestroy( &text );
        return result;
    }

    keyboard_system_t system_;
};

// fault is the message printed when a case fails. wparam is the virtual key the message carries,
// scan_code is the physical position, and expected is what KeyCodeTranslate must return.
struct translate_case_t {
    const char *fault;
    uint64_t wparam;
    uint32_t scan_code;
    uint32_t expected;
};

// At the fixed positions the scan code decides the result: AZERTY sends 'Z' at the W position and
// gets 'W' back. Keys outside those positions keep their wparam, and the extended code 0xE011 is
// not taken for the W position.
TEST_F( KeyboardTest, KeyCodeTranslateTable ) {
    const translate_case_t cases[] = {
        { "W position read by what the layout prints (AZERTY Z)", 'Z', KEYBOARD_SCAN_W, 'W' },
        { "A position read by what the layout prints (AZERTY Q)", 'Q', KEYBOARD_SCAN_A, 'A' },
        { "S position lost", 'S', KEYBOARD_SCAN_S, 'S' },
        { "D position lost", 'D', KEYBOARD_SCAN_D, 'D' },
        { "Q position read by what the layout prints (AZERTY A)", 'A', KEYBOARD_SCAN_Q, 'Q' },
        { "E position lost", 'E', KEYBOARD_SCAN_E, 'E' },
        { "F position lost", 'F', KEYBOARD_SCAN_F, 'F' },
        { "console key follows the layout instead of its place", VK_OEM_7, KEYBOARD_SCAN_BACK_QUOTE, VK_OEM_3 },
        { "a letter outside the fixed positions loses the layout's key", 'W', 0x2C, 'W' },
        { "C position is help text only, not a fixed key", 'C', KEYBOARD_SCAN_C, 'C' },
        { "extended key taken for the W position", VK_UP, 0xE011, VK_UP },
        { "arrow key changed", VK_UP, 0xE048, VK_UP },
        { "F10 changed", VK_F10, 0x44, VK_F10 },
        { "virtual key 255 must pass unchanged", 255, 0x00, 255 },
    };
    for ( const translate_case_t &c : cases ) {
        EXPECT_EQ( KeyCodeTranslate( c.wparam, KeyLparam( c.scan_code, false ) ), c.expected ) << c.fault;
    }
}

TEST_F( KeyboardTest, KeyCodeOutOfRangeIsFatal ) {
    // This is a death test. A wparam of 256 lies one past the 0..255 range, so the process must
    // exit with code 1 and print "wParam < 256".
    EXPECT_EXIT( KeyCodeTranslate( 256, KeyLparam( 0x39, false ) ), ::testing::ExitedWithCode( 1 ), "wParam < 256" );
}

// usage is the HID usage id, and layout_character is what the layout prints at that key, or 0 for
// nothing. virtual_key and scan_code are the outputs the call must write.
struct usage_case_t {
    const char *fault;
    uint32_t usage;
    uint32_t layout_character;
    uint32_t virtual_key;
    uint32_t scan_code;
};

// A letter key takes its virtual key from the printed character in upper case, so 'z' gives 'Z',
// while its scan code stays that of the position. With no character, or a digit key that prints an
// accent, the US key is kept. Extended keys come back with the 0xE0 prefix. Usage 200 is unknown
// and returns 0.
TEST_F( KeyboardTest, PhysicalKeyTable ) {
    const usage_case_t cases[] = {
        { "QWERTY W gives the wrong key", USAGE_W, 'w', 'W', 0x11 },
        { "AZERTY W position must give the layout's Z", USAGE_W, 'z', 'Z', 0x11 },
        { "AZERTY A position must give the layout's Q", USAGE_A, 'q', 'Q', 0x1E },
        { "AZERTY Q position must give the layout's A", USAGE_Q, 'a', 'A', 0x10 },
        { "S scan code wrong", USAGE_S, 's', 'S', 0x1F },
        { "D scan code wrong", USAGE_D, 'd', 'D', 0x20 },
        { "E scan code wrong", USAGE_E, 'e', 'E', 0x12 },
        { "F scan code wrong", USAGE_F, 'f', 'F', 0x21 },
        { "C scan code wrong", USAGE_C, 'c', 'C', 0x2E },
        { "QWERTZ Z position must give the layout's Y", USAGE_Z, 'y', 'Y', 0x2C },
        { "a letter key without a character must keep its US key", USAGE_W, 0, 'W', 0x11 },
        { "a digit key printing an accent must keep its digit", USAGE_2, 0xE9, '2', 0x03 },
        { "back-quote key scan code wrong", USAGE_GRAVE, '`', VK_OEM_3, 0x29 },
        { "Caps Lock scan code wrong", USAGE_CAPS_LOCK, 0, VK_CAPITAL, 0x3A },
        { "F10 wrong", USAGE_F10, 0, VK_F10, 0x44 },
        { "Pause wrong", USAGE_PAUSE, 0, VK_PAUSE, 0x45 },
        { "arrow up must be extended", USAGE_UP, 0, VK_UP, 0xE048 },
        { "right Control must be the extended Control", USAGE_RIGHT_CONTROL, 0, VK_CONTROL, 0xE01D },
    };
    for ( const usage_case_t &c : cases ) {
        uint32_t virtual_key = 0;
        uint32_t scan_code = 0;
        // ASSERT leaves the test at the first usage that returns 0, so the checks below never
        // compare the untouched zeros.
        ASSERT_EQ( SysKeyboardTranslateUsage( c.usage, c.layout_character, &virtual_key, &scan_code ), 1 ) << c.fault;
        EXPECT_EQ( virtual_key, c.virtual_key ) << c.fault;
        EXPECT_EQ( scan_code, c.scan_code ) << c.fault;
    }
    uint32_t virtual_key = 0;
    uint32_t scan_code = 0;
    EXPECT_EQ( SysKeyboardTranslateUsage( 200, 0, &virtual_key, &scan_code ), 0 ) << "unknown key must send nothing";
}

TEST_F( KeyboardTest, AzertyWPositionReachesTheWEntry ) {
    // The whole road: the key that prints Z on AZERTY, as the window layer
    // sends it, sets keys[ 'W' ] and not keys[ 'Z' ].
    uint32_t virtual_key = 0;
    uint32_t scan_code = 0;
    ASSERT_EQ( SysKeyboardTranslateUsage( USAGE_W, 'z', &virtual_key, &scan_code ), 1 );
    // The table slot follows the scan code, not the 'Z' virtual key, so the W entry is the one
    // set.
    KeyboardKeyDown( virtual_key, KeyLparam( scan_code, false ) );
    EXPECT_EQ( client.keys[ 'W' ], 1 );
    EXPECT_EQ( client.keys[ 'Z' ], 0 );
    // Releasing through the same virtual key and scan code pair clears that same W entry.
    KeyboardKeyUp( virtual_key, KeyUpLparam( scan_code ) );
    EXPECT_EQ( client.keys[ 'W' ], 0 );
}

// The first three fields are the client state that decides whether a repeat counts. expected is
// keys['J'] after one repeat press.
struct repeat_case_t {
    const char *fault;
    uint8_t console_shown;
    int32_t key_repeat_enabled;
    int32_t interface_mode_flags;
    uint8_t expected;
};

// A repeat press is ignored in game and recorded when the console is open, key_repeat_enabled is
// set, or a menu mode bit is on. UI_MODE_IN_CLIENT_MENU and bit 0x2 both count as menus, but
// UI_MODE_MODEL_EDITOR alone does not.
TEST_F( KeyboardTest, AutoRepeatOnlyWhereTextOrMenusWantIt ) {
    const repeat_case_t cases[] = {
        { "held key repeats in game", 0, 0, 0, 0 },
        { "console loses repeats", 1, 0, 0, 1 },
        { "model editor loses repeats", 0, 1, 0, 1 },
        { "menu loses repeats", 0, 0, UI_MODE_IN_CLIENT_MENU, 1 },
        { "second menu bit ignored", 0, 0, 0x2, 1 },
        { "model editor shown flag alone taken for a menu", 0, 0, UI_MODE_MODEL_EDITOR, 0 },
    };
    for ( const repeat_case_t &c : cases ) {
        // Each case gets a fresh client, so no keys['J'] value or flag carries over from the case
        // before.
        ClientInit( &client );
        client.ui_state.console_open = c.console_shown;
        client.key_repeat_enabled = c.key_repeat_enabled;
        client.ui_state.mode = c.interface_mode_flags;
        KeyboardKeyDown( 'J', KeyLparam( 0x24, true ) );
        EXPECT_EQ( client.keys[ 'J' ], c.expected ) << c.fault;
    }
    ClientInit( &client );
    // The same key without the was-down flag is a first press, which counts even in game.
    KeyboardKeyDown( 'J', KeyLparam( 0x24, false ) );
    EXPECT_EQ( client.keys[ 'J' ], 1 ) << "first press ignored in game";
}

TEST_F( KeyboardTest, CapsLockIsOnePressAndTheLockGoesOff ) {
    const int64_t caps_down = KeyLparam( KEYBOARD_SCAN_CAPS_LOCK, false );
    const int64_t caps_up = KeyUpLparam( KEYBOARD_SCAN_CAPS_LOCK );

    // The press is held back, because Caps Lock is counted only on release.
    KeyboardKeyDown( VK_CAPITAL, caps_down );
    EXPECT_EQ( client.keys[ VK_CAPITAL ], 0 ) << "Caps Lock must count on release only";

    // The player's press switched the system's lock on.
    fake_caps_lock_on = true;
    // The lock is on at release, so the keyboard sends one press to turn it off and sets
    // caps_lock_reset to 1.
    KeyboardKeyUp( VK_CAPITAL, caps_up );
    EXPECT_EQ( client.keys[ VK_CAPITAL ], 1 ) << "the game must see one press";
    EXPECT_EQ( client.caps_lock_reset, 1 );
    EXPECT_EQ( fake_caps_lock_presses, 1 ) << "the lock must be switched off again";
    EXPECT_FALSE( fake_caps_lock_on );

    // The game acts on the press and clears it; then our own press comes back.
    client.keys[ VK_CAPITAL ] = 0;
    KeyboardKeyDown( VK_CAPITAL, caps_down );
    KeyboardKeyUp( VK_CAPITAL, caps_up );
    EXPECT_EQ( client.keys[ VK_CAPITAL ], 0 ) << "our own release taken for a second press";
    EXPECT_EQ( client.caps_lock_reset, 0 );
    EXPECT_EQ( fake_caps_lock_presses, 1 ) << "switching the lock off must not loop";

    // A press while the lock stays off (it was already off): no extra press sent.
    KeyboardKeyUp( VK_CAPITAL, caps_up );
    EXPECT_EQ( client.keys[ VK_CAPITAL ], 1 );
    EXPECT_EQ( client.caps_lock_reset, 0 );
    EXPECT_EQ( fake_caps_lock_presses, 1 );
}

TEST_F( KeyboardTest, PauseStaysSetUntilTheGameClearsIt ) {
    // The release does not clear Pause. The entry stays 1 until the game sets it to 0.
    KeyboardKeyDown( VK_PAUSE, KeyLparam( 0x45, false ) );
    KeyboardKeyUp( VK_PAUSE, KeyUpLparam( 0x45 ) );
    EXPECT_EQ( client.keys[ VK_PAUSE ], 1 );
}

TEST_F( KeyboardTest, MovementHelpFollowsTheLayout ) {
    // The default QWERTY layout from SetUp prints the usual four letters in W, A, S, D position
    // order.
    EXPECT_EQ( Instructions(), "Use W,A,S,D keys to move." );
    EXPECT_EQ( KeyboardGetPositionCharacter( KEYBOARD_POSITION_Q ), (uint32_t)'Q' );
    EXPECT_EQ( KeyboardGetPositionCharacter( KEYBOARD_POSITION_C ), (uint32_t)'C' );

    // Recreating the keyboard with AZERTY rewrites both the help text and the character reported
    // for the Q position.
    UseLayout( AzertyCharacter );
    EXPECT_EQ( Instructions(), "Use Z,Q,S,D keys to move." );
    EXPECT_EQ( KeyboardGetPositionCharacter( KEYBOARD_POSITION_Q ), (uint32_t)'A' );

    // A dead-key mark is dropped and the character kept (UTF-8); a position
    // that prints nothing leaves its place empty rather than a NUL.
    UseLayout( OddCharacter );
    // \xC3\xA9 is é in UTF-8. The D position prints nothing, so nothing stands between the last
    // comma and the space.
    EXPECT_EQ( Instructions(), "Use \xC3\xA9,A,S, keys to move." );
}

// PrintWasdInstructions appends to what the MString already holds instead of replacing it.
TEST_F( KeyboardTest, InstructionsAppend ) {
    MString text;
    MStringInit( &text );
    ASSERT_EQ( MStringCopyChars( &text, "Hint: " ), 0 );
    ASSERT_EQ( PrintWasdInstructions( &text ), 0 );
    EXPECT_STREQ( MStringText( &text ), "Hint: Use W,A,S,D keys to move." );
    MStringDestroy( &text );
}

}  // namespace
