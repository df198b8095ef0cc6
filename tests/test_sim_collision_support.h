// What the collision suites share: the block catalogue they all read, and a
// neighbourhood of 27 loaded chunks of air laid out as the simulation sees it
// (centre chunk 13, coordinates 0 to 47 on each axis, 16 blocks per chunk).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_world_generation.h"
#include "s_persistent_data_3d.h"
#include "s_sim_thread.h"
#include "test_support.h"
#include "test_world_support.h"

// Once per suite: the core, the envelope tables and the block forms' catalogue
// (given back by CubeDefsDestroy in the suite's tear-down).
inline void CollisionSuiteCreate() {
    TestCoreUp();
    EnvelopeStaticInit();
    MArrayInit( &app.blocks );
    ASSERT_EQ( CubeDefsCreate(), SUCCESS );
}

// The 27 chunks created, all air, placed around the chunk (100, 20, 100)
// in neighbourhood order; hood[ n ] points at chunks[ n ]. Each chunk is given
// back by Chunk3dDestroy.
inline void AirNeighbourhoodCreate( Chunk3d *chunks, Chunk3d **hood ) {
    for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        Chunk3d *chunk = &chunks[ n ];
        Chunk3dInit( chunk );
        ASSERT_EQ( SUCCESS, Chunk3dCreate( chunk ) );
        ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &chunk->persistent ) );
        for ( int i = 0; i < PERSISTENT_DATA_3D_BLOCKS; i++ ) {
            MARRAY_AT( &chunk->persistent.block_array, int32_t, i ) = TR_TERRAIN_AIR;
        }
        chunk->ucid = { (int16_t)( 100 + n % 3 - 1 ), (int16_t)( 20 + ( n / 3 ) % 3 - 1 ),
                        (int16_t)( 100 + n / 9 - 1 ), 0 };
        Chunk3dAddLayers( chunk, CHUNK3D_LAYERS_ALL );
        hood[ n ] = chunk;
    }
}

// One block at neighbourhood coordinates, 0 to 47 on each axis.
inline void NeighbourhoodSet( Chunk3d *const *hood, int x, int y, int z, int32_t value ) {
    Chunk3d *chunk = hood[ ( z / 16 ) * 9 + ( y / 16 ) * 3 + x / 16 ];
    MARRAY_AT( &chunk->persistent.block_array, int32_t, ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) ) = value;
}

// Every block of the box from (x0, y0, z0) to (x1, y1, z1), both corners in.
inline void NeighbourhoodFill( Chunk3d *const *hood, int x0, int y0, int z0, int x1, int y1, int z1,
                               int32_t value ) {
    for ( int y = y0; y <= y1; y++ ) {
        for ( int z = z0; z <= z1; z++ ) {
            for ( int x = x0; x <= x1; x++ ) {
                NeighbourhoodSet( hood, x, y, z, value );
            }
        }
    }
}

// The test world with the 27 chunks of air; Set and Fill take neighbourhood
// coordinates.
class AirNeighbourhoodTest : public TestWorld {
  protected:
    static void SetUpTestSuite() { CollisionSuiteCreate(); }
    static void TearDownTestSuite() { CubeDefsDestroy(); }

    void SetUp() override {
        TestWorld::SetUp();
        ASSERT_NO_FATAL_FAILURE( AirNeighbourhoodCreate( chunks_, hood_ ) );
    }

    void TearDown() override {
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            Chunk3dDestroy( &chunks_[ n ] );
        }
        TestWorld::TearDown();
    }

    void Set( int x, int y, int z, int32_t value ) { NeighbourhoodSet( hood_, x, y, z, value ); }
    void Fill( int x0, int y0, int z0, int x1, int y1, int z1, int32_t value ) {
        NeighbourhoodFill( hood_, x0, y0, z0, x1, y1, z1, value );
    }

    Chunk3d chunks_[ CHUNK3D_NEIGHBOURHOOD ];
    Chunk3d *hood_[ CHUNK3D_NEIGHBOURHOOD ];
};

inline const int32_t kCrate = 4;  // "box"
inline const int32_t kHuman = 1;
inline const bounds_t kCrateBox = { -0.5f, 0.0f, -0.5f, 0.5f, 1.0f, 0.5f };
inline const bounds_t kHumanBox = { -0.3f, 0.0f, -0.3f, 0.3f, 1.8f, 0.3f };

// 27 loaded chunks of air with ground whose top is y = 16, the centre chunk
// simulated and every chunk linked to those of the 27 around it, and the
// loaded models' boxes replaced by known ones: the crate ("box") a unit box
// on its base, the human 0.6 x 1.8 x 0.6.
class EntityNeighbourhoodTest : public AirNeighbourhoodTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( AirNeighbourhoodTest::SetUp() );
        // Each chunk's own slots, as far as the 27 reach.
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            for ( int s = 0; s < CHUNK3D_NEIGHBOURHOOD; s++ ) {
                const int x = n % 3 + s % 3 - 1, y = ( n / 3 ) % 3 + ( s / 3 ) % 3 - 1, z = n / 9 + s / 9 - 1;
                if ( x >= 0 && x < 3 && y >= 0 && y < 3 && z >= 0 && z < 3 ) {
                    chunks_[ n ].neighbourhood.data[ s ] = hood_[ x + 3 * y + 9 * z ];
                }
            }
        }
        chunks_[ 13 ].simulated_interactive_sockets_mask = 1;
        Fill( 0, 15, 0, 47, 15, 47, TR_TERRAIN_ROCK );
        shipped_human_ = *ServerModelsGetServerSubtype( kHuman, 0 );
        SetBox( kCrate, kCrateBox, std::sqrt( 0.25f + 1.0f + 0.25f ) );
        SetBox( kHuman, kHumanBox, std::sqrt( 0.09f + 3.24f + 0.09f ) );
        SetCrate( 0, 0 );
        MArrayInit( &contacts_ );
        MArrayCreate( &contacts_, (int32_t)sizeof( neid_t ), NULL );
        MArrayInit( &ignore_ );
        MArrayCreate( &ignore_, (int32_t)sizeof( entity_t * ), NULL );
    }

    void TearDown() override {
        MArrayDestroy( &contacts_ );
        MArrayDestroy( &ignore_ );
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            PersistentData3d *data = &chunks_[ n ].persistent;
            for ( MArray *list : { &data->volatile_entities, &data->stable_entities } ) {
                for ( int i = 0; i < MArraySize( list ); i++ ) {
                    // Links between the test's bodies go with them.
                    EntityEmptyLinksAndSounds( MARRAY_AT( list, entity_t *, i ) );
                    WorldEntityFree( world(), MARRAY_AT( list, entity_t *, i ) );
                }
                MArrayEmpty( list );
            }
        }
        AirNeighbourhoodTest::TearDown();
    }

    // Points a simulation context at the 27 chunks, the middle one its centre.
    void AimAtHood( simulation_thread_t *context ) const {
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            context->neighbourhood[ n ] = hood_[ n ];
        }
        context->center = hood_[ CHUNK3D_SELF_SLOT ];
    }

    // The human's boxes and radii back as the shipped model gives them, for
    // the suites that walk the real body.
    void RestoreShippedHumanBoxes() {
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
        sms->bounds_upright = shipped_human_.bounds_upright;
        sms->bounds_lying = shipped_human_.bounds_lying;
        sms->bounds_upright_extended = shipped_human_.bounds_upright_extended;
        sms->bounds_lying_extended = shipped_human_.bounds_lying_extended;
        sms->max_radius = shipped_human_.max_radius;
        sms->max_radius_extended = shipped_human_.max_radius_extended;
    }

    static void SetBox( int32_t type, const bounds_t &box, float radius ) {
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( type, 0 );
        sms->bounds_upright = box;
        sms->bounds_lying = box;
        sms->max_radius = radius;
    }
    // The crate's collision level (0 solid) and its variant's flags.
    static void SetCrate( int32_t collision_level, uint64_t flags ) {
        model_subtype_t *ms = ServerModelsGetSubtype( kCrate, 0 );
        ms->collision_level = collision_level;
        ms->flags = flags;
    }

    // The reference of a body the test added.
    neid_t NeidOf( const entity_t *entity ) {
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            for ( uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
                const MArray *entities = list == NEID_LIST_STABLE ? &chunks_[ n ].persistent.stable_entities
                                                                  : &chunks_[ n ].persistent.volatile_entities;
                for ( int i = 0; i < MArraySize( entities ); i++ ) {
                    if ( MARRAY_AT( entities, entity_t *, i ) == entity ) {
                        return neid_t{ &chunks_[ n ], i, list };
                    }
                }
            }
        }
        return neid_t{ nullptr, -1, 0 };
    }

    // An entity at neighbourhood coordinates p in its chunk's list.
    entity_t *Add( int32_t type, int32_t variant, vec3_t p, uint8_t list = NEID_LIST_VOLATILE ) {
        const int n = ( (int)p.z / 16 ) * 9 + ( (int)p.y / 16 ) * 3 + (int)p.x / 16;
        entity_t *entity = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &entity ) );
        entity->type = type;
        entity->model_variant = variant;
        entity->flags = 0;
        entity->body_position = BODY_POSITION_UPRIGHT;
        entity->orientation[ 0 ] = 0.0f;
        entity->orientation[ 1 ] = 0.0f;
        entity->orientation[ 2 ] = 1.0f;
        entity->orientation[ 3 ] = 0.0f;
        entity->position[ 0 ] = p.x - 16.0f * (float)( n % 3 );
        entity->position[ 1 ] = p.y - 16.0f * (float)( ( n / 3 ) % 3 );
        entity->position[ 2 ] = p.z - 16.0f * (float)( n / 9 );
        // A kilogram of rock at 20 degrees: a body whose step runs its heat
        // exchange must be made of something, or it burns away at once.
        MatterSetAndCalculateSecondaryData( &entity->matters.matter1, MATTER_ROCK, 1.0f, 20.0f );
        MatterSetAndCalculateSecondaryData( &entity->matters.matter2, MATTER_ROCK, 0.0f, 20.0f );
        entity->matters.mass = 1.0f;
        entity->matters.temperature = 20.0f;
        entity->matters.pending_heat = 0.0f;
        MArray *entities = list == NEID_LIST_STABLE ? &chunks_[ n ].persistent.stable_entities
                                                    : &chunks_[ n ].persistent.volatile_entities;
        EXPECT_EQ( SUCCESS, MArrayAppend( entities, &entity ) );
        return entity;
    }

    MArray contacts_;
    MArray ignore_;
    // The shipped human's variant as the world loaded it, taken before the
    // boxes above replace its own: a plain copy whose arrays are the model's
    // (read the numbers only, never give it back).
    server_model_subtype_t shipped_human_;
};
