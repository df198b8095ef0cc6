// Chunk meshes on the mesh builder's side: which chunks a pass rebuilds and
// what their containers get, which level draws each visible cell, where the
// drawn chunks land in the mega set, and the hand-over of the two sets to
// the main thread (with a merge that does not fit). The window is made
// directly, with its centres and containers set by hand; one case uploads
// the drawn set on the virtual display.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_draw_entities.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_vm_client.h"
#include "cs_cube_manipulation.h"
#include "cs_process.h"
#include "cs_terrain.h"
#include "test_gal_layer_support.h"
#include "test_gal_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

// A cell of one level's visible window, with i, j and k counted from 0 across the visible width.
// Equality compares all four fields, which is what std::find in the checks and std::remove in
// Without rely on.
struct Cell {
    int32_t level, i, j, k;
    bool operator==( const Cell &o ) const { return level == o.level && i == o.i && j == o.j && k == o.k; }
};

// The 2 x 2 x 2 cells of a level from (lo, lo, lo).
std::vector<Cell> Cube( int32_t level, int32_t lo ) {
    // The loops run k outermost and i innermost, so the cells come out with x changing fastest.
    // For example, Cube( 0, 1 ) starts (0,1,1,1), (0,2,1,1), (0,1,2,1) and ends at (0,2,2,2).
    std::vector<Cell> cells;
    for ( int32_t k = lo; k < lo + 2; k++ )
        for ( int32_t j = lo; j < lo + 2; j++ )
            for ( int32_t i = lo; i < lo + 2; i++ ) cells.push_back( { level, i, j, k } );
    return cells;
}

std::vector<Cell> Without( std::vector<Cell> cells, const Cell &gone ) {
    // Erase-remove drops every copy equal to gone. A cell that is not in the list leaves it
    // unchanged.
    cells.erase( std::remove( cells.begin(), cells.end(), gone ), cells.end() );
    return cells;
}

std::vector<Cell> Join( std::vector<Cell> a, const std::vector<Cell> &b ) {
    // Appends b after a and keeps any duplicates, so a cell listed in both ends up in the result
    // twice.
    a.insert( a.end(), b.begin(), b.end() );
    return a;
}

int32_t Block( int32_t material, int32_t form = FORM_FULL_CUBE, int32_t complement = 0 ) {
    // Packs the material into the low byte, the form from bit 8 and the complement from bit 16.
    // With the defaults, Block( m ) is m | FORM_FULL_CUBE << 8. The fields only stay apart while
    // material and form each fit in eight bits.
    return material | ( form << 8 ) | ( complement << 16 );
}

// Merge stand-in: the nth call from now fails, the others merge.
int32_t merge_calls = 0;
int32_t merge_fail_at = -1;
// Counts every call. The call whose count equals merge_fail_at returns 1 without merging, and
// every other call goes to GalMergeToc. The tests zero merge_calls before setting merge_fail_at,
// so a value n means the nth call from then on.
int32_t FailingMerge( toc_t *destination, const toc_t *source, int32_t dx, int32_t dy, int32_t dz ) {
    if ( ++merge_calls == merge_fail_at ) {
        return 1;
    }
    return GalMergeToc( destination, source, dx, dy, dz );
}

// Rebuild seam: the slots in the order their rebuilds began, and a slot
// whose word the "main thread" marks while it is built.
std::vector<int32_t> rebuilt;
// -1 matches no slot. The first matching slot resets this to -1, so the mark is made at most once.
int32_t mark_during_rebuild = -1;
// Installed as chunk_rebuild_started in SetUp, so it runs as each rebuild begins. For the chosen
// slot it ORs CHUNK_DIRTY_STABLE_ENTITIES into the status word while that slot's rebuild is in
// progress, as a concurrent writer would.
void RecordRebuild( int32_t slot ) {
    rebuilt.push_back( slot );
    if ( slot == mark_during_rebuild ) {
        ClientWorldStatusOr( &client_world, slot, CHUNK_DIRTY_STABLE_ENTITIES );
        mark_during_rebuild = -1;
    }
}

class ChunkMeshes : public ::testing::Test {
  protected:
    // Runs once for the whole suite. The cube definitions made here are shared by every test and
    // destroyed only in TearDownTestSuite.
    static void SetUpTestSuite() {
        TestCoreUp();
        MArrayInit( &app.blocks );
        ASSERT_EQ( SUCCESS, CubeDefsCreate() );
    }
    static void TearDownTestSuite() { CubeDefsDestroy(); }

    void SetUp() override {
        // Material k's three sub-textures: 100 + k.
        MArrayCreate( &client.textures_terrain, 12, NULL );
        // One entry per terrain material, from TR_TERRAIN_MIN to TR_TERRAIN_MAX. Each entry holds
        // the same id three times, so a test can tell a material's quads apart by its 100-based
        // id.
        for ( int32_t material = TR_TERRAIN_MIN; material <= TR_TERRAIN_MAX; material++ ) {
            const int32_t entry[ 3 ] = { 100 + material, 100 + material, 100 + material };
            ASSERT_EQ( SUCCESS, MArrayAppend( &client.textures_terrain, entry ) );
        }
        ClientWorldInit( &client_world );
        Settings( 0, 6, false );
        // Resets the failure and rebuild hooks for each test, so a case that arms them cannot
        // affect the next test.
        merge_calls = 0;
        merge_fail_at = -1;
        rebuilt.clear();
        mark_during_rebuild = -1;
        chunk_rebuild_started = RecordRebuild;
    }

    // The log is closed before the world is destroyed. The merge hook goes back to GalMergeToc and
    // the rebuild hook is removed, so a test that swaps them leaves nothing behind.
    void TearDown() override {
        CloseLog();
        ClientWorldDestroy( &client_world );
        MArrayDestroy( &client.textures_terrain );
        MArrayInit( &client.textures_terrain );
        mega_merge_toc = GalMergeToc;
        chunk_rebuild_started = nullptr;
        Settings( 0, 6, false );
    }

    // The mipmap bounds and the override (off, or the level-0 cell at the
    // centre alone), published as the frame publishes them.
    static void Settings( int32_t mipmap_min, int32_t mipmap_max, bool centre_only ) {
        // Writes the mipmap bounds and the override into the client settings, then publishes them
        // so the worker-side functions under test read the new values.
        client.mipmap_min = mipmap_min;
        client.mipmap_max = mipmap_max;
        // For each axis a, entries 2a and 2a+1 become (0, 0) when centre_only is set and (0, -1)
        // otherwise. The override test shows the first pair leaving only the level-0 centre cell
        // drawn.
        for ( int32_t a = 0; a < 3; a++ ) {
            client.visible_chunk_override[ 2 * a ] = 0;
            client.visible_chunk_override[ 2 * a + 1 ] = centre_only ? 0 : -1;
        }
        ClientPublishWorkerSettings();
    }

    // A window of the given radius and hysteresis; level-0 centre x0 (y and z
    // 0), level offsets (window entries 1..6) x1 on x, 0 elsewhere.
    static void Window( int32_t radius, int32_t hysteresis, int32_t x0 = 0, int32_t x1 = 0 ) {
        // The same hysteresis and radius are used on all three axes. Every test that reads slots,
        // maps or bounds must call this first.
        const int32_t h[ 3 ] = { hysteresis, hysteresis, hysteresis };
        const int32_t r[ 3 ] = { radius, radius, radius };
        ASSERT_EQ( SUCCESS, ClientWorldChunksCreate( &client_world, h, r ) );
        // Clears every centre entry, then sets only the x entries: level 0 to x0 and levels 1
        // through CLIENT_WINDOW_LEVELS - 1 to x1. ClientWorldBoundsUpdate then derives each
        // level's bounds from these values.
        client_world.worker_centre = window_centre_t{};
        client_world.worker_centre.c[ 0 ][ 0 ] = x0;
        for ( int32_t m = 1; m < CLIENT_WINDOW_LEVELS; m++ ) {
            client_world.worker_centre.c[ 0 ][ m ] = x1;
        }
        ClientWorldBoundsUpdate( &client_world );
    }

    // The visible width on one axis. With Window( 1, 1 ) this is 3, which matches the 0..2 loops;
    // with radius 3 it is 7.
    static int32_t W() { return 2 * client_world.visible_terrain[ 0 ] + 1; }
    static int32_t GridSlot( int32_t level, int32_t x, int32_t y, int32_t z ) {
        const int32_t *t = client_world.total;
        // Grid coordinates include the margin and run from 0 to total - 1. The index is x +
        // total_x * ( y + total_y * z ), so x varies fastest, just as the rebuild tests expect in
        // their ordering.
        return MARRAY_AT( &client_world.worker_grids[ level ], int32_t, x + t[ 0 ] * ( y + t[ 1 ] * z ) );
    }
    static int32_t Slot( const Cell &c ) {
        // Moves visible coordinates into grid coordinates by adding the hysteresis. With
        // hysteresis 1, visible cell 0 is grid cell 1, and grid cells 0 and 4 form the margin.
        const int32_t h = client_world.send_hysteresis[ 0 ];
        return GridSlot( c.level, c.i + h, c.j + h, c.k + h );
    }
    static toc_t *Toc( int32_t slot, int32_t which ) {
        // Each slot has two containers, at 2 * slot and 2 * slot + 1. Quads fills index 0, the
        // terrain one. A draw-map entry of 2 * slot therefore points at the slot's first
        // container.
        return &MARRAY_AT( &client_chunk_tocs, toc_t, 2 * slot + which );
    }
    static int32_t Entry( const Cell &c ) {
        // The draw map is indexed by visible coordinates, with no hysteresis shift, as i + W * ( j
        // + W * k ). The tests expect either 2 * Slot( c ) or -1 here.
        return MARRAY_AT( &client_world.draw_validity_maps[ c.level ], int32_t, c.i + W() * ( c.j + W() * c.k ) );
    }
    static void SetValid( const Cell &c, int32_t valid = 1 ) {
        Toc( Slot( c ), 0 )->valid_toc = valid;
        Toc( Slot( c ), 1 )->valid_toc = valid;
    }
    // One unit quad at the chunk's origin in each given texture, in order,
    // into the cell's terrain container, both containers valid.
    static void Quads( const Cell &c, const std::vector<int32_t> &textures ) {
        toc_t *toc = Toc( Slot( c ), 0 );
        for ( int32_t texture : textures ) {
            ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( toc, texture ) );
            ASSERT_EQ( SUCCESS, GalAddQuadTxt( toc, 0, 1, 0, 0, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
        }
        SetValid( c );
    }
    // A slot's blocks all one value, and its word.
    static void Fill( int32_t slot, int32_t value, int32_t word ) {
        // Writes all CLIENT_CHUNK_BLOCKS entries, then overwrites the status word rather than
        // ORing into it, so any earlier marks on that slot are lost.
        int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
        std::fill( blocks, blocks + CLIENT_CHUNK_BLOCKS, value );
        ClientWorldStatusSet( &client_world, slot, word );
    }
    static int32_t Vertices( const toc_t *toc ) {
        int32_t n = 0;
        // Sums the vertex counts of every part. A container with no parts gives 0.
        for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) n += TptVertexCount( &MARRAY_AT( &toc->tpts, tpt_t, p ) );
        return n;
    }
    static float MinX( const toc_t *toc ) {
        // Starts at 1e30 so that any vertex lowers it. A container with no vertices returns 1e30.
        float x = 1e30f;
        for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
            const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
            for ( int32_t v = 0; v < TptVertexCount( tpt ); v++ ) x = std::min( x, TptVertex( tpt, v )->position.x );
        }
        return x;
    }
    static float MinY( const toc_t *toc ) {
        float y = 1e30f;
        // Reads part 0 only, so the container must have at least one part. The test asserts four
        // vertices before calling this.
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, 0 );
        for ( int32_t v = 0; v < TptVertexCount( tpt ); v++ ) y = std::min( y, TptVertex( tpt, v )->position.y );
        return y;
    }

    void OpenLog() {
        log_path_ = TestTempDir() + "/client.log";
        // The log goes to a file in the test's temporary directory. TearDown closes it through
        // CloseLog even if the test fails.
        client.log_file = fopen( log_path_.c_str(), "w" );
        ASSERT_NE( nullptr, client.log_file );
    }
    std::string Log() {
        // Flushes first so that buffered lines reach the file. The result is everything written
        // since OpenLog, which is why later checks compare against doubled lines.
        fflush( client.log_file );
        return TestReadFile( log_path_ );
    }
    void CloseLog() {
        if ( client.log_file != nullptr ) {
            fclose( client.log_file );
            client.log_file = nullptr;
        }
    }
    std::string log_path_;
};

// --- Which level draws where ------------------------------------------------------
//
// Visible size 1 and hysteresis 1 with every window entry 0: level L's span
// starts at -2^L, so only the centre cell (1, 1, 1) of levels 1 to 6 has its
// eight finer cells, (1..2)^3, inside the finer window, and a finer cell i
// lies under coarse cell (1 + i) >> 1.

TEST_F( ChunkMeshes, EachVisibleCellIsDrawnByTheLevelTheRulesChoose ) {
    // One scenario. valid lists the cells whose containers are marked valid, and drawn lists the
    // cells whose map entry must point at their own slot; every other cell must be -1.
    struct case_t {
        const char *name;
        std::vector<Cell> valid;
        std::vector<Cell> drawn;
    };
    std::vector<Cell> all_level_0;
    for ( int32_t k = 0; k < 3; k++ )
        for ( int32_t j = 0; j < 3; j++ )
            for ( int32_t i = 0; i < 3; i++ ) all_level_0.push_back( { 0, i, j, k } );
    // Level-1 cell (0,1,1) covers the level-0 cells with i 0 and j, k in 1..2, since (1 + i) >> 1
    // is 0 only for i = 0. Drawing it hides those four. Level-1 cell (2,1,1) covers finer i 3 and
    // 4, which lie outside the window, so it hides nothing.
    std::vector<Cell> row_e_drawn = { { 1, 0, 1, 1 }, { 1, 2, 1, 1 } };
    for ( const Cell &c : all_level_0 ) {
        if ( !( c.i == 0 && c.j >= 1 && c.k >= 1 ) ) row_e_drawn.push_back( c );
    }
    // In the last layered case, all eight level-1 cells are valid, so level 2 gives way to them.
    // Then level-1 cell (1,1,1) gives way to its eight valid level-0 cells, leaving seven level-1
    // cells and eight level-0 cells drawn.
    const case_t cases[] = {
        { "eight valid finer chunks: the coarse one gives way to them", Join( { { 1, 1, 1, 1 } }, Cube( 0, 1 ) ),
          Cube( 0, 1 ) },
        { "seven valid: the coarse chunk stays and hides all eight, the valid ones too",
          Join( { { 1, 1, 1, 1 } }, Without( Cube( 0, 1 ), { 0, 2, 2, 2 } ) ), { { 1, 1, 1, 1 } } },
        { "the coarse chunk invalid: its valid finer chunks drawn, the invalid one a hole",
          Without( Cube( 0, 1 ), { 0, 2, 2, 2 } ), Without( Cube( 0, 1 ), { 0, 2, 2, 2 } ) },
        { "two levels: level 2 drawn over an invalid level-1 cell, a hidden level-1 chunk's eight level-0 drawn",
          Join( Join( { { 2, 1, 1, 1 } }, Without( Cube( 1, 1 ), { 1, 2, 2, 2 } ) ), Cube( 0, 1 ) ),
          Join( { { 2, 1, 1, 1 } }, Cube( 0, 1 ) ) },
        { "a coarse cell whose finer cells reach past the finer window is never hidden",
          Join( { { 1, 0, 1, 1 }, { 1, 2, 1, 1 } }, all_level_0 ), row_e_drawn },
        { "each level tested against the finer level before it changes: eight valid level-1 chunks hide level 2 "
          "although one of them gives way to level 0",
          Join( Join( { { 2, 1, 1, 1 } }, Cube( 1, 1 ) ), Cube( 0, 1 ) ),
          Join( Without( Cube( 1, 1 ), { 1, 1, 1, 1 } ), Cube( 0, 1 ) ) },
        { "nothing valid: nothing drawn", {}, {} },
    };
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        // Every case begins with every container invalid, so nothing from an earlier case can make
        // a cell drawn.
        for ( int32_t s = 0; s < client_world.slot_count; s++ ) {
            Toc( s, 0 )->valid_toc = 0;
            Toc( s, 1 )->valid_toc = 0;
        }
        for ( const Cell &cell : c.valid ) SetValid( cell );
        // The override pass runs on the map that the compute pass has just written. The checks
        // read the combined result.
        ComputeDrawValidityMap();
        OverrideDrawValidityMap();
        for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS; level++ )
            for ( int32_t k = 0; k < 3; k++ )
                for ( int32_t j = 0; j < 3; j++ )
                    for ( int32_t i = 0; i < 3; i++ ) {
                        const Cell cell{ level, i, j, k };
                        const bool drawn = std::find( c.drawn.begin(), c.drawn.end(), cell ) != c.drawn.end();
                        // Checks every cell of all seven levels, not just the expected ones, so an
                        // extra drawn cell fails the case as surely as a missing one.
                        EXPECT_EQ( drawn ? 2 * Slot( cell ) : -1, Entry( cell ) )
                            << "level " << level << " cell " << i << " " << j << " " << k;
                    }
    }
}

TEST_F( ChunkMeshes, TheOverrideKeepsTheCentreLevelZeroChunkAlone ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    // Every container is valid, so without the override the normal rules would draw cells on
    // several levels.
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) {
        Toc( s, 0 )->valid_toc = 1;
        Toc( s, 1 )->valid_toc = 1;
    }
    Settings( 0, 6, true );
    for ( const bool centre_valid : { true, false } ) {
        SCOPED_TRACE( centre_valid ? "centre valid" : "centre invalid" );
        SetValid( { 0, 1, 1, 1 }, centre_valid ? 1 : 0 );
        ComputeDrawValidityMap();
        OverrideDrawValidityMap();
        int32_t drawn = 0;
        for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS; level++ )
            for ( int32_t k = 0; k < 3; k++ )
                for ( int32_t j = 0; j < 3; j++ )
                    for ( int32_t i = 0; i < 3; i++ ) drawn += Entry( { level, i, j, k } ) != -1;
        // With the centre invalid, no cell is drawn at all. The override does not fall back to a
        // coarser level.
        EXPECT_EQ( centre_valid ? 1 : 0, drawn );
        EXPECT_EQ( centre_valid ? 2 * Slot( { 0, 1, 1, 1 } ) : -1, Entry( { 0, 1, 1, 1 } ) );
    }
}

TEST_F( ChunkMeshes, ACoarserCellOutsideItsWindowIsABrokenInvariant ) {
    // The threadsafe style re-runs the test binary for the death statement, which gtest advises
    // when other threads may be running.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    // Level 1's span far from level 0's: level-0 cell 0 lies under no
    // visible level-1 cell.
    client_world.bounds[ 1 ].min[ 0 ] = 40;
    EXPECT_DEATH( FindCoarserIndex( 0, 0, 1, 1 ), "cxm >= 0 && cxm < x_size" );
}

// --- Where the drawn chunks land ----------------------------------------------------
//
// The server's sizes: radius 3, hysteresis 1 (7 visible cells, 9 per level).

TEST_F( ChunkMeshes, ADrawnChunkLandsAtItsCellsBlockOffset ) {
    struct case_t {
        const char *name;
        int32_t x0, x1;
        Cell cell;
        int32_t span_min;
        float x, y;
    };
    const case_t cases[] = {
        // 16 x (7 + 3 + 3); y: 16 x (-3 + 3 + 3)
        { "level 0's centre with the window at x 10", 10, 0, { 0, 3, 3, 3 }, 7, 208.0f, 48.0f },
        // start 10, span 0 + 10 - 6 = 4; x 16 x (0 + 4 + 3); y span -6: 16 x (6 - 6 + 3)
        { "level 1, entries (10, 0)", 10, 0, { 1, 0, 3, 3 }, 4, 112.0f, 48.0f },
        // start 8, span 1 + 8 - 6 = 3; x 16 x (0 + 3 + 3)
        { "level 1, entries (10, 1)", 10, 1, { 1, 0, 3, 3 }, 3, 96.0f, 48.0f },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_NO_FATAL_FAILURE( Window( 3, 1, c.x0, c.x1 ) );
        // Window's centre entries alone fix the span minimum that the expected position is built
        // from.
        EXPECT_EQ( c.span_min, client_world.bounds[ c.cell.level ].min[ 0 ] );
        ASSERT_NO_FATAL_FAILURE( Quads( c.cell, { 104 } ) );
        ComputeDrawValidityMap();
        TestToc mega;
        // Built straight from the computed map without the override pass. Only one cell is valid,
        // so the set holds that one quad.
        ASSERT_EQ( SUCCESS, BuildMegaToc( &mega, MEGA_TOC_TERRAIN ) );
        EXPECT_EQ( 1, mega.toc.valid_toc );
        ASSERT_EQ( 4, Vertices( &mega.toc ) );
        EXPECT_EQ( c.x, MinX( &mega.toc ) );
        EXPECT_EQ( c.y, MinY( &mega.toc ) );
        // Each case calls Window again, so the previous window is destroyed first.
        ClientWorldDestroy( &client_world );
    }
}

TEST_F( ChunkMeshes, TheMipmapBoundsChooseTheMergedLevelsNotTheMaps ) {
    struct case_t {
        const char *name;
        int32_t mipmap_min, mipmap_max;
        int32_t vertices;
    };
    // Level 1's centre drawn over seven valid level-0 chunks, hidden.
    const case_t cases[] = {
        { "both 0: the level-0 chunks under the drawn level-1 chunk stay holes", 0, 0, 0 },
        { "0 to 1: the level-1 chunk alone", 0, 1, 4 },
        { "min above max: nothing", 2, 1, 0 },
    };
    // Level-1 centre cell (1,1,1) gets id 104 and seven of its eight level-0 cells get 103. The
    // map therefore draws the level-1 chunk and leaves the seven level-0 chunks hidden.
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    ASSERT_NO_FATAL_FAILURE( Quads( { 1, 1, 1, 1 }, { 104 } ) );
    for ( const Cell &c : Without( Cube( 0, 1 ), { 0, 2, 2, 2 } ) ) ASSERT_NO_FATAL_FAILURE( Quads( c, { 103 } ) );
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        Settings( c.mipmap_min, c.mipmap_max, false );
        // Cleared so that the check below sees the flag set by this case's build and not by an
        // earlier one.
        client_world.mega_ready = 0;
        ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
        EXPECT_EQ( 1, client_world.mega_ready );
        // Both containers of the back set are marked valid even when no level is merged and they
        // stay empty.
        for ( const toc_t &mega : client_world.mega_tocs[ client_world.mega_back_index ] ) {
            EXPECT_EQ( 1, mega.valid_toc );
        }
        // Index 0 of the set is the terrain container. The bounds only filter which levels are
        // merged, so with level 1 excluded the hidden level-0 chunks do not take its place.
        EXPECT_EQ( c.vertices, Vertices( &client_world.mega_tocs[ client_world.mega_back_index ][ 0 ] ) );
        EXPECT_EQ( 0, Vertices( &client_world.mega_tocs[ client_world.mega_back_index ][ 1 ] ) );
    }
}

TEST_F( ChunkMeshes, TheSetsPartsFollowTheFirstUseOfTheirTextures ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    // Cell (0, 0, 0) comes first in map order.
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 0, 0, 0 }, { 105, 103 } ) );
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 2, 0, 0 }, { 104, 103 } ) );
    ComputeDrawValidityMap();
    TestToc mega;
    ASSERT_EQ( SUCCESS, BuildMegaToc( &mega, MEGA_TOC_TERRAIN ) );
    ASSERT_EQ( 3, mega.Parts() );
    EXPECT_EQ( 105, mega.Part( 0 )->texture_id );
    EXPECT_EQ( 103, mega.Part( 1 )->texture_id );
    EXPECT_EQ( 104, mega.Part( 2 )->texture_id );
    EXPECT_EQ( 8, TptVertexCount( mega.Part( 1 ) ) ) << "103 from both chunks";
}

// --- Hand-over --------------------------------------------------------------------

TEST_F( ChunkMeshes, TwoBuildsBeforeASwapFillTheSameBackSet ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 0, 0, 0 }, { 104 } ) );
    // The first build fills back set 0. The second pass, run before any swap, rebuilds that same
    // set from both valid chunks.
    ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 2, 0, 0 }, { 104 } ) );
    ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
    EXPECT_EQ( 0, client_world.mega_back_index );
    EXPECT_EQ( 1, client_world.mega_ready );
    EXPECT_EQ( 8, Vertices( &client_world.mega_tocs[ 0 ][ 0 ] ) ) << "the second build";
    EXPECT_EQ( 0, client_world.mega_tocs[ 1 ][ 0 ].tpts.nb_elements ) << "the drawn set untouched";
    // A swap makes the built set the drawn one, moves the back index to 1 and clears the ready
    // flag. A second swap then finds nothing ready.
    EXPECT_TRUE( MegaTocsSwap() );
    EXPECT_EQ( 1, client_world.mega_back_index );
    EXPECT_EQ( 0, client_world.mega_ready );
    EXPECT_FALSE( MegaTocsSwap() ) << "one swap per build";
    EXPECT_EQ( 1, client_world.mega_back_index );
}

TEST_F( ChunkMeshes, AMergeThatDoesNotFitKeepsTheDrawnSetAndIsRetried ) {
    ASSERT_NO_FATAL_FAILURE( OpenLog() );
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 0, 0, 0 }, { 104 } ) );
    ASSERT_NO_FATAL_FAILURE( Quads( { 0, 2, 0, 0 }, { 104 } ) );
    ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
    // The build fills set 0, and the swap makes it the drawn set, leaving set 1 as the back set
    // for the passes below.
    ASSERT_TRUE( MegaTocsSwap() );  // set 0 drawn, 1 the back
    mega_merge_toc = FailingMerge;
    const std::string line = MEGA_MERGE_FAILURE_LOG_FORMAT;
    // Per pass: terrain merges 1 and 2, water 3 and 4.
    for ( const int32_t fail_at : { 2, 3 } ) {
        SCOPED_TRACE( fail_at );
        merge_calls = 0;
        merge_fail_at = fail_at;
        EXPECT_EQ( SUCCESS, UpdateMegaTocs() ) << "the builder goes on";
        EXPECT_EQ( 0, client_world.mega_ready );
        EXPECT_EQ( 1, client_world.mega_back_index );
        EXPECT_EQ( 8, Vertices( &client_world.mega_tocs[ 0 ][ 0 ] ) ) << "the drawn set untouched";
        EXPECT_FALSE( MegaTocsSwap() );
        // The second failing pass adds nothing to the log, because one line covers an unbroken run
        // of failures.
        EXPECT_EQ( line, Log() ) << "one line for the run of failures";
    }
    merge_fail_at = -1;
    ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
    EXPECT_EQ( 1, client_world.mega_ready ) << "the next pass builds";
    // Once merges succeed, the back set is built with both chunks and marked ready.
    EXPECT_EQ( 8, Vertices( &client_world.mega_tocs[ 1 ][ 0 ] ) );
    merge_calls = 0;
    // A failure after a successful pass starts a new run, so it writes a second copy of the same
    // line.
    merge_fail_at = 1;
    ASSERT_EQ( SUCCESS, UpdateMegaTocs() );
    EXPECT_EQ( line + line, Log() ) << "a new run of failures, a new line";
}

// --- Rebuilds ---------------------------------------------------------------------
//
// Visible size 1, hysteresis 1: grid cells 1..3 are visible, 0 and 4 the margin.

TEST_F( ChunkMeshes, AChunkWaitsForItsInWindowNeighboursData ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    // Grid cell (2,2,2) is the visible centre of level 0. Its six face neighbours are all visible
    // cells.
    const int32_t centre = GridSlot( 0, 2, 2, 2 );
    Fill( centre, Block( TR_TERRAIN_ROCK ), 0x7F );
    // The neighbours still hold no data. The pass leaves the centre's dirty word 0x7F in place,
    // builds nothing and starts no rebuild.
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    EXPECT_EQ( 0x7F, ClientWorldStatusGet( &client_world, centre ) ) << "still dirty";
    EXPECT_EQ( 0, Toc( centre, 0 )->valid_toc );
    EXPECT_TRUE( rebuilt.empty() );
    // The six neighbours' data arrives (air).
    const int32_t around[ 6 ][ 3 ] = { { 1, 2, 2 }, { 3, 2, 2 }, { 2, 1, 2 }, { 2, 3, 2 }, { 2, 2, 1 }, { 2, 2, 3 } };
    for ( const auto &n : around ) Fill( GridSlot( 0, n[ 0 ], n[ 1 ], n[ 2 ] ), TR_TERRAIN_AIR, 0x7F );
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, centre ) );
    EXPECT_EQ( 1, Toc( centre, 0 )->valid_toc );
    EXPECT_EQ( 1, Toc( centre, 1 )->valid_toc );
    // Each outer face has 16 x 16 block faces with four vertices each, so 6 * 256 * 4 = 6144.
    // Water gets nothing from rock and air.
    EXPECT_EQ( 6 * 256 * 4, Vertices( Toc( centre, 0 ) ) ) << "a rock chunk in air: its six outer faces";
    EXPECT_EQ( 0, Vertices( Toc( centre, 1 ) ) );
    EXPECT_NE( rebuilt.end(), std::find( rebuilt.begin(), rebuilt.end(), centre ) );
}

TEST_F( ChunkMeshes, AnEdgeChunkIsBuiltAgainstTheStoredBlocksOfItsMarginNeighbour ) {
    struct case_t {
        const char *name;
        int32_t margin_blocks;
        int32_t vertices;
    };
    const case_t cases[] = {
        { "rock stored in the margin hides the x- face", Block( TR_TERRAIN_ROCK ), 5 * 256 * 4 },
        { "air stored in the margin shows it", TR_TERRAIN_AIR, 6 * 256 * 4 },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
        // Grid x 1 is the first visible column, so the x- neighbour at grid x 0 is margin. Its
        // blocks are stored, but its word is CHUNK_NO_DATA.
        const int32_t edge = GridSlot( 0, 1, 2, 2 );
        Fill( edge, Block( TR_TERRAIN_ROCK ), 0x7F );
        Fill( GridSlot( 0, 0, 2, 2 ), c.margin_blocks, CHUNK_NO_DATA );
        // The other five neighbours are visible and filled with air. Only the margin's content
        // decides the x- face.
        const int32_t around[ 5 ][ 3 ] = { { 2, 2, 2 }, { 1, 1, 2 }, { 1, 3, 2 }, { 1, 2, 1 }, { 1, 2, 3 } };
        for ( const auto &n : around ) Fill( GridSlot( 0, n[ 0 ], n[ 1 ], n[ 2 ] ), TR_TERRAIN_AIR, 0x7F );
        ASSERT_EQ( SUCCESS, UpdateChunks() );
        EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, edge ) );
        // With rock beside it, the x- face is culled and 5 * 256 * 4 = 5120 vertices remain. With
        // air there, all six faces give 6144.
        EXPECT_EQ( c.vertices, Vertices( Toc( edge, 0 ) ) );
        EXPECT_EQ( CHUNK_NO_DATA, ClientWorldStatusGet( &client_world, GridSlot( 0, 0, 2, 2 ) ) )
            << "the margin chunk is never built";
        ClientWorldDestroy( &client_world );
    }
}

TEST_F( ChunkMeshes, OnlyLevelZeroMeshesReadTheStableEntities ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    // Every slot of every level is dirty and filled with air, so each visible chunk is rebuilt in
    // the pass.
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) Fill( s, TR_TERRAIN_AIR, 0x7F );
    // A record no model draws: reading it counts one skip.
    entity_record_t record;
    memset( &record, 0, sizeof( record ) );
    const int32_t no_type = -1;
    // Copies the -1 type in as four raw bytes at ENTITY_RECORD_TYPE, on top of an otherwise zeroed
    // record.
    memcpy( record.bytes + ENTITY_RECORD_TYPE, &no_type, 4 );
    for ( const int32_t level : { 0, 1 } ) {
        // The same record is placed in the stable list of the centre slot on level 0 and on level
        // 1.
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( GridSlot( level, 2, 2, 2 ) )->list_stable, &record ) );
    }
    const int32_t skipped = entity_drawing_skipped;
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    // Only the level-0 rebuild reads its stable list, so the skip counter goes up by exactly one.
    EXPECT_EQ( skipped + 1, entity_drawing_skipped ) << "the level-0 slot's record alone";
}

TEST_F( ChunkMeshes, AMarkMadeDuringARebuildSurvivesForTheNextPass ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) Fill( s, TR_TERRAIN_AIR, 0x7F );
    const int32_t centre = GridSlot( 0, 2, 2, 2 );
    mark_during_rebuild = centre;
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    // The pass clears the dirty bits it consumed but keeps the mark made during the rebuild, and
    // the chunk's container is still marked valid.
    EXPECT_EQ( CHUNK_DIRTY_STABLE_ENTITIES, ClientWorldStatusGet( &client_world, centre ) );
    EXPECT_EQ( 1, Toc( centre, 0 )->valid_toc );
    rebuilt.clear();
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    // The second pass rebuilds only that chunk, exactly once, and leaves its word at 0.
    EXPECT_EQ( std::vector<int32_t>{ centre }, rebuilt ) << "that chunk alone, once";
    EXPECT_EQ( 0, ClientWorldStatusGet( &client_world, centre ) );
}

TEST_F( ChunkMeshes, APassRebuildsEveryDirtyVisibleChunkLevelZeroFirst ) {
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) Fill( s, TR_TERRAIN_AIR, 0x7F );
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    // 27 visible chunks on each of seven levels gives 189 rebuilds in one pass, with no cap.
    EXPECT_EQ( 7u * 27u, rebuilt.size() ) << "the visible chunks of seven levels, no limit";
    // Order runs level by level from level 0, and within a level by ascending grid slot. It starts
    // at the first visible cell (1,1,1) and ends at level 6's last visible cell (3,3,3).
    EXPECT_EQ( GridSlot( 0, 1, 1, 1 ), rebuilt.front() );
    EXPECT_EQ( GridSlot( 6, 3, 3, 3 ), rebuilt.back() );
    rebuilt.clear();
    // One changed chunk and the neighbour its border touches; a margin
    // chunk's mark is never acted on.
    ClientWorldStatusSet( &client_world, GridSlot( 2, 2, 2, 2 ), 0x7F );
    ClientWorldStatusSet( &client_world, GridSlot( 2, 3, 2, 2 ), 0x01 );
    ClientWorldStatusSet( &client_world, GridSlot( 2, 4, 2, 2 ), 0x01 );
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    EXPECT_EQ( ( std::vector<int32_t>{ GridSlot( 2, 2, 2, 2 ), GridSlot( 2, 3, 2, 2 ) } ), rebuilt );
    // The margin cell's word keeps the value written above, because a pass never clears it.
    EXPECT_EQ( 0x01, ClientWorldStatusGet( &client_world, GridSlot( 2, 4, 2, 2 ) ) );
}

TEST_F( ChunkMeshes, AChangedBlockRebuildsItsChunkAndTheNeighboursItTouches ) {
    struct case_t {
        const char *name;
        int32_t cx, block;
        std::vector<std::vector<int32_t>> rebuilt;  // grid cells of level 0, in the pass's order
    };
    // The window's centre is chunk 0: chunk cx sits at grid x cx + 2.
    const case_t cases[] = {
        { "a block inside the chunk: the chunk alone", 0, 5 + 16 * 5 + 256 * 5, { { 2, 2, 2 } } },
        { "block 0: the chunk and its z-, y- and x- neighbours", 0, 0,
          { { 2, 2, 1 }, { 2, 1, 2 }, { 1, 2, 2 }, { 2, 2, 2 } } },
        { "block 4095: the chunk and its x+, y+ and z+ neighbours", 0, 4095,
          { { 2, 2, 2 }, { 3, 2, 2 }, { 2, 3, 2 }, { 2, 2, 3 } } },
        { "an x+ border beside the margin: the margin chunk is marked, never built", 1, 15 + 16 * 5 + 256 * 5,
          { { 3, 2, 2 } } },
    };
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) Fill( s, TR_TERRAIN_AIR, 0x7F );
    // This first pass builds every visible chunk and clears their dirty words, so each case below
    // rebuilds only what its block change marks.
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    // The margin is never built: its word is whatever the marks leave.
    ClientWorldStatusSet( &client_world, GridSlot( 0, 4, 2, 2 ), 0 );
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.name );
        rebuilt.clear();
        // The fields are copied byte for byte into the message as native 32-bit integers, which
        // the comment below relies on being little-endian.
        const int32_t fields[] = { MESH_MESSAGE_BLOCK_UPDATES, 1, c.cx, 0, 0, 0, c.block, Block( TR_TERRAIN_ROCK ) };
        uint8_t message[ sizeof( fields ) ];
        memcpy( message, fields, sizeof( fields ) );  // little-endian, as the wire
        // The interpreter is expected to return null for this well-formed message before the pass
        // runs.
        ASSERT_EQ( nullptr, InterpretEyeBlockwiseSensor( &message_buffer, message, (int32_t)sizeof( message ) ) );
        ASSERT_EQ( SUCCESS, UpdateChunks() );
        std::vector<int32_t> expected;
        for ( const auto &cell : c.rebuilt ) expected.push_back( GridSlot( 0, cell[ 0 ], cell[ 1 ], cell[ 2 ] ) );
        EXPECT_EQ( expected, rebuilt );
    }
    // The x+ border change of chunk 1, at grid x 3, sets CHUNK_DIRTY_SIDE_X_MINUS on its margin
    // neighbour, and nothing ever clears it.
    EXPECT_EQ( CHUNK_DIRTY_SIDE_X_MINUS, ClientWorldStatusGet( &client_world, GridSlot( 0, 4, 2, 2 ) ) );
}

TEST_F( ChunkMeshes, UnknownFormsGiveOneLinePerRebuild ) {
    ASSERT_NO_FATAL_FAILURE( OpenLog() );
    ASSERT_NO_FATAL_FAILURE( Window( 1, 1 ) );
    for ( int32_t s = 0; s < client_world.slot_count; s++ ) Fill( s, TR_TERRAIN_AIR, 0x7F );
    int32_t *blocks = ClientWorldChunkBlocks( &client_world, GridSlot( 0, 2, 2, 2 ) );
    // Three blocks of the centre chunk get forms that the log line reports as outside the
    // catalogue. The rest of the chunk stays air.
    blocks[ 5 + 16 * 5 + 256 * 5 ] = Block( TR_TERRAIN_ROCK, 200, TR_TERRAIN_ROCK );
    blocks[ 6 + 16 * 5 + 256 * 5 ] = Block( TR_TERRAIN_WATER, 255, TR_TERRAIN_AIR );
    blocks[ 7 + 16 * 5 + 256 * 5 ] = Block( TR_TERRAIN_ROCK, 150, TR_TERRAIN_WATER );
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    EXPECT_EQ( "Chunk mesh: 3 block(s) with a form outside the catalogue drawn as air.\n", Log() )
        << "terrain and water read the same three blocks: one line, counted once";
    // Re-dirties only the centre chunk, so the second pass rebuilds it alone and must write a line
    // of its own.
    ClientWorldStatusSet( &client_world, GridSlot( 0, 2, 2, 2 ), 0x7F );
    ASSERT_EQ( SUCCESS, UpdateChunks() );
    EXPECT_EQ( 2u * strlen( "Chunk mesh: 3 block(s) with a form outside the catalogue drawn as air.\n" ), Log().size() )
        << "the next rebuild, its own line";
}

// --- The drawn set on the GPU -------------------------------------------------------

class ChunkMeshesGpu : public GalLayerTest {
  protected:
    // Frees the GPU resources of every container in both sets before the world is destroyed, and
    // resets the force flag that the test sets.
    void TearDown() override {
        for ( auto &set : client_world.mega_tocs )
            for ( toc_t &toc : set ) GalTocReleaseResources( &toc );
        ClientWorldDestroy( &client_world );
        client.mega_force_upload = false;
        GalLayerTest::TearDown();
    }
};

TEST_F( ChunkMeshesGpu, TheDrawnSetIsUploadedOncePerSwap ) {
    REQUIRE_GL_CONTEXT();
    ClientWorldInit( &client_world );
    // Resources are allocated for both containers of both sets before any upload.
    for ( auto &set : client_world.mega_tocs )
        for ( toc_t &toc : set ) GalTocAllocateResources( &toc, true );
    // A built back set of one quad, as a pass leaves it.
    toc_t *back = &client_world.mega_tocs[ 0 ][ MEGA_TOC_TERRAIN ];
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( back, 7 ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( back, 0, 1, 0, 0, 0, 1, 1.0f, 1.0f, 0, 1, 0, 1 ) );
    // Marks both containers valid and the set ready, which is the state a successful pass leaves
    // for the swap.
    back->valid_toc = 1;
    client_world.mega_tocs[ 0 ][ MEGA_TOC_WATER ].valid_toc = 1;
    client_world.mega_ready = 1;
    const int32_t before = GalSingleton.gpu_vertex_bytes;
    MegaTocsSwapAndUpload();
    EXPECT_EQ( 1, client_world.mega_back_index );
    // The swap uploads the new drawn set: four vertices at 36 bytes each make 144 bytes, and six
    // indices at two bytes each make 12.
    EXPECT_EQ( 4 * 36, back->committed_vertex_bytes );
    EXPECT_EQ( 6 * 2, back->committed_index_bytes );
    EXPECT_EQ( before + 4 * 36, GalSingleton.gpu_vertex_bytes );
    // The ready flag was cleared by the first swap, so this call neither swaps nor uploads.
    MegaTocsSwapAndUpload();
    EXPECT_EQ( 1, client_world.mega_back_index ) << "nothing new: no swap";
    client.mega_force_upload = true;
    // The force flag uploads the drawn set again without a swap and is then cleared. The committed
    // size stays at 144 bytes rather than growing.
    MegaTocsSwapAndUpload();
    EXPECT_FALSE( client.mega_force_upload );
    EXPECT_EQ( 4 * 36, back->committed_vertex_bytes );
    GalAssertNoError();
}

}  // namespace
