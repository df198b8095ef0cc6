// Menus opened by id and closed in two steps, the pause they hold, the
// text-entry menu, the keys of the console, the credits and an open menu, and
// the left button's clicks and drags: the real client at 1920 x 1080, keys
// and pointer put in as the window delivers them, the commands read on the
// scripted server's end.
#include "test_ui_harness.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "c_interpret_sensor.h"
#include "c_menu.h"
#include "c_shown_control.h"
#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_menu_definition.h"
#include "cs_move_flags.h"
#include "cs_mtree.h"

namespace {

std::string Str( const MString &s ) { return std::string( s.len > 0 ? MStringText( &s ) : "", (size_t)s.len ); }

// One control of a test menu: a free stack's child placed where it says.
struct Row {
    int32_t type;
    int16_t x, y, width, height;
    const char *text;
    const char *action;
    const char *drag_action;
    const char *drop_action;
    int32_t drag_mask;
    int32_t drop_zone;
};

class MenuLifeTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        saved_state_ = client.state;
        saved_echo_ = Ui().echo;
        Ui().echo = 0;
        client.state = CLIENT_STATE_CONNECTED;
        Reset();
    }
    void TearDown() override {
        Reset();
        client.state = saved_state_;
        Ui().echo = saved_echo_;
    }
    // Nothing open, nothing held, nothing waiting.
    void Reset() {
        if ( UiStateIsMenuOpen( &Ui() ) ) {
            const int32_t state = client.state;
            client.state = CLIENT_STATE_CONNECTED;
            EXPECT_EQ( SUCCESS, QuitMenuActual() ) << ErrorText();
            client.state = state;
        }
        // Each case a new game: no pause asked or held by the last one.
        UiPauseForget();
        Ui().console_open = 0;
        MStringEmpty( &Ui().console.command_line );
        Ui().console.cursor = 0;
        Ui().credits.active = 0;
        Ui().text_entry_target = NULL;
        PumpWindow();
        memset( client.keys, 0, sizeof( client.keys ) );
        client.typed_character = 0;
        client.caps_lock_reset = 0;
        client.wheel_sum = 0;
        MArrayEmpty( &client.command_queue );
        Server().Pump( 2 );
        Server().Forget();
    }
    std::vector<std::string> Commands() {
        Server().Pump( 3 );
        std::vector<std::string> texts = ServerCommands();
        Server().Forget();
        return texts;
    }
    // The server's menu (slot 7) made of a free stack over the whole used
    // area holding the rows, shown as menu 6.
    void ShowServerMenu( const std::vector<Row> &rows, const char *on_close = "" ) {
        menu_definition_t *definition = &Ui().menu_definitions[ UI_MENU_SLOT_SERVER ];
        MenuDefinitionEmpty( definition );
        MStringEmpty( &definition->on_open_command );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &definition->on_close_command, on_close ) );
        Insert( definition, Row{ CONTROL_STACK_FREE, 0, 0, 1920, 1080, "", "", "", "", 0, 0 }, false );
        for ( const Row &row : rows ) {
            Insert( definition, row, row.type != CONTROL_LABEL );
        }
        ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_SERVER ) ) << ErrorText();
    }
    static void Insert( menu_definition_t *definition, const Row &row, bool selectable ) {
        control_definition_t d;
        control_definition_tInit( &d );
        control_definition_tCreate( &d );
        d.type = row.type;
        d.x_ref = row.x;
        d.y_ref = row.y;
        d.width_ref = row.width;
        d.height_ref = row.height;
        d.selectable = selectable ? 1 : 0;
        d.drag_target_zone_mask = row.drag_mask;
        d.drop_zone_id = row.drop_zone;
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.text, row.text ) );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.action, row.action ) );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.drag_action, row.drag_action ) );
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d.drop_action, row.drop_action ) );
        EXPECT_EQ( SUCCESS, MTreeInsert( &definition->tree, &d ) );
        control_definition_tDestroy( &d );
    }
    // The shown control at that child index of the root.
    static shown_control_t *Child( int32_t index ) {
        return (shown_control_t *)MTreeNodeGetDataForChildNode( &Ui().menu.tree, Ui().menu.tree.root, index );
    }
    // Window pixel (origin top-left) of a point given in reference units.
    static void RefToWindow( int32_t x_ref, int32_t y_ref, int32_t *x, int32_t *y ) {
        const screen_ref_t &ref = client.screen_ref;
        *x = ref.offset_x + (int32_t)lround( x_ref * ref.used_height / 1080.0 );
        *y = ref.height - 1 - ( ref.offset_y + (int32_t)lround( y_ref * ref.used_height / 1080.0 ) );
    }
    // The pointer to the middle of a control of the root's free stack.
    static void PointAt( const shown_control_t *control ) {
        int32_t x = 0, y = 0;
        RefToWindow( control->definition.x_ref + control->definition.width_ref / 2,
                     control->definition.y_ref + control->definition.height_ref / 2, &x, &y );
        MouseMove( x, y );
    }
    // One character a frame, as a player types.
    static void TypeEach( const std::string &text ) {
        for ( char c : text ) {
            Text( std::string( 1, c ) );
            Frames( 1 );
        }
    }
    static void Press( bool down ) {
        MouseButton( SDL_BUTTON_LEFT, down );
        Frames( 1 );
    }

    int32_t saved_state_ = 0;
    uint8_t saved_echo_ = 1;
};

// --- Opening, pausing, closing ---------------------------------------------------------

TEST_F( MenuLifeTest, EscapeInAGamePausesOnceAndTheOptionsKeepThePause ) {
    client.state = CLIENT_STATE_PLAYING;
    Key( SDL_SCANCODE_ESCAPE );
    EXPECT_EQ( MENU_ID_MAIN, Ui().menu_id );
    EXPECT_EQ( 1, Ui().pausing_menu_open );
    EXPECT_EQ( ( std::vector<std::string>{ "$pause" } ), Commands() );
    // The server's pause arrives; the options open over the pause menu.
    const uint8_t pause[ 4 ] = { 12, 0, 0, 0 };
    ASSERT_EQ( SUCCESS, ClientInterpretMessage( pause, 4 ) ) << ErrorText();
    ASSERT_EQ( CLIENT_STATE_PAUSED, client.state );
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_OPTIONS ) ) << ErrorText();
    Frames( 1 );
    EXPECT_EQ( MENU_ID_OPTIONS, Ui().menu_id );
    EXPECT_TRUE( Commands().empty() );
    // Closing while paused resumes, hides the cursor and centres it.
    MouseMove( 100, 100 );
    Frames( 1 );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() ) << ErrorText();
    EXPECT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    Frames( 1 );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( MENU_ID_NONE, Ui().menu_id );
    EXPECT_EQ( 0, Ui().pausing_menu_open );
    EXPECT_EQ( 0, Ui().mouse.cursor_visible );
    EXPECT_EQ( ( std::vector<std::string>{ "$pause" } ), Commands() );
    int x = -1, y = -1;
    SDL_PumpEvents();
    SDL_GetMouseState( &x, &y );
    EXPECT_EQ( 960, x );
    EXPECT_EQ( 540, y );
}

TEST_F( MenuLifeTest, APauseFromThePauseKeyIsEndedByClosingAMenu ) {
    client.state = CLIENT_STATE_PAUSED;
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) ) << ErrorText();
    EXPECT_EQ( 1, Ui().mouse.cursor_visible );
    EXPECT_TRUE( Commands().empty() );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    Frames( 1 );
    EXPECT_EQ( ( std::vector<std::string>{ "$pause" } ), Commands() );
}

TEST_F( MenuLifeTest, TheFirstMenuWithoutAGameIsTheMainMenuAndSendsNothing ) {
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) ) << ErrorText();
    EXPECT_EQ( MENU_ID_MAIN, Ui().menu_id );
    EXPECT_EQ( UI_MODE_IN_CLIENT_MENU, Ui().mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) );
    ASSERT_NE( nullptr, Ui().menu.tree.root );
    EXPECT_EQ( Ui().menu_definitions[ UI_MENU_SLOT_MAIN ].tree.root->nb_children, Ui().menu.tree.root->nb_children );
    EXPECT_EQ( nullptr, Ui().menu.tree.current_node );
    Frames( 1 );
    EXPECT_TRUE( Commands().empty() );
}

TEST_F( MenuLifeTest, AServerMenuOverAClientMenuKeepsBothFlagsAndItsCloseTellsTheServer ) {
    // (Not the death screen: a menu closed over it shows it again.)
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_HELP ) ) << ErrorText();
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "OK", "done", "", "", 0, 0 } } );
    EXPECT_EQ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU, Ui().mode & 3 );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    // A second request in the same frame finds the close pending.
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    EXPECT_EQ( ( std::vector<std::string>{ "menu_close" } ), Commands() );
    EXPECT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    Frames( 1 );
    EXPECT_EQ( 0, Ui().mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING ) );
}

// The server answers each "menu_close" with an empty menu. The player closes
// the menu of more actions with Escape and pauses the game before that
// answer comes (at a few frames a second, the very next Escape or the Pause
// key): the answer closes nothing of the player's, the pause menu stays and
// the pause stands, with one "$pause" sent. It once shut the pause menu at
// once, and the server's pause was then undone by a second "$pause". A
// server menu that is still shown is closed by the same empty menu.
TEST_F( MenuLifeTest, TheServersAnswerToAClosedMenuLeavesThePlayersPauseAlone ) {
    menu_definition_t empty;
    menu_definition_tInit( &empty );
    menu_definition_tCreate( &empty );
    MArray body;
    MArrayInit( &body );
    ASSERT_EQ( SUCCESS, MArrayCreate( &body, 1, nullptr ) );
    ASSERT_EQ( SUCCESS, menu_definition_tSerialize( &empty, &body ) );
    server_bytes::Bytes closed = server_bytes::Bytes().I32( SERVER_MESSAGE_SERVER_MENU );
    closed.b.insert( closed.b.end(), (uint8_t *)body.elements, (uint8_t *)body.elements + body.nb_elements );
    MArrayDestroy( &body );
    menu_definition_tDestroy( &empty );
    const uint8_t paused[ 4 ] = { SERVER_MESSAGE_PAUSE, 0, 0, 0 };

    const struct Way {
        const char *name;
        SDL_Scancode key;
        int32_t menu_after;  // the menu shown once the game is paused
    } ways[] = {
        { "Escape, the pause menu", SDL_SCANCODE_ESCAPE, MENU_ID_MAIN },
        { "the Pause key", SDL_SCANCODE_PAUSE, MENU_ID_NONE },
    };
    for ( const Way &way : ways ) {
        SCOPED_TRACE( way.name );
        Reset();
        client.state = CLIENT_STATE_PLAYING;
        // A server menu still shown is closed by the empty one.
        ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "Examine the book", "examine", "", "", 0, 0 } } );
        ASSERT_NO_FATAL_FAILURE( SendFromServer( closed ) );
        EXPECT_EQ( MENU_ID_NONE, Ui().menu_id );
        EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
        EXPECT_TRUE( Commands().empty() );

        // The menu of more actions again, closed with Escape this time.
        ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "Examine the book", "examine", "", "", 0, 0 } } );
        Key( SDL_SCANCODE_ESCAPE );
        ASSERT_FALSE( UiStateIsMenuOpen( &Ui() ) );
        EXPECT_EQ( ( std::vector<std::string>{ "menu_close" } ), Commands() );
        Key( way.key );
        EXPECT_EQ( way.menu_after, Ui().menu_id );
        EXPECT_EQ( ( std::vector<std::string>{ "$pause" } ), Commands() );
        // The server's answer to the close, then its pause.
        ASSERT_NO_FATAL_FAILURE( SendFromServer( closed ) );
        EXPECT_EQ( way.menu_after, Ui().menu_id ) << "the answer to the close closed the player's menu";
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( paused, 4 ) ) << ErrorText();
        Frames( 2 );
        EXPECT_EQ( CLIENT_STATE_PAUSED, client.state );
        EXPECT_EQ( way.menu_after, Ui().menu_id );
        EXPECT_TRUE( Commands().empty() ) << "the pause was undone";
    }
}

// A death while the server's menu is open: the death screen takes its place
// for good, so closing the death screen (Respawn) tells the server nothing.
// It once sent "menu_close" with no body driven, answered "There is no
// active player.".
TEST_F( MenuLifeTest, TheDeathScreenTakesTheServersMenuForGood ) {
    client.state = CLIENT_STATE_PLAYING;
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "OK", "done", "", "", 0, 0 } } );
    ASSERT_EQ( UI_MODE_IN_SERVER_MENU, Ui().mode & 3 );
    ASSERT_NO_FATAL_FAILURE( SendFromServer( server_bytes::Bytes().I32( 18 ).I32( REMOVE_ON_DEATH ) ) );
    ASSERT_EQ( MENU_ID_DEATH, Ui().menu_id );
    EXPECT_EQ( CLIENT_STATE_CONNECTED, client.state );
    EXPECT_EQ( UI_MODE_IN_CLIENT_MENU, Ui().mode & 3 );
    Commands();
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    Frames( 1 );
    EXPECT_TRUE( Commands().empty() );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
}

TEST_F( MenuLifeTest, AskingToCloseWithNothingOpenDoesNothing ) {
    EXPECT_EQ( SUCCESS, RequestQuitMenu() );
    EXPECT_EQ( 0, Ui().mode & UI_MODE_MENU_CLOSING );
    EXPECT_TRUE( Commands().empty() );
}

TEST_F( MenuLifeTest, AnUnknownMenuIdIsRefusedWithItsNumber ) {
    for ( int32_t id : { 0, 10, -1 } ) {
        EXPECT_EQ( 1, OpenMenuById( id ) );
        EXPECT_NE( nullptr, strstr( ErrorText(), ( "unknown menu id " + std::to_string( id ) ).c_str() ) ) << ErrorText();
        ErrorDestroy();
        ErrorCreate();
        EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    }
}

TEST_F( MenuLifeTest, AMenuThatDoesNotPauseOverAPausingOneDoesNotAssert ) {
    client.state = CLIENT_STATE_PAUSED;
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_OPTIONS ) ) << ErrorText();
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_DEATH ) ) << ErrorText();
    EXPECT_EQ( 0, Ui().pausing_menu_open );
    // The game stays paused until this menu closes.
    EXPECT_TRUE( Commands().empty() );
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    EXPECT_EQ( ( std::vector<std::string>{ "$pause" } ), Commands() );
}

// Escape and Tab: closing, the menus that stay, and a close command.
TEST_F( MenuLifeTest, EscapeAndTabCloseExceptWhereThereIsNothingBehind ) {
    struct Case {
        const char *name;
        int32_t state;
        int32_t menu_id;
        SDL_Scancode key;
        bool closes;
    };
    const Case cases[] = {
        { "title main menu, Escape", CLIENT_STATE_CONNECTED, MENU_ID_MAIN, SDL_SCANCODE_ESCAPE, false },
        { "death menu, Escape", CLIENT_STATE_PLAYING, MENU_ID_DEATH, SDL_SCANCODE_ESCAPE, false },
        { "death menu, Tab", CLIENT_STATE_PLAYING, MENU_ID_DEATH, SDL_SCANCODE_TAB, false },
        { "model editor menu, Tab", CLIENT_STATE_CONNECTED, MENU_ID_MODEL_EDITOR, SDL_SCANCODE_TAB, true },
        { "pause menu, Tab", CLIENT_STATE_PAUSED, MENU_ID_MAIN, SDL_SCANCODE_TAB, true },
    };
    for ( const Case &c : cases ) {
        client.state = c.state;
        ASSERT_EQ( SUCCESS, OpenMenuById( c.menu_id ) ) << c.name << ": " << ErrorText();
        Key( c.key );
        EXPECT_EQ( !c.closes, UiStateIsMenuOpen( &Ui() ) ) << c.name;
        Reset();
    }
}

TEST_F( MenuLifeTest, AServerMenuClosedByTabSaysSoAndOneWithACloseCommandRunsIt ) {
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "OK", "done", "", "", 0, 0 } } );
    Key( SDL_SCANCODE_TAB );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( ( std::vector<std::string>{ "menu_close" } ), Commands() );
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "OK", "done", "", "", 0, 0 } }, "spell_menu_back();" );
    Key( SDL_SCANCODE_ESCAPE );
    EXPECT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( ( std::vector<std::string>{ "spell_menu_back();" } ), Commands() );
}

// --- The text-entry menu ---------------------------------------------------------------

TEST_F( MenuLifeTest, TheTextEntryMenuWithoutATargetShowsAnEmptyFocusedEdit ) {
    ASSERT_EQ( SUCCESS, OpenStdTextEntryMenu( NULL ) ) << ErrorText();
    EXPECT_EQ( MENU_ID_STANDARD, Ui().menu_id );
    EXPECT_EQ( MENU_STD_TEXT_ENTRY, Ui().menu.standard_id );
    shown_control_t *edit = Child( TEXTEDIT_IDX );
    EXPECT_EQ( edit, Ui().menu.control_focused );
    EXPECT_EQ( nullptr, Ui().menu.control_selected );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, edit->state );
    EXPECT_EQ( "", Str( edit->definition.text ) );
    EXPECT_EQ( 0, Ui().pausing_menu_open );
}

TEST_F( MenuLifeTest, TypedTextAndReturnReachTheTarget ) {
    MString target;
    MStringInit( &target );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &target, "" ) );
    ASSERT_EQ( SUCCESS, OpenStdTextEntryMenu( &target ) ) << ErrorText();
    Text( "a" );
    Frames( 1 );
    Text( "b" );
    Frames( 1 );
    Key( SDL_SCANCODE_RETURN );
    Frames( 2 );
    EXPECT_EQ( "ab", Str( target ) );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( nullptr, Ui().text_entry_target );
    MStringDestroy( &target );
}

// Cancel throws the typed text away: a press that starts on it does not
// first run the focused edit's own action ("menu_ok"), which would apply
// the entry (the model editor's texture name, its model losing the texture).
TEST_F( MenuLifeTest, ClickingCancelDiscardsTheTypedEntryAndCancelsInOneFrame ) {
    MString target;
    MStringInit( &target );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &target, "old" ) );
    ASSERT_EQ( SUCCESS, OpenStdTextEntryMenu( &target ) ) << ErrorText();
    Frames( 1 );
    Text( "er" );
    Frames( 1 );
    ASSERT_EQ( Child( 0 ), Ui().menu.control_focused );
    // Cancel is the root's third child; its middle in window pixels.
    MTreeNode *root = Ui().menu.tree.root;
    ASSERT_GE( root->nb_children, 3 );
    const shown_control_t *cancel = Child( 2 );
    ASSERT_EQ( "Cancel", Str( cancel->definition.text ) );
    const shown_control_t *stack = (const shown_control_t *)MTreeNodeGetData( root );
    int32_t x = 0, y = 0;
    RefToWindow( stack->definition.x_ref + cancel->definition.x_ref + cancel->definition.width_ref / 2,
                 stack->definition.y_ref + cancel->definition.y_ref + cancel->definition.height_ref / 2, &x, &y );
    MouseMove( x, y );
    Press( true );
    EXPECT_EQ( ( std::vector<std::string>{ "menu_cancel" } ), ClientQueue() );
    Press( false );
    Frames( 1 );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( "old", Str( target ) ) << "the entry as it was before the typing";
    MStringDestroy( &target );
}

TEST_F( MenuLifeTest, MenuOkAfterAServerMenuReplacedTheTextEntryWritesNothing ) {
    MString target;
    MStringInit( &target );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &target, "kept" ) );
    ASSERT_EQ( SUCCESS, OpenStdTextEntryMenu( &target ) ) << ErrorText();
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "OK", "done", "", "", 0, 0 } } );
    Ui().console_open = 1;
    TypeEach( "!menu_ok" );
    Key( SDL_SCANCODE_RETURN );
    Frames( 2 );
    EXPECT_EQ( "kept", Str( target ) );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    MStringDestroy( &target );
}

// --- The console's keys ------------------------------------------------------------------

TEST_F( MenuLifeTest, EscapeEmptiesTheConsoleLineThenClosesTheConsoleOnly ) {
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MODEL_EDITOR ) ) << ErrorText();
    Ui().console_open = 1;
    TypeEach( "abc" );
    EXPECT_EQ( "abc", Str( Ui().console.command_line ) );
    Key( SDL_SCANCODE_ESCAPE );
    EXPECT_EQ( "", Str( Ui().console.command_line ) );
    EXPECT_EQ( 1, Ui().console_open );
    Key( SDL_SCANCODE_ESCAPE );
    EXPECT_EQ( 0, Ui().console_open );
    // The menu under the console never saw the Escapes.
    EXPECT_EQ( MENU_ID_MODEL_EDITOR, Ui().menu_id );
    EXPECT_TRUE( UiStateIsMenuOpen( &Ui() ) );
}

TEST_F( MenuLifeTest, TheConsoleTakesItsKeysAndRefusesControlCharacters ) {
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MODEL_EDITOR ) ) << ErrorText();
    // An empty history: Up and Down are taken all the same.
    MCircular *history = &Ui().console.history;
    MCircularDestroy( history );
    MCircularInit( history );
    ASSERT_EQ( SUCCESS, MCircularCreate( history, (int32_t)sizeof( MString ), &mstring_class_methods ) );
    ASSERT_EQ( SUCCESS, MCircularConfigure( history, CONSOLE_HISTORY_SIZE ) );
    Ui().console_open = 1;
    struct Case {
        uint8_t key;
        int32_t typed;
    };
    const Case cases[] = { { VK_UP, 0 }, { VK_DOWN, 0 }, { VK_PRIOR, 0 }, { VK_NEXT, 0 }, { 0, 9 }, { 0, 127 } };
    for ( const Case &c : cases ) {
        if ( c.key != 0 ) client.keys[ c.key ] = 1;
        client.typed_character = c.typed;
        bool consumed = false;
        ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) ) << ErrorText();
        EXPECT_TRUE( consumed );
        if ( c.key != 0 ) EXPECT_EQ( 0, client.keys[ c.key ] ) << (int)c.key;
        EXPECT_EQ( 0, client.typed_character ) << c.typed;
        EXPECT_EQ( "", Str( Ui().console.command_line ) ) << (int)c.key << " " << c.typed;
        // The menu below got no key: nothing became selected.
        EXPECT_EQ( nullptr, Ui().menu.control_selected );
    }
}

// --- The credits -------------------------------------------------------------------------

TEST_F( MenuLifeTest, TheCreditsSwallowTheFrameAndEndAtAClick ) {
    Ui().credits.active = 1;
    bool consumed = false;
    ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) );
    EXPECT_TRUE( consumed );
    EXPECT_EQ( 1, Ui().credits.active );
    MouseButton( SDL_BUTTON_LEFT, true );
    PumpWindow();
    ASSERT_EQ( 1, client.keys[ VK_LBUTTON ] );
    ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) ) << ErrorText();
    EXPECT_TRUE( consumed );
    EXPECT_EQ( 0, Ui().credits.active );
    EXPECT_EQ( MENU_ID_MAIN, Ui().menu_id );
    EXPECT_EQ( 0, client.keys[ VK_LBUTTON ] );
    MouseButton( SDL_BUTTON_LEFT, false );
    PumpWindow();
}

// --- The open menu's keys ------------------------------------------------------------------

// A scrollable stack of 400 holding 1000 of content: offsets 0 .. -600.
TEST_F( MenuLifeTest, TheWheelScrollsTheListUnderThePointer ) {
    menu_definition_t *definition = &Ui().menu_definitions[ UI_MENU_SLOT_SERVER ];
    MenuDefinitionEmpty( definition );
    MStringEmpty( &definition->on_open_command );
    MStringEmpty( &definition->on_close_command );
    Insert( definition, Row{ CONTROL_STACK_FREE, 0, 0, 1920, 1080, "", "", "", "", 0, 0 }, false );
    Insert( definition, Row{ CONTROL_STACK_FREE, 200, 200, 600, 400, "", "", "", "", 0, 0 }, false );
    MTreeNode *list_node = (MTreeNode *)( (uint8_t *)MTreeNodeGetDataForChildNode( &definition->tree, definition->tree.root, 0 ) -
                                          sizeof( MTreeNode ) );
    ( (control_definition_t *)MTreeNodeGetData( list_node ) )->scrollable = 1;
    ( (control_definition_t *)MTreeNodeGetData( list_node ) )->spacing_y = 0;
    definition->tree.current_node = list_node;
    Insert( definition, Row{ CONTROL_LABEL, 0, 500, 600, 500, "a", "", "", "", 0, 0 }, false );
    Insert( definition, Row{ CONTROL_LABEL, 0, 0, 600, 500, "b", "", "", "", 0, 0 }, false );
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_SERVER ) ) << ErrorText();
    shown_control_t *list = Child( 0 );
    ASSERT_EQ( 2, MenuNodeOfControl( list )->nb_children );
    ASSERT_EQ( 400, list->definition.height_ref );
    PointAt( list );
    Frames( 1 );
    struct Case {
        int32_t start;
        int32_t sum;
        int32_t expected;
    };
    const Case cases[] = {
        { -300, 120, -240 }, { -30, 120, 0 }, { -100, -360, -280 }, { -500, -360, -600 }, { 0, 240, 0 },
    };
    for ( const Case &c : cases ) {
        list->vertical_offset_ref = c.start;
        client.wheel_sum = c.sum;
        ASSERT_EQ( SUCCESS, ProcessKeysInMenu() ) << ErrorText();
        EXPECT_EQ( c.expected, list->vertical_offset_ref ) << c.start << " " << c.sum;
        EXPECT_EQ( 0, client.wheel_sum );
    }
    // Outside the window the sum is only consumed.
    client.mouse_x = -5;
    list->vertical_offset_ref = -300;
    client.wheel_sum = 120;
    ASSERT_EQ( SUCCESS, ProcessKeysInMenu() );
    EXPECT_EQ( -300, list->vertical_offset_ref );
    EXPECT_EQ( 0, client.wheel_sum );
}

TEST_F( MenuLifeTest, ThePlayerMenuShortcutsOfAServerMenu ) {
    ShowServerMenu( { { CONTROL_LABEL, 100, 100, 300, 60, "", "", "", "", 0, 0 } } );
    for ( uint8_t key : { 'H', 'I', 'K', 'L', 'J', 'M' } ) client.keys[ key ] = 1;
    ASSERT_EQ( SUCCESS, ProcessKeysInMenu() ) << ErrorText();
    EXPECT_EQ( ( std::vector<std::string>{ "player_menu_tab( TAB_HEALTH );", "player_menu_tab( TAB_INVENTORY );",
                                           "player_menu_tab( TAB_DEZAV );", "player_menu_tab( TAB_SKILLS );" } ),
               Commands() );
    const std::string console = ConsoleText();
    EXPECT_NE( std::string::npos, console.find( "Journal is not implemented yet." ) );
    EXPECT_LT( console.find( "Journal is not implemented yet." ), console.find( "Map is not implemented yet." ) );
}

TEST_F( MenuLifeTest, KeysClearKeepsTheHeldMouseButtonsUnlessAskedToClearThem ) {
    for ( int k = 0; k < 256; k++ ) client.keys[ k ] = 1;
    client.typed_character = 'x';
    client.caps_lock_reset = 1;
    KeysClear( false );
    for ( int k = 0; k < 256; k++ ) {
        const bool kept = k == 1 || k == 2 || k == 5 || k == 6;
        EXPECT_EQ( kept ? 1 : 0, client.keys[ k ] ) << k;
    }
    EXPECT_EQ( 0, client.typed_character );
    EXPECT_EQ( 0, client.caps_lock_reset );
    KeysClear( true );
    for ( int k = 0; k < 256; k++ ) EXPECT_EQ( 0, client.keys[ k ] ) << k;
}

TEST_F( MenuLifeTest, AnArrowAlwaysMovesEvenWithReturnsCharacterStillWaiting ) {
    ShowServerMenu( { { CONTROL_TEXTEDIT, 100, 700, 400, 60, "", "", "", "", 0, 0 },
                      { CONTROL_BUTTON, 100, 500, 400, 60, "Go", "go", "", "", 0, 0 } } );
    Key( SDL_SCANCODE_DOWN );
    ASSERT_EQ( Child( 0 ), Ui().menu.control_selected );
    // Return focuses the edit; its typed 13 arrives with the next frame's Down.
    client.keys[ VK_RETURN ] = 1;
    ASSERT_EQ( SUCCESS, ProcessKeysInMenu() ) << ErrorText();
    ASSERT_EQ( Child( 0 ), Ui().menu.control_focused );
    KeysClear( false );
    client.typed_character = 13;
    client.keys[ VK_DOWN ] = 1;
    ASSERT_EQ( SUCCESS, ProcessKeysInMenu() ) << ErrorText();
    EXPECT_EQ( Child( 1 ), Ui().menu.control_selected );
}

// --- Clicks and drags ----------------------------------------------------------------------

TEST_F( MenuLifeTest, AHeldPressOnAButtonActsOnce ) {
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "Go", "go", "", "", 0, 0 } } );
    PointAt( Child( 0 ) );
    Frames( 1 );
    Press( true );
    Frames( 3 );
    Press( false );
    EXPECT_EQ( ( std::vector<std::string>{ "go" } ), Commands() );
}

// A press and its release both within one frame, once and twice: each
// click acts once.
TEST_F( MenuLifeTest, ClicksWithinOneFrameEachActOnce ) {
    const int32_t clicks[] = { 1, 2 };
    for ( const int32_t n : clicks ) {
        ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 300, 60, "Go", "go", "", "", 0, 0 } } );
        PointAt( Child( 0 ) );
        Frames( 1 );
        for ( int32_t i = 0; i < n; i++ ) {
            MouseButton( SDL_BUTTON_LEFT, true );
            MouseButton( SDL_BUTTON_LEFT, false );
        }
        Frames( 1 );
        EXPECT_EQ( std::vector<std::string>( (size_t)n, "go" ), Commands() ) << n << " click(s) in one frame";
        EXPECT_EQ( 0, client.keys[ VK_LBUTTON ] ) << "the button is up again";
        Reset();
    }
}

// In a game, a key tapped or a button clicked between two frames is up again
// when the frame sends its realtime packet: the packet carries it all the
// same, once, and the next one no more.
TEST_F( MenuLifeTest, ATapBetweenTwoFramesReachesOneRealtimePacket ) {
    client.state = CLIENT_STATE_PLAYING;
    struct Case {
        const char *what;
        SDL_Scancode key;  // SDL_SCANCODE_UNKNOWN: the left button
        uint32_t flag;
    };
    const Case cases[] = {
        { "Space jumps", SDL_SCANCODE_SPACE, MOVE_FLAG_JUMP },
        { "W steps forward", SDL_SCANCODE_W, MOVE_FLAG_FORWARD },
        { "a click acts", SDL_SCANCODE_UNKNOWN, MOVE_FLAG_TRIGGER_LEFT },
    };
    // The flags of the realtime packets the server got since the last call.
    auto sent_flags = [] {
        Server().Pump( 3 );
        std::vector<uint32_t> flags;
        for ( const ReceivedMessage &message : Server().Received() ) {
            if ( message.type == TEST_CLIENT_MESSAGE_REALTIME && message.bytes.size() == 16 ) {
                flags.push_back( (uint32_t)MArrayUint8LoadLE( message.bytes.data() + 4, 4 ) );
            }
        }
        Server().Forget();
        return flags;
    };
    for ( const Case &c : cases ) {
        Frames( 1 );
        sent_flags();
        if ( c.key == SDL_SCANCODE_UNKNOWN ) {
            MouseButton( SDL_BUTTON_LEFT, true );
            MouseButton( SDL_BUTTON_LEFT, false );
        } else {
            KeyDown( c.key );
            KeyUp( c.key );
        }
        Frames( 1 );
        EXPECT_EQ( std::vector<uint32_t>{ c.flag }, sent_flags() ) << c.what;
        Frames( 1 );
        EXPECT_EQ( std::vector<uint32_t>{ 0u }, sent_flags() ) << c.what << ": once";
    }
    client.realtime_input.movement_flags = 0;
}

TEST_F( MenuLifeTest, ADropOnAZoneSharingABitJoinsTheTwoCommands ) {
    const std::vector<Row> rows = {
        { CONTROL_LABEL, 100, 100, 200, 100, "item", "", "take", "", 6, 0 },
        { CONTROL_LABEL, 600, 100, 200, 100, "bag", "", "", "put", 0, 4 },
        { CONTROL_LABEL, 1000, 100, 200, 100, "floor", "", "", "drop", 0, 1 },
    };
    struct Case {
        int32_t target;  // -1: empty space
        std::vector<std::string> sent;
    };
    const Case cases[] = { { 1, { "take;put" } }, { 2, {} }, { -1, {} } };
    for ( const Case &c : cases ) {
        ShowServerMenu( rows );
        PointAt( Child( 0 ) );
        Frames( 1 );
        Press( true );
        ASSERT_EQ( Child( 0 ), Ui().menu.drag_and_drop_start );
        if ( c.target >= 0 ) {
            PointAt( Child( c.target ) );
        } else {
            MouseMove( 1800, 100 );
        }
        Frames( 1 );
        Press( false );
        EXPECT_EQ( nullptr, Ui().menu.drag_and_drop_start );
        EXPECT_EQ( c.sent, Commands() ) << c.target;
        Reset();
    }
}

TEST_F( MenuLifeTest, ADragReleasedOnItselfIsOneClickAndMeasuresItsDistance ) {
    ShowServerMenu( { { CONTROL_BUTTON, 100, 100, 400, 200, "item", "use", "take", "", 6, 0 } } );
    ASSERT_EQ( 1080, client.screen_ref.used_height );
    MouseMove( 300, 800 );
    Frames( 1 );
    Press( true );
    ASSERT_EQ( Child( 0 ), Ui().menu.drag_and_drop_start );
    // The control's left edge is at pixel 100, its bottom at window y 979.
    EXPECT_EQ( 200, Ui().menu.drag_and_drop_start_x_compensated );
    EXPECT_EQ( 179, Ui().menu.drag_and_drop_start_y_compensated );
    MouseMove( 306, 808 );  // 10 units away
    Frames( 1 );
    EXPECT_FLOAT_EQ( 10.0f, Ui().menu.drag_and_drop_distance_max_ref );
    EXPECT_FLOAT_EQ( 0.5f, Ui().menu.drag_distance_max_relative_ref );
    MouseMove( 300, 800 );  // back: the distance never shrinks
    Frames( 1 );
    EXPECT_FLOAT_EQ( 10.0f, Ui().menu.drag_and_drop_distance_max_ref );
    MouseMove( 340, 800 );  // 40 units
    Frames( 1 );
    EXPECT_FLOAT_EQ( 40.0f, Ui().menu.drag_and_drop_distance_max_ref );
    EXPECT_FLOAT_EQ( 1.0f, Ui().menu.drag_distance_max_relative_ref );
    MouseMove( 1800, 100 );  // off the control and back
    Frames( 1 );
    MouseMove( 310, 810 );
    Frames( 1 );
    Press( false );
    EXPECT_EQ( nullptr, Ui().menu.drag_and_drop_start );
    EXPECT_FLOAT_EQ( -1.0f, Ui().menu.drag_and_drop_distance_max_ref );
    EXPECT_FLOAT_EQ( -1.0f, Ui().menu.drag_distance_max_relative_ref );
    EXPECT_EQ( -1, Ui().menu.drag_and_drop_start_x );
    EXPECT_EQ( ( std::vector<std::string>{ "use" } ), Commands() );
}

TEST_F( MenuLifeTest, APressWhoseHoverIsStaleLooksAgainAtThePointer ) {
    ShowServerMenu( { { CONTROL_LABEL, 100, 100, 200, 100, "item", "", "take", "", 6, 0 } } );
    PointAt( Child( 0 ) );
    Frames( 1 );
    ASSERT_EQ( Child( 0 ), Ui().menu.control_under_hover );
    // The pointer leaves between the hover and the press: nothing is under it.
    MouseMove( 1800, 900 );
    MouseButton( SDL_BUTTON_LEFT, true );
    PumpWindow();
    bool consumed = false;
    ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) ) << ErrorText();
    EXPECT_EQ( nullptr, Ui().menu.drag_and_drop_start );
    Press( false );
}

TEST_F( MenuLifeTest, APressElsewhereCommitsAFocusedEdit ) {
    ShowServerMenu( { { CONTROL_TEXTEDIT, 100, 700, 400, 60, "abc", "name", "", "", 0, 0 },
                      { CONTROL_LABEL, 100, 100, 400, 60, "x", "", "", "", 0, 0 } } );
    Key( SDL_SCANCODE_DOWN );
    Key( SDL_SCANCODE_RETURN );
    ASSERT_EQ( Child( 0 ), Ui().menu.control_focused );
    Commands();
    MouseMove( 1500, 500 );
    Press( true );
    Press( false );
    EXPECT_EQ( nullptr, Ui().menu.control_focused );
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"abc\"; name" } ), Commands() );
}

// --- The interface's own values -----------------------------------------------------------

TEST_F( MenuLifeTest, TheCaretShowsForThirtyFramesOfSixty ) {
    for ( int32_t counter = 0; counter < 60; counter++ ) {
        Ui().caret_blink_counter = counter == 0 ? 59 : counter - 1;
        ASSERT_EQ( SUCCESS, UpdateUIState() );
        EXPECT_EQ( counter, Ui().caret_blink_counter );
        EXPECT_EQ( counter < 30 ? 1 : 0, Ui().draw_context.caret_visible ) << counter;
    }
}

}  // namespace

namespace {

TEST_F( MenuLifeTest, TheInterfaceNeedsItsCreditsFileButNotAnyLines ) {
    ui_state_t *other = new ui_state_t();
    UIInit( other );
    EXPECT_EQ( 1, UICreate( other, "no_such_credits.txt" ) );
    EXPECT_NE( nullptr, strstr( ErrorText(), "CreditsCreate" ) ) << ErrorText();
    EXPECT_NE( nullptr, strstr( ErrorText(), "UICreate" ) ) << ErrorText();
    ErrorDestroy();
    ErrorCreate();
    WriteFile( "empty_credits.txt", "" );
    ASSERT_EQ( SUCCESS, UICreate( other, "empty_credits.txt" ) ) << ErrorText();
    EXPECT_EQ( 0, MArraySize( &other->credits.lines ) );
    EXPECT_EQ( -1, other->menu_id );
    EXPECT_EQ( 1, other->keyboard_navigation );
    EXPECT_FALSE( MenuDefinitionIsEmpty( &other->menu_definitions[ UI_MENU_SLOT_MAIN ] ) );
    UITeardown( other );
    delete other;
}

}  // namespace

namespace {

// The client commands a server menu's buttons may run: only the number
// spinner's step and the cancel; the rest is refused with a line.
TEST_F( MenuLifeTest, AServerMenuRunsOnlyTheClientCommandsItMay ) {
    const std::vector<Row> rows = {
        { CONTROL_BUTTON, 100, 100, 300, 60, "Quit", "! exit", "", "", 0, 0 },
        { CONTROL_BUTTON, 100, 300, 300, 60, "Cancel", "! menu_cancel", "", "", 0, 0 },
        { CONTROL_BUTTON, 100, 500, 300, 60, "More", "! menu_adjust_number( 1000, 1.000000 );", "", "", 0, 0 },
        { CONTROL_LABEL, 100, 700, 300, 60, "5", "", "", "", 0, 0 },
    };
    ShowServerMenu( rows );
    // The spinner's field: a numeric label with the id the step names.
    shown_control_t *field = Child( 3 );
    field->definition.id = 1000;
    field->definition.enforce_numeric = 1;
    // "! exit" is refused: the game runs on, the menu stays.
    PointAt( Child( 0 ) );
    Frames( 1 );
    Press( true );
    Press( false );
    Frames( 1 );
    EXPECT_EQ( 0, Ui().mode & UI_MODE_QUIT );
    EXPECT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_NE( std::string::npos, ConsoleText().find( "A server menu asked for a client command; refused." ) );
    // The step runs in the client's host and moves the field.
    PointAt( Child( 2 ) );
    Frames( 1 );
    Press( true );
    Press( false );
    Frames( 1 );
    EXPECT_EQ( 6.0, strtod( MStringText( &Child( 3 )->definition.text ), NULL ) ) << Str( Child( 3 )->definition.text );
    // The cancel closes the menu and tells the server.
    Commands();
    PointAt( Child( 1 ) );
    Frames( 1 );
    Press( true );
    Press( false );
    Frames( 1 );
    EXPECT_FALSE( UiStateIsMenuOpen( &Ui() ) );
    EXPECT_EQ( ( std::vector<std::string>{ "menu_close" } ), Commands() );
}

// The feedback form as F1 opens it: nothing is focused, so typing goes
// nowhere until the player clicks the text box (or reaches it with the arrows
// and Return); then every character typed, however quick, lands in the box in
// order, and leaving the box stores the text in "feedback_text".
TEST_F( MenuLifeTest, TheFeedbackFormTakesTypingOnceItsBoxIsClicked ) {
    MouseMove( 2, 2 );  // over no control of the form
    Frames( 1 );
    Key( SDL_SCANCODE_F1 );
    ASSERT_EQ( MENU_ID_FEEDBACK, Ui().menu_id );
    ASSERT_TRUE( UiStateIsMenuOpen( &Ui() ) );
    Frames( 1 );  // the form's open command empties the property
    const shown_control_t *root = (const shown_control_t *)MTreeNodeGetData( Ui().menu.tree.root );
    shown_control_t *box = Child( 1 );
    ASSERT_EQ( CONTROL_TEXTEDIT, box->definition.type );
    EXPECT_EQ( nullptr, Ui().menu.control_focused ) << "the form opens with nothing focused";
    // Typed before the click: taken by no control.
    KeyDown( SDL_SCANCODE_X );
    Text( "x" );
    KeyUp( SDL_SCANCODE_X );
    Frames( 1 );
    EXPECT_EQ( "", Str( box->definition.text ) );
    // The click on the box focuses it.
    int32_t x = 0, y = 0;
    RefToWindow( root->definition.x_ref + box->definition.x_ref + box->definition.width_ref / 2,
                 root->definition.y_ref + box->definition.y_ref + box->definition.height_ref / 2, &x, &y );
    MouseMove( x, y );
    Frames( 1 );
    MouseButton( SDL_BUTTON_LEFT, true );
    MouseButton( SDL_BUTTON_LEFT, false );
    Frames( 1 );
    ASSERT_EQ( box, Ui().menu.control_focused );
    // A message of 200 characters typed within one frame.
    std::string message;
    for ( int32_t i = 0; message.size() < 200; i++ ) {
        message += i % 7 == 6 ? ' ' : (char)( 'a' + i % 26 );
    }
    for ( const char c : message ) {
        const SDL_Scancode scan = c == ' ' ? SDL_SCANCODE_SPACE : (SDL_Scancode)( SDL_SCANCODE_A + ( c - 'a' ) );
        KeyDown( scan );
        Text( std::string( 1, c ) );
        KeyUp( scan );
    }
    Frames( 1 );
    EXPECT_EQ( message, Str( box->definition.text ) ) << "every character, in order";
    // Escape leaves the box; its command keeps the text for Send.
    Key( SDL_SCANCODE_ESCAPE );
    Frames( 1 );
    EXPECT_EQ( nullptr, Ui().menu.control_focused );
    EXPECT_EQ( message, Str( client.feedback_text ) );
}

TEST_F( MenuLifeTest, TheRuleOfAServerMenusClientCommands ) {
    struct Case {
        const char *text;
        bool allowed;
    };
    const Case cases[] = {
        { "! menu_cancel", true },
        { "!menu_adjust_number( 1000, 1.000000 );", true },
        { "  ! menu_cancel;", true },
        { "player_menu_tab( TAB_HEALTH );", true },
        { "! exit", false },
        { " !exit", false },
        { "! menu_ok", false },
        { "! menu_cancelled", false },
        { "!value : text = \"x\"; menu_cancel", false },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.allowed, ServerMenuClientCommandAllowed( c.text ) ) << c.text;
    }
}

}  // namespace
