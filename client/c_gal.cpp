#include "c_gal.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"

static const error_module_t error_module[] = { "client\\c_gal.cpp" };

gal_singleton_t GalSingleton;

void TocInit( toc_t *toc ) {
    MArrayInit( &toc->tpts );
    toc->has_gpu_resources = 0;
    toc->valid_toc = 0;
    toc->current_tpt = -1;
}

void TocDestroy( toc_t *toc ) {
    MArrayDestroy( &toc->tpts );
    TocInit( toc );
}

void TocReset( toc_t *toc ) {
    if ( toc->tpts.element_size == 0 ) {
        MArrayCreate( &toc->tpts, 1, nullptr );
    }
    MArrayEmpty( &toc->tpts );
    toc->valid_toc = 0;
    toc->current_tpt = -1;
}

void GalTocAllocateResources( toc_t *toc, int32_t with_gpu_resources ) {
    M_ASSERT( toc->has_gpu_resources == 0 );
    // The graphics layer creates the vertex array and its buffers here once
    // the drawing passes land; chunk containers ask for none.
    (void)with_gpu_resources;
}

int32_t GalSetCurrentTexture2( toc_t *toc, int32_t texture_id ) {
    M_ASSERT( toc->tpts.element_size == 1 );
    if ( toc->current_tpt >= 0 &&
         (int32_t)MArrayUint8LoadUint32( (const uint8_t *)toc->tpts.elements + toc->current_tpt ) == texture_id ) {
        return SUCCESS;
    }
    uint8_t header[ GAL_TPT_HEADER ];
    MArrayUint8StoreLE( header, (uint32_t)texture_id, 4 );
    MArrayUint8StoreLE( header + 4, 0u, 4 );
    const int32_t at = toc->tpts.nb_elements;
    if ( MArrayAppendMany( &toc->tpts, header, GAL_TPT_HEADER ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    toc->current_tpt = at;
    return SUCCESS;
}

int32_t GalAddInsideCube( toc_t *toc, const float min[ 3 ], const float max[ 3 ] ) {
    M_ASSERT( toc->current_tpt >= 0 );
    // Per face: the axis it lies across, which end, and the two axes u, v
    // along it with u x v pointing inwards.
    struct face_t {
        int32_t axis;
        bool at_max;
        int32_t u, v;
    };
    static const face_t faces[ 6 ] = { { 0, false, 1, 2 }, { 0, true, 2, 1 }, { 1, false, 2, 0 },
                                       { 1, true, 0, 2 },  { 2, false, 0, 1 }, { 2, true, 1, 0 } };
    static const int32_t corners[ 6 ][ 2 ] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 0 }, { 1, 1 }, { 0, 1 } };
    float vertices[ 36 * GAL_VERTEX_FLOATS ];
    float *out = vertices;
    for ( const face_t &face : faces ) {
        for ( const auto &corner : corners ) {
            float position[ 3 ];
            position[ face.axis ] = face.at_max ? max[ face.axis ] : min[ face.axis ];
            position[ face.u ] = corner[ 0 ] ? max[ face.u ] : min[ face.u ];
            position[ face.v ] = corner[ 1 ] ? max[ face.v ] : min[ face.v ];
            const float vertex[ GAL_VERTEX_FLOATS ] = { position[ 0 ], position[ 1 ], position[ 2 ], 1.0f, 1.0f, 1.0f, 1.0f,
                                                        (float)corner[ 0 ], (float)corner[ 1 ] };
            memcpy( out, vertex, sizeof( vertex ) );
            out += GAL_VERTEX_FLOATS;
        }
    }
    if ( MArrayAppendMany( &toc->tpts, (const uint8_t *)vertices, (int32_t)sizeof( vertices ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t *count = (uint8_t *)toc->tpts.elements + toc->current_tpt + 4;
    MArrayUint8StoreLE( count, MArrayUint8LoadUint32( count ) + 36u, 4 );
    return SUCCESS;
}

int32_t GalCommitTocData( toc_t *toc ) {
    // The upload to the vertex array's buffers joins with the drawing passes;
    // a container without resources keeps its geometry where it is.
    (void)toc;
    return SUCCESS;
}

int32_t GalTocVertexCount( const toc_t *toc ) {
    if ( toc->current_tpt < 0 ) {
        return 0;
    }
    return (int32_t)MArrayUint8LoadUint32( (const uint8_t *)toc->tpts.elements + toc->current_tpt + 4 );
}

void GalTocVertex( const toc_t *toc, int32_t i, float out[ GAL_VERTEX_FLOATS ] ) {
    M_ASSERT( i >= 0 && i < GalTocVertexCount( toc ) );
    memcpy( out,
            (const uint8_t *)toc->tpts.elements + toc->current_tpt + GAL_TPT_HEADER +
                (size_t)i * GAL_VERTEX_FLOATS * sizeof( float ),
            GAL_VERTEX_FLOATS * sizeof( float ) );
}
