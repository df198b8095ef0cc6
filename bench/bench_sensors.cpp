// What the sensors cost: each against an anchor timed in the same run, on one
// player's game (BenchPlayingGame at the first spawn column); then their share
// of a whole pass, with one player and with four.
//
// The eye. A join's 2401 chunk messages (7 levels of 7 x 7 x 7), made by the
// output step's eye step (ServerPostUpdatedWorld with the socket joining:
// each chunk built into the eye sensor and queued with the message layer,
// as many as the layer's 60 low-priority slots take, the next pass going on
// where it stopped) against the same 16,404-byte messages, captured from a
// first join, handed to StartLongTransmission ready-made in the same
// batches. Between two batches a client end takes what was queued and
// acknowledges it (untimed), so both sides start from empty slots; the two
// sides take turns going first.
//   eye_chunks_per_s   chunk messages built and queued per second
//   anchor_chunks_per_s  the ready-made buffers queued per second
//   join_ms            the eye step's time for a whole join (median)
//   ratio              join_ms over the anchor's (goal: at most 1.5)
//   build_only_join_ms a join's chunks only built into the sensor, none
//                      queued: where the eye step's time goes
//   gather_join_ms     the same messages handed over in two pieces, the head
//                      and the chunk's blocks where they lie, with none of the
//                      eye's search (the eye step's own road to the layer):
//                      what is left between it and join_ms is the search and
//                      the chunk records it reads
//
// Message 1. The position-and-entities message with 100 visible entities in
// the vision (SensorUpdatePositionAndEntities) against a plain memcpy of the
// same 100 records' bytes (9,200). The sensor empties the vision's list as
// it goes; the records stay where they lie, and their count is put back
// between builds, so both sides time the copy they make and nothing else.
//   message_ns, copy_ns  median time of one build, of one copy
//   ratio              message_ns / copy_ns (goal: at most 2)
//
// The scans of an idle socket. The block-update and sound sensors
// (SensorUpdateEyeBlockwise, SensorUpdateSound) over a context where
// nothing changed and nothing sounded, against the bare walk over the same
// cells (every level's inner 7 x 7 x 7, then level 0's again for the
// sounds) that reads each chunk's pointer and its pending counts.
//   scan_us, walk_us   median time of one pair of scans, of one walk
//   ratio              scan_us / walk_us (goal: at most 1.5)
//   blockwise_us, sound_us  each scan alone (median)
//
// The sensors' share of a pass. Whole passes of the main loop, made of its
// steps in its order (the clock, the client's messages, the simulation, the
// HUD messages and the send queue, the sensors, the leaving players, the
// network's send), for one idle player and for four 64 blocks apart, as the
// server-pass benchmark runs them once their joins have reached the client;
// a client end takes what arrives after every pass (untimed). The sensors
// step (ServerPostUpdatedWorld) is timed alone inside the pass.
//   pass_p50_us, sensors_p50_us  median of the pass, of its sensors step
//   share              the sensors' time over the passes' time, all passes
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "cs_network.h"
#include "s_active_context.h"
#include "s_chunk_3d.h"
#include "s_entity_modify.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"
#include "s_sensor.h"
#include "s_vision.h"

namespace {

constexpr int32_t kJoinChunks = IS_EYE_LEVELS * 7 * 7 * 7;  // 2401
constexpr int32_t kVisibleEntities = 100;
constexpr int32_t kBuildsPerSample = 256;
constexpr int32_t kScansPerSample = 32;

// --- The client's end ----------------------------------------------------------------------

int64_t eye_messages_delivered = 0;
std::vector<std::vector<uint8_t>> *eye_capture = nullptr;

int32_t TakeMessage( const uint8_t *payload, int32_t size ) {
    if ( size >= 4 && MArrayUint8LoadLE( payload, 4 ) == SERVER_MESSAGE_EYE_SENSOR ) {
        eye_messages_delivered++;
        if ( eye_capture != nullptr ) {
            eye_capture->emplace_back( payload, payload + size );
        }
    }
    return SUCCESS;
}

// One player's game with a client end joined to the server's: the passes run
// until the player's join has reached the client, then the world stands
// still (no pass runs while the sensors are timed).
class SensorGame : public BenchPlayingGame {
  public:
    bool Start( const std::vector<std::pair<int32_t, int32_t>> &spawns = { { SERVER_SPAWN_BLOCK_X,
                                                                              SERVER_SPAWN_BLOCK_Z } } ) {
        if ( !BenchPlayingGame::Start( spawns, "sensors" ) ) {
            return false;
        }
        NetworkInit( &client_ );
        if ( NetworkCreate( &client_, nullptr, TakeMessage, NETWORK_ROLE_CLIENT, MUTEX_CLIENT_TRANSPORT_RING ) !=
             SUCCESS ) {
            return false;
        }
        client_made_ = true;
        NetworksConnect( &server.nc, &client_ );
        socket_ = &server.world.interactive_sockets[ 0 ];
        socket_->peer_id = LOCAL_CLIENT_PEER_ID;
        // The joins stream while the game runs; a few passes more let the
        // first messages after them settle.
        const int64_t joins = (int64_t)kJoinChunks * (int64_t)spawns.size();
        const int64_t before = eye_messages_delivered;
        int32_t after = 0;
        for ( int32_t pass = 0; pass < 4000 && after < 16; pass++ ) {
            if ( ServerRunPass() != SUCCESS ) {
                return false;
            }
            SendPackets( &server.nc );
            ClientFrame();
            server.pass_counter++;
            after += eye_messages_delivered - before >= joins ? 1 : 0;
        }
        if ( eye_messages_delivered - before < joins || !NeidIsValid( &socket_->monster_neid ) ) {
            return false;
        }
        Drain();
        server.world.state = WORLD_STATE_SUSPENDED;
        return true;
    }

    InteractiveSocket *Socket() const { return socket_; }
    ucid_t Eye() const { return socket_->monster_neid.chunk->ucid; }

    // What a client frame does with the connection: takes what arrived,
    // sends its acknowledgements.
    void ClientFrame() {
        client_.current_tick = tick_;
        ReceivePackets( &client_ );
        SendPackets( &client_ );
        tick_++;
    }

    // Frames both ways until every transmission the server queued has
    // reached the client and been acknowledged: the server's slots are free.
    bool Drain() {
        for ( int32_t round = 0; round < 100000; round++ ) {
            if ( OutgoingEmpty() ) {
                return true;
            }
            server.nc.current_tick = tick_;
            ReceivePackets( &server.nc );
            SendPackets( &server.nc );
            ClientFrame();
        }
        return false;
    }

    ~SensorGame() {
        if ( client_made_ ) {
            server.nc.transport.peer = nullptr;
            server.nc.transport.peer_mutex = -1;
            NetworkDestroy( &client_ );
        }
    }

  private:
    static bool OutgoingEmpty() {
        if ( server.nc.low_priority_transmissions_qty != 0 ) {
            return false;
        }
        for ( int32_t i = 0; i < MArraySize( &server.nc.outgoing ); i++ ) {
            if ( MARRAY_AT( &server.nc.outgoing, outgoing_transmission_t, i ).id != -1 ) {
                return false;
            }
        }
        return true;
    }

    network_connection_t client_;
    InteractiveSocket *socket_ = nullptr;
    int32_t tick_ = 0;
    bool client_made_ = false;
};

// --- The eye ---------------------------------------------------------------------------------

void BM_EyeJoinStreamed( benchmark::State &state ) {
    SensorGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game did not start or its join did not arrive" );
        return;
    }
    InteractiveSocket *socket = game.Socket();
    // The eye step alone: a joining socket gets nothing else from the step.
    socket->state = IS_STATE_JOINING;

    // A first join, untimed, gives the anchor its buffers.
    std::vector<std::vector<uint8_t>> captured;
    captured.reserve( kJoinChunks );
    InteractiveSocketVisionStartAfresh( socket );
    eye_capture = &captured;
    for ( int32_t batch = 0; batch < 200 && (int32_t)captured.size() < kJoinChunks; batch++ ) {
        if ( ServerPostUpdatedWorld( false ) != SUCCESS || !game.Drain() ) {
            eye_capture = nullptr;
            state.SkipWithError( "the untimed join failed" );
            return;
        }
    }
    eye_capture = nullptr;
    if ( (int32_t)captured.size() != kJoinChunks ) {
        state.SkipWithError( "the untimed join did not bring 2401 chunks" );
        return;
    }
    for ( const std::vector<uint8_t> &m : captured ) {
        if ( m.size() != EYE_SENSOR_MESSAGE_SIZE ) {
            state.SkipWithError( "a chunk message is not 16,404 bytes" );
            return;
        }
    }

    // The same messages as pieces where the eye finds them: each one's head
    // and the blocks of the context's chunk at its place (the context is
    // centred on the eye), or zeros outside the world.
    static const int32_t zero_blocks[ CHUNK_NB_BLOCKS ] = {};
    std::vector<const uint8_t *> where_blocks;
    where_blocks.reserve( kJoinChunks );
    {
        const ActiveContext *context = socket->active_context_p;
        const ucid_t centre = context->center_ucid, spawn = socket->spawn_ucid;
        for ( const std::vector<uint8_t> &m : captured ) {
            const int32_t l = (int32_t)MArrayUint8LoadLE( m.data() + 16, 4 );
            int32_t at[ 3 ];
            for ( int32_t a = 0; a < 3; a++ ) {
                const int32_t spawn_a = a == 0 ? spawn.cx : a == 1 ? spawn.cy : spawn.cz;
                const int32_t centre_a = a == 0 ? centre.cx : a == 1 ? centre.cy : centre.cz;
                at[ a ] = (int32_t)MArrayUint8LoadLE( m.data() + 4 + 4 * a, 4 ) + ( spawn_a >> l ) - ( centre_a >> l ) +
                          ACTIVE_CUBE_RADIUS;
            }
            const Chunk3d *chunk = context->chunks[ l * ACTIVE_TOTAL_CUBE_SIZE + at[ 2 ] * 81 + at[ 1 ] * 9 + at[ 0 ] ];
            const uint8_t *blocks = chunk != nullptr && PersistentData3dHasBlocks( &chunk->persistent )
                                        ? (const uint8_t *)chunk->persistent.block_array.elements
                                        : (const uint8_t *)zero_blocks;
            if ( memcmp( blocks, m.data() + 20, CHUNK_NB_BLOCKS * 4 ) != 0 ) {
                state.SkipWithError( "a captured chunk is not its context chunk's blocks" );
                return;
            }
            where_blocks.push_back( blocks );
        }
    }

    std::vector<double> eye_joins, anchor_joins, gather_joins;
    bool anchor_first = false;
    for ( auto _ : state ) {
        InteractiveSocketVisionStartAfresh( socket );
        double eye_seconds = 0.0, anchor_seconds = 0.0, gather_seconds = 0.0;
        int32_t queued_total = 0, anchored = 0, gathered = 0;
        // The eye step queues as many as the low-priority slots take.
        auto eye_batch = [ & ]() -> bool {
            const int32_t before = server.nc.next_transmission_id;
            const auto start = std::chrono::steady_clock::now();
            const int32_t posted = ServerPostUpdatedWorld( false );
            eye_seconds += SecondsBetween( start, std::chrono::steady_clock::now() );
            queued_total += server.nc.next_transmission_id - before;
            return posted == SUCCESS && game.Drain();
        };
        auto anchor_batch = [ & ]( int32_t count ) -> bool {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < count; n++ ) {
                const std::vector<uint8_t> &m = captured[ anchored + n ];
                if ( StartLongTransmission( &server.nc, m.data(), (int32_t)m.size(), TRANSMISSION_PRIORITY_LOW ) !=
                     SUCCESS ) {
                    return false;
                }
            }
            anchor_seconds += SecondsBetween( start, std::chrono::steady_clock::now() );
            anchored += count;
            return game.Drain();
        };
        // Not part of the goal: the pieces handed over where they lie, with
        // none of the eye's search, so that what the eye step adds to the
        // anchor splits into its own work and the reading of scattered blocks.
        auto gather_batch = [ & ]( int32_t count ) -> bool {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < count; n++ ) {
                const network_piece_t pieces[ 2 ] = { { captured[ gathered + n ].data(), 20 },
                                                      { where_blocks[ gathered + n ], CHUNK_NB_BLOCKS * 4 } };
                if ( StartLongTransmissionGather( &server.nc, pieces, 2, TRANSMISSION_PRIORITY_LOW ) != SUCCESS ) {
                    return false;
                }
            }
            gather_seconds += SecondsBetween( start, std::chrono::steady_clock::now() );
            gathered += count;
            return game.Drain();
        };
        bool good = true;
        for ( int32_t batch = 0; good && batch < 200 && queued_total < kJoinChunks; batch++ ) {
            const int32_t count = std::min( MAX_LOW_PRIORITY_TRANSMISSIONS, kJoinChunks - anchored );
            if ( anchor_first ) {
                good = anchor_batch( count ) && gather_batch( count ) && eye_batch();
            } else {
                const int32_t before = queued_total;
                good = eye_batch() && gather_batch( std::min( queued_total - before, kJoinChunks - gathered ) ) &&
                       anchor_batch( std::min( queued_total - before, kJoinChunks - anchored ) );
            }
        }
        if ( !good || queued_total != kJoinChunks || anchored != kJoinChunks || gathered != kJoinChunks ) {
            state.SkipWithError( "a timed join did not queue its 2401 chunks" );
            return;
        }
        anchor_first = !anchor_first;
        eye_joins.push_back( eye_seconds );
        anchor_joins.push_back( anchor_seconds );
        gather_joins.push_back( gather_seconds );
        state.SetIterationTime( eye_seconds );
    }
    // Where the eye step's time goes: a join once more, each chunk only
    // built into the sensor and dropped (nothing queued), a few times.
    std::vector<double> build_joins;
    Sensor *sensor = &socket->sensors[ SENSOR_EYE ];
    const ucid_t eye_chunk = game.Eye();
    for ( int32_t join = 0; join < 5; join++ ) {
        InteractiveSocketVisionStartAfresh( socket );
        double seconds = 0.0;
        int32_t built = 0;
        for ( ;; ) {
            const auto start = std::chrono::steady_clock::now();
            const int32_t updated = SensorUpdateEye( sensor, socket, &eye_chunk );
            seconds += SecondsBetween( start, std::chrono::steady_clock::now() );
            if ( updated != SUCCESS ) {
                state.SkipWithError( "a chunk could not be built" );
                return;
            }
            if ( sensor->data_status == SENSOR_EMPTY ) {
                break;
            }
            sensor->data_status = SENSOR_EMPTY;
            built++;
        }
        if ( built != kJoinChunks ) {
            state.SkipWithError( "a join built other than 2401 chunks" );
            return;
        }
        build_joins.push_back( seconds );
    }
    socket->state = IS_STATE_PLAYING;
    state.counters[ "build_only_join_ms" ] = Median( build_joins ) * 1e3;
    state.counters[ "gather_join_ms" ] = Median( gather_joins ) * 1e3;
    const double eye = Median( eye_joins );
    const double anchor = Median( anchor_joins );
    state.counters[ "eye_chunks_per_s" ] = eye > 0.0 ? kJoinChunks / eye : 0.0;
    state.counters[ "anchor_chunks_per_s" ] = anchor > 0.0 ? kJoinChunks / anchor : 0.0;
    state.counters[ "join_ms" ] = eye * 1e3;
    state.counters[ "anchor_join_ms" ] = anchor * 1e3;
    state.counters[ "ratio" ] = anchor > 0.0 ? eye / anchor : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
}
BENCHMARK( BM_EyeJoinStreamed )->UseManualTime()->Unit( benchmark::kMillisecond )->Iterations( 21 );

// --- Message 1 -------------------------------------------------------------------------------

void BM_PositionMessage100Entities( benchmark::State &state ) {
    SensorGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game did not start or its join did not arrive" );
        return;
    }
    InteractiveSocket *socket = game.Socket();
    socket_vision_t *vision = &socket->vision;
    Sensor *sensor = &socket->sensors[ SENSOR_POSITION_AND_ENTITIES ];
    if ( sensor->data_status != SENSOR_EMPTY ) {
        state.SkipWithError( "message 1 of the last pass is still waiting" );
        return;
    }
    // A hundred entities around the player, the player's own first.
    const entity_t *body = NeidToEcCore( &socket->monster_neid );
    MArrayEmpty( &vision->is_visible_entities );
    MArrayEmpty( &vision->removed_chunks );
    for ( int32_t n = 0; n < kVisibleEntities; n++ ) {
        visible_entity_t record;
        memset( &record, 0, sizeof( record ) );
        for ( int32_t a = 0; a < 3; a++ ) {
            record.position[ a ] = body->position[ a ] + 0.25f * (float)( n % 7 ) * (float)( a + 1 );
        }
        record.orientation[ 3 ] = 1.0f;
        record.type = n == 0 ? socket->player_entity_type : 1 + n % 5;
        record.entity_idx = n;
        record.self_or_inventory = n == 0 ? 1 : 0;
        if ( MArrayAppend( &vision->is_visible_entities, &record ) != SUCCESS ) {
            state.SkipWithError( "the visible entities could not be made" );
            return;
        }
    }
    const int32_t record_bytes = kVisibleEntities * (int32_t)sizeof( visible_entity_t );
    const uint8_t *records = (const uint8_t *)vision->is_visible_entities.elements;
    std::vector<uint8_t> copy( (size_t)record_bytes );
    // The vision as the senses leave it before a send; the list's records
    // stay where they lie after the sensor empties it.
    auto refill = [ & ] {
        vision->is_visible_entities.nb_elements = kVisibleEntities;
        vision->visible_entities_self_idx = 0;
        vision->nb_visible_entities = kVisibleEntities;
        sensor->data_status = SENSOR_EMPTY;
    };
    refill();
    if ( SensorUpdatePositionAndEntities( sensor, socket ) != SUCCESS ) {
        state.SkipWithError( "message 1 could not be built" );
        return;
    }
    // 76 + six arrays' 8-byte heads + the records, the records last.
    const int32_t size = MArraySize( &sensor->dyndata );
    if ( size != POSITION_AND_ENTITIES_HEADER_SIZE + 6 * 8 + record_bytes ||
         memcmp( (const uint8_t *)sensor->dyndata.elements + size - record_bytes, records, (size_t)record_bytes ) !=
             0 ) {
        state.SkipWithError( "message 1 does not carry the 100 records" );
        return;
    }

    std::vector<double> builds, copies;
    bool copy_first = false;
    for ( auto _ : state ) {
        auto time_copies = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kBuildsPerSample; n++ ) {
                memcpy( copy.data(), records, (size_t)record_bytes );
                benchmark::DoNotOptimize( copy.data() );
                benchmark::ClobberMemory();
            }
            copies.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kBuildsPerSample );
        };
        if ( copy_first ) {
            time_copies();
        }
        bool built = true;
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kBuildsPerSample; n++ ) {
            refill();
            built = SensorUpdatePositionAndEntities( sensor, socket ) == SUCCESS && built;
        }
        const double build = SecondsBetween( start, std::chrono::steady_clock::now() ) / kBuildsPerSample;
        if ( !built ) {
            state.SkipWithError( "message 1 could not be built" );
            return;
        }
        if ( !copy_first ) {
            time_copies();
        }
        copy_first = !copy_first;
        builds.push_back( build );
        state.SetIterationTime( build );
    }
    // Nothing of it goes out: the next pass starts from an empty sensor.
    sensor->data_status = SENSOR_EMPTY;
    MArrayEmpty( &sensor->dyndata );
    const double build = Median( builds );
    const double plain = Median( copies );
    state.counters[ "message_ns" ] = build * 1e9;
    state.counters[ "copy_ns" ] = plain * 1e9;
    state.counters[ "message_bytes" ] = size;
    state.counters[ "ratio" ] = plain > 0.0 ? build / plain : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
}
BENCHMARK( BM_PositionMessage100Entities )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 2000 );

// --- The scans of an idle socket -------------------------------------------------------------

// The cells both sensors read, walked bare: the chunk's pointer and its
// pending counts. The count of chunks with something pending.
int32_t BareWalk( const ActiveContext *context ) {
    int32_t pending = 0;
    for ( int32_t l = 0; l < IS_EYE_LEVELS; l++ ) {
        for ( int32_t k = 1; k <= 7; k++ ) {
            for ( int32_t j = 1; j <= 7; j++ ) {
                for ( int32_t i = 1; i <= 7; i++ ) {
                    const Chunk3d *chunk = context->chunks[ l * ACTIVE_TOTAL_CUBE_SIZE + k * 81 + j * 9 + i ];
                    if ( chunk != nullptr && ( MArraySize( &chunk->blockwise_notifications ) > 0 ||
                                               ( chunk->flags & CHUNK_FLAG_TERRAIN_RESEND ) != 0 ) ) {
                        pending++;
                    }
                }
            }
        }
    }
    for ( int32_t k = VISIBLE_CUBE_MIN; k <= VISIBLE_CUBE_MAX; k++ ) {
        for ( int32_t j = VISIBLE_CUBE_MIN; j <= VISIBLE_CUBE_MAX; j++ ) {
            for ( int32_t i = VISIBLE_CUBE_MIN; i <= VISIBLE_CUBE_MAX; i++ ) {
                const Chunk3d *chunk = context->chunks[ k * 81 + j * 9 + i ];
                if ( chunk != nullptr && chunk->sound_notification_count != 0 ) {
                    pending++;
                }
            }
        }
    }
    return pending;
}

void BM_IdleScans( benchmark::State &state ) {
    SensorGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game did not start or its join did not arrive" );
        return;
    }
    InteractiveSocket *socket = game.Socket();
    const ActiveContext *context = socket->active_context_p;
    const ucid_t eye = game.Eye();
    Sensor *blockwise = &socket->sensors[ SENSOR_EYE_BLOCKWISE ];
    Sensor *sound = &socket->sensors[ SENSOR_SOUND ];
    if ( context == nullptr || memcmp( &context->center_ucid, &eye, sizeof( eye ) ) != 0 ||
         blockwise->data_status != SENSOR_EMPTY || sound->data_status != SENSOR_EMPTY ) {
        state.SkipWithError( "the context is not centred on the eye, or a sensor waits" );
        return;
    }
    // What the last pass left pending goes once, untimed: from then on
    // nothing changes, and the scans find nothing.
    if ( SensorUpdateEyeBlockwise( blockwise, socket, &eye ) != SUCCESS ||
         SensorUpdateSound( sound, socket ) != SUCCESS ) {
        state.SkipWithError( "a scan failed" );
        return;
    }
    blockwise->data_status = SENSOR_EMPTY;
    sound->data_status = SENSOR_EMPTY;
    if ( BareWalk( context ) != 0 ) {
        state.SkipWithError( "the socket is not idle" );
        return;
    }

    std::vector<double> scans, walks;
    bool walk_first = false;
    for ( auto _ : state ) {
        auto time_walks = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kScansPerSample; n++ ) {
                benchmark::DoNotOptimize( context );
                benchmark::DoNotOptimize( BareWalk( context ) );
            }
            walks.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kScansPerSample );
        };
        if ( walk_first ) {
            time_walks();
        }
        bool scanned = true;
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kScansPerSample; n++ ) {
            scanned = SensorUpdateEyeBlockwise( blockwise, socket, &eye ) == SUCCESS &&
                      SensorUpdateSound( sound, socket ) == SUCCESS && scanned;
        }
        const double scan = SecondsBetween( start, std::chrono::steady_clock::now() ) / kScansPerSample;
        if ( !scanned || blockwise->data_status != SENSOR_EMPTY || sound->data_status != SENSOR_EMPTY ) {
            state.SkipWithError( "an idle scan failed or found something" );
            return;
        }
        if ( !walk_first ) {
            time_walks();
        }
        walk_first = !walk_first;
        scans.push_back( scan );
        state.SetIterationTime( scan );
    }
    // Which scan the time goes to: each alone, a few hundred samples.
    std::vector<double> blockwise_alone, sound_alone;
    for ( int32_t sample = 0; sample < 300; sample++ ) {
        auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kScansPerSample; n++ ) {
            SensorUpdateEyeBlockwise( blockwise, socket, &eye );
        }
        blockwise_alone.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kScansPerSample );
        start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kScansPerSample; n++ ) {
            SensorUpdateSound( sound, socket );
        }
        sound_alone.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kScansPerSample );
    }
    state.counters[ "blockwise_us" ] = Median( blockwise_alone ) * 1e6;
    state.counters[ "sound_us" ] = Median( sound_alone ) * 1e6;
    const double scan = Median( scans );
    const double walk = Median( walks );
    state.counters[ "scan_us" ] = scan * 1e6;
    state.counters[ "walk_us" ] = walk * 1e6;
    state.counters[ "ratio" ] = walk > 0.0 ? scan / walk : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
}
BENCHMARK( BM_IdleScans )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 2000 );

// --- The sensors' share of a pass --------------------------------------------------------------

void RunShare( benchmark::State &state, const std::vector<std::pair<int32_t, int32_t>> &spawns ) {
    SensorGame game;
    if ( !game.Start( spawns ) ) {
        state.SkipWithError( "the game did not start or its joins did not arrive" );
        return;
    }
    World *world = &server.world;
    world->state = WORLD_STATE_RUNNING;
    std::vector<double> passes, sensors;
    double pass_total = 0.0, sensors_total = 0.0;
    for ( auto _ : state ) {
        double in_sensors = 0.0;
        bool good = true;
        const auto start = std::chrono::steady_clock::now();
        // ServerMainLoopPass without its load record and sleep.
        ServerAdvanceClock();
        server.nc.current_tick = (int32_t)( server.pass_counter & 0x7FFFFFFF );
        good = ReceivePackets( &server.nc ) == SUCCESS && ServerSimulatePass() == SUCCESS;
        if ( good && server.nc.send_blocked != 1 ) {
            const bool freed = server.nc.send_blocked == 2;
            server.nc.send_blocked = 0;
            good = ServerSendHudMessagesAllInteractiveSockets() == SUCCESS;
            ServerSendQueued();
            if ( good && ( world->state == WORLD_STATE_RUNNING || world->state == WORLD_STATE_SUSPENDED ) ) {
                const auto sensors_start = std::chrono::steady_clock::now();
                good = ServerPostUpdatedWorld( freed ) == SUCCESS;
                in_sensors = SecondsBetween( sensors_start, std::chrono::steady_clock::now() );
            }
        }
        if ( good && ( world->state == WORLD_STATE_RUNNING || world->state == WORLD_STATE_SAVING ) ) {
            good = InteractiveSocketsStopFinalizeIfNeeded() == SUCCESS;
        }
        SendPackets( &server.nc );
        server.pass_counter++;
        const double pass = SecondsBetween( start, std::chrono::steady_clock::now() );
        if ( !good ) {
            state.SkipWithError( "a pass failed" );
            return;
        }
        state.SetIterationTime( pass );
        passes.push_back( pass );
        sensors.push_back( in_sensors );
        pass_total += pass;
        sensors_total += in_sensors;
        game.ClientFrame();
    }
    state.counters[ "pass_p50_us" ] = Median( passes ) * 1e6;
    state.counters[ "sensors_p50_us" ] = Median( sensors ) * 1e6;
    state.counters[ "share" ] = pass_total > 0.0 ? sensors_total / pass_total : 0.0;
}

void BM_SensorsShareOnePlayer( benchmark::State &state ) {
    RunShare( state, { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } } );
}
BENCHMARK( BM_SensorsShareOnePlayer )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 3000 );

void BM_SensorsShareFourPlayers( benchmark::State &state ) {
    RunShare( state, { { 2038, 2038 }, { 2038 + 64, 2038 }, { 2038, 2038 + 64 }, { 2038 + 64, 2038 + 64 } } );
}
BENCHMARK( BM_SensorsShareFourPlayers )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 3000 );

}  // namespace
