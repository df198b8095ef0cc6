// The screen's reference frame: the used area of the window that the
// interface lays itself out in, and how many pixels one reference unit takes.
//
// The used area is the whole window while its shape lies between 8:5 and 5:2;
// a wider window is narrowed to 5:2 and a narrower one lowered to 8:5, the
// area centred in both cases. 1080 reference units span its height in both
// directions, so text and menus keep their proportions on every window. A
// second area, the largest centred 16:9 rectangle, frames the main menu's
// background picture.
//
// The record is zero until the window has had its first size; the client's
// resize handling recomputes it before anything that depends on the size
// (resolution, fonts) follows.
#pragma once

#include <cstdint>

#define SCREEN_REF_HEIGHT 1080  // reference units across the used height

struct screen_ref_t {
    int32_t width;        // the window's client area, pixels
    int32_t height;
    int32_t used_width;   // the used area, pixels
    int32_t used_height;  // 1080 reference units span it
    int32_t offset_y;     // margin below (and above) the used area, pixels
    int32_t offset_x;     // margin left (and right) of it, pixels
    int16_t full_width_ref;   // the window in reference units, rounded up
    int16_t full_height_ref;
    int16_t width_ref;        // the used area in reference units, rounded down
    int16_t height_ref;       // always 1080 once sized
    int16_t offset_y_ref;
    int16_t offset_x_ref;
    int32_t width_16_9;       // the centred 16:9 area, pixels
    int32_t height_16_9;
    int32_t offset_y_16_9;
    int32_t offset_x_16_9;
};

// A rectangle in reference units (y upward), the visible box of a shown
// control. Only the low 16 bits of each corner count.
struct bbox_ref_t {
    int32_t x_min;
    int32_t y_min;
    int32_t x_max;
    int32_t y_max;
    bool is_valid;  // the box is not empty
};

// Every field 0: the window has no size yet.
void ScreenRefInit( screen_ref_t *ref );
// Recomputes the record for a client area of width x height pixels (both
// positive; the resize handling filters out zero sizes). used_height is never
// stored below 1: every reference size is divided by it.
void ScreenRefUpdate( screen_ref_t *ref, int32_t width, int32_t height );
// Converts the box's corners in place into drawing pixels (origin at the
// window's bottom-left corner, y upward): the origin and the size are scaled
// apart, each rounded half away from zero, and a size that comes out 0 becomes
// 1 so nothing shown is ever zero pixels wide. is_valid is left alone.
void ScreenRefRectToPixels( bbox_ref_t *box, const screen_ref_t *ref );
// Converts a window pixel (origin top-left, y downward) into reference
// coordinates: 0 with both written, or 1 with nothing written when the pixel
// lies outside the window. A pixel in a margin maps to the nearest point on
// the used area's edge.
int32_t ScreenRefPixelToRef( int32_t x, int32_t y, const screen_ref_t *ref, int16_t *x_ref, int16_t *y_ref );
