// Colour tools: the built-in ramp's precomputed colours, ColorMapD along the
// node ramp with clamping, the four ramp files and the refusal of ramp files
// of the wrong size, the palette type operations, and the fatal misuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cs_color.h"
#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "test_support.h"

namespace {

// Plain ints, so each case table can give its expected colour as a brace list and compare it with
// the library's colour type through the operator below.
struct Rgb {
    int r, g, b;
};

// Only this order of operands is defined, so every check puts the expected Rgb on the left and
// wraps the comparison in EXPECT_TRUE with Show for the message.
bool operator==( const Rgb &a, const color_rgb_t &b ) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::string Show( const color_rgb_t &c ) {
    return "(" + std::to_string( c.r ) + ", " + std::to_string( c.g ) + ", " + std::to_string( c.b ) + ")";
}



// Owns an MString copied from a std::string for one scope; the destructor frees it when the case's
// loop turn ends.
struct TextString {
    MString s;
    explicit TextString( const std::string &text ) {
        MStringInit( &s );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &s, text.c_str() ) );
    }
    ~TextString() { MStringDestroy( &s ); }
};

// A palette that is initialised and created on construction and destroyed at scope end; AddNode
// appends raw nodes, which the precompute, copy and equality calls then read.
struct OwnedPalette {
    Palette p;
    OwnedPalette() {
        PaletteInit( &p );
        PaletteCreate( &p );
    }
    ~OwnedPalette() { PaletteDestroy( &p ); }
    void AddNode( uint8_t r, uint8_t g, uint8_t b ) {
        color_rgb_t c;
        ColorSetRgb( &c, r, g, b );
        EXPECT_EQ( SUCCESS, MArrayAppend( &p.nodes, &c ) );
    }
};

// Runs a block with another working directory, so the fixed ramp paths of
// start-up can be pointed at files a test made.
struct WorkingDirectory {
    // The directory current at construction; the destructor goes back to it, so an ASSERT that
    // returns early still leaves later tests in the right place.
    std::filesystem::path saved;
    explicit WorkingDirectory( const std::string &dir ) : saved( std::filesystem::current_path() ) {
        std::filesystem::current_path( dir );
    }
    ~WorkingDirectory() { std::filesystem::current_path( saved ); }
};

class ColorTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestCoreUp();
        // A fresh trace for every test, so a refused file of one test does
        // not crowd a fatal report of the next out of the 719 characters.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        // Init before Create, so that a Create which fails leaves a table the TearDown's destroy
        // can take.
        ColorToolsInit();
        ASSERT_EQ( SUCCESS, ColorToolsCreate() ) << "the ramp files of data/colors load";
    }
    void TearDown() override { ColorToolsDestroy(); }
};

// A reference into the live table, so a test reads it before anything destroys or grows the
// palette list.
const color_rgb_t &Precomputed( int32_t palette, int32_t index ) {
    return MARRAY_AT( &ColorsGetFullPalette( palette )->precomputed_colors, color_rgb_t, index );
}

TEST_F( ColorTest, TableHasTheBuiltInRampAndTheFourFiles ) {
    ASSERT_EQ( PALETTE_QTY, MArraySize( &color_tools.all_palettes ) );
    EXPECT_EQ( 9, MArraySize( &ColorsGetFullPalette( PALETTE_BUILT_IN )->nodes ) );
    for ( int32_t p = 0; p < PALETTE_QTY; p++ ) {
        EXPECT_EQ( 256, MArraySize( &ColorsGetFullPalette( p )->precomputed_colors ) ) << "palette " << p;
    }
    const char *files[] = { "standard_ramp.lut", "extended_ramp.lut", "atlas_ramp.lut",
                            "atlas_washed_out_ramp.lut" };
    for ( int32_t i = 0; i < 4; i++ ) {
        std::vector<uint8_t> bytes = TestReadBytes( TestSourceDir() + "/data/colors/" + files[ i ] );
        ASSERT_EQ( 768u, bytes.size() ) << files[ i ];
        // Index 0 is the built-in ramp, so file i sits at palette i + 1, in the order of files[].
        const Palette *palette = ColorsGetFullPalette( i + 1 );
        ASSERT_EQ( 256, MArraySize( &palette->nodes ) ) << "a loaded ramp's nodes are its 256 colours";
        // A 768-byte compare against the node array holds only if each colour takes three bytes;
        // PrecomputeTwoNodeRamp checks that size through MArrayMemorySize.
        EXPECT_EQ( 0, memcmp( bytes.data(), palette->nodes.elements, 768 ) ) << files[ i ] << ": nodes in file order";
        EXPECT_EQ( 0, memcmp( bytes.data(), palette->precomputed_colors.elements, 768 ) ) << files[ i ];
    }
}

// Colours of the four shipped ramps, worked out by hand from the stops in
// scripts/make_ramps.py (entry i lies at i / 255, channels rounded half up).
TEST_F( ColorTest, ShippedRampsHoldTheirColours ) {
    struct Case {
        int32_t palette, index;
        Rgb expected;
        const char *fault;
    } cases[] = {
        { 1, 0, { 10, 30, 90 }, "the standard ramp starts in the deep sea" },
        { 1, 255, { 255, 255, 255 }, "the standard ramp ends in snow" },
        { 2, 0, { 20, 10, 50 }, "the extended ramp's first stop" },
        { 2, 255, { 250, 235, 225 }, "the extended ramp's last stop" },
        { 3, 0, { 0, 40, 110 }, "the atlas ramp's depths" },
        { 3, 127, { 110, 171, 123 }, "the atlas coast: 0.80 of the way from shallows to lowland" },
        { 3, 128, { 96, 161, 95 }, "just past the atlas coastline: lowland green" },
        { 3, 255, { 245, 240, 240 }, "the atlas summits" },
        { 4, 0, { 106, 126, 160 }, "the washed-out depths: 0.45 of the way to paper" },
        { 4, 255, { 241, 236, 232 }, "the washed-out summits: 240.5 rounds up" },
    };
    for ( const Case &c : cases ) {
        const color_rgb_t &got = Precomputed( c.palette, c.index );
        EXPECT_TRUE( c.expected == got ) << "palette " << c.palette << " entry " << c.index << " got " << Show( got )
                                         << ": " << c.fault;
    }
}

// The nine built-in nodes make eight segments, and entry i lies at i * 8 / 255: entry 32 gives
// 1.0039, so it falls just past node 1 and is that node, (63, 72, 204); entry 127 gives 3.984,
// still in segment 3.
TEST_F( ColorTest, BuiltInRampPrecomputedColors ) {
    struct Case {
        int32_t index;
        Rgb expected;
        const char *fault;
    } cases[] = {
        { 0, { 29, 34, 105 }, "first entry is not the first node" },
        { 1, { 30, 35, 108 }, "no rounding half up between nodes" },
        { 32, { 63, 72, 204 }, "segment boundary at 32 x 8 / 255" },
        { 64, { 0, 162, 231 }, "fraction just below a node" },
        { 127, { 252, 241, 1 }, "truncated segment index" },
        { 128, { 255, 240, 1 }, "past the middle node" },
        { 254, { 251, 247, 248 }, "last computed entry" },
        { 255, { 255, 255, 255 }, "entry 255 is not the last node exactly" },
    };
    for ( const Case &c : cases ) {
        const color_rgb_t &got = Precomputed( PALETTE_BUILT_IN, c.index );
        EXPECT_TRUE( c.expected == got ) << "entry " << c.index << " got " << Show( got ) << ": " << c.fault;
    }
}

// With the range 0 to 8 and nine nodes, a value v lands on node v: 0.5 is halfway from (29, 34,
// 105) to (63, 72, 204), which is 46, 53 and 154.5, rounded half up to 155.
TEST_F( ColorTest, MapAlongTheBuiltInNodes ) {
    struct Case {
        double value;
        Rgb expected;
        const char *fault;
    } cases[] = {
        { -1.0, { 29, 34, 105 }, "below the minimum is not clamped" },
        { 0.0, { 29, 34, 105 }, "the minimum is not the first node" },
        { 0.5, { 46, 53, 155 }, "halfway between nodes 0 and 1" },
        { 1.0, { 63, 72, 204 }, "a whole value is node 1" },
        { 4.0, { 255, 242, 0 }, "node 4" },
        { 7.5, { 196, 128, 138 }, "halfway between the last two nodes" },
        { 8.0, { 255, 255, 255 }, "the maximum is the last node" },
        { 100.0, { 255, 255, 255 }, "above the maximum is not clamped" },
    };
    for ( const Case &c : cases ) {
        color_rgb_t got;
        ColorMapD( &got, PALETTE_BUILT_IN, c.value, 0.0, 8.0 );
        EXPECT_TRUE( c.expected == got ) << "value " << c.value << " got " << Show( got ) << ": " << c.fault;
    }
}

// Minimum equal to maximum: a span of zero, and every value, inside or outside it, gives the first
// node.
TEST_F( ColorTest, EmptySpanGivesTheFirstNode ) {
    for ( double value : { -5.0, 3.0, 3.5, 1e9 } ) {
        color_rgb_t got;
        ColorMapD( &got, PALETTE_BUILT_IN, value, 3.0, 3.0 );
        EXPECT_TRUE( ( Rgb{ 29, 34, 105 } == got ) ) << "value " << value << " got " << Show( got );
    }
}

// A span that is NaN or infinite also gives the first node, not a colour derived from the value.
TEST_F( ColorTest, RangeThatIsNotANumberGivesTheFirstNode ) {
    color_rgb_t got;
    ColorMapD( &got, PALETTE_BUILT_IN, 1.0, 0.0, std::nan( "" ) );
    EXPECT_TRUE( ( Rgb{ 29, 34, 105 } == got ) ) << Show( got );
    ColorMapD( &got, PALETTE_BUILT_IN, 1.0, -INFINITY, INFINITY );
    EXPECT_TRUE( ( Rgb{ 29, 34, 105 } == got ) ) << Show( got );
}

// A loaded ramp maps straight onto its 256 nodes, 255 segments, so 0.5 of the range falls midway
// between nodes 127 and 128.
TEST_F( ColorTest, LoadedRampMapsOnItsNodes ) {
    for ( int32_t p = PALETTE_STANDARD; p < PALETTE_QTY; p++ ) {
        const color_rgb_t *nodes = (const color_rgb_t *)ColorsGetFullPalette( p )->nodes.elements;
        color_rgb_t got;
        ColorMapD( &got, p, 0.5, 0.0, 1.0 );
        // e = 127.5: the mean of colours 127 and 128, plus a half, truncated.
        Rgb expected = { (int)( ( nodes[ 128 ].r - nodes[ 127 ].r ) * 0.5 + nodes[ 127 ].r + 0.5 ),
                         (int)( ( nodes[ 128 ].g - nodes[ 127 ].g ) * 0.5 + nodes[ 127 ].g + 0.5 ),
                         (int)( ( nodes[ 128 ].b - nodes[ 127 ].b ) * 0.5 + nodes[ 127 ].b + 0.5 ) };
        EXPECT_TRUE( expected == got ) << "palette " << p << " got " << Show( got );
        ColorMapD( &got, p, 1.0, 0.0, 1.0 );
        EXPECT_TRUE( ( Rgb{ nodes[ 255 ].r, nodes[ 255 ].g, nodes[ 255 ].b } == got ) ) << "palette " << p;
        ColorMapD( &got, p, 0.0, 0.0, 1.0 );
        EXPECT_TRUE( ( Rgb{ nodes[ 0 ].r, nodes[ 0 ].g, nodes[ 0 ].b } == got ) ) << "palette " << p;
    }
}

// Nodes 0 and 255 apart on red and blue make a segment of 255 steps over 256 entries, so entry c
// is exactly (c, 100, 255 - c).
TEST_F( ColorTest, PrecomputeTwoNodeRamp ) {
    OwnedPalette palette;
    palette.AddNode( 0, 100, 255 );
    palette.AddNode( 255, 100, 0 );
    ASSERT_EQ( SUCCESS, PalettePrecomputeColors( &palette.p ) );
    ASSERT_EQ( 256, MArraySize( &palette.p.precomputed_colors ) );
    for ( int32_t c = 0; c < 256; c++ ) {
        const color_rgb_t &got = MARRAY_AT( &palette.p.precomputed_colors, color_rgb_t, c );
        EXPECT_TRUE( ( Rgb{ c, 100, 255 - c } == got ) ) << "entry " << c << " got " << Show( got );
    }
    // The MArray header plus 256 entries of three bytes: no spare capacity is left after
    // precomputing.
    EXPECT_EQ( (int32_t)sizeof( MArray ) + 256 * 3, MArrayMemorySize( &palette.p.precomputed_colors ) )
        << "the precomputed colours take exactly 256 entries";
}

TEST_F( ColorTest, RampFileOfTheWrongSizeIsRefused ) {
    const std::string dir = TestTempDir();
    struct Case {
        size_t size;
        bool loads;
        const char *fault;
    } cases[] = {
        { 768, true, "a good ramp file is refused" },
        { 767, false, "a short ramp file is taken" },
        { 769, false, "a long ramp file is taken" },
        { 0, false, "an empty ramp file is taken" },
        { 765, false, "255 colours are taken as a ramp" },
    };
    for ( const Case &c : cases ) {
        std::vector<uint8_t> bytes( c.size );
        for ( size_t i = 0; i < c.size; i++ ) {
            // i * 7 wraps modulo 256, so the bytes vary and the memcmp below can catch colours
            // stored out of file order.
            bytes[ i ] = (uint8_t)( i * 7 );
        }
        const std::string path = dir + "/ramp_" + std::to_string( c.size ) + ".lut";
        WriteFileBytes( path, bytes );
        TextString name( path );
        OwnedPalette palette;
        // A refused or missing file returns 1 rather than SUCCESS.
        EXPECT_EQ( c.loads ? SUCCESS : 1, PaletteLoadRamp( &palette.p, &name.s ) ) << c.fault;
        if ( c.loads ) {
            ASSERT_EQ( 256, MArraySize( &palette.p.precomputed_colors ) );
            EXPECT_EQ( 0, memcmp( bytes.data(), palette.p.precomputed_colors.elements, 768 ) );
        }
        // Whether the file loads or not, ColorToolsLoadPalette adds one palette to the table; on
        // success the new palette sits at the old size.
        const int32_t before = MArraySize( &color_tools.all_palettes );
        EXPECT_EQ( c.loads ? SUCCESS : 1, ColorToolsLoadPalette( &name.s ) ) << c.fault;
        EXPECT_EQ( before + 1, MArraySize( &color_tools.all_palettes ) );
        if ( c.loads ) {
            EXPECT_EQ( 256, MArraySize( &ColorsGetFullPalette( before )->nodes ) );
        }
    }
    TextString missing( dir + "/no_such_ramp.lut" );
    OwnedPalette palette;
    EXPECT_EQ( 1, PaletteLoadRamp( &palette.p, &missing.s ) ) << "a missing ramp file is taken";
}

// Start-up reads the ramps from data\colors of the working directory.
void MakeRampFolder( const std::string &root, const char *odd_name, size_t odd_size ) {
    // Writes the four ramp files, each of 768 bytes of value 9, except odd_name, which gets
    // odd_size bytes, or no file when odd_size is (size_t)-1; an empty odd_name matches no file.
    std::filesystem::create_directories( root + "/data/colors" );
    for ( const char *name :
          { "standard_ramp.lut", "extended_ramp.lut", "atlas_ramp.lut", "atlas_washed_out_ramp.lut" } ) {
        size_t size = strcmp( name, odd_name ) == 0 ? odd_size : 768;
        if ( size != (size_t)-1 ) {
            WriteFileBytes( root + "/data/colors/" + name, std::vector<uint8_t>( size, 9 ) );
        }
    }
}

TEST_F( ColorTest, StartUpFailsOnABadRampFile ) {
    struct Case {
        const char *file;
        size_t size;  // (size_t)-1: missing
        int32_t expected;
        const char *fault;
    } cases[] = {
        { "", 0, SUCCESS, "four good ramp files do not start" },
        { "standard_ramp.lut", 767, 1, "767 bytes start" },
        { "extended_ramp.lut", 769, 1, "769 bytes start" },
        { "atlas_washed_out_ramp.lut", (size_t)-1, 1, "a missing last ramp starts" },
    };
    // The fixture's table goes first, so each case starts ColorToolsCreate from a destroyed table,
    // and each case ends by destroying again.
    ColorToolsDestroy();
    for ( const Case &c : cases ) {
        const std::string root = TestTempDir();
        MakeRampFolder( root, c.file, c.size );
        int32_t result;
        {
            // Scoped so the working directory is restored before the checks, which read nothing
            // from disk.
            WorkingDirectory here( root );
            result = ColorToolsCreate();
        }
        EXPECT_EQ( c.expected, result ) << c.fault;
        // A successful start holds PALETTE_QTY palettes; a failed one leaves zero, not the
        // palettes read before the bad file.
        EXPECT_EQ( c.expected == SUCCESS ? PALETTE_QTY : 0, MArraySize( &color_tools.all_palettes ) )
            << c.fault << ": a failed start leaves the table destroyed";
        ColorToolsDestroy();
    }
}

TEST_F( ColorTest, PaletteTypeOperations ) {
    const Palette *source = ColorsGetFullPalette( PALETTE_BUILT_IN );
    OwnedPalette copy;
    // A node placed before the copy: PaletteCopy must replace it, giving exactly the source's
    // nine.
    copy.AddNode( 1, 2, 3 );
    ASSERT_EQ( SUCCESS, PaletteCopy( &copy.p, source ) );
    EXPECT_TRUE( PaletteIsEqual( &copy.p, source ) ) << "copy keeps an old node";
    EXPECT_EQ( 9, MArraySize( &copy.p.nodes ) );

    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( SUCCESS, PaletteSerialize( source, &bytes ) );
    // Each array is written as an 8-byte header (its count, then its element size, as the refused
    // bytes below show) and its 3-byte colours: 8 + 27 + 8 + 768 = 811 bytes.
    EXPECT_EQ( 8 + 9 * 3 + 8 + 256 * 3, MArraySize( &bytes ) ) << "two arrays: header and 3-byte colours each";

    OwnedPalette read;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, PaletteDeserialize( &read.p, &bytes, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( MArraySize( &bytes ), cursor );
    EXPECT_TRUE( PaletteIsEqual( &read.p, source ) );
    EXPECT_EQ( (int32_t)sizeof( Palette ) + 9 * 3 + 256 * 3, PaletteMemorySize( &read.p ) )
        << "a read palette holds exactly what it read";

    // Short input at every length clears the flag and never reads past the end.
    for ( int32_t cut = 0; cut < MArraySize( &bytes ); cut += 7 ) {
        MArray part;
        MArrayCreate( &part, 1, NULL );
        ASSERT_EQ( SUCCESS, MArrayAppendMany( &part, bytes.elements, cut ) );
        OwnedPalette partial;
        cursor = 0;
        valid = true;
        ASSERT_EQ( SUCCESS, PaletteDeserialize( &partial.p, &part, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << cut;
        MArrayDestroy( &part );
    }

    // A colour array of another element size is refused.
    MArrayEmpty( &bytes );
    // A header of count 1 and element size 4, one element of four bytes: an element size other
    // than a colour's three.
    const uint8_t wrong[] = { 1, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4 };
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &bytes, wrong, (int32_t)sizeof( wrong ) ) );
    OwnedPalette refused;
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, PaletteDeserialize( &refused.p, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid );

    // A read after a refused field leaves the flag cleared and the palette alone.
    MArrayEmpty( &bytes );
    ASSERT_EQ( SUCCESS, PaletteSerialize( source, &bytes ) );
    OwnedPalette untouched;
    cursor = 0;
    // The flag is already cleared, so the read takes nothing: the cursor stays at 0 and the
    // palette stays empty.
    valid = false;
    ASSERT_EQ( SUCCESS, PaletteDeserialize( &untouched.p, &bytes, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    EXPECT_EQ( 0, cursor );
    EXPECT_EQ( 0, MArraySize( &untouched.p.nodes ) );
    MArrayDestroy( &bytes );

    OwnedPalette other;
    // One node equal to the built-in's first node is still a different palette, its node count
    // being different.
    other.AddNode( 29, 34, 105 );
    EXPECT_FALSE( PaletteIsEqual( &other.p, source ) );
}

TEST_F( ColorTest, PalettesInAnArrayAreCopiedDeep ) {
    MArray list;
    // Created with palette_class_methods, so MArrayCopy copies each palette through its methods
    // and the copy gets node arrays of its own.
    MArrayCreate( &list, (int32_t)sizeof( Palette ), &palette_class_methods );
    ASSERT_EQ( SUCCESS, MArrayCopy( &list, &color_tools.all_palettes ) );
    ASSERT_EQ( PALETTE_QTY, MArraySize( &list ) );
    EXPECT_TRUE( MArrayIsEqual( &list, &color_tools.all_palettes ) );
    EXPECT_NE( MARRAY_AT( &list, Palette, 1 ).nodes.elements, ColorsGetFullPalette( 1 )->nodes.elements );
    MArrayDestroy( &list );
}

TEST_F( ColorTest, MisuseIsFatal ) {
    color_rgb_t c;
    // The assertion text is a regular expression, so its parentheses are escaped.
    EXPECT_DEATH( ColorMapD( &c, PALETTE_QTY, 0.0, 0.0, 1.0 ),
                  "IN_ARRAY_RANGE\\( palette_index, MArraySize\\( & color_tools.all_palettes \\) \\)" );
    EXPECT_DEATH( ColorMapD( &c, -1, 0.0, 0.0, 1.0 ), "IN_ARRAY_RANGE" );
    EXPECT_DEATH( ColorsGetFullPalette( PALETTE_QTY ), "IN_ARRAY_RANGE" );
    OwnedPalette one;
    one.AddNode( 1, 2, 3 );
    // One node makes zero segments, which the precompute's assertion stops.
    EXPECT_DEATH( PalettePrecomputeColors( &one.p ), "nb_segments >= 1" ) << "a single node is no ramp";
    // An empty palette appended at index PALETTE_QTY makes that index pass the range check, so the
    // death comes from the segment check; the TearDown then destroys it with the rest.
    ASSERT_EQ( SUCCESS, MArrayAppendEmpty( &color_tools.all_palettes ) );
    EXPECT_DEATH( ColorMapD( &c, PALETTE_QTY, 0.0, 0.0, 1.0 ), "nb_segments >= 1" ) << "an empty palette";
}

}  // namespace

namespace {

// The application's named colours, worked out by hand: sky blue is
// (135, 206, 235) / 255.
TEST( AppColors, TheNamedColoursAreFixed ) {
    struct Row {
        int32_t index;
        float r, g, b;
    };
    // Each channel is its 0 to 255 value divided by 255: sky blue is 135 / 255 = 0.5294118, 206 /
    // 255 = 0.8078431 and 235 / 255 = 0.9215686.
    const Row rows[] = {
        { APP_COLOR_BLACK, 0.0f, 0.0f, 0.0f },         { APP_COLOR_WHITE, 1.0f, 1.0f, 1.0f },
        { APP_COLOR_RED, 1.0f, 0.0f, 0.0f },           { APP_COLOR_GREEN, 0.0f, 1.0f, 0.0f },
        { APP_COLOR_BLUE, 0.0f, 0.0f, 1.0f },          { APP_COLOR_SKY_BLUE, 0.5294118f, 0.8078431f, 0.9215686f },
    };
    // The count is fixed at six, so adding a named colour stops the build until the test gets a
    // row for it.
    static_assert( APP_COLOR_QTY == 6 );
    for ( const Row &row : rows ) {
        EXPECT_FLOAT_EQ( row.r, app_colors[ row.index ].r ) << row.index;
        EXPECT_FLOAT_EQ( row.g, app_colors[ row.index ].g ) << row.index;
        EXPECT_FLOAT_EQ( row.b, app_colors[ row.index ].b ) << row.index;
    }
}

}  // namespace
