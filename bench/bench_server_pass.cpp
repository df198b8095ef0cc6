// A whole pass of the server's main loop, as the server thread runs it but
// without its sleep: the clock, the client's messages, the simulation, the
// output to the players, the leaving players, the network flushed and the
// load sampled. A client end joined to the server's end acknowledges what the
// server sends after every pass (untimed), as the client's frames do.
//
// Three games: none (the world made, no game loaded), one idle player at the
// first spawn column (2038, 2038), four idle players 64 blocks apart. Each
// timed iteration runs one whole pass and then one anchor pass,
// BenchPlayingGame::Pass() (the clock and the simulation only, the part of a
// pass that is the game's own work), on the same game, each timed alone.
// Reported: the median and the 99th percentile of both, the ratio of the
// medians (goal: at most 1.1, the loop's own work stays small) and of the
// 99th percentiles, and the load histogram that the whole passes left. The
// absolute 99th percentile is printed, not a goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cs_mtimer.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "s_main.h"
#include "s_server_analytics.h"

#include "bench_support.h"

namespace {

constexpr double kGoalRatio = 1.1;
constexpr int32_t kWarmUpPasses = 128;
constexpr int32_t kTimedIterations = 3000;

// The client's end: it takes every message and gives nothing back but its
// acknowledgements.
int32_t IgnoreMessage( const uint8_t *, int32_t ) { return SUCCESS; }

class ServerPassGame : public BenchPlayingGame {
  public:
    // The game started (no spawns: the world only, with no game in it), the
    // server's load record made and a client end joined.
    bool Start( const std::vector<std::pair<int32_t, int32_t>> &spawns ) {
        if ( !BenchPlayingGame::Start( spawns, "server_pass" ) ) {
            return false;
        }
        // The timers once the numbered mutexes exist, as start-up orders them.
        static const bool timers = ( MTimeInit(), true );
        (void)timers;
        if ( spawns.empty() ) {
            server.world.state = WORLD_STATE_NONE;
        }
        ServerAnalyticsInit( &server.analytics );
        if ( ServerAnalyticsCreate( &server.analytics ) != SUCCESS ) {
            return false;
        }
        analytics_made_ = true;
        NetworkInit( &client_ );
        if ( NetworkCreate( &client_, nullptr, IgnoreMessage, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) !=
             SUCCESS ) {
            return false;
        }
        client_made_ = true;
        NetworksConnect( &server.nc, &client_ );
        ServerAnalyticsRestartTimer( &server.analytics );
        return true;
    }

    // What a client frame does with the connection: takes what arrived,
    // sends its acknowledgements.
    void ClientFrame() {
        client_.current_tick = frame_++;
        ReceivePackets( &client_ );
        SendPackets( &client_ );
    }

    std::vector<int32_t> Bins() const {
        const MArray *bins = &server.analytics.load_histogram.bins;
        return std::vector<int32_t>( (const int32_t *)bins->elements, (const int32_t *)bins->elements + bins->nb_elements );
    }

    ~ServerPassGame() {
        if ( client_made_ ) {
            server.nc.transport.peer = nullptr;
            server.nc.transport.peer_mutex = -1;
            NetworkDestroy( &client_ );
        }
        if ( analytics_made_ ) {
            ServerAnalyticsDestroy( &server.analytics );
        }
    }

  private:
    network_connection_t client_;
    int32_t frame_ = 0;
    bool client_made_ = false;
    bool analytics_made_ = false;
};

double Percentile( std::vector<double> values, int32_t percent ) {
    if ( values.empty() ) {
        return 0.0;
    }
    std::sort( values.begin(), values.end() );
    return values[ ( values.size() * (size_t)percent ) / 100 ];
}

void RunPasses( benchmark::State &state, const std::vector<std::pair<int32_t, int32_t>> &spawns, const char *name ) {
    ServerPassGame game;
    if ( !game.Start( spawns ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    for ( int32_t i = 0; i < kWarmUpPasses; i++ ) {
        if ( ServerMainLoopPass( false ) != SUCCESS ) {
            state.SkipWithError( "a warm-up pass failed" );
            return;
        }
        game.ClientFrame();
    }
    const std::vector<int32_t> bins_before = game.Bins();
    std::vector<double> whole;
    std::vector<double> anchor;
    for ( auto _ : state ) {
        // The load sample measures from here, as the loop's own timer does
        // from the end of the previous pass's sleep: the anchor pass and the
        // client's frame between two whole passes stay out of it.
        ServerAnalyticsRestartTimer( &server.analytics );
        auto start = std::chrono::steady_clock::now();
        const int32_t passed = ServerMainLoopPass( false );
        whole.push_back( Seconds( start ) * 1000.0 );
        if ( passed != SUCCESS ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        state.PauseTiming();
        game.ClientFrame();
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        const bool simulated = BenchPlayingGame::Pass();
        anchor.push_back( Seconds( start ) * 1000.0 );
        if ( !simulated ) {
            state.SkipWithError( "an anchor pass failed" );
            return;
        }
        state.PauseTiming();
        game.ClientFrame();
        state.ResumeTiming();
    }
    const double whole_p50 = Percentile( whole, 50 );
    const double whole_p99 = Percentile( whole, 99 );
    const double anchor_p50 = Percentile( anchor, 50 );
    const double anchor_p99 = Percentile( anchor, 99 );
    state.counters[ "pass_p50_ms" ] = whole_p50;
    state.counters[ "pass_p99_ms" ] = whole_p99;
    state.counters[ "anchor_p50_ms" ] = anchor_p50;
    state.counters[ "anchor_p99_ms" ] = anchor_p99;
    state.counters[ "ratio_p50" ] = anchor_p50 > 0.0 ? whole_p50 / anchor_p50 : 0.0;
    state.counters[ "ratio_p99" ] = anchor_p99 > 0.0 ? whole_p99 / anchor_p99 : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatio;
    // The load of the timed passes, bin 0 (below 0 %) to bin 21 (200 % and more).
    const std::vector<int32_t> bins = game.Bins();
    std::string histogram;
    for ( size_t i = 0; i < bins.size(); i++ ) {
        histogram += ( i == 0 ? "" : " " ) + std::to_string( bins[ i ] - bins_before[ i ] );
    }
    std::printf( "%s: load histogram of the timed passes [%s]; pass p99 %.4f ms\n", name, histogram.c_str(),
                 whole_p99 );
}

void BM_ServerPassNoGame( benchmark::State &state ) { RunPasses( state, {}, "no game" ); }
BENCHMARK( BM_ServerPassNoGame )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

void BM_ServerPassOnePlayer( benchmark::State &state ) {
    RunPasses( state, { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "one player" );
}
BENCHMARK( BM_ServerPassOnePlayer )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

void BM_ServerPassFourPlayers( benchmark::State &state ) {
    RunPasses( state,
               { { 2038, 2038 }, { 2038 + 64, 2038 }, { 2038, 2038 + 64 }, { 2038 + 64, 2038 + 64 } },
               "four players" );
}
BENCHMARK( BM_ServerPassFourPlayers )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

}  // namespace
