// The mesh builder's intake of chunk messages: the record buffer's append
// rule, whole chunks and block updates written into the builder's copy of
// the window, the dirty marks on the changed chunks and their neighbours,
// the end of the join and the ready step on the main thread, and records
// the builder refuses. Passes run here on the test's thread
// (ClientChunkUpdateBuild); the rebuild steps are stand-ins that count
// their calls and leave the dirty words to be read. Records are appended
// as the receiver appends them (AddMessageToBuffer): what the builder
// checks, it checks on its own. What the client sends is read on a
// server-role end (ScriptedServer).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "c_client_world.h"
#include "c_console.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_stable_renderer.h"
#include "cs_network.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

using namespace server_bytes;

int32_t rebuilds = 0;
int32_t mega_rebuilds = 0;
int32_t CountRebuild( void ) {
    rebuilds++;
    return SUCCESS;
}
int32_t CountMegaRebuild( void ) {
    mega_rebuilds++;
    return SUCCESS;
}

std::vector<std::pair<int32_t, int32_t>> warps;
void RecordWarp( int32_t x, int32_t y ) {
    warps.emplace_back( x, y );
}

class ChunkIntake : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        app.debug = 0;
        ASSERT_NO_FATAL_FAILURE( GameClientUp() );
        server_.Join( &client.connection );
        log_path_ = TestTempDir() + "/client.log";
        client.log_file = fopen( log_path_.c_str(), "wb" );
        ASSERT_NE( nullptr, client.log_file );
        rebuilds = 0;
        mega_rebuilds = 0;
        warps.clear();
        MeshBuilderSetRebuildSteps( CountRebuild, CountMegaRebuild );
        MeshBuilderSetCursorWarp( RecordWarp );
    }
    void TearDown() override {
        MeshBuilderSetRebuildSteps( nullptr, nullptr );
        MeshBuilderSetCursorWarp( nullptr );
        server_.Leave();
        fclose( client.log_file );
        client.log_file = nullptr;
        GameClientDown();
    }

    // A game joined at centre (0, 0, 0), every offset 0: radius 3 and
    // hysteresis 1, so positions -4..4 on each axis of every level.
    void Join( int32_t state ) {
        const int32_t centre[ 3 ] = { 0, 0, 0 };
        const int32_t offsets[ 6 ][ 3 ] = {};
        client.state = CLIENT_STATE_PREJOINING;
        const Bytes reset = PositionReset( centre, offsets );
        ASSERT_EQ( SUCCESS, ClientInterpretMessage( reset.b.data(), reset.size() ) );
        ASSERT_EQ( CLIENT_STATE_JOINING, client.state.load() );
        client.state = state;
        Sent();
    }
    // As though every slot had its data: all words clean.
    static void AllClean() {
        for ( int32_t s = 0; s < client_world.slot_count; s++ ) ClientWorldStatusSet( &client_world, s, 0 );
    }
    static void Append( const Bytes &m ) {
        bool dropped = true;
        ASSERT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, m.b.data(), m.size(), &dropped ) );
        ASSERT_FALSE( dropped );
    }
    static void Pass() { ASSERT_EQ( SUCCESS, ClientChunkUpdateBuild() ) << ErrorText(); }
    static int32_t Slot( int32_t x, int32_t y, int32_t z, int32_t level = 0 ) {
        return ClientWorldWorkerSlot( &client_world, x, y, z, level );
    }
    static int32_t Word( int32_t x, int32_t y, int32_t z, int32_t level = 0 ) {
        return ClientWorldStatusGet( &client_world, Slot( x, y, z, level ) );
    }
    static int32_t Block( int32_t x, int32_t y, int32_t z, int32_t index ) {
        return ClientWorldChunkBlocks( &client_world, Slot( x, y, z ) )[ index ];
    }
    static Bytes Updates( const std::vector<std::vector<int32_t>> &updates ) {
        Bytes m = Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR );
        m.I32( (int32_t)updates.size() );
        for ( const std::vector<int32_t> &u : updates ) {
            for ( int32_t v : u ) m.I32( v );
        }
        return m;
    }
    std::vector<std::vector<uint8_t>> Sent() {
        server_.Pump( 3 );
        std::vector<std::vector<uint8_t>> sent;
        for ( const ReceivedMessage &message : server_.Received() ) sent.push_back( message.bytes );
        server_.Forget();
        return sent;
    }
    std::string Log() {
        fflush( client.log_file );
        return TestReadFile( log_path_ );
    }
    static size_t Count( const std::string &text, const std::string &what ) {
        size_t n = 0;
        for ( size_t at = text.find( what ); at != std::string::npos; at = text.find( what, at + 1 ) ) n++;
        return n;
    }
    // Every visible chunk of one level, block value 40 + level.
    static void AppendLevel( int32_t level ) {
        for ( int32_t z = -3; z <= 3; z++ ) {
            for ( int32_t y = -3; y <= 3; y++ ) {
                for ( int32_t x = -3; x <= 3; x++ ) {
                    Append( Chunk( x, y, z, level, 40 + level ) );
                }
            }
        }
    }

    ScriptedServer server_;
    std::string log_path_;
};

// --- Append -------------------------------------------------------------------

TEST_F( ChunkIntake, TheAreaTakesExactlyItsSizeAndARefreshNeverWaits ) {
    Join( CLIENT_STATE_PLAYING );
    // One record of 4 + 19,999,996 bytes fills the area to the byte.
    Bytes filler = Message( 9 );
    filler.Zeros( MESSAGE_BUFFER_SIZE - 8 );
    ASSERT_EQ( MESSAGE_BUFFER_SIZE - 4, filler.size() );
    Append( filler );
    EXPECT_EQ( MESSAGE_BUFFER_SIZE, message_buffer.used );
    // Seven bytes free: a refresh needs eight and is dropped at once.
    MessageBufferPurge( &message_buffer );
    Bytes shorter = Message( 9 );
    shorter.Zeros( MESSAGE_BUFFER_SIZE - 15 );
    Append( shorter );
    ASSERT_EQ( MESSAGE_BUFFER_SIZE - 7, message_buffer.used );
    const uint8_t refresh[ 4 ] = { 6, 0, 0, 0 };
    bool dropped = false;
    ASSERT_EQ( SUCCESS, AddMessageToBuffer( &message_buffer, refresh, 4, &dropped ) );
    EXPECT_TRUE( dropped );
    EXPECT_EQ( MESSAGE_BUFFER_SIZE - 7, message_buffer.used );
    // A whole chunk that does not fit waits for a pass, then lands whole.
    AllClean();
    Append( Chunk( 1, 0, 0, 0, 21 ) );
    EXPECT_EQ( 4 + EYE_SENSOR_SIZE, message_buffer.used );
    Pass();
    EXPECT_EQ( 21, Block( 1, 0, 0, 4095 ) );
}

// --- Marks --------------------------------------------------------------------

TEST_F( ChunkIntake, BlockUpdatesMarkTheirChunkAndTheNeighboursTheyTouch ) {
    struct Row {
        int32_t index;
        std::vector<std::vector<int32_t>> marked;  // x, y, z, word
    };
    // x = i & 15, y = (i >> 4) & 15, z = i >> 8.
    const Row rows[] = {
        { 0, { { -1, 0, 0, 0x02 }, { 0, -1, 0, 0x08 }, { 0, 0, -1, 0x20 } } },
        { 4095, { { 1, 0, 0, 0x01 }, { 0, 1, 0, 0x04 }, { 0, 0, 1, 0x10 } } },
        { 273, {} },
        { 15, { { 1, 0, 0, 0x01 }, { 0, -1, 0, 0x08 }, { 0, 0, -1, 0x20 } } },
        { 3840, { { -1, 0, 0, 0x02 }, { 0, -1, 0, 0x08 }, { 0, 0, 1, 0x10 } } },
        { 240, { { -1, 0, 0, 0x02 }, { 0, 1, 0, 0x04 }, { 0, 0, -1, 0x20 } } },
    };
    Join( CLIENT_STATE_PLAYING );
    for ( const Row &row : rows ) {
        AllClean();
        Append( Updates( { { 0, 0, 0, 0, row.index, 77 } } ) );
        Pass();
        EXPECT_EQ( 77, Block( 0, 0, 0, row.index ) ) << row.index;
        EXPECT_EQ( 0x7F, Word( 0, 0, 0 ) ) << row.index;
        int32_t marked = 0;
        for ( int32_t s = 0; s < client_world.slot_count; s++ ) marked += ClientWorldStatusGet( &client_world, s ) != 0;
        EXPECT_EQ( 1 + (int32_t)row.marked.size(), marked ) << row.index;
        for ( const std::vector<int32_t> &m : row.marked ) {
            EXPECT_EQ( m[ 3 ], Word( m[ 0 ], m[ 1 ], m[ 2 ] ) ) << row.index << " at " << m[ 0 ] << m[ 1 ] << m[ 2 ];
        }
    }
    // At the window's edge the neighbour outside is skipped.
    AllClean();
    Append( Updates( { { 4, 0, 0, 0, 15, 5 } } ) );
    Pass();
    EXPECT_EQ( 0x7F, Word( 4, 0, 0 ) );
    EXPECT_EQ( 0x08, Word( 4, -1, 0 ) );
    EXPECT_EQ( 0x20, Word( 4, 0, -1 ) );
    // Chunk coordinates count by their low 16 bits: x = INT32_MIN is chunk
    // 0, and the step to its x- neighbour wraps instead of overflowing.
    AllClean();
    Append( Chunk( INT32_MIN, 0, 0, 0, 4 ) );
    Pass();
    EXPECT_EQ( 4, Block( 0, 0, 0, 0 ) );
    EXPECT_EQ( 0x02, Word( -1, 0, 0 ) );
    EXPECT_EQ( 0x01, Word( 1, 0, 0 ) );
}

TEST_F( ChunkIntake, AChunkWithoutDataIgnoresUpdatesUntilItsWholeChunkComes ) {
    Join( CLIENT_STATE_PLAYING );
    AllClean();
    const int32_t empty = Slot( 2, 0, 0 );
    ClientWorldStatusSet( &client_world, empty, CHUNK_NO_DATA );
    Append( Updates( { { 2, 0, 0, 0, 0, 9 } } ) );
    Pass();
    EXPECT_EQ( CHUNK_NO_DATA, Word( 2, 0, 0 ) );
    EXPECT_EQ( 1, Block( 2, 0, 0, 0 ) ) << "blocks are 1 until data comes";
    EXPECT_EQ( 0, Word( 1, 0, 0 ) );
    // A whole chunk, then an update to it in the same pass: the update wins.
    Append( Chunk( 2, 0, 0, 0, 5 ) );
    Append( Updates( { { 2, 0, 0, 0, 17, 99 } } ) );
    Pass();
    EXPECT_EQ( 99, Block( 2, 0, 0, 17 ) );
    EXPECT_EQ( 5, Block( 2, 0, 0, 16 ) );
    EXPECT_EQ( 0x7F, Word( 2, 0, 0 ) );
    // A whole chunk marks all six neighbours; one without data keeps that.
    AllClean();
    ClientWorldStatusSet( &client_world, Slot( 1, 0, 0 ), CHUNK_NO_DATA );
    Append( Chunk( 0, 0, 0, 0, 3 ) );
    Pass();
    EXPECT_EQ( 0x7F, Word( 0, 0, 0 ) );
    EXPECT_EQ( 0x101, Word( 1, 0, 0 ) );
    EXPECT_EQ( 0x02, Word( -1, 0, 0 ) );
    EXPECT_EQ( 0x04, Word( 0, 1, 0 ) );
    EXPECT_EQ( 0x08, Word( 0, -1, 0 ) );
    EXPECT_EQ( 0x10, Word( 0, 0, 1 ) );
    EXPECT_EQ( 0x20, Word( 0, 0, -1 ) );
}

// --- Joining ------------------------------------------------------------------

TEST_F( ChunkIntake, TheJoinEndsAtTheLastSlotAndTheFrameSendsReadyOnce ) {
    Join( CLIENT_STATE_JOINING );
    EXPECT_EQ( 2401, client_world.joining_chunk_count );
    // A chunk twice, chunks outside the window (of any size) and a pass
    // before the end: none of it counts twice or ends the join early.
    Append( Chunk( 0, 0, 0, 0, 7 ) );
    Append( Chunk( 9, 0, 0, 0, 7 ) );
    Bytes odd = Chunk( 0, 0, 12, 1, 7 );
    odd.b.pop_back();
    Append( odd );
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) AppendLevel( m );
    Pass();
    EXPECT_EQ( 2401, message_buffer.joined_chunks );
    EXPECT_EQ( 0, message_buffer.dropped_records.load() );
    EXPECT_EQ( CLIENT_STATE_RENDERING, client.state.load() );
    EXPECT_EQ( 1u, Count( ConsoleText(), "joined. Rendering... " ) );
    EXPECT_EQ( 1, rebuilds ) << "the pass that ends the join builds";
    EXPECT_EQ( 1, mega_rebuilds );
    EXPECT_EQ( 45, ClientWorldChunkBlocks( &client_world, Slot( -3, 2, 1, 5 ) )[ 17 ] );
    EXPECT_EQ( 40, Block( 0, 0, 0, 0 ) ) << "the later chunk of a slot wins";
    EXPECT_TRUE( Sent().empty() ) << "the ready goes from the frame";

    client.realtime_input.pitch_delta = 3.5f;
    client.realtime_input.yaw_delta = -2.0f;
    client.screen_ref.width = 1200;
    client.screen_ref.height = 675;
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() ) << ErrorText();
    EXPECT_EQ( CLIENT_STATE_READY, client.state.load() );
    std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_EQ( 1u, sent.size() );
    EXPECT_EQ( ( std::vector<uint8_t>{ 4, 0, 0, 0 } ), sent[ 0 ] );
    EXPECT_EQ( 1u, Count( ConsoleText(), "done. Waiting for server...\n" ) );
    EXPECT_EQ( 0.0f, client.realtime_input.pitch_delta );
    EXPECT_EQ( 0.0f, client.realtime_input.yaw_delta );
    ASSERT_EQ( 1u, warps.size() );
    EXPECT_EQ( 600, warps[ 0 ].first );
    EXPECT_EQ( 337, warps[ 0 ].second );
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() );
    EXPECT_TRUE( Sent().empty() );
    EXPECT_EQ( 1u, warps.size() );

    // Playing: a chunk is stored and marked, never counted.
    client.state = CLIENT_STATE_PLAYING;
    Append( Chunk( 1, 1, 1, 0, 8 ) );
    Pass();
    EXPECT_EQ( 8, Block( 1, 1, 1, 0 ) );
    EXPECT_EQ( 2401, message_buffer.joined_chunks );
}

TEST_F( ChunkIntake, ARepeatedSlotDoesNotEndTheJoinEarly ) {
    Join( CLIENT_STATE_JOINING );
    // 2,400 slots and one of them twice: 2,401 chunks, still joining.
    Append( Chunk( 0, 0, 0, 0, 7 ) );
    for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS - 1; m++ ) AppendLevel( m );
    for ( int32_t z = -3; z <= 3; z++ ) {
        for ( int32_t y = -3; y <= 3; y++ ) {
            for ( int32_t x = -3; x <= 3; x++ ) {
                if ( x != 3 || y != 3 || z != 3 ) Append( Chunk( x, y, z, 6, 46 ) );
            }
        }
    }
    Pass();
    EXPECT_EQ( 2400, message_buffer.joined_chunks );
    EXPECT_EQ( CLIENT_STATE_JOINING, client.state.load() );
    EXPECT_EQ( 0, rebuilds ) << "nothing is built while joining";
    Append( Chunk( 3, 3, 3, 6, 46 ) );
    Pass();
    EXPECT_EQ( CLIENT_STATE_RENDERING, client.state.load() );
}

TEST_F( ChunkIntake, ARefusedReadyWaitsAndGoesOnceLater ) {
    Join( CLIENT_STATE_RENDERING );
    // Every outgoing slot of the client's end taken.
    const uint8_t filler[ 4 ] = { 99, 0, 0, 0 };
    int32_t taken = 0;
    while ( StartLongTransmission( &client.connection, filler, 4, TRANSMISSION_PRIORITY_NORMAL ) == SUCCESS ) {
        taken++;
        ASSERT_LE( taken, NETWORK_OUTGOING_SLOTS );
    }
    Append( Message( MESH_MESSAGE_REFRESH ) );
    Pass();
    ASSERT_EQ( SUCCESS, ClientChunkUpdateRun() ) << ErrorText();
    EXPECT_EQ( CLIENT_STATE_READY, client.state.load() ) << "a refusal is not fatal";
    int32_t ready = 0;
    for ( int32_t round = 0; round < 50 && ready == 0; round++ ) {
        ASSERT_EQ( SUCCESS, ClientSendPending() );
        for ( const std::vector<uint8_t> &m : Sent() ) ready += m == std::vector<uint8_t>{ 4, 0, 0, 0 };
    }
    for ( int32_t round = 0; round < 5; round++ ) {
        ASSERT_EQ( SUCCESS, ClientSendPending() );
        for ( const std::vector<uint8_t> &m : Sent() ) ready += m == std::vector<uint8_t>{ 4, 0, 0, 0 };
    }
    EXPECT_EQ( 1, ready );
}

// --- Refresh and empty passes -------------------------------------------------

TEST_F( ChunkIntake, ARefreshRebuildsOutsideTheJoinAndAnEmptyPassOnlyFollows ) {
    struct Row {
        int32_t state;
        int32_t rebuilds;
    };
    const Row rows[] = { { CLIENT_STATE_PLAYING, 1 }, { CLIENT_STATE_PAUSED, 1 }, { CLIENT_STATE_JOINING, 0 } };
    Join( CLIENT_STATE_PLAYING );
    for ( const Row &row : rows ) {
        rebuilds = 0;
        mega_rebuilds = 0;
        client.state = row.state;
        Append( Message( MESH_MESSAGE_REFRESH ) );
        Pass();
        EXPECT_EQ( row.rebuilds, rebuilds ) << row.state;
        EXPECT_EQ( row.rebuilds, mega_rebuilds ) << row.state;
    }
    // Nothing buffered: the window follows the receiver's centre, no rebuild.
    rebuilds = 0;
    client.state = CLIENT_STATE_PLAYING;
    ClientWorldShiftWindow( &client_world, 2, 0, 0, true );
    Pass();
    EXPECT_EQ( 0, rebuilds );
    EXPECT_EQ( 2, client_world.worker_centre.c[ 0 ][ 0 ] );
    EXPECT_EQ( CLIENT_STATE_PLAYING, client.state.load() );
}

// --- Refusals -------------------------------------------------------------------

TEST_F( ChunkIntake, DamagedRecordsAreDroppedWholeWithOneLogLine ) {
    struct Row {
        const char *what;
        int32_t state;
        Bytes message;
        const char *line;  // kind, size and reason as the log gives them
    };
    Bytes short_chunk = Message( SERVER_MESSAGE_EYE_SENSOR ).I32( 0 ).I32( 0 ).I32( 0 );
    short_chunk.Zeros( 3 );
    Bytes chunk_16403 = Chunk( 0, 0, 0, 0, 6 );
    chunk_16403.b.pop_back();
    Bytes wrapping = Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( 178956971 ).Zeros( 8 );
    Bytes tiny;
    tiny.U8( 0 ).U8( 0 );
    // A good update first: nothing of a record is written before it is
    // checked whole.
    const std::vector<int32_t> good = { 0, 0, 0, 0, 5, 77 };
    const char *const kUpdateLevel = "kind 2, 56 bytes: a block update with a level outside 0..6";
    const char *const kBlockIndex = "kind 2, 56 bytes: a block update with a block index outside 0..4095";
    const Row rows[] = {
        { "kind 0 of 19 bytes", CLIENT_STATE_JOINING, short_chunk, "kind 0, 19 bytes: shorter than a whole chunk's header" },
        { "chunk level 7", CLIENT_STATE_JOINING, Chunk( 0, 0, 0, 7, 6 ), "kind 0, 16404 bytes: a level outside 0..6" },
        { "chunk level -1", CLIENT_STATE_PLAYING, Chunk( 0, 0, 0, -1, 6 ), "kind 0, 16404 bytes: a level outside 0..6" },
        { "update level 7", CLIENT_STATE_PLAYING, Updates( { good, { 0, 0, 0, 7, 5, 78 } } ), kUpdateLevel },
        { "update level -1", CLIENT_STATE_PLAYING, Updates( { good, { 0, 0, 0, -1, 5, 78 } } ), kUpdateLevel },
        { "block 4096", CLIENT_STATE_PLAYING, Updates( { good, { 0, 0, 0, 0, 4096, 78 } } ), kBlockIndex },
        { "block -1", CLIENT_STATE_PLAYING, Updates( { good, { 0, 0, 0, 0, -1, 78 } } ), kBlockIndex },
        { "nb_updates -1", CLIENT_STATE_PLAYING, Message( SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR ).I32( -1 ),
          "kind 2, 8 bytes: a negative count of block updates" },
        { "1 update in 40 bytes", CLIENT_STATE_PLAYING, Updates( { good } ).Zeros( 8 ), "kind 2, 40 bytes: a count of block updates that disagrees with the size" },
        { "178,956,971 updates in 16 bytes", CLIENT_STATE_PLAYING, wrapping, "kind 2, 16 bytes: a count of block updates that disagrees with the size" },
        { "block updates of 7 bytes", CLIENT_STATE_PLAYING, Message( 2 ).Zeros( 3 ), "kind 2, 7 bytes: shorter than the block updates' header" },
        { "kind 9", CLIENT_STATE_PLAYING, Message( 9 ).Zeros( 20 ), "kind 9, 24 bytes: a kind the mesh builder does not know" },
        { "a 16,403-byte chunk in the window", CLIENT_STATE_JOINING, chunk_16403, "kind 0, 16403 bytes: a whole chunk not of 16404 bytes" },
        { "shorter than its kind", CLIENT_STATE_PLAYING, tiny, "kind -1, 2 bytes: shorter than its kind" },
    };
    Join( CLIENT_STATE_PLAYING );
    for ( const Row &row : rows ) {
        AllClean();
        ClientWorldChunkBlocks( &client_world, Slot( 0, 0, 0 ) )[ 5 ] = 1;
        client.state = row.state;
        const int32_t dropped = message_buffer.dropped_records.load();
        const int32_t joined = message_buffer.joined_chunks;
        const std::string line = std::string( "Chunk message dropped: " ) + row.line + ".\n";
        const size_t lines = Count( Log(), "Chunk message dropped" );
        const size_t these = Count( Log(), line );
        Append( row.message );
        // A good chunk behind it still lands: nothing else is lost.
        Append( Chunk( 3, 3, 3, 0, 12 ) );
        Pass();
        EXPECT_EQ( dropped + 1, message_buffer.dropped_records.load() ) << row.what;
        const std::string log = Log();
        EXPECT_EQ( lines + 1, Count( log, "Chunk message dropped" ) ) << row.what;
        EXPECT_EQ( these + 1, Count( log, line ) ) << row.what << "\n" << log;
        EXPECT_EQ( 1, Block( 0, 0, 0, 5 ) ) << row.what;
        EXPECT_EQ( 0, Word( 0, 0, 0 ) ) << row.what;
        EXPECT_EQ( 12, Block( 3, 3, 3, 0 ) ) << row.what;
        ClientWorldChunkBlocks( &client_world, Slot( 3, 3, 3 ) )[ 0 ] = 1;
        EXPECT_EQ( joined + ( row.state == CLIENT_STATE_JOINING ? 1 : 0 ), message_buffer.joined_chunks ) << row.what;
        EXPECT_EQ( 0, message_buffer.used );
        if ( message_buffer.joined_slots != nullptr ) {
            memset( message_buffer.joined_slots, 0, (size_t)message_buffer.joined_slots_size );
        }
        message_buffer.joined_chunks = 0;
    }
}

// A record is judged by the client's state when it arrived: the message
// interpretation refuses what that state does not take (a whole chunk
// outside a join or a game, a block change while not playing), and a record
// it let in is written whatever state the pass finds, as a pause or a stop
// later in the same frame leaves it. Only the join's count looks at the
// state, and counts only while joining.
TEST_F( ChunkIntake, ARecordLetInIsWrittenWhateverStateThePassFinds ) {
    struct Row {
        const char *what;
        int32_t state;  // when the pass walks the record
        bool whole_chunk;
        int32_t value;
        int32_t counted;
    };
    const Row rows[] = {
        { "block change, then a pause", CLIENT_STATE_PAUSED, false, 61, 0 },
        { "block change, then a stop", CLIENT_STATE_CONNECTED, false, 62, 0 },
        { "block change, then a new game's loading", CLIENT_STATE_PREJOINING, false, 63, 0 },
        { "whole chunk, then a pause", CLIENT_STATE_PAUSED, true, 64, 0 },
        { "whole chunk, then a stop", CLIENT_STATE_CONNECTED, true, 65, 0 },
        { "whole chunk of a join its pass has ended", CLIENT_STATE_RENDERING, true, 66, 0 },
        { "whole chunk while joining", CLIENT_STATE_JOINING, true, 67, 1 },
    };
    Join( CLIENT_STATE_PLAYING );
    for ( const Row &row : rows ) {
        AllClean();
        std::fill_n( ClientWorldChunkBlocks( &client_world, Slot( 2, -1, 0 ) ), CLIENT_CHUNK_BLOCKS, 40 );
        const int32_t dropped = message_buffer.dropped_records.load();
        const int32_t joined = message_buffer.joined_chunks;
        const size_t lines = Count( Log(), "Chunk message dropped" );
        if ( row.whole_chunk ) {
            Append( Chunk( 2, -1, 0, 0, row.value ) );
        } else {
            Append( Updates( { { 2, -1, 0, 0, 5, row.value } } ) );
        }
        client.state = row.state;
        Pass();
        EXPECT_EQ( row.value, Block( 2, -1, 0, 5 ) ) << row.what;
        EXPECT_EQ( row.whole_chunk ? row.value : 40, Block( 2, -1, 0, 6 ) ) << row.what;
        EXPECT_EQ( CHUNK_DIRTY_ALL_BLOCKS, Word( 2, -1, 0 ) ) << row.what;
        EXPECT_EQ( dropped, message_buffer.dropped_records.load() ) << row.what;
        EXPECT_EQ( lines, Count( Log(), "Chunk message dropped" ) ) << row.what;
        EXPECT_EQ( joined + row.counted, message_buffer.joined_chunks ) << row.what;
        EXPECT_EQ( 0, message_buffer.used ) << row.what;
        message_buffer.ready_requested.store( 0 );
    }
}

}  // namespace
