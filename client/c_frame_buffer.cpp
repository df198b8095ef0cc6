/*
 * Creates and destroys the off-screen render targets kept in GalSingleton: a scene frame buffer
 * with an RGB colour texture and a 24-bit depth texture, a water frame buffer with a two-channel
 * float colour texture, and a vertex array of two triangles that cover clip space.
 * FrameBuffersCreate builds them in that order, each step only when the frame buffer before it
 * came out complete; on any failure it deletes what it made and leaves fb_initialized at 0.
 * FrameBuffersDestroy acts only on a set marked as existing, and FrameBuffersBindCompositeSources
 * binds the three textures for a pass that reads them.
 */
#include "c_frame_buffer.h"

#include <GL/glew.h>

#include "c_gal_assert.h"
#include "cs_error.h"

static const error_module_t error_module[] = { "client\\c_frame_buffer.cpp" };

// A texture of w x h, level 0 only, no initial data, attached to the bound
// frame buffer.
static void AttachTexture( uint32_t *texture, int32_t width, int32_t height, GLint internal_format, GLenum format,
                           GLenum type, GLenum attachment ) {
    glGenTextures( 1, texture );
    glBindTexture( GL_TEXTURE_2D, *texture );
    glTexImage2D( GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, nullptr );
    // Base and max level 0 make the single level a complete texture, so sampling works without
    // mipmaps under the default filters.
    glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0 );
    glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0 );
    glFramebufferTexture2D( GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, *texture, 0 );
}

int32_t FrameBufferCreate( uint32_t *fb, int32_t width, int32_t height, uint32_t *colour, uint32_t *depth,
                           bool float_colour, bool *complete ) {
    // The frame buffer is left bound; FrameBuffersCreate unbinds it once the whole set is built.
    glGenFramebuffers( 1, fb );
    glBindFramebuffer( GL_FRAMEBUFFER, *fb );
    if ( colour != nullptr ) {
        if ( float_colour ) {
            AttachTexture( colour, width, height, GL_RG32F, GL_RG, GL_FLOAT, GL_COLOR_ATTACHMENT0 );
        } else {
            AttachTexture( colour, width, height, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_COLOR_ATTACHMENT0 );
        }
    }
    if ( depth != nullptr ) {
        AttachTexture( depth, width, height, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT,
                       GL_DEPTH_ATTACHMENT );
    }
    const GLenum draw_buffers[ 1 ] = { GL_COLOR_ATTACHMENT0 };
    glDrawBuffers( 1, draw_buffers );
    *complete = glCheckFramebufferStatus( GL_FRAMEBUFFER ) == GL_FRAMEBUFFER_COMPLETE;
    // Always SUCCESS: an incomplete frame buffer is reported only through *complete, and its
    // objects are still generated.
    return SUCCESS;
}

// Deletes every object of the set whose name is not 0, in the table's order.
// The names stay as they were: nothing reads them while fb_initialized is off,
// and the next creation starts from 0 again.
static void DeleteSet( gal_singleton_t *gal ) {
    if ( gal->fullscreen_buffer != 0 ) {
        glDeleteBuffers( 1, &gal->fullscreen_buffer );
    }
    if ( gal->fullscreen_vertex_array != 0 ) {
        glDeleteVertexArrays( 1, &gal->fullscreen_vertex_array );
    }
    if ( gal->scene_color_texture != 0 ) {
        glDeleteTextures( 1, &gal->scene_color_texture );
    }
    if ( gal->scene_depth_texture != 0 ) {
        glDeleteTextures( 1, &gal->scene_depth_texture );
    }
    if ( gal->scene_fb != 0 ) {
        glDeleteFramebuffers( 1, &gal->scene_fb );
    }
    if ( gal->water_color_texture != 0 ) {
        glDeleteTextures( 1, &gal->water_color_texture );
    }
    if ( gal->water_fb != 0 ) {
        glDeleteFramebuffers( 1, &gal->water_fb );
    }
}

int32_t FrameBuffersCreate( int32_t width, int32_t height, bool *complete ) {
    M_ASSERT( width > 0 );
    M_ASSERT( height > 0 );
    M_ASSERT( !GalSingleton.fb_initialized );
    GalAssertNoError();
    gal_singleton_t *gal = &GalSingleton;
    // Zeroing every name first lets DeleteSet remove exactly what this call made: when the scene
    // buffer is incomplete, the water and fullscreen names stay 0 and are skipped.
    gal->scene_fb = gal->scene_color_texture = gal->scene_depth_texture = 0;
    gal->water_fb = gal->water_color_texture = 0;
    gal->fullscreen_vertex_array = gal->fullscreen_buffer = 0;
    bool scene_complete = false;
    bool water_complete = false;
    FrameBufferCreate( &gal->scene_fb, width, height, &gal->scene_color_texture, &gal->scene_depth_texture, false,
                       &scene_complete );
    // The water buffer is only attempted when the scene buffer is complete, so water_complete also
    // implies scene_complete.
    if ( scene_complete ) {
        FrameBufferCreate( &gal->water_fb, width, height, &gal->water_color_texture, nullptr, true,
                           &water_complete );
    }
    if ( water_complete ) {
        // Two triangles, (-1,-1) (1,-1) (-1,1) and (-1,1) (1,-1) (1,1), which together cover all
        // of clip space.
        static const float corners[ 12 ] = { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f,
                                             -1.0f, 1.0f,  1.0f, -1.0f, 1.0f,  1.0f };
        glGenVertexArrays( 1, &gal->fullscreen_vertex_array );
        glBindVertexArray( gal->fullscreen_vertex_array );
        glGenBuffers( 1, &gal->fullscreen_buffer );
        glBindBuffer( GL_ARRAY_BUFFER, gal->fullscreen_buffer );
        glBufferData( GL_ARRAY_BUFFER, sizeof( corners ), corners, GL_STATIC_DRAW );
        glEnableVertexAttribArray( 0 );
        // Attribute 0 reads two floats per vertex with an 8-byte stride from offset 0 of the bound
        // buffer.
        glVertexAttribPointer( 0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof( float ), nullptr );
        glBindVertexArray( 0 );
        glBindBuffer( GL_ARRAY_BUFFER, 0 );
    }
    // Unbinding leaves later drawing on the window's frame buffer and keeps the new texture from
    // staying bound.
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glBindTexture( GL_TEXTURE_2D, 0 );
    // An incomplete set is never marked as existing, so the destruction
    // would pass it by: what was made of it goes now.
    if ( !water_complete ) {
        DeleteSet( gal );
    }
    // The set counts as existing only when both frame buffers are complete.
    gal->fb_initialized = water_complete ? 1 : 0;
    *complete = water_complete;
    return SUCCESS;
}

void FrameBuffersDestroy( void ) {
    gal_singleton_t *gal = &GalSingleton;
    if ( !gal->fb_initialized ) {
        return;
    }
    GalAssertNoError();
    // Cleared before deletion so that a second call returns at once.
    gal->fb_initialized = 0;
    DeleteSet( gal );
    GalAssertNoError();
}

void FrameBuffersBindCompositeSources( void ) {
    const gal_singleton_t &g = GalSingleton;
    // Scene colour goes to unit 0, depth to unit 2 and water to unit 3; unit 1 is untouched, and
    // unit 0 is left active for later binds.
    glActiveTexture( GL_TEXTURE0 );
    glBindTexture( GL_TEXTURE_2D, g.scene_color_texture );
    glActiveTexture( GL_TEXTURE2 );
    glBindTexture( GL_TEXTURE_2D, g.scene_depth_texture );
    glActiveTexture( GL_TEXTURE3 );
    glBindTexture( GL_TEXTURE_2D, g.water_color_texture );
    glActiveTexture( GL_TEXTURE0 );
}
