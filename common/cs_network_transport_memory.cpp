#include "cs_network_transport_memory.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_network_transport_memory.cpp" };

#define RING_SIZE MEMORY_SEND_BUFFER_SIZE
#define RING_SIZE_WORD 4

static int32_t RoundUp4( int32_t offset ) {
    return ( offset + 3 ) & ~3;
}

// Offsets that reach the ring's end continue at its start.
static int32_t RingWrap( int32_t offset ) {
    return offset == RING_SIZE ? 0 : offset;
}

void NetworkTransportMemoryInit( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL );
    transport->tail = 0;
    transport->head = 0;
    transport->full = 0;
    transport->buffer = NULL;
    transport->mutex = -1;
    transport->peer = NULL;
    transport->peer_mutex = -1;
    transport->tail_seen = 0;
    transport->full_seen = 0;
    transport->peer_ready = 0;
}

int32_t NetworkTransportMemoryCreate( network_transport_memory_t *transport, int32_t mutex ) {
    M_ASSERT( transport != NULL && transport->buffer == NULL );
    NetworkTransportMemoryInit( transport );
    transport->buffer = (uint8_t *)TrackedMalloc( RING_SIZE );
    if ( transport->buffer == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    transport->mutex = mutex;
    return SUCCESS;
}

void NetworkTransportMemoryDestroy( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL );
    if ( transport->buffer != NULL ) {
        TrackedFree( transport->buffer );
    }
    NetworkTransportMemoryInit( transport );
}

void NetworksConnect( network_connection_t *nc_server, network_connection_t *nc_client ) {
    M_ASSERT( nc_server != NULL && nc_client != NULL );
    if ( nc_server->transport_type != NETWORK_TRANSPORT_MEMORY ) {
        return;
    }
    M_ASSERT( nc_client->transport_type == NETWORK_TRANSPORT_MEMORY );
    nc_server->transport.peer = &nc_client->transport;
    nc_server->transport.peer_mutex = nc_client->transport.mutex;
    nc_client->transport.peer = &nc_server->transport;
    nc_client->transport.peer_mutex = nc_server->transport.mutex;
}

int32_t NetworkTransportMemorySendDatagram( network_transport_memory_t *transport, const uint8_t *datagram,
                                           int32_t size ) {
    M_ASSERT( transport != NULL && transport->buffer != NULL );
    M_ASSERT( datagram != NULL && size > 0 );

    int32_t head = transport->head;
    int32_t part_1 = 0, part_2 = 0;
    for ( int32_t look = 0; look < 2; look++ ) {
        if ( look == 1 ) {
            // The view refused: look at the reader's progress.
            MutexLock( transport->mutex );
            transport->tail_seen = transport->tail;
            transport->full_seen = transport->full;
            MutexUnlock( transport->mutex );
        }
        if ( transport->full_seen ) {
            continue;
        }
        int32_t tail = transport->tail_seen;
        if ( head < tail ) {
            part_1 = tail - head;
            part_2 = 0;
        } else {
            part_1 = RING_SIZE - head;
            part_2 = tail;
        }
        // Both parts are multiples of 4, so this also leaves room for the padding.
        if ( (int64_t)part_1 + part_2 >= (int64_t)size + RING_SIZE_WORD ) {
            break;
        }
        part_1 = part_2 = 0;
    }
    if ( (int64_t)part_1 + part_2 < (int64_t)size + RING_SIZE_WORD ) {
        return 1;
    }

    uint8_t *ring = transport->buffer;
    uint32_t size_word = (uint32_t)size;
    memcpy( ring + head, &size_word, RING_SIZE_WORD );
    int32_t at = RingWrap( head + RING_SIZE_WORD );
    int32_t first = RING_SIZE - at < size ? RING_SIZE - at : size;
    memcpy( ring + at, datagram, (size_t)first );
    int32_t end = at + first;
    if ( first < size ) {
        memcpy( ring, datagram + first, (size_t)( size - first ) );
        end = size - first;
    }
    int32_t new_head = RingWrap( RoundUp4( end ) );

    MutexLock( transport->mutex );
    transport->head = new_head;
    if ( new_head == transport->tail ) {
        transport->full = 1;
    }
    transport->tail_seen = transport->tail;
    transport->full_seen = transport->full;
    MutexUnlock( transport->mutex );
    return SUCCESS;
}

int32_t NetworkTransportMemoryReceiveDatagram( network_transport_memory_t *transport, uint8_t *destination,
                                              int32_t capacity ) {
    M_ASSERT( transport != NULL && destination != NULL );
    network_transport_memory_t *peer = transport->peer;
    if ( peer == NULL ) {
        return 0;
    }

    // The peer's tail belongs to us, its only reader.
    int32_t tail = peer->tail;
    if ( !transport->peer_ready ) {
        MutexLock( transport->peer_mutex );
        transport->peer_ready = peer->head != tail || peer->full;
        MutexUnlock( transport->peer_mutex );
        if ( !transport->peer_ready ) {
            return 0;
        }
    }

    const uint8_t *ring = peer->buffer;
    uint32_t size_word;
    memcpy( &size_word, ring + tail, RING_SIZE_WORD );
    // Only our own other end writes this ring, so a bad record is a broken
    // invariant, not outside input: end the process rather than read garbage.
    M_ASSERT( size_word > 0 && size_word <= (uint32_t)( RING_SIZE - RING_SIZE_WORD ) );
    M_ASSERT( (int64_t)size_word <= (int64_t)capacity );
    int32_t size = (int32_t)size_word;

    int32_t at = RingWrap( tail + RING_SIZE_WORD );
    int32_t first = RING_SIZE - at < size ? RING_SIZE - at : size;
    memcpy( destination, ring + at, (size_t)first );
    int32_t end = at + first;
    if ( first < size ) {
        memcpy( destination + first, ring, (size_t)( size - first ) );
        end = size - first;
    }
    int32_t new_tail = RingWrap( RoundUp4( end ) );

    MutexLock( transport->peer_mutex );
    peer->tail = new_tail;
    peer->full = 0;
    transport->peer_ready = peer->head != new_tail;
    MutexUnlock( transport->peer_mutex );
    return size;
}
