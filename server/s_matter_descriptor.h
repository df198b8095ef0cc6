// Matter descriptors: the 16 matters everything in the world is made of, with
// their heat data, and the conductivities between pairs of terrain matters.
//
// The table is built once at application start-up (MatterStaticCreate, after
// the terrain materials) and is read-only afterwards, so any thread may read it.
//
// Serialized form of a descriptor (little-endian, appended to a byte array):
//
//   int32   shc_solid
//   int32   shc_liquid
//   int32   shc_gas_isochoric
//   int32   bhc
//   float   bhc_inv
//   int32   slh_fusion
//   int32   slh_vaporization
//   int32   fusion_temperature
//   int32   vaporization_temperature
//   int32   ignition_temperature
//   uint8   does_cook
//   uint8   does_carbonize
//   float   conductivity
//   float   terrain_pair_conductivities[ 17 ]       68 bytes
//   float   terrain_pair_conductivities_max[ 17 ]   68 bytes
//   MString name
//   MString enum_name
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

#ifndef IN_RANGE
#define IN_RANGE( value, low, high ) ( ( value ) >= ( low ) && ( value ) <= ( high ) )
#endif

// Matter ids: the rows of the table. 0 is "no matter" where a record allows it.
#define MATTER_WATER 1
#define MATTER_WOOD 2
#define MATTER_AIR 3
#define MATTER_BRICK 4
#define MATTER_EARTH 5
#define MATTER_METAL 6
#define MATTER_ENERGY 7
#define MATTER_CLOTH 8
#define MATTER_PLANT_POOR 9
#define MATTER_PLANT_RICH 10
#define MATTER_MEAT 11
#define MATTER_ROCK 12
#define MATTER_CRYSTAL 13
#define MATTER_PAPER 14
#define MATTER_UNOTESTIUM 15
#define MATTER_DUOTESTIUM 16
#define MATTER_MIN 1
#define MATTER_MAX 16
#define MATTER_QTY 16

// An ignition temperature that is never reached, and the highest temperature
// anything can be heated to.
#define MATTER_TEMPERATURE_NEVER 10000000
// Below this nothing cools.
#define MATTER_TEMPERATURE_FLOOR ( -274 )

struct matter_descriptor_t {
    int32_t shc_solid;          // heat per unit mass per degree, solid phase
    int32_t shc_liquid;         // liquid phase
    int32_t shc_gas_isochoric;  // gas phase
    int32_t bhc;                // heat per degree of one terrain block of this matter
    float bhc_inv;              // 1 / bhc
    int32_t slh_fusion;         // latent heat per unit mass
    int32_t slh_vaporization;
    int32_t fusion_temperature;  // degrees
    int32_t vaporization_temperature;
    int32_t ignition_temperature;
    uint8_t does_cook;
    uint8_t does_carbonize;  // carbonizes at 250 degrees
    float conductivity;
    // Entry k: towards matter k (1 .. 16); entry 0 unused.
    float terrain_pair_conductivities[ MATTER_MAX + 1 ];
    float terrain_pair_conductivities_max[ MATTER_MAX + 1 ];
    MString name;       // display name
    MString enum_name;  // the name model files use
};

// --- Type operations ---------------------------------------------------------

// Zeroes every field; both strings empty.
void matter_descriptor_tInit( matter_descriptor_t *descriptor );
// Nothing to do; succeeds.
int32_t matter_descriptor_tCreate( matter_descriptor_t *descriptor );
// Frees both strings.
void matter_descriptor_tDestroy( matter_descriptor_t *descriptor );
int32_t matter_descriptor_tSerialize( const matter_descriptor_t *descriptor, MArray *bytes );
// Short input clears *valid; 0/1.
int32_t matter_descriptor_tDeserialize( matter_descriptor_t *descriptor, const MArray *bytes, int32_t *cursor,
                                        bool *valid );
int32_t matter_descriptor_tCopy( matter_descriptor_t *target, const matter_descriptor_t *source );
// One "% *s: " label per field at the indentation, then the texts of name and
// enum_name.
void matter_descriptor_tDump( const matter_descriptor_t *descriptor, int32_t indentation, FILE *file );
// Every field bit for bit, and both strings.
bool matter_descriptor_tIsEqual( const matter_descriptor_t *a, const matter_descriptor_t *b );
// sizeof the record plus the heap bytes of both strings.
int32_t matter_descriptor_tMemorySize( const matter_descriptor_t *descriptor );

extern const ClassMethods matter_descriptor_t_class_methods;

// --- The table ---------------------------------------------------------------

// Empties the table (no storage).
void MatterStaticInit( void );
// Builds the 16 descriptors and fills the pair tables; a table built before is
// rebuilt. 0 or 1 (only when memory runs out).
int32_t MatterStaticCreate( void );
void MatterStaticDestroy( void );

// Fills one descriptor with the values of matter id 1 .. 16. 0/1.
int32_t MatterDescriptorLoad( matter_descriptor_t *descriptor, uint16_t matter_id );
// Appends the 16 descriptors to the table in id order. 0/1.
int32_t MatterDescriptorsLoad( MArray *descriptors );
// The pair conductivities and their limits between every two matters.
void TerrainPairConductivitiesFill( MArray *descriptors );

// The descriptor of matter id 1 .. 16; any other id is fatal.
const matter_descriptor_t *MatterDescriptorsGetById( uint16_t matter_id );
// The id whose enum_name equals the name exactly. NULL or empty: 0 with found
// set; an unknown name: 0 with found cleared.
uint16_t MatterDescriptorsGetIdByName( const MString *name, bool *found );
