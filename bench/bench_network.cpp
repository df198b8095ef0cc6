// Throughput of the message layer: 3,000,000-byte messages from the client's
// end to the server's end over the memory transport, both ends driven in
// turn on one thread as a client frame and a server pass would, against a
// plain memcpy of the same bytes.
//
// Counters: bytes_per_second (from SetBytesProcessed) and, for the layer,
// ratio_to_memcpy = the layer's rate / memcpy's rate measured in the same
// process just before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    ThreadManagerInit();
    ErrorInit();
    if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS || MutexArrayCreate() != SUCCESS ) {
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

// The best of several batches: a busy machine only ever slows memcpy down,
// and the best batch keeps the ratio on the cautious side.
double MemcpyBytesPerSecond( const std::vector<uint8_t> &source ) {
    std::vector<uint8_t> target( source.size() );
    memcpy( target.data(), source.data(), source.size() );  // commit the pages first
    const int32_t rounds = 100;
    double best = 0.0;
    for ( int32_t batch = 0; batch < 5; batch++ ) {
        auto start = std::chrono::steady_clock::now();
        for ( int32_t i = 0; i < rounds; i++ ) {
            memcpy( target.data(), source.data(), source.size() );
            benchmark::ClobberMemory();
        }
        double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
        best = std::max( best, (double)source.size() * rounds / seconds );
    }
    return best;
}

void BM_Memcpy3MB( benchmark::State &state ) {
    std::vector<uint8_t> source = Message();
    std::vector<uint8_t> target( source.size() );
    for ( auto _ : state ) {
        memcpy( target.data(), source.data(), source.size() );
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed( state.iterations() * (int64_t)source.size() );
}
BENCHMARK( BM_Memcpy3MB );

void BM_MessageLayer3MB( benchmark::State &state ) {
    CoreUp();
    std::vector<uint8_t> message = Message();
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
    send_one();  // the first use allocates the slots' payload buffers

    double memcpy_rate = MemcpyBytesPerSecond( message );
    int64_t ticks_before = tick;
    auto start = std::chrono::steady_clock::now();
    for ( auto _ : state ) {
        send_one();
    }
    double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    double layer_rate = (double)kMessageSize * (double)state.iterations() / seconds;
    state.SetBytesProcessed( state.iterations() * (int64_t)kMessageSize );
    state.counters[ "ratio_to_memcpy" ] = layer_rate / memcpy_rate;
    state.counters[ "memcpy_MB_per_s" ] = memcpy_rate / 1e6;
    state.counters[ "layer_MB_per_s" ] = layer_rate / 1e6;
    state.counters[ "ticks_per_message" ] = (double)( tick - ticks_before ) / (double)state.iterations();
    benchmark::DoNotOptimize( delivered_checksum );

    NetworkDestroy( &client );
    NetworkDestroy( &server );
}
BENCHMARK( BM_MessageLayer3MB )->Unit( benchmark::kMillisecond );

}  // namespace
