// What the player's display costs, each against an anchor timed in the same
// run, on one player's game (BenchPlayingGame at the first spawn column).
//
// The refresh. ISUpdateUIElementInformation for a player holding a dagger in
// its main hand, with 50 entities placed around it and one of them, a wolf,
// 1.5 blocks in front of its eyes and met by its eyeline, against the three
// doAction describes alone (primary, secondary, tertiary, one preview flag)
// on the same eyeline. Both sides describe into one text each sample; the
// refresh adds the hotbar's selection, the highlight's emptying, the glimpse
// line and the comparisons. The display is unchanged from one refresh to the
// next, as it is on almost every tick, so the layout is not written; a third
// timing forces it (ui_changed set before each refresh).
//   update_ns, describes_ns  median time of one refresh, of three describes
//   ratio              update_ns / describes_ns (goal: at most 1.5)
//   changed_update_ns  a refresh that writes the whole layout
//
// The HUD tree. ServerSendUIData of the changed display (the tree built from
// the 21 elements and serialised after its type into the socket's buffer; no
// client end, so nothing is handed to the message layer) against
// serialising the same finished tree into the same buffer.
//   tree_ns, serialise_ns  median time of one build and serialisation, of one
//                      serialisation
//   ratio              tree_ns / serialise_ns (goal: at most 2)
//   tree_bytes         the message's size
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench_support.h"
#include "cs_marray_uint8.h"
#include "cs_menu_definition.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_eyeline.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sensor.h"
#include "s_sim_hands.h"

namespace {

constexpr int32_t kEntities = 50;
constexpr int32_t kCallsPerSample = 64;
constexpr int32_t kTypeDagger = 7;
constexpr int32_t kTypeWolf = 9;
constexpr int32_t kTypeRuby = 27;

// One player holding a dagger, 50 entities around, a wolf in front, the
// world standing still.
class HudGame : public BenchPlayingGame {
  public:
    bool Start() {
        if ( !BenchPlayingGame::Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "hud" ) ) {
            return false;
        }
        for ( int32_t pass = 0; pass < 4; pass++ ) {
            if ( !Pass() ) {
                return false;
            }
        }
        server.world.state = WORLD_STATE_SUSPENDED;
        socket_ = &server.world.interactive_sockets[ 0 ];
        player_ = socket_->monster_neid;
        if ( !NeidIsValid( &player_ ) ) {
            return false;
        }
        const entity_t *body = NeidToEcCore( &player_ );
        neid_t first = { nullptr, -1, 0 };
        for ( int32_t n = 0; n < kEntities; n++ ) {
            // The first at the body, the others scattered up to 6 blocks off.
            float offset[ 3 ] = { body->position[ 0 ] + (float)( n % 7 ) - 3.0f, body->position[ 1 ] + 0.5f,
                                  body->position[ 2 ] + (float)( ( n / 7 ) % 7 ) - 3.0f };
            for ( float &v : offset ) {
                v = v < 0.5f ? 0.5f : ( v > 15.5f ? 15.5f : v );
            }
            const int32_t type = n % 3 == 0 ? kTypeWolf : ( n % 3 == 1 ? kTypeRuby : kTypeDagger );
            neid_t neid = { nullptr, -1, 0 };
            int32_t result = -1;
            if ( ActiveContextAddEntityMultiAttempt( type, socket_->active_context_p, offset, 0.0f, &neid, &result ) !=
                     SUCCESS ||
                 result != 0 ) {
                return false;
            }
            if ( n == 0 ) {
                first = neid;
            }
        }
        // The entities' appends may have moved the player's record.
        player_ = socket_->monster_neid;
        body = NeidToEcCore( &player_ );
        // The wolf 1.5 blocks in front of the eyes, level with the body.
        vec3_t eye;
        vec3_t direction;
        EntityGetEyeline( body, &eye, &direction );
        if ( first.chunk != player_.chunk ) {
            return false;
        }
        entity_t *wolf = NeidToEcCore( &first );
        wolf->position[ 0 ] = body->position[ 0 ] + 1.5f * direction.x;
        wolf->position[ 1 ] = body->position[ 1 ];
        wolf->position[ 2 ] = body->position[ 2 ] + 1.5f * direction.z;
        wolf_ = first;
        // A dagger in the main hand.
        float at[ 3 ] = { body->position[ 0 ], body->position[ 1 ] + 0.5f, body->position[ 2 ] };
        neid_t dagger = { nullptr, -1, 0 };
        int32_t result = -1;
        if ( ActiveContextAddEntityMultiAttempt( kTypeDagger, socket_->active_context_p, at, 0.0f, &dagger,
                                                 &result ) != SUCCESS ||
             result != 0 ) {
            return false;
        }
        player_ = socket_->monster_neid;
        if ( EntityLinkCreateBetween( &server.simulation_thread, &player_, &dagger, LINK_HOLD,
                                      EntityGetMainHand( NeidToEcCore( &player_ ) ) ) != SUCCESS ) {
            return false;
        }
        player_ = socket_->monster_neid;
        ServerGetNeighbourhoodByUcid( &player_.chunk->ucid, server.simulation_thread.neighbourhood );
        EyelineResultReset( &eyeline_ );
        FindBlockOnEyeline( server.simulation_thread.neighbourhood, NeidToEcCore( &player_ ), &eyeline_ );
        FindEntityOnEyeline( server.simulation_thread.neighbourhood, NeidToEcCore( &player_ ), EYELINE_REACH,
                             &eyeline_ );
        // The wolf is what the player looks at, whatever the search met.
        eyeline_.hits[ EYELINE_SLOT_BLOCKING ].neid = wolf_;
        eyeline_.hits[ EYELINE_SLOT_BLOCKING ].distance = 1.5f;
        return true;
    }

    InteractiveSocket *Socket() const { return socket_; }
    const neid_t *Player() const { return &player_; }
    const EyelineResult *Eyeline() const { return &eyeline_; }

  private:
    InteractiveSocket *socket_ = nullptr;
    neid_t player_ = { nullptr, -1, 0 };
    neid_t wolf_ = { nullptr, -1, 0 };
    EyelineResult eyeline_;
};

void BM_HudRefresh( benchmark::State &state ) {
    HudGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game did not start or its entities could not be placed" );
        return;
    }
    InteractiveSocket *socket = game.Socket();
    const neid_t *player = game.Player();
    const EyelineResult *eyeline = game.Eyeline();
    simulation_thread_t *thread = &server.simulation_thread;
    if ( ISUpdateUIElementInformation( thread, player, socket, eyeline ) != SUCCESS ||
         MStringIsEmpty( &MARRAY_AT( &socket->hud_elements, hud_element_t, HUD_ELEMENT_GLIMPSE ).label ) ) {
        state.SkipWithError( "the refresh failed or shows no glimpse line" );
        return;
    }
    MString text;
    MStringInit( &text );
    bool ok = true;
    auto describes = [ & ] {
        uint8_t preview = 0;
        for ( int32_t trigger : { ACTION_TRIGGER_PRIMARY, ACTION_TRIGGER_SECONDARY, ACTION_TRIGGER_TERTIARY } ) {
            int32_t icon = -1;
            ok = doAction( nullptr, thread, player, eyeline, trigger, &text, &icon, socket, &preview ) == SUCCESS && ok;
        }
        socket->highlight_mode = 0;
        MArrayEmpty( &socket->highlighted_primitives );
        MArrayEmpty( &socket->virtual_entities );
    };
    std::vector<double> updates, anchors, changed;
    bool anchor_first = false;
    for ( auto _ : state ) {
        auto time_anchor = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kCallsPerSample; n++ ) {
                describes();
            }
            anchors.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kCallsPerSample );
        };
        if ( anchor_first ) {
            time_anchor();
        }
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kCallsPerSample; n++ ) {
            socket->ui_changed = 0;
            ok = ISUpdateUIElementInformation( thread, player, socket, eyeline ) == SUCCESS && ok;
        }
        const double update = SecondsBetween( start, std::chrono::steady_clock::now() ) / kCallsPerSample;
        ok = socket->ui_changed == 0 && ok;
        if ( !anchor_first ) {
            time_anchor();
        }
        anchor_first = !anchor_first;
        const auto forced = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kCallsPerSample; n++ ) {
            socket->ui_changed = 1;
            ok = ISUpdateUIElementInformation( thread, player, socket, eyeline ) == SUCCESS && ok;
        }
        changed.push_back( SecondsBetween( forced, std::chrono::steady_clock::now() ) / kCallsPerSample );
        updates.push_back( update );
        state.SetIterationTime( update );
    }
    MStringDestroy( &text );
    socket->ui_changed = 0;
    if ( !ok ) {
        state.SkipWithError( "a refresh or a describe failed, or an unchanged display changed" );
        return;
    }
    const double update = Median( updates );
    const double anchor = Median( anchors );
    state.counters[ "update_ns" ] = update * 1e9;
    state.counters[ "describes_ns" ] = anchor * 1e9;
    state.counters[ "changed_update_ns" ] = Median( changed ) * 1e9;
    state.counters[ "ratio" ] = anchor > 0.0 ? update / anchor : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
}
BENCHMARK( BM_HudRefresh )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

void BM_HudTree( benchmark::State &state ) {
    HudGame game;
    if ( !game.Start() ) {
        state.SkipWithError( "the game did not start or its entities could not be placed" );
        return;
    }
    InteractiveSocket *socket = game.Socket();
    if ( ServerHasClientEnd() ) {
        state.SkipWithError( "a client end would receive the trees" );
        return;
    }
    socket->ui_changed = 1;
    if ( ISUpdateUIElementInformation( &server.simulation_thread, game.Player(), socket, game.Eyeline() ) !=
         SUCCESS ) {
        state.SkipWithError( "the refresh failed" );
        return;
    }
    const int32_t index = InteractiveSocketGetIndex( socket );
    MArray *buffer = &socket->hud_messages_buffer;
    // The finished tree, as the send builds it.
    menu_definition_t tree;
    menu_definition_tInit( &tree );
    if ( menu_definition_tCreate( &tree ) != SUCCESS ||
         HudMenuBuild( &tree, &socket->hud_elements, true ) != SUCCESS ) {
        menu_definition_tDestroy( &tree );
        state.SkipWithError( "the tree could not be built" );
        return;
    }
    socket->ui_changed = 1;
    if ( ServerSendUIData( index ) != SUCCESS ) {
        menu_definition_tDestroy( &tree );
        state.SkipWithError( "the tree could not be sent" );
        return;
    }
    const int32_t bytes = MArraySize( buffer );
    bool ok = true;
    std::vector<double> trees, serialisations;
    bool anchor_first = false;
    for ( auto _ : state ) {
        auto time_anchor = [ & ] {
            const auto start = std::chrono::steady_clock::now();
            for ( int32_t n = 0; n < kCallsPerSample; n++ ) {
                MArrayEmpty( buffer );
                ok = MArrayUint8AppendInt32( buffer, SERVER_MESSAGE_UI_DATA ) == SUCCESS &&
                     menu_definition_tSerialize( &tree, buffer ) == SUCCESS && ok;
            }
            serialisations.push_back( SecondsBetween( start, std::chrono::steady_clock::now() ) / kCallsPerSample );
            ok = MArraySize( buffer ) == bytes && ok;
        };
        if ( anchor_first ) {
            time_anchor();
        }
        const auto start = std::chrono::steady_clock::now();
        for ( int32_t n = 0; n < kCallsPerSample; n++ ) {
            socket->ui_changed = 1;
            ok = ServerSendUIData( index ) == SUCCESS && ok;
        }
        const double built = SecondsBetween( start, std::chrono::steady_clock::now() ) / kCallsPerSample;
        ok = MArraySize( buffer ) == bytes && ok;
        if ( !anchor_first ) {
            time_anchor();
        }
        anchor_first = !anchor_first;
        trees.push_back( built );
        state.SetIterationTime( built );
    }
    menu_definition_tDestroy( &tree );
    if ( !ok ) {
        state.SkipWithError( "a tree failed or changed size" );
        return;
    }
    const double built = Median( trees );
    const double plain = Median( serialisations );
    state.counters[ "tree_ns" ] = built * 1e9;
    state.counters[ "serialise_ns" ] = plain * 1e9;
    state.counters[ "tree_bytes" ] = bytes;
    state.counters[ "ratio" ] = plain > 0.0 ? built / plain : 0.0;
    state.counters[ "goal_ratio" ] = 2.0;
}
BENCHMARK( BM_HudTree )->UseManualTime()->Unit( benchmark::kMicrosecond )->Iterations( 300 );

}  // namespace
