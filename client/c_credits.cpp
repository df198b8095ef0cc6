/*
 * Scrolls the credits lines up the window. CreditsDraw places up to CREDITS_ROWS of them from the
 * whole lines scrolled (scroll_lines) and the part of the next line scrolled (scroll_fraction).
 * CreditsAdvance moves that pair on by one frame's step and says when the end is reached.
 * CreditsExitToMainMenu stops them and opens the main menu.
 */
#include "c_credits.h"

#include <cmath>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_main.h"
#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_credits.cpp" };

// The interface face, white.
#define CREDITS_FACE 1

// A reference length in pixels: rounded half away from zero, never 0.
static int32_t CreditsPx( int32_t v ) {
    // Scales by the window's used height against SCREEN_REF_HEIGHT: with a used height twice the
    // reference, 40 becomes 80. A result that rounds to 0 is raised to 1, so a row never
    // collapses.
    const double scaled = (double)v * (double)client.screen_ref.used_height / (double)SCREEN_REF_HEIGHT;
    const int32_t pixels = (int32_t)( scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5 );
    return pixels == 0 ? 1 : pixels;
}

int32_t CreditsDraw( const credits_t *credits ) {
    FontManagerSelectFace( CREDITS_FACE, true );
    RenderedFaceRefreshDrawScale( FontManagerGetRenderedFaceByIndex( CREDITS_FACE ) );
    font_uniforms_t *uniforms = &print_state.uniforms;
    uniforms->text_color[ 0 ] = uniforms->text_color[ 1 ] = uniforms->text_color[ 2 ] = 1.0f;
    uniforms->text_alpha = 1.0f;
    // Sub-pixel pen positions keep the scroll smooth at a fraction of a line
    // per frame.
    print_state.pixel_aligned = 0;
    const float row = (float)CreditsPx( CREDITS_ROW_HEIGHT_REF );
    // With a 40-pixel row and a fraction of 0.5, top is 20 - 40 + 1120 = 1100, and row j sits 40 j
    // below it.
    const float top = row * credits->scroll_fraction - row + (float)( CREDITS_ROWS - 1 ) * row;
    const int32_t count = MArraySize( &credits->lines );
    for ( int32_t j = 0; j < CREDITS_ROWS; j++ ) {
        const int64_t k = (int64_t)credits->scroll_lines - ( CREDITS_ROWS - 1 ) + j;
        if ( k < 0 || k >= count ) {
            continue;
        }
        const MString *line = &MARRAY_AT( &credits->lines, MString, (int32_t)k );
        print_state.xf = 0.0f;
        print_state.yf = top - (float)j * row;
        if ( GalPrintCharsClipped( MStringText( line ), line->len, &screen_bbox ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t CreditsAdvance( credits_t *credits, bool *ended ) {
    M_ASSERT( credits->active );
    const uint32_t end = (uint32_t)MArraySize( &credits->lines ) + CREDITS_LINES_AFTER_LAST;
    *ended = (uint32_t)credits->scroll_lines >= end;
    if ( *ended ) {
        return SUCCESS;
    }
    credits->scroll_fraction += CREDITS_FRACTION_PER_FRAME;
    // Whole lines pass from the fraction to scroll_lines: a fraction of 1.25 moves one line on and
    // keeps 0.25.
    const int32_t full_credit_lines_delta = (int32_t)floorf( credits->scroll_fraction );
    M_ASSERT( full_credit_lines_delta >= 0 );
    credits->scroll_lines += full_credit_lines_delta;
    credits->scroll_fraction -= (float)full_credit_lines_delta;
    *ended = (uint32_t)credits->scroll_lines >= end;
    return SUCCESS;
}

int32_t CreditsExitToMainMenu( void ) {
    GalSetSwapInterval( false );
    client.ui_state.credits.active = 0;
    if ( OpenMenuById( MENU_ID_MAIN ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
