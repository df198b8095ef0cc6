// The crash hook when the assertion happens on a thread other than the
// server's (the saver, the client): it reads the player slots only once the
// server thread lets go of them, and it never waits forever for a server
// that will not. Threaded: it runs under ThreadSanitizer too (scripts/test).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cs_threads.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_world.h"
#include "test_scripting_support.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> ReadBytes( const std::string &path ) {
    std::ifstream in( path, std::ios::binary );
    return std::vector<uint8_t>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

// The crash hook on a thread other than the server's (the saver, the client):
// it reads the slots only once the server lets go of them, and it never waits
// forever for a server that will not.
class CrashHookThreads : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        server.nc.transport_type = fixture_transport_;  // the passes send to the players
    }

    void TearDown() override {
        server_slots_hook_wait_milliseconds = kept_wait_;
        server_world_simulate_test = nullptr;
        ScriptingWorld::TearDown();
    }

    struct HookRun {
        std::thread thread;
        std::atomic<bool> done{ false };
        int32_t result = -1;
        std::string text;
    };

    // The hook on a thread of its own, standing in for the saver. What it
    // allocates the test's thread may free (the replay's buffers): its
    // counts join the test's, which the fixture balances at the end.
    void StartHook( HookRun *run ) {
        CountThreadToo( THREAD_ID_WORKER_2 );
        run->thread = std::thread( [ run ]() {
            // Counted like the game's threads, so that what it allocates and
            // the test frees balance; the real saver keeps its own slot.
            MThreadStart( THREAD_ID_WORKER_2 );
            MString text;
            MStringInit( &text );
            run->result = ServerAssertionHook( &text );
            run->text = MStringText( &text );
            MStringDestroy( &text );
            run->done.store( true );
        } );
    }

    std::string ReplayPath( int32_t i ) { return GamesFolder() + "/player_" + std::to_string( i ) + ".replay"; }

    const int32_t kept_wait_ = server_slots_hook_wait_milliseconds;
};

TEST_F( CrashHookThreads, TheSaversHookWaitsWhileTheServerHoldsTheSlotsThenSaves ) {
    AnalyticsUp();
    ASSERT_NE( nullptr, AddScriptingPlayer() );
    Step( 1 );
    // Far longer than anything below: the hook must wait for the unlock,
    // not for its time-out.
    server_slots_hook_wait_milliseconds = 600000;
    ServerSlotsLock();
    HookRun run;
    StartHook( &run );
    // The server goes on with the slots meanwhile: its steps record into the
    // replay that the hook would save (a read of it now is a race).
    Step( 3 );
    const bool done_while_held = run.done.load();
    ServerSlotsUnlock();
    run.thread.join();
    EXPECT_FALSE( done_while_held ) << "the hook read the slots while the server held them";
    EXPECT_EQ( 0, run.result ) << ErrorText();
    EXPECT_EQ( "", run.text );
    const std::vector<uint8_t> file = ReadBytes( ReplayPath( 0 ) );
    EXPECT_GE( file.size(), 4u + 8u + 4u + 8u );
    const auto events = AnalyticsEvents();
    ASSERT_EQ( 1u, events.size() );
    EXPECT_EQ( (int32_t)file.size(), events[ 0 ][ "data" ][ "replay_binary_size" ] );
    std::filesystem::remove( ReplayPath( 0 ) );
}

TEST_F( CrashHookThreads, AServerThatKeepsTheSlotsLeavesTheReplaysUnsavedNotAHang ) {
    AnalyticsUp();
    ASSERT_NE( nullptr, AddScriptingPlayer() );
    Step( 1 );
    // The server waits for the thread that asserted and never lets go.
    server_slots_hook_wait_milliseconds = 50;
    ServerSlotsLock();
    HookRun run;
    StartHook( &run );
    run.thread.join();
    ServerSlotsUnlock();
    EXPECT_EQ( 0, run.result ) << ErrorText();
    EXPECT_EQ( SERVER_SLOTS_BUSY_TEXT, run.text );
    EXPECT_FALSE( std::filesystem::exists( ReplayPath( 0 ) ) );
    EXPECT_EQ( 0u, AnalyticsEvents().size() );
}

TEST_F( CrashHookThreads, TheServerAssertingInAPassSavesWithoutWaitingOnItself ) {
    AnalyticsUp();
    ASSERT_NE( nullptr, AddScriptingPlayer() );
    Step( 1 );
    // The pass holds the slots while it steps the world.
    static bool held_in_pass;
    held_in_pass = false;
    server_world_simulate_test = []( World *w ) {
        held_in_pass = ServerSlotsHeld();
        return WorldSimulate( w );
    };
    Pass();
    EXPECT_TRUE( held_in_pass ) << "the pass stepped the world without holding the slots";
    EXPECT_FALSE( ServerSlotsHeld() ) << "the pass kept the slots";
    // An assertion on the thread that holds them: no wait at all.
    server_slots_hook_wait_milliseconds = 0;
    ServerSlotsLock();
    MString text;
    MStringInit( &text );
    EXPECT_EQ( 0, ServerAssertionHook( &text ) ) << ErrorText();
    EXPECT_STREQ( "", MStringText( &text ) );
    EXPECT_TRUE( ServerSlotsHeld() ) << "the hook gave back a lock it did not take";
    ServerSlotsUnlock();
    MStringDestroy( &text );
    EXPECT_TRUE( std::filesystem::exists( ReplayPath( 0 ) ) );
    EXPECT_EQ( 1u, AnalyticsEvents().size() );
    std::filesystem::remove( ReplayPath( 0 ) );
}

}  // namespace
