// The console log written by two threads at once while a third counts frames,
// as the main thread and the chunk mesh builder do: no line is torn or lost
// to a race, and ThreadSanitizer stays silent. No window, no GL.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "c_console.h"
#include "c_main.h"
#include "test_support.h"

namespace {

class ConsoleThreadsTest : public CoreTest {};

constexpr int kLines = 10000;

void LogLines( char who ) {
    char line[ 32 ];
    for ( int i = 0; i < kLines; i++ ) {
        snprintf( line, sizeof( line ), "%c %05d\n", who, i );
        ASSERT_EQ( SUCCESS, ConsoleLog( line ) );
    }
}

TEST_F( ConsoleThreadsTest, TwoWritersLeaveOnlyWholeLines ) {
    console_t *console = &client.ui_state.console;
    ConsoleInit( console );
    ASSERT_EQ( SUCCESS, ConsoleCreate( console ) );
    // The counter starts well past the two special timestamps: a thread that
    // gets no time while the lines are written leaves it where it started, and
    // a line completed at frame 1 or 2 would read as one of them.
    constexpr uint64_t kFirstFrame = 1000;
    client.frame_counter.store( kFirstFrame );
    std::atomic<bool> done{ false };
    std::thread counter( [ &done ] {
        while ( !done.load() ) {
            client.frame_counter.fetch_add( 1, std::memory_order_relaxed );
            std::this_thread::yield();
        }
    } );
    std::thread builder( [] { LogLines( 'B' ); } );
    LogLines( 'M' );
    builder.join();
    done = true;
    counter.join();

    ASSERT_EQ( MCircularSize( &console->log ), 150 );
    int last_m = -1;
    int last_b = -1;
    for ( int32_t i = 0; i < 150; i++ ) {
        const ConsoleLogEntry *entry = (const ConsoleLogEntry *)MCircularGet( &console->log, i );
        const std::string text( MStringText( &entry->text ), (size_t)entry->text.len );
        ASSERT_EQ( text.size(), 7u ) << "a torn line: " << text;
        ASSERT_TRUE( text[ 0 ] == 'M' || text[ 0 ] == 'B' ) << text;
        ASSERT_EQ( text[ 1 ], ' ' ) << text;
        const int n = std::stoi( text.substr( 2 ) );
        int &last = text[ 0 ] == 'M' ? last_m : last_b;
        EXPECT_GT( n, last ) << "each writer's lines stay in order";
        last = n;
        EXPECT_GE( entry->timestamp, (int32_t)kFirstFrame ) << "every line was completed in a frame";
        EXPECT_LE( (uint64_t)entry->timestamp, client.frame_counter.load() );
    }
    EXPECT_EQ( console->last_line_complete, 1 );
    ConsoleDestroy( console );
}

}  // namespace
