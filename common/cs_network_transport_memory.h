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
//
// Copies: the message layer hands a data packet over as its header and its
// payload where they lie, and they are copied once, straight into the ring;
// the reader looks at a record where it lies in the ring (in two parts when
// it wraps past the ring's end) and frees it when done with it. So a byte of a
// long transmission crosses the ring with one copy in and one copy out.
//
// Publishing in batches: a burst of writes publishes `head` once, when the
// writer flushes (the layer does at the end of each send pass) or when its
// view of the free space runs out; a burst of reads publishes `tail` once,
// when the reader's view of the records runs out (that same lock reads the
// new `head`) or when it flushes. The single-datagram send and receive below
// publish at once.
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

    // The writer's side of this end's ring, touched only by this end's thread.
    // `write_head` runs ahead of `head` while records are written but not yet
    // published. The view of the reader's progress is what the last lock saw;
    // a stale view is always the cautious one, because the reader only ever
    // gives room back.
    int32_t write_head;     // where the next record goes
    uint8_t write_pending;  // records written since head was last published
    int32_t tail_seen;      // the reader's tail at our last look
    uint8_t full_seen;      // no room left between write_head and tail_seen

    // The reader's side of the peer's ring, touched only by this end's thread.
    // `read_tail` runs ahead of the peer's `tail` while records are taken but
    // their room not yet given back.
    int32_t read_tail;      // where the next record of the peer's ring starts
    uint8_t read_pending;   // records taken since the peer's tail was last published
    int32_t head_seen;      // the peer's head at our last look
    uint8_t peer_ready;     // a record lay between read_tail and head_seen at our last look
    int32_t peeked_end;     // the end of the record the last peek handed out
};

// One datagram where it lies in a ring: its bytes are `first` then `second`
// (second_size is 0 unless the datagram wraps past the ring's end).
struct network_datagram_view_t {
    const uint8_t *first;
    int32_t first_size;
    const uint8_t *second;
    int32_t second_size;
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

// --- Writing this end's ring --------------------------------------------------

// Writes the datagram (size > 0) into this end's own ring and publishes it:
// 0 when written, 1 when refused (full, or not enough room for size + 4 bytes).
int32_t NetworkTransportMemorySendDatagram( network_transport_memory_t *transport, const uint8_t *datagram,
                                           int32_t size );
// Writes one datagram made of header_size bytes of header then body_size bytes
// of body (either may be 0, not both) as one record, without publishing it:
// 0 written, 1 refused, as above. The reader sees it after the next flush.
int32_t NetworkTransportMemoryWriteDatagram( network_transport_memory_t *transport, const uint8_t *header,
                                            int32_t header_size, const uint8_t *body, int32_t body_size );
// Publishes the records written since the last flush; nothing when none were.
void NetworkTransportMemoryFlushWrites( network_transport_memory_t *transport );

// --- Reading the peer's ring --------------------------------------------------

// Takes the oldest datagram from the peer's ring into destination and gives
// its room back at once: its size, or 0 when that ring is empty (or no peer is
// connected yet). A record larger than capacity is a fatal assertion: only our
// own other end writes the ring.
int32_t NetworkTransportMemoryReceiveDatagram( network_transport_memory_t *transport, uint8_t *destination,
                                              int32_t capacity );
// The oldest datagram of the peer's ring, in place: its size with *view
// filled, or 0 when none waits (or no peer is connected). Peeking again
// without a release hands out the same datagram. Its bytes stay put until it
// is released and its room is published.
int32_t NetworkTransportMemoryPeekDatagram( network_transport_memory_t *transport, network_datagram_view_t *view );
// Takes the datagram of the last peek. Its room goes back to the writer at the
// next look (a peek that finds no record left in its view) or flush.
void NetworkTransportMemoryReleaseDatagram( network_transport_memory_t *transport );
// Gives back the room of the datagrams released since the last publication;
// nothing when none were.
void NetworkTransportMemoryFlushReads( network_transport_memory_t *transport );
