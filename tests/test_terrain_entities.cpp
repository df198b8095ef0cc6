// Entities of generated level-0 chunks: the scatter table over the columns,
// the parity prerequisites, and the same vegetation in every fresh world.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_entity_server_model.h"
#include "s_gen_entity_placement.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

// Entity type 10, the scatter table's row 5 with frequency 1.5 and no forest flag; the tests
// scatter it straight onto a uniform column so that every column can be chosen.
constexpr int32_t kLowGrass = 10;

// One entity reduced to the fields two worlds must agree on.
struct EntityRecord {
    int32_t type;
    int32_t variant;
    float position[ 3 ];
    float orientation[ 4 ];
    // The float arrays are compared with memcmp, that is bit by bit: 0.0 and -0.0 count as
    // different, and a value must match to the last bit, which is what the fresh-world test needs.
    bool operator==( const EntityRecord &o ) const {
        return type == o.type && variant == o.variant && memcmp( position, o.position, sizeof( position ) ) == 0 &&
               memcmp( orientation, o.orientation, sizeof( orientation ) ) == 0;
    }
};

// Both lists of the chunk, volatile first.
std::vector<EntityRecord> Entities( const Chunk3d *chunk ) {
    std::vector<EntityRecord> records;
    // Volatile entities come before stable ones, so two record vectors compare equal only if both
    // lists hold the same entities in the same order.
    for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
        for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
            const entity_t *e = MARRAY_AT( list, entity_t *, i );
            EntityRecord r;
            r.type = e->type;
            r.variant = e->model_variant;
            memcpy( r.position, e->position, sizeof( r.position ) );
            memcpy( r.orientation, e->orientation, sizeof( r.orientation ) );
            records.push_back( r );
        }
    }
    return records;
}

class TerrainEntities : public TestWorld {
  protected:
    // Generates or loads the level-0 chunk with the given layers, bringing in what the request
    // needs first; a failure is only an EXPECT, so the caller still gets the pointer, possibly
    // nullptr, and asserts on it.
    Chunk3d *Request( int cx, int cy, int cz, int32_t layers ) {
        const ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk, layers, 3 ) );
        return chunk;
    }
    // Asks for no layers, so it only returns what earlier requests brought in; the prerequisite
    // test treats nullptr here as a chunk the request failed to create.
    Chunk3d *Get( int cx, int cy, int cz ) {
        const ucid_t ucid = { (int16_t)cx, (int16_t)cy, (int16_t)cz, 0 };
        Chunk3d *chunk = nullptr;
        EXPECT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_GET, &chunk, 0, 3 ) );
        return chunk;
    }
    // The level-0 column chunk, generated.
    Chunk2d *Column( int cx, int cz ) {
        // The column chunk's id uses cy -1 and level m 0.
        const ucid_t ucid = { (int16_t)cx, -1, (int16_t)cz, 0 };
        Chunk2d *col = nullptr;
        EXPECT_EQ( SUCCESS,
                   Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 3 ) );
        return col;
    }
    // Seeds a generator and takes n draws: the state the scatter must leave.
    static std::vector<uint32_t> StateAfterDraws( uint32_t seed, int n ) {
        uint32_t generator[ RANDOM_STATE_WORDS ];
        RandomStateSeed( generator, seed );
        for ( int i = 0; i < n; i++ ) {
            RandomStateNext( generator );
        }
        return std::vector<uint32_t>( generator, generator + RANDOM_STATE_WORDS );
    }
};

// The rows are checked one by one, in order, against the table the scatter walks; row 0 (type 21)
// is the one switched off, which the fresh-world test relies on.
TEST_F( TerrainEntities, ScatterTableRunsInOrderWithTheSwitchesOfTheServer ) {
    struct Row {
        bool on;
        int32_t type;
        bool forest;
        float frequency;
    } expected[ SCATTER_ROWS ] = {
        { false, 21, false, 1.0f },  { true, 6, true, 0.11f },    { true, 24, true, 0.005f },
        { true, 26, true, 0.002f },  { true, 11, false, 1.0f },   { true, 10, false, 1.5f },
        { true, 12, false, 0.12f },  { true, 31, true, 0.1f },    { true, 22, true, 0.01f },
        { true, 8, false, 0.002f },  { true, 9, true, 0.0004f },
    };
    for ( int i = 0; i < SCATTER_ROWS; i++ ) {
        EXPECT_EQ( expected[ i ].on, scatter_table[ i ].on ) << "row " << i;
        EXPECT_EQ( expected[ i ].type, scatter_table[ i ].entity_type ) << "row " << i;
        EXPECT_EQ( expected[ i ].forest, scatter_table[ i ].forest ) << "row " << i;
        EXPECT_EQ( expected[ i ].frequency, scatter_table[ i ].frequency ) << "row " << i;
    }
}

// The column is 70 blocks high everywhere and the chunk at cy 4 holds that surface, since 70 >> 4
// = 4.
TEST_F( TerrainEntities, EveryColumnTakesItsDrawsWhetherItGetsAnEntityOrNot ) {
    NewGame();
    Chunk2d *col = UniformColumn( 40, 50, 0, 70, 0 );
    ASSERT_NE( nullptr, col );
    Chunk3d *chunk = Request( 40, 4, 50, CHUNK3D_LAYER_TERRAIN );
    ASSERT_NE( nullptr, chunk );
    // A type with at least two variants takes one more draw per chosen column; with five draws the
    // second case expects 256 * 5 = 1280 draws, with four 1024.
    const int32_t variants = MArraySize( &ServerModelsGet( kLowGrass )->server_model_subtypes );
    const int draws_when_chosen = variants >= 2 ? 5 : 4;
    // The density maps are 17 by 17 values, one more than the 16 columns on each side.
    std::vector<double> ones( 17 * 17, 1.0 );
    std::vector<double> zeros( 17 * 17, 0.0 );
    struct Case {
        const char *name;
        Chunk3d *chunk;
        const double *map;
        float frequency;
        int most_created;
        int draws;
    } cases[] = {
        { "density 0: no column chosen, one draw each", chunk, zeros.data(), 1.5f, 0, 256 },
        { "frequency 1.5 over density 1 picks every column", chunk, ones.data(), 1.5f, 256, 256 * draws_when_chosen },
    };
    for ( const Case &c : cases ) {
        // Entities already in the chunk are counted first, so each case measures only what its own
        // fill added.
        const int before = (int)Entities( c.chunk ).size();
        uint32_t generator[ RANDOM_STATE_WORDS ];
        // Both cases start from seed 12345, and each fill gets a generator of its own, so the draw
        // counts of the two cases do not add up.
        RandomStateSeed( generator, 12345u );
        ASSERT_EQ( SUCCESS, FillWithEntitiesOnTop( c.chunk, col, kLowGrass, c.map, generator, c.frequency ) ) << c.name;
        EXPECT_EQ( StateAfterDraws( 12345u, c.draws ), std::vector<uint32_t>( generator, generator + 4 ) ) << c.name;
        // Chosen columns may still be refused: rooted grass is tested against
        // the grass already standing next to it.
        EXPECT_GE( c.most_created, (int)Entities( c.chunk ).size() - before ) << c.name;
        // At density 1 at least one column must actually get grass, or the placement half of the
        // test would pass on nothing.
        if ( c.most_created > 0 ) {
            EXPECT_LT( 0, (int)Entities( c.chunk ).size() - before ) << c.name;
        }
    }
    // One low grass per column, within 0.45 of its centre, on the floor of 70
    // (block 6 of chunk 4), sunk a hundredth.
    std::set<std::pair<int, int>> columns;
    // Runs over every entity after both fills; the density-0 case added none, so these are the
    // second fill's grass.
    for ( const EntityRecord &r : Entities( chunk ) ) {
        EXPECT_EQ( kLowGrass, r.type );
        // Positions are chunk-local and non-negative here, so the int cast is the column index;
        // 0.05 to 0.95 is 0.5 plus or minus 0.45.
        const int x = (int)r.position[ 0 ];
        const int z = (int)r.position[ 2 ];
        columns.insert( { x, z } );
        EXPECT_GE( r.position[ 0 ] - (float)x, 0.05f - 1e-5f );
        EXPECT_LE( r.position[ 0 ] - (float)x, 0.95f + 1e-5f );
        // Adding the model's lowest point gives its bottom: 5.99 is block 6 of chunk 4 (64 + 6 =
        // 70) sunk 0.01 for rooted grass.
        const float ground = r.position[ 1 ] + ServerModelsGetServerSubtype( kLowGrass, r.variant )->bounds_upright.min_y;
        EXPECT_NEAR( 5.99f, ground, 1e-4 );
    }
    // The set keys by column, so a column holding two entities would make the set smaller than the
    // entity list.
    EXPECT_EQ( Entities( chunk ).size(), columns.size() ) << "no column holds two";
}

TEST_F( TerrainEntities, AnEntityWhoseSurfaceLiesInAnotherChunkIsLeftToThatChunk ) {
    NewGame();
    Chunk2d *col = UniformColumn( 40, 50, 0, 70, 0 );
    ASSERT_NE( nullptr, col );
    // Chunk 3 lies below the surface chunk 4 of the 70-high column, so every chosen column's
    // surface lies outside it.
    Chunk3d *below = Request( 40, 3, 50, CHUNK3D_LAYER_TERRAIN );
    ASSERT_NE( nullptr, below );
    std::vector<double> ones( 17 * 17, 1.0 );
    uint32_t generator[ RANDOM_STATE_WORDS ];
    RandomStateSeed( generator, 7u );
    ASSERT_EQ( SUCCESS, FillWithEntitiesOnTop( below, col, kLowGrass, ones.data(), generator, 1.5f ) );
    // Even at density 1 and frequency 1.5 the chunk stays empty: entities go only into the chunk
    // holding their surface.
    EXPECT_TRUE( Entities( below ).empty() );
}

TEST_F( TerrainEntities, PutEntityOnTopCreatesOnceAndReportsARefusalAsUnhandled ) {
    NewGame();
    Chunk2d *col = UniformColumn( 60, 60, 0, 70, 0 );
    ASSERT_NE( nullptr, col );
    // Bare maps: the chunk's own scatter leaves it empty.
    for ( int k = 0; k < 17 * 17; k++ ) {
        // The maps are zeroed before the chunk is requested; requesting first would let the
        // chunk's own scatter place vegetation and break the empty-chunk assertion.
        col->forest_map[ k ] = 0.0;
        col->grass_map[ k ] = 0.0;
    }
    Chunk3d *chunk = Request( 60, 4, 60, CHUNK3D_LAYERS_ALL );
    ASSERT_NE( nullptr, chunk );
    ASSERT_TRUE( Entities( chunk ).empty() );
    constexpr int32_t kTree = 6;
    struct Case {
        const char *name;
        Chunk3d *chunk;
        bool handled;
        size_t entities;
    } cases[] = {
        { "the first tree stands", chunk, true, 1 },
        { "a second tree in the same place is refused by the first", chunk, false, 1 },
    };
    for ( const Case &c : cases ) {
        // Starting handled at the opposite of the expected value proves the call wrote it.
        bool handled = !c.handled;
        // Both cases pass the same arguments, so the second tree lands exactly where the first
        // stands.
        ASSERT_EQ( SUCCESS, PutEntityOnTop( c.chunk, col, kTree, 0, 8, 0.0f, 8, 0.0f, 0.0f, 0.0f, &handled ) ) << c.name;
        EXPECT_EQ( c.handled, handled ) << c.name;
        EXPECT_EQ( c.entities, Entities( chunk ).size() ) << c.name;
    }
    // Surface in chunk 4: the chunk below hands it over without creating.
    Chunk3d *below = Request( 60, 3, 60, CHUNK3D_LAYERS_ALL );
    ASSERT_NE( nullptr, below );
    bool handled = false;
    // The surface of the 70-high column is in chunk 4, so chunk 3 reports the entity handled while
    // creating nothing.
    ASSERT_EQ( SUCCESS, PutEntityOnTop( below, col, kTree, 0, 3, 0.0f, 3, 0.0f, 0.0f, 0.0f, &handled ) );
    EXPECT_TRUE( handled );
    EXPECT_TRUE( Entities( below ).empty() );
}

TEST_F( TerrainEntities, ARequestWithEntitiesBringsItsPrerequisitesFirst ) {
    NewGame();
    Chunk2d *col = Column( 127, 127 );
    ASSERT_NE( nullptr, col );
    const int cy = col->terrain_y_min >> 4;
    // Class 4 (cz odd, cy and cx even) has the largest set: 94 chunks.
    const int cx = 128;
    const int cz = 127;
    const int cy4 = cy & ~1;
    ASSERT_EQ( 4, Chunk3dParityClass( cx, cy4, cz ) );
    Chunk3d *chunk = Request( cx, cy4, cz, CHUNK3D_LAYERS_ALL );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) );
    int8_t offsets[ PARITY_PREREQUISITES_MAX ][ 3 ];
    // Each prerequisite offset is relative to the requested chunk; every one of the 94 must exist
    // and already carry the entities layer.
    const int n = Chunk3dParityPrerequisites( 4, offsets );
    ASSERT_EQ( 94, n );
    for ( int i = 0; i < n; i++ ) {
        Chunk3d *p = Get( cx + offsets[ i ][ 0 ], cy4 + offsets[ i ][ 1 ], cz + offsets[ i ][ 2 ] );
        ASSERT_NE( nullptr, p ) << "prerequisite " << i;
        EXPECT_TRUE( Chunk3dGetLayers( p ) & CHUNK3D_LAYER_ENTITIES ) << "prerequisite " << i;
    }
    // The 27 slots are the 3 by 3 by 3 block around the chunk, itself included; each must have at
    // least its terrain.
    for ( int slot = 0; slot < 27; slot++ ) {
        const Chunk3d *neighbour = ChunkLinkLoad( chunk->neighbourhood.data[ slot ] );
        ASSERT_NE( nullptr, neighbour ) << "slot " << slot;
        EXPECT_TRUE( Chunk3dGetLayers( neighbour ) & CHUNK3D_LAYER_TERRAIN ) << "slot " << slot;
    }
    // The 9 column-chunk neighbours must have their maps, since the placement reads heights and
    // forms past the column's edges.
    for ( int slot = 0; slot < 9; slot++ ) {
        const Chunk2d *neighbour = ChunkLinkLoad( chunk->chunk2d->neighbours[ slot ] );
        ASSERT_NE( nullptr, neighbour ) << "column slot " << slot;
        EXPECT_TRUE( Chunk2dGetLayers( neighbour ) & CHUNK2D_LAYER_MAPS ) << "column slot " << slot;
    }
}

TEST_F( TerrainEntities, AClassZeroChunkComesFirstItsLaterNeighboursGetTerrainOnly ) {
    NewGame();
    Chunk2d *col = Column( 126, 126 );
    ASSERT_NE( nullptr, col );
    // Column 126 is even in x and z and cy is forced even, so all three coordinates are even.
    const int cy = ( col->terrain_y_min >> 4 ) & ~1;
    Chunk3d *chunk = Request( 126, cy, 126, CHUNK3D_LAYERS_ALL );
    ASSERT_NE( nullptr, chunk );
    for ( int slot = 0; slot < 27; slot++ ) {
        const Chunk3d *neighbour = ChunkLinkLoad( chunk->neighbourhood.data[ slot ] );
        ASSERT_NE( nullptr, neighbour ) << "slot " << slot;
        EXPECT_TRUE( Chunk3dGetLayers( neighbour ) & CHUNK3D_LAYER_TERRAIN ) << "slot " << slot;
        // The requested chunk itself is the one slot allowed to have entities; any neighbour with
        // them would mean the request gave entities beyond itself.
        if ( slot != CHUNK3D_SELF_SLOT ) {
            EXPECT_FALSE( Chunk3dGetLayers( neighbour ) & CHUNK3D_LAYER_ENTITIES ) << "slot " << slot;
        }
    }
}

TEST_F( TerrainEntities, AChunkDeepUndergroundGetsItsLayerAndNoVegetation ) {
    NewGame();
    // The column's surface lies far above cy 1 (16 to 31), so the chunk gets every layer yet holds
    // no vegetation.
    Chunk3d *chunk = Request( 127, 1, 127, CHUNK3D_LAYERS_ALL );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) );
    EXPECT_TRUE( Entities( chunk ).empty() );
}

TEST_F( TerrainEntities, CoarseLevelsGetTheEntitiesLayerWithoutEntities ) {
    NewGame();
    // Level m 2: the test expects all layers with no entities, and no level-0 chunk created as a
    // prerequisite.
    const ucid_t ucid = { 31, 3, 31, 2 };
    Chunk3d *chunk = nullptr;
    ASSERT_EQ( SUCCESS, Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk,
                                                    CHUNK3D_LAYERS_ALL, 3 ) );
    ASSERT_NE( nullptr, chunk );
    EXPECT_EQ( CHUNK3D_LAYERS_ALL, Chunk3dGetLayers( chunk ) );
    EXPECT_TRUE( Entities( chunk ).empty() );
    EXPECT_EQ( 0, world()->chunk3d_counts[ 0 ] ) << "no level-0 prerequisite above level 0";
}

TEST_F( TerrainEntities, TwoFreshWorldsGiveTheSameBlocksAndEntities ) {
    std::vector<uint32_t> first_blocks;
    std::vector<EntityRecord> first_entities;
    // SaveAndQuit ends each game, so the second NewGame starts a fresh world with the same
    // generation.
    for ( int game = 0; game < 2; game++ ) {
        NewGame();
        Chunk2d *col = Column( 127, 127 );
        ASSERT_NE( nullptr, col );
        // The chunk of the surface at the first spawn point's column.
        const int cy = (int)( col->column_heights[ 6 * 16 + 6 ] & 0xFFFFu ) >> 4;
        Chunk3d *chunk = Request( 127, cy, 127, CHUNK3D_LAYERS_ALL );
        ASSERT_NE( nullptr, chunk );
        const uint32_t *blocks = (const uint32_t *)chunk->persistent.block_array.elements;
        std::vector<EntityRecord> entities = Entities( chunk );
        if ( game == 0 ) {
            // 4096 words are the 16 * 16 * 16 blocks of the chunk.
            first_blocks.assign( blocks, blocks + 4096 );
            first_entities = entities;
            // Without vegetation the entity comparison in the second game would pass trivially.
            ASSERT_FALSE( entities.empty() ) << "the chunk must hold vegetation to compare";
            for ( const EntityRecord &r : entities ) {
                // Type 21 is row 0 of the scatter table, the row switched off.
                EXPECT_NE( 21, r.type ) << "cubes are switched off";
            }
        } else {
            EXPECT_EQ( 0, memcmp( first_blocks.data(), blocks, 4096 * sizeof( uint32_t ) ) );
            EXPECT_TRUE( first_entities == entities ) << first_entities.size() << " then " << entities.size();
        }
        SaveAndQuit();
    }
}

}  // namespace
