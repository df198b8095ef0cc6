// The interface overlay on screen: the real client at 1920 x 1080, interface
// picture i a solid (3i + 2, 128, 64). The game is entered by setting the
// client's state as the join leaves it; the clock and the sleep state come in
// as the server's time messages.
#include "test_ui_harness.h"

#include <array>
#include <string>

#include "c_client_world.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_interpret_sensor.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"
#include "cs_hud_element.h"
#include "cs_manifest.h"
#include "cs_marray_uint8.h"
#include "s_hud.h"

namespace {

using namespace server_bytes;

const UiRgb kCrosshair = UI_HARNESS_PICTURE_COLOUR( 3 );
const UiRgb kMenuBackground = UI_HARNESS_PICTURE_COLOUR( 14 );
const UiRgb kWhite = { 255, 255, 255 };
const UiRgb kRed = { 255, 0, 0 };

class OverlayTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        saved_state_ = client.state;
        saved_mode_ = Ui().mode;
        Ui().console_open = 0;
        Ui().show_time = 1;
        client.fps_line = 0;
        TransactionalHudClear();
        MArrayEmpty( HudContainerByAnchor( 3 ) );
        MArrayEmpty( HudContainerByAnchor( 7 ) );
        // Nothing of the log shows over the checked corners.
        for ( int32_t i = 0; i < CONSOLE_LOG_ENTRIES; i++ ) {
            ASSERT_EQ( SUCCESS, ConsoleLogQuiet( "\n" ) );
        }
    }
    void TearDown() override {
        if ( UiStateIsMenuOpen( &Ui() ) ) {
            EXPECT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
        }
        Ui().mode = saved_mode_ & ~( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU );
        Ui().credits.active = 0;
        Ui().show_time = 1;
        client.state = saved_state_;
        client.sleep_state = SLEEP_STATE_AWAKE;
        Frames( 1 );
    }

    // In a game, awake at noon, no menu.
    static void Playing() {
        client.state = CLIENT_STATE_PLAYING;
        Ui().mode &= ~( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU );
        Time( 0.5f, SLEEP_STATE_AWAKE );
    }
    static void Time( float time_of_day, int32_t sleep_state ) {
        const Bytes m = Message( SERVER_MESSAGE_TIME_SENSOR ).F32( time_of_day ).I32( sleep_state );
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( m.b.data(), m.size() ) ) << ErrorText();
    }
    static std::string TimeText() {
        MString text;
        MStringInit( &text );
        EXPECT_EQ( SUCCESS, InGameTimeText( &text ) ) << ErrorText();
        std::string s( MStringText( &text ), (size_t)text.len );
        MStringDestroy( &text );
        return s;
    }
    // The time line's band at the top left of the window.
    static int64_t TimeLineInk() { return CountColour( 0, UI_HARNESS_HEIGHT - 60, 400, UI_HARNESS_HEIGHT, kWhite, 40 ); }
    static int64_t VersionLineInk() { return CountColour( 0, 0, 900, 40, kWhite, 40 ); }
    static int64_t PausedInk() {
        return CountColour( UI_HARNESS_WIDTH / 2, UI_HARNESS_HEIGHT / 2, UI_HARNESS_WIDTH / 2 + 200,
                            UI_HARNESS_HEIGHT / 2 + 60, kRed, 40 );
    }

    int32_t saved_state_ = 0;
    int32_t saved_mode_ = 0;
};

// The player's heads-up display as the server lays out its 21 elements (three
// trigger lines of text, icon button and key picture; ten hotbar slots, the
// selected one the alternate button; the speed name, right-aligned; the
// glimpse line, centred), built into its tree by the server's own builder
// and sent as message 7. Only the top line's icon and key picture may be
// given; the other buttons show their own pictures alone. selected -1 and want_elements false: the tree of a
// player without an entity, an empty root.
std::vector<uint8_t> HudTreeMessage( int32_t selected, bool want_elements = true, int32_t icon = -1,
                                     int32_t key_picture = -1 ) {
    struct Row {
        int32_t type;
        int16_t x0, y0, width;
        int32_t h_alignment;
        const char *label;
    };
    std::vector<Row> rows = {
        { CONTROL_LABEL, 120, 84, 1728, 0, "Slash" }, { CONTROL_IMAGEBUTTON, 60, 84, 40, 0, "" },
        { CONTROL_IMAGE, 10, 84, 40, 0, "" },         { CONTROL_LABEL, 120, 0, 1728, 0, "Dig" },
        { CONTROL_IMAGEBUTTON, 60, 0, 40, 0, "" },    { CONTROL_IMAGE, 10, 0, 40, 0, "" },
        { CONTROL_LABEL, 120, 42, 1728, 0, "" },      { CONTROL_IMAGEBUTTON, 60, 42, 40, 0, "" },
        { CONTROL_IMAGE, 10, 42, 40, 0, "" },
    };
    for ( int32_t k = 0; k < 10; k++ ) {
        rows.push_back(
            { k == selected ? CONTROL_IMAGEBUTTON_ALT : CONTROL_IMAGEBUTTON, (int16_t)( 1308 + 42 * k ), 0, 40, 0, "" } );
    }
    rows.push_back( { CONTROL_LABEL, 0, 60, 1728, 1, "running" } );
    rows.push_back( { CONTROL_LABEL, 0, 480, 1728, 3, "Wolf" } );
    MArray elements;
    MArrayCreate( &elements, (int32_t)sizeof( hud_element_t ), &hud_element_t_class_methods );
    for ( const Row &row : rows ) {
        hud_element_t element;
        hud_element_tInit( &element );
        EXPECT_EQ( SUCCESS, hud_element_tCreate( &element ) );
        element.type = row.type;
        element.x0_ref = row.x0;
        element.y0_ref = row.y0;
        element.width_ref = row.width;
        element.height_ref = 40;
        element.h_alignment = row.h_alignment;
        if ( &row == &rows[ 1 ] ) {
            element.texture = icon;
        } else if ( &row == &rows[ 2 ] ) {
            element.texture = key_picture;
        }
        if ( row.type == CONTROL_LABEL ) {
            element.color[ 0 ] = element.color[ 1 ] = element.color[ 2 ] = 1.0f;
        }
        EXPECT_EQ( SUCCESS, MStringCopyChars( &element.label, row.label ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( &elements, &element ) );
        hud_element_tDestroy( &element );
    }
    menu_definition_t tree;
    menu_definition_tInit( &tree );
    EXPECT_EQ( SUCCESS, menu_definition_tCreate( &tree ) );
    EXPECT_EQ( SUCCESS, HudMenuBuild( &tree, &elements, want_elements ) ) << ErrorText();
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( SUCCESS, MArrayUint8AppendInt32( &bytes, SERVER_MESSAGE_UI_DATA ) );
    EXPECT_EQ( SUCCESS, menu_definition_tSerialize( &tree, &bytes ) );
    std::vector<uint8_t> message( (const uint8_t *)bytes.elements, (const uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    menu_definition_tDestroy( &tree );
    MArrayDestroy( &elements );
    return message;
}

TEST_F( OverlayTest, TheTimeLineReadsTheDayAndTheTemperature ) {
    Playing();
    struct Row {
        float time_of_day;
        int32_t sleep_state;
        float temperature;
        const char *text;
    };
    const Row rows[] = {
        { 0.5f, SLEEP_STATE_AWAKE, 21.4f, "12:00 / 21 degrees" },
        { 0.5f, SLEEP_STATE_ASLEEP, 21.4f, "12:00" },
        { 0.999999f, SLEEP_STATE_ASLEEP, 0.0f, "23:59" },
        { 1.0f, SLEEP_STATE_ASLEEP, 0.0f, "23:59" },
        { 3.0f, SLEEP_STATE_ASLEEP, 0.0f, "23:59" },
        { -0.1f, SLEEP_STATE_ASLEEP, 0.0f, "00:00" },
        { 0.25f, SLEEP_STATE_AWAKE, -3.6f, "06:00 / -4 degrees" },
        // 0.3 of a day is 7.2 hours: 07:12.
        { 0.3f, SLEEP_STATE_AWAKE, 0.0f, "07:12 / 0 degrees" },
    };
    for ( const Row &row : rows ) {
        Time( row.time_of_day, row.sleep_state );
        client_world.temperature = row.temperature;
        EXPECT_EQ( row.text, TimeText() ) << row.time_of_day;
    }
}

TEST_F( OverlayTest, TheTimeLineStandsAtTheTopLeftUnlessSwitchedOff ) {
    Playing();
    Frames( 1 );
    EXPECT_GT( TimeLineInk(), 20 );
    Ui().show_time = 0;
    Frames( 1 );
    EXPECT_EQ( 0, TimeLineInk() );
    client.state = CLIENT_STATE_PAUSED;
    Frames( 1 );
    EXPECT_EQ( 0, TimeLineInk() ) << "no time line while paused either";
}

TEST_F( OverlayTest, TheCrosshairCoversTheSixteenPixelsAtTheCentre ) {
    Playing();
    Frames( 1 );
    EXPECT_EQ( 16 * 16, CountColour( 952, 532, 968, 548, kCrosshair ) );
    EXPECT_EQ( 16 * 16, CountColour( 940, 520, 980, 560, kCrosshair ) ) << "nothing of it beyond";
    client.state = CLIENT_STATE_CONNECTED;
    Frames( 1 );
    EXPECT_EQ( 0, CountColour( 940, 520, 980, 560, kCrosshair ) ) << "no crosshair outside a game";
}

TEST_F( OverlayTest, PausedStandsInRedAtTheCentreOnlyWhilePaused ) {
    Playing();
    Frames( 1 );
    EXPECT_EQ( 0, PausedInk() );
    client.state = CLIENT_STATE_PAUSED;
    Frames( 1 );
    EXPECT_GT( PausedInk(), 50 );
    EXPECT_EQ( 0, CountColour( 0, 0, UI_HARNESS_WIDTH / 2 - 2, UI_HARNESS_HEIGHT / 2 - 2, kRed, 40 ) )
        << "the text starts at the centre";
}

TEST_F( OverlayTest, SleepWipesTheFrameToDarkPurpleAndSaysSo ) {
    Playing();
    Time( 0.5f, SLEEP_STATE_ASLEEP );
    client.state = CLIENT_STATE_PAUSED;
    Frames( 1 );
    EXPECT_EQ( ( UiRgb{ 38, 0, 77 } ), Pixel( 5, 5 ) );
    EXPECT_EQ( 0, CountColour( 940, 520, 980, 560, kCrosshair ) ) << "the crosshair went with the page";
    EXPECT_GT( CountColour( 768, 648, 1000, 700, kWhite, 40 ), 20 ) << "\"Sleeping...\" at (0.4 w, 0.6 h)";
    EXPECT_GT( TimeLineInk(), 20 ) << "the clock over the page";
    EXPECT_GT( PausedInk(), 50 ) << "and the pause text";
}

TEST_F( OverlayTest, TheVersionLineStandsUnderTheTitleMenuOnly ) {
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, OpenMenuById( 1 ) ) << ErrorText();
    ASSERT_TRUE( Ui().pausing_menu_open );
    Frames( 1 );
    EXPECT_GT( VersionLineInk(), 50 );
    ASSERT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
    Frames( 1 );
    EXPECT_EQ( 0, VersionLineInk() ) << "no menu, no version line";

    Playing();
    ASSERT_EQ( SUCCESS, OpenMenuById( 1 ) ) << ErrorText();
    Frames( 1 );
    EXPECT_GT( CountColour( 0, 0, UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT, kMenuBackground ), 1000 ) << "the menu is drawn";
    EXPECT_EQ( 0, VersionLineInk() ) << "the pause menu in a game";
}

TEST_F( OverlayTest, AClientMenuOverAServerMenuIsDrawnWithoutStopping ) {
    Playing();
    ASSERT_EQ( SUCCESS, OpenMenuById( 1 ) ) << ErrorText();
    Frames( 1 );
    const int64_t alone = CountColour( 0, 0, UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT, kMenuBackground );
    ASSERT_GT( alone, 1000 );
    Ui().mode |= UI_MODE_IN_SERVER_MENU;
    Frames( 2 );
    EXPECT_EQ( alone, CountColour( 0, 0, UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT, kMenuBackground ) );
    Ui().mode &= ~UI_MODE_IN_CLIENT_MENU;
    Frames( 1 );
    EXPECT_EQ( alone, CountColour( 0, 0, UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT, kMenuBackground ) )
        << "the server flag alone shows the menu too";
}

TEST_F( OverlayTest, TheEditorWithCreditsRunningDrawsOnlyItsOwnLayer ) {
    Playing();
    ASSERT_EQ( SUCCESS, CreditsStart() ) << ErrorText();
    Ui().mode |= UI_MODE_MODEL_EDITOR;
    Frames( 3 );
    EXPECT_TRUE( Ui().credits.active );
    EXPECT_EQ( 0, Ui().credits.scroll_lines );
    EXPECT_EQ( 0.0f, Ui().credits.scroll_fraction ) << "the credits neither drawn nor moved on";
    EXPECT_EQ( 0, CountColour( 940, 520, 980, 560, kCrosshair ) ) << "no game layers in the editor";
    EXPECT_EQ( 0, TimeLineInk() );
    Ui().mode &= ~UI_MODE_MODEL_EDITOR;
    Frames( 1 );
    EXPECT_GT( Ui().credits.scroll_fraction + (float)Ui().credits.scroll_lines, 0.0f ) << "outside it they run";
}

// The heads-up display the server sends reaches the screen: message 7 goes
// from the server's end through the client's frame into the shown HUD menu,
// whose root spans the used area from its lower-left corner (one reference
// unit a pixel here), so each control stands where the server placed it.
TEST_F( OverlayTest, TheServersHeadsUpDisplayStandsWhereTheServerPlacedIt ) {
    const UiRgb kButton = UI_HARNESS_PICTURE_COLOUR( 4 );
    const UiRgb kSelected = UI_HARNESS_PICTURE_COLOUR( 5 );
    auto send = []( const std::vector<uint8_t> &message ) {
        ASSERT_EQ( SUCCESS, StartLongTransmission( Server().End(), message.data(), (int32_t)message.size(),
                                                   TRANSMISSION_PRIORITY_NORMAL ) );
        // Sent, acknowledged and taken in by a frame; the frames after it draw it.
        Frames( 4 );
    };
    auto slot = []( int32_t k, UiRgb rgb ) { return CountColour( 1308 + 42 * k, 0, 1348 + 42 * k, 40, rgb, 1 ); };
    auto ink = []( int32_t x0, int32_t y0, int32_t x1, int32_t y1 ) { return CountColour( x0, y0, x1, y1, kWhite, 40 ); };
    Playing();
    ASSERT_NO_FATAL_FAILURE( send( HudTreeMessage( -1, false ) ) );
    EXPECT_EQ( 0, slot( 0, kButton ) ) << "an empty display shows nothing";

    ASSERT_NO_FATAL_FAILURE( send( HudTreeMessage( 2 ) ) );
    for ( int32_t k = 0; k < 10; k++ ) {
        EXPECT_EQ( k == 2 ? 0 : 40 * 40, slot( k, kButton ) ) << "hotbar slot " << k;
        EXPECT_EQ( k == 2 ? 40 * 40 : 0, slot( k, kSelected ) ) << "hotbar slot " << k << ", the selected one";
    }
    EXPECT_EQ( 0, CountColour( 1348, 0, 1350, 40, kButton, 1 ) ) << "two units between the slots";
    // The bottom hand line (secondary trigger): its button at x 60, its text from x 120.
    EXPECT_EQ( 40 * 40, CountColour( 60, 0, 100, 40, kButton, 1 ) );
    EXPECT_GT( ink( 120, 0, 400, 40 ), 20 ) << "\"Dig\"";
    EXPECT_EQ( 0, ink( 0, 0, 119, 40 ) ) << "nothing white left of the text";
    // The top hand line, 84 units up, and its button.
    EXPECT_GT( ink( 120, 84, 400, 124 ), 20 ) << "\"Slash\"";
    EXPECT_EQ( 40 * 40, CountColour( 60, 84, 100, 124, kButton, 1 ) );
    // The speed name ends at 1728; the glimpse line is centred on 864, 480 up.
    EXPECT_GT( ink( 1500, 60, 1728, 100 ), 20 ) << "\"running\"";
    EXPECT_EQ( 0, ink( 1730, 60, 1920, 100 ) );
    EXPECT_GT( ink( 800, 480, 930, 520 ), 20 ) << "\"Wolf\"";
    EXPECT_EQ( 0, ink( 0, 480, 780, 520 ) + ink( 950, 480, 1920, 520 ) );

    // A new display replaces the old one: the selection moved to slot 5, and
    // the top line has an icon on its button and a key picture beside it
    // (two interface pictures by their resource ids).
    const int32_t add = ManifestGetResourceId( &client.manifest, MSTRING_LITERAL( "data\\images\\ui\\add.png" ) );
    const int32_t flash =
        ManifestGetResourceId( &client.manifest, MSTRING_LITERAL( "data\\images\\ui\\damage_flash.png" ) );
    ASSERT_GE( add, 0 );
    ASSERT_GE( flash, 0 );
    ASSERT_NO_FATAL_FAILURE( send( HudTreeMessage( 5, true, add, flash ) ) );
    EXPECT_EQ( 40 * 40, slot( 2, kButton ) );
    EXPECT_EQ( 40 * 40, slot( 5, kSelected ) );
    EXPECT_EQ( 40 * 40, CountColour( 60, 84, 100, 124, UI_HARNESS_PICTURE_COLOUR( 2 ), 1 ) ) << "the icon on its button";
    EXPECT_EQ( 40 * 40, CountColour( 10, 84, 50, 124, UI_HARNESS_PICTURE_COLOUR( 7 ), 1 ) ) << "the key picture";
    EXPECT_EQ( 0, CountColour( 0, 84, 10, 124, UI_HARNESS_PICTURE_COLOUR( 7 ), 1 ) +
                      CountColour( 50, 84, 60, 124, UI_HARNESS_PICTURE_COLOUR( 7 ), 1 ) )
        << "nothing of it outside its box";

    // A tree without a root is refused with the console's line; what is
    // shown stays.
    // Type and node size as sent, then: no root, is_update 0, next id 1000,
    // two empty commands.
    std::vector<uint8_t> rootless = HudTreeMessage( 5 );
    rootless.resize( 8 );
    for ( const uint32_t word : { 0u, 1000u, 0u, 0u } ) {
        if ( word == 1000u ) {
            rootless.push_back( 0 );
        }
        uint8_t at[ 4 ];
        MArrayUint8StoreLE( at, word, 4 );
        rootless.insert( rootless.end(), at, at + 4 );
    }
    const int32_t refused = client_refused_messages;
    ASSERT_NO_FATAL_FAILURE( send( rootless ) );
    EXPECT_EQ( refused + 1, client_refused_messages );
    EXPECT_EQ( 40 * 40, slot( 5, kSelected ) ) << "the last display stays";

    // With a menu open the display is not drawn; closed, it is back.
    ASSERT_EQ( SUCCESS, OpenMenuById( 1 ) ) << ErrorText();
    Frames( 1 );
    EXPECT_EQ( 0, slot( 5, kSelected ) );
    ASSERT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
    Frames( 1 );
    EXPECT_EQ( 40 * 40, slot( 5, kSelected ) );

    // The player without an entity: an empty root, nothing shown.
    ASSERT_NO_FATAL_FAILURE( send( HudTreeMessage( -1, false ) ) );
    EXPECT_EQ( 0, slot( 5, kSelected ) + slot( 0, kButton ) );
}

// The sky under the overlay, set from the console: "!set_color( 1, 255, 0,
// 0 )" typed and run by the client's frame makes sky row 1 (a third of the
// way below the horizon) red in the colours the sky is drawn with, and the
// row stays, frame after frame and through a new time of day, because the
// day cycle stops colouring the sky. The player's own body is placed by the
// server's messages (the window of radius 3, the body at (2.5, 1, 3.25) of
// chunk (0, 0, 0)) so the world is drawn, all sky: no chunk holds blocks.
// Looking level, the horizon (the window's left edge, half-way up) is half
// row 1 and half row 2: at noon both are the sky blue (135, 206, 235); with
// row 1 red, ((255 + 135) / 2, 206 / 2, 235 / 2) = (195, 103, 117.5).
TEST_F( OverlayTest, ASkyColourSetFromTheConsoleIsDrawnAndStays ) {
    auto send = []( const Bytes &m ) { SendFromServer( m ); };
    ASSERT_NO_FATAL_FAILURE( JoinAtTheOrigin() );
    Playing();
    Ui().show_time = 0;
    client.daytime_auto = true;
    client.camera_mode = CAMERA_MODE_FIRST_PERSON;
    EntitiesMessage body;
    body.self_idx = 0;
    body.visible = { Entity( 0, 0, 0, 7, 0, 2.5f, 1.0f, 3.25f ) };
    ASSERT_NO_FATAL_FAILURE( send( body.Build() ) );
    ASSERT_EQ( 1, client.own_entity_valid );

    // The rows as the standard program holds them after the last frame.
    const GLuint program = MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD );
    auto row = [ program ]( int32_t r ) {
        const std::string name = "skyColors[" + std::to_string( r ) + "]";
        const GLint location = glGetUniformLocation( program, name.c_str() );
        EXPECT_GE( location, 0 ) << name;
        std::array<float, 4> v = { -1, -1, -1, -1 };
        glGetUniformfv( program, location, v.data() );
        return v;
    };
    const std::array<float, 4> sky_blue = { 135 / 255.0f, 206 / 255.0f, 235 / 255.0f, 1.0f };
    const std::array<float, 4> red = { 1.0f, 0.0f, 0.0f, 1.0f };
    auto expect_row = [ &row ]( int32_t r, const std::array<float, 4> &want, const std::string &what ) {
        const std::array<float, 4> got = row( r );
        for ( int32_t c = 0; c < 4; c++ ) {
            EXPECT_NEAR( want[ c ], got[ c ], 1e-6 ) << what << ", row " << r << " channel " << c;
        }
    };
    auto expect_horizon = [ & ]( UiRgb want, const std::string &what ) {
        const UiRgb got = Pixel( 5, UI_HARNESS_HEIGHT / 2 );
        for ( int32_t c = 0; c < 3; c++ ) {
            EXPECT_NEAR( want[ c ], got[ c ], 2 ) << what << ", channel " << c;
        }
    };
    Frames( 2 );
    expect_row( 1, sky_blue, "noon before" );
    expect_row( 2, sky_blue, "noon before" );
    expect_horizon( { 135, 206, 235 }, "noon before" );

    // Typed on the console as a player does.
    Key( SDL_SCANCODE_GRAVE );
    ASSERT_EQ( 1, Ui().console_open );
    Text( "!set_color( 1, 255, 0, 0 )" );
    Key( SDL_SCANCODE_RETURN );
    Key( SDL_SCANCODE_GRAVE );
    ASSERT_EQ( 0, Ui().console_open );
    EXPECT_FALSE( client.daytime_auto ) << "the day cycle stops colouring the sky";
    struct Step {
        const char *what;
        float time_of_day;  // a time message before the frames, or -1
        int32_t frames;
    };
    const Step steps[] = {
        { "the frames after the command", -1.0f, 1 },
        { "ten frames later", -1.0f, 10 },
        { "midnight comes", 0.0f, 3 },
    };
    for ( const Step &step : steps ) {
        if ( step.time_of_day >= 0.0f ) {
            Time( step.time_of_day, SLEEP_STATE_AWAKE );
        }
        Frames( step.frames );
        expect_row( 1, red, step.what );
        expect_row( 2, sky_blue, std::string( step.what ) + ": the other rows as they were" );
        expect_horizon( { 195, 103, 117 }, step.what );
    }

    // The body leaves and the day cycle is on again, as the next cases expect.
    EntitiesMessage gone;
    gone.removed_volatile = { Eid( 0, 0, 0, 7, 0 ) };
    ASSERT_NO_FATAL_FAILURE( send( gone.Build() ) );
    client.daytime_auto = true;
}

}  // namespace
