// The reliable message layer.
//
// Wire format. Every word is a little-endian 32-bit value.
//
// Data packet (16-byte header, then the payload):
//
//   offset  field                meaning
//   0       id                   long transmission: its id | 0x80000000;
//                                realtime packet: its realtime id, bit 31 clear
//   4       subpart_no           0-based subpart number (0 for realtime)
//   8       total_payload_size   bytes of the whole transmission (the packet's
//                                own payload for realtime); never 0
//   12      subpart_offset       subpart_no x 4,076 (0 for realtime)
//   16      payload              min( 4,076, total_payload_size - subpart_offset )
//
// Service packet (8-byte header { 0xFFFFFFFF, service type }, then):
//
//   type 1  SERVICE_PACKET_ACKS       n >= 1 records of 25 words: the
//                                     transmission id (-1: the record stands
//                                     for no transmission), then the 24 words
//                                     of its received-subpart bit set. Exactly
//                                     8 + 100 n bytes; at most 40 records.
//   type 2  SERVICE_PACKET_ACK_ACKS   word count >= 1, then count ids whose
//                                     acknowledgement is complete. Exactly
//                                     ( 3 + count ) x 4 bytes.
//
// A first word of 0xFFFFFFFF makes a service packet; any other makes a data
// packet, bit 31 telling long from realtime. Transmission ids are therefore
// 31-bit counters from 0 that never reach 0x7FFFFFFF.
//
// One message's road: the sender's StartLongTransmission; its subparts go out
// in the next send passes; the receiver stores them and acknowledges in every
// pass where it received anything; when the sender sees every bit it queues an
// ack-ack and frees its slot; the ack-ack makes the receiver's slot COMPLETE,
// and it is delivered together with every COMPLETE one that follows it in id
// order.
//
// Copies. A payload byte of a long transmission is copied three times on its
// road: into the transmission's buffer by StartLongTransmission (the caller's
// buffer is free on return; a message handed over in pieces is joined there,
// not before), from there into the transport with its subpart's
// header (the data packet is never assembled anywhere else), and from where it
// lies in the transport into the receiving slot's payload, which the receive
// callback then reads in place. Received datagrams are processed where they
// lie; receive_packet only joins the two parts of one that wraps past the
// end of the transport's ring, when it is not a subpart.
//
// The layer allocates nothing while sending or receiving, with one exception
// that keeps start-up honest: each end has 200 payload buffers of 3,000,000
// bytes (600 MB), but a game session rarely has more than a handful of
// transmissions in flight. A slot's buffer is therefore allocated the first
// time the slot is used and kept from then on; untouched slots cost nothing,
// and the pages of a used buffer are only committed by the system as
// subparts are written into them.
#include "cs_network.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_network.cpp" };

// --- Little-endian words of a packet -----------------------------------------

static void WriteWord( uint8_t *out, uint32_t value ) {
    out[ 0 ] = (uint8_t)value;
    out[ 1 ] = (uint8_t)( value >> 8 );
    out[ 2 ] = (uint8_t)( value >> 16 );
    out[ 3 ] = (uint8_t)( value >> 24 );
}

static uint32_t ReadWord( const uint8_t *in ) {
    return (uint32_t)in[ 0 ] | ( (uint32_t)in[ 1 ] << 8 ) | ( (uint32_t)in[ 2 ] << 16 ) | ( (uint32_t)in[ 3 ] << 24 );
}

static int32_t SubpartCount( int32_t total_payload_size ) {
    return ( total_payload_size + MAX_PACKET_PAYLOAD - 1 ) / MAX_PACKET_PAYLOAD;
}

static uint32_t *BitWords( const MArray *bits ) {
    return (uint32_t *)bits->elements;
}

static int32_t BitSetCreate( MArray *bits, int32_t words ) {
    if ( MArraySetSize( bits, words ) != SUCCESS || MArrayAppendManyEmpty( bits, words ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Every slot's payload buffer holds the largest transmission; see the note on
// first use at the top of this file.
static int32_t PayloadReserve( MArray *payload ) {
    if ( payload->nb_elements_max >= MAX_TRANSMISSION_SIZE ) {
        return SUCCESS;
    }
    if ( MArraySetSize( payload, MAX_TRANSMISSION_SIZE ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- outgoing_transmission_t -------------------------------------------------
//
// Serialized form: int32 id, int32 total_payload_size, int32 total_subparts,
// the arrays expected_subparts, acknowledged_subparts and payload, int32
// next_subpart, int32 last_pass_tick, int32 priority.

void outgoing_transmission_tInit( outgoing_transmission_t *slot ) {
    slot->id = -1;
    slot->total_payload_size = 0;
    slot->total_subparts = 0;
    MArrayInit( &slot->expected_subparts );
    MArrayInit( &slot->acknowledged_subparts );
    MArrayInit( &slot->payload );
    slot->next_subpart = 0;
    slot->last_pass_tick = -2;
    slot->priority = TRANSMISSION_PRIORITY_NORMAL;
}

int32_t outgoing_transmission_tCreate( outgoing_transmission_t *slot ) {
    MArrayCreate( &slot->expected_subparts, sizeof( uint32_t ), NULL );
    MArrayCreate( &slot->acknowledged_subparts, sizeof( uint32_t ), NULL );
    MArrayCreate( &slot->payload, 1, NULL );
    return SUCCESS;
}

void outgoing_transmission_tDestroy( outgoing_transmission_t *slot ) {
    MArrayDestroy( &slot->expected_subparts );
    MArrayDestroy( &slot->acknowledged_subparts );
    MArrayDestroy( &slot->payload );
    slot->id = -1;
}

int32_t outgoing_transmission_tConfigure( outgoing_transmission_t *slot, int32_t max_ack ) {
    if ( BitSetCreate( &slot->expected_subparts, max_ack ) != SUCCESS ||
         BitSetCreate( &slot->acknowledged_subparts, max_ack ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    slot->id = -1;
    return SUCCESS;
}

int32_t outgoing_transmission_tSerialize( const outgoing_transmission_t *slot, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, slot->id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->total_payload_size ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->total_subparts ) != SUCCESS ||
         MArraySerialize( &slot->expected_subparts, bytes ) != SUCCESS ||
         MArraySerialize( &slot->acknowledged_subparts, bytes ) != SUCCESS ||
         MArraySerialize( &slot->payload, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->next_subpart ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->last_pass_tick ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->priority ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t outgoing_transmission_tDeserialize( outgoing_transmission_t *slot, const MArray *bytes, int32_t *cursor,
                                            bool *valid ) {
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->id );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->total_payload_size );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->total_subparts );
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &slot->expected_subparts ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &slot->acknowledged_subparts ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &slot->payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->next_subpart );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->last_pass_tick );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->priority );
    return SUCCESS;
}

int32_t outgoing_transmission_tCopy( outgoing_transmission_t *target, const outgoing_transmission_t *source ) {
    if ( MArrayCopy( &target->expected_subparts, &source->expected_subparts ) != SUCCESS ||
         MArrayCopy( &target->acknowledged_subparts, &source->acknowledged_subparts ) != SUCCESS ||
         MArrayCopy( &target->payload, &source->payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->id = source->id;
    target->total_payload_size = source->total_payload_size;
    target->total_subparts = source->total_subparts;
    target->next_subpart = source->next_subpart;
    target->last_pass_tick = source->last_pass_tick;
    target->priority = source->priority;
    return SUCCESS;
}

bool outgoing_transmission_tIsEqual( const outgoing_transmission_t *a, const outgoing_transmission_t *b ) {
    return a->id == b->id && a->total_payload_size == b->total_payload_size &&
           a->total_subparts == b->total_subparts && a->next_subpart == b->next_subpart &&
           a->last_pass_tick == b->last_pass_tick && a->priority == b->priority &&
           MArrayIsEqual( &a->expected_subparts, &b->expected_subparts ) &&
           MArrayIsEqual( &a->acknowledged_subparts, &b->acknowledged_subparts ) &&
           MArrayIsEqual( &a->payload, &b->payload );
}

int32_t outgoing_transmission_tMemorySize( const outgoing_transmission_t *slot ) {
    const int32_t record = (int32_t)sizeof( MArray );
    return (int32_t)sizeof( *slot ) + MArrayMemorySize( &slot->expected_subparts ) - record +
           MArrayMemorySize( &slot->acknowledged_subparts ) - record + MArrayMemorySize( &slot->payload ) - record;
}

static void outgoing_transmission_tDump( const outgoing_transmission_t *slot, int32_t indentation, FILE *file ) {
}

const ClassMethods outgoing_transmission_t_class_methods = {
    CLASS_METHOD( initializer, outgoing_transmission_tInit ),
    CLASS_METHOD( constructor, outgoing_transmission_tCreate ),
    CLASS_METHOD( destructor, outgoing_transmission_tDestroy ),
    CLASS_METHOD( serializer, outgoing_transmission_tSerialize ),
    CLASS_METHOD( deserializer, outgoing_transmission_tDeserialize ),
    CLASS_METHOD( copy_operator, outgoing_transmission_tCopy ),
    CLASS_METHOD( dumper, outgoing_transmission_tDump ),
    CLASS_METHOD( comparator, outgoing_transmission_tIsEqual ),
    CLASS_METHOD( memory_size, outgoing_transmission_tMemorySize ),
};

// --- incoming_transmission_t -------------------------------------------------
//
// Serialized form: the arrays received_subparts and payload, then int32
// total_payload_size, int32 id, int32 missing_subparts, int32 state.

void incoming_transmission_tInit( incoming_transmission_t *slot ) {
    MArrayInit( &slot->received_subparts );
    MArrayInit( &slot->payload );
    slot->total_payload_size = 0;
    slot->id = -1;
    slot->missing_subparts = 0;
    slot->state = INCOMING_TRANSMISSION_FREE;
}

int32_t incoming_transmission_tCreate( incoming_transmission_t *slot ) {
    MArrayCreate( &slot->received_subparts, sizeof( uint32_t ), NULL );
    MArrayCreate( &slot->payload, 1, NULL );
    return SUCCESS;
}

void incoming_transmission_tDestroy( incoming_transmission_t *slot ) {
    MArrayDestroy( &slot->received_subparts );
    MArrayDestroy( &slot->payload );
    slot->id = -1;
    slot->state = INCOMING_TRANSMISSION_FREE;
}

int32_t incoming_transmission_tConfigure( incoming_transmission_t *slot, int32_t max_ack ) {
    if ( BitSetCreate( &slot->received_subparts, max_ack ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    slot->id = -1;
    slot->state = INCOMING_TRANSMISSION_FREE;
    return SUCCESS;
}

int32_t incoming_transmission_tSerialize( const incoming_transmission_t *slot, MArray *bytes ) {
    if ( MArraySerialize( &slot->received_subparts, bytes ) != SUCCESS ||
         MArraySerialize( &slot->payload, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->total_payload_size ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->missing_subparts ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, slot->state ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t incoming_transmission_tDeserialize( incoming_transmission_t *slot, const MArray *bytes, int32_t *cursor,
                                            bool *valid ) {
    if ( MArrayUint8ReadArrayField( bytes, cursor, valid, &slot->received_subparts ) != SUCCESS ||
         MArrayUint8ReadArrayField( bytes, cursor, valid, &slot->payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->total_payload_size );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->id );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->missing_subparts );
    MArrayUint8ReadInt32( bytes, cursor, valid, &slot->state );
    return SUCCESS;
}

int32_t incoming_transmission_tCopy( incoming_transmission_t *target, const incoming_transmission_t *source ) {
    if ( MArrayCopy( &target->received_subparts, &source->received_subparts ) != SUCCESS ||
         MArrayCopy( &target->payload, &source->payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->total_payload_size = source->total_payload_size;
    target->id = source->id;
    target->missing_subparts = source->missing_subparts;
    target->state = source->state;
    return SUCCESS;
}

bool incoming_transmission_tIsEqual( const incoming_transmission_t *a, const incoming_transmission_t *b ) {
    return a->total_payload_size == b->total_payload_size && a->id == b->id &&
           a->missing_subparts == b->missing_subparts && a->state == b->state &&
           MArrayIsEqual( &a->received_subparts, &b->received_subparts ) && MArrayIsEqual( &a->payload, &b->payload );
}

int32_t incoming_transmission_tMemorySize( const incoming_transmission_t *slot ) {
    const int32_t record = (int32_t)sizeof( MArray );
    return (int32_t)sizeof( *slot ) + MArrayMemorySize( &slot->received_subparts ) - record +
           MArrayMemorySize( &slot->payload ) - record;
}

static void incoming_transmission_tDump( const incoming_transmission_t *slot, int32_t indentation, FILE *file ) {
}

const ClassMethods incoming_transmission_t_class_methods = {
    CLASS_METHOD( initializer, incoming_transmission_tInit ),
    CLASS_METHOD( constructor, incoming_transmission_tCreate ),
    CLASS_METHOD( destructor, incoming_transmission_tDestroy ),
    CLASS_METHOD( serializer, incoming_transmission_tSerialize ),
    CLASS_METHOD( deserializer, incoming_transmission_tDeserialize ),
    CLASS_METHOD( copy_operator, incoming_transmission_tCopy ),
    CLASS_METHOD( dumper, incoming_transmission_tDump ),
    CLASS_METHOD( comparator, incoming_transmission_tIsEqual ),
    CLASS_METHOD( memory_size, incoming_transmission_tMemorySize ),
};

// --- Transport operations ----------------------------------------------------

static int32_t MemorySendDatagram( network_connection_t *nc, const uint8_t *header, int32_t header_size,
                                   const uint8_t *body, int32_t body_size ) {
    return NetworkTransportMemoryWriteDatagram( &nc->transport, header, header_size, body, body_size );
}

static int32_t MemoryReceiveDatagram( network_connection_t *nc, network_datagram_view_t *view ) {
    return NetworkTransportMemoryPeekDatagram( &nc->transport, view );
}

static void MemoryReleaseDatagram( network_connection_t *nc ) {
    NetworkTransportMemoryReleaseDatagram( &nc->transport );
}

static void MemoryFlushDatagrams( network_connection_t *nc ) {
    NetworkTransportMemoryFlushWrites( &nc->transport );
    NetworkTransportMemoryFlushReads( &nc->transport );
}

// Sends a datagram made of header_size bytes at header and body_size bytes at
// body. 0 written, 1 refused.
static int32_t SendDatagram( network_connection_t *nc, const uint8_t *header, int32_t header_size, const uint8_t *body,
                             int32_t body_size ) {
    M_ASSERT( header_size + body_size <= nc->max_packet_size );
    return nc->send_datagram( nc, header, header_size, body, body_size );
}

// --- Connection --------------------------------------------------------------

static outgoing_transmission_t *OutgoingSlot( const network_connection_t *nc, int32_t i ) {
    return &MARRAY_AT( &nc->outgoing, outgoing_transmission_t, i );
}

static incoming_transmission_t *IncomingSlot( const network_connection_t *nc, int32_t i ) {
    return &MARRAY_AT( &nc->incoming, incoming_transmission_t, i );
}

void NetworkInit( network_connection_t *nc ) {
    M_ASSERT( nc != NULL );
    memset( nc, 0, sizeof( *nc ) );
    nc->transport_type = NETWORK_TRANSPORT_NONE;
    NetworkTransportMemoryInit( &nc->transport );
    MArrayInit( &nc->outgoing );
    MArrayInit( &nc->incoming );
    nc->current_tick = -1;
    nc->last_ack_tick = -1;
    nc->last_delivered_id = -1;
    nc->next_expected_id = 0;
    nc->incoming_hint = -1;
}

static void TransmissionsDestroy( network_connection_t *nc ) {
    for ( int32_t i = 0; i < NETWORK_REALTIME_SLOTS; i++ ) {
        if ( nc->realtime_packets[ i ] != NULL ) {
            TrackedFree( nc->realtime_packets[ i ] );
            nc->realtime_packets[ i ] = NULL;
        }
    }
    nc->realtime_packets_qty = 0;
}

static int32_t TransmissionsCreate( network_connection_t *nc ) {
    for ( int32_t i = 0; i < NETWORK_REALTIME_SLOTS; i++ ) {
        nc->realtime_packets[ i ] = (uint8_t *)TrackedMalloc( (uint32_t)nc->max_packet_size );
        if ( nc->realtime_packets[ i ] == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
    }
    nc->realtime_packets_qty = 0;
    return SUCCESS;
}

static int32_t SlotsCreate( network_connection_t *nc ) {
    MArrayCreate( &nc->outgoing, sizeof( outgoing_transmission_t ), &outgoing_transmission_t_class_methods );
    if ( MArraySetSize( &nc->outgoing, NETWORK_OUTGOING_SLOTS ) != SUCCESS ||
         MArrayAppendManyEmpty( &nc->outgoing, NETWORK_OUTGOING_SLOTS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < NETWORK_OUTGOING_SLOTS; i++ ) {
        if ( outgoing_transmission_tConfigure( OutgoingSlot( nc, i ), nc->max_ack_per_transmission ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MArrayCreate( &nc->incoming, sizeof( incoming_transmission_t ), &incoming_transmission_t_class_methods );
    if ( MArraySetSize( &nc->incoming, NETWORK_INCOMING_SLOTS ) != SUCCESS ||
         MArrayAppendManyEmpty( &nc->incoming, NETWORK_INCOMING_SLOTS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < NETWORK_INCOMING_SLOTS; i++ ) {
        if ( incoming_transmission_tConfigure( IncomingSlot( nc, i ), nc->max_ack_per_transmission ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t NetworkCreate( network_connection_t *nc, FILE *owner_log, network_receive_callback_t receive_callback,
                       int32_t role, int32_t ring_mutex ) {
    M_ASSERT( nc != NULL && receive_callback != NULL );
    // Only an empty record (NetworkInit, NetworkDestroy) may become an end;
    // creating over a live one would leak its 200 slots.
    M_ASSERT( nc->transport_type == NETWORK_TRANSPORT_NONE && nc->transport.buffer == NULL );
    NetworkInit( nc );
    nc->role = role;
    nc->owner_log = owner_log;
    nc->receive_callback = receive_callback;
    nc->send_blocked = 0;
    nc->ack_ack_queue_qty = 0;
    nc->acks_pending = 0;
    nc->current_tick = -1;
    nc->last_ack_tick = -1;
    nc->next_transmission_id = 0;
    nc->next_realtime_id = 0;
    nc->transport_type = NETWORK_TRANSPORT_MEMORY;

    if ( NetworkTransportMemoryCreate( &nc->transport, ring_mutex ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        NetworkDestroy( nc );
        return 1;
    }
    nc->max_packet_size = MAX_PACKET_SIZE;
    nc->max_packet_payload = MAX_PACKET_PAYLOAD;
    nc->max_packets_per_transmission = MAX_PACKETS_PER_TRANSMISSION;
    nc->max_ack_per_transmission = MAX_ACK_PER_TRANSMISSION;
    nc->send_datagram = MemorySendDatagram;
    nc->receive_datagram = MemoryReceiveDatagram;
    nc->release_datagram = MemoryReleaseDatagram;
    nc->flush_datagrams = MemoryFlushDatagrams;

    if ( SlotsCreate( nc ) != SUCCESS || TransmissionsCreate( nc ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        NetworkDestroy( nc );
        return 1;
    }
    nc->ack_packet = (uint8_t *)TrackedMalloc( (uint32_t)nc->max_packet_size );
    nc->receive_packet = (uint8_t *)TrackedMalloc( (uint32_t)nc->max_packet_size );
    nc->data_packet = (uint8_t *)TrackedMalloc( (uint32_t)nc->max_packet_size );
    if ( nc->ack_packet == NULL || nc->receive_packet == NULL || nc->data_packet == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        NetworkDestroy( nc );
        return 1;
    }
    return SUCCESS;
}

void NetworkDestroy( network_connection_t *nc ) {
    M_ASSERT( nc != NULL );
    // No socket transport exists in this game: a connection of that type
    // would close its socket here before the rest goes.
    NetworkTransportMemoryDestroy( &nc->transport );
    MArrayDestroy( &nc->outgoing );
    MArrayDestroy( &nc->incoming );
    TransmissionsDestroy( nc );
    uint8_t **buffers[] = { &nc->ack_packet, &nc->receive_packet, &nc->data_packet };
    for ( uint8_t **buffer : buffers ) {
        if ( *buffer != NULL ) {
            TrackedFree( *buffer );
            *buffer = NULL;
        }
    }
    NetworkInit( nc );
}

// --- Sending -----------------------------------------------------------------

// Copies bytes [from, to) of the pieces laid end to end to the same place in
// out.
static void CopyPieces( uint8_t *out, const network_piece_t *pieces, int32_t count, int32_t from, int32_t to ) {
    int32_t start = 0;
    for ( int32_t p = 0; p < count && start < to; p++ ) {
        const int32_t end = start + pieces[ p ].size;
        const int32_t lo = start > from ? start : from;
        const int32_t hi = end < to ? end : to;
        if ( lo < hi ) {
            memcpy( out + lo, pieces[ p ].bytes + ( lo - start ), (size_t)( hi - lo ) );
        }
        start = end;
    }
}

int32_t StartLongTransmissionGather( network_connection_t *nc, const network_piece_t *pieces, int32_t count,
                                     int32_t priority ) {
    M_ASSERT( nc != NULL && nc->transport_type != NETWORK_TRANSPORT_NONE );
    M_ASSERT( count >= 1 && pieces != NULL );
    // Summed wide, so that pieces each within the limit cannot wrap round
    // into a size that looks acceptable.
    int64_t sum = 0;
    for ( int32_t p = 0; p < count; p++ ) {
        M_ASSERT( pieces[ p ].size >= 0 && ( pieces[ p ].bytes != NULL || pieces[ p ].size == 0 ) );
        sum += pieces[ p ].size;
    }
    M_ASSERT( sum >= 1 && sum <= MAX_TRANSMISSION_SIZE );
    const int32_t size = (int32_t)sum;
    M_ASSERT( priority == TRANSMISSION_PRIORITY_LOW || priority == TRANSMISSION_PRIORITY_NORMAL );
    // Ids share the first word with the service mark and the realtime bit.
    M_ASSERT( nc->next_transmission_id < 0x7FFFFFFF );

    if ( priority == TRANSMISSION_PRIORITY_LOW && nc->low_priority_transmissions_qty >= MAX_LOW_PRIORITY_TRANSMISSIONS ) {
        return 1;
    }
    outgoing_transmission_t *slot = NULL;
    for ( int32_t i = 0; i < nc->outgoing.nb_elements; i++ ) {
        if ( OutgoingSlot( nc, i )->id == -1 ) {
            slot = OutgoingSlot( nc, i );
            break;
        }
    }
    if ( slot == NULL ) {
        return 1;
    }
    if ( PayloadReserve( &slot->payload ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }

    slot->id = nc->next_transmission_id;
    slot->total_payload_size = size;
    slot->total_subparts = SubpartCount( size );
    slot->priority = priority;
    if ( priority == TRANSMISSION_PRIORITY_LOW ) {
        nc->low_priority_transmissions_qty++;
    }
    slot->next_subpart = 0;
    slot->last_pass_tick = -2;
    // The next send pass reads the payload from its start, up to a pass's
    // worth of subparts: copying those bytes last leaves them in the cache
    // for it.
    uint8_t *copy = (uint8_t *)slot->payload.elements;
    int32_t first_pass = NETWORK_SUBPARTS_PER_SEND_PASS * nc->max_packet_payload;
    int32_t head = size < first_pass ? size : first_pass;
    CopyPieces( copy, pieces, count, head, size );
    CopyPieces( copy, pieces, count, 0, head );
    slot->payload.nb_elements = size;

    uint32_t *expected = BitWords( &slot->expected_subparts );
    int32_t words = MArraySize( &slot->expected_subparts );
    int32_t n = slot->total_subparts;
    for ( int32_t w = 0; w < words; w++ ) {
        if ( w < n / 32 ) {
            expected[ w ] = 0xFFFFFFFFu;
        } else if ( w == n / 32 ) {
            expected[ w ] = ( 1u << ( n % 32 ) ) - 1u;
        } else {
            expected[ w ] = 0;
        }
    }
    memset( slot->acknowledged_subparts.elements, 0, (size_t)words * sizeof( uint32_t ) );

    nc->next_transmission_id++;
    return SUCCESS;
}

int32_t StartLongTransmission( network_connection_t *nc, const uint8_t *payload, int32_t size, int32_t priority ) {
    M_ASSERT( size >= 1 && size <= MAX_TRANSMISSION_SIZE && payload != NULL );
    const network_piece_t whole = { payload, size };
    return StartLongTransmissionGather( nc, &whole, 1, priority );
}

void PostRealtimePacket( network_connection_t *nc, const uint8_t *payload, int32_t size ) {
    M_ASSERT( nc != NULL && nc->transport_type != NETWORK_TRANSPORT_NONE );
    // An empty datagram would be malformed on the other end.
    M_ASSERT( size >= 1 && size <= nc->max_packet_payload && payload != NULL );
    if ( nc->realtime_packets_qty >= NETWORK_REALTIME_SLOTS ) {
        return;
    }
    uint8_t *datagram = nc->realtime_packets[ nc->realtime_packets_qty ];
    WriteWord( datagram, (uint32_t)nc->next_realtime_id );
    WriteWord( datagram + 4, 0 );
    WriteWord( datagram + 8, (uint32_t)size );
    WriteWord( datagram + 12, 0 );
    memcpy( datagram + PACKET_HEADER_SIZE, payload, (size_t)size );
    nc->realtime_packets_qty++;
    // Realtime ids are never compared, so they wrap inside the 31 bits that
    // keep them apart from long transmissions.
    nc->next_realtime_id = ( nc->next_realtime_id + 1 ) & 0x7FFFFFFF;
}

static bool OutgoingEligible( const network_connection_t *nc, const outgoing_transmission_t *slot ) {
    return slot->id != -1 && slot->last_pass_tick < nc->last_ack_tick;
}

// One step of a send pass. *hint is the slot the previous step of the same
// pass chose, or -1. Inside a pass nothing else changes eligibility: no
// acknowledgement is processed and no transmission starts, and the step only
// ever ends the pass of the slot it chose. So while that slot stays eligible
// it is still the eligible one with the lowest id, and the search over the
// 100 slots runs once per transmission rather than once per subpart.
static int32_t SendOngoingStep( network_connection_t *nc, int32_t *hint ) {
    outgoing_transmission_t *slot = NULL;
    if ( *hint >= 0 && OutgoingEligible( nc, OutgoingSlot( nc, *hint ) ) ) {
        slot = OutgoingSlot( nc, *hint );
    } else {
        *hint = -1;
        for ( int32_t i = 0; i < nc->outgoing.nb_elements; i++ ) {
            outgoing_transmission_t *candidate = OutgoingSlot( nc, i );
            if ( OutgoingEligible( nc, candidate ) && ( slot == NULL || candidate->id < slot->id ) ) {
                slot = candidate;
                *hint = i;
            }
        }
    }
    if ( slot == NULL ) {
        return 0;
    }

    const uint32_t *acknowledged = BitWords( &slot->acknowledged_subparts );
    int32_t k = slot->next_subpart;
    while ( k < slot->total_subparts && ( acknowledged[ k >> 5 ] >> ( k & 31 ) & 1u ) != 0 ) {
        k++;
    }
    if ( k >= slot->total_subparts ) {
        slot->next_subpart = 0;
        slot->last_pass_tick = nc->current_tick;
        return 1;
    }

    int32_t offset = k * nc->max_packet_payload;
    int32_t bytes = slot->total_payload_size - offset;
    if ( bytes > nc->max_packet_payload ) {
        bytes = nc->max_packet_payload;
    }
    // The subpart goes to the transport from where it lies in the payload.
    uint8_t *header = nc->data_packet;
    WriteWord( header, (uint32_t)slot->id | LONG_TRANSMISSION_BIT );
    WriteWord( header + 4, (uint32_t)k );
    WriteWord( header + 8, (uint32_t)slot->total_payload_size );
    WriteWord( header + 12, (uint32_t)offset );
    if ( SendDatagram( nc, header, PACKET_HEADER_SIZE, (const uint8_t *)slot->payload.elements + offset, bytes ) !=
         SUCCESS ) {
        return 2;
    }

    slot->next_subpart = k + 1;
    if ( slot->next_subpart == slot->total_subparts ) {
        slot->next_subpart = 0;
        slot->last_pass_tick = nc->current_tick;
    }
    return 3;
}

int32_t SendOngoingTransmissions( network_connection_t *nc ) {
    int32_t hint = -1;
    int32_t result = SendOngoingStep( nc, &hint );
    nc->flush_datagrams( nc );
    return result;
}

// Sends the ack-ack queue as one packet and empties it. False when refused.
static bool SendAckAcks( network_connection_t *nc ) {
    int32_t count = nc->ack_ack_queue_qty;
    uint8_t *packet = nc->ack_packet;
    WriteWord( packet, SERVICE_PACKET_MARK );
    WriteWord( packet + 4, SERVICE_PACKET_ACK_ACKS );
    WriteWord( packet + 8, (uint32_t)count );
    for ( int32_t i = 0; i < count; i++ ) {
        WriteWord( packet + 12 + 4 * i, (uint32_t)nc->ack_ack_queue[ i ] );
    }
    if ( SendDatagram( nc, packet, ( 3 + count ) * 4, NULL, 0 ) != SUCCESS ) {
        return false;
    }
    nc->ack_ack_queue_qty = 0;
    return true;
}

// One record per incoming slot, 40 to a packet. False when refused: the whole
// round is sent again next pass, as acks_pending stays set.
static bool SendAcks( network_connection_t *nc ) {
    uint8_t *packet = nc->ack_packet;
    WriteWord( packet, SERVICE_PACKET_MARK );
    WriteWord( packet + 4, SERVICE_PACKET_ACKS );
    int32_t size = SERVICE_PACKET_HEADER_SIZE;
    int32_t words = nc->max_ack_per_transmission;
    for ( int32_t i = 0; i < nc->incoming.nb_elements; i++ ) {
        if ( size + SERVICE_ACK_RECORD_SIZE > nc->max_packet_size ) {
            if ( SendDatagram( nc, packet, size, NULL, 0 ) != SUCCESS ) {
                return false;
            }
            size = SERVICE_PACKET_HEADER_SIZE;
        }
        const incoming_transmission_t *slot = IncomingSlot( nc, i );
        uint8_t *record = packet + size;
        if ( slot->state == INCOMING_TRANSMISSION_RECEIVING ) {
            WriteWord( record, (uint32_t)slot->id );
            const uint32_t *received = BitWords( &slot->received_subparts );
            for ( int32_t w = 0; w < words; w++ ) {
                WriteWord( record + 4 + 4 * w, received[ w ] );
            }
        } else {
            // The bit set of a record without a transmission means nothing;
            // zeros keep the bytes on the wire the same from run to run.
            WriteWord( record, 0xFFFFFFFFu );
            memset( record + 4, 0, (size_t)words * 4 );
        }
        size += SERVICE_ACK_RECORD_SIZE;
    }
    if ( SendDatagram( nc, packet, size, NULL, 0 ) != SUCCESS ) {
        return false;
    }
    nc->acks_pending = 0;
    return true;
}

// The steps of a send pass; see SendPackets.
static void SendPass( network_connection_t *nc ) {
    if ( nc->ack_ack_queue_qty > 0 && !SendAckAcks( nc ) ) {
        return;
    }
    if ( nc->acks_pending && !SendAcks( nc ) ) {
        return;
    }
    // Newest first: the freshest input matters most when the ring is tight.
    while ( nc->realtime_packets_qty > 0 ) {
        const uint8_t *datagram = nc->realtime_packets[ nc->realtime_packets_qty - 1 ];
        int32_t size = PACKET_HEADER_SIZE + (int32_t)ReadWord( datagram + 8 );
        if ( SendDatagram( nc, datagram, size, NULL, 0 ) != SUCCESS ) {
            return;
        }
        nc->realtime_packets_qty--;
    }
    int32_t sent = 0;
    int32_t hint = -1;
    while ( sent < NETWORK_SUBPARTS_PER_SEND_PASS ) {
        int32_t result = SendOngoingStep( nc, &hint );
        if ( result == 0 || result == 2 ) {
            return;
        }
        if ( result == 3 ) {
            sent++;
        }
    }
}

void SendPackets( network_connection_t *nc ) {
    M_ASSERT( nc != NULL && nc->transport_type != NETWORK_TRANSPORT_NONE );
    SendPass( nc );
    // The whole pass reaches the peer at once, with one lock.
    nc->flush_datagrams( nc );
}

// --- Receiving ---------------------------------------------------------------

void AckAckQueueAdd( network_connection_t *nc, int32_t id ) {
    for ( int32_t i = 0; i < nc->ack_ack_queue_qty; i++ ) {
        if ( nc->ack_ack_queue[ i ] == id ) {
            return;
        }
    }
    // The queued ids are transmissions the peer is still receiving: at most
    // its 100 incoming slots.
    M_ASSERT( nc->ack_ack_queue_qty < NETWORK_ACK_ACK_QUEUE_SIZE );
    nc->ack_ack_queue[ nc->ack_ack_queue_qty++ ] = id;
}

// A datagram that breaks the wire rules. On the memory transport only our own
// other end writes datagrams, so this is a broken invariant and ends the
// process; a transport whose far end is outside the game would count the
// datagram and drop it instead.
#define PACKET_CHECK( nc, expr )                                                                   \
    do {                                                                                           \
        if ( !( expr ) ) {                                                                         \
            if ( ( nc )->transport_type == NETWORK_TRANSPORT_MEMORY ) {                            \
                ErrorAssertionFailed( #expr, error_module[ 0 ], __func__, (uint16_t)__LINE__ );    \
            }                                                                                      \
            ( nc )->malformed_datagram_count++;                                                    \
            return SUCCESS;                                                                        \
        }                                                                                          \
    } while ( 0 )

// Hands a COMPLETE transmission to the receive callback and frees its slot. On
// a callback error the slot stays COMPLETE and undelivered.
static int32_t ClosePartial( network_connection_t *nc, incoming_transmission_t *slot ) {
    if ( nc->receive_callback( (const uint8_t *)slot->payload.elements, slot->total_payload_size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    slot->state = INCOMING_TRANSMISSION_FREE;
    slot->payload.nb_elements = 0;
    nc->last_delivered_id++;
    return SUCCESS;
}

static void ProcessAcks( network_connection_t *nc, const uint8_t *datagram, int32_t size ) {
    int32_t records = ( size - SERVICE_PACKET_HEADER_SIZE ) / SERVICE_ACK_RECORD_SIZE;
    int32_t words = nc->max_ack_per_transmission;
    for ( int32_t r = 0; r < records; r++ ) {
        const uint8_t *record = datagram + SERVICE_PACKET_HEADER_SIZE + r * SERVICE_ACK_RECORD_SIZE;
        int32_t id = (int32_t)ReadWord( record );
        if ( id == -1 ) {
            continue;
        }
        outgoing_transmission_t *slot = NULL;
        for ( int32_t i = 0; i < nc->outgoing.nb_elements; i++ ) {
            if ( OutgoingSlot( nc, i )->id == id ) {
                slot = OutgoingSlot( nc, i );
                break;
            }
        }
        if ( slot == NULL ) {
            // Completed and freed already: the peer missed our ack-ack round
            // or it is still on its way; it needs one to finish.
            AckAckQueueAdd( nc, id );
            continue;
        }
        uint32_t *acknowledged = BitWords( &slot->acknowledged_subparts );
        for ( int32_t w = 0; w < words; w++ ) {
            acknowledged[ w ] = ReadWord( record + 4 + 4 * w );
        }
        if ( memcmp( acknowledged, slot->expected_subparts.elements, (size_t)words * 4 ) == 0 ) {
            AckAckQueueAdd( nc, id );
            slot->id = -1;
            slot->payload.nb_elements = 0;
            if ( nc->send_blocked == 1 ) {
                nc->send_blocked = 2;
            }
            if ( slot->priority == TRANSMISSION_PRIORITY_LOW ) {
                nc->low_priority_transmissions_qty--;
            }
        }
    }
    nc->last_ack_tick = nc->current_tick;
}

// The incoming slot that holds transmission id (the last match in slot
// order), or NULL. Ids are handed out once each, so a slot that holds the id
// is the only match: the slot found last is tried first, as consecutive
// subparts mostly belong to the same transmission.
static incoming_transmission_t *FindIncoming( network_connection_t *nc, int32_t id ) {
    if ( nc->incoming_hint >= 0 && IncomingSlot( nc, nc->incoming_hint )->id == id ) {
        return IncomingSlot( nc, nc->incoming_hint );
    }
    incoming_transmission_t *slot = NULL;
    for ( int32_t i = 0; i < nc->incoming.nb_elements; i++ ) {
        if ( IncomingSlot( nc, i )->id == id ) {
            slot = IncomingSlot( nc, i );
            nc->incoming_hint = i;
        }
    }
    return slot;
}

static int32_t ProcessAckAcks( network_connection_t *nc, const uint8_t *datagram, int32_t count ) {
    for ( int32_t c = 0; c < count; c++ ) {
        int32_t id = (int32_t)ReadWord( datagram + 12 + 4 * c );
        incoming_transmission_t *slot = FindIncoming( nc, id );
        if ( slot == NULL || slot->state != INCOMING_TRANSMISSION_RECEIVING ) {
            continue;
        }
        // The sender only ack-acks what we reported whole.
        PACKET_CHECK( nc, slot->missing_subparts == 0 );
        slot->state = INCOMING_TRANSMISSION_COMPLETE;
        slot->payload.nb_elements = slot->total_payload_size;

        bool delivered = true;
        while ( delivered ) {
            delivered = false;
            for ( int32_t i = 0; i < nc->incoming.nb_elements; i++ ) {
                incoming_transmission_t *next = IncomingSlot( nc, i );
                if ( next->state == INCOMING_TRANSMISSION_COMPLETE && next->id == nc->last_delivered_id + 1 ) {
                    if ( ClosePartial( nc, next ) != SUCCESS ) {
                        return 1;
                    }
                    delivered = true;
                }
            }
        }
    }
    return SUCCESS;
}

// Stores one subpart of a long transmission, accepting the transmission first
// when it is the next one expected. The datagram is its 16-byte header, then
// part_size bytes at part, then rest_size bytes at rest (the payload's second
// part when the datagram wraps past the end of the transport's ring; else
// 0). 1 only when its payload buffer could not be allocated.
static int32_t ProcessLongDataPacket( network_connection_t *nc, const uint8_t *header, const uint8_t *part,
                                      int32_t part_size, const uint8_t *rest, int32_t rest_size ) {
    int32_t id = (int32_t)( ReadWord( header ) & ~LONG_TRANSMISSION_BIT );
    int32_t subpart_no = (int32_t)ReadWord( header + 4 );
    int32_t total_payload_size = (int32_t)ReadWord( header + 8 );
    int32_t subpart_offset = (int32_t)ReadWord( header + 12 );
    int32_t bytes = part_size + rest_size;

    // Beyond the subpart number and bounds, the offset and length must be the
    // ones the number implies: anything else would leave holes in a payload
    // whose bits all say "arrived".
    PACKET_CHECK( nc, total_payload_size > 0 && total_payload_size <= MAX_TRANSMISSION_SIZE );
    int32_t total_subparts = SubpartCount( total_payload_size );
    PACKET_CHECK( nc, subpart_no >= 0 && subpart_no <= nc->max_packets_per_transmission &&
                          subpart_no < total_subparts );
    PACKET_CHECK( nc, subpart_offset == subpart_no * nc->max_packet_payload );
    PACKET_CHECK( nc, (int64_t)subpart_offset + bytes <= MAX_TRANSMISSION_SIZE );
    int32_t expected_bytes = total_payload_size - subpart_offset;
    PACKET_CHECK( nc, bytes == ( expected_bytes < nc->max_packet_payload ? expected_bytes : nc->max_packet_payload ) );

    incoming_transmission_t *slot = FindIncoming( nc, id );
    if ( slot != NULL ) {
        if ( slot->state != INCOMING_TRANSMISSION_RECEIVING ) {
            return SUCCESS;  // a late repeat of a finished transmission
        }
        PACKET_CHECK( nc, total_payload_size == slot->total_payload_size );
    } else {
        // Accepting only the next id in order keeps delivery order simple: a
        // later one is ignored now and resent by its sender later.
        if ( id <= nc->last_delivered_id || id != nc->next_expected_id ) {
            return SUCCESS;
        }
        for ( int32_t i = 0; i < nc->incoming.nb_elements; i++ ) {
            if ( IncomingSlot( nc, i )->state == INCOMING_TRANSMISSION_FREE ) {
                slot = IncomingSlot( nc, i );
                nc->incoming_hint = i;
                break;
            }
        }
        if ( slot == NULL ) {
            return SUCCESS;
        }
        if ( PayloadReserve( &slot->payload ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        slot->id = id;
        slot->state = INCOMING_TRANSMISSION_RECEIVING;
        slot->payload.nb_elements = 0;
        memset( slot->received_subparts.elements, 0, (size_t)MArraySize( &slot->received_subparts ) * 4 );
        slot->total_payload_size = total_payload_size;
        slot->missing_subparts = total_subparts;
        nc->next_expected_id++;
    }

    uint32_t *received = BitWords( &slot->received_subparts );
    uint32_t bit = 1u << ( subpart_no & 31 );
    if ( ( received[ subpart_no >> 5 ] & bit ) != 0 ) {
        return SUCCESS;
    }
    // The one copy on this side: from where the subpart lies straight into
    // the payload that the callback will read.
    uint8_t *target = (uint8_t *)slot->payload.elements + subpart_offset;
    memcpy( target, part, (size_t)part_size );
    if ( rest_size > 0 ) {
        memcpy( target + part_size, rest, (size_t)rest_size );
    }
    received[ subpart_no >> 5 ] |= bit;
    slot->missing_subparts--;
    return SUCCESS;
}

int32_t ProcessPacket( network_connection_t *nc, const uint8_t *datagram, int32_t size ) {
    M_ASSERT( nc != NULL && datagram != NULL );
    PACKET_CHECK( nc, size >= 8 && size <= nc->max_packet_size );
    uint32_t first = ReadWord( datagram );

    if ( first == SERVICE_PACKET_MARK ) {
        uint32_t type = ReadWord( datagram + 4 );
        PACKET_CHECK( nc, type == SERVICE_PACKET_ACKS || type == SERVICE_PACKET_ACK_ACKS );
        if ( type == SERVICE_PACKET_ACKS ) {
            PACKET_CHECK( nc, size > SERVICE_PACKET_HEADER_SIZE &&
                                  ( size - SERVICE_PACKET_HEADER_SIZE ) % SERVICE_ACK_RECORD_SIZE == 0 );
            ProcessAcks( nc, datagram, size );
            return SUCCESS;
        }
        PACKET_CHECK( nc, size >= 12 );
        uint32_t count = ReadWord( datagram + 8 );
        PACKET_CHECK( nc, count >= 1 && (int64_t)size == ( 3 + (int64_t)count ) * 4 );
        if ( ProcessAckAcks( nc, datagram, (int32_t)count ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    PACKET_CHECK( nc, size > PACKET_HEADER_SIZE && ReadWord( datagram + 8 ) != 0 );
    if ( ( first & LONG_TRANSMISSION_BIT ) != 0 ) {
        if ( ProcessLongDataPacket( nc, datagram, datagram + PACKET_HEADER_SIZE, size - PACKET_HEADER_SIZE, NULL, 0 ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }

    int32_t total_payload_size = (int32_t)ReadWord( datagram + 8 );
    uint32_t realtime_subpart_no = ReadWord( datagram + 4 );
    uint32_t realtime_offset = ReadWord( datagram + 12 );
    PACKET_CHECK( nc, (int64_t)size == (int64_t)total_payload_size + PACKET_HEADER_SIZE );
    PACKET_CHECK( nc, realtime_subpart_no == 0 );
    PACKET_CHECK( nc, realtime_offset == 0 );
    // Realtime input is superseded by the next frame's: a failure to use it
    // is the callback's own business.
    nc->receive_callback( datagram + PACKET_HEADER_SIZE, total_payload_size );
    return SUCCESS;
}

// Handles one received datagram where it lies in the transport. One that
// wraps past the ring's end comes in two parts: a subpart whose header lies
// whole in the first is stored from both parts; anything else is joined in
// receive_packet first (small, or rare: once per lap of the ring).
static int32_t ProcessView( network_connection_t *nc, const network_datagram_view_t *view ) {
    if ( view->second_size == 0 ) {
        return ProcessPacket( nc, view->first, view->first_size );
    }
    int32_t size = view->first_size + view->second_size;
    PACKET_CHECK( nc, size <= nc->max_packet_size );
    if ( view->first_size >= PACKET_HEADER_SIZE ) {
        uint32_t first = ReadWord( view->first );
        if ( first != SERVICE_PACKET_MARK && ( first & LONG_TRANSMISSION_BIT ) != 0 ) {
            const uint8_t *header = view->first;
            return ProcessLongDataPacket( nc, header, header + PACKET_HEADER_SIZE,
                                          view->first_size - PACKET_HEADER_SIZE, view->second, view->second_size );
        }
    }
    memcpy( nc->receive_packet, view->first, (size_t)view->first_size );
    memcpy( nc->receive_packet + view->first_size, view->second, (size_t)view->second_size );
    return ProcessPacket( nc, nc->receive_packet, size );
}

int32_t ReceivePackets( network_connection_t *nc ) {
    M_ASSERT( nc != NULL && nc->transport_type != NETWORK_TRANSPORT_NONE );
    for ( ;; ) {
        network_datagram_view_t view;
        int32_t size = nc->receive_datagram( nc, &view );
        if ( size == 0 ) {
            return SUCCESS;
        }
        nc->acks_pending = 1;
        int32_t result = ProcessView( nc, &view );
        nc->release_datagram( nc );
        if ( result != SUCCESS ) {
            // The loop ends early: give back the room of what was taken.
            nc->flush_datagrams( nc );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
}
