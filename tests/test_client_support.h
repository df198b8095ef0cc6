// ScriptedClient: the client's end of the message layer, played by a test.
//
// A client-role end on the memory transport (its ring under mutex 20) joined
// to the server's end (server.nc) as the server thread joins the real
// client's, so that whatever the server sends reaches the test through the
// same layer, acknowledgements and all, and whatever the test sends reaches
// ServerInterpretMessage inside a server pass.
//
//   Join( pass )     the end made and joined; pass runs one server pass (a
//                    fixture's Pass()). The server's end must be on the memory
//                    transport: a suite on ScriptingWorld, which turns it
//                    off, puts its fixture_transport_ back first
//   Leave()          the end destroyed and the server's end unjoined; before
//                    the fixture's own TearDown, whose allocation count it
//                    belongs to (the destructor leaves too, for safety)
//   Send( bytes )    one whole client message (its int32 type first), as a
//                    long transmission of normal priority
//   SendCommand( text )
//                    message 6: the text and its NUL
//   PostRealtime( flags, pitch, yaw )
//                    message 5 on the realtime path: the movement flags and
//                    the two look deltas
//   Pump( n )        n rounds of: the client's end sends what it queued
//                    (messages, acknowledgements), one server pass, the
//                    client's end receives what the pass sent
//   Receive()        the client's end receives, without a server pass
//   PumpUntil( done, rounds )
//                    rounds until done() holds, at most the given number;
//                    whether it held
//   Received()       the server's messages in the order they arrived, each as
//                    its type and its whole payload; Forget() empties the list
//   Menu( message )  a server menu message (type 4) decoded as the client reads
//                    it (DecodeMenuMessage)
//
// server_bytes: server messages laid out byte by byte as the server writes
// them, for the client's tests (Bytes, Message, PositionReset, Chunk,
// Entity, Eid, Array, EntitiesMessage).
//
// GameClientUp( buffer size ) / GameClientDown(): the game's own client
// record (client) as the start-up leaves it for the frame: initialised, the
// frame's defaults, its end of the message layer receiving into
// ClientInterpretMessage (memory transport, not yet joined to any peer) and
// the mesh builder's buffer of that size; no window, no graphics, no mesh
// builder thread. Down destroys the client as the shutdown does.
//
// GameClientWorld: the game's own client joined to a scripting world's server,
// frame and pass in turn (Round, RoundsUntil, ToPlaying).
//
// ClientLogFile: the client's log in a file of the test's while it lives.
//
// MeshTerrainUp() / MeshTerrainDown(): the block-form catalogue and terrain
// texture ids that the chunk meshes need, for a client whose builder builds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "cs_cube_manipulation.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_terrain.h"
#include "s_main.h"
#include "test_scripting_support.h"

#define TEST_CLIENT_MESSAGE_REALTIME 5
#define TEST_CLIENT_MESSAGE_COMMAND 6

struct ReceivedMessage {
    int32_t type;
    std::vector<uint8_t> bytes;  // the whole payload, its type included
};

class ScriptedClient {
  public:
    ScriptedClient() { NetworkInit( &nc_ ); }
    ~ScriptedClient() { Leave(); }
    ScriptedClient( const ScriptedClient & ) = delete;
    ScriptedClient &operator=( const ScriptedClient & ) = delete;

    void Join( std::function<void()> server_pass ) {
        ASSERT_FALSE( joined_ ) << "the client is joined already";
        ASSERT_EQ( NETWORK_TRANSPORT_MEMORY, server.nc.transport_type )
            << "the server's end is not on the memory transport (a ScriptingWorld suite turns it off)";
        ASSERT_EQ( nullptr, server.nc.transport.peer ) << "the server's end is joined to another client";
        ASSERT_EQ( nullptr, current_ ) << "one scripted client at a time";
        ASSERT_EQ( SUCCESS, NetworkCreate( &nc_, nullptr, Receive, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) );
        NetworksConnect( &server.nc, &nc_ );
        server_pass_ = std::move( server_pass );
        current_ = this;
        joined_ = true;
    }

    void Leave() {
        if ( !joined_ ) {
            return;
        }
        NetworkDestroy( &nc_ );
        NetworkInit( &nc_ );
        server.nc.transport.peer = nullptr;
        server.nc.transport.peer_mutex = -1;
        current_ = nullptr;
        joined_ = false;
    }

    void Send( const std::vector<uint8_t> &payload ) {
        ASSERT_TRUE( joined_ );
        ASSERT_EQ( SUCCESS, StartLongTransmission( &nc_, payload.data(), (int32_t)payload.size(),
                                                   TRANSMISSION_PRIORITY_NORMAL ) )
            << "the client's end refused a message";
    }

    void SendCommand( const std::string &text ) {
        std::vector<uint8_t> payload( 4 + text.size() + 1, 0 );
        MArrayUint8StoreLE( payload.data(), (uint32_t)TEST_CLIENT_MESSAGE_COMMAND, 4 );
        memcpy( payload.data() + 4, text.data(), text.size() );
        Send( payload );
    }

    void PostRealtime( uint32_t flags, float pitch, float yaw ) {
        ASSERT_TRUE( joined_ );
        uint8_t payload[ 16 ];
        uint32_t pitch_bits = 0;
        uint32_t yaw_bits = 0;
        memcpy( &pitch_bits, &pitch, 4 );
        memcpy( &yaw_bits, &yaw, 4 );
        MArrayUint8StoreLE( payload + 0, (uint32_t)TEST_CLIENT_MESSAGE_REALTIME, 4 );
        MArrayUint8StoreLE( payload + 4, flags, 4 );
        MArrayUint8StoreLE( payload + 8, pitch_bits, 4 );
        MArrayUint8StoreLE( payload + 12, yaw_bits, 4 );
        PostRealtimePacket( &nc_, payload, (int32_t)sizeof( payload ) );
    }

    void Pump( int32_t rounds = 1 ) {
        ASSERT_TRUE( joined_ );
        for ( int32_t i = 0; i < rounds; i++ ) {
            SendPackets( &nc_ );
            server_pass_();
            if ( ::testing::Test::HasFatalFailure() ) {
                return;
            }
            nc_.current_tick = frame_++;
            ASSERT_EQ( SUCCESS, ReceivePackets( &nc_ ) );
        }
    }

    // The client's end receives what the server sent, without a server pass.
    void Receive() {
        ASSERT_TRUE( joined_ );
        nc_.current_tick = frame_++;
        ASSERT_EQ( SUCCESS, ReceivePackets( &nc_ ) );
    }

    bool PumpUntil( const std::function<bool()> &done, int32_t rounds = 200 ) {
        for ( int32_t i = 0; i < rounds && !done(); i++ ) {
            Pump( 1 );
            if ( ::testing::Test::HasFatalFailure() ) {
                return false;
            }
        }
        return done();
    }

    const std::vector<ReceivedMessage> &Received() const { return received_; }
    void Forget() { received_.clear(); }

    static std::vector<DecodedControl> Menu( const ReceivedMessage &message, int32_t *is_update = nullptr ) {
        MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        EXPECT_EQ( SUCCESS, MArrayAppendMany( &bytes, message.bytes.data(), (int32_t)message.bytes.size() ) );
        std::vector<DecodedControl> controls = DecodeMenuMessage( &bytes, is_update );
        MArrayDestroy( &bytes );
        return controls;
    }

    network_connection_t *End() { return &nc_; }

  private:
    static int32_t Receive( const uint8_t *payload, int32_t size ) {
        ReceivedMessage message;
        message.type = size >= 4 ? (int32_t)MArrayUint8LoadLE( payload, 4 ) : -1;
        message.bytes.assign( payload, payload + size );
        current_->received_.push_back( std::move( message ) );
        return SUCCESS;
    }

    static inline ScriptedClient *current_ = nullptr;
    network_connection_t nc_;
    std::function<void()> server_pass_;
    std::vector<ReceivedMessage> received_;
    int32_t frame_ = 0;
    bool joined_ = false;
};

class ScriptedServer {
  public:
    ScriptedServer() { NetworkInit( &nc_ ); }
    ~ScriptedServer() { Leave(); }
    ScriptedServer( const ScriptedServer & ) = delete;
    ScriptedServer &operator=( const ScriptedServer & ) = delete;

    void Join( network_connection_t *client_end ) {
        ASSERT_FALSE( joined_ ) << "the server is joined already";
        ASSERT_EQ( NETWORK_TRANSPORT_MEMORY, client_end->transport_type ) << "the client's end is not on the memory transport";
        ASSERT_EQ( nullptr, current_ ) << "one scripted server at a time";
        ASSERT_EQ( SUCCESS, NetworkCreate( &nc_, nullptr, Receive, NETWORK_ROLE_SERVER, MUTEX_SERVER_TRANSPORT_RING ) );
        NetworksConnect( &nc_, client_end );
        client_end_ = client_end;
        current_ = this;
        joined_ = true;
    }

    void Leave() {
        if ( !joined_ ) {
            return;
        }
        NetworkDestroy( &nc_ );
        NetworkInit( &nc_ );
        client_end_->transport.peer = nullptr;
        client_end_->transport.peer_mutex = -1;
        client_end_ = nullptr;
        current_ = nullptr;
        joined_ = false;
    }

    void Pump( int32_t rounds = 1 ) {
        ASSERT_TRUE( joined_ );
        for ( int32_t i = 0; i < rounds; i++ ) {
            SendPackets( client_end_ );
            nc_.current_tick = frame_;
            ASSERT_EQ( SUCCESS, ReceivePackets( &nc_ ) );
            SendPackets( &nc_ );
            client_end_->current_tick = frame_++;
            ASSERT_EQ( SUCCESS, ReceivePackets( client_end_ ) );
        }
    }

    const std::vector<ReceivedMessage> &Received() const { return received_; }
    void Forget() { received_.clear(); }
    network_connection_t *End() { return &nc_; }

  private:
    static int32_t Receive( const uint8_t *payload, int32_t size ) {
        ReceivedMessage message;
        message.type = size >= 4 ? (int32_t)MArrayUint8LoadLE( payload, 4 ) : -1;
        message.bytes.assign( payload, payload + size );
        current_->received_.push_back( std::move( message ) );
        return SUCCESS;
    }

    static inline ScriptedServer *current_ = nullptr;
    network_connection_t nc_;
    network_connection_t *client_end_ = nullptr;
    std::vector<ReceivedMessage> received_;
    int32_t frame_ = 0;
    bool joined_ = false;
};

// A scripting world whose server end is joined by a ScriptedClient (client_)
// at set-up. EndGameAndLeave() ends a game in progress as a stopping server
// ends it, empties the sockets the client opened and lets the client's end
// go; TearDown does it before the world's own. A suite that keeps more state
// calls EndGameAndLeave(), then its own tidying, then ScriptingWorld's.
class ClientWorld : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        server.nc.transport_type = fixture_transport_;
        ASSERT_NO_FATAL_FAILURE( client_.Join( [ this ] { Pass(); } ) );
    }

    void TearDown() override {
        EndGameAndLeave();
        ScriptingWorld::TearDown();
    }

    void EndGameAndLeave() {
        if ( world()->state != WORLD_STATE_NONE ) {
            if ( world()->state != WORLD_STATE_SAVING ) {
                EXPECT_EQ( SUCCESS, ServerWorldSaveAndQuit() ) << ErrorText();
            }
            EXPECT_EQ( SUCCESS, InteractiveSocketsStopFinalizeIfNeeded() );
        }
        for ( InteractiveSocket &socket : world()->interactive_sockets ) {
            socket.state = IS_STATE_EMPTY;
            socket.peer_id = -1;
        }
        client_.Leave();
    }

    // The console lines that reached the client in its HUD messages (8):
    // records of 6 int32, a byte and the text (int32 length, then the text
    // and its NUL when not empty); type 1 is a console line.
    std::string ConsoleReceived() const {
        std::string text;
        for ( const ReceivedMessage &m : client_.Received() ) {
            if ( m.type != 8 ) {
                continue;
            }
            const int32_t count = (int32_t)MArrayUint8LoadLE( m.bytes.data() + 4, 4 );
            size_t at = 12;
            for ( int32_t i = 0; i < count && at + 29 <= m.bytes.size(); i++ ) {
                const int32_t type = (int32_t)MArrayUint8LoadLE( m.bytes.data() + at, 4 );
                const int32_t length = (int32_t)MArrayUint8LoadLE( m.bytes.data() + at + 25, 4 );
                at += 29;
                if ( length > 0 ) {
                    if ( type == 1 ) {
                        text.append( (const char *)m.bytes.data() + at, (size_t)length );
                    }
                    at += (size_t)length + 1;
                }
            }
        }
        return text;
    }

    ScriptedClient client_;
};

// The global client, initialised (not created: no window), with its frame's
// defaults and echo off, joined on the memory transport to a ScriptedServer
// (server_); torn down after each test. For suites that drive the client's
// interface and read what reaches the server end.
class ClientWithServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        ClientInit( &client );
        ClientFrameDefaults( &client );
        echo_at_start_ = client.ui_state.echo;
        client.ui_state.echo = 0;
        ASSERT_EQ( SUCCESS, NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                                           MUTEX_CLIENT_TRANSPORT_RING ) );
        server_.Join( &client.connection );
    }
    void TearDown() override {
        server_.Leave();
        ClientDestroy( &client );
        app.debug = 0;
    }

    ScriptedServer server_;
    // The echo a new client starts with, before the suite turned it off.
    uint8_t echo_at_start_ = 0;
};

inline void GameClientUp( int32_t buffer_size = MESSAGE_BUFFER_SIZE ) {
    ClientInit( &client );
    ClientFrameDefaults( &client );
    ASSERT_EQ( SUCCESS, NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                                       MUTEX_CLIENT_TRANSPORT_RING ) );
    ASSERT_EQ( SUCCESS, MessageBufferCreate( &message_buffer, buffer_size ) );
}

inline void GameClientDown() {
    ClientDestroy( &client );
}

// The game's own client (GameClientUp) in place of the scripted one,
// joined to the server of a scripting world: Round() is one client frame
// then one server pass, as the program's main loop and the server thread
// take turns. ToPlaying() takes a new game (the main menu's New game, the
// menu closed) from the first frame to playing,
// the player's own entity found in the window. TearDown ends the game and
// destroys the client before the world goes.
class GameClientWorld : public ClientWorld {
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

    void ToPlaying() {
        ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_CONNECTED; }, 20 ) ) << client.state;
        // The main menu's New game, as its button's native does: the menu
        // closes (a game starting under it would pause).
        ASSERT_EQ( SUCCESS, ClientLoadGame( GAME_MODE_NEW, nullptr ) );
        ASSERT_EQ( SUCCESS, RequestQuitMenu() );
        ASSERT_TRUE( RoundsUntil( [] { return client.state == CLIENT_STATE_PLAYING; }, 1500 ) ) << client.state;
        ASSERT_TRUE( RoundsUntil( [] { return client_world.own_entity_found != 0; }, 50 ) );
    }

    // Every slot of the visible cube of every level in the client's window,
    // by its chunk coordinates of that level (relative to the spawn).
    static void ForEachVisibleSlot( const std::function<void( int32_t x, int32_t y, int32_t z, int32_t level,
                                                               int32_t slot )> &visit ) {
        for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
            int32_t c[ 3 ];
            for ( int32_t a = 0; a < 3; a++ ) {
                c[ a ] = ClientWorldLevelCentre( &client_world.receiver_centre, a, m );
            }
            for ( int32_t z = c[ 2 ] - 3; z <= c[ 2 ] + 3; z++ ) {
                for ( int32_t y = c[ 1 ] - 3; y <= c[ 1 ] + 3; y++ ) {
                    for ( int32_t x = c[ 0 ] - 3; x <= c[ 0 ] + 3; x++ ) {
                        visit( x, y, z, m, ClientWorldReceiverSlot( &client_world, x, y, z, m ) );
                    }
                }
            }
        }
    }

    static int32_t VisibleChunksWithData() {
        int32_t with_data = 0;
        ForEachVisibleSlot( [ & ]( int32_t, int32_t, int32_t, int32_t, int32_t slot ) {
            with_data += slot >= 0 && !( ClientWorldStatusGet( &client_world, slot ) & CHUNK_STATUS_NO_DATA );
        } );
        return with_data;
    }

    bool up_ = false;
    int32_t refused_before_ = 0;
};

// The client's log goes to a file of the test's while it lives.
class ClientLogFile : public TestLogFile {
  public:
    ClientLogFile() : TestLogFile( &client.log_file, "client.log" ) {}
};

// What the chunk meshes are drawn with, as the application's and the
// graphics' creation leave it: the block-form catalogue, and the terrain
// textures with material k's three sub-textures 100 + k (ids no texture
// manager holds: MeshTerrainDown empties them before the client goes).
inline void MeshTerrainUp() {
    MArrayInit( &app.blocks );
    ASSERT_EQ( SUCCESS, CubeDefsCreate() );
    MArrayDestroy( &client.textures_terrain );
    MArrayCreate( &client.textures_terrain, 12, nullptr );
    for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
        const int32_t entry[ 3 ] = { 100 + material, 100 + material, 100 + material };
        ASSERT_EQ( SUCCESS, MArrayAppend( &client.textures_terrain, entry ) );
    }
}

inline void MeshTerrainDown() {
    MArrayDestroy( &client.textures_terrain );
    MArrayInit( &client.textures_terrain );
    CubeDefsDestroy();
}

namespace server_bytes {

// A message as the server lays it out: little-endian fields one by one.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &I32( int32_t v ) {
        for ( int i = 0; i < 4; i++ ) b.push_back( (uint8_t)( (uint32_t)v >> ( 8 * i ) ) );
        return *this;
    }
    Bytes &I16( int16_t v ) {
        b.push_back( (uint8_t)( (uint16_t)v & 0xFF ) );
        b.push_back( (uint8_t)( (uint16_t)v >> 8 ) );
        return *this;
    }
    Bytes &U8( uint8_t v ) {
        b.push_back( v );
        return *this;
    }
    Bytes &F32( float v ) {
        uint32_t bits;
        memcpy( &bits, &v, 4 );
        return I32( (int32_t)bits );
    }
    Bytes &Zeros( int32_t n ) {
        b.insert( b.end(), (size_t)n, 0 );
        return *this;
    }
    Bytes &Append( const Bytes &other ) {
        b.insert( b.end(), other.b.begin(), other.b.end() );
        return *this;
    }
    int32_t size() const { return (int32_t)b.size(); }
};

inline Bytes Message( int32_t type ) {
    Bytes m;
    m.I32( type );
    return m;
}

// Position reset: radius 3 and hysteresis 1 on every axis, then the centre of
// level 0 and the offsets of levels 1 to 6.
inline Bytes PositionReset( const int32_t centre[ 3 ], const int32_t offsets[ 6 ][ 3 ], int32_t radius = 3,
                     int32_t hysteresis = 1 ) {
    Bytes m = Message( SERVER_MESSAGE_POSITION_RESET );
    m.I32( radius ).I32( radius ).I32( radius ).I32( hysteresis ).I32( hysteresis ).I32( hysteresis );
    m.I32( centre[ 0 ] ).I32( centre[ 1 ] ).I32( centre[ 2 ] );
    for ( int32_t l = 0; l < 6; l++ ) {
        m.I32( offsets[ l ][ 0 ] ).I32( offsets[ l ][ 1 ] ).I32( offsets[ l ][ 2 ] );
    }
    return m;
}

inline Bytes Chunk( int32_t x, int32_t y, int32_t z, int32_t level, int32_t block ) {
    Bytes m = Message( SERVER_MESSAGE_EYE_SENSOR );
    m.I32( x ).I32( y ).I32( z ).I32( level );
    for ( int32_t i = 0; i < CLIENT_CHUNK_BLOCKS; i++ ) m.I32( block );
    return m;
}

// A visible entity record of 92 bytes.
inline Bytes Entity( int16_t cx, int16_t cy, int16_t cz, int32_t index, int32_t selector, float x, float y, float z ) {
    Bytes r;
    r.F32( x ).F32( y ).F32( z ).Zeros( 44 );
    r.I32( 1 ).I32( 0 ).I32( selector );
    r.I16( cx ).I16( cy ).I16( cz ).I16( 0 ).I32( index ).U8( selector != 0 ? 1 : 0 ).Zeros( 3 );
    r.I32( 0 ).I32( 0 );
    EXPECT_EQ( 92, r.size() );
    return r;
}

inline Bytes Eid( int16_t cx, int16_t cy, int16_t cz, int32_t index, uint8_t stable ) {
    Bytes r;
    r.I16( cx ).I16( cy ).I16( cz ).I16( 0 ).I32( index ).U8( stable ).Zeros( 3 );
    return r;
}

inline Bytes Array( int32_t element_size, const std::vector<Bytes> &elements ) {
    Bytes a;
    a.I32( (int32_t)elements.size() ).I32( element_size );
    for ( const Bytes &e : elements ) a.Append( e );
    return a;
}

struct EntitiesMessage {
    int32_t self_idx = -1;
    int16_t target[ 4 ] = { 0, 0, 0, 0 };
    int32_t target_index = -1;
    uint8_t target_stable = 0;
    int32_t highlight = 0;
    int32_t highlight_chunk[ 3 ] = { 0, 0, 0 };
    std::vector<Bytes> primitives, removed_volatile, removed_stable, removed_chunks, visible;

    Bytes Build() const {
        Bytes m = Message( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR );
        m.I32( 7 ).I32( 0 );  // tick
        m.I32( self_idx ).F32( 0.1f ).F32( 1.5f ).F32( 0.1f );
        m.I16( target[ 0 ] ).I16( target[ 1 ] ).I16( target[ 2 ] ).I16( target[ 3 ] ).I32( target_index );
        m.U8( target_stable ).Zeros( 3 );
        m.I32( 0 ).I32( highlight ).I32( highlight_chunk[ 0 ] ).I32( highlight_chunk[ 1 ] ).I32( highlight_chunk[ 2 ] );
        m.F32( 12.5f );
        m.I16( 100 ).I16( 200 ).I32( 300 );
        EXPECT_EQ( 76, m.size() );
        m.Append( Array( HIGHLIGHT_PRIMITIVE_SIZE, primitives ) );
        m.Append( Array( VIRTUAL_ENTITY_SIZE, {} ) );
        m.Append( Array( EID_SIZE, removed_volatile ) );
        m.Append( Array( EID_SIZE, removed_stable ) );
        m.Append( Array( 8, removed_chunks ) );
        m.Append( Array( ENTITY_RECORD_SIZE, visible ) );
        return m;
    }
};

}  // namespace server_bytes
