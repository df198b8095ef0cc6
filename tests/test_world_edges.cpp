// Where the world ends, a player may still do anything: a new game, the
// shipped human carried to the last column of each of the four edges or down
// to the world's floor, facing out of the world. A fall there hurts it (and
// it bleeds ahead of its eyes, out of the world), and the shipped scrolls
// "stone bridge" and "empty sphere" reach past the edge or below the floor.
// The server goes on, the body keeps to the world, and the part of a scroll's
// volume that lies in the world is changed.
//
// Each row plays in a process of its own: a row that stopped the server would
// end the program there, and the rows after it would not be seen.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>

#include "../fuzz/hostile_scene.h"
#include "cs_quaternions.h"
#include "cs_terrain.h"
#include "s_entity_modify.h"
#include "s_persistent_data_3d.h"
#include "s_sim_terrain.h"
#include "test_scripting_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

enum class Act { kFall, kStoneBridge, kEmptySphere };

struct EdgeRow {
    const char *name;
    char edge;          // e, w, s, n: the last column toward +x, -x, +z, -z; f: the world's floor
    Act act;
    int32_t in_from_edge;  // blocks between the player's column and the last one
    float turn;         // the body's turn about y, degrees: facing out of the world
    float head_tilt;    // degrees, negative looking down
    uint32_t grows;     // the block word the scroll makes more of in the world (0: none asked)
};

const uint32_t kRock = TR_TERRAIN_ROCK;
const uint32_t kAir = TR_TERRAIN_AIR;

// Facing -z unturned: a turn of -90 faces +x, 90 faces -x, 180 faces +z.
const EdgeRow kRows[] = {
    { "a fall on the last column toward +x", 'e', Act::kFall, 0, -90.0f, 0.0f, 0 },
    { "a fall on the last column toward -x", 'w', Act::kFall, 0, 90.0f, 0.0f, 0 },
    { "a fall on the last column toward +z", 's', Act::kFall, 0, 180.0f, 0.0f, 0 },
    { "a fall on the last column toward -z", 'n', Act::kFall, 0, 0.0f, 0.0f, 0 },
    { "stone bridge toward +x", 'e', Act::kStoneBridge, 2, -90.0f, 0.0f, kRock },
    { "stone bridge toward -x", 'w', Act::kStoneBridge, 2, 90.0f, 0.0f, kRock },
    { "stone bridge toward +z", 's', Act::kStoneBridge, 2, 180.0f, 0.0f, kRock },
    { "stone bridge toward -z", 'n', Act::kStoneBridge, 2, 0.0f, 0.0f, kRock },
    { "stone bridge looking down at the floor", 'f', Act::kStoneBridge, 0, 0.0f, -90.0f, 0 },
    // The land falls away toward the east rim at the spawn's row: the
    // sphere there holds only air.
    { "empty sphere toward +x", 'e', Act::kEmptySphere, 3, -90.0f, -45.0f, 0 },
    { "empty sphere toward -x", 'w', Act::kEmptySphere, 3, 90.0f, -45.0f, kAir },
    { "empty sphere toward +z", 's', Act::kEmptySphere, 3, 180.0f, -45.0f, kAir },
    { "empty sphere toward -z", 'n', Act::kEmptySphere, 3, 0.0f, -45.0f, kAir },
    { "empty sphere looking down at the floor", 'f', Act::kEmptySphere, 0, 0.0f, -20.0f, kAir },
};

class WorldEdges : public ScriptingWorld {
  protected:
    // The player joined at the row's place in a new game, turned out of the
    // world.
    void JoinAt( const EdgeRow &row ) {
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        socket->state = IS_STATE_CONNECTED;
        ASSERT_EQ( SUCCESS, ServerLoadOrNewOrRespawn( SERVER_LOAD_NEW_GAME ) ) << ErrorText();
        const int32_t last_x = world()->chunks_x[ 0 ] * CHUNK_XS - 1;
        const int32_t last_z = world()->chunks_z[ 0 ] * CHUNK_ZS - 1;
        int32_t x = SERVER_SPAWN_BLOCK_X;
        int32_t z = SERVER_SPAWN_BLOCK_Z;
        switch ( row.edge ) {
            case 'e': x = last_x - row.in_from_edge; break;
            case 'w': x = row.in_from_edge; break;
            case 's': z = last_z - row.in_from_edge; break;
            case 'n': z = row.in_from_edge; break;
            default: break;
        }
        ASSERT_EQ( SUCCESS, HostileJoin( socket, x, z, row.edge == 'f' ? 'f' : '0' ) ) << ErrorText();
        ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) ) << "no body at the place";
        socket_ = socket;
        entity_t *body = Body( socket );
        body->orientation[ 0 ] = row.turn;
        body->orientation[ 1 ] = 0.0f;
        body->orientation[ 2 ] = 1.0f;
        body->orientation[ 3 ] = 0.0f;
        body->head_tilt = row.head_tilt;
        if ( row.edge == 'f' ) {
            // Down on the lowest cell of the world.
            ASSERT_EQ( 0, socket->monster_neid.chunk->ucid.cy );
            body->position[ 1 ] = 0.25f;
            EntityIndexNoteMoved( &socket->monster_neid );
        }
        // The way the body faces leads out of the world.
        const angle_axis_t orientation = { body->orientation[ 0 ], { 0.0f, 1.0f, 0.0f } };
        const vec3_t ahead = { 0.0f, 0.0f, -1.0f };
        vec3_t out;
        Vec3RotateByAngleAxis( &orientation, &ahead, &out );
        const float outward = row.edge == 'e' ? out.x : row.edge == 'w' ? -out.x : row.edge == 's' ? out.z
                                                       : row.edge == 'n' ? -out.z : 1.0f;
        ASSERT_GT( outward, 0.99f ) << "the body does not face out of the world";
    }

    // How many blocks of the word the player's context holds.
    int64_t BlocksOf( uint32_t word ) {
        int64_t count = 0;
        for ( const Chunk3d *chunk : socket_->active_context_p->chunks ) {
            const uint32_t *blocks = chunk != nullptr ? PersistentData3dBlocks( &chunk->persistent ) : nullptr;
            for ( int32_t i = 0; blocks != nullptr && i < CHUNK_XS * CHUNK_XS * CHUNK_XS; i++ ) {
                count += blocks[ i ] == word;
            }
        }
        return count;
    }

    // The passes of the game, each one checked: the server must go on.
    void Passes( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        }
    }

    void Play( const EdgeRow &row ) {
        ASSERT_NO_FATAL_FAILURE( JoinAt( row ) );
        entity_t *body = Body( socket_ );
        if ( row.act == Act::kFall ) {
            // Eight blocks up, then down onto the last column.
            body->position[ 1 ] += 8.0f;
            EntityIndexNoteMoved( &socket_->monster_neid );
            int32_t pass = 0;
            for ( ; pass < 400 && Body( socket_ )->damaged == 0; pass++ ) {
                ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
            }
            ASSERT_GT( Body( socket_ )->damaged, 0 ) << "the fall did not hurt the body";
            // The blood's own steps come in the passes after the hurt.
            ASSERT_NO_FATAL_FAILURE( Passes( 20 ) );
        } else {
            const char *name = row.act == Act::kStoneBridge ? "stone bridge" : "empty sphere";
            TestText source( TestReadFile( TestSourceDir() + "/data/scripts/scrolls/" + name + ".sigil" ) );
            MString error;
            MStringInit( &error );
            const neid_t caster = socket_->monster_neid;
            ASSERT_EQ( SUCCESS, EntityModifyAppendScriptMultiline( &caster, &source, &error ) ) << ErrorText();
            EXPECT_STREQ( "", MStringText( &error ) );
            MStringDestroy( &error );
            const int64_t before = row.grows != 0 ? BlocksOf( row.grows ) : 0;
            const int32_t threads = Threads( socket_ );
            EXPECT_EQ( "", Type( socket_, name ) );
            // The volume is changed in the spell's first step; water the
            // sphere empties flows back in the steps after.
            ASSERT_NO_FATAL_FAILURE( Passes( 1 ) );
            if ( row.grows != 0 ) {
                EXPECT_GT( BlocksOf( row.grows ), before ) << "the part of the volume in the world was not changed";
            }
            ASSERT_NO_FATAL_FAILURE( Passes( 8 ) );
            EXPECT_EQ( threads, Threads( socket_ ) ) << "the scroll's spell did not end";
        }
        // The body keeps to the world.
        EXPECT_TRUE( UcidIsInWorld( world(), &socket_->monster_neid.chunk->ucid ) );
    }

    InteractiveSocket *socket_ = nullptr;
};

// A row's process ends with its failures told where the parent reads them
// (a death test shows only the child's error output): 0 when there were none.
[[noreturn]] void EndRow() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for ( int32_t i = 0; i < result->total_part_count(); i++ ) {
        const ::testing::TestPartResult &part = result->GetTestPartResult( i );
        if ( part.failed() ) {
            fprintf( stderr, "%s:%d: %s\n", part.file_name() != nullptr ? part.file_name() : "?", part.line_number(),
                     part.message() );
        }
    }
    fflush( stdout );
    fflush( stderr );
    _exit( ::testing::Test::HasFailure() ? 3 : 0 );
}

TEST_F( WorldEdges, NothingAPlayerDoesWhereTheWorldEndsStopsTheServer ) {
    for ( const EdgeRow &row : kRows ) {
        EXPECT_EXIT(
            {
                Play( row );
                EndRow();
            },
            ::testing::ExitedWithCode( 0 ), "^$" )
            << row.name;
    }
}

}  // namespace
