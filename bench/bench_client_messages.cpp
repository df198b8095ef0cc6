// The client's reading of the server's messages, each against an anchor
// measured in the same run:
//
//   BM_PositionMessage   a position-and-entities message of 100 visible
//                        entities whose own entity moves a chunk (a window
//                        shift) every message, sent by a server-role end and
//                        interpreted by the client (ClientInterpretMessage)
//                        against the same bytes through the same two ends with
//                        a receive callback that does nothing (the raw message
//                        layer). Goal: ratio_to_raw at most 1.5.
//   BM_SoundMessage      a sound message of 50 notifications (50 new sources
//                        in one chunk, then the 50 removed, in turn), the same
//                        way. Goal: ratio_to_raw at most 1.5.
//   BM_ShiftWindow       ClientWorldShiftWindow moving all 7 levels of the
//                        receiver's window by one chunk, against a plain
//                        memmove of the same 7 grids by one position. Goal:
//                        ratio_to_memmove at most 2.
//   BM_DrainChunks       one pass of the mesh builder draining a full area of
//                        1,218 whole chunks inside the window (19,984,944
//                        bytes: blocks copied, dirty words and neighbours
//                        marked; the mesh rebuild left out), against a plain
//                        memcpy of the same bytes. Goal: ratio_to_copy at
//                        most 2.
//
// Each iteration times both sides one right after the other on the same
// clock, in alternating order, so a busy machine slows both alike; the
// counters are the medians of a repetition.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "c_client_world.h"
#include "c_interpret_sensor.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes &I32( int32_t v ) {
        for ( int i = 0; i < 4; i++ ) b.push_back( (uint8_t)( (uint32_t)v >> ( 8 * i ) ) );
        return *this;
    }
    Bytes &I16( int16_t v ) {
        b.push_back( (uint8_t)( (uint16_t)v & 0xFF ) );
        b.push_back( (uint8_t)( (uint16_t)v >> 8 ) );
        return *this;
    }
    Bytes &F32( float v ) {
        uint32_t bits;
        memcpy( &bits, &v, 4 );
        return I32( (int32_t)bits );
    }
    Bytes &Zeros( int32_t n ) {
        b.insert( b.end(), (size_t)n, 0 );
        return *this;
    }
};

int64_t delivered = 0;

int32_t Interpret( const uint8_t *payload, int32_t size ) {
    delivered++;
    return ClientInterpretMessage( payload, size );
}

int32_t Ignore( const uint8_t *payload, int32_t size ) {
    (void)payload;
    (void)size;
    delivered++;
    return SUCCESS;
}

// The client as a game leaves it while playing: a window of radius 3 and
// hysteresis 1 at centre (0, 0, 0), every offset 0.
bool ClientPlaying() {
    static const bool up = [] { return BenchCoreCreate() && MutexArrayCreate() == SUCCESS; }();
    if ( !up ) {
        return false;
    }
    ClientInit( &client );
    ClientFrameDefaults( &client );
    if ( NetworkCreate( &client.connection, nullptr, Ignore, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) != SUCCESS ||
         MessageBufferCreate( &message_buffer, MESSAGE_BUFFER_SIZE ) != SUCCESS ) {
        return false;
    }
    Bytes reset;
    reset.I32( SERVER_MESSAGE_POSITION_RESET ).I32( 3 ).I32( 3 ).I32( 3 ).I32( 1 ).I32( 1 ).I32( 1 );
    reset.Zeros( 84 );
    client.state = CLIENT_STATE_PREJOINING;
    if ( ClientInterpretMessage( reset.b.data(), (int32_t)reset.b.size() ) != SUCCESS ||
         client.state != CLIENT_STATE_JOINING ) {
        return false;
    }
    client.state = CLIENT_STATE_PLAYING;
    return true;
}

void ClientDown() {
    ClientDestroy( &client );
}

// Server and client ends joined on the memory transport; one batch of
// messages driven to delivery on one thread.
struct Ends {
    network_connection_t server_end;
    int32_t tick = 0;

    bool Up() {
        NetworkInit( &server_end );
        if ( NetworkCreate( &server_end, nullptr, Ignore, NETWORK_ROLE_SERVER, MUTEX_SERVER_TRANSPORT_RING ) != SUCCESS ) {
            return false;
        }
        NetworksConnect( &server_end, &client.connection );
        return true;
    }
    void Down() {
        NetworkDestroy( &server_end );
        server_end.transport.peer = nullptr;
        client.connection.transport.peer = nullptr;
    }
    void Round() {
        SendPackets( &server_end );
        client.connection.current_tick = tick;
        if ( ReceivePackets( &client.connection ) != SUCCESS ) {
            abort();
        }
        SendPackets( &client.connection );
        server_end.current_tick = tick;
        if ( ReceivePackets( &server_end ) != SUCCESS ) {
            abort();
        }
        tick++;
    }
    void Deliver( const Bytes &message, network_receive_callback_t callback ) {
        client.connection.receive_callback = callback;
        const int64_t before = delivered;
        if ( StartLongTransmission( &server_end, message.b.data(), (int32_t)message.b.size(),
                                    TRANSMISSION_PRIORITY_NORMAL ) != SUCCESS ) {
            abort();
        }
        while ( delivered == before ) {
            Round();
        }
        for ( int32_t i = 0; i < 3; i++ ) {
            Round();
        }
    }
};

// Position and entities: the own entity (record 0) in chunk (x, 0, 0) and 99
// others spread over the chunks around it.
Bytes PositionMessage( int16_t x ) {
    Bytes m;
    m.I32( SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR ).I32( 7 ).I32( 0 );
    m.I32( 0 ).F32( 0.1f ).F32( 1.5f ).F32( 0.1f );
    m.I16( 0 ).I16( 0 ).I16( 0 ).I16( 0 ).I32( -1 ).Zeros( 4 );
    m.I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).F32( 12.5f ).I16( 100 ).I16( 200 ).I32( 300 );
    for ( int32_t a = 0; a < 5; a++ ) {
        m.I32( 0 ).I32( a == 0 ? 52 : a == 1 ? 60 : a == 4 ? 8 : 16 );
    }
    m.I32( 100 ).I32( 92 );
    for ( int32_t i = 0; i < 100; i++ ) {
        const int16_t cx = (int16_t)( x + ( i % 5 ) - 2 );
        const int16_t cz = (int16_t)( ( i / 5 ) % 5 - 2 );
        m.F32( 8.0f ).F32( 1.0f ).F32( 8.0f ).Zeros( 44 );
        m.I32( 1 ).I32( 0 ).I32( 0 );
        m.I16( i == 0 ? x : cx ).I16( 0 ).I16( i == 0 ? 0 : cz ).I16( 0 ).I32( i ).Zeros( 4 );
        m.I32( 0 ).I32( 0 );
    }
    return m;
}

// One chunk's 50 notifications: new sources 0 to 49, or 50 removals of
// source 0 (the last moving into its place each time).
Bytes SoundMessage( bool add ) {
    Bytes m;
    m.I32( SERVER_MESSAGE_SOUND_SENSOR ).I32( 1 );
    m.I16( 0 ).I16( 0 ).I16( 0 ).I16( 0 ).I32( 50 );
    for ( int32_t i = 0; i < 50; i++ ) {
        if ( add ) {
            m.I32( 0 ).I32( 0 ).I32( 0 ).I32( 0 ).I32( 3 ).I32( 0 ).I32( 0 ).I32( 0 );
            m.I32( i ).F32( 1.0f ).F32( 2.0f ).F32( 3.0f );
        } else {
            m.I32( 3 ).I32( 0 );
        }
    }
    return m;
}

void MessagePair( benchmark::State &state, const std::vector<Bytes> &messages ) {
    if ( !ClientPlaying() ) {
        state.SkipWithError( "the client did not start" );
        return;
    }
    Ends ends;
    if ( !ends.Up() ) {
        state.SkipWithError( "NetworkCreate failed" );
        ClientDown();
        return;
    }
    std::vector<double> interpreted_seconds, raw_seconds;
    size_t next = 0;
    bool raw_first = true;
    const int32_t refused = client_refused_messages;
    for ( auto _ : state ) {
        const Bytes &message = messages[ next ];
        next = ( next + 1 ) % messages.size();
        auto time = [ & ]( network_receive_callback_t callback, std::vector<double> *seconds ) {
            const auto start = std::chrono::steady_clock::now();
            ends.Deliver( message, callback );
            seconds->push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( raw_first ) {
            time( Ignore, &raw_seconds );
            time( Interpret, &interpreted_seconds );
        } else {
            time( Interpret, &interpreted_seconds );
            time( Ignore, &raw_seconds );
        }
        raw_first = !raw_first;
        state.SetIterationTime( interpreted_seconds.back() );
    }
    if ( client_refused_messages != refused ) {
        state.SkipWithError( "the client refused the benchmark's messages" );
    }
    const double interpreted = Median( interpreted_seconds );
    const double raw = Median( raw_seconds );
    state.counters[ "interpreted_us" ] = interpreted * 1e6;
    state.counters[ "raw_us" ] = raw * 1e6;
    state.counters[ "ratio_to_raw" ] = raw > 0.0 ? interpreted / raw : 0.0;
    ends.Down();
    ClientDown();
}

void BM_PositionMessage( benchmark::State &state ) {
    MessagePair( state, { PositionMessage( 1 ), PositionMessage( 0 ) } );
}

void BM_SoundMessage( benchmark::State &state ) {
    MessagePair( state, { SoundMessage( true ), SoundMessage( false ) } );
}

void BM_ShiftWindow( benchmark::State &state ) {
    if ( !ClientPlaying() ) {
        state.SkipWithError( "the client did not start" );
        return;
    }
    constexpr int32_t kCalls = 200;
    std::vector<double> shift_seconds, memmove_seconds;
    const int32_t n = client_world.level_slot_count;
    bool memmove_first = true;
    int32_t x = 63;
    for ( auto _ : state ) {
        auto time_shift = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t i = 0; i < kCalls; i++ ) {
                // 63 <-> 64 moves every level by one chunk.
                x = x == 63 ? 64 : 63;
                ClientWorldShiftWindow( &client_world, x, 0, 0, true );
            }
            shift_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        auto time_memmove = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t i = 0; i < kCalls; i++ ) {
                for ( int32_t m = 0; m < CLIENT_WINDOW_LEVELS; m++ ) {
                    int32_t *grid = (int32_t *)client_world.receiver_grids[ m ].elements;
                    if ( i & 1 ) {
                        memmove( grid, grid + 1, (size_t)( n - 1 ) * 4 );
                    } else {
                        memmove( grid + 1, grid, (size_t)( n - 1 ) * 4 );
                    }
                }
                benchmark::ClobberMemory();
            }
            memmove_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( memmove_first ) {
            time_memmove();
            time_shift();
        } else {
            time_shift();
            time_memmove();
        }
        memmove_first = !memmove_first;
        state.SetIterationTime( shift_seconds.back() );
    }
    const double shift = Median( shift_seconds ) / kCalls;
    const double plain = Median( memmove_seconds ) / kCalls;
    state.counters[ "shift_us" ] = shift * 1e6;
    state.counters[ "memmove_us" ] = plain * 1e6;
    state.counters[ "ratio_to_memmove" ] = plain > 0.0 ? shift / plain : 0.0;
    ClientDown();
}

int32_t NoRebuild( void ) {
    return SUCCESS;
}

void BM_DrainChunks( benchmark::State &state ) {
    if ( !ClientPlaying() ) {
        state.SkipWithError( "the client did not start" );
        return;
    }
    // 1,218 records: every position of level 0 (9 x 9 x 9), then level 1.
    constexpr int32_t kChunks = 1218;
    std::vector<uint8_t> image;
    image.reserve( (size_t)kChunks * ( 4 + EYE_SENSOR_SIZE ) );
    int32_t made = 0;
    for ( int32_t m = 0; m < 2 && made < kChunks; m++ ) {
        for ( int32_t z = -4; z <= 4 && made < kChunks; z++ ) {
            for ( int32_t y = -4; y <= 4 && made < kChunks; y++ ) {
                for ( int32_t x = -4; x <= 4 && made < kChunks; x++, made++ ) {
                    Bytes r;
                    r.I32( EYE_SENSOR_SIZE ).I32( 0 ).I32( x ).I32( y ).I32( z ).I32( m );
                    for ( int32_t b = 0; b < CLIENT_CHUNK_BLOCKS; b++ ) r.I32( ( b * 7 + made ) & 0xFF );
                    image.insert( image.end(), r.b.begin(), r.b.end() );
                }
            }
        }
    }
    if ( image.size() != 19984944u ) {
        state.SkipWithError( "the records are not 19,984,944 bytes" );
        ClientDown();
        return;
    }
    MeshBuilderSetRebuildSteps( NoRebuild, NoRebuild );
    std::vector<uint8_t> target( image.size() );
    std::vector<double> drain_seconds, copy_seconds;
    bool copy_first = true;
    for ( auto _ : state ) {
        auto time_drain = [ & ] {
            memcpy( message_buffer.data, image.data(), image.size() );
            message_buffer.used = (int32_t)image.size();
            const auto start = std::chrono::steady_clock::now();
            if ( ClientChunkUpdateBuild() != SUCCESS || message_buffer.used != 0 ) {
                abort();
            }
            drain_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        auto time_copy = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            memcpy( target.data(), image.data(), image.size() );
            benchmark::ClobberMemory();
            copy_seconds.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) );
        };
        if ( copy_first ) {
            time_copy();
            time_drain();
        } else {
            time_drain();
            time_copy();
        }
        copy_first = !copy_first;
        state.SetIterationTime( drain_seconds.back() );
    }
    MeshBuilderSetRebuildSteps( nullptr, nullptr );
    const double drain = Median( drain_seconds );
    const double copy = Median( copy_seconds );
    state.counters[ "drain_ms" ] = drain * 1e3;
    state.counters[ "copy_ms" ] = copy * 1e3;
    state.counters[ "ratio_to_copy" ] = copy > 0.0 ? drain / copy : 0.0;
    ClientDown();
}

}  // namespace

BENCHMARK( BM_DrainChunks )->UseManualTime()->Repetitions( 5 )->ReportAggregatesOnly( false );
BENCHMARK( BM_PositionMessage )->UseManualTime()->Repetitions( 5 )->ReportAggregatesOnly( false );
BENCHMARK( BM_SoundMessage )->UseManualTime()->Repetitions( 5 )->ReportAggregatesOnly( false );
BENCHMARK( BM_ShiftWindow )->UseManualTime()->Repetitions( 5 )->ReportAggregatesOnly( false );

BENCHMARK_MAIN();
