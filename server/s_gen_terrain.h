// 3D chunk generation: the terrain of a chunk from its column chunk, the
// vegetation and animals scattered over it at level 0, and the step of the
// chunk lookup that generates what a node lacks.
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
// Entities are generated at level 0 only, in parity order (below), after the
// terrain of every neighbour: the scatter table runs row by row, each column
// of a row taking one draw from the chunk's own generator whether it gets an
// entity or not, so a chunk's vegetation depends only on its seed, the
// column's density maps and the table.
//
// Runs on the chunk saver only, like all generation.
#pragma once

#include <cstdint>

#include "cs_marray.h"

struct Chunk2d;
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
// arrays too, measured after the structures' blocks are drawn. Sets the
// terrain layer. 0/1.
int32_t Chunk3dGenerateTerrain( Chunk3d *chunk, int64_t timestamp );
// The generation step of Chunk3dLoadOrGenerate for a node the save file does
// not hold: the column with all three layers, the lower column neighbours of
// the node and of its ancestors with their structure instances, then the
// terrain when requested or needed by the entities and missing, then the
// entities when requested and missing. 0/1.
int32_t Chunk3dGenerate( Chunk3d *chunk, int32_t layers, int64_t timestamp );

// --- Entities ---------------------------------------------------------------------

// One row of the scatter table.
struct scatter_row_t {
    bool on;  // the generation switch of the row
    int32_t entity_type;
    bool forest;  // density map: forest, else grass
    float frequency;
};

#define SCATTER_ROWS 11
extern const scatter_row_t scatter_table[ SCATTER_ROWS ];

// The prerequisites, the scatter table over the chunk's columns when the
// surface band of its column chunk meets it, then the structures' clear
// regions and entities (both level 0 only), then the entities layer at
// every level. 0/1.
int32_t Chunk3dGenerateEntities( Chunk3d *chunk, int64_t timestamp );
// At level 0: every parity prerequisite inside the world with terrain and
// entities, in increasing rank; then the 27 neighbourhood slots with terrain
// and the column's 9 neighbour slots with maps. Nothing at other levels. 0/1.
int32_t Chunk3dGetOrLoadOrGenerateAllPrerequisitesForEntities( Chunk3d *chunk, int64_t timestamp );
// One row over the 16 x 16 columns (z outer): draw r1; the column gets an
// entity when frequency x the map sample exceeds r1 / 2^32; then the yaw, the
// offsets in x and z and (with two variants or more) the variant, each one
// draw; the entity stands on the terrain (PutEntityOnTop) when its surface
// lies in this chunk. map is the 17 x 17 density map. 0/1.
int32_t FillWithEntitiesOnTop( Chunk3d *chunk, const Chunk2d *col, int32_t entity_type, const double *map,
                               uint32_t *generator, float frequency );
// The chunk whose entities this thread is generating, or NULL: its lists take
// new entities before its entities layer is set.
Chunk3d *Chunk3dEntitiesInGeneration( void );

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
