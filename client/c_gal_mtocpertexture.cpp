/*
 * Builds and draws geometry grouped by texture. Each tpt_t holds one texture's vertex floats and
 * 16-bit triangle indices, cut into blocks whose base vertex lets those indices address more
 * vertices than 16 bits can number. A toc keeps a list of such parts and a current one:
 * GalSetCurrentTexture2 picks or creates it, then the emitters turn quads, triangles, cubes and
 * transformed model triangles into vertices and indices there, the triangle path settling the
 * block before appending. Merging copies one toc's parts into another with a position offset,
 * renumbering blocks. The raster half draws interface pictures one clipped rectangle at a time
 * through the shared 2D toc, composes frames, fills, menus, scroll bars and icons from numbered
 * interface images, and logs a missing image or icon once.
 */
#include "c_gal_mtocpertexture.h"

#include <GL/glew.h>

#include <cstring>

#include "c_bbox.h"
#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_gal_programs.h"
#include "c_main.h"
#include "c_texture_manager.h"
#include "cs_log.h"
#include "cs_cube_manipulation.h"
#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_process.h"

static const error_module_t error_module[] = { "client\\c_gal_mtocpertexture.cpp" };

// --- Type operations of a part ------------------------------------------------

const ClassMethods tpt_t_class_methods = {
    CLASS_METHOD( initializer, tpt_tInit ),     CLASS_METHOD( constructor, tpt_tCreate ),
    CLASS_METHOD( destructor, tpt_tDestroy ),   CLASS_METHOD( serializer, tpt_tSerialize ),
    CLASS_METHOD( deserializer, tpt_tDeserialize ), CLASS_METHOD( copy_operator, tpt_tCopy ),
    CLASS_METHOD( dumper, ClassMethodNoOp ),    CLASS_METHOD( comparator, tpt_tIsEqual ),
    CLASS_METHOD( memory_size, tpt_tMemorySize ),
};

// The four arrays in their stored order.
static MArray *TptArray( tpt_t *tpt, int32_t i ) {
    // Index 0 and 1 are the block lists, 2 the vertex floats and 3 the indices; serialization,
    // copying, comparison and size walk this order, so reordering it changes the stored format.
    MArray *const arrays[ 4 ] = { &tpt->block_first_indices, &tpt->block_base_vertices, &tpt->vertices,
                                  &tpt->indices };
    return arrays[ i ];
}

void tpt_tInit( tpt_t *tpt ) {
    for ( int32_t i = 0; i < 4; i++ ) {
        MArrayInit( TptArray( tpt, i ) );
    }
}

int32_t tpt_tCreate( tpt_t *tpt ) {
    // Element sizes: 4 bytes for each int32 block entry and each vertex float, 2 for each 16-bit
    // index.
    MArrayCreate( &tpt->block_first_indices, 4, nullptr );
    MArrayCreate( &tpt->block_base_vertices, 4, nullptr );
    MArrayCreate( &tpt->vertices, 4, nullptr );
    MArrayCreate( &tpt->indices, 2, nullptr );
    return SUCCESS;
}

void tpt_tDestroy( tpt_t *tpt ) {
    for ( int32_t i = 0; i < 4; i++ ) {
        MArrayDestroy( TptArray( tpt, i ) );
    }
}

int32_t tpt_tSerialize( const tpt_t *tpt, MArray *bytes ) {
    // The texture id comes first, then the four arrays in TptArray order; tpt_tDeserialize reads
    // them back in the same order.
    if ( MArrayUint8AppendInt32( bytes, tpt->texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( MArraySerialize( TptArray( (tpt_t *)tpt, i ), bytes ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Whether the part keeps the rules that drawing relies on: whole vertices,
// blocks in order inside the data and never past 65536 vertices, every index
// inside its own block.
static bool TptIsWellFormed( const tpt_t *tpt ) {
    const int32_t floats = tpt->vertices.nb_elements;
    // A trailing partial vertex fails the check.
    if ( floats % GAL_VERTEX_FLOATS != 0 ) {
        return false;
    }
    const int32_t nb_vertices = floats / GAL_VERTEX_FLOATS;
    const int32_t nb_indices = tpt->indices.nb_elements;
    const int32_t nb_blocks = tpt->block_first_indices.nb_elements;
    // The two block lists run in parallel, one entry for each block after the first.
    if ( tpt->block_base_vertices.nb_elements != nb_blocks ) {
        return false;
    }
    const uint16_t *indices = (const uint16_t *)tpt->indices.elements;
    // Block 0 is implicit, starting at index 0 and vertex 0; entry k-1 of the lists starts block
    // k, and entry k, or the end of the arrays for the last block, closes it. With first indices
    // {600} and bases {400}, block 0 spans indices 0 to 599 over vertices 0 to 399, and block 1
    // the remaining indices over vertices from 400 on.
    for ( int32_t k = 0; k <= nb_blocks; k++ ) {
        const int32_t first = k == 0 ? 0 : MARRAY_AT( &tpt->block_first_indices, int32_t, k - 1 );
        const int32_t base = k == 0 ? 0 : MARRAY_AT( &tpt->block_base_vertices, int32_t, k - 1 );
        const int32_t end = k == nb_blocks ? nb_indices : MARRAY_AT( &tpt->block_first_indices, int32_t, k );
        const int32_t next_base = k == nb_blocks ? nb_vertices : MARRAY_AT( &tpt->block_base_vertices, int32_t, k );
        if ( first < 0 || first > end || end > nb_indices || base < 0 || base > next_base ||
             next_base > nb_vertices || next_base - base > TPT_BLOCK_VERTICES_MAX ) {
            return false;
        }
        for ( int32_t i = first; i < end; i++ ) {
            // Indices are relative to their block's base vertex, so each must stay below that
            // block's vertex count: in block 1 of the example above, with 500 vertices in all,
            // only 0 to 99 pass.
            if ( (int32_t)indices[ i ] >= next_base - base ) {
                return false;
            }
        }
    }
    return true;
}

int32_t tpt_tDeserialize( tpt_t *tpt, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MArrayUint8ReadInt32( bytes, cursor, valid, &tpt->texture_id );
    // The loop stops as soon as *valid is false; only a failing array-field read is returned as an
    // error.
    for ( int32_t i = 0; i < 4 && *valid; i++ ) {
        if ( MArrayUint8ReadArrayField( bytes, cursor, valid, TptArray( tpt, i ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Checked only after every field was read: a part that breaks the block rules is reported
    // through *valid with SUCCESS returned, so the caller can reject the data.
    if ( *valid && !TptIsWellFormed( tpt ) ) {
        *valid = false;
    }
    return SUCCESS;
}

int32_t tpt_tCopy( tpt_t *target, const tpt_t *source ) {
    target->texture_id = source->texture_id;
    for ( int32_t i = 0; i < 4; i++ ) {
        MArray *to = TptArray( target, i );
        const MArray *from = TptArray( (tpt_t *)source, i );
        // Emptying first makes the copy replace the target's contents instead of appending to
        // them, while the target's own storage is reused.
        MArrayEmpty( to );
        if ( MArrayMergePartial( to, from, 0, from->nb_elements ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

bool tpt_tIsEqual( const tpt_t *a, const tpt_t *b ) {
    if ( a->texture_id != b->texture_id ) {
        return false;
    }
    for ( int32_t i = 0; i < 4; i++ ) {
        const MArray *x = TptArray( (tpt_t *)a, i );
        const MArray *y = TptArray( (tpt_t *)b, i );
        if ( x->element_size != y->element_size || !MArrayIsEqual( x, y ) ) {
            return false;
        }
    }
    return true;
}

int32_t tpt_tMemorySize( const tpt_t *tpt ) {
    // sizeof(tpt_t) already counts the four MArray headers, so each array adds only what
    // MArrayMemorySize reports beyond its header.
    int32_t size = (int32_t)sizeof( tpt_t );
    for ( int32_t i = 0; i < 4; i++ ) {
        size += MArrayMemorySize( TptArray( (tpt_t *)tpt, i ) ) - (int32_t)sizeof( MArray );
    }
    return size;
}

int32_t TptVertexCount( const tpt_t *tpt ) {
    // Vertices are stored as GAL_VERTEX_FLOATS floats each; the count is of whole vertices.
    return tpt->vertices.nb_elements / GAL_VERTEX_FLOATS;
}

int32_t TptIndexCount( const tpt_t *tpt ) {
    return tpt->indices.nb_elements;
}

const gal_vertex_t *TptVertex( const tpt_t *tpt, int32_t i ) {
    M_ASSERT( i >= 0 && i < TptVertexCount( tpt ) );
    // The float offset is taken in 64 bits before scaling by the vertex width.
    return (const gal_vertex_t *)( (const float *)tpt->vertices.elements + (int64_t)i * GAL_VERTEX_FLOATS );
}

// --- Blocks -------------------------------------------------------------------

int32_t TptGetNextVertexIndex( tpt_t *tpt, int32_t nb_vertices, int32_t *base_index ) {
    // Finds where, inside the current block, the caller's next nb_vertices will start, opening a
    // new block when they would not fit. It must run before those vertices are appended, since n
    // counts the vertices already stored.
    const int32_t n = TptVertexCount( tpt );
    const int32_t *last_base = (const int32_t *)MArrayGetLast( &tpt->block_base_vertices );
    // Vertices since the last block start; with no block listed the part is one block from vertex
    // 0. Example: last base 1000 and 1010 vertices give 10, so a primitive that fits is numbered
    // from 10.
    const int32_t amount_of_vertices_in_this_block = n - ( last_base != nullptr ? *last_base : 0 );
    M_ASSERT( amount_of_vertices_in_this_block >= 0 && amount_of_vertices_in_this_block <= 65536 );
    if ( amount_of_vertices_in_this_block + nb_vertices <= TPT_BLOCK_VERTICES_MAX ) {
        *base_index = amount_of_vertices_in_this_block;
        return SUCCESS;
    }
    // A new block begins at the current index and vertex counts, and the new vertices are numbered
    // from 0 inside it.
    if ( MArrayAppendInt32( &tpt->block_first_indices, tpt->indices.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MArrayAppendInt32( &tpt->block_base_vertices, n ) != SUCCESS ) {
        // Both lists stay equally long.
        MArrayTruncate( &tpt->block_first_indices, tpt->block_first_indices.nb_elements - 1 );
        ERROR_PUSH_TRACE();
        return 1;
    }
    *base_index = 0;
    return SUCCESS;
}

void TptRender( const tpt_t *tpt, int32_t *running_index_offset, int32_t *running_base_vertex ) {
    // A part with no vertices neither binds its texture nor advances the running offsets.
    if ( tpt->vertices.nb_elements == 0 ) {
        return;
    }
    GalAssertNoError();
    // The texture must already be live on the GPU; a slot without a GL texture is a fatal
    // assertion.
    const managed_texture_t *managed_texture = TextureManagerSlot( &GalSingleton.texture_manager, tpt->texture_id );
    M_ASSERT( managed_texture->valid_gl_texture_id );
    TextureManagerBindTexture( tpt->texture_id );
    GalAssertNoError();
    const int32_t nb_blocks = tpt->block_first_indices.nb_elements;
    // One draw per block, laid out as in TptIsWellFormed: the base vertex GL adds turns each
    // block's 16-bit indices into vertex numbers across the whole part.
    for ( int32_t k = 0; k <= nb_blocks; k++ ) {
        const int32_t first = k == 0 ? 0 : MARRAY_AT( &tpt->block_first_indices, int32_t, k - 1 );
        const int32_t base = k == 0 ? 0 : MARRAY_AT( &tpt->block_base_vertices, int32_t, k - 1 );
        const int32_t end = k == nb_blocks ? tpt->indices.nb_elements : MARRAY_AT( &tpt->block_first_indices, int32_t, k );
        GalAssertNoError();
        // The offset is in bytes, 2 per 16-bit index, counted from the running offset the caller
        // carries from part to part. Example: running offset 300 and block start 600 give byte
        // offset 1800.
        glDrawElementsBaseVertex( GL_TRIANGLES, end - first, GL_UNSIGNED_SHORT,
                                  (const void *)( (uintptr_t)2 * (uintptr_t)( *running_index_offset + first ) ),
                                  *running_base_vertex + base );
        GalAssertNoError();
    }
    *running_index_offset += tpt->indices.nb_elements;
    *running_base_vertex += TptVertexCount( tpt );
}

// --- Choosing the part ----------------------------------------------------------

int32_t GalSetCurrentTexture2( toc_t *toc, int32_t texture_id ) {
    // A repeated call for the current texture returns at once; otherwise parts are searched in
    // order and a new one is appended only when none holds the texture, so parts chosen through
    // this call are one per texture.
    const int32_t current = toc->current_texture_tpt_idx;
    if ( current >= 0 && MARRAY_AT( &toc->tpts, tpt_t, current ).texture_id == texture_id ) {
        return SUCCESS;
    }
    for ( int32_t i = 0; i < toc->tpts.nb_elements; i++ ) {
        if ( MARRAY_AT( &toc->tpts, tpt_t, i ).texture_id == texture_id ) {
            toc->current_texture_tpt_idx = i;
            return SUCCESS;
        }
    }
    if ( GalTocAppendPart( toc, texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    toc->current_texture_tpt_idx = toc->tpts.nb_elements - 1;
    return SUCCESS;
}

// --- Emitters -------------------------------------------------------------------

static tpt_t *CurrentTpt( toc_t *toc ) {
    // The index is not checked here: callers must have chosen a texture with GalSetCurrentTexture2
    // first.
    return &MARRAY_AT( &toc->tpts, tpt_t, toc->current_texture_tpt_idx );
}

int32_t GalAddIndexArray( toc_t *toc, const int32_t *corners, int32_t count, int32_t nb_vertices ) {
    M_ASSERT( toc->current_texture_tpt_idx >= 0 );
    tpt_t *tpt = CurrentTpt( toc );
    int32_t base_index = 0;
    // The block is settled before the indices are written so that base_index belongs to the block
    // they land in.
    if ( TptGetNextVertexIndex( tpt, nb_vertices, &base_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count; i++ ) {
        // Corner numbers are relative to the primitive's first vertex, shifted by base_index and
        // kept to 16 bits. Example: corners {0, 1, 2} with base_index 10 append 10, 11, 12.
        const uint16_t index = (uint16_t)( (uint32_t)( corners[ i ] & 0xFFFF ) + (uint32_t)base_index );
        if ( MArrayAppendUint16( &tpt->indices, index ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalAddVertex( toc_t *toc, const gal_vertex_t *vertex ) {
    if ( MArrayAppendMany( &CurrentTpt( toc )->vertices, vertex, GAL_VERTEX_FLOATS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The single triangle's corners, relative to its first vertex.
static const int32_t triangle_corners[ 3 ] = { 0, 1, 2 };

static gal_vertex_t GreyVertex( float x, float y, float z, float brightness, float alpha, float u, float v ) {
    // Grey: one brightness in red, green and blue, with alpha separate.
    return gal_vertex_t{ { x, y, z }, { brightness, brightness, brightness, alpha }, { u, v } };
}

// Reserves the primitive's indices and appends its corners.
static int32_t AddPrimitive( toc_t *toc, const gal_vertex_t *corners, int32_t nb_corners ) {
    // Four corners take the quad path through GalTocAppendQuad; any other count is written as one
    // triangle over corners 0, 1, 2, with all nb_corners vertices appended after the indices.
    const bool quad = nb_corners == 4;
    if ( quad ) {
        if ( GalTocAppendQuad( toc, corners ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Indices first: TptGetNextVertexIndex counts the vertices already stored, so appending these
    // vertices first would shift the numbering.
    if ( GalAddIndexArray( toc, triangle_corners, 3, nb_corners ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < nb_corners; i++ ) {
        if ( GalAddVertex( toc, &corners[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalAddQuadTxt( toc_t *toc, float x0, float x1, float y0, float y1, float z0, float z1, float brightness,
                       float alpha, float tu0, float tu1, float tv0, float tv1 ) {
    // A negative brightness skips the quad and still reports success.
    if ( brightness < 0.0f ) {
        return SUCCESS;
    }
    // With y0 equal to y1 the quad spans x and z at one height, corners (x0, z1), (x1, z1), (x1,
    // z0), (x0, z0); otherwise the x0 corners take z1 and the x1 corners z0, an upright face from
    // (x0, z1) to (x1, z0). Example: the face {x1, x1, y0, y1, z0, z1} of GalAddInsideCube stands
    // at x1 and runs from z1 to z0.
    const bool flat = y0 == y1;
    const gal_vertex_t corners[ 4 ] = {
        GreyVertex( x0, y1, z1, brightness, alpha, tu0, tv1 ),
        GreyVertex( x1, y1, flat ? z1 : z0, brightness, alpha, tu1, tv1 ),
        GreyVertex( x1, y0, z0, brightness, alpha, tu1, tv0 ),
        GreyVertex( x0, y0, flat ? z0 : z1, brightness, alpha, tu0, tv0 ),
    };
    if ( AddPrimitive( toc, corners, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalAddQuadDirect( toc_t *toc, const vec3_t corners[ 4 ], const float color[ 4 ] ) {
    // The corner order GalAddQuadTxt builds with texture range 0 to 1, so the whole texture spans
    // the quad.
    static const float uvs[ 4 ][ 2 ] = { { 0.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f } };
    gal_vertex_t vertices[ 4 ];
    for ( int32_t i = 0; i < 4; i++ ) {
        // Every corner takes the same colour.
        vertices[ i ] = gal_vertex_t{ corners[ i ], { color[ 0 ], color[ 1 ], color[ 2 ], color[ 3 ] },
                                      { uvs[ i ][ 0 ], uvs[ i ][ 1 ] } };
    }
    if ( AddPrimitive( toc, vertices, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalAddMeshTriangleDirect( toc_t *toc, const uv_vertex_t corners[ 3 ], float brightness, float alpha ) {
    // A negative brightness skips the triangle, as for quads.
    if ( brightness < 0.0f ) {
        return SUCCESS;
    }
    gal_vertex_t vertices[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        const uv_vertex_t &c = corners[ i ];
        vertices[ i ] = GreyVertex( c.position.x, c.position.y, c.position.z, brightness, alpha, c.u, c.v );
    }
    if ( AddPrimitive( toc, vertices, 3 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalAddTriangleDirectWithTransform( toc_t *toc, const float matrix[ 16 ], const float *control_values,
                                           const model_vertex_block_t *triangle, float brightness, float alpha ) {
    // A working copy, so scaling leaves the caller's matrix untouched.
    float m[ 16 ];
    memcpy( m, matrix, sizeof( m ) );
    float su = 1.0f;
    float sv = 1.0f;
    // A size control index of -1 means no scaling on that axis; any other index reads its factor
    // from control_values.
    const bool stretched = triangle->x_size_control_index != -1 || triangle->y_size_control_index != -1 ||
                           triangle->z_size_control_index != -1;
    if ( stretched ) {
        const int32_t size_controls[ 3 ] = { triangle->x_size_control_index, triangle->y_size_control_index,
                                             triangle->z_size_control_index };
        // The matrix is column-major with the translation in elements 12 to 14, so scaling column
        // c stretches the model's axis c before the rest of the transform. Example: an x factor of
        // 2 doubles elements 0 to 3, and a vertex at x 1 lands where x 2 would unscaled.
        for ( int32_t column = 0; column < 3; column++ ) {
            const float s = size_controls[ column ] == -1 ? 1.0f : control_values[ size_controls[ column ] ];
            for ( int32_t row = 0; row < 4; row++ ) {
                m[ 4 * column + row ] *= s;
            }
        }
        // Texture coordinates scale by their own controls, each factor 1 when its index is -1.
        su = triangle->txt_x_size_control_index == -1 ? 1.0f : control_values[ triangle->txt_x_size_control_index ];
        sv = triangle->txt_y_size_control_index == -1 ? 1.0f : control_values[ triangle->txt_y_size_control_index ];
    }
    uv_vertex_t corners[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        const model_vertex_t &p = triangle->vertices[ i ];
        // Only the first three rows are applied, as an affine transform of the point.
        corners[ i ].position.x = m[ 0 ] * p.pos.x + m[ 4 ] * p.pos.y + m[ 8 ] * p.pos.z + m[ 12 ];
        corners[ i ].position.y = m[ 1 ] * p.pos.x + m[ 5 ] * p.pos.y + m[ 9 ] * p.pos.z + m[ 13 ];
        corners[ i ].position.z = m[ 2 ] * p.pos.x + m[ 6 ] * p.pos.y + m[ 10 ] * p.pos.z + m[ 14 ];
        corners[ i ].u = stretched ? su * p.txt_x : p.txt_x;
        corners[ i ].v = stretched ? sv * p.txt_y : p.txt_y;
    }
    if ( GalAddMeshTriangleDirect( toc, corners, brightness, alpha ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static gal_vertex_t ShiftZoomVertex( const vec3_t &position, float u, float v, float brightness, float alpha,
                                     float shift_x, float shift_y, float shift_z, float zoom ) {
    // Texture coordinates are multiplied by zoom along with the position, so u and v span zoom
    // times their stored range.
    return GreyVertex( zoom * position.x + shift_x, zoom * position.y + shift_y, zoom * position.z + shift_z,
                       brightness, alpha, zoom * u, zoom * v );
}

int32_t GalAddQuadDirectShiftZoom( toc_t *toc, const block_quad_t *quad, float brightness, float alpha, float shift_x,
                                   float shift_y, float shift_z, float zoom ) {
    gal_vertex_t vertices[ 4 ];
    for ( int32_t i = 0; i < 4; i++ ) {
        vertices[ i ] = ShiftZoomVertex( quad->vertices[ i ], quad->uv[ i ].u, quad->uv[ i ].v, brightness, alpha,
                                         shift_x, shift_y, shift_z, zoom );
    }
    if ( AddPrimitive( toc, vertices, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalAddTriDirectShiftZoom( toc_t *toc, const block_triangle_t *triangle, float brightness, float alpha,
                                  float shift_x, float shift_y, float shift_z, float zoom ) {
    gal_vertex_t vertices[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        const uv_vertex_t &c = triangle->vertices[ i ];
        vertices[ i ] = ShiftZoomVertex( c.position, c.u, c.v, brightness, alpha, shift_x, shift_y, shift_z, zoom );
    }
    if ( AddPrimitive( toc, vertices, 3 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalAddCube( toc_t *toc, int32_t x, int32_t y, int32_t z, float bright_top, int32_t visibility_mask,
                    float alpha, int32_t form, int32_t zoom, bool own_faces ) {
    // form indexes the block definitions, and bright_top must not be negative.
    M_ASSERT( form < MArraySize( &app.blocks ) );
    M_ASSERT( bright_top >= 0 );
    const block_def_t *block = CubeDefsGet( form );
    // The cell's coordinates times zoom give its corner, and ShiftZoomVertex scales the shape's
    // own vertices by zoom. Example: x 3, zoom 2 and a vertex at x 0.5 give 2 times 0.5 plus 6,
    // that is 7.
    const float shift_x = (float)( x * zoom );
    const float shift_y = (float)( y * zoom );
    const float shift_z = (float)( z * zoom );
    const float zoom_f = (float)zoom;
    // own_faces picks the shape's own faces, else the complement lists the block definition keeps.
    const MArray *quads = own_faces ? &block->quads : &block->complement_quads;
    const MArray *triangles = own_faces ? &block->triangles : &block->complement_triangles;
    for ( int32_t i = 0; i < quads->nb_elements; i++ ) {
        const block_quad_t *quad = &MARRAY_AT( quads, block_quad_t, i );
        // A face is emitted only when its direction mask shares a bit with visibility_mask; a mask
        // of 0 draws nothing.
        if ( ( quad->direction_mask & visibility_mask ) == 0 ) {
            continue;
        }
        // Brightness is the top brightness times the face's shade, multiplied in double.
        const float brightness = (float)( (double)bright_top * quad->shade );
        if ( GalAddQuadDirectShiftZoom( toc, quad, brightness, alpha, shift_x, shift_y, shift_z, zoom_f ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t i = 0; i < triangles->nb_elements; i++ ) {
        const block_triangle_t *triangle = &MARRAY_AT( triangles, block_triangle_t, i );
        if ( ( triangle->direction_mask & visibility_mask ) == 0 ) {
            continue;
        }
        const float brightness = (float)( (double)bright_top * triangle->shade );
        if ( GalAddTriDirectShiftZoom( toc, triangle, brightness, alpha, shift_x, shift_y, shift_z, zoom_f ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalAddInsideCube( toc_t *toc, float x0, float x1, float y0, float y1, float z0, float z1, float brightness,
                          float alpha ) {
    // x0, x1, y0, y1, z0, z1 of each face as GalAddQuadTxt takes them: the four
    // walls around, then the floor and the ceiling.
    const float faces[ 6 ][ 6 ] = {
        { x0, x1, y0, y1, z1, z1 }, { x1, x1, y0, y1, z0, z1 }, { x1, x0, y0, y1, z0, z0 },
        { x0, x0, y0, y1, z1, z0 }, { x0, x1, y0, y0, z0, z1 }, { x0, x1, y1, y1, z1, z0 },
    };
    for ( const auto &f : faces ) {
        if ( GalAddQuadTxt( toc, f[ 0 ], f[ 1 ], f[ 2 ], f[ 3 ], f[ 4 ], f[ 5 ], brightness, alpha, 0.0f, 1.0f, 0.0f,
                            1.0f ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// --- Merging --------------------------------------------------------------------

int32_t MergeOneTextureIntoToc( MArray *destination_tpts, const tpt_t *source, int32_t dx, int32_t dy, int32_t dz ) {
    // An empty source adds nothing, not even a part.
    if ( source->vertices.nb_elements == 0 ) {
        return SUCCESS;
    }
    tpt_t *target = nullptr;
    // The first part already holding the texture takes the data; otherwise an empty part is
    // appended for it.
    for ( int32_t i = 0; i < destination_tpts->nb_elements && target == nullptr; i++ ) {
        if ( MARRAY_AT( destination_tpts, tpt_t, i ).texture_id == source->texture_id ) {
            target = &MARRAY_AT( destination_tpts, tpt_t, i );
        }
    }
    if ( target == nullptr ) {
        if ( MArrayAppendManyEmpty( destination_tpts, 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        target = (tpt_t *)MArrayGetLast( destination_tpts );
        target->texture_id = source->texture_id;
    }
    // The counts before the append fix where the source's data begins in the target and how its
    // blocks are renumbered.
    const int32_t floats_before = target->vertices.nb_elements;
    const int32_t indices_before = target->indices.nb_elements;
    if ( MArrayMergePartial( &target->vertices, &source->vertices, 0, source->vertices.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Only the first three floats of each appended vertex, its position, move by dx, dy, dz;
    // colour and texture coordinates stay.
    const float shift[ 3 ] = { (float)dx, (float)dy, (float)dz };
    float *floats = (float *)target->vertices.elements;
    for ( int32_t f = floats_before; f < target->vertices.nb_elements; f += GAL_VERTEX_FLOATS ) {
        for ( int32_t a = 0; a < 3; a++ ) {
            floats[ f + a ] += shift[ a ];
        }
    }
    // Index values are copied unchanged: they stay relative to their block bases, and the block
    // entries below shift instead.
    if ( MArrayMergePartial( &target->indices, &source->indices, 0, source->indices.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t vertices_before = floats_before / GAL_VERTEX_FLOATS;
    // Example: a target holding 100 vertices and 300 indices, merging a source with one listed
    // block at index 60 and vertex 40, gains entries (300, 100) for the source's first block and
    // (360, 140) for the next. Into an empty target the source's lists are copied unshifted.
    const int32_t index_shift = floats_before > 0 ? indices_before : 0;
    const int32_t vertex_shift = floats_before > 0 ? vertices_before : 0;
    if ( floats_before > 0 ) {
        // The source's first block, implicit there, is listed here.
        if ( MArrayAppendInt32( &target->block_first_indices, indices_before ) != SUCCESS ||
             MArrayAppendInt32( &target->block_base_vertices, vertices_before ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    for ( int32_t k = 0; k < source->block_first_indices.nb_elements; k++ ) {
        if ( MArrayAppendInt32( &target->block_first_indices,
                                MARRAY_AT( &source->block_first_indices, int32_t, k ) + index_shift ) != SUCCESS ||
             MArrayAppendInt32( &target->block_base_vertices,
                                MARRAY_AT( &source->block_base_vertices, int32_t, k ) + vertex_shift ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalMergeToc( toc_t *destination, const toc_t *source_toc, int32_t dx, int32_t dy, int32_t dz ) {
    // The source must be complete and hold no GPU resources.
    M_ASSERT( source_toc->valid_toc );
    M_ASSERT( ! source_toc->has_gpu_resources );
    // The destination counts as invalid while parts are added, and stays so if any step fails.
    destination->valid_toc = 0;
    for ( int32_t i = 0; i < source_toc->tpts.nb_elements; i++ ) {
        const tpt_t *source = &MARRAY_AT( &source_toc->tpts, tpt_t, i );
        // A part the destination lacks comes from its spares, with the
        // storage an earlier fill left there.
        bool present = source->vertices.nb_elements == 0;
        // A source part with no vertices counts as present, so it never adds an empty part.
        for ( int32_t p = 0; p < destination->tpts.nb_elements && !present; p++ ) {
            present = MARRAY_AT( &destination->tpts, tpt_t, p ).texture_id == source->texture_id;
        }
        // Adding the part here means MergeOneTextureIntoToc finds it by texture instead of
        // appending one of its own.
        if ( !present && GalTocAppendPart( destination, source->texture_id ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MergeOneTextureIntoToc( &destination->tpts, source, dx, dy, dz ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    destination->valid_toc = 1;
    return SUCCESS;
}

// --- Interface images -------------------------------------------------------------

bool ( *gal_raster_seam )( const toc_t *toc ) = nullptr;

int32_t RasterNearest( double v ) {
    // NaN is the only value unequal to itself, and it gives 0.
    if ( v != v ) {
        return 0;
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double rounded = v < 0.0 ? v - 0.5 : v + 0.5;
    // Results beyond the int32 range saturate instead of overflowing the cast.
    if ( rounded >= 2147483647.0 ) {
        return INT32_MAX;
    }
    if ( rounded <= -2147483648.0 ) {
        return INT32_MIN;
    }
    return (int32_t)rounded;
}

// Past the int32 range a length saturates: such rectangles lie far outside
// any clip, and the cuts see them there.
static int32_t Saturate( int64_t v ) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

int32_t RasterNaturalSize( int32_t texels, int32_t used_height ) {
    // The texel count times the used height is taken in 64 bits, divided by
    // UI_NATURAL_SIZE_DIVISOR and rounded; the result is at least 1, so even an empty texture
    // takes one pixel.
    const int32_t size = RasterNearest( (double)( (int64_t)texels * used_height ) / UI_NATURAL_SIZE_DIVISOR );
    return size < 1 ? 1 : size;
}

int32_t RasterReferenceLength( int32_t k, int32_t used_height ) {
    // Lengths given for a 1080-pixel height, scaled to the used height. Example: 22 at a used
    // height of 720 gives round(14.67), that is 15.
    const int32_t size = RasterNearest( (double)( (int64_t)k * used_height ) / 1080.0 );
    return size < 1 ? 1 : size;
}

// Read on every call: the interface follows a new window size at once.
static int32_t UsedHeight( void ) {
    return client.screen_ref.used_height;
}

// The slot of a texture that can be bound, else null.
static const managed_texture_t *LiveTexture( int32_t texture_id ) {
    texture_manager_t *tm = &GalSingleton.texture_manager;
    // Out-of-range ids are turned away before TextureManagerSlot is asked.
    if ( texture_id < 0 || texture_id >= MArraySize( &tm->managed_textures ) ) {
        return nullptr;
    }
    const managed_texture_t *slot = TextureManagerSlot( tm, texture_id );
    return slot->valid_gl_texture_id ? slot : nullptr;
}

// A few numbers are remembered so that a bad one from a menu is logged once,
// not every frame; past the table's size no more lines are written, which
// keeps a hostile menu from filling the log.
#define RASTER_LOGGED_MAX 64

// The distinct numbers already logged, count of them growing up to RASTER_LOGGED_MAX.
struct raster_logged_t {
    int32_t numbers[ RASTER_LOGGED_MAX ];
    int32_t count;
};

// Static storage starts zeroed, so each table begins empty; images and icons are counted apart.
static raster_logged_t logged_images;
static raster_logged_t logged_icons;

static void LogOnce( raster_logged_t *logged, int32_t number, const char *format ) {
    for ( int32_t i = 0; i < logged->count; i++ ) {
        if ( logged->numbers[ i ] == number ) {
            return;
        }
    }
    if ( logged->count == RASTER_LOGGED_MAX ) {
        return;
    }
    // The number is recorded even when no log file is open, so it is never logged later either.
    logged->numbers[ logged->count++ ] = number;
    if ( client.log_file != nullptr ) {
        LogPrintf( client.log_file, format, (int)number );
        // Flushed after each line so it reaches the file at once.
        LogFlush( client.log_file );
    }
}

int32_t GalRasterDrawAlphaClipped( int32_t texture_id, int32_t x, int32_t y, int32_t w, int32_t h, float brightness,
                                   float alpha, const bbox_t *clip, int32_t flags ) {
    const managed_texture_t *texture = LiveTexture( texture_id );
    // A negative width or height (a control narrower than its frame's
    // pieces) draws the piece mirrored, from x + w to x, like any other; the
    // cut below drops it whole once the clip touches it.
    if ( texture == nullptr || clip == nullptr ) {
        return SUCCESS;
    }
    // The far edges are summed in 64 bits, so x + w cannot overflow int32.
    const float x0f = (float)x, x1f = (float)( (int64_t)x + w ), y0f = (float)y, y1f = (float)( (int64_t)y + h );
    double x0 = x0f, x1 = x1f, y0 = y0f, y1 = y1f;
    const double width = x1 - x0, height = y1 - y0;
    double u0 = 0.0, u1 = 1.0, v0 = 0.0, v1 = 1.0;
    bool cut = false;
    // Every fraction is taken on the uncut rectangle, in this order.
    if ( clip->x1 < x1 ) {
        // Example: x 0, w 100 and clip x1 60 give u1 0.6 and x1 60, so the texture ends where the
        // quad is cut.
        u1 = ( clip->x1 - x0f ) / width;
        x1 = clip->x1;
        cut = true;
    }
    if ( clip->y1 < y1 ) {
        v1 = ( clip->y1 - y0f ) / height;
        y1 = clip->y1;
        cut = true;
    }
    if ( x0 < clip->x0 ) {
        u0 = ( clip->x0 - x0f ) / width;
        x0 = clip->x0;
        cut = true;
    }
    if ( y0 < clip->y0 ) {
        v0 = ( clip->y0 - y0f ) / height;
        y0 = clip->y0;
        cut = true;
    }
    // A cut can leave the near edge past the far one, which means no overlap; without a cut a
    // reversed rectangle is a mirrored piece and is kept.
    if ( cut && ( y0 > y1 || x0 > x1 ) ) {
        // Wholly outside: no upload, no draw.
        return SUCCESS;
    }
    float tu0 = (float)u0, tu1 = (float)u1, tv0 = (float)v0, tv1 = (float)v1;
    // Flipping comes after the cut fractions: a cut at u0 0.2 becomes 0.8, so the mirrored piece
    // loses the matching end of the picture.
    if ( flags & RASTER_FLAG_FLIP_X ) {
        tu0 = 1.0f - tu0;
        tu1 = 1.0f - tu1;
    }
    if ( flags & RASTER_FLAG_FLIP_Y ) {
        tv0 = 1.0f - tv0;
        tv1 = 1.0f - tv1;
    }
    // The 2D toc is shared: each call empties it and fills it with this one quad, so nothing drawn
    // earlier stays in it.
    toc_t *toc = &client.toc_dynamic_2d;
    GalTocEmpty( toc );
    if ( GalSetCurrentTexture2( toc, texture_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( flags & RASTER_FLAG_TILE ) {
        // The texture repeats from the rectangle's own corner, cut or not.
        const int32_t used_height = UsedHeight();
        // Example: w 96 with a natural width of 32 gives repeat 3, so u runs from 0 to 3 across
        // the uncut width, with cut fractions scaled alike.
        const float repeat_x = (float)w / (float)RasterNaturalSize( texture->width, used_height );
        const float repeat_y = (float)h / (float)RasterNaturalSize( texture->height, used_height );
        tu0 *= repeat_x;
        tu1 *= repeat_x;
        tv0 *= repeat_y;
        tv1 *= repeat_y;
    }
    // Depth is 1 at all four corners.
    if ( GalAddQuadTxt( toc, (float)x0, (float)x1, (float)y0, (float)y1, 1.0f, 1.0f, brightness, alpha, tu0, tu1,
                        tv0, tv1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Marked complete before the hook or the upload sees it.
    toc->valid_toc = 1;
    // When a hook is set it sees the filled toc first, and a false result leaves the piece
    // undrawn.
    if ( gal_raster_seam != nullptr && !gal_raster_seam( toc ) ) {
        return SUCCESS;
    }
    if ( !toc->has_gpu_resources ) {
        // No graphics yet: nothing to draw on.
        return SUCCESS;
    }
    GalAssertNoError();
    // Upload, then the raster program with depth testing on; afterwards the program is released
    // and bound_shader set to -1 so the record matches GL again.
    GalCommitTocData( toc );
    GalSingleton.bound_shader = PROGRAM_RASTER;
    glUseProgram( MARRAY_AT( &GalSingleton.programs, uint32_t, PROGRAM_RASTER ) );
    glEnable( GL_DEPTH_TEST );
    GalRenderToc( toc, nullptr );
    GalSingleton.bound_shader = -1;
    glUseProgram( 0 );
    GalAssertNoError();
    return SUCCESS;
}

// --- The figures ----------------------------------------------------------------

// The texture of an interface image, else TEXTURE_ID_INVALID.
static int32_t UiTexture( int32_t image ) {
    if ( image < 0 || image >= MArraySize( &client.textures_ui ) ) {
        return TEXTURE_ID_INVALID;
    }
    return MARRAY_AT( &client.textures_ui, int32_t, image );
}

// Natural sizes of an interface image; one that does not exist takes no room.
static int32_t ImageWidth( int32_t image ) {
    const managed_texture_t *texture = LiveTexture( UiTexture( image ) );
    return texture == nullptr ? 0 : RasterNaturalSize( texture->width, UsedHeight() );
}

static int32_t ImageHeight( int32_t image ) {
    const managed_texture_t *texture = LiveTexture( UiTexture( image ) );
    return texture == nullptr ? 0 : RasterNaturalSize( texture->height, UsedHeight() );
}

#define RASTER_IMAGE_MISSING_FORMAT "Interface image %d does not exist: the pieces that show it are not drawn.\n"
#define RASTER_ICON_MISSING_FORMAT "Icon resource %d has no texture: it is not drawn.\n"

struct raster_piece_t {
    int32_t image;
    int64_t x, y, w, h;
    int32_t flags;
};

// One piece of a figure at brightness 1; a bad image number skips it.
static int32_t DrawPiece( const raster_piece_t &piece, float alpha, const bbox_t *clip ) {
    const int32_t texture_id = UiTexture( piece.image );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        LogOnce( &logged_images, piece.image, RASTER_IMAGE_MISSING_FORMAT );
        return SUCCESS;
    }
    // Each 64-bit coordinate and length is saturated to int32 before the draw.
    return GalRasterDrawAlphaClipped( texture_id, Saturate( piece.x ), Saturate( piece.y ), Saturate( piece.w ),
                                      Saturate( piece.h ), 1.0f, alpha, clip, piece.flags );
}

static int32_t DrawPieces( const raster_piece_t *pieces, int32_t count, float alpha, const bbox_t *clip ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( DrawPiece( pieces[ i ], alpha, clip ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t GalRasterDrawImageWithBorders( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip,
                                       int32_t centre_image, int32_t flags, int32_t bottom_edge,
                                       int32_t bottom_corner, int32_t side, int32_t top_edge, int32_t top_corner,
                                       float alpha ) {
    // Geometry is worked in 64 bits, where sums and differences of menu and image sizes cannot
    // overflow; DrawPiece saturates them afterwards.
    const int64_t X = x, Y = y, W = w, H = h;
    // Missing images measure 0, so the pieces beside them close the gap.
    const int64_t sd_w = ImageWidth( side );
    const int64_t be_h = ImageHeight( bottom_edge ), te_h = ImageHeight( top_edge );
    const int64_t bc_w = ImageWidth( bottom_corner ), bc_h = ImageHeight( bottom_corner );
    const int64_t tc_w = ImageWidth( top_corner ), tc_h = ImageHeight( top_corner );
    // Room for the most pieces: centre, two sides, four edge pieces with a divider, four corners
    // and three divider pieces make 14; without a divider 9.
    raster_piece_t pieces[ 14 ];
    int32_t count = 0;
    // The centre sits inside the side widths and the bottom and top edge heights; -1 means no
    // centre.
    if ( centre_image != -1 && UiTexture( centre_image ) != TEXTURE_ID_INVALID ) {
        pieces[ count++ ] = { centre_image, X + sd_w, Y + be_h, W - 2 * sd_w, H - be_h - te_h, 1 };
    } else if ( centre_image != -1 ) {
        LogOnce( &logged_images, centre_image, RASTER_IMAGE_MISSING_FORMAT );
    }
    // Sides run between the bottom and top corners; the right-hand copies of sides and corners
    // pass a different flags value from the left-hand ones.
    pieces[ count++ ] = { side, X, Y + bc_h, sd_w, H - bc_h - tc_h, 1 };
    pieces[ count++ ] = { side, X + W - sd_w, Y + bc_h, sd_w, H - bc_h - tc_h, 3 };
    const bool divider = ( flags & FRAME_FLAG_DIVIDER ) != 0;
    const int64_t half = W / 2;
    if ( !divider ) {
        pieces[ count++ ] = { top_edge, X + tc_w, Y + H - te_h, W - 2 * tc_w, te_h, 1 };
        pieces[ count++ ] = { bottom_edge, X + bc_w, Y, W - 2 * bc_w, be_h, 1 };
    } else {
        // The edges leave a gap for the divider's caps.
        const int64_t top_cap_w = ImageWidth( 42 ), bottom_cap_w = ImageWidth( 41 );
        // Each edge is split around a cap centred at half the width. Example: W 200, corner width
        // 10, cap width 20: tl is 100 - 10 - 10 = 80, the left piece ends at X + 90, the cap fills
        // X + 90 to X + 110, and the right piece, 180 - 80 - 20 = 80 wide, ends at X + 190 where
        // the corner starts.
        const int64_t tl = half - top_cap_w / 2 - tc_w;
        const int64_t bl = half - bottom_cap_w / 2 - bc_w;
        pieces[ count++ ] = { top_edge, X + tc_w, Y + H - te_h, tl, te_h, 1 };
        pieces[ count++ ] = { top_edge, X + tc_w + tl + top_cap_w, Y + H - te_h, ( W - 2 * tc_w ) - tl - top_cap_w,
                              te_h, 1 };
        pieces[ count++ ] = { bottom_edge, X + bc_w, Y, bl, be_h, 1 };
        pieces[ count++ ] = { bottom_edge, X + bc_w + bl + bottom_cap_w, Y, ( W - 2 * bc_w ) - bl - bottom_cap_w,
                              be_h, 1 };
    }
    // Corners come after sides and edges in the list, so they are drawn later.
    pieces[ count++ ] = { bottom_corner, X, Y, bc_w, bc_h, 1 };
    pieces[ count++ ] = { bottom_corner, X + W - bc_w, Y, bc_w, bc_h, 3 };
    pieces[ count++ ] = { top_corner, X, Y + H - tc_h, tc_w, tc_h, 1 };
    pieces[ count++ ] = { top_corner, X + W - tc_w, Y + H - tc_h, tc_w, tc_h, 3 };
    if ( divider ) {
        const int64_t bar_w = ImageWidth( 40 );
        const int64_t bottom_cap_w = ImageWidth( 41 ), bottom_cap_h = ImageHeight( 41 );
        const int64_t top_cap_w = ImageWidth( 42 ), top_cap_h = ImageHeight( 42 );
        // The bar spans between the two caps, all three centred on half the width.
        pieces[ count++ ] = { 40, X + half - bar_w / 2, Y + bottom_cap_h, bar_w, H - bottom_cap_h - top_cap_h, 1 };
        pieces[ count++ ] = { 42, X + half - top_cap_w / 2, Y + H - top_cap_h, top_cap_w, top_cap_h, 1 };
        pieces[ count++ ] = { 41, X + half - bottom_cap_w / 2, Y, bottom_cap_w, bottom_cap_h, 1 };
    }
    if ( DrawPieces( pieces, count, alpha, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalRasterDrawFill( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip, float alpha ) {
    const int64_t X = x, Y = y, W = w, H = h;
    // Measured like the frame pieces: corners, side and top and bottom edges, each 0 when missing.
    const int64_t corner_w = ImageWidth( 63 ), corner_h = ImageHeight( 63 );
    const int64_t top_corner_w = ImageWidth( 67 ), top_corner_h = ImageHeight( 67 );
    const int64_t side_w = ImageWidth( 65 );
    const int64_t bottom_h = ImageHeight( 62 ), top_h = ImageHeight( 66 );
    const raster_piece_t pieces[ 9 ] = {
        { 65, X, Y + corner_h, side_w, H - top_corner_h - corner_h, 1 },
        { 65, X + W - side_w, Y + corner_h, side_w, H - top_corner_h - corner_h, 3 },
        { 66, X + top_corner_w, Y + H - top_h, W - 2 * top_corner_w, top_h, 1 },
        { 62, X + corner_w, Y, W - 2 * corner_w, bottom_h, 1 },
        { 63, X, Y, corner_w, corner_h, 1 },
        { 63, X + W - corner_w, Y, corner_w, corner_h, 3 },
        { 67, X, Y + H - top_corner_h, top_corner_w, top_corner_h, 1 },
        { 67, X + W - top_corner_w, Y + H - top_corner_h, top_corner_w, top_corner_h, 3 },
        // The fill last and stretched, over the inner ends of the frame.
        { 64, X + corner_w, Y + corner_h, W - 2 * corner_w, H - top_corner_h - corner_h, 0 },
    };
    if ( DrawPieces( pieces, 9, alpha, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalRasterDrawMainMenu( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip, int32_t centre_image,
                               int32_t flags, int32_t selected_tab ) {
    static const int32_t tab_images[ 4 ] = { 37, 36, 38, 39 };
    static const int32_t strip_images[ 4 ] = { 33, 32, 34, 35 };
    if ( clip == nullptr ) {
        return SUCCESS;
    }
    const int32_t used_height = UsedHeight();
    const int64_t X = x, Y = y, W = w, H = h;
    // All tabs share the first tab image's size.
    const int64_t tab_w = ImageWidth( 37 ), tab_h = ImageHeight( 37 );
    // Reference lengths for a 1080-pixel height, scaled to the window: the tabs stand r34 left of
    // the frame, start r50 below its top and overlap by r22.
    const int64_t r22 = RasterReferenceLength( 22, used_height );
    const int64_t r34 = RasterReferenceLength( 34, used_height );
    const int64_t r50 = RasterReferenceLength( 50, used_height );
    const int64_t step = tab_h - r22;  // neighbouring tabs overlap
    bbox_t tab_clip = *clip;
    // The tabs reach r34 left of the frame, so their clip widens by as much on the left.
    tab_clip.x0 = Saturate( (int64_t)clip->x0 - r34 );
    // A tab number out of range selects none: all four lie behind the frame.
    const int32_t s = selected_tab >= 0 && selected_tab <= 3 ? selected_tab : -1;
    // Unselected tabs are drawn from the last to the first, then the frame over them; the selected
    // tab comes after the frame.
    for ( int32_t i = 3; i >= 0; i-- ) {
        if ( i == s ) {
            continue;
        }
        // Tab i stands i times step below tab 0: with tab_h 40 and r22 15, step 25 puts tab 2 50
        // pixels lower.
        const raster_piece_t tab = { tab_images[ i ], X - r34, Y + H - r50 - tab_h - i * step, tab_w, tab_h, 1 };
        if ( DrawPiece( tab, 1.0f, &tab_clip ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    if ( GalRasterDrawImageWithBorders( x, y, w, h, clip, centre_image, flags, 21, 22, 23, 24, 25, 1.0f ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( s < 0 ) {
        return SUCCESS;
    }
    const raster_piece_t tab = { tab_images[ s ], X - r34, Y + H - r50 - tab_h - s * step, tab_w, tab_h, 1 };
    if ( DrawPiece( tab, 1.0f, &tab_clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t strip = strip_images[ s ];
    const int64_t strip_w = ImageWidth( strip );
    const int64_t sx = X + tab_w - r34 - strip_w;  // right edge at the tabs' right edge
    const int64_t bottom_edge_h = ImageHeight( 21 ), top_edge_h = ImageHeight( 24 );
    // The strips fill the column beside the selected tab, one from the tab's top up to the top
    // edge and one from the bottom edge up to the tab's bottom, plus one along the frame's right
    // side between the bottom and top edges.
    const raster_piece_t strips[ 3 ] = {
        { strip, sx, Y + H - r50 - s * step, strip_w, s * step + r50 - top_edge_h, 1 },
        { strip, sx, Y + bottom_edge_h, strip_w, H - s * step - bottom_edge_h - tab_h - r50, 1 },
        { strip, X + W + r34 - tab_w, Y + bottom_edge_h, strip_w, H - top_edge_h - bottom_edge_h, 3 },
    };
    if ( DrawPieces( strips, 3, 1.0f, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalRasterDrawScrollBar( int32_t x, int32_t y, int32_t w, int32_t h, const bbox_t *clip,
                                int32_t *reported_width, int32_t content_size, int32_t scroll_offset,
                                int32_t visible_size ) {
    // Track and thumb share these two measures.
    const int64_t bar_w = ImageWidth( 48 ), cap_h = ImageHeight( 49 );
    // The reported width is twice the bar's width, saturated to int32; a null pointer skips it.
    if ( reported_width != nullptr ) {
        *reported_width = Saturate( 2 * bar_w );
    }
    const int64_t X = x, Y = y, W = w, H = h;
    // The bar stands against the rectangle's right edge.
    const int64_t bx = X + W - bar_w;
    // Track: a cap at each end, the bottom one with a different flags value, and a stretched
    // middle between them.
    const raster_piece_t track[ 3 ] = {
        { 47, bx, Y + H - cap_h, bar_w, cap_h, 1 },
        { 47, bx, Y, bar_w, cap_h, 5 },
        { 46, bx, Y + cap_h, bar_w, H - 2 * cap_h, 1 },
    };
    if ( DrawPieces( track, 3, 1.0f, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Nothing to scroll, with no content or all of it visible, leaves the bare track.
    if ( content_size <= 0 || visible_size >= content_size ) {
        return SUCCESS;
    }
    // The lengths come from menus: their difference and every position are
    // taken in 64 bits, and the roundings saturate.
    const int64_t t = H - 2 * cap_h;
    // The thumb is at least 1 long, at least a tenth of the track, and otherwise its share of the
    // track, visible over content size. Example: track 100, visible 50, content 200: tenth 10,
    // share 25, length 25.
    int64_t length = 1;
    const int64_t tenth = RasterNearest( (double)t * 0.1 );
    const int64_t share = RasterNearest( (double)visible_size / (double)content_size * (double)t );
    length = tenth > length ? tenth : length;
    length = share > length ? share : length;
    const int64_t free_length = t - length;
    const int64_t hidden = (int64_t)content_size - visible_size;
    // Position along the free length in proportion to the offset; positive results clamp to 0, so
    // the thumb sits at the top for offset 0 and moves down as the offset grows negative. Example
    // continued: free 75, hidden 150, offset -60 give p -30, foot 45, thumb at Y + 45.
    int64_t p = RasterNearest( (double)free_length / (double)hidden * (double)scroll_offset );
    if ( p > 0 ) {
        p = 0;
    }
    const int64_t foot = free_length + p;
    // A negative foot holds the thumb at the track's bottom.
    const int64_t ty = Y + ( foot > 0 ? foot : 0 );
    // Thumb: caps above and below a stretched body of the computed length.
    const raster_piece_t thumb[ 3 ] = {
        { 49, bx, ty + length + cap_h, bar_w, cap_h, 1 },
        { 49, bx, ty, bar_w, cap_h, 5 },
        { 48, bx, ty + cap_h, bar_w, length, 1 },
    };
    if ( DrawPieces( thumb, 3, 1.0f, clip ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Icons ------------------------------------------------------------------------

int32_t GalFindTextureIdByResourceId( int32_t resource_id, int32_t *texture_id ) {
    int32_t slot = TEXTURE_ID_INVALID;
    bool must_add_slot = false, must_load = false;
    // Only a slot that exists and needs no loading yields an id; a request to add or load is not
    // acted on here, and SUCCESS is returned in every case.
    TextureManagerFindByResourceId( &GalSingleton.texture_manager, &slot, resource_id, &must_add_slot, &must_load );
    *texture_id = must_add_slot || must_load ? TEXTURE_ID_INVALID : slot;
    return SUCCESS;
}

// The icon's texture, or TEXTURE_ID_INVALID after its one log line.
static int32_t IconTexture( int32_t resource_id ) {
    int32_t texture_id = TEXTURE_ID_INVALID;
    GalFindTextureIdByResourceId( resource_id, &texture_id );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        LogOnce( &logged_icons, resource_id, RASTER_ICON_MISSING_FORMAT );
    }
    return texture_id;
}

int32_t GalRasterDrawResource( int32_t resource_id, int32_t x, int32_t y, int32_t w, int32_t h ) {
    const int32_t texture_id = IconTexture( resource_id );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        return SUCCESS;
    }
    // Drawn whole against screen_bbox, untiled, at full brightness and opacity.
    if ( GalRasterDrawAlphaClipped( texture_id, x, y, w, h, 1.0f, 1.0f, &screen_bbox, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t GalRasterDrawResourceClipped( int32_t resource_id, int32_t x, int32_t y, int32_t w, int32_t h,
                                      const bbox_t *clip, float alpha, bool mirror ) {
    const int32_t texture_id = IconTexture( resource_id );
    if ( texture_id == TEXTURE_ID_INVALID ) {
        return SUCCESS;
    }
    // These icons tile at their natural size, and mirror flips them horizontally.
    const int32_t flags = mirror ? RASTER_FLAG_TILE | RASTER_FLAG_FLIP_X : RASTER_FLAG_TILE;
    if ( GalRasterDrawAlphaClipped( texture_id, x, y, w, h, 1.0f, alpha, clip, flags ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
