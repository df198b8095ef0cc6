// Matter descriptors: the static table of the 16 matters (laid out in the header).
#include "s_matter_descriptor.h"

#include <algorithm>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

// Holds this file's path as its error module name, in a one-entry array.
static const error_module_t error_module[] = { "server\\s_matter_descriptor.cpp" };

// Indexed by matter id - 1; built by MatterStaticCreate, read-only afterwards.
static MArray matter_descriptors;

// --- The rows ------------------------------------------------------------------

struct matter_row_t {
    // Display name of the matter, copied into the descriptor's name string.
    const char *name;
    // Name that MatterDescriptorsGetIdByName matches, so it must be unique across the rows.
    const char *enum_name;
    // The three capacities are picked by temperature: solid below fusion, liquid between fusion
    // and vaporization, gas above.
    int32_t shc_solid;
    int32_t shc_liquid;
    int32_t shc_gas_isochoric;
    // Feeds the pair limit in TerrainPairConductivitiesFill; the smallest in the table is paper's
    // 710, so the reciprocal taken in MatterDescriptorLoad never divides by zero.
    int32_t bhc;
    int32_t slh_fusion;
    int32_t slh_vaporization;
    // Matters that stay solid in play carry fusion 4000 and vaporization 4001, with 5 as their
    // liquid capacity and vaporization heat.
    int32_t fusion_temperature;
    int32_t vaporization_temperature;
    // MATTER_TEMPERATURE_NEVER marks a matter that never ignites, as water, air and energy do.
    int32_t ignition_temperature;
    // Only meat is set here, so only meat gets a cooked level.
    uint8_t does_cook;
    // Set for wood, cloth, both plants and meat; these char at MATTER_CARBONIZATION_TEMPERATURE
    // instead of melting.
    uint8_t does_carbonize;
    // Only the smaller conductivity of a pair counts, tripled, in the pair conductance.
    float conductivity;
};

// A solid whose gas capacity and fusion heat follow from its solid capacity, as
// wood's and earth's do: gas 0.8 of it, fusion 1440 times it.
#define MATTER_SOLID_GAS( shc ) ( (int32_t)( 0.8f * (float)( shc ) ) )
#define MATTER_SOLID_FUSION( shc ) ( 1440 * ( shc ) )

// With two default matters the pair limit is 1320000 * 1320000 / (2640000 * 6) = 110000; two
// water-heavy matters give about 348667.
#define MATTER_BHC_DEFAULT 1320000
#define MATTER_BHC_WATER 4184000

// Air and brick never melt or boil in play; their capacities are those of real
// air (a gas from -195 degrees) and of fired clay. Rock, crystal and paper take
// the solid capacities of granite, quartz and paper.
#define MATTER_SHC_BRICK 840
#define MATTER_SHC_ROCK 790
#define MATTER_SHC_CRYSTAL 740
#define MATTER_SHC_PAPER 1340

// Row order is the matter id minus one: water is row 0, so id 1. The last two rows take water's
// capacities and heats but their own transition temperatures and an ignition of 2000.
static const matter_row_t matter_rows[ MATTER_QTY ] = {
    { "water", "MATTER_WATER", 2093, 4184, 1600, MATTER_BHC_WATER, 334000, 2264000, 0, 100, MATTER_TEMPERATURE_NEVER,
      0, 0, 0.6f },
    { "wood", "MATTER_WOOD", 710, 5, 568, MATTER_BHC_DEFAULT, 1022400, 5, 4000, 4001, 300, 0, 1, 0.15f },
    { "air", "MATTER_AIR", 1005, 1005, 718, 1218, 25700, 199000, -210, -195, MATTER_TEMPERATURE_NEVER, 0, 0,
      0.028f },
    { "brick", "MATTER_BRICK", MATTER_SHC_BRICK, 5, MATTER_SOLID_GAS( MATTER_SHC_BRICK ), MATTER_BHC_DEFAULT,
      MATTER_SOLID_FUSION( MATTER_SHC_BRICK ), 5, 4000, 4001, 2000, 0, 0, 0.75f },
    { "earth", "MATTER_EARTH", 880, 5, 704, MATTER_BHC_DEFAULT, 1267200, 5, 4000, 4001, 2000, 0, 0, 2.0f },
    { "metal", "MATTER_METAL", 460, 920, 368, MATTER_BHC_DEFAULT, 247000, 6257333, 1538, 2861, 1315, 0, 0, 60.0f },
    { "energy", "MATTER_ENERGY", 5, 10000, 5, MATTER_BHC_DEFAULT, 5, 5, -274, MATTER_TEMPERATURE_NEVER,
      MATTER_TEMPERATURE_NEVER, 0, 0, 0.03f },
    { "cloth", "MATTER_CLOTH", 710, 5, 568, MATTER_BHC_DEFAULT, 1022400, 5, 4000, 4001, 300, 0, 1, 0.06f },
    { "plant (poor)", "MATTER_PLANT_POOR", 710, 5, 568, MATTER_BHC_DEFAULT, 1022400, 5, 4000, 4001, 300, 0, 1, 0.1f },
    { "plant (rich)", "MATTER_PLANT_RICH", 710, 5, 568, MATTER_BHC_DEFAULT, 1022400, 5, 4000, 4001, 300, 0, 1, 0.1f },
    { "meat", "MATTER_MEAT", 710, 5, 568, MATTER_BHC_DEFAULT, 1022400, 5, 4000, 4001, 300, 1, 1, 0.15f },
    { "rock", "MATTER_ROCK", MATTER_SHC_ROCK, 5, MATTER_SOLID_GAS( MATTER_SHC_ROCK ), MATTER_BHC_DEFAULT,
      MATTER_SOLID_FUSION( MATTER_SHC_ROCK ), 5, 4000, 4001, 2000, 0, 0, 10.0f },
    { "crystal", "MATTER_CRYSTAL", MATTER_SHC_CRYSTAL, 5, MATTER_SOLID_GAS( MATTER_SHC_CRYSTAL ), MATTER_BHC_DEFAULT,
      MATTER_SOLID_FUSION( MATTER_SHC_CRYSTAL ), 5, 4000, 4001, 2000, 0, 0, 10.0f },
    { "paper", "MATTER_PAPER", MATTER_SHC_PAPER, 5, MATTER_SOLID_GAS( MATTER_SHC_PAPER ), 710,
      MATTER_SOLID_FUSION( MATTER_SHC_PAPER ), 5, 4000, 4001, 220, 0, 0, 0.1f },
    { "unotestium", "MATTER_UNOTESTIUM", 2093, 4184, 1600, MATTER_BHC_WATER, 334000, 2264000, 0, 300, 2000, 0, 0,
      0.6f },
    { "duotestium", "MATTER_DUOTESTIUM", 2093, 4184, 1600, MATTER_BHC_WATER, 334000, 2264000, 50, 350, 2000, 0, 0,
      0.6f },
};

// --- Helpers -------------------------------------------------------------------

static bool FloatBitsEqual( float a, float b ) {
    // Compares bit patterns rather than values: a NaN equals an identical NaN, while 0.0 and -0.0
    // count as different.
    return memcmp( &a, &b, sizeof( float ) ) == 0;
}

// Right-aligns the label to a field as wide as the indentation, then flushes so the label shows
// before whatever MStringDump writes.
static void DumpLabel( FILE *file, int32_t indentation, const char *label ) {
    fprintf( file, "%*s: ", (int)indentation, label );
    fflush( file );
}

// --- Type operations -------------------------------------------------------------

void matter_descriptor_tInit( matter_descriptor_t *descriptor ) {
    M_ASSERT( descriptor != NULL );
    // Zeroes every field before the strings are initialized; the other way round, the memset would
    // wipe the fresh string state.
    memset( descriptor, 0, sizeof( *descriptor ) );
    MStringInit( &descriptor->name );
    MStringInit( &descriptor->enum_name );
}

// Nothing needs acquiring; the strings are ready from Init and the numbers are filled by
// MatterDescriptorLoad or Copy.
int32_t matter_descriptor_tCreate( matter_descriptor_t *descriptor ) {
    M_ASSERT( descriptor != NULL );
    return SUCCESS;
}

void matter_descriptor_tDestroy( matter_descriptor_t *descriptor ) {
    M_ASSERT( descriptor != NULL );
    MStringDestroy( &descriptor->name );
    MStringDestroy( &descriptor->enum_name );
}

// Writes four int32 fields, bhc_inv as a float, five int32 fields, two bytes, the conductivity,
// both pair arrays and then the two strings. Deserialize reads this exact order, so any change
// must go to both.
int32_t matter_descriptor_tSerialize( const matter_descriptor_t *d, MArray *bytes ) {
    M_ASSERT( d != NULL && bytes != NULL );
    int32_t result = SUCCESS;
    const int32_t words[] = { d->shc_solid,          d->shc_liquid,       d->shc_gas_isochoric, d->bhc };
    for ( int32_t word : words ) {
        result |= MArrayUint8AppendInt32( bytes, word );
    }
    result |= MArrayUint8AppendFloat( bytes, d->bhc_inv );
    const int32_t rest[] = { d->slh_fusion, d->slh_vaporization, d->fusion_temperature, d->vaporization_temperature,
                             d->ignition_temperature };
    for ( int32_t word : rest ) {
        result |= MArrayUint8AppendInt32( bytes, word );
    }
    result |= MArrayUint8AppendUint8( bytes, d->does_cook );
    result |= MArrayUint8AppendUint8( bytes, d->does_carbonize );
    result |= MArrayUint8AppendFloat( bytes, d->conductivity );
    for ( float value : d->terrain_pair_conductivities ) {
        result |= MArrayUint8AppendFloat( bytes, value );
    }
    for ( float value : d->terrain_pair_conductivities_max ) {
        result |= MArrayUint8AppendFloat( bytes, value );
    }
    // The numeric appends are gathered into result and checked once; because of short-circuiting,
    // the strings are not written after a failed append.
    if ( result != SUCCESS || MStringSerialize( &d->name, bytes ) != SUCCESS ||
         MStringSerialize( &d->enum_name, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t matter_descriptor_tDeserialize( matter_descriptor_t *d, const MArray *bytes, int32_t *cursor, bool *valid ) {
    M_ASSERT( d != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    // Cursor and *valid pass through every read; only the two string reads decide the returned
    // status.
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->shc_solid );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->shc_liquid );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->shc_gas_isochoric );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->bhc );
    MArrayUint8ReadFloat( bytes, cursor, valid, &d->bhc_inv );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->slh_fusion );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->slh_vaporization );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->fusion_temperature );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->vaporization_temperature );
    MArrayUint8ReadInt32( bytes, cursor, valid, &d->ignition_temperature );
    MArrayUint8ReadUint8( bytes, cursor, valid, &d->does_cook );
    MArrayUint8ReadUint8( bytes, cursor, valid, &d->does_carbonize );
    MArrayUint8ReadFloat( bytes, cursor, valid, &d->conductivity );
    for ( float &value : d->terrain_pair_conductivities ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, &value );
    }
    for ( float &value : d->terrain_pair_conductivities_max ) {
        MArrayUint8ReadFloat( bytes, cursor, valid, &value );
    }
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &d->name ) != SUCCESS ||
         MArrayUint8ReadStringField( bytes, cursor, valid, &d->enum_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t matter_descriptor_tCopy( matter_descriptor_t *target, const matter_descriptor_t *source ) {
    M_ASSERT( target != NULL && source != NULL );
    // Copying onto itself returns at once, so the string copies never read from the string they
    // are writing.
    if ( target == source ) {
        return SUCCESS;
    }
    // Strings go first: if either copy fails, the numeric fields of target keep their old values.
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ||
         MStringCopy( &target->enum_name, &source->enum_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->shc_solid = source->shc_solid;
    target->shc_liquid = source->shc_liquid;
    target->shc_gas_isochoric = source->shc_gas_isochoric;
    target->bhc = source->bhc;
    target->bhc_inv = source->bhc_inv;
    target->slh_fusion = source->slh_fusion;
    target->slh_vaporization = source->slh_vaporization;
    target->fusion_temperature = source->fusion_temperature;
    target->vaporization_temperature = source->vaporization_temperature;
    target->ignition_temperature = source->ignition_temperature;
    target->does_cook = source->does_cook;
    target->does_carbonize = source->does_carbonize;
    target->conductivity = source->conductivity;
    memcpy( target->terrain_pair_conductivities, source->terrain_pair_conductivities,
            sizeof( target->terrain_pair_conductivities ) );
    memcpy( target->terrain_pair_conductivities_max, source->terrain_pair_conductivities_max,
            sizeof( target->terrain_pair_conductivities_max ) );
    return SUCCESS;
}

// Each string is dumped four columns deeper than its label.
void matter_descriptor_tDump( const matter_descriptor_t *descriptor, int32_t indentation, FILE *file ) {
    M_ASSERT( descriptor != NULL && file != NULL );
    static const char *const labels[] = {
        "shc_solid",          "shc_liquid",       "shc_gas_isochoric",        "bhc",
        "bhc_inv",            "slh_fusion",       "slh_vaporization",         "fusion_temperature",
        "vaporization_temperature", "ignition_temperature", "does_cook",      "does_carbonize",
        "conductivity",       "terrain_pair_conductivities", "terrain_pair_conductivities_max",
    };
    for ( const char *label : labels ) {
        DumpLabel( file, indentation, label );
    }
    DumpLabel( file, indentation, "name" );
    MStringDump( &descriptor->name, indentation + 4, file );
    DumpLabel( file, indentation, "enum_name" );
    MStringDump( &descriptor->enum_name, indentation + 4, file );
}

bool matter_descriptor_tIsEqual( const matter_descriptor_t *a, const matter_descriptor_t *b ) {
    // The same pointer, two NULLs included, is equal; exactly one NULL is not.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    if ( a->shc_solid != b->shc_solid || a->shc_liquid != b->shc_liquid ||
         a->shc_gas_isochoric != b->shc_gas_isochoric || a->bhc != b->bhc || !FloatBitsEqual( a->bhc_inv, b->bhc_inv ) ||
         a->slh_fusion != b->slh_fusion || a->slh_vaporization != b->slh_vaporization ||
         a->fusion_temperature != b->fusion_temperature ||
         a->vaporization_temperature != b->vaporization_temperature ||
         a->ignition_temperature != b->ignition_temperature || a->does_cook != b->does_cook ||
         a->does_carbonize != b->does_carbonize || !FloatBitsEqual( a->conductivity, b->conductivity ) ) {
        return false;
    }
    // Walks indexes 0 to MATTER_MAX of both pair arrays, using the same bitwise float test as
    // above.
    for ( int32_t k = 0; k <= MATTER_MAX; k++ ) {
        if ( !FloatBitsEqual( a->terrain_pair_conductivities[ k ], b->terrain_pair_conductivities[ k ] ) ||
             !FloatBitsEqual( a->terrain_pair_conductivities_max[ k ], b->terrain_pair_conductivities_max[ k ] ) ) {
            return false;
        }
    }
    return MStringIsEqual( &a->name, &b->name ) && MStringIsEqual( &a->enum_name, &b->enum_name );
}

int32_t matter_descriptor_tMemorySize( const matter_descriptor_t *descriptor ) {
    M_ASSERT( descriptor != NULL );
    // sizeof already counts the two MString headers that sit inside the descriptor, and they are
    // subtracted so that the MStringMemorySize results do not count them a second time.
    return (int32_t)sizeof( matter_descriptor_t ) + MStringMemorySize( &descriptor->name ) +
           MStringMemorySize( &descriptor->enum_name ) - 2 * (int32_t)sizeof( MString );
}

// --- The operations table ----------------------------------------------------------

static void InitSlot( void *element ) { matter_descriptor_tInit( (matter_descriptor_t *)element ); }
// Each slot casts the untyped element back to a descriptor and forwards to the typed function.
static int32_t CreateSlot( void *element ) { return matter_descriptor_tCreate( (matter_descriptor_t *)element ); }
static void DestroySlot( void *element ) { matter_descriptor_tDestroy( (matter_descriptor_t *)element ); }
static int32_t SerializeSlot( const void *element, MArray *bytes ) {
    return matter_descriptor_tSerialize( (const matter_descriptor_t *)element, bytes );
}
static int32_t DeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return matter_descriptor_tDeserialize( (matter_descriptor_t *)element, bytes, cursor, valid );
}
static int32_t CopySlot( void *target, const void *source ) {
    return matter_descriptor_tCopy( (matter_descriptor_t *)target, (const matter_descriptor_t *)source );
}
static void DumpSlot( const void *element, int32_t indentation, FILE *file ) {
    matter_descriptor_tDump( (const matter_descriptor_t *)element, indentation, file );
}
static bool IsEqualSlot( const void *a, const void *b ) {
    return matter_descriptor_tIsEqual( (const matter_descriptor_t *)a, (const matter_descriptor_t *)b );
}
static int32_t MemorySizeSlot( const void *element ) {
    return matter_descriptor_tMemorySize( (const matter_descriptor_t *)element );
}

// Aggregate initialization fills ClassMethods positionally, so this order has to match the order
// of its members.
const ClassMethods matter_descriptor_t_class_methods = {
    InitSlot, CreateSlot, DestroySlot, SerializeSlot, DeserializeSlot, CopySlot, DumpSlot, IsEqualSlot, MemorySizeSlot,
};

// --- The table -------------------------------------------------------------------

void MatterStaticInit( void ) {
    // Only prepares the array; MatterStaticCreate has to run before any descriptor lookup.
    MArrayInit( &matter_descriptors );
}

// Fills one descriptor from its row, for example id 6 reads row 5, metal. If a name copy fails, 1
// is returned and no numeric field is written.
int32_t MatterDescriptorLoad( matter_descriptor_t *d, uint16_t matter_id ) {
    M_ASSERT( d != NULL );
    M_ASSERT( IN_RANGE( matter_id, MATTER_MIN, MATTER_MAX ) );
    const matter_row_t &row = matter_rows[ matter_id - 1 ];
    if ( MStringCopyChars( &d->name, row.name ) != SUCCESS ||
         MStringCopyChars( &d->enum_name, row.enum_name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    d->shc_solid = row.shc_solid;
    d->shc_liquid = row.shc_liquid;
    d->shc_gas_isochoric = row.shc_gas_isochoric;
    d->bhc = row.bhc;
    // Kept as a reciprocal so callers can multiply; for the default 1320000 it is about 7.58e-7.
    d->bhc_inv = 1.0f / (float)row.bhc;
    d->slh_fusion = row.slh_fusion;
    d->slh_vaporization = row.slh_vaporization;
    d->fusion_temperature = row.fusion_temperature;
    d->vaporization_temperature = row.vaporization_temperature;
    d->ignition_temperature = row.ignition_temperature;
    d->does_cook = row.does_cook;
    d->does_carbonize = row.does_carbonize;
    d->conductivity = row.conductivity;
    // Both pair arrays start at zero here; TerrainPairConductivitiesFill sets them once every row
    // is loaded, since each pair needs both matters.
    memset( d->terrain_pair_conductivities, 0, sizeof( d->terrain_pair_conductivities ) );
    memset( d->terrain_pair_conductivities_max, 0, sizeof( d->terrain_pair_conductivities_max ) );
    return SUCCESS;
}

int32_t MatterDescriptorsLoad( MArray *descriptors ) {
    M_ASSERT( descriptors != NULL && descriptors->element_size == (int32_t)sizeof( matter_descriptor_t ) );
    // Appends descriptors in id order, so the element just appended is always the one being
    // loaded.
    for ( uint16_t matter_id = MATTER_MIN; matter_id <= MATTER_MAX; matter_id++ ) {
        if ( MArrayAppendEmpty( descriptors ) != SUCCESS ||
             MatterDescriptorLoad( (matter_descriptor_t *)MArrayGetLast( descriptors ), matter_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Pair values are indexed by matter id, not by id minus one. The limit is bj * bk / ((bj + bk) *
// 6): for two default matters 110000. The conductance is three times the smaller conductivity:
// metal (60) with rock (10) gives 30.
void TerrainPairConductivitiesFill( MArray *descriptors ) {
    M_ASSERT( MArraySize( descriptors ) == MATTER_QTY );
    for ( int32_t j = MATTER_MIN; j <= MATTER_MAX; j++ ) {
        matter_descriptor_t *dj = &MARRAY_AT( descriptors, matter_descriptor_t, j - 1 );
        for ( int32_t k = MATTER_MIN; k <= MATTER_MAX; k++ ) {
            const matter_descriptor_t *dk = &MARRAY_AT( descriptors, matter_descriptor_t, k - 1 );
            // The products overflow 32 bits: single precision throughout.
            const float bj = (float)dj->bhc;
            const float bk = (float)dk->bhc;
            const float limit = bj * bk / ( ( bj + bk ) * 6.0f );
            float conductance = 3.0f * std::min( dj->conductivity, dk->conductivity );
            // Air with air: limit 1218 * 1218 / (2436 * 6) = 101.5, so the conductance becomes
            // 101.5 * 0.066666 + 3 * 0.028, about 6.85, instead of 0.084.
            if ( j == MATTER_AIR && k == MATTER_AIR ) {
                // Still air would hardly pass heat on by conduction alone; let it
                // stir a little.
                conductance = limit * 0.066666f + conductance;
            }
            dj->terrain_pair_conductivities_max[ k ] = limit;
            dj->terrain_pair_conductivities[ k ] = conductance;
        }
    }
    // Both factors above are symmetric in j and k: min and the limit formula give the same float
    // either way round, which this check asserts for every pair.
    for ( int32_t j = MATTER_MIN; j <= MATTER_MAX; j++ ) {
        for ( int32_t k = MATTER_MIN; k <= MATTER_MAX; k++ ) {
            const float jk = MARRAY_AT( descriptors, matter_descriptor_t, j - 1 ).terrain_pair_conductivities[ k ];
            const float kj = MARRAY_AT( descriptors, matter_descriptor_t, k - 1 ).terrain_pair_conductivities[ j ];
            M_ASSERT( jk == kj );
        }
    }
}

int32_t MatterStaticCreate( void ) {
    // Destroying first lets a repeated call rebuild the table from scratch; on any failure the
    // array is destroyed again, so no half-built table is kept.
    MArrayDestroy( &matter_descriptors );
    if ( MArrayCreate( &matter_descriptors, (int32_t)sizeof( matter_descriptor_t ),
                       &matter_descriptor_t_class_methods ) != SUCCESS ||
         MArraySetSize( &matter_descriptors, MATTER_QTY ) != SUCCESS ||
         MatterDescriptorsLoad( &matter_descriptors ) != SUCCESS ) {
        MArrayDestroy( &matter_descriptors );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Runs only after loading, because it reads bhc and conductivity from every row.
    TerrainPairConductivitiesFill( &matter_descriptors );
    return SUCCESS;
}

void MatterStaticDestroy( void ) {
    MArrayDestroy( &matter_descriptors );
}

// Valid only between MatterStaticCreate and MatterStaticDestroy; the pointer points into the
// static array.
const matter_descriptor_t *MatterDescriptorsGetById( uint16_t matter_id ) {
    M_ASSERT( IN_RANGE( matter_id, MATTER_MIN, MATTER_MAX ) );
    M_ASSERT( MArraySize( &matter_descriptors ) == MATTER_QTY );
    return &MARRAY_AT( &matter_descriptors, matter_descriptor_t, matter_id - 1 );
}

// Matches against enum_name, so "MATTER_METAL" at index 5 yields 5 + MATTER_MIN. An empty name
// yields 0 with *found still true; an unknown name yields 0 with *found false.
uint16_t MatterDescriptorsGetIdByName( const MString *name, bool *found ) {
    M_ASSERT( found != NULL );
    *found = true;
    if ( MStringIsEmpty( name ) ) {
        return 0;
    }
    for ( int32_t i = 0; i < MArraySize( &matter_descriptors ); i++ ) {
        if ( MStringIsEqual( name, &MARRAY_AT( &matter_descriptors, matter_descriptor_t, i ).enum_name ) ) {
            return (uint16_t)( i + MATTER_MIN );
        }
    }
    *found = false;
    return 0;
}
