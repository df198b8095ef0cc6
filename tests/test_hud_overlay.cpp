// The heads-up display on screen: the real client at 1920 x 1080 (one
// reference unit a pixel), its HUD and short effect drawn over each frame
// just before the frame is read back, as the screen overlay will draw them,
// on a frame cleared to the title screen's grey.
// Interface picture i is a solid (3i + 2, 128, 64), the frame behind the HUD
// the title screen's grey (32, 32, 32). HUD messages come in as the server's
// messages to the client; the short effects run on a stand-in clock.
#include "test_ui_harness.h"

#include <string>
#include <vector>

#include "c_gal_mtocpertexture.h"
#include "c_graphics.h"
#include "c_interpret_sensor.h"
#include "c_transactional_hud_element.h"

namespace {

using namespace server_bytes;

const UiRgb kBackground = { 32, 32, 32 };
const UiRgb kIconSquare = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_ICON_SQUARE );
const UiRgb kPanel = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_PANEL );
const UiRgb kLightBar = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_BAR_LIGHT );
const UiRgb kDarkBar = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_BAR_DARK );
// An icon this client has no picture for: its square shows alone.
const int32_t kIcon = 999999;

bool draw_hud = false;
bool draw_effect = false;
double effect_now = 0.0;
client_frame_drawn_t read_frame = nullptr;

double EffectClock() { return effect_now; }

// What the overlay will do for these layers: 2D drawing on the window's frame
// buffer, the effect, then the HUD.
void DrawHudLayers() {
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glViewport( 0, 0, client.screen_ref.width, client.screen_ref.height );
    GalSetResolutionMatrices( client.screen_ref.width, client.screen_ref.height, 70 );
    GalUploadGlobalMatrices();
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );
    glBindSampler( 0, GalSingleton.sampler_linear_clamp );
    // Only these layers on the title screen's grey: what else the frame drew
    // (the console's recent lines) is not theirs to check.
    GalClearWithColor( 32.0f / 255.0f, 32.0f / 255.0f, 32.0f / 255.0f );
    if ( draw_effect ) {
        EXPECT_EQ( SUCCESS, ShortSfxDraw() ) << ErrorText();
    }
    if ( draw_hud ) {
        EXPECT_EQ( SUCCESS, TransactionalHudDraw() ) << ErrorText();
    }
    read_frame();
}

struct Hud {
    int32_t type, anchor, icon, id, sfx;
    uint8_t cancel;
    std::string text;
};

Bytes HudMessage( const std::vector<Hud> &messages ) {
    Bytes m = Message( SERVER_MESSAGE_HUD_MESSAGES );
    m.I32( (int32_t)messages.size() ).I32( (int32_t)sizeof( server_hud_message_t ) );
    for ( const Hud &h : messages ) {
        m.I32( h.type ).I32( h.anchor ).I32( -1 ).I32( h.icon ).I32( h.id ).I32( h.sfx ).U8( h.cancel );
        m.I32( (int32_t)h.text.size() );
        if ( !h.text.empty() ) {
            m.b.insert( m.b.end(), h.text.begin(), h.text.end() );
            m.U8( 0 );
        }
    }
    return m;
}

class HudOverlayTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        if ( client_frame_drawn != DrawHudLayers ) {
            read_frame = client_frame_drawn;
            client_frame_drawn = DrawHudLayers;
        }
        short_sfx_clock = EffectClock;
        draw_hud = true;
        draw_effect = false;
        TransactionalHudClear();
        MArrayEmpty( HudContainerByAnchor( 3 ) );
        MArrayEmpty( HudContainerByAnchor( 7 ) );
    }
    void TearDown() override {
        short_sfx_clock = nullptr;
        gal_raster_seam = nullptr;
        draw_hud = false;
        draw_effect = false;
    }
    static void Send( const std::vector<Hud> &messages ) {
        const Bytes m = HudMessage( messages );
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( m.b.data(), m.size() ) );
    }
    static void Bars( uint16_t spirit, uint16_t stamina, int32_t drawn ) {
        client.energy_values[ HUD_ENERGY_SPIRIT ] = spirit;
        client.energy_values[ HUD_ENERGY_STAMINA ] = stamina;
        client.energy_value_2 = (uint32_t)drawn;
    }
    // The first x of a row from x0 on where the colour stops, x1 when it never does.
    static int32_t RunEnd( int32_t x0, int32_t x1, int32_t y, UiRgb rgb ) {
        for ( int32_t x = x0; x < x1; x++ ) {
            if ( CountColour( x, y, x + 1, y + 1, rgb ) == 0 ) {
                return x;
            }
        }
        return x1;
    }
    static int64_t RedPixels( int32_t x0, int32_t y0, int32_t x1, int32_t y1 ) {
        int64_t count = 0;
        for ( int32_t y = y0; y < y1; y++ ) {
            for ( int32_t x = x0; x < x1; x++ ) {
                const UiRgb p = Pixel( x, y );
                count += p[ 0 ] > 150 && p[ 1 ] < 60 && p[ 2 ] < 60;
            }
        }
        return count;
    }
};

// First in the program: the bars as the client starts, before any sensor message.
TEST_F( HudOverlayTest, BeforeTheFirstSensorMessageSpiritAndStaminaAreFullAndDrawnEnergyEmpty ) {
    EXPECT_EQ( HUD_ATTRIBUTE_MAX, client.energy_values[ HUD_ENERGY_SPIRIT ] );
    EXPECT_EQ( HUD_ATTRIBUTE_MAX, client.energy_values[ HUD_ENERGY_STAMINA ] );
    EXPECT_EQ( 0u, client.energy_value_2 );
    Frames( 1 );
    EXPECT_EQ( 1056, RunEnd( 672, 1100, 10, kLightBar ) ) << "spirit full: 384 units from 672";
    EXPECT_EQ( 1056, RunEnd( 672, 1100, 28, kDarkBar ) ) << "stamina full";
    EXPECT_EQ( kBackground, Pixel( 700, 42 ) ) << "drawn energy empty: nothing above the panel";
}

TEST_F( HudOverlayTest, ThePanelAndTheThreeBars ) {
    struct Row {
        const char *name;
        uint16_t spirit, stamina;
        int32_t drawn;
        int32_t y;        // the row looked at
        UiRgb bar;        // the bar's picture there
        int32_t bar_end;  // where the bar gives way (672: no bar)
        UiRgb beyond;     // what lies right of the longest bar, at x 1058
    };
    const Row rows[] = {
        { "spirit 16384: half, the panel beyond", 16384, 0, 0, 10, kLightBar, 864, kPanel },
        { "spirit 0: the panel only", 0, 0, 0, 10, kLightBar, 672, kPanel },
        { "spirit full: the panel's last units beyond", 32768, 0, 0, 10, kLightBar, 1056, kPanel },
        { "stamina 16384 in the dark picture", 0, 16384, 0, 28, kDarkBar, 864, kPanel },
        { "drawn energy 150: half, above the panel", 0, 0, 150, 42, kLightBar, 864, kBackground },
        { "drawn energy 300: full", 0, 0, 300, 42, kLightBar, 1056, kBackground },
        { "drawn energy above 300: full", 0, 0, 1000, 42, kLightBar, 1056, kBackground },
        { "drawn energy -5: full", 0, 0, -5, 42, kLightBar, 1056, kBackground },
        { "drawn energy 0: nothing", 0, 0, 0, 42, kLightBar, 672, kBackground },
    };
    for ( const Row &row : rows ) {
        Bars( row.spirit, row.stamina, row.drawn );
        Frames( 1 );
        EXPECT_EQ( row.bar_end, RunEnd( 672, 1100, row.y, row.bar ) ) << row.name;
        EXPECT_EQ( row.beyond, Pixel( 1058, row.y ) ) << row.name;
    }
    // The panel itself: x 668 to 1060, y 4 to 37.
    Bars( 0, 0, 0 );
    Frames( 1 );
    EXPECT_EQ( kPanel, Pixel( 668, 4 ) );
    EXPECT_EQ( kPanel, Pixel( 1059, 36 ) );
    EXPECT_EQ( kBackground, Pixel( 667, 20 ) );
    EXPECT_EQ( kBackground, Pixel( 1060, 20 ) );
    EXPECT_EQ( kBackground, Pixel( 800, 3 ) );
    EXPECT_EQ( kBackground, Pixel( 800, 37 ) );
    EXPECT_EQ( 392 * 33, CountColour( 0, 0, 1920, 1080, kPanel ) ) << "nothing else shows the panel's picture";
}

// The quads of a bar that is neither empty nor full, read as they go up.
struct BarQuad {
    float x0, x1, u0, u1;
};
std::vector<BarQuad> bar_quads;

bool RecordBar( const toc_t *toc ) {
    if ( toc->tpts.nb_elements == 1 ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
        for ( int32_t q = 0; q + 3 < TptVertexCount( tpt ); q += 4 ) {
            // Corner 0 is (x0, y1), corner 2 is (x1, y0).
            const gal_vertex_t *a = TptVertex( tpt, q );
            const gal_vertex_t *c = TptVertex( tpt, q + 2 );
            bar_quads.push_back( { a->position.x, c->position.x, a->uv[ 0 ], c->uv[ 0 ] } );
        }
    }
    return true;
}

TEST_F( HudOverlayTest, ABarIsACapAndTheRightEndOfItsPicture ) {
    struct Row {
        const char *name;
        uint16_t value;
        std::vector<BarQuad> quads;
    };
    const Row rows[] = {
        { "16384: 192 units, the body showing its picture's right 190/384",
          16384,
          { { 672, 674, 0.0f, 2.0f / 384 }, { 674, 864, 1.0f - 190.0f / 384, 1.0f } } },
        { "100: one unit, still a cap and two units of body",
          100,
          { { 672, 674, 0.0f, 2.0f / 384 }, { 674, 676, 1.0f - 2.0f / 384, 1.0f } } },
        { "8192: 96 units", 8192, { { 672, 674, 0.0f, 2.0f / 384 }, { 674, 768, 1.0f - 94.0f / 384, 1.0f } } },
    };
    Frames( 1 );
    for ( const Row &row : rows ) {
        bar_quads.clear();
        gal_raster_seam = RecordBar;
        ASSERT_EQ( SUCCESS, EnergyBarDraw( HUD_IMAGE_BAR_LIGHT, 7, row.value ) );
        gal_raster_seam = nullptr;
        ASSERT_EQ( row.quads.size(), bar_quads.size() ) << row.name;
        for ( size_t i = 0; i < bar_quads.size(); i++ ) {
            EXPECT_FLOAT_EQ( row.quads[ i ].x0, bar_quads[ i ].x0 ) << row.name << " quad " << i;
            EXPECT_FLOAT_EQ( row.quads[ i ].x1, bar_quads[ i ].x1 ) << row.name << " quad " << i;
            EXPECT_NEAR( row.quads[ i ].u0, bar_quads[ i ].u0, 1e-6 ) << row.name << " quad " << i;
            EXPECT_NEAR( row.quads[ i ].u1, bar_quads[ i ].u1, 1e-6 ) << row.name << " quad " << i;
        }
    }
    // A full bar is one stretched picture, an empty one nothing.
    for ( const uint16_t value : { (uint16_t)32768, (uint16_t)0 } ) {
        bar_quads.clear();
        gal_raster_seam = RecordBar;
        ASSERT_EQ( SUCCESS, EnergyBarDraw( HUD_IMAGE_BAR_LIGHT, 7, value ) );
        gal_raster_seam = nullptr;
        if ( value == 0 ) {
            EXPECT_TRUE( bar_quads.empty() );
        } else {
            ASSERT_EQ( 1u, bar_quads.size() );
            EXPECT_FLOAT_EQ( 672, bar_quads[ 0 ].x0 );
            EXPECT_FLOAT_EQ( 1056, bar_quads[ 0 ].x1 );
            EXPECT_FLOAT_EQ( 0.0f, bar_quads[ 0 ].u0 );
            EXPECT_FLOAT_EQ( 1.0f, bar_quads[ 0 ].u1 );
        }
    }
}

TEST_F( HudOverlayTest, TheStacksStandInTheirPlaces ) {
    Bars( 0, 0, 0 );
    // Bottom left: rows upward from y 144, 42 apart; texts at x 60.
    // Top right: rows downward from the top, icons ending at 1728.
    // Centre: an icon alone, centred on 864 (40 + 20 wide) from the top at 810.
    // Bottom centre: an icon and "ab", 40 + 20 + 2 x 30 wide, centred on 864.
    ASSERT_NO_FATAL_FAILURE( Send( { { 4, 4, kIcon, 1, 0, 0, "one" },
                                     { 4, 4, kIcon, 2, 0, 0, "two" },
                                     { 4, 4, kIcon, 3, 0, 0, "three" },
                                     { 2, 3, kIcon, 0, 0, 0, "" },
                                     { 2, 3, kIcon, 0, 0, 0, "" },
                                     { 2, 3, kIcon, 0, 0, 0, "" },
                                     { 3, 7, kIcon, 0, 0, 0, "" },
                                     { 4, 5, kIcon, 0, 0, 0, "ab" } } ) );
    Frames( 1 );
    struct Square {
        const char *name;
        int32_t x0, y0;  // lower-left corner of a 40 x 40 icon square
    };
    const Square squares[] = {
        { "bottom left, first", 0, 144 },  { "bottom left, second", 0, 186 }, { "bottom left, third", 0, 228 },
        { "top right, first", 1688, 1040 }, { "top right, second", 1688, 998 }, { "top right, third", 1688, 956 },
        { "centre, icon only", 834, 770 },
    };
    for ( const Square &s : squares ) {
        EXPECT_EQ( 40 * 40, CountColour( s.x0, s.y0, s.x0 + 40, s.y0 + 40, kIconSquare ) ) << s.name;
        EXPECT_EQ( kBackground, Pixel( s.x0 + 20, s.y0 - 1 ) ) << s.name << ": below";
        EXPECT_EQ( kBackground, Pixel( s.x0 + 40, s.y0 + 20 ) ) << s.name << ": right";
        if ( s.x0 > 0 ) {
            EXPECT_EQ( kBackground, Pixel( s.x0 - 1, s.y0 + 20 ) ) << s.name << ": left";
        }
    }
    // The bottom centre's icon shows above and below the bars' panel.
    EXPECT_EQ( kIconSquare, Pixel( 804, 2 ) );
    EXPECT_EQ( kIconSquare, Pixel( 843, 38 ) );
    EXPECT_EQ( kBackground, Pixel( 803, 2 ) );
    EXPECT_EQ( kBackground, Pixel( 844, 38 ) );
    EXPECT_EQ( kPanel, Pixel( 820, 20 ) ) << "the panel is drawn after the stacks";
    EXPECT_EQ( 7 * 40 * 40 + 7 * 40, CountColour( 0, 0, 1920, 1080, kIconSquare ) ) << "no other square";
    // Red texts beside the bottom-left icons, nowhere in the empty top-right rows.
    EXPECT_GT( RedPixels( 60, 144, 400, 184 ), 20 ) << "one";
    EXPECT_GT( RedPixels( 60, 228, 400, 268 ), 20 ) << "three";
    EXPECT_EQ( 0, RedPixels( 60, 270, 400, 400 ) );
    EXPECT_EQ( 0, RedPixels( 1200, 956, 1688, 1080 ) );
}

TEST_F( HudOverlayTest, ALongTextIsDrawnWithoutStoppingTheProgram ) {
    Bars( 0, 0, 0 );
    const std::string long_text( 600, 'W' );
    ASSERT_NO_FATAL_FAILURE(
        Send( { { 4, 4, kIcon, 0, 0, 0, long_text }, { 4, 4, kIcon, 0, 0, 0, "after" }, { 2, 3, -1, 0, 0, 0, long_text } } ) );
    Frames( 2 );
    EXPECT_EQ( 40 * 40, CountColour( 0, 186, 40, 226, kIconSquare ) ) << "the row after it is drawn";
    EXPECT_GT( RedPixels( 1700, 144, 1920, 184 ), 20 ) << "the text runs on to the window's right edge";
    EXPECT_GT( RedPixels( 0, 1040, 1680, 1080 ), 20 ) << "the right-aligned long text, clipped";
}

TEST_F( HudOverlayTest, ShortEffectsFadeOverTheWholeWindow ) {
    draw_hud = false;
    draw_effect = true;
    // opacity a of picture 7 or 8 over the grey 32.
    auto over = []( int32_t image, double a ) {
        const UiRgb p = UI_HARNESS_PICTURE_COLOUR( image );
        return UiRgb{ (int)( a * p[ 0 ] + ( 1 - a ) * 32 + 0.5 ), (int)( a * p[ 1 ] + ( 1 - a ) * 32 + 0.5 ),
                      (int)( a * p[ 2 ] + ( 1 - a ) * 32 + 0.5 ) };
    };
    struct Row {
        const char *name;
        int32_t start;  // a start of this effect before the frame
        bool end;       // the server's end of it before the frame
        double now;
        UiRgb expect;
    };
    const Row rows[] = {
        { "hurt at 10.0: 0.8", 1, false, 10.0, over( 7, 0.8 ) },
        { "hurt at 10.1: 0.4", 0, false, 10.1, over( 7, 0.4 ) },
        { "hurt gone after 10.2", 0, false, 10.25, kBackground },
        { "asleep from 10.0: nothing yet", 2, false, 10.0, kBackground },
        { "asleep, ended at 11.5: half", 0, true, 11.5, over( 8, 0.5 ) },
        { "0.4 s later: a quarter", 0, false, 11.9, over( 8, 0.25 ) },
        { "0.8 s later: gone", 0, false, 12.31, kBackground },
    };
    for ( const Row &row : rows ) {
        if ( row.start != 0 ) {
            ASSERT_NO_FATAL_FAILURE( Send( { { 1, 0, -1, 0, row.start, 0, "" } } ) );
        }
        if ( row.end ) {
            ASSERT_NO_FATAL_FAILURE( Send( { { 1, 0, -1, 0, 2, 1, "" } } ) );
        }
        effect_now = row.now;
        Frames( 1 );
        EXPECT_EQ( 1920 * 1080, CountColour( 0, 0, 1920, 1080, row.expect ) ) << row.name;
    }
    EXPECT_EQ( 0, Ui().short_sfx_type );
    // Started and ended in one message array: never drawn.
    ASSERT_NO_FATAL_FAILURE( Send( { { 1, 0, -1, 0, 2, 0, "" }, { 1, 0, -1, 0, 2, 1, "" } } ) );
    effect_now = 20.0;
    Frames( 1 );
    EXPECT_EQ( kBackground, Pixel( 5, 5 ) );
}

}  // namespace
