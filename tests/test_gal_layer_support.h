// The graphics layer as graphics creation leaves it, for the suites that draw
// on a real context (programs on the virtual display): the fixture, the
// standard program bound with neutral settings, and reading pixels back.
// Include it after test_gl_support.h in the one source file of the program.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "test_gl_support.h"
#include "test_support.h"

// The layer's defaults, the texture manager, the programs, the shared buffer
// and the samplers, as graphics creation makes them; torn down after each case.
class GalLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if ( gl_window == nullptr ) {
            return;
        }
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
    void TearDown() override {
        if ( gl_window == nullptr ) {
            return;
        }
        for ( int32_t id : textures ) {
            TextureManagerRemove( id );
        }
        FrameBuffersDestroy();
        GalpProgramsRelease();
        TextureManagerDestroy( &GalSingleton.texture_manager );
        GalSingleton.initialized = 0;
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
