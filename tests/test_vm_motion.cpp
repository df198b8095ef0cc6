// Spells that drive the body: moves, turns, sleep and attacks, read back
// from the body's command record right after the spell ran, or from the
// world after the blow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s_chunk_is_specific.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_queries.h"
#include "s_entity_server_model.h"
#include "s_sim_living.h"
#include "test_dezav_support.h"

namespace {

class Motion : public DezavWorld {
  protected:
    // The newest spell runs now, outside the step, so that the walking
    // physics has not yet read what it wrote.
    void RunNow() {
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket_, &socket_->monster_neid, Spell(), nullptr, 1 ) );
    }
};

TEST_F( Motion, TurnsAreWrittenForThePhysics ) {
    Start();
    socket_->motion_enabled = 0;
    struct Row {
        const char *line;
        float turn;
        uint8_t speed_mode;
        const char *fault;
    } rows[] = {
        { "fast : float = 1000.0; turn speed( fast )", 10.8f, 1, "1000 is clamped to 720 degrees a second: the physics' 10.8 a tick" },
        { "turn speed( 45.0 ); turn( 90.0 )", 90.675f, 0, "a turn adds to what the speed left, in angle mode" },
        { "wide : float = -400.0; turn( wide )", -360.0f, 0, "a turn is clamped to a whole circle" },
    };
    for ( const Row &r : rows ) {
        Me()->commands.e_delta_turn = 0.0f;
        Me()->commands.turn_is_speed = 0;
        ASSERT_EQ( "", Cast( r.line ) );
        RunNow();
        EXPECT_FLOAT_EQ( r.turn, Me()->commands.e_delta_turn ) << r.fault;
        EXPECT_EQ( r.speed_mode, Me()->commands.turn_is_speed ) << r.fault;
    }
}

TEST_F( Motion, ThePlayersInputOwnsTheBodyWhileItIsOn ) {
    Start();
    struct Row {
        uint8_t motion_enabled;
        int32_t motion;
        const char *fault;
    } rows[] = {
        { 1, 0, "a spell moved the body while the input drives it" },
        { 0, 4, "with the input off the spell sets the motion bits" },
    };
    for ( const Row &r : rows ) {
        socket_->motion_enabled = r.motion_enabled;
        Me()->commands.motion = 0;
        ASSERT_EQ( "", Cast( "move( step forward )" ) );
        RunNow();
        EXPECT_EQ( r.motion, Me()->commands.motion ) << r.fault;
    }
}

TEST_F( Motion, WakingAnAwakeBodyIsRefused ) {
    Start();
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "wake up" ) );
    Step( 1 );
    EXPECT_EQ( "Error in 'wake up': you are not asleep.\nSpell stopped.\n", Shown( before ) );
}

TEST_F( Motion, WaitTurnOverWaitsWhileATurnIsLeft ) {
    Start();
    socket_->motion_enabled = 0;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "turn speed( 360.0 ); wait turn over; message text( \"over\" ); show message" ) );
    Step( 5 );
    EXPECT_EQ( "", Shown( before ) ) << "a turn at a speed never ends by itself";
    Me()->commands.e_delta_turn = 0.0f;
    Step( 1 );
    EXPECT_EQ( "over", Shown( before ) );
}

TEST_F( Motion, BodyActionsAreThoseOfTheHands ) {
    Start();
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "stand up" ) );
    Step( 1 );
    const std::string upright = Shown( before );
    EXPECT_EQ( 0u, upright.find( "Error in 'stand up': " ) ) << "an upright body stood up: " << upright;
    const int32_t lying = Lines();
    ASSERT_EQ( "", Cast( "lie down; lie down" ) );
    Step( 1 );
    const std::string shown = Shown( lying );
    EXPECT_NE( BODY_POSITION_UPRIGHT, Me()->body_position ) << shown;
    EXPECT_NE( std::string::npos, shown.find( "Error in 'lie down': you lie already.\nSpell stopped.\n" ) ) << shown;
}

TEST_F( Motion, LyingDownOnLevelGroundHurtsOnlyBelowTheLandingsImpact ) {
    // C sends "lie down": the body tips face down where it stands (nothing
    // moves it). Standing, its position is 0.73 blocks above the ground; its
    // box tipped over reaches only 0.16 below the position, so the body falls
    // some 0.56 blocks: 22 ticks of gravity (0.002205 a tick) to a speed of
    // -0.04851, then the landing step turns its
    // -0.050715 into +0.3 x 0.050715 = +0.0152145 (free motion's 1.3 rebound).
    // The step's speed change is 0.0637 a tick, its impact 0.0637^2 x 66^2 =
    // 17.7: a hurt for a body whose threshold is below it (the human's 12,
    // or 17), none from 18 up.
    Start();
    model_subtype_t *human = ServerModelsGetSubtype( ENTITY_TYPE_HUMAN, 0 );
    const uint16_t shipped = human->deceleration_threshold;
    const struct Row {
        uint16_t threshold;
        const char *shown;
    } rows[] = {
        { 12, "Press E to roll, Space to stand up.\nYou are hurt.\n" },
        { 17, "Press E to roll, Space to stand up.\nYou are hurt.\n" },
        { 18, "Press E to roll, Space to stand up.\n" },
        { 65, "Press E to roll, Space to stand up.\n" },
    };
    for ( const Row &r : rows ) {
        human->deceleration_threshold = r.threshold;
        // Standing still on the ground first: three still steps.
        for ( int32_t i = 0; i < 400 && !( Me()->flags & ENTITY_FLAG_STATIONARY3 ); i++ ) {
            Step( 1 );
        }
        ASSERT_TRUE( Me()->flags & ENTITY_FLAG_STATIONARY3 ) << r.threshold;
        ASSERT_EQ( BODY_POSITION_UPRIGHT, Me()->body_position );
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( "lie down" ) );
        Step( 60 );
        EXPECT_EQ( r.shown, Shown( before ) ) << "threshold " << r.threshold;
        ASSERT_EQ( "", Cast( "stand up" ) );
        Step( 1 );
    }
    human->deceleration_threshold = shipped;
}

TEST_F( Motion, SleepAndSoundAnswerAsTheBodyCan ) {
    Start();
    struct Row {
        const char *line;
        const char *shown;
        const char *fault;
    } rows[] = {
        { "sleep", "Error in 'sleep': you can not sleep while standing.\nSpell stopped.\n",
          "an upright body fell asleep" },
        { "wait until asleep; message text( \"awake\" ); show message", "awake",
          "a body that never tried to sleep waited for sleep" },
        { "sound( threat sound ); message text( \"heard\" ); show message", "heard", "a sound of the body failed" },
    };
    for ( const Row &r : rows ) {
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( r.line ) );
        Step( 1 );
        EXPECT_EQ( r.shown, Shown( before ) ) << r.fault;
    }
}

// The cut links made while a watcher is put in: who cut whom (their types),
// and how hurt the struck body was when the cut was made.
struct CutSeen {
    int32_t striker_type;
    int32_t struck_type;
    uint16_t struck_damaged;
};
std::vector<CutSeen> cuts_seen;

void WatchCuts( const neid_t *parent, const neid_t *child, int32_t link_type ) {
    if ( link_type == LINK_CUT ) {
        cuts_seen.push_back( { NeidToEcCore( parent )->type, NeidToEcCore( child )->type,
                               NeidToEcCore( child )->damaged } );
    }
}

class MotionAttack : public Motion {
  protected:
    void TearDown() override {
        entity_link_created_watch = nullptr;
        Motion::TearDown();
    }

    int32_t Victim( float dx ) {
        const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, dx, 0.0f, 0.0f );
        EXPECT_GE( wolf, 0 );
        return wolf;
    }

    // Blood in the victim's chunk: a blow that cuts a bleeding body spills
    // some there (the creatures' models take no cut damage of their own).
    int32_t BloodBy( int32_t handle ) { return BloodIn( Neid( handle ).chunk ); }

    static int32_t BloodIn( const Chunk3d *chunk ) {
        int32_t count = 0;
        for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
            for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
                count += MARRAY_AT( list, const entity_t *, i )->type == ENTITY_TYPE_BLOOD;
            }
        }
        return count;
    }
};

TEST_F( MotionAttack, ABlowLandsFiftyTicksLater ) {
    Start();
    Me()->flags |= ENTITY_FLAG_SLASHER;
    const int32_t wolf = Victim( 1.0f );
    Of( wolf )->flags |= ENTITY_FLAG_ROOTED;
    const int32_t blood = BloodBy( wolf );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "attack" ) );
    Select( { wolf } );
    Step( 50 );
    EXPECT_EQ( blood, BloodBy( wolf ) ) << "the blow landed early";
    Step( 1 );
    EXPECT_GT( BloodBy( wolf ), blood ) << "a slasher's swing did not land";
    EXPECT_EQ( "You cut the wolf.\n", Shown( before ) ) << "a swing cuts, as the hands' slash does";
}

// The blow is the strike of a player's hands: the attack's verb on the
// striking player's console, the target cut and hurt by the attacker's
// damage times the target's sensitivity (wolf 8 x human 11 = 88; human 10 x
// wolf 100 = 1000), and a thrust, not a bite, triggering the striker's
// enchantment of slot 2.
TEST_F( MotionAttack, TheBlowIsTheStrikeOfTheHands ) {
    Start();
    world()->enable_healing = false;
    Me()->flags |= ENTITY_FLAG_ROOTED;
    const int32_t wolf = Victim( 1.0f );
    Of( wolf )->flags |= ENTITY_FLAG_ROOTED;
    // Slot 2 of both: a script that waits, so that a start shows.
    for ( const neid_t striker : { socket_->monster_neid, Neid( wolf ) } ) {
        ASSERT_EQ( "", Compile( striker, "script struck() { wait ticks( 500 ); }" ) );
        entity_t *e = NeidToEcCore( &striker );
        MString name;
        MStringInit( &name );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, "struck" ) );
        const symbol_t *script =
            SymbolTableFindDefinition( &e->parser.symbol_table, &name, SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
        MStringDestroy( &name );
        ASSERT_NE( nullptr, script );
        e->event_handlers[ 2 ] = script->resolving_value | ADDR_OBJECT_SPACE;
    }
    const struct Row {
        const char *name;
        bool wolf_strikes;
        uint64_t weapon;  // the player's, when the player strikes
        const char *shown;
        int32_t hurt;
        bool event;
    } rows[] = {
        { "a wolf's script bites the player", true, 0, "", 88, false },
        { "the player's spell thrusts", false, ENTITY_FLAG_PIERCER, "You pierce the wolf.\n", 1000, true },
        { "the player's spell bites", false, ENTITY_FLAG_BITER, "You bite the wolf.\n", 1000, false },
    };
    entity_link_created_watch = WatchCuts;
    for ( const Row &r : rows ) {
        cuts_seen.clear();
        const neid_t striker = r.wolf_strikes ? Neid( wolf ) : socket_->monster_neid;
        entity_t *target = r.wolf_strikes ? Me() : Of( wolf );
        target->damaged = 0;
        const neid_t struck_before = r.wolf_strikes ? socket_->monster_neid : Neid( wolf );
        const int32_t blood = BloodIn( struck_before.chunk );
        NeidToEcCore( &striker )->event_running_mask = 0;
        const int32_t threads = ThreadsOf( striker );
        const int32_t before = Lines();
        if ( r.wolf_strikes ) {
            vm_thread_context_sentient_t *thread = CastOn( wolf, "attack;" );
            const neid_t me = socket_->monster_neid;
            SelectFor( thread, &striker, { me } );
        } else {
            Me()->flags &= ~( ENTITY_FLAG_PIERCER | ENTITY_FLAG_BITER | ENTITY_FLAG_SLASHER );
            Me()->flags |= r.weapon;
            ASSERT_EQ( "", Cast( "attack" ) ) << r.name;
            Select( { wolf } );
        }
        for ( int32_t tick = 0; tick < 60 && target->damaged == 0; tick++ ) {
            Step( 1 );
            target = r.wolf_strikes ? Me() : Of( wolf );
        }
        EXPECT_EQ( r.hurt, target->damaged ) << r.name;
        EXPECT_GT( BloodIn( struck_before.chunk ), blood ) << r.name << ": the struck body did not bleed";
        EXPECT_EQ( r.shown, Shown( before ) ) << r.name;
        const entity_t *s = NeidToEcCore( &striker );
        EXPECT_EQ( r.event, EntityIsEventRunning( s, 2 ) ) << r.name << ": the enchantment of slot 2";
        EXPECT_EQ( threads + ( r.event ? 1 : 0 ), ThreadsOf( striker ) ) << r.name;
        const neid_t struck = r.wolf_strikes ? socket_->monster_neid : Neid( wolf );
        EXPECT_FALSE( EntitiesHaveLinkOfType( s, &struck, LINK_CUT ) ) << r.name << ": the cut outlived the blow";
        // The cut is there while the blow runs: made before the damage lands
        // (the struck body still unhurt), from the striker to the struck.
        ASSERT_EQ( 1u, cuts_seen.size() ) << r.name << ": the blow made no cut";
        EXPECT_EQ( s->type, cuts_seen[ 0 ].striker_type ) << r.name;
        EXPECT_EQ( NeidToEcCore( &struck )->type, cuts_seen[ 0 ].struck_type ) << r.name;
        EXPECT_EQ( 0, cuts_seen[ 0 ].struck_damaged ) << r.name << ": the cut came after the damage";
    }
}

// A body whose teleport its own spell ordered earlier in the step is bitten
// later in the same step (the wolf steps after it): the bite hurts it, its
// cut comes and goes with the blow, and the teleport carries it off at the
// step's end. The cut on a body with a teleport pending stopped the server.
TEST_F( MotionAttack, ABodyBittenInTheStepOfItsTeleportIsHurtAndGoes ) {
    Start();
    server.settings.debug_instructions = true;
    world()->enable_healing = false;
    Me()->flags |= ENTITY_FLAG_ROOTED;
    const int32_t wolf = Victim( 1.0f );
    Of( wolf )->flags |= ENTITY_FLAG_ROOTED;
    const neid_t biter = Neid( wolf );
    ASSERT_EQ( biter.chunk, socket_->monster_neid.chunk );
    ASSERT_EQ( biter.list, socket_->monster_neid.list );
    ASSERT_GT( biter.entity_idx, socket_->monster_neid.entity_idx ) << "the wolf must step after the player";
    Me()->damaged = 0;
    entity_link_created_watch = WatchCuts;
    cuts_seen.clear();
    vm_thread_context_sentient_t *thread = CastOn( wolf, "attack;" );
    const neid_t me = socket_->monster_neid;
    SelectFor( thread, &biter, { me } );
    Step( 50 );
    ASSERT_EQ( 0, Me()->damaged ) << "the bite landed before the teleport was typed";
    const ucid_t home = socket_->monster_neid.chunk->ucid;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "teleport( 129, 127 )" ) );
    Step( 1 );
    EXPECT_EQ( "", Shown( before ) );
    EXPECT_EQ( 88, Me()->damaged ) << "the bite did not land in the teleport's step";
    ASSERT_EQ( 1u, cuts_seen.size() );
    EXPECT_EQ( ENTITY_TYPE_WOLF, cuts_seen[ 0 ].striker_type );
    EXPECT_EQ( ENTITY_TYPE_HUMAN, cuts_seen[ 0 ].struck_type );
    const ucid_t now = socket_->monster_neid.chunk->ucid;
    EXPECT_EQ( 129, now.cx ) << "from " << home.cx;
    EXPECT_EQ( 127, now.cz ) << "from " << home.cz;
    const neid_t gone = Neid( wolf );
    ASSERT_NE( nullptr, gone.chunk );
    EXPECT_FALSE( EntitiesHaveLinkOfType( NeidToEcCore( &gone ), &socket_->monster_neid, LINK_CUT ) );
    Step( 2 );
}

TEST_F( MotionAttack, ATargetThatLeavesReachIsMissed ) {
    Start();
    Me()->flags |= ENTITY_FLAG_BITER;
    const int32_t wolf = Victim( 1.0f );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "attack" ) );
    Select( { wolf } );
    Step( 1 );
    // Away along x, within the neighbouring chunks.
    entity_t *target = Of( wolf );
    target->position[ 0 ] += target->position[ 0 ] < Me()->position[ 0 ] ? -6.0f : 6.0f;
    target->flags |= ENTITY_FLAG_ROOTED;
    Step( 50 );
    EXPECT_EQ( "Error in 'attack': attack fails, can not reach.\nSpell stopped.\n", Shown( before ) );
}

TEST_F( MotionAttack, ABodyWithoutWeaponCanNotAttack ) {
    Start();
    Me()->flags &= ~( ENTITY_FLAG_PIERCER | ENTITY_FLAG_BITER | ENTITY_FLAG_SLASHER );
    const int32_t wolf = Victim( 1.0f );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "attack" ) );
    Select( { wolf } );
    Step( 1 );
    EXPECT_EQ( "Error in 'attack': you can not attack.\nSpell stopped.\n", Shown( before ) );
    ASSERT_EQ( "", Cast( "attack" ) );
    Step( 1 );
    EXPECT_EQ( "Error in 'attack': you can not attack.\nSpell stopped.\n"
               "Error in 'attack': no active entity.\nSpell stopped.\n",
               Shown( before ) );
}

// --- Main procedures ------------------------------------------------------------------------

// Every creature kind the model files make sentient runs its main procedure
// on its own for 1,000 ticks without a script error. A creature's errors
// reach no console and its main procedure starts over after one, so each
// step reads the error its thread keeps; the one error a procedure expects
// (a bite whose target stepped away) it handles itself.
TEST_F( Motion, EveryCreatureRunsItsMainProcedureWithoutAnError ) {
    Start();
    struct Row {
        int32_t type;
        float dx;
    } rows[] = {
        { 1, 3.0f },  // human
        { 8, -3.0f },  // wild snorkeling
        { ENTITY_TYPE_WOLF, 5.0f },
    };
    std::vector<int32_t> creatures;
    for ( const Row &r : rows ) {
        const neid_t made = ScriptingWorld::Spawn( socket_, r.type, r.dx );
        ASSERT_NE( nullptr, made.chunk ) << EntityTypeGetName( r.type );
        // Placed as the world places a creature, then started as a spawn
        // with its main procedure starts it.
        bool started = false;
        ASSERT_EQ( SUCCESS, EntityStartMainProcedure( NeidToEcCore( &made ), &made, &started ) );
        ASSERT_TRUE( started ) << EntityTypeGetName( r.type ) << " has no main procedure";
        ASSERT_EQ( 1, ThreadsOf( made ) ) << EntityTypeGetName( r.type ) << " did not start a main procedure";
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &made, &handle ) );
        creatures.push_back( handle );
    }
    const int32_t before = Lines();
    const std::string allowed = "Error in 'attack': attack fails, can not reach.\n";
    for ( int32_t tick = 0; tick < 1000; tick++ ) {
        Step( 1 );
        for ( size_t i = 0; i < creatures.size(); i++ ) {
            entity_t *creature = Of( creatures[ i ] );
            ASSERT_NE( nullptr, creature ) << "tick " << tick;
            ASSERT_EQ( 1, MArraySize( &creature->thread_pointers ) ) << EntityGetName( creature ) << " tick " << tick;
            vm_thread_context_sentient_t *main = MARRAY_AT( &creature->thread_pointers, vm_thread_context_sentient_t *, 0 );
            const std::string error = MStringText( &main->base.last_error_message );
            ASSERT_TRUE( error.empty() || error == allowed )
                << EntityGetName( creature ) << " at tick " << tick << ": " << error;
        }
    }
    EXPECT_EQ( std::string::npos, Shown( before ).find( "Error in" ) ) << Shown( before );
}

}  // namespace
