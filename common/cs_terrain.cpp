/*
 * Looks up terrain materials in a seven-row table indexed by material id minus one. Each row gives
 * a name, the matter whose physics the material takes, and a mask of the dezav elements it
 * carries. TerrainStaticInit and then TerrainStaticCreate turn the names into MStrings once, and
 * TerrainGetName returns pointers into that array. TerrainGetElements and TerrainTypeToMatterId
 * read the table directly; when a block's form is not the full cube, they also look at the
 * complement material in bits 16 to 23.
 */
#include "cs_terrain.h"

#include "cs_error.h"
#include "cs_marray_string.h"
#include "s_matter_descriptor.h"

static const error_module_t error_module[] = { "common\\cs_terrain.cpp" };

// Dezav elements 1 to 8 in this order; element e is bit e - 1 of a mask.
#define TR_ELEMENT_MIN 1
#define TR_ELEMENT_MAX 8
// Element 1 is bit 0, so water, element 4, gives 1 << 3 = 0x08.
#define TR_ELEMENT_MASK( element ) ( 1u << ( ( element ) - 1 ) )
#define TR_ELEMENTS_AIR 0x20u            // air
#define TR_ELEMENTS_WATER 0x08u          // water
#define TR_ELEMENTS_ROCK 0x80u           // rock
// Bits 1 to 3, that is elements 2, 3 and 4.
#define TR_ELEMENTS_EARTH_BLOOM_WATER 0x0Eu

struct terrain_material_t {
    const char *name;
    uint16_t matter_id;
    uint8_t elements;
};

// Indexed by material id - 1. Each takes its physics from a row of the matter
// table.
static const terrain_material_t terrain_materials[ TR_TERRAIN_QTY ] = {
    { "air", MATTER_AIR, TR_ELEMENTS_AIR },
    { "water", MATTER_WATER, TR_ELEMENTS_WATER },
    { "rock", MATTER_ROCK, TR_ELEMENTS_ROCK },
    { "soil", MATTER_EARTH, TR_ELEMENTS_EARTH_BLOOM_WATER },
    { "blackstone", MATTER_ROCK, TR_ELEMENTS_ROCK },
    { "whitestone", MATTER_ROCK, TR_ELEMENTS_ROCK },
    { "wood", MATTER_WOOD, TR_ELEMENTS_EARTH_BLOOM_WATER },
};

terrain_static_t terrain_static;

#define TR_MATERIAL_IS_VALID( material ) ( ( material ) >= TR_TERRAIN_MIN && ( material ) <= TR_TERRAIN_MAX )

void TerrainStaticInit( void ) {
    MArrayInit( &terrain_static.names );
}

int32_t TerrainStaticCreate( void ) {
    // A zero element size means the array has not been created since TerrainStaticInit.
    if ( terrain_static.names.element_size == 0 ) {
        MArrayCreate( &terrain_static.names, (int32_t)sizeof( MString ), &mstring_class_methods );
    }
    MString scratch;
    MStringInit( &scratch );
    for ( const terrain_material_t &material : terrain_materials ) {
        if ( MArrayStringAppendChars( &terrain_static.names, material.name, &scratch ) != SUCCESS ) {
            MStringDestroy( &scratch );
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    MStringDestroy( &scratch );
    M_ASSERT( MArraySize( &terrain_static.names ) == TR_TERRAIN_QTY );
    return SUCCESS;
}

void TerrainStaticDestroy( void ) {
    MArrayDestroy( &terrain_static.names );
}

const MString *TerrainGetName( int32_t material ) {
    M_ASSERT( TR_MATERIAL_IS_VALID( material ) );
    M_ASSERT( MArraySize( &terrain_static.names ) == TR_TERRAIN_QTY );
    // Ids start at 1, so rock, id 3, is at index 2.
    return &MARRAY_AT( &terrain_static.names, MString, material - 1 );
}

int32_t TerrainGetElements( uint32_t block, int32_t element ) {
    uint32_t material = TR_BLOCK_MATERIAL( block );
    M_ASSERT( TR_MATERIAL_IS_VALID( material ) );
    // The element may come from a spell: an unknown one is simply not carried.
    if ( element < TR_ELEMENT_MIN || element > TR_ELEMENT_MAX ) {
        return 0;
    }
    if ( terrain_materials[ material - 1 ].elements & TR_ELEMENT_MASK( element ) ) {
        return 1;
    }
    // A full cube (form 0) has no complement, so bits 16 to 23 are not read.
    if ( TR_BLOCK_FORM( block ) == 0 ) {
        return 0;
    }
    uint32_t complement = TR_BLOCK_COMPLEMENT( block );
    M_ASSERT( TR_MATERIAL_IS_VALID( complement ) );
    return ( terrain_materials[ complement - 1 ].elements & TR_ELEMENT_MASK( element ) ) ? 1 : 0;
}

uint16_t TerrainTypeToMatterId( uint32_t block ) {
    // Block 0x00020103 has form 1, so its complement 2 (water) decides and MATTER_WATER comes
    // back. Block 0x00000003 is a rock cube and gives MATTER_ROCK.
    uint32_t material = TR_BLOCK_FORM( block ) != 0 ? TR_BLOCK_COMPLEMENT( block ) : TR_BLOCK_MATERIAL( block );
    M_ASSERT( TR_MATERIAL_IS_VALID( material ) );
    return terrain_materials[ material - 1 ].matter_id;
}
