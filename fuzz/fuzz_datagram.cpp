// Message-layer datagrams as a socket transport would hand them over: the far
// end is not our code, so a malformed datagram is counted and dropped, never
// asserted on.
//
// Input: records of a little-endian uint16 length and that many bytes, each
// one received datagram (cut to the largest datagram). A length of 0xFFFF
// ends a tick instead: everything received so far is processed and the
// connection sends its acknowledgements and subparts, as once per frame.
#include <cstdlib>
#include <cstring>

#include "cs_network.h"
#include "fuzz_support.h"

namespace {

struct Feed {
    const uint8_t *at;
    const uint8_t *end;
    bool tick_over;
};
Feed feed;
uint32_t delivered_bytes;

int32_t ReceiveFromInput( network_connection_t *nc, uint8_t *destination, int32_t capacity ) {
    for ( ;; ) {
        if ( feed.tick_over || feed.end - feed.at < 2 ) {
            return 0;
        }
        const uint32_t length = (uint32_t)feed.at[ 0 ] | ( (uint32_t)feed.at[ 1 ] << 8 );
        feed.at += 2;
        if ( length == 0xFFFF ) {
            feed.tick_over = true;
            return 0;
        }
        int32_t size = (int32_t)length;
        if ( size > feed.end - feed.at ) {
            size = (int32_t)( feed.end - feed.at );
        }
        const uint8_t *datagram = feed.at;
        feed.at += size;
        if ( size > capacity ) {
            size = capacity;
        }
        // A socket never delivers an empty datagram; 0 means none waits.
        if ( size > 0 ) {
            memcpy( destination, datagram, (size_t)size );
            return size;
        }
    }
}

int32_t SendNowhere( network_connection_t *nc, const uint8_t *datagram, int32_t size ) { return SUCCESS; }

int32_t Deliver( const uint8_t *payload, int32_t size ) {
    // Touch every byte: a message must lie wholly inside what was received.
    for ( int32_t i = 0; i < size; i++ ) {
        delivered_bytes += payload[ i ];
    }
    return SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    network_connection_t nc;
    NetworkInit( &nc );
    if ( NetworkCreate( &nc, nullptr, Deliver, NETWORK_ROLE_SERVER, 21 ) != SUCCESS ) {
        abort();
    }
    // The socket path: our transport hooks in place of the memory ring.
    nc.transport_type = NETWORK_TRANSPORT_UDP;
    nc.send_datagram = SendNowhere;
    nc.receive_datagram = ReceiveFromInput;
    // Something in flight for the far end's acknowledgements to speak of:
    // one message of several subparts, one of a single subpart, one realtime.
    static uint8_t message[ 3 * MAX_PACKET_PAYLOAD + 100 ];
    if ( StartLongTransmission( &nc, message, (int32_t)sizeof( message ), TRANSMISSION_PRIORITY_NORMAL ) != SUCCESS ||
         StartLongTransmission( &nc, message, 10, TRANSMISSION_PRIORITY_LOW ) != SUCCESS ) {
        abort();
    }
    PostRealtimePacket( &nc, message, 20 );
    nc.current_tick = 0;
    SendPackets( &nc );

    feed.at = data;
    feed.end = data + size;
    for ( int32_t tick = 1; feed.end - feed.at >= 2 && tick < 1000; tick++ ) {
        feed.tick_over = false;
        nc.current_tick = tick;
        if ( ReceivePackets( &nc ) != SUCCESS ) {
            abort();
        }
        SendPackets( &nc );
    }
    NetworkDestroy( &nc );
    return 0;
}
