// The reliable message layer: two ends in one process. Subparts and packet
// headers, acknowledgement rounds, resends, in-order delivery, limits on open
// transmissions, the realtime queue, the slot types, and the datagrams that
// break the wire rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_network_transport_memory.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// Mutex 19 has no user in the game; the tests' relay ring uses it.
constexpr int32_t kSpareMutex = 19;

// The layer's fatal checks are expected to end the process with exit code 1. Matching that exact
// code is stricter than EXPECT_DEATH, which accepts any abnormal end. The pattern is a regular
// expression matched against the dying process's error output.
#define EXPECT_FATAL( statement, pattern ) EXPECT_EXIT( statement, ::testing::ExitedWithCode( 1 ), pattern )

typedef std::vector<uint8_t> Bytes;

// Deterministic filler bytes: the seed is mixed into a 32-bit state, and each byte is the low 8
// bits of the state after one xorshift step. The same size and seed give the same bytes, so a test
// can rebuild what was sent, as the realtime test does with Pattern( 16, id ). A size of 0 gives
// an empty vector.
Bytes Pattern( int32_t size, uint32_t seed ) {
    Bytes bytes( (size_t)size );
    uint32_t x = seed * 0x9E3779B9u + 0x7F4A7C15u;
    for ( int32_t i = 0; i < size; i++ ) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[ (size_t)i ] = (uint8_t)x;
    }
    return bytes;
}

// Reads a little-endian 32-bit word at offset, the byte order the layer's datagrams and serialized
// slots are checked in here. The caller must keep offset + 4 within the vector.
uint32_t Word( const Bytes &bytes, size_t offset ) {
    return (uint32_t)bytes[ offset ] | ( (uint32_t)bytes[ offset + 1 ] << 8 ) |
           ( (uint32_t)bytes[ offset + 2 ] << 16 ) | ( (uint32_t)bytes[ offset + 3 ] << 24 );
}

// Appends value as a 4-byte word. The tests compare these words with what Word reads from the
// layer's output, so the two must agree on byte order.
void PutWord( Bytes &bytes, uint32_t value ) {
    PutLE( bytes, value, 4 );
}

// --- Datagram builders, as the wire format lays them out ------------------------

Bytes DataPacket( uint32_t first_word, uint32_t subpart_no, uint32_t total, uint32_t offset, const Bytes &payload ) {
    // Lays out the 16-byte data header as four words, followed by the payload. The words are: the
    // first word (the transmission id, with LONG_TRANSMISSION_BIT for a long transmission and
    // plain for a realtime one), the subpart number, the whole payload size and this subpart's
    // offset. Nothing is checked, which lets the malformed cases build bad headers.
    Bytes d;
    PutWord( d, first_word );
    PutWord( d, subpart_no );
    PutWord( d, total );
    PutWord( d, offset );
    d.insert( d.end(), payload.begin(), payload.end() );
    return d;
}

// Subpart k of a long transmission whose whole payload is `message`.
Bytes Subpart( int32_t id, const Bytes &message, int32_t k ) {
    // Each subpart carries up to MAX_PACKET_PAYLOAD bytes, at an offset of k times that size; the
    // last subpart takes what is left. For a 5,000-byte message, k = 1 gives offset 4,076 and 924
    // bytes. k must be below the subpart count, or the byte count goes negative.
    int32_t offset = k * MAX_PACKET_PAYLOAD;
    int32_t bytes = std::min( MAX_PACKET_PAYLOAD, (int32_t)message.size() - offset );
    Bytes part( message.begin() + offset, message.begin() + offset + bytes );
    return DataPacket( (uint32_t)id | LONG_TRANSMISSION_BIT, (uint32_t)k, (uint32_t)message.size(), (uint32_t)offset,
                       part );
}

// An ack-ack packet: the service mark, its type, the id count and then the ids in the order given,
// repeats included.
Bytes AckAcks( const std::vector<int32_t> &ids ) {
    Bytes d;
    PutWord( d, SERVICE_PACKET_MARK );
    PutWord( d, SERVICE_PACKET_ACK_ACKS );
    PutWord( d, (uint32_t)ids.size() );
    for ( int32_t id : ids ) {
        PutWord( d, (uint32_t)id );
    }
    return d;
}

// One acknowledgement record per id, with the given bit-set words.
Bytes Acks( const std::vector<std::pair<int32_t, std::vector<uint32_t>>> &records ) {
    // Each record is the id followed by MAX_ACK_PER_TRANSMISSION bit words, with short lists
    // padded with zeros. With 24 words a record is 4 + 96 = 100 bytes, the stride the round test
    // walks. An id of -1 goes out as 0xFFFFFFFF, the word the layer writes for a slot holding no
    // transmission.
    Bytes d;
    PutWord( d, SERVICE_PACKET_MARK );
    PutWord( d, SERVICE_PACKET_ACKS );
    for ( const auto &record : records ) {
        PutWord( d, (uint32_t)record.first );
        for ( int32_t w = 0; w < MAX_ACK_PER_TRANSMISSION; w++ ) {
            PutWord( d, w < (int32_t)record.second.size() ? record.second[ (size_t)w ] : 0u );
        }
    }
    return d;
}

// --- What each end's receive callback saw ----------------------------------------

struct Inbox {
    std::vector<Bytes> messages;
    // Kept only to compare with where the layer's bytes lie; it is never read after the callback
    // returns.
    std::vector<const uint8_t *> where;  // where each delivered payload lay
    // While this is above zero, each delivery returns 1 without recording anything and counts it
    // down.
    int32_t fail_next = 0;  // this many next deliveries fail
};
// These are globals because the receive callbacks are plain functions with no context argument;
// SetUp empties both.
Inbox client_inbox, server_inbox;

// A failed delivery records nothing, so the inbox holds only payloads the callback accepted. An
// accepted payload is copied at once, because only its pointer outlives the call.
int32_t Deliver( Inbox &inbox, const uint8_t *payload, int32_t size ) {
    if ( inbox.fail_next > 0 ) {
        inbox.fail_next--;
        return 1;
    }
    inbox.messages.emplace_back( payload, payload + size );
    inbox.where.push_back( payload );
    return SUCCESS;
}
int32_t ClientReceive( const uint8_t *payload, int32_t size ) {
    return Deliver( client_inbox, payload, size );
}
int32_t ServerReceive( const uint8_t *payload, int32_t size ) {
    return Deliver( server_inbox, payload, size );
}

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        client_inbox = Inbox();
        server_inbox = Inbox();
        // Each end is initialised before it is created, since NetworkCreate refuses an end whose
        // transport type is not NETWORK_TRANSPORT_NONE.
        NetworkInit( &client );
        NetworkInit( &server );
        ASSERT_EQ( NetworkCreate( &client, nullptr, ClientReceive, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ),
                   SUCCESS );
        ASSERT_EQ( NetworkCreate( &server, nullptr, ServerReceive, NETWORK_ROLE_SERVER, MUTEX_SERVER_TRANSPORT_RING ),
                   SUCCESS );
        // After this, each end reads from the other's ring. The relay below is only initialised;
        // its buffer is made the first time a test intercepts an end.
        NetworksConnect( &server, &client );
        NetworkTransportMemoryInit( &relay );
    }
    void TearDown() override {
        NetworkDestroy( &client );
        NetworkDestroy( &server );
        NetworkTransportMemoryDestroy( &relay );
    }

    // From here on the end reads what the test writes with Inject instead of
    // what its peer sends.
    void Intercept( network_connection_t *end ) {
        // The relay ring is made once per test. Intercepting both ends would make them read the
        // same ring.
        if ( relay.buffer == nullptr ) {
            ASSERT_EQ( NetworkTransportMemoryCreate( &relay, kSpareMutex ), SUCCESS );
        }
        // Each end writes into its own ring and reads the ring its peer field names. Pointing the
        // peer at the relay leaves the end's sends in its own ring, where Sent collects them, and
        // feeds it only what Inject writes.
        end->transport.peer = &relay;
        end->transport.peer_mutex = kSpareMutex;
    }
    void Inject( const Bytes &datagram ) {
        // A refused datagram fails this ASSERT, which leaves only this helper, not the test.
        ASSERT_EQ( NetworkTransportMemorySendDatagram( &relay, datagram.data(), (int32_t)datagram.size() ), SUCCESS );
    }

    // Takes every datagram the end has written into its ring, as its peer
    // would, without processing them.
    std::vector<Bytes> Sent( network_connection_t *end ) {
        // A probe that owns no buffer but reads the end's own ring under the end's mutex, as the
        // end's peer would. Taking the datagrams also frees their room in the ring, which holds
        // 256 full-size records, so tests drain it between passes.
        network_transport_memory_t probe;
        NetworkTransportMemoryInit( &probe );
        probe.peer = &end->transport;
        probe.peer_mutex = end->transport.mutex;
        std::vector<Bytes> out;
        // No datagram is larger than MAX_PACKET_SIZE. A receive that returns 0 means the ring is
        // empty.
        Bytes buffer( MAX_PACKET_SIZE );
        for ( ;; ) {
            int32_t size = NetworkTransportMemoryReceiveDatagram( &probe, buffer.data(), MAX_PACKET_SIZE );
            if ( size == 0 ) {
                return out;
            }
            out.emplace_back( buffer.begin(), buffer.begin() + size );
        }
    }

    // One client frame and one server pass at the same tick.
    void Pump( int32_t tick ) {
        // The client reads before it sends, and the server reads after the client has sent. So a
        // client datagram reaches the server in the same Pump, while a server reply reaches the
        // client only in the next one.
        client.current_tick = tick;
        ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
        SendPackets( &client );
        server.current_tick = tick;
        ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
        SendPackets( &server );
    }

    // A slot's index says nothing about the id it holds, since freed slots are taken by later ids;
    // in LowestIdGoesFirstWhateverItsSlot, slot 0 takes id 2.
    incoming_transmission_t *Incoming( network_connection_t *end, int32_t i ) {
        return &MARRAY_AT( &end->incoming, incoming_transmission_t, i );
    }
    outgoing_transmission_t *Outgoing( network_connection_t *end, int32_t i ) {
        return &MARRAY_AT( &end->outgoing, outgoing_transmission_t, i );
    }
    incoming_transmission_t *IncomingWithId( network_connection_t *end, int32_t id ) {
        // Linear search over all incoming slots; nullptr means no slot holds the id, which the
        // tests read as the datagram having been ignored. A freed incoming slot keeps its id, so
        // the delivery-order test still finds FREE slots this way.
        for ( int32_t i = 0; i < MArraySize( &end->incoming ); i++ ) {
            if ( Incoming( end, i )->id == id ) {
                return Incoming( end, i );
            }
        }
        return nullptr;
    }

    network_connection_t client;
    network_connection_t server;
    network_transport_memory_t relay;
};

bool IsService( const Bytes &d, uint32_t type ) {
    // Needs at least the 8-byte service header, then the service mark and the given type.
    return d.size() >= 8 && Word( d, 0 ) == SERVICE_PACKET_MARK && Word( d, 4 ) == type;
}
bool IsLongData( const Bytes &d ) {
    // Rules out both service types first, then tests the long-transmission bit of the first word.
    // Realtime data packets, whose first word is a plain id, therefore count as not long.
    return !IsService( d, SERVICE_PACKET_ACKS ) && !IsService( d, SERVICE_PACKET_ACK_ACKS ) &&
           ( Word( d, 0 ) & LONG_TRANSMISSION_BIT ) != 0;
}


std::vector<uint32_t> Words( const MArray *bits ) {
    // Copies a bit-set array out word by word, taking its elements to be uint32_t.
    const uint32_t *w = (const uint32_t *)bits->elements;
    return std::vector<uint32_t>( w, w + bits->nb_elements );
}

// --- Creation and teardown ---------------------------------------------------------

TEST_F( NetworkTest, CreateSetsLimitsAndLeavesPayloadBuffersUnallocated ) {
    EXPECT_EQ( client.transport_type, NETWORK_TRANSPORT_MEMORY );
    EXPECT_EQ( client.role, NETWORK_ROLE_CLIENT );
    EXPECT_EQ( server.role, NETWORK_ROLE_SERVER );
    // The limits follow from the 16-byte header. 4,092 − 16 = 4,076 payload bytes per packet;
    // 3,000,000 bytes need 737 subparts (736 × 4,076 = 2,999,936); and 737 bits need 24 words of
    // 32 (23 × 32 = 736).
    EXPECT_EQ( client.max_packet_size, 4092 );
    EXPECT_EQ( client.max_packet_payload, 4076 );
    EXPECT_EQ( client.max_packets_per_transmission, 737 );
    EXPECT_EQ( client.max_ack_per_transmission, 24 );
    // A tick or id of -1 means nothing has happened yet; the first expected id is 0.
    EXPECT_EQ( client.current_tick, -1 );
    EXPECT_EQ( client.last_ack_tick, -1 );
    EXPECT_EQ( client.last_delivered_id, -1 );
    EXPECT_EQ( client.next_expected_id, 0 );
    EXPECT_EQ( client.transport.mutex, MUTEX_CLIENT_TRANSPORT_RING );
    EXPECT_EQ( server.transport.mutex, MUTEX_SERVER_TRANSPORT_RING );
    // A hundred slots each way, each with 24-word bit sets made at creation.
    ASSERT_EQ( MArraySize( &client.outgoing ), 100 );
    ASSERT_EQ( MArraySize( &client.incoming ), 100 );
    for ( int32_t i = 0; i < 100; i++ ) {
        EXPECT_EQ( Outgoing( &client, i )->id, -1 );
        EXPECT_EQ( MArraySize( &Outgoing( &client, i )->expected_subparts ), 24 );
        EXPECT_EQ( MArraySize( &Incoming( &client, i )->received_subparts ), 24 );
        // Payloads stay unallocated at creation: 100 slots in each direction at 3,000,000 bytes
        // each would be the 600 MB the message names.
        EXPECT_EQ( Outgoing( &client, i )->payload.nb_elements_max, 0 ) << "start-up must not commit 600 MB";
        EXPECT_EQ( Incoming( &client, i )->state, INCOMING_TRANSMISSION_FREE );
        EXPECT_EQ( Incoming( &client, i )->payload.nb_elements_max, 0 );
    }

    Bytes message = Pattern( 10, 1 );
    // The first start allocates slot 0's payload at the full MAX_TRANSMISSION_SIZE, however small
    // the message; the other slots stay unallocated.
    ASSERT_EQ( StartLongTransmission( &client, message.data(), 10, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
    EXPECT_EQ( Outgoing( &client, 0 )->payload.nb_elements_max, MAX_TRANSMISSION_SIZE ) << "allocated at first use";
    EXPECT_EQ( Outgoing( &client, 1 )->payload.nb_elements_max, 0 );
}

TEST_F( NetworkTest, DestroyIsHarmlessOnInitialisedAndDestroyedRecords ) {
    network_connection_t nc;
    // Destroy must leave the record in its initialised state, so a second Destroy finds nothing to
    // free. kSpareMutex is used because the fixture's two ends hold the client and server ring
    // mutexes.
    NetworkInit( &nc );
    NetworkDestroy( &nc );
    EXPECT_EQ( nc.transport_type, NETWORK_TRANSPORT_NONE );
    ASSERT_EQ( NetworkCreate( &nc, nullptr, ClientReceive, NETWORK_ROLE_CLIENT, kSpareMutex ), SUCCESS );
    NetworkDestroy( &nc );
    NetworkDestroy( &nc );
    EXPECT_EQ( nc.transport_type, NETWORK_TRANSPORT_NONE );
    EXPECT_EQ( nc.transport.buffer, nullptr );
    EXPECT_EQ( nc.data_packet, nullptr );
    EXPECT_EQ( nc.realtime_packets[ 0 ], nullptr );
    EXPECT_EQ( MArraySize( &nc.outgoing ), 0 );
    EXPECT_EQ( nc.last_delivered_id, -1 );
}

// --- Subparts and headers -------------------------------------------------------------

struct SubpartCase {
    // One row: the message size, the subpart count it must give and the payload bytes of the last
    // subpart.
    const char *name;
    int32_t size;
    int32_t subparts;
    int32_t last_bytes;
};

// In the last row, 736 full subparts carry 2,999,936 bytes, which leaves 64 for the 737th.
const SubpartCase subpart_cases[] = {
    { "one byte is one subpart", 1, 1, 1 },
    { "exactly one payload's worth is one subpart", 4076, 1, 4076 },
    { "one byte more spills into a second subpart of 1 byte", 4077, 2, 1 },
    { "largest transmission is 737 subparts, the last of 64 bytes", 3000000, 737, 64 },
};

TEST_F( NetworkTest, TransmissionsAreCutIntoSubpartsWithHeaders ) {
    Intercept( &client );  // acknowledgements come from the test
    for ( const SubpartCase &c : subpart_cases ) {
        SCOPED_TRACE( c.name );
        Bytes message = Pattern( c.size, (uint32_t)c.size );
        // The id is read before the start, because the start takes it.
        int32_t id = client.next_transmission_id;
        ASSERT_EQ( StartLongTransmission( &client, message.data(), c.size, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
        // Each row lands in slot 0 because the previous row's acknowledgement freed it.
        EXPECT_EQ( Outgoing( &client, 0 )->total_subparts, c.subparts );

        // Passes of at most 250 subparts each until the first full pass ends;
        // after that the transmission waits for an acknowledgement.
        std::vector<Bytes> packets;
        // Six passes are more than the three the largest row needs (250 + 250 + 237). The exact
        // count checked afterwards shows that, once the first full pass ended, later passes resent
        // nothing. Draining after each pass keeps the ring from filling, and the client has
        // received nothing, so no acknowledgement round is mixed in.
        for ( int32_t pass = 0; pass < 6; pass++ ) {
            SendPackets( &client );
            std::vector<Bytes> sent = Sent( &client );
            EXPECT_LE( (int32_t)sent.size(), 250 );
            packets.insert( packets.end(), sent.begin(), sent.end() );
        }
        ASSERT_EQ( (int32_t)packets.size(), c.subparts );
        Bytes joined;
        for ( int32_t k = 0; k < c.subparts; k++ ) {
            const Bytes &p = packets[ (size_t)k ];
            ASSERT_GT( p.size(), 16u );
            // The test expects 0x80000000, LONG_TRANSMISSION_BIT, in the first word on the wire.
            EXPECT_EQ( Word( p, 0 ), (uint32_t)id | 0x80000000u );
            EXPECT_EQ( Word( p, 4 ), (uint32_t)k );
            EXPECT_EQ( Word( p, 8 ), (uint32_t)c.size );
            EXPECT_EQ( Word( p, 12 ), (uint32_t)( k * 4076 ) );
            // Stripping the 16-byte headers and joining the payloads in order must rebuild the
            // message.
            joined.insert( joined.end(), p.begin() + 16, p.end() );
        }
        EXPECT_EQ( (int32_t)packets.back().size() - 16, c.last_bytes );
        EXPECT_EQ( joined, message );

        // The whole transmission acknowledged frees the slot for the next row.
        Inject( Acks( { { id, Words( &Outgoing( &client, 0 )->expected_subparts ) } } ) );
        ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
        EXPECT_EQ( Outgoing( &client, 0 )->id, -1 );
        // The acknowledgement leaves an ack-ack and an acknowledgement round to send. Sending and
        // draining them empties the ring for the next row.
        SendPackets( &client );
        Sent( &client );
    }
}

// Bit b of word w stands for subpart 32 × w + b. 32 × 4,076 bytes fill word 0 exactly; one byte
// more needs a 33rd subpart, which is bit 0 of word 1; and subpart 736 of the largest message is
// bit 0 of word 23.
TEST_F( NetworkTest, ExpectedSubpartBitsCoverExactlyTheSubparts ) {
    const struct {
        const char *name;
        int32_t size;
        std::vector<uint32_t> words;  // the first words; the rest are 0
    } cases[] = {
        { "one subpart sets bit 0 only", 1, { 1u } },
        { "32 subparts fill word 0 and leave word 1 clear", 32 * 4076, { 0xFFFFFFFFu, 0u } },
        { "33 subparts spill one bit into word 1", 32 * 4076 + 1, { 0xFFFFFFFFu, 1u } },
        { "737 subparts end with bit 0 of word 23", 3000000,
          { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
            0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1u } },
    };
    Bytes message = Pattern( 3000000, 3 );
    // No slot is freed, so row i lands in slot i. All rows read the same 3,000,000-byte buffer,
    // but only its first size bytes.
    for ( int32_t i = 0; i < 4; i++ ) {
        SCOPED_TRACE( cases[ i ].name );
        ASSERT_EQ( StartLongTransmission( &client, message.data(), cases[ i ].size, TRANSMISSION_PRIORITY_NORMAL ),
                   SUCCESS );
        std::vector<uint32_t> expected = cases[ i ].words;
        expected.resize( 24, 0u );
        EXPECT_EQ( Words( &Outgoing( &client, i )->expected_subparts ), expected );
        EXPECT_EQ( Words( &Outgoing( &client, i )->acknowledged_subparts ), std::vector<uint32_t>( 24, 0u ) );
        // A new transmission's pass tick starts at -2, below the -1 an end starts its current tick
        // at.
        EXPECT_EQ( Outgoing( &client, i )->last_pass_tick, -2 );
    }
}

// --- Acknowledgement rounds ---------------------------------------------------------

TEST_F( NetworkTest, AcknowledgementRoundIsHundredRecordsIn40_40_20 ) {
    // The server hears two of the three subparts of transmission 0 and owes an acknowledgement
    // round. The round has one record per incoming slot, 100 records of 100 bytes, packed 40, 40
    // and 20 behind 8-byte headers, which gives 4,008, 4,008 and 2,008 bytes.
    Intercept( &server );
    Bytes message = Pattern( 3 * 4076, 7 );
    Inject( Subpart( 0, message, 0 ) );
    Inject( Subpart( 0, message, 2 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_TRUE( server.acks_pending );
    SendPackets( &server );
    std::vector<Bytes> sent = Sent( &server );
    ASSERT_EQ( sent.size(), 3u );
    EXPECT_EQ( sent[ 0 ].size(), 4008u );
    EXPECT_EQ( sent[ 1 ].size(), 4008u );
    EXPECT_EQ( sent[ 2 ].size(), 2008u );
    int32_t records = 0;
    for ( const Bytes &packet : sent ) {
        ASSERT_TRUE( IsService( packet, SERVICE_PACKET_ACKS ) );
        // Records start after the 8-byte service header and are 100 bytes apart: the id, then the
        // bit words.
        for ( size_t at = 8; at < packet.size(); at += 100 ) {
            if ( records == 0 ) {
                EXPECT_EQ( Word( packet, at ), 0u ) << "slot 0 receives transmission 0";
                EXPECT_EQ( Word( packet, at + 4 ), 0x5u ) << "subparts 0 and 2 arrived";
            } else {
                EXPECT_EQ( Word( packet, at ), 0xFFFFFFFFu ) << "record " << records << " stands for no transmission";
            }
            records++;
        }
    }
    EXPECT_EQ( records, 100 );
    // Sending the whole round clears the debt, so without new input the next pass sends nothing.
    EXPECT_FALSE( server.acks_pending );
    SendPackets( &server );
    EXPECT_TRUE( Sent( &server ).empty() ) << "nothing received, nothing to acknowledge";
}

TEST_F( NetworkTest, RefusedAcknowledgementRoundIsSentWholeNextPass ) {
    Intercept( &server );
    Inject( Subpart( 0, Pattern( 10, 1 ), 0 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    // Leave room for one acknowledgement packet only.
    Bytes filler = Pattern( 4092, 2 );
    // 255 filler records of 4 + 4,092 bytes leave 4,096 bytes of the ring. That is room for the
    // first acknowledgement record of 4 + 4,008 bytes but not for the second.
    for ( int32_t i = 0; i < 255; i++ ) {
        ASSERT_EQ( NetworkTransportMemorySendDatagram( &server.transport, filler.data(), 4092 ), SUCCESS );
    }
    SendPackets( &server );
    EXPECT_EQ( Sent( &server ).size(), 256u ) << "the fillers and the first acknowledgement packet";
    // The round was cut short, so it stays pending. The next pass, with the ring drained, sends
    // all three packets again from slot 0's record, not just the two that were refused.
    EXPECT_TRUE( server.acks_pending );
    SendPackets( &server );
    std::vector<Bytes> sent = Sent( &server );
    ASSERT_EQ( sent.size(), 3u ) << "the whole round again";
    EXPECT_EQ( Word( sent[ 0 ], 8 ), 0u );
    EXPECT_FALSE( server.acks_pending );
}

TEST_F( NetworkTest, EndReceivingOnlyAcknowledgementsStillAnswers ) {
    Intercept( &client );
    // A record for id -1 stands for no transmission, yet receiving any acknowledgement packet
    // makes the end owe a round of its own. The three packets sent are that round alone, so the -1
    // record queued no ack-ack.
    Inject( Acks( { { -1, {} } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_TRUE( client.acks_pending );
    SendPackets( &client );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_EQ( sent.size(), 3u );
    EXPECT_TRUE( IsService( sent[ 0 ], SERVICE_PACKET_ACKS ) );
}

TEST_F( NetworkTest, AcknowledgementOfAFreedTransmissionStillEarnsAnAckAck ) {
    Intercept( &client );
    // Neither 55 nor 56 is open on the client, yet each is queued for an ack-ack. 55 arrives twice
    // but is queued once.
    Inject( Acks( { { 55, { 1u } }, { 56, { 1u } }, { 55, { 1u } } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    ASSERT_EQ( client.ack_ack_queue_qty, 2 ) << "each id once";
    EXPECT_EQ( client.ack_ack_queue[ 0 ], 55 );
    EXPECT_EQ( client.ack_ack_queue[ 1 ], 56 );
    SendPackets( &client );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_GE( sent.size(), 1u );
    // The ack-acks leave first, as a single packet, ahead of the acknowledgement round the same
    // packet earned; sending them empties the queue.
    EXPECT_EQ( sent[ 0 ], AckAcks( { 55, 56 } ) ) << "ack-acks go first, as one packet";
    EXPECT_EQ( client.ack_ack_queue_qty, 0 );
}

TEST_F( NetworkTest, PassesResendOnlyUnacknowledgedSubpartsAfterAnAcknowledgement ) {
    // The test relays the client's datagrams to the server and loses one.
    Intercept( &server );
    Bytes message = Pattern( 3 * 4076, 11 );
    ASSERT_EQ( StartLongTransmission( &client, message.data(), (int32_t)message.size(), TRANSMISSION_PRIORITY_NORMAL ),
               SUCCESS );
    client.current_tick = 0;
    // All three subparts go out in this pass, which ends the pass in tick 0.
    SendPackets( &client );
    std::vector<Bytes> first = Sent( &client );
    ASSERT_EQ( first.size(), 3u );
    Inject( first[ 0 ] );
    Inject( first[ 2 ] );  // subpart 1 is lost
    server.current_tick = 0;
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    // The server's round marks subparts 0 and 2.
    SendPackets( &server );

    client.current_tick = 0;  // an acknowledgement in the same tick does not restart the pass
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    SendPackets( &client );
    // Nothing is resent, because the acknowledgement came in the pass's own tick. What the client
    // does send is its own acknowledgement round, which is relayed to the server.
    for ( const Bytes &d : Sent( &client ) ) {
        EXPECT_FALSE( IsLongData( d ) ) << "no resend before a later tick's acknowledgement";
        Inject( d );  // the client's own acknowledgement round
    }
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    SendPackets( &server );  // which the server answers with another round
    // At tick 1 the server's second round counts as later than the pass, so the next pass covers
    // the subparts still unacknowledged.
    client.current_tick = 1;
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( Words( &Outgoing( &client, 0 )->acknowledged_subparts )[ 0 ], 0x5u );
    SendPackets( &client );
    std::vector<Bytes> data;
    for ( const Bytes &d : Sent( &client ) ) {
        if ( IsLongData( d ) ) {
            data.push_back( d );
        }
    }
    // Subparts 0 and 2 are acknowledged, so the pass skips them and sends subpart 1 alone, byte
    // for byte as it was first sent.
    ASSERT_EQ( data.size(), 1u );
    EXPECT_EQ( data[ 0 ], first[ 1 ] ) << "only the lost subpart goes again";

    // With the last subpart in, the server's round acknowledges all three. The client frees the
    // slot at tick 2, and the ack-ack it then sends lets the server deliver.
    Inject( data[ 0 ] );
    server.current_tick = 1;
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    SendPackets( &server );
    client.current_tick = 2;
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( Outgoing( &client, 0 )->id, -1 ) << "completely acknowledged";
    SendPackets( &client );
    for ( const Bytes &d : Sent( &client ) ) {
        Inject( d );
    }
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    ASSERT_EQ( server_inbox.messages.size(), 1u );
    EXPECT_EQ( server_inbox.messages[ 0 ], message );
}

TEST_F( NetworkTest, SendOngoingTransmissionsResults ) {
    Intercept( &client );
    Bytes message = Pattern( 3 * 4076, 5 );
    client.current_tick = 0;
    // Each call deals with one subpart of the pass. The results this test sees are 0 when nothing
    // is due, 3 when a subpart went out, 1 when the pass reaches an acknowledged subpart and ends
    // without sending, and 2 when the transport refused the subpart.
    ASSERT_EQ( SendOngoingTransmissions( &client ), 0 ) << "nothing queued";
    ASSERT_EQ( StartLongTransmission( &client, message.data(), (int32_t)message.size(), TRANSMISSION_PRIORITY_NORMAL ),
               SUCCESS );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
    // The third send ends the pass in tick 0. The transmission then waits for an acknowledgement
    // from a later tick.
    EXPECT_EQ( Outgoing( &client, 0 )->last_pass_tick, 0 ) << "the third subpart ended the pass";
    EXPECT_EQ( SendOngoingTransmissions( &client ), 0 ) << "waits for an acknowledgement";

    // At tick 1, an acknowledgement of subpart 2 starts a new pass over subparts 0, 1 and 2.
    client.current_tick = 1;
    Inject( Acks( { { 0, { 0x4u } } } ) );  // subpart 2 only
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
    EXPECT_EQ( SendOngoingTransmissions( &client ), 1 ) << "subpart 2 is acknowledged: the pass ends without sending";
    EXPECT_EQ( SendOngoingTransmissions( &client ), 0 );
    Sent( &client );

    // Fill the ring: the transport refuses and nothing moves.
    client.current_tick = 2;
    // A fresh acknowledgement at tick 2 starts another pass. The 256 fillers fill the ring, so the
    // first subpart is refused and next_subpart stays at 0 for the pass to retry it.
    Inject( Acks( { { 0, { 0x4u } } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    Bytes filler = Pattern( 4092, 9 );
    for ( int32_t i = 0; i < 256; i++ ) {
        ASSERT_EQ( NetworkTransportMemorySendDatagram( &client.transport, filler.data(), 4092 ), SUCCESS );
    }
    EXPECT_EQ( SendOngoingTransmissions( &client ), 2 );
    EXPECT_EQ( Outgoing( &client, 0 )->next_subpart, 0 );
    Sent( &client );
    // Once drained, the ring takes the same subpart.
    EXPECT_EQ( SendOngoingTransmissions( &client ), 3 );
}

TEST_F( NetworkTest, LowestIdGoesFirstWhateverItsSlot ) {
    Intercept( &client );
    Bytes message = Pattern( 20, 5 );
    // Transmissions 0 and 1 take slots 0 and 1. Acknowledging 0 frees slot 0, which id 2 then
    // takes. Clearing the queued ack-ack and the pending round leaves only data to send, and it
    // must leave in id order, 1 then 2, not in slot order.
    for ( int32_t i = 0; i < 2; i++ ) {
        ASSERT_EQ( StartLongTransmission( &client, message.data(), 20, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
    }
    Inject( Acks( { { 0, { 1u } } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );  // frees slot 0
    Sent( &client );
    ASSERT_EQ( StartLongTransmission( &client, message.data(), 20, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
    ASSERT_EQ( Outgoing( &client, 0 )->id, 2 ) << "the first free slot is reused";
    client.ack_ack_queue_qty = 0;
    client.acks_pending = 0;
    SendPackets( &client );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_EQ( sent.size(), 2u );
    EXPECT_EQ( Word( sent[ 0 ], 0 ), 1u | 0x80000000u );
    EXPECT_EQ( Word( sent[ 1 ], 0 ), 2u | 0x80000000u );
}

// --- Delivery order ------------------------------------------------------------------

struct OrderCase {
    // A row: the ack-ack packets in the order sent, with ids counted from the row's first
    // transmission, and how many messages must have been delivered after each packet.
    const char *name;
    std::vector<std::vector<int32_t>> ack_ack_packets;  // ids relative to the first transmission
    std::vector<size_t> delivered_after;                // messages delivered after each packet
};

// A transmission is delivered only when it and every lower id are complete. In the second row,
// completing 1 delivers nothing, completing 0 then delivers 0 and 1 together, and 2 follows.
const OrderCase order_cases[] = {
    { "completed in reverse order, all wait for the first", { { 2 }, { 1 }, { 0 } }, { 0, 0, 3 } },
    { "the middle one first waits for its predecessor", { { 1 }, { 0 }, { 2 } }, { 0, 2, 3 } },
    { "completed in order, delivered one by one", { { 0 }, { 1 }, { 2 } }, { 1, 2, 3 } },
    { "one ack-ack packet out of order", { { 2, 0, 1 } }, { 3 } },
};

TEST_F( NetworkTest, CompletedTransmissionsAreDeliveredInIdOrder ) {
    Intercept( &server );
    const int32_t sizes[ 3 ] = { 100, 5000, 1 };
    for ( const OrderCase &c : order_cases ) {
        SCOPED_TRACE( c.name );
        server_inbox = Inbox();
        // The rows share the server, so each row's ids start at next_expected_id, where the
        // previous row ended. The sizes give 1, 2 and 1 subparts.
        int32_t base = server.next_expected_id;
        std::vector<Bytes> messages;
        for ( int32_t m = 0; m < 3; m++ ) {
            messages.push_back( Pattern( sizes[ m ], (uint32_t)( base + m ) ) );
            // Subparts k with k × 4,076 below the size: 5,000 bytes give k = 0 and k = 1.
            for ( int32_t k = 0; k * 4076 < sizes[ m ]; k++ ) {
                Inject( Subpart( base + m, messages.back(), k ) );
            }
        }
        ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
        // Every subpart is in, but a transmission stays RECEIVING until an ack-ack for it arrives.
        for ( int32_t m = 0; m < 3; m++ ) {
            ASSERT_NE( IncomingWithId( &server, base + m ), nullptr );
            EXPECT_EQ( IncomingWithId( &server, base + m )->state, INCOMING_TRANSMISSION_RECEIVING );
            EXPECT_EQ( IncomingWithId( &server, base + m )->missing_subparts, 0 );
        }
        for ( size_t p = 0; p < c.ack_ack_packets.size(); p++ ) {
            std::vector<int32_t> ids;
            for ( int32_t relative : c.ack_ack_packets[ p ] ) {
                ids.push_back( base + relative );
            }
            Inject( AckAcks( ids ) );
            ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
            ASSERT_EQ( server_inbox.messages.size(), c.delivered_after[ p ] ) << "after ack-ack packet " << p;
            for ( size_t d = 0; d < server_inbox.messages.size(); d++ ) {
                EXPECT_EQ( server_inbox.messages[ d ], messages[ d ] ) << "message " << d;
            }
        }
        // After each row, the highest id has been delivered and its slots are FREE, though still
        // found by id.
        EXPECT_EQ( server.last_delivered_id, base + 2 );
        for ( int32_t m = 0; m < 3; m++ ) {
            EXPECT_EQ( IncomingWithId( &server, base + m )->state, INCOMING_TRANSMISSION_FREE );
        }
    }
}

TEST_F( NetworkTest, CompleteTransmissionWaitsForItsPredecessor ) {
    Intercept( &server );
    Bytes first = Pattern( 30, 1 ), second = Pattern( 40, 2 );
    Inject( Subpart( 0, first, 0 ) );
    Inject( Subpart( 1, second, 0 ) );
    Inject( AckAcks( { 1 } ) );
    // Transmission 1 is complete but waits. Transmission 0 has all its data but no ack-ack, so
    // nothing reaches the callback.
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_TRUE( server_inbox.messages.empty() );
    EXPECT_EQ( IncomingWithId( &server, 1 )->state, INCOMING_TRANSMISSION_COMPLETE );
    EXPECT_EQ( IncomingWithId( &server, 0 )->state, INCOMING_TRANSMISSION_RECEIVING );
    EXPECT_EQ( server.last_delivered_id, -1 );
}

// --- Receiving data packets ----------------------------------------------------------

TEST_F( NetworkTest, SubpartArrivingTwiceIsStoredOnce ) {
    Intercept( &server );
    Bytes message = Pattern( 5000, 3 );
    Inject( Subpart( 0, message, 0 ) );
    Inject( Subpart( 0, message, 0 ) );
    // 5,000 bytes make two subparts. The repeated subpart 0 is counted once, which leaves one
    // subpart missing.
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    incoming_transmission_t *slot = IncomingWithId( &server, 0 );
    ASSERT_NE( slot, nullptr );
    EXPECT_EQ( slot->missing_subparts, 1 );
    EXPECT_EQ( Words( &slot->received_subparts )[ 0 ], 1u );
    EXPECT_EQ( slot->payload.nb_elements, 0 ) << "no bytes count until the transmission completes";
    // Accepting transmission 0 moves the expected id to 1.
    EXPECT_EQ( server.next_expected_id, 1 );
}

TEST_F( NetworkTest, SubpartOfADeliveredTransmissionIsIgnored ) {
    Intercept( &server );
    Bytes message = Pattern( 10, 3 );
    Inject( Subpart( 0, message, 0 ) );
    Inject( AckAcks( { 0 } ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    ASSERT_EQ( server_inbox.messages.size(), 1u );
    // After delivery the id is below next_expected_id, so the repeated subpart and the second
    // ack-ack are both passed over. This differs from an ack-ack for an incomplete transmission,
    // which is fatal.
    Inject( Subpart( 0, message, 0 ) );
    Inject( AckAcks( { 0 } ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_EQ( server_inbox.messages.size(), 1u ) << "delivered once";
    EXPECT_EQ( server.next_expected_id, 1 );
    EXPECT_EQ( IncomingWithId( &server, 0 )->state, INCOMING_TRANSMISSION_FREE );
}

TEST_F( NetworkTest, TransmissionAheadOfTheExpectedIdWaitsForItsPredecessors ) {
    Intercept( &server );
    Bytes a = Pattern( 10, 1 ), b = Pattern( 10, 2 );
    Inject( Subpart( 1, b, 0 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    // An id above next_expected_id gets no slot. Once 0 is accepted in the same receive, 1 is
    // accepted after it.
    EXPECT_EQ( IncomingWithId( &server, 1 ), nullptr ) << "ignored: its sender resends it";
    EXPECT_EQ( server.next_expected_id, 0 );
    Inject( Subpart( 0, a, 0 ) );
    Inject( Subpart( 1, b, 0 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    ASSERT_NE( IncomingWithId( &server, 0 ), nullptr );
    ASSERT_NE( IncomingWithId( &server, 1 ), nullptr );
    EXPECT_EQ( server.next_expected_id, 2 );
}

TEST_F( NetworkTest, NewTransmissionWithoutAFreeSlotIsIgnored ) {
    Intercept( &server );
    Bytes message = Pattern( 5000, 1 );  // two subparts: the first keeps each slot receiving
    // Each transmission's first subpart opens a slot that stays RECEIVING, since its second
    // subpart never comes. Ids 0 to 99 fill all 100 slots, and id 100 finds none.
    for ( int32_t id = 0; id < 101; id++ ) {
        Inject( Subpart( id, message, 0 ) );
    }
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_EQ( server.next_expected_id, 100 );
    EXPECT_EQ( IncomingWithId( &server, 100 ), nullptr );
}

// --- Open transmission limits and flow control -----------------------------------------

TEST_F( NetworkTest, LimitsOnOpenTransmissions ) {
    Bytes m = Pattern( 8, 1 );
    // No end is intercepted and nothing is sent, so the slots only fill. Ids 0 to 59 are low
    // priority and 60 to 99 normal.
    for ( int32_t i = 0; i < 60; i++ ) {
        ASSERT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_LOW ), SUCCESS ) << i;
    }
    EXPECT_EQ( client.low_priority_transmissions_qty, 60 );
    // A refusal returns 1, and the process carries on.
    EXPECT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_LOW ), 1 )
        << "the 61st low-priority transmission";
    EXPECT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS )
        << "a normal one is still accepted";
    for ( int32_t i = 61; i < 100; i++ ) {
        ASSERT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS ) << i;
    }
    EXPECT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_NORMAL ), 1 )
        << "the 101st transmission";
    EXPECT_EQ( client.next_transmission_id, 100 ) << "refusals take no id";

    // An acknowledgement that frees a low-priority slot releases both limits
    // and tells the owner that sending may resume.
    Intercept( &client );
    // send_blocked = 1 stands for a blocked owner here. Freeing low-priority id 0 turns it into 2.
    client.send_blocked = 1;
    Inject( Acks( { { 0, { 1u } } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( client.send_blocked, 2 );
    EXPECT_EQ( client.low_priority_transmissions_qty, 59 );
    EXPECT_EQ( StartLongTransmission( &client, m.data(), 8, TRANSMISSION_PRIORITY_LOW ), SUCCESS );

    client.send_blocked = 0;
    // Id 70 is a normal transmission. Freeing it leaves the low-priority count at 60, which
    // includes the low one just started, and send_blocked stays at 0.
    Inject( Acks( { { 70, { 1u } } } ) );
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( client.send_blocked, 0 ) << "only a blocked owner is told";
    EXPECT_EQ( client.low_priority_transmissions_qty, 60 ) << "a normal one does not count";
}

// --- Realtime packets ----------------------------------------------------------------

TEST_F( NetworkTest, RealtimeQueueDropsTheSixthAndSendsNewestFirst ) {
    for ( int32_t i = 0; i < 6; i++ ) {
        Bytes payload = Pattern( 16, (uint32_t)i );
        // The queue holds five; the sixth post is dropped before it takes an id.
        PostRealtimePacket( &client, payload.data(), 16 );
    }
    EXPECT_EQ( client.realtime_packets_qty, 5 );
    EXPECT_EQ( client.next_realtime_id, 5 ) << "the dropped one took no id";
    SendPackets( &client );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_EQ( sent.size(), 5u );
    for ( int32_t i = 0; i < 5; i++ ) {
        uint32_t id = (uint32_t)( 4 - i );
        // A realtime packet is a data packet whose first word is its plain id, with subpart 0, the
        // total size and offset 0. The packets leave newest first, ids 4 down to 0.
        EXPECT_EQ( sent[ (size_t)i ], DataPacket( id, 0, 16, 0, Pattern( 16, id ) ) ) << "position " << i;
    }
    EXPECT_EQ( client.realtime_packets_qty, 0 );
}

TEST_F( NetworkTest, RefusedRealtimePacketsKeepTheOlderOnesQueued ) {
    Bytes filler = Pattern( 4092, 2 );
    for ( int32_t i = 0; i < 255; i++ ) {  // 4,096 bytes left: room for two 2,000-byte packets
        // 256 fillers would fill the ring; 255 leave 4,096 bytes. Each realtime record is 4 + 16 +
        // 1,980 = 2,000 bytes, so the two newest go out. The two oldest stay queued for the next
        // pass and again leave newest first.
        ASSERT_EQ( NetworkTransportMemorySendDatagram( &client.transport, filler.data(), 4092 ), SUCCESS );
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        Bytes payload = Pattern( 1980, (uint32_t)i );
        PostRealtimePacket( &client, payload.data(), 1980 );
    }
    SendPackets( &client );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_EQ( sent.size(), 257u );
    EXPECT_EQ( Word( sent[ 255 ], 0 ), 3u );
    EXPECT_EQ( Word( sent[ 256 ], 0 ), 2u );
    EXPECT_EQ( client.realtime_packets_qty, 2 );
    SendPackets( &client );
    sent = Sent( &client );
    ASSERT_EQ( sent.size(), 2u );
    EXPECT_EQ( Word( sent[ 0 ], 0 ), 1u );
    EXPECT_EQ( Word( sent[ 1 ], 0 ), 0u );
}

TEST_F( NetworkTest, RealtimePacketReachesTheCallbackAtOnce ) {
    Bytes input = { 5, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0 };
    PostRealtimePacket( &client, input.data(), 16 );
    // The client sends in this Pump before the server reads, so the payload arrives within one
    // Pump, unchanged.
    Pump( 0 );
    ASSERT_EQ( server_inbox.messages.size(), 1u );
    EXPECT_EQ( server_inbox.messages[ 0 ], input );
    EXPECT_EQ( client.realtime_packets_qty, 0 );
}

// --- Both ends together -----------------------------------------------------------------

TEST_F( NetworkTest, EndToEndDeliveryInOrderBothWaysThroughWrappingRings ) {
    const int32_t client_sizes[] = { 1, 4076, 4077, 100000, 3000000, 12, 250000, 3000000, 7 };
    const int32_t server_sizes[] = { 2000000, 3, 8153, 60000 };
    std::vector<Bytes> to_server, to_client;
    // Client messages go at normal priority and the server's at low. Over 6 MB leave the client
    // through a ring of 256 full-size records, so its write position wraps many times.
    for ( int32_t size : client_sizes ) {
        to_server.push_back( Pattern( size, (uint32_t)to_server.size() + 100 ) );
        ASSERT_EQ( StartLongTransmission( &client, to_server.back().data(), size, TRANSMISSION_PRIORITY_NORMAL ),
                   SUCCESS );
    }
    for ( int32_t size : server_sizes ) {
        to_client.push_back( Pattern( size, (uint32_t)to_client.size() + 200 ) );
        ASSERT_EQ( StartLongTransmission( &server, to_client.back().data(), size, TRANSMISSION_PRIORITY_LOW ),
                   SUCCESS );
    }
    // Set so the end-of-run check can see the freeing of a low-priority slot turn it into 2.
    server.send_blocked = 1;
    int32_t tick = 0;
    // 200 ticks bound the run, so a lost message fails the count checks instead of hanging the
    // test.
    while ( ( server_inbox.messages.size() < to_server.size() || client_inbox.messages.size() < to_client.size() ) &&
            tick < 200 ) {
        Pump( tick++ );
    }
    ASSERT_EQ( server_inbox.messages.size(), to_server.size() );
    ASSERT_EQ( client_inbox.messages.size(), to_client.size() );
    for ( size_t i = 0; i < to_server.size(); i++ ) {
        EXPECT_TRUE( server_inbox.messages[ i ] == to_server[ i ] ) << "client message " << i;
    }
    for ( size_t i = 0; i < to_client.size(); i++ ) {
        EXPECT_TRUE( client_inbox.messages[ i ] == to_client[ i ] ) << "server message " << i;
    }
    // Everything has been acknowledged and delivered, so no slot is left open on either end.
    for ( int32_t i = 0; i < 100; i++ ) {
        EXPECT_EQ( Outgoing( &client, i )->id, -1 );
        EXPECT_EQ( Outgoing( &server, i )->id, -1 );
        EXPECT_EQ( Incoming( &client, i )->state, INCOMING_TRANSMISSION_FREE );
        EXPECT_EQ( Incoming( &server, i )->state, INCOMING_TRANSMISSION_FREE );
    }
    EXPECT_EQ( server.low_priority_transmissions_qty, 0 );
    EXPECT_EQ( server.send_blocked, 2 );
    EXPECT_EQ( server.last_delivered_id, (int32_t)to_server.size() - 1 );
    EXPECT_EQ( client.last_delivered_id, (int32_t)to_client.size() - 1 );
}

// The server's end on its own thread echoes every message back.
network_connection_t *echo_end = nullptr;
int32_t EchoReceive( const uint8_t *payload, int32_t size ) {
    // The callback's result becomes the delivery's result, so a refused echo makes the server's
    // ReceivePackets fail and the server thread stops with server_result 1.
    return StartLongTransmission( echo_end, payload, size, TRANSMISSION_PRIORITY_NORMAL );
}

TEST_F( NetworkTest, EchoBetweenTwoThreads ) {
    echo_end = &server;
    // The server's callback is swapped after creation. Its thread then runs its own ticks,
    // independent of the client's.
    server.receive_callback = EchoReceive;
    std::atomic<bool> stop{ false };
    std::atomic<int32_t> server_result{ SUCCESS };
    std::thread server_thread( [ & ] {
        for ( int32_t tick = 0; !stop; tick++ ) {
            server.current_tick = tick;
            if ( ReceivePackets( &server ) != SUCCESS ) {
                server_result = 1;
                return;
            }
            SendPackets( &server );
            std::this_thread::yield();
        }
    } );

    std::vector<Bytes> sent;
    for ( int32_t i = 0; i < 20; i++ ) {
        // Sizes are 1 + (i × 7,919) mod 200,000: 1 for i = 0, 7,920 for i = 1, and never above
        // 200,000.
        sent.push_back( Pattern( 1 + ( i * 7919 ) % 200000, (uint32_t)i ) );
        ASSERT_EQ( StartLongTransmission( &client, sent.back().data(), (int32_t)sent.back().size(),
                                          TRANSMISSION_PRIORITY_NORMAL ),
                   SUCCESS );
    }
    // The loop ends when every echo is back, when the server thread fails, or after 2,000,000
    // ticks.
    for ( int32_t tick = 0; client_inbox.messages.size() < sent.size() && server_result == SUCCESS && tick < 2000000;
          tick++ ) {
        client.current_tick = tick;
        ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
        SendPackets( &client );
        std::this_thread::yield();
    }
    // Set only after the client loop, so the server keeps answering until the last echo is in.
    stop = true;
    server_thread.join();
    EXPECT_EQ( server_result, SUCCESS );
    ASSERT_EQ( client_inbox.messages.size(), sent.size() );
    for ( size_t i = 0; i < sent.size(); i++ ) {
        EXPECT_TRUE( client_inbox.messages[ i ] == sent[ i ] ) << "echo " << i;
    }
}

// --- Messages in pieces ---------------------------------------------------------------

// A message handed over in pieces is the message: the pieces' bytes laid end
// to end, whatever the pieces' sizes and wherever they fall against the
// subparts (4,076 bytes) and the first send pass (250 subparts, 1,019,000
// bytes), which the layer copies last.
TEST_F( NetworkTest, MessageSentInPiecesArrivesAsTheSameMessageSentWhole ) {
    const struct {
        const char *name;
        std::vector<int32_t> pieces;
    } cases[] = {
        { "a 20-byte head and a chunk's 16,384 bytes", { 20, 16384 } },
        { "empty pieces before, between and after", { 0, 3, 0, 2, 0 } },
        { "a piece crossing the first subpart boundary", { 4075, 2 } },
        { "a piece ending on a subpart boundary, then an empty one", { 4076, 0, 4077 } },
        { "a piece inside one subpart between two others", { 4000, 100, 4000 } },
        { "a piece crossing the first pass's end", { 1, 1018998, 2, 100 } },
        { "a piece ending on the first pass's end", { 1019000, 5 } },
        { "many small pieces", std::vector<int32_t>( 700, 13 ) },
        { "the largest message, its last byte alone", { 2999999, 0, 1 } },
        { "one piece", { 9000 } },
    };
    // Each row sends the message whole at normal priority, then in pieces at low priority, and
    // both must arrive byte for byte the same. Slots 0 and 1 are freed again before the next row.
    for ( const auto &c : cases ) {
        SCOPED_TRACE( c.name );
        int32_t size = 0;
        for ( int32_t piece : c.pieces ) {
            size += piece;
        }
        const Bytes message = Pattern( size, (uint32_t)size + 7 );
        std::vector<network_piece_t> pieces;
        // The pieces point into this one buffer end to end, so their bytes laid together are the
        // message.
        int32_t at = 0;
        for ( int32_t piece : c.pieces ) {
            // An empty piece points nowhere: the layer must not read it.
            pieces.push_back( { piece == 0 ? nullptr : message.data() + at, piece } );
            at += piece;
        }
        client_inbox = Inbox();
        ASSERT_EQ( StartLongTransmission( &client, message.data(), size, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
        ASSERT_EQ( StartLongTransmissionGather( &client, pieces.data(), (int32_t)pieces.size(),
                                                TRANSMISSION_PRIORITY_LOW ),
                   SUCCESS );
        // The gather start counted as low priority and is the only open low-priority transmission.
        EXPECT_EQ( client.low_priority_transmissions_qty, 1 ) << "the priority was not taken";
        for ( int32_t tick = 0; server_inbox.messages.size() < 2 && tick < 100; tick++ ) {
            Pump( tick );
        }
        ASSERT_EQ( server_inbox.messages.size(), 2u );
        EXPECT_EQ( server_inbox.messages[ 0 ].size(), (size_t)size );
        EXPECT_TRUE( server_inbox.messages[ 0 ] == message ) << "sent whole";
        EXPECT_EQ( server_inbox.messages[ 1 ].size(), (size_t)size );
        EXPECT_TRUE( server_inbox.messages[ 1 ] == message ) << "sent in pieces";
        server_inbox = Inbox();
        // Both acknowledged: the slots are free for the next row.
        for ( int32_t tick = 100;
              ( Outgoing( &client, 0 )->id != -1 || Outgoing( &client, 1 )->id != -1 ) && tick < 110; tick++ ) {
            Pump( tick );
        }
        // Ticks 100 to 109 let the last acknowledgements and ack-acks through. Freeing both slots
        // puts the low-priority count back to 0.
        EXPECT_EQ( client.low_priority_transmissions_qty, 0 );
    }
}

// The limits hold for the message, not for each piece.
TEST_F( NetworkTest, SizeLimitsApplyToTheSumOfThePieces ) {
    // The threadsafe style re-runs the test binary for each death case, so each child starts from
    // a fresh fixture.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    // The buffer holds only 16 bytes while the rows claim far more, so these rows depend on the
    // size checks coming before any copy.
    const Bytes some = Pattern( 16, 3 );
    // 0x7FFFFFFF twice plus 3 is 2^32 + 1, which wraps to 1 in 32 bits, yet the row expects the
    // size limit to fire. A { nullptr, 0 } piece is taken as empty, so only the sum of 0 trips the
    // check in that row.
    const struct {
        const char *name;
        std::vector<network_piece_t> pieces;
        const char *pattern;
    } cases[] = {
        { "two pieces within the limit, together one byte above it",
          { { some.data(), 2999999 }, { some.data(), 2 } }, "MAX_TRANSMISSION_SIZE" },
        { "sizes whose 32-bit sum wraps round to 1",
          { { some.data(), 0x7FFFFFFF }, { some.data(), 0x7FFFFFFF }, { some.data(), 3 } },
          "MAX_TRANSMISSION_SIZE" },
        { "only empty pieces", { { nullptr, 0 }, { some.data(), 0 } }, "sum >= 1" },
        { "no piece at all", {}, "count >= 1" },
        { "a piece of negative size", { { some.data(), 10 }, { some.data(), -4 } }, "size >= 0" },
        { "bytes missing behind a piece's size", { { some.data(), 4 }, { nullptr, 4 } }, "bytes != NULL" },
    };
    // Each row dies in its own child process, and the parent's client stays as SetUp left it.
    for ( const auto &c : cases ) {
        EXPECT_FATAL( StartLongTransmissionGather( &client, c.pieces.data(), (int32_t)c.pieces.size(),
                                                   TRANSMISSION_PRIORITY_NORMAL ),
                      c.pattern )
            << c.name;
    }
}

// --- Callback failures ----------------------------------------------------------------

TEST_F( NetworkTest, CallbackFailureIsTracedAndLeavesTheTransmissionComplete ) {
    Intercept( &server );
    Bytes first = Pattern( 30, 1 ), second = Pattern( 40, 2 );
    // The single failure hits the delivery of transmission 0, which its ack-ack made complete.
    server_inbox.fail_next = 1;
    Inject( Subpart( 0, first, 0 ) );
    Inject( AckAcks( { 0 } ) );
    // ReceivePackets passes the failure up as 1 and leaves frames in the error trace.
    EXPECT_EQ( ReceivePackets( &server ), 1 );
    std::string text = ErrorText();
    // After the last ClosePartial, the trace must name ProcessPacket and then ReceivePackets, the
    // innermost call first.
    size_t close = text.rfind( "ClosePartial" );
    ASSERT_NE( close, std::string::npos );
    size_t process = text.find( "ProcessPacket", close );
    ASSERT_NE( process, std::string::npos );
    EXPECT_NE( text.find( "ReceivePackets", process ), std::string::npos );
    // The failed delivery leaves the slot COMPLETE rather than FREE, with last_delivered_id
    // unchanged, so the transmission is tried again.
    EXPECT_EQ( IncomingWithId( &server, 0 )->state, INCOMING_TRANSMISSION_COMPLETE );
    EXPECT_EQ( server.last_delivered_id, -1 );

    // The next completion delivers the waiting one first.
    Inject( Subpart( 1, second, 0 ) );
    Inject( AckAcks( { 1 } ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    ASSERT_EQ( server_inbox.messages.size(), 2u );
    EXPECT_EQ( server_inbox.messages[ 0 ], first );
    EXPECT_EQ( server_inbox.messages[ 1 ], second );
}

TEST_F( NetworkTest, RealtimeCallbackFailureIsNotAnError ) {
    Intercept( &server );
    const std::string trace_before = ErrorText();
    // A realtime delivery that fails is dropped: ReceivePackets still succeeds, the next packet is
    // delivered and the error trace gains nothing.
    server_inbox.fail_next = 1;
    Inject( DataPacket( 0, 0, 3, 0, { 1, 2, 3 } ) );
    Inject( DataPacket( 1, 0, 2, 0, { 4, 5 } ) );
    EXPECT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_EQ( server_inbox.fail_next, 0 ) << "the failing callback was called";
    ASSERT_EQ( server_inbox.messages.size(), 1u ) << "the packet after the refused one still arrives";
    EXPECT_EQ( server_inbox.messages[ 0 ], Bytes( { 4, 5 } ) );
    EXPECT_EQ( ErrorText(), trace_before ) << "a refused realtime packet leaves no frame";
}

// --- Reading in place and the ring's end ------------------------------------------------

constexpr int32_t kRing = MEMORY_SEND_BUFFER_SIZE;

// A row places one subpart so that its ring record crosses the ring's end at a chosen point.
struct StraddleCase {
    const char *name;
    int32_t subpart;     // which of the three subparts crosses the ring's end
    int32_t before_end;  // datagram bytes before the ring's end (0: size word in the last 4 bytes)
    bool in_place;       // stored from the ring's two parts, receive_packet untouched
};

// A message of 3 subparts: 4,076 + 4,076 + 3,976 bytes.
const StraddleCase straddle_cases[] = {
    { "payload split inside the ring's end", 1, 1016, true },
    { "header ending exactly at the ring's end, payload at its start", 1, 16, true },
    { "header split by the ring's end is joined first", 1, 8, false },
    { "only the first word before the ring's end", 1, 4, false },
    { "size word in the ring's last 4 bytes: the datagram whole at 0", 1, 0, true },
    { "datagram ending exactly at the ring's end", 1, 4092, true },
    { "last subpart split by the ring's end", 2, 2000, true },
    { "first subpart split by the ring's end accepts the transmission", 0, 100, true },
};

TEST_F( NetworkTest, SubpartStraddlingTheRingEndIsStoredWhole ) {
    Intercept( &server );
    for ( const StraddleCase &c : straddle_cases ) {
        SCOPED_TRACE( c.name );
        server_inbox = Inbox();
        int32_t id = server.next_expected_id;
        // 3 × 4,076 − 100 = 12,128 bytes: two full subparts and a last one of 3,976 bytes.
        Bytes message = Pattern( 3 * 4076 - 100, (uint32_t)id );
        // The other two subparts arrive first by the plain path, so the straddling one completes
        // the transmission.
        for ( int32_t k = 0; k < 3; k++ ) {
            if ( k == c.subpart ) {
                continue;
            }
            Inject( Subpart( id, message, k ) );
        }
        ASSERT_EQ( ReceivePackets( &server ), SUCCESS );

        // An empty ring whose next record starts where this row wants it.
        relay.head = relay.tail = kRing - 4 - c.before_end;
        relay.full = 0;
        Inject( Subpart( id, message, c.subpart ) );
        // The 0xA5 fill lets the check below tell whether the layer joined the datagram in
        // receive_packet or stored it from the ring's two parts.
        memset( server.receive_packet, 0xA5, MAX_PACKET_SIZE );
        ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
        bool untouched = std::all_of( server.receive_packet, server.receive_packet + MAX_PACKET_SIZE,
                                      []( uint8_t b ) { return b == 0xA5; } );
        // Going by the rows, only a header split by the end is joined first; every other split is
        // read in place.
        EXPECT_EQ( untouched, c.in_place );
        incoming_transmission_t *slot = IncomingWithId( &server, id );
        ASSERT_NE( slot, nullptr );
        EXPECT_EQ( slot->missing_subparts, 0 );
        // Bits 0, 1 and 2 are set, so all three subparts are held.
        EXPECT_EQ( Words( &slot->received_subparts )[ 0 ], 0x7u );

        Inject( AckAcks( { id } ) );
        ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
        ASSERT_EQ( server_inbox.messages.size(), 1u );
        EXPECT_EQ( server_inbox.messages[ 0 ], message ) << "every subpart boundary where it belongs";
        // The ring is back to empty: head meets tail without the full flag.
        EXPECT_TRUE( relay.head == relay.tail && !relay.full ) << "all room given back";
    }
}

TEST_F( NetworkTest, ServicePacketStraddlingTheRingEndIsJoinedAndProcessed ) {
    Intercept( &client );
    Bytes message = Pattern( 10, 1 );
    ASSERT_EQ( StartLongTransmission( &client, message.data(), 10, TRANSMISSION_PRIORITY_NORMAL ), SUCCESS );
    relay.head = relay.tail = kRing - 4 - 52;  // 52 of the 108 bytes before the ring's end
    relay.full = 0;
    Inject( Acks( { { 0, { 1u } } } ) );
    // Though split, the packet is read whole: it frees transmission 0 and queues its ack-ack.
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    EXPECT_EQ( Outgoing( &client, 0 )->id, -1 ) << "fully acknowledged";
    ASSERT_EQ( client.ack_ack_queue_qty, 1 );
    EXPECT_EQ( client.ack_ack_queue[ 0 ], 0 );

    relay.head = relay.tail = kRing - 8;  // 4 of the 19 bytes before the ring's end
    relay.full = 0;
    Bytes input = { 9, 8, 7 };
    Inject( DataPacket( 0, 0, 3, 0, input ) );
    // The realtime packet, split after its first 4 bytes, reaches the callback whole.
    ASSERT_EQ( ReceivePackets( &client ), SUCCESS );
    ASSERT_EQ( client_inbox.messages.size(), 1u );
    EXPECT_EQ( client_inbox.messages[ 0 ], input ) << "a realtime packet across the ring's end";
}

TEST_F( NetworkTest, DeliveryHandsOverTheBytesWhereTheyLie ) {
    Intercept( &server );
    Bytes input = { 1, 2, 3, 4 };
    // The relay is new, so the first record starts at 0, and its 4-byte size word and 16-byte
    // header put the realtime payload at buffer + 20. Only the pointers are compared; the bytes
    // were copied during the callback.
    Inject( DataPacket( 0, 0, 4, 0, input ) );
    Bytes message = Pattern( 5000, 2 );
    Inject( Subpart( 0, message, 0 ) );
    Inject( Subpart( 0, message, 1 ) );
    Inject( AckAcks( { 0 } ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    ASSERT_EQ( server_inbox.messages.size(), 2u );
    EXPECT_EQ( server_inbox.where[ 0 ], relay.buffer + 4 + 16 ) << "a realtime payload is read in the ring";
    EXPECT_EQ( server_inbox.where[ 1 ], (const uint8_t *)IncomingWithId( &server, 0 )->payload.elements )
        << "a long transmission is read in its slot's payload";
    EXPECT_EQ( server_inbox.messages[ 1 ], message );
}

TEST_F( NetworkTest, CallbackFailureStillGivesBackTheRoomOfWhatWasTaken ) {
    Intercept( &server );
    // The delivery set off by the ack-ack fails, and the receive stops after it. It gives back the
    // room of the records it read but not of the one behind them.
    server_inbox.fail_next = 1;
    Inject( Subpart( 0, Pattern( 30, 1 ), 0 ) );    // 4 + 46 bytes, padded to 52
    Inject( AckAcks( { 0 } ) );                    // 4 + 16 bytes: ends at 72
    Inject( DataPacket( 0, 0, 3, 0, { 1, 2, 3 } ) );  // 4 + 19 bytes, padded: ends at 96
    EXPECT_EQ( ReceivePackets( &server ), 1 );
    EXPECT_EQ( relay.tail, 72 ) << "the ack-ack whose delivery failed is taken, the realtime packet waits";
    EXPECT_EQ( relay.head, 96 );
    // This receive delivers only the realtime packet. The transmission left complete is not
    // delivered here, since no new completion comes.
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    EXPECT_EQ( server_inbox.messages.size(), 1u ) << "the realtime packet";
    EXPECT_EQ( relay.tail, 96 );
}

TEST_F( NetworkTest, SendPassFillingTheRingExactlyLeavesTheRestForTheNextPass ) {
    // 7 records of 4 + 4,092 bytes and 249 full subparts fill the ring
    // exactly; the 250th subpart is refused.
    Bytes filler = Pattern( 4092, 3 );
    // 7 × 4,096 + 249 × 4,096 = 256 × 4,096 bytes, so the ring ends full with head equal to tail,
    // which only the full flag tells apart from empty.
    for ( int32_t i = 0; i < 7; i++ ) {
        ASSERT_EQ( NetworkTransportMemorySendDatagram( &client.transport, filler.data(), 4092 ), SUCCESS );
    }
    Bytes message = Pattern( 250 * 4076 + 500, 4 );  // 251 subparts, the last of 500 bytes
    ASSERT_EQ( StartLongTransmission( &client, message.data(), (int32_t)message.size(), TRANSMISSION_PRIORITY_NORMAL ),
               SUCCESS );
    client.current_tick = 0;
    SendPackets( &client );
    EXPECT_TRUE( client.transport.full );
    EXPECT_EQ( client.transport.head, client.transport.tail );
    // The refused subpart 249 stays next in line.
    EXPECT_EQ( Outgoing( &client, 0 )->next_subpart, 249 );
    std::vector<Bytes> sent = Sent( &client );
    ASSERT_EQ( sent.size(), 256u );
    // The next pass, still in tick 0, sends subparts 249 and 250 and so ends the pass over all
    // 251.
    SendPackets( &client );
    std::vector<Bytes> rest = Sent( &client );
    ASSERT_EQ( rest.size(), 2u );
    EXPECT_EQ( Outgoing( &client, 0 )->last_pass_tick, 0 ) << "the pass over the subparts ended";
    Bytes joined;
    // Skips the 7 fillers and joins the payloads of all 251 subparts.
    for ( size_t i = 7; i < sent.size(); i++ ) {
        joined.insert( joined.end(), sent[ i ].begin() + 16, sent[ i ].end() );
    }
    for ( const Bytes &d : rest ) {
        joined.insert( joined.end(), d.begin() + 16, d.end() );
    }
    EXPECT_EQ( Word( rest[ 1 ], 4 ), 250u );
    EXPECT_EQ( rest[ 1 ].size(), 16u + 500u );
    EXPECT_EQ( joined, message );
}

// --- Slot types -------------------------------------------------------------------------

TEST_F( NetworkTest, OutgoingSlotTypeOperations ) {
    outgoing_transmission_t a, b;
    outgoing_transmission_tInit( &a );
    outgoing_transmission_tCreate( &a );
    // Configure sizes both bit sets to 24 words.
    ASSERT_EQ( outgoing_transmission_tConfigure( &a, 24 ), SUCCESS );
    a.id = 7;
    a.total_payload_size = 5000;
    a.total_subparts = 2;
    MARRAY_AT( &a.expected_subparts, uint32_t, 0 ) = 3;
    MARRAY_AT( &a.acknowledged_subparts, uint32_t, 0 ) = 1;
    Bytes payload = Pattern( 5000, 4 );
    ASSERT_EQ( MArrayAppendMany( &a.payload, payload.data(), 5000 ), SUCCESS );
    a.next_subpart = 1;
    a.last_pass_tick = 4;
    a.priority = TRANSMISSION_PRIORITY_LOW;

    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( outgoing_transmission_tSerialize( &a, &bytes ), SUCCESS );
    Bytes serialized( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    // Layout: id, total size and subpart count (12 bytes); each bit set as a count, an element
    // size and 24 words (8 + 96); the payload behind its 8-byte header; then next_subpart,
    // last_pass_tick and priority (12 bytes). That makes 5,240 bytes in all.
    ASSERT_EQ( serialized.size(), 12u + 2 * ( 8 + 96 ) + ( 8 + 5000 ) + 12 );
    EXPECT_EQ( Word( serialized, 0 ), 7u );
    EXPECT_EQ( Word( serialized, 4 ), 5000u );
    EXPECT_EQ( Word( serialized, 8 ), 2u );
    EXPECT_EQ( Word( serialized, 12 ), 24u ) << "bit-set array count";
    EXPECT_EQ( Word( serialized, 16 ), 4u ) << "bit-set element size";
    // Word 20 is the first expected_subparts word, right after that bit set's 8-byte header.
    EXPECT_EQ( Word( serialized, 20 ), 3u );
    EXPECT_EQ( Word( serialized, serialized.size() - 12 ), 1u );
    EXPECT_EQ( Word( serialized, serialized.size() - 8 ), 4u );
    EXPECT_EQ( Word( serialized, serialized.size() - 4 ), (uint32_t)TRANSMISSION_PRIORITY_LOW );

    outgoing_transmission_tInit( &b );
    outgoing_transmission_tCreate( &b );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( outgoing_transmission_tDeserialize( &b, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, bytes.nb_elements );
    EXPECT_TRUE( outgoing_transmission_tIsEqual( &a, &b ) );
    outgoing_transmission_tDestroy( &b );

    // Every prefix shorter than the whole must be reported through valid = false while the call
    // itself returns SUCCESS. Lengths step by 1 up to 300, which covers the fixed fields and both
    // bit sets, then by 97 through the payload.
    for ( int32_t length = 0; length < bytes.nb_elements; length += ( length < 300 ? 1 : 97 ) ) {
        MArray prefix;
        MArrayCreate( &prefix, 1, nullptr );
        ASSERT_EQ( MArrayAppendMany( &prefix, bytes.elements, length ), SUCCESS );
        outgoing_transmission_tInit( &b );
        outgoing_transmission_tCreate( &b );
        cursor = 0;
        valid = true;
        EXPECT_EQ( outgoing_transmission_tDeserialize( &b, &prefix, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid ) << "input cut at " << length;
        outgoing_transmission_tDestroy( &b );
        MArrayDestroy( &prefix );
    }

    outgoing_transmission_tInit( &b );
    outgoing_transmission_tCreate( &b );
    // Copy duplicates the payload buffer. Flipping the copy's last byte must make the two unequal,
    // so IsEqual compares payload bytes.
    ASSERT_EQ( outgoing_transmission_tCopy( &b, &a ), SUCCESS );
    EXPECT_TRUE( outgoing_transmission_tIsEqual( &a, &b ) );
    EXPECT_NE( b.payload.elements, a.payload.elements ) << "a deep copy";
    MARRAY_AT( &b.payload, uint8_t, 4999 ) ^= 1;
    EXPECT_FALSE( outgoing_transmission_tIsEqual( &a, &b ) );

    // The size counts the struct and the tracked blocks behind its three arrays. The class method
    // table's entry gives the same number.
    EXPECT_EQ( outgoing_transmission_tMemorySize( &a ),
               (int32_t)( sizeof( a ) + TrackedBlockSize( a.expected_subparts.elements ) +
                          TrackedBlockSize( a.acknowledged_subparts.elements ) +
                          TrackedBlockSize( a.payload.elements ) ) );
    EXPECT_EQ( outgoing_transmission_t_class_methods.memory_size( &a ), outgoing_transmission_tMemorySize( &a ) );
    outgoing_transmission_tDestroy( &a );
    outgoing_transmission_tDestroy( &b );
    MArrayDestroy( &bytes );
}

TEST_F( NetworkTest, IncomingSlotTypeOperations ) {
    incoming_transmission_t a, b;
    incoming_transmission_tInit( &a );
    incoming_transmission_tCreate( &a );
    ASSERT_EQ( incoming_transmission_tConfigure( &a, 24 ), SUCCESS );
    // Fresh slots are FREE with id -1 before any use.
    EXPECT_EQ( a.state, INCOMING_TRANSMISSION_FREE );
    EXPECT_EQ( a.id, -1 );
    // Bit 7 of word 1 stands for subpart 39.
    MARRAY_AT( &a.received_subparts, uint32_t, 1 ) = 0x80u;
    Bytes payload = Pattern( 300, 8 );
    ASSERT_EQ( MArrayAppendMany( &a.payload, payload.data(), 300 ), SUCCESS );
    a.total_payload_size = 300;
    a.id = 12;
    a.missing_subparts = 0;
    a.state = INCOMING_TRANSMISSION_COMPLETE;

    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( incoming_transmission_tSerialize( &a, &bytes ), SUCCESS );
    Bytes serialized( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    // Layout: the bit set (8 + 96), the payload (8 + 300), then total size, id, missing subpart
    // count and state (16 bytes). Word 12 is bit word 1.
    ASSERT_EQ( serialized.size(), ( 8 + 96 ) + ( 8 + 300 ) + 16u );
    EXPECT_EQ( Word( serialized, 0 ), 24u );
    EXPECT_EQ( Word( serialized, 12 ), 0x80u );
    EXPECT_EQ( Word( serialized, 104 ), 300u ) << "payload count";
    EXPECT_EQ( Word( serialized, serialized.size() - 16 ), 300u );
    EXPECT_EQ( Word( serialized, serialized.size() - 12 ), 12u );
    EXPECT_EQ( Word( serialized, serialized.size() - 8 ), 0u );
    EXPECT_EQ( Word( serialized, serialized.size() - 4 ), (uint32_t)INCOMING_TRANSMISSION_COMPLETE );

    incoming_transmission_tInit( &b );
    incoming_transmission_tCreate( &b );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( incoming_transmission_tDeserialize( &b, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( incoming_transmission_tIsEqual( &a, &b ) );
    incoming_transmission_tDestroy( &b );

    // Here every prefix length is tried, all 428 of them.
    for ( int32_t length = 0; length < bytes.nb_elements; length++ ) {
        MArray prefix;
        MArrayCreate( &prefix, 1, nullptr );
        ASSERT_EQ( MArrayAppendMany( &prefix, bytes.elements, length ), SUCCESS );
        incoming_transmission_tInit( &b );
        incoming_transmission_tCreate( &b );
        cursor = 0;
        valid = true;
        EXPECT_EQ( incoming_transmission_tDeserialize( &b, &prefix, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid ) << "input cut at " << length;
        incoming_transmission_tDestroy( &b );
        MArrayDestroy( &prefix );
    }

    incoming_transmission_tInit( &b );
    incoming_transmission_tCreate( &b );
    ASSERT_EQ( incoming_transmission_tCopy( &b, &a ), SUCCESS );
    EXPECT_TRUE( incoming_transmission_tIsEqual( &a, &b ) );
    // A difference in state alone makes the copies unequal.
    b.state = INCOMING_TRANSMISSION_RECEIVING;
    EXPECT_FALSE( incoming_transmission_tIsEqual( &a, &b ) );
    EXPECT_EQ( incoming_transmission_tMemorySize( &a ),
               (int32_t)( sizeof( a ) + TrackedBlockSize( a.received_subparts.elements ) +
                          TrackedBlockSize( a.payload.elements ) ) );
    incoming_transmission_tDestroy( &a );
    incoming_transmission_tDestroy( &b );
    MArrayDestroy( &bytes );
}

TEST_F( NetworkTest, SlotSerializationIsTheSameFromRunToRun ) {
    // A slot part-way through receiving must not carry the unreceived bytes
    // of its buffer into its serialized form.
    Intercept( &server );
    // Only subpart 1 of a three-subpart transmission arrives. Its bytes sit in the buffer, but the
    // payload count stays 0 until completion, so the payload serializes as its 8-byte header
    // alone: 104 + 8 + 16 = 128 bytes.
    Bytes message = Pattern( 9000, 1 );
    Inject( Subpart( 0, message, 1 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( incoming_transmission_tSerialize( IncomingWithId( &server, 0 ), &bytes ), SUCCESS );
    EXPECT_EQ( bytes.nb_elements, ( 8 + 96 ) + 8 + 16 );
    MArrayDestroy( &bytes );
}

// --- Datagrams that break the wire rules -----------------------------------------------

struct MalformedCase {
    const char *name;
    Bytes datagram;
    const char *check;  // a fragment of the failed check's text
};

Bytes Service( uint32_t type, std::vector<uint32_t> words = {} ) {
    // A service header followed by any words, with no length checks.
    Bytes d;
    PutWord( d, SERVICE_PACKET_MARK );
    PutWord( d, type );
    for ( uint32_t w : words ) {
        PutWord( d, w );
    }
    return d;
}

std::vector<MalformedCase> MalformedCases() {
    // One whole 108-byte packet plus 50 bytes: the 150 bytes behind the header are not a multiple
    // of the 100-byte record.
    Bytes ack_and_a_half = Acks( { { -1, {} } } );
    ack_and_a_half.resize( ack_and_a_half.size() + 50, 0 );
    // In the rows below, 0x80000001 as a total size reads as a negative 32-bit value. 5,000 bytes
    // make 2 subparts, so subpart 2 is out of range and subpart 1 must carry 924 bytes, not 1,000.
    // Offset 4,000 does not match subpart 1's offset of 4,076.
    return {
        { "shorter than a service header", { 1, 2, 3, 4 }, "size >= 8" },
        { "unknown service type", Service( 3, { 0 } ), "type == SERVICE_PACKET_ACKS" },
        { "acknowledgement packet without records", Service( SERVICE_PACKET_ACKS ), "size > SERVICE_PACKET_HEADER_SIZE" },
        { "acknowledgement packet with half a record", ack_and_a_half, "SERVICE_ACK_RECORD_SIZE == 0" },
        { "ack-ack packet without a count", Service( SERVICE_PACKET_ACK_ACKS ), "size >= 12" },
        { "ack-ack packet with count 0", Service( SERVICE_PACKET_ACK_ACKS, { 0 } ), "count >= 1" },
        { "ack-ack count disagreeing with the size", Service( SERVICE_PACKET_ACK_ACKS, { 2, 0 } ), "count >= 1" },
        { "data packet without payload", DataPacket( 0x80000000u, 0, 10, 0, {} ), "size > PACKET_HEADER_SIZE" },
        { "data packet of total size 0", DataPacket( 0x80000000u, 0, 0, 0, { 1 } ), "size > PACKET_HEADER_SIZE" },
        { "realtime size disagreeing with its header", DataPacket( 0, 0, 5, 0, { 1, 2, 3 } ),
          "total_payload_size . PACKET_HEADER_SIZE" },
        { "realtime packet with a subpart number", DataPacket( 0, 1, 3, 0, { 1, 2, 3 } ), "realtime_subpart_no == 0" },
        { "realtime packet with an offset", DataPacket( 0, 0, 3, 4, { 1, 2, 3 } ), "realtime_offset == 0" },
        { "total size above 3,000,000", DataPacket( 0x80000000u, 0, 3000001, 0, Bytes( 4076 ) ),
          "total_payload_size <= MAX_TRANSMISSION_SIZE" },
        { "negative total size", DataPacket( 0x80000000u, 0, 0x80000001u, 0, Bytes( 4076 ) ), "total_payload_size > 0" },
        { "subpart number at the subpart count", DataPacket( 0x80000000u, 2, 5000, 8152, Bytes( 1 ) ),
          "subpart_no < total_subparts" },
        { "subpart number beyond 737", DataPacket( 0x80000000u, 738, 3000000, 738 * 4076, Bytes( 1 ) ),
          "max_packets_per_transmission" },
        { "offset not matching the subpart number", DataPacket( 0x80000000u, 1, 9000, 4000, Bytes( 4076 ) ),
          "subpart_offset == subpart_no" },
        { "subpart shorter than its share", DataPacket( 0x80000000u, 0, 5000, 0, Bytes( 100 ) ), "bytes ==" },
        { "last subpart longer than what is left", DataPacket( 0x80000000u, 1, 5000, 4076, Bytes( 1000 ) ), "bytes ==" },
    };
}

TEST_F( NetworkTest, MalformedDatagramOnTheMemoryTransportIsFatal ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    Intercept( &server );
    // Each case runs in a child process, so what it injects never reaches the parent's relay,
    // which stays empty for the checks after the loop.
    for ( const MalformedCase &c : MalformedCases() ) {
        EXPECT_FATAL( ( Inject( c.datagram ), ReceivePackets( &server ) ), c.check ) << c.name;
    }
    Bytes message = Pattern( 5000, 1 );
    Inject( Subpart( 0, message, 0 ) );
    ASSERT_EQ( ReceivePackets( &server ), SUCCESS );
    // Subpart 1 of a 6,000-byte message, under the id of the open 5,000-byte transmission.
    Bytes other_total = Subpart( 0, Pattern( 6000, 1 ), 1 );
    EXPECT_FATAL( ( Inject( other_total ), ReceivePackets( &server ) ), "slot->total_payload_size" )
        << "a subpart whose total size differs from its transmission's";
    // Transmission 0 still lacks subpart 1, so an ack-ack for it is fatal.
    EXPECT_FATAL( ( Inject( AckAcks( { 0 } ) ), ReceivePackets( &server ) ), "missing_subparts == 0" )
        << "an ack-ack for a transmission with subparts missing";
}

TEST_F( NetworkTest, MalformedDatagramOnAnOutsideTransportIsCountedAndDropped ) {
    // What a socket transport would do: the far end is not our own code.
    server.transport_type = NETWORK_TRANSPORT_UDP;
    uint32_t count = 0;
    for ( const MalformedCase &c : MalformedCases() ) {
        SCOPED_TRACE( c.name );
        // Each datagram goes straight to ProcessPacket. On an outside transport every malformed
        // one is counted and dropped with SUCCESS, and none opens a transmission or reaches the
        // callback.
        EXPECT_EQ( ProcessPacket( &server, c.datagram.data(), (int32_t)c.datagram.size() ), SUCCESS );
        EXPECT_EQ( server.malformed_datagram_count, ++count );
    }
    EXPECT_EQ( server.next_expected_id, 0 );
    EXPECT_TRUE( server_inbox.messages.empty() );
    // Put back, so the end is torn down as the memory end it was created as.
    server.transport_type = NETWORK_TRANSPORT_MEMORY;
}

TEST_F( NetworkTest, BrokenInvariantsOfTheCallerAreFatal ) {
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    Bytes big = Pattern( 3000001, 1 );
    EXPECT_FATAL( StartLongTransmission( &client, big.data(), 3000001, TRANSMISSION_PRIORITY_NORMAL ),
                  "MAX_TRANSMISSION_SIZE" )
        << "a transmission above 3,000,000 bytes";
    EXPECT_FATAL( StartLongTransmission( &client, big.data(), 0, TRANSMISSION_PRIORITY_NORMAL ), "size >= 1" )
        << "an empty transmission";
    // Priority 3 is outside the known priorities.
    EXPECT_FATAL( StartLongTransmission( &client, big.data(), 10, 3 ), "priority" ) << "an unknown priority";
    // 4,077 is one byte above max_packet_payload.
    EXPECT_FATAL( PostRealtimePacket( &client, big.data(), 4077 ), "max_packet_payload" )
        << "a realtime payload above one datagram";
    EXPECT_FATAL( PostRealtimePacket( &client, big.data(), 0 ), "size >= 1" ) << "an empty realtime payload";
    EXPECT_FATAL(
        {
            for ( int32_t id = 0; id < 201; id++ ) {
                AckAckQueueAdd( &client, id );
            }
        },
        "NETWORK_ACK_ACK_QUEUE_SIZE" )
        << "the 201st queued ack-ack";
    // The client is live from SetUp, so its transport type is no longer NETWORK_TRANSPORT_NONE.
    EXPECT_FATAL( NetworkCreate( &client, nullptr, ClientReceive, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ),
                  "NETWORK_TRANSPORT_NONE" )
        << "creating over a live end, which would leak it";
}

}  // namespace
