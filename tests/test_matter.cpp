// Matter: the descriptor table, its lookups and pair tables, and the
// thermodynamics of matter records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "s_matter.h"
#include "s_matter_descriptor.h"
#include "test_support.h"

namespace {

// Registers MatterTableEnvironment with googletest during static initialisation, so its setup runs
// before any test in the binary. The pointer is kept only so that the registration happens.
const ::testing::Environment *const matter_table_environment =
    ::testing::AddGlobalTestEnvironment( new MatterTableEnvironment );

using Text = TestText;

// Builds a matter record by hand with the given masses and phase meaning. cooked_level is -1, the
// value the InitialPhases cases show for matter that does not cook. All other fields are zero.
matter_t Matter( uint16_t id, float p1, float p2, uint16_t meaning ) {
    matter_t m = {};
    m.matter_id = id;
    m.mass_phase1 = p1;
    m.mass_phase2 = p2;
    m.phases_meaning = meaning;
    m.cooked_level = -1.0f;
    return m;
}

// An entity of one matter (the second record without mass).
entity_matter_block_t Block( matter_t m, float temperature ) {
    entity_matter_block_t b = {};
    b.matter1 = m;
    // matter2 gets the same id and phase meaning but zero masses.
    b.matter2 = Matter( m.matter_id, 0.0f, 0.0f, m.phases_meaning );
    // The block's mass field comes from MatterGetMass on the one massive record.
    b.mass = MatterGetMass( &m );
    b.temperature = temperature;
    return b;
}

// Each row seeds found with the opposite of the expected result, so the check shows that the
// lookup wrote it.
TEST( MatterDescriptors, IdsByName ) {
    struct Case {
        const char *fault;
        const char *name;
        uint16_t id;
        bool found;
    } cases[] = {
        { "the first row is water", "MATTER_WATER", 1, true },
        { "wood must not be off by one", "MATTER_WOOD", 2, true },
        { "meat is row 11", "MATTER_MEAT", 11, true },
        { "the last row is duotestium", "MATTER_DUOTESTIUM", 16, true },
        { "an empty name means no matter, and is no error", "", 0, true },
        { "the display name is not a model-file name", "meat", 0, false },
        { "a trailing blank is a different name", "MATTER_WOOD ", 0, false },
        { "a prefix is not the name", "MATTER_WOO", 0, false },
        { "names compare with their case", "matter_wood", 0, false },
        { "an unknown matter is not found", "MATTER_SAND", 0, false },
    };
    for ( const Case &c : cases ) {
        Text name( c.name );
        // Starting from the opposite value means a lookup that leaves found untouched fails every
        // row.
        bool found = !c.found;
        EXPECT_EQ( MatterDescriptorsGetIdByName( &name.s, &found ), c.id ) << c.fault;
        EXPECT_EQ( found, c.found ) << c.fault;
    }
    bool found = false;
    // A null name gives id 0 with found set true, the same as an empty name.
    EXPECT_EQ( MatterDescriptorsGetIdByName( nullptr, &found ), 0 ) << "a missing name means no matter";
    EXPECT_TRUE( found ) << "a missing name is no error";
}

// Walks every id from MATTER_MIN to MATTER_MAX. Each row's own enum_name must lead back to the
// same id.
TEST( MatterDescriptors, EveryEnumNameFindsItsOwnRow ) {
    for ( uint16_t id = MATTER_MIN; id <= MATTER_MAX; id++ ) {
        bool found = false;
        EXPECT_EQ( MatterDescriptorsGetIdByName( &MatterDescriptorsGetById( id )->enum_name, &found ), id ) << id;
        EXPECT_TRUE( found ) << id;
    }
}

// Ids 0 and 17 lie just outside the 1..16 range the rows test covers. Each must abort with the
// range check's text.
TEST( MatterDescriptorsDeathTest, IdsOutsideTheTableAreFatal ) {
    EXPECT_DEATH( MatterDescriptorsGetById( 0 ), "IN_RANGE\\( matter_id, MATTER_MIN, MATTER_MAX \\)" ) << "id 0";
    EXPECT_DEATH( MatterDescriptorsGetById( 17 ), "IN_RANGE\\( matter_id, MATTER_MIN, MATTER_MAX \\)" ) << "id 17";
}

TEST( MatterDescriptors, RowsHoldTheirValues ) {
    // Every field of every row, the values we chose for air, brick, rock,
    // crystal and paper included: air is real air (a gas from -195 degrees),
    // brick fired clay, rock granite, crystal quartz, paper paper.
    struct Row {
        uint16_t id;
        const char *name;
        const char *enum_name;
        int32_t shc_solid, shc_liquid, shc_gas;
        int32_t bhc;
        float bhc_inv;
        int32_t slh_fusion, slh_vaporization;
        int32_t fusion, vaporization;
        int32_t ignition;
        uint8_t cook, carbonize;
        float conductivity;
    } rows[] = {
        { 1, "water", "MATTER_WATER", 2093, 4184, 1600, 4184000, 2.390057e-7f, 334000, 2264000, 0, 100, 10000000, 0, 0, 0.6f },
        { 2, "wood", "MATTER_WOOD", 710, 5, 568, 1320000, 7.575758e-7f, 1022400, 5, 4000, 4001, 300, 0, 1, 0.15f },
        { 3, "air", "MATTER_AIR", 1005, 1005, 718, 1218, 8.210181e-4f, 25700, 199000, -210, -195, 10000000, 0, 0, 0.028f },
        { 4, "brick", "MATTER_BRICK", 840, 5, 672, 1320000, 7.575758e-7f, 1209600, 5, 4000, 4001, 2000, 0, 0, 0.75f },
        { 5, "earth", "MATTER_EARTH", 880, 5, 704, 1320000, 7.575758e-7f, 1267200, 5, 4000, 4001, 2000, 0, 0, 2.0f },
        { 6, "metal", "MATTER_METAL", 460, 920, 368, 1320000, 7.575758e-7f, 247000, 6257333, 1538, 2861, 1315, 0, 0, 60.0f },
        { 7, "energy", "MATTER_ENERGY", 5, 10000, 5, 1320000, 7.575758e-7f, 5, 5, -274, 10000000, 10000000, 0, 0, 0.03f },
        { 8, "cloth", "MATTER_CLOTH", 710, 5, 568, 1320000, 7.575758e-7f, 1022400, 5, 4000, 4001, 300, 0, 1, 0.06f },
        { 9, "plant (poor)", "MATTER_PLANT_POOR", 710, 5, 568, 1320000, 7.575758e-7f, 1022400, 5, 4000, 4001, 300, 0, 1, 0.1f },
        { 10, "plant (rich)", "MATTER_PLANT_RICH", 710, 5, 568, 1320000, 7.575758e-7f, 1022400, 5, 4000, 4001, 300, 0, 1, 0.1f },
        { 11, "meat", "MATTER_MEAT", 710, 5, 568, 1320000, 7.575758e-7f, 1022400, 5, 4000, 4001, 300, 1, 1, 0.15f },
        { 12, "rock", "MATTER_ROCK", 790, 5, 632, 1320000, 7.575758e-7f, 1137600, 5, 4000, 4001, 2000, 0, 0, 10.0f },
        { 13, "crystal", "MATTER_CRYSTAL", 740, 5, 592, 1320000, 7.575758e-7f, 1065600, 5, 4000, 4001, 2000, 0, 0, 10.0f },
        { 14, "paper", "MATTER_PAPER", 1340, 5, 1072, 710, 1.408451e-3f, 1929600, 5, 4000, 4001, 220, 0, 0, 0.1f },
        { 15, "unotestium", "MATTER_UNOTESTIUM", 2093, 4184, 1600, 4184000, 2.390057e-7f, 334000, 2264000, 0, 300, 2000, 0, 0, 0.6f },
        { 16, "duotestium", "MATTER_DUOTESTIUM", 2093, 4184, 1600, 4184000, 2.390057e-7f, 334000, 2264000, 50, 350, 2000, 0, 0, 0.6f },
    };
    // Each descriptor is fetched by id, and every field is compared with the row above.
    for ( const Row &r : rows ) {
        const matter_descriptor_t *d = MatterDescriptorsGetById( r.id );
        const std::string at = std::string( "row " ) + r.name;
        EXPECT_STREQ( MStringText( &d->name ), r.name ) << at;
        EXPECT_STREQ( MStringText( &d->enum_name ), r.enum_name ) << at;
        EXPECT_EQ( d->shc_solid, r.shc_solid ) << at;
        EXPECT_EQ( d->shc_liquid, r.shc_liquid ) << at;
        EXPECT_EQ( d->shc_gas_isochoric, r.shc_gas ) << at;
        EXPECT_EQ( d->bhc, r.bhc ) << at;
        // Example: 1 / 4184000 = 2.390057e-7 and 1 / 1320000 = 7.575758e-7, compared as floats.
        EXPECT_FLOAT_EQ( d->bhc_inv, r.bhc_inv ) << at << ": bhc_inv must be 1 / bhc";
        EXPECT_EQ( d->slh_fusion, r.slh_fusion ) << at;
        EXPECT_EQ( d->slh_vaporization, r.slh_vaporization ) << at;
        EXPECT_EQ( d->fusion_temperature, r.fusion ) << at;
        EXPECT_EQ( d->vaporization_temperature, r.vaporization ) << at;
        EXPECT_EQ( d->ignition_temperature, r.ignition ) << at;
        EXPECT_EQ( d->does_cook, r.cook ) << at;
        EXPECT_EQ( d->does_carbonize, r.carbonize ) << at;
        EXPECT_EQ( d->conductivity, r.conductivity ) << at;
        // Fusion must lie below vaporization in every row. For wood that is 4000 below 4001, and
        // for energy -274 below 10000000.
        EXPECT_LT( d->fusion_temperature, d->vaporization_temperature ) << at;
    }
}

TEST( MatterDescriptors, SolidsDeriveGasCapacityAndFusionHeatFromSolidCapacity ) {
    // Gas capacity is 0.8 and fusion heat 1440 times the solid capacity,
    // worked out by hand: 0.8 x 790 = 632, 1440 x 790 = 1137600 and so on.
    struct Case {
        uint16_t id;
        int32_t shc_solid, shc_gas, slh_fusion;
    } cases[] = {
        { MATTER_WOOD, 710, 568, 1022400 },    { MATTER_EARTH, 880, 704, 1267200 },
        { MATTER_BRICK, 840, 672, 1209600 },   { MATTER_ROCK, 790, 632, 1137600 },
        { MATTER_CRYSTAL, 740, 592, 1065600 }, { MATTER_PAPER, 1340, 1072, 1929600 },
    };
    // More examples: 0.8 x 1340 = 1072 and 1440 x 1340 = 1929600 for paper, and 0.8 x 710 = 568
    // for wood.
    for ( const Case &c : cases ) {
        const matter_descriptor_t *d = MatterDescriptorsGetById( c.id );
        EXPECT_EQ( d->shc_solid, c.shc_solid ) << MStringText( &d->name );
        EXPECT_EQ( d->shc_gas_isochoric, c.shc_gas ) << MStringText( &d->name );
        EXPECT_EQ( d->slh_fusion, c.slh_fusion ) << MStringText( &d->name );
    }
}

// The pair tables are indexed directly by matter id. The conductivity rows are 3 x the poorer
// conductor of the pair, for example 3 x 0.15 = 0.45 for metal with wood, 3 x 0.028 = 0.084 for
// air with water and 3 x 0.1 = 0.3 for paper with rock.
TEST( MatterDescriptors, PairTables ) {
    struct Case {
        const char *fault;
        uint16_t j, k;
        float conductivity;
        float limit;
    } cases[] = {
        { "air with air stirs: 101.5 x 0.066666 + 0.084", MATTER_AIR, MATTER_AIR, 6.850599f, 101.5f },
        { "the poorer conductor of metal and wood wins", MATTER_METAL, MATTER_WOOD, 0.45f, 110000.0f },
        { "metal with metal is three times its conductivity", MATTER_METAL, MATTER_METAL, 180.0f, 110000.0f },
        { "only air with air stirs, not air with water", MATTER_AIR, MATTER_WATER, 0.084f, 202.94092f },
        { "paper's own block capacity: 710 x 1320000 / (1320710 x 6)", MATTER_PAPER, MATTER_ROCK, 0.3f, 118.26972f },
    };
    for ( const Case &c : cases ) {
        const matter_descriptor_t *dj = MatterDescriptorsGetById( c.j );
        EXPECT_FLOAT_EQ( dj->terrain_pair_conductivities[ c.k ], c.conductivity ) << c.fault;
        EXPECT_FLOAT_EQ( dj->terrain_pair_conductivities_max[ c.k ], c.limit ) << c.fault;
    }
    // All 16 x 16 pairs are checked both ways, so entry [j][k] must equal entry [k][j] in both
    // tables.
    for ( uint16_t j = MATTER_MIN; j <= MATTER_MAX; j++ ) {
        for ( uint16_t k = MATTER_MIN; k <= MATTER_MAX; k++ ) {
            EXPECT_EQ( MatterDescriptorsGetById( j )->terrain_pair_conductivities[ k ],
                       MatterDescriptorsGetById( k )->terrain_pair_conductivities[ j ] )
                << "the conductivities must be symmetric: " << j << ", " << k;
            EXPECT_EQ( MatterDescriptorsGetById( j )->terrain_pair_conductivities_max[ k ],
                       MatterDescriptorsGetById( k )->terrain_pair_conductivities_max[ j ] )
                << "the limits must be symmetric: " << j << ", " << k;
        }
    }
}

TEST( MatterDescriptors, TypeOperationsRoundTripAndMeasure ) {
    const matter_descriptor_t *source = MatterDescriptorsGetById( MATTER_AIR );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    // The air row is serialized into a byte array created with 1 in its second argument.
    ASSERT_EQ( matter_descriptor_tSerialize( source, &bytes ), SUCCESS );
    // 40 + 2 + 4 + 68 + 68 bytes, then "air" and "MATTER_AIR" with their NULs.
    EXPECT_EQ( MArraySize( &bytes ), 182 + ( 4 + 4 ) + ( 4 + 11 ) ) << "the serialized layout changed";

    matter_descriptor_t back;
    matter_descriptor_tInit( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( matter_descriptor_tDeserialize( &back, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    // The reader must stop exactly where the writer ended, with no bytes left over or read beyond.
    EXPECT_EQ( cursor, MArraySize( &bytes ) ) << "the reader must read what the writer wrote";
    EXPECT_TRUE( matter_descriptor_tIsEqual( &back, source ) ) << "a round trip must give the same descriptor";

    // Cuts at 0, 3, 40 and 181 fall in the fixed part, 185 falls in the first string, and size - 1
    // drops only the last NUL.
    const int32_t cuts[] = { 0, 3, 40, 181, 185, MArraySize( &bytes ) - 1 };
    for ( int32_t cut : cuts ) {
        MArray short_bytes;
        MArrayCreate( &short_bytes, 1, nullptr );
        // Copies the first cut bytes of the full serialization into a fresh array.
        MArrayAppendMany( &short_bytes, bytes.elements, cut );
        matter_descriptor_t partial;
        matter_descriptor_tInit( &partial );
        cursor = 0;
        valid = true;
        // For cut input the status stays SUCCESS. The refusal is reported only by the cleared
        // valid flag.
        EXPECT_EQ( matter_descriptor_tDeserialize( &partial, &short_bytes, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid ) << "input cut at " << cut << " must be refused, not trusted";
        matter_descriptor_tDestroy( &partial );
        MArrayDestroy( &short_bytes );
    }

    matter_descriptor_t copy;
    matter_descriptor_tInit( &copy );
    ASSERT_EQ( matter_descriptor_tCopy( &copy, source ), SUCCESS );
    EXPECT_TRUE( matter_descriptor_tIsEqual( &copy, source ) );
    // Only one entry of one pair table changes, so equality must compare the tables element by
    // element.
    copy.terrain_pair_conductivities[ MATTER_METAL ] += 1.0f;
    EXPECT_FALSE( matter_descriptor_tIsEqual( &copy, source ) ) << "the comparator must look at the pair tables";
    // The expected size is the struct plus size_max of both strings.
    EXPECT_EQ( matter_descriptor_tMemorySize( &copy ),
               (int32_t)sizeof( matter_descriptor_t ) + copy.name.size_max + copy.enum_name.size_max )
        << "memory size is the record plus the strings' heap bytes";

    matter_descriptor_t empty;
    matter_descriptor_tInit( &empty );
    // A freshly initialised descriptor's strings add nothing to sizeof.
    EXPECT_EQ( matter_descriptor_tMemorySize( &empty ), (int32_t)sizeof( matter_descriptor_t ) )
        << "empty strings own no heap bytes";

    // The dump goes to a temporary file, and up to 2047 bytes are read back. The zero-filled
    // buffer keeps the text NUL-terminated.
    FILE *out = tmpfile();
    ASSERT_NE( out, nullptr );
    matter_descriptor_tDump( source, 4, out );
    rewind( out );
    char text[ 2048 ] = {};
    fread( text, 1, sizeof( text ) - 1, out );
    fclose( out );
    const std::string dumped = text;
    EXPECT_NE( dumped.find( "shc_solid: " ), std::string::npos );
    EXPECT_NE( dumped.find( "terrain_pair_conductivities_max: " ), std::string::npos );
    EXPECT_NE( dumped.find( "MATTER_AIR" ), std::string::npos ) << "the dump shows the enum name";

    matter_descriptor_tDestroy( &empty );
    matter_descriptor_tDestroy( &copy );
    matter_descriptor_tDestroy( &back );
    MArrayDestroy( &bytes );
}

// Shows where MatterSetAndCalculateSecondaryData puts the mass and which phase meaning it picks at
// temperatures on and around each threshold.
TEST( MatterRecords, InitialPhases ) {
    struct Case {
        const char *fault;
        uint16_t id;
        float mass, temperature;
        uint16_t meaning;
        float p1, p2, cooked;
    } cases[] = {
        { "ice at its melting point is solid", MATTER_WATER, 2.0f, 0.0f, PHASES_MEANING_SOLID_LIQUID, 2.0f, 0.0f, -1.0f },
        { "water above melting is liquid", MATTER_WATER, 2.0f, 20.0f, PHASES_MEANING_LIQUID_GAS, 2.0f, 0.0f, -1.0f },
        { "water at boiling is still liquid", MATTER_WATER, 2.0f, 100.0f, PHASES_MEANING_LIQUID_GAS, 2.0f, 0.0f, -1.0f },
        { "water above boiling is vapour", MATTER_WATER, 2.0f, 101.0f, PHASES_MEANING_LIQUID_GAS, 0.0f, 2.0f, -1.0f },
        { "wood at 250 is still raw", MATTER_WOOD, 3.0f, 250.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID, 3.0f, 0.0f, -1.0f },
        { "wood above 250 is charred", MATTER_WOOD, 3.0f, 251.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID, 0.0f, 3.0f, -1.0f },
        { "meat at 70 is raw", MATTER_MEAT, 1.0f, 70.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID, 1.0f, 0.0f, 0.0f },
        { "meat above 70 is cooked", MATTER_MEAT, 1.0f, 71.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID, 1.0f, 0.0f, 1.0f },
        { "a non-carbonizing solid is solid and liquid", MATTER_METAL, 1.0f, 20.0f, PHASES_MEANING_SOLID_LIQUID, 1.0f, 0.0f, -1.0f },
        { "air is a gas", MATTER_AIR, 1.0f, 20.0f, PHASES_MEANING_LIQUID_GAS, 0.0f, 1.0f, -1.0f },
        { "energy is liquid at any temperature", MATTER_ENERGY, 1.0f, 20.0f, PHASES_MEANING_LIQUID_GAS, 1.0f, 0.0f, -1.0f },
    };
    // Each row starts from a zeroed record, so every field checked here is set by the call.
    for ( const Case &c : cases ) {
        matter_t m = {};
        MatterSetAndCalculateSecondaryData( &m, c.id, c.mass, c.temperature );
        EXPECT_EQ( m.matter_id, c.id ) << c.fault;
        EXPECT_EQ( m.phases_meaning, c.meaning ) << c.fault;
        EXPECT_EQ( m.mass_phase1, c.p1 ) << c.fault;
        EXPECT_EQ( m.mass_phase2, c.p2 ) << c.fault;
        EXPECT_EQ( m.cooked_level, c.cooked ) << c.fault;
    }
}

// Capacities and latent heats depend on the phase meaning and the temperature. Each boundary
// temperature belongs to the lower phase.
TEST( MatterRecords, CapacitiesAndLatentHeats ) {
    const matter_t ice = Matter( MATTER_WATER, 1.0f, 0.0f, PHASES_MEANING_SOLID_LIQUID );
    const matter_t liquid = Matter( MATTER_WATER, 1.0f, 0.0f, PHASES_MEANING_LIQUID_GAS );
    const matter_t wood = Matter( MATTER_WOOD, 1.0f, 0.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID );
    struct ShcCase {
        const char *fault;
        const matter_t *m;
        float temperature, shc;
    } shc_cases[] = {
        { "at the melting point water is still solid", &ice, 0.0f, 2093.0f },
        { "just above melting water is liquid", &liquid, 0.5f, 4184.0f },
        { "at the boiling point water is still liquid", &liquid, 100.0f, 4184.0f },
        { "above boiling water is gas", &liquid, 100.5f, 1600.0f },
    };
    // Example: liquid at 100.5 is past the vaporization temperature of 100, so it takes the gas
    // capacity, 1600.
    for ( const ShcCase &c : shc_cases ) {
        EXPECT_EQ( MatterGetShc( c.m, c.temperature ), c.shc ) << c.fault;
    }
    struct SlhCase {
        const char *fault;
        const matter_t *m;
        float temperature;
        int32_t transition;
        float slh;
    } slh_cases[] = {
        { "solid and liquid phases melt", &ice, 0.0f, PHASE_TRANSITION_FUSION, 334000.0f },
        { "liquid and gas phases boil", &liquid, 100.0f, PHASE_TRANSITION_VAPORIZATION, 2264000.0f },
        { "wood at 250 chars", &wood, 250.0f, PHASE_TRANSITION_CARBONIZATION, 225000.0f },
    };
    // transition is seeded with -1, so the checks show that MatterGetSlh reports which transition
    // applies.
    for ( const SlhCase &c : slh_cases ) {
        int32_t transition = -1;
        EXPECT_EQ( MatterGetSlh( c.m, &transition, c.temperature ), c.slh ) << c.fault;
        EXPECT_EQ( transition, c.transition ) << c.fault;
    }
}

// A transition happens only at its temperature, in the direction of the heat, and only when the
// phase being left still has mass. Charring has no reverse.
TEST( MatterRecords, AtPhaseTransition ) {
    struct Case {
        const char *fault;
        matter_t m;
        bool heating;
        float temperature;
        bool expected;
    } cases[] = {
        { "ice at 0 melts when heated", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_SOLID_LIQUID ), true, 0.0f, true },
        { "all-solid ice at 0 has nothing to freeze", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_SOLID_LIQUID ), false, 0.0f, false },
        { "half-molten ice at 0 freezes when cooled", Matter( MATTER_WATER, 1, 1, PHASES_MEANING_SOLID_LIQUID ), false, 0.0f, true },
        { "just-molten water at 0 does not melt again", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), true, 0.0f, false },
        { "just-molten water at 0 freezes when cooled", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), false, 0.0f, true },
        { "water at 100 boils", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), true, 100.0f, true },
        { "vapour at 100 condenses", Matter( MATTER_WATER, 0, 1, PHASES_MEANING_LIQUID_GAS ), false, 100.0f, true },
        { "all vapour at 100 has nothing to boil", Matter( MATTER_WATER, 0, 1, PHASES_MEANING_LIQUID_GAS ), true, 100.0f, false },
        { "raw wood at 250 chars", Matter( MATTER_WOOD, 1, 0, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), true, 250.0f, true },
        { "charring never runs backwards", Matter( MATTER_WOOD, 1, 1, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), false, 250.0f, false },
        { "a matter without mass never changes phase", Matter( MATTER_WATER, 0, 0, PHASES_MEANING_SOLID_LIQUID ), true, 0.0f, false },
        { "between transitions nothing happens", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), true, 50.0f, false },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( MatterIsAtPhaseTransition( &c.m, c.heating, c.temperature ), c.expected ) << c.fault;
    }
}

// Heat flows into a one-matter block. Each row traces how it splits into latent heat, warming and
// a leftover that is handed back.
TEST( MatterExchange, HeatingAndCooling ) {
    struct Case {
        const char *fault;
        matter_t m;
        float temperature, heat;
        uint16_t meaning;
        float p1, p2, end_temperature, leftover;
    } cases[] = {
        { "334000 melts one unit of ice and nothing more", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_SOLID_LIQUID ),
          0.0f, 334000.0f, PHASES_MEANING_SOLID_LIQUID, 0.0f, 1.0f, 0.0f, 0.0f },
        { "a little more completes the melting and warms the water", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_SOLID_LIQUID ),
          0.0f, 334000.0f + 4184.0f, PHASES_MEANING_LIQUID_GAS, 1.0f, 0.0f, 1.0f, 0.0f },
        { "half the heat melts half the ice", Matter( MATTER_WATER, 2, 0, PHASES_MEANING_SOLID_LIQUID ),
          0.0f, 334000.0f, PHASES_MEANING_SOLID_LIQUID, 1.0f, 1.0f, 0.0f, 0.0f },
        { "wood stops at 250 while raw mass remains", Matter( MATTER_WOOD, 2, 0, PHASES_MEANING_SOLID_CARBONIZED_SOLID ),
          240.0f, 14200.0f + 225000.0f, PHASES_MEANING_SOLID_CARBONIZED_SOLID, 1.0f, 0.45f, 250.0f, 0.0f },
        { "at its ignition temperature a matter takes no more heat",
          Matter( MATTER_WOOD, 0, 1, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 300.0f, 5000.0f,
          PHASES_MEANING_SOLID_CARBONIZED_SOLID, 0.0f, 1.0f, 300.0f, 5000.0f },
        { "heating past ignition stops there and keeps the rest",
          Matter( MATTER_WOOD, 0, 1, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 290.0f, 7100.0f + 100.0f,
          PHASES_MEANING_SOLID_CARBONIZED_SOLID, 0.0f, 1.0f, 300.0f, 100.0f },
        { "vapour at 100 condenses before it cools", Matter( MATTER_WATER, 0, 1, PHASES_MEANING_LIQUID_GAS ), 100.0f,
          -1132000.0f, PHASES_MEANING_LIQUID_GAS, 0.5f, 0.5f, 100.0f, 0.0f },
        { "cooling liquid to 0 switches its phases and then freezes it",
          Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), 10.0f, -41840.0f - 167000.0f,
          PHASES_MEANING_SOLID_LIQUID, 0.5f, 0.5f, 0.0f, 0.0f },
        { "just-molten water cooled at 0 freezes again", Matter( MATTER_WATER, 1, 0, PHASES_MEANING_LIQUID_GAS ), 0.0f,
          -334000.0f - 2093.0f, PHASES_MEANING_SOLID_LIQUID, 1.0f, 0.0f, -1.0f, 0.0f },
        { "plain warming moves the temperature only", Matter( MATTER_METAL, 2, 0, PHASES_MEANING_SOLID_LIQUID ), 20.0f,
          920.0f, PHASES_MEANING_SOLID_LIQUID, 2.0f, 0.0f, 21.0f, 0.0f },
    };
    for ( const Case &c : cases ) {
        entity_matter_block_t b = Block( c.m, c.temperature );
        float heat = c.heat;
        EntityThermodynamicEnergyExchange( &b, &heat );
        EXPECT_EQ( b.matter1.phases_meaning, c.meaning ) << c.fault;
        EXPECT_NEAR( b.matter1.mass_phase1, c.p1, 1e-5f ) << c.fault;
        EXPECT_NEAR( b.matter1.mass_phase2, c.p2, 1e-5f ) << c.fault;
        EXPECT_NEAR( b.temperature, c.end_temperature, 1e-4f ) << c.fault;
        // The leftover is compared with a 1e-2 tolerance, since it is the difference of large
        // float amounts.
        EXPECT_NEAR( heat, c.leftover, 1e-2f ) << c.fault;
    }
}

// Unotestium has water's fusion heat of 334000. 668000 therefore melts 2 of the 4 units at 0,
// split 3:1 by mass: 1.5 of water and 0.5 of unotestium.
TEST( MatterExchange, TwoMattersMeltingTogetherShareTheHeatByMass ) {
    entity_matter_block_t b = {};
    b.matter1 = Matter( MATTER_WATER, 3, 0, PHASES_MEANING_SOLID_LIQUID );
    b.matter2 = Matter( MATTER_UNOTESTIUM, 1, 0, PHASES_MEANING_SOLID_LIQUID );
    b.temperature = 0.0f;
    float heat = 2.0f * 334000.0f;
    EntityThermodynamicEnergyExchange( &b, &heat );
    EXPECT_NEAR( b.matter1.mass_phase2, 1.5f, 1e-5f ) << "three quarters of what melts is the larger matter's";
    EXPECT_NEAR( b.matter2.mass_phase2, 0.5f, 1e-5f );
    EXPECT_EQ( b.temperature, 0.0f );
    EXPECT_EQ( heat, 0.0f );
}

TEST( MatterExchange, TwoTestMattersHeatedThroughEveryTransitionStayWithinTheStepLimit ) {
    entity_matter_block_t b = {};
    // Unotestium fuses at 0, vaporizes at 300 and ignites at 2000. Duotestium fuses at 50,
    // vaporizes at 350 and ignites at 2000. Both start as solids at -10.
    MatterSetAndCalculateSecondaryData( &b.matter1, MATTER_UNOTESTIUM, 1.0f, -10.0f );
    MatterSetAndCalculateSecondaryData( &b.matter2, MATTER_DUOTESTIUM, 1.0f, -10.0f );
    b.temperature = -10.0f;
    // 1e9 is enough to carry both through fusion and vaporization up to their common ignition
    // temperature in a single call.
    float heat = 1e9f;
    EntityThermodynamicEnergyExchange( &b, &heat );
    EXPECT_EQ( b.temperature, 2000.0f ) << "both stop at their ignition temperature";
    EXPECT_EQ( b.matter1.mass_phase2, 1.0f ) << "all boiled";
    EXPECT_EQ( b.matter2.mass_phase2, 1.0f ) << "all boiled";
    EXPECT_GT( heat, 0.0f ) << "what is left past ignition is handed back";

    // -1e10 refreezes both completely and stops at -274, with no heat left over.
    heat = -1e10f;
    EntityThermodynamicEnergyExchange( &b, &heat );
    EXPECT_EQ( b.temperature, -274.0f ) << "cooling all the way down ends at the floor";
    EXPECT_EQ( b.matter1.phases_meaning, PHASES_MEANING_SOLID_LIQUID );
    EXPECT_EQ( b.matter1.mass_phase1, 1.0f ) << "all frozen";
    EXPECT_EQ( b.matter2.mass_phase1, 1.0f ) << "all frozen";
    EXPECT_EQ( heat, 0.0f );
}

// Each burning row runs 100 seconds. The expected numbers use a burn rate of 1.318e-4 per second
// and 5e7 of heat per unit burnt: 100 x 1.318e-4 = 0.01318 units, giving 659000 heat.
TEST( MatterBurning, CookAndBurn ) {
    struct Case {
        const char *fault;
        matter_t m;
        float temperature, seconds;
        float p1, p2, cooked, heat;
        bool all_burnt;
    } cases[] = {
        { "below ignition nothing burns", Matter( MATTER_WOOD, 1, 0, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 299.0f,
          100.0f, 1.0f, 0.0f, -1.0f, 0.0f, false },
        { "at ignition the first phase burns", Matter( MATTER_WOOD, 1, 0, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 300.0f,
          100.0f, 1.0f - 100.0f * 1.318e-4f, 0.0f, -1.0f, 100.0f * 1.318e-4f * 5e7f, false },
        { "an empty first phase lets the second burn", Matter( MATTER_WOOD, 0, 1, PHASES_MEANING_SOLID_CARBONIZED_SOLID ),
          300.0f, 100.0f, 0.0f, 1.0f - 100.0f * 1.318e-4f, -1.0f, 100.0f * 1.318e-4f * 5e7f, false },
        { "the last of a matter burns out with the heat of what it had",
          Matter( MATTER_WOOD, 0, 0.001f, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 300.0f, 100.0f, 0.0f, 0.0f, -1.0f,
          0.001f * 5e7f, true },
        { "char left behind the raw wood still burns on",
          Matter( MATTER_WOOD, 0.001f, 1, PHASES_MEANING_SOLID_CARBONIZED_SOLID ), 300.0f, 100.0f, 0.0f, 1.0f, -1.0f,
          0.001f * 5e7f, false },
    };
    for ( const Case &c : cases ) {
        entity_matter_block_t b = Block( c.m, c.temperature );
        float heat = 0.0f;
        // all_burnt is seeded with the opposite of the expected value, so the call must write it.
        bool all_burnt = !c.all_burnt;
        MatterCookAndBurn( &b, c.seconds, &heat, &all_burnt );
        EXPECT_NEAR( b.matter1.mass_phase1, c.p1, 1e-6f ) << c.fault;
        EXPECT_NEAR( b.matter1.mass_phase2, c.p2, 1e-6f ) << c.fault;
        // Heat is checked with a tolerance of 1, since values near 659000 lose float precision.
        EXPECT_NEAR( heat, c.heat, 1.0f ) << c.fault;
        EXPECT_EQ( all_burnt, c.all_burnt ) << c.fault;
    }

    struct CookCase {
        const char *fault;
        float temperature, cooked_before, seconds, cooked_after;
    } cook_cases[] = {
        { "below 70 meat stays raw", 69.0f, 0.0f, 1000.0f, 0.0f },
        { "at 70 meat cooks by rate over mass", 70.0f, 0.0f, 1000.0f, 1000.0f * 9.72e-5f / 2.0f },
        { "cooking stops at fully cooked", 80.0f, 0.99f, 1e6f, 1.0f },
    };
    for ( const CookCase &c : cook_cases ) {
        matter_t meat = Matter( MATTER_MEAT, 2, 0, PHASES_MEANING_SOLID_CARBONIZED_SOLID );
        meat.cooked_level = c.cooked_before;
        entity_matter_block_t b = Block( meat, c.temperature );
        // Heat starts at 7 and all_burnt at true. Below the ignition temperature of 300, heat must
        // stay 7 and all_burnt must come back false.
        float heat = 7.0f;
        bool all_burnt = true;
        MatterCookAndBurn( &b, c.seconds, &heat, &all_burnt );
        EXPECT_FLOAT_EQ( b.matter1.cooked_level, c.cooked_after ) << c.fault;
        EXPECT_EQ( heat, 7.0f ) << c.fault << ": nothing burns below ignition, and the caller's heat is kept";
        EXPECT_FALSE( all_burnt ) << c.fault;
    }
}

}  // namespace
