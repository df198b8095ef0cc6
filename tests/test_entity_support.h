// TestEntityWorld: TestWorld with what entity tests need on top.
//
//   Leaf( cx, cy, cz )      a level-0 chunk of a new game (made on the
//                           calling thread as the saver would), with its
//                           entity layer
//   Bare( chunk, list, type, flags )
//                           an entity record straight from the pool into a
//                           list, without a model: for the relations, which
//                           read no model
//   Thread( neid, entry, action, state )
//                           a script thread added to a sentient entity
//                           without running it
//   Play( i, centre, chunks )
//                           socket i playing around centre, its context
//                           holding the chunks (a list or a vector), each
//                           simulated by it
//
// TearDown takes the sockets out of play and empties their contexts before
// TestWorld's own: the game's save must find no socket holding a chunk.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_tags.h"
#include "s_main.h"
#include "s_sim_thread.h"
#include "s_interactive_socket.h"
#include "s_vm_thread_context_sentient.h"
#include "s_world_generation.h"
#include "test_world_support.h"

// A simulation context for the calls that make online links: a binding link
// made online carries the child at once and registers what moved there.
struct SimulationContext : simulation_thread_t {
    SimulationContext() {
        SimulationThreadInit( this );
        SimulationThreadCreate( this );
    }
    ~SimulationContext() { SimulationThreadDestroy( this ); }
    SimulationContext( const SimulationContext & ) = delete;
    SimulationContext &operator=( const SimulationContext & ) = delete;
};

class TestEntityWorld : public TestWorld {
  protected:
    void SetUp() override {
        // No client end: what the server would send goes nowhere.
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        TestWorld::SetUp();
        if ( ! HasFatalFailure() ) {
            NewGame();
        }
    }

    void TearDown() override {
        ReleasePlayers();
        for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
            InteractiveSocket *socket = &world()->interactive_sockets[ i ];
            if ( socket->active_context_p != nullptr ) {
                for ( int32_t c = 0; c < ACTIVE_CONTEXT_CELLS; c++ ) {
                    socket->active_context_p->chunks[ c ] = nullptr;
                }
            }
            if ( socket->state != IS_STATE_EMPTY ) {
                socket->state = IS_STATE_EMPTY;
            }
            socket->monster_neid = { nullptr, -1, 0 };
        }
        TestWorld::TearDown();
    }

    Chunk3d *Leaf( int cx, int cy, int cz ) {
        // The trees are the saver's while it runs (a context move may have
        // just woken it): generate here only once it is idle.
        GameSaverWaitIdle();
        ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, 0 ) );
        if ( chunk != nullptr ) {
            Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
        }
        return chunk;
    }

    neid_t Bare( Chunk3d *chunk, uint8_t list, int32_t type, uint64_t flags = 0 ) {
        entity_t *entity = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &entity ) );
        entity->type = type;
        entity->flags = flags;
        entity->matters.mass = 1.0f;
        if ( flags & ENTITY_FLAG_SENTIENT ) {
            EXPECT_EQ( SUCCESS, EntityModifyMakeSentientDirect( entity, 0 ) );
        }
        MArray *target = list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities
                                                  : &chunk->persistent.volatile_entities;
        EXPECT_EQ( SUCCESS, MArrayAppend( target, &entity ) );
        return neid_t{ chunk, target->nb_elements - 1, list };
    }

    InteractiveSocket *Play( int32_t i, ucid_t centre, std::initializer_list<Chunk3d *> chunks ) {
        return Play( i, centre, std::vector<Chunk3d *>( chunks ) );
    }

    InteractiveSocket *Play( int32_t i, ucid_t centre, const std::vector<Chunk3d *> &chunks ) {
        InteractiveSocket *socket = &world()->interactive_sockets[ i ];
        socket->state = IS_STATE_PLAYING;
        socket->active_context_p->center_ucid = centre;
        for ( Chunk3d *chunk : chunks ) {
            const int32_t cell = ActiveContextCellIndex( socket->active_context_p, &chunk->ucid );
            EXPECT_GE( cell, 0 );
            socket->active_context_p->chunks[ cell ] = chunk;
            chunk->simulated_interactive_sockets_mask |= 1 << i;
        }
        return socket;
    }

    // A script thread of a sentient entity that has not run yet: from the
    // pool, started at entry with the action, then given the state.
    vm_thread_context_sentient_t *Thread( const neid_t &neid, int32_t entry, int32_t action, int32_t state ) {
        vm_thread_context_sentient_t *thread = nullptr;
        EXPECT_EQ( SUCCESS, WorldThreadContextAllocate( world(), &thread ) );
        vm_thread_context_base_tInitScalar( &thread->base );
        EXPECT_EQ( SUCCESS, vm_thread_context_base_tStartScalar( &thread->base, entry, action ) );
        thread->base.state = state;
        EXPECT_EQ( SUCCESS, MArrayAppend( &NeidToEcCore( &neid )->thread_pointers, &thread ) );
        return thread;
    }

    // The entity a reference names.
    static entity_t *E( const neid_t &neid ) { return NeidToEcCore( &neid ); }
};
