// The keyboard layout read on a real display before any window exists: the
// game builds its help texts, which name the keys the layout prints, before
// it opens its window.
#include <gtest/gtest.h>

#include <SDL.h>

#include "cs_win_keyboard.h"
#include "sys_window.h"

TEST( KeyboardLayout, NamesTheKeysBeforeAnyWindowAndLeavesTheVideoSystemAsItWas ) {
    ASSERT_EQ( 0u, SDL_WasInit( SDL_INIT_VIDEO ) ) << "nothing started the video system yet";
    // The virtual display's layout is a US one.
    const struct {
        uint32_t scan_code;
        uint32_t character;
    } rows[] = {
        { KEYBOARD_SCAN_W, 'W' }, { KEYBOARD_SCAN_A, 'A' }, { KEYBOARD_SCAN_S, 'S' },
        { KEYBOARD_SCAN_D, 'D' }, { KEYBOARD_SCAN_Q, 'Q' }, { KEYBOARD_SCAN_BACK_QUOTE, '`' },
    };
    for ( const auto &row : rows ) {
        EXPECT_EQ( row.character, SysKeyboardScanCodeToCharacter( row.scan_code ) ) << "scan code " << row.scan_code;
    }
    EXPECT_EQ( 0u, SDL_WasInit( SDL_INIT_VIDEO ) ) << "the queries stop what they started";
}

TEST( KeyboardLayout, TheKeyboardReadsItsPositionsWithTheVideoSystemHeldOnceAndLetGo ) {
    ASSERT_EQ( 0u, SDL_WasInit( SDL_INIT_VIDEO ) );
    KeyboardCreate();
    EXPECT_EQ( (uint32_t)'W', KeyboardGetPositionCharacter( KEYBOARD_POSITION_W ) );
    EXPECT_EQ( (uint32_t)'D', KeyboardGetPositionCharacter( KEYBOARD_POSITION_D ) );
    EXPECT_EQ( (uint32_t)'C', KeyboardGetPositionCharacter( KEYBOARD_POSITION_C ) );
    EXPECT_EQ( 0u, SDL_WasInit( SDL_INIT_VIDEO ) ) << "the hold is let go";
}
