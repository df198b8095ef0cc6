// The camera eye for the three camera modes and the underwater test of a
// point against the client's chunk window: pure data and arithmetic, no GL.
// Expected eyes are worked out by hand (or, for the composed rotation, from
// rotation matrices rather than quaternions).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "c_camera.h"
#include "c_client_world.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "test_support.h"

namespace {

class CameraTest : public CoreTest {};

// A visible entity record as the client keeps it: position already in the
// drawing frame, rotation as angle and axis, the head pitch.
entity_record_t Record( const float position[ 3 ], const float rotation[ 4 ], float pitch, int32_t index ) {
    entity_record_t record;
    memset( &record, 0, sizeof( record ) );
    memcpy( record.bytes + 0, position, 12 );
    memcpy( record.bytes + 12, rotation, 16 );
    memcpy( record.bytes + 28, &pitch, 4 );
    memcpy( record.bytes + ENTITY_RECORD_EID_INDEX, &index, 4 );
    return record;
}

struct EyeCase {
    const char *name;
    float rotation[ 4 ];  // the entity's: angle, axis
    float pitch;
    float offset[ 3 ];
    int32_t mode;
    float free_angles[ 3 ];  // yaw, pitch, roll
    float position[ 3 ];     // expected
    float angle;             // expected
    float axis[ 3 ];         // expected
};

// Each row sets up the viewer afresh and reads the eye once. In the orbit rows the eye is the
// entity position (10, 20, 30) plus the offset, raised by 10·sin 45 = 7.0710678 and drawn back
// along +z by 10·cos 45. That gives (10, 28.5710678, 37.0710678), with the look turned -45 about
// x.
TEST_F( CameraTest, EyeFollowsTheCameraMode ) {
    // One component of the unit axis (1, 1, -1) / sqrt 3, which the free yaw 90 then pitch 90 row
    // expects at an angle of 120.
    const float s3 = 0.57735027f;  // 1 / sqrt( 3 )
    // In the turned rows, the offset (1, 1.5, 0) turned 90 about y becomes (0, 1.5, -1), so the
    // first-person eye is at (10, 21.5, 29).
    const EyeCase cases[] = {
        { "first person: the offset added, no turn", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FIRST_PERSON,
          {}, { 10, 21.5f, 30 }, 0, { 1, 0, 0 } },
        { "orbit 10 at 45: raised and drawn back, looking down 45", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 },
          CAMERA_MODE_ORBIT, {}, { 10, 28.5710678f, 37.0710678f }, -45, { 1, 0, 0 } },
        { "free, all angles 0: no turn about (1, 0, 0)", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FREE,
          { 0, 0, 0 }, { 1, 2, 3 }, 0, { 1, 0, 0 } },
        { "free yaw 90: about y", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FREE, { 90, 0, 0 }, { 1, 2, 3 },
          90, { 0, 1, 0 } },
        { "free pitch 90: about x", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FREE, { 0, 90, 0 }, { 1, 2, 3 },
          90, { 1, 0, 0 } },
        { "free roll 90: about z", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FREE, { 0, 0, 90 }, { 1, 2, 3 },
          90, { 0, 0, 1 } },
        { "free yaw 90 then pitch 90: Ry Rx, not Rx Ry", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, CAMERA_MODE_FREE,
          { 90, 90, 0 }, { 1, 2, 3 }, 120, { s3, s3, -s3 } },
        { "first person turned 90 about y, pitch 30: offset turned, pitch composed after the turn",
          { 90, 0, 1, 0 }, 30, { 1, 1.5f, 0 }, CAMERA_MODE_FIRST_PERSON, {}, { 10, 21.5f, 29 }, 93.8409657f,
          { 0.2505628f, 0.9351131f, -0.2505628f } },
        { "orbit keeps the turned offset, drops the entity's turn", { 90, 0, 1, 0 }, 30, { 1, 1.5f, 0 },
          CAMERA_MODE_ORBIT, {}, { 10, 28.5710678f, 36.0710678f }, -45, { 1, 0, 0 } },
        { "an unknown mode is first person", { 0, 0, 1, 0 }, 0, { 0, 1.5f, 0 }, 7, {}, { 10, 21.5f, 30 }, 0,
          { 1, 0, 0 } },
    };
    for ( const EyeCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // The chunk lists are created anew for each row and destroyed at its end, so no record
        // from an earlier row can be read.
        ClientEntitiesInit();
        ASSERT_EQ( SUCCESS, ClientEntitiesCreate( 3 ) );
        // The viewer is the second record of slot 1: a wrong slot or
        // position reads the decoy.
        const float decoy_position[ 3 ] = { -50, -60, -70 };
        const float decoy_rotation[ 4 ] = { 45, 1, 0, 0 };
        const float position[ 3 ] = { 10, 20, 30 };
        const entity_record_t decoy = Record( decoy_position, decoy_rotation, 10, 1 );
        const entity_record_t viewer = Record( position, c.rotation, c.pitch, 2 );
        // The decoy fills slot 0 and the first position of slot 1, so only own_slot 1 with
        // own_position 1 reaches the viewer.
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 0 )->list_volatile, &decoy ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 1 )->list_volatile, &decoy ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 1 )->list_volatile, &viewer ) );
        client_entities.own_slot = 1;
        client_entities.own_position = 1;
        memcpy( client_entities.eye_offset, c.offset, sizeof( c.offset ) );
        client.camera_mode = c.mode;
        // The orbit distance of 10 and angle of 45 are the numbers the orbit rows' expected eyes
        // are worked from.
        client.orbit_distance = 10.0f;
        client.orbit_angle = 45.0f;
        client.free_camera_yaw = c.free_angles[ 0 ];
        client.free_camera_pitch = c.free_angles[ 1 ];
        client.free_camera_roll = c.free_angles[ 2 ];
        // The free rows expect exactly this position, so in free mode the entity position and the
        // eye offset play no part.
        client.free_camera_position[ 0 ] = 1;
        client.free_camera_position[ 1 ] = 2;
        client.free_camera_position[ 2 ] = 3;

        camera_eye_t eye;
        ClientCameraGetEye( &eye );
        // Positions and axis components are held to 1e-4, the angle in degrees to 1e-3.
        EXPECT_NEAR( c.position[ 0 ], eye.position.x, 1e-4 );
        EXPECT_NEAR( c.position[ 1 ], eye.position.y, 1e-4 );
        EXPECT_NEAR( c.position[ 2 ], eye.position.z, 1e-4 );
        EXPECT_NEAR( c.angle, eye.rotation.angle, 1e-3 );
        EXPECT_NEAR( c.axis[ 0 ], eye.rotation.axis.x, 1e-4 );
        EXPECT_NEAR( c.axis[ 1 ], eye.rotation.axis.y, 1e-4 );
        EXPECT_NEAR( c.axis[ 2 ], eye.rotation.axis.z, 1e-4 );
        ClientEntitiesDestroy();
    }
}

// The window: radius 1 and hysteresis 1 on every axis around chunk (0, 0, 0),
// so chunks -2 .. 2 have slots. The drawing frame puts chunk c of the window
// at frame chunk c + 1 (the visible radius): frame chunks -1 .. 3.
class UnderwaterTest : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Each slot's status word is cleared to 0 after creation, so every chunk of the window
        // starts out holding data.
        ClientWorldInit( &client_world );
        const int32_t hysteresis[ 3 ] = { 1, 1, 1 };
        const int32_t radius[ 3 ] = { 1, 1, 1 };
        ASSERT_EQ( SUCCESS, ClientWorldChunksCreate( &client_world, hysteresis, radius ) );
        for ( int32_t slot = 0; slot < client_world.slot_count; slot++ ) {
            ClientWorldStatusSet( &client_world, slot, 0 );
        }
    }
    void TearDown() override { ClientWorldDestroy( &client_world ); }

    // The block values of the chunk at frame chunk (x, y, z).
    int32_t *FrameChunk( int32_t x, int32_t y, int32_t z, int32_t *slot_out = nullptr ) {
        // Frame chunk c is window chunk c - 1 at level 0; for example frame chunk -1 is window
        // chunk -2, the lowest that has a slot.
        const int32_t slot = ClientWorldReceiverSlot( &client_world, x - 1, y - 1, z - 1, 0 );
        // A negative slot means the frame chunk lies outside -1 .. 3 on some axis, and the row's
        // set-up is wrong.
        EXPECT_GE( slot, 0 );
        if ( slot_out != nullptr ) {
            *slot_out = slot;
        }
        return ClientWorldChunkBlocks( &client_world, slot );
    }
};

// A row of the water table: one block value written at a local block of one frame chunk, then a
// point tested. The expected result is 0 for in water and 1 for out of water.
struct WaterCase {
    const char *name;
    float point[ 3 ];
    int32_t chunk[ 3 ];  // frame chunk of the one block set
    int32_t local[ 3 ];  // its block inside the chunk
    int32_t value;
    bool no_data;  // the chunk has no block data
    int32_t expected;
};

TEST_F( UnderwaterTest, OnlyAWholeWaterBlockOfTheWindowCountsAsWater ) {
    // NaN and the infinities must land on no chunk of the window and give 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const WaterCase cases[] = {
        { "(-0.5, .5, .5) is block -1 of chunk -1, local x 15", { -0.5f, 0.5f, 0.5f }, { -1, 0, 0 }, { 15, 0, 0 }, 2,
          false, 0 },
        { "(-0.5, .5, .5) is not block 0 (truncation)", { -0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false,
          1 },
        { "(-0.5, .5, .5) is not local x 0 of chunk -1", { -0.5f, 0.5f, 0.5f }, { -1, 0, 0 }, { 0, 0, 0 }, 2, false,
          1 },
        { "a point inside a water block", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 0 },
        { "local y steps by 16, z by 256", { 17.25f, 3.9f, 31.0f }, { 1, 0, 1 }, { 1, 3, 15 }, 2, false, 0 },
        { "-16 is block -16 of chunk -1 (local 0); -0.001 block -1 (local 15)", { -16.0f, -0.001f, 3.5f },
          { -1, -1, 0 }, { 0, 15, 3 }, 2, false, 0 },
        { "air", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 1, false, 1 },
        { "water with form 5", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2 | ( 5 << 8 ), false, 1 },
        { "water with a second material", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2 | ( 3 << 16 ), false,
          1 },
        { "water with the high byte set is not exactly 2", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 },
          2 | ( 1 << 24 ), false, 1 },
        { "a chunk without data is air", { 0.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, true, 1 },
        { "outside the window", { 64.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "frame chunk 65536 does not wrap onto chunk 0", { 1048576.5f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2,
          false, 1 },
        { "NaN", { nan, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "+infinity", { 0.5f, inf, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "-infinity", { 0.5f, 0.5f, -inf }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "beyond int32 above", { 3e9f, 0.5f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "beyond int32 below", { 0.5f, -3e9f, 0.5f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
        { "far beyond", { 0.5f, 0.5f, 1e38f }, { 0, 0, 0 }, { 0, 0, 0 }, 2, false, 1 },
    };
    // The point maps to blocks by floor, so -0.5 is block -1, chunk -1, local 15, never block 0.
    // The point 64.5 is frame chunk 4, just past the window. The point 1048576.5 is chunk 65536,
    // whose low 16 bits would be 0 if chunk coordinates were masked.
    for ( const WaterCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // Every block air again, every chunk with data.
        for ( int32_t slot = 0; slot < client_world.slot_count; slot++ ) {
            int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
            for ( int32_t b = 0; b < CLIENT_CHUNK_BLOCKS; b++ ) {
                blocks[ b ] = 1;
            }
            ClientWorldStatusSet( &client_world, slot, 0 );
        }
        int32_t slot = -1;
        int32_t *blocks = FrameChunk( c.chunk[ 0 ], c.chunk[ 1 ], c.chunk[ 2 ], &slot );
        // Blocks run x first, then y by 16, then z by 256. The point (17.25, 3.9, 31.0) is blocks
        // (17, 3, 31): frame chunk (1, 0, 1), local (1, 3, 15), index 1 + 48 + 3840 = 3889.
        blocks[ c.local[ 0 ] + 16 * c.local[ 1 ] + 256 * c.local[ 2 ] ] = c.value;
        if ( c.no_data ) {
            // With the no-data mark, the water value written at 375 stays in the block array but
            // must be read as air.
            ClientWorldStatusSet( &client_world, slot, CHUNK_STATUS_NO_DATA );
        }
        // Only the value exactly 2 counts as water. Any bit above the low byte, such as form 5 at
        // bit 8 or a second material at bit 16, makes the result 1.
        EXPECT_EQ( c.expected, CameraIsOutOfWater( c.point[ 0 ], c.point[ 1 ], c.point[ 2 ] ) );
    }
}

// Only ClientWorldInit runs here and no chunks are created, so there is no window for any point to
// fall into.
TEST_F( CameraTest, WithoutAWindowEveryPointIsOutOfWater ) {
    ClientWorldInit( &client_world );
    EXPECT_EQ( 1, CameraIsOutOfWater( 0.5f, 0.5f, 0.5f ) );
}

}  // namespace
