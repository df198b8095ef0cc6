// The client's messages at the server, byte for byte: the handshake a client
// makes (connect, load, join, ready), its realtime input, its commands and
// the messages it must never be trusted with, read back from what a scripted
// client receives, the sockets' and the world's states, the server log and
// the refusal counts; and the send queue that holds the server's answers
// while the client does not take them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "s_client_messages.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"
#include "s_vm_server.h"
#include "test_client_support.h"
#include "test_scripting_support.h"

namespace {

class Protocol : public ClientWorld {
  protected:
    void SetUp() override {
        ClientWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        kept_log_ = server.log;
        server.log = fopen( ( TestTempDir() + "/server.log" ).c_str(), "w+" );
        ASSERT_NE( nullptr, server.log );
        refused_before_ = client_messages_refused;
    }

    void TearDown() override {
        EndGameAndLeave();
        if ( server.log != nullptr && server.log != kept_log_ ) {
            fclose( server.log );
        }
        server.log = kept_log_;
        ScriptingWorld::TearDown();
    }

    // The whole server log so far.
    std::string Logged() {
        fflush( server.log );
        rewind( server.log );
        std::string text;
        char buffer[ 4096 ];
        size_t got = 0;
        while ( ( got = fread( buffer, 1, sizeof( buffer ), server.log ) ) > 0 ) {
            text.append( buffer, got );
        }
        fseek( server.log, 0, SEEK_END );
        return text;
    }

    int64_t Refused() { return client_messages_refused - refused_before_; }

    // The first message of the type the client received; empty when none.
    std::vector<uint8_t> ReceivedOf( int32_t type ) {
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == type ) {
                return m.bytes;
            }
        }
        return {};
    }

    bool WaitFor( int32_t type ) {
        return client_.PumpUntil( [ & ] { return !ReceivedOf( type ).empty(); } );
    }

    // A message handed to the receive callback as the message layer hands it.
    void Interpret( const std::vector<uint8_t> &bytes ) {
        ASSERT_EQ( SUCCESS, ServerInterpretMessage( bytes.data(), (int32_t)bytes.size() ) ) << ErrorText();
    }

    static std::vector<uint8_t> Command( const std::string &text ) {
        std::vector<uint8_t> bytes = { 6, 0, 0, 0 };
        bytes.insert( bytes.end(), text.begin(), text.end() );
        bytes.push_back( 0 );
        return bytes;
    }

    static std::vector<uint8_t> Realtime( uint32_t flags, float pitch, float yaw ) {
        std::vector<uint8_t> bytes( 16, 0 );
        uint32_t p = 0;
        uint32_t y = 0;
        memcpy( &p, &pitch, 4 );
        memcpy( &y, &yaw, 4 );
        MArrayUint8StoreLE( bytes.data(), 5u, 4 );
        MArrayUint8StoreLE( bytes.data() + 4, flags, 4 );
        MArrayUint8StoreLE( bytes.data() + 8, p, 4 );
        MArrayUint8StoreLE( bytes.data() + 12, y, 4 );
        return bytes;
    }

    // The handshake of a client that starts a new game, through the message
    // layer; the client's socket, playing.
    InteractiveSocket *Handshake() {
        client_.Send( { 1, 0, 0, 0 } );
        EXPECT_TRUE( WaitFor( 9 ) );
        client_.Send( { 2, 0, 0, 0, 0, 0, 0, 0 } );
        EXPECT_TRUE( WaitFor( 10 ) );
        client_.Send( { 3, 0, 0, 0 } );
        client_.Send( { 4, 0, 0, 0 } );
        EXPECT_TRUE( WaitFor( 13 ) );
        client_.Forget();
        InteractiveSocket *socket = ServerClientSocket();
        EXPECT_NE( nullptr, socket );
        if ( socket != nullptr ) {
            EXPECT_EQ( IS_STATE_PLAYING, socket->state );
        }
        return socket;
    }

    std::string Console( InteractiveSocket *socket, int32_t before ) { return ConsoleSince( socket, before ); }

    FILE *kept_log_ = nullptr;
    int64_t refused_before_ = 0;
};

TEST_F( Protocol, TheHandshakeBringsAClientFromNothingToPlaying ) {
    // Before the connection the client has no socket: only a connect counts.
    client_.Send( { 3, 0, 0, 0 } );
    client_.Pump( 4 );
    EXPECT_EQ( 1, Refused() ) << "a join without a connection was taken";
    EXPECT_NE( std::string::npos,
               Logged().find( "Refused client message of type 3 (4 bytes): the client has not connected.\n" ) );

    client_.Send( { 1, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 9 ) );
    EXPECT_EQ( std::vector<uint8_t>( { 9, 0, 0, 0 } ), ReceivedOf( 9 ) );
    InteractiveSocket *socket = ServerClientSocket();
    ASSERT_NE( nullptr, socket );
    EXPECT_EQ( &world()->interactive_sockets[ 0 ], socket ) << "the first empty socket";
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    EXPECT_EQ( 123, socket->peer_id );
    EXPECT_EQ( 21, MArraySize( &socket->hud_elements ) );
    client_.Forget();

    // A join with no game is answered, and changes nothing.
    client_.Send( { 3, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 19 ) );
    EXPECT_EQ( std::vector<uint8_t>( { 0x13, 0, 0, 0, 3, 0, 0, 0 } ), ReceivedOf( 19 ) );
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );
    EXPECT_EQ( 1, Refused() ) << "an answered join is no refusal";
    client_.Forget();

    client_.Send( { 2, 0, 0, 0, 0, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 10 ) );
    EXPECT_EQ( 112u, ReceivedOf( 10 ).size() );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    client_.Forget();

    client_.Send( { 3, 0, 0, 0 } );
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return socket->state == IS_STATE_JOINING; } ) );
    // Nobody plays yet: a resume would start a client that still draws.
    client_.Forget();
    client_.SendCommand( "$pause" );
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return !ConsoleReceived().empty(); } ) );
    EXPECT_EQ( "Error in 'pause': there is no active player.\nSpell stopped.\n", ConsoleReceived() );
    EXPECT_EQ( WORLD_STATE_SUSPENDED, world()->state );
    EXPECT_TRUE( ReceivedOf( 13 ).empty() ) << "a joining client was told to start";

    client_.Send( { 4, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 13 ) );
    EXPECT_EQ( std::vector<uint8_t>( { 0x0D, 0, 0, 0 } ), ReceivedOf( 13 ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    EXPECT_EQ( IS_STATE_PLAYING, socket->state );
    EXPECT_TRUE( NeidIsValid( &socket->monster_neid ) );
    EXPECT_EQ( 1, Refused() );
    EXPECT_EQ( 0, socket->invalid_message_count );
}

TEST_F( Protocol, ALoadedGamesReadyReusesTheSavedBody ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    const entity_t *body = NeidToEcCore( &socket->monster_neid );
    const ucid_t chunk = socket->monster_neid.chunk->ucid;
    const Uuid uuid = body->uuid;
    Interpret( Command( "$game_save" ) );
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return world()->state == WORLD_STATE_NONE; } ) );
    EXPECT_EQ( IS_STATE_CONNECTED, socket->state );

    client_.Send( { 2, 0, 0, 0, 1, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 10 ) );
    client_.Send( { 3, 0, 0, 0 } );
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return socket->state == IS_STATE_JOINING; } ) );
    ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << "the join did not find the saved body";
    const neid_t found = socket->monster_neid;
    client_.Send( { 4, 0, 0, 0 } );
    ASSERT_TRUE( WaitFor( 13 ) );
    EXPECT_EQ( IS_STATE_PLAYING, socket->state );
    EXPECT_TRUE( UcidIsEqual( &chunk, &socket->monster_neid.chunk->ucid ) );
    EXPECT_EQ( found.entity_idx, socket->monster_neid.entity_idx ) << "the ready spawned a new body";
    EXPECT_EQ( 0, memcmp( &uuid, &NeidToEcCore( &socket->monster_neid )->uuid, sizeof( Uuid ) ) );
}

TEST_F( Protocol, RealtimeInputAddsUpAndNothingElseGetsIn ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    socket->motion_flags = 0;
    socket->pitch_delta = 0.0f;
    socket->yaw_delta = 0.0f;
    // Two packets in one pass: the deltas add up, the flags are the last's.
    Interpret( Realtime( 0x1u, 0.5f, -0.25f ) );
    Interpret( Realtime( 0x4u, 0.25f, 1.0f ) );
    EXPECT_EQ( 0x4u, socket->motion_flags );
    EXPECT_EQ( 0.75f, socket->pitch_delta );
    EXPECT_EQ( 0.75f, socket->yaw_delta );

    struct Row {
        const char *fault;
        int32_t world_state;
        std::vector<uint8_t> bytes;
        int64_t refused;
        const char *logged;
    } rows[] = {
        { "a short packet while suspended was not dropped", WORLD_STATE_SUSPENDED, { 5, 0, 0, 0, 1, 2, 3 }, 0,
          nullptr },
        { "a packet while suspended moved the player", WORLD_STATE_SUSPENDED, Realtime( 0x2u, 9.0f, 9.0f ), 0,
          nullptr },
        { "a NaN delta was taken", WORLD_STATE_RUNNING,
          Realtime( 0x2u, std::numeric_limits<float>::quiet_NaN(), 0.0f ), 1,
          "Refused client message of type 5 (16 bytes): a look delta that is not a number.\n" },
        { "an infinite delta was taken", WORLD_STATE_RUNNING,
          Realtime( 0x2u, 0.0f, std::numeric_limits<float>::infinity() ), 1,
          "Refused client message of type 5 (16 bytes): a look delta that is not a number.\n" },
        { "a short packet in a running world was taken", WORLD_STATE_RUNNING, { 5, 0, 0, 0, 1, 2, 3 }, 1,
          "Refused client message of type 5 (7 bytes): wrong size for its type.\n" },
    };
    for ( const Row &r : rows ) {
        world()->state = r.world_state;
        const int64_t refused = Refused();
        const int32_t count = socket->invalid_message_count;
        Interpret( r.bytes );
        EXPECT_EQ( 0x4u, socket->motion_flags ) << r.fault;
        EXPECT_EQ( 0.75f, socket->pitch_delta ) << r.fault;
        EXPECT_EQ( 0.75f, socket->yaw_delta ) << r.fault;
        EXPECT_EQ( refused + r.refused, Refused() ) << r.fault;
        EXPECT_EQ( count + r.refused, socket->invalid_message_count ) << r.fault;
        if ( r.logged != nullptr ) {
            EXPECT_NE( std::string::npos, Logged().find( r.logged ) ) << r.fault;
        }
    }
    world()->state = WORLD_STATE_RUNNING;
}

TEST_F( Protocol, CommandsAreTakenByTheIntakeRules ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    MArrayEmpty( &socket->command_queue );
    const std::string longest( 1000, 'a' );
    std::vector<uint8_t> message = Command( longest );
    EXPECT_EQ( 1005u, message.size() );
    struct Row {
        const char *fault;
        std::vector<uint8_t> bytes;
        const char *shown;
        int32_t queued;
        int64_t refused;
    } rows[] = {
        { "1,000 characters were refused", message, "", 1, 0 },
        { "1,001 characters were taken", Command( longest + "a" ), "Malformed command, ignored.\n", 1, 1 },
        { "an empty text was taken", { 6, 0, 0, 0, 0 }, "Malformed command, ignored.\n", 1, 1 },
        { "a text with no end was taken", { 6, 0, 0, 0, 'a', 'b' }, "Malformed command, ignored.\n", 1, 1 },
        { "a text that is no UTF-8 was taken", { 6, 0, 0, 0, 0xFF, 'a', 0 }, "Malformed command, ignored.\n", 1,
          1 },
        { "\"$\" alone did not reach the interpreter", Command( "$" ), "", 1, 0 },
        { "a second command was refused", Command( "nop" ), "", 2, 0 },
        { "a third command was refused", Command( "nop" ), "", 3, 0 },
        { "a fourth command was queued", Command( "nop" ), "Too many commands at once, ignored.\n", 3, 0 },
        { "\"$pause\" waited behind a full queue", Command( "$pause" ), "Game paused.\n", 3, 0 },
        { "a command of a paused game was taken", Command( "nop" ), "There is no active player.\n", 3, 0 },
        { "\"$pause\" did not resume", Command( "$pause" ), "Game resumed.\n", 3, 0 },
    };
    for ( const Row &r : rows ) {
        const int32_t before = ConsoleLineCount( socket );
        const int64_t refused = Refused();
        Interpret( r.bytes );
        EXPECT_EQ( r.shown, Console( socket, before ) ) << r.fault;
        EXPECT_EQ( r.queued, MArraySize( &socket->command_queue ) ) << r.fault;
        EXPECT_EQ( refused + r.refused, Refused() ) << r.fault;
    }
    EXPECT_EQ( longest, std::string( MStringText( &MARRAY_AT( &socket->command_queue, MString, 0 ) ) ) );
    EXPECT_NE( std::string::npos,
               Logged().find( "Refused client message of type 6 (1006 bytes): malformed command.\n" ) );
    EXPECT_NE( std::string::npos, Logged().find( "Refused client message of type 6 (7 bytes): a command that does "
                                                 "not start with a UTF-8 character.\n" ) );

    // A connected player in a running game, not playing: its menus close
    // without a word, anything else is answered.
    InteractiveSocket *watcher = &world()->interactive_sockets[ 1 ];
    watcher->state = IS_STATE_CONNECTED;
    const struct Line {
        const char *text;
        const char *shown;
    } lines[] = { { "menu_close", "" }, { "menu_close()", "The player entity does not accept commands.\n" },
                  { "nop", "The player entity does not accept commands.\n" } };
    for ( const Line &l : lines ) {
        const int32_t before = ConsoleLineCount( watcher );
        const std::string bytes = std::string( l.text ) + '\0';
        int32_t refusal = -1;
        ASSERT_EQ( SUCCESS, ServerProcessCommand( (const uint8_t *)bytes.data(), (int32_t)bytes.size(), watcher,
                                                  &refusal ) );
        EXPECT_EQ( CLIENT_REFUSAL_NONE, refusal ) << l.text;
        EXPECT_EQ( l.shown, Console( watcher, before ) ) << l.text;
    }
    EXPECT_EQ( 0, MArraySize( &watcher->command_queue ) );
    watcher->state = IS_STATE_EMPTY;
}

TEST_F( Protocol, MessagesThatCannotBeTrustedAreRefusedCountedAndLogged ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    const neid_t body = socket->monster_neid;
    struct Row {
        std::vector<uint8_t> bytes;
        const char *logged;
        int32_t answer;  // the message 19 the client gets (-1: none)
    } rows[] = {
        { { 0, 0, 0, 0 }, "type 0 (4 bytes): no such message type", -1 },
        { { 7, 0, 0, 0 }, "type 7 (4 bytes): no such message type", -1 },
        { { 0xFF, 0xFF, 0xFF, 0xFF }, "type -1 (4 bytes): no such message type", -1 },
        { { 1, 0 }, "type -1 (2 bytes): too short for its type", -1 },
        { { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "type 2 (12 bytes): wrong size for its type", -1 },
        { { 2, 0, 0, 0, 3, 0, 0, 0 }, "type 2 (8 bytes): no such game mode", -1 },
        { { 1, 0, 0, 0 }, "type 1 (4 bytes): the client is connected already", -1 },
        { { 3, 0, 0, 0 }, "type 3 (4 bytes): a join from a player who is not waiting to join", 3 },
        { { 4, 0, 0, 0 }, "type 4 (4 bytes): a ready from a player who is not joining", 4 },
        { { 4, 0, 0, 0 }, "type 4 (4 bytes): a ready from a player who is not joining", 4 },
    };
    int64_t refused = Refused();
    for ( const Row &r : rows ) {
        const int64_t tick = world()->tick;
        ServerQueueEmpty();
        Interpret( r.bytes );
        refused++;
        EXPECT_EQ( refused, Refused() ) << r.logged;
        EXPECT_EQ( refused, socket->invalid_message_count ) << r.logged;
        EXPECT_NE( std::string::npos,
                   Logged().find( std::string( "Refused client message of " ) + r.logged + ".\n" ) )
            << r.logged;
        EXPECT_EQ( WORLD_STATE_RUNNING, world()->state ) << r.logged;
        EXPECT_EQ( IS_STATE_PLAYING, socket->state ) << r.logged;
        EXPECT_EQ( body.entity_idx, socket->monster_neid.entity_idx ) << r.logged;
        EXPECT_EQ( tick, world()->tick ) << r.logged;
        const MArray *answer = WaitingMessage( socket, 19 );
        if ( r.answer < 0 ) {
            EXPECT_EQ( 0, ServerQueuedCount() ) << r.logged << ": answered";
        } else {
            ASSERT_NE( nullptr, answer ) << r.logged << ": no answer";
            ASSERT_EQ( 8, MArraySize( answer ) );
            EXPECT_EQ( 19u, MArrayUint8LoadLE( (const uint8_t *)answer->elements, 4 ) );
            EXPECT_EQ( (uint32_t)r.answer, MArrayUint8LoadLE( (const uint8_t *)answer->elements + 4, 4 ) );
        }
    }
    // None of it stopped the server: the game goes on.
    ServerQueueEmpty();
    client_.Pump( 2 );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
}

TEST_F( Protocol, RefusedSendsWaitInOrderAndHoldTheWorld ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    client_.Pump( 3 );
    client_.Forget();
    server_send_refuse_test = true;
    ASSERT_EQ( SUCCESS, ServerTriggerClientMenu( socket, 7 ) );
    Interpret( Command( "$pause" ) );
    Interpret( Command( "$pause" ) );
    EXPECT_EQ( WORLD_STATE_RUNNING, world()->state );
    // The pass's output step finds the client's end full: from there on the
    // clock stands.
    client_.Pump( 1 );
    EXPECT_EQ( 1, server.nc.send_blocked );
    const int64_t tick = world()->tick;
    client_.Pump( 5 );
    EXPECT_EQ( tick, world()->tick ) << "the clock ran while the client missed messages";
    // The three, and behind them the pass's HUD messages (the pause's lines).
    int32_t waiting = 0;
    for ( int32_t i = 0; i < ServerQueuedCount(); i++ ) {
        waiting += ServerQueuedAt( i )->type != 8 ? 1 : 0;
    }
    EXPECT_EQ( 3, waiting );
    // The game's own messages and the HUD messages, the terrain and sensors
    // that stream beside them every pass left out (chunks already under way
    // still arrive).
    auto Types = [ & ] {
        std::vector<int32_t> types;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type == 4 || m.type >= 8 ) {
                types.push_back( m.type );
            }
        }
        return types;
    };
    EXPECT_TRUE( Types().empty() );

    // The client took its messages in: an acknowledgement frees the end.
    server_send_refuse_test = false;
    server.nc.send_blocked = 2;
    ASSERT_TRUE( client_.PumpUntil( [ & ] { return Types().size() >= 4; } ) );
    const std::vector<int32_t> types = Types();
    EXPECT_EQ( std::vector<int32_t>( { 17, 12, 13, 8 } ), std::vector<int32_t>( types.begin(), types.begin() + 4 ) )
        << "the HUD message with the pause's lines waited behind the three";
    EXPECT_EQ( 0, ServerQueuedCount() );
    client_.Pump( 2 );
    EXPECT_LT( tick, world()->tick ) << "the clock stands after the messages went out";
}

TEST_F( Protocol, ASpellCancellingInALoopLeavesOneMessageWaiting ) {
    InteractiveSocket *socket = Handshake();
    ASSERT_NE( nullptr, socket );
    server_send_refuse_test = true;
    Compile( socket->monster_neid,
             "script cancel loop()( \"\", \"\" )\n{\n    n : number = 0;\n  again >\n    cancel;\n"
             "    increase number( n );\n    is less than number( n, 100 );\n    if true go to label( again );\n}\n" );
    EXPECT_EQ( "", Type( socket, "cancel loop" ) );
    client_.Pump( 1 );
    EXPECT_EQ( 1, WaitingCount( socket, SERVER_MESSAGE_ESCAPE_CONTROL_END ) );
    EXPECT_EQ( -1, socket->placement_hand );
}

}  // namespace
