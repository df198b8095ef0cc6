// The eyeline: the eye and look direction of an entity, the entity search
// (slots, sphere test, posed meshes, reach) and the block walk (steps, ties,
// the 8-cell limit, faces and the placement cell).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_model_io.h"
#include "cs_terrain.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_sim_thread.h"
#include "test_sim_collision_support.h"

namespace {

// Tests the eyeline code inside a 27-chunk neighbourhood that the EntityNeighbourhoodTest base
// fixture provides: where an entity's eye is and which way it looks, the entity search with its
// two result slots, and the step-by-step block walk with its placement cell. Entities are built
// with At, which files them under a neighbourhood slot but stores chunk-local positions. Models
// are set up with TriangleModel, which swaps in a one-triangle mesh. Most tests are tables of
// rows: each row builds a scene, runs Search, Walk or the pointed-at query, checks the result, and
// then calls ClearEntities so the next row starts with empty entity lists. The last two tests pass
// results through an interactive socket to check the glimpse label and the stored result.
const int32_t kGrass = 11;  // "grass"
// Moving the target z of 2 by this amount moves the distance 12 by at most a couple of float steps
// either way, which tests the reach boundary.
const float kHair = 9.5367431640625e-07f;  // 2^-20: one step of a float between 8 and 16

// A model of one triangle in its z = 0 plane, wound so that its normal is
// (0, 0, -1): corners (-1, -1, 0), (1, -1, 0), (0, 1, 0).
const model_vertex_block_t kTriangle = {
    { { { -1.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f },
      { { 1.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f },
      { { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f } },
    -1, -1, -1, -1, -1 };

// Fixture shared by every test here: the base fixture's world and chunks, plus a simulation thread
// context that link creation and the socket's UI update take as their first argument.
class Eyeline : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        // If the base SetUp fails, this stops here, so nothing below touches a world that is only
        // partly built.
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        // The ground of the collision suites would stop the walks below.
        Fill( 0, 15, 0, 47, 15, 47, TR_TERRAIN_AIR );
        // The context is initialised and then created; both must happen before any test passes
        // &context_ on.
        SimulationThreadInit( &context_ );
        ASSERT_EQ( SUCCESS, SimulationThreadCreate( &context_ ) );
        // Each of the 27 chunks gets the links-online flag, which the LINK_CONTAIN link in
        // WhoIsNeverHit is created under.
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            chunks_[ n ].flags |= CHUNK_FLAG_LINKS_ONLINE;
        }
    }
    void TearDown() override {
        // SetUp in reverse: the thread context is destroyed before the base fixture tears down the
        // world.
        SimulationThreadDestroy( &context_ );
        EntityNeighbourhoodTest::TearDown();
    }

    // Every entity of the 27 chunks given back, for the next row of a table.
    void ClearEntities() {
        // Both the volatile and the stable list of every slot are cleared, because tests put
        // entities in either list.
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            PersistentData3d *data = &chunks_[ n ].persistent;
            for ( MArray *list : { &data->volatile_entities, &data->stable_entities } ) {
                for ( int i = 0; i < MArraySize( list ); i++ ) {
                    // Links and sounds are emptied before the entity is freed, and the list is
                    // emptied only once every entry has been freed. Entity indexes therefore start
                    // again at 0 for the next row.
                    EntityEmptyLinksAndSounds( MARRAY_AT( list, entity_t *, i ) );
                    WorldEntityFree( world(), MARRAY_AT( list, entity_t *, i ) );
                }
                MArrayEmpty( list );
            }
        }
    }

    // Variant 0 of the type becomes the triangle above, moved by the given
    // skeleton, inside a sphere of the radius, with that collision level.
    static void TriangleModel( int32_t type, int32_t collision_level,
                               const std::vector<skeleton_step_t> &steps = {}, float radius = 1.5f ) {
        // Only variant 0 is changed, and the change stays in the shared server model tables, so
        // each test that needs the triangle calls this first.
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( type, 0 );
        MArrayEmpty( &sms->triangles );
        ASSERT_EQ( SUCCESS, MArrayAppend( &sms->triangles, &kTriangle ) );
        MArrayEmpty( &sms->skeleton );
        for ( const skeleton_step_t &s : steps ) {
            ASSERT_EQ( SUCCESS, MArrayAppend( &sms->skeleton, &s ) );
        }
        // The radius of the bounding sphere the search tests before the mesh. SphereAndPosedMesh
        // uses 3 so that a target 0.5 behind the eye still has the eye inside its sphere.
        sms->max_radius_extended = radius;
        // Collision level 0 is what the crate rows use for a blocking body; level 1 is what the
        // grass rows use for a body that fills only the any slot.
        ServerModelsGetSubtype( type, 0 )->collision_level = collision_level;
    }

    // An entity in neighbourhood slot n at a position inside that chunk.
    entity_t *At( int32_t type, int n, vec3_t local, uint8_t list = NEID_LIST_VOLATILE ) {
        // Slot n is split as x = n % 3, y = (n / 3) % 3, z = n / 9, each step being one chunk of
        // 16 blocks. For slot 4 that gives an offset of (16, 16, 0), the chunk at dz = -1 as seen
        // from the centre slot 13.
        const vec3_t p = { local.x + 16.0f * (float)( n % 3 ), local.y + 16.0f * (float)( ( n / 3 ) % 3 ),
                           local.z + 16.0f * (float)( n / 9 ) };
        entity_t *entity = Add( type, 0, p, list );
        // Placed exactly: the neighbourhood coordinates above may round.
        entity->position[ 0 ] = local.x;
        entity->position[ 1 ] = local.y;
        entity->position[ 2 ] = local.z;
        return entity;
    }

    // The looker: a crate in the centre chunk with its eye at its position.
    entity_t *Looker( vec3_t local ) {
        entity_t *looker = At( kCrate, CHUNK3D_SELF_SLOT, local );
        // A zero eye vector puts the eye exactly at the position, which keeps the distances in the
        // tables exact.
        looker->eye[ 0 ] = looker->eye[ 1 ] = looker->eye[ 2 ] = 0.0f;
        return looker;
    }

    // Starts from a reset result so each slot begins empty, then runs only the entity search.
    EyelineResult Search( const entity_t *looker, float reach = EYELINE_REACH ) {
        EyelineResult result;
        EyelineResultReset( &result );
        FindEntityOnEyeline( hood_, looker, reach, &result );
        return result;
    }

    // Runs only the block walk. A null hood means the fixture's full neighbourhood; a test passes
    // its own array to leave a chunk out.
    EyelineResult Walk( vec3_t eye, vec3_t direction, Chunk3d *const *hood = nullptr ) {
        EyelineResult result;
        EyelineResultReset( &result );
        // Eye and direction are copied into locals so that their addresses can be passed.
        FindBlockOnEyelineRay( hood != nullptr ? hood : hood_, &eye, &direction, &result );
        return result;
    }

    // A block at coordinates of the centre chunk's frame (-16 .. 31).
    void Block( int x, int y, int z, int32_t value ) { Set( x + 16, y + 16, z + 16, value ); }

    // Passed to link creation and to the socket update; SetUp creates it and TearDown destroys it.
    simulation_thread_t context_;
};

// --- The eye and the look direction ---------------------------------------------------

TEST_F( Eyeline, EyeAndDirectionFollowOrientationAndTilt ) {
    // Orientation is set as (angle, axis) with the axis fixed at +y, so a row only chooses the
    // turn and the head tilt.
    struct Row {
        float angle;  // about +y, degrees
        float tilt;
        vec3_t eye;
        vec3_t direction;
        const char *fault;
    } rows[] = {
        { 0.0f, 0.0f, { 8.0f, 5.5f, 8.0f }, { 0.0f, 0.0f, -1.0f }, "an untilted entity looks along its -z" },
        { 0.0f, 30.0f, { 8.0f, 5.5f, 8.0f }, { 0.0f, 0.5f, -0.8660254f }, "a positive tilt looks up" },
        { 0.0f, -90.0f, { 8.0f, 5.5f, 8.0f }, { 0.0f, -1.0f, 0.0f }, "the tilt is in degrees" },
        { 90.0f, 0.0f, { 8.0f, 5.5f, 8.0f }, { -1.0f, 0.0f, 0.0f }, "the orientation turns the look" },
        // The eye vector (0.5, 1.5, 0) turns with the body: +x becomes -z.
        { 90.0f, 0.0f, { 8.0f, 5.5f, 7.5f }, { -1.0f, 0.0f, 0.0f }, "the eye vector is not turned" },
    };
    // The entity stands at (8, 4, 8) with an eye vector of height 1.5, so an unturned eye is at y
    // 5.5. A tilt of 30 degrees gives the direction (0, sin 30, -cos 30) = (0, 0.5, -0.866).
    for ( const Row &r : rows ) {
        entity_t *e = At( kCrate, CHUNK3D_SELF_SLOT, { 8.0f, 4.0f, 8.0f } );
        e->orientation[ 0 ] = r.angle;
        e->orientation[ 1 ] = 0.0f;
        e->orientation[ 2 ] = 1.0f;
        e->orientation[ 3 ] = 0.0f;
        e->head_tilt = r.tilt;
        // Only the row with that message gets a sideways eye offset of 0.5 on x. Turned 90 degrees
        // about +y, this offset ends up as -0.5 on z, so the eye is at z 7.5.
        const bool side_eye = std::string( r.fault ) == "the eye vector is not turned";
        e->eye[ 0 ] = side_eye ? 0.5f : 0.0f;
        e->eye[ 1 ] = 1.5f;
        e->eye[ 2 ] = 0.0f;
        vec3_t eye;
        vec3_t direction;
        EntityGetEyeline( e, &eye, &direction );
        EXPECT_NEAR( r.eye.x, eye.x, 1e-5f ) << r.fault;
        EXPECT_NEAR( r.eye.y, eye.y, 1e-5f ) << r.fault;
        EXPECT_NEAR( r.eye.z, eye.z, 1e-5f ) << r.fault;
        EXPECT_NEAR( r.direction.x, direction.x, 1e-6f ) << r.fault;
        EXPECT_NEAR( r.direction.y, direction.y, 1e-6f ) << r.fault;
        EXPECT_NEAR( r.direction.z, direction.z, 1e-6f ) << r.fault;
    }
}

// --- Entities ---------------------------------------------------------------------------

TEST_F( Eyeline, AHitExactlyAtTheReachCountsAHairBeyondDoesNot ) {
    // Crates take the triangle with collision level 0 for all three rows.
    TriangleModel( kCrate, 0 );
    struct Row {
        float target_z;  // the looker's eye is at z = 14, looking along -z
        bool hit;
        const char *fault;
    } rows[] = {
        { 2.0f, true, "a hit exactly at the reach is dropped" },
        { 2.0f - kHair, false, "a hit beyond the reach is kept" },
        { 2.0f + 2.0f * kHair, true, "a hit within the reach is dropped" },
    };
    for ( const Row &r : rows ) {
        entity_t *looker = Looker( { 8.0f, 4.5f, 14.0f } );
        // Looker and target share x and y, so the ray meets the triangle in its plane at distance
        // 14 - target_z. The first row gives 12.
        At( kCrate, CHUNK3D_SELF_SLOT, { 8.0f, 4.5f, r.target_z } );
        const EyelineResult result = Search( looker );
        // Every slot is checked, because a level-0 crate is expected to fill both slots or
        // neither.
        for ( int slot = 0; slot < EYELINE_SLOTS; slot++ ) {
            EXPECT_EQ( r.hit, !EyelineHitIsEmpty( &result.hits[ slot ] ) ) << r.fault << ", slot " << slot;
        }
        if ( r.hit ) {
            const eyeline_entity_hit_t &hit = result.hits[ EYELINE_SLOT_ANY ];
            // The hit point is the eye moved along -z by the distance, and the normal is the
            // triangle's own normal, which does not depend on which side it is seen from.
            EXPECT_EQ( 14.0f - r.target_z, hit.distance ) << r.fault;
            EXPECT_EQ( 0, hit.triangle_idx );
            EXPECT_EQ( 8.0f, hit.point.x );
            EXPECT_EQ( 4.5f, hit.point.y );
            EXPECT_EQ( r.target_z, hit.point.z );
            EXPECT_EQ( 0.0f, hit.normal.x );
            EXPECT_EQ( 0.0f, hit.normal.y );
            EXPECT_EQ( -1.0f, hit.normal.z ) << "the normal of (c - a) x (b - a)";
        } else {
            // An empty hit is marked by a distance of FLT_MAX and an entity index of -1.
            EXPECT_EQ( FLT_MAX, result.hits[ EYELINE_SLOT_ANY ].distance );
            EXPECT_EQ( -1, result.hits[ EYELINE_SLOT_ANY ].neid.entity_idx );
        }
        ClearEntities();
    }
}

TEST_F( Eyeline, AGrassLikeModelFillsTheAnySlotOnly ) {
    // The crate is the blocking body and the grass is the non-blocking one; both use the same
    // triangle.
    TriangleModel( kCrate, 0 );
    TriangleModel( kGrass, 1 );
    entity_t *looker = Looker( { 8.0f, 4.5f, 14.0f } );
    entity_t *grass = At( kGrass, CHUNK3D_SELF_SLOT, { 8.0f, 4.5f, 11.0f } );
    {
        // Grass at z 11 is 3 away. It fills the any slot but leaves the blocking slot empty.
        const EyelineResult alone = Search( looker );
        EXPECT_TRUE( EyelineHitIsEmpty( &alone.hits[ EYELINE_SLOT_BLOCKING ] ) ) << "grass blocked the eyeline";
        EXPECT_EQ( grass, NeidToEcCore( &alone.hits[ EYELINE_SLOT_ANY ].neid ) );
        EXPECT_EQ( 3.0f, alone.hits[ EYELINE_SLOT_ANY ].distance );
        // EyelineResultGetHit falls back to the any slot when nothing is blocking.
        EXPECT_EQ( &alone.hits[ EYELINE_SLOT_ANY ], EyelineResultGetHit( &alone ) )
            << "with nothing blocking, the any slot is the hit";
    }
    // The crate is placed in the stable list at z 8, 6 away. The neid of the hit has to record
    // that list and the centre chunk.
    entity_t *crate = At( kCrate, CHUNK3D_SELF_SLOT, { 8.0f, 4.5f, 8.0f }, NEID_LIST_STABLE );
    const EyelineResult both = Search( looker );
    // The any slot keeps the nearest body whatever its level, so grass at 3 stays there ahead of
    // the crate at 6.
    EXPECT_EQ( grass, NeidToEcCore( &both.hits[ EYELINE_SLOT_ANY ].neid ) ) << "the nearest of all is the grass";
    EXPECT_EQ( crate, NeidToEcCore( &both.hits[ EYELINE_SLOT_BLOCKING ].neid ) );
    EXPECT_EQ( NEID_LIST_STABLE, both.hits[ EYELINE_SLOT_BLOCKING ].neid.list );
    EXPECT_EQ( &hood_[ CHUNK3D_SELF_SLOT ][ 0 ], both.hits[ EYELINE_SLOT_BLOCKING ].neid.chunk );
    EXPECT_EQ( 6.0f, both.hits[ EYELINE_SLOT_BLOCKING ].distance );
    EXPECT_EQ( 8.0f, both.hits[ EYELINE_SLOT_BLOCKING ].point.z );
    // Once a blocking hit exists, EyelineResultGetHit returns it, even though the any slot holds
    // something nearer.
    EXPECT_EQ( &both.hits[ EYELINE_SLOT_BLOCKING ], EyelineResultGetHit( &both ) );
}

TEST_F( Eyeline, WhoIsNeverHit ) {
    TriangleModel( kCrate, 0 );
    struct Row {
        uint64_t flags;
        bool child_of_looker;
        bool hit;
        const char *fault;
    } rows[] = {
        { 0, false, true, "a plain entity in front is missed" },
        { ENTITY_FLAG_DECORATIVE, false, false, "a decorative entity is hit" },
        { ENTITY_FLAG_IN_OPAQUE_CONTAINER, false, false, "an entity in an opaque container is hit" },
        { 0, true, false, "what the looker carries is hit" },
    };
    for ( const Row &r : rows ) {
        entity_t *looker = Looker( { 8.0f, 4.5f, 14.0f } );
        entity_t *target = At( kCrate, CHUNK3D_SELF_SLOT, { 8.0f, 4.5f, 10.0f } );
        // Setting the flags replaces all of them, so every row starts from exactly the flags it
        // names.
        target->flags = r.flags;
        if ( r.child_of_looker ) {
            const neid_t parent = NeidOf( looker );
            const neid_t child = NeidOf( target );
            // A LINK_CONTAIN link from the looker to the target makes the target something the
            // looker carries. The assertion after it checks that the link took hold before the
            // search runs.
            ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context_, &parent, &child, LINK_CONTAIN, -1 ) );
            ASSERT_TRUE( EntityIsAChildOf2( target, looker, 0 ) );
        }
        const EyelineResult result = Search( looker );
        EXPECT_EQ( r.hit, !EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_ANY ] ) ) << r.fault;
        ClearEntities();
    }
}

// Each row poses the target's triangle with skeleton steps. A step holds four numbers, a control,
// a kind and a group. The rows show that a control of 7 takes the head tilt, a control of 0 takes
// walk_state[1], and -1 takes nothing, and that the fourth number scales that value into degrees.
TEST_F( Eyeline, SphereAndPosedMesh ) {
    struct Row {
        std::vector<skeleton_step_t> steps;
        float target_tilt;
        float target_walk_1;  // pose value 0
        vec3_t target;        // the looker's eye is at (8, 4.5, 14), looking along -z
        float distance;       // -1: no hit
        const char *fault;
    } rows[] = {
        { { { { 0.0f, 0.0f, -1.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } }, 0.0f, 0.0f, { 8.0f, 4.5f, 14.5f },
          0.5f, "an eye inside the sphere skips the mesh of an entity whose centre is behind it" },
        { {}, 0.0f, 0.0f, { 8.0f, 4.5f, 16.0f }, -1.0f, "an entity behind the eye is hit" },
        { {}, 0.0f, 0.0f, { 8.0f, 7.0f, 8.0f }, -1.0f, "the ray misses the triangle yet hits" },
        { {}, 0.0f, 0.0f, { 8.0f, 4.5f, 8.0f }, 6.0f, "the triangle in front is missed" },
        { { { { 0.0f, 5.0f, 0.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } }, 0.0f, 0.0f, { 8.0f, 4.5f, 8.0f }, -1.0f,
          "a translation of the skeleton is not applied" },
        { { { { 0.0f, 2.5f, 0.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } }, 0.0f, 0.0f, { 8.0f, 2.0f, 8.0f }, 6.0f,
          "a translation of the skeleton moves the wrong way" },
        // A turn about x, then 3 blocks along the turned -z: untouched the
        // triangle stands 3 blocks nearer; turned by 90 degrees it lies flat
        // 3 blocks above the eyeline.
        { { { { 1.0f, 0.0f, 0.0f, 1.0f }, 7, SKELETON_STEP_ROTATE, 0 },
            { { 0.0f, 0.0f, -3.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } },
          0.0f, 0.0f, { 8.0f, 4.5f, 8.0f }, 9.0f, "a rotation by a pose value of 0 turns the group" },
        { { { { 1.0f, 0.0f, 0.0f, 1.0f }, 7, SKELETON_STEP_ROTATE, 0 },
            { { 0.0f, 0.0f, -3.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } },
          90.0f, 0.0f, { 8.0f, 4.5f, 8.0f }, -1.0f, "the head tilt (pose value 7) does not turn its group" },
        { { { { 1.0f, 0.0f, 0.0f, 90.0f }, 0, SKELETON_STEP_ROTATE, 0 },
            { { 0.0f, 0.0f, -3.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } },
          0.0f, 1.0f, { 8.0f, 4.5f, 8.0f }, -1.0f, "pose value 0 is not the second walk state value times the factor" },
        { { { { 1.0f, 0.0f, 0.0f, 90.0f }, -1, SKELETON_STEP_ROTATE, 0 },
            { { 0.0f, 0.0f, -3.0f, 0.0f }, -1, SKELETON_STEP_TRANSLATE, 0 } },
          90.0f, 1.0f, { 8.0f, 4.5f, 8.0f }, 9.0f, "a rotation without a control turns the group" },
    };
    // The model is rebuilt for every row because each row has its own skeleton, and the radius is
    // 3 for all of them.
    for ( const Row &r : rows ) {
        // The looker is a crate too, standing inside its own sphere and
        // facing its own triangle: only being itself keeps it out.
        TriangleModel( kCrate, 0, r.steps, 3.0f );
        entity_t *looker = Looker( { 8.0f, 4.5f, 14.0f } );
        entity_t *target = At( kCrate, CHUNK3D_SELF_SLOT, r.target );
        // Tilt and walk state only matter in rows whose rotation step names them as its control.
        target->head_tilt = r.target_tilt;
        target->walk_state[ 1 ] = r.target_walk_1;
        const EyelineResult result = Search( looker );
        const eyeline_entity_hit_t &hit = result.hits[ EYELINE_SLOT_ANY ];
        // A negative expected distance means no hit. The distance is compared within 1e-5, because
        // posed vertices pass through a rotation.
        if ( r.distance < 0.0f ) {
            EXPECT_TRUE( EyelineHitIsEmpty( &hit ) ) << r.fault;
        } else {
            ASSERT_FALSE( EyelineHitIsEmpty( &hit ) ) << r.fault;
            EXPECT_EQ( target, NeidToEcCore( &hit.neid ) ) << r.fault;
            EXPECT_NEAR( r.distance, hit.distance, 1e-5f ) << r.fault;
        }
        ClearEntities();
    }
}

TEST_F( Eyeline, EntitiesOfNeighbourChunksSitAtTheirOffsets ) {
    TriangleModel( kCrate, 0 );
    // Looking along -z from near the centre chunk's low z edge: the target is
    // in the chunk at dz = -1, 16 blocks lower in the looker's frame.
    entity_t *looker = Looker( { 8.0f, 4.5f, 3.0f } );
    // Slot 13 - 9 = 4 is the chunk one step lower in z. The target's local z of 12 is -4 in the
    // looker's frame, so the distance is 3 - (-4) = 7.
    entity_t *target = At( kCrate, 13 - 9, { 8.0f, 4.5f, 12.0f } );
    EyelineResult result = Search( looker );
    ASSERT_FALSE( EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_ANY ] ) );
    EXPECT_EQ( target, NeidToEcCore( &result.hits[ EYELINE_SLOT_ANY ].neid ) );
    EXPECT_EQ( 7.0f, result.hits[ EYELINE_SLOT_ANY ].distance ) << "3 - (12 - 16)";
    EXPECT_EQ( -4.0f, result.hits[ EYELINE_SLOT_ANY ].point.z );
    // A missing chunk holds nothing to hit.
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    // A copy of the fixture's hood, so that one entry can be removed without touching hood_.
    for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        hood[ n ] = hood_[ n ];
    }
    // With slot 4 null, its entities are never visited, and the same ray finds nothing.
    hood[ 13 - 9 ] = nullptr;
    EyelineResultReset( &result );
    FindEntityOnEyeline( hood, looker, EYELINE_REACH, &result );
    EXPECT_TRUE( EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_ANY ] ) );
}

// --- The block walk -------------------------------------------------------------------

TEST_F( Eyeline, NextAxisBreaksTiesTowardsZThenY ) {
    // t holds, for each axis, the ray parameter at which the next cell boundary is crossed.
    struct Row {
        float t[ 3 ];
        int32_t axis;
        const char *fault;
    } rows[] = {
        { { 1.0f, 2.0f, 3.0f }, 0, "x strictly smallest" },
        { { 2.0f, 1.0f, 3.0f }, 1, "y strictly smallest" },
        { { 3.0f, 2.0f, 1.0f }, 2, "z strictly smallest" },
        { { 1.0f, 1.0f, 2.0f }, 1, "equal x and y step y first" },
        { { 1.0f, 2.0f, 1.0f }, 2, "equal x and z step z first" },
        { { 2.0f, 1.0f, 1.0f }, 2, "equal y and z step z first" },
        { { 1.0f, 1.0f, 1.0f }, 2, "all equal step z first" },
        { { FLT_MAX, 1.0f, FLT_MAX }, 1, "an axis the ray never crosses is never the next" },
    };
    // The smallest t wins, and ties go to the higher axis index, z before y before x.
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.axis, EyelineWalkNextAxis( r.t ) ) << r.fault;
    }
}

TEST_F( Eyeline, AWalkWithoutADirectionEndsAtOnce ) {
    // A NaN from std::nanf stands for a direction or eye that has no usable value.
    const float nan = std::nanf( "" );
    struct Row {
        vec3_t eye;
        vec3_t direction;
        const char *fault;
    } rows[] = {
        { { 8.5f, 4.5f, 8.5f }, { 0.0f, 0.0f, 0.0f }, "a direction of no length walks forever" },
        { { 8.5f, 4.5f, 8.5f }, { nan, nan, nan }, "a broken direction walks forever" },
        { { nan, 4.5f, 8.5f }, { 0.0f, 0.0f, -1.0f }, "a broken eye starts in no cell" },
    };
    for ( const Row &r : rows ) {
        eyeline_walk_t walk;
        EyelineWalkStart( &walk, &r.eye, &r.direction );
        int steps = 0;
        // The loop stops at 100 steps so that a walk which never ends cannot hang the test. The
        // expectation then requires at most 8 steps.
        while ( steps < 100 && EyelineWalkStep( &walk ) ) {
            steps++;
        }
        EXPECT_LE( steps, 8 ) << r.fault;
        for ( int a = 0; a < 3; a++ ) {
            // Even with a NaN eye, the cell the walk reports stays inside one chunk's 0 .. 15
            // range.
            EXPECT_TRUE( walk.cell[ a ] >= 0 && walk.cell[ a ] <= 15 ) << r.fault;
        }
        const EyelineResult result = Walk( r.eye, r.direction );
        // A walk that goes nowhere finds no block, so the result has no chunk.
        EXPECT_EQ( nullptr, result.terrain_closest.chunk ) << r.fault;
    }
}

TEST_F( Eyeline, EqualXAndYParametersStepYFirst ) {
    const vec3_t eye = { 0.5f, 0.5f, 0.5f };
    // A unit vector at 45 degrees in the x-y plane. Starting from the cell centre, x and y both
    // reach their next boundary at t = 0.5 / 0.7071, an exact tie.
    const vec3_t direction = { 0.70710677f, 0.70710677f, 0.0f };
    eyeline_walk_t walk;
    EyelineWalkStart( &walk, &eye, &direction );
    // The tie goes to y, so the first cell entered is (0, 1, 0). The next step is then along x,
    // into (1, 1, 0).
    ASSERT_TRUE( EyelineWalkStep( &walk ) );
    EXPECT_EQ( 1, walk.last_axis );
    EXPECT_EQ( 0, walk.cell[ 0 ] );
    EXPECT_EQ( 1, walk.cell[ 1 ] );
    ASSERT_TRUE( EyelineWalkStep( &walk ) );
    EXPECT_EQ( 0, walk.last_axis );
    EXPECT_EQ( 1, walk.cell[ 0 ] );
    EXPECT_EQ( 1, walk.cell[ 1 ] );
    EXPECT_EQ( 0, walk.cell[ 2 ] ) << "z is never crossed";
}

TEST_F( Eyeline, LookingStraightUpStepsOnlyInY ) {
    entity_t *looker = Looker( { 8.3f, 3.5f, 8.6f } );
    // A tilt of 90 gives the direction (0, 1, 0), so only the y boundary is ever crossed.
    looker->head_tilt = 90.0f;
    vec3_t eye;
    vec3_t direction;
    EntityGetEyeline( looker, &eye, &direction );
    eyeline_walk_t walk;
    EyelineWalkStart( &walk, &eye, &direction );
    int steps = 0;
    // From cell y 3, step k enters y 3 + k, so the 8 steps visit cells 4 .. 11.
    while ( EyelineWalkStep( &walk ) ) {
        steps++;
        EXPECT_EQ( 1, walk.last_axis ) << "step " << steps;
        EXPECT_EQ( 8, walk.cell[ 0 ] );
        EXPECT_EQ( 3 + steps, walk.cell[ 1 ] );
        EXPECT_EQ( 8, walk.cell[ 2 ] );
    }
    // The walk keeps a separate step count per axis. Counting the ninth y step made steps_taken[1]
    // equal 9, and that ended the walk before a ninth cell was entered.
    EXPECT_EQ( 8, steps ) << "the walk ends when y would pass 8 steps";
    EXPECT_EQ( 9, walk.steps_taken[ 1 ] ) << "the count that passed 8 ended the walk";
    EXPECT_EQ( 11, walk.cell[ 1 ] ) << "and no ninth cell was entered";
    EXPECT_EQ( 0, walk.steps_taken[ 0 ] );
    EXPECT_EQ( 0, walk.steps_taken[ 2 ] );

    // A block beside the column is not seen; the one above is, entered from
    // below, so a new block would go just under it.
    Block( 9, 6, 8, TR_TERRAIN_ROCK );
    Block( 8, 9, 8, TR_TERRAIN_ROCK );
    EyelineResult result;
    EyelineResultReset( &result );
    FindBlockOnEyeline( hood_, looker, &result );
    ASSERT_EQ( &chunks_[ CHUNK3D_SELF_SLOT ], result.terrain_closest.chunk );
    // The block index is x + 16 y + 256 z within the chunk; for (8, 9, 8) that is 8 + 144 + 2048.
    EXPECT_EQ( 8 + 16 * 9 + 256 * 8, result.terrain_closest.block_idx );
    EXPECT_EQ( 9, result.terrain_cell[ 1 ] );
    // The eye is at y 3.5 and the rock's lower face is at y 9, so the distance is 5.5.
    EXPECT_NEAR( 5.5f, result.terrain_distance, 1e-5f );
    // The placement cell is the cell the walk came from, (8, 8, 8), below the face it entered
    // through.
    EXPECT_EQ( &chunks_[ CHUNK3D_SELF_SLOT ], result.direct_terrain.chunk );
    EXPECT_EQ( 8, result.direct_cell[ 0 ] );
    EXPECT_EQ( 8, result.direct_cell[ 1 ] );
    EXPECT_EQ( 8, result.direct_cell[ 2 ] );
}

TEST_F( Eyeline, AirAndWaterEndAfterEightSteps ) {
    // From z = 2.5 along -z: cells 2, 1, 0, then 15 .. 10 of the chunk at
    // dz = -1 (z = -1 .. -6 in the looker's frame); the eighth step reaches -6.
    struct Row {
        // 99 is simply a value that no row uses for a cell, and it means no rock is placed.
        int rock_z;  // no rock: 99
        bool hit;
        const char *fault;
    } rows[] = {
        { 99, false, "air and water stop the walk" },
        { -6, true, "the eighth step is not examined" },
        { -7, false, "a ninth step is taken" },
        { 0, true, "a block behind water is not seen" },
    };
    for ( const Row &r : rows ) {
        // The whole neighbourhood is set back to air first, because rows differ in where their
        // rock is.
        Fill( 0, 0, 0, 47, 47, 47, TR_TERRAIN_AIR );
        // Water is placed at z -5, -3, -1 and 1 along the ray, alternating with air, so both kinds
        // are walked through.
        for ( int z = -5; z <= 1; z += 2 ) {
            Block( 8, 4, z, TR_TERRAIN_WATER );
        }
        if ( r.rock_z != 99 ) {
            Block( 8, 4, r.rock_z, TR_TERRAIN_ROCK );
        }
        const EyelineResult result = Walk( { 8.3f, 4.6f, 2.5f }, { 0.0f, 0.0f, -1.0f } );
        EXPECT_EQ( r.hit, result.terrain_closest.chunk != nullptr ) << r.fault;
        if ( r.hit ) {
            // Masking with 15 turns a frame z into the chunk-local cell: -6 & 15 = 10, in the
            // chunk at slot 4.
            const int32_t cell_z = r.rock_z & 15;
            EXPECT_EQ( cell_z, result.terrain_cell[ 2 ] ) << r.fault;
            // Negative z lies in slot 13 - 9 = 4, and z 0 or more lies in the centre slot 13.
            EXPECT_EQ( r.rock_z < 0 ? &chunks_[ 13 - 9 ] : &chunks_[ 13 ], result.terrain_closest.chunk ) << r.fault;
            EXPECT_EQ( TR_TERRAIN_ROCK, result.terrain_closest.block_value );
            // The ray meets the rock's near face at z rock_z + 1. For rock at -6 that gives 2.5 -
            // (-5) = 7.5, and for rock at 0 it gives 1.5.
            EXPECT_EQ( 2.5f - (float)( r.rock_z + 1 ), result.terrain_distance );
        } else {
            // With no block met, there is no placement cell, and the distance stays at its reset
            // value, FLT_MAX.
            EXPECT_EQ( nullptr, result.direct_terrain.chunk ) << "no block, nowhere to place";
            EXPECT_EQ( FLT_MAX, result.terrain_distance );
        }
    }
}

TEST_F( Eyeline, AFullBlockFromTheFront ) {
    // Soil fills the cell from z 5 to z 6, and the eye looks at it from z 8.5 along -z.
    Block( 8, 4, 5, TR_TERRAIN_SOIL );
    // An eye that is not on a cell centre shows that the hit point keeps the eye's x and y.
    const EyelineResult result = Walk( { 8.25f, 4.625f, 8.5f }, { 0.0f, 0.0f, -1.0f } );
    ASSERT_EQ( &chunks_[ 13 ], result.terrain_closest.chunk );
    EXPECT_EQ( 8 + 16 * 4 + 256 * 5, result.terrain_closest.block_idx );
    EXPECT_EQ( 8.5f, result.terrain_closest.centre.x );
    EXPECT_EQ( 4.5f, result.terrain_closest.centre.y );
    EXPECT_EQ( 5.5f, result.terrain_closest.centre.z );
    // The centre fields are the middle of the cell (8, 4, 5), which is (8.5, 4.5, 5.5).
    EXPECT_EQ( 2.5f, result.terrain_distance ) << "from 8.5 to the face at z = 6";
    EXPECT_EQ( 8.25f, result.terrain_point.x );
    EXPECT_EQ( 4.625f, result.terrain_point.y );
    EXPECT_EQ( 6.0f, result.terrain_point.z );
    EXPECT_EQ( 1, result.terrain_form_part );
    EXPECT_EQ( 1, result.terrain_face_is_quad );
    for ( int k = 0; k < 4; k++ ) {
        // The reported face corners lie 1/256 in front of the face, along its outward normal, on
        // the unit square x 8 .. 9 and y 4 .. 5.
        EXPECT_EQ( 6.0f + 1.0f / 256.0f, result.terrain_face[ k ].z ) << "corner " << k << " pushed out along +z";
        EXPECT_TRUE( result.terrain_face[ k ].x == 8.0f || result.terrain_face[ k ].x == 9.0f ) << k;
        EXPECT_TRUE( result.terrain_face[ k ].y == 4.0f || result.terrain_face[ k ].y == 5.0f ) << k;
    }
    // The face is on the cube's +z side: a new block goes in front of it.
    EXPECT_EQ( &chunks_[ 13 ], result.direct_terrain.chunk );
    // The placement cell is the one just outside the +z face, at z 6: 8 + 16 × 4 + 256 × 6.
    EXPECT_EQ( 8 + 16 * 4 + 256 * 6, result.direct_terrain.block_idx );
    EXPECT_EQ( 6, result.direct_cell[ 2 ] );
}

TEST_F( Eyeline, FromInsideABlockThereIsNowhereToPlace ) {
    Block( 8, 4, 8, TR_TERRAIN_ROCK );
    // The eye at z 8.25 is inside the rock, which fills z 8 .. 9, so the first face met is the far
    // face at z 8.
    const EyelineResult result = Walk( { 8.3f, 4.6f, 8.25f }, { 0.0f, 0.0f, -1.0f } );
    ASSERT_EQ( &chunks_[ 13 ], result.terrain_closest.chunk );
    // A hit seen from behind leaves no cell in front to place into, so direct_terrain stays empty.
    EXPECT_EQ( 0.25f, result.terrain_distance ) << "the far face, seen from behind";
    EXPECT_EQ( nullptr, result.direct_terrain.chunk );
}

// The first catalogue form whose own faces, seen straight down through the
// middle of the cell, show an inner face first.
static int32_t InnerTopForm() {
    // The origin is 3 above the cell floor and looks straight down, so every form's first face is
    // met from above.
    const vec3_t origin = { 0.3f, 3.0f, 0.6f };
    const vec3_t down = { 0.0f, -1.0f, 0.0f };
    // Form 0 is skipped, and the loop stops at the first match.
    for ( int32_t form = 1; form < CUBE_DEFS_QTY; form++ ) {
        const block_def_t *def = CubeDefsGet( form );
        int32_t face = -1;
        bool quad = false;
        bool behind = false;
        // A result of FLT_MAX, or a face seen from behind, cannot tell what is on top, so that
        // form is skipped.
        const float t = RayIntersectsTerrain2( &def->envelope, &origin, &down, &face, &quad, &behind );
        if ( t == FLT_MAX || behind ) {
            continue;
        }
        // face is an index into quads or into triangles, whichever list the quad flag says.
        const int32_t code = quad ? MARRAY_AT( &def->quads, block_quad_t, face ).direction_mask
                                  : MARRAY_AT( &def->triangles, block_triangle_t, face ).direction_mask;
        // 64 is the threshold this helper uses to pick a face that is not one of the cube's sides.
        if ( code >= 64 ) {
            return form;
        }
    }
    // -1 means no form matched, which the caller's assertion turns into a failed test.
    return -1;
}

TEST_F( Eyeline, ASlopeTakesTheNewBlockIntoItsOwnCell ) {
    // The value packs the form into bits 8 and up, the solid material into the low byte and the
    // complement's material into bits 16 and up.
    const int32_t form = InnerTopForm();
    ASSERT_GT( form, 0 ) << "the catalogue has slopes";
    struct Row {
        int32_t value;
        uint8_t form_part;
        bool hit;
        const char *fault;
    } rows[] = {
        { TR_TERRAIN_ROCK | ( form << 8 ) | ( TR_TERRAIN_AIR << 16 ), 1, true, "the slope's own material" },
        { TR_TERRAIN_AIR | ( form << 8 ) | ( TR_TERRAIN_ROCK << 16 ), 0, true, "the complement of a slope is missed" },
        { TR_TERRAIN_WATER | ( form << 8 ) | ( TR_TERRAIN_AIR << 16 ), 0, false, "a water slope is hit" },
    };
    for ( const Row &r : rows ) {
        Block( 8, 4, 8, r.value );
        // The ray looks straight down onto the cell (8, 4, 8) from y 7, at the same x and z within
        // the cell as InnerTopForm used.
        const EyelineResult result = Walk( { 8.3f, 7.0f, 8.6f }, { 0.0f, -1.0f, 0.0f } );
        ASSERT_EQ( r.hit, result.terrain_closest.chunk != nullptr ) << r.fault;
        if ( !r.hit ) {
            continue;
        }
        EXPECT_EQ( 4, result.terrain_cell[ 1 ] ) << r.fault;
        EXPECT_EQ( r.form_part, result.terrain_form_part ) << r.fault;
        if ( r.form_part == 1 ) {
            // When the slope's own part is hit through its inner face, the placement cell is the
            // slope's own cell, not the cell above it.
            EXPECT_EQ( result.terrain_closest.block_idx, result.direct_terrain.block_idx )
                << "a block placed on a slope goes into the slope's cell";
            EXPECT_EQ( 4, result.direct_cell[ 1 ] );
        } else {
            // The complement is hit from above through its top face (the cube's
            // top side) or its inner face seen from behind: nowhere to build or
            // in front; never below.
            EXPECT_TRUE( result.direct_terrain.chunk == nullptr || result.direct_cell[ 1 ] >= 4 ) << r.fault;
        }
    }
}

TEST_F( Eyeline, AMissingChunkIsWalkedThroughAndGivesNoPlacementCell ) {
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        hood[ n ] = hood_[ n ];
    }
    // From the centre chunk's low corner the ray crosses x first, into the
    // missing chunk at dx = -1, then z, into the loaded chunk at dx = dz = -1.
    hood[ 12 ] = nullptr;
    // The rock is at (-1, 4, -1) in the centre frame, which is local cell (15, 4, 15) of slot 3,
    // the chunk at dx = dz = -1.
    Block( -1, 4, -1, TR_TERRAIN_ROCK );
    // The direction (-1, 0, -0.9) is normalised. From (0.5, 0.5) in x and z, the x boundary comes
    // at t 0.5 and the z boundary at 0.5 / 0.9 ≈ 0.556, so x is crossed first.
    const float norm = std::sqrt( 1.0f + 0.81f );
    // The walk passes through the null slot 12 as if it were empty space, and then enters slot 3.
    const EyelineResult result = Walk( { 0.5f, 4.5f, 0.5f }, { -1.0f / norm, 0.0f, -0.9f / norm }, hood );
    ASSERT_EQ( &chunks_[ 3 ], result.terrain_closest.chunk ) << "the block beyond the missing chunk is not seen";
    EXPECT_EQ( 15, result.terrain_cell[ 0 ] );
    EXPECT_EQ( 15, result.terrain_cell[ 2 ] );
    EXPECT_EQ( nullptr, result.direct_terrain.chunk ) << "the cell in front lies in a chunk that is not there";
    // The same block seen with every chunk there: the cell in front is known.
    const EyelineResult whole = Walk( { 0.5f, 4.5f, 0.5f }, { -1.0f / norm, 0.0f, -0.9f / norm } );
    ASSERT_EQ( &chunks_[ 3 ], whole.terrain_closest.chunk );
    // With slot 12 present, the placement cell is the cell the ray left, local (15, 4, 0) of slot
    // 12.
    EXPECT_EQ( &chunks_[ 12 ], whole.direct_terrain.chunk );
    EXPECT_EQ( 15, whole.direct_cell[ 0 ] );
    EXPECT_EQ( 0, whole.direct_cell[ 2 ] );
}

TEST_F( Eyeline, RayIntersectsTerrain2OnTheFullCube ) {
    // The full cube spans 0 .. 1 on every axis, so a ray from z 3 along -z meets its top face at
    // distance 2.
    const block_def_t *cube = CubeDefsGet( FORM_FULL_CUBE );
    struct Row {
        vec3_t origin;
        vec3_t direction;
        float distance;
        bool behind;
        const char *fault;
    } rows[] = {
        { { 0.3f, 0.6f, 3.0f }, { 0.0f, 0.0f, -1.0f }, 2.0f, false, "the near face is not the nearest" },
        { { 0.3f, 0.6f, 0.5f }, { 0.0f, 0.0f, -1.0f }, 0.5f, true, "a face seen from inside is not from behind" },
        { { 0.5f, 2.0f, 0.5f }, { 0.0f, 0.0f, -1.0f }, FLT_MAX, false, "a ray passing over the cube hits it" },
        { { 0.5f, 0.5f, -1.0f }, { 0.0f, 0.0f, -1.0f }, FLT_MAX, false, "a cube behind the origin is hit" },
    };
    for ( const Row &r : rows ) {
        int32_t face = -1;
        bool quad = false;
        bool behind = false;
        const float t =
            RayIntersectsTerrain2( &cube->envelope, &r.origin, &r.direction, &face, &quad, &behind );
        EXPECT_EQ( r.distance, t ) << r.fault;
        EXPECT_EQ( r.behind, behind ) << r.fault;
        // A face index is set only when there is a hit, and on the full cube every hit is on a
        // quad.
        EXPECT_EQ( t != FLT_MAX, face >= 0 ) << r.fault;
        EXPECT_EQ( t != FLT_MAX, quad ) << "the full cube has quads only";
    }
}

// --- What the looker points at ---------------------------------------------------------

// What a player points at: what lies behind the first solid block is not
// named in the glimpse line nor left for the hands. Houses stand on uneven
// ground, and grass grows in the gap under their floors: pointing at the
// floor once named "low grass".
TEST_F( Eyeline, NothingBehindTheFirstSolidBlockIsPointedAt ) {
    // Crates block and grass does not, the same set-up as in the slot tests.
    TriangleModel( kCrate, 0 );
    TriangleModel( kGrass, 1 );
    // Form 1 packed with rock and air makes the solid lower half a half slab, as its comment says.
    const int32_t kSlab = TR_TERRAIN_ROCK | ( 1 << 8 ) | ( TR_TERRAIN_AIR << 16 );  // the lower half, y 0 .. 0.5
    // Looking down from y 5.75, the floor's top face at y 5 is 0.75 away, and the ground's top
    // face at y 3 is 2.75 away.
    const vec3_t kDown = { 8.5f, 5.75f, 8.5f };   // over a floor at y 5, ground at y 3
    const vec3_t kAlong = { 8.5f, 4.5f, 10.5f };  // looking along -z
    struct Row {
        vec3_t eye;
        float tilt;
        int32_t block;     // at block_cell (air: none)
        int block_cell[ 3 ];
        int32_t type;      // the body looked for, level for a look from above
        vec3_t target;
        const char *glimpse;
        float hit;         // along the ray (-1: none)
        int terrain_cell[ 3 ];  // -1: no block met
        float terrain_distance;
        const char *fault;
    } rows[] = {
        { kDown, -90.0f, TR_TERRAIN_WOOD, { 8, 4, 8 }, kGrass, { 8.5f, 3.5f, 8.5f }, "", -1.0f, { 8, 4, 8 }, 0.75f,
          "the plant under the floor is named" },
        { kDown, -90.0f, TR_TERRAIN_AIR, { 8, 4, 8 }, kGrass, { 8.5f, 3.5f, 8.5f }, "grass", 2.25f, { 8, 2, 8 }, 2.75f,
          "the plant on open ground is not named" },
        { kAlong, 0.0f, TR_TERRAIN_ROCK, { 8, 4, 9 }, kCrate, { 8.5f, 4.5f, 8.5f }, "", -1.0f, { 8, 4, 9 }, 0.5f,
          "the box behind the wall is named" },
        { kAlong, 0.0f, TR_TERRAIN_ROCK, { 8, 4, 7 }, kCrate, { 8.5f, 4.5f, 8.5f }, "box", 2.0f, { 8, 4, 7 }, 2.5f,
          "the box in front of the wall is not named" },
        { kAlong, 0.0f, TR_TERRAIN_ROCK, { 8, 4, 7 }, kCrate, { 8.5f, 4.5f, 8.0f }, "box", 2.5f, { 8, 4, 7 }, 2.5f,
          "the box against the wall's face is not named" },
        { { 8.5f, 4.75f, 10.5f }, 0.0f, kSlab, { 8, 4, 9 }, kCrate, { 8.5f, 4.75f, 8.5f }, "box", 2.0f, { -1, -1, -1 },
          FLT_MAX, "the box seen over a half slab is not named" },
        { { 8.5f, 4.25f, 10.5f }, 0.0f, kSlab, { 8, 4, 9 }, kCrate, { 8.5f, 4.25f, 8.5f }, "", -1.0f, { 8, 4, 9 }, 0.5f,
          "the box behind a half slab's solid half is named" },
    };
    // Every row writes its glimpse label through the first interactive socket.
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    for ( const Row &r : rows ) {
        SCOPED_TRACE( r.fault );
        // Only the centre chunk is set back to air, because every row's blocks lie inside it.
        Fill( 16, 16, 16, 31, 31, 31, TR_TERRAIN_AIR );
        // Only the looking-down rows need ground, soil at y 2 with its top at y 3.
        if ( r.tilt < 0.0f ) {
            Block( 8, 2, 8, TR_TERRAIN_SOIL );
        }
        Block( r.block_cell[ 0 ], r.block_cell[ 1 ], r.block_cell[ 2 ], r.block );
        entity_t *looker = Looker( r.eye );
        looker->head_tilt = r.tilt;
        entity_t *target = At( r.type, CHUNK3D_SELF_SLOT, r.target );
        // The flags are replaced outright. Grass also gets the rooted flag, so that the glimpse
        // line names it.
        target->flags = ENTITY_FLAG_ALIVE | ( r.type == kGrass ? ENTITY_FLAG_ROOTED : 0 );
        target->conscious = 1;
        if ( r.tilt < 0.0f ) {
            // The triangle turned level, facing the look from above.
            target->orientation[ 0 ] = 90.0f;
            target->orientation[ 1 ] = 1.0f;
            target->orientation[ 2 ] = 0.0f;
            target->orientation[ 3 ] = 0.0f;
        }
        // The player's look, as the sensor and the hands take it.
        EyelineResult result;
        // This single call fills both the terrain fields and the entity slots. An entity hit
        // farther away than the first solid face counts as not pointed at; one exactly on the
        // face, as in the crate at z 8, still counts.
        FindPointedAtOnEyeline( hood_, looker, EYELINE_REACH, &result );
        const eyeline_entity_hit_t *hit = EyelineResultGetHit( &result );
        if ( r.hit < 0.0f ) {
            EXPECT_TRUE( EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_ANY ] ) );
            EXPECT_TRUE( EyelineHitIsEmpty( &result.hits[ EYELINE_SLOT_BLOCKING ] ) );
        } else {
            ASSERT_FALSE( EyelineHitIsEmpty( hit ) );
            EXPECT_EQ( target, NeidToEcCore( &hit->neid ) );
            EXPECT_NEAR( r.hit, hit->distance, 1e-5f );
        }
        if ( r.terrain_cell[ 0 ] < 0 ) {
            EXPECT_EQ( nullptr, result.terrain_closest.chunk );
        } else {
            ASSERT_EQ( &chunks_[ 13 ], result.terrain_closest.chunk ) << "the block in front is what is pointed at";
            for ( int a = 0; a < 3; a++ ) {
                EXPECT_EQ( r.terrain_cell[ a ], result.terrain_cell[ a ] ) << "axis " << a;
            }
        }
        // FLT_MAX is expected in the row that meets no block, because the ray over the slab's air
        // half ends after eight empty cells.
        EXPECT_EQ( r.terrain_distance, result.terrain_distance );
        // The glimpse line over the crosshair.
        const neid_t player = NeidOf( looker );
        // The label comes from the same result, so a hit that was dropped also leaves the label
        // empty.
        ASSERT_EQ( SUCCESS, ISUpdateUIElementInformation( &context_, &player, socket, &result ) );
        EXPECT_STREQ( r.glimpse,
                      MStringText( &MARRAY_AT( &socket->hud_elements, hud_element_t, HUD_ELEMENT_GLIMPSE ).label ) );
        ClearEntities();
    }
    // The centre chunk and the socket's stored eyeline are both emptied after the table.
    Fill( 16, 16, 16, 31, 31, 31, TR_TERRAIN_AIR );
    EyelineResultReset( &socket->eyeline );
}

// --- The socket ----------------------------------------------------------------------

TEST_F( Eyeline, TheSocketKeepsTheLastEyelineResult ) {
    TriangleModel( kCrate, 0 );
    // A looker at z 14 with its triangle crate at z 10 gives an entity distance of 4, and the rock
    // at z 7 has its face at 8, 6 away.
    entity_t *looker = Looker( { 8.3f, 4.6f, 14.0f } );
    At( kCrate, CHUNK3D_SELF_SLOT, { 8.0f, 4.5f, 10.0f } );
    Block( 8, 4, 7, TR_TERRAIN_ROCK );
    InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
    // A socket that no update has reached yet holds an empty any slot.
    EXPECT_TRUE( EyelineHitIsEmpty( &socket->eyeline.hits[ EYELINE_SLOT_ANY ] ) ) << "a new socket points at nothing";
    EyelineResult result;
    EyelineResultReset( &result );
    FindBlockOnEyeline( hood_, looker, &result );
    // The block walk and the entity search fill one result in turn; the block walk does not reset
    // the entity slots, and the entity search does not reset the terrain fields.
    FindEntityOnEyeline( hood_, looker, EYELINE_REACH, &result );
    const neid_t player = NeidOf( looker );
    ASSERT_EQ( SUCCESS, ISUpdateUIElementInformation( &context_, &player, socket, &result ) );
    EXPECT_EQ( 4.0f, socket->eyeline.hits[ EYELINE_SLOT_ANY ].distance );
    // Index 1 because the looker was added first and holds index 0 in the volatile list.
    EXPECT_EQ( 1, socket->eyeline.hits[ EYELINE_SLOT_ANY ].neid.entity_idx );
    EXPECT_EQ( &chunks_[ 13 ], socket->eyeline.terrain_closest.chunk );
    EXPECT_EQ( 6.0f, socket->eyeline.terrain_distance );
    // The stored result is emptied, leaving the socket as it was before this test.
    EyelineResultReset( &socket->eyeline );
}

}  // namespace
