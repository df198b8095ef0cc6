// The reliable message layer: the only road between the client and the server.
//
// Each side owns one network_connection_t (its end). Everything travels in
// datagrams of at most 4,092 bytes through a transport (in this process the
// memory transport); the layer offers two services on top:
//
//   long transmissions   a whole message (int32 type + body) of 1 to 3,000,000
//                        bytes, cut into subparts, acknowledged per subpart,
//                        resent until acknowledged, and handed to the other
//                        end's receive callback whole and strictly in the
//                        order in which they were started;
//   realtime packets     one datagram's worth, sent once, delivered at once,
//                        never acknowledged (the client's per-frame input).
//
// The layer carries bytes and knows nothing of message types. Its owner drives
// it once per client frame or server pass, all on the owner's thread:
//
//   nc->current_tick = frame or pass counter;
//   ReceivePackets( nc );            // completed messages reach the callback
//   StartLongTransmission / PostRealtimePacket, any number;
//   SendPackets( nc );
//
// The wire format is laid out at the top of cs_network.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_network_transport_memory.h"

#define NETWORK_TRANSPORT_NONE ( -1 )
// Reserved for a socket transport: nothing creates one, but the layer keeps
// the transport behind two function pointers so that one can slot in.
#define NETWORK_TRANSPORT_UDP 0
#define NETWORK_TRANSPORT_MEMORY 1

#define NETWORK_ROLE_CLIENT 0
#define NETWORK_ROLE_SERVER 1

#define MAX_PACKET_SIZE 4092
#define PACKET_HEADER_SIZE 16
#define MAX_PACKET_PAYLOAD ( MAX_PACKET_SIZE - PACKET_HEADER_SIZE )  // 4,076
#define MAX_TRANSMISSION_SIZE 3000000
// ceil( 3,000,000 / 4,076 )
#define MAX_PACKETS_PER_TRANSMISSION ( ( MAX_TRANSMISSION_SIZE + MAX_PACKET_PAYLOAD - 1 ) / MAX_PACKET_PAYLOAD )
// 32-bit words of a transmission's subpart bit set (768 bits >= 737)
#define MAX_ACK_PER_TRANSMISSION 24
#define SERVICE_PACKET_HEADER_SIZE 8

#define NETWORK_OUTGOING_SLOTS 100
#define NETWORK_INCOMING_SLOTS 100
#define MAX_LOW_PRIORITY_TRANSMISSIONS 60
#define NETWORK_ACK_ACK_QUEUE_SIZE 200
#define NETWORK_REALTIME_SLOTS 5
#define NETWORK_SUBPARTS_PER_SEND_PASS 250

#define SERVICE_PACKET_MARK 0xFFFFFFFFu
#define SERVICE_PACKET_ACKS 1
#define SERVICE_PACKET_ACK_ACKS 2
// One record of an acknowledgement packet: id + the subpart bit set.
#define SERVICE_ACK_RECORD_SIZE ( 4 * ( 1 + MAX_ACK_PER_TRANSMISSION ) )  // 100
#define LONG_TRANSMISSION_BIT 0x80000000u

#define TRANSMISSION_PRIORITY_LOW 1
#define TRANSMISSION_PRIORITY_NORMAL 2

#define INCOMING_TRANSMISSION_FREE ( -1 )
#define INCOMING_TRANSMISSION_RECEIVING 0
// Its ack-ack arrived: every subpart is here; it waits for delivery in id order.
#define INCOMING_TRANSMISSION_COMPLETE ( -2 )

// One long transmission being sent.
struct outgoing_transmission_t {
    int32_t id;  // -1 when the slot is free
    int32_t total_payload_size;
    int32_t total_subparts;         // ceil( total_payload_size / max_packet_payload )
    MArray expected_subparts;       // 24 uint32: bit k set for every subpart k < total_subparts
    MArray acknowledged_subparts;   // 24 uint32: the receiver's latest report
    MArray payload;                 // bytes; its count is total_payload_size while in flight
    int32_t next_subpart;           // where the current send pass resumes
    int32_t last_pass_tick;         // current_tick when the last full pass ended; -2 when new
    int32_t priority;               // TRANSMISSION_PRIORITY_
};

// One long transmission being received.
struct incoming_transmission_t {
    MArray received_subparts;  // 24 uint32: bit k set when subpart k arrived
    // Subparts are written straight into the capacity; the count stays 0 while
    // receiving and becomes total_payload_size when the transmission completes,
    // so a slot's serialized form never carries bytes that have not arrived.
    MArray payload;
    int32_t total_payload_size;
    int32_t id;                // -1 when never used; a freed slot keeps its last id
    int32_t missing_subparts;  // kept up to date, not used for decisions
    int32_t state;             // INCOMING_TRANSMISSION_
};

// Receives one delivered message (or realtime payload); 0 or an error code.
// The bytes are the layer's own (a realtime payload still lies in the
// transport): valid for the call only, to be copied if kept.
typedef int32_t ( *network_receive_callback_t )( const uint8_t *payload, int32_t size );
// The transport's operations. The layer hands datagrams over where they lie
// and looks at received ones where they lie, so that a payload byte is copied
// once into the transport and once out of it.
//   send     writes one datagram made of a header and a body (either may be
//            empty): 0 written, 1 refused (try again on a later pass). What is
//            written reaches the peer at the latest at the next flush.
//   receive  the oldest waiting datagram, in place: its size with *view
//            filled, 0 when none waits. The bytes stay valid until release.
//   release  done with the datagram of the last receive.
//   flush    publishes what was written and gives back the room of what was
//            released.
typedef int32_t ( *network_send_datagram_t )( network_connection_t *nc, const uint8_t *header, int32_t header_size,
                                              const uint8_t *body, int32_t body_size );
typedef int32_t ( *network_receive_datagram_t )( network_connection_t *nc, network_datagram_view_t *view );
typedef void ( *network_release_datagram_t )( network_connection_t *nc );
typedef void ( *network_flush_datagrams_t )( network_connection_t *nc );

struct network_connection_t {
    int32_t transport_type;  // NETWORK_TRANSPORT_
    network_transport_memory_t transport;
    int32_t role;  // NETWORK_ROLE_; stored, not used by the layer
    int32_t max_packet_size;
    int32_t max_packet_payload;
    int32_t max_packets_per_transmission;
    int32_t max_ack_per_transmission;
    MArray outgoing;  // NETWORK_OUTGOING_SLOTS outgoing_transmission_t
    int32_t low_priority_transmissions_qty;
    int32_t ack_ack_queue[ NETWORK_ACK_ACK_QUEUE_SIZE ];
    int32_t ack_ack_queue_qty;
    uint8_t acks_pending;  // anything was received since the last acknowledgements went out
    int32_t current_tick;  // set by the owner before each receive; -1 after NetworkCreate
    int32_t last_ack_tick;  // current_tick when the last acknowledgement packet was processed
    int32_t next_transmission_id;
    int32_t next_realtime_id;
    // Complete datagrams of max_packet_size bytes each, oldest first.
    uint8_t *realtime_packets[ NETWORK_REALTIME_SLOTS ];
    int32_t realtime_packets_qty;
    MArray incoming;  // NETWORK_INCOMING_SLOTS incoming_transmission_t
    int32_t last_delivered_id;  // -1 at start
    int32_t next_expected_id;   // 0 at start
    network_receive_callback_t receive_callback;
    // The owner's flow-control word: the owner sets 0 before a batch of sends
    // and 1 when StartLongTransmission refuses; the layer turns 1 into 2 when
    // an acknowledgement frees an outgoing slot.
    int32_t send_blocked;
    FILE *owner_log;  // stored, not used by the layer
    network_send_datagram_t send_datagram;
    network_receive_datagram_t receive_datagram;
    network_release_datagram_t release_datagram;
    network_flush_datagrams_t flush_datagrams;
    uint8_t *ack_packet;      // max_packet_size bytes each
    // Holds a received datagram that wraps past the ring's end, unless it is
    // a long transmission's subpart, whose payload is read in its two parts.
    uint8_t *receive_packet;
    // Holds a data packet's header; its payload goes to the transport
    // straight from the transmission's buffer.
    uint8_t *data_packet;
    // Malformed datagrams dropped. Only a transport whose far end is not our
    // own code counts here; on the memory transport a malformed datagram is a
    // broken invariant and ends the process.
    uint32_t malformed_datagram_count;
    // The incoming slot found last: tried first by the next lookup. -1 none.
    int32_t incoming_hint;
};

// --- Connection --------------------------------------------------------------

// Empty state: no transport (-1), no slots, no buffers, last_delivered_id -1,
// next_expected_id 0. The client's and server's record initialisers run it.
void NetworkInit( network_connection_t *nc );
// Creates an end on the memory transport whose ring is guarded by the numbered
// mutex ring_mutex (20 client, 21 server), on an empty record (a live one is a
// fatal assertion). 0, or 1 with the partly created connection destroyed.
int32_t NetworkCreate( network_connection_t *nc, FILE *owner_log, network_receive_callback_t receive_callback,
                       int32_t role, int32_t ring_mutex );
// Frees everything; harmless on an initialised or destroyed record, which it
// leaves in the empty state.
void NetworkDestroy( network_connection_t *nc );

// --- Sending -----------------------------------------------------------------

// Queues a copy of payload (1 to MAX_TRANSMISSION_SIZE bytes, else a fatal
// assertion) as the next long transmission. 0 queued; 1 refused: no free slot,
// a low-priority one with MAX_LOW_PRIORITY_TRANSMISSIONS in flight, or (with
// "Memory allocation error." traced) no memory for the slot's payload buffer.
int32_t StartLongTransmission( network_connection_t *nc, const uint8_t *payload, int32_t size, int32_t priority );
// One piece of a message handed over in pieces: size bytes at bytes (NULL
// allowed when size is 0).
struct network_piece_t {
    const uint8_t *bytes;
    int32_t size;
};
// As StartLongTransmission, for the message made of the count pieces laid end
// to end: each is copied once, straight to its place in the transmission's
// buffer, so a writer with a head of its own and a body lying elsewhere never
// joins them first. The limits apply to the sum of the pieces.
int32_t StartLongTransmissionGather( network_connection_t *nc, const network_piece_t *pieces, int32_t count,
                                     int32_t priority );
// Queues a realtime datagram of 1 to max_packet_payload bytes (else a fatal
// assertion). With all realtime slots taken the payload is dropped silently.
void PostRealtimePacket( network_connection_t *nc, const uint8_t *payload, int32_t size );
// One send pass: ack-acks, acknowledgements, realtime packets newest first,
// then at most 250 subparts of long transmissions. A refusal of the transport
// ends the pass; what was not sent stays queued. What the pass wrote reaches
// the peer together at its end.
void SendPackets( network_connection_t *nc );

// --- Receiving ---------------------------------------------------------------

// Takes every waiting datagram and processes it where it lies in the
// transport; completed messages reach the receive callback in id order. 0, or
// 1 when the callback failed (or a payload buffer could not be allocated);
// either way the room of every datagram taken goes back to the peer.
int32_t ReceivePackets( network_connection_t *nc );

// --- Internal steps, public for the tests ------------------------------------

// Queues id for an ack-ack packet unless it is queued already.
void AckAckQueueAdd( network_connection_t *nc, int32_t id );
// Handles one received datagram. 0 or 1 (the callback's failure).
int32_t ProcessPacket( network_connection_t *nc, const uint8_t *datagram, int32_t size );
// Sends the next unacknowledged subpart of the eligible transmission with the
// lowest id, and publishes it: 0 nothing eligible, 1 a transmission finished
// its pass, 2 the transport refused, 3 one subpart sent.
int32_t SendOngoingTransmissions( network_connection_t *nc );

// --- Slot types --------------------------------------------------------------

extern const ClassMethods outgoing_transmission_t_class_methods;
extern const ClassMethods incoming_transmission_t_class_methods;

// Sizes a constructed slot for use: bit sets of max_ack words, id -1 (and
// state FREE). The payload buffer is allocated at the slot's first use.
int32_t outgoing_transmission_tConfigure( outgoing_transmission_t *slot, int32_t max_ack );
int32_t incoming_transmission_tConfigure( incoming_transmission_t *slot, int32_t max_ack );

void outgoing_transmission_tInit( outgoing_transmission_t *slot );
int32_t outgoing_transmission_tCreate( outgoing_transmission_t *slot );
void outgoing_transmission_tDestroy( outgoing_transmission_t *slot );
int32_t outgoing_transmission_tSerialize( const outgoing_transmission_t *slot, MArray *bytes );
int32_t outgoing_transmission_tDeserialize( outgoing_transmission_t *slot, const MArray *bytes, int32_t *cursor,
                                            bool *valid );
int32_t outgoing_transmission_tCopy( outgoing_transmission_t *target, const outgoing_transmission_t *source );
bool outgoing_transmission_tIsEqual( const outgoing_transmission_t *a, const outgoing_transmission_t *b );
int32_t outgoing_transmission_tMemorySize( const outgoing_transmission_t *slot );

void incoming_transmission_tInit( incoming_transmission_t *slot );
int32_t incoming_transmission_tCreate( incoming_transmission_t *slot );
void incoming_transmission_tDestroy( incoming_transmission_t *slot );
int32_t incoming_transmission_tSerialize( const incoming_transmission_t *slot, MArray *bytes );
int32_t incoming_transmission_tDeserialize( incoming_transmission_t *slot, const MArray *bytes, int32_t *cursor,
                                            bool *valid );
int32_t incoming_transmission_tCopy( incoming_transmission_t *target, const incoming_transmission_t *source );
bool incoming_transmission_tIsEqual( const incoming_transmission_t *a, const incoming_transmission_t *b );
int32_t incoming_transmission_tMemorySize( const incoming_transmission_t *slot );
