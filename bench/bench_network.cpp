// Throughput of the message layer: 3,000,000-byte messages from the client's
// end to the server's end over the memory transport, both ends driven in turn
// on one thread as a client frame and a server pass would, against memcpy of
// the same bytes from the same source buffer into a buffer of the same size.
//
// Fairness: each iteration times one memcpy and one message end to end, one
// right after the other on the same clock (in alternating order), so a busy
// machine slows both sides alike. Each repetition reports the median time per message of each side and
// their ratio; the run has several repetitions and its "_median" row is the
// figure to quote (the median over repetitions of the paired medians).
//
// Counters (per repetition):
//   layer_us          median time of one message through the layer
//   memcpy_us         median time of one memcpy of the same bytes
//   ratio_to_memcpy   memcpy_us / layer_us: the layer's share of memcpy's speed
//   layer_GB_per_s, memcpy_GB_per_s   the same medians as rates
//   ticks_per_message frames and passes one message takes
// The Time column is the layer's mean time per message (manual timing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "cs_network_transport_memory.h"
#include "cs_threads.h"

namespace {

constexpr int32_t kMessageSize = MAX_TRANSMISSION_SIZE;

void CoreUp() {
    static bool up = false;
    if ( up ) {
        return;
    }
    up = true;
    BenchCoreUp();
    if ( MutexArrayCreate() != SUCCESS ) {
        abort();
    }
}

std::vector<uint8_t> Message() {
    std::vector<uint8_t> bytes( kMessageSize );
    uint32_t x = 2463534242u;
    for ( uint8_t &b : bytes ) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)x;
    }
    return bytes;
}

int64_t delivered_messages = 0;
int64_t delivered_checksum = 0;

int32_t CountDelivery( const uint8_t *payload, int32_t size ) {
    delivered_messages++;
    // Touch the delivery so it cannot be optimised away.
    delivered_checksum += payload[ 0 ] + payload[ size - 1 ];
    return SUCCESS;
}

int32_t IgnoreDelivery( const uint8_t *payload, int32_t size ) {
    return SUCCESS;
}

double Seconds( std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to ) {
    return std::chrono::duration<double>( to - from ).count();
}

void BM_MessageLayer3MB( benchmark::State &state ) {
    CoreUp();
    std::vector<uint8_t> message = Message();
    std::vector<uint8_t> memcpy_target( message.size() );
    network_connection_t client, server;
    NetworkInit( &client );
    NetworkInit( &server );
    if ( NetworkCreate( &client, nullptr, IgnoreDelivery, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ||
         NetworkCreate( &server, nullptr, CountDelivery, NETWORK_ROLE_SERVER, MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
        state.SkipWithError( "NetworkCreate failed" );
        return;
    }
    NetworksConnect( &server, &client );
    int32_t tick = 0;
    auto send_one = [ & ] {
        int64_t before = delivered_messages;
        if ( StartLongTransmission( &client, message.data(), kMessageSize, TRANSMISSION_PRIORITY_NORMAL ) != SUCCESS ) {
            abort();
        }
        while ( delivered_messages == before ) {
            client.current_tick = tick;
            ReceivePackets( &client );
            SendPackets( &client );
            server.current_tick = tick;
            ReceivePackets( &server );
            SendPackets( &server );
            tick++;
        }
    };
    // Both sides start with their buffers allocated and their pages committed.
    send_one();
    memcpy( memcpy_target.data(), message.data(), message.size() );

    std::vector<double> layer_seconds, memcpy_seconds;
    int64_t ticks_before = tick;
    auto time_memcpy = [ & ] {
        auto start = std::chrono::steady_clock::now();
        memcpy( memcpy_target.data(), message.data(), message.size() );
        benchmark::ClobberMemory();
        memcpy_seconds.push_back( Seconds( start, std::chrono::steady_clock::now() ) );
    };
    bool memcpy_first = true;
    for ( auto _ : state ) {
        // Whichever side runs second finds the source freshly read by the
        // first: the order alternates so that neither side always gets that.
        if ( memcpy_first ) {
            time_memcpy();
        }
        auto start = std::chrono::steady_clock::now();
        send_one();
        double layer = Seconds( start, std::chrono::steady_clock::now() );
        if ( !memcpy_first ) {
            time_memcpy();
        }
        memcpy_first = !memcpy_first;
        layer_seconds.push_back( layer );
        state.SetIterationTime( layer );
    }
    double layer = Median( layer_seconds );
    double anchor = Median( memcpy_seconds );
    state.SetBytesProcessed( state.iterations() * (int64_t)kMessageSize );
    state.counters[ "layer_us" ] = layer * 1e6;
    state.counters[ "memcpy_us" ] = anchor * 1e6;
    state.counters[ "ratio_to_memcpy" ] = anchor / layer;
    state.counters[ "layer_GB_per_s" ] = kMessageSize / layer / 1e9;
    state.counters[ "memcpy_GB_per_s" ] = kMessageSize / anchor / 1e9;
    state.counters[ "ticks_per_message" ] = (double)( tick - ticks_before ) / (double)state.iterations();
    benchmark::DoNotOptimize( delivered_checksum );

    NetworkDestroy( &client );
    NetworkDestroy( &server );
}
BENCHMARK( BM_MessageLayer3MB )->UseManualTime()->Unit( benchmark::kMicrosecond )->Repetitions( 7 );

}  // namespace
