// The display's video modes, gathered into families of one size (each with the
// refresh rates the display offers at that size), and the default mode that
// the client configuration starts from and falls back to.
#pragma once

#include <cstdint>

#define VIDEO_MODE_FAMILY_QTY_MAX 64
#define VIDEO_MODE_FREQUENCY_QTY_MAX 16

// The three settings of a video mode, handed whole to the window's creation
// and to the lookup below.
struct video_mode_t {
    int32_t width;
    int32_t height;
    int32_t frequency;  // Hz; 0 where the display does not say
};

struct video_mode_family_t {
    int32_t width;
    int32_t height;
    int32_t frequency_count;
    int32_t frequencies[ VIDEO_MODE_FREQUENCY_QTY_MAX ];
};

struct VideoModes {
    int32_t family_count;
    video_mode_family_t families[ VIDEO_MODE_FAMILY_QTY_MAX ];
    video_mode_t default_mode;
};

// Without a display: one mode of this size stands in, so that a client can
// still be set up (its window then fails with the display's reason).
#define VIDEO_MODE_FALLBACK_WIDTH 1280
#define VIDEO_MODE_FALLBACK_HEIGHT 720
#define VIDEO_MODE_FALLBACK_FREQUENCY 60

// The display's modes (SysDisplayModes). Cannot fail.
void VideoModesCreate( VideoModes *video_modes );
// The same from a given list and desktop mode: modes of one size join one
// family; the default is the desktop's mode when it is among them, else the
// first one; an empty list gives the fallback mode alone.
void VideoModesCreateFrom( VideoModes *video_modes, const video_mode_t *modes, int32_t count,
                           const video_mode_t *desktop );
// Index of the family that holds width x height at that frequency, or -1.
int32_t VideoModesFindFamilyIndex( const VideoModes *video_modes, int32_t width, int32_t height, int32_t frequency );
