// The player's input and the scripts of entities at each step of an entity:
// AIInteractive turns the socket's realtime input into the body's commands,
// EntityExecuteVmInstructions runs the entity's threads on a bounded budget,
// and a thread's anchor placement travels with it through the save bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cs_marray_uint8.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"
#include "s_ai.h"
#include "s_entity_link.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_solid.h"
#include "s_vm_thread_context_sentient.h"
#include "test_entity_support.h"
#include "test_support.h"

namespace {

using Text = TestText;

// Fixture around one sentient player entity bound to socket 0, with a simulation context that
// every step shares. MakePlayer must run before the other helpers, since each of them reads
// player_, socket_ or context_. Several tests call MakePlayer once per table row, after detaching
// the socket by hand.
class EntityScriptingRun : public TestEntityWorld {
  protected:
    // A sentient human in chunk (1, 0, 1), the player entity of socket 0.
    void MakePlayer() {
        // The context is made only when absent, so a second MakePlayer in the same test reuses the
        // one the first call made.
        if ( context_ == nullptr ) {
            context_ = std::make_unique<SimulationContext>();
        }
        chunk_ = Leaf( 1, 0, 1 );
        ASSERT_NE( nullptr, chunk_ );
        player_ = Bare( chunk_, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
        socket_ = Play( 0, chunk_->ucid, { chunk_ } );
        // Assigning the body also clears the socket's realtime input, as
        // AssignedPlayerStartsWithEmptyEnabledInput checks.
        ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket_, &player_ ) );
    }

    // Compiles a script into the player's own parser; its entry address.
    int32_t Compile( const std::string &text ) {
        // The scratch parser lives for this one append only. The compiled code goes into the
        // player entity's own parser, so the returned entry is an address in that entity's code.
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
        Text error;
        int32_t entry = 0;
        // EXPECT rather than ASSERT, so a failed compile still returns; entry starts at 0 for that
        // case.
        EXPECT_EQ( SUCCESS, ParserAppend( EntityScriptsCommonParser(), &E( player_ )->parser, &scratch, text.data(),
                                          (int32_t)text.size(), "test", 0, &entry, nullptr, &error ) );
        parser_tDestroy( &scratch );
        // Any compiler message fails the check and prints the script that caused it.
        EXPECT_EQ( "", error.str() ) << text;
        return entry;
    }

    std::string Console() {
        // Joins every console line with no separator and then clears the console, so each call
        // returns only what was shown since the previous one. Three messages A, B and C read back
        // as "ABC".
        std::string all;
        for ( int32_t i = 0; i < ConsoleLineCount( socket_ ); i++ ) {
            all += ConsoleLine( socket_, i ).c_str();
        }
        ConsoleClear( socket_ );
        return all;
    }

    int32_t Run( int64_t elapsed, bool to_player = true ) {
        // With no socket the step runs as for an entity that no player watches, and the console
        // hears nothing from it. elapsed is the number of ticks the step counts down.
        return EntityExecuteVmInstructions( to_player ? socket_ : nullptr, &player_, nullptr, context_.get(), elapsed );
    }

    // One entry per live thread; ended threads leave this list during a step.
    int32_t Threads() { return MArraySize( &E( player_ )->thread_pointers ); }

    void TearDown() override {
        // Rows that loop drop the flag themselves, so this check keeps it from being dropped
        // twice. The context goes before the base teardown runs its checks.
        if ( NeidIsValid( &player_ ) && ( E( player_ )->flags & ENTITY_FLAG_SENTIENT ) ) {
            EXPECT_EQ( SUCCESS, EntityModifyRemoveFlag( &player_, ENTITY_FLAG_SENTIENT ) );
        }
        context_.reset();
        TestEntityWorld::TearDown();
    }

    Chunk3d *chunk_ = nullptr;
    // The same invalid shape (null list, index -1) that the tests use to detach a socket or to
    // stand for no entity.
    neid_t player_ = { nullptr, -1, 0 };
    InteractiveSocket *socket_ = nullptr;
    // Made by the test and freed before the world checks its counts.
    std::unique_ptr<SimulationContext> context_;
};

// --- The player's keys ask things of the body ------------------------------------------

TEST_F( EntityScriptingRun, RealtimeInputBecomesTheBodysCommands ) {
    MakePlayer();
    entity_t *e = E( player_ );
    // The entity and socket are shared by the whole table, so each row is one step applied on top
    // of the results of the rows above it.
    const struct Row {
        const char *fault;
        uint32_t flags;  // what the keys held set (client's movement flag word)
        float pitch, yaw;
        uint8_t enabled;
        int32_t motion;  // the entity's commands after the step
        float tilt, turn;
        uint8_t from_player;
    } rows[] = {
        { "W does not walk forward", 0x0004, 0.0f, 0.0f, 1, 0x0004, 0.0f, 0.0f, 1 },
        { "W and Shift lose the other hand's trigger", 0x4004, 0.0f, 0.0f, 1, 0x4004, 0.0f, 0.0f, 1 },
        { "A and D together are not both kept", 0x0003, 0.0f, 0.0f, 1, 0x0003, 0.0f, 0.0f, 1 },
        { "Space and Ctrl lose jump or crouch", 0x00C0, 0.0f, 0.0f, 1, 0x00C0, 0.0f, 0.0f, 1 },
        { "both mouse buttons lose a trigger", 0x3000, 0.0f, 0.0f, 1, 0x3000, 0.0f, 0.0f, 1 },
        { "releasing every key keeps the old motion", 0x0000, 0.0f, 0.0f, 1, 0x0000, 0.0f, 0.0f, 1 },
        { "looking up is not the head tilt asked", 0x0008, 2.5f, 0.0f, 1, 0x0008, 2.5f, 0.0f, 1 },
        { "a second look up replaces instead of adding", 0x0008, 1.25f, 0.0f, 1, 0x0008, 3.75f, 0.0f, 1 },
        { "a turn is not the player's", 0x0000, 0.0f, -3.0f, 1, 0x0000, 3.75f, -3.0f, 1 },
        { "input applied while motion input is off", 0x0004, 9.0f, 7.0f, 0, 0x0000, 3.75f, 0.0f, 0 },
        { "a turn no walk took is added to, or stops the server", 0x0000, 0.0f, 2.0f, 1, 0x0000, 3.75f, 2.0f, 1 },
    };
    // Tilt sums across rows: 2.5 after the first look up, then 2.5 + 1.25 = 3.75. It holds at 3.75
    // through every later row, the disabled one included.
    for ( const Row &r : rows ) {
        // Walking takes the turn every step (and clears the player's mark);
        // the last row's body did not walk.
        e->commands.e_delta_turn = r.yaw == 2.0f ? 5.0f : 0.0f;
        // Cleared so that turn_from_player after the call shows only what this step set. The
        // preset turn is 5.0 only in the last row, where yaw is 2.0, and 0.0 in every other row.
        e->commands.turn_from_player = 0;
        socket_->motion_flags = r.flags;
        socket_->pitch_delta = r.pitch;
        socket_->yaw_delta = r.yaw;
        socket_->motion_enabled = r.enabled;
        // AIInteractive reads motion_flags, both deltas and motion_enabled from the socket and
        // writes the body's commands.
        ASSERT_EQ( SUCCESS, AIInteractive( socket_, &player_ ) ) << r.fault;
        EXPECT_EQ( r.motion, e->commands.motion ) << r.fault;
        EXPECT_EQ( r.tilt, e->commands.e_delta_tilt ) << r.fault;
        // The turn is replaced, not summed: in the last row the body held 5.0, and yaw 2.0 leaves
        // 2.0 rather than 7.0. With motion_enabled 0 the turn becomes 0.0 and is not marked as the
        // player's, and motion drops to 0 even though a key is held.
        EXPECT_EQ( r.turn, e->commands.e_delta_turn ) << r.fault;
        EXPECT_EQ( r.from_player, e->commands.turn_from_player ) << r.fault;
        // The deltas are spent, applied or not; the keys held stay.
        EXPECT_EQ( 0.0f, socket_->pitch_delta ) << r.fault << ": the tilt would be applied twice";
        // The disabled row sets pitch 9 and yaw 7 and still expects both zeroed, so input that
        // arrives while disabled is dropped, not kept for later.
        EXPECT_EQ( 0.0f, socket_->yaw_delta ) << r.fault << ": the turn would be applied twice";
        EXPECT_EQ( r.flags, socket_->motion_flags ) << r.fault;
    }
}

TEST_F( EntityScriptingRun, AssignedPlayerStartsWithEmptyEnabledInput ) {
    MakePlayer();
    // Leftover input, set before a second assignment of the same socket and body. The assignment
    // must clear the flags and deltas and turn motion input back on.
    socket_->motion_flags = 0x4;
    socket_->pitch_delta = 4.0f;
    socket_->yaw_delta = 1.0f;
    socket_->motion_enabled = 0;
    ASSERT_EQ( SUCCESS, InteractiveSocketAssignMonster( socket_, &player_ ) );
    EXPECT_EQ( 0u, socket_->motion_flags );
    EXPECT_EQ( 0.0f, socket_->pitch_delta );
    EXPECT_EQ( 0.0f, socket_->yaw_delta );
    EXPECT_EQ( 1, socket_->motion_enabled ) << "a new body would ignore its player";
}

// --- Threads on the base instructions -------------------------------------------------

TEST_F( EntityScriptingRun, NoThreadsOrNoEntityRunNothing ) {
    MakePlayer();
    // The player has no threads yet, so the step must succeed and show nothing.
    EXPECT_EQ( SUCCESS, Run( 1 ) );
    const neid_t none = { nullptr, -1, 0 };
    // An invalid entity id is also a successful step that does no work.
    EXPECT_EQ( SUCCESS, EntityExecuteVmInstructions( socket_, &none, nullptr, context_.get(), 1 ) );
    EXPECT_EQ( "", Console() );
}

TEST_F( EntityScriptingRun, ThreadsRunOnceEachInOrderAndEndedOnesLeave ) {
    MakePlayer();
    // a ends right after its message. b and c show theirs and then wait, so after one step only b
    // and c remain.
    const int32_t a = Compile( "script a() { message text( \"A\" ); show message; }" );
    const int32_t b = Compile( "script b() { message text( \"B\" ); show message; wait ticks( 5 ); }" );
    const int32_t c = Compile( "script c() { message text( \"C\" ); show message; wait ticks( 5 ); }" );
    Thread( player_, a, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
    Thread( player_, b, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
    Thread( player_, c, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
    ASSERT_EQ( SUCCESS, Run( 1 ) );
    // One step runs each running thread once, in list order. Removing a from the front must
    // neither skip b nor run it twice.
    EXPECT_EQ( "ABC", Console() ) << "the end of the first thread skipped or repeated another";
    EXPECT_EQ( 2, Threads() ) << "the ended thread stayed in the list";
    // The pool's total count is expected to fall to the two live contexts once the ended one is
    // returned.
    EXPECT_EQ( 2, world()->thread_context_pool.total_count ) << "the ended thread's context did not go back to the pool";
    ASSERT_EQ( SUCCESS, Run( 1 ) );
    // After one tick the waits of 5 still have 4 ticks left.
    EXPECT_EQ( "", Console() ) << "waiting threads ran";
}

TEST_F( EntityScriptingRun, WaitCountsDownTheElapsedTicks ) {
    const struct Row {
        const char *fault;
        std::vector<int64_t> steps;  // elapsed ticks of each step
        // -9 is only a marker in this table. Worked rows: 5 - 3 = 2, then 2 - 1 = 1, then 1 - 1
        // ends the wait and the script runs. A step of 0 ticks leaves 5, then 5 - 3 = 2. A step of
        // 2^33 ticks also ends the wait.
        std::vector<int32_t> states;  // the state after each step; -9: the thread ended
    } rows[] = {
        { "a wait of 5 ran before its ticks were counted", { 3, 1, 1 }, { 2, 1, -9 } },
        { "a long step did not end the wait", { 10 }, { -9 } },
        { "a wait of 5 ran after 4 ticks", { 4, 1 }, { 1, -9 } },
        { "a step of no ticks counted as one", { 0, 3 }, { 5, 2 } },
        { "a gap beyond 32 bits left the thread waiting", { (int64_t)1 << 33 }, { -9 } },
    };
    for ( const Row &r : rows ) {
        MakePlayer();
        const int32_t s = Compile( "script s() { message text( \"ran\" ); show message; }" );
        // A starting state of 5 is a wait of 5 ticks; the state read after each step is the number
        // of ticks still left.
        vm_thread_context_sentient_t *t = Thread( player_, s, ACTION_ON_RETURN_CLEAR_EVENT, 5 );
        for ( size_t k = 0; k < r.steps.size(); k++ ) {
            ASSERT_EQ( SUCCESS, Run( r.steps[ k ] ) ) << r.fault;
            if ( r.states[ k ] == -9 ) {
                EXPECT_EQ( 0, Threads() ) << r.fault;
                EXPECT_EQ( "ran", Console() ) << r.fault;
            } else {
                ASSERT_EQ( 1, Threads() ) << r.fault;
                EXPECT_EQ( r.states[ k ], t->base.state ) << r.fault;
                EXPECT_EQ( "", Console() ) << r.fault;
            }
        }
        // Per-row cleanup drops the flag and empties and detaches the socket, so the next
        // MakePlayer assigns a fresh body to an empty socket. TearDown then finds the flag already
        // gone.
        EXPECT_EQ( SUCCESS, EntityModifyRemoveFlag( &player_, ENTITY_FLAG_SENTIENT ) );
        socket_->state = IS_STATE_EMPTY;
        socket_->monster_neid = { nullptr, -1, 0 };
    }
}

TEST_F( EntityScriptingRun, AnEndlessSpellStopsAtItsBudgetEveryStep ) {
    MakePlayer();
    // The loop jumps back to its own label and never waits or returns, so only the step's budget
    // can stop it.
    const int32_t loop = Compile( "script spin() { again > go to label( again ); }" );
    // The expected error names the entry address with its ADDR_OBJECT_SPACE bits cleared, then the
    // script name; the text is the same on every step.
    const std::string told = "The spell was running for too long, it failed.\nO." +
                             std::to_string( loop & ~ADDR_OBJECT_SPACE ) + " : spin\n";
    // A main procedure starts again at its entry; its next run is bounded too.
    // A body a player drives holds its own main procedure back, so the
    // player lets this one go while it runs (its console still hears it).
    E( player_ )->flags &= ~ENTITY_FLAG_INTERACTIVE;
    // ACTION_ON_RETURN_RELAUNCH makes this thread a main procedure: once stopped, it starts again
    // instead of leaving.
    vm_thread_context_sentient_t *main = Thread( player_, loop, ACTION_ON_RETURN_RELAUNCH, THREAD_RUNNING );
    // Three steps show that the budget is given afresh each step. Each step prints the error,
    // keeps one thread, and leaves that thread running at its entry address.
    for ( int32_t step = 0; step < 3; step++ ) {
        ASSERT_EQ( SUCCESS, Run( 1 ) ) << "step " << step;
        EXPECT_EQ( told, Console() ) << "step " << step << ": the run was not bounded";
        ASSERT_EQ( 1, Threads() ) << "step " << step;
        EXPECT_EQ( THREAD_RUNNING, main->base.state ) << "step " << step << ": the main procedure did not restart";
        EXPECT_EQ( loop, main->base.ip ) << "step " << step << ": it did not restart at its entry";
    }
    // An event's handler is aborted and leaves.
    MArrayEmpty( &E( player_ )->thread_pointers );
    EntityScriptsFreeThread( main );
    // The same loop as an event handler: the budget aborts it and it is removed, leaving no
    // threads.
    Thread( player_, loop, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
    ASSERT_EQ( SUCCESS, Run( 1 ) );
    EXPECT_EQ( told, Console() );
    EXPECT_EQ( 0, Threads() ) << "an aborted handler stayed";
}

TEST_F( EntityScriptingRun, ASentientInstructionStopsItsThreadWithAScriptError ) {
    const struct Row {
        const char *fault;
        const char *script;
        uint8_t player;  // 1: a player's entity, whose console hears the error
        const char *shown;
    } rows[] = {
        // The debug instructions refuse while they are disabled: a sentient
        // instruction's script error like any other.
        { "the thread ran past the sentient instruction",
          "script s() { message text( \"before\" ); show message; kill; message text( \"after\" ); show message; }", 1,
          "beforeError in 'kill': debug instructions are disabled.\nSpell stopped.\n" },
        { "allowed errors did not let the spell run on",
          "script s() { allow_errors( always ); kill; message text( \"after\" ); show message; }", 1, "after" },
        { "an entity that is no player's failed on its message",
          "script s() { kill; message text( \"after\" ); show message; }", 0, "" },
    };
    for ( const Row &r : rows ) {
        MakePlayer();
        // Row 1: kill is refused while debug instructions are disabled, the error and a stop
        // notice reach the console, and "after" never runs. Row 2: allow_errors( always ) lets the
        // script go on past the refused kill. Row 3 has no socket, so neither thread is heard.
        const int32_t s = Compile( r.script );
        Thread( player_, s, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
        // A second thread runs on: the error is its thread's alone.
        const int32_t other = Compile( "script o() { message text( \"other\" ); show message; }" );
        Thread( player_, other, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
        ASSERT_EQ( SUCCESS, Run( 1, r.player != 0 ) ) << r.fault;
        // "other" comes after the first thread's output, so the second thread ran after the error;
        // in the row without a socket it is not heard either.
        EXPECT_EQ( std::string( r.shown ) + ( r.player ? "other" : "" ), Console() ) << r.fault;
        // Both threads leave: the stopped one and the one that simply returned.
        EXPECT_EQ( 0, Threads() ) << r.fault << ": the stopped thread stayed";
        EXPECT_EQ( SUCCESS, EntityModifyRemoveFlag( &player_, ENTITY_FLAG_SENTIENT ) );
        socket_->state = IS_STATE_EMPTY;
        socket_->monster_neid = { nullptr, -1, 0 };
    }
}

// Anchor links carry the index of the thread that made them: when a thread
// ends its anchors go, the later threads' anchors follow their new indices,
// and a main procedure that starts over lets go of what it anchored.
TEST_F( EntityScriptingRun, AnchorsFollowTheirThreads ) {
    MakePlayer();
    const neid_t rock0 = Bare( chunk_, NEID_LIST_VOLATILE, 31 );
    const neid_t rock1 = Bare( chunk_, NEID_LIST_VOLATILE, 31 );
    // ends returns at once; waits starts with a wait of 40 ticks, so it survives a 1-tick step.
    const int32_t ends = Compile( "script ends() { }" );
    const int32_t waits = Compile( "script waits() { wait ticks( 50 ); }" );
    Thread( player_, ends, ACTION_ON_RETURN_CLEAR_EVENT, THREAD_RUNNING );
    Thread( player_, waits, ACTION_ON_RETURN_CLEAR_EVENT, 40 );
    // The last argument is the link's key, the index of the thread that made it: rock0 belongs to
    // thread 0 and rock1 to thread 1. The terrain link is also keyed 1, but it sits on the
    // player's parent links.
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( context_.get(), &player_, &rock0, LINK_ANCHOR, 0 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( context_.get(), &player_, &rock1, LINK_ANCHOR, 1 ) );
    ASSERT_EQ( SUCCESS, EntityLinkCreateWithTerrainParent( chunk_, 5, &player_, LINK_ANCHOR_TERRAIN, 1 ) );
    // Thread 0 ends in this step, so its anchor to rock0 goes, and waits moves from index 1 to
    // index 0.
    ASSERT_EQ( SUCCESS, Run( 1 ) );
    ASSERT_EQ( 1, Threads() );
    EXPECT_EQ( 0, E( rock0 )->parent_links.nb_elements ) << "the ended thread's anchor stayed";
    ASSERT_EQ( 1, E( player_ )->child_links.nb_elements );
    const entity_link_t *kept = &MARRAY_AT( &E( player_ )->child_links, entity_link_t, 0 );
    EXPECT_EQ( LINK_ANCHOR, kept->type );
    EXPECT_EQ( 0, kept->extra ) << "the later thread's anchor does not follow its thread";
    EXPECT_EQ( 1, E( rock1 )->parent_links.nb_elements );
    ASSERT_EQ( 1, E( player_ )->parent_links.nb_elements );
    // The terrain anchor keeps key 1; in this case only the player's anchor child links are
    // renumbered.
    EXPECT_EQ( 1, MARRAY_AT( &E( player_ )->parent_links, entity_link_t, 0 ).extra )
        << "an anchor-terrain link changed its key";

    // A main procedure at index 0 that returns starts over and lets go.
    vm_thread_context_sentient_t *waiting = MARRAY_AT( &E( player_ )->thread_pointers, vm_thread_context_sentient_t *, 0 );
    // The waiting thread's pointer is taken before the list is emptied and freed afterwards, so
    // the list never holds a freed context.
    MArrayEmpty( &E( player_ )->thread_pointers );
    EntityScriptsFreeThread( waiting );
    const int32_t again = Compile( "script again() { }" );
    E( player_ )->flags &= ~ENTITY_FLAG_INTERACTIVE;
    Thread( player_, again, ACTION_ON_RETURN_RELAUNCH, THREAD_RUNNING );
    ASSERT_EQ( SUCCESS, Run( 1 ) );
    // A script that returns at once and is relaunched every time never waits, so the step ends
    // only when the budget is spent and reports it.
    EXPECT_NE( "", Console() ) << "a main procedure that only returns was not stopped by its budget";
    ASSERT_EQ( 1, Threads() ) << "the main procedure did not start over";
    // The relaunched main procedure sits at index 0, the key rock1's anchor carries after
    // renumbering, and starting over removes that anchor.
    EXPECT_EQ( 0, E( rock1 )->parent_links.nb_elements ) << "starting over kept the anchor";
    EXPECT_EQ( 0, E( player_ )->child_links.nb_elements );
}

// The simulation places an anchored entity from its anchor's thread: the
// offset turned with the head tilt, the base point and the eye (times the
// distance) added, all turned with the body, then the shift and the anchor's
// position; values worked out by hand.
TEST_F( EntityScriptingRun, AnAnchoredEntitySitsWhereItsThreadsPlacementSays ) {
    MakePlayer();
    const neid_t rock = Bare( chunk_, NEID_LIST_VOLATILE, 31 );
    entity_t *p = E( player_ );
    const int32_t s = Compile( "script s() { }" );
    // No step runs in this test; the key chooses which thread's placement is read, t0 at index 0
    // and t1 at index 1.
    vm_thread_context_sentient_t *t0 = Thread( player_, s, ACTION_ON_RETURN_CLEAR_EVENT, 5 );
    vm_thread_context_sentient_t *t1 = Thread( player_, s, ACTION_ON_RETURN_CLEAR_EVENT, 5 );
    p->position[ 0 ] = 5.0f;
    p->position[ 1 ] = 6.0f;
    p->position[ 2 ] = 7.0f;
    p->eye[ 0 ] = 0.0f;
    p->eye[ 1 ] = 1.5f;
    p->eye[ 2 ] = -0.25f;
    // Placement order: base point, offset, distance, shift, then the child's own turn as an angle
    // in degrees and an axis.
    const struct Row {
        const char *fault;
        float body_angle;  // about y, degrees
        float head_tilt;
        int32_t key;  // thread index
        anchor_placement_t placement;  // given to thread 1
        float x, y, z;  // expected child position
        float angle;    // expected child orientation: angle about (0, 1, 0)
    } rows[] = {
        { "the offset is not turned with the body", 90.0f, 0.0f, 1,
          { { 0, 0, 0 }, { 1, 0, 0 }, 0.0f, { 0, 2, 0 }, { 0, 0, 1, 0 } }, 5.0f, 8.0f, 6.0f, 90.0f },
        { "the offset is not turned with the head", 0.0f, 90.0f, 1,
          { { 0, 0, 0 }, { 0, 1, 0 }, 0.0f, { 0, 0, 0 }, { 0, 0, 1, 0 } }, 5.0f, 6.0f, 8.0f, -1.0f },
        { "the eye is not taken distance times", 0.0f, 0.0f, 1,
          { { 0.5f, 0, 0 }, { 0, 0, 0 }, 2.0f, { 0, 0, 0 }, { 0, 0, 1, 0 } }, 5.5f, 9.0f, 6.5f, 0.0f },
        { "the child's own turn is not applied", 0.0f, 0.0f, 1,
          { { 0, 0, 0 }, { 0, 0, 0 }, 0.0f, { 0, 0, 0 }, { 30.0f, 0, 1, 0 } }, 5.0f, 6.0f, 7.0f, 30.0f },
        { "the other thread's placement was taken", 0.0f, 0.0f, 0,
          { { 3, 3, 3 }, { 3, 3, 3 }, 0.0f, { 3, 3, 3 }, { 0, 0, 1, 0 } }, 5.0f, 7.5f, 6.75f, 0.0f },
        { "a key without a thread is not placed at the eye", 0.0f, 0.0f, 7,
          { { 3, 3, 3 }, { 3, 3, 3 }, 0.0f, { 3, 3, 3 }, { 0, 0, 1, 0 } }, 5.0f, 7.5f, 6.75f, 0.0f },
    };
    // Row 1 worked: the offset (1, 0, 0) turned 90 degrees with the body gives (0, 0, -1); adding
    // the shift (0, 2, 0) and the position (5, 6, 7) gives (5, 8, 6). Row 3: the base (0.5, 0, 0),
    // plus the eye times 2, (0, 3, -0.5), plus the position gives (5.5, 9, 6.5).
    for ( const Row &r : rows ) {
        p->orientation[ 0 ] = r.body_angle;
        p->orientation[ 1 ] = 0.0f;
        p->orientation[ 2 ] = 1.0f;
        p->orientation[ 3 ] = 0.0f;
        p->head_tilt = r.head_tilt;
        // t0 is reset every row: zero base, offset and shift, a distance of 1 and no turn. So key
        // 0 puts the child at the position plus the eye, (5, 7.5, 6.75), and key 7, which has no
        // thread, is expected to give the same point.
        AnchorPlacementInit( &t0->anchor_data );
        t1->anchor_data = r.placement;
        p->speed[ 0 ] = 0.25f;
        EntitySetChildPositionAndSpeedForAnchored( p, E( rock ), r.key );
        EXPECT_NEAR( r.x, E( rock )->position[ 0 ], 1e-5f ) << r.fault;
        EXPECT_NEAR( r.y, E( rock )->position[ 1 ], 1e-5f ) << r.fault;
        EXPECT_NEAR( r.z, E( rock )->position[ 2 ], 1e-5f ) << r.fault;
        // The child's speed is copied from the anchor's 0.25 in every row.
        EXPECT_EQ( 0.25f, E( rock )->speed[ 0 ] ) << r.fault << ": the speed is not the anchor's";
        // A negative angle skips the orientation check; row 2 checks only the point.
        if ( r.angle >= 0.0f ) {
            // The same turn as r.angle about (0, 1, 0): their quaternions
            // agree up to their sign.
            const float *o = E( rock )->orientation;
            // Angles are in degrees, so a half-angle is degrees times pi over 360. Because the
            // wanted turn is about (0, 1, 0), the quaternion dot product uses only the axis's y
            // part, o[ 2 ]. An absolute value near 1 means the same turn: for 90 about y on both
            // sides, cos²45 + sin²45 = 1.
            const float half = o[ 0 ] * 3.14159265f / 360.0f;
            const float want = r.angle * 3.14159265f / 360.0f;
            const float dot = std::cos( half ) * std::cos( want ) + std::sin( half ) * o[ 2 ] * std::sin( want );
            EXPECT_NEAR( 1.0f, std::fabs( dot ), 1e-4f ) << r.fault << ": turned " << o[ 0 ] << " about (" << o[ 1 ]
                                                          << ", " << o[ 2 ] << ", " << o[ 3 ] << ")";
        }
    }
}

// --- The anchor placement is saved with its thread ----------------------------------------

class AnchorRecord : public TestWorld {};

// A placement whose fourteen floats are all told apart, the first given.
anchor_placement_t Placement( float first ) {
    // The floats are in the order the saved bytes use; only the base point's x comes from the
    // argument.
    const anchor_placement_t p = { { first, -2.0f, 3.0f }, { 0.5f, -0.25f, 1.5f }, 0.0f, { 7.0f, 8.0f, -9.0f },
                                   { 45.0f, 0.0f, 0.0f, 1.0f } };
    return p;
}

// Where an empty context's anchor placement begins in its saved bytes.
const int32_t kAnchorAt = 942 + 57;

// Reads one float at a byte offset through a local cursor, so callers can read any slot without
// tracking a position. A read past the bytes fails through valid.
float FloatAt( const MArray *bytes, int32_t at ) {
    int32_t cursor = at;
    bool valid = true;
    float value = 0.0f;
    MArrayUint8ReadFloat( bytes, &cursor, &valid, &value );
    EXPECT_TRUE( valid );
    return value;
}

TEST_F( AnchorRecord, ANewThreadAnchorsAtTheEyeWithoutATurn ) {
    vm_thread_context_sentient_t *t = nullptr;
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
    // The context is filled with non-initial values first, so the check below proves
    // AnchorPlacementInit writes every float.
    t->anchor_data = Placement( 5.0f );
    AnchorPlacementInit( &t->anchor_data );
    // The initial placement has zero base, offset and shift, a distance of 1.0 (the eye taken
    // once), and angle 0 with an axis whose y part is 1.0.
    const float expected[ ANCHOR_PLACEMENT_FLOATS ] = { 0, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0, 1.0f, 0 };
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &bytes.array ) );
    // 942 bytes of base context, 57 of selections, cursors, element, limit,
    // filters, sorts and event subject, then 14 floats and the progress word.
    ASSERT_EQ( kAnchorAt + 56 + 4, bytes.array.nb_elements );
    // 942 + 57 = 999 bytes come before the placement, then 14 four-byte floats and a four-byte
    // word. So an empty context is 1059 bytes, and that must also be the minimum record size.
    EXPECT_EQ( VM_THREAD_CONTEXT_SENTIENT_MIN_BYTES, bytes.array.nb_elements );
    for ( int32_t i = 0; i < ANCHOR_PLACEMENT_FLOATS; i++ ) {
        // Each float sits 4 bytes after the one before it, starting at kAnchorAt.
        EXPECT_EQ( expected[ i ], FloatAt( &bytes.array, kAnchorAt + 4 * i ) ) << "float " << i;
    }
    EntityScriptsFreeThread( t );
}

TEST_F( AnchorRecord, RoundTripsThroughTheSavedBytes ) {
    vm_thread_context_sentient_t *t = nullptr;
    vm_thread_context_sentient_t *back = nullptr;
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &back ) );
    t->anchor_data = Placement( 1.0f );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &bytes.array ) );
    // Field by field, little-endian, in the record's order.
    const float written[ ANCHOR_PLACEMENT_FLOATS ] = { 1.0f, -2.0f, 3.0f,  0.5f,  -0.25f, 1.5f, 0.0f,
                                                       7.0f, 8.0f,  -9.0f, 45.0f, 0.0f,   0.0f, 1.0f };
    for ( int32_t i = 0; i < ANCHOR_PLACEMENT_FLOATS; i++ ) {
        EXPECT_EQ( written[ i ], FloatAt( &bytes.array, kAnchorAt + 4 * i ) ) << "float " << i;
    }
    int32_t cursor = 0;
    bool valid = true;
    // Reading from offset 0 must consume the whole record and leave the cursor at its end.
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tDeserialize( back, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( bytes.array.nb_elements, cursor );
    // The placements are compared as raw bytes, so the read must restore every float bit for bit.
    EXPECT_EQ( 0, memcmp( &t->anchor_data, &back->anchor_data, sizeof( anchor_placement_t ) ) );
    ByteArray again;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( back, &again.array ) );
    // Writing the read-back context again gives the same bytes, so nothing else in the record is
    // lost.
    EXPECT_EQ( bytes.Bytes(), again.Bytes() );
    EntityScriptsFreeThread( t );
    EntityScriptsFreeThread( back );
}

TEST_F( AnchorRecord, PlacementsTheSimulationCouldNotUseAreRefused ) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct Row {
        const char *fault;
        int32_t index;  // float replaced
        float value;
        bool valid;
    } rows[] = {
        { "a base point that is not a number", 0, nan, false },
        { "an infinite offset", 4, -inf, false },
        { "an infinite distance", 6, inf, false },
        { "a shift far beyond any anchor's reach", 9, 16.5f, false },
        { "a base point beyond any anchor's reach", 2, -17.0f, false },
        { "an angle that is not a number", 10, nan, false },
        { "an axis that is not a number", 12, inf, false },
        { "a shift at the edge of the reach refused", 7, -16.0f, true },
        { "a large angle refused", 10, 720.0f, true },
    };
    // Each row writes one float into otherwise default saved bytes. NaN and infinity are refused
    // in every slot tried. Position-like floats are refused at 16.5 and -17 but accepted at -16,
    // and the angle has no such bound, since 720 is accepted.
    for ( const Row &r : rows ) {
        vm_thread_context_sentient_t *t = nullptr;
        vm_thread_context_sentient_t *back = nullptr;
        ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
        ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &back ) );
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &bytes.array ) );
        uint32_t word = 0;
        // The float's bits are written little-endian, byte k taking bits 8k to 8k+7, the layout
        // the round-trip test reads.
        memcpy( &word, &r.value, 4 );
        uint8_t *p = (uint8_t *)bytes.array.elements + kAnchorAt + 4 * r.index;
        for ( int32_t k = 0; k < 4; k++ ) {
            p[ k ] = (uint8_t)( word >> ( 8 * k ) );
        }
        int32_t cursor = 0;
        bool valid = true;
        // Deserialize still returns SUCCESS; a refused placement shows only as valid set to false.
        ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tDeserialize( back, &bytes.array, &cursor, &valid ) );
        EXPECT_EQ( r.valid, valid ) << r.fault;
        EntityScriptsFreeThread( t );
        EntityScriptsFreeThread( back );
    }
    // Saved bytes that stop inside the placement are refused, and leave the
    // placement as it was.
    vm_thread_context_sentient_t *t = nullptr;
    vm_thread_context_sentient_t *back = nullptr;
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &t ) );
    ASSERT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &back ) );
    t->anchor_data = Placement( 2.0f );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tSerialize( t, &bytes.array ) );
    MArrayTruncate( &bytes.array, bytes.array.nb_elements - 4 - 4 );  // the progress word and the last float
    int32_t cursor = 0;
    bool valid = true;
    // After the cut the bytes end after float 12, in the middle of the placement; the return is
    // still SUCCESS and the refusal is in valid.
    ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tDeserialize( back, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid ) << "a placement cut short was accepted";
    anchor_placement_t initial;
    AnchorPlacementInit( &initial );
    // back was fresh, so its placement must still equal the initial one: floats 0 to 12 were
    // present in the bytes but must not have been copied in.
    EXPECT_EQ( 0, memcmp( &initial, &back->anchor_data, sizeof( initial ) ) ) << "half a placement was kept";
    EntityScriptsFreeThread( t );
    EntityScriptsFreeThread( back );
}

}  // namespace
