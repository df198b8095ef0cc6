// Solid motion: friction, pushes, first steps, stillness, landing damage,
// waking, the energy binder, joined bodies, chunk targets of bodies and their
// children, touch and join links, body positions, support removal, fire and
// teleports.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "cs_ms_parser_drivers.h"
#include "cs_mutex_array.h"
#include "cs_mworker.h"
#include "cs_quaternions.h"
#include "cs_terrain.h"
#include "s_active_context.h"
#include "s_ai.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_sim_solid.h"
#include "s_sim_step.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"
#include "sys_thread.h"

namespace {

// Every hard-coded speed below comes from this value. One grounded step of friction takes exactly
// one gravity off the speed, so 0.01 becomes 0.007795, and a first fall reaches -0.002205. SetUp
// checks that the world agrees before any row relies on it.
const float kGravity = 0.002205f;  // the world's default, blocks per tick squared
// SetUp gives this type the crate's unit box, so a binder meets the ground and other bodies
// exactly as a crate would.
const int32_t kBinder = 2;         // "energy binder"
const int32_t kApple = 3;

vec3_t V( float x, float y, float z ) { return vec3_t{ x, y, z }; }

// The collision neighbourhood of the entity suites (ground top at y = 16,
// crate a unit box, human 0.6 x 1.8 x 0.6) with a simulation context over it.
class SolidMotionTest : public EntityNeighbourhoodTest {
  protected:
    // The base set-up runs first and must succeed, because the gravity check, the context and the
    // box all go through the world it builds.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        ASSERT_EQ( kGravity, world()->gravity );
        // The context is emplaced only after the world exists, and it is aimed at the
        // neighbourhood before any step, since every Step and link call dereferences it.
        context_.emplace();
        AimAtHood( &*context_ );
        SetBox( kBinder, kCrateBox, std::sqrt( 1.5f ) );
    }

    void TearDown() override {
        // The context goes first, while the world it was aimed at still exists; the base tear-down
        // then frees that world.
        context_.reset();
        // PlayerSocket always claims socket 0. Clearing its console, state and entity reference
        // here keeps a hurt message or a stale entity from reaching the next test.
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        ConsoleClear( socket );
        socket->state = IS_STATE_EMPTY;
        socket->monster_neid = { nullptr, -1, 0 };
        EntityNeighbourhoodTest::TearDown();
    }

    // A body at neighbourhood coordinates p that has been simulated before,
    // without gravity (rows that want it set it), awake and unharmed.
    entity_t *Body( int32_t type, vec3_t p, vec3_t speed = V( 0, 0, 0 ), uint8_t list = NEID_LIST_VOLATILE ) {
        // Coordinates are the neighbourhood's, whose centre chunk spans 16 to 32 on each axis.
        // V(24, 24, 24) is local (8, 8, 8), which is why FirstStepKeepsTheSpeed finds x at 8.01
        // after a speed of 0.01.
        entity_t *e = Add( type, 0, p, list );
        e->speed[ 0 ] = speed.x;
        e->speed[ 1 ] = speed.y;
        e->speed[ 2 ] = speed.z;
        e->push_ticks = 0;
        // A last simulation tick of 1 marks the body as stepped before, so walking, friction and
        // gravity act on its next step. FirstStepKeepsTheSpeed sets it to 0 to get the first-step
        // behaviour instead.
        e->last_simulation_tick = 1;
        // Gravity, flight, harm, fire, age and counters start at zero, so each row's expectation
        // depends only on the fields that row sets.
        e->gravity = 0;
        e->flying = 0;
        e->conscious = 1;
        e->damaged = 0;
        e->burning = 0;
        e->head_tilt = 0.0f;
        e->latest_state_modification = 0;
        e->capabilities = 0;
        e->step_counter = 0;
        e->creation_tick = 0;
        e->hand_busy_ticks[ 0 ] = 0;
        e->hand_busy_ticks[ 1 ] = 0;
        for ( int32_t &handler : e->event_handlers ) {
            handler = -1;
        }
        return e;
    }

    // Runs one free-moving step of e with the given change, turn and ground flag, and returns the
    // collision the step met, zeroed when there was none. The success check uses EXPECT_EQ because
    // gtest's ASSERT macros can only be used in functions that return void.
    complex_collision_info_t Step( entity_t *e, vec3_t change = V( 0, 0, 0 ), bool ground = false, float turn = 0.0f,
                                   InteractiveSocket *socket = nullptr ) {
        const neid_t neid = NeidOf( e );
        complex_collision_info_t hit = {};
        EXPECT_EQ( SUCCESS, PhysicsMotionFreeMoving( &*context_, &neid, socket, &change, turn, ground, &hit ) );
        return hit;
    }

    InteractiveSocket *PlayerSocket( entity_t *e ) {
        // Socket 0 is made the player's: it is marked playing with e as its entity, and e is
        // flagged interactive. Tests then read console lines such as "You are hurt." back from
        // this socket.
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        socket->state = IS_STATE_PLAYING;
        socket->monster_neid = NeidOf( e );
        e->flags |= ENTITY_FLAG_INTERACTIVE;
        return socket;
    }

    // Held in an optional so it is built after the base set-up and destroyed before the base
    // tear-down, not together with the fixture object.
    std::optional<SimulationContext> context_;
};

TEST_F( SolidMotionTest, FirstStepKeepsTheSpeed ) {
    entity_t *e = Body( kCrate, V( 24, 24, 24 ), V( 0.01f, 0, 0 ) );
    // A last simulation tick of 0 makes this the body's first step. The change, the turn, gravity
    // and friction are all held back, yet the body still moves by its own speed: 8 + 0.01.
    e->last_simulation_tick = 0;
    e->gravity = 1;
    Step( e, V( 0.5f, 0.5f, 0 ), true, 30.0f );
    EXPECT_EQ( 0.01f, e->speed[ 0 ] ) << "walking, friction and gravity wait for the second step";
    EXPECT_EQ( 0.0f, e->speed[ 1 ] );
    EXPECT_FLOAT_EQ( 8.01f, e->position[ 0 ] );
    EXPECT_EQ( 0.0f, e->orientation[ 0 ] ) << "no turn on the first step";

    e->last_simulation_tick = 1;  // as the step records it
    // The second step has gravity and no ground, so the vertical speed takes one fall of
    // -0.002205.
    Step( e );
    EXPECT_FLOAT_EQ( -kGravity, e->speed[ 1 ] ) << "the second step falls";
}

TEST_F( SolidMotionTest, GroundFriction ) {
    struct Case {
        const char *name;
        vec3_t speed;
        float gravity;
        uint64_t flags;
        bool ground;
        vec3_t expected;
    } cases[] = {
        { "slower than gravity stops in one step", V( 0.002f, 0, 0 ), kGravity, 0, true, V( 0, 0, 0 ) },
        { "slower than 0.00075 stops under a weak gravity", V( 0.0007f, 0, 0 ), 0.0005f, 0, true, V( 0, 0, 0 ) },
        { "a faster body loses one gravity", V( 0.01f, 0, 0 ), kGravity, 0, true, V( 0.007795f, 0, 0 ) },
        { "along its own direction", V( 0.006f, 0, 0.008f ), kGravity, 0, true, V( 0.004677f, 0, 0.006236f ) },
        { "no ground, no friction", V( 0.01f, 0, 0 ), kGravity, 0, false, V( 0.01f, 0, 0 ) },
        { "a walker brakes itself", V( 0.01f, 0, 0 ), kGravity, ENTITY_FLAG_ACTOR_WALK, true, V( 0.01f, 0, 0 ) },
    };
    // Each row builds a crate at local y 0 with the row's world gravity. Friction applies only
    // when the ground flag is set and the body is not a walker, which is left its speed. It takes
    // one gravity off the speed's length, or the whole speed when that is small.
    for ( const Case &c : cases ) {
        // The second row's 0.0007 is above its gravity of 0.0005 yet still stops, so the stopping
        // speed is not the gravity alone.
        world()->gravity = c.gravity;
        entity_t *e = Body( kCrate, V( 24, 16, 24 ), c.speed );
        e->flags = c.flags;
        // Worked example for the diagonal row: (0.006, 0, 0.008) has length 0.01 and shrinks to
        // 0.007795 along the same direction, giving 0.6 x 0.007795 = 0.004677 and 0.8 x 0.007795 =
        // 0.006236.
        Step( e, V( 0, 0, 0 ), c.ground );
        EXPECT_NEAR( c.expected.x, e->speed[ 0 ], 2e-7 ) << c.name;
        EXPECT_EQ( 0.0f, e->speed[ 1 ] ) << c.name;
        EXPECT_NEAR( c.expected.z, e->speed[ 2 ], 2e-7 ) << c.name;
        // The move uses the speed after friction: 8.007795 in the third row, and 8 in the rows
        // that stop.
        EXPECT_NEAR( 8.0f + c.expected.x, e->position[ 0 ], 2e-6 ) << c.name << ": moved by the new speed";
        e->position[ 0 ] = 100.0f;  // out of the next rows' way
        e->position[ 1 ] = 100.0f;
    }
}

TEST_F( SolidMotionTest, PushActsThirtyThreeStepsWithoutFriction ) {
    entity_t *e = Body( kCrate, V( 24, 16, 20 ) );
    e->push[ 0 ] = 0.001f;
    // On each of its steps a push adds its vector to the speed and counts push_ticks down by one.
    // While it lasts, friction is skipped even though the body is on the ground; the loop sees 32
    // left after the first step and 0 after the 33rd.
    e->push_ticks = ENTITY_PUSH_TICKS;
    for ( int step = 1; step <= 33; step++ ) {
        Step( e, V( 0, 0, 0 ), true );
        ASSERT_EQ( 33 - step, e->push_ticks );
    }
    EXPECT_NEAR( 0.033f, e->speed[ 0 ], 1e-6 ) << "33 pushes of 0.001, friction held off";
    // With push_ticks at 0 the 34th step brakes normally: 0.033 - 0.002205 = 0.030795.
    Step( e, V( 0, 0, 0 ), true );
    EXPECT_NEAR( 0.033f - kGravity, e->speed[ 0 ], 1e-6 ) << "the push spent, friction takes one gravity";
    EXPECT_EQ( 0, e->push_ticks );
}

TEST_F( SolidMotionTest, StillnessFlagsCountStillSteps ) {
    const uint64_t s1 = ENTITY_FLAG_STATIONARY, s2 = ENTITY_FLAG_STATIONARY2, s3 = ENTITY_FLAG_STATIONARY3;
    entity_t *e = Body( kCrate, V( 24, 16, 24 ) );
    struct Case {
        const char *name;
        vec3_t change;
        float turn;
        uint64_t expected;
    } cases[] = {
        { "one still step", V( 0, 0, 0 ), 0.0f, s1 },
        { "two", V( 0, 0, 0 ), 0.0f, s1 | s2 },
        { "three", V( 0, 0, 0 ), 0.0f, s1 | s2 | s3 },
        { "more stays at three", V( 0, 0, 0 ), 0.0f, s1 | s2 | s3 },
        { "a turn clears all three", V( 0, 0, 0 ), 10.0f, 0 },
        { "still again", V( 0, 0, 0 ), 0.0f, s1 },
        { "a move clears them", V( 0.01f, 0, 0 ), 0.0f, 0 },
    };
    // A single body goes through every row, so the flags carry over. Each still step adds the next
    // of the three flags, up to all three. Any turn or change clears all three, and the count then
    // starts again from one.
    for ( const Case &c : cases ) {
        // The speed is zeroed before each row, so only the row's change can make the body move.
        e->speed[ 0 ] = 0.0f;
        Step( e, c.change, false, c.turn );
        EXPECT_EQ( c.expected, e->flags & ( s1 | s2 | s3 ) ) << c.name;
    }
}

TEST_F( SolidMotionTest, LandingDamage ) {
    struct Case {
        const char *name;
        float jolt;  // blocks per tick: H = jolt^2 x 66^2
        uint16_t threshold;
        uint64_t flags;
        int32_t damage;
        bool hurt;
    } cases[] = {
        { "above by under 0.5 (H 0.4356): a hit of 0", 0.01f, 0, 0, 0, true },
        { "above by 0.5 to 1.5 (H 0.9801): 1", 0.015f, 0, 0, 1, true },
        { "H 1.7424 over 1: 1", 0.02f, 1, 0, 1, true },
        { "H 1.7424 over 0: 2", 0.02f, 0, 0, 2, true },
        { "under the threshold: nothing", 0.02f, 2, 0, 0, false },
        { "invulnerable: nothing", 0.02f, 0, ENTITY_FLAG_INVULNERABLE, 0, false },
        { "decorative: nothing", 0.02f, 0, ENTITY_FLAG_DECORATIVE, 0, false },
        { "H 39204: capped at 32768", 3.0f, 0, 0, 32768, true },
    };
    // Each row puts a crate in the air with zero speed and gives it the jolt as its change. When H
    // exceeds the threshold, the player is told "You are hurt." and the damage is H less the
    // threshold, rounded to nearest. For example, 1.7424 - 1 = 0.7424 gives 1, and 0.4356 gives 0
    // but still a message. Invulnerable and decorative bodies get neither.
    for ( const Case &c : cases ) {
        entity_t *e = Body( kCrate, V( 24, 24, 24 ) );
        InteractiveSocket *socket = PlayerSocket( e );
        ConsoleClear( socket );
        e->flags |= c.flags;
        // The threshold and hit damage live in the crate's shared subtype, so each row sets them
        // again before stepping.
        ServerModelsGetSubtype( kCrate, 0 )->deceleration_threshold = c.threshold;
        ServerModelsGetSubtype( kCrate, 0 )->hit_damage = 1;  // the amount meets the hit sensitivity
        // The socket is passed so the step can write to the player's console.
        Step( e, V( 0, c.jolt, 0 ), false, 0.0f, socket );
        EXPECT_EQ( c.damage, e->damaged ) << c.name;
        // ASSERT, so that ConsoleLine(0) is never read from an empty console.
        ASSERT_EQ( c.hurt ? 1 : 0, ConsoleLineCount( socket ) ) << c.name;
        if ( c.hurt ) {
            EXPECT_STREQ( "You are hurt.\n", ConsoleLine( socket, 0 ).c_str() );
        }
        // Clearing the flags and moving the crate to z 100 keeps it out of the way of the next
        // row's crate, which is added at the same spot.
        e->flags = 0;
        e->position[ 2 ] = 100.0f;
    }
    // Direct calls pin the rounding edge. 0.49 above the threshold gives 0 and 0.5 gives 1, so a
    // half rounds up. An infinite H is capped at 32768, like the 39204 row.
    EXPECT_EQ( 0, SolidLandingDamage( 10.49f, 10 ) );
    EXPECT_EQ( 1, SolidLandingDamage( 10.5f, 10 ) );
    EXPECT_EQ( 0, SolidLandingDamage( 10.0f, 10 ) ) << "at the threshold: no hit";
    EXPECT_EQ( 32768, SolidLandingDamage( INFINITY, 0 ) );
}

TEST_F( SolidMotionTest, JoltsWakeSleepers ) {
    // A threshold of 60000 keeps every jolt here below damage, so only the waking rules act.
    ServerModelsGetSubtype( kCrate, 0 )->deceleration_threshold = 60000;
    const uint64_t living = ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ALIVE;
    struct Case {
        const char *name;
        uint8_t conscious;
        uint64_t flags;
        float jolt;  // the wake limit is H > 0.9 (0.002205 x 66)^2 = 0.019061
        uint64_t expected;
    } cases[] = {
        { "a sleeper jolted by H 0.4356 cannot sleep on", 0, living, 0.01f, living | ENTITY_FLAG_CANNOT_SLEEP },
        { "H 0.004356 lets it sleep", 0, living, 0.001f, living },
        { "a dead body sleeps on", 0, ENTITY_FLAG_SENTIENT, 0.01f, ENTITY_FLAG_SENTIENT },
        { "an attempt to fall asleep ends", 1, living | ENTITY_FLAG_STARTING_SLEEP, 0.01f, living },
    };
    // A sleeping (conscious 0) sentient that is alive, jolted past the wake limit, gets
    // ENTITY_FLAG_CANNOT_SLEEP. A body without ENTITY_FLAG_ALIVE is left alone. A conscious body
    // starting to sleep loses ENTITY_FLAG_STARTING_SLEEP. A jolt of 0.001 gives H 0.004356, under
    // the 0.019061 limit.
    for ( const Case &c : cases ) {
        entity_t *e = Body( kCrate, V( 24, 24, 24 ) );
        e->conscious = c.conscious;
        e->flags = c.flags;
        Step( e, V( 0, c.jolt, 0 ) );
        // The first stillness flag is masked off, because the rows look only at the sleep and life
        // flags.
        EXPECT_EQ( c.expected, e->flags & ~( ENTITY_FLAG_STATIONARY ) ) << c.name;
        e->flags = 0;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( SolidMotionTest, EnergyBinderBreaksOnAnyHit ) {
    entity_t *flying = Body( kBinder, V( 24, 24, 24 ) );
    // In the air with nothing met, an upward 0.01 leaves the binder whole.
    Step( flying, V( 0, 0.01f, 0 ) );
    EXPECT_EQ( 0, flying->damaged ) << "nothing hit";
    entity_t *landing = Body( kBinder, V( 30, 16, 30 ) );
    // From local y 0, the ground's top, a downward 0.1 meets the terrain at once. That single hit
    // sets the damage to the 32768 maximum.
    const complex_collision_info_t hit = Step( landing, V( 0, -0.1f, 0 ) );
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_TERRAIN, hit.type );
    EXPECT_EQ( 32768, landing->damaged ) << "the ground destroys it";
}

TEST_F( SolidMotionTest, JoinedBodiesNeverCollide ) {
    struct Case {
        const char *name;
        bool joined;
        int32_t hit;
        float x;
    } cases[] = {
        { "a free crate stops at the other", false, COMPLEX_COLLISION_TYPE_ENTITY, 8.2f },
        { "a joined one passes through", true, COMPLEX_COLLISION_TYPE_NONE, 8.5f },
    };
    // a moves 0.5 towards b. Between two unit boxes 1.2 apart the gap is 0.2, so a free a stops at
    // local 8.2 with an entity hit. Joined through a link from b, a goes the whole 0.5 to 8.5 with
    // no hit.
    for ( const Case &c : cases ) {
        entity_t *a = Body( kCrate, V( 24, 16, 24 ), V( 0.5f, 0, 0 ) );
        entity_t *b = Body( kCrate, V( 25.2f, 16, 24 ) );
        if ( c.joined ) {
            const neid_t na = NeidOf( a ), nb = NeidOf( b );
            ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nb, &na, LINK_JOIN, -1 ) );
        }
        EXPECT_EQ( c.hit, Step( a ).type ) << c.name;
        EXPECT_NEAR( c.x, a->position[ 0 ], 1e-3 ) << c.name;
        // Both crates are lifted to y 100 and b is moved to x 0.5, clear of the next row.
        a->position[ 1 ] = 100.0f;
        b->position[ 1 ] = 100.0f;
        b->position[ 0 ] = 0.5f;
    }
}

TEST_F( SolidMotionTest, ChunkTargetsOfBodyAndChildren ) {
    // Local (0.01, 4, 15.99) of the centre chunk (100, 20, 100), leaving by x < 0 and z >= 16.
    entity_t *crate = Body( kCrate, V( 16.01f, 20, 31.99f ), V( -0.02f, 0, 0.02f ) );
    // The apple is made the crate's contained child, so it follows the crate's position and chunk.
    entity_t *apple = Body( kApple, V( 16.01f, 20, 31.99f ) );
    const neid_t nc = NeidOf( crate ), na = NeidOf( apple );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nc, &na, LINK_CONTAIN, -1 ) );
    ASSERT_EQ( 0, MArraySize( &context_->post_processing_orders ) ) << "the apple already lies where the crate is";
    // One step of (-0.02, 0, 0.02) takes local (0.01, 15.99) to (-0.01, 16.01): below 0 in x and
    // at 16 or more in z. The crate is therefore flagged to change chunk, with target (100 - 1,
    // 20, 100 + 1).
    Step( crate );
    const ucid_t expected = { 99, 20, 101, 0 };
    EXPECT_NE( 0, crate->latest_state_modification & ENTITY_STATE_MUST_CHANGE_CHUNK );
    const ucid_t crate_target = EntityGetCurrentTargetUcid( &*context_, &nc );
    EXPECT_TRUE( UcidIsEqual( &expected, &crate_target ) ) << "one down in x, one up in z";
    const ucid_t apple_target = EntityGetCurrentTargetUcid( &*context_, &na );
    EXPECT_TRUE( UcidIsEqual( &expected, &apple_target ) ) << "the child goes where the parent goes";
    // To the grid of the neighbourhood's frame, where the collision found the
    // crate free: 2^-18 beyond 32 (the body lands exactly there).
    EXPECT_NEAR( -0.01f, crate->position[ 0 ], 0.000003814697265625 );
    EXPECT_NEAR( 16.01f, crate->position[ 2 ], 0.000003814697265625 );
    EXPECT_EQ( 0, std::memcmp( crate->position, apple->position, sizeof( apple->position ) ) )
        << "the contained apple lies where the crate is";
    // The step leaves two post-processing orders where none were before it.
    EXPECT_EQ( 2, MArraySize( &context_->post_processing_orders ) );

    // A crate at local x 8 moving by 0.01 stays inside its chunk, so no chunk change is flagged
    // and its target is its own chunk's ucid.
    entity_t *still = Body( kCrate, V( 40, 20, 40 ), V( 0.01f, 0, 0 ) );
    const neid_t ns = NeidOf( still );
    Step( still );
    EXPECT_EQ( 0, still->latest_state_modification & ENTITY_STATE_MUST_CHANGE_CHUNK ) << "staying inside";
    const ucid_t own = EntityGetCurrentTargetUcid( &*context_, &ns );
    EXPECT_TRUE( UcidIsEqual( &ns.chunk->ucid, &own ) );
}

TEST_F( SolidMotionTest, CarriedChildrenFollow ) {
    entity_t *parent = Body( kCrate, V( 24, 20, 24 ), V( 0.1f, 0, 0 ) );
    entity_t *worn = Body( kApple, V( 24, 20, 24 ) );
    const neid_t np = NeidOf( parent ), nw = NeidOf( worn );
    // Wear offsets are in 2048ths of a block. Creating the wear link places the worn body at
    // wearer + wear - worn: x 8 + 1 - 0, y 4 + 0.5 + 0.5, z 8 + 0 - 0.25.
    model_subtype_t *pm = ServerModelsGetSubtype( kCrate, 0 );
    model_subtype_t *cm = ServerModelsGetSubtype( kApple, 0 );
    pm->wear_x = 2048;  // wears at (1, 0.5, 0) of its frame
    pm->wear_y = 1024;
    pm->wear_z = 0;
    cm->worn_x = 0;
    cm->worn_y = -1024;  // worn by (0, -0.5, 0)
    cm->worn_z = 512;    // and (0, 0, 0.25)
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &np, &nw, LINK_WEAR, -1 ) );
    EXPECT_FLOAT_EQ( 9.0f, worn->position[ 0 ] ) << "8 + 1";
    EXPECT_FLOAT_EQ( 5.0f, worn->position[ 1 ] ) << "4 + 0.5 + 0.5";
    EXPECT_FLOAT_EQ( 7.75f, worn->position[ 2 ] ) << "8 - 0.25";
    // Stepping only the wearer moves the worn child by the same 0.1, copies the wearer's speed
    // into it and flags the child updated.
    Step( parent );
    EXPECT_FLOAT_EQ( 9.1f, worn->position[ 0 ] ) << "moved with its wearer";
    EXPECT_FLOAT_EQ( 0.1f, worn->speed[ 0 ] ) << "and at its speed";
    EXPECT_NE( 0, worn->latest_state_modification & ENTITY_STATE_UPDATED );
}

TEST_F( SolidMotionTest, TouchLinksFollowTheTouchedList ) {
    entity_t *a = Body( kCrate, V( 24, 20, 24 ) );
    entity_t *b = Body( kCrate, V( 30, 20, 24 ) );
    entity_t *c = Body( kCrate, V( 36, 20, 24 ) );
    entity_t *d = Body( kCrate, V( 42, 20, 24 ) );
    const neid_t na = NeidOf( a ), nb = NeidOf( b ), nc = NeidOf( c ), nd = NeidOf( d );
    // Links have a direction. a is the parent of touches to b and c; d is the parent of a touch to
    // a; b is the parent of a join to a. So a's child list holds the touches to b and c, and its
    // parent list holds d's touch and b's join.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &na, &nb, LINK_TOUCH, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &na, &nc, LINK_TOUCH, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nd, &na, LINK_TOUCH, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nb, &na, LINK_JOIN, -1 ) );
    // EntityBatchLinkUpdate keeps a's touch links to partners in the list. It drops, on both
    // sides, the touch links to partners not in the list, and creates a touch from a to each
    // listed partner not yet linked. Only those new partners are left in the list.
    MArray touched;
    MArrayInit( &touched );
    MArrayCreate( &touched, (int32_t)sizeof( neid_t ), NULL );
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nc ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nd ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nb ) );
    // b stays touched, c too; d's link to a (a parent link) stays; nothing new.
    ASSERT_EQ( SUCCESS, EntityBatchLinkUpdate( &*context_, &na, &touched ) );
    EXPECT_EQ( 0, MArraySize( &touched ) ) << "every partner was already linked";
    EXPECT_EQ( 2, MArraySize( &a->child_links ) );
    EXPECT_EQ( 2, MArraySize( &a->parent_links ) ) << "d's touch and b's join";

    // Only c is touched now: b's and d's touch links go, the join stays.
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nc ) );
    ASSERT_EQ( SUCCESS, EntityBatchLinkUpdate( &*context_, &na, &touched ) );
    EXPECT_EQ( 1, MArraySize( &a->child_links ) );
    // c's touch is now a's only child link, so it sits at index 0.
    EXPECT_EQ( 0, EntityFindChildLinkIndexByNeid( a, &nc, LINK_TOUCH ) );
    ASSERT_EQ( 1, MArraySize( &a->parent_links ) );
    EXPECT_EQ( LINK_JOIN, MARRAY_AT( &a->parent_links, entity_link_t, 0 ).type );
    // The touch ran from d to a, so removing it also empties d's child list.
    EXPECT_EQ( 0, MArraySize( &d->child_links ) ) << "the partner's side goes too";

    // A new partner gets a link from a.
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nc ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nd ) );
    ASSERT_EQ( SUCCESS, EntityBatchLinkUpdate( &*context_, &na, &touched ) );
    EXPECT_EQ( 2, MArraySize( &a->child_links ) );
    // The new touch to d runs from a and is appended after c's at index 1, whereas the one removed
    // earlier ran from d to a.
    EXPECT_EQ( 1, EntityFindChildLinkIndexByNeid( a, &nd, LINK_TOUCH ) );
    // After the call the list holds only d; kept partners such as c are taken out of it.
    EXPECT_EQ( -1, FindNeidInNeidList( &nc, &touched ) ) << "a kept partner leaves the list";
    EXPECT_EQ( 0, FindNeidInNeidList( &nd, &touched ) ) << "what is left are the new partners";
    MArrayDestroy( &touched );
}

// The chunk beside the body left every player's reach (its relations went
// offline with it) and has not come back online, while the body's own chunk
// is still simulated. A body the touch pass meets again is the same touch;
// one it no longer meets is broken on both sides, the far half in the far
// chunk; the join stays, whole and offline, and the join pass counts it.
TEST_F( SolidMotionTest, RelationsIntoAChunkGoneOfflineFollowTheTouchPass ) {
    // a rises by 0.05 each step. b, c and d all lie in the chunk at x + 1, at local x 8, 0.2 and
    // 12.
    entity_t *a = Body( kCrate, V( 24, 20, 24 ), V( 0, 0.05f, 0 ) );  // rising
    entity_t *b = Body( kCrate, V( 40, 20, 24 ) );                    // the chunk at x + 1
    entity_t *c = Body( kCrate, V( 32.2f, 20, 24 ) );
    entity_t *d = Body( kCrate, V( 44, 20, 24 ) );
    // Slots index the 3 x 3 x 3 neighbourhood as x + 3y + 9z, with 1 as the centre on each axis,
    // so 2 + 3 + 9 = 14 is the chunk at x + 1.
    Chunk3d *beside = hood_[ 2 + 3 * 1 + 9 * 1 ];
    const neid_t na = NeidOf( a ), nb = NeidOf( b ), nc = NeidOf( c ), nd = NeidOf( d );
    ASSERT_EQ( beside, nb.chunk );
    ASSERT_EQ( beside, nc.chunk );
    ASSERT_EQ( beside, nd.chunk );
    // The player's context holds the chunk (its cell is all the far side is
    // reached through), though its relations are offline.
    InteractiveSocket *socket = PlayerSocket( Body( kCrate, V( 20, 20, 20 ) ) );
    // The context's centre is set to the neighbourhood's centre chunk so that beside falls into
    // one of its cells. The old centre is kept and restored at the end.
    ActiveContext *active = socket->active_context_p;
    const ucid_t center_before = active->center_ucid;
    active->center_ucid = hood_[ CHUNK3D_SELF_SLOT ]->ucid;
    const int32_t cell = ActiveContextCellIndex( active, &beside->ucid );
    ASSERT_GE( cell, 0 );
    active->chunks[ cell ] = beside;
    // Three pairs cross into beside: a to b (touch), a to c (join) and d to a (touch).
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &na, &nb, LINK_TOUCH, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &na, &nc, LINK_JOIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nd, &na, LINK_TOUCH, -1 ) );
    // beside's links are turned offline; the lambda below checks that each pair still has exactly
    // one half on each side.
    Chunk3dConvertLinksToOffline( beside );
    // Counts the near-side links of the given type that name far, and the far-side links that name
    // a. The two counts are packed as tens and units, so 11 is one half on each side, 0 is none,
    // and 10 or 1 is a pair left with one half.
    auto offline_pair = [ & ]( const MArray *near_links, const neid_t &far, const MArray *far_links,
                               int32_t type ) {
        int32_t near_halves = 0, far_halves = 0;
        for ( int32_t i = 0; i < MArraySize( near_links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( near_links, entity_link_t, i );
            near_halves += link->type == type && EidIsEqualToNeid( &link->multilink, &far );
        }
        for ( int32_t i = 0; i < MArraySize( far_links ); i++ ) {
            const entity_link_t *link = &MARRAY_AT( far_links, entity_link_t, i );
            far_halves += link->type == type && EidIsEqualToNeid( &link->multilink, &na );
        }
        return near_halves * 10 + far_halves;  // 11: whole; 0: gone on both sides
    };
    EXPECT_EQ( 11, offline_pair( &a->child_links, nb, &b->parent_links, LINK_TOUCH ) );
    EXPECT_EQ( 11, offline_pair( &a->child_links, nc, &c->parent_links, LINK_JOIN ) );
    EXPECT_EQ( 11, offline_pair( &a->parent_links, nd, &d->child_links, LINK_TOUCH ) );

    MArray touched;
    MArrayInit( &touched );
    MArrayCreate( &touched, (int32_t)sizeof( neid_t ), NULL );
    // b and d touched again are the touches that wait: no second pair.
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nb ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &touched, &nd ) );
    // Both offline touches are found by their waiting halves, so the list empties and a keeps two
    // child links (b's touch and c's join) and one parent link (d's).
    ASSERT_EQ( SUCCESS, EntityBatchLinkUpdate( &*context_, &na, &touched ) );
    EXPECT_EQ( 0, MArraySize( &touched ) );
    EXPECT_EQ( 2, MArraySize( &a->child_links ) );
    EXPECT_EQ( 1, MArraySize( &a->parent_links ) );
    EXPECT_EQ( 11, offline_pair( &a->child_links, nb, &b->parent_links, LINK_TOUCH ) );
    EXPECT_EQ( 11, offline_pair( &a->parent_links, nd, &d->child_links, LINK_TOUCH ) );
    // Touching nothing ends both touches on both sides; the join stays.
    ASSERT_EQ( SUCCESS, EntityBatchLinkUpdate( &*context_, &na, &touched ) );
    MArrayDestroy( &touched );
    EXPECT_EQ( 0, offline_pair( &a->child_links, nb, &b->parent_links, LINK_TOUCH ) );
    EXPECT_EQ( 0, offline_pair( &a->parent_links, nd, &d->child_links, LINK_TOUCH ) );
    EXPECT_EQ( 0, MArraySize( &b->parent_links ) );
    EXPECT_EQ( 0, MArraySize( &d->child_links ) );
    EXPECT_EQ( 1, MArraySize( &a->child_links ) );
    EXPECT_EQ( 0, MArraySize( &a->parent_links ) );
    EXPECT_EQ( 11, offline_pair( &a->child_links, nc, &c->parent_links, LINK_JOIN ) );

    // The whole step: 0.05 up from local y 4, nothing on the way.
    EXPECT_EQ( COMPLEX_COLLISION_TYPE_NONE, Step( a ).type );
    // Local y 4 + 0.05; the join to c comes through the step whole.
    EXPECT_FLOAT_EQ( 4.05f, a->position[ 1 ] );
    EXPECT_EQ( 11, offline_pair( &a->child_links, nc, &c->parent_links, LINK_JOIN ) );

    // Put half a block from c (the unit boxes overlap), a's join pass finds
    // it joined already through the waiting link: no second join.
    a->position[ 0 ] = 15.7f;
    a->position[ 1 ] = 4.0f;
    // a is now half a block from c. The join pass must find the join that already exists, not add
    // a second one in either direction.
    ASSERT_EQ( SUCCESS, CreateJoinLinks( &*context_, &na ) );
    EXPECT_EQ( 1, MArraySize( &a->child_links ) );
    EXPECT_EQ( 11, offline_pair( &a->child_links, nc, &c->parent_links, LINK_JOIN ) );
    EXPECT_EQ( 0, MArraySize( &c->child_links ) );
    // The player's context is put back as it was, so the tear-down sees it unchanged.
    active->chunks[ cell ] = nullptr;
    active->center_ucid = center_before;
}

TEST_F( SolidMotionTest, JoinLinksAtTheFirstStep ) {
    entity_t *a = Body( kCrate, V( 24, 20, 24 ) );
    entity_t *b = Body( kCrate, V( 24.5f, 20, 24 ) );  // overlaps a by half
    entity_t *c = Body( kCrate, V( 26, 20, 24 ) );     // clear of a
    const neid_t na = NeidOf( a ), nb = NeidOf( b ), nc = NeidOf( c );
    // CreateJoinLinks links a to each body its box overlaps. b's unit box overlaps a's by 0.5,
    // while c's is 1 block clear (2 apart less 1), so one link is made, from a to b.
    ASSERT_EQ( SUCCESS, CreateJoinLinks( &*context_, &na ) );
    ASSERT_EQ( 1, MArraySize( &a->child_links ) );
    EXPECT_EQ( 0, EntityFindChildLinkIndexByNeid( a, &nb, LINK_JOIN ) );
    EXPECT_EQ( -1, EntityFindChildLinkIndexByNeid( a, &nc, LINK_JOIN ) );
    // From b's side, the pair is found already joined through the parent link a made, so no second
    // join is created.
    ASSERT_EQ( SUCCESS, CreateJoinLinks( &*context_, &nb ) );
    EXPECT_EQ( 0, MArraySize( &b->child_links ) ) << "already joined the other way";
    EXPECT_EQ( 1, MArraySize( &b->parent_links ) );
}

// A new body joins what the collision would hold against it, and nothing
// else: a human (0.6 wide) with a unit crate half a block beside it, the
// crate in a different state on each row. A worn or held thing travels with
// its wearer, so a join to it would travel too.
TEST_F( SolidMotionTest, JoinLinksOnlyWithWhatTheCollisionHolds ) {
    enum Setting { PLAIN, WORN, IN_OPAQUE_CONTAINER, NOT_SOLID };
    struct Case {
        const char *fault;
        Setting setting;
        vec3_t body;   // the new body (a human)
        vec3_t other;  // the crate it overlaps
        int32_t other_slot;
        bool joins;
    } cases[] = {
        { "a solid body it overlaps was not joined", PLAIN, V( 18, 20, 18 ), V( 18.5f, 20, 18 ), 13, true },
        { "a worn crate was joined", WORN, V( 18, 20, 21 ), V( 18.5f, 20, 21 ), 13, false },
        { "a crate in an opaque container was joined", IN_OPAQUE_CONTAINER, V( 18, 20, 24 ), V( 18.5f, 20, 24 ), 13,
          false },
        { "a crate that is not solid was joined", NOT_SOLID, V( 18, 20, 27 ), V( 18.5f, 20, 27 ), 13, false },
        // Near the corner at x = z = 32 the octant is the chunks at x + 1, z + 1
        // and their corner: the crate lies in the corner chunk.
        { "a body across the chunk corner was not joined", PLAIN, V( 31.8f, 20, 31.8f ), V( 32.3f, 20, 32.3f ), 23,
          true },
        { "a body across the chunk face at x + 1 was not joined", PLAIN, V( 31.8f, 20, 29 ), V( 32.3f, 20, 29 ), 14,
          true },
    };
    // Each row puts a human at its own spot and a crate 0.5 further in x. The half widths 0.3 and
    // 0.5 add to 0.8, so the boxes overlap by 0.3. Rows use separate z values so they never meet
    // each other.
    for ( const Case &c : cases ) {
        // The crate's settings are rebuilt each row; only the NOT_SOLID row passes 1 as the first
        // argument.
        SetCrate( c.setting == NOT_SOLID ? 1 : 0, 0 );
        entity_t *a = Body( kHuman, c.body );
        entity_t *b = Body( kCrate, c.other );
        const neid_t na = NeidOf( a ), nb = NeidOf( b );
        // Confirms the crate sits in the chunk the row names, for example slot 2 + 3 + 18 = 23 for
        // the corner at x + 1, z + 1. This way the cross-chunk rows check what they claim to.
        ASSERT_EQ( hood_[ c.other_slot ], nb.chunk ) << c.fault;
        if ( c.setting == WORN ) {
            // Its wearer stands 4 blocks away; the crate hangs where the test
            // puts it, beside the new body.
            entity_t *wearer = Body( kCrate, V( c.other.x + 4.0f, 20, c.other.z ) );
            const neid_t nw = NeidOf( wearer );
            // Creating the wear link moves the crate to its wearer, as CarriedChildren shows, so
            // the crate is set back below.
            ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nw, &nb, LINK_WEAR, -1 ) ) << c.fault;
            // Back to the row's spot, in the centre chunk's local coordinates (16 less on each
            // axis).
            b->position[ 0 ] = c.other.x - 16.0f;
            b->position[ 1 ] = c.other.y - 16.0f;
            b->position[ 2 ] = c.other.z - 16.0f;
        } else if ( c.setting == IN_OPAQUE_CONTAINER ) {
            b->flags |= ENTITY_FLAG_IN_OPAQUE_CONTAINER;
        }
        ASSERT_EQ( SUCCESS, CreateJoinLinks( &*context_, &na ) ) << c.fault;
        EXPECT_EQ( c.joins ? 1 : 0, MArraySize( &a->child_links ) ) << c.fault;
        EXPECT_EQ( c.joins ? 0 : -1, EntityFindChildLinkIndexByNeid( a, &nb, LINK_JOIN ) ) << c.fault;
        // No join is made in the other direction either.
        EXPECT_EQ( 0, MArraySize( &a->parent_links ) ) << c.fault;
    }
}

// Rolling: a lying box 1 long in x, 0.6 high, 0.6 deep.
TEST_F( SolidMotionTest, FourRollsReturnToTheFirstPosition ) {
    const bounds_t lying = { -0.5f, 0.0f, -0.3f, 0.5f, 0.6f, 0.3f };
    ServerModelsGetServerSubtype( kHuman, 0 )->bounds_lying = lying;
    struct Case {
        const char *name;
        uint64_t flags;
        int32_t positions[ 4 ];
        float rises[ 4 ];
        float head_tilts[ 4 ];
        vec3_t axis;  // of the first roll
    } cases[] = {
        // z measured: X1 = X2 = 0.5, W1 = W2 = 0.3, a = 0, b = 0.2: each rise 0.21.
        { "a biped rolls about y", 0, { 3, 5, 4, 2 }, { 0.21f, 0.21f, 0.21f, 0.21f }, { 0, 0, 0, 90 }, V( 0, 1, 0 ) },
        // y measured: W1 = 0, W2 = 0.6, a = 0.1, b = 0.5: 0.71, 1.11, 0.11, 0.51.
        { "a quadruped rolls about its long axis", ENTITY_FLAG_TWO_LEG_SETS, { 3, 5, 4, 2 },
          { 0.71f, 1.11f, 0.11f, 0.51f }, { 0, 0, 0, 0 }, V( 0, 0, -1 ) },
    };
    for ( const Case &c : cases ) {
        // Starting from position 2, four rolls pass through 3, 5 and 4 and back to 2. Each roll
        // lifts the body by its row's rise, so the biped ends 4 x 0.21 = 0.84 higher and the
        // quadruped 0.71 + 1.11 + 0.11 + 0.51 = 2.44 higher. The first roll turns 90 degrees about
        // the row's axis.
        entity_t *e = Body( kHuman, V( 24, 20, 24 ) );
        const neid_t n = NeidOf( e );
        e->flags = c.flags;
        e->body_position = 2;
        float y = e->position[ 1 ];
        for ( int i = 0; i < 4; i++ ) {
            bool possible = false;
            // The last argument false carries the roll out; RollNeedsRoom's true only tests it.
            ASSERT_EQ( SUCCESS, EntityRoll( &n, e, &possible, false ) );
            ASSERT_TRUE( possible ) << c.name;
            EXPECT_EQ( c.positions[ i ], e->body_position ) << c.name << " roll " << i;
            y += c.rises[ i ];
            EXPECT_NEAR( y, e->position[ 1 ], 1e-5 ) << c.name << " roll " << i;
            EXPECT_EQ( c.head_tilts[ i ], e->head_tilt ) << c.name << " roll " << i;
            if ( i == 0 ) {
                EXPECT_NEAR( 90.0f, e->orientation[ 0 ], 1e-3 ) << c.name;
                EXPECT_NEAR( c.axis.x, e->orientation[ 1 ], 1e-5 ) << c.name;
                EXPECT_NEAR( c.axis.y, e->orientation[ 2 ], 1e-5 ) << c.name;
                EXPECT_NEAR( c.axis.z, e->orientation[ 3 ], 1e-5 ) << c.name;
            }
        }
        const angle_axis_t o = { e->orientation[ 0 ], { e->orientation[ 1 ], e->orientation[ 2 ], e->orientation[ 3 ] } };
        const vec3_t x = V( 1, 0, 0 );
        vec3_t turned;
        Vec3RotateByAngleAxis( &o, &x, &turned );
        EXPECT_NEAR( 1.0f, turned.x, 1e-5 ) << c.name << ": a whole turn";
        // Moved out of the next row's way.
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( SolidMotionTest, RollNeedsRoom ) {
    const bounds_t lying = { -0.5f, 0.0f, -0.3f, 0.5f, 0.6f, 0.3f };
    ServerModelsGetServerSubtype( kHuman, 0 )->bounds_lying = lying;
    entity_t *e = Body( kHuman, V( 24, 16, 24 ) );
    const neid_t n = NeidOf( e );
    e->body_position = 2;
    bool possible = true;
    // With the last argument true the roll is only tested: possible is reported and the body stays
    // at position 2.
    ASSERT_EQ( SUCCESS, EntityRoll( &n, e, &possible, true ) );
    EXPECT_TRUE( possible );
    EXPECT_EQ( 2, e->body_position ) << "a test changes nothing";
    Fill( 22, 16, 22, 26, 16, 26, TR_TERRAIN_ROCK );  // the rolled body would lie 16.21 .. 16.81
    // A real roll with rock in the way reports it impossible and leaves position and height (local
    // y 0) as they were.
    ASSERT_EQ( SUCCESS, EntityRoll( &n, e, &possible, false ) );
    EXPECT_FALSE( possible );
    EXPECT_EQ( 2, e->body_position );
    EXPECT_EQ( 0.0f, e->position[ 1 ] );
}

TEST_F( SolidMotionTest, StandUpAndFallDown ) {
    // Lying box: min y -0.2, min z 0.5, max x 0.4, min x -0.4, max y 0.3, max z 0.9.
    ServerModelsGetServerSubtype( kHuman, 0 )->bounds_lying = { -0.4f, -0.2f, 0.5f, 0.4f, 0.3f, 0.9f };
    struct Case {
        const char *name;
        int32_t from;
        uint64_t flags;
        float rise;
    } cases[] = {
        { "from 2: up by lying min z + 0.01", 2, 0, 0.51f },
        { "from 2 with two leg sets: lying min y + 0.01", 2, ENTITY_FLAG_TWO_LEG_SETS, -0.19f },
        { "from 3: - lying max x + 0.01", 3, 0, -0.39f },
        { "from 4: lying min x + 0.01", 4, 0, -0.39f },
        { "from 5: - lying max z + 0.01", 5, 0, -0.89f },
        { "from 5 with two leg sets: - lying max y + 0.01", 5, ENTITY_FLAG_TWO_LEG_SETS, -0.29f },
    };
    // The body is at neighbourhood y 30, local 14. Standing up raises it by a lying-box bound plus
    // 0.01, chosen by the start position and ENTITY_FLAG_TWO_LEG_SETS. From 2 that is min z 0.5 +
    // 0.01, to 14.51; from 5 it is -0.9 + 0.01, to 13.11. The head tilt of 90 goes back to 0.
    for ( const Case &c : cases ) {
        entity_t *e = Body( kHuman, V( 24, 30, 24 ) );
        const neid_t n = NeidOf( e );
        e->flags = c.flags;
        e->body_position = c.from;
        e->head_tilt = 90.0f;
        bool possible = false;
        ASSERT_EQ( SUCCESS, EntityStandUp( &n, e, &possible, false ) );
        EXPECT_TRUE( possible ) << c.name;
        EXPECT_EQ( BODY_POSITION_UPRIGHT, e->body_position ) << c.name;
        EXPECT_NEAR( 14.0f + c.rise, e->position[ 1 ], 1e-5 ) << c.name;
        EXPECT_EQ( 0.0f, e->head_tilt ) << c.name;
        EXPECT_NE( 0, e->latest_state_modification & ENTITY_STATE_UPDATED ) << c.name;
        e->position[ 2 ] = 100.0f;
    }

    struct Fall {
        const char *name;
        uint64_t flags;
        int32_t expected;
    } falls[] = {
        { "a walker falls on its side", ENTITY_FLAG_ACTOR_WALK, 3 },
        { "a rooted one stays up", ENTITY_FLAG_ACTOR_WALK | ENTITY_FLAG_ROOTED, 1 },
        { "so does what never walks", 0, 1 },
    };
    // Each body is unconscious. Only a walker that is not rooted falls, to position 3 with a turn
    // of 90 degrees about -z; the others stay at 1.
    for ( const Fall &f : falls ) {
        entity_t *e = Body( kHuman, V( 24, 30, 24 ) );
        const neid_t n = NeidOf( e );
        e->flags = f.flags;
        e->conscious = 0;
        ASSERT_EQ( SUCCESS, EntityFallDown( &n ) );
        EXPECT_EQ( f.expected, e->body_position ) << f.name;
        if ( f.expected == 3 ) {
            EXPECT_NEAR( 90.0f, e->orientation[ 0 ], 1e-3 );
            EXPECT_NEAR( -1.0f, e->orientation[ 3 ], 1e-5 ) << "-90 degrees about z";
        }
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( SolidMotionTest, SettingOnFire ) {
    struct Case {
        const char *name;
        uint64_t flags;
        uint16_t burning;
        int32_t heat;
        uint16_t expected;
        int32_t fires;
    } cases[] = {
        { "an energy container never burns", ENTITY_FLAG_ENERGY_CONTAINER, 0, 1000, 0, 0 },
        { "nor does a decorative entity", ENTITY_FLAG_DECORATIVE, 0, 1000, 0, 0 },
        { "a body catches fire", 0, 0, 1000, 1000, 1 },
        { "heat 0 still lights it", 0, 0, 0, 0, 1 },
        { "capped at 32768", 0, 32000, 1000, 32768, 1 },
    };
    // Energy containers and decorative bodies are refused. Otherwise burning rises by the heat,
    // capped at 32768 (32000 + 1000 gives 32768). One fire entity is added to the centre chunk's
    // stable list and linked as the body's child, even at heat 0.
    for ( const Case &c : cases ) {
        entity_t *e = Body( kCrate, V( 24, 20, 24 ) );
        const neid_t n = NeidOf( e );
        e->flags = c.flags;
        e->burning = c.burning;
        const int32_t stable_before = MArraySize( &chunks_[ 13 ].persistent.stable_entities );
        ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &n, c.heat ) );
        EXPECT_EQ( c.expected, e->burning ) << c.name;
        EXPECT_EQ( c.fires, MArraySize( &e->child_links ) ) << c.name;
        EXPECT_EQ( stable_before + c.fires, MArraySize( &chunks_[ 13 ].persistent.stable_entities ) ) << c.name;
        e->position[ 1 ] = 40.0f;  // out of the next rows' way, fire and all
        // &c - cases is the row's index, so the rows end up at z 2, 4, 6, 8 and 10.
        e->position[ 2 ] = 2.0f + 2.0f * ( &c - cases );
    }

    entity_t *e = Body( kCrate, V( 30, 20, 30 ) );
    const neid_t n = NeidOf( e );
    ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &n, 1000 ) );
    // Setting the same body on fire a second time.
    ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &n, 1000 ) );
    EXPECT_EQ( 2000, e->burning ) << "burning again raises the fire";
    ASSERT_EQ( 1, MArraySize( &e->child_links ) ) << "but adds no second fire";
    const entity_link_t *link = &MARRAY_AT( &e->child_links, entity_link_t, 0 );
    EXPECT_EQ( LINK_SPECIAL_ANCHOR_FIRE, link->type );
    const neid_t fire_neid = link->multilink.link.neid;
    EXPECT_EQ( NEID_LIST_STABLE, fire_neid.list );
    const entity_t *fire = NeidToEcCore( &fire_neid );
    EXPECT_EQ( ENTITY_TYPE_FIRE, fire->type );
    for ( int i = 0; i < 3; i++ ) {
        EXPECT_FLOAT_EQ( 1.04f, fire->walk_state[ FIRE_SIZE_POSE_INDEX + i ] ) << "the unit box, 0.02 larger each side";
    }
    // The body at neighbourhood x 30 is at local 14. The centre of its unit box is at y 4 + 0.5.
    EXPECT_FLOAT_EQ( 14.0f, fire->position[ 0 ] );
    EXPECT_FLOAT_EQ( 4.5f, fire->position[ 1 ] ) << "at the centre of the body's box";

    // A body that has just stepped over its chunk's edge, towards a neighbour
    // nobody simulates: the fire still starts, in the body's own chunk.
    entity_t *edge = Body( kCrate, V( 20, 28, 20 ) );
    // Moved to local x 16.2, past the chunk's edge at 16; the assert below checks that chunks_[14]
    // has no simulating socket.
    edge->position[ 0 ] = 16.2f;
    const neid_t ne = NeidOf( edge );
    ASSERT_EQ( 0, chunks_[ 14 ].simulated_interactive_sockets_mask );
    ASSERT_EQ( SUCCESS, EntitySetOnFire( &*context_, &ne, 10 ) );
    ASSERT_EQ( 1, MArraySize( &edge->child_links ) );
    const neid_t edge_fire = MARRAY_AT( &edge->child_links, entity_link_t, 0 ).multilink.link.neid;
    // The fire is created in the body's own chunk, not in the neighbour.
    EXPECT_EQ( &chunks_[ 13 ], edge_fire.chunk );
    EXPECT_FLOAT_EQ( 16.2f, NeidToEcCore( &edge_fire )->position[ 0 ] ) << "placed on the body at once";
}

TEST_F( SolidMotionTest, LeavingTheStableListEndsSupport ) {
    entity_t *table = Body( kCrate, V( 24, 16, 24 ), V( 0, 0, 0 ), NEID_LIST_STABLE );
    entity_t *cup = Body( kCrate, V( 24, 17, 24 ), V( 0, 0, 0 ), NEID_LIST_STABLE );
    entity_t *saucer = Body( kCrate, V( 24, 17, 25 ), V( 0, 0, 0 ), NEID_LIST_STABLE );
    entity_t *fly = Body( kCrate, V( 24, 18, 24 ) );
    neid_t nt = NeidOf( table );
    const neid_t nc = NeidOf( cup ), ns = NeidOf( saucer ), nf = NeidOf( fly );
    // The table is the parent of supports to the cup and the saucer and of a touch to the fly, and
    // a terrain block is the parent of its own support.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nt, &nc, LINK_SUPPORT, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nt, &ns, LINK_SUPPORT, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &*context_, &nt, &nf, LINK_TOUCH, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( &chunks_[ 13 ], BlockIndex( 8, 15, 8 ), &nt,
                                                           LINK_SUPPORT_TERRAIN, -1 ) );
    ASSERT_EQ( SUCCESS, ChunkMoveEntity( &nt, nt.chunk, false ) );  // picked up: stable to volatile
    table->position[ 1 ] = 100.0f;                                   // and taken away
    // Leaving the stable list drops every support link at the table, on both sides, whether the
    // table is parent or child. The touch to the volatile fly stays.
    EXPECT_EQ( 0, MArraySize( &table->parent_links ) ) << "the ground no longer holds it";
    ASSERT_EQ( 1, MArraySize( &table->child_links ) ) << "both supports go, side by side";
    EXPECT_EQ( LINK_TOUCH, MARRAY_AT( &table->child_links, entity_link_t, 0 ).type );
    EXPECT_EQ( 0, MArraySize( &cup->parent_links ) );
    EXPECT_EQ( 0, MArraySize( &saucer->parent_links ) );

    // With its support gone, the cup gets gravity and falls at its next step.
    cup->gravity = 1;
    Step( cup );
    EXPECT_FLOAT_EQ( -kGravity, cup->speed[ 1 ] ) << "what rested on it falls at its next step";
}

TEST_F( SolidMotionTest, HandCountersLoseAtMost65535 ) {
    struct Case {
        const char *name;
        uint16_t before;
        int64_t dt;
        uint16_t after;
    } cases[] = {
        { "33 after 64 ticks is 0", 33, 64, 0 },
        { "100 after 64 ticks is 36", 100, 64, 36 },
        { "65535 after 65536 ticks is 0, not 65535 - 0", 65535, 65536, 0 },
        { "1000 after 70000 ticks is 0, not 1000 - 4464", 1000, 70000, 0 },
        { "no time, no change", 7, 0, 7 },
    };
    // Both hand counters are set and checked, so each is counted down the same way.
    entity_t entity = {};
    for ( const Case &c : cases ) {
        entity.hand_busy_ticks[ 0 ] = c.before;
        entity.hand_busy_ticks[ 1 ] = c.before;
        // Each counter drops by dt and stops at 0. dt is not cut to 16 bits: cut, 65536 would
        // become 0 and leave 65535, and 70000 would become 4464, as the row names show.
        EntityHandBusyTicksElapse( &entity, c.dt );
        EXPECT_EQ( c.after, entity.hand_busy_ticks[ 0 ] ) << c.name;
        EXPECT_EQ( c.after, entity.hand_busy_ticks[ 1 ] ) << c.name;
    }
}

// --- The entity step ----------------------------------------------------------------------

class EntityStepTest : public SolidMotionTest {
  protected:
    // Runs EntitySimulate, the body's whole step at world()->tick, rather than the motion alone as
    // Step does. ASSERT can be used here because the method returns void.
    void Simulate( entity_t *e ) {
        const neid_t neid = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntitySimulate( &neid, e, &*context_ ) );
    }
};

TEST_F( EntityStepTest, TemporaryBodiesAndEnergyContainersRunDown ) {
    ServerModelsGetSubtype( kApple, 0 )->max_age = 1000;  // 1,000 ms: 66 ticks
    struct Case {
        const char *name;
        uint64_t flags;
        int64_t tick;
        uint16_t damaged_before;
        uint16_t damaged_after;
    } cases[] = {
        { "a temporary body 66 ticks old lives", ENTITY_FLAG_TEMPORARY, 110, 0, 0 },
        { "67 ticks old it is destroyed", ENTITY_FLAG_TEMPORARY, 111, 0, 32768 },
        { "a free energy container loses 364", ENTITY_FLAG_ENERGY_CONTAINER, 111, 1000, 1364 },
        { "and stops at 32768", ENTITY_FLAG_ENERGY_CONTAINER, 111, 32600, 32768 },
    };
    // Age is the tick less the creation tick of 44. At 110 - 44 = 66 the body is still within 66
    // ticks; at 111 - 44 = 67 it is past and destroyed with damage 32768. In the one-tick step, a
    // free energy container's damage grows by 364, from 1000 to 1364, capped at 32768.
    for ( const Case &c : cases ) {
        world()->tick = c.tick;
        entity_t *e = Body( kApple, V( 24, 24, 24 ) );
        e->flags = c.flags;
        e->creation_tick = 44;
        e->last_simulation_tick = c.tick - 1;
        e->damaged = c.damaged_before;
        Simulate( e );
        EXPECT_EQ( c.damaged_after, e->damaged ) << c.name;
        // The step records the current tick as the last simulated one.
        EXPECT_EQ( c.tick, e->last_simulation_tick ) << c.name;
        e->position[ 2 ] = 100.0f;
    }
}

TEST_F( EntityStepTest, HandCountersAndFirstSteps ) {
    world()->tick = 1000;
    entity_t *e = Body( kCrate, V( 24, 24, 24 ) );
    e->flags = ENTITY_FLAG_SENTIENT;
    e->last_simulation_tick = 936;  // dt 64
    e->hand_busy_ticks[ 0 ] = 33;
    e->hand_busy_ticks[ 1 ] = 100;
    Simulate( e );
    EXPECT_EQ( 0, e->hand_busy_ticks[ 0 ] ) << "33 less 64 stops at 0";
    EXPECT_EQ( 36, e->hand_busy_ticks[ 1 ] );
    // A step that is not the first counts the step counter up from 0 to 1.
    EXPECT_EQ( 1, e->step_counter );

    entity_t *a = Body( kCrate, V( 30, 24, 30 ) );
    entity_t *b = Body( kCrate, V( 30.5f, 24, 30 ) );
    // A last tick of 0 makes this a's first step, and the flag asks for join links then; b
    // overlaps a by half.
    a->last_simulation_tick = 0;
    a->flags = ENTITY_FLAG_CREATE_JOIN_LINKS_ON_FIRST_SIMULATION;
    a->speed[ 1 ] = 0.01f;
    Simulate( a );
    const neid_t nb = NeidOf( b );
    EXPECT_EQ( 0, EntityFindChildLinkIndexByNeid( a, &nb, LINK_JOIN ) ) << "joined at its first step";
    EXPECT_EQ( 1000, a->last_simulation_tick );
    EXPECT_EQ( 1000, a->last_slow_simulation_tick ) << "the first step starts the slow clock";
    EXPECT_FLOAT_EQ( 8.01f, a->position[ 1 ] ) << "it drifted on, through the body it is joined to";
}

TEST_F( EntityStepTest, APlayersStepTakesItsInputThenRunsItsScripts ) {
    world()->tick = 500;
    entity_t *e = Body( kCrate, V( 24, 24, 24 ) );
    e->flags = ENTITY_FLAG_SENTIENT;
    ASSERT_EQ( SUCCESS, EntityModifyMakeSentientDirect( e, 0 ) );
    InteractiveSocket *socket = PlayerSocket( e );
    // The socket holds forward and trigger keys and a pitch change of 1.5; the step copies these
    // into the body's commands.
    socket->motion_flags = MOVE_FLAG_FORWARD | MOVE_FLAG_TRIGGER_OTHER;
    socket->pitch_delta = 1.5f;
    socket->yaw_delta = 0.0f;
    socket->motion_enabled = 1;
    // A thread that waits 3 more ticks, then speaks.
    const std::string text = "script s() { message text( \"ran\" ); show message; }";
    // The script is compiled into the body's own parser through a scratch parser configured with
    // the entity instruction set; entry receives the new script's start.
    parser_t scratch;
    parser_tInit( &scratch );
    parser_tCreate( &scratch );
    ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
    MString error;
    MStringInit( &error );
    int32_t entry = 0;
    ASSERT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &e->parser, &scratch, text.data(),
                                      (int32_t)text.size(), "test", 0, &entry, nullptr, &error ) );
    EXPECT_EQ( 0, error.len );
    MStringDestroy( &error );
    parser_tDestroy( &scratch );
    vm_thread_context_sentient_t *thread = nullptr;
    // A thread is allocated and started at entry. Its state of 4 is counted down by the elapsed
    // ticks: after dt 2 it reads 2, and after 2 more the thread runs on to its end and is removed.
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &thread ) );
    vm_thread_context_base_tInitScalar( &thread->base );
    ASSERT_EQ( SUCCESS, vm_thread_context_base_tStartScalar( &thread->base, entry, ACTION_ON_RETURN_CLEAR_EVENT ) );
    thread->base.state = 4;
    ASSERT_EQ( SUCCESS, MArrayAppend( &e->thread_pointers, &thread ) );

    e->last_simulation_tick = 498;  // dt 2: the wait is not over
    Simulate( e );
    EXPECT_EQ( MOVE_FLAG_FORWARD | MOVE_FLAG_TRIGGER_OTHER, e->commands.motion ) << "the keys held did not reach the body";
    EXPECT_EQ( 1.5f, e->commands.e_delta_tilt ) << "the head tilt asked did not reach the body";
    EXPECT_EQ( 0.0f, socket->pitch_delta ) << "the tilt stays to be applied again";
    ASSERT_EQ( 1, MArraySize( &e->thread_pointers ) );
    EXPECT_EQ( 2, thread->base.state ) << "the step's two ticks were not counted off the wait";
    // The held trigger answers on the console too (the hand's action): only
    // the spell's own words are counted.
    auto spoken = [ & ]() {
        int32_t count = 0;
        for ( int32_t i = 0; i < ConsoleLineCount( socket ); i++ ) {
            count += strcmp( "ran", ConsoleLine( socket, i ).c_str() ) == 0 ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ( 0, spoken() );
    world()->tick = 502;  // dt 2 more: over
    Simulate( e );
    EXPECT_EQ( 0, MArraySize( &e->thread_pointers ) ) << "the thread did not run to its end";
    EXPECT_EQ( 1, spoken() ) << "the spell did not speak once";
    const neid_t neid = NeidOf( e );
    // The body is made non-sentient again, undoing the setup above.
    ASSERT_EQ( SUCCESS, EntityModifyMakeNonSentientDirect( &neid ) );
}

TEST_F( EntityStepTest, GroundProbeBrakesBodies ) {
    world()->tick = 50;
    // EntitySimulate finds the ground itself instead of being told. The crate at local y 0 on the
    // terrain loses one gravity (0.01 - 0.002205); the one at local y 4 keeps its speed.
    entity_t *ground = Body( kCrate, V( 24, 16, 24 ), V( 0.01f, 0, 0 ) );
    entity_t *air = Body( kCrate, V( 30, 20, 30 ), V( 0.01f, 0, 0 ) );
    Simulate( ground );
    Simulate( air );
    EXPECT_NEAR( 0.007795f, ground->speed[ 0 ], 2e-7 ) << "the ground under it: one gravity less";
    EXPECT_EQ( 0.01f, air->speed[ 0 ] ) << "nothing under it";
}

TEST_F( EntityStepTest, LandingDecidesSupportAndRest ) {
    const float just_above = 1.000244140625f;  // 2^-12 over its support: the next fall is stopped in place
    struct Case {
        const char *name;
        uint8_t below_list;
        uint64_t below_flags;
        uint8_t below_conscious;
        int32_t support_type;  // 0: none
        int32_t state;
        uint64_t below_after;
    } cases[] = {
        { "on a volatile body: no support, no rest", NEID_LIST_VOLATILE, 0, 1, 0, 0, 0 },
        { "on a stable body: supported and at rest", NEID_LIST_STABLE, 0, 1, LINK_SUPPORT, ENTITY_STATE_CHANGE_TO_STABLE,
          0 },
        { "on a sleeper: it cannot sleep on", NEID_LIST_STABLE, ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ALIVE, 0,
          LINK_SUPPORT, ENTITY_STATE_CHANGE_TO_STABLE,
          ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ALIVE | ENTITY_FLAG_CANNOT_SLEEP },
    };
    // Each row has its own tick and its own z (20, 23, 26). A falling crate with CAP_STABLE stops
    // on the crate below. A stable crate below gives it a support link and flags it to change to
    // stable; a volatile one gives neither. A living sentient sleeping below gets
    // ENTITY_FLAG_CANNOT_SLEEP.
    int32_t row = 0;
    for ( const Case &c : cases ) {
        world()->tick = 100 + row;
        const float z = 20.0f + 3.0f * (float)row++;
        entity_t *below = Body( kCrate, V( 24, 16, z ), V( 0, 0, 0 ), c.below_list );
        below->flags = c.below_flags;
        below->conscious = c.below_conscious;
        entity_t *top = Body( kCrate, V( 24, 16.0f + just_above, z ) );
        top->gravity = 1;
        top->capabilities = CAP_STABLE;
        Simulate( top );
        // The fall is stopped where it is, so no vertical speed is left.
        EXPECT_EQ( 0.0f, top->speed[ 1 ] ) << c.name;
        if ( c.support_type == 0 ) {
            EXPECT_EQ( 0, MArraySize( &top->parent_links ) ) << c.name;
        } else {
            ASSERT_EQ( 1, MArraySize( &top->parent_links ) ) << c.name;
            EXPECT_EQ( c.support_type, MARRAY_AT( &top->parent_links, entity_link_t, 0 ).type ) << c.name;
        }
        EXPECT_EQ( c.state, top->latest_state_modification ) << c.name;
        EXPECT_EQ( c.below_after, below->flags ) << c.name;
    }

    world()->tick = 200;
    // 2^-12 above the terrain top at 16, so the support comes from the terrain.
    entity_t *ground = Body( kCrate, V( 40, 16.000244140625f, 40 ) );
    ground->gravity = 1;
    ground->capabilities = CAP_STABLE;
    Simulate( ground );
    ASSERT_EQ( 1, MArraySize( &ground->parent_links ) ) << "on the ground";
    EXPECT_EQ( LINK_SUPPORT_TERRAIN, MARRAY_AT( &ground->parent_links, entity_link_t, 0 ).type );
    EXPECT_EQ( ENTITY_STATE_CHANGE_TO_STABLE, ground->latest_state_modification );

    // The same setup without CAP_STABLE.
    entity_t *restless = Body( kCrate, V( 40, 16.000244140625f, 44 ) );
    restless->gravity = 1;
    Simulate( restless );
    EXPECT_EQ( 0, restless->latest_state_modification ) << "without CAP_STABLE it never rests";
    EXPECT_EQ( 0, MArraySize( &restless->parent_links ) );
}

// Teleports in a generated world, with a player's context over one chunk.
class TeleportTest : public TestEntityWorld {};

TEST_F( TeleportTest, OutsideTheWorldChangesNothing ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    neid_t n = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    E( n )->position[ 0 ] = 3.0f;
    // Each target is one chunk past an edge: -1 in x, -1 in z, and chunks_x[0] or chunks_z[0], one
    // past the last index.
    const ucid_t targets[] = { { -1, 0, 1, 0 },
                               { 1, 0, -1, 0 },
                               { (int16_t)world()->chunks_x[ 0 ], 0, 1, 0 },
                               { 1, 0, (int16_t)world()->chunks_z[ 0 ], 0 } };
    for ( const ucid_t &target : targets ) {
        bool changed = true;
        const neid_t before = n;
        // changed starts true, so the check shows that the call clears it.
        ASSERT_EQ( SUCCESS, EntityExecutePostponedTeleport( &n, &changed, &target ) );
        EXPECT_FALSE( changed ) << target.cx << ", " << target.cz;
        EXPECT_EQ( before.chunk, n.chunk );
        EXPECT_EQ( before.entity_idx, n.entity_idx );
        EXPECT_EQ( 3.0f, E( n )->position[ 0 ] );
    }
}

// The target chunk lies in no active context: the moved entity's relations
// must go offline with it, or the save would meet online links into a chunk
// that nobody simulates.
TEST_F( TeleportTest, IntoAChunkNobodyHoldsTakesItsRelationsOffline ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    // The friend first: the traveller is the last of the list, so its leaving
    // moves no other entity.
    const neid_t friend_neid = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    neid_t traveller = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    SimulationContext context;
    // friend is the parent of both a join and a touch to the traveller.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &friend_neid, &traveller, LINK_JOIN, -1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &context, &friend_neid, &traveller, LINK_TOUCH, -1 ) );
    const ucid_t target = { 3, 0, 3, 0 };
    bool changed = false;
    ASSERT_EQ( SUCCESS, EntityExecutePostponedTeleport( &traveller, &changed, &target ) );
    EXPECT_TRUE( changed );
    EXPECT_EQ( 3, traveller.chunk->ucid.cx );
    EXPECT_EQ( 3, traveller.chunk->ucid.cz );
    EXPECT_FALSE( ChunkIsInAnActiveContext( traveller.chunk ) );
    // The traveller lands at 8.5 in x and z of the target chunk.
    EXPECT_FLOAT_EQ( 8.5f, E( traveller )->position[ 0 ] );
    EXPECT_FLOAT_EQ( 8.5f, E( traveller )->position[ 2 ] );
    ASSERT_EQ( 1, MArraySize( &E( traveller )->parent_links ) ) << "the touch went before the move, the join stays";
    EXPECT_EQ( 0, MARRAY_AT( &E( traveller )->parent_links, entity_link_t, 0 ).multilink.online );
    ASSERT_EQ( 1, MArraySize( &E( friend_neid )->child_links ) );
    EXPECT_EQ( 0, MARRAY_AT( &E( friend_neid )->child_links, entity_link_t, 0 ).multilink.online )
        << "the partner in the player's chunk no longer points at the far chunk's address";
}

// A context's move wakes the saver without waiting for it, and that run
// lists for the save, then frees, every chunk and column that no context holds
// and that was asked for before the move's limit. The teleport looks up the
// target's columns, waits for the saver to bring what is missing, then takes
// them: the run, still on its way, must not free in between a column that the
// look-up found. The order is forced: the run has taken the move's limit and
// is held at its first file access (another thread holds the file's mutex),
// before its listing, until the teleport waits for the saver or comes back.
TEST_F( TeleportTest, WhileTheSaversRunListsForTheSaveTheBodyLandsInTheTree ) {
    Chunk3d *chunk = Leaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    const ucid_t target = { 3, 0, 3, 0 };
    // A first body loads the target chunk and its columns: they lie in the
    // trees, in no context, asked for at tick 100.
    world()->tick = 100;
    // The first body's teleport loads the target chunk and its column, both recorded as asked for
    // at tick 100.
    neid_t first = Bare( chunk, NEID_LIST_VOLATILE, kCrate );
    bool changed = false;
    ASSERT_EQ( SUCCESS, EntityExecutePostponedTeleport( &first, &changed, &target ) );
    ASSERT_FALSE( ChunkIsInAnActiveContext( first.chunk ) );
    const ucid_t landing = first.chunk->ucid;
    ASSERT_EQ( 100, first.chunk->ordered_after_timestamp );
    ASSERT_EQ( 100, first.chunk->chunk2d->ordered_after_timestamp );

    // At tick 200 a move hands over the limit 200 with one chunk to load,
    // which gives the run a file access before its listing, and wakes the
    // saver. The run takes the configuration (it swaps the pending orders
    // away) before the teleport starts.
    world()->tick = 200;
    // far is the world's last chunk in x and z. Ordering it gives the saver's run a chunk to load,
    // and so a file access before the run lists anything for the save.
    const ucid_t far = { (int16_t)( world()->chunks_x[ 0 ] - 1 ), 0, (int16_t)( world()->chunks_z[ 0 ] - 1 ), 0 };
    ASSERT_EQ( SUCCESS, Chunk3dOrderPrefetch( &far, CHUNK3D_LAYERS_ALL, world()->tick ) );
    // The pointer is kept so the loop below can tell when the run has swapped the pending list
    // away.
    const MArray *pending = world()->PendingListOfChunksToLoadOrGenerate;
    ASSERT_EQ( SUCCESS, GameSaverCommitConfiguration( world()->tick ) );
    enum { HOLDER_STARTING, HOLDER_HOLDS, TELEPORT_RETURNED };
    std::atomic<int> stage{ HOLDER_STARTING };
    // The holder thread takes the file-access mutex so the saver's run stops at its first access.
    // It lets go once the saver reports it is busy and being waited for, or once the teleport has
    // returned.
    std::thread holder( [ &stage ] {
        MutexLock( MUTEX_SAVER_FILE_ACCESS );
        stage.store( HOLDER_HOLDS );
        for ( ;; ) {
            const int32_t state = MWorkerGetState( WORKER_ID_SAVER );
            if ( stage.load() == TELEPORT_RETURNED || state == WORKER_THREAD_STATE_BUSY_AWAITED ||
                 state == WORKER_THREAD_STATE_BUSY_REQUEUED_AWAITED ) {
                break;
            }
            SysSleepMilliseconds( 1 );
        }
        MutexUnlock( MUTEX_SAVER_FILE_ACCESS );
    } );
    // The saver is woken only after the holder has the mutex, so the run cannot pass its first
    // file access early.
    while ( stage.load() != HOLDER_HOLDS ) {
        SysSleepMilliseconds( 1 );
    }
    GameSaverWake();
    // The pending list is read under the configuration mutex until its pointer changes, which
    // shows the run has taken the configuration.
    for ( bool taken = false; !taken; ) {
        MutexLock( MUTEX_SAVER_CONFIGURATION );
        taken = world()->PendingListOfChunksToLoadOrGenerate != pending;
        MutexUnlock( MUTEX_SAVER_CONFIGURATION );
        if ( !taken ) {
            SysSleepMilliseconds( 1 );
        }
    }
    neid_t second = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    // The result is checked only after the holder is released and joined: an ASSERT that returned
    // early would destroy a joinable std::thread, which terminates the program.
    const int32_t teleported = EntityExecutePostponedTeleport( &second, &changed, &target );
    stage.store( TELEPORT_RETURNED );
    holder.join();
    // The saver's run is waited out before checking what it listed and freed.
    GameSaverWaitIdle();
    ASSERT_EQ( SUCCESS, teleported );

    // The chunk the body's reference names is the tree's own and holds it.
    // The run did list the target chunk, as the move asked (asked for at tick
    // 100, before the limit; with no save file in this world, the crate left
    // with it), so the teleport took the chunk after that run.
    Chunk3d *found = nullptr;
    // The landing chunk is looked up again. It must still exist and must be the chunk that the
    // second body's neid names.
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &landing, CHUNK_GET_MODE_GET, &found, CHUNK3D_LAYERS_ALL,
                                                    world()->tick ) );
    ASSERT_NE( nullptr, found ) << "the body's chunk was freed after the body moved in";
    EXPECT_EQ( found, second.chunk );
    // The only entity in the chunk is the apple, at index 0.
    ASSERT_EQ( 1, MArraySize( &found->persistent.volatile_entities ) );
    EXPECT_EQ( 0, second.entity_idx );
    EXPECT_EQ( kApple, E( second )->type );
}

}  // namespace
