// The GL context of a test program that runs on a virtual display of its own
// (listed in VELDMOOR_DISPLAY_TESTS): one window and context serve all its
// suites, and each death test's child opens its own. Include it in the one
// source file of the program.
#pragma once

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys_window.h"
#include "test_support.h"

#if defined( __has_feature )
#if __has_feature( address_sanitizer )
#include <sanitizer/lsan_interface.h>
#define GL_TEST_LEAK_CHECK 1
#endif
#endif

inline sys_window_t *gl_window = nullptr;
inline std::string gl_window_problem;
// The size the window is opened with; a program may set it before main runs
// its cases (from a static initialiser).
inline int32_t gl_window_width = 320;
inline int32_t gl_window_height = 200;
// A program whose own code opens the game window (the graphics life) sets this
// false from a static initialiser: the environment then opens none, since the
// game has one window at a time.
inline bool gl_window_opened_by_fixture = true;

// Mesa's software driver keeps a few bytes from its first mipmap generation
// to the end of the process. Kept loaded after the window closes, the driver
// is named in the leak report, where the platform's suppressions leave its
// own allocations out.
inline int PinGlDriver( struct dl_phdr_info *info, size_t, void * ) {
    const char *name = info->dlpi_name;
    if ( name != nullptr && strstr( name, "_dri.so" ) != nullptr ) {
        dlopen( name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE );
    }
    return 0;
}

inline intptr_t TestWindowProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    return SysWindowDefaultProcedure( window, message, wparam, lparam );
}

// Opened before the first case, closed after the last.
class GlWindowEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        TestCoreUp();
        if ( !gl_window_opened_by_fixture ) {
            return;
        }
        char problem[ 512 ] = { 0 };
        if ( SysWindowCreate( "test", gl_window_width, gl_window_height, TestWindowProcedure, nullptr, &gl_window,
                              problem, sizeof( problem ) ) != 0 ) {
            gl_window = nullptr;
            gl_window_problem = problem;
            return;
        }
        dl_iterate_phdr( PinGlDriver, nullptr );
    }
    void TearDown() override {
        SysWindowDestroy( gl_window );
        gl_window = nullptr;
    }
};

static ::testing::Environment *const gl_window_environment =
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
// bound with its viewport while it lives.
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

// The software rasteriser keeps 112 bytes of its own from the first draw of
// the process until it is unloaded at exit, where the leak checker can no
// longer name them: draws run inside this guard, with the checker looking
// away. The drawing code allocates nothing, so nothing of ours is hidden.
struct GlDrawGuard {
    GlDrawGuard() {
#ifdef GL_TEST_LEAK_CHECK
        __lsan_disable();
#endif
    }
    ~GlDrawGuard() {
        glFinish();
#ifdef GL_TEST_LEAK_CHECK
        __lsan_enable();
#endif
    }
};
