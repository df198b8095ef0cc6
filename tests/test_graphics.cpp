// The graphics life on a virtual display of 1920 x 1080: the game's own window
// and context, the defaults before any graphics, the whole creation on the
// shipped data, a creation that stops at a broken shader, the video-mode
// change, the graphics facts for analytics and the teardown. The cases share
// one client and run in order; the creation on the shipped data is shared by
// every row after it, until the teardown.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "c_all_textures.h"
#include "c_audio_session.h"
#include "c_client_model.h"
#include "c_client_world.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_graphics.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "c_video_mode.h"
#include "cs_analytics.h"
#include "cs_process.h"
#include "cs_json.h"
#include "cs_marray_string.h"
#include "cs_model_io.h"
#include "sys_window.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The models' descriptions name matters.
::testing::Environment *const matter_environment = ::testing::AddGlobalTestEnvironment( new MatterTableEnvironment );

// The game opens its own window: the fixture opens none.
const bool graphics_open_their_window = [] {
    // Runs during static initialization, before any test, so the flag is already false when the
    // suite sets up; the lambda's return value only gives the assignment a place to run at
    // namespace scope.
    gl_window_opened_by_fixture = false;
    return true;
}();

// Scope guard for the current directory: the constructor saves the old path and switches, and the
// destructor switches back. Because an ASSERT returns from the enclosing function, the directory
// is still restored on a failed check.
struct WorkingDirectory {
    fs::path saved;
    explicit WorkingDirectory( const fs::path &dir ) : saved( fs::current_path() ) { fs::current_path( dir ); }
    ~WorkingDirectory() { fs::current_path( saved ); }
};

// Copies the float's four bytes into an integer so a test can compare exact bit patterns rather
// than values that compare equal after rounding. memcpy avoids reading the float through a cast
// pointer.
uint32_t Bits( float value ) {
    uint32_t bits = 0;
    memcpy( &bits, &value, 4 );
    return bits;
}

// Reads the array's storage as 32-bit ids: the count is nb_elements × (element_size / 4), so 3
// elements of 8 bytes give 6 ids, and 4-byte elements give one id each. An empty array gives an
// empty vector and its elements are never read.
std::vector<int32_t> Ids( const MArray *array ) {
    std::vector<int32_t> ids;
    for ( int32_t i = 0; i < array->nb_elements * ( array->element_size / 4 ); i++ ) {
        ids.push_back( ( (const int32_t *)array->elements )[ i ] );
    }
    return ids;
}

// Every texture id the graphics hold, array by array.
std::vector<std::vector<int32_t>> AllTextureIds() {
    // Seven rows: six texture arrays, then main screen and debug as a pair. The order is fixed, so
    // comparing two results with == checks both the ids and where they sit.
    return { Ids( &client.textures_terrain ),  Ids( &client.textures_ui ),       Ids( &client.textures_spell ),
             Ids( &client.textures_sigilcode ), Ids( &client.textures_category ), Ids( &client.textures_script_extra ),
             { client.texture_main_screen, client.texture_debug } };
}


// Gives -1 for a null object, a missing member or a non-number, so an absent section shows up as a
// failed comparison rather than a crash. A number is returned as its fxp_number field,
// unconverted.
int32_t Number( const JsonValue *object, const char *key ) {
    const JsonValue *member = object != nullptr ? JsonObjectGetMember( object, key ) : nullptr;
    return member != nullptr && member->type == JSON_VALUE_TYPE_NUMBER ? member->fxp_number : -1;
}

// Every client model's texture ids and flattened triangles (texture
// coordinates among them), as bytes, subtype by subtype.
std::vector<std::vector<uint8_t>> ModelsSeen( bool triangles ) {
    // Copies the bytes rather than keeping pointers, so a snapshot taken before a rebuild still
    // holds the old contents to compare against.
    std::vector<std::vector<uint8_t>> seen;
    for ( const ClientModel &model : client_models ) {
        for ( int32_t i = 0; i < MArraySize( &model.client_model_subtypes ); i++ ) {
            const client_model_subtype_t *cms = &MARRAY_AT( &model.client_model_subtypes, client_model_subtype_t, i );
            // The flag picks one array per subtype, so texture ids and triangles are compared as
            // separate snapshots.
            const MArray *array = triangles ? &cms->triangles : &cms->texture_ids;
            const uint8_t *bytes = (const uint8_t *)array->elements;
            // The size_t casts make the byte count nb_elements × element_size in size_t rather
            // than int32_t.
            seen.emplace_back( bytes, bytes + (size_t)array->nb_elements * (size_t)array->element_size );
        }
    }
    return seen;
}

// Everything the teardown touches, to compare two teardowns.
struct GraphicsState {
    // The defaulted == compares every field, including the nested vectors and the window pointer's
    // address, so the double-teardown check catches a change in any of them.
    sys_window_t *window;
    int32_t initialized;
    uint8_t fb_initialized;
    int32_t programs;
    bool samplers;
    bool global_buffer;
    std::vector<std::vector<int32_t>> ids;
    std::vector<int32_t> usage;
    std::vector<int32_t> gpu;
    bool fonts;
    bool operator==( const GraphicsState & ) const = default;
};

// Takes a snapshot of every piece of state that teardown resets, read straight from the globals,
// so two calls can be compared before and after a step.
GraphicsState SeeGraphics() {
    GraphicsState state;
    state.window = client.window;
    state.initialized = GalSingleton.initialized;
    state.fb_initialized = GalSingleton.fb_initialized;
    state.programs = GalSingleton.programs.nb_elements;
    state.samplers = GalSingleton.samplers_created;
    state.global_buffer = GalSingleton.global_matrices_buffer_created;
    state.ids = AllTextureIds();
    for ( int32_t i = 0; i < GalSingleton.texture_manager.managed_textures.nb_elements; i++ ) {
        const managed_texture_t *slot = TextureManagerSlot( &GalSingleton.texture_manager, i );
        // Packs each slot into one number, usage × 2 + validity. For example, usage 1 with a live
        // GL id gives 3, and usage 0 with no id gives 0, so 0 means neither held nor alive.
        state.usage.push_back( slot->trc_texture_usage * 2 + ( slot->valid_gl_texture_id ? 1 : 0 ) );
    }
    // Eight containers in a fixed order: the three client ones, the sky, and the four mega tocs.
    // This is why the tests expect vectors of eight.
    for ( const toc_t *toc : { &client.toc_dynamic_3d, &client.toc_dynamic_2d, &client.toc_editor_terrain,
                               &client_world.sky, &client_world.mega_tocs[ 0 ][ 0 ],
                               &client_world.mega_tocs[ 0 ][ 1 ], &client_world.mega_tocs[ 1 ][ 0 ],
                               &client_world.mega_tocs[ 1 ][ 1 ] } ) {
        state.gpu.push_back( toc->has_gpu_resources );
    }
    state.fonts = ( font_manager.ft_library != nullptr );
    return state;
}

class GraphicsLife : public ::testing::Test {
  protected:
    // Builds, once for the whole suite, everything the graphics need before a window exists: core,
    // analytics, client defaults, video modes, manifest, texture manager, texture arrays, world
    // containers and the model descriptions. If any ASSERT stops it early, suite_up stays false
    // and SetUp handles every case.
    static void SetUpTestSuite() {
        TestCoreUp();
        // Kept on the heap because a static std::string member would need a definition.
        // TearDownTestSuite deletes it, and the analytics case later expects exactly one event
        // file in this folder.
        analytics_folder = new std::string( TestTempDir() );
        // The analytics path is copied in before AnalyticsInit and AnalyticsCreate run.
        ASSERT_EQ( SUCCESS, MStringCopyChars( &app.path_analytics, analytics_folder->c_str() ) );
        AnalyticsInit();
        ASSERT_EQ( SUCCESS, AnalyticsCreate() ) << ErrorText();
        ClientInit( &client );
        // Installed before any window is created, so every window the cases open uses the test's
        // procedure.
        client.window_procedure = TestWindowProcedure;
        client.configuration_values.field_of_view = 70;
        // The guard lives to the end of this function, so the video modes, manifest, textures and
        // models.lst below all resolve against the source directory. The old directory comes back
        // on return, including an early one.
        WorkingDirectory here( TestSourceDir() );
        ASSERT_EQ( SUCCESS, VideoModesCreate( &client.video_modes ) ) << ErrorText();
        ASSERT_EQ( SUCCESS, ManifestCreate( &client.manifest, MSTRING_LITERAL( CLIENT_MANIFEST_FILE ) ) );
        GalInit();
        ASSERT_EQ( SUCCESS, TextureManagerCreate( &GalSingleton.texture_manager, &client.manifest ) );
        ASSERT_EQ( SUCCESS, AllTexturesCreate() );
        ClientWorldTocsCreate( &client_world );
        // The shipped models, described: their textures come with the graphics.
        ModelIOInit( &model_io );
        ASSERT_EQ( SUCCESS, ModelIOCreate( &model_io ) );
        // The string class methods let MArrayDestroy in TearDownTestSuite release each name.
        MArrayCreate( &model_names, sizeof( MString ), &mstring_class_methods );
        bool read = false;
        ASSERT_EQ( SUCCESS,
                   MArrayStringAppendFromFile( &model_names, MSTRING_LITERAL( "data\\models\\models.lst" ), &read ) );
        ASSERT_TRUE( read );
        ASSERT_EQ( SUCCESS, ClientModelsCreate() );
        TestText problem;
        ASSERT_EQ( SUCCESS, ClientModelsLoadDescriptions( &model_io, &client.manifest, &model_names, &problem.s ) );
        // Any text in the problem string counts as a failure, even when the call returns SUCCESS.
        ASSERT_EQ( "", problem.str() );
        // Set last, only after every step above has passed.
        suite_up = true;
    }
    // Releases the window and GL side first, then the models, the three client containers,
    // textures, world, audio, manifest, video modes and analytics. The folder string goes last,
    // after the analytics that used its path.
    static void TearDownTestSuite() {
        ClientWindowDestroy();
        ClientModelsDestroy();
        MArrayDestroy( &model_names );
        ModelIODestroy( &model_io );
        toc_tDestroy( &client.toc_dynamic_3d );
        toc_tDestroy( &client.toc_dynamic_2d );
        toc_tDestroy( &client.toc_editor_terrain );
        AllTexturesDestroy();
        TextureManagerDestroy( &GalSingleton.texture_manager );
        ClientWorldDestroy( &client_world );
        AudioSessionDestroy();
        ManifestDestroy( &client.manifest );
        VideoModesDestroy( &client.video_modes );
        AnalyticsDestroy();
        MStringDestroy( &app.path_analytics );
        delete analytics_folder;
    }
    // A failed suite set-up is a test failure when VELDMOOR_VIRTUAL_DISPLAY is set. Otherwise it
    // is read as having no display, and each case is skipped instead.
    void SetUp() override {
        if ( !suite_up ) {
            if ( getenv( "VELDMOOR_VIRTUAL_DISPLAY" ) != nullptr ) {
                FAIL() << "the client's graphics could not be set up on the virtual display";
            }
            GTEST_SKIP() << "no display";
        }
    }
    // Static inline members are shared by every case in the suite and need no out-of-class
    // definition.
    static inline ModelIO model_io;
    static inline MArray model_names;
    static inline bool suite_up = false;
    static inline std::string *analytics_folder = nullptr;
};

// --- Before any graphics -----------------------------------------------------------

TEST_F( GraphicsLife, WindowedSizeFollowsTheDisplay ) {
    struct row_t {
        int32_t display_width, display_height, width, height;
        const char *what;
    };
    // Each row is traced through the rule: 1080 × 5/8 = 675 and 675 × 16/9 = 1200. 1024 × 5/8 =
    // 640 and 640 × 16/9 = 1137.7, truncated to 1137. For the portrait display, 800 × 15/16 = 750
    // and 750 × 9/16 = 421.875, giving 421.
    const row_t rows[] = {
        { 1920, 1080, 1200, 675, "five eighths of the height, 16:9" },
        { 2560, 1440, 1600, 900, "five eighths of the height, 16:9" },
        { 3840, 2160, 2400, 1350, "five eighths of the height, 16:9" },
        { 3200, 1800, 2400, 1350, "a height of 1125 becomes 1350" },
        { 1280, 1024, 1137, 640, "16:9 of 640 is 1137 (truncated)" },
        { 800, 1280, 750, 421, "a portrait display bounds the width at 15/16" },
    };
    for ( const row_t &row : rows ) {
        int32_t width = 0;
        int32_t height = 0;
        // A pure calculation on the passed sizes, so it needs no window and can run before any
        // graphics exist.
        GlWindowWindowedSize( row.display_width, row.display_height, &width, &height );
        EXPECT_EQ( row.width, width ) << row.display_width << " x " << row.display_height << ": " << row.what;
        EXPECT_EQ( row.height, height ) << row.display_width << " x " << row.display_height << ": " << row.what;
    }
}

TEST_F( GraphicsLife, DefaultsBeforeAnyGraphics ) {
    // ClientInit wrote the defaults; the containers get their arrays now.
    EXPECT_EQ( 0, GalDynamicTocsCreate() );
    EXPECT_EQ( 0.0f, client.daytime );
    EXPECT_TRUE( client.daytime_auto );
    EXPECT_EQ( 24.0f, client.fog_1 );
    EXPECT_EQ( 32.0f, client.fog_2 );
    for ( float channel : client.ambient_color ) {
        EXPECT_EQ( 1.0f, channel ) << "the ambient light is white";
    }
    EXPECT_EQ( 0.0f, client.saturation );
    EXPECT_EQ( 0, client.mipmap_min );
    EXPECT_EQ( 6, client.mipmap_max );
    EXPECT_EQ( -1, client.texture_debug );
    EXPECT_EQ( -1, client.video_fullscreen );
    EXPECT_EQ( -1, client.video_mode_index );
    EXPECT_EQ( -1, client.video_frequency_index );
    EXPECT_FALSE( client.mega_force_upload );
    EXPECT_EQ( 32768, client.energy_values[ 0 ] );
    EXPECT_EQ( 32768, client.energy_values[ 1 ] );
    EXPECT_EQ( 0u, client.energy_value_2 );
    // Four sky rows of three channels each: black, then pure red, green and blue.
    const float sky[ 4 ][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for ( int32_t row = 0; row < 4; row++ ) {
        for ( int32_t c = 0; c < 3; c++ ) {
            EXPECT_EQ( sky[ row ][ c ], client.daytime_sky_colors[ row ][ c ] ) << "sky row " << row;
        }
    }
    // The three client containers must start empty but already typed: element size tpt_t and a
    // destructor set, so later appends and destroys work on tpt_t parts.
    const toc_t *containers[] = { &client.toc_dynamic_3d, &client.toc_dynamic_2d, &client.toc_editor_terrain };
    for ( const toc_t *toc : containers ) {
        EXPECT_EQ( 0, toc->tpts.nb_elements );
        EXPECT_EQ( nullptr, toc->tpts.elements );
        EXPECT_EQ( (int32_t)sizeof( tpt_t ), toc->tpts.element_size );
        EXPECT_TRUE( toc->tpts.class_methods.destructor != nullptr ) << "the parts are not tpt_t";
        EXPECT_EQ( 0, toc->has_gpu_resources );
        EXPECT_EQ( 0, toc->valid_toc );
        EXPECT_EQ( -1, toc->current_texture_tpt_idx );
    }
    // The display as the video modes read it.
    EXPECT_EQ( 1920u, client.video_modes.screen_width );
    EXPECT_EQ( 1080u, client.video_modes.screen_height );
}

// --- A creation that stops ------------------------------------------------------------

TEST_F( GraphicsLife, ABrokenShaderLeavesTheWindowAndContextOnly ) {
    // A full copy of the shader files under a temporary root, with only standard.frag replaced, so
    // the one failure is that fragment shader's compile.
    const fs::path root = TestTempDir();
    fs::create_directories( root / "data" / "shaders" );
    for ( const char *file : shader_files ) {
        fs::copy_file( fs::path( TestSourceDir() ) / file, root / file );
    }
    WriteFile( root / "data" / "shaders" / "standard.frag", "#version 330 core\nvoid main() { this is not glsl }\n" );
    TestText error;
    {
        // The guard is scoped so that only GraphicsCreate runs inside the broken root. The source
        // directory is back before the checks and the teardown.
        WorkingDirectory broken( root );
        // A compile failure still returns SUCCESS. The stop shows only in the error text and the
        // state checked below.
        ASSERT_EQ( SUCCESS, GraphicsCreate( &error.s, false, 0, 0, 0 ) ) << ErrorText();
    }
    EXPECT_NE( error.str().find( "Failed to compile fragment shader" ), std::string::npos ) << error.str();
    // Window and context stay, but the GAL, the frame buffers, the debug texture, the UI textures
    // and the GPU objects were never made.
    ASSERT_NE( nullptr, client.window );
    EXPECT_TRUE( SysWindowExists() );
    EXPECT_EQ( 0, GalSingleton.initialized );
    EXPECT_EQ( 0, GalSingleton.fb_initialized );
    EXPECT_EQ( -1, client.texture_debug ) << "a debug texture after the stop";
    EXPECT_EQ( std::vector<int32_t>{}, Ids( &client.textures_ui ) ) << "textures after the stop";
    EXPECT_EQ( 0, client.toc_dynamic_2d.has_gpu_resources );
    EXPECT_EQ( 0, client_world.sky.has_gpu_resources );

    // Standard error is captured so that tearing down half-built graphics is shown to print
    // nothing.
    testing::internal::CaptureStderr();
    GraphicsDestroy();
    EXPECT_EQ( "", testing::internal::GetCapturedStderr() );
    // After teardown no window remains, so the next case creates its window from scratch.
    EXPECT_EQ( nullptr, client.window );
    EXPECT_FALSE( SysWindowExists() );
    EXPECT_EQ( 0, GalSingleton.programs.nb_elements );
    EXPECT_FALSE( GalSingleton.samplers_created );
    EXPECT_FALSE( GalSingleton.global_matrices_buffer_created );
}

// --- The whole creation ------------------------------------------------------------------

TEST_F( GraphicsLife, CreatesEverythingOnTheShippedData ) {
    WorkingDirectory here( TestSourceDir() );
    // Zeroed so the checks below prove the window creation wrote the drawable size into the
    // client.
    client.screen_ref.width = 0;
    client.screen_ref.height = 0;
    TestText error;
    bool audio = false;
    // Creates the window, the context and the rest of the graphics on the shipped data. It also
    // reports through the flag whether audio opened.
    ASSERT_EQ( SUCCESS, ClientWindowCreate( &error.s, &audio ) ) << ErrorText();
    ASSERT_EQ( "", error.str() );
    EXPECT_TRUE( audio ) << "the dummy audio driver opens";

    // A real windowed window with a 1200 x 675 drawable.
    int32_t width = 0;
    int32_t height = 0;
    // 1200 × 675 is the windowed size for the 1920 × 1080 display, as in the first row of the
    // windowed-size table.
    SysWindowGetClientSize( client.window, &width, &height );
    EXPECT_EQ( 1200, width );
    EXPECT_EQ( 675, height );
    EXPECT_EQ( 1200, client.screen_ref.width ) << "the client was not told the drawable size";
    EXPECT_EQ( 675, client.screen_ref.height );

    EXPECT_EQ( 1, GalSingleton.initialized );
    EXPECT_EQ( 5, GalSingleton.programs.nb_elements );
    EXPECT_EQ( 4096.0f, client.far_plane_distance );

    // Complete frame buffers at the window's size.
    ASSERT_EQ( 1, GalSingleton.fb_initialized );
    // Both the scene and water frame buffers must be complete. Binding 0 afterwards leaves the
    // default frame buffer bound for the queries that follow.
    for ( GLuint fb : { GalSingleton.scene_fb, GalSingleton.water_fb } ) {
        glBindFramebuffer( GL_FRAMEBUFFER, fb );
        EXPECT_EQ( (GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus( GL_FRAMEBUFFER ) );
    }
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    GLint texture_width = 0;
    GLint texture_height = 0;
    // The texture is bound only long enough to read level 0's size, then unbound.
    glBindTexture( GL_TEXTURE_2D, GalSingleton.scene_color_texture );
    glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texture_width );
    glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &texture_height );
    glBindTexture( GL_TEXTURE_2D, 0 );
    EXPECT_EQ( 1200, texture_width );
    EXPECT_EQ( 675, texture_height );

    // The texture arrays and the backdrop.
    EXPECT_GE( client.textures_terrain.nb_elements, 7 );
    EXPECT_GT( client.textures_ui.nb_elements, 0 );
    EXPECT_GT( client.textures_sigilcode.nb_elements, 0 );
    EXPECT_GE( client.texture_main_screen, 0 );
    // Every id, including the main-screen and debug pair, must be non-negative and must name a
    // slot with a live GL texture.
    for ( const std::vector<int32_t> &ids : AllTextureIds() ) {
        for ( int32_t id : ids ) {
            ASSERT_GE( id, 0 );
            EXPECT_TRUE( TextureManagerSlot( &GalSingleton.texture_manager, id )->valid_gl_texture_id ) << id;
        }
    }
    // The client models' textures.
    const client_model_subtype_t *human =
        &MARRAY_AT( &ClientModelsGet( 1 )->client_model_subtypes, client_model_subtype_t, 0 );
    ASSERT_GT( MArraySize( &human->texture_ids ), 0 );
    for ( int32_t i = 0; i < MArraySize( &human->texture_ids ); i++ ) {
        const int32_t id = MARRAY_AT( &human->texture_ids, int32_t, i );
        ASSERT_GE( id, 0 );
        EXPECT_TRUE( TextureManagerSlot( &GalSingleton.texture_manager, id )->valid_gl_texture_id ) << id;
    }
    // The debug texture at the window's size.
    ASSERT_GE( client.texture_debug, 0 );
    // The debug texture follows the drawable size, 1200 × 675, and is created with usage 1.
    const managed_texture_t *debug = TextureManagerSlot( &GalSingleton.texture_manager, client.texture_debug );
    EXPECT_EQ( 1200, debug->width );
    EXPECT_EQ( 675, debug->height );
    EXPECT_EQ( 1, debug->trc_texture_usage );

    // Every container that lives with the context has its GPU objects.
    EXPECT_EQ( std::vector<int32_t>( 8, 1 ), SeeGraphics().gpu );
    EXPECT_TRUE( ( font_manager.ft_library != nullptr ) );

    // The projection's depth terms in single precision, the raster matrix.
    EXPECT_EQ( 0xBF80019Au, Bits( GalSingleton.projection_matrix[ 10 ] ) );
    EXPECT_EQ( -1.0f, GalSingleton.projection_matrix[ 11 ] );
    EXPECT_EQ( 0xBE4CCE15u, Bits( GalSingleton.projection_matrix[ 14 ] ) );
    for ( int32_t k : { 1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15 } ) {
        EXPECT_EQ( 0.0f, GalSingleton.projection_matrix[ k ] ) << "projection element " << k;
    }
    // In the raster matrix, elements 0 and 5 are left unchecked. 10, 12 and 13 must be -1 and 15
    // must be 1.
    for ( int32_t k : { 10, 12, 13 } ) {
        EXPECT_EQ( -1.0f, GalSingleton.raster_matrix[ k ] ) << "raster element " << k;
    }
    EXPECT_EQ( 1.0f, GalSingleton.raster_matrix[ 15 ] );
    for ( int32_t k : { 1, 2, 3, 4, 6, 7, 8, 9, 11, 14 } ) {
        EXPECT_EQ( 0.0f, GalSingleton.raster_matrix[ k ] ) << "raster element " << k;
    }

    // The fixed state, read back from GL.
    EXPECT_TRUE( glIsEnabled( GL_DEPTH_TEST ) );
    GLint value = 0;
    glGetIntegerv( GL_DEPTH_FUNC, &value );
    EXPECT_EQ( GL_LEQUAL, value );
    GLboolean mask = GL_FALSE;
    glGetBooleanv( GL_DEPTH_WRITEMASK, &mask );
    EXPECT_EQ( GL_TRUE, mask );
    GLfloat range[ 2 ] = { -1, -1 };
    glGetFloatv( GL_DEPTH_RANGE, range );
    EXPECT_EQ( 0.0f, range[ 0 ] );
    EXPECT_EQ( 1.0f, range[ 1 ] );
    EXPECT_TRUE( glIsEnabled( GL_BLEND ) );
    // Colour blends by source alpha, while alpha uses ONE/ZERO, so the written alpha is the
    // source's own.
    const struct {
        GLenum query;
        GLint expected;
        const char *name;
    } blend[] = {
        { GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "colour equation" },
        { GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "alpha equation" },
        { GL_BLEND_SRC_RGB, GL_SRC_ALPHA, "colour source" },
        { GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA, "colour destination" },
        { GL_BLEND_SRC_ALPHA, GL_ONE, "alpha source" },
        { GL_BLEND_DST_ALPHA, GL_ZERO, "alpha destination" },
    };
    for ( const auto &row : blend ) {
        glGetIntegerv( row.query, &value );
        EXPECT_EQ( row.expected, value ) << row.name;
    }
    // glGetError returns the first error recorded since it was last cleared, so this also covers
    // the binds and queries above.
    EXPECT_EQ( (GLenum)GL_NO_ERROR, glGetError() );
}

TEST_F( GraphicsLife, ASecondWindowWithoutTeardownIsRefused ) {
    ASSERT_NE( nullptr, client.window );
    sys_window_t *first = client.window;
    // The trace length is taken first, so only text this call adds is searched.
    const size_t trace_before = std::string( ErrorText() ).size();
    testing::internal::CaptureStderr();
    // With a window already open, creation returns 1 and shows the text under the "ERROR" caption
    // on standard error.
    EXPECT_EQ( 1, GlWindowCreate( false, 0, 0, 0 ) );
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE( shown.find( "ERROR\nFailed to register the window class.\n" ), std::string::npos ) << shown;
    EXPECT_NE( std::string( ErrorText() ).substr( trace_before ).find( "Failed to register the window class." ),
               std::string::npos );
    // The refused call must leave the open window's pointer as it was.
    EXPECT_EQ( first, client.window ) << "the refused creation touched the open window";
}

// --- Analytics ----------------------------------------------------------------------------

TEST_F( GraphicsLife, GraphicsFactsTwiceKeepOneOfEachWithTheLaterValues ) {
    // The window's creation added them once; a pretend display size first,
    // then the real one.
    const uint32_t real_width = client.video_modes.screen_width;
    const uint32_t real_height = client.video_modes.screen_height;
    // A pretend 640 × 480 first, then the real size. If the second call added a copy or kept the
    // first values, display_info would not read 1920 × 1080.
    client.video_modes.screen_width = 640;
    client.video_modes.screen_height = 480;
    ASSERT_EQ( SUCCESS, AddGraphicsInfoToAnalytics() ) << ErrorText();
    client.video_modes.screen_width = real_width;
    client.video_modes.screen_height = real_height;
    ASSERT_EQ( SUCCESS, AddGraphicsInfoToAnalytics() ) << ErrorText();

    // Beside the machine's own facts, never among them.
    const JsonValue *start_data = &analytics.system_info;
    EXPECT_EQ( std::vector<std::string>( { "system_info", "gpu_info", "display_info" } ),
               TestJsonKeys( start_data ) );
    const JsonValue *system_info = JsonObjectGetMember( start_data, "system_info" );
    ASSERT_NE( nullptr, system_info );
    EXPECT_EQ( std::vector<std::string>(
                   { "ram_size", "cpu_brand", "cpu_number_of_logical_processors", "cpu_architecture" } ),
               TestJsonKeys( system_info ) );
    const JsonValue *gpu = JsonObjectGetMember( start_data, "gpu_info" );
    EXPECT_EQ( std::vector<std::string>( { "gl_vendor", "gl_renderer" } ), TestJsonKeys( gpu ) );
    const JsonValue *display = JsonObjectGetMember( start_data, "display_info" );
    EXPECT_EQ( 1920, Number( display, "display_width" ) );
    EXPECT_EQ( 1080, Number( display, "display_height" ) );

    // The start-up event carries them.
    TestText problem;
    // Writes the start-up event into the analytics folder. The case expects exactly one file
    // there.
    ASSERT_EQ( SUCCESS, AnalyticsPostAppStart( &problem.s ) );
    ASSERT_EQ( "", problem.str() );
    std::vector<fs::path> events;
    for ( const fs::directory_entry &entry : fs::directory_iterator( *analytics_folder ) ) {
        events.push_back( entry.path() );
    }
    ASSERT_EQ( 1u, events.size() );
    // The document is initialised, created and typed as an object before JsonValueRead fills it.
    JsonValue document;
    JsonValueInit( &document );
    ASSERT_EQ( SUCCESS, JsonValueCreate( &document ) );
    document.type = JSON_VALUE_TYPE_OBJECT;
    TestText path( events[ 0 ].string() );
    TestText read_problem;
    bool missing = false;
    ASSERT_EQ( SUCCESS, JsonValueRead( &document, &path.s, &read_problem.s, &missing ) );
    ASSERT_EQ( "", read_problem.str() );
    const JsonValue *data = JsonObjectGetMember( &document, "data" );
    // Each step tolerates null, so a missing "data" or "display_info" reaches Number and fails as
    // -1.
    const JsonValue *event_display = data != nullptr ? JsonObjectGetMember( data, "display_info" ) : nullptr;
    EXPECT_EQ( 1920, Number( event_display, "display_width" ) );
    EXPECT_EQ( 1080, Number( event_display, "display_height" ) );
    JsonValueDestroy( &document );
}

// --- Video-mode change ----------------------------------------------------------------------

TEST_F( GraphicsLife, VideoModeChangeRebuildsUnderTheSameTextureIds ) {
    ASSERT_NE( nullptr, client.window );
    WorkingDirectory here( TestSourceDir() );
    // The texture arrays and the models' ids and triangles are snapshot before the change, to be
    // compared with the rebuilt state.
    const std::vector<std::vector<int32_t>> before = AllTextureIds();
    const std::vector<std::vector<uint8_t>> model_ids = ModelsSeen( false );
    const std::vector<std::vector<uint8_t>> model_triangles = ModelsSeen( true );
    // The force flag is cleared and the frequency set to 75, so the checks can see the change set
    // the flag and replaced the frequency.
    client.mega_force_upload = false;
    client.display_frequency = 75;
    TestText error;
    bool switched = false;
    ASSERT_EQ( SUCCESS, ChangeVideoMode( &error.s, &switched ) ) << ErrorText();
    EXPECT_EQ( "", error.str() );
    EXPECT_TRUE( switched );
    EXPECT_TRUE( client.mega_force_upload );
    // After a real switch, the frequency is read again from the screen.
    EXPECT_EQ( (int32_t)GetScreenFrequency(), client.display_frequency );
    EXPECT_EQ( before, AllTextureIds() ) << "the texture arrays came back under other ids";
    // The byte snapshots are compared with ==, so the models must keep the same texture ids and
    // byte-identical triangles.
    EXPECT_TRUE( model_ids == ModelsSeen( false ) ) << "the models' textures came back under other ids";
    EXPECT_TRUE( model_triangles == ModelsSeen( true ) ) << "the models' texture coordinates changed";
    EXPECT_EQ( 1, GalSingleton.initialized );
    EXPECT_EQ( std::vector<int32_t>( 8, 1 ), SeeGraphics().gpu );
}

TEST_F( GraphicsLife, VideoModeChangeWithoutSoundIsNotASwitch ) {
    ASSERT_NE( nullptr, client.window );
    WorkingDirectory here( TestSourceDir() );
    // The old driver value is saved, or "" when none was set, so it can be restored or unset after
    // the call.
    const std::string driver = getenv( "SDL_AUDIODRIVER" ) != nullptr ? getenv( "SDL_AUDIODRIVER" ) : "";
    setenv( "SDL_AUDIODRIVER", "no_such_sound_driver", 1 );
    client.mega_force_upload = false;
    client.display_frequency = 75;
    TestText error;
    // Starts true, so the false afterwards proves the call wrote it.
    bool switched = true;
    const int32_t result = ChangeVideoMode( &error.s, &switched );
    // The environment is restored before any ASSERT, so a failed check cannot leave the bogus
    // driver for later cases.
    if ( driver.empty() ) {
        unsetenv( "SDL_AUDIODRIVER" );
    } else {
        setenv( "SDL_AUDIODRIVER", driver.c_str(), 1 );
    }
    ASSERT_EQ( SUCCESS, result ) << ErrorText();
    EXPECT_EQ( "", error.str() );
    EXPECT_FALSE( switched );
    // Without the audio switch the frequency stays at 75, yet the graphics are rebuilt and the
    // force flag is set.
    EXPECT_EQ( 75, client.display_frequency ) << "the refresh rate was read for a change that did not switch";
    EXPECT_TRUE( client.mega_force_upload );
    EXPECT_NE( nullptr, client.window ) << "the graphics were not rebuilt";
    EXPECT_EQ( 1, GalSingleton.initialized );
}

// --- Teardown -------------------------------------------------------------------------------

TEST_F( GraphicsLife, TeardownLeavesEveryTextureUnusedAndASecondChangesNothing ) {
    ASSERT_NE( nullptr, client.window );
    testing::internal::CaptureStderr();
    GraphicsDestroy();
    EXPECT_EQ( "", testing::internal::GetCapturedStderr() );
    // A snapshot after the first teardown: no window, nothing initialised, no programs, samplers,
    // buffer or fonts, and all eight containers without GPU objects.
    const GraphicsState after = SeeGraphics();
    EXPECT_EQ( nullptr, after.window );
    EXPECT_EQ( 0, after.initialized );
    EXPECT_EQ( 0, after.fb_initialized );
    EXPECT_EQ( 0, after.programs );
    EXPECT_FALSE( after.samplers );
    EXPECT_FALSE( after.global_buffer );
    EXPECT_FALSE( after.fonts );
    EXPECT_EQ( std::vector<int32_t>( 8, 0 ), after.gpu );
    ASSERT_FALSE( after.usage.empty() );
    // Every slot must encode 0, meaning usage 0 and no live GL id.
    for ( size_t id = 0; id < after.usage.size(); id++ ) {
        EXPECT_EQ( 0, after.usage[ id ] ) << "texture " << id << " still held or alive";
    }
    EXPECT_EQ( -1, client.texture_debug );
    EXPECT_EQ( -1, client.texture_main_screen );

    // A second teardown must print nothing and leave a snapshot equal to the first.
    testing::internal::CaptureStderr();
    GraphicsDestroy();
    EXPECT_EQ( "", testing::internal::GetCapturedStderr() );
    EXPECT_TRUE( after == SeeGraphics() ) << "a second teardown changed something";
}

// --- Windows the display refuses -----------------------------------------------------------

// The box for each way the platform can fail to make the window: the
// window's own failures under "ERROR", the context's under "Error" (the
// cases above show two of them on standard error, as a run without a
// display does).
TEST( GlWindowFailures, EachFailureHasItsTextAndCaption ) {
    const struct {
        int32_t made;
        const char *text;
        const char *caption;
    } rows[] = {
        { SYS_WINDOW_FAILED_ALREADY_OPEN, "Failed to register the window class.", "ERROR" },
        { SYS_WINDOW_FAILED_NO_DISPLAY, "Window Creation Error.", "ERROR" },
        { SYS_WINDOW_FAILED_WINDOW, "Window Creation Error.", "ERROR" },
        { SYS_WINDOW_FAILED_CONTEXT,
          "Can't create the GL rendering context, the required OpenGL version may be not supported.", "Error" },
        { SYS_WINDOW_FAILED_ENTRY_POINTS, "Unable to locate WGLEW ARB initialization routines.", "Error" },
    };
    // A pure mapping from a platform result to a text and a caption, so it needs no window or
    // fixture.
    for ( const auto &row : rows ) {
        const char *text = nullptr;
        const char *caption = nullptr;
        GlWindowFailureMessage( row.made, &text, &caption );
        ASSERT_NE( nullptr, text );
        ASSERT_NE( nullptr, caption );
        EXPECT_STREQ( row.text, text ) << "platform result " << row.made;
        EXPECT_STREQ( row.caption, caption ) << "platform result " << row.made;
    }
}

TEST_F( GraphicsLife, ARefusedFullScreenModeGivesAWindowOfTheModesSize ) {
    // The earlier teardown left no window, so this creation starts clean.
    ASSERT_EQ( nullptr, client.window );
    // The virtual display has one mode, 1920 x 1080.
    testing::internal::CaptureStderr();
    // A 1280 × 720 fullscreen request on a display whose only mode is 1920 × 1080 is refused. The
    // program then opens a window of the requested size instead.
    const int32_t made = GlWindowCreate( true, 1280, 720, 0 );
    const std::string shown = testing::internal::GetCapturedStderr();
    ASSERT_EQ( SUCCESS, made ) << ErrorText() << shown;
    EXPECT_NE( shown.find( "ERROR\nCan not switch to fullscreen mode.\n\nThe program will continue in windowed mode." ),
               std::string::npos )
        << shown;
    int32_t width = 0;
    int32_t height = 0;
    SysWindowGetClientSize( client.window, &width, &height );
    EXPECT_EQ( 1280, width );
    EXPECT_EQ( 720, height );
    EXPECT_EQ( 1280, client.screen_ref.width );
    EXPECT_EQ( 720, client.screen_ref.height );
    // Destroyed here so the next case again finds no window.
    GraphicsDestroy();
    EXPECT_EQ( nullptr, client.window );
}

TEST_F( GraphicsLife, WithoutADisplayTheTextsComeAndNothingCrashes ) {
    ASSERT_EQ( nullptr, client.window );
    // The old driver value is saved, or "" when none was set, for restoring after the calls.
    const std::string driver = getenv( "SDL_VIDEODRIVER" ) != nullptr ? getenv( "SDL_VIDEODRIVER" ) : "";
    setenv( "SDL_VIDEODRIVER", "dummy", 1 );
    TestText error( "an earlier text" );
    bool glew_ready = true;
    // Under the dummy video driver, the core still returns SUCCESS but clears glew_ready. Its
    // error text replaces "an earlier text" rather than adding to it.
    const int32_t core = GalGraphicsCoreCreate( &error.s, &glew_ready );
    // The trace length is taken after the core call, so only the window creation's text is
    // searched.
    const size_t trace_before = std::string( ErrorText() ).size();
    testing::internal::CaptureStderr();
    // With no display, creation fails with 1, shows "Window Creation Error." under "ERROR", and
    // leaves no window behind.
    const int32_t window = GlWindowCreate( false, 0, 0, 0 );
    const std::string shown = testing::internal::GetCapturedStderr();
    if ( driver.empty() ) {
        unsetenv( "SDL_VIDEODRIVER" );
    } else {
        setenv( "SDL_VIDEODRIVER", driver.c_str(), 1 );
    }
    EXPECT_EQ( SUCCESS, core );
    EXPECT_FALSE( glew_ready );
    EXPECT_EQ( "Could not initialize GLEW.\n", error.str() ) << "the old text was not replaced";
    EXPECT_EQ( 1, window );
    EXPECT_NE( shown.find( "ERROR\nWindow Creation Error.\n" ), std::string::npos ) << shown;
    EXPECT_NE( std::string( ErrorText() ).substr( trace_before ).find( "Window Creation Error." ), std::string::npos );
    EXPECT_EQ( nullptr, client.window );
    EXPECT_FALSE( SysWindowExists() );
}

}  // namespace
