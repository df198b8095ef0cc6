// DezavWorld: ScriptingWorld with a playing body, things spawned around it
// and a typed spell's selection filled directly, for the dezav and motion
// instruction tests.
//
//   Start()                   a player, the game running, the pass sending
//   Me()                      the player's body
//   Spawn( type, dx, dy, dz ) an entity of the type (no main procedure) at
//                             that offset from the body; its handle, held by
//                             the body (-1 when it could not be placed)
//   Of( handle )              the entity a handle names (NULL when gone)
//   Cast( line )              the line typed: its compile answer ("" when it
//                             compiled); the spell runs at the next Step
//   Spell()                   the newest thread of the body
//   Select( handles )         the newest thread's selection becomes those
//                             entities, active item 1
//   Shown( n )                the console since line n
//   Quiet()                   no slow living step for the next 127 steps, so
//                             spirit and drawn energy change only by spells
//   Neid( handle )            the reference a handle names now
//   CastOn( handle, body )    "script dezav_test() { body }" compiled into
//                             that creature's own scripts and started as its
//                             thread, which runs at its next step
//   SelectFor( thread, holder, targets )
//                             a thread's selection filled with entities, each
//                             with a handle of the holder
#pragma once

#include <initializer_list>
#include <string>

#include "s_chunk_is_specific.h"
#include "s_entity_tag_kinds.h"
#include "s_entity_link.h"
#include "s_entity_static.h"
#include "s_main.h"
#include "s_entity_tags.h"
#include "s_selected_item.h"
#include "s_vm_thread_context_sentient.h"
#include "test_scripting_support.h"

class DezavWorld : public ScriptingWorld {
  protected:
    // The element names the messages use come with the server's creation,
    // which the test world does not run.
    void SetUp() override {
        ScriptingWorld::SetUp();
        if ( MArraySize( &server.dezav_elements.names ) == 0 ) {
            DezavElementStaticInit( &server.dezav_elements );
            ASSERT_EQ( SUCCESS, DezavElementStaticCreate( &server.dezav_elements ) );
            made_elements_ = true;
        }
    }

    void TearDown() override {
        if ( made_elements_ ) {
            DezavElementStaticDestroy( &server.dezav_elements );
            DezavElementStaticInit( &server.dezav_elements );
            made_elements_ = false;
        }
        ScriptingWorld::TearDown();
    }

    void Start() {
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        StartRunning();
        server.nc.transport_type = fixture_transport_;
        // The body's first step settles it before any spell runs.
        Step( 1 );
        Quiet();
    }

    entity_t *Me() { return Body( socket_ ); }

    void Quiet() { Me()->step_counter = 0; }

    int32_t Spawn( int32_t type, float dx, float dy, float dz ) {
        const neid_t me = socket_->monster_neid;
        const entity_t *body = NeidToEcCore( &me );
        const float at[ 3 ] = { body->position[ 0 ], body->position[ 1 ], body->position[ 2 ] };
        const float offset[ 3 ] = { dx, dy, dz };
        const float still[ 3 ] = { 0.0f, 0.0f, 0.0f };
        const float orientation[ 4 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        int32_t result = -1;
        neid_t made = { nullptr, -1, 0 };
        EXPECT_EQ( SUCCESS, Spawn2( true, false, type, 0, &result, &made, me.chunk, at, still, offset, orientation,
                                    false, false, true ) );
        if ( result != SPAWN_RESULT_OK ) {
            return -1;
        }
        int32_t handle = -1;
        EXPECT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &made, &handle ) );
        return handle;
    }

    entity_t *Of( int32_t handle ) {
        const neid_t found = EntityGetEntityFromHandle( &socket_->monster_neid, handle );
        return found.chunk != nullptr ? NeidToEcCore( &found ) : nullptr;
    }

    std::string Cast( const char *line ) { return Type( socket_, line ); }

    vm_thread_context_sentient_t *Spell() {
        MArray *threads = &Me()->thread_pointers;
        if ( MArraySize( threads ) == 0 ) {
            return nullptr;
        }
        return MARRAY_AT( threads, vm_thread_context_sentient_t *, MArraySize( threads ) - 1 );
    }

    void Select( std::initializer_list<int32_t> handles ) {
        vm_thread_context_sentient_t *thread = Spell();
        ASSERT_NE( nullptr, thread );
        for ( int32_t handle : handles ) {
            const neid_t target = EntityGetEntityFromHandle( &socket_->monster_neid, handle );
            ASSERT_NE( nullptr, target.chunk ) << "handle " << handle;
            int32_t same = -1;
            ASSERT_EQ( SUCCESS, InsertEntityHandle( &socket_->monster_neid, &target, &same ) );
            ASSERT_EQ( handle, same );
            selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
            item.entity_handle = handle;
            ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
        }
        thread->active_item = 1;
    }

    neid_t Neid( int32_t handle ) { return EntityGetEntityFromHandle( &socket_->monster_neid, handle ); }

    vm_thread_context_sentient_t *CastOn( int32_t handle, const char *body ) {
        const neid_t creature = Neid( handle );
        EXPECT_NE( nullptr, creature.chunk );
        if ( creature.chunk == nullptr ) {
            return nullptr;
        }
        const std::string text = std::string( "script dezav_test() { " ) + body + " }";
        EXPECT_EQ( "", Compile( creature, text.c_str() ) ) << text;
        const int32_t threads = ThreadsOf( creature );
        EXPECT_EQ( SUCCESS, StartScript( creature, "dezav_test" ) );
        EXPECT_EQ( threads + 1, ThreadsOf( creature ) );
        return ThreadsOf( creature ) > threads ? ThreadOf( creature, threads ) : nullptr;
    }

    void SelectFor( vm_thread_context_sentient_t *thread, const neid_t *holder, std::initializer_list<neid_t> targets ) {
        ASSERT_NE( nullptr, thread );
        for ( const neid_t &target : targets ) {
            int32_t handle = -1;
            ASSERT_EQ( SUCCESS, InsertEntityHandle( holder, &target, &handle ) );
            selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
            item.entity_handle = handle;
            ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
        }
        thread->active_item = 1;
    }

    // Gives the entity an energy storage of its own (current and maximum
    // whole units).
    void GiveStorage( int32_t handle, int32_t current, int32_t maximum ) {
        entity_t *entity = Of( handle );
        ASSERT_NE( nullptr, entity );
        const int32_t storage[ 2 ] = { current, maximum };
        bool inserted = false;
        ASSERT_EQ( SUCCESS, EntityTagsUpdateMultiTag( &entity->tags, TAG_HAS_ENERGY_STORAGE, storage, 8, &inserted ) );
        ASSERT_TRUE( inserted );
    }

    int32_t Stored( int32_t handle ) {
        int32_t current = -1;
        int32_t maximum = -1;
        EntityTagsGetTagHasEnergyStorage( Of( handle ), &current, &maximum );
        return current;
    }

    int32_t Lines() { return ConsoleLineCount( socket_ ); }
    std::string Shown( int32_t n ) { return ConsoleSince( socket_, n ); }

    InteractiveSocket *socket_ = nullptr;
    bool made_elements_ = false;
};
