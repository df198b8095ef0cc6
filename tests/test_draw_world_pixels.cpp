// The world frame's pixels on a virtual display: one 1200 x 675 window for
// the program, the shipped shaders, a free camera at (20.5, 20.5, 20.5)
// looking down -z, the day's colours held still (ambient white, saturation
// 1). A terrain quad of one solid colour 10 blocks ahead, a highlighted quad
// 8 blocks ahead over its middle, the sky box around. The scene target and
// the window's back buffer (before any swap) are read back.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "c_camera.h"
#include "c_chunk_meshes.h"
#include "c_client_world.h"
#include "c_draw_world.h"
#include "c_frame_buffer.h"
#include "c_interpret_sensor.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "cs_error.h"
#include "test_gl_support.h"
#include "test_gal_layer_support.h"
#include "test_client_support.h"
#include "test_support.h"

namespace {

// Runs during this file's static initialisation, so the window size globals are set before any
// fixture or test runs. The bool only holds the lambda's result.
const bool window_size = [] {
    gl_window_width = 1200;
    gl_window_height = 675;
    return true;
}();

// Local copies of that size for viewports and probes. The centre probe (600, 337) is W/2 and H/2,
// rounded down.
const int32_t W = 1200;
const int32_t H = 675;

// Counts each commit the hook is asked for and still uploads, so counts and pixels are checked on
// the same frame.
int32_t commits = 0;
void CountAndCommit( toc_t *toc ) {
    commits++;
    MegaTocCommitWithResources( toc );
}

class DrawWorldPixels : public GalLayerTest {
  protected:
    void SetUp() override {
        GalLayerTest::SetUp();
        // Without a window nothing GL is prepared, and TearDown tests the same condition before
        // undoing anything.
        if ( gl_window == nullptr ) {
            return;
        }
        bool complete = false;
        // Creates the frame's render targets. Pixel reads would mean nothing if they were
        // incomplete, and the window is bound again afterwards.
        ASSERT_EQ( SUCCESS, FrameBuffersCreate( W, H, &complete ) );
        ASSERT_TRUE( complete );
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        glViewport( 0, 0, W, H );
        GalSetResolutionMatrices( W, H, 70 );
        // The fixed state graphics creation leaves.
        glEnable( GL_DEPTH_TEST );
        glDepthMask( GL_TRUE );
        glDepthFunc( GL_LEQUAL );
        glBlendEquationSeparate( GL_FUNC_ADD, GL_FUNC_ADD );
        // Colour blends by source alpha while destination alpha is replaced by the source's. One
        // test checks that the add equation is back after the frame.
        glBlendFuncSeparate( GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO );
        glEnable( GL_BLEND );

        // Air's face for the sky; the terrain and the two highlight images.
        const int32_t air = SolidTexture( 90, 90, 90 );
        terrain_ = SolidTexture( 200, 100, 50 );
        // Terrain table entries are three int32s of 12 bytes. Entry 0, the only one, gives air the
        // same image on all three faces.
        MArrayCreate( &client.textures_terrain, 12, nullptr );
        const int32_t air_entry[ 3 ] = { air, air, air };
        ASSERT_EQ( SUCCESS, MArrayAppend( &client.textures_terrain, air_entry ) );
        // UI table entries are one int32 each. Eleven are filled so that entries 9 and 10 exist;
        // every other entry is green, so a wrong pick would show green at the highlight.
        MArrayCreate( &client.textures_ui, 4, nullptr );
        const int32_t other = SolidTexture( 10, 250, 10 );
        const int32_t strong = SolidTexture( 0, 0, 250 );
        const int32_t soft = SolidTexture( 250, 250, 0 );
        for ( int32_t i = 0; i < 11; i++ ) {
            const int32_t id = i == 9 ? strong : i == 10 ? soft : other;
            ASSERT_EQ( SUCCESS, MArrayAppendInt32( &client.textures_ui, id ) );
        }

        // The window: radius 1, hysteresis 1; window chunk (0, 0, 0) is frame
        // chunk (1, 1, 1), blocks 16 to 31. All air, all with data.
        ClientEntitiesInit();
        ClientWorldInit( &client_world );
        ClientWorldTocsCreate( &client_world );
        const int32_t hysteresis[ 3 ] = { 1, 1, 1 };
        const int32_t radius[ 3 ] = { 1, 1, 1 };
        ASSERT_EQ( SUCCESS, ClientWorldChunksCreate( &client_world, hysteresis, radius ) );
        // Every block of every slot is set to 1 and every status to 0 before the GPU resources are
        // allocated. That allocation picks the sky's image.
        for ( int32_t slot = 0; slot < client_world.slot_count; slot++ ) {
            int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
            for ( int32_t b = 0; b < CLIENT_CHUNK_BLOCKS; b++ ) {
                blocks[ b ] = 1;
            }
            ClientWorldStatusSet( &client_world, slot, 0 );
        }
        TestText error;
        ASSERT_EQ( SUCCESS, ClientWorldTocsAllocateResources( &client_world, &error.s ) );
        EXPECT_EQ( air, client_world.sky_texture_id ) << "the sky wears air's face";

        // The viewer: one record in slot 0's volatile list (its type draws
        // nothing), the free camera elsewhere.
        // (The window's creation made the entity lists, one per slot.)
        ASSERT_EQ( client_world.slot_count, client_entities.entries.nb_elements );
        entity_record_t record;
        memset( &record, 0, sizeof( record ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &MonsterListEntry( 0 )->list_volatile, &record ) );
        // The own reference points at that record so the frame counts as located. The free
        // camera's angles are all zeroed.
        client_entities.own_slot = 0;
        client_entities.own_position = 0;
        client_world.own_entity_found = 1;
        client.camera_mode = CAMERA_MODE_FREE;
        client.free_camera_yaw = client.free_camera_pitch = client.free_camera_roll = 0.0f;
        SetEye( 20.5f, 20.5f, 20.5f );

        // The cycle is off, so the frame keeps these values. Ambient white and saturation 1 leave
        // the terrain's texture unchanged, and both fog distances lie beyond the terrain at 10 and
        // the highlight at 8.
        client.daytime_auto = false;
        client.ambient_color[ 0 ] = client.ambient_color[ 1 ] = client.ambient_color[ 2 ] = 1.0f;
        client.saturation = 1.0f;
        client.fog_1 = 24.0f;
        client.fog_2 = 32.0f;
        client.frame_counter = 0;
        client.mega_force_upload = false;
        // All four sky rows get one colour, so every sky pixel should read (40, 80, 160).
        SetSky( 40, 80, 160 );

        // The dynamic container the frame puts the highlights in, with its GPU resources made.
        GalTocSetUp( &client.toc_dynamic_3d );
        GalTocAllocateResources( &client.toc_dynamic_3d, true );

        // The terrain quad, 10 blocks ahead, 11 wide, built into the back set
        // and offered as the mesh builder offers it.
        toc_t *terrain = &client_world.mega_tocs[ 0 ][ MEGA_TOC_TERRAIN ];
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( terrain, terrain_ ) );
        // Corners 15 to 26 in x and y surround the eye's 20.5, at z 10.5, 10 below the eye, so the
        // quad covers the centre. White vertex colour leaves the texture as it is.
        const vec3_t corners[ 4 ] = { { 15, 15, 10.5f }, { 26, 15, 10.5f }, { 26, 26, 10.5f }, { 15, 26, 10.5f } };
        const float white[ 4 ] = { 1, 1, 1, 1 };
        ASSERT_EQ( SUCCESS, GalAddQuadDirect( terrain, corners, white ) );
        terrain->valid_toc = 1;
        // The water container is marked valid too, although it is empty. Each swap commits both
        // containers, so each swap costs 2 commits.
        client_world.mega_tocs[ 0 ][ MEGA_TOC_WATER ].valid_toc = 1;
        client_world.mega_back_index = 0;
        // Back index 0 with ready 1 means the first frame takes set 0. The counter is then zeroed
        // and the counting hook put in place last.
        client_world.mega_ready = 1;
        commits = 0;
        mega_commit_toc = CountAndCommit;
    }
    void TearDown() override {
        if ( gl_window != nullptr ) {
            // The real hook goes back first. GPU resources are released before the containers
            // holding them are destroyed.
            mega_commit_toc = MegaTocCommitWithResources;
            GalTocReleaseResources( &client.toc_dynamic_3d );
            toc_tDestroy( &client.toc_dynamic_3d );
            ClientWorldTocsReleaseResources( &client_world );
            ClientWorldDestroy( &client_world );
            MArrayDestroy( &client.textures_terrain );
            MArrayDestroy( &client.textures_ui );
            client_world.own_entity_found = 0;
            glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        }
        GalLayerTest::TearDown();
    }
    void SetEye( float x, float y, float z ) {
        client.free_camera_position[ 0 ] = x;
        client.free_camera_position[ 1 ] = y;
        client.free_camera_position[ 2 ] = z;
    }
    void SetSky( float r, float g, float b ) {
        for ( int32_t row = 0; row < 4; row++ ) {
            GalSingleton.sky_colors[ 4 * row + 0 ] = r / 255.0f;
            GalSingleton.sky_colors[ 4 * row + 1 ] = g / 255.0f;
            GalSingleton.sky_colors[ 4 * row + 2 ] = b / 255.0f;
            GalSingleton.sky_colors[ 4 * row + 3 ] = 1.0f;
        }
    }
    // A highlighted quad 8 blocks ahead, 5 wide, over the middle.
    void Highlight( int32_t kind ) {
        // Same layout as the builder's records: byte 0 set for a quad, corners from byte 4. The 18
        // to 23 square at z 12.5 covers the centre pixel but not (800, 337), so the terrain stays
        // visible there.
        std::vector<uint8_t> bytes( HIGHLIGHT_PRIMITIVE_SIZE, 0 );
        bytes[ 0 ] = 1;
        const float corners[ 4 ][ 3 ] = { { 18, 18, 12.5f }, { 23, 18, 12.5f }, { 23, 23, 12.5f }, { 18, 23, 12.5f } };
        memcpy( bytes.data() + 4, corners, sizeof( corners ) );
        ASSERT_EQ( SUCCESS, MArrayAppend( &client_entities.highlighted_primitives, bytes.data() ) );
        // The kind chooses which UI image the highlight is drawn with.
        client_world.highlight = kind;
    }
    int32_t Frame() {
        GlDrawGuard guard;
        // The projection is uploaded before each frame, and Draw3dWorld's result is returned for
        // the test to assert on.
        DrawWorldUploadProjection();
        return Draw3dWorld();
    }
    Rgba ScenePixel( int32_t x, int32_t y ) {
        // Reads the scene target, then binds the window again so later calls start from the
        // default binding.
        glBindFramebuffer( GL_FRAMEBUFFER, GalSingleton.scene_fb );
        const Rgba p = ReadPixel( x, y );
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        return p;
    }
    Rgba WindowPixel( int32_t x, int32_t y ) {
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        // Reads the back buffer, because no swap has happened since the frame.
        glReadBuffer( GL_BACK );
        return ReadPixel( x, y );
    }
    float WaterRed( int32_t x, int32_t y ) {
        // Red starts at -1, so a read that writes nothing cannot pass as 0 or 1.
        float rg[ 2 ] = { -1.0f, -1.0f };
        glBindFramebuffer( GL_FRAMEBUFFER, GalSingleton.water_fb );
        glReadPixels( x, y, 1, 1, GL_RG, GL_FLOAT, rg );
        glBindFramebuffer( GL_FRAMEBUFFER, 0 );
        return rg[ 0 ];
    }
    // The terrain image, kept so later tests can rebuild the quad with it.
    int32_t terrain_ = -1;
};

// Evaluates pixel once, so each probe reads back once. The do/while makes the macro a single
// statement, and what takes a streamed message.
#define EXPECT_RGB_WITHIN( pixel, red, green, blue, tolerance, what ) \
    do {                                                              \
        const Rgba px_ = ( pixel );                                   \
        EXPECT_NEAR( px_.r, red, tolerance ) << what;                 \
        EXPECT_NEAR( px_.g, green, tolerance ) << what;               \
        EXPECT_NEAR( px_.b, blue, tolerance ) << what;                \
    } while ( 0 )

TEST_F( DrawWorldPixels, NotLocatedLeavesTheWindowAndTheBindingsAlone ) {
    REQUIRE_GL_CONTEXT();
    client_world.own_entity_found = 0;
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, the colour checked at the end.
    glClearColor( 0.2f, 0.4f, 0.6f, 1.0f );
    glClear( GL_COLOR_BUFFER_BIT );
    OffscreenTarget target( 16, 16 );
    glViewport( 0, 0, W, H );
    const GLuint raster = MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER );
    glUseProgram( raster );
    GalSingleton.bound_shader = PROGRAM_RASTER;
    ASSERT_EQ( SUCCESS, Frame() );
    GLint bound_fb = -1, program = -1;
    glGetIntegerv( GL_FRAMEBUFFER_BINDING, &bound_fb );
    glGetIntegerv( GL_CURRENT_PROGRAM, &program );
    // An unlocated frame leaves GL alone. The offscreen buffer stays bound, raster stays in use,
    // and the ready set is not taken.
    EXPECT_EQ( (GLint)target.fb, bound_fb ) << "the frame buffer stays bound";
    EXPECT_EQ( (GLint)raster, program ) << "the program stays in use";
    EXPECT_EQ( PROGRAM_RASTER, GalSingleton.bound_shader );
    EXPECT_EQ( 0, commits ) << "the offered set is not taken";
    glUseProgram( 0 );
    GalSingleton.bound_shader = -1;
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    EXPECT_RGB_NEAR( WindowPixel( 600, 337 ), 51, 102, 153, "the colour cleared before" );
}

TEST_F( DrawWorldPixels, SkyTerrainAndHighlightReachTheSceneAndTheWindow ) {
    REQUIRE_GL_CONTEXT();
    Highlight( 1 );
    ASSERT_EQ( SUCCESS, Frame() );
    // The first frame takes set 0 from SetUp, with two commits, and the back index becomes 1.
    EXPECT_EQ( 2, commits ) << "the set swapped in is committed, terrain and water";
    EXPECT_EQ( 1, client_world.mega_back_index );
    for ( int32_t j = 0; j < 9; j++ ) {
        for ( int32_t i = 0; i < 16; i++ ) {
            // A 16 by 9 grid of cell centres, x from 37 to 1162 and y from 37 to 637. No probe may
            // be pure red, which the message names as the cleared colour left where nothing drew.
            const int32_t x = ( 2 * i + 1 ) * W / 32;
            const int32_t y = ( 2 * j + 1 ) * H / 18;
            const Rgba p = ScenePixel( x, y );
            EXPECT_FALSE( p.r == 255 && p.g == 0 && p.b == 0 ) << "cleared red left at " << x << ", " << y;
        }
    }
    // The highlight at 0.76 over the terrain gives 0.76 x (0, 0, 250) + 0.24 x (200, 100, 50) =
    // (48, 24, 202). y 670 is near the top, because read-back rows count from the bottom.
    const struct {
        const char *name;
        int32_t x, y;
        int r, g, b, tolerance;
    } probes[] = {
        { "sky in a corner, all rows (40, 80, 160)", 5, 5, 40, 80, 160, 2 },
        { "sky at the top edge", 600, 670, 40, 80, 160, 2 },
        { "terrain beside the highlight: its texture as it is", 800, 337, 200, 100, 50, 1 },
        { "the highlight at 0.76 over the terrain", 600, 337, 48, 24, 202, 2 },
    };
    for ( const auto &p : probes ) {
        // Each probe is checked in both the scene target and the window, so the scene must reach
        // the back buffer unchanged.
        EXPECT_RGB_WITHIN( ScenePixel( p.x, p.y ), p.r, p.g, p.b, p.tolerance, "scene: " << p.name );
        EXPECT_RGB_WITHIN( WindowPixel( p.x, p.y ), p.r, p.g, p.b, p.tolerance, "window: " << p.name );
    }
    GLint program = -1;
    // After the frame no program is in use, and the bookkeeping agrees.
    glGetIntegerv( GL_CURRENT_PROGRAM, &program );
    EXPECT_EQ( 0, program );
    EXPECT_EQ( -1, GalSingleton.bound_shader );
    GLint equation = 0;
    glGetIntegerv( GL_BLEND_EQUATION_RGB, &equation );
    EXPECT_EQ( GL_FUNC_ADD, equation ) << "the standard blend restored after the water";
    GLint fb = -1;
    glGetIntegerv( GL_FRAMEBUFFER_BINDING, &fb );
    EXPECT_EQ( 0, fb ) << "the window is bound for the overlay";
}

TEST_F( DrawWorldPixels, TheHighlightKindPicksTheImage ) {
    REQUIRE_GL_CONTEXT();
    const struct {
        int32_t kind;
        int r, g, b;
    } cases[] = {
        // 0.76 x image + 0.24 x (200, 100, 50)
        { 1, 48, 24, 202 },   // entry 9, (0, 0, 250)
        { 2, 238, 214, 12 },  // entry 10, (250, 250, 0)
        { 0, 238, 214, 12 },  // entry 10
    };
    for ( const auto &c : cases ) {
        // Emptied so each frame draws only this case's quad. Kinds 2 and 0 both pick entry 10.
        MArrayEmpty( &client_entities.highlighted_primitives );
        Highlight( c.kind );
        ASSERT_EQ( SUCCESS, Frame() );
        EXPECT_RGB_WITHIN( ScenePixel( 600, 337 ), c.r, c.g, c.b, 2, "kind " << c.kind );
    }
}

TEST_F( DrawWorldPixels, TheWaterTargetMarksAnEyeInWater ) {
    REQUIRE_GL_CONTEXT();
    // Block (20, 20, 20) of the frame: local (4, 4, 4) of window chunk (0, 0, 0).
    const int32_t slot = ClientWorldReceiverSlot( &client_world, 0, 0, 0, 0 );
    ASSERT_GE( slot, 0 );
    int32_t *blocks = ClientWorldChunkBlocks( &client_world, slot );
    // x runs fastest, 16 blocks a row and 256 a layer, so 4 + 16 x 4 + 256 x 4 = 1092.
    blocks[ 4 + 16 * 4 + 256 * 4 ] = CAMERA_WATER_BLOCK_VALUE;
    const struct {
        const char *name;
        float eye[ 3 ];
        float red;
    } cases[] = {
        { "eye in the water block", { 20.5f, 20.5f, 20.5f }, 0.0f },
        { "eye in air", { 21.5f, 20.5f, 20.5f }, 1.0f },
        { "eye outside the window", { 500.5f, 20.5f, 20.5f }, 1.0f },
    };
    // The whole target reads red 0 when the eye's block is water and 1 otherwise, outside the
    // window included. Probing a corner and the centre checks that the value covers the target.
    for ( const auto &c : cases ) {
        SetEye( c.eye[ 0 ], c.eye[ 1 ], c.eye[ 2 ] );
        ASSERT_EQ( SUCCESS, Frame() );
        EXPECT_EQ( c.red, WaterRed( 5, 5 ) ) << c.name;
        EXPECT_EQ( c.red, WaterRed( 600, 337 ) ) << c.name;
    }
}

TEST_F( DrawWorldPixels, TheDayCycleOffLeavesTheColoursAndThePhaseReachesTheShaders ) {
    REQUIRE_GL_CONTEXT();
    // 2^32 gives phase 496/600; a count cut to 32 bits would give 0.
    client.frame_counter = 4294967296ull;
    float sky_before[ 16 ];
    memcpy( sky_before, GalSingleton.sky_colors, sizeof( sky_before ) );
    // Noon is set while the cycle is off, so it must not reach the sky rows, the ambient colour or
    // the saturation.
    client.daytime = 0.5f;
    ASSERT_EQ( SUCCESS, Frame() );
    EXPECT_EQ( 0, memcmp( sky_before, GalSingleton.sky_colors, sizeof( sky_before ) ) ) << "sky rows kept";
    EXPECT_EQ( 1.0f, client.ambient_color[ 0 ] );
    EXPECT_EQ( 1.0f, client.saturation );
    float phase = -1.0f;
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    // The phase is read back from the 4 bytes at offset 64 of the shared uniform buffer.
    glGetBufferSubData( GL_UNIFORM_BUFFER, 64, 4, &phase );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    EXPECT_EQ( 496.0f / 600.0f, phase ) << "bytes 64 to 67 of the shared block";

    // With the cycle on, noon's sky blue reaches the rows.
    client.daytime_auto = true;
    ASSERT_EQ( SUCCESS, Frame() );
    EXPECT_NEAR( 135.0f / 255.0f, GalSingleton.sky_colors[ 4 * 3 + 0 ], 1e-6 );
    EXPECT_EQ( 1.0f, GalSingleton.sky_colors[ 4 * 3 + 3 ] );
    // The top edge of the scene shows noon's sky blue.
    EXPECT_RGB_WITHIN( ScenePixel( 600, 670 ), 135, 206, 235, 2, "sky at noon" );
}

// The day as the server tells it: each time message goes from a scripted
// server through the client's end into the message interpretation, and the
// next 3D pass derives the sky and the light from it. Looking along the
// horizon (the window's left edge, half-way up) the sky is half row 1 and
// half row 2; the terrain 10 blocks ahead is lit by the ambient colour and
// greyed by the saturation: at noon white and 1 (its texture as it is), at
// night (60, 60, 120) / 255 and 0.4: (47.1, 23.5, 23.5), grey 30.6, so
// 0.4 x colour + 0.6 x grey = (37.2, 27.8, 27.8).
TEST_F( DrawWorldPixels, TheServersTimeOfDayLightsTheSkyAndTheWorld ) {
    REQUIRE_GL_CONTEXT();
    using namespace server_bytes;
    TestCoreUp();
    client.daytime_auto = true;
    client.state = CLIENT_STATE_PLAYING;
    // A client connection whose messages go to ClientInterpretMessage; the scripted server joins
    // its other end.
    NetworkInit( &client.connection );
    ASSERT_EQ( SUCCESS, NetworkCreate( &client.connection, nullptr, ClientInterpretMessage, NETWORK_ROLE_CLIENT,
                                       MUTEX_CLIENT_TRANSPORT_RING ) );
    ScriptedServer server_end;
    server_end.Join( &client.connection );
    const struct {
        const char *name;
        float time_of_day;
        int sky[ 3 ];      // at the horizon
        int terrain[ 3 ];  // the quad ahead
    } cases[] = {
        { "noon: the sky blue, the world in full colour", 0.5f, { 135, 206, 235 }, { 200, 100, 50 } },
        // Row 1 the sunset glow (242, 120, 40), row 2 the night (8, 33, 89).
        { "18:00, the dusk's turn", 0.75f, { 125, 77, 65 }, { -1, -1, -1 } },
        { "midnight: the night sky, the world dark and grey", 0.0f, { 8, 33, 89 }, { 37, 28, 28 } },
        { "noon again", 0.5f, { 135, 206, 235 }, { 200, 100, 50 } },
    };
    for ( const auto &c : cases ) {
        // A time message carries the time of day as an f32, then the sleep state.
        const Bytes m = Message( SERVER_MESSAGE_TIME_SENSOR ).F32( c.time_of_day ).I32( SLEEP_STATE_AWAKE );
        ASSERT_EQ( SUCCESS, StartLongTransmission( server_end.End(), m.b.data(), m.size(), TRANSMISSION_PRIORITY_NORMAL ) );
        ASSERT_NO_FATAL_FAILURE( server_end.Pump( 2 ) );
        ASSERT_EQ( SUCCESS, Frame() );
        EXPECT_RGB_WITHIN( ScenePixel( 5, 337 ), c.sky[ 0 ], c.sky[ 1 ], c.sky[ 2 ], 2, c.name );
        EXPECT_RGB_WITHIN( WindowPixel( 5, 337 ), c.sky[ 0 ], c.sky[ 1 ], c.sky[ 2 ], 2, c.name << ", in the window" );
        if ( c.terrain[ 0 ] >= 0 ) {
            EXPECT_RGB_WITHIN( ScenePixel( 800, 337 ), c.terrain[ 0 ], c.terrain[ 1 ], c.terrain[ 2 ], 2, c.name );
        }
    }
    // The connection is torn down and re-initialised, and the state reset, so later tests see an
    // idle client.
    server_end.Leave();
    NetworkDestroy( &client.connection );
    NetworkInit( &client.connection );
    client.state = 0;
}

TEST_F( DrawWorldPixels, ANewBuildOfTheSameSizeReplacesThePicture ) {
    REQUIRE_GL_CONTEXT();
    ASSERT_EQ( SUCCESS, Frame() );  // set 0 taken and committed
    EXPECT_RGB_WITHIN( ScenePixel( 600, 337 ), 200, 100, 50, 1, "the first build" );
    // The builder's next two passes, the second into set 0 again with as many
    // bytes as before but half as bright: its buffers are written over.
    const vec3_t corners[ 4 ] = { { 15, 15, 10.5f }, { 26, 15, 10.5f }, { 26, 26, 10.5f }, { 15, 26, 10.5f } };
    // The first pass writes set 1, the back set after the first frame, and its frame swaps to it.
    // The second writes set 0 at half brightness and swaps again, leaving back index 1. Three
    // swaps at 2 commits each make 6, and half brightness turns (200, 100, 50) into (100, 50, 25).
    for ( const float brightness : { 1.0f, 0.5f } ) {
        toc_t *back = &client_world.mega_tocs[ client_world.mega_back_index ][ MEGA_TOC_TERRAIN ];
        // Emptied before rebuilding, so the set again holds one quad of the same byte count.
        GalTocEmpty( back );
        ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( back, terrain_ ) );
        const float colour[ 4 ] = { brightness, brightness, brightness, 1 };
        ASSERT_EQ( SUCCESS, GalAddQuadDirect( back, corners, colour ) );
        back->valid_toc = 1;
        client_world.mega_ready = 1;
        ASSERT_EQ( SUCCESS, Frame() );
    }
    EXPECT_EQ( 1, client_world.mega_back_index ) << "set 0 drawn again";
    EXPECT_EQ( 6, commits );
    EXPECT_RGB_WITHIN( ScenePixel( 600, 337 ), 100, 50, 25, 1, "the newest build, same size" );
}

// The window's two halves for the change: everything on the GPU given back and
// made again at the same size, as a new context would.
void StandInDestroy( void ) {
    // The dynamic container, the world sets and then the targets are released.
    GalTocReleaseResources( &client.toc_dynamic_3d );
    ClientWorldTocsReleaseResources( &client_world );
    FrameBuffersDestroy();
}

// Makes the targets again at the same size. It returns 1 when they are incomplete or the world's
// resources fail; otherwise it reports audio available and SUCCESS.
int32_t StandInCreate( MString *error, bool *audio_available ) {
    bool complete = false;
    FrameBuffersCreate( W, H, &complete );
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    GalTocAllocateResources( &client.toc_dynamic_3d, true );
    if ( !complete || ClientWorldTocsAllocateResources( &client_world, error ) != SUCCESS ) {
        return 1;
    }
    *audio_available = true;
    return SUCCESS;
}

TEST_F( DrawWorldPixels, AfterAVideoModeChangeTheDrawnSetIsUploadedOnceMore ) {
    REQUIRE_GL_CONTEXT();
    ASSERT_EQ( SUCCESS, Frame() );
    EXPECT_RGB_WITHIN( ScenePixel( 600, 337 ), 200, 100, 50, 1, "before" );
    ASSERT_EQ( 2, commits );

    const graphics_window_steps_t steps = { StandInDestroy, StandInCreate };
    ChangeVideoModeSetSteps( &steps );
    TestText error;
    bool switched = false;
    const int32_t changed = ChangeVideoMode( &error.s, &switched );
    ChangeVideoModeSetSteps( nullptr );
    ASSERT_EQ( SUCCESS, changed );
    // The change leaves a forced upload pending, with no new build offered.
    EXPECT_TRUE( client.mega_force_upload );
    commits = 0;
    ASSERT_EQ( SUCCESS, Frame() );
    EXPECT_EQ( 2, commits ) << "the drawn set, both containers, once";
    EXPECT_FALSE( client.mega_force_upload );
    // The one quad's four vertices at 36 bytes each, committed again.
    EXPECT_EQ( 4 * 36, client_world.mega_tocs[ 0 ][ MEGA_TOC_TERRAIN ].committed_vertex_bytes );
    EXPECT_RGB_WITHIN( ScenePixel( 600, 337 ), 200, 100, 50, 1, "after" );
    EXPECT_RGB_WITHIN( WindowPixel( 600, 337 ), 200, 100, 50, 1, "after, in the window" );
    commits = 0;
    ASSERT_EQ( SUCCESS, Frame() );
    // That frame cleared the flag, so the next frame commits nothing.
    EXPECT_EQ( 0, commits ) << "not again";
}

}  // namespace
