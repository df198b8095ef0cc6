// The simulation context: the action filter and the sorted, merging list of
// post-processing orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s_sim_thread.h"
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

TEST( PostProcessingDeathTest, NothingToFilterIsABrokenInvariant ) {
    TestCoreUp();
    EXPECT_DEATH( ChunkPostProcessActionFilter( ENTITY_STATE_TO_REGISTER ), "" );
    EXPECT_DEATH( ChunkPostProcessActionFilter( 128 ), "" );
}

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
    void TearDown() override { SimulationThreadDestroy( &thread_ ); }

    bool Queue( Chunk3d *chunk, int32_t idx, uint8_t list, const ucid_t *target = nullptr, int32_t is_idx = -1 ) {
        neid_t neid = { chunk, idx, list };
        bool merged = false;
        EXPECT_EQ( SUCCESS, SimulationThreadQueueOrder( &thread_, &neid, target, is_idx, &merged ) );
        return merged;
    }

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
    Chunk3d chunks_[ 2 ];
    Chunk3d *low_;
    Chunk3d *high_;
};

TEST_F( OrderListTest, SortedByChunkListAndIndex ) {
    // Applied from the last down: stable 2, volatile 7, volatile 3.
    EXPECT_FALSE( Queue( low_, 7, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 3, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 2, NEID_LIST_STABLE ) );
    EXPECT_EQ( "Lv3 Lv7 Ls2 ", Listing() ) << "volatile before stable, by index";

    EXPECT_FALSE( Queue( high_, 0, NEID_LIST_VOLATILE ) );
    EXPECT_FALSE( Queue( low_, 9, NEID_LIST_STABLE ) );
    EXPECT_FALSE( Queue( low_, 0, NEID_LIST_VOLATILE ) );
    EXPECT_EQ( "Lv0 Lv3 Lv7 Ls2 Ls9 Hv0 ", Listing() ) << "chunk records by address first";
}

TEST_F( OrderListTest, RepeatedRegistrationsMerge ) {
    const ucid_t first = { 1, 2, 3, 0 };
    const ucid_t second = { 4, 5, 6, 0 };
    EXPECT_FALSE( Queue( low_, 5, NEID_LIST_VOLATILE, &first ) );
    EXPECT_FALSE( Queue( low_, 5, NEID_LIST_STABLE ) ) << "the same index in the other list is another entity";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE ) ) << "one order per entity";
    ASSERT_EQ( 2, MArraySize( &thread_.post_processing_orders ) );
    const post_processing_order_t *o = &MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 0 );
    EXPECT_TRUE( UcidIsEqual( &first, &o->target ) ) << "a registration without target keeps the stored one";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE, &second ) );
    EXPECT_TRUE( UcidIsEqual( &second, &o->target ) ) << "a registration with a target replaces it";
    EXPECT_EQ( -1, o->is_idx );
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE, nullptr, 2 ) );
    EXPECT_EQ( 2, o->is_idx ) << "a possession's connection replaces none";
    EXPECT_TRUE( Queue( low_, 5, NEID_LIST_VOLATILE ) );
    EXPECT_EQ( 2, o->is_idx ) << "and is not lost to a later plain registration";

    const post_processing_order_t *s = &MARRAY_AT( &thread_.post_processing_orders, post_processing_order_t, 1 );
    const ucid_t none = { -1, -1, -1, -1 };
    EXPECT_TRUE( UcidIsEqual( &none, &s->target ) ) << "no target given: {-1, -1, -1, -1}";
}

}  // namespace
