/*
 * Builds sixteen 4096-element arrays as a throwaway volume and releases them again, so a failed
 * allocation reaches the error trace. SimulationLabRun initialises every array, calls
 * VolumeLabCreate, then destroys all of them whatever the result; SimulationLabArrayIsInt32
 * decides per index whether an array is filled with int32 or float.
 */
#include "s_sim_lab.h"

#include "cs_error.h"

static const error_module_t error_module[] = { "server\\s_sim_lab.cpp" };

MArray simulation_lab_arrays[ SIMULATION_LAB_ARRAYS ];
// At -1 no array is refused; any index in range makes VolumeLabCreate fail at that array as if
// appending had failed.
int32_t simulation_lab_refused_array = -1;

// Centre blocks, centre values, the thirteen of the neighbour set (float
// first, then in turn), extra values.
bool SimulationLabArrayIsInt32( int32_t i ) {
    if ( i == 0 ) {
        return true;
    }
    if ( i >= 2 && i <= 14 ) {
        // Index 2 gives 0 (float) and index 3 gives 1 (int32), so the neighbour run alternates,
        // starting with float.
        return ( i - 2 ) % 2 == 1;
    }
    return false;
}

int32_t VolumeLabCreate( void ) {
    for ( int32_t i = 0; i < SIMULATION_LAB_ARRAYS; i++ ) {
        MArrayCreate( &simulation_lab_arrays[ i ], 4, NULL );
    }
    for ( int32_t i = 0; i < SIMULATION_LAB_ARRAYS; i++ ) {
        // The first failure returns at once, leaving the later arrays empty.
        if ( i == simulation_lab_refused_array ||
             MArrayAppendManyEmpty( &simulation_lab_arrays[ i ], SIMULATION_LAB_BLOCKS ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "VolumeLabCreate" );
            return 1;
        }
    }
    for ( int32_t i = 0; i < SIMULATION_LAB_ARRAYS; i++ ) {
        if ( SimulationLabArrayIsInt32( i ) ) {
            MArrayFillInt32( &simulation_lab_arrays[ i ], SIMULATION_LAB_BLOCK_VALUE );
        } else {
            MArrayFillFloat( &simulation_lab_arrays[ i ], 0.0f );
        }
    }
    return SUCCESS;
}

int32_t SimulationLabRun( void ) {
    for ( MArray &array : simulation_lab_arrays ) {
        MArrayInit( &array );
    }
    const int32_t result = VolumeLabCreate();
    // Every array is destroyed even on failure, so a partly filled set is released too.
    for ( MArray &array : simulation_lab_arrays ) {
        MArrayDestroy( &array );
    }
    if ( result != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "SimulationLabRun" );
        return 1;
    }
    return SUCCESS;
}
