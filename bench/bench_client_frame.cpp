// One client frame against the bare drawing it cannot do without.
//
// The game's client, created as the game creates it (window, graphics,
// sounds, script host, mesh builder), sits connected on the main menu with a
// server end that only acknowledges; ClientMainLoop runs frame after frame
// with no idle floor. The anchor, in the same run and on the same window and
// context, is a bare loop of what that frame draws: the main menu's clear
// and the buffer swap. Samples alternate between the two, medians compared.
//
//   frame_ms           one ClientMainLoop
//   bare_ms            one clear and swap
//   ratio              frame_ms / bare_ms (goal: at most 1.5)
//
// It needs a display: without one it starts itself again on a virtual display
// of its own (scripts/with_virtual_display, 1920 x 1080), from the repository
// root as scripts/bench runs it.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gl_support.h"
#include "bench_support.h"
#include "c_main.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_process.h"
#include "sys_window.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFramesPerSample = 20;

int32_t ServerReceive( const uint8_t *, int32_t ) {
    return SUCCESS;
}

struct FrameBench : BenchCreatedClient {
    bool up = false;
    network_connection_t server_end;
    bool server_end_made = false;
    int32_t pass = 0;

    FrameBench() : BenchCreatedClient( "veldmoor-bench-frame" ) {
        if ( !problem.empty() ) {
            return;
        }
        NetworkInit( &server_end );
        server_end_made = true;
        if ( NetworkCreate( &server_end, nullptr, ServerReceive, NETWORK_ROLE_SERVER, MUTEX_SERVER_TRANSPORT_RING ) !=
             SUCCESS ) {
            problem = "no server end";
            return;
        }
        NetworksConnect( &server_end, &client.connection );
        // The first frame runs the start-up script and sends the connect;
        // then the client waits on the main menu as a connected one does.
        uint8_t quit = 0;
        for ( int32_t i = 0; i < 3; i++ ) {
            if ( ClientMainLoop( &quit ) != SUCCESS ) {
                problem = std::string( "a frame failed: " ) + ErrorText();
                return;
            }
            ServerPass();
        }
        client.state = CLIENT_STATE_CONNECTED;
        up = true;
    }
    ~FrameBench() {
        // Before the client it is joined to.
        if ( server_end_made ) {
            NetworkDestroy( &server_end );
        }
    }
    // The idle server: takes what came and acknowledges it.
    void ServerPass() {
        server_end.current_tick = pass++;
        (void)ReceivePackets( &server_end );
        SendPackets( &server_end );
    }
};

double SecondsBetween( std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b ) {
    return std::chrono::duration<double>( b - a ).count();
}

void BM_ClientFrame( benchmark::State &state ) {
    static FrameBench bench;
    if ( !bench.up ) {
        state.SkipWithError( bench.problem.c_str() );
        return;
    }
    std::vector<double> frames, bares;
    bool ok = true;
    bool bare_first = false;
    for ( auto _ : state ) {
        auto time_bare = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kFramesPerSample; n++ ) {
                glClearColor( CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY, CLIENT_MAIN_MENU_GREY, 0.0f );
                glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
                SysWindowSwapBuffers( client.window );
            }
            bares.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kFramesPerSample );
        };
        if ( bare_first ) {
            time_bare();
        }
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kFramesPerSample; n++ ) {
            uint8_t quit = 0;
            ok = ClientMainLoop( &quit ) == SUCCESS && quit == 0 && ok;
            bench.ServerPass();
        }
        const double frame = SecondsBetween( start, std::chrono::steady_clock::now() ) / kFramesPerSample;
        if ( !bare_first ) {
            time_bare();
        }
        bare_first = !bare_first;
        frames.push_back( frame );
        state.SetIterationTime( frame );
    }
    if ( !ok || client.state != CLIENT_STATE_CONNECTED ) {
        state.SkipWithError( "a frame failed or the client left the connected state" );
        return;
    }
    const double frame = Median( frames );
    const double bare = Median( bares );
    state.counters[ "frame_ms" ] = frame * 1e3;
    state.counters[ "bare_ms" ] = bare * 1e3;
    state.counters[ "ratio" ] = bare > 0.0 ? frame / bare : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
    printf( "client frame %.3f ms, bare clear and swap %.3f ms, ratio %.2f (goal at most 1.5)\n", frame * 1e3,
            bare * 1e3, bare > 0.0 ? frame / bare : 0.0 );
}
BENCHMARK( BM_ClientFrame )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 100 );

}  // namespace

int main( int argc, char **argv ) {
    BenchEnsureDisplay( argc, argv, "-screen 0 1920x1080x24" );
    ::benchmark::Initialize( &argc, argv );
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
