#include "cs_ucid.h"

#include <cstring>

#include <cmath>

static const error_module_t error_module[] = { "common\\cs_ucid.cpp" };

// One axis of the normalisation: folds p into [0, 16) and returns the whole
// chunks crossed. The product is rounded to float and floored in double so
// that every build lands on the same chunk for the same float.
static int16_t ConstrainLocalAxis( float *p ) {
    double chunks = std::floor( (double)( *p * 0.0625f ) );
    // Only a broken position gets anywhere near these limits; clamping keeps
    // the conversion defined instead of letting it wrap unpredictably.
    if ( !( chunks >= -2147483648.0 ) ) {
        chunks = -2147483648.0;
    } else if ( chunks > 2147483647.0 ) {
        chunks = 2147483647.0;
    }
    int16_t k = (int16_t)(int32_t)chunks;
    *p = *p - (float)( 16 * (int32_t)k );
    // A tiny negative offset rounds to exactly 16 above: it belongs at 0 of the
    // same chunk, never at 16.
    if ( *p >= 16.0f ) {
        *p = *p - 16.0f;
        k = (int16_t)( k + 1 );
    }
    return k;
}

void ConstrainLocalX( ucid_t *ucid, vec3_t *offset ) {
    M_ASSERT( ucid->m == 0 );
    ucid->cx = (int16_t)( ucid->cx + ConstrainLocalAxis( &offset->x ) );
    ucid->cy = (int16_t)( ucid->cy + ConstrainLocalAxis( &offset->y ) );
    ucid->cz = (int16_t)( ucid->cz + ConstrainLocalAxis( &offset->z ) );
}

void ConstrainLocalXToVec3i( vec3i_t *chunk_step, vec3_t *offset ) {
    chunk_step->x = ConstrainLocalAxis( &offset->x );
    chunk_step->y = ConstrainLocalAxis( &offset->y );
    chunk_step->z = ConstrainLocalAxis( &offset->z );
}

bool UcidIsEqual( const ucid_t *a, const ucid_t *b ) {
    return a->cx == b->cx && a->cy == b->cy && a->cz == b->cz && a->m == b->m;
}

void UcidSub( vec3i_t *out, const ucid_t *ucid1, const ucid_t *ucid2 ) {
    M_ASSERT( ucid1->m == ucid2->m );
    out->x = (int32_t)ucid1->cx - (int32_t)ucid2->cx;
    out->y = (int32_t)ucid1->cy - (int32_t)ucid2->cy;
    out->z = (int32_t)ucid1->cz - (int32_t)ucid2->cz;
}

int32_t ucid_tDumpMStream( const ucid_t *ucid, int32_t indentation, MStream *stream, MString *error ) {
    if ( indentation != 0 && MStreamWriteSpaces( stream, indentation, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MStreamWritePrintf( stream, error, "%d.%d.%d.%d", ucid->cx, ucid->cy, ucid->cz, ucid->m ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ucid_tDumpMString( const ucid_t *ucid, MString *text ) {
    int32_t result = MStringPrintf2( false, text, "%d.%d.%d.%d", ucid->cx, ucid->cy, ucid->cz, ucid->m );
    M_ASSERT( ! result );
}

void WorldStructureComputeTopLevelSizes( world_sizes_t *sizes ) {
    int32_t v_x = sizes->nb_chunks_x;
    int32_t v_y = sizes->nb_chunks_y;
    int32_t v_z = sizes->nb_chunks_z;
    for ( int32_t level = 0; level < sizes->nb_levels; level++ ) {
        // Each halving rounds up, so an odd edge still gets a parent chunk.
        v_x = ( v_x + 1 ) / 2;
        v_y = ( v_y + 1 ) / 2;
        v_z = ( v_z + 1 ) / 2;
    }
    sizes->chunk_size_x = 16;
    sizes->chunk_size_y = 16;
    sizes->chunk_size_z = 16;
    sizes->top_x = v_x;
    sizes->top_y = v_y;
    sizes->top_z = v_z;
    sizes->nb_top = v_x * v_y * v_z;
}

world_sizes_t WorldSizesOfNewGame( void ) {
    world_sizes_t sizes;
    memset( (void *)&sizes, 0, sizeof( sizes ) );
    sizes.nb_chunks_x = 256;
    sizes.nb_chunks_y = 64;
    sizes.nb_chunks_z = 256;
    sizes.nb_levels = 6;
    WorldStructureComputeTopLevelSizes( &sizes );
    return sizes;
}
