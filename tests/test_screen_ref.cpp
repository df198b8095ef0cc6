// The screen's reference frame: the used area of a window of any shape, its
// size in reference units and the centred 16:9 area. Every row is worked by
// hand from the 8:5 and 5:2 bounds and 1080 units to the used height.
#include <gtest/gtest.h>

#include "c_screen_ref.h"

namespace {

// One row per window size: the window in pixels, then every field ScreenRefUpdate is expected to
// derive, worked by hand. The fault text names the case and is shown by SCOPED_TRACE when a check
// fails.
struct ScreenRow {
    const char *fault;
    int32_t width, height;
    // Pixel fields of the used area. For 1024x768 the 8:5 bound gives a used height of 1024*5/8 =
    // 640 and offset_y (768-640)/2 = 64.
    int32_t used_width, used_height, offset_y, offset_x;
    // Reference-unit fields, scaled by 1080/used_height. For 1024x768 that is 1080/640, so
    // full_height_ref is 768*1080/640 = 1296 and offset_y_ref is 64*1080/640 = 108.
    int16_t full_width_ref, full_height_ref, width_ref, offset_y_ref, offset_x_ref;
    // The centred 16:9 area in pixels. For 1024x768 it is 1024x576, with offset_y (768-576)/2 =
    // 96.
    int32_t width_16_9, height_16_9, offset_y_16_9, offset_x_16_9;
};

TEST( ScreenRef, UsedAreaFollowsTheWindowsShape ) {
    const ScreenRow rows[] = {
        { "a 16:9 window is used whole", 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 1920, 0, 0, 1920, 1080, 0, 0 },
        { "16:10 lies exactly on the lower bound and is used whole", 1280, 800, 1280, 800, 0, 0, 1728, 1080, 1728, 0,
          0, 1280, 720, 40, 0 },
        { "wider than 5:2 is narrowed to 5:2 and centred", 3000, 1000, 2500, 1000, 0, 250, 3240, 1080, 2700, 0, 270,
          1777, 1000, 0, 611 },
        { "a square is lowered to 8:5 and centred", 800, 800, 800, 500, 150, 0, 1728, 1728, 1728, 324, 0, 800, 450,
          175, 0 },
        { "the test window of the graphics life", 1200, 675, 1200, 675, 0, 0, 1920, 1080, 1920, 0, 0, 1200, 675, 0,
          0 },
        { "a reference size rounds up across the window and down across the used area", 1001, 1000, 1001, 625, 187,
          0, 1730, 1728, 1729, 324, 0, 1001, 563, 218, 0 },
        { "narrower than 8:5: used height 640, margins above and below", 1024, 768, 1024, 640, 64, 0, 1728, 1296,
          1728, 108, 0, 1024, 576, 96, 0 },
        { "a wide window under 5:2 is used whole", 3440, 1440, 3440, 1440, 0, 0, 2580, 1080, 2580, 0, 0, 2560, 1440, 0,
          440 },
        { "past 5:2: used width 3600 and margins left and right", 5120, 1440, 3600, 1440, 0, 760, 3840, 1080, 2700, 0,
          570, 2560, 1440, 0, 1280 },
        { "width in units rounds down, the full width up, and the offset stays 0", 1366, 768, 1366, 768, 0, 0, 1921,
          1080, 1920, 0, 0, 1365, 768, 0, 0 },
        { "a tall window: used height 400 in the middle", 640, 1000, 640, 400, 300, 0, 1728, 2700, 1728, 810, 0, 640,
          360, 320, 0 },
        { "a one-pixel window keeps a used height of 1", 1, 1, 1, 1, 0, 0, 1080, 1080, 1080, 0, 0, 1, 0, 0, 0 },
        { "one pixel wide, three high: used height 1 in the middle", 1, 3, 1, 1, 1, 0, 1080, 3240, 1080, 1080, 0, 1, 0,
          1, 0 },
    };
    for ( const ScreenRow &row : rows ) {
        screen_ref_t ref;
        // Each row gets a fresh struct, initialised before the update, so no row sees values left
        // by another.
        ScreenRefInit( &ref );
        ScreenRefUpdate( &ref, row.width, row.height );
        SCOPED_TRACE( row.fault );
        EXPECT_EQ( ref.width, row.width );
        EXPECT_EQ( ref.height, row.height );
        EXPECT_EQ( ref.used_width, row.used_width );
        EXPECT_EQ( ref.used_height, row.used_height );
        EXPECT_EQ( ref.offset_y, row.offset_y );
        EXPECT_EQ( ref.offset_x, row.offset_x );
        EXPECT_EQ( ref.full_width_ref, row.full_width_ref );
        EXPECT_EQ( ref.full_height_ref, row.full_height_ref );
        EXPECT_EQ( ref.width_ref, row.width_ref );
        // height_ref is not in the table because every row expects the used height to map to 1080
        // units.
        EXPECT_EQ( ref.height_ref, 1080 );
        EXPECT_EQ( ref.offset_y_ref, row.offset_y_ref );
        EXPECT_EQ( ref.offset_x_ref, row.offset_x_ref );
        EXPECT_EQ( ref.width_16_9, row.width_16_9 );
        EXPECT_EQ( ref.height_16_9, row.height_16_9 );
        EXPECT_EQ( ref.offset_y_16_9, row.offset_y_16_9 );
        EXPECT_EQ( ref.offset_x_16_9, row.offset_x_16_9 );
    }
}

TEST( ScreenRef, InitZeroesEveryField ) {
    screen_ref_t ref;
    // The update runs first so the fields hold non-zero values. A zero after init then shows that
    // init overwrote them, not that the memory happened to be zero.
    ScreenRefUpdate( &ref, 1920, 1080 );
    ScreenRefInit( &ref );
    EXPECT_EQ( ref.width, 0 );
    EXPECT_EQ( ref.used_height, 0 );
    EXPECT_EQ( ref.height_ref, 0 );
    EXPECT_EQ( ref.width_16_9, 0 );
}

// The box is given in reference units and checked in pixels after ScreenRefRectToPixels converts
// it in place.
struct RectRow {
    const char *fault;
    int32_t width, height;
    int32_t x_min, y_min, x_max, y_max;      // reference units in
    int32_t px_min, py_min, px_max, py_max;  // drawing pixels out
};

TEST( ScreenRef, RectToPixelsScalesOriginAndSizeApart ) {
    // For 1024x768 the scale is 640/1080. x 100 becomes 59 and width 200 becomes 118.5, rounded to
    // 119, so x_max is 59+119 = 178. y 200 becomes 119, plus offset_y 64, giving 183.
    const RectRow rows[] = {
        { "origin and size each rounded, the margin below added", 1024, 768, 100, 200, 300, 250, 59, 183, 178, 213 },
        { "a zero width becomes one pixel", 1024, 768, 100, 200, 100, 250, 59, 183, 60, 213 },
        { "a zero height becomes one pixel", 1024, 768, 100, 200, 300, 200, 59, 183, 178, 184 },
        { "halves round away from zero on both sides", 960, 540, -3, 3, 0, 4, -2, 2, 0, 3 },
        { "only the low 16 bits of a corner count", 960, 540, 0x10000 + 100, 0, 0x10000 + 120, 10, 50, 0, 60, 5 },
        { "the margin left is added to x", 5120, 1440, 0, 0, 1080, 1080, 760, 0, 2200, 1440 },
        { "a reversed box keeps its negative size", 1920, 1080, 300, 300, 200, 200, 300, 300, 200, 200 },
    };
    for ( const RectRow &row : rows ) {
        SCOPED_TRACE( row.fault );
        screen_ref_t ref;
        ScreenRefInit( &ref );
        ScreenRefUpdate( &ref, row.width, row.height );
        // The last initialiser sets is_valid to true, and the conversion is expected to leave it
        // so.
        bbox_ref_t box = { row.x_min, row.y_min, row.x_max, row.y_max, true };
        ScreenRefRectToPixels( &box, &ref );
        EXPECT_EQ( box.x_min, row.px_min );
        EXPECT_EQ( box.y_min, row.py_min );
        EXPECT_EQ( box.x_max, row.px_max );
        EXPECT_EQ( box.y_max, row.py_max );
        EXPECT_TRUE( box.is_valid ) << "left alone";
    }
}

// Window size and one pixel position go in; the return value and both reference coordinates are
// expected out.
struct PixelRow {
    const char *fault;
    int32_t width, height;
    int32_t x, y;
    int32_t result;
    int16_t x_ref, y_ref;
};

TEST( ScreenRef, PixelToRefFlipsYAndClampsMarginsToTheUsedArea ) {
    // In the middle row, x 512 becomes 512*1080/640 = 864. y is flipped within the used area:
    // 384-64 = 320 becomes row 640-1-320 = 319, and 319*1080/640 = 538. A pixel in a margin is
    // clamped to the nearest used row or column, so y 0 gives 1078 and y 767 gives 0.
    const PixelRow rows[] = {
        { "the middle of a 4:3 window", 1024, 768, 512, 384, 0, 864, 538 },
        { "the top-left pixel lies in the top margin", 1024, 768, 0, 0, 0, 0, 1078 },
        { "the bottom-right pixel lies in the bottom margin", 1024, 768, 1023, 767, 0, 1726, 0 },
        { "left of the window", 1024, 768, -1, 0, 1, 0, 0 },
        { "right of the window", 1024, 768, 1024, 0, 1, 0, 0 },
        { "below the window", 1024, 768, 0, 768, 1, 0, 0 },
        { "above the window", 1024, 768, 0, -1, 1, 0, 0 },
        { "a pixel in the right margin of a very wide window", 5120, 1440, 5119, 720, 0, 2699, 539 },
        { "a pixel in the left margin", 5120, 1440, 10, 720, 0, 0, 539 },
    };
    for ( const PixelRow &row : rows ) {
        SCOPED_TRACE( row.fault );
        screen_ref_t ref;
        ScreenRefInit( &ref );
        ScreenRefUpdate( &ref, row.width, row.height );
        // -7 is a sentinel. Rows with result 1 expect both outputs to still hold it, which shows
        // nothing is written for a pixel outside the window.
        int16_t x_ref = -7;
        int16_t y_ref = -7;
        // A result of 0 means the pixel lies inside the window, and 1 means it lies outside.
        EXPECT_EQ( ScreenRefPixelToRef( row.x, row.y, &ref, &x_ref, &y_ref ), row.result );
        EXPECT_EQ( x_ref, row.result == 0 ? row.x_ref : -7 ) << "nothing written outside the window";
        EXPECT_EQ( y_ref, row.result == 0 ? row.y_ref : -7 );
    }
}

}  // namespace
