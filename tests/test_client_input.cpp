// The client's road from keys to the wire: the game keys, the commands and
// game requests with their bytes, the wheel, the forms of menu commands, the
// cursor's display counter, the frame-time filter and opening web addresses.
// What the client sends is read on a server-role end (ScriptedServer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_client_instruction_set.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_shown_control.h"
#include "cs_move_flags.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "cs_win_shell.h"
#include "test_client_support.h"
#include "test_support.h"
#include "vm_base_test_host.h"

namespace {

// The cases read the console for what else lands there with the echo off;
// the echo of sent commands has a case of its own.
class ClientInputTest : public ClientWithServerTest {
  protected:

    // What reached the server since the last call, whole payloads.
    std::vector<std::vector<uint8_t>> Sent() {
        // Pumps the server end so that messages in flight arrive, copies each payload, then
        // forgets them. The next call therefore sees only what was sent after this one, and two
        // calls in a row give an empty second list.
        server_.Pump( 3 );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) {
            sent.push_back( message.bytes );
        }
        server_.Forget();
        return sent;
    }
    // The command texts among them.
    std::vector<std::string> Commands() {
        std::vector<std::string> texts;
        for ( const std::vector<uint8_t> &bytes : Sent() ) {
            // Each payload is a four-byte little-endian type, the text and one NUL, so it is at
            // least 5 bytes. The text is the bytes from offset 4 up to the last byte: the 8-byte
            // payload for "fly" gives 3 characters.
            EXPECT_GE( bytes.size(), 5u );
            EXPECT_EQ( MArrayUint8LoadLE( bytes.data(), 4 ), (uint64_t)CLIENT_MESSAGE_COMMAND );
            EXPECT_EQ( bytes.back(), 0 ) << "a command ends with its NUL";
            texts.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
        }
        return texts;
    }
    // One frame of the game keys while playing (or in the given state).
    void Keys( const std::vector<uint8_t> &pressed, int32_t state = CLIENT_STATE_PLAYING ) {
        // The state is set first, since the same keys act differently by state. Keys set in
        // earlier frames and not cleared by the game stay set.
        client.state = state;
        for ( uint8_t key : pressed ) {
            client.keys[ key ] = 1;
        }
        ASSERT_EQ( SUCCESS, ProcessKeysInGame() );
    }
    // The server's answer to a "$pause" (its pause or start message), as the
    // frame's receive step hands it over.
    static void Answer( int32_t type ) {
        // The message is only its four-byte little-endian type, with no body, handed to the
        // receive path as if it came off the wire.
        uint8_t message[ 4 ];
        MArrayUint8StoreLE( message, (uint32_t)type, 4 );
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( message, 4 ) ) << ErrorText();
    }
    static int32_t Send( const std::string &text ) {
        // Wraps the text in an MString for the send call and destroys it afterwards. The send's
        // result is returned unchanged.
        MString command;
        MStringInit( &command );
        MStringCopyChars( &command, text.c_str() );
        const int32_t result = ClientSendCommand( &command );
        MStringDestroy( &command );
        return result;
    }

};

// --- Commands and game requests ----------------------------------------------------------

TEST_F( ClientInputTest, CommandBytesOnTheWire ) {
    struct Row {
        const char *fault;
        std::string text;
        std::vector<std::vector<uint8_t>> sent;
        std::string console;
    };
    // The limit case is 1,000 characters framed by the four type bytes and the NUL, 1,005 bytes in
    // all.
    const std::string longest( 1000, 'x' );
    std::vector<uint8_t> longest_bytes = { 6, 0, 0, 0 };
    longest_bytes.insert( longest_bytes.end(), longest.begin(), longest.end() );
    longest_bytes.push_back( 0 );
    const std::vector<Row> rows = {
        { "the type, the text and one NUL, nothing more", "fly", { { 0x06, 0, 0, 0, 0x66, 0x6C, 0x79, 0x00 } }, "" },
        { "an empty command reaches the server, which refuses it", "", {}, "" },
        { "a command of 1,000 bytes is the longest the server takes", longest, { longest_bytes }, "" },
        { "a command over 1,000 bytes goes out to be refused", std::string( 1001, 'y' ), {},
          "Command too long, not sent.\n" },
    };
    for ( const Row &row : rows ) {
        // Clearing the console before each row keeps one row's message out of the next row's
        // console check.
        ConsoleDestroy( &client.ui_state.console );
        ASSERT_EQ( SUCCESS, Send( row.text ) ) << row.fault;
        EXPECT_EQ( Sent(), row.sent ) << row.fault;
        EXPECT_EQ( ConsoleText(), row.console ) << row.fault;
    }
}

// Only the connected state lets a load request go out. The request is four type bytes followed by
// the mode in four little-endian bytes, and the state moves to prejoining at once, before any
// answer.
TEST_F( ClientInputTest, LoadGameOnlyWhenConnected ) {
    client.state = CLIENT_STATE_CONNECTED;
    TestText report;
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_LOAD, &report.s ) );
    EXPECT_EQ( report.str(), "" );
    EXPECT_EQ( Sent(), std::vector<std::vector<uint8_t>>( { { 0x02, 0, 0, 0, 0x01, 0, 0, 0 } } ) );
    EXPECT_EQ( ConsoleText(), "Loading... " );
    EXPECT_EQ( ConsoleStampOf( "Loading... " ), -1 ) << "an open line shows until it is completed";
    EXPECT_EQ( client.state, CLIENT_STATE_PREJOINING );

    // Repeating the call finds the prejoining state and writes that state's name into the report
    // instead of sending.
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_LOAD, &report.s ) );
    EXPECT_EQ( report.str(), "can not start or load game in the 'prejoining' client state" );
    EXPECT_TRUE( Sent().empty() ) << "a second request before the answer";
    EXPECT_EQ( client.state, CLIENT_STATE_PREJOINING );

    // With a null report the wrong state is passed over silently, and the call still returns
    // SUCCESS.
    client.state = CLIENT_STATE_PLAYING;
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) ) << "no error text, wrong state: nothing, success";
    EXPECT_TRUE( Sent().empty() );
    EXPECT_EQ( client.state, CLIENT_STATE_PLAYING );
}

TEST_F( ClientInputTest, StateNames ) {
    const char *const names[] = { "disconnected", "connecting", "connected", "prejoining", "joining",
                                  "rendering",    "ready",      "playing",   "paused" };
    // States count from 1, so state N has the name at index N - 1.
    for ( int32_t state = 1; state <= 9; state++ ) {
        EXPECT_STREQ( ClientStateName( state ), names[ state - 1 ] ) << state;
    }
}

TEST_F( ClientInputTest, EchoPutsTheCommandOnTheConsoleBeforeTheSend ) {
    // The flag starts at 1 for a new client but is off during these cases, so the first pause
    // request leaves the console empty.
    EXPECT_EQ( 1, echo_at_start_ ) << "a new client echoes what it sends";
    ASSERT_EQ( SUCCESS, TriggerPause() );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "$pause" } ) );
    EXPECT_EQ( ConsoleText(), "" ) << "no echo while the flag is off";
    // With echo on, the console gets the command after a "> " mark. The payload sent is the same
    // either way.
    client.ui_state.echo = 1;
    ASSERT_EQ( SUCCESS, TriggerPause() );
    EXPECT_EQ( ConsoleText(), "> $pause\n" );
    EXPECT_EQ( ConsoleStampOf( "> $pause" ), -2 ) << "the echo is console only";
    EXPECT_EQ( Commands(), std::vector<std::string>( { "$pause" } ) );
}

TEST_F( ClientInputTest, RefusedRequestsWaitAndKeepTheirOrder ) {
    // The message layer holds 100 transmissions in flight: the rest wait.
    client.state = CLIENT_STATE_CONNECTED;
    // These 100 sends fill the message layer's room for transmissions in flight while the pending
    // count stays 0. The load request and "after" that follow are refused and queued.
    for ( int32_t i = 0; i < 100; i++ ) {
        ASSERT_EQ( SUCCESS, Send( "c" + std::to_string( i ) ) );
    }
    EXPECT_EQ( client.pending_count, 0 );
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) );
    ASSERT_EQ( SUCCESS, Send( "after" ) );
    EXPECT_EQ( client.pending_count, 2 ) << "refused requests must wait, not end the game";
    EXPECT_EQ( client.state, CLIENT_STATE_PREJOINING );
    std::vector<std::vector<uint8_t>> sent;
    // Queued requests go out as room frees up. The loop runs at most 50 rounds of sending and
    // pumping and stops once all 102 payloads have arrived.
    for ( int32_t round = 0; round < 50 && sent.size() < 102; round++ ) {
        ASSERT_EQ( SUCCESS, ClientSendPending() );
        for ( auto &bytes : Sent() ) {
            sent.push_back( bytes );
        }
    }
    ASSERT_EQ( sent.size(), 102u );
    // Wire order is send order: the last of the first 100 at index 99, then the queued load
    // request, then "after". This load request ends in 0 where the GAME_MODE_LOAD request ended in
    // 1.
    EXPECT_EQ( sent[ 99 ], std::vector<uint8_t>( { 6, 0, 0, 0, 'c', '9', '9', 0 } ) );
    EXPECT_EQ( sent[ 100 ], std::vector<uint8_t>( { 2, 0, 0, 0, 0, 0, 0, 0 } ) );
    EXPECT_EQ( sent[ 101 ], std::vector<uint8_t>( { 6, 0, 0, 0, 'a', 'f', 't', 'e', 'r', 0 } ) );
    EXPECT_EQ( client.pending_count, 0 );
}

// --- Game keys -----------------------------------------------------------------------

TEST_F( ClientInputTest, DigitKeysSelectShortcuts ) {
    // Keys '1' to '9' select slots 1 to 9, and '0' selects slot 10.
    for ( int32_t digit = 0; digit <= 9; digit++ ) {
        const uint8_t key = (uint8_t)( '0' + digit );
        Keys( { key } );
        const int32_t slot = digit == 0 ? 10 : digit;
        EXPECT_EQ( Commands(), std::vector<std::string>( { "shortcut_select( " + std::to_string( slot ) + " )" } ) )
            << "key " << digit;
        EXPECT_EQ( client.keys[ key ], 0 ) << "one press acts once";
    }
    // Two digits in one frame give two commands, with '1' before '2'.
    Keys( { '1', '2' } );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "shortcut_select( 1 )", "shortcut_select( 2 )" } ) );
}

TEST_F( ClientInputTest, WheelGivesOnePseudoKeyPerFrame ) {
    struct Row {
        const char *fault;
        std::vector<int32_t> sums;  // added before each frame
        std::vector<std::vector<std::string>> commands;  // per frame
        int32_t left;
    };
    const std::vector<Row> rows = {
        { "two notches in a frame give one step; the other is dropped", { 240 }, { { "shortcut_cycle( -1 )" } }, 0 },
        { "a half notch waits for the other half", { 60, 60 }, { {}, { "shortcut_cycle( -1 )" } }, 0 },
        { "towards the user cycles forwards", { -120 }, { { "shortcut_cycle( 1 )" } }, 0 },
        { "less than a step is kept", { -119 }, { {} }, -119 },
    };
    // Each row starts from a zero sum, and a frame turns the sum into at most one cycle command.
    // For example, 60 then 60 makes 120 and one step on the second frame, and 240 gives one step
    // with the rest cleared. The value -119 falls short of a step and stays. A positive sum cycles
    // by -1 and a negative one by 1.
    for ( const Row &row : rows ) {
        client.wheel_sum = 0;
        for ( size_t frame = 0; frame < row.sums.size(); frame++ ) {
            client.wheel_sum += row.sums[ frame ];
            Keys( {} );
            EXPECT_EQ( Commands(), row.commands[ frame ] ) << row.fault << ", frame " << frame;
        }
        EXPECT_EQ( client.wheel_sum, row.left ) << row.fault;
    }
}

TEST_F( ClientInputTest, HeldKeysActOncePerPress ) {
    // The first frame acts on Q and clears its byte. The second frame, with nothing set again,
    // sends nothing, so only one command is seen.
    Keys( { 'Q' } );
    Keys( {} );  // still held: the byte was cleared by the first frame
    EXPECT_EQ( Commands(), std::vector<std::string>( { "speed_toggle" } ) );
    Keys( { 'Q' } );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "speed_toggle" } ) ) << "a new press acts again";
}

TEST_F( ClientInputTest, MovementWhilePausedIsKeptButNotSent ) {
    // In the paused state W and Shift still set movement bits. A whole main-loop frame afterwards
    // sends nothing and leaves the bits as they were.
    Keys( { 'W', VK_SHIFT }, CLIENT_STATE_PAUSED );
    EXPECT_EQ( client.realtime_input.movement_flags, (uint32_t)0x4004 );
    uint8_t quit = 0;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) );
    EXPECT_TRUE( Sent().empty() ) << "nothing goes out while paused";
    EXPECT_EQ( client.realtime_input.movement_flags, (uint32_t)0x4004 );
}

TEST_F( ClientInputTest, DebugKeysDoNothingWithoutTheDebugFlag ) {
    // Orbit mode is set so that any change these keys made to the orbit distance or angle would
    // show against the checked 10 and 45.
    client.camera_mode = CAMERA_MODE_ORBIT;
    const std::vector<uint8_t> debug_keys = { 'O', 'P', VK_OEM_4, VK_OEM_6, 'Y', 'G', 'T', VK_F12,
                                              VK_ADD, VK_SUBTRACT, VK_MULTIPLY, VK_DIVIDE };
    Keys( debug_keys );
    EXPECT_EQ( client.realtime_input.movement_flags, 0u );
    EXPECT_TRUE( Commands().empty() );
    EXPECT_EQ( client.ui_state.echo, 0 );
    EXPECT_EQ( client.orbit_distance, 10.0f );
    EXPECT_EQ( client.orbit_angle, 45.0f );
    // Without the flag the game leaves these keys' bytes set, whereas keys it acts on are cleared.
    for ( uint8_t key : debug_keys ) {
        EXPECT_EQ( client.keys[ key ], 1 ) << "a debug key stays set until released: " << (int)key;
    }
    // With the flag: the same keys act.
    memset( client.keys, 0, sizeof( client.keys ) );
    // All keys were cleared so this part starts with no held key. This part uses app.debug.
    app.debug = 1;
    Keys( { 'O', 'P', VK_OEM_4, VK_OEM_6, 'Y', VK_F12 } );
    // Together these keys set four movement bits, send one command and turn echo on.
    EXPECT_EQ( client.realtime_input.movement_flags, (uint32_t)( 0x0100 | 0x0200 | 0x0400 | 0x0800 ) );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "fly" } ) );
    EXPECT_EQ( client.ui_state.echo, 1 );
}

TEST_F( ClientInputTest, CameraKeyCycles ) {
    // VK_F1 + 7 is F8. Without client.debug it moves between first person and orbit.
    Keys( { VK_F1 + 7 } );
    EXPECT_EQ( client.camera_mode, CAMERA_MODE_ORBIT );
    Keys( { VK_F1 + 7 } );
    EXPECT_EQ( client.camera_mode, CAMERA_MODE_FIRST_PERSON ) << "without debug F8 toggles first person and orbit";

    // Debug: orbit, then free at the own entity's position.
    client.debug = 1;
    // With client.debug set, the cycle adds a free camera after orbit. Entering it copies the own
    // entity's position and resets the yaw to 0, and the next press returns to first person.
    client.own_entity_valid = 1;
    client.own_entity_position[ 0 ] = 3.0f;
    client.own_entity_position[ 1 ] = 4.0f;
    client.own_entity_position[ 2 ] = 5.0f;
    client.free_camera_yaw = 30.0f;
    Keys( { VK_F1 + 7 } );
    Keys( { VK_F1 + 7 } );
    EXPECT_EQ( client.camera_mode, CAMERA_MODE_FREE );
    EXPECT_EQ( client.free_camera_position[ 0 ], 3.0f );
    EXPECT_EQ( client.free_camera_position[ 2 ], 5.0f );
    EXPECT_EQ( client.free_camera_yaw, 0.0f );
    Keys( { VK_F1 + 7 } );
    EXPECT_EQ( client.camera_mode, CAMERA_MODE_FIRST_PERSON );

    // No own entity: the free camera keeps where it was.
    client.own_entity_valid = 0;
    // With no valid own entity, entering the free camera leaves its position as it was, so 3 stays
    // rather than the 99 written into the entity position.
    client.own_entity_position[ 0 ] = 99.0f;
    Keys( { VK_F1 + 7 } );
    Keys( { VK_F1 + 7 } );
    EXPECT_EQ( client.camera_mode, CAMERA_MODE_FREE );
    EXPECT_EQ( client.free_camera_position[ 0 ], 3.0f ) << "read a position of no entity";
}

TEST_F( ClientInputTest, EscapeAndPause ) {
    // With escape_control set, Escape sends "cancel" and opens no menu.
    client.escape_control = 1;
    Keys( { VK_ESCAPE } );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "cancel" } ) );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_NONE ) << "escape control opens no menu";

    // Without it, Escape opens the main menu as a pausing menu and, since the game is being
    // played, sends a pause request.
    client.escape_control = 0;
    Keys( { VK_ESCAPE } );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_MAIN );
    EXPECT_EQ( client.ui_state.pausing_menu_open, 1 );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "$pause" } ) ) << "the pause menu pauses a playing game";

    // The server's pause answer is fed in. Pause while a pausing menu is open sends nothing but
    // still clears its key.
    Answer( SERVER_MESSAGE_PAUSE );
    Keys( { VK_PAUSE }, CLIENT_STATE_PAUSED );
    EXPECT_TRUE( Commands().empty() ) << "a pausing menu is open: Pause does nothing";
    EXPECT_EQ( client.keys[ VK_PAUSE ], 0 );

    // Closing the menu sends the second "$pause", which resumes the game. After the start answer,
    // Pause in the playing state sends "$pause" itself.
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "$pause" } ) ) << "closing the menu resumes";
    Answer( SERVER_MESSAGE_START );
    Keys( { VK_PAUSE }, CLIENT_STATE_PLAYING );
    EXPECT_EQ( Commands(), std::vector<std::string>( { "$pause" } ) );
}

TEST_F( ClientInputTest, EscapeClosesMenusButNotTheMainMenuOutsideAGame ) {
    // Outside a game the main menu opens without a pause request.
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    EXPECT_TRUE( Commands().empty() ) << "no game to pause";
    client.keys[ VK_ESCAPE ] = 1;
    bool consumed = false;
    // Escape is consumed on the main menu but sets no closing flag, so that menu stays.
    ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) );
    EXPECT_TRUE( consumed );
    EXPECT_EQ( client.ui_state.mode & UI_MODE_MENU_CLOSING, 0 ) << "nothing behind the main menu";
    // The model editor's menu has no close command of its own.
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MODEL_EDITOR ) );
    // Escape on the model editor's menu only marks it as closing. The main-loop frame after that
    // closes it and hides the cursor.
    client.keys[ VK_ESCAPE ] = 1;
    ASSERT_EQ( SUCCESS, ProcessKeysModal( &consumed ) );
    EXPECT_NE( client.ui_state.mode & UI_MODE_MENU_CLOSING, 0 );
    uint8_t quit = 0;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_NONE ) << "the menu closes in the next frame";
    EXPECT_EQ( client.ui_state.mouse.cursor_visible, 0 );
}

TEST_F( ClientInputTest, PlayerMenuShortcuts ) {
    struct Row {
        uint8_t key;
        std::vector<std::string> commands;
        std::string console;
    };
    const std::vector<Row> rows = {
        { 'H', { "player_menu_tab( TAB_HEALTH );" }, "" },
        { 'I', { "player_menu_tab( TAB_INVENTORY );" }, "" },
        { 'K', { "player_menu_tab( TAB_DEZAV );" }, "" },
        { 'L', { "player_menu_tab( TAB_SKILLS );" }, "" },
        { 'J', {}, "Journal is not implemented yet.\n" },
        { 'M', {}, "Map is not implemented yet.\n" },
        { 'U', {}, "HUD extra information is not implemented yet.\n" },
        { VK_TAB, { "player_menu" }, "" },
        { VK_BACK, { "pack( any hand )" }, "" },
        { VK_RETURN, {}, "" },
    };
    for ( const Row &row : rows ) {
        // Each row starts with an empty console. J, M and U print a message and send nothing, and
        // every key's byte is cleared after the frame, Return included, though Return does
        // nothing.
        ConsoleDestroy( &client.ui_state.console );
        Keys( { row.key } );
        EXPECT_EQ( Commands(), row.commands ) << (int)row.key;
        EXPECT_EQ( ConsoleText(), row.console ) << (int)row.key;
        EXPECT_EQ( client.keys[ row.key ], 0 ) << (int)row.key;
    }
}

// --- Menu command forms ----------------------------------------------------------------

TEST( ShownControlForms, CommandsOfGestures ) {
    TestCoreUp();
    // The lambda returns an initialised MString that the caller owns and must destroy.
    auto text = []( const char *chars ) {
        MString s;
        MStringInit( &s );
        MStringCopyChars( &s, chars );
        return s;
    };
    MString command;
    MStringInit( &command );
    struct Row {
        const char *fault;
        const char *action;
        const char *typed;  // text field; NULL: drop-down entry 2
        const char *expected;
    };
    const std::vector<Row> rows = {
        { "quotes and backslashes escaped", "rename()", "a\"b\\c", "value : text = \"a\\\"b\\\\c\"; rename()" },
        { "a client command keeps its '!' in front", "!config_save()", "x", "!value : text = \"x\"; config_save()" },
        { "a server command keeps its '$' in front", "$replay_load()", "", "$value : text = \"\"; replay_load()" },
        { "drop-down entries count from 0", "pick()", nullptr, "value : number = 2; pick()" },
        { "a drop-down's '!' stays in front", "!pick()", nullptr, "!value : number = 2; pick()" },
    };
    // A text field gives "value : text = " with the typed text quoted, quotes and backslashes
    // escaped, then "; " and the action. A drop-down gives "value : number = " and the entry index
    // instead. A leading '!' or '$' on the action moves to the front of the whole command.
    for ( const Row &row : rows ) {
        MString action = text( row.action );
        if ( row.typed != nullptr ) {
            MString typed = text( row.typed );
            ASSERT_EQ( SUCCESS, ShownControlTextEditCommand( &action, &typed, &command ) );
            MStringDestroy( &typed );
        } else {
            ASSERT_EQ( SUCCESS, ShownControlDropDownCommand( &action, 2, &command ) );
        }
        EXPECT_STREQ( MStringText( &command ), row.expected ) << row.fault;
        MStringDestroy( &action );
    }
    MString drag = text( "drag( 3 )" );
    MString drop = text( "drop( 4 )" );
    MString empty = text( "" );
    bool made = false;
    // Drag and drop joins the drag action and the drop action with ';' and sets made.
    ASSERT_EQ( SUCCESS, ShownControlDragAndDropCommand( &drag, &drop, &command, &made ) );
    EXPECT_TRUE( made );
    EXPECT_STREQ( MStringText( &command ), "drag( 3 );drop( 4 )" );
    // An empty drop action empties the command and sets made to false.
    ASSERT_EQ( SUCCESS, ShownControlDragAndDropCommand( &drag, &empty, &command, &made ) );
    EXPECT_FALSE( made ) << "a target without a drop action gives no command";
    EXPECT_STREQ( MStringText( &command ), "" );
    // A typed text as long as the player likes still gives its command.
    MString typed;
    MStringInit( &typed );
    // Each of the 20,000 quotes is escaped to two bytes, 40,000 in all, plus the surrounding text
    // that an empty typed value gives.
    MStringCopyChars( &typed, std::string( 20000, '"' ).c_str() );
    ASSERT_EQ( SUCCESS, ShownControlTextEditCommand( &drag, &typed, &command ) );
    EXPECT_EQ( command.len, 40000 + (int32_t)strlen( "value : text = \"\"; drag( 3 )" ) );
    for ( MString *s : { &drag, &drop, &empty, &typed, &command } ) {
        MStringDestroy( s );
    }
}

// --- Cursor ------------------------------------------------------------------------------

TEST( CursorShim, ShowAndHideDriveTheCounterToTheirValue ) {
    TestCoreUp();
    // Showing from a fresh mouse brings the counter to 0, the starting point the check below
    // relies on.
    InputMouse mouse;
    InputMouseInit( &mouse );
    InputMouseShowCursor( &mouse );
    ASSERT_EQ( SysWindowCursorCount(), 0 );
    struct Row {
        const char *fault;
        int32_t start;
        bool show;
        uint64_t calls;
        int32_t end;
    };
    const std::vector<Row> rows = {
        { "from -3 showing takes three calls", -3, true, 3, 0 },
        { "from 0 showing goes up and back down", 0, true, 2, 0 },
        { "from 2 showing goes to 3, then down step by step", 2, true, 4, 0 },
        { "hiding from 0 ends at -1", 0, false, 1, -1 },
        { "hiding from -4 goes to -5, then up to -1", -4, false, 5, -1 },
    };
    for ( const Row &row : rows ) {
        // The two loops move the system counter to the row's start one call at a time, before the
        // counted call.
        while ( SysWindowCursorCount() < row.start ) {
            SysWindowShowCursor( true );
        }
        while ( SysWindowCursorCount() > row.start ) {
            SysWindowShowCursor( false );
        }
        const uint64_t before = SysWindowShowCursorCalls();
        // Show drives the counter to 0 and hide drives it to -1, each first stepping once in its
        // own direction. From 2, showing goes to 3 and then three steps down, 4 calls. From -4,
        // hiding goes to -5 and then four steps up, 5 calls.
        if ( row.show ) {
            InputMouseShowCursor( &mouse );
        } else {
            InputMouseHideCursor( &mouse );
        }
        EXPECT_EQ( SysWindowShowCursorCalls() - before, row.calls ) << row.fault;
        EXPECT_EQ( SysWindowCursorCount(), row.end ) << row.fault;
        EXPECT_EQ( mouse.cursor_visible, row.show ? 1 : 0 ) << row.fault;
        EXPECT_EQ( SysWindowIsCursorShown(), row.show ) << row.fault;
    }
    // The shim's limit on attempts is pinned at 16.
    EXPECT_EQ( MAX_CURSOR_ATTEMPTS, 16 );
    // The cursor is left shown at the end.
    InputMouseShowCursor( &mouse );
}

// --- Frame-time filter -----------------------------------------------------------------

TEST( FrameFilter, KeepsAQuarterSecondOfFrames ) {
    TestCoreUp();
    struct Row {
        const char *fault;
        uint64_t frame_ns;
        int32_t frames;
        int32_t samples;
        double fps;
    };
    const std::vector<Row> rows = {
        { "a first frame 0.3 s late is the one sample", 300000000ull, 1, 1, 1.0 / 0.3 },
        { "a steady 100 fps holds a quarter second", 10000000ull, 200, 25, 100.0 },
        { "a steady 1000 fps fills the ring", 1000000ull, 500, 64, 1000.0 },
    };
    for ( const Row &row : rows ) {
        // Each row gets a fresh client with frame defaults and its last-frame stamp at 5 s, so the
        // first frame time is the row's step.
        ClientInit( &client );
        ClientFrameDefaults( &client );
        uint64_t now = 5000000000ull;
        client.last_frame_counter = now;
        for ( int32_t i = 0; i < row.frames; i++ ) {
            now += row.frame_ns;
            // Each call adds the time since the previous stamp. The filter keeps about a quarter
            // second within a ring of 64: 10 ms frames keep 25 samples (0.25 / 0.01), and 1 ms
            // frames would keep 250 but stop at 64. A single 0.3 s frame exceeds a quarter second
            // yet stays as the only sample.
            DrawScreenFrameTime( now );
        }
        const int32_t count = FilteredSumCount( &client.frame_times );
        EXPECT_EQ( count, row.samples ) << row.fault;
        // Frames per second is the sample count over their summed seconds, for example 25 / 0.25 =
        // 100.
        EXPECT_NEAR( (double)count / client.frame_times.sum, row.fps, row.fps * 1e-9 ) << row.fault;
        ClientDestroy( &client );
    }
}

TEST( FrameFilter, PictureForTheState ) {
    TestCoreUp();
    struct Row {
        int32_t state;
        int32_t sleep_state;
        uint32_t mode_flags;
        int32_t picture;
    };
    const std::vector<Row> rows = {
        { CLIENT_STATE_CONNECTED, SLEEP_STATE_AWAKE, 0, CLIENT_PICTURE_MAIN_MENU },
        { CLIENT_STATE_PAUSED, SLEEP_STATE_AWAKE, 0, CLIENT_PICTURE_WORLD },
        { CLIENT_STATE_PLAYING, SLEEP_STATE_AWAKE, 0, CLIENT_PICTURE_WORLD },
        { CLIENT_STATE_PLAYING, SLEEP_STATE_ASLEEP, 0, CLIENT_PICTURE_NONE },
        { CLIENT_STATE_PLAYING, SLEEP_STATE_AWAKE, UI_MODE_MODEL_EDITOR, CLIENT_PICTURE_MODEL_EDITOR },
    };
    for ( const Row &row : rows ) {
        // Connected shows the main menu, and paused or playing shows the world. Being asleep shows
        // nothing, and the model-editor mode flag takes over while playing.
        client.state = row.state;
        client.sleep_state = row.sleep_state;
        client.ui_state.mode = row.mode_flags;
        EXPECT_EQ( ClientPictureChoice(), row.picture ) << row.state << " " << row.sleep_state;
    }
    // The mode is reset so the model-editor flag does not stay set.
    client.ui_state.mode = 0;
    // The grey value is pinned as given.
    EXPECT_FLOAT_EQ( CLIENT_MAIN_MENU_GREY, 0.1254902f );
}

// --- Web addresses ---------------------------------------------------------------------

std::vector<std::string> launched;
// Records each address passed to the launcher instead of opening it, and reports 0.
int32_t LaunchStub( const char *url ) {
    launched.emplace_back( url );
    return 0;
}

class ClientNativesTest : public vm_test::VmBaseTest {
  protected:
    // The stub launcher is installed before the client builds its instruction set, so the open-URL
    // native in these cases reaches LaunchStub.
    void SetUp() override {
        VmBaseTest::SetUp();
        launched.clear();
        MShellSetLauncher( LaunchStub );
        ClientInit( &client );
        ASSERT_EQ( SUCCESS, ClientCreateInstructionSet( &client ) );
    }
    void TearDown() override {
        // Unsets the stub so that the launcher stops pointing at this file's function.
        MShellSetLauncher( nullptr );
        ClientDestroy( &client );
    }
    // Runs one client native on text operands; the thread's shown text.
    std::string RunNative( int32_t opcode, const std::vector<int32_t> &operands ) {
        // The program is the opcode, its operands and a return. The host's shown text is cleared
        // first, so only this run's output is returned.
        host_->shown.clear();
        std::vector<int32_t> code = { opcode };
        code.insert( code.end(), operands.begin(), operands.end() );
        code.push_back( INSTR_RETURN );
        host_->Start( host_->Script( code ) );
        EXPECT_EQ( SUCCESS, host_->Run() );
        return host_->shown;
    }
    void MakeHost() {
        // Binds the host to the client's instruction set and handlers. RunNative needs this call
        // first, since host_ starts empty.
        host_ = std::make_unique<vm_test::Host>();
        host_->common.instruction_set = &client.instruction_set;
        host_->env.handlers = &client.handlers;
    }
    std::unique_ptr<vm_test::Host> host_;
};

TEST_F( ClientNativesTest, OpenUrlOnlyForWebAddresses ) {
    MakeHost();
    struct Row {
        const char *fault;
        std::string url;
        bool opens;
    };
    const std::vector<Row> rows = {
        { "a web address opens", "https://example.org", true },
        { "plain http opens too", "http://example.org/a?b=c", true },
        { "a local file must not reach the opener", "file:///etc/passwd", false },
        { "nothing to open", "", false },
        { "250 bytes is too long", "https://" + std::string( 242, 'a' ), false },
        { "a scheme alone is no address", "https://", false },
        { "a blank would split the argument", "https://a b", false },
        { "an option is no address", "--help", false },
    };
    for ( const Row &row : rows ) {
        launched.clear();
        // An accepted address reaches the launcher unchanged and nothing is shown. A refused one
        // never reaches the launcher and shows "could not open URL '".
        const std::string shown = RunNative( CLIENT_OPCODE_OPEN_URL, { host_->Text( row.url ) } );
        if ( row.opens ) {
            EXPECT_EQ( launched, std::vector<std::string>( { row.url } ) ) << row.fault;
            EXPECT_EQ( shown, "" ) << row.fault;
        } else {
            EXPECT_TRUE( launched.empty() ) << row.fault;
            EXPECT_NE( shown.find( "could not open URL '" ), std::string::npos ) << row.fault << ": " << shown;
        }
    }
    EXPECT_EQ( ( "https://" + std::string( 241, 'a' ) ).size(), 249u );
    EXPECT_TRUE( MShellUrlIsAccepted( ( "https://" + std::string( 241, 'a' ) ).c_str() ) ) << "249 bytes still opens";
}

TEST_F( ClientNativesTest, ConfigNativesRefuseWhatTheSettingsCannotHold ) {
    MakeHost();
    // The configuration is created after the video mode list is filled from the one mode.
    const video_mode_t mode = { 1280, 720, 60 };
    VideoModesCreateFrom( &client.video_modes, &mode, 1, &mode );
    MString folder;
    MStringInit( &folder );
    MStringCopyChars( &folder, TestTempDir().c_str() );
    ASSERT_EQ( SUCCESS, ClientCreateConfiguration( &client, &folder ) );
    MStringDestroy( &folder );
    struct Row {
        const char *fault;
        std::string key, text;
        std::string shown;  // empty: accepted
        int32_t sensitivity;
    };
    const std::vector<Row> rows = {
        { "a decimal text sets the number", "mouse_sensitivity", "40", "", 40 },
        { "trailing letters end the number", "mouse_sensitivity", "12px", "", 12 },
        { "a word reads as 0", "mouse_sensitivity", "abc", "", 0 },
        { "beyond a number's range: the limit", "mouse_sensitivity", "99999999999", "", 2147483647 },
        { "a number over true/false", "video_fullscreen", "1",
          "unexpected type for key 'video_fullscreen' (expected 'number', found 'bool')", 2147483647 },
    };
    for ( const Row &row : rows ) {
        // Number text is read as a decimal prefix: "12px" gives 12, "abc" gives 0, and a value
        // past the int32 range gives 2147483647.
        const std::string shown =
            RunNative( CLIENT_OPCODE_CONFIG_SETI_T, { host_->Text( row.key ), host_->Text( row.text ) } );
        if ( row.shown.empty() ) {
            EXPECT_EQ( shown, "" ) << row.fault;
        } else {
            EXPECT_NE( shown.find( row.shown ), std::string::npos ) << row.fault << ": " << shown;
        }
        // The type-mismatch row sets nothing, so the sensitivity keeps 2147483647 from the row
        // before.
        EXPECT_EQ( client.configuration_values.mouse_sensitivity, row.sensitivity ) << row.fault;
    }
    // The boolean setter takes a boolean operand and sets the invert flag to 1.
    const std::string shown = RunNative( CLIENT_OPCODE_CONFIG_SETB, { host_->Text( "mouse_invert_y_axis" ),
                                                                     host_->Boolean( true ) } );
    EXPECT_EQ( shown, "" );
    EXPECT_EQ( client.configuration_values.mouse_invert_y_axis, 1 );
}

TEST_F( ClientNativesTest, GameRequestsReportTheWrongState ) {
    MakeHost();
    // In the playing state the new-game native shows the same wrong-state message as
    // ClientLoadGame, naming the state.
    client.state = CLIENT_STATE_PLAYING;
    const std::string shown = RunNative( CLIENT_OPCODE_GAME_NEW, {} );
    EXPECT_NE( shown.find( "can not start or load game in the 'playing' client state" ), std::string::npos ) << shown;
}

}  // namespace
