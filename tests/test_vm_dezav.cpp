// Spells that move energy, make binders, anchor, manifest, push, change
// entity flags, activate enchantments, possess and learn, cast by the
// player's body (or a creature) and read back from the world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol_table.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_modify.h"
#include "s_entity_queries.h"
#include "s_entity_skills.h"
#include "s_chunk_is_specific.h"
#include "s_interactive_socket.h"
#include "s_entity_server_model.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"
#include "s_skill_tree.h"
#include "s_vm_dezav.h"
#include "test_dezav_support.h"

namespace {

// Spirit value treated as full: the payment rows and every fixture that wants the full draw rate
// set the caster's spirit to it.
#define FULL_SPIRIT 32768
// Sub-units per energy unit: 200 spirit converts to 2560, which the messages call 10 units, so
// energy fields are compared as multiples of this.
#define UNIT 256
// Element mask bit that the fire element sets, matched against the element_mask of binders, wolves
// and the caster.
#define FIRE_BIT ( 1u << 4 )
// Element mask bit for water, kept beside the fire bit for spells cast with set element( water ).
#define WATER_BIT ( 1u << 3 )

// The fixture from the support header, used unchanged under the name the payment, storage, flag,
// possession and activation tests share.
class Dezav : public DezavWorld {};

// --- Payment and draw -------------------------------------------------------------------

TEST( DezavPayment, TheSpiritPaymentFollowsTheSpiritLeft ) {
    // One case per row: the spirit left, the payment expected for it, and the message printed when
    // they differ.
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
    // The rows fit a payment of 200 × (spirit / 32768 + 1/4), truncated and capped at 200. For
    // example, 16384 gives 200 × 0.75 = 150, 100 gives 50.6, truncated to 50, and 0 still gives
    // the floor of 50.
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.paid, DezavSpiritPaymentValue( r.spirit ) ) << r.fault;
    }
    // Conversion is 12.8 sub-units per spirit, so 20 spirit make one 256 sub-unit unit. The result
    // is truncated, which is why a single spirit yields 12.
    EXPECT_EQ( 2560, DezavSpiritToEnergy( 200 ) ) << "200 spirit is 10 units";
    EXPECT_EQ( 640, DezavSpiritToEnergy( 50 ) ) << "50 spirit is 2.5 units";
    EXPECT_EQ( 12, DezavSpiritToEnergy( 1 ) ) << "a spirit is worth 12.8 sub-units, truncated";
}

// Each row starts from empty energy and casts one tick of draw. The energy gained must equal
// DezavSpiritToEnergy of that tick's payment, and spirit falls by the payment but never below 0.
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
        // Quiets the world so the only change in the tick is the draw.
        Quiet();
        Me()->energy = 0;
        Me()->spirit = r.spirit;
        // The target of 100 units cannot be reached in one tick, so the thread is still running
        // after the step, and its gain is one tick's share.
        ASSERT_EQ( "", Cast( "draw( 100 )" ) );
        Step( 1 );
        EXPECT_EQ( r.gained, Me()->energy ) << r.fault;
        EXPECT_EQ( r.spirit_after, Me()->spirit ) << r.fault;
        // Every row starts at 0 energy, so the tick's gain is the first energy and must set
        // energy_hold to the dissipation delay.
        EXPECT_EQ( DEZAV_DISSIPATION_DELAY, Me()->energy_hold ) << "the first energy starts the delay";
        // The unfinished draw is aborted so the next row's Cast starts a new thread instead of
        // queuing behind this one.
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &socket_->monster_neid ) );
    }
}

TEST_F( Dezav, DrawingMoreThan300UnitsStopsAt300 ) {
    Start();
    Me()->energy = 0;
    Me()->spirit = FULL_SPIRIT;
    ASSERT_EQ( "", Cast( "draw( 500 )" ) );
    // At full spirit the payment stays 200 for about 40 ticks ((32768 − 24576) / 200 ≈ 41), so 300
    // units at 10 a tick end in 30 ticks. The 40 tick bound only stops a draw that never ends.
    for ( int32_t tick = 0; tick < 40 && Threads( socket_ ) > 0; tick++ ) {
        Step( 1 );
    }
    EXPECT_EQ( 0, Threads( socket_ ) ) << "the draw never finished";
    // 300 × 256 = 76800 sub-units: a target of 500 is cut to 300 before it is turned into
    // sub-units.
    EXPECT_EQ( 300 * UNIT, Me()->energy ) << "the target must be capped at 300 units before the shift";
}

TEST_F( Dezav, ADrawAlreadySatisfiedEndsAtOnceWithoutPaying ) {
    Start();
    Me()->energy = 20 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    // The message after the draw shows only once the draw returns, so seeing "done" after one step
    // proves the draw ended in its first tick.
    ASSERT_EQ( "", Cast( "draw( 20 ); message text( \"done\" ); show message" ) );
    Step( 1 );
    EXPECT_EQ( "done", Shown( before ) ) << "the draw did not finish in its first tick";
    EXPECT_EQ( FULL_SPIRIT, Me()->spirit ) << "a satisfied draw paid spirit";
    EXPECT_EQ( 20 * UNIT, Me()->energy );
}

// Element names map to numbers; rock must be 8, and a valid element shows no error.
TEST_F( Dezav, SetElementTakesTheEightElements ) {
    Start();
    const int32_t before = Lines();
    // The wait keeps the thread alive so Spell() still returns it to read its element.
    ASSERT_EQ( "", Cast( "set element( rock ); wait( 10.0 )" ) );
    Step( 1 );
    ASSERT_NE( nullptr, Spell() );
    EXPECT_EQ( 8, Spell()->element ) << "rock is element 8";
    EXPECT_EQ( "", Shown( before ) );
}

// --- Storages -----------------------------------------------------------------------------

TEST_F( Dezav, StoreMovesWholeUnitsThenRunsOutOfEnergy ) {
    Start();
    // Type 31 is the entity the refusals below call "the stone".
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    ASSERT_GE( stone, 0 );
    // Storage starts holding 0 with room for 100, so room never limits the store.
    GiveStorage( stone, 0, 100 );
    Me()->energy = 5 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 20 )" ) );
    Select( { stone } );
    // First tick: the share would be 10 units, but only 5 are left. Exactly those 5 must reach the
    // storage, so energy and storage stay in balance.
    Step( 1 );
    EXPECT_EQ( 5, Stored( stone ) ) << "the storage must get exactly what left the caster, not the share's 10";
    EXPECT_EQ( 0, Me()->energy );
    // Second tick: the caster has nothing left, so store stops the spell with the exhaustion
    // refusal, and the storage keeps its 5.
    Step( 1 );
    EXPECT_EQ( "Error in 'store': not enough energy.\nSpell stopped.\n", Shown( before ) );
    EXPECT_EQ( 5, Stored( stone ) );
}

TEST_F( Dezav, ExamineStorageAddsTheSelectionsStorages ) {
    Start();
    const int32_t a = Spawn( 31, 1.0f, 0.0f, 0.0f );
    const int32_t b = Spawn( 31, -1.0f, 0.0f, 0.0f );
    const int32_t c = Spawn( 31, 0.0f, 0.0f, 1.0f );
    // a holds 3 of 10 and b holds 4 of 20, so the sums are 3 + 4 = 7 stored and 10 + 20 = 30 room.
    // c has no storage and must add nothing.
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
    // One sub-unit below the drawn energy cap leaves room for less than one whole unit, and
    // storages only move whole units.
    Me()->energy = DEZAV_DRAWN_ENERGY_MAX - 1;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "extract( 5 ); message text( \"done\" ); show message" ) );
    Select( { stone } );
    // Three ticks give the extract time to finish; "done" shows it ended normally rather than with
    // a refusal.
    Step( 3 );
    EXPECT_EQ( "done", Shown( before ) );
    EXPECT_EQ( 3, Stored( stone ) ) << "a unit was taken for a sub-unit of room";
    EXPECT_EQ( DEZAV_DRAWN_ENERGY_MAX - 1, Me()->energy );
}

TEST_F( Dezav, StoringAndExtractingNeverMakesEnergy ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    GiveStorage( stone, 2, 12 );
    // The extra 100 sub-units are a fraction of a unit, so any rounding in store or extract would
    // show up as a change in the total below.
    Me()->energy = 25 * UNIT + 100;
    Me()->spirit = FULL_SPIRIT;
    // The total is counted in sub-units: caster energy plus stored units × 256. Every tick it must
    // stay the same while the four transfers run.
    const int64_t total = (int64_t)Me()->energy + (int64_t)Stored( stone ) * UNIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 20 ); extract( 7 ); store( 3 ); extract( 2 ); message text( \"done\" ); "
                         "show message" ) );
    Select( { stone } );
    // The loop stops when the spell's thread ends or after 20 ticks; the sum is checked after
    // every tick, not only at the end.
    for ( int32_t tick = 0; tick < 20 && Threads( socket_ ) > 0; tick++ ) {
        Step( 1 );
        const int64_t now = (int64_t)Me()->energy + (int64_t)Stored( stone ) * UNIT;
        EXPECT_EQ( total, now ) << "tick " << tick << ": energy was made or lost";
    }
    EXPECT_EQ( "done", Shown( before ) );
}

TEST_F( Dezav, AStorageRefusalNamesTheEntityWithThe ) {
    // "the stone can not store energy", not "stone can not store energy":
    // the refusal names the entity the spell points at, vowel or not.
    Start();
    // Each row is a target type, its x offset from the caster, and the exact refusal expected.
    // Offset 12 is out of reach, which gives the distance refusal instead of the storage one.
    const struct Row {
        int32_t type;
        float dx;
        const char *shown;
    } rows[] = {
        { 31, 1.0f, "Error in 'store': the stone can not store energy.\nSpell stopped.\n" },
        { 3, 1.0f, "Error in 'store': the apple can not store energy.\nSpell stopped.\n" },
        { 3, 12.0f, "Error in 'store': the apple is too far away.\nSpell stopped.\n" },
    };
    for ( const Row &r : rows ) {
        const int32_t target = Spawn( r.type, r.dx, 0.0f, 0.0f );
        ASSERT_GE( target, 0 ) << r.shown;
        Me()->energy = 5 * UNIT;
        Me()->spirit = FULL_SPIRIT;
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( "store( 2 )" ) );
        Select( { target } );
        Step( 1 );
        EXPECT_EQ( r.shown, Shown( before ) );
        // Refused stores must leave the caster's energy untouched.
        EXPECT_EQ( 5 * UNIT, Me()->energy ) << r.shown;
    }
}

// The terrain item is appended to the selection before Select adds the stone.
TEST_F( Dezav, StoreWithABlockAsActiveItemHasNoActiveEntity ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    GiveStorage( stone, 0, 10 );
    Me()->energy = 5 * UNIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "store( 2 )" ) );
    vm_thread_context_sentient_t *thread = Spell();
    // A terrain selection carries a chunk ucid but no entity handle.
    selected_item_t block = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
    block.ucid = socket_->monster_neid.chunk->ucid;
    ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &block ) );
    Select( { stone } );
    // Set after Select, so active_item 1 names the appended block. The store must refuse with "no
    // active entity" before any energy moves.
    thread->active_item = 1;
    Step( 1 );
    EXPECT_EQ( "Error in 'store': no active entity.\nSpell stopped.\n", Shown( before ) );
    EXPECT_EQ( 0, Stored( stone ) );
    EXPECT_EQ( 5 * UNIT, Me()->energy );
}


// --- Binders, anchors, manifestation --------------------------------------------------------

class DezavBinders : public DezavWorld {
  protected:
    // A position element dx blocks along x from the body, a block above its
    // feet, inside the body's chunk.
    void SelectPosition( float dx ) {
        const entity_t *me = Me();
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
        item.ucid = socket_->monster_neid.chunk->ucid;
        // The offset direction flips at x = 8 and the one-block lift is skipped at y 14 or above,
        // so both follow the body's own coordinates.
        const float x = me->position[ 0 ] < 8.0f ? me->position[ 0 ] + dx : me->position[ 0 ] - dx;
        item.position[ 0 ] = x;
        item.position[ 1 ] = me->position[ 1 ] < 14.0f ? me->position[ 1 ] + 1.0f : me->position[ 1 ];
        item.position[ 2 ] = me->position[ 2 ];
        // Appended straight to the thread's selection, so the position items sit behind whatever
        // the thread already selected.
        ASSERT_EQ( SUCCESS, MArrayAppend( &Spell()->selected_items, &item ) );
    }
};

TEST_F( DezavBinders, ThreePositionsGetTheirBindersTogetherThenBecomeTheSelection ) {
    Start();
    Me()->energy = 100 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    // bind runs once per selected position. The wait keeps the thread alive so new_selection and
    // selected_items can be read afterwards.
    ASSERT_EQ( "", Cast( "set element( fire ); bind; wait( 10.0 )" ) );
    SelectPosition( 1.0f );
    SelectPosition( 2.0f );
    SelectPosition( 3.0f );
    // Two ticks pool 400 spirit. All three binders wait for 600 (3 × 200), so nothing is spent and
    // no binder exists yet.
    Step( 2 );
    EXPECT_EQ( 100 * UNIT, Me()->energy ) << "a binder was made before the pool held 600 spirit";
    EXPECT_EQ( 0, MArraySize( &Spell()->new_selection ) );
    // The third tick reaches 600 spirit. All three binders are made at once, each costing 10
    // units: 100 − 30 = 70 units left.
    Step( 1 );
    EXPECT_EQ( 70 * UNIT, Me()->energy ) << "three binders cost 10 units each, all on the third tick";
    EXPECT_EQ( 3, MArraySize( &Spell()->new_selection ) );
    // One tick later new_selection replaces selected_items, and the first item becomes active.
    Step( 1 );
    vm_thread_context_sentient_t *thread = Spell();
    ASSERT_EQ( 3, MArraySize( &thread->selected_items ) ) << "the binders did not become the selection";
    EXPECT_EQ( 1, thread->active_item );
    for ( int32_t i = 0; i < 3; i++ ) {
        const selected_item_t &item = MARRAY_AT( &thread->selected_items, selected_item_t, i );
        ASSERT_EQ( SELECTED_ITEM_TYPE_ENTITY, item.selected_item_type );
        entity_t *binder = Of( item.entity_handle );
        ASSERT_NE( nullptr, binder );
        // Entity type 2 is what the refusals call "an energy binder".
        EXPECT_EQ( 2, binder->type ) << "an energy binder";
        EXPECT_EQ( FIRE_BIT, binder->element_mask ) << "the binder carries the current element alone";
    }
}

TEST_F( DezavBinders, ABinderThatDoesNotFitIsNamedWithItsArticle ) {
    // A position 100 blocks away: no loaded chunk takes the binder. The
    // refusal reads as English: "an energy binder", never "an %s" fixed
    // before whatever the name is.
    Start();
    Me()->energy = 100 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "set element( fire ); bind; wait( 10.0 )" ) );
    // 100 blocks along x leaves every loaded chunk, so the binder has nowhere to spawn.
    SelectPosition( 100.0f );
    // Three ticks reach the 600 spirit pool threshold, so the spawn is tried and refused on the
    // third.
    Step( 3 );
    EXPECT_EQ( "Error in 'bind': can not spawn an energy binder here.\nSpell stopped.\n", Shown( before ) );
}

TEST_F( DezavBinders, ADearerBindNeedsMoreSpiritAndCostsMore ) {
    Start();
    // 5120 sub-units make 20 units per binder, twice the default cost seen in the three-binder
    // case.
    world()->bind_transfer_amount = 5120;
    Me()->energy = 100 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    ASSERT_EQ( "", Cast( "set element( water ); bind; wait( 10.0 )" ) );
    SelectPosition( 1.0f );
    // After one tick 200 spirit is pooled, worth 10 units, which is under the 20-unit price, so
    // nothing is made yet.
    Step( 1 );
    EXPECT_EQ( 100 * UNIT, Me()->energy ) << "200 spirit is worth 10 units, under the price of 20";
    // Tick two pools 400 spirit, worth 20 units. One binder is made and 100 − 20 = 80 units
    // remain.
    Step( 1 );
    EXPECT_EQ( 80 * UNIT, Me()->energy ) << "a binder costs the transfer amount: 20 units";
    EXPECT_EQ( 1, MArraySize( &Spell()->new_selection ) );
}

TEST_F( DezavBinders, AnchoringReachesUnderEightBlocks ) {
    Start();
    struct Row {
        float dx;
        const char *shown;
        bool anchored;
        const char *fault;
    } rows[] = {
        { 8.0f, "Error in 'anchor': can not anchor so far away.\nSpell stopped.\n", false, "8 blocks is too far" },
        { 7.99f, "", true, "under 8 blocks anchors" },
    };
    for ( const Row &r : rows ) {
        // Whole numbers, so the offset is exact.
        Me()->position[ 0 ] = 4.0f;
        const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, r.dx, 0.0f, 0.0f );
        ASSERT_GE( wolf, 0 );
        // The wolf is placed at a whole-number offset from x = 4, so the distance is exactly 8.0
        // or 7.99. That makes the boundary at 8 testable.
        Of( wolf )->position[ 0 ] = 4.0f + r.dx;
        // The wolf must carry the fire element or anchoring with fire would be refused for another
        // reason.
        Of( wolf )->element_mask = FIRE_BIT;
        Me()->energy = 50 * UNIT;
        Me()->spirit = FULL_SPIRIT;
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( "set element( fire ); anchor( 10 ); wait( 10.0 )" ) );
        Select( { wolf } );
        Step( 1 );
        EXPECT_EQ( r.shown, Shown( before ) ) << r.fault;
        bool anchored = false;
        entity_t *target = Of( wolf );
        // A target counts as anchored when any of its parent links has the LINK_ANCHOR bit.
        for ( int32_t i = 0; i < MArraySize( &target->parent_links ); i++ ) {
            anchored |= ( MARRAY_AT( &target->parent_links, entity_link_t, i ).type & LINK_ANCHOR ) != 0;
        }
        EXPECT_EQ( r.anchored, anchored ) << r.fault;
        // Aborting the thread ends each row's spell before the next row casts.
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &socket_->monster_neid ) );
    }
}

TEST_F( DezavBinders, AThreadAnchorsOneEntityAtATime ) {
    Start();
    const int32_t first = Spawn( ENTITY_TYPE_WOLF, 2.0f, 0.0f, 0.0f );
    const int32_t second = Spawn( ENTITY_TYPE_WOLF, 0.0f, 0.0f, 2.0f );
    Of( first )->element_mask = FIRE_BIT;
    Of( second )->element_mask = FIRE_BIT;
    Me()->energy = 50 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    ASSERT_EQ( "", Cast( "set element( fire ); anchor( 10 ); wait( 10.0 )" ) );
    // Both wolves are selected, so the spell's single anchor call walks over each in turn.
    Select( { first, second } );
    // Three ticks let the anchor visit both selected wolves. Only the link to the last one may
    // remain.
    Step( 3 );
    auto anchored = [ & ]( int32_t handle ) {
        entity_t *target = Of( handle );
        for ( int32_t i = 0; i < MArraySize( &target->parent_links ); i++ ) {
            if ( MARRAY_AT( &target->parent_links, entity_link_t, i ).type & LINK_ANCHOR ) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE( anchored( first ) ) << "the thread's second anchoring must replace its first";
    EXPECT_TRUE( anchored( second ) );
}

// An anchored body follows its anchor, and the anchor's motion carries it:
// a body anchored to itself, or to a body it carries, would carry itself
// for ever. Both are refused in words, and the game goes on.
TEST_F( DezavBinders, AnAnchorThatWouldCarryTheCasterIsRefused ) {
    Start();
    const neid_t me = socket_->monster_neid;
    auto anchored = []( const entity_t *target ) {
        for ( int32_t i = 0; i < MArraySize( &target->parent_links ); i++ ) {
            if ( MARRAY_AT( &target->parent_links, entity_link_t, i ).type & LINK_ANCHOR ) {
                return true;
            }
        }
        return false;
    };
    Me()->element_mask = FIRE_BIT;
    Me()->energy = 50 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    // The caster itself, as a player types it.
    int32_t before = Lines();
    // select self makes the caster the target, which anchor refuses before making any link.
    ASSERT_EQ( "", Cast( "select self; set element( fire ); anchor( 10 ); wait( 10.0 )" ) );
    Step( 2 );
    EXPECT_EQ( "Error in 'anchor': can not anchor yourself.\nSpell stopped.\n", Shown( before ) );
    EXPECT_FALSE( anchored( Me() ) );
    // A wolf anchors the player's body; the player anchoring the wolf back
    // would close the loop.
    const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, 2.0f, 0.0f, 0.0f );
    ASSERT_GE( wolf, 0 );
    const neid_t wolf_neid = Neid( wolf );
    Of( wolf )->element_mask = FIRE_BIT;
    Of( wolf )->energy = 50 * UNIT;
    Of( wolf )->spirit = FULL_SPIRIT;
    // The wolf casts its own spell, anchoring the player's body to the wolf.
    vm_thread_context_sentient_t *thread = CastOn( wolf, "set element( fire ); anchor( 10 ); wait( 10.0 );" );
    ASSERT_NE( nullptr, thread );
    // The wolf's thread gets the player's body as its selection, through the wolf's own neid.
    SelectFor( thread, &wolf_neid, { me } );
    Step( 1 );
    ASSERT_TRUE( anchored( Me() ) ) << "the wolf did not anchor the player's body";
    Me()->energy = 50 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    before = Lines();
    // Anchoring the wolf back would make each carry the other; anchor must see the player's body
    // already anchored to the wolf and refuse.
    ASSERT_EQ( "", Cast( "set element( fire ); anchor( 10 ); wait( 10.0 )" ) );
    Select( { wolf } );
    Step( 2 );
    EXPECT_EQ( "Error in 'anchor': can not anchor an entity that carries you.\nSpell stopped.\n", Shown( before ) );
    EXPECT_FALSE( anchored( Of( wolf ) ) );
    // The game goes on, the wolf carrying the player.
    Step( 5 );
}

// A creature selected, then four chunks off (the outer ring of the player's
// context: loaded, within the spell's reach, but simulated by nobody): no
// flame can be made there, so fire does not catch it, and the spell goes on.
TEST_F( DezavBinders, ManifestingWaterOnlySpendsFireBurns ) {
    Start();
    struct Row {
        const char *line;
        bool far;
        bool burns;
        const char *fault;
    } rows[] = {
        { "set element( water ); manifest( 10 )", false, false, "water on a creature changes nothing but energy" },
        { "set element( fire ); manifest( 10 )", false, true, "fire sets the creature burning" },
        { "set element( fire ); manifest( 10 ); message text( \"on\" ); show message", true, false,
          "a creature nobody simulates does not catch fire" },
    };
    for ( const Row &r : rows ) {
        const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, 1.0f, 0.0f, 0.0f );
        ASSERT_GE( wolf, 0 );
        if ( r.far ) {
            // Cell (8, 4, 4) of the 9 x 9 x 9 context.
            Chunk3d *ring = socket_->active_context_p->chunks[ 8 + 9 * 4 + 81 * 4 ];
            ASSERT_NE( nullptr, ring ) << "the outer ring is loaded";
            neid_t moved = Neid( wolf );
            // The wolf is moved into that ring chunk. The assertion then checks that its neid now
            // points there.
            ASSERT_EQ( SUCCESS, ChunkMoveEntity( &moved, ring, false ) );
            ASSERT_EQ( ring, Neid( wolf ).chunk );
        }
        Me()->energy = 30 * UNIT;
        Me()->spirit = FULL_SPIRIT;
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( r.line ) );
        Select( { wolf } );
        Step( 1 );
        // Every row spends the same 10-unit share, whatever the element and wherever the target
        // is.
        EXPECT_EQ( 20 * UNIT, Me()->energy ) << r.fault << ": the tick's share is 10 units";
        EXPECT_EQ( r.burns, Of( wolf )->burning > 0 ) << r.fault;
        // A burning target has a child link to a flame entity; a null chunk in that neid means no
        // flame exists.
        EXPECT_EQ( r.burns, EntityFindChildLinkNeid( Of( wolf ) ).chunk != nullptr ) << r.fault << ": the flame";
        // Only the far row's line prints "on", so the text after two more ticks shows whether that
        // spell ran past manifest.
        Step( 2 );
        // Nothing stopped the spell: its line after the manifestation ran.
        EXPECT_EQ( r.far ? "on" : "", Shown( before ) ) << r.fault;
    }
}

TEST_F( DezavBinders, ManifestingIntoABinderGivesItWhatLeftTheCaster ) {
    Start();
    const int32_t binder = Spawn( 2, 1.0f, 0.0f, 0.0f );
    ASSERT_GE( binder, 0 );
    Of( binder )->element_mask = FIRE_BIT;
    // The binder starts empty so its energy afterwards is exactly what it received.
    Of( binder )->energy = 0;
    Me()->energy = 4 * UNIT;
    Me()->spirit = FULL_SPIRIT;
    // Asking for 4 units with only 4 available means less than the 10-unit share moves. The binder
    // must get exactly the 4 that left the caster.
    ASSERT_EQ( "", Cast( "set element( fire ); manifest( 4 )" ) );
    Select( { binder } );
    Step( 1 );
    EXPECT_EQ( 0, Me()->energy );
    EXPECT_EQ( 4 * UNIT, Of( binder )->energy ) << "the binder got the share's 10 units for the 4 that moved";
}

// --- Pushes ---------------------------------------------------------------------------------

class DezavPush : public DezavWorld {
  protected:
    // Spawns a wolf at the given x and z offset, with the fire bit, so fire pushes accept it.
    int32_t Target( float dx, float dz ) {
        const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, dx, 0.0f, dz );
        EXPECT_GE( wolf, 0 );
        Of( wolf )->element_mask = FIRE_BIT;
        return wolf;
    }
    // Sets the telekinesis flag that push requires and fills energy and spirit, so the only limits
    // are the charge and the target.
    void Ready( int32_t units ) {
        Me()->flags |= ENTITY_FLAG_ACTOR_TELEKINESIS;
        Me()->energy = units * UNIT;
        Me()->spirit = FULL_SPIRIT;
    }
    // Speed is the length of the push vector, the quantity compared when a charge is shared or
    // thrown back.
    static float Speed( const entity_t *e ) {
        return sqrtf( e->push[ 0 ] * e->push[ 0 ] + e->push[ 1 ] * e->push[ 1 ] + e->push[ 2 ] * e->push[ 2 ] );
    }
};

TEST_F( DezavPush, ThirtyUnitsChargeOnThreeTicksAndPushOnTheFourth ) {
    Start();
    const int32_t wolf = Target( 3.0f, 0.0f );
    Ready( 50 );
    ASSERT_EQ( "", Cast( "set element( fire ); push away( 30 ); wait( 10.0 )" ) );
    Select( { wolf } );
    // Each of the first three ticks charges 10 units and the target still has no push_ticks: 50 →
    // 40 → 30 → 20.
    for ( int32_t tick = 1; tick <= 3; tick++ ) {
        Step( 1 );
        EXPECT_EQ( ( 50 - 10 * tick ) * UNIT, Me()->energy ) << "tick " << tick << " charges 10 units";
        EXPECT_EQ( 0, Of( wolf )->push_ticks ) << "tick " << tick << " pushed before the charge was whole";
    }
    // The fourth tick releases the whole 30-unit charge with no further energy spent, so energy
    // stays at 20 units.
    Step( 1 );
    EXPECT_GT( Of( wolf )->push_ticks, 0 ) << "the fourth tick releases the charge";
    EXPECT_EQ( 20 * UNIT, Me()->energy );
}

TEST_F( DezavPush, TooLittleEnergyReleasesWhatWasChargedThenTiresOut ) {
    Start();
    const int32_t wolf = Target( 3.0f, 0.0f );
    Ready( 5 );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "set element( fire ); push away( 20 )" ) );
    Select( { wolf } );
    // The first tick charges the 5 units left. The next releases them before the spell stops with
    // the exhaustion refusal.
    Step( 2 );
    EXPECT_GT( Of( wolf )->push_ticks, 0 ) << "the 5 charged units were not released";
    EXPECT_EQ( "Error in 'push away': you are too exhausted.\nSpell stopped.\n", Shown( before ) );
}

TEST_F( DezavPush, TwoTargetsShareTheCharge ) {
    Start();
    const int32_t lone = Target( 3.0f, 0.0f );
    Ready( 50 );
    ASSERT_EQ( "", Cast( "set element( fire ); push away( 10 )" ) );
    Select( { lone } );
    Step( 2 );
    // A lone target hit by 10 units gives the reference speed.
    const float alone = Speed( Of( lone ) );
    ASSERT_GT( alone, 0.0f );
    // The two new wolves sit at the same distance as the lone one (3 blocks), so distance does not
    // change their speed.
    const int32_t a = Target( -3.0f, 0.0f );
    const int32_t b = Target( 0.0f, 3.0f );
    Ready( 50 );
    ASSERT_EQ( "", Cast( "set element( fire ); push away( 20 )" ) );
    Select( { a, b } );
    // Two ticks charge the 20 units and a third releases them, split as 10 per target.
    Step( 3 );
    EXPECT_FLOAT_EQ( alone, Speed( Of( a ) ) ) << "20 units on two targets must be 10 each";
    EXPECT_FLOAT_EQ( alone, Speed( Of( b ) ) );
}

TEST_F( DezavPush, ARootedTargetThrowsTheCaster ) {
    Start();
    const int32_t rooted = Target( 3.0f, 0.0f );
    Of( rooted )->flags |= ENTITY_FLAG_ROOTED;
    Ready( 50 );
    // Cleared so any push on the caster afterwards can only come from the rooted target.
    Me()->push_ticks = 0;
    ASSERT_EQ( "", Cast( "set element( fire ); push away( 10 )" ) );
    Select( { rooted } );
    // One tick charges, one releases. The rooted wolf keeps 0 push_ticks, and the push goes back
    // onto the caster instead.
    Step( 2 );
    EXPECT_EQ( 0, Of( rooted )->push_ticks ) << "a rooted target moved";
    EXPECT_GT( Speed( Me() ), 0.0f ) << "the caster was not thrown back";
}

TEST_F( DezavPush, WeightlessBodiesAreHarmless ) {
    Start();
    struct Row {
        bool caster_weightless;
        const char *fault;
    } rows[] = {
        { false, "a weightless target gets nothing" },
        { true, "two weightless bodies must not divide 0 by 0" },
    };
    for ( const Row &r : rows ) {
        const int32_t weightless = Target( 0.0f, 3.0f );
        // The caster's mass is saved so the weightless row can zero it and the next row gets it
        // back.
        const float mass = Me()->matters.mass;
        Ready( 50 );
        ASSERT_EQ( "", Cast( "set element( fire ); push away( 10 )" ) );
        Select( { weightless } );
        // The charging tick settles the new body (its record is made again
        // when it joins the stable list); the masses are taken off after it.
        Step( 1 );
        Of( weightless )->matters.mass = 0.0f;
        if ( r.caster_weightless ) {
            Me()->matters.mass = 0.0f;
        }
        // This step releases the charge with the zero masses in place; the caster's mass is
        // restored right after.
        Step( 1 );
        Me()->matters.mass = mass;
        EXPECT_EQ( 0, Of( weightless )->push_ticks ) << r.fault;
        // Only one 10-unit tick was charged, from 50 units.
        EXPECT_EQ( 40 * UNIT, Me()->energy ) << r.fault << ": the charge is spent all the same";
    }
}

TEST_F( DezavPush, PushingWithoutTelekinesisOrElementIsRefused ) {
    Start();
    const int32_t wolf = Target( 3.0f, 0.0f );
    struct Row {
        const char *line;
        bool telekinesis;
        const char *shown;
    } rows[] = {
        { "push away( 10 )", true, "Error in 'push away': no element selected.\nSpell stopped.\n" },
        { "set element( fire ); pull( 10 )", false, "Error in 'pull': you can not push.\nSpell stopped.\n" },
        { "set element( water ); push in front( 10 )", true,
          "Error in 'push in front': the 'wolf' can't be pushed because it has no element 'water'.\n"
          "Spell stopped.\n" },
    };
    for ( const Row &r : rows ) {
        // Each row refills energy, spirit and telekinesis. The second row then takes telekinesis
        // away to reach the "can not push" refusal.
        Ready( 50 );
        if ( !r.telekinesis ) {
            Me()->flags &= ~ENTITY_FLAG_ACTOR_TELEKINESIS;
        }
        const int32_t before = Lines();
        ASSERT_EQ( "", Cast( r.line ) );
        Select( { wolf } );
        // Three ticks give every spell time to reach its refusal.
        Step( 3 );
        EXPECT_EQ( r.shown, Shown( before ) ) << r.line;
    }
}

// --- Flags, activation, possession ----------------------------------------------------------

TEST_F( Dezav, AugmentLeavesWhatItCanNotChangeUnchanged ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, -1.0f, 0.0f, 0.0f );
    // The wolf's symbol count is taken now to detect whether a later sentient augment configures
    // its parser a second time.
    const int32_t wolf_symbols = SymbolTableCount( &Of( wolf )->parser.symbol_table );
    int32_t self = -1;
    // Inserts a handle for the player's own body so it can be selected like any other entity.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &socket_->monster_neid, &self ) );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "augment( no entity flag )" ) );
    Select( { stone } );
    Step( 1 );
    EXPECT_FALSE( Of( stone )->flags & ENTITY_FLAG_SENTIENT ) << "no entity flag made something sentient";
    ASSERT_EQ( "", Cast( "augment( sentient )" ) );
    // The player's body and the wolf are both sentient already. Augmenting them must show nothing
    // and change neither.
    Select( { self, wolf } );
    Step( 1 );
    EXPECT_EQ( "", Shown( before ) );
    EXPECT_TRUE( Me()->flags & ENTITY_FLAG_INTERACTIVE ) << "the player's body must stay the player's";
    EXPECT_EQ( wolf_symbols, SymbolTableCount( &Of( wolf )->parser.symbol_table ) )
        << "a sentient wolf was set up again";
    ASSERT_EQ( "", Cast( "augment( sentient )" ) );
    Select( { stone } );
    Step( 1 );
    EXPECT_TRUE( Of( stone )->flags & ENTITY_FLAG_SENTIENT ) << "augment made nothing sentient";
}

TEST_F( Dezav, ACreatureDiminishingItselfEndsCleanly ) {
    Start();
    const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, 2.0f, 0.0f, 0.0f );
    const int32_t other = Spawn( ENTITY_TYPE_WOLF, -2.0f, 0.0f, 0.0f );
    const neid_t wolf_neid = Neid( wolf );
    // The wolf's spell first removes sentient from every selected entity. Its own loss must not
    // cut the walk short.
    vm_thread_context_sentient_t *thread = CastOn( wolf, "diminish( sentient ); set element( fire );" );
    ASSERT_NE( nullptr, thread );
    // The caster is selected first, so the second wolf is only reached after the caster has
    // stopped being sentient.
    SelectFor( thread, &wolf_neid, { Neid( wolf ), Neid( other ) } );
    Step( 2 );
    // The next assertion proves the second wolf lost the flag as well.
    EXPECT_FALSE( Of( wolf )->flags & ENTITY_FLAG_SENTIENT ) << "the caster did not change";
    EXPECT_FALSE( Of( other )->flags & ENTITY_FLAG_SENTIENT ) << "the caster changed before the walk was over";
}

TEST_F( Dezav, ActivatingTwiceIsAQuietRefusal ) {
    Start();
    int32_t self = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &socket_->monster_neid, &self ) );
    MString error;
    MStringInit( &error );
    parser_t scratch;
    parser_tInit( &scratch );
    parser_tCreate( &scratch );
    // The scratch parser is set up as an entity parser so the guard script compiles into the
    // body's parser with the entity library.
    EntityScriptsConfigureParser( &scratch, 0 );
    int32_t entry = 0;
    const char *guard = "script guard() { wait( 1.0 ); }";
    // The guard script is appended to the player body's own parser, which is where activate looks
    // up "guard".
    ASSERT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &Me()->parser, &scratch, guard,
                                      (int32_t)strlen( guard ), "guard", 0, &entry, &server.manifest, &error ) );
    parser_tDestroy( &scratch );
    ASSERT_EQ( "", std::string( MStringText( &error ) ) );
    MStringDestroy( &error );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "activate( \"guard\" )" ) );
    Select( { self } );
    Step( 1 );
    EXPECT_EQ( "", Shown( before ) );
    // activate puts the script into event handler slot 1; -1 there means an empty slot.
    EXPECT_NE( -1, Me()->event_handlers[ 1 ] ) << "slot 1 did not take the script";
    const int32_t again = Lines();
    ASSERT_EQ( "", Cast( "activate( \"guard\" )" ) );
    Select( { self } );
    Step( 1 );
    // Activating an active script prints one line without "Spell stopped.", so the spell is not
    // stopped.
    EXPECT_EQ( "Script 'guard' is already activated.\n", Shown( again ) );
    const int32_t off = Lines();
    ASSERT_EQ( "", Cast( "deactivate( \"guard\" )" ) );
    Select( { self } );
    Step( 1 );
    EXPECT_EQ( "", Shown( off ) );
    EXPECT_EQ( -1, Me()->event_handlers[ 1 ] );
    ASSERT_EQ( "", Cast( "deactivate( \"guard\" )" ) );
    Select( { self } );
    Step( 1 );
    // Deactivating twice gives the same kind of quiet refusal. Both outputs are read from the same
    // mark, and the first deactivation printed nothing.
    EXPECT_EQ( "Script 'guard' is not activated.\n", Shown( off ) );
}

TEST_F( Dezav, PossessionIsAPlayersOwn ) {
    Start();
    const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, 2.0f, 0.0f, 0.0f );
    const int32_t stone = Spawn( 31, -2.0f, 0.0f, 0.0f );
    const neid_t wolf_neid = Neid( wolf );
    // The player's current body is kept to check it is still the one driven after the wolf's
    // spell.
    const entity_t *body = Me();
    // A creature's enchantment can not take the player's body away.
    vm_thread_context_sentient_t *thread = CastOn( wolf, "possess;" );
    ASSERT_NE( nullptr, thread );
    int32_t self_for_wolf = -1;
    // The wolf gets a handle to itself so its thread can select itself as the target.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &wolf_neid, &wolf_neid, &self_for_wolf ) );
    SelectFor( thread, &wolf_neid, { wolf_neid } );
    Step( 2 );
    // A creature's possess on itself must neither move the player nor make the wolf interactive.
    EXPECT_EQ( body, Me() ) << "a creature's spell swapped the player's body";
    EXPECT_FALSE( Of( wolf )->flags & ENTITY_FLAG_INTERACTIVE );
    const int32_t before = Lines();
    ASSERT_EQ( "", Cast( "possess" ) );
    Select( { stone } );
    Step( 1 );
    EXPECT_EQ( "Error in 'possess': can not possess a non-sentient being.\nSpell stopped.\n", Shown( before ) );
    ASSERT_EQ( "", Cast( "possess" ) );
    Select( { wolf } );
    Step( 2 );
    // Only the player's own possess makes the wolf the interactive body.
    EXPECT_TRUE( Of( wolf )->flags & ENTITY_FLAG_INTERACTIVE ) << "the player's own possess did not take the wolf";
}

// A player casting possess leaves the old body's hand spell, path and
// examined entity with the old body: the new body's hand holds what that body
// holds (an apple), the path's handle goes back to the old body, and popping
// the path in the new body finds it empty.
TEST_F( Dezav, APossessedBodyStartsWithItsOwnHandsAndNoPath ) {
    Start();
    const neid_t first_body = socket_->monster_neid;
    const int32_t stone = Spawn( 31, -2.0f, 0.0f, 0.0f );
    const int32_t human = Spawn( ENTITY_TYPE_HUMAN, 2.0f, 0.0f, 0.0f );
    const int32_t apple = Spawn( 3, 2.0f, 0.0f, 1.0f );
    ASSERT_GE( stone, 0 );
    ASSERT_GE( human, 0 );
    ASSERT_GE( apple, 0 );
    const neid_t human_neid = Neid( human );
    const neid_t apple_neid = Neid( apple );
    // The simulation thread is pointed at the human's neighbourhood, so the hold link can be
    // created between the human and the apple outside a normal tick.
    ServerGetNeighbourhoodByUcid( &human_neid.chunk->ucid, server.simulation_thread.neighbourhood );
    server.simulation_thread.center = human_neid.chunk;
    ASSERT_EQ( SUCCESS,
               EntityLinkCreateBetween( &server.simulation_thread, &human_neid, &apple_neid, LINK_HOLD, HAND_RIGHT ) );
    // Possession needs a sentient target, so the human is augmented only if its type does not
    // already have the flag.
    if ( !( Of( human )->flags & ENTITY_FLAG_SENTIENT ) ) {
        ASSERT_EQ( "", Cast( "augment( sentient )" ) );
        Select( { human } );
        Step( 1 );
        ASSERT_TRUE( Of( human )->flags & ENTITY_FLAG_SENTIENT );
    }
    // The player's right hand holds a spell; a path leads into the stone.
    int32_t before = Lines();
    ASSERT_EQ( "", Cast( "prepare_spell( right hand, \"hello\" )" ) );
    Step( 1 );
    ASSERT_EQ( "", Shown( before ) );
    ASSERT_EQ( std::string( "hello" ), MStringText( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) );
    ASSERT_EQ( "", Cast( "push_path( 0 )" ) );
    Select( { stone } );
    Step( 1 );
    // push_path on the stone leaves one handle in path level 0.
    ASSERT_EQ( 1, MArraySize( &socket_->handle_ids[ 0 ] ) );
    // A main action of the left hand, and the stone examined.
    ASSERT_EQ( "", Cast( "set_main_action( left hand, dig action ); player set number( \"examined handle\", 0 )" ) );
    Step( 1 );
    ASSERT_EQ( ACTION_DIG, socket_->custom_action_left );
    // The count of handles for the stone under the first body includes the path's handle;
    // possession must give exactly that one back.
    const int32_t with_path = HandleCount( first_body, stone );
    ASSERT_GE( with_path, 1 );
    ASSERT_EQ( "", Cast( "possess" ) );
    Select( { human } );
    // The possession, then passes with the new body's hand line.
    Step( 3 );
    // The first body must no longer be interactive. A missing human entity is also accepted here.
    ASSERT_TRUE( Of( human ) == nullptr || !( NeidToEcCore( &first_body )->flags & ENTITY_FLAG_INTERACTIVE ) );
    ASSERT_TRUE( NeidToEcCore( &socket_->monster_neid )->flags & ENTITY_FLAG_INTERACTIVE );
    ASSERT_EQ( ENTITY_TYPE_HUMAN, Me()->type );
    ASSERT_NE( NeidToEcCore( &first_body ), Me() ) << "the player still drives the first body";
    EXPECT_EQ( "", std::string( MStringText( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) ) )
        << "the old body's spell is in the new body's hand";
    EXPECT_EQ( -1, socket_->hand_spell_icon[ HAND_RIGHT - 1 ] );
    EXPECT_EQ( 0, MArraySize( &socket_->handle_ids[ 0 ] ) );
    EXPECT_EQ( with_path - 1, HandleCount( first_body, stone ) ) << "the path's handle was not given back";
    EXPECT_EQ( ACTION_NONE, socket_->custom_action_left ) << "the old body's main action";
    MString name;
    MStringInit( &name );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, "examined handle" ) );
    int32_t examined = 0;
    MString refusal;
    MStringInit( &refusal );
    ASSERT_EQ( SUCCESS, InteractiveSocketGetNumberVariable( socket_, &name, &examined, &refusal ) );
    // -1 means the examined handle was reset, since its number belonged to the old body's handles.
    EXPECT_EQ( -1, examined ) << "the examined handle is a number of the old body's";
    MStringDestroy( &refusal );
    MStringDestroy( &name );
    before = Lines();
    ASSERT_EQ( "", Cast( "pop_path( 0, 1 )" ) );
    Step( 1 );
    // Path level 0 is empty in the new body, so popping one level is out of bounds.
    EXPECT_NE( std::string::npos, Shown( before ).find( "number of levels to pop out of bounds: '1'" ) )
        << Shown( before );
    // However a spell came to a hand that holds something, the hand line and
    // the hotbar do not stop on it: the item wins.
    ASSERT_EQ( SUCCESS, MStringCopyChars( &socket_->hand_spell[ HAND_RIGHT - 1 ], "hello" ) );
    Step( 2 );
    EXPECT_EQ( "", std::string( MStringText( &socket_->hand_spell[ HAND_RIGHT - 1 ] ) ) );
}

// A creature a player drives acts by the player's commands alone: the wolf's
// own main procedure (which bites the nearest creature in reach) waits while
// the player is the wolf, so the player's former body beside it stays
// unhurt; once the player goes back, the procedure goes on and bites again.
TEST_F( Dezav, APossessedCreaturesMainProcedureWaitsUntilItIsReleased ) {
    Start();
    const neid_t first_body = socket_->monster_neid;
    const int32_t wolf = Spawn( ENTITY_TYPE_WOLF, 1.0f, 0.0f, 0.0f );
    ASSERT_GE( wolf, 0 );
    neid_t wolf_neid = Neid( wolf );
    bool started = false;
    // Starts the wolf's own main procedure before the player takes it over.
    ASSERT_EQ( SUCCESS, EntityStartMainProcedure( Of( wolf ), &wolf_neid, &started ) );
    ASSERT_TRUE( started );
    ASSERT_EQ( "", Cast( "possess" ) );
    Select( { wolf } );
    Step( 2 );
    ASSERT_EQ( ENTITY_TYPE_WOLF, Me()->type ) << "the player is not the wolf";
    // Damage of the player's former body is read after the possession, as the baseline for both
    // checks below.
    const uint16_t unhurt = NeidToEcCore( &first_body )->damaged;
    Step( 200 );
    EXPECT_EQ( unhurt, NeidToEcCore( &first_body )->damaged ) << "the wolf bit on its own while the player drove it";
    // Back to the first body: the wolf's procedure goes on.
    ASSERT_EQ( "", Cast( "possess" ) );
    // Me() is now the wolf, so the player's thread is selected through the wolf's neid with the
    // first body as its target.
    SelectFor( Spell(), &socket_->monster_neid, { first_body } );
    Step( 2 );
    ASSERT_EQ( NeidToEcCore( &first_body ), Me() ) << "the player did not come back";
    ASSERT_EQ( ENTITY_TYPE_HUMAN, Me()->type );
    Step( 200 );
    // Once released, the wolf's procedure must go on and hurt the former body beside it.
    EXPECT_GT( NeidToEcCore( &first_body )->damaged, unhurt ) << "the released wolf's procedure did not go on";
}

// --- Learning -------------------------------------------------------------------------------

// Learning checks skills, which needs the tree built against the entity
// instruction set (the test world builds it without one).
class DezavLearn : public DezavWorld {
  protected:
    void SetUp() override {
        DezavWorld::SetUp();
        // The tree from DezavWorld is destroyed and built again against the entity instruction
        // set, so learn can look up each instruction's skill.
        SkillTreeDestroy( &server.skill_tree );
        SkillTreeInit( &server.skill_tree );
        ASSERT_EQ( SUCCESS, SkillTreeCreate( &server.skill_tree, EntityScriptsInstructionSet() ) );
    }

    // Compiles text into a parser behind the entity library. "" when it
    // compiled.
    std::string CompileInto( parser_t *target, const char *text ) {
        // A fresh scratch parser per call, configured as an entity parser and destroyed before
        // returning.
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        EntityScriptsConfigureParser( &scratch, 0 );
        MString error;
        MStringInit( &error );
        int32_t entry = 0;
        EXPECT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), target, &scratch, text, (int32_t)strlen( text ),
                                          "learn test", 0, &entry, &server.manifest, &error ) );
        parser_tDestroy( &scratch );
        // The error text is copied into a std::string before the MString is destroyed.
        const std::string shown = MStringText( &error );
        MStringDestroy( &error );
        return shown;
    }

    // A book whose written spells are the text.
    int32_t Book( const char *text ) {
        // Type 29 spawned one block away serves as the book.
        const int32_t book = Spawn( 29, 1.0f, 0.0f, 0.0f );
        EXPECT_GE( book, 0 );
        const neid_t neid = Neid( book );
        // The flag is added only when the type lacks it, which adds the written_spells parser the
        // compile below writes into.
        if ( !( Of( book )->flags & ENTITY_FLAG_HAS_WRITTEN_SPELLS ) ) {
            EXPECT_EQ( SUCCESS, EntityModifyAddFlag( ENTITY_FLAG_HAS_WRITTEN_SPELLS, &neid ) );
        }
        EXPECT_EQ( "", CompileInto( Of( book )->written_spells, text ) );
        return book;
    }

    // "wait" is an Invocation instruction: the caster gets that skill whole.
    void CanWait() {
        bool found = false;
        // Gives the whole Invocation skill so a spell using wait passes the learn skill check.
        EntityAddSkillFullRangeDirect( Me(), "Invocation", &found );
        ASSERT_TRUE( found );
    }

    std::string Learn( int32_t source, const char *name ) {
        const int32_t before = Lines();
        const std::string line = std::string( "learn( \"" ) + name + "\" )";
        // Each call casts a new learn spell on the given source and returns only what that one
        // tick printed.
        EXPECT_EQ( "", Cast( line.c_str() ) );
        Select( { source } );
        Step( 1 );
        return Shown( before );
    }
};

TEST_F( DezavLearn, ASpellFromABookBecomesTheCastersOwn ) {
    Start();
    CanWait();
    const int32_t book = Book( "script ember() { wait( 0.1 ); }" );
    EXPECT_EQ( "", Learn( book, "ember" ) );
    // A learned spell becomes a function symbol in the caster's own parser.
    EXPECT_NE( nullptr, SymbolTableFindFunctionSymbol( &Me()->parser.symbol_table, MSTRING_LITERAL( "ember" ) ) );
    const int32_t before = Lines();
    EXPECT_EQ( "", Cast( "ember" ) ) << "the learned spell can not be cast";
    Step( 1 );
    EXPECT_EQ( "", Shown( before ) );
}

TEST_F( DezavLearn, RefusalsNameWhatIsMissing ) {
    Start();
    CanWait();
    const int32_t book =
        Book( "script kindle() { wait( 0.1 ); } script seek() { select self; } script blaze() { kindle; }" );
    // The caster already knows a kindle of its own, so learning kindle, or blaze which calls it,
    // must be refused.
    ASSERT_EQ( "", CompileInto( &Me()->parser, "script kindle() { wait( 0.2 ); }" ) );
    // Symbol and code sizes are taken before the refusals; none of them may change the caster's
    // scripts.
    const int32_t symbols = Symbols( socket_ );
    const int32_t code = Code( socket_ );
    // seek uses select self, which needs Focus II. The caster only has Focus at level I, so the
    // refusal names that level.
    EXPECT_EQ( "Error in 'learn': missing skill: Focus II (only at level I).\nSpell stopped.\n", Learn( book, "seek" ) )
        << "a Focus I caster and a Focus II spell";
    EXPECT_EQ( "Error in 'learn': you already know this spell: 'kindle'.\nSpell stopped.\n", Learn( book, "kindle" ) );
    EXPECT_EQ( "Error in 'learn': you already know this spell: 'kindle'.\nSpell stopped.\n", Learn( book, "blaze" ) )
        << "a spell whose callee the caster knows";
    EXPECT_EQ( "Error in 'learn': 'absent' not found.\nSpell stopped.\n", Learn( book, "absent" ) );
    EXPECT_EQ( symbols, Symbols( socket_ ) ) << "a refused learn changed the caster's scripts";
    EXPECT_EQ( code, Code( socket_ ) );
    MArray *words = &Me()->skill_set.words;
    for ( int32_t i = 0; i < MArraySize( words ); i++ ) {
        // Clearing every skill word leaves the caster with no Focus at all, so the refusal no
        // longer names a level.
        MARRAY_AT( words, uint64_t, i ) = 0;
    }
    EXPECT_EQ( "Error in 'learn': missing skill: Focus II.\nSpell stopped.\n", Learn( book, "seek" ) )
        << "a caster without Focus";
}

TEST_F( DezavLearn, OnlyEntitiesWithSpellsTeach ) {
    Start();
    const int32_t stone = Spawn( 31, 1.0f, 0.0f, 0.0f );
    int32_t self = -1;
    // A handle to the player's own body, selected as the source in the second refusal.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &socket_->monster_neid, &self ) );
    // A stone has no written spells, so learn refuses before looking up the name.
    EXPECT_EQ( "Error in 'learn': the active entity has no spells.\nSpell stopped.\n", Learn( stone, "x" ) );
    EXPECT_EQ( "Error in 'learn': can not learn your own spell.\nSpell stopped.\n", Learn( self, "x" ) );
}

}  // namespace
