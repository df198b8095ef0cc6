// Global map images: the dump of one map scaled between its extremes with
// its scale line on a player's console, the dump switch of a new game, a
// machine without the memory for the dump, and the picture of the world's
// structures: rectangles clipped to the map, footprints painted where the
// instances stand, and the picture's file.
//
// The whole dump (every column chunk of every level, about 1 GiB) is a
// development aid, not a CI test: DISABLED_TheWholeDumpWritesEveryLevel runs
// only through scripts/dump_global_maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cs_color.h"
#include "cs_image_format_bmp.h"
#include "cs_process.h"
#include "s_active_context.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_entity.h"
#include "s_global_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Width and height from a BMP file's header.
std::pair<int32_t, int32_t> BmpSize( const std::string &path ) {
    // Reads the little-endian 32-bit width at byte 18 and height at byte 22 of a BMP header. A
    // file shorter than 26 bytes, which includes a missing one, gives -1, -1. The top byte is cast
    // to unsigned before its shift of 24, so a byte of 128 or more does not shift into the sign of
    // a plain int.
    const std::vector<uint8_t> bytes = TestReadBytes( path );
    if ( bytes.size() < 26 ) {
        return { -1, -1 };
    }
    auto field = [ & ]( size_t at ) {
        return (int32_t)( bytes[ at ] | bytes[ at + 1 ] << 8 | bytes[ at + 2 ] << 16 | (uint32_t)bytes[ at + 3 ] << 24 );
    };
    return { field( 18 ), field( 22 ) };
}

class GlobalMaps : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        // Palettes are made only when the list does not yet reach index GLOBAL_MAP_PALETTE. The
        // flag makes TearDown destroy only what this fixture made.
        if ( MArraySize( &color_tools.all_palettes ) <= GLOBAL_MAP_PALETTE ) {
            ASSERT_EQ( SUCCESS, ColorToolsCreate() );
            palettes_made_ = true;
        }
        // The images go to a folder of the test's own (the script names one).
        const char *folder = getenv( "VELDMOOR_DUMP_FOLDER" );
        // When the variable is unset, each test gets a logs folder under its own temporary folder.
        // Then Images() sees only the files that test wrote.
        logs_ = folder != nullptr ? folder : TestTempDir() + "/logs";
        std::filesystem::create_directories( logs_ );
        // The saved MString is kept as it is and a fresh one is initialised in its place.
        // Destroying the test's path in TearDown then leaves the saved one whole for the restore.
        saved_logs_ = app.path_logs;
        MStringInit( &app.path_logs );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_logs, logs_.c_str() ) );
    }
    void TearDown() override {
        MStringDestroy( &app.path_logs );
        app.path_logs = saved_logs_;
        if ( palettes_made_ ) {
            ColorToolsDestroy();
        }
        // The allocator and the dump switch are reset here because several tests change them. A
        // later test would otherwise start with a refusing allocator or with dumps on.
        GlobalMapDumpSetAllocator( nullptr );
        server.settings.dump_global_maps = false;
        TestWorld::TearDown();
    }
    std::vector<std::string> Images() const {
        std::vector<std::string> names;
        // Lists every entry of the logs folder, so tests that expect no image rely on the folder
        // holding nothing before they run.
        for ( const auto &entry : std::filesystem::directory_iterator( logs_ ) ) {
            names.push_back( entry.path().filename().string() );
        }
        return names;
    }
    // The first player slot, connected so that its console takes lines.
    InteractiveSocket *ConnectedSocket() {
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        // The slot is only marked connected, and each test that uses it sets it back to
        // IS_STATE_EMPTY.
        socket->state = IS_STATE_CONNECTED;
        return socket;
    }
    std::vector<std::string> ConsoleLines( InteractiveSocket *socket ) {
        std::vector<std::string> lines;
        // Copies every console line of the socket, in order, into a vector of std::string so it
        // compares with EXPECT_EQ.
        for ( int32_t i = 0; i < ConsoleLineCount( socket ); i++ ) {
            lines.push_back( ConsoleLine( socket, i ).c_str() );
        }
        return lines;
    }
    std::string logs_;

  private:
    MString saved_logs_;
    bool palettes_made_ = false;
};

TEST_F( GlobalMaps, ADoubleMapIsDrawnBetweenItsExtremesAndItsScaleGoesToTheConsole ) {
    InteractiveSocket *socket = ConnectedSocket();
    // A 3 x 2 map of six samples. The two float arrays are passed through a double pointer, and
    // map type 1 has the dump read them as floats.
    const double uneven[ 6 ] = { -1.0, 0.0, 2.5, 1.0, 0.5, 2.0 };
    const double flat[ 6 ] = { 7.0, 7.0, 7.0, 7.0, 7.0, 7.0 };
    const float uneven_floats[ 6 ] = { -1.0f, 0.0f, 2.5f, 1.0f, 0.5f, 2.0f };
    const float empty_floats[ 6 ] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    struct Case {
        const char *name;
        std::string file;
        const double *data;
        int32_t map_type;
        bool written;
        const char *line;  // nullptr: no scale line
    } cases[] = {
        { "the -1 samples of a double map count in its minimum", logs_ + "/uneven.bmp", uneven, 2, true,
          "Scale: -1.000 .. 2.500\n" },
        { "a flat map has one value for both ends", logs_ + "/flat.bmp", flat, 2, true, "Scale: 7.000 .. 7.000\n" },
        { "a float map leaves its -1 samples out of the scale", logs_ + "/float.bmp",
          reinterpret_cast<const double *>( uneven_floats ), 1, true, "Scale: 0.000 .. 2.500\n" },
        { "a float map with no data has -1 at both ends", logs_ + "/empty_float.bmp",
          reinterpret_cast<const double *>( empty_floats ), 1, true, "Scale: -1.000 .. -1.000\n" },
        { "another map type is refused with a message", logs_ + "/other.bmp", uneven, 3, false, nullptr },
        { "a file that cannot be made is a message, not a scale", logs_ + "/missing/folder.bmp", uneven, 2, false,
          nullptr },
    };
    // GlobalMapDump2 returns SUCCESS even when it refuses a type or cannot make the file. Those
    // failures show only as text in error, which is empty exactly when the file is written.
    for ( const Case &c : cases ) {
        // Clearing before each case keeps one case's scale line out of the next case's comparison.
        ConsoleClear( socket );
        MString path;
        MString error;
        MStringInit( &path );
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &path, c.file.c_str() ) );
        EXPECT_EQ( SUCCESS, GlobalMapDump2( &path, c.data, 3, 2, socket, c.map_type, &error ) ) << c.name;
        EXPECT_EQ( c.written, MStringIsEmpty( &error ) ) << c.name << ": " << MStringText( &error );
        EXPECT_EQ( c.written, std::filesystem::exists( c.file ) ) << c.name;
        if ( c.written ) {
            // The BMP keeps the map's 3 x 2 size, whichever type the samples were.
            EXPECT_EQ( std::make_pair( 3, 2 ), BmpSize( c.file ) ) << c.name;
        }
        // A case with a null line expects an empty console.
        const std::vector<std::string> expected =
            c.line != nullptr ? std::vector<std::string>{ c.line } : std::vector<std::string>{};
        EXPECT_EQ( expected, ConsoleLines( socket ) ) << c.name;
        MStringDestroy( &path );
        MStringDestroy( &error );
    }
    ConsoleClear( socket );
    // Setting the slot back to empty means the call below has no console, and the call gets a null
    // socket as well.
    socket->state = IS_STATE_EMPTY;
    // Without a socket the image is written all the same.
    MString path;
    MString error;
    MStringInit( &path );
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &path, ( logs_ + "/alone.bmp" ).c_str() ) );
    EXPECT_EQ( SUCCESS, GlobalMapDump2( &path, uneven, 3, 2, nullptr, 2, &error ) );
    EXPECT_TRUE( std::filesystem::exists( logs_ + "/alone.bmp" ) );
    MStringDestroy( &path );
    MStringDestroy( &error );
}

TEST_F( GlobalMaps, WithTheSwitchOffANewGameWritesNoImage ) {
    // The dump switch is off by default in this fixture, so NewGame must leave the logs folder
    // empty.
    NewGame();
    EXPECT_TRUE( Images().empty() );
    // Every level below CHUNK_MIPMAP_LEVELS must hold no column chunks after the game starts.
    for ( int m = 0; m < CHUNK_MIPMAP_LEVELS; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
}

// An allocator that refuses every request, so the dump fails at its first allocation.
void *NoMemory( uint32_t ) { return nullptr; }

TEST_F( GlobalMaps, AMachineWithoutTheMemoryGetsAMessageNotACrash ) {
    // Dumps are switched on so that loading the top level reaches the dump, where the refusing
    // allocator makes it fail.
    server.settings.dump_global_maps = true;
    GlobalMapDumpSetAllocator( NoMemory );
    // The error state is rebuilt so that ErrorText holds only this load's message. It is rebuilt
    // again at the end, so the message does not reach the next test.
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    bool ready = false;
    EXPECT_NE( SUCCESS, WorldTopLevelLoadOrGenerate( world(), &ready ) );
    // The load must fail with this exact message rather than crash, and it must write no image and
    // keep no column chunks.
    EXPECT_NE( std::string::npos, std::string( ErrorText() ).find(
                                      "Not enough memory for the forest and grass maps of the global map dump." ) )
        << ErrorText();
    EXPECT_TRUE( Images().empty() );
    for ( int m = 0; m < CHUNK_MIPMAP_LEVELS; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
}

// --- The structures' picture ---------------------------------------------------------------

const uint8_t kClear[ 3 ] = { 181, 230, 29 };
const uint8_t kBlack[ 3 ] = { 0, 0, 0 };
const uint8_t kMark[ 3 ] = { 12, 34, 56 };

void PaintPixel( GlobalMap *map, int32_t x, int32_t z, const uint8_t colour[ 3 ] ) {
    // RGB maps are row-major with three bytes a pixel and rows of xs pixels. For example, x 2, z 1
    // on a 4096-wide map is byte 3 * (4096 + 2) = 12294.
    uint8_t *p = (uint8_t *)map->data + 3 * ( (int64_t)z * map->xs + x );
    p[ 0 ] = colour[ 0 ], p[ 1 ] = colour[ 1 ], p[ 2 ] = colour[ 2 ];
}

// Reads a pixel with the same layout as PaintPixel, returned as a vector so it compares with
// Colour().
std::vector<uint8_t> PixelOf( const GlobalMap *map, int32_t x, int32_t z ) {
    const uint8_t *p = (const uint8_t *)map->data + 3 * ( (int64_t)z * map->xs + x );
    return { p[ 0 ], p[ 1 ], p[ 2 ] };
}

std::vector<uint8_t> Colour( const uint8_t c[ 3 ] ) { return { c[ 0 ], c[ 1 ], c[ 2 ] }; }

TEST_F( GlobalMaps, ARectangleIsClippedToTheMapAndItsBoundsWrittenBack ) {
    GlobalMap *map = &world()->global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    // An RGB map is 4096 x 4096 pixels, and the cases' bounds are chosen around those edges.
    EXPECT_EQ( 4096, map->xs );
    EXPECT_EQ( 4096, map->zs );
    struct Case {
        const char *name;
        std::vector<int32_t> rectangle, written_back;
        // rectangle is x0, z0, x1, z1 with the ends exclusive. written_back is what the call
        // leaves in the array after clipping.
        std::vector<std::pair<int32_t, int32_t>> painted, untouched;
    } cases[] = {
        { "a corner outside the map is raised to 0", { -5, -5, 10, 10 }, { 0, 0, 10, 10 },
          { { 0, 0 }, { 9, 9 } }, { { 10, 10 }, { 10, 0 }, { 0, 10 } } },
        { "the far ends are lowered to the map's size", { 4090, 4093, 5000, 4200 }, { 4090, 4093, 4096, 4096 },
          { { 4090, 4093 }, { 4095, 4095 } }, { { 4089, 4095 }, { 4095, 4092 } } },
        { "a rectangle ending before the map paints nothing", { -20, 3, -1, 8 }, { -20, 3, -1, 8 }, {},
          { { 0, 3 }, { 0, 7 } } },
        { "a rectangle starting past the map paints nothing", { 100, 4097, 120, 4200 }, { 100, 4097, 120, 4200 },
          {}, { { 100, 4095 } } },
    };
    // Clearing before each case keeps pixels painted by an earlier case from counting as painted
    // in this one.
    for ( const Case &c : cases ) {
        GlobalMapClear( map );
        int32_t rectangle[ 4 ] = { c.rectangle[ 0 ], c.rectangle[ 1 ], c.rectangle[ 2 ], c.rectangle[ 3 ] };
        GlobalMapRectangle( map, rectangle, kMark );
        // Clipped bounds are written back into the array. A rectangle wholly outside the map keeps
        // its bounds unclipped, as the last two cases show.
        EXPECT_EQ( c.written_back, std::vector<int32_t>( rectangle, rectangle + 4 ) ) << c.name;
        for ( const auto &at : c.painted ) {
            EXPECT_EQ( Colour( kMark ), PixelOf( map, at.first, at.second ) ) << c.name << " at " << at.first << ", "
                                                                             << at.second;
        }
        for ( const auto &at : c.untouched ) {
            EXPECT_EQ( Colour( kClear ), PixelOf( map, at.first, at.second ) ) << c.name << " at " << at.first
                                                                              << ", " << at.second;
        }
    }
    // Both calls sit inside the death statement, so only the child process sees the map set to
    // double. A non-RGB map must stop with a message naming GLOBAL_MAP_TYPE_RGB, even with a null
    // rectangle.
    EXPECT_DEATH( ( GlobalMapConfigure( map, GLOBAL_MAP_TYPE_DOUBLE ), GlobalMapRectangle( map, nullptr, kMark ) ),
                  "GLOBAL_MAP_TYPE_RGB" );
}

// The pixels the unbound entities of a chunk take, as (x, z) inside its square.
std::set<std::pair<int32_t, int32_t>> EntityPixels( const Chunk3d *chunk ) {
    // Gathers both the volatile and the stable entity lists of the chunk.
    std::set<std::pair<int32_t, int32_t>> taken;
    for ( const MArray *list : { &chunk->persistent.volatile_entities, &chunk->persistent.stable_entities } ) {
        for ( int32_t i = 0; i < MArraySize( list ); i++ ) {
            const entity_t *e = MARRAY_AT( list, entity_t *, i );
            // Positions are truncated to whole pixels. Index 0 is x and index 2 is z, inside the
            // chunk's 16 x 16 square.
            taken.insert( { (int32_t)e->position[ 0 ], (int32_t)e->position[ 2 ] } );
        }
    }
    return taken;
}

// A pixel of the chunk's square that no entity takes.
std::pair<int32_t, int32_t> FreePixel( const Chunk3d *chunk ) {
    const auto taken = EntityPixels( chunk );
    // Both coordinates start at 1. The square's first pixel is the one the update reads to tell
    // visited squares from unvisited ones, so it is never chosen.
    for ( int32_t z = 1; z < 16; z++ ) {
        for ( int32_t x = 1; x < 16; x++ ) {
            if ( taken.count( { x, z } ) == 0 ) {
                // Converts to map pixels: 16 pixels a chunk, so local 3, 4 in chunk 10, 20 is
                // pixel 163, 324.
                return { 16 * chunk->ucid.cx + x, 16 * chunk->ucid.cz + z };
            }
        }
    }
    // The return is -1, -1 when every candidate pixel is taken, and the test asserts against that.
    return { -1, -1 };
}

TEST_F( GlobalMaps, AnUpdateBlackensUnvisitedSquaresOnceAndDrawsTheEntities ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    GlobalMap *map = &world()->global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    GlobalMapClear( map );
    const Chunk3d *home = socket->monster_neid.chunk;
    // The first update blackens the squares of the chunks the player's active context holds, then
    // draws the entities on top.
    ASSERT_EQ( SUCCESS, GlobalMapUpdate( map, kClear, socket ) );
    const auto free_pixel = FreePixel( home );
    ASSERT_GE( free_pixel.first, 0 );
    EXPECT_EQ( Colour( kBlack ), PixelOf( map, free_pixel.first, free_pixel.second ) ) << "a visited square is black";
    // A square outside the player's cube stays "no data".
    EXPECT_EQ( Colour( kClear ), PixelOf( map, 16 * ( home->ucid.cx + 6 ), 16 * home->ucid.cz ) );
    // The player is a human: not drawn. The trees around are.
    bool tree_seen = false;
    // The loop stops at the first tree found, a type 6 entity with no parent links. That tree's
    // pixel must hold the colour the update draws for it.
    for ( int32_t i = 0; i < ACTIVE_TOTAL_CUBE_SIZE && ! tree_seen; i++ ) {
        const Chunk3d *chunk = socket->active_context_p->chunks[ i ];
        if ( chunk == nullptr ) {
            continue;
        }
        const MArray *list = &chunk->persistent.stable_entities;
        for ( int32_t k = 0; k < MArraySize( list ) && ! tree_seen; k++ ) {
            const entity_t *e = MARRAY_AT( list, entity_t *, k );
            if ( e->type == 6 && MArraySize( &e->parent_links ) == 0 ) {
                EXPECT_EQ( std::vector<uint8_t>( { 185, 122, 87 } ),
                           PixelOf( map, 16 * chunk->ucid.cx + (int32_t)e->position[ 0 ],
                                    16 * chunk->ucid.cz + (int32_t)e->position[ 2 ] ) );
                tree_seen = true;
            }
        }
    }
    // A mark in a visited square survives the next update: its first pixel is
    // no longer the clear colour.
    PaintPixel( map, free_pixel.first, free_pixel.second, kMark );
    ASSERT_EQ( SUCCESS, GlobalMapUpdate( map, kClear, socket ) );
    EXPECT_EQ( Colour( kMark ), PixelOf( map, free_pixel.first, free_pixel.second ) )
        << "the second update blackened the square again";
    // A first pixel in the clear colour (what a type-8 entity draws there)
    // makes the square unvisited again.
    PaintPixel( map, 16 * home->ucid.cx, 16 * home->ucid.cz, kClear );
    ASSERT_EQ( SUCCESS, GlobalMapUpdate( map, kClear, socket ) );
    EXPECT_EQ( Colour( kBlack ), PixelOf( map, free_pixel.first, free_pixel.second ) );
}

TEST_F( GlobalMaps, AHeightMapUpdateWritesTheTerrainHeightOfTheLowestLayer ) {
    InteractiveSocket *socket = AddPlayer();
    ASSERT_NE( nullptr, socket );
    GlobalMap *map = &world()->global_map;
    // The same checks run for the float and the double layouts, each with the map configured and
    // cleared again.
    for ( int32_t type : { GLOBAL_MAP_TYPE_FLOAT, GLOBAL_MAP_TYPE_DOUBLE } ) {
        GlobalMapConfigure( map, type );
        GlobalMapClear( map );
        ASSERT_EQ( SUCCESS, GlobalMapUpdate( map, kClear, socket ) );
        const Chunk3d *home = socket->monster_neid.chunk;
        ASSERT_NE( nullptr, home->chunk2d );
        const int32_t x = 16 * home->ucid.cx + 3;
        const int32_t z = 16 * home->ucid.cz + 5;
        // Column heights are stored row by row, with z 5 and x 3 at 5 * 16 + 3. Only the low 16
        // bits are the lowest layer's terrain height.
        const double expected = (double)( home->chunk2d->column_heights[ 5 * 16 + 3 ] & 0xFFFF );
        const int64_t at = (int64_t)z * 4096 + x;
        // map->data is read as doubles. A float map is read through a float pointer at the same
        // index, z * 4096 + x.
        const double got = type == GLOBAL_MAP_TYPE_FLOAT ? (double)( (const float *)map->data )[ at ] : map->data[ at ];
        EXPECT_EQ( expected, got ) << "map type " << type;
        // 96 pixels east lies outside the updated chunks, so that sample keeps the -1 that a
        // cleared height map holds.
        const int64_t far = (int64_t)( z ) * 4096 + x + 16 * 6;
        const double untouched = type == GLOBAL_MAP_TYPE_FLOAT ? (double)( (const float *)map->data )[ far ] : map->data[ far ];
        EXPECT_EQ( -1.0, untouched ) << "map type " << type;
    }
}

TEST_F( GlobalMaps, AnRgbDumpIsAPaddedTwentyFourBitBmpWithoutAScale ) {
    InteractiveSocket *socket = ConnectedSocket();
    // 3 x 2 pixels: rows of 9 bytes padded to 12.
    const uint8_t pixels[ 18 ] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 };
    MString path;
    MString error;
    MStringInit( &path );
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &path, ( logs_ + "/rgb.bmp" ).c_str() ) );
    ASSERT_EQ( SUCCESS, GlobalMapDump2( &path, reinterpret_cast<const double *>( pixels ), 3, 2, socket,
                                        GLOBAL_MAP_TYPE_RGB, &error ) );
    EXPECT_TRUE( MStringIsEmpty( &error ) ) << MStringText( &error );
    const std::vector<uint8_t> bytes = TestReadBytes( logs_ + "/rgb.bmp" );
    // A 54-byte header, then two rows of 3 * 3 = 9 bytes, each padded to 12.
    ASSERT_EQ( 54u + 2 * 12, bytes.size() );
    // Reads n bytes at offset at as a little-endian unsigned number.
    auto field = [ & ]( size_t at, int n ) {
        uint32_t v = 0;
        for ( int i = n - 1; i >= 0; i-- ) {
            v = v << 8 | bytes[ at + i ];
        }
        return v;
    };
    EXPECT_EQ( 'B', bytes[ 0 ] );
    EXPECT_EQ( 'M', bytes[ 1 ] );
    EXPECT_EQ( 54u, field( 10, 4 ) ) << "data offset";
    EXPECT_EQ( 40u, field( 14, 4 ) ) << "header size";
    EXPECT_EQ( 24u, field( 28, 2 ) ) << "bits a pixel";
    // The last source row comes first, blue, green, red a pixel, then padding.
    EXPECT_EQ( std::vector<uint8_t>( { 12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0 } ),
               std::vector<uint8_t>( bytes.begin() + 54, bytes.begin() + 66 ) );
    // RGB maps have no extremes to report, so the console must stay empty.
    EXPECT_TRUE( ConsoleLines( socket ).empty() ) << "an RGB map has no scale";
    MStringDestroy( &path );
    MStringDestroy( &error );
    socket->state = IS_STATE_EMPTY;
}

TEST_F( GlobalMaps, LoadingTheHeightPictureTakesOnlyA4097SquareFile ) {
    GlobalMap *map = &world()->global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    GlobalMapClear( map );
    const std::string file = logs_ + "/height0.bmp";
    MString path;
    MString error;
    MStringInit( &path );
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &path, file.c_str() ) );
    // Missing, then of the wrong size: a message, the map unchanged.
    EXPECT_EQ( SUCCESS, GlobalMapLoad( map, &error ) );
    EXPECT_FALSE( MStringIsEmpty( &error ) ) << "a missing file must be reported";
    // The error is emptied so the next call's message can be told apart.
    MStringEmpty( &error );
    const uint8_t small[ 12 ] = { 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9 };
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path, small, 2, 2, IMAGE_SOURCE_RGB, 0, 0.0, 0.0, &error ) );
    EXPECT_EQ( SUCCESS, GlobalMapLoad( map, &error ) );
    EXPECT_FALSE( MStringIsEmpty( &error ) ) << "a 2 x 2 picture must be refused";
    // A refused load must leave the cleared map as it was.
    EXPECT_EQ( Colour( kClear ), PixelOf( map, 0, 0 ) ) << "a refused load changed the map";
    MStringEmpty( &error );
    // A picture of the right size, row 0 at the top: its rows 1 .. 4096 and
    // columns 0 .. 4095 become the map's rows 0 .. 4095.
    const int32_t side = 4097;
    std::vector<uint8_t> picture( (size_t)side * side * 3, 0 );
    auto put = [ & ]( int32_t x, int32_t z, uint8_t r, uint8_t g, uint8_t b ) {
        uint8_t *p = &picture[ ( (size_t)z * side + x ) * 3 ];
        p[ 0 ] = r, p[ 1 ] = g, p[ 2 ] = b;
    };
    // Each put lands at a different edge. Row 8 maps to row 7, row 1 to row 0, and the
    // bottom-right pixel maps to 4095, 4095. Row 0 is dropped, as is column 4096.
    put( 5, 8, 0, 200, 0 );
    put( 0, 1, 200, 0, 0 );
    put( 4095, 4096, 0, 0, 200 );
    put( 7, 0, 50, 60, 70 );
    ASSERT_EQ( SUCCESS, ImageFormatBmpSave( &path, picture.data(), side, side, IMAGE_SOURCE_RGB, 0, 0.0, 0.0, &error ) );
    ASSERT_TRUE( MStringIsEmpty( &error ) ) << MStringText( &error );
    ASSERT_EQ( SUCCESS, GlobalMapLoad( map, &error ) );
    EXPECT_TRUE( MStringIsEmpty( &error ) ) << MStringText( &error );
    EXPECT_EQ( std::vector<uint8_t>( { 0, 200, 0 } ), PixelOf( map, 5, 7 ) );
    EXPECT_EQ( std::vector<uint8_t>( { 200, 0, 0 } ), PixelOf( map, 0, 0 ) );
    EXPECT_EQ( std::vector<uint8_t>( { 0, 0, 200 } ), PixelOf( map, 4095, 4095 ) );
    // The picture's row 1 is zero at column 7. The map shows black there rather than the clear
    // colour, because the load replaced every pixel.
    EXPECT_EQ( std::vector<uint8_t>( { 0, 0, 0 } ), PixelOf( map, 7, 0 ) ) << "the picture's top row is not the map's";
    MStringDestroy( &path );
    MStringDestroy( &error );
}

// The centre house and tower of a new world, placed with the switch on and
// no random instance beside them: footprints worked out from the templates'
// sizes (house 13 x 9 and tower 24 x 24, each grown by the margin of 4 on
// every side) and their centre places (house ends at x 2047, z 2022; tower at
// x 2047, z 2002).
TEST_F( GlobalMaps, StructuresArePaintedWhereTheyStandAndTheDumpShowsThem ) {
    GlobalMap *map = &world()->global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    GlobalMapClear( map );
    // Drawing is switched on only during NewGame and the two loads. Placing random templates is
    // switched off, so only the centre house and tower can be painted.
    server.settings.draw_templates_in_global_map = true;
    server.settings.place_random_templates = false;
    NewGame();
    // Each column chunk must hold exactly one structure, counting both its internal and its
    // border-zone lists.
    for ( const ucid_t &ucid : { ucid_t{ 15, -1, 15, 3 }, ucid_t{ 3, -1, 3, 5 } } ) {
        Chunk2d *col = nullptr;
        ASSERT_EQ( SUCCESS,
                   Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
        ASSERT_NE( nullptr, col );
        ASSERT_EQ( 1, MArraySize( &col->internal_metaobjects ) + MArraySize( &col->border_zone_metaobjects ) );
    }
    // The switch goes off again before the checks, so nothing loaded later paints over the pixels
    // they read.
    server.settings.draw_templates_in_global_map = false;
    struct Case {
        const char *name;
        int32_t x, z;
        const uint8_t *colour;
    } cases[] = {
        { "the house's first footprint column", 2031, 2010, kBlack },
        { "the house's last footprint column", 2043, 2018, kBlack },
        { "west of the house", 2030, 2014, kClear },
        { "east of the house: the rectangle's end is exclusive", 2044, 2014, kClear },
        { "south of the house", 2036, 2019, kClear },
        { "between the tower and the house", 2036, 2005, kClear },
        { "the tower's first footprint column", 2020, 1975, kBlack },
        { "the tower's last footprint column", 2043, 1998, kBlack },
        { "west of the tower", 2019, 1980, kClear },
        { "north of the tower", 2030, 1974, kClear },
        { "far from both", 100, 100, kClear },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( Colour( c.colour ), PixelOf( map, c.x, c.z ) ) << c.name;
    }
    // The picture's file holds the same pixels; a BMP stores its last row first.
    MString path;
    MString error;
    MStringInit( &path );
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, MStringCopyChars( &path, ( logs_ + "/fullmap.bmp" ).c_str() ) );
    // A picture dump writes no scale line. The socket slot is emptied again right after the check.
    ASSERT_EQ( SUCCESS, GlobalMapDump( &path, map, ConnectedSocket(), &error ) );
    EXPECT_EQ( "", std::string( MStringText( &error ) ) );
    EXPECT_TRUE( ConsoleLines( &world()->interactive_sockets[ 0 ] ).empty() ) << "a picture has no scale line";
    world()->interactive_sockets[ 0 ].state = IS_STATE_EMPTY;
    MArray pixels;
    MArrayCreate( &pixels, 1, NULL );
    // Room for the whole 4096 x 4096 picture, three bytes a pixel, is appended to the array before
    // the load.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &pixels, 4096 * 4096 * 3 ) );
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_EQ( SUCCESS, ImageFormatBmpLoad( &path, &pixels, nullptr, &width, &height, false, &error ) );
    EXPECT_EQ( "", std::string( MStringText( &error ) ) );
    ASSERT_EQ( 4096, width );
    ASSERT_EQ( 4096, height );
    for ( const Case &c : cases ) {
        // The file stores rows bottom first, so map row z is loaded row 4095 - z.
        const uint8_t *p = (const uint8_t *)pixels.elements + 3 * ( (int64_t)( 4095 - c.z ) * 4096 + c.x );
        EXPECT_EQ( Colour( c.colour ), std::vector<uint8_t>( p, p + 3 ) ) << "in the file: " << c.name;
    }
    MArrayDestroy( &pixels );
    MStringDestroy( &path );
    MStringDestroy( &error );
}

TEST_F( GlobalMaps, WithTheSwitchOffNothingIsPainted ) {
    GlobalMap *map = &world()->global_map;
    GlobalMapConfigure( map, GLOBAL_MAP_TYPE_RGB );
    GlobalMapClear( map );
    // Drawing is left off here, and random templates are turned off so the one structure in the
    // column is the centre house.
    server.settings.place_random_templates = false;
    NewGame();
    ucid_t ucid = { 15, -1, 15, 3 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    ASSERT_EQ( 1, MArraySize( &col->internal_metaobjects ) );
    // The house is in the column, but its footprint pixel stays the clear colour.
    EXPECT_EQ( Colour( kClear ), PixelOf( map, 2031, 2010 ) ) << "the house is there, its footprint not painted";
}

// The debug flag's setting, on when the world is made: the world prepares the
// picture itself, and the dump keeps it beside the height maps.
class GlobalMapsWithStructures : public GlobalMaps {
  protected:
    // These settings are in place when the world is made. The world's own set-up therefore
    // prepares the RGB picture, and the house lands on it during NewGame.
    void AdjustSettings() override {
        server.settings.draw_templates_in_global_map = true;
        server.settings.place_random_templates = false;
    }
};

TEST_F( GlobalMapsWithStructures, TheWorldStartsAClearedPictureAndTheHousesLand ) {
    const GlobalMap *map = &world()->global_map;
    EXPECT_EQ( GLOBAL_MAP_TYPE_RGB, map->map_type );
    EXPECT_EQ( 4096, map->xs );
    EXPECT_EQ( 4096, map->zs );
    // The corners and the house's first footprint pixel are all clear before the game starts.
    for ( const auto &at : { std::make_pair( 0, 0 ), std::make_pair( 4095, 4095 ), std::make_pair( 2031, 2010 ) } ) {
        EXPECT_EQ( Colour( kClear ), PixelOf( map, at.first, at.second ) ) << at.first << ", " << at.second;
    }
    NewGame();
    ucid_t ucid = { 15, -1, 15, 3 };
    Chunk2d *col = nullptr;
    ASSERT_EQ( SUCCESS, Chunk2dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &col, CHUNK2D_LAYERS_ALL, 0 ) );
    // Loading the house's column during NewGame blackens its footprint.
    EXPECT_EQ( Colour( kBlack ), PixelOf( map, 2031, 2010 ) ) << "the centre house's footprint";
}

// The first map the dump asks for is had, the next one is not.
int32_t dump_allocations = 0;
// Counts every call, refused ones included. The first call gets tracked memory and every later
// call gets null.
void *MemoryForOneMap( uint32_t size ) { return dump_allocations++ == 0 ? TrackedMalloc( size ) : nullptr; }

// With the picture kept, the dump takes a height map of its own first: short
// of memory for the next one, it gives that back (the fixture's balance of
// allocations would show it) and the picture stays as it was.
TEST_F( GlobalMapsWithStructures, ADumpShortOfMemoryGivesBackWhatItTookAndKeepsThePicture ) {
    GlobalMap *map = &world()->global_map;
    int32_t rectangle[ 4 ] = { 10, 20, 30, 40 };
    // Pixels 10 .. 29 by 20 .. 39 are marked. Their survival, and the clear pixel at 30, 40, show
    // whether the failed dump touched the picture.
    GlobalMapRectangle( map, rectangle, kMark );
    server.settings.dump_global_maps = true;
    dump_allocations = 0;
    GlobalMapDumpSetAllocator( MemoryForOneMap );
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    bool ready = false;
    // The dump's second allocation is refused, so the top-level load fails with a
    // not-enough-memory message.
    EXPECT_NE( SUCCESS, WorldTopLevelLoadOrGenerate( world(), &ready ) );
    EXPECT_NE( std::string::npos, std::string( ErrorText() ).find( "Not enough memory" ) ) << ErrorText();
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    EXPECT_EQ( GLOBAL_MAP_TYPE_RGB, map->map_type );
    EXPECT_EQ( Colour( kMark ), PixelOf( map, 10, 20 ) );
    EXPECT_EQ( Colour( kMark ), PixelOf( map, 29, 39 ) );
    EXPECT_EQ( Colour( kClear ), PixelOf( map, 30, 40 ) );
    EXPECT_TRUE( Images().empty() );
    // Exactly two calls: the height map, then the forest map, after which the dump stops asking.
    EXPECT_EQ( 2, dump_allocations ) << "the picture's own height map, then the forest map refused";
}

// Generates all 65,536 level-0 column chunks: run by scripts/dump_global_maps.
TEST_F( GlobalMaps, DISABLED_TheWholeDumpWritesEveryLevel ) {
    server.settings.dump_global_maps = true;
    NewGame();
    // The inclusive bound also checks one level past CHUNK_MIPMAP_LEVELS. Each level's side is 16
    // * (256 >> m) + 1: 4097 at level 0 and 65 at level 6.
    for ( int m = 0; m <= CHUNK_MIPMAP_LEVELS; m++ ) {
        const int32_t side = 16 * ( 256 >> m ) + 1;
        for ( const char *name : { "height", "forest", "grass" } ) {
            const std::string file = logs_ + "/" + name + std::to_string( m ) + ".bmp";
            EXPECT_EQ( std::make_pair( side, side ), BmpSize( file ) ) << file;
        }
    }
    EXPECT_EQ( std::make_pair( 65, 65 ), BmpSize( logs_ + "/height6.bmp" ) );
    // The structure switch is off here, so the dump must write no fullmap.bmp.
    EXPECT_FALSE( std::filesystem::exists( logs_ + "/fullmap.bmp" ) ) << "no picture without the switch";
    EXPECT_EQ( std::make_pair( 4097, 4097 ), BmpSize( logs_ + "/height0.bmp" ) );
    // The game goes on with the top level alone.
    for ( int m = 0; m < CHUNK_MIPMAP_LEVELS; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
}

}  // namespace
