// Text edits and lists driven as the window delivers the player's input: key
// presses and typed text go in as SDL events, the game's window procedure
// turns them into the client's key table and typed character, and the
// control's key handler takes them from there as a shown menu's frame does.
// Commands are read on the scripted server's end and in the client's own
// queue. The running client is the harness's, at 1920 x 1080.
#include "test_ui_harness.h"

#include <cstring>
#include <string>
#include <vector>

#include "c_shown_control.h"
#include "c_ui_state.h"
#include "cs_control_definition.h"
#include "cs_mtree.h"

namespace {

// Copies exactly `len` bytes into a std::string, so the MString's text need not end in a
// terminator, and an empty MString gives "" without calling MStringText.
std::string Str( const MString &s ) { return std::string( s.len > 0 ? MStringText( &s ) : "", (size_t)s.len ); }

// Each test builds a menu of one control from a single definition, drives it through the harness's
// window as SDL events, and reads the results from the control, the key table, the client's queue
// or the scripted server.
class ControlsInputTest : public UiHarness {
  protected:
    void SetUp() override {
        UiHarness::SetUp();
        // Saved here and put back in TearDown, so that the echo setting chosen by the harness
        // outlives these tests.
        saved_echo_ = Ui().echo;
        Ui().echo = 0;
        // Two trees: `definitions_` holds control_definition_t entries, and `menu_.tree` holds the
        // shown_control_t entries that Show builds from them.
        MTreeInit( &definitions_ );
        MTreeCreate( &definitions_, sizeof( control_definition_t ), &control_definition_t_class_methods );
        MTreeInit( &menu_.tree );
        MTreeCreate( &menu_.tree, sizeof( shown_control_t ), &shown_control_t_class_methods );
        MenuResetInteractionState( &menu_ );
        // Nothing held from before: every test starts with the keys up.
        PumpWindow();
        // The pump comes first, so that events still pending from earlier are handled before the
        // table is cleared. Clearing first would let them fill the table again.
        memset( client.keys, 0, sizeof( client.keys ) );
        client.typed_character = 0;
        client.caps_lock_reset = 0;
        // The client's queue starts empty, so TakeQueue sees only what the test itself queued.
        MArrayEmpty( &client.command_queue );
    }
    void TearDown() override {
        MTreeDestroy( &menu_.tree );
        MTreeDestroy( &definitions_ );
        MArrayEmpty( &client.command_queue );
        memset( client.keys, 0, sizeof( client.keys ) );
        client.typed_character = 0;
        Ui().echo = saved_echo_;
        // One more harness frame runs after the key table, typed character and echo have been put
        // back.
        Frames( 1 );
    }

    // A menu of one control of that kind; the definition is filled by `fill`.
    template <typename Fill>
    shown_control_t *Show( int32_t type, Fill fill ) {
        // Emptied on every call, so each control comes from a single definition. The looping tests
        // call Show once per row, and that control replaces the one before.
        MTreeEmpty( &definitions_ );
        control_definition_t d;
        control_definition_tInit( &d );
        control_definition_tCreate( &d );
        d.type = type;
        // These defaults give a selectable 500 x 40 control. `fill` runs after them and may
        // override any of them.
        d.width_ref = 500;
        d.height_ref = 40;
        d.selectable = 1;
        fill( &d );
        EXPECT_EQ( SUCCESS, MTreeInsert( &definitions_, &d ) );
        control_definition_tDestroy( &d );
        EXPECT_EQ( SUCCESS, ShownControlTreeFromDefinitions( &menu_.tree, &definitions_ ) );
        // With one definition the root node is the only control, and that is the one the tests
        // drive.
        return (shown_control_t *)MTreeNodeGetData( menu_.tree.root );
    }

    // The keys pressed together, with an optional typed text, as one frame
    // of the window's input: down, the window's messages, the control's keys,
    // then released. The control's menu action is returned.
    int32_t Press( shown_control_t *control, std::vector<SDL_Scancode> keys, const std::string &typed = "" ) {
        // Every key goes down, and the text is typed, before the single pump, so the window
        // delivers all of them as one frame.
        for ( SDL_Scancode key : keys ) {
            KeyDown( key );
        }
        if ( !typed.empty() ) {
            Text( typed );
        }
        PumpWindow();
        // Starts at -1, so an action the handler never set shows up in the expectations.
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlProcessKeys( &menu_, control, &action ) ) << ErrorText();
        // What the handler left for the rest of the frame, before the release.
        memcpy( left_keys_, client.keys, sizeof( left_keys_ ) );
        left_typed_ = client.typed_character;
        for ( SDL_Scancode key : keys ) {
            KeyUp( key );
        }
        PumpWindow();
        return action;
    }
    // Each character typed in its own frame.
    void Type( shown_control_t *control, const std::string &text ) {
        // Each byte is pressed in its own frame. Multi-byte text, such as the UTF-8 row in the
        // numeric test, goes through Press in one piece instead.
        for ( char c : text ) {
            EXPECT_EQ( 0, Press( control, {}, std::string( 1, c ) ) ) << "typing " << c;
        }
    }
    int32_t Click( shown_control_t *control ) {
        MouseButton( SDL_BUTTON_LEFT, true );
        PumpWindow();
        // Checks that the press reached the key table before ShownControlOnClick reads it.
        EXPECT_EQ( 1, client.keys[ VK_LBUTTON ] );
        int32_t action = -1;
        EXPECT_EQ( SUCCESS, ShownControlOnClick( &menu_, control, &action ) ) << ErrorText();
        MouseButton( SDL_BUTTON_LEFT, false );
        PumpWindow();
        return action;
    }
    static int32_t Hover( menu_t *menu, shown_control_t *control ) {
        int32_t action = -1;
        // The hover is reported at coordinates 0, 0.
        EXPECT_EQ( SUCCESS, ShownControlOnHover( menu, control, 0, 0, &action ) );
        return action;
    }
    // The client's own queue, emptied for the next reading.
    static std::vector<std::string> TakeQueue() {
        std::vector<std::string> texts = ClientQueue();
        // Reading the queue empties it, so each expectation sees only the commands queued since
        // the last take.
        MArrayEmpty( &client.command_queue );
        return texts;
    }
    std::vector<std::string> TakeServerCommands() {
        // Three server pumps give the sent commands time to arrive. Forget then clears them for
        // the next reading.
        Server().Pump( 3 );
        std::vector<std::string> texts = ServerCommands();
        Server().Forget();
        return texts;
    }

    MTree definitions_;
    menu_t menu_;
    uint8_t saved_echo_ = 0;
    // The key table as the handler left it during the latest Press, still holding the pressed
    // keys.
    uint8_t left_keys_[ 256 ] = {};
    int32_t left_typed_ = 0;
};

// --- The line editor ------------------------------------------------------------------

TEST_F( ControlsInputTest, TheCaretKeysEditAsTheWindowDeliversThem ) {
    shown_control_t *edit = Show( CONTROL_TEXTEDIT, []( control_definition_t *d ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d->text, "abc" ) );
    } );
    EXPECT_EQ( 8, Click( edit ) ) << "a click on the idle edit focuses it";
    ASSERT_EQ( WIDGET_STATE_FOCUSED, edit->state );
    EXPECT_EQ( 0, edit->cursor_position ) << "focus puts the caret first";
    // The caret is placed after "abc". Two Lefts then trace it 3 → 2 → 1.
    edit->cursor_position = 3;
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_LEFT } ) );
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_LEFT } ) );
    EXPECT_EQ( 1, edit->cursor_position );
    // Backspace removes the character before caret 1, which is 'a'. The caret goes back to 0, and
    // Delete at 0 then removes 'b'.
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_BACKSPACE } ) );
    EXPECT_EQ( "bc", Str( edit->definition.text ) );
    EXPECT_EQ( 0, edit->cursor_position );
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_DELETE } ) );
    EXPECT_EQ( "c", Str( edit->definition.text ) );
    // Home and End in one frame: End is taken after Home.
    Type( edit, "ab" );
    EXPECT_EQ( "abc", Str( edit->definition.text ) );
    edit->cursor_position = 1;
    // From caret 1, Home moves to 0 and End then moves to 3, the text's length. Both keys are then
    // gone from the table.
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_HOME, SDL_SCANCODE_END } ) );
    EXPECT_EQ( 3, edit->cursor_position );
    EXPECT_EQ( 0, left_keys_[ VK_HOME ] );
    EXPECT_EQ( 0, left_keys_[ VK_END ] );
    // A typed character after the caret keys of its frame.
    EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_HOME }, "z" ) );
    EXPECT_EQ( "zabc", Str( edit->definition.text ) );
    EXPECT_EQ( 1, edit->cursor_position );
}

TEST_F( ControlsInputTest, ANumericEditRefusesWhatItCannotHold ) {
    struct Row {
        const char *name;
        uint8_t has_range;
        double range_min;
        uint8_t decimals;
        const char *typed;
        const char *after;
    } rows[] = {
        { "a letter", 0, 0.0, 2, "x", "" },
        { "minus with the range from 0", 1, 0.0, 0, "-", "" },
        { "minus with the range from -10", 1, -10.0, 0, "-", "-" },
        { "a point without decimals", 1, 0.0, 0, ".", "" },
        { "a point with decimals", 0, 0.0, 1, ".", "." },
        { "a digit", 1, 0.0, 0, "7", "7" },
        { "a character beyond ASCII", 0, 0.0, 2, "\xC3\xA9", "" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        shown_control_t *edit = Show( CONTROL_TEXTEDIT, [ & ]( control_definition_t *d ) {
            d->enforce_numeric = 1;
            d->has_range = row.has_range;
            d->range_min = row.range_min;
            d->range_max = 100.0;
            d->nb_decimals = row.decimals;
        } );
        // Every row gets a fresh control from Show, focused by the click, with empty text.
        EXPECT_EQ( 8, Click( edit ) );
        // Q is any other key held in the same frame.
        EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_Q }, row.typed ) );
        EXPECT_EQ( row.after, Str( edit->definition.text ) );
        // Windows virtual-key codes for letters equal their uppercase ASCII, so 'Q' indexes the Q
        // key.
        EXPECT_EQ( 0, left_keys_[ (uint8_t)'Q' ] ) << "a typed character clears the key table, taken or not";
        EXPECT_EQ( 0, left_typed_ );
    }
}

TEST_F( ControlsInputTest, AFocusedEditLeavesOnUpDownEscapeAndReturn ) {
    shown_control_t *edit = Show( CONTROL_TEXTEDIT, []( control_definition_t *d ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d->action, "! named( value )" ) );
    } );
    EXPECT_EQ( 8, Click( edit ) );
    Type( edit, "go" );
    // Up runs the action and stays set for the menu to move the selection.
    KeyDown( SDL_SCANCODE_UP );
    PumpWindow();
    int32_t action = -1;
    ASSERT_EQ( SUCCESS, ShownControlProcessKeys( &menu_, edit, &action ) );
    EXPECT_EQ( 6, action );
    EXPECT_EQ( WIDGET_STATE_SELECTED, edit->state );
    EXPECT_EQ( 1, client.keys[ VK_UP ] ) << "Up stays for the menu";
    KeyUp( SDL_SCANCODE_UP );
    PumpWindow();
    // The '!' prefix puts the command in the client's own queue. The typed text is bound to
    // `value` in front of the action's text.
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"go\";  named( value )" } ), TakeQueue() );
    // Return on the selected edit focuses it again; Escape commits as Return does.
    EXPECT_EQ( 9, Press( edit, { SDL_SCANCODE_RETURN } ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, edit->state );
    EXPECT_EQ( 6, Press( edit, { SDL_SCANCODE_ESCAPE } ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, edit->state );
    EXPECT_EQ( 0, left_keys_[ VK_ESCAPE ] ) << "Escape is the edit's, not the menu's";
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"go\";  named( value )" } ), TakeQueue() );
    // Return also types a carriage return (the window's WM_CHAR 13), which the
    // focused edit's next editing frame refuses; a typed "!" comes first here.
    EXPECT_EQ( 9, Press( edit, { SDL_SCANCODE_RETURN } ) );
    Type( edit, "!" );
    EXPECT_EQ( 6, Press( edit, { SDL_SCANCODE_DOWN } ) );
    EXPECT_EQ( 1, left_keys_[ VK_DOWN ] ) << "Down stays for the menu";
    EXPECT_EQ( ( std::vector<std::string>{ "value : text = \"!go\";  named( value )" } ), TakeQueue() );
    // No command went to the server, because the action begins with '!'.
    EXPECT_TRUE( TakeServerCommands().empty() );
}

// --- Commands -------------------------------------------------------------------------

TEST_F( ControlsInputTest, TypedTextBecomesTheEditsCommand ) {
    struct Row {
        const char *action;
        const char *typed;
        const char *queued;  // or, when null,
        const char *sent;
    } rows[] = {
        { "! property_sets( \"feedback_text\", value )", "hi",
          "value : text = \"hi\";  property_sets( \"feedback_text\", value )", nullptr },
        { "! say( value )", "a\"b\\c", "value : text = \"a\\\"b\\\\c\";  say( value )", nullptr },
        { "$ name( value )", "x", nullptr, "$value : text = \"x\";  name( value )" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.action );
        shown_control_t *edit = Show( CONTROL_TEXTEDIT, [ & ]( control_definition_t *d ) {
            EXPECT_EQ( SUCCESS, MStringCopyChars( &d->action, row.action ) );
        } );
        EXPECT_EQ( 8, Click( edit ) );
        Type( edit, row.typed );
        // Return on the focused edit commits the text, and the tests expect 6 from it.
        EXPECT_EQ( 6, Press( edit, { SDL_SCANCODE_RETURN } ) );
        if ( row.queued != nullptr ) {
            EXPECT_EQ( ( std::vector<std::string>{ row.queued } ), TakeQueue() );
            EXPECT_TRUE( TakeServerCommands().empty() );
        } else {
            EXPECT_TRUE( TakeQueue().empty() );
            EXPECT_EQ( ( std::vector<std::string>{ row.sent } ), TakeServerCommands() );
        }
    }
}

TEST_F( ControlsInputTest, AButtonsServerCommandIsSentOnTheClick ) {
    shown_control_t *button = Show( CONTROL_BUTTON, []( control_definition_t *d ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( &d->action, "$ game_save" ) );
    } );
    // The button is hovered before the click. The command then reaches the server exactly as
    // written, and the client's queue stays empty.
    Hover( &menu_, button );
    Click( button );
    EXPECT_EQ( ( std::vector<std::string>{ "$ game_save" } ), TakeServerCommands() );
    EXPECT_TRUE( TakeQueue().empty() );
}

TEST_F( ControlsInputTest, LeavingANumericEditReadsItsNumber ) {
    struct Row {
        const char *name;
        uint8_t has_range;
        uint8_t decimals;
        const char *text;  // as the server's definition holds it
        const char *typed;
        const char *after;
    } rows[] = {
        { "above the range", 1, 0, "", "250", "100" },
        { "below the range", 1, 0, "-3.7", "", "0" },
        { "a number then rubbish", 1, 0, "12-3", "", "12" },
        { "letters", 0, 2, "abc", "", "0.00" },
        { "nan", 0, 2, "nan", "", "0.00" },
        { "beyond int32", 0, 0, "1e12", "", "2147483647" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.name );
        shown_control_t *edit = Show( CONTROL_TEXTEDIT, [ & ]( control_definition_t *d ) {
            EXPECT_EQ( SUCCESS, MStringCopyChars( &d->text, row.text ) );
            EXPECT_EQ( SUCCESS, MStringCopyChars( &d->action, "! set( value )" ) );
            d->enforce_numeric = 1;
            d->has_range = row.has_range;
            // Without a range, the bounds are set to ±2147483647. That is what stops the "1e12"
            // row.
            d->range_min = row.has_range ? 0.0 : -2147483647.0;
            d->range_max = row.has_range ? 100.0 : 2147483647.0;
            d->nb_decimals = row.decimals;
        } );
        EXPECT_EQ( 8, Click( edit ) );
        // End puts the caret after the definition's text, so the typed digits are appended to it.
        EXPECT_EQ( 0, Press( edit, { SDL_SCANCODE_END } ) );
        Type( edit, row.typed );
        EXPECT_EQ( 6, Press( edit, { SDL_SCANCODE_ESCAPE } ) );
        // Leaving the edit rewrites its text as the number it read, and the queued command carries
        // that rewritten text.
        EXPECT_EQ( row.after, Str( edit->definition.text ) );
        EXPECT_EQ( ( std::vector<std::string>{ std::string( "value : text = \"" ) + row.after + "\";  set( value )" } ),
                   TakeQueue() );
    }
}

// --- Lists ------------------------------------------------------------------------------

TEST_F( ControlsInputTest, AListOfThreeWrapsAndEscapeCommitsLikeReturn ) {
    shown_control_t *list = Show( CONTROL_DROPDOWNLIST, []( control_definition_t *d ) {
        for ( int32_t i = 0; i < 3; i++ ) {
            MString entry;
            MStringInit( &entry );
            EXPECT_EQ( SUCCESS, MStringPrintf2( true, &entry, "rate %d", i ) );
            EXPECT_EQ( SUCCESS, MArrayAppend( &d->entries, &entry ) );
            MStringDestroy( &entry );
        }
        // The list starts on its last entry, "rate 2", so the first Down has to wrap.
        d->selected_entry = 2;
        EXPECT_EQ( SUCCESS,
                   MStringCopyChars( &d->action, "! property_seti( \"video_frequency_index\", value ); menu_options();" ) );
    } );
    // The hover selects the list, and the tests expect 2 from it.
    EXPECT_EQ( 2, Hover( &menu_, list ) );
    ASSERT_EQ( WIDGET_STATE_SELECTED, list->state );
    EXPECT_EQ( 9, Press( list, { SDL_SCANCODE_RETURN } ) );
    EXPECT_EQ( WIDGET_STATE_FOCUSED, list->state );
    EXPECT_EQ( 0, Press( list, { SDL_SCANCODE_DOWN } ) );
    EXPECT_EQ( 0, list->selected_entry ) << "Down from the last entry wraps to the first";
    EXPECT_EQ( 0, Press( list, { SDL_SCANCODE_UP } ) );
    EXPECT_EQ( 2, list->selected_entry ) << "Up from the first wraps to the last";
    EXPECT_TRUE( TakeQueue().empty() ) << "moving in the open list sends nothing";
    // Escape commits the open list's entry as a `number`: entry 2 is committed as 2.
    EXPECT_EQ( 6, Press( list, { SDL_SCANCODE_ESCAPE } ) );
    EXPECT_EQ( WIDGET_STATE_SELECTED, list->state );
    const std::vector<std::string> committed = {
        "value : number = 2;  property_seti( \"video_frequency_index\", value ); menu_options();" };
    EXPECT_EQ( committed, TakeQueue() );
    // The first Return opens the selected list (9), and the second commits it (6).
    EXPECT_EQ( 9, Press( list, { SDL_SCANCODE_RETURN } ) );
    EXPECT_EQ( 6, Press( list, { SDL_SCANCODE_RETURN } ) );
    EXPECT_EQ( committed, TakeQueue() ) << "Return commits the same way";
}

}  // namespace
