/*
 * Keeps the client's geometry containers and the graphics layer's shared state. Parts are made
 * with GalTocAppendPart and filled through GalTocAppendQuad into the part that
 * current_texture_tpt_idx names. A container given GPU objects by GalTocAllocateResources is
 * uploaded by GalCommitTocData and drawn by GalRenderToc, and both walk the parts in the same
 * order so their offsets line up. GalTocEmpty moves parts into spare_tpts and GalTocAppendPart
 * takes them back, so refills reuse storage; GalSingleton carries programs, uniforms, matrices and
 * byte totals, and GalMatricesReset must come before GalSetResolutionMatrices, since it zeroes
 * what the latter sets.
 */
#include "c_gal.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "c_frame_buffer.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "cs_color.h"
#include "cs_error.h"
#include "sys_window.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "client\\c_gal.cpp" };

// Static storage, so every field is zero before GalInit runs.
gal_singleton_t GalSingleton;

// --- Type operations of a container -------------------------------------------

const ClassMethods toc_t_class_methods = {
    CLASS_METHOD( initializer, toc_tInit ),     CLASS_METHOD( constructor, toc_tCreate ),
    CLASS_METHOD( destructor, toc_tDestroy ),   CLASS_METHOD( serializer, toc_tSerialize ),
    CLASS_METHOD( deserializer, toc_tDeserialize ), CLASS_METHOD( copy_operator, toc_tCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),    CLASS_METHOD( comparator, toc_tIsEqual ),
    CLASS_METHOD( memory_size, toc_tMemorySize ),
};

// The spare parts are moved in and out as bytes, never copied deeply: their
// array knows only how to free and measure them.
static const ClassMethods spare_tpt_class_methods = {
    nullptr, nullptr, CLASS_METHOD( destructor, tpt_tDestroy ), nullptr, nullptr, nullptr, nullptr, nullptr,
    CLASS_METHOD( memory_size, tpt_tMemorySize ),
};

void toc_tInit( toc_t *toc ) {
    MArrayInit( &toc->tpts );
    MArrayInit( &toc->spare_tpts );
}

int32_t toc_tCreate( toc_t *toc ) {
    // The parts get the full type operations of tpt_t; the spares get only the destructor and
    // memory size.
    MArrayCreate( &toc->tpts, (int32_t)sizeof( tpt_t ), &tpt_t_class_methods );
    MArrayCreate( &toc->spare_tpts, (int32_t)sizeof( tpt_t ), &spare_tpt_class_methods );
    return SUCCESS;
}

void toc_tDestroy( toc_t *toc ) {
    MArrayDestroy( &toc->tpts );
    MArrayDestroy( &toc->spare_tpts );
}

// The eight scalars in their stored order.
static int32_t *TocScalar( toc_t *toc, int32_t i ) {
    // i runs from 0 to 7 and fixes the stored order, so reordering this list changes the
    // serialized form. The three GL names are read and written through int32_t pointers, so their
    // 32 bits pass through unchanged.
    int32_t *const fields[ 8 ] = { (int32_t *)&toc->vertex_array_id,
                                   (int32_t *)&toc->vertex_buffer_id,
                                   (int32_t *)&toc->index_buffer_id,
                                   &toc->has_gpu_resources,
                                   &toc->valid_toc,
                                   &toc->committed_vertex_bytes,
                                   &toc->committed_index_bytes,
                                   &toc->current_texture_tpt_idx };
    return fields[ i ];
}

int32_t toc_tSerialize( const toc_t *toc, MArray *bytes ) {
    // The parts go first, with their count and element size, then the eight scalars; spare_tpts
    // never reaches the stored form.
    if ( MArraySerialize( &toc->tpts, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        if ( MArrayUint8AppendInt32( bytes, *TocScalar( (toc_t *)toc, i ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The smallest stored part: its texture id and four empty array headers.
#define TPT_SERIALIZED_MIN ( 4 + 4 * 8 )

int32_t toc_tDeserialize( toc_t *toc, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MArrayEmpty( &toc->tpts );
    int32_t count = 0;
    // When no count is accepted, nothing more is read and 0 is still returned, so bad input shows
    // only through *valid.
    if ( !MArrayUint8ReadRecordCount( bytes, cursor, valid, (int32_t)sizeof( tpt_t ), TPT_SERIALIZED_MIN, &count ) ) {
        return SUCCESS;
    }
    // Each part is appended empty and filled where it stands. The loop stops once *valid is
    // cleared, and the parts read so far stay.
    for ( int32_t i = 0; i < count && *valid; i++ ) {
        if ( MArrayAppendManyEmpty( &toc->tpts, 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( tpt_tDeserialize( &MARRAY_AT( &toc->tpts, tpt_t, i ), bytes, cursor, valid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, TocScalar( toc, i ) );
    }
    return SUCCESS;
}

int32_t toc_tCopy( toc_t *target, const toc_t *source ) {
    // Only the parts and scalars are taken over; the target's spare parts stay as they were.
    MArrayEmpty( &target->tpts );
    if ( MArrayAppendMany( &target->tpts, source->tpts.elements, source->tpts.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        *TocScalar( target, i ) = *TocScalar( (toc_t *)source, i );
    }
    return SUCCESS;
}

bool toc_tIsEqual( const toc_t *a, const toc_t *b ) {
    // Spares are not compared, so containers with the same geometry are equal whatever storage
    // they keep aside.
    if ( !MArrayIsEqual( &a->tpts, &b->tpts ) ) {
        return false;
    }
    for ( int32_t i = 0; i < 8; i++ ) {
        if ( *TocScalar( (toc_t *)a, i ) != *TocScalar( (toc_t *)b, i ) ) {
            return false;
        }
    }
    return true;
}

int32_t toc_tMemorySize( const toc_t *toc ) {
    // The two MArray headers counted in sizeof( toc_t ) are taken out, and the two arrays' own
    // sizes are added in their place.
    return (int32_t)sizeof( toc_t ) - 2 * (int32_t)sizeof( MArray ) + MArrayMemorySize( &toc->tpts ) +
           MArrayMemorySize( &toc->spare_tpts );
}

void GalTocSetUp( toc_t *toc ) {
    toc_tInit( toc );
    toc_tCreate( toc );
    toc->vertex_array_id = 0;
    toc->vertex_buffer_id = 0;
    toc->index_buffer_id = 0;
    GalTocClearState( toc );
}

void GalTocClearState( toc_t *toc ) {
    // The GL names are not touched; has_gpu_resources 0 is what marks them as meaningless.
    toc->has_gpu_resources = 0;
    toc->valid_toc = 0;
    toc->committed_vertex_bytes = 0;
    toc->committed_index_bytes = 0;
    toc->current_texture_tpt_idx = -1;
}

// An emptied array keeps its storage unless it holds more than the bound.
static void KeepStorageWithinBound( MArray *array ) {
    MArrayEmpty( array );
    // The product is worked in 64 bits so a large capacity cannot overflow it. An index array of
    // 40,000,000 two-byte elements holds 80,000,000 bytes, above 67,108,864, and is given back;
    // one of 10,000,000 keeps its 20,000,000 bytes.
    if ( (int64_t)array->nb_elements_max * array->element_size > TOC_SPARE_ARRAY_BYTES_MAX ) {
        MArraySetSize( array, 0 );  // shrinking to nothing allocates nothing
    }
}

void GalTocEmpty( toc_t *toc ) {
    MArray *spares = &toc->spare_tpts;
    // Last part first, so that the next fill's first part gets the storage of
    // this fill's first part: refills tend to repeat their textures in order.
    for ( int32_t i = toc->tpts.nb_elements - 1; i >= 0 && spares->nb_elements < spares->nb_elements_max; i-- ) {
        tpt_t *part = &MARRAY_AT( &toc->tpts, tpt_t, i );
        KeepStorageWithinBound( &part->block_first_indices );
        KeepStorageWithinBound( &part->block_base_vertices );
        KeepStorageWithinBound( &part->vertices );
        KeepStorageWithinBound( &part->indices );
        // Within capacity: a byte copy that cannot fail. The part then owns
        // nothing, so destroying it below frees nothing.
        MArrayAppend( spares, part );
        tpt_tInit( part );
    }
    MArrayEmpty( &toc->tpts );
    // Any index into tpts is stale now, so no part takes geometry until the caller picks one
    // again.
    toc->current_texture_tpt_idx = -1;
    toc->valid_toc = 0;
}

int32_t GalTocAppendPart( toc_t *toc, int32_t texture_id ) {
    MArray *spares = &toc->spare_tpts;
    // A part made afresh: room for it among the spares too, so that the
    // emptying never has to grow them.
    if ( spares->nb_elements == 0 && MArrayInsertPrepare( spares, toc->tpts.nb_elements + 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayAppendManyEmpty( &toc->tpts, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    tpt_t *part = (tpt_t *)MArrayGetLast( &toc->tpts );
    if ( spares->nb_elements > 0 ) {
        // The fresh part's empty arrays go to the spare's slot and are freed
        // with it (they own nothing); the spare's storage comes here.
        tpt_t *spare = (tpt_t *)MArrayGetLast( spares );
        const tpt_t fresh = *part;
        *part = *spare;
        *spare = fresh;
        MArrayTruncate( spares, spares->nb_elements - 1 );
    }
    // The texture id is set after the swap because a spare still carries the texture id of its
    // last fill.
    part->texture_id = texture_id;
    return SUCCESS;
}

int32_t GalTocAppendQuad( toc_t *toc, const gal_vertex_t corners[ 4 ] ) {
    M_ASSERT( toc->current_texture_tpt_idx >= 0 );
    // The caller must have chosen a part; GalTocAppendPart leaves current_texture_tpt_idx
    // unchanged.
    tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, toc->current_texture_tpt_idx );
    MArray *indices = &tpt->indices;
    MArray *vertices = &tpt->vertices;
    // Usually the quad fits beside the vertices of the last block; opening a
    // block (and checking the part) is left to the generic reservation.
    const MArray *bases = &tpt->block_base_vertices;
    // The part's vertex count minus the base vertex of its last block gives the quad's first index
    // within that block. Example: 70,000 vertices with the last block based at 65,536 give
    // base_index 4,464, and 4,464 + 4 fits, so no block is opened.
    int32_t base_index = vertices->nb_elements / GAL_VERTEX_FLOATS -
                         ( bases->nb_elements > 0 ? MARRAY_AT( bases, int32_t, bases->nb_elements - 1 ) : 0 );
    // A negative value, or one leaving no room for four more vertices, hands the choice to
    // TptGetNextVertexIndex, which writes the index to use into base_index.
    if ( ( base_index < 0 || base_index + 4 > TPT_BLOCK_VERTICES_MAX ) &&
         TptGetNextVertexIndex( tpt, 4, &base_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The array grows only when fewer than six slots are free. The indices are written directly
    // past nb_elements below, so this room must exist first.
    if ( indices->nb_elements_max - indices->nb_elements < 6 && MArrayInsertPrepare( indices, 6 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // vertices counts floats, not vertices, so four corners need 4 * GAL_VERTEX_FLOATS free slots.
    if ( vertices->nb_elements_max - vertices->nb_elements < 4 * GAL_VERTEX_FLOATS &&
         MArrayInsertPrepare( vertices, 4 * GAL_VERTEX_FLOATS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // base_index is at most 65532 here: the four corners fit in its block.
    const uint16_t b = (uint16_t)base_index;
    uint16_t *to = (uint16_t *)indices->elements + indices->nb_elements;
    // The six indices form two triangles sharing the diagonal from corner 0 to corner 2; with b =
    // 8 they are 8 9 10 8 10 11.
    to[ 0 ] = b;
    to[ 1 ] = (uint16_t)( b + 1 );
    to[ 2 ] = (uint16_t)( b + 2 );
    to[ 3 ] = b;
    to[ 4 ] = (uint16_t)( b + 2 );
    to[ 5 ] = (uint16_t)( b + 3 );
    indices->nb_elements += 6;
    // The corners are copied as raw bytes into the reserved room, and the count then advances in
    // floats.
    memcpy( (float *)vertices->elements + vertices->nb_elements, corners, 4 * sizeof( gal_vertex_t ) );
    vertices->nb_elements += 4 * GAL_VERTEX_FLOATS;
    return SUCCESS;
}

// --- Containers on the GPU ------------------------------------------------------

void GalTocAllocateResources( toc_t *toc, bool allocate ) {
    // A container must release its GPU objects before it gets new ones. With allocate false it
    // stays CPU-only and has_gpu_resources stays 0.
    M_ASSERT( toc->has_gpu_resources == 0 );
    if ( !allocate ) {
        return;
    }
    GLuint buffers[ 2 ] = { 0, 0 };
    GLuint vertex_array = 0;
    glGenBuffers( 2, buffers );
    glGenVertexArrays( 1, &vertex_array );
    // The attribute pointers below capture whichever buffer is bound to GL_ARRAY_BUFFER when they
    // are set, so the vertex buffer is bound first.
    glBindBuffer( GL_ARRAY_BUFFER, buffers[ 0 ] );
    glBindVertexArray( vertex_array );
    glEnableVertexAttribArray( 0 );
    glEnableVertexAttribArray( 1 );
    glEnableVertexAttribArray( 2 );
    // Attribute 0 takes three floats at byte 0, attribute 1 four floats at byte 12 and attribute 2
    // two floats at byte 28. Each vertex therefore uses its first 36 bytes, with a stride of
    // sizeof( gal_vertex_t ).
    glVertexAttribPointer( 0, 3, GL_FLOAT, GL_FALSE, (GLsizei)sizeof( gal_vertex_t ), (const void *)0 );
    glVertexAttribPointer( 1, 4, GL_FLOAT, GL_FALSE, (GLsizei)sizeof( gal_vertex_t ), (const void *)12 );
    glVertexAttribPointer( 2, 2, GL_FLOAT, GL_FALSE, (GLsizei)sizeof( gal_vertex_t ), (const void *)28 );
    // Bound while the vertex array is: it records the index buffer.
    glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, buffers[ 1 ] );
    // The vertex array is unbound before anything else, so its recorded index buffer stays. The
    // GL_ARRAY_BUFFER binding is not part of its state and can be cleared afterwards.
    glBindVertexArray( 0 );
    glBindBuffer( GL_ARRAY_BUFFER, 0 );
    toc->vertex_buffer_id = buffers[ 0 ];
    toc->index_buffer_id = buffers[ 1 ];
    toc->vertex_array_id = vertex_array;
    toc->has_gpu_resources = 1;
}

void GalTocReleaseResources( toc_t *toc ) {
    if ( toc->has_gpu_resources ) {
        // The names are deleted but left in the fields; has_gpu_resources 0 below marks them as
        // stale.
        glDeleteBuffers( 1, &toc->vertex_buffer_id );
        glDeleteBuffers( 1, &toc->index_buffer_id );
        glDeleteVertexArrays( 1, &toc->vertex_array_id );
    }
    toc->has_gpu_resources = 0;
    toc->valid_toc = 0;
    toc->committed_vertex_bytes = 0;
    toc->committed_index_bytes = 0;
    toc->current_texture_tpt_idx = -1;
}

void GalCommitTocData( toc_t *toc ) {
    M_ASSERT( toc );
    M_ASSERT( toc->has_gpu_resources );
    int32_t vertex_bytes = 0;
    int32_t index_bytes = 0;
    for ( int32_t i = 0; i < toc->tpts.nb_elements; i++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, i );
        // Vertices are counted as 4-byte floats and indices as 2-byte uint16 values.
        vertex_bytes += tpt->vertices.nb_elements * 4;
        index_bytes += tpt->indices.nb_elements * 2;
    }
    // The totals move only by the change. Example: a first commit of 1,200 vertex bytes adds
    // 1,200, and a later one of 1,000 subtracts 200.
    GalSingleton.gpu_vertex_bytes += vertex_bytes - toc->committed_vertex_bytes;
    GalSingleton.gpu_index_bytes += index_bytes - toc->committed_index_bytes;
    // Storage of the right size is written over where it stands: new storage
    // costs the driver fresh pages on every commit.
    const bool same_vertex_size = vertex_bytes > 0 && vertex_bytes == toc->committed_vertex_bytes;
    const bool same_index_size = index_bytes > 0 && index_bytes == toc->committed_index_bytes;
    toc->committed_vertex_bytes = vertex_bytes;
    toc->committed_index_bytes = index_bytes;
    glBindBuffer( GL_ARRAY_BUFFER, toc->vertex_buffer_id );
    if ( !same_vertex_size ) {
        glBufferData( GL_ARRAY_BUFFER, vertex_bytes, nullptr, GL_STATIC_DRAW );
    }
    // The index buffer is bound while vertex array 0 is bound, since the operations here leave 0
    // bound, so no container's recorded index buffer is replaced.
    glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, toc->index_buffer_id );
    if ( !same_index_size ) {
        glBufferData( GL_ELEMENT_ARRAY_BUFFER, index_bytes, nullptr, GL_STATIC_DRAW );
    }
    GLintptr v = 0;
    GLintptr i = 0;
    for ( int32_t p = 0; p < toc->tpts.nb_elements; p++ ) {
        const tpt_t *tpt = &MARRAY_AT( &toc->tpts, tpt_t, p );
        // A part without vertices adds nothing to either buffer and does not move the offsets.
        if ( tpt->vertices.nb_elements == 0 ) {
            continue;
        }
        const GLsizeiptr part_vertex_bytes = (GLsizeiptr)tpt->vertices.nb_elements * 4;
        const GLsizeiptr part_index_bytes = (GLsizeiptr)tpt->indices.nb_elements * 2;
        // Parts are written back to back in part order: a first part of 360 floats fills bytes 0
        // to 1,439, and the second starts at 1,440.
        glBufferSubData( GL_ARRAY_BUFFER, v, part_vertex_bytes, tpt->vertices.elements );
        if ( part_index_bytes > 0 ) {
            glBufferSubData( GL_ELEMENT_ARRAY_BUFFER, i, part_index_bytes, tpt->indices.elements );
        }
        v += part_vertex_bytes;
        i += part_index_bytes;
    }
    glBindBuffer( GL_ARRAY_BUFFER, 0 );
    glBindBuffer( GL_ELEMENT_ARRAY_BUFFER, 0 );
    GalAssertNoError();
}

// The texture of each part is bound in turn; the uniforms of the bound program
// come from the extra data (a model-to-camera matrix, or the font's colours).
static void GalTransmitProgramSpecificUniforms( const float *extra_data ) {
    // bound_shader must name the program the caller bound; an unknown number trips the assertion.
    switch ( GalSingleton.bound_shader ) {
        case PROGRAM_STD:
            glUniformMatrix4fv( GalSingleton.std_model_to_camera_matrix, 1, GL_FALSE, extra_data );
            glUniform4fv( GalSingleton.std_sky_colors, 4, GalSingleton.sky_colors );
            break;
        case PROGRAM_WATER:
            glUniformMatrix4fv( GalSingleton.water_model_to_camera_matrix, 1, GL_FALSE, extra_data );
            break;
        case PROGRAM_FONT: {
            // The float pointer is read as a font_uniforms_t, ten floats in its field order.
            const font_uniforms_t *font = (const font_uniforms_t *)(const void *)extra_data;
            glUniform3fv( GalSingleton.font_text_color, 1, font->text_color );
            glUniform1fv( GalSingleton.font_text_alpha, 1, &font->text_alpha );
            glUniform3fv( GalSingleton.font_shadow_color, 1, font->shadow_color );
            glUniform2fv( GalSingleton.font_shadow_offset, 1, font->shadow_offset );
            glUniform1fv( GalSingleton.font_shadow_alpha, 1, &font->shadow_alpha );
            break;
        }
        case PROGRAM_RASTER: M_ASSERT( extra_data == NULL ); break;
        default: M_ASSERT( 0 ); break;
    }
}

void GalRenderToc( const toc_t *toc, const float *extra_data ) {
    glBindVertexArray( toc->vertex_array_id );
    GalAssertNoError();
    GalTransmitProgramSpecificUniforms( extra_data );
    // The offsets are carried from one part to the next, so each TptRender starts where the
    // previous part's indices and vertices ended. This matches the back-to-back layout of
    // GalCommitTocData.
    int32_t running_index_offset = 0;
    int32_t running_base_vertex = 0;
    for ( int32_t i = 0; i < toc->tpts.nb_elements; i++ ) {
        TptRender( &MARRAY_AT( &toc->tpts, tpt_t, i ), &running_index_offset, &running_base_vertex );
    }
    glBindTexture( GL_TEXTURE_2D, 0 );
    glBindVertexArray( 0 );
    GalAssertNoError();
}

// --- The layer's state ------------------------------------------------------------

void GalInit( void ) {
    // The layer starts uninitialised, so GalCreateForResolution leaves the frame buffers alone
    // until the layer's GL state exists.
    GalSingleton.initialized = 0;
    TextureManagerInit( &GalSingleton.texture_manager );
    // Black, red, green and blue until the world drawing sets the sky.
    static const int32_t default_sky[ 4 ] = { APP_COLOR_BLACK, APP_COLOR_RED, APP_COLOR_GREEN, APP_COLOR_BLUE };
    for ( int32_t row = 0; row < 4; row++ ) {
        const app_color_t &colour = app_colors[ default_sky[ row ] ];
        GalSingleton.sky_colors[ 4 * row + 0 ] = colour.r;
        GalSingleton.sky_colors[ 4 * row + 1 ] = colour.g;
        GalSingleton.sky_colors[ 4 * row + 2 ] = colour.b;
        GalSingleton.sky_colors[ 4 * row + 3 ] = 1.0f;
    }
    GalProgramsInit();
}

void GalMatricesReset( void ) {
    memset( GalSingleton.projection_matrix, 0, sizeof( GalSingleton.projection_matrix ) );
    memset( GalSingleton.raster_matrix, 0, sizeof( GalSingleton.raster_matrix ) );
    // The perspective's depth terms for the near plane at 0.1 and the far one
    // at 4096, worked out in single precision as the shaders see them.
    const float near_plane = 0.1f;
    const float far_plane = 4096.0f;
    // These are column-major entries: 10 and 14 map eye depth to clip depth, and 11 sets w to
    // minus eye z. With these planes, entry 10 is -4096.1 / 4095.9, about -1.0000488, and entry 14
    // is -819.2 / 4095.9, about -0.2000049.
    GalSingleton.projection_matrix[ 10 ] = -( far_plane + near_plane ) / ( far_plane - near_plane );
    GalSingleton.projection_matrix[ 11 ] = -1.0f;
    GalSingleton.projection_matrix[ 14 ] = -2.0f * far_plane * near_plane / ( far_plane - near_plane );
    // Pixels from the lower-left corner, y up, z negated.
    GalSingleton.raster_matrix[ 10 ] = -1.0f;
    // Entries 12 and 13 shift x and y by -1. With entry 0 at 2 / width, pixel 0 maps to -1 and
    // pixel width to +1; for example, 960 of 1920 maps to 0.
    GalSingleton.raster_matrix[ 12 ] = -1.0f;
    GalSingleton.raster_matrix[ 13 ] = -1.0f;
    GalSingleton.raster_matrix[ 15 ] = 1.0f;
}

void GalSetResolutionMatrices( int32_t width, int32_t height, int32_t field_of_view ) {
    GalSingleton.width = width;
    GalSingleton.height = height;
    GalSingleton.field_of_view = (float)field_of_view;
    // The angle is halved and turned to radians. Example: 60 degrees gives 1 / tan( 30 ) ≈ 1.732,
    // and 90 degrees gives 1.
    GalSingleton.focal_length = (float)( 1.0 / tan( (double)GalSingleton.field_of_view * M_PI / 180.0 * 0.5 ) );
    // Dividing by the aspect ratio makes the horizontal angle follow the window: 1920 x 1080 at 60
    // degrees gives 1.732 / 1.778 ≈ 0.974.
    GalSingleton.projection_matrix[ 0 ] = GalSingleton.focal_length / ( (float)width / (float)height );
    GalSingleton.projection_matrix[ 5 ] = GalSingleton.focal_length;
    GalSingleton.raster_matrix[ 0 ] = 2.0f / (float)width;
    GalSingleton.raster_matrix[ 5 ] = 2.0f / (float)height;
}

int32_t GalCreateForResolution( int32_t width, int32_t height, int32_t field_of_view, bool *ok ) {
    if ( GalSingleton.initialized == 0 ) {
        // A resize before the graphics exist.
        *ok = true;
        return SUCCESS;
    }
    // FrameBuffersCreate needs the set not to exist, so the old set goes first.
    FrameBuffersDestroy();
    M_ASSERT( width > 0 );
    M_ASSERT( height > 0 );
    *ok = false;
    FrameBuffersCreate( width, height, ok );
    // The matrices and viewport follow the new size even when the frame buffers are incomplete.
    GalSetResolutionMatrices( width, height, field_of_view );
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    // The projection matrix fills the same first 64 bytes of the block that
    // GalUploadGlobalMatrices fills with raster_matrix, so the block holds whichever was written
    // last.
    glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, GalSingleton.projection_matrix );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    glViewport( 0, 0, width, height );
    GalAssertNoError();
    return SUCCESS;
}

void GalLargestFrameSize( int32_t *width, int32_t *height ) {
    GLint texture = 0;
    GLint viewport[ 2 ] = { 0, 0 };
    // The result is the smaller of the texture limit and each viewport limit. With textures up to
    // 16,384 and viewports up to 32,768 x 32,768, it is 16,384 x 16,384.
    glGetIntegerv( GL_MAX_TEXTURE_SIZE, &texture );
    glGetIntegerv( GL_MAX_VIEWPORT_DIMS, viewport );
    GalAssertNoError();
    *width = (int32_t)( texture < viewport[ 0 ] ? texture : viewport[ 0 ] );
    *height = (int32_t)( texture < viewport[ 1 ] ? texture : viewport[ 1 ] );
}

void GalUploadGlobalMatrices( void ) {
    glBindBuffer( GL_UNIFORM_BUFFER, GalSingleton.global_matrices_buffer );
    glBufferSubData( GL_UNIFORM_BUFFER, 0, 64, GalSingleton.raster_matrix );
    glBindBuffer( GL_UNIFORM_BUFFER, 0 );
    GalAssertNoError();
}

// The result of SysWindowSetSwapInterval is dropped, so no failure reaches the caller.
void GalSetSwapInterval( bool on ) {
    // A driver without vertical sync control keeps its own setting.
    (void)SysWindowSetSwapInterval( on ? 1 : 0 );
}
