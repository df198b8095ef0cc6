// A player crossing the world in a straight line, pass after pass, while the
// real saver thread generates the chunks ahead and saves those left behind;
// and a new game's player walking into the house north of the spawn and out.
// Run under ThreadSanitizer too: the simulation pass and the saver's entity
// generation (which looks at the entity lists of loaded neighbours) must
// never touch the same lists at once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cs_terrain.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_sim_walking.h"
#include "test_world_support.h"

namespace {

class WorldWalk : public TestWorld {};

TEST_F( WorldWalk, APlayerCrossesChunksWhileTheSaverWorksBehindAndAhead ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    entity_t *walker = NeidToEcCore( &socket->monster_neid );
    const ucid_t start = socket->monster_neid.chunk->ucid;
    // Up over the trees first, then straight on along +x: the body glides
    // (no weight, nothing to brake it in the air) as fast as a run.
    walker->gravity = 0;
    for ( int32_t pass = 0; pass < 360; pass++ ) {
        walker->speed[ 0 ] = pass < 40 ? 0.0f : 0.3f;
        walker->speed[ 1 ] = pass < 40 ? 0.25f : 0.0f;
        walker->speed[ 2 ] = 0.0f;
        // Each move of the context hands the saver the chunks left behind
        // (saved and unloaded) and the new ones ahead, and goes on without
        // waiting for it.
        ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
        ASSERT_FALSE( GameSaverFailed() );
    }
    const ucid_t end = socket->monster_neid.chunk->ucid;
    EXPECT_GE( end.cx, start.cx + 5 ) << "96 blocks along x: the context moved five times or more";
    EXPECT_EQ( start.cz, end.cz ) << "a straight line";
    EXPECT_TRUE( UcidIsEqual( &end, &socket->active_context_p->center_ucid ) );
    GameSaverWaitIdle();
}

// The block at global block (x, y, z) of a loaded chunk; -1 when its chunk
// is not loaded.
int64_t BlockAt( int32_t x, int32_t y, int32_t z ) {
    const ucid_t ucid = { (int16_t)( x >> 4 ), (int16_t)( y >> 4 ), (int16_t)( z >> 4 ), 0 };
    Chunk3d *chunk = nullptr;
    if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, CHUNK3D_LAYER_TERRAIN, TIMESTAMP_INVALID ) !=
             SUCCESS ||
         chunk == nullptr ) {
        return -1;
    }
    return (int64_t)PersistentData3dBlocks( &chunk->persistent )[ ( x & 15 ) + 16 * ( y & 15 ) + 256 * ( z & 15 ) ];
}

// Where a body stands, in global blocks.
vec3_t GlobalPosition( const neid_t *neid ) {
    const entity_t *e = NeidToEcCore( neid );
    const ucid_t &u = neid->chunk->ucid;
    return vec3_t{ 16.0f * (float)u.cx + e->position[ 0 ], 16.0f * (float)u.cy + e->position[ 1 ],
                   16.0f * (float)u.cz + e->position[ 2 ] };
}

// A new game's player walks into the house north of the spawn as a player
// would, W held and the mouse turning toward the next mark, pass after pass:
// from the ground up the stairs that climb along the house's south wall, onto
// the landing, through the door (a threshold half a block above the landing,
// frame sides half blocks) into the room, and out again onto the landing,
// never jumping. The house stands as its template lays it out, its origin at
// block (2031, its floor, 2010) (the house of the new world's centre column,
// see the template's box at x 2027 .. 2047, z 2006 .. 2022 with 4 blocks of
// margin): the door at template (6, 1 .. 2, 6), the landing a lower half
// block at y 0, z 7 .. 8, x 6 .. 7 with the stairs going down west from x 5,
// or x 5 .. 6 with them going down east from x 7.
TEST_F( WorldWalk, APlayerWalksUpTheHousesStairsThroughItsDoorAndOutAgain ) {
    const int32_t ox = 2031;
    const int32_t oz = 2010;
    const int32_t threshold = TR_TERRAIN_WOOD | 46 << 8 | TR_TERRAIN_WHITESTONE << 16;
    const int32_t landing = TR_TERRAIN_WOOD | 1 << 8 | TR_TERRAIN_AIR << 16;
    // First at the foot of the western stairs; the blocks then say which.
    InteractiveSocket *socket = AddPlayer( ox - 1, oz + 7 );
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    int32_t floor = -1;
    for ( int32_t y = 0; y < 1024 && floor < 0; y++ ) {
        if ( BlockAt( ox + 6, y, oz + 6 ) == threshold && BlockAt( ox + 6, y + 1, oz + 6 ) == TR_TERRAIN_AIR ) {
            floor = y;
        }
    }
    ASSERT_GE( floor, 0 ) << "no door's threshold at the house's door";
    const bool west = BlockAt( ox + 7, floor, oz + 7 ) == landing;
    ASSERT_TRUE( west || BlockAt( ox + 5, floor, oz + 7 ) == landing ) << "no landing before the door";
    if ( !west ) {
        ReleasePlayers();
        socket = AddPlayer( ox + 13, oz + 7 );
        ASSERT_NE( nullptr, socket );
        Step( 1 );
    }
    // The marks: the foot of the stairs on the ground; the landing's side by
    // the wall, up the stairs at a slant toward the wall; its far side; the
    // room, through the door a little off its middle (the way there crosses
    // the doorway 0.13 off it); the landing again, out of the door as far
    // off its middle the other way round.
    const float door_x = (float)ox + 6.5f;
    const float aside = west ? 1.0f : -1.0f;  // toward the landing's free half
    struct Mark {
        const char *name;
        float x, z;
        float soles;  // the top the soles stand on there, above the house's floor
    };
    const Mark marks[] = {
        { "the foot of the stairs", west ? (float)ox - 0.5f : (float)ox + 13.5f, (float)oz + 8.4f, -99.0f },
        { "the landing, up the stairs at a slant toward the wall", door_x + 0.3f * aside, (float)oz + 7.4f, 0.5f },
        { "the landing's far side", door_x + 0.3f * aside, (float)oz + 8.6f, 0.5f },
        { "the room, through the door", door_x - 0.15f * aside, (float)oz + 3.0f, 1.0f },
        { "the landing again, out of the door", door_x + 0.3f * aside, (float)oz + 8.4f, 0.5f },
    };
    const float lowest = ServerModelsGetServerSubtype( 1, 0 )->bounds_upright.min_y;
    socket->motion_enabled = 1;
    for ( const Mark &mark : marks ) {
        bool there = false;
        float closest = 1e9f;
        for ( int32_t pass = 0; pass < 1200 && !there; pass++ ) {
            ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) );
            const entity_t *body = NeidToEcCore( &socket->monster_neid );
            const vec3_t p = GlobalPosition( &socket->monster_neid );
            const float dx = mark.x - p.x;
            const float dz = mark.z - p.z;
            const float distance = std::sqrt( dx * dx + dz * dz );
            closest = std::fmin( closest, distance );
            if ( distance < 0.25f ) {
                there = true;
                break;
            }
            // Facing yaw a (about +y) the body walks toward (-sin a, -cos a).
            const float yaw = body->orientation[ 0 ] * body->orientation[ 2 ];
            float turn = std::atan2( -dx, -dz ) * 180.0f / 3.14159265f - yaw;
            turn -= 360.0f * std::round( turn / 360.0f );
            socket->yaw_delta = std::fmax( -10.0f, std::fmin( 10.0f, turn ) );
            // Slow down near the mark, so that it is not walked past.
            const bool walks = std::fabs( turn ) < 60.0f && ( distance > 0.6f || pass % 2 == 0 );
            socket->motion_flags = walks ? MOTION_FORWARD : 0;
            ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
            ASSERT_FALSE( GameSaverFailed() );
        }
        // Standing still a moment: a body that stepped down lands.
        socket->motion_flags = 0;
        ASSERT_NO_FATAL_FAILURE( Step( 20 ) );
        const vec3_t p = GlobalPosition( &socket->monster_neid );
        EXPECT_TRUE( there ) << mark.name << ": stopped at " << p.x << ", " << p.y << ", " << p.z << " ("
                             << closest << " from the mark at its closest)";
        if ( mark.soles > -99.0f ) {
            // Up there, on the block's top or on something lying on it (a
            // stone, a branch), not a step below.
            EXPECT_GE( p.y + lowest, (float)floor + mark.soles - 0.01f ) << mark.name << ": the soles' height";
            EXPECT_LT( p.y + lowest, (float)floor + mark.soles + 0.45f ) << mark.name << ": the soles' height";
        }
        if ( !there ) {
            break;
        }
    }
    socket->motion_flags = 0;
    GameSaverWaitIdle();
}

}  // namespace
