// Script thread contexts: creation, start, reset, the serialized form, what a
// damaged form does, and the multi-tick protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_marray_string.h"
#include "cs_vm_thread_context_base.h"
#include "test_support.h"

namespace {

// Byte buffer that receives a serialized context; it is destroyed when the test's scope ends, even
// when an ASSERT returns early.
struct Bytes {
    MArray a;
    Bytes() { MArrayCreate( &a, 1, nullptr ); }
    ~Bytes() { MArrayDestroy( &a ); }
    // Reads four bytes at offset, lowest byte first, so bytes 07 00 00 00 give 7; the caller must
    // keep offset + 4 within nb_elements.
    int32_t Int32At( int32_t offset ) const {
        const uint8_t *b = (const uint8_t *)a.elements + offset;
        return (int32_t)( (uint32_t)b[ 0 ] | ( (uint32_t)b[ 1 ] << 8 ) | ( (uint32_t)b[ 2 ] << 16 ) |
                          ( (uint32_t)b[ 3 ] << 24 ) );
    }
};

// Pairs create and destroy, so each test works on a fresh context that is freed on every exit
// path.
struct Context {
    vm_thread_context_base_t c;
    Context() { vm_thread_context_base_tCreate( &c ); }
    ~Context() { vm_thread_context_base_tDestroy( &c ); }
};

class ThreadContextTest : public ::testing::Test {
  protected:
    // TestCoreUp runs before every test, so each one starts from the same core state.
    void SetUp() override {
        TestCoreUp();
        // The threadsafe style makes each EXPECT_DEATH re-run the test binary in a child process,
        // so an abort in the child leaves the parent's context untouched.
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
    }
};

TEST_F( ThreadContextTest, FreshContextIsStoppedWithDefaults ) {
    Context t;
    EXPECT_EQ( t.c.state, THREAD_STOPPED );
    EXPECT_EQ( t.c.error_mode, ERROR_MODE_NEVER );
    EXPECT_EQ( t.c.texture_id, -1 );
    EXPECT_EQ( t.c.budget, 1000 );
    EXPECT_EQ( t.c.test, 0 );
    EXPECT_EQ( t.c.error_flag, 0 );
    EXPECT_EQ( t.c.quiet, 0 );
    EXPECT_EQ( t.c.stack_trace.nb_elements, 0 );
    EXPECT_EQ( t.c.stack_trace.element_size, 4 );
    // With no destructor, entries are plain int32 addresses that need no per-element cleanup.
    EXPECT_EQ( t.c.stack_trace.class_methods.destructor, nullptr ) << "stack_trace holds plain words";
    EXPECT_EQ( t.c.strings.nb_elements, 0 );
    // Each entry of strings is a whole MString, so the array owns the texts it holds.
    EXPECT_EQ( t.c.strings.element_size, (int32_t)sizeof( MString ) );
    EXPECT_TRUE( MStringIsEmpty( &t.c.message ) );
    EXPECT_TRUE( MStringIsEmpty( &t.c.error_message ) );
    EXPECT_TRUE( MStringIsEmpty( &t.c.last_error_message ) );
}

// Start writes two -1 markers at stack[0] and stack[1], giving the outermost frame bp 0 and sp 2,
// and records the start address as the only stack_trace entry.
TEST_F( ThreadContextTest, StartOpensTheOutermostFrame ) {
    Context t;
    ASSERT_EQ( vm_thread_context_base_tStartScalar( &t.c, ADDR_OBJECT_SPACE | 17, ACTION_ON_RETURN_RELAUNCH ),
               SUCCESS );
    EXPECT_EQ( t.c.state, THREAD_RUNNING );
    EXPECT_EQ( t.c.ip, ADDR_OBJECT_SPACE | 17 );
    EXPECT_EQ( t.c.stack[ 0 ], -1 );
    EXPECT_EQ( t.c.stack[ 1 ], -1 );
    EXPECT_EQ( t.c.sp, 2 );
    EXPECT_EQ( t.c.bp, 0 );
    EXPECT_EQ( t.c.action_on_return, ACTION_ON_RETURN_RELAUNCH );
    ASSERT_EQ( t.c.stack_trace.nb_elements, 1 );
    EXPECT_EQ( MARRAY_AT( &t.c.stack_trace, int32_t, 0 ), ADDR_OBJECT_SPACE | 17 );
    EXPECT_TRUE( vm_thread_context_base_tIsConsistent( &t.c ) );
}

// Init clears flags, texts, stack_trace and strings back to their defaults but keeps
// last_error_message, the stack words, sp, bp, ip, executed and action_on_return; a later Start
// rewrites only slots 0 and 1 and the registers.
TEST_F( ThreadContextTest, ResetKeepsLastErrorAndStackStartOverwritesTheFrame ) {
    Context t;
    ASSERT_EQ( vm_thread_context_base_tStartScalar( &t.c, 5, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    t.c.stack[ 0 ] = 111;
    t.c.stack[ 1 ] = 222;
    t.c.stack[ 7 ] = 333;
    t.c.sp = 9;
    t.c.bp = 4;
    t.c.ip = 40;
    t.c.executed = 12;
    t.c.test = 1;
    t.c.error_flag = 1;
    t.c.error_mode = ERROR_MODE_ALWAYS;
    t.c.quiet = 1;
    t.c.texture_id = 8;
    t.c.budget = 3;
    MStringCopyChars( &t.c.message, "composing" );
    MStringCopyChars( &t.c.error_message, "oops" );
    MStringCopyChars( &t.c.last_error_message, "kept" );
    MString scratch;
    MStringInit( &scratch );
    MArrayStringAppendChars( &t.c.strings, "a text", &scratch );
    MStringDestroy( &scratch );

    vm_thread_context_base_tInitScalar( &t.c );
    EXPECT_EQ( t.c.state, THREAD_STOPPED );
    EXPECT_EQ( t.c.test, 0 );
    EXPECT_EQ( t.c.error_flag, 0 );
    EXPECT_EQ( t.c.error_mode, ERROR_MODE_NEVER );
    EXPECT_EQ( t.c.quiet, 0 );
    EXPECT_EQ( t.c.texture_id, -1 );
    EXPECT_EQ( t.c.budget, 1000 );
    EXPECT_EQ( t.c.stack_trace.nb_elements, 0 );
    EXPECT_EQ( t.c.strings.nb_elements, 0 );
    EXPECT_TRUE( MStringIsEmpty( &t.c.message ) );
    EXPECT_TRUE( MStringIsEmpty( &t.c.error_message ) );
    EXPECT_STREQ( MStringText( &t.c.last_error_message ), "kept" ) << "reset lost the last error";
    // Slot 7 lies above the frame that Start opens, so it survives both the reset and the restart
    // checked below.
    EXPECT_EQ( t.c.stack[ 7 ], 333 ) << "reset touched the stack";
    EXPECT_EQ( t.c.sp, 9 );
    EXPECT_EQ( t.c.bp, 4 );
    EXPECT_EQ( t.c.ip, 40 );
    EXPECT_EQ( t.c.executed, 12 );
    EXPECT_EQ( t.c.action_on_return, ACTION_ON_RETURN_REMOVE_SCRIPT );

    ASSERT_EQ( vm_thread_context_base_tStartScalar( &t.c, 9, ACTION_ON_RETURN_CLEAR_EVENT ), SUCCESS );
    EXPECT_EQ( t.c.stack[ 0 ], -1 );
    EXPECT_EQ( t.c.stack[ 1 ], -1 );
    EXPECT_EQ( t.c.stack[ 7 ], 333 );
    EXPECT_EQ( t.c.sp, 2 );
    EXPECT_EQ( t.c.bp, 0 );
    EXPECT_EQ( t.c.ip, 9 );
    EXPECT_EQ( t.c.stack_trace.nb_elements, 1 );
}

// A thread waiting inside a call: outer frame with one local, inner frame
// with a parameter (the outer local, by reference) and a reserved slot.
void MakeNestedWaitingThread( vm_thread_context_base_t *c ) {
    // A fatal ASSERT here returns only from this helper, so the calling test goes on with a
    // half-built context.
    ASSERT_EQ( vm_thread_context_base_tStartScalar( c, ADDR_OBJECT_SPACE | 3, ACTION_ON_RETURN_CLEAR_EVENT ),
               SUCCESS );
    // The outer frame spans slots 0 to 2 (two markers and one local); the inner frame starts at bp
    // 3, with the return address at bp and the caller's bp at bp + 1.
    c->stack[ 2 ] = ADDR_OBJECT_SPACE | 4;  // outer local
    c->stack[ 3 ] = ADDR_OBJECT_SPACE | 12;  // return address
    c->stack[ 4 ] = 0;                       // caller's bp
    c->stack[ 5 ] = ADDR_OBJECT_SPACE | 4;   // parameter
    c->stack[ 6 ] = -1;                      // reserved, not created yet
    // sp is one past the top used slot, and bp 3 points at the inner frame, whose saved bp of 0
    // leads back to the outermost frame.
    c->sp = 7;
    c->bp = 3;
    c->ip = ADDR_OBJECT_SPACE | 30;
    c->state = 5;
    // Two frames need two stack_trace entries: the start address from Start and this one for the
    // inner call.
    MArrayAppendInt32( &c->stack_trace, ADDR_OBJECT_SPACE | 25 );
    MStringCopyChars( &c->message, "half a message" );
    c->test = 1;
    c->error_flag = 1;
    c->error_mode = ERROR_MODE_UNTIL_CHECK;
    c->texture_id = 77;
    MStringCopyChars( &c->error_message, "Error in 'x': y.\n" );
    MStringCopyChars( &c->last_error_message, "Error in 'x': y.\n" );
    c->quiet = 1;
    MString scratch;
    MStringInit( &scratch );
    MArrayStringAppendChars( &c->strings, "first", &scratch );
    // The empty entry covers the shortest string form, which takes four bytes in the stored
    // layout.
    MArrayStringAppendChars( &c->strings, "", &scratch );
    MStringDestroy( &scratch );
}

TEST_F( ThreadContextTest, SerializedFormIsExactFieldByField ) {
    Context t;
    MakeNestedWaitingThread( &t.c );
    Bytes bytes;
    ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS );

    // The stack_trace form has an 8-byte header (count and element size) and then 4 bytes per
    // entry: 8 + 2 * 4 = 16. A string takes a 4-byte length, its characters and one terminator, so
    // the 14-character message takes 19.
    const int32_t trace = 8 + 4 * 2;
    const int32_t message = 4 + 14 + 1;
    // "first" takes 4 + 5 + 1 = 10 and the empty string takes 4 with no terminator; with the
    // 8-byte header this gives 22.
    const int32_t strings = 8 + ( 4 + 5 + 1 ) + 4;
    const int32_t error_text = 4 + 17 + 1;
    // In stored order: state, ip, 220 stack words, sp, bp and action make 900, then trace 16,
    // message 19, test and error_flag 8, the error_mode byte 1, strings 22, texture_id 4, the two
    // error texts 22 each and the quiet byte 1, for 1015 in all.
    const int32_t expected = 4 + 4 + 880 + 4 + 4 + 4 + trace + message + 4 + 4 + 1 + strings + 4 + error_text +
                             error_text + 1;
    ASSERT_EQ( bytes.a.nb_elements, expected );
    EXPECT_EQ( bytes.Int32At( 0 ), 5 ) << "state";
    EXPECT_EQ( bytes.Int32At( 4 ), ADDR_OBJECT_SPACE | 30 ) << "ip";
    EXPECT_EQ( bytes.Int32At( 8 ), -1 ) << "stack[ 0 ]";
    EXPECT_EQ( bytes.Int32At( 8 + 4 * 5 ), ADDR_OBJECT_SPACE | 4 ) << "stack[ 5 ]";
    // The stack starts at byte 8 and covers 880 bytes, so sp sits at 8 + 880 = 888.
    EXPECT_EQ( bytes.Int32At( 888 ), 7 ) << "sp follows the 880 stack bytes";
    EXPECT_EQ( bytes.Int32At( 892 ), 3 ) << "bp";
    EXPECT_EQ( bytes.Int32At( 896 ), ACTION_ON_RETURN_CLEAR_EVENT );
    EXPECT_EQ( bytes.Int32At( 900 ), 2 ) << "stack_trace count";
    EXPECT_EQ( bytes.Int32At( 904 ), 4 ) << "stack_trace element size";
    // 900 + 16 + 19 = 935; test is at 935, error_flag at 939 and the one-byte error_mode at 943.
    const int32_t after_message = 900 + trace + message;
    EXPECT_EQ( bytes.Int32At( after_message ), 1 ) << "test";
    EXPECT_EQ( bytes.Int32At( after_message + 4 ), 1 ) << "error_flag";
    EXPECT_EQ( ( (const uint8_t *)bytes.a.elements )[ after_message + 8 ], ERROR_MODE_UNTIL_CHECK ) << "error_mode byte";
    // 1015 - 1 = 1014, so quiet is stored as a single byte.
    EXPECT_EQ( ( (const uint8_t *)bytes.a.elements )[ expected - 1 ], 1 ) << "quiet is the last byte";
}

// executed and budget are not stored, so the restored context keeps its own executed of 3 and the
// default budget of 1000.
TEST_F( ThreadContextTest, RoundTripKeepsTheThreadButNotTheRunCounters ) {
    Context t;
    MakeNestedWaitingThread( &t.c );
    t.c.executed = 44;
    t.c.budget = 50;
    Bytes bytes;
    ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS );

    Context back;
    back.c.executed = 3;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( vm_thread_context_base_tDeserialize( &back.c, &bytes.a, &cursor, &valid ), SUCCESS );
    ASSERT_TRUE( valid );
    // The cursor stops exactly at the end, so every written byte was consumed.
    EXPECT_EQ( cursor, bytes.a.nb_elements );
    EXPECT_EQ( back.c.state, 5 );
    EXPECT_EQ( back.c.ip, t.c.ip );
    EXPECT_EQ( memcmp( back.c.stack, t.c.stack, sizeof( t.c.stack ) ), 0 );
    EXPECT_EQ( back.c.sp, 7 );
    EXPECT_EQ( back.c.bp, 3 );
    EXPECT_TRUE( MArrayIsEqual( &back.c.stack_trace, &t.c.stack_trace ) );
    EXPECT_TRUE( MStringIsEqual( &back.c.message, &t.c.message ) );
    EXPECT_EQ( back.c.test, 1 );
    EXPECT_EQ( back.c.error_flag, 1 );
    EXPECT_EQ( back.c.error_mode, ERROR_MODE_UNTIL_CHECK );
    EXPECT_TRUE( MArrayIsEqual( &back.c.strings, &t.c.strings ) );
    EXPECT_EQ( back.c.texture_id, 77 );
    EXPECT_TRUE( MStringIsEqual( &back.c.error_message, &t.c.error_message ) );
    EXPECT_TRUE( MStringIsEqual( &back.c.last_error_message, &t.c.last_error_message ) );
    EXPECT_EQ( back.c.quiet, 1 );
    EXPECT_EQ( back.c.executed, 3 ) << "executed is not part of the stored form";
    EXPECT_EQ( back.c.budget, 1000 ) << "budget is not part of the stored form";
}

// Every prefix from 0 to 1014 bytes is tried; Deserialize still returns SUCCESS and reports the
// damage only through valid.
TEST_F( ThreadContextTest, EveryTruncationClearsValid ) {
    Context t;
    MakeNestedWaitingThread( &t.c );
    Bytes bytes;
    ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS );
    for ( int32_t cut = 0; cut < bytes.a.nb_elements; cut++ ) {
        Bytes shorter;
        // A cut of 0 leaves the buffer empty, so no copy is made.
        if ( cut > 0 ) {
            MArrayAppendMany( &shorter.a, bytes.a.elements, cut );
        }
        Context back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( vm_thread_context_base_tDeserialize( &back.c, &shorter.a, &cursor, &valid ), SUCCESS );
        EXPECT_FALSE( valid ) << "bytes ending at " << cut << " read as a whole context";
    }
}

// 8 + 400 bytes hold state, ip and only 100 of the 220 stack words.
TEST_F( ThreadContextTest, BytesEndingInsideTheStackTakeNoSlot ) {
    Context t;
    MakeNestedWaitingThread( &t.c );
    Bytes bytes;
    ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS );
    Bytes shorter;
    MArrayAppendMany( &shorter.a, bytes.a.elements, 8 + 400 );
    Context back;
    back.c.stack[ 0 ] = 4242;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( vm_thread_context_base_tDeserialize( &back.c, &shorter.a, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
    EXPECT_EQ( back.c.state, 5 ) << "the fields before the stack are read";
    // The stack is taken whole or not at all, so the 4242 written before the read must remain.
    EXPECT_EQ( back.c.stack[ 0 ], 4242 ) << "a partial stack was taken";
}

// One broken rule: a label printed when the case is wrongly accepted, and a function that breaks
// the rule on a valid nested thread.
struct DamageCase {
    const char *fault;
    void ( *damage )( vm_thread_context_base_t *c );
};

TEST_F( ThreadContextTest, InconsistentContextIsRefused ) {
    // Each case breaks one rule: sp between the outermost frame's 2 and 220, bp below sp, a
    // strictly falling bp chain that ends at 0, one stack_trace entry per frame, both markers, the
    // error modes and end actions shown, the 0/1 flags, and address bits in ip, return addresses,
    // references and trace entries.
    const DamageCase cases[] = {
        { "sp above the stack accepted", []( vm_thread_context_base_t *c ) { c->sp = 221; } },
        { "negative sp accepted", []( vm_thread_context_base_t *c ) { c->sp = -4; } },
        { "bp at sp accepted", []( vm_thread_context_base_t *c ) { c->bp = 7; } },
        { "sp below the outermost frame accepted", []( vm_thread_context_base_t *c ) {
             c->sp = 1;
             c->bp = 0;
         } },
        { "bp chain going up accepted", []( vm_thread_context_base_t *c ) { c->stack[ 4 ] = 3; } },
        { "bp chain skipping below 0 accepted", []( vm_thread_context_base_t *c ) { c->stack[ 4 ] = -2; } },
        { "more frames than stack_trace entries accepted",
          []( vm_thread_context_base_t *c ) { MArrayTruncate( &c->stack_trace, 1 ); } },
        { "outermost frame without its markers accepted", []( vm_thread_context_base_t *c ) { c->stack[ 1 ] = 0; } },
        { "error mode 0 accepted", []( vm_thread_context_base_t *c ) { c->error_mode = 0; } },
        { "error mode 4 accepted", []( vm_thread_context_base_t *c ) { c->error_mode = 4; } },
        { "unknown end action accepted", []( vm_thread_context_base_t *c ) { c->action_on_return = 3; } },
        { "test flag 2 accepted", []( vm_thread_context_base_t *c ) { c->test = 2; } },
        { "error flag -1 accepted", []( vm_thread_context_base_t *c ) { c->error_flag = -1; } },
        { "quiet 7 accepted", []( vm_thread_context_base_t *c ) { c->quiet = 7; } },
        { "ip with the stack bit accepted", []( vm_thread_context_base_t *c ) { c->ip |= ADDR_IN_STACK; } },
        { "return address with the sign bit accepted",
          []( vm_thread_context_base_t *c ) { c->stack[ 3 ] = (int32_t)0x80000010; } },
        { "variable reference with the stack bit accepted",
          []( vm_thread_context_base_t *c ) { c->stack[ 5 ] = ADDR_IN_STACK | 2; } },
        { "stack_trace entry with stray bits accepted",
          []( vm_thread_context_base_t *c ) { MARRAY_AT( &c->stack_trace, int32_t, 1 ) = -5; } },
    };
    // A fresh context for every case keeps the damage from one case out of the next.
    for ( const DamageCase &c : cases ) {
        Context t;
        MakeNestedWaitingThread( &t.c );
        c.damage( &t.c );
        Bytes bytes;
        // Serialize writes a damaged context without complaint; only Deserialize checks the rules.
        ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS ) << c.fault;
        Context back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( vm_thread_context_base_tDeserialize( &back.c, &bytes.a, &cursor, &valid ), SUCCESS ) << c.fault;
        EXPECT_FALSE( valid ) << c.fault;
    }
}

// A saved bp of 99 and an empty stack_trace would be refused for a running thread, but a stopped
// thread's frames are not checked.
TEST_F( ThreadContextTest, StoppedThreadMayKeepAStaleStack ) {
    Context t;
    MakeNestedWaitingThread( &t.c );
    t.c.state = THREAD_STOPPED;
    MArrayEmpty( &t.c.stack_trace );
    t.c.stack[ 4 ] = 99;  // stale frames of an earlier run
    Bytes bytes;
    ASSERT_EQ( vm_thread_context_base_tSerialize( &t.c, &bytes.a ), SUCCESS );
    Context back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( vm_thread_context_base_tDeserialize( &back.c, &bytes.a, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid ) << "a stopped thread is restarted before it runs; its old frames do not matter";
}

// With state running, Init reports a first entry; ending with more ticks moves ip back by the
// given size of 3 (13 to 10), so the instruction runs again on the next tick.
TEST_F( ThreadContextTest, MultiTickEnd ) {
    Context t;
    ASSERT_EQ( vm_thread_context_base_tStartScalar( &t.c, 10, ACTION_ON_RETURN_REMOVE_SCRIPT ), SUCCESS );
    EXPECT_EQ( MultiTickInit( &t.c ), MULTITICK_FIRST_ENTRY );
    t.c.ip = 13;  // the handler moved past its three words
    MultiTickEnd( &t.c, MULTITICK_MORE_TICKS, 3 );
    EXPECT_EQ( t.c.ip, 10 ) << "ip must go back to the instruction itself";
    EXPECT_EQ( t.c.state, 2 );

    // Re-entry after a wait is told apart from a first entry by the state alone.
    t.c.state = THREAD_RUNNING_AFTER_WAIT;
    EXPECT_EQ( MultiTickInit( &t.c ), MULTITICK_REENTERED );
    t.c.ip = 13;
    // Finishing after a wait puts the state back to running and leaves ip past the instruction.
    MultiTickEnd( &t.c, MULTITICK_FINISHED_AFTER_WAIT, 3 );
    EXPECT_EQ( t.c.state, THREAD_RUNNING );
    EXPECT_EQ( t.c.ip, 13 );
    MultiTickEnd( &t.c, MULTITICK_FINISHED, 3 );
    EXPECT_EQ( t.c.state, THREAD_RUNNING );
    EXPECT_EQ( t.c.ip, 13 );

    // Each death check runs in a child process, so the parent's state stays running; that is why
    // the state is set by hand before the next check.
    EXPECT_DEATH( MultiTickEnd( &t.c, MULTITICK_FINISHED_AFTER_WAIT, 3 ), "THREAD_RUNNING_AFTER_WAIT" );
    // A result outside the known values aborts instead of being ignored.
    EXPECT_DEATH( MultiTickEnd( &t.c, 7, 3 ), "Unexpected error" );
    t.c.state = THREAD_RUNNING_AFTER_WAIT;
    EXPECT_DEATH( MultiTickEnd( &t.c, MULTITICK_FINISHED, 3 ), "THREAD_RUNNING" );
    // Init aborts on a state that is neither running nor running after a wait, as with 4 here.
    t.c.state = 4;
    EXPECT_DEATH( MultiTickInit( &t.c ), "THREAD_RUNNING" );
}

}  // namespace
