// The fonts: pixel sizes that follow the used screen height, glyph atlases
// built from rendered bitmaps, the limits a rendered glyph must keep, the
// shipped faces at four screen heights read back from the GPU, the messages of
// damaged or missing fonts, face selection with its shadow, reload on resize,
// and a face's serialized form. The program runs on a virtual display of its
// own; the cases that need no GL run without it.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_text_measure.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"
#include "test_altered_data.h"
#include "test_gal_layer_support.h"
#include "test_gal_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Bytes the calling thread holds through the tracked allocator.
int64_t BytesInUse() {
    // Both counters only grow, so their difference is what the thread still holds now. The casts
    // make the result signed 64-bit, so a before-and-after difference can come out negative
    // instead of wrapping.
    const thread_descriptor_t *d = &thread_descriptors[ MThreadGetId() ];
    return (int64_t)d->allocated_bytes - (int64_t)d->released_bytes;
}

// The glyph array holds code points 32 to 126 from index 0, so ' ' is entry 0, 'A' (65) is entry
// 33 and '~' (126) is entry 94. Only those 95 code points index inside it.
const glyph_metrics_t &Glyph( const RenderedFace *face, uint32_t code_point ) {
    return MARRAY_AT( &face->glyphs, glyph_metrics_t, code_point - 32 );
}

// --- Pixel size ----------------------------------------------------------------

TEST( FontPixelSize, FollowsTheUsedHeightRoundedAndClamped ) {
    // Each row expects the size to be 34 × used_height / 1080, rounded half up and clamped to
    // 10..216, and the scale to be the rounded size over the clamped one. Pixel size times scale
    // then gives back the rounded size. For example, 300 gives 9.44, which rounds to 9 and clamps
    // to 10, so the scale is 9 / 10 = 0.9.
    struct Row {
        const char *fault;
        int32_t used_height;
        int32_t pixel_size;
        double size_scale;
    } rows[] = {
        { "the reference height gives the reference size", 1080, 34, 1.0 },
        { "22.67 rounds half up to 23", 720, 23, 1.0 },
        { "twice the height, twice the size", 2160, 68, 1.0 },
        { "9 is clamped up to 10 and the scale makes up for it", 300, 10, 0.9 },
        { "0 becomes 1 before the clamp, so no zero scale", 0, 10, 0.1 },
        { "251.85 rounds to 252, clamped to 216", 8000, 216, 252.0 / 216.0 },
    };
    // The scale is compared exactly, so expected values are written as the same quotients (252.0 /
    // 216.0) and not as rounded decimals.
    for ( const Row &row : rows ) {
        // The -1 starting values make an output that the call never writes fail the comparison.
        int32_t pixel_size = -1;
        double size_scale = -1.0;
        FontPixelSize( 34, row.used_height, &pixel_size, &size_scale );
        EXPECT_EQ( pixel_size, row.pixel_size ) << row.fault;
        EXPECT_EQ( size_scale, row.size_scale ) << row.fault;
    }
}

// --- Atlas from staged bitmaps, no engine -------------------------------------------

// A constructed face of the given mode, without any font file.
struct BareFace {
    RenderedFace face;
    // The mode is written after RenderedFaceCreateCustom, so the value passed here is the one the
    // test works with.
    explicit BareFace( uint8_t sdf ) {
        RenderedFaceInit( &face );
        EXPECT_EQ( RenderedFaceCreateCustom( &face ), SUCCESS );
        face.sdf = sdf;
    }
    // Because destruction is tied to scope, the face is also destroyed when an ASSERT leaves the
    // test early.
    ~BareFace() { RenderedFaceDestroy( &face ); }
};

// A rendered glyph as the engine's slot would hold it: whole-pixel advance,
// no deltas, 8-bit grey, rows tightly packed.
font_rendered_glyph_t SlotGlyph( uint32_t width, uint32_t rows, int32_t top, const std::vector<uint8_t> &pixels,
                                 bool sdf ) {
    // Zero-initialising leaves the left and right side-bearing deltas at 0, which the limits test
    // shows a glyph must have.
    font_rendered_glyph_t g = {};
    g.gray = true;
    g.width = width;
    g.rows = rows;
    g.pitch = (int32_t)width;
    // Distance-field slots report 255 grey levels and plain ones 256. The limits test shows that a
    // count that does not match the face's mode is refused.
    g.num_grays = sdf ? 255 : 256;
    // Every glyph gets left 1, which is why 'A' is expected to keep left 1 in the measures.
    g.left = 1;
    g.top = top;
    // The advance is in FreeType's 26.6 fixed point: 64 × 20 = 1280 is exactly 20 pixels. The
    // limits test's 1300 is 20.3 pixels, so it is refused as sub-pixel.
    g.advance_x = 64 * 20;
    // The glyph only points into the caller's vector. The vector must outlive every use of the
    // glyph.
    g.buffer = pixels.data();
    return g;
}

TEST( FontAtlas, CellsStackBottomRowFirstInFourEqualChannels ) {
    TestCoreUp();
    BareFace bare( 1 );
    RenderedFace *face = &bare.face;
    // The same staging buffer goes to every FontTakeRenderedGlyph call and then to FontFillAtlas,
    // which builds the atlas from it.
    std::vector<uint8_t> staging( FONT_STAGING_BYTES );
    // 'A' is the widest (30) and tallest (40); every other glyph is 5 x 6;
    // the space has no bitmap. Byte (row y, column x) of 'A' is
    // (30 y + x) mod 251 + 1, never 0.
    std::vector<uint8_t> big( 30 * 40 ), small( 5 * 6, 200 );
    // The formula never yields 0, so any 0 read from the atlas is a byte the fill set to empty,
    // not a bitmap byte. Row 39, column 0 is 1170 mod 251 + 1 = 167.
    for ( int y = 0; y < 40; y++ ) {
        for ( int x = 0; x < 30; x++ ) {
            big[ y * 30 + x ] = (uint8_t)( ( 30 * y + x ) % 251 + 1 );
        }
    }
    // The measures gather across all 95 takes and become the face's measures only in
    // FontSetFaceMeasures.
    font_measures_t measures = {};
    Text name( "data\\fonts\\test.woff2" );
    Text error;
    // The index is code point − 32: index 0 is the space with a 0 × 0 bitmap, and 33 is 'A'. Every
    // other glyph has 6 rows with top 12, so its bottom is 12 − 6 + 1 = 7. 'A' has bottom 30 − 40
    // + 1 = −9, the lowest.
    for ( int32_t i = 0; i < 95; i++ ) {
        font_rendered_glyph_t g = i == 0    ? SlotGlyph( 0, 0, 0, small, true )
                                  : i == 33 ? SlotGlyph( 30, 40, 30, big, true )
                                            : SlotGlyph( 5, 6, 12, small, true );
        ASSERT_EQ( FontTakeRenderedGlyph( face, &measures, i, &g, staging.data(), &name.s, &error.s ), SUCCESS );
        ASSERT_EQ( error.str(), "" ) << "glyph " << i;
    }
    // With 8 passed here, the expectations trace as text_height = top_max − 16 − bottom_min + 1 =
    // 30 − 16 + 9 + 1 = 24, and baseline_offset = −(8 + bottom_min) = −(8 − 9) = 1.
    FontSetFaceMeasures( face, &measures, 8 );
    EXPECT_EQ( face->atlas_width, 30 );
    // One cell per glyph stacked in a single column: 95 cells of the tallest bitmap (40 rows) give
    // 3800 rows, and the widest bitmap (30) sets the width.
    EXPECT_EQ( face->atlas_height, 3800 );
    EXPECT_EQ( face->glyph_width_min, 5 );
    EXPECT_EQ( face->glyph_height_max, 40 );
    EXPECT_EQ( face->advance_min, 20 );
    EXPECT_EQ( face->glyph_top_max, 30 );
    EXPECT_EQ( face->glyph_bottom_min, -9 ) << "'A': top 30, 40 rows";
    EXPECT_EQ( face->text_height, 24 ) << "30 - 16 + 9 + 1";
    EXPECT_EQ( face->baseline_offset, 1 ) << "-(8 - 9)";
    EXPECT_EQ( Glyph( face, 'A' ).bottom, -9 );
    EXPECT_EQ( Glyph( face, 'A' ).left, 1 );
    EXPECT_EQ( Glyph( face, 'A' ).advance, 20 );
    EXPECT_EQ( Glyph( face, ' ' ).width, 0 );
    EXPECT_EQ( Glyph( face, ' ' ).advance, 20 ) << "the space keeps its advance";

    // Prefilling with 0xEE means every probe expecting 0 proves the fill itself zeroes the unused
    // parts of cells. Untouched bytes would read 0xEE.
    std::vector<uint8_t> atlas( 30 * 3800 * 4, 0xEE );
    FontFillAtlas( face, staging.data(), atlas.data() );
    // The atlas is row-major RGBA: 30 texels to a row, 4 bytes to a texel.
    auto pixel = [ & ]( int32_t row, int32_t column, int32_t channel ) {
        return atlas[ ( (size_t)row * 30 + column ) * 4 + channel ];
    };
    // 'A' occupies rows 33 × 40 = 1320 to 1359, stored upside down. Its cell's first row holds
    // bitmap row 39 (167), and its last row holds bitmap row 0, which is 1. The 5 × 6 glyph '!'
    // sits at rows 40..45 and columns 0..4, so row 46 and column 5 stay empty. '@' ends at row
    // 1319.
    struct Probe {
        const char *fault;
        int32_t row, column;
        uint8_t value;
    } probes[] = {
        { "'A' starts at row 33 x 40 with its bottom bitmap row (39: 1170 mod 251 + 1)", 1320, 0, 167 },
        { "the bottom row's last column (1199 mod 251 + 1)", 1320, 29, 196 },
        { "the cell's last row holds the bitmap's top row", 1359, 0, 1 },
        { "the space's cell stays zero", 0, 0, 0 },
        { "the space's cell stays zero to its end", 39, 29, 0 },
        { "a narrow glyph leaves the rest of its row zero", 40, 5, 0 },
        { "a short glyph leaves the rows above it zero", 46, 0, 0 },
        { "a narrow glyph's bitmap is in its cell", 40, 4, 200 },
        { "'@' (32) ends just before 'A'", 1319, 0, 0 },
    };
    for ( const Probe &p : probes ) {
        // The fill writes the same byte into all four channels, so each probe is checked in every
        // channel.
        for ( int32_t channel = 0; channel < 4; channel++ ) {
            EXPECT_EQ( pixel( p.row, p.column, channel ), p.value ) << p.fault << ", channel " << channel;
        }
    }
}

TEST( FontAtlas, RenderedGlyphLimits ) {
    TestCoreUp();
    std::vector<uint8_t> staging( FONT_STAGING_BYTES );
    // 336 × 336 bytes cover every row's bitmap, including 335-by-10 shapes and a pitch widened by
    // 2.
    std::vector<uint8_t> pixels( 336 * 336, 9 );
    const std::string prefix = "Error while reading font 'data\\fonts\\test.woff2': ";
    struct Row {
        const char *fault;
        uint8_t sdf;
        uint32_t width, rows;
        int64_t advance_x, lsb_delta, rsb_delta;
        int32_t num_grays_change, pitch_change;
        bool gray;
        const char *message;
    } rows[] = {
        { "334 wide and tall is the largest that loads", 1, 334, 334, 1280, 0, 0, 0, 0, true, "" },
        { "335 wide is too large", 1, 335, 10, 1280, 0, 0, 0, 0, true, "glyphs are too large" },
        { "335 tall is too large", 0, 10, 335, 1280, 0, 0, 0, 0, true, "glyphs are too large" },
        { "an advance of 1300 is not a whole pixel", 1, 10, 10, 1300, 0, 0, 0, 0, true, "sub-pixel positioning found" },
        { "an lsb delta of 1", 1, 10, 10, 1280, 1, 0, 0, 0, true, "sub-pixel positioning found" },
        { "an rsb delta of -1", 0, 10, 10, 1280, 0, -1, 0, 0, true, "sub-pixel positioning found" },
        { "256 grey levels on a distance-field face", 1, 10, 10, 1280, 0, 0, 1, 0, true,
          "unexpected rendered glyph properties" },
        { "255 grey levels on a plain face", 0, 10, 10, 1280, 0, 0, -1, 0, true,
          "unexpected rendered glyph properties" },
        { "a padded row", 1, 10, 10, 1280, 0, 0, 0, 2, true, "unexpected rendered glyph properties" },
        { "not 8-bit grey", 0, 10, 10, 1280, 0, 0, 0, 0, false, "unexpected rendered glyph properties" },
        { "no bitmap needs no grey levels", 1, 0, 0, 1280, 0, 0, 7, 3, false, "" },
    };
    for ( const Row &row : rows ) {
        BareFace bare( row.sdf );
        // Glyph index 7 is code point 39, which is what the width check below reads back.
        font_rendered_glyph_t g = SlotGlyph( row.width, row.rows, 5, pixels, row.sdf != 0 );
        g.advance_x = row.advance_x;
        g.lsb_delta = row.lsb_delta;
        g.rsb_delta = row.rsb_delta;
        // The change is applied to the default for the row's mode: +1 turns a distance field's 255
        // into 256, and −1 turns a plain face's 256 into 255.
        g.num_grays += row.num_grays_change;
        // A pitch above the width means padded rows, which the take refuses.
        g.pitch += row.pitch_change;
        g.gray = row.gray;
        font_measures_t measures = {};
        Text name( "data\\fonts\\test.woff2" );
        Text error;
        // A refused glyph still returns SUCCESS. The refusal is reported only through the error
        // text, which is why the text is checked for every row.
        ASSERT_EQ( FontTakeRenderedGlyph( &bare.face, &measures, 7, &g, staging.data(), &name.s, &error.s ), SUCCESS );
        // An empty message means the glyph must be taken with no error text. Otherwise the text is
        // the prefix with the file name, followed by the reason.
        EXPECT_EQ( error.str(), row.message[ 0 ] ? prefix + row.message : "" ) << row.fault;
        // A refused glyph is not taken.
        EXPECT_EQ( Glyph( &bare.face, 39 ).width, row.message[ 0 ] ? 0 : (int32_t)row.width ) << row.fault;
    }
}

TEST( FontEngineErrors, TextsComeFromTheEnginesListOrNameTheCode ) {
    struct Row {
        int32_t code;
        const char *text;
    } rows[] = {
        { 0x00, "no error" },
        { 0x01, "cannot open resource" },
        { 0x02, "unknown file format" },
        { 0x40, "out of memory" },
        { 0xFF, "FreeType error 0xFF" },
        { 0x1234, "FreeType error 0x1234" },
    };
    for ( const Row &row : rows ) {
        char text[ 64 ];
        // Codes in FreeType's list get its text. Any other code gets "FreeType error 0x" followed
        // by uppercase hex with no fixed width, as 0xFF and 0x1234 show. The buffer size is passed
        // so the text is bounded by it.
        FontEngineErrorText( row.code, text, (int32_t)sizeof( text ) );
        EXPECT_STREQ( text, row.text ) << row.code;
    }
}

// --- Selection and draw scale, on faces set by hand ---------------------------------

class FontSelectTest : public CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The array is created with the face class methods so that FontManagerDestroy in TearDown
        // can destroy its elements.
        ASSERT_EQ( MArrayCreate( &font_manager.rendered_faces, (int32_t)sizeof( RenderedFace ),
                                 &rendered_face_class_methods ),
                   SUCCESS );
        ASSERT_EQ( MArrayAppendManyEmpty( &font_manager.rendered_faces, 3 ), SUCCESS );
        const uint8_t sdf[ 3 ] = { 1, 1, 0 };
        // Faces 0 and 1 are distance fields and face 2 is plain. All three have size 34 and a 30 ×
        // 3800 atlas, so the shadow offsets below can be traced by hand.
        for ( int32_t i = 0; i < 3; i++ ) {
            RenderedFace *face = FontManagerGetRenderedFaceByIndex( i );
            face->sdf = sdf[ i ];
            face->pixel_size = 34;
            face->atlas_width = 30;
            face->atlas_height = 3800;
        }
    }
    // ScreenRefInit resets the shared screen reference, which the draw-scale rows change, so later
    // tests start from its initial state.
    void TearDown() override {
        FontManagerDestroy();
        ScreenRefInit( &client.screen_ref );
    }
};

TEST_F( FontSelectTest, ShadowFollowsTheFacesMode ) {
    // The shadow offset is 5% of the pixel size measured in atlas units: 0.05 × 34 = 1.7 pixels,
    // which is 1.7 / 30 = 0.05667 across and −1.7 / 3800 = −0.000447 down.
    FontManagerSelectFace( 0, true );
    EXPECT_EQ( print_state.face_index, 0 );
    EXPECT_EQ( print_state.uniforms.shadow_alpha, 1.0f );
    EXPECT_NEAR( print_state.uniforms.shadow_offset[ 0 ], 0.05667, 5e-6 ) << "5% of 34 pixels across 30";
    EXPECT_NEAR( print_state.uniforms.shadow_offset[ 1 ], -0.000447, 5e-7 ) << "5% of 34 pixels down 3800";
    EXPECT_EQ( print_state.uniforms.shadow_color[ 0 ], 0.0f );

    // Selecting without a shadow on a distance field sets the alpha to 0 and leaves the offset and
    // colour as the last selection set them.
    FontManagerSelectFace( 1, false );
    EXPECT_EQ( print_state.face_index, 1 );
    EXPECT_EQ( print_state.uniforms.shadow_alpha, 0.0f ) << "a distance field without shadow";
    EXPECT_NEAR( print_state.uniforms.shadow_offset[ 0 ], 0.05667, 5e-6 ) << "values not named keep what they held";

    // A plain face always gets shadow alpha −1, whatever is asked. The font program rows show −1
    // makes it draw coverage only, with no shadow.
    for ( bool shadow : { true, false } ) {
        FontManagerSelectFace( 2, shadow );
        EXPECT_EQ( print_state.face_index, 2 );
        EXPECT_EQ( print_state.uniforms.shadow_alpha, -1.0f ) << "a plain face, shadow " << shadow;
    }
}

TEST_F( FontSelectTest, DrawScaleFollowsTheUsedHeight ) {
    // Face 1 is a distance field; draw_scale is its size_scale × used_height / load_screen_height.
    RenderedFace *face = FontManagerGetRenderedFaceByIndex( 1 );
    struct Row {
        const char *fault;
        int32_t load_height, used_height;
        double size_scale;
        float draw_scale;
    } rows[] = {
        { "the height it was loaded for", 1080, 1080, 1.0, 1.0f },
        { "a taller screen before the reload", 720, 1080, 1.0, 1.5f },
        { "a clamped face keeps its scale", 300, 600, 0.9, 1.8f },
        { "loaded at height 0: its own scale, no division by zero", 0, 1080, 0.1, 0.1f },
    };
    // Worked through the rows: 1.0 × 1080 / 720 = 1.5, and 0.9 × 600 / 300 = 1.8. A load height of
    // 0 yields just the face's size_scale, 0.1.
    for ( const Row &row : rows ) {
        face->load_screen_height = row.load_height;
        face->size_scale = row.size_scale;
        // Only the height enters the expected values. The width is kept at 16:9 of it, for example
        // 1920 for 1080.
        ScreenRefUpdate( &client.screen_ref, row.used_height * 16 / 9, row.used_height );
        RenderedFaceRefreshDrawScale( face );
        EXPECT_EQ( face->draw_scale, row.draw_scale ) << row.fault;
    }
}

// --- Serialized form -----------------------------------------------------------------

TEST( RenderedFaceForm, TruncatedOrLyingInputIsRefusedWithoutAllocating ) {
    TestCoreUp();
    BareFace bare( 1 );
    bare.face.pixel_size = 34;
    bare.face.size_scale = 0.9;
    Text name( "data\\fonts\\oxygen.woff2" );
    // The name is "data\fonts\oxygen.woff2", which is 23 characters. That is why the serialized
    // form ends with a length of 23, 23 bytes and a NUL.
    ASSERT_EQ( MStringCopy( &bare.face.font_name, &name.s ), SUCCESS );
    MArray bytes;
    // Element size 1 makes this a plain byte buffer.
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( RenderedFaceSerialize( &bare.face, &bytes ), SUCCESS );
    // 97 bytes of scalars (with the glyph count at 80 and the element size at 84) are followed by
    // 95 records of 20 bytes, the 4-byte name length at 97 + 1900 = 1997, the 23 name bytes and a
    // NUL.
    ASSERT_EQ( MArraySize( &bytes ), 2025 ) << "101 + 20 x 95 + 23 + 1";
    EXPECT_EQ( MArrayUint8LoadUint32( (uint8_t *)bytes.elements + 80 ), 95u );
    EXPECT_EQ( MArrayUint8LoadUint32( (uint8_t *)bytes.elements + 84 ), 20u );
    EXPECT_EQ( MArrayUint8LoadUint32( (uint8_t *)bytes.elements + 1997 ), 23u ) << "the name's length at 97 + 20n";

    // Each row keeps a prefix of the good bytes. When patch_at is not −1, it also overwrites one
    // 32-bit field with a value the rest of the bytes cannot back.
    struct Row {
        const char *fault;
        int32_t keep;          // bytes kept
        int32_t patch_at = -1;  // an int32 written over
        int32_t patch = 0;
    } rows[] = {
        { "nothing", 0 },
        { "cut in the scalars", 50 },
        { "cut after the count", 88 },
        { "cut in the glyphs", 1000 },
        { "cut before the name", 2000 },
        { "the name's NUL missing", 2024 },
        { "a glyph count that is not 95", 2025, 80, 96 },
        { "an element size that is not 20", 2025, 84, 24 },
        { "a count that would need gigabytes", 2025, 80, 100000000 },
        { "a name longer than the bytes left", 2025, 1997, 30 },
        { "a negative name length", 2025, 1997, -2 },
    };
    for ( const Row &row : rows ) {
        MArray damaged;
        MArrayCreate( &damaged, 1, NULL );
        ASSERT_EQ( MArrayAppendManyEmpty( &damaged, row.keep ), SUCCESS );
        // With zero bytes kept, no copy is made at all.
        if ( row.keep > 0 ) {
            memcpy( damaged.elements, bytes.elements, (size_t)row.keep );
        }
        if ( row.patch_at >= 0 ) {
            // The cast keeps the bits of −2, so the reader meets the same 32-bit pattern that a
            // negative length would have.
            MArrayUint8StoreUint32( (uint8_t *)damaged.elements + row.patch_at, (uint32_t)row.patch );
        }
        RenderedFace face;
        RenderedFaceInit( &face );
        // Taking the allocation count before deserialising shows that each refusal comes before
        // any allocation. A claimed 100,000,000 glyphs never gets memory requested for it.
        const int32_t allocations = thread_descriptors[ MThreadGetId() ].allocation_count;
        int32_t cursor = 0;
        // valid starts true, so the deserialiser must clear it itself for the row to pass.
        bool valid = true;
        // Damaged input still returns SUCCESS and is reported only through valid.
        EXPECT_EQ( RenderedFaceDeserialize( &face, &damaged, &cursor, &valid ), SUCCESS ) << row.fault;
        EXPECT_FALSE( valid ) << row.fault;
        EXPECT_EQ( thread_descriptors[ MThreadGetId() ].allocation_count, allocations )
            << row.fault << ": allocated on a claim";
        // Destroy must work on a face left as RenderedFaceInit made it.
        RenderedFaceDestroy( &face );
        MArrayDestroy( &damaged );
    }
    MArrayDestroy( &bytes );
}

// --- On the GPU ---------------------------------------------------------------------

// The texture manager and the client's manifest over a data folder (the
// repository's or an altered copy), run from that folder as the game runs.
class FontGpuTest : public ::testing::Test {
  protected:
    // The working folder is saved because Start changes into the data root, so that the manifest's
    // relative paths resolve as they do in the game.
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        char here[ 4096 ];
        ASSERT_NE( getcwd( here, sizeof( here ) ), nullptr );
        previous_folder_ = here;
    }
    void Start( const std::string &root, int32_t width, int32_t height ) {
        // The manifest is created before the texture manager, which takes it. The screen reference
        // is set last, for FontManagerCreate to read.
        ASSERT_EQ( chdir( root.c_str() ), 0 );
        ManifestInit( &client.manifest );
        Text list( "data\\manifest.txt" );
        ASSERT_EQ( ManifestCreate( &client.manifest, &list.s ), SUCCESS );
        TextureManagerInit( tm() );
        ASSERT_EQ( TextureManagerCreate( tm(), &client.manifest ), SUCCESS );
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, width, height );
        started_ = true;
    }
    // Stop runs before the folder is restored. previous_folder_ stays empty when SetUp returned
    // before reading it, and then no change is made.
    void TearDown() override {
        Stop();
        if ( !previous_folder_.empty() ) {
            EXPECT_EQ( chdir( previous_folder_.c_str() ), 0 );
        }
    }
    // Everything of Start given back; every atlas must have been released.
    void Stop() {
        // The texture-add hook is cleared even when nothing was started, so a hook set by one test
        // does not carry into the next.
        FontManagerSetTextureAddStep( nullptr );
        if ( started_ ) {
            started_ = false;
            // Fonts are destroyed before the usage check, so every atlas should have given its
            // texture use back. Then the texture manager goes, and the manifest last.
            FontManagerDestroy();
            for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
                EXPECT_EQ( Usage( i ), 0 ) << "texture " << i << " is still held";
            }
            TextureManagerDestroy( tm() );
            ManifestDestroy( &client.manifest );
            ScreenRefInit( &client.screen_ref );
        }
    }
    static texture_manager_t *tm() { return &GalSingleton.texture_manager; }
    static int32_t Usage( int32_t id ) { return TextureManagerSlot( tm(), id )->trc_texture_usage; }
    static RenderedFace *Face( int32_t i ) { return FontManagerGetRenderedFaceByIndex( i ); }
    // The atlas as the GPU holds it.
    static std::vector<uint8_t> ReadAtlas( const RenderedFace *face ) {
        // Four bytes per texel. Pack alignment 1 keeps the read-back rows tightly packed, matching
        // the vector's size.
        std::vector<uint8_t> pixels( (size_t)face->atlas_width * face->atlas_height * 4 );
        // The face's texture id is mapped through its texture-manager slot to the GL texture name.
        glBindTexture( GL_TEXTURE_2D, TextureManagerSlot( tm(), face->texture_id )->gl_texture_id );
        glPixelStorei( GL_PACK_ALIGNMENT, 1 );
        glGetTexImage( GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data() );
        glBindTexture( GL_TEXTURE_2D, 0 );
        EXPECT_EQ( glGetError(), (GLenum)GL_NO_ERROR );
        return pixels;
    }
    std::string previous_folder_;
    bool started_ = false;
};

// The engine's own bitmap of a code point, rendered apart from the game.
struct EngineGlyph {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, rows = 0;
};

EngineGlyph RenderWithEngine( const char *file, uint32_t pixel_size, bool sdf, float embolden, uint32_t c ) {
    EngineGlyph out;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ( FT_Init_FreeType( &library ), 0 );
    // The engine's "sdf" module takes a spread property. The bytes compare equal only if it
    // matches the spread the game renders with.
    int spread = 8;
    EXPECT_EQ( FT_Property_Set( library, "sdf", "spread", &spread ), 0 );
    EXPECT_EQ( FT_New_Face( library, file, 0, &face ), 0 ) << file;
    if ( face != nullptr ) {
        EXPECT_EQ( FT_Set_Pixel_Sizes( face, pixel_size, pixel_size ), 0 );
        EXPECT_EQ( FT_Load_Glyph( face, FT_Get_Char_Index( face, c ), FT_LOAD_DEFAULT ), 0 );
        // Any nonzero embolden emboldens by 64 units, one pixel in 26.6, on both axes. The face's
        // amount is not otherwise used.
        if ( embolden != 0.0f ) {
            EXPECT_EQ( FT_Outline_EmboldenXY( &face->glyph->outline, 64, 64 ), 0 );
        }
        EXPECT_EQ( FT_Render_Glyph( face->glyph, sdf ? FT_RENDER_MODE_SDF : FT_RENDER_MODE_NORMAL ), 0 );
        out.width = face->glyph->bitmap.width;
        out.rows = face->glyph->bitmap.rows;
        // The copy takes width × rows bytes, so it expects tightly packed rows, the same rule the
        // game's glyph check enforces.
        out.pixels.assign( face->glyph->bitmap.buffer, face->glyph->bitmap.buffer + out.width * out.rows );
        // The face is freed before its library.
        FT_Done_Face( face );
    }
    FT_Done_FreeType( library );
    return out;
}

TEST_F( FontGpuTest, ShippedFacesLoadAtEveryScreenHeight ) {
    struct Row {
        int32_t width, height;
        int32_t pixel_size;
    } rows[] = { { 480, 300, 10 }, { 1200, 675, 21 }, { 1920, 1080, 34 }, { 14000, 8000, 216 } };
    // One Start serves every row; each row then only changes the screen height and creates and
    // destroys the font manager.
    Start( TestSourceDir(), rows[ 0 ].width, rows[ 0 ].height );
    const char *files[ 3 ] = { "data/fonts/oxygen-mono.woff2", "data/fonts/oxygen.woff2", "data/fonts/cinzel.woff2" };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.height );
        ScreenRefUpdate( &client.screen_ref, row.width, row.height );
        Text error;
        // The count is taken before each create, so the check after the destroy covers one full
        // cycle.
        const int64_t before = BytesInUse();
        ASSERT_EQ( FontManagerCreate( &error.s ), SUCCESS );
        ASSERT_EQ( error.str(), "" );
        ASSERT_EQ( MArraySize( &font_manager.rendered_faces ), 3 );
        // After creation, face 1 is selected, and with a shadow, since its shadow alpha is 1.
        EXPECT_EQ( print_state.face_index, 1 );
        EXPECT_EQ( print_state.uniforms.shadow_alpha, 1.0f );
        for ( int32_t i = 0; i < 3; i++ ) {
            const RenderedFace *face = Face( i );
            SCOPED_TRACE( i );
            if ( row.pixel_size < 216 ) {
                EXPECT_EQ( face->pixel_size, row.pixel_size );
            } else {
                // 216 pixels make a column of cells taller than many GPUs
                // take (16,384 rows on the virtual display's): the face is
                // rendered smaller and its scale keeps the size asked for.
                GLint rows_max = 0;
                glGetIntegerv( GL_MAX_TEXTURE_SIZE, &rows_max );
                EXPECT_LE( face->pixel_size, 216 );
                EXPECT_LE( face->atlas_height, rows_max );
                // However small the face is rendered, size times scale must still give the 252
                // that 8000 rows ask for.
                EXPECT_NEAR( face->pixel_size * face->size_scale, 252.0, 1e-9 );
            }
            EXPECT_EQ( face->load_screen_height, row.height );
            EXPECT_EQ( MArraySize( &face->glyphs ), 95 );
            EXPECT_EQ( Glyph( face, ' ' ).width, 0 );
            EXPECT_EQ( Glyph( face, ' ' ).height, 0 );
            EXPECT_GT( Glyph( face, ' ' ).advance, 0 );
            EXPECT_EQ( face->atlas_height, 95 * face->glyph_height_max );
            EXPECT_EQ( face->atlas_width, face->glyph_width_max );
            // The same formulas the bare atlas case traced by hand must hold for each shipped
            // face.
            EXPECT_EQ( face->text_height, face->glyph_top_max - 16 - face->glyph_bottom_min + 1 );
            EXPECT_EQ( face->baseline_offset, -( 8 + face->glyph_bottom_min ) );
            EXPECT_EQ( face->line_gap, face->line_height - face->text_height );
            EXPECT_EQ( face->size_ref, 34 );
            EXPECT_NE( face->texture_id, TEXTURE_ID_INVALID );
            // Each face holds exactly one use of its atlas texture, which Stop expects to see
            // released.
            EXPECT_EQ( Usage( face->texture_id ), 1 );
        }
        // The monospaced face: every advance the same, blank included.
        for ( uint32_t c = 32; c <= 126; c++ ) {
            // The space's advance is included, so a monospaced face must give blank and glyph the
            // same step.
            EXPECT_EQ( Glyph( Face( 0 ), c ).advance, Face( 0 )->advance_max ) << (char)c;
        }
        // Drawing reads the atlas: each face's 'A', 'g' and '~' as the engine
        // renders them, flipped, in their cells.
        for ( int32_t i = 0; i < 3 && row.height <= 1080; i++ ) {
            const RenderedFace *face = Face( i );
            const std::vector<uint8_t> atlas = ReadAtlas( face );
            for ( uint32_t c : { 'A', 'g', '~' } ) {
                EngineGlyph engine =
                    RenderWithEngine( files[ i ], (uint32_t)face->pixel_size, face->sdf != 0, face->embolden, c );
                ASSERT_EQ( (int32_t)engine.width, Glyph( face, c ).width ) << files[ i ] << " " << (char)c;
                ASSERT_EQ( (int32_t)engine.rows, Glyph( face, c ).height );
                // A glyph's cell starts at row (c − 32) × glyph_height_max. Atlas row y of the
                // cell holds engine row rows − 1 − y, as the bare atlas case showed.
                const size_t cell = (size_t)( c - 32 ) * face->glyph_height_max;
                int32_t wrong = 0;
                for ( uint32_t y = 0; y < engine.rows; y++ ) {
                    for ( uint32_t x = 0; x < engine.width; x++ ) {
                        const uint8_t expect = engine.pixels[ ( engine.rows - 1 - y ) * engine.width + x ];
                        const uint8_t *p = &atlas[ ( ( cell + y ) * face->atlas_width + x ) * 4 ];
                        // Mismatching texels are counted, not asserted one by one, so a wrong
                        // glyph gives one message.
                        wrong += p[ 0 ] != expect || p[ 1 ] != expect || p[ 2 ] != expect || p[ 3 ] != expect;
                    }
                }
                EXPECT_EQ( wrong, 0 ) << files[ i ] << " '" << (char)c << "'";
            }
        }
        FontManagerDestroy();
        // Up to 4096 bytes may stay allocated across a cycle; a staging buffer or atlas would
        // exceed that.
        EXPECT_LT( BytesInUse() - before, 4096 ) << "a staging buffer or atlas was kept";
    }
}

TEST_F( FontGpuTest, MeasuringReadsTheLoadedAdvances ) {
    Start( TestSourceDir(), 1920, 1080 );
    Text error;
    ASSERT_EQ( FontManagerCreate( &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    RenderedFace *mono = Face( 0 );
    // The advances view is taken after the draw scale is refreshed, so it carries the current
    // scale.
    RenderedFaceRefreshDrawScale( mono );
    const text_advances_t view = RenderedFaceAdvances( mono );
    Text text( "abc de" );
    // "abc de" is six characters including the space, and every monospaced advance equals
    // advance_max at draw scale 1 (loaded and used at 1080).
    EXPECT_EQ( MStringWidthOffset( &text.s, &view ), 6 * mono->advance_max );
    // Taller than loaded for: the measure grows with the draw scale.
    ScreenRefUpdate( &client.screen_ref, 3840, 2160 );
    RenderedFaceRefreshDrawScale( mono );
    EXPECT_EQ( mono->draw_scale, 2.0f );
    const text_advances_t doubled = RenderedFaceAdvances( mono );
    EXPECT_EQ( MStringWidthOffset( &text.s, &doubled ), 12 * mono->advance_max );
}

TEST_F( FontGpuTest, FontProblemsStopCreationWithTheirMessages ) {
    struct Row {
        const char *fault;
        const char *message;
    } rows[] = {
        { "missing", "Error while reading font 'data\\fonts\\oxygen.woff2': cannot open resource" },
        { "random", "Error while reading font 'data\\fonts\\oxygen.woff2': unknown file format" },
        { "only_a", "Error while reading font 'data\\fonts\\oxygen.woff2': no glyph found for the question mark" },
        { "unlisted", "resource 'data\\fonts\\oxygen.woff2' not found in the manifest" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        // Each row works on its own copy of the data, with the fonts folder taken from the
        // repository.
        AlteredData data;
        data.MakeReal( "fonts" );
        const std::string fault = row.fault;
        std::string random( 5000, '\0' );
        // A fixed seed with xorshift steps writes the same 5000 bytes on every run.
        uint32_t state = 2463534242u;
        for ( char &c : random ) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = (char)state;
        }
        if ( fault == "missing" ) {
            std::filesystem::remove( data.Data() / "fonts" / "oxygen.woff2" );
        } else if ( fault == "random" ) {
            data.Write( "fonts/oxygen.woff2", random );
        } else if ( fault == "only_a" ) {
            std::filesystem::remove( data.Data() / "fonts" / "oxygen.woff2" );
            // The replacement font from the development data stands under the shipped name, so
            // only its glyph content differs.
            std::filesystem::copy_file( std::filesystem::path( TestSourceDir() ) / "dev_data/fonts/only_a.woff2",
                                        data.Data() / "fonts" / "oxygen.woff2" );
        } else {
            // Out of the manifest, and a file that would give another message
            // had it been opened.
            data.Write( "fonts/oxygen.woff2", random );
            std::string manifest = data.Read( "manifest.txt" );
            const std::string line = "data\\fonts\\oxygen.woff2\n";
            // The manifest line is removed as it is written there, with backslashes and a newline,
            // so the file is present on disk but no longer listed.
            manifest.erase( manifest.find( line ), line.size() );
            data.Write( "manifest.txt", manifest );
        }
        Start( data.Root(), 1920, 1080 );
        const int64_t before = BytesInUse();
        Text error;
        // A font problem does not fail creation. It is reported through the text, and the faces
        // after the failing one are not made.
        ASSERT_EQ( FontManagerCreate( &error.s ), SUCCESS );
        EXPECT_EQ( error.str(), row.message );
        // Face 0 loads first and fully, face 1 fails without an atlas, and face 2 is never
        // reached.
        ASSERT_EQ( MArraySize( &font_manager.rendered_faces ), 2 ) << "face 2 is not loaded";
        EXPECT_NE( Face( 0 )->texture_id, TEXTURE_ID_INVALID ) << "face 0 is complete";
        EXPECT_EQ( Face( 0 )->pixel_size, 34 );
        EXPECT_EQ( Face( 1 )->texture_id, TEXTURE_ID_INVALID ) << "face 1 has no atlas";
        EXPECT_EQ( print_state.face_index, -1 ) << "no face is selected";
        EXPECT_NE( font_manager.ft_library, nullptr ) << "the engine keeps running";
        FontManagerDestroy();
        EXPECT_LT( BytesInUse() - before, 4096 ) << "a staging buffer or atlas was kept";
        // Each row started in its own copy's folder, so it stops and returns to the saved folder
        // before the next row starts.
        Stop();
        ASSERT_EQ( chdir( previous_folder_.c_str() ), 0 );
    }
}

// Ignores its arguments and returns 1 on every call; the reload below then does not return
// SUCCESS.
int32_t RefusingAdd( const uint8_t *, int32_t, int32_t, int32_t *, int32_t ) {
    return 1;
}

TEST_F( FontGpuTest, ReloadFollowsTheResizeAndKeepsEachFacesOwnValues ) {
    // At 675 rows every face is 34 × 675 / 1080 = 21.25 pixels, rounded to 21, so the resize to
    // 1080 must change each size.
    Start( TestSourceDir(), 1200, 675 );
    Text error;
    ASSERT_EQ( FontManagerCreate( &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    int32_t old_ids[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        EXPECT_EQ( Face( i )->pixel_size, 21 ) << "34 x 675 / 1080 = 21.25";
        old_ids[ i ] = Face( i )->texture_id;
    }
    ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
    ASSERT_EQ( FontManagerReload( &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    // Faces 0 and 1 are distance fields and face 2 is plain and emboldened. These per-face values
    // must survive the reload.
    const uint8_t sdf[ 3 ] = { 1, 1, 0 };
    const float embolden[ 3 ] = { 0.0f, 0.0f, 1.0f };
    int32_t new_ids[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        SCOPED_TRACE( i );
        const RenderedFace *face = Face( i );
        EXPECT_EQ( face->pixel_size, 34 );
        EXPECT_EQ( face->load_screen_height, 1080 );
        EXPECT_EQ( face->size_ref, 34 ) << "the reload's size argument is not used";
        EXPECT_EQ( face->sdf, sdf[ i ] ) << "the reload's mode argument is not used";
        EXPECT_EQ( face->embolden, embolden[ i ] ) << "the reload's emboldening argument is not used";
        new_ids[ i ] = face->texture_id;
        for ( int32_t j = 0; j < 3; j++ ) {
            EXPECT_NE( new_ids[ i ], old_ids[ j ] ) << "a new atlas texture";
        }
        // Each old atlas's use is released, while each new one holds exactly one use.
        EXPECT_EQ( Usage( old_ids[ i ] ), 0 ) << "the old atlas is gone";
        EXPECT_EQ( Usage( new_ids[ i ] ), 1 );
    }
    // A texture manager that refuses the new atlas: the face keeps drawing
    // with the one it has.
    FontManagerSetTextureAddStep( RefusingAdd );
    ScreenRefUpdate( &client.screen_ref, 1200, 675 );
    EXPECT_NE( FontManagerReload( &error.s ), SUCCESS );
    EXPECT_EQ( Face( 0 )->texture_id, new_ids[ 0 ] );
    EXPECT_EQ( Face( 0 )->pixel_size, 34 ) << "the measures stay with the old atlas";
    EXPECT_EQ( Face( 0 )->atlas_height, 95 * Face( 0 )->glyph_height_max );
    EXPECT_EQ( Usage( new_ids[ 0 ] ), 1 );
}

TEST_F( FontGpuTest, AFaceRoundTripsThroughItsSerializedForm ) {
    Start( TestSourceDir(), 1920, 1080 );
    Text error;
    ASSERT_EQ( FontManagerCreate( &error.s ), SUCCESS );
    ASSERT_EQ( error.str(), "" );
    // Face 1 carries the same 23-character name as the bare face, so its serialized form has the
    // same 2025 bytes.
    const RenderedFace *face = Face( 1 );
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    ASSERT_EQ( RenderedFaceSerialize( face, &bytes ), SUCCESS );
    EXPECT_EQ( MArraySize( &bytes ), 2025 );

    // The byte count taken before deserialising measures exactly what the copy allocates.
    const int64_t before = BytesInUse();
    RenderedFace copy;
    RenderedFaceInit( &copy );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( RenderedFaceDeserialize( &copy, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, 2025 );
    EXPECT_TRUE( RenderedFaceIsEqual( &copy, face ) );
    // The copy's reported memory size must be the record itself plus the bytes the deserialiser
    // allocated for it.
    EXPECT_EQ( RenderedFaceMemorySize( &copy ), (int32_t)sizeof( RenderedFace ) + BytesInUse() - before )
        << "the memory size is what the record owns";
    // One field off is seen.
    MARRAY_AT( &copy.glyphs, glyph_metrics_t, 33 ).advance += 1;
    EXPECT_FALSE( RenderedFaceIsEqual( &copy, face ) );
    RenderedFaceDestroy( &copy );
    MArrayDestroy( &bytes );
}


// --- The font program's rules ---------------------------------------------------------

// The font program over a 64 x 1 atlas drawn across a 64 x 4 target, one
// texel to a pixel column; blending off, so the program's own output is read.
class FontProgramTest : public GalLayerTest {
  protected:
    // The atlas: every texel the given byte, or the left half `left` and the
    // right half `right`.
    Rgba Draw( uint8_t left, uint8_t right, const font_uniforms_t &uniforms, int32_t column ) {
        // The left half of the 64 texels (x < 32) gets left and the right half gets right, the
        // same byte in all four channels.
        int32_t id = -1;
        EXPECT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &id ) );
        std::vector<uint8_t> pixels( 64 * 4 );
        for ( int32_t x = 0; x < 64; x++ ) {
            memset( &pixels[ x * 4 ], x < 32 ? left : right, 4 );
        }
        {
            GlDrawGuard guard;
            // The id is also pushed to textures, so the fixture can release it.
            TextureManagerAdd2( &GalSingleton.texture_manager, pixels.data(), 64, 1, id, 6000 + id );
        }
        textures.push_back( id );
        TestToc toc;
        GalTocAllocateResources( &toc, true );
        EXPECT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, id ) );
        // The quad covers all of clip space with texture coordinates 0..1, so pixel column x
        // samples texel x.
        EXPECT_EQ( SUCCESS, GalAddQuadTxt( &toc, -1, 1, -1, 1, 0, 0, 1.0f, 1, 0, 1, 0, 1 ) );
        GalCommitTocData( &toc );
        OffscreenTarget target( 64, 4 );
        glClearColor( 0, 0, 0, 0 );
        glClear( GL_COLOR_BUFFER_BIT );
        glDisable( GL_BLEND );
        glDisable( GL_DEPTH_TEST );
        GalSingleton.bound_shader = PROGRAM_FONT;
        glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_FONT ) );
        glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
        // The first 64 bytes of the global matrices buffer take one 4 × 4 float matrix, set to the
        // identity so the quad is not moved.
        glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, identity_matrix );
        glBindBuffer( GL_UNIFORM_BUFFER, 0 );
        {
            GlDrawGuard guard;
            // The uniform block is passed as floats, so font_uniforms_t must match the program's
            // uniform layout.
            GalRenderToc( &toc, (const float *)&uniforms );
        }
        UnbindProgram();
        // Row 2 of the 4 rows is read; with a 1-row atlas every row shows the same texel.
        const Rgba pixel = ReadPixel( column, 2 );
        GalTocReleaseResources( &toc );
        GalAssertNoError();
        return pixel;
    }
    static font_uniforms_t Uniforms( float text_alpha, float shadow_alpha, float offset_x = 0.0f ) {
        font_uniforms_t u = {};
        // Red text and blue shadow let the read colour tell which of the two was drawn.
        u.text_color[ 0 ] = 1.0f;  // red text
        u.text_alpha = text_alpha;
        u.shadow_color[ 2 ] = 1.0f;  // blue shadow
        u.shadow_offset[ 0 ] = offset_x;
        // The offset is in texture units, so 0.5 is 32 texels. The rows show column 48 taking its
        // shadow from texel 16.
        u.shadow_alpha = shadow_alpha;
        return u;
    }
};

TEST_F( FontProgramTest, PlainFacesDistanceFieldsAndShadows ) {
    REQUIRE_GL_CONTEXT();
    struct Row {
        const char *fault;
        uint8_t left, right;
        font_uniforms_t uniforms;
        int32_t column;
        int r, g, b, a;  // -1: not checked
    } rows[] = {
        { "a plain face: textAlpha times the coverage (0.5 x 200)", 200, 200, Uniforms( 0.5f, -1.0f ), 16, 255, 0,
          0, 100 },
        { "a plain face draws no shadow", 0, 0, Uniforms( 1.0f, -1.0f, 0.5f ), 48, -1, -1, -1, 0 },
        { "a distance field well inside is fully opaque", 255, 255, Uniforms( 1.0f, 0.0f ), 16, 255, 0, 0, 255 },
        { "just inside the edge (140) is opaque too", 140, 140, Uniforms( 0.8f, 0.0f ), 16, 255, 0, 0, 204 },
        { "just outside the edge (116) is clear", 116, 116, Uniforms( 1.0f, 0.0f ), 16, -1, -1, -1, 0 },
        { "well outside is clear", 0, 0, Uniforms( 1.0f, 0.0f ), 16, -1, -1, -1, 0 },
        { "a shadow beneath where the glyph is not: the shadow colour", 255, 0, Uniforms( 1.0f, 1.0f, 0.5f ), 48, 0,
          0, 255, 255 },
        { "the glyph covers its own shadow", 255, 255, Uniforms( 1.0f, 1.0f, 0.5f ), 48, 255, 0, 0, 255 },
        { "the glyph alone where nothing lies shadowOffset away", 0, 255, Uniforms( 1.0f, 1.0f, 0.5f ), 48, 255, 0, 0,
          255 },
    };
    // Traced values: 0.5 × 200 = 100 alpha for the plain face, and 0.8 × 255 = 204 just inside a
    // distance field's edge.
    for ( const Row &row : rows ) {
        const Rgba p = Draw( row.left, row.right, row.uniforms, row.column );
        if ( row.r >= 0 ) {
            EXPECT_RGB_NEAR( p, row.r, row.g, row.b, row.fault );
        }
        // Alpha is allowed to be off by 1 for rounding, and is checked even where the colour is
        // not.
        EXPECT_NEAR( p.a, row.a, 1 ) << row.fault;
    }
    // On the edge itself (128) a distance field is part covered.
    const Rgba edge = Draw( 128, 128, Uniforms( 1.0f, 0.0f ), 16 );
    EXPECT_GT( edge.a, 0 ) << "the edge is smoothed, not cut";
    EXPECT_LT( edge.a, 255 ) << "the edge is smoothed, not cut";
}

}  // namespace
