// The 3D world of a frame: the sky, the drawn terrain set, the volatile
// entities and the highlighted primitives into the scene target, the water
// into its own target, then both composed into the window.
//
// Draw3dWorld, in order:
//    1  nothing at all (no GL call) until the own entity is located and its
//       reference names a record the entity lists hold
//    2  scene target bound, cleared to (1, 0, 0, 0) and depth 1.0: red left
//       anywhere in the picture means a pass forgot to cover it
//    3  the animation phase, ( frame_counter mod 600 ) / 600, into bytes 64..67
//       of "GlobalMatrices"
//    4  with daytime_auto: the day's colours (GraphicsUpdateDaytimeColors) and
//       the four sky rows of the layer
//    5  the eye, and the view matrix V = R( -angle, axis ) . T( -position )
//    6  sky, with the standard program's per-frame uniforms sent once
//    7  terrain: the newest set taken over from the mesh builder, committed
//       when it is new or the context was made anew, then drawn
//    8  volatile entities
//    9  highlighted primitives (DrawUIElements3DScene)
//   10  water into the water target, cleared to (r, 1, 0, 1) with r 1 while
//       the eye is out of water and 0 in it; colour blended with GL_MAX
//   11  composite into the window (scene colour on unit 0, its depth on 2,
//       water on 3), and the standard blend state restored
//
// Only the main thread runs this, with the context current. Mutex 12 is held
// for the few words of the hand-over, never across a GL call.
#pragma once

#include <cstdint>

#include "c_camera.h"
#include "c_gal.h"
#include "cs_marray.h"

struct client_t;

#define DRAW_WORLD_PHASE_PERIOD 600
// The interface images of the highlighted primitives: entry 9 of textures_ui
// for highlight kind 1, entry 10 for every other kind.
#define DRAW_WORLD_HIGHLIGHT_KIND_STRONG 1
#define DRAW_WORLD_HIGHLIGHT_IMAGE_STRONG 9
#define DRAW_WORLD_HIGHLIGHT_IMAGE_OTHER 10
#define DRAW_WORLD_HIGHLIGHT_ALPHA 0.76f
// Highlighted primitive record, 52 bytes as the position message leaves it:
//   0   uint8      non-zero: a quad of four corners; 0: a triangle of three
//   1   3 bytes    padding
//   4   float[12]  four corners x, y, z in the drawing frame
#define DRAW_WORLD_PRIMITIVE_IS_QUAD 0
#define DRAW_WORLD_PRIMITIVE_CORNERS 4

// ( frame_counter mod 600 ) / 600 from the whole 64-bit count.
float DrawWorldFramePhase( uint64_t frame_counter );
// Whether the own entity is located: the position message found it and its
// slot and index name a record of the volatile lists. The reference comes
// from the server, so a slot or an index out of range is not located.
bool DrawWorldSelfLocated( void );
// V = R( -angle, axis ) . T( -position ), column-major.
void DrawWorldViewMatrix( const camera_eye_t *eye, float view[ 16 ] );
// The projection into the first 64 bytes of "GlobalMatrices" (the screen
// drawing, before Draw3dWorld).
void DrawWorldUploadProjection( void );

// Step 7's hand-over: swaps to the builder's newest set when one is ready
// (under mutex 12), commits both containers of the drawn set when it was
// swapped in now or mega_force_upload was set, clears mega_force_upload, and
// returns the drawn set (terrain, water).
toc_t *DrawWorldTakeMegaSet( void );

// Appends the highlighted primitives to the container, every one with the
// texture (made current before each), white at alpha 0.76: a quad's corners
// with the UVs (0, 1), (1, 1), (1, 0), (0, 0), a triangle's with (0.5, 1),
// (0, 0), (1, 0). A primitive with a corner that is not finite is skipped
// (the message carried it from the server). No GL call. 0/1.
int32_t DrawWorldAddHighlights( toc_t *toc, const MArray *primitives, int32_t texture_id );

// The highlighted primitives into the bound frame buffer; with none nothing is
// bound and toc_dynamic_3d is left as it is. 0/1.
int32_t DrawUIElements3DScene( void );
// See the header comment. 0/1.
int32_t Draw3dWorld( void );

// The standard program's per-frame uniforms; each needs PROGRAM_STD bound.
void GalTransmitUniformFogDistance( void );
void GalTransmitUniformCameraInfo( const float position[ 3 ] );
void GalTransmitUniformAmbientColor( void );

// daytime_sky_colors, ambient_color and saturation from daytime: night before
// 0.2 and from 0.8 on (and for a daytime that is not a number), day from 0.3
// to 0.7, ramps over 0.05 of the day between; row 0 follows from row 3 as
// max( 0, ( row 3 - 0.3 ) / 0.7 ).
void GraphicsUpdateDaytimeColors( client_t *client_record );
