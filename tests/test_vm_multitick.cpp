// Multi-tick instructions: what a tick pays from the caster's spirit, how the
// payment is shared among the elements, when the instruction finishes, what
// becomes of the selection it builds, and what a step's script error leaves.
// The steps here are test steps that record what they were given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_vm_multitick.h"
#include "s_vm_sentient.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

// What the test steps do and what they saw.
struct StepScript {
    // Common reads these fields through the extra pointer. done is ignored whenever
    // done_after_calls is positive.
    int32_t done = MULTITICK_ELEMENT_DONE;  // what every step answers
    int32_t done_after_calls = 0;           // > 0: MORE until this many calls, then DONE
    uint32_t charge = 0;                    // taken off multitick_spirit per call
    int32_t progress = 0;                   // added to multitick_progress per call
    // calls counts across every tick of the instruction, so 3 with two elements is the first
    // element of the second tick.
    int32_t error_on_call = 0;              // > 0: that call (from 1) writes a script error
    // The failing call returns 1 before it charges, adds progress or appends, though its share and
    // kind are already recorded.
    int32_t fail_on_call = 0;               // > 0: that call fails as the program would
    const neid_t *append = nullptr;         // each call appends an element with a handle on it
    std::vector<uint16_t> shares;           // step_share of each call
    std::vector<int32_t> kinds;             // SELECTION_ITERATOR_* of each call
    int32_t calls = 0;
};

// Shared body of the three test steps. It counts the call, records the share and kind, and then
// either fails or charges the account, adds progress, optionally appends an entity element to
// new_selection, optionally writes a script error, and answers done.
int32_t Common( vm_thread_context_sentient_t *thread, const neid_t *entity_ref, MString *error_text,
                MArray *new_selection, int32_t *done, uint16_t step_share, void *extra, int32_t kind ) {
    StepScript *script = (StepScript *)extra;
    script->calls++;
    script->shares.push_back( step_share );
    script->kinds.push_back( kind );
    // The master must hand every element a done of 0; a value left over from an earlier element
    // would fail here.
    EXPECT_EQ( 0, *done ) << "done starts at 0 for every element";
    if ( script->fail_on_call == script->calls ) {
        return 1;
    }
    thread->multitick_spirit -= script->charge;
    thread->multitick_progress += script->progress;
    if ( script->append != nullptr ) {
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        // The handle is registered on entity_ref, the owner, so it shows up in the owner's
        // links_ref_child and in HandleRecords.
        EXPECT_EQ( SUCCESS, InsertEntityHandle( entity_ref, script->append, &item.entity_handle ) );
        EXPECT_EQ( SUCCESS, MArrayAppend( new_selection, &item ) );
    }
    // A script error is only text in error_text; the call still returns SUCCESS, unlike
    // fail_on_call.
    if ( script->error_on_call == script->calls ) {
        EXPECT_EQ( SUCCESS, MStringCopyChars( error_text, "not enough energy" ) );
    }
    // With done_after_calls = 4 and two elements, calls 1 to 3 answer MORE and calls 4 and after
    // answer DONE.
    if ( script->done_after_calls > 0 ) {
        *done = script->calls >= script->done_after_calls ? MULTITICK_ELEMENT_DONE : MULTITICK_ELEMENT_MORE;
    } else {
        *done = script->done;
    }
    return SUCCESS;
}

// Adapter with the master's entity-step signature; it ignores the arguments the tests do not
// inspect and tags the call with its iterator kind.
int32_t EntityStep( simulation_thread_t *, vm_thread_context_sentient_t *thread, const neid_t *entity_ref,
                    entity_t *, const neid_t *, MString *error_text, MArray *new_selection, int32_t *done,
                    uint16_t step_share, void *extra ) {
    return Common( thread, entity_ref, error_text, new_selection, done, step_share, extra,
                   SELECTION_ITERATOR_ENTITY );
}

// Adapter for terrain elements, tagged SELECTION_ITERATOR_TERRAIN.
int32_t TerrainStep( simulation_thread_t *, vm_thread_context_sentient_t *thread, const neid_t *entity_ref,
                     entity_t *, const selection_terrain_t *, MString *error_text, MArray *new_selection,
                     int32_t *done, uint16_t step_share, void *extra ) {
    return Common( thread, entity_ref, error_text, new_selection, done, step_share, extra,
                   SELECTION_ITERATOR_TERRAIN );
}

// Adapter for position elements; AddPositions makes only this kind.
int32_t PositionStep( simulation_thread_t *, vm_thread_context_sentient_t *thread, const neid_t *entity_ref,
                      entity_t *, const selection_position_t *, MString *error_text, MArray *new_selection,
                      int32_t *done, uint16_t step_share, void *extra ) {
    return Common( thread, entity_ref, error_text, new_selection, done, step_share, extra,
                   SELECTION_ITERATOR_POSITION );
}

// One sentient owner in a leaf chunk and one thread allocated from the world. The tests put
// elements straight into the thread's selected_items and drive MultiTickMaster one tick at a time
// through Tick.
class MultiTick : public TestEntityWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( TestEntityWorld::SetUp() );
        chunk_ = Leaf( 1, 0, 1 );
        ASSERT_NE( nullptr, chunk_ );
        owner_ = Bare( chunk_, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
        ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &thread_ ) );
        vm_thread_context_sentient_tInitScalar( thread_ );
        thread_->base.state = THREAD_RUNNING;
        // env_ is zeroed and then given only the owner as its object. AFailingStepFailsTheTick
        // relies on the master setting parser_object back to the owner's parser.
        memset( (void *)&env_, 0, sizeof( env_ ) );
        env_.object_pointer = (void *)&owner_;
    }

    // Both selections hold handles registered on the owner, so they are emptied through owner_
    // while the thread still exists and before it is freed.
    void TearDown() override {
        if ( thread_ != nullptr ) {
            SelectionEmpty2( &owner_, &thread_->selected_items );
            SelectionEmpty2( &owner_, &thread_->new_selection );
            EntityScriptsFreeThread( thread_ );
        }
        TestEntityWorld::TearDown();
    }

    entity_t *Owner() { return NeidToEcCore( &owner_ ); }

    // Each position lies in the owner's chunk with its own x (1, 2, 3 and so on), so every element
    // is distinct.
    void AddPositions( int32_t n ) {
        for ( int32_t i = 0; i < n; i++ ) {
            selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
            item.ucid = chunk_->ucid;
            item.position[ 0 ] = 1.0f + (float)i;
            item.position[ 1 ] = 2.0f;
            item.position[ 2 ] = 3.0f;
            ASSERT_EQ( SUCCESS, MArrayAppend( &thread_->selected_items, &item ) );
        }
    }

    // Each element takes its own handle on target. Handles on the same entity share one record
    // whose count rises, as the count of 4 in ReplacedSelectionIsWhatTheTicksBuilt shows.
    void AddEntity( const neid_t &target ) {
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner_, &target, &item.entity_handle ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread_->selected_items, &item ) );
    }

    // One tick as a handler runs it; the control value out. The thread's
    // state is set as the host leaves it for the tick.
    int32_t Tick( int32_t control_in, StepScript *script, int32_t allowed = SELECTION_ITERATOR_POSITION,
                  bool replace = false, int32_t target = 0 ) {
        // MultiTickInit derives the control value from the thread's state: RUNNING gives a first
        // entry and RUNNING_AFTER_WAIT gives a re-entry. The EXPECT below checks that derivation.
        thread_->base.state = control_in == MULTITICK_FIRST_ENTRY ? THREAD_RUNNING : THREAD_RUNNING_AFTER_WAIT;
        int32_t control = MultiTickInit( &thread_->base );
        EXPECT_EQ( control_in, control );
        // control goes in by pointer and comes back as the tick's outcome; the return value
        // (SUCCESS or a failure) is kept separately in last_result_.
        last_result_ = MultiTickMaster( thread_, &owner_, &sim_, &control, &thread_->base.error_message, &env_,
                                        EntityStep, TerrainStep, PositionStep, allowed, replace, target, script );
        return control;
    }

    // Number of distinct handle records the owner holds, one for each entity it holds handles on.
    int32_t HandleRecords() { return MArraySize( &Owner()->links_ref_child ); }
    // How many holders share record i.
    int32_t HandleCount( int32_t i ) { return MARRAY_AT( &Owner()->links_ref_child, entity_handle_t, i ).count; }

    Chunk3d *chunk_ = nullptr;
    neid_t owner_ = {};
    vm_thread_context_sentient_t *thread_ = nullptr;
    vmh_specific_context env_;
    SimulationContext sim_;
    int32_t last_result_ = SUCCESS;
};

// --- Payment ------------------------------------------------------------------------------

TEST_F( MultiTick, PaymentFollowsTheSpiritLeft ) {
    struct Row {
        uint16_t spirit;
        uint32_t paid;
        uint16_t spirit_after;
        const char *fault;
    };
    // Traced from the rows, payment = 200.1 x min(1, spirit / 32768 + 0.25), truncated; for 16,384
    // that is 0.75 x 200.1 = 150.075, so 150, leaving 16,234. The account gets the full payment
    // even when the spirit holds less; the spirit stops at 0.
    const Row rows[] = {
        { 0, 50, 0, "no spirit still pays the least amount, and spirit does not wrap below 0" },
        { 40, 50, 0, "a spirit below the amount is emptied, not wrapped" },
        { 100, 50, 50, "x + 0.25 about 0.253: still 50, taken off the spirit" },
        { 16384, 150, 16234, "half spirit: three quarters of the scale" },
        { 24576, 200, 24376, "the cap at 1.0 reached" },
        { 32768, 200, 32568, "full spirit is capped at 200, not 250" },
        { 65535, 200, 65335, "above the attribute's range: still capped" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        // Each row starts from a single element, an empty account and a reset iterator, so the
        // payment and the share are the same number.
        SelectionEmpty2( &owner_, &thread_->selected_items );
        AddPositions( 1 );
        thread_->multitick_spirit = 0;
        SelectionIteratorReset( thread_ );
        Owner()->spirit = row.spirit;
        StepScript script;
        // Even though the element answers DONE, the first tick returns AGAIN; the instruction
        // finishes on the next tick.
        EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
        EXPECT_EQ( SUCCESS, last_result_ );
        EXPECT_EQ( row.paid, thread_->multitick_spirit );
        EXPECT_EQ( row.spirit_after, Owner()->spirit );
        ASSERT_EQ( 1u, script.shares.size() );
        EXPECT_EQ( row.paid, script.shares[ 0 ] ) << "one element gets the whole payment";
        // Finish it: the second tick pays nothing.
        EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script ) );
        EXPECT_EQ( row.spirit_after, Owner()->spirit );
    }
    // Checks the formula's edges: truncation just below 199, and the cap reached just below
    // 24,576.
    EXPECT_EQ( 50, MultiTickPayment( 1 ) );
    EXPECT_EQ( 200, MultiTickPayment( 24575 ) ) << "0.99997 + 0.25 is over 1";
    EXPECT_EQ( 199, MultiTickPayment( 24396 ) ) << "0.9945068 x 200.1 = 199.0008: truncated, not rounded";
    EXPECT_EQ( 198, MultiTickPayment( 24395 ) ) << "0.9944763 x 200.1 = 198.9947";
}

// Share per element = (carried + paid) / elements in unsigned arithmetic; for example 200 / 7 =
// 28.57, so 28, and (100 + 50) / 3 = 50.
TEST_F( MultiTick, PaymentIsSharedAmongTheElements ) {
    struct Row {
        int32_t elements;
        uint16_t spirit;
        uint32_t carried;  // left in multitick_spirit before the tick
        uint16_t share;
        const char *fault;
    };
    const Row rows[] = {
        { 3, 16384, 0, 50, "150 among 3 elements" },
        { 3, 0, 100, 50, "what earlier ticks left is shared too" },
        { 4, 32768, 0, 50, "200 among 4" },
        { 7, 32768, 0, 28, "an unsigned division truncates" },
    };
    for ( const Row &row : rows ) {
        SCOPED_TRACE( row.fault );
        SelectionEmpty2( &owner_, &thread_->selected_items );
        SelectionIteratorReset( thread_ );
        AddPositions( row.elements );
        thread_->multitick_spirit = row.carried;
        Owner()->spirit = row.spirit;
        StepScript script;
        EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
        ASSERT_EQ( (size_t)row.elements, script.shares.size() ) << "every element is stepped";
        for ( uint16_t share : script.shares ) {
            EXPECT_EQ( row.share, share );
        }
        EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script ) );
        // Nothing was charged, yet the account is 0 after DONE: what is left over is not kept for
        // the next instruction.
        EXPECT_EQ( 0u, thread_->multitick_spirit ) << "the end forgets what was not used";
    }
}

// --- Ends ---------------------------------------------------------------------------------

TEST_F( MultiTick, AnEmptySelectionDoesNothingAndPaysNothing ) {
    // With no elements the first tick returns NOTHING: no payment, no calls, and both cursors at
    // -1.
    Owner()->spirit = 1000;
    StepScript script;
    EXPECT_EQ( MULTITICK_NOTHING, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    EXPECT_EQ( 1000, Owner()->spirit );
    EXPECT_EQ( 0u, thread_->multitick_spirit );
    EXPECT_EQ( 0, script.calls );
    EXPECT_EQ( -1, thread_->selected_items_iterator );
    EXPECT_EQ( -1, thread_->selected_items_peek_iterator );
    // Ending with NOTHING leaves the thread RUNNING, so no wait is inserted.
    MultiTickEnd( &thread_->base, MULTITICK_NOTHING, 2 );
    EXPECT_EQ( THREAD_RUNNING, thread_->base.state ) << "the thread goes on in the same run";
}

// With only positions in the selection and only entities allowed, no element qualifies, so the
// result is NOTHING and nothing is paid.
TEST_F( MultiTick, ElementsOfNoAllowedKindAreNothing ) {
    // Plain positions hold no body and no block of a loaded chunk here: an
    // instruction on entities alone finds no element.
    AddPositions( 2 );
    Owner()->spirit = 1000;
    StepScript script;
    EXPECT_EQ( MULTITICK_NOTHING, Tick( MULTITICK_FIRST_ENTRY, &script, SELECTION_ITERATOR_ENTITY ) );
    EXPECT_EQ( 1000, Owner()->spirit );
    EXPECT_EQ( 0, script.calls );
    // The look-ahead that found nothing must not leave its cursor behind:
    // the next instruction would start its walk past the first elements.
    EXPECT_EQ( -1, thread_->selected_items_peek_iterator );
    EXPECT_EQ( -1, thread_->selected_items_iterator );
    StepScript next;
    // The same two positions, now allowed, are both stepped, which shows that both cursors were
    // reset.
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &next, SELECTION_ITERATOR_POSITION ) );
    EXPECT_EQ( 2, next.calls ) << "an element was skipped";
}

TEST_F( MultiTick, AllDoneAtOnceTakesAnUnpaidSecondTick ) {
    AddPositions( 2 );
    Owner()->spirit = 16384;
    StepScript script;
    const int32_t ip = thread_->base.ip;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    EXPECT_EQ( 2, script.calls );
    // Ending with AGAIN moves ip back by the given length (3 here) and sets WAITING_FIRST, so the
    // same instruction runs again on the next tick.
    MultiTickEnd( &thread_->base, MULTITICK_AGAIN, 3 );
    EXPECT_EQ( ip - 3, thread_->base.ip ) << "back on the instruction's opcode";
    EXPECT_EQ( THREAD_WAITING_FIRST, thread_->base.state );
    // The re-entry finds every element done and returns DONE without stepping anything; the spirit
    // stays at 16,384 - 150.
    EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script ) );
    EXPECT_EQ( 2, script.calls ) << "the finishing tick steps nothing";
    EXPECT_EQ( 16234, Owner()->spirit ) << "and pays nothing";
    EXPECT_EQ( -1, thread_->selected_items_iterator );
    // Ending with DONE returns the thread to RUNNING.
    MultiTickEnd( &thread_->base, MULTITICK_DONE, 3 );
    EXPECT_EQ( THREAD_RUNNING, thread_->base.state );
}

TEST_F( MultiTick, ElementsThatWantMoreAreSteppedAgainAndPaidAgain ) {
    AddPositions( 2 );
    Owner()->spirit = 0;
    StepScript script;
    script.done_after_calls = 4;  // of the second tick, the first element still wants work, the second not
    script.charge = 10;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    // With spirit 0 the tick pays the least amount, 50; two calls then charge 10 each, leaving 30.
    EXPECT_EQ( 30u, thread_->multitick_spirit ) << "50 paid, 2 x 10 charged";
    EXPECT_EQ( -1, thread_->selected_items_iterator ) << "the next tick starts at the first element";
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_REENTERED, &script ) );
    EXPECT_EQ( 4, script.calls );
    // Call 3 is the first element of the second tick: 30 carried plus 50 paid, split over 2
    // elements.
    EXPECT_EQ( 40, script.shares[ 2 ] ) << "(30 + 50) / 2";
    // Both elements answer DONE on this third tick, yet it still returns AGAIN; the DONE comes one
    // tick later, unpaid and with no calls, just as when every element is done at once.
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_REENTERED, &script ) ) << "every element said done now";
    EXPECT_EQ( 6, script.calls );
    EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script ) );
    EXPECT_EQ( 6, script.calls );
}

TEST_F( MultiTick, AReachedTargetEndsOnTheNextTickUnpaid ) {
    AddPositions( 1 );
    Owner()->spirit = 32768;
    StepScript script;
    script.done = MULTITICK_ELEMENT_MORE;
    script.progress = 100;
    // Each tick adds 100 progress and pays the capped 200. After two ticks progress is 200, below
    // the target of 256, so the third tick still steps; after three it is 300.
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script, SELECTION_ITERATOR_POSITION, false, 256 ) );
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_POSITION, false, 256 ) );
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_POSITION, false, 256 ) );
    EXPECT_EQ( 300, thread_->multitick_progress );
    const uint16_t spirit = Owner()->spirit;
    // The spirit stays above 24,576 throughout, so all three payments are the capped 200: 32,768 -
    // 600 = 32,168.
    EXPECT_EQ( 32768 - 3 * 200, spirit );
    EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_POSITION, false, 256 ) );
    EXPECT_EQ( 3, script.calls );
    EXPECT_EQ( spirit, Owner()->spirit );
    // A new instruction starts its count again.
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script, SELECTION_ITERATOR_POSITION, false, 256 ) );
    // A first entry starts progress at 0 again, so it holds only this tick's 100.
    EXPECT_EQ( 100, thread_->multitick_progress );
}

// --- Selections ---------------------------------------------------------------------------

TEST_F( MultiTick, ReplacedSelectionIsWhatTheTicksBuilt ) {
    const neid_t old_target = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    const neid_t made = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    AddEntity( old_target );
    AddEntity( old_target );
    thread_->active_item = 2;
    StepScript script;
    script.append = &made;
    // Calls 1 and 2 answer MORE and calls 3 and 4 answer DONE, so two ticks build 4 elements, each
    // holding a handle on made.
    script.done_after_calls = 3;  // two ticks of work on the two elements
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script, SELECTION_ITERATOR_ENTITY, true ) );
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_ENTITY, true ) );
    EXPECT_EQ( 4, MArraySize( &thread_->new_selection ) );
    EXPECT_EQ( 2, MArraySize( &thread_->selected_items ) ) << "the selection stays until the end";
    // On DONE with replace set, the built list becomes the selection and new_selection is emptied.
    // active_item, 2 before, is 1 afterwards.
    EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_ENTITY, true ) );
    ASSERT_EQ( 4, MArraySize( &thread_->selected_items ) );
    EXPECT_EQ( 0, MArraySize( &thread_->new_selection ) );
    EXPECT_EQ( 1, thread_->active_item );
    for ( int32_t i = 0; i < 4; i++ ) {
        const neid_t named =
            EntityGetEntityFromHandle( &owner_, MARRAY_AT( &thread_->selected_items, selected_item_t, i ).entity_handle );
        EXPECT_TRUE( named.chunk == made.chunk && named.entity_idx == made.entity_idx );
    }
    // Emptying the old selection released both handles on old_target, which removed its record;
    // made's record counts the 4 new elements.
    ASSERT_EQ( 1, HandleRecords() ) << "the old selection's handle on old_target is released";
    EXPECT_EQ( 4, HandleCount( 0 ) );
    EXPECT_TRUE( EntityHandlesCoverHolders( Owner() ) );
}

TEST_F( MultiTick, WithoutReplaceTheBuiltSelectionStaysPending ) {
    // Without replace selection the handler keeps new_selection's elements;
    // the selection is not touched.
    const neid_t target = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    AddEntity( target );
    StepScript script;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script, SELECTION_ITERATOR_ENTITY, false ) );
    EXPECT_EQ( MULTITICK_DONE, Tick( MULTITICK_REENTERED, &script, SELECTION_ITERATOR_ENTITY, false ) );
    // Nothing was built here, so only the original element and its one handle remain.
    EXPECT_EQ( 1, MArraySize( &thread_->selected_items ) );
    EXPECT_EQ( 1, HandleRecords() );
}

TEST_F( MultiTick, AStepErrorReleasesTheBuiltSelectionAndResetsTheThread ) {
    const neid_t target = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    const neid_t made = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    AddEntity( target );
    AddPositions( 1 );
    Owner()->spirit = 32768;
    StepScript script;
    script.append = &made;
    script.done = MULTITICK_ELEMENT_MORE;
    // The first tick steps the entity and the position, and each step builds one element on made;
    // this adds made's handle record to target's, for 2.
    script.error_on_call = 3;  // the second tick's first element
    const int32_t allowed = SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_POSITION;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script, allowed, true ) );
    EXPECT_EQ( 2, MArraySize( &thread_->new_selection ) );
    ASSERT_EQ( 2, HandleRecords() );
    // Control stays REENTERED and the master still returns SUCCESS: a script error is reported
    // through error_message, not through the return value.
    EXPECT_EQ( MULTITICK_REENTERED, Tick( MULTITICK_REENTERED, &script, allowed, true ) )
        << "an error keeps the control value";
    EXPECT_EQ( SUCCESS, last_result_ );
    EXPECT_EQ( 3, script.calls ) << "the error stops the tick at once";
    EXPECT_STREQ( "not enough energy", MStringText( &thread_->base.error_message ) );
    EXPECT_EQ( 0, MArraySize( &thread_->new_selection ) );
    EXPECT_EQ( 1, HandleRecords() ) << "the made elements' handles are released";
    EXPECT_EQ( 1, HandleCount( 0 ) ) << "the selection's own handle stays";
    EXPECT_EQ( 2, MArraySize( &thread_->selected_items ) ) << "the selection is not replaced";
    // After the error, the account, both cursors and the built selection are all cleared, as at
    // the end of an instruction.
    EXPECT_EQ( 0u, thread_->multitick_spirit );
    EXPECT_EQ( -1, thread_->selected_items_iterator );
    EXPECT_EQ( -1, thread_->selected_items_peek_iterator );
    EXPECT_EQ( THREAD_RUNNING, thread_->base.state )
        << "a spell that allows errors must not take its next instruction for a re-run";
    EXPECT_TRUE( EntityHandlesCoverHolders( Owner() ) );

    // The next multi-tick instruction starts clean.
    MStringEmpty( &thread_->base.error_message );
    StepScript next;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &next, allowed ) );
    EXPECT_EQ( 2, next.calls );
}

TEST_F( MultiTick, AnErrorOnTheFirstTickLeavesTheThreadRunning ) {
    AddPositions( 2 );
    StepScript script;
    script.error_on_call = 1;
    // An error on the very first call keeps the control value at FIRST_ENTRY; the thread stays
    // RUNNING and the account ends at 0, although the tick had already paid.
    EXPECT_EQ( MULTITICK_FIRST_ENTRY, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    EXPECT_EQ( 1, script.calls );
    EXPECT_EQ( THREAD_RUNNING, thread_->base.state );
    EXPECT_EQ( 0u, thread_->multitick_spirit );
}

TEST_F( MultiTick, AFailingStepFailsTheTick ) {
    AddPositions( 2 );
    StepScript script;
    script.fail_on_call = 2;
    // parser_object is cleared before the tick, so the check after it shows that the master sets
    // it again on the failing path.
    env_.parser_object = nullptr;
    Tick( MULTITICK_FIRST_ENTRY, &script );
    EXPECT_EQ( 1, last_result_ );
    EXPECT_NE( std::string::npos, std::string( ErrorText() ).find( "MultiTickMaster" ) ) << ErrorText();
    EXPECT_EQ( &Owner()->parser, env_.parser_object ) << "the parser is reloaded after a failure too";
    // The recorded error is destroyed and the error record created again, so this failure does not
    // carry into later tests.
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
}

TEST_F( MultiTick, AFirstTickDropsBookkeepingASaveBroughtIn ) {
    // A saved thread whose instruction had not begun cannot hold these; one
    // read from a damaged save must not stop the server.
    const neid_t stale = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    // Before a first entry, new_selection holds a stale element with a live handle, and the cursor
    // points at 1.
    AddPositions( 2 );
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &owner_, &stale, &item.entity_handle ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &thread_->new_selection, &item ) );
    thread_->selected_items_iterator = 1;
    StepScript script;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    // The first entry starts from element 0 and steps both positions; it drops the stale built
    // element and its handle.
    EXPECT_EQ( 2, script.calls ) << "the walk did not start at the first element";
    EXPECT_EQ( 0, MArraySize( &thread_->new_selection ) );
    EXPECT_EQ( 0, HandleRecords() ) << "the stale element's handle was not released";
}

TEST_F( MultiTick, AnAccountThatIsNeverChargedDoesNotWrap ) {
    AddPositions( 1 );
    Owner()->spirit = 32768;
    // The capped payment of 200 would carry the account past UINT32_MAX, so it must stop at
    // UINT32_MAX instead of wrapping.
    thread_->multitick_spirit = UINT32_MAX - 100;
    StepScript script;
    script.done = MULTITICK_ELEMENT_MORE;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    EXPECT_EQ( UINT32_MAX, thread_->multitick_spirit ) << "4294967195 + 200 wrapped round to 99";
}

TEST_F( MultiTick, AbandonDropsTheBookkeeping ) {
    const neid_t made = Bare( chunk_, NEID_LIST_VOLATILE, 3 );
    AddPositions( 1 );
    StepScript script;
    script.append = &made;
    script.done = MULTITICK_ELEMENT_MORE;
    EXPECT_EQ( MULTITICK_AGAIN, Tick( MULTITICK_FIRST_ENTRY, &script ) );
    // The thread is left as it is between ticks, so MultiTickAbandon starts from a thread that was
    // waiting.
    thread_->base.state = THREAD_RUNNING_AFTER_WAIT;
    // Abandoning puts the thread back in RUNNING and drops the built element and its handle along
    // with the account.
    MultiTickAbandon( &owner_, thread_ );
    EXPECT_EQ( THREAD_RUNNING, thread_->base.state );
    EXPECT_EQ( 0, MArraySize( &thread_->new_selection ) );
    EXPECT_EQ( 0, HandleRecords() );
    EXPECT_EQ( 0u, thread_->multitick_spirit );
}

}  // namespace
