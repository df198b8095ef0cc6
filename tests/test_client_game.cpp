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

using ClientGame = GameClientWorld;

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
