#include "s_gen_height_map.h"

#include "cs_error.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_game_saver.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_gen_height_map.cpp" };

uint32_t Chunk2dChildSeed( uint32_t parent_seed, int32_t child_idx ) {
    // A quadrant's seed is the octree child seed of the same index: the first
    // four constants are shared.
    M_ASSERT( child_idx >= 0 && child_idx < 4 );
    return Chunk3dChildSeed( parent_seed, child_idx );
}

int32_t Chunk2dRefine( Chunk2d *parent, int32_t current_mipmap, int32_t child_idx, const ucid_t *ucid,
                       int64_t timestamp, Chunk2d **child_out ) {
    World *world = &server.world;
    const int32_t shift = current_mipmap - ucid->m;
    M_ASSERT( parent->ucid.cx == ucid->cx >> shift );
    M_ASSERT( parent->ucid.cz == ucid->cz >> shift );
    M_ASSERT( parent->ucid.m == current_mipmap );
    const int32_t leaf_index = child_idx;
    if ( ( world->chunks_x[ current_mipmap - 1 ] & 1 ) != 0 &&
         2 * parent->ucid.cx + 1 == world->chunks_x[ current_mipmap - 1 ] ) {
        M_ASSERT( ( leaf_index & CHILD_3D_FINEX ) == 0 );
    }
    Chunk2d *fine_leaf = NULL;
    if ( Chunk2dAllocate( parent, child_idx, &fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    fine_leaf->seed = Chunk2dChildSeed( parent->seed, child_idx );
    M_ASSERT( ! CHUNK2D_LAYERS_SOME( fine_leaf ) );
    if ( TimestampOrdersAdd2d( &world->prefetch_timestamp_orders, timestamp, fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *child_out = fine_leaf;
    return SUCCESS;
}

int32_t Chunk2dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk2d **chunk_out, int32_t layers,
                                    int64_t timestamp ) {
    World *world = &server.world;
    *chunk_out = NULL;
    if ( mode != CHUNK_GET_MODE_GET && mode != CHUNK_GET_MODE_ORDER_PREFETCH ) {
        M_ASSERT( mode == CHUNK_GET_MODE_PERFORM_PREFETCH );
    }
    M_ASSERT( ucid->m >= 0 && ucid->m <= CHUNK_MIPMAP_LEVELS );
    M_ASSERT( ucid->cx >= 0 && ucid->cx < world->chunks_x[ ucid->m ] );
    M_ASSERT( ucid->cz >= 0 && ucid->cz < world->chunks_z[ ucid->m ] );
    const int32_t top_shift = CHUNK_MIPMAP_LEVELS - ucid->m;
    const int32_t top_index =
        ( ucid->cz >> top_shift ) * world->chunks_x[ CHUNK_MIPMAP_LEVELS ] + ( ucid->cx >> top_shift );
    Chunk2d *t = top_index < world->tree2d_top_level.nb_elements
                     ? &MARRAY_AT( &world->tree2d_top_level, Chunk2d, top_index )
                     : NULL;
    M_ASSERT( t );
    MArray *orders =
        mode == CHUNK_GET_MODE_PERFORM_PREFETCH ? &world->prefetch_timestamp_orders : &world->timestamp_orders;
    for ( int32_t g = CHUNK_MIPMAP_LEVELS; g > ucid->m; g-- ) {
        const int32_t bit = g - ucid->m - 1;
        const int32_t child_idx = 2 * ( ( ucid->cz >> bit ) & 1 ) + ( ( ucid->cx >> bit ) & 1 );
        Chunk2d *child = ChunkLinkLoad( t->children[ child_idx ] );
        if ( child == NULL ) {
            if ( mode == CHUNK_GET_MODE_GET ) {
                return SUCCESS;
            }
            if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH ) {
                if ( Chunk2dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                return SUCCESS;
            }
            if ( Chunk2dRefine( t, g, child_idx, ucid, timestamp, &child ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        t = child;
    }
    if ( ( Chunk2dGetLayers( t ) & layers ) == layers ) {
        *chunk_out = t;
    } else if ( mode == CHUNK_GET_MODE_GET ) {
        return SUCCESS;
    } else if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH ) {
        if ( Chunk2dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        // Column generation joins here; a column without the layers asked
        // for is not handed out as if it had them.
    }
    if ( TimestampOrdersAdd2d( orders, timestamp, t ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void WorldTree2dTopLevelFillNeighbourPointers( World *world ) {
    const int32_t side_x = world->chunks_x[ CHUNK_MIPMAP_LEVELS ];
    const int32_t side_z = world->chunks_z[ CHUNK_MIPMAP_LEVELS ];
    for ( int32_t z = 0; z < side_z; z++ ) {
        for ( int32_t x = 0; x < side_x; x++ ) {
            Chunk2d *chunk = &MARRAY_AT( &world->tree2d_top_level, Chunk2d, z * side_x + x );
            chunk->ucid = { (int16_t)x, -1, (int16_t)z, CHUNK_MIPMAP_LEVELS };
            M_ASSERT( ! Chunk2dHasChildren( chunk ) );
            M_ASSERT( chunk->parent == NULL );
            for ( int32_t neighbour_index = 0; neighbour_index < CHUNK2D_NEIGHBOURHOOD; neighbour_index++ ) {
                const int32_t nx = x + neighbour_index % 3 - 1;
                const int32_t nz = z + neighbour_index / 3 - 1;
                if ( nx >= 0 && nx < side_x && nz >= 0 && nz < side_z ) {
                    ChunkLinkStore( chunk->neighbours[ neighbour_index ],
                                    &MARRAY_AT( &world->tree2d_top_level, Chunk2d, nz * side_x + nx ) );
                } else {
                    M_ASSERT( chunk->neighbours[ neighbour_index ] == NULL );
                }
            }
        }
    }
}
