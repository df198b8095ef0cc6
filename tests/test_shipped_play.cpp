// The shipped models in play: each row is one thing a new player meets,
// worked out in play's units (blocks, blows, game hours, meals) through the
// real code on the game's own world and the models of data/, and held against
// a figure worked out by hand from the model values.
//
// The world is the game's new world with one player at its spawn, every pass
// run as the server's main loop runs it (TestWorld::Step): a row presses the
// player's keys through its realtime input, as the client does, or performs
// the living pass as the entity step does. A row that needs room gets a flat
// floor of rock around the player, 8 x 10 blocks with air above, the player
// on it facing -z (Arena).
//
// To add a row: a function that works the figure out on the fixture, and a
// line in kRows with the figure worked out by hand beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cs_move_flags.h"
#include "cs_terrain.h"
#include "cs_uuid.h"
#include "s_active_context.h"
#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"
#include "s_entity_static.h"
#include "s_eyeline.h"
#include "s_sim_hands.h"
#include "s_sim_living.h"
#include "s_sim_terrain.h"
#include "s_sim_walking.h"
#include "s_vm_item_handling.h"
#include "test_scripting_support.h"

namespace {

// Entity types (the lines of data/models/models.lst).
const int32_t kHuman = 1;
const int32_t kApple = 3;
const int32_t kTree = 6;
const int32_t kWildSnorkeling = 8;
const int32_t kWolf = 9;
const int32_t kLowGrass = 10;
const int32_t kSword = 14;
const int32_t kSlabOfMeat = 15;
const int32_t kAxe = 17;
const int32_t kLog = 18;
const int32_t kBranch = 22;
const int32_t kYewBerry = 23;
const int32_t kWhiteCurrant = 25;

// A game hour: 96,000 ticks a day over 24.
const double kTicksPerGameHour = 4000.0;

class ShippedPlay;

struct PlayRow {
    const char *name;   // the case's name
    const char *what;   // what the figure counts, in play's units
    double ( *work_out )( ShippedPlay & );
    double expected;    // worked out by hand: see the row's function
    double tolerance;
};

class ShippedPlay : public ScriptingWorld, public ::testing::WithParamInterface<PlayRow> {
  public:
    using ScriptingWorld::Step;
    using ScriptingWorld::Type;
    using ScriptingWorld::world;

    void SetUp() override {
        ScriptingWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
    }

    entity_t *Player() { return Body( socket_ ); }

    // How far below its position the player's feet are (0.9 for the human).
    float Feet() {
        const entity_t *body = Player();
        return -ServerModelsGetServerSubtype( body->type, body->model_variant )->bounds_upright.min_y;
    }

    // One block of the player's chunk, or of the chunk above or below it for
    // y outside 0 .. 15; x and z stay in the player's chunk.
    void SetCell( int32_t x, int32_t y, int32_t z, int32_t material ) {
        const neid_t n = socket_->monster_neid;
        Chunk3d *hood[ CHUNK3D_NEIGHBOURHOOD ];
        ServerGetNeighbourhoodByUcid( &n.chunk->ucid, hood );
        const int32_t dy = y < 0 ? -1 : y / 16;
        Chunk3d *chunk = hood[ 1 + 3 * ( dy + 1 ) + 9 ];
        ASSERT_NE( nullptr, chunk );
        ServerGetNeighbourhoodByUcid( &chunk->ucid, hood );
        MString error;
        MStringInit( &error );
        const int32_t local_y = y - 16 * dy;
        EXPECT_EQ( SUCCESS, ChunkModifyTerrain( &server.simulation_thread, chunk, x + 16 * local_y + 256 * z, material,
                                                0, 0, hood, &error ) )
            << ErrorText();
        EXPECT_EQ( "", std::string( MStringText( &error ) ) );
        MStringDestroy( &error );
    }

    // The flat floor: rock under the player's feet over x 3 .. 10, z 0 .. 9
    // of its chunk, air for eight blocks above; the player stands on it at
    // (6.5, 6.5) facing -z, its head level, and has settled.
    void Arena() {
        entity_t *body = Player();
        floor_ = (int32_t)std::ceil( body->position[ 1 ] - Feet() );
        for ( int32_t x = 3; x <= 10; x++ ) {
            for ( int32_t z = 0; z <= 9; z++ ) {
                SetCell( x, floor_ - 1, z, TR_TERRAIN_ROCK );
                for ( int32_t y = floor_; y < floor_ + 8; y++ ) {
                    SetCell( x, y, z, TR_TERRAIN_AIR );
                }
            }
        }
        body = Player();
        body->position[ 0 ] = 6.5f;
        body->position[ 1 ] = (float)floor_ + Feet();
        body->position[ 2 ] = 6.5f;
        const float facing_minus_z[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        for ( int32_t i = 0; i < 4; i++ ) {
            body->orientation[ i ] = facing_minus_z[ i ];
        }
        body->head_tilt = 0.0f;
        Step( 40 );
    }

    // An entity of the type made at (x, y, z) of the player's chunk, as the
    // game spawns one (no main procedure); its reference.
    neid_t SpawnAt( int32_t type, float x, float y, float z ) {
        neid_t neid = { nullptr, -1, 0 };
        const float at[ 3 ] = { x, y, z };
        int32_t result = SPAWN_RESULT_FAILED;
        EXPECT_EQ( SUCCESS, ActiveContextAddEntityMultiAttempt( type, socket_->active_context_p, at, 0.0f, &neid,
                                                                &result ) )
            << ErrorText();
        EXPECT_EQ( SPAWN_RESULT_OK, result ) << "no room for a " << EntityTypeGetName( type );
        return neid;
    }

    // The living things the world grew on the arena (grass, bushes, trees,
    // creatures) taken away, all but the player, so a row's own are the only
    // ones there.
    void ClearArenaOfLiving() {
        for ( bool removed = true; removed; ) {
            removed = false;
            MArray *lists[ 2 ] = { &socket_->monster_neid.chunk->persistent.volatile_entities,
                                   &socket_->monster_neid.chunk->persistent.stable_entities };
            for ( int32_t l = 0; l < 2 && !removed; l++ ) {
                for ( int32_t i = 0; i < MArraySize( lists[ l ] ) && !removed; i++ ) {
                    const entity_t *e = MARRAY_AT( lists[ l ], entity_t *, i );
                    if ( ( e->flags & ENTITY_FLAG_ALIVE ) && !( e->flags & ENTITY_FLAG_INTERACTIVE ) &&
                         e->position[ 0 ] >= 2.0f && e->position[ 0 ] < 12.0f && e->position[ 2 ] < 11.0f ) {
                        neid_t neid = { socket_->monster_neid.chunk, i,
                                        (uint8_t)( l == 0 ? NEID_LIST_VOLATILE : NEID_LIST_STABLE ) };
                        EXPECT_EQ( SUCCESS, ChunkRemoveEntity( &neid ) ) << ErrorText();
                        removed = true;
                    }
                }
            }
        }
    }

    // The arena with the player at (x, z) of it, settled on the floor for 5
    // passes, and cleared of the living things the world grew there.
    void ArenaWithThePlayerAt( float x, float z ) {
        Arena();
        Player()->position[ 0 ] = x;
        Player()->position[ 2 ] = z;
        Step( 5 );
        ClearArenaOfLiving();
    }

    // A creature of the type made at (x, y, z) of the player's chunk with its
    // main procedure running, as a creature spawned into the running world
    // is; its reference.
    neid_t SpawnLivingAt( int32_t type, float x, float y, float z ) {
        neid_t neid = { nullptr, -1, 0 };
        const float at[ 3 ] = { x, y, z };
        int32_t result = SPAWN_RESULT_FAILED;
        EXPECT_EQ( SUCCESS, ChunkAddNotMovingEntitySimple( socket_->monster_neid.chunk, at, type, &result, &neid ) )
            << ErrorText();
        EXPECT_EQ( SPAWN_RESULT_OK, result ) << "no room for a " << EntityTypeGetName( type );
        EXPECT_EQ( 1, MArraySize( &NeidToEcCore( &neid )->thread_pointers ) ) << "its main procedure is not running";
        return neid;
    }

    // A new entity of the type in the player's right hand (its main hand).
    void HoldInRightHand( int32_t type ) {
        entity_t *body = Player();
        const neid_t item = SpawnAt( type, body->position[ 0 ], body->position[ 1 ] + 1.5f, body->position[ 2 ] + 1.0f );
        EXPECT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &socket_->monster_neid, &item,
                                                     LINK_HOLD, HAND_RIGHT ) );
    }

    // How many entities of the type the player's context holds.
    int32_t CountInContext( int32_t type ) {
        return CountOfTypeInContext( socket_, type );
    }

    // Whether an entity with that identifier is still in the player's context.
    bool InContext( const Uuid &uuid ) {
        bool found = false;
        ForEachEntityInContext( socket_, [ & ]( const Chunk3d *, const entity_t *e ) {
            found = found || UuidIsEqual( &e->uuid, &uuid );
        } );
        return found;
    }

    int32_t LinesSaying( const std::string &text, int32_t from ) {
        int32_t count = 0;
        for ( const std::string &line : ConsoleLines( socket_, from ) ) {
            count += line == text ? 1 : 0;
        }
        return count;
    }

    // The player lifted h blocks above the floor at rest, then the passes
    // until it has landed and settled; the "You are hurt." lines it read,
    // and in *wounds the damage of the pass it read one in (later living
    // passes heal).
    int32_t Drop( float h, int32_t *wounds = nullptr ) {
        const int32_t from = ConsoleLineCount( socket_ );
        entity_t *body = Player();
        body->position[ 1 ] = (float)floor_ + Feet() + h;
        for ( float &v : body->speed ) {
            v = 0.0f;
        }
        for ( int32_t pass = 0; pass < 100; pass++ ) {
            const uint16_t before = Player()->damaged;
            const int32_t lines = LinesSaying( "You are hurt.\n", from );
            Step( 1 );
            if ( wounds != nullptr && LinesSaying( "You are hurt.\n", from ) > lines ) {
                *wounds = Player()->damaged - before;
            }
        }
        return LinesSaying( "You are hurt.\n", from );
    }

    // An action of the right hand, as the menu of its actions performs it;
    // the refusal text.
    std::string Perform( int32_t action ) {
        const neid_t player = socket_->monster_neid;
        const neid_t held = EntityGetHeldInHand( Player(), HAND_RIGHT );
        ServerGetNeighbourhoodByUcid( &player.chunk->ucid, server.simulation_thread.neighbourhood );
        server.simulation_thread.center = player.chunk;
        EyelineResult eyeline;
        EyelineResultReset( &eyeline );
        MString error;
        MStringInit( &error );
        EXPECT_EQ( SUCCESS, ActionDispatch( action, socket_, &server.simulation_thread, &error, nullptr, nullptr,
                                            nullptr, &player, &held, &eyeline, HAND_RIGHT, 0 ) )
            << ErrorText();
        const std::string refusal = MStringText( &error );
        MStringDestroy( &error );
        return refusal;
    }

    // The keys held for n passes, then let go.
    void Hold( uint32_t keys, int32_t n ) {
        socket_->motion_flags = keys;
        Step( n );
        socket_->motion_flags = 0;
    }

    // A strike of the main hand's tool every time its hand is free, at what
    // the player looks at, until the entity is gone or 40 strikes were made;
    // the strikes that landed, each with the entity's damage after it.
    std::vector<uint16_t> StrikeUntilGone( const neid_t &target, const char *landed ) {
        const Uuid uuid = NeidToEcCore( &target )->uuid;
        const entity_t *struck = NeidToEcCore( &target );
        std::vector<uint16_t> after;
        socket_->motion_flags = MOVE_FLAG_TRIGGER_LEFT;
        for ( int32_t pass = 0; pass < 40 * HAND_BUSY_TICKS && InContext( uuid ); pass++ ) {
            const int32_t from = ConsoleLineCount( socket_ );
            Step( 1 );
            if ( LinesSaying( landed, from ) == 1 ) {
                after.push_back( struck->damaged );
                meat_.push_back( CountInContext( kSlabOfMeat ) );
            }
        }
        socket_->motion_flags = 0;
        EXPECT_FALSE( InContext( uuid ) ) << "still there after 40 strikes";
        return after;
    }

    InteractiveSocket *socket_ = nullptr;
    int32_t floor_ = 0;             // the arena's floor top, in the player's chunk
    std::vector<int32_t> meat_;     // slabs of meat in the context after each strike
};

// --- Jumping and falling ------------------------------------------------------------------

// Space on flat ground. The push is 680 x 0.000225 x 37 / 75 kg = 0.07548 a
// tick, less the gravity 0.002205 in the same step; the body rises while
// 0.07548 - k x 0.002205 > 0, for k = 1 .. 34: 34 x 0.07548 - 0.002205 x
// ( 34 x 35 / 2 ) = 2.56632 - 1.311975 = 1.254345 blocks.
double JumpApex( ShippedPlay &play ) {
    play.Arena();
    const float start = play.Player()->position[ 1 ];
    const int32_t from = ConsoleLineCount( play.socket_ );
    float top = start;
    play.socket_->motion_flags = MOVE_FLAG_JUMP;
    for ( int32_t pass = 0; pass < 120; pass++ ) {
        play.Step( 1 );
        play.socket_->motion_flags = 0;
        top = std::fmax( top, play.Player()->position[ 1 ] );
    }
    EXPECT_EQ( 0, play.LinesSaying( "You are hurt.\n", from ) ) << "the landing hurt";
    EXPECT_EQ( 0, play.Player()->damaged );
    return top - start;
}

// W and Space held before a one-block step 1.35 blocks ahead: the body walks
// up to it and jumps until it is over the step, then rests there, its feet 1
// block higher.
double LedgeClimb( ShippedPlay &play ) {
    play.Arena();
    for ( int32_t x = 3; x <= 10; x++ ) {
        for ( int32_t z = 2; z <= 4; z++ ) {
            play.SetCell( x, play.floor_, z, TR_TERRAIN_ROCK );
        }
    }
    const float start = play.Player()->position[ 1 ];
    play.socket_->motion_flags = MOVE_FLAG_FORWARD | MOVE_FLAG_JUMP;
    for ( int32_t pass = 0; pass < 300 && play.Player()->position[ 2 ] > 4.7f; pass++ ) {
        play.Step( 1 );
    }
    play.socket_->motion_flags = 0;
    play.Step( 120 );
    EXPECT_LT( play.Player()->position[ 2 ], 4.7f ) << "the body is not over the step";
    return play.Player()->position[ 1 ] - start;
}

// Drops from rest in quarter blocks from 2 up. A body falling k steps meets
// the ground at k x 0.002205 a tick and springs back at about 0.3 of that
// (the collision's answer), so H = ( 1.3 x k x 0.002205 x 66 )^2: 2.75 blocks
// take 49 steps, H 86.7, under the threshold of 90; 3 blocks take 51, H 93.9.
double FirstHurtingDrop( ShippedPlay &play ) {
    play.Arena();
    for ( float h = 2.0f; h <= 4.0f; h += 0.25f ) {
        if ( play.Drop( h ) > 0 ) {
            return h;
        }
    }
    return 0.0;
}

// The 3-block drop's H of 93.94 passes the threshold by 3.94: trunc( 3.94 +
// 0.5 ) = 4 points of hit, x 5 (the human's hit sensitivity) = 20 wounds.
double ThreeBlockFallWounds( ShippedPlay &play ) {
    play.Arena();
    int32_t wounds = 0;
    EXPECT_EQ( 1, play.Drop( 3.0f, &wounds ) );
    return wounds;
}

// The jolts of ordinary play stay under the threshold of 90: a jump lands
// at H 40, lying down on flat ground drops the body 0.6 blocks (H 23), a
// 2.75-block drop lands at 87, running into a wall stops at 27.
double HurtingJolts( ShippedPlay &play ) {
    play.Arena();
    const int32_t from = ConsoleLineCount( play.socket_ );
    play.Hold( MOVE_FLAG_JUMP, 1 );
    play.Step( 120 );
    play.Type( play.socket_, "lie down" );
    play.Step( 60 );
    EXPECT_NE( BODY_POSITION_UPRIGHT, play.Player()->body_position ) << "it did not lie down";
    play.Hold( MOVE_FLAG_JUMP, 1 );
    play.Step( 60 );
    EXPECT_EQ( BODY_POSITION_UPRIGHT, play.Player()->body_position ) << "it did not stand up";
    play.Drop( 2.75f );
    for ( int32_t x = 3; x <= 10; x++ ) {
        for ( int32_t z = 2; z <= 4; z++ ) {
            play.SetCell( x, play.floor_, z, TR_TERRAIN_ROCK );
            play.SetCell( x, play.floor_ + 1, z, TR_TERRAIN_ROCK );
        }
    }
    const int32_t before_toggle = ConsoleLineCount( play.socket_ );
    play.Type( play.socket_, "speed_toggle" );
    play.Step( 1 );
    EXPECT_EQ( 1, play.LinesSaying( "Speed set to running.\n", before_toggle ) );
    play.Hold( MOVE_FLAG_FORWARD, 80 );
    EXPECT_LT( play.Player()->position[ 2 ], 5.4f ) << "it did not reach the wall";
    EXPECT_EQ( 0, play.Player()->damaged );
    return play.LinesSaying( "You are hurt.\n", from );
}

// --- Blows -------------------------------------------------------------------------------

// On the arena, a sword in the player's right hand and a wolf 1.5 blocks
// ahead, settled for 30 passes, the player looking down at it.
neid_t WolfBeforeTheSword( ShippedPlay &play ) {
    play.Arena();
    play.HoldInRightHand( kSword );
    const neid_t wolf = play.SpawnAt( kWolf, 6.5f, (float)play.floor_ + 0.5f, 5.0f );
    play.Step( 30 );
    play.Player()->head_tilt = -40.0f;
    return wolf;
}

// A wolf 1.5 blocks ahead, the player looking down at it with a sword in the
// main hand. A blow is 20 x 100 (the wolf's slash sensitivity) = 2,000, one
// every 33 ticks; the wolf dies at 9,000 and heals trunc( 10 x 128 x 0.015 )
// = 19 on one step in 128: four blows leave it at 8,000 or less, the fifth
// kills it.
double SwordBlowsToKillAWolf( ShippedPlay &play ) {
    const neid_t wolf = WolfBeforeTheSword( play );
    const entity_t *w = NeidToEcCore( &wolf );
    const Uuid uuid = w->uuid;
    const int32_t from = ConsoleLineCount( play.socket_ );
    play.socket_->motion_flags = MOVE_FLAG_TRIGGER_LEFT;
    int32_t blows = 0;
    for ( int32_t pass = 0; pass < 20 * HAND_BUSY_TICKS && ( w->flags & ENTITY_FLAG_ALIVE ); pass++ ) {
        play.Step( 1 );
        blows = play.LinesSaying( "You cut the wolf with your sword.\n", from );
    }
    play.socket_->motion_flags = 0;
    EXPECT_TRUE( play.InContext( uuid ) ) << "the carcass stays";
    EXPECT_EQ( 0, play.CountInContext( kSlabOfMeat ) ) << "the death blow carves no meat";
    return blows;
}

// The carcass cut on: past the death level of 9,000 a slab of meat comes
// every ( 32768 - 9000 ) / 11 = 2,160. The sixth blow brings about 12,000:
// 1 slab; the seventeenth reaches 32,768 (at most 10,000 + 11 x 2,000 =
// 32,000 after the sixteenth), 10 slabs in all, and the carcass is gone.
double SwordBlowsToCarveAWolf( ShippedPlay &play ) {
    const neid_t wolf = WolfBeforeTheSword( play );
    const std::vector<uint16_t> damage = play.StrikeUntilGone( wolf, "You cut the wolf with your sword.\n" );
    EXPECT_LE( 6u, play.meat_.size() );
    if ( play.meat_.size() >= 6 ) {
        EXPECT_EQ( 0, play.meat_[ 4 ] ) << "the fifth blow kills and carves nothing";
        EXPECT_EQ( 1, play.meat_[ 5 ] ) << "the sixth carves the first slab";
    }
    EXPECT_EQ( 10, play.CountInContext( kSlabOfMeat ) );
    return (double)damage.size();
}

// A tree 1.5 blocks ahead, an axe in the main hand: a blow is 16 x 180 =
// 2,880; eleven make 31,680, the twelfth 32,768, the tree's death level and
// the most it can take: it dies and goes at once, throwing 4 logs and 6
// branches.
double AxeBlowsToFellATree( ShippedPlay &play ) {
    play.Arena();
    play.HoldInRightHand( kAxe );
    const int32_t logs = play.CountInContext( kLog );
    const int32_t branches = play.CountInContext( kBranch );
    const neid_t tree = play.SpawnAt( kTree, 6.5f, (float)play.floor_, 5.0f );
    play.Step( 5 );
    const std::vector<uint16_t> damage = play.StrikeUntilGone( tree, "You cut the tree with your axe.\n" );
    EXPECT_EQ( 4, play.CountInContext( kLog ) - logs );
    EXPECT_EQ( 6, play.CountInContext( kBranch ) - branches );
    return (double)damage.size();
}

// On the arena cleared of the grass and creatures the world grew there: a
// wolf with its main procedure running, a tree 1.2 blocks ahead of it and
// the player 8.4 blocks away, out of its reach of 2 blocks, for 400 passes:
// the bite is 8 points x 180 (the tree's slash sensitivity) = 1,440 a bite,
// but a wolf bites creatures only, so the tree takes 0.
double WolfBitesATreeBesideIt( ShippedPlay &play ) {
    play.ArenaWithThePlayerAt( 9.5f, 8.5f );
    const neid_t tree = play.SpawnAt( kTree, 4.0f, (float)play.floor_, 1.0f );
    const neid_t wolf = play.SpawnLivingAt( kWolf, 4.0f, (float)play.floor_ + 0.5f, 2.2f );
    play.Step( 400 );
    EXPECT_TRUE( NeidToEcCore( &wolf )->flags & ENTITY_FLAG_ALIVE );
    EXPECT_EQ( 0, play.Player()->damaged ) << "the wolf reached the player";
    return NeidToEcCore( &tree )->damaged;
}

// The same wolf and tree with the player 1.56 blocks from the wolf, beside
// the tree: the wolf bites the player, 8 points x 11 (the human's slash
// sensitivity) = 88 a bite, on a player that had no wound.
double WolfBitesThePlayerBesideIt( ShippedPlay &play ) {
    play.ArenaWithThePlayerAt( 5.0f, 1.0f );
    const neid_t tree = play.SpawnAt( kTree, 4.0f, (float)play.floor_, 1.0f );
    play.SpawnLivingAt( kWolf, 4.0f, (float)play.floor_ + 0.5f, 2.2f );
    int32_t wound = 0;
    for ( int32_t pass = 0; pass < 400 && wound == 0; pass++ ) {
        const uint16_t before = play.Player()->damaged;
        play.Step( 1 );
        wound = play.Player()->damaged - before;
    }
    EXPECT_EQ( 0, NeidToEcCore( &tree )->damaged ) << "the wolf bit the tree";
    return wound;
}

// --- Creatures on their own ----------------------------------------------------------------

// On the arena cleared of what the world grew there, a human, a wild
// snorkeling and a wolf 2.5 blocks apart, the player 6.5 blocks from the
// nearest: each creature's farthest horizontal distance from its spot over
// 1,000 passes, in blocks, read every 50 passes. Made as world generation
// places them (no main procedure) when living is false, else as a creature
// spawned into the running world (its main procedure running).
std::vector<double> FarthestFromTheirSpots( ShippedPlay &play, bool living ) {
    play.ArenaWithThePlayerAt( 9.5f, 8.5f );
    const int32_t types[ 3 ] = { kHuman, kWildSnorkeling, kWolf };
    const float xs[ 3 ] = { 4.0f, 6.5f, 9.0f };
    std::vector<Uuid> ids;
    for ( int32_t i = 0; i < 3; i++ ) {
        const float y = (float)play.floor_ + 1.0f;
        const neid_t made = living ? play.SpawnLivingAt( types[ i ], xs[ i ], y, 2.0f )
                                   : play.SpawnAt( types[ i ], xs[ i ], y, 2.0f );
        ids.push_back( NeidToEcCore( &made )->uuid );
    }
    play.Step( 5 );  // settled on the floor
    std::vector<double> farthest( 3, 0.0 );
    std::vector<std::vector<double>> spot( 3 );
    for ( int32_t pass = 0; pass <= 1000; pass += 50 ) {
        for ( int32_t i = 0; i < 3; i++ ) {
            // The creature may trot into the next chunk: its place in blocks
            // of the whole level.
            std::vector<double> at;
            ForEachEntityInContext( play.socket_, [ & ]( const Chunk3d *chunk, const entity_t *e ) {
                if ( UuidIsEqual( &e->uuid, &ids[ i ] ) ) {
                    at = { 16.0 * chunk->ucid.cx + e->position[ 0 ], 16.0 * chunk->ucid.cz + e->position[ 2 ] };
                }
            } );
            EXPECT_EQ( 2u, at.size() ) << EntityTypeGetName( types[ i ] ) << " left the player's context";
            if ( at.size() != 2 ) {
                continue;
            }
            if ( spot[ i ].empty() ) {
                spot[ i ] = at;
            }
            farthest[ i ] = std::max( farthest[ i ], std::hypot( at[ 0 ] - spot[ i ][ 0 ], at[ 1 ] - spot[ i ][ 1 ] ) );
        }
        play.Step( 50 );
    }
    return farthest;
}

// Nothing moves a creature that runs no procedure on flat ground: the
// farthest any of the three gets is 0 blocks.
double CreaturesTheWorldGrowsStandStill( ShippedPlay &play ) {
    const std::vector<double> farthest = FarthestFromTheirSpots( play, false );
    return *std::max_element( farthest.begin(), farthest.end() );
}

// Their main procedures walk them: the human strolls, the wild snorkeling
// runs from the living within 4 blocks (the human and the wolf, 2.5 blocks
// off) and noses about, the wolf, with no creature within its reach, trots
// on. Each of the three gets more than half a block from its spot.
double SpawnedCreaturesWalkOff( ShippedPlay &play ) {
    const std::vector<double> farthest = FarthestFromTheirSpots( play, true );
    return (double)std::count_if( farthest.begin(), farthest.end(), []( double d ) { return d > 0.5; } );
}

// A creature with its main procedure running at (6.5, 5.0) of the arena
// cleared of what the world grew there, facing -z, the player at (10.5, 0.5),
// 6 blocks off, beyond a snorkeling's 4; beside the creature, (dx, dz)
// blocks from it, something placed as generation places it (where it landed,
// in blocks of the whole level, in thing_at). Each pass for 'passes' passes
// the creature's body and place, in blocks of the whole level, is handed to
// 'watch'; a true answer ends the watch.
template <typename Watch>
void WatchACreatureBesideAThing( ShippedPlay &play, int32_t creature_type, int32_t thing_type, float dx, float dz,
                                 int32_t passes, double *thing_at, Watch watch ) {
    play.ArenaWithThePlayerAt( 10.5f, 0.5f );
    const float y = (float)play.floor_ + ( thing_type == kLowGrass ? 0.0f : 1.0f );
    const neid_t thing = play.SpawnAt( thing_type, 6.5f + dx, y, 5.0f + dz );
    thing_at[ 0 ] = 16.0 * thing.chunk->ucid.cx + NeidToEcCore( &thing )->position[ 0 ];
    thing_at[ 1 ] = 16.0 * thing.chunk->ucid.cz + NeidToEcCore( &thing )->position[ 2 ];
    const neid_t made = play.SpawnLivingAt( creature_type, 6.5f, (float)play.floor_ + 1.0f, 5.0f );
    const float facing_minus_z[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
    for ( int32_t i = 0; i < 4; i++ ) {
        NeidToEcCore( &made )->orientation[ i ] = facing_minus_z[ i ];
    }
    const Uuid id = NeidToEcCore( &made )->uuid;
    for ( int32_t pass = 0; pass < passes; pass++ ) {
        play.Step( 1 );
        const entity_t *found = nullptr;
        double at[ 2 ] = { 0.0, 0.0 };
        ForEachEntityInContext( play.socket_, [ & ]( const Chunk3d *chunk, const entity_t *e ) {
            if ( UuidIsEqual( &e->uuid, &id ) ) {
                found = e;
                at[ 0 ] = 16.0 * chunk->ucid.cx + e->position[ 0 ];
                at[ 1 ] = 16.0 * chunk->ucid.cz + e->position[ 2 ];
            }
        } );
        if ( found == nullptr ) {
            ADD_FAILURE() << EntityTypeGetName( creature_type ) << " left the player's context";
            return;
        }
        if ( watch( found, at ) ) {
            return;
        }
    }
}

// Grass is alive but rooted, no threat: a wild snorkeling with a tuft of low
// grass 1.5 blocks off only noses about, each stroll a walk of 0.5 seconds,
// 33 passes; a flight walks 1 second, 66. The longest walk over 600 passes,
// in passes, is a stroll's.
double SnorkelingBesideGrassWalksNoFlight( ShippedPlay &play ) {
    int32_t longest = 0;
    int32_t walking = 0;
    double grass[ 2 ] = { 0.0, 0.0 };
    WatchACreatureBesideAThing( play, kWildSnorkeling, kLowGrass, 0.0f, 1.5f, 600, grass,
                                [ & ]( const entity_t *e, const double * ) {
                                    walking = ( e->commands.motion & MOTION_FORWARD ) ? walking + 1 : 0;
                                    longest = std::max( longest, walking );
                                    return false;
                                } );
    return longest;
}

// A creature runs straight away from the nearest threat it sees, wherever it
// lies: a human standing 2 blocks behind a wild snorkeling, or a wolf 2
// blocks to the right of a human, is turned from. The angle, in degrees,
// between the way the creature went until it was first a block from its
// spot and the way straight away from the threat is 0, within one step's
// turn of 10.8 and its rounding, 11 (a step whose turn the collision
// refuses loses it: the human's path runs 10.8005 off); half a turn
// from its heading would take it toward the one behind it (180) and across
// the way of the one beside it (90).
double FleeingAngleFrom( ShippedPlay &play, int32_t creature_type, int32_t threat_type, float dx, float dz ) {
    double spot[ 2 ] = { 0.0, 0.0 };
    bool placed = false;
    double angle = 360.0;
    double threat[ 2 ] = { 0.0, 0.0 };
    double away[ 2 ] = { 0.0, 0.0 };
    WatchACreatureBesideAThing( play, creature_type, threat_type, dx, dz, 400, threat, [ & ]( const entity_t *,
                                                                                              const double *at ) {
        if ( !placed ) {
            spot[ 0 ] = at[ 0 ];
            spot[ 1 ] = at[ 1 ];
            const double apart = std::hypot( spot[ 0 ] - threat[ 0 ], spot[ 1 ] - threat[ 1 ] );
            away[ 0 ] = ( spot[ 0 ] - threat[ 0 ] ) / apart;
            away[ 1 ] = ( spot[ 1 ] - threat[ 1 ] ) / apart;
            placed = true;
        }
        const double went_x = at[ 0 ] - spot[ 0 ];
        const double went_z = at[ 1 ] - spot[ 1 ];
        const double gone = std::hypot( went_x, went_z );
        if ( gone < 1.0 ) {
            return false;
        }
        angle = std::acos( ( went_x * away[ 0 ] + went_z * away[ 1 ] ) / gone ) * 180.0 / 3.141592653589793;
        return true;
    } );
    return angle;
}

double SnorkelingFleesAwayFromAHumanBehindIt( ShippedPlay &play ) {
    return FleeingAngleFrom( play, kWildSnorkeling, kHuman, 0.0f, 2.0f );
}

double HumanFleesAwayFromAWolfBesideIt( ShippedPlay &play ) {
    return FleeingAngleFrom( play, kHuman, kWolf, 2.0f, 0.0f );
}

// --- Living -------------------------------------------------------------------------------

// The living pass every 128 ticks: trunc( 200 x 128 x 0.00025 ) = 6 hunger a
// pass. A new body starts at 14,745 (45 %); "Hungry" is 60 % of 32,768 =
// 19,660, 4,915 more: 820 passes (819 x 6 = 4,914 falls one short), 820 x 128
// = 104,960 ticks = 26.24 game hours.
double GameHoursUntilHungry( ShippedPlay &play ) {
    entity_t *body = play.Player();
    EXPECT_EQ( 14745, body->hunger ) << "a new body is not 45 % hungry";
    int32_t passes = 0;
    int32_t category = 0;
    while ( category < 4 && passes < 100000 ) {
        EXPECT_EQ( SUCCESS, PhysicsAlive( body, 128, play.socket_ ) );
        EXPECT_EQ( SUCCESS, PostLivingAttributeModificationMessages( body, play.socket_ ) );
        EntityStaticGetAttributeCategory( ATTRIBUTE_HUNGER, body->hunger, ATTRIBUTE_MAX_VALUE, &category, nullptr );
        passes++;
    }
    bool told = false;
    for ( int32_t i = 0; i < MArraySize( &play.socket_->hud_messages ); i++ ) {
        told |= std::string( MStringText( &MARRAY_AT( &play.socket_->hud_messages, server_hud_message_t, i ).text ) ) ==
                "Hungry";
    }
    EXPECT_TRUE( told ) << "the player was not told";
    return passes * 128 / kTicksPerGameHour;
}

// An apple in the main hand, eaten three times over, a hand's time apart:
// the first bite (130 hit points x 256) fills its 32,768 and it is gone,
// relieving 3,276 hunger once; then there is nothing to eat.
double MealsFromAnApple( ShippedPlay &play ) {
    play.Arena();
    play.HoldInRightHand( kApple );
    const int32_t apples = play.CountInContext( kApple );
    const int32_t from = ConsoleLineCount( play.socket_ );
    play.Player()->hunger = 20000;
    const std::string refusals[ 3 ] = { "", "there is nothing to eat", "there is nothing to eat" };
    for ( const std::string &refusal : refusals ) {
        const uint16_t hunger = play.Player()->hunger;
        EXPECT_EQ( refusal, play.Perform( ACTION_EAT_HELD ) );
        EXPECT_EQ( refusal.empty() ? 3276 : 0, hunger - play.Player()->hunger ) << "the hunger an apple relieves";
        play.Step( HAND_BUSY_TICKS );
    }
    EXPECT_EQ( apples - 1, play.CountInContext( kApple ) ) << "the apple is still there";
    return play.LinesSaying( "You eat an apple.\n", from );
}

// The sleepiness a conscious body gains in a living pass at each quarter
// hour of the day: trunc( 2 x 128 x 0.015 ) = 3 inside the awake period,
// twice that outside; the hours of the period, first to last quarter.
void AwakeQuarters( ShippedPlay &play, entity_t *e, double *first, double *last ) {
    *first = -1.0;
    *last = -1.0;
    for ( int32_t quarter = 0; quarter < 96; quarter++ ) {
        play.world()->daytime = (float)quarter / 96.0f;
        e->conscious = 1;
        e->sleepy = 0;
        EXPECT_EQ( SUCCESS, PhysicsAlive( e, 128, nullptr ) );
        EXPECT_TRUE( e->sleepy == 3 || e->sleepy == 6 ) << e->sleepy;
        if ( e->sleepy == 3 ) {
            *last = quarter / 4.0;
            if ( *first < 0.0 ) {
                *first = quarter / 4.0;
            }
        }
    }
}

// The human's period: 0.25 x 2048 = 512 to 0.916667 x 2048 = 1877 (the
// file's fraction kept in 11 bits); 22:00 is trunc( 22 / 24 x 2048 ) = 1877,
// inside; 22:15 is 1898, outside: 6:00 to 22:00, 16 hours.
double HumanAwakeHours( ShippedPlay &play ) {
    double first = 0.0;
    double last = 0.0;
    AwakeQuarters( play, play.Player(), &first, &last );
    EXPECT_EQ( 6.0, first );
    EXPECT_EQ( 22.0, last );
    return last - first;
}

// The wolf's: 512 to 0.875 x 2048 = 1792, 6:00 to 21:00, 15 hours.
double WolfAwakeHours( ShippedPlay &play ) {
    const neid_t wolf = play.SpawnAt( kWolf, 6.5f, play.Player()->position[ 1 ] + 1.0f, 3.0f );
    double first = 0.0;
    double last = 0.0;
    AwakeQuarters( play, NeidToEcCore( &wolf ), &first, &last );
    EXPECT_EQ( 6.0, first );
    EXPECT_EQ( 21.0, last );
    return last - first;
}

// --- Temperatures of new things ------------------------------------------------------------

// The temperature of an entity of the type in the player's context that is
// not among those named (their uuids); -1000 when there is none.
double NewOneOfType( ShippedPlay &play, int32_t type, const std::vector<Uuid> &before ) {
    double degrees = -1000.0;
    bool found = false;
    ForEachEntityInContext( play.socket_, [ & ]( const Chunk3d *, const entity_t *e ) {
        bool known = false;
        for ( const Uuid &u : before ) {
            known = known || UuidIsEqual( &u, &e->uuid );
        }
        if ( e->type == type && !known && !found ) {
            degrees = e->matters.temperature;
            found = true;
        }
    } );
    if ( !found ) {
        ADD_FAILURE() << "no new " << EntityTypeGetName( type );
    }
    return degrees;
}

std::vector<Uuid> UuidsOfType( ShippedPlay &play, int32_t type ) {
    std::vector<Uuid> out;
    ForEachEntityInContext( play.socket_, [ & ]( const Chunk3d *, const entity_t *e ) {
        if ( e->type == type ) {
            out.push_back( e->uuid );
        }
    } );
    return out;
}

// The air at daytime 0.7 is the day's warmest, 5 + 30 x 0.5 = 20 degrees; from
// there it cools by 30 x 1.04167e-5 a tick, so the 400 ticks of a felling (12
// blows, one every 33) take it down by 0.125 at most. A log starts at the air
// of its block (no delta on the arena's air), and a log keeps what it takes
// from that air (of the same temperature) for those few ticks.
double FelledLogDegrees( ShippedPlay &play ) {
    play.Arena();
    play.HoldInRightHand( kAxe );
    const std::vector<Uuid> logs = UuidsOfType( play, kLog );
    const neid_t tree = play.SpawnAt( kTree, 6.5f, (float)play.floor_, 5.0f );
    play.Step( 5 );
    play.world()->daytime = 0.7f;
    play.StrikeUntilGone( tree, "You cut tree with your axe.\n" );
    return NewOneOfType( play, kLog, logs );
}

// The same air for the carving of a wolf (38 degrees of its own): its 17
// blows take the air down by 0.175 at most, and the slab keeps the air's
// temperature, not the carcass's.
double CarvedSlabDegrees( ShippedPlay &play ) {
    const neid_t wolf = WolfBeforeTheSword( play );
    play.world()->daytime = 0.7f;
    play.StrikeUntilGone( wolf, "You cut the wolf with your sword.\n" );
    return NewOneOfType( play, kSlabOfMeat, {} );
}

// What the world grew around the spawn at the new game, in the air of a new
// game, 6.5 degrees at daytime 0.25 (5 + 30 x 0.05), which the first passes
// keep to within 30 x 1.04167e-5 a tick: a branch on the ground, a berry on
// a bush.
double GeneratedBranchDegrees( ShippedPlay &play ) {
    return NewOneOfType( play, kBranch, {} );
}

double GeneratedBerryDegrees( ShippedPlay &play ) {
    const std::vector<Uuid> none;
    const std::vector<Uuid> currants = UuidsOfType( play, kWhiteCurrant );
    return NewOneOfType( play, currants.empty() ? kYewBerry : kWhiteCurrant, none );
}

// A creature keeps its own warmth, whatever the air: the wolf's model says 38.
double NewWolfDegrees( ShippedPlay &play ) {
    play.world()->daytime = 0.7f;
    play.Step( 1 );
    const neid_t wolf = play.SpawnAt( kWolf, 6.5f, play.Player()->position[ 1 ] + 1.0f, 3.0f );
    return NeidToEcCore( &wolf )->matters.temperature;
}

const PlayRow kRows[] = {
    { "JumpApex", "blocks a jump lifts the human", JumpApex, 1.254345, 1e-4 },
    { "LedgeClimb", "blocks a walking jump climbs onto a one-block step", LedgeClimb, 1.0, 0.01 },
    { "FirstHurtingDrop", "blocks of the lowest drop that hurts, in quarter blocks", FirstHurtingDrop, 3.0, 0.0 },
    { "ThreeBlockFallWounds", "wounds of 1,000 that a 3-block drop deals", ThreeBlockFallWounds, 20.0, 0.0 },
    { "OrdinaryJoltsDoNotHurt", "\"You are hurt.\" lines of a jump, lying down, a 2.75-block drop and a run into a wall",
      HurtingJolts, 0.0, 0.0 },
    { "SwordBlowsToKillAWolf", "sword blows until a wolf dies", SwordBlowsToKillAWolf, 5.0, 0.0 },
    { "SwordBlowsToCarveAWolf", "sword blows until a wolf is carved into 10 slabs of meat", SwordBlowsToCarveAWolf, 17.0,
      0.0 },
    { "AxeBlowsToFellATree", "axe blows until a tree falls into logs", AxeBlowsToFellATree, 12.0, 0.0 },
    { "WolfBitesATreeBesideIt", "damage of 32,768 a tree beside a wolf takes in 400 passes", WolfBitesATreeBesideIt,
      0.0, 0.0 },
    { "WolfBitesThePlayerBesideIt", "wounds of 1,000 a wolf's first bite deals the player beside it",
      WolfBitesThePlayerBesideIt, 88.0, 0.0 },
    { "GameHoursUntilHungry", "game hours until a new player is hungry", GameHoursUntilHungry, 26.24, 1e-9 },
    { "MealsFromAnApple", "meals one apple gives", MealsFromAnApple, 1.0, 0.0 },
    { "HumanAwakeHours", "game hours a human is awake, 6:00 to 22:00", HumanAwakeHours, 16.0, 0.0 },
    { "CreaturesTheWorldGrowsStandStill",
      "blocks the farthest of a human, a wild snorkeling and a wolf placed as generation places them gets from "
      "its spot in 1,000 passes",
      CreaturesTheWorldGrowsStandStill, 0.0, 0.0 },
    { "SpawnedCreaturesWalkOff",
      "creatures of a human, a wild snorkeling and a wolf spawned into the running world that get more than half a "
      "block from their spots in 1,000 passes",
      SpawnedCreaturesWalkOff, 3.0, 0.0 },
    { "SnorkelingBesideGrassWalksNoFlight",
      "passes of the longest walk of a wild snorkeling with low grass 1.5 blocks off in 600 passes: a stroll's 33",
      SnorkelingBesideGrassWalksNoFlight, 33.0, 2.0 },
    { "SnorkelingFleesAwayFromAHumanBehindIt",
      "degrees between a wild snorkeling's first block of flight and the way away from a human behind it",
      SnorkelingFleesAwayFromAHumanBehindIt, 0.0, 11.0 },
    { "HumanFleesAwayFromAWolfBesideIt",
      "degrees between a human's first block of flight and the way away from a wolf beside it",
      HumanFleesAwayFromAWolfBesideIt, 0.0, 11.0 },
    { "WolfAwakeHours", "game hours a wolf is awake, 6:00 to 21:00", WolfAwakeHours, 15.0, 0.0 },
    { "FelledLogDegrees", "degrees a log felled in an air of 20 starts at", FelledLogDegrees, 20.0, 0.2 },
    { "CarvedSlabDegrees", "degrees a slab of meat carved in an air of 20 starts at", CarvedSlabDegrees, 20.0, 0.2 },
    { "GeneratedBranchDegrees", "degrees of a branch the new world grew, in its air of 6.5", GeneratedBranchDegrees,
      6.5, 0.2 },
    { "GeneratedBerryDegrees", "degrees of a berry on a bush the new world grew, in its air of 6.5",
      GeneratedBerryDegrees, 6.5, 0.2 },
    { "NewWolfDegrees", "degrees a wolf made in an air of 20 starts at, its own", NewWolfDegrees, 38.0, 0.0 },
};

TEST_P( ShippedPlay, TheFigureInPlayIsTheOneWorkedOut ) {
    const PlayRow &row = GetParam();
    const double figure = row.work_out( *this );
    EXPECT_NEAR( row.expected, figure, row.tolerance ) << row.what;
}

INSTANTIATE_TEST_SUITE_P( Rows, ShippedPlay, ::testing::ValuesIn( kRows ),
                          []( const ::testing::TestParamInfo<PlayRow> &info ) { return info.param.name; } );

}  // namespace
