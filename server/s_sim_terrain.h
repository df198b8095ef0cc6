// Terrain changes and the two terrain processes of the simulation: water
// flowing between blocks, and heat spreading between blocks.
//
// A changed block lets go of the entities anchored to it or resting on it and
// is queued for the players who see its chunk. Water and heat work on one
// level-0 chunk at a time with its six face neighbours; both run on the
// server thread when the chunk step schedules the chunk's terrain physics
// (TerrainPhysicsStep, every 256th step with a per-chunk stagger).
//
// Neighbourhoods are the 27 chunks around a chunk, slot dx + 3 dy + 9 dz + 13
// (13 the chunk itself); an empty slot, or a chunk without block arrays, is a
// chunk that is not there.
//
// Water: a cell holds water when byte 0 or byte 2 of its word is water; it can
// take water when it is plain air (material air, form 0) or holds water. A
// cell holds up to TERRAIN_WATER_CELL_FULL before water is pressed into the
// cell above, more only under the pressure of a column.
//
// Heat: energy_delta is a block's heat above the ambient temperature, and
// temperature_delta = energy_delta x bhc_inv of the block's matter.
#pragma once

#include <cstdint>

#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_sim_thread.h"

// At most this many changed blocks of a chunk wait for the players at a time.
#define TERRAIN_NOTIFICATIONS_MAX 20
// A cell holds this much water before the rest is pressed upwards; beyond
// TERRAIN_WATER_COLUMN_PRESSURE in two cells, the two share the excess.
#define TERRAIN_WATER_CELL_FULL 1100
#define TERRAIN_WATER_COLUMN_PRESSURE 2100

// The word of a block: first material | form << 8 | second material << 16.
inline uint32_t TerrainWord( uint32_t material1, uint32_t form, uint32_t material2 ) {
    return material1 | ( form << 8 ) | ( material2 << 16 );
}

// Changes the block at block_index of chunk (level 0, with blocks) to the word
// of material1, form and material2; neighbourhood: the 27 chunks around chunk
// (NULL: the chunk's own neighbour links).
// The same word changes nothing. A block that is not a full solid block any
// more lets go of every entity anchored to it (in both lists) and of every
// stable entity resting on it (registered as updated with context, so that it
// falls); the block is then queued for the players.
//
// The values come from players and scripts: a material outside 1 .. 7, a form
// the catalogue lacks, or a second material outside 1 .. 7 with a form other
// than the full cube (0 .. 7 with it) is refused: error_text gets the reason,
// nothing changes, and 0 is returned. A block that comes to hold water
// without any water quantity gets a generated cell's quantity, so that the
// water it shows is there to flow. 0, or 1 with "ChunkModifyTerrain" on the
// trace.
int32_t ChunkModifyTerrain( simulation_thread_t *context, Chunk3d *chunk, int32_t block_index, int32_t material1,
                            int32_t form, int32_t material2, Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ],
                            MString *error_text );

// Queues a changed block for the players who see the chunk. When
// TERRAIN_NOTIFICATIONS_MAX already wait, the chunk is marked
// CHUNK_FLAG_TERRAIN_RESEND instead, so that its sensor sends the whole chunk
// rather than lose the change. 0, or 1 when the list cannot grow.
int32_t ChunkBroadcastTerrainModification( Chunk3d *chunk, int32_t block_index );

// Water flow of neighbourhood[ 13 ] with its six face neighbours: the upper
// and lower shares of every vertical pair, then the spread to the four sides,
// then the cells brought in line with their water (drained cells become air,
// filled ones water, each queued). Neighbour chunks' quantities change
// directly. 0, or 1 with "ChunkFluidSimulation" on the trace.
int32_t ChunkFluidSimulation( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ] );

// The share of a vertical pair's total water n that stays in the upper cell:
// 0 up to 1100, n - 1100 up to 2100, then 1000 + ( n - 2100 ) / 2.
uint32_t FluidUpperShare( uint32_t n );

// Heat diffusion of neighbourhood[ 13 ] over elapsed_seconds: every face of
// its cells passes min( limit, seconds x conductivity ) x the temperature
// difference of the pair of matters. Nothing happens while one of the six face
// neighbours is missing (its temperatures are unknown), nor over a time that
// is not positive. 0, or 1 with
// "ChunkTemperatureSimulation" on the trace.
int32_t ChunkTemperatureSimulation( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], float elapsed_seconds );

// The terrain physics of a chunk, what the chunk step runs on the chunk's
// 256-step phase: its water flows, then its heat diffuses over the seconds
// elapsed since its last run. 0, or 1 with "TerrainPhysicsStep" on the trace.
int32_t TerrainPhysicsStep( Chunk3d *const neighbourhood[ CHUNK3D_NEIGHBOURHOOD ], float elapsed_seconds );
