#include "s_persistent_data_3d.h"

#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mstream.h"
#include "s_chunk_sounds.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_persistent_data_3d.cpp" };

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
    M_ASSERT( MArrayIsEmpty( &data->stable_entities ) );
    M_ASSERT( MArrayIsEmpty( &data->volatile_entities ) );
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

bool PersistentData3dHasBlocks( const PersistentData3d *data ) {
    return data->block_array.nb_elements == PERSISTENT_DATA_3D_BLOCKS;
}

int32_t PersistentData3dPrepareBlocks( PersistentData3d *data ) {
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

static void DumpEntityList( const MArray *list, int32_t indentation, FILE *file ) {
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        StreamDumpWrapper( (stream_dumper_t)entity_tDumpMStream, MARRAY_AT( list, const entity_t *, i ),
                           indentation + 2, file );
    }
}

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
    // The link and sound-handle records get their lines with their own types.
    fprintf( file, "=== Links to entities:\n" );
    LogWriteSpaces( file, indentation );
    fprintf( file, "=== Sound handles:\n" );
    fflush( file );
}

int32_t PersistentData3dMemorySize( const PersistentData3d *data ) {
    return (int32_t)sizeof( *data ) - 8 * (int32_t)sizeof( MArray ) + MArrayMemorySize( &data->block_array ) +
           MArrayMemorySize( &data->liquid_qty ) + MArrayMemorySize( &data->temperature_delta ) +
           MArrayMemorySize( &data->energy_delta ) + MArrayMemorySize( &data->volatile_entities ) +
           MArrayMemorySize( &data->stable_entities ) + MArrayMemorySize( &data->links_to_entities ) +
           MArrayMemorySize( &data->sound_handles );
}
