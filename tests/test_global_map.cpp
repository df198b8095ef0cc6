// Global map images: the dump of one map scaled between its extremes with
// its scale line on a player's console, the dump switch of a new game, and a
// machine without the memory for the dump.
//
// The whole dump (every column chunk of every level, about 1 GiB) is a
// development aid, not a CI test: DISABLED_TheWholeDumpWritesEveryLevel runs
// only through scripts/dump_global_maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cs_color.h"
#include "cs_image_format_bmp.h"
#include "cs_process.h"
#include "s_chunk_2d.h"
#include "s_global_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "test_support.h"
#include "test_world_support.h"

namespace {

// Width and height from a BMP file's header.
std::pair<int32_t, int32_t> BmpSize( const std::string &path ) {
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
        if ( MArraySize( &color_tools.all_palettes ) <= GLOBAL_MAP_PALETTE ) {
            ASSERT_EQ( SUCCESS, ColorToolsCreate() );
            palettes_made_ = true;
        }
        // The images go to a folder of the test's own (the script names one).
        const char *folder = getenv( "VELDMOOR_DUMP_FOLDER" );
        logs_ = folder != nullptr ? folder : TestTempDir() + "/logs";
        std::filesystem::create_directories( logs_ );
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
        GlobalMapDumpSetAllocator( nullptr );
        server.settings.dump_global_maps = false;
        TestWorld::TearDown();
    }
    std::vector<std::string> Images() const {
        std::vector<std::string> names;
        for ( const auto &entry : std::filesystem::directory_iterator( logs_ ) ) {
            names.push_back( entry.path().filename().string() );
        }
        return names;
    }
    // The first player slot, connected so that its console takes lines.
    InteractiveSocket *ConnectedSocket() {
        InteractiveSocket *socket = &world()->interactive_sockets[ 0 ];
        socket->state = IS_STATE_CONNECTED;
        return socket;
    }
    std::vector<std::string> ConsoleLines( InteractiveSocket *socket ) {
        std::vector<std::string> lines;
        for ( int32_t i = 0; i < MArraySize( &socket->console_lines ); i++ ) {
            lines.push_back( MStringText( &MARRAY_AT( &socket->console_lines, MString, i ) ) );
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
    const double uneven[ 6 ] = { -1.0, 0.0, 2.5, 1.0, 0.5, 2.0 };
    const double flat[ 6 ] = { 7.0, 7.0, 7.0, 7.0, 7.0, 7.0 };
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
        { "a float map is refused with a message", logs_ + "/float.bmp", uneven, 1, false, nullptr },
        { "a file that cannot be made is a message, not a scale", logs_ + "/missing/folder.bmp", uneven, 2, false,
          nullptr },
    };
    for ( const Case &c : cases ) {
        MArrayEmpty( &socket->console_lines );
        MString path;
        MString error;
        MStringInit( &path );
        MStringInit( &error );
        ASSERT_EQ( SUCCESS, MStringCopyChars( &path, c.file.c_str() ) );
        EXPECT_EQ( SUCCESS, GlobalMapDump2( &path, c.data, 3, 2, socket, c.map_type, &error ) ) << c.name;
        EXPECT_EQ( c.written, MStringIsEmpty( &error ) ) << c.name << ": " << MStringText( &error );
        EXPECT_EQ( c.written, std::filesystem::exists( c.file ) ) << c.name;
        if ( c.written ) {
            EXPECT_EQ( std::make_pair( 3, 2 ), BmpSize( c.file ) ) << c.name;
        }
        const std::vector<std::string> expected =
            c.line != nullptr ? std::vector<std::string>{ c.line } : std::vector<std::string>{};
        EXPECT_EQ( expected, ConsoleLines( socket ) ) << c.name;
        MStringDestroy( &path );
        MStringDestroy( &error );
    }
    MArrayEmpty( &socket->console_lines );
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
    NewGame();
    EXPECT_TRUE( Images().empty() );
    for ( int m = 0; m < CHUNK_MIPMAP_LEVELS; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
}

void *NoMemory( uint32_t ) { return nullptr; }

TEST_F( GlobalMaps, AMachineWithoutTheMemoryGetsAMessageNotACrash ) {
    server.settings.dump_global_maps = true;
    GlobalMapDumpSetAllocator( NoMemory );
    ErrorDestroy();
    ASSERT_EQ( SUCCESS, ErrorCreate() );
    bool ready = false;
    EXPECT_NE( SUCCESS, WorldTopLevelLoadOrGenerate( world(), &ready ) );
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

// Generates all 65,536 level-0 column chunks: run by scripts/dump_global_maps.
TEST_F( GlobalMaps, DISABLED_TheWholeDumpWritesEveryLevel ) {
    server.settings.dump_global_maps = true;
    NewGame();
    for ( int m = 0; m <= CHUNK_MIPMAP_LEVELS; m++ ) {
        const int32_t side = 16 * ( 256 >> m ) + 1;
        for ( const char *name : { "height", "forest", "grass" } ) {
            const std::string file = logs_ + "/" + name + std::to_string( m ) + ".bmp";
            EXPECT_EQ( std::make_pair( side, side ), BmpSize( file ) ) << file;
        }
    }
    EXPECT_EQ( std::make_pair( 65, 65 ), BmpSize( logs_ + "/height6.bmp" ) );
    EXPECT_EQ( std::make_pair( 4097, 4097 ), BmpSize( logs_ + "/height0.bmp" ) );
    // The game goes on with the top level alone.
    for ( int m = 0; m < CHUNK_MIPMAP_LEVELS; m++ ) {
        EXPECT_EQ( 0, world()->chunk2d_counts[ m ] ) << "level " << m;
    }
}

}  // namespace
