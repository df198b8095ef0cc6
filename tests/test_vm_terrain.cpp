// "terrain volume" and "terrain_surface": the cells a volume selects, what
// they become, and how a large volume spreads over ticks.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cs_terrain.h"
#include "s_active_domain.h"
#include "s_gen_terrain.h"
#include "s_main.h"
#include "s_sim_collision.h"
#include "s_persistent_data_3d.h"
#include "s_vm_direct_debug.h"
#include "test_spell_support.h"
#include "test_support.h"

namespace {

#define KIND_WOOD 7

using Cell = std::tuple<int32_t, int32_t, int32_t>;

class TerrainSpells : public SpellWorld {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE( SpellWorld::SetUp() );
        server.settings.debug_instructions = true;
    }
    void TearDown() override {
        server.settings.debug_instructions = false;
        TerrainVolumeSetTickBudget( 0 );
        SpellWorld::TearDown();
    }
    // The chunk above the player's: air, held by the player's view.
    Chunk3d *Sky( int32_t dx = 0 ) {
        ucid_t ucid = Caster().chunk->ucid;
        ucid.cy += 2;
        ucid.cx += dx;
        return ActiveDomainGetChunk3dByUcid( &ucid );
    }
    static uint32_t Block( const Chunk3d *chunk, int32_t i, int32_t j, int32_t k ) {
        return MARRAY_AT( &chunk->persistent.block_array, uint32_t, i + 16 * j + 256 * k );
    }
    // The cells of the chunk whose block word is the value.
    static std::set<Cell> CellsHolding( const Chunk3d *chunk, uint32_t value ) {
        std::set<Cell> cells;
        for ( int32_t k = 0; k < 16; k++ ) {
            for ( int32_t j = 0; j < 16; j++ ) {
                for ( int32_t i = 0; i < 16; i++ ) {
                    if ( Block( chunk, i, j, k ) == value ) {
                        cells.insert( { i, j, k } );
                    }
                }
            }
        }
        return cells;
    }
    static void AddVolume( vm_thread_context_sentient_t *thread, const Chunk3d *chunk, float x, float y, float z,
                           int32_t type, int32_t reference, float rx, float ry, float rz ) {
        selected_item_t item = SelectedItemMake( SELECTED_ITEM_TYPE_POSITION );
        item.ucid = chunk->ucid;
        item.position[ 0 ] = x;
        item.position[ 1 ] = y;
        item.position[ 2 ] = z;
        item.expansion.expansion_type = type;
        item.expansion.reference_type = reference;
        item.expansion.radius[ 0 ] = rx;
        item.expansion.radius[ 1 ] = ry;
        item.expansion.radius[ 2 ] = rz;
        ASSERT_EQ( SUCCESS, MArrayAppend( &thread->selected_items, &item ) );
    }
    // The body of a shipped scroll's spell, as its file gives it.
    static std::string ScrollBody( const char *name ) {
        const std::string text = TestReadFile( std::filesystem::path( TestSourceDir() ) / "data" / "scripts" /
                                               "scrolls" / ( std::string( name ) + ".sigil" ) );
        const size_t open = text.find( '{' );
        const size_t close = text.rfind( '}' );
        EXPECT_TRUE( open != std::string::npos && close != std::string::npos && open < close ) << name;
        return open < close && close != std::string::npos ? text.substr( open + 1, close - open - 1 ) : "";
    }
    // The cells holding the word in the 3 x 3 x 3 chunks around the caster's.
    size_t AroundHolding( uint32_t word ) {
        size_t count = 0;
        for ( int32_t n = 0; n < 27; n++ ) {
            ucid_t ucid = Caster().chunk->ucid;
            ucid.cx = (int16_t)( ucid.cx + n % 3 - 1 );
            ucid.cy = (int16_t)( ucid.cy + ( n / 3 ) % 3 - 1 );
            ucid.cz = (int16_t)( ucid.cz + n / 9 - 1 );
            const Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
            const uint32_t *blocks = chunk != nullptr ? PersistentData3dBlocks( &chunk->persistent ) : nullptr;
            for ( int32_t cell = 0; blocks != nullptr && cell < 4096; cell++ ) {
                count += blocks[ cell ] == word ? 1 : 0;
            }
        }
        return count;
    }
    // Runs the thread step after step until it is gone (at most n runs); the
    // runs it took.
    int32_t RunToEnd( vm_thread_context_sentient_t *thread, int32_t n, std::string *shown ) {
        for ( int32_t run = 1; run <= n; run++ ) {
            *shown += RunThread( thread );
            if ( Threads( socket_ ) == 0 ) {
                return run;
            }
        }
        return -1;
    }
};

TEST_F( TerrainSpells, EachVolumeChangesExactlyTheCellsItSelects ) {
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    ASSERT_TRUE( CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) ).empty() );
    struct Case {
        const char *name;
        int32_t type;
        float rx, ry, rz;
        size_t cells;
        Cell inside, outside;
    } cases[] = {
        // Centred on cell (8, 8, 8): offsets of cell centres are whole numbers.
        { "sphere 1.5: the centre, 6 faces, 12 edges", EXPANSION_TYPE_SPHERICAL, 1.5f, 1.5f, 1.5f, 19, { 9, 9, 8 },
          { 9, 9, 9 } },
        { "box 1.5: 3 x 3 x 3", EXPANSION_TYPE_CUBIC, 1.5f, 1.5f, 1.5f, 27, { 9, 9, 9 }, { 10, 8, 8 } },
        { "cylinder 1.2 about z, 1.5 long: a plus sign on 3 layers", EXPANSION_TYPE_CYLINDRICAL, 1.2f, 1.2f, 1.5f, 15,
          { 8, 9, 7 }, { 9, 9, 8 } },
    };
    for ( const Case &c : cases ) {
        vm_thread_context_sentient_t *thread = Typed( "terrain volume( wood terrain )" );
        ASSERT_NE( nullptr, thread );
        AddVolume( thread, sky, 8.5f, 8.5f, 8.5f, c.type, 2, c.rx, c.ry, c.rz );
        std::string shown;
        EXPECT_EQ( 2, RunToEnd( thread, 5, &shown ) ) << c.name << ": fills on the first tick, ends on the second";
        EXPECT_EQ( "", shown ) << c.name;
        const std::set<Cell> filled = CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) );
        EXPECT_EQ( c.cells, filled.size() ) << c.name;
        EXPECT_EQ( 1u, filled.count( c.inside ) ) << c.name;
        EXPECT_EQ( 0u, filled.count( c.outside ) ) << c.name;
        // Emptied again for the next shape: empty terrain clears what it selects.
        vm_thread_context_sentient_t *clear = Typed( "terrain volume( empty terrain )" );
        ASSERT_NE( nullptr, clear );
        AddVolume( clear, sky, 8.5f, 8.5f, 8.5f, EXPANSION_TYPE_CUBIC, 2, 3.0f, 3.0f, 3.0f );
        RunToEnd( clear, 5, &shown );
        EXPECT_TRUE( CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) ).empty() ) << c.name;
    }
}

TEST_F( TerrainSpells, RefusalsAndElementsLeftAlone ) {
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    entity_t *body = Body( socket_ );
    body->spirit = 20000;
    // An empty selection ends at once and costs nothing.
    vm_thread_context_sentient_t *thread = Typed( "terrain volume( rock terrain )" );
    ASSERT_NE( nullptr, thread );
    std::string shown;
    EXPECT_EQ( 1, RunToEnd( thread, 3, &shown ) );
    EXPECT_EQ( 20000, body->spirit ) << "nothing to fill, nothing paid";
    // Water is not made yet.
    EXPECT_EQ( "Error in 'terrain volume': can not create water just yet.\nSpell stopped.\n",
               Spell( "terrain volume( water terrain )" ) );
    // A volume not in absolute coordinates is left as it is.
    thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, sky, 8.5f, 8.5f, 8.5f, EXPANSION_TYPE_CUBIC, 3, 1.5f, 1.5f, 1.5f );
    shown.clear();
    RunToEnd( thread, 3, &shown );
    EXPECT_TRUE( CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) ).empty() );
    // A single cell holding an entity is never filled.
    const neid_t box = SpawnIn( sky, 4, 3.5f, 3.2f, 3.5f );
    (void)box;
    thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, sky, 3.5f, 3.2f, 3.5f, EXPANSION_TYPE_NONE, 2, 0.0f, 0.0f, 0.0f );
    AddVolume( thread, sky, 12.5f, 12.5f, 12.5f, EXPANSION_TYPE_NONE, 2, 0.0f, 0.0f, 0.0f );
    shown.clear();
    RunToEnd( thread, 3, &shown );
    const std::set<Cell> filled = CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) );
    EXPECT_EQ( std::set<Cell>( { { 12, 12, 12 } } ), filled ) << "the free cell is filled, the box's is not";
}

// A filled volume passes over the cells a body stands in, as the single
// cell does, and fills the cells beside it.
TEST_F( TerrainSpells, AVolumeLeavesTheCellsOfABodyAlone ) {
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    SpawnIn( sky, 4, 6.5f, 3.2f, 6.5f );
    vm_thread_context_sentient_t *thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, sky, 6.5f, 3.5f, 6.5f, EXPANSION_TYPE_CUBIC, 2, 2.5f, 2.5f, 2.5f );
    std::string shown;
    RunToEnd( thread, 5, &shown );
    const std::set<Cell> filled = CellsHolding( sky, TerrainBlock( KIND_WOOD, 0, 0 ) );
    EXPECT_EQ( 0u, filled.count( { 6, 3, 6 } ) ) << "the body's cell was filled";
    EXPECT_EQ( 1u, filled.count( { 8, 3, 6 } ) ) << "a free cell beside it";
    EXPECT_EQ( 1u, filled.count( { 4, 1, 4 } ) ) << "a free corner cell";
}

// A body holds its cell whatever the cell is to become: a lone cell is not
// emptied under it, a surface of water does not flood it. The cells beside
// the body change as asked.
TEST_F( TerrainSpells, TheCellABodyStandsInKeepsItsTerrainWhateverItIsToBecome ) {
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    const uint32_t wood = TerrainBlock( KIND_WOOD, 0, 0 );
    const uint32_t air = TerrainBlock( TR_TERRAIN_AIR, 0, 0 );
    const uint32_t water = TerrainBlock( TR_TERRAIN_WATER, 0, 0 );
    struct Row {
        const char *name;
        const char *line;
        int32_t expansion;
        float radius;
        Cell body, beside;   // the body stands in the first; the second is free
        uint32_t was;        // both cells' word before the spell
        uint32_t beside_becomes;
    } rows[] = {
        { "a lone cell emptied under a box", "terrain volume( empty terrain )", EXPANSION_TYPE_NONE, 0.0f,
          { 3, 3, 3 }, { 12, 12, 12 }, wood, air },
        // Flat, centred on (8, 8, 8): the layers at and below it take the kind.
        { "a flat surface of water over a box", "terrain_surface( water terrain, flat, no orientation )",
          EXPANSION_TYPE_CUBIC, 1.5f, { 8, 7, 8 }, { 9, 7, 8 }, air, water },
    };
    for ( const Row &r : rows ) {
        const auto [ bi, bj, bk ] = r.body;
        const auto [ fi, fj, fk ] = r.beside;
        ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &sky->persistent ) );
        MARRAY_AT( &sky->persistent.block_array, uint32_t, bi + 16 * bj + 256 * bk ) = r.was;
        MARRAY_AT( &sky->persistent.block_array, uint32_t, fi + 16 * fj + 256 * fk ) = r.was;
        SpawnIn( sky, 4, (float)bi + 0.5f, (float)bj + 0.2f, (float)bk + 0.5f );
        vm_thread_context_sentient_t *thread = Typed( r.line );
        ASSERT_NE( nullptr, thread ) << r.name;
        if ( r.expansion == EXPANSION_TYPE_NONE ) {
            AddVolume( thread, sky, (float)bi + 0.5f, (float)bj + 0.2f, (float)bk + 0.5f, r.expansion, 2, 0.0f, 0.0f,
                       0.0f );
            AddVolume( thread, sky, (float)fi + 0.5f, (float)fj + 0.5f, (float)fk + 0.5f, r.expansion, 2, 0.0f, 0.0f,
                       0.0f );
        } else {
            AddVolume( thread, sky, 8.5f, 8.5f, 8.5f, r.expansion, 2, r.radius, r.radius, r.radius );
        }
        std::string shown;
        EXPECT_LT( 0, RunToEnd( thread, 5, &shown ) ) << r.name;
        EXPECT_EQ( "", shown ) << r.name;
        EXPECT_EQ( r.was, Block( sky, bi, bj, bk ) ) << r.name << ": the body's cell changed";
        EXPECT_EQ( r.beside_becomes, Block( sky, fi, fj, fk ) ) << r.name << ": the free cell";
    }
}

TEST_F( TerrainSpells, ALargeVolumeSpreadsOverTicksToTheSameCells ) {
    Chunk3d *spread = Sky( -1 );
    Chunk3d *at_once = Sky( 1 );
    ASSERT_NE( nullptr, spread );
    ASSERT_NE( nullptr, at_once );
    // One chunk's cells a tick: a sphere across the corner of 8 chunks takes
    // one tick per chunk of its range, then one to end.
    TerrainVolumeSetTickBudget( 4096 );
    vm_thread_context_sentient_t *thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, spread, 15.5f, 15.5f, 15.5f, EXPANSION_TYPE_SPHERICAL, 2, 3.0f, 3.0f, 3.0f );
    std::string shown;
    const int32_t runs = RunToEnd( thread, 20, &shown );
    EXPECT_EQ( 9, runs );
    EXPECT_EQ( 0, thread == nullptr ? 0 : 0 );
    TerrainVolumeSetTickBudget( 0 );
    thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, at_once, 15.5f, 15.5f, 15.5f, EXPANSION_TYPE_SPHERICAL, 2, 3.0f, 3.0f, 3.0f );
    EXPECT_EQ( 2, RunToEnd( thread, 20, &shown ) );
    EXPECT_EQ( "", shown );
    const uint32_t wood = TerrainBlock( KIND_WOOD, 0, 0 );
    EXPECT_FALSE( CellsHolding( spread, wood ).empty() );
    EXPECT_EQ( CellsHolding( at_once, wood ), CellsHolding( spread, wood ) );
}

// A fixed world: bodies standing about the sky chunk, some across chunk
// borders, and volumes over the 3 x 3 x 3 chunks around it. Every cell of
// those chunks ends as the shape and the bodies say: a cell inside the shape
// takes the kind unless a body would collide with it (asked cell by cell,
// the single cell's question), every other cell keeps its word. The tick's
// budget (whole, or a few chunks a tick) changes nothing.
TEST_F( TerrainSpells, AVolumeChangesTheCellsItsShapeAndTheBodiesLeave ) {
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    Chunk3d *west = Sky( -1 );
    ASSERT_NE( nullptr, west );
    SpawnIn( sky, 4, 8.5f, 8.2f, 8.5f );     // the middle
    SpawnIn( sky, 4, 0.3f, 5.2f, 8.5f );     // across the border with the west chunk
    SpawnIn( sky, 4, 15.8f, 0.2f, 15.6f );   // a corner, reaching three neighbours
    SpawnIn( west, 4, 14.6f, 11.2f, 3.5f );  // the west chunk's, reaching into the sky chunk
    SpawnIn( sky, 4, 8.5f, 8.2f, 28.0f );    // beyond the sky chunk, outside some shapes
    const uint32_t wood = TerrainBlock( KIND_WOOD, 0, 0 );
    const uint32_t air = TerrainBlock( TR_TERRAIN_AIR, 0, 0 );
    struct Case {
        const char *name;
        const char *line;
        int32_t type;
        float rx, ry, rz;
        int64_t budget;  // cells a tick, 0: the whole cap
    } cases[] = {
        // Centred on a cell's middle, the offsets of cell centres are whole
        // numbers; the radii keep every cell centre clear of the shape's edge.
        { "wood sphere 20.25", "terrain volume( wood terrain )", EXPANSION_TYPE_SPHERICAL, 20.25f, 20.25f, 20.25f, 0 },
        { "wood sphere 20.25, 5 chunks a tick", "terrain volume( wood terrain )", EXPANSION_TYPE_SPHERICAL, 20.25f,
          20.25f, 20.25f, 5 * 4096 },
        { "wood cylinder 10.25 by 17.5", "terrain volume( wood terrain )", EXPANSION_TYPE_CYLINDRICAL, 10.25f, 10.25f,
          17.5f, 0 },
        { "wood box 13.5 x 7.5 x 20.5", "terrain volume( wood terrain )", EXPANSION_TYPE_CUBIC, 13.5f, 7.5f, 20.5f, 0 },
        { "emptying sphere 20.25", "terrain volume( empty terrain )", EXPANSION_TYPE_SPHERICAL, 20.25f, 20.25f,
          20.25f, 0 },
    };
    for ( const Case &c : cases ) {
        const uint32_t word = std::string( c.line ).find( "wood" ) != std::string::npos ? wood : air;
        // Each cell's word before and after, worked out ahead.
        std::vector<Chunk3d *> chunks;
        std::vector<std::vector<uint32_t>> before;
        std::vector<std::vector<uint32_t>> expected;
        int32_t inside_cells = 0;
        int32_t held_cells = 0;
        for ( int32_t dz = -1; dz <= 1; dz++ ) {
            for ( int32_t dy = -1; dy <= 1; dy++ ) {
                for ( int32_t dx = -1; dx <= 1; dx++ ) {
                    ucid_t ucid = sky->ucid;
                    ucid.cx += dx, ucid.cy += dy, ucid.cz += dz;
                    Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &ucid );
                    ASSERT_NE( nullptr, chunk ) << dx << ", " << dy << ", " << dz;
                    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
                    ServerGetNeighbourhoodByUcid( &ucid, neighbourhood );
                    chunks.push_back( chunk );
                    before.emplace_back();
                    expected.emplace_back();
                    for ( int32_t cell = 0; cell < 4096; cell++ ) {
                        const int32_t i = cell & 15, j = ( cell >> 4 ) & 15, k = cell >> 8;
                        const int64_t x = i + 16 * dx - 8, y = j + 16 * dy - 8, z = k + 16 * dz - 8;
                        const double rx = c.rx, ry = c.ry, rz = c.rz;
                        bool inside = false;
                        if ( c.type == EXPANSION_TYPE_SPHERICAL ) {
                            inside = (double)( x * x + y * y + z * z ) < rx * rx;
                        } else if ( c.type == EXPANSION_TYPE_CYLINDRICAL ) {
                            inside = (double)( x * x + y * y ) < rx * rx && (double)std::abs( z ) < rz;
                        } else {
                            inside = (double)std::abs( x ) < rx && (double)std::abs( y ) < ry &&
                                     (double)std::abs( z ) < rz;
                        }
                        const uint32_t now = Block( chunk, i, j, k );
                        before.back().push_back( now );
                        const bool held = inside && word != air &&
                                          BlockIsOccupiedByEntity( neighbourhood, i + 16, j + 16, k + 16, (int32_t)word );
                        inside_cells += inside ? 1 : 0;
                        held_cells += held ? 1 : 0;
                        expected.back().push_back( inside && !held ? word : now );
                    }
                }
            }
        }
        if ( word != air ) {
            EXPECT_GE( held_cells, 5 ) << c.name << ": the bodies hold cells inside the shape";
        }
        EXPECT_GT( inside_cells - held_cells, 1000 ) << c.name;
        TerrainVolumeSetTickBudget( c.budget );
        vm_thread_context_sentient_t *thread = Typed( c.line );
        ASSERT_NE( nullptr, thread );
        AddVolume( thread, sky, 8.5f, 8.5f, 8.5f, c.type, 2, c.rx, c.ry, c.rz );
        std::string shown;
        EXPECT_LT( 0, RunToEnd( thread, 40, &shown ) ) << c.name;
        EXPECT_EQ( "", shown ) << c.name;
        TerrainVolumeSetTickBudget( 0 );
        for ( size_t n = 0; n < chunks.size(); n++ ) {
            int32_t wrong = 0;
            for ( int32_t cell = 0; cell < 4096; cell++ ) {
                const uint32_t now = MARRAY_AT( &chunks[ n ]->persistent.block_array, uint32_t, cell );
                if ( now != expected[ n ][ cell ] && wrong++ < 3 ) {
                    ADD_FAILURE() << c.name << ": chunk " << n << " cell " << ( cell & 15 ) << ", "
                                  << ( ( cell >> 4 ) & 15 ) << ", " << ( cell >> 8 ) << " holds " << now
                                  << ", expected " << expected[ n ][ cell ];
                }
                // Back as it was for the next case.
                if ( now != before[ n ][ cell ] ) {
                    ASSERT_NE( nullptr, PersistentData3dBlocksForWrite( &chunks[ n ]->persistent ) );
                    MARRAY_AT( &chunks[ n ]->persistent.block_array, uint32_t, cell ) = before[ n ][ cell ];
                }
            }
        }
    }
}

TEST_F( TerrainSpells, SurfaceSlopesFollowTheOrientation ) {
    struct Case {
        int32_t surface, orientation, x, y, z;
        int32_t form, kind;
    } cases[] = {
        { 1, 2, 0, 1, 0, 0, 1 },    // flat: above 0 is empty
        { 1, 2, 5, 0, 0, 0, 3 },    // flat: at 0 the terrain
        { 3, 2, 1, 1, 0, 10, 3 },   // slope x rising: on the surface
        { 3, 2, 0, 1, 0, 0, 1 },    // below the line: empty
        { 3, 2, 2, 1, 0, 0, 3 },    // past it: full
        { 3, 3, -1, 1, 0, 11, 3 },  // x falling mirrors it
        { 3, 5, 0, 2, -2, 13, 3 },  // z falling
        { 2, 4, 0, 1, 2, 4, 3 },    // half slope z rising, lower part
        { 2, 4, 0, 1, 3, 8, 3 },    // upper part
        { 2, 4, 0, 1, 1, 0, 1 },    // h < 2Y: empty
        { 4, 2, 1, 2, 0, 14, 3 },   // double slope lower
        { 4, 2, 1, 3, 0, 44, 3 },   // upper
        { 4, 3, -1, 3, 0, 42, 3 },
        { 4, 5, 0, 3, -1, 43, 3 },
        { 4, 4, 1, 3, 1, 45, 3 },
        { 4, 2, 1, 4, 0, 0, 1 },    // above: empty
        { 2, 1, 9, 1, 9, 0, 1 },    // no orientation acts as flat
    };
    for ( const Case &c : cases ) {
        int32_t form = -1;
        int32_t kind = -1;
        get_slope( 3, c.surface, c.orientation, c.x, c.y, c.z, &form, &kind );
        EXPECT_EQ( c.form, form ) << c.surface << "/" << c.orientation << " at " << c.x << ", " << c.y << ", " << c.z;
        EXPECT_EQ( c.kind, kind ) << c.surface << "/" << c.orientation << " at " << c.x << ", " << c.y << ", " << c.z;
    }
    // Through a spell: a flat surface of rock in the sky keeps only the lower half.
    Chunk3d *sky = Sky();
    ASSERT_NE( nullptr, sky );
    vm_thread_context_sentient_t *thread = Typed( "terrain_surface( rock terrain, flat, no orientation )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, sky, 8.5f, 8.5f, 8.5f, EXPANSION_TYPE_CUBIC, 2, 1.5f, 1.5f, 1.5f );
    EXPECT_EQ( "", RunThread( thread ) );
    const std::set<Cell> rock = CellsHolding( sky, TerrainBlock( 3, 0, 0 ) );
    EXPECT_EQ( 18u, rock.size() ) << "two layers of 3 x 3";
    EXPECT_EQ( 0u, rock.count( { 8, 9, 8 } ) );
    EXPECT_EQ( 1u, rock.count( { 8, 7, 8 } ) );
    server.settings.debug_instructions = false;
    EXPECT_EQ( "Error in 'terrain_surface': debug instructions are disabled.\nSpell stopped.\n",
               Spell( "terrain_surface( rock terrain, flat, no orientation )" ) );
}

// The scrolls a player finds shape the terrain in front of their caster:
// the stone bridge lays a 3 x 3 slab of rock ahead and below the eyes, the
// empty sphere hollows a ball out of what stands ahead.
TEST_F( TerrainSpells, TheShippedScrollsShapeTheTerrainInFrontOfTheCaster ) {
    Body( socket_ )->spirit = 20000;
    const uint32_t rock = TerrainBlock( TR_TERRAIN_ROCK, 0, 0 );
    const size_t rock_before = AroundHolding( rock );
    const std::string bridge = ScrollBody( "stone bridge" );
    vm_thread_context_sentient_t *thread = Typed( bridge.c_str() );
    ASSERT_NE( nullptr, thread );
    std::string shown;
    EXPECT_NE( -1, RunToEnd( thread, 10, &shown ) );
    EXPECT_EQ( "", shown );
    const size_t rock_after = AroundHolding( rock );
    EXPECT_GT( rock_after, rock_before ) << "the bridge laid no rock";
    EXPECT_LE( rock_after, rock_before + 9 ) << "more than a 3 x 3 slab";

    // A block of wood around the caster's head, then the sphere hollows part of it.
    const uint32_t wood = TerrainBlock( KIND_WOOD, 0, 0 );
    const entity_t *caster = E( Caster() );
    thread = Typed( "terrain volume( wood terrain )" );
    ASSERT_NE( nullptr, thread );
    AddVolume( thread, Caster().chunk, caster->position[ 0 ], caster->position[ 1 ] + 1.5f, caster->position[ 2 ],
               EXPANSION_TYPE_CUBIC, 2, 7.0f, 3.0f, 7.0f );
    RunToEnd( thread, 10, &shown );
    const size_t wood_before = AroundHolding( wood );
    ASSERT_GT( wood_before, 100u );
    const std::string sphere = ScrollBody( "empty sphere" );
    thread = Typed( sphere.c_str() );
    ASSERT_NE( nullptr, thread );
    EXPECT_NE( -1, RunToEnd( thread, 10, &shown ) );
    EXPECT_EQ( "", shown );
    const size_t wood_after = AroundHolding( wood );
    EXPECT_LT( wood_after, wood_before ) << "the sphere hollowed nothing";
    // A ball of radius 2 holds at most 33 cell centres.
    EXPECT_GE( wood_after + 33, wood_before );
}

}  // namespace
