// Walking: the speed a hurt, crawling, running or flying walker aims at, the
// stop, the ground test under a widened footprint, jumps and standing up and
// their delay, turning (upright, on the side, flying), the head's tilt and
// the legs' swing, quadrupeds' leg sets a quarter cycle apart; the shipped
// human walking every block form as stairs, steps and walls without ever
// ending a step inside terrain.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cs_terrain.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_solid.h"
#include "s_sim_step.h"
#include "s_sim_walking.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

namespace {

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The human's walking numbers as the rows below count with them.
const float kWalkSpeed = 0.1f;         // blocks per tick
const float kCycles = 0.02f;           // walk cycles per tick
const uint16_t kDeathLevel = 20000;

// The collision neighbourhood of the entity suites (ground top at y = 16, the
// human 0.6 x 1.8 x 0.6) with a simulation context and one walking human.
class WalkingTest : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        context_.emplace();
        AimAtHood( &*context_ );
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
        shipped_walk_speed_ = sms->walk_speed;
        shipped_walk_cycles_ = sms->walk_cycles_per_tick;
        shipped_death_level_ = ServerModelsGetSubtype( kHuman, 0 )->death_level;
        shipped_multipliers_[ 0 ] = ServerModelsGetSubtype( kHuman, 0 )->walk_angle_multiplier_0;
        shipped_multipliers_[ 1 ] = ServerModelsGetSubtype( kHuman, 0 )->walk_angle_multiplier_1;
        sms->walk_speed = kWalkSpeed;
        sms->walk_cycles_per_tick = kCycles;
        model_subtype_t *ms = ServerModelsGetSubtype( kHuman, 0 );
        ms->death_level = kDeathLevel;
        ms->walk_angle_multiplier_0 = 2048 * 30;
        ms->walk_angle_multiplier_1 = 2048 * 20;
    }

    void TearDown() override {
        context_.reset();
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        ConsoleClear( socket );
        socket->state = IS_STATE_EMPTY;
        socket->monster_neid = { nullptr, -1, 0 };
        EntityNeighbourhoodTest::TearDown();
    }

    // An awake, unhurt, upright, living walker at neighbourhood coordinates p.
    entity_t *Walker( vec3_t p ) {
        entity_t *e = Add( kHuman, 0, p );
        e->flags = ENTITY_FLAG_ACTOR_WALK | ENTITY_FLAG_ALIVE;
        e->conscious = 1;
        // The shipped human's own mass, whose legs jump it.
        const model_subtype_t *ms = ServerModelsGetSubtype( kHuman, 0 );
        e->matters.mass = (float)( ms->mass1 + ms->mass2 ) / 2048.0f;
        for ( int i = 0; i < 3; i++ ) {
            e->speed[ i ] = 0.0f;
            e->contact_offset[ i ] = 0.0f;
        }
        e->push_ticks = 0;
        e->flying = 0;
        e->commands = entity_commands_t{};
        e->stand_up_delay = 0;
        e->walk_phase = 0.0f;
        for ( float &value : e->walk_state ) {
            value = 0.0f;
        }
        e->damaged = 0;
        e->poisoned = 0;
        e->head_tilt = 0.0f;
        e->latest_state_modification = 0;
        return e;
    }

    // The neighbourhood position of a body the test added.
    vec3_t Probe( const entity_t *e ) {
        const neid_t n = NeidOf( e );
        const int slot = (int)( n.chunk - chunks_ );
        return V( e->position[ 0 ] + 16.0f * (float)( slot % 3 ), e->position[ 1 ] + 16.0f * (float)( ( slot / 3 ) % 3 ),
                  e->position[ 2 ] + 16.0f * (float)( slot / 9 ) );
    }

    // One walking step; returns the speed change, *turn the turning angle.
    vec3_t Walk( entity_t *e, bool normal_force, float *turn = nullptr, InteractiveSocket *socket = nullptr ) {
        const neid_t n = NeidOf( e );
        const vec3_t probe = Probe( e );
        vec3_t change = V( 0, 0, 0 );
        float angle = 99.0f;
        EXPECT_EQ( SUCCESS, PhysicsWalking( &*context_, socket, &n, &change, &angle, normal_force, &probe ) );
        if ( turn != nullptr ) {
            *turn = angle;
        }
        return change;
    }

    InteractiveSocket *PlayerSocket( entity_t *e ) {
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        socket->state = IS_STATE_PLAYING;
        socket->monster_neid = NeidOf( e );
        return socket;
    }

    std::optional<SimulationContext> context_;
    float shipped_walk_speed_ = 0.0f;
    float shipped_walk_cycles_ = 0.0f;
    uint16_t shipped_death_level_ = 0;
    int32_t shipped_multipliers_[ 2 ] = { 0, 0 };
};

float Length( vec3_t v ) { return std::sqrt( v.x * v.x + v.y * v.y + v.z * v.z ); }

TEST_F( WalkingTest, TargetSpeedOfHurtAndPoisonedWalkers ) {
    // From rest, walking forward adds a tenth of the target speed along -z.
    struct Case {
        const char *name;
        uint64_t flags;
        uint16_t damaged;
        uint16_t poisoned;
        float factor;
        float expected_z;
    } cases[] = {
        { "unhurt: the walking speed", ENTITY_FLAG_ALIVE, 0, 0, 1.0f, -0.01f },
        { "damaged at half the death level: half the speed", ENTITY_FLAG_ALIVE, 10000, 0, 1.0f, -0.005f },
        { "half poisoned: half the speed", ENTITY_FLAG_ALIVE, 0, 16384, 1.0f, -0.005f },
        { "badly hurt: no less than 0.08 of it", ENTITY_FLAG_ALIVE, 19000, 0, 1.0f, -0.0008f },
        { "past the death level: still the floor", ENTITY_FLAG_ALIVE, 30000, 0, 1.0f, -0.0008f },
        { "not alive: damage counts against 32768", 0, 16384, 0, 1.0f, -0.005f },
        { "running doubles it", ENTITY_FLAG_ALIVE, 0, 0, 2.0f, -0.02f },
        { "a quarter of it sneaking", ENTITY_FLAG_ALIVE, 0, 0, 0.25f, -0.0025f },
        { "the floor does not scale with the factor", ENTITY_FLAG_ALIVE, 0, 0, 0.05f, -0.0008f },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 16, 24 ) );
        e->flags = ENTITY_FLAG_ACTOR_WALK | c.flags;
        e->damaged = c.damaged;
        e->poisoned = c.poisoned;
        e->commands.motion = MOTION_FORWARD;
        const vec3_t zero = V( 0, 0, 0 );
        vec3_t change = V( 0, 0, 0 );
        WalkingSpeedChange( e, &zero, &change, false, c.factor );
        EXPECT_NEAR( c.expected_z, change.z, 1e-7 ) << c.name;
        EXPECT_EQ( 0.0f, change.x ) << c.name;
        EXPECT_EQ( 0.0f, change.y ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, SpeedFactorsOfTheStep ) {
    // |change| from rest = 0.1 x walk speed x factor.
    struct Case {
        const char *name;
        int32_t body_position;
        int32_t speed_mode;
        uint8_t flying;
        float expected;
    } cases[] = {
        { "upright", 1, 0, 0, 0.01f },
        { "running (mode 1)", 1, 1, 0, 0.02f },
        { "sneaking (mode 2)", 1, 2, 0, 0.0025f },
        { "crawling on the front", 2, 0, 0, 0.002f },
        { "crawling on the back: 0.1, at the floor's 0.08", 5, 0, 0, 0.001f },
        { "flying: five times", 1, 0, 1, 0.05f },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 16, 24 ) );
        e->body_position = c.body_position;
        e->commands.speed_mode = c.speed_mode;
        e->flying = c.flying;
        e->commands.motion = MOTION_FORWARD;
        const vec3_t change = Walk( e, true );
        EXPECT_NEAR( c.expected, Length( change ), 1e-7 ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, AWalkerGivenNoMotionStops ) {
    struct Case {
        const char *name;
        vec3_t speed;
        uint8_t push_ticks;
        vec3_t expected;
    } cases[] = {
        { "below 0.00075: stops exactly", V( 0.0007f, 0, 0 ), 0, V( -0.0007f, 0, 0 ) },
        { "0.001: loses a tenth", V( 0.001f, 0, 0 ), 0, V( -0.0001f, 0, 0 ) },
        { "0.0006 and 0.0006: 0.00085 long, loses a tenth", V( 0.0006f, 0, 0.0006f ), 0, V( -0.00006f, 0, -0.00006f ) },
        { "falling is not walking", V( 0, -0.05f, 0 ), 0, V( 0, 0, 0 ) },
        { "a push leaves the legs out", V( 0.001f, 0, 0 ), 5, V( 0, 0, 0 ) },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 16, 24 ) );
        e->speed[ 0 ] = c.speed.x;
        e->speed[ 1 ] = c.speed.y;
        e->speed[ 2 ] = c.speed.z;
        e->push_ticks = c.push_ticks;
        const vec3_t change = Walk( e, true );
        EXPECT_NEAR( c.expected.x, change.x, 1e-9 ) << c.name;
        EXPECT_EQ( 0.0f, change.y ) << c.name;
        EXPECT_NEAR( c.expected.z, change.z, 1e-9 ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, GroundUnderTheWidenedFootprint ) {
    // A pit from x 20 to 24 and z 20 to 28: its floor is gone, its walls are the ground.
    Fill( 20, 15, 20, 23, 15, 27, TR_TERRAIN_AIR );
    struct Case {
        const char *name;
        vec3_t at;
        bool normal_force;
        int32_t expected;
    } cases[] = {
        { "normal force: 3 at once", V( 21.5f, 16, 24 ), true, CAN_WALK_NORMAL_FORCE },
        { "over the pit: nothing", V( 21.5f, 16, 24 ), false, CAN_WALK_NO },
        { "0.05 from the edge: the widened box reaches it", V( 23.65f, 16, 24 ), false, CAN_WALK_WIDENED },
        { "0.15 from the edge: out of reach", V( 23.55f, 16, 24 ), false, CAN_WALK_NO },
        { "on open ground without the probe's force", V( 30, 16, 30 ), false, CAN_WALK_WIDENED },
        { "a wall 0.21 up blocks it", V( 30, 16, 34 ), false, CAN_WALK_NO },
    };
    Set( 30, 16, 34, TR_TERRAIN_ROCK );  // the last row's feet stand in it
    for ( const Case &c : cases ) {
        entity_t *e = Walker( c.at );
        const server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
        bounds_t box = sms->bounds_upright;
        box.min_x -= 0.1f;
        box.max_x += 0.1f;
        box.min_z -= 0.1f;
        box.max_z += 0.1f;
        const angle_axis_t still = { 0.0f, { 0.0f, 0.0f, 1.0f } };
        envelope_t envelope;
        bounds_and_angle_axis_to_envelope( &box, &still, &envelope );
        int32_t result = -1;
        ASSERT_EQ( SUCCESS, CanWalkExtended( &*context_, &envelope, &c.at, c.normal_force, e, &result ) );
        EXPECT_EQ( c.expected, result ) << c.name;
        e->position[ 1 ] = 40.0f;
    }
}

TEST_F( WalkingTest, AJumpNeedsNormalForce ) {
    Fill( 20, 15, 20, 23, 15, 27, TR_TERRAIN_AIR );
    // The shipped human: leg_force 680 x 0.000225 x 37 / 75 kg.
    const float jump = 0.07548f;
    struct Case {
        const char *name;
        vec3_t at;
        bool normal_force;
        int32_t delay_before;
        float expected_y;
        int32_t delay_after;
    } cases[] = {
        { "feet on the ground: a jump", V( 30, 16, 30 ), true, 0, jump, 49 },
        { "ground under the widened footprint only: none", V( 23.65f, 16, 24 ), false, 0, 0.0f, 0 },
        { "over the pit: none", V( 21.5f, 16, 24 ), false, 0, 0.0f, 0 },
        { "two steps of delay left: none yet", V( 30, 16, 30 ), true, 2, 0.0f, 1 },
        { "the last step of delay runs out: a jump", V( 30, 16, 30 ), true, 1, jump, 49 },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( c.at );
        e->commands.motion = MOTION_UP;
        e->stand_up_delay = c.delay_before;
        const vec3_t change = Walk( e, c.normal_force );
        EXPECT_NEAR( c.expected_y, change.y, 1e-8 ) << c.name;  // a float's step near 0.075 is 7.5e-9
        EXPECT_EQ( c.delay_after, e->stand_up_delay ) << c.name;
        EXPECT_EQ( BODY_POSITION_UPRIGHT, e->body_position ) << c.name;
        e->position[ 1 ] = 40.0f;
    }
}

TEST_F( WalkingTest, UpWhileLyingTriesOncePer49Steps ) {
    entity_t *e = Walker( V( 24, 30, 24 ) );
    InteractiveSocket *socket = PlayerSocket( e );
    e->body_position = 2;
    e->orientation[ 0 ] = -90.0f;  // face down
    e->orientation[ 1 ] = 1.0f;
    e->orientation[ 2 ] = 0.0f;
    e->orientation[ 3 ] = 0.0f;
    e->commands.motion = MOTION_UP;
    Fill( 20, 31, 20, 28, 31, 28, TR_TERRAIN_ROCK );  // a ceiling where the head would be
    int tries = 0;
    for ( int step = 1; step <= 99; step++ ) {
        Walk( e, true, nullptr, socket );
        const int lines = ConsoleLineCount( socket );
        if ( lines > tries ) {
            tries = lines;
            EXPECT_TRUE( step == 1 || step == 50 || step == 99 ) << "a try at step " << step;
        }
    }
    EXPECT_EQ( 3, tries ) << "steps 1, 50 and 99";
    EXPECT_EQ( WALK_CANNOT_STAND_UP_TEXT,
               std::string( ConsoleLine( socket, 0 ).c_str() ) );
    EXPECT_EQ( 2, e->body_position ) << "still lying";

    Fill( 20, 31, 20, 28, 31, 28, TR_TERRAIN_AIR );
    e->stand_up_delay = 0;
    Walk( e, true, nullptr, socket );
    EXPECT_EQ( BODY_POSITION_UPRIGHT, e->body_position ) << "with room it stands";
    EXPECT_EQ( 3, ConsoleLineCount( socket ) ) << "and nothing is said";
    EXPECT_EQ( 49, e->stand_up_delay );
}

TEST_F( WalkingTest, Turning ) {
    struct Case {
        const char *name;
        int32_t body_position;
        int32_t motion;
        float delta;
        uint8_t from_player;
        uint8_t is_speed;
        float turn;
        float delta_after;
    } cases[] = {
        { "a player's turn within the limit", 1, 0, -4.0f, 1, 0, -4.0f, 0.0f },
        { "a player's turn is cut to 10.8 and spent", 1, 0, 30.0f, 1, 0, 10.8f, 0.0f },
        { "a script's turn goes on next step", 1, 0, 30.0f, 0, 0, 10.8f, 19.2f },
        { "a turning speed stays", 1, 0, -30.0f, 0, 1, -10.8f, -30.0f },
        { "on the left side, bit 1: 1.35 one way", 3, MOTION_LEFT, 5.0f, 1, 0, -1.35f, 0.0f },
        { "on the left side, bit 2: the other way", 3, MOTION_RIGHT, 5.0f, 1, 0, 1.35f, 0.0f },
        { "on the right side, bit 1", 4, MOTION_LEFT, 0.0f, 1, 0, 1.35f, 0.0f },
        { "on the side, neither bit: no turn", 4, 0, 5.0f, 1, 0, 0.0f, 0.0f },
        { "on the side, both bits: the turn asked", 3, MOTION_LEFT | MOTION_RIGHT, 5.0f, 1, 0, 5.0f, 0.0f },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 30, 24 ) );
        e->body_position = c.body_position;
        e->commands.motion = c.motion;
        e->commands.e_delta_turn = c.delta;
        e->commands.turn_from_player = c.from_player;
        e->commands.turn_is_speed = c.is_speed;
        float turn = 0.0f;
        const vec3_t change = Walk( e, true, &turn );
        EXPECT_NEAR( c.turn, turn, 1e-6 ) << c.name;
        EXPECT_NEAR( c.delta_after, e->commands.e_delta_turn, 1e-5 ) << c.name;
        if ( c.body_position != BODY_POSITION_UPRIGHT ) {
            EXPECT_EQ( 0.0f, Length( change ) ) << c.name << ": on the side the sideways bits do not move it";
        }
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, HeadTilt ) {
    struct Case {
        const char *name;
        int32_t body_position;
        uint64_t flags;
        float tilt;
        float delta;
        float expected;
    } cases[] = {
        { "upright: up to 90", 1, 0, 80.0f, 20.0f, 90.0f },
        { "upright: down to -90", 1, 0, -80.0f, -20.0f, -90.0f },
        { "a biped on its front: up to 180", 2, 0, 170.0f, 20.0f, 180.0f },
        { "a biped on its front: down to 0", 2, 0, 5.0f, -10.0f, 0.0f },
        { "a quadruped on its front: -90 .. 90", 2, ENTITY_FLAG_TWO_LEG_SETS, 80.0f, 20.0f, 90.0f },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 30, 24 ) );
        e->flags |= c.flags;
        e->body_position = c.body_position;
        e->head_tilt = c.tilt;
        e->commands.e_delta_tilt = c.delta;
        Walk( e, true );
        EXPECT_EQ( c.expected, e->head_tilt ) << c.name;
        EXPECT_EQ( 0.0f, e->commands.e_delta_tilt ) << c.name;
        EXPECT_NE( 0, e->latest_state_modification & ENTITY_STATE_UPDATED ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, AnUnconsciousWalkerKeepsNoPendingTurnAndMovesNoLegs ) {
    entity_t *e = Walker( V( 24, 16, 24 ) );
    e->conscious = 0;
    e->commands.motion = MOTION_FORWARD;
    e->commands.e_delta_turn = 5.0f;
    e->commands.e_delta_tilt = 3.0f;
    e->walk_phase = 0.3f;
    e->stand_up_delay = 10;
    float turn = 1.0f;
    const vec3_t change = Walk( e, true, &turn );
    EXPECT_EQ( 0.0f, e->commands.e_delta_turn );
    EXPECT_EQ( 0.0f, e->commands.e_delta_tilt );
    EXPECT_EQ( 0.0f, turn );
    EXPECT_EQ( 0.0f, Length( change ) );
    EXPECT_EQ( 0.3f, e->walk_phase );
    EXPECT_EQ( 0.0f, e->head_tilt );
    EXPECT_EQ( 9, e->stand_up_delay ) << "the delay runs on";
    EXPECT_EQ( 0, e->latest_state_modification );
}

TEST_F( WalkingTest, AWalkerWithoutAMassThatIsOneDoesNotWalk ) {
    // Walking divides by the mass: a body burnt away in this very step (it
    // dies at the end of it) walks no more, quietly; one whose mass is no
    // number is refused with a log line. Neither ends the server.
    struct Case {
        const char *name;
        float mass;
        bool logged;
    } cases[] = {
        { "burnt away in this step", 0.0f, false },
        { "NaN", std::nanf( "" ), true },
        { "below nothing", -1.0f, true },
        { "infinite", std::numeric_limits<float>::infinity(), true },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 16, 24 ) );
        e->matters.mass = c.mass;
        e->commands.motion = MOTION_FORWARD | MOTION_UP;
        e->commands.e_delta_turn = 5.0f;
        e->commands.e_delta_tilt = 3.0f;
        float turn = 1.0f;
        vec3_t change = V( 0, 0, 0 );
        FILE *const kept = server.log;
        const std::string logged = Capture( [ & ]( FILE *log ) {
            server.log = log;
            change = Walk( e, true, &turn );
        } );
        server.log = kept;
        EXPECT_EQ( 0.0f, Length( change ) ) << c.name;
        EXPECT_EQ( 0.0f, turn ) << c.name;
        EXPECT_EQ( 0.0f, e->commands.e_delta_turn ) << c.name;
        EXPECT_EQ( 0.0f, e->head_tilt ) << c.name;
        EXPECT_EQ( c.logged, logged.find( "cannot walk" ) != std::string::npos ) << c.name << ": " << logged;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, UpOrDownCancelsFallingAsleep ) {
    entity_t *e = Walker( V( 24, 30, 24 ) );
    e->flags |= ENTITY_FLAG_STARTING_SLEEP;
    e->idle_days = 0.5f;
    e->commands.motion = MOTION_DOWN | MOTION_FORWARD;
    Walk( e, true );
    EXPECT_EQ( 0u, e->flags & ENTITY_FLAG_STARTING_SLEEP );
    EXPECT_EQ( 0.0f, e->idle_days );
    EXPECT_EQ( MOTION_FORWARD, e->commands.motion ) << "the up and down bits are used up";

    entity_t *f = Walker( V( 28, 30, 24 ) );
    f->flags |= ENTITY_FLAG_STARTING_SLEEP;
    f->commands.motion = MOTION_FORWARD;
    Walk( f, true );
    EXPECT_NE( 0u, f->flags & ENTITY_FLAG_STARTING_SLEEP ) << "walking alone does not wake it here";
}

TEST_F( WalkingTest, Flying ) {
    entity_t *e = Walker( V( 24, 30, 24 ) );
    e->flying = 1;
    e->commands.motion = MOTION_ROLL_PLUS | MOTION_UP;
    const vec3_t change = Walk( e, false );
    EXPECT_NEAR( 1.0f, e->orientation[ 0 ], 1e-3 ) << "one degree";
    EXPECT_NEAR( 1.0f, e->orientation[ 3 ], 1e-3 ) << "about the body's z axis";
    EXPECT_NE( 0, e->latest_state_modification & ENTITY_STATE_UPDATED );
    // Up, turned by one degree about z: 0.1 x 5 x 0.1 along (-sin 1, cos 1, 0).
    EXPECT_NEAR( 0.05f * std::cos( 3.14159265f / 180.0f ), change.y, 1e-6 ) << "flying may go up";
    EXPECT_NEAR( -0.05f * std::sin( 3.14159265f / 180.0f ), change.x, 1e-6 );
    EXPECT_EQ( 0.0f, e->walk_phase ) << "no steps in the air";
    EXPECT_EQ( 0, e->stand_up_delay ) << "and no jump";

    e->commands.motion = MOTION_PITCH_MINUS;
    e->orientation[ 0 ] = 0.0f;
    e->orientation[ 1 ] = 0.0f;
    e->orientation[ 2 ] = 0.0f;
    e->orientation[ 3 ] = 1.0f;
    Walk( e, false );
    EXPECT_NEAR( 1.0f, std::fabs( e->orientation[ 0 ] ), 1e-3 );
    EXPECT_NEAR( -1.0f, e->orientation[ 0 ] * e->orientation[ 1 ], 1e-3 ) << "minus one degree about x";
}

TEST_F( WalkingTest, OrientationAngleStaysWithin360 ) {
    entity_t *e = Walker( V( 24, 30, 24 ) );
    e->orientation[ 0 ] = 365.0f;
    Walk( e, true );
    EXPECT_EQ( 5.0f, e->orientation[ 0 ] );
    e->orientation[ 0 ] = -370.0f;
    Walk( e, true );
    EXPECT_EQ( -10.0f, e->orientation[ 0 ] );
}

TEST_F( WalkingTest, OneLegSetAtRestReturnsToRest ) {
    // Phase step at rest: the walk cycles per tick, 0.02.
    struct Case {
        const char *name;
        float phase;
        float expected;
        bool changed;
    } cases[] = {
        { "below a quarter: back towards 0", 0.1f, 0.08f, true },
        { "0.01: 0, not below", 0.01f, 0.0f, true },
        { "between a quarter and a half: up to 0.5", 0.3f, 0.32f, true },
        { "0.49 reaches 0.5, which is 0", 0.49f, 0.0f, true },
        { "between a half and three quarters: down", 0.6f, 0.58f, true },
        { "above three quarters: on to 1", 0.9f, 0.92f, true },
        { "0.99 reaches 1, which is 0", 0.99f, 0.0f, true },
        { "at 0: nothing moves", 0.0f, 0.0f, false },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Walker( V( 24, 16, 24 ) );
        e->walk_phase = c.phase;
        const vec3_t none = V( 0, 0, 0 );
        bool changed = false;
        ASSERT_EQ( SUCCESS, LegAnimation( NeidOf( e ).chunk, e, &none, 0, &changed ) );
        EXPECT_NEAR( c.expected, e->walk_phase, 1e-6 ) << c.name;
        EXPECT_EQ( e->walk_phase, e->walk_state[ 0 ] ) << c.name << ": one leg set, one phase";
        EXPECT_EQ( c.changed, changed ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( WalkingTest, AQuadrupedsLegSetsSettleAQuarterCycleApart ) {
    entity_t *e = Walker( V( 24, 16, 24 ) );
    e->flags |= ENTITY_FLAG_TWO_LEG_SETS;
    e->speed[ 2 ] = -kWalkSpeed;  // at full speed the phase moves by the cycles per tick, 0.02
    const vec3_t none = V( 0, 0, 0 );
    Chunk3d *chunk = NeidOf( e ).chunk;
    for ( int step = 1; step <= 12; step++ ) {
        bool changed = false;
        ASSERT_EQ( SUCCESS, LegAnimation( chunk, e, &none, 1, &changed ) );
        EXPECT_TRUE( changed );
    }
    EXPECT_NEAR( 0.24f, e->walk_phase, 1e-5 ) << "the front set leads";
    EXPECT_EQ( 0.0f, e->walk_state[ 0 ] ) << "the hind set waits for its quarter";
    bool changed = false;
    ASSERT_EQ( SUCCESS, LegAnimation( chunk, e, &none, 1, &changed ) );
    EXPECT_NEAR( 0.26f, e->walk_phase, 1e-5 );
    EXPECT_NEAR( 0.01f, e->walk_state[ 0 ], 1e-5 ) << "then falls in a quarter behind";
    // Leg angles: c(0.26) = 0.96 x 30 for the front set, c(0.01) = 0.04 x 20 for the hind set.
    EXPECT_NEAR( 0.8f, e->walk_state[ 1 ], 1e-4 );
    EXPECT_NEAR( 0.8f, e->walk_state[ 2 ], 1e-4 );
    EXPECT_NEAR( 28.8f, e->walk_state[ 3 ], 1e-4 );
    EXPECT_NEAR( 28.8f, e->walk_state[ 4 ], 1e-4 );
    for ( int step = 0; step < 100; step++ ) {
        ASSERT_EQ( SUCCESS, LegAnimation( chunk, e, &none, step < 50 ? 1 : -1, &changed ) );
        const float apart = e->walk_phase - e->walk_state[ 0 ] - std::floor( e->walk_phase - e->walk_state[ 0 ] );
        EXPECT_NEAR( 0.25f, apart, 0.001f ) << "in step, forwards and backwards, step " << step;
    }

    // Lying on the front, its legs stretch out.
    e->body_position = 2;
    ASSERT_EQ( SUCCESS, LegAnimation( chunk, e, &none, 1, &changed ) );
    EXPECT_EQ( 90.0f, e->walk_state[ 1 ] );
    EXPECT_EQ( -90.0f, e->walk_state[ 2 ] );
    EXPECT_EQ( -90.0f, e->walk_state[ 3 ] );
    EXPECT_EQ( 90.0f, e->walk_state[ 4 ] );
    changed = false;
    ASSERT_EQ( SUCCESS, LegAnimation( chunk, e, &none, 1, &changed ) );
    EXPECT_FALSE( changed ) << "already stretched";
}

TEST_F( WalkingTest, StepSoundsWhenTheWeightComesDown ) {
    struct Case {
        const char *name;
        float phase;
        bool forward;
        float change;
        bool due;
    } cases[] = {
        { "forwards across a quarter", 0.24f, true, 0.02f, true },
        { "forwards from exactly a quarter", 0.25f, true, 0.02f, true },
        { "forwards to exactly a quarter", 0.125f, true, 0.125f, false },
        { "forwards across three quarters", 0.74f, true, 0.02f, true },
        { "forwards between", 0.4f, true, 0.02f, false },
        { "backwards across three quarters", 0.76f, false, -0.02f, true },
        { "backwards across a quarter", 0.26f, false, -0.02f, true },
        { "backwards between", 0.6f, false, -0.02f, false },
    };
    entity_t *e = Walker( V( 24, 16, 24 ) );
    for ( const Case &c : cases ) {
        bool due = !c.due;
        ASSERT_EQ( SUCCESS, IssueStepSoundWhenPuttingWeight( NeidOf( e ).chunk, e, c.phase, c.forward, c.change, &due ) );
        EXPECT_EQ( c.due, due ) << c.name;
    }
    EXPECT_EQ( 0, MArraySize( &NeidOf( e ).chunk->persistent.sound_handles ) ) << "no step sound is named";
}

TEST_F( WalkingTest, TheEntityStepWalks ) {
    world()->tick = 100;
    entity_t *e = Walker( V( 24, 16, 24 ) );
    e->last_simulation_tick = 99;
    e->gravity = 1;
    e->capabilities = 0;
    e->event_handlers[ 0 ] = e->event_handlers[ 1 ] = e->event_handlers[ 2 ] = -1;
    e->commands.motion = MOTION_FORWARD;
    e->commands.e_delta_turn = 20.0f;
    e->commands.turn_from_player = 1;
    const neid_t n = NeidOf( e );
    ASSERT_EQ( SUCCESS, EntitySimulate( &n, e, &*context_ ) );
    EXPECT_NEAR( 10.8f, e->orientation[ 0 ] * e->orientation[ 2 ], 1e-3 ) << "turned by the step's limit about y";
    const float length = std::sqrt( e->speed[ 0 ] * e->speed[ 0 ] + e->speed[ 2 ] * e->speed[ 2 ] );
    EXPECT_NEAR( 0.01f, length, 1e-6 ) << "a tenth of the walking speed from rest, friction held off";
    EXPECT_GT( e->walk_phase, 0.0f ) << "the legs swing";
    EXPECT_EQ( 0.0f, e->commands.e_delta_turn );
}


// --- The shipped human against every block form -------------------------------------------
//
// A body inside terrain can neither move nor turn: every trial position of
// its motion collides, and a turn whose placement fails is dropped; only a
// step straight back out frees it. So no step of a walk may end inside
// terrain: not climbing onto or down from a shaped block or a half step, not
// pressing against a riser or a wall at a slant, not crossing a chunk's
// face, not standing up.

// Where a walk happens, along its direction d (+1 or -1 in x) from the
// layout's first column x0; the ground's top is y = 16 everywhere.
enum class Layout {
    kStairs,    // the form at x0 on the ground, a block of rock at x0 + d, the form on the rock at
                // x0 + 2 d, then two blocks of rock: four half steps when the form is the lower half
    kStepDown,  // rock before x0 (its top y = 17), the form at x0 on the ground
    kWall,      // the form four blocks high at x0
};

struct WalkRow {
    const char *fault;
    Layout layout;
    int32_t x0;
    int32_t d;
    std::vector<float> headings;  // degrees off the direction, turning to the left
    int32_t speed_mode;           // 1 running, 0 walking
    bool jumps;                   // up every 40 steps, landed by the end
    bool lies_down_first;         // falls on its side, then stands up (up) and walks
    float half_step_top;          // where the soles end on half steps (form 1 solid): 0 no check
};

class ShippedHumanWalkTest : public WalkingTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( WalkingTest::SetUp() );
        // The real body: the shipped model's boxes and walking numbers.
        RestoreShippedHumanBoxes();
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
        sms->walk_speed = shipped_walk_speed_;
        sms->walk_cycles_per_tick = shipped_walk_cycles_;
        model_subtype_t *ms = ServerModelsGetSubtype( kHuman, 0 );
        ms->death_level = shipped_death_level_;
        ms->walk_angle_multiplier_0 = shipped_multipliers_[ 0 ];
        ms->walk_angle_multiplier_1 = shipped_multipliers_[ 1 ];
    }

    void Lay( const WalkRow &row, int32_t block ) {
        Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
        const int x0 = row.x0;
        const int d = row.d;
        // The columns from x0 + k d on, away from the walker.
        const auto beyond = [ & ]( int k, int y, int32_t value ) {
            const int x = x0 + k * d;
            if ( d > 0 ) {
                Fill( x, y, 0, 47, y, 47, value );
            } else {
                Fill( 0, y, 0, x, y, 47, value );
            }
        };
        switch ( row.layout ) {
            case Layout::kStairs:
                beyond( 1, 16, TR_TERRAIN_ROCK );
                beyond( 3, 17, TR_TERRAIN_ROCK );
                Fill( x0, 16, 0, x0, 16, 47, block );
                Fill( x0 + 2 * d, 17, 0, x0 + 2 * d, 17, 47, block );
                break;
            case Layout::kStepDown:
                // The plateau is everything before x0: the columns from x0 - d
                // back towards the walker.
                if ( d > 0 ) {
                    Fill( 0, 16, 0, x0 - 1, 16, 47, TR_TERRAIN_ROCK );
                } else {
                    Fill( x0 + 1, 16, 0, 47, 16, 47, TR_TERRAIN_ROCK );
                }
                Fill( x0, 16, 0, x0, 16, 47, block );
                break;
            case Layout::kWall:
                Fill( x0, 16, 0, x0, 19, 47, block );
                break;
        }
    }

    // The step of a walker as the simulation runs it (ground probe, walking,
    // free motion), then the chunk change its post-processing makes.
    void Step( entity_t *e ) {
        neid_t n = NeidOf( e );
        vec3_t probe;
        bool normal_force = false;
        ASSERT_EQ( SUCCESS, HasNormalForce( &*context_, e, &probe, &normal_force ) );
        vec3_t motion = V( 0, 0, 0 );
        float turn = 0.0f;
        ASSERT_EQ( SUCCESS, PhysicsWalking( &*context_, nullptr, &n, &motion, &turn, normal_force, &probe ) );
        complex_collision_info_t hit = {};
        ASSERT_EQ( SUCCESS, PhysicsMotionFreeMoving( &*context_, &n, nullptr, &motion, turn, normal_force, &hit ) );
        e->latest_state_modification = 0;
        MArrayEmpty( &context_->post_processing_orders );
        int step[ 3 ];
        for ( int i = 0; i < 3; i++ ) {
            step[ i ] = e->position[ i ] < 0.0f ? -1 : e->position[ i ] >= 16.0f ? 1 : 0;
        }
        if ( step[ 0 ] == 0 && step[ 1 ] == 0 && step[ 2 ] == 0 ) {
            return;
        }
        const int slot = (int)( n.chunk - chunks_ );
        const int x = slot % 3 + step[ 0 ], y = ( slot / 3 ) % 3 + step[ 1 ], z = slot / 9 + step[ 2 ];
        ASSERT_TRUE( x >= 0 && x < 3 && y >= 0 && y < 3 && z >= 0 && z < 3 ) << "the walk left the 27 chunks";
        // As the move to a neighbouring chunk does it.
        for ( int i = 0; i < 3; i++ ) {
            e->position[ i ] -= 16.0f * (float)step[ i ];
        }
        Chunk3d *next = &chunks_[ x + 3 * y + 9 * z ];
        ASSERT_EQ( SUCCESS, ChunkMoveEntity( &n, next, false ) );
        AimAtChunk( next );
    }

    // The simulation context of the chunk the body is in: its 27 neighbours
    // (those beyond the test's chunks are not loaded).
    void AimAtChunk( Chunk3d *chunk ) {
        for ( int s = 0; s < CHUNK3D_NEIGHBOURHOOD; s++ ) {
            context_->neighbourhood[ s ] =
                s == CHUNK3D_SELF_SLOT ? chunk : ChunkLinkLoad( chunk->neighbourhood.data[ s ] );
        }
        context_->center = chunk;
    }

    // Whether the body's envelope overlaps terrain where it stands, as the
    // collision of its next step sees it.
    bool Inside( entity_t *e ) {
        const vec3_t at = V( e->position[ 0 ] + 16.0f, e->position[ 1 ] + 16.0f, e->position[ 2 ] + 16.0f );
        const envelope_t envelope = EntityBodyEnvelope( e )->envelope;
        terrain_collision_t record;
        TrivialTerrainCollision( context_->neighbourhood, &envelope, &at, &record );
        return record.collision;
    }

    // A walker of the shipped human on the ground at neighbourhood
    // coordinates p (the soles' height: p.y), facing yaw degrees about y
    // (-90: along +x), falling and already simulated once.
    entity_t *Set( vec3_t p, float yaw ) {
        const server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
        entity_t *e = Walker( V( p.x, p.y - sms->bounds_upright.min_y + 0.000244140625f, p.z ) );
        e->gravity = 1;
        e->last_simulation_tick = 1;
        e->orientation[ 0 ] = yaw;
        e->orientation[ 1 ] = 0.0f;
        e->orientation[ 2 ] = 1.0f;
        e->orientation[ 3 ] = 0.0f;
        AimAtChunk( NeidOf( e ).chunk );
        return e;
    }

    // The soles' height of an upright body.
    float Soles( entity_t *e ) {
        return Probe( e ).y + ServerModelsGetServerSubtype( kHuman, 0 )->bounds_upright.min_y;
    }

    // The body's turn about y, in degrees (upright bodies turn about y only).
    static float Yaw( const entity_t *e ) { return e->orientation[ 0 ] * e->orientation[ 2 ]; }

    void Remove( entity_t *e ) {
        const neid_t n = NeidOf( e );
        MArray *list = &n.chunk->persistent.volatile_entities;
        EntityEmptyLinksAndSounds( e );
        WorldEntityFree( world(), e );
        MArrayRemoveRange( list, n.entity_idx, n.entity_idx );
        AimAtHood( &*context_ );
    }
};

TEST_F( ShippedHumanWalkTest, NoStepEndsInsideTerrainOnAnyFormStairOrWall ) {
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
    // The soles' height above the body's origin, and the gap a body lands with.
    const float lift = -sms->bounds_upright.min_y + 0.000244140625f;
    const std::vector<WalkRow> rows = {
        { "running up a stair of the form at slants either way", Layout::kStairs, 24, 1, { 10.0f, -10.0f }, 1,
          false, false, 18.0f },
        { "running up it and jumping at the risers", Layout::kStairs, 24, 1, { 10.0f }, 1, true, false, 18.0f },
        { "running down from a step over the form", Layout::kStepDown, 24, 1, { -30.0f }, 1, false, false, 0.0f },
        { "pressed against a wall of the form at a slant", Layout::kWall, 24, 1, { 30.0f }, 0, false, false, 0.0f },
        { "pressed against a wall just beyond a chunk's face", Layout::kWall, 32, 1, { -50.0f }, 1, false, false,
          0.0f },
        { "up a stair that stands across a chunk's face", Layout::kStairs, 32, 1, { 10.0f }, 1, false, false, 18.0f },
        { "up a stair into the chunk below in x", Layout::kStairs, 15, -1, { 10.0f }, 1, false, false, 18.0f },
        { "standing up from lying at the riser, then on", Layout::kStairs, 24, 1, { -10.0f }, 1, false, true, 18.0f },
    };
    const int kSteps = 180;
    for ( const WalkRow &row : rows ) {
        for ( int32_t form = 0; form < CUBE_DEFS_QTY; form++ ) {
            // The form solid (rock) and the rest air, then the form air and the
            // rest solid (wood): a lower and an upper half step of form 1.
            for ( const int32_t block : { (int32_t)( TR_TERRAIN_ROCK | form << 8 | TR_TERRAIN_AIR << 16 ),
                                          (int32_t)( TR_TERRAIN_AIR | form << 8 | TR_TERRAIN_WOOD << 16 ) } ) {
                for ( const float heading : row.headings ) {
                    Lay( row, block );
                    const float before_x = (float)row.x0 - 2.5f * (float)row.d;
                    const float floor = row.layout == Layout::kStepDown ? 17.0f : 16.0f;
                    entity_t *e = Walker( V( before_x + 0.37f, floor + lift, 24.37f ) );
                    e->gravity = 1;
                    e->last_simulation_tick = 1;
                    // Facing +x is -90 degrees about y (forward is -z).
                    e->orientation[ 0 ] = ( row.d > 0 ? -90.0f : 90.0f ) + heading;
                    e->orientation[ 1 ] = 0.0f;
                    e->orientation[ 2 ] = 1.0f;
                    e->orientation[ 3 ] = 0.0f;
                    AimAtChunk( NeidOf( e ).chunk );
                    if ( row.lies_down_first ) {
                        const neid_t n = NeidOf( e );
                        ASSERT_EQ( SUCCESS, EntityFallDown( &n ) );
                        ASSERT_EQ( 3, e->body_position ) << row.fault;
                    }
                    const std::string where = std::string( row.fault ) + ", form " + std::to_string( form ) +
                                              ( TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_AIR ? " (rest solid)" : "" ) +
                                              ", heading " + std::to_string( heading );
                    int inside = -1;
                    for ( int t = 0; t < kSteps && inside < 0; t++ ) {
                        e->commands.motion = MOTION_FORWARD;
                        if ( row.lies_down_first && e->body_position != BODY_POSITION_UPRIGHT ) {
                            e->commands.motion = MOTION_UP;
                        } else if ( row.jumps && t % 40 == 39 && t < kSteps - 40 ) {
                            e->commands.motion |= MOTION_UP;
                        }
                        e->commands.speed_mode = row.speed_mode;
                        // The mouse, a little to either side now and then.
                        if ( t % 7 == 3 ) {
                            e->commands.e_delta_turn = t % 14 == 3 ? 0.7f : -0.7f;
                            e->commands.turn_from_player = 1;
                        }
                        ASSERT_NO_FATAL_FAILURE( Step( e ) ) << where;
                        if ( Inside( e ) ) {
                            inside = t;
                        }
                    }
                    EXPECT_EQ( -1, inside ) << where << ": inside terrain after step " << inside;
                    if ( row.half_step_top > 0.0f && form == 1 && TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_ROCK ) {
                        EXPECT_EQ( BODY_POSITION_UPRIGHT, e->body_position ) << where;
                        EXPECT_NEAR( row.half_step_top, Probe( e ).y - lift, 0.003f )
                            << where << ": the soles end on the top of the second half step";
                    }
                    Remove( e );
                }
            }
        }
    }
}

// Pressed against any face, a body can turn: W held and the mouse moving
// every third step, against every form as a stair, a wall and a step down,
// at eight headings toward it. Every turn the mouse asks for takes effect in
// its own step and no step ends inside terrain. Slanted faces (a village
// house's walls among them) once caught the turned box's corner: the turn
// was dropped, W did nothing either, and only S freed the body.
TEST_F( ShippedHumanWalkTest, APressedBodyTurnsAtOnceAgainstEveryForm ) {
    const Layout layouts[] = { Layout::kStairs, Layout::kWall, Layout::kStepDown };
    const float headings[] = { -78.75f, -56.25f, -33.75f, -11.25f, 11.25f, 33.75f, 56.25f, 78.75f };
    const int kSteps = 60;
    int32_t walks = 0;
    int32_t failures = 0;
    for ( const Layout layout : layouts ) {
        const WalkRow row = { "", layout, 24, 1, {}, 0, false, false, 0.0f };
        for ( int32_t form = 0; form < CUBE_DEFS_QTY; form++ ) {
            for ( const int32_t block : { (int32_t)( TR_TERRAIN_ROCK | form << 8 | TR_TERRAIN_AIR << 16 ),
                                          (int32_t)( TR_TERRAIN_AIR | form << 8 | TR_TERRAIN_WOOD << 16 ) } ) {
                for ( const float heading : headings ) {
                    Lay( row, block );
                    const float floor = layout == Layout::kStepDown ? 17.0f : 16.0f;
                    // Close enough to press against the form within a few steps.
                    entity_t *e = Set( V( 22.87f, floor, 24.37f ), -90.0f + heading );
                    const char *shape =
                        layout == Layout::kStairs ? "stair" : layout == Layout::kWall ? "wall" : "step down";
                    const std::string where = std::string( shape ) + ", form " + std::to_string( form ) +
                        ( TR_BLOCK_MATERIAL( block ) == TR_TERRAIN_AIR ? " (rest solid)" : "" ) + ", heading " +
                        std::to_string( heading );
                    int lost_turn = -1;
                    int inside = -1;
                    for ( int t = 0; t < kSteps && lost_turn < 0 && inside < 0; t++ ) {
                        e->commands.motion = MOTION_FORWARD;
                        const bool turns = t % 3 == 2;
                        const float asked = ( t / 3 ) % 2 == 0 ? 4.0f : -4.0f;
                        if ( turns ) {
                            e->commands.e_delta_turn = asked;
                            e->commands.turn_from_player = 1;
                        }
                        const float before = Yaw( e );
                        ASSERT_NO_FATAL_FAILURE( Step( e ) ) << where;
                        float turned = Yaw( e ) - before;
                        turned -= 360.0f * std::round( turned / 360.0f );
                        if ( turns && std::fabs( turned - asked ) > 0.01f ) {
                            lost_turn = t;
                        }
                        if ( Inside( e ) ) {
                            inside = t;
                        }
                    }
                    walks++;
                    failures += lost_turn >= 0 || inside >= 0;
                    EXPECT_EQ( -1, lost_turn ) << where << ": the mouse's turn was dropped at step " << lost_turn;
                    EXPECT_EQ( -1, inside ) << where << ": inside terrain after step " << inside;
                    Remove( e );
                }
            }
        }
    }
    EXPECT_EQ( 3 * CUBE_DEFS_QTY * 2 * 8, walks );
    EXPECT_EQ( 0, failures ) << "of " << walks << " walks";
}

// A house's stairs climb along its wall, which stands in the next column
// from head height up. Walking up them at a slant toward that wall, the
// least motion into it raised the body's box into the wall at every height
// the step test tried, and the body stalled at the first riser for good.
// Four half steps (the form 1 stair) with a rock wall in the column beside
// them from y = 18 up, or from the ground up: each walk, toward the wall and
// away from it, walking and running, ends with its soles on the top step.
// At 10 degrees toward the overhang or more, the body's shoulder is under
// it before the first riser, where no climb fits: it slides along the riser
// beneath the wall, as far as its walk carries it along, and climbs beyond.
TEST_F( ShippedHumanWalkTest, AStairBesideAWallOverheadIsClimbedAtASlant ) {
    const WalkRow row = { "", Layout::kStairs, 24, 1, {}, 0, false, false, 18.0f };
    const float headings[] = { 3.0f, -3.0f, 10.0f, -10.0f, 30.0f, -30.0f };  // positive: toward the wall
    // The wall from head height up (the space under it open), or from the
    // ground up: a plain wall beside the stair.
    struct Walk {
        int32_t wall_from;
        int32_t speed_mode;
        float heading;
    };
    std::vector<Walk> walks;
    for ( const int32_t wall_from : { 18, 17 } ) {
        for ( const int32_t speed_mode : { 0, 1 } ) {
            for ( const float heading : headings ) {
                walks.push_back( { wall_from, speed_mode, heading } );
            }
        }
    }
    for ( const Walk &w : walks ) {
        Lay( row, TR_TERRAIN_ROCK | 1 << 8 | TR_TERRAIN_AIR << 16 );
        Fill( 0, w.wall_from, 23, 47, 20, 23, TR_TERRAIN_ROCK );  // the wall, its face at z = 24
        // Beside the wall, 0.1 from its face.
        entity_t *e = Set( V( 21.87f, 16.0f, 24.5f ), -90.0f + w.heading );
        const std::string where = std::string( w.speed_mode ? "running" : "walking" ) + " at " +
                                  std::to_string( w.heading ) + " degrees toward a wall from y = " +
                                  std::to_string( w.wall_from );
        int inside = -1;
        for ( int t = 0; t < ( w.speed_mode ? 360 : 600 ) && inside < 0; t++ ) {
            e->commands.motion = MOTION_FORWARD;
            e->commands.speed_mode = w.speed_mode;
            ASSERT_NO_FATAL_FAILURE( Step( e ) ) << where;
            if ( Inside( e ) ) {
                inside = t;
            }
        }
        EXPECT_EQ( -1, inside ) << where << ": inside terrain after step " << inside;
        EXPECT_NEAR( row.half_step_top, Soles( e ), 0.003f ) << where << ": the soles end on the top step";
        Remove( e );
    }
}

// A house's door: one block wide, its threshold a full block whose top is
// half a block above the landing (a lower half step), its frame the wall's
// half blocks on either side. The body (0.8 wide) walks through it from any
// place on the landing from which it reaches the doorway with its middle
// within a quarter of its width of the widest it fits at (0.1 off the door's
// middle), or from which it slides along the wall toward it (at its walk's
// pace along the wall, slowly at a small slant); once it could only from
// within 0.1, caught on the frame's corner otherwise.
TEST_F( ShippedHumanWalkTest, ADoorIsWalkedThroughFromAnywhereTheBodyFits ) {
    const int32_t wall = 26;  // the wall's column in x; the door's cell in z is 24
    const int32_t frame = TR_TERRAIN_AIR | 47 << 8 | TR_TERRAIN_WOOD << 16;  // as the house's west wall
    Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
    Fill( wall - 4, 16, 0, wall - 1, 16, 47, TR_TERRAIN_ROCK | 1 << 8 | TR_TERRAIN_AIR << 16 );  // the landing
    Fill( wall, 16, 0, wall + 8, 16, 47, TR_TERRAIN_ROCK );  // the threshold and the room's floor
    Fill( wall, 17, 0, wall, 19, 47, TR_TERRAIN_ROCK );      // the wall
    Fill( wall, 17, 23, wall, 18, 23, frame );
    Fill( wall, 17, 25, wall, 18, 25, frame );
    Fill( wall, 17, 24, wall, 18, 24, TR_TERRAIN_AIR );  // the doorway, under a lintel at y = 19
    struct Case {
        float heading;  // degrees off +x, positive turning toward -z
        float arrival;  // how far off the door's middle the body's middle meets the wall, toward +z
    } cases[] = {
        { 0.0f, 0.0f },     { 0.0f, 0.13f },    { 0.0f, -0.13f },  { 0.0f, 0.25f },   { 0.0f, -0.25f },
        { 10.0f, 0.0f },    { 10.0f, -0.2f },   { 10.0f, 0.25f },  { 10.0f, 0.6f },   { -10.0f, 0.0f },
        { -10.0f, 0.2f },   { -10.0f, -0.25f }, { -10.0f, -0.6f }, { 25.0f, 0.0f },   { 25.0f, 0.2f },
        { 25.0f, 0.45f },   { 25.0f, 1.0f },    { -25.0f, 0.0f },  { -25.0f, -0.2f },  { -25.0f, -0.45f },
        { -25.0f, -1.0f },
    };
    // The shipped human is 0.8 wide (x in its own frame) and 0.32 deep (z).
    const bounds_t &box = ServerModelsGetServerSubtype( kHuman, 0 )->bounds_upright;
    for ( const Case &c : cases ) {
        // From x = wall - 1.5 on the landing the box's front corner meets
        // the wall after 1.5 less its reach along x, half the depth times
        // cos(heading) plus half the width times sin(heading), drifting
        // tan(heading) as much toward -z.
        const float h = c.heading * 3.14159265f / 180.0f;
        const float run = 1.5f - ( box.max_z * std::cos( h ) + box.max_x * std::fabs( std::sin( h ) ) );
        const float start_z = 24.5f + c.arrival + run * std::tan( h );
        entity_t *e = Set( V( (float)wall - 1.5f, 16.5f, start_z ), -90.0f + c.heading );
        const std::string where = "heading " + std::to_string( c.heading ) + ", meeting the wall " +
                                  std::to_string( c.arrival ) + " off the door's middle";
        int inside = -1;
        int through = -1;
        for ( int t = 0; t < 300 && inside < 0 && through < 0; t++ ) {
            e->commands.motion = MOTION_FORWARD;
            ASSERT_NO_FATAL_FAILURE( Step( e ) ) << where;
            if ( Inside( e ) ) {
                inside = t;
            }
            if ( Probe( e ).x > (float)wall + 1.5f ) {
                through = t;
            }
        }
        EXPECT_EQ( -1, inside ) << where << ": inside terrain after step " << inside;
        EXPECT_GE( through, 0 ) << where << ": still outside at " << Probe( e ).x << ", " << Probe( e ).z;
        Remove( e );
    }
}

// Pressed at a slant against a wall, a body slides along it as far as its
// walk carries it along the wall, and no farther: the sideways shift off a
// corner once took any wall met at a slant for a corner, since a shift
// square to the motion also backed the body off the wall, and carried it
// along at several times its walking pace; and against a slanted wall
// (every face of it at 45 degrees to the axes) it slid only by those
// shifts. Each row walks the same number of steps on open ground and then
// into the wall from 0.3 off it; along the wall the body goes at least half
// and at most the open walk's own part along the wall (and 0.05 of slack).
TEST_F( ShippedHumanWalkTest, APressedBodySlidesAlongAWallNoFasterThanItsWalkAlongIt ) {
    const float r = std::sqrt( 0.5f );
    const struct Wall {
        const char *name;
        float facing;   // the yaw at which the body walks square into the wall
        vec3_t normal;  // the wall's face, toward the body
        vec3_t on_face;  // a point of the face on the ground
        vec3_t open_start;
    } walls[] = {
        // Along x, its face at z = 21.
        { "a plain wall", 0.0f, V( 0.0f, 0.0f, 1.0f ), V( 24.5f, 16.0f, 21.0f ), V( 24.5f, 16.0f, 44.0f ) },
        // Along the line x = z: the slanted half of form 56 on it, rock beyond.
        { "a slanted wall", -45.0f, V( -r, 0.0f, r ), V( 24.5f, 16.0f, 24.5f ), V( 10.0f, 16.0f, 40.0f ) },
    };
    const float slants[] = { 5.7f, -5.7f, 10.0f, 30.0f, -30.0f, 60.0f };  // degrees off square, to the left
    const int kSteps = 150;
    for ( int32_t w = 0; w < 2; w++ ) {
        const Wall &wall = walls[ w ];
        const vec3_t tangent = V( wall.normal.z, 0.0f, -wall.normal.x );
        const auto along_of = [ & ]( vec3_t from, vec3_t to ) {
            return std::fabs( ( to.x - from.x ) * tangent.x + ( to.z - from.z ) * tangent.z );
        };
        for ( const int32_t speed_mode : { 0, 1 } ) {
            for ( const float slant : slants ) {
                const std::string where = std::string( speed_mode ? "running" : "walking" ) + " into " +
                                          wall.name + " at " + std::to_string( slant ) + " degrees";
                const float yaw = wall.facing + slant;
                const auto walk = [ & ]( entity_t *e ) {
                    for ( int t = 0; t < kSteps; t++ ) {
                        e->commands.motion = MOTION_FORWARD;
                        e->commands.speed_mode = speed_mode;
                        Step( e );
                    }
                };
                Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
                entity_t *e = Set( wall.open_start, yaw );
                const vec3_t open_from = Probe( e );
                ASSERT_NO_FATAL_FAILURE( walk( e ) ) << where;
                const vec3_t open_to = Probe( e );
                const float open_along = along_of( open_from, open_to );
                const float open_into = -( ( open_to.x - open_from.x ) * wall.normal.x +
                                           ( open_to.z - open_from.z ) * wall.normal.z );
                Remove( e );
                ASSERT_GT( open_into, 1.0f ) << where << ": the open walk went " << open_into << " toward the wall";
                if ( w == 0 ) {
                    Fill( 0, 16, 20, 47, 19, 20, TR_TERRAIN_ROCK );
                } else {
                    for ( int32_t z = 0; z < 48; z++ ) {
                        Fill( z, 16, z, z, 19, z, TR_TERRAIN_ROCK | 56 << 8 | TR_TERRAIN_AIR << 16 );
                        if ( z < 47 ) {
                            Fill( z + 1, 16, z, std::min( z + 3, 47 ), 19, z, TR_TERRAIN_ROCK );
                        }
                    }
                }
                // 0.3 off the face, half the body's depth (0.32) before that.
                const float off = 0.3f + 0.16f;
                e = Set( V( wall.on_face.x + off * wall.normal.x, 16.0f, wall.on_face.z + off * wall.normal.z ), yaw );
                ASSERT_FALSE( Inside( e ) ) << where;
                const vec3_t from = Probe( e );
                ASSERT_NO_FATAL_FAILURE( walk( e ) ) << where;
                const float along = along_of( from, Probe( e ) );
                EXPECT_FALSE( Inside( e ) ) << where;
                EXPECT_LE( along, open_along + 0.05f ) << where << ": the open walk went " << open_along << " along it";
                EXPECT_GE( along, 0.5f * open_along ) << where << ": the open walk went " << open_along << " along it";
                Remove( e );
            }
        }
    }
}

// The house's room, its north-east corner: the walls' slanted cut-outs
// (forms 51 and 54) and the house's book lying in the corner. Walked into
// at a slant, the body crept into the cut-out; a turn away was pushed off
// the slanted face toward the book, then off the book back into the face,
// the two passes gave up and dropped the turn, and the motion alone was met
// too: neither the mouse nor W did anything until S. Each row: W into the
// corner until the body is pressed, then W held with a turn of the row's
// size each step until it has turned through more than 130 degrees, each
// turn taken in full; then W alone walks it clear of the corner (a block
// or more from where it was pressed). After every step it is inside neither
// terrain nor the book.
TEST_F( ShippedHumanWalkTest, ABodyPressedIntoACornerBesideABookTurnsAwayAndWalksOut ) {
    Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
    Fill( 10, 16, 20, 30, 19, 20, TR_TERRAIN_ROCK );  // the north wall
    Fill( 30, 16, 20, 30, 19, 30, TR_TERRAIN_ROCK );  // the east wall
    Fill( 29, 16, 20, 29, 19, 20, TR_TERRAIN_AIR | 51 << 8 | TR_TERRAIN_ROCK << 16 );
    Fill( 30, 16, 21, 30, 19, 21, TR_TERRAIN_AIR | 54 << 8 | TR_TERRAIN_ROCK << 16 );
    const int32_t kBook = 29;  // the book, the house's loot
    const float lowest = ServerModelsGetServerSubtype( kBook, 0 )->bounds_upright.min_y;
    entity_t *book = Add( kBook, 0, V( 29.5f, 16.0f - lowest + 0.000244140625f, 21.5f ) );
    const envelope_t book_envelope = EntityBodyEnvelope( book )->envelope;
    const vec3_t book_at = Probe( book );
    // Inside the book: deeper than the 2^-7 a body standing on it sinks
    // between the steps that push it back up.
    const auto in_book = [ & ]( entity_t *e ) {
        const envelope_t envelope = EntityBodyEnvelope( e )->envelope;
        const vec3_t at = Probe( e );
        const vec3_t offset = V( at.x - book_at.x, at.y - book_at.y, at.z - book_at.z );
        vec3_t push = V( 0, 0, 0 );
        return EnvelopeConvexCollision( &envelope, &offset, &book_envelope, &push ) &&
               std::sqrt( push.x * push.x + push.y * push.y + push.z * push.z ) > 0.0078125f;
    };
    const struct {
        float turn;
        int steps;
    } rows[] = { { 10.8f, 13 }, { -10.8f, 13 }, { 4.0f, 33 }, { -4.0f, 33 } };
    for ( const auto &row : rows ) {
        SCOPED_TRACE( "turns of " + std::to_string( row.turn ) );
        entity_t *e = Set( V( 29.17f, 16.0f, 22.32f ), -63.8f );
        int inside = -1;
        // The first step after which the body is inside terrain or the book.
        const auto check_inside = [ & ]( int step ) {
            if ( inside < 0 && ( Inside( e ) || in_book( e ) ) ) {
                inside = step;
            }
        };
        for ( int t = 0; t < 400; t++ ) {
            e->commands.motion = MOTION_FORWARD;
            ASSERT_NO_FATAL_FAILURE( Step( e ) );
            check_inside( t );
        }
        const vec3_t pressed = Probe( e );
        int lost = -1;
        for ( int t = 0; t < row.steps; t++ ) {
            e->commands.motion = MOTION_FORWARD;
            e->commands.e_delta_turn = row.turn;
            e->commands.turn_from_player = 1;
            const float before = Yaw( e );
            ASSERT_NO_FATAL_FAILURE( Step( e ) );
            float turned = Yaw( e ) - before;
            turned -= 360.0f * std::round( turned / 360.0f );
            if ( lost < 0 && std::fabs( turned - row.turn ) > 0.01f ) {
                lost = t;
            }
            check_inside( 400 + t );
        }
        // Turned back along the north wall from deep in the cut-out, a body
        // slides along the wall at its walk's part along it before it clears
        // the book (it once cleared by a jump off the corner): 90 steps.
        for ( int t = 0; t < 90; t++ ) {
            e->commands.motion = MOTION_FORWARD;
            ASSERT_NO_FATAL_FAILURE( Step( e ) );
            check_inside( 400 + row.steps + t );
        }
        const vec3_t out = Probe( e );
        EXPECT_EQ( -1, lost ) << "a turn was dropped at step " << lost << " of the turn";
        EXPECT_EQ( -1, inside ) << "inside terrain or the book after step " << inside;
        EXPECT_GT( std::hypot( out.x - pressed.x, out.z - pressed.z ), 1.0f )
            << "pressed at " << pressed.x << ", " << pressed.z << "; after the walk out at " << out.x << ", " << out.z;
        Remove( e );
    }
}

// A walking body held against another body: a tree's trunk met at a slant
// of 10 to 60 degrees, the gap between two trunks a body's width and 0.1
// apart, the house's book and stones lying on the floor, low enough to
// climb or a little too high. Met at a shallow slant, the push out of a
// trunk ran along the walker's own front face, straight back along the
// motion, so the body did not slide: it stood pressed against the trunk (or
// a stone it could not climb) until it backed away. Each row, walking and
// running: W held until the body is well past the other body along the
// heading, over it or around it; never 20 passes without a move, never a pass
// farther than its walk (1/32 block, running 1/16) and 2^-9, never inside
// terrain or the other body.
TEST_F( ShippedHumanWalkTest, AWalkingBodySlidesAlongOrClimbsOtherBodiesAtAnySlant ) {
    const int32_t kTree = 6;
    const int32_t kBook = 29;
    const int32_t kStone = 31;
    struct Obstacle {
        int32_t type;
        float dz;  // its place across the heading from the aim, z
        int32_t variant = 0;  // the stones' shapes: 0 is 0.56 high, 2 0.63, 6 0.68, 7 0.89
    };
    const struct Row {
        const char *name;
        std::vector<Obstacle> obstacles;
        float heading;  // degrees off +x, turning toward -z
        float aim;      // where the walk's line crosses x = 26, off z = 24.5
    } rows[] = {
        { "a trunk 10 degrees off the heading", { { kTree, 0.0f } }, 10.0f, 0.0f },
        { "a trunk 25 degrees off the heading", { { kTree, 0.0f } }, 25.0f, 0.0f },
        { "a trunk 40 degrees off the heading", { { kTree, 0.0f } }, 40.0f, 0.0f },
        { "a trunk 60 degrees off the heading", { { kTree, 0.0f } }, 60.0f, 0.0f },
        { "a trunk -25 degrees off the heading, met off its middle", { { kTree, 0.0f } }, -25.0f, 0.15f },
        { "two trunks a body's width and 0.1 apart, square", { { kTree, -1.0f }, { kTree, 1.0f } }, 0.0f, 0.2f },
        { "two trunks a body's width and 0.1 apart, at 10 degrees", { { kTree, -1.0f }, { kTree, 1.0f } }, 10.0f,
          -0.1f },
        { "the book lying on the floor", { { kBook, 0.0f } }, 5.0f, 0.0f },
        { "a stone lying on the floor, low enough to climb", { { kStone, 0.0f } }, 5.0f, 0.0f },
        { "a stone lying on the floor, low enough to climb, met square", { { kStone, 0.0f } }, 0.0f, 0.1f },
        { "a stone a little too high to climb", { { kStone, 0.0f, 2 } }, 5.0f, 0.0f },
        { "a stone a little too high to climb, at 30 degrees", { { kStone, 0.0f, 6 } }, 30.0f, 0.0f },
        { "a stone too high to climb", { { kStone, 0.0f, 7 } }, 5.0f, 0.0f },
    };
    const float kAt = 26.0f;
    const float kAcross = 24.5f;
    for ( const Row &row : rows ) {
        for ( const int32_t speed_mode : { 0, 1 } ) {
            const std::string where = std::string( row.name ) + ( speed_mode ? ", running" : ", walking" );
            Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
            // Two trunks stand the body's width (0.8) and 0.1 apart: each
            // half of that and its own half width off the aim.
            std::vector<entity_t *> others;
            std::vector<std::pair<envelope_t, vec3_t>> boxes;
            float reach = 0.0f;  // the farthest any of them reaches from its middle along the ground
            for ( const Obstacle &o : row.obstacles ) {
                const bounds_t &b = ServerModelsGetServerSubtype( o.type, o.variant )->bounds_upright;
                const float half = 0.5f * ( b.max_z - b.min_z );
                const float off = o.dz == 0.0f ? 0.0f : o.dz * ( 0.45f + half );
                const float z = kAcross + off - 0.5f * ( b.min_z + b.max_z );
                entity_t *other = Add( o.type, o.variant, V( kAt, 16.0f - b.min_y + 0.000244140625f, z ) );
                others.push_back( other );
                boxes.push_back( { EntityBodyEnvelope( other )->envelope, Probe( other ) } );
                reach = std::fmax( reach, std::fmax( std::fmax( b.max_x, -b.min_x ), std::fmax( b.max_z, -b.min_z ) ) );
            }
            const float h = row.heading * 3.14159265f / 180.0f;
            const vec3_t way = V( std::cos( h ), 0.0f, -std::sin( h ) );
            // 2.5 blocks before the line's crossing, back along the heading.
            entity_t *e = Set( V( kAt - 2.5f * way.x, 16.0f, kAcross + row.aim - 2.5f * way.z ), -90.0f + row.heading );
            ASSERT_FALSE( Inside( e ) ) << where;
            const auto in_other = [ & ]( entity_t *walker ) {
                const envelope_t envelope = EntityBodyEnvelope( walker )->envelope;
                const vec3_t at = Probe( walker );
                for ( const auto &box : boxes ) {
                    const vec3_t offset = V( at.x - box.second.x, at.y - box.second.y, at.z - box.second.z );
                    vec3_t push = V( 0, 0, 0 );
                    // Deeper than the 2^-7 a body standing on it sinks
                    // between the steps that push it back up.
                    if ( EnvelopeConvexCollision( &envelope, &offset, &box.first, &push ) &&
                         Length( push ) > 0.0078125f ) {
                        return true;
                    }
                }
                return false;
            };
            const float pace = speed_mode ? 0.0625f : 0.03125f;
            const float past = reach + 1.0f;  // beyond the other body along the heading
            int inside = -1, beyond = -1, stopped = -1, still = 0, passed = -1, climbed = -1;
            const int kPasses = speed_mode ? 500 : 900;
            for ( int t = 0; t < kPasses && inside < 0 && passed < 0; t++ ) {
                const vec3_t before = Probe( e );
                e->commands.motion = MOTION_FORWARD;
                e->commands.speed_mode = speed_mode;
                ASSERT_NO_FATAL_FAILURE( Step( e ) ) << where;
                const vec3_t after = Probe( e );
                const float travel = std::hypot( after.x - before.x, after.z - before.z );
                if ( beyond < 0 && travel > pace + 0.001953125f ) {
                    beyond = t;
                }
                still = travel == 0.0f && after.y == before.y ? still + 1 : 0;
                if ( still == 20 && stopped < 0 ) {
                    stopped = t;
                }
                if ( Inside( e ) || in_other( e ) ) {
                    inside = t;
                }
                if ( climbed < 0 && Soles( e ) > 16.05f ) {
                    climbed = t;
                }
                if ( ( after.x - kAt ) * way.x + ( after.z - kAcross ) * way.z > past ) {
                    passed = t;
                }
            }
            const vec3_t end = Probe( e );
            EXPECT_EQ( -1, inside ) << where << ": inside terrain or the other body after pass " << inside;
            EXPECT_EQ( -1, beyond ) << where << ": farther than its walk at pass " << beyond;
            EXPECT_EQ( -1, stopped ) << where << ": 20 passes without a move up to pass " << stopped;
            EXPECT_GE( passed, 0 ) << where << ": still short of the other body at " << end.x << ", " << end.z
                                   << ( climbed >= 0 ? " (on it)" : "" );
            Remove( e );
            for ( auto it = others.rbegin(); it != others.rend(); ++it ) {
                Remove( *it );
            }
        }
    }
}

// A player's body in a gap narrower than its turned box: between a wall and
// another body standing 0.83 from it, the shipped human (0.8 wide, 0.32
// deep) fits turned by no more than about 6.4 degrees. The mouse asks for
// 10.8 once and never again; W is held. The collision takes a part of the
// turn where the body stands and the rest once W has carried it out of the
// gap, each pass through the player's whole step (the mouse's turn from the
// socket, the walk, the free motion): the rest was dropped, and the body
// came out turned by what fitted in the gap. Then, W let go in the gap, the
// mouse asks 8 degrees every pass: the body turns no farther than the gap
// lets it, and what is left pending for the next pass never exceeds the
// walk's limit of a pass however long the mouse goes on. A script's turn
// keeps its rest likewise while the body turns at all.
TEST_F( ShippedHumanWalkTest, ThePartOfATurnThatDidNotFitIsTakenInTheNextPasses ) {
    Fill( 0, 16, 0, 47, 20, 47, TR_TERRAIN_AIR );
    Fill( 23, 16, 0, 23, 19, 47, TR_TERRAIN_ROCK );  // the wall, its face at x = 24
    world()->tick = 100;
    // The body beside the gap: the shipped human again, standing still.
    const server_model_subtype_t *sms = ServerModelsGetServerSubtype( kHuman, 0 );
    const float lift = -sms->bounds_upright.min_y + 0.000244140625f;
    entity_t *post = Add( kHuman, 0, V( 24.0f + 0.83f - sms->bounds_upright.min_x, 16.0f + lift, 24.5f ) );
    post->flags = 0;
    post->orientation[ 0 ] = 0.0f;
    post->orientation[ 1 ] = 0.0f;
    post->orientation[ 2 ] = 1.0f;
    post->orientation[ 3 ] = 0.0f;
    const float width = sms->bounds_upright.max_x - sms->bounds_upright.min_x;
    // In the gap, facing along it (-z), its front 0.1 short of the gap's end.
    const auto in_the_gap = [ & ] {
        entity_t *body = Set( V( 24.0f + 0.5f * width + 0.005f, 16.0f, 24.44f ), 0.0f );
        body->flags |= ENTITY_FLAG_INTERACTIVE;
        body->capabilities = 0;
        body->event_handlers[ 0 ] = body->event_handlers[ 1 ] = body->event_handlers[ 2 ] = -1;
        body->last_simulation_tick = world()->tick - 1;
        return body;
    };
    entity_t *e = in_the_gap();
    InteractiveSocket *socket = PlayerSocket( e );
    socket->motion_enabled = 1;
    uint32_t keys = MOTION_FORWARD;
    // One pass of the player's body as the simulation runs it.
    const auto pass = [ & ]( float mouse ) {
        world()->tick++;
        socket->monster_neid = NeidOf( e );
        socket->motion_flags = keys;
        socket->yaw_delta += mouse;
        const neid_t n = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntitySimulate( &n, e, &*context_ ) ) << ErrorText();
        e->latest_state_modification = 0;
        MArrayEmpty( &context_->post_processing_orders );
        ASSERT_TRUE( e->position[ 0 ] >= 0.0f && e->position[ 0 ] < 16.0f && e->position[ 2 ] >= 0.0f &&
                     e->position[ 2 ] < 16.0f )
            << "the body left its chunk";
    };
    const float asked = 10.8f;
    float first = 0.0f;
    float total = 0.0f;
    int32_t done = -1;
    for ( int32_t t = 0; t < 40 && done < 0; t++ ) {
        const float before = Yaw( e );
        ASSERT_NO_FATAL_FAILURE( pass( t == 0 ? asked : 0.0f ) );
        float turned = Yaw( e ) - before;
        turned -= 360.0f * std::round( turned / 360.0f );
        if ( t == 0 ) {
            first = turned;
        }
        total += turned;
        EXPECT_FALSE( Inside( e ) ) << "inside terrain after pass " << t;
        EXPECT_LE( std::fabs( socket->yaw_delta ), WALK_TURN_LIMIT ) << "pending after pass " << t;
        if ( std::fabs( total - asked ) <= 0.01f ) {
            done = t;
        }
    }
    EXPECT_GT( first, 0.0f ) << "no part of the turn fitted in the gap";
    EXPECT_LT( first, 7.0f ) << "the whole turn fitted: the gap does not hold the body";
    EXPECT_NEAR( asked, total, 0.01f ) << "turned in all";
    EXPECT_GE( done, 1 );
    EXPECT_LT( done, 20 ) << "the rest came too late";
    EXPECT_EQ( 0.0f, socket->yaw_delta ) << "a turn is left pending once it is done";
    Remove( e );

    e = in_the_gap();
    keys = 0;
    const float start = Yaw( e );
    for ( int32_t t = 0; t < 30; t++ ) {
        ASSERT_NO_FATAL_FAILURE( pass( 8.0f ) );
        EXPECT_LE( std::fabs( socket->yaw_delta ), WALK_TURN_LIMIT ) << "pending after pass " << t;
        EXPECT_FALSE( Inside( e ) ) << "inside terrain after pass " << t;
    }
    EXPECT_GT( Yaw( e ) - start, 5.0f ) << "the body did not turn as far as the gap lets it";
    EXPECT_LT( Yaw( e ) - start, 7.0f ) << "the body turned through the other body";
    Remove( e );

    // A script's turn of 10.8 in the gap, no player's: the half that fits is
    // taken and the other half stays the script's to make; once no part of
    // it fits, it is spent, so that a script waiting for its turn to be
    // over goes on.
    e = in_the_gap();
    e->flags &= ~ENTITY_FLAG_INTERACTIVE;
    e->commands.e_delta_turn = asked;
    e->commands.turn_from_player = 0;
    const float script_start = Yaw( e );
    ASSERT_NO_FATAL_FAILURE( pass( 0.0f ) );
    EXPECT_NEAR( 5.4f, Yaw( e ) - script_start, 0.01f ) << "the half of the turn that fits";
    EXPECT_NEAR( 5.4f, e->commands.e_delta_turn, 0.01f ) << "the script's rest";
    for ( int32_t t = 0; t < 10 && e->commands.e_delta_turn != 0.0f; t++ ) {
        ASSERT_NO_FATAL_FAILURE( pass( 0.0f ) );
    }
    EXPECT_EQ( 0.0f, e->commands.e_delta_turn ) << "the script waits for a turn that cannot be made";
    EXPECT_LT( Yaw( e ) - script_start, 7.0f ) << "the body turned through the other body";
    Remove( e );
    Remove( post );
}

}  // namespace
