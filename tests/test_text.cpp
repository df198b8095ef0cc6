// Text drawing: one quad per character of a UTF-8 line at the pen, cut to a
// clip, and width measures that agree with where the pen ends. The face is
// made by hand, so every position and texture coordinate below is worked out
// from its metrics: 95 glyphs of left 1, bottom -2, 8 x 12, advance 10 (the
// space 0 x 0), cells 8 x 14 (an atlas 8 x 1330), baseline offset -6. The
// geometry is read back from the 2D container, which has no GPU objects, so
// nothing is uploaded and no context is needed; the pixel cases draw on the
// virtual display.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "c_bbox.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_main.h"
#include "c_screen_ref.h"
#include "c_text_measure.h"
#include "c_texture_manager.h"
#include "cs_manifest.h"
#include "cs_error.h"
#include "cs_marray_string.h"
#include "test_gal_layer_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

// Sets the window size globals to 1200 x 675 during static initialisation, through a comma
// expression whose value is just true; that is the size kWindow and both fixtures' screen
// references use.
[[maybe_unused]] const bool window_sized = ( gl_window_width = 1200, gl_window_height = 675, true );

// Texture id given to the face in the geometry tests; Quads checks that the container's one part
// carries it, and no texture by this id is created there.
const int32_t kAtlasTexture = 5;

// The hand-made face as face 0 (and the only one).
void MakeHandFace( int32_t texture_id ) {
    // The faces array is created with the face type's size and class methods, so appending an
    // empty element below runs those methods.
    ASSERT_EQ( SUCCESS, MArrayCreate( &font_manager.rendered_faces, (int32_t)sizeof( RenderedFace ),
                                      &rendered_face_class_methods ) );
    // The assert after this expects the empty append to give the face a glyph table of 95 entries,
    // one for each code from 32 (the space) to 126, at index code - 32.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &font_manager.rendered_faces, 1 ) );
    RenderedFace *face = FontManagerGetRenderedFaceByIndex( 0 );
    ASSERT_EQ( MArraySize( &face->glyphs ), 95 );
    for ( int32_t i = 0; i < 95; i++ ) {
        glyph_metrics_t &g = MARRAY_AT( &face->glyphs, glyph_metrics_t, i );
        // Fields in the order left, bottom, width, height, advance: every glyph sits 1 right of
        // the pen and 2 below the baseline, is 8 x 12 and moves the pen 10.
        g = { 1, -2, 8, 12, 10 };
        // Index 0 is the space (code 32), so its quad gets no width while it still advances 10.
        if ( i == 0 ) {
            g.width = g.height = 0;
        }
    }
    face->texture_id = texture_id;
    face->pixel_size = 12;
    // Cells are 8 x 14, so the atlas is 95 * 14 = 1330 rows high; glyph 33 ('A') starts at row
    // 462, and the two rows above each 12-row bitmap are blank.
    face->glyph_width_max = 8;
    face->glyph_height_max = 14;
    face->baseline_offset = -6;
    face->atlas_width = 8;
    face->atlas_height = 95 * 14;
    // Load height equals the screen height of 675, so a refresh gives draw scale 1; the scale
    // tests change this to 720 with a 1080 screen for 1.5.
    face->load_screen_height = 675;
    face->size_scale = 1.0;
    face->draw_scale = 1.0f;
}

// A text that may hold any bytes, NUL and broken sequences included.
struct Bytes {
    MString s;
    // Empty input skips the copy and leaves the string as MStringInit left it; otherwise data() is
    // NUL-terminated, so the size + 1 bytes handed over are all readable.
    explicit Bytes( const std::string &bytes ) {
        MStringInit( &s );
        if ( !bytes.empty() ) {
            EXPECT_EQ( SUCCESS, StringCopy2( &s, bytes.data(), (uint32_t)bytes.size() + 1, false ) );
        }
    }
    ~Bytes() { MStringDestroy( &s ); }
};

// One glyph quad read back from four vertices, with x0 < x1 and y0 < y1 for an uncut quad; u and v
// are its texture coordinates at those edges.
struct Quad {
    float x0, x1, y0, y1, u0, u1, v0, v1;
    int32_t glyph;  // the cell its v0 lies in
};

// Every quad of the container's one part: corner 0 is (x0, y1), corner 2 (x1, y0).
std::vector<Quad> Quads() {
    std::vector<Quad> out;
    const toc_t *toc = &client.toc_dynamic_2d;
    // A container with no parts counts as no quads, so the empty-clip and no-text cases pass
    // without an atlas part.
    if ( toc->tpts.nb_elements == 0 ) {
        return out;
    }
    EXPECT_EQ( toc->tpts.nb_elements, 1 ) << "one texture: the face's atlas";
    const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
    EXPECT_EQ( tpt->texture_id, FontManagerGetRenderedFaceByIndex( 0 )->texture_id );
    EXPECT_EQ( TptVertexCount( tpt ) % 4, 0 );
    // k + 3 < count keeps a trailing group of fewer than four vertices from being read, should the
    // modulo check above fail.
    for ( int32_t k = 0; k + 3 < TptVertexCount( tpt ); k += 4 ) {
        const gal_vertex_t *a = TptVertex( tpt, k );
        const gal_vertex_t *c = TptVertex( tpt, k + 2 );
        Quad q;
        q.x0 = a->position.x;
        q.y1 = a->position.y;
        q.u0 = a->uv[ 0 ];
        q.v1 = a->uv[ 1 ];
        q.x1 = c->position.x;
        q.y0 = c->position.y;
        q.u1 = c->uv[ 0 ];
        q.v0 = c->uv[ 1 ];
        // v0 is half a texel into a cell's first row, (cell * 14 + 0.5) / 1330, so v0 * 1330 - 0.5
        // over 14 gives the cell: for 'A', 462.5 - 0.5 = 462, / 14 = 33. Rounding absorbs float
        // error and clipped quads, e.g. v0 468 / 1330 gives 467.5 / 14 = 33.4, still 33.
        q.glyph = (int32_t)std::lround( ( (double)q.v0 * 1330.0 - 0.5 ) / 14.0 );
        for ( int32_t j = 0; j < 4; j++ ) {
            const gal_vertex_t *v = TptVertex( tpt, k + j );
            EXPECT_EQ( v->position.z, 1.0f ) << "glyphs lie at z 1";
            EXPECT_EQ( v->color[ 0 ], 1.0f ) << "opaque white: the colour comes from the uniforms";
            EXPECT_EQ( v->color[ 1 ], 1.0f );
            EXPECT_EQ( v->color[ 2 ], 1.0f );
            EXPECT_EQ( v->color[ 3 ], 1.0f );
        }
        out.push_back( q );
    }
    return out;
}

// Turns each quad's cell back into its character code (cell + 32), so expected lists can be
// written as characters such as '?'.
std::vector<int32_t> Glyphs() {
    std::vector<int32_t> out;
    for ( const Quad &q : Quads() ) {
        out.push_back( q.glyph + 32 );
    }
    return out;
}

// The whole window as clip, in the order x0, y0, x1, y1; Print uses it when no clip is given.
const bbox_t kWindow = { 0, 0, 1200, 675, 1 };

class TextGeometryTest : public CoreTest {
  protected:
    // The screen reference is set to the face's load height before anything draws, so every
    // refresh here gives scale 1 until a test changes it; the pen starts pixel-aligned at (100,
    // 100) on face 0.
    void SetUp() override {
        CoreTest::SetUp();
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, 1200, 675 );
        MakeHandFace( kAtlasTexture );
        GalTocSetUp( &client.toc_dynamic_2d );
        print_state = {};
        print_state.pixel_aligned = 1;
        print_state.x = 100;
        print_state.y = 100;
        print_state.face_index = 0;
    }
    void TearDown() override {
        toc_tDestroy( &client.toc_dynamic_2d );
        // element_size is only non-zero once the faces array was created, so the face is looked up
        // only when MakeHandFace got that far.
        if ( font_manager.rendered_faces.element_size != 0 ) {
            FontManagerGetRenderedFaceByIndex( 0 )->texture_id = TEXTURE_ID_INVALID;
        }
        FontManagerDestroy();
        ScreenRefInit( &client.screen_ref );
    }
    static RenderedFace *Face() { return FontManagerGetRenderedFaceByIndex( 0 ); }
    // One quad already in the container, from an earlier draw.
    static void Prefill() {
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &client.toc_dynamic_2d, 9 ) );
        ASSERT_EQ( SUCCESS, GalAddQuadTxt( &client.toc_dynamic_2d, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1 ) );
        client.toc_dynamic_2d.valid_toc = 0;
    }
    // Passes the string's byte count, not its C length, so NULs and broken sequences inside reach
    // the function as written.
    static int32_t Print( const std::string &bytes, const bbox_t &clip = kWindow ) {
        return GalPrintCharsClipped( bytes.data(), (int32_t)bytes.size(), &clip );
    }
};

TEST_F( TextGeometryTest, ALineOfTwoGlyphsWorkedFromTheMetrics ) {
    ASSERT_EQ( SUCCESS, Print( "AB" ) );
    const std::vector<Quad> q = Quads();
    ASSERT_EQ( q.size(), 2u );
    // 'A' (index 33) at pen 100: x 100 + 1 .. 100 + 9; y 100 - 2 - 6 .. 100 + 10 - 6.
    EXPECT_EQ( q[ 0 ].x0, 101.0f );
    EXPECT_EQ( q[ 0 ].x1, 109.0f );
    EXPECT_EQ( q[ 0 ].y0, 92.0f );
    EXPECT_EQ( q[ 0 ].y1, 104.0f );
    // u runs half a texel in from each side of the 8-texel-wide atlas, 0.5 / 8 to 7.5 / 8.
    EXPECT_EQ( q[ 0 ].u0, (float)( 0.5 / 8 ) );
    EXPECT_EQ( q[ 0 ].u1, (float)( 7.5 / 8 ) );
    EXPECT_EQ( q[ 0 ].v0, (float)( ( 33 * 14 + 0.5 ) / 1330 ) ) << "half a texel into the bitmap's bottom row";
    EXPECT_EQ( q[ 0 ].v1, (float)( ( 33 * 14 + 11.5 ) / 1330 ) ) << "half a texel below its top row, not the blank rows";
    // 'B' (index 34) at pen 110.
    EXPECT_EQ( q[ 1 ].x0, 111.0f );
    EXPECT_EQ( q[ 1 ].x1, 119.0f );
    EXPECT_EQ( q[ 1 ].y0, 92.0f );
    EXPECT_EQ( q[ 1 ].v0, (float)( ( 34 * 14 + 0.5 ) / 1330 ) );
    EXPECT_EQ( q[ 1 ].v1, (float)( ( 34 * 14 + 11.5 ) / 1330 ) );
    // Two advances of 10 from 100.
    EXPECT_EQ( print_state.x, 120 );
    EXPECT_EQ( print_state.y, 100 ) << "the pen's y never moves";
    EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 1 );
}

TEST_F( TextGeometryTest, TheClipCutsOnTheUncutQuadAndDropsWhatLiesOutside ) {
    // A cut interpolates u and v over the uncut quad. For a right edge at 105, 'A' spans 101..109,
    // so the cut is 4 / 8 across and u1 = 0.5 / 8 + 4 / 8 * 7 / 8 = 0.5; for a top edge at 98 the
    // cut is 6 / 12 up, so v1 = 462.5 + 5.5 = 468.0 over 1330.
    struct Row {
        const char *fault;
        bbox_t clip;
        size_t quads;
        float a_x0, a_x1, a_y0, a_y1, a_u0, a_u1, a_v0, a_v1;
    } rows[] = {
        { "right edge through 'A': its left half, 'B' dropped", { 0, 0, 105, 675, 1 }, 1, 101, 105, 92, 104,
          (float)( 0.5 / 8 ), 0.5f, (float)( 462.5 / 1330 ), (float)( 473.5 / 1330 ) },
        { "right edge on 'A's right edge: not cut", { 0, 0, 109, 675, 1 }, 1, 101, 109, 92, 104, (float)( 0.5 / 8 ),
          (float)( 7.5 / 8 ), (float)( 462.5 / 1330 ), (float)( 473.5 / 1330 ) },
        { "left edge through 'A': its right half", { 105, 0, 1200, 675, 1 }, 2, 105, 109, 92, 104, 0.5f,
          (float)( 7.5 / 8 ), (float)( 462.5 / 1330 ), (float)( 473.5 / 1330 ) },
        { "top edge 6 rows up: v1 six of its twelve rows on", { 0, 0, 1200, 98, 1 }, 2, 101, 109, 92, 98,
          (float)( 0.5 / 8 ), (float)( 7.5 / 8 ), (float)( 462.5 / 1330 ), (float)( 468.0 / 1330 ) },
        { "bottom edge 6 rows up", { 0, 98, 1200, 675, 1 }, 2, 101, 109, 98, 104, (float)( 0.5 / 8 ),
          (float)( 7.5 / 8 ), (float)( 468.0 / 1330 ), (float)( 473.5 / 1330 ) },
    };
    // Each row starts from an empty container and the pen at 100, since a draw leaves the pen 20
    // further on.
    for ( const Row &row : rows ) {
        GalTocEmpty( &client.toc_dynamic_2d );
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( "AB", row.clip ) ) << row.fault;
        const std::vector<Quad> q = Quads();
        ASSERT_EQ( q.size(), row.quads ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].x0, row.a_x0 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].x1, row.a_x1 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].y0, row.a_y0 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].y1, row.a_y1 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].u0, row.a_u0 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].u1, row.a_u1 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].v0, row.a_v0 ) << row.fault;
        EXPECT_FLOAT_EQ( q[ 0 ].v1, row.a_v1 ) << row.fault;
        EXPECT_EQ( print_state.x, 120 ) << "dropped glyphs advance the pen all the same: " << row.fault;
    }
    // Clips that hold nothing: empty (left past right, bottom past top) and
    // wholly away from the line. The pen still moves.
    const bbox_t empties[] = { { 200, 0, 100, 675, 1 }, { 0, 300, 1200, 200, 1 }, { 500, 500, 600, 600, 1 } };
    for ( const bbox_t &clip : empties ) {
        GalTocEmpty( &client.toc_dynamic_2d );
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( "AB C", clip ) );
        EXPECT_EQ( Quads().size(), 0u ) << clip.x0 << " " << clip.y0 << " " << clip.x1 << " " << clip.y1;
        // "AB C" is four characters, the space included, so 4 * 10 from 100.
        EXPECT_EQ( print_state.x, 140 );
        EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 1 ) << "uploaded and drawn empty";
    }
}

TEST_F( TextGeometryTest, EveryCodePointOrBrokenSequenceWithoutAGlyphIsOneQuestionMark ) {
    struct Row {
        const char *fault;
        std::string bytes;
        std::vector<int32_t> glyphs;
        // Expected pen x after drawing from 100: 10 for each drawn glyph, each '?' included.
        int32_t pen;
    } rows[] = {
        { "a line feed", std::string( "A\nB" ), { 'A', '?', 'B' }, 130 },
        { "a tab", std::string( "\t" ), { '?' }, 110 },
        { "a two-byte letter", std::string( "\xC3\xA9" ), { '?' }, 110 },
        { "a three-byte sign", std::string( "\xE2\x82\xAC" ), { '?' }, 110 },
        { "127", std::string( "\x7F" ), { '?' }, 110 },
        { "a lead byte without its continuation, then a letter", std::string( "\xC3\x41" ), { '?', 'A' }, 120 },
        { "a byte that never starts a character", std::string( "\xFF" ), { '?' }, 110 },
        { "a stray continuation byte", std::string( "\x80Z" ), { '?', 'Z' }, 120 },
        { "a sequence cut by the end of the text", std::string( "A\xE2\x82" ), { 'A', '?' }, 120 },
        { "an overlong slash", std::string( "\xC0\xAF" ), { '?' }, 110 },
        { "a NUL inside the length ends the text", std::string( "A\0B", 3 ), { 'A' }, 110 },
        { "the space: a quad of no width", std::string( " " ), { ' ' }, 110 },
    };
    for ( const Row &row : rows ) {
        GalTocEmpty( &client.toc_dynamic_2d );
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( row.bytes ) ) << row.fault;
        EXPECT_EQ( Glyphs(), row.glyphs ) << row.fault;
        EXPECT_EQ( print_state.x, row.pen ) << row.fault;
    }
    // The space's quad has no width and still takes its place.
    GalTocEmpty( &client.toc_dynamic_2d );
    print_state.x = 100;
    ASSERT_EQ( SUCCESS, Print( " " ) );
    ASSERT_EQ( Quads().size(), 1u );
    EXPECT_EQ( Quads()[ 0 ].x0, 101.0f );
    EXPECT_EQ( Quads()[ 0 ].x1, 101.0f );
}

TEST_F( TextGeometryTest, NothingToDrawLeavesTheContainerAndTheScaleAlone ) {
    // Each call below must return before refreshing the scale, or this would read 1 afterwards.
    Face()->draw_scale = 7.0f;  // differs from what a refresh gives (1)
    Prefill();
    // NULL, a first byte NUL, and the cases with nothing to draw with.
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( nullptr, 5, &kWindow ) );
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( "", 0, &kWindow ) );
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( "\0A", 2, &kWindow ) );
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( "AB", 2, nullptr ) ) << "no clip";
    // Only face 0 exists, so every one of these indices, negative, past the end or the smallest
    // int32, is refused before the container is touched.
    for ( int32_t index : { -1, 1, 3, std::numeric_limits<int32_t>::min() } ) {
        print_state.face_index = index;
        EXPECT_EQ( SUCCESS, Print( "AB" ) ) << "face index " << index;
    }
    print_state.face_index = 0;
    EXPECT_EQ( Face()->draw_scale, 7.0f );
    ASSERT_EQ( client.toc_dynamic_2d.tpts.nb_elements, 1 );
    EXPECT_EQ( MARRAY_AT( &client.toc_dynamic_2d.tpts, tpt_t, 0 ).texture_id, 9 );
    EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 0 );
    EXPECT_EQ( print_state.x, 100 );

    // A face whose table lost glyphs draws nothing rather than read past it.
    MArrayTruncate( &Face()->glyphs, 40 );
    EXPECT_EQ( SUCCESS, Print( "~~" ) );
    EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 0 );
    EXPECT_EQ( print_state.x, 100 );

    // A text with length 0 that is not empty: emptied, then "drawn" empty.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &Face()->glyphs, 55 ) );
    // Unlike the "" call above, whose first byte is NUL, this text starts with 'A', so with length
    // 0 the container is still emptied, set to the atlas and marked valid, and the scale
    // refreshed, but gets no quads.
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( "AB", 0, &kWindow ) );
    EXPECT_EQ( client.toc_dynamic_2d.tpts.nb_elements, 1 ) << "only the atlas's part";
    EXPECT_EQ( Quads().size(), 0u );
    EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 1 );
    EXPECT_EQ( Face()->draw_scale, 1.0f ) << "refreshed";
    // A negative length reads nothing either.
    EXPECT_EQ( SUCCESS, GalPrintCharsClipped( "AB", -4, &kWindow ) );
    EXPECT_EQ( Quads().size(), 0u );
}

// Pen x 100 + trunc(7 * 1.5 = 10.5) = 110. The quad uses the unrounded scale: x0 = 100 + 1 * 1.5 =
// 101.5, x1 = 101.5 + 8 * 1.5 = 113.5, y0 = 100 - 2 * 1.5 - 6 = 91.
TEST_F( TextGeometryTest, ThePenMovesByTheTruncatedOrTheFractionalAdvance ) {
    // Loaded at used height 720, now 1080: scale 1.5; advance 7 gives 10.5.
    Face()->load_screen_height = 720;
    ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
    MARRAY_AT( &Face()->glyphs, glyph_metrics_t, 'A' - 32 ).advance = 7;
    ASSERT_EQ( SUCCESS, Print( "A" ) );
    EXPECT_EQ( Face()->draw_scale, 1.5f );
    EXPECT_EQ( print_state.x, 110 );
    ASSERT_EQ( Quads().size(), 1u );
    EXPECT_EQ( Quads()[ 0 ].x0, 101.5f ) << "left 1 at scale 1.5";
    EXPECT_EQ( Quads()[ 0 ].x1, 113.5f );
    EXPECT_EQ( Quads()[ 0 ].y0, 100.0f - 3.0f - 6.0f ) << "bottom scaled, the baseline offset not";
    EXPECT_EQ( Quads()[ 0 ].y1, 100.0f + 15.0f - 6.0f );

    // With pixel_aligned 0 the float pen xf, yf is used and moves by the full 10.5: 100.25 + 10.5
    // = 110.75, while the integer pen keeps 110.
    print_state.pixel_aligned = 0;
    print_state.xf = 100.25f;
    print_state.yf = 50.5f;
    ASSERT_EQ( SUCCESS, Print( "A" ) );
    EXPECT_EQ( print_state.xf, 110.75f );
    EXPECT_EQ( print_state.x, 110 ) << "the other pen stays";
    // Each draw refills the container from empty, so quad 0 is the new 'A', at 100.25 + 1.5.
    EXPECT_EQ( Quads()[ 0 ].x0, 101.75f ) << "the fractional pen places the glyph";
    EXPECT_EQ( Quads()[ 0 ].y0, 50.5f - 3.0f - 6.0f );
}

TEST_F( TextGeometryTest, PenAndMeasuresSaturateAndAScaleThatIsNoNumberCountsAsZero ) {
    // Scale +inf and NaN from a refresh: no advance, in either pen, and no width.
    for ( double size_scale : { std::numeric_limits<double>::infinity(), std::nan( "" ) } ) {
        // The draw refreshes draw_scale from this size_scale; both an infinite and a NaN scale
        // must give advance 0 rather than an undefined float-to-int conversion.
        Face()->size_scale = size_scale;
        print_state.pixel_aligned = 1;
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( "AB" ) );
        EXPECT_EQ( print_state.x, 100 ) << size_scale;
        print_state.pixel_aligned = 0;
        print_state.xf = 100.0f;
        ASSERT_EQ( SUCCESS, Print( "AB" ) );
        EXPECT_EQ( print_state.xf, 100.0f ) << size_scale;
        const text_advances_t view = RenderedFaceAdvances( Face() );
        Bytes ab( "AB" );
        EXPECT_EQ( MStringWidthOffset( &ab.s, &view ), 0 ) << size_scale;
    }
    // Advance 2^30 at scale 4: 2^32 does not fit an int32.
    Face()->size_scale = 4.0;
    for ( int32_t i = 0; i < 95; i++ ) {
        MARRAY_AT( &Face()->glyphs, glyph_metrics_t, i ).advance = 1 << 30;
    }
    print_state.pixel_aligned = 1;
    print_state.x = 0;
    ASSERT_EQ( SUCCESS, Print( "A" ) );
    EXPECT_EQ( print_state.x, 2147483647 );
    const text_advances_t view = RenderedFaceAdvances( Face() );
    Bytes a( "A" );
    EXPECT_EQ( MStringWidthOffset( &a.s, &view ), 2147483647 );
    EXPECT_EQ( RenderedFaceCharWidth( Face(), 'A' ), 2147483647 );
    // At scale 1, two advances of 2^30 sum past the range: both hold at its end.
    Face()->size_scale = 1.0;
    print_state.x = 0;
    ASSERT_EQ( SUCCESS, Print( "AB" ) );
    EXPECT_EQ( print_state.x, 2147483647 );
    RenderedFaceRefreshDrawScale( Face() );
    const text_advances_t one = RenderedFaceAdvances( Face() );
    Bytes ab( "AB" );
    EXPECT_EQ( MStringWidthOffset( &ab.s, &one ), 2147483647 );
    // Negative advances hold at the other end.
    for ( int32_t i = 0; i < 95; i++ ) {
        MARRAY_AT( &Face()->glyphs, glyph_metrics_t, i ).advance = -( 1 << 30 );
    }
    print_state.x = 0;
    ASSERT_EQ( SUCCESS, Print( "ABC" ) );
    EXPECT_EQ( print_state.x, std::numeric_limits<int32_t>::min() );
}

// Each row's width is 10 per character drawn, a '?' for each broken or unknown sequence included:
// "\xC3\xA9!" is '?' and '!', "\xFF\xFE" two '?'s, and 300 letters 3000 even though the window is
// 1200 wide.
TEST_F( TextGeometryTest, APixelAlignedLineMovesThePenByItsMeasuredWidth ) {
    std::string long_line;
    for ( int32_t i = 0; i < 300; i++ ) {
        long_line += (char)( 'a' + i % 26 );
    }
    struct Row {
        std::string bytes;
        int32_t width;  // at scale 1, every advance 10
    } rows[] = {
        { "AB", 20 },
        { "a b", 30 },
        { "\xC3\xA9!", 20 },
        { "\xC3\x41", 20 },
        { "\xFF\xFE", 20 },
        { "A\xE2\x82", 20 },
        { long_line, 3000 },
    };
    for ( const Row &row : rows ) {
        Bytes text( row.bytes );
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( row.bytes ) );
        const text_advances_t view = RenderedFaceAdvances( Face() );
        EXPECT_EQ( MStringWidthOffset( &text.s, &view ), row.width ) << row.bytes;
        EXPECT_EQ( print_state.x - 100, row.width ) << row.bytes;
    }
    // Uneven advances at a scale that truncates: drawing and measuring still
    // agree character for character.
    for ( int32_t i = 0; i < 95; i++ ) {
        MARRAY_AT( &Face()->glyphs, glyph_metrics_t, i ).advance = 5 + i % 7;
    }
    Face()->load_screen_height = 720;
    ScreenRefUpdate( &client.screen_ref, 1920, 1080 );
    for ( const Row &row : rows ) {
        Bytes text( row.bytes );
        print_state.x = 100;
        ASSERT_EQ( SUCCESS, Print( row.bytes ) );
        const text_advances_t view = RenderedFaceAdvances( Face() );
        // The measured width must equal the pen's movement for every row, so drawing and measuring
        // truncate the same way.
        EXPECT_EQ( print_state.x - 100, MStringWidthOffset( &text.s, &view ) ) << row.bytes;
    }
    // "A" (index 33, advance 5 + 33 % 7 = 10) at scale 1.5 is 15; "B" (11 x 1.5 = 16.5) 16.
    Bytes ab( "AB" );
    const text_advances_t view = RenderedFaceAdvances( Face() );
    EXPECT_EQ( MStringWidthOffset( &ab.s, &view ), 31 );
}

TEST_F( TextGeometryTest, WidthMatchingStopsAtTheWidthOrAfterTheLastBlank ) {
    const std::string text = "ab cd ef";
    const text_advances_t view = RenderedFaceAdvances( Face() );
    for ( bool stop_at_blank : { false, true } ) {
        const char *cursor = text.data();
        bool success = false;
        // The cursor is passed by address and comes back past the characters counted; the end
        // pointer bounds the read. At 10 per character, 'a', 'b', blank and 'c' sum to 40 and 'd'
        // would make 50, past 45.
        const int32_t count = Utf8ArrayMaxLengthMatchingWidth( &cursor, text.data() + text.size(), 45, &view,
                                                               &success, stop_at_blank );
        EXPECT_TRUE( success );
        EXPECT_EQ( count, stop_at_blank ? 3 : 4 ) << "a, b, blank, c fit in 45 at 10 each";
        EXPECT_EQ( cursor - text.data(), stop_at_blank ? 3 : 4 ) << "behind the blank, or before 'd'";
    }
}

TEST_F( TextGeometryTest, FormattedTextsDrawAtThePenAndLongOnesAreCutAtAWholeCharacter ) {
    // Formatting writes the pen's x only through the draw: '4' at 100 + 1 and '2' at 110 + 1.
    ASSERT_EQ( SUCCESS, GalPrintFormat( "%d", 42 ) );
    std::vector<Quad> q = Quads();
    ASSERT_EQ( q.size(), 2u );
    EXPECT_EQ( q[ 0 ].glyph + 32, '4' );
    EXPECT_EQ( q[ 1 ].glyph + 32, '2' );
    EXPECT_EQ( q[ 0 ].x0, 101.0f );
    EXPECT_EQ( q[ 1 ].x0, 111.0f );

    // The whole window clips: a pen near its right edge loses what lies past 1200.
    print_state.x = 1190;
    ASSERT_EQ( SUCCESS, GalPrintFormat( "%s", "AB" ) );
    q = Quads();
    ASSERT_EQ( q.size(), 1u );
    EXPECT_EQ( q[ 0 ].x1, 1199.0f );
    EXPECT_EQ( print_state.x, 1210 );

    // The formatted text is cut to at most 255 bytes at a whole character: 128 two-byte letters
    // would be 256, so 127 (254 bytes); 85 three-byte signs are 255 exactly; 64 four-byte signs
    // would be 256, so 63 (252).
    struct Row {
        const char *fault;
        std::string unit;
        int32_t repeat;
        size_t question_marks;
    } rows[] = {
        { "300 two-byte letters: 127 whole ones in 254 bytes", "\xC3\xA9", 300, 127 },
        { "100 three-byte signs: 85 fill the 255 bytes exactly", "\xE2\x82\xAC", 100, 85 },
        { "70 four-byte signs: 63 whole ones in 252 bytes", "\xF0\x9F\x98\x80", 70, 63 },
    };
    for ( const Row &row : rows ) {
        std::string text;
        for ( int32_t i = 0; i < row.repeat; i++ ) {
            text += row.unit;
        }
        print_state.x = 0;
        ASSERT_EQ( SUCCESS, GalPrintFormat( "%s", text.c_str() ) ) << row.fault;
        // None of these characters has a glyph, so each whole one is a '?' advancing 10.
        EXPECT_EQ( print_state.x, 10 * (int32_t)row.question_marks ) << row.fault;
        // Those starting past the window's 1200 pixels are dropped.
        const size_t shown = row.question_marks < 120 ? row.question_marks : 120;
        EXPECT_EQ( Glyphs(), std::vector<int32_t>( shown, '?' ) ) << row.fault;
    }
    // 300 letters: the first 255.
    print_state.x = 0;
    ASSERT_EQ( SUCCESS, GalPrintFormat( "%s", std::string( 300, 'x' ).c_str() ) );
    EXPECT_EQ( print_state.x, 2550 );
    EXPECT_EQ( Quads().size(), 120u ) << "the window is 1200 pixels wide: glyphs starting past it are dropped";

    // A null format draws nothing: the prefilled texture-9 part survives, valid_toc stays 0 and
    // the pen stays at 100.
    const char *no_format = nullptr;
    Prefill();
    print_state.x = 100;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    EXPECT_EQ( SUCCESS, GalPrintFormat( no_format ) );
#pragma clang diagnostic pop
    EXPECT_EQ( client.toc_dynamic_2d.valid_toc, 0 );
    EXPECT_EQ( print_state.x, 100 );
}

// GalPrintCutLength drops a trailing lead byte and any continuation bytes that follow it when the
// sequence it starts is incomplete; continuation bytes with no lead before them are kept.
TEST( TextCut, AFormattedTextLosesOnlyACharacterThatDidNotFitWhole ) {
    struct Row {
        const char *fault;
        std::string bytes;
        int32_t length;
    } rows[] = {
        { "ASCII stays", "abc", 3 },
        { "a whole two-byte letter stays", "a\xC3\xA9", 3 },
        { "a lone lead byte goes", "a\xC3", 1 },
        { "a three-byte sign missing one byte goes", "a\xE2\x82", 1 },
        { "a whole three-byte sign stays", "a\xE2\x82\xAC", 4 },
        { "a four-byte sign missing one byte goes", "a\xF0\x9F\x98", 1 },
        { "a whole four-byte sign stays", "a\xF0\x9F\x98\x80", 5 },
        { "continuation bytes without a lead are the text's own", "a\x80\x80", 3 },
        { "nothing before them", "\x80\x80", 2 },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( GalPrintCutLength( row.bytes.data(), (int32_t)row.bytes.size() ), row.length ) << row.fault;
    }
}

// --- On the virtual display -------------------------------------------------------------

// The layer as graphics creation leaves it, a 1200 x 675 RGBA8 target cleared
// to black with the raster matrix for it, the 2D state of the overlay, and
// the hand-made face over a real atlas: every glyph's 8 x 12 bitmap holds
// `ink`, the two rows above it in each cell 0.
class TextPixelTest : public GalLayerTest {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        // Without a window there is no context; SetUp stops here and each test then stops at
        // REQUIRE_GL_CONTEXT.
        if ( gl_window == nullptr ) {
            return;
        }
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, 1200, 675 );
        // The face gets no texture here; each test makes its atlas with Atlas, choosing the ink.
        MakeHandFace( TEXTURE_ID_INVALID );
        target = Interface2dTargetSetUp( 1200, 675 );
        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
        glClearColor( 0, 0, 0, 1 );
        glClearDepth( 1.0 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        print_state = {};
        print_state.pixel_aligned = 1;
        print_state.x = 100;
        print_state.y = 100;
        print_state.face_index = 0;
        // Text colour (1, 0.5, 0.25) at full alpha is expected back as about 255, 128, 64 wherever
        // a glyph is lit.
        print_state.uniforms.text_color[ 0 ] = 1.0f;
        print_state.uniforms.text_color[ 1 ] = 0.5f;
        print_state.uniforms.text_color[ 2 ] = 0.25f;
        print_state.uniforms.text_alpha = 1.0f;
        print_state.uniforms.shadow_alpha = -1.0f;  // a plain face
    }
    void TearDown() override {
        // Same guard as SetUp, so nothing GL is released when SetUp returned early.
        if ( gl_window != nullptr ) {
            delete target;
            GalTocReleaseResources( &client.toc_dynamic_2d );
            toc_tDestroy( &client.toc_dynamic_2d );
            FontManagerGetRenderedFaceByIndex( 0 )->texture_id = TEXTURE_ID_INVALID;  // the fixture's to remove
            FontManagerDestroy();
            ScreenRefInit( &client.screen_ref );
            glBindSampler( 0, 0 );
            glDisable( GL_BLEND );
        }
        GalLayerTest::TearDown();
    }
    // A new atlas for face 0.
    void Atlas( uint8_t ink ) {
        // RGBA, 8 texels wide and 1330 rows: rows 0..11 of each 14-row cell get `ink` in all four
        // channels, rows 12 and 13 stay 0.
        std::vector<uint8_t> pixels( 8 * 1330 * 4, 0 );
        for ( int32_t cell = 0; cell < 95; cell++ ) {
            for ( int32_t row = 0; row < 12; row++ ) {
                memset( &pixels[ ( (size_t)( cell * 14 + row ) * 8 ) * 4 ], ink, 8 * 4 );
            }
        }
        int32_t id = -1;
        // Each call adds a new texture slot, records it in textures and points face 0 at it, so a
        // second call replaces the atlas the face draws with.
        ASSERT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &id ) );
        {
            GlDrawGuard guard;
            TextureManagerAdd2( &GalSingleton.texture_manager, pixels.data(), 8, 1330, id, 7000 + id );
        }
        textures.push_back( id );
        FontManagerGetRenderedFaceByIndex( 0 )->texture_id = id;
    }
    int32_t Draw( const char *text, const bbox_t &clip = kWindow ) {
        GlDrawGuard guard;
        // strlen gives the length, so these texts hold no NUL.
        return GalPrintCharsClipped( text, (int32_t)strlen( text ), &clip );
    }
    OffscreenTarget *target = nullptr;
};

void ExpectAbPixels( const char *what ) {
    SCOPED_TRACE( what );
    // 'A' covers x 101..108 and y 92..103 (its quad ends at 109 and 104); the lit points sample
    // its edges and middle and 'B' at 111. The dark ones sit one pixel outside 'A' or in the gap
    // at 110.
    const int32_t lit[][ 2 ] = { { 101, 98 }, { 108, 98 }, { 105, 92 }, { 105, 103 }, { 111, 98 } };
    for ( const auto &p : lit ) {
        EXPECT_RGB_NEAR( ReadPixel( p[ 0 ], p[ 1 ] ), 255, 128, 64, "lit at " << p[ 0 ] << ", " << p[ 1 ] );
    }
    const int32_t dark[][ 2 ] = { { 100, 98 }, { 109, 98 }, { 110, 98 }, { 105, 91 }, { 105, 104 } };
    for ( const auto &p : dark ) {
        EXPECT_RGB_NEAR( ReadPixel( p[ 0 ], p[ 1 ] ), 0, 0, 0, "black at " << p[ 0 ] << ", " << p[ 1 ] );
    }
}

TEST_F( TextPixelTest, TwoGlyphsLightTheirBitmapsAndNothingAround ) {
    REQUIRE_GL_CONTEXT();
    Atlas( 255 );
    ASSERT_EQ( SUCCESS, Draw( "AB" ) );
    ExpectAbPixels( "a plain face" );
    EXPECT_EQ( print_state.x, 120 );
    // The draw binds the font program and must leave no program bound.
    EXPECT_EQ( GalSingleton.bound_shader, -1 ) << "the font program is unbound again";
    GalAssertNoError();
}

TEST_F( TextPixelTest, TheClipCutsAGlyphAtItsEdge ) {
    REQUIRE_GL_CONTEXT();
    Atlas( 255 );
    ASSERT_EQ( SUCCESS, Draw( "AB", { 0, 0, 105, 675, 1 } ) );
    // The clip's x1 of 105 is exclusive, so column 104 is the last lit one.
    EXPECT_RGB_NEAR( ReadPixel( 104, 98 ), 255, 128, 64, "the clip's last column" );
    EXPECT_RGB_NEAR( ReadPixel( 105, 98 ), 0, 0, 0, "past the clip" );
    EXPECT_RGB_NEAR( ReadPixel( 111, 98 ), 0, 0, 0, "'B' dropped" );
    EXPECT_EQ( print_state.x, 120 );
    GalAssertNoError();
}

TEST_F( TextPixelTest, ADistanceFieldFaceInsideIsLitOutsideIsNot ) {
    REQUIRE_GL_CONTEXT();
    FontManagerGetRenderedFaceByIndex( 0 )->sdf = 1;
    // The shader reads the atlas as distances: ink 255 is well inside the glyph, ink 0 well
    // outside.
    print_state.uniforms.shadow_alpha = 0.0f;  // a distance field without shadow
    Atlas( 255 );
    ASSERT_EQ( SUCCESS, Draw( "AB" ) );
    ExpectAbPixels( "distance 255: well inside" );

    // Clears the target and resets the pen, so only the second draw's pixels are read.
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    Atlas( 0 );
    print_state.x = 100;
    ASSERT_EQ( SUCCESS, Draw( "AB" ) );
    EXPECT_RGB_NEAR( ReadPixel( 101, 98 ), 0, 0, 0, "distance 0: well outside" );
    EXPECT_RGB_NEAR( ReadPixel( 105, 98 ), 0, 0, 0, "distance 0: well outside" );
    GalAssertNoError();
}

// The shipped faces, loaded from the repository's data folder as the game
// loads them, drawn with the overlay's 2D state.
class ShippedTextTest : public GalLayerTest {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        if ( gl_window == nullptr ) {
            return;
        }
        // The current folder is saved so TearDown can return to it; the manifest's path is
        // relative to the test source folder.
        char here[ 4096 ];
        ASSERT_NE( getcwd( here, sizeof( here ) ), nullptr );
        previous_folder = here;
        ASSERT_EQ( chdir( TestSourceDir().c_str() ), 0 );
        ManifestInit( &client.manifest );
        Bytes list( "data\\manifest.txt" );
        ASSERT_EQ( SUCCESS, ManifestCreate( &client.manifest, &list.s ) );
        GalSingleton.texture_manager.manifest = &client.manifest;
        ScreenRefInit( &client.screen_ref );
        ScreenRefUpdate( &client.screen_ref, 1200, 675 );
        target = Interface2dTargetSetUp( 1200, 675 );
        glBindSampler( 0, GalSingleton.sampler_linear_clamp );
        glClearColor( 0, 0, 0, 1 );
        glClearDepth( 1.0 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        // Set only after every step above succeeded, so TearDown undoes either all of them or
        // none.
        started = true;
    }
    void TearDown() override {
        if ( started ) {
            delete target;
            GalTocReleaseResources( &client.toc_dynamic_2d );
            toc_tDestroy( &client.toc_dynamic_2d );
            FontManagerDestroy();
            ManifestDestroy( &client.manifest );
            ScreenRefInit( &client.screen_ref );
            glBindSampler( 0, 0 );
            glDisable( GL_BLEND );
            EXPECT_EQ( chdir( previous_folder.c_str() ), 0 );
        }
        GalLayerTest::TearDown();
    }
    OffscreenTarget *target = nullptr;
    std::string previous_folder;
    bool started = false;
};

TEST_F( ShippedTextTest, AWordLightsNothingPastItsMeasuredWidth ) {
    REQUIRE_GL_CONTEXT();
    Bytes error( "" );
    // Loads the faces from the manifest; the error string must stay empty.
    ASSERT_EQ( SUCCESS, FontManagerCreate( &error.s ) );
    ASSERT_TRUE( MStringIsEmpty( &error.s ) ) << MStringText( &error.s );
    FontManagerSelectFace( 1, false );
    print_state.pixel_aligned = 1;
    print_state.x = 100;
    print_state.y = 300;
    print_state.uniforms.text_color[ 0 ] = 1.0f;
    print_state.uniforms.text_color[ 1 ] = 1.0f;
    print_state.uniforms.text_color[ 2 ] = 1.0f;
    print_state.uniforms.text_alpha = 1.0f;
    const std::string word = "Veldmoor";
    {
        GlDrawGuard guard;
        // Only the draw needs the guard; the measure below uses the CPU-side advances of the same
        // face.
        ASSERT_EQ( SUCCESS, GalPrintCharsClipped( word.data(), (int32_t)word.size(), &kWindow ) );
    }
    Bytes text( word );
    const text_advances_t view = RenderedFaceAdvances( FontManagerGetRenderedFaceByIndex( 1 ) );
    const int32_t width = MStringWidthOffset( &text.s, &view );
    EXPECT_GT( width, 0 );
    // The pen must move by exactly the width measured for the same text and face.
    EXPECT_EQ( print_state.x, 100 + width );
    std::vector<uint8_t> band( 1200 * 200 * 4 );
    // Reads 200 rows from y 200, a band around the pen's y of 300, to find the leftmost and
    // rightmost columns whose red is above 32.
    glReadPixels( 0, 200, 1200, 200, GL_RGBA, GL_UNSIGNED_BYTE, band.data() );
    int32_t first = -1, last = -1;
    for ( int32_t y = 0; y < 200; y++ ) {
        for ( int32_t x = 0; x < 1200; x++ ) {
            if ( band[ ( (size_t)y * 1200 + x ) * 4 ] > 32 ) {
                first = first < 0 || x < first ? x : first;
                last = x > last ? x : last;
            }
        }
    }
    ASSERT_GE( first, 0 ) << "the word shows";
    // Two pixels of slack on each side allow for glyph sides and linear filtering; the spread test
    // keeps a single lit letter from passing.
    EXPECT_GE( first, 100 - 2 );
    EXPECT_LE( last, 100 + width + 2 );
    EXPECT_GT( last - first, width / 2 ) << "the whole word, not a letter";
    GalAssertNoError();
}

}  // namespace
