// What the display offers: the mode it runs in and its full-screen modes, each
// with its pixel depth. Starts the video system for the query when the window
// has not (and stops it again), the way the window starts it.
#pragma once

#include <cstdint>

struct sys_display_query_mode_t {
    uint32_t width;
    uint32_t height;
    uint32_t frequency;       // Hz; 0 when the display does not say
    uint32_t bits_per_pixel;  // 32 for a mode of 4 bytes per pixel
};

// The current mode of the first display: 0, or 1 with the reason in
// error_text when there is no display ("no display could be opened (video
// driver '%s')" for the drivers that draw nowhere).
int32_t SysDisplayCurrentMode( sys_display_query_mode_t *mode, char *error_text, uint32_t error_size );
// Mode number index of the first display: true when filled, false past the
// last (or without a display).
bool SysDisplayMode( int32_t index, sys_display_query_mode_t *mode );
// Keeps the video system up between SysDisplayHold( true ) and the matching
// SysDisplayHold( false ), so that a walk over every mode starts it once.
void SysDisplayHold( bool held );
// Per-monitor scaling awareness; the desktop here reports pixels as they are.
void SysDisplaySetDpiAware( void );
