// Memory transport: the datagram channel between the client's end and the
// server's end of the message layer when both live in this process.
//
// Each end owns one ring into which it writes the datagrams it sends; the
// other end reads them from there. The channel is lossless, in order, and
// pushes back: a datagram that does not fit is refused and the message layer
// tries again on its next send pass.
//
// Ring record, one per datagram (offsets inside the ring, all 4-aligned):
//
//   uint32   size          > 0, the datagram's byte count (native order: the
//                          ring never leaves the process)
//   size     datagram      may wrap from the ring's last byte to its first
//   0..3     padding       up to the next multiple of 4
//
// The size word never straddles the ring's end because every record starts
// 4-aligned; a size word in the ring's last 4 bytes has its datagram at 0.
//
// Locking: `tail`, `head` and `full` of a ring are shared between its writer
// (the owner's thread) and its reader (the peer's thread) under the ring's
// numbered mutex (20 the client's ring, 21 the server's). The lock is held only
// for those word reads and writes; the copies run outside it, because the
// writer only writes free space and the reader only reads a record the writer
// finished before it published `head`.
#pragma once

#include <cstdint>

#define MEMORY_SEND_BUFFER_SIZE 1048576

struct network_connection_t;

struct network_transport_memory_t {
    int32_t tail;     // read offset; advanced only by the peer (the reader)
    int32_t head;     // write offset; advanced only by this end (the writer)
    uint8_t full;     // a write made head reach tail
    uint8_t *buffer;  // the ring, MEMORY_SEND_BUFFER_SIZE bytes
    int32_t mutex;    // number of the mutex that guards tail, head and full; -1 none
    network_transport_memory_t *peer;  // the peer's transport, NULL until connected
    int32_t peer_mutex;                // the peer's ring mutex, -1 until connected

    // What each side last saw of the shared words, so that a datagram costs one
    // lock on each side instead of two: the lock that publishes an offset also
    // refreshes the view, and the view is only re-read under the lock when it
    // says "no room" or "nothing to read". A stale view is always the cautious
    // one, because the other side only ever gives room or records.
    int32_t tail_seen;     // writer: the reader's tail at our last look
    uint8_t full_seen;     // writer: our ring was full at our last look
    uint8_t peer_ready;    // reader: the peer's ring held a record past its tail at our last look
};

// Empty state: no ring, offsets 0, both mutex numbers -1, no peer.
void NetworkTransportMemoryInit( network_transport_memory_t *transport );
// Allocates the ring; offsets 0, not full, own mutex = mutex, no peer. 0/1
// ("Memory allocation error.").
int32_t NetworkTransportMemoryCreate( network_transport_memory_t *transport, int32_t mutex );
// Frees the ring; offsets 0, not full, both mutex numbers -1, no peer.
// Harmless on an initialised or destroyed record.
void NetworkTransportMemoryDestroy( network_transport_memory_t *transport );

// Cross-connects the server's and the client's memory transports; run once on
// the server thread after the server was created and before it reports
// running. A client connection of another transport type is a fatal assertion.
void NetworksConnect( network_connection_t *nc_server, network_connection_t *nc_client );

// Writes the datagram (size > 0) into this end's own ring: 0 when written,
// 1 when refused (full, or not enough room for size + 4 bytes).
int32_t NetworkTransportMemorySendDatagram( network_transport_memory_t *transport, const uint8_t *datagram,
                                           int32_t size );
// Takes the oldest datagram from the peer's ring into destination: its size,
// or 0 when that ring is empty (or no peer is connected yet). A record larger
// than capacity is a fatal assertion: only our own other end writes the ring.
int32_t NetworkTransportMemoryReceiveDatagram( network_transport_memory_t *transport, uint8_t *destination,
                                              int32_t capacity );
