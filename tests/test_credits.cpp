// The credits' arithmetic: how many frames they run for a file of so many
// lines, the fraction kept between 0 and 1, and their end, which stops them
// and opens the main menu again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_credits.h"
#include "c_main.h"
#include "c_ui_state.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "test_support.h"

namespace {

class Credits : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        ClientInit( &client );
        ClientFrameDefaults( &client );
        client.ui_state.echo = 0;
    }
    void TearDown() override { ClientDestroy( &client ); }

    // Credits of that many lines, started as the "credits" command starts them.
    static credits_t *Start( int32_t lines ) {
        credits_t *credits = &client.ui_state.credits;
        MArrayDestroy( &credits->lines );
        MArrayCreate( &credits->lines, (int32_t)sizeof( MString ), &mstring_class_methods );
        for ( int32_t i = 0; i < lines; i++ ) {
            MString line;
            MStringInit( &line );
            EXPECT_EQ( SUCCESS, MStringPrintf2( true, &line, "line %d", i ) );
            EXPECT_EQ( SUCCESS, MArrayAppend( &credits->lines, &line ) );
            MStringDestroy( &line );
        }
        credits->scroll_lines = 0;
        credits->scroll_fraction = 0.0f;
        credits->active = 1;
        return credits;
    }

    // Frames until the credits have run out (the frame that ends them
    // included), at most limit.
    static int32_t FramesToTheEnd( credits_t *credits, int32_t limit ) {
        for ( int32_t frame = 1; frame <= limit; frame++ ) {
            bool ended = false;
            EXPECT_EQ( SUCCESS, CreditsAdvance( credits, &ended ) );
            EXPECT_GE( credits->scroll_fraction, 0.0f );
            EXPECT_LT( credits->scroll_fraction, 1.0f );
            if ( ended ) {
                return frame;
            }
        }
        return -1;
    }
};

// 0.0225 of a line per frame, summed in single precision: the lines and the
// 28 rows of lead-out have scrolled by then.
TEST_F( Credits, TheyRunForTheirLinesAndTheLeadOut ) {
    struct Case {
        const char *fault;
        int32_t lines;
        int32_t frames;
    };
    for ( const Case &c : { Case{ "an empty file still scrolls its lead-out", 0, 1245 },
                            Case{ "two lines end two lines later", 2, 1334 } } ) {
        credits_t *credits = Start( c.lines );
        EXPECT_EQ( c.frames, FramesToTheEnd( credits, 10000 ) ) << c.fault;
        EXPECT_EQ( c.lines + 28, credits->scroll_lines ) << c.fault;
    }
}

TEST_F( Credits, OneLineEveryFortyFourFramesAndAHalf ) {
    credits_t *credits = Start( 100 );
    bool ended = false;
    for ( int32_t frame = 1; frame <= 44; frame++ ) {
        ASSERT_EQ( SUCCESS, CreditsAdvance( credits, &ended ) );
    }
    EXPECT_EQ( 0, credits->scroll_lines ) << "44 x 0.0225 is 0.99";
    ASSERT_EQ( SUCCESS, CreditsAdvance( credits, &ended ) );
    EXPECT_EQ( 1, credits->scroll_lines );
    EXPECT_NEAR( 0.0125f, credits->scroll_fraction, 1e-5f );
    EXPECT_FALSE( ended );
}

// Credits past their end (a file that shrank, or lines scrolled by hand)
// report the end at once and move no further.
TEST_F( Credits, CreditsPastTheirEndEndAtOnce ) {
    credits_t *credits = Start( 3 );
    credits->scroll_lines = 40;
    credits->scroll_fraction = 0.5f;
    bool ended = false;
    ASSERT_EQ( SUCCESS, CreditsAdvance( credits, &ended ) );
    EXPECT_TRUE( ended );
    EXPECT_EQ( 40, credits->scroll_lines );
    EXPECT_EQ( 0.5f, credits->scroll_fraction );
}

TEST_F( Credits, TheEndStopsThemAndOpensTheMainMenu ) {
    credits_t *credits = Start( 2 );
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, CreditsExitToMainMenu() );
    EXPECT_EQ( 0, credits->active );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    EXPECT_TRUE( UiStateIsMenuOpen( &client.ui_state ) );
}

}  // namespace
