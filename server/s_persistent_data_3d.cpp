/*
 * Keeps one chunk's 3D server data and turns it into bytes and back. The data is a block array,
 * liquid, temperature and energy arrays of 4096 elements each, two entity lists, the chunk's
 * entity links and its sound handles. A chunk made of a single material may point its block array
 * at a shared compile-time row, which a writer must first copy through
 * PersistentData3dBlocksForWrite or a Prepare function. Liquid and heat arrays are made only when
 * needed, and readers treat a missing array as all zeros. Loading reads fields in the order
 * PersistentData3dSerialize writes them, then checks blocks, water and sound pairing; the chunk
 * variant can drop single refused entity records and renumber the chunk's own references to them.
 */
#include "s_persistent_data_3d.h"

#include <atomic>
#include <cstring>

#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_terrain.h"
#include "cs_threads.h"
#include "cs_log.h"
#include "cs_mstream.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_serialize.h"
#include "s_world_generation.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_persistent_data_3d.cpp" };

// --- Uniform block form ----------------------------------------------------------------

// One read-only array per whole block that whole chunks are made of: air,
// water, rock and soil, in material order. Built at compile time, so they lie
// in read-only memory and a writer that skipped the expansion stops at once
// instead of changing every uniform chunk.
#define UNIFORM_BLOCK_KINDS 4

// All four rows sit in one object, so IsSharedBlocks can tell a shared pointer with a single
// address-range test over the whole struct.
struct uniform_block_arrays_t {
    uint32_t words[ UNIFORM_BLOCK_KINDS ][ PERSISTENT_DATA_3D_BLOCKS ];
};

// Row kind is filled with TR_TERRAIN_AIR + kind, and the static_assert below ties that sum to a
// material: kind 2, for example, gives TR_TERRAIN_ROCK in every element.
static constexpr uniform_block_arrays_t MakeUniformBlockArrays() {
    uniform_block_arrays_t arrays{};
    for ( int32_t kind = 0; kind < UNIFORM_BLOCK_KINDS; kind++ ) {
        for ( int32_t k = 0; k < PERSISTENT_DATA_3D_BLOCKS; k++ ) {
            arrays.words[ kind ][ k ] = (uint32_t)( TR_TERRAIN_AIR + kind );
        }
    }
    return arrays;
}

alignas( 64 ) static constexpr uniform_block_arrays_t uniform_blocks = MakeUniformBlockArrays();

static_assert( TR_TERRAIN_AIR + 1 == TR_TERRAIN_WATER && TR_TERRAIN_AIR + 2 == TR_TERRAIN_ROCK &&
                   TR_TERRAIN_AIR + 3 == TR_TERRAIN_SOIL,
               "the shared arrays are in material order" );

// The acquire load pairs with the release store in BlocksPointerStore, so a reader that sees a new
// owned copy also sees the words copied into it. The const_cast is needed only because atomic_ref
// takes a non-const reference; the load does not modify the field.
static void *BlocksPointerLoad( const MArray *array ) {
    return std::atomic_ref<void *>( const_cast<void *&>( array->elements ) ).load( std::memory_order_acquire );
}

static void BlocksPointerStore( MArray *array, void *elements ) {
    std::atomic_ref<void *>( array->elements ).store( elements, std::memory_order_release );
}

// A pointer into any of the four rows counts, so this answers for every material at once. NULL and
// any heap pointer lie outside the range.
static bool IsSharedBlocks( const void *elements ) {
    const uint8_t *p = (const uint8_t *)elements;
    const uint8_t *first = (const uint8_t *)&uniform_blocks;
    return p >= first && p < first + sizeof( uniform_blocks );
}

// An array that points at a shared one owns no storage: forget the pointer
// before anything grows, fills or frees the array.
static void DetachSharedBlocks( MArray *array ) {
    if ( IsSharedBlocks( array->elements ) ) {
        array->elements = NULL;
        // Zero count and capacity leave the array in the empty state that the prepare and load
        // functions expect before they grow it.
        array->nb_elements_max = 0;
        array->nb_elements = 0;
    }
}

// Only the four uniform words are accepted, and only for an array that has no storage or already
// shares. An array with owned storage is refused with false and left unchanged. The count and
// capacity are set before the pointer is published, so a reader that sees the shared row sees a
// 4096-element array. Example: word TR_TERRAIN_WATER selects row 1.
bool PersistentData3dSetUniformBlocks( PersistentData3d *data, uint32_t word ) {
    MArray *array = &data->block_array;
    if ( word < TR_TERRAIN_AIR || word >= (uint32_t)( TR_TERRAIN_AIR + UNIFORM_BLOCK_KINDS ) ||
         ( array->elements != NULL && ! IsSharedBlocks( array->elements ) ) ) {
        return false;
    }
    M_ASSERT( array->element_size == 4 );
    array->nb_elements = PERSISTENT_DATA_3D_BLOCKS;
    array->nb_elements_max = PERSISTENT_DATA_3D_BLOCKS;
    BlocksPointerStore( array, (void *)uniform_blocks.words[ word - TR_TERRAIN_AIR ] );
    return true;
}

// In a shared row every word equals the first one, so the first word is the material of the whole
// chunk. word may be NULL when the caller only needs the yes or no.
bool PersistentData3dBlocksAreUniform( const PersistentData3d *data, uint32_t *word ) {
    const void *elements = BlocksPointerLoad( &data->block_array );
    if ( ! IsSharedBlocks( elements ) ) {
        return false;
    }
    if ( word != NULL ) {
        *word = *(const uint32_t *)elements;
    }
    return true;
}

// Returns NULL unless the array holds all 4096 blocks. The pointer may be a shared row, so callers
// must not write through it.
const uint32_t *PersistentData3dBlocks( const PersistentData3d *data ) {
    if ( data->block_array.nb_elements != PERSISTENT_DATA_3D_BLOCKS ) {
        return NULL;
    }
    return (const uint32_t *)BlocksPointerLoad( &data->block_array );
}

// The copy is whole before its pointer is published.
uint32_t *PersistentData3dBlocksForWrite( PersistentData3d *data ) {
    MArray *array = &data->block_array;
    M_ASSERT( array->nb_elements == PERSISTENT_DATA_3D_BLOCKS && array->element_size == 4 );
    // Owned storage is already writable and is returned as it is.
    if ( ! IsSharedBlocks( array->elements ) ) {
        return (uint32_t *)array->elements;
    }
    const uint32_t *shared = (const uint32_t *)array->elements;
    // Copy on first write. On allocation failure a memory error is pushed and NULL is returned,
    // and the array still points at the shared row.
    uint32_t *own = (uint32_t *)TrackedMalloc( (uint32_t)( PERSISTENT_DATA_3D_BLOCKS * sizeof( uint32_t ) ) );
    if ( own == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return NULL;
    }
    memcpy( own, shared, PERSISTENT_DATA_3D_BLOCKS * sizeof( uint32_t ) );
    BlocksPointerStore( array, own );
    return own;
}

// Sets the state that Create expects and that Destroy leaves behind, so a record can be reused;
// the simulation date starts at day 0, daytime 0.
void PersistentData3dInit( PersistentData3d *data ) {
    MArrayInit( &data->block_array );
    MArrayInit( &data->liquid_qty );
    MArrayInit( &data->temperature_delta );
    MArrayInit( &data->energy_delta );
    MArrayInit( &data->volatile_entities );
    MArrayInit( &data->stable_entities );
    MArrayInit( &data->links_to_entities );
    MArrayInit( &data->sound_handles );
    data->last_simulation_date.day = 0;
    data->last_simulation_date.daytime = 0.0f;
}

// The four per-block arrays hold 4-byte elements: block words, liquid quantities, and temperature
// and energy floats. The entity lists hold entity pointers, not entities.
int32_t PersistentData3dCreate( PersistentData3d *data ) {
    MArrayCreate( &data->block_array, 4, NULL );
    MArrayCreate( &data->liquid_qty, 4, NULL );
    MArrayCreate( &data->temperature_delta, 4, NULL );
    MArrayCreate( &data->energy_delta, 4, NULL );
    MArrayCreate( &data->volatile_entities, (int32_t)sizeof( entity_t * ), NULL );
    MArrayCreate( &data->stable_entities, (int32_t)sizeof( entity_t * ), NULL );
    MArrayCreate( &data->sound_handles, (int32_t)sizeof( sound_handle_t ), NULL );
    // In memory the records hold this platform's pointers; the saved form keeps
    // its 28 bytes (ENTITY_LINK_RECORD_SIZE).
    MArrayCreate( &data->links_to_entities, (int32_t)sizeof( entity_link_t ), NULL );
    return SUCCESS;
}

void PersistentData3dDestroy( PersistentData3d *data ) {
    // Only the pointer storage is freed here, so the entities must already have been released, for
    // example with EntityArrayEmpty.
    M_ASSERT( MArrayIsEmpty( &data->stable_entities ) );
    M_ASSERT( MArrayIsEmpty( &data->volatile_entities ) );
    // Detached first so that the read-only shared row is never handed to MArrayDestroy.
    DetachSharedBlocks( &data->block_array );
    MArrayDestroy( &data->block_array );
    MArrayDestroy( &data->liquid_qty );
    MArrayDestroy( &data->temperature_delta );
    MArrayDestroy( &data->energy_delta );
    MArrayDestroy( &data->volatile_entities );
    MArrayDestroy( &data->stable_entities );
    MArrayDestroy( &data->links_to_entities );
    MArrayDestroy( &data->sound_handles );
    PersistentData3dInit( data );
}

// True for both the shared and the owned form.
bool PersistentData3dHasBlocks( const PersistentData3d *data ) {
    return data->block_array.nb_elements == PERSISTENT_DATA_3D_BLOCKS;
}

// Brings all four per-block arrays to 4096 elements. An array that is already full is kept as it
// is; any other must be empty and is grown by 4096 elements. Returns 1 after pushing a trace on a
// copy or growth failure.
int32_t PersistentData3dPrepareBlocks( PersistentData3d *data ) {
    // Whoever prepares the arrays writes into them.
    if ( data->block_array.nb_elements == PERSISTENT_DATA_3D_BLOCKS && PersistentData3dBlocksForWrite( data ) == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // After the copy above the block array no longer shares. This call covers a shared pointer
    // whose count is not 4096.
    DetachSharedBlocks( &data->block_array );
    MArray *arrays[ 4 ] = { &data->block_array, &data->liquid_qty, &data->temperature_delta, &data->energy_delta };
    for ( MArray *array : arrays ) {
        if ( array->nb_elements == PERSISTENT_DATA_3D_BLOCKS ) {
            continue;
        }
        M_ASSERT( array->nb_elements == 0 );
        if ( MArrayAppendManyEmpty( array, PERSISTENT_DATA_3D_BLOCKS ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Like PersistentData3dPrepareBlocks, but for the block array alone; liquid and heat are left to
// PersistentData3dPrepareLiquid and PersistentData3dPrepareHeat.
int32_t PersistentData3dPrepareTerrainBlocks( PersistentData3d *data ) {
    MArray *array = &data->block_array;
    if ( array->nb_elements == PERSISTENT_DATA_3D_BLOCKS ) {
        if ( PersistentData3dBlocksForWrite( data ) == NULL ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    DetachSharedBlocks( array );
    M_ASSERT( array->nb_elements == 0 );
    if ( MArrayAppendManyEmpty( array, PERSISTENT_DATA_3D_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The count is read with acquire, pairing with the release store in ExpandDeltaArray. Any count
// other than 4096 means the array is absent and its values read as zero.
static bool DeltaArrayIsThere( const MArray *array ) {
    const int32_t count =
        std::atomic_ref<int32_t>( const_cast<int32_t &>( array->nb_elements ) ).load( std::memory_order_acquire );
    return count == PERSISTENT_DATA_3D_BLOCKS;
}

// The count is stored last, with release, after the zeroed storage: a thread
// that sees 4096 with acquire sees the zeros too, as with the tree links.
static int32_t ExpandDeltaArray( MArray *array ) {
    if ( DeltaArrayIsThere( array ) ) {
        return SUCCESS;
    }
    // The array must be empty. Capacity is grown only when it is too small, so a reused record
    // keeps storage it already has.
    M_ASSERT( array->nb_elements == 0 && array->element_size == 4 );
    if ( array->nb_elements_max < PERSISTENT_DATA_3D_BLOCKS &&
         MArraySetSize( array, PERSISTENT_DATA_3D_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The storage is zeroed before the count is published below, so no reader sees old values from
    // a reused buffer.
    memset( array->elements, 0, (size_t)PERSISTENT_DATA_3D_BLOCKS * 4 );
    std::atomic_ref<int32_t>( array->nb_elements ).store( PERSISTENT_DATA_3D_BLOCKS, std::memory_order_release );
    return SUCCESS;
}

int32_t PersistentData3dPrepareLiquid( PersistentData3d *data ) {
    if ( ExpandDeltaArray( &data->liquid_qty ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Both heat arrays are needed. If the energy array fails after the temperature array succeeded,
// temperature stays expanded, and PersistentData3dHasHeat still reports false.
int32_t PersistentData3dPrepareHeat( PersistentData3d *data ) {
    if ( ExpandDeltaArray( &data->temperature_delta ) != SUCCESS ||
         ExpandDeltaArray( &data->energy_delta ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool PersistentData3dHasLiquid( const PersistentData3d *data ) { return DeltaArrayIsThere( &data->liquid_qty ); }

bool PersistentData3dHasHeat( const PersistentData3d *data ) {
    return DeltaArrayIsThere( &data->temperature_delta ) && DeltaArrayIsThere( &data->energy_delta );
}

// index is not range-checked: when the array is present it must lie in 0..4095.
uint32_t PersistentData3dLiquidAt( const PersistentData3d *data, int32_t index ) {
    return DeltaArrayIsThere( &data->liquid_qty ) ? MARRAY_AT( &data->liquid_qty, uint32_t, index ) : 0u;
}

// Reads 0.0 while the temperature array has not been made.
float PersistentData3dTemperatureAt( const PersistentData3d *data, int32_t index ) {
    return DeltaArrayIsThere( &data->temperature_delta ) ? MARRAY_AT( &data->temperature_delta, float, index )
                                                         : 0.0f;
}

float PersistentData3dEnergyAt( const PersistentData3d *data, int32_t index ) {
    return DeltaArrayIsThere( &data->energy_delta ) ? MARRAY_AT( &data->energy_delta, float, index ) : 0.0f;
}

// Each entity has its record emptied and is returned to the world. The count drops to zero while
// the capacity is kept for reuse. Every entry must be non-NULL.
void EntityArrayEmpty( MArray *entity_array ) {
    World *world = &server.world;
    for ( int32_t i = 0; i < entity_array->nb_elements; i++ ) {
        entity_t *entity = MARRAY_AT( entity_array, entity_t *, i );
        M_ASSERT( entity != NULL );
        EntityRecordEmpty( entity );
        WorldEntityFree( world, entity );
    }
    entity_array->nb_elements = 0;
}

// Each entity is dumped two spaces deeper than the list heading.
static void DumpEntityList( const MArray *list, int32_t indentation, FILE *file ) {
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        StreamDumpWrapper( (stream_dumper_t)entity_tDumpMStream, MARRAY_AT( list, const entity_t *, i ),
                           indentation + 2, file );
    }
}

// One terrain-class link a line, under the chunk's own indentation.
static int32_t DumpLinkLine( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    // "%*c" pads a single space to the given width, so indentation 4 prints four spaces. A width
    // of at least 1 also keeps a negative indentation from left-justifying.
    if ( MStreamWritePrintf( stream, error, "%*c", indentation > 0 ? indentation : 1, ' ' ) != SUCCESS ||
         entity_link_tDumpMStream( (const entity_link_t *)record, stream, error ) != SUCCESS ||
         MStreamWritePrintf( stream, error, "\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Every sound handle of the chunk on one line, each followed by its owner
// (index, list, position in the owner's sounds) when it has one.
static int32_t DumpSoundHandlesLine( const void *record, int32_t indentation, MStream *stream, MString *error ) {
    const MArray *handles = (const MArray *)record;
    if ( MStreamWritePrintf( stream, error, "%*c", indentation > 0 ? indentation : 1, ' ' ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < handles->nb_elements; i++ ) {
        const sound_handle_t *handle = &MARRAY_AT( handles, sound_handle_t, i );
        // Example line entry: "(snd 3, last: 100, intensity: 2, loop: Y) (0s_1), ".
        int32_t result = MStreamWritePrintf( stream, error, "(snd %d, last: %lld, intensity: %d, loop: %c)",
                                             (int)handle->snd, (long long)handle->last, (int)handle->intensity,
                                             handle->loop ? 'Y' : 'N' );
        if ( result == SUCCESS ) {
            // The owner is named when there is one: an ownerless handle has
            // nothing to show there.
            result = handle->entity_idx != -1
                         ? MStreamWritePrintf( stream, error, " (%d%c_%d), ", (int)handle->entity_idx,
                                               handle->stable ? 's' : 'v', (int)handle->sound_idx )
                         : MStreamWritePrintf( stream, error, ", " );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( MStreamWritePrintf( stream, error, "\n" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes the date, the four per-block arrays, both entity lists, the links and the sound handles,
// each under its own heading. The sound line is written only when the chunk holds handles.
void PersistentData3dDump( const PersistentData3d *data, int32_t indentation, FILE *file ) {
    LogWriteSpaces( file, indentation );
    fprintf( file, "Last simulation date: (day %u, %.4f)\n", (unsigned)data->last_simulation_date.day,
             (double)data->last_simulation_date.daytime );
    const char *titles[ 4 ] = { "=== Block array: ", "=== Liquid quantity: ", "=== Temperature delta: ",
                                "=== Energy delta: " };
    const MArray *arrays[ 4 ] = { &data->block_array, &data->liquid_qty, &data->temperature_delta,
                                  &data->energy_delta };
    for ( int32_t i = 0; i < 4; i++ ) {
        LogWriteSpaces( file, indentation );
        fputs( titles[ i ], file );
        MArrayDump( arrays[ i ], 0, file );
    }
    LogWriteSpaces( file, indentation );
    fputs( "=== Volatile entities:\n", file );
    fflush( file );
    DumpEntityList( &data->volatile_entities, indentation, file );
    LogWriteSpaces( file, indentation );
    fputs( "=== Stable entities:\n", file );
    fflush( file );
    DumpEntityList( &data->stable_entities, indentation, file );
    LogWriteSpaces( file, indentation );
    fputs( "=== Links to entities:\n", file );
    fflush( file );
    for ( int32_t i = 0; i < data->links_to_entities.nb_elements; i++ ) {
        StreamDumpWrapper( DumpLinkLine, &MARRAY_AT( &data->links_to_entities, entity_link_t, i ), indentation + 2,
                           file );
    }
    LogWriteSpaces( file, indentation );
    fputs( "=== Sound handles:\n", file );
    fflush( file );
    if ( data->sound_handles.nb_elements > 0 ) {
        StreamDumpWrapper( DumpSoundHandlesLine, &data->sound_handles, indentation + 2, file );
    }
}

// The eight MArray fields are taken out of sizeof(*data) and added back through MArrayMemorySize
// together with their storage. A shared block array is counted by its header alone.
int32_t PersistentData3dMemorySize( const PersistentData3d *data ) {
    // The shared array of the uniform form belongs to no chunk.
    const int32_t blocks = IsSharedBlocks( data->block_array.elements ) ? (int32_t)sizeof( MArray )
                                                                        : MArrayMemorySize( &data->block_array );
    return (int32_t)sizeof( *data ) - 8 * (int32_t)sizeof( MArray ) + blocks +
           MArrayMemorySize( &data->liquid_qty ) + MArrayMemorySize( &data->temperature_delta ) +
           MArrayMemorySize( &data->energy_delta ) + MArrayMemorySize( &data->volatile_entities ) +
           MArrayMemorySize( &data->stable_entities ) + MArrayMemorySize( &data->links_to_entities ) +
           MArrayMemorySize( &data->sound_handles );
}

// --- Serialized form -----------------------------------------------------------------

// An entity list's count above this is refused without a look at the bytes.
#define ENTITY_ARRAY_COUNT_MAX ( 1000000000 / 4 )

// Writes an int32 count and then each entity through EcCoreSerialize. On failure bytes may end in
// a partial record, and 1 is returned.
int32_t EntityArraySerialize( const MArray *entity_array, MArray *bytes ) {
    if ( MArrayUint8AppendInt32( bytes, entity_array->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < entity_array->nb_elements; i++ ) {
        if ( EcCoreSerialize( MARRAY_AT( entity_array, const entity_t *, i ), bytes ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// A record of a saved entity list that was read whole but could not be used.
struct dropped_record_t {
    int32_t index;    // its place in the list as saved
    int32_t type;     // as saved: maybe no type of ours
    const char *why;  // what the reader refused
};

// Reads an entity list. Without a drop list a record refused for its values
// clears *valid like any other fault; with one, it is noted there and stays
// in the list (read whole, the records after it follow) until the payload's
// reader drops it.
static int32_t ReadEntityList( MArray *entity_array, const MArray *bytes, int32_t *cursor, bool *valid,
                               MArray *dropped ) {
    M_ASSERT( MArrayIsEmpty( entity_array ) );
    int32_t count = 0;
    // Read faults are reported through *valid, with SUCCESS returned. The function returns 1 only
    // when memory or an entity allocation fails.
    if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &count ) ) {
        return SUCCESS;
    }
    const int64_t left = (int64_t)bytes->nb_elements - *cursor;
    // Every record takes at least ENTITY_RECORD_MIN_SIZE bytes, so a count that the remaining
    // bytes cannot hold is refused before anything is allocated. Example: with 100 bytes left and
    // a minimum of 20, the largest count accepted is 5. The product is taken in 64 bits so it
    // cannot overflow.
    if ( count < 0 || count > ENTITY_ARRAY_COUNT_MAX || (int64_t)count * ENTITY_RECORD_MIN_SIZE > left ) {
        *valid = false;
        return SUCCESS;
    }
    // Room for all the entity pointers is reserved once, before the loop.
    if ( count > entity_array->nb_elements_max && MArraySetSize( entity_array, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *valid; i++ ) {
        entity_t *entity = NULL;
        if ( WorldEntityAllocate( &server.world, &entity ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The entity is listed before it is read, so the list holds every allocated entity even if
        // reading stops. If the append itself fails, the list does not hold the entity, so it is
        // freed here.
        if ( MArrayAppend( entity_array, &entity ) != SUCCESS ) {
            WorldEntityFree( &server.world, entity );
            ERROR_PUSH_TRACE();
            return 1;
        }
        const char *unusable = NULL;
        if ( EcCoreDeserializeChecked( entity, bytes, cursor, valid, &unusable ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // A record that fails to parse ends the loop through the loop condition; a record with no
        // unusable reason was read and is kept.
        if ( !*valid || unusable == NULL ) {
            continue;
        }
        if ( dropped == NULL ) {
            *valid = false;
            continue;
        }
        // i is the record's place as saved. Records are noted in rising order, which DropRecords
        // relies on.
        const dropped_record_t record = { i, entity->type, unusable };
        if ( MArrayAppend( dropped, &record ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The strict form: with no drop list, any record refused for its values makes the whole list
// invalid.
int32_t EntityArrayDeserialize( MArray *entity_array, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( ReadEntityList( entity_array, bytes, cursor, valid, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The header that LoadBlockArray checks is an int32 count and an int32 element size, followed by
// 16384 bytes of elements.
static int32_t SaveBlockArray( const MArray *array, MArray *bytes ) {
    M_ASSERT( array->nb_elements == PERSISTENT_DATA_3D_BLOCKS && array->element_size == 4 );
    return MArraySerialize( array, bytes );
}

// A liquid or heat array not made yet is all zeros: it is written as such,
// so the file holds the same bytes whichever form the chunk had in memory.
static int32_t SaveDeltaArray( const MArray *array, MArray *bytes ) {
    if ( DeltaArrayIsThere( array ) ) {
        return SaveBlockArray( array, bytes );
    }
    M_ASSERT( array->nb_elements == 0 && array->element_size == 4 );
    // The same header and 4096 × 4 empty bytes that SaveBlockArray would write for an all-zero
    // array.
    if ( MArrayUint8AppendInt32( bytes, PERSISTENT_DATA_3D_BLOCKS ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, 4 ) != SUCCESS ||
         MArrayAppendManyEmpty( bytes, PERSISTENT_DATA_3D_BLOCKS * 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes a fixed 56-byte little-endian record: 8 bytes last, 4 snd, 4 intensity, 1 loop, 7 zero, 4
// entity_idx, 4 sound_idx, 1 stable, 3 zero, three 4-byte floats, 1 added, 7 zero. An entity_idx
// of -1 is written as 0xFFFFFFFF and comes back as -1 through ReadSoundHandle's casts. Writing
// stops at the first failure, which is left in *result.
static void WriteSoundHandle( const sound_handle_t *h, MArray *bytes, int32_t *result ) {
    const uint64_t words[] = { (uint64_t)h->last, (uint32_t)h->snd, (uint32_t)h->intensity, h->loop, 0,
                               (uint32_t)h->entity_idx, (uint32_t)h->sound_idx, h->stable, 0 };
    const int32_t sizes[] = { 8, 4, 4, 1, 7, 4, 4, 1, 3 };
    for ( int32_t i = 0; i < 9 && *result == SUCCESS; i++ ) {
        *result = MArrayUint8AppendLE( bytes, words[ i ], sizes[ i ] );
    }
    for ( int32_t i = 0; i < 3 && *result == SUCCESS; i++ ) {
        *result = MArrayUint8AppendFloat( bytes, h->position[ i ] );
    }
    if ( *result == SUCCESS ) {
        *result = MArrayUint8AppendUint8( bytes, h->added );
    }
    if ( *result == SUCCESS ) {
        *result = MArrayUint8AppendLE( bytes, 0, 7 );
    }
}

// Writes the block array. With full it adds the date, the three per-block arrays, the stable and
// then the volatile entities, and the links. Sound handles are always written last, as a count and
// a record size followed by the records. PersistentData3dDeserialize must read with the same full.
int32_t PersistentData3dSerialize( const PersistentData3d *data, MArray *bytes, bool full ) {
    int32_t result = SaveBlockArray( &data->block_array, bytes );
    if ( full ) {
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendUint32( bytes, data->last_simulation_date.day );
        }
        if ( result == SUCCESS ) {
            result = MArrayUint8AppendFloat( bytes, data->last_simulation_date.daytime );
        }
        if ( result == SUCCESS ) {
            result = SaveDeltaArray( &data->liquid_qty, bytes );
        }
        if ( result == SUCCESS ) {
            result = SaveDeltaArray( &data->temperature_delta, bytes );
        }
        if ( result == SUCCESS ) {
            result = SaveDeltaArray( &data->energy_delta, bytes );
        }
        if ( result == SUCCESS ) {
            result = EntityArraySerialize( &data->stable_entities, bytes );
        }
        if ( result == SUCCESS ) {
            result = EntityArraySerialize( &data->volatile_entities, bytes );
        }
        if ( result == SUCCESS ) {
            result = EntityLinkArraySerialize( &data->links_to_entities, bytes );
        }
    }
    const MArray *handles = &data->sound_handles;
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, handles->nb_elements );
    }
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, SOUND_HANDLE_RECORD_SIZE );
    }
    for ( int32_t i = 0; i < handles->nb_elements && result == SUCCESS; i++ ) {
        WriteSoundHandle( &MARRAY_AT( handles, sound_handle_t, i ), bytes, &result );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One of the four block arrays: exactly 4096 elements of 4 bytes.
static int32_t LoadBlockArray( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( !*valid ) {
        return SUCCESS;
    }
    // The header is peeked through a copy of the cursor, so MArrayDeserialize reads from the
    // original cursor, header included.
    int32_t at = *cursor;
    int32_t count = 0;
    int32_t element_size = 0;
    MArrayUint8ReadInt32( bytes, &at, valid, &count );
    MArrayUint8ReadInt32( bytes, &at, valid, &element_size );
    if ( !*valid ) {
        return SUCCESS;
    }
    // Any other shape is refused before MArrayDeserialize can allocate for it.
    if ( count != PERSISTENT_DATA_3D_BLOCKS || element_size != 4 ) {
        *valid = false;
        return SUCCESS;
    }
    if ( MArrayDeserialize( array, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool IsTerrainMaterial( uint32_t material ) {
    return material >= TR_TERRAIN_MIN && material <= TR_TERRAIN_MAX;
}

// Each block needs a terrain material and a form below CUBE_DEFS_QTY. A full cube (form 0) may
// carry any complement up to TR_TERRAIN_MAX; a partial form needs a terrain material as its
// complement.
static bool BlocksAreSound( const MArray *blocks ) {
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        const uint32_t block = (uint32_t)MARRAY_AT( blocks, int32_t, i );
        const uint32_t form = TR_BLOCK_FORM( block );
        const uint32_t rest = TR_BLOCK_COMPLEMENT( block );
        if ( ! IsTerrainMaterial( TR_BLOCK_MATERIAL( block ) ) || form >= CUBE_DEFS_QTY ) {
            return false;
        }
        // A full cube has no rest; a partial one is two materials.
        if ( form == 0 ? rest > TR_TERRAIN_MAX : ! IsTerrainMaterial( rest ) ) {
            return false;
        }
    }
    return true;
}

// The water simulation takes every water cell to hold at least 1.
static bool WaterIsHeld( const MArray *blocks, const MArray *liquid ) {
    for ( int32_t i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
        const uint32_t block = (uint32_t)MARRAY_AT( blocks, int32_t, i );
        // A block counts as water when either of its two materials is water.
        const bool water = TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_WATER || TR_BLOCK_COMPLEMENT( block ) == TR_TERRAIN_WATER;
        if ( water && MARRAY_AT( liquid, uint32_t, i ) < 1 ) {
            return false;
        }
    }
    return true;
}

static void ReadSoundHandle( sound_handle_t *h, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The handle is zeroed first, so fields that are not read stay 0, and the words stay 0 when a
    // read fails.
    memset( (void *)h, 0, sizeof( *h ) );
    uint64_t words[ 9 ] = { 0 };
    const int32_t sizes[] = { 8, 4, 4, 1, 7, 4, 4, 1, 3 };
    for ( int32_t i = 0; i < 9; i++ ) {
        MArrayUint8ReadLE( bytes, cursor, valid, sizes[ i ], &words[ i ] );
    }
    h->last = (int64_t)words[ 0 ];
    h->snd = (int32_t)(uint32_t)words[ 1 ];
    h->intensity = (int32_t)(uint32_t)words[ 2 ];
    h->loop = (uint8_t)words[ 3 ];
    h->entity_idx = (int32_t)(uint32_t)words[ 5 ];
    h->sound_idx = (int32_t)(uint32_t)words[ 6 ];
    h->stable = (uint8_t)words[ 7 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, &h->position[ i ] );
    }
    MArrayUint8ReadUint8( bytes, cursor, valid, &h->added );
    uint64_t padding = 0;
    // Padding is read past and its value ignored, mirroring the zero bytes WriteSoundHandle
    // writes.
    MArrayUint8ReadLE( bytes, cursor, valid, 7, &padding );
}

static int32_t ReadSoundHandles( MArray *handles, const MArray *bytes, int32_t *cursor, bool *valid ) {
    int32_t count = 0;
    // When the count header cannot be used nothing is read, and the handles are left as they were.
    if ( ! MArrayUint8ReadRecordCount( bytes, cursor, valid, SOUND_HANDLE_RECORD_SIZE, SOUND_HANDLE_RECORD_SIZE, &count ) ) {
        return SUCCESS;
    }
    // Emptied so that handles from an earlier use of the record do not stay behind.
    MArrayEmpty( handles );
    if ( count > handles->nb_elements_max && MArraySetSize( handles, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count && *valid; i++ ) {
        sound_handle_t handle;
        ReadSoundHandle( &handle, bytes, cursor, valid );
        // A handle is kept only if it was read whole.
        if ( *valid && MArrayAppend( handles, &handle ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Any non-zero stable value selects the stable list; SoundsArePaired rejects values above 1 before
// relying on this.
static const MArray *OwnerList( const PersistentData3d *data, uint8_t stable ) {
    return stable ? &data->stable_entities : &data->volatile_entities;
}

// An owner lists the tracking ids of its handles and each handle names its
// owner and the entry: the sound code follows both ways without a check.
static bool SoundsArePaired( const PersistentData3d *data ) {
    // First direction: each handle's flags are 0 or 1. An owned handle names an existing owner
    // whose sounds entry points back at the handle. Example: handle 3 with entity_idx 0, stable 1
    // and sound_idx 2 needs stable_entities[0]->sounds[2] == 3.
    const MArray *handles = &data->sound_handles;
    for ( int32_t t = 0; t < handles->nb_elements; t++ ) {
        const sound_handle_t *h = &MARRAY_AT( handles, sound_handle_t, t );
        if ( h->loop > 1 || h->added > 1 ) {
            return false;
        }
        if ( h->entity_idx == -1 ) {
            continue;
        }
        if ( h->stable > 1 || h->entity_idx < 0 || h->entity_idx >= OwnerList( data, h->stable )->nb_elements ) {
            return false;
        }
        const entity_t *owner = MARRAY_AT( OwnerList( data, h->stable ), const entity_t *, h->entity_idx );
        if ( h->sound_idx < 0 || h->sound_idx >= owner->sounds.nb_elements ||
             MARRAY_AT( &owner->sounds, int32_t, h->sound_idx ) != t ) {
            return false;
        }
    }
    // Second direction: every id an owner lists names a handle that names that owner and entry
    // back. This also catches an owner entry that no handle accounts for.
    for ( uint8_t stable = 0; stable <= 1; stable++ ) {
        const MArray *list = OwnerList( data, stable );
        for ( int32_t i = 0; i < list->nb_elements; i++ ) {
            const entity_t *owner = MARRAY_AT( list, const entity_t *, i );
            for ( int32_t k = 0; k < owner->sounds.nb_elements; k++ ) {
                const int32_t t = MARRAY_AT( &owner->sounds, int32_t, k );
                if ( t < 0 || t >= handles->nb_elements ) {
                    return false;
                }
                const sound_handle_t *h = &MARRAY_AT( handles, sound_handle_t, t );
                if ( h->entity_idx != i || h->stable != stable || h->sound_idx != k ) {
                    return false;
                }
            }
        }
    }
    return true;
}

// --- Records dropped at load ------------------------------------------------------------
//
// A saved entity whose record the reader walked to its end but refused costs
// that entity alone: the chunk keeps its blocks and its other entities. The
// record leaves its list as the game removes an entity (the list's last
// record moves into the freed slot), and the chunk's own saved references
// follow: those into the dropped record go (a handle on it becomes a dead
// handle, as when an entity dies; its sounds end), those into the moved
// record name its new slot. References from other chunks are checked when the
// chunks come online, where a half whose other half is missing is dropped.

// Whether a saved relation names entity (list, index) of the chunk own.
static bool NamesOwnEntity( const multilink_t *m, const ucid_t *own, uint8_t list, int32_t index ) {
    // Only offline links to an entity count. Links already online and links to blocks are never
    // touched by the drop code.
    return ! m->online && ! m->is_block && m->link.eid.entity_idx == index && m->link.eid.list == list &&
           UcidIsEqual( &m->link.eid.ucid, own );
}

// Links into (list, from) name to instead, or go when to is -1; the types of
// those that went.
static int32_t MoveOwnLinks( MArray *links, const ucid_t *own, uint8_t list, int32_t from, int32_t to ) {
    int32_t dropped_types = 0;
    // k is not advanced after a removal, so the link that now sits at k is checked as well.
    for ( int32_t k = 0; k < links->nb_elements; ) {
        entity_link_t *link = &MARRAY_AT( links, entity_link_t, k );
        if ( ! NamesOwnEntity( &link->multilink, own, list, from ) ) {
            k++;
        } else if ( to >= 0 ) {
            link->multilink.link.eid.entity_idx = to;
            k++;
        } else {
            dropped_types |= link->type;
            MArrayRemoveRange( links, k, k );
        }
    }
    return dropped_types;
}

// NEID_LIST_STABLE selects the stable list; every other value selects the volatile list.
static MArray *EntityList( PersistentData3d *data, uint8_t list ) {
    return list == NEID_LIST_STABLE ? &data->stable_entities : &data->volatile_entities;
}

// The sound handle at tracking id t leaves: the last handle moves into its
// slot and its owner's entry follows (an owner the payload does not hold is
// left to the pairing check).
static void RemoveSoundHandle( PersistentData3d *data, int32_t t ) {
    MArray *handles = &data->sound_handles;
    const int32_t last = handles->nb_elements - 1;
    MArrayRemoveOptimized( handles, t );
    // When the last handle was removed nothing moved, and no owner entry needs changing.
    if ( t == last ) {
        return;
    }
    const sound_handle_t *moved = &MARRAY_AT( handles, sound_handle_t, t );
    // A moved handle without an owner, or naming an owner this payload does not hold, is left for
    // SoundsArePaired to judge.
    if ( moved->entity_idx < 0 || moved->stable > 1 ) {
        return;
    }
    const MArray *owners = EntityList( data, moved->stable );
    if ( moved->entity_idx >= owners->nb_elements ) {
        return;
    }
    entity_t *owner = MARRAY_AT( owners, entity_t *, moved->entity_idx );
    // Example: with five handles, removing id 1 moves handle 4 into slot 1, and its owner's sounds
    // entry changes from 4 to 1.
    if ( moved->sound_idx >= 0 && moved->sound_idx < owner->sounds.nb_elements ) {
        MARRAY_AT( &owner->sounds, int32_t, moved->sound_idx ) = t;
    }
}

// Every reference of the payload into entity (list, from) of its own chunk
// names to instead, or, with to -1, goes.
static void MoveOwnReferences( PersistentData3d *data, const ucid_t *own, uint8_t list, int32_t from, int32_t to ) {
    for ( uint8_t l = 0; l <= 1; l++ ) {
        MArray *entities = EntityList( data, l );
        for ( int32_t i = 0; i < entities->nb_elements; i++ ) {
            entity_t *e = MARRAY_AT( entities, entity_t *, i );
            const int32_t parents = MoveOwnLinks( &e->parent_links, own, list, from, to );
            const int32_t children = MoveOwnLinks( &e->child_links, own, list, from, to );
            if ( parents | children ) {
                e->flags |= ENTITY_FLAG_LINKS_MODIFIED;
            }
            // What held it inside a container is gone.
            if ( parents & LINKS_BINDING ) {
                e->flags &= ~ENTITY_FLAG_IN_OPAQUE_CONTAINER;
            }
            for ( int32_t k = 0; k < e->links_ref_parent.nb_elements; ) {
                multilink_t *holder = &MARRAY_AT( &e->links_ref_parent, multilink_t, k );
                if ( ! NamesOwnEntity( holder, own, list, from ) ) {
                    k++;
                } else if ( to >= 0 ) {
                    holder->link.eid.entity_idx = to;
                    k++;
                } else {
                    MArrayRemoveRange( &e->links_ref_parent, k, k );
                }
            }
            // Handles are not removed, so entries keep their places; one that named the dropped
            // entity is given an offline value with index -1, which is the dead handle of the
            // section above.
            for ( int32_t k = 0; k < MArraySize( &e->links_ref_child ); k++ ) {
                entity_handle_t *handle = &MARRAY_AT( &e->links_ref_child, entity_handle_t, k );
                if ( ! NamesOwnEntity( &handle->multilink, own, list, from ) ) {
                    continue;
                }
                if ( to >= 0 ) {
                    handle->multilink.link.eid.entity_idx = to;
                } else {
                    const ucid_t none = { 0, 0, 0, 0 };
                    handle->multilink = MultilinkOfflineEntity( &none, -1, 0 );
                }
            }
        }
    }
    // The chunk's own link list follows the same rule as the entity links.
    MoveOwnLinks( &data->links_to_entities, own, list, from, to );
    MArray *handles = &data->sound_handles;
    for ( int32_t t = 0; t < handles->nb_elements; ) {
        sound_handle_t *h = &MARRAY_AT( handles, sound_handle_t, t );
        // A handle matches by index and list alone. One that goes is removed with
        // RemoveSoundHandle, and t is not advanced because another handle now sits at t.
        if ( h->entity_idx != from || h->stable != list ) {
            t++;
        } else if ( to >= 0 ) {
            h->entity_idx = to;
            t++;
        } else {
            RemoveSoundHandle( data, t );
        }
    }
}

// Drops the noted records of one list, the last noted first, so that the
// record moved into a freed slot is always one that stays.
static void DropRecords( PersistentData3d *data, const ucid_t *own, uint8_t list, const MArray *dropped ) {
    // Example: six entities with records 2 and 5 noted. Dropping 5 first moves nothing. Dropping 2
    // then renames references to 4 as 2 and moves entity 4 into slot 2. In the other order,
    // dropping 2 would move dropped entity 5 into slot 2, and the noted index 5 would no longer
    // exist.
    MArray *entities = EntityList( data, list );
    for ( int32_t k = dropped->nb_elements - 1; k >= 0; k-- ) {
        const int32_t index = MARRAY_AT( dropped, dropped_record_t, k ).index;
        entity_t *gone = MARRAY_AT( entities, entity_t *, index );
        const int32_t last = entities->nb_elements - 1;
        // References into the dropped entity go first, so that the renaming below cannot turn
        // references into the last entity into references to a slot that then goes.
        MoveOwnReferences( data, own, list, index, -1 );
        if ( index != last ) {
            MoveOwnReferences( data, own, list, last, index );
        }
        MArrayRemoveOptimized( entities, index );
        EntityRecordEmpty( gone );
        WorldEntityFree( &server.world, gone );
    }
}

static void LogDroppedRecords( const ucid_t *own, uint8_t list, const MArray *dropped ) {
    if ( server.log == NULL ) {
        return;
    }
    for ( int32_t k = 0; k < dropped->nb_elements; k++ ) {
        const dropped_record_t *d = &MARRAY_AT( dropped, dropped_record_t, k );
        char name[ 32 ];
        // Types outside the known range are logged by number, so an unknown saved type still gets
        // a readable line; a longer name is cut to fit 31 characters.
        if ( d->type >= ENTITY__TYPE_MIN && d->type <= ENTITY__TYPE_MAX ) {
            snprintf( name, sizeof( name ), "%s", EntityTypeGetName( d->type ) );
        } else {
            snprintf( name, sizeof( name ), "type %d", (int)d->type );
        }
        LogPrintf( server.log, "Dropped entity %d%c (%s) in chunk %d.%d.%d.%d: its saved record holds %s.\n",
                   (int)d->index, list == NEID_LIST_STABLE ? 's' : 'v', name, (int)own->cx, (int)own->cy,
                   (int)own->cz, (int)own->m, d->why );
    }
}

// dropped: the drop lists of the stable and the volatile list when records
// refused for their values may be dropped, NULL when they refuse the payload.
static int32_t ReadPayload( PersistentData3d *data, const MArray *bytes, int32_t *cursor, bool *valid, bool full,
                            const ucid_t *own, MArray *dropped ) {
    // A record reused from the pool may still hold the uniform form.
    DetachSharedBlocks( &data->block_array );
    // Read faults come back through *valid; only memory faults return 1.
    if ( LoadBlockArray( &data->block_array, bytes, cursor, valid ) != SUCCESS ) {
        return 1;
    }
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ! BlocksAreSound( &data->block_array ) ) {
        *valid = false;
        return SUCCESS;
    }
    // The fields are read in the order PersistentData3dSerialize writes them with full set. A
    // failed date read leaves *valid false, and each LoadBlockArray then returns at once.
    if ( full ) {
        MArrayUint8ReadUint32( bytes, cursor, valid, &data->last_simulation_date.day );
        MArrayUint8ReadFloat( bytes, cursor, valid, &data->last_simulation_date.daytime );
        if ( LoadBlockArray( &data->liquid_qty, bytes, cursor, valid ) != SUCCESS ||
             LoadBlockArray( &data->temperature_delta, bytes, cursor, valid ) != SUCCESS ||
             LoadBlockArray( &data->energy_delta, bytes, cursor, valid ) != SUCCESS ) {
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
        // Checked only now, because it needs both the blocks and the liquid quantities.
        if ( ! WaterIsHeld( &data->block_array, &data->liquid_qty ) ) {
            *valid = false;
            return SUCCESS;
        }
        if ( ReadEntityList( &data->stable_entities, bytes, cursor, valid,
                             dropped != NULL ? &dropped[ NEID_LIST_STABLE ] : NULL ) != SUCCESS ) {
            return 1;
        }
        // Skipped when the stable list was refused, because the cursor then no longer lies at a
        // record boundary.
        if ( *valid && ReadEntityList( &data->volatile_entities, bytes, cursor, valid,
                                       dropped != NULL ? &dropped[ NEID_LIST_VOLATILE ] : NULL ) != SUCCESS ) {
            return 1;
        }
        if ( EntityLinkArrayDeserialize( &data->links_to_entities, bytes, cursor, valid, false ) != SUCCESS ) {
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
    } else {
        // Without the entity layer the other three arrays keep no data.
        for ( MArray *array : { &data->liquid_qty, &data->temperature_delta, &data->energy_delta } ) {
            if ( array->nb_elements == 0 && MArrayAppendManyEmpty( array, PERSISTENT_DATA_3D_BLOCKS ) != SUCCESS ) {
                return 1;
            }
        }
    }
    // Sound handles are read in both modes, as they are written in both.
    if ( ReadSoundHandles( &data->sound_handles, bytes, cursor, valid ) != SUCCESS ) {
        return 1;
    }
    // Drops wait until the handles are loaded, because dropping renumbers entities and the handles
    // that name them must be renumbered with them.
    if ( *valid && dropped != NULL ) {
        for ( uint8_t list = 0; list <= 1; list++ ) {
            DropRecords( data, own, list, &dropped[ list ] );
        }
    }
    // Checked after the drops, so the renumbered state is what must pair.
    if ( *valid && ! SoundsArePaired( data ) ) {
        *valid = false;
    }
    return SUCCESS;
}

// Starts *valid at true. Refused records invalidate the whole payload, and own is never used
// because no drop lists are passed. The return value reports only failures that push an error.
int32_t PersistentData3dDeserialize( PersistentData3d *data, const MArray *bytes, int32_t *cursor, bool *valid,
                                     bool full ) {
    M_ASSERT( MArrayIsEmpty( &data->stable_entities ) && MArrayIsEmpty( &data->volatile_entities ) &&
              MArrayIsEmpty( &data->links_to_entities ) );
    *valid = true;
    if ( ReadPayload( data, bytes, cursor, valid, full, NULL, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Like PersistentData3dDeserialize, but entity records refused for their values are dropped from
// the chunk and logged. The data is loaded only when the load as a whole stays valid.
int32_t PersistentData3dDeserializeChunk( PersistentData3d *data, const ucid_t *ucid, const MArray *bytes,
                                          int32_t *cursor, bool *valid, bool full ) {
    M_ASSERT( MArrayIsEmpty( &data->stable_entities ) && MArrayIsEmpty( &data->volatile_entities ) &&
              MArrayIsEmpty( &data->links_to_entities ) );
    *valid = true;
    // One drop list per entity list, indexed by NEID_LIST_STABLE and NEID_LIST_VOLATILE as
    // ReadPayload expects.
    MArray dropped[ 2 ];
    for ( MArray &list : dropped ) {
        MArrayInit( &list );
        MArrayCreate( &list, (int32_t)sizeof( dropped_record_t ), NULL );
    }
    const int32_t result = ReadPayload( data, bytes, cursor, valid, full, ucid, dropped );
    if ( result == SUCCESS && *valid ) {
        LogDroppedRecords( ucid, NEID_LIST_STABLE, &dropped[ NEID_LIST_STABLE ] );
        LogDroppedRecords( ucid, NEID_LIST_VOLATILE, &dropped[ NEID_LIST_VOLATILE ] );
    }
    // The drop lists are freed on every path, whether or not the load succeeded.
    for ( MArray &list : dropped ) {
        MArrayDestroy( &list );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
