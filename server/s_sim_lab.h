// The simulation lab: a test volume for the terrain simulations kept outside
// the world, the blocks and per-block values of a chunk and its six face
// neighbours in plain arrays of 4096 elements (one per block of a 16 x 16 x 16
// chunk). Server creation builds it once and releases it again as a
// self-check of the allocations the terrain simulations will need; no
// simulation runs on it yet.
//
//   group           arrays                                       type   filled with
//   centre blocks   1                                            int32  3
//   centre values   1                                            float  0.0
//   neighbour set   13, float and int32 in turn, float first      both   0.0 / 3
//   extra values    1                                            float  0.0
//
// 3 is a block of the first solid terrain material, plain cube, no complement.
// Server thread only, during server creation.
#pragma once

#include <cstdint>

#include "cs_marray.h"

#define SIMULATION_LAB_ARRAYS 16
#define SIMULATION_LAB_BLOCKS 4096
#define SIMULATION_LAB_BLOCK_VALUE 3

// The lab's arrays, in table order; empty outside SimulationLabRun.
extern MArray simulation_lab_arrays[ SIMULATION_LAB_ARRAYS ];

// Whether array i (table order) holds int32 (else float).
bool SimulationLabArrayIsInt32( int32_t i );
// Builds the volume and releases it. 0, or 1 with "VolumeLabCreate" under
// "SimulationLabRun" on the error trace.
int32_t SimulationLabRun( void );
// Initialises the arrays, gives each 4096 zero elements (stopping at the
// first failure) and fills them. 0/1; the caller destroys the arrays.
int32_t VolumeLabCreate( void );

// The self-check's own failure path: when not -1, the array of that index
// (table order) is refused its elements as if the allocation had failed.
extern int32_t simulation_lab_refused_array;
