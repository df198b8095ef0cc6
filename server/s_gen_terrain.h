// 3D chunk generation: the terrain of a chunk from its column chunk, and the
// step of the chunk lookup that generates what a node lacks.
//
// A chunk of level m holds 16 x 16 x 16 cells of 2^m blocks. Its terrain is
// made of whole blocks of air, water, rock and soil and, at the surface, rock
// and soil blocks cut by the column's surface form: per column, rock, a soil
// layer two blocks thick at level 0 (one cell above) that follows the surface
// form, water up to SEA_LEVEL and air above. A chunk wholly above or below the
// terrain of its column chunk is filled in one pass.
//
// Block word: byte 0 the material of the solid part, byte 1 the form (0 the
// whole block), byte 2 the material of the rest, byte 3 flags.
//
// Runs on the chunk saver only, like all generation.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk3d;

#define SEA_LEVEL 64
// Liquid quantity of a generated water block.
#define GENERATED_WATER_QTY 1000

// A block word of the given bytes.
inline uint32_t TerrainBlock( uint32_t material, uint32_t form, uint32_t rest ) {
    return material | ( form << 8 ) | ( rest << 16 );
}

// Every column of the 16 x 16 x 16 block array: water from y = 0 to y =
// level, air above.
void MArrayFillRangeUint32( MArray *block_array, int32_t level );
// The chunk's block array from its column chunk (which must have its maps);
// at level 0 the liquid (1000 per water block), temperature and energy
// arrays too. Sets the terrain layer. 0/1.
int32_t Chunk3dGenerateTerrain( Chunk3d *chunk, int64_t timestamp );
// The generation step of Chunk3dLoadOrGenerate for a node the save file does
// not hold: the column with all three layers, the lower column neighbours of
// the node and of its ancestors with their structure instances, then the
// terrain when requested and missing. Entities join with the entity records.
// 0/1.
int32_t Chunk3dGenerate( Chunk3d *chunk, int32_t layers, int64_t timestamp );

// Parity order of entity generation at level 0: the class of a chunk is
// 4 (cz & 1) + 2 (cy & 1) + (cx & 1), ranked 0, 2, 3, 1, 5, 7, 6, 4 (class 0
// first). A chunk's prerequisites are the chunks reachable by steps to one
// of the 26 surrounding chunks, each to a strictly earlier-ranked class; chunks
// of one class are never neighbours, so when a chunk gets its entities every
// earlier neighbour has its own and no later one has any.
#define PARITY_PREREQUISITES_MAX 128

int32_t Chunk3dParityClass( int32_t cx, int32_t cy, int32_t cz );
// 0 (first) to 7 (last).
int32_t Chunk3dParityRank( int32_t parity_class );
// The offsets (dx, dy, dz) of the prerequisites of a chunk of the class, in
// increasing rank (then z, y, x), so that each member's own set comes before
// it. Returns their number: 0, 12, 2, 6, 94, 26, 68, 40 for classes 0 to 7.
int32_t Chunk3dParityPrerequisites( int32_t parity_class, int8_t offsets[][ 3 ] );
