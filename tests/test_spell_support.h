// SpellWorld: ScriptingWorld with one playing player whose body runs the
// spells under test, one typed line at a time.
//
//   Caster()               the body's reference
//   Spawn( type, d... )    a new entity in the body's chunk, offset from the body
//   Typed( line )          the thread of a typed line, before it has run
//   Select( thread, n )    the entity joins the thread's selection on a handle
//                          of the body (one reference), as a spell's selection
//                          holds it
//   RunThread( thread )    the thread run once as the body's step runs it; the
//                          console lines it added
//   Spell( line, selected, &thread )
//                          Typed, Select each, RunThread; ending the line with
//                          "wait ticks( 1000 )" keeps the thread (and its
//                          frame) to be read back
//   Selected( thread )     the entities of the selection's elements, in order
//   Local( thread, i )     local i (in declaration order) of a waiting thread
//   HandleCount( id )      the count of the body's handle id; 0 when none
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_selected_item.h"
#include "test_scripting_support.h"

class SpellWorld : public ScriptingWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( ScriptingWorld::SetUp() );
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
    }

    neid_t Caster() { return socket_->monster_neid; }
    static entity_t *E( const neid_t &n ) { return NeidToEcCore( &n ); }

    neid_t Spawn( int32_t type, float dx = 0.0f, float dy = 0.0f, float dz = 0.0f ) {
        return SpawnIn( Caster().chunk, type, E( Caster() )->position[ 0 ] + dx, E( Caster() )->position[ 1 ] + dy,
                        E( Caster() )->position[ 2 ] + dz );
    }

    // A new upright entity of the type, variant 0, at (x, y, z) in the chunk.
    neid_t SpawnIn( Chunk3d *chunk, int32_t type, float x, float y, float z ) {
        entity_t *entity = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &entity ) );
        entity->type = type;
        entity->model_variant = 0;
        entity->body_position = BODY_POSITION_UPRIGHT;
        entity->matters.mass = 1.0f;
        entity->orientation[ 2 ] = 1.0f;  // no turn, about y
        entity->position[ 0 ] = x;
        entity->position[ 1 ] = y;
        entity->position[ 2 ] = z;
        MArray *stable = &chunk->persistent.stable_entities;
        EXPECT_EQ( SUCCESS, MArrayAppend( stable, &entity ) );
        return neid_t{ chunk, stable->nb_elements - 1, NEID_LIST_STABLE };
    }

    vm_thread_context_sentient_t *Typed( const char *line ) {
        const int32_t before = Threads( socket_ );
        EXPECT_EQ( "", Type( socket_, line ) ) << line;
        EXPECT_EQ( before + 1, Threads( socket_ ) ) << line;
        if ( Threads( socket_ ) != before + 1 ) {
            return nullptr;
        }
        return MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, before );
    }

    void Select( vm_thread_context_sentient_t *thread, const neid_t &target ) {
        const neid_t caster = Caster();
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        ASSERT_EQ( SUCCESS, InsertEntityHandle( &caster, &target, &item.entity_handle ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
    }

    std::string RunThread( vm_thread_context_sentient_t *thread ) {
        const int32_t before = ConsoleLineCount( socket_ );
        const neid_t caster = Caster();
        EXPECT_EQ( SUCCESS, EntityExecuteVmInstructions( socket_, &caster, thread, &server.simulation_thread, 1 ) )
            << ErrorText();
        return ConsoleSince( socket_, before );
    }

    std::string Spell( const char *line, const std::vector<neid_t> &selected = {},
                       vm_thread_context_sentient_t **thread = nullptr ) {
        vm_thread_context_sentient_t *t = Typed( line );
        if ( thread != nullptr ) {
            *thread = t;
        }
        if ( t == nullptr ) {
            return "(no thread)";
        }
        for ( const neid_t &n : selected ) {
            Select( t, n );
        }
        return RunThread( t );
    }

    // The entities the selection's elements name, in order (a null chunk
    // for an element whose handle names none).
    std::vector<neid_t> Selected( const vm_thread_context_sentient_t *thread ) {
        std::vector<neid_t> out;
        const neid_t caster = Caster();
        for ( int32_t i = 0; i < MArraySize( &thread->selected_items ); i++ ) {
            const selected_item_t &item = MARRAY_AT( &thread->selected_items, selected_item_t, i );
            out.push_back( EntityGetEntityFromHandle( &caster, item.entity_handle ) );
        }
        return out;
    }

    const MVariant *Local( const vm_thread_context_sentient_t *thread, int32_t i ) {
        const vm_thread_context_base_t *base = &thread->base;
        const int32_t slot = base->bp + 2 + i;
        EXPECT_LT( slot, base->sp ) << "no local " << i;
        if ( slot >= base->sp ) {
            static const MVariant none = {};
            return &none;
        }
        const int32_t reference = base->stack[ slot ];
        const parser_t *owner = ( reference & ADDR_OBJECT_SPACE ) ? &Body( socket_ )->parser : EntityScriptsCommonParser();
        return &MARRAY_AT( &owner->var_manager.list, MManagedVar, reference & ~ADDR_OBJECT_SPACE ).value;
    }

    int32_t HandleCount( int32_t id ) {
        const MArray *handles = &Body( socket_ )->links_ref_child;
        for ( int32_t i = 0; i < MArraySize( handles ); i++ ) {
            const entity_handle_t &h = MARRAY_AT( handles, entity_handle_t, i );
            if ( h.handle_id == id ) {
                return h.count;
            }
        }
        return 0;
    }

    InteractiveSocket *socket_ = nullptr;
};
