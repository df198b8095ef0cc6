#include "c_screen_ref.h"

#include <cstring>

void ScreenRefInit( screen_ref_t *ref ) {
    memset( ref, 0, sizeof( *ref ) );
}

void ScreenRefUpdate( screen_ref_t *ref, int32_t width, int32_t height ) {
    // 64-bit products: a window of a few thousand pixels times 1080 is close
    // enough to the int32 range that we take no chances.
    const int64_t w = width;
    const int64_t h = height;
    ref->width = width;
    ref->height = height;
    ref->used_width = width;
    ref->used_height = height;
    ref->offset_y = 0;
    ref->offset_x = 0;
    if ( 2 * w > 5 * h ) {
        // Wider than 5:2: the interface would spread too far apart.
        ref->used_width = (int32_t)( 5 * h / 2 );
        ref->offset_x = (int32_t)( ( w - ref->used_width ) / 2 );
    } else if ( 5 * w < 8 * h ) {
        // Narrower than 8:5: the menus would not fit across.
        ref->used_height = (int32_t)( 5 * w / 8 );
        ref->offset_y = (int32_t)( ( h - ref->used_height ) / 2 );
    }
    // A window one pixel wide would give no used height at all; everything
    // below divides by it.
    if ( ref->used_height < 1 ) {
        ref->used_height = 1;
        ref->offset_y = (int32_t)( ( h - 1 ) / 2 );
    }
    const int64_t used_height = ref->used_height;
    ref->width_ref = (int16_t)( (int64_t)ref->used_width * SCREEN_REF_HEIGHT / used_height );
    ref->height_ref = SCREEN_REF_HEIGHT;
    ref->full_width_ref = (int16_t)( ( w * SCREEN_REF_HEIGHT + used_height - 1 ) / used_height );
    ref->full_height_ref = (int16_t)( ( h * SCREEN_REF_HEIGHT + used_height - 1 ) / used_height );
    ref->offset_x_ref = (int16_t)( ( ref->full_width_ref - ref->width_ref ) / 2 );
    ref->offset_y_ref = (int16_t)( ( ref->full_height_ref - SCREEN_REF_HEIGHT ) / 2 );
    ref->width_16_9 = width;
    ref->height_16_9 = height;
    ref->offset_y_16_9 = 0;
    ref->offset_x_16_9 = 0;
    if ( 9 * w > 16 * h ) {
        ref->width_16_9 = (int32_t)( 16 * h / 9 );
        ref->offset_x_16_9 = (int32_t)( ( w - ref->width_16_9 ) / 2 );
    } else if ( 9 * w < 16 * h ) {
        ref->height_16_9 = (int32_t)( 9 * w / 16 );
        ref->offset_y_16_9 = (int32_t)( ( h - ref->height_16_9 ) / 2 );
    }
}

// v reference units in pixels, rounded half away from zero.
static int32_t ScaleRefToPixels( int32_t v, int32_t used_height ) {
    const double scaled = (double)v * (double)used_height / (double)SCREEN_REF_HEIGHT;
    return (int32_t)( scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5 );
}

void ScreenRefRectToPixels( bbox_ref_t *box, const screen_ref_t *ref ) {
    const int16_t x_min = (int16_t)box->x_min;
    const int16_t y_min = (int16_t)box->y_min;
    const int16_t x_max = (int16_t)box->x_max;
    const int16_t y_max = (int16_t)box->y_max;
    // The far corner is not scaled itself: scaling the size keeps boxes of one
    // reference size the same pixel size wherever they sit.
    const int32_t px0 = ScaleRefToPixels( x_min, ref->used_height ) + ref->offset_x;
    int32_t size_x = ScaleRefToPixels( (int16_t)( x_max - x_min ), ref->used_height );
    if ( size_x == 0 ) {
        size_x = 1;
    }
    const int32_t py0 = ScaleRefToPixels( y_min, ref->used_height ) + ref->offset_y;
    int32_t size_y = ScaleRefToPixels( (int16_t)( y_max - y_min ), ref->used_height );
    if ( size_y == 0 ) {
        size_y = 1;
    }
    box->x_min = px0;
    box->y_min = py0;
    box->x_max = px0 + size_x;
    box->y_max = py0 + size_y;
}

int32_t ScreenRefPixelToRef( int32_t x, int32_t y, const screen_ref_t *ref, int16_t *x_ref, int16_t *y_ref ) {
    if ( x < 0 || y < 0 || x >= ref->width || y >= ref->height ) {
        return 1;
    }
    int64_t dx = (int64_t)x - ref->offset_x;
    int64_t dy = (int64_t)( ref->height - 1 - y ) - ref->offset_y;
    dx = dx < 0 ? 0 : dx > ref->used_width - 1 ? ref->used_width - 1 : dx;
    dy = dy < 0 ? 0 : dy > ref->used_height - 1 ? ref->used_height - 1 : dy;
    const int64_t used_height = ref->used_height > 0 ? ref->used_height : 1;
    *x_ref = (int16_t)( dx * SCREEN_REF_HEIGHT / used_height );
    *y_ref = (int16_t)( dy * SCREEN_REF_HEIGHT / used_height );
    return 0;
}
