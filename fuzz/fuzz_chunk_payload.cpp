// The chunk payload reader: what a save file's chunk record holds (blocks,
// liquid, temperature and energy, the entity lists with their links, handles,
// parsers and script threads, the terrain links and the sound handles).
//
// Input: one selector byte, then the payload. Selector bit 0: the payload is
// full (terrain and entities) rather than terrain only. Selector bit 1: the
// four block arrays are not in the input but tiled from its first bytes
// (four block words, then for a full payload four liquid words and the date),
// so that the fuzzer spends
// its mutations on the records rather than on 64 KiB of cells; the reader
// still gets a whole payload.
//
// The payload is read as the saver reads a chunk's: a record refused for its
// values is dropped alone and the chunk's own relations follow. A payload
// read as valid must behave like one of our own: it writes again, what it
// writes reads back valid (with nothing left to drop) and writes the same
// bytes. Whatever the input, every entity record and thread context goes
// back to its pool.
#include <cstring>
#include <vector>

#include "cs_marray_uint8.h"
#include "s_persistent_data_3d.h"
#include "world_host.h"

namespace {

#define SELECT_FULL 1
#define SELECT_TILED 2
#define TILE_BYTES_FULL 40
#define TILE_BYTES_TERRAIN 16

void Fail( const char *what ) {
    fprintf( stderr, "chunk payload: %s\n", what );
    abort();
}

// The payload the reader gets: as given, or with its block arrays tiled.
void Build( uint8_t selector, const uint8_t *data, size_t size, MArray *payload ) {
    if ( !( selector & SELECT_TILED ) ) {
        if ( size > 0 && MArrayAppendMany( payload, data, (int32_t)size ) != SUCCESS ) {
            Fail( "memory" );
        }
        return;
    }
    const size_t tile_bytes = ( selector & SELECT_FULL ) ? TILE_BYTES_FULL : TILE_BYTES_TERRAIN;
    uint8_t tile[ TILE_BYTES_FULL ] = { 0 };
    memcpy( tile, data, size < tile_bytes ? size : tile_bytes );
    const uint8_t *rest = data + ( size < tile_bytes ? size : tile_bytes );
    const size_t rest_size = size < tile_bytes ? 0 : size - tile_bytes;
    auto array = [ & ]( const uint8_t *words ) {
        MArrayUint8AppendInt32( payload, PERSISTENT_DATA_3D_BLOCKS );
        MArrayUint8AppendInt32( payload, 4 );
        for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            MArrayAppendMany( payload, words == nullptr ? (const uint8_t *)"\0\0\0\0" : words + 4 * ( i % 4 ), 4 );
        }
    };
    array( tile );
    if ( selector & SELECT_FULL ) {
        MArrayAppendMany( payload, tile + 32, 8 );
        array( tile + 16 );
        array( nullptr );
        array( nullptr );
    }
    if ( rest_size > 0 && MArrayAppendMany( payload, rest, (int32_t)rest_size ) != SUCCESS ) {
        Fail( "memory" );
    }
}

void Empty( PersistentData3d *data ) {
    EntityArrayEmpty( &data->stable_entities );
    EntityArrayEmpty( &data->volatile_entities );
    PersistentData3dDestroy( data );
}

bool Read( PersistentData3d *data, const MArray *bytes, bool full, int32_t *cursor ) {
    PersistentData3dInit( data );
    if ( PersistentData3dCreate( data ) != SUCCESS ) {
        Fail( "create" );
    }
    bool valid = false;
    *cursor = 0;
    // Any level-0 chunk of the world: the relations that name it are its own.
    const ucid_t own = { 3, 1, 4, 0 };
    if ( PersistentData3dDeserializeChunk( data, &own, bytes, cursor, &valid, full ) != SUCCESS ) {
        Fail( "the reader failed on memory" );
    }
    if ( *cursor < 0 || *cursor > bytes->nb_elements ) {
        Fail( "cursor left the input" );
    }
    return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
    World *world = FuzzWorldUp();
    if ( size < 1 ) {
        return 0;
    }
    const uint8_t selector = data[ 0 ];
    const bool full = ( selector & SELECT_FULL ) != 0;
    FuzzBytes payload( nullptr, 0 );
    Build( selector, data + 1, size - 1, &payload.array );

    PersistentData3d read;
    int32_t cursor = 0;
    if ( Read( &read, &payload.array, full, &cursor ) ) {
        FuzzBytes written( nullptr, 0 );
        if ( PersistentData3dSerialize( &read, &written.array, full ) != SUCCESS ) {
            Fail( "a valid payload does not write" );
        }
        PersistentData3d again;
        int32_t again_cursor = 0;
        if ( !Read( &again, &written.array, full, &again_cursor ) ) {
            Fail( "what was written does not read back" );
        }
        if ( again.stable_entities.nb_elements != read.stable_entities.nb_elements ||
             again.volatile_entities.nb_elements != read.volatile_entities.nb_elements ) {
            Fail( "what was written loses records when read back" );
        }
        if ( again_cursor != written.array.nb_elements ) {
            Fail( "what was written reads back shorter" );
        }
        FuzzBytes rewritten( nullptr, 0 );
        if ( PersistentData3dSerialize( &again, &rewritten.array, full ) != SUCCESS ||
             rewritten.array.nb_elements != written.array.nb_elements ||
             memcmp( rewritten.array.elements, written.array.elements, (size_t)written.array.nb_elements ) != 0 ) {
            Fail( "written again, the bytes differ" );
        }
        Empty( &again );
    }
    Empty( &read );
    if ( world->entity_pool.total_count != 0 || world->thread_context_pool.total_count != 0 ) {
        Fail( "records not given back to their pools" );
    }
    return 0;
}
