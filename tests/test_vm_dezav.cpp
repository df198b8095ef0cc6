// Spells that move energy, make binders, anchor, manifest, push, change
// entity flags, activate enchantments, possess and learn, cast by the
// player's body (or a creature) and read back from the world.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_skills.h"
#include "s_skill_tree.h"
#include "s_vm_dezav.h"
#include "test_dezav_support.h"

namespace {

#define FULL_SPIRIT 32768
#define UNIT 256
#define FIRE_BIT ( 1u << 4 )
#define WATER_BIT ( 1u << 3 )

class Dezav : public DezavWorld {};

// --- Payment and draw -------------------------------------------------------------------

TEST( DezavPayment, TheSpiritPaymentFollowsTheSpiritLeft ) {
    struct Row {
        uint16_t spirit;
        uint16_t paid;
        const char *fault;
    } rows[] = {
        { 0, 50, "an exhausted caster must still work at a quarter" },
        { 100, 50, "the quarter is added before the product" },
        { 16384, 150, "half the spirit pays three quarters" },
        { 24576, 200, "from three quarters up the payment is full" },
        { 32768, 200, "full spirit pays 200, not 200.1" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.paid, DezavSpiritPaymentValue( r.spirit ) ) << r.fault;
    }
    EXPECT_EQ( 2560, DezavSpiritToEnergy( 200 ) ) << "200 spirit is 10 units";
    EXPECT_EQ( 640, DezavSpiritToEnergy( 50 ) ) << "50 spirit is 2.5 units";
    EXPECT_EQ( 12, DezavSpiritToEnergy( 1 ) ) << "a spirit is worth 12.8 sub-units, truncated";
}

TEST_F( Dezav, DrawGainsAtThePaymentRateEachTick ) {
    Start();
    struct Row {
        uint16_t spirit;
        int32_t gained;
        uint16_t spirit_after;
        const char *fault;
    } rows[] = {
        { FULL_SPIRIT, 2560, FULL_SPIRIT - 200, "full spirit draws 10 units a tick" },
        { 0, 640, 0, "no spirit still draws 2.5 units and the spirit stays 0" },
        { 100, 640, 50, "a little spirit pays 50 and draws 2.5 units" },
    };
    for ( const Row &r : rows ) {
        Quiet();
        Me()->energy = 0;
        Me()->spirit = r.spirit;
        ASSERT_EQ( "", Cast( "draw( 100 )" ) );
        Step( 1 );
        EXPECT_EQ( r.gained, Me()->energy ) << r.fault;
        EXPECT_EQ( r.spirit_after, Me()->spirit ) << r.fault;
        EXPECT_EQ( DEZAV_DISSIPATION_DELAY, Me()->energy_hold ) << "the first energy starts the delay";
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &socket_->monster_neid ) );
    }
}

TEST_F( Dezav, DrawingMoreThan300UnitsStopsAt300 ) {
    Start();
    Me()->energy = 0;
    Me()->spirit = FULL_SPIRIT;
    ASSERT_EQ( "", Cast( "draw( 500 )" ) );
    for ( int32_t tick = 0; tick < 40 && Threads( socket_ ) > 0; tick++ ) {
        Step( 1 );
    }
    EXPECT_EQ( 0, Threads( socket_ ) ) << "the draw never finished";
    EXPECT_EQ( 300 * UNIT, Me()->energy ) << "the target must be capped at 300 units before the shift";
}

TEST_F( Dezav, ADrawAlreadySatisfiedEndsAtOnceWithoutPaying ) {
    Start();
    Me()->energy = 20 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "draw( 20 ); message text( \"done\" ); show message" ) );
    Step( 1 );
    EXPECT_EQ( "done", Shown( before ) ) << "the draw did not finish in its first tick";
    EXPECT_EQ( FULL_SPIRIT, Me()->spirit ) << "a satisfied draw paid spirit";
    EXPECT_EQ( 20 * UNIT, Me()->energy );
}

TEST_F( Dezav, SetElementTakesTheEightElements ) {
    Start();
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "set element( rock ); wait( 10.0 )" ) );
    Step( 1 );
    ASSERT_NE( nullptr, Spell() );
    EXPECT_EQ( 8, Spell()->element ) << "rock is element 8";
    EXPECT_EQ( "", Shown( before ) );
}

// --- Storages -----------------------------------------------------------------------------

TEST_F( Dezav, StoreMovesWholeUnitsThenRunsOutOfEnergy ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    ASSERT_GE( stone, 0 );
    GiveStorage( stone, 0, 100 );
    Me()->energy = 5 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 20 )" ) );
    Select( { stone } );
    Step( 1 );
    EXPECT_EQ( 5, Stored( stone ) ) << "the storage must get exactly what left the caster, not the share's 10";
    EXPECT_EQ( 0, Me()->energy );
    Step( 1 );
    EXPECT_EQ( "Error in 'store': not enough energy.\nSpell stopped.\n", Shown( before ) );
    EXPECT_EQ( 5, Stored( stone ) );
}

TEST_F( Dezav, ExamineStorageAddsTheSelectionsStorages ) {
    Start();
    const int32_t a = Spawn( 31, 1.0f, 0.0f, 0.0f );
    const int32_t b = Spawn( 31, -1.0f, 0.0f, 0.0f );
    const int32_t c = Spawn( 31, 0.0f, 0.0f, 1.0f );
    GiveStorage( a, 3, 10 );
    GiveStorage( b, 4, 20 );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "stored : number = 0; room : number = 0; examine storage( stored, room ); "
                         "message number( stored ); message text( \" \" ); message number( room ); show message" ) );
    Select( { a, b, c } );
    Step( 1 );
    EXPECT_EQ( "7 30", Shown( before ) ) << "one without a storage adds 0 and 0";
}

TEST_F( Dezav, ExtractWithUnderOneUnitOfRoomMovesNothing ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    GiveStorage( stone, 3, 10 );
    Me()->energy = DEZAV_DRAWN_ENERGY_MAX - 1;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "extract( 5 ); message text( \"done\" ); show message" ) );
    Select( { stone } );
    Step( 3 );
    EXPECT_EQ( "done", Shown( before ) );
    EXPECT_EQ( 3, Stored( stone ) ) << "a unit was taken for a sub-unit of room";
    EXPECT_EQ( DEZAV_DRAWN_ENERGY_MAX - 1, Me()->energy );
}

TEST_F( Dezav, StoringAndExtractingNeverMakesEnergy ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    GiveStorage( stone, 2, 12 );
    Me()->energy = 25 * UNIT + 100;
    Me()->spirit = FULL_SPIRIT;
    const int64_t total = (int64_t)Me()->energy + (int64_t)Stored( stone ) * UNIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 20 ); extract( 7 ); store( 3 ); extract( 2 ); message text( \"done\" ); "
                         "show message" ) );
    Select( { stone } );
    for ( int32_t tick = 0; tick < 20 && Threads( socket_ ) > 0; tick++ ) {
        Step( 1 );
        const int64_t now = (int64_t)Me()->energy + (int64_t)Stored( stone ) * UNIT;
        EXPECT_EQ( total, now ) << "tick " << tick << ": energy was made or lost";
    }
    EXPECT_EQ( "done", Shown( before ) );
}

TEST_F( Dezav, StoreWithABlockAsActiveItemHasNoActiveEntity ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    GiveStorage( stone, 0, 10 );
    Me()->energy = 5 * UNIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 2 )" ) );
    vm_thread_context_sentient_t *thread = Spell();
    selected_item_t block = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
    block.ucid = socket_->monster_neid.chunk->ucid;
    ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &block ) );
    Select( { stone } );
    thread->active_item = 1;
    Step( 1 );
    EXPECT_EQ( "Error in 'store': no active entity.\nSpell stopped.\n", Shown( before ) );
    EXPECT_EQ( 0, Stored( stone ) );
    EXPECT_EQ( 5 * UNIT, Me()->energy );
}

}  // namespace
