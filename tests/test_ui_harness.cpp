// The interface's harness itself, and what the screen reference does in the
// running client: the window's size reaches client.screen_ref through the
// window procedure and the resize handling, the smallest window is held, and
// keys travel from the window system to the client's state.
#include "test_ui_harness.h"

#include "c_menu.h"
#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_menu_definition.h"
#include "cs_mtree.h"

namespace {

class UiHarnessTest : public UiHarness {};

struct RefRecord {
    int32_t width, height, used_width, used_height, offset_y, offset_x;
    int16_t full_width_ref, full_height_ref, width_ref, height_ref, offset_y_ref, offset_x_ref;
    int32_t width_16_9, height_16_9, offset_y_16_9, offset_x_16_9;
};

void ExpectRecord( const RefRecord &expect ) {
    const screen_ref_t &ref = client.screen_ref;
    EXPECT_EQ( expect.width, ref.width );
    EXPECT_EQ( expect.height, ref.height );
    EXPECT_EQ( expect.used_width, ref.used_width );
    EXPECT_EQ( expect.used_height, ref.used_height );
    EXPECT_EQ( expect.offset_y, ref.offset_y );
    EXPECT_EQ( expect.offset_x, ref.offset_x );
    EXPECT_EQ( expect.full_width_ref, ref.full_width_ref );
    EXPECT_EQ( expect.full_height_ref, ref.full_height_ref );
    EXPECT_EQ( expect.width_ref, ref.width_ref );
    EXPECT_EQ( expect.height_ref, ref.height_ref );
    EXPECT_EQ( expect.offset_y_ref, ref.offset_y_ref );
    EXPECT_EQ( expect.offset_x_ref, ref.offset_x_ref );
    EXPECT_EQ( expect.width_16_9, ref.width_16_9 );
    EXPECT_EQ( expect.height_16_9, ref.height_16_9 );
    EXPECT_EQ( expect.offset_y_16_9, ref.offset_y_16_9 );
    EXPECT_EQ( expect.offset_x_16_9, ref.offset_x_16_9 );
}

TEST_F( UiHarnessTest, TheClientStartsWindowedOnTheWholeScreen ) {
    Frames( 3 );
    ExpectRecord( { 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 1920, 1080, 0, 0, 1920, 1080, 0, 0 } );
    EXPECT_EQ( &client.screen_ref, Ui().draw_context.screen_ref ) << "the drawing context follows the resize";
    // The main menu's picture before anything else is drawn: a 16:9 window
    // is all 16:9 area, so the title screen's backdrop covers it whole and
    // none of the grey clear shows, but for the console's active lines at
    // its top (the lower half stays clear of them).
    EXPECT_EQ( UI_HARNESS_MAIN_SCREEN_COLOUR, Pixel( 0, 0 ) );
    EXPECT_EQ( UI_HARNESS_MAIN_SCREEN_COLOUR, Pixel( 1919, 1079 ) );
    EXPECT_EQ( 1920 * 540, CountColour( 0, 0, 1920, 540, UI_HARNESS_MAIN_SCREEN_COLOUR ) );
    EXPECT_EQ( 0, CountColour( 0, 0, 1920, 1080, { 32, 32, 32 } ) ) << "no grey beside the backdrop";
    EXPECT_EQ( 0, CountColour( 0, 0, 1920, 1080, { 200, 32, 32 } ) ) << "a colour not drawn counts nothing";
    EXPECT_FALSE( ServerCommands().empty() && Server().Received().empty() )
        << "the client's first frames reached the scripted server";
}

// A texture's first pixel as the graphics hold it.
UiRgb TextureColour( int32_t texture_id, int32_t *width, int32_t *height ) {
    managed_texture_t *slot = TextureManagerSlot( &GalSingleton.texture_manager, texture_id );
    *width = slot->width;
    *height = slot->height;
    std::vector<uint8_t> pixels( 4 * (size_t)slot->width * (size_t)slot->height );
    glBindTexture( GL_TEXTURE_2D, slot->gl_texture_id );
    glPixelStorei( GL_PACK_ALIGNMENT, 1 );
    glGetTexImage( GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data() );
    glBindTexture( GL_TEXTURE_2D, 0 );
    return { pixels[ 0 ], pixels[ 1 ], pixels[ 2 ] };
}

TEST_F( UiHarnessTest, TheInterfacePicturesAreTheSolidTestColours ) {
    ASSERT_EQ( 80, client.textures_ui.nb_elements ) << "68 pictures with a role, then the twelve icons";
    for ( const int32_t i : { 0, 1, 14, 37, 62, 67 } ) {
        int32_t width = 0, height = 0;
        const UiRgb colour = TextureColour( MARRAY_AT( &client.textures_ui, int32_t, i ), &width, &height );
        EXPECT_EQ( UI_HARNESS_PICTURE_COLOUR( i ), colour ) << "interface picture " << i;
        EXPECT_EQ( 64, width ) << i;
        EXPECT_EQ( 64, height ) << i;
    }
    ASSERT_GE( client.texture_main_screen, 0 );
    int32_t width = 0, height = 0;
    EXPECT_EQ( UI_HARNESS_MAIN_SCREEN_COLOUR, TextureColour( client.texture_main_screen, &width, &height ) );
    EXPECT_EQ( 160, width );
}

TEST_F( UiHarnessTest, AResizeLeavesItsRecordInTheClient ) {
    Resize( 1024, 768 );
    ASSERT_TRUE( WaitForSize( 1024, 768 ) ) << client.screen_ref.width << " x " << client.screen_ref.height;
    ExpectRecord( { 1024, 768, 1024, 640, 64, 0, 1728, 1296, 1728, 1080, 108, 0, 1024, 576, 96, 0 } );
    EXPECT_EQ( &client.screen_ref, Ui().draw_context.screen_ref );
    // The 16:9 area is 1024 x 576, 96 pixels above the window's bottom: the
    // grey clear below it, the backdrop from there up (the lower half of the
    // window is clear of the console's lines).
    EXPECT_EQ( 1024 * 96, CountColour( 0, 0, 1024, 96, { 32, 32, 32 } ) ) << "the picture follows the new size";
    EXPECT_EQ( 1024 * 288, CountColour( 0, 96, 1024, 384, UI_HARNESS_MAIN_SCREEN_COLOUR ) );
}

TEST_F( UiHarnessTest, TheSmallestWindowIsHeld ) {
    Resize( 300, 200 );
    ASSERT_TRUE( WaitForSize( WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT ) )
        << client.screen_ref.width << " x " << client.screen_ref.height;
    // 640 x 400 is exactly 8:5: used whole.
    ExpectRecord( { 640, 400, 640, 400, 0, 0, 1728, 1080, 1728, 1080, 0, 0, 640, 360, 20, 0 } );
    EXPECT_GE( client.screen_ref.used_height, 1 );
}

// A window one pixel wider than the largest texture the GPU makes (a drag
// across two screens): the picture keeps to the largest frame the GPU can
// back, the player is told once, frames go on, and the window back at its
// size is drawn whole again.
TEST_F( UiHarnessTest, AWindowWiderThanTheLargestTextureIsDrawnAtTheLargest ) {
    GLint largest = 0;
    GLint viewport[ 2 ] = { 0, 0 };
    glGetIntegerv( GL_MAX_TEXTURE_SIZE, &largest );
    glGetIntegerv( GL_MAX_VIEWPORT_DIMS, viewport );
    ASSERT_GT( largest, 0 );
    ASSERT_GE( viewport[ 0 ], largest ) << "the texture is what holds the frame";
    const std::string told = "is larger than the graphics can draw";
    auto count = [ & ] {
        const std::string text = ConsoleText();
        int32_t n = 0;
        for ( size_t at = text.find( told ); at != std::string::npos; at = text.find( told, at + 1 ) ) {
            n++;
        }
        return n;
    };
    const int32_t before = count();
    Resize( largest + 1, WINDOW_MIN_HEIGHT );
    ASSERT_TRUE( WaitForSize( largest, WINDOW_MIN_HEIGHT ) )
        << client.screen_ref.width << " x " << client.screen_ref.height;
    EXPECT_EQ( largest, GalSingleton.width );
    EXPECT_EQ( 1, GalSingleton.fb_initialized ) << "the frame buffers are complete";
    Frames( 10 );
    EXPECT_EQ( before + 1, count() ) << ConsoleText();
    EXPECT_GT( CountColour( 0, 0, largest, WINDOW_MIN_HEIGHT, UI_HARNESS_MAIN_SCREEN_COLOUR ), 0 )
        << "the title's backdrop is drawn";
    Resize( UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT );
    ASSERT_TRUE( WaitForSize( UI_HARNESS_WIDTH, UI_HARNESS_HEIGHT ) );
    Frames( 2 );
    EXPECT_EQ( before + 1, count() ) << "told once";
    EXPECT_EQ( UI_HARNESS_WIDTH, GalSingleton.width );
}

TEST_F( UiHarnessTest, TheBackQuoteKeyReachesTheClientByItsPosition ) {
    const uint8_t before = Ui().console_open;
    Key( SDL_SCANCODE_GRAVE );
    EXPECT_EQ( before ? 0 : 1, Ui().console_open ) << "one press toggles the console once";
    Key( SDL_SCANCODE_GRAVE );
    EXPECT_EQ( before, Ui().console_open );
}

// Each kind of input as the window system delivers it, seen in the client
// record right after the window procedure took it (before a frame acts on it).
TEST_F( UiHarnessTest, EveryKindOfInputReachesTheClientRecord ) {
    Frames( 1 );
    MouseButton( SDL_BUTTON_LEFT, true );
    MouseButton( SDL_BUTTON_RIGHT, true );
    PumpWindow();
    EXPECT_EQ( 1, client.keys[ VK_LBUTTON ] );
    EXPECT_EQ( 1, client.keys[ VK_RBUTTON ] );
    MouseButton( SDL_BUTTON_LEFT, false );
    MouseButton( SDL_BUTTON_RIGHT, false );
    PumpWindow();
    EXPECT_EQ( 0, client.keys[ VK_LBUTTON ] );
    EXPECT_EQ( 0, client.keys[ VK_RBUTTON ] );

    client.wheel_sum = 0;
    Wheel( 2 );
    PumpWindow();
    EXPECT_EQ( 240, client.wheel_sum ) << "120 a notch, away from the player positive";
    Wheel( -1 );
    PumpWindow();
    EXPECT_EQ( 120, client.wheel_sum );
    client.wheel_sum = 0;

    client.typed_character = 0;
    Text( "\xC3\xA9" );
    PumpWindow();
    EXPECT_EQ( 0xE9, client.typed_character & 0xFFFFFFFF ) << "one typed character, decoded";
    client.typed_character = 0;

    KeyDown( SDL_SCANCODE_A );
    PumpWindow();
    EXPECT_EQ( 1, client.keys[ 'A' ] ) << "a letter key by its character code";
    KeyUp( SDL_SCANCODE_A );
    PumpWindow();
    EXPECT_EQ( 0, client.keys[ 'A' ] );
    Frames( 1 );
}

// Input quicker than a frame: a key tapped and several characters typed
// while one slow frame drew, all waiting in the window's queue at once. The
// loop takes every message before the next frame and each acts once, in the
// typist's order. (A button clicked within one frame: the menus' tests.)
TEST_F( UiHarnessTest, InputQuickerThanAFrameIsNotLost ) {
    Frames( 1 );
    const uint8_t before = Ui().console_open;
    KeyDown( SDL_SCANCODE_GRAVE );
    KeyUp( SDL_SCANCODE_GRAVE );
    Frames( 1 );
    EXPECT_EQ( before ? 0 : 1, Ui().console_open ) << "a tap within one frame toggles the console";
    EXPECT_EQ( 0, client.keys[ CLIENT_KEY_CONSOLE ] ) << "and only once";
    if ( !Ui().console_open ) {
        Key( SDL_SCANCODE_GRAVE );
    }
    ASSERT_EQ( 1, Ui().console_open );
    MStringEmpty( &Ui().console.command_line );
    Ui().console.cursor = 0;
    // A typist's keys: each press, its character and its release, then a
    // character on its own, all within one frame.
    for ( const auto &key : { std::make_pair( SDL_SCANCODE_H, "h" ), std::make_pair( SDL_SCANCODE_I, "i" ) } ) {
        KeyDown( key.first );
        Text( key.second );
        KeyUp( key.first );
    }
    Text( "!" );
    Frames( 1 );
    EXPECT_STREQ( "hi!", MStringText( &Ui().console.command_line ) ) << "three characters in one frame";
    // A character, then Return before the next frame: the line is sent whole.
    Text( "a" );
    KeyDown( SDL_SCANCODE_RETURN );
    KeyUp( SDL_SCANCODE_RETURN );
    Frames( 1 );
    EXPECT_STREQ( "", MStringText( &Ui().console.command_line ) ) << "Return sent the line";
    EXPECT_NE( std::string::npos, ConsoleText().find( "> hi!a\n" ) ) << ConsoleText();
    Frames( 1 );
    Key( SDL_SCANCODE_GRAVE );
    EXPECT_EQ( 0, Ui().console_open );
    Frames( 1 );
}

// Many keys within one frame: each row is typed into the window's queue at
// once, then one turn of the game's loop runs.
TEST_F( UiHarnessTest, ManyKeysWithinOneFrameAllActInOrder ) {
    Frames( 1 );
    if ( Ui().console_open ) {
        Key( SDL_SCANCODE_GRAVE );
    }
    ASSERT_EQ( 0, Ui().console_open );
    // 1. Back-quote, a command of 200 characters as a typist's keys, Return
    // and back-quote again: the console opens, takes every character in
    // order, sends the line and closes, all before the frame draws.
    std::string command;
    for ( int32_t i = 0; command.size() < 200; i++ ) {
        command += (char)( 'a' + i % 26 );
    }
    const std::string before = ConsoleText();
    KeyDown( SDL_SCANCODE_GRAVE );
    KeyUp( SDL_SCANCODE_GRAVE );
    for ( const char c : command ) {
        const SDL_Scancode scan = (SDL_Scancode)( SDL_SCANCODE_A + ( c - 'a' ) );
        KeyDown( scan );
        Text( std::string( 1, c ) );
        KeyUp( scan );
    }
    KeyDown( SDL_SCANCODE_RETURN );
    KeyUp( SDL_SCANCODE_RETURN );
    KeyDown( SDL_SCANCODE_GRAVE );
    KeyUp( SDL_SCANCODE_GRAVE );
    const uint64_t frame = client.frame_counter.load();
    EXPECT_FALSE( LoopTurn() );
    EXPECT_EQ( frame + 1, client.frame_counter.load() ) << "one frame drawn for all of it";
    EXPECT_EQ( 0, Ui().console_open ) << "opened, then closed after Return";
    EXPECT_NE( std::string::npos, ConsoleText().find( "> " + command + "\n", before.size() ) )
        << "the 200 characters arrived in order and Return sent them";
    EXPECT_STREQ( "", MStringText( &Ui().console.command_line ) );
    Frames( 1 );

    // 2. Two thousand key events, then F10: the loop ends at the next turn,
    // without a frame drawn for the keys in front of it.
    for ( int32_t i = 0; i < 1000; i++ ) {
        KeyDown( SDL_SCANCODE_UP );
        KeyUp( SDL_SCANCODE_UP );
    }
    KeyDown( SDL_SCANCODE_F10 );
    KeyUp( SDL_SCANCODE_F10 );
    const uint64_t frame_before_quit = client.frame_counter.load();
    EXPECT_TRUE( LoopTurn() ) << "F10 behind 2,000 key events ends the loop";
    EXPECT_EQ( frame_before_quit, client.frame_counter.load() );
    EXPECT_NE( 0, Ui().mode & UI_MODE_QUIT );
    // The harness's client goes on for the next tests.
    Ui().mode &= ~UI_MODE_QUIT;
    PumpWindow();
    memset( client.keys, 0, sizeof( client.keys ) );
    Frames( 1 );
}

TEST_F( UiHarnessTest, AMouseMoveOverAMenuEndsKeyboardNavigation ) {
    // The main menu, as the server's acceptance opens it.
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    Frames( 1 );
    ASSERT_TRUE( UiStateIsMenuOpen( &Ui() ) ) << "the main menu did not open";
    // As after the window got the focus: the next move is the pointer's own.
    client.recentre_pending = 1;
    Ui().keyboard_navigation = 1;
    MouseMove( 700, 500 );
    PumpWindow();
    EXPECT_EQ( 700, client.mouse_x );
    EXPECT_EQ( 500, client.mouse_y );
    EXPECT_EQ( 0, Ui().keyboard_navigation );
    Frames( 1 );
}

// An icon as the menus draw it: a server menu's 40 x 40 image of the left
// hand's icon (a resource id of the manifest, drawn from the texture its list
// loaded), shown by the frame. The icon's own pixels: a rim of (90, 72, 54),
// 8 image pixels wide, round a flat (150, 120, 90) with a pale "L"; at 1080
// lines a 40-unit box is 40 pixels, and a 160-pixel icon fills it once. A
// smaller picture would repeat (a 64-pixel one every 16 pixels, its rim
// across the box's middle), a larger one would be cut.
TEST_F( UiHarnessTest, AMenuIconFillsItsBoxOnce ) {
    const UiRgb rim = { 90, 72, 54 };
    const UiRgb tile = { 150, 120, 90 };
    const int32_t x0 = 400, y0 = 300;  // the box's lower-left pixel
    if ( UiStateIsMenuOpen( &Ui() ) ) {
        ASSERT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
    }
    const int32_t saved_state = client.state;
    client.state = CLIENT_STATE_CONNECTED;
    menu_definition_t *definition = &Ui().menu_definitions[ UI_MENU_SLOT_SERVER ];
    MenuDefinitionEmpty( definition );
    MStringEmpty( &definition->on_open_command );
    MStringEmpty( &definition->on_close_command );
    struct Place {
        int32_t type;
        int16_t x, y, width, height;
        int32_t image;
    } places[] = {
        { CONTROL_STACK_FREE, 0, 0, 1920, 1080, -1 },
        { CONTROL_IMAGE, (int16_t)x0, (int16_t)y0, 40, 40, -1 },
    };
    TestText hand( "data\\images\\ui\\hand_left.png" );
    places[ 1 ].image = ManifestGetResourceId( &client.manifest, &hand.s );
    ASSERT_GE( places[ 1 ].image, 0 );
    for ( const Place &p : places ) {
        control_definition_t d;
        control_definition_tInit( &d );
        control_definition_tCreate( &d );
        d.type = p.type;
        d.x_ref = p.x;
        d.y_ref = p.y;
        d.width_ref = p.width;
        d.height_ref = p.height;
        d.image_resource_id = p.image;
        EXPECT_EQ( SUCCESS, MTreeInsert( &definition->tree, &d ) );
        control_definition_tDestroy( &d );
    }
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_SERVER ) ) << ErrorText();
    Frames( 2 );
    // The rim's two columns on either side, its two rows at top and bottom
    // (corners left out: they are rounded).
    EXPECT_EQ( 2 * 30, CountColour( x0, y0 + 5, x0 + 2, y0 + 35, rim ) ) << "left rim";
    EXPECT_EQ( 2 * 30, CountColour( x0 + 38, y0 + 5, x0 + 40, y0 + 35, rim ) ) << "right rim";
    EXPECT_EQ( 2 * 30, CountColour( x0 + 5, y0, x0 + 35, y0 + 2, rim ) ) << "bottom rim";
    EXPECT_EQ( 2 * 30, CountColour( x0 + 5, y0 + 38, x0 + 35, y0 + 40, rim ) ) << "top rim";
    EXPECT_EQ( 0, CountColour( x0 + 3, y0 + 3, x0 + 37, y0 + 37, rim ) ) << "no rim inside: the icon is not repeated";
    // The letter ends 114 image pixels in, the rim starts at 152: between
    // them the tile alone, where a repeated icon would show its next copy.
    EXPECT_EQ( 6 * 32, CountColour( x0 + 30, y0 + 4, x0 + 36, y0 + 36, tile ) ) << "the tile alone right of the L";
    EXPECT_GT( CountColour( x0 + 2, y0 + 2, x0 + 38, y0 + 38, tile ), 600 ) << "its tile fills the box";
    EXPECT_EQ( 0, CountColour( x0 - 40, y0 - 40, x0, y0 + 80, tile ) ) << "nothing of it left of the box";
    EXPECT_EQ( 0, CountColour( x0 + 40, y0 - 40, x0 + 80, y0 + 80, tile ) ) << "nor right of it";
    EXPECT_EQ( 0, CountColour( x0, y0 + 40, x0 + 40, y0 + 80, tile ) ) << "nor above";
    EXPECT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
    client.state = saved_state;
    Frames( 1 );
}

}  // namespace
