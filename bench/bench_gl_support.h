// An off-screen colour and depth target for the drawing benchmarks, so that
// what they measure does not wait on the window's buffer swap. Header-only,
// like bench_support.h.
#ifndef BENCH_GL_SUPPORT_H
#define BENCH_GL_SUPPORT_H

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "c_draw_entities.h"
#include "c_fonts_2d.h"
#include "c_gal.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_screen_ref.h"
#include "c_texture_manager.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "cs_mutex_array.h"
#include "cs_process.h"
#include "cs_threads.h"
#include "sys_window.h"

struct BenchOffscreenTarget {
    GLuint fb = 0;
    GLuint colour = 0;
    GLuint depth = 0;
};

// The benchmarks' windows take the platform's default handling of every
// message.
inline intptr_t BenchWindowProcedure( sys_window_t *window, uint32_t message, uint64_t wparam, int64_t lparam ) {
    return SysWindowDefaultProcedure( window, message, wparam, lparam );
}

// Opens the benchmark's window (its GL context) and readies the graphics
// layer and its program table; false with the reason when no window opens.
inline bool BenchWindowAndGalUp( int32_t width, int32_t height, sys_window_t **window, std::string *problem ) {
    char text[ 512 ] = { 0 };
    if ( SysWindowCreate( "bench", width, height, BenchWindowProcedure, nullptr, window, text, sizeof( text ) ) != 0 ) {
        *problem = std::string( "no window: " ) + text;
        return false;
    }
    GalInit();
    GalProgramsInit();
    return true;
}

// Makes and binds a width x height RGBA8 target with a 24-bit depth buffer,
// and sets the viewport to it.
inline BenchOffscreenTarget BenchOffscreenTargetBind( GLsizei width, GLsizei height ) {
    BenchOffscreenTarget target;
    glGenTextures( 1, &target.colour );
    glBindTexture( GL_TEXTURE_2D, target.colour );
    glTexImage2D( GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr );
    glGenTextures( 1, &target.depth );
    glBindTexture( GL_TEXTURE_2D, target.depth );
    glTexImage2D( GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr );
    glBindTexture( GL_TEXTURE_2D, 0 );
    glGenFramebuffers( 1, &target.fb );
    glBindFramebuffer( GL_FRAMEBUFFER, target.fb );
    glFramebufferTexture2D( GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.colour, 0 );
    glFramebufferTexture2D( GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, target.depth, 0 );
    glViewport( 0, 0, width, height );
    return target;
}

inline void BenchOffscreenTargetRelease( BenchOffscreenTarget *target ) {
    glBindFramebuffer( GL_FRAMEBUFFER, 0 );
    glDeleteFramebuffers( 1, &target->fb );
    glDeleteTextures( 1, &target->colour );
    glDeleteTextures( 1, &target->depth );
    *target = BenchOffscreenTarget{};
}

// The resource manifest and the texture manager over it, as the client has
// them, for a benchmark run from the repository root. False with the reason.
inline bool BenchManifestAndTexturesUp( std::string *problem ) {
    ManifestInit( &client.manifest );
    MString list;
    MStringInit( &list );
    MStringCopyChars( &list, "data\\manifest.txt" );
    const int32_t manifest = ManifestCreate( &client.manifest, &list );
    MStringDestroy( &list );
    if ( manifest != SUCCESS ) {
        *problem = "no manifest (run from the repository root)";
        return false;
    }
    TextureManagerInit( &GalSingleton.texture_manager );
    if ( TextureManagerCreate( &GalSingleton.texture_manager, &client.manifest ) != SUCCESS ) {
        *problem = "no texture manager";
        return false;
    }
    return true;
}

// An anchor's draw of a committed container: the program the caller bound,
// one texture bind per part and one draw per block.
inline void BenchBareDrawToc( const toc_t *toc ) {
    glBindVertexArray( toc->vertex_array_id );
    int32_t index_offset = 0;
    int32_t base_vertex = 0;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
        if ( tpt->vertices.nb_elements == 0 ) {
            continue;
        }
        glBindTexture( GL_TEXTURE_2D, TextureManagerSlot( &GalSingleton.texture_manager, tpt->texture_id )->gl_texture_id );
        const int32_t blocks = tpt->block_first_indices.nb_elements;
        for ( int32_t k = 0; k <= blocks; k++ ) {
            const int32_t first = k == 0 ? 0 : MARRAY_AT( &tpt->block_first_indices, int32_t, k - 1 );
            const int32_t base = k == 0 ? 0 : MARRAY_AT( &tpt->block_base_vertices, int32_t, k - 1 );
            const int32_t end = k == blocks ? tpt->indices.nb_elements : MARRAY_AT( &tpt->block_first_indices, int32_t, k );
            glDrawElementsBaseVertex( GL_TRIANGLES, end - first, GL_UNSIGNED_SHORT,
                                      (const void *)( (uintptr_t)2 * (uintptr_t)( index_offset + first ) ),
                                      base_vertex + base );
        }
        index_offset += tpt->indices.nb_elements;
        base_vertex += tpt->vertices.nb_elements / GAL_VERTEX_FLOATS;
    }
    glBindVertexArray( 0 );
}

// The interface pictures of the tests' harness: picture i a solid 64 x 64
// square of (3i + 2, 128, 64) with resource id 8000 + i, listed in order in
// client.textures_ui (which this creates). Needs the texture manager.
inline void BenchSolidInterfacePicturesUp( int32_t count ) {
    MArrayCreate( &client.textures_ui, (int32_t)sizeof( int32_t ), nullptr );
    std::vector<uint8_t> pixels( 64 * 64 * 4 );
    for ( int32_t i = 0; i < count; i++ ) {
        for ( int32_t p = 0; p < 64 * 64; p++ ) {
            pixels[ 4 * p ] = (uint8_t)( 3 * i + 2 );
            pixels[ 4 * p + 1 ] = 128;
            pixels[ 4 * p + 2 ] = 64;
            pixels[ 4 * p + 3 ] = 255;
        }
        int32_t id = -1;
        TextureManagerAddSlot( &GalSingleton.texture_manager, &id );
        TextureManagerAdd2( &GalSingleton.texture_manager, pixels.data(), 64, 64, id, 8000 + i );
        MArrayAppendInt32( &client.textures_ui, id );
    }
}

// The texture manager, the programs, the default samplers and the 2D
// matrices of a width x height window, on the current GL context; a failure
// ends the benchmark program with the reason.
inline void BenchInterfaceGraphicsUp( int32_t width, int32_t height ) {
    MString error;
    MStringInit( &error );
    TextureManagerInit( &GalSingleton.texture_manager );
    if ( TextureManagerCreate( &GalSingleton.texture_manager, nullptr ) != SUCCESS ||
         GalpProgramsCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
        fprintf( stderr, "graphics: %s\n", MStringText( &error ) );
        abort();
    }
    MStringDestroy( &error );
    ImageUnitsBindDefaultSamplers();
    GalMatricesReset();
    GalSetResolutionMatrices( width, height, 70 );
    GalUploadGlobalMatrices();
}

// Undoes BenchSolidInterfacePicturesUp and BenchInterfaceGraphicsUp.
inline void BenchInterfaceGraphicsDown( void ) {
    for ( int32_t i = 0; i < MArraySize( &client.textures_ui ); i++ ) {
        TextureManagerRemove( MARRAY_AT( &client.textures_ui, int32_t, i ) );
    }
    MArrayDestroy( &client.textures_ui );
    GalpProgramsRelease();
    TextureManagerDestroy( &GalSingleton.texture_manager );
}

// The client's 2D container and an anchor's container of the same kind,
// both with their GPU buffers.
inline void BenchInterfaceContainersUp( toc_t *anchor_buffers ) {
    GalTocSetUp( &client.toc_dynamic_2d );
    GalTocAllocateResources( &client.toc_dynamic_2d, true );
    GalTocSetUp( anchor_buffers );
    GalTocAllocateResources( anchor_buffers, true );
}

// One interface quad as an anchor redraws it: its texture and four vertices.
struct BenchRecordedQuad {
    int32_t texture_id;
    gal_vertex_t vertices[ 4 ];
};

// The anchor of the interface drawing benchmarks: per quad one upload of its
// vertices and indices into the buffers of `buffers` and one draw, the
// raster program bound for the whole frame.
inline void BenchBareDrawQuads( const toc_t *buffers, const std::vector<BenchRecordedQuad> &quads ) {
    static const uint16_t indices[ 6 ] = { 0, 1, 2, 0, 2, 3 };
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER ) );
    glBindVertexArray( buffers->vertex_array_id );
    for ( const BenchRecordedQuad &q : quads ) {
        glBindBuffer( GL_ARRAY_BUFFER, buffers->vertex_buffer_id );
        glBufferData( GL_ARRAY_BUFFER, sizeof( q.vertices ), q.vertices, GL_STREAM_DRAW );
        glBufferData( GL_ELEMENT_ARRAY_BUFFER, sizeof( indices ), indices, GL_STREAM_DRAW );
        glBindTexture( GL_TEXTURE_2D, TextureManagerSlot( &GalSingleton.texture_manager, q.texture_id )->gl_texture_id );
        glDrawElementsBaseVertex( GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, 0 );
    }
    glBindVertexArray( 0 );
    glUseProgram( 0 );
}

// The interface's drawing with its fonts, for the interface benchmarks: a
// window and the graphics layer, the game's manifest and textures, the
// programs, the 2D matrices of a width x height window, the fonts and the
// harness's solid pictures 0 .. pictures-1. `up` tells whether all came up,
// `problem` why not; everything made is undone at the end.
struct BenchFontedInterface {
    bool up = false;
    std::string problem;
    sys_window_t *window = nullptr;
    bool textures = false;
    bool programs = false;

    BenchFontedInterface( int32_t width, int32_t height, int32_t pictures ) {
        BenchCoreUp();
        if ( MThreadGetId() < 0 ) {
            MThreadStart( THREAD_ID_MAIN );
        }
        static const bool mutexes = MutexArrayCreate() == SUCCESS;
        if ( !mutexes ) {
            problem = "the numbered mutexes could not be made";
            return;
        }
        if ( !BenchWindowAndGalUp( 320, 200, &window, &problem ) || !BenchManifestAndTexturesUp( &problem ) ) {
            return;
        }
        textures = true;
        MString error;
        MStringInit( &error );
        if ( GalpProgramsCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "no programs: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        programs = true;
        ImageUnitsBindDefaultSamplers();
        GalMatricesReset();
        GalSetResolutionMatrices( width, height, 70 );
        GalUploadGlobalMatrices();
        ScreenRefUpdate( &client.screen_ref, width, height );
        if ( FontManagerCreate( &error ) != SUCCESS || !MStringIsEmpty( &error ) ) {
            problem = std::string( "the fonts did not load: " ) + MStringText( &error );
            MStringDestroy( &error );
            return;
        }
        MStringDestroy( &error );
        BenchSolidInterfacePicturesUp( pictures );
        up = true;
    }
    ~BenchFontedInterface() {
        for ( int32_t i = 0; i < MArraySize( &client.textures_ui ); i++ ) {
            TextureManagerRemove( MARRAY_AT( &client.textures_ui, int32_t, i ) );
        }
        MArrayDestroy( &client.textures_ui );
        FontManagerDestroy();
        if ( programs ) {
            GalpProgramsRelease();
        }
        if ( textures ) {
            TextureManagerDestroy( &GalSingleton.texture_manager );
        }
        ManifestDestroy( &client.manifest );
        if ( window != nullptr ) {
            SysWindowDestroy( window );
        }
    }
};

// The client as the game creates it (window, graphics, fonts, models), in a
// folder of its own under the temporary folder (`name` followed by six
// random characters) with the game data linked in; the folder is the
// working folder while it lives. `problem` is empty when the client came up.
// The destructor destroys the client and the application, goes back to the
// temporary folder and removes the folder.
struct BenchCreatedClient {
    std::string problem;
    std::filesystem::path folder;
    bool app_created = false;

    explicit BenchCreatedClient( const char *name ) {
        namespace fs = std::filesystem;
        const fs::path root = fs::current_path();
        std::error_code ec;
        std::string pattern = ( fs::temp_directory_path( ec ) / ( std::string( name ) + "-XXXXXX" ) ).string();
        std::vector<char> buffer( pattern.begin(), pattern.end() );
        buffer.push_back( '\0' );
        if ( ec || mkdtemp( buffer.data() ) == nullptr ) {
            problem = "no temporary folder";
            return;
        }
        folder = buffer.data();
        fs::create_directory_symlink( root / "data", folder / "data" );
        fs::create_directory_symlink( root / "dev_data", folder / "dev_data" );
        fs::current_path( folder );
        AppInit();
        ClientInit( &client );
        if ( AppCreate() != SUCCESS ) {
            problem = "the application could not be created";
            return;
        }
        app_created = true;
        client.window_procedure = BenchWindowProcedure;
        if ( ClientCreate( &client ) != SUCCESS ) {
            problem = std::string( "the client could not be created: " ) + ErrorText();
        }
    }
    ~BenchCreatedClient() {
        if ( app_created ) {
            ClientDestroy( &client );
            AppDestroy();
        }
        std::error_code ignored;
        std::filesystem::current_path( std::filesystem::temp_directory_path(), ignored );
        std::filesystem::remove_all( folder, ignored );
    }
};

// One upload of the interface as an anchor redraws it: its texture and
// vertices (whole quads).
struct BenchRecordedDraw {
    int32_t texture_id;
    std::vector<gal_vertex_t> vertices;
};

// The interface's uploads, recorded through the graphics layer's seam
// (gal_raster_seam = BenchRecordDraws): every part of each upload that holds
// vertices, in order.
inline std::vector<BenchRecordedDraw> bench_recorded_draws;
inline bool BenchRecordDraws( const toc_t *toc ) {
    for ( int32_t t = 0; t < toc->tpts.nb_elements; t++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, t );
        BenchRecordedDraw d;
        d.texture_id = tpt->texture_id;
        for ( int32_t i = 0; i < TptVertexCount( tpt ); i++ ) {
            d.vertices.push_back( *TptVertex( tpt, i ) );
        }
        if ( !d.vertices.empty() ) {
            bench_recorded_draws.push_back( d );
        }
    }
    return true;
}

// The anchor of the recorded uploads: per upload one upload of its vertices
// and its quads' indices into the buffers of `buffers` and one draw, the
// raster program bound for the whole frame. The index list is made once.
inline void BenchBareDrawRecorded( const toc_t *buffers ) {
    static std::vector<uint16_t> indices;
    size_t most = 0;
    for ( const BenchRecordedDraw &d : bench_recorded_draws ) {
        most = std::max( most, d.vertices.size() / 4 );
    }
    for ( size_t q = indices.size() / 6; q < most; q++ ) {
        const uint16_t b = (uint16_t)( 4 * q );
        indices.insert( indices.end(),
                        { b, (uint16_t)( b + 1 ), (uint16_t)( b + 2 ), b, (uint16_t)( b + 2 ), (uint16_t)( b + 3 ) } );
    }
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER ) );
    glBindVertexArray( buffers->vertex_array_id );
    for ( const BenchRecordedDraw &d : bench_recorded_draws ) {
        const GLsizei count = (GLsizei)( d.vertices.size() / 4 * 6 );
        glBindBuffer( GL_ARRAY_BUFFER, buffers->vertex_buffer_id );
        glBufferData( GL_ARRAY_BUFFER, (GLsizeiptr)( d.vertices.size() * sizeof( gal_vertex_t ) ), d.vertices.data(),
                      GL_STREAM_DRAW );
        glBufferData( GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)( count * sizeof( uint16_t ) ), indices.data(),
                      GL_STREAM_DRAW );
        glBindTexture( GL_TEXTURE_2D, TextureManagerSlot( &GalSingleton.texture_manager, d.texture_id )->gl_texture_id );
        glDrawElementsBaseVertex( GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr, 0 );
    }
    glBindVertexArray( 0 );
    glUseProgram( 0 );
}

// Human i of a benchmark crowd at a position: turned by 37 degrees more than
// the one before, its limbs at a pose of its own (10 degrees either way).
inline entity_record_t BenchCrowdHuman( int32_t i, const float position[ 3 ] ) {
    entity_record_t r;
    memset( &r, 0, sizeof( r ) );
    const float rotation[ 4 ] = { (float)( ( i * 37 ) % 360 ), 0.0f, 1.0f, 0.0f };
    const float controls[ 6 ] = { (float)( i % 30 ), -(float)( i % 30 ), 10.0f, -10.0f, 0.0f, 0.0f };
    const int32_t type = 1;
    memcpy( r.bytes, position, 12 );
    memcpy( r.bytes + ENTITY_RECORD_ROTATION, rotation, 16 );
    memcpy( r.bytes + ENTITY_RECORD_CONTROLS, controls, 24 );
    memcpy( r.bytes + ENTITY_RECORD_TYPE, &type, 4 );
    return r;
}

#endif
