// The life of the client's graphics: the defaults of its graphics settings,
// the game window with its GL context, and everything on the GPU that lives
// with that context, created and torn down in fixed orders.
//
// Creation (GraphicsCreate), in this order; "stop" means that a problem in
// the game's data (shaders, textures, models, the sky) has been written to
// the error text, and creation ends there with success, leaving what exists
// for the teardown:
//
//    1  the window and its context (GlWindowCreate)
//    2  the programs, the fixed GL state and the default matrices (GalCreate); stop
//    3  the frame buffers at the window's size ("Could not create graphics for
//       resolution %d x %d." when they cannot be completed); stop
//    4  the texture arrays and the main screen's backdrop
//    5  the client models' textures, then the edited model's; stop
//    6  the world's containers (the two terrain sets) and the sky; stop
//    7  the debug texture at the window's size
//    8  the fonts; stop
//    9  the per-frame containers' GPU objects
//
// Teardown (GraphicsDestroy) gives back in the opposite spirit: per-frame
// containers, fonts, debug texture, sky and terrain sets, model textures,
// texture arrays and backdrop, frame buffers, programs, samplers, the shared
// block's buffer, and last the window with its context. Every step is guarded
// by what it releases and clears it, so a teardown after a creation that
// stopped part way releases exactly what exists, and a second one nothing.
//
// A change of video mode tears the window down with everything on it and
// builds it again; the world, the connection, the texture manager's slots and
// the sound table stay. Main thread only.
#pragma once

#include <cstdint>

#include "cs_mstring.h"

struct client_t;

// The windowed game window's drawable area on a display of W x H: h = 5H/8
// (1125 becomes 1350), w = 16h/9, and at most 15W/16 wide (then h = 9w/16);
// every division truncates.
void GlWindowWindowedSize( int32_t display_width, int32_t display_height, int32_t *width, int32_t *height );

// The graphics settings' defaults, the three per-frame containers zeroed (no
// parts, no GPU objects, not valid, no current part) and the video-mode
// record zeroed. Client initialisation; allocates nothing.
void GraphicsInit( client_t *client_record );
// The per-frame containers get their empty part arrays. Always 0.
int32_t GalDynamicTocsCreate( void );

// The GL entry points, once per process, before any game window. Without
// them *glew_ready is false and error holds "Could not initialize GLEW.\n"
// (its old text replaced). 0, or 1 when the text cannot be written.
int32_t GalGraphicsCoreCreate( MString *error, bool *glew_ready );

// The game window for the mode: windowed at GlWindowWindowedSize of the
// display, or full screen at the mode's size (a display that refuses gets
// "Can not switch to fullscreen mode.\n\nThe program will continue in windowed
// mode." in a message box and a window of the mode's size). The client is
// told the drawable size (ClientResize) before this returns. A second window
// without a teardown in between: "Failed to register the window class.";
// no window at all: "Window Creation Error."; both as message boxes, result 1.
int32_t GlWindowCreate( bool full_screen, int32_t width, int32_t height, int32_t frequency );

// The message box of a window that could not be made, by the platform's
// result (SYS_WINDOW_FAILED_*): the window's own failures under "ERROR", the
// context's (no OpenGL 3.3 context, no entry points for it) under "Error".
void GlWindowFailureMessage( int32_t made, const char **text, const char **caption );

// The creation above for the configured mode. 0, or 1 with the trace.
int32_t GraphicsCreate( MString *error, bool full_screen, int32_t width, int32_t height, int32_t frequency );
// Programs, fixed GL state (depth test with GL_LEQUAL, standard blending),
// vertical sync and the default matrices; the far plane at 4096. A shader
// problem goes to error and leaves the layer uninitialised. 0/1.
int32_t GalCreate( MString *error );
// See the header comment. Harmless twice and without a creation.
void GraphicsDestroy( void );

// The client window destroyed and created again for the configuration's mode,
// once the mesh builder has finished what it was doing (it reads the
// containers and texture ids that the change releases and makes again); the
// frame does not wake it until the new graphics exist, as the change runs
// within one frame. *switched only when the graphics came back without a
// problem and sound works; the display's refresh rate is then read again.
// The drawn terrain set is uploaded anew by the next world frame. 0/1.
int32_t ChangeVideoMode( MString *error, bool *switched );

// The two halves of the client window that a video-mode change runs; tests
// replace them with stand-ins that need no GL (null brings the real ones
// back).
struct graphics_window_steps_t {
    void ( *destroy )( void );
    int32_t ( *create )( MString *error, bool *audio_available );
};
void ChangeVideoModeSetSteps( const graphics_window_steps_t *steps );

// "gpu_info" {"gl_vendor", "gl_renderer"} and "display_info"
// {"display_width", "display_height"} (the display's size read at start-up,
// not the window's) put into the analytics' system information, replacing
// earlier ones in place. 0/1.
int32_t AddGraphicsInfoToAnalytics( void );

// Checks the GL error state first (an error left by earlier calls is fatal
// here), then clears colour and depth of the bound frame buffer: the colour
// given with alpha 0, depth 1.0.
void GalClearWithColor( float red, float green, float blue );
