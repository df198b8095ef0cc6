// The memory transport: ring records, offsets, wrap-around, full and empty
// rings, datagrams written in two parts and read in place, publication in
// bursts, and a writer and a reader on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_network_transport_memory.h"
#include "test_support.h"

namespace {

constexpr int32_t kRing = MEMORY_SEND_BUFFER_SIZE;
// Mutex 19 has no user in the game; the tests' reader-only records use it.
constexpr int32_t kSpareMutex = 19;

#define EXPECT_FATAL( statement, pattern ) EXPECT_EXIT( statement, ::testing::ExitedWithCode( 1 ), pattern )

std::vector<uint8_t> Pattern( int32_t size, uint32_t seed ) {
    std::vector<uint8_t> bytes( (size_t)size );
    // The seed goes through a multiply-and-add before the xorshift steps, so neighbouring seeds
    // such as consecutive datagram indices give unrelated byte streams; the same (size, seed)
    // always gives the same bytes, which lets the reader rebuild what the writer sent.
    uint32_t x = seed * 0x9E3779B9u + 0x7F4A7C15u;
    for ( int32_t i = 0; i < size; i++ ) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[ (size_t)i ] = (uint8_t)x;
    }
    return bytes;
}

// Each test gets a fresh writer that owns the ring and a reader that only points at it, so the
// offsets and the full flag checked below are always the writer's fields.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        NetworkTransportMemoryInit( &writer );
        NetworkTransportMemoryInit( &reader );
        ASSERT_EQ( NetworkTransportMemoryCreate( &writer, MUTEX_CLIENT_TRANSPORT_RING ), SUCCESS );
        // The reader only reads the writer's ring: it needs a peer, no ring.
        reader.peer = &writer;
        reader.peer_mutex = writer.mutex;
    }
    // Only the writer is destroyed, because the reader was never given a ring of its own and holds
    // only a pointer to the writer.
    void TearDown() override { NetworkTransportMemoryDestroy( &writer ); }

    int32_t Send( const std::vector<uint8_t> &datagram ) {
        return NetworkTransportMemorySendDatagram( &writer, datagram.data(), (int32_t)datagram.size() );
    }
    // The default capacity of 8192 is above the largest datagram the tests send (4092 bytes), so
    // only the death test trips the capacity check; the buffer is shrunk to the returned size,
    // which is 0 when nothing is waiting.
    std::vector<uint8_t> Receive( int32_t capacity = 8192 ) {
        std::vector<uint8_t> buffer( (size_t)capacity );
        int32_t size = NetworkTransportMemoryReceiveDatagram( &reader, buffer.data(), capacity );
        buffer.resize( (size_t)size );
        return buffer;
    }
    // head equal to tail means either empty or full; the full flag tells the two apart, so both
    // conditions are needed here.
    bool Empty() const { return writer.head == writer.tail && !writer.full; }

    network_transport_memory_t writer;
    network_transport_memory_t reader;
};

TEST_F( TransportTest, CreateGivesAnEmptyUnconnectedRingAndDestroyReleasesIt ) {
    EXPECT_NE( writer.buffer, nullptr );
    EXPECT_EQ( writer.head, 0 );
    EXPECT_EQ( writer.tail, 0 );
    EXPECT_EQ( writer.full, 0 );
    EXPECT_EQ( writer.mutex, MUTEX_CLIENT_TRANSPORT_RING );
    EXPECT_EQ( writer.peer, nullptr );
    EXPECT_EQ( writer.peer_mutex, -1 );

    network_transport_memory_t other;
    NetworkTransportMemoryInit( &other );
    ASSERT_EQ( NetworkTransportMemoryCreate( &other, MUTEX_SERVER_TRANSPORT_RING ), SUCCESS );
    NetworkTransportMemoryDestroy( &other );
    EXPECT_EQ( other.buffer, nullptr );
    EXPECT_EQ( other.mutex, -1 );
    EXPECT_EQ( other.peer_mutex, -1 );
    // After the first destroy the buffer is null and the mutex is -1, and a second call must leave
    // it that way.
    NetworkTransportMemoryDestroy( &other );  // a second teardown is harmless
    EXPECT_EQ( other.buffer, nullptr );
}

TEST_F( TransportTest, EmptyRingGivesNothing ) {
    EXPECT_TRUE( Receive().empty() );
    network_transport_memory_t unconnected;
    NetworkTransportMemoryInit( &unconnected );
    uint8_t buffer[ 16 ];
    // A reader with no peer returns 0, just as an empty ring does, rather than failing.
    EXPECT_EQ( NetworkTransportMemoryReceiveDatagram( &unconnected, buffer, 16 ), 0 ) << "no peer yet";
}

TEST_F( TransportTest, FiveByteDatagramLeavesBothOffsetsAtTwelve ) {
    std::vector<uint8_t> datagram = { 1, 2, 3, 4, 5 };
    ASSERT_EQ( Send( datagram ), SUCCESS );
    // A record is a 4-byte size word followed by the datagram padded to a multiple of 4: 4 + 5
    // rounded up to 8 gives 12.
    EXPECT_EQ( writer.head, 12 );
    EXPECT_EQ( writer.tail, 0 );
    uint32_t size_word;
    memcpy( &size_word, writer.buffer, 4 );
    EXPECT_EQ( size_word, 5u );
    EXPECT_EQ( Receive(), datagram );
    EXPECT_EQ( writer.head, 12 );
    EXPECT_EQ( writer.tail, 12 );
    EXPECT_TRUE( Empty() );
}

struct PlacementCase {
    const char *name;
    // Setting head and tail to the same value with full cleared puts an empty ring anywhere, so
    // each case can begin near the ring's end.
    int32_t start;         // head = tail = start on an empty ring
    int32_t size;
    int32_t bytes_at;      // ring offset of the datagram's first byte
    int32_t end_offset;    // head and tail after the round trip
};

// For example, at kRing - 8 with 10 bytes, the size word fills kRing - 8 to kRing - 4, the
// datagram starts at kRing - 4 with 4 bytes before the end and 6 after it, and padding to 12 ends
// the record at 8. In the long case a 4096-byte record from kRing - 100 ends at 3996.
const PlacementCase placement_cases[] = {
    { "record at the ring start", 0, 5, 4, 12 },
    { "datagram straddling the ring end is split and read back intact", kRing - 8, 10, kRing - 4, 8 },
    { "size word in the last 4 bytes puts the datagram at offset 0", kRing - 4, 5, 0, 8 },
    { "datagram ending exactly at the ring end wraps head to 0", kRing - 12, 8, kRing - 8, 0 },
    { "padding reaching the ring end wraps head to 0", kRing - 12, 5, kRing - 8, 0 },
    { "long datagram wrapping far into the start", kRing - 100, 4092, kRing - 96, 3996 },
};

TEST_F( TransportTest, RecordsArePlacedAndWrappedAsLaidOut ) {
    for ( const PlacementCase &c : placement_cases ) {
        SCOPED_TRACE( c.name );
        writer.head = writer.tail = c.start;
        writer.full = 0;
        std::vector<uint8_t> datagram = Pattern( c.size, (uint32_t)c.start );
        ASSERT_EQ( Send( datagram ), SUCCESS );
        EXPECT_EQ( writer.head, c.end_offset );
        EXPECT_FALSE( writer.full );
        // Only the first byte is checked in place; Receive below checks the rest, including the
        // part that wraps to the ring's start.
        EXPECT_EQ( writer.buffer[ c.bytes_at ], datagram[ 0 ] ) << "first byte where the layout puts it";
        EXPECT_EQ( Receive(), datagram );
        EXPECT_EQ( writer.tail, c.end_offset );
        EXPECT_TRUE( Empty() );
    }
}

TEST_F( TransportTest, ExactFillSetsFullAndRefusesUntilRead ) {
    // 256 records of 4 + 4,092 bytes fill the 1 MB ring exactly.
    std::vector<std::vector<uint8_t>> sent;
    for ( int32_t i = 0; i < 256; i++ ) {
        sent.push_back( Pattern( 4092, (uint32_t)i ) );
        ASSERT_EQ( Send( sent.back() ), SUCCESS ) << i;
    }
    EXPECT_TRUE( writer.full );
    EXPECT_EQ( writer.head, writer.tail );
    EXPECT_FALSE( Empty() ) << "head = tail with full set is a full ring, not an empty one";
    // A refused send returns 1, not SUCCESS, and leaves the ring as it was.
    EXPECT_EQ( Send( { 1 } ), 1 ) << "a full ring refuses even one byte";

    EXPECT_EQ( Receive(), sent[ 0 ] );
    EXPECT_FALSE( writer.full ) << "reading clears full";
    // Reading one 4096-byte record frees exactly the room one more 4092-byte datagram needs, and
    // it is queued behind the other 255, so it comes back last.
    ASSERT_EQ( Send( sent[ 0 ] ), SUCCESS ) << "the freed record's room is usable again";
    for ( int32_t i = 1; i < 256; i++ ) {
        ASSERT_EQ( Receive(), sent[ (size_t)i ] ) << i;
    }
    EXPECT_EQ( Receive(), sent[ 0 ] );
    EXPECT_TRUE( Empty() );
}

TEST_F( TransportTest, TooLittleRoomRefusesWhileEarlierDatagramsStayReadable ) {
    std::vector<std::vector<uint8_t>> sent;
    for ( int32_t i = 0; i < 255; i++ ) {
        sent.push_back( Pattern( 4092, (uint32_t)i ) );
        ASSERT_EQ( Send( sent.back() ), SUCCESS );
    }
    // 255 records of 4096 bytes use 1,044,480 bytes, and this one takes 4 + 4000 more, leaving 92
    // of the 1,048,576.
    sent.push_back( Pattern( 4000, 999 ) );
    ASSERT_EQ( Send( sent.back() ), SUCCESS );  // 92 bytes are left
    EXPECT_EQ( Send( Pattern( 100, 1 ) ), 1 ) << "needs 104 bytes";
    EXPECT_EQ( Send( Pattern( 89, 1 ) ), 1 ) << "needs 96 bytes with its padding";
    EXPECT_FALSE( writer.full );
    sent.push_back( Pattern( 88, 2 ) );
    ASSERT_EQ( Send( sent.back() ), SUCCESS ) << "needs exactly the 92 bytes left";
    EXPECT_TRUE( writer.full );
    for ( const std::vector<uint8_t> &datagram : sent ) {
        ASSERT_EQ( Receive(), datagram );
    }
    EXPECT_TRUE( Empty() );
}

TEST_F( TransportTest, ManyLapsKeepOrderContentAndAlignment ) {
    // Uneven sizes and an uneven read rhythm move the offsets to every
    // alignment case over several laps of the ring.
    int32_t written = 0, read = 0;
    int64_t bytes_through = 0;
    uint32_t rng = 12345;
    // The loop runs until five rings' worth of datagram bytes have been accepted, so head and tail
    // each wrap several times.
    while ( bytes_through < 5 * (int64_t)kRing ) {
        rng = rng * 1664525u + 1013904223u;
        // The sizes run from 1 to 4092, covering every padding remainder and records up to the
        // 4096 bytes that still fit.
        int32_t size = 1 + (int32_t)( ( rng >> 8 ) % 4092 );
        if ( Send( Pattern( size, (uint32_t)written ) ) == SUCCESS ) {
            written++;
            bytes_through += size;
        }
        // The reader skips about one turn in three, but always reads when the ring is full;
        // otherwise a full ring would refuse every send and the loop would never finish.
        if ( ( rng >> 4 ) % 3 != 0 || writer.full ) {
            std::vector<uint8_t> got = Receive();
            if ( !got.empty() ) {
                ASSERT_EQ( got, Pattern( (int32_t)got.size(), (uint32_t)read ) ) << "datagram " << read;
                read++;
            }
        }
        // Every record length is a multiple of 4, so both offsets must stay 4-aligned after every
        // step.
        ASSERT_EQ( writer.head % 4, 0 );
        ASSERT_EQ( writer.tail % 4, 0 );
    }
    for ( std::vector<uint8_t> got = Receive(); !got.empty(); got = Receive() ) {
        ASSERT_EQ( got, Pattern( (int32_t)got.size(), (uint32_t)read ) );
        read++;
    }
    EXPECT_EQ( read, written );
    EXPECT_TRUE( Empty() );
}

TEST_F( TransportTest, WriterAndReaderOnTwoThreads ) {
    constexpr int32_t kCount = 20000;
    std::atomic<bool> writer_done{ false };
    std::thread writing( [ & ] {
        for ( int32_t i = 0; i < kCount; ) {
            int32_t size = 1 + ( i * 37 ) % 4092;
            std::vector<uint8_t> datagram = Pattern( size, (uint32_t)i );
            // Datagrams of 4 bytes or more carry their index in their first four bytes, so a
            // datagram lost or reordered shows up as a wrong index; shorter ones copy nothing.
            memcpy( datagram.data(), &i, size >= 4 ? 4 : 0 );
            if ( NetworkTransportMemorySendDatagram( &writer, datagram.data(), size ) == SUCCESS ) {
                i++;
            } else {
                std::this_thread::yield();
            }
        }
        writer_done = true;
    } );
    int32_t received = 0;
    // 4092 bytes is the largest size the writer produces, so the capacity check never fails here.
    std::vector<uint8_t> buffer( 4092 );
    while ( received < kCount ) {
        int32_t size = NetworkTransportMemoryReceiveDatagram( &reader, buffer.data(), 4092 );
        if ( size == 0 ) {
            std::this_thread::yield();
            continue;
        }
        // The reader works out the expected size from its own count, which holds only if datagrams
        // arrive in the order they were sent.
        ASSERT_EQ( size, 1 + ( received * 37 ) % 4092 );
        std::vector<uint8_t> expected = Pattern( size, (uint32_t)received );
        memcpy( expected.data(), &received, size >= 4 ? 4 : 0 );
        ASSERT_TRUE( memcmp( buffer.data(), expected.data(), (size_t)size ) == 0 ) << "datagram " << received;
        received++;
    }
    writing.join();
    EXPECT_TRUE( writer_done );
    EXPECT_TRUE( Empty() );
}

// --- Datagrams in two parts, read in place, published in bursts -------------------

struct PartsCase {
    const char *name;
    int32_t start;        // head = tail = start on an empty ring
    int32_t first_size;   // bytes of the datagram before the ring's end, as the reader sees them
    int32_t second_size;  // bytes continuing at the ring's start
    int32_t end_offset;   // head and tail once written, read and published
};

// A 16-byte header and a 100-byte body: 116 bytes, a record of 120.
const PartsCase parts_cases[] = {
    { "record at the ring start", 0, 116, 0, 120 },
    { "body split by the ring's end", kRing - 24, 20, 96, 96 },
    { "header ends exactly at the ring's end, body at its start", kRing - 20, 16, 100, 100 },
    { "header itself split by the ring's end", kRing - 12, 8, 108, 108 },
    { "size word in the ring's last 4 bytes: the datagram whole at 0", kRing - 4, 116, 0, 116 },
    { "datagram ending exactly at the ring's end", kRing - 120, 116, 0, 0 },
};

TEST_F( TransportTest, TwoPartDatagramIsOneRecordReadInPlace ) {
    std::vector<uint8_t> header = Pattern( 16, 1 ), body = Pattern( 100, 2 );
    std::vector<uint8_t> whole = header;
    whole.insert( whole.end(), body.begin(), body.end() );
    for ( const PartsCase &c : parts_cases ) {
        SCOPED_TRACE( c.name );
        writer.head = writer.tail = c.start;
        writer.full = 0;
        ASSERT_EQ( NetworkTransportMemoryWriteDatagram( &writer, header.data(), 16, body.data(), 100 ), SUCCESS );
        // WriteDatagram places the record without moving the shared head; only FlushWrites
        // publishes it to the reader.
        EXPECT_EQ( writer.head, c.start ) << "not published before the flush";
        network_datagram_view_t view;
        EXPECT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &view ), 0 ) << "the reader cannot see it yet";
        NetworkTransportMemoryFlushWrites( &writer );
        EXPECT_EQ( writer.head, c.end_offset );

        ASSERT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &view ), 116 );
        EXPECT_EQ( view.first_size, c.first_size );
        EXPECT_EQ( view.second_size, c.second_size );
        // The view points into the ring's own memory, with first_size bytes before the end and
        // second_size bytes at the start, rather than at a copy.
        EXPECT_GE( view.first, writer.buffer ) << "the bytes are read where they lie in the ring";
        EXPECT_LE( view.first + view.first_size, writer.buffer + kRing );
        std::vector<uint8_t> got( view.first, view.first + view.first_size );
        got.insert( got.end(), view.second, view.second + view.second_size );
        EXPECT_EQ( got, whole );
        network_datagram_view_t again;
        ASSERT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &again ), 116 );
        EXPECT_EQ( again.first, view.first ) << "peeking again without a release gives the same datagram";

        // Release marks the record consumed, but tail does not move yet: the room is handed back
        // only when a later peek finds nothing more or FlushReads is called.
        NetworkTransportMemoryReleaseDatagram( &reader );
        EXPECT_EQ( writer.tail, c.start ) << "room goes back at the reader's next look, not at the release";
        EXPECT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &view ), 0 );
        EXPECT_EQ( writer.tail, c.end_offset ) << "the look that found nothing gave the room back";
        EXPECT_TRUE( Empty() );
    }
}

// Each record is 4 + 16 + 4076 = 4096 bytes, so 256 of them cover the ring and head returns to 0
// once published; before that, full is still clear.
TEST_F( TransportTest, BurstFillingTheRingExactlyIsPublishedOnce ) {
    // 256 records of 4 + 16 + 4,076 bytes fill the ring exactly.
    std::vector<uint8_t> header = Pattern( 16, 7 );
    std::vector<std::vector<uint8_t>> bodies;
    for ( int32_t i = 0; i < 256; i++ ) {
        bodies.push_back( Pattern( 4076, (uint32_t)i ) );
        ASSERT_EQ( NetworkTransportMemoryWriteDatagram( &writer, header.data(), 16, bodies.back().data(), 4076 ),
                   SUCCESS )
            << i;
    }
    EXPECT_EQ( writer.head, 0 );
    EXPECT_FALSE( writer.full ) << "nothing published yet";
    // A header with an empty body still needs a 20-byte record, and there is none left. The
    // refusal first published the pending records, which is why full is set afterward.
    EXPECT_EQ( NetworkTransportMemoryWriteDatagram( &writer, header.data(), 16, nullptr, 0 ), 1 )
        << "no room left, published or not";
    EXPECT_TRUE( writer.full ) << "the refusal's look published the burst: head met tail";
    EXPECT_EQ( writer.head, writer.tail );

    for ( int32_t i = 0; i < 256; i++ ) {
        network_datagram_view_t view;
        ASSERT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &view ), 4092 ) << i;
        ASSERT_EQ( view.second_size, 0 );
        ASSERT_TRUE( memcmp( view.first, header.data(), 16 ) == 0 );
        ASSERT_TRUE( memcmp( view.first + 16, bodies[ (size_t)i ].data(), 4076 ) == 0 ) << i;
        NetworkTransportMemoryReleaseDatagram( &reader );
    }
    // All 256 records have been released, but no peek has yet found the ring empty, so tail has
    // not moved and the writer still sees a full ring.
    EXPECT_TRUE( writer.full ) << "the reader has not given the room back yet";
    EXPECT_EQ( Send( { 1 } ), 1 );
    NetworkTransportMemoryFlushReads( &reader );
    EXPECT_FALSE( writer.full );
    EXPECT_TRUE( Empty() );
    EXPECT_EQ( Send( { 1 } ), SUCCESS );
    EXPECT_EQ( Receive(), std::vector<uint8_t>{ 1 } );
}

TEST_F( TransportTest, FlushesWithNothingPendingChangeNothing ) {
    ASSERT_EQ( Send( Pattern( 10, 1 ) ), SUCCESS );
    EXPECT_EQ( Receive(), Pattern( 10, 1 ) );
    // Putting head and tail back to the same place with nothing pending checks that a flush does
    // not mistake head == tail for a ring it has just filled.
    writer.head = writer.tail = 0;  // an empty ring where head = tail must not turn "full"
    NetworkTransportMemoryFlushWrites( &writer );
    NetworkTransportMemoryFlushReads( &reader );
    EXPECT_EQ( writer.head, 0 );
    EXPECT_FALSE( writer.full );
    EXPECT_TRUE( Empty() );
}

TEST_F( TransportTest, BurstsWrittenAndReadInPlaceOnTwoThreads ) {
    // The writer publishes only at the end of each burst (or when it runs out
    // of room), the reader only when its view runs out: neither may see a
    // record before it is whole nor lose one.
    constexpr int32_t kCount = 20000;
    std::thread writing( [ & ] {
        int32_t i = 0;
        while ( i < kCount ) {
            // Bursts of 1 to 37 datagrams change how many unpublished records build up before each
            // flush.
            int32_t burst = 1 + i % 37;
            for ( int32_t b = 0; b < burst && i < kCount; b++ ) {
                uint8_t header[ 16 ];
                memcpy( header, &i, 4 );
                memset( header + 4, 0x5A, 12 );
                // Body sizes run from 0 to 4076, so records grow up to 4096 bytes and some
                // datagrams are a bare header.
                int32_t body_size = ( i * 53 ) % 4077;
                std::vector<uint8_t> body = Pattern( body_size, (uint32_t)i );
                if ( NetworkTransportMemoryWriteDatagram( &writer, header, 16, body.data(), body_size ) != SUCCESS ) {
                    // On a refusal the burst ends early with i unchanged: the flush below
                    // publishes what was written, and the same datagram is retried next turn.
                    break;
                }
                i++;
            }
            NetworkTransportMemoryFlushWrites( &writer );
            std::this_thread::yield();
        }
    } );
    int32_t received = 0;
    while ( received < kCount ) {
        network_datagram_view_t view;
        int32_t size = NetworkTransportMemoryPeekDatagram( &reader, &view );
        if ( size == 0 ) {
            std::this_thread::yield();
            continue;
        }
        // The bytes are copied out of the ring before the release, so the checks below run on data
        // taken while the record was still held.
        std::vector<uint8_t> got( view.first, view.first + view.first_size );
        got.insert( got.end(), view.second, view.second + view.second_size );
        NetworkTransportMemoryReleaseDatagram( &reader );
        int32_t body_size = ( received * 53 ) % 4077;
        ASSERT_EQ( size, 16 + body_size ) << "datagram " << received;
        int32_t index;
        memcpy( &index, got.data(), 4 );
        ASSERT_EQ( index, received );
        std::vector<uint8_t> body = Pattern( body_size, (uint32_t)received );
        ASSERT_TRUE( std::equal( body.begin(), body.end(), got.begin() + 16 ) ) << "datagram " << received;
        received++;
        // Without this periodic FlushReads, room would return only when a peek finds nothing, and
        // the writer could stall for long stretches.
        if ( received % 101 == 0 ) {
            NetworkTransportMemoryFlushReads( &reader );
        }
    }
    writing.join();
    network_datagram_view_t view;
    EXPECT_EQ( NetworkTransportMemoryPeekDatagram( &reader, &view ), 0 );
    EXPECT_TRUE( Empty() );
}

TEST_F( TransportTest, NetworksConnectCrossLinksBothEnds ) {
    network_connection_t client, server;
    NetworkInit( &client );
    NetworkInit( &server );
    client.transport_type = NETWORK_TRANSPORT_MEMORY;
    client.transport.mutex = MUTEX_CLIENT_TRANSPORT_RING;
    server.transport_type = NETWORK_TRANSPORT_MEMORY;
    server.transport.mutex = MUTEX_SERVER_TRANSPORT_RING;
    // Connecting gives each end a pointer to the other's transport and the mutex number of the
    // other's ring, so each end reads the ring its peer writes.
    NetworksConnect( &server, &client );
    EXPECT_EQ( server.transport.peer, &client.transport );
    EXPECT_EQ( server.transport.peer_mutex, MUTEX_CLIENT_TRANSPORT_RING );
    EXPECT_EQ( client.transport.peer, &server.transport );
    EXPECT_EQ( client.transport.peer_mutex, MUTEX_SERVER_TRANSPORT_RING );
}

// --- Broken invariants ----------------------------------------------------------

TEST_F( TransportTest, BrokenInvariantsAreFatal ) {
    // The threadsafe style runs each death statement in a freshly started copy of the test program
    // instead of a plain fork, which is safer in a process that has started threads.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    ASSERT_EQ( Send( Pattern( 100, 1 ) ), SUCCESS );
    // The waiting record holds 100 bytes and the reader offers 99, so the receive stops the
    // process instead of cutting the datagram short.
    EXPECT_FATAL( Receive( 99 ), "capacity" ) << "a record larger than the reader's buffer";
    uint8_t byte = 0;
    EXPECT_FATAL( NetworkTransportMemorySendDatagram( &writer, &byte, 0 ), "size > 0" ) << "an empty datagram";

    network_transport_memory_t corrupt;
    NetworkTransportMemoryInit( &corrupt );
    ASSERT_EQ( NetworkTransportMemoryCreate( &corrupt, kSpareMutex ), SUCCESS );
    // With head at 8 and the first 8 bytes zeroed, the reader finds a record at offset 0 whose
    // size word is 0.
    corrupt.head = 8;  // a record whose size word is 0
    memset( corrupt.buffer, 0, 8 );
    network_transport_memory_t corrupt_reader;
    NetworkTransportMemoryInit( &corrupt_reader );
    corrupt_reader.peer = &corrupt;
    corrupt_reader.peer_mutex = kSpareMutex;
    uint8_t buffer[ 64 ];
    EXPECT_FATAL( NetworkTransportMemoryReceiveDatagram( &corrupt_reader, buffer, 64 ), "size_word > 0" )
        << "a record of size 0";
    NetworkTransportMemoryDestroy( &corrupt );

    network_connection_t client, server;
    NetworkInit( &client );
    NetworkInit( &server );
    server.transport_type = NETWORK_TRANSPORT_MEMORY;
    // Only the server end is set to the memory transport; the client keeps the transport
    // NetworkInit gave it, and connecting them is fatal.
    EXPECT_FATAL( NetworksConnect( &server, &client ), "nc_client->transport_type == NETWORK_TRANSPORT_MEMORY" )
        << "a client end on another transport";
}

}  // namespace
