// The simulation context: the action filter and the sorted, merging list of
// post-processing orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s_entity.h"
#include "s_interactive_socket.h"
#include "s_sim_thread.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

TEST( PostProcessing, ActionFilter ) {
    struct Row {
        const char *fault;
        int32_t action;
        int32_t expected;
    };
    const std::vector<Row> rows = {
        { "an update alone", ENTITY_STATE_UPDATED, ENTITY_STATE_UPDATED },
        { "the registration marker is not an action", ENTITY_STATE_UPDATED | ENTITY_STATE_TO_REGISTER,
          ENTITY_STATE_UPDATED },
        { "removal beats everything", ENTITY_STATE_REMOVE | ENTITY_STATE_UPDATED | ENTITY_STATE_TELEPORT,
          ENTITY_STATE_REMOVE },
        { "removal beats a change to stable", ENTITY_STATE_REMOVE | ENTITY_STATE_CHANGE_TO_STABLE,
          ENTITY_STATE_REMOVE },
        { "a change to stable alone", ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_TO_REGISTER,
          ENTITY_STATE_CHANGE_TO_STABLE },
        { "damage's update beats a change to stable (not a fatal assertion)",
          ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_UPDATED, ENTITY_STATE_UPDATED },
        { "a chunk change beats a change to stable", ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_MUST_CHANGE_CHUNK,
          ENTITY_STATE_MUST_CHANGE_CHUNK },
        { "a teleport beats a chunk change (not a fatal assertion)",
          ENTITY_STATE_TELEPORT | ENTITY_STATE_MUST_CHANGE_CHUNK, ENTITY_STATE_TELEPORT },
        { "both combinations at once", ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_TELEPORT |
          ENTITY_STATE_MUST_CHANGE_CHUNK | ENTITY_STATE_TO_REGISTER, ENTITY_STATE_TELEPORT },
        { "a possession beats a chunk change", ENTITY_STATE_POSSESS | ENTITY_STATE_MUST_CHANGE_CHUNK,
          ENTITY_STATE_POSSESS },
        { "a teleport beats a possession", ENTITY_STATE_POSSESS | ENTITY_STATE_TELEPORT, ENTITY_STATE_TELEPORT },
        { "a chunk change beats an update", ENTITY_STATE_MUST_CHANGE_CHUNK | ENTITY_STATE_UPDATED,
          ENTITY_STATE_MUST_CHANGE_CHUNK },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.expected, ChunkPostProcessActionFilter( row.action ) ) << row.fault;
    }
}

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// A mask that is empty once the registration marker is dropped counts as a broken invariant, and
// so does the value 128; the filter is expected to abort on both.
TEST( PostProcessingDeathTest, NothingToFilterIsABrokenInvariant ) {
    TestCoreUp();
    // An empty pattern matches any death message, so only the abort itself is checked.
    EXPECT_DEATH( ChunkPostProcessActionFilter( ENTITY_STATE_TO_REGISTER ), "" );
    EXPECT_DEATH( ChunkPostProcessActionFilter( 128 ), "" );
}

// Exercises the order list through SimulationThreadQueueOrder alone, with no world; the chunk
// records are only compared by address and never read.
class OrderListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestCoreUp();
        SimulationThreadInit( &thread_ );
        ASSERT_EQ( SUCCESS, SimulationThreadCreate( &thread_ ) );
        // Two chunk records at known relative addresses.
        low_ = &chunks_[ 0 ];
        high_ = &chunks_[ 1 ];
    }
    // Each test gets a freshly created thread, and it is destroyed again here so that no orders
    // carry over between tests.
    void TearDown() override { SimulationThreadDestroy( &thread_ ); }

    // Builds a neid from chunk, index and list and queues it; a null target and an is_idx of -1
    // mean none given. Returns the merged flag, which the tests expect to be true only when an
    // order for that same entity was already queued.
    bool Queue( Chunk3d *chunk, int32_t idx, uint8_t list, const ucid_t *target = nullptr, int32_t is_idx = -1 ) {
        neid_t neid = { chunk, idx, list };
        bool merged = false;
        EXPECT_EQ( SUCCESS, SimulationThreadQueueOrder( &thread_, &neid, target, is_idx, &merged ) );
        return merged;
    }

    // Renders the orders in storage order as tokens such as "Lv3": L for low_ and H for any other
    // chunk, then s for a nonzero list and v otherwise, then the entity index.
    std::string Listing() {
        std::string text;
        for ( int32_t i = 0; i < MArraySize( &thread_.post_processing_orders ); i++ ) {
            const post_processing_order_t &o = MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, i );
            text += ( o.neid.chunk == low_ ? "L" : "H" ) + std::string( o.neid.list ? "s" : "v" ) +
                    std::to_string( o.neid.entity_idx ) + " ";
        }
        return text;
    }

    simulation_thread_t thread_;
    // Two elements of one array, so the first has the lower address; the sort test relies on this
    // to expect every L order before every H order.
    Chunk3d chunks_[ 2 ];
    Chunk3d *low_;
    Chunk3d *high_;
};

TEST_F( OrderListTest, SortedByChunkListAndIndex ) {
    // Applied from the last down: stable 2, volatile 7, volatile 3.
    EXPECT_FALSE( Queue( low_, 7, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 3, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 2, NEID_LIST_STABLE ) );
    // Within one chunk, volatile orders come before stable ones, each list ascending by index,
    // whatever the insertion order was.
    EXPECT_EQ( "Lv3 Lv7 Ls2 ", Listing() ) << "volatile before stable, by index";

    EXPECT_FALSE( Queue( high_, 0, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 9, NEID_LIST_STABLE ) );
    EXPECT_FALSE( Queue( low_, 0, NEID_LIST_VOLATILE ) );
    // Each of the three new orders lands in its sorted slot: the high chunk's order goes after
    // every order of the low chunk, even its stable ones.
    EXPECT_EQ( "Lv0 Lv3 Lv7 Ls2 Ls9 Hv0 ", Listing() ) << "chunk records by address first";
}

TEST_F( OrderListTest, RepeatedRegistrationsMerge ) {
    const ucid_t first = { 1, 2, 3, 0 };
    const ucid_t second = { 4, 5, 6, 0 };
    EXPECT_FALSE( Queue( low_, 5, NEID_LIST_VOLATILE, &first ) );
    // Index 5 in the stable list is a distinct entity, so it gets its own order and no merge is
    // reported.
    EXPECT_FALSE( Queue( low_, 5, NEID_LIST_STABLE ) ) << "the same index in the other list is another entity";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE ) ) << "one order per entity";
    // The merge added nothing: one volatile and one stable order remain.
    ASSERT_EQ( 2, MArraySize( &thread_.post_processing_orders ) );
    // Element 0 is the volatile order, because volatile sorts first; the later merges add no
    // element, and this pointer is read again after them.
    const post_processing_order_t *o = &MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 0 );
    EXPECT_TRUE( UcidIsEqual( &first, &o->target ) ) << "a registration without target keeps the stored one";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE, &second ) );
    EXPECT_TRUE( UcidIsEqual( &second, &o->target ) ) << "a registration with a target replaces it";
    // No connection has been given to this order yet, so is_idx still holds -1.
    EXPECT_EQ( -1, o->is_idx );
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE, nullptr, 2 ) );
    EXPECT_EQ( 2, o->is_idx ) << "a possession's connection replaces none";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE ) );
    EXPECT_EQ( 2, o->is_idx ) << "and is not lost to a later plain registration";

    const post_processing_order_t *s = &MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 1 );
    const ucid_t none = { -1, -1, -1, -1 };
    // The stable order was queued without a target, so its target holds all -1 components.
    EXPECT_TRUE( UcidIsEqual( &none, &s->target ) ) << "no target given: {-1, -1, -1, -1}";
}

// --- Registration and application on the world ------------------------------------

class PostProcessingTest : public TestEntityWorld {
  protected:
    // Builds a world with a leaf chunk at (100, 20, 100) and a playing socket on it, used as the
    // parent connection. The tick is set to 4242 so that the stamping done at registration can be
    // seen.
    void SetUp() override {
        TestEntityWorld::SetUp();
        SimulationThreadInit( &thread_ );
        ASSERT_EQ( SUCCESS, SimulationThreadCreate( &thread_ ) );
        chunk_ = Leaf( 100, 20, 100 );
        ASSERT_NE( nullptr, chunk_ );
        socket_ = Play( 0, chunk_->ucid, { chunk_ } );
        thread_.parent_is = socket_;
        world()->tick = 4242;
    }
    void TearDown() override {
        SimulationThreadDestroy( &thread_ );
        TestEntityWorld::TearDown();
    }

    // Passes both the neid and the entity it resolves to; a null target means none given.
    int32_t Register( const neid_t &neid, int32_t action, const ucid_t *target = nullptr ) {
        return SimulationThreadRegisterForPostProcessing( &thread_, &neid, E( neid ), action, target );
    }
    int32_t Orders() { return MArraySize( &thread_.post_processing_orders ); }
    // Reads the i-th entity pointer from chunk_'s stable or volatile list.
    entity_t *At( uint8_t list, int32_t i ) {
        const MArray *entities =
            list == NEID_LIST_STABLE ? &chunk_->persistent.stable_entities : &chunk_->persistent.volatile_entities;
        return MARRAY_AT( entities, entity_t *, i );
    }

    simulation_thread_t thread_;
    Chunk3d *chunk_ = nullptr;
    InteractiveSocket *socket_ = nullptr;
};

TEST_F( PostProcessingTest, AppliedFromTheLastOrderDown ) {
    std::vector<entity_t *> v;
    for ( int i = 0; i < 8; i++ ) {
        // Bare appends to the given list, so the volatile entities take indices 0 to 7 in order,
        // and the stable ones 0 to 2.
        v.push_back( E( Bare( chunk_, NEID_LIST_VOLATILE, 4 ) ) );
    }
    std::vector<entity_t *> s;
    for ( int i = 0; i < 3; i++ ) {
        s.push_back( E( Bare( chunk_, NEID_LIST_STABLE, 4 ) ) );
    }
    // The three registrations are made out of order; the queue sorts them, and application then
    // runs stable 2, volatile 7, volatile 3.
    ASSERT_EQ( SUCCESS, Register( { chunk_, 3, NEID_LIST_VOLATILE }, ENTITY_STATE_REMOVE ) );
    ASSERT_EQ( SUCCESS, Register( { chunk_, 2, NEID_LIST_STABLE }, ENTITY_STATE_UPDATED ) );
    ASSERT_EQ( SUCCESS, Register( { chunk_, 7, NEID_LIST_VOLATILE }, ENTITY_STATE_REMOVE ) );
    // s[2] is the entity behind stable index 2.
    EXPECT_EQ( 4242, s[ 2 ]->last_move_tick ) << "registration stamps the tick";
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    // Applying the orders empties the list.
    EXPECT_EQ( 0, Orders() );
    // Stable 2 first: to the end of the volatile list (index 8); then volatile 7
    // (the former stable 2 fills its slot), then volatile 3 (filled again by
    // the last, the former stable 2). Any other order removes the wrong
    // entities or reaches past the list.
    ASSERT_EQ( 7, MArraySize( &chunk_->persistent.volatile_entities ) );
    ASSERT_EQ( 2, MArraySize( &chunk_->persistent.stable_entities ) );
    // Trace: moving stable 2 gives 9 volatile and 2 stable entries. Removing volatile 7 moves the
    // entry at 8 into slot 7, leaving 8 entries, and removing volatile 3 moves the entry at 7 into
    // slot 3, leaving 7.
    const std::vector<entity_t *> expected = { v[ 0 ], v[ 1 ], v[ 2 ], s[ 2 ], v[ 4 ], v[ 5 ], v[ 6 ] };
    for ( int i = 0; i < 7; i++ ) {
        EXPECT_EQ( expected[ i ], At( NEID_LIST_VOLATILE, i ) ) << "volatile " << i;
    }
    // Applying the orders also clears the entity's state mask.
    EXPECT_EQ( 0, s[ 2 ]->latest_state_modification ) << "reset when applied";
}

TEST_F( PostProcessingTest, RegistrationRules ) {
    const neid_t a = Bare( chunk_, NEID_LIST_VOLATILE, 4 );
    const neid_t b = Bare( chunk_, NEID_LIST_VOLATILE, 4 );
    const neid_t c = Bare( chunk_, NEID_LIST_VOLATILE, 4 );

    // Action 0 queues only what the entity's own step marked.
    ASSERT_EQ( SUCCESS, Register( a, 0 ) );
    // With action 0 and nothing marked on the entity, no order is queued.
    EXPECT_EQ( 0, Orders() ) << "nothing marked: nothing queued";
    EXPECT_EQ( 0, E( a )->last_move_tick ) << "and no stamp";
    // This simulates the entity's own step marking itself for a rest and for registration.
    E( a )->latest_state_modification = ENTITY_STATE_CHANGE_TO_STABLE | ENTITY_STATE_TO_REGISTER;
    ASSERT_EQ( SUCCESS, Register( a, 0 ) );
    EXPECT_EQ( 1, Orders() );
    // The filter drops the marker and keeps only the change to stable.
    EXPECT_EQ( ENTITY_STATE_CHANGE_TO_STABLE, E( a )->latest_state_modification ) << "the marker is cleared";

    // Updated, then removed: one order, removal wins.
    ASSERT_EQ( SUCCESS, Register( b, ENTITY_STATE_UPDATED ) );
    // The second registration merges into b's order and the filter settles on removal, so only a
    // and b have orders.
    ASSERT_EQ( SUCCESS, Register( b, ENTITY_STATE_REMOVE ) );
    EXPECT_EQ( 2, Orders() );
    EXPECT_EQ( ENTITY_STATE_REMOVE, E( b )->latest_state_modification );

    // A teleport after a chunk change: the teleport is kept, no assertion.
    // Its column lies outside the world's 256 x 256, so that applying it
    // leaves the entity where it is.
    const ucid_t there = { 101, 20, 100, 0 };
    const ucid_t far = { 300, 7, 7, 0 };
    ASSERT_EQ( SUCCESS, Register( c, ENTITY_STATE_MUST_CHANGE_CHUNK, &there ) );
    ASSERT_EQ( SUCCESS, Register( c, ENTITY_STATE_TELEPORT, &far ) );
    EXPECT_EQ( ENTITY_STATE_TELEPORT, E( c )->latest_state_modification );
    // a, b and c were appended in that order, so c has the highest index and its order sorts
    // third.
    const post_processing_order_t &order = MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 2 );
    EXPECT_TRUE( UcidIsEqual( &far, &order.target ) ) << "the later target replaces the earlier";
    ASSERT_EQ( SUCCESS, Register( c, ENTITY_STATE_UPDATED ) );
    EXPECT_TRUE( UcidIsEqual( &far, &order.target ) ) << "a registration without target keeps it";

    // The entity resting by its own step is damaged later in the walk: it
    // stays awake (the update wins), no assertion.
    E( a )->latest_state_modification |= ENTITY_STATE_TO_REGISTER;
    ASSERT_EQ( SUCCESS, Register( a, ENTITY_STATE_UPDATED ) );
    EXPECT_EQ( ENTITY_STATE_UPDATED, E( a )->latest_state_modification );
    // The registration for a merged into its existing order, so the count stays at three.
    EXPECT_EQ( 3, Orders() );

    entity_t *first = E( a );
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    // Of the three, only b is gone; c's teleport target lies outside the world, so c stays in this
    // chunk.
    ASSERT_EQ( 2, MArraySize( &chunk_->persistent.volatile_entities ) ) << "b removed, c not teleported out of the world";
    EXPECT_EQ( first, At( NEID_LIST_VOLATILE, 0 ) ) << "a stays volatile";
    EXPECT_EQ( 0, MArraySize( &chunk_->persistent.stable_entities ) );
}

TEST_F( PostProcessingTest, ChangeToStableAndBack ) {
    const neid_t a = Bare( chunk_, NEID_LIST_VOLATILE, 4 );
    entity_t *entity = E( a );
    ASSERT_EQ( SUCCESS, Register( a, ENTITY_STATE_CHANGE_TO_STABLE ) );
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    ASSERT_EQ( 1, MArraySize( &chunk_->persistent.stable_entities ) );
    EXPECT_EQ( entity, At( NEID_LIST_STABLE, 0 ) ) << "moved to the stable list";
    EXPECT_EQ( 0, MArraySize( &chunk_->persistent.volatile_entities ) );

    // The entity now sits at index 0 of the stable list.
    ASSERT_EQ( SUCCESS, Register( { chunk_, 0, NEID_LIST_STABLE }, ENTITY_STATE_UPDATED ) );
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    ASSERT_EQ( 1, MArraySize( &chunk_->persistent.volatile_entities ) );
    // The update order moved the entity back into the volatile list.
    EXPECT_EQ( entity, At( NEID_LIST_VOLATILE, 0 ) ) << "an update wakes a stable entity";
}

TEST_F( PostProcessingTest, PossessionSwapsTheBody ) {
    // Bare's last argument sets the entity's flags: the old body carries the interactive flag, the
    // new one the sentient flag.
    const neid_t old_body = Bare( chunk_, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_INTERACTIVE );
    const neid_t new_body = Bare( chunk_, NEID_LIST_VOLATILE, 9, ENTITY_FLAG_SENTIENT );
    socket_->monster_neid = old_body;
    // vision_reset starts at 0 so that the swap's request for a rebuild can be seen.
    socket_->vision_reset = 0;
    ASSERT_EQ( SUCCESS, Register( new_body, ENTITY_STATE_POSSESS ) );
    // No connection is passed, yet the possession order records connection 0.
    EXPECT_EQ( 0, MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 0 ).is_idx )
        << "the connection being simulated";
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    EXPECT_EQ( 0u, E( old_body )->flags & ENTITY_FLAG_INTERACTIVE ) << "the old body is released";
    EXPECT_NE( 0u, E( new_body )->flags & ENTITY_FLAG_INTERACTIVE ) << "the new one taken";
    EXPECT_EQ( new_body.chunk, socket_->monster_neid.chunk );
    EXPECT_EQ( new_body.entity_idx, socket_->monster_neid.entity_idx );
    EXPECT_EQ( 1, socket_->vision_reset ) << "the next pass rebuilds what the player sees";
    // The swap leaves the socket in the playing state.
    EXPECT_EQ( IS_STATE_PLAYING, socket_->state );
}

TEST_F( PostProcessingTest, PossessionOfACarcassKeepsTheBody ) {
    // The creature died in the step the possession was cast: what is left is
    // no longer sentient, and the player stays in its own body.
    const neid_t old_body = Bare( chunk_, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_INTERACTIVE | ENTITY_FLAG_SENTIENT );
    // Without the sentient flag this entity cannot be possessed, so the order is applied without
    // moving the player.
    const neid_t carcass = Bare( chunk_, NEID_LIST_VOLATILE, 9 );
    socket_->monster_neid = old_body;
    socket_->vision_reset = 0;
    ASSERT_EQ( SUCCESS, Register( carcass, ENTITY_STATE_POSSESS ) );
    ASSERT_EQ( SUCCESS, SimulationThreadPostProcessing( &thread_, socket_ ) );
    EXPECT_NE( 0u, E( old_body )->flags & ENTITY_FLAG_INTERACTIVE ) << "the player keeps its body";
    EXPECT_EQ( 0u, E( carcass )->flags & ENTITY_FLAG_INTERACTIVE );
    EXPECT_EQ( old_body.entity_idx, socket_->monster_neid.entity_idx );
    // With no swap, vision_reset stays at 0 and no rebuild is requested.
    EXPECT_EQ( 0, socket_->vision_reset );
}

}  // namespace
