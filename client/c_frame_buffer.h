// The off-screen targets of the 3D frame and the two triangles that bring
// them back to the screen:
//
//   scene_fb   colour  scene_color_texture  GL_RGB / GL_RGB / GL_UNSIGNED_BYTE
//              depth   scene_depth_texture  GL_DEPTH_COMPONENT24 / GL_DEPTH_COMPONENT / GL_FLOAT
//   water_fb   colour  water_color_texture  GL_RG32F / GL_RG / GL_FLOAT (no depth)
//   fullscreen_vertex_array, fullscreen_buffer: 6 vertices of 2 floats,
//              (-1, -1), (1, -1), (-1, 1), (-1, 1), (1, -1), (1, 1); attribute 0
//
// Every texture has the window's size and the single level 0. The set exists
// between FrameBuffersCreate and FrameBuffersDestroy (fb_initialized); a new
// resolution destroys and makes it again. Main thread, GL context current.
#pragma once

#include <cstdint>

#include "c_gal.h"

// One frame buffer of w x h, with a colour texture when colour is given (two
// float channels with float_colour, else 8-bit RGB) and a depth texture when
// depth is given, drawing into colour attachment 0. *complete says whether GL
// finds it complete; an incomplete one is not an error here. Leaves the new
// frame buffer bound. Returns 0.
int32_t FrameBufferCreate( uint32_t *fb, int32_t width, int32_t height, uint32_t *colour, uint32_t *depth,
                           bool float_colour, bool *complete );
// The scene target, then (when it is complete) the water target, then (when
// that one is complete) the full-screen triangles; frame buffer 0 bound after.
// fb_initialized and *complete are set only when both targets are complete;
// an incomplete set is deleted at once. The set must not exist yet. A size GL
// refuses leaves its GL error for the caller's check. Returns 0.
int32_t FrameBuffersCreate( int32_t width, int32_t height, bool *complete );
// Deletes the set when it exists: the triangles' buffer and vertex array, the
// scene's colour and depth textures and frame buffer, then the water's colour
// texture and frame buffer; nothing otherwise.
void FrameBuffersDestroy( void );

// Binds what the composite reads: the scene's colour on unit 0, its depth on
// unit 2 and the water's colour on unit 3; unit 0 is left active.
void FrameBuffersBindCompositeSources( void );
