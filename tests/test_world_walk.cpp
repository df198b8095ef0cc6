// A player crossing the world in a straight line, pass after pass, while the
// real saver thread generates the chunks ahead and saves those left behind;
// and a new game's player walking into the house north of the spawn and out,
// pointing from its room at the grass under its floor, and reaching from
// the room's floor for the house's book.
// Run under ThreadSanitizer too: the simulation pass and the saver's entity
// generation (which looks at the entity lists of loaded neighbours) must
// never touch the same lists at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_is_specific.h"
#include "s_entity_server_model.h"
#include "s_entity_link.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_persistent_data_3d.h"
#include "s_sim_collision.h"
#include "s_sim_living.h"
#include "s_sim_walking.h"
#include "s_sim_hands.h"
#include "s_vision.h"
#include "s_vm_item_handling.h"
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

// Stands a body kept in chunk u at global place (x, y, z), upright, facing
// yaw degrees about +y.
void PlaceBody( entity_t *body, const ucid_t &u, float x, float y, float z, float yaw ) {
    body->position[ 0 ] = x - 16.0f * (float)u.cx;
    body->position[ 1 ] = y - 16.0f * (float)u.cy;
    body->position[ 2 ] = z - 16.0f * (float)u.cz;
    body->orientation[ 0 ] = yaw;
    body->orientation[ 1 ] = 0.0f;
    body->orientation[ 2 ] = 1.0f;
    body->orientation[ 3 ] = 0.0f;
}

// Standing in the house, the player points at each plant that grows in the
// gap under its floor (the house stands on lower ground there): the line
// meets the floor first, and no plant is pointed at. Houses once named the
// grass under their floors.
void PointAtThePlantsUnderTheFloor( InteractiveSocket *socket, int32_t floor ) {
    entity_t *body = NeidToEcCore( &socket->monster_neid );
    const vec3_t p = GlobalPosition( &socket->monster_neid );
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &socket->monster_neid.chunk->ucid, hood );
    int32_t on_the_line = 0;
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        if ( hood[ n ] == nullptr ) {
            continue;
        }
        const ucid_t &u = hood[ n ]->ucid;
        for ( MArray *list : { &hood[ n ]->persistent.volatile_entities, &hood[ n ]->persistent.stable_entities } ) {
            for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                const entity_t *plant = MARRAY_AT( list, entity_t *, i );
                const float gx = 16.0f * (float)u.cx + plant->position[ 0 ];
                const float gy = 16.0f * (float)u.cy + plant->position[ 1 ];
                const float gz = 16.0f * (float)u.cz + plant->position[ 2 ];
                if ( !( plant->flags & ENTITY_FLAG_ROOTED ) || gy >= (float)floor || gy < (float)floor - 4.0f ||
                     std::fabs( gx - p.x ) > 4.0f || std::fabs( gz - p.z ) > 4.0f ||
                     TR_BLOCK_MATERIAL( (uint32_t)BlockAt( (int32_t)std::floor( gx ), floor,
                                                           (int32_t)std::floor( gz ) ) ) < TR_TERRAIN_ROCK ) {
                    continue;
                }
                // The eye turned and tilted toward the plant's foot.
                const float eye_y = p.y + body->eye[ 1 ];
                const float dx = gx - p.x, dy = gy + 0.05f - eye_y, dz = gz - p.z;
                body->orientation[ 0 ] = std::atan2( -dx, -dz ) * 180.0f / 3.14159265f;
                body->orientation[ 1 ] = 0.0f;
                body->orientation[ 2 ] = 1.0f;
                body->orientation[ 3 ] = 0.0f;
                body->head_tilt = std::atan2( dy, std::sqrt( dx * dx + dz * dz ) ) * 180.0f / 3.14159265f;
                // The plant is on the line: the search for bodies alone meets it.
                EyelineResult bodies;
                EyelineResultReset( &bodies );
                FindEntityOnEyeline( hood, body, EYELINE_REACH, &bodies );
                const eyeline_entity_hit_t *met = &bodies.hits[ EYELINE_SLOT_ANY ];
                if ( EyelineHitIsEmpty( met ) || NeidToEcCore( &met->neid ) != plant ) {
                    continue;
                }
                on_the_line++;
                EyelineResult look;
                FindPointedAtOnEyeline( hood, body, EYELINE_REACH, &look );
                EXPECT_TRUE( EyelineHitIsEmpty( EyelineResultGetHit( &look ) ) )
                    << EntityGetName( plant ) << " under the floor at " << gx << ", " << gy << ", " << gz
                    << " is pointed at through it";
                EXPECT_LT( look.terrain_distance, met->distance ) << "the floor comes first";
            }
        }
    }
    EXPECT_GT( on_the_line, 0 ) << "no plant under the floor within reach of the room";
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
        if ( std::string( mark.name ) == "the room, through the door" ) {
            ASSERT_NO_FATAL_FAILURE( PointAtThePlantsUnderTheFloor( socket, floor ) );
        }
    }
    socket->motion_flags = 0;
    GameSaverWaitIdle();
}


// Every body in the neighbourhood of chunk u, each list first to last;
// visit( neid, body ) returns false to stop.
template <typename Visit>
void VisitBodiesAround( const ucid_t &u, Visit visit ) {
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &u, hood );
    for ( int32_t n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
        for ( const uint8_t list : { (uint8_t)NEID_LIST_VOLATILE, (uint8_t)NEID_LIST_STABLE } ) {
            if ( hood[ n ] == nullptr ) {
                continue;
            }
            const MArray *entities = list == NEID_LIST_STABLE ? &hood[ n ]->persistent.stable_entities
                                                              : &hood[ n ]->persistent.volatile_entities;
            for ( int32_t i = 0; i < MArraySize( entities ); i++ ) {
                if ( !visit( neid_t{ hood[ n ], i, list }, MARRAY_AT( entities, entity_t *, i ) ) ) {
                    return;
                }
            }
        }
    }
}

// The book, the house's loot.
const int32_t kBook = 29;

// The books in the neighbourhood of chunk u lying within a block and a half
// of global (x, z), each list first to last.
std::vector<neid_t> BooksNear( const ucid_t &u, float x, float z ) {
    std::vector<neid_t> books;
    VisitBodiesAround( u, [ & ]( const neid_t &neid, const entity_t *e ) {
        const vec3_t at = GlobalPosition( &neid );
        if ( e->type == kBook && std::fabs( at.x - x ) < 1.5f && std::fabs( at.z - z ) < 1.5f ) {
            books.push_back( neid );
        }
        return true;
    } );
    return books;
}

// The degrees the body turned about +y since its yaw was yaw_before,
// taken the short way round.
float YawTurned( const entity_t *body, float yaw_before ) {
    const float turned = body->orientation[ 0 ] * body->orientation[ 2 ] - yaw_before;
    return turned - 360.0f * std::round( turned / 360.0f );
}

// How far the shipped human's box corners (0.43 from its middle) sweep in
// a turn of that many degrees.
float CornerSweep( float turned ) { return 0.43f * std::fabs( turned ) * 3.14159265f / 180.0f; }

// Whether the body's box at p cuts terrain, p in the frame of the
// neighbourhood of the chunk the body is in (its position plus 16), where
// the collision itself tests it: global coordinates hold too few fraction
// bits to say.
bool CutsTerrain( const neid_t *neid, const vec3_t &p ) {
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &neid->chunk->ucid, hood );
    terrain_collision_t record;
    TrivialTerrainCollision( hood, &EntityBodyEnvelope( NeidToEcCore( neid ) )->envelope, &p, &record );
    return record.collision;
}

// Where a body stands in the frame of the neighbourhood of chunk u.
vec3_t PlaceAround( const ucid_t &u, const ucid_t &in, const float position[ 3 ] ) {
    return vec3_t{ position[ 0 ] + 16.0f + 16.0f * (float)( in.cx - u.cx ),
                   position[ 1 ] + 16.0f + 16.0f * (float)( in.cy - u.cy ),
                   position[ 2 ] + 16.0f + 16.0f * (float)( in.cz - u.cz ) };
}

// Whether the box went from a to b (its neighbourhood's frame) through
// places free of terrain no more than 0.05 apart: straight, or along the
// ground then up or down, or up or down then along the ground (a climb
// rises first, a slide drops after). A body that stood in terrain already
// goes out by any way.
// What the body's box meets where it stands, raised by rise, the body
// itself aside: 2 terrain, 1 another body, 0 nothing (as the collision's
// placement test answers; an ignore list that cannot grow counts as met).
int32_t BodyMeets( entity_t *body, const ucid_t &in, float rise ) {
    const vec3_t at = PlaceAround( in, in, body->position );
    Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
    ServerGetNeighbourhoodByUcid( &in, hood );
    MArray itself;
    MArrayInit( &itself );
    MArrayCreate( &itself, (int32_t)sizeof( entity_t * ), NULL );
    const bool appended = MArrayAppend( &itself, &body ) == SUCCESS;
    const vec3_t raised = { at.x, at.y + rise, at.z };
    const int32_t met = PotentialEntityHasCollision( hood, &EntityBodyEnvelope( body )->envelope, &raised, &itself );
    MArrayDestroy( &itself );
    return appended ? met : 1;
}

bool WentAlongAFreePath( const neid_t *neid, const vec3_t &a, const vec3_t &b ) {
    if ( CutsTerrain( neid, a ) ) {
        return true;
    }
    const auto chain = [ & ]( const vec3_t &from, const vec3_t &to ) {
        const float length = std::sqrt( ( to.x - from.x ) * ( to.x - from.x ) + ( to.y - from.y ) * ( to.y - from.y ) +
                                        ( to.z - from.z ) * ( to.z - from.z ) );
        const int32_t n = (int32_t)std::ceil( length / 0.05f );
        for ( int32_t i = 1; i <= n; i++ ) {
            const float f = (float)i / (float)n;
            const vec3_t p = { from.x + ( to.x - from.x ) * f, from.y + ( to.y - from.y ) * f,
                               from.z + ( to.z - from.z ) * f };
            if ( CutsTerrain( neid, p ) ) {
                return false;
            }
        }
        return true;
    };
    return chain( a, b ) || ( chain( a, vec3_t{ b.x, a.y, b.z } ) && chain( vec3_t{ b.x, a.y, b.z }, b ) ) ||
           ( chain( a, vec3_t{ a.x, b.y, a.z } ) && chain( vec3_t{ a.x, b.y, a.z }, b ) );
}

// One pass of a player's body, W held and the mouse turning by turn, held
// to the walk's bound: the travel along the ground within the walk's pace
// plus the turn's sweep (the box's corners 0.43 from its middle) plus 2^-9,
// the box in no terrain, the way from the old place to the new through
// none. step runs the pass. An empty text when the pass held, else what
// went wrong and where.
template <typename StepFn>
std::string PassWithinBound( InteractiveSocket *socket, float turn, float pace, const StepFn &step ) {
    entity_t *body = NeidToEcCore( &socket->monster_neid );
    const vec3_t before = GlobalPosition( &socket->monster_neid );
    const ucid_t was_in = socket->monster_neid.chunk->ucid;
    const float was_at[ 3 ] = { body->position[ 0 ], body->position[ 1 ], body->position[ 2 ] };
    const float yaw_before = body->orientation[ 0 ] * body->orientation[ 2 ];
    socket->yaw_delta = turn;
    socket->motion_flags = MOTION_FORWARD;
    step();
    if ( !NeidIsValid( &socket->monster_neid ) ) {
        return "the body is gone";
    }
    body = NeidToEcCore( &socket->monster_neid );
    const vec3_t after = GlobalPosition( &socket->monster_neid );
    const float turned = YawTurned( body, yaw_before );
    const float sweep = CornerSweep( turned );
    const float travel = std::hypot( after.x - before.x, after.z - before.z );
    const std::string where = " from " + std::to_string( before.x ) + ", " + std::to_string( before.y ) + ", " +
                              std::to_string( before.z ) + " to " + std::to_string( after.x ) + ", " +
                              std::to_string( after.y ) + ", " + std::to_string( after.z );
    if ( travel > pace + sweep + 0.001953125f ) {
        return "beyond the walk (" + std::to_string( travel ) + ")" + where;
    }
    const ucid_t &in = socket->monster_neid.chunk->ucid;
    const vec3_t to = PlaceAround( in, in, body->position );
    if ( CutsTerrain( &socket->monster_neid, to ) ) {
        return "inside terrain" + where;
    }
    if ( !WentAlongAFreePath( &socket->monster_neid, PlaceAround( in, was_in, was_at ), to ) ) {
        return "through terrain" + where;
    }
    return "";
}

// Recorded states of a player's body by the buildings of the new game's
// world, each at eight headings, W held: the first pass with the mouse
// still (or, every other heading, turning 4 degrees), then four more,
// every one within the walk's bound. The places: by the house's west wall on the slope, where one pass
// once threw the body 0.21 block off the corner; against the south wall of
// the tower north of the house (its core stands at x 2026 .. 2037, z 1981
// .. 1992, some 45 blocks high, a stair climbing along each side), beside its
// southern stair; in the pocket between the hillside, the tower's west
// wall and the foot of its western stair; in the house's room, in the
// north-east corner by the walls' slanted cut-outs, with the house's book
// lying there and without it.
TEST_F( WorldWalk, RecordedStatesByTheBuildingsHoldToTheWalksBound ) {
    const struct Row {
        const char *place;
        float x, y, z;    // the body's position, global blocks
        float away_x, away_z;  // off the wall, where a heading does not fit there
        bool without_book;
    } rows[] = {
        { "the house's west wall on the slope", 2030.70f, 459.81f, 2013.65f, -1.0f, 0.0f, false },
        { "the tower's south wall", 2026.55f, 465.88f, 1993.25f, 0.0f, 1.0f, false },
        { "the gap between the hillside and the tower", 2025.55f, 474.88f, 1982.55f, -1.0f, 0.0f, false },
        { "the house's north-east corner by the book", 2039.885f, 461.900f, 2012.015f, -1.0f, 1.0f, false },
        { "the house's north-east corner, no book", 2039.885f, 461.900f, 2012.015f, -1.0f, 1.0f, true },
    };
    const float headings[] = { 0.0f, 45.0f, 90.0f, 135.0f, 180.0f, 225.0f, 270.0f, 315.0f };
    const float pace = 0.03125f;  // a walk goes 1/32 block a pass
    int32_t states = 0;
    for ( const Row &row : rows ) {
        for ( int32_t h = 0; h < 8; h++ ) {
            // Every other heading turns in its first pass.
            const float heading = headings[ h ];
            const float turn = h % 2 == 1 ? 4.0f : 0.0f;
            const std::string state = std::string( row.place ) + " at heading " + std::to_string( heading ) +
                                      ( turn != 0.0f ? ", turning 4 degrees" : "" );
            InteractiveSocket *socket = AddPlayer( (int32_t)row.x, (int32_t)row.z );
            ASSERT_NE( nullptr, socket );
            Step( 1 );
            entity_t *body = NeidToEcCore( &socket->monster_neid );
            const ucid_t &in = socket->monster_neid.chunk->ucid;
            if ( row.without_book ) {
                // The house's book, wherever it lies within a block of the
                // place; taken away last first, so no removal moves another.
                const std::vector<neid_t> books = BooksNear( in, row.x, row.z );
                for ( auto it = books.rbegin(); it != books.rend(); ++it ) {
                    neid_t gone = *it;
                    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) ) << ErrorText();
                }
            }
            PlaceBody( body, in, row.x, row.y, row.z, heading );
            // As near the place, off the wall and then above it, as stands
            // free of terrain and bodies.
            const auto cuts = [ & ] { return BodyMeets( body, in, 0.0f ) != 0; };
            for ( int32_t nudge = 0; nudge < 128 && cuts(); nudge++ ) {
                body->position[ 0 ] += 0.001953125f * row.away_x;
                body->position[ 2 ] += 0.001953125f * row.away_z;
            }
            for ( int32_t lift = 0; lift < 64 && cuts(); lift++ ) {
                body->position[ 1 ] += 0.015625f;
            }
            if ( !cuts() ) {
                states++;
                socket->motion_enabled = 1;
                socket->motion_flags = 0;
                Step( 10 );  // landed
                for ( int32_t pass = 0; pass < 5; pass++ ) {
                    const std::string fault =
                        PassWithinBound( socket, pass == 0 ? turn : 0.0f, pace, [ this ] { Step( 1 ); } );
                    EXPECT_EQ( "", fault ) << state << ", pass " << pass;
                }
            }
            socket->motion_flags = 0;
            neid_t gone = socket->monster_neid;
            ReleasePlayers();
            ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) ) << ErrorText();
        }
    }
    EXPECT_EQ( 5 * 8, states ) << "states without room for the body";
    GameSaverWaitIdle();
}

// The first body (other than the one given) whose solid box the body's box
// cuts deeper than 2^-7, the most a body standing on another sinks into it
// between the passes that push it back up; null when none.
const entity_t *BodyCut( const neid_t *neid ) {
    const entity_t *body = NeidToEcCore( neid );
    const envelope_t envelope = EntityBodyEnvelope( body )->envelope;
    const vec3_t at = GlobalPosition( neid );
    const entity_t *cut = nullptr;
    VisitBodiesAround( neid->chunk->ucid, [ & ]( const neid_t &other_neid, const entity_t *other ) {
        const vec3_t there = GlobalPosition( &other_neid );
        bool carried = false;
        for ( int32_t k = 0; k < MArraySize( &other->parent_links ); k++ ) {
            carried = carried || ( MARRAY_AT( &other->parent_links, entity_link_t, k ).type & LINKS_BINDING );
        }
        if ( other == body || carried || std::fabs( there.x - at.x ) > 4.0f || std::fabs( there.y - at.y ) > 4.0f ||
             std::fabs( there.z - at.z ) > 4.0f ||
             ServerModelsGetSubtype( other->type, other->model_variant )->collision_level != 0 ) {
            return true;
        }
        const vec3_t offset = { at.x - there.x, at.y - there.y, at.z - there.z };
        vec3_t push = { 0.0f, 0.0f, 0.0f };
        if ( EnvelopeConvexCollision( &envelope, &offset, &EntityBodyEnvelope( other )->envelope, &push ) &&
             std::sqrt( push.x * push.x + push.y * push.y + push.z * push.z ) > 0.0078125f ) {
            cut = other;
            return false;
        }
        return true;
    } );
    return cut;
}

// The soles' height of the top of the highest solid block of column (x, z)
// at or below y (its whole block: a half step's top is half a block lower,
// and the body set there falls onto it).
float SolesBelow( float x, float z, int32_t y ) {
    for ( ; y > 0; y-- ) {
        const int64_t b = BlockAt( (int32_t)std::floor( x ), y, (int32_t)std::floor( z ) );
        // Solid in its form or in the rest of a shaped block (a house's
        // floor, frames and roof are the rest of their forms).
        const uint32_t word = (uint32_t)b;
        if ( b >= 0 && ( ( word & 0xFF ) >= TR_TERRAIN_ROCK ||
                         ( ( word >> 8 & 0xFF ) != 0 && ( word >> 16 & 0xFF ) >= TR_TERRAIN_ROCK ) ) ) {
            return (float)( y + 1 );
        }
    }
    return 0.0f;
}

// Walks through a new game's world around the house north of the spawn, W
// held and the mouse turning a few degrees every few passes, running in
// three walks of ten, jumping in one of four: from the place by the house's
// west wall on the slope where one pass once threw the body 0.21 block off
// the corner, then from places drawn at random: around and in the house (its
// roof among them), in the stretch of forest south of it by the spawn, next
// to a tree's trunk (the trees are bodies), before or behind the house's
// door, on the house's stairs or the tower's, on the house's roof.
// After every pass: the box cuts no terrain and no solid body, the way from
// the old place to the new crosses no terrain, the travel along the ground
// is within the walk's pace (a walk goes 1/32 block a pass, a run 1/16)
// plus the turn's sweep (the box's corners 0.43 from its middle) plus 2^-9,
// the body rose no more than a step (0.6) unless it jumped in the last 60
// passes; over any 30 passes no farther than 30 passes' pace plus those
// sweeps; no 20 passes without a move or a turn. CI's row is the 16
// headings at the recorded place; VELDMOOR_WORLD_WALKS raises the count
// (the random starts) for a long run by hand.
TEST_F( WorldWalk, NoPassCarriesTheBodyFartherThanItsWalkOrThroughTerrain ) {
    const char *asked = std::getenv( "VELDMOOR_WORLD_WALKS" );
    const int32_t walks = asked != nullptr ? std::max( 1, std::atoi( asked ) ) : 16;
    const int32_t passes = 120;
    uint32_t seed = 127;
    const auto draw = [ & ]( int32_t n ) {
        seed = seed * 1664525u + 1013904223u;
        return (int32_t)( ( seed >> 8 ) % (uint32_t)n );
    };
    int32_t beyond = 0, beyond_30 = 0, cut = 0, crossed = 0, stopped = 0, moves = 0, skipped = 0;
    int32_t in_body = 0, risen = 0;
    std::string first;
    // The house north of the spawn (its origin at block (2031, its floor,
    // 2010), see the walk up its stairs above): its door at (2037, 2016),
    // the room north of it, the landing and the stairs along the south wall
    // south of it; the tower's stairs climb along its core's sides (x 2020
    // .. 2025 west of it, z 1975 .. 1980 north of it, z 1993 .. 1998 south
    // of it, x 2038 .. 2043 east of it, each 8 blocks wide).
    const int32_t ox = 2031;
    const int32_t oz = 2010;
    const int32_t threshold = TR_TERRAIN_WOOD | 46 << 8 | TR_TERRAIN_WHITESTONE << 16;
    int32_t floor = -1;
    std::vector<vec3_t> trunks;  // the trees around the spawn, global blocks
    const char *const kinds[] = { "by the house", "in the forest", "by a trunk",
                                  "by the door",  "on stairs",     "on the roof" };
    for ( int32_t walk = 0; walk < walks; walk++ ) {
        // The recorded place by the west wall first, at 16 headings in turn.
        const bool recorded = walk < 16;
        const int32_t kind = recorded ? 0 : draw( 6 );
        // Where the body starts, when not where the spawn stands it: global
        // blocks, the soles' height in y.
        bool placed = false;
        vec3_t start = { 0.0f, 0.0f, 0.0f };
        int32_t column_x = recorded ? 2030 : 2026 + draw( 22 );
        int32_t column_z = recorded ? 2013 : 2005 + draw( 18 );
        // (The recorded walks draw nothing more: CI's walks stay as they were.)
        const float u = recorded ? 0.0f : (float)draw( 1000 ) / 1000.0f;
        const float v = recorded ? 0.0f : (float)draw( 1000 ) / 1000.0f;
        if ( kind == 1 ) {
            column_x = 2028 + draw( 20 );
            column_z = 2026 + draw( 20 );
        } else if ( kind == 2 && !trunks.empty() ) {
            const vec3_t &trunk = trunks[ (size_t)draw( (int32_t)trunks.size() ) ];
            const float angle = 6.2831853f * u;
            const float away = 0.5f + 0.5f * v;
            start = { trunk.x + away * std::cos( angle ), 0.0f, trunk.z + away * std::sin( angle ) };
            start.y = SolesBelow( start.x, start.z, (int32_t)trunk.y + 2 );
            placed = true;
        } else if ( kind == 3 && floor >= 0 ) {
            // In front of the door on the landing, or behind it in the room.
            const float side = draw( 2 ) == 0 ? 1.0f : -1.0f;
            start = { (float)ox + 6.5f + 1.6f * ( u - 0.5f ), 0.0f, (float)oz + 6.5f + side * ( 0.9f + 1.2f * v ) };
            start.y = SolesBelow( start.x, start.z, floor + 1 );
            placed = true;
        } else if ( kind == 4 && floor >= 0 ) {
            if ( draw( 2 ) == 0 ) {
                // The house's stairs: from the ground up to the landing, west
                // or east of it, whichever the house has.
                start = { (float)ox + 0.5f + 13.0f * u, 0.0f, (float)oz + 7.0f + 2.0f * v };
                start.y = SolesBelow( start.x, start.z, floor );
            } else {
                const int32_t side = draw( 4 );
                const float along = 8.0f * u;
                const float across = 6.0f * v;
                start = side == 0   ? vec3_t{ 2020.0f + across, 0.0f, 1983.0f + along }
                        : side == 1 ? vec3_t{ 2028.0f + along, 0.0f, 1975.0f + across }
                        : side == 2 ? vec3_t{ 2028.0f + along, 0.0f, 1993.0f + across }
                                    : vec3_t{ 2038.0f + across, 0.0f, 1983.0f + along };
                start.y = SolesBelow( start.x, start.z, 520 );
            }
            placed = true;
        } else if ( kind == 5 && floor >= 0 ) {
            start = { (float)ox + 1.0f + 10.0f * u, 0.0f, (float)oz + 7.0f * v };
            start.y = SolesBelow( start.x, start.z, floor + 12 );
            placed = true;
        }
        if ( placed ) {
            column_x = (int32_t)std::floor( start.x );
            column_z = (int32_t)std::floor( start.z );
        }
        InteractiveSocket *socket = AddPlayer( column_x, column_z );
        ASSERT_NE( nullptr, socket );
        Step( 1 );
        entity_t *body = NeidToEcCore( &socket->monster_neid );
        const ucid_t &spawned_in = socket->monster_neid.chunk->ucid;
        if ( floor < 0 ) {
            for ( int32_t y = 400; y < 560 && floor < 0; y++ ) {
                if ( BlockAt( ox + 6, y, oz + 6 ) == threshold && BlockAt( ox + 6, y + 1, oz + 6 ) == TR_TERRAIN_AIR ) {
                    floor = y;
                }
            }
        }
        if ( trunks.empty() ) {
            VisitBodiesAround( spawned_in, [ & ]( const neid_t &tree, const entity_t *e ) {
                if ( e->type == ENTITY_TYPE_TREE ) {
                    trunks.push_back( GlobalPosition( &tree ) );
                }
                return true;
            } );
        }
        // Whether the body stands in terrain or in another body (a stone
        // lying there, a bush): a walk starts free.
        const auto cuts = [ & ] { return BodyMeets( body, spawned_in, 0.0f ) != 0; };
        body->orientation[ 0 ] = recorded ? 22.5f * (float)walk : (float)draw( 360 );
        body->orientation[ 1 ] = 0.0f;
        body->orientation[ 2 ] = 1.0f;
        body->orientation[ 3 ] = 0.0f;
        if ( placed ) {
            const float lowest = ServerModelsGetServerSubtype( 1, 0 )->bounds_upright.min_y;
            body->position[ 0 ] = start.x - 16.0f * (float)spawned_in.cx;
            body->position[ 1 ] = start.y - lowest + 0.000244140625f - 16.0f * (float)spawned_in.cy;
            body->position[ 2 ] = start.z - 16.0f * (float)spawned_in.cz;
        }
        if ( recorded ) {
            // The recorded place, or as near west of it as stands free.
            body->position[ 0 ] = 2030.70f - 16.0f * (float)spawned_in.cx;
            body->position[ 1 ] = 459.81f - 16.0f * (float)spawned_in.cy;
            body->position[ 2 ] = 2013.65f - 16.0f * (float)spawned_in.cz;
            for ( int32_t nudge = 0; nudge < 128 && cuts(); nudge++ ) {
                body->position[ 0 ] -= 0.001953125f;
            }
        }
        // The spawn may stand a body on a slope's corner, a hair inside the
        // slanted block beside it.
        for ( int32_t lift = 0; lift < 38 && cuts(); lift++ ) {
            body->position[ 1 ] += 0.015625f;
        }
        ASSERT_FALSE( recorded && cuts() ) << "the recorded place is not free at heading " << walk;
        if ( cuts() ) {
            skipped++;  // no room to stand there turned so
            neid_t gone = socket->monster_neid;
            ReleasePlayers();
            ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) ) << ErrorText();
            continue;
        }
        const bool runs = draw( 10 ) < 3;
        const bool jumps = draw( 4 ) == 0;
        body->commands.speed_mode = runs ? 1 : 0;
        const float pace = runs ? 0.0625f : 0.03125f;
        socket->motion_enabled = 1;
        Step( 20 );  // settled on the ground
        std::vector<vec3_t> trail;
        std::vector<float> sweeps;
        int32_t still = 0;
        int32_t since_jump = 1000;
        for ( int32_t pass = 0; pass < passes; pass++ ) {
            const vec3_t before = GlobalPosition( &socket->monster_neid );
            const ucid_t was_in = socket->monster_neid.chunk->ucid;
            const float was_at[ 3 ] = { body->position[ 0 ], body->position[ 1 ], body->position[ 2 ] };
            const float yaw_before = body->orientation[ 0 ] * body->orientation[ 2 ];
            // The mouse's turn adds to what the socket holds, as a client's
            // message does: the rest of a turn the last pass could not take.
            socket->yaw_delta += pass % 3 == 0 ? (float)( draw( 9 ) - 4 ) : 0.0f;
            socket->motion_flags = MOTION_FORWARD | ( jumps && draw( 40 ) == 0 ? MOTION_UP : 0 );
            since_jump = ( socket->motion_flags & MOTION_UP ) ? 0 : since_jump + 1;
            ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
            ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) );
            body = NeidToEcCore( &socket->monster_neid );
            const vec3_t after = GlobalPosition( &socket->monster_neid );
            const float turned = YawTurned( body, yaw_before );
            const float sweep = CornerSweep( turned );
            const float travel = std::hypot( after.x - before.x, after.z - before.z );
            const auto note = [ & ]( int32_t *counter, const char *what ) {
                if ( ( *counter )++ == 0 && first.empty() ) {
                    first = std::string( what ) + " in walk " + std::to_string( walk ) + " (" + kinds[ kind ] +
                            ") at pass " +
                            std::to_string( pass ) + " from " + std::to_string( before.x ) + ", " +
                            std::to_string( before.y ) + ", " + std::to_string( before.z ) + " to " +
                            std::to_string( after.x ) + ", " + std::to_string( after.y ) + ", " +
                            std::to_string( after.z );
                }
            };
            if ( travel > pace + sweep + 0.001953125f ) {
                note( &beyond, "beyond the walk" );
            }
            const ucid_t &in = socket->monster_neid.chunk->ucid;
            const vec3_t from = PlaceAround( in, was_in, was_at );
            const vec3_t to = PlaceAround( in, in, body->position );
            if ( CutsTerrain( &socket->monster_neid, to ) ) {
                note( &cut, "inside terrain" );
            } else if ( !WentAlongAFreePath( &socket->monster_neid, from, to ) ) {
                note( &crossed, "through terrain" );
            }
            if ( const entity_t *met = BodyCut( &socket->monster_neid ) ) {
                note( &in_body, ( std::string( "inside a body (" ) + EntityGetName( met ) + ")" ).c_str() );
            }
            if ( after.y - before.y > 0.6f && since_jump > 60 ) {
                note( &risen, "risen above a step without a jump" );
            }
            still = travel == 0.0f && after.y == before.y && turned == 0.0f ? still + 1 : 0;
            if ( still == 20 ) {
                note( &stopped, "20 passes without a move or a turn" );
            }
            moves++;
            trail.push_back( after );
            sweeps.push_back( sweep );
            if ( trail.size() > 30 ) {
                const vec3_t &then = trail[ trail.size() - 31 ];
                float allowed = 30.0f * pace + 0.001953125f * 30.0f;
                for ( size_t i = sweeps.size() - 30; i < sweeps.size(); i++ ) {
                    allowed += sweeps[ i ];
                }
                if ( std::hypot( after.x - then.x, after.z - then.z ) > allowed ) {
                    note( &beyond_30, "beyond 30 passes' walk" );
                }
            }
        }
        socket->motion_flags = 0;
        // The body goes with its player: the next walk's must not start in it.
        neid_t gone = socket->monster_neid;
        ReleasePlayers();
        ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) ) << ErrorText();
    }
    std::printf( "%d walks (%d without room to start), %d passes: beyond the walk %d, beyond 30 passes' walk %d, inside terrain %d, through "
                 "terrain %d, inside a body %d, risen above a step %d, stopped %d\n",
                 walks, skipped, moves, beyond, beyond_30, cut, crossed, in_body, risen, stopped );
    EXPECT_EQ( 0, beyond + beyond_30 + cut + crossed + in_body + risen + stopped ) << first;
    GameSaverWaitIdle();
}

}  // namespace

namespace {

// Whether the body's box stands in terrain or another body where it is.
bool StandsInSomething( entity_t *body, const neid_t *neid ) {
    // Standing on a body, one sinks up to 2^-7 into it between the passes
    // that push it back up: deeper than that is inside.
    const ucid_t &in = neid->chunk->ucid;
    return CutsTerrain( neid, PlaceAround( in, in, body->position ) ) || BodyMeets( body, in, 0.0078125f ) != 0;
}

// W held where a new game's player once stood pressed against another body
// and went nowhere: a trunk just south of the house met at a slant of a few
// degrees to some twenty, a stone lying east of the house met from four
// sides, the house's north-east inner corner with its book half a block
// ahead, the book met head on under the room's ceiling (too low for the
// highest step over a body's head) and north-north-east after the east
// wall's slide (the climb's first rise was taken beside where the body
// stood, inside the book), and the way out of the corner along the east
// wall. Each walk: 120 passes of W from the recorded place and heading;
// the body moves in every 20 passes, ends half a block or more from where
// it started (it slid past, climbed, or walked away along the wall), and
// never stands inside terrain or another body.
TEST_F( WorldWalk, ABodyPressedAgainstATrunkAStoneOrTheBookWalksOn ) {
    const struct Walk {
        const char *name;
        float x, y, z;  // the body's place, world coordinates
        float yaw;      // degrees about +y: facing yaw a, it walks toward (-sin a, -cos a)
        int32_t speed_mode;
    } walks[] = {
        { "the trunk south of the house, 3 degrees", 2038.79f, 460.40f, 2031.71f, 3.0f, 1 },
        { "the trunk south of the house, 10 degrees", 2038.79f, 460.40f, 2031.71f, 10.0f, 1 },
        { "the trunk south of the house, 17 degrees, walking", 2038.79f, 460.40f, 2031.71f, 17.0f, 0 },
        { "the trunk south of the house, 25 degrees", 2038.79f, 460.40f, 2031.71f, 25.0f, 1 },
        { "the stone east of the house, from the east", 2045.10f, 459.40f, 2018.27f, 90.0f, 0 },
        { "the stone east of the house, from the north-east", 2045.10f, 459.40f, 2018.27f, 135.0f, 0 },
        { "the stone east of the house, from the south-east", 2045.10f, 459.40f, 2018.27f, 45.0f, 1 },
        { "the stone east of the house, from the west", 2045.10f, 459.40f, 2018.27f, 270.0f, 1 },
        { "the north-east corner by the book, west-north-west", 2039.885f, 461.900f, 2012.015f, 67.5f, 0 },
        { "the north-east corner by the book, north", 2039.93f, 461.900f, 2011.87f, 0.0f, 0 },
        { "the north-east corner by the book, south-south-east along the east wall", 2040.0f, 461.900f, 2012.0f,
          202.5f, 0 },
        { "the north-east corner by the book, north-north-east", 2040.05f, 461.900f, 2012.01f, -16.0f, 0 },
        { "the north-east corner by the book, north-east along the north wall", 2039.12f, 461.900f, 2010.90f, -46.0f,
          0 },
    };
    for ( const Walk &w : walks ) {
        SCOPED_TRACE( w.name );
        InteractiveSocket *socket = AddPlayer( (int32_t)w.x, (int32_t)w.z );
        ASSERT_NE( nullptr, socket );
        Step( 1 );
        entity_t *body = NeidToEcCore( &socket->monster_neid );
        const ucid_t &u = socket->monster_neid.chunk->ucid;
        PlaceBody( body, u, w.x, w.y, w.z, w.yaw );
        body->commands.speed_mode = w.speed_mode;
        // The recorded place, or as near behind it along the heading as
        // stands free (turned so, the box may cut a stone there).
        const float back_x = std::sin( w.yaw * 3.14159265f / 180.0f ) * 0.001953125f;
        const float back_z = std::cos( w.yaw * 3.14159265f / 180.0f ) * 0.001953125f;
        for ( int32_t nudge = 0; nudge < 256 && StandsInSomething( body, &socket->monster_neid ); nudge++ ) {
            body->position[ 0 ] += back_x;
            body->position[ 2 ] += back_z;
        }
        const bool started_inside = StandsInSomething( body, &socket->monster_neid );
        socket->motion_enabled = 1;
        const vec3_t from = GlobalPosition( &socket->monster_neid );
        int32_t still = 0, stopped = -1, inside = -1;
        for ( int32_t pass = 0; pass < 120; pass++ ) {
            const vec3_t before = GlobalPosition( &socket->monster_neid );
            socket->motion_flags = MOTION_FORWARD;
            ASSERT_NO_FATAL_FAILURE( Step( 1 ) );
            ASSERT_TRUE( NeidIsValid( &socket->monster_neid ) );
            body = NeidToEcCore( &socket->monster_neid );
            const vec3_t after = GlobalPosition( &socket->monster_neid );
            still = after.x == before.x && after.z == before.z ? still + 1 : 0;
            if ( still == 20 && stopped < 0 ) {
                stopped = pass;
            }
            if ( inside < 0 && StandsInSomething( body, &socket->monster_neid ) ) {
                inside = pass;
            }
        }
        const vec3_t to = GlobalPosition( &socket->monster_neid );
        EXPECT_FALSE( started_inside );
        EXPECT_EQ( -1, stopped ) << "20 passes without a move up to pass " << stopped;
        EXPECT_EQ( -1, inside ) << "inside terrain or another body after pass " << inside;
        EXPECT_GT( std::hypot( to.x - from.x, to.z - from.z ), 0.5f )
            << "from " << from.x << ", " << from.z << " only to " << to.x << ", " << to.z;
        socket->motion_flags = 0;
        neid_t gone = socket->monster_neid;
        ReleasePlayers();
        ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &gone ) ) << ErrorText();
    }
    GameSaverWaitIdle();
}

// The player stands in the house's room, the eye on the house's book lying
// on the floor by the north-east corner, as a player stands to pick it up:
// south of it, south-west and west, from 0.7 to 2.4 blocks away along the
// floor. The hands reach 3.3 times the human's hand point (0.62 below the
// body's middle, held as 1269/2048) = 2.0448 blocks from the body's middle,
// 0.8994 above the soles, to the book's middle, 0.04 above the floor: along
// the floor that is sqrt( 2.0448^2 - 0.8594^2 ) = 1.855 blocks. Within it
// the primary line offers the take, the action list (as the menu of more
// actions asks it) holds take, read and eating, and the left button takes
// the book; beyond it the three are gone together, the left button says
// "Nothing to do.", and the book stays looked at ("book: more actions").
TEST_F( WorldWalk, ThePlayerTakesTheHousesBookWithinTheHandsReachOnly ) {
    InteractiveSocket *socket = AddPlayer( 2038, 2013 );
    ASSERT_NE( nullptr, socket );
    Step( 1 );
    const neid_t player = socket->monster_neid;
    const ucid_t u = player.chunk->ucid;
    const std::vector<neid_t> books = BooksNear( u, 2040.0f, 2011.5f );
    ASSERT_EQ( 1u, books.size() ) << "the house's book by the room's north-east corner";
    const neid_t book = books[ 0 ];
    const vec3_t b = GlobalPosition( &book );
    ASSERT_NEAR( 461.5f, b.y, 1.0f ) << "the book lies in the room";
    const float soles = SolesBelow( b.x, b.z, (int32_t)std::floor( b.y ) );
    ASSERT_NEAR( b.y - 0.04f, soles, 0.001f ) << "the book lies on the room's floor";
    entity_t *body = NeidToEcCore( &player );
    const float lowest = ServerModelsGetServerSubtype( 1, 0 )->bounds_upright.min_y;
    ServerGetNeighbourhoodByUcid( &u, server.simulation_thread.neighbourhood );
    server.simulation_thread.center = player.chunk;

    // Farthest first: the last row takes the book.
    const struct Stand {
        const char *name;
        float away;     // along the floor, from the book's middle to the body's
        float heading;  // the degrees about +y the body faces the book with
        bool reached;
    } stands[] = {
        { "south-west, 2.4 away", 2.4f, -45.0f, false },
        { "south-west, 1.9 away", 1.9f, -45.0f, false },
        { "west, 1.8 away", 1.8f, -90.0f, true },
        { "south-west, 1.5 away", 1.5f, -45.0f, true },
        { "south-west, 1.2 away", 1.2f, -45.0f, true },
        { "south, 0.7 away", 0.7f, 0.0f, true },
    };
    for ( const Stand &s : stands ) {
        SCOPED_TRACE( s.name );
        // Facing heading a the body looks along (-sin a, -cos a): it stands
        // that far back from the book.
        const float a = s.heading * 3.14159265f / 180.0f;
        const vec3_t at = { b.x + s.away * std::sin( a ), soles - lowest + 0.000244140625f,
                            b.z + s.away * std::cos( a ) };
        PlaceBody( body, u, at.x, at.y, at.z, s.heading );
        ASSERT_EQ( 0, BodyMeets( body, u, 0.0f ) ) << "the body stands free on the floor";
        // The eye (0.7 up, 0.1 forward) tilted onto the book's cover.
        const float forward = s.away - 0.1f;
        body->head_tilt = std::atan2( b.y + 0.04f - ( at.y + body->eye[ 1 ] ), forward ) * 180.0f / 3.14159265f;
        EyelineResult look;
        FindPointedAtOnEyeline( server.simulation_thread.neighbourhood, body, VISION_EYELINE_REACH, &look );
        const eyeline_entity_hit_t *hit = EyelineResultGetHit( &look );
        ASSERT_FALSE( EyelineHitIsEmpty( hit ) ) << "nothing under the crosshair";
        ASSERT_EQ( NeidToEcCore( &book ), NeidToEcCore( &hit->neid ) ) << "the crosshair is not on the book";

        int32_t icon = 0;
        uint8_t flag = 0;
        MString line;
        MStringInit( &line );
        ASSERT_EQ( SUCCESS, doAction( nullptr, &server.simulation_thread, &player, &look, ACTION_TRIGGER_SECONDARY,
                                      &line, &icon, socket, &flag ) );
        EXPECT_STREQ( "book: more actions", MStringText( &line ) );
        ASSERT_EQ( SUCCESS, doAction( nullptr, &server.simulation_thread, &player, &look, ACTION_TRIGGER_PRIMARY,
                                      &line, &icon, socket, &flag ) );
        EXPECT_STREQ( s.reached ? "book: pick up" : "", MStringText( &line ) );
        MStringDestroy( &line );

        const neid_t free_hand = { nullptr, -1, 0 };
        ASSERT_EQ( SUCCESS, EntitySetActionList( &player, &free_hand, HAND_RIGHT, &look, socket,
                                                 &server.simulation_thread, nullptr ) );
        std::vector<int32_t> offered;
        for ( int32_t i = 0; i < MArraySize( &socket->action_options ); i++ ) {
            offered.push_back( MARRAY_AT( &socket->action_options, action_option_t, i ).action );
        }
        const std::vector<int32_t> near = { ACTION_LIE_DOWN, ACTION_SLEEP,     ACTION_EXAMINE,
                                            ACTION_TAKE,     ACTION_READ,      ACTION_EAT_DIRECT };
        const std::vector<int32_t> far = { ACTION_LIE_DOWN, ACTION_SLEEP, ACTION_EXAMINE };
        EXPECT_EQ( s.reached ? near : far, offered );
    }

    // The left button at the nearest place takes it; a step back beyond the
    // reach, it did nothing.
    const auto click = [ & ] {
        const int32_t before = ConsoleLineCount( socket );
        body->hand_busy_ticks[ HAND_RIGHT - 1 ] = 0;
        body->commands.motion = HAND_TRIGGER_PRIMARY;
        EXPECT_EQ( SUCCESS, InteractiveSocketUserAction( socket, &player, &server.simulation_thread ) ) << ErrorText();
        body->commands.motion = 0;
        std::string said;
        for ( const std::string &l : ConsoleLines( socket, before ) ) {
            said += l;
        }
        return said;
    };
    const float near_z = body->position[ 2 ];
    body->position[ 2 ] = near_z + 1.3f;  // 2.0 south of the book, tilted as for 0.7
    body->head_tilt = std::atan2( b.y + 0.04f - ( GlobalPosition( &player ).y + body->eye[ 1 ] ), 1.9f ) * 180.0f /
                      3.14159265f;
    EXPECT_EQ( "Nothing to do.\n", click() );
    body->position[ 2 ] = near_z;
    body->head_tilt = std::atan2( b.y + 0.04f - ( GlobalPosition( &player ).y + body->eye[ 1 ] ), 0.6f ) * 180.0f /
                      3.14159265f;
    EXPECT_EQ( "You take a book.\n", click() );
    const neid_t held = EntityGetHeldInHand( body, HAND_RIGHT );
    ASSERT_TRUE( NeidIsValid( &held ) );
    EXPECT_EQ( kBook, NeidToEcCore( &held )->type );
    GameSaverWaitIdle();
}

}  // namespace
