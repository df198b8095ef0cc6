// The selection iterator: entity handles (dead ones skipped), terrain blocks,
// absolute positions resolved with the point probe, counting, and the walk's
// place kept between calls.
#include <gtest/gtest.h>

#include "cs_terrain.h"
#include "s_chunk_is_specific.h"
#include "s_cube_iterators.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_static.h"
#include "s_sim_collision.h"
#include "test_entity_support.h"

namespace {

// Entity kind given to Bare for every selected body. The probe test also passes it to
// EntityStaticGetBounds, so the point it builds lies at the centre of that kind's box.
const int32_t kApple = 3;

// Pairs the shared test entity world with one sentient thread context. The thread's selected_items
// array is what the iterator walks. Its selected_items_iterator and selected_items_peek_iterator
// fields keep the walk's place between calls, and the tests read those fields directly.
class SelectionTest : public TestEntityWorld {
  protected:
    void SetUp() override {
        // If the base world fails, SetUp stops here and created_ stays false, so TearDown does not
        // destroy a thread context that was never created.
        ASSERT_NO_FATAL_FAILURE( TestEntityWorld::SetUp() );
        ASSERT_EQ( SUCCESS, vm_thread_context_sentient_tCreate( &thread_ ) );
        // Set only after a successful create; TearDown reads this flag to decide whether the
        // thread context needs destroying.
        created_ = true;
    }

    void TearDown() override {
        if ( created_ ) {
            // The thread context is released before the base world, the reverse of the order SetUp
            // built them in.
            vm_thread_context_sentient_tDestroy( &thread_ );
        }
        TestEntityWorld::TearDown();
    }

    // A level-0 chunk with its terrain and entity lists.
    Chunk3d *TerrainLeaf( int cx, int cy, int cz ) {
        // The fourth field is 0, which puts the chunk at level 0; the casts narrow the int
        // coordinates to the int16_t fields of ucid_t.
        const ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        // Only the terrain layer is asked for here. The entities layer is added next because Bare
        // places bodies in the chunk's entity lists.
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                        CHUNK3D_LAYER_TERRAIN, 0 ) );
        // A failed load leaves chunk null. The EXPECT above records it, the layer step is skipped,
        // and null goes back to the test.
        if ( chunk != nullptr ) {
            Chunk3dAddLayers( chunk, CHUNK3D_LAYER_ENTITIES );
        }
        return chunk;
    }

    // An ASSERT inside a void helper returns only from the helper; the calling test keeps running
    // after a failed append.
    void Select( const selected_item_t &item ) { ASSERT_EQ( SUCCESS, MArrayAppend( &thread_.selected_items, &item ) ); }

    // The id is the one filled in by InsertEntityHandle, not a neid_t; the iterator resolves it
    // back to a live entity or skips it.
    static selected_item_t Handle( int32_t id ) {
        selected_item_t item = {};
        item.selected_item_type = SELECTED_ITEM_TYPE_ENTITY;
        item.entity_handle = id;
        return item;
    }
    // The iterator has to resolve a point item itself: against the chunk's blocks, against any
    // body there, or as a plain position.
    static selected_item_t Point( ucid_t ucid, float x, float y, float z ) {
        selected_item_t item = {};
        item.selected_item_type = SELECTED_ITEM_TYPE_POSITION;
        item.ucid = ucid;
        item.position[ 0 ] = x;
        item.position[ 1 ] = y;
        item.position[ 2 ] = z;
        return item;
    }
    // Block coordinates within the chunk named by ucid; the iterator reports them as a block, or
    // as the block's centre when positions are asked for.
    static selected_item_t Block( ucid_t ucid, int32_t x, int32_t y, int32_t z ) {
        selected_item_t item = {};
        item.selected_item_type = SELECTED_ITEM_TYPE_TERRAIN;
        item.ucid = ucid;
        item.block[ 0 ] = x;
        item.block[ 1 ] = y;
        item.block[ 2 ] = z;
        return item;
    }

    // Recreated for each test in SetUp, so selected items never carry over from one test to the
    // next.
    vm_thread_context_sentient_t thread_;
    bool created_ = false;
};

TEST_F( SelectionTest, DeadHandlesAreSkipped ) {
    Chunk3d *chunk = TerrainLeaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    // The actor owns the handles and is passed to every iterator call as the one doing the
    // selecting.
    const neid_t actor = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    const neid_t first = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    neid_t second = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    const neid_t third = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    // The record pointers are taken before the removal. The later checks can then show that the
    // third's handle follows its record to the new slot.
    entity_t *first_record = E( first );
    entity_t *third_record = E( third );
    // Only the first body gets a position, so the position walk further down has exact numbers to
    // compare against.
    E( first )->position[ 0 ] = 3.5f;
    E( first )->position[ 1 ] = 2.0f;
    E( first )->position[ 2 ] = 4.0f;
    int32_t ids[ 3 ] = { -1, -1, -1 };
    // Each call fills in its ids slot, replacing the -1; all three ids then go into the selection
    // in order.
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &actor, &first, &ids[ 0 ] ) );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &actor, &second, &ids[ 1 ] ) );
    ASSERT_EQ( SUCCESS, InsertEntityHandle( &actor, &third, &ids[ 2 ] ) );
    for ( int32_t id : ids ) {
        Select( Handle( id ) );
    }
    // After the removal the second's id is still in the selection but names no live entity.
    ASSERT_EQ( SUCCESS, ChunkRemoveEntity( &second ) );  // the third takes its slot

    // Two of the three handles count, because the dead one is skipped. Counting leaves both
    // iterator fields at their starting value of -1.
    EXPECT_EQ( 2, SelectionIteratorNbElements( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY ) );
    EXPECT_EQ( -1, thread_.selected_items_iterator ) << "counting leaves the walk where it was";
    EXPECT_EQ( -1, thread_.selected_items_peek_iterator );

    // A null chunk means the handle names no entity; the position call below is expected to leave
    // it null.
    neid_t entity = { nullptr, -1, 0 };
    ASSERT_EQ( SELECTION_ITERATOR_ENTITY,
               SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY, &entity, nullptr,
                                         nullptr ) );
    EXPECT_EQ( first_record, E( entity ) );
    ASSERT_EQ( SELECTION_ITERATOR_ENTITY,
               SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY, &entity, nullptr,
                                         nullptr ) );
    EXPECT_EQ( third_record, E( entity ) ) << "the handle followed the third to its new slot";
    // Two calls after the last item both return 0, so the end holds instead of wrapping around to
    // the start.
    for ( int i = 0; i < 2; i++ ) {
        EXPECT_EQ( 0, SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY, &entity, nullptr,
                                                nullptr ) )
            << "the end, and it stays the end";
    }
    // The walk rests on index 2, the last of the three items, rather than moving past it.
    EXPECT_EQ( 2, thread_.selected_items_iterator );

    // As positions: the body's chunk and its place there.
    SelectionIteratorReset( &thread_ );
    selection_position_t position = {};
    // With only positions allowed, the first handle comes back as the place of its body, and the
    // entity output is left empty.
    ASSERT_EQ( SELECTION_ITERATOR_POSITION,
               SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_POSITION, &entity, nullptr,
                                         &position ) );
    EXPECT_TRUE( UcidIsEqual( &chunk->ucid, &position.position.ucid ) );
    EXPECT_EQ( 3.5f, position.position.offset.x );
    EXPECT_EQ( 2.0f, position.position.offset.y );
    EXPECT_EQ( 4.0f, position.position.offset.z );
    EXPECT_EQ( nullptr, entity.chunk ) << "a position names no entity";
}

TEST_F( SelectionTest, PointsResolveWithTheProbe ) {
    Chunk3d *chunk = TerrainLeaf( 1, 0, 1 );
    // The probe resolves points against the chunk's collision data, so that data must be loaded
    // before any point can resolve.
    ASSERT_TRUE( CollisionChunkIsLoaded( chunk ) );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    const neid_t actor = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    // The call must return a writable block array before the two MARRAY_AT writes below.
    ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &chunk->persistent ) );
    // The two points below truncate into these blocks: (5.3, 6.6, 7.2) falls in (5, 6, 7), which
    // is air, and (5.5, 6.5, 8.5) falls in (5, 6, 8), which is rock.
    MARRAY_AT( &chunk->persistent.block_array, int32_t, BlockIndex( 5, 6, 7 ) ) = TR_TERRAIN_AIR;
    MARRAY_AT( &chunk->persistent.block_array, int32_t, BlockIndex( 5, 6, 8 ) ) = TR_TERRAIN_ROCK;
    const ucid_t unloaded = { 5, 0, 5, 0 };  // in no player's context
    // The unloaded point is listed first, so the walk has to step over it before it reaches a
    // resolvable one.
    Select( Point( unloaded, 1.0f, 1.0f, 1.0f ) );
    Select( Point( chunk->ucid, 5.3f, 6.6f, 7.2f ) );
    Select( Point( chunk->ucid, 5.5f, 6.5f, 8.5f ) );

    struct Step {
        const char *name;
        int32_t kind;
        int32_t block_index;
        int32_t value;
        float x;
    } steps[] = {
        // The unloaded point is skipped.
        { "a point in air gives the air block", SELECTION_ITERATOR_TERRAIN, BlockIndex( 5, 6, 7 ), TR_TERRAIN_AIR, 5.3f },
        { "a point in rock gives the rock", SELECTION_ITERATOR_TERRAIN, BlockIndex( 5, 6, 8 ), TR_TERRAIN_ROCK, 5.5f },
        { "then the end", 0, 0, 0, 0.0f },
    };
    // Each row is one GetNext call in order. The walk's place carries over from one row to the
    // next, and there is no reset between rows.
    for ( const Step &s : steps ) {
        selection_terrain_t terrain = {};
        ASSERT_EQ( s.kind, SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_TERRAIN, nullptr,
                                                     &terrain, nullptr ) )
            << s.name;
        // A kind of 0 is the end of the walk, and the terrain output has nothing to check.
        if ( s.kind == 0 ) {
            continue;
        }
        EXPECT_EQ( chunk, terrain.chunk ) << s.name;
        EXPECT_EQ( s.block_index, terrain.block_index ) << s.name;
        EXPECT_EQ( s.value, terrain.block_value ) << s.name;
        // x is the point's own coordinate (5.3 or 5.5), not the corner of the block it falls in.
        EXPECT_EQ( s.x, terrain.x ) << s.name << ": the point itself";
    }
    SelectionIteratorReset( &thread_ );
    // Terrain counts 2 because the unloaded point cannot be resolved to a block.
    EXPECT_EQ( 2, SelectionIteratorNbElements( chunk, &actor, &thread_, SELECTION_ITERATOR_TERRAIN ) )
        << "a new count after a reset";
    // Positions count 3: the unloaded point is still a valid position, so 3 here against 2 for
    // terrain.
    EXPECT_EQ( 3, SelectionIteratorNbElements( chunk, &actor, &thread_, SELECTION_ITERATOR_POSITION ) )
        << "with positions allowed no live element is skipped";

    // A body at the point: with entities allowed it is the answer.
    const neid_t apple = Bare( chunk, NEID_LIST_VOLATILE, kApple );
    // The box is relative to the body's position, so the point built below is position plus box
    // midpoint on each axis.
    const bounds_t *box = EntityStaticGetBounds( kApple, 0, 0 );
    E( apple )->position[ 0 ] = 10.0f;
    E( apple )->position[ 1 ] = 6.0f;
    E( apple )->position[ 2 ] = 10.0f;
    // The body is upright and orientation[2] is 1, so its box stays axis-aligned and the midpoint
    // computed below lies inside it.
    E( apple )->body_position = BODY_POSITION_UPRIGHT;
    E( apple )->orientation[ 2 ] = 1.0f;  // no turn about y
    // The selection is emptied so the centred point is its only item.
    MArrayEmpty( &thread_.selected_items );
    Select( Point( chunk->ucid, 10.0f + 0.5f * ( box->min_x + box->max_x ), 6.0f + 0.5f * ( box->min_y + box->max_y ),
                   10.0f + 0.5f * ( box->min_z + box->max_z ) ) );
    neid_t entity = { nullptr, -1, 0 };
    selection_terrain_t terrain = {};
    SelectionIteratorReset( &thread_ );
    // Entities and terrain are both allowed. The point lies in the body, and the body is returned
    // ahead of the block under it.
    EXPECT_EQ( SELECTION_ITERATOR_ENTITY,
               SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_TERRAIN,
                                         &entity, &terrain, nullptr ) );
    // The ternary calls E only when the handle names a chunk, so an empty result compares as
    // nullptr instead of being dereferenced.
    EXPECT_EQ( E( apple ), entity.chunk ? E( entity ) : nullptr );
}

TEST_F( SelectionTest, BlocksAsBlocksOrCentres ) {
    Chunk3d *chunk = TerrainLeaf( 1, 0, 1 );
    Play( 0, { 1, 0, 1, 0 }, { chunk } );
    const neid_t actor = Bare( chunk, NEID_LIST_VOLATILE, 1, ENTITY_FLAG_SENTIENT );
    ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &chunk->persistent ) );
    // The block is set to rock so the terrain call below has a known value to return.
    MARRAY_AT( &chunk->persistent.block_array, int32_t, BlockIndex( 2, 3, 4 ) ) = TR_TERRAIN_ROCK;
    Select( Block( chunk->ucid, 2, 3, 4 ) );
    neid_t entity = { nullptr, -1, 0 };
    selection_position_t position = {};
    selection_terrain_t terrain = {};

    // With bodies only, the single block item is passed over and the walk ends at once.
    EXPECT_EQ( 0, SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_ENTITY, &entity, nullptr,
                                            &position ) )
        << "bodies only: a block is skipped";
    SelectionIteratorReset( &thread_ );
    // With positions also allowed, the same block is reported as a position, and no entity is
    // named.
    ASSERT_EQ( SELECTION_ITERATOR_POSITION,
               SelectionIteratorGetNext( chunk, &actor, &thread_,
                                         SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_POSITION, &entity, nullptr,
                                         &position ) );
    // The centre is the block coordinates plus 0.5 on each axis: (2, 3, 4) becomes (2.5, 3.5,
    // 4.5).
    EXPECT_EQ( 2.5f, position.position.offset.x ) << "the block's centre";
    EXPECT_EQ( 3.5f, position.position.offset.y );
    EXPECT_EQ( 4.5f, position.position.offset.z );
    EXPECT_EQ( nullptr, entity.chunk );
    SelectionIteratorReset( &thread_ );
    ASSERT_EQ( SELECTION_ITERATOR_TERRAIN, SelectionIteratorGetNext( chunk, &actor, &thread_,
                                                                     SELECTION_ITERATOR_TERRAIN, nullptr, &terrain,
                                                                     nullptr ) );
    EXPECT_EQ( TR_TERRAIN_ROCK, terrain.block_value );
    EXPECT_EQ( BlockIndex( 2, 3, 4 ), terrain.block_index );

    // A block of a chunk two steps away is not in the neighbourhood.
    MArrayEmpty( &thread_.selected_items );
    // Chunk (3, 0, 1) is two steps in x from the walk's chunk (1, 0, 1), so the call below returns
    // 0.
    Select( Block( { 3, 0, 1, 0 }, 2, 3, 4 ) );
    SelectionIteratorReset( &thread_ );
    EXPECT_EQ( 0, SelectionIteratorGetNext( chunk, &actor, &thread_, SELECTION_ITERATOR_TERRAIN, nullptr, &terrain,
                                            nullptr ) );
}

}  // namespace
