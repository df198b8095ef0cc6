// Server messages at the client: the far end is outside input, so any bytes
// must be refused or applied without a fault, and the entity counters must
// always equal the records the lists hold.
//
// Input: the first byte chooses the client state (1 to 9), then records of a
// little-endian uint16 length and that many bytes, each one whole message
// handed to ClientInterpretMessage and also appended as it is to the mesh
// builder's buffer; a pass of the builder follows each.
#include <cstdlib>
#include <vector>

#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "cs_mutex_array.h"
#include "fuzz_support.h"

namespace {

// Room for a few chunks: a full buffer is part of what is tried.
const int32_t kBufferSize = 4 * ( 4 + EYE_SENSOR_SIZE );

void CheckCounts() {
    int32_t all = 0;
    int32_t stable = 0;
    for ( int32_t s = 0; s < client_entities.entries.nb_elements; s++ ) {
        const monster_list_entry_t *entry = MonsterListEntry( s );
        all += entry->list_volatile.nb_elements + entry->list_stable.nb_elements;
        stable += entry->list_stable.nb_elements;
    }
    if ( all != client_entities.entity_count || stable != client_entities.stable_entity_count ) {
        abort();
    }
    if ( client_entities.own_slot >= 0 &&
         client_entities.own_position >= MonsterListEntry( client_entities.own_slot )->list_volatile.nb_elements ) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    FuzzCoreUp();
    if ( size < 1 ) {
        return 0;
    }
    ClientInit( &client );
    if ( NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                        MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ||
         MessageBufferCreate( &message_buffer, kBufferSize ) != SUCCESS ) {
        abort();
    }
    client.state = 1 + data[ 0 ] % 9;
    size_t at = 1;
    std::vector<uint8_t> message;
    while ( at + 2 <= size ) {
        size_t length = (size_t)data[ at ] | ( (size_t)data[ at + 1 ] << 8 );
        at += 2;
        if ( length > size - at ) {
            length = size - at;
        }
        // A buffer of exactly the message's size, so a read past it is caught.
        message.assign( data + at, data + at + length );
        at += length;
        // Only an allocation or a console write fails a message.
        (void)ClientInterpretMessage( message.data(), (int32_t)message.size() );
        CheckCounts();
        // The same bytes straight into the mesh builder's buffer, as though
        // the receiver had let them through: the builder checks each record
        // on its own.
        bool dropped = false;
        (void)AddMessageToBuffer( &message_buffer, message.data(), (int32_t)message.size(), &dropped );
        (void)ClientChunkUpdateRun();
    }
    ClientDestroy( &client );
    return 0;
}
