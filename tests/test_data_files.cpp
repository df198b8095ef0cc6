// The data lists and the files they name: every image and sound that the
// manifest, the category icon lists and the extras icon list name is shipped,
// decodes, and sounds in the audio session's format; every picture the
// interface may draw by its resource id is loaded by a list, and is made at
// the size of the box it is drawn in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cs_error.h"
#include "cs_image_format.h"
#include "cs_marray.h"
#include "test_altered_data.h"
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

// The names of one list as spelled, "\" included, without blank lines; the
// list under another root than the repository's when one is given.
std::vector<std::string> ListNames( const std::string &list, const std::string &root = TestSourceDir() ) {
    std::istringstream in( TestReadFile( root + "/" + list ) );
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

// The manifest names 34 images and sounds of the game's own, 46 icons and
// sounds of the entity models, 36 textures and glTF files the models draw
// with (31 model textures: 24 and the second looks' faces with eyes open and
// shut, human, furred and the wild snorkeling's hide, and cooked meat; the
// generators' bark and rock, 3 glTF files), 103
// textures of the client's image sets (7
// terrain faces, 65 interface pictures beyond the first three, 4 spell icons,
// 23 category icons beyond the first and 4 extra icons), the 3 fonts and 92
// instruction icons; the icon lists add 27, the terrain list 7, the
// interface list 80 (the drawing code reads up to index 67, the twelve
// interface icons follow), the spell list 5 (the own-spells icon after the
// four spell icons) and the instruction icon list 92.
TEST( DataFiles, TheListsAreReadWhole ) {
    struct Case {
        const char *list;
        size_t names;
    } cases[] = {
        { "data/manifest.txt", 34 + 46 + 36 + 103 + 3 + 92 },
        { "data/images/category_textures_base.lst", 7 },
        { "data/images/category_textures_client.lst", 1 },
        { "data/images/category_textures_sentient.lst", 14 },
        { "data/images/category_textures_server.lst", 1 },
        { "data/images/sigilcode_extras.lst", 4 },
        { "data/images/terrain_textures.lst", 7 },
        { "data/images/ui_textures.lst", 80 },
        { "data/images/spell_textures.lst", 5 },
        { "data/images/sigilcode_textures.lst", 92 },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( ListNames( c.list ).size(), c.names ) << c.list << " is read whole";
    }
    EXPECT_EQ( AllNames().size(), 314u + 27u + 7u + 80u + 5u + 92u );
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
    EXPECT_EQ( sounds, 17 + 11 ) << "the game's own 17 and the models' 11";
}

// --- Pictures drawn by resource id ----------------------------------------------------

namespace {

// The lists the client loads as textures at graphics creation. An icon is
// drawn by its resource id, which finds a texture only when one of these (or
// a model's icon list) loaded it; the menus name icons that no drawing code
// reads by list index, so nothing else would notice one left out.
const char *const kTextureLists[] = {
    "data/images/terrain_textures.lst",       "data/images/ui_textures.lst",
    "data/images/spell_textures.lst",         "data/images/sigilcode_textures.lst",
    "data/images/category_textures_base.lst", "data/images/category_textures_sentient.lst",
    "data/images/category_textures_server.lst", "data/images/category_textures_client.lst",
    "data/images/sigilcode_extras.lst",
};

// The manifest's folders of pictures that menus, the heads-up display and the
// spell editor draw by resource id.
const char *const kDrawnFolders[] = {
    "data\\images\\ui\\",
    "data\\images\\icons\\",
    "data\\images\\spells\\",
    "data\\images\\sigilcode\\",
};

bool StartsWith( const std::string &text, const std::string &start ) {
    return text.compare( 0, start.size(), start ) == 0;
}

bool IsDrawnByResource( const std::string &name ) {
    for ( const char *folder : kDrawnFolders ) {
        if ( StartsWith( name, folder ) ) {
            return true;
        }
    }
    return false;
}

// The icon names of every model of the model list, as its main.json spells
// them (JSON doubles each "\").
std::vector<std::string> ModelIconNames( const std::string &root ) {
    std::vector<std::string> names;
    for ( const std::string &model : ListNames( "data/models/models.lst", root ) ) {
        const std::string json = TestReadFile( root + "/data/models/" + model + "/main.json" );
        const size_t key = json.find( "\"icon_filenames\"" );
        if ( key == std::string::npos ) {
            continue;
        }
        const size_t end = json.find( ']', key );
        size_t at = json.find( '"', json.find( '[', key ) );
        while ( at != std::string::npos && at < end ) {
            const size_t close = json.find( '"', at + 1 );
            std::string name = json.substr( at + 1, close - at - 1 );
            for ( size_t k = name.find( "\\\\" ); k != std::string::npos; k = name.find( "\\\\", k + 1 ) ) {
                name.erase( k, 1 );
            }
            names.push_back( name );
            at = json.find( '"', close + 1 );
        }
    }
    return names;
}

// The data fault this catches: a manifest picture that the interface may
// draw by resource id and that no texture list and no model loads. Each is
// named, one a line; empty when there is none.
std::string PicturesNoListLoads( const std::string &root ) {
    std::vector<std::string> loaded;
    for ( const char *list : kTextureLists ) {
        for ( const std::string &name : ListNames( list, root ) ) {
            loaded.push_back( name );
        }
    }
    for ( const std::string &name : ModelIconNames( root ) ) {
        loaded.push_back( name );
    }
    std::string unloaded;
    for ( const std::string &name : ListNames( "data/manifest.txt", root ) ) {
        if ( IsDrawnByResource( name ) && std::find( loaded.begin(), loaded.end(), name ) == loaded.end() ) {
            unloaded += name + "\n";
        }
    }
    return unloaded;
}

}  // namespace

TEST( DataFiles, EveryPictureDrawnByItsResourceIdIsLoadedByAList ) {
    EXPECT_EQ( PicturesNoListLoads( TestSourceDir() ), "" )
        << "in the manifest, drawn by resource id, and loaded by no texture list or model: the interface would "
           "show an empty square";
    // The icons the interface names by manifest name, each in the list that
    // loads it.
    struct Loaded {
        const char *name;
        const char *list;
    } loaded[] = {
        { "data\\images\\ui\\around_you.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\body.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\hand_left.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\hand_right.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\health.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\hunger.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\sleepy.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\broken.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\poison.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\key_left_click.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\key_right_click.png", "data/images/ui_textures.lst" },
        { "data\\images\\ui\\key_shift.png", "data/images/ui_textures.lst" },
        { "data\\images\\sigilcode\\categories\\own_spells.png", "data/images/spell_textures.lst" },
    };
    for ( const Loaded &l : loaded ) {
        const std::vector<std::string> names = ListNames( l.list );
        EXPECT_NE( std::find( names.begin(), names.end(), l.name ), names.end() ) << l.name << " in " << l.list;
    }
}

// The check names what a list lost: one line taken out of a shipped list, or
// an icon only a model named once the model names another.
TEST( DataFiles, APictureThatNoListLoadsIsNamed ) {
    struct Case {
        const char *list;  // under data/
        const char *line;  // taken out
        const char *named;
    } cases[] = {
        { "images/ui_textures.lst", "data\\images\\ui\\hand_left.png", "data\\images\\ui\\hand_left.png\n" },
        { "images/ui_textures.lst", "data\\images\\ui\\key_shift.png", "data\\images\\ui\\key_shift.png\n" },
        { "images/spell_textures.lst", "data\\images\\sigilcode\\categories\\own_spells.png",
          "data\\images\\sigilcode\\categories\\own_spells.png\n" },
        { "images/sigilcode_extras.lst", "data\\images\\sigilcode\\extras\\label.png",
          "data\\images\\sigilcode\\extras\\label.png\n" },
        { "models/apple/main.json", "\"data\\\\images\\\\icons\\\\apple.png\"", "data\\images\\icons\\apple.png\n" },
    };
    for ( const Case &c : cases ) {
        AlteredData data;
        data.MakeReal( std::filesystem::path( c.list ).parent_path().string() );
        std::string text = data.Read( c.list );
        const size_t at = text.find( c.line );
        ASSERT_NE( at, std::string::npos ) << c.list << " lacks " << c.line;
        const bool whole_line = text[ at + strlen( c.line ) ] == '\n';
        text.erase( at, strlen( c.line ) + ( whole_line ? 1 : 0 ) );
        if ( !whole_line ) {
            text.insert( at, "\"data\\\\images\\\\icons\\\\box.png\"" );  // the model names another icon
        }
        data.Write( c.list, text );
        EXPECT_EQ( PicturesNoListLoads( data.Root() ), c.named ) << c.line << " taken out of " << c.list;
    }
}

// Interface pictures are drawn at 4 image pixels a reference unit: a picture
// made at 4 times its box fills it once; a smaller one repeats inside it (a
// 64-pixel icon two and a half times in a 40-unit box) and a larger one is
// cut. Icons sit in 40 x 40 boxes (hotbar, hand lines, list rows, spell and
// instruction icons), the title ornament in 125 x 20 beside a section title.
TEST( DataFiles, EveryPictureIsMadeAtTheSizeOfItsBox ) {
    // The interface's pictures with a role (lines 3 to 67 of its list) are
    // frame pieces and tiles drawn by list index, whatever their size; only
    // its icons and the title ornament are drawn by resource id in a box.
    const std::vector<std::string> ui = ListNames( "data/images/ui_textures.lst" );
    std::string wrong;
    int32_t icons = 0;
    for ( const std::string &name : ListNames( "data/manifest.txt" ) ) {
        if ( !IsDrawnByResource( name ) || !EndsWith( name, ".png" ) ) {
            continue;
        }
        const auto in_ui = std::find( ui.begin(), ui.end(), name );
        const bool role = in_ui != ui.end() && in_ui - ui.begin() >= 3 && in_ui - ui.begin() <= 67;
        if ( role ) {
            continue;
        }
        const bool title = name == "data\\images\\ui\\title.png";
        const std::pair<uint32_t, uint32_t> expected = title ? std::make_pair( 500u, 80u ) : std::make_pair( 160u, 160u );
        const std::pair<uint32_t, uint32_t> size = TestPngSize( FileOf( name ) );
        icons += title ? 0 : 1;
        if ( size != expected ) {
            wrong += "  " + name + ": " + std::to_string( size.first ) + " x " + std::to_string( size.second ) +
                     ", its box wants " + std::to_string( expected.first ) + " x " +
                     std::to_string( expected.second ) + "\n";
        }
    }
    EXPECT_EQ( wrong, "" ) << "pictures not at the size of their box:\n" << wrong;
    // 14 interface icons (grimoire and add among them), 35 model icons, 4
    // spell icons, 24 category icons, 4 extras and 92 instruction icons.
    EXPECT_EQ( icons, 14 + 35 + 4 + 24 + 4 + 92 );
}

// A model's icon fills a 40 x 40 box: at 1080 lines, 40 x 40 screen pixels,
// each the mean of 4 x 4 image pixels. In the hotbar, the hand lines and the
// inventory a player tells things apart by these alone, so every two icons of
// the models differ clearly (by more than 48 in a colour channel, both laid
// over the same grey) in at least 40 of those 1600 pixels, a patch of about
// 6 x 6 a player sees at a glance. The faults it catches: two icons that are
// one picture (a block's and a stone's, a box's and a log's) and look-alikes
// that differ by a shade (grey discs for a dagger, a sword, an axe and a cube).
TEST( DataFiles, EveryModelIconIsDistinctAtItsDrawnSize ) {
    TestCoreUp();
    constexpr int32_t kDrawn = 40;
    constexpr int32_t kScale = 4;
    ByteArray pixels;
    ByteArray file_buffer;
    ASSERT_EQ( MArrayAppendManyEmpty( &pixels.array, 160 * 160 * 4 ), SUCCESS );
    ASSERT_EQ( MArrayAppendManyEmpty( &file_buffer.array, 4000000 ), SUCCESS );
    const std::vector<std::string> names = ModelIconNames( TestSourceDir() );
    // 31 models, the human's, the two four-legged creatures' and the slab of
    // meat's second looks.
    ASSERT_EQ( 35u, names.size() );
    std::vector<std::vector<float>> drawn;
    for ( const std::string &name : names ) {
        Text path( FileOf( name ).string() );
        Text error;
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_EQ( ImageFormatLoad( &path.s, &pixels.array, &file_buffer.array, &width, &height, true, &error.s ),
                   SUCCESS )
            << name << ": " << error.str();
        ASSERT_EQ( width, kDrawn * kScale ) << name;
        ASSERT_EQ( height, kDrawn * kScale ) << name;
        const uint8_t *rgba = (const uint8_t *)pixels.array.elements;
        std::vector<float> screen( kDrawn * kDrawn * 3, 0.0f );
        for ( int32_t y = 0; y < height; y++ ) {
            for ( int32_t x = 0; x < width; x++ ) {
                const uint8_t *p = rgba + 4 * ( y * width + x );
                const float a = p[ 3 ] / 255.0f;
                for ( int32_t k = 0; k < 3; k++ ) {
                    screen[ 3 * ( ( y / kScale ) * kDrawn + x / kScale ) + k ] +=
                        ( p[ k ] * a + 128.0f * ( 1.0f - a ) ) / ( kScale * kScale );
                }
            }
        }
        drawn.push_back( screen );
    }
    std::string alike;
    for ( size_t i = 0; i < names.size(); i++ ) {
        for ( size_t j = i + 1; j < names.size(); j++ ) {
            int32_t clear = 0;
            for ( int32_t n = 0; n < kDrawn * kDrawn; n++ ) {
                bool differs = false;
                for ( int32_t k = 0; k < 3; k++ ) {
                    differs = differs || std::abs( drawn[ i ][ 3 * n + k ] - drawn[ j ][ 3 * n + k ] ) > 48.0f;
                }
                clear += differs ? 1 : 0;
            }
            if ( clear < 40 ) {
                alike += "  " + names[ i ] + " and " + names[ j ] + ": " + std::to_string( clear ) + " pixels\n";
            }
        }
    }
    EXPECT_EQ( alike, "" ) << "icons a player can not tell apart at their drawn size:\n" << alike;
}
