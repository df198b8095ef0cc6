// Sleep and fast-forward: the refusals, the countdown of falling asleep,
// hand triggers of sleepers, waking, fast-forward with two players and the
// sleep statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_mtimer.h"
#include "cs_server_hud_message.h"
#include "cs_time.h"
#include "cs_vm_debug.h"
#include "s_entity_scripting.h"
#include "s_sim_sleep.h"
#include "test_sim_living_support.h"

namespace {

// Every sleeper in these tests stands here, on the ground whose top is y = 16 (neighbourhood
// coordinates).
const vec3_t kCentre = { 24.0f, 16.0f, 24.0f };
const uint64_t kSleeper = ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT | ENTITY_FLAG_ACTOR_WALK;
// Sleepiness category 2 (35 % to 45 %): tired enough to sleep, not exhausted.
const uint16_t kTired = 12000;

// The readings of the sleep statistics counter while a Sleep test runs; tests set it directly, so
// each measured time is exact (in Statistics, 7 s then 37 s give "30.000 second(s)").
int64_t stand_in_count = 0;
int64_t StandInCounter() { return stand_in_count; }

// The living world at tick 1000 and normal speed, with the sleep statistics timed by the test's
// own counter rather than the clock.
class Sleep : public LivingWorldTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( LivingWorldTest::SetUp() );
        MTimeInit();  // the counter's frequency
        // Points the global sleep statistics counter at StandInCounter; TearDown puts
        // MTimeGetCount back, or later suites would read this fixed value.
        sleep_statistics_counter = StandInCounter;
        stand_in_count = 0;
        // Each test starts at normal speed, so any fast-forward it sees comes from its own
        // sleepers.
        world()->fast_forward = false;
        // A known tick, so a test can check which tick fast-forward records as its start.
        world()->tick = 1000;
    }
    void TearDown() override {
        sleep_statistics_counter = MTimeGetCount;
        LivingWorldTest::TearDown();
    }

    // Lying by default, because a standing creature is refused sleep however tired it is (see
    // Refusals).
    entity_t *Sleeper( bool upright = false ) {
        entity_t *e = Creature( kHuman, kCentre, kSleeper, upright );
        e->sleepy = kTired;
        return e;
    }

    // Steps of dt = 1 until the entity is asleep; -1 after 10,000.
    static int StepsToFallAsleep( entity_t *e ) {
        // The countdown from 3.25 / 1440 days runs out at step 217; the bound of 10,000 ends the
        // loop for a creature that never falls asleep.
        for ( int steps = 1; steps <= 10000; steps++ ) {
            EntitySleepCountdown( e, 1 );
            if ( !e->conscious ) {
                return steps;
            }
        }
        return -1;
    }

    // Precondition: at least one HUD message, since it reads index size - 1.
    static const server_hud_message_t &LastHud( const InteractiveSocket *socket ) {
        return MARRAY_AT( &socket->hud_messages, server_hud_message_t, MArraySize( &socket->hud_messages ) - 1 );
    }
};

TEST_F( Sleep, Refusals ) {
    struct Case {
        const char *name;
        bool conscious, upright, starting;
        uint16_t sleepy;
        const char *refusal;  // nullptr: it can sleep
    };
    // 4914 is refused and 4915 accepted, so the boundary of "not tired enough" lies between those
    // two values.
    const Case cases[] = {
        { "unconscious", false, false, false, kTired, "you are unconscious" },
        { "standing, however tired", true, true, false, 32768, "you can not sleep while standing" },
        { "lying, not tired (category 0)", true, false, false, 4914, "you are not tired enough to sleep" },
        { "a second attempt while falling asleep", true, false, true, kTired, "you are already going to sleep" },
        { "lying and tired: it can", true, false, false, 4915, nullptr },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Sleeper( c.upright );
        e->conscious = c.conscious;
        e->sleepy = c.sleepy;
        if ( c.starting ) {
            e->flags |= ENTITY_FLAG_STARTING_SLEEP;
        }
        const uint64_t flags = e->flags;
        const neid_t neid = NeidOf( e );
        MString refusal;
        MStringInit( &refusal );
        // Starts with the opposite of the expected answer, so the check below passes only if
        // EntityTryToSleep writes can_sleep.
        bool can_sleep = c.refusal == nullptr ? false : true;
        ASSERT_EQ( SUCCESS, EntityTryToSleep( &neid, &refusal, true, nullptr, &can_sleep ) ) << c.name;
        EXPECT_EQ( c.refusal == nullptr, can_sleep ) << c.name;
        EXPECT_EQ( std::string( c.refusal == nullptr ? "" : c.refusal ), MStringText( &refusal ) ) << c.name;
        EXPECT_EQ( flags, e->flags ) << c.name << ": a dry run changes nothing";
        MStringDestroy( &refusal );
    }
}

TEST_F( Sleep, GoingToSleepTakesAbout217Ticks ) {
    entity_t *e = Sleeper();
    // Set beforehand to show that a real attempt clears it.
    e->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    InteractiveSocket *socket = Player( 0, e );
    const neid_t neid = NeidOf( e );
    MString success;
    MStringInit( &success );
    bool can_sleep = false;
    // Not a dry run: no refusal text is wanted, and the success text is collected.
    ASSERT_EQ( SUCCESS, EntityTryToSleep( &neid, nullptr, false, &success, &can_sleep ) );
    EXPECT_TRUE( can_sleep );
    EXPECT_STREQ( "You go to sleep.\n", MStringText( &success ) );
    MStringDestroy( &success );
    EXPECT_TRUE( e->flags & ENTITY_FLAG_STARTING_SLEEP );
    EXPECT_FALSE( e->flags & ENTITY_FLAG_CANNOT_SLEEP ) << "a new attempt clears it";
    EXPECT_EQ( 3.25f / 1440.0f, e->sleep_countdown );
    // Exactly one HUD message: the sleep effect, not cancelled.
    ASSERT_EQ( 1, MArraySize( &socket->hud_messages ) );
    EXPECT_EQ( SLEEP_HUD_EFFECT_SLEEP, LastHud( socket ).short_sfx );
    EXPECT_EQ( 0, LastHud( socket ).short_sfx_cancel );

    // 3.25 / 1440 days at 1.04167e-5 days a tick: 216.7 ticks.
    EXPECT_EQ( 217, StepsToFallAsleep( e ) );
    EXPECT_FALSE( e->flags & ENTITY_FLAG_STARTING_SLEEP );
    EXPECT_EQ( 0.0f, e->sleep_countdown );
    EXPECT_TRUE( world()->fast_forward ) << "the only player sleeps: the night runs fast";
    // Two ticks a pass during fast-forward, against one while a player is still falling asleep
    // (see the two-player test).
    EXPECT_EQ( 2, SleepTickIncrement( world() ) );
}

TEST_F( Sleep, IdleTimeCounts ) {
    entity_t *e = Sleeper();
    // An idle step of 96 ticks adds 96 × 1.04167e-5 ≈ 0.001 days.
    EntitySleepCountdown( e, 96 );
    EXPECT_FLOAT_EQ( 96 * 1.04167e-5f, e->idle_days );
    e->commands.motion = 0x0001;
    EntitySleepCountdown( e, 96 );
    EXPECT_EQ( 0.0f, e->idle_days ) << "a motion command resets it";
    e->commands.motion = 0x1000;
    EntitySleepCountdown( e, 96 );
    EXPECT_EQ( 0.0f, e->idle_days ) << "a hand trigger is activity";
    e->commands.motion = 0x0010;
    EntitySleepCountdown( e, 96 );
    EXPECT_FLOAT_EQ( 96 * 1.04167e-5f, e->idle_days ) << "bit 0x10 is outside 0x7FCF";
    e->commands.motion = 0;
    e->commands.e_delta_turn = 0.5f;
    EntitySleepCountdown( e, 96 );
    EXPECT_EQ( 0.0f, e->idle_days ) << "turning resets it";
}

TEST_F( Sleep, HandTriggersOfSleepers ) {
    entity_t *e = Sleeper();
    InteractiveSocket *socket = Player( 0, e );
    const neid_t neid = NeidOf( e );
    bool handled = false;

    // Not sleeping and not falling asleep, so the trigger is left to the normal hand handling.
    ASSERT_EQ( SUCCESS, EntitySleepHandTriggers( socket, &neid, SLEEP_HAND_TRIGGER_2, &handled ) );
    EXPECT_FALSE( handled ) << "an awake player acts";

    // Starts falling asleep; it sets ENTITY_FLAG_STARTING_SLEEP, which the next trigger is
    // expected to clear.
    ASSERT_EQ( SUCCESS, EntityTryToSleep2( e, nullptr, socket ) );
    // Non-zero, so the reset done by a cancelled attempt can be seen.
    e->idle_days = 0.25f;
    ASSERT_EQ( SUCCESS, EntitySleepHandTriggers( socket, &neid, SLEEP_HAND_TRIGGER_2, &handled ) );
    EXPECT_TRUE( handled ) << "falling asleep, the click does nothing else";
    EXPECT_FALSE( e->flags & ENTITY_FLAG_STARTING_SLEEP ) << "the attempt is cancelled";
    EXPECT_TRUE( e->conscious );
    EXPECT_EQ( 0.0f, e->idle_days );
    EXPECT_EQ( 33, e->hand_busy_ticks[ 1 ] ) << "trigger 2 busies the other hand (left-handed: hand 2)";
    EXPECT_EQ( 0, e->hand_busy_ticks[ 0 ] ) << "the dominant hand stays free";
    EXPECT_EQ( 1, LastHud( socket ).short_sfx_cancel ) << "the player sees the sleep notice cancelled";

    e->flags |= ENTITY_FLAG_RIGHT_HANDED;
    // Cleared, so the next check sees only what trigger 0 does.
    e->hand_busy_ticks[ 1 ] = 0;
    ASSERT_EQ( SUCCESS, EntityTryToSleep2( e, nullptr, socket ) );
    ASSERT_EQ( SUCCESS, EntitySleepHandTriggers( socket, &neid, SLEEP_HAND_TRIGGER_0, &handled ) );
    EXPECT_EQ( 33, e->hand_busy_ticks[ 1 ] ) << "trigger 0 busies the dominant hand of a right-handed one";
    EXPECT_EQ( 0, e->hand_busy_ticks[ 0 ] );

    // Now asleep: any click is answered with a console line instead.
    e->conscious = 0;
    ASSERT_EQ( SUCCESS, EntitySleepHandTriggers( socket, &neid, SLEEP_HAND_TRIGGER_1, &handled ) );
    EXPECT_TRUE( handled );
    EXPECT_EQ( std::vector<std::string>{ "You can not do things while sleeping.\n" }, ConsoleLines( socket ) );
    // Trigger value 0 is no click at all.
    ASSERT_EQ( SUCCESS, EntitySleepHandTriggers( socket, &neid, 0, &handled ) );
    EXPECT_TRUE( handled ) << "a sleeper does nothing";
    EXPECT_EQ( 1u, ConsoleLines( socket ).size() ) << "without a click, no line";
}

TEST_F( Sleep, FastForwardWaitsForTheLastSleeperAndStopsAtTheFirstToWake ) {
    entity_t *a = Sleeper();
    entity_t *b = Sleeper();
    InteractiveSocket *first = Player( 0, a );
    InteractiveSocket *second = Player( 1, b );
    ASSERT_EQ( SUCCESS, EntityTryToSleep2( a, nullptr, first ) );
    ASSERT_EQ( SUCCESS, EntityTryToSleep2( b, nullptr, second ) );
    // Both are only falling asleep, so the world still runs one tick a pass.
    EXPECT_EQ( 1, SleepTickIncrement( world() ) );

    EXPECT_EQ( 217, StepsToFallAsleep( a ) );
    EXPECT_FALSE( world()->fast_forward ) << "the second player is still awake";
    // Moved on, so that fast_forward_start_tick identifies the moment b fell asleep.
    world()->tick = 5000;
    EXPECT_EQ( 217, StepsToFallAsleep( b ) );
    EXPECT_TRUE( world()->fast_forward ) << "the second to sleep starts it";
    EXPECT_EQ( 5000, world()->fast_forward_start_tick );

    // Set before waking, to show that waking keeps it (unlike a new attempt).
    a->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    ASSERT_EQ( SUCCESS, EntityMakeAwake( &first->monster_neid, a, first ) );
    EXPECT_TRUE( a->conscious );
    EXPECT_TRUE( a->flags & ENTITY_FLAG_CANNOT_SLEEP ) << "waking leaves the flag for the next attempt";
    EXPECT_FALSE( world()->fast_forward ) << "the first to wake stops it";
    EXPECT_EQ( SLEEP_HUD_EFFECT_WAKE, LastHud( first ).short_sfx );
    EXPECT_TRUE( ConsoleLines( first ).empty() ) << "statistics are off by default";
}

TEST_F( Sleep, Statistics ) {
    entity_t *e = Sleeper();
    InteractiveSocket *socket = Player( 0, e );
    world()->enable_sleep_statistics = true;
    // Asleep at once, without a countdown, so fast-forward can start straight away.
    e->conscious = 0;
    // Fast-forward starts at a counter reading of 7 s.
    stand_in_count = 7 * (int64_t)performance_frequency;
    UpdateSleepFastForward();
    ASSERT_TRUE( world()->fast_forward );
    // 9600 ticks over 37 − 7 = 30 s gives the expected 320.0 TPS.
    world()->tick += 9600;
    stand_in_count += 30 * (int64_t)performance_frequency;
    e->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    ASSERT_EQ( SUCCESS, EntityMakeAwake( &socket->monster_neid, e, socket ) );
    const std::vector<std::string> lines = ConsoleLines( socket );
    ASSERT_EQ( 2u, lines.size() );
    EXPECT_EQ( "Time elapsed: 30.000 second(s). Ticks elapsed: 9600.\nSpeed: 320.0 TPS ( 4.8x ).\n", lines[ 0 ] );
    EXPECT_EQ( 0u, lines[ 1 ].find( "Sliced profile: " ) );
    EXPECT_NE( std::string::npos, lines[ 1 ].find( "( 1 calls )\n" ) ) << "one lap: fast-forward began once";

    ConsoleClear( socket );
    // With no socket it still succeeds.
    ASSERT_EQ( SUCCESS, PrintSleepStatistics( nullptr ) );
    world()->enable_sleep_statistics = false;
    ASSERT_EQ( SUCCESS, PrintSleepStatistics( socket ) );
    EXPECT_TRUE( ConsoleLines( socket ).empty() ) << "switched off: nothing";
}

TEST_F( Sleep, TimedSectionsOfTheStep ) {
    MTimer *timer = &world()->sleep_slice_timer;
    // With the counter at 0, entering a section charges 0 − 100 = −100 to slice 0.
    timer->start_count = 100;
    SleepSliceEnter( world(), SLEEP_SLICE_FREE_MOTION );
    EXPECT_EQ( 5, timer->current_slice );
    EXPECT_EQ( -100, timer->slices[ 0 ] ) << "the counter read 0: 100 before the last reading";
    // Leaving at 40 charges 40 − 0 to the section, so entering reset the last reading to 0.
    stand_in_count = 40;
    SleepSliceLeave( world() );
    EXPECT_EQ( 40, timer->slices[ SLEEP_SLICE_FREE_MOTION ] ) << "the section's time goes to its slice";
    EXPECT_EQ( 0, timer->current_slice );
    // Entering at 100 adds 100 − 40 = 60 to slice 0: −100 + 60 = −40.
    stand_in_count = 100;
    SleepSliceEnter( world(), SLEEP_SLICE_WALKING );
    EXPECT_EQ( -40, timer->slices[ 0 ] ) << "the time between sections goes to slice 0";
    // Leaving at 110 charges 110 − 100 = 10 to walking.
    stand_in_count = 110;
    SleepSliceLeave( world() );
    EXPECT_EQ( 10, timer->slices[ SLEEP_SLICE_WALKING ] );

    world()->fast_forward = false;
    SleepSliceTimerLapIfFastForward( world() );
    EXPECT_EQ( 0, timer->slice_count ) << "no lap at normal speed";
    world()->fast_forward = true;
    SleepSliceTimerLapIfFastForward( world() );
    EXPECT_EQ( 1, timer->slice_count );
    EXPECT_EQ( 0, timer->slices[ SLEEP_SLICE_WALKING ] ) << "the first lap starts the profile afresh";
}

TEST_F( Sleep, ADisturbedCreature ) {
    struct Case {
        const char *name;
        bool conscious, starting;
        bool cannot_sleep_after, starting_after;
    };
    const Case cases[] = {
        { "asleep: woken at its next step", false, false, true, false },
        { "falling asleep: stops trying", true, true, false, false },
        { "awake: left alone", true, false, false, false },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Sleeper();
        e->conscious = c.conscious;
        // Non-zero, so a reset shows only for the creature that abandons falling asleep.
        e->idle_days = 0.5f;
        if ( c.starting ) {
            e->flags |= ENTITY_FLAG_STARTING_SLEEP;
        }
        const neid_t neid = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntityWakeUpOrAbandonSleepingIfNeeded( &neid ) ) << c.name;
        EXPECT_EQ( c.cannot_sleep_after, ( e->flags & ENTITY_FLAG_CANNOT_SLEEP ) != 0 ) << c.name;
        EXPECT_EQ( c.starting_after, ( e->flags & ENTITY_FLAG_STARTING_SLEEP ) != 0 ) << c.name;
        EXPECT_EQ( c.starting ? 0.0f : 0.5f, e->idle_days ) << c.name;
        EXPECT_EQ( c.conscious, e->conscious != 0 ) << c.name;
    }
}

TEST_F( Sleep, AnAwakePlayerJoiningEndsFastForward ) {
    entity_t *sleeper = Sleeper();
    sleeper->conscious = 0;
    Player( 0, sleeper );
    // The only player is unconscious, so fast-forward starts.
    UpdateSleepFastForward();
    ASSERT_TRUE( world()->fast_forward );
    entity_t *asleep_too = Sleeper();
    asleep_too->conscious = 0;
    const neid_t second = NeidOf( asleep_too );
    // Socket 1 takes a body that is also asleep.
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( &world()->interactive_sockets[ 1 ], &second ) );
    EXPECT_TRUE( world()->fast_forward ) << "a sleeping body joining changes nothing";
    entity_t *awake = Sleeper();
    const neid_t third = NeidOf( awake );
    // Socket 2 takes an awake body; fast-forward needs every player asleep.
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( &world()->interactive_sockets[ 2 ], &third ) );
    EXPECT_FALSE( world()->fast_forward ) << "an awake player is not run through the night";
}

TEST_F( Sleep, ScriptsSwitchTheStatistics ) {
    entity_t *e = Sleeper();
    const neid_t neid = NeidOf( e );
    vmh_specific_context env;
    // Fills env with the property functions that an entity's scripts use.
    EntityScriptsEnvironment( &neid, nullptr, nullptr, &env );
    ASSERT_NE( nullptr, env.VmPropertyGetPointer ) << "an entity's scripts can reach properties";
    struct Case {
        const char *name;
        const char *property;
        int32_t expected_type;
        bool found;
    };
    const Case cases[] = {
        { "the sleep statistics switch is a boolean", "enable_sleep_statistics", MTYPE_BOOL, true },
        { "asked as a number it is refused", "enable_sleep_statistics", MTYPE_FLOAT, false },
        { "an unknown name", "enable_dreams", MTYPE_BOOL, false },
    };
    for ( const Case &c : cases ) {
        MString name;
        MStringInit( &name );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, c.property ) );
        void *pointer = nullptr;
        int32_t type = 0;
        // The lookup succeeds even when nothing is found; a match needs both the name and the
        // boolean type, and a miss leaves pointer null.
        ASSERT_EQ( SUCCESS, VmPropertyGetPointerWrapper( (void *)&neid, &name, &pointer, c.expected_type, &type, nullptr,
                                                         env.VmPropertyGetPointer ) )
            << c.name;
        EXPECT_EQ( c.found, pointer != nullptr ) << c.name;
        if ( c.found ) {
            EXPECT_EQ( (void *)&world()->enable_sleep_statistics, pointer ) << c.name;
            *(bool *)pointer = true;
            EXPECT_TRUE( world()->enable_sleep_statistics ) << c.name << ": the script's setting is the world's";
        }
        MStringDestroy( &name );
    }
}

// --- A night in the game ---------------------------------------------------------------------

class SleepNight : public TestWorld {
  protected:
    // A whole test world; here the statistics counter is the default one, read through the
    // frequency that MTimeInit sets.
    void SetUp() override {
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        TestWorld::SetUp();
        MTimeInit();
    }
};

// Runs the real server steps, so it checks the tick counts of the Sleep fixture end to end.
TEST_F( SleepNight, APlayerSleepsThroughTheNightFastAndWakes ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    // The new body drops through the grass onto the ground: a landing would
    // end an attempt to sleep.
    Step( 40 );
    world()->enable_sleep_statistics = true;
    const neid_t neid = socket->monster_neid;
    entity_t *e = NeidToEcCore( &neid );
    e->body_position = 3;  // lying on its side
    e->sleepy = kTired;
    MString refusal;
    MStringInit( &refusal );
    bool can_sleep = false;
    // A real attempt, not a dry run; no success text is asked for.
    ASSERT_EQ( SUCCESS, EntityTryToSleep( &neid, &refusal, false, nullptr, &can_sleep ) );
    MStringDestroy( &refusal );
    ASSERT_TRUE( can_sleep );
    int passes = 0;
    // At most 1000 passes, so a creature that never falls asleep fails the assertion instead of
    // hanging.
    while ( NeidToEcCore( &socket->monster_neid )->conscious && passes < 1000 ) {
        Step( 1 );
        passes++;
    }
    e = NeidToEcCore( &socket->monster_neid );
    ASSERT_FALSE( e->conscious ) << "asleep after " << passes << " passes";
    EXPECT_NEAR( 217, passes, 1 ) << "about 217 ticks at normal speed";
    ASSERT_TRUE( world()->fast_forward ) << "the only player sleeps";
    const int64_t tick = world()->tick;
    // One pass during fast-forward advances two ticks.
    Step( 1 );
    EXPECT_EQ( tick + 2, world()->tick ) << "fast-forward: two ticks a pass";

    // Rested at its next living pass, it wakes at the step after.
    e = NeidToEcCore( &socket->monster_neid );
    // Barely sleepy, so it counts as rested at its next living pass.
    e->sleepy = 1;
    // Cleared, so only the statistics printed on waking remain.
    ConsoleClear( socket );
    passes = 0;
    // At most 300 passes, so a sleeper that never wakes fails the check below.
    while ( !NeidToEcCore( &socket->monster_neid )->conscious && passes < 300 ) {
        Step( 1 );
        passes++;
    }
    EXPECT_TRUE( NeidToEcCore( &socket->monster_neid )->conscious ) << "woken within two living passes";
    EXPECT_FALSE( world()->fast_forward );
    std::vector<std::string> lines;
    // Collected by hand: this fixture does not derive from LivingWorldTest, which has
    // ConsoleLines.
    for ( int i = 0; i < ConsoleLineCount( socket ); i++ ) {
        lines.push_back( ConsoleLine( socket, i ).c_str() );
    }
    ASSERT_EQ( 2u, lines.size() ) << "the statistics of the night";
    EXPECT_EQ( 0u, lines[ 0 ].find( "Time elapsed: " ) );
    EXPECT_EQ( 0u, lines[ 1 ].find( "Sliced profile: " ) );
    const int64_t after = world()->tick;
    // Fast-forward is over, so the world is back to one tick a pass.
    Step( 1 );
    EXPECT_EQ( after + 1, world()->tick ) << "awake again: one tick a pass";
}

}  // namespace
