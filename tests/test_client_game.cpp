// The whole road in one process, without graphics: the game's own client
// (its frame, its message interpretation, its chunk window and mesh
// builder) joined through the message layer to the server of a test world,
// frame after frame and pass after pass: connect, a new game, the join with
// every chunk of the window, ready, playing; then a game key reaches the
// server as the command it stands for. And a player who dies and comes back a
// hundred times, the message layer refusing now and then, the mesh builder on
// its own thread as in the game: every join ends, with the server's chunks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "c_client_world.h"
#include "c_console.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "c_ui_state.h"
#include "cs_mworker.h"
#include "cs_win_keyboard.h"
#include "s_interactive_socket.h"
#include "s_entity_server_model.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_send_queue.h"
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

    // The game started under the main menu (this test asked for it without
    // the menu's button, which would close it): a pausing menu, so the world
    // stands until Escape closes the menu, which resumes it.
    ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_PAUSED; }, 20 ) ) << client.state;
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_EQ( MENU_ID_MAIN, client.ui_state.menu_id );
    client.keys[ VK_ESCAPE ] = 1;
    ASSERT_TRUE( RoundsUntil(
        [] { return client.ui_state.menu_id == MENU_ID_NONE && client.state == CLIENT_STATE_PLAYING; }, 20 ) )
        << client.ui_state.menu_id << " " << client.state;
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    // The position messages find the player's own entity in the window.
    ASSERT_TRUE( RoundsUntil( [] { return client_world.own_entity_found != 0; }, 50 ) );
    EXPECT_EQ( refused_before_, client_refused_messages ) << "the server's messages of a game refused:\n" << ConsoleText();

    // Key 1 is a command.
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


// The mesh builder on its own thread for a test, stopped whatever happens.
class MeshBuilderRunning {
  public:
    MeshBuilderRunning() {
        if ( workers == nullptr ) {
            EXPECT_EQ( SUCCESS, MWorkerTableCreate() );
            made_workers_ = true;
        }
        EXPECT_EQ( SUCCESS, MeshBuilderStart() );
    }
    ~MeshBuilderRunning() {
        MeshBuilderStop();
        if ( made_workers_ ) {
            MWorkerTableDestroy();
        }
    }

  private:
    bool made_workers_ = false;
};

// Passes in which the message layer refuses every send, at random but the
// same in every run: a fixed seed.
class RefusingPasses {
  public:
    bool Next() {
        state_ = state_ * 1103515245u + 12345u;
        return ( state_ >> 16 ) % 5 == 0;
    }

  private:
    uint32_t state_ = 20261215u;
};

class ClientGameRespawns : public ClientGame {
  protected:
    // A frame, then a server pass in which the layer may refuse everything;
    // a refused pass left the server's end blocked, and the client's
    // acknowledgements free it as the layer does after a real refusal.
    void RefusingRound( bool may_refuse ) {
        uint8_t quit = 0;
        ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
        ASSERT_EQ( 0, quit );
        ASSERT_NO_FATAL_FAILURE( RefusingPass( may_refuse ) );
    }

    void RefusingPass( bool may_refuse ) {
        server_send_refuse_test = may_refuse && refusals_.Next();
        refused_passes_ += server_send_refuse_test ? 1 : 0;
        ASSERT_NO_FATAL_FAILURE( Pass() );
        server_send_refuse_test = false;
        if ( server.nc.send_blocked == 1 ) {
            server.nc.send_blocked = 2;
        }
    }

    // From the request of a game to the client's rendering, the server's
    // passes refusing now and then; then every visible chunk of the seven
    // levels is compared, before the ready reaches the server, with the chunk
    // the player's context holds (a chunk outside the world is zeros).
    void JoinWithin( int32_t rounds, const char *what ) {
        int32_t used = 0;
        for ( ;; used++ ) {
            ASSERT_LT( used, rounds ) << what << ": the join did not end, client state " << client.state.load()
                                      << ", " << message_buffer.joined_chunks << " of "
                                      << client_world.joining_chunk_count << " counted";
            uint8_t quit = 0;
            ASSERT_EQ( SUCCESS, ClientMainLoop( &quit ) ) << ErrorText();
            MeshBuilderWaitIdle();
            if ( client.state >= CLIENT_STATE_RENDERING ) {
                break;
            }
            ASSERT_NO_FATAL_FAILURE( RefusingPass( true ) );
        }
        longest_join_ = std::max( longest_join_, used );
        EXPECT_EQ( 2401, message_buffer.joined_chunks ) << what;
        const InteractiveSocket *socket = ServerClientSocket();
        const ActiveContext *context = socket->active_context_p;
        const ucid_t spawn = socket->spawn_ucid;
        const ucid_t centre = context->center_ucid;
        int32_t wrong = 0;
        ForEachVisibleSlot( [ & ]( int32_t x, int32_t y, int32_t z, int32_t l, int32_t slot ) {
            // The client's chunk (relative to the spawn) in the context's
            // cube around its centre.
            const int32_t i = x + ( spawn.cx >> l ) - ( centre.cx >> l ) + 4;
            const int32_t j = y + ( spawn.cy >> l ) - ( centre.cy >> l ) + 4;
            const int32_t k = z + ( spawn.cz >> l ) - ( centre.cz >> l ) + 4;
            const Chunk3d *chunk = context->chunks[ l * 729 + k * 81 + j * 9 + i ];
            static const uint32_t zeros[ CLIENT_CHUNK_BLOCKS ] = {};
            const uint32_t *blocks = chunk != nullptr && PersistentData3dHasBlocks( &chunk->persistent )
                                         ? PersistentData3dBlocks( &chunk->persistent )
                                         : zeros;
            if ( slot < 0 || ( ClientWorldStatusGet( &client_world, slot ) & CHUNK_NO_DATA ) ||
                 memcmp( ClientWorldChunkBlocks( &client_world, slot ), blocks, sizeof( zeros ) ) != 0 ) {
                if ( wrong++ < 3 ) {
                    ADD_FAILURE() << what << ": chunk " << x << " " << y << " " << z << " of level " << l
                                  << " is not the server's";
                }
            }
        } );
        EXPECT_EQ( 0, wrong ) << what;
    }

    // The ready goes, the server binds a body and starts: playing.
    void PlayWithin( int32_t rounds, const char *what ) {
        for ( int32_t i = 0; i < rounds && client.state != CLIENT_STATE_PLAYING; i++ ) {
            ASSERT_NO_FATAL_FAILURE( RefusingRound( true ) );
        }
        ASSERT_EQ( CLIENT_STATE_PLAYING, client.state ) << what;
        ASSERT_TRUE( NeidIsValid( &ServerClientSocket()->monster_neid ) ) << what;
    }

    RefusingPasses refusals_;
    int32_t refused_passes_ = 0;
    int32_t longest_join_ = 0;
};

// The deaths of the loop below: VELDMOOR_RESPAWNS, 100 by default (the
// ThreadSanitizer runs take fewer).
int32_t Respawns() {
    const char *text = getenv( "VELDMOOR_RESPAWNS" );
    const int32_t respawns = text != nullptr ? atoi( text ) : 100;
    return respawns > 0 ? respawns : 100;
}

// A player dies and respawns a hundred times in a row. Before each death the
// body is put one chunk further east (as a teleport would): the pass after
// it sends the chunks that came into view until the layer, holding 60 of
// them unacknowledged, refuses one, which waits in the eye sensor when the
// body dies in the next pass. Besides, one pass in five refuses everything.
// A join that counted that chunk, or anything else from before, would never
// end or end without a visible chunk. The new game's first join and a load
// at the end go the same road. 2,401 chunks reach the client 60 a pass: a
// join takes 41 passes with no refusal; 200 frames bound it.
TEST_F( ClientGameRespawns, DeathAfterDeathEachJoinEndsWithTheServersChunks ) {
    const int32_t respawns = Respawns();
    constexpr int32_t kJoinRounds = 200;
    // The builder's thread grows chunk meshes that the client's end frees.
    CountThreadToo( THREAD_ID_WORKER_0 );
    MeshBuilderRunning builder;
    ASSERT_TRUE( MeshBuilderThreadRuns() );
    ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_CONNECTED; }, 20 ) ) << client.state;
    InteractiveSocket *socket = ServerClientSocket();
    ASSERT_NE( nullptr, socket );
    // The main menu's New game, as its button's native does.
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    ASSERT_NO_FATAL_FAILURE( JoinWithin( kJoinRounds, "the new game" ) );
    ASSERT_NO_FATAL_FAILURE( PlayWithin( 50, "the new game" ) );

    int32_t held_at_death = 0;
    for ( int32_t life = 1; life <= respawns; life++ ) {
        const std::string what = "respawn " + std::to_string( life );
        // A chunk east: the pass moves the body and its context, and the eye
        // sends the new faces of every level until the layer refuses.
        NeidToEcCore( &socket->monster_neid )->position[ 0 ] += 16.0f;
        ASSERT_NO_FATAL_FAILURE( RefusingRound( false ) );
        held_at_death += socket->sensors[ SENSOR_EYE ].data_status == NEW_DATA_AVAILABLE ? 1 : 0;
        // Killed as the "kill" spell does: wounds at the body's death level.
        entity_t *body = NeidToEcCore( &socket->monster_neid );
        body->damaged = ServerModelsGetSubtype( body->type, body->model_variant )->death_level;
        for ( int32_t i = 0; i < 50 && client.state != CLIENT_STATE_CONNECTED; i++ ) {
            ASSERT_NO_FATAL_FAILURE( RefusingRound( true ) );
        }
        ASSERT_EQ( CLIENT_STATE_CONNECTED, client.state ) << what << ": no death";
        // Whatever waited for the dead body's client was dropped with it.
        EXPECT_EQ( SENSOR_EMPTY, socket->sensors[ SENSOR_EYE ].data_status ) << what;
        ASSERT_EQ( MENU_ID_DEATH, client.ui_state.menu_id ) << what;
        // The death menu's Respawn, as its button's native does.
        ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_RESPAWN, nullptr ) );
        ASSERT_EQ( SUCCESS, RequestQuitMenu() );
        TransactionalHudClear();
        ASSERT_NO_FATAL_FAILURE( JoinWithin( kJoinRounds, what.c_str() ) );
        ASSERT_NO_FATAL_FAILURE( PlayWithin( 50, what.c_str() ) );
    }
    // Most deaths came with a chunk waiting in the eye sensor (a death whose
    // move pass was refused whole has none), and the refusals happened.
    EXPECT_GE( held_at_death, respawns / 2 );
    EXPECT_GT( refused_passes_, respawns );

    // Saved and stopped, then loaded: the join around the saved body.
    ASSERT_EQ( SUCCESS, ServerWorldSaveAndQuit() ) << ErrorText();
    for ( int32_t i = 0; i < 50 && client.state != CLIENT_STATE_CONNECTED; i++ ) {
        ASSERT_NO_FATAL_FAILURE( RefusingRound( false ) );
    }
    ASSERT_EQ( CLIENT_STATE_CONNECTED, client.state );
    ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_LOAD, nullptr ) );
    ASSERT_EQ( SUCCESS, RequestQuitMenu() );
    ASSERT_NO_FATAL_FAILURE( JoinWithin( kJoinRounds, "the load" ) );
    ASSERT_NO_FATAL_FAILURE( PlayWithin( 50, "the load" ) );
    EXPECT_EQ( refused_before_, client_refused_messages ) << "the server's messages refused:\n" << ConsoleText();
    RecordProperty( "longest_join_rounds", longest_join_ );
    RecordProperty( "chunk_waiting_at_death", held_at_death );
    RecordProperty( "refused_passes", refused_passes_ );
}

}  // namespace
