// The client's frame and its window: the order of one frame's steps as the
// server sees them (the connect message once, the realtime packet with the
// turn kept while the layer is full, nothing in a quitting frame), the global
// keys, the full-screen toggle and its settings file, window sizes (ignored,
// applied, coalesced, failed) and a menu's drag progress.
//
// The client here is the game's own record without a window (GameClientUp);
// what it sends is read on a server-role end (ScriptedServer).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "c_client_configuration.h"
#include "c_console.h"
#include "c_gal.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_shown_control.h"
#include "c_stable_renderer.h"
#include "c_ui_state.h"
#include "c_window_procedure.h"
#include "cs_json.h"
#include "cs_marray_uint8.h"
#include "cs_move_flags.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_network.h"
#include "cs_threads.h"
#include "sys_window.h"
#include "sys_thread.h"
#include "test_client_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// 1920 x 1080 at 60 Hz, the desktop's mode.
const video_mode_t display_modes[] = { { 1920, 1080, 60 }, { 1280, 720, 60 } };
const video_mode_t desktop_mode = { 1920, 1080, 60 };

// The window's two halves of a video-mode change, without GL: counted, and
// failing with a text while window_refused is set.
int32_t window_destroyed = 0;
int32_t window_created = 0;
bool window_refused = false;
void StandInWindowDestroy( void ) {
    window_destroyed++;
}
int32_t StandInWindowCreate( MString *error, bool *audio_available ) {
    window_created++;
    *audio_available = true;
    if ( window_refused ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( error, "Window Creation Error." ) );
    }
    return SUCCESS;
}

class ClientLifeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        window_destroyed = 0;
        window_created = 0;
        window_refused = false;
        const graphics_window_steps_t steps = { StandInWindowDestroy, StandInWindowCreate };
        ChangeVideoModeSetSteps( &steps );
        app.debug = 0;
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        VideoModesCreateFrom( &client.video_modes, display_modes, 2, &desktop_mode );
        server_.Join( &client.connection );
    }
    void TearDown() override {
        server_.Leave();
        GameClientDown();
        GalSingleton.initialized = 0;
        ChangeVideoModeSetSteps( nullptr );
        ClientResizeSetResolutionStep( nullptr );
        ClientResizeSetFontReloadStep( nullptr );
    }

    // The settings file in a folder of this case's own, as creation makes it.
    void Configure( const std::string &content = "" ) {
        folder_ = TestTempDir();
        if ( !content.empty() ) {
            WriteFile( fs::path( folder_ ) / "client_config.json", content );
        }
        TestText folder( folder_ );
        ASSERT_EQ( SUCCESS, ClientCreateConfiguration( &client, &folder.s ) ) << ErrorText();
    }
    std::string ConfigFile() const { return TestReadFile( fs::path( folder_ ) / "client_config.json" ); }

    // One frame; it must succeed.
    uint8_t Frame() {
        uint8_t quit = 7;
        EXPECT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
        return quit;
    }
    // What reached the server since the last call, whole payloads.
    std::vector<std::vector<uint8_t>> Sent( int32_t rounds = 3 ) {
        server_.Pump( rounds );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) {
            sent.push_back( message.bytes );
        }
        server_.Forget();
        return sent;
    }
    // The console's text, every line joined.
    static std::string Console() {
        return ::ConsoleText();
    }
    // A realtime message as the server reads it.
    struct Realtime {
        uint32_t flags;
        float pitch;
        float yaw;
    };
    static Realtime Decode( const std::vector<uint8_t> &bytes ) {
        EXPECT_EQ( bytes.size(), 16u );
        EXPECT_EQ( MArrayUint8LoadLE( bytes.data(), 4 ), 5u );
        Realtime r{};
        r.flags = (uint32_t)MArrayUint8LoadLE( bytes.data() + 4, 4 );
        uint32_t bits = (uint32_t)MArrayUint8LoadLE( bytes.data() + 8, 4 );
        memcpy( &r.pitch, &bits, 4 );
        bits = (uint32_t)MArrayUint8LoadLE( bytes.data() + 12, 4 );
        memcpy( &r.yaw, &bits, 4 );
        return r;
    }
    // One whole server message, carried to the client's end and interpreted
    // there as a frame's receive step does it.
    void ServerSends( const std::vector<uint8_t> &message ) {
        ASSERT_EQ( SUCCESS, StartLongTransmission( server_.End(), message.data(), (int32_t)message.size(),
                                                   TRANSMISSION_PRIORITY_NORMAL ) );
        server_.Pump( 2 );
    }
    // The client connected and playing, with nothing in flight: the connect
    // answered ({9}, which opens the main menu), the menu closed, the join's
    // own steps taken as done (READY) and the game started ({13}).
    void Playing() {
        ASSERT_EQ( client.state, CLIENT_STATE_DISCONNECTED );
        Frame();
        ASSERT_EQ( Sent().size(), 1u ) << "the connect";
        ServerSends( { 9, 0, 0, 0 } );
        ASSERT_EQ( client.state, CLIENT_STATE_CONNECTED );
        if ( client.ui_state.mode & UI_MODE_IN_CLIENT_MENU ) {
            ASSERT_EQ( SUCCESS, QuitMenuActual() );
        }
        client.state = CLIENT_STATE_READY;
        ServerSends( { 13, 0, 0, 0 } );
        ASSERT_EQ( client.state, CLIENT_STATE_PLAYING ) << "the start message";
        Frame();
        Sent();
        RealtimeInputClear( &client.realtime_input );
    }

    ScriptedServer server_;
    std::string folder_;
};

// --- The empty record ----------------------------------------------------------

TEST_F( ClientLifeTest, InitialisationLeavesTheRecordEmpty ) {
    server_.Leave();
    GameClientDown();
    // Dirty fields of a destroyed record: initialisation must reset them.
    client.mesh_builder_started = 1;
    client.being_resized = 1;
    client.pending_width = 800;
    client.texture_main_screen = 3;
    client.random_state[ 0 ] = 1;
    client.visible_chunk_override[ 1 ] = 4;
    client.mouse_look = 0;
    client.recentre_pending = 1;
    client.minimized = 1;
    client.sleep_state = SLEEP_STATE_ASLEEP;
    ClientInit( &client );
    EXPECT_EQ( client.log_file, nullptr );
    EXPECT_EQ( client.mouse_look, 1 ) << "the window starts with the focus";
    EXPECT_EQ( client.recentre_pending, 0 );
    EXPECT_EQ( client.minimized, 0 );
    EXPECT_EQ( client.sleep_state, 0 ) << "no time message reported yet";
    EXPECT_EQ( client.mesh_builder_started, 0 ) << "a worker no creation started would be stopped";
    EXPECT_EQ( client.being_resized, 0 );
    EXPECT_EQ( client.pending_width, 0 );
    EXPECT_EQ( client.pending_height, 0 );
    EXPECT_EQ( client.texture_main_screen, -1 );
    const uint32_t seed[ 4 ] = { 123456789u, 362436069u, 521288629u, 88675123u };
    for ( int32_t i = 0; i < 4; i++ ) {
        EXPECT_EQ( client.random_state[ i ], seed[ i ] ) << "word " << i;
    }
    // The visible-chunk overrides are off: each axis (0, -1).
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        EXPECT_EQ( client.visible_chunk_override[ 2 * axis ], 0 ) << "axis " << axis;
        EXPECT_EQ( client.visible_chunk_override[ 2 * axis + 1 ], -1 ) << "axis " << axis;
    }
    EXPECT_EQ( client.command_queue.nb_elements, 0 );
    // A record only initialised is destroyed without harm, and the fixture
    // goes on with it as before.
    ClientDestroy( &client );
    ASSERT_NO_FATAL_FAILURE( GameClientUp() );
    VideoModesCreateFrom( &client.video_modes, display_modes, 2, &desktop_mode );
    server_.Join( &client.connection );
}

// --- The first frames --------------------------------------------------------

TEST_F( ClientLifeTest, FirstFrameConnectsOnceAndLaterFramesSendNothing ) {
    ASSERT_EQ( client.state, CLIENT_STATE_DISCONNECTED );
    ASSERT_EQ( client.frame_counter.load(), 0u );
    EXPECT_EQ( 0, Frame() );
    EXPECT_EQ( client.state, CLIENT_STATE_CONNECTING );
    EXPECT_EQ( client.frame_counter.load(), 1u );
    EXPECT_EQ( Console(), "Connecting... " );
    const auto first = Sent();
    ASSERT_EQ( first.size(), 1u );
    EXPECT_EQ( first[ 0 ], std::vector<uint8_t>( { 1, 0, 0, 0 } ) );
    for ( int32_t frame = 2; frame <= 5; frame++ ) {
        Frame();
        EXPECT_TRUE( Sent().empty() ) << "frame " << frame;
        EXPECT_EQ( client.frame_counter.load(), (uint64_t)frame );
    }
    EXPECT_EQ( client.state, CLIENT_STATE_CONNECTING );
    EXPECT_EQ( Console(), "Connecting... " ) << "the connect line is written once";
}

// --- Global keys -------------------------------------------------------------

TEST_F( ClientLifeTest, F10EndsTheFrameUncountedAndSendsNothing ) {
    client.keys[ CLIENT_KEY_QUIT ] = 1;
    EXPECT_EQ( 1, Frame() );
    EXPECT_EQ( client.keys[ CLIENT_KEY_QUIT ], 0 );
    EXPECT_EQ( client.frame_counter.load(), 0u );
    EXPECT_EQ( client.state, CLIENT_STATE_DISCONNECTED ) << "the connect step never ran";
    EXPECT_TRUE( Sent().empty() );
    EXPECT_EQ( Console(), "" );
}

TEST_F( ClientLifeTest, F11AndBackQuoteInOneFrameHandleOnlyF11 ) {
    Configure();
    client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
    client.keys[ CLIENT_KEY_CONSOLE ] = 1;
    Frame();
    EXPECT_EQ( client.keys[ CLIENT_KEY_FULL_SCREEN ], 0 );
    EXPECT_EQ( client.keys[ CLIENT_KEY_CONSOLE ], 1 ) << "back-quote waits for the next frame";
    EXPECT_EQ( client.ui_state.console_open, 0 );
    EXPECT_EQ( client.configuration_values.video_fullscreen, 0 ) << "full screen is the default; F11 left it";
    // The next frame takes it: the console opens and nothing held survives.
    client.keys[ (uint8_t)'W' ] = 1;
    client.typed_character = 'x';
    client.typed_char_companion = 1;
    client.caps_lock_reset = 1;
    client.realtime_input = { 0x4004u, 2.5f, -1.5f };
    Frame();
    EXPECT_EQ( client.ui_state.console_open, 1 );
    EXPECT_EQ( client.keys[ CLIENT_KEY_CONSOLE ], 0 );
    EXPECT_EQ( client.keys[ (uint8_t)'W' ], 0 );
    EXPECT_EQ( client.typed_character, 0 );
    EXPECT_EQ( client.typed_char_companion, 0 );
    EXPECT_EQ( client.caps_lock_reset, 0 );
    EXPECT_EQ( client.realtime_input.movement_flags, 0u );
    EXPECT_EQ( client.realtime_input.pitch_delta, 2.5f ) << "the mouse's turn is not a key";
    EXPECT_EQ( client.realtime_input.yaw_delta, -1.5f );
}

TEST_F( ClientLifeTest, F1PausesAPlayingGameOnce ) {
    Playing();
    client.keys[ CLIENT_KEY_FEEDBACK ] = 1;
    Frame();
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_FEEDBACK );
    EXPECT_NE( client.ui_state.mode & UI_MODE_IN_CLIENT_MENU, 0 );
    std::vector<std::string> commands;
    for ( const auto &bytes : Sent() ) {
        if ( MArrayUint8LoadLE( bytes.data(), 4 ) == 6 ) {
            commands.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
        }
    }
    EXPECT_EQ( commands, std::vector<std::string>( { "$pause" } ) );
    // Again with the pausing menu open: no second pause.
    client.keys[ CLIENT_KEY_FEEDBACK ] = 1;
    Frame();
    for ( const auto &bytes : Sent() ) {
        EXPECT_NE( MArrayUint8LoadLE( bytes.data(), 4 ), 6u ) << "a second \"$pause\" went out";
    }
}

TEST_F( ClientLifeTest, F1DoesNotStopTheOtherGlobalKeys ) {
    client.keys[ CLIENT_KEY_FEEDBACK ] = 1;
    client.keys[ CLIENT_KEY_QUIT ] = 1;
    EXPECT_EQ( 1, Frame() );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_FEEDBACK );
    EXPECT_EQ( client.frame_counter.load(), 0u );
}

// --- The pause the menus ask for ---------------------------------------------

// The server's answers to "$pause" come a few frames after it: the menus
// may open and close in between in any order. Each row is a game; its steps
// are key frames and the server's answers, each with the commands the
// client sends right after it; the row ends in the state its shown menus
// imply (a pausing menu shown: paused; none: running).
TEST_F( ClientLifeTest, APauseNeverOutlivesTheMenuThatAskedForIt ) {
    enum Act { ESCAPE, ANSWER_PAUSE, ANSWER_START };
    struct Step {
        Act act;
        std::vector<std::string> sent;
    };
    struct Row {
        const char *what;
        std::vector<Step> steps;
        int32_t state;  // at the end
        bool menu;      // the pause menu shown at the end
    };
    const std::vector<Row> rows = {
        { "a double tap: the menu closed before the pause came",
          { { ESCAPE, { "$pause" } }, { ESCAPE, {} }, { ANSWER_PAUSE, { "$pause" } }, { ANSWER_START, {} } },
          CLIENT_STATE_PLAYING, false },
        { "opened, closed and opened again before the pause came",
          { { ESCAPE, { "$pause" } }, { ESCAPE, {} }, { ESCAPE, {} }, { ANSWER_PAUSE, {} } },
          CLIENT_STATE_PAUSED, true },
        { "closed after the pause, opened again before the start came",
          { { ESCAPE, { "$pause" } },
            { ANSWER_PAUSE, {} },
            { ESCAPE, { "$pause" } },
            { ESCAPE, {} },
            { ANSWER_START, { "$pause" } },
            { ANSWER_PAUSE, {} } },
          CLIENT_STATE_PAUSED, true },
        { "closed, opened and closed again before the start came",
          { { ESCAPE, { "$pause" } },
            { ANSWER_PAUSE, {} },
            { ESCAPE, { "$pause" } },
            { ESCAPE, {} },
            { ESCAPE, {} },
            { ANSWER_START, {} } },
          CLIENT_STATE_PLAYING, false },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        if ( client.state != CLIENT_STATE_DISCONNECTED ) {
            // The next row is a new client.
            server_.Leave();
            GameClientDown();
            ASSERT_NO_FATAL_FAILURE( GameClientUp() );
            VideoModesCreateFrom( &client.video_modes, display_modes, 2, &desktop_mode );
            server_.Join( &client.connection );
        }
        ASSERT_NO_FATAL_FAILURE( Playing() );
        int32_t at = 0;
        for ( const Step &step : row.steps ) {
            if ( step.act == ESCAPE ) {
                client.keys[ VK_ESCAPE ] = 1;
                Frame();
            } else {
                ServerSends( { (uint8_t)( step.act == ANSWER_PAUSE ? 12 : 13 ), 0, 0, 0 } );
            }
            std::vector<std::string> commands;
            for ( const auto &bytes : Sent() ) {
                if ( MArrayUint8LoadLE( bytes.data(), 4 ) == 6 ) {
                    commands.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
                }
            }
            EXPECT_EQ( step.sent, commands ) << "step " << at;
            at++;
        }
        EXPECT_EQ( row.state, client.state );
        EXPECT_EQ( row.menu, UiStateIsMenuOpen( &client.ui_state ) );
        EXPECT_EQ( row.menu ? MENU_ID_MAIN : MENU_ID_NONE, client.ui_state.menu_id );
    }
}

// F1 while the game loads opens the form (it sends nothing, nothing runs
// yet); the game then starts with it shown, so it pauses, and the form's
// Cancel ("! menu_main") puts the pause menu over a paused world, whose
// closing resumes it.
TEST_F( ClientLifeTest, F1WhileTheGameLoadsPausesTheGameItStarts ) {
    Frame();
    Sent();
    ServerSends( { 9, 0, 0, 0 } );
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) );
    Sent();
    // The join's own steps taken as done.
    client.state = CLIENT_STATE_JOINING;
    client.keys[ CLIENT_KEY_FEEDBACK ] = 1;
    Frame();
    EXPECT_EQ( MENU_ID_FEEDBACK, client.ui_state.menu_id );
    auto commands = [ this ] {
        std::vector<std::string> texts;
        for ( const auto &bytes : Sent() ) {
            if ( MArrayUint8LoadLE( bytes.data(), 4 ) == 6 ) {
                texts.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
            }
        }
        return texts;
    };
    EXPECT_TRUE( commands().empty() ) << "no game runs yet";
    client.state = CLIENT_STATE_READY;
    ServerSends( { 13, 0, 0, 0 } );
    EXPECT_EQ( std::vector<std::string>( { "$pause" } ), commands() ) << "the game starts under a pausing menu";
    ServerSends( { 12, 0, 0, 0 } );
    EXPECT_EQ( CLIENT_STATE_PAUSED, client.state );
    EXPECT_TRUE( commands().empty() );
    // Cancel: what "! menu_main" runs.
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    EXPECT_EQ( CLIENT_STATE_PAUSED, client.state ) << "the pause menu stands over a paused world";
    EXPECT_TRUE( commands().empty() );
    client.keys[ VK_ESCAPE ] = 1;
    Frame();
    EXPECT_EQ( std::vector<std::string>( { "$pause" } ), commands() ) << "closing it resumes";
    ServerSends( { 13, 0, 0, 0 } );
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
    EXPECT_FALSE( UiStateIsMenuOpen( &client.ui_state ) );
}

// A death during placement ("Escape to cancel"), then a new life: its first
// Escape opens the pause menu instead of sending "cancel". Likewise a new
// game after the last one stopped.
TEST_F( ClientLifeTest, TheFirstEscapeOfANewLifeOpensThePauseMenu ) {
    struct Row {
        const char *what;
        std::vector<uint8_t> end;  // the server's message that ends the game
        int32_t mode;              // what the player asks for next
    };
    const std::vector<Row> rows = {
        { "a death, then Respawn", { 18, 0, 0, 0, 1, 0, 0, 0 }, GAME_MODE_RESPAWN },
        { "a stopped game, then a new one", { 11, 0, 0, 0 }, GAME_MODE_NEW },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        if ( client.state != CLIENT_STATE_DISCONNECTED ) {
            server_.Leave();
            GameClientDown();
            ASSERT_NO_FATAL_FAILURE( GameClientUp() );
            VideoModesCreateFrom( &client.video_modes, display_modes, 2, &desktop_mode );
            server_.Join( &client.connection );
        }
        ASSERT_NO_FATAL_FAILURE( Playing() );
        ServerSends( { 15, 0, 0, 0 } );
        ASSERT_EQ( 1, client.escape_control ) << "placement: Escape cancels it";
        ServerSends( row.end );
        ASSERT_EQ( CLIENT_STATE_CONNECTED, client.state );
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        ASSERT_EQ( SUCCESS, ClientLoadGame( row.mode, nullptr ) );
        Sent();
        client.state = CLIENT_STATE_READY;
        ServerSends( { 13, 0, 0, 0 } );
        ASSERT_EQ( CLIENT_STATE_PLAYING, client.state );
        client.keys[ VK_ESCAPE ] = 1;
        Frame();
        std::vector<std::string> commands;
        for ( const auto &bytes : Sent() ) {
            if ( MArrayUint8LoadLE( bytes.data(), 4 ) == 6 ) {
                commands.emplace_back( (const char *)bytes.data() + 4, bytes.size() - 5 );
            }
        }
        EXPECT_EQ( std::vector<std::string>( { "$pause" } ), commands );
        EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    }
}

// F1 on the death screen, then the form's Cancel ("! menu_main") or its
// closing: the death screen again, with Respawn, never the title's main
// menu (whose New game and Load game throw the unsaved world away).
TEST_F( ClientLifeTest, AMenuOpenedOverTheDeathScreenGoesBackToIt ) {
    struct Row {
        const char *what;
        int32_t ( *leave )( void );
    };
    const Row rows[] = {
        { "Cancel", [] { return OpenMenuById( MENU_ID_MAIN ); } },
        { "the form closed", [] { return QuitMenuActual(); } },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.what );
        if ( client.state != CLIENT_STATE_DISCONNECTED ) {
            server_.Leave();
            GameClientDown();
            ASSERT_NO_FATAL_FAILURE( GameClientUp() );
            VideoModesCreateFrom( &client.video_modes, display_modes, 2, &desktop_mode );
            server_.Join( &client.connection );
        }
        ASSERT_NO_FATAL_FAILURE( Playing() );
        ServerSends( { 18, 0, 0, 0, 1, 0, 0, 0 } );
        ASSERT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
        client.keys[ CLIENT_KEY_FEEDBACK ] = 1;
        Frame();
        ASSERT_EQ( MENU_ID_FEEDBACK, client.ui_state.menu_id );
        ASSERT_EQ( SUCCESS, row.leave() );
        EXPECT_EQ( MENU_ID_DEATH, client.ui_state.menu_id );
        EXPECT_TRUE( UiStateIsMenuOpen( &client.ui_state ) );
        EXPECT_EQ( 0, client.ui_state.pausing_menu_open );
        // Respawn leaves the death screen for good.
        ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_RESPAWN, nullptr ) );
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
        EXPECT_FALSE( UiStateIsMenuOpen( &client.ui_state ) );
    }
}

// --- Full screen -------------------------------------------------------------

TEST_F( ClientLifeTest, F11TwiceLeavesTheSettingAsItWas ) {
    Configure();
    const std::string before = ConfigFile();
    // Full screen is the default.
    ASSERT_NE( before.find( "\"video_fullscreen\" : true" ), std::string::npos ) << before;
    client.video_fullscreen = 1;
    client.video_mode_index = 2;
    client.video_frequency_index = 0;
    client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
    Frame();
    EXPECT_EQ( client.configuration_values.video_fullscreen, 0 );
    EXPECT_NE( ConfigFile().find( "\"video_fullscreen\" : false" ), std::string::npos ) << "saved before the switch";
    EXPECT_EQ( client.video_fullscreen, -1 );
    EXPECT_EQ( client.video_mode_index, -1 );
    EXPECT_EQ( client.video_frequency_index, -1 );
    client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
    Frame();
    EXPECT_EQ( client.configuration_values.video_fullscreen, 1 );
    EXPECT_EQ( ConfigFile(), before );
    EXPECT_EQ( Console().find( "Failed to switch video mode." ), std::string::npos ) << Console();
    EXPECT_EQ( window_destroyed, 2 );
    EXPECT_EQ( window_created, 2 );
}

TEST_F( ClientLifeTest, F11WhoseModeFailsSaysSoAndKeepsTheSavedSetting ) {
    Configure();
    window_refused = true;
    client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
    Frame();
    EXPECT_EQ( window_created, 1 );
    EXPECT_NE( Console().find( "Failed to switch video mode.\n" ), std::string::npos ) << Console();
    // Saved before the switch was tried: the next start uses it.
    EXPECT_NE( ConfigFile().find( "\"video_fullscreen\" : false" ), std::string::npos ) << ConfigFile();
    EXPECT_EQ( client.state, CLIENT_STATE_CONNECTING ) << "the game goes on";
}

TEST_F( ClientLifeTest, F11WithANumberInTheSettingChangesNothing ) {
    Configure();
    // The document as a player's own edit leaves it: a number where the
    // setting is true or false (the loader keeps the default for such a
    // member; the document is put in place here as the toggle may meet it).
    std::string text = ConfigFile();
    for ( const char *value : { "\"video_fullscreen\" : true", "\"video_fullscreen\" : false" } ) {
        const size_t at = text.find( value );
        if ( at != std::string::npos ) {
            text.replace( at, strlen( value ), "\"video_fullscreen\" : 1" );
        }
    }
    ASSERT_NE( text.find( "\"video_fullscreen\" : 1" ), std::string::npos ) << text;
    JsonValueDestroy( &client.configuration.json_value );
    JsonValueInit( &client.configuration.json_value );
    JsonValueCreate( &client.configuration.json_value );
    client.configuration.json_value.type = JSON_VALUE_TYPE_OBJECT;
    TestText read_problem;
    ASSERT_EQ( SUCCESS, JsonValueReadText( &client.configuration.json_value, text.c_str(), (uint32_t)text.size(),
                                           "file", &read_problem.s ) );
    ASSERT_EQ( read_problem.str(), "" );
    TestText problem;
    ASSERT_EQ( SUCCESS, ConfigurationSave( &client.configuration, &problem.s ) );
    const std::string before = ConfigFile();
    ASSERT_NE( before.find( "\"video_fullscreen\" : 1" ), std::string::npos ) << before;
    const uint8_t setting = client.configuration_values.video_fullscreen;
    uint8_t switched = 9;
    ASSERT_EQ( SUCCESS, ClientToggleFullScreen( &switched ) );
    EXPECT_EQ( switched, 0 );
    EXPECT_EQ( ConfigFile(), before );
    EXPECT_EQ( client.configuration_values.video_fullscreen, setting );
    EXPECT_EQ( window_destroyed, 0 ) << "the window was remade";
    client.keys[ CLIENT_KEY_FULL_SCREEN ] = 1;
    Frame();
    EXPECT_NE( Console().find( "Failed to switch video mode.\n" ), std::string::npos ) << Console();
    EXPECT_EQ( ConfigFile(), before );
}

TEST_F( ClientLifeTest, ToggleRebuildsAnOpenOptionsMenuOnly ) {
    Configure();
    struct Row {
        int32_t menu;
        bool rebuilt;
    };
    for ( const Row &row : { Row{ MENU_ID_OPTIONS, true }, Row{ MENU_ID_MAIN, false } } ) {
        ASSERT_EQ( SUCCESS, OpenMenuById( row.menu ) );
        // Opening a menu clears the movement flags: they tell a rebuild.
        client.realtime_input.movement_flags = 0x11u;
        uint8_t switched = 0;
        ASSERT_EQ( SUCCESS, ClientToggleFullScreen( &switched ) );
        EXPECT_EQ( switched, 1 );
        EXPECT_EQ( client.realtime_input.movement_flags, row.rebuilt ? 0u : 0x11u ) << "menu " << row.menu;
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
    }
}

// --- Playing -----------------------------------------------------------------

TEST_F( ClientLifeTest, PlayingSendsOnePacketPerFrameAndKeepsTheTurnWhileFull ) {
    Playing();
    // W held: the game keys set its flag each frame.
    client.keys[ (uint8_t)'W' ] = 1;
    client.realtime_input.pitch_delta = 1.0f;
    client.realtime_input.yaw_delta = 2.0f;
    Frame();
    auto sent = Sent( 1 );
    ASSERT_EQ( sent.size(), 1u );
    Realtime r = Decode( sent[ 0 ] );
    EXPECT_EQ( r.flags, (uint32_t)MOVE_FLAG_FORWARD );
    EXPECT_EQ( r.pitch, 1.0f );
    EXPECT_EQ( r.yaw, 2.0f );
    EXPECT_EQ( client.realtime_input.pitch_delta, 0.0f );
    EXPECT_EQ( client.realtime_input.yaw_delta, 0.0f );
    EXPECT_EQ( client.realtime_input.movement_flags, (uint32_t)MOVE_FLAG_FORWARD )
        << "the movement flags are never cleared by the send";

    // Five frames without a send pass reaching the server would fill the
    // slots; here the slots are held full directly, as a stalled layer does.
    const uint8_t filler[ 16 ] = { 5 };
    while ( client.connection.realtime_packets_qty < NETWORK_REALTIME_SLOTS ) {
        PostRealtimePacket( &client.connection, filler, 16 );
    }
    const int32_t next_id = client.connection.next_realtime_id;
    // Frames while the slots stay full: each turn adds up. The frame's own
    // send pass empties the slots, so they are filled again before each.
    const float turns[ 3 ][ 2 ] = { { 0.5f, 0.25f }, { 0.25f, 0.5f }, { 1.0f, 1.0f } };
    for ( const auto &turn : turns ) {
        while ( client.connection.realtime_packets_qty < NETWORK_REALTIME_SLOTS ) {
            PostRealtimePacket( &client.connection, filler, 16 );
        }
        const int32_t id_before = client.connection.next_realtime_id;
        client.realtime_input.pitch_delta += turn[ 0 ];
        client.realtime_input.yaw_delta += turn[ 1 ];
        Frame();
        EXPECT_EQ( client.connection.next_realtime_id, id_before ) << "a dropped packet takes no id";
    }
    (void)next_id;
    EXPECT_EQ( client.realtime_input.pitch_delta, 1.75f );
    EXPECT_EQ( client.realtime_input.yaw_delta, 1.75f );
    Sent( 1 );  // the fillers
    // A free slot: the whole turn goes out in one packet.
    Frame();
    bool found = false;
    for ( const auto &bytes : Sent( 1 ) ) {
        if ( bytes.size() != 16 || MArrayUint8LoadLE( bytes.data(), 4 ) != 5 ) {
            continue;
        }
        r = Decode( bytes );
        if ( r.flags == 0 ) {
            continue;  // a filler
        }
        EXPECT_EQ( r.flags, (uint32_t)MOVE_FLAG_FORWARD );
        EXPECT_EQ( r.pitch, 1.75f );
        EXPECT_EQ( r.yaw, 1.75f );
        EXPECT_FALSE( found ) << "more than one packet in a frame";
        found = true;
    }
    EXPECT_TRUE( found ) << "the accumulated turn never went out";
    EXPECT_EQ( client.realtime_input.pitch_delta, 0.0f );
}

// Mouse look from the first move: a new client has the focus, so the first
// move of a game turns the view although no window system said so. A window
// that loses the focus stops turning; once it has it back, its first move
// only re-centres the pointer, and the next turns again. At sensitivity 60
// a move of (+60, -30) pixels from the centre of a 1200 x 675 window turns
// the yaw by -60 x 60 / 600 = -6 and the pitch by +30 x 60 / 600 = +3.
TEST_F( ClientLifeTest, TheFirstMouseMoveTurnsTheViewWithoutAFocusEvent ) {
    Playing();
    client.screen_ref.width = 1200;
    client.screen_ref.height = 675;
    client.configuration_values.mouse_sensitivity = 60;
    ASSERT_EQ( 0, client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) );
    if ( client.ui_state.mouse.cursor_visible ) {
        InputMouseHideCursor( &client.ui_state.mouse );
    }
    const int64_t off_centre = ( 337 - 30 ) * 65536 + ( 600 + 60 );
    const int64_t centre = 337 * 65536 + 600;
    struct Row {
        const char *fault;
        std::vector<std::pair<uint32_t, int64_t>> messages;  // (message, lparam or wparam)
        float yaw, pitch;
    };
    const std::vector<Row> rows = {
        { "the first move of a new client must turn the view", { { WM_MOUSEMOVE, off_centre } }, -6.0f, 3.0f },
        { "the pointer put back in the centre is no move", { { WM_MOUSEMOVE, centre } }, 0.0f, 0.0f },
        { "a window without the focus must not turn",
          { { WM_ACTIVATE, WA_INACTIVE }, { WM_MOUSEMOVE, off_centre } }, 0.0f, 0.0f },
        { "the focus back: the first move only re-centres",
          { { WM_ACTIVATE, WA_ACTIVE }, { WM_MOUSEMOVE, off_centre } }, 0.0f, 0.0f },
        { "then moves turn again", { { WM_MOUSEMOVE, off_centre } }, -6.0f, 3.0f },
    };
    for ( const Row &row : rows ) {
        RealtimeInputClear( &client.realtime_input );
        for ( const auto &m : row.messages ) {
            if ( m.first == WM_ACTIVATE ) {
                WndProc( nullptr, WM_ACTIVATE, (uint64_t)m.second, 0 );
            } else {
                WndProc( nullptr, m.first, 0, m.second );
            }
        }
        EXPECT_FLOAT_EQ( row.yaw, client.realtime_input.yaw_delta ) << row.fault;
        EXPECT_FLOAT_EQ( row.pitch, client.realtime_input.pitch_delta ) << row.fault;
        // The frame sends the turn to the server.
        Frame();
        const auto sent = Sent( 1 );
        ASSERT_EQ( 1u, sent.size() ) << row.fault;
        const Realtime r = Decode( sent[ 0 ] );
        EXPECT_FLOAT_EQ( row.yaw, r.yaw ) << row.fault;
        EXPECT_FLOAT_EQ( row.pitch, r.pitch ) << row.fault;
    }
}

TEST_F( ClientLifeTest, BlinkCounterWrapsAtSixty ) {
    client.state = CLIENT_STATE_CONNECTED;
    // One step a frame whether or not a menu is open (a menu's interface
    // update must not add a second step).
    struct Row {
        int32_t menu;  // 0 none
        const char *name;
    };
    for ( const Row &row : { Row{ 0, "no menu" }, Row{ MENU_ID_MAIN, "main menu open" } } ) {
        client.ui_state.caret_blink_counter = 0;
        if ( row.menu != 0 ) {
            ASSERT_EQ( SUCCESS, OpenMenuById( row.menu ) );
        }
        for ( int32_t i = 0; i < 29; i++ ) {
            Frame();
        }
        EXPECT_EQ( client.ui_state.caret_blink_counter, 29 ) << row.name;
        EXPECT_EQ( client.ui_state.draw_context.caret_visible, 1 ) << row.name;
        Frame();
        EXPECT_EQ( client.ui_state.caret_blink_counter, 30 ) << row.name;
        EXPECT_EQ( client.ui_state.draw_context.caret_visible, 0 ) << row.name << ": hidden from 30";
        for ( int32_t i = 0; i < 29; i++ ) {
            Frame();
        }
        EXPECT_EQ( client.ui_state.caret_blink_counter, 59 ) << row.name;
        Frame();
        EXPECT_EQ( client.ui_state.caret_blink_counter, 0 ) << row.name;
        EXPECT_EQ( client.ui_state.draw_context.caret_visible, 1 ) << row.name;
        Frame();
        EXPECT_EQ( client.ui_state.caret_blink_counter, 1 ) << row.name;
        if ( row.menu != 0 ) {
            ASSERT_EQ( SUCCESS, QuitMenuActual() );
        }
    }
}

TEST_F( ClientLifeTest, EachFrameStartsItsMovementCountAndKeepsTheLastOne ) {
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( client.movement_history_next, 0 );
    // What the overlay added during a frame goes into the history as the next
    // frame starts, and the count starts again from 0.
    struct Row {
        int32_t next_before;  // where the history stands
        int32_t moved;        // the count the last frame left
        int32_t next_after;
    };
    const Row rows[] = {
        { 0, 37, 1 },
        { 1, 0, 2 },
        { 2398, 5, 2399 },
        { 2399, 12, 0 },  // the last place: the ring goes round
        { 0, 7, 1 },      // the oldest is overwritten
    };
    for ( const Row &row : rows ) {
        client.movement_history_next = row.next_before;
        client.movement_history[ row.next_before ] = -1;
        client.movement_counter = row.moved;
        Frame();
        EXPECT_EQ( client.movement_history[ row.next_before ], row.moved ) << "place " << row.next_before;
        EXPECT_EQ( client.movement_history_next, row.next_after ) << "place " << row.next_before;
        EXPECT_EQ( client.movement_counter, 0 ) << "place " << row.next_before;
    }
    // A quitting frame still starts its count.
    client.movement_counter = 9;
    client.keys[ CLIENT_KEY_QUIT ] = 1;
    EXPECT_EQ( 1, Frame() );
    EXPECT_EQ( client.movement_history[ 1 ], 9 );
    EXPECT_EQ( client.movement_counter, 0 );
    client.ui_state.mode &= ~UI_MODE_QUIT;
}

TEST_F( ClientLifeTest, MenuClosingHappensInTheFrame ) {
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    Frame();
    EXPECT_EQ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_MENU_CLOSING ), 0 );
    EXPECT_EQ( client.ui_state.menu_id, MENU_ID_NONE );
}

// --- Drag progress -------------------------------------------------------------

TEST_F( ClientLifeTest, TheFrameUpdatesTheOpenMenusDragWhileTheButtonIsHeld ) {
    // A window narrower than 8:5 keeps a used area 540 pixels high (5/8 of
    // its 864-pixel width) inside its 1000 pixels: one pixel is two reference
    // units, measured against the used area, not the window.
    ScreenRefUpdate( &client.screen_ref, 864, 1000 );
    ASSERT_EQ( client.screen_ref.used_height, 540 );
    // The frame updates the open menu's drag while the button is held.
    client.state = CLIENT_STATE_CONNECTED;
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_MAIN ) );
    menu_t *menu = &client.ui_state.menu;
    // Only the drag's start is read while the button is held.
    shown_control_t dragged;
    shown_control_tInit( &dragged );
    menu->drag_and_drop_start = &dragged;
    menu->drag_and_drop_start_x = 100;
    menu->drag_and_drop_start_y = 100;
    menu->drag_and_drop_distance_max_ref = 0.0f;
    menu->drag_distance_max_relative_ref = 0.0f;
    client.keys[ VK_LBUTTON ] = 1;
    // Pixels from the start (3-4-5 triangles) and what the menu holds after.
    struct Row {
        int32_t dx, dy;
        float max_distance;  // reference units: 2 per pixel here
        float progress;      // the largest distance / 20, at most 1
    };
    const Row rows[] = {
        { 3, 4, 10.0f, 0.5f },
        { 6, 8, 20.0f, 1.0f },
        { 9, 12, 30.0f, 1.0f },  // beyond 20 it stays full
        { 3, 4, 30.0f, 1.0f },   // moving back keeps the largest reached
        { 0, 0, 30.0f, 1.0f },
    };
    for ( const Row &row : rows ) {
        client.mouse_x = 100 + row.dx;
        client.mouse_y = 100 + row.dy;
        Frame();
        EXPECT_FLOAT_EQ( menu->drag_and_drop_distance_max_ref, row.max_distance ) << row.dx << ", " << row.dy;
        EXPECT_FLOAT_EQ( menu->drag_distance_max_relative_ref, row.progress ) << row.dx << ", " << row.dy;
    }
    client.keys[ VK_LBUTTON ] = 0;
    MenuResetInteractionState( menu );
}

// --- The mesh builder's wake -----------------------------------------------------

// Worker 0 with a stand-in job in place of the mesh builder (no GL, no
// chunks): each job holds on until the test lets jobs end.
std::atomic<int32_t> builder_jobs_started{ 0 };
std::atomic<int32_t> builder_jobs_finished{ 0 };
std::atomic<bool> builder_jobs_released{ true };
void StandInBuilder( void * ) {
    MWorkerStart( WORKER_ID_MESH_BUILDER, THREAD_ID_WORKER_0 );
    while ( MWorkerWait( WORKER_ID_MESH_BUILDER ) ) {
        builder_jobs_started.fetch_add( 1 );
        while ( !builder_jobs_released.load() ) {
            SysSleepMilliseconds( 1 );
        }
        builder_jobs_finished.fetch_add( 1 );
    }
    MWorkerEnd( WORKER_ID_MESH_BUILDER );
}

// Polls (1 ms steps, at most two minutes) until the condition holds.
template <typename Condition>
bool WaitUntil( Condition condition ) {
    for ( int32_t i = 0; i < 120000 && !condition(); i++ ) {
        SysSleepMilliseconds( 1 );
    }
    return condition();
}

TEST_F( ClientLifeTest, ABusyBuilderIsReArmedAndTheFrameGoesOn ) {
    bool made_workers = false;
    if ( workers == nullptr ) {
        ASSERT_EQ( SUCCESS, MWorkerTableCreate() );
        made_workers = true;
    }
    builder_jobs_started.store( 0 );
    builder_jobs_finished.store( 0 );
    builder_jobs_released.store( false );
    ASSERT_EQ( SUCCESS, VLD_master_start_worker( StandInBuilder, WORKER_ID_MESH_BUILDER, MUTEX_WORKER_0_STATE,
                                                 MUTEX_WORKER_0_HANDOFF_A, MUTEX_WORKER_0_HANDOFF_B,
                                                 MUTEX_WORKER_0_HANDOFF_C ) );
    client.state = CLIENT_STATE_CONNECTED;
    const uint64_t counted = client.frame_counter;
    // The idle builder is handed a job, which holds on.
    Frame();
    EXPECT_TRUE( WaitUntil( [] { return builder_jobs_started.load() == 1; } ) );
    // Frames while it is busy: each ends without waiting, the builder marked
    // to run once more (not once per frame).
    for ( int32_t i = 0; i < 3; i++ ) {
        Frame();
        EXPECT_EQ( MWorkerGetState( WORKER_ID_MESH_BUILDER ), WORKER_THREAD_STATE_BUSY_REQUEUED ) << "frame " << i;
    }
    EXPECT_EQ( client.frame_counter.load(), counted + 4 );
    EXPECT_EQ( builder_jobs_started.load(), 1 );
    EXPECT_EQ( builder_jobs_finished.load(), 0 ) << "a frame waited for the builder's job";
    // Let go: the job ends and the re-armed one runs, once.
    builder_jobs_released.store( true );
    EXPECT_TRUE( WaitUntil( [] {
        return builder_jobs_finished.load() == 2 &&
               MWorkerGetState( WORKER_ID_MESH_BUILDER ) == WORKER_THREAD_STATE_IDLE;
    } ) );
    EXPECT_EQ( builder_jobs_started.load(), 2 );
    MeshBuilderStop();
    EXPECT_FALSE( MeshBuilderThreadRuns() );
    if ( made_workers ) {
        MWorkerTableDestroy();
    }
}

// --- Window sizes ----------------------------------------------------------------

// The fonts' step of a resize, counted; it writes reload_text into the error
// text and fails while reload_fails is set.
int32_t font_reloads = 0;
std::string reload_text;
bool reload_fails = false;
int32_t CountedFontReload( MString *error ) {
    font_reloads++;
    if ( !reload_text.empty() ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( error, reload_text.c_str() ) );
    }
    if ( reload_fails ) {
        ErrorAppendTraceEntry( "the stand-in fonts failed", "test", "LoadScalableFont", 1 );
        return 1;
    }
    return SUCCESS;
}

TEST_F( ClientLifeTest, ResizeTable ) {
    Configure();
    client.state = CLIENT_STATE_CONNECTED;
    font_reloads = 0;
    reload_text.clear();
    reload_fails = false;
    ClientResizeSetFontReloadStep( CountedFontReload );
    struct Row {
        uint16_t width, height;
        int32_t menu;  // open while the size arrives; 0 none
        int32_t expect_width, expect_height;
        bool menu_rebuilt;
        int32_t reloads;  // font reloads so far
    };
    const Row rows[] = {
        { 1280, 720, 0, 1280, 720, false, 0 },             // the first size: the fonts were made for it
        { 0, 675, 0, 1280, 720, false, 0 },                // minimised: nothing
        { 1200, 0, 0, 1280, 720, false, 0 },
        { 1280, 720, MENU_ID_OPTIONS, 1280, 720, false, 0 },  // the size applied: nothing
        { 1600, 900, MENU_ID_OPTIONS, 1600, 900, true, 1 },
        { 1024, 768, MENU_ID_MAIN, 1024, 768, false, 2 },
    };
    for ( const Row &row : rows ) {
        if ( row.menu != 0 ) {
            ASSERT_EQ( SUCCESS, OpenMenuById( row.menu ) );
        }
        client.realtime_input.movement_flags = 0x11u;
        client.overlay_viewport.changed = 0;
        TestText problem;
        ASSERT_EQ( SUCCESS, ClientResize( row.width, row.height, &problem.s ) ) << ErrorText();
        EXPECT_EQ( problem.str(), "" );
        EXPECT_EQ( client.screen_ref.width, row.expect_width ) << row.width << " x " << row.height;
        EXPECT_EQ( client.screen_ref.height, row.expect_height );
        const bool applied = row.width == row.expect_width && row.height == row.expect_height &&
                             !( row.width == 1280 && row.menu != 0 );
        EXPECT_EQ( client.overlay_viewport.changed, applied ? 1 : 0 ) << row.width << " x " << row.height;
        if ( applied ) {
            EXPECT_EQ( client.overlay_viewport.width, (int32_t)row.width );
            EXPECT_EQ( client.overlay_viewport.height, (int32_t)row.height );
        }
        // The clip rectangle of 2D drawing is the whole window at the size in force.
        EXPECT_EQ( screen_bbox.x0, 0 );
        EXPECT_EQ( screen_bbox.y0, 0 );
        EXPECT_EQ( screen_bbox.x1, row.expect_width ) << row.width << " x " << row.height;
        EXPECT_EQ( screen_bbox.y1, row.expect_height ) << row.width << " x " << row.height;
        EXPECT_EQ( screen_bbox.is_set, 1 );
        EXPECT_EQ( client.realtime_input.movement_flags, row.menu_rebuilt ? 0u : 0x11u )
            << row.width << " x " << row.height;
        EXPECT_EQ( font_reloads, row.reloads ) << row.width << " x " << row.height;
        if ( row.menu != 0 ) {
            ASSERT_EQ( SUCCESS, QuitMenuActual() );
        }
    }
}

TEST_F( ClientLifeTest, FontsThatCannotFollowTheSize ) {
    Configure();
    client.state = CLIENT_STATE_CONNECTED;
    font_reloads = 0;
    reload_fails = false;
    ClientResizeSetFontReloadStep( CountedFontReload );
    ASSERT_EQ( SUCCESS, ClientResize( 1280, 720, nullptr ) );
    // A face that cannot be rendered at the size: its text comes back, the
    // call succeeds and ends there (the options menu is not rebuilt).
    reload_text = "Error loading font 'data\\fonts\\broken.ttf'.";
    ASSERT_EQ( SUCCESS, OpenMenuById( MENU_ID_OPTIONS ) );
    client.realtime_input.movement_flags = 0x11u;
    TestText problem;
    ASSERT_EQ( SUCCESS, ClientResize( 1600, 900, &problem.s ) ) << ErrorText();
    EXPECT_EQ( problem.str(), reload_text );
    EXPECT_EQ( client.screen_ref.width, 1600 );
    EXPECT_EQ( client.realtime_input.movement_flags, 0x11u ) << "the menu was rebuilt after the font problem";
    ASSERT_EQ( SUCCESS, QuitMenuActual() );
    // The window procedure's path: the text ends the run in order.
    ClientWindowSizeMessage( 1024, 768 );
    EXPECT_EQ( 1, ClientApplyPendingSize() );
    EXPECT_NE( std::string( ErrorText() ).find( reload_text ), std::string::npos ) << ErrorText();
    EXPECT_NE( Console().find( "Could not initialize graphics.\n" ), std::string::npos ) << Console();
    // A reload that fails: the trace names the fonts' step and the resize.
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    reload_text.clear();
    reload_fails = true;
    EXPECT_EQ( 1, ClientResize( 800, 600, nullptr ) );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "Function: FontManagerReload" ), std::string::npos ) << trace;
    EXPECT_NE( trace.find( "Function: ClientResize" ), std::string::npos ) << trace;
    EXPECT_EQ( font_reloads, 3 );
    reload_fails = false;
}

TEST_F( ClientLifeTest, SizeMessagesAreAppliedOncePerFrameWithTheLatest ) {
    // A drag of the border: sizes pour in, nothing is applied until it ends.
    ClientWindowSizeMoveBegin();
    for ( int16_t w = 800; w <= 1000; w += 50 ) {
        ClientWindowSizeMessage( w, (int16_t)( w / 2 ) );
        ASSERT_EQ( SUCCESS, ClientApplyPendingSize() );
        EXPECT_EQ( client.size_applied, 0 ) << "applied during the drag";
    }
    ClientWindowSizeMoveEnd();
    ASSERT_EQ( SUCCESS, ClientApplyPendingSize() );
    EXPECT_EQ( client.screen_ref.width, 1000 );
    EXPECT_EQ( client.screen_ref.height, 500 );
    // Without a drag, several sizes between two frames: the last one counts.
    ClientWindowSizeMessage( 640, 400 );
    ClientWindowSizeMessage( 700, 420 );
    EXPECT_EQ( client.screen_ref.width, 1000 ) << "a size message applies nothing by itself";
    ASSERT_EQ( SUCCESS, ClientApplyPendingSize() );
    EXPECT_EQ( client.screen_ref.width, 700 );
    EXPECT_EQ( client.screen_ref.height, 420 );
    EXPECT_EQ( client.size_pending, 0 );
}

// Frame buffers that cannot be completed at any size.
int32_t IncompleteFrameBuffers( int32_t, int32_t, int32_t, bool *ok ) {
    *ok = false;
    return SUCCESS;
}

TEST_F( ClientLifeTest, SizeTheGraphicsCannotFollowIsAClientErrorNotACrash ) {
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    ASSERT_EQ( SUCCESS, ClientResize( 1280, 720, nullptr ) );
    ClientResizeSetResolutionStep( IncompleteFrameBuffers );
    ClientWindowSizeMessage( 1600, 900 );
    EXPECT_EQ( 1, ClientApplyPendingSize() ) << "the loop is told to end";
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "Function: ClientResize" ), std::string::npos ) << trace;
    EXPECT_NE( trace.find( "Could not initialize graphics." ), std::string::npos ) << trace;
    EXPECT_NE( Console().find( "Could not initialize graphics.\n" ), std::string::npos ) << Console();
    EXPECT_EQ( client.size_pending, 0 ) << "the same size is not tried again every frame";
    // Nothing else is waiting: the next frames do nothing more.
    EXPECT_EQ( SUCCESS, ClientApplyPendingSize() );
}

}  // namespace
