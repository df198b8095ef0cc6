// The client's textures on a real OpenGL context: the GL error check and the
// screen clear, the counted texture manager, the texture arrays filled from
// the shipped lists, and the debug texture's pattern. The program runs on a
// virtual display of its own; one window and context serve all its suites,
// and each death test's child opens its own.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c_gal_assert.h"
#include "c_graphics.h"
#include "cs_error.h"
#include "sys_window.h"
#include "test_gl_support.h"
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

// --- GL check and screen clear ----------------------------------------------------

TEST( ScreenClear, ClearsTheColourWithAlphaZeroAndTheDepthToOne ) {
    REQUIRE_GL_CONTEXT();
    OffscreenTarget target( 8, 8 );
    ASSERT_EQ( glCheckFramebufferStatus( GL_FRAMEBUFFER ), (GLenum)GL_FRAMEBUFFER_COMPLETE );
    // Something else in both buffers first, so the clear is seen to write them.
    glClearColor( 1.0f, 1.0f, 1.0f, 1.0f );
    glClearDepth( 0.25 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );

    GalClearWithColor( 0.2f, 0.4f, 0.6f );

    uint8_t rgba[ 4 ] = { 0, 0, 0, 0 };
    glReadPixels( 3, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba );
    float depth = 0.0f;
    glReadPixels( 3, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth );
    EXPECT_EQ( glGetError(), (GLenum)GL_NO_ERROR );
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153.
    EXPECT_EQ( rgba[ 0 ], 51 );
    EXPECT_EQ( rgba[ 1 ], 102 );
    EXPECT_EQ( rgba[ 2 ], 153 );
    EXPECT_EQ( rgba[ 3 ], 0 ) << "alpha is cleared to 0 whatever the colour";
    EXPECT_EQ( depth, 1.0f );
}

TEST( ScreenClear, NoErrorPendingPassesTheCheck ) {
    REQUIRE_GL_CONTEXT();
    // Drain anything a driver left, then check: nothing may happen.
    while ( glGetError() != GL_NO_ERROR ) {
    }
    GalAssertNoError();
    SUCCEED();
}

TEST( ScreenClearDeathTest, AGlErrorBeforeTheClearEndsTheProgramBeforeAnythingIsCleared ) {
    REQUIRE_GL_CONTEXT();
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

}  // namespace
