// The display's full-screen modes as the options menu lists them: families of
// one resolution in a fixed order, their names, the mode chosen by default,
// the lookups that menus and settings make, and the stored forms of the rows
// and families. Displays are fed as tables; the last case reads the real one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_video_mode.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"
#include "test_support.h"

// The desktop-bus library that SDL's video start opens keeps one buffer until
// the process ends, which the leak check cannot tell from a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    // Each "leak:" line names a module; leak reports whose stack passes through that module are
    // ignored.
    return "leak:libdbus-1.so\n";
}

namespace {

// A display given as a table: its current mode and the modes it reports, in
// the order it reports them.
struct FakeDisplay {
    // Returned by FakeCurrent while present is true.
    video_display_mode_t current;
    // Served by index through FakeMode, in this order.
    std::vector<video_display_mode_t> modes;
    // When false, reading the current mode fails with a reason.
    bool present = true;
    // Counts reads of the current mode, failed ones included.
    int32_t current_reads = 0;
    int32_t held = 0;                 // open holds
    int32_t reads_without_hold = 0;  // reads made while none was open
};

// Each hold raises the count and each release lowers it, so a creation that pairs them leaves 0.
void FakeHold( void *context, bool held ) {
    FakeDisplay *display = (FakeDisplay *)context;
    display->held += held ? 1 : -1;
}

// When the display is absent, the reason goes into error_text (if a buffer is given) and 1 is
// returned. Otherwise the table's current mode is copied out and 0 is returned. Every call counts
// as a read, and also as an unheld one when no hold is open.
int32_t FakeCurrent( void *context, video_display_mode_t *mode, char *error_text, uint32_t error_size ) {
    FakeDisplay *display = (FakeDisplay *)context;
    display->current_reads++;
    display->reads_without_hold += display->held > 0 ? 0 : 1;
    if ( !display->present ) {
        if ( error_text != nullptr ) {
            snprintf( error_text, error_size, "no display could be opened (video driver '%s')", "offscreen" );
        }
        return 1;
    }
    *mode = display->current;
    return 0;
}

// An index outside the table gives false and leaves mode untouched; reads are counted against the
// hold in the same way as FakeCurrent.
bool FakeMode( void *context, int32_t index, video_display_mode_t *mode ) {
    FakeDisplay *display = (FakeDisplay *)context;
    display->reads_without_hold += display->held > 0 ? 0 : 1;
    if ( index < 0 || index >= (int32_t)display->modes.size() ) {
        return false;
    }
    *mode = display->modes[ (size_t)index ];
    return true;
}

// One resolution and the rates the display reports for it, repeats and order kept.
struct Size {
    uint32_t width, height;
    std::vector<uint32_t> frequencies;
};

// The modes in 32 bits, then the same again in 16 bits.
std::vector<video_display_mode_t> Modes( const std::vector<Size> &sizes, bool with_16_bits = true ) {
    std::vector<video_display_mode_t> modes;
    // All 32-bit modes come before any 16-bit one. For example, { 640, 480, { 75, 60 } } gives
    // 640x480 at 75 and then at 60, both in 32 bits, and later the same pair in 16 bits. Passing
    // false ends the loop before the 16-bit pass.
    for ( uint32_t bits : { 32u, 16u } ) {
        if ( bits == 16 && !with_16_bits ) {
            break;
        }
        for ( const Size &s : sizes ) {
            for ( uint32_t f : s.frequencies ) {
                modes.push_back( { s.width, s.height, f, bits } );
            }
        }
    }
    return modes;
}

// The desktop display the table of names is worked out for: 1920 x 1080 at
// 60 Hz, its modes reported out of order, 60 Hz of its own size twice.
FakeDisplay DesktopDisplay() {
    FakeDisplay display;
    display.current = { 1920, 1080, 60, 32 };
    // 1366 x 768 and 1360 x 768 are both listed, so the two near-16:9 sizes land on different rows
    // of the aspect table.
    display.modes = Modes( {
        { 640, 480, { 75, 60 } },
        { 720, 400, { 70 } },
        { 1920, 1080, { 144, 60, 50, 120, 60, 59, 100 } },
        { 720, 480, { 60 } },
        { 720, 576, { 50 } },
        { 800, 600, { 60, 75 } },
        { 1024, 768, { 75, 60, 70 } },
        { 1152, 864, { 75 } },
        { 1280, 720, { 60, 50 } },
        { 1280, 768, { 60 } },
        { 1280, 800, { 60 } },
        { 1280, 960, { 60 } },
        { 1366, 768, { 60 } },
        { 1360, 768, { 60 } },
        { 1440, 900, { 60 } },
        { 1600, 900, { 60 } },
        { 1680, 1050, { 60 } },
        { 1280, 1024, { 60, 75 } },
    } );
    return display;
}

class VideoModesTest : public CoreTest {
  protected:
    // A null source puts back the platform's own query for the next test.
    void TearDown() override {
        VideoModesDestroy( &modes_ );
        VideoModesSetSource( nullptr );
    }
    // Frees any earlier modes first, so a table loop can create again and again on the same
    // fixture. The source includes FakeHold, so holds are counted.
    int32_t Create( FakeDisplay *display, FILE *log = nullptr ) {
        VideoModesDestroy( &modes_ );
        const video_mode_source_t source = { FakeCurrent, FakeMode, display, FakeHold };
        VideoModesSetSource( &source );
        return VideoModesCreate( &modes_, log );
    }
    // Family names in list order, as the menu shows them.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for ( int32_t i = 0; i < modes_.families.nb_elements; i++ ) {
            names.push_back( MStringText( VideoModesGetFamilyName( &modes_, (uint32_t)i ) ) );
        }
        return names;
    }
    const VideoModeFamily &Family( int32_t i ) const { return MARRAY_AT( &modes_.families, VideoModeFamily, i ); }
    // Zero-initialised, so TearDown's destroy is harmless even when creation never ran or failed.
    VideoModes modes_ = {};
};

// The table holds 16 landscape rows at even indexes, each followed at the next odd index by its
// portrait: terms swapped, " V" added to both names. A leading "~" marks a rounded value. For
// example, 16/10 is exactly 1.60, but 16/9 = 1.777... shows as "~1.78". 64:27 and 43:18 are only
// near 21:9, so their names carry "~21:9".
TEST_F( VideoModesTest, AspectTableHoldsEachRatioThenItsPortrait ) {
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    ASSERT_EQ( modes_.aspect_ratios.nb_elements, 32 );
    struct Row {
        int32_t w, h;
        const char *name, *decimal;
    } rows[] = {
        { 16, 9, "16:9", "~1.78" },     { 16, 10, "16:10", "1.60" },      { 64, 27, "~21:9", "~2.37" },
        { 43, 18, "~21:9", "~2.39" },   { 32, 9, "32:9", "~3.56" },       { 48, 9, "48:9", "~5.33" },
        { 21, 9, "21:9", "~2.33" },     { 4, 3, "4:3", "~1.33" },         { 5, 4, "5:4", "1.25" },
        { 5, 3, "5:3", "~1.67" },       { 3, 2, "3:2", "1.50" },          { 147, 83, "~16:9", "~1.7711" },
        { 85, 48, "~16:9", "~1.7708" }, { 683, 384, "~16:9", "~1.7786" }, { 25, 16, "~3:2", "~1.56" },
        { 16, 18, "16:18", "~0.89" },
    };
    for ( int32_t i = 0; i < 16; i++ ) {
        const AspectRatio &land = MARRAY_AT( &modes_.aspect_ratios, AspectRatio, 2 * i );
        const AspectRatio &port = MARRAY_AT( &modes_.aspect_ratios, AspectRatio, 2 * i + 1 );
        EXPECT_EQ( land.ratio_width, rows[ i ].w ) << i;
        EXPECT_EQ( land.ratio_height, rows[ i ].h ) << i;
        EXPECT_STREQ( MStringText( &land.name ), rows[ i ].name ) << i;
        EXPECT_STREQ( MStringText( &land.decimal_name ), rows[ i ].decimal ) << i;
        EXPECT_EQ( port.ratio_width, rows[ i ].h ) << i;
        EXPECT_EQ( port.ratio_height, rows[ i ].w ) << i;
        EXPECT_EQ( std::string( MStringText( &port.name ) ), std::string( rows[ i ].name ) + " V" ) << i;
        EXPECT_EQ( std::string( MStringText( &port.decimal_name ) ), std::string( rows[ i ].decimal ) + " V" ) << i;
    }
    // 1920 x 1080 is row 0; 1366 x 768 and 1360 x 768 match only their own
    // unreduced near-16:9 rows.
    EXPECT_EQ( modes_.screen_aspect_ratio, 0 );
    // 1366 x 768 reduces by 2 to 683:384, which is row 13, so landscape index 26. 1360 x 768
    // reduces by 16 to 85:48, which is row 12, so index 24.
    EXPECT_EQ( Family( 5 ).aspect_ratio, 26 );  // 683:384
    EXPECT_EQ( Family( 6 ).aspect_ratio, 24 );  // 85:48
}

// Each size gives one family, whatever its depths, so 18 sizes give 18 families. Families of the
// screen's shape come first, marked "*", then the rest, by width and then height, both descending.
// A name gives the lowest and highest rate, or one rate if there is only one. 720 x 400 matches no
// row, so its name shows the quotient 720 / 400 = 1.8 as "~1.8000".
TEST_F( VideoModesTest, DesktopDisplayGivesEighteenFamiliesInMenuOrder ) {
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    const std::vector<std::string> expected = {
        "1920 x 1080 [16:9 *] @ 50-144 Hz", "1600 x 900 [16:9 *] @ 60 Hz",  "1280 x 720 [16:9 *] @ 50-60 Hz",
        "1680 x 1050 [16:10] @ 60 Hz",      "1440 x 900 [16:10] @ 60 Hz",   "1366 x 768 [~16:9] @ 60 Hz",
        "1360 x 768 [~16:9] @ 60 Hz",       "1280 x 1024 [5:4] @ 60-75 Hz", "1280 x 960 [4:3] @ 60 Hz",
        "1280 x 800 [16:10] @ 60 Hz",       "1280 x 768 [5:3] @ 60 Hz",     "1152 x 864 [4:3] @ 75 Hz",
        "1024 x 768 [4:3] @ 60-75 Hz",      "800 x 600 [4:3] @ 60-75 Hz",   "720 x 576 [5:4] @ 50 Hz",
        "720 x 480 [3:2] @ 60 Hz",          "720 x 400 [~1.8000] @ 70 Hz",  "640 x 480 [4:3] @ 60-75 Hz",
    };
    EXPECT_EQ( Names(), expected );
    // Every read of one creation happens inside one hold of the display.
    EXPECT_EQ( display.held, 0 );
    EXPECT_EQ( display.reads_without_hold, 0 );
    EXPECT_GE( display.current_reads, 1 );
    EXPECT_EQ( modes_.screen_width, 1920u );
    EXPECT_EQ( modes_.screen_height, 1080u );
    EXPECT_EQ( modes_.screen_frequency, 60u );
    EXPECT_EQ( modes_.default_mode.width, 1920 );
    EXPECT_EQ( modes_.default_mode.height, 1080 );
    EXPECT_EQ( modes_.default_mode.frequency, 60 );
    // 60 Hz reported twice is offered once, the rates ascending.
    const std::vector<uint32_t> rates = { 50, 59, 60, 100, 120, 144 };
    ASSERT_EQ( Family( 0 ).frequencies.nb_elements, 6 );
    for ( int32_t f = 0; f < 6; f++ ) {
        EXPECT_EQ( MARRAY_AT( &Family( 0 ).frequencies, uint32_t, f ), rates[ (size_t)f ] ) << f;
    }
}

// The default rate index is that of the highest rate not above 60. If the family has none, it is
// 0, and a family index out of range gives -1. For example, family 0 (50, 59, 60, 100, 120, 144)
// gives 2, family 7 (1280 x 1024: 60, 75) gives 0, and family 11 (1152 x 864: 75 only) gives 0.
TEST_F( VideoModesTest, LookupsOnTheDesktopDisplay ) {
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    struct Row {
        const char *what;
        int32_t family, expected;
    } rows[] = {
        { "50, 59, 60, 100, 120, 144 Hz: the highest not above 60", 0, 2 },
        { "60 and 75 Hz", 7, 0 },
        { "75 Hz alone is above 60 and still the one", 11, 0 },
        { "one past the last family", 18, -1 },
        { "a negative index", -1, -1 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( VideoModesDefaultFrequencyIndex( &modes_, row.family ), row.expected ) << row.what;
    }
    // A family is found only when both the size and the rate match.
    EXPECT_EQ( VideoModesFindFamilyIndex( &modes_, 1920, 1080, 60 ), 0 );
    EXPECT_EQ( VideoModesFindFamilyIndex( &modes_, 1360, 768, 60 ), 6 );
    EXPECT_EQ( VideoModesFindFamilyIndex( &modes_, 1920, 1080, 75 ), -1 ) << "the size is listed, the rate is not";
    EXPECT_EQ( VideoModesFindFamilyIndex( &modes_, 1234, 567, 60 ), -1 );
    // Family 12 is 1024 x 768 with rates 60, 70, 75, so 70 is at index 1 and 50 is not there.
    EXPECT_EQ( VideoModesFindFrequencyIndex( &modes_, 0, 144 ), 5 );
    EXPECT_EQ( VideoModesFindFrequencyIndex( &modes_, 12, 70 ), 1 );
    EXPECT_EQ( VideoModesFindFrequencyIndex( &modes_, 12, 50 ), -1 );
    // The rate is read afresh: a display that switched says so at once.
    display.current.frequency = 75;
    EXPECT_EQ( GetScreenFrequency(), 75u );
    EXPECT_EQ( modes_.screen_frequency, 60u );
}

// Unlike the default rate lookup, which gives -1 out of range, these two lookups assert the family
// index. 18, the count itself, aborts with that condition.
TEST_F( VideoModesTest, AFamilyOutsideTheListIsABrokenInvariant ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    EXPECT_DEATH( VideoModesFindFrequencyIndex( &modes_, 18, 60 ), "video_mode_family_index < nb_families" );
    EXPECT_DEATH( VideoModesGetFamilyName( &modes_, 18 ), "video_mode_family_index < nb_families" );
}

// The rows pin down the default choice, as their names state. In the fourth row, no family that
// fits the screen has 60 Hz. So the first family, 1600 x 1200 (sorted first as the screen's own
// size and shape), is taken at its lowest rate, 75. In the portrait row, the screen matches the
// "16:9 V" row, so that row is the one marked.
TEST_F( VideoModesTest, DefaultModeTable ) {
    struct Row {
        const char *what;
        video_display_mode_t current;
        std::vector<Size> sizes;
        video_mode_t expected;
        std::vector<std::string> names;  // empty: not checked
    } rows[] = {
        { "the screen's size lacks 60, 59 and 50 Hz: the closest other shape at 60",
          { 1920, 1080, 75, 32 },
          { { 1920, 1080, { 75, 144 } }, { 1280, 1024, { 60, 75 } } },
          { 1280, 1024, 60 },
          { "1920 x 1080 [16:9 *] @ 75-144 Hz", "1280 x 1024 [5:4] @ 60-75 Hz" } },
        { "a later family of a closer shape wins over an earlier match",
          { 1920, 1080, 60, 32 },
          { { 1920, 1080, { 75 } }, { 1280, 1024, { 60 } }, { 1152, 864, { 60 } } },
          { 1152, 864, 60 },
          {} },
        { "a larger mode than the screen sorts after the screen's shape and is not chosen",
          { 1600, 1200, 60, 32 },
          { { 1920, 1080, { 60 } }, { 800, 600, { 60 } }, { 1600, 1200, { 60, 75 } }, { 1024, 768, { 60 } } },
          { 1600, 1200, 60 },
          { "1600 x 1200 [4:3 *] @ 60-75 Hz", "1024 x 768 [4:3 *] @ 60 Hz", "800 x 600 [4:3 *] @ 60 Hz",
            "1920 x 1080 [16:9] @ 60 Hz" } },
        { "only the larger mode at 60 Hz: no pass finds one, the first family at its lowest rate",
          { 1600, 1200, 60, 32 },
          { { 1920, 1080, { 60 } }, { 1600, 1200, { 85, 75 } } },
          { 1600, 1200, 75 },
          {} },
        { "no pass at all: the first family even when larger than the screen",
          { 1600, 1200, 60, 32 },
          { { 1920, 1080, { 60 } } },
          { 1920, 1080, 60 },
          { "1920 x 1080 [16:9] @ 60 Hz" } },
        { "a screen of no known shape: families without a row join its group, unmarked",
          { 720, 400, 70, 32 },
          { { 640, 400, { 60 } }, { 720, 400, { 70 } }, { 1280, 1024, { 60 } }, { 1000, 999, { 60 } } },
          { 640, 400, 60 },
          { "1000 x 999 [~1.0010] @ 60 Hz", "720 x 400 [~1.8000] @ 70 Hz", "1280 x 1024 [5:4] @ 60 Hz",
            "640 x 400 [16:10] @ 60 Hz" } },
        { "a portrait screen marks its portrait row",
          { 1080, 1920, 60, 32 },
          { { 1920, 1080, { 60 } }, { 720, 1280, { 60 } }, { 1080, 1920, { 60 } } },
          { 1080, 1920, 60 },
          { "1080 x 1920 [16:9 V *] @ 60 Hz", "720 x 1280 [16:9 V *] @ 60 Hz", "1920 x 1080 [16:9] @ 60 Hz" } },
        { "a rate of 0, as a virtual display reports, is a rate like any other",
          { 1280, 800, 0, 32 },
          { { 1280, 800, { 0 } } },
          { 1280, 800, 0 },
          { "1280 x 800 [16:10 *] @ 0 Hz" } },
    };
    // Each row gets a fresh display, with 16-bit copies of every mode, and Create frees the
    // previous row's modes.
    for ( const Row &row : rows ) {
        FakeDisplay display;
        display.current = row.current;
        display.modes = Modes( row.sizes );
        ASSERT_EQ( SUCCESS, Create( &display ) ) << row.what;
        EXPECT_EQ( modes_.default_mode.width, row.expected.width ) << row.what;
        EXPECT_EQ( modes_.default_mode.height, row.expected.height ) << row.what;
        EXPECT_EQ( modes_.default_mode.frequency, row.expected.frequency ) << row.what;
        if ( !row.names.empty() ) {
            EXPECT_EQ( Names(), row.names ) << row.what;
        }
    }
}

// Modes that are not 32-bit, or that have a zero width or height, are left out. Here that leaves
// no families, a zeroed default and -1 for family 0.
TEST_F( VideoModesTest, ADisplayWithoutThirtyTwoBitModesOffersNone ) {
    FakeDisplay display;
    display.current = { 1920, 1080, 60, 32 };
    display.modes = { { 1920, 1080, 60, 16 }, { 1280, 720, 60, 24 }, { 0, 1080, 60, 32 }, { 1920, 0, 60, 32 } };
    ASSERT_EQ( SUCCESS, Create( &display ) );
    EXPECT_EQ( modes_.families.nb_elements, 0 );
    EXPECT_EQ( modes_.default_mode.width, 0 );
    EXPECT_EQ( modes_.default_mode.height, 0 );
    EXPECT_EQ( modes_.default_mode.frequency, 0 );
    EXPECT_EQ( VideoModesDefaultFrequencyIndex( &modes_, 0 ), -1 );
}

// Each of the three current modes with a zero side is treated as 1920 x 1080. Each creation writes
// exactly one log line naming that size.
TEST_F( VideoModesTest, ACurrentModeOfNoSizeIsTakenAsFullHdAndLogged ) {
    const std::string folder = TestTempDir();
    for ( video_display_mode_t current : { video_display_mode_t{ 0, 0, 60, 32 }, video_display_mode_t{ 1280, 0, 60, 32 },
                                           video_display_mode_t{ 0, 720, 60, 32 } } ) {
        FakeDisplay display;
        display.current = current;
        display.modes = Modes( { { 1920, 1080, { 60 } }, { 1280, 720, { 60 } } } );
        const std::string path = folder + "/client.log";
        // Opened with "w" on each pass, so the file holds only this creation's lines.
        FILE *log = fopen( path.c_str(), "w" );
        ASSERT_NE( log, nullptr );
        ASSERT_EQ( SUCCESS, Create( &display, log ) );
        fclose( log );
        EXPECT_EQ( modes_.screen_width, 1920u ) << current.width << "x" << current.height;
        EXPECT_EQ( modes_.screen_height, 1080u ) << current.width << "x" << current.height;
        EXPECT_EQ( modes_.default_mode.width, 1920 );
        EXPECT_EQ( modes_.default_mode.height, 1080 );
        std::ifstream in( path );
        std::vector<std::string> lines;
        for ( std::string line; std::getline( in, line ); ) {
            lines.push_back( line );
        }
        ASSERT_EQ( lines.size(), 1u ) << current.width << "x" << current.height;
        EXPECT_NE( lines[ 0 ].find( "1920 x 1080" ), std::string::npos ) << lines[ 0 ];
    }
}

// A missing display fails creation. The failure still releases the hold, returns the allocation
// count to its earlier value and leaves both arrays empty. The error trace carries the source's
// reason, and the screen rate then reads 0.
TEST_F( VideoModesTest, NoDisplayFailsCreationWithTheReasonAndLeavesNothing ) {
    FakeDisplay display = DesktopDisplay();
    display.present = false;
    const int64_t before = ThreadManagerGetTotalAllocatedMemory();
    EXPECT_NE( SUCCESS, Create( &display ) );
    EXPECT_EQ( display.held, 0 ) << "a failed creation lets the display go too";
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), before );
    EXPECT_EQ( modes_.families.nb_elements, 0 );
    EXPECT_EQ( modes_.aspect_ratios.nb_elements, 0 );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "no display could be opened (video driver 'offscreen')" ), std::string::npos ) << trace;
    EXPECT_EQ( GetScreenFrequency(), 0u );
    // Destroying twice, and a zeroed group, are both harmless.
    VideoModesDestroy( &modes_ );
    VideoModes zeroed = {};
    VideoModesDestroy( &zeroed );
}

// --- Stored forms ------------------------------------------------------------------

MArray Bytes() {
    // A byte array of element size 1; EXPECT_EQ is used here because ASSERT_* can only be used in
    // functions that return void.
    MArray bytes;
    MArrayInit( &bytes );
    EXPECT_EQ( SUCCESS, MArrayCreate( &bytes, 1, nullptr ) );
    return bytes;
}

// Every aspect row and every family is stored and read back into a fresh object. The cursor must
// end at the byte count, so no bytes are left over. Memory growth must equal the reported size
// minus the struct itself, so only heap parts are counted.
TEST_F( VideoModesTest, RowsAndFamiliesComeBackAsStored ) {
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    for ( int32_t i = 0; i < modes_.aspect_ratios.nb_elements; i++ ) {
        const AspectRatio *row = &MARRAY_AT( &modes_.aspect_ratios, AspectRatio, i );
        MArray bytes = Bytes();
        ASSERT_EQ( SUCCESS, AspectRatioSerialize( row, &bytes ) );
        // An aspect row is only initialised before reading, while a family is also created (below)
        // before it is read into.
        AspectRatio back;
        AspectRatioInit( &back );
        int32_t cursor = 0;
        bool valid = false;
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        ASSERT_EQ( SUCCESS, AspectRatioDeserialize( &back, &bytes, &cursor, &valid ) );
        EXPECT_TRUE( valid ) << i;
        EXPECT_EQ( cursor, bytes.nb_elements ) << i;
        EXPECT_TRUE( AspectRatioIsEqual( &back, row ) ) << i;
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   AspectRatioMemorySize( &back ) - (int64_t)sizeof( AspectRatio ) ) << i;
        AspectRatioDestroy( &back );
        MArrayDestroy( &bytes );
    }
    for ( int32_t i = 0; i < modes_.families.nb_elements; i++ ) {
        MArray bytes = Bytes();
        ASSERT_EQ( SUCCESS, VideoModeFamilySerialize( &Family( i ), &bytes ) );
        VideoModeFamily back;
        VideoModeFamilyInit( &back );
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        ASSERT_EQ( SUCCESS, VideoModeFamilyCreate( &back ) );
        int32_t cursor = 0;
        bool valid = false;
        ASSERT_EQ( SUCCESS, VideoModeFamilyDeserialize( &back, &bytes, &cursor, &valid ) );
        EXPECT_TRUE( valid ) << i;
        EXPECT_EQ( cursor, bytes.nb_elements ) << i;
        EXPECT_TRUE( VideoModeFamilyIsEqual( &back, &Family( i ) ) ) << i;
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
                   VideoModeFamilyMemorySize( &back ) - (int64_t)sizeof( VideoModeFamily ) ) << i;
        VideoModeFamilyDestroy( &back );
        MArrayDestroy( &bytes );
    }
    // Family 0 by hand: 1920, 1080, marked, row 0, its name, six rates.
    MArray bytes = Bytes();
    ASSERT_EQ( SUCCESS, VideoModeFamilySerialize( &Family( 0 ), &bytes ) );
    const uint8_t *b = (const uint8_t *)bytes.elements;
    EXPECT_EQ( MArrayUint8LoadUint32( b + 0 ), 1920u );
    EXPECT_EQ( MArrayUint8LoadUint32( b + 4 ), 1080u );
    EXPECT_EQ( b[ 8 ], 1 );
    EXPECT_EQ( MArrayUint8LoadUint32( b + 9 ), 0u );
    EXPECT_EQ( MArrayUint8LoadUint32( b + 13 ), 32u );  // "1920 x 1080 [16:9 *] @ 50-144 Hz"
    EXPECT_EQ( bytes.nb_elements, 13 + 4 + 33 + 8 + 6 * 4 );
    MArrayDestroy( &bytes );
    // A copy is equal and owns its own text.
    VideoModeFamily copy;
    VideoModeFamilyInit( &copy );
    ASSERT_EQ( SUCCESS, VideoModeFamilyCreate( &copy ) );
    // Family 3 (1680 x 1050) and family 4 (1440 x 900) differ, so the copy must equal only its
    // source.
    ASSERT_EQ( SUCCESS, VideoModeFamilyCopy( &copy, &Family( 3 ) ) );
    EXPECT_TRUE( VideoModeFamilyIsEqual( &copy, &Family( 3 ) ) );
    EXPECT_FALSE( VideoModeFamilyIsEqual( &copy, &Family( 4 ) ) );
    VideoModeFamilyDestroy( &copy );
}

// Each row copies good bytes, then overwrites one field or cuts the tail. Reading still returns
// SUCCESS, because damage is reported through valid, not as an error. The word at 13 + 4 + 33 = 50
// is the one these rows use as the rate count. Growth under 256 bytes shows that a count of
// 100000000 is refused without its space being allocated.
TEST_F( VideoModesTest, DamagedStoredFormsAreRefused ) {
    FakeDisplay display = DesktopDisplay();
    ASSERT_EQ( SUCCESS, Create( &display ) );
    MArray good = Bytes();
    ASSERT_EQ( SUCCESS, VideoModeFamilySerialize( &Family( 0 ), &good ) );
    struct Row {
        const char *what;
        int32_t keep;                  // bytes kept (-1: all)
        int32_t at;                    // where to write value (-1: nowhere)
        uint32_t value;
    } rows[] = {
        { "a row index past the table", -1, 9, 40 },
        { "a row index of -2", -1, 9, 0xFFFFFFFEu },
        { "a marked flag other than 0 or 1", -1, 8, 0x00000002u | ( 0u << 8 ) },
        { "cut inside the height", 6, -1, 0 },
        { "cut inside the row index", 11, -1, 0 },
        { "cut inside the name", 20, -1, 0 },
        { "a rate count the bytes cannot hold", -1, 13 + 4 + 33, 100000000u },
        { "no rates at all", 13 + 4 + 33 + 8, 13 + 4 + 33, 0u },
    };
    for ( const Row &row : rows ) {
        MArray bytes = Bytes();
        ASSERT_EQ( SUCCESS, MArrayCopy( &bytes, &good ) );
        // Offset 8 is the one-byte marked flag, so only that byte is changed; other offsets take a
        // 4-byte value.
        if ( row.at == 8 ) {
            ( (uint8_t *)bytes.elements )[ 8 ] = (uint8_t)row.value;
        } else if ( row.at >= 0 ) {
            MArrayUint8StoreUint32( (uint8_t *)bytes.elements + row.at, row.value );
        }
        if ( row.keep >= 0 ) {
            MArrayTruncate( &bytes, row.keep );
        }
        VideoModeFamily back;
        VideoModeFamilyInit( &back );
        ASSERT_EQ( SUCCESS, VideoModeFamilyCreate( &back ) );
        int32_t cursor = 0;
        // Preset to true, so the read must clear it itself.
        bool valid = true;
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        ASSERT_EQ( SUCCESS, VideoModeFamilyDeserialize( &back, &bytes, &cursor, &valid ) ) << row.what;
        EXPECT_FALSE( valid ) << row.what;
        EXPECT_LT( ThreadManagerGetTotalAllocatedMemory() - before, 256 ) << row.what;
        VideoModeFamilyDestroy( &back );
        MArrayDestroy( &bytes );
    }
    MArrayDestroy( &good );
    // A row cut inside either term.
    MArray row_bytes = Bytes();
    ASSERT_EQ( SUCCESS, AspectRatioSerialize( &MARRAY_AT( &modes_.aspect_ratios, AspectRatio, 1 ), &row_bytes ) );
    for ( int32_t keep : { 0, 3, 5, 7 } ) {
        MArray bytes = Bytes();
        ASSERT_EQ( SUCCESS, MArrayCopy( &bytes, &row_bytes ) );
        MArrayTruncate( &bytes, keep );
        AspectRatio back;
        AspectRatioInit( &back );
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, AspectRatioDeserialize( &back, &bytes, &cursor, &valid ) ) << keep;
        EXPECT_FALSE( valid ) << keep;
        AspectRatioDestroy( &back );
        MArrayDestroy( &bytes );
    }
    MArrayDestroy( &row_bytes );
}

// The display itself, through the platform's query: ctest runs this program on
// a virtual display of 1280 x 800 at 24 bits of colour, stored 4 bytes a
// pixel, which is one mode whose refresh may read 0.
TEST_F( VideoModesTest, TheVirtualDisplayOffersItsOneModeAsTheDefault ) {
    // Runs only where the test runner has set up the virtual display and named it in the
    // environment.
    if ( getenv( "VELDMOOR_VIRTUAL_DISPLAY" ) == nullptr ) {
        GTEST_SKIP() << "needs the virtual display that ctest starts for this program";
    }
    // No table source: creation goes through the platform's own display query.
    VideoModesSetSource( nullptr );
    ASSERT_EQ( SUCCESS, VideoModesCreate( &modes_ ) ) << ErrorText();
    EXPECT_EQ( modes_.screen_width, 1280u );
    EXPECT_EQ( modes_.screen_height, 800u );
    ASSERT_EQ( modes_.families.nb_elements, 1 );
    const std::string name = MStringText( VideoModesGetFamilyName( &modes_, 0 ) );
    // Only the name's start is checked, because the reported refresh rate may be 0 or another
    // value.
    EXPECT_EQ( name.rfind( "1280 x 800 [16:10 *] @ ", 0 ), 0u ) << name;
    EXPECT_EQ( modes_.default_mode.width, 1280 );
    EXPECT_EQ( modes_.default_mode.height, 800 );
    // The default rate, whatever it is, must find family 0 and equal its first, lowest rate.
    EXPECT_EQ( VideoModesFindFamilyIndex( &modes_, 1280, 800, (uint32_t)modes_.default_mode.frequency ), 0 );
    EXPECT_EQ( (uint32_t)modes_.default_mode.frequency, MARRAY_AT( &Family( 0 ).frequencies, uint32_t, 0 ) );
}

}  // namespace
