// The console log's cost per line: ConsoleLog2 of 100-byte lines against the
// least a locked log can do, the same lines copied into a 150-slot ring of
// std::string under a std::mutex. Both sides log the same lines and are timed
// by the same median of samples, alone and beside a second thread that logs
// all the while (as the chunk mesh builder does while the first terrain joins).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "c_console.h"
#include "c_main.h"

namespace {

constexpr int32_t kLineBytes = 100;  // the break included
constexpr int32_t kLinesPerSample = 1000;
constexpr int32_t kSamples = 200;
constexpr int32_t kLines = 16;  // distinct lines, so no side logs one text over and over

// The anchor: a ring of strings, each slot reused as the console reuses its entries.
struct StringRing {
    std::mutex mutex;
    std::array<std::string, CONSOLE_LOG_ENTRIES> slots;
    int32_t head = 0;
    void Log( const std::string &line ) {
        std::lock_guard<std::mutex> lock( mutex );
        // The line without its break, as the console keeps it.
        slots[ head ].assign( line.data(), line.size() - 1 );
        head = head + 1 == CONSOLE_LOG_ENTRIES ? 0 : head + 1;
    }
};

std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for ( int32_t i = 0; i < kLines; i++ ) {
        std::string line( kLineBytes - 1, (char)( 'a' + i ) );
        line += '\n';
        lines.push_back( line );
    }
    return lines;
}

void RunConsoleLog( benchmark::State &state, bool second_writer ) {
    BenchCoreUp();
    static const bool mutexes = MutexArrayCreate() == SUCCESS;
    if ( !mutexes ) {
        state.SkipWithError( "the numbered mutexes could not be made" );
        return;
    }
    console_t *console = &client.ui_state.console;
    ConsoleInit( console );
    if ( ConsoleCreate( console ) != SUCCESS ) {
        state.SkipWithError( "the console could not be created" );
        return;
    }
    const std::vector<std::string> lines = Lines();
    StringRing ring;
    std::atomic<bool> stop{ false };
    std::thread writer;
    if ( second_writer ) {
        writer = std::thread( [ & ] {
            int32_t i = 0;
            while ( !stop.load( std::memory_order_relaxed ) ) {
                ConsoleLog2( lines[ i ].c_str(), TIMESTAMP_CURRENT_FRAME );
                ring.Log( lines[ i ] );
                i = ( i + 1 ) % kLines;
            }
        } );
    }
    std::vector<double> pass, anchor;
    bool failed = false;
    for ( auto _ : state ) {
        for ( int32_t sample = 0; sample < kSamples; sample++ ) {
            auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kLinesPerSample; n++ ) {
                failed |= ConsoleLog2( lines[ n % kLines ].c_str(), TIMESTAMP_CURRENT_FRAME ) != SUCCESS;
            }
            pass.push_back( Seconds( start ) );
            start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kLinesPerSample; n++ ) {
                ring.Log( lines[ n % kLines ] );
            }
            anchor.push_back( Seconds( start ) );
            benchmark::DoNotOptimize( ring.slots.data() );
        }
    }
    stop = true;
    if ( writer.joinable() ) {
        writer.join();
    }
    ConsoleDestroy( console );
    if ( failed ) {
        state.SkipWithError( "a line failed to log" );
        return;
    }
    const double p = Median( pass ) / kLinesPerSample;
    const double a = Median( anchor ) / kLinesPerSample;
    state.counters[ "console_ns_per_line" ] = 1e9 * p;
    state.counters[ "anchor_ns_per_line" ] = 1e9 * a;
    state.counters[ "ratio" ] = a > 0.0 ? p / a : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
    printf( "console log%s: %.1f ns per 100-byte line, string ring under a mutex %.1f ns, ratio %.3f (goal at most 2%s)\n",
            second_writer ? " beside a second writer" : "", 1e9 * p, 1e9 * a, a > 0.0 ? p / a : 0.0,
            second_writer ? ", reported" : "" );
}

void BM_ConsoleLog( benchmark::State &state ) {
    RunConsoleLog( state, false );
}
BENCHMARK( BM_ConsoleLog )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

void BM_ConsoleLogBesideASecondWriter( benchmark::State &state ) {
    RunConsoleLog( state, true );
}
BENCHMARK( BM_ConsoleLogBesideASecondWriter )->Unit( benchmark::kMillisecond )->UseRealTime()->Iterations( 1 );

}  // namespace

BENCHMARK_MAIN();
