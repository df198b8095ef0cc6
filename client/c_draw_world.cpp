/*
 * Draws one frame of the 3D world into the scene framebuffer and then composites it into the
 * window. Draw3dWorld runs fixed passes in order: it clears the scene, uploads the animation
 * phase, refreshes the day's colours, and builds the view matrix from the camera eye. It then
 * draws the sky, the terrain of the mega set taken from the builder, the volatile entities, the
 * highlighted primitives, the water into its own framebuffer, and finally the full-screen
 * composite. BindProgram and UnbindProgram keep GalSingleton.bound_shader in step with GL, so the
 * uniform senders can assert that the standard program is current.
 */
#include "c_draw_world.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_draw_entities.h"
#include "c_frame_buffer.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_color.h"
#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_quaternions.h"

static const error_module_t error_module[] = { "client\\c_draw_world.cpp" };

// --- Small steps -------------------------------------------------------------------

float DrawWorldFramePhase( uint64_t frame_counter ) {
    // The phase restarts every DRAW_WORLD_PHASE_PERIOD frames and stays in [0, 1). For example,
    // frame counter period + k gives k / period.
    return (float)( frame_counter % DRAW_WORLD_PHASE_PERIOD ) / (float)DRAW_WORLD_PHASE_PERIOD;
}

// True only when the own entity was found, its slot exists, and its position lies inside that
// slot's volatile list. The slot is bounds-checked before MonsterListEntry is called, so that call
// never sees a slot outside the entries.
bool DrawWorldSelfLocated( void ) {
    if ( !client_world.own_entity_found ) {
        return false;
    }
    const int32_t slot = client_entities.own_slot;
    const int32_t index = client_entities.own_position;
    if ( slot < 0 || index < 0 || slot >= client_entities.entries.nb_elements ) {
        return false;
    }
    return index < MonsterListEntry( slot )->list_volatile.nb_elements;
}

// Builds the inverse of the eye's transform. It rotates by the negated angle about the same axis,
// then sets the translation column to minus the rotated position, row by row of the column-major
// matrix. For example, angle 0 and an eye at (1, 2, 3) give translation (-1, -2, -3). Row 3 of the
// rotation is zero, so m[15] stays 1.
void DrawWorldViewMatrix( const camera_eye_t *eye, float view[ 16 ] ) {
    mat4_t m;
    Matrix4Identity( &m );
    const angle_axis_t back = { -eye->rotation.angle, eye->rotation.axis };
    Matrix4RotateAngleAxis( &m, &back );
    const vec3_t &p = eye->position;
    for ( int32_t row = 0; row < 4; row++ ) {
        m.m[ 12 + row ] -= p.x * m.m[ row ] + p.y * m.m[ 4 + row ] + p.z * m.m[ 8 + row ];
    }
    memcpy( view, m.m, sizeof( m.m ) );
}

void DrawWorldUploadProjection( void ) {
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    // The 16-float projection fills bytes 0 to 63 of the global matrices buffer. Draw3dWorld
    // writes the frame phase right after it, at byte 64, so the two uploads never overlap.
    glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, GalSingleton.projection_matrix );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
}

static void BindProgram( int32_t program ) {
    // Recording the index lets the uniform senders check which program is current. Depth testing
    // is switched on with every bind, so each pass that binds a program draws depth-tested.
    GalSingleton.bound_shader = program;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, program ) );
    glEnable( GL_DEPTH_TEST );
}

static void UnbindProgram( void ) {
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
}

// --- The hand-over of the terrain sets ------------------------------------------------

toc_t *DrawWorldTakeMegaSet( void ) {
    // The swap happens first, so the set returned is the one the swap just handed over: the one
    // opposite mega_back_index.
    MegaTocsSwapAndUpload();
    // mega_back_index changes only on this thread (in MegaTocsSwap), so it
    // can be read here without the lock.
    return client_world.mega_tocs[ 1 - client_world.mega_back_index ];
}

// --- Uniforms of the standard program ----------------------------------------------

void GalTransmitUniformFogDistance( void ) {
    // glUniform writes to the current program, and these locations belong to the standard program,
    // so sending them with another program bound would set the wrong uniforms.
    M_ASSERT( GalSingleton.bound_shader == PROGRAM_STD );
    const float fog[ 2 ] = { client.fog_1, client.fog_2 };
    glUniform2fv( GalSingleton.std_fog_distance, 1, fog );
}

void GalTransmitUniformCameraInfo( const float position[ 3 ] ) {
    M_ASSERT( GalSingleton.bound_shader == PROGRAM_STD );
    glUniform3fv( GalSingleton.std_camera_position, 1, position );
}

void GalTransmitUniformAmbientColor( void ) {
    M_ASSERT( GalSingleton.bound_shader == PROGRAM_STD );
    glUniform3fv( GalSingleton.std_ambient_color, 1, client.ambient_color );
    glUniform1fv( GalSingleton.std_saturation, 1, &client.saturation );
}

// --- Highlighted primitives ---------------------------------------------------------

static vec3_t PrimitiveCorner( const uint8_t *primitive, int32_t corner ) {
    float xyz[ 3 ];
    // Corners lie 12 bytes apart (three floats each) from DRAW_WORLD_PRIMITIVE_CORNERS. memcpy
    // reads them without assuming the byte record is float-aligned.
    memcpy( xyz, primitive + DRAW_WORLD_PRIMITIVE_CORNERS + 12 * corner, sizeof( xyz ) );
    return { xyz[ 0 ], xyz[ 1 ], xyz[ 2 ] };
}

// Walks the records HIGHLIGHT_PRIMITIVE_SIZE bytes apart, reading four corners for a quad and
// three otherwise. It makes the texture current before each add. Quads go in with white at the
// highlight alpha. Triangles get UVs with the apex at (0.5, 1) and the base at (0, 0) and (1, 0).
// On the first failing add it returns 1, and the primitives already added stay in the container.
int32_t DrawWorldAddHighlights( toc_t *toc, const MArray *primitives, int32_t texture_id ) {
    static const float white[ 4 ] = { 1.0f, 1.0f, 1.0f, DRAW_WORLD_HIGHLIGHT_ALPHA };
    static const float triangle_uvs[ 3 ][ 2 ] = { { 0.5f, 1.0f }, { 0.0f, 0.0f }, { 1.0f, 0.0f } };
    for ( int32_t p = 0; p < primitives->nb_elements; p++ ) {
        const uint8_t *primitive = (const uint8_t *)primitives->elements + (size_t)p * HIGHLIGHT_PRIMITIVE_SIZE;
        const bool is_quad = primitive[ DRAW_WORLD_PRIMITIVE_IS_QUAD ] != 0;
        vec3_t corners[ 4 ];
        bool finite = true;
        for ( int32_t c = 0; c < ( is_quad ? 4 : 3 ); c++ ) {
            corners[ c ] = PrimitiveCorner( primitive, c );
            finite = finite && std::isfinite( corners[ c ].x ) && std::isfinite( corners[ c ].y ) &&
                     std::isfinite( corners[ c ].z );
        }
        if ( !finite ) {
            // The server's corners: one that is not a number would smear the
            // primitive across the picture.
            continue;
        }
        if ( GalSetCurrentTexture2( toc, texture_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        int32_t result;
        if ( is_quad ) {
            result = GalAddQuadDirect( toc, corners, white );
        } else {
            block_triangle_t face;
            memset( &face, 0, sizeof( face ) );
            for ( int32_t c = 0; c < 3; c++ ) {
                face.vertices[ c ].u = triangle_uvs[ c ][ 0 ];
                face.vertices[ c ].v = triangle_uvs[ c ][ 1 ];
                face.vertices[ c ].position = corners[ c ];
            }
            result = GalAddTriDirectShiftZoom( toc, &face, 1.0f, DRAW_WORLD_HIGHLIGHT_ALPHA, 0.0f, 0.0f, 0.0f, 1.0f );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Builds its own view matrix from the eye, so it does not depend on Draw3dWorld's. It empties
// client.toc_dynamic_3d, the container the entity pass fills. Draw3dWorld calls it only after that
// pass has drawn, so nothing is lost.
int32_t DrawUIElements3DScene( void ) {
    const MArray *primitives = &client_entities.highlighted_primitives;
    if ( primitives->nb_elements == 0 ) {
        return SUCCESS;
    }
    camera_eye_t eye;
    ClientCameraGetEye( &eye );
    float view[ 16 ];
    DrawWorldViewMatrix( &eye, view );
    // A strong highlight takes its own interface image; every other kind shares one.
    const int32_t image = client_world.highlight == DRAW_WORLD_HIGHLIGHT_KIND_STRONG ? DRAW_WORLD_HIGHLIGHT_IMAGE_STRONG
                                                                                    : DRAW_WORLD_HIGHLIGHT_IMAGE_OTHER;
    // The interface images' loading refuses a list too short for the game.
    M_ASSERT( image < client.textures_ui.nb_elements );
    const int32_t texture_id = MARRAY_AT( &client.textures_ui, int32_t, image );

    BindProgram( PROGRAM_STD );
    toc_t *toc = &client.toc_dynamic_3d;
    GalTocEmpty( toc );
    if ( DrawWorldAddHighlights( toc, primitives, texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GalAssertNoError();
    toc->valid_toc = 1;
    GalCommitTocData( toc );
    GalRenderToc( toc, view );
    UnbindProgram();
    GalAssertNoError();
    return SUCCESS;
}

// --- The frame ----------------------------------------------------------------------

int32_t Draw3dWorld( void ) {
    // 1. Until the own entity is located there is no eye to draw from.
    if ( !DrawWorldSelfLocated() ) {
        // Nothing is drawn or cleared this frame: the scene and the window keep whatever they
        // held.
        return SUCCESS;
    }
    gal_singleton_t &g = GalSingleton;

    // 2. Scene target.
    GalAssertNoError();
    glBindFramebuffer( GL_FRAMEBUFFER, g.scene_fb );
    GalAssertNoError();
    glClearColor( 1.0f, 0.0f, 0.0f, 0.0f );
    glClearDepth( 1.0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );

    // 3. Animation phase.
    g.frame_phase = DrawWorldFramePhase( client.frame_counter.load( std::memory_order_relaxed ) );
    glBindBuffer( GL_UNIFORM_BUFFER, g.global_matrices_buffer );
    // Bytes 64 to 67 of the global matrices buffer, just after the projection, hold the phase the
    // shaders animate with.
    glBufferSubData( GL_UNIFORM_BUFFER, 64, 4, &g.frame_phase );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );

    // 4. The day's colours.
    if ( client.daytime_auto ) {
        GraphicsUpdateDaytimeColors( &client );
        // Each sky row takes four floats with alpha 1: row r goes to elements 4r to 4r + 3. With
        // daytime_auto off, sky_colors keep their earlier values.
        for ( int32_t row = 0; row < 4; row++ ) {
            for ( int32_t c = 0; c < 3; c++ ) {
                g.sky_colors[ 4 * row + c ] = client.daytime_sky_colors[ row ][ c ];
            }
            g.sky_colors[ 4 * row + 3 ] = 1.0f;
        }
    }

    // 5. The eye.
    camera_eye_t eye;
    ClientCameraGetEye( &eye );
    float view[ 16 ];
    DrawWorldViewMatrix( &eye, view );
    const float eye_position[ 3 ] = { eye.position.x, eye.position.y, eye.position.z };

    // 6. Sky; the uniforms sent here serve every later pass of program 0.
    glBindSampler( 0, g.sampler_nearest_repeat );
    BindProgram( PROGRAM_STD );
    // Uniform values belong to the program object in GL, so values sent once here remain set when
    // the standard program is bound again later.
    GalTransmitUniformFogDistance();
    GalTransmitUniformCameraInfo( eye_position );
    GalTransmitUniformAmbientColor();
    // A sky without a texture (no terrain textures loaded) is not drawn.
    if ( client_world.sky_texture_id >= 0 ) {
        GalRenderToc( &client_world.sky, view );
    }
    UnbindProgram();
    GalAssertNoError();

    // 7. Terrain.
    glBindSampler( 0, g.sampler_nearest_repeat );
    glCullFace( GL_BACK );
    glFrontFace( GL_CW );
    BindProgram( PROGRAM_STD );
    // The set is taken once per frame, and both its terrain container and its water container
    // (step 10) are drawn from it, so the two always come from the same hand-over.
    toc_t *set = DrawWorldTakeMegaSet();
    GalRenderToc( &set[ MEGA_TOC_TERRAIN ], view );
    UnbindProgram();
    GalAssertNoError();

    // 8. Volatile entities.
    BindProgram( PROGRAM_STD );
    // The entity pass empties and refills client.toc_dynamic_3d. In first person it leaves out the
    // viewer's own records and adds the virtual entities.
    if ( DrawVolatileEntities( &client.toc_dynamic_3d, view, &client_entities.entries,
                               client.camera_mode == CAMERA_MODE_FIRST_PERSON ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    UnbindProgram();
    GalAssertNoError();

    // 9. Highlighted primitives.
    glBindSampler( 0, g.sampler_nearest_repeat );
    if ( DrawUIElements3DScene() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    glBindSampler( 0, g.sampler_nearest_repeat );

    // 10. Water: red 1 out of water, 0 in it; the nearest surface wins.
    const int32_t out_of_water = CameraIsOutOfWater( eye.position.x, eye.position.y, eye.position.z );
    glBindFramebuffer( GL_FRAMEBUFFER, g.water_fb );
    glClearColor( out_of_water ? 1.0f : 0.0f, 1.0f, 0.0f, 1.0f );
    glClear( GL_COLOR_BUFFER_BIT );
    // The colour channels blend by maximum and alpha by addition. Step 11 restores addition for
    // both before anything else draws.
    glBlendEquationSeparate( GL_MAX, GL_FUNC_ADD );
    BindProgram( PROGRAM_WATER );
    GalRenderToc( &set[ MEGA_TOC_WATER ], view );
    UnbindProgram();
    GalAssertNoError();

    // 11. Composite into the window, the standard blend state restored.
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glEnable( GL_DEPTH_TEST );
    // The composite and whatever is drawn after this function see the usual source-alpha blend,
    // with destination alpha overwritten.
    glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
    glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
    GalAssertNoError();
    glClearColor( 1.0f, 0.0f, 0.0f, 0.0f );
    glClearDepth( 1.0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    BindProgram( PROGRAM_FULL_SCREEN );
    glBindVertexArray( g.fullscreen_vertex_array );
    FrameBuffersBindCompositeSources();
    // Six vertices, two triangles covering the window, sample the sources that
    // FrameBuffersBindCompositeSources bound.
    glDrawArrays( GL_TRIANGLES, 0, 6 );
    glBindVertexArray( 0 );
    UnbindProgram();
    GalAssertNoError();
    glEnable( GL_DEPTH_TEST );
    return SUCCESS;
}

// --- The day's colours ---------------------------------------------------------------

namespace {

struct rgb_t {
    float c[ 3 ];
};

// Maps byte channels to 0 to 1: for example, 255 gives 1.0 and 89 gives about 0.349.
rgb_t Bytes( float r, float g, float b ) {
    return { { r / 255.0f, g / 255.0f, b / 255.0f } };
}

rgb_t AppColor( int32_t index ) {
    return { { app_colors[ index ].r, app_colors[ index ].g, app_colors[ index ].b } };
}

// Half of white plus a glow, the ambient light while the sun is low.
rgb_t HalfWhitePlus( float r, float g, float b ) {
    const rgb_t w = AppColor( APP_COLOR_WHITE );
    return { { w.c[ 0 ] / 2.0f + r / 255.0f, w.c[ 1 ] / 2.0f + g / 255.0f, w.c[ 2 ] / 2.0f + b / 255.0f } };
}

// u = 0 gives x and u = 1 gives y. u is not clamped, so only the callers' ranges keep the result
// between the two colours.
rgb_t Lerp( const rgb_t &x, const rgb_t &y, float u ) {
    rgb_t out;
    for ( int32_t c = 0; c < 3; c++ ) {
        out.c[ c ] = x.c[ c ] * ( 1.0f - u ) + y.c[ c ] * u;
    }
    return out;
}

}  // namespace

// Splits the day into phases. Night lies outside [0.2, 0.8) and full day in [0.3, 0.7). Four
// 0.05-wide spans between them are each scaled by 20 to u in [0, 1). Adjacent phases agree at
// their borders, so the colours never jump. For example, t = 0.225 gives u = 0.5, so row 2 is
// halfway from night sky to sunrise and saturation is 0.4 + 0.15 = 0.55. Saturation climbs from
// 0.4 through 0.7 to 1.0 and falls back the same way.
void GraphicsUpdateDaytimeColors( client_t *client_record ) {
    const rgb_t night_sky = Bytes( 8, 33, 89 );
    const rgb_t night_ambient = Bytes( 60, 60, 120 );
    const rgb_t day_sky = AppColor( APP_COLOR_SKY_BLUE );
    const rgb_t day_ambient = AppColor( APP_COLOR_WHITE );
    const rgb_t sunrise = Bytes( 242, 160, 40 );
    const rgb_t sunset = Bytes( 242, 120, 40 );
    const rgb_t dawn_ambient = HalfWhitePlus( 121, 80, 20 );
    const rgb_t dusk_ambient = HalfWhitePlus( 121, 60, 20 );

    const float t = client_record->daytime;
    rgb_t row1, row2, row3, ambient;
    float saturation;
    // Written so that a daytime that is not a number (a script or a damaged
    // message can set one) falls into the night instead of spreading NaN.
    if ( !( t >= 0.2f && t < 0.8f ) ) {
        row1 = row2 = row3 = night_sky;
        ambient = night_ambient;
        saturation = 0.4f;
    } else if ( t < 0.25f ) {
        const float u = ( t - 0.2f ) * 20.0f;
        row1 = night_sky;
        row2 = Lerp( night_sky, sunrise, u );
        row3 = Lerp( night_sky, day_sky, u );
        ambient = Lerp( night_ambient, dawn_ambient, u );
        saturation = 0.4f + 0.3f * u;
    } else if ( t < 0.3f ) {
        const float u = ( t - 0.25f ) * 20.0f;
        row1 = Lerp( night_sky, day_sky, u );
        row2 = Lerp( sunrise, day_sky, u );
        row3 = day_sky;
        ambient = Lerp( dawn_ambient, day_ambient, u );
        saturation = 0.7f + 0.3f * u;
    } else if ( t < 0.7f ) {
        row1 = row2 = row3 = day_sky;
        ambient = day_ambient;
        saturation = 1.0f;
    } else if ( t < 0.75f ) {
        const float u = ( t - 0.7f ) * 20.0f;
        row1 = Lerp( day_sky, sunset, u );
        row2 = Lerp( day_sky, night_sky, u );
        row3 = day_sky;
        ambient = Lerp( day_ambient, dusk_ambient, u );
        saturation = 1.0f - 0.3f * u;
    } else {
        const float u = ( t - 0.75f ) * 20.0f;
        row1 = Lerp( sunset, night_sky, u );
        row2 = night_sky;
        row3 = Lerp( day_sky, night_sky, u );
        ambient = Lerp( dusk_ambient, night_ambient, u );
        saturation = 0.7f - 0.3f * u;
    }
    for ( int32_t c = 0; c < 3; c++ ) {
        client_record->daytime_sky_colors[ 1 ][ c ] = row1.c[ c ];
        client_record->daytime_sky_colors[ 2 ][ c ] = row2.c[ c ];
        client_record->daytime_sky_colors[ 3 ][ c ] = row3.c[ c ];
        // Row 0 is derived from row 3: each channel minus 0.3, divided by 0.7, and kept at or
        // above 0. For example, 0.65 gives 0.5, the night sky's blue (about 0.349) gives about
        // 0.070, and any channel under 0.3 gives 0.
        client_record->daytime_sky_colors[ 0 ][ c ] = std::fmax( 0.0f, ( row3.c[ c ] - 0.3f ) / 0.7f );
        client_record->ambient_color[ c ] = ambient.c[ c ];
    }
    client_record->saturation = saturation;
}
