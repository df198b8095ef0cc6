// The five programs built from the shipped shader files, what a broken shader
// file leaves behind, the scene and water frame buffers, and the two rules the
// shader files are held to, drawn and read back. Runs on a virtual display
// with one GL 3.3 core context for the whole program; the fault cases build
// from a copy of data/shaders in a temporary folder.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "sys_window.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The composite and the frame buffers are drawn at the size the game opens with.
const bool shader_window_size = [] {
    // This static initializer runs before any test and sets the window globals to 1200 x 675. The
    // frame buffer and composite tests compare their sizes against these values.
    gl_window_width = 1200;
    gl_window_height = 675;
    return true;
}();

void Draw( GLsizei count ) {
    // Draws count vertices as triangles while a GlDrawGuard is in scope.
    GlDrawGuard guard;
    glDrawArrays( GL_TRIANGLES, 0, count );
}

// Every error GL has pending, oldest first.
std::vector<GLenum> TakeGlErrors() {
    // glGetError returns one flag per call, so the loop calls it until it gets GL_NO_ERROR. An
    // empty result means nothing was pending, which is what SetUp and TearDown require.
    std::vector<GLenum> errors;
    for ( GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError() ) {
        errors.push_back( e );
    }
    return errors;
}

// Whether any shader object exists: the tests create none of their own, so
// every one would be the build's. Names are small numbers in practice.
bool AnyShaderObject() {
    // glIsShader is true only for an existing shader object. Scanning names 1 to 4095 therefore
    // finds any shader that the build left undeleted.
    for ( GLuint name = 1; name < 4096; name++ ) {
        if ( glIsShader( name ) ) {
            return true;
        }
    }
    return false;
}

// Changes the working directory for one scope and restores it in the destructor, even when an
// ASSERT returns early.
struct WorkingDirectory {
    fs::path saved;
    explicit WorkingDirectory( const fs::path &dir ) : saved( fs::current_path() ) { fs::current_path( dir ); }
    ~WorkingDirectory() { fs::current_path( saved ); }
};

class ShaderTest : public CoreTest {
  protected:
    // Clearing fb_initialized makes the FrameBuffersDestroy in TearDown skip frame buffers that
    // this test never created. A test must start with no GL error pending.
    void SetUp() override {
        CoreTest::SetUp();
        REQUIRE_GL_CONTEXT();
        GalProgramsInit();
        GalSingleton.fb_initialized = 0;
        EXPECT_EQ( std::vector<GLenum>{}, TakeGlErrors() );
    }
    // Runs even after a failed test, so programs and frame buffers are released and any GL error
    // left behind is reported.
    void TearDown() override {
        GalpProgramsRelease();
        FrameBuffersDestroy();
        EXPECT_EQ( std::vector<GLenum>{}, TakeGlErrors() );
    }

    // A temporary folder holding data/shaders copied from the game's data.
    fs::path ShaderCopy() {
        // Copies each listed shader file to the same relative path under the temporary root, so a
        // build run from that root reads the copies.
        const fs::path root = TestTempDir();
        fs::create_directories( root / "data" / "shaders" );
        for ( const char *file : shader_files ) {
            fs::copy_file( fs::path( TestSourceDir() ) / file, root / file );
        }
        return root;
    }

    // Copies the program names in index order, so element i is program number i.
    std::vector<uint32_t> Programs() {
        std::vector<uint32_t> names;
        for ( int32_t i = 0; i < GalSingleton.programs.nb_elements; i++ ) {
            names.push_back( MARRAY_AT( &GalSingleton.programs, uint32_t, i ) );
        }
        return names;
    }
};

// Switches to the unit, reads its sampler binding, then restores the previously active unit, so
// the query leaves GL state as it was. A result of 0 means no sampler is bound.
GLint SamplerOnUnit( GLenum unit ) {
    GLint active = 0;
    glGetIntegerv( GL_ACTIVE_TEXTURE, &active );
    glActiveTexture( unit );
    GLint sampler = -1;
    glGetIntegerv( GL_SAMPLER_BINDING, &sampler );
    glActiveTexture( (GLenum)active );
    return sampler;
}

TEST_F( ShaderTest, ShippedFilesBuildFiveProgramsInNumberOrder ) {
    WorkingDirectory here( TestSourceDir() );
    TestText error;
    // Set to a program number beforehand, so the check below shows the build resets it to -1.
    GalSingleton.bound_shader = 3;
    ASSERT_EQ( SUCCESS, GalpProgramsCreate( &error ) );
    ASSERT_EQ( "", error.str() );
    ASSERT_EQ( 5, GalSingleton.programs.nb_elements );
    EXPECT_EQ( -1, GalSingleton.bound_shader );
    // The shader objects must not exist once the programs are linked.
    EXPECT_FALSE( AnyShaderObject() ) << "the shader objects outlive the build";
    const std::vector<uint32_t> programs = Programs();
    for ( uint32_t program : programs ) {
        EXPECT_TRUE( glIsProgram( program ) );
    }

    // Number order: each program is recognised by a uniform only it has.
    struct Marker {
        int32_t program;
        const char *uniform;
        bool active;
    };
    // GL gives -1 for the location of a uniform that a program does not use. Each program is
    // therefore identified by one uniform that is active in it and others that are not.
    const Marker markers[] = {
        { 0, "saturation", true },        { 0, "textColor", false },     { 1, "textColor", true },
        { 1, "saturation", false },       { 2, "modelToCameraMatrix", true }, { 2, "saturation", false },
        { 2, "textColor", false },        { 3, "renderedWater", true },  { 3, "colorTexture", false },
        { 4, "colorTexture", true },      { 4, "textColor", false },     { 4, "modelToCameraMatrix", false },
    };
    for ( const Marker &m : markers ) {
        EXPECT_EQ( m.active, glGetUniformLocation( programs[ m.program ], m.uniform ) >= 0 )
            << "program " << m.program << " uniform " << m.uniform;
    }

    // Vertex inputs: the container vertex at 0, 1, 2; one vec2 for program 3.
    for ( int32_t p : { 0, 1, 2, 4 } ) {
        // These are the vertex layout's attribute slots: position at 0, colour at 1, texture
        // coordinates at 2.
        EXPECT_EQ( 0, glGetAttribLocation( programs[ p ], "position" ) ) << p;
        EXPECT_EQ( 1, glGetAttribLocation( programs[ p ], "color" ) ) << p;
        EXPECT_EQ( 2, glGetAttribLocation( programs[ p ], "texCoord" ) ) << p;
    }
    // Program 3 has exactly one active attribute, position at slot 0.
    GLint attributes = 0;
    glGetProgramiv( programs[ 3 ], GL_ACTIVE_ATTRIBUTES, &attributes );
    EXPECT_EQ( 1, attributes );
    EXPECT_EQ( 0, glGetAttribLocation( programs[ 3 ], "position" ) );

    // The twelve locations, as GL gives them.
    struct Location {
        int32_t program;
        const char *uniform;
        int32_t stored;
    };
    const gal_singleton_t &g = GalSingleton;
    // The build stores each location in GalSingleton. The value must be non-negative and equal
    // what GL itself reports.
    const Location locations[] = {
        { 0, "modelToCameraMatrix", g.std_model_to_camera_matrix }, { 0, "cameraPosition", g.std_camera_position },
        { 0, "skyColors", g.std_sky_colors },                       { 0, "fogDistance", g.std_fog_distance },
        { 0, "ambientColor", g.std_ambient_color },                 { 0, "saturation", g.std_saturation },
        { 1, "textColor", g.font_text_color },                      { 1, "textAlpha", g.font_text_alpha },
        { 1, "shadowColor", g.font_shadow_color },                  { 1, "shadowOffset", g.font_shadow_offset },
        { 1, "shadowAlpha", g.font_shadow_alpha },                  { 2, "modelToCameraMatrix", g.water_model_to_camera_matrix },
    };
    for ( const Location &l : locations ) {
        EXPECT_GE( l.stored, 0 ) << l.uniform;
        EXPECT_EQ( glGetUniformLocation( programs[ l.program ], l.uniform ), l.stored ) << l.uniform;
    }

    // Sampler uniforms hold their units.
    struct Unit {
        int32_t program;
        const char *uniform;
        GLint unit;
    };
    // A sampler uniform holds a texture unit number. Program 3 reads the rendered colour from unit
    // 0, the depth from unit 2 and the water from unit 3.
    const Unit units[] = { { 0, "colorTexture", 0 },    { 1, "colorTexture", 0 },         { 4, "colorTexture", 0 },
                           { 3, "renderedTexture", 0 }, { 3, "renderedDepthTexture", 2 }, { 3, "renderedWater", 3 } };
    for ( const Unit &u : units ) {
        GLint value = -1;
        glGetUniformiv( programs[ u.program ], glGetUniformLocation( programs[ u.program ], u.uniform ), &value );
        EXPECT_EQ( u.unit, value ) << u.program << " " << u.uniform;
    }

    // The block: bound to point 0 in every program but 3, phase after the matrix.
    for ( int32_t p : { 0, 1, 2, 4 } ) {
        // Every program except 3 declares GlobalMatrices, and each must have it bound to point 0.
        const GLuint index = glGetUniformBlockIndex( programs[ p ], "GlobalMatrices" );
        ASSERT_NE( GL_INVALID_INDEX, index ) << p;
        GLint binding = -1;
        glGetActiveUniformBlockiv( programs[ p ], index, GL_UNIFORM_BLOCK_BINDING, &binding );
        EXPECT_EQ( 0, binding ) << p;
    }
    EXPECT_EQ( GL_INVALID_INDEX, glGetUniformBlockIndex( programs[ 3 ], "GlobalMatrices" ) );
    // Under std140 a mat4 takes 4 columns of 16 bytes, which is 64. phase therefore sits at offset
    // 64, and the whole block is 64 + 4 = 68 bytes.
    const char *phase_name = "phase";
    GLuint phase_index = GL_INVALID_INDEX;
    glGetUniformIndices( programs[ 0 ], 1, &phase_name, &phase_index );
    ASSERT_NE( GL_INVALID_INDEX, phase_index );
    GLint phase_offset = -1;
    glGetActiveUniformsiv( programs[ 0 ], 1, &phase_index, GL_UNIFORM_OFFSET, &phase_offset );
    EXPECT_EQ( 64, phase_offset );

    // The buffer: 68 bytes of stream data, the whole of it on binding point 0.
    ASSERT_TRUE( GalSingleton.global_matrices_buffer_created );
    // The indexed binding 0 must cover the whole buffer: it starts at 0 and is 68 bytes long.
    GLint bound = 0;
    glGetIntegeri_v( GL_UNIFORM_BUFFER_BINDING, 0, &bound );
    EXPECT_EQ( (GLint)GalSingleton.global_matrices_buffer, bound );
    GLint64 start = -1, size = -1;
    glGetInteger64i_v( GL_UNIFORM_BUFFER_START, 0, &start );
    glGetInteger64i_v( GL_UNIFORM_BUFFER_SIZE, 0, &size );
    EXPECT_EQ( 0, start );
    EXPECT_EQ( 68, size );
    // Binds the buffer only to read its parameters, then unbinds it so no binding is left behind.
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    GLint buffer_size = 0, usage = 0;
    glGetBufferParameteriv( GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &buffer_size );
    glGetBufferParameteriv( GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &usage );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    EXPECT_EQ( 68, buffer_size );
    EXPECT_EQ( GL_STREAM_DRAW, usage );

    // Unit 0 active; the repeating nearest sampler on units 0, 2 and 3 only.
    GLint active = 0;
    // After the build, unit 0 must be the active unit.
    glGetIntegerv( GL_ACTIVE_TEXTURE, &active );
    EXPECT_EQ( GL_TEXTURE0, active );
    ASSERT_TRUE( GalSingleton.samplers_created );
    // The repeating nearest sampler is bound to units 0, 2 and 3, and unit 1 has none. Unit 1 is
    // the one no sampler uniform above uses.
    EXPECT_EQ( (GLint)GalSingleton.sampler_nearest_repeat, SamplerOnUnit( GL_TEXTURE0 ) );
    EXPECT_EQ( 0, SamplerOnUnit( GL_TEXTURE1 ) );
    EXPECT_EQ( (GLint)GalSingleton.sampler_nearest_repeat, SamplerOnUnit( GL_TEXTURE2 ) );
    EXPECT_EQ( (GLint)GalSingleton.sampler_nearest_repeat, SamplerOnUnit( GL_TEXTURE3 ) );

    struct SamplerRow {
        const char *name;
        GLuint sampler;
        GLint magnification, minification, wrap;
    };
    // All three samplers minify with GL_LINEAR_MIPMAP_LINEAR. They differ only in the
    // magnification filter and the wrap mode, which is checked on both axes.
    const SamplerRow samplers[] = {
        { "nearest clamp", g.sampler_nearest_clamp, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE },
        { "nearest repeat", g.sampler_nearest_repeat, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT },
        { "linear clamp", g.sampler_linear_clamp, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE },
    };
    for ( const SamplerRow &s : samplers ) {
        SCOPED_TRACE( s.name );
        EXPECT_TRUE( glIsSampler( s.sampler ) );
        GLint value = 0;
        glGetSamplerParameteriv( s.sampler, GL_TEXTURE_MAG_FILTER, &value );
        EXPECT_EQ( s.magnification, value );
        glGetSamplerParameteriv( s.sampler, GL_TEXTURE_MIN_FILTER, &value );
        EXPECT_EQ( s.minification, value );
        glGetSamplerParameteriv( s.sampler, GL_TEXTURE_WRAP_S, &value );
        EXPECT_EQ( s.wrap, value );
        glGetSamplerParameteriv( s.sampler, GL_TEXTURE_WRAP_T, &value );
        EXPECT_EQ( s.wrap, value );
    }
    // The build leaves no program current.
    GLint current = -1;
    glGetIntegerv( GL_CURRENT_PROGRAM, &current );
    EXPECT_EQ( 0, current );

    // The release takes everything.
    const GLuint buffer = GalSingleton.global_matrices_buffer;
    // The names are copied first, so they can still be checked after the release.
    const GLuint sampler_names[ 3 ] = { g.sampler_nearest_clamp, g.sampler_nearest_repeat, g.sampler_linear_clamp };
    // The release must delete the programs, the samplers and the buffer, clear both created flags
    // and empty the program list.
    GalpProgramsRelease();
    for ( uint32_t program : programs ) {
        EXPECT_FALSE( glIsProgram( program ) );
    }
    for ( GLuint sampler : sampler_names ) {
        EXPECT_FALSE( glIsSampler( sampler ) );
    }
    EXPECT_FALSE( glIsBuffer( buffer ) );
    EXPECT_FALSE( GalSingleton.samplers_created );
    EXPECT_FALSE( GalSingleton.global_matrices_buffer_created );
    EXPECT_EQ( 0, GalSingleton.programs.nb_elements );
}

// The first size bytes of a shader source: the file's text, then blanks.
void PadTo( const fs::path &file, size_t size ) {
    // The file must be no longer than size already. It is padded with spaces, so for example 31999
    // gives exactly 31999 bytes of valid source.
    std::string text = TestReadFile( file );
    ASSERT_LE( text.size(), size );
    text.append( size - text.size(), ' ' );
    WriteFile( file, text );
}

// Replaces only the first match. The ASSERT fails the test if the shader file no longer contains
// the text being replaced.
void Replace( const fs::path &file, const std::string &from, const std::string &to ) {
    std::string text = TestReadFile( file );
    const size_t at = text.find( from );
    ASSERT_NE( std::string::npos, at ) << from;
    text.replace( at, from.size(), to );
    WriteFile( file, text );
}

// Every line that mentions the word goes.
void DropLinesWith( const fs::path &file, const std::string &word ) {
    // Splits the file into lines, each keeping its line end. A last line without a line end counts
    // as a line too. Requiring at least one dropped line shows the word was present.
    const std::string text = TestReadFile( file );
    std::string kept;
    size_t start = 0;
    int32_t dropped = 0;
    while ( start < text.size() ) {
        size_t end = text.find( '\n', start );
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr( start, end - start );
        if ( line.find( word ) == std::string::npos ) {
            kept += line;
        } else {
            dropped++;
        }
        start = end;
    }
    ASSERT_GT( dropped, 0 );
    WriteFile( file, kept );
}

// One build from an edited copy of the shaders, with the error text and the objects the build must
// leave behind.
struct FaultCase {
    const char *name;
    std::string prefill;  // what the error text holds before the build
    std::function<void( const fs::path &root )> edit;
    // What the build appends: exactly this text, or (prefix_only) starting
    // with it and ending with a line end after a non-empty log.
    std::string appended;
    // When true, only the start of the appended text is fixed, because the compiler or linker log
    // that follows it differs between drivers.
    bool prefix_only;
    // The number of programs kept, and whether the matrices buffer and the samplers were made.
    int32_t programs;
    bool buffer;
    bool samplers;
};

// The build returns SUCCESS in every case. A problem shows only in the appended error text and in
// how far creation got.
TEST_F( ShaderTest, ABrokenShaderFileStopsTheBuildWithItsMessage ) {
    const std::string frag = "data/shaders/standard.frag";
    // The source must fit in 32000 bytes along with its terminating zero. So 31999 bytes compiles,
    // exactly 32000 gets the build's own message, and 32001 gets the file reader's message.
    const FaultCase cases[] = {
        { "standard.frag of 31999 bytes compiles", "", [&]( const fs::path &r ) { PadTo( r / frag, 31999 ); }, "",
          false, 5, true, true },
        { "standard.frag of exactly 32000 bytes leaves no room for the zero", "",
          [&]( const fs::path &r ) { PadTo( r / frag, 32000 ); },
          "'data/shaders/standard.frag' file is too large: 32000 bytes", false, 0, false, false },
        { "a larger one gets the reader's message", "", [&]( const fs::path &r ) { PadTo( r / frag, 32001 ); },
          "'data/shaders/standard.frag' file is too large: 32001 > 32000", false, 0, false, false },
        { "a missing file gets the reader's message", "",
          []( const fs::path &r ) { fs::remove( r / "data/shaders/font.vert" ); },
          "Error while opening for reading the existing file 'data/shaders/font.vert'.", false, 0, false, false },
        { "a compile error in standard.frag: the seven files after it are never read (they are gone)", "",
          [&]( const fs::path &r ) {
              Replace( r / frag, "void main() {", "void main() { this is not a statement;" );
              // Only the first two files are kept, standard.frag among them. The build would fail
              // to open any later file it tried to read.
              for ( int32_t i = 2; i < SHADER_FILE_COUNT; i++ ) {
                  fs::remove( r / shader_files[ i ] );
              }
          },
          "Failed to compile fragment shader:\n", true, 0, false, false },
        { "earlier text is kept, the compile message follows it", "earlier problem\n",
          [&]( const fs::path &r ) { Replace( r / frag, "void main() {", "void main() { this is not a statement;" ); },
          "Failed to compile fragment shader:\n", true, 0, false, false },
        { "earlier text alone does not stop a sound build", "earlier problem\n", []( const fs::path & ) {}, "",
          false, 5, true, true },
        { "a link error in program 2 keeps programs 0 and 1 and the buffer, makes no sampler", "",
          []( const fs::path &r ) { Replace( r / "data/shaders/water.frag", "void main()", "void notMain()" ); },
          "Failed to link shaders:\n", true, 2, true, false },
        { "standard.frag without saturation: the not-active text, no sampler", "",
          [&]( const fs::path &r ) { DropLinesWith( r / frag, "saturation" ); },
          "uniform 'saturation' is not active in program 0", false, 5, true, false },
        { "raster.vert without the block: program 4 is refused", "",
          []( const fs::path &r ) {
              // Removes the block declaration and the one expression that uses it, so raster.vert
              // still compiles. The build then refuses program 4 only through its check for the
              // block, and keeps programs 0 to 3.
              const fs::path vert = r / "data/shaders/raster.vert";
              Replace( vert, "layout( std140 ) uniform GlobalMatrices {\n    mat4 cameraToClipMatrix;\n    float phase;\n};\n",
                       "" );
              Replace( vert, "cameraToClipMatrix * ", "" );
          },
          "program 4 has no uniform block 'GlobalMatrices'", false, 4, true, false },
    };
    for ( const FaultCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // Each case gets a fresh copy, so no edit carries over into the next case.
        const fs::path root = ShaderCopy();
        c.edit( root );
        WorkingDirectory here( root );
        // The error text starts with prefill, and the build appends after it.
        TestText error( c.prefill );
        ASSERT_EQ( SUCCESS, GalpProgramsCreate( &error ) );
        const std::string text = error.str();
        // The text already there before the build must come through unchanged.
        ASSERT_EQ( c.prefill, text.substr( 0, c.prefill.size() ) );
        const std::string appended = text.substr( c.prefill.size() );
        if ( c.prefix_only ) {
            EXPECT_EQ( c.appended, appended.substr( 0, c.appended.size() ) );
            // The + 1 requires at least one character of log besides the final line end.
            EXPECT_GT( appended.size(), c.appended.size() + 1 ) << "the log is missing";
            EXPECT_EQ( '\n', appended.empty() ? '\0' : appended.back() );
        } else {
            EXPECT_EQ( c.appended, appended );
        }
        EXPECT_EQ( c.programs, GalSingleton.programs.nb_elements );
        EXPECT_FALSE( AnyShaderObject() ) << "the shader objects outlive the build";
        EXPECT_EQ( c.buffer, GalSingleton.global_matrices_buffer_created );
        EXPECT_EQ( c.samplers, GalSingleton.samplers_created );
        GLint bound = -1;
        glGetIntegeri_v( GL_UNIFORM_BUFFER_BINDING, 0, &bound );
        // Binding point 0 holds a buffer exactly when the buffer was made, and unit 0 has a
        // sampler exactly when the samplers were made.
        EXPECT_EQ( c.buffer, bound != 0 );
        EXPECT_EQ( c.samplers, SamplerOnUnit( GL_TEXTURE0 ) != 0 );

        // The release frees exactly what the build made.
        const std::vector<uint32_t> programs = Programs();
        // Each program the build kept must still exist before the release.
        for ( uint32_t program : programs ) {
            EXPECT_TRUE( glIsProgram( program ) );
        }
        const GLuint buffer = GalSingleton.global_matrices_buffer;
        GalpProgramsRelease();
        for ( uint32_t program : programs ) {
            EXPECT_FALSE( glIsProgram( program ) );
        }
        if ( c.buffer ) {
            EXPECT_FALSE( glIsBuffer( buffer ) );
        }
        EXPECT_FALSE( GalSingleton.global_matrices_buffer_created );
        EXPECT_FALSE( GalSingleton.samplers_created );
        EXPECT_EQ( std::vector<GLenum>{}, TakeGlErrors() );
        // Resets the program state for the next case. The TearDown release that follows the last
        // case then has nothing left over.
        GalProgramsInit();
    }
}

// The stage is chosen from the file's extension. For .geom the call still returns SUCCESS but
// writes the message and leaves shader at 0.
TEST_F( ShaderTest, OnlyVertAndFragNameAStage ) {
    WorkingDirectory here( TestSourceDir() );
    MArray scratch;
    MArrayCreate( &scratch, 1, nullptr );
    // Elements are one byte each, so the scratch area is SHADER_SCRATCH_SIZE bytes.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &scratch, SHADER_SCRATCH_SIZE ) );
    TestText error;
    uint32_t shader = 0;
    EXPECT_EQ( SUCCESS, GalCreateShader( "data/shaders/standard.geom", &scratch, &shader, &error ) );
    EXPECT_EQ( "Shader type not recognized: 'data/shaders/standard.geom'", error.str() );
    EXPECT_EQ( 0u, shader );
    MArrayDestroy( &scratch );
}

// --- Frame buffers ---------------------------------------------------------------

struct TextureFormat {
    const char *name;
    GLuint texture;
    GLint internal_format;
};

TEST_F( ShaderTest, SceneAndWaterTargetsAtTheWindowSize ) {
    bool complete = false;
    // Creates both targets at the window size and reports completeness through complete.
    // Afterwards the default frame buffer must be bound again.
    ASSERT_EQ( SUCCESS, FrameBuffersCreate( 1200, 675, &complete ) );
    ASSERT_TRUE( complete );
    EXPECT_EQ( 1, GalSingleton.fb_initialized );
    const gal_singleton_t &g = GalSingleton;
    GLint binding = -1;
    glGetIntegerv( GL_FRAMEBUFFER_BINDING, &binding );
    EXPECT_EQ( 0, binding );

    // Scene colour is RGB, scene depth is 24-bit, and water colour is two 32-bit floats. Base and
    // max level are both 0, so each single level is complete without mipmaps.
    const TextureFormat formats[] = { { "scene colour", g.scene_color_texture, GL_RGB },
                                      { "scene depth", g.scene_depth_texture, GL_DEPTH_COMPONENT24 },
                                      { "water colour", g.water_color_texture, GL_RG32F } };
    for ( const TextureFormat &f : formats ) {
        SCOPED_TRACE( f.name );
        glBindTexture( GL_TEXTURE_2D, f.texture );
        GLint value = 0;
        glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &value );
        EXPECT_EQ( f.internal_format, value );
        glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &value );
        EXPECT_EQ( 1200, value );
        glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &value );
        EXPECT_EQ( 675, value );
        glGetTexParameteriv( GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &value );
        EXPECT_EQ( 0, value );
        glGetTexParameteriv( GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &value );
        EXPECT_EQ( 0, value );
    }
    glBindTexture( GL_TEXTURE_2D, 0 );

    struct Target {
        const char *name;
        GLuint fb;
        GLuint colour;
        GLuint depth;  // 0: none attached
    };
    // The water target has colour only, so its depth attachment type must read GL_NONE.
    const Target targets[] = { { "scene", g.scene_fb, g.scene_color_texture, g.scene_depth_texture },
                               { "water", g.water_fb, g.water_color_texture, 0 } };
    for ( const Target &t : targets ) {
        SCOPED_TRACE( t.name );
        glBindFramebuffer( GL_FRAMEBUFFER, t.fb );
        EXPECT_EQ( (GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus( GL_FRAMEBUFFER ) );
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv( GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &value );
        EXPECT_EQ( (GLint)t.colour, value );
        glGetFramebufferAttachmentParameteriv( GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &value );
        EXPECT_EQ( t.depth != 0 ? GL_TEXTURE : GL_NONE, value );
        if ( t.depth != 0 ) {
            glGetFramebufferAttachmentParameteriv( GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &value );
            EXPECT_EQ( (GLint)t.depth, value );
        }
        glGetIntegerv( GL_DRAW_BUFFER0, &value );
        // Both targets draw into colour attachment 0.
        EXPECT_EQ( GL_COLOR_ATTACHMENT0, value );
    }

    // The water target keeps what the water pass clears it to.
    struct Clear {
        float red, green;
    };
    // RG32F stores floats, so the cleared values read back exactly. Two clears with different red
    // values show that the red channel follows the clear.
    for ( const Clear &c : { Clear{ 1.0f, 1.0f }, Clear{ 0.0f, 1.0f } } ) {
        glBindFramebuffer( GL_FRAMEBUFFER, g.water_fb );
        glViewport( 0, 0, 1200, 675 );
        glClearColor( c.red, c.green, 0.0f, 1.0f );
        glClear( GL_COLOR_BUFFER_BIT );
        float pixel[ 2 ] = { -1.0f, -1.0f };
        glReadPixels( 600, 300, 1, 1, GL_RG, GL_FLOAT, pixel );
        EXPECT_EQ( c.red, pixel[ 0 ] );
        EXPECT_EQ( c.green, pixel[ 1 ] );
    }
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );

    // The full-screen pair of triangles.
    glBindVertexArray( g.fullscreen_vertex_array );
    // Attribute 0 is a vec2 of floats: 2 x 4 = 8 bytes of stride. Six vertices x 8 bytes gives the
    // 48-byte buffer.
    GLint value = 0;
    glGetVertexAttribiv( 0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value );
    EXPECT_EQ( GL_TRUE, value );
    glGetVertexAttribiv( 0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value );
    EXPECT_EQ( 2, value );
    glGetVertexAttribiv( 0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value );
    EXPECT_EQ( 8, value );
    glGetVertexAttribiv( 0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value );
    EXPECT_EQ( (GLint)g.fullscreen_buffer, value );
    glBindVertexArray( 0 );
    glBindBuffer( GL_ARRAY_BUFFER, g.fullscreen_buffer );
    glGetBufferParameteriv( GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &value );
    EXPECT_EQ( 48, value );
    glGetBufferParameteriv( GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &value );
    EXPECT_EQ( GL_STATIC_DRAW, value );
    float corners[ 12 ] = {};
    glGetBufferSubData( GL_ARRAY_BUFFER, 0, sizeof( corners ), corners );
    glBindBuffer( GL_ARRAY_BUFFER, 0 );
    // Two triangles, (-1,-1) (1,-1) (-1,1) and (-1,1) (1,-1) (1,1), which together cover all of
    // clip space.
    const std::vector<float> expected = { -1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1 };
    EXPECT_EQ( expected, std::vector<float>( corners, corners + 12 ) );

    // Without the flag the destruction leaves the objects alone.
    GalSingleton.fb_initialized = 0;
    // With the flag cleared, destruction is skipped, so the objects must still exist.
    FrameBuffersDestroy();
    EXPECT_TRUE( glIsFramebuffer( g.scene_fb ) );
    EXPECT_TRUE( glIsTexture( g.water_color_texture ) );
    // Sets the flag back, so the next call really destroys.
    GalSingleton.fb_initialized = 1;

    // The names are copied before destruction, so they can be checked afterwards.
    const GLuint framebuffers[ 2 ] = { g.scene_fb, g.water_fb };
    const GLuint textures[ 3 ] = { g.scene_color_texture, g.scene_depth_texture, g.water_color_texture };
    const GLuint vertex_array = g.fullscreen_vertex_array, buffer = g.fullscreen_buffer;
    FrameBuffersDestroy();
    EXPECT_EQ( 0, GalSingleton.fb_initialized );
    for ( GLuint fb : framebuffers ) {
        EXPECT_FALSE( glIsFramebuffer( fb ) );
    }
    for ( GLuint texture : textures ) {
        EXPECT_FALSE( glIsTexture( texture ) );
    }
    EXPECT_FALSE( glIsVertexArray( vertex_array ) );
    EXPECT_FALSE( glIsBuffer( buffer ) );
    FrameBuffersDestroy();  // a second time: nothing left to do
}

TEST_F( ShaderTest, AnIncompleteSetLeavesNothingBehind ) {
    // A width one above GL_MAX_TEXTURE_SIZE makes texture allocation fail with a GL error. The
    // call still returns SUCCESS, but reports the set as incomplete.
    GLint largest = 0;
    glGetIntegerv( GL_MAX_TEXTURE_SIZE, &largest );
    bool complete = true;
    ASSERT_EQ( SUCCESS, FrameBuffersCreate( largest + 1, 1, &complete ) );
    // Taking the errors here also empties GL's queue, so the error check in TearDown starts clean.
    EXPECT_FALSE( TakeGlErrors().empty() ) << "GL took a texture beyond its limit";
    EXPECT_FALSE( complete );
    EXPECT_EQ( 0, GalSingleton.fb_initialized );
    // The scene frame buffer name stays non-zero even though its object is gone. The water target
    // was never made, so its name is 0.
    EXPECT_NE( 0u, GalSingleton.scene_fb );
    EXPECT_FALSE( glIsFramebuffer( GalSingleton.scene_fb ) );
    EXPECT_FALSE( glIsTexture( GalSingleton.scene_color_texture ) );
    EXPECT_FALSE( glIsTexture( GalSingleton.scene_depth_texture ) );
    EXPECT_EQ( 0u, GalSingleton.water_fb );
    // And the next creation at a sound size works.
    ASSERT_EQ( SUCCESS, FrameBuffersCreate( 64, 32, &complete ) );
    // A failed creation leaves nothing behind that blocks the next one.
    EXPECT_TRUE( complete );
}

// --- The two rules of the shader files ----------------------------------------

struct Rgb {
    int r, g, b;
};

// The pixel of the bound read frame buffer, as bytes.
Rgb ReadPixel( int x, int y ) {
    // Pack alignment 1 lets one RGBA pixel be read into this 4-byte array. The alpha byte is
    // dropped.
    uint8_t pixel[ 4 ] = {};
    glPixelStorei( GL_PACK_ALIGNMENT, 1 );
    glReadPixels( x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel );
    return { pixel[ 0 ], pixel[ 1 ], pixel[ 2 ] };
}

// Allows 1 either way for rounding a float colour to a byte.
void ExpectPixel( const Rgb &expected, const Rgb &actual ) {
    EXPECT_NEAR( expected.r, actual.r, 1 );
    EXPECT_NEAR( expected.g, actual.g, 1 );
    EXPECT_NEAR( expected.b, actual.b, 1 );
}

// One draw of the standard program: the uniforms to set and the byte colour expected back.
struct StandardCase {
    const char *name;
    float ambient[ 3 ];
    float saturation;
    float fog[ 2 ];
    float camera[ 3 ];
    Rgb expected;
};

TEST_F( ShaderTest, StandardGivesTextureTimesVertexColourUnderNeutralSettings ) {
    WorkingDirectory here( TestSourceDir() );
    TestText error;
    ASSERT_EQ( SUCCESS, GalpProgramsCreate( &error ) );
    ASSERT_EQ( "", error.str() );

    // A 4 x 4 target of 8-bit RGB, the scene's own format.
    GLuint fb = 0, colour = 0;
    bool complete = false;
    // Builds a 4 x 4 colour-only target, with no depth texture.
    FrameBufferCreate( &fb, 4, 4, &colour, nullptr, false, &complete );
    ASSERT_TRUE( complete );
    glViewport( 0, 0, 4, 4 );

    // Texture (0.8, 0.4, 0.2), one level.
    GLuint texture = 0;
    // Byte values 204, 102 and 51 over 255 give 0.8, 0.4 and 0.2.
    const uint8_t texel[ 4 ] = { 204, 102, 51, 255 };
    glGenTextures( 1, &texture );
    glActiveTexture( GL_TEXTURE0 );
    glBindTexture( GL_TEXTURE_2D, texture );
    glTexImage2D( GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel );
    // With max level 0 the single level is complete, even though the sampler minifies with
    // mipmaps.
    glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0 );

    // Two triangles over the target, vertex colour (0.5, 1, 0.75, 1).
    const float v[ 6 ][ 9 ] = { { -1, -1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f }, { 1, -1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f },
                                { -1, 1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f },  { -1, 1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f },
                                { 1, -1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f },  { 1, 1, 0, 0.5f, 1, 0.75f, 1, 0.5f, 0.5f } };
    // Each vertex is 9 floats, 36 bytes: position 3 floats at offset 0, colour 4 at offset 12,
    // texture coordinates 2 at offset 28.
    GLuint vertex_array = 0, buffer = 0;
    glGenVertexArrays( 1, &vertex_array );
    glBindVertexArray( vertex_array );
    glGenBuffers( 1, &buffer );
    glBindBuffer( GL_ARRAY_BUFFER, buffer );
    glBufferData( GL_ARRAY_BUFFER, sizeof( v ), v, GL_STATIC_DRAW );
    for ( GLuint a = 0; a < 3; a++ ) {
        glEnableVertexAttribArray( a );
    }
    glVertexAttribPointer( 0, 3, GL_FLOAT, GL_FALSE, 36, (const void *)0 );
    glVertexAttribPointer( 1, 4, GL_FLOAT, GL_FALSE, 36, (const void *)12 );
    glVertexAttribPointer( 2, 2, GL_FLOAT, GL_FALSE, 36, (const void *)28 );

    // Identity matrices, phase 0.
    float block[ 17 ] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0 };
    // 17 floats are 68 bytes: the matrix fills the first 64 and phase sits at offset 64, matching
    // the block layout checked earlier.
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    glBufferSubData( GL_UNIFORM_BUFFER, 0, sizeof( block ), block );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );

    // 0.8 x 0.5, 0.4 x 1, 0.2 x 0.75 = (0.4, 0.4, 0.15) = bytes (102, 102, 38).
    const StandardCase cases[] = {
        { "white ambient, saturation 1, fog beyond: texture x colour", { 1, 1, 1 }, 1.0f, { 1000, 2000 }, { 0, 0, 0 },
          { 102, 102, 38 } },
        { "half ambient halves it", { 0.5f, 0.5f, 0.5f }, 1.0f, { 1000, 2000 }, { 0, 0, 0 }, { 51, 51, 19 } },
        { "saturation 0 is the grey of it (0.299, 0.587, 0.114)", { 1, 1, 1 }, 0.0f, { 1000, 2000 }, { 0, 0, 0 },
          { 95, 95, 95 } },
        { "deep in the fog: the sky's colour", { 1, 1, 1 }, 1.0f, { 0, 0.5f }, { 0, 0, -100 }, { 0, 255, 0 } },
    };
    const gal_singleton_t &g = GalSingleton;
    const float identity[ 16 ] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    // Four vec4 sky colours, all opaque green, so any mix of them is green too.
    const float sky[ 16 ] = { 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1 };
    for ( const StandardCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // bound_shader is kept in step with glUseProgram, and both are cleared after the draw.
        GalSingleton.bound_shader = PROGRAM_STD;
        glUseProgram( MARRAY_AT( &g.programs, uint32_t, PROGRAM_STD ) );
        glUniformMatrix4fv( g.std_model_to_camera_matrix, 1, GL_FALSE, identity );
        glUniform3fv( g.std_camera_position, 1, c.camera );
        glUniform4fv( g.std_sky_colors, 4, sky );
        glUniform2fv( g.std_fog_distance, 1, c.fog );
        glUniform3fv( g.std_ambient_color, 1, c.ambient );
        glUniform1f( g.std_saturation, c.saturation );
        // Clears to magenta, so a pixel the triangles missed cannot match any expected colour.
        glClearColor( 1, 0, 1, 1 );
        glClear( GL_COLOR_BUFFER_BIT );
        Draw( 6 );
        // (1, 2) lies inside the 4 x 4 target.
        ExpectPixel( c.expected, ReadPixel( 1, 2 ) );
        GalSingleton.bound_shader = -1;
        glUseProgram( 0 );
    }
    // The test made these objects itself, so it deletes them here; TearDown releases only the
    // build's own objects.
    glBindVertexArray( 0 );
    glBindBuffer( GL_ARRAY_BUFFER, 0 );
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glBindTexture( GL_TEXTURE_2D, 0 );
    glDeleteBuffers( 1, &buffer );
    glDeleteVertexArrays( 1, &vertex_array );
    glDeleteTextures( 1, &texture );
    glDeleteTextures( 1, &colour );
    glDeleteFramebuffers( 1, &fb );
}

TEST_F( ShaderTest, CompositeShowsTheSceneUnchangedWhereTheEyeIsOutOfWater ) {
    WorkingDirectory here( TestSourceDir() );
    TestText error;
    ASSERT_EQ( SUCCESS, GalpProgramsCreate( &error ) );
    ASSERT_EQ( "", error.str() );
    bool complete = false;
    ASSERT_EQ( SUCCESS, FrameBuffersCreate( 1200, 675, &complete ) );
    ASSERT_TRUE( complete );
    const gal_singleton_t &g = GalSingleton;

    // A separate output target means the composite never draws into the scene textures it reads.
    GLuint out_fb = 0, out_colour = 0;
    FrameBufferCreate( &out_fb, 1200, 675, &out_colour, nullptr, false, &complete );
    ASSERT_TRUE( complete );
    glViewport( 0, 0, 1200, 675 );

    struct CompositeCase {
        const char *name;
        float water_red;  // what the water target was cleared to
        bool unchanged;
    };
    // Clearing the water target with red 1 stands for an eye out of water; red 0 stands for an eye
    // in water.
    const CompositeCase cases[] = { { "eye out of water, no surface: the scene as it is", 1.0f, true },
                                    { "eye in water: tinted", 0.0f, false } };
    for ( const CompositeCase &c : cases ) {
        SCOPED_TRACE( c.name );
        // The scene: (0.2, 0.6, 0.8) = bytes (51, 153, 204), half-way deep.
        glBindFramebuffer( GL_FRAMEBUFFER, g.scene_fb );
        glClearColor( 0.2f, 0.6f, 0.8f, 1.0f );
        // Clears depth to half way, then restores the clear depth to 1.0, so later depth clears
        // are unaffected.
        glClearDepth( 0.5 );
        glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
        glClearDepth( 1.0 );
        glBindFramebuffer( GL_FRAMEBUFFER, g.water_fb );
        glClearColor( c.water_red, 1.0f, 0.0f, 1.0f );
        glClear( GL_COLOR_BUFFER_BIT );

        glBindFramebuffer( GL_FRAMEBUFFER, out_fb );
        glClearColor( 0, 0, 0, 1 );
        glClear( GL_COLOR_BUFFER_BIT );
        // Binds the composite's source textures. The cleanup below unbinds units 3, 2 and 0.
        FrameBuffersBindCompositeSources();
        GalSingleton.bound_shader = PROGRAM_FULL_SCREEN;
        glUseProgram( MARRAY_AT( &g.programs, uint32_t, PROGRAM_FULL_SCREEN ) );
        glBindVertexArray( g.fullscreen_vertex_array );
        Draw( 6 );
        glBindVertexArray( 0 );
        GalSingleton.bound_shader = -1;
        glUseProgram( 0 );

        // Rgb is reused here as an (x, y) pair. The three points are the centre and two opposite
        // corners.
        for ( const Rgb &at : { Rgb{ 600, 300, 0 }, Rgb{ 1, 1, 0 }, Rgb{ 1198, 673, 0 } } ) {
            const Rgb pixel = ReadPixel( at.r, at.g );
            if ( c.unchanged ) {
                EXPECT_EQ( 51, pixel.r );
                EXPECT_EQ( 153, pixel.g );
                EXPECT_EQ( 204, pixel.b );
            } else {
                // The margin of 4 is well beyond byte rounding, so only a real tint passes.
                EXPECT_LT( pixel.r, 51 - 4 ) << "no water tint";
                EXPECT_LT( pixel.b, 204 - 4 ) << "no water tint";
            }
        }
    }
    // Unbinds the three units the sources used, leaving no texture bound to them.
    for ( GLenum unit : { GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE0 } ) {
        glActiveTexture( unit );
        glBindTexture( GL_TEXTURE_2D, 0 );
    }
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    // The output target is the test's own, so it is deleted here; the scene and water targets go
    // in TearDown.
    glDeleteTextures( 1, &out_colour );
    glDeleteFramebuffers( 1, &out_fb );
}

}  // namespace
