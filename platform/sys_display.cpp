/*
 * Answers display queries through SDL for the first display, index 0. Each query holds a
 * SysVideoScope for its own duration, gives up unless its up is set or when the driver draws
 * nowhere, and copies SDL's mode with the depth taken from bytes per pixel. SysDisplayHold keeps
 * one video start of its own, tracked by a single file-level flag.
 */
#include "sys_display.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "sys_video_scope.h"

namespace {

// The offscreen and dummy drivers run without a screen, so their modes say nothing about a
// display; a null name counts as no driver.
bool DriverDrawsSomewhere( const char *driver ) {
    return driver != nullptr && strcmp( driver, "offscreen" ) != 0 && strcmp( driver, "dummy" ) != 0;
}

// X11 serves its 32-bit modes in a format of 24 significant bits, stored in 4
// bytes: the storage is what tells a 32-bit mode, not the bit count.
uint32_t BitsPerPixel( uint32_t format ) {
    // For example, 24 significant bits in 4 bytes report 32, while a 3-byte format stays 24.
    return SDL_BYTESPERPIXEL( format ) == 4 ? 32 : SDL_BITSPERPIXEL( format );
}

}  // namespace

int32_t SysDisplayCurrentMode( sys_display_query_mode_t *mode, char *error_text, uint32_t error_size ) {
    *mode = {};
    SysVideoScope scope;
    if ( !scope.up ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "no display could be opened (video driver '%s')", "none" );
        }
        return 1;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if ( !DriverDrawsSomewhere( driver ) ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "no display could be opened (video driver '%s')",
                      driver != nullptr ? driver : "none" );
        }
        return 1;
    }
    SDL_DisplayMode current;
    if ( SDL_GetCurrentDisplayMode( 0, &current ) != 0 ) {
        if ( error_text != nullptr && error_size > 0 ) {
            snprintf( error_text, error_size, "the display's mode could not be read: %s", SDL_GetError() );
        }
        return 1;
    }
    *mode = { (uint32_t)current.w, (uint32_t)current.h, (uint32_t)current.refresh_rate,
              BitsPerPixel( current.format ) };
    return 0;
}

bool SysDisplayMode( int32_t index, sys_display_query_mode_t *mode ) {
    *mode = {};
    SysVideoScope scope;
    // The index is checked against SDL's mode count, so a walk from 0 upward ends with false just
    // past the last mode.
    if ( !scope.up || !DriverDrawsSomewhere( SDL_GetCurrentVideoDriver() ) || index < 0 ||
         index >= SDL_GetNumDisplayModes( 0 ) ) {
        return false;
    }
    SDL_DisplayMode read;
    if ( SDL_GetDisplayMode( 0, index, &read ) != 0 ) {
        return false;
    }
    *mode = { (uint32_t)read.w, (uint32_t)read.h, (uint32_t)read.refresh_rate, BitsPerPixel( read.format ) };
    return true;
}

namespace {
// Keeps repeated holds from stacking starts, and an unmatched release from quitting a start it
// never made.
bool holding = false;
}

void SysDisplayHold( bool held ) {
    if ( held && !holding ) {
        // The system counts its starts: the queries inside find it up.
        holding = SDL_InitSubSystem( SDL_INIT_VIDEO ) == 0;
    } else if ( !held && holding ) {
        // Cleared first; SDL_Quit then runs only when no subsystem is left started.
        holding = false;
        SDL_QuitSubSystem( SDL_INIT_VIDEO );
        if ( SDL_WasInit( SDL_INIT_EVERYTHING ) == 0 ) {
            SDL_Quit();
        }
    }
}

void SysDisplaySetDpiAware( void ) {
}
