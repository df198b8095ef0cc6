#include "c_graphics.h"

#include <GL/glew.h>

#include <cstring>

#include "c_all_textures.h"
#include "c_client_model.h"
#include "c_client_world.h"
#include "c_debug_texture.h"
#include "c_fonts_2d.h"
#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_model_editor.h"
#include "c_stable_renderer.h"
#include "c_texture_manager.h"
#include "c_video_mode.h"
#include "cs_analytics.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_log.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_graphics.cpp" };

#define GRAPHICS_WINDOW_TITLE "Veldmoor"
#define GRAPHICS_FAR_PLANE 4096.0f
#define GRAPHICS_NEAR_PLANE 0.1f
// The overlay's energy bars start full: the living attributes' top value.
#define GRAPHICS_ENERGY_FULL 32768

#define GLEW_FAILED_TEXT "Could not initialize GLEW.\n"
#define FULL_SCREEN_REFUSED_TEXT "Can not switch to fullscreen mode.\n\nThe program will continue in windowed mode."
#define SECOND_WINDOW_TEXT "Failed to register the window class."
#define WINDOW_FAILED_TEXT "Window Creation Error."
#define CONTEXT_FAILED_TEXT \
    "Can't create the GL rendering context, the required OpenGL version may be not supported."
#define ENTRY_POINTS_FAILED_TEXT "Unable to locate WGLEW ARB initialization routines."
#define RESOLUTION_FAILED_FORMAT "Could not create graphics for resolution %d x %d."

// --- Defaults ----------------------------------------------------------------------

void GlWindowWindowedSize( int32_t display_width, int32_t display_height, int32_t *width, int32_t *height ) {
    int32_t h = ( display_height * 5 ) / 8;
    // A 1800-high display would give 1125: the window takes the 1350 of the
    // next size up, so that a 3200 x 1800 and a 3840 x 2160 display share one.
    if ( h == 1125 ) {
        h = 1350;
    }
    int32_t w = ( h * 16 ) / 9;
    const int32_t limit = ( display_width * 15 ) / 16;
    if ( w > limit ) {
        w = limit;
        h = ( limit * 9 ) / 16;
    }
    *width = w;
    *height = h;
}

// A per-frame container with nothing in it and no GPU objects; the GL names
// stay as they are (they mean nothing without has_gpu_resources).
static void GraphicsDynamicTocZero( toc_t *toc ) {
    MArrayInit( &toc->tpts );
    GalTocClearState( toc );
}

void GraphicsInit( client_t *client_record ) {
    GraphicsDynamicTocZero( &client_record->toc_dynamic_3d );
    GraphicsDynamicTocZero( &client_record->toc_dynamic_2d );
    GraphicsDynamicTocZero( &client_record->toc_editor_terrain );
    client_record->texture_debug = -1;
    // Midnight until the server's time arrives: the first frames are dark.
    client_record->daytime = 0.0f;
    client_record->daytime_auto = true;
    client_record->energy_values[ 0 ] = GRAPHICS_ENERGY_FULL;
    client_record->energy_values[ 1 ] = GRAPHICS_ENERGY_FULL;
    client_record->energy_value_2 = 0;
    static const float sky_rows[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    memcpy( client_record->daytime_sky_colors, sky_rows, sizeof( sky_rows ) );
    client_record->fog_1 = 24.0f;
    client_record->fog_2 = 32.0f;
    for ( float &channel : client_record->ambient_color ) {
        channel = 1.0f;
    }
    client_record->saturation = 0.0f;
    client_record->video_fullscreen = -1;
    client_record->video_mode_index = -1;
    client_record->video_frequency_index = -1;
    client_record->mega_force_upload = false;
    client_record->mipmap_min = 0;
    client_record->mipmap_max = 6;
    for ( int32_t a = 0; a < 3; a++ ) {
        client_record->visible_chunk_override[ 2 * a ] = 0;
        client_record->visible_chunk_override[ 2 * a + 1 ] = -1;
    }
    // The video-mode record as the enumeration finds it: lists empty (their
    // storage kept), no display read yet.
    VideoModes *modes = &client_record->video_modes;
    MArrayEmpty( &modes->families );
    MArrayEmpty( &modes->aspect_ratios );
    modes->screen_width = 0;
    modes->screen_height = 0;
    modes->screen_frequency = 0;
    modes->default_mode = video_mode_t{ 0, 0, 0 };
    modes->screen_aspect_ratio = VIDEO_MODES_ASPECT_RATIO_NONE;
}

int32_t GalDynamicTocsCreate( void ) {
    toc_tCreate( &client.toc_dynamic_3d );
    toc_tCreate( &client.toc_dynamic_2d );
    toc_tCreate( &client.toc_editor_terrain );
    return SUCCESS;
}

// --- The window ------------------------------------------------------------------------

int32_t GalGraphicsCoreCreate( MString *error, bool *glew_ready ) {
    M_ASSERT( error != NULL );
    char reason[ 512 ];
    reason[ 0 ] = 0;
    SysGraphicsCoreCreate( glew_ready, reason, sizeof( reason ) );
    if ( *glew_ready ) {
        return SUCCESS;
    }
    if ( client.log_file != NULL && reason[ 0 ] != 0 ) {
        LogPrintf( client.log_file, "The OpenGL entry points could not be loaded: %s\n", reason );
    }
    if ( MStringCopyChars( error, GLEW_FAILED_TEXT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

#define WINDOW_FAILED_CAPTION "ERROR"
#define CONTEXT_FAILED_CAPTION "Error"

void GlWindowFailureMessage( int32_t made, const char **text, const char **caption ) {
    switch ( made ) {
        case SYS_WINDOW_FAILED_ALREADY_OPEN:
            *text = SECOND_WINDOW_TEXT;
            *caption = WINDOW_FAILED_CAPTION;
            break;
        case SYS_WINDOW_FAILED_CONTEXT:
            *text = CONTEXT_FAILED_TEXT;
            *caption = CONTEXT_FAILED_CAPTION;
            break;
        case SYS_WINDOW_FAILED_ENTRY_POINTS:
            *text = ENTRY_POINTS_FAILED_TEXT;
            *caption = CONTEXT_FAILED_CAPTION;
            break;
        default:
            *text = WINDOW_FAILED_TEXT;
            *caption = WINDOW_FAILED_CAPTION;
            break;
    }
}

// A message box (or, without a display, standard error and the log) and the
// same words on the trace.
static int32_t GlWindowFail( int32_t made, const char *reason, uint16_t line ) {
    const char *text = NULL;
    const char *caption = NULL;
    GlWindowFailureMessage( made, &text, &caption );
    if ( reason != NULL && reason[ 0 ] != 0 && client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s (%s)\n", text, reason );
    }
    LogMessageBox( text, caption );
    ErrorAppendTraceEntry( text, error_module[ 0 ], "GlWindowCreate", line );
    return 1;
}

int32_t GlWindowCreate( bool full_screen, int32_t width, int32_t height, int32_t frequency ) {
    sys_window_options_t options = {};
    options.x = 0;
    options.y = 0;
    options.full_screen = full_screen;
    options.frequency = frequency;
    if ( full_screen ) {
        options.width = width;
        options.height = height;
    } else {
        GlWindowWindowedSize( (int32_t)client.video_modes.screen_width, (int32_t)client.video_modes.screen_height,
                              &options.width, &options.height );
    }
    if ( options.width <= 0 || options.height <= 0 ) {
        return GlWindowFail( SYS_WINDOW_FAILED_WINDOW, "no size for the window", (uint16_t)__LINE__ );
    }
    char reason[ 512 ];
    reason[ 0 ] = 0;
    bool refused = false;
    // A refused creation must leave the handle of a window that is open.
    sys_window_t *window = NULL;
    const int32_t made = SysWindowCreateWith( GRAPHICS_WINDOW_TITLE, &options, client.window_procedure, &client,
                                              &window, &refused, reason, sizeof( reason ) );
    if ( made != SYS_WINDOW_CREATED ) {
        return GlWindowFail( made, reason, (uint16_t)__LINE__ );
    }
    client.window = window;
    if ( refused ) {
        LogMessageBox( FULL_SCREEN_REFUSED_TEXT, WINDOW_FAILED_CAPTION );
    }
    // The system sends no size message while it makes the window: the client
    // learns the drawable size here, before anything reads it.
    int32_t drawable_width = 0;
    int32_t drawable_height = 0;
    SysWindowGetClientSize( client.window, &drawable_width, &drawable_height );
    MString problem;
    MStringInit( &problem );
    const int32_t resized = ClientResize( (int16_t)drawable_width, (int16_t)drawable_height, &problem );
    if ( !MStringIsEmpty( &problem ) && client.log_file != NULL ) {
        LogPrintf( client.log_file, "%s\n", MStringText( &problem ) );
    }
    MStringDestroy( &problem );
    if ( resized != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Creation ---------------------------------------------------------------------------

int32_t GalCreate( MString *error ) {
    client.far_plane_distance = GRAPHICS_FAR_PLANE;
    GalSingleton.gpu_vertex_bytes = 0;
    GalSingleton.gpu_index_bytes = 0;
    if ( GalpProgramsCreate( error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    glEnable( GL_DEPTH_TEST );
    glDepthMask( GL_TRUE );
    glDepthFunc( GL_LEQUAL );
    glDepthRange( 0.0, 1.0 );
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    glEnable( GL_BLEND );
    GalSetSwapInterval( true );
    GalMatricesReset();
    GalAssertNoError();
    GalSingleton.fb_initialized = 0;
    GalSingleton.initialized = 1;
    return SUCCESS;
}

// The per-frame containers get their GPU objects, or give them back.
static void GraphicsDynamicTocsAllocate( void ) {
    GalTocAllocateResources( &client.toc_dynamic_3d, true );
    GalTocAllocateResources( &client.toc_dynamic_2d, true );
    GalTocAllocateResources( &client.toc_editor_terrain, true );
}

static void GraphicsDynamicTocsRelease( void ) {
    GalTocReleaseResources( &client.toc_dynamic_3d );
    GalTocReleaseResources( &client.toc_dynamic_2d );
    GalTocReleaseResources( &client.toc_editor_terrain );
}

int32_t GraphicsCreate( MString *error, bool full_screen, int32_t width, int32_t height, int32_t frequency ) {
    M_ASSERT( error != NULL );
    // 1
    if ( GlWindowCreate( full_screen, width, height, frequency ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 2, 3
    if ( GalCreate( error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // 4, 5
    bool complete = false;
    GalCreateForResolution( client.screen_ref.width, client.screen_ref.height, client.configuration_values.field_of_view,
                            &complete );
    if ( !complete ) {
        if ( MStringPrintf2( true, error, RESOLUTION_FAILED_FORMAT, (int)client.screen_ref.width,
                             (int)client.screen_ref.height ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    GalAssertNoError();
    // 6
    if ( AllTexturesLoadTextures() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 7: the 31 client models' textures in table order
    if ( ClientModelsLoadTextures( error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // 8: the edited model's. A texture the player typed in the editor that
    // does not load is told and the model goes undrawn, as in the editor
    // itself; stopping here would leave the world, the fonts and the frame's
    // containers without their GPU buffers, and the next frame draws them.
    bool told = false;
    if ( ModelEditorLoadTextures( &told ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 9
    if ( ClientWorldTocsAllocateResources( &client_world, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // 10
    GalAssertNoError();
    // 11
    if ( DebugTextureCreate( client.screen_ref.width, client.screen_ref.height, &client.texture_debug ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 12
    if ( FontManagerCreate( error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // 13
    GraphicsDynamicTocsAllocate();
    return SUCCESS;
}

// --- Teardown ----------------------------------------------------------------------------

void GraphicsDestroy( void ) {
    // 1
    GraphicsDynamicTocsRelease();
    // 2
    FontManagerDestroy();
    // 3
    if ( client.texture_debug != -1 ) {
        TextureManagerRemove( client.texture_debug );
        client.texture_debug = -1;
    }
    // 4
    GalTocReleaseResources( &client_world.sky );
    for ( auto &set : client_world.mega_tocs ) {
        for ( toc_t &toc : set ) {
            GalTocReleaseResources( &toc );
        }
    }
    // 5: the edited model's textures, then the 31 client models'
    ClientModelsReleaseAllTextures();
    // 6, 7
    AllTexturesRelease();
    // 8
    FrameBuffersDestroy();
    // 9 to 11
    GalSingleton.initialized = 0;
    GalpProgramsRelease();
    // 12
    if ( client.window != NULL ) {
        SysWindowDestroy( client.window );
        client.window = NULL;
    }
}

// --- Video-mode change ----------------------------------------------------------------------

static graphics_window_steps_t window_steps = { ClientWindowDestroy, ClientWindowCreate };

void ChangeVideoModeSetSteps( const graphics_window_steps_t *steps ) {
    if ( steps == NULL ) {
        window_steps = { ClientWindowDestroy, ClientWindowCreate };
    } else {
        window_steps = *steps;
    }
}

int32_t ChangeVideoMode( MString *error, bool *switched ) {
    *switched = false;
    // The mesh builder reads the terrain sets, the terrain texture ids and
    // the models' texture ids unlocked while it builds; they are released and
    // made again below. It finishes first (a wake it took while busy
    // included), and nothing wakes it again before the frame's next step.
    MeshBuilderWaitIdle();
    // The display's connection stays open from the old window to the new.
    SysVideoHold( true );
    window_steps.destroy();
    bool audio_available = false;
    const int32_t created = window_steps.create( error, &audio_available );
    SysVideoHold( false );
    if ( created != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    client.mega_force_upload = true;
    if ( !MStringIsEmpty( error ) || !audio_available ) {
        return SUCCESS;
    }
    client.display_frequency = (int32_t)GetScreenFrequency();
    *switched = true;
    return SUCCESS;
}

// --- Analytics -------------------------------------------------------------------------------

static const char *GlText( GLenum name ) {
    const GLubyte *text = glGetString( name );
    return text != NULL ? (const char *)text : "";
}

int32_t AddGraphicsInfoToAnalytics( void ) {
    JsonValue info;
    JsonValueInit( &info );
    int32_t result = JsonValueCreate( &info );
    if ( result == SUCCESS ) {
        info.type = JSON_VALUE_TYPE_OBJECT;
        result = JsonModifyOrInsertElementFX( &info, "gl_vendor", JSON_VALUE_TYPE_STRING, -1, GlText( GL_VENDOR ),
                                              NULL );
    }
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &info, "gl_renderer", JSON_VALUE_TYPE_STRING, -1,
                                              GlText( GL_RENDERER ), NULL );
    }
    if ( result == SUCCESS ) {
        result = AnalyticsSystemInfoPut( "gpu_info", &info );
    }
    if ( result == SUCCESS ) {
        // The display's size as read at start-up, not the window's.
        JsonValueEmpty( &info );
        result = JsonModifyOrInsertElementFX( &info, "display_width", JSON_VALUE_TYPE_NUMBER,
                                              (int32_t)client.video_modes.screen_width, NULL, NULL );
    }
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &info, "display_height", JSON_VALUE_TYPE_NUMBER,
                                              (int32_t)client.video_modes.screen_height, NULL, NULL );
    }
    if ( result == SUCCESS ) {
        result = AnalyticsSystemInfoPut( "display_info", &info );
    }
    JsonValueDestroy( &info );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Clearing ------------------------------------------------------------------------------------

void GalClearWithColor( float red, float green, float blue ) {
    GalAssertNoError();
    // Alpha 0: the pictures drawn over the clear blend by their own alpha,
    // and what is left transparent reads as nothing drawn.
    glClearColor( red, green, blue, 0.0f );
    glClearDepth( 1.0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
}
