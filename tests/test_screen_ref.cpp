// The screen's reference frame: the used area of a window of any shape, its
// size in reference units and the centred 16:9 area. Every row is worked by
// hand from the 8:5 and 5:2 bounds and 1080 units to the used height.
#include <gtest/gtest.h>

#include "c_screen_ref.h"

namespace {

struct ScreenRow {
    const char *fault;
    int32_t width, height;
    int32_t used_width, used_height, offset_y, offset_x;
    int16_t full_width_ref, full_height_ref, width_ref, offset_y_ref, offset_x_ref;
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
    };
    for ( const ScreenRow &row : rows ) {
        screen_ref_t ref;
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
    ScreenRefUpdate( &ref, 1920, 1080 );
    ScreenRefInit( &ref );
    EXPECT_EQ( ref.width, 0 );
    EXPECT_EQ( ref.used_height, 0 );
    EXPECT_EQ( ref.height_ref, 0 );
    EXPECT_EQ( ref.width_16_9, 0 );
}

}  // namespace
