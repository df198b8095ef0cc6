// The interface overlay on screen: the real client at 1920 x 1080, interface
// picture i a solid (3i + 2, 128, 64). The game is entered by setting the
// client's state as the join leaves it; the clock and the sleep state come in
// as the server's time messages.
#include "test_ui_harness.h"

#include <string>

#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"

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

}  // namespace
