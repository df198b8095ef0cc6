#include "c_video_mode.h"

#include <cstring>

#include "sys_window.h"

#define VIDEO_MODES_READ_MAX 512

void VideoModesCreate( VideoModes *video_modes ) {
    static sys_display_mode_t read[ VIDEO_MODES_READ_MAX ];
    int32_t count = 0;
    sys_display_mode_t desktop;
    SysDisplayModes( read, VIDEO_MODES_READ_MAX, &count, &desktop );
    static video_mode_t modes[ VIDEO_MODES_READ_MAX ];
    for ( int32_t i = 0; i < count; i++ ) {
        modes[ i ] = { read[ i ].width, read[ i ].height, read[ i ].frequency };
    }
    const video_mode_t desktop_mode = { desktop.width, desktop.height, desktop.frequency };
    VideoModesCreateFrom( video_modes, modes, count, &desktop_mode );
}

static video_mode_family_t *VideoModesFamilyOfSize( VideoModes *video_modes, int32_t width, int32_t height ) {
    for ( int32_t i = 0; i < video_modes->family_count; i++ ) {
        if ( video_modes->families[ i ].width == width && video_modes->families[ i ].height == height ) {
            return &video_modes->families[ i ];
        }
    }
    if ( video_modes->family_count == VIDEO_MODE_FAMILY_QTY_MAX ) {
        return nullptr;
    }
    video_mode_family_t *family = &video_modes->families[ video_modes->family_count++ ];
    memset( family, 0, sizeof( *family ) );
    family->width = width;
    family->height = height;
    return family;
}

void VideoModesCreateFrom( VideoModes *video_modes, const video_mode_t *modes, int32_t count,
                           const video_mode_t *desktop ) {
    memset( video_modes, 0, sizeof( *video_modes ) );
    static const video_mode_t fallback = { VIDEO_MODE_FALLBACK_WIDTH, VIDEO_MODE_FALLBACK_HEIGHT,
                                           VIDEO_MODE_FALLBACK_FREQUENCY };
    if ( count <= 0 ) {
        modes = &fallback;
        count = 1;
        desktop = &fallback;
    }
    for ( int32_t i = 0; i < count; i++ ) {
        // A display reports more modes than anyone picks from; the rest is dropped.
        video_mode_family_t *family = VideoModesFamilyOfSize( video_modes, modes[ i ].width, modes[ i ].height );
        if ( family == nullptr || family->frequency_count == VIDEO_MODE_FREQUENCY_QTY_MAX ) {
            continue;
        }
        bool known = false;
        for ( int32_t f = 0; f < family->frequency_count; f++ ) {
            known = known || family->frequencies[ f ] == modes[ i ].frequency;
        }
        if ( !known ) {
            family->frequencies[ family->frequency_count++ ] = modes[ i ].frequency;
        }
    }
    video_modes->default_mode = modes[ 0 ];
    if ( desktop != nullptr &&
         VideoModesFindFamilyIndex( video_modes, desktop->width, desktop->height, desktop->frequency ) >= 0 ) {
        video_modes->default_mode = *desktop;
    }
}

int32_t VideoModesFindFamilyIndex( const VideoModes *video_modes, int32_t width, int32_t height, int32_t frequency ) {
    for ( int32_t i = 0; i < video_modes->family_count; i++ ) {
        const video_mode_family_t *family = &video_modes->families[ i ];
        if ( family->width != width || family->height != height ) {
            continue;
        }
        for ( int32_t f = 0; f < family->frequency_count; f++ ) {
            if ( family->frequencies[ f ] == frequency ) {
                return i;
            }
        }
    }
    return -1;
}
