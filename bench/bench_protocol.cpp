// The server's reading of client messages: a client's end sends what a
// playing client sends (realtime packets and commands) to the server's end of
// a running game (BenchPlayingGame, one player), and the server interprets
// each message (ServerInterpretMessage: checked, then the input taken and the
// command queued). The anchor is the same batch of messages through the same
// two ends with a receive callback that does nothing: the raw message layer.
//
// One iteration carries one batch both ways, one right after the other on
// the same clock (in alternating order), so a busy machine slows both sides
// alike. A batch is 4 realtime packets (the realtime path holds 5) and 4
// commands ("nop", the body's queue of 3 overflowing once), driven to
// delivery frame by frame and pass by pass on one thread. Between batches
// the body's queue and the player's console are emptied, untimed.
//
// Counters (per repetition):
//   interpreted_us     median time of one batch interpreted
//   raw_us             median time of the same batch with a callback that
//                      does nothing
//   ratio_to_raw       interpreted_us / raw_us (goal: at most 1.2)
//   messages_per_s     messages interpreted per second (the batch's 8 over
//                      interpreted_us)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "s_client_messages.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"

namespace {

constexpr int32_t kRealtimePerBatch = 4;
constexpr int32_t kCommandsPerBatch = 4;
constexpr int32_t kMessagesPerBatch = kRealtimePerBatch + kCommandsPerBatch;

int64_t delivered = 0;

int32_t Interpret( const uint8_t *payload, int32_t size ) {
    delivered++;
    return ServerInterpretMessage( payload, size );
}

int32_t Ignore( const uint8_t *payload, int32_t size ) {
    (void)payload;
    (void)size;
    delivered++;
    return SUCCESS;
}

void BM_ClientMessagesInterpreted( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "protocol" ) ) {
        state.SkipWithError( "the game did not start" );
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    socket->peer_id = LOCAL_CLIENT_PEER_ID;
    network_connection_t client;
    NetworkInit( &client );
    if ( NetworkCreate( &client, nullptr, Ignore, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ) {
        state.SkipWithError( "NetworkCreate failed" );
        return;
    }
    NetworksConnect( &server.nc, &client );

    uint8_t realtime[ 16 ];
    MArrayUint8StoreLE( realtime, (uint32_t)CLIENT_MESSAGE_REALTIME, 4 );
    MArrayUint8StoreLE( realtime + 4, 0x5u, 4 );
    const float pitch = 0.5f;
    const float yaw = -0.25f;
    memcpy( realtime + 8, &pitch, 4 );
    memcpy( realtime + 12, &yaw, 4 );
    const uint8_t command[] = { 6, 0, 0, 0, 'n', 'o', 'p', 0 };

    int32_t tick = 0;
    int64_t ticks = 0;
    auto batch = [ & ]( network_receive_callback_t callback ) {
        server.nc.receive_callback = callback;
        const int64_t before = delivered;
        for ( int32_t i = 0; i < kRealtimePerBatch; i++ ) {
            PostRealtimePacket( &client, realtime, (int32_t)sizeof( realtime ) );
        }
        for ( int32_t i = 0; i < kCommandsPerBatch; i++ ) {
            if ( StartLongTransmission( &client, command, (int32_t)sizeof( command ), TRANSMISSION_PRIORITY_NORMAL ) !=
                 SUCCESS ) {
                abort();
            }
        }
        while ( delivered - before < kMessagesPerBatch ) {
            SendPackets( &client );
            server.nc.current_tick = tick;
            if ( ReceivePackets( &server.nc ) != SUCCESS ) {
                abort();
            }
            SendPackets( &server.nc );
            client.current_tick = tick;
            if ( ReceivePackets( &client ) != SUCCESS ) {
                abort();
            }
            tick++;
            ticks++;
        }
        // The last acknowledgements go back, so that the next batch starts
        // from the same empty ends.
        for ( int32_t i = 0; i < 3; i++ ) {
            SendPackets( &client );
            server.nc.current_tick = tick;
            ReceivePackets( &server.nc );
            SendPackets( &server.nc );
            client.current_tick = tick;
            ReceivePackets( &client );
            tick++;
        }
    };
    auto tidy = [ & ] {
        MArrayEmpty( &socket->command_queue );
        MArrayEmpty( &socket->hud_messages );
        InteractiveSocketConsoleSent( socket );
        ServerQueueEmpty();
    };
    batch( Interpret );
    batch( Ignore );
    tidy();

    std::vector<double> interpreted_seconds, raw_seconds;
    auto time_raw = [ & ] {
        const auto start = std::chrono::steady_clock::now();
        batch( Ignore );
        raw_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
    };
    bool raw_first = true;
    for ( auto _ : state ) {
        if ( raw_first ) {
            time_raw();
        }
        const auto start = std::chrono::steady_clock::now();
        batch( Interpret );
        const double interpreted = SecondsBetween( start, std::chrono::steady_clock::now() );
        if ( !raw_first ) {
            time_raw();
        }
        raw_first = !raw_first;
        interpreted_seconds.push_back( interpreted );
        state.SetIterationTime( interpreted );
        tidy();
    }
    const double interpreted = Median( interpreted_seconds );
    const double raw = Median( raw_seconds );
    state.counters[ "interpreted_us" ] = interpreted * 1e6;
    state.counters[ "raw_us" ] = raw * 1e6;
    state.counters[ "ratio_to_raw" ] = raw > 0.0 ? interpreted / raw : 0.0;
    state.counters[ "messages_per_s" ] = interpreted > 0.0 ? kMessagesPerBatch / interpreted : 0.0;
    server.nc.receive_callback = ServerInterpretMessage;
    server.nc.transport.peer = nullptr;
    NetworkDestroy( &client );
}

BENCHMARK( BM_ClientMessagesInterpreted )->UseManualTime()->Repetitions( 5 )->ReportAggregatesOnly( false );

}  // namespace

