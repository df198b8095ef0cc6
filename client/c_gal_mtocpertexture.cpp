#include "c_gal_mtocpertexture.h"

#include <GL/glew.h>

#include <cstring>

#include "c_gal.h"
#include "c_gal_assert.h"
#include "c_texture_manager.h"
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
    if ( floats % GAL_VERTEX_FLOATS != 0 ) {
        return false;
    }
    const int32_t nb_vertices = floats / GAL_VERTEX_FLOATS;
    const int32_t nb_indices = tpt->indices.nb_elements;
    const int32_t nb_blocks = tpt->block_first_indices.nb_elements;
    if ( tpt->block_base_vertices.nb_elements != nb_blocks ) {
        return false;
    }
    const uint16_t *indices = (const uint16_t *)tpt->indices.elements;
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
            if ( (int32_t)indices[ i ] >= next_base - base ) {
                return false;
            }
        }
    }
    return true;
}

int32_t tpt_tDeserialize( tpt_t *tpt, const MArray *bytes, int32_t *cursor, bool *valid ) {
    MArrayUint8ReadInt32( bytes, cursor, valid, &tpt->texture_id );
    for ( int32_t i = 0; i < 4 && *valid; i++ ) {
        if ( MArrayUint8ReadArrayField( bytes, cursor, valid, TptArray( tpt, i ) ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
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
    int32_t size = (int32_t)sizeof( tpt_t );
    for ( int32_t i = 0; i < 4; i++ ) {
        size += MArrayMemorySize( TptArray( (tpt_t *)tpt, i ) ) - (int32_t)sizeof( MArray );
    }
    return size;
}

int32_t TptVertexCount( const tpt_t *tpt ) {
    return tpt->vertices.nb_elements / GAL_VERTEX_FLOATS;
}

int32_t TptIndexCount( const tpt_t *tpt ) {
    return tpt->indices.nb_elements;
}

const gal_vertex_t *TptVertex( const tpt_t *tpt, int32_t i ) {
    M_ASSERT( i >= 0 && i < TptVertexCount( tpt ) );
    return (const gal_vertex_t *)( (const float *)tpt->vertices.elements + (int64_t)i * GAL_VERTEX_FLOATS );
}

// --- Blocks -------------------------------------------------------------------

int32_t TptGetNextVertexIndex( tpt_t *tpt, int32_t nb_vertices, int32_t *base_index ) {
    const int32_t n = TptVertexCount( tpt );
    const int32_t *last_base = (const int32_t *)MArrayGetLast( &tpt->block_base_vertices );
    const int32_t amount_of_vertices_in_this_block = n - ( last_base != nullptr ? *last_base : 0 );
    M_ASSERT( amount_of_vertices_in_this_block >= 0 && amount_of_vertices_in_this_block <= 65536 );
    if ( amount_of_vertices_in_this_block + nb_vertices <= TPT_BLOCK_VERTICES_MAX ) {
        *base_index = amount_of_vertices_in_this_block;
        return SUCCESS;
    }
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
    if ( tpt->vertices.nb_elements == 0 ) {
        return;
    }
    GalAssertNoError();
    const managed_texture_t *managed_texture = TextureManagerSlot( &GalSingleton.texture_manager, tpt->texture_id );
    M_ASSERT( managed_texture->valid_gl_texture_id );
    TextureManagerBindTexture( tpt->texture_id );
    GalAssertNoError();
    const int32_t nb_blocks = tpt->block_first_indices.nb_elements;
    for ( int32_t k = 0; k <= nb_blocks; k++ ) {
        const int32_t first = k == 0 ? 0 : MARRAY_AT( &tpt->block_first_indices, int32_t, k - 1 );
        const int32_t base = k == 0 ? 0 : MARRAY_AT( &tpt->block_base_vertices, int32_t, k - 1 );
        const int32_t end = k == nb_blocks ? tpt->indices.nb_elements : MARRAY_AT( &tpt->block_first_indices, int32_t, k );
        GalAssertNoError();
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
    if ( MArrayAppendManyEmpty( &toc->tpts, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    toc->current_texture_tpt_idx = toc->tpts.nb_elements - 1;
    MARRAY_AT( &toc->tpts, tpt_t, toc->current_texture_tpt_idx ).texture_id = texture_id;
    return SUCCESS;
}

// --- Emitters -------------------------------------------------------------------

static tpt_t *CurrentTpt( toc_t *toc ) {
    return &MARRAY_AT( &toc->tpts, tpt_t, toc->current_texture_tpt_idx );
}

int32_t GalAddIndexArray( toc_t *toc, const int32_t *corners, int32_t count, int32_t nb_vertices ) {
    M_ASSERT( toc->current_texture_tpt_idx >= 0 );
    tpt_t *tpt = CurrentTpt( toc );
    int32_t base_index = 0;
    if ( TptGetNextVertexIndex( tpt, nb_vertices, &base_index ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t i = 0; i < count; i++ ) {
        const uint16_t index = (uint16_t)( (uint32_t)( corners[ i ] & 0xFFFF ) + (uint32_t)base_index );
        if ( MArrayAppend( &tpt->indices, &index ) != SUCCESS ) {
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

static const int32_t quad_corners[ 6 ] = { 0, 1, 2, 0, 2, 3 };
static const int32_t triangle_corners[ 3 ] = { 0, 1, 2 };

static gal_vertex_t GreyVertex( float x, float y, float z, float brightness, float alpha, float u, float v ) {
    return gal_vertex_t{ { x, y, z }, { brightness, brightness, brightness, alpha }, { u, v } };
}

// Reserves the primitive's indices and appends its corners.
static int32_t AddPrimitive( toc_t *toc, const gal_vertex_t *corners, int32_t nb_corners ) {
    const bool quad = nb_corners == 4;
    if ( GalAddIndexArray( toc, quad ? quad_corners : triangle_corners, quad ? 6 : 3, nb_corners ) != SUCCESS ) {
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
    if ( brightness < 0.0f ) {
        return SUCCESS;
    }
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
    static const float uvs[ 4 ][ 2 ] = { { 0.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f } };
    gal_vertex_t vertices[ 4 ];
    for ( int32_t i = 0; i < 4; i++ ) {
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
    float m[ 16 ];
    memcpy( m, matrix, sizeof( m ) );
    float su = 1.0f;
    float sv = 1.0f;
    const bool stretched = triangle->x_size_control_index != -1 || triangle->y_size_control_index != -1 ||
                           triangle->z_size_control_index != -1;
    if ( stretched ) {
        const int32_t size_controls[ 3 ] = { triangle->x_size_control_index, triangle->y_size_control_index,
                                             triangle->z_size_control_index };
        for ( int32_t column = 0; column < 3; column++ ) {
            const float s = size_controls[ column ] == -1 ? 1.0f : control_values[ size_controls[ column ] ];
            for ( int32_t row = 0; row < 4; row++ ) {
                m[ 4 * column + row ] *= s;
            }
        }
        su = triangle->txt_x_size_control_index == -1 ? 1.0f : control_values[ triangle->txt_x_size_control_index ];
        sv = triangle->txt_y_size_control_index == -1 ? 1.0f : control_values[ triangle->txt_y_size_control_index ];
    }
    uv_vertex_t corners[ 3 ];
    for ( int32_t i = 0; i < 3; i++ ) {
        const model_vertex_t &p = triangle->vertices[ i ];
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
    M_ASSERT( form < MArraySize( &app.blocks ) );
    M_ASSERT( bright_top >= 0 );
    const block_def_t *block = CubeDefsGet( form );
    const float shift_x = (float)( x * zoom );
    const float shift_y = (float)( y * zoom );
    const float shift_z = (float)( z * zoom );
    const float zoom_f = (float)zoom;
    const MArray *quads = own_faces ? &block->quads : &block->complement_quads;
    const MArray *triangles = own_faces ? &block->triangles : &block->complement_triangles;
    for ( int32_t i = 0; i < quads->nb_elements; i++ ) {
        const block_quad_t *quad = &MARRAY_AT( quads, block_quad_t, i );
        if ( ( quad->direction_mask & visibility_mask ) == 0 ) {
            continue;
        }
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
    if ( source->vertices.nb_elements == 0 ) {
        return SUCCESS;
    }
    tpt_t *target = nullptr;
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
    const int32_t floats_before = target->vertices.nb_elements;
    const int32_t indices_before = target->indices.nb_elements;
    if ( MArrayMergePartial( &target->vertices, &source->vertices, 0, source->vertices.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const float shift[ 3 ] = { (float)dx, (float)dy, (float)dz };
    float *floats = (float *)target->vertices.elements;
    for ( int32_t f = floats_before; f < target->vertices.nb_elements; f += GAL_VERTEX_FLOATS ) {
        for ( int32_t a = 0; a < 3; a++ ) {
            floats[ f + a ] += shift[ a ];
        }
    }
    if ( MArrayMergePartial( &target->indices, &source->indices, 0, source->indices.nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t vertices_before = floats_before / GAL_VERTEX_FLOATS;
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
    M_ASSERT( source_toc->valid_toc );
    M_ASSERT( ! source_toc->has_gpu_resources );
    destination->valid_toc = 0;
    for ( int32_t i = 0; i < source_toc->tpts.nb_elements; i++ ) {
        if ( MergeOneTextureIntoToc( &destination->tpts, &MARRAY_AT( &source_toc->tpts, tpt_t, i ), dx, dy, dz ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    destination->valid_toc = 1;
    return SUCCESS;
}
