// The offered actions of a hand: time per call of EntitySetActionList for the
// right hand of a player who holds a shovel among 50 entities placed around
// it (apples, boxes, books, slabs of meat and daggers, within 6 blocks), in a
// running game (BenchPlayingGame, one player). The heads-up display asks it
// for both hands of every player on every pass, so it has to stay near the
// cost of finding what the player looks at.
//
// The anchor, timed in the same iteration on the same 64 look directions,
// is that search itself as the hand triggers run it: FindBlockOnEyeline then
// FindEntityOnEyeline within the 12-block reach, over the player's 27 chunks.
// Each look's eyeline result is what the list is built from.
//
// Counters, medians over the iterations: us_per_call (ours),
// anchor_us_per_call, ratio_to_anchor = ours / anchor (the goal: 2 or less),
// and the share of looks that met an entity.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_eyeline.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vm_item_handling.h"

namespace {

int32_t TypeNamed( const char *name ) {
    for ( int32_t type = 1; type <= 31; type++ ) {
        if ( strcmp( EntityTypeGetName( type ), name ) == 0 ) {
            return type;
        }
    }
    return -1;
}

void BM_EntitySetActionList( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "actions" ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    const neid_t player = socket->monster_neid;
    simulation_thread_t *context = &server.simulation_thread;
    static const char *const names[] = { "apple", "box", "book", "slab of meat", "dagger" };
    std::mt19937 random( 50 );
    std::uniform_real_distribution<float> around( -6.0f, 6.0f );
    int32_t placed = 0;
    for ( int32_t attempt = 0; attempt < 200 && placed < 50; attempt++ ) {
        const float at[ 3 ] = { socket->spawn_offset[ 0 ] + around( random ), socket->spawn_offset[ 1 ],
                                socket->spawn_offset[ 2 ] + around( random ) };
        neid_t neid = { nullptr, -1, 0 };
        int32_t result = -1;
        if ( ActiveContextAddEntityMultiAttempt( TypeNamed( names[ placed % 5 ] ), socket->active_context_p, at, 0.0f,
                                                 &neid, &result ) != SUCCESS ) {
            state.SkipWithError( "an entity could not be placed" );
            return;
        }
        placed += result == 0 ? 1 : 0;
    }
    neid_t shovel = { nullptr, -1, 0 };
    int32_t result = -1;
    if ( placed < 50 ||
         ActiveContextAddEntityMultiAttempt( TypeNamed( "shovel" ), socket->active_context_p, socket->spawn_offset,
                                             0.0f, &shovel, &result ) != SUCCESS ||
         result != 0 || EntityLinkCreateBetween( context, &player, &shovel, LINK_HOLD, HAND_RIGHT ) != SUCCESS ) {
        state.SkipWithError( "the scene could not be made" );
        return;
    }
    // Placing may move entity records: the player's reference is read again.
    const neid_t body_neid = socket->monster_neid;
    entity_t *body = NeidToEcCore( &body_neid );
    const neid_t held = EntityGetHeldInHand( body, HAND_RIGHT );
    ServerGetNeighbourhoodByUcid( &body_neid.chunk->ucid, context->neighbourhood );
    context->center = body_neid.chunk;
    struct Look {
        float angle;
        float tilt;
    };
    std::uniform_real_distribution<float> turn( 0.0f, 360.0f );
    std::uniform_real_distribution<float> tilt( -40.0f, 10.0f );
    std::vector<Look> looks( 64 );
    for ( Look &look : looks ) {
        look = { turn( random ), tilt( random ) };
    }
    const float saved_angle = body->orientation[ 0 ];
    const float saved_axis[ 3 ] = { body->orientation[ 1 ], body->orientation[ 2 ], body->orientation[ 3 ] };
    std::vector<EyelineResult> eyelines( looks.size() );
    std::vector<double> ours;
    std::vector<double> anchor;
    int64_t met = 0;
    int64_t calls = 0;
    bool failed = false;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        for ( size_t k = 0; k < looks.size(); k++ ) {
            body->orientation[ 0 ] = looks[ k ].angle;
            body->orientation[ 1 ] = 0.0f;
            body->orientation[ 2 ] = 1.0f;
            body->orientation[ 3 ] = 0.0f;
            body->head_tilt = looks[ k ].tilt;
            EyelineResultReset( &eyelines[ k ] );
            FindBlockOnEyeline( context->neighbourhood, body, &eyelines[ k ] );
            FindEntityOnEyeline( context->neighbourhood, body, EYELINE_REACH, &eyelines[ k ] );
            benchmark::DoNotOptimize( eyelines[ k ].terrain_distance );
        }
        const double anchor_seconds = Seconds( start );
        start = std::chrono::steady_clock::now();
        for ( size_t k = 0; k < looks.size(); k++ ) {
            body->orientation[ 0 ] = looks[ k ].angle;
            body->head_tilt = looks[ k ].tilt;
            int32_t best = -1;
            if ( EntitySetActionList( &body_neid, &held, HAND_RIGHT, &eyelines[ k ], socket, context, &best ) !=
                 SUCCESS ) {
                failed = true;
            }
            benchmark::DoNotOptimize( best );
        }
        const double our_seconds = Seconds( start );
        for ( const EyelineResult &eyeline : eyelines ) {
            met += EyelineHitIsEmpty( EyelineResultGetHit( &eyeline ) ) ? 0 : 1;
            calls++;
        }
        ours.push_back( our_seconds );
        anchor.push_back( anchor_seconds );
        state.SetIterationTime( our_seconds );
    }
    body->orientation[ 0 ] = saved_angle;
    body->orientation[ 1 ] = saved_axis[ 0 ];
    body->orientation[ 2 ] = saved_axis[ 1 ];
    body->orientation[ 3 ] = saved_axis[ 2 ];
    if ( failed ) {
        state.SkipWithError( "a list could not be built" );
        return;
    }
    const double n = (double)looks.size();
    const double our_us = Median( ours ) / n * 1e6;
    const double anchor_us = Median( anchor ) / n * 1e6;
    state.counters[ "us_per_call" ] = our_us;
    state.counters[ "anchor_us_per_call" ] = anchor_us;
    state.counters[ "ratio_to_anchor" ] = our_us / anchor_us;
    state.counters[ "entity_met_share" ] = calls > 0 ? (double)met / (double)calls : 0.0;
}
BENCHMARK( BM_EntitySetActionList )->UseManualTime()->Unit( benchmark::kMicrosecond );

}  // namespace
