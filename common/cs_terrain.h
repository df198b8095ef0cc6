// Terrain materials: the seven materials that every terrain block is made of,
// their names, the matter whose physics (temperature, conduction) a material
// takes, and the dezav elements it carries.
//
// A terrain block value is 32 bits:
//
//   bits  0 -  7   the block's material (TR_TERRAIN_MIN ... TR_TERRAIN_MAX)
//   bits  8 - 15   the block's form in the block-form catalogue (0 the full cube)
//   bits 16 - 23   when the form is not the full cube: the material of the
//                  form's complement, so that such a block holds two materials
//
// The names are built once by TerrainStaticCreate during start-up and are
// read-only afterwards, shared by all threads.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

#define TR_TERRAIN_NONE 0
#define TR_TERRAIN_AIR 1
#define TR_TERRAIN_WATER 2
#define TR_TERRAIN_ROCK 3
#define TR_TERRAIN_SOIL 4
#define TR_TERRAIN_BLACKSTONE 5
#define TR_TERRAIN_WHITESTONE 6
#define TR_TERRAIN_WOOD 7

#define TR_TERRAIN_MIN TR_TERRAIN_AIR
#define TR_TERRAIN_MAX TR_TERRAIN_WOOD
#define TR_TERRAIN_QTY 7

#define TR_BLOCK_MATERIAL( block ) ( (uint32_t)( block ) & 0xFFu )
#define TR_BLOCK_FORM( block ) ( ( (uint32_t)( block ) >> 8 ) & 0xFFu )
#define TR_BLOCK_COMPLEMENT( block ) ( ( (uint32_t)( block ) >> 16 ) & 0xFFu )

struct terrain_static_t {
    MArray names;  // MString; the name of material i at index i - 1
};

extern terrain_static_t terrain_static;

// Zeroes the names (no allocation).
void TerrainStaticInit( void );
// Builds the seven names in id order. 0/1 (allocation).
int32_t TerrainStaticCreate( void );
// Frees the names and zeroes them; harmless when there are none.
void TerrainStaticDestroy( void );

// "air", "water", "rock", "soil", "blackstone", "whitestone" or "wood"; an id
// outside 1 to 7 is fatal.
const MString *TerrainGetName( int32_t material );
// 1 when the block carries the dezav element (1 to 8: crystal, earth, bloom,
// water, fire, air, metal, rock): through its material or, for a block that
// is not a full cube, through its complement's material; else 0 (also for
// an element outside 1 to 8). A material that is read and lies outside 1 to 7
// is fatal.
int32_t TerrainGetElements( uint32_t block, int32_t element );
// The matter id whose physics the block takes: that of the complement's
// material when the form is not the full cube, else that of the block's
// material (water 1, wood 2, air 3, earth 5, rock 12). A material outside 1
// to 7 is fatal.
uint16_t TerrainTypeToMatterId( uint32_t block );
