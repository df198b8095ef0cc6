#include "s_entity_filters.h"

#include <cstring>

#include "cs_error.h"
#include "s_entity_link.h"
#include "s_entity_server_model.h"

static const error_module_t error_module[] = { "server\\s_entity_filters.cpp" };

// --- Geometry ----------------------------------------------------------------------------

int32_t GetNeighbourIdxNeids( const neid_t *neid_ref, const neid_t *neid_test ) {
    M_ASSERT( NeidIsValid( neid_ref ) );
    M_ASSERT( NeidIsValid( neid_test ) );
    const ucid_t *a = &neid_ref->chunk->ucid;
    const ucid_t *b = &neid_test->chunk->ucid;
    const int32_t dx = (int32_t)b->cx - a->cx;
    const int32_t dy = (int32_t)b->cy - a->cy;
    const int32_t dz = (int32_t)b->cz - a->cz;
    if ( dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1 ) {
        return -1;
    }
    return ( dz + 1 ) * 9 + ( dy + 1 ) * 3 + ( dx + 1 );
}

void EntityDistanceVector( const neid_t *a, const neid_t *b, float out[ 3 ] ) {
    const entity_t *ea = NeidToEcCore( a );
    const entity_t *eb = NeidToEcCore( b );
    const int32_t dc[ 3 ] = { (int32_t)b->chunk->ucid.cx - a->chunk->ucid.cx,
                              (int32_t)b->chunk->ucid.cy - a->chunk->ucid.cy,
                              (int32_t)b->chunk->ucid.cz - a->chunk->ucid.cz };
    // The chunk step first, in whole blocks, then the offsets: far from the
    // world's origin the absolute coordinates would lose the offsets' low bits.
    for ( int32_t axis = 0; axis < 3; axis++ ) {
        out[ axis ] = (float)( 16 * dc[ axis ] ) + ( eb->position[ axis ] - ea->position[ axis ] );
    }
}

