// The world record, the chunk octree and quadtree and their requests.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cs_mutex_array.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_chunk_sounds.h"
#include "s_entity_link.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_main.h"
#include "s_world_generation.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// At the top level chunks_y[6] is 1, so cy is 0 and the index is cx + 4 × cz over the 4 × 4 grid;
// for example, (1, 0, 2) is element 9.
Chunk3d *Top3d( World *w, int cx, int cy, int cz ) {
    return &MARRAY_AT( &w->tree3d_top_level, Chunk3d, cx + 4 * ( cy + cz ) );
}

// Uses the same 4 × 4 layout as the octree's top level; (3, 3) is element 15.
Chunk2d *Top2d( World *w, int cx, int cz ) { return &MARRAY_AT( &w->tree2d_top_level, Chunk2d, cx + 4 * cz ); }

// Slot numbers are (dx + 1) + 3 × (dy + 1) + 9 × (dz + 1). Slot 13 is the node itself, and slots
// 26 − k and k are opposite offsets, as the back-link check below relies on.
std::set<int> LinkedSlots( const Chunk3d *chunk ) {
    std::set<int> slots;
    for ( int i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        if ( chunk->neighbourhood.data[ i ] != nullptr ) {
            slots.insert( i );
        }
    }
    return slots;
}

// The quadtree's nine slots are (dx + 1) + 3 × (dz + 1), with 4 as the column itself; for example,
// slot 5 is +x and slot 8 is +x +z.
std::set<int> LinkedSlots( const Chunk2d *chunk ) {
    std::set<int> slots;
    for ( int i = 0; i < CHUNK2D_NEIGHBOURHOOD; i++ ) {
        if ( chunk->neighbours[ i ] != nullptr ) {
            slots.insert( i );
        }
    }
    return slots;
}

// In PERFORM_PREFETCH mode the node and every missing ancestor are made at once. A failure is
// reported through EXPECT and yields whatever chunk holds, possibly null.
Chunk3d *Perform( int cx, int cy, int cz, int m, int64_t timestamp = 0, int32_t layers = 0 ) {
    ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, (int16_t)m };
    Chunk3d *chunk = nullptr;
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, layers, timestamp ) );
    return chunk;
}

Chunk2d *Perform2d( int cx, int cz, int m, int64_t timestamp = 0 ) {
    // cy is −1 for columns; the order test for columns reads the same −1 back from the queued
    // ucid.
    ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, (int16_t)m };
    Chunk2d *chunk = nullptr;
    EXPECT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, 0, timestamp ) );
    return chunk;
}

std::string UcidText( const ucid_t &u ) {
    return std::to_string( u.cx ) + "." + std::to_string( u.cy ) + "." + std::to_string( u.cz ) + "." +
           std::to_string( u.m );
}

class WorldRecord : public TestWorld {};
// Same fixture as WorldRecord, under a separate name that groups the tests expecting a process to
// die.
class WorldDeath : public TestWorld {};

}  // namespace

// --- The record ----------------------------------------------------------------------

TEST( WorldBare, InitThenStructureDestroyIsHarmless ) {
    TestCoreUp();
    World *w = new World;
    // Filling with 0x5A first shows that WorldInit writes every checked field itself rather than
    // leaving zeroed memory to pass. The cast to void * keeps the compiler from rejecting memset
    // on a class type.
    memset( (void *)w, 0x5A, sizeof( World ) );
    WorldInit( w );
    // WorldStructureDestroy must accept a world that was only initialised, with no trees, pools or
    // maps made.
    WorldStructureDestroy( w );
    EXPECT_EQ( nullptr, w->tree3d_top_level.elements );
    EXPECT_EQ( 0, w->tree3d_top_level.nb_elements );
    EXPECT_EQ( 0, w->tree2d_top_level.nb_elements );
    EXPECT_EQ( 0, MPoolNumberOfSubpools( &w->chunk3d_pool ) );
    EXPECT_EQ( 0, MPoolNumberOfSubpools( &w->entity_pool ) );
    EXPECT_EQ( nullptr, w->global_map.data );
    EXPECT_EQ( -1, w->global_map.data_size );
    EXPECT_EQ( -1, w->global_map.map_type );
    EXPECT_EQ( nullptr, w->generation_grids[ 0 ] );
    EXPECT_EQ( nullptr, w->ShadowListOfChunksToLoadOrGenerate );
    EXPECT_EQ( TIMESTAMP_INVALID, w->save_before_timestamp );
    EXPECT_FALSE( w->save_requested );
    EXPECT_EQ( WORLD_STATE_NONE, w->state );
    delete w;
}

TEST_F( WorldRecord, CreationSetsSizesPoolsListsAndDefaults ) {
    World *w = world();
    // Each level halves x and z; y starts at 64 and reaches 1 at level 6. That leaves the top
    // level 4 × 1 × 4, that is, 16 nodes.
    const int32_t xz[ 7 ] = { 256, 128, 64, 32, 16, 8, 4 };
    const int32_t y[ 7 ] = { 64, 32, 16, 8, 4, 2, 1 };
    for ( int m = 0; m < 7; m++ ) {
        EXPECT_EQ( xz[ m ], w->chunks_x[ m ] ) << "level " << m;
        EXPECT_EQ( y[ m ], w->chunks_y[ m ] ) << "level " << m;
        EXPECT_EQ( xz[ m ], w->chunks_z[ m ] ) << "level " << m;
    }
    // 4096 = 256 × 16 and 1024 = 64 × 16, so a level-0 chunk is 16 blocks on a side.
    EXPECT_EQ( 4096, w->blocks_x );
    EXPECT_EQ( 1024, w->blocks_y );
    EXPECT_EQ( 4096, w->blocks_z );
    EXPECT_EQ( 16, w->tree2d_top_level.nb_elements );
    EXPECT_EQ( 16, w->tree3d_top_level.nb_elements );
    struct {
        const char *name;
        const MPool *pool;
        int32_t per_subpool;
    } pools[] = { { "columns", &w->chunk2d_pool, 600 },
                  { "chunks", &w->chunk3d_pool, 6000 },
                  { "entities", &w->entity_pool, 4096 },
                  { "thread contexts", &w->thread_context_pool, 800 } };
    for ( const auto &p : pools ) {
        EXPECT_EQ( p.per_subpool, p.pool->element_count_per_subpool ) << p.name;
        // Creation makes the first sub-pool of each pool but takes no element from it.
        EXPECT_EQ( 1, MPoolNumberOfSubpools( p.pool ) ) << p.name << ": the first sub-pool is made at creation";
        EXPECT_EQ( 0, p.pool->total_count ) << p.name;
    }
    // The two list pointers start on different buffers of load_list_buffers.
    EXPECT_EQ( &w->load_list_buffers[ 0 ], w->ShadowListOfChunksToLoadOrGenerate );
    EXPECT_EQ( &w->load_list_buffers[ 1 ], w->PendingListOfChunksToLoadOrGenerate );
    EXPECT_EQ( 134283272, w->global_map.data_size );
    EXPECT_EQ( -1, w->global_map.xs );
    EXPECT_EQ( 2560u, w->bind_transfer_amount );
    EXPECT_EQ( 0.002205f, w->gravity );
    EXPECT_TRUE( w->enable_healing );
    EXPECT_TRUE( w->enable_hunger_evolution );
    EXPECT_TRUE( w->save_enabled );
    EXPECT_TRUE( w->wake_on_sound );
    EXPECT_EQ( WORLD_STATE_NONE, w->state );
    EXPECT_EQ( TERRAIN_PHYSICS_ARRAY_ELEMENTS, w->terrain_physics_array.nb_elements_max );
}

TEST_F( WorldRecord, StarterScrollsInTheirFixedOrder ) {
    const char *expected[] = { "data/scripts/scrolls/empty sphere.sigil", "data/scripts/scrolls/fireball.sigil",
                               "data/scripts/scrolls/air pull.sigil", "data/scripts/scrolls/draw from gems.sigil",
                               "data/scripts/scrolls/stone bridge.sigil" };
    // The order is checked index by index, not just membership.
    ASSERT_EQ( 5, world()->script_filenames.nb_elements );
    for ( int i = 0; i < 5; i++ ) {
        EXPECT_STREQ( expected[ i ], MStringText( &MARRAY_AT( &world()->script_filenames, MString, i ) ) ) << i;
    }
}

TEST_F( WorldRecord, SocketsHaveReplayPathsAndTheirAnchors ) {
    for ( int i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &world()->interactive_sockets[ i ];
        // The replay file name carries the socket's own index; socket 2, for example, replays from
        // player_2.replay in the games folder.
        EXPECT_EQ( GamesFolder() + "/player_" + std::to_string( i ) + ".replay", MStringText( &socket->replay_path ) );
        EXPECT_EQ( IS_STATE_EMPTY, socket->state );
        // Each socket's active context is the context held by the active anchor of the same index.
        EXPECT_EQ( &MARRAY_AT( &world()->active_anchors, ActiveAnchor, i ).context, socket->active_context_p );
        EXPECT_EQ( -1, socket->active_context_p->center_ucid.m );
    }
}

// --- Top levels and seeds ------------------------------------------------------------

TEST_F( WorldRecord, TopLevelNeighbourSlots ) {
    // The top level exists only after NewGame; the fixture alone leaves it empty.
    NewGame();
    struct {
        const char *name;
        int cx, cz;
        std::set<int> slots;
    } cases[] = {
        { "corner at the origin links +x and +z only", 0, 0, { 13, 14, 22, 23 } },
        { "far corner links -x and -z only", 3, 3, { 3, 4, 12, 13 } },
        { "edge node at cz 0 has no -z slots", 1, 0, { 12, 13, 14, 21, 22, 23 } },
        { "inner node links its eight columns", 1, 1, { 3, 4, 5, 12, 13, 14, 21, 22, 23 } },
    };
    for ( const auto &c : cases ) {
        Chunk3d *chunk = Top3d( world(), c.cx, 0, c.cz );
        EXPECT_EQ( c.slots, LinkedSlots( chunk ) ) << c.name;
        EXPECT_EQ( chunk, chunk->neighbourhood.data[ 13 ] ) << c.name;
        EXPECT_EQ( Top2d( world(), c.cx, c.cz ), chunk->chunk2d ) << c.name;
        // Every link has its way back.
        for ( int slot : c.slots ) {
            // For slot 14 (+x), for example, the neighbour's slot 12 (−x) must point back at this
            // node.
            EXPECT_EQ( chunk, chunk->neighbourhood.data[ slot ]->neighbourhood.data[ 26 - slot ] ) << c.name;
        }
    }
    // Quadtree slots: column (0, 0) links itself (4), +x (5), +z (7) and +x +z (8); column (3, 3)
    // links the opposite quarter.
    EXPECT_EQ( ( std::set<int>{ 4, 5, 7, 8 } ), LinkedSlots( Top2d( world(), 0, 0 ) ) );
    EXPECT_EQ( ( std::set<int>{ 0, 1, 3, 4 } ), LinkedSlots( Top2d( world(), 3, 3 ) ) );
    EXPECT_EQ( 16, world()->chunk3d_counts[ 6 ] );
    EXPECT_EQ( 16, world()->chunk2d_counts[ 6 ] );
}

TEST_F( WorldRecord, FixedSeedsForEveryGame ) {
    // Two games in a row must give the same seeds, so each NewGame restarts the seeding rather
    // than continuing from the previous game.
    for ( int game = 0; game < 2; game++ ) {
        NewGame();
        // The first and the 17th outputs of xorshift128 from its published state.
        EXPECT_EQ( 3701687786u, Top2d( world(), 0, 0 )->seed ) << "game " << game;
        EXPECT_EQ( 2129415220u, Top3d( world(), 0, 0, 0 )->seed ) << "game " << game;
        // SaveAndQuit empties both trees, so the second NewGame builds the top level anew.
        SaveAndQuit();
    }
}

TEST_F( WorldRecord, ChildSeedsDeriveFromTheParent ) {
    NewGame();
    // Coordinates (0, 0, 0) and (1, 1, 1) at level 5 are children 0 and 7 of top-level node (0, 0,
    // 0), so both seeds derive from the same parent.
    Chunk3d *child0 = Perform( 0, 0, 0, 5 );
    Chunk3d *child7 = Perform( 1, 1, 1, 5 );
    ASSERT_NE( nullptr, child0 );
    ASSERT_NE( nullptr, child7 );
    EXPECT_EQ( 425140062u, child0->seed );
    EXPECT_EQ( 3924814354u, child7->seed );
    // The column of (1, 1, 1, 5) is quadrant 3 of top-level column (0, 0).
    ASSERT_EQ( Top2d( world(), 0, 0 )->children[ 3 ], child7->chunk2d );
    EXPECT_EQ( 2171443029u, child7->chunk2d->seed );
}

// --- Requests ------------------------------------------------------------------------

TEST_F( WorldRecord, PerformRefinesOneNodePerLevel ) {
    NewGame();
    // Asking for a level-0 node makes each missing ancestor from level 5 down, along with its
    // column.
    Chunk3d *leaf = Perform( 0, 0, 0, 0 );
    ASSERT_NE( nullptr, leaf );
    EXPECT_EQ( "0.0.0.0", UcidText( leaf->ucid ) );
    for ( int m = 0; m < 6; m++ ) {
        EXPECT_EQ( 1, world()->chunk3d_counts[ m ] ) << "octree level " << m;
        EXPECT_EQ( 1, world()->chunk2d_counts[ m ] ) << "quadtree level " << m;
    }
    const Chunk3d *node = Top3d( world(), 0, 0, 0 );
    // With all coordinates 0, the path always goes through child 0. Every other child slot must
    // stay empty, because only the requested branch is refined.
    for ( int m = 5; m >= 0; m-- ) {
        const Chunk3d *child = node->children[ 0 ];
        ASSERT_NE( nullptr, child ) << "level " << m;
        EXPECT_EQ( node, child->parent );
        EXPECT_EQ( m, child->ucid.m );
        EXPECT_EQ( 0, child->ucid.cx );
        EXPECT_EQ( m, child->chunk2d->ucid.m ) << "the node's column is of its own level";
        for ( int k = 1; k < 8; k++ ) {
            EXPECT_EQ( nullptr, node->children[ k ] );
        }
        node = child;
    }
    EXPECT_EQ( leaf, node );
    // Top-level nodes are not counted in chunk3d_pool, so the six nodes of levels 5 to 0 make the
    // whole count.
    EXPECT_EQ( 6, world()->chunk3d_pool.total_count );
    // Asking again creates nothing.
    EXPECT_EQ( leaf, Perform( 0, 0, 0, 0 ) );
    EXPECT_EQ( 6, world()->chunk3d_pool.total_count );
}

TEST_F( WorldRecord, GetMissesOrderNothing ) {
    NewGame();
    // Makes levels 5 to 1 over (0, 0, 0), so the second case below finds its node while the first
    // misses below it.
    Perform( 0, 0, 0, 1 );
    struct {
        const char *name;
        ucid_t ucid;
        int32_t layers;
    } cases[] = {
        { "node missing on the way down", { 9, 3, 9, 0 }, 0 },
        { "node found without the layers", { 0, 0, 0, 1 }, CHUNK3D_LAYER_TERRAIN },
        { "top-level node without the layers", { 2, 0, 1, 6 }, CHUNK3D_LAYERS_ALL },
    };
    for ( const auto &c : cases ) {
        const int32_t regular = world()->timestamp_orders.nb_elements;
        const int32_t prefetch = world()->prefetch_timestamp_orders.nb_elements;
        // A non-null placeholder shows that a miss writes null into chunk rather than leaving the
        // variable alone.
        Chunk3d *chunk = reinterpret_cast<Chunk3d *>( 1 );
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &c.ucid, CHUNK_GET_MODE_GET, &chunk, c.layers, 7 ) );
        EXPECT_EQ( nullptr, chunk ) << c.name;
        EXPECT_EQ( regular, world()->timestamp_orders.nb_elements ) << c.name;
        EXPECT_EQ( prefetch, world()->prefetch_timestamp_orders.nb_elements ) << c.name;
        EXPECT_EQ( 0, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << c.name;
    }
    // A hit orders the node's timestamp and its column's.
    const int32_t regular = world()->timestamp_orders.nb_elements;
    ucid_t found = { 0, 0, 0, 1 };
    Chunk3d *chunk = nullptr;
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &found, CHUNK_GET_MODE_GET, &chunk, 0, 7 ) );
    ASSERT_NE( nullptr, chunk );
    // A hit adds two orders: first the node's (is_3d true), then its column's (is_3d false), both
    // with the caller's timestamp 7.
    ASSERT_EQ( regular + 2, world()->timestamp_orders.nb_elements );
    const timestamp_order_t *orders = (const timestamp_order_t *)world()->timestamp_orders.elements;
    EXPECT_EQ( chunk, orders[ regular ].chunk );
    EXPECT_TRUE( orders[ regular ].is_3d );
    EXPECT_EQ( chunk->chunk2d, orders[ regular + 1 ].chunk );
    EXPECT_FALSE( orders[ regular + 1 ].is_3d );
    EXPECT_EQ( 7, orders[ regular + 1 ].timestamp );
}

TEST_F( WorldRecord, OrderPrefetchOrdersTheRequestedChunk ) {
    NewGame();
    const int32_t regular = world()->timestamp_orders.nb_elements;
    ucid_t ucid = { 5, 3, 7, 0 };
    Chunk3d *chunk = reinterpret_cast<Chunk3d *>( 1 );
    // All six levels above (5, 3, 7, 0) are missing, yet one order for the requested ucid is
    // queued. The ucid, layers and timestamp are kept as given.
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                    CHUNK3D_LAYERS_ALL, 42 ) );
    EXPECT_EQ( nullptr, chunk );
    ASSERT_EQ( 1, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << "one order, not one per missing level";
    const chunk_prefetch_order_t *order =
        (const chunk_prefetch_order_t *)world()->ListOfChunksToLoadOrGenerate.elements;
    EXPECT_EQ( 1, order->is_3d );
    EXPECT_EQ( "5.3.7.0", UcidText( order->ucid ) );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, order->layers );
    EXPECT_EQ( 42, order->timestamp );
    EXPECT_EQ( regular, world()->timestamp_orders.nb_elements ) << "a missing node orders no timestamp";

    // A node found without the layers is ordered and keeps its timestamp recent
    // (a new game gives the top level its terrain, not its entities).
    ucid_t top = { 1, 0, 1, 6 };
    // The top-level node exists but lacks the entity layer, so it is ordered as well, and its node
    // and column both get timestamp orders.
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &top, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                    CHUNK3D_LAYERS_ALL, 43 ) );
    EXPECT_EQ( nullptr, chunk );
    EXPECT_EQ( 2, world()->ListOfChunksToLoadOrGenerate.nb_elements );
    EXPECT_EQ( regular + 2, world()->timestamp_orders.nb_elements );
    // The queued orders are cleared so that nothing from this test is left on the shared list.
    MArrayEmpty( &world()->ListOfChunksToLoadOrGenerate );
}

TEST_F( WorldRecord, RegularAllowStallOrdersOnlyFoundNodes ) {
    NewGame();
    ucid_t missing = { 5, 3, 7, 0 };
    Chunk3d *chunk = nullptr;
    // In this mode a missing node returns null and is not queued, unlike ORDER_PREFETCH.
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &missing, CHUNK_GET_MODE_REGULAR_ALLOW_STALL, &chunk,
                                                    CHUNK3D_LAYERS_ALL, 1 ) );
    EXPECT_EQ( nullptr, chunk );
    EXPECT_EQ( 0, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << "a missing node is not ordered";
    ucid_t top = { 0, 0, 0, 6 };
    EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &top, CHUNK_GET_MODE_REGULAR_ALLOW_STALL, &chunk,
                                                    CHUNK3D_LAYERS_ALL, 1 ) );
    EXPECT_EQ( nullptr, chunk );
    EXPECT_EQ( 1, world()->ListOfChunksToLoadOrGenerate.nb_elements ) << "a node without the layers is ordered";
    MArrayEmpty( &world()->ListOfChunksToLoadOrGenerate );
}

TEST_F( WorldRecord, SlotsAtTheWorldsEdgesStayEmpty ) {
    NewGame();
    // cx 0 and cx 255, the last index of chunks_x[0], lie on the two x edges. (1, 5, 9, 0) sits
    // next to the first, under the same top-level node.
    Chunk3d *west = Perform( 0, 5, 9, 0 );
    Chunk3d *east = Perform( 255, 5, 9, 0 );
    Chunk3d *next = Perform( 1, 5, 9, 0 );
    ASSERT_TRUE( west && east && next );
    for ( int slot = 0; slot < 27; slot++ ) {
        // Since slot % 3 equals dx + 1, 0 selects the nine −x slots and 2 the nine +x slots.
        if ( slot % 3 == 0 ) {
            EXPECT_EQ( nullptr, west->neighbourhood.data[ slot ] ) << "dx -1 at cx 0, slot " << slot;
        }
        if ( slot % 3 == 2 ) {
            EXPECT_EQ( nullptr, east->neighbourhood.data[ slot ] ) << "dx +1 at the +x edge, slot " << slot;
        }
    }
    EXPECT_EQ( next, west->neighbourhood.data[ 14 ] ) << "the +x neighbour, found through the parents";
    EXPECT_EQ( west, next->neighbourhood.data[ 12 ] ) << "and its way back";
    // The west node has no other neighbour, because only the three requested branches exist and
    // the east one is far away.
    EXPECT_EQ( ( std::set<int>{ 13, 14 } ), LinkedSlots( west ) );
}

TEST_F( WorldRecord, QuadtreeChildLinksToItsAllocatedNeighbours ) {
    NewGame();
    // A quadrant is (cx & 1) + 2 × (cz & 1) under parent (cx >> 1, cz >> 1); for example, (3, 5)
    // gives 1 + 2 = 3 under (1, 2).
    Chunk2d *south_west = Perform2d( 2, 4, 5 );  // quadrant 0 of (1, 2)
    Chunk2d *east = Perform2d( 4, 5, 5 );        // quadrant 2 of (2, 2)
    Chunk2d *child = Perform2d( 3, 5, 5 );       // quadrant 3 of (1, 2)
    ASSERT_TRUE( south_west && east && child );
    EXPECT_EQ( child, Top2d( world(), 1, 2 )->children[ 3 ] );
    EXPECT_EQ( Top2d( world(), 1, 2 ), child->parent );
    EXPECT_EQ( 3, child->ucid.cx );
    EXPECT_EQ( 5, child->ucid.cz );
    EXPECT_EQ( 5, child->ucid.m );
    // Slot 4 holds the column itself, as slot 13 does in the octree.
    EXPECT_EQ( child, child->neighbours[ 4 ] );
    EXPECT_EQ( south_west, child->neighbours[ 0 ] );
    EXPECT_EQ( east, child->neighbours[ 5 ] );
    EXPECT_EQ( ( std::set<int>{ 0, 4, 5 } ), LinkedSlots( child ) );
    // The links are made both ways: the south-west column reaches the child through +x +z (8), and
    // the east column through −x (3).
    EXPECT_EQ( child, south_west->neighbours[ 8 ] );
    EXPECT_EQ( child, east->neighbours[ 3 ] );
    // The column at cz 0 of level 4 lies on the −z edge of the world.
    Chunk2d *edge = Perform2d( 6, 0, 4 );
    ASSERT_NE( nullptr, edge );
    for ( int slot : { 0, 1, 2 } ) {
        EXPECT_EQ( nullptr, edge->neighbours[ slot ] ) << "cz 0 has no -z neighbours, slot " << slot;
    }
}

TEST_F( WorldRecord, ColumnLookupModes ) {
    NewGame();
    ucid_t missing = { 100, -1, 30, 0 };
    Chunk2d *chunk = reinterpret_cast<Chunk2d *>( 1 );
    // GET on a missing column returns null and queues nothing; ORDER_PREFETCH on the same ucid
    // queues one order.
    EXPECT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &missing, CHUNK_GET_MODE_GET, &chunk, 0, 3 ) );
    EXPECT_EQ( nullptr, chunk );
    EXPECT_EQ( 0, world()->ListOfChunksToLoadOrGenerate.nb_elements );
    EXPECT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &missing, CHUNK_GET_MODE_ORDER_PREFETCH, &chunk,
                                                    CHUNK2D_LAYER_MAPS, 3 ) );
    EXPECT_EQ( nullptr, chunk );
    ASSERT_EQ( 1, world()->ListOfChunksToLoadOrGenerate.nb_elements );
    const chunk_prefetch_order_t *order =
        (const chunk_prefetch_order_t *)world()->ListOfChunksToLoadOrGenerate.elements;
    EXPECT_EQ( 0, order->is_3d );
    EXPECT_EQ( -1, order->ucid.cy );
    EXPECT_EQ( "100.-1.30.0", UcidText( order->ucid ) );
    MArrayEmpty( &world()->ListOfChunksToLoadOrGenerate );
}

TEST_F( WorldRecord, TimestampsOnlyGrow ) {
    NewGame();
    // A level-5 node under top-level (1, 0, 1), made so that its ordered_after_timestamp can be
    // set directly in each row.
    Chunk3d *chunk = Perform( 2, 0, 2, 5 );
    ASSERT_NE( nullptr, chunk );
    struct {
        const char *name;
        int64_t before;
        int64_t order;
        int64_t after;
    } cases[] = {
        { "a node never requested takes any order", TIMESTAMP_INVALID, 5, 5 },
        { "a newer order replaces", 5, 9, 9 },
        { "an older order changes nothing", 9, 4, 9 },
        { "an equal order changes nothing", 9, 9, 9 },
        { "order 0 on a never requested node", TIMESTAMP_INVALID, 0, 0 },
    };
    for ( const auto &c : cases ) {
        chunk->ordered_after_timestamp = c.before;
        ASSERT_EQ( SUCCESS, TimestampOrdersAdd3d( &world()->timestamp_orders, c.order, chunk ) );
        // Passing true empties timestamp_orders after applying, as the second check confirms.
        ChunkTimestampsApply( true );
        EXPECT_EQ( c.after, chunk->ordered_after_timestamp ) << c.name;
        EXPECT_EQ( 0, world()->timestamp_orders.nb_elements ) << c.name << ": the list is emptied";
    }
}

TEST_F( WorldRecord, SaverRunUnloadsOnlyOldNodes ) {
    NewGame();
    // Tick 10 is passed in as each new node's request time.
    Perform( 0, 0, 0, 3, 10 );  // levels 5, 4, 3 at tick 10
    // (8, 0, 8) >> 3 is (1, 0, 1), so this branch hangs under a different top-level node from the
    // first.
    Perform( 8, 0, 8, 3, 20 );  // under (1, 0, 1, 6): another branch
    // The mutex is held around ChunkTimestampsApply(false), and the list is not emptied here,
    // unlike the true call in TimestampsOnlyGrow.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    ChunkTimestampsApply( false );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    EXPECT_EQ( 2, world()->chunk3d_counts[ 3 ] );

    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 0 ) );
    EXPECT_EQ( 2, world()->chunk3d_counts[ 3 ] ) << "a limit of 0 unloads nothing";

    // With limit 15, the three nodes requested at 10 are older and are unloaded, while the branch
    // at 20 stays. The pool goes from 6 nodes to 3.
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( 15 ) );
    EXPECT_EQ( 1, world()->chunk3d_counts[ 3 ] ) << "the branch last requested at 10 goes";
    EXPECT_EQ( 1, world()->chunk3d_counts[ 5 ] );
    EXPECT_EQ( nullptr, Top3d( world(), 0, 0, 0 )->children[ 0 ] );
    EXPECT_NE( nullptr, Top3d( world(), 1, 0, 1 )->children[ 0 ] ) << "the recent branch and its ancestors stay";
    EXPECT_EQ( 16, world()->chunk3d_counts[ 6 ] ) << "top-level nodes are never freed";
    EXPECT_EQ( 3, world()->chunk3d_pool.total_count );

    // TIMESTAMP_INVALID as the limit unloads nothing, so the count at level 3 is unchanged.
    ASSERT_EQ( SUCCESS, ChunkPrefetchStall( TIMESTAMP_INVALID ) );
    EXPECT_EQ( 1, world()->chunk3d_counts[ 3 ] ) << "TIMESTAMP_INVALID loads only";
}

TEST_F( WorldRecord, SaveAllEmptiesBothTrees ) {
    NewGame();
    Perform( 0, 0, 0, 0, 3 );
    Perform( 100, 20, 17, 1, 3 );
    // Saving at quit unloads both branches and the top level too, leaving every count at 0 and the
    // top-level records reset to −1 ucids with no links.
    SaveAndQuit();
    for ( int m = 0; m < 7; m++ ) {
        EXPECT_EQ( 0, world()->chunk3d_counts[ m ] ) << m;
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << m;
    }
    EXPECT_EQ( 0, world()->chunk3d_pool.total_count );
    EXPECT_EQ( 0, world()->chunk2d_pool.total_count );
    EXPECT_EQ( "-1.-1.-1.-1", UcidText( Top3d( world(), 0, 0, 0 )->ucid ) );
    EXPECT_TRUE( LinkedSlots( Top3d( world(), 1, 0, 1 ) ).empty() );
}

// --- Nodes -------------------------------------------------------------------------------

TEST_F( WorldRecord, BlockArraysGrowWhenTheNodeGetsData ) {
    NewGame();
    // A fresh leaf has no block arrays; they are made only by PersistentData3dPrepareBlocks.
    Chunk3d *chunk = Perform( 0, 0, 0, 0 );
    ASSERT_NE( nullptr, chunk );
    EXPECT_FALSE( PersistentData3dHasBlocks( &chunk->persistent ) );
    EXPECT_EQ( nullptr, chunk->persistent.block_array.elements ) << "a fresh node holds no block storage";
    const int32_t empty_size = PersistentData3dMemorySize( &chunk->persistent );
    ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &chunk->persistent ) );
    EXPECT_TRUE( PersistentData3dHasBlocks( &chunk->persistent ) );
    for ( const MArray *a : { &chunk->persistent.block_array, &chunk->persistent.liquid_qty,
                              &chunk->persistent.temperature_delta, &chunk->persistent.energy_delta } ) {
        // Each array holds 16 × 16 × 16 = 4096 cells of 4 bytes.
        EXPECT_EQ( 4096, a->nb_elements );
        EXPECT_EQ( 4, a->element_size );
    }
    // The four arrays add 4 × 4096 × 4 = 65536 bytes to the reported size.
    EXPECT_EQ( empty_size + 4 * 4096 * 4, PersistentData3dMemorySize( &chunk->persistent ) );
    // A second prepare leaves the arrays at 4096 elements rather than making them again.
    ASSERT_EQ( SUCCESS, PersistentData3dPrepareBlocks( &chunk->persistent ) );
    EXPECT_EQ( 4096, chunk->persistent.block_array.nb_elements ) << "a second call grows nothing";
}

TEST_F( WorldRecord, ColumnEmptyKeepsItsBuffers ) {
    NewGame();
    Chunk2d *column = Top2d( world(), 2, 2 );
    double *forest = column->forest_map;
    uint8_t *forms = column->chosen_forms;
    // Emptying keeps the column's buffers allocated, with the same pointers, while resetting its
    // timestamp to TIMESTAMP_INVALID and terrain_y_min to −1.
    Chunk2dEmpty( column );
    EXPECT_EQ( forest, column->forest_map );
    EXPECT_EQ( forms, column->chosen_forms );
    EXPECT_NE( nullptr, column->grass_map );
    EXPECT_NE( nullptr, column->column_heights );
    EXPECT_EQ( TIMESTAMP_INVALID, column->ordered_after_timestamp );
    EXPECT_EQ( -1, column->terrain_y_min );
    WorldTree2dTopLevelFillNeighbourPointers( world() );  // give it back its place
}

TEST_F( WorldRecord, ChunkDumpText ) {
    NewGame();
    // With indent 2, each line of the dump begins with two spaces; the check after the loop
    // ensures the header is the very first text.
    std::string text = Capture( [ & ]( FILE *f ) { Chunk3dDump( Top3d( world(), 0, 0, 0 ), 2, f ); } );
    const char *lines[] = { "  *** Chunk 0.0.0.6 ***\n",
                            "  Flags: 0, Seed: 2129415220, Layers: 1, Used timestamp: 0\n",
                            "  === Blockwise notifications: (empty array)\n",
                            "  === Simulated interactive sockets: 0\n",
                            "  === Sound notifications [0]: (empty array)\n",
                            "  Last simulation date: (day 0, 0.0000)\n",
                            "  === Stable entities:\n",
                            "  *** end of Chunk3dDump() ***\n" };
    for ( const char *line : lines ) {
        EXPECT_NE( std::string::npos, text.find( line ) ) << line << "in:\n" << text;
    }
    EXPECT_EQ( 0u, text.find( "  *** Chunk" ) );
}

// The chunk's terrain-class links and sound handles under their headings,
// one link a line and every handle on one line, each indented two more than
// the chunk's own lines. The links point at entities of chunks held offline
// (".off"); a handle names its owner (index, s/v for its list, its place in
// the owner's sounds) only when it has one.
TEST_F( WorldRecord, ChunkDumpLinksAndSoundHandles ) {
    NewGame();
    Chunk3d *chunk = Top3d( world(), 0, 0, 0 );
    struct LinkRow {
        int32_t type, extra;
        ucid_t ucid;
        int32_t entity_idx;
        uint8_t list;
    };
    const LinkRow links[] = {
        { LINK_ANCHOR_TERRAIN, 3, { 1, 2, 3, 0 }, 5, NEID_LIST_STABLE },
        { LINK_SUPPORT_TERRAIN, -1, { -1, 0, 0, 0 }, 0, 0 },
    };
    for ( const LinkRow &row : links ) {
        entity_link_t link;
        memset( (void *)&link, 0, sizeof( link ) );
        link.type = row.type;
        link.extra = row.extra;
        link.multilink.link.eid.ucid = row.ucid;
        link.multilink.link.eid.entity_idx = row.entity_idx;
        link.multilink.link.eid.list = row.list;
        ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.links_to_entities, &link ) );
    }
    sound_handle_t one_off;
    memset( (void *)&one_off, 0, sizeof( one_off ) );
    one_off.snd = 4;
    one_off.last = 260;
    one_off.entity_idx = -1;
    // entity_idx −1 marks a handle with no owner, so no owner text follows it in the dump.
    one_off.sound_idx = -1;
    sound_handle_t background = one_off;
    background.snd = 9;
    background.last = 0;
    background.loop = 1;
    background.entity_idx = 3;
    background.sound_idx = 0;
    // Owner 3, stable list, sound 0 prints as "(3s_0)", and loop 1 prints as Y.
    background.stable = 1;
    ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.sound_handles, &one_off ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.sound_handles, &background ) );
    const std::string text = Capture( [ & ]( FILE *f ) { Chunk3dDump( chunk, 2, f ); } );
    // The arrays are emptied before any ASSERT below can return early, so the top-level chunk
    // never keeps these test entries.
    MArrayEmpty( &chunk->persistent.links_to_entities );
    MArrayEmpty( &chunk->persistent.sound_handles );
    const size_t at = text.find( "  === Links to entities:\n" );
    ASSERT_NE( std::string::npos, at ) << text;
    // Each handle is followed by ", ", including the last one, before the line ends.
    EXPECT_EQ( text.substr( at ),
               "  === Links to entities:\n"
               "    type 16 extra 3 1.2.3.0:5soff\n"
               "    type 128 extra -1 -1.0.0.0:0voff\n"
               "  === Sound handles:\n"
               "    (snd 4, last: 260, intensity: 0, loop: N), (snd 9, last: 0, intensity: 0, loop: Y) (3s_0), \n"
               "  *** end of Chunk3dDump() ***\n" );
}

TEST_F( WorldRecord, EntityReferences ) {
    NewGame();
    Chunk3d *chunk = Perform( 3, 1, 2, 4 );
    ASSERT_NE( nullptr, chunk );
    entity_t *wolf = nullptr;
    entity_t *apple = nullptr;
    // Entities come from the world's entity pool and are referred to by pointer in the chunk's
    // lists.
    ASSERT_EQ( SUCCESS, WorldEntityAllocate( world(), &wolf ) );
    ASSERT_EQ( SUCCESS, WorldEntityAllocate( world(), &apple ) );
    wolf->type = 9;
    apple->type = 3;
    ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.stable_entities, &wolf ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.volatile_entities, &apple ) );
    // Two allocations mean exactly two pool elements in use.
    EXPECT_EQ( 2, world()->entity_pool.total_count );

    struct {
        const char *name;
        neid_t neid;
        entity_t *entity;
        std::string text;
    } cases[] = {
        { "stable list", { chunk, 0, NEID_LIST_STABLE }, wolf, "3.1.2.4:0s 'wolf'" },
        { "volatile list", { chunk, 0, NEID_LIST_VOLATILE }, apple, "3.1.2.4:0v 'apple'" },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.entity, NeidToEcCore( &c.neid ) ) << c.name;
        TestText text( "> " );
        // The dump appends to the text after its existing "> ", giving the ucid, the index, s or v
        // for the list, and the entity type's name in quotes.
        EXPECT_EQ( SUCCESS, neid_tDumpMString( &c.neid, &text ) );
        EXPECT_EQ( "> " + c.text, text.str() ) << c.name;
        EXPECT_EQ( c.text, Capture( [ & ]( FILE *f ) { neid_tDump( &c.neid, f ); } ) ) << c.name;
        // With a null text the call still returns SUCCESS without writing anything.
        EXPECT_EQ( SUCCESS, neid_tDumpMString( &c.neid, nullptr ) ) << c.name;
    }
    neid_t none = { nullptr, 0, 0 };
    TestText text;
    EXPECT_EQ( SUCCESS, neid_tDumpMString( &none, &text ) );
    // A reference with no chunk prints question marks in place of every field.
    EXPECT_EQ( "?.?.?.?:?? '?'", text.str() );
    EXPECT_EQ( SUCCESS, neid_tDumpMString( &none, nullptr ) ) << "a null reference with a null text writes nothing";

    // Unloading the chunk gives its entities back to the pool.
    SaveAndQuit();
    // Both entities were held by the chunk's lists, so unloading leaves the entity pool empty.
    EXPECT_EQ( 0, world()->entity_pool.total_count );
}

TEST_F( WorldRecord, OfflineReferencesComeBackThroughActiveContexts ) {
    NewGame();
    Chunk3d *chunk = Perform( 1, 0, 1, 0 );
    ASSERT_NE( nullptr, chunk );
    InteractiveSocket *socket = &world()->interactive_sockets[ 2 ];
    socket->active_context_p->center_ucid = { 2, 0, 2, 0 };
    // Following the cell formula, the chunk at (1, 0, 1) against the centre (2, 0, 2) gives
    // offsets −1, 0, −1, so the cell is 3 × 81 + 4 × 9 + 3 = 282 at level 0.
    const int32_t cell = 0 * 729 + ( -1 + 4 ) * 81 + ( 0 + 4 ) * 9 + ( -1 + 4 );
    socket->active_context_p->chunks[ cell ] = chunk;
    eid_t eid = { { 1, 0, 1, 0 }, 5, NEID_LIST_STABLE };
    neid_t neid = { nullptr, 0, 0 };
    // Only a socket in the playing state is searched, so the same eid is found only after the
    // state change.
    EXPECT_FALSE( UcidInActiveContextToChunk( &eid, &neid ) ) << "a socket that does not play holds nothing";
    socket->state = IS_STATE_PLAYING;
    ASSERT_TRUE( UcidInActiveContextToChunk( &eid, &neid ) );
    EXPECT_EQ( chunk, neid.chunk );
    EXPECT_EQ( 5, neid.entity_idx );
    EXPECT_EQ( NEID_LIST_STABLE, neid.list );
    eid_t far = { { 7, 0, 2, 0 }, 0, 0 };
    // The cube spans offsets −4 to +4, so dx = 7 − 2 = 5 is outside it.
    EXPECT_FALSE( UcidInActiveContextToChunk( &far, &neid ) ) << "5 chunks away lies outside the cube";
    interactive_socket_lookup_t found[ 4 ];
    ucid_t corner = { 6, 4, 6, 0 };
    // (6, 4, 6) is +4 in each axis from the centre (2, 0, 2), so it lies in the cube but on its
    // high face in x, y and z.
    ASSERT_EQ( 1, FindInteractiveSocketsByUcid( &corner, found, true ) );
    EXPECT_EQ( IS_LOOKUP_BORDER_X_HIGH | IS_LOOKUP_BORDER_Y_HIGH | IS_LOOKUP_BORDER_Z_HIGH, found[ 0 ].border_flags );
    // The cell and state are reset so that the shared socket does not carry them into other tests.
    socket->active_context_p->chunks[ cell ] = nullptr;
    socket->state = IS_STATE_EMPTY;
}

TEST_F( WorldRecord, SocketsAreFoundByChunkLevelAndByTheirPlayersEntity ) {
    InteractiveSocket *socket = &world()->interactive_sockets[ 1 ];
    socket->state = IS_STATE_PLAYING;
    socket->active_context_p->center_ucid = { 127, 4, 127, 0 };
    // cell = level x 729 + ( z + 4 ) x 81 + ( y + 4 ) x 9 + ( x + 4 ), offsets
    // from the centre shifted right by the level.
    struct ChunkRow {
        const char *fault;
        ucid_t ucid;
        int32_t found;
        int32_t cell;
        int32_t border;
    } chunk_rows[] = {
        { "a level-3 chunk 4 east of 127 >> 3 = 15 was missed", { 19, 0, 15, 3 }, 1, 2555, IS_LOOKUP_BORDER_X_HIGH },
        { "a level-3 chunk 5 east was taken for a neighbour", { 20, 0, 15, 3 }, 0, 0, 0 },
        { "a level-3 chunk 4 west was missed", { 11, 0, 15, 3 }, 1, 2547, IS_LOOKUP_BORDER_X_LOW },
        { "a level-3 chunk compared unshifted", { 127, 4, 127, 3 }, 0, 0, 0 },
        { "a level-0 chunk 4 east was missed", { 131, 4, 127, 0 }, 1, 368, IS_LOOKUP_BORDER_X_HIGH },
        { "a level-0 chunk 5 east was found", { 132, 4, 127, 0 }, 0, 0, 0 },
    };
    for ( const ChunkRow &r : chunk_rows ) {
        interactive_socket_lookup_t found[ 4 ] = {};
        // This lookup runs before NewGame: finding a socket needs only its state and centre, not
        // the trees.
        ASSERT_EQ( r.found, FindInteractiveSocketsByUcid( &r.ucid, found, true ) ) << r.fault;
        if ( r.found == 1 ) {
            EXPECT_EQ( socket, found[ 0 ].socket ) << r.fault;
            EXPECT_EQ( r.cell, found[ 0 ].cell_index ) << r.fault;
            EXPECT_EQ( r.border, found[ 0 ].border_flags ) << r.fault;
        }
    }

    // A socket only connected has no player yet: the reference it kept from
    // an earlier game is stale and names nobody's entity.
    NewGame();
    Chunk3d *chunk = Top3d( world(), 1, 0, 2 );
    // The reference names entity 3 of the stable list of top-level chunk (1, 0, 2). The rows
    // change only the socket state and the reference asked for.
    socket->monster_neid = { chunk, 3, NEID_LIST_STABLE };
    struct NeidRow {
        const char *fault;
        int32_t state;
        neid_t asked;
        bool found;
    } neid_rows[] = {
        { "a connected socket's stale reference was taken for a player", IS_STATE_CONNECTED,
          { chunk, 3, NEID_LIST_STABLE }, false },
        { "a playing socket's entity was not found", IS_STATE_PLAYING, { chunk, 3, NEID_LIST_STABLE }, true },
        { "a joining socket's entity was not found", IS_STATE_JOINING, { chunk, 3, NEID_LIST_STABLE }, true },
        { "a stopping socket's entity was not found", IS_STATE_STOPPING, { chunk, 3, NEID_LIST_STABLE }, true },
        { "the other list's entity of the same index was taken", IS_STATE_PLAYING, { chunk, 3, NEID_LIST_VOLATILE },
          false },
        { "another index was taken", IS_STATE_PLAYING, { chunk, 4, NEID_LIST_STABLE }, false },
    };
    for ( const NeidRow &r : neid_rows ) {
        socket->state = r.state;
        // A match needs a socket in one of the playing, joining or stopping states, and the same
        // chunk, index and list.
        EXPECT_EQ( r.found ? socket : nullptr, FindInteractiveSocketByNeid( &r.asked ) ) << r.fault;
    }
    // The reference and state are reset so that no later test meets this socket as playing.
    socket->monster_neid = { nullptr, -1, 0 };
    socket->state = IS_STATE_EMPTY;
}

TEST_F( WorldRecord, ConsoleLinesAreKeptForTheClient ) {
    InteractiveSocket *socket = &world()->interactive_sockets[ 1 ];
    // A null socket is accepted and the call returns SUCCESS without storing anything.
    EXPECT_EQ( SUCCESS, InteractiveSocketConsoleLog2( nullptr, "nobody" ) ) << "no socket: nothing happens";
    socket->state = IS_STATE_PLAYING;
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "first" ) );
    ASSERT_EQ( SUCCESS, InteractiveSocketConsoleLog2( socket, "second" ) );
    // Lines are kept in the order they were logged.
    ASSERT_EQ( 2, ConsoleLineCount( socket ) );
    EXPECT_STREQ( "first", ConsoleLine( socket, 0 ).c_str() );
    EXPECT_STREQ( "second", ConsoleLine( socket, 1 ).c_str() );
    socket->state = IS_STATE_EMPTY;
}

TEST( WorldGeometry, PositionSub ) {
    struct {
        const char *name;
        position_t a, b;
        vec3_t expected;
    } cases[] = {
        { "offsets across a chunk border", { { 1, 0, 0, 0 }, { 0.5f, 0, 0 } }, { { 0, 0, 0, 0 }, { 15.5f, 0, 0 } },
          { 1.0f, 0, 0 } },
        { "chunks of level 2 are 64 blocks", { { 0, 1, 0, 2 }, { 0, 0, 0 } }, { { 0, 0, 3, 2 }, { 0, 0, 0.25f } },
          { 0, 64.0f, -192.25f } },
    };
    for ( const auto &c : cases ) {
        vec3_t out;
        PositionSub( &out, &c.a, &c.b );
        EXPECT_EQ( c.expected.x, out.x ) << c.name;
        EXPECT_EQ( c.expected.y, out.y ) << c.name;
        EXPECT_EQ( c.expected.z, out.z ) << c.name;
    }
}

// --- Shared pools across threads -------------------------------------------------------------

TEST_F( WorldRecord, EntityAndThreadPoolsServeTwoThreads ) {
    // Each round takes an entity and a thread context and frees them again. The test relies on
    // both pools accepting calls from two threads at once.
    auto churn = [ this ]( int rounds ) {
        for ( int i = 0; i < rounds; i++ ) {
            entity_t *entity = nullptr;
            vm_thread_context_sentient_t *context = nullptr;
            if ( WorldEntityAllocate( world(), &entity ) != SUCCESS ||
                 WorldThreadContextAllocate( world(), &context ) != SUCCESS ) {
                ADD_FAILURE() << "allocation failed";
                return;
            }
            WorldThreadContextFree( world(), context );
            WorldEntityFree( world(), entity );
        }
    };
    std::thread other( churn, 2000 );
    churn( 2000 );
    other.join();
    EXPECT_EQ( 0, world()->entity_pool.total_count );
    EXPECT_EQ( 0, world()->thread_context_pool.total_count );
    // At most two entities are live at any time, well within the 4096 of the first sub-pool, so no
    // second sub-pool should appear.
    EXPECT_EQ( 1, MPoolNumberOfSubpools( &world()->entity_pool ) );
}

// --- Broken invariants -------------------------------------------------------------------------

TEST_F( WorldDeath, LostBackLinkOnUnlink ) {
    NewGame();
    Chunk3d *a = Perform( 0, 0, 0, 0 );
    Chunk3d *b = Perform( 1, 0, 0, 0 );
    ASSERT_TRUE( a && b );
    // EXPECT_DEATH runs the block in a child process. Clearing b's −x slot (12), which points back
    // at a, makes a's unlink find no inverse link and assert.
    EXPECT_DEATH(
        {
            b->neighbourhood.data[ 12 ] = nullptr;
            Chunk3dUnlink( a );
        },
        "inverse_link != NULL" );
    Chunk2d *c = Perform2d( 0, 0, 0 );
    Chunk2d *d = Perform2d( 1, 0, 0 );
    ASSERT_TRUE( c && d );
    // The same in the quadtree: column d's −x slot (3) is cleared before c is unlinked.
    EXPECT_DEATH(
        {
            d->neighbours[ 3 ] = nullptr;
            Chunk2dUnlink( c );
        },
        "inverse_link != NULL" );
}

TEST_F( WorldDeath, ReferenceAtTheEndOfItsList ) {
    NewGame();
    Chunk3d *chunk = Top3d( world(), 0, 0, 0 );
    entity_t *entity = nullptr;
    ASSERT_EQ( SUCCESS, WorldEntityAllocate( world(), &entity ) );
    entity->type = 1;
    ASSERT_EQ( SUCCESS, MArrayAppend( &chunk->persistent.volatile_entities, &entity ) );
    // The volatile list holds one entity, so index 1 equals its size and is out of range.
    neid_t at_size = { chunk, 1, NEID_LIST_VOLATILE };
    EXPECT_DEATH( NeidToEcCore( &at_size ), "neid->entity_idx < MArraySize\\( entity_list \\)" );
    // The stable list is empty, so even index 0 is out of range.
    neid_t other_list = { chunk, 0, NEID_LIST_STABLE };
    EXPECT_DEATH( NeidToEcCore( &other_list ), "neid->entity_idx < MArraySize\\( entity_list \\)" );
    neid_t none = { nullptr, 0, 0 };
    // A reference without a chunk fails the validity check before any list is read.
    EXPECT_DEATH( NeidToEcCore( &none ), "NeidIsValid\\( neid \\)" );
}

TEST_F( WorldDeath, ColumnsAreNeitherCopiedNorSaved ) {
    NewGame();
    Chunk2d copy;
    Chunk2dInit( &copy );
    // Columns have no copy, serialisation or dump; each of these class methods stops the process
    // with its own message.
    EXPECT_DEATH( chunk2d_class_methods.copy_operator( &copy, Top2d( world(), 0, 0 ) ), "cannot be copied" );
    ByteArray bytes;
    EXPECT_DEATH( chunk2d_class_methods.serializer( Top2d( world(), 0, 0 ), &bytes.array ), "no serialized form" );
    EXPECT_DEATH( chunk2d_class_methods.dumper( Top2d( world(), 0, 0 ), 0, stderr ), "no dump" );
}

TEST_F( WorldDeath, TopLevelPreparedTwice ) {
    NewGame();
    bool ready = false;
    // NewGame already made the top level, so the column counter is no longer 0 and a second
    // preparation asserts.
    EXPECT_DEATH( WorldTopLevelLoadOrGenerate( world(), &ready ), "chunk2d_counts\\[ counter \\] == 0" );
}

TEST_F( WorldDeath, FreeingALinkedNode ) {
    NewGame();
    Chunk3d *chunk = Perform( 0, 0, 0, 0 );
    ASSERT_NE( nullptr, chunk );
    // A leaf that still has neighbour links or a parent cannot be freed, and a node with children
    // cannot be unlinked.
    EXPECT_DEATH( Chunk3dFree( chunk ), "Chunk3dHasNeighbours|chunk->parent" );
    EXPECT_DEATH( Chunk3dUnlink( chunk->parent ), "Chunk3dHasChildren" );
}

