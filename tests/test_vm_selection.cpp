// A spell's selection as the player types it: selecting, trimming and
// testing it, what lies in front of and around what it holds, and the volume
// expansions of its elements, read back from the player's console, the
// thread's selection and the handle counts of the player's entity.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cs_cube_manipulation.h"
#include "cs_terrain.h"
#include "cs_vm_flow.h"
#include "s_active_context.h"
#include "s_entity_link.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_interactive_socket.h"
#include "s_persistent_data_3d.h"
#include "s_selected_item.h"
#include "s_sentient_instruction_set.h"
#include "s_sim_world.h"
#include "s_vm_sensors.h"
#include "s_vm_sentient.h"
#include "test_entity_support.h"
#include "test_scripting_support.h"

namespace {

// Spawn gives every entity variant 0, and TriangleModel rewrites the server subtype looked up by
// this type and variant 0. After Scene, each entity of the type, spawned before or after, is the
// triangle below.
const int32_t kBox = 4;  // "box": its model becomes one triangle where the eyeline needs it

// A model of one triangle in its z = 0 plane: corners (-1, -1, 0), (1, -1, 0),
// (0, 1, 0) around the entity's position.
const model_vertex_block_t kTriangle = {
    { { { -1.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f },
      { { 1.0f, -1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f },
      { { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f }, 0.0f, 0.0f } },
    -1, -1, -1, -1, -1 };

// Each test casts typed lines as the added player through Cast. Cast retires the earlier cast's
// thread first, so every check starts from the same selection and handle counts. Items, Count and
// Handles then read what the one remaining thread and the player's body hold. player_ owns every
// handle the helpers take, so Retire and VmMenuClearSentient can give them all back.
class VmSelection : public ScriptingWorld {
  protected:
    void SetUp() override {
        ScriptingWorld::SetUp();
        // A fatal failure in the base setup leaves no world to add a player to. Returning here
        // keeps socket_ null, and TearDown checks for that before it retires anything.
        if ( HasFatalFailure() ) {
            return;
        }
        // AddPlayer can fail, so the socket is checked before its body's neid is read. player_ is
        // that neid, and every helper below passes it as the owner of the references it takes.
        socket_ = AddPlayer();
        ASSERT_NE( nullptr, socket_ );
        player_ = socket_->monster_neid;
    }

    void TearDown() override {
        // Retire walks the player's body, and with socket_ still null there is no body to walk.
        if ( socket_ != nullptr ) {
            // The threads' selection and subject references are given back before the base
            // tear-down runs.
            Retire();
        }
        ScriptingWorld::TearDown();
    }

    // What the spell's thread is given before its first instruction.
    using Prepare = std::function<void( vm_thread_context_sentient_t * )>;

    // The line typed as the player, with a long wait after it so that its
    // thread stays to be read, then run once by the entity's host as the
    // player's step runs it (to_player false: as for an entity that no player
    // controls). The console lines it wrote.
    std::string Cast( const std::string &line, const Prepare &prepare = nullptr, bool to_player = true,
                      simulation_thread_t *step = nullptr ) {
        // Retiring first leaves the new line's thread as the only one, which the Threads check
        // below and Thread() both rely on.
        Retire();
        // Only the console lines written after this count are returned, so the earlier casts'
        // output never reaches a test's expected text.
        const int32_t before = ConsoleLineCount( socket_ );
        // The appended long wait keeps the thread alive after its single run, so its selection,
        // flag and active item can still be read.
        EXPECT_EQ( "", Type( socket_, ( line + "; wait ticks( 100000 )" ).c_str() ) ) << line;
        // When the line was refused or started no thread, the prepare step and the run are
        // skipped. The cast then returns an empty string with a failure recorded.
        if ( Threads( socket_ ) != 1 ) {
            ADD_FAILURE() << "the line started no thread: " << line;
            return "";
        }
        // prepare runs after the thread exists but before its first instruction. The selection and
        // subject it sets are therefore what the instruction under test sees.
        if ( prepare ) {
            prepare( Thread() );
        }
        // A fresh context is used when the caller gives no step. InFrontTheNearerOfEntityAndBlock
        // passes one whose neighbourhood is set, so it can compare the two paths.
        SimulationContext own;
        // A null socket makes the host run the thread as for an entity that no player controls. In
        // the hotbar test, its error text then reaches no console.
        EXPECT_EQ( SUCCESS, EntityExecuteVmInstructions( to_player ? socket_ : nullptr, &player_, nullptr,
                                                         step != nullptr ? step : &own, 1 ) )
            << line << ": " << ErrorText();
        // ConsoleSince returns only the lines written since the count taken before typing.
        return ConsoleSince( socket_, before );
    }

    // The threads of earlier casts, their selections and subjects given back,
    // then aborted: every cast starts from the same handle counts.
    void Retire() {
        entity_t *body = Body( socket_ );
        // For each thread, its selection's references and its subject's reference are given back
        // before the abort.
        for ( int32_t i = 0; i < MArraySize( &body->thread_pointers ); i++ ) {
            vm_thread_context_sentient_t *thread = MARRAY_AT( &body->thread_pointers, vm_thread_context_sentient_t *, i );
            SelectionEmpty2( &player_, &thread->selected_items );
            // A subject handle of -1 means none. Resetting it after the reduction keeps a second
            // Retire from reducing the same handle again.
            if ( thread->event_param_entity_handle != -1 ) {
                EntityHandleReduceCount( &player_, thread->event_param_entity_handle );
                thread->event_param_entity_handle = -1;
            }
        }
        // After this the body has no threads, so the next Cast's Threads check counts only the new
        // line's thread.
        EXPECT_EQ( SUCCESS, EntityAbortAllThreads( &player_ ) );
    }

    vm_thread_context_sentient_t *Thread() {
        // Index 0 is the newest cast's thread, since Cast retires all the others before typing.
        return MARRAY_AT( &Body( socket_ )->thread_pointers, vm_thread_context_sentient_t *, 0 );
    }

    // The elements are copied out by value, so the vector stays readable after later casts. When
    // there is not exactly one thread it is empty, and size checks then fail without touching a
    // missing thread.
    std::vector<selected_item_t> Items() {
        std::vector<selected_item_t> items;
        if ( Threads( socket_ ) == 1 ) {
            const MArray *selection = &Thread()->selected_items;
            for ( int32_t i = 0; i < MArraySize( selection ); i++ ) {
                items.push_back( MARRAY_AT( selection, selected_item_t, i ) );
            }
        }
        return items;
    }

    // The references the player's entity holds on handle id; 0 when it has
    // no such handle.
    int32_t Count( int32_t handle_id ) {
        // A negative index means the body has no handle of that id. This counts as 0, which tests
        // use to check that a handle was given back in full.
        const int32_t i = EntityFindHandleIndexById( Body( socket_ ), handle_id );
        return i < 0 ? 0 : MARRAY_AT( &Body( socket_ )->links_ref_child, entity_handle_t, i ).count;
    }
    // The number of distinct handles the body holds, whatever their counts. 0 means every
    // reference has been given back.
    int32_t Handles() { return MArraySize( &Body( socket_ )->links_ref_child ); }

    // A new reference of the player's entity on the target: the handle id.
    int32_t Take( const neid_t &target ) {
        int32_t handle = -1;
        // Taking the same target twice raises the same handle's count rather than adding a handle.
        // The menu-limit test depends on this: its menu's self references and select self's
        // element all count on one handle.
        EXPECT_EQ( SUCCESS, InsertEntityHandle( &player_, &target, &handle ) );
        return handle;
    }

    // Elements as the selection instructions make them; an entity element
    // takes its reference.
    selected_item_t EntityItem( const neid_t &target ) {
        // The reference is taken when the element is built. From then on it belongs to the
        // element, and the instruction under test must keep it, pass it on or give it back.
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
        item.entity_handle = Take( target );
        return item;
    }
    static selected_item_t TerrainItem( ucid_t ucid, int32_t x, int32_t y, int32_t z ) {
        // A block is named by its chunk and its integer cell in that chunk. It holds no reference.
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_TERRAIN );
        item.ucid = ucid;
        item.block[ 0 ] = x;
        item.block[ 1 ] = y;
        item.block[ 2 ] = z;
        return item;
    }
    static selected_item_t PositionItem( ucid_t ucid, float x, float y, float z ) {
        // A position is named by its chunk and float coordinates within that chunk. It holds no
        // reference.
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
        item.ucid = ucid;
        item.position[ 0 ] = x;
        item.position[ 1 ] = y;
        item.position[ 2 ] = z;
        return item;
    }
    static Prepare Select( std::vector<selected_item_t> items, int32_t active = 1 ) {
        // The items are captured by value and appended in order. Any entity references were
        // already taken when the items were built, before Cast retires anything. active is
        // 1-based: SelectionSetActiveChecksTheIndex shows 0 refused and 3 accepted for three
        // elements.
        return [items, active]( vm_thread_context_sentient_t *thread ) {
            for ( const selected_item_t &item : items ) {
                // A failing ASSERT here returns only from this lambda, and the cast then runs with
                // a partial selection.
                ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
            }
            thread->active_item = active;
        };
    }

    // An entity of the type in the player's chunk at a position of that
    // chunk, unturned.
    neid_t Spawn( int32_t type, float x, float y, float z ) {
        // Every spawned entity lies in the player's own chunk, so the eyeline, the selection
        // instructions and the handles all find it without crossing chunks.
        Chunk3d *chunk = player_.chunk;
        entity_t *entity = nullptr;
        EXPECT_EQ( SUCCESS, WorldEntityAllocate( world(), &entity ) );
        entity->type = type;
        entity->model_variant = 0;
        entity->body_position = BODY_POSITION_UPRIGHT;
        entity->orientation[ 0 ] = 0.0f;
        entity->orientation[ 1 ] = 0.0f;
        entity->orientation[ 2 ] = 1.0f;
        entity->orientation[ 3 ] = 0.0f;
        entity->position[ 0 ] = x;
        entity->position[ 1 ] = y;
        entity->position[ 2 ] = z;
        // A mass of 1 is set on every spawned entity.
        entity->matters.mass = 1.0f;
        MArray *list = &chunk->persistent.stable_entities;
        // The neid's index is the entity's place in the stable list at the moment it is appended.
        EXPECT_EQ( SUCCESS, MArrayAppend( list, &entity ) );
        return neid_t{ chunk, list->nb_elements - 1, NEID_LIST_STABLE };
    }

    // Variant 0 of the type becomes the triangle above.
    static void TriangleModel( int32_t type ) {
        server_model_subtype_t *sms = ServerModelsGetServerSubtype( type, 0 );
        // The old triangles and skeleton are emptied before the single triangle goes in, so the
        // triangle is the whole model.
        MArrayEmpty( &sms->triangles );
        ASSERT_EQ( SUCCESS, MArrayAppend( &sms->triangles, &kTriangle ) );
        MArrayEmpty( &sms->skeleton );
        // 1.5 is above the 1.414 (the square root of 2) by which the two lower corners, (-1, -1)
        // and (1, -1), lie from the model's origin.
        sms->max_radius_extended = 1.5f;
    }

    // A block of the player's chunk.
    void SetBlock( int32_t x, int32_t y, int32_t z, int32_t value ) {
        PersistentData3d *data = &player_.chunk->persistent;
        // A chunk that has no block array gets one prepared on the first write, before any cell is
        // indexed.
        if ( ! PersistentData3dHasBlocks( data ) ) {
            ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( data ) );
        }
        MARRAY_AT( &data->block_array, int32_t, BlockIndex( x, y, z ) ) = value;
    }

    // The player's body placed at (6.5, 12, 6.5) of its chunk, unturned, its
    // eye half a block above it: it looks along -z from (6.5, 12.5, 6.5)
    // through the air of cells z = 3 .. 6 of row (6, 12) onto a rock at z = 2,
    // whose face at z = 3 is 3.5 away.
    void Scene() {
        entity_t *body = Body( socket_ );
        body->position[ 0 ] = 6.5f;
        body->position[ 1 ] = 12.0f;
        body->position[ 2 ] = 6.5f;
        body->orientation[ 0 ] = 0.0f;
        body->orientation[ 1 ] = 0.0f;
        body->orientation[ 2 ] = 1.0f;
        body->orientation[ 3 ] = 0.0f;
        body->eye[ 0 ] = 0.0f;
        body->eye[ 1 ] = 0.5f;
        body->eye[ 2 ] = 0.0f;
        body->head_tilt = 0.0f;
        // Clearing cells z = 3 through 6 leaves air from the eye's own cell (z = 6) down to the
        // rock, so nothing in the chunk lies between them.
        for ( int32_t z = 3; z <= 6; z++ ) {
            SetBlock( 6, 12, z, TR_TERRAIN_AIR );
        }
        SetBlock( 6, 12, 2, TR_TERRAIN_ROCK );
        // A box spawned at (6.5, 12.5, z) puts the eye's line at the triangle's local (0, 0),
        // inside its corners, so that ray hits the triangle.
        TriangleModel( kBox );
    }

    static entity_t *E( const neid_t &neid ) { return NeidToEcCore( &neid ); }
    // The entity a handle of the player's entity names; NULL when none.
    entity_t *Resolve( int32_t handle_id ) {
        // A found neid with a null chunk means the handle names no entity, either because the id
        // is unknown or because the entity is gone.
        const neid_t found = EntityGetEntityFromHandle( &player_, handle_id );
        return found.chunk != nullptr ? E( found ) : nullptr;
    }

    // The socket stays null until SetUp adds a player, and TearDown checks it for that.
    InteractiveSocket *socket_ = nullptr;
    // player_ has no chunk and index -1 until SetUp reads the player's body.
    neid_t player_ = { nullptr, -1, 0 };
};

// Failed builds the text an instruction error writes when errors stop the spell. For example,
// Failed( "select_id", "entity disappeared" ) gives "Error in 'select_id': entity disappeared."
// then "Spell stopped." on its own line.
std::string Failed( const char *instruction, const std::string &message ) {
    return std::string( "Error in '" ) + instruction + "': " + message + ".\nSpell stopped.\n";
}

// --- Selecting ---------------------------------------------------------------------------

TEST_F( VmSelection, SelectSelfTwiceHoldsOneElementAndOneReference ) {
    // Both calls select the body itself. The second must give back the first element's reference,
    // and the counts below check that.
    EXPECT_EQ( "", Cast( "select self; select self" ) );
    const std::vector<selected_item_t> items = Items();
    ASSERT_EQ( 1u, items.size() ) << "the second call did not replace the first";
    EXPECT_EQ( SELECTED_ITEM_TYPE_ENTITY, items[ 0 ].selected_item_type );
    EXPECT_EQ( EXPANSION_TYPE_NONE, items[ 0 ].expansion.expansion_type );
    EXPECT_EQ( 1, Thread()->active_item );
    // The body's handle on itself is found by neid, not by id, so it is checked both as present
    // and as the one the element names.
    const entity_handle_t *self = EntityFindHandleByNeid( Body( socket_ ), &player_ );
    ASSERT_NE( nullptr, self ) << "no handle of the body on itself";
    EXPECT_EQ( self->handle_id, items[ 0 ].entity_handle );
    EXPECT_EQ( 1, self->count ) << "the replaced element kept its reference";
    EXPECT_EQ( 1, Handles() );
}

TEST_F( VmSelection, SelectClearGivesEveryReferenceBack ) {
    EXPECT_EQ( "", Cast( "select self; select clear" ) );
    EXPECT_TRUE( Items().empty() );
    // Clearing resets the active item to 1 even though there is no element.
    EXPECT_EQ( 1, Thread()->active_item );
    EXPECT_EQ( 0, Handles() ) << "the cleared element kept its handle";
    // An empty selection stays empty, active item 1.
    EXPECT_EQ( "", Cast( "select clear", Select( {}, 4 ) ) );
    EXPECT_TRUE( Items().empty() );
    EXPECT_EQ( 1, Thread()->active_item );
}

TEST_F( VmSelection, SelectSubject ) {
    const neid_t box = Spawn( kBox, 3.0f, 12.0f, 3.0f );
    // Without a subject the selection empties.
    EXPECT_EQ( "", Cast( "select subject", Select( { PositionItem( player_.chunk->ucid, 1, 2, 3 ) }, 1 ) ) );
    EXPECT_TRUE( Items().empty() ) << "a thread without a subject kept its selection";
    EXPECT_EQ( 1, Thread()->active_item );
    // With one the selection is the subject, on a reference of its own.
    int32_t subject = -1;
    // The prepare takes a reference on the box as the thread's subject. Retire gives it back
    // through event_param_entity_handle.
    EXPECT_EQ( "", Cast( "select subject", [&]( vm_thread_context_sentient_t *thread ) {
                   subject = Take( box );
                   thread->event_param_entity_handle = subject;
               } ) );
    const std::vector<selected_item_t> items = Items();
    ASSERT_EQ( 1u, items.size() );
    EXPECT_EQ( SELECTED_ITEM_TYPE_ENTITY, items[ 0 ].selected_item_type );
    EXPECT_EQ( subject, items[ 0 ].entity_handle );
    // The count is 2 because the subject keeps its own reference and the element takes another on
    // the same handle.
    EXPECT_EQ( 2, Count( subject ) ) << "the thread's and the element's references";
    // A subject gone since still selects its handle.
    Retire();
    EXPECT_EQ( 0, Handles() );
    EXPECT_EQ( "", Cast( "select subject", [&]( vm_thread_context_sentient_t *thread ) {
                   subject = Take( box );
                   thread->event_param_entity_handle = subject;
                   // As in the other tests, the box's references are broken, so its handle names
                   // an entity that is gone.
                   EntityParentReferenceBreakAll( &box );
               } ) );
    ASSERT_EQ( 1u, Items().size() );
    EXPECT_EQ( subject, Items()[ 0 ].entity_handle );
    EXPECT_EQ( 2, Count( subject ) );
}

TEST_F( VmSelection, SelectIdRefusals ) {
    // The two handles are taken outside any thread, so Retire never gives them back. Their counts
    // stay at 1 through every refused cast, and they are given back by hand at the end.
    const neid_t box = Spawn( kBox, 3.0f, 12.0f, 3.0f );
    const neid_t gone = Spawn( kBox, 4.0f, 12.0f, 3.0f );
    const int32_t live = Take( box );
    const int32_t dead = Take( gone );
    EntityParentReferenceBreakAll( &gone );
    // Each row's line must be refused with its own text, and none of the refusals may take a
    // reference on either handle.
    struct Row {
        std::string line;
        std::string shown;
        const char *fault;
    } rows[] = {
        { "select_id( -5 )", Failed( "select_id", "invalid entity id '-5'" ), "a negative handle number" },
        { "select_id( 7 )", Failed( "select_id", "entity id '7' not found" ), "a handle number the body has not" },
        { "select_id( " + std::to_string( dead ) + " )", Failed( "select_id", "entity disappeared" ),
          "a handle whose entity is gone" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Cast( r.line ) ) << r.fault;
        EXPECT_EQ( 1, Count( live ) ) << r.fault;
        EXPECT_EQ( 1, Count( dead ) ) << r.fault << ": a refusal took a reference";
    }
    // The live one is selected on a reference of its own.
    EXPECT_EQ( "", Cast( "select_id( " + std::to_string( live ) + " )" ) );
    ASSERT_EQ( 1u, Items().size() );
    EXPECT_EQ( live, Items()[ 0 ].entity_handle );
    // The count is 2: the test's own reference plus the one the selected element took.
    EXPECT_EQ( 2, Count( live ) );
    Retire();
    // Retire gave back only the element's reference. The test's two references are given back here
    // so no handle remains.
    EntityHandleReduceCount( &player_, live );
    EntityHandleReduceCount( &player_, dead );
}

TEST_F( VmSelection, SelectionSetActiveChecksTheIndex ) {
    // With three elements, the valid indexes are 1 through 3, so 0 and 4 are refused and 3 is
    // accepted.
    const ucid_t c = player_.chunk->ucid;
    const std::vector<selected_item_t> three = { PositionItem( c, 1, 1, 1 ), PositionItem( c, 2, 2, 2 ),
                                                 TerrainItem( c, 3, 3, 3 ) };
    EXPECT_EQ( "Error in 'selection set active': list index '0' out of bounds (selection size = 3).\n"
               "Spell stopped.\n",
               Cast( "selection set active( 0 )", Select( three ) ) );
    EXPECT_EQ( Failed( "selection set active", "list index '4' out of bounds (selection size = 3)" ),
               Cast( "selection set active( 4 )", Select( three ) ) );
    // A variable above the range is clamped to 100 first.
    EXPECT_EQ( Failed( "selection set active", "list index '100' out of bounds (selection size = 3)" ),
               Cast( "n : number = 5000; selection set active( n )", Select( three ) ) );
    // The third element becomes active though it is a block.
    EXPECT_EQ( "", Cast( "selection set active( 3 )", Select( three ) ) );
    // The third element is a block and it still becomes active, with the selection left whole.
    EXPECT_EQ( 3, Thread()->active_item );
    EXPECT_EQ( 3u, Items().size() );
}

TEST_F( VmSelection, SelectionKeepFirst ) {
    const ucid_t c = player_.chunk->ucid;
    // Worked rows for the selection [self, position, self] with two references on the body's one
    // handle. Keeping 2 with item 3 active cuts the active element, so the active item becomes 1
    // and one reference goes. Keeping 0 empties everything, so the handle is gone and 0 is read.
    struct Row {
        int32_t keep;
        int32_t active;
        size_t size;      // after
        int32_t active_after;
        int32_t self_references;  // the body's handle on itself, after
        const char *fault;
    } rows[] = {
        { 3, 3, 3, 3, 2, "keeping as many as there are changed something" },
        { 5, 2, 3, 2, 2, "keeping more than there are changed something" },
        { 0, 2, 0, 1, 0, "keeping none left elements or references" },
        { 2, 3, 2, 1, 1, "the active element was cut but stayed active" },
        { 2, 2, 2, 2, 1, "an active element that stays was moved" },
        { 1, 1, 1, 1, 1, "the dropped entity element kept its reference" },
    };
    for ( const Row &r : rows ) {
        const std::string line = "selection keep first( " + std::to_string( r.keep ) + " )";
        // The entity elements are built inside the prepare, after Cast has retired the previous
        // row's thread. Each row therefore starts with exactly two references.
        EXPECT_EQ( "", Cast( line, [&]( vm_thread_context_sentient_t *thread ) {
                       Select( { EntityItem( player_ ), PositionItem( c, 1, 1, 1 ), EntityItem( player_ ) },
                               r.active )( thread );
                   } ) )
            << r.fault;
        EXPECT_EQ( r.size, Items().size() ) << r.fault;
        EXPECT_EQ( r.active_after, Thread()->active_item ) << r.fault;
        const entity_handle_t *self = EntityFindHandleByNeid( Body( socket_ ), &player_ );
        // A body with no handle on itself has none left, which is read as 0 references.
        EXPECT_EQ( r.self_references, self != nullptr ? self->count : 0 ) << r.fault;
    }
}

TEST_F( VmSelection, TestsOfTheSelection ) {
    const ucid_t c = player_.chunk->ucid;
    const neid_t box = Spawn( kBox, 3.0f, 12.0f, 3.0f );
    using Items = std::function<std::vector<selected_item_t>()>;
    const Items one_entity = [&] { return std::vector<selected_item_t>{ EntityItem( box ) }; };
    const Items one_position = [&] { return std::vector<selected_item_t>{ PositionItem( c, 1, 1, 1 ) }; };
    const Items none = [] { return std::vector<selected_item_t>{}; };
    const Items two = [&] {
        return std::vector<selected_item_t>{ PositionItem( c, 1, 1, 1 ), PositionItem( c, 1, 1, 1 ) };
    };
    // A test of -1 marks a row that must be refused, and its flag is not read. gt_list_qty( n )
    // sets the flag when n is greater than the selection's size, as the rows from 0 through 3
    // show.
    struct Row {
        std::string line;
        Items items;
        int32_t test;       // the flag after, when no error
        std::string shown;  // the console
        const char *fault;
    } rows[] = {
        { "is selected", one_entity, 1, "", "an entity is not selected" },
        { "is selected", one_position, 0, "", "a position counts as a selected entity" },
        { "is selected", none, 0, "", "an empty selection holds an entity" },
        { "is selected id( 0 )", one_entity, 1, "", "the active entity's handle is not recognised" },
        { "is selected id( 3 )", one_entity, 0, "", "another handle is taken for the active entity's" },
        { "is selected id( 0 )", one_position, -1, Failed( "is selected id", "no active entity" ),
          "a position is an active entity" },
        { "is selected id( 0 )", none, -1, Failed( "is selected id", "no active entity" ),
          "an empty selection has an active entity" },
        { "gt_list_qty( 0 )", none, 0, "", "0 > 0" },
        { "gt_list_qty( 1 )", none, 1, "", "1 > 0 failed" },
        { "gt_list_qty( -1 )", one_position, 0, "", "an unsigned comparison took -1 as large" },
        { "gt_list_qty( 2 )", two, 0, "", "2 > 2" },
        { "gt_list_qty( 3 )", two, 1, "", "3 > 2 failed" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Cast( r.line, [&]( vm_thread_context_sentient_t *thread ) {
                       Select( r.items() )( thread );
                       // The opposite of what the instruction must write.
                       thread->base.test = r.test == 1 ? 0 : 1;
                   } ) )
            << r.fault;
        // Refused rows stopped the spell, so only rows that succeeded have a thread whose flag can
        // be read.
        if ( r.test >= 0 ) {
            ASSERT_EQ( 1, Threads( socket_ ) ) << r.fault;
            EXPECT_EQ( r.test, Thread()->base.test ) << r.fault;
        }
    }
}

TEST_F( VmSelection, NumberOfElements ) {
    const ucid_t c = player_.chunk->ucid;
    // n starts at 7 so that a count left unwritten could not pass as 3. The three elements are one
    // each of position, block and entity.
    EXPECT_EQ( "3\n", Cast( "n : number = 7; get_number_selected_items( n ); say number( \"\", n )",
                          Select( { PositionItem( c, 1, 1, 1 ), TerrainItem( c, 1, 1, 1 ), EntityItem( player_ ) } ) ) );
    // With no selection at all the count is 0, not the 7 the variable held.
    EXPECT_EQ( "0\n", Cast( "n : number = 7; get_number_selected_items( n ); say number( \"\", n )" ) );
}

TEST_F( VmSelection, GetSelectedHoldsAMenuReference ) {
    const ucid_t c = player_.chunk->ucid;
    entity_t *body = Body( socket_ );
    // A block: -1 and no reference.
    EXPECT_EQ( "-1\n", Cast( "n : number = 7; get_selected( n ); say number( \"\", n )",
                           Select( { TerrainItem( c, 1, 1, 1 ) } ) ) );
    // A block element gives -1 and puts nothing in the menu.
    EXPECT_EQ( 0, MArraySize( &body->menu_entity_handles ) );
    EXPECT_EQ( 0, Handles() );
    // An entity: its handle, one more reference, kept for the menu.
    const neid_t box = Spawn( kBox, 3.0f, 12.0f, 3.0f );
    int32_t handle = -1;
    EXPECT_EQ( "0\n", Cast( "n : number = 7; get_selected( n ); say number( \"\", n )",
                          [&]( vm_thread_context_sentient_t *thread ) {
                              const selected_item_t item = EntityItem( box );
                              handle = item.entity_handle;
                              Select( { item } )( thread );
                          } ) );
    // The entity element's handle is printed as 0 and kept once in the body's menu list.
    ASSERT_EQ( 1, MArraySize( &body->menu_entity_handles ) );
    EXPECT_EQ( handle, MARRAY_AT( &body->menu_entity_handles, int32_t, 0 ) );
    // The count is 2: the selected element's reference and the menu's.
    EXPECT_EQ( 2, Count( handle ) );
    // The menu's reference outlives the selection.
    Retire();
    // Retire gives back only the selection's reference. The menu's reference stays until
    // VmMenuClearSentient.
    EXPECT_EQ( 1, Count( handle ) ) << "the menu's reference went with the selection";
    // A destroyed entity's element still gives its handle.
    EntityParentReferenceBreakAll( &box );
    EXPECT_EQ( "0\n", Cast( "n : number = 7; get_selected( n ); say number( \"\", n )",
                          [&]( vm_thread_context_sentient_t *thread ) {
                              // No Take is made on the gone box. The element reuses the menu's
                              // handle, and its count is raised by hand so that the selection owns
                              // a reference for Retire to give back.
                              selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_ENTITY );
                              item.entity_handle = handle;
                              MARRAY_AT( &body->links_ref_child, entity_handle_t,
                                         EntityFindHandleIndexById( body, handle ) )
                                  .count++;
                              Select( { item } )( thread );
                          } ) );
    // The menu now holds the same handle twice, once from each get_selected.
    EXPECT_EQ( 2, MArraySize( &body->menu_entity_handles ) );
    Retire();
    // Clearing the menu gives back both of the menu's references, so the body holds no handle.
    VmMenuClearSentient( &player_ );
    EXPECT_EQ( 0, Handles() ) << "clearing the menu left references";
}

TEST_F( VmSelection, GetSelectedStopsAtTheMenuLimit ) {
    // The menu is filled in the prepare, after Cast has retired the previous thread and before
    // select self runs.
    entity_t *body = Body( socket_ );
    // The menu already holds some references of the body on itself.
    const auto menu = [&]( int32_t held ) {
        return [this, body, held]( vm_thread_context_sentient_t * ) {
            for ( int32_t i = 0; i < held; i++ ) {
                const int32_t handle = Take( player_ );
                ASSERT_EQ( SUCCESS, MArrayAppend( &body->menu_entity_handles, &handle ) );
            }
        };
    };
    const std::string line =
        "t : text = \"\"; n : number = 7; allow_errors( always ); select self; get_selected( n ); "
        "get_last_error( t ); message text( t ); say number( \"\", n )";
    // With one place left, get_selected fills the last place and writes the body's handle, 0.
    EXPECT_EQ( "0\n", Cast( line, menu( MENU_ENTITY_HANDLES_MAX - 1 ) ) ) << "the last place was refused";
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX, MArraySize( &body->menu_entity_handles ) );
    // The menu is emptied between the two casts so the second starts from exactly the number of
    // entries its prepare adds.
    VmMenuClearSentient( &player_ );
    // Full: refused, nothing taken, the variable kept.
    EXPECT_EQ( "Error in 'get_selected': too many menu entities.\n7\n", Cast( line, menu( MENU_ENTITY_HANDLES_MAX ) ) )
        << "a full menu grew";
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX, MArraySize( &body->menu_entity_handles ) );
    // All held menu references and select self's element share the body's one handle:
    // MENU_ENTITY_HANDLES_MAX + 1 references, with none added by the refused call.
    EXPECT_EQ( MENU_ENTITY_HANDLES_MAX + 1, Count( Items()[ 0 ].entity_handle ) )
        << "the menu's and the selection's references";
    Retire();
    VmMenuClearSentient( &player_ );
    EXPECT_EQ( 0, Handles() );
}

TEST_F( VmSelection, TheHostsStepRunsTheSelection ) {
    // Typed and run by the player's step, as the game runs it.
    server.nc.transport_type = fixture_transport_;
    EXPECT_EQ( "", Type( socket_, "select self; select self; wait ticks( 100000 )" ) );
    // One step of the game runs the typed thread through the host's own path rather than through
    // Cast.
    Step( 1 );
    ASSERT_EQ( 1, Threads( socket_ ) );
    ASSERT_EQ( 1u, Items().size() );
    // A count of 1 shows that the real step also gives back the replaced element's reference.
    EXPECT_EQ( 1, Count( Items()[ 0 ].entity_handle ) );
}

// --- Hotbar slots ------------------------------------------------------------------------

TEST_F( VmSelection, HybridShortcutTellsWhatASlotHolds ) {
    const ucid_t c = player_.chunk->ucid;
    // held sits at the player's position and is linked as held. lying is not linked, so its slot
    // names an item outside the inventory.
    const neid_t held = Spawn( kBox, 6.5f, 12.0f, 6.5f );
    const neid_t lying = Spawn( kBox, 2.5f, 12.0f, 2.5f );
    E( held )->uuid = Uuid{ 1, 2, 3, 4 };
    E( lying )->uuid = Uuid{ 5, 6, 7, 8 };
    SimulationContext sim;
    ASSERT_EQ( SUCCESS, EntityLinkCreateBetween( &sim, &player_, &held, LINK_HOLD, 1 ) );
    // Slot numbers count from 1, so slots 2, 3 and 10 are hotbar entries 1, 2 and 9. Entry 0 is
    // left empty for slot 1.
    shortcut_t *hotbar = socket_->hotbar;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &hotbar[ 1 ].name, "fire ward" ) );
    hotbar[ 1 ].type = SHORTCUT_TYPE_SPELL;
    ASSERT_EQ( SUCCESS, MStringCopyChars( &hotbar[ 2 ].name, "box" ) );
    hotbar[ 2 ].type = SHORTCUT_TYPE_ITEM;
    hotbar[ 2 ].item_uuid = Uuid{ 1, 2, 3, 4 };
    ASSERT_EQ( SUCCESS, MStringCopyChars( &hotbar[ 9 ].name, "box" ) );
    hotbar[ 9 ].type = SHORTCUT_TYPE_ITEM;
    hotbar[ 9 ].item_uuid = Uuid{ 5, 6, 7, 8 };
    // The last error, the text in brackets, then the selection's size.
    const auto line = []( int32_t slot ) {
        return "t : text = \"old\"; e : text = \"\"; n : number = 0; allow_errors( always ); "
               "select_hybrid_shortcut( " +
               std::to_string( slot ) +
               ", t ); get_last_error( e ); get_number_selected_items( n ); message text( e ); message text( \"[\" ); "
               "message text( t ); message text( \"]\" ); message number( n ); show message";
    };
    const std::string refused = "Error in 'select_hybrid_shortcut': ";
    // Worked rows: slot 3 is entry 2, whose item uuid is held's, so the selection becomes that one
    // entity. Slot 10 is entry 9, lying's, which is refused, so t keeps "old" and the two prepared
    // elements stay.
    struct Row {
        int32_t slot;
        std::string shown;
        const char *fault;
    } rows[] = {
        { 1, "[]0", "an empty slot left the text or the selection" },
        { 2, "[fire ward]0", "a spell slot did not give its name and an empty selection" },
        { 3, "[]1", "a held item was not selected" },
        { 10, refused + "could not find this entity in inventory.\n[old]2",
          "an item outside the inventory was selected, or the refusal changed something" },
        { 0, refused + "invalid slot '0'.\n[old]2", "slot 0 was taken for slot 1" },
        { 11, refused + "invalid slot '11'.\n[old]2", "slot 11 read past the hotbar" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.shown, Cast( line( r.slot ), Select( { PositionItem( c, 1, 1, 1 ), EntityItem( player_ ) }, 2 ) ) )
            << r.fault;
        ASSERT_EQ( 1, Threads( socket_ ) ) << r.fault;
        // Rows whose text starts with "[" were accepted and reset the active item to 1. Refusals
        // start with "Error" and keep the prepared active item, 2.
        EXPECT_EQ( r.shown[ 0 ] == '[' ? 1 : 2, Thread()->active_item ) << r.fault;
    }
    // The held item on a handle of its own.
    Cast( line( 3 ) );
    ASSERT_EQ( 1u, Items().size() );
    EXPECT_EQ( SELECTED_ITEM_TYPE_ENTITY, Items()[ 0 ].selected_item_type );
    const entity_handle_t *handle = EntityFindHandleByNeid( Body( socket_ ), &held );
    ASSERT_NE( nullptr, handle );
    EXPECT_EQ( handle->handle_id, Items()[ 0 ].entity_handle );
    // The count is 1: the hold link holds no reference on this handle, so the selection's is the
    // only one.
    EXPECT_EQ( 1, handle->count );
    // An entity that no player controls has no hotbar. Its words reach no
    // console: the spell's variable holds them.
    Cast( line( 2 ), Select( { PositionItem( c, 1, 1, 1 ), EntityItem( player_ ) }, 2 ), false );
    ASSERT_EQ( 1, Threads( socket_ ) );
    std::string last;
    const MArray *variables = &Body( socket_ )->parser.var_manager.list;
    // The error text reaches no console, so it is looked for among the spell's variables: live
    // string variables starting with "Error", keeping the last one found.
    for ( int32_t i = 0; i < MArraySize( variables ); i++ ) {
        const MManagedVar *variable = &MARRAY_AT( variables, MManagedVar, i );
        if ( variable->count > 0 && variable->value.type == MTYPE_STRING &&
             std::string( MStringText( &variable->value.value.as_string ) ).rfind( "Error", 0 ) == 0 ) {
            last = MStringText( &variable->value.value.as_string );
        }
    }
    EXPECT_EQ( refused + "must be called from an interactive entity.\n", last );
    EXPECT_EQ( 2u, Items().size() ) << "the refusal changed the selection";
    // Retiring gives back the selection's references, and breaking the hold link leaves held as it
    // was spawned.
    Retire();
    EntityChildLinkBreakAllOfType( &player_, LINK_HOLD );
}

// --- In front ----------------------------------------------------------------------------

TEST_F( VmSelection, InFrontTheNearerOfEntityAndBlock ) {
    Scene();
    SimulationContext step;
    // The step's neighbourhood is centred on the cell of the player's chunk in the player's active
    // context. The check below confirms its centre is that chunk.
    SimulationThreadSetNeighbourhood( &step, ActiveContextCellIndex( socket_->active_context_p, &player_.chunk->ucid ),
                                      socket_ );
    ASSERT_EQ( player_.chunk, step.center );
    // The rows run in order of box_z, and earlier boxes are never removed, so each new box is the
    // nearest. At z 1.5 the box is 5 away, behind the rock's face at 3.5. At 3.0 it is exactly 3.5
    // away, and at 4.0 it is 2.5 away.
    struct Row {
        float box_z;  // a triangle across the line of sight, 6.5 - z away
        bool entity;  // else the rock at (6, 12, 2), 3.5 away
        const char *fault;
    } rows[] = {
        { 1.5f, false, "an entity behind the block was selected" },
        { 3.0f, true, "an entity and a block at the same distance gave the block" },
        { 4.0f, true, "a nearer entity gave the block" },
    };
    for ( const Row &r : rows ) {
        const neid_t box = Spawn( kBox, 6.5f, 12.5f, r.box_z );
        // All three instructions are held to the same expectation in both contexts: nullptr makes
        // Cast use an empty context of its own, and &step uses the step's chunks.
        for ( const char *instruction : { "select entity in front", "select block in front", "select in front" } ) {
            for ( simulation_thread_t *context : { (simulation_thread_t *)nullptr, (simulation_thread_t *)&step } ) {
                const std::string at = std::string( r.fault ) + ", " + instruction +
                                       ( context != nullptr ? ", the step's chunks" : ", gathered chunks" );
                EXPECT_EQ( "", Cast( std::string( "select self; " ) + instruction, nullptr, true, context ) ) << at;
                const std::vector<selected_item_t> items = Items();
                ASSERT_EQ( 1u, items.size() ) << at;
                EXPECT_EQ( 1, Thread()->active_item ) << at;
                EXPECT_EQ( EXPANSION_TYPE_NONE, items[ 0 ].expansion.expansion_type ) << at;
                // select self's element is replaced, so its reference on the body must have been
                // given back.
                EXPECT_EQ( nullptr, EntityFindHandleByNeid( Body( socket_ ), &player_ ) )
                    << at << ": the replaced element kept its reference";
                if ( r.entity ) {
                    ASSERT_EQ( SELECTED_ITEM_TYPE_ENTITY, items[ 0 ].selected_item_type ) << at;
                    EXPECT_EQ( E( box ), Resolve( items[ 0 ].entity_handle ) ) << at;
                    EXPECT_EQ( 1, Count( items[ 0 ].entity_handle ) ) << at;
                } else {
                    ASSERT_EQ( SELECTED_ITEM_TYPE_TERRAIN, items[ 0 ].selected_item_type ) << at;
                    EXPECT_TRUE( UcidIsEqual( &player_.chunk->ucid, &items[ 0 ].ucid ) ) << at;
                    EXPECT_EQ( 6, items[ 0 ].block[ 0 ] ) << at;
                    EXPECT_EQ( 12, items[ 0 ].block[ 1 ] ) << at;
                    EXPECT_EQ( 2, items[ 0 ].block[ 2 ] ) << at;
                    EXPECT_EQ( 0, Handles() ) << at;
                }
            }
        }
    }
}

TEST_F( VmSelection, InFrontOfEveryEntityElementOnly ) {
    Scene();
    const ucid_t c = player_.chunk->ucid;
    const neid_t box = Spawn( kBox, 6.5f, 12.5f, 4.0f );
    // Two looks at the same entity: two elements, two references.
    EXPECT_EQ( "", Cast( "select in front", Select( { EntityItem( player_ ), PositionItem( c, 1, 1, 1 ),
                                                      EntityItem( player_ ) },
                                                    3 ) ) );
    ASSERT_EQ( 2u, Items().size() );
    EXPECT_EQ( Items()[ 0 ].entity_handle, Items()[ 1 ].entity_handle );
    EXPECT_EQ( E( box ), Resolve( Items()[ 0 ].entity_handle ) );
    EXPECT_EQ( 2, Count( Items()[ 0 ].entity_handle ) );
    // Item 3 was active before the call. Afterwards the active item is 1, with two elements left.
    EXPECT_EQ( 1, Thread()->active_item );
    EXPECT_EQ( nullptr, EntityFindHandleByNeid( Body( socket_ ), &player_ ) );
    // Blocks and positions give nothing.
    EXPECT_EQ( "", Cast( "select in front", Select( { TerrainItem( c, 1, 1, 1 ), PositionItem( c, 1, 1, 1 ) }, 2 ) ) );
    EXPECT_TRUE( Items().empty() );
    EXPECT_EQ( 1, Thread()->active_item );
    // A relative position and a destroyed entity go, their references too.
    const neid_t gone = Spawn( kBox, 2.5f, 12.0f, 2.5f );
    EXPECT_EQ( "", Cast( "select in front", [&]( vm_thread_context_sentient_t *thread ) {
                   // The relative position is built from an entity element, so it carries a
                   // reference on the body that must be given back when the element is dropped.
                   selected_item_t relative = EntityItem( player_ );
                   relative.selected_item_type = SELECTED_ITEM_TYPE_RELATIVE_POSITION;
                   Select( { relative, EntityItem( gone ) } )( thread );
                   EntityParentReferenceBreakAll( &gone );
               } ) );
    EXPECT_TRUE( Items().empty() );
    EXPECT_EQ( 0, Handles() ) << "a dropped element kept its reference";
    // Looking up at the open sky: nothing, and the looker's reference goes.
    for ( int32_t y = 13; y <= 15; y++ ) {
        SetBlock( 6, y, 6, TR_TERRAIN_AIR );
    }
    Body( socket_ )->head_tilt = 90.0f;
    EXPECT_EQ( "", Cast( "select self; select in front" ) );
    EXPECT_TRUE( Items().empty() ) << "the sky gave something";
    EXPECT_EQ( 0, Handles() );
}

TEST_F( VmSelection, EyelineSearchesArePaidFromTheBudget ) {
    Scene();
    // 640 entities around the player, off its line of sight: each "select in
    // front" searches them all, 10 instructions more. The loop is 7
    // instructions, so a run of 1000 goes round at most about 58 times, not
    // about 142.
    for ( int32_t k = 0; k < 640; k++ ) {
        // The ten rounds of 64 cells cover x and z from 1.5 to 8.5 at y 2. A triangle reaches 1
        // above its position, so none comes near the eye's line at y 12.5.
        Spawn( kBox, 1.5f + (float)( k % 8 ), 2.0f, 1.5f + (float)( k / 8 % 8 ) );
    }
    const std::string shown = Cast( "n : number = 0; again > increase number( n ); select self; select in front; "
                                    "message number( n ); message new line; show message; go to label( again )" );
    int32_t lines = 0;
    for ( char c : shown ) {
        lines += c == '\n' ? 1 : 0;
    }
    // At least five lines shows that the loop went round and printed.
    EXPECT_GE( lines, 5 ) << shown.substr( 0, 200 );
    // At 17 instructions a round, 1000 / 17 is 58. The 3 allows for the lines the budget cuts
    // short.
    EXPECT_LE( lines, 1000 / 17 + 3 ) << "the searches cost nothing: " << shown.substr( shown.size() > 200 ? shown.size() - 200 : 0 );
}

TEST_F( VmSelection, AnActionsSearchIsPaidFromTheBudget ) {
    Scene();
    SimulationContext step;
    SimulationThreadSetNeighbourhood( &step, ActiveContextCellIndex( socket_->active_context_p, &player_.chunk->ucid ),
                                      socket_ );
    // 640 more entities around the player, off its line of sight: every
    // action searches what the body looks at among them all, 10 instructions
    // more (and one for each 64 of those already there). The loop is 6
    // instructions ("no action" is refused, and the spell goes on), so a run
    // of 1000 goes round at most 1000 / 16 times, not about 166.
    for ( int32_t k = 0; k < 640; k++ ) {
        Spawn( kBox, 1.5f + (float)( k % 8 ), 2.0f, 1.5f + (float)( k / 8 % 8 ) );
    }
    const std::string shown =
        Cast( "n : number = 0; allow_errors( always ); again > increase number( n ); action( left hand, no action ); "
              "message number( n ); message new line; show message; go to label( again )",
              nullptr, true, &step );
    int32_t lines = 0;
    for ( char c : shown ) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_GE( lines, 5 ) << shown.substr( 0, 200 );
    // At 16 instructions a round, 1000 / 16 is 62, plus the same slack of 3 lines.
    EXPECT_LE( lines, 1000 / 16 + 3 ) << "the searches cost nothing: "
                                      << shown.substr( shown.size() > 200 ? shown.size() - 200 : 0 );
}

// --- Positions in front and around -------------------------------------------------------

TEST_F( VmSelection, PositionInFrontOfBlocksAndPositions ) {
    const ucid_t c = player_.chunk->ucid;
    // Chunks are 16 cells on a side: a block at z 0 moved 1.2 along -z lands at 15.3 in the chunk
    // with cz one lower.
    const ucid_t south = { c.cx, c.cy, (int16_t)( c.cz - 1 ), 0 };
    // A chunk with cz 0: its position at z 0.5, moved 1.2 along -z, leaves the world and is
    // dropped.
    const ucid_t edge = { c.cx, c.cy, 0, 0 };
    selected_item_t expanded = PositionItem( c, 1.0f, 2.0f, 3.0f );
    expanded.expansion = { EXPANSION_TYPE_CUBIC, 2, { 1.0f, 2.0f, 3.0f } };
    // The first argument is the distance moved along -z and the second the shift. Item 3, the
    // expanded position, is active beforehand and item 1 afterwards.
    EXPECT_EQ( "", Cast( "select position in front( 1.2, 0.0 )",
                         Select( { TerrainItem( c, 15, 3, 8 ), TerrainItem( c, 8, 3, 0 ), expanded,
                                   PositionItem( edge, 1.0f, 1.0f, 0.5f ) },
                                 3 ) ) );
    const std::vector<selected_item_t> items = Items();
    ASSERT_EQ( 3u, items.size() ) << "a position carried out of the world was kept";
    EXPECT_EQ( 1, Thread()->active_item );
    // Worked rows: block (15, 3, 8) has its centre at z 8.5, and 8.5 - 1.2 is 7.3. Block (8, 3, 0)
    // has its centre at z 0.5, and 0.5 - 1.2 is -0.7, which becomes 15.3 in the chunk to the
    // south. Position z 3, minus 1.2, is 1.8.
    struct Row {
        ucid_t ucid;
        float x, y, z;
        const char *fault;
    } rows[] = {
        { c, 15.5f, 3.5f, 7.3f, "a block's position is not its centre moved along -z" },
        { south, 8.5f, 3.5f, 15.3f, "a position past the chunk's side was not carried into the next chunk" },
        { c, 1.0f, 2.0f, 1.8f, "a position was not moved along -z" },
    };
    for ( size_t i = 0; i < 3; i++ ) {
        const Row &r = rows[ i ];
        EXPECT_EQ( SELECTED_ITEM_TYPE_POSITION, items[ i ].selected_item_type ) << r.fault;
        EXPECT_TRUE( UcidIsEqual( &r.ucid, &items[ i ].ucid ) ) << r.fault;
        EXPECT_FLOAT_EQ( r.x, items[ i ].position[ 0 ] ) << r.fault;
        EXPECT_FLOAT_EQ( r.y, items[ i ].position[ 1 ] ) << r.fault;
        EXPECT_FLOAT_EQ( r.z, items[ i ].position[ 2 ] ) << r.fault;
        EXPECT_EQ( EXPANSION_TYPE_NONE, items[ i ].expansion.expansion_type ) << r.fault;
    }
    // The moved position loses its expansion's type, not its other fields.
    EXPECT_EQ( 2, items[ 2 ].expansion.reference_type );
    EXPECT_EQ( 3.0f, items[ 2 ].expansion.radius[ 2 ] );
}

TEST_F( VmSelection, PositionInFrontOfEntities ) {
    // The small z values come from float rounding of the angle. 90 degrees as a float is just past
    // pi / 2, so its cosine is about -4.37e-8, and forward -2 times that is 8.74e-8. 360 degrees
    // lands just past 2 pi, so -2 times its sine is -3.4969e-7.
    struct Row {
        std::string line;
        float offset[ 3 ];
        float shift;
        const char *fault;
    } rows[] = {
        { "select position in front( 1.0, 0.5 )", { 0.0f, 0.0f, -1.0f }, 0.5f, "straight ahead is not -z" },
        { "select position in front( 1.0, 0.5 ); select position in front( 1.0, 2.0 )", { 0.0f, 0.0f, -2.0f }, 0.5f,
          "a second call did not add to the offset, or replaced the shift" },
        { "d : float = 100.0; select position in front( d, 0.0 )", { 0.0f, 0.0f, -64.0f }, 0.0f,
          "a distance of 100 was not clamped to 64" },
        { "d : float = 0.0; select position in front( d, 0.0 )", { 0.0f, 0.0f, -0.1f }, 0.0f,
          "a distance of 0 was not clamped to 0.1" },
        { "s : float = -9.0; select position in front( 1.0, s )", { 0.0f, 0.0f, -1.0f }, -5.0f,
          "a shift of -9 was not clamped to -5" },
        { "select position around( 2.0, 0.0, 90.0, 0.0 )", { -2.0f, 0.0f, 8.7422777e-8f }, 0.0f,
          "a horizontal angle of 90 does not turn to -x" },
        { "select position around( 2.0, 1.0, 0.0, 90.0 )", { 0.0f, 2.0f, 8.7422777e-8f }, 1.0f,
          "a vertical angle of 90 does not point up" },
        { "select position around( 2.0, 0.0, -90.0, 0.0 )", { 2.0f, 0.0f, 8.7422777e-8f }, 0.0f,
          "a horizontal angle of -90 does not turn to +x" },
        { "h : float = 450.0; select position around( 2.0, 0.0, h, 0.0 )", { -3.4969111e-7f, 0.0f, -2.0f }, 0.0f,
          "a horizontal angle of 450 was not clamped to 360" },
        { "v : float = -135.0; select position around( 2.0, 0.0, 0.0, v )", { 0.0f, -2.0f, 8.7422777e-8f }, 0.0f,
          "a vertical angle of -135 was not clamped to -90" },
    };
    for ( const Row &r : rows ) {
        // Every row starts from the self element with a cubic expansion, so the checks below show
        // whether the expansion was cleared.
        EXPECT_EQ( "", Cast( "select self; cubic expansion( absolute, 1.0, 1.0, 1.0 ); " + r.line ) ) << r.fault;
        const std::vector<selected_item_t> items = Items();
        ASSERT_EQ( 1u, items.size() ) << r.fault;
        const selected_item_t &item = items[ 0 ];
        EXPECT_EQ( SELECTED_ITEM_TYPE_RELATIVE_POSITION, item.selected_item_type ) << r.fault;
        const entity_handle_t *self = EntityFindHandleByNeid( Body( socket_ ), &player_ );
        ASSERT_NE( nullptr, self ) << r.fault;
        EXPECT_EQ( self->handle_id, item.entity_handle ) << r.fault;
        // The count stays 1: the entity element's reference passes to the relative position, with
        // none taken or given back.
        EXPECT_EQ( 1, self->count ) << r.fault << ": the entity element's reference did not pass on";
        for ( int32_t k = 0; k < 3; k++ ) {
            // The bound of 1e-12 holds each component to its exact float value, so the rounding
            // residues listed in the rows must match as they are.
            EXPECT_NEAR( r.offset[ k ], item.offset[ k ], 1e-12 ) << r.fault << ", axis " << k;
            EXPECT_EQ( 0.0f, item.base_offset[ k ] ) << r.fault;
            EXPECT_EQ( 0.0f, item.end_offset[ k ] ) << r.fault;
        }
        EXPECT_EQ( r.shift, item.shift ) << r.fault;
        EXPECT_EQ( EXPANSION_TYPE_NONE, item.expansion.expansion_type ) << r.fault << ": the expansion stayed";
    }
}

TEST_F( VmSelection, PositionInFrontDropsDestroyedEntities ) {
    const neid_t gone = Spawn( kBox, 2.5f, 12.0f, 2.5f );
    // The gone entity's element is dropped and its reference given back. The body's own element
    // stays as a relative position.
    EXPECT_EQ( "", Cast( "select position around( 1.0, 0.0, 10.0, 10.0 )", [&]( vm_thread_context_sentient_t *thread ) {
                   Select( { EntityItem( gone ), EntityItem( player_ ) } )( thread );
                   EntityParentReferenceBreakAll( &gone );
               } ) );
    ASSERT_EQ( 1u, Items().size() );
    EXPECT_EQ( 1, Handles() ) << "the destroyed entity's reference stayed";
    EXPECT_EQ( 1, Count( Items()[ 0 ].entity_handle ) );
}

// --- Volume expansions -------------------------------------------------------------------

TEST_F( VmSelection, ExpansionsGoOnEveryElement ) {
    const ucid_t c = player_.chunk->ucid;
    // Four elements of every kind, with item 3 active. The entity element and the relative
    // position share the body's one handle, for two references.
    const auto four = [&]( vm_thread_context_sentient_t *thread ) {
        selected_item_t relative = EntityItem( player_ );
        relative.selected_item_type = SELECTED_ITEM_TYPE_RELATIVE_POSITION;
        Select( { EntityItem( player_ ), TerrainItem( c, 1, 2, 3 ), PositionItem( c, 1, 2, 3 ), relative }, 3 )(
            thread );
    };
    // Worked mapping from the rows: absolute gives reference 2, body gives 3 and world gives 1.
    // The radii are held between 0.1 and 64, so 0 becomes 0.1 and 100 becomes 64.
    struct Row {
        std::string line;
        int32_t type;
        int32_t reference;
        float radius[ 3 ];
        const char *fault;
    } rows[] = {
        { "r0 : float = 0.0; r1 : float = 100.0; cubic expansion( absolute, r0, r1, 5.0 )", EXPANSION_TYPE_CUBIC, 2,
          { 0.1f, 64.0f, 5.0f }, "radii of 0 and 100 were not clamped to 0.1 and 64" },
        { "cubic expansion( head, 1.0, 2.0, 3.0 ); spherical expansion( body, 4.0, 5.0, 6.0 )",
          EXPANSION_TYPE_SPHERICAL, 3, { 4.0f, 5.0f, 6.0f }, "the spherical expansion did not replace the cubic one" },
        { "cylindrical expansion( world, 0.5, 0.25, 8.0 )", EXPANSION_TYPE_CYLINDRICAL, 1, { 0.5f, 0.25f, 8.0f },
          "the cylindrical expansion is not type 3" },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( "", Cast( r.line, four ) ) << r.fault;
        const std::vector<selected_item_t> items = Items();
        ASSERT_EQ( 4u, items.size() ) << r.fault;
        for ( const selected_item_t &item : items ) {
            EXPECT_EQ( r.type, item.expansion.expansion_type ) << r.fault << ", kind " << item.selected_item_type;
            EXPECT_EQ( r.reference, item.expansion.reference_type ) << r.fault;
            for ( int32_t k = 0; k < 3; k++ ) {
                EXPECT_EQ( r.radius[ k ], item.expansion.radius[ k ] ) << r.fault << ", axis " << k;
            }
        }
        // The expansions change neither the active item nor any element's reference.
        EXPECT_EQ( 3, Thread()->active_item ) << r.fault;
        EXPECT_EQ( 2, Count( items[ 0 ].entity_handle ) ) << r.fault << ": references changed";
    }
    // An empty selection stays so, and nothing is reported.
    EXPECT_EQ( "", Cast( "spherical expansion( absolute, 1.0, 1.0, 1.0 )" ) );
    EXPECT_TRUE( Items().empty() );
}

TEST_F( VmSelection, ABadReferenceIsRefusedWithTheChecksWords ) {
    const ucid_t c = player_.chunk->ucid;
    // The literal "absolute" of the typed line, made where its variable is
    // created ("_createc": opcode, slot, type id, 8, high word, low word),
    // becomes ordinal 9 of four.
    const auto spoil = [&]( vm_thread_context_sentient_t *thread ) {
        Select( { PositionItem( c, 1, 2, 3 ) } )( thread );
        MArray *code = &Body( socket_ )->parser.byte_code;
        int32_t spoiled = 0;
        // The matched pattern is the creation of the reference operand with value 2, the value
        // absolute gave in the rows above. Exactly one such creation must exist in the body's
        // code.
        for ( int32_t i = 0; i + 5 < MArraySize( code ); i++ ) {
            int32_t *w = &MARRAY_AT( code, int32_t, i );
            if ( w[ 0 ] == VM_OP_CREATEC && w[ 2 ] == VARIABLE_TYPE_REFERENCE && w[ 3 ] == 8 && w[ 4 ] == 2 &&
                 w[ 5 ] == 0 ) {
                w[ 4 ] = 9;
                spoiled++;
            }
        }
        ASSERT_EQ( 1, spoiled ) << "the operand's creation was not found";
    };
    const std::string refusal =
        "Error in 'cubic expansion': assertion failed for a custom type variable: enumerated value '9' is out of "
        "range.\n";
    // With errors stopping the spell, the refusal text is followed by the stop line.
    EXPECT_EQ( refusal + "Spell stopped.\n", Cast( "cubic expansion( absolute, 1.0, 1.0, 1.0 )", spoil ) );
    // With allow_errors( always ), the same refusal is read back through get_last_error and shown,
    // with no stop line.
    EXPECT_EQ( refusal, Cast( "t : text = \"\"; allow_errors( always ); cubic expansion( absolute, 1.0, 1.0, 1.0 ); "
                              "get_last_error( t ); message text( t ); show message",
                              spoil ) );
    ASSERT_EQ( 1u, Items().size() );
    // The refused call left the position without an expansion, and its radii stayed zero.
    EXPECT_EQ( EXPANSION_TYPE_NONE, Items()[ 0 ].expansion.expansion_type ) << "the refused expansion was applied";
    EXPECT_EQ( 0.0f, Items()[ 0 ].expansion.radius[ 0 ] );
}

// --- Damaged code ------------------------------------------------------------------------

TEST_F( VmSelection, AnOperandNamingNoVariableStopsTheSpellAsDamaged ) {
    // Each row names an instruction's opcode and which of its operand words, counting from 1,
    // names a stack slot. That word is changed to name slot 4000.
    struct Row {
        std::string line;
        int32_t opcode;
        int32_t operand;  // 1 = the first
        const char *fault;
    } rows[] = {
        { "select_id( 0 )", 140, 1, "the handle number" },
        { "is selected id( 0 )", 141, 1, "the tested handle number" },
        { "selection set active( 1 )", 142, 1, "the index" },
        { "selection keep first( 1 )", 143, 1, "the quantity" },
        { "t : text = \"\"; select_hybrid_shortcut( 1, t )", 144, 2, "the text variable" },
        { "n : number = 0; get_selected( n )", 146, 1, "the result variable" },
        { "gt_list_qty( 1 )", 152, 1, "the compared quantity" },
        { "n : number = 0; get_number_selected_items( n )", 176, 1, "the count variable" },
        { "select position in front( 1.0, 0.0 )", 135, 2, "the shift" },
        { "select position around( 1.0, 0.0, 5.0, 5.0 )", 136, 4, "the vertical angle" },
        { "cubic expansion( absolute, 1.0, 1.0, 1.0 )", 137, 1, "the reference" },
        { "spherical expansion( absolute, 1.0, 1.0, 1.0 )", 138, 3, "a radius" },
    };
    for ( const Row &r : rows ) {
        // The operand is made to name a stack slot far beyond the frame.
        const auto damage = [&]( vm_thread_context_sentient_t *thread ) {
            Select( { EntityItem( player_ ) } )( thread );
            MArray *code = &Body( socket_ )->parser.byte_code;
            int32_t damaged = 0;
            // The first word that equals the opcode and whose chosen operand has the stack flag is
            // changed, and the search stops after that one.
            for ( int32_t i = 0; i + r.operand < MArraySize( code ) && damaged == 0; i++ ) {
                int32_t *w = &MARRAY_AT( code, int32_t, i );
                if ( w[ 0 ] == r.opcode && ( w[ r.operand ] & ADDR_IN_STACK ) != 0 ) {
                    w[ r.operand ] = ADDR_IN_STACK | 4000;
                    damaged++;
                }
            }
            ASSERT_EQ( 1, damaged ) << r.fault << ": the instruction was not found";
        };
        // A damaged operand stops the whole spell with a single line, not the usual error and stop
        // lines.
        EXPECT_EQ( "The spell is damaged, it failed.\n", Cast( r.line, damage ) ) << r.fault;
        // No thread remains, so the selection prepared for the row went with the spell.
        EXPECT_EQ( 0, Threads( socket_ ) ) << r.fault;
    }
}

}  // namespace
