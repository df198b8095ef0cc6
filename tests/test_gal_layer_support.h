// The graphics layer as graphics creation leaves it, for the suites that draw
// on a real context (programs on the virtual display): the fixture, the
// standard program bound with neutral settings, and reading pixels back.
// Include it after test_gl_support.h in the one source file of the program.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "c_client_model.h"
#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_marray_string.h"
#include "cs_model_io.h"
#include "test_gl_support.h"
#include "test_support.h"

// The layer's defaults, the texture manager, the programs, the shared buffer
// and the samplers, as graphics creation makes them; torn down after each case.
// GalLayerUp / GalLayerDown do it for a fixture that has another base; both
// need the context (gl_window). Every texture must be released before the down.
inline void GalLayerUp() {
    GalInit();
    GalProgramsInit();
    ASSERT_EQ( SUCCESS, TextureManagerCreate( &GalSingleton.texture_manager, nullptr ) );
    TestText error;
    ASSERT_EQ( SUCCESS, GalpProgramsCreate( &error ) );
    ASSERT_EQ( "", error.str() );
    ImageUnitsBindDefaultSamplers();
    GalSingleton.gpu_vertex_bytes = 0;
    GalSingleton.gpu_index_bytes = 0;
    GalMatricesReset();
    GalSingleton.fb_initialized = false;
    GalSingleton.initialized = 1;
    GalAssertNoError();
}

inline void GalLayerDown() {
    FrameBuffersDestroy();
    GalpProgramsRelease();
    TextureManagerDestroy( &GalSingleton.texture_manager );
    GalSingleton.initialized = 0;
}

class GalLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if ( gl_window == nullptr ) {
            return;
        }
        GalLayerUp();
    }
    void TearDown() override {
        if ( gl_window == nullptr ) {
            return;
        }
        for ( int32_t id : textures ) {
            TextureManagerRemove( id );
        }
        GalLayerDown();
    }
    // A live 2 x 2 texture of one colour.
    int32_t SolidTexture( uint8_t r, uint8_t g, uint8_t b ) {
        int32_t id = -1;
        EXPECT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &id ) );
        const uint8_t pixels[ 16 ] = { r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255 };
        {
            GlDrawGuard guard;  // the mipmaps are drawn
            TextureManagerAdd2( &GalSingleton.texture_manager, pixels, 2, 2, id, 5000 + id );
        }
        textures.push_back( id );
        return id;
    }
    std::vector<int32_t> textures;
};

// The game's table of 31 client models read from data/ (the working
// directory is the repository's) and textured in the graphics layer's texture
// manager, which finds the names in the shipped manifest while the models are
// up, as the client's creation leaves them. Down gives every texture back and
// destroys the table; call it before GalLayerDown.
class ShippedClientModels {
  public:
    void Up() {
        ManifestInit( &manifest_ );
        ASSERT_EQ( SUCCESS, ManifestCreate( &manifest_, MSTRING_LITERAL( "data\\manifest.txt" ) ) );
        previous_manifest_ = GalSingleton.texture_manager.manifest;
        GalSingleton.texture_manager.manifest = &manifest_;
        ModelIOInit( &mio_ );
        MArrayCreate( &names_, sizeof( MString ), &mstring_class_methods );
        ASSERT_EQ( SUCCESS, ClientModelsCreate() );
        up_ = true;
        ASSERT_EQ( SUCCESS, ModelIOCreate( &mio_ ) );
        bool read = false;
        ASSERT_EQ( SUCCESS,
                   MArrayStringAppendFromFile( &names_, MSTRING_LITERAL( CLIENT_MODEL_LIST_FILE ), &read ) );
        ASSERT_TRUE( read );
        TestText problem;
        ASSERT_EQ( SUCCESS, ClientModelsLoadDescriptions( &mio_, &manifest_, &names_, &problem.s ) );
        ASSERT_EQ( "", problem.str() );
        ASSERT_EQ( SUCCESS, ClientModelsLoadTextures( &problem.s ) );
        ASSERT_EQ( "", problem.str() );
    }
    void Down() {
        if ( !up_ ) {
            return;
        }
        for ( int32_t type = ENTITY__TYPE_MIN; type <= ENTITY__TYPE_MAX; type++ ) {
            ClientModelReleaseTextures( ClientModelsGet( type ) );
        }
        ClientModelsDestroy();
        MArrayDestroy( &names_ );
        ModelIODestroy( &mio_ );
        GalSingleton.texture_manager.manifest = previous_manifest_;
        ManifestDestroy( &manifest_ );
        up_ = false;
    }
    // The texture id the models drew a manifest name with; -1 when none did.
    int32_t TextureOf( const char *name ) {
        TestText text( name );
        const int32_t resource = ManifestGetResourceId( &manifest_, &text.s );
        int32_t id = -1;
        bool must_add_slot = false;
        bool must_load = false;
        TextureManagerFindByResourceId( &GalSingleton.texture_manager, &id, resource, &must_add_slot, &must_load );
        return must_add_slot || must_load ? -1 : id;
    }

  private:
    Manifest manifest_;
    const Manifest *previous_manifest_ = nullptr;
    ModelIO mio_;
    MArray names_;
    bool up_ = false;
};

// The standard program with the settings under which it gives the texture
// times the vertex colour: identity matrices (positions are clip space), the
// camera at the origin, white ambient light, full saturation, no fog.
// The 2D interface's drawing state over a width x height off-screen target:
// the per-frame 2D container with its GPU objects, the window matrices,
// alpha blending, depth test "less or equal" and texture unit 0 active. The
// caller owns the returned target.
inline OffscreenTarget *Interface2dTargetSetUp( int32_t width, int32_t height ) {
    GalTocSetUp( &client.toc_dynamic_2d );
    GalTocAllocateResources( &client.toc_dynamic_2d, true );
    OffscreenTarget *target = new OffscreenTarget( width, height );
    GalSetResolutionMatrices( width, height, 70 );
    GalUploadGlobalMatrices();
    glEnable( GL_BLEND );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glDepthFunc( GL_LEQUAL );
    glActiveTexture( GL_TEXTURE0 );
    return target;
}

inline void BindStandardProgramNeutrally() {
    static const float identity[ 16 ] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    GalSingleton.bound_shader = PROGRAM_STD;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_STD ) );
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, identity );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    glUniform3f( GalSingleton.std_camera_position, 0.0f, 0.0f, 0.0f );
    glUniform3f( GalSingleton.std_ambient_color, 1.0f, 1.0f, 1.0f );
    glUniform1f( GalSingleton.std_saturation, 1.0f );
    glUniform2f( GalSingleton.std_fog_distance, 1.0e6f, 2.0e6f );
    glActiveTexture( GL_TEXTURE0 );
    glDisable( GL_DEPTH_TEST );
    glDisable( GL_BLEND );
    GalAssertNoError();
}

inline void UnbindProgram() {
    glUseProgram( 0 );
    GalSingleton.bound_shader = -1;
}

inline const float identity_matrix[ 16 ] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

struct Rgba {
    int r, g, b, a;
};

inline Rgba ReadPixel( int32_t x, int32_t y ) {
    uint8_t p[ 4 ] = { 0, 0, 0, 0 };
    glReadPixels( x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p );
    return { p[ 0 ], p[ 1 ], p[ 2 ], p[ 3 ] };
}

#define EXPECT_RGB_NEAR( pixel, red, green, blue, what )                                    \
    do {                                                                                   \
        const Rgba px_ = ( pixel );                                                        \
        EXPECT_NEAR( px_.r, red, 1 ) << what;                                              \
        EXPECT_NEAR( px_.g, green, 1 ) << what;                                            \
        EXPECT_NEAR( px_.b, blue, 1 ) << what;                                             \
    } while ( 0 )
