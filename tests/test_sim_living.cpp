// Damage and living attributes: the five damage kinds against the model's
// sensitivities, meat from carcasses, pain, attribute notices, the living
// pass (healing, hunger, sleepiness), the decision to sleep and death.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cs_server_hud_message.h"
#include "s_entity_static.h"
#include "s_sim_living.h"
#include "s_sim_step.h"
#include "test_sim_living_support.h"

namespace {

// Model type numbers as these tests use them. The tree, wolf, axe and bush types keep their
// shipped values, which some tests assert before relying on them.
const int32_t kTree = 6;
const int32_t kWolf = 9;
const int32_t kBlood = 13;
const int32_t kMeat = 15;
const int32_t kLog = 18;
const int32_t kAxe = 17;
const int32_t kBranch = 22;
const int32_t kYewBush = 24;
const int32_t kWhiteCurrantBush = 26;

// Default spot for created entities. Cases that need a second body place it a few blocks away from
// here.
const vec3_t kCentre = { 24.0f, 16.0f, 24.0f };

class Living : public LivingWorldTest {
  protected:
    // Restoring the fire-splash hook here also covers a test that swaps the hook and then stops
    // early on a failed ASSERT, which would skip that test's own restore.
    void TearDown() override {
        living_splash_fire = saved_splash_;
        LivingWorldTest::TearDown();
    }
    // Captured when the fixture is constructed, before any test body replaces the hook.
    decltype( living_splash_fire ) saved_splash_ = living_splash_fire;

    neid_t N( const entity_t *e ) { return NeidOf( e ); }

    // Counts the sound handles in the self-slot chunk's persistent state. The tests read this
    // count as the number of cries made so far.
    int SoundHandles() { return MArraySize( &chunks_[ CHUNK3D_SELF_SLOT ].persistent.sound_handles ); }

    // Returns the i-th HUD message queued on the socket, in the order the messages were posted.
    static const server_hud_message_t &Hud( const InteractiveSocket *socket, int i ) {
        return MARRAY_AT( &socket->hud_messages, server_hud_message_t, i );
    }
};

TEST_F( Living, DamageMeetsTheModelsSensitivity ) {
    struct Case {
        const char *name;
        int32_t kind;
        uint16_t points;
        uint16_t slash, hit, burn;
        uint16_t before;
        uint16_t after;
    };
    // Worked rows. Cut: 10 x 7 = 70. Pierce: 5 + 10 x 7 = 75. Burn sensitivity 1000 gives trunc(
    // 15.0 ) = 15, so 10 points make 150. 30000 x 2 = 60000 is cut to 32768 before the addition.
    // 32000 + 10 x 10 = 32100 is under the cap and stays.
    const Case cases[] = {
        { "a cut is points times the slash sensitivity", DAMAGE_KIND_CUT, 10, 7, 3, 0, 0, 70 },
        { "a pierce uses the slash sensitivity", DAMAGE_KIND_PIERCE, 10, 7, 3, 0, 5, 75 },
        { "a bite uses the slash sensitivity", DAMAGE_KIND_BITE, 4, 7, 3, 0, 0, 28 },
        { "a hit uses the hit sensitivity, not the slash one", DAMAGE_KIND_HIT, 10, 7, 3, 0, 0, 30 },
        { "a burn uses trunc( burn_damage x 0.015 ): 1000 -> 15", DAMAGE_KIND_BURN, 10, 7, 3, 1000, 0, 150 },
        { "burn_damage 66 gives sensitivity 0: nothing added", DAMAGE_KIND_BURN, 30000, 7, 3, 66, 100, 100 },
        { "burn_damage 67 gives sensitivity 1", DAMAGE_KIND_BURN, 100, 7, 3, 67, 0, 100 },
        { "the amount stops at 32768 before the addition", DAMAGE_KIND_CUT, 30000, 2, 0, 0, 0, 32768 },
        { "damaged never passes 32768", DAMAGE_KIND_HIT, 100, 0, 10, 0, 32000, 32768 },
    };
    for ( const Case &c : cases ) {
        // Every case makes a fresh crate with flags 0, not alive, so only the damage arithmetic
        // and the destroyed state are exercised.
        model_subtype_t *model = Model( kCrate );
        model->slash_damage = c.slash;
        model->hit_damage = c.hit;
        model->burn_damage = c.burn;
        entity_t *e = Creature( kCrate, kCentre, 0 );
        e->damaged = c.before;
        const neid_t neid = N( e );
        ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, c.kind, c.points, &*context_ ) ) << c.name;
        EXPECT_EQ( c.after, e->damaged ) << c.name;
        // ENTITY_STATE_UPDATED is expected exactly when the result reaches 32768. Lesser damage to
        // a non-living thing sends no state change.
        EXPECT_EQ( c.after == 32768, ( e->latest_state_modification & ENTITY_STATE_UPDATED ) != 0 )
            << c.name << ": only a destroyed thing is registered as updated";
        e->damaged = 0;
    }
    // None of these crates is alive, so no case may add a sound handle.
    EXPECT_EQ( 0, SoundHandles() ) << "things do not cry";
}

TEST_F( Living, MeatFromAWolfCutToPieces ) {
    model_subtype_t *wolf = Model( kWolf );
    // The wolf's shipped death level fixes the slab step: ( 32768 - 9000 ) / 11 = 23768 / 11 =
    // 2160 in integer division.
    ASSERT_EQ( 9000, wolf->death_level );  // step ( 32768 - 9000 ) / 11 = 2160
    ASSERT_EQ( 100, wolf->slash_damage );
    wolf->hit_damage = 100;
    entity_t *e = Creature( kWolf, kCentre, ENTITY_FLAG_ALIVE );
    e->damaged = 8999;
    const neid_t neid = N( e );
    // A hit of 1000 points at sensitivity 100 is 100000, capped at 32768. The wolf is destroyed,
    // but a hit carves nothing.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_HIT, 1000, &*context_ ) );
    EXPECT_EQ( 32768, e->damaged );
    EXPECT_EQ( 0, Count( kMeat ) ) << "only a cut carves meat";

    e->damaged = 8999;
    // The cut takes damage from 8999 to 32768. ( 32768 - 9000 ) / 2160 is 11 whole steps, and only
    // 10 of them become slabs.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_CUT, 1000, &*context_ ) );
    EXPECT_EQ( 32768, e->damaged );
    EXPECT_EQ( 10, Count( kMeat ) ) << "just below the death level to 32768: exactly 10 slabs";
    // Old and new damage are both 32768, so no step is crossed and no slab is added.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_CUT, 1000, &*context_ ) );
    EXPECT_EQ( 10, Count( kMeat ) ) << "a later cut finds nothing left";

    struct Case {
        const char *name;
        uint16_t old_damaged, new_damaged;
        int32_t slabs;
    };
    const Case cases[] = {
        { "below the death level: none", 0, 8999, 0 },
        { "one step past it: one", 0, 9000 + 2160, 1 },
        { "just short of one step: none", 0, 9000 + 2159, 0 },
        { "from one step to three: two more", 9000 + 2160, 9000 + 3 * 2160, 2 },
        { "the eleventh step keeps its bones: still ten", 0, 9000 + 11 * 2160, 10 },
    };
    // MeatSlabsToThrow takes the death level, old damage and new damage. Slabs are the whole
    // 2160-steps crossed past 9000, at most 10. 9000 + 2159 crosses none. Going from one step to
    // three crosses two.
    for ( const Case &c : cases ) {
        EXPECT_EQ( c.slabs, MeatSlabsToThrow( 9000, c.old_damaged, c.new_damaged ) ) << c.name;
    }
}

TEST_F( Living, BleedingAndPain ) {
    model_subtype_t *human = Model( kHuman );
    // The shipped death level 1000 is the threshold the last blow crosses. Hit sensitivity 5 and
    // burn sensitivity trunc( 1000 x 0.015 ) = 15 set the numbers below.
    ASSERT_EQ( 1000, human->death_level );
    human->hit_damage = 5;
    human->burn_damage = 1000;
    entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_BLOOD );
    const neid_t neid = N( e );
    InteractiveSocket *socket = Player( 0, e );

    // 10 points x 5 = 50. The blow bleeds, cries, and flashes pain on the attached player's HUD as
    // a type-0 message with id 0.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_HIT, 10, &*context_ ) );
    EXPECT_EQ( 50, e->damaged );
    EXPECT_EQ( 1, Count( kBlood ) ) << "a bleeding creature spills blood";
    EXPECT_EQ( 1, SoundHandles() ) << "a living creature cries";
    ASSERT_EQ( 1, MArraySize( &socket->hud_messages ) ) << "the player sees the pain flash";
    EXPECT_EQ( 0, Hud( socket, 0 ).type );
    EXPECT_EQ( PAIN_HUD_EFFECT, Hud( socket, 0 ).short_sfx );
    EXPECT_EQ( 0, Hud( socket, 0 ).id );

    // A 1-point burn adds 15, giving 65. At step_counter 65 the low six bits are not all zero, so
    // there is no cry. 128 is a multiple of 64, so that burn cries.
    e->step_counter = 65;
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_BURN, 1, &*context_ ) );
    EXPECT_EQ( 65, e->damaged );
    EXPECT_EQ( 1, Count( kBlood ) ) << "burns do not bleed";
    EXPECT_EQ( 1, SoundHandles() ) << "a burn on a step with low bits set makes no cry";
    e->step_counter = 128;
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_BURN, 1, &*context_ ) );
    EXPECT_EQ( 2, SoundHandles() ) << "a burn on a step multiple of 64 cries";

    // From 990, 10 x 5 = 50 makes 1040, past the death level of 1000. That blow is marked updated
    // but makes neither sound nor HUD flash, measured against the counts taken just before it.
    e->damaged = 990;
    e->latest_state_modification = 0;
    const int handles = SoundHandles();
    const int messages = MArraySize( &socket->hud_messages );
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_HIT, 10, &*context_ ) );
    EXPECT_EQ( 1040, e->damaged );
    EXPECT_EQ( handles, SoundHandles() ) << "the death blow makes no pain sound";
    EXPECT_EQ( messages, MArraySize( &socket->hud_messages ) ) << "nor a pain flash";
    EXPECT_TRUE( e->latest_state_modification & ENTITY_STATE_UPDATED );
}

TEST_F( Living, DamageWakesOrStopsTheSleeper ) {
    // hit_damage 1 makes each 1-point blow add 1, leaving the sleep flags as the only thing
    // watched.
    Model( kHuman )->hit_damage = 1;
    entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT );
    const neid_t neid = N( e );
    // The damage call does not wake an unconscious creature. It sets ENTITY_FLAG_CANNOT_SLEEP for
    // the next step to act on.
    e->conscious = 0;
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_HIT, 1, &*context_ ) );
    EXPECT_TRUE( e->flags & ENTITY_FLAG_CANNOT_SLEEP ) << "a sleeper is woken at its next step";
    e->conscious = 1;
    // A conscious creature falling asleep loses that flag and its idle time, so it must build
    // idleness up again before it can sleep.
    e->flags |= ENTITY_FLAG_STARTING_SLEEP;
    e->idle_days = 0.5f;
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_HIT, 1, &*context_ ) );
    EXPECT_FALSE( e->flags & ENTITY_FLAG_STARTING_SLEEP ) << "one falling asleep gives up";
    EXPECT_EQ( 0.0f, e->idle_days );
}

TEST_F( Living, AttributeNotices ) {
    entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE );
    InteractiveSocket *socket = Player( 0, e );
    // 250 of a death level of 1000 is a quarter: "wounded" (from 20 %).
    e->damaged = 250;
    // After posting, damaged_announced follows damaged. That is why the repeated call below posts
    // nothing.
    ASSERT_EQ( SUCCESS, PostLivingAttributeModificationMessages( e, socket ) );
    ASSERT_EQ( 1, MArraySize( &socket->hud_messages ) ) << "attribute 4 sees the copy attribute 1 just took";
    EXPECT_EQ( 4, Hud( socket, 0 ).type );
    EXPECT_EQ( ATTRIBUTE_HUD_ANCHOR, Hud( socket, 0 ).anchor );
    EXPECT_STREQ( "Wounded", MStringText( &Hud( socket, 0 ).text ) ) << "the category's name, capitalised";
    EXPECT_EQ( ATTRIBUTE_WOUNDED, Hud( socket, 0 ).id );
    EXPECT_EQ( EntityStaticGetAttributeIcon( ATTRIBUTE_WOUNDED ), Hud( socket, 0 ).icon_resource );
    EXPECT_EQ( EntityStaticGetAttributeChangeSoundId( ATTRIBUTE_WOUNDED, 0, 3 ), Hud( socket, 0 ).sound_resource );
    EXPECT_EQ( 250, e->damaged_announced );

    ASSERT_EQ( SUCCESS, PostLivingAttributeModificationMessages( e, socket ) );
    EXPECT_EQ( 1, MArraySize( &socket->hud_messages ) ) << "no change, no notice";

    // 260 is 26 %, still inside the wounded band that starts at 20 %, so the single-attribute call
    // posts nothing.
    e->damaged = 260;
    ASSERT_EQ( SUCCESS, PostAttributeModificationMessage( e, ATTRIBUTE_WOUNDED, socket ) );
    EXPECT_EQ( 1, MArraySize( &socket->hud_messages ) ) << "inside the same category, no notice";

    e->damaged = 0;
    // 0 falls in a category with no notice, so a HUD_MESSAGE_TYPE_REMOVE for the same id is queued
    // instead.
    ASSERT_EQ( SUCCESS, PostAttributeModificationMessage( e, ATTRIBUTE_WOUNDED, socket ) );
    ASSERT_EQ( 2, MArraySize( &socket->hud_messages ) );
    EXPECT_EQ( HUD_MESSAGE_TYPE_REMOVE, Hud( socket, 1 ).type ) << "back to an unflagged category: removed";
    EXPECT_EQ( ATTRIBUTE_WOUNDED, Hud( socket, 1 ).id );

    e->hunger = 32768;
    // With a null socket nothing is posted, yet hunger_announced is still brought up to hunger.
    ASSERT_EQ( SUCCESS, PostAttributeModificationMessage( e, ATTRIBUTE_HUNGER, nullptr ) );
    EXPECT_EQ( 32768, e->hunger_announced ) << "without a socket the copy still follows";
    EXPECT_EQ( 2, MArraySize( &socket->hud_messages ) );

    // A thing without a death level speaks through attribute 4.
    Model( kCrate )->death_level = 0;
    // With death_level 0, 20000 / 32768 is about 61 %, the very seriously damaged band. It is
    // reported under ATTRIBUTE_BROKEN.
    entity_t *crate = Creature( kCrate, vec3_t{ 20, 16, 20 }, 0 );
    crate->damaged = 20000;  // 61 %: "very seriously damaged"
    // The queue is emptied first, so the count sees only the crate's notice.
    MArrayEmpty( &socket->hud_messages );
    ASSERT_EQ( SUCCESS, PostLivingAttributeModificationMessages( crate, socket ) );
    ASSERT_EQ( 1, MArraySize( &socket->hud_messages ) );
    EXPECT_STREQ( "Very seriously damaged", MStringText( &Hud( socket, 0 ).text ) );
    EXPECT_EQ( ATTRIBUTE_BROKEN, Hud( socket, 0 ).id );
}

TEST_F( Living, HealingSharesBetweenWoundsAndPoison ) {
    struct Case {
        const char *name;
        bool enabled;
        uint16_t rate, damaged, poisoned;
        uint16_t damaged_after, poisoned_after;
    };
    // A pass of 1 tick at rate 2667 heals trunc( 40.005 ) = 40.
    const Case cases[] = {
        { "40 on 300 and 100: 30 and 10", true, 2667, 300, 100, 270, 90 },
        { "healing switched off", false, 2667, 300, 100, 300, 100 },
        { "wounds only take it all", true, 2667, 300, 0, 260, 0 },
        { "more healing than harm stops at 0", true, 60000, 300, 100, 0, 0 },
        { "integer shares: 40 x 1 / 3 = 13, 40 x 2 / 3 = 26", true, 2667, 1, 2, 0, 0 },
    };
    // A pass's healing is shared between damaged and poisoned in proportion, in integer
    // arithmetic: 40 x 300 / 400 = 30 and 40 x 100 / 400 = 10. In the integer-share row, 13 and 26
    // exceed the 1 and 2 held, so both stop at 0.
    for ( const Case &c : cases ) {
        Model( kCrate )->healing_rate = c.rate;
        entity_t *e = Creature( kCrate, kCentre, ENTITY_FLAG_ALIVE );
        world()->enable_healing = c.enabled;
        // Hunger evolution is switched off so the pass changes only wounds and poison.
        world()->enable_hunger_evolution = false;
        e->damaged = c.damaged;
        e->poisoned = c.poisoned;
        ASSERT_EQ( SUCCESS, PhysicsAlive( e, 1, nullptr ) ) << c.name;
        EXPECT_EQ( c.damaged_after, e->damaged ) << c.name;
        EXPECT_EQ( c.poisoned_after, e->poisoned ) << c.name;
    }
}

TEST_F( Living, HungerStaminaSpiritAndEnergy ) {
    model_subtype_t *m = Model( kCrate );
    // With healing off, one 128-tick pass shows the rate arithmetic of hunger, stamina, spirit and
    // energy side by side.
    m->healing_rate = 0;
    m->hunger_rate = 1000;
    m->stamina_regeneration_rate = 100;
    m->spirit_regeneration_rate = 10;
    entity_t *e = Creature( kCrate, kCentre, ENTITY_FLAG_ALIVE );
    e->stamina = 32700;
    e->energy = 1000;
    ASSERT_EQ( SUCCESS, PhysicsAlive( e, 128, nullptr ) );
    EXPECT_EQ( 32, e->hunger ) << "trunc( 1000 x 128 / 4000 )";
    EXPECT_EQ( 32768, e->stamina ) << "192 more, capped";
    EXPECT_EQ( 19, e->spirit ) << "trunc( 10 x 128 x 0.015 )";
    EXPECT_EQ( 0, e->energy ) << "10240 x 128 x 0.015 is far more than 1000";
    e->energy = 100000;
    // While energy_hold is non-zero, it shrinks by trunc( 256 x ticks x 0.015 ) and that pass
    // drains no energy.
    e->energy_hold = 100;
    ASSERT_EQ( SUCCESS, PhysicsAlive( e, 10, nullptr ) );
    EXPECT_EQ( 62, e->energy_hold ) << "trunc( 256 x 10 x 0.015 ) = 38 held back less";
    EXPECT_EQ( 100000, e->energy ) << "held energy stays";
    // With the hold at 0, the drain is rounded to nearest: 1536.0 + 0.5 truncates to 1536.
    e->energy_hold = 0;
    ASSERT_EQ( SUCCESS, PhysicsAlive( e, 10, nullptr ) );
    EXPECT_EQ( 100000 - 1536, e->energy ) << "trunc( 10240 x 10 x 0.015 + 0.5 )";
}

TEST_F( Living, LongAbsencesCatchUpOnTheMostTheyCan ) {
    struct Case {
        const char *name;
        int64_t elapsed;
        uint16_t ticks;
    };
    const Case cases[] = {
        { "one tick", 1, 1 },
        { "the largest pass", 65535, 65535 },
        { "65536 is not 0 (its low 16 bits)", 65536, 65535 },
        { "days away", 2000000, 65535 },
    };
    for ( const Case &c : cases ) {
        // ElapsedTicksForPass saturates instead of wrapping: 65535 or more gives 65535, never the
        // low 16 bits.
        EXPECT_EQ( c.ticks, ElapsedTicksForPass( c.elapsed ) ) << c.name;
    }
    struct Rate {
        const char *name;
        int32_t rate, ticks;
        uint16_t amount;
    };
    const Rate rates[] = {
        { "2 per minute over 128 ticks is nothing yet", 2, 128, 0 },
        { "4000 per minute, 3 ticks", 4000, 3, 3 },
        { "65535 per minute over 65535 ticks saturates", 65535, 65535, 65535 },
        { "exactly 65535", 65535, 4000, 65535 },
    };
    // As the rows work out, the amount is rate x ticks / 4000, truncated and capped at 65535. 2 x
    // 128 / 4000 = 0.064 gives 0. 4000 x 3 / 4000 = 3. 65535 x 65535 / 4000 is far over the cap.
    for ( const Rate &r : rates ) {
        EXPECT_EQ( r.amount, PerMinuteToPerThrottledTick( r.rate, r.ticks ) ) << r.name;
    }
}

TEST_F( Living, SleepinessDoublesOutsideTheAwakePeriod ) {
    struct Case {
        const char *name;
        int32_t awake_start, awake_end;
        float daytime;
        uint16_t sleepy;
    };
    // Rate 100 over 128 ticks: 192 a pass.
    const Case cases[] = {
        { "awake 0.25 to 0.75, at 0.75: single", 512, 1536, 0.75f, 192 },
        { "awake 0.25 to 0.75, at 0.8: doubled", 512, 1536, 0.8f, 384 },
        { "awake 0.25 to 0.75, at 0.2: doubled", 512, 1536, 0.2f, 384 },
        { "awake 0.75 to 0.25 across midnight, at 0.5: doubled", 1536, 512, 0.5f, 384 },
        { "awake 0.75 to 0.25 across midnight, at 0.9: single", 1536, 512, 0.9f, 192 },
    };
    // The rows read awake_start and awake_end as 2048ths of a day: 512 is 0.25 and 1536 is 0.75.
    // The end itself still counts as awake. When start exceeds end the span wraps past midnight.
    // Outside the span the pass adds 2 x 192 = 384.
    for ( const Case &c : cases ) {
        model_subtype_t *m = Model( kHuman );
        m->sleepy_increase_rate = 100;
        m->awake_start = c.awake_start;
        m->awake_end = c.awake_end;
        world()->daytime = c.daytime;
        entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT );
        ASSERT_EQ( SUCCESS, PhysicsAlive( e, 128, nullptr ) ) << c.name;
        EXPECT_EQ( c.sleepy, e->sleepy ) << c.name;
    }
}

TEST_F( Living, ASleeperRestsThenWakes ) {
    Model( kHuman )->sleepy_decrease_rate = 100;  // 192 a pass of 128 ticks
    entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT );
    e->conscious = 0;
    e->sleepy = 200;
    // Asleep, each 128-tick pass takes 192 off sleepy: 200 falls to 8, then 8 - 192 stops at 0.
    // Only on reaching 0 is the creature flagged to wake.
    ASSERT_EQ( SUCCESS, PhysicsAlive( e, 128, nullptr ) );
    EXPECT_EQ( 8, e->sleepy );
    EXPECT_FALSE( e->flags & ENTITY_FLAG_CANNOT_SLEEP );
    ASSERT_EQ( SUCCESS, PhysicsAlive( e, 128, nullptr ) );
    EXPECT_EQ( 0, e->sleepy );
    EXPECT_TRUE( e->flags & ENTITY_FLAG_CANNOT_SLEEP ) << "rested: woken at its next step";
}

TEST_F( Living, WhenACreatureMustSleep ) {
    // Sleepiness categories: 4 from 60 % (19660), 5 from 75 % (24576).
    const float minute = 1.0f / 1440.0f;
    // The rows pin down the rules. Upright needs category 5 and 5 minutes idle. Lying needs 5
    // minutes at category 4, 1 minute at category 5, or more than 39 minutes at category 1.
    // Category 0 never sleeps.
    struct Case {
        const char *name;
        uint16_t sleepy;
        bool upright;
        float idle_days;
        bool sleeps;
    };
    const Case cases[] = {
        { "category 5 upright, idle just over 5 minutes", 30000, true, 5.0f * minute * 1.001f, true },
        { "category 5 upright, idle just under 5 minutes", 30000, true, 5.0f * minute * 0.999f, false },
        { "category 4 upright never, however idle", 20000, true, 1.0f, false },
        { "category 4 lying, idle just over 5 minutes", 20000, false, 5.0f * minute * 1.001f, true },
        { "category 5 lying, idle just over 1 minute", 30000, false, 1.0f * minute * 1.001f, true },
        { "category 1 lying needs 40 minutes", 6000, false, 39.0f * minute, false },
        { "category 0 never", 100, false, 1.0f, false },
    };
    // The factors 1.001 and 0.999 put idle_days just either side of each threshold, so float
    // rounding cannot decide a row.
    for ( const Case &c : cases ) {
        // The extra argument is the upright pose. The decision is read from
        // ENTITY_FLAG_STARTING_SLEEP, set by EntityMustSleep.
        entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT, c.upright );
        e->sleepy = c.sleepy;
        e->idle_days = c.idle_days;
        ASSERT_EQ( SUCCESS, EntityMustSleep( e, nullptr ) ) << c.name;
        EXPECT_EQ( c.sleeps, ( e->flags & ENTITY_FLAG_STARTING_SLEEP ) != 0 ) << c.name;
    }
    // With a socket, the same decision also writes one console line to the player.
    entity_t *e = Creature( kHuman, kCentre, ENTITY_FLAG_ALIVE | ENTITY_FLAG_SENTIENT );
    InteractiveSocket *socket = Player( 1, e );
    e->sleepy = 30000;
    e->idle_days = 1.0f;
    ASSERT_EQ( SUCCESS, EntityMustSleep( e, socket ) );
    EXPECT_EQ( std::vector<std::string>{ "You go to sleep.\n" }, ConsoleLines( socket ) );
}

TEST_F( Living, ATreeDiesThenBreaks ) {
    // A tree that dies short of the most it can take (the shipped one dies at
    // 32768 and goes at once: the case after this one).
    const int32_t death_level = 2000;
    // Lowering the death level to 2000 separates dying from breaking, which the shipped 32768
    // merges into one event.
    Model( kTree )->death_level = death_level;
    entity_t *tree = Creature( kTree, vec3_t{ 24, 28, 24 }, ENTITY_FLAG_ALIVE );
    tree->conscious = 0;
    const neid_t neid = N( tree );
    tree->damaged = (uint16_t)( death_level - 1 );
    // At 1999 PhysicsDeath leaves the tree alive and throws nothing, so the entity list holds only
    // the tree.
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_TRUE( tree->flags & ENTITY_FLAG_ALIVE ) << "below the death level it lives";
    EXPECT_EQ( std::vector<int32_t>{ kTree }, Types() );

    tree->damaged = (uint16_t)death_level;
    // At exactly the death level the tree dies. It is marked updated and to register, stays in
    // place, and throws its wood.
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_FALSE( tree->flags & ENTITY_FLAG_ALIVE );
    EXPECT_EQ( ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER, tree->latest_state_modification )
        << "the dead tree stays";
    const std::vector<int32_t> thrown = { kTree, kLog, kLog, kLog, kLog, kBranch, kBranch, kBranch, kBranch, kBranch,
                                          kBranch };
    EXPECT_EQ( thrown, Types() ) << "4 logs, then 6 branches";

    // With the modification bits cleared, a second death check on the dead tree changes nothing.
    tree->latest_state_modification = 0;
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_EQ( 0, tree->latest_state_modification ) << "a dead thing short of 32768 stays";
    // Reaching 32768 marks the tree for removal and throws a second set of 10, for 1 + 10 + 10 =
    // 21 entities.
    tree->damaged = 32768;
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_TRUE( tree->latest_state_modification & ENTITY_STATE_REMOVE );
    EXPECT_EQ( 21, (int)Types().size() ) << "destroyed, it throws its wood again";
    // Once ENTITY_STATE_REMOVE is set, the call adds nothing.
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_EQ( 21, (int)Types().size() ) << "already being removed: nothing more";
}

TEST_F( Living, TheShippedTreeFallsIntoLogsAtOnce ) {
    ASSERT_EQ( 32768, Model( kTree )->death_level );
    // Dying and breaking happen in one call here: one set of wood, then removal.
    entity_t *tree = Creature( kTree, vec3_t{ 24, 28, 24 }, ENTITY_FLAG_ALIVE );
    tree->conscious = 0;
    const neid_t neid = N( tree );
    tree->damaged = 32767;
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_TRUE( tree->flags & ENTITY_FLAG_ALIVE ) << "one short of its death level it stands";
    tree->damaged = 32768;
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_FALSE( tree->flags & ENTITY_FLAG_ALIVE );
    EXPECT_TRUE( tree->latest_state_modification & ENTITY_STATE_REMOVE ) << "dead and broken in one: it goes";
    const std::vector<int32_t> thrown = { kTree, kLog, kLog, kLog, kLog, kBranch, kBranch, kBranch, kBranch, kBranch,
                                          kBranch };
    EXPECT_EQ( thrown, Types() ) << "4 logs, then 6 branches, once";
}

TEST_F( Living, TheFourthAxeBlowCutsABushDown ) {
    // An axe blow is 16 points x the bush's 600 = 9,600: three make 28,800,
    // the fourth 32,768, its death level and the most it can take.
    const int32_t axe = Model( kAxe )->deal_slash_damage;
    // The loop ends on removal but gives up after 10 blows, so a bush that never breaks fails on
    // the count instead of hanging.
    ASSERT_EQ( 16, axe );
    for ( const int32_t bush_type : { kYewBush, kWhiteCurrantBush } ) {
        entity_t *bush = Creature( bush_type, vec3_t{ 20, 16, 20 }, ENTITY_FLAG_ALIVE );
        bush->conscious = 0;
        const neid_t neid = N( bush );
        int32_t blows = 0;
        while ( !( bush->latest_state_modification & ENTITY_STATE_REMOVE ) && blows < 10 ) {
            ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_CUT, (uint16_t)axe, &*context_ ) );
            // Running the death check after each blow is what turns 32768 damage into removal,
            // which is what ends the loop.
            ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
            blows++;
        }
        EXPECT_EQ( 4, blows ) << bush_type;
        EXPECT_FALSE( bush->flags & ENTITY_FLAG_ALIVE ) << bush_type;
        bush->position[ 2 ] = 1.0f;  // out of the way of the next
    }
}

TEST_F( Living, CreaturesDieOfWoundsPoisonOrHunger ) {
    struct Case {
        const char *name;
        uint16_t damaged, poisoned, hunger;
        bool dies;
        bool removed;
    };
    const Case cases[] = {
        { "healthy", 8999, 32767, 32767, false, false },
        { "wounds at the death level", 9000, 0, 0, true, false },
        { "full poison", 0, 32768, 0, true, false },
        { "full hunger", 0, 0, 32768, true, false },
        { "torn apart: dies and is removed", 32768, 0, 0, true, true },
    };
    for ( const Case &c : cases ) {
        // The wolf's death level is 9000. Damage, poison and hunger each kill at their limit
        // (9000, 32768, 32768), and 32767 of poison or hunger is not enough.
        entity_t *e = Creature( kWolf, kCentre, ENTITY_FLAG_ALIVE );
        e->damaged = c.damaged;
        e->poisoned = c.poisoned;
        e->hunger = c.hunger;
        const neid_t neid = N( e );
        ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) ) << c.name;
        EXPECT_EQ( c.dies, !( e->flags & ENTITY_FLAG_ALIVE ) ) << c.name;
        // Only full destruction at 32768 also sets ENTITY_STATE_REMOVE. Other deaths leave the
        // body in the world.
        EXPECT_EQ( c.removed, ( e->latest_state_modification & ENTITY_STATE_REMOVE ) != 0 ) << c.name;
    }
}

// Record of the last fire-splash call. A budget of -1 means the hook was never reached.
struct SplashSeen {
    int calls = 0;
    float radius = 0.0f;
    int32_t budget = -1;
};
SplashSeen splash_seen;
// Installed in place of living_splash_fire to capture the radius and budget PhysicsDeath passes.
// It does nothing else and reports success.
int32_t WatchSplash( simulation_thread_t *, const neid_t *, float radius, int32_t budget ) {
    splash_seen.calls++;
    splash_seen.radius = radius;
    splash_seen.budget = budget;
    return SUCCESS;
}

TEST_F( Living, ABrokenEnergyContainerSplashesFire ) {
    living_splash_fire = WatchSplash;
    struct Case {
        const char *name;
        uint64_t flags;
        uint16_t damaged;
        int32_t energy;
        int calls;
        int32_t budget;
    };
    // The budget is energy / 256 in integer division: 1000 / 256 = 3. Every splashing row here
    // uses a radius of 2 blocks.
    const Case cases[] = {
        { "destroyed: energy / 256", ENTITY_FLAG_ENERGY_CONTAINER, 32768, 1000, 1, 3 },
        { "whole: nothing", ENTITY_FLAG_ENERGY_CONTAINER, 32767, 1000, 0, -1 },
        { "destroyed, but no container: nothing", 0, 32768, 1000, 0, -1 },
    };
    for ( const Case &c : cases ) {
        splash_seen = SplashSeen();
        entity_t *e = Creature( kCrate, kCentre, c.flags );
        e->damaged = c.damaged;
        e->energy = c.energy;
        const neid_t neid = N( e );
        ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) ) << c.name;
        EXPECT_EQ( c.calls, splash_seen.calls ) << c.name;
        EXPECT_EQ( c.budget, splash_seen.budget ) << c.name;
        if ( c.calls > 0 ) {
            EXPECT_EQ( 2.0f, splash_seen.radius ) << c.name;
        }
    }
    splash_seen = SplashSeen();
    // A living container whose damage reaches its death level of 100 splashes with 25600 / 256 =
    // 100. Being short of 32768, it is not removed.
    Model( kCrate )->death_level = 100;
    entity_t *living = Creature( kCrate, kCentre, ENTITY_FLAG_ENERGY_CONTAINER | ENTITY_FLAG_ALIVE );
    living->damaged = 100;
    living->energy = 25600;
    const neid_t neid = N( living );
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_EQ( 1, splash_seen.calls ) << "a living container that dies splashes too";
    EXPECT_EQ( 100, splash_seen.budget );
    EXPECT_FALSE( living->latest_state_modification & ENTITY_STATE_REMOVE ) << "and stays";
    // Restored here as well as in TearDown.
    living_splash_fire = saved_splash_;
}

TEST_F( Living, TheSplashSetsNeighboursOnFire ) {
    entity_t *container = Creature( kCrate, kCentre, ENTITY_FLAG_ENERGY_CONTAINER );
    entity_t *near = Creature( kCrate, vec3_t{ 25.0f, 16.0f, 24.0f }, 0 );
    entity_t *far = Creature( kCrate, vec3_t{ 28.0f, 16.0f, 24.0f }, 0 );
    near->burning = 0;
    far->burning = 0;
    container->damaged = 32768;
    // The real splash from 256000 energy, budget 1000, reaches the crate 1 block away but not the
    // one 4 blocks away.
    container->energy = 256 * 1000;
    const neid_t neid = N( container );
    ASSERT_EQ( SUCCESS, PhysicsDeath( &*context_, &neid ) );
    EXPECT_GT( near->burning, 0 ) << "a body within 2 blocks catches fire";
    EXPECT_EQ( 0, far->burning ) << "one 4 blocks away does not";
}

TEST_F( Living, TheDamageTrace ) {
    char *buffer = nullptr;
    size_t size = 0;
    // server.log points at a memory stream and is restored before the stream is closed, so later
    // logging never writes into a closed stream.
    FILE *log = open_memstream( &buffer, &size );
    FILE *saved = server.log;
    server.log = log;
    world()->tick = 1234;
    Model( kCrate )->slash_damage = 7;
    entity_t *e = Creature( kCrate, kCentre, 0 );
    e->damaged = 5;
    const neid_t neid = N( e );
    // This first cut is not traced, because log_level is not yet set, but it still brings damaged
    // to 5 + 10 x 7 = 75.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_CUT, 10, &*context_ ) );
    e->log_level = ENTITY_LOG_DAMAGE;
    // The traced pierce writes 75 + 10 x 7 = 145, after the tick 1234 right-aligned in six
    // characters.
    ASSERT_EQ( SUCCESS, EntityReceivePhysicalDamage( &neid, DAMAGE_KIND_PIERCE, 10, &*context_ ) );
    server.log = saved;
    fclose( log );
    const std::string text( buffer, size );
    free( buffer );
    // find returning 0 means the traced line is the very first text written.
    EXPECT_EQ( 0u, text.find( "[  1234] Entity " ) ) << "only the traced blow is written: " << text;
    EXPECT_NE( std::string::npos, text.find( " received pierce damage; broken: 75 + ( 10 points * 7 ) -> 145.\n" ) )
        << text;
}

// --- In the entity step ------------------------------------------------------------------------

class LivingStep : public Living {
  protected:
    // One entity step at the tick, the previous step one tick before and the
    // previous living pass elapsed ticks before; the step's phase is 0.
    void StepAfter( entity_t *e, int64_t elapsed ) {
        // A large fixed tick keeps tick - elapsed positive for every elapsed used here, the
        // largest being 70000.
        world()->tick = 200000;
        e->last_simulation_tick = world()->tick - 1;
        e->last_slow_simulation_tick = world()->tick - elapsed;
        e->step_counter = 127;
        // Movement, pushing, capabilities and creation tick are zeroed, and every event handler is
        // set to -1, before EntitySimulate runs the step.
        e->gravity = 0;
        e->flying = 0;
        e->push_ticks = 0;
        e->capabilities = 0;
        e->creation_tick = 0;
        for ( int32_t &handler : e->event_handlers ) {
            handler = -1;
        }
        const neid_t neid = NeidOf( e );
        ASSERT_EQ( SUCCESS, EntitySimulate( &neid, e, &*context_ ) );
    }
};

TEST_F( LivingStep, TheLivingPassCatchesUpOnAtMost65535Ticks ) {
    model_subtype_t *m = Model( kCrate );
    m->death_level = 1000;
    // hunger_rate 1 makes hunger count 4000-tick units. 8000 gives 2; the clamped 65535 gives 16;
    // the wrapped 4464 would have given 1.
    m->hunger_rate = 1;  // trunc( n / 4000 ) a pass of n ticks
    m->healing_rate = 0;
    struct Case {
        const char *name;
        int64_t elapsed;
        uint16_t hunger;
    };
    const Case cases[] = {
        { "8000 ticks: 2", 8000, 2 },
        { "70000 ticks count as 65535, not as their low 16 bits (4464)", 70000, 16 },
        { "65536 ticks count as 65535, not as 0", 65536, 16 },
    };
    for ( const Case &c : cases ) {
        entity_t *e = Creature( kCrate, kCentre, ENTITY_FLAG_ALIVE );
        StepAfter( e, c.elapsed );
        EXPECT_EQ( c.hunger, e->hunger ) << c.name;
        // The pass moves last_slow_simulation_tick up to the current tick.
        EXPECT_EQ( world()->tick, e->last_slow_simulation_tick ) << c.name;
        e->position[ 2 ] = 100.0f;  // out of the way of the next row
    }
}

TEST_F( LivingStep, TheStepWakesAndKills ) {
    Model( kCrate )->death_level = 1000;
    // This sleeper lacks the alive flag, yet its step still wakes it on ENTITY_FLAG_CANNOT_SLEEP.
    entity_t *sleeper = Creature( kCrate, kCentre, ENTITY_FLAG_SENTIENT );
    sleeper->conscious = 0;
    sleeper->flags |= ENTITY_FLAG_CANNOT_SLEEP;
    StepAfter( sleeper, 1 );
    EXPECT_TRUE( sleeper->conscious ) << "woken at its step";

    entity_t *starving = Creature( kCrate, vec3_t{ 30, 16, 30 }, ENTITY_FLAG_ALIVE );
    // 32768 is hunger's limit, so the death check in the step clears the alive flag.
    starving->hunger = 32768;
    StepAfter( starving, 1 );
    EXPECT_FALSE( starving->flags & ENTITY_FLAG_ALIVE ) << "full hunger kills at the end of the step";
}

}  // namespace
