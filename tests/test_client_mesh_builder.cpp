// The frame and the mesh builder on worker 0's own thread, without a server
// and without graphics: chunk messages appended by the main thread (mutex
// 8), the builder following the receiver's window (mutex 9) and draining
// the buffer, the entity lists changed by the main thread and the marked
// stable entities read by the builder (mutex 11). The joined count, the
// rendering state and the ready message come back to the main thread's
// frame. This program also runs under ThreadSanitizer, which must stay
// silent. What the client sends is read on a server-role end.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_client_world.h"
#include "c_console.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

using namespace server_bytes;

// Radius 1 and hysteresis 1: a window of 5 x 5 x 5 positions per level, and
// 3 x 3 x 3 x 7 = 189 chunks to join.
constexpr int32_t kRadius = 1;
constexpr int32_t kHysteresis = 1;
constexpr int32_t kJoinChunks = 189;

// A block value that names its chunk: level, x, y, z as decimal digits.
int32_t ValueOf( int32_t x, int32_t y, int32_t z, int32_t level ) {
    return ( level + 1 ) * 10000 + ( x + 50 ) * 100 + ( y + 5 ) * 10 + ( z + 5 );
}

// Where the builder's pass stops once, right after it has followed the
// receiver's window and before it walks the records: it says so, and waits
// for the test (the main thread) to let it go on.
struct PassGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool reached = false;
    bool released = false;
};
PassGate gate;

void StopAtTheGate( void ) {
    std::unique_lock<std::mutex> lock( gate.mutex );
    if ( !gate.armed ) {
        return;
    }
    gate.armed = false;
    gate.reached = true;
    gate.changed.notify_all();
    gate.changed.wait( lock, [] { return gate.released; } );
}

// The gate armed for the builder's next pass; whatever happens in the test,
// the pass is let go and finishes before the gate is taken out.
class GateHeld {
  public:
    GateHeld() {
        {
            std::lock_guard<std::mutex> lock( gate.mutex );
            gate.armed = true;
            gate.reached = false;
            gate.released = false;
        }
        MeshBuilderSetWindowFollowedStep( StopAtTheGate );
    }
    ~GateHeld() {
        {
            std::lock_guard<std::mutex> lock( gate.mutex );
            gate.armed = false;
        }
        Release();
        MeshBuilderWaitIdle();
        MeshBuilderSetWindowFollowedStep( nullptr );
    }
    // A generous time-out, never a fixed wait.
    bool WaitReached() {
        std::unique_lock<std::mutex> lock( gate.mutex );
        return gate.changed.wait_for( lock, std::chrono::seconds( 120 ), [] { return gate.reached; } );
    }
    void Release() {
        std::lock_guard<std::mutex> lock( gate.mutex );
        gate.released = true;
        gate.changed.notify_all();
    }
};

class MeshBuilderThread : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        if ( workers == nullptr ) {
            ASSERT_EQ( SUCCESS, MWorkerTableCreate() );
            made_workers_ = true;
        }
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        ASSERT_NO_FATAL_FAILURE( MeshTerrainUp() );
        server_.Join( &client.connection );
        ASSERT_EQ( SUCCESS, MeshBuilderStart() );
        ASSERT_TRUE( MeshBuilderThreadRuns() );
    }

    void TearDown() override {
        MeshBuilderStop();
        EXPECT_FALSE( MeshBuilderThreadRuns() );
        server_.Leave();
        MeshTerrainDown();
        GameClientDown();
        if ( made_workers_ ) {
            MWorkerTableDestroy();
        }
    }

    void Feed( const Bytes &m ) {
        const int32_t refused = client_refused_messages;
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( m.b.data(), m.size() ) ) << ErrorText();
        ASSERT_EQ( refused, client_refused_messages ) << "type " << m.b[ 0 ] << " was refused";
    }

    // The frame's step: what the builder's runs left is acted on, the
    // builder is woken and the frame goes on without waiting for it.
    void Frame() { ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() ) << ErrorText(); }

    // Frames until done() holds; a generous time-out, never a fixed wait.
    bool FramesUntil( const std::function<bool()> &done ) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds( 120 );
        while ( !done() && std::chrono::steady_clock::now() < give_up ) {
            Frame();
            if ( HasFatalFailure() ) {
                return false;
            }
            std::this_thread::yield();
        }
        return done();
    }

    // The client's messages on the wire, in order.
    std::vector<std::vector<uint8_t>> Sent() {
        server_.Pump( 3 );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) sent.push_back( message.bytes );
        server_.Forget();
        return sent;
    }

    // The builder has run once more after everything fed so far.
    void Settle() {
        MeshBuilderWaitIdle();
        Frame();
        MeshBuilderWaitIdle();
    }

    // The joined window at centre (0, 0, 0), every visible chunk's blocks
    // naming it, and the game started: the builder idle.
    void JoinAndPlay() {
        const int32_t centre[ 3 ] = { 0, 0, 0 };
        const int32_t offsets[ 6 ][ 3 ] = {};
        client.state = CLIENT_STATE_PREJOINING;
        ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
        for ( int32_t m = 0; m < 7; m++ ) {
            for ( int32_t z = -1; z <= 1; z++ ) {
                for ( int32_t y = -1; y <= 1; y++ ) {
                    for ( int32_t x = -1; x <= 1; x++ ) {
                        ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, m, ValueOf( x, y, z, m ) ) ) );
                    }
                }
            }
        }
        ASSERT_TRUE( FramesUntil( [] { return client.state == CLIENT_STATE_READY; } ) ) << client.state;
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_START ) ) );
        ASSERT_EQ( CLIENT_STATE_PLAYING, client.state );
        Settle();
        Sent();
    }

    // The buffer's fill, read under its lock (the builder may be draining).
    static int32_t Used() {
        MutexLock( MUTEX_MESH_BUILDER_BUFFER );
        const int32_t used = message_buffer.used;
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
        return used;
    }

    static Bytes BlockUpdate( int32_t x, int32_t y, int32_t z, int32_t level, int32_t block, int32_t value ) {
        return Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 1 ).I32( x ).I32( y ).I32( z ).I32( level ).I32( block ).I32( value );
    }

    static int32_t Stat( int32_t slot ) { return ClientWorldStatusGet( &client_world, slot ); }

    static int32_t BlockAt( int32_t x, int32_t y, int32_t z, int32_t level, int32_t block ) {
        const int32_t slot = ClientWorldReceiverSlot( &client_world, x, y, z, level );
        return slot < 0 ? -1 : ClientWorldChunkBlocks( &client_world, slot )[ block ];
    }

    ScriptedServer server_;
    bool made_workers_ = false;
};

TEST_F( MeshBuilderThread, JoinPlayAndWalkWithTheBuilderOnItsOwnThread ) {
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    client.state = CLIENT_STATE_PREJOINING;
    ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
    ASSERT_EQ( CLIENT_STATE_JOINING, client.state );
    ASSERT_EQ( 125, client_world.level_slot_count );
    ASSERT_EQ( kJoinChunks, client_world.joining_chunk_count );

    // The join: the visible chunks of every level, a frame after every 16,
    // while the builder drains on its own thread.
    int32_t fed = 0;
    for ( int32_t m = 0; m < 7; m++ ) {
        for ( int32_t z = -1; z <= 1; z++ ) {
            for ( int32_t y = -1; y <= 1; y++ ) {
                for ( int32_t x = -1; x <= 1; x++ ) {
                    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, m, ValueOf( x, y, z, m ) ) ) );
                    if ( ++fed % 16 == 0 ) {
                        ASSERT_NO_FATAL_FAILURE( Frame() );
                    }
                }
            }
        }
    }
    EXPECT_EQ( kJoinChunks, fed );
    ASSERT_TRUE( FramesUntil( [] { return client.state == CLIENT_STATE_READY; } ) ) << client.state;
    EXPECT_EQ( "loaded.\nJoining... joined. Rendering... done. Waiting for server...\n", ConsoleText() );
    const std::vector<std::vector<uint8_t>> joined = Sent();
    ASSERT_EQ( 2u, joined.size() ) << "the join, then the ready, once each";
    EXPECT_EQ( ( std::vector<uint8_t>{ 3, 0, 0, 0 } ), joined[ 0 ] );
    EXPECT_EQ( ( std::vector<uint8_t>{ 4, 0, 0, 0 } ), joined[ 1 ] );
    Settle();
    for ( int32_t m = 0; m < 7; m++ ) {
        EXPECT_EQ( ValueOf( -1, 1, 0, m ), BlockAt( -1, 1, 0, m, 4095 ) ) << "level " << m;
        EXPECT_EQ( ValueOf( 1, -1, 1, m ), BlockAt( 1, -1, 1, m, 0 ) ) << "level " << m;
    }

    // Playing: the player walks +x a chunk at a time. Each step the main
    // thread re-centres its window and changes a stable entity (marking the
    // slot for the builder and posting a refresh under mutex 11), then the
    // 5 x 5 face that entered level 0 arrives with a block change at the
    // player's chunk; the builder follows on its thread.
    ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_START ) ) );
    ASSERT_EQ( CLIENT_STATE_PLAYING, client.state );
    const int32_t steps = 12;
    for ( int32_t step = 1; step <= steps; step++ ) {
        EntitiesMessage e;
        e.self_idx = 0;
        e.visible = { Entity( (int16_t)step, 0, 0, 1, 0, 8.0f, 2.0f, 8.0f ),
                      Entity( (int16_t)step, 0, 0, 100 + step, 1, 4.0f, 0.0f, 4.0f ) };
        if ( step > 1 ) {
            e.removed_stable = { Eid( (int16_t)( step - 1 ), 0, 0, 100 + step - 1, 1 ) };
        }
        ASSERT_NO_FATAL_FAILURE( Feed( e.Build() ) );
        const int32_t face = step + kRadius + kHysteresis;
        for ( int32_t z = -2; z <= 2; z++ ) {
            for ( int32_t y = -2; y <= 2; y++ ) {
                ASSERT_NO_FATAL_FAILURE( Feed( Chunk( face, y, z, 0, ValueOf( face, y, z, 0 ) ) ) );
                fed++;
            }
            ASSERT_NO_FATAL_FAILURE( Frame() );
        }
        ASSERT_NO_FATAL_FAILURE( Feed(
            Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 1 ).I32( step ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 7 ).I32( 500 + step ) ) );
        ASSERT_NO_FATAL_FAILURE( Frame() );
    }
    EXPECT_EQ( kJoinChunks + steps * 25, fed );
    Settle();

    // The builder's window caught up with the receiver's, and every level-0
    // position holds the chunk that the last five faces brought.
    EXPECT_EQ( steps, client_world.receiver_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( steps, client_world.worker_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( steps - 1, client_world.bounds[ 0 ].min[ 0 ] );
    for ( int32_t x = steps - 2; x <= steps + 2; x++ ) {
        for ( int32_t z = -2; z <= 2; z++ ) {
            for ( int32_t y = -2; y <= 2; y++ ) {
                const int32_t slot = ClientWorldReceiverSlot( &client_world, x, y, z, 0 );
                ASSERT_GE( slot, 0 );
                EXPECT_EQ( 0, Stat( slot ) & CHUNK_STATUS_NO_DATA ) << x << " " << y << " " << z;
                EXPECT_EQ( ValueOf( x, y, z, 0 ), ClientWorldChunkBlocks( &client_world, slot )[ 100 ] ) << x << " " << y << " " << z;
            }
        }
    }
    // The block changes of the steps whose chunk is still in view.
    for ( int32_t step = steps - 2; step <= steps; step++ ) {
        EXPECT_EQ( 500 + step, BlockAt( step, 0, 0, 0, 7 ) ) << step;
    }
    // The builder read the stable entities it was told of and took every mark.
    const int32_t own = ClientWorldReceiverSlot( &client_world, steps, 0, 0, 0 );
    EXPECT_EQ( own, client_entities.own_slot );
    EXPECT_EQ( 1, client_entities.stable_entity_count );
    EXPECT_EQ( 1, MonsterListEntry( own )->list_stable.nb_elements );
    // Every step's but the second: chunk (2, 0, 0) lay in the margin at the
    // join and never got its data, and a chunk without data is not built.
    // The column at x = 2 never comes (the faces sent are the margin's), so
    // the player's chunk is built only on the steps whose neighbours in view
    // all have data, and steps a pass takes together are built once.
    EXPECT_GE( message_buffer.stable_records_read.load(), 1 ) << "the stable entity baked into its chunk's mesh";
    // Every mark in view is taken. A mark on a chunk of the window's margin
    // (the player walked off it while its change was on the way) waits
    // there until the chunk is in view again, so the margin is not counted.
    int32_t marked = 0;
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
        int32_t c[ 3 ];
        for ( int32_t a = 0; a < 3; a++ ) {
            c[ a ] = ClientWorldLevelCentre( &client_world.receiver_centre, a, m );
        }
        for ( int32_t z = c[ 2 ] - kRadius; z <= c[ 2 ] + kRadius; z++ ) {
            for ( int32_t y = c[ 1 ] - kRadius; y <= c[ 1 ] + kRadius; y++ ) {
                for ( int32_t x = c[ 0 ] - kRadius; x <= c[ 0 ] + kRadius; x++ ) {
                    const int32_t slot = ClientWorldReceiverSlot( &client_world, x, y, z, m );
                    ASSERT_GE( slot, 0 ) << x << " " << y << " " << z << " level " << m;
                    marked += ( Stat( slot ) & CHUNK_STATUS_STABLE_ENTITIES_CHANGED ) ? 1 : 0;
                }
            }
        }
    }
    EXPECT_EQ( 0, marked );
    EXPECT_EQ( 0, message_buffer.used );
    EXPECT_TRUE( Sent().empty() ) << "nothing more after the ready";
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
}

// The join waits for the visible chunks, each slot once, whatever else
// comes: a chunk the server sent before the player came here (it lies in the
// window's margin, or outside it), or a second copy of a visible chunk. With
// a pass after every chunk the count must not reach the total one chunk
// early, which would end the join and refuse the last visible chunk; with
// one pass for all it must not step over the total, which would keep the
// client joining for ever. Each row is a new join of the same window.
TEST_F( MeshBuilderThread, TheJoinCountsEachVisibleSlotOnceWhateverElseComes ) {
    struct Row {
        const char *what;
        std::vector<std::array<int32_t, 4>> before;  // x, y, z, level fed before the visible chunks
        bool pass_each;
    };
    const Row rows[] = {
        { "a margin chunk first, one pass for all", { { 2, 0, 0, 0 } }, false },
        { "a margin chunk first, a pass after every chunk", { { 2, 0, 0, 0 } }, true },
        { "a coarser level's margin chunk first, a pass after every chunk", { { -1, 2, -2, 4 } }, true },
        { "a visible chunk twice, a pass after every chunk", { { 0, 0, 0, 0 } }, true },
        { "a visible chunk twice and a margin chunk, one pass for all", { { 1, 1, 1, 6 }, { -2, -2, -2, 3 } }, false },
        { "a chunk outside the window first, one pass for all", { { 5, 0, 0, 0 } }, false },
    };
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    int32_t join = 0;
    for ( const Row &row : rows ) {
        join++;
        // Every chunk of this join names it, so that what a join before left
        // in a slot is told apart.
        const int32_t mark = 1000000 * join;
        client.state = CLIENT_STATE_PREJOINING;
        ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
        ASSERT_EQ( CLIENT_STATE_JOINING, client.state ) << row.what;
        for ( const std::array<int32_t, 4> &c : row.before ) {
            ASSERT_NO_FATAL_FAILURE( Feed( Chunk( c[ 0 ], c[ 1 ], c[ 2 ], c[ 3 ], 7 + mark ) ) );
            if ( row.pass_each ) {
                Settle();
            }
        }
        int32_t fed = 0;
        for ( int32_t m = 0; m < 7; m++ ) {
            for ( int32_t z = -1; z <= 1; z++ ) {
                for ( int32_t y = -1; y <= 1; y++ ) {
                    for ( int32_t x = -1; x <= 1; x++ ) {
                        if ( ++fed == kJoinChunks ) {
                            EXPECT_EQ( CLIENT_STATE_JOINING, client.state ) << row.what << ": the join ended early";
                        }
                        ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, m, ValueOf( x, y, z, m ) + mark ) ) ) << row.what;
                        if ( row.pass_each ) {
                            Settle();
                        }
                    }
                }
            }
        }
        if ( !row.pass_each ) {
            // The builder was not woken while the chunks came (they fit its
            // buffer): this is the pass that takes them all.
            ASSERT_NO_FATAL_FAILURE( Frame() );
            MeshBuilderWaitIdle();
        }
        EXPECT_EQ( kJoinChunks, message_buffer.joined_chunks ) << row.what;
        EXPECT_NE( CLIENT_STATE_JOINING, client.state ) << row.what << ": every visible chunk came, still joining";
        ASSERT_TRUE( FramesUntil( [] { return client.state == CLIENT_STATE_READY; } ) ) << row.what << " " << client.state;
        const std::string console = ConsoleText();
        const std::string tail = "Joining... joined. Rendering... done. Waiting for server...\n";
        EXPECT_EQ( tail, console.substr( console.size() >= tail.size() ? console.size() - tail.size() : 0 ) ) << row.what;
        const std::vector<std::vector<uint8_t>> sent = Sent();
        ASSERT_EQ( 2u, sent.size() ) << row.what << ": the join, then the ready, once each";
        EXPECT_EQ( ( std::vector<uint8_t>{ 3, 0, 0, 0 } ), sent[ 0 ] ) << row.what;
        EXPECT_EQ( ( std::vector<uint8_t>{ 4, 0, 0, 0 } ), sent[ 1 ] ) << row.what;
        // Every visible chunk of this join in its slot, the last one fed too.
        int32_t wrong = 0;
        for ( int32_t m = 0; m < 7; m++ ) {
            for ( int32_t z = -1; z <= 1; z++ ) {
                for ( int32_t y = -1; y <= 1; y++ ) {
                    for ( int32_t x = -1; x <= 1; x++ ) {
                        wrong += BlockAt( x, y, z, m, 100 ) != ValueOf( x, y, z, m ) + mark ? 1 : 0;
                    }
                }
            }
        }
        EXPECT_EQ( 0, wrong ) << row.what << ": visible chunks without this join's blocks";
        EXPECT_EQ( ValueOf( 1, 1, 1, 6 ) + mark, BlockAt( 1, 1, 1, 6, 4095 ) ) << row.what << ": the last chunk";
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_START ) ) );
        Settle();
    }
}

// A chunk that does not fit the buffer waits for the builder's thread to
// drain it; the refresh the main thread posts while it holds the entity
// lists never waits. Nothing wakes the builder here but a chunk that finds
// the buffer full, so its fill is known up to the first wait; after that,
// the builder's passes (one asked for by every try of a waiting chunk) may
// have taken any share of what waits, and only what must hold is asserted.
TEST_F( MeshBuilderThread, AFullBufferWaitsForTheBuildersThread ) {
    MessageBufferDestroy( &message_buffer );
    ASSERT_EQ( SUCCESS, MessageBufferCreate( &message_buffer, 2 * ( 4 + EYE_SENSOR_SIZE ) + 4 ) );
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    client.state = CLIENT_STATE_PREJOINING;
    ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
    // Two chunks fill it (4 bytes stay free), the builder idle since the reset.
    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( -1, -1, 0, 0, ValueOf( -1, -1, 0, 0 ) ) ) );
    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( -1, 0, 0, 0, ValueOf( -1, 0, 0, 0 ) ) ) );
    ASSERT_EQ( 2 * ( 4 + EYE_SENSOR_SIZE ), Used() );
    // The refresh's 8 bytes do not fit: it returns at once, dropped.
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    uint8_t refresh[ 4 ] = { 6, 0, 0, 0 };
    bool dropped = false;
    EXPECT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    EXPECT_TRUE( dropped );
    EXPECT_EQ( 2 * ( 4 + EYE_SENSOR_SIZE ), Used() );
    // The third waits for the builder's thread: it goes in only once a walk
    // has taken the first two, whose blocks are then written.
    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( -1, 1, 0, 0, ValueOf( -1, 1, 0, 0 ) ) ) );
    EXPECT_EQ( ValueOf( -1, -1, 0, 0 ), BlockAt( -1, -1, 0, 0, 4000 ) );
    EXPECT_EQ( ValueOf( -1, 0, 0, 0 ), BlockAt( -1, 0, 0, 0, 4000 ) );
    // Six more, each waiting whenever it finds the buffer full.
    for ( int32_t x = 0; x <= 1; x++ ) {
        for ( int32_t y = -1; y <= 1; y++ ) {
            ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, 0, 0, ValueOf( x, y, 0, 0 ) ) ) );
        }
    }
    Settle();
    for ( int32_t x = -1; x <= 1; x++ ) {
        for ( int32_t y = -1; y <= 1; y++ ) {
            EXPECT_EQ( ValueOf( x, y, 0, 0 ), BlockAt( x, y, 0, 0, 4000 ) ) << x << " " << y;
        }
    }
    EXPECT_EQ( 0, Used() );
    EXPECT_EQ( 9, message_buffer.joined_chunks );
}

// The refresh the main thread posts while it holds the entity lists, into
// a full buffer, while the builder's rebuild waits for those very lists:
// it returns at once, dropped, and the mark it served is rebuilt by a later
// pass (the full buffer's records make that pass rebuild).
TEST_F( MeshBuilderThread, ARefreshIntoAFullBufferNeverWaitsForTheBuilder ) {
    MessageBufferDestroy( &message_buffer );
    ASSERT_EQ( SUCCESS, MessageBufferCreate( &message_buffer, 2 * ( 4 + EYE_SENSOR_SIZE ) + 4 ) );
    const int32_t centre[ 3 ] = { 0, 0, 0 };
    const int32_t offsets[ 6 ][ 3 ] = {};
    client.state = CLIENT_STATE_PREJOINING;
    ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
    client.state = CLIENT_STATE_PLAYING;
    // Level 0's visible chunks, so that a chunk's mesh can be built (its
    // neighbours in view have data): (0, 0, 0) is 5, (1, 0, 0) 6.
    for ( int32_t z = -1; z <= 1; z++ ) {
        for ( int32_t y = -1; y <= 1; y++ ) {
            for ( int32_t x = -1; x <= 1; x++ ) {
                ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, 0, x == 1 && y == 0 && z == 0 ? 6 : 5 ) ) );
            }
        }
    }
    Settle();
    const int32_t a = ClientWorldReceiverSlot( &client_world, 0, 0, 0, 0 );
    const int32_t b = ClientWorldReceiverSlot( &client_world, 1, 0, 0, 0 );
    ASSERT_EQ( 0, Stat( a ) );
    ASSERT_EQ( 0, Stat( b ) );

    const uint8_t refresh[ 4 ] = { 6, 0, 0, 0 };
    bool dropped = true;
    MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
    ClientWorldStatusOr( &client_world, a, CHUNK_DIRTY_STABLE_ENTITIES );
    EXPECT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
    EXPECT_FALSE( dropped );
    const int32_t passes = message_buffer.passes.load();
    Frame();
    // The builder drained the refresh and now waits for the lists.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds( 120 );
    int32_t used = 1;
    while ( used != 0 && std::chrono::steady_clock::now() < give_up ) {
        std::this_thread::yield();
        MutexLock( MUTEX_MESH_BUILDER_BUFFER );
        used = message_buffer.used;
        MutexUnlock( MUTEX_MESH_BUILDER_BUFFER );
    }
    EXPECT_EQ( 0, used );
    // Two chunks fill the buffer; a refresh for a new mark returns, dropped.
    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( -1, 0, 0, 0, 7 ) ) );
    ASSERT_NO_FATAL_FAILURE( Feed( Chunk( 0, 1, 0, 0, 8 ) ) );
    ClientWorldStatusOr( &client_world, b, CHUNK_DIRTY_STABLE_ENTITIES );
    EXPECT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
    EXPECT_TRUE( dropped );
    EXPECT_EQ( passes, message_buffer.passes.load() ) << "the builder's pass still waits for the lists";
    MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
    Settle();
    EXPECT_EQ( 0, Stat( a ) );
    EXPECT_EQ( 0, Stat( b ) ) << "the dropped refresh's mark was rebuilt";
    EXPECT_EQ( 7, BlockAt( -1, 0, 0, 0, 0 ) );
    EXPECT_EQ( 8, BlockAt( 0, 1, 0, 0, 0 ) );
}

// A stop and a new game while the builder still drains the last chunks of
// the game before: the position reset lets it finish before it replaces the
// window's centres, and what still waited is dropped, not counted towards
// the new join.
TEST_F( MeshBuilderThread, ASecondGameWhileTheBuilderIsBusy ) {
    const int32_t offsets[ 6 ][ 3 ] = {};
    constexpr int32_t kGames = 4;
    for ( int32_t game = 0; game < kGames; game++ ) {
        const int32_t cx = 20 * game;
        const int32_t centre[ 3 ] = { cx, 0, 0 };
        client.state = CLIENT_STATE_PREJOINING;
        ASSERT_NO_FATAL_FAILURE( Feed( PositionReset( centre, offsets, kRadius, kHysteresis ) ) );
        ASSERT_EQ( CLIENT_STATE_JOINING, client.state );
        for ( int32_t m = 0; m < 7; m++ ) {
            const int32_t c = ( cx >> m );
            for ( int32_t z = -1; z <= 1; z++ ) {
                for ( int32_t y = -1; y <= 1; y++ ) {
                    for ( int32_t x = c - 1; x <= c + 1; x++ ) {
                        ASSERT_NO_FATAL_FAILURE( Feed( Chunk( x, y, z, m, ValueOf( x, y, z, m ) + 1000000 * game ) ) );
                    }
                }
            }
            ASSERT_NO_FATAL_FAILURE( Frame() );
        }
        ASSERT_TRUE( FramesUntil( [] { return client.state == CLIENT_STATE_READY; } ) ) << client.state;
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_START ) ) );
        if ( game == kGames - 1 ) {
            break;
        }
        // Playing: a burst of chunks, the builder woken on them, and at once
        // the game stops and the next one's position reset arrives.
        for ( int32_t i = 0; i < 60; i++ ) {
            ASSERT_NO_FATAL_FAILURE( Feed( Chunk( 1, i % 3 - 1, 0, 0, 7 ) ) );
            if ( i == 29 ) {
                ASSERT_NO_FATAL_FAILURE( Frame() );
            }
        }
        ASSERT_NO_FATAL_FAILURE( Frame() );
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_STOP ) ) );
        ASSERT_EQ( CLIENT_STATE_CONNECTED, client.state );
        // The stop opened the main menu; its New game closes it (a game
        // that started under it would pause).
        ASSERT_EQ( SUCCESS, QuitMenuActual() );
    }
    Settle();
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state );
    const int32_t last = 20 * ( kGames - 1 );
    EXPECT_EQ( last, client_world.worker_centre.c[ 0 ][ 0 ] );
    for ( int32_t m = 0; m < 7; m++ ) {
        const int32_t c = last >> m;
        EXPECT_EQ( ValueOf( c + 1, 1, -1, m ) + 1000000 * ( kGames - 1 ), BlockAt( c + 1, 1, -1, m, 4095 ) ) << "level " << m;
        EXPECT_EQ( ValueOf( c - 1, 0, 1, m ) + 1000000 * ( kGames - 1 ), BlockAt( c - 1, 0, 1, m, 0 ) ) << "level " << m;
    }
    EXPECT_EQ( kJoinChunks, message_buffer.joined_chunks );
    const std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 2u * kGames, sent.size() ) << "a join and a ready per game";
    for ( size_t i = 0; i < sent.size(); i++ ) {
        EXPECT_EQ( ( std::vector<uint8_t>{ (uint8_t)( i % 2 == 0 ? 3 : 4 ), 0, 0, 0 } ), sent[ i ] ) << i;
    }
}

// The main thread re-centres its window and the face that entered it
// arrives at the one moment that used to lose it: the builder's pass has
// followed the window as it stood and has not yet taken the records. Every
// chunk of the face, and a block change inside it, must land.
TEST_F( MeshBuilderThread, AFaceThatArrivesRightAfterTheBuilderFollowedTheWindowLands ) {
    ASSERT_NO_FATAL_FAILURE( JoinAndPlay() );
    {
        GateHeld held;
        ASSERT_NO_FATAL_FAILURE( Frame() );
        ASSERT_TRUE( held.WaitReached() ) << "the builder's pass never reached the gate";
        // The main thread's next frame while the pass waits there: the player
        // steps into chunk (1, 0, 0), so the window's face at x = 1 + 1 + 1
        // enters (radius 1, margin 1); its 25 chunks come, and a change of
        // block 9 in the one at (3, 0, 0).
        EntitiesMessage e;
        e.self_idx = 0;
        e.visible = { Entity( 1, 0, 0, 1, 0, 8.0f, 2.0f, 8.0f ) };
        ASSERT_NO_FATAL_FAILURE( Feed( e.Build() ) );
        ASSERT_EQ( 1, client_world.receiver_centre.c[ 0 ][ 0 ] );
        for ( int32_t z = -2; z <= 2; z++ ) {
            for ( int32_t y = -2; y <= 2; y++ ) {
                ASSERT_NO_FATAL_FAILURE( Feed( Chunk( 3, y, z, 0, ValueOf( 3, y, z, 0 ) ) ) );
            }
        }
        ASSERT_NO_FATAL_FAILURE( Feed( BlockUpdate( 3, 0, 0, 0, 9, 777 ) ) );
        held.Release();
    }
    // The frames after: the builder catches up.
    Settle();
    EXPECT_EQ( 1, client_world.worker_centre.c[ 0 ][ 0 ] );
    for ( int32_t z = -2; z <= 2; z++ ) {
        for ( int32_t y = -2; y <= 2; y++ ) {
            const int32_t slot = ClientWorldReceiverSlot( &client_world, 3, y, z, 0 );
            ASSERT_GE( slot, 0 );
            EXPECT_EQ( 0, Stat( slot ) & CHUNK_STATUS_NO_DATA ) << y << " " << z;
            EXPECT_EQ( ValueOf( 3, y, z, 0 ), ClientWorldChunkBlocks( &client_world, slot )[ 100 ] ) << y << " " << z;
        }
    }
    EXPECT_EQ( 777, BlockAt( 3, 0, 0, 0, 9 ) ) << "the block change that came behind its chunk";
    EXPECT_EQ( ValueOf( 3, 0, 0, 0 ), BlockAt( 3, 0, 0, 0, 8 ) );
    // What stayed in view kept its data.
    EXPECT_EQ( ValueOf( 1, 1, -1, 0 ), BlockAt( 1, 1, -1, 0, 4095 ) );
    EXPECT_EQ( 0, Used() );
}

// A block change is judged by the state it arrived in: one that came while
// playing still shows when the same frame goes on to pause the game (the
// frame interprets every message before it wakes the builder, so the pass
// finds the game paused whatever the timing), and the server never sends it
// again. Each row: what follows the change in its frame, then the frames
// until the game runs again.
TEST_F( MeshBuilderThread, ABlockChangeFollowedByAPauseInItsFrameShows ) {
    ASSERT_NO_FATAL_FAILURE( JoinAndPlay() );
    struct Row {
        const char *what;
        std::vector<int32_t> same_frame;  // messages after the change, this frame
        std::vector<int32_t> later;       // one frame each, afterwards
        int32_t value;
    };
    const Row rows[] = {
        { "a pause, then a start", { SERVER_MESSAGE_PAUSE }, { SERVER_MESSAGE_START }, 4242 },
        { "a pause and a start", { SERVER_MESSAGE_PAUSE, SERVER_MESSAGE_START }, {}, 4343 },
    };
    for ( const Row &row : rows ) {
        ASSERT_EQ( CLIENT_STATE_PLAYING, client.state ) << row.what;
        ASSERT_NO_FATAL_FAILURE( Feed( BlockUpdate( 0, 0, 0, 0, 7, row.value ) ) );
        for ( int32_t type : row.same_frame ) {
            ASSERT_NO_FATAL_FAILURE( Feed( Message( type ) ) );
        }
        ASSERT_NO_FATAL_FAILURE( Frame() );
        for ( int32_t type : row.later ) {
            MeshBuilderWaitIdle();
            ASSERT_NO_FATAL_FAILURE( Feed( Message( type ) ) );
            ASSERT_NO_FATAL_FAILURE( Frame() );
        }
        Settle();
        EXPECT_EQ( CLIENT_STATE_PLAYING, client.state ) << row.what;
        EXPECT_EQ( row.value, BlockAt( 0, 0, 0, 0, 7 ) ) << row.what;
        EXPECT_EQ( ValueOf( 0, 0, 0, 0 ), BlockAt( 0, 0, 0, 0, 6 ) ) << row.what;
        EXPECT_EQ( 0, Stat( ClientWorldReceiverSlot( &client_world, 0, 0, 0, 0 ) ) ) << row.what << ": rebuilt";
    }
    EXPECT_EQ( 0, message_buffer.dropped_records.load() );
}

// The server ends the game (it removes the player) while a pass has noted
// the records and not walked them yet: the removal empties the buffer, so
// the pass walks nothing of what was there, and does not take what came
// after the removal (a refresh) for what it noted: that waits for the next
// pass.
TEST_F( MeshBuilderThread, ARemovalBetweenNotingAndWalkingTakesTheNotedRecordsAway ) {
    ASSERT_NO_FATAL_FAILURE( JoinAndPlay() );
    ASSERT_NO_FATAL_FAILURE( Feed( BlockUpdate( 0, 0, 0, 0, 7, 999 ) ) );
    {
        GateHeld held;
        ASSERT_NO_FATAL_FAILURE( Frame() );
        ASSERT_TRUE( held.WaitReached() ) << "the builder's pass never reached the gate";
        ASSERT_NO_FATAL_FAILURE( Feed( Message( SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY ).I32( 0 ) ) );
        ASSERT_EQ( CLIENT_STATE_CONNECTED, client.state );
        EXPECT_EQ( 0, Used() );
        const uint8_t refresh[ 4 ] = { MESH_MESSAGE_REFRESH, 0, 0, 0 };
        bool dropped = true;
        MutexLock( MUTEX_CLIENT_ENTITY_LISTS );
        EXPECT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
        MutexUnlock( MUTEX_CLIENT_ENTITY_LISTS );
        EXPECT_FALSE( dropped );
        held.Release();
    }
    // The gated pass is over and nothing has woken the builder since.
    EXPECT_EQ( 8, Used() ) << "the refresh waits for the next pass";
    EXPECT_EQ( ValueOf( 0, 0, 0, 0 ), BlockAt( 0, 0, 0, 0, 7 ) ) << "the removal took the change away";
    Settle();
    EXPECT_EQ( 0, Used() );
    EXPECT_EQ( 0, message_buffer.dropped_records.load() );
}

}  // namespace
