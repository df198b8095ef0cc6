// The client's textures on a real OpenGL context: the GL error check and the
// screen clear, the counted texture manager, the texture arrays filled from
// the shipped lists, and the debug texture's pattern. The program runs on a
// virtual display of its own; one window and context serve all its suites,
// and each death test's child opens its own.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <spng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c_all_textures.h"
#include "c_debug_texture.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_mtocpertexture.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "c_graphics.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "sys_window.h"
#include "test_gl_support.h"
#include "test_ms_scripts.h"
#include "test_altered_data.h"
#include "test_support.h"

namespace {

using Text = TestText;

// --- GL check and screen clear ----------------------------------------------------

TEST( ScreenClear, ClearsTheColourWithAlphaZeroAndTheDepthToOne ) {
    REQUIRE_GL_CONTEXT();
    // The reads below come from the framebuffer that is bound, so the case stops at once unless
    // the 8 x 8 target's framebuffer is complete.
    OffscreenTarget target( 8, 8 );
    ASSERT_EQ( glCheckFramebufferStatus( GL_FRAMEBUFFER ), (GLenum)GL_FRAMEBUFFER_COMPLETE );
    // Something else in both buffers first, so the clear is seen to write them.
    glClearColor( 1.0f, 1.0f, 1.0f, 1.0f );
    // A depth of 0.25 and a white colour differ from every value the clear should leave, so each
    // expectation below can only pass if the clear wrote that buffer.
    glClearDepth( 0.25 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );

    // Only the red, green and blue are passed; the alpha of 0 and the depth of 1 must come from
    // inside the call.
    GalClearWithColor( 0.2f, 0.4f, 0.6f );

    uint8_t rgba[ 4 ] = { 0, 0, 0, 0 };
    // One pixel at (3, 5), inside the 8 x 8 target, is read as four bytes for the colour and then
    // as a float for the depth.
    glReadPixels( 3, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba );
    float depth = 0.0f;
    glReadPixels( 3, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth );
    // Checked before the values: a failed read would leave rgba at zeros and depth at 0.0, and the
    // comparisons would report the wrong cause.
    EXPECT_EQ( glGetError(), (GLenum)GL_NO_ERROR );
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153.
    EXPECT_EQ( rgba[ 0 ], 51 );
    EXPECT_EQ( rgba[ 1 ], 102 );
    EXPECT_EQ( rgba[ 2 ], 153 );
    EXPECT_EQ( rgba[ 3 ], 0 ) << "alpha is cleared to 0 whatever the colour";
    // An exact float comparison; 1.0 is the top of the depth range and reads back unchanged.
    EXPECT_EQ( depth, 1.0f );
}

// GalAssertNoError must return normally when glGetError has nothing to report; SUCCEED records
// that reaching the end is the whole check.
TEST( ScreenClear, NoErrorPendingPassesTheCheck ) {
    REQUIRE_GL_CONTEXT();
    // Drain anything a driver left, then check: nothing may happen.
    while ( glGetError() != GL_NO_ERROR ) {
    }
    // With the queue drained just above, any exit here would come from the check itself and not
    // from an earlier call.
    GalAssertNoError();
    SUCCEED();
}

TEST( ScreenClearDeathTest, AGlErrorBeforeTheClearEndsTheProgramBeforeAnythingIsCleared ) {
    REQUIRE_GL_CONTEXT();
    // EXPECT_EXIT runs the block in a child process; the parent passes only if the child exits
    // with code 1 and its stderr matches the assertion text. Codes 3 and 4 would show, in a
    // failing run, whether the clear had already wiped the white.
    EXPECT_EXIT(
        {
            OffscreenTarget target( 4, 4 );
            glClearColor( 1.0f, 1.0f, 1.0f, 1.0f );
            glClear( GL_COLOR_BUFFER_BIT );
            glEnable( 0xFFFF );  // GL_INVALID_ENUM
            GalClearWithColor( 0.0f, 0.0f, 0.0f );
            // Not reached; were it, the white would be gone.
            uint8_t rgba[ 4 ];
            glReadPixels( 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba );
            fprintf( stderr, "cleared to %d\n", rgba[ 0 ] );
            exit( rgba[ 0 ] == 255 ? 3 : 4 );
        },
        ::testing::ExitedWithCode( 1 ), "gl_error == GL_NO_ERROR" );
}

// --- The texture manager ----------------------------------------------------------------

// An RGBA PNG of the size given, every pixel from the function.
std::vector<uint8_t> EncodePng( uint32_t width, uint32_t height,
                                const std::function<uint32_t( uint32_t, uint32_t )> &rgba_of ) {
    // Four bytes per pixel, row after row; the cast to size_t comes before the multiply so the
    // product is computed in the wider type.
    std::vector<uint8_t> pixels( (size_t)width * height * 4 );
    for ( uint32_t y = 0; y < height; y++ ) {
        for ( uint32_t x = 0; x < width; x++ ) {
            // The function returns 0xRRGGBBAA: red in the top byte, alpha in the bottom. For
            // example 0x11223344 gives R 0x11, G 0x22, B 0x33, A 0x44.
            const uint32_t v = rgba_of( x, y );
            uint8_t *p = &pixels[ ( (size_t)y * width + x ) * 4 ];
            p[ 0 ] = (uint8_t)( v >> 24 );
            p[ 1 ] = (uint8_t)( v >> 16 );
            p[ 2 ] = (uint8_t)( v >> 8 );
            p[ 3 ] = (uint8_t)v;
        }
    }
    // The encoder writes into a memory buffer instead of a file, so the bytes can be handed to
    // WriteFileBytes.
    spng_ctx *ctx = spng_ctx_new( SPNG_CTX_ENCODER );
    spng_set_option( ctx, SPNG_ENCODE_TO_BUFFER, 1 );
    spng_ihdr ihdr = {};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    // Eight-bit RGBA matches the four-byte layout filled above.
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr( ctx, &ihdr );
    std::vector<uint8_t> png;
    // If encoding fails, png stays empty and an empty vector is returned; callers write it as is.
    if ( spng_encode_image( ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE ) == 0 ) {
        size_t size = 0;
        int error = 0;
        // The buffer from spng_get_png_buffer belongs to the caller, so it is copied into the
        // vector and then freed.
        uint8_t *buffer = (uint8_t *)spng_get_png_buffer( ctx, &size, &error );
        if ( buffer != nullptr ) {
            png.assign( buffer, buffer + size );
            free( buffer );
        }
    }
    // The context is freed on every path, whether encoding succeeded or not.
    spng_ctx_free( ctx );
    return png;
}

// GL's view of a texture name.
struct GlTexture {
    // Counts the levels among 0 to 13 whose width is above zero. It binds the name to
    // GL_TEXTURE_2D and binds 0 afterwards, so no 2D texture stays bound.
    static int32_t Levels( uint32_t name ) {
        glBindTexture( GL_TEXTURE_2D, name );
        int32_t levels = 0;
        // Levels beyond log2 of the largest size GL takes are an error to ask for.
        for ( int32_t level = 0; level < 14; level++ ) {
            GLint width = 0;
            glGetTexLevelParameteriv( GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width );
            levels += width > 0 ? 1 : 0;
        }
        glBindTexture( GL_TEXTURE_2D, 0 );
        return levels;
    }
    // Reads level 0 as RGBA bytes. The width and height passed must match that level, because
    // glGetTexImage writes the whole level into the vector sized from them.
    static std::vector<uint8_t> Pixels( uint32_t name, int32_t width, int32_t height ) {
        std::vector<uint8_t> pixels( (size_t)width * height * 4 );
        glBindTexture( GL_TEXTURE_2D, name );
        // Pack alignment 1 makes each row follow the previous one with no padding, matching the
        // vector's layout.
        glPixelStorei( GL_PACK_ALIGNMENT, 1 );
        glGetTexImage( GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data() );
        glBindTexture( GL_TEXTURE_2D, 0 );
        return pixels;
    }
};

// A manager on the graphics layer's record, with a manifest of test images:
// a.png (4 x 2), b.png (1 x 1), big.png (3840 x 3840), huge.png (3841 x
// 3840), heavy.png (a file beyond the file scratch) and gone.png (listed,
// never written).
class TextureManagerTest : public ::testing::Test {
  protected:
    // Runs once for the suite, so the images and the manifest are written once and shared by every
    // case. folder_ is a heap string because it is static and is freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        folder_ = new std::string( TestTempDir() );
        // The alpha sits in the low byte, so OR-ing this in makes every pixel opaque.
        const uint32_t opaque = 0x000000FFu;
        // R is 60x and G is 100y: across the four columns R is 0, 60, 120 and 180, and G is 0 on
        // row 0 and 100 on row 1.
        WriteFileBytes( *folder_ + "/a.png", EncodePng( 4, 2, [ & ]( uint32_t x, uint32_t y ) {
                            return ( x * 60u ) << 24 | ( y * 100u ) << 16 | opaque;
                        } ) );
        WriteFileBytes( *folder_ + "/b.png", EncodePng( 1, 1, [ & ]( uint32_t, uint32_t ) { return 0x11223344u; } ) );
        // R is x modulo 256. 3840 x 3840 is 14,745,600 pixels, exactly the size limit the huge.png
        // case reports.
        WriteFileBytes( *folder_ + "/big.png", EncodePng( 3840, 3840, [ & ]( uint32_t x, uint32_t ) {
                            return ( x & 0xFFu ) << 24 | opaque;
                        } ) );
        // 3841 x 3840 is 14,749,440 pixels, one column (3840 pixels) over the limit.
        WriteFileBytes( *folder_ + "/huge.png", EncodePng( 3841, 3840, [ & ]( uint32_t, uint32_t ) { return opaque; } ) );
        // Noise does not compress: 1100 x 1000 pixels make a file of more
        // than 4,000,000 bytes.
        uint32_t state = 2463534242u;
        // A xorshift step per pixel. The state is captured by reference, so each pixel continues
        // the sequence. The raw image is 1100 x 1000 x 4 = 4,400,000 bytes.
        WriteFileBytes( *folder_ + "/heavy.png", EncodePng( 1100, 1000, [ & ]( uint32_t, uint32_t ) {
                            state ^= state << 13;
                            state ^= state >> 17;
                            state ^= state << 5;
                            return state;
                        } ) );
        std::string manifest;
        // One absolute path per line. gone.png is listed but never written, so the manifest knows
        // a name that has no file.
        for ( const char *name : { "a.png", "b.png", "big.png", "huge.png", "heavy.png", "gone.png" } ) {
            manifest += *folder_ + "/" + name + "\n";
        }
        WriteFile( *folder_ + "/manifest.txt", manifest );
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // A failing ASSERT returns from SetUp early and leaves created_ false, so TearDown skips
    // destruction; after a fatal failure in SetUp, gtest does not run the test body.
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        ManifestInit( &manifest_ );
        Text list( *folder_ + "/manifest.txt" );
        ASSERT_EQ( ManifestCreate( &manifest_, &list.s ), SUCCESS );
        // Init comes before Create on the shared singleton, because each case builds it again from
        // scratch.
        TextureManagerInit( tm() );
        ASSERT_EQ( TextureManagerCreate( tm(), &manifest_ ), SUCCESS );
        created_ = true;
    }
    void TearDown() override {
        // This runs in every teardown, even one after a failed SetUp, and comes after cases that
        // set the immutable-storage mode to 1 or 0.
        TextureManagerSetImmutableStorage( -1 );
        if ( created_ ) {
            // Whatever a case still holds goes back, so the destruction's
            // own check passes.
            for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
                while ( TextureManagerSlot( tm(), i )->trc_texture_usage > 0 ) {
                    TextureManagerRemove( i );
                }
            }
            TextureManagerDestroy( tm() );
            ManifestDestroy( &manifest_ );
        }
    }

    // The manager is a field of the graphics singleton shared by the whole program. That is why
    // each case creates it in SetUp and destroys it in TearDown.
    static texture_manager_t *tm() { return &GalSingleton.texture_manager; }
    static managed_texture_t *Slot( int32_t id ) { return TextureManagerSlot( tm(), id ); }
    static std::string Path( const std::string &name ) { return *folder_ + "/" + name; }
    // The manifest id of a test image, looked up by its absolute path as written in manifest.txt.
    int32_t ManifestId( const std::string &name ) {
        Text text( Path( name ) );
        return ManifestGetResourceId( &manifest_, &text.s );
    }
    // Loads by name: the id, and the error text in *error.
    int32_t Load( const std::string &name, std::string *error = nullptr ) {
        Text text( name );
        Text problem;
        // Starting at -7 tells an id the call never wrote apart from the -1 a refusal writes.
        int32_t id = -7;
        // The call reports SUCCESS even when it refuses an image. The refusal shows only in the id
        // and the error text, which is why both are returned.
        EXPECT_EQ( TextureManagerLoadAndAdd( tm(), &text.s, &id, &problem.s ), SUCCESS );
        if ( error != nullptr ) {
            *error = problem.str();
        } else {
            // With no error pointer passed, any error text at all fails the case and names the
            // image.
            EXPECT_EQ( problem.str(), "" ) << name;
        }
        return id;
    }

    static std::string *folder_;
    Manifest manifest_;
    bool created_ = false;
};
std::string *TextureManagerTest::folder_ = nullptr;

TEST_F( TextureManagerTest, CreationGivesTheScratchArraysTheirSizes ) {
    // 58,982,400 is 3840 x 3840 x 4, the bytes of one RGBA image at the largest size. 4,000,000 is
    // the largest image file that can be read.
    EXPECT_EQ( MArraySize( &tm()->image_pixels ), 58982400 );
    EXPECT_EQ( MArraySize( &tm()->image_file ), 4000000 );
    EXPECT_EQ( MArraySize( &tm()->managed_textures ), 0 );
}

TEST_F( TextureManagerTest, ANameLoadedTwiceIsOneTextureWithTwoHolders ) {
    const int32_t first = Load( Path( "a.png" ) );
    const int32_t second = Load( Path( "a.png" ) );
    // The manager starts with no slots, so the first load takes slot 0.
    ASSERT_EQ( first, 0 );
    EXPECT_EQ( second, first );
    // The usage count is the number of holders: two loads of one name make two.
    EXPECT_EQ( Slot( first )->trc_texture_usage, 2 );
    EXPECT_EQ( Slot( first )->width, 4 );
    EXPECT_EQ( Slot( first )->height, 2 );
    EXPECT_EQ( Slot( first )->resource_id, ManifestId( "a.png" ) );
    const uint32_t name = Slot( first )->gl_texture_id;
    EXPECT_TRUE( glIsTexture( name ) );
    TextureManagerBindTexture( first );
    GLint bound = 0;
    glGetIntegerv( GL_TEXTURE_BINDING_2D, &bound );
    glBindTexture( GL_TEXTURE_2D, 0 );
    EXPECT_EQ( (uint32_t)bound, name ) << "drawing binds the slot's GL texture";

    // Removing one holder of two leaves both the GL texture and the slot's valid flag in place.
    TextureManagerRemove( first );
    EXPECT_TRUE( Slot( first )->valid_gl_texture_id ) << "one holder is left";
    EXPECT_TRUE( glIsTexture( name ) );
    TextureManagerRemove( first );
    EXPECT_FALSE( Slot( first )->valid_gl_texture_id );
    EXPECT_FALSE( glIsTexture( name ) ) << "the last holder takes the GL texture with it";
    EXPECT_EQ( Slot( first )->trc_texture_usage, 0 );
    // The slot keeps its resource id after release, so a later load of the same resource can find
    // the slot again.
    EXPECT_EQ( Slot( first )->resource_id, ManifestId( "a.png" ) ) << "the resource id stays";
}

TEST_F( TextureManagerTest, ARemovedResourceComesBackUnderItsId ) {
    const int32_t a = Load( Path( "a.png" ) );
    const int32_t b = Load( Path( "b.png" ) );
    ASSERT_NE( a, b );
    TextureManagerRemove( a );
    EXPECT_FALSE( glIsTexture( Slot( a )->gl_texture_id ) );
    // The second load of a.png finds its released slot by resource id and refills it, instead of
    // appending a third slot.
    const int32_t again = Load( Path( "a.png" ) );
    EXPECT_EQ( again, a ) << "the released slot of the resource is used again";
    EXPECT_EQ( MArraySize( &tm()->managed_textures ), 2 ) << "no slot was added";
    EXPECT_TRUE( Slot( a )->valid_gl_texture_id );
    EXPECT_TRUE( glIsTexture( Slot( a )->gl_texture_id ) ) << "a new GL texture";
    EXPECT_EQ( Slot( a )->trc_texture_usage, 1 );
    // The new texture holds the image: pixel (1, 0) is R 60, G 0 or 100 by
    // row (rows are uploaded bottom first).
    const std::vector<uint8_t> pixels = GlTexture::Pixels( Slot( a )->gl_texture_id, 4, 2 );
    // Byte 4 is the red of pixel (1, 0) in the first row read, and byte 7 is its alpha. The red is
    // 60 on both image rows, so the expectation holds whichever row GL returns first.
    EXPECT_EQ( pixels[ 4 ], 60 );
    EXPECT_EQ( pixels[ 7 ], 255 );
}

TEST_F( TextureManagerTest, NamesResolveWithTheirVariant ) {
    const int32_t a = ManifestId( "a.png" );
    ASSERT_GE( a, 0 );
    // resource_id is the expected result, with -1 meaning a refusal. error is the expected text,
    // and fault is printed when the case fails.
    struct Case {
        std::string name;
        int32_t resource_id;  // -1: refused
        std::string error;
        const char *fault;
    } cases[] = {
        { Path( "a.png" ), a, "", "a plain name is its manifest id" },
        { Path( "a.png" ) + ":3", a | 196608, "", "the variant sits from bit 16" },
        { Path( "a.png" ) + ":+2", a | ( 2 << 16 ), "", "a sign may lead" },
        { Path( "a.png" ) + ":x", a, "", "no digit reads as variant 0" },
        { Path( "a.png" ) + ":32767", a | ( 32767 << 16 ), "", "the largest variant" },
        { Path( "a.png" ) + ":32768", -1, "resource '" + Path( "a.png" ) + "' not found in the manifest",
          "a variant whose shift overflows is refused" },
        { Path( "a.png" ) + ":-1", -1, "resource '" + Path( "a.png" ) + "' not found in the manifest",
          "a negative variant is refused" },
        { Path( "a.png" ) + ":99999999999", -1, "resource '" + Path( "a.png" ) + "' not found in the manifest",
          "a variant too long to read is refused" },
        { Path( "no.png" ) + ":3", -1, "resource '" + Path( "no.png" ) + "' not found in the manifest",
          "a missing name is reported without its suffix" },
        { "x:" + Path( "b.png" ) + ":1", -1, "resource 'x:" + Path( "b.png" ) + "' not found in the manifest",
          "only the text after the last colon is the number" },
    };
    // Each name goes through the lookup alone; the images are never loaded, so each accepted name
    // only gets a fresh, unloaded slot.
    for ( const Case &c : cases ) {
        Text name( c.name );
        Text error;
        int32_t texture_id = -7;
        int32_t resource_id = -7;
        bool loaded = true;
        // The lookup returns SUCCESS for refusals too. A refusal shows as error text and a
        // texture_id left at -7.
        ASSERT_EQ( TextureManagerFindByNameOrAddNewSlot( tm(), &name.s, &texture_id, &resource_id, &loaded, &error.s ),
                   SUCCESS );
        EXPECT_EQ( error.str(), c.error ) << c.fault;
        if ( c.resource_id >= 0 ) {
            EXPECT_EQ( resource_id, c.resource_id ) << c.fault;
            EXPECT_GE( texture_id, 0 ) << c.fault;
            // A new slot for a resource not yet loaded reports loaded as false, which tells the
            // caller to read the image.
            EXPECT_FALSE( loaded ) << c.fault;
        } else {
            EXPECT_EQ( texture_id, -7 ) << c.fault << ": no id is written";
        }
    }
    // A suffixed name that the manifest knows is still no image file.
    std::string error;
    EXPECT_EQ( Load( Path( "a.png" ) + ":3", &error ), -1 );
    EXPECT_EQ( error, "unrecognized image format" );
}

TEST_F( TextureManagerTest, ImagesUpToTheSizeLimitLoadAndLargerOnesAreRefused ) {
    const int32_t big = Load( Path( "big.png" ) );
    ASSERT_GE( big, 0 );
    EXPECT_EQ( Slot( big )->width, 3840 );
    EXPECT_EQ( Slot( big )->height, 3840 );
    // 3840 halves down to 1 in 11 steps (3840, 1920, 960 and so on), so levels 0 to 11 make 12
    // levels.
    EXPECT_EQ( GlTexture::Levels( Slot( big )->gl_texture_id ), 12 );

    std::string error;
    // 14,749,440 pixels exceed the 14,745,600 in the message, which is also what fails the size
    // check.
    EXPECT_EQ( Load( Path( "huge.png" ), &error ), -1 );
    EXPECT_EQ( error, "Texture too large in '" + Path( "huge.png" ) +
                          "': 14745600 max bytes supported, 3841x3840 found.\n" );
    int32_t id = -7;
    bool must_add_slot = false, must_load = false;
    // must_load coming back true shows the refused image left no live texture for its resource id.
    TextureManagerFindByResourceId( tm(), &id, ManifestId( "huge.png" ), &must_add_slot, &must_load );
    EXPECT_TRUE( must_load ) << "no texture was made";

    // A file beyond the file scratch: the image loader's own text reaches
    // the caller.
    EXPECT_EQ( Load( Path( "heavy.png" ), &error ), -1 );
    // rfind with a start of 0 only matches at the front, so this checks that the error text starts
    // with the prefix.
    EXPECT_EQ( error.rfind( "'" + Path( "heavy.png" ) + "' file is too large: ", 0 ), 0u ) << error;
    // The manifest lists gone.png but no file exists, so the load must fail with some error text.
    EXPECT_EQ( Load( Path( "gone.png" ), &error ), -1 );
    EXPECT_NE( error, "" ) << "a listed file that is not there";
}

TEST_F( TextureManagerTest, ALoadWithoutAnErrorTextIsRefused ) {
    Text name( Path( "a.png" ) );
    int32_t id = -7;
    // The image is valid, yet with no error string the load writes -1 and adds no slot.
    EXPECT_EQ( TextureManagerLoadAndAdd( tm(), &name.s, &id, nullptr ), SUCCESS );
    EXPECT_EQ( id, -1 );
    EXPECT_EQ( MArraySize( &tm()->managed_textures ), 0 );
}

TEST_F( TextureManagerTest, UploadsHaveTheFullMipmapChainWithAndWithoutImmutableStorage ) {
    struct Case {
        int32_t width, height, levels;
    } cases[] = { { 1, 1, 1 }, { 2, 1, 2 }, { 256, 64, 9 }, { 300, 200, 9 } };
    // Each size is uploaded once with immutable storage (1) and once level by level (0).
    for ( int32_t immutable : { 1, 0 } ) {
        TextureManagerSetImmutableStorage( immutable );
        for ( const Case &c : cases ) {
            std::vector<uint8_t> pixels( (size_t)c.width * c.height * 4, 0x80 );
            int32_t id = -1;
            // The resource id 2000 + width differs in every case: 2001, 2002, 2256 and 2300.
            ASSERT_EQ( TextureManagerAdd( pixels.data(), c.width, c.height, &id, 2000 + c.width ), SUCCESS );
            const uint32_t name = Slot( id )->gl_texture_id;
            EXPECT_EQ( GlTexture::Levels( name ), c.levels )
                << c.width << " x " << c.height << ( immutable ? " immutable" : " level by level" );
            glBindTexture( GL_TEXTURE_2D, name );
            GLint is_immutable = -1;
            // GL_TEXTURE_IMMUTABLE_FORMAT reads 1 only for textures given fixed storage, so it
            // should equal the mode just set.
            glGetTexParameteriv( GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &is_immutable );
            glBindTexture( GL_TEXTURE_2D, 0 );
            EXPECT_EQ( is_immutable, immutable );
            // Level 0 must read back byte for byte as uploaded, with every byte 0x80.
            EXPECT_EQ( GlTexture::Pixels( name, c.width, c.height ), pixels );
            // Each texture is removed before the next case, so every case adds a texture of its
            // own.
            TextureManagerRemove( id );
        }
    }
    // Any GL error left by the uploads, reads or removals ends the process here.
    GalAssertNoError();
}

TEST_F( TextureManagerTest, DynamicTexturesStartWithARampOverTheWholeBuffer ) {
    int32_t small = -1;
    ASSERT_EQ( TextureManagerAllocateAndAdd( tm(), 2, 2, &small, 3000 ), SUCCESS );
    // In a new dynamic texture, pixel i has R, G and B equal to i and an alpha of 255.
    const std::vector<uint8_t> expected = { 0x00, 0x00, 0x00, 0xFF, 0x01, 0x01, 0x01, 0xFF,
                                            0x02, 0x02, 0x02, 0xFF, 0x03, 0x03, 0x03, 0xFF };
    ASSERT_NE( Slot( small )->trc_data, nullptr );
    // trc_data is the manager's own copy of the pixels, kept next to the GL texture.
    EXPECT_EQ( std::vector<uint8_t>( Slot( small )->trc_data, Slot( small )->trc_data + 16 ), expected );
    EXPECT_EQ( GlTexture::Pixels( Slot( small )->gl_texture_id, 2, 2 ), expected ) << "uploaded as kept";

    int32_t wide = -1;
    ASSERT_EQ( TextureManagerAllocateAndAdd( tm(), 300, 2, &wide, 3001 ), SUCCESS );
    const uint8_t *p = Slot( wide )->trc_data;
    // The ramp counts pixels across the whole buffer modulo 256: pixel 255 gives 255, pixel 256
    // gives 0, and pixel 299 gives 299 - 256 = 43. Pixel 300, the start of the second row, gives
    // 44.
    EXPECT_EQ( p[ 4 * 255 ], 255 );
    EXPECT_EQ( p[ 4 * 256 ], 0 ) << "the ramp wraps at pixel 256 of the first row";
    EXPECT_EQ( p[ 4 * 299 ], 43 );
    EXPECT_EQ( p[ 4 * 300 ], 44 ) << "the second row goes on where the first ended";

    // Resized: the same id, new pixels, still one holder.
    ASSERT_EQ( TextureManagerResizeDynamicTexture( wide, 3, 1 ), SUCCESS );
    EXPECT_EQ( Slot( wide )->width, 3 );
    EXPECT_EQ( Slot( wide )->trc_texture_usage, 1 );
    EXPECT_EQ( Slot( wide )->trc_data[ 8 ], 2 );

    TextureManagerRemove( small );
    // After the last Remove, trc_data is null.
    EXPECT_EQ( Slot( small )->trc_data, nullptr ) << "the owned pixels go with the last holder";
}

TEST_F( TextureManagerTest, TheFirstSlotOfAResourceDecidesLiveOrNot ) {
    std::vector<uint8_t> pixels( 4, 0xFF );
    int32_t earlier = -1, later = -1;
    // Two adds of the same resource 4000 while the first is live must give two different slots.
    ASSERT_EQ( TextureManagerAdd( pixels.data(), 1, 1, &earlier, 4000 ), SUCCESS );
    ASSERT_EQ( TextureManagerAdd( pixels.data(), 1, 1, &later, 4000 ), SUCCESS );
    ASSERT_NE( earlier, later ) << "a live slot is never uploaded into again";
    TextureManagerRemove( earlier );

    int32_t id = -7;
    bool must_add_slot = true, must_load = false;
    // must_add_slot starts true so the call is seen to clear it: a released slot for 4000 exists,
    // and only its image has to be loaded.
    TextureManagerFindByResourceId( tm(), &id, 4000, &must_add_slot, &must_load );
    EXPECT_EQ( id, earlier );
    EXPECT_FALSE( must_add_slot );
    EXPECT_TRUE( must_load );

    id = -7;
    // Resource 4001 was never added: both flags are set and id is left at -7.
    TextureManagerFindByResourceId( tm(), &id, 4001, &must_add_slot, &must_load );
    EXPECT_EQ( id, -7 ) << "no slot: the id is not written";
    EXPECT_TRUE( must_add_slot );
    EXPECT_TRUE( must_load );

    // The live one alone: found with neither flag.
    TextureManagerRemove( later );
    int32_t again = -1;
    // With no slot of 4000 live, the add reuses the earlier slot, the first one made for that
    // resource.
    ASSERT_EQ( TextureManagerAdd( pixels.data(), 1, 1, &again, 4000 ), SUCCESS );
    EXPECT_EQ( again, earlier );
    // The earlier slot is live again, so nothing needs loading.
    TextureManagerFindByResourceId( tm(), &id, 4000, &must_add_slot, &must_load );
    EXPECT_EQ( id, earlier );
    EXPECT_FALSE( must_load );
}

TEST( TextureManagerDeathTest, DestroyingTheManagerWithATextureHeldIsABug ) {
    REQUIRE_GL_CONTEXT();
    // The child builds a manager over an empty manifest, holds one texture and destroys the
    // manager. Code 3 marks a failed creation and 4 a destroy that returned; the pass needs code 1
    // and the function line in stderr.
    EXPECT_EXIT(
        {
            texture_manager_t *tm = &GalSingleton.texture_manager;
            Manifest manifest;
            ManifestInit( &manifest );
            TextureManagerInit( tm );
            if ( TextureManagerCreate( tm, &manifest ) != SUCCESS ) {
                exit( 3 );
            }
            std::vector<uint8_t> pixels( 4, 0xFF );
            int32_t id = -1;
            TextureManagerAdd( pixels.data(), 1, 1, &id, 5 );
            TextureManagerDestroy( tm );
            exit( 4 );
        },
        ::testing::ExitedWithCode( 1 ), "Function: TextureManagerDestroy" );
}

// --- The texture arrays on the shipped data -----------------------------------------------------

// The client's arrays and a manager over the game's manifest, run in a data
// folder: the repository's, or an altered copy.
class TextureArraysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_CONTEXT();
        // The working folder is saved so TearDown can go back after Start changes into a data
        // folder.
        char here[ 4096 ];
        ASSERT_NE( getcwd( here, sizeof( here ) ), nullptr );
        previous_folder_ = here;
    }
    // The manager and the arrays over the data of the folder given.
    void Start( const std::string &root ) {
        // Every path after this, the manifest and the lists alike, is relative to root.
        ASSERT_EQ( chdir( root.c_str() ), 0 );
        ManifestInit( &manifest_ );
        Text list( "data\\manifest.txt" );
        ASSERT_EQ( ManifestCreate( &manifest_, &list.s ), SUCCESS );
        TextureManagerInit( tm() );
        ASSERT_EQ( TextureManagerCreate( tm(), &manifest_ ), SUCCESS );
        // The client is set up before AllTexturesCreate, which fills the client's texture arrays
        // and its main-screen texture.
        ClientInit( &client );
        ASSERT_EQ( AllTexturesCreate(), SUCCESS );
        started_ = true;
    }
    // Release must come before Destroy. Afterwards every slot must have usage 0, which shows the
    // arrays returned every holder they took.
    void TearDown() override {
        if ( started_ ) {
            AllTexturesRelease();
            AllTexturesDestroy();
            for ( int32_t i = 0; i < MArraySize( &tm()->managed_textures ); i++ ) {
                EXPECT_EQ( TextureManagerSlot( tm(), i )->trc_texture_usage, 0 ) << "texture " << i << " is still held";
            }
            TextureManagerDestroy( tm() );
            ManifestDestroy( &manifest_ );
            ClientDestroy( &client );
        }
        // The saved folder is restored even when Start never ran or stopped part way.
        if ( !previous_folder_.empty() ) {
            EXPECT_EQ( chdir( previous_folder_.c_str() ), 0 );
        }
    }
    static texture_manager_t *tm() { return &GalSingleton.texture_manager; }
    static int32_t Usage( int32_t id ) { return TextureManagerSlot( tm(), id )->trc_texture_usage; }
    // Flattens an array into int32 ids, element_size / 4 per entry. Terrain entries hold three ids
    // each, so its 7 entries give 21.
    static std::vector<int32_t> Ids( const MArray *array ) {
        const int32_t *p = (const int32_t *)array->elements;
        return std::vector<int32_t>( p, p + MArraySize( array ) * ( array->element_size / 4 ) );
    }
    int32_t ManifestId( const std::string &name ) {
        Text text( name );
        return ManifestGetResourceId( &manifest_, &text.s );
    }

    std::string previous_folder_;
    Manifest manifest_;
    bool started_ = false;
};

TEST_F( TextureArraysTest, TheShippedListsLoadWholeAndReleaseEveryHolder ) {
    Start( TestSourceDir() );
    ASSERT_EQ( AllTexturesLoadTextures(), SUCCESS ) << ErrorText();
    ASSERT_EQ( MArraySize( &client.textures_terrain ), 7 );
    const std::vector<int32_t> terrain = Ids( &client.textures_terrain );
    const char *const faces[ 7 ] = { "air.bmp", "water.png", "rock.png", "soil.png",
                                     "blackstone.png", "whitestone.png", "wood.png" };
    for ( int32_t k = 0; k < 7; k++ ) {
        // Entry k holds three ids at 3k, 3k + 1 and 3k + 2; the first one is compared with the
        // other two.
        const int32_t id = terrain[ 3 * k ];
        EXPECT_EQ( terrain[ 3 * k + 1 ], id ) << "entry " << k << ": one texture for the sides";
        EXPECT_EQ( terrain[ 3 * k + 2 ], id ) << "entry " << k << ": and the bottom";
        // One texture held by all three places of its entry has a usage of 3.
        EXPECT_EQ( Usage( id ), 3 ) << "entry " << k << " holds it three times";
        EXPECT_EQ( TextureManagerSlot( tm(), id )->resource_id,
                   ManifestId( std::string( "data\\images\\terrain\\" ) + faces[ k ] ) )
            << "entry " << k << " serves material " << k + 1;
    }
    // The 68 pictures with a role, then the twelve interface icons; the four
    // spell icons, then the own-spells icon.
    EXPECT_EQ( MArraySize( &client.textures_ui ), 80 );
    // 80 is the 68 role pictures plus the 12 icons, and 5 is the 4 spell icons plus the own-spells
    // icon.
    EXPECT_EQ( MArraySize( &client.textures_spell ), 5 );
    // The menus and the heads-up display draw these by resource id: each
    // finds a live texture once the lists are loaded.
    for ( const char *icon : { "ui\\around_you.png", "ui\\body.png", "ui\\broken.png", "ui\\hand_left.png",
                               "ui\\hand_right.png", "ui\\health.png", "ui\\hunger.png", "ui\\poison.png",
                               "ui\\sleepy.png", "ui\\key_left_click.png", "ui\\key_right_click.png",
                               "ui\\key_shift.png", "sigilcode\\categories\\own_spells.png" } ) {
        const int32_t resource_id = ManifestId( std::string( "data\\images\\" ) + icon );
        ASSERT_GE( resource_id, 0 ) << icon;
        int32_t texture_id = TEXTURE_ID_INVALID;
        // The lookup succeeds and gives a texture id for each of these thirteen images.
        EXPECT_EQ( SUCCESS, GalFindTextureIdByResourceId( resource_id, &texture_id ) );
        ASSERT_NE( TEXTURE_ID_INVALID, texture_id ) << icon << " has no texture";
        // All thirteen have a width of 160.
        EXPECT_EQ( 160, TextureManagerSlot( tm(), texture_id )->width ) << icon;
    }
    EXPECT_EQ( MArraySize( &client.textures_sigilcode ), 92 );
    // Base 7, then sentient 14, then server 1 and client 1. Index 7 is the first sentient entry,
    // 21 is the server entry and 22 the client entry.
    EXPECT_EQ( MArraySize( &client.textures_category ), 7 + 14 + 1 + 1 );
    EXPECT_EQ( MArraySize( &client.textures_script_extra ), 4 );
    ASSERT_NE( client.texture_main_screen, -1 );
    // The main-screen texture is expected to be 3840 wide.
    EXPECT_EQ( TextureManagerSlot( tm(), client.texture_main_screen )->width, 3840 );
    // The base list's first line, then the sentient list's first right after
    // the base list's seven.
    EXPECT_EQ( TextureManagerSlot( tm(), Ids( &client.textures_category )[ 7 ] )->resource_id,
               ManifestId( "data\\images\\sigilcode\\categories\\innate.png" ) );
    // The server list's line comes before the client list's.
    EXPECT_EQ( TextureManagerSlot( tm(), Ids( &client.textures_category )[ 21 ] )->resource_id,
               ManifestId( "data\\images\\sigilcode\\categories\\server_console.png" ) );
    EXPECT_EQ( TextureManagerSlot( tm(), Ids( &client.textures_category )[ 22 ] )->resource_id,
               ManifestId( "data\\images\\sigilcode\\categories\\client.png" ) );

    // Released inside the test so the effect can be checked. The fixture's TearDown then releases
    // again, on arrays already empty, before Destroy.
    AllTexturesRelease();
    for ( int32_t k = 0; k < 7; k++ ) {
        EXPECT_EQ( Usage( terrain[ 3 * k ] ), 0 ) << "entry " << k << ": all three holders are returned";
        EXPECT_FALSE( TextureManagerSlot( tm(), terrain[ 3 * k ] )->valid_gl_texture_id );
    }
    EXPECT_TRUE( MArrayIsEmpty( &client.textures_ui ) );
    EXPECT_EQ( client.texture_main_screen, -1 );
    GalAssertNoError();
}

TEST_F( TextureArraysTest, AnEmptyListIsAnEmptyArray ) {
    AlteredData data;
    // The terrain ids were saved above because release empties the client arrays; the ids stay
    // valid as slot numbers.
    data.MakeReal( "images" );
    data.Write( "images/spell_textures.lst", "" );
    Start( data.Root() );
    MArray array;
    TextureArrayInit( &array );
    Text list( "data\\images\\spell_textures.lst" );
    // An empty list loads as success and adds no ids.
    EXPECT_EQ( TextureArrayLoadAppend( &array, &list.s ), SUCCESS );
    EXPECT_EQ( MArraySize( &array ), 0 );
    MArrayDestroy( &array );
}

TEST_F( TextureArraysTest, ANameTheManifestLacksStopsTheListAndTheLoad ) {
    AlteredData data;
    data.MakeReal( "images" );
    // Four names, the third of which the manifest does not know.
    data.Write( "images/ui_textures.lst",
                "data\\images\\ui\\title.png\ndata\\images\\ui\\add.png\ndata\\images\\ui\\nowhere.png\n"
                "data\\images\\ui\\crosshair.png\n" );
    // A later list that would fail on its own: it must not be read.
    data.Write( "images/spell_textures.lst", "not in the manifest\n" );
    Start( data.Root() );

    MArray array;
    TextureArrayInit( &array );
    Text list( "data\\images\\ui_textures.lst" );
    // The load fails at the third line, and the two ids loaded before it stay in the array.
    EXPECT_NE( TextureArrayLoadAppend( &array, &list.s ), SUCCESS );
    EXPECT_EQ( MArraySize( &array ), 2 ) << "the ids before the bad line stay";
    const std::string trace = ErrorText();
    // The trace names the loader's function, followed by its line.
    EXPECT_NE( trace.find( "Function: TextureArrayLoadAppend\nLine: " ), std::string::npos ) << trace;
    EXPECT_NE( trace.find( "Expression: resource 'data\\images\\ui\\nowhere.png' not found in the manifest" ),
               std::string::npos )
        << trace;
    // The two held textures are returned before the array is destroyed, so TearDown's usage check
    // passes.
    TextureArrayRelease( &array );
    MArrayDestroy( &array );

    // The error trace is reset so the searches below see only the full load's frames.
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
    EXPECT_NE( AllTexturesLoadTextures(), SUCCESS );
    const std::string all = ErrorText();
    const size_t manager = all.find( "not found in the manifest" );
    const size_t message = all.find( "Expression: Error loading UI textures." );
    EXPECT_NE( manager, std::string::npos ) << all;
    EXPECT_NE( message, std::string::npos ) << all;
    // The manager's text appears in the trace before the message AllTexturesLoadTextures adds.
    EXPECT_LT( manager, message ) << "the manager's text, then the list's message";
    // find and rfind agree only when AllTexturesLoadTextures has a single frame in the trace.
    EXPECT_EQ( all.find( "Function: AllTexturesLoadTextures" ), all.rfind( "Function: AllTexturesLoadTextures" ) );
    EXPECT_EQ( all.find( "not in the manifest" ), std::string::npos ) << "no later list is read";
    // The UI list stops after its two good names, and the spell list, which comes later, is never
    // read.
    EXPECT_EQ( MArraySize( &client.textures_ui ), 2 );
    EXPECT_EQ( MArraySize( &client.textures_spell ), 0 );
    // The trace is reset again so the next test starts with an empty one.
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
}

// A list that is missing: the list's loader adds a frame of its own with no
// text, and the list's message is the one text of the trace.
TEST_F( TextureArraysTest, EachListFailsWithItsOwnMessage ) {
    // list is the file removed from the copy, message is its expected text, categories_kept is the
    // category count when the load stops, and loader is the function whose frame must appear
    // inside AllTexturesLoadTextures's frame.
    struct Case {
        const char *list;  // removed
        const char *message;
        int32_t categories_kept;
        const char *loader;
    } cases[] = {
        { "category_textures_server.lst", "Error loading Sigilcode instruction category textures (server).", 7 + 14,
          "TextureArrayLoadAppend" },
        { "category_textures_client.lst", "Error loading Sigilcode instruction category textures (client).",
          7 + 14 + 1, "TextureArrayLoadAppend" },
        { "sigilcode_extras.lst", "Error loading Sigilcode extra textures.", 7 + 14 + 1 + 1,
          "TextureArrayLoadAppend" },
        { "terrain_textures.lst", "Error loading terrain textures.", 0, "TerrainMultiTextureArrayLoad" },
    };
    // Each case works on a fresh copy with one list removed and a trace of its own.
    for ( const Case &c : cases ) {
        AlteredData data;
        data.MakeReal( "images" );
        std::filesystem::remove( data.Data() / "images" / c.list );
        Start( data.Root() );
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
        EXPECT_NE( AllTexturesLoadTextures(), SUCCESS ) << c.list;
        const std::string trace = ErrorText();
        EXPECT_NE( trace.find( std::string( "Expression: " ) + c.message ), std::string::npos ) << c.list << "\n" << trace;
        const size_t loader = trace.find( std::string( "Function: " ) + c.loader + "\n" );
        EXPECT_NE( loader, std::string::npos ) << c.list << "\n" << trace;
        // The loader's frame is found before AllTexturesLoadTextures's frame in the text.
        EXPECT_LT( loader, trace.find( "Function: AllTexturesLoadTextures" ) ) << c.list << "\n" << trace;
        // A single "Expression: " line means the list's message is the only text in the trace.
        EXPECT_EQ( trace.find( "Expression: " ), trace.rfind( "Expression: " ) )
            << c.list << ": a text besides the list's message\n" << trace;
        // The category counts give the order: base and sentient (21) load before the server list,
        // the client list comes next (22) and then the extras (23). Terrain loads before every
        // category list (0).
        EXPECT_EQ( MArraySize( &client.textures_category ), c.categories_kept ) << c.list;
        // TearDown is run by hand and started_ is cleared, so the fixture's own TearDown does not
        // destroy a second time. It also restores the working folder before data goes out of
        // scope.
        TearDown();
        started_ = false;
        ErrorDestroy();
        ASSERT_EQ( ErrorCreate(), SUCCESS );
    }
}

TEST_F( TextureArraysTest, OneNameTwiceIsOneTextureWithTwoHolders ) {
    AlteredData data;
    data.MakeReal( "images" );
    // The shipped UI list with the crosshair appended makes 81 entries.
    std::string ui = TestReadFile( std::filesystem::path( TestSourceDir() ) / "data/images/ui_textures.lst" );
    ui += "data\\images\\ui\\crosshair.png\n";
    data.Write( "images/ui_textures.lst", ui );
    Start( data.Root() );
    ASSERT_EQ( AllTexturesLoadTextures(), SUCCESS ) << ErrorText();
    const std::vector<int32_t> ids = Ids( &client.textures_ui );
    ASSERT_EQ( ids.size(), 81u );
    // The appended name resolves to the same texture as entry 3, which is expected to be the
    // crosshair in the shipped list, and that texture now has two holders.
    EXPECT_EQ( ids[ 80 ], ids[ 3 ] );
    EXPECT_EQ( Usage( ids[ 3 ] ), 2 );
}

TEST_F( TextureArraysTest, ATerrainListShorterThanTheMaterialsIsRefused ) {
    AlteredData data;
    data.MakeReal( "images" );
    std::string terrain = TestReadFile( std::filesystem::path( TestSourceDir() ) / "data/images/terrain_textures.lst" );
    // rfind starting at size - 2 skips the final newline and finds the one before the last line.
    // For "a\nb\n" (size 4), it finds the newline at 1, and the substring keeps "a\n".
    terrain = terrain.substr( 0, terrain.rfind( '\n', terrain.size() - 2 ) + 1 );  // the last line gone
    data.Write( "images/terrain_textures.lst", terrain );
    Start( data.Root() );
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
    EXPECT_NE( AllTexturesLoadTextures(), SUCCESS );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "Expression: Error loading terrain textures." ), std::string::npos ) << trace;
    EXPECT_NE( trace.find( "names 6 terrain textures, 7 are needed" ), std::string::npos ) << trace;
    // Terrain loads first, so its failure leaves the UI array empty.
    EXPECT_EQ( MArraySize( &client.textures_ui ), 0 ) << "no later list is read";
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
}

TEST_F( TextureArraysTest, AUiListShorterThanTheFiguresNumbersIsRefused ) {
    AlteredData data;
    data.MakeReal( "images" );
    std::string ui = TestReadFile( std::filesystem::path( TestSourceDir() ) / "data/images/ui_textures.lst" );
    size_t end = 0;
    for ( int32_t line = 0; line < 67; line++ ) {
        end = ui.find( '\n', end ) + 1;
    }
    ui = ui.substr( 0, end );  // 67 lines: image 67 and the icons after it gone
    data.Write( "images/ui_textures.lst", ui );
    Start( data.Root() );
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
    EXPECT_NE( AllTexturesLoadTextures(), SUCCESS );
    const std::string trace = ErrorText();
    EXPECT_NE( trace.find( "Expression: Error loading UI textures." ), std::string::npos ) << trace;
    EXPECT_NE( trace.find( "names 67 interface images, 68 are needed" ), std::string::npos ) << trace;
    // The 67 ids loaded before the count check stay in the array, and TearDown's release returns
    // them.
    EXPECT_EQ( MArraySize( &client.textures_ui ), 67 ) << "the teardown releases what was loaded";
    EXPECT_EQ( MArraySize( &client.textures_spell ), 0 ) << "no later list is read";
    ErrorDestroy();
    ASSERT_EQ( ErrorCreate(), SUCCESS );
}

TEST_F( TextureArraysTest, DestroyingWithTexturesHeldIsABug ) {
    Start( TestSourceDir() );
    ASSERT_EQ( AllTexturesLoadTextures(), SUCCESS ) << ErrorText();
    // The death test runs in a child, so the parent's arrays are still full afterwards. The child
    // dies on the check that terrain is empty.
    EXPECT_EXIT( AllTexturesDestroy(), ::testing::ExitedWithCode( 1 ),
                 "MArrayIsEmpty\\( & client.textures_terrain \\)" );
    // Each array is released in the parent. Destroy still dies, now on the main-screen check,
    // because these releases leave texture_main_screen set. TearDown's AllTexturesRelease then
    // clears it.
    TerrainTextureArrayRelease( &client.textures_terrain );
    TextureArrayRelease( &client.textures_ui );
    TextureArrayRelease( &client.textures_spell );
    TextureArrayRelease( &client.textures_sigilcode );
    TextureArrayRelease( &client.textures_category );
    TextureArrayRelease( &client.textures_script_extra );
    EXPECT_EXIT( AllTexturesDestroy(), ::testing::ExitedWithCode( 1 ), "client.texture_main_screen == -1" );
}

// --- The debug pattern ----------------------------------------------------------------------------

TEST_F( TextureManagerTest, TheDebugPatternAt256By64 ) {
    int32_t id = -1;
    ASSERT_EQ( DebugTextureCreate( 256, 64, &id ), SUCCESS );
    // The debug texture is added under resource id 1000.
    EXPECT_EQ( Slot( id )->resource_id, 1000 );
    // Reads pixel (x, y) from trc_data using the slot's current width, so after the resize it
    // follows the new layout.
    auto rgba = [ & ]( int32_t x, int32_t y ) {
        const uint8_t *p = Slot( id )->trc_data + 4 * ( (size_t)y * Slot( id )->width + x );
        return std::vector<int32_t>{ p[ 0 ], p[ 1 ], p[ 2 ], p[ 3 ] };
    };
    struct Case {
        int32_t x, y;
        std::vector<int32_t> pixel;
        const char *fault;
    } cases[] = {
        { 0, 0, { 0, 0, 0, 255 }, "crossing bands: x + y even is black" },
        { 1, 0, { 255, 255, 255, 255 }, "crossing bands: x + y odd is white" },
        { 32, 0, { 0, 0, 0, 255 }, "a horizontal band: y even is black" },
        { 32, 1, { 255, 255, 255, 255 }, "a horizontal band: y odd is white" },
        { 1, 40, { 255, 255, 255, 255 }, "a vertical band: x odd is white" },
        { 40, 40, { 39, 159, 0, 255 }, "the gradient: 255 x 40 / 256, 255 x 40 / 64, cells 1 + 1 even" },
    };
    // Each case compares all four bytes and prints its own reason when it fails.
    for ( const Case &c : cases ) {
        EXPECT_EQ( rgba( c.x, c.y ), c.pixel ) << "(" << c.x << ", " << c.y << "): " << c.fault;
    }
    EXPECT_EQ( rgba( 40, 33 ), ( std::vector<int32_t>{ 39, 131, 0, 255 } ) ) << "255 x 33 / 64 = 131";
    EXPECT_EQ( rgba( 70, 40 ), ( std::vector<int32_t>{ 69, 159, 255, 255 } ) ) << "cells 2 + 1 odd: blue";

    // Resized to 128 x 32: the same id, the pattern again at the new size.
    ASSERT_EQ( DebugTextureResize( id, 128, 32 ), SUCCESS );
    EXPECT_EQ( Slot( id )->width, 128 );
    EXPECT_EQ( Slot( id )->height, 32 );
    EXPECT_EQ( rgba( 1, 0 ), ( std::vector<int32_t>{ 255, 255, 255, 255 } ) );
    // At x = 40 the pixel is in a horizontal band at the new size: y = 0 is black and y = 1 is
    // white.
    EXPECT_EQ( rgba( 40, 0 ), ( std::vector<int32_t>{ 0, 0, 0, 255 } ) );
    EXPECT_EQ( rgba( 40, 1 ), ( std::vector<int32_t>{ 255, 255, 255, 255 } ) );
    // The debug texture's one holder is released here, so TearDown finds nothing left to remove.
    TextureManagerRemove( id );
}

}  // namespace
