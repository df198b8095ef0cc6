// Images: BMP loads as RGB and RGBA with the colour key, every refused BMP
// header and truncated file, BMP saves of every source layout with their
// exact bytes, save-then-load, PNG decoding of small files made here (stored
// deflate blocks, no compressor needed) with transparency and the decoder's
// refusals, the choice of loader by extension, and ramp files made from
// ramp images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cs_color.h"
#include "cs_error.h"
#include "cs_image_format.h"
#include "cs_image_format_bmp.h"
#include "cs_image_format_png.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "test_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;
using TextString = TestText;

// A byte array with room for n bytes (its element count is the room).
struct Room {
    MArray a;
    // Creates a byte array with element size 1 and appends n empty elements, so its element count
    // equals the room the loaders may fill. A count of zero or less leaves it empty, which the
    // "empty buffer" cases rely on.
    explicit Room( int32_t n ) {
        MArrayCreate( &a, 1, NULL );
        if ( n > 0 ) {
            EXPECT_EQ( SUCCESS, MArrayAppendManyEmpty( &a, n ) );
        }
    }
    ~Room() { MArrayDestroy( &a ); }
    // Copies the first n bytes of the element storage. Callers ask for no more than the room they
    // created.
    Bytes First( size_t n ) const {
        const uint8_t *p = (const uint8_t *)a.elements;
        return Bytes( p, p + n );
    }
};

class ImageTest : public ::testing::Test {
protected:
    std::string dir;
    // Each test runs with a fresh error trace and a fresh set of colour tools. TearDown destroys
    // the colour tools again, so every test pairs one create with one destroy.
    void SetUp() override {
        TestCoreUp();
        // A fresh trace for every test, so a refused file of one test does
        // not crowd a fatal report of the next out of the 719 characters.
        ErrorDestroy();
        ASSERT_EQ( SUCCESS, ErrorCreate() );
        ColorToolsInit();
        ASSERT_EQ( SUCCESS, ColorToolsCreate() );
        // BmpSaveReplacesAnOldFileWhole counts exactly one entry in this folder. That count relies
        // on each test getting a folder that holds only its own files.
        dir = TestTempDir();
    }
    void TearDown() override { ColorToolsDestroy(); }
    std::string Path( const std::string &name ) const { return dir + "/" + name; }
};

// --- BMP files made byte by byte ------------------------------------------------

void PutU16( Bytes &b, size_t at, uint16_t v ) {
    // Stores v little-endian at a fixed position. This is the byte order of every BMP header
    // field.
    b[ at ] = (uint8_t)v;
    b[ at + 1 ] = (uint8_t)( v >> 8 );
}

// Overwrites four bytes in place, lowest byte first. The vector must already reach at + 4.
void PutU32( Bytes &b, size_t at, uint32_t v ) {
    for ( int i = 0; i < 4; i++ ) {
        b[ at + i ] = (uint8_t)( v >> ( 8 * i ) );
    }
}

// Rounds 3 bytes a pixel up to a multiple of 4. For example, width 3 gives 9 bytes and rounds to
// 12, width 5 gives 15 and rounds to 16, and width 4 stays 12.
int32_t RowSize( int32_t width ) {
    return ( width * 3 + 3 ) / 4 * 4;
}

// rgb: width x height pixels R, G, B, the file's first (bottom) row first.
// Padding bytes are 0xEE so a test sees whether they are kept or dropped.
Bytes MakeBmp( int32_t width, int32_t height, const Bytes &rgb ) {
    // The file is a 14-byte file header plus a 40-byte info header, followed by the rows. For 3 x
    // 2 that is 54 + 12 * 2 = 78 bytes.
    const int32_t row = RowSize( width );
    Bytes file( 54 + (size_t)row * height, 0 );
    file[ 0 ] = 'B';
    file[ 1 ] = 'M';
    // The fields at 30 (compression) and from 38 onward (resolution, colour counts) stay zero from
    // the vector's initialiser.
    PutU32( file, 2, (uint32_t)file.size() );
    PutU32( file, 10, 54 );
    PutU32( file, 14, 40 );
    PutU32( file, 18, (uint32_t)width );
    // A positive height marks a bottom-up file, so the first stored row is the picture's bottom
    // row.
    PutU32( file, 22, (uint32_t)height );
    PutU16( file, 26, 1 );
    PutU16( file, 28, 24 );
    // The image-size field is the padded size, for example 24 for 3 x 2, not the 18 bytes of
    // pixels.
    PutU32( file, 34, (uint32_t)( row * height ) );
    for ( int32_t y = 0; y < height; y++ ) {
        // The whole row, padding included, is set to 0xEE first; the pixel bytes then overwrite
        // all but the padding.
        for ( int32_t x = 0; x < row; x++ ) {
            file[ 54 + (size_t)y * row + x ] = 0xEE;
        }
        for ( int32_t x = 0; x < width; x++ ) {
            const uint8_t *p = &rgb[ 3 * ( (size_t)y * width + x ) ];
            uint8_t *q = &file[ 54 + (size_t)y * row + 3 * x ];
            // BMP stores B, G, R, so the source's R and B change places here.
            q[ 0 ] = p[ 2 ];
            q[ 1 ] = p[ 1 ];
            q[ 2 ] = p[ 0 ];
        }
    }
    return file;
}

// A 3 x 2 picture: rows of 9 bytes of pixels and 3 of padding, 24 bytes.
const Bytes kSmall = { 10, 20, 30, 40, 50, 60, 126, 127, 128,     // bottom row
                       126, 127, 129, 200, 201, 202, 1, 2, 3 };  // top row

// Room of 24 is RowSize(3) * 2. The RGB load keeps the file's padded rows and their 0xEE bytes
// rather than packing them.
TEST_F( ImageTest, BmpThreeByTwoAsRgbKeepsRowPadding ) {
    WriteFileBytes( Path( "small.bmp" ), MakeBmp( 3, 2, kSmall ) );
    TextString path( Path( "small.bmp" ) ), error;
    Room pixels( 24 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
    EXPECT_EQ( "", error.str() );
    EXPECT_EQ( 3, width );
    EXPECT_EQ( 2, height );
    const Bytes expected = { 10, 20, 30, 40, 50, 60, 126, 127, 128, 0xEE, 0xEE, 0xEE,
                             126, 127, 129, 200, 201, 202, 1, 2, 3, 0xEE, 0xEE, 0xEE };
    // The expected buffer is kSmall with each row followed by its three padding bytes, so only B
    // and R are put back in order.
    EXPECT_EQ( expected, pixels.First( 24 ) ) << "R and B swapped in place, 12-byte rows, bottom row first";
}

// Room of 24 also equals 3 * 2 * 4, the RGBA size.
TEST_F( ImageTest, BmpThreeByTwoAsRgbaAppliesTheColourKey ) {
    WriteFileBytes( Path( "small.bmp" ), MakeBmp( 3, 2, kSmall ) );
    TextString path( Path( "small.bmp" ) ), error;
    Room pixels( 24 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, true, &error.s ) );
    EXPECT_EQ( "", error.str() );
    // The pixel 126, 127, 128 becomes 0, 0, 0, 0, while 126, 127, 129 one blue step away stays
    // opaque. So the key matches exactly, not by nearness.
    const Bytes expected = { 10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0,                    // key
                             126, 127, 129, 255, 200, 201, 202, 255, 1, 2, 3, 255 };  // near the key
    EXPECT_EQ( expected, pixels.First( 24 ) );
}

// Padding per width: 1 → 1 byte, 2 → 2, 3 → 3, 4 → 0, 5 → 1, 7 → 3. The room is exactly width *
// height * 4, so the RGBA pixels must be expanded inside the same buffer that held the padded
// rows.
TEST_F( ImageTest, BmpRgbaExpansionOfOddWidths ) {
    // Widths whose rows have each amount of padding, expanded in place.
    for ( int32_t width : { 1, 2, 3, 4, 5, 7 } ) {
        const int32_t height = 3;
        Bytes rgb( (size_t)width * height * 3 );
        // Bytes run from 1 up to at most 63 (width 7: 7 * 3 * 3 = 63). No pixel can equal the key,
        // so every alpha is expected to be 255.
        for ( size_t i = 0; i < rgb.size(); i++ ) {
            rgb[ i ] = (uint8_t)( i + 1 );
        }
        const std::string name = Path( "w" + std::to_string( width ) + ".bmp" );
        WriteFileBytes( name, MakeBmp( width, height, rgb ) );
        TextString path( name ), error;
        Room pixels( width * height * 4 );
        int32_t w = 0, h = 0;
        ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &w, &h, true, &error.s ) );
        ASSERT_EQ( "", error.str() ) << "width " << width;
        Bytes expected;
        // Loader output stays in file order, bottom row first, so the expected pixels follow rgb
        // directly with 255 appended to each.
        for ( size_t p = 0; p < (size_t)width * height; p++ ) {
            expected.insert( expected.end(), { rgb[ 3 * p ], rgb[ 3 * p + 1 ], rgb[ 3 * p + 2 ], 255 } );
        }
        EXPECT_EQ( expected, pixels.First( expected.size() ) ) << "width " << width;
    }
}

// Each case overwrites one header field that the loader must tolerate, then expects a normal load
// of the 3 x 2 picture.
TEST_F( ImageTest, BmpHeaderFieldsTakenAsTheyMayBe ) {
    struct Case {
        size_t offset;
        uint32_t value;
        const char *fault;
    } cases[] = {
        { 34, 0, "an image size of 0 is not computed" },
        { 2, 12345, "the file size is not ignored" },
        { 6, 0xDEADBEEF, "the reserved word is not ignored" },
        { 14, 108, "a later header version is refused" },
        { 38, 2835, "the resolution is not ignored" },
    };
    for ( const Case &c : cases ) {
        // A fresh file per case, so only the one field named by the case differs from a good file.
        Bytes file = MakeBmp( 3, 2, kSmall );
        PutU32( file, c.offset, c.value );
        WriteFileBytes( Path( "taken.bmp" ), file );
        TextString path( Path( "taken.bmp" ) ), error;
        Room pixels( 24 );
        int32_t width = 0, height = 0;
        ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
        EXPECT_EQ( "", error.str() ) << c.fault;
        EXPECT_EQ( 3, width ) << c.fault;
    }
}

TEST_F( ImageTest, BmpDataFoundAtItsOffset ) {
    Bytes file = MakeBmp( 3, 2, kSmall );
    // The eight inserted bytes push the pixels to offset 62. The file-size field still says 78,
    // which the previous test shows is ignored.
    file.insert( file.begin() + 54, { 0, 0, 0, 0, 0, 0, 0, 0 } );
    PutU32( file, 10, 62 );
    WriteFileBytes( Path( "offset.bmp" ), file );
    TextString path( Path( "offset.bmp" ) ), error;
    Room pixels( 24 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
    EXPECT_EQ( "", error.str() );
    // 10 is the R of the first bottom pixel; reading from offset 54 would give 0 instead.
    EXPECT_EQ( 10, pixels.First( 1 )[ 0 ] ) << "the data offset is not seeked to";
}

// The size field picks a 16-bit or a 32-bit write, because planes, bit count and signature are
// 16-bit fields.
TEST_F( ImageTest, BmpRefusedHeaders ) {
    struct Case {
        size_t offset;
        int32_t size;  // 2 or 4
        uint32_t value;
        const char *message;
        const char *fault;
    } cases[] = {
        { 0, 2, 'B' | ( 'N' << 8 ), "Unsupported format in '%s'.", "a bad signature is taken" },
        { 30, 4, 1, "Unsupported format in '%s'.", "a compressed file is taken" },
        { 30, 4, 3, "Unsupported format in '%s'.", "bit fields are taken" },
        { 26, 2, 2, "Unsupported format in '%s'.", "two planes are taken" },
        { 28, 2, 32, "Unsupported format in '%s'.", "a 32-bit file is taken" },
        { 28, 2, 8, "Unsupported format in '%s'.", "an 8-bit file is taken" },
        { 46, 4, 16, "Unsupported format in '%s'.", "a colour table is taken" },
        { 22, 4, (uint32_t)-2, "Unsupported dimensions in '%s'.", "a top-down file is taken" },
        { 18, 4, 0, "Unsupported dimensions in '%s'.", "width 0 is taken" },
        { 22, 4, 0, "Unsupported dimensions in '%s'.", "height 0 is taken" },
        { 18, 4, 8193, "Unsupported dimensions in '%s'.", "width 8193 is taken" },
        { 22, 4, 8193, "Unsupported dimensions in '%s'.", "height 8193 is taken" },
        { 18, 4, 0x80000001u, "Unsupported dimensions in '%s'.", "a negative width is taken" },
        { 34, 4, 25, "Unexpected data in the header of '%s'.", "a wrong image size is taken" },
        { 34, 4, 18, "Unexpected data in the header of '%s'.", "an image size without padding is taken" },
    };
    for ( const Case &c : cases ) {
        Bytes file = MakeBmp( 3, 2, kSmall );
        if ( c.size == 2 ) {
            PutU16( file, c.offset, (uint16_t)c.value );
        } else {
            PutU32( file, c.offset, c.value );
        }
        WriteFileBytes( Path( "refused.bmp" ), file );
        TextString path( Path( "refused.bmp" ) ), error;
        // A room of 65,536 is far above what any case needs, so a refusal can only come from the
        // header.
        Room pixels( 1 << 16 );
        int32_t width = 0, height = 0;
        // A bad file is reported in the error text while the call still returns SUCCESS.
        ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, true, &error.s ) )
            << "a bad file is never a failure";
        char expected[ 512 ];
        // The messages carry a %s that takes the path, built here the same way the loader is
        // expected to build it.
        snprintf( expected, sizeof( expected ), c.message, path.str().c_str() );
        EXPECT_EQ( expected, error.str() ) << c.fault;
    }
}

// For 3 x 2, RGB needs RowSize(3) * 2 = 24 and RGBA needs 3 * 2 * 4 = 24. Both fit at 24, and both
// are refused at 23.
TEST_F( ImageTest, BmpTooLargeForTheBuffer ) {
    WriteFileBytes( Path( "small.bmp" ), MakeBmp( 3, 2, kSmall ) );
    TextString path( Path( "small.bmp" ) );
    const std::string too_large = "Too large data in '" + path.str() + "'.";
    struct Case {
        int32_t room;
        bool rgba;
        bool refused;
        const char *fault;
    } cases[] = {
        { 23, false, true, "RGB needs the file's image size" },
        { 24, false, false, "RGB fits exactly" },
        { 23, true, true, "RGBA needs width x height x 4" },
        { 24, true, false, "RGBA fits exactly" },
        { 0, false, true, "an empty buffer is written to" },
    };
    for ( const Case &c : cases ) {
        TextString error;
        Room pixels( c.room );
        int32_t width = 0, height = 0;
        ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, c.rgba, &error.s ) );
        EXPECT_EQ( c.refused ? too_large : "", error.str() ) << c.fault;
    }
}

TEST_F( ImageTest, BmpTruncatedAndMissingFiles ) {
    const Bytes full = MakeBmp( 3, 2, kSmall );
    struct Case {
        size_t keep;
        const char *message;
        const char *fault;
    } cases[] = {
        { 0, "Error reading from '%s'.", "an empty file is taken" },
        { 53, "Error reading from '%s'.", "a short header is taken" },
        { 54, "Error reading from '%s'.", "a header without pixels is taken" },
        { 77, "Error reading from '%s'.", "a file one byte short is taken" },
    };
    for ( const Case &c : cases ) {
        // The full file is 78 bytes, so 77 lacks only the last padding byte, and 53 and 54 end
        // inside or right after the header.
        WriteFileBytes( Path( "cut.bmp" ), Bytes( full.begin(), full.begin() + c.keep ) );
        TextString path( Path( "cut.bmp" ) ), error;
        Room pixels( 24 );
        int32_t width = 0, height = 0;
        ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
        char expected[ 512 ];
        snprintf( expected, sizeof( expected ), c.message, path.str().c_str() );
        EXPECT_EQ( expected, error.str() ) << c.fault;
    }
    // Pixel data said to lie far past the end of the file.
    Bytes far = full;
    // A data offset of 0x7FFFFFFF lies beyond the 78-byte file, so seeking there and reading must
    // fail.
    PutU32( far, 10, 0x7FFFFFFF );
    WriteFileBytes( Path( "far.bmp" ), far );
    TextString path( Path( "far.bmp" ) ), error;
    Room pixels( 24 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
    EXPECT_EQ( "Error reading from '" + path.str() + "'.", error.str() );

    TextString missing( Path( "missing.bmp" ) ), missing_error;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &missing.s, &pixels.a, NULL, &width, &height, false, &missing_error.s ) );
    EXPECT_EQ( "Error opening '" + missing.str() + "'.", missing_error.str() );

    // Passing the folder itself must fail at opening, not later at reading.
    TextString folder( dir ), folder_error;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &folder.s, &pixels.a, NULL, &width, &height, false, &folder_error.s ) );
    EXPECT_EQ( "Error opening '" + dir + "'.", folder_error.str() ) << "a folder is opened as a file";
}

// With NULL for the error text, the load still returns SUCCESS and still gives out nothing.
TEST_F( ImageTest, ProblemsWithoutAnErrorTextAreStillRefused ) {
    TextString missing( Path( "missing.bmp" ) );
    Room pixels( 24 );
    int32_t width = -7, height = -7;
    EXPECT_EQ( SUCCESS, ImageFormatBmpLoad( &missing.s, &pixels.a, NULL, &width, &height, false, NULL ) );
    // -7 is a marker: any write to width would replace it.
    EXPECT_EQ( -7, width ) << "nothing is given out for a file that was not read";
    TextString bad( Path( "missing.png" ) );
    // The PNG loader takes a second buffer for the file's bytes, here 100 bytes.
    Room file( 100 );
    EXPECT_EQ( SUCCESS, ImageFormatPngLoad( &bad.s, &pixels.a, &file.a, &width, &height, true, NULL ) );
    EXPECT_EQ( -7, width );
}

TEST_F( ImageTest, MessagesAreAppendedToTheErrorText ) {
    // The error text already holds "earlier; ", so the loader is expected to append rather than
    // replace.
    TextString missing( Path( "missing.bmp" ) ), error( "earlier; " );
    Room pixels( 24 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &missing.s, &pixels.a, NULL, &width, &height, false, &error.s ) );
    EXPECT_EQ( "earlier; Error opening '" + missing.str() + "'.", error.str() );
}

// --- BMP saves -------------------------------------------------------------------

// The 3 x 2 picture of kSmall as a source: row 0 is the top.
const uint8_t kTop[ 9 ] = { 126, 127, 129, 200, 201, 202, 1, 2, 3 };
// kBottom is the file's first row in kSmall; kTop is the last. A save source lists kTop first.
const uint8_t kBottom[ 9 ] = { 10, 20, 30, 40, 50, 60, 126, 127, 128 };

// Everything after the fixed 54-byte header; the header test below shows saves put the pixels at
// offset 54.
Bytes SavedPixels( const Bytes &file ) {
    return Bytes( file.begin() + 54, file.end() );
}

TEST_F( ImageTest, BmpSaveHeaderBytes ) {
    Bytes source( kTop, kTop + 9 );
    source.insert( source.end(), kBottom, kBottom + 9 );
    TextString path( Path( "saved.bmp" ) ), error;
    // For byte layouts the palette and range are passed as zero.
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, source.data(), 3, 2, IMAGE_SOURCE_RGB, 0, 0, 0, &error.s ) );
    EXPECT_EQ( "", error.str() );
    const Bytes file = TestReadBytes( path.str() );
    ASSERT_EQ( 54u + 24u, file.size() );
    Bytes header( 54, 0 );
    header[ 0 ] = 'B';
    header[ 1 ] = 'M';
    // 78 = 54 + 24, matching the padded image size at offset 34. Fields such as compression and
    // resolution stay zero.
    PutU32( header, 2, 78 );
    PutU32( header, 10, 54 );
    PutU32( header, 14, 40 );
    PutU32( header, 18, 3 );
    PutU32( header, 22, 2 );
    PutU16( header, 26, 1 );
    PutU16( header, 28, 24 );
    PutU32( header, 34, 24 );
    EXPECT_EQ( header, Bytes( file.begin(), file.begin() + 54 ) );
    // The last source row first, B, G, R, padding zero.
    const Bytes expected = { 30, 20, 10, 60, 50, 40, 128, 127, 126, 0, 0, 0,
                             129, 127, 126, 202, 201, 200, 3, 2, 1, 0, 0, 0 };
    EXPECT_EQ( expected, SavedPixels( file ) );
}

TEST_F( ImageTest, BmpSaveEverySourceLayout ) {
    // A 2 x 2 picture: top row red-ish and green-ish, bottom row grey and blue.
    const Bytes expected_rgb_rows = { 7, 7, 7, 1, 2, 250, 0, 0,     // bottom row as B, G, R
                                      5, 6, 200, 9, 180, 8, 0, 0 };  // top row
    struct Case {
        int32_t type;
        Bytes source;
        const char *fault;
    } cases[] = {
        { IMAGE_SOURCE_RGB_PADDED,
          { 200, 6, 5, 8, 180, 9, 0xAA, 0xAA, 7, 7, 7, 250, 2, 1, 0xBB, 0xBB },
          "padded RGB rows read without their padding" },
        { IMAGE_SOURCE_RGB, { 200, 6, 5, 8, 180, 9, 7, 7, 7, 250, 2, 1 }, "packed RGB rows" },
        { IMAGE_SOURCE_RGBA,
          { 200, 6, 5, 99, 8, 180, 9, 99, 7, 7, 7, 0, 250, 2, 1, 255 },
          "RGBA with alpha dropped" },
    };
    for ( const Case &c : cases ) {
        TextString path( Path( "layout.bmp" ) ), error;
        ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, c.source.data(), 2, 2, c.type, 0, 0, 0, &error.s ) );
        EXPECT_EQ( "", error.str() );
        EXPECT_EQ( expected_rgb_rows, SavedPixels( TestReadBytes( path.str() ) ) ) << c.fault;
    }

    TextString path( Path( "grey.bmp" ) ), error;
    // Each grey byte is written three times. The bottom row 40, 50, 60 comes first, then three
    // zero padding bytes.
    const uint8_t grey[] = { 10, 20, 30, 40, 50, 60 };  // 3 x 2
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, grey, 3, 2, IMAGE_SOURCE_GREY, 0, 0, 0, &error.s ) );
    const Bytes expected_grey = { 40, 40, 40, 50, 50, 50, 60, 60, 60, 0, 0, 0,
                                  10, 10, 10, 20, 20, 20, 30, 30, 30, 0, 0, 0 };
    EXPECT_EQ( expected_grey, SavedPixels( TestReadBytes( path.str() ) ) ) << "one grey byte a pixel";
}

TEST_F( ImageTest, BmpSaveValueRastersThroughAPalette ) {
    // 2 x 2 values on [0, 8] through the built-in ramp: 0 and 1 on top, 4 and 8 below.
    const double values[] = { 0.0, 1.0, 4.0, 8.0 };
    const float singles[] = { 0.0f, 1.0f, 4.0f, 8.0f };
    // The bottom row, values 4 and 8, comes first in the file, then the top row with 0 and 1, each
    // as B, G, R.
    const Bytes expected = { 0, 242, 255, 255, 255, 255, 0, 0,       // (255, 242, 0), (255, 255, 255)
                             105, 34, 29, 204, 72, 63, 0, 0 };  // (29, 34, 105), (63, 72, 204)
    TextString path( Path( "values.bmp" ) ), error;
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, values, 2, 2, IMAGE_SOURCE_DOUBLE, PALETTE_BUILT_IN, 0.0, 8.0,
                                            &error.s ) );
    EXPECT_EQ( expected, SavedPixels( TestReadBytes( path.str() ) ) ) << "doubles";
    // The float source uses the same values and range, so it must produce the very same bytes.
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, singles, 2, 2, IMAGE_SOURCE_FLOAT, PALETTE_BUILT_IN, 0.0, 8.0,
                                            &error.s ) );
    EXPECT_EQ( expected, SavedPixels( TestReadBytes( path.str() ) ) ) << "floats";
    EXPECT_EQ( "", error.str() );

    // Doubles that do not sit on an 8-byte boundary.
    std::vector<uint8_t> shifted( 1 + sizeof( values ) );
    memcpy( shifted.data() + 1, values, sizeof( values ) );
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, shifted.data() + 1, 2, 2, IMAGE_SOURCE_DOUBLE, PALETTE_BUILT_IN,
                                            0.0, 8.0, &error.s ) );
    EXPECT_EQ( expected, SavedPixels( TestReadBytes( path.str() ) ) ) << "unaligned doubles";
}

// The source is 64 zero bytes, enough for every 2 x 2 layout tried.
TEST_F( ImageTest, BmpSaveRefusesBadArguments ) {
    const uint8_t source[ 64 ] = {};
    TextString path( Path( "never.bmp" ) ), error;
    struct Case {
        const MString *path;
        const void *source;
        int32_t width, height, type, palette;
        const char *fault;
    } cases[] = {
        { NULL, source, 2, 2, IMAGE_SOURCE_RGB, 0, "no path" },
        { &path.s, NULL, 2, 2, IMAGE_SOURCE_RGB, 0, "no source" },
        { &path.s, source, 0, 2, IMAGE_SOURCE_RGB, 0, "width 0" },
        { &path.s, source, 2, 0, IMAGE_SOURCE_RGB, 0, "height 0" },
        { &path.s, source, 8193, 1, IMAGE_SOURCE_RGB, 0, "width 8193" },
        { &path.s, source, 1, 8193, IMAGE_SOURCE_RGB, 0, "height 8193" },
        { &path.s, source, -3, 2, IMAGE_SOURCE_RGB, 0, "negative width" },
        { &path.s, source, 2, 2, 4, 0, "layout 4" },
        { &path.s, source, 2, 2, 7, 0, "layout 7" },
        { &path.s, source, 2, 2, -1, 0, "layout -1" },
        { &path.s, source, 2, 2, IMAGE_SOURCE_DOUBLE, PALETTE_QTY, "a palette that does not exist" },
        { &path.s, source, 2, 2, IMAGE_SOURCE_FLOAT, -1, "palette -1" },
    };
    for ( const Case &c : cases ) {
        // Each bad argument gives the return code 1, not SUCCESS, and no file may appear.
        EXPECT_EQ( 1, ImageFormatBmpSave( c.path, c.source, c.width, c.height, c.type, c.palette, 0, 1, &error.s ) )
            << c.fault;
        EXPECT_FALSE( std::filesystem::exists( path.str() ) ) << c.fault;
    }
    // These failures go to the global error trace, not the caller's text, which stays empty
    // through all twelve cases.
    EXPECT_EQ( "", error.str() ) << "bad arguments are failures, not messages";
    EXPECT_NE( nullptr, strstr( ErrorText(), "Invalid parameters." ) );
}

TEST_F( ImageTest, BmpSaveToAFolderThatDoesNotExist ) {
    const uint8_t source[ 12 ] = {};
    // The intermediate folders do not exist and are not created.
    TextString path( Path( "no/such/folder.bmp" ) ), error;
    // The missing folder is reported as a failed open in the text while the call returns SUCCESS.
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, source, 2, 2, IMAGE_SOURCE_RGB, 0, 0, 0, &error.s ) );
    EXPECT_EQ( "Error opening '" + path.str() + "'.", error.str() );
}

TEST_F( ImageTest, BmpSaveReplacesAnOldFileWhole ) {
    WriteFileBytes( Path( "old.bmp" ), Bytes( 1000, 0x55 ) );
    const uint8_t source[ 3 ] = { 1, 2, 3 };
    TextString path( Path( "old.bmp" ) ), error;
    // A 1 x 1 RGB save of a single pixel.
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path.s, source, 1, 1, IMAGE_SOURCE_RGB, 0, 0, 0, &error.s ) );
    EXPECT_EQ( "", error.str() );
    const Bytes file = TestReadBytes( path.str() );
    // 58 = 54 + one row of 3 bytes padded to 4. Any byte of the old 1000-byte file left past that
    // would change the size.
    ASSERT_EQ( 58u, file.size() ) << "the old file's tail is left behind";
    // 1, 2, 3 saved as B, G, R gives 3, 2, 1, plus one zero padding byte.
    EXPECT_EQ( ( Bytes{ 3, 2, 1, 0 } ), SavedPixels( file ) );
    size_t entries = 0;
    for ( const auto &entry : std::filesystem::directory_iterator( dir ) ) {
        (void)entry;
        entries++;
    }
    // The folder must hold only old.bmp afterwards, so nothing else may be left beside it.
    EXPECT_EQ( 1u, entries ) << "a temporary file is left behind";
}

TEST_F( ImageTest, BmpSaveThenLoadGivesTheRowsReversed ) {
    // Width 5 gives padded rows of 16 bytes, so the loaded rows each carry one padding byte.
    const int32_t width = 5, height = 4;
    Bytes source( (size_t)width * height * 3 );
    for ( size_t i = 0; i < source.size(); i++ ) {
        // Values 3i + 1 for i up to 59 reach 178, so every row is distinct.
        source[ i ] = (uint8_t)( 3 * i + 1 );
    }
    TextString path( Path( "round.bmp" ) ), error;
    ASSERT_EQ( SUCCESS,
               ImageFormatBmpSave( &path.s, source.data(), width, height, IMAGE_SOURCE_RGB, 0, 0, 0, &error.s ) );
    Room pixels( RowSize( width ) * height );
    int32_t w = 0, h = 0;
    // ImageFormatLoad picks the BMP loader from the extension. The file buffer is NULL because BMP
    // loads take none.
    ASSERT_EQ( SUCCESS, ImageFormatLoad( &path.s, &pixels.a, NULL, &w, &h, false, &error.s ) );
    ASSERT_EQ( "", error.str() );
    ASSERT_EQ( width, w );
    ASSERT_EQ( height, h );
    for ( int32_t y = 0; y < height; y++ ) {
        // Loaded row y sits at y * 16 and matches source row height - 1 - y, because the save
        // wrote the top row last and the load gives the file's first row first.
        const uint8_t *loaded = (const uint8_t *)pixels.a.elements + (size_t)y * RowSize( width );
        const uint8_t *original = source.data() + (size_t)( height - 1 - y ) * width * 3;
        EXPECT_EQ( 0, memcmp( loaded, original, (size_t)width * 3 ) ) << "row " << y;
    }

    Room standalone( RowSize( width ) * height );
    TextString standalone_error;
    // The standalone load takes no file buffer and no RGBA flag, and must give byte-for-byte the
    // padded RGB buffer above.
    ASSERT_EQ( SUCCESS, ImageFormatLoadStandalone( &path.s, &standalone.a, &w, &h, &standalone_error.s ) );
    EXPECT_EQ( "", standalone_error.str() );
    EXPECT_EQ( pixels.First( RowSize( width ) * height ), standalone.First( RowSize( width ) * height ) )
        << "the standalone load gives RGB";
}

// --- PNG files made byte by byte ----------------------------------------------------

uint32_t Crc32( const uint8_t *data, size_t n, uint32_t crc = 0 ) {
    // This is the CRC-32 of PNG chunks, with the reflected polynomial 0xEDB88320. Inverting at
    // entry and exit lets a previous result be passed as crc to continue over more bytes.
    crc = ~crc;
    for ( size_t i = 0; i < n; i++ ) {
        crc ^= data[ i ];
        for ( int k = 0; k < 8; k++ ) {
            // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed only on a set bit.
            crc = ( crc >> 1 ) ^ ( 0xEDB88320u & ( 0u - ( crc & 1u ) ) );
        }
    }
    return ~crc;
}

void PutBe32( Bytes &out, uint32_t v ) {
    // Appends big-endian, the order of every PNG length, size and CRC. This contrasts with the
    // in-place little-endian PutU32 used for BMP.
    out.insert( out.end(), { (uint8_t)( v >> 24 ), (uint8_t)( v >> 16 ), (uint8_t)( v >> 8 ), (uint8_t)v } );
}

// The length counts only the data, while the CRC covers the four type letters and the data
// together.
void Chunk( Bytes &png, const char *type, const Bytes &data ) {
    PutBe32( png, (uint32_t)data.size() );
    Bytes body( type, type + 4 );
    body.insert( body.end(), data.begin(), data.end() );
    png.insert( png.end(), body.begin(), body.end() );
    PutBe32( png, Crc32( body.data(), body.size() ) );
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes Stored( const Bytes &raw ) {
    // 0x78 0x01 is a zlib header for a 32 KiB window with no preset dictionary.
    Bytes z = { 0x78, 0x01 };
    size_t at = 0;
    // A do-while, so empty raw data still gets one final empty block.
    do {
        // A stored block holds at most 65,535 bytes, because its length field is 16 bits. For
        // example, 120,100 bytes split into 65,535 and 54,565.
        size_t n = std::min<size_t>( raw.size() - at, 65535 );
        bool last = at + n == raw.size();
        // Stored blocks begin on a byte boundary. A whole byte of 1 (final) or 0 sets BFINAL with
        // block type 00, and the rest of the byte is padding.
        z.push_back( last ? 1 : 0 );
        // LEN and its ones' complement NLEN, each little-endian as deflate requires.
        z.insert( z.end(), { (uint8_t)n, (uint8_t)( n >> 8 ), (uint8_t)~n, (uint8_t)( ~n >> 8 ) } );
        z.insert( z.end(), raw.begin() + at, raw.begin() + at + n );
        at += n;
    } while ( at < raw.size() );
    // Adler-32 of the uncompressed bytes, with a starting at 1. The zlib trailer stores it
    // big-endian as b then a.
    uint32_t a = 1, b = 0;
    for ( uint8_t byte : raw ) {
        a = ( a + byte ) % 65521;
        b = ( b + a ) % 65521;
    }
    PutBe32( z, ( b << 16 ) | a );
    return z;
}

// Field order matters, because the test cases fill these by aggregate initialisation. plte and
// trns default to empty and are then left out of the file.
struct PngLayout {
    uint32_t width, height;
    uint8_t depth, colour_type;
    Bytes rows;  // top row first, each without its filter byte
    // Bytes of rows consumed per scanline. It may be zero, giving scanlines that hold only a
    // filter byte.
    int32_t bytes_per_row;
    Bytes plte = {};
    Bytes trns = {};
};

Bytes MakePng( const PngLayout &s ) {
    Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    Bytes ihdr;
    PutBe32( ihdr, s.width );
    PutBe32( ihdr, s.height );
    // Depth, colour type, then compression, filter method and interlace all 0, making the 13-byte
    // IHDR.
    ihdr.insert( ihdr.end(), { s.depth, s.colour_type, 0, 0, 0 } );
    Chunk( png, "IHDR", ihdr );
    // Chunks go out in the order IHDR, PLTE, tRNS, IDAT, IEND, the order PNG decoders require.
    if ( !s.plte.empty() ) {
        Chunk( png, "PLTE", s.plte );
    }
    if ( !s.trns.empty() ) {
        Chunk( png, "tRNS", s.trns );
    }
    Bytes raw;
    for ( uint32_t y = 0; y < s.height; y++ ) {
        // Filter type 0 keeps each scanline's bytes as given, so the expected pixels can be read
        // straight off rows.
        raw.push_back( 0 );  // filter: none
        raw.insert( raw.end(), s.rows.begin() + (size_t)y * s.bytes_per_row,
                    s.rows.begin() + (size_t)( y + 1 ) * s.bytes_per_row );
    }
    Chunk( png, "IDAT", Stored( raw ) );
    Chunk( png, "IEND", {} );
    return png;
}

struct PngResult {
    std::string error;
    int32_t width = 0, height = 0;
    Bytes pixels;
};

// Always decodes as RGBA. The default file buffer of 100,000 bytes fits every small file made
// here.
PngResult LoadPng( const std::string &path, int32_t room, int32_t file_room = 100000 ) {
    TextString name( path ), error;
    Room pixels( room ), file( file_room );
    PngResult r;
    // Every load is expected to return SUCCESS, including refused files, whose cause appears only
    // in the error text.
    EXPECT_EQ( SUCCESS, ImageFormatPngLoad( &name.s, &pixels.a, &file.a, &r.width, &r.height, true, &error.s ) );
    r.error = error.str();
    if ( r.error.empty() ) {
        // Pixels are copied only on success, width * height * 4 bytes. A refused load leaves
        // pixels empty.
        r.pixels = pixels.First( (size_t)r.width * r.height * 4 );
    }
    return r;
}

// Each case's pixel room is exactly the expected RGBA size, so any extra write would be refused as
// too large.
TEST_F( ImageTest, PngDecodesEveryColourTypeBottomRowFirst ) {
    struct Case {
        PngLayout layout;
        Bytes expected;  // RGBA, bottom row first
        const char *fault;
    } cases[] = {
        { { 3, 2, 8, 6, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 }, 12 },
          { 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 },
          "RGBA rows not flipped" },
        { { 2, 2, 8, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 6 },
          { 7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255 },
          "RGB gets alpha 255" },
        { { 2, 2, 8, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 6, {}, { 0, 4, 0, 5, 0, 6 } },
          { 7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 0 },
          "the transparency chunk of an RGB image is not applied" },
        { { 2, 1, 8, 0, { 0, 200 }, 2 }, { 0, 0, 0, 255, 200, 200, 200, 255 }, "grey to RGBA" },
        { { 2, 1, 8, 4, { 50, 60, 70, 80 }, 4 }, { 50, 50, 50, 60, 70, 70, 70, 80 }, "grey and alpha" },
        { { 3, 1, 8, 3, { 0, 1, 2 }, 3, { 10, 20, 30, 40, 50, 60, 70, 80, 90 }, { 0, 128 } },
          { 10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255 },
          "palette with transparency" },
        { { 4, 1, 2, 3, { 0x1B }, 1, { 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4 } },
          { 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255 },
          "2-bit palette indices" },
    };
    int32_t n = 0;
    for ( const Case &c : cases ) {
        // Each case writes its own file, so a failing case cannot hide behind an earlier file.
        const std::string path = Path( "case" + std::to_string( n++ ) + ".png" );
        WriteFileBytes( path, MakePng( c.layout ) );
        PngResult r = LoadPng( path, (int32_t)c.expected.size() );
        EXPECT_EQ( "", r.error ) << c.fault;
        EXPECT_EQ( (int32_t)c.layout.width, r.width ) << c.fault;
        EXPECT_EQ( (int32_t)c.layout.height, r.height ) << c.fault;
        EXPECT_EQ( c.expected, r.pixels ) << c.fault;
    }
}

TEST_F( ImageTest, PngLargerThanOneStoredBlock ) {
    // 300 x 100 RGBA: 120,100 bytes of rows, two stored blocks.
    PngLayout layout = { 300, 100, 8, 6, {}, 1200 };
    layout.rows.resize( 120000 );
    for ( size_t i = 0; i < layout.rows.size(); i++ ) {
        layout.rows[ i ] = (uint8_t)( i / 1200 );  // every byte of a row holds its row number
    }
    WriteFileBytes( Path( "big.png" ), MakePng( layout ) );
    // The pixel room is exactly 300 * 100 * 4. The file buffer is raised to 200,000 because the
    // file exceeds the default 100,000.
    PngResult r = LoadPng( Path( "big.png" ), 120000, 200000 );
    ASSERT_EQ( "", r.error );
    // Byte 0 is R of the first pixel of the bottom row, filled with 99. Byte 119,999 is the last
    // alpha of the top row, filled with 0.
    EXPECT_EQ( 99, r.pixels[ 0 ] ) << "the bottom row comes first";
    EXPECT_EQ( 0, r.pixels[ 119999 ] ) << "the top row comes last";
}

TEST_F( ImageTest, PngRefusals ) {
    // A good 2 x 2 RGBA file, needing 16 bytes of pixel room.
    const PngLayout good = { 2, 2, 8, 6, Bytes( 16, 7 ), 8 };
    const Bytes file = MakePng( good );
    const std::string path = Path( "refused.png" );
    const std::string prefix = "error while reading PNG file '" + path + "': ";

    struct Case {
        Bytes bytes;
        int32_t room;
        std::string starts_with;
        const char *fault;
    };
    Bytes bad_signature = file;
    bad_signature[ 1 ] = 'Q';
    Bytes bad_crc = file;
    // 8 signature bytes, 8 bytes of length and type, 13 bytes of IHDR data, so the IHDR's CRC
    // starts at 29.
    bad_crc[ 8 + 8 + 13 ] ^= 0xFF;  // the IHDR's CRC
    PngLayout wide = good;
    // Width 9000 with no row bytes: the refusal is expected already at sizing, before any data is
    // read.
    wide.width = 9000;
    wide.height = 1;
    wide.bytes_per_row = 0;
    wide.rows.clear();
    Bytes wide_file = MakePng( wide );
    PngLayout bad_type = good;
    bad_type.colour_type = 5;
    Bytes zero_height = file;
    // Height occupies bytes 20 to 23; its low byte at 23 held 2.
    zero_height[ 8 + 8 + 7 ] = 0;  // height 0, CRC fixed below
    {
        // The CRC is recomputed over type and data, 4 + 13 = 17 bytes starting at 12, and written
        // big-endian, so only the zero height is wrong.
        uint32_t crc = Crc32( &zero_height[ 8 + 4 ], 17 );
        for ( int i = 0; i < 4; i++ ) {
            zero_height[ 8 + 8 + 13 + i ] = (uint8_t)( crc >> ( 24 - 8 * i ) );
        }
    }
    // Cut in the middle of the image data: the header reads, the pixels do not.
    Bytes cut( file.begin(), file.end() - 12 - 10 );

    const Case cases[] = {
        { file, 15, prefix + "content too large", "a buffer one byte short is written to" },
        { file, 0, prefix + "content too large", "an empty buffer is written to" },
        { bad_signature, 16, prefix + "spng_decoded_image_size(): ", "a bad signature is taken" },
        { bad_crc, 16, prefix + "spng_", "a bad header checksum is taken" },
        { wide_file, 1 << 20, prefix + "spng_decoded_image_size(): ", "9,000 pixels wide are taken" },
        { MakePng( bad_type ), 16, prefix + "spng_decoded_image_size(): ", "colour type 5 is taken" },
        { zero_height, 16, prefix + "spng_decoded_image_size(): ", "height 0 is taken" },
        { cut, 16, prefix + "spng_decode_image(): ", "truncated image data is taken" },
        { Bytes( file.begin(), file.begin() + 20 ), 16, prefix + "spng_decoded_image_size(): ",
          "a truncated header is taken" },
        { Bytes(), 16, prefix + "spng_", "an empty file is taken" },
    };
    for ( const Case &c : cases ) {
        WriteFileBytes( path, c.bytes );
        PngResult r = LoadPng( path, c.room );
        // rfind with position 0 returns 0 only when the text starts with the expected prefix.
        EXPECT_EQ( 0u, r.error.rfind( c.starts_with, 0 ) ) << c.fault << ": " << r.error;
        // The size refusal has no decoder text after it. The other refusals must carry the
        // decoder's own words after the prefix.
        if ( c.starts_with == prefix + "content too large" ) {
            EXPECT_EQ( c.starts_with, r.error ) << c.fault;
        } else {
            EXPECT_GT( r.error.size(), c.starts_with.size() ) << c.fault << ": the decoder's own text follows";
        }
    }
}

TEST_F( ImageTest, PngFileLargerThanTheFileBuffer ) {
    const Bytes file = MakePng( { 2, 2, 8, 6, Bytes( 16, 7 ), 8 } );
    WriteFileBytes( Path( "tight.png" ), file );
    // The file buffer is one byte smaller than the file; the message gives both sizes.
    PngResult r = LoadPng( Path( "tight.png" ), 16, (int32_t)file.size() - 1 );
    EXPECT_EQ( "'" + Path( "tight.png" ) + "' file is too large: " + std::to_string( file.size() ) + " > " +
                   std::to_string( file.size() - 1 ),
               r.error );
    r = LoadPng( Path( "tight.png" ), 16, (int32_t)file.size() );
    EXPECT_EQ( "", r.error ) << "a file buffer that fits exactly";

    r = LoadPng( Path( "missing.png" ), 16 );
    // A missing file still returns SUCCESS from LoadPng's check, with a message that does not come
    // from the PNG prefix.
    EXPECT_FALSE( r.error.empty() ) << "a missing file is taken";
    EXPECT_EQ( std::string::npos, r.error.find( "error while reading PNG" ) ) << "the file module says why";
}

// --- Choosing the loader -------------------------------------------------------------

TEST_F( ImageTest, LoaderChosenByTheExtension ) {
    WriteFileBytes( Path( "pic.bmp" ), MakeBmp( 3, 2, kSmall ) );
    WriteFileBytes( Path( "pic.png" ), MakePng( { 1, 1, 8, 6, { 1, 2, 3, 4 }, 4 } ) );
    struct Case {
        std::string name;
        std::string error;  // empty: loads
        const char *fault;
    } cases[] = {
        { "pic.bmp", "", "bmp goes to the BMP loader" },
        { "pic.png", "", "png goes to the PNG loader" },
        { "picture.PNG", "unrecognized image format", "upper case taken" },
        { "picture.Bmp", "unrecognized image format", "mixed case taken" },
        { "picture.jpeg", "unrecognized image format", "four letters taken" },
        { "picture.pn", "unrecognized image format", "two letters taken" },
        { "picture", "unrecognized image format", "no extension taken" },
        { "picture.png.txt", "unrecognized image format", "only the last extension counts" },
        { "picture.", "unrecognized image format", "an empty extension taken" },
        { "png", "unrecognized image format", "a name without a dot taken" },
    };
    for ( const Case &c : cases ) {
        TextString path( Path( c.name ) ), error;
        Room pixels( 64 ), file( 1000 );
        int32_t width = 0, height = 0;
        ASSERT_EQ( SUCCESS, ImageFormatLoad( &path.s, &pixels.a, &file.a, &width, &height, true, &error.s ) );
        EXPECT_EQ( c.error, error.str() ) << c.fault;
    }
    // A default TextString holds an empty name, which has no extension at all.
    TextString empty, error;
    Room pixels( 64 ), file( 1000 );
    int32_t width = 0, height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatLoad( &empty.s, &pixels.a, &file.a, &width, &height, true, &error.s ) );
    EXPECT_EQ( "unrecognized image format", error.str() ) << "an empty name";
    // Even with no name and no error text, the call returns SUCCESS.
    ASSERT_EQ( SUCCESS, ImageFormatLoad( NULL, &pixels.a, &file.a, &width, &height, true, NULL ) )
        << "no name and no error text";
}

// --- Ramp files from ramp images -----------------------------------------------------

TEST_F( ImageTest, RampFileFromARampImage ) {
    // A PNG 2 pixels wide and 256 rows high; row r (from the top) holds colour
    // (r, 255 - r, r / 2) in its first column, something else in the second.
    PngLayout layout = { 2, 256, 8, 2, {}, 6 };
    for ( int r = 0; r < 256; r++ ) {
        layout.rows.insert( layout.rows.end(), { (uint8_t)r, (uint8_t)( 255 - r ), (uint8_t)( r / 2 ), 9, 9, 9 } );
    }
    WriteFileBytes( Path( "ramp.png" ), MakePng( layout ) );
    TextString image( Path( "ramp.png" ) ), ramp( Path( "ramp.lut" ) );
    // The converter is given a PNG here and a BMP below, and must take the first column of every
    // row from either.
    ASSERT_EQ( SUCCESS, PaletteConvertRampPngToRamp( &image.s, &ramp.s ) );
    Bytes expected;
    // Entry 0 comes from the bottom row, r = 255, so the ramp runs from (255, 0, 127) down to (0,
    // 255, 0).
    for ( int r = 255; r >= 0; r-- ) {  // the loader gives the bottom row first
        expected.insert( expected.end(), { (uint8_t)r, (uint8_t)( 255 - r ), (uint8_t)( r / 2 ) } );
    }
    EXPECT_EQ( expected, TestReadBytes( ramp.str() ) ) << "the first column of every PNG row, 4 bytes a pixel";

    // The same from a BMP 3 pixels wide, whose rows carry padding.
    Bytes rgb;
    // Three pixels a row give 9 bytes padded to 12, so the converter must step over the padding.
    for ( int r = 255; r >= 0; r-- ) {  // the file's first row is the picture's bottom
        rgb.insert( rgb.end(), { (uint8_t)r, (uint8_t)( 255 - r ), (uint8_t)( r / 2 ), 9, 9, 9, 8, 8, 8 } );
    }
    // The file's first row is r = 255, the same bottom row as the PNG's, so both yield the same
    // ramp.
    WriteFileBytes( Path( "ramp.bmp" ), MakeBmp( 3, 256, rgb ) );
    TextString bmp( Path( "ramp.bmp" ) ), bmp_ramp( Path( "ramp_bmp.lut" ) );
    ASSERT_EQ( SUCCESS, PaletteConvertRampPngToRamp( &bmp.s, &bmp_ramp.s ) );
    EXPECT_EQ( expected, TestReadBytes( bmp_ramp.str() ) ) << "BMP rows with padding";

    // The ramp file loads as a palette.
    Palette palette;
    PaletteInit( &palette );
    PaletteCreate( &palette );
    ASSERT_EQ( SUCCESS, PaletteLoadRamp( &palette, &ramp.s ) );
    // 768 bytes = 256 entries of R, G, B; the palette's precomputed colours must equal the ramp
    // file byte for byte.
    EXPECT_EQ( 0, memcmp( expected.data(), palette.precomputed_colors.elements, 768 ) );
    PaletteDestroy( &palette );
}

TEST_F( ImageTest, RampImageOfTheWrongHeightIsRefused ) {
    // A 1 x 255 grey image, one row short of the 256 the converter needs.
    PngLayout layout = { 1, 255, 8, 0, Bytes( 255, 3 ), 1 };
    WriteFileBytes( Path( "short.png" ), MakePng( layout ) );
    TextString image( Path( "short.png" ) ), ramp( Path( "short.lut" ) );
    // The return code 1 reports the refusal, and no ramp file may be written.
    EXPECT_EQ( 1, PaletteConvertRampPngToRamp( &image.s, &ramp.s ) );
    EXPECT_FALSE( std::filesystem::exists( ramp.str() ) );
    TextString missing( Path( "missing.png" ) );
    // A missing image is refused the same way, with code 1 and no file.
    EXPECT_EQ( 1, PaletteConvertRampPngToRamp( &missing.s, &ramp.s ) ) << "a missing image converts";
    EXPECT_FALSE( std::filesystem::exists( ramp.str() ) );
}

}  // namespace
