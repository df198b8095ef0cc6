#include "s_entity_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_threads.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

static const error_module_t error_module[] = { "server\\s_entity_index.cpp" };

bool entity_index_enabled = true;
bool entity_index_verify = false;
thread_local int64_t entity_index_records_read = 0;

void ChunkEntityIndexInit( chunk_entity_index_t *index ) {
    MArrayInit( &index->order );
    MArrayInit( &index->filed );
    MArrayInit( &index->moved );
    for ( int32_t b = 0; b <= ENTITY_INDEX_BUCKETS; b++ ) {
        index->starts[ b ] = 0;
    }
    index->built_elements = nullptr;
    index->built_size = 0;
    index->types = 0;
    for ( int32_t c = 0; c < ENTITY_INDEX_CELLS; c++ ) {
        index->cell_types[ c ] = 0;
    }
    index->valid = false;
    index->latest_move = 0;
    index->moves_elements = nullptr;
    index->moves_size = 0;
    index->moves_known = false;
}

void ChunkEntityIndexCreate( chunk_entity_index_t *index ) {
    MArrayCreate( &index->order, (int32_t)sizeof( int32_t ), nullptr );
    MArrayCreate( &index->filed, (int32_t)sizeof( entity_index_filed_t ), nullptr );
    MArrayCreate( &index->moved, (int32_t)sizeof( int32_t ), nullptr );
}

void ChunkEntityIndexDestroy( chunk_entity_index_t *index ) {
    MArrayDestroy( &index->order );
    MArrayDestroy( &index->filed );
    MArrayDestroy( &index->moved );
    ChunkEntityIndexInit( index );
}

void ChunkEntityIndexStale( Chunk3d *chunk ) {
    for ( chunk_entity_index_t &index : chunk->entity_index ) {
        index.valid = false;
        index.moves_known = false;
    }
}

static inline const MArray *IndexedList( const Chunk3d *chunk, int32_t list ) {
    return list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
}

void EntityIndexNoteListChanged( const neid_t *neid ) {
    if ( neid->chunk != nullptr ) {
        neid->chunk->entity_index[ neid->list == NEID_LIST_STABLE ].valid = false;
        neid->chunk->entity_index[ neid->list == NEID_LIST_STABLE ].moves_known = false;
    }
}

void EntityIndexNoteMoveTick( const neid_t *neid, int64_t tick ) {
    if ( neid->chunk == nullptr ) {
        return;
    }
    chunk_entity_index_t *index = &neid->chunk->entity_index[ neid->list == NEID_LIST_STABLE ];
    index->latest_move = std::max( index->latest_move, (uint64_t)tick );
}

void EntityIndexNoteMoved( const neid_t *neid ) {
    if ( neid->chunk == nullptr ) {
        return;
    }
    chunk_entity_index_t *index = &neid->chunk->entity_index[ neid->list == NEID_LIST_STABLE ];
    if ( !index->valid ) {
        return;
    }
    // Resting bodies seldom move: filed again. A moving body is noted, while
    // the noted stay few against the list (each question reads them all).
    const int32_t size = MArraySize( IndexedList( neid->chunk, neid->list ) );
    if ( neid->list == NEID_LIST_STABLE || index->moved.element_size == 0 ||
         MArraySize( &index->moved ) >= 8 + size / 4 ||
         MArrayAppend( &index->moved, &neid->entity_idx ) != SUCCESS ) {
        index->valid = false;
    }
}

// The calling thread's id, looked up at its first question: the lookup asks
// the system for the thread, far too slow for every question of a pass.
// Threads take their ids as they start, before any question.
static int32_t CallingThreadId() {
    static thread_local int32_t known = -2;
    if ( known == -2 ) {
        known = MThreadGetId();
    }
    return known;
}

bool ChunkEntityIndexUsable( const Chunk3d *chunk ) {
    // The thread that runs the pass: the server thread, which a program
    // that runs the world on its main thread (the benchmarks) may be too.
    const int32_t thread = CallingThreadId();
    return ( thread == THREAD_ID_SERVER || thread == THREAD_ID_MAIN ) && entity_index_enabled &&
           ( Chunk3dGetLayers( chunk ) & CHUNK3D_LAYER_ENTITIES ) != 0;
}

bool ChunkEntityIndexNothingMovedSince( const Chunk3d *chunk, int32_t list, int64_t tick ) {
    const chunk_entity_index_t *index = &chunk->entity_index[ list ];
    const MArray *entities = IndexedList( chunk, list );
    return index->moves_known && index->moves_elements == entities->elements &&
           index->moves_size == entities->nb_elements && index->latest_move <= (uint64_t)tick &&
           ChunkEntityIndexUsable( chunk );
}

void ChunkEntityIndexNoteLatestMove( Chunk3d *chunk, int32_t list, uint64_t latest ) {
    if ( !ChunkEntityIndexUsable( chunk ) ) {
        return;
    }
    chunk_entity_index_t *index = &chunk->entity_index[ list ];
    const MArray *entities = IndexedList( chunk, list );
    index->latest_move = latest;
    index->moves_elements = entities->elements;
    index->moves_size = entities->nb_elements;
    index->moves_known = true;
}

// The grid cell of one coordinate, or -1 outside the chunk (or not finite:
// every comparison with a NaN is false).
static inline int32_t CellOf( float coordinate ) {
    if ( !( coordinate >= 0.0f && coordinate < (float)( ENTITY_INDEX_SIDE * ENTITY_INDEX_CELL_BLOCKS ) ) ) {
        return -1;
    }
    return std::min( (int32_t)( coordinate * ( 1.0f / (float)ENTITY_INDEX_CELL_BLOCKS ) ), ENTITY_INDEX_SIDE - 1 );
}

static int32_t BucketOf( const entity_t *entity ) {
    if ( entity->type < ENTITY__TYPE_MIN || entity->type > ENTITY__TYPE_MAX ) {
        return ENTITY_INDEX_SPARE;
    }
    const int32_t x = CellOf( entity->position[ 0 ] );
    const int32_t y = CellOf( entity->position[ 1 ] );
    const int32_t z = CellOf( entity->position[ 2 ] );
    if ( x < 0 || y < 0 || z < 0 ) {
        return ENTITY_INDEX_SPARE;
    }
    return x + ENTITY_INDEX_SIDE * y + ENTITY_INDEX_SIDE * ENTITY_INDEX_SIDE * z;
}

// Files the stable list again when it changed. false on a lack of memory.
static bool ChunkEntityIndexBuild( Chunk3d *chunk, int32_t which ) {
    chunk_entity_index_t *index = &chunk->entity_index[ which ];
    const MArray *list = IndexedList( chunk, which );
    if ( index->valid && index->built_elements == list->elements && index->built_size == list->nb_elements ) {
        return true;
    }
    index->valid = false;
    const int32_t count = list->nb_elements;
    if ( index->order.element_size == 0 ) {
        ChunkEntityIndexCreate( index );
    }
    // The index is built again after every creation that a placement test
    // follows (generation places a forest one tree at a time): its arrays
    // grow by halves, not by the one new entity, so that building it again
    // seldom allocates.
    const int32_t room = count + count / 2 > 16 ? count + count / 2 : 16;
    if ( ( count > index->order.nb_elements_max && MArraySetSize( &index->order, room ) != SUCCESS ) ||
         ( count > index->filed.nb_elements_max && MArraySetSize( &index->filed, room ) != SUCCESS ) ) {
        return false;
    }
    index->filed.nb_elements = count;
    MArrayEmpty( &index->moved );
    index->order.nb_elements = count;
    int32_t counts[ ENTITY_INDEX_BUCKETS ] = {};
    uint32_t types = 0;
    for ( int32_t c = 0; c < ENTITY_INDEX_CELLS; c++ ) {
        index->cell_types[ c ] = 0;
    }
    int32_t *order = (int32_t *)index->order.elements;
    for ( int32_t i = 0; i < count; i++ ) {
        const entity_t *entity = MARRAY_AT( list, entity_t *, i );
        const int32_t bucket = BucketOf( entity );
        counts[ bucket ]++;
        if ( bucket != ENTITY_INDEX_SPARE ) {
            types |= 1u << entity->type;
            index->cell_types[ bucket ] |= 1u << entity->type;
        }
    }
    index->starts[ 0 ] = 0;
    for ( int32_t b = 0; b < ENTITY_INDEX_BUCKETS; b++ ) {
        index->starts[ b + 1 ] = index->starts[ b ] + counts[ b ];
    }
    // A counting sort: each bucket's indices stay increasing.
    int32_t next[ ENTITY_INDEX_BUCKETS ];
    for ( int32_t b = 0; b < ENTITY_INDEX_BUCKETS; b++ ) {
        next[ b ] = index->starts[ b ];
    }
    entity_index_filed_t *filed = (entity_index_filed_t *)index->filed.elements;
    for ( int32_t i = 0; i < count; i++ ) {
        const entity_t *entity = MARRAY_AT( list, entity_t *, i );
        const int32_t k = next[ BucketOf( entity ) ]++;
        order[ k ] = i;
        filed[ k ] = { { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] }, entity->type };
    }
    index->types = types;
    index->built_elements = list->elements;
    index->built_size = count;
    index->valid = true;
    return true;
}

bool ChunkEntityIndexIsCurrent( const Chunk3d *chunk, int32_t which ) {
    const chunk_entity_index_t *index = &chunk->entity_index[ which ];
    const MArray *list = IndexedList( chunk, which );
    if ( !index->valid || index->built_elements != list->elements || index->built_size != list->nb_elements ) {
        return true;
    }
    const int32_t *order = (const int32_t *)index->order.elements;
    uint32_t types = 0;
    for ( int32_t b = 0; b < ENTITY_INDEX_BUCKETS; b++ ) {
        uint32_t cell_types = 0;
        for ( int32_t k = index->starts[ b ]; k < index->starts[ b + 1 ]; k++ ) {
            if ( order[ k ] < 0 || order[ k ] >= list->nb_elements ) {
                return false;
            }
            const entity_t *entity = MARRAY_AT( list, entity_t *, order[ k ] );
            if ( b != ENTITY_INDEX_SPARE ) {
                types |= 1u << entity->type;  // filed in a cell: its type is a valid one
                cell_types |= 1u << entity->type;
            }
            bool noted = false;
            for ( int32_t m = 0; m < MArraySize( &index->moved ) && !noted; m++ ) {
                noted = MARRAY_AT( &index->moved, int32_t, m ) == order[ k ];
            }
            if ( noted ) {
                continue;  // read by every question, wherever it is now
            }
            // Where it was filed is where it stands: every move is noted.
            const entity_index_filed_t *filed = &MARRAY_AT( &index->filed, entity_index_filed_t, k );
            if ( BucketOf( entity ) != b || filed->type != entity->type ||
                 memcmp( filed->position, entity->position, sizeof( filed->position ) ) != 0 ) {
                return false;
            }
        }
        if ( b != ENTITY_INDEX_SPARE && cell_types != index->cell_types[ b ] ) {
            return false;
        }
    }
    return index->starts[ ENTITY_INDEX_BUCKETS ] == list->nb_elements && types == index->types;
}

bool ChunkEntityIndexTypes( Chunk3d *chunk, int32_t list, uint32_t *types ) {
    if ( !ChunkEntityIndexBuild( chunk, list ) ) {
        return false;
    }
    *types = chunk->entity_index[ list ].types;
    // A noted body may be of any type: its own type counts too.
    const chunk_entity_index_t *index = &chunk->entity_index[ list ];
    const MArray *entities = IndexedList( chunk, list );
    for ( int32_t m = 0; m < MArraySize( &index->moved ); m++ ) {
        const entity_t *entity = MARRAY_AT( entities, entity_t *, MARRAY_AT( &index->moved, int32_t, m ) );
        if ( entity->type >= ENTITY__TYPE_MIN && entity->type <= ENTITY__TYPE_MAX ) {
            *types |= 1u << entity->type;
        }
    }
    return true;
}

// The range of cells that [low, high] touches on one axis; false when none.
static bool CellRange( float low, float high, int32_t *first, int32_t *last ) {
    const float side = (float)( ENTITY_INDEX_SIDE * ENTITY_INDEX_CELL_BLOCKS );
    if ( high < 0.0f || low >= side ) {
        return false;
    }
    *first = low <= 0.0f ? 0 : std::min( (int32_t)( low * ( 1.0f / (float)ENTITY_INDEX_CELL_BLOCKS ) ), ENTITY_INDEX_SIDE - 1 );
    *last = high >= side ? ENTITY_INDEX_SIDE - 1
                         : std::min( (int32_t)( high * ( 1.0f / (float)ENTITY_INDEX_CELL_BLOCKS ) ), ENTITY_INDEX_SIDE - 1 );
    return true;
}

// The bodies of the cells in the ranges first .. last that keep says
// (called with the bucket), then the spare bucket and the noted bodies,
// merged into the list's order. false when more than the gather can hold.
template <typename Keep, typename Each>
static bool GatherCells( const chunk_entity_index_t *index, int32_t list_size, const int32_t first[ 3 ],
                         const int32_t last[ 3 ], bool any, Keep keep, Each each, entity_index_gather_t *gather ) {
    const int32_t *order = (const int32_t *)index->order.elements;
    int32_t runs = 0;
    // A cell's bodies that each keeps; the spare bucket's all.
    auto take = [ & ]( int32_t bucket ) {
        const int32_t from = index->starts[ bucket ];
        const int32_t to = index->starts[ bucket + 1 ];
        if ( from == to ) {
            return true;
        }
        const int32_t before = gather->count;
        for ( int32_t k = from; k < to; k++ ) {
            if ( bucket != ENTITY_INDEX_SPARE && !each( k ) ) {
                continue;
            }
            if ( gather->count == ENTITY_INDEX_GATHER_MAX ) {
                return false;
            }
            gather->indices[ gather->count++ ] = order[ k ];
        }
        runs += gather->count > before;
        return true;
    };
    if ( any ) {
        for ( int32_t z = first[ 2 ]; z <= last[ 2 ]; z++ ) {
            for ( int32_t y = first[ 1 ]; y <= last[ 1 ]; y++ ) {
                for ( int32_t x = first[ 0 ]; x <= last[ 0 ]; x++ ) {
                    const int32_t bucket = x + ENTITY_INDEX_SIDE * y + ENTITY_INDEX_SIDE * ENTITY_INDEX_SIDE * z;
                    if ( index->starts[ bucket ] != index->starts[ bucket + 1 ] && keep( bucket, x, y, z ) &&
                         !take( bucket ) ) {
                        return false;
                    }
                }
            }
        }
    }
    if ( !take( ENTITY_INDEX_SPARE ) ) {
        return false;
    }
    const int32_t noted = MArraySize( &index->moved );
    if ( noted > 0 ) {
        if ( gather->count + noted > ENTITY_INDEX_GATHER_MAX ) {
            return false;
        }
        for ( int32_t m = 0; m < noted; m++ ) {
            gather->indices[ gather->count++ ] = MARRAY_AT( &index->moved, int32_t, m );
        }
        runs += 2;
    }
    // Each bucket's run is increasing; several are merged into the list's
    // order, a body both filed and noted (or noted twice) kept once. A list
    // of a few thousand merges through a mark per index, a longer one sorts.
    if ( runs <= 1 ) {
        return true;
    }
    constexpr int32_t kMarkWords = 64;
    if ( list_size <= 64 * kMarkWords ) {
        uint64_t marks[ kMarkWords ];
        const int32_t words = ( list_size + 63 ) / 64;
        for ( int32_t w = 0; w < words; w++ ) {
            marks[ w ] = 0;
        }
        for ( int32_t g = 0; g < gather->count; g++ ) {
            const int32_t i = gather->indices[ g ];
            marks[ i >> 6 ] |= 1ull << ( i & 63 );
        }
        gather->count = 0;
        for ( int32_t w = 0; w < words; w++ ) {
            for ( uint64_t bits = marks[ w ]; bits != 0; bits &= bits - 1 ) {
                gather->indices[ gather->count++ ] = 64 * w + __builtin_ctzll( bits );
            }
        }
        return true;
    }
    std::sort( gather->indices, gather->indices + gather->count );
    gather->count = (int32_t)( std::unique( gather->indices, gather->indices + gather->count ) - gather->indices );
    return true;
}

bool ChunkEntityIndexGather( Chunk3d *chunk, int32_t list, const float low[ 3 ], const float high[ 3 ],
                             entity_index_gather_t *gather ) {
    gather->count = 0;
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( !std::isfinite( low[ a ] ) || !std::isfinite( high[ a ] ) ) {
            return false;
        }
    }
    if ( !ChunkEntityIndexBuild( chunk, list ) ) {
        return false;
    }
    M_ASSERT( !entity_index_verify || ChunkEntityIndexIsCurrent( chunk, list ) );
    const chunk_entity_index_t *index = &chunk->entity_index[ list ];
    int32_t first[ 3 ];
    int32_t last[ 3 ];
    const bool any = CellRange( low[ 0 ], high[ 0 ], &first[ 0 ], &last[ 0 ] ) &&
                     CellRange( low[ 1 ], high[ 1 ], &first[ 1 ], &last[ 1 ] ) &&
                     CellRange( low[ 2 ], high[ 2 ], &first[ 2 ], &last[ 2 ] );
    if ( !GatherCells( index, IndexedList( chunk, list )->nb_elements, first, last, any,
                       []( int32_t, int32_t, int32_t, int32_t ) { return true; }, []( int32_t ) { return true; },
                       gather ) ) {
        gather->count = 0;
        return false;
    }
    return true;
}

bool ChunkEntityIndexGatherNear( Chunk3d *chunk, int32_t list, const float centre[ 3 ], const float *type_reach,
                                 float margin, entity_index_gather_t *gather ) {
    gather->count = 0;
    if ( !ChunkEntityIndexBuild( chunk, list ) ) {
        return false;
    }
    M_ASSERT( !entity_index_verify || ChunkEntityIndexIsCurrent( chunk, list ) );
    const chunk_entity_index_t *index = &chunk->entity_index[ list ];
    // The reach of each filed type, and the largest for the cells' ranges.
    float widest = 0.0f;
    for ( uint32_t bits = index->types; bits != 0; bits &= bits - 1 ) {
        const float reach = type_reach[ __builtin_ctz( bits ) ];
        if ( !( reach >= 0.0f && reach < 4096.0f ) ) {
            return false;  // walked whole
        }
        widest = std::fmax( widest, reach );
    }
    if ( !( margin >= 0.0f && margin < 4096.0f ) ) {
        return false;
    }
    widest += margin;
    float low[ 3 ];
    float high[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( !std::isfinite( centre[ a ] ) ) {
            return false;
        }
        low[ a ] = centre[ a ] - widest;
        high[ a ] = centre[ a ] + widest;
    }
    int32_t first[ 3 ];
    int32_t last[ 3 ];
    const bool any = CellRange( low[ 0 ], high[ 0 ], &first[ 0 ], &last[ 0 ] ) &&
                     CellRange( low[ 1 ], high[ 1 ], &first[ 1 ], &last[ 1 ] ) &&
                     CellRange( low[ 2 ], high[ 2 ], &first[ 2 ], &last[ 2 ] );
    // A cell [4c, 4c + 4] on each axis is read when the box of its own
    // reach around the centre touches it (bounds included).
    auto keep = [ & ]( int32_t bucket, int32_t x, int32_t y, int32_t z ) {
        float reach = 0.0f;
        for ( uint32_t bits = index->cell_types[ bucket ]; bits != 0; bits &= bits - 1 ) {
            reach = std::fmax( reach, type_reach[ __builtin_ctz( bits ) ] );
        }
        reach += margin;
        const int32_t cell[ 3 ] = { x, y, z };
        for ( int32_t a = 0; a < 3; a++ ) {
            const float side_low = (float)( cell[ a ] * ENTITY_INDEX_CELL_BLOCKS );
            const float side_high = (float)( ( cell[ a ] + 1 ) * ENTITY_INDEX_CELL_BLOCKS );
            if ( centre[ a ] + reach < side_low || centre[ a ] - reach > side_high ) {
                return false;
            }
        }
        return true;
    };
    const entity_index_filed_t *filed = (const entity_index_filed_t *)index->filed.elements;
    auto each = [ & ]( int32_t k ) {
        const float reach = type_reach[ filed[ k ].type ] + margin;
        return std::fabs( filed[ k ].position[ 0 ] - centre[ 0 ] ) <= reach &&
               std::fabs( filed[ k ].position[ 1 ] - centre[ 1 ] ) <= reach &&
               std::fabs( filed[ k ].position[ 2 ] - centre[ 2 ] ) <= reach;
    };
    if ( !GatherCells( index, IndexedList( chunk, list )->nb_elements, first, last, any, keep, each, gather ) ) {
        gather->count = 0;
        return false;
    }
    return true;
}
