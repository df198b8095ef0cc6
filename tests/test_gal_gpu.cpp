// Geometry containers and the graphics layer's state on a real OpenGL context:
// the vertex array and buffers of a container, the commit that puts its parts
// back to back, the draw calls per 16-bit block, the pixels they give through
// the standard program, the matrices and frame buffers of a resolution, and
// the composite of the scene through the full-screen pair.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "c_client_world.h"
#include "c_frame_buffer.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "test_gal_layer_support.h"
#include "test_gal_support.h"
#include "test_gl_support.h"
#include "test_support.h"

namespace {

// The window has the composite's size, so its corners can be read back.
[[maybe_unused]] const bool window_sized = ( gl_window_width = 1200, gl_window_height = 675, true );

// --- Recording the draw calls ---------------------------------------------------------

struct DrawCall {
    GLsizei count;
    // The indices pointer of glDrawElementsBaseVertex taken as a number; with an element buffer
    // bound it is a byte offset into it, so 12 means the seventh 2-byte index.
    uintptr_t byte_offset;
    GLint base_vertex;
    // Comparing all three fields lets EXPECT_EQ compare whole vectors of recorded calls.
    bool operator==( const DrawCall &o ) const {
        return count == o.count && byte_offset == o.byte_offset && base_vertex == o.base_vertex;
    }
};

// Lets gtest print a failing call as {count, offset, base}.
std::ostream &operator<<( std::ostream &out, const DrawCall &c ) {
    return out << "{" << c.count << ", " << c.byte_offset << ", " << c.base_vertex << "}";
}

// Kept global because RecordDraw has to fit GLEW's plain function pointer and cannot carry state
// of its own.
std::vector<DrawCall> draw_calls;
// The GLEW entry that was there before the recorder; RecordDraw forwards to it, so the pixels
// still appear.
PFNGLDRAWELEMENTSBASEVERTEXPROC real_draw = nullptr;

// Has the signature of PFNGLDRAWELEMENTSBASEVERTEXPROC, so it can sit in GLEW's pointer. It
// records the call first and then passes every argument on unchanged.
void GLAPIENTRY RecordDraw( GLenum mode, GLsizei count, GLenum type, const void *indices, GLint base_vertex ) {
    draw_calls.push_back( { count, (uintptr_t)indices, base_vertex } );
    real_draw( mode, count, type, indices, base_vertex );
}

// Every indexed draw made while it lives lands in draw_calls, then in GL.
struct DrawRecorder {
    // Clearing first drops any calls left over from an earlier recorder in the same case.
    DrawRecorder() {
        draw_calls.clear();
        // The real entry has to be saved before the pointer is overwritten. Otherwise the
        // destructor would restore RecordDraw, and RecordDraw would call itself.
        real_draw = __glewDrawElementsBaseVertex;
        // GLEW's glDrawElementsBaseVertex name resolves through this pointer, so any code that
        // draws through it lands in RecordDraw.
        __glewDrawElementsBaseVertex = RecordDraw;
    }
    // Puts the saved entry back, so draws made after this scope go straight to GL.
    ~DrawRecorder() { __glewDrawElementsBaseVertex = real_draw; }
};

// The layer as graphics creation leaves it, for this program's cases.
class GalGpuTest : public GalLayerTest {};

// Reads the whole buffer back, sized by GL_BUFFER_SIZE. A buffer of size 0 skips the read and
// yields an empty vector. The target is left bound to 0, not to whatever was bound before.
std::vector<uint8_t> BufferBytes( GLenum target, GLuint buffer ) {
    GLint size = 0;
    glBindBuffer( target, buffer );
    glGetBufferParameteriv( target, GL_BUFFER_SIZE, &size );
    std::vector<uint8_t> bytes( (size_t)size );
    if ( size > 0 ) {
        glGetBufferSubData( target, 0, size, bytes.data() );
    }
    glBindBuffer( target, 0 );
    return bytes;
}

// The CPU bytes an MArray holds: nb_elements times element_size. That is 4 bytes per float for
// vertices and 2 per index.
std::vector<uint8_t> ArrayBytes( const MArray *array ) {
    const uint8_t *p = (const uint8_t *)array->elements;
    return std::vector<uint8_t>( p, p + (size_t)array->nb_elements * array->element_size );
}

// --- Vertex array, commit, draw calls ----------------------------------------------------

TEST_F( GalGpuTest, PartsAreCommittedBackToBackAndDrawnFromTheirOwnOffsets ) {
    REQUIRE_GL_CONTEXT();
    const int32_t red = SolidTexture( 255, 0, 0 );
    const int32_t green = SolidTexture( 0, 255, 0 );
    // A texture without a live GL texture: its part is empty and never bound.
    int32_t gone = -1;
    // The slot is never filled by TextureManagerAdd2 and is not pushed into the fixture's list, so
    // it has no GL texture and TearDown does not remove it.
    ASSERT_EQ( SUCCESS, TextureManagerAddSlot( &GalSingleton.texture_manager, &gone ) );
    TestToc toc;
    GalTocAllocateResources( &toc, true );
    EXPECT_EQ( 1, toc.toc.has_gpu_resources );
    GLint bound = -1;
    // Binding 0 is expected after allocation, so the container's vertex array cannot leak into
    // later drawing.
    glGetIntegerv( GL_VERTEX_ARRAY_BINDING, &bound );
    EXPECT_EQ( 0, bound ) << "allocating leaves no vertex array bound";
    // Parts of 4 and 8 vertices (one and two quads), an empty one between.
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, red ) );
    // x from -1 to 0 and y from -1 to 1 with brightness 1: the left half of clip space, pixels 0
    // to 31 of the 64-wide target.
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, -1, 0, -1, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    // Choosing gone and then green with nothing added in between leaves part 1 empty. Green
    // becomes part 2.
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, gone ) );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, green ) );
    // x from 0 to 0.5 and from 0.5 to 1 map to pixels 32 to 47 and 48 to 63, hence the reads at 40
    // and 56.
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 0.5f, -1, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0.5f, 1, -1, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );

    GalCommitTocData( &toc );
    // 4 + 8 vertices, each of 9 floats of 4 bytes: 12 * 36 = 432.
    EXPECT_EQ( 432, toc.toc.committed_vertex_bytes ) << "12 vertices of 36 bytes";
    // Each quad has 6 indices: (1 + 2) * 6 = 18 indices of 2 bytes.
    EXPECT_EQ( 36, toc.toc.committed_index_bytes ) << "18 indices of 2 bytes";
    // This is the only committed container, so the layer's totals equal its bytes.
    EXPECT_EQ( 432, GalSingleton.gpu_vertex_bytes );
    EXPECT_EQ( 36, GalSingleton.gpu_index_bytes );
    std::vector<uint8_t> vertices = ArrayBytes( &toc.Part( 0 )->vertices );
    std::vector<uint8_t> more = ArrayBytes( &toc.Part( 2 )->vertices );
    vertices.insert( vertices.end(), more.begin(), more.end() );
    // Part 0's vertices followed directly by part 2's: the empty part adds no bytes between them.
    EXPECT_EQ( vertices, BufferBytes( GL_ARRAY_BUFFER, toc.toc.vertex_buffer_id ) );
    std::vector<uint8_t> indices = ArrayBytes( &toc.Part( 0 )->indices );
    more = ArrayBytes( &toc.Part( 2 )->indices );
    indices.insert( indices.end(), more.begin(), more.end() );
    // Part 2's indices still count from 0 within that part. The base vertex of its draw call makes
    // up for the 4 vertices in front of it.
    EXPECT_EQ( indices, BufferBytes( GL_ELEMENT_ARRAY_BUFFER, toc.toc.index_buffer_id ) )
        << "indices are uploaded as they stand";

    // An unchanged commit changes no total; one part fewer takes its bytes off.
    GalCommitTocData( &toc );
    // Still 432 after the second commit, so a commit replaces the container's earlier contribution
    // to the totals rather than adding to it.
    EXPECT_EQ( 432, GalSingleton.gpu_vertex_bytes );
    EXPECT_EQ( 36, GalSingleton.gpu_index_bytes );

    OffscreenTarget target( 64, 64 );
    glClearColor( 0, 0, 0, 1 );
    glClear( GL_COLOR_BUFFER_BIT );
    // Identity matrices make the quad corners clip-space positions, and white light leaves the
    // texture colour unchanged.
    BindStandardProgramNeutrally();
    {
        DrawRecorder recorder;
        {
            GlDrawGuard guard;
            GalRenderToc( &toc, identity_matrix );
        }
        // Part 0 gives 6 indices at offset 0, base 0. Part 2 gives 12 indices at byte 6 * 2 = 12,
        // base 4, the vertex count of part 0. The empty part makes no call.
        EXPECT_EQ( ( std::vector<DrawCall>{ { 6, 0, 0 }, { 12, 12, 4 } } ), draw_calls );
    }
    UnbindProgram();
    glGetIntegerv( GL_VERTEX_ARRAY_BINDING, &bound );
    EXPECT_EQ( 0, bound ) << "drawing leaves no vertex array bound";
    EXPECT_RGB_NEAR( ReadPixel( 16, 32 ), 255, 0, 0, "the first part at the left" );
    EXPECT_RGB_NEAR( ReadPixel( 40, 32 ), 0, 255, 0, "the part after the empty one at its own place" );
    EXPECT_RGB_NEAR( ReadPixel( 56, 32 ), 0, 255, 0, "its second quad too" );

    // Emptied and refilled smaller: the totals drop by the difference.
    GalTocEmpty( &toc );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, red ) );
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, -1, 0, -1, 1, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    GalCommitTocData( &toc );
    // One quad: 4 * 36 = 144 vertex bytes and 6 * 2 = 12 index bytes, down from 432 and 36.
    EXPECT_EQ( 144, GalSingleton.gpu_vertex_bytes );
    EXPECT_EQ( 12, GalSingleton.gpu_index_bytes );

    GalTocReleaseResources( &toc );
    // Release clears the container's flags and committed counts. The layer's totals stay at 144.
    EXPECT_EQ( 0, toc.toc.has_gpu_resources );
    EXPECT_EQ( 0, toc.toc.committed_vertex_bytes );
    EXPECT_EQ( 144, GalSingleton.gpu_vertex_bytes ) << "a release leaves the totals";
    GalAssertNoError();
}

// With no parts, the commit uploads 0 bytes, so the buffer reads back empty and rendering records
// no draw call.
TEST_F( GalGpuTest, AContainerWithoutPartsCommitsNothingAndDrawsNothing ) {
    REQUIRE_GL_CONTEXT();
    TestToc toc;
    GalTocAllocateResources( &toc, true );
    GalCommitTocData( &toc );
    EXPECT_EQ( 0, toc.toc.committed_vertex_bytes );
    EXPECT_EQ( 0u, BufferBytes( GL_ARRAY_BUFFER, toc.toc.vertex_buffer_id ).size() );
    OffscreenTarget target( 8, 8 );
    BindStandardProgramNeutrally();
    {
        DrawRecorder recorder;
        {
            GlDrawGuard guard;
            GalRenderToc( &toc, identity_matrix );
        }
        EXPECT_TRUE( draw_calls.empty() );
    }
    UnbindProgram();
    GalTocReleaseResources( &toc );
    GalAssertNoError();
}

TEST_F( GalGpuTest, TheSolidTextureTimesTheBrightness ) {
    REQUIRE_GL_CONTEXT();
    const int32_t texture = SolidTexture( 200, 100, 50 );
    TestToc toc;
    GalTocAllocateResources( &toc, true );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, texture ) );
    // The quad covers all of clip space, so no pixel of the blue clear remains. The seventh
    // argument, 0.5, is the brightness.
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, -1, 1, -1, 1, 0, 0, 0.5f, 1, 0, 1, 0, 1 ) );
    GalCommitTocData( &toc );
    OffscreenTarget target( 64, 64 );
    glClearColor( 0, 0, 1, 1 );
    glClear( GL_COLOR_BUFFER_BIT );
    BindStandardProgramNeutrally();
    {
        GlDrawGuard guard;
        GalRenderToc( &toc, identity_matrix );
    }
    UnbindProgram();
    // Each channel is halved: 200 * 0.5 = 100, 100 * 0.5 = 50, 50 * 0.5 = 25.
    EXPECT_RGB_NEAR( ReadPixel( 32, 32 ), 100, 50, 25, "brightness 0.5 of (200, 100, 50)" );
    EXPECT_RGB_NEAR( ReadPixel( 1, 62 ), 100, 50, 25, "the whole quad" );
    GalTocReleaseResources( &toc );
    GalAssertNoError();
}

TEST_F( GalGpuTest, TheLastQuadOfASecondBlockShowsWhereItWasPut ) {
    REQUIRE_GL_CONTEXT();
    const int32_t texture = SolidTexture( 255, 255, 255 );
    TestToc toc;
    GalTocAllocateResources( &toc, true );
    ASSERT_EQ( SUCCESS, GalSetCurrentTexture2( &toc, texture ) );
    // 16384 quads off the screen fill the first block to 65536 vertices.
    for ( int32_t q = 0; q < 16384; q++ ) {
        // x and y from 3 to 4 lie outside clip space (-1 to 1), so these quads reach no pixel.
        ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 3, 4, 3, 4, 0, 0, 1, 1, 0, 1, 0, 1 ) );
    }
    // The upper right quarter, grey 0.25.
    ASSERT_EQ( SUCCESS, GalAddQuadTxt( &toc, 0, 1, 0, 1, 0, 0, 0.25f, 1, 0, 1, 0, 1 ) );
    // 16385 quads * 4 = 65540 vertices. The last quad cannot fit behind 65536, so it opens a block
    // with base 65536.
    ASSERT_EQ( 65540, TptVertexCount( toc.Part( 0 ) ) );
    ASSERT_EQ( std::vector<int32_t>{ 65536 }, Int32s( &toc.Part( 0 )->block_base_vertices ) );
    GalCommitTocData( &toc );
    OffscreenTarget target( 64, 64 );
    glClearColor( 0, 0, 0, 1 );
    glClear( GL_COLOR_BUFFER_BIT );
    BindStandardProgramNeutrally();
    {
        DrawRecorder recorder;
        {
            GlDrawGuard guard;
            GalRenderToc( &toc, identity_matrix );
        }
        // The first block has 16384 * 6 = 98304 indices from offset 0. The second has 6 indices at
        // byte 98304 * 2 = 196608, with base vertex 65536.
        EXPECT_EQ( ( std::vector<DrawCall>{ { 98304, 0, 0 }, { 6, 196608, 65536 } } ), draw_calls );
    }
    UnbindProgram();
    // Brightness 0.25 of 255 is 63.75, which the pixel rounds to 64. The quad spans pixels 32 to
    // 63 on both axes.
    EXPECT_RGB_NEAR( ReadPixel( 48, 48 ), 64, 64, 64, "the last quad in the upper right quarter" );
    EXPECT_RGB_NEAR( ReadPixel( 16, 16 ), 0, 0, 0, "nothing elsewhere" );
    GalTocReleaseResources( &toc );
    GalAssertNoError();
}

// --- Matrices, frame buffers, viewport --------------------------------------------------

TEST_F( GalGpuTest, AResolutionGivesItsMatricesFrameBuffersAndViewport ) {
    REQUIRE_GL_CONTEXT();
    struct case_t {
        const char *fault;
        int32_t width, height, fov;
        float focal_length, projection_0, projection_5, raster_0, raster_5;
    };
    // For fov 70 the focal length is 1 / tan( 35 degrees ). Projection element 0 is the focal
    // length times height / width, and the raster elements are 2 / width and 2 / height.
    const case_t cases[] = {
        { "fov 70", 1200, 675, 70, 1.4281480f, 1.4281480f * 675.0f / 1200.0f, 1.4281480f, 2.0f / 1200.0f,
          2.0f / 675.0f },
        { "fov 90 at 1600 x 900", 1600, 900, 90, 1.0f, 0.5625f, 1.0f, 0.00125f, 0.0022222f },
    };
    for ( const case_t &c : cases ) {
        SCOPED_TRACE( c.fault );
        bool ok = false;
        // The cases run in order on one layer, so the second call finds frame buffers already made
        // at the first resolution.
        ASSERT_EQ( SUCCESS, GalCreateForResolution( c.width, c.height, c.fov, &ok ) );
        EXPECT_TRUE( ok );
        EXPECT_TRUE( GalSingleton.fb_initialized );
        EXPECT_EQ( c.width, GalSingleton.width );
        EXPECT_EQ( (float)c.fov, GalSingleton.field_of_view );
        EXPECT_NEAR( c.focal_length, GalSingleton.focal_length, 1e-6f );
        EXPECT_NEAR( c.projection_0, GalSingleton.projection_matrix[ 0 ], 1e-6f );
        EXPECT_NEAR( c.projection_5, GalSingleton.projection_matrix[ 5 ], 1e-6f );
        EXPECT_NEAR( c.raster_0, GalSingleton.raster_matrix[ 0 ], 1e-7f );
        EXPECT_NEAR( c.raster_5, GalSingleton.raster_matrix[ 5 ], 1e-7f );
        // These three elements match in both cases: they depend on neither the size nor the field
        // of view.
        EXPECT_EQ( -1.0000489f, GalSingleton.projection_matrix[ 10 ] );
        EXPECT_EQ( -1.0f, GalSingleton.projection_matrix[ 11 ] );
        EXPECT_EQ( -0.20000489f, GalSingleton.projection_matrix[ 14 ] );
        // The projection went into the shared buffer.
        float uploaded[ 16 ];
        glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
        // The first 64 bytes of the shared buffer, 16 floats, hold one whole matrix.
        glGetBufferSubData( GL_UNIFORM_BUFFER, 0, 64, uploaded );
        glBindBuffer( GL_UNIFORM_BUFFER, 0 );
        EXPECT_EQ( 0, memcmp( uploaded, GalSingleton.projection_matrix, 64 ) );
        GLint viewport[ 4 ];
        glGetIntegerv( GL_VIEWPORT, viewport );
        // The viewport covers the full resolution, such as 1600 by 900 in the second case.
        EXPECT_EQ( c.width, viewport[ 2 ] );
        EXPECT_EQ( c.height, viewport[ 3 ] );
        GLint width = 0;
        glBindTexture( GL_TEXTURE_2D, GalSingleton.scene_color_texture );
        glGetTexLevelParameteriv( GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width );
        glBindTexture( GL_TEXTURE_2D, 0 );
        // A width of 1600 in the second pass can only come from frame buffers made anew at that
        // size.
        EXPECT_EQ( c.width, width ) << "the second call made new frame buffers";
    }
    // The raster matrix goes in when 2D drawing asks for it.
    GalUploadGlobalMatrices();
    float uploaded[ 16 ];
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    glGetBufferSubData( GL_UNIFORM_BUFFER, 0, 64, uploaded );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    // The same 64 bytes now hold the raster matrix, so each upload replaces the matrix before it.
    EXPECT_EQ( 0, memcmp( uploaded, GalSingleton.raster_matrix, 64 ) );
    // Both swap settings are only called here; nothing of their effect is checked.
    GalSetSwapInterval( false );
    GalSetSwapInterval( true );
    GalAssertNoError();
}

TEST_F( GalGpuTest, BeforeTheLayerExistsAResolutionChangesNothing ) {
    REQUIRE_GL_CONTEXT();
    // The fixture left initialized at 1; at 0 the call must return success, set ok and leave the
    // layer as it is.
    GalSingleton.initialized = 0;
    GalSingleton.width = 7;
    bool ok = false;
    ASSERT_EQ( SUCCESS, GalCreateForResolution( 1600, 900, 90, &ok ) );
    EXPECT_TRUE( ok );
    // The width set just before, 7, survives, and no frame buffers were made.
    EXPECT_EQ( 7, GalSingleton.width );
    EXPECT_FALSE( GalSingleton.fb_initialized );
}

TEST_F( GalGpuTest, TheCompositeShowsTheSceneWhereNoWaterLies ) {
    REQUIRE_GL_CONTEXT();
    bool ok = false;
    ASSERT_EQ( SUCCESS, GalCreateForResolution( 1200, 675, 70, &ok ) );
    ASSERT_TRUE( ok );
    glBindFramebuffer( GL_FRAMEBUFFER, GalSingleton.scene_fb );
    // The scene gets a known colour and a depth of 1.
    glClearColor( 200.0f / 255.0f, 100.0f / 255.0f, 50.0f / 255.0f, 1.0f );
    glClearDepth( 1.0 );
    glClear( GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT );
    glBindFramebuffer( GL_FRAMEBUFFER, GalSingleton.water_fb );
    // The water buffer is yellow but has alpha 0; the case expects only the scene colour to come
    // through.
    glClearColor( 1.0f, 1.0f, 0.0f, 0.0f );
    glClear( GL_COLOR_BUFFER_BIT );
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glClearColor( 0, 0, 0, 1 );
    glClear( GL_COLOR_BUFFER_BIT );
    // With depth test and blending off, the full-screen draw writes its output straight into the
    // window.
    glDisable( GL_DEPTH_TEST );
    glDisable( GL_BLEND );
    // The program samples the scene colour on unit 0, the scene depth on unit 2 and the water
    // colour on unit 3.
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_FULL_SCREEN ) );
    glActiveTexture( GL_TEXTURE0 );
    glBindTexture( GL_TEXTURE_2D, GalSingleton.scene_color_texture );
    glActiveTexture( GL_TEXTURE2 );
    glBindTexture( GL_TEXTURE_2D, GalSingleton.scene_depth_texture );
    glActiveTexture( GL_TEXTURE3 );
    glBindTexture( GL_TEXTURE_2D, GalSingleton.water_color_texture );
    glBindVertexArray( GalSingleton.fullscreen_vertex_array );
    {
        GlDrawGuard guard;
        // Six vertices make the two triangles that cover the screen.
        glDrawArrays( GL_TRIANGLES, 0, 6 );
    }
    glBindVertexArray( 0 );
    glUseProgram( 0 );
    // Units are unbound in reverse, so unit 0 is the active one afterwards.
    for ( GLenum unit : { GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE0 } ) {
        glActiveTexture( unit );
        glBindTexture( GL_TEXTURE_2D, 0 );
    }
    GalAssertNoError();
    // The four corners and the centre of the 1200 by 675 window set at the top of the file.
    const int32_t points[ 5 ][ 2 ] = { { 0, 0 }, { 1199, 0 }, { 0, 674 }, { 1199, 674 }, { 600, 337 } };
    for ( const auto &p : points ) {
        EXPECT_RGB_NEAR( ReadPixel( p[ 0 ], p[ 1 ] ), 200, 100, 50, "at " << p[ 0 ] << ", " << p[ 1 ] );
    }
}

// --- The world's containers across graphics lives ---------------------------------------

TEST_F( GalGpuTest, TheWorldsContainersGiveTheirGpuObjectsBackBeforeTheNextGraphics ) {
    REQUIRE_GL_CONTEXT();
    ClientWorldInit( &client_world );
    ClientWorldTocsCreate( &client_world );
    // Two graphics lives, as a change of video mode makes them: without the
    // release between them the second would ask for GPU objects twice.
    for ( int32_t life = 0; life < 2; life++ ) {
        SCOPED_TRACE( life );
        TestText error;
        ASSERT_EQ( SUCCESS, ClientWorldTocsAllocateResources( &client_world, &error ) );
        EXPECT_EQ( "", error.str() );
        EXPECT_EQ( 1, client_world.sky.has_gpu_resources );
        EXPECT_EQ( 1, client_world.mega_tocs[ 1 ][ 1 ].has_gpu_resources );
        EXPECT_EQ( 1, client_world.sky.valid_toc );
        // The sky has 24 vertices of 36 bytes, committed already during allocation.
        EXPECT_EQ( 24 * 36, client_world.sky.committed_vertex_bytes ) << "the sky box went up";
        // The sky has 36 indices of 2 bytes.
        EXPECT_EQ( 36 * 2, client_world.sky.committed_index_bytes );
        // The release must clear has_gpu_resources; otherwise the next pass's allocation would
        // meet the set flag.
        ClientWorldTocsReleaseResources( &client_world );
        EXPECT_EQ( 0, client_world.sky.has_gpu_resources );
        EXPECT_EQ( 0, client_world.mega_tocs[ 0 ][ 0 ].has_gpu_resources );
    }
    ClientWorldDestroy( &client_world );
    GalAssertNoError();
}

// --- Broken invariants -------------------------------------------------------------------

TEST_F( GalGpuTest, BrokenInvariantsAreFatal ) {
    REQUIRE_GL_CONTEXT();
    struct case_t {
        const char *fault;
        int32_t bound_shader;
        bool extra;
        const char *expression;
    };
    // Every case passes identity_matrix as extra data, since extra is true in each.
    const case_t render_cases[] = {
        { "no program bound", -1, true, "Expression: 0" },
        { "the full-screen program draws no container", PROGRAM_FULL_SCREEN, true, "Expression: 0" },
        { "the raster program takes no extra data", PROGRAM_RASTER, true, "extra_data == NULL" },
    };
    for ( const case_t &c : render_cases ) {
        SCOPED_TRACE( c.fault );
        EXPECT_DEATH(
            {
                TestToc toc;
                GalTocAllocateResources( &toc, true );
                GalSingleton.bound_shader = c.bound_shader;
                GalRenderToc( &toc, c.extra ? identity_matrix : nullptr );
            },
            c.expression );
    }
    // A commit with no GPU objects allocated dies.
    EXPECT_DEATH(
        {
            TestToc toc;
            GalCommitTocData( &toc );
        },
        "toc->has_gpu_resources" );
    // A second allocation on a container that already has GPU objects dies.
    EXPECT_DEATH(
        {
            TestToc toc;
            GalTocAllocateResources( &toc, true );
            GalTocAllocateResources( &toc, true );
        },
        "toc->has_gpu_resources == 0" );
    EXPECT_DEATH(
        {
            bool ok = false;
            GalCreateForResolution( 0, 600, 70, &ok );
        },
        "width > 0" );
    // The first call already made frame buffers, so making them again dies.
    EXPECT_DEATH(
        {
            bool ok = false;
            GalCreateForResolution( 800, 600, 70, &ok );
            FrameBuffersCreate( 800, 600, &ok );
        },
        "GalSingleton.fb_initialized" );
    // Unlike the empty part in the first case, this part holds a quad, so rendering binds its
    // texture, and that texture has no GL texture id.
    EXPECT_DEATH(
        {
            TestToc toc;
            GalTocAllocateResources( &toc, true );
            int32_t gone = -1;
            TextureManagerAddSlot( &GalSingleton.texture_manager, &gone );
            GalSetCurrentTexture2( &toc, gone );
            GalAddQuadTxt( &toc, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1 );
            GalCommitTocData( &toc );
            BindStandardProgramNeutrally();
            GalRenderToc( &toc, identity_matrix );
        },
        "managed_texture->valid_gl_texture_id" );
}

}  // namespace
