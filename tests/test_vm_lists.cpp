// The list, sense, test, filter, sort and getter instructions of spells, run
// on the player's body and read back from its console, its thread and its
// handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_vm_flow.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_thread.h"
#include "s_vm_sentient.h"
#include "test_spell_support.h"

namespace {

#define TYPE_APPLE 3
#define TYPE_BOX 4
#define TYPE_WOLF 9

// Two neids name the same slot only when chunk, entity index and list all match.
bool Same( const neid_t &a, const neid_t &b ) {
    return a.chunk == b.chunk && a.entity_idx == b.entity_idx && a.list == b.list;
}

class ListInstructions : public SpellWorld {
  protected:
    // Along x, towards the middle of the caster's chunk: room for a few blocks.
    float Inward() { return E( Caster() )->position[ 0 ] < 8.0f ? 1.0f : -1.0f; }

    // A child of the parent by the link, standing dx blocks inward on x of
    // the caster.
    neid_t Child( const neid_t &parent, float dx, int32_t link = LINK_CONTAIN ) {
        // Every child placed so far is moved back after each new link, because the link just made
        // can pull earlier children onto their parent.
        const neid_t child = Spawn( TYPE_APPLE );
        EXPECT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &parent, &child, link, -1 ) );
        placed_.push_back( { child, dx } );
        // A binding link draws every child to its parent: they are put back.
        for ( const auto &p : placed_ ) {
            for ( int a = 0; a < 3; a++ ) {
                // All three axes are copied from the caster and only x is then offset, so every
                // child stands in a line at the caster's height.
                E( p.first )->position[ a ] = E( Caster() )->position[ a ];
            }
            E( p.first )->position[ 0 ] += Inward() * p.second;
        }
        return child;
    }

    // The selections of the caster's threads released, then the threads
    // ended.
    void EndThreads() {
        const neid_t caster = Caster();
        for ( int32_t i = 0; i < Threads( socket_ ); i++ ) {
            // Each thread's selections are emptied while the thread pointers still exist; only
            // afterwards are all the caster's threads aborted.
            SelectionEmpty2( &caster,
                             &MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, i )
                                  ->selected_items );
        }
        ASSERT_EQ( SUCCESS, EntityAbortAllThreads( &caster ) );
    }

    // The custom literal of the type in the caster's code (made by a
    // "_createc" word, the upper word first) gets the ordinal: a value no
    // compiler writes, as a damaged spell could hold it. How many were found.
    // From the code word `start` on: the shipped library compiled into the
    // same parser holds literals of its own.
    int32_t PatchLiteral( int32_t type_id, uint32_t from, uint32_t to, int32_t start = 0 ) {
        MArray *code = &Body( socket_ )->parser.byte_code;
        int32_t changed = 0;
        // The bound i + 4 keeps w[ 4 ] inside the code. A match needs the opcode, the type id at
        // w[ 2 ], 8 at w[ 3 ] and the old ordinal at w[ 4 ]; only w[ 4 ] is rewritten.
        for ( int32_t i = start; i + 4 < MArraySize( code ); i++ ) {
            int32_t *w = &MARRAY_AT( code, int32_t, i );
            if ( w[ 0 ] == VM_OP_CREATEC && w[ 2 ] == type_id && w[ 3 ] == 8 && (uint32_t)w[ 4 ] == from ) {
                w[ 4 ] = (int32_t)to;
                changed++;
            }
        }
        return changed;
    }

    // Each child is paired with its x offset, and all of them are replayed on every Child call.
    std::vector<std::pair<neid_t, float>> placed_;

    // Whether the list instruction left the next list its defaults.
    static void ExpectReset( const vm_thread_context_sentient_t *t, const char *name ) {
        // After a listing the limit is 0 and both the filter and sort arrays are empty.
        EXPECT_EQ( 0, t->list_limit ) << name;
        EXPECT_EQ( 0, MArraySize( &t->filters ) ) << name;
        EXPECT_EQ( 0, MArraySize( &t->sorts ) ) << name;
    }

    const filter_t &Filter( const vm_thread_context_sentient_t *t, int32_t i ) {
        return MARRAY_AT( &t->filters, filter_t, i );
    }
};

TEST( ListRows, EveryListFilterSortAndGetterRowIsReal ) {
    vm_handler_table_t table;
    VmHandlerTableInit( &table );
    ASSERT_EQ( SUCCESS, SentientHandlerTableCreate( &table ) );
    for ( int32_t op = 147; op <= 178; op++ ) {
        // Opcodes 152 and 176 are left out; every other opcode from 147 to 178 needs a real
        // handler.
        const bool selection = op == 152 || op == 176;  // the selection's own instructions
        if ( ! selection ) {
            EXPECT_NE( &vmSentientNotAvailable, table.entries[ op ].handler ) << "opcode " << op;
        }
    }
    VmHandlerTableDestroy( &table );
}

TEST_F( ListInstructions, HundredFiftyChildren ) {
    // Children 0 .. 144 stand 4 blocks away; 145 .. 149 nearer and nearer,
    // child 149 at 0.5.
    std::vector<neid_t> children;
    for ( int32_t k = 0; k < 150; k++ ) {
        // Children 145 to 149 stand at 0.5 × ( 150 − k ), that is 2.5, 2.0, 1.5, 1.0 and 0.5
        // blocks, so each is nearer than the 4-block children 0 to 144.
        children.push_back( Child( Caster(), k < 145 ? 4.0f : 0.5f * (float)( 150 - k ) ) );
    }
    struct Row {
        const char *line;
        std::vector<int32_t> expected;  // child numbers in selection order; empty: see count
        int32_t count;
        const char *fault;
    };
    std::vector<int32_t> first_hundred;
    for ( int32_t k = 0; k < 100; k++ ) {
        first_hundred.push_back( k );
    }
    const Row rows[] = {
        { "list children; wait ticks( 1000 )", first_hundred, 100, "no sort, no limit: the first 100 in link order" },
        { "sort( by distance, small first ); list children; wait ticks( 1000 )", { 149 }, 1,
          "one sort order and no limit: the nearest alone" },
        { "list_limit( 5 ); sort( by distance, small first ); list children; wait ticks( 1000 )",
          { 149, 148, 147, 146, 145 }, 5, "limit 5 and a sort: the 5 nearest" },
        { "list_limit( 50 ); sort( by distance, small first ); list children; wait ticks( 1000 )",
          { 149, 148, 147, 146, 145, 0, 1, 2, 3, 4 }, 10, "a sorted list stops at 10, equal keys in link order" },
        { "list_limit( 50 ); list children; wait ticks( 1000 )", {}, 50, "limit 50 without a sort" },
        { "n : number = 500; list_limit( n ); list children; wait ticks( 1000 )", {}, 100,
          "the limit is clamped to 100" },
        { "sort( by distance, large first ); list_limit( 2 ); list children; wait ticks( 1000 )", { 0, 1 }, 2,
          "large first" },
    };
    for ( const Row &row : rows ) {
        vm_thread_context_sentient_t *t = nullptr;
        // Passing the caster makes it the thread's active entity, whose children are listed. The
        // trailing wait keeps the thread alive so its state can be read.
        EXPECT_EQ( "", Spell( row.line, { Caster() }, &t ) ) << row.fault;
        ASSERT_NE( nullptr, t );
        const std::vector<neid_t> listed = Selected( t );
        ASSERT_EQ( (size_t)row.count, listed.size() ) << row.fault;
        for ( size_t i = 0; i < row.expected.size(); i++ ) {
            EXPECT_TRUE( Same( children[ row.expected[ i ] ], listed[ i ] ) )
                << row.fault << ", item " << i << ": entity " << listed[ i ].entity_idx << " for "
                << children[ row.expected[ i ] ].entity_idx << " x " << E( listed[ i ] )->position[ 0 ] << " caster "
                << E( Caster() )->position[ 0 ];
        }
        // Whatever was listed, active_item is 1 afterwards and the next list starts from the
        // defaults.
        EXPECT_EQ( 1, t->active_item ) << row.fault;
        ExpectReset( t, row.fault );
        // One reference per element, and the caster's own element released.
        for ( int32_t i = 0; i < MArraySize( &t->selected_items ); i++ ) {
            // Each listed element holds exactly one reference on its handle, so nothing was
            // counted twice and the caster's earlier selection was let go.
            EXPECT_EQ( 1, HandleCount( MARRAY_AT( &t->selected_items, selected_item_t, i ).entity_handle ) )
                << row.fault;
        }
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
}

TEST_F( ListInstructions, ListsAreResetAfterAListAndKeptAfterARefusal ) {
    vm_thread_context_sentient_t *t = nullptr;
    // Listed: everything back to its defaults, the selection empty (the caster
    // has no children).
    EXPECT_EQ( "", Spell( "filter self( keep matching ); sort( by distance, small first ); list_limit( 7 ); "
                          "list children; wait ticks( 1000 )",
                          { Caster() }, &t ) );
    ASSERT_NE( nullptr, t );
    ExpectReset( t, "after a list" );
    EXPECT_EQ( 0, MArraySize( &t->selected_items ) );
    EXPECT_EQ( 1, t->active_item );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // Refused: all three kept for the next list.
    EXPECT_EQ( "Error in 'list parents': no active entity.\n",
               Spell( "t : text = \"\"; allow_errors( always ); filter self( keep matching ); "
                      "sort( by distance, small first ); list_limit( 7 ); list parents; get_last_error( t ); "
                      "message text( t ); show message; wait ticks( 1000 )",
                      {}, &t ) );
    ASSERT_NE( nullptr, t );
    EXPECT_EQ( 7, t->list_limit );
    EXPECT_EQ( 1, MArraySize( &t->filters ) );
    EXPECT_EQ( 1, MArraySize( &t->sorts ) );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    EXPECT_EQ( "Error in 'list children': no active entity.\nSpell stopped.\n", Spell( "list children" ) );

    // The resets touch their own array only.
    EXPECT_EQ( "", Spell( "filter self( keep matching ); sort( by distance, small first ); list_limit( 3 ); "
                          "filter reset; wait ticks( 1000 )",
                          {}, &t ) );
    EXPECT_EQ( 0, MArraySize( &t->filters ) );
    EXPECT_EQ( 1, MArraySize( &t->sorts ) ) << "filter reset emptied the sort orders";
    EXPECT_EQ( 3, t->list_limit );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );
    EXPECT_EQ( "", Spell( "filter self( keep matching ); sort( by distance, small first ); sort reset; "
                          "wait ticks( 1000 )",
                          {}, &t ) );
    EXPECT_EQ( 1, MArraySize( &t->filters ) ) << "sort reset emptied the filters";
    EXPECT_EQ( 0, MArraySize( &t->sorts ) );
}

TEST_F( ListInstructions, FiltersStoreWhatTheirNamesMean ) {
    struct Row {
        const char *line;
        int32_t value_lo, value_hi, link_key, type, negate;
        const char *fault;
    };
    const Row rows[] = {
        { "filter closer than( keep matching, 2.5 )", 0x40200000, 0, -1, FILTER_TYPE_CLOSER_THAN, 0,
          "the distance's bit pattern, high half 0" },
        { "filter closer than( remove matching, -1.0 )", (int32_t)0xBF800000u, -1, -1, FILTER_TYPE_CLOSER_THAN, 1,
          "a negative distance's high half is its sign" },
        { "filter self( remove matching )", -1, -1, -1, FILTER_TYPE_SELF, 1, "no parameter: all -1" },
        { "filter free moving( keep matching )", -1, -1, -1, FILTER_TYPE_FREE_MOVING, 0, "free moving" },
        { "filter reachable( keep matching )", -1, -1, -1, FILTER_TYPE_REACHABLE, 0, "reachable" },
        { "filter alive( keep matching )", -1, -1, -1, FILTER_TYPE_ALIVE, 0, "alive" },
        { "filter threatening( remove matching )", -1, -1, -1, FILTER_TYPE_THREATENING, 1, "threatening" },
        { "filter by entity type( keep matching, wolf )", TYPE_WOLF, 0, -1, FILTER_TYPE_ENTITY_TYPE, 0,
          "the entity type's ordinal" },
        { "filter by holding hand( keep matching, right hand )", 2, 0, 2, FILTER_TYPE_HOLDING_HAND, 0,
          "the hold bit and the hand" },
        { "filter by holding hand( keep matching, any hand )", 2, 0, 3, FILTER_TYPE_HOLDING_HAND, 0, "any hand" },
        { "filter edible( keep matching, meat )", 1024, 0, -1, FILTER_TYPE_EDIBLE, 0, "the matter flag set" },
        { "filter by link type( keep matching, hold )", LINK_HOLD, 0, -1, FILTER_TYPE_LINK_TYPE, 0,
          "the low link values are the link bits" },
        { "filter by link type( keep matching, touch )", LINK_TOUCH, 0, -1, FILTER_TYPE_LINK_TYPE, 0,
          "touch is stored as the touch link, not join" },
        { "filter by link type( keep matching, cut )", LINK_CUT, 0, -1, FILTER_TYPE_LINK_TYPE, 0,
          "cut is stored as the cut link, not touch" },
        { "filter by flag( keep matching, sentient )", 1, 0, -1, FILTER_TYPE_FLAG, 0, "the entity flag set" },
        { "filter by capability( keep matching, can hold )", 16, 0, -1, FILTER_TYPE_CAPABILITY, 0,
          "the capability flag set" },
        { "filter by entity( keep matching, 77 )", 77, 0, -1, FILTER_TYPE_ENTITY, 0,
          "a handle the caster does not own is stored all the same" },
        { "filter by entity( remove matching, -4 )", -4, -1, -1, FILTER_TYPE_ENTITY, 1, "sign-extended" },
    };
    for ( const Row &row : rows ) {
        // The wait is appended so the thread is still alive when its filter array is read.
        const std::string line = std::string( row.line ) + "; wait ticks( 1000 )";
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( "", Spell( line.c_str(), {}, &t ) ) << row.fault;
        ASSERT_NE( nullptr, t );
        ASSERT_EQ( 1, MArraySize( &t->filters ) ) << row.fault;
        const filter_t &f = Filter( t, 0 );
        EXPECT_EQ( row.value_lo, f.value_lo ) << row.fault;
        EXPECT_EQ( row.value_hi, f.value_hi ) << row.fault;
        EXPECT_EQ( row.link_key, f.link_key ) << row.fault;
        EXPECT_EQ( row.type, f.type ) << row.fault;
        EXPECT_EQ( row.negate, f.negate ) << row.fault;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
}

TEST_F( ListInstructions, SortsAndTheirLimits ) {
    vm_thread_context_sentient_t *t = nullptr;
    // The sort orders are kept in the order they were written, each with its own direction.
    EXPECT_EQ( "", Spell( "sort( by distance, large first ); sort( by distance, small first ); wait ticks( 1000 )",
                          {}, &t ) );
    ASSERT_EQ( 2, MArraySize( &t->sorts ) );
    EXPECT_EQ( SORT_TYPE_DISTANCE, MARRAY_AT( &t->sorts, sort_t, 0 ).type );
    EXPECT_EQ( 1, MARRAY_AT( &t->sorts, sort_t, 0 ).descending );
    EXPECT_EQ( 0, MARRAY_AT( &t->sorts, sort_t, 1 ).descending );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // A spell that adds filters or sort orders in a loop without listing
    // stops at the bound instead of growing them without end.
    EXPECT_EQ( "Error in 'filter self': too many filters.\nSpell stopped.\n",
               Spell( "again > filter self( keep matching ); go to label( again )" ) );
    EXPECT_EQ( "Error in 'sort': too many sort orders.\nSpell stopped.\n",
               Spell( "again > sort( by distance, small first ); go to label( again )" ) );
}

TEST_F( ListInstructions, SortOperandsAreCheckedBeforeUse ) {
    // A direction outside its type (a value no compiler writes, as a damaged
    // spell could hold it): refused with the check's message, nothing added.
    vm_thread_context_sentient_t *t = Typed( "sort( by distance, small first ); wait ticks( 1000 )" );
    ASSERT_NE( nullptr, t );
    // The search starts at the thread's own code, with the object-space bits cleared from its ip,
    // so that the library's literals are skipped. The direction ordinal 1 becomes 3.
    ASSERT_EQ( 1, PatchLiteral( VARIABLE_TYPE_SORT_ORDER, 1, 3, t->base.ip & ~ADDR_OBJECT_SPACE ) )
        << "the direction's literal was not found";
    const std::string shown = RunThread( t );
    EXPECT_EQ( 0, MArraySize( &t->sorts ) ) << "a refused sort order was added";
    // The refusal message must start the output, and no sort order may have been added.
    EXPECT_EQ( 0u, shown.find( "Error in 'sort': assertion failed for a custom type variable: " ) ) << shown;
}

TEST_F( ListInstructions, FilterSelfKeptAndRemovedLeavesNothing ) {
    Spawn( TYPE_BOX, Inward() * 1.0f );
    vm_thread_context_sentient_t *t = nullptr;
    // The two self filters contradict each other, so no entity passes both.
    EXPECT_EQ( "", Spell( "filter self( keep matching ); filter self( remove matching ); list visible; "
                          "wait ticks( 1000 )",
                          { Caster() }, &t ) );
    EXPECT_EQ( 0, MArraySize( &t->selected_items ) ) << "an entity must pass every filter";
    ExpectReset( t, "list visible" );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // One of them alone keeps the caster only, whatever the active item.
    const neid_t box = Spawn( TYPE_BOX, Inward() * 2.0f );
    // With the box active, keep-self still selects only the caster: the self filter compares with
    // the caster, not with the active item.
    EXPECT_EQ( "", Spell( "filter self( keep matching ); list visible; wait ticks( 1000 )", { box }, &t ) );
    ASSERT_EQ( 1u, Selected( t ).size() );
    EXPECT_TRUE( Same( Caster(), Selected( t )[ 0 ] ) );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // Without an active entity at all, distances are the caster's.
    EXPECT_EQ( "", Spell( "filter closer than( keep matching, 1.5 ); filter self( remove matching ); "
                          "filter by entity type( keep matching, box ); list visible; wait ticks( 1000 )",
                          {}, &t ) );
    ASSERT_EQ( 1u, Selected( t ).size() ) << "the box 1 block from the caster, not the one 2 blocks away";
    EXPECT_FALSE( Same( box, Selected( t )[ 0 ] ) );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // Unsorted, at most 100 of the cube's entities.
    for ( int32_t k = 0; k < 120; k++ ) {
        Spawn( TYPE_APPLE, Inward() * 0.01f * (float)k );
    }
    EXPECT_EQ( "", Spell( "list visible; wait ticks( 1000 )", {}, &t ) );
    EXPECT_EQ( 100, MArraySize( &t->selected_items ) );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );
    EXPECT_EQ( "", Spell( "sort( by distance, small first ); list visible; wait ticks( 1000 )", {}, &t ) );
    ASSERT_EQ( 1u, Selected( t ).size() );
    EXPECT_TRUE( Same( Caster(), Selected( t )[ 0 ] ) ) << "the nearest is the caster itself";
}

TEST_F( ListInstructions, TheViewOfAnEntityNoPlayerControls ) {
    // Run without the player's connection, the list searches the cube of the
    // socket the step simulates, else of a socket that simulates the entity's
    // chunk; with neither it sees nothing.
    const neid_t caster = Caster();
    simulation_thread_t step;
    SimulationThreadInit( &step );
    struct Row {
        InteractiveSocket *simulated;
        bool chunk_simulated;
        size_t expected;
        const char *fault;
    } rows[] = {
        { socket_, true, 1, "the step's socket" },
        { nullptr, true, 1, "a socket simulating the chunk" },
        { nullptr, false, 0, "nobody's view: nothing" },
    };
    // The chunk's socket mask is saved so each row can clear it and the end of the test can
    // restore it.
    const int32_t mask = caster.chunk->simulated_interactive_sockets_mask;
    for ( const Row &row : rows ) {
        step.parent_is = row.simulated;
        caster.chunk->simulated_interactive_sockets_mask = row.chunk_simulated ? mask : 0;
        vm_thread_context_sentient_t *t = Typed( "filter self( keep matching ); list visible; wait ticks( 1000 )" );
        ASSERT_NE( nullptr, t );
        // A null first argument runs the thread with no player connection, so the cube comes from
        // step.parent_is or from the chunk's mask.
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( nullptr, &caster, t, &step, 1 ) ) << ErrorText();
        ASSERT_EQ( row.expected, Selected( t ).size() ) << row.fault;
        if ( row.expected == 1 ) {
            EXPECT_TRUE( Same( caster, Selected( t )[ 0 ] ) ) << row.fault;
        }
        ExpectReset( t, row.fault );
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
    caster.chunk->simulated_interactive_sockets_mask = mask;
}

TEST_F( ListInstructions, TouchKeepsTouchingEntitiesNotJoinedOnes ) {
    // Three children use three link types at the same spot, so only the link filter can tell them
    // apart.
    const neid_t touching = Child( Caster(), 1.0f, LINK_TOUCH );
    const neid_t joined = Child( Caster(), 1.0f, LINK_JOIN );
    const neid_t cut = Child( Caster(), 1.0f, LINK_CUT );
    struct Row {
        const char *line;
        neid_t expected;
        const char *fault;
    } rows[] = {
        { "filter by link type( keep matching, touch ); list children; wait ticks( 1000 )", touching,
          "touch kept the joined entity" },
        { "filter by link type( keep matching, cut ); list children; wait ticks( 1000 )", cut,
          "cut kept the touching entity" },
    };
    for ( const Row &row : rows ) {
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( "", Spell( row.line, { Caster() }, &t ) );
        ASSERT_EQ( 1u, Selected( t ).size() ) << row.fault;
        EXPECT_TRUE( Same( row.expected, Selected( t )[ 0 ] ) ) << row.fault;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
    (void)joined;
}

TEST_F( ListInstructions, ALinkOutsideTheActiveChunksIsPassedOver ) {
    // A child whose chunk no context holds keeps the link's offline form: the
    // list passes it over instead of stopping the server.
    const neid_t near = Child( Caster(), 1.0f, LINK_TOUCH );
    entity_link_t far;
    // A zeroed link given a touch type, extra -1 and an offline multilink stands for a child in a
    // chunk no context holds.
    memset( (void *)&far, 0, sizeof( far ) );
    far.type = LINK_TOUCH;
    far.extra = -1;
    const ucid_t away = { 3, 3, 3, 0 };
    far.multilink = MultilinkOfflineEntity( &away, 0, NEID_LIST_STABLE );
    // Inserted at index 0, the offline link is met first; the list must pass over it and still
    // return the near child.
    ASSERT_EQ( SUCCESS, MArrayInsert( &E( Caster() )->child_links, 0, &far ) );
    vm_thread_context_sentient_t *t = nullptr;
    EXPECT_EQ( "", Spell( "list children; wait ticks( 1000 )", { Caster() }, &t ) );
    ASSERT_EQ( 1u, Selected( t ).size() );
    EXPECT_TRUE( Same( near, Selected( t )[ 0 ] ) );
    ASSERT_NO_FATAL_FAILURE( EndThreads() );
    // The inserted link is removed again before the fixture tears down.
    MArrayRemoveRange( &E( Caster() )->child_links, 0, 0 );
}

TEST_F( ListInstructions, ListingWorkIsPaidFromTheBudget ) {
    // 640 children: each "list children" examines 640 links, 10 instructions
    // more ("list parents" of the first child finds the parent again). The
    // loop is 7 instructions, so a run of 1000 goes round about 58 times,
    // not about 142.
    const neid_t parent = Spawn( TYPE_BOX, Inward() * 1.0f );
    for ( int32_t k = 0; k < 640; k++ ) {
        Child( parent, 1.0f );
    }
    const std::string shown = Spell( "n : number = 0; again > increase number( n ); list children; list parents; "
                                     "message number( n ); message new line; show message; go to label( again )",
                                     { parent } );
    // Each count line ends with a newline, and so does the budget's own message, so the lines
    // counted are the loops completed plus that message.
    int32_t lines = 0;
    for ( char c : shown ) {
        lines += c == '\n' ? 1 : 0;
    }
    // The budget's own message ends the text; the rest are the counts.
    EXPECT_GE( lines, 1000 / 17 ) << shown.substr( shown.size() > 200 ? shown.size() - 200 : 0 );
    EXPECT_LE( lines, 1000 / 17 + 3 ) << "the listing cost nothing";
}

TEST_F( ListInstructions, HearingReachesFiveBlocksOnEveryAxis ) {
    entity_t *caster = E( Caster() );
    caster->flags |= ENTITY_FLAG_SENSOR_HEARING;
    const ucid_t u = Caster().chunk->ucid;
    // Global block coordinates are 16 × chunk coordinate plus the truncated chunk-local position.
    // The events are placed relative to these.
    const int32_t x = 16 * u.cx + (int32_t)caster->position[ 0 ];
    const int32_t y = 16 * u.cy + (int32_t)caster->position[ 1 ];
    const int32_t z = 16 * u.cz + (int32_t)caster->position[ 2 ];
    MArray *heard = socket_->active_context_p->previous_ai_sound_events;
    struct Row {
        int32_t dx, dy, dz;
        int32_t expected;
        const char *fault;
    } rows[] = {
        { 5, 5, 5, 1, "5 blocks on every axis is heard" },
        { -5, -5, -5, 1, "5 blocks the other way is heard" },
        { 6, 0, 0, 0, "6 blocks on x is not" },
        { 0, -6, 0, 0, "6 blocks on y is not" },
        { 0, 0, 6, 0, "6 blocks on z is not" },
    };
    for ( const Row &row : rows ) {
        MArrayEmpty( heard );
        // Each row leaves exactly one sound event in the context's previous-tick list, offset from
        // the caster by the row's amounts.
        const ai_sound_event_t event = { x + row.dx, y + row.dy, z + row.dz, 1 };
        ASSERT_EQ( SUCCESS, MArrayAppend( heard, &event ) );
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( "", Spell( "hear any sounds; wait ticks( 1000 )", {}, &t ) );
        // The thread's test flag records whether the sound was heard: ±5 on all three axes is
        // heard, and 6 on any single axis is not.
        EXPECT_EQ( row.expected, t->base.test ) << row.fault;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
    MArrayEmpty( heard );
    caster->flags &= ~ENTITY_FLAG_SENSOR_HEARING;
    // Once the hearing flag is cleared, the instruction refuses instead of reporting false.
    EXPECT_EQ( "Error in 'hear any sounds': must have hearing sensor.\nSpell stopped.\n", Spell( "hear any sounds" ) );
}

TEST_F( ListInstructions, LinkAndCapabilityTests ) {
    const neid_t box = Spawn( TYPE_BOX, Inward() * 1.0f );
    const neid_t apple = Child( box, 1.0f, LINK_CONTAIN );
    E( box )->capabilities = 8 | 16;  // a container that can hold
    struct Row {
        const char *line;
        neid_t selected;
        int32_t expected;
        const char *fault;
    } rows[] = {
        { "has_children( 0 ); wait ticks( 1000 )", box, 0, "a mask of 0 meets no link" },
        { "has_children( 1 ); wait ticks( 1000 )", box, 1, "the contain link" },
        { "has_children( 6 ); wait ticks( 1000 )", box, 0, "hold and wear: none" },
        { "has_parents( 1 ); wait ticks( 1000 )", box, 0, "the box has no parent" },
        { "has_parents( 1 ); wait ticks( 1000 )", apple, 1, "the apple's container" },
        { "has_cap( no capability ); wait ticks( 1000 )", box, 1, "no bit wanted: always" },
        { "has_cap( can hold ); wait ticks( 1000 )", box, 1, "a bit it has" },
        { "has_cap( can be worn ); wait ticks( 1000 )", box, 0, "a bit it lacks" },
    };
    for ( const Row &row : rows ) {
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( "", Spell( row.line, { row.selected }, &t ) ) << row.fault;
        EXPECT_EQ( row.expected, t->base.test ) << row.fault;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
    EXPECT_EQ( "Error in 'has_children': no active entity.\nSpell stopped.\n", Spell( "has_children( 1 )" ) );
    EXPECT_EQ( "Error in 'has_parents': no active entity.\nSpell stopped.\n", Spell( "has_parents( 1 )" ) );
    EXPECT_EQ( "Error in 'has_cap': no active entity.\nSpell stopped.\n", Spell( "has_cap( can hold )" ) );
}

// --- Getters --------------------------------------------------------------------------------

TEST_F( ListInstructions, BodyPositionAndFoodGetters ) {
    const neid_t box = Spawn( TYPE_BOX, Inward() * 1.0f );
    vm_thread_context_sentient_t *t = nullptr;
    for ( int32_t position : { 1, 5 } ) {
        // Body positions 1 and 5 are both tried, to show that the ordinal is stored in the high
        // word with the low word 0.
        E( box )->body_position = position;
        EXPECT_EQ( "", Spell( "p : body position = lying face down; get body position( p ); wait ticks( 1000 )",
                              { box }, &t ) );
        const MVariant *p = Local( t, 0 );
        ASSERT_EQ( MTYPE_CUSTOM_VARIABLE, p->type );
        EXPECT_EQ( (uint32_t)position, p->value.as_custom.data.words[ 1 ] ) << "the ordinal in the high word";
        EXPECT_EQ( 0u, p->value.as_custom.data.words[ 0 ] );
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }

    // A type whose model has one matter with a mass and none with another.
    int32_t one_matter = -1;
    uint16_t matter = 0;
    // The scan stops at the first type from 1 to 31 where exactly one of the two matters has a
    // mass.
    for ( int32_t type = 1; type <= 31 && one_matter < 0; type++ ) {
        const model_subtype_t *v = ServerModelsGetSubtype( type, 0 );
        const bool first = v->mass1 != 0 && v->matter1 >= 1;
        const bool second = v->mass2 != 0 && v->matter2 >= 1;
        if ( first != second ) {
            one_matter = type;
            matter = first ? v->matter1 : v->matter2;
        }
    }
    ASSERT_GT( one_matter, 0 ) << "no model with one massive matter";
    const neid_t food = Spawn( one_matter, Inward() * 1.0f );
    EXPECT_EQ( "", Spell( "m : matter = no matter; get_food_type( m ); wait ticks( 1000 )", { food }, &t ) );
    const MVariant *m = Local( t, 0 );
    ASSERT_EQ( MTYPE_CUSTOM_VARIABLE, m->type );
    // The food type is a single flag, 1 << ( matter − 1 ); matter 3, for example, gives 4.
    EXPECT_EQ( 1ull << ( matter - 1 ), m->value.as_custom.data.value ) << "one food flag, the matter's";
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    for ( const char *line : { "m : matter = no matter; get_food_type( m )", "m : matter = no matter; "
                                                                            "get_digestion_capabilities( m )",
                               "p : body position = upright; get body position( p )" } ) {
        // Each of the three getters refuses when the spell selects no entity.
        const std::string shown = Spell( line );
        EXPECT_NE( std::string::npos, shown.find( "': no active entity.\n" ) ) << line << ": " << shown;
    }
}

TEST_F( ListInstructions, AttributesReadTheirLevel ) {
    const neid_t box = Spawn( TYPE_BOX, Inward() * 1.0f );
    struct Row {
        const char *attribute;
        // Each row writes its value through a member pointer into the box's field and puts the
        // field back to 0 once the row is done.
        uint16_t entity_t::*field;
        uint16_t value;
        int32_t expected;  // the category, by hand from the tables
        const char *fault;
    } rows[] = {
        { "hunger", &entity_t::hunger, 40000, 8, "above 32768 counts as 32768: starving" },
        { "hunger", &entity_t::hunger, 0, 0, "bloated" },
        { "hunger", &entity_t::hunger, 16384, 3, "50 %: slightly hungry" },
        { "wounded", &entity_t::damaged, 30000, 6, "91.5 %: critically wounded" },
        { "broken", &entity_t::damaged, 30000, 7, "the same damage through its own table: broken" },
        { "poisoned", &entity_t::poisoned, 32768, 8, "mortally poisoned" },
        { "sleepiness", &entity_t::sleepy, 40000, 5, "six categories: falling asleep" },
    };
    for ( const Row &row : rows ) {
        E( box )->*( row.field ) = row.value;
        const std::string line =
            std::string( "v : number = -1; get attribute( " ) + row.attribute + ", v ); wait ticks( 1000 )";
        vm_thread_context_sentient_t *t = nullptr;
        EXPECT_EQ( "", Spell( line.c_str(), { box }, &t ) ) << row.fault;
        EXPECT_EQ( row.expected, Local( t, 0 )->value.as_int32 ) << row.fault;
        E( box )->*( row.field ) = 0;
        ASSERT_NO_FATAL_FAILURE( EndThreads() );
    }
    EXPECT_EQ( "Error in 'get attribute': no active entity.\nSpell stopped.\n",
               Spell( "v : number = 0; get attribute( hunger, v )" ) );

    // An attribute outside its type: checked before it reads any table, but
    // only once there is an active entity.
    vm_thread_context_sentient_t *t = Typed( "v : number = 0; get attribute( sleepiness, v )" );
    // Patching ordinal 5 to 9 still yields the no-active-entity error first; only after Select
    // gives the thread the box does the attribute check fail.
    ASSERT_EQ( 1, PatchLiteral( VARIABLE_TYPE_ATTRIBUTE, 5, 9 ) );
    EXPECT_EQ( "Error in 'get attribute': no active entity.\nSpell stopped.\n", RunThread( t ) );
    t = Typed( "v : number = 0; get attribute( sleepiness, v )" );
    ASSERT_EQ( 1, PatchLiteral( VARIABLE_TYPE_ATTRIBUTE, 5, 9 ) );
    Select( t, box );
    const std::string shown = RunThread( t );
    EXPECT_EQ( 0u, shown.find( "Error in 'get attribute': assertion failed for a custom type variable: " ) ) << shown;
}

TEST_F( ListInstructions, StringsOfTheThread ) {
    vm_thread_context_sentient_t *t =
        Typed( "n : number = 0; s : text = \"\"; get_number_strings( n ); get_string( 2, s ); wait ticks( 1000 )" );
    ASSERT_NE( nullptr, t );
    // The texts are appended to the thread's string list after compiling and before running, so
    // the getters read exactly these two.
    for ( const char *text : { "first", "second" } ) {
        MString s;
        MStringInit( &s );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &s, text ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &t->base.strings, &s ) );
        MStringDestroy( &s );
    }
    EXPECT_EQ( "", RunThread( t ) );
    // Strings are numbered from 1: the count is 2, and string 2 is the last one appended.
    EXPECT_EQ( 2, Local( t, 0 )->value.as_int32 );
    EXPECT_STREQ( "second", MStringText( &Local( t, 1 )->value.as_string ) ) << "the list's last text";
    ASSERT_NO_FATAL_FAILURE( EndThreads() );

    // Number 0 is always refused, and on an empty list number 1 is refused too, while the count
    // reports 0.
    EXPECT_EQ( "Error in 'get_string': invalid string number '0'.\nSpell stopped.\n",
               Spell( "s : text = \"\"; get_string( 0, s )" ) );
    EXPECT_EQ( "Error in 'get_string': invalid string number '1'.\nSpell stopped.\n",
               Spell( "s : text = \"\"; get_string( 1, s )" ) )
        << "an empty list has no text 1";
    EXPECT_EQ( "", Spell( "n : number = 5; get_number_strings( n ); wait ticks( 1000 )", {}, &t ) );
    EXPECT_EQ( 0, Local( t, 0 )->value.as_int32 );
}

}  // namespace
