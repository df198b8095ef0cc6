/*
 * Runs the in-process datagram channel: each end writes records (a size word, the datagram,
 * padding to 4) into its own ring and reads its peer's ring where the bytes lie. The writer moves
 * a private write_head and publishes head under its own ring mutex only on a flush or when its
 * cached view of tail shows no room. The reader moves a private read_tail and publishes the peer's
 * tail under the peer's mutex when its view of head runs dry or on a flush. The full flag tells a
 * full ring from an empty one when head equals tail. Create must come before any write, and
 * NetworksConnect must link both ends before a peek can return data.
 */
#include "cs_network_transport_memory.h"

#include <cstring>

#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_network_transport_memory.cpp" };

// RING_SIZE is a multiple of 4, so 4-aligned offsets land exactly on RING_SIZE at the end, and
// RingWrap turns that into 0.
#define RING_SIZE MEMORY_SEND_BUFFER_SIZE
#define RING_SIZE_WORD 4

// Clearing the two low bits after adding 3 rounds up, e.g. 13 becomes 16 and 16 stays 16.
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
    transport->write_head = 0;
    transport->write_pending = 0;
    transport->tail_seen = 0;
    transport->full_seen = 0;
    transport->read_tail = 0;
    transport->read_pending = 0;
    transport->head_seen = 0;
    transport->peer_ready = 0;
    // -1 means no peek is outstanding; Release asserts on it.
    transport->peeked_end = -1;
}

int32_t NetworkTransportMemoryCreate( network_transport_memory_t *transport, int32_t mutex ) {
    // A ring can only be created on a record without a buffer, so a second Create needs a Destroy
    // first.
    M_ASSERT( transport != NULL && transport->buffer == NULL );
    NetworkTransportMemoryInit( transport );
    transport->buffer = (uint8_t *)TrackedMalloc( RING_SIZE );
    if ( transport->buffer == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    // The mutex is stored only once allocation succeeds, so a failed Create leaves it at -1.
    transport->mutex = mutex;
    return SUCCESS;
}

void NetworkTransportMemoryDestroy( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL );
    if ( transport->buffer != NULL ) {
        TrackedFree( transport->buffer );
    }
    // Re-initialising after the free sets buffer back to NULL, which makes a second Destroy
    // harmless.
    NetworkTransportMemoryInit( transport );
}

void NetworksConnect( network_connection_t *nc_server, network_connection_t *nc_client ) {
    M_ASSERT( nc_server != NULL && nc_client != NULL );
    // A server end of another transport type leaves both records untouched. Each end's peer_mutex
    // becomes the other end's ring mutex, so a reader locks the ring it reads.
    if ( nc_server->transport_type != NETWORK_TRANSPORT_MEMORY ) {
        return;
    }
    M_ASSERT( nc_client->transport_type == NETWORK_TRANSPORT_MEMORY );
    nc_server->transport.peer = &nc_client->transport;
    nc_server->transport.peer_mutex = nc_client->transport.mutex;
    nc_client->transport.peer = &nc_server->transport;
    nc_client->transport.peer_mutex = nc_server->transport.mutex;
}

// --- Writing -------------------------------------------------------------------

// Copies size bytes into the ring at `at`, continuing at the ring's start when
// they reach its end; the offset just after them, below RING_SIZE.
static int32_t RingCopyIn( uint8_t *ring, int32_t at, const uint8_t *bytes, int32_t size ) {
    if ( size == 0 ) {
        return at;
    }
    // Example: with at = RING_SIZE - 8 and size 20, 8 bytes go at the end, 12 go at the start, and
    // 12 is returned.
    int32_t first = RING_SIZE - at < size ? RING_SIZE - at : size;
    memcpy( ring + at, bytes, (size_t)first );
    if ( first < size ) {
        memcpy( ring, bytes + first, (size_t)( size - first ) );
        return size - first;
    }
    return RingWrap( at + first );
}

// Publishes what was written and refreshes the view of the reader's progress,
// in one lock.
static void WriterLook( network_transport_memory_t *transport ) {
    MutexLock( transport->mutex );
    // With nothing pending, head is unchanged, so head equal to tail means the reader drained the
    // ring, not that it is full.
    if ( transport->write_pending ) {
        transport->head = transport->write_head;
        // Something was written since the last publication and the reader
        // never passes head, so meeting tail here means a full ring.
        if ( transport->head == transport->tail ) {
            transport->full = 1;
        }
    }
    transport->tail_seen = transport->tail;
    transport->full_seen = transport->full;
    MutexUnlock( transport->mutex );
    // Cleared outside the lock, since only this end's thread reads write_pending.
    transport->write_pending = 0;
}

// Room for a record of size bytes between write_head and tail_seen.
static bool ViewHasRoom( const network_transport_memory_t *transport, int32_t size ) {
    if ( transport->full_seen ) {
        return false;
    }
    int32_t head = transport->write_head;
    int32_t tail = transport->tail_seen;
    int32_t part_1, part_2;
    // When head equals tail and the ring is not full, it is empty and all RING_SIZE bytes count.
    // Example: head = RING_SIZE - 8 and tail_seen = 16 give 8 + 16 = 24 free bytes, exactly enough
    // for a 20-byte datagram plus its size word.
    if ( head < tail ) {
        part_1 = tail - head;
        part_2 = 0;
    } else {
        part_1 = RING_SIZE - head;
        part_2 = tail;
    }
    // Both parts are multiples of 4, so this also leaves room for the padding.
    return (int64_t)part_1 + part_2 >= (int64_t)size + RING_SIZE_WORD;
}

int32_t NetworkTransportMemoryWriteDatagram( network_transport_memory_t *transport, const uint8_t *header,
                                            int32_t header_size, const uint8_t *body, int32_t body_size ) {
    M_ASSERT( transport != NULL && transport->buffer != NULL );
    M_ASSERT( header_size >= 0 && body_size >= 0 && ( header != NULL || header_size == 0 ) &&
              ( body != NULL || body_size == 0 ) );
    int32_t size = header_size + body_size;
    M_ASSERT( size > 0 );

    // With nothing unpublished, head is where writing resumes.
    if ( !transport->write_pending ) {
        // Outside a batch the private write head resyncs to the published head.
        transport->write_head = transport->head;
    }
    // The lock is taken only when the cached view looks too small. That look also publishes
    // pending records, so the reader can drain them and free room for a later try.
    if ( !ViewHasRoom( transport, size ) ) {
        WriterLook( transport );
        if ( !ViewHasRoom( transport, size ) ) {
            return 1;
        }
    }

    uint8_t *ring = transport->buffer;
    int32_t head = transport->write_head;
    uint32_t size_word = (uint32_t)size;
    // head is always 4-aligned, so the size word never straddles the ring's end.
    memcpy( ring + head, &size_word, RING_SIZE_WORD );
    int32_t at = RingWrap( head + RING_SIZE_WORD );
    at = RingCopyIn( ring, at, header, header_size );
    at = RingCopyIn( ring, at, body, body_size );
    int32_t new_head = RingWrap( RoundUp4( at ) );

    transport->write_head = new_head;
    transport->write_pending = 1;
    // Filling the ring up to tail_seen blocks further writes in this view until a look sees the
    // reader give room back. At publication, head == tail then sets full.
    if ( new_head == transport->tail_seen ) {
        transport->full_seen = 1;
    }
    return SUCCESS;
}

void NetworkTransportMemoryFlushWrites( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL );
    if ( transport->write_pending ) {
        WriterLook( transport );
    }
}

int32_t NetworkTransportMemorySendDatagram( network_transport_memory_t *transport, const uint8_t *datagram,
                                           int32_t size ) {
    M_ASSERT( transport != NULL && transport->buffer != NULL );
    M_ASSERT( datagram != NULL && size > 0 );
    // The record is published at once, unlike a WriteDatagram batch.
    if ( NetworkTransportMemoryWriteDatagram( transport, datagram, size, NULL, 0 ) != SUCCESS ) {
        return 1;
    }
    NetworkTransportMemoryFlushWrites( transport );
    return SUCCESS;
}

// --- Reading -------------------------------------------------------------------

// Gives back the room of what was released and refreshes the view of the
// writer's progress, in one lock. The peer's tail belongs to us, its only
// reader.
static void ReaderLook( network_transport_memory_t *transport ) {
    network_transport_memory_t *peer = transport->peer;
    MutexLock( transport->peer_mutex );
    // Handing back room from at least one released record means the ring can no longer be full.
    if ( transport->read_pending ) {
        peer->tail = transport->read_tail;
        peer->full = 0;
    }
    transport->read_tail = peer->tail;
    transport->head_seen = peer->head;
    // Read from the published head, tail and full, so records written but not flushed stay
    // invisible.
    transport->peer_ready = peer->head != peer->tail || peer->full;
    MutexUnlock( transport->peer_mutex );
    transport->read_pending = 0;
}

int32_t NetworkTransportMemoryPeekDatagram( network_transport_memory_t *transport, network_datagram_view_t *view ) {
    M_ASSERT( transport != NULL && view != NULL );
    if ( transport->peer == NULL ) {
        return 0;
    }
    // The peer's mutex is locked only when the cached view holds no record.
    if ( !transport->peer_ready ) {
        ReaderLook( transport );
        if ( !transport->peer_ready ) {
            return 0;
        }
    }

    const uint8_t *ring = transport->peer->buffer;
    int32_t tail = transport->read_tail;
    uint32_t size_word;
    memcpy( &size_word, ring + tail, RING_SIZE_WORD );
    // Only our own other end writes this ring, so a bad record is a broken
    // invariant, not outside input: end the process rather than read garbage.
    M_ASSERT( size_word > 0 && size_word <= (uint32_t)( RING_SIZE - RING_SIZE_WORD ) );
    int32_t size = (int32_t)size_word;

    int32_t at = RingWrap( tail + RING_SIZE_WORD );
    // Example: with at = RING_SIZE - 4 and size 10, first holds 4 bytes and second holds 6 at the
    // ring's start. end is then 6, so peeked_end is 8.
    int32_t first = RING_SIZE - at < size ? RING_SIZE - at : size;
    view->first = ring + at;
    view->first_size = first;
    view->second = ring;
    view->second_size = size - first;
    int32_t end = first < size ? size - first : at + first;
    // Only peeked_end advances, so peeking again before a release hands out the same record.
    transport->peeked_end = RingWrap( RoundUp4( end ) );
    return size;
}

void NetworkTransportMemoryReleaseDatagram( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL && transport->peeked_end >= 0 );
    transport->read_tail = transport->peeked_end;
    transport->peeked_end = -1;
    transport->read_pending = 1;
    // Once read_tail catches up with head_seen, the next peek has to lock and look for newer
    // records.
    transport->peer_ready = transport->read_tail != transport->head_seen;
}

void NetworkTransportMemoryFlushReads( network_transport_memory_t *transport ) {
    M_ASSERT( transport != NULL );
    if ( transport->read_pending ) {
        ReaderLook( transport );
    }
}

int32_t NetworkTransportMemoryReceiveDatagram( network_transport_memory_t *transport, uint8_t *destination,
                                              int32_t capacity ) {
    M_ASSERT( transport != NULL && destination != NULL );
    network_datagram_view_t view;
    // Takes, copies, releases and publishes in one call, so no record stays held between calls.
    int32_t size = NetworkTransportMemoryPeekDatagram( transport, &view );
    if ( size == 0 ) {
        return 0;
    }
    M_ASSERT( size <= capacity );
    memcpy( destination, view.first, (size_t)view.first_size );
    memcpy( destination + view.first_size, view.second, (size_t)view.second_size );
    NetworkTransportMemoryReleaseDatagram( transport );
    NetworkTransportMemoryFlushReads( transport );
    return size;
}
