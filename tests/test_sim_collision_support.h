// What the collision suites share: the block catalogue they all read, and a
// neighbourhood of 27 loaded chunks of air laid out as the simulation sees it
// (centre chunk 13, coordinates 0 to 47 on each axis, 16 blocks per chunk).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "cs_cube_manipulation.h"
#include "cs_envelope.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "s_chunk_3d.h"
#include "s_persistent_data_3d.h"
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
