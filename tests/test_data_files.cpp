// The data lists and the files they name: every image and sound that the
// manifest, the category icon lists and the extras icon list name is shipped,
// decodes, and sounds in the audio session's format.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_image_format.h"
#include "cs_marray.h"
#include "test_support.h"

namespace {

using Text = TestText;

// The list files whose every line names a data file.
const char *const kLists[] = {
    "data/manifest.txt",
    "data/images/category_textures_base.lst",
    "data/images/category_textures_client.lst",
    "data/images/category_textures_sentient.lst",
    "data/images/category_textures_server.lst",
    "data/images/sigilcode_extras.lst",
    "data/images/terrain_textures.lst",
    "data/images/ui_textures.lst",
    "data/images/spell_textures.lst",
    "data/images/sigilcode_textures.lst",
};

// The names of one list as spelled, "\" included, without blank lines.
std::vector<std::string> ListNames( const std::string &list ) {
    std::istringstream in( TestReadFile( TestSourceDir() + "/" + list ) );
    std::vector<std::string> names;
    std::string line;
    while ( std::getline( in, line ) ) {
        if ( !line.empty() && line.back() == '\r' ) {
            line.pop_back();
        }
        if ( !line.empty() ) {
            names.push_back( line );
        }
    }
    return names;
}

// Where a listed name is opened: "\" becomes "/" only there.
std::filesystem::path FileOf( std::string name ) {
    for ( char &c : name ) {
        if ( c == '\\' ) {
            c = '/';
        }
    }
    return std::filesystem::path( TestSourceDir() ) / name;
}

bool EndsWith( const std::string &text, const std::string &end ) {
    return text.size() >= end.size() && text.compare( text.size() - end.size(), end.size(), end ) == 0;
}

std::vector<std::string> AllNames() {
    std::vector<std::string> names;
    for ( const char *list : kLists ) {
        for ( const std::string &name : ListNames( list ) ) {
            names.push_back( name );
        }
    }
    return names;
}

uint32_t Le( const std::vector<uint8_t> &b, size_t at, int count ) {
    uint32_t v = 0;
    for ( int i = count - 1; i >= 0; i-- ) {
        v = ( v << 8 ) | b[ at + (size_t)i ];
    }
    return v;
}

}  // namespace

// The manifest names 34 images and sounds of the game's own, 44 icons and
// sounds of the entity models, 28 textures and glTF files the models draw
// with (23 model textures, the generators' bark and rock, 3 glTF files), 103
// textures of the client's image sets (7
// terrain faces, 65 interface pictures beyond the first three, 4 spell icons,
// 23 category icons beyond the first and 4 extra icons), the 3 fonts and 92
// instruction icons; the icon lists add 27, the terrain list 7, the
// interface list 68 (the drawing code reads up to index 67), the spell list 4
// and the instruction icon list 92.
TEST( DataFiles, TheListsAreReadWhole ) {
    struct Case {
        const char *list;
        size_t names;
    } cases[] = {
        { "data/manifest.txt", 34 + 44 + 28 + 103 + 3 + 92 },
        { "data/images/category_textures_base.lst", 7 },
        { "data/images/category_textures_client.lst", 1 },
        { "data/images/category_textures_sentient.lst", 14 },
        { "data/images/category_textures_server.lst", 1 },
        { "data/images/sigilcode_extras.lst", 4 },
        { "data/images/terrain_textures.lst", 7 },
        { "data/images/ui_textures.lst", 68 },
        { "data/images/spell_textures.lst", 4 },
        { "data/images/sigilcode_textures.lst", 92 },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( ListNames( c.list ).size(), c.names ) << c.list << " is read whole";
    }
    EXPECT_EQ( AllNames().size(), 304u + 27u + 7u + 68u + 4u + 92u );
}

TEST( DataFiles, EveryNamedFileIsShipped ) {
    std::string missing;
    for ( const char *list : kLists ) {
        for ( const std::string &name : ListNames( list ) ) {
            if ( !std::filesystem::is_regular_file( FileOf( name ) ) ) {
                missing += std::string( "  " ) + list + ": " + name + "\n";
            }
        }
    }
    EXPECT_EQ( missing, "" ) << "named in a data list but not shipped:\n" << missing;
}

TEST( DataFiles, EveryNamedImageDecodes ) {
    TestCoreUp();
    // The element counts are the room: the title screen's 3840 x 2160 RGBA
    // pixels, and the file buffer the texture loads use.
    ByteArray pixels;
    ByteArray file_buffer;
    ASSERT_EQ( MArrayAppendManyEmpty( &pixels.array, 3840 * 2160 * 4 ), SUCCESS );
    ASSERT_EQ( MArrayAppendManyEmpty( &file_buffer.array, 4000000 ), SUCCESS );
    for ( const std::string &name : AllNames() ) {
        if ( !EndsWith( name, ".png" ) && !EndsWith( name, ".bmp" ) ) {
            continue;
        }
        Text path( FileOf( name ).string() );
        Text error;
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_EQ( ImageFormatLoad( &path.s, &pixels.array, &file_buffer.array, &width, &height, true, &error.s ),
                   SUCCESS );
        EXPECT_EQ( error.str(), "" ) << name;
        EXPECT_GT( width, 0 ) << name;
        EXPECT_GT( height, 0 ) << name;
    }
}

TEST( DataFiles, TheTitleScreenIsFourK ) {
    const std::vector<uint8_t> png = TestReadBytes( FileOf( "data\\images\\main_screen_4k.png" ) );
    ASSERT_GE( png.size(), 24u );
    // IHDR holds the width and height big-endian at bytes 16 and 20.
    const uint32_t width = (uint32_t)png[ 16 ] << 24 | (uint32_t)png[ 17 ] << 16 | (uint32_t)png[ 18 ] << 8 | png[ 19 ];
    const uint32_t height = (uint32_t)png[ 20 ] << 24 | (uint32_t)png[ 21 ] << 16 | (uint32_t)png[ 22 ] << 8 | png[ 23 ];
    EXPECT_EQ( width, 3840u );
    EXPECT_EQ( height, 2160u );
}

// The air's face is the one BMP of the image sets: 24 bits a pixel, as the
// texture loads take it.
TEST( DataFiles, TheAirFaceIsA24BitBmp ) {
    const std::vector<uint8_t> bmp = TestReadBytes( FileOf( "data\\images\\terrain\\air.bmp" ) );
    ASSERT_GE( bmp.size(), 54u );
    EXPECT_EQ( std::string( bmp.begin(), bmp.begin() + 2 ), "BM" );
    EXPECT_EQ( Le( bmp, 28, 2 ), 24u ) << "bits a pixel";
    EXPECT_EQ( Le( bmp, 18, 4 ), 64u );
    EXPECT_EQ( Le( bmp, 22, 4 ), 64u );
}

// The audio session plays mono 16-bit PCM at 44100 Hz, reads the data chunk
// right after the format chunk, and takes at most 1,058,400 bytes of samples.
TEST( DataFiles, EveryNamedSoundIsInTheSessionsFormat ) {
    int32_t sounds = 0;
    for ( const std::string &name : AllNames() ) {
        if ( !EndsWith( name, ".wav" ) ) {
            continue;
        }
        sounds++;
        const std::vector<uint8_t> b = TestReadBytes( FileOf( name ) );
        ASSERT_GE( b.size(), 44u ) << name;
        EXPECT_EQ( std::string( b.begin(), b.begin() + 4 ), "RIFF" ) << name;
        EXPECT_EQ( Le( b, 4, 4 ), b.size() - 8 ) << name << ": the RIFF size covers the rest of the file";
        EXPECT_EQ( std::string( b.begin() + 8, b.begin() + 16 ), "WAVEfmt " ) << name;
        EXPECT_EQ( Le( b, 16, 4 ), 16u ) << name << ": no extra format bytes";
        EXPECT_EQ( Le( b, 20, 2 ), 1u ) << name << ": PCM";
        EXPECT_EQ( Le( b, 22, 2 ), 1u ) << name << ": mono";
        EXPECT_EQ( Le( b, 24, 4 ), 44100u ) << name;
        EXPECT_EQ( Le( b, 28, 4 ), 88200u ) << name << ": byte rate";
        EXPECT_EQ( Le( b, 32, 2 ), 2u ) << name << ": block size";
        EXPECT_EQ( Le( b, 34, 2 ), 16u ) << name << ": bits";
        EXPECT_EQ( std::string( b.begin() + 36, b.begin() + 40 ), "data" ) << name;
        const uint32_t data = Le( b, 40, 4 );
        EXPECT_EQ( data, b.size() - 44 ) << name;
        EXPECT_GT( data, 0u ) << name;
        EXPECT_LE( data, 1058400u ) << name;
    }
    EXPECT_EQ( sounds, 17 + 9 ) << "the game's own 17 and the models' 9";
}
