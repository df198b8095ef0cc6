#include "s_active_domain.h"

#include "cs_error.h"
#include "s_chunk_3d.h"
#include "s_interactive_socket.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_active_domain.cpp" };

Chunk3d *ActiveDomainGetChunk3dByUcid( const ucid_t *ucid ) {
    interactive_socket_lookup_t found[ INTERACTIVE_SOCKET_QTY ];
    const int32_t nb_found = FindInteractiveSocketsByUcid( ucid, found, true );
    // An empty cell is a chunk that context has not got: one past the world's
    // edge, floor or top, or one still loading. A place a spell or an action
    // computes may lie there; another player's context may hold it loaded.
    for ( int32_t i = 0; i < nb_found; i++ ) {
        InteractiveSocket *is = found[ i ].socket;
        M_ASSERT( is->active_context_p );
        Chunk3d *chunk = is->active_context_p->chunks[ found[ i ].cell_index ];
        if ( chunk != NULL ) {
            return chunk;
        }
    }
    return NULL;
}

void ActiveContextFillNeighbourhood( Chunk3d *const *cells, int32_t cell, Chunk3d *neighbourhood[ 27 ],
                                     int32_t border_flags ) {
    for ( int32_t dz = -1; dz <= 1; dz++ ) {
        if ( ( dz < 0 && ( border_flags & IS_LOOKUP_BORDER_Z_LOW ) ) ||
             ( dz > 0 && ( border_flags & IS_LOOKUP_BORDER_Z_HIGH ) ) ) {
            continue;
        }
        for ( int32_t dy = -1; dy <= 1; dy++ ) {
            if ( ( dy < 0 && ( border_flags & IS_LOOKUP_BORDER_Y_LOW ) ) ||
                 ( dy > 0 && ( border_flags & IS_LOOKUP_BORDER_Y_HIGH ) ) ) {
                continue;
            }
            for ( int32_t dx = -1; dx <= 1; dx++ ) {
                if ( ( dx < 0 && ( border_flags & IS_LOOKUP_BORDER_X_LOW ) ) ||
                     ( dx > 0 && ( border_flags & IS_LOOKUP_BORDER_X_HIGH ) ) ) {
                    continue;
                }
                Chunk3d *chunk = cells[ cell + dx + 9 * dy + 81 * dz ];
                // Several contexts add to one neighbourhood: a context that
                // lacks a neighbour never clears what another one gave.
                if ( chunk != NULL ) {
                    neighbourhood[ ( dx + 1 ) + 3 * ( dy + 1 ) + 9 * ( dz + 1 ) ] = chunk;
                }
            }
        }
    }
}
