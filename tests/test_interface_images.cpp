// The interface's pictures: one-texture rectangles cut to a clip, stretched
// or repeated at natural size and mirrored, and the figures built of them
// (frames with and without a divider, panels, the tabbed frame, scroll bars
// and icons). The geometry is read from the 2D container through the drawing
// seam, without a context where the case allows; a few cases draw on the
// virtual display and read the pixels back.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "c_bbox.h"
#include "c_gal.h"
#include "c_gal_mtocpertexture.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "test_gal_layer_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

// The pixel cases draw into a frame buffer of the window's size.
[[maybe_unused]] const bool window_sized = ( gl_window_width = 1200, gl_window_height = 675, true );

// --- What each draw put into the container ------------------------------------------

struct Quad {
    // Holds the texture id of the container's single texture part, or -1 when the container did
    // not hold exactly one part.
    int32_t texture;  // the container's texture
    bool has_quad;    // false: the container went up empty
    // The corners come from opposite vertices, so x0/y0 are the lower-left and x1/y1 the
    // upper-right of the quad. Mirroring shows only as u0 > u1 or v0 > v1. These fields are read
    // only when has_quad is true and stay zero otherwise.
    float x0, x1, y0, y1, u0, u1, v0, v1;
};

// Each call of the seam appends one record, in the order the figures commit their pieces. Every
// case clears it before drawing, so its size counts commits, empty ones included.
std::vector<Quad> quads;
// The geometry fixture leaves this false so no rectangle reaches GL; the pixel fixture sets it
// true so the same records are taken and the draws still happen.
bool seam_draws = false;  // hand the container on to GL after recording it

// Installed as the raster seam, this snapshots the 2D container at each commit. It reads only the
// first texture part, and only when there is exactly one. It takes corners 0 and 2 of a
// four-vertex part, which are diagonal and so span the whole rectangle and its uv range.
bool RecordQuad( const toc_t *toc ) {
    Quad q{};
    // Set before the check so that a container with zero or several parts records -1 rather than a
    // stale id.
    q.texture = -1;
    if ( toc->tpts.nb_elements == 1 ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
        q.texture = tpt->texture_id;
        // A part with other than four vertices leaves has_quad false. The below-zero brightness
        // case relies on this: the texture is recorded but no rectangle is.
        if ( TptVertexCount( tpt ) == 4 ) {
            // Corner 0 is (x0, y1), corner 2 is (x1, y0).
            const gal_vertex_t *a = TptVertex( tpt, 0 );
            const gal_vertex_t *c = TptVertex( tpt, 2 );
            q.has_quad = true;
            q.x0 = a->position.x;
            q.y1 = a->position.y;
            q.u0 = a->uv[ 0 ];
            q.v1 = a->uv[ 1 ];
            q.x1 = c->position.x;
            q.y0 = c->position.y;
            q.u1 = c->uv[ 0 ];
            q.v0 = c->uv[ 1 ];
        }
    }
    // Pushed even when the container was empty, so the empty commit still counts as one draw.
    quads.push_back( q );
    return seam_draws;
}

// Where a piece lies and which image it shows, as the figures give it.
struct Piece {
    int32_t image;
    int32_t x, y, w, h;
    // Compares all five fields, so EXPECT_EQ can compare whole vectors of pieces.
    bool operator==( const Piece &o ) const {
        return image == o.image && x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

// Lets gtest print a failing piece as {image, x, y, w, h} instead of raw bytes.
std::ostream &operator<<( std::ostream &out, const Piece &p ) {
    return out << "{" << p.image << ", " << p.x << ", " << p.y << ", " << p.w << ", " << p.h << "}";
}

// Texture ids are the image numbers in these cases (slot i holds image i).
std::vector<Piece> Pieces() {
    // Truncates each quad to whole pixels as origin plus size. For example x0 100 and x1 116 give
    // x 100, w 16. Mirroring changes only u and v, so a mirrored piece has the same Piece as an
    // unmirrored one. A record without a quad yields zeros for position and size.
    std::vector<Piece> out;
    for ( const Quad &q : quads ) {
        out.push_back( { q.texture, (int32_t)q.x0, (int32_t)q.y0, (int32_t)( q.x1 - q.x0 ), (int32_t)( q.y1 - q.y0 ) } );
    }
    return out;
}

// The image order alone, for cases that check which pieces are drawn and in what sequence but not
// where.
std::vector<int32_t> Images() {
    std::vector<int32_t> out;
    for ( const Quad &q : quads ) {
        out.push_back( q.texture );
    }
    return out;
}

// A window of 2:1, used whole.
void SetUsedHeight( int32_t used_height ) {
    if ( used_height == 0 ) {
        ScreenRefInit( &client.screen_ref );
        return;
    }
    ScreenRefUpdate( &client.screen_ref, 2 * used_height, used_height );
}

// Matches the window size set at the top, so a clip of this box cuts nothing that lies on screen.
const bbox_t whole_window = { 0, 0, 1200, 675, 1 };

// --- Without a context: slots that claim a live texture of a given size ---------------

// Slots 0 to 67 are interface images 0 to 67, 64 x 64 texels each, with the
// UI list naming them in order; the container lives on the CPU only and the
// seam keeps every rectangle from GL.
class RasterGeometryTest : public CoreTest {
  protected:
    // The order matters. The manager exists before slots are added, and slot i is added together
    // with UI list entry i, so slot ids equal image numbers, as Pieces() assumes. The seam is
    // installed last, after the container is set up.
    void SetUp() override {
        CoreTest::SetUp();
        TextureManagerInit( tm() );
        ASSERT_EQ( SUCCESS, TextureManagerCreate( tm(), nullptr ) );
        TextureArrayInitForTest();
        for ( int32_t i = 0; i < 68; i++ ) {
            // A live slot counts as a usable texture although no GL texture is made. Its resource
            // id 9000 + i keeps it apart from the icon resources used later.
            AddSlot( 64, 64, 9000 + i, true );
            ASSERT_EQ( SUCCESS, MArrayAppendInt32( &client.textures_ui, i ) );
        }
        GalTocSetUp( &client.toc_dynamic_2d );
        screen_bbox = whole_window;
        // At used height 1080 a 64-texel image is 64 x 1080 / 4320 = 16 pixels, the piece size the
        // frame and scroll cases are worked with.
        SetUsedHeight( 1080 );
        quads.clear();
        seam_draws = false;
        gal_raster_seam = RecordQuad;
    }
    // Each slot is set back to not live with no usage before the manager is destroyed, since none
    // of them owns a real GL texture.
    void TearDown() override {
        gal_raster_seam = nullptr;
        toc_tDestroy( &client.toc_dynamic_2d );
        MArrayDestroy( &client.textures_ui );
        for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
            TextureManagerSlot( tm(), i )->valid_gl_texture_id = false;
            TextureManagerSlot( tm(), i )->trc_texture_usage = 0;
        }
        TextureManagerDestroy( tm() );
        // Resets the screen reference so a later test does not inherit this fixture's used height.
        SetUsedHeight( 0 );
    }
    static texture_manager_t *tm() { return &GalSingleton.texture_manager; }
    static void TextureArrayInitForTest() { MArrayCreate( &client.textures_ui, (int32_t)sizeof( int32_t ), nullptr ); }
    // Fills a fresh slot's size and resource id by hand. `live` sets both the valid flag and the
    // usage count. A failed add is only an EXPECT, so the returned id may stay -1.
    static int32_t AddSlot( int32_t width, int32_t height, int32_t resource_id, bool live ) {
        int32_t id = -1;
        EXPECT_EQ( SUCCESS, TextureManagerAddSlot( tm(), &id ) );
        managed_texture_t *slot = TextureManagerSlot( tm(), id );
        slot->width = width;
        slot->height = height;
        slot->resource_id = resource_id;
        slot->valid_gl_texture_id = live;
        slot->trc_texture_usage = live ? 1 : 0;
        return id;
    }
};

// Nearest rounding sends halves away from zero, NaN to 0, and saturates at the int32 ends;
// 2147483646.6 rounds past INT32_MAX and so stays there. A natural size is texels x used height /
// 4320, rounded and raised to at least 1, e.g. 64 x 675 / 4320 = 10. A reference length scales by
// used height / 1080, e.g. 34 x 675 / 1080 = 21.25, giving 21.
TEST( RasterRounding, NearestIntegerNaturalSizesAndReferenceLengths ) {
    struct nearest_t {
        double v;
        int32_t expected;
    };
    const nearest_t nearest[] = {
        { 0.5, 1 },
        { -0.5, -1 },
        { 2.4999, 2 },
        { -2.5, -3 },
        { 0.0, 0 },
        { std::nan( "" ), 0 },
        { 3.0e9, INT32_MAX },
        { -3.0e9, INT32_MIN },
        { 2147483646.6, INT32_MAX },
    };
    for ( const nearest_t &c : nearest ) {
        EXPECT_EQ( c.expected, RasterNearest( c.v ) ) << c.v;
    }
    struct size_t_ {
        int32_t texels, used_height, natural;
    };
    const size_t_ sizes[] = {
        { 64, 1080, 16 },  // 64 x 1080 / 4320
        { 64, 675, 10 },
        { 1, 1000, 1 },  // 0.23 rounds to 0, raised to 1
        { 0, 1080, 1 },
        { 200, 1080, 50 },
        { 3840, 2147483647, 1908874353 },  // 8/9 of the height: the product does not wrap
    };
    for ( const size_t_ &c : sizes ) {
        EXPECT_EQ( c.natural, RasterNaturalSize( c.texels, c.used_height ) ) << c.texels << " at " << c.used_height;
    }
    // At used height 1080 the scale is 1, so a reference length comes back unchanged.
    EXPECT_EQ( 22, RasterReferenceLength( 22, 1080 ) );
    EXPECT_EQ( 21, RasterReferenceLength( 34, 675 ) ) << "21.25";
    EXPECT_EQ( 31, RasterReferenceLength( 50, 675 ) ) << "31.25";
    // At used height 0 the product is 0, and the result is raised to 1.
    EXPECT_EQ( 1, RasterReferenceLength( 1, 0 ) );
}

// --- The base rectangle ----------------------------------------------------------------

TEST_F( RasterGeometryTest, CutsTilesAndMirrorsAsWorkedByHand ) {
    // Flags read from the cases: 1 repeats the image at its natural size, 2 mirrors in u and 4
    // mirrors in v. Cutting moves uv in proportion. For example, 100 pixels clipped at 50 give u1
    // = 0.5, and a tiled 100 pixels at 16 each give u1 = 100 / 16 = 6.25.
    struct case_t {
        const char *what;
        int32_t x, y, w, h;
        bbox_t clip;
        int32_t flags;
        float x0, x1, y0, y1, u0, u1, v0, v1;
    };
    // In the v-cut case the rectangle spans y -10 to 30 and the clip 0 to 20, so v runs from 10/40
    // = 0.25 to 30/40 = 0.75, swapped by the v mirror. A negative width tiled over 8 pixels gives
    // u1 = -8 / 16 = -0.5.
    const case_t cases[] = {
        { "right half past the clip", 0, 0, 100, 20, { 0, 0, 50, 675, 1 }, 0, 0, 50, 0, 20, 0, 0.5f, 0, 1 },
        { "the same mirrored", 0, 0, 100, 20, { 0, 0, 50, 675, 1 }, 2, 0, 50, 0, 20, 1, 0.5f, 0, 1 },
        { "right edge on the clip's", 0, 0, 100, 20, { 0, 0, 100, 675, 1 }, 0, 0, 100, 0, 20, 0, 1, 0, 1 },
        { "left half before the clip", -50, 0, 100, 20, { 0, 0, 1200, 675, 1 }, 0, 0, 50, 0, 20, 0.5f, 1, 0, 1 },
        { "cut below and above, mirrored in v", 0, -10, 20, 40, { 0, 0, 1200, 20, 1 }, 4, 0, 20, 0, 20, 0, 1, 0.75f,
          0.25f },
        { "64 texels tiled over 100 pixels", 0, 0, 100, 16, whole_window, 1, 0, 100, 0, 16, 0, 6.25f, 0, 1 },
        { "tiled 2.5 times", 10, 0, 40, 16, whole_window, 1, 10, 50, 0, 16, 0, 2.5f, 0, 1 },
        { "tiled 2.5 times, mirrored", 10, 0, 40, 16, whole_window, 3, 10, 50, 0, 16, 2.5f, 0, 0, 1 },
        { "tiled, mirrored in v, 32 high", 0, 0, 16, 32, whole_window, 5, 0, 16, 0, 32, 0, 1, 2, 0 },
        { "tiled and cut: the repeat starts at the uncut corner", 0, 0, 100, 16, { 0, 0, 50, 675, 1 }, 1, 0, 50, 0,
          16, 0, 3.125f, 0, 1 },
        // A piece of a control narrower or lower than its frame's pieces.
        { "a negative width, from x + w to x", 20, 20, -10, 10, whole_window, 0, 20, 10, 20, 30, 0, 1, 0, 1 },
        { "a negative height, from y + h to y", 20, 20, 10, -10, whole_window, 0, 20, 30, 20, 10, 0, 1, 0, 1 },
        { "a negative width tiled: half a repeat", 20, 0, -8, 16, whole_window, 1, 20, 12, 0, 16, 0, -0.5f, 0, 1 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.what );
        quads.clear();
        // Texture 5 is live and 64 x 64, so each case draws at a natural size of 16 pixels.
        ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( 5, c.x, c.y, c.w, c.h, 1.0f, 1.0f, &c.clip, c.flags ) );
        ASSERT_EQ( 1u, quads.size() );
        const Quad &q = quads[ 0 ];
        EXPECT_EQ( 5, q.texture );
        ASSERT_TRUE( q.has_quad );
        EXPECT_EQ( c.x0, q.x0 );
        EXPECT_EQ( c.x1, q.x1 );
        EXPECT_EQ( c.y0, q.y0 );
        EXPECT_EQ( c.y1, q.y1 );
        EXPECT_FLOAT_EQ( c.u0, q.u0 );
        EXPECT_FLOAT_EQ( c.u1, q.u1 );
        EXPECT_FLOAT_EQ( c.v0, q.v0 );
        EXPECT_FLOAT_EQ( c.v1, q.v1 );
    }
    // A window narrower than 8:5 uses 5/8 of its width as its height: at
    // 800 x 1000 that is 500, and 64 texels take N(7.41) = 7 pixels.
    ScreenRefUpdate( &client.screen_ref, 800, 1000 );
    quads.clear();
    // 70 pixels tiled at 7 each give u1 = 10, and 7 pixels high give exactly one repeat in v.
    ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( 5, 0, 0, 70, 7, 1.0f, 1.0f, &whole_window, RASTER_FLAG_TILE ) );
    ASSERT_EQ( 1u, quads.size() );
    EXPECT_FLOAT_EQ( 10.0f, quads[ 0 ].u1 );
    EXPECT_FLOAT_EQ( 1.0f, quads[ 0 ].v1 );
    // Restores the fixture's used height for the colour check that follows.
    SetUsedHeight( 1080 );

    // The container holds one quad at z 1 in the colour asked for.
    quads.clear();
    // The first of the two floats lands in colour channel 0 and the second in channel 3, on all
    // four vertices.
    ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( 7, 0, 0, 10, 10, 0.5f, 0.25f, &whole_window, 0 ) );
    // The seam returned false, so the container is read as the draw left it.
    const tpt_t *tpt = &MARRAY_AT( &client.toc_dynamic_2d.tpts, tpt_t, 0 );
    ASSERT_EQ( 1, client.toc_dynamic_2d.tpts.nb_elements );
    ASSERT_EQ( 4, TptVertexCount( tpt ) );
    for ( int32_t i = 0; i < 4; i++ ) {
        EXPECT_EQ( 1.0f, TptVertex( tpt, i )->position.z );
        EXPECT_EQ( 0.5f, TptVertex( tpt, i )->color[ 0 ] );
        EXPECT_EQ( 0.25f, TptVertex( tpt, i )->color[ 3 ] );
    }
    // The commit leaves the container marked valid.
    EXPECT_EQ( 1, client.toc_dynamic_2d.valid_toc );
}

// Every rejected draw still returns SUCCESS. It makes no commit and leaves the container as the
// previous good draw filled it, with texture 3 and the same vertices.
TEST_F( RasterGeometryTest, BadInputAndRectanglesOutsideTheClipDrawNothing ) {
    // A slot whose texture is not live, used where a released texture would be.
    const int32_t released = AddSlot( 64, 64, 9500, false );
    struct case_t {
        const char *what;
        int32_t texture, x, y, w, h;
        bbox_t clip;
        bool give_clip;
    };
    // The inverted clip, the negative sizes whose cut leaves nothing, and the far edge past
    // INT32_MAX all take the same no-draw path as an unknown texture or an absent clip.
    const case_t cases[] = {
        { "wholly right of the clip", 5, 60, 0, 10, 10, { 0, 0, 50, 675, 1 }, true },
        { "wholly above", 5, 0, 700, 10, 10, whole_window, true },
        { "wholly left", 5, -20, 0, 10, 10, whole_window, true },
        { "wholly below", 5, 0, -20, 10, 10, whole_window, true },
        { "an inverted clip", 5, 0, 0, 10, 10, { 10, 10, 0, 0, 1 }, true },
        { "a negative width and a cut above", 5, 20, 20, -10, 10, { 0, 0, 1200, 25, 1 }, true },
        { "a negative height and a cut on the right", 5, 20, 20, 10, -10, { 0, 0, 25, 675, 1 }, true },
        { "no clip", 5, 20, 20, 10, 10, whole_window, false },
        { "a released texture", released, 20, 20, 10, 10, whole_window, true },
        { "a texture id past the slots", 5000, 20, 20, 10, 10, whole_window, true },
        { "texture id -1", -1, 20, 20, 10, 10, whole_window, true },
        { "a position whose far edge passes the int32 range", 5, INT32_MAX, 0, 100, 10, whole_window, true },
    };
    // What the last draw left stays.
    ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( 3, 1, 2, 3, 4, 1.0f, 1.0f, &whole_window, 0 ) );
    // The first 36 floats of the quad's vertex array, compared byte for byte after each rejected
    // draw.
    const std::vector<float> before( (const float *)MARRAY_AT( &client.toc_dynamic_2d.tpts, tpt_t, 0 ).vertices.elements,
                                     (const float *)MARRAY_AT( &client.toc_dynamic_2d.tpts, tpt_t, 0 ).vertices.elements +
                                         36 );
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.what );
        quads.clear();
        EXPECT_EQ( SUCCESS, GalRasterDrawAlphaClipped( c.texture, c.x, c.y, c.w, c.h, 1.0f, 1.0f,
                                                       c.give_clip ? &c.clip : nullptr, 0 ) );
        EXPECT_TRUE( quads.empty() ) << "no upload, no draw";
        ASSERT_EQ( 1, client.toc_dynamic_2d.tpts.nb_elements );
        const tpt_t *tpt = &MARRAY_AT( &client.toc_dynamic_2d.tpts, tpt_t, 0 );
        // Still texture 3 from the setup draw, so no rejected case overwrote the part.
        EXPECT_EQ( 3, tpt->texture_id );
        ASSERT_EQ( 4, TptVertexCount( tpt ) );
        EXPECT_EQ( before, std::vector<float>( (const float *)tpt->vertices.elements,
                                               (const float *)tpt->vertices.elements + 36 ) );
    }
}

// A negative brightness still commits and draws, but the container holds no quad; only the texture
// id shows up.
TEST_F( RasterGeometryTest, ABrightnessBelowZeroUploadsAndDrawsTheEmptyContainer ) {
    ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( 5, 0, 0, 10, 10, -1.0f, 1.0f, &whole_window, 0 ) );
    ASSERT_EQ( 1u, quads.size() ) << "still committed and drawn";
    EXPECT_FALSE( quads[ 0 ].has_quad );
    EXPECT_EQ( 5, quads[ 0 ].texture );
}

// --- Frames ----------------------------------------------------------------------------

TEST_F( RasterGeometryTest, FramesDrawTheirPiecesInOrder ) {
    // Images 21 to 25 as bottom edge, bottom corner, side, top edge, top
    // corner; all 16 pixels at used height 1080.
    struct case_t {
        // A negative centre means no centre image.
        const char *what;
        int32_t centre, flags;
        std::vector<int32_t> images;
    };
    // Order seen in the cases: the centre first, then sides, top edge, bottom edge, bottom
    // corners, top corners. A divider doubles the two edges and adds the bar, its top cap and its
    // bottom cap. Only FRAME_FLAG_DIVIDER selects that layout; bits 0x3F, 0x80 and 0x100 leave the
    // result as it would be without them.
    const case_t cases[] = {
        { "plain", -1, 0, { 23, 23, 24, 21, 22, 22, 25, 25 } },
        { "plain with a centre", 14, 0, { 14, 23, 23, 24, 21, 22, 22, 25, 25 } },
        { "other style bits are not a divider", -1, 0x3F | 0x80, { 23, 23, 24, 21, 22, 22, 25, 25 } },
        { "divided", -1, FRAME_FLAG_DIVIDER, { 23, 23, 24, 24, 21, 21, 22, 22, 25, 25, 40, 42, 41 } },
        { "divided with a centre", 14, FRAME_FLAG_DIVIDER | 0x100,
          { 14, 23, 23, 24, 24, 21, 21, 22, 22, 25, 25, 40, 42, 41 } },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.what );
        quads.clear();
        // The frame is 400 x 300 at (100, 100) with 16-pixel pieces, so the centre is 368 x 268
        // from (116, 116) and the top row lies at y 384.
        ASSERT_EQ( SUCCESS, GalRasterDrawImageWithBorders( 100, 100, 400, 300, &whole_window, c.centre, c.flags, 21, 22,
                                                           23, 24, 25, 1.0f ) );
        EXPECT_EQ( c.images, Images() );
    }
    // The divided frame with its centre, worked by hand: half 200, the edges'
    // left parts 200 - 8 - 16 = 176 wide.
    const std::vector<Piece> divided = {
        { 14, 116, 116, 368, 268 },  // centre
        { 23, 100, 116, 16, 268 },   // sides
        { 23, 484, 116, 16, 268 },
        { 24, 116, 384, 176, 16 },  // top edge, left and right of the cap
        { 24, 308, 384, 176, 16 },
        { 21, 116, 100, 176, 16 },  // bottom edge
        { 21, 308, 100, 176, 16 },
        { 22, 100, 100, 16, 16 },  // corners
        { 22, 484, 100, 16, 16 },
        { 25, 100, 384, 16, 16 },
        { 25, 484, 384, 16, 16 },
        { 40, 292, 116, 16, 268 },  // bar, top cap, bottom cap
        { 42, 292, 384, 16, 16 },
        { 41, 292, 100, 16, 16 },
    };
    // The bar sits at 100 + 200 - 8 = 292, and the right edge runs from 308 to 484, also 176 wide.
    EXPECT_EQ( divided, Pieces() );
    // The right-hand pieces are the left ones mirrored.
    EXPECT_EQ( 1.0f, quads[ 2 ].u0 );
    EXPECT_EQ( 0.0f, quads[ 2 ].u1 );
    EXPECT_EQ( 0.0f, quads[ 1 ].u0 );
}

TEST_F( RasterGeometryTest, ThePanelsFillComesLastAndStretched ) {
    // 64 x 675 / 4320 = 10, so every panel piece is 10 pixels, and the 200 x 100 panel leaves a
    // 180 x 80 fill.
    SetUsedHeight( 675 );  // 10 pixels a piece
    ASSERT_EQ( SUCCESS, GalRasterDrawFill( 20, 20, 200, 100, &whole_window, 0.5f ) );
    // Order: the sides 65, top edge 66, bottom edge 62, bottom corners 63, top corners 67, and the
    // fill 64 last, over everything else.
    const std::vector<Piece> expected = {
        { 65, 20, 30, 10, 80 },  { 65, 210, 30, 10, 80 }, { 66, 30, 110, 180, 10 },
        { 62, 30, 20, 180, 10 }, { 63, 20, 20, 10, 10 },  { 63, 210, 20, 10, 10 },
        { 67, 20, 110, 10, 10 }, { 67, 210, 110, 10, 10 }, { 64, 30, 30, 180, 80 },
    };
    EXPECT_EQ( expected, Pieces() );
    // The fill is stretched and the edges are repeated: 180 / 10 = 18 repeats give u1 18 on the
    // bottom edge.
    EXPECT_EQ( 1.0f, quads[ 8 ].u1 ) << "the fill stretched, not repeated 18 times";
    EXPECT_EQ( 18.0f, quads[ 3 ].u1 ) << "the edge repeated";
}

TEST_F( RasterGeometryTest, TheTabbedFrameDrawsTheSelectedTabOverTheFrame ) {
    // 256 texels at used height 1080 give 64 pixels. The expected pieces give every tab that 16 x
    // 64 size.
    TextureManagerSlot( tm(), 37 )->height = 256;  // tab 0: 16 x 64 pixels
    const bbox_t clip = { 0, 0, 1200, 800, 1 };
    // The tabs sit 34 pixels left of the frame, at x 66, and step down by 42 from y 586. Tab 2
    // matches the final argument 2 and is drawn after the frame; the other tabs are drawn before
    // it.
    ASSERT_EQ( SUCCESS, GalRasterDrawMainMenu( 100, 100, 400, 600, &clip, -1, 0, 2 ) );
    // The three tabs behind come first, then the frame's eight pieces, then tab 2, then the
    // strips.
    const std::vector<int32_t> images = { 39, 36, 37, 23, 23, 24, 21, 22, 22, 25, 25, 38, 34, 34, 34 };
    EXPECT_EQ( images, Images() );
    const std::vector<Piece> pieces = Pieces();
    ASSERT_EQ( images.size(), pieces.size() );
    EXPECT_EQ( ( Piece{ 39, 66, 460, 16, 64 } ), pieces[ 0 ] ) << "tab 3, sticking out 34 to the left";
    EXPECT_EQ( ( Piece{ 36, 66, 544, 16, 64 } ), pieces[ 1 ] ) << "tab 1";
    EXPECT_EQ( ( Piece{ 37, 66, 586, 16, 64 } ), pieces[ 2 ] ) << "tab 0, highest";
    EXPECT_EQ( ( Piece{ 38, 66, 502, 16, 64 } ), pieces[ 11 ] ) << "tab 2, over the frame";
    // The strips: the left ones leave the selected tab's 64 pixels free.
    EXPECT_EQ( ( Piece{ 34, 66, 566, 16, 118 } ), pieces[ 12 ] );
    EXPECT_EQ( ( Piece{ 34, 66, 116, 16, 386 } ), pieces[ 13 ] );
    // The right strip sits 18 pixels past the frame's right edge and spans from 116 to 684.
    EXPECT_EQ( ( Piece{ 34, 518, 116, 16, 568 } ), pieces[ 14 ] );
    EXPECT_EQ( 1.0f, quads[ 14 ].u0 ) << "the right strip mirrored";

    // Clipped at the frame's left edge: the tabs' clip reaches 34 further
    // left, so they stay whole, while the left strips fall outside the clip.
    quads.clear();
    // A clip starting at the frame's own left edge.
    const bbox_t at_frame = { 100, 0, 1200, 800, 1 };
    ASSERT_EQ( SUCCESS, GalRasterDrawMainMenu( 100, 100, 400, 600, &at_frame, -1, 0, 2 ) );
    // Only the right strip remains among the strips; the two left ones lie wholly left of x 100.
    EXPECT_EQ( ( std::vector<int32_t>{ 39, 36, 37, 23, 23, 24, 21, 22, 22, 25, 25, 38, 34 } ), Images() );
    EXPECT_EQ( ( Piece{ 37, 66, 586, 16, 64 } ), Pieces()[ 2 ] );
    // The tab's uv is not cut, so its clip reached past x 100 down to x 66.
    EXPECT_EQ( 0.0f, quads[ 2 ].u0 ) << "uncut";
}

// --- Scroll bars -------------------------------------------------------------------------

TEST_F( RasterGeometryTest, TheScrollThumbFollowsTheOffset ) {
    // Area 232 high at (500, 100): caps 16, track 200, the bar at x 524.
    struct case_t {
        const char *what;
        int32_t content, offset, visible;
        // `foot` is the y of the thumb's bottom cap and `body` the height between its two caps.
        int32_t draws, foot, body;  // foot and body when there is a thumb
    };
    // The thumb's body is track x visible / content, e.g. 200 x 100 / 400 = 50, and is at least
    // 20, a tenth of the track. The whole thumb, body plus two 16-pixel caps, moves from 100 to
    // 332. That leaves 232 - 82 = 150 free, so offset 0 puts the foot at 250, offset -300 at 100,
    // and -150 halfway at 175.
    const case_t cases[] = {
        { "offset -150", 400, -150, 100, 6, 175, 50 },
        { "offset -300, the end", 400, -300, 100, 6, 100, 50 },
        { "offset 0, the start", 400, 0, 100, 6, 250, 50 },
        { "a positive offset counts as 0", 400, 50, 100, 6, 250, 50 },
        { "long content: a tenth of the track", 10000, 0, 100, 6, 280, 20 },
        { "no content", 0, 0, 100, 3, 0, 0 },
        { "everything visible", 400, 0, 400, 3, 0, 0 },
        { "more than everything visible", 400, 0, 500, 3, 0, 0 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.what );
        quads.clear();
        int32_t reported = -1;
        // The bar is 16 wide at x 500 + 40 - 16 = 524, with its caps at y 100 and 316 and the
        // track between them.
        ASSERT_EQ( SUCCESS, GalRasterDrawScrollBar( 500, 100, 40, 232, &whole_window, &reported, c.content, c.offset,
                                                    c.visible ) );
        // The same 32 in every case here; when the bar's image does not exist, the reported value
        // is 0.
        EXPECT_EQ( 32, reported );
        const std::vector<Piece> pieces = Pieces();
        // Without content, or with everything visible, only the caps and the track are drawn: 3
        // pieces instead of 6.
        ASSERT_EQ( (size_t)c.draws, pieces.size() );
        EXPECT_EQ( ( Piece{ 47, 524, 316, 16, 16 } ), pieces[ 0 ] );
        EXPECT_EQ( ( Piece{ 47, 524, 100, 16, 16 } ), pieces[ 1 ] );
        EXPECT_EQ( 1.0f, quads[ 1 ].v0 ) << "the bottom cap mirrored in v";
        EXPECT_EQ( ( Piece{ 46, 524, 116, 16, 200 } ), pieces[ 2 ] );
        if ( c.draws == 6 ) {
            // The thumb's top cap sits on top of the body.
            EXPECT_EQ( ( Piece{ 49, 524, c.foot + c.body + 16, 16, 16 } ), pieces[ 3 ] );
            EXPECT_EQ( ( Piece{ 49, 524, c.foot, 16, 16 } ), pieces[ 4 ] );
            EXPECT_EQ( ( Piece{ 48, 524, c.foot + 16, 16, c.body } ), pieces[ 5 ] );
        }
    }
}

TEST_F( RasterGeometryTest, ScrollLengthsAtTheInt32EndsStayInsideTheTrack ) {
    struct case_t {
        const char *what;
        int32_t content, offset, visible;
    };
    // Extreme int32 inputs still give the shortest thumb, held within the bar.
    const case_t cases[] = {
        { "content at the top, visible -1, offset at the bottom", INT32_MAX, INT32_MIN, -1 },
        { "visible at the bottom", 1, INT32_MAX, INT32_MIN },
        { "both ends", INT32_MAX, INT32_MAX, INT32_MIN },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.what );
        quads.clear();
        int32_t reported = 0;
        ASSERT_EQ( SUCCESS, GalRasterDrawScrollBar( 500, 100, 40, 232, &whole_window, &reported, c.content, c.offset,
                                                    c.visible ) );
        const std::vector<Piece> pieces = Pieces();
        ASSERT_EQ( 6u, pieces.size() );
        // The thumb's bottom cap at its foot, its top cap's top at most the bar's.
        EXPECT_GE( pieces[ 4 ].y, 100 );
        EXPECT_LE( pieces[ 3 ].y + 16, 332 );
        EXPECT_EQ( 20, pieces[ 5 ].h ) << "a tenth of the track";
    }
    // An area at the end of the int32 range: positions saturate, nothing wraps.
    quads.clear();
    int32_t reported = 0;
    // Every position saturates at the int32 end instead of wrapping, so all of it lies beyond the
    // window and nothing commits.
    ASSERT_EQ( SUCCESS, GalRasterDrawScrollBar( INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, &whole_window, &reported,
                                                400, -100, 100 ) );
    EXPECT_TRUE( quads.empty() ) << "all of it far outside the window";
}

// --- Icons ---------------------------------------------------------------------------------

TEST_F( RasterGeometryTest, IconsAreFoundByResourceAndAMissingOneIsLoggedOnce ) {
    // Resource 777 is a live icon; 778 is a slot whose texture is not live; 779 has no slot at
    // all.
    const int32_t icon = AddSlot( 64, 64, 777, true );
    AddSlot( 64, 64, 778, false );  // released
    int32_t found = -5;
    // The lookup returns SUCCESS even when nothing is found, signalling the miss through
    // TEXTURE_ID_INVALID.
    EXPECT_EQ( SUCCESS, GalFindTextureIdByResourceId( 777, &found ) );
    EXPECT_EQ( icon, found );
    EXPECT_EQ( SUCCESS, GalFindTextureIdByResourceId( 778, &found ) );
    EXPECT_EQ( TEXTURE_ID_INVALID, found );
    EXPECT_EQ( SUCCESS, GalFindTextureIdByResourceId( 779, &found ) );
    EXPECT_EQ( TEXTURE_ID_INVALID, found );

    // Stretched and clipped to the window: half of it past the right edge.
    ASSERT_EQ( SUCCESS, GalRasterDrawResource( 777, 1190, 10, 20, 20 ) );
    // The 20 x 20 icon at x 1190 is stretched, and the cut at 1200 leaves half of it, so u1 is
    // 0.5.
    ASSERT_EQ( 1u, quads.size() );
    EXPECT_EQ( icon, quads[ 0 ].texture );
    EXPECT_EQ( 1200.0f, quads[ 0 ].x1 );
    EXPECT_EQ( 0.5f, quads[ 0 ].u1 );
    EXPECT_EQ( 1.0f, quads[ 0 ].v1 );
    // Tiled at its natural 16 pixels, mirrored when asked.
    quads.clear();
    const bbox_t clip = { 0, 0, 500, 500, 1 };
    // 32 pixels at the natural 16 repeat twice, so u runs 0 to 2, and 2 to 0 when mirrored.
    ASSERT_EQ( SUCCESS, GalRasterDrawResourceClipped( 777, 10, 10, 32, 16, &clip, 0.5f, false ) );
    ASSERT_EQ( SUCCESS, GalRasterDrawResourceClipped( 777, 10, 10, 32, 16, &clip, 0.5f, true ) );
    ASSERT_EQ( 2u, quads.size() );
    EXPECT_EQ( 0.0f, quads[ 0 ].u0 );
    EXPECT_EQ( 2.0f, quads[ 0 ].u1 );
    EXPECT_EQ( 2.0f, quads[ 1 ].u0 );
    EXPECT_EQ( 0.0f, quads[ 1 ].u1 );

    // Never loaded, or released: nothing drawn, one line per resource.
    quads.clear();
    // Logging goes to client.log_file, pointed at the captured stream only for the calls inside.
    const std::string first = Capture( [&]( FILE *f ) {
        client.log_file = f;
        EXPECT_EQ( SUCCESS, GalRasterDrawResource( 779, 10, 10, 20, 20 ) );
        EXPECT_EQ( SUCCESS, GalRasterDrawResourceClipped( 778, 10, 10, 20, 20, &clip, 1.0f, false ) );
        client.log_file = nullptr;
    } );
    // One line for each resource the first time it fails, whichever draw function meets it.
    EXPECT_EQ( "Icon resource 779 has no texture: it is not drawn.\n"
               "Icon resource 778 has no texture: it is not drawn.\n",
               first );
    const std::string second = Capture( [&]( FILE *f ) {
        client.log_file = f;
        EXPECT_EQ( SUCCESS, GalRasterDrawResource( 779, 10, 10, 20, 20 ) );
        EXPECT_EQ( SUCCESS, GalRasterDrawResourceClipped( 779, 10, 10, 20, 20, &clip, 1.0f, true ) );
        client.log_file = nullptr;
    } );
    // Resource 779 already logged, so neither function writes again.
    EXPECT_EQ( "", second ) << "none on the second call";
    EXPECT_TRUE( quads.empty() );
}

// --- Image numbers from outside the list ------------------------------------------------------

TEST_F( RasterGeometryTest, AnImageNumberPastTheListSkipsItsPiecesWithOneLine ) {
    // Image 68 is one past the 68 entries, given as the side image in both calls.
    const std::string log = Capture( [&]( FILE *f ) {
        client.log_file = f;
        EXPECT_EQ( SUCCESS,
                   GalRasterDrawImageWithBorders( 100, 100, 400, 300, &whole_window, -1, 0, 21, 22, 68, 24, 25, 1.0f ) );
        EXPECT_EQ( SUCCESS,
                   GalRasterDrawImageWithBorders( 100, 100, 400, 300, &whole_window, 14, 0, 21, 22, 68, 24, 25, 1.0f ) );
        client.log_file = nullptr;
    } );
    // Only one line across both calls: the number is logged once.
    EXPECT_EQ( "Interface image 68 does not exist: the pieces that show it are not drawn.\n", log );
    // Both sides skipped; the centre takes the room the sides would have had.
    const std::vector<int32_t> images = { 24, 21, 22, 22, 25, 25, 14, 24, 21, 22, 22, 25, 25 };
    // Each call skips both sides but still draws its other pieces; the second adds the centre
    // after them.
    EXPECT_EQ( images, Images() );
    // With the sides gone, the centre spans the full 400 width from x 100 rather than 368 from
    // 116.
    EXPECT_EQ( ( Piece{ 14, 100, 116, 400, 268 } ), Pieces()[ 6 ] );

    // A negative number and a centre past the list: skipped the same way.
    quads.clear();
    const std::string more = Capture( [&]( FILE *f ) {
        client.log_file = f;
        // Centre 1000 and bottom edge -7, each logged once, the centre first.
        EXPECT_EQ( SUCCESS, GalRasterDrawImageWithBorders( 100, 100, 400, 300, &whole_window, 1000, 0, -7, 22, 23, 24,
                                                           25, 1.0f ) );
        client.log_file = nullptr;
    } );
    EXPECT_EQ( "Interface image 1000 does not exist: the pieces that show it are not drawn.\n"
               "Interface image -7 does not exist: the pieces that show it are not drawn.\n",
               more );
    // Neither the centre nor the bottom edge is drawn; the corners still are.
    EXPECT_EQ( ( std::vector<int32_t>{ 23, 23, 24, 22, 22, 25, 25 } ), Images() );

    // A UI list shorter than the figures' numbers: the tabbed frame and the
    // scroll bar draw what exists.
    quads.clear();
    // Emptying the UI list makes every image number lie past it.
    MArrayEmpty( &client.textures_ui );
    int32_t reported = -1;
    const std::string none = Capture( [&]( FILE *f ) {
        client.log_file = f;
        EXPECT_EQ( SUCCESS, GalRasterDrawMainMenu( 100, 100, 400, 600, &whole_window, -1, 0, 2 ) );
        EXPECT_EQ( SUCCESS, GalRasterDrawScrollBar( 500, 100, 40, 232, &whole_window, &reported, 400, 0, 100 ) );
        EXPECT_EQ( SUCCESS, GalRasterDrawFill( 20, 20, 200, 100, &whole_window, 1.0f ) );
        client.log_file = nullptr;
    } );
    // With no images, nothing commits from the tabbed frame, the scroll bar or the panel.
    EXPECT_TRUE( quads.empty() );
    EXPECT_EQ( 0, reported ) << "a bar without its image takes no room";
    // Only a containment check, since the exact lines depend on which numbers each figure meets.
    EXPECT_NE( std::string::npos, none.find( "Interface image 37 does not exist" ) ) << none;
}

// --- On the virtual display -------------------------------------------------------------------

// The layer as graphics creation leaves it, a 1200 x 675 RGBA8 target, the
// raster matrix for it, and interface images 0 to 67 as solid 64 x 64
// textures of colour (3i + 2, 128, 64).
class RasterPixelTest : public GalLayerTest {
  protected:
    // Without a GL window this returns before touching GL, and each test's REQUIRE_GL_CONTEXT then
    // stops it. Here slot ids come from the manager, so the UI list maps image i to its slot
    // rather than to i.
    void SetUp() override {
        GalLayerTest::SetUp();
        if ( gl_window == nullptr ) {
            return;
        }
        MArrayCreate( &client.textures_ui, (int32_t)sizeof( int32_t ), nullptr );
        std::vector<uint8_t> pixels( 64 * 64 * 4 );
        for ( int32_t i = 0; i < 68; i++ ) {
            for ( int32_t p = 0; p < 64 * 64; p++ ) {
                // Red is 3i + 2, which reaches 203 at image 67 and so fits a byte, keeping each
                // image's colour distinct.
                pixels[ 4 * p ] = (uint8_t)( 3 * i + 2 );
                pixels[ 4 * p + 1 ] = 128;
                pixels[ 4 * p + 2 ] = 64;
                pixels[ 4 * p + 3 ] = 255;
            }
            int32_t id = -1;
            ASSERT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &id ) );
            {
                // Texture creation runs under the draw guard.
                GlDrawGuard guard;
                TextureManagerAdd2( &GalSingleton.texture_manager, pixels.data(), 64, 64, id, 8000 + i );
            }
            textures.push_back( id );
            ASSERT_EQ( SUCCESS, MArrayAppendInt32( &client.textures_ui, id ) );
        }
        // Targets and the clear come after the textures, so the reads start from opaque black at
        // depth 1.
        target = Interface2dTargetSetUp( 1200, 675 );
        glClearColor( 0, 0, 0, 1 );
        glClearDepth( 1.0 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        screen_bbox = whole_window;
        quads.clear();
        // Records are still taken, but now each commit also draws.
        seam_draws = true;
        gal_raster_seam = RecordQuad;
    }
    void TearDown() override {
        gal_raster_seam = nullptr;
        if ( gl_window != nullptr ) {
            // The target and the container's GL resources are released while the context still
            // exists, before the base teardown.
            delete target;
            GalTocReleaseResources( &client.toc_dynamic_2d );
            toc_tDestroy( &client.toc_dynamic_2d );
            MArrayDestroy( &client.textures_ui );
            glDisable( GL_BLEND );
        }
        // Runs even without a window, since the screen reference is not GL state.
        SetUsedHeight( 0 );
        GalLayerTest::TearDown();
    }
    // The red channel expected for an image, matching the fill loop in SetUp.
    static int Colour( int32_t image ) { return 3 * image + 2; }
    OffscreenTarget *target = nullptr;
};

TEST_F( RasterPixelTest, ThePanelShowsEachPieceWhereItBelongs ) {
    // Each sample point lies inside one piece of the 10-pixel layout worked in the panel geometry
    // case, e.g. (24, 24) inside the corner spanning 20 to 30.
    REQUIRE_GL_CONTEXT();
    SetUsedHeight( 675 );
    {
        GlDrawGuard guard;
        ASSERT_EQ( SUCCESS, GalRasterDrawFill( 20, 20, 200, 100, &whole_window, 1.0f ) );
    }
    EXPECT_EQ( 9u, quads.size() );
    EXPECT_RGB_NEAR( ReadPixel( 24, 24 ), Colour( 63 ), 128, 64, "bottom-left corner" );
    EXPECT_RGB_NEAR( ReadPixel( 215, 24 ), Colour( 63 ), 128, 64, "bottom-right corner" );
    EXPECT_RGB_NEAR( ReadPixel( 24, 115 ), Colour( 67 ), 128, 64, "top-left corner" );
    EXPECT_RGB_NEAR( ReadPixel( 24, 70 ), Colour( 65 ), 128, 64, "left side" );
    EXPECT_RGB_NEAR( ReadPixel( 120, 24 ), Colour( 62 ), 128, 64, "bottom edge" );
    EXPECT_RGB_NEAR( ReadPixel( 120, 115 ), Colour( 66 ), 128, 64, "top edge" );
    EXPECT_RGB_NEAR( ReadPixel( 120, 70 ), Colour( 64 ), 128, 64, "fill" );
    // x 230 is past the panel's right edge at 220 and still shows the clear colour.
    EXPECT_RGB_NEAR( ReadPixel( 230, 70 ), 0, 0, 0, "nothing right of the panel" );
    GalAssertNoError();
}

TEST_F( RasterPixelTest, AClippedTranslucentRectangleStopsAtTheClip ) {
    REQUIRE_GL_CONTEXT();
    SetUsedHeight( 1080 );
    // The clip spans x 300 to 350 and y 300 to 400.
    const bbox_t clip = { 300, 300, 350, 400, 1 };
    {
        GlDrawGuard guard;
        // Image 10 is red 32. An alpha of 0.5 over black gives (16, 64, 32) under the blending the
        // layer sets.
        ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( MARRAY_AT( &client.textures_ui, int32_t, 10 ), 300, 300, 100,
                                                       100, 1.0f, 0.5f, &clip, RASTER_FLAG_TILE ) );
        // Wholly outside: no draw over what is there.
        ASSERT_EQ( SUCCESS, GalRasterDrawAlphaClipped( MARRAY_AT( &client.textures_ui, int32_t, 20 ), 400, 300, 10,
                                                       10, 1.0f, 1.0f, &clip, 0 ) );
    }
    // Half of (32, 128, 64) over black.
    EXPECT_RGB_NEAR( ReadPixel( 310, 350 ), 16, 64, 32, "inside the clip, alpha 0.5" );
    // Column 349 is the last inside a clip ending at 350, and 351 lies past it.
    EXPECT_RGB_NEAR( ReadPixel( 349, 350 ), 16, 64, 32, "the clip's last column" );
    EXPECT_RGB_NEAR( ReadPixel( 351, 350 ), 0, 0, 0, "past the clip" );
    EXPECT_RGB_NEAR( ReadPixel( 405, 305 ), 0, 0, 0, "the rectangle outside the clip" );
    // Only the first draw committed; the rectangle wholly outside the clip made no commit.
    EXPECT_EQ( 1u, quads.size() );
    GalAssertNoError();
}

}  // namespace
