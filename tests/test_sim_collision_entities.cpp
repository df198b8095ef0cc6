// Collision with entities: contacts and pushes, resting overlaps, free motion
// through ComplexCollision2, placement answers and blocks occupied by bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_world_generation.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

const float kMargin = 0.000244140625f;  // 2^-12

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

envelope_t Box( const bounds_t &b, angle_axis_t turn = { 0.0f, { 0, 1, 0 } } ) {
    envelope_t e;
    bounds_and_angle_axis_to_envelope( &b, &turn, &e );
    return e;
}

class EntityCollisionTest : public EntityNeighbourhoodTest {
  protected:
    struct Met {
        int32_t result;
        vec3_t correction;
        vec3_t position;
        neid_t hit;
        int32_t contacts;
    };

    Met Collide( const envelope_t &e, vec3_t p, bool want_correction = true, const envelope_t *proximity = nullptr,
                 bool with_contacts = true ) {
        Met m = { -1, V( 0, 0, 0 ), p, { nullptr, -1, 0 }, 0 };
        vec3_t climb = V( 0, 0, 0 );
        float fraction = 0.0f;
        const vec3_t still = V( 0, 0, 0 );
        EXPECT_EQ( SUCCESS, EntityCollision( hood_, &still, &ignore_, &e, proximity, &m.position,
                                             want_correction ? &m.correction : nullptr, &m.hit, false, &climb,
                                             &fraction, false, with_contacts ? &contacts_ : nullptr, &m.result ) );
        m.contacts = MArraySize( &contacts_ );
        return m;
    }

    // A walker's motion that took it to p: the push, or the climb, the
    // climb's top and its fraction.
    struct Stepped {
        int32_t result;
        vec3_t correction;
        vec3_t position;
        vec3_t climb;
        float fraction;
    };

    Stepped StepInto( const envelope_t &e, vec3_t p, const vec3_t &motion ) {
        Stepped m = { -1, V( 0, 0, 0 ), p, V( 0, 0, 0 ), 0.0f };
        neid_t hit = { nullptr, -1, 0 };
        EXPECT_EQ( SUCCESS, EntityCollision( hood_, &motion, &ignore_, &e, nullptr, &m.position, &m.correction, &hit,
                                             true, &m.climb, &m.fraction, false, &contacts_, &m.result ) );
        return m;
    }
};

TEST_F( EntityCollisionTest, ContactsPushesAndSkips ) {
    const envelope_t body = Box( kHumanBox );
    const vec3_t at = V( 20.0f, 16.0f, 20.0f );  // the crate below reaches to x = 20.2, the body from 19.7 to 20.3

    entity_t *crate = Add( kCrate, 0, V( 20.7f, 16.0f, 20.0f ) );
    Met m = Collide( body, at );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, m.result ) << "a solid crate pushes";
    EXPECT_NEAR( -( 0.1f + kMargin ), m.correction.x, 2e-5 ) << "out by the overlap plus 2^-12";
    EXPECT_EQ( 0.0f, m.correction.y );
    EXPECT_EQ( 0.0f, m.correction.z );
    EXPECT_NEAR( at.x - ( 0.1f + kMargin ), m.position.x, 2e-5 ) << "the position follows the push";
    EXPECT_EQ( &chunks_[ 13 ], m.hit.chunk );
    EXPECT_EQ( 0, m.hit.entity_idx );
    EXPECT_EQ( 0, m.contacts ) << "a solid collision empties the contacts";

    m = Collide( body, at, false );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, m.result ) << "without correction: the first hit answers";
    EXPECT_EQ( at.x, m.position.x ) << "and nothing moves";

    SetCrate( 1, 0 );
    m = Collide( body, at );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result ) << "a crate that is not solid never pushes";
    EXPECT_EQ( 0.0f, m.correction.x );
    ASSERT_EQ( 1, m.contacts ) << "but is a contact";
    EXPECT_EQ( 0, MARRAY_AT( &contacts_, neid_t, 0 ).entity_idx );
    m = Collide( body, at, true, nullptr, false );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result ) << "without a contacts list it is skipped";

    SetCrate( 0, 0 );
    ASSERT_EQ( SUCCESS, MArrayAppend( &ignore_, &crate ) );
    m = Collide( body, at );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result ) << "joined entities on the exclusion list never collide";
    EXPECT_EQ( 0, m.contacts );
    MArrayEmpty( &ignore_ );

    m = Collide( body, V( 1e10f, 16.0f, 20.0f ) );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result ) << "a position far outside meets nothing and converts to no int";
    m = Collide( body, V( 20.0f, std::nanf( "" ), 20.0f ) );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result ) << "a NaN position meets nothing";

    crate->flags |= ENTITY_FLAG_IN_OPAQUE_CONTAINER;
    EXPECT_EQ( COLLISION_RESULT_FREE, Collide( body, at ).result ) << "inside a closed container";
    crate->flags = 0;

    // The proximity box touches what the body does not: a contact, no push.
    crate->position[ 0 ] = 20.82f - 16.0f;
    const bounds_t wide = { -0.35f, -0.05f, -0.35f, 0.35f, 1.85f, 0.35f };
    const envelope_t proximity = Box( wide );
    m = Collide( body, at, true, &proximity );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result );
    EXPECT_EQ( 1, m.contacts ) << "touched by the proximity box";
}

TEST_F( EntityCollisionTest, NeighbourChunksOfTheOctant ) {
    const envelope_t body = Box( kHumanBox );
    // The body at x = 31.9 sits in the upper x half of the centre chunk: the
    // +x neighbour is searched, where the crate lies.
    Add( kCrate, 0, V( 32.3f, 16.0f, 20.0f ) );
    Met m = Collide( body, V( 31.9f, 16.0f, 20.0f ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, m.result );
    EXPECT_EQ( &chunks_[ 14 ], m.hit.chunk );
    EXPECT_NEAR( -( 0.4f + kMargin ), m.correction.x, 2e-5 ) << "the body from 31.6 to 32.2, the crate from 31.8";
}

struct Motion {
    vec3_t displacement;
    vec3_t speed;
    float turn;
    complex_collision_info_t info;
};

class FreeMotionTest : public EntityCollisionTest {
  protected:
    Motion Move( vec3_t chunk_position, vec3_t motion, const bounds_t &box, float turn = 0.0f,
                 bool entities = true ) {
        Motion m = { V( 9, 9, 9 ), V( 9, 9, 9 ), turn, {} };
        const angle_axis_t orientation = { 0.0f, { 0, 1, 0 } };
        const vec3_t axis = V( 0, 1, 0 );
        vec3_t climb = V( -1, -1, -1 );
        EXPECT_EQ( SUCCESS, ComplexCollision2( hood_, &chunk_position, &orientation, &box, &box, &motion, &m.turn,
                                               &axis, &m.speed, &m.displacement, entities, true, true, &ignore_,
                                               &m.info, &climb, &contacts_ ) );
        return m;
    }
};

TEST_F( FreeMotionTest, LandingOnFlatGround ) {
    Motion m = Move( V( 8.0f, 0.05f, 8.0f ), V( 0, -0.1f, 0 ), kCrateBox );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_TERRAIN, m.info.type );
    EXPECT_EQ( 10, m.info.neighbour_idx );
    EXPECT_EQ( 7 + 16 * 15 + 256 * 7, m.info.block_idx ) << "the first rock cell of the scan, (23, 15, 23)";
    EXPECT_EQ( 0.0f, m.displacement.y ) << "motion + correction is below 2^-12: zeroed";
    EXPECT_EQ( 0.0f, m.displacement.x );
    // -0.1 - 1.3 x (-0.01 / 0.01) x 0.1: the part of the speed into the ground
    // turned back at 0.3 of its size.
    EXPECT_NEAR( 0.03f, m.speed.y, 1e-5 );

    m = Move( V( 8.0f, 3.0f, 8.0f ), V( 0, -0.1f, 0 ), kCrateBox );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_NONE, m.info.type ) << "free fall";
    EXPECT_EQ( -0.1f, m.displacement.y );
    EXPECT_EQ( -0.1f, m.speed.y );

    m = Move( V( 8.0f, 3.0f, 8.0f ), V( 0.0005f, -0.0005f, 0 ), kCrateBox );
    EXPECT_EQ( 0.0f, m.speed.y ) << "a vertical speed below 0.315 x gravity is 0";
    EXPECT_EQ( -0.0005f, m.displacement.y ) << "a displacement above 2^-12 stays";
}

TEST_F( FreeMotionTest, TurningInACorridor ) {
    // A corridor one block wide along x, walls three blocks high.
    Fill( 0, 16, 23, 47, 18, 23, TR_TERRAIN_ROCK );
    Fill( 0, 16, 25, 47, 18, 25, TR_TERRAIN_ROCK );
    const bounds_t beam = { -1.2f, 0.0f, -0.3f, 1.2f, 0.8f, 0.3f };
    Motion m = Move( V( 8.0f, 0.0f, 8.5f ), V( 0.1f, 0, 0 ), beam, 90.0f );
    EXPECT_EQ( 0.0f, m.turn ) << "cannot turn here: retried without turning";
    EXPECT_NEAR( 0.1f, m.displacement.x, 1e-6 ) << "the motion alone goes through";
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_NONE, m.info.type );

    m = Move( V( 8.0f, 0.0f, 8.5f ), V( 0.1f, 0, 0 ), beam, 1.0f );
    EXPECT_EQ( 1.0f, m.turn ) << "a small turn fits";
}

TEST_F( FreeMotionTest, RestingOverlapsAndBadMotions ) {
    // Two crates spawned into each other.
    entity_t *self = Add( kCrate, 0, V( 24.0f, 16.0f, 24.0f ) );
    Add( kCrate, 0, V( 24.6f, 16.0f, 24.0f ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &ignore_, &self ) );
    Motion m = Move( V( 8.0f, 0.0f, 8.0f ), V( 0, 0, 0 ), kCrateBox );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_NONE, m.info.type ) << "a resting overlap is ignored, not fatal";
    EXPECT_EQ( 0.0f, m.displacement.x );
    EXPECT_EQ( 0.0f, m.speed.x );

    m = Move( V( 8.0f, 0.0f, 8.0f ), V( 0.01f, 0, 0 ), kCrateBox );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_ENTITY, m.info.type ) << "a moving one is pushed out";
    EXPECT_NEAR( 0.01f - ( 0.41f + kMargin ), m.displacement.x, 2e-5 );
    EXPECT_EQ( 1, m.info.neid.entity_idx );

    const float nan = std::numeric_limits<float>::quiet_NaN();
    m = Move( V( 8.0f, 3.0f, 8.0f ), V( nan, 0, 0 ), kCrateBox, 5.0f );
    EXPECT_EQ( 0.0f, m.displacement.x ) << "a NaN motion: stuck, no move";
    EXPECT_EQ( 0.0f, m.displacement.y );
    EXPECT_EQ( 0.0f, m.speed.x );
    EXPECT_EQ( 0.0f, m.turn );
    m = Move( V( 8.0f, 3.0f, 8.0f ), V( 0, -5000.0f, 0 ), kCrateBox );
    EXPECT_EQ( 0.0f, m.displacement.y ) << "a fall far past the neighbourhood stops";
}

TEST_F( FreeMotionTest, AClimbLandsExactlyWhereTheStepTestFoundRoom ) {
    // The shipped human (its boxes' numbers as the model file gives them)
    // running up a ramp (form 10, from x = 26 to 27 over the rock whose top is
    // y = 17), caught mid-climb as a stair walk met it: the climb holds back
    // part of the motion, and start + motion + correction summed in float
    // misses the position the step test found room at by a rounding step.
    Fill( 25, 16, 0, 47, 16, 47, TR_TERRAIN_ROCK );
    Fill( 26, 17, 0, 26, 17, 47, TR_TERRAIN_ROCK | 10 << 8 | TR_TERRAIN_AIR << 16 );
    Fill( 27, 17, 0, 47, 17, 47, TR_TERRAIN_ROCK );
    const bounds_t human = { -0x1.998p-2f, -0x1.cc8p-1f, -0x1.47p-3f, 0x1.998p-2f, 0x1.adcp-1f, 0x1.47p-3f };
    const vec3_t position = V( 0x1.3d5044p+3f, 0x1.05cbdep+1f, 0x1.e8637ap+2f );
    const angle_axis_t orientation = { 0x1.400016p+6f, { 0.0f, -0x1.ffffe4p-1f, 0.0f } };
    const vec3_t motion = V( 0x1.f886p-5f, -0x1.210386p-9f, -0x1.7357c2p-7f );
    float turn = 0.0f;
    const vec3_t axis = V( 0, 1, 0 );
    vec3_t speed;
    vec3_t displacement;
    vec3_t climb;
    complex_collision_info_t info;
    ASSERT_EQ( SUCCESS, ComplexCollision2( hood_, &position, &orientation, &human, &human, &motion, &turn, &axis,
                                           &speed, &displacement, true, true, true, &ignore_, &info, &climb,
                                           &contacts_ ) );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_TERRAIN, info.type );
    EXPECT_NEAR( 0.045f, displacement.y, 1e-6 ) << "a first rise of 0.045";

    // What the step test itself found, from the same start.
    const envelope_t body = BoxEnvelopeKept( &human, &orientation )->envelope;
    const vec3_t start = V( position.x + 16.0f, position.y + 16.0f, position.z + 16.0f );
    const vec3_t target = V( start.x + motion.x, start.y + motion.y, start.z + motion.z );
    vec3_t correction = V( 0, 0, 0 );
    float fraction = 0.0f;
    int32_t neighbour = -1;
    int32_t block = -1;
    ASSERT_EQ( COLLISION_RESULT_CLIMBED, TerrainCollision( hood_, &motion, &correction, &body, nullptr, &target,
                                                           &neighbour, &block, true, &climb, &fraction ) );
    const vec3_t found = V( target.x + correction.x, target.y + correction.y, target.z + correction.z );
    terrain_collision_t record;
    TrivialTerrainCollision( hood_, &body, &found, &record );
    ASSERT_FALSE( record.collision ) << "the step test's position is free";
    EXPECT_EQ( found.x, start.x + displacement.x ) << "the body lands on it, not a rounding step into the ramp";
    EXPECT_EQ( found.y, start.y + displacement.y );
    EXPECT_EQ( found.z, start.z + displacement.z );
}

TEST_F( EntityCollisionTest, Placement ) {
    Add( kCrate, 0, V( 24.5f, 16.0f, 24.5f ) );
    const envelope_t crate = Box( kCrateBox );
    struct Row {
        const char *fault;
        vec3_t position;
        vec3_t offset;
        int32_t collision_level;
        uint64_t flags;
        bool check_entities;
        bool check_terrain;
        bool must_be_simulated;
        int32_t expected;
    };
    const std::vector<Row> rows = {
        { "a solid entity stands there", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 0, 0, true, true, false, 1 },
        { "the entity check alone sees it too", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 0, 0, true, false, false, 1 },
        { "the terrain check alone does not", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 0, 0, false, true, false, 0 },
        { "free on the ground next to it", V( 4.5f, 0.0f, 4.5f ), V( 0, 0, 0 ), 0, 0, true, true, false, 0 },
        { "inside rock", V( 4.5f, -0.5f, 4.5f ), V( 0, 0, 0 ), 0, 0, true, true, false, 2 },
        { "inside rock, terrain check alone", V( 4.5f, -0.5f, 4.5f ), V( 0, 0, 0 ), 0, 0, false, true, false, 2 },
        { "inside rock, entity check alone", V( 4.5f, -0.5f, 4.5f ), V( 0, 0, 0 ), 0, 0, true, false, false, 0 },
        { "no test", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 0, 0, false, false, false, 0 },
        { "a variant that is not solid fits anywhere", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 1, 0, true, true, false,
          0 },
        { "a decorative variant fits anywhere", V( 8.5f, 0.0f, 8.5f ), V( 0, 0, 0 ), 0, ENTITY_FLAG_DECORATIVE, true,
          true, false, 0 },
        { "carried into the +x neighbour, not simulated", V( 8.5f, 2.0f, 8.5f ), V( 10, 0, 0 ), 0, 0, true, true,
          true, 5 },
        { "carried into the +x neighbour, simulation not asked", V( 8.5f, 2.0f, 8.5f ), V( 10, 0, 0 ), 0, 0, true,
          true, false, 0 },
        { "a point far beyond every neighbour", V( 8.5f, 2.0f, 8.5f ), V( 1000, 0, 0 ), 0, 0, true, true, false, 4 },
        { "a NaN offset", V( 8.5f, 2.0f, 8.5f ), V( std::nanf( "" ), 0, 0 ), 0, 0, true, true, false, 4 },
    };
    for ( const Row &row : rows ) {
        Chunk3d *out_chunk = nullptr;
        vec3_t out_position;
        SetCrate( row.collision_level, row.flags );
        const int32_t answer = PotentialEntityHasCollisionWrapper(
            &chunks_[ 13 ], &row.position, &row.offset, kCrate, 0, &crate, &out_chunk, &out_position,
            row.check_entities, row.check_terrain, &ignore_, row.must_be_simulated );
        EXPECT_EQ( row.expected, answer ) << row.fault;
    }
    SetCrate( 0, 0 );
    Chunk3d *out_chunk = nullptr;
    vec3_t out_position;
    const vec3_t p = V( 8.5f, 2.0f, 8.5f );
    const vec3_t over = V( 10, 0, 0 );
    PotentialEntityHasCollisionWrapper( &chunks_[ 13 ], &p, &over, kCrate, 0, &crate, &out_chunk, &out_position, true,
                                        true, &ignore_, false );
    EXPECT_EQ( &chunks_[ 14 ], out_chunk ) << "the neighbour that holds the point";
    EXPECT_NEAR( 2.5f, out_position.x, 1e-6 ) << "the point inside it";
    chunks_[ 13 ].neighbourhood.data[ 14 ] = nullptr;
    EXPECT_EQ( 4, PotentialEntityHasCollisionWrapper( &chunks_[ 13 ], &p, &over, kCrate, 0, &crate, &out_chunk,
                                                      &out_position, true, true, &ignore_, false ) )
        << "carried into an unloaded neighbour";
}

TEST_F( EntityCollisionTest, BlocksOccupiedByBodies ) {
    entity_t *crate = Add( kCrate, 0, V( 24.5f, 16.0f, 24.5f ) );
    EXPECT_TRUE( BlockIsOccupiedByEntity( hood_, 24, 16, 24, TR_TERRAIN_ROCK ) ) << "a rock block in the crate";
    EXPECT_FALSE( BlockIsOccupiedByEntity( hood_, 26, 16, 24, TR_TERRAIN_ROCK ) ) << "beside it";
    EXPECT_FALSE( BlockIsOccupiedByEntity( hood_, 24, 16, 24, TR_TERRAIN_WATER ) ) << "water is no obstacle";
    EXPECT_FALSE( BlockIsOccupiedByEntity( hood_, 24, 17, 24, TR_TERRAIN_ROCK ) ) << "resting under it is no overlap";
    (void)crate;
    SetCrate( 1, 0 );
    EXPECT_FALSE( BlockIsOccupiedByEntity( hood_, 24, 16, 24, TR_TERRAIN_ROCK ) ) << "a body that is not solid";
}

// The bodies gathered once for a whole chunk answer as the one-cell question
// does, cell by cell.
TEST_F( EntityCollisionTest, GatheredBodiesAnswerAsTheOneCellQuestion ) {
    Add( kCrate, 0, V( 24.5f, 16.0f, 24.5f ) );
    // A body of the chunk beside, reaching over the border into the middle.
    Add( kCrate, 0, V( 32.2f, 20.0f, 18.5f ) );
    block_occupants_t occupants;
    BlockOccupantsInit( &occupants );
    ASSERT_EQ( SUCCESS, BlockOccupantsGather( &occupants, hood_ ) );
    struct Case {
        const char *name;
        int32_t x, y, z, value;
        bool held;
    } cases[] = {
        { "a rock block in the crate", 24, 16, 24, TR_TERRAIN_ROCK, true },
        { "beside it", 26, 16, 24, TR_TERRAIN_ROCK, false },
        { "water is no obstacle", 24, 16, 24, TR_TERRAIN_WATER, false },
        { "resting under it is no overlap", 24, 17, 24, TR_TERRAIN_ROCK, false },
        { "the neighbour's body reaches the border cell", 31, 20, 18, TR_TERRAIN_ROCK, true },
        { "a far corner no body reaches", 16, 30, 30, TR_TERRAIN_ROCK, false },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.held, BlockIsOccupiedByEntity( hood_, c.x, c.y, c.z, c.value ) ) << c.name;
        EXPECT_EQ( c.held, BlockIsOccupiedByGathered( &occupants, c.x, c.y, c.z, c.value ) ) << c.name;
    }
    BlockOccupantsDestroy( &occupants );
}

}  // namespace

namespace {

// Creation through Spawn2 with its checks on, in a chunk of the game with
// rock up to y = 4 (blocks 0 to 3) and air above.
class SpawnCheckTest : public TestEntityWorld {
  protected:
    static void SetUpTestSuite() { CollisionSuiteCreate(); }
    static void TearDownTestSuite() { CubeDefsDestroy(); }

    void SetUp() override {
        TestEntityWorld::SetUp();
        chunk_ = Leaf( 1, 0, 1 );
        ASSERT_NE( nullptr, chunk_ );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &chunk_->persistent ) );
        for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            MARRAY_AT( &chunk_->persistent.block_array, int32_t, i ) =
                ( i / 16 ) % 16 < 4 ? TR_TERRAIN_ROCK : TR_TERRAIN_AIR;
        }
        Chunk3dAddLayers( chunk_, CHUNK3D_LAYER_TERRAIN );
    }

    int32_t Spawn( float x, float y, float z, bool check_entities, bool check_terrain, float yaw = 0.0f ) {
        const float position[ 3 ] = { x, y, z };
        const float zero[ 3 ] = { 0, 0, 0 };
        const float turned[ 4 ] = { yaw, 0, 1, 0 };
        int32_t result = -1;
        EXPECT_EQ( SUCCESS, Spawn2( true, false, kCrate, 0, &result, nullptr, chunk_, position, zero, zero, turned,
                                    check_entities, check_terrain, false ) );
        return result;
    }
    int32_t Count() { return MArraySize( &chunk_->persistent.volatile_entities ); }

    Chunk3d *chunk_ = nullptr;
};

TEST_F( SpawnCheckTest, ChecksOn ) {
    const float floor = 4.0f - EntityStaticGetBounds( kCrate, 0, 0 )->min_y;  // the crate's lowest point on the rock
    ASSERT_TRUE( EntityModelVariantIsSolid( kCrate, 0 ) ) << "the data's crate is solid";
    EXPECT_EQ( 2, Spawn( 8.5f, floor - 0.5f, 8.5f, true, true ) ) << "half sunk into rock";
    EXPECT_EQ( 0, Count() ) << "nothing created";
    EXPECT_EQ( 0, Spawn( 8.5f, floor, 8.5f, true, true ) ) << "resting on the rock";
    EXPECT_EQ( 1, Count() );
    EXPECT_EQ( 1, Spawn( 8.5f, floor, 8.5f, true, true ) ) << "where a solid crate stands";
    EXPECT_EQ( 1, Count() );
    EXPECT_EQ( 0, Spawn( 8.5f, floor, 8.5f, false, false ) ) << "without checks it goes in anyway";
    EXPECT_EQ( 2, Count() );
    EXPECT_EQ( 0, Spawn( 3.5f, floor - 0.5f, 3.5f, true, false ) ) << "into rock with the entity check alone";
}

// Making a plain thing allocates nothing of its own: its record comes from
// the pool and its arrays start empty, and the placement test's body comes
// from the kept envelopes. Only the chunk's list and, for a checked one, the
// entity index the test builds again grow, now and then.
TEST_F( SpawnCheckTest, PlainThingsAreMadeWithoutAnAllocationEach ) {
    const float floor = 4.0f - EntityStaticGetBounds( kCrate, 0, 0 )->min_y;
    const int32_t id = MThreadGetId();
    ASSERT_GE( id, 0 );
    const float turns[ 4 ] = { 0.0f, 22.5f, 90.0f, 157.5f };
    int32_t made = 0;
    int32_t grown[ 2 ] = { 0, 0 };
    for ( int32_t i = 0; i < 64; i++ ) {
        // Two blocks apart on an 8 by 8 grid: none touches another.
        const float x = 1.0f + 2.0f * (float)( i % 8 ), z = 1.0f + 2.0f * (float)( i / 8 );
        const bool checked = i % 2 == 0;
        const int32_t allocations = thread_descriptors[ id ].allocation_count;
        made += Spawn( x, floor, z, checked, checked, turns[ i % 4 ] ) == 0 ? 1 : 0;
        grown[ checked ? 1 : 0 ] += thread_descriptors[ id ].allocation_count - allocations;
    }
    EXPECT_EQ( 64, made );
    EXPECT_EQ( 64, Count() );
    // The lists grow by halves: from 16 to 64 that is four growths of each.
    EXPECT_LT( grown[ 0 ], 8 ) << "unchecked: a handful of list growths for 32 things, not one allocation each";
    EXPECT_LT( grown[ 1 ], 16 ) << "checked: the entity index's two arrays besides, still not one each";
}

// The placement test sees the body turned as asked, every time: the same few
// poses come again and again (generation turns by sixteen angles), and each
// must be tested as itself, not as the pose asked before it.
TEST_F( SpawnCheckTest, TurnedBodiesAreTestedInTheirOwnPose ) {
    const bounds_t *box = EntityStaticGetBounds( kCrate, 0, 0 );
    ASSERT_EQ( -box->min_x, box->max_x ) << "the data's crate is centred";
    ASSERT_EQ( -box->min_z, box->max_z );
    const float half_long = box->max_x;
    const float half_short = box->max_z;
    ASSERT_GT( half_long, half_short ) << "and longer along x than along z";
    const float floor = 4.0f - box->min_y;
    ASSERT_EQ( 0, Spawn( 8.0f, floor, 8.0f, false, false ) );
    // The second crate stands half_long + (half_long + half_short) / 2 along
    // x from the first. Unturned (or turned half round) its near face lies
    // (half_long + half_short) / 2 from the first's centre, inside the first's
    // half_long; turned a quarter it lies half_short nearer its own centre,
    // (half_long - half_short) / 2 beyond the first's face; at 45 degrees its
    // corner reaches the first.
    const float apart = half_long + ( half_long + half_short ) / 2.0f;
    struct Case {
        const char *name;
        float yaw;
        int32_t expected;
    } cases[] = {
        { "unturned: the long sides meet", 0.0f, 1 },
        { "a quarter: clear", 90.0f, 0 },
        { "a quarter again: the same pose, the same answer", 90.0f, 0 },
        { "unturned after the quarter: they meet", 0.0f, 1 },
        { "45 degrees: the corner meets", 45.0f, 1 },
        { "three quarters: clear", 270.0f, 0 },
        { "half round: they meet", 180.0f, 1 },
        { "a quarter once more: clear", 90.0f, 0 },
    };
    int32_t created = 1;
    for ( const Case &c : cases ) {
        const int32_t result = Spawn( 8.0f + apart, floor, 8.0f, true, false, c.yaw );
        EXPECT_EQ( c.expected, result ) << c.name;
        created += result == 0 ? 1 : 0;
        // The one that went in is taken back, so each row meets only the first.
        if ( Count() > 1 ) {
            neid_t last = { chunk_, Count() - 1, NEID_LIST_VOLATILE };
            ASSERT_EQ( SUCCESS, ChunkRemoveEntityDuringGeneration( &last ) );
        }
        EXPECT_EQ( 1, Count() ) << c.name;
    }
    EXPECT_EQ( 5, created ) << "the first crate and the four clear rows";
}

}  // namespace

namespace {

TEST_F( EntityCollisionTest, ClimbingOntoALowBody ) {
    SetBox( kCrate, { -0.5f, 0.0f, -0.5f, 0.5f, 0.3f, 0.5f }, 0.8f );  // a slab 0.3 high
    Add( kCrate, 0, V( 20.7f, 16.0f, 20.0f ) );
    const envelope_t body = Box( kHumanBox );
    vec3_t position = V( 20.0f, 16.0f, 20.0f );  // moved 0.1 along x into the slab
    const vec3_t motion = V( 0.1f, 0.0f, 0.0f );
    vec3_t correction = V( 0, 0, 0 );
    vec3_t climb = V( 0, 0, 0 );
    float fraction = 0.0f;
    neid_t hit = { nullptr, -1, 0 };
    int32_t result = -1;
    ASSERT_EQ( SUCCESS, EntityCollision( hood_, &motion, &ignore_, &body, nullptr, &position, &correction, &hit, true,
                                         &climb, &fraction, false, &contacts_, &result ) );
    EXPECT_EQ( COLLISION_RESULT_CLIMBED, result );
    EXPECT_NEAR( 0.15f, fraction, 0.002f ) << "0.045 of a 0.3 step";
    EXPECT_NEAR( 16.3f, climb.y, 0.6f / 256 ) << "the top of the slab";
    EXPECT_NEAR( -0.1f, correction.x, 1e-6 ) << "no horizontal motion while rising";
    EXPECT_NEAR( 0.045f, correction.y, 1e-6 );
    EXPECT_EQ( 0, MArraySize( &contacts_ ) );

    // Too high to climb: a push instead.
    SetBox( kCrate, { -0.5f, 0.0f, -0.5f, 0.5f, 0.7f, 0.5f }, 0.9f );
    position = V( 20.0f, 16.0f, 20.0f );
    correction = V( 0, 0, 0 );
    ASSERT_EQ( SUCCESS, EntityCollision( hood_, &motion, &ignore_, &body, nullptr, &position, &correction, &hit, true,
                                         &climb, &fraction, false, &contacts_, &result ) );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, result );
    EXPECT_NEAR( -( 0.1f + kMargin ), correction.x, 2e-5 );
}

// A body that falls as it walks into a low body climbs from where it stood:
// the climb measured the step from there but was added to where the fall
// had taken it, and the body ended as deep inside what it climbed as it
// fell in the step (a player dropping off a roof's edge onto a log stood in
// the log). The slab 0.3 high as above; the body falls 0.05 in the step
// while it moves 0.1 into the slab. Worked by hand: from 16.28 the top is
// 0.02 up, climbed at once to 16.3 (correction 0.02 + 0.05); from 16.05
// it is 0.25 up, so the body rises 0.045 to 16.095 without moving on
// (correction -0.1, 0.095) and the top stays 16.3.
TEST_F( EntityCollisionTest, ABodyFallingAsItClimbsClimbsFromWhereItStood ) {
    SetBox( kCrate, { -0.5f, 0.0f, -0.5f, 0.5f, 0.3f, 0.5f }, 0.8f );
    const entity_t *slab = Add( kCrate, 0, V( 20.7f, 16.0f, 20.0f ) );
    const envelope_t slab_envelope = EntityBodyEnvelope( slab )->envelope;
    const envelope_t body = Box( kHumanBox );
    const vec3_t motion = V( 0.1f, -0.05f, 0.0f );
    const struct {
        float stood;  // the body's height before the step
        float fraction;
        vec3_t correction;
    } rows[] = {
        { 16.28f, 1.0f, V( 0.0f, 0.07f, 0.0f ) },
        { 16.05f, 0.18f, V( -0.1f, 0.095f, 0.0f ) },
    };
    for ( const auto &row : rows ) {
        SCOPED_TRACE( "stood at " + std::to_string( row.stood ) );
        const Stepped m = StepInto( body, V( 20.0f, row.stood - 0.05f, 20.0f ), motion );
        ASSERT_EQ( COLLISION_RESULT_CLIMBED, m.result );
        EXPECT_NEAR( row.fraction, m.fraction, 0.01f );
        // The bisection's free probe lies up to two of its last steps
        // (0.6 / 256 each) above the top.
        EXPECT_NEAR( 16.3f, m.climb.y, 0.6f / 128 ) << "the top of the slab";
        EXPECT_NEAR( row.correction.x, m.correction.x, 1e-5 );
        EXPECT_NEAR( row.correction.y, m.correction.y, 0.6f / 128 );
        const vec3_t offset = V( m.position.x - 20.7f, m.position.y - 16.0f, m.position.z - 20.0f );
        vec3_t push = V( 0, 0, 0 );
        const bool inside = EnvelopeConvexCollision( &body, &offset, &slab_envelope, &push );
        EXPECT_FALSE( inside && push.y > 0.0078125f ) << "inside the slab by " << push.y;
    }
}

// Under a ceiling 2 above the floor (a room) the human, 1.8 tall, has 0.2
// over its head: a slab 0.1 high is climbed (the climb once asked room for
// the highest step, 0.6, and a body met a book lying in the house's room
// and went nowhere); one 0.5 high leaves no room on top and is a push.
TEST_F( EntityCollisionTest, ABodyClimbsALowBodyUnderACeilingWhereItFitsOnTop ) {
    Fill( 0, 18, 0, 47, 18, 47, TR_TERRAIN_ROCK );
    const envelope_t body = Box( kHumanBox );
    const vec3_t motion = V( 0.1f, 0.0f, 0.0f );
    const struct {
        float height;
        int32_t result;
    } rows[] = { { 0.1f, COLLISION_RESULT_CLIMBED }, { 0.5f, COLLISION_RESULT_COLLISION } };
    Add( kCrate, 0, V( 20.7f, 16.0f, 20.0f ) );
    for ( const auto &row : rows ) {
        SCOPED_TRACE( "a slab " + std::to_string( row.height ) + " high" );
        SetBox( kCrate, { -0.5f, 0.0f, -0.5f, 0.5f, row.height, 0.5f }, 0.8f );
        // Moved 0.1 along x into the slab.
        const Stepped m = StepInto( body, V( 20.0f, 16.0f, 20.0f ), motion );
        EXPECT_EQ( row.result, m.result );
        if ( row.result == COLLISION_RESULT_CLIMBED ) {
            EXPECT_NEAR( 16.1f, m.climb.y, 0.6f / 128 ) << "the top of the slab";
            EXPECT_NEAR( 0.045f, m.correction.y, 1e-6 ) << "the first rise";
        } else {
            EXPECT_NEAR( -( 0.1f + kMargin ), m.correction.x, 2e-5 ) << "pushed back out";
        }
    }
}

TEST( EntityTurning, AxisByBodyPosition ) {
    struct Row {
        const char *fault;
        int32_t body_position;
        uint64_t flags;
        vec3_t axis;
        bool lacks_two_leg_sets;
    };
    const std::vector<Row> rows = {
        { "upright: about y", 1, 0, V( 0, 1, 0 ), true },
        { "lying on the back (2): about z", 2, 0, V( 0, 0, 1 ), true },
        { "lying face down (5): about -z", 5, 0, V( 0, 0, -1 ), true },
        { "on a side (3): about x", 3, 0, V( 1, 0, 0 ), true },
        { "on the other side (4): about x", 4, 0, V( 1, 0, 0 ), true },
        { "a quadruped in 2: about y", 2, ENTITY_FLAG_TWO_LEG_SETS, V( 0, 1, 0 ), false },
        { "a quadruped in 5: about y", 5, ENTITY_FLAG_TWO_LEG_SETS, V( 0, 1, 0 ), false },
        { "a quadruped in 3: about x", 3, ENTITY_FLAG_TWO_LEG_SETS, V( 1, 0, 0 ), false },
    };
    for ( const Row &row : rows ) {
        entity_t entity;
        memset( (void *)&entity, 0, sizeof( entity ) );
        entity.body_position = row.body_position;
        entity.flags = row.flags;
        angle_axis_t rotation;
        EXPECT_EQ( row.lacks_two_leg_sets, EntityTurnAxis( &entity, 30.0f, &rotation ) ) << row.fault;
        EXPECT_EQ( 30.0f, rotation.angle ) << row.fault;
        EXPECT_EQ( row.axis.x, rotation.axis.x ) << row.fault;
        EXPECT_EQ( row.axis.y, rotation.axis.y ) << row.fault;
        EXPECT_EQ( row.axis.z, rotation.axis.z ) << row.fault;
    }
}

TEST( EntityTurning, RotateByQuaternion ) {
    entity_t entity;
    memset( (void *)&entity, 0, sizeof( entity ) );
    entity.orientation[ 0 ] = 90.0f;  // a quarter turn about y
    entity.orientation[ 2 ] = 1.0f;
    const float h = std::sqrt( 0.5f );
    EntityRotateByQuaternion( &entity, h, 0.0f, h, 0.0f );  // another quarter turn about y
    EXPECT_NEAR( 180.0f, entity.orientation[ 0 ], 1e-3 );
    EXPECT_NEAR( 1.0f, std::fabs( entity.orientation[ 2 ] ), 1e-5 );
    EntityRotateByQuaternion( &entity, 1.0f, 0.0f, 0.0f, 0.0f );
    EXPECT_NEAR( 180.0f, entity.orientation[ 0 ], 1e-3 ) << "the identity changes nothing";
}

}  // namespace

// A long body is met as far away as its own radius reaches, not only as far
// as the moving envelope's: the quick rejection on positions must keep the
// largest radius of the body's type.
TEST_F( EntityCollisionTest, LongBodiesAreMetAtTheirOwnReach ) {
    const envelope_t body = Box( kHumanBox );  // radius about 1.85
    const bounds_t plank = { -3.0f, 0.0f, -0.5f, 3.0f, 1.0f, 0.5f };
    SetBox( kCrate, plank, std::sqrt( 9.0f + 1.0f + 0.25f ) );
    const vec3_t at = V( 20.0f, 16.0f, 20.0f );
    // Centres 3.2 apart: the plank reaches to x = 20.2, the body from 19.7.
    Add( kCrate, 0, V( 23.2f, 16.0f, 20.0f ) );
    Met m = Collide( body, at );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, m.result ) << "the plank's end overlaps the body";
    EXPECT_NEAR( -( 0.1f + kMargin ), m.correction.x, 2e-5 );
    // Along z the plank is only 0.5 wide: 3.2 away it does not touch.
    m = Collide( body, V( 23.2f, 16.0f, 16.8f ) );
    EXPECT_EQ( COLLISION_RESULT_FREE, m.result );
}

namespace {

bool SameBytes( const envelope_t &a, const envelope_t &b ) { return memcmp( &a, &b, sizeof( envelope_t ) ) == 0; }

// The envelope kept for a body is the one building it again gives, bit for
// bit, after the body turns or lies down in the middle of a step; and the
// collision sees the turned body, not the one kept before the turn.
TEST_F( EntityCollisionTest, KeptBodyEnvelopesFollowTurnsAndLyingDown ) {
    const envelope_t body = Box( kHumanBox );
    const bounds_t plank = { -3.0f, 0.0f, -0.5f, 3.0f, 1.0f, 0.5f };
    SetBox( kCrate, plank, std::sqrt( 9.0f + 1.0f + 0.25f ) );
    entity_t *crate = Add( kCrate, 0, V( 23.2f, 16.0f, 20.0f ) );
    const vec3_t beside = V( 20.0f, 16.0f, 20.0f );  // the plank along x reaches to 20.2, the body from 19.7
    const vec3_t ahead = V( 23.2f, 16.0f, 16.8f );   // the plank along z would reach to 17.0, the body to 17.1

    envelope_t fresh;
    EntityBuildEnvelope( crate, &fresh );
    const int64_t built = collision_body_envelopes_built;
    const body_envelope_t *kept = EntityBodyEnvelope( crate );
    EXPECT_TRUE( SameBytes( fresh, kept->envelope ) );
    EXPECT_EQ( kept, EntityBodyEnvelope( crate ) ) << "asked again unchanged: the same record";
    EXPECT_LE( collision_body_envelopes_built - built, 1 ) << "built once at most, then kept";
    EXPECT_EQ( COLLISION_RESULT_COLLISION, Collide( body, beside ).result );
    EXPECT_EQ( COLLISION_RESULT_FREE, Collide( body, ahead ).result );

    // A quarter turn about y in the same step: the plank now lies along z.
    EntityRotateByQuaternion( crate, std::sqrt( 0.5f ), 0.0f, std::sqrt( 0.5f ), 0.0f );
    EntityBuildEnvelope( crate, &fresh );
    EXPECT_TRUE( SameBytes( fresh, EntityBodyEnvelope( crate )->envelope ) ) << "the turned body's own envelope";
    EXPECT_EQ( COLLISION_RESULT_FREE, Collide( body, beside ).result ) << "turned away from the body beside";
    const Met met = Collide( body, ahead );
    EXPECT_EQ( COLLISION_RESULT_COLLISION, met.result ) << "turned into the body ahead";
    EXPECT_NEAR( -( 0.1f + kMargin ), met.correction.z, 2e-4 );

    // Lying down reads the other bounds: upright along y, six high.
    server_model_subtype_t *sms = ServerModelsGetServerSubtype( kCrate, 0 );
    sms->bounds_lying = bounds_t{ -0.5f, 0.0f, -0.5f, 0.5f, 6.0f, 0.5f };
    crate->body_position = 2;
    EntityBuildEnvelope( crate, &fresh );
    EXPECT_TRUE( SameBytes( fresh, EntityBodyEnvelope( crate )->envelope ) ) << "the lying bounds";
    EXPECT_EQ( COLLISION_RESULT_FREE, Collide( body, ahead ).result );

    // And the bounds themselves changed under the same body (a model set
    // loaded again): the new ones, never the ones kept.
    crate->body_position = BODY_POSITION_UPRIGHT;
    crate->orientation[ 0 ] = 0.0f;
    sms->bounds_upright = bounds_t{ -3.0f, 0.0f, -0.5f, 3.5f, 1.0f, 0.5f };
    EntityBuildEnvelope( crate, &fresh );
    EXPECT_TRUE( SameBytes( fresh, EntityBodyEnvelope( crate )->envelope ) ) << "the new bounds";

    // The shadow kept beside it is the one made from the envelope.
    envelope_shadow_t shadow;
    EnvelopeShadowMake( &fresh, &shadow );
    EXPECT_EQ( 0, memcmp( &shadow, &EntityBodyEnvelope( crate )->shadow, sizeof( shadow ) ) );
}

}  // namespace
