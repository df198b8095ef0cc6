// The console as the running client draws it at 1920 x 1080: the backdrop,
// the log from the bottom up with the prompt and the blinking caret, the
// active lines while it is closed, the developer line and a command line
// longer than its row. Pixels are read from the finished frame; the rows are
// the bands of the console's own grid (row r: y from height - r x line height
// up to the next row), and the interface pictures are the harness's solid
// colours, so the backdrop is picture 6's (20, 128, 64).
#include "test_ui_harness.h"

#include <cmath>
#include <cstring>

#include "c_client_world.h"
#include "c_fonts_2d.h"
#include "c_interpret_sensor.h"
#include "c_monster_list_entry.h"
#include "c_transactional_hud_element.h"
#include "c_ui_state.h"

namespace {

const UiRgb kRed = { 255, 0, 0 };
const UiRgb kWhite = { 255, 255, 255 };
// Text is drawn from a distance field with a black shadow: its inner pixels
// are the colour itself, its edges blends that stay far from it.
constexpr int kTextTolerance = 60;

class ConsoleDrawingTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        saved_state_ = client.state;
        saved_mode_ = Ui().mode;
        Ui().console_open = 0;
        client.fps_line = 0;
        MStringEmpty( &Console().command_line );
        Console().cursor = 0;
        Quiet();
        Frames( 1 );
    }
    void TearDown() override {
        client.state = saved_state_;
        Ui().mode = saved_mode_;
        Ui().show_time = 1;
        Ui().console_open = 0;
        client.fps_line = 0;
        client.own_entity_valid = 0;
        MArrayEmpty( &client_entities.highlighted_primitives );
        MStringEmpty( &Console().command_line );
        Console().cursor = 0;
        Frames( 1 );
    }

    static console_t &Console() { return Ui().console; }

    // 150 empty console-only lines: nothing of the log before shows, open or closed.
    static void Quiet() {
        for ( int32_t i = 0; i < CONSOLE_LOG_ENTRIES; i++ ) {
            ASSERT_EQ( SUCCESS, ConsoleLogQuiet( "\n" ) );
        }
    }

    static int64_t InRow( int32_t row, UiRgb rgb, int32_t x0 = 0, int32_t x1 = UI_HARNESS_WIDTH ) {
        const int32_t line = Console().line_height;
        return CountColour( x0, UI_HARNESS_HEIGHT - row * line, x1, UI_HARNESS_HEIGHT - ( row - 1 ) * line, rgb,
                            kTextTolerance );
    }

    // The rows (1 .. rows) with any pixel of that colour.
    static std::vector<int32_t> RowsWith( UiRgb rgb ) {
        std::vector<int32_t> rows;
        for ( int32_t row = 1; row <= Console().rows; row++ ) {
            if ( InRow( row, rgb ) > 0 ) {
                rows.push_back( row );
            }
        }
        return rows;
    }

    // The rightmost column of a row holding that colour, -1 for none.
    static int32_t LastColumnWith( int32_t row, UiRgb rgb ) {
        for ( int32_t x = UI_HARNESS_WIDTH - 1; x >= 0; x-- ) {
            if ( InRow( row, rgb, x, x + 1 ) > 0 ) {
                return x / Console().char_advance;
            }
        }
        return -1;
    }

    // Frames until the caret is in the given half of its blink; the counter
    // is the one the last frame drew with.
    static void FramesUntilCaret( bool shown ) {
        for ( int32_t i = 0; i < 2 * CLIENT_TEXT_CURSOR_BLINK_FRAMES; i++ ) {
            Frames( 1 );
            if ( ( Ui().caret_blink_counter < CONSOLE_CARET_VISIBLE_FRAMES ) == shown ) {
                return;
            }
        }
        FAIL() << "the caret counter never reached that half";
    }

    // In a game, without the overlay's clock line over the console's rows.
    static void Playing() {
        client.state = CLIENT_STATE_PLAYING;
        Ui().show_time = 0;
        Ui().mode &= ~( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU );
    }

    static void CountMovement() {
        moved_ += client.movement_counter;
        read_frame_();
    }

    int32_t saved_state_ = 0;
    int32_t saved_mode_ = 0;
    static inline int32_t moved_ = 0;
    static inline client_frame_drawn_t read_frame_ = nullptr;
};

TEST_F( ConsoleDrawingTest, TheGridFollowsFaceZeroAndTheWindow ) {
    const RenderedFace *face = FontManagerGetRenderedFaceByIndex( 0 );
    EXPECT_EQ( 0, Console().left );
    EXPECT_EQ( 0, Console().line_spacing );
    EXPECT_EQ( face->line_height, Console().line_height );
    EXPECT_EQ( face->advance_max, Console().char_advance );
    ASSERT_GT( Console().char_advance, 0 );
    ASSERT_GT( Console().line_height, 0 );
    EXPECT_EQ( 1920 / Console().char_advance, Console().columns );
    EXPECT_EQ( 1080 / Console().line_height, Console().rows );
    Resize( 1024, 768 );
    ASSERT_TRUE( WaitForSize( 1024, 768 ) );
    Frames( 1 );
    EXPECT_EQ( 1024 / Console().char_advance, Console().columns ) << "recomputed every frame";
    EXPECT_EQ( 768 / Console().line_height, Console().rows );
}

TEST_F( ConsoleDrawingTest, TheBackQuoteOpensTheBackdropOverTheWholeWindow ) {
    // A pixel far from every row's text: the right edge, mid-height.
    const UiRgb before = Pixel( 1900, 540 );
    Key( SDL_SCANCODE_GRAVE );
    ASSERT_EQ( 1, Ui().console_open );
    const UiRgb after = Pixel( 1900, 540 );
    const UiRgb picture = UI_HARNESS_PICTURE_COLOUR( CONSOLE_BACKDROP_IMAGE );
    for ( int c = 0; c < 3; c++ ) {
        const double expected = 0.75 * picture[ c ] + 0.25 * before[ c ];
        EXPECT_NEAR( expected, after[ c ], 2.0 ) << "channel " << c << " of 0.75 x the picture over 0.25 x the frame";
    }
    // Every corner of the window is under it.
    EXPECT_EQ( after, Pixel( 1919, 1079 ) );
    EXPECT_EQ( after, Pixel( 1919, 0 ) );
    Key( SDL_SCANCODE_GRAVE );
    EXPECT_EQ( 0, Ui().console_open );
    EXPECT_EQ( before, Pixel( 1900, 540 ) ) << "closed, the backdrop is gone";
}

TEST_F( ConsoleDrawingTest, OpenTheLogSitsOnTheRowsAboveThePrompt ) {
    for ( const char *line : { "first\n", "second\n", "third\n" } ) {
        ASSERT_EQ( SUCCESS, ConsoleLog( line ) );
    }
    Ui().console_open = 1;
    FramesUntilCaret( false );
    const int32_t n = Console().rows;
    ASSERT_GE( n, 5 );
    EXPECT_EQ( ( std::vector<int32_t>{ n - 3, n - 2, n - 1, n } ), RowsWith( kRed ) )
        << "the three lines directly above the prompt, the rows above them empty";
    // Oldest on top: "first" (5 letters), "second" (6), "third" (5); the prompt "> ".
    EXPECT_EQ( 4, LastColumnWith( n - 3, kRed ) );
    EXPECT_EQ( 5, LastColumnWith( n - 2, kRed ) );
    EXPECT_EQ( 4, LastColumnWith( n - 1, kRed ) );
    EXPECT_EQ( 0, LastColumnWith( n, kRed ) ) << "only the \">\" of an empty prompt, the caret hidden";
}

TEST_F( ConsoleDrawingTest, TheCaretBlinksThirtyFramesOfSixty ) {
    Ui().console_open = 1;
    Frames( 1 );
    const int32_t n = Console().rows;
    const int32_t advance = Console().char_advance;
    // The caret of an empty line: in the blank after ">", up to the next cell.
    int32_t shown = 0, hidden = 0;
    for ( int32_t i = 0; i < CLIENT_TEXT_CURSOR_BLINK_FRAMES; i++ ) {
        Frames( 1 );
        const int32_t counter = Ui().caret_blink_counter;
        const int64_t red = InRow( n, kRed, advance, 3 * advance );
        if ( counter < 30 ) {
            EXPECT_GT( red, 0 ) << "counter " << counter;
            shown++;
        } else {
            EXPECT_EQ( 0, red ) << "counter " << counter;
            hidden++;
        }
    }
    EXPECT_EQ( 30, shown );
    EXPECT_EQ( 30, hidden );
}

TEST_F( ConsoleDrawingTest, ClosedWhilePlayingThreeRowsShowTheNewestLines ) {
    // Five lines of 1 to 5 letters, the newest the longest.
    for ( const char *line : { "a\n", "bb\n", "ccc\n", "dddd\n", "eeeee\n" } ) {
        ASSERT_EQ( SUCCESS, ConsoleLog( line ) );
    }
    Playing();
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 3 } ), RowsWith( kRed ) );
    EXPECT_EQ( 2, LastColumnWith( 1, kRed ) ) << "ccc on row 1";
    EXPECT_EQ( 3, LastColumnWith( 2, kRed ) );
    EXPECT_EQ( 4, LastColumnWith( 3, kRed ) ) << "the newest on row 3";
}

TEST_F( ConsoleDrawingTest, ClosedInTheMenusEveryActiveLineShowsFromTheTop ) {
    for ( const char *line : { "a\n", "bb\n", "ccc\n", "dddd\n", "eeeee\n" } ) {
        ASSERT_EQ( SUCCESS, ConsoleLog( line ) );
    }
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 3, 4, 5 } ), RowsWith( kRed ) );
    EXPECT_EQ( 0, LastColumnWith( 1, kRed ) ) << "the oldest first";
    EXPECT_EQ( 4, LastColumnWith( 5, kRed ) );
}

TEST_F( ConsoleDrawingTest, ALineShowsUntilItsFrame179AndAConsoleOnlyLineNever ) {
    ASSERT_EQ( SUCCESS, ConsoleLogQuiet( "quiet\n" ) );
    const uint64_t f = client.frame_counter.load();
    ASSERT_EQ( SUCCESS, ConsoleLog( "loud\n" ) );
    ASSERT_EQ( (int64_t)(uint32_t)f, ConsoleStampOf( "loud" ) );
    // A frame draws with the counter it ends by counting.
    while ( client.frame_counter.load() < f + 179 ) {
        Frames( 1 );
    }
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1 } ), RowsWith( kRed ) ) << "drawn at f + 179";
    EXPECT_EQ( 3, LastColumnWith( 1, kRed ) ) << "\"loud\", not \"quiet\"";
    Frames( 1 );
    EXPECT_TRUE( RowsWith( kRed ).empty() ) << "not at f + 180";
    // An open line shows until it is completed.
    ASSERT_EQ( SUCCESS, ConsoleLog( "open" ) );
    Frames( 185 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1 } ), RowsWith( kRed ) );
    ASSERT_EQ( SUCCESS, ConsoleLog( "\n" ) );
}

TEST_F( ConsoleDrawingTest, ALongEntryWrapsAndLosesItsFirstRowsWhenShort ) {
    const int32_t columns = Console().columns;
    // 2.5 rows: two full rows of "x" and a half row of "y".
    const std::string line = std::string( 2 * columns, 'x' ) + std::string( columns / 2, 'y' ) + "\n";
    ASSERT_EQ( SUCCESS, ConsoleLog( line.c_str() ) );
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 3 } ), RowsWith( kRed ) );
    EXPECT_EQ( columns / 2 - 1, LastColumnWith( 3, kRed ) ) << "the last row half full";
    // While playing with two newer lines only one row is left for it: its
    // last, half row on top.
    ASSERT_EQ( SUCCESS, ConsoleLog( "b\n" ) );
    ASSERT_EQ( SUCCESS, ConsoleLog( "c\n" ) );
    Playing();
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2, 3 } ), RowsWith( kRed ) );
    EXPECT_EQ( columns / 2 - 1, LastColumnWith( 1, kRed ) );
    EXPECT_EQ( 0, LastColumnWith( 2, kRed ) );
}

TEST_F( ConsoleDrawingTest, ARowCutInsideACharacterDrawsItsPiecesAsQuestionMarks ) {
    const int32_t columns = Console().columns;
    // The two bytes of "\xC3\xA9" straddle the rows: its lead byte ends row 1,
    // its continuation byte starts row 2, each a broken sequence.
    const std::string line = std::string( columns - 1, 'a' ) + "\xC3\xA9" + "\n";
    ASSERT_EQ( SUCCESS, ConsoleLog( line.c_str() ) );
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 1, 2 } ), RowsWith( kRed ) );
    EXPECT_EQ( columns - 1, LastColumnWith( 1, kRed ) ) << "the lead byte drawn in the row's last column";
    EXPECT_EQ( 0, LastColumnWith( 2, kRed ) ) << "the continuation byte alone on row 2";
    const int32_t advance = Console().char_advance;
    EXPECT_GT( InRow( 1, kRed, ( columns - 1 ) * advance, columns * advance ), 0 );
}

TEST_F( ConsoleDrawingTest, TheDeveloperLineInTheMenusIsOneWhiteRow ) {
    client.fps_line = 1;
    FilteredSumInit( &client.frame_times );
    Frames( 1 );
    EXPECT_STREQ( "  0 fps - not playing/paused - DBG: 0 0", ConsoleDeveloperRowText( 1 ) );
    EXPECT_STREQ( "", ConsoleDeveloperRowText( 2 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 1 } ), RowsWith( kWhite ) );
    EXPECT_TRUE( RowsWith( kRed ).empty() );
    client.debug_values[ 0 ] = 7;
    client.debug_values[ 1 ] = -2;
    Frames( 1 );
    const std::string row = ConsoleDeveloperRowText( 1 );
    EXPECT_EQ( "fps - not playing/paused - DBG: 7 -2", row.substr( 4 ) ) << row;
    client.debug_values[ 0 ] = client.debug_values[ 1 ] = 0;
}

TEST_F( ConsoleDrawingTest, PlayingTheDeveloperRowsAreTwoToFourAndF3SwitchesThem ) {
    Playing();
    Key( SDL_SCANCODE_F3 );
    ASSERT_EQ( 1, client.fps_line ) << "F3 in the game switches the developer line on";
    Frames( 1 );
    EXPECT_EQ( ( std::vector<int32_t>{ 2, 3 } ), RowsWith( kWhite ) ) << "no highlight: no row 4";
    const std::string row2 = ConsoleDeveloperRowText( 2 );
    EXPECT_NE( std::string::npos, row2.find( " fps 0.00 0.00 0.00 " ) ) << row2;
    EXPECT_EQ( " - DBG 0 0", row2.substr( row2.size() - 10 ) ) << row2;
    EXPECT_EQ( 0u, std::string( ConsoleDeveloperRowText( 3 ) ).find( " ENT 0 (0 volatile) GPU " ) )
        << ConsoleDeveloperRowText( 3 );

    // A highlighted quad: row 4 goes on after its first text.
    uint8_t primitive[ HIGHLIGHT_PRIMITIVE_SIZE ] = {};
    primitive[ 0 ] = 1;
    const float v0[ 3 ] = { 1.5f, 2.25f, -3.0f };
    memcpy( primitive + 4, v0, sizeof( v0 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &client_entities.highlighted_primitives, primitive, 1 ) );
    client_world.highlight = 2;
    Frames( 1 );
    EXPECT_STREQ( "HL 2 quad  v0 1.50 2.25 -3.00", ConsoleDeveloperRowText( 4 ) );
    EXPECT_EQ( ( std::vector<int32_t>{ 2, 3, 4 } ), RowsWith( kWhite ) );
    primitive[ 0 ] = 0;
    MArrayEmpty( &client_entities.highlighted_primitives );
    ASSERT_EQ( SUCCESS, MArrayAppendMany( &client_entities.highlighted_primitives, primitive, 1 ) );
    Frames( 1 );
    EXPECT_STREQ( "HL 2 tri  v0 1.50 2.25 -3.00", ConsoleDeveloperRowText( 4 ) );
    MArrayEmpty( &client_entities.highlighted_primitives );
    client_world.highlight = 0;

    // The player's movement: 5 blocks in a frame count trunc(5 x 67 x 128 / 15) = 2858.
    client.own_entity_valid = 1;
    client.own_entity_position[ 0 ] = client.own_entity_position[ 1 ] = client.own_entity_position[ 2 ] = 0.0f;
    Frames( 1 );
    const int32_t before = client.movement_counter;
    client.own_entity_position[ 0 ] = 3.0f;
    client.own_entity_position[ 1 ] = 4.0f;
    Frames( 1 );
    EXPECT_EQ( before + 2858, client.movement_counter );
    const std::string moved = ConsoleDeveloperRowText( 2 );
    EXPECT_NE( std::string::npos, moved.find( " fps 3.00 4.00 0.00 " ) ) << moved;
    client.own_entity_valid = 0;

    Key( SDL_SCANCODE_F3 );
    EXPECT_EQ( 0, client.fps_line );
    Frames( 1 );
    EXPECT_TRUE( RowsWith( kWhite ).empty() );
}

TEST_F( ConsoleDrawingTest, ALongCommandLineShowsThePartAroundTheCaretInsideTheWindow ) {
    const std::string typed( 300, 'w' );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &Console().command_line, typed.c_str() ) );
    Console().cursor = 300;
    Ui().console_open = 1;
    FramesUntilCaret( true );
    const int32_t columns = Console().columns;
    const int32_t n = Console().rows;
    // "> ", columns - 3 bytes of the line, and the caret's column.
    EXPECT_EQ( 300 - ( columns - 3 ), ConsolePromptFirstByte( &Console() ) );
    EXPECT_EQ( columns - 1, LastColumnWith( n, kRed ) ) << "the caret on the row's last column";
    const int32_t caret_x = ( columns - 3 + 1 ) * Console().char_advance + Console().caret_width / 2;
    EXPECT_LE( caret_x + Console().caret_width, UI_HARNESS_WIDTH ) << "the caret inside the window";
    const int64_t with_caret = InRow( n, kRed, caret_x, UI_HARNESS_WIDTH );
    FramesUntilCaret( false );
    EXPECT_EQ( columns - 2, LastColumnWith( n, kRed ) ) << "the text fills the row up to the caret's column";
    EXPECT_GT( with_caret, InRow( n, kRed, caret_x, UI_HARNESS_WIDTH ) ) << "the caret is drawn where it was placed";
    // The caret at the start shows the line's start.
    Console().cursor = 0;
    EXPECT_EQ( 0, ConsolePromptFirstByte( &Console() ) );
    // A cut that would start inside a character moves to the next one.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &Console().command_line, ( std::string( 299, 'w' ) + "\xC3\xA9" ).c_str() ) );
    Console().cursor = 301;
    const int32_t first = 301 - ( columns - 3 );
    const char *text = MStringText( &Console().command_line );
    const int32_t expected = ( (uint8_t)text[ first ] & 0xC0 ) == 0x80 ? first + 1 : first;
    EXPECT_EQ( expected, ConsolePromptFirstByte( &Console() ) );
    Frames( 1 );
}

TEST_F( ConsoleDrawingTest, AGridWithoutAColumnOrARowDrawsNoLog ) {
    ASSERT_EQ( SUCCESS, ConsoleLog( "something\n" ) );
    Frames( 1 );
    const int32_t columns = Console().columns;
    Console().columns = 0;
    EXPECT_EQ( SUCCESS, DrawConsoleLogContents( 5, UI_HARNESS_HEIGHT, true ) ) << "no division by zero columns";
    Console().columns = columns;
    EXPECT_EQ( SUCCESS, DrawConsoleLogContents( 0, UI_HARNESS_HEIGHT, true ) ) << "a one-row window open";
    EXPECT_EQ( SUCCESS, DrawConsoleLogContents( -1, UI_HARNESS_HEIGHT, false ) );
    Frames( 1 );
}

// The player's own position as the server's messages give it: the position
// reset makes the window (radius 3: chunk (0, 0, 0) starts at block 48), the
// entity message names the player's record, and the F3 row, its movement
// count and the free camera's start read it. A walk of one block counts
// trunc(1 x 67 x 128 / 15) = 571.
TEST_F( ConsoleDrawingTest, TheOwnPositionFollowsTheServersEntityMessages ) {
    using namespace server_bytes;
    auto send = []( const Bytes &m ) { SendFromServer( m ); };
    auto walk_to = [ &send ]( float x ) {
        EntitiesMessage m;
        m.self_idx = 0;
        m.visible = { Entity( 0, 0, 0, 7, 0, x, 1.0f, 3.25f ) };
        send( m.Build() );
    };
    // The ink of one character cell of row 2.
    auto cell = []( int32_t column ) {
        std::vector<UiRgb> pixels;
        const int32_t line = Console().line_height;
        const int32_t advance = Console().char_advance;
        for ( int32_t y = UI_HARNESS_HEIGHT - 2 * line; y < UI_HARNESS_HEIGHT - line; y++ ) {
            for ( int32_t x = column * advance; x < ( column + 1 ) * advance; x++ ) {
                pixels.push_back( Pixel( x, y ) );
            }
        }
        return pixels;
    };
    ASSERT_NO_FATAL_FAILURE( JoinAtTheOrigin() );
    Playing();
    client.fps_line = 1;
    Frames( 1 );
    EXPECT_NE( std::string::npos, std::string( ConsoleDeveloperRowText( 2 ) ).find( " fps 0.00 0.00 0.00 0 0 0 - DBG" ) )
        << ConsoleDeveloperRowText( 2 );

    // The same message carries the energies the bars show (stamina 100,
    // spirit 200, drawn energy 300 as the test server writes them): before
    // it the spirit bar is full, after it two units long, the panel beside
    // it; the drawn energy's bar full, standing out above the panel.
    const UiRgb light_bar = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_BAR_LIGHT );
    const UiRgb panel = UI_HARNESS_PICTURE_COLOUR( HUD_IMAGE_PANEL );
    EXPECT_EQ( light_bar, Pixel( 700, 14 ) ) << "spirit full";
    EXPECT_NE( light_bar, Pixel( 700, 42 ) ) << "no drawn energy";
    ASSERT_NO_FATAL_FAILURE( walk_to( 2.5f ) );
    EXPECT_EQ( 1, client.own_entity_valid );
    EXPECT_EQ( panel, Pixel( 700, 14 ) ) << "spirit 200 of 32768";
    EXPECT_EQ( light_bar, Pixel( 673, 14 ) );
    EXPECT_EQ( light_bar, Pixel( 1050, 42 ) ) << "drawn energy 300: full";
    std::string row = ConsoleDeveloperRowText( 2 );
    EXPECT_NE( std::string::npos, row.find( " fps 50.50 49.00 51.25 0 0 0 - DBG" ) ) << row;
    EXPECT_FALSE( RowsWith( kWhite ).empty() );
    const std::vector<UiRgb> before_walk = cell( 9 );  // the second digit of x
    // The counter is each frame's own: summed over the drawn frames as each
    // finishes, before the harness reads it back.
    read_frame_ = client_frame_drawn;
    client_frame_drawn = CountMovement;
    moved_ = 0;
    Frames( 2 );
    EXPECT_EQ( 0, moved_ ) << "standing still";
    ASSERT_NO_FATAL_FAILURE( walk_to( 3.5f ) );
    client_frame_drawn = read_frame_;
    row = ConsoleDeveloperRowText( 2 );
    EXPECT_NE( std::string::npos, row.find( " fps 51.50 49.00 51.25 0 0 0 - DBG" ) ) << row;
    EXPECT_EQ( 571, moved_ );
    EXPECT_NE( before_walk, cell( 9 ) ) << "the drawn digit changed with the walk";

    // F8 twice with the debug flag: orbit, then the free camera where the player stands.
    client.debug = 1;
    Key( SDL_SCANCODE_F8 );
    Key( SDL_SCANCODE_F8 );
    EXPECT_EQ( CAMERA_MODE_FREE, client.camera_mode );
    EXPECT_EQ( 51.5f, client.free_camera_position[ 0 ] );
    EXPECT_EQ( 49.0f, client.free_camera_position[ 1 ] );
    EXPECT_EQ( 51.25f, client.free_camera_position[ 2 ] );
    Key( SDL_SCANCODE_F8 );
    EXPECT_EQ( CAMERA_MODE_FIRST_PERSON, client.camera_mode );
    client.debug = 0;

    // The server takes the record away: no position any more.
    EntitiesMessage gone;
    gone.removed_volatile = { Eid( 0, 0, 0, 7, 0 ) };
    ASSERT_NO_FATAL_FAILURE( send( gone.Build() ) );
    EXPECT_EQ( 0, client.own_entity_valid );
    row = ConsoleDeveloperRowText( 2 );
    EXPECT_NE( std::string::npos, row.find( " fps 0.00 0.00 0.00 0 0 0 - DBG" ) ) << row;

    // Back again, then the player's entity removed from the game: the lists
    // are emptied and the position is unknown once more.
    ASSERT_NO_FATAL_FAILURE( walk_to( 2.5f ) );
    EXPECT_EQ( 1, client.own_entity_valid );
    ASSERT_NO_FATAL_FAILURE( send( Message( SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY ).I32( 0 ) ) );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    EXPECT_EQ( 0, client.own_entity_valid );
}

}  // namespace
