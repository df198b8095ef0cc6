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
    const int64_t used_height = ref->used_height > 0 ? ref->used_height : 1;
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
