// Entity heat and fire: storages recharging, the fire burning down and its
// heat, heat with the block and with linked bodies and its limits, burn heat
// shared, steam leaving, the hot block's cap, ignition and the fire entity
// coming and going, the icon, the fire splash, and the step's call from the
// entity step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_tags.h"
#include "s_entity_tag_kinds.h"
#include "s_main.h"
#include "s_matter.h"
#include "s_sim_heat.h"
#include "s_sim_living.h"
#include "s_sim_solid.h"
#include "s_sim_step.h"
#include "s_sim_thread.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

namespace {

const float kAirBhc = 1218.0f;
const float kAirBhcInv = 8.210181e-4f;

vec3_t V3( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The 27 chunks of the entity suites (ground at y = 16) with a simulation
// context over them and an ambient temperature of 20 degrees. Bodies stand
// in the air block (24, 16, 24) of the centre chunk unless a case says
// otherwise.
class HeatTest : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        context_.emplace();
        AimAtHood( &*context_ );
        server.world.ambient_temperature = 20.0f;
    }

    void TearDown() override {
        context_.reset();
        EntityNeighbourhoodTest::TearDown();
    }

    // A body of mass kilograms of one matter at temperature, awake, unharmed,
    // not burning.
    entity_t *Body( uint16_t matter, float mass, float temperature, vec3_t p = V3( 24.5f, 16.0f, 24.5f ),
                    int32_t type = kCrate, uint8_t list = NEID_LIST_VOLATILE ) {
        entity_t *e = Add( type, 0, p, list );
        MatterSetAndCalculateSecondaryData( &e->matters.matter1, matter, mass, temperature );
        MatterSetAndCalculateSecondaryData( &e->matters.matter2, matter, 0.0f, temperature );
        e->matters.mass = mass;
        e->matters.temperature = temperature;
        e->matters.pending_heat = 0.0f;
        e->burning = 0;
        e->damaged = 0;
        e->conscious = 1;
        e->icon_variant = 0;
        e->latest_state_modification = 0;
        return e;
    }

    void Step( entity_t *e, uint16_t ticks ) {
        const neid_t n = NeidOf( e );
        ASSERT_EQ( SUCCESS, PhysicsCorporal( &*context_, &n, ticks ) );
    }

    // The block at neighbourhood coordinates.
    float &Td( int x, int y, int z ) {
        Chunk3d *c = hood_[ ( z / 16 ) * 9 + ( y / 16 ) * 3 + x / 16 ];
        return MARRAY_AT( &c->persistent.temperature_delta, float, ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) );
    }
    float &Ed( int x, int y, int z ) {
        Chunk3d *c = hood_[ ( z / 16 ) * 9 + ( y / 16 ) * 3 + x / 16 ];
        return MARRAY_AT( &c->persistent.energy_delta, float, ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) );
    }
    void BlockAt( float t ) {
        Td( 24, 16, 24 ) = t;
        Ed( 24, 16, 24 ) = t * kAirBhc;
    }

    void Touch( entity_t *parent, entity_t *child ) {
        const neid_t p = NeidOf( parent ), c = NeidOf( child );
        ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &p, &c, LINK_TOUCH, -1 ) );
    }

    // Gives every body of the neighbourhood back, fires and all.
    void ClearBodies() {
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            PersistentData3d *data = &chunks_[ n ].persistent;
            for ( MArray *list : { &data->volatile_entities, &data->stable_entities } ) {
                for ( int i = 0; i < MArraySize( list ); i++ ) {
                    EntityEmptyLinksAndSounds( MARRAY_AT( list, entity_t *, i ) );
                    WorldEntityFree( world(), MARRAY_AT( list, entity_t *, i ) );
                }
                MArrayEmpty( list );
            }
        }
        MArrayEmpty( &context_->post_processing_orders );
    }

    std::optional<SimulationContext> context_;
};

// --- Storage ------------------------------------------------------------------------------------

TEST_F( HeatTest, PerMinuteRatesOverASteps ) {
    struct Case {
        const char *name;
        int32_t rate;
        int32_t ticks;
        uint16_t amount;
    } cases[] = {
        { "a sapphire over 64 ticks: 200 x 64 / 4000", 200, 64, 3 },
        { "any other storage: 1600 x 64 / 4000", 1600, 64, 25 },
        { "a minute", 1600, 4000, 1600 },
        { "too long an absence saturates, not wraps", 1600, 200000, 65535 },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.amount, PerMinuteToPerThrottledTick( c.rate, c.ticks ) ) << c.name;
    }
}

TEST_F( HeatTest, StoragesRecharge ) {
    struct Case {
        const char *name;
        int32_t type;
        int32_t current, maximum;
        uint16_t ticks;
        int32_t after;
    } cases[] = {
        { "a sapphire gains 200 a minute", ENTITY_TYPE_SAPPHIRE, 100, 1000, 64, 103 },
        { "a ruby 1600", ENTITY_TYPE_RUBY, 100, 1000, 64, 125 },
        { "never above the maximum", ENTITY_TYPE_RUBY, 990, 1000, 64, 1000 },
        { "a recharge beyond the maximum itself fills it", ENTITY_TYPE_RUBY, 0, 10, 4000, 10 },
        { "one tick of a sapphire is nothing", ENTITY_TYPE_SAPPHIRE, 0, 1000, 1, 0 },
        { "exactly to the maximum", ENTITY_TYPE_RUBY, 975, 1000, 64, 1000 },
    };
    for ( const Case &c : cases ) {
        entity_t *gem = Body( MATTER_CRYSTAL, 0.05f, 20.0f, V3( 24.5f, 16.0f, 24.5f ), c.type );
        const int32_t storage[ 2 ] = { c.current, c.maximum };
        bool inserted = false;
        ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &gem->tags, TAG_HAS_ENERGY_STORAGE, storage, 8, &inserted ) );
        Step( gem, c.ticks );
        int32_t current = -1, maximum = -1;
        ASSERT_TRUE( EntityTagsGetTagHasEnergyStorage( gem, &current, &maximum ) );
        EXPECT_EQ( c.after, current ) << c.name;
        EXPECT_EQ( c.maximum, maximum ) << c.name;
        ClearBodies();
    }
}

// --- Fire -----------------------------------------------------------------------------------------

TEST_F( HeatTest, TheFireBurnsDownAndGivesItsHeat ) {
    // A body without mass takes none of the heat: all of it reaches the block.
    struct Case {
        const char *name;
        uint16_t burning;
        uint16_t ticks;
        uint16_t after;
        float heat;
    } cases[] = {
        { "10 over 64 ticks: d = 921, the fire ends and still gives 32 x 921", 10, 64, 0, 29472.0f },
        { "1000 over 64 ticks goes on at 79", 1000, 64, 79, 29472.0f },
        { "exactly d ends", 921, 64, 0, 29472.0f },
        { "one tick: d = trunc( 14.4 )", 100, 1, 86, 448.0f },
        { "no fire, no heat", 0, 64, 0, 0.0f },
    };
    for ( const Case &c : cases ) {
        BlockAt( 0.0f );
        entity_t *e = Body( MATTER_METAL, 0.0f, 20.0f );
        e->burning = c.burning;
        Step( e, c.ticks );
        EXPECT_EQ( c.after, e->burning ) << c.name;
        EXPECT_EQ( c.heat, Ed( 24, 16, 24 ) ) << c.name;
        EXPECT_FLOAT_EQ( c.heat * kAirBhcInv, Td( 24, 16, 24 ) ) << c.name;
        EXPECT_EQ( 20.0f, e->matters.temperature ) << c.name << ": nothing to heat";
        ClearBodies();
    }
    // A body of a neighbour chunk stepped with the centre's context finds its
    // block in its own chunk.
    entity_t *e = Body( MATTER_METAL, 0.0f, 20.0f, V3( 33.5f, 16.0f, 24.5f ) );
    e->burning = 10;
    Step( e, 64 );
    EXPECT_EQ( 29472.0f, Ed( 33, 16, 24 ) );
    EXPECT_EQ( 0.0f, Ed( 17, 16, 24 ) ) << "not the centre chunk's block at the same place";
    EXPECT_EQ( 921, FireBurnDown( 64 ) );
    EXPECT_EQ( 32768, FireBurnDown( 65535 ) ) << "a long absence burns at most a whole fire";
}

TEST_F( HeatTest, ABodyTakesTheFiresHeat ) {
    // A kilogram of metal (460 per degree) at the block's temperature.
    entity_t *e = Body( MATTER_METAL, 1.0f, 20.0f );
    e->burning = 10;
    Step( e, 64 );
    EXPECT_NEAR( 20.0f + 29472.0f / 460.0f, e->matters.temperature, 1e-3f );
    EXPECT_EQ( 0.0f, Ed( 24, 16, 24 ) ) << "the block was as warm as the body";
    EXPECT_EQ( 0, e->damaged );
}

TEST_F( HeatTest, AMasslessBodyTakesOnlyTheFiresHeat ) {
    entity_t *e = Body( MATTER_METAL, 0.0f, 500.0f );
    entity_t *pan = Body( MATTER_METAL, 1.0f, 20.0f, V3( 25.5f, 16.0f, 24.5f ) );
    Touch( e, pan );
    e->burning = 100;
    Step( e, 1 );
    EXPECT_EQ( 448.0f, Ed( 24, 16, 24 ) ) << "no exchange with the block at 20 although the body is at 500";
    EXPECT_EQ( 0.0f, pan->matters.pending_heat ) << "nor with what it touches";
    EXPECT_EQ( 500.0f, e->matters.temperature );
    EXPECT_EQ( ATTRIBUTE_MAX_VALUE, e->damaged ) << "nothing is left of it";
}

TEST_F( HeatTest, AHotBlockKeepsAtMost800 ) {
    struct Case {
        const char *name;
        float before;
        float td, ed;
    } cases[] = {
        { "790 + 29472 / 1218 is past 800: 800, with 1218 x 800", 790.0f, 800.0f, 974400.0f },
        { "from 0 the block keeps it all", 0.0f, 29472.0f * kAirBhcInv, 29472.0f },
    };
    for ( const Case &c : cases ) {
        BlockAt( c.before );
        entity_t *e = Body( MATTER_METAL, 0.0f, 20.0f );
        e->burning = 32768;
        Step( e, 64 );
        EXPECT_FLOAT_EQ( c.td, Td( 24, 16, 24 ) ) << c.name;
        EXPECT_FLOAT_EQ( c.ed, Ed( 24, 16, 24 ) ) << c.name;
        ClearBodies();
    }
}

TEST_F( HeatTest, TheFireEntityComesAndGoes ) {
    // A fire that ends on a body below its ignition temperature goes.
    entity_t *pot = Body( MATTER_METAL, 1.0f, 20.0f );
    const neid_t np = NeidOf( pot );
    ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &np, 10 ) );
    neid_t fire = EntityFindChildLinkNeid( pot );
    ASSERT_NE( nullptr, fire.chunk );
    Step( pot, 64 );
    EXPECT_EQ( ENTITY_STATE_REMOVE, NeidToEcCore( &fire )->latest_state_modification & ENTITY_STATE_REMOVE );
    ClearBodies();

    // A fire that goes on is left alone.
    pot = Body( MATTER_METAL, 1.0f, 20.0f );
    const neid_t np2 = NeidOf( pot );
    ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &np2, 5000 ) );
    fire = EntityFindChildLinkNeid( pot );
    Step( pot, 64 );
    EXPECT_EQ( 0, NeidToEcCore( &fire )->latest_state_modification & ENTITY_STATE_REMOVE );
    ClearBodies();

    // Wood at its ignition temperature catches fire. Its burning gives 5931
    // in the step, more than the 21 the block draws: it stays at 300.
    entity_t *log = Body( MATTER_WOOD, 1.0f, 300.0f );
    Step( log, 1 );
    EXPECT_EQ( 300.0f, log->matters.temperature );
    EXPECT_NE( nullptr, EntityFindChildLinkNeid( log ).chunk ) << "the fire entity is made";
    EXPECT_EQ( 0, log->burning ) << "the fire of an ignition starts at 0";
}

TEST_F( HeatTest, IgnitedMatters ) {
    struct Case {
        const char *name;
        uint16_t m1;
        float mass1;
        uint16_t m2;
        float mass2;
        float temperature;
        bool ignited;
    } cases[] = {
        { "wood below 300", MATTER_WOOD, 1.0f, MATTER_WOOD, 0.0f, 299.5f, false },
        { "wood at 300", MATTER_WOOD, 1.0f, MATTER_WOOD, 0.0f, 300.0f, true },
        { "burnt wood no longer counts", MATTER_WOOD, 0.0f, MATTER_METAL, 1.0f, 300.0f, false },
        { "the second matter counts too", MATTER_METAL, 1.0f, MATTER_PAPER, 0.5f, 220.0f, true },
        { "water never", MATTER_WATER, 1.0f, MATTER_WATER, 0.0f, 99.0f, false },
    };
    for ( const Case &c : cases ) {
        entity_t e = {};
        MatterSetAndCalculateSecondaryData( &e.matters.matter1, c.m1, c.mass1, c.temperature );
        MatterSetAndCalculateSecondaryData( &e.matters.matter2, c.m2, c.mass2, c.temperature );
        e.matters.temperature = c.temperature;
        EXPECT_EQ( c.ignited, EntityHasIgnitedMatter( &e ) ) << c.name;
    }
}

// --- Heat with the block and with linked bodies ---------------------------------------------------

TEST_F( HeatTest, HeatWithTheBlock ) {
    // A kilogram of water (4184 per degree) at 20 in air 80 above ambient
    // (1218 per degree). Coupling: min( 3 x 0.6, 3 x 0.028 ) x 0.9 n.
    struct Case {
        const char *name;
        uint16_t ticks;
        int32_t contacts;
        float body, block;
    } cases[] = {
        { "one tick: 80 x 0.0756 flows", 1, 0, 20.0f + 6.048f / 4184.0f, 80.0f - 6.048f / 1218.0f },
        // 4184 x 1218 / 5402 = 943.375 per degree: both end at the common
        // temperature ( 4184 x 20 + 1218 x 100 ) / 5402, none past it.
        { "a long step meets at the common temperature", 60000, 0, 38.03776f, 18.03776f },
        { "two contacts halve the limit", 60000, 1, 20.0f + 80.0f * 471.6875f / 4184.0f,
          80.0f - 80.0f * 471.6875f / 1218.0f },
    };
    for ( const Case &c : cases ) {
        BlockAt( 80.0f );
        entity_t *e = Body( MATTER_WATER, 1.0f, 20.0f );
        if ( c.contacts ) {
            // A body at the same temperature takes part in the count only.
            Touch( e, Body( MATTER_WATER, 1.0f, 20.0f, V3( 25.5f, 16.0f, 24.5f ) ) );
        }
        Step( e, c.ticks );
        EXPECT_NEAR( c.body, e->matters.temperature, 2e-3f ) << c.name;
        EXPECT_NEAR( c.block, Td( 24, 16, 24 ), 2e-3f ) << c.name;
        ClearBodies();
    }
}

TEST_F( HeatTest, HeatWithALinkedBody ) {
    // Water at 20 touching water at 60: min( 0.1 x 0.6, 0.1 x 0.6 ) x 0.9 =
    // 0.054 per degree, 40 degrees apart.
    entity_t *cup = Body( MATTER_WATER, 1.0f, 20.0f );
    entity_t *tea = Body( MATTER_WATER, 1.0f, 60.0f, V3( 25.5f, 16.0f, 24.5f ) );
    Touch( cup, tea );
    Step( cup, 1 );
    EXPECT_NEAR( 20.0f + 2.16f / 4184.0f, cup->matters.temperature, 1e-5f );
    EXPECT_NEAR( -2.16f, tea->matters.pending_heat, 1e-4f ) << "the other body pays at its own step";
    EXPECT_EQ( 60.0f, tea->matters.temperature );
    Step( tea, 1 );
    EXPECT_EQ( 0.0f, tea->matters.pending_heat ) << "applied and cleared";
    EXPECT_LT( tea->matters.temperature, 60.0f );
}

TEST_F( HeatTest, BurnHeatIsShared ) {
    // Burning wood (carbonized, at 400) touching raw wood at 20, one tick:
    // burning gives 0.9 x 1.318e-4 x 5e7 = 5931; the block draws 380 x
    // 0.0756 = 28.728 and the other log 380 x 0.0135 = 5.13, which the
    // burning covers; the 5897.142 left is split between the block and the
    // other log.
    entity_t *log = Body( MATTER_WOOD, 1.0f, 400.0f );
    entity_t *other = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 25.5f, 16.0f, 24.5f ) );
    Touch( log, other );
    Step( log, 1 );
    EXPECT_EQ( 400.0f, log->matters.temperature ) << "the burning body keeps no burn heat";
    EXPECT_NEAR( 28.728f + 2948.571f, Ed( 24, 16, 24 ), 0.05f );
    EXPECT_NEAR( 5.13f + 2948.571f, other->matters.pending_heat, 0.05f );
}

TEST_F( HeatTest, ABodyThatBurnsItsLastHandsOnNumbers ) {
    // A tenth of a gram of wood at 300 touching a cold pan: one tick burns
    // 0.9 x 1.318e-4 = 1.1862e-4, more than there is, so all of it goes and
    // gives 1e-4 x 5e7 = 5000, half to the block and half to the pan. Having
    // burnt its last, it conducts nothing: no exchange adds to that (grass
    // that burnt out used to hand its block 0 / 0).
    entity_t *ember = Body( MATTER_WOOD, 1e-4f, 300.0f );
    entity_t *pan = Body( MATTER_METAL, 1.0f, 20.0f, V3( 25.5f, 16.0f, 24.5f ) );
    Touch( ember, pan );
    Step( ember, 1 );
    EXPECT_EQ( ATTRIBUTE_MAX_VALUE, ember->damaged ) << "burnt away";
    EXPECT_NEAR( 2500.0f, Ed( 24, 16, 24 ), 0.01f ) << "the block's half, and nothing else";
    EXPECT_NEAR( 2500.0f * kAirBhcInv, Td( 24, 16, 24 ), 1e-5f );
    EXPECT_NEAR( 2500.0f, pan->matters.pending_heat, 0.01f ) << "the pan's half, and nothing else";
}

TEST_F( HeatTest, ABodyWhoseMattersHoldNoNumberIsSetRight ) {
    // A kilogram of metal at 20 in a block at 20; one number spoilt at a time.
    const float nan = std::nanf( "" );
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        float phase2, temperature, pending, mass;
    } cases[] = {
        { "a phase mass is NaN: it is none, the rest stays", nan, 20.0f, 0.0f, nan },
        { "an infinite phase mass is none", inf, 20.0f, 0.0f, inf },
        { "an infinite temperature becomes the air's", 0.0f, inf, 0.0f, 1.0f },
        { "a NaN temperature becomes the air's", 0.0f, nan, 0.0f, 1.0f },
        { "NaN pending heat is dropped", 0.0f, 20.0f, nan, 1.0f },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Body( MATTER_METAL, 1.0f, 20.0f );
        e->matters.matter1.mass_phase2 = c.phase2;
        e->matters.temperature = c.temperature;
        e->matters.pending_heat = c.pending;
        e->matters.mass = c.mass;
        FILE *const kept = server.log;
        const std::string logged = Capture( [ & ]( FILE *log ) {
            server.log = log;
            Step( e, 1 );
        } );
        server.log = kept;
        EXPECT_TRUE( EntityMattersAreNumbers( &e->matters ) ) << c.name;
        EXPECT_EQ( 1.0f, e->matters.mass ) << c.name;
        EXPECT_EQ( 0.0f, e->matters.matter1.mass_phase2 ) << c.name;
        EXPECT_EQ( 20.0f, e->matters.temperature ) << c.name;
        EXPECT_EQ( 0.0f, e->matters.pending_heat ) << c.name;
        EXPECT_EQ( 0.0f, Ed( 24, 16, 24 ) ) << c.name << ": the block was handed nothing";
        EXPECT_EQ( 0, e->damaged ) << c.name;
        EXPECT_NE( std::string::npos, logged.find( "held no number" ) ) << c.name << ": " << logged;
        ClearBodies();
    }
    // A sound body is left alone, and nothing is logged.
    entity_t *e = Body( MATTER_METAL, 1.0f, 20.0f );
    FILE *const kept = server.log;
    const std::string logged = Capture( [ & ]( FILE *log ) {
        server.log = log;
        Step( e, 1 );
    } );
    server.log = kept;
    EXPECT_EQ( "", logged );
}

TEST_F( HeatTest, SteamLeavesTheBody ) {
    BlockAt( 80.0f );  // as warm as the water: no exchange
    entity_t *kettle = Body( MATTER_WATER, 1.0f, 100.0f );
    kettle->matters.matter1.mass_phase1 = 0.5f;
    kettle->matters.matter1.mass_phase2 = 0.5f;
    Step( kettle, 1 );
    EXPECT_EQ( 0.0f, kettle->matters.matter1.mass_phase2 );
    EXPECT_EQ( 0.5f, kettle->matters.mass );
    EXPECT_EQ( 0, kettle->damaged );

    entity_t *cloud = Body( MATTER_WATER, 1.0f, 100.0f, V3( 25.5f, 16.0f, 24.5f ) );
    cloud->matters.matter1.mass_phase1 = 0.0f;
    cloud->matters.matter1.mass_phase2 = 1.0f;
    Td( 25, 16, 24 ) = 80.0f;
    Ed( 25, 16, 24 ) = 80.0f * kAirBhc;
    Step( cloud, 1 );
    EXPECT_EQ( 0.0f, cloud->matters.mass );
    EXPECT_EQ( ATTRIBUTE_MAX_VALUE, cloud->damaged ) << "all boiled away";
}

TEST_F( HeatTest, TheIconFollowsCookingAndEyes ) {
    entity_t *slab = Body( MATTER_MEAT, 1.0f, 20.0f, V3( 24.5f, 16.0f, 24.5f ), ENTITY_TYPE_SLAB_OF_MEAT );
    slab->matters.matter1.cooked_level = 1.0f;
    Step( slab, 1 );
    EXPECT_EQ( 1, slab->icon_variant );
    EXPECT_EQ( ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER, slab->latest_state_modification );

    entity_t *sleeper = Body( MATTER_MEAT, 1.0f, 20.0f, V3( 25.5f, 16.0f, 24.5f ) );
    sleeper->flags |= ENTITY_FLAG_MODEL_HAS_EYES;
    Step( sleeper, 1 );
    EXPECT_EQ( 0, sleeper->latest_state_modification ) << "awake, eyes open: no change";
    sleeper->conscious = 0;
    Step( sleeper, 1 );
    EXPECT_EQ( 1, sleeper->icon_variant ) << "eyes closed";
    EXPECT_NE( 0, sleeper->latest_state_modification & ENTITY_STATE_UPDATED );
}

// --- Fire splash --------------------------------------------------------------------------------------

TEST_F( HeatTest, SplashFire ) {
    // The centre (8, 8, 8) of the centre chunk, radius 3; bodies at the centre,
    // at exactly the radius and just beyond it.
    struct Case {
        const char *name;
        uint32_t budget;
        uint16_t centre, edge, beyond;
    } cases[] = {
        { "a large budget: 11521 at the centre, 1 at the radius", 1000, 11521, 1, 0 },
        // 11522 > 80: e = 80 x 11520 / 11522 = 79.
        { "a budget of 1 scales the amounts", 1, 80, 1, 0 },
        { "a budget of 0 still reaches everything with 1", 0, 1, 1, 0 },
    };
    for ( const Case &c : cases ) {
        entity_t *centre = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 24.0f, 24.0f, 24.0f ) );
        entity_t *edge = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 27.0f, 24.0f, 24.0f ) );
        entity_t *beyond = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 24.0f, 24.0f, 27.01f ) );
        ASSERT_EQ( SUCCESS, SplashFire( &*context_, c.budget, 3.0f, 8.0f, 8.0f, 8.0f ) );
        EXPECT_EQ( c.centre, centre->burning ) << c.name;
        EXPECT_EQ( c.edge, edge->burning ) << c.name;
        EXPECT_EQ( c.beyond, beyond->burning ) << c.name;
        EXPECT_EQ( c.beyond ? 1 : 0, MArraySize( &beyond->child_links ) ) << c.name;
        EXPECT_EQ( 1, MArraySize( &edge->child_links ) ) << c.name << ": a reached body burns";
        ClearBodies();
    }

    // A body of the +x neighbour 2 from a centre at the chunk's face, radius
    // 4: D = 0.5, floor( 0.5 x 11520 ) + 1.
    entity_t *next = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 33.0f, 24.0f, 24.0f ) );
    ASSERT_EQ( 0, chunks_[ 14 ].simulated_interactive_sockets_mask );
    ASSERT_EQ( SUCCESS, SplashFire( &*context_, 1000, 4.0f, 15.0f, 8.0f, 8.0f ) );
    EXPECT_EQ( 0, next->burning ) << "a chunk nobody simulates is out of reach (no fire can be added there)";
    chunks_[ 14 ].simulated_interactive_sockets_mask = 1;
    ASSERT_EQ( SUCCESS, SplashFire( &*context_, 1000, 4.0f, 15.0f, 8.0f, 8.0f ) );
    EXPECT_EQ( 5761, next->burning );
    EXPECT_EQ( 1, MArraySize( &next->child_links ) );
    ClearBodies();

    entity_t *nobody = Body( MATTER_WOOD, 1.0f, 20.0f, V3( 24.0f, 24.0f, 24.0f ) );
    ASSERT_EQ( SUCCESS, SplashFire( &*context_, 1000, 0.0f, 8.0f, 8.0f, 8.0f ) );
    EXPECT_EQ( 0, nobody->burning ) << "a radius of 0 reaches nobody";
}

// --- In the entity step -------------------------------------------------------------------------------

// The shipped flame lasts as long as the fullest fire. A body stepped every
// tick burns trunc( 960 x 1 x 0.015 ) = 14 a tick, the slowest there is: a
// fire of 32768 ends at its body's 2,341st step (32768 / 14 = 2340.6). At
// every step until then the body's flame is there, and it goes with the fire
// in the step it ends, through the simulation's own removal.
TEST_F( HeatTest, TheShippedFlameLastsAsLongAsTheFire ) {
    // The fire burns down by at least 14 a tick, so the fullest (32768) lasts
    // 2341 ticks, within the flame's 36 s (2400 ticks). Fed full again 2000
    // steps after it was lit, it lasts another 2341 steps from there, 4340 in
    // all, well past the first flame's time.
    struct Case {
        const char *name;
        int32_t fed_again_at;
        int32_t steps;
    } cases[] = {
        { "lit full", 0, 2341 },
        { "fed full again at step 2000", 2000, 4340 },
    };
    for ( const Case &c : cases ) {
        server.world.tick = 100000;
        entity_t *e = Body( MATTER_ROCK, 500.0f, 20.0f, V3( 24.5f, 24.0f, 24.5f ) );
        e->gravity = 0;
        e->capabilities = 0;
        // Stepped last at this tick: every step of the loop is one tick later.
        e->last_simulation_tick = server.world.tick;
        for ( int32_t &handler : e->event_handlers ) {
            handler = -1;
        }
        const neid_t n = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &n, 32768 ) ) << c.name;
        ASSERT_EQ( 32768, e->burning );
        int32_t steps = 0;
        while ( e->burning > 0 && steps < 6000 ) {
            server.world.tick++;
            steps++;
            const neid_t body = NeidOf( e );
            if ( steps == c.fed_again_at ) {
                ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &body, 32768 ) ) << c.name;
                ASSERT_EQ( 32768, e->burning ) << c.name;
            }
            ASSERT_EQ( SUCCESS, EntitySimulate( &body, e, &*context_ ) );
            neid_t fire = EntityFindChildLinkNeid( e );
            if ( fire.chunk != nullptr ) {
                ASSERT_EQ( SUCCESS, EntitySimulate( &fire, NeidToEcCore( &fire ), &*context_ ) );
            }
            ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &*context_, context_->parent_is ) );
            fire = EntityFindChildLinkNeid( e );
            ASSERT_EQ( e->burning > 0, fire.chunk != nullptr )
                << c.name << ", step " << steps << ", burning " << e->burning << ": the flame and its fire part";
        }
        EXPECT_EQ( c.steps, steps ) << c.name;
        ClearBodies();
    }
}

TEST_F( HeatTest, TheEntityStepRunsIt ) {
    struct Case {
        const char *name;
        uint64_t flags;
        int64_t dt;
        uint16_t burning, after;
    } cases[] = {
        { "64 ticks burn 921", 0, 64, 1000, 79 },
        { "a decorative body has no heat step", ENTITY_FLAG_DECORATIVE, 64, 1000, 1000 },
        { "65536 ticks away burn the fire out, not nothing", 0, 65536, 32768, 0 },
    };
    server.world.tick = 100000;
    for ( const Case &c : cases ) {
        entity_t *e = Body( MATTER_ROCK, 1.0f, 20.0f, V3( 24.5f, 24.0f, 24.5f ) );
        e->flags = c.flags;
        e->burning = c.burning;
        e->last_simulation_tick = server.world.tick - c.dt;
        e->gravity = 0;
        e->capabilities = 0;
        for ( int32_t &handler : e->event_handlers ) {
            handler = -1;
        }
        const neid_t n = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntitySimulate( &n, e, &*context_ ) );
        EXPECT_EQ( c.after, e->burning ) << c.name;
        ClearBodies();
    }
}

}  // namespace
