// What the living-process suites share: the entity neighbourhood of the
// collision suites (27 chunks of air over ground whose top is y = 16, the
// centre chunk simulated by socket 0), a simulation context over it, the 27
// chunks held by socket 0's active context (so that bodies can be thrown out
// of carcasses and trees), and creatures made by hand.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "test_entity_support.h"
#include "test_sim_collision_support.h"

class LivingWorldTest : public EntityNeighbourhoodTest {
  protected:
    void SetUp() override {
        // No client end: the server menus that falling asleep closes go nowhere.
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        ASSERT_NO_FATAL_FAILURE( EntityNeighbourhoodTest::SetUp() );
        context_.emplace();
        AimAtHood( &*context_ );
        // Socket 0 watches the 27 chunks: the fountains of carcasses and trees
        // find their chunk through a playing socket's context.
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        socket->active_context_p->center_ucid = chunks_[ CHUNK3D_SELF_SLOT ].ucid;
        for ( int n = 0; n < CHUNK3D_NEIGHBOURHOOD; n++ ) {
            const int32_t cell = ActiveContextCellIndex( socket->active_context_p, &chunks_[ n ].ucid );
            ASSERT_GE( cell, 0 );
            socket->active_context_p->chunks[ cell ] = &chunks_[ n ];
        }
        socket->state = IS_STATE_PLAYING;
    }

    void TearDown() override {
        context_.reset();
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
            InteractiveSocket *socket = &world()->interactive_sockets[ i ];
            if ( socket->active_context_p != nullptr ) {
                for ( int32_t c = 0; c < ACTIVE_CONTEXT_CELLS; c++ ) {
                    socket->active_context_p->chunks[ c ] = nullptr;
                }
            }
            ConsoleClear( socket );
            MArrayEmpty( &socket->hud_messages );
            socket->state = IS_STATE_EMPTY;
            socket->monster_neid = { nullptr, -1, 0 };
        }
        EntityNeighbourhoodTest::TearDown();
    }

    // A creature of the type at neighbourhood coordinates p: the given flags,
    // awake, lying or upright, every attribute 0, never stepped before.
    entity_t *Creature( int32_t type, vec3_t p, uint64_t flags, bool upright = true ) {
        entity_t *e = Add( type, 0, p );
        e->flags = flags;
        e->conscious = 1;
        e->body_position = upright ? BODY_POSITION_UPRIGHT : 3;
        e->damaged = e->poisoned = e->hunger = e->sleepy = e->stamina = e->spirit = 0;
        e->damaged_announced = e->poisoned_announced = e->hunger_announced = e->sleepy_announced = 0;
        e->energy = 0;
        e->energy_hold = 0;
        e->idle_days = 0.0f;
        e->sleep_countdown = 0.0f;
        e->step_counter = 0;
        e->log_level = 0;
        e->latest_state_modification = 0;
        e->hand_busy_ticks[ 0 ] = e->hand_busy_ticks[ 1 ] = 0;
        e->commands = {};
        e->head_tilt = 0.0f;
        for ( int i = 0; i < 3; i++ ) {
            e->eye[ i ] = 0.0f;
            e->speed[ i ] = 0.0f;
        }
        return e;
    }

    // Makes socket i (playing) the player of e.
    InteractiveSocket *Player( int32_t i, entity_t *e ) {
        InteractiveSocket *socket = &world()->interactive_sockets[ i ];
        socket->state = IS_STATE_PLAYING;
        socket->monster_neid = NeidOf( e );
        e->flags |= ENTITY_FLAG_INTERACTIVE;
        return socket;
    }

    static model_subtype_t *Model( int32_t type ) { return ServerModelsGetSubtype( type, 0 ); }

    // The types of the centre chunk's moving entities, in list order.
    std::vector<int32_t> Types() {
        std::vector<int32_t> types;
        const MArray *list = &chunks_[ CHUNK3D_SELF_SLOT ].persistent.volatile_entities;
        for ( int i = 0; i < MArraySize( list ); i++ ) {
            types.push_back( MARRAY_AT( list, entity_t *, i )->type );
        }
        return types;
    }
    int Count( int32_t type ) {
        int count = 0;
        for ( int32_t t : Types() ) {
            count += t == type;
        }
        return count;
    }

    static std::vector<std::string> ConsoleLines( const InteractiveSocket *socket ) {
        std::vector<std::string> lines;
        for ( int i = 0; i < ConsoleLineCount( socket ); i++ ) {
            lines.push_back( ConsoleLine( socket, i ).c_str() );
        }
        return lines;
    }

    std::optional<SimulationContext> context_;
};
