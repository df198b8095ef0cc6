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
#include "test_ms_scripts.h"
#include "test_support.h"

namespace {

sys_window_t *gl_window = nullptr;
std::string gl_window_problem;

intptr_t TestWindowProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    return SysWindowDefaultProcedure( window, message, wparam, lparam );
}

// The one window of the program (and of each death test's child): opened
// before the first case, closed after the last.
class GlWindowEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        TestCoreUp();
        char problem[ 512 ] = { 0 };
        if ( SysWindowCreate( "textures", 320, 200, TestWindowProcedure, nullptr, &gl_window, problem,
                              sizeof( problem ) ) != 0 ) {
            gl_window = nullptr;
            gl_window_problem = problem;
        }
    }
    void TearDown() override {
        SysWindowDestroy( gl_window );
        gl_window = nullptr;
    }
};

::testing::Environment *const gl_window_environment =
    ::testing::AddGlobalTestEnvironment( new GlWindowEnvironment );

// Under the test command the program has its virtual display, and a missing
// context is a failure; run by hand without one, the cases are skipped.
#define REQUIRE_GL_CONTEXT()                                                                   \
    do {                                                                                       \
        if ( gl_window == nullptr ) {                                                          \
            if ( getenv( "VELDMOOR_VIRTUAL_DISPLAY" ) != nullptr ) {                           \
                FAIL() << "no GL context on the virtual display: " << gl_window_problem;       \
            }                                                                                  \
            GTEST_SKIP() << "no display: " << gl_window_problem;                               \
        }                                                                                      \
    } while ( 0 )

// A frame buffer of our own with an RGBA8 colour and a 24-bit depth texture,
// so the clear's alpha can be read back whatever the window's format is.
struct OffscreenTarget {
    GLuint fb = 0, color = 0, depth = 0;
    OffscreenTarget( int32_t width, int32_t height ) {
        glGenTextures( 1, &color );
        glBindTexture( GL_TEXTURE_2D, color );
        glTexImage2D( GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr );
        glGenTextures( 1, &depth );
        glBindTexture( GL_TEXTURE_2D, depth );
        glTexImage2D( GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                      nullptr );
        glBindTexture( GL_TEXTURE_2D, 0 );
        glGenFramebuffers( 1, &fb );
        glBindFramebuffer( GL_FRAMEBUFFER, fb );
        glFramebufferTexture2D( GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0 );
        glFramebufferTexture2D( GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0 );
        glViewport( 0, 0, width, height );
    }
    ~OffscreenTarget() {
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        glDeleteFramebuffers( 1, &fb );
        glDeleteTextures( 1, &color );
        glDeleteTextures( 1, &depth );
    }
};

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
