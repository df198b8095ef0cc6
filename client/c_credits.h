// The credits: the lines of the credits file scrolling up over the whole
// window, white on whatever lies under them, 40 reference units apart. The
// client command "credits" starts them (vertical sync on, so that their speed
// follows the display); each frame the overlay draws them, then moves them on
// by CREDITS_FRACTION_PER_FRAME of a line. They end by themselves in the frame
// in which the last line has left the top row, or at once on any key or mouse
// button, and the main menu (the pause menu in a game) opens again.
//
// Rows on screen: 29 of them, row 0 the oldest line at the top. With L the row
// height in pixels and f the scrolled fraction, row j stands at
// y = L * f - L + 28 * L - j * L (origin bottom left): row 28, the line that
// enters, starts one row below the window's bottom edge.
#pragma once

#include <cstdint>

#include "c_ui_state.h"

#define CREDITS_ROWS 29
#define CREDITS_ROW_HEIGHT_REF 40

// Draws the visible lines with face 1 and its shadow, the pen in floats. 0/1.
int32_t CreditsDraw( const credits_t *credits );
// Moves the running credits on by one frame; *ended when the last line has
// scrolled past the top. Credits that do not run are a fault of ours. 0/1.
int32_t CreditsAdvance( credits_t *credits, bool *ended );
// Vertical sync off, the credits stopped, menu 1 opened. 0/1.
int32_t CreditsExitToMainMenu( void );
