// The whole road in one process, without graphics: the game's own client
// (its frame, its message interpretation, its chunk window and mesh
// builder) joined through the message layer to the server of a test world,
// frame after frame and pass after pass: connect, a new game, the join with
// every chunk of the window, ready, playing; then a game key reaches the
// server as the command it stands for.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "c_client_world.h"
#include "c_console.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "c_ui_state.h"
#include "cs_win_keyboard.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

class ClientGame : public ClientWorld {
  protected:
    void SetUp() override {
        ClientWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        // The game's client takes the place of the scripted one.
        client_.Leave();
        app.debug = 0;
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        // A player who has seen the help: the game does not open it.
        client.configuration_values.tutorial_001_controls_seen = 1;
        NetworksConnect( &server.nc, &client.connection );
        up_ = true;
        refused_before_ = client_refused_messages;
    }

    void TearDown() override {
        EndGameAndLeave();
        if ( up_ ) {
            server.nc.transport.peer = nullptr;
            server.nc.transport.peer_mutex = -1;
            GameClientDown();
        }
        ScriptingWorld::TearDown();
    }

    // One client frame, then one server pass.
    void Round() {
        uint8_t quit = 0;
        ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
        ASSERT_EQ( 0, quit );
        ASSERT_NO_FATAL_FAILURE( Pass() );
    }

    bool RoundsUntil( const std::function<bool()> &done, int32_t rounds ) {
        for ( int32_t i = 0; i < rounds && !done(); i++ ) {
            Round();
            if ( HasFatalFailure() ) {
                return false;
            }
        }
        return done();
    }

    static int32_t VisibleChunksWithData() {
        int32_t with_data = 0;
        for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
            int32_t c[ 3 ];
            for ( int32_t a = 0; a < 3; a++ ) {
                c[ a ] = ClientWorldLevelCentre( &client_world.receiver_centre, a, m );
            }
            for ( int32_t z = c[ 2 ] - 3; z <= c[ 2 ] + 3; z++ ) {
                for ( int32_t y = c[ 1 ] - 3; y <= c[ 1 ] + 3; y++ ) {
                    for ( int32_t x = c[ 0 ] - 3; x <= c[ 0 ] + 3; x++ ) {
                        const int32_t slot = ClientWorldReceiverSlot( &client_world, x, y, z, m );
                        with_data += slot >= 0 && !( ClientWorldStatusGet( &client_world, slot ) & CHUNK_STATUS_NO_DATA );
                    }
                }
            }
        }
        return with_data;
    }

    bool up_ = false;
    int32_t refused_before_ = 0;
};

TEST_F( ClientGame, FromNothingToPlayingAndAKeyReachesTheServer ) {
    // The first frame connects.
    ASSERT_EQ( CLIENT_STATE_DISCONNECTED, client.state );
    ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_CONNECTED; }, 20 ) ) << client.state;
    EXPECT_EQ( "Connecting... connected.\n", ConsoleText() );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    InteractiveSocket *socket = ServerClientSocket();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );

    // A new game: the position reset makes the window and the client joins.
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) );
    ASSERT_EQ( CLIENT_STATE_PREJOINING, client.state );
    ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_JOINING; }, 50 ) ) << client.state;
    EXPECT_EQ( 5103, client_world.slot_count );
    EXPECT_EQ( 2401, client_world.joining_chunk_count );

    // Every chunk of the window arrives; the client renders, then is ready.
    ASSERT_TRUE( RoundsUntil( [] { return client.state >= CLIENT_STATE_RENDERING; }, 1000 ) ) << client.state;
    EXPECT_EQ( 2401, message_buffer.joined_chunks );
    EXPECT_EQ( 2401, VisibleChunksWithData() ) << "each visible chunk of the seven levels stored in its slot";
    EXPECT_NE( std::string::npos, ConsoleText().find( "Loading... loaded.\nJoining... joined. Rendering... " ) )
        << ConsoleText();

    // The ready goes out; the server binds the player's body and starts.
    ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_PLAYING; }, 200 ) ) << client.state;
    EXPECT_EQ( IS_STATE_PLAYING, socket->state );
    EXPECT_TRUE( NeidIsValid( &socket->monster_neid ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    // The position messages find the player's own entity in the window.
    ASSERT_TRUE( RoundsUntil( [] { return client_world.own_entity_found != 0; }, 50 ) );
    EXPECT_EQ( refused_before_, client_refused_messages ) << "the server's messages of a game refused:\n" << ConsoleText();

    // Escape closes the main menu in a game; then key 1 is a command.
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    client.keys[ VK_ESCAPE ] = 1;
    ASSERT_TRUE( RoundsUntil( [] { return client.ui_state.menu_id == MENU_ID_NONE; }, 5 ) ) << client.ui_state.menu_id;
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
    MArrayEmpty( &socket->command_queue );
    client.keys[ (uint8_t)'1' ] = 1;
    uint8_t quit = 0;
    ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
    EXPECT_EQ( 0, client.keys[ (uint8_t)'1' ] ) << "a command key acts once per press";
    // The server's receive step alone, as each pass begins, and its answers
    // (the message layer's acknowledgements), until the command is in.
    for ( int32_t i = 0; i < 20 && MArraySize( &socket->command_queue ) == 0; i++ ) {
        server.nc.current_tick++;
        ASSERT_EQ( SUCCESS, ReceivePackets( &server.nc ) ) << ErrorText();
        SendPackets( &server.nc );
        if ( MArraySize( &socket->command_queue ) == 0 ) {
            ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
        }
    }
    ASSERT_EQ( 1, MArraySize( &socket->command_queue ) );
    EXPECT_EQ( std::string( "shortcut_select( 1 )" ),
               std::string( MStringText( &MARRAY_AT( &socket->command_queue, MString, 0 ) ) ) );
    // The player's body takes it at its next step.
    ASSERT_NO_FATAL_FAILURE( Pass() );
    EXPECT_EQ( 0, MArraySize( &socket->command_queue ) );
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
}

}  // namespace
