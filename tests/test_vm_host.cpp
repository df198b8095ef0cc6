// The entity script host and the script threads, through a player in a
// running world: the wait counter, the visit order, the end of threads (their
// anchors' keys, their handles, the pool), starts and refusals, the host
// properties, the player's command queue, replays and motion input, and the
// limits of an entity's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "cs_menu_definition.h"
#include "cs_ms_vm_base.h"
#include "s_ai.h"
#include "s_client_messages.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_replay_sequence.h"
#include "s_selected_item.h"
#include "s_vm_sentient.h"
#include "test_scripting_support.h"

namespace {

// Tests of the sentient host run on a scripting player's body. Each test compiles scripts into the
// body's own parser, then drives its threads directly with Run, or through the whole world with
// Step.
class VmHost : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        // A failed ASSERT in SetUp stops the test before its body runs.
        socket_ = AddScriptingPlayer();
        ASSERT_NE( nullptr, socket_ );
        body_ = socket_->monster_neid;
        // The mark starts after setup, so the first Said holds only what the test itself caused.
        console_from_ = ConsoleLineCount( socket_ );
    }

    // The console lines since the last call.
    std::string Said() {
        const std::string shown = ConsoleSince( socket_, console_from_ );
        // Moves the mark forward, so that each call returns only the lines since the previous
        // call.
        console_from_ = ConsoleLineCount( socket_ );
        return shown;
    }

    // One run of the body's threads, as its simulation step runs them.
    void Run( int64_t elapsed ) {
        // Elapsed is the number of ticks the step counts against each waiting thread. ErrorText
        // explains a failure.
        ASSERT_EQ( SUCCESS, EntityExecuteVmInstructions( socket_, &body_, nullptr, &server.simulation_thread,
                                                          elapsed ) )
            << ErrorText();
    }

    // Starts a named script as an event and returns the last thread, assuming a new thread is
    // added at the end of the list.
    vm_thread_context_sentient_t *Started( const char *name ) {
        std::string refusal;
        // StartScript reports refusals in the text and still returns SUCCESS, so both are checked.
        EXPECT_EQ( SUCCESS, StartScript( body_, name, 0, &refusal ) ) << ErrorText();
        EXPECT_EQ( "", refusal ) << name;
        return ThreadOf( body_, ThreadsOf( body_ ) - 1 );
    }

    // The number of thread records taken from the world's pool. Tests compare it to a count taken
    // earlier.
    int32_t PoolInUse() { return world()->thread_context_pool.total_count; }

    InteractiveSocket *socket_ = nullptr;
    // An invalid entity until SetUp takes the player's body.
    neid_t body_ = { nullptr, -1, 0 };
    int32_t console_from_ = 0;
};

// --- The wait counter and the visit order -----------------------------------------------

TEST_F( VmHost, AWaitCountsTheElapsedTicksOfEachStep ) {
    // The script prints "ran" and returns, so a thread running it ends on the same step.
    ASSERT_EQ( "", Compile( body_, "script said() { message text( \"ran\" ); show message; }" ) );
    const struct Row {
        const char *fault;
        int32_t state;
        std::vector<int64_t> steps;
        // runs_on counts steps from 1; step k of the loop is k + 1.
        int32_t runs_on;  // 1-based step on which it runs
    } rows[] = {
        { "a wait of 5 ran before 3 + 1 + 1 ticks were counted", 5, { 3, 1, 1 }, 3 },
        { "a step of 10 ticks did not end a wait of 5 at once", 5, { 10 }, 1 },
        { "a wait of 5 ran after 4 ticks", 5, { 4, 1 }, 2 },
        { "a gap beyond 32 bits left the thread waiting", 5, { (int64_t)1 << 33 }, 1 },
    };
    // The rows fit a step that runs the thread once its elapsed ticks reach the counter, and
    // otherwise subtracts them. For 5 with steps 3, 1, 1, the counter goes to 2, then 1, and the
    // third step, finding 1, runs it. The fourth row checks that an elapsed count of 2^33 is not
    // cut to 32 bits.
    for ( const Row &r : rows ) {
        vm_thread_context_sentient_t *thread = Started( "said" );
        // The counter is written into base.state directly, in place of a wait instruction.
        thread->base.state = r.state;
        for ( size_t k = 0; k < r.steps.size(); k++ ) {
            Run( r.steps[ k ] );
            const bool ran = (int32_t)k + 1 == r.runs_on;
            EXPECT_EQ( ran ? "ran" : "", Said() ) << r.fault << ", step " << k + 1;
            // A thread that ran has returned and is gone; one that did not is still waiting.
            EXPECT_EQ( ran ? 0 : 1, ThreadsOf( body_ ) ) << r.fault << ", step " << k + 1;
        }
    }
}

// The first step lowers 51 to 50, and the thread runs 50 steps after it: the
// step that finds state 1 (stored by the step before, 2 - 1).
TEST_F( VmHost, AWaitOf51RunsFiftyStepsLater ) {
    ASSERT_EQ( "", Compile( body_, "script said() { message text( \"ran\" ); show message; }" ) );
    vm_thread_context_sentient_t *thread = Started( "said" );
    thread->base.state = 51;
    server.nc.transport_type = fixture_transport_;  // the pass sends to the players
    // Each Step( 1 ) is one world tick, so the counter falls by exactly one per step.
    for ( int32_t step = 1; step <= 51; step++ ) {
        Step( 1 );
        const std::string said = Said();
        if ( step < 51 ) {
            ASSERT_EQ( "", said ) << "ran on step " << step;
            // After step k the counter is 51 - k, so step 50 leaves 1 and step 51 runs the thread.
            ASSERT_EQ( 51 - step, thread->base.state ) << "step " << step;
        } else {
            EXPECT_EQ( "ran", said ) << "did not run 50 steps after the first";
        }
    }
    EXPECT_EQ( 0, ThreadsOf( body_ ) );
}

// Removing a thread that ends in the middle of a visit must not make the visit skip or repeat the
// next thread.
TEST_F( VmHost, OfThreeThreadsTheFirstEndsAndTheOthersRunOnce ) {
    ASSERT_EQ( "", Compile( body_,
                            "script a() { message text( \"A\" ); show message; }\n"
                            "script b() { message text( \"B\" ); show message; wait ticks( 5 ); }\n"
                            "script c() { message text( \"C\" ); show message; wait ticks( 5 ); }" ) );
    // The baseline is taken before the starts, so the later check counts only this test's records.
    const int32_t pool = PoolInUse();
    Started( "a" );
    Started( "b" );
    Started( "c" );
    Run( 1 );
    // The order of the letters shows that threads are visited in start order.
    EXPECT_EQ( "ABC", Said() ) << "the end of the first thread skipped or repeated another";
    EXPECT_EQ( 2, ThreadsOf( body_ ) );
    // Only the two waiting threads keep records; the ended thread's record was returned.
    EXPECT_EQ( pool + 2, PoolInUse() ) << "the ended thread's record did not go back to the pool after its run";
    // An elapsed count of 1 does not reach a wait of 5.
    Run( 1 );
    EXPECT_EQ( "", Said() ) << "waiting threads ran";
}

// The last sentient opcode, whose row the test below replaces.
constexpr int32_t VmSentientOpcodeForTest = 245;

// A sentient row replaced for one test: it starts the body's script "late"
// on a new thread, as an instruction that triggers an event would.
int32_t late_address = 0;
// A handler for the test opcode. It advances ip over the opcode word and its operand words itself,
// then starts "late" on the same entity, with no subject and the env's world context as the
// simulation thread. The refusal text is dropped.
int32_t vmTestStartLate( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1 + env->handlers->entries[ VmSentientOpcodeForTest ].operand_words;
    MString refusal;
    MStringInit( &refusal );
    const int32_t result = EntityStartThread( (const neid_t *)env->object_pointer, late_address,
                                              ACTION_ON_RETURN_CLEAR_EVENT, -1, 0, &refusal,
                                              (simulation_thread_t *)env->world_context );
    MStringDestroy( &refusal );
    return result;
}

TEST_F( VmHost, AThreadStartedDuringTheVisitWaitsForTheNextStep ) {
    ASSERT_EQ( "", Compile( body_, "script late() { message text( \"late\" ); show message; }" ) );
    const symbol_t *late = SymbolTableFindDefinition( &NeidToEcCore( &body_ )->parser.symbol_table,
                                                      MSTRING_LITERAL( "late" ), SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    ASSERT_NE( nullptr, late );
    // Script addresses are tagged with ADDR_OBJECT_SPACE, which marks the entity's own code, the
    // same way as the entry started below.
    late_address = late->resolving_value | ADDR_OBJECT_SPACE;
    // Code no compiler writes for this instruction: the replaced opcode, its
    // operand words, then "return".
    vm_handler_table_t *table = const_cast<vm_handler_table_t *>( SentientHostHandlerTable() );
    ASSERT_NE( nullptr, table );
    vm_instruction_t *row = &table->entries[ VmSentientOpcodeForTest ];
    const vm_instruction_t kept = *row;
    const uint8_t kept_kind = table->run_kinds[ VmSentientOpcodeForTest ];
    row->handler = vmTestStartLate;
    // The run kind is zeroed together with the handler swap.
    table->run_kinds[ VmSentientOpcodeForTest ] = 0;
    parser_t *parser = &NeidToEcCore( &body_ )->parser;
    // Hand-written code is added at the end of the body's code: the opcode, as many zero operand
    // words as the original row declares, and a return. It is truncated away at the end.
    const int32_t entry = parser->byte_code.nb_elements;
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, VmSentientOpcodeForTest ) );
    for ( int32_t i = 0; i < kept.operand_words; i++ ) {
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    }
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, INSTR_RETURN ) );
    MString refusal;
    MStringInit( &refusal );
    EXPECT_EQ( SUCCESS, EntityStartThread( &body_, entry | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_CLEAR_EVENT, -1, 0,
                                           &refusal, &server.simulation_thread ) );
    MStringDestroy( &refusal );
    // On this run the thread started inside the visit must only be added, not run.
    Run( 1 );
    *row = kept;
    table->run_kinds[ VmSentientOpcodeForTest ] = kept_kind;
    EXPECT_EQ( "", Said() ) << "the thread started during the visit ran in it";
    // The hand-written thread has returned; only "late" is left.
    EXPECT_EQ( 1, ThreadsOf( body_ ) );
    Run( 1 );
    EXPECT_EQ( "late", Said() ) << "the late thread did not run at the next step";
    // Removes the hand-written words so that the parser's code is back to its compiled size.
    MArrayTruncate( &parser->byte_code, entry );
}

// Aborts every thread of its entity, its own included, then starts "late":
// the new thread must not be handed the record of the thread still running.
vm_thread_context_base_t *abort_running = nullptr;
// Both globals are filled by the handler below and read by the test after the run.
vm_thread_context_sentient_t *abort_started = nullptr;
// Records the running record, aborts every thread of the owner (the running one included), starts
// "late", and records the entity's first thread. Any record handed out while the running one is
// still in use would show up as the same address.
int32_t vmTestAbortAllThenStart( vm_thread_context_base_t *context, vmh_specific_context *env ) {
    context->ip += 1 + env->handlers->entries[ VmSentientOpcodeForTest ].operand_words;
    const neid_t *owner = (const neid_t *)env->object_pointer;
    abort_running = context;
    if ( EntityAbortAllThreads( owner ) != SUCCESS ) {
        return 1;
    }
    const int32_t result = EntityStartThread( owner, late_address, ACTION_ON_RETURN_CLEAR_EVENT, -1, 0, nullptr,
                                              (simulation_thread_t *)env->world_context );
    entity_t *entity = NeidToEcCore( owner );
    // After the abort, the new thread is the only one, so index 0 is it.
    abort_started = MArraySize( &entity->thread_pointers ) > 0
                        ? MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, 0 )
                        : nullptr;
    return result;
}

TEST_F( VmHost, AThreadEndedDuringItsOwnRunKeepsItsRecordUntilTheRunIsOver ) {
    ASSERT_EQ( "", Compile( body_, "script late() { message text( \"late\" ); show message; }" ) );
    const symbol_t *late = SymbolTableFindDefinition( &NeidToEcCore( &body_ )->parser.symbol_table,
                                                      MSTRING_LITERAL( "late" ), SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    ASSERT_NE( nullptr, late );
    late_address = late->resolving_value | ADDR_OBJECT_SPACE;
    vm_handler_table_t *table = const_cast<vm_handler_table_t *>( SentientHostHandlerTable() );
    vm_instruction_t *row = &table->entries[ VmSentientOpcodeForTest ];
    const vm_instruction_t kept = *row;
    const uint8_t kept_kind = table->run_kinds[ VmSentientOpcodeForTest ];
    row->handler = vmTestAbortAllThenStart;
    table->run_kinds[ VmSentientOpcodeForTest ] = 0;
    parser_t *parser = &NeidToEcCore( &body_ )->parser;
    const int32_t entry = parser->byte_code.nb_elements;
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, VmSentientOpcodeForTest ) );
    for ( int32_t i = 0; i < kept.operand_words; i++ ) {
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    }
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, INSTR_RETURN ) );
    // The baseline is taken before the hand-written thread starts, so afterwards only the "late"
    // thread's record should be counted.
    const int32_t pool = PoolInUse();
    EXPECT_EQ( SUCCESS, EntityStartThread( &body_, entry | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_CLEAR_EVENT, -1, 0,
                                           nullptr, &server.simulation_thread ) );
    Run( 1 );
    *row = kept;
    table->run_kinds[ VmSentientOpcodeForTest ] = kept_kind;
    ASSERT_NE( nullptr, abort_started );
    // The new record must differ from the record of the thread that was still executing.
    EXPECT_NE( (void *)abort_running, (void *)&abort_started->base )
        << "the new thread was handed the record of the thread still running";
    ASSERT_EQ( 1, ThreadsOf( body_ ) );
    // A state still at THREAD_RUNNING shows that the aborted thread's return did not write into
    // the new thread.
    EXPECT_EQ( THREAD_RUNNING, abort_started->base.state ) << "the ended thread's run wrote into the new thread";
    EXPECT_EQ( pool + 1, PoolInUse() ) << "the ended thread's record did not go back after its run";
    // "late" runs on the following step, as a thread started during a visit does.
    Run( 1 );
    EXPECT_EQ( "late", Said() );
    MArrayTruncate( &parser->byte_code, entry );
}

// --- Starts and refusals ---------------------------------------------------------------

TEST_F( VmHost, ASleeperRefusesEveryStart ) {
    ASSERT_EQ( "", Compile( body_, "script s() { wait ticks( 100 ); }" ) );
    // An unconscious body refuses every start. conscious is set back at the end so the fixture's
    // body is left awake.
    NeidToEcCore( &body_ )->conscious = 0;
    const int32_t code = Code( socket_ );
    const int32_t symbols = Symbols( socket_ );
    // A typed command is compiled into a one-shot script before it starts. On refusal, the code
    // and symbol counts show that script was removed again.
    EXPECT_EQ( "You can not do things while sleeping.\n", Type( socket_, "wait ticks( 100 )" ) );
    EXPECT_EQ( code, Code( socket_ ) ) << "the refused command's script stayed";
    EXPECT_EQ( symbols, Symbols( socket_ ) );
    std::string refusal;
    // An event start reports the sleep refusal through its text and keeps the named script.
    EXPECT_EQ( SUCCESS, StartScript( body_, "s", 0, &refusal ) );
    EXPECT_EQ( "You can not do things while sleeping.\n", refusal );
    EXPECT_EQ( symbols, Symbols( socket_ ) ) << "an event start removed a script";
    // Without an error text the refusal is silent.
    const symbol_t *s = SymbolTableFindDefinition( &NeidToEcCore( &body_ )->parser.symbol_table,
                                                   MSTRING_LITERAL( "s" ), SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    ASSERT_NE( nullptr, s );
    // Without a refusal text and without a simulation thread, the start still returns SUCCESS but
    // creates no thread.
    EXPECT_EQ( SUCCESS, EntityStartThread( &body_, s->resolving_value | ADDR_OBJECT_SPACE, ACTION_ON_RETURN_RELAUNCH,
                                           -1, 0, nullptr, nullptr ) );
    EXPECT_EQ( 0, ThreadsOf( body_ ) );
    NeidToEcCore( &body_ )->conscious = 1;
}

TEST_F( VmHost, TheEleventhStartIsRefusedATypedCommandLosesItsScriptAnEventKeepsItsOwn ) {
    ASSERT_EQ( "", Compile( body_, "script s() { wait ticks( 100 ); }" ) );
    // Fills the body's thread slots with typed waits that outlast the test.
    for ( int32_t i = 0; i < ENTITY_THREADS_MAX; i++ ) {
        ASSERT_EQ( "", Type( socket_, "wait ticks( 1000 )" ) ) << i;
    }
    const int32_t code = Code( socket_ );
    const int32_t symbols = Symbols( socket_ );
    // One typed command more is refused with the busy text, and its one-shot script is removed.
    EXPECT_EQ( "Brain is too busy.\n", Type( socket_, "wait ticks( 1000 )" ) );
    EXPECT_EQ( code, Code( socket_ ) ) << "the refused command's one-shot script stayed in the parser";
    EXPECT_EQ( symbols, Symbols( socket_ ) );
    std::string refusal;
    // An event start on a full body is refused in its text but keeps the event's script and all
    // code.
    EXPECT_EQ( SUCCESS, StartScript( body_, "s", 0, &refusal ) );
    EXPECT_EQ( "Brain is too busy.\n", refusal );
    EXPECT_EQ( code, Code( socket_ ) ) << "an event start removed code";
    EXPECT_EQ( symbols, Symbols( socket_ ) ) << "an event start removed the event's script";
    EXPECT_EQ( ENTITY_THREADS_MAX, ThreadsOf( body_ ) );
}

TEST_F( VmHost, ARefusedStartGivesBackTheSubjectsHandle ) {
    ASSERT_EQ( "", Compile( body_, "script s() { wait ticks( 100 ); }" ) );
    const neid_t rock = Spawn( socket_, 31 );
    ASSERT_TRUE( NeidIsValid( &rock ) );
    const symbol_t *s = SymbolTableFindDefinition( &NeidToEcCore( &body_ )->parser.symbol_table,
                                                   MSTRING_LITERAL( "s" ), SYMBOL_TYPE_FUNCTION, GLOBAL_SCOPE_IP );
    ASSERT_NE( nullptr, s );
    int32_t handle = -1;
    // The handle is taken as if for an event's subject, then passed to the refused start below.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &body_, &rock, &handle ) );
    NeidToEcCore( &body_ )->conscious = 0;
    EXPECT_EQ( SUCCESS, EntityStartThread( &body_, s->resolving_value | ADDR_OBJECT_SPACE,
                                           ACTION_ON_RETURN_CLEAR_EVENT, handle, 0, nullptr, nullptr ) );
    NeidToEcCore( &body_ )->conscious = 1;
    // The refused start must release the subject's handle, leaving the body with none.
    EXPECT_EQ( 0, HandlesOf( body_ ) ) << "the refused thread's subject kept its handle";
}

// --- The end of a thread ---------------------------------------------------------------

TEST_F( VmHost, RemovingThreadZeroMovesTheAnchorKeysOfLaterThreadsNotTheTerrains ) {
    // "a" ends on the first run and "b" waits, so thread 1 becomes thread 0.
    ASSERT_EQ( "", Compile( body_, "script a() { }\nscript b() { wait ticks( 100 ); }" ) );
    Started( "a" );
    Started( "b" );
    const neid_t rock = Spawn( socket_, 31 );
    ASSERT_TRUE( NeidIsValid( &rock ) );
    // The rock anchor's key 1 is thread b's index before the run.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &server.simulation_thread, &body_, &rock, LINK_ANCHOR, 1 ) );
    // A terrain anchor also keyed 1, which must not be renumbered when threads move.
    ASSERT_EQ( SUCCESS,
               EntityLinkCreateWithTerrainParent( body_.chunk, 5, &body_, LINK_ANCHOR_TERRAIN, 1 ) );
    Run( 1 );
    ASSERT_EQ( 1, ThreadsOf( body_ ) );
    const entity_t *body = NeidToEcCore( &body_ );
    const int32_t child = EntityFindChildLinkIndexByNeid( body, &rock, LINK_ANCHOR );
    ASSERT_GE( child, 0 ) << "the anchor of thread 1 was broken";
    // After thread 0 ends, the rock anchor's key follows thread b down to 0.
    EXPECT_EQ( 0, MARRAY_AT( &body->child_links, entity_link_t, child ).extra ) << "the anchor key did not follow";
    bool terrain_found = false;
    for ( int32_t i = 0; i < MArraySize( &body->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &body->parent_links, entity_link_t, i );
        if ( link->type == LINK_ANCHOR_TERRAIN ) {
            terrain_found = true;
            EXPECT_EQ( 1, link->extra ) << "the terrain anchor's key moved";
        }
    }
    EXPECT_TRUE( terrain_found ) << "the terrain anchor keyed 1 was broken by the end of thread 0";
    // The links are broken so that the body is left without anchors.
    EntityChildLinkBreakAllOfType( &body_, LINK_ANCHOR );
    EntityParentLinkBreakAllOfType( &body_, LINK_ANCHOR_TERRAIN );
}

TEST_F( VmHost, AnEndedOrRelaunchedThreadGivesBackItsHandles ) {
    ASSERT_EQ( "", Compile( body_, "script a() { }\nscript m() { wait ticks( 100 ); }" ) );
    const neid_t rock = Spawn( socket_, 31 );
    ASSERT_TRUE( NeidIsValid( &rock ) );
    // An event's subject and a selected entity, held by a thread that ends.
    vm_thread_context_sentient_t *a = Started( "a" );
    int32_t subject = -1;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &body_, &rock, &subject ) );
    // The handle is stored as the thread's event subject, and a second handle to the rock sits in
    // its selection.
    a->event_param_entity_handle = subject;
    selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &body_, &rock, &item.entity_handle ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &a->selected_items, &item ) );
    // The rock is held twice before the run.
    ASSERT_EQ( 2, HandleCount( body_, subject ) );
    Run( 1 );
    EXPECT_EQ( 0, ThreadsOf( body_ ) );
    EXPECT_EQ( 0, HandlesOf( body_ ) ) << "the ended thread kept its handles";
    // The rock has no reference links left from the body once the thread is gone.
    EXPECT_EQ( 0, MArraySize( &NeidToEcCore( &rock )->links_ref_parent ) );
    // A main procedure that starts over lets go of its selection.
    vm_thread_context_sentient_t *m = Started( "m" );
    m->base.action_on_return = ACTION_ON_RETURN_RELAUNCH;
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &body_, &rock, &item.entity_handle ) );
    // The handle sits in new_selection, which the relaunch must also release.
    ASSERT_EQ( SUCCESS, MArrayAppend( &m->new_selection, &item ) );
    // The relaunch is called directly, not through a run. The thread stays in its slot and
    // running.
    ASSERT_EQ( SUCCESS, RelaunchThreadSentient( &m->base, (void *)&body_ ) );
    EXPECT_EQ( 0, HandlesOf( body_ ) ) << "the relaunched thread kept its handles";
    EXPECT_EQ( THREAD_RUNNING, m->base.state );
    EXPECT_EQ( 1, ThreadsOf( body_ ) ) << "a relaunched thread keeps its place";
}

TEST_F( VmHost, ARelaunchedMainProcedureGoesOnInTheSameRunOnItsBudget ) {
    ASSERT_EQ( "", Compile( body_, "script m() { message text( \"m\" ); show message; }" ) );
    vm_thread_context_sentient_t *m = Started( "m" );
    m->base.action_on_return = ACTION_ON_RETURN_RELAUNCH;
    // A body a player drives holds its own main procedure back: the player
    // lets this one go while it runs (its console still hears it).
    NeidToEcCore( &body_ )->flags &= ~ENTITY_FLAG_INTERACTIVE;
    Run( 1 );
    const std::string said = Said();
    // At least three instructions a pass (the two and the return), at most
    // ten with the frame's own, within a budget of 1000: between 100 and 334
    // passes, then the budget's message, and the thread stays.
    const size_t passes = std::count( said.begin(), said.end(), 'm' );
    EXPECT_GE( passes, 100u ) << "the main procedure did not start over in the same run";
    EXPECT_LE( passes, 334u ) << "starting over gave the run a new budget";
    // The budget ran out inside this run, and the thread is kept rather than ended.
    EXPECT_NE( std::string::npos, said.find( "The spell was running for too long, it failed.\n" ) );
    ASSERT_EQ( 1, ThreadsOf( body_ ) ) << "a main procedure went away";
    EXPECT_EQ( THREAD_RUNNING, m->base.state );
}

TEST_F( VmHost, AbortsUnderAReplacedScriptEndCommandsAndRelaunchMainProcedures ) {
    ASSERT_EQ( "", Compile( body_, "script old() { wait ticks( 100 ); }" ) );
    vm_thread_context_sentient_t *event = Started( "old" );
    vm_thread_context_sentient_t *main_procedure = Started( "old" );
    // The same script runs as an event and as a main procedure, so both are under the same entry.
    main_procedure->base.action_on_return = ACTION_ON_RETURN_RELAUNCH;
    // Both threads now wait inside "old".
    Run( 1 );  // both wait inside "old"
    // The first entry of the event thread's stack trace is the entry address of "old".
    const int32_t entry = MARRAY_AT( &event->base.stack_trace, int32_t, 0 );
    ASSERT_EQ( SUCCESS, EntityAbortThreadsUnderIp( &body_, entry ) ) << ErrorText();
    // Each aborted thread, event and main procedure alike, tells the console once.
    EXPECT_EQ( std::string( ENTITY_SCRIPT_UPDATED ) + ENTITY_SCRIPT_UPDATED, Said() );
    ASSERT_EQ( 1, ThreadsOf( body_ ) ) << "the event thread stayed or the main procedure went";
    EXPECT_EQ( main_procedure, ThreadOf( body_, 0 ) );
    EXPECT_EQ( THREAD_RUNNING, main_procedure->base.state ) << "the main procedure did not start over";
    // The main procedure restarts at the script's entry rather than ending.
    EXPECT_EQ( entry, main_procedure->base.ip );
    // Another script's address aborts nothing.
    ASSERT_EQ( SUCCESS, EntityAbortThreadsUnderIp( &body_, entry + 1 ) );
    EXPECT_EQ( 1, ThreadsOf( body_ ) );
    EXPECT_EQ( "", Said() );
}

// --- Appending scripts and the parser's limits ----------------------------------------------

TEST_F( VmHost, AnAppendedTextThatFailsToLinkChangesNothing ) {
    const int32_t code = Code( socket_ );
    const int32_t symbols = Symbols( socket_ );
    // A link failure reports its text and rolls back both the code and the symbols.
    EXPECT_NE( "", Compile( body_, "script u() { nothing_of_that_name(); }" ) );
    EXPECT_EQ( code, Code( socket_ ) );
    EXPECT_EQ( symbols, Symbols( socket_ ) );
    // The parser still accepts a valid text afterwards, which shows the failed text left nothing
    // behind.
    EXPECT_EQ( "", Compile( body_, "script v() { }" ) );
    EXPECT_GT( Code( socket_ ), code );
}

TEST_F( VmHost, AScriptFileJoinsTheEntitysOwnScripts ) {
    // The file is written in the games folder, where the append looks for it.
    const std::string path = GamesFolder() + "/appended.sigil";
    {
        std::ofstream file( path );
        file << "script from_file() { message text( \"filed\" ); show message; }\n";
    }
    MString name;
    MString error;
    MStringInit( &name );
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, path.c_str() ) );
    // EntityModifyAppendScript returns SUCCESS both when it works and when the text has problems;
    // the problems go into error.
    ASSERT_EQ( SUCCESS, EntityModifyAppendScript( &body_, &name, &error ) ) << ErrorText();
    EXPECT_EQ( "", std::string( MStringText( &error ) ) );
    Started( "from_file" );
    Run( 1 );
    EXPECT_EQ( "filed", Said() );
    // A file that is not there is a problem in the text, never a failure.
    const int32_t code = Code( socket_ );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &name, ( GamesFolder() + "/missing.sigil" ).c_str() ) );
    ASSERT_EQ( SUCCESS, EntityModifyAppendScript( &body_, &name, &error ) ) << ErrorText();
    // A missing file fills the error text and adds no code.
    EXPECT_NE( "", std::string( MStringText( &error ) ) );
    EXPECT_EQ( code, Code( socket_ ) );
    MStringDestroy( &name );
    MStringDestroy( &error );
}

TEST_F( VmHost, AnEntitysParserHoldsAtMost256Scripts ) {
    // The body's own starting spells count too: the parser is filled up to
    // the limit from what it holds.
    const int32_t held = EntityParserScriptCount( &NeidToEcCore( &body_ )->parser );
    std::string many;
    for ( int32_t i = 0; i < ENTITY_PARSER_SCRIPTS_MAX - held; i++ ) {
        many += "script s" + std::to_string( i ) + "() { }\n";
    }
    ASSERT_EQ( "", Compile( body_, many.c_str() ) );
    ASSERT_EQ( ENTITY_PARSER_SCRIPTS_MAX, EntityParserScriptCount( &NeidToEcCore( &body_ )->parser ) );
    const int32_t code = Code( socket_ );
    const int32_t symbols = Symbols( socket_ );
    // One script past the limit is refused with ENTITY_PARSER_FULL, and no code is added.
    EXPECT_EQ( ENTITY_PARSER_FULL, Compile( body_, "script one_more() { }" ) );
    EXPECT_EQ( code, Code( socket_ ) );
    // A typed command, which needs one more one-shot script, is refused with the full text and
    // starts no thread.
    EXPECT_EQ( "the entity can not hold more spells.\n", Type( socket_, "message text( \"x\" ); show message" ) );
    EXPECT_EQ( code, Code( socket_ ) ) << "the refused command stayed";
    EXPECT_EQ( symbols, Symbols( socket_ ) );
    EXPECT_EQ( 0, ThreadsOf( body_ ) );
}

TEST_F( VmHost, AnEntitysParserHoldsAtMost65536CodeWords ) {
    // The body's code grown to just under the limit with words no script
    // owns (nothing runs them), then a last script that ends 3 words short
    // of it, so that a small spell no longer fits. (Freed words at the end
    // of the code go with the next removal there: the last script keeps
    // them.)
    ASSERT_EQ( "", Compile( body_, "script first() { }" ) );
    parser_t *parser = &NeidToEcCore( &body_ )->parser;
    const int32_t code = parser->byte_code.nb_elements;
    ASSERT_EQ( "", Compile( body_, "script last() { }" ) );
    // The compiled size of an empty script, used to place its second copy so that it ends 3 words
    // short of the limit.
    const int32_t last_size = parser->byte_code.nb_elements - code;
    MString problem;
    MStringInit( &problem );
    // The first "last" is removed at its address, which is the end of the code, so its words go
    // with it.
    ASSERT_EQ( SUCCESS, ParserRemoveSymbol( EntityScriptsCommonParser(), parser, code, &problem ) );
    MStringDestroy( &problem );
    ASSERT_EQ( code, parser->byte_code.nb_elements );
    // Zero words are padded up to ENTITY_PARSER_CODE_WORDS_MAX - 3 - last_size. The next "last"
    // then ends at 65533, given a limit of 65,536.
    while ( parser->byte_code.nb_elements < ENTITY_PARSER_CODE_WORDS_MAX - 3 - last_size ) {
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    }
    ASSERT_EQ( "", Compile( body_, "script last() { }" ) );
    ASSERT_EQ( ENTITY_PARSER_CODE_WORDS_MAX - 3, parser->byte_code.nb_elements );
    EXPECT_TRUE( EntityParserWithinLimits( parser ) );
    const int32_t full = parser->byte_code.nb_elements;
    const int32_t symbols = Symbols( socket_ );
    // A script larger than the 3 free words is refused, and the code stays at its full size.
    EXPECT_EQ( ENTITY_PARSER_FULL,
               Compile( body_, "script more() { message text( \"x\" ); show message; show message; }" ) );
    EXPECT_EQ( full, Code( socket_ ) ) << "a text past the code limit joined the parser";
    EXPECT_EQ( symbols, Symbols( socket_ ) );
    // A typed command that does not fit is refused with the same text as a full script list.
    EXPECT_EQ( "the entity can not hold more spells.\n",
               Type( socket_, "message text( \"x\" ); show message; show message" ) );
    EXPECT_EQ( full, Code( socket_ ) ) << "a command past the code limit stayed";
    EXPECT_EQ( 0, ThreadsOf( body_ ) );
    // Three more words bring the code to exactly the limit, which is allowed; one more goes past
    // it.
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    EXPECT_TRUE( EntityParserWithinLimits( parser ) ) << "65,536 words are allowed";
    ASSERT_EQ( SUCCESS, MArrayAppendInt32( &parser->byte_code, 0 ) );
    EXPECT_FALSE( EntityParserWithinLimits( parser ) ) << "65,537 words are not";
    // Truncated back to where the compiled code ended.
    MArrayTruncate( &parser->byte_code, ENTITY_PARSER_CODE_WORDS_MAX - 3 );
}

// --- Properties and conversions -----------------------------------------------------------

TEST_F( VmHost, PropertiesAreFoundByTheirExactNames ) {
    entity_t *body = NeidToEcCore( &body_ );
    World *w = world();
    const struct Row {
        const char *name;
        int32_t type;
        void *address;
    } rows[] = {
        { "gravity", MTYPE_FLOAT, &w->gravity },
        { "daytime", MTYPE_FLOAT, &w->daytime },
        { "enable_healing", MTYPE_BOOL, &w->enable_healing },
        { "enable_hunger_evolution", MTYPE_BOOL, &w->enable_hunger_evolution },
        { "enable_sleep_statistics", MTYPE_BOOL, &w->enable_sleep_statistics },
        { "poisoned", MTYPE_UINT16, &body->poisoned },
        { "hunger", MTYPE_UINT16, &body->hunger },
        { "damaged", MTYPE_UINT16, &body->damaged },
        { "sleepy", MTYPE_UINT16, &body->sleepy },
        { "stamina", MTYPE_UINT16, &body->stamina },
        { "spirit", MTYPE_UINT16, &body->spirit },
        { "drawn energy", MTYPE_UINT32, &body->energy },
        { "bind transfer amount", MTYPE_UINT32, &w->bind_transfer_amount },
        { "Gravity", -1, nullptr },
        { "gravity ", -1, nullptr },
        { "", -1, nullptr },
        { "drawn_energy", -1, nullptr },
    };
    for ( const Row &r : rows ) {
        MString name;
        MStringInit( &name );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &name, r.name ) );
        // Both outputs are preset (the address to the name, the type to 99), so a lookup that
        // writes nothing is caught. Unknown names are expected to set the type to -1.
        void *address = (void *)&name;
        int32_t type = 99;
        // The address check is skipped for unknown names, since only the type is specified for
        // them.
        VmPropertyLookupSentient( (void *)&body_, &name, &address, &type );
        MStringDestroy( &name );
        EXPECT_EQ( r.type, type ) << "'" << r.name << "'";
        if ( r.address != nullptr ) {
            EXPECT_EQ( r.address, address ) << "'" << r.name << "'";
        }
    }
}

TEST_F( VmHost, WhatScriptsWriteThroughPropertiesStaysInTheSimulationsRanges ) {
    entity_t *body = NeidToEcCore( &body_ );
    body->hunger = 65535;
    body->spirit = 40000;
    body->energy = -1;  // 0xFFFFFFFF written as uint32
    // A NaN gravity is replaced with 0.002205, not kept.
    world()->gravity = std::numeric_limits<float>::quiet_NaN();
    world()->daytime = 7.25f;
    SentientPropertiesKeepInRange( body );
    // Values above 32768 are cut to 32768.
    EXPECT_EQ( 32768, body->hunger );
    EXPECT_EQ( 32768, body->spirit );
    // The energy is capped at 300 * 256, which is 76800.
    EXPECT_EQ( 300 * 256, body->energy );
    EXPECT_EQ( 0.002205f, world()->gravity );
    // The daytime keeps only its fraction: 7.25 becomes 0.25.
    EXPECT_EQ( 0.25f, world()->daytime );
    world()->gravity = 5.0f;
    SentientPropertiesKeepInRange( body );
    // A finite gravity above 1 is cut to 1.
    EXPECT_EQ( 1.0f, world()->gravity );
    // Gravity is set back to the value a NaN gave, so later tests start from it.
    world()->gravity = 0.002205f;
}

TEST_F( VmHost, SecondsBecomeTicks ) {
    const struct Row {
        float seconds;
        int32_t ticks;
    } rows[] = {
        { 1.0f, 66 }, { 0.5f, 33 }, { 0.0f, 0 }, { 2.0f, 132 }, { 0.01f, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { 1e30f, INT32_MAX }, { -1e30f, INT32_MIN },
    };
    for ( const Row &r : rows ) {
        // 66 ticks a second: 0.5 s gives 33. 0.01 s is 0.66 ticks and gives 1, so a fraction is
        // not simply dropped. A NaN gives 0, and huge values saturate at the int32 bounds.
        EXPECT_EQ( r.ticks, VmSecondsToTicksSentient( r.seconds ) ) << r.seconds;
    }
}

TEST_F( VmHost, MessagesOfAnEntityThatIsNoPlayersGoNowhere ) {
    MString text;
    MStringInit( &text );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &text, "x" ) );
    // With no player socket, the message is accepted and shown nowhere.
    EXPECT_EQ( SUCCESS, VmShowMessageSentient( nullptr, &text ) );
    EXPECT_EQ( SUCCESS, VmShowMessageSentient( socket_, &text ) );
    MStringDestroy( &text );
    EXPECT_EQ( "x", Said() );
}

TEST_F( VmHost, TheEnvironmentIsTheHosts ) {
    vmh_specific_context env;
    SentientEnvironmentFill( &env, socket_, &body_, &server.simulation_thread );
    EXPECT_EQ( SentientHostHandlerTable(), env.handlers );
    // 246 rows, opcodes 0 to 245, which makes 245 the last sentient opcode used by the
    // replaced-row tests.
    EXPECT_EQ( 246, env.handlers->count );
    EXPECT_EQ( &NeidToEcCore( &body_ )->parser, env.parser_object );
    EXPECT_EQ( EntityScriptsCommonParser(), env.parser_common );
    EXPECT_EQ( (void *)&body_, env.object_pointer );
    EXPECT_EQ( (void *)socket_, env.message_data );
    EXPECT_EQ( (void *)&server.simulation_thread, env.world_context );
    EXPECT_EQ( &socket_->own_menu.tree, env.menu_tree );
    EXPECT_EQ( world()->random_state, env.random_state );
    EXPECT_EQ( server.log, env.log_file );
    EXPECT_NE( nullptr, env.VmPropertyGetPointer );
    EXPECT_NE( nullptr, env.VmMenuSend );
    EXPECT_NE( nullptr, env.VmMenuClear );
    // Without a socket, there is no menu tree, while the body and parsers are still set.
    SentientEnvironmentFill( &env, nullptr, &body_, nullptr );
    EXPECT_EQ( nullptr, env.menu_tree ) << "a menu without a player";
    EXPECT_FALSE( server.settings.debug_instructions ) << "debug instructions are off unless switched on";
}

TEST_F( VmHost, TheMenusHandlesAreReleasedTheLastFirstAndASentMenuIsEmptied ) {
    const neid_t rock = Spawn( socket_, 31 );
    ASSERT_TRUE( NeidIsValid( &rock ) );
    entity_t *body = NeidToEcCore( &body_ );
    // Two handles to the same rock are pushed into the body's menu list.
    for ( int32_t i = 0; i < 2; i++ ) {
        int32_t handle = -1;
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &body_, &rock, &handle ) );
        ASSERT_EQ( SUCCESS, MArrayAppendInt32( &body->menu_entity_handles, handle ) );
    }
    ASSERT_EQ( 2, HandleCount( body_, 0 ) );
    // Clearing the menu empties the list and releases both handles.
    VmMenuClearSentient( &body_ );
    EXPECT_EQ( 0, MArraySize( &body->menu_entity_handles ) );
    EXPECT_EQ( 0, HandlesOf( body_ ) ) << "the menu's handles were not released";
    // A menu the player's scripts built goes out and leaves the tree empty.
    socket_->own_menu.is_update = 1;
    socket_->own_menu.next_auto_id = 1234;
    MString refusal;
    MStringInit( &refusal );
    // Sending the player's own menu empties its definition and resets is_update and next_auto_id.
    ASSERT_EQ( SUCCESS, InteractiveSocketSendMenuAndEmpty( socket_, &socket_->own_menu.tree, &refusal ) )
        << ErrorText();
    EXPECT_EQ( 0, refusal.len ) << "a menu that goes is not refused";
    MStringDestroy( &refusal );
    EXPECT_TRUE( MenuDefinitionIsEmpty( &socket_->own_menu ) );
    EXPECT_EQ( 0, socket_->own_menu.is_update );
    // next_auto_id goes back to 1000 whatever it was before.
    EXPECT_EQ( 1000, socket_->own_menu.next_auto_id );
}

TEST_F( VmHost, TheLogLineCarriesTheTick ) {
    FILE *file = tmpfile();
    ASSERT_NE( nullptr, file );
    // The world tick is saved and written back, so the other tests keep their clock.
    const int64_t tick = world()->tick;
    world()->tick = 42;
    EXPECT_EQ( SUCCESS, VmLogMessageSentient( file, "spell %s said %d\n", "x", 5 ) );
    world()->tick = 1234567;
    EXPECT_EQ( SUCCESS, VmLogMessageSentient( file, "%s", "late" ) );
    world()->tick = tick;
    rewind( file );
    char read[ 128 ] = {};
    const size_t got = fread( read, 1, sizeof( read ) - 1, file );
    fclose( file );
    EXPECT_EQ( "[    42] spell x said 5\n[ 1234567] late", std::string( read, got ) );
    // A null log file is accepted and writes nothing.
    EXPECT_EQ( SUCCESS, VmLogMessageSentient( nullptr, "%s", "no log" ) ) << "a server without its log";
}

// --- The player's input ---------------------------------------------------------------------

TEST_F( VmHost, TypedCommandsWaitInTheQueueForTheBodysStep ) {
    // The fixture's transport is set so that the world's step can send to the player.
    server.nc.transport_type = fixture_transport_;
    const char *lines[] = { "message text( \"1\" ); show message", "message text( \"2\" ); show message",
                            "message text( \"3\" ); show message", "message text( \"4\" ); show message" };
    // The commands come while the game runs, as the client sends them.
    world()->state = WORLD_STATE_RUNNING;
    for ( const char *line : lines ) {
        // Each line is sent with its terminating NUL, and the length counts it.
        const std::string bytes = std::string( line ) + '\0';
        int32_t refusal = -1;
        // Every command is accepted by the server layer. The one over the limit is turned away
        // only by a console message.
        ASSERT_EQ( SUCCESS, ServerProcessCommand( (const uint8_t *)bytes.data(), (int32_t)bytes.size(), socket_,
                                                  &refusal ) );
        EXPECT_EQ( CLIENT_REFUSAL_NONE, refusal ) << line;
    }
    // The queue holds INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX commands; the fourth line got the
    // message instead.
    EXPECT_EQ( INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX, MArraySize( &socket_->command_queue ) );
    EXPECT_EQ( "Too many commands at once, ignored.\n", Said() );
    // Queued commands wait for the body's step, not for their arrival.
    EXPECT_EQ( 0, ThreadsOf( body_ ) ) << "a queued command started before the body's step";
    Step( 1 );
    // "123" shows that the queued commands ran in arrival order in a single step, and the dropped
    // fourth never ran.
    EXPECT_EQ( "123", Said() ) << "the queue was not taken in order in the body's step";
    EXPECT_EQ( 0, MArraySize( &socket_->command_queue ) );
}

TEST_F( VmHost, AReplayEndsWithItsLastMotionRecord ) {
    server.nc.transport_type = fixture_transport_;
    // Five records, then none: an empty replay must still finish after one step.
    for ( int32_t records : { 5, 0 } ) {
        ReplaySequence *replay = &socket_->replay_sequence;
        ReplaySequenceEmpty( replay );
        for ( int32_t i = 0; i < records; i++ ) {
            ASSERT_EQ( SUCCESS, ReplaySequenceRecordMotion( replay, 0, 0.0f, 1.0f ) );
        }
        replay->mode = REPLAY_MODE_REPLAY;
        // One step per record, and at least one step when there are none.
        const int32_t steps = records > 0 ? records : 1;
        for ( int32_t step = 1; step <= steps; step++ ) {
            Step( 1 );
            const bool last = step == steps;
            EXPECT_EQ( last ? "Replay finished.\n" : "", Said() ) << records << " records, step " << step;
            EXPECT_EQ( last ? REPLAY_MODE_OFF : REPLAY_MODE_REPLAY, replay->mode )
                << records << " records, step " << step;
        }
        // The read index stops at the record count and never goes past it.
        EXPECT_EQ( records, replay->motion_flag_index ) << "a record was read past the end";
    }
}

TEST_F( VmHost, ATurnLeftByASpellGivesWayToThePlayersInput ) {
    entity_commands_t *commands = &NeidToEcCore( &body_ )->commands;
    // Switched off twice. The second call, with motion bits set in between, checks that switching
    // off clears them even when already off.
    ASSERT_EQ( SUCCESS, InteractiveSocketSetMotionEnabled( socket_, false ) );
    commands->motion = 5;
    ASSERT_EQ( SUCCESS, InteractiveSocketSetMotionEnabled( socket_, false ) );
    EXPECT_EQ( 0, commands->motion ) << "switching motion input off kept the motion bits";
    // What "turn speed( 45 )" leaves while motion input is off.
    commands->e_delta_turn = 45.0f;
    commands->turn_is_speed = 1;
    // Switching motion input on clears the turn left by a spell and its speed flag.
    ASSERT_EQ( SUCCESS, InteractiveSocketSetMotionEnabled( socket_, true ) );
    EXPECT_EQ( 0.0f, commands->e_delta_turn );
    EXPECT_EQ( 0, commands->turn_is_speed );
    // And a turn the walking step has not taken yet is replaced, not fatal.
    commands->e_delta_turn = 45.0f;
    socket_->yaw_delta = 3.0f;
    socket_->pitch_delta = 1.0f;
    const float tilt = commands->e_delta_tilt;
    // The player's pending yaw replaces the spell's turn, and the pitch is added to the tilt. Both
    // socket deltas are consumed.
    ASSERT_EQ( SUCCESS, AIInteractive( socket_, &body_ ) );
    EXPECT_EQ( 3.0f, commands->e_delta_turn );
    EXPECT_EQ( tilt + 1.0f, commands->e_delta_tilt );
    EXPECT_EQ( 1, commands->turn_from_player );
    EXPECT_EQ( 0.0f, socket_->yaw_delta );
    EXPECT_EQ( 0.0f, socket_->pitch_delta );
}

}  // namespace
