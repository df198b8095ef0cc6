#include "c_chunk_meshes.h"

#include "c_client_world.h"
#include "c_draw_terrain.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_monster_list_entry.h"
#include "c_stable_renderer.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "cs_terrain.h"

static const error_module_t error_module[] = { "client\\c_chunk_meshes.cpp" };

mega_merge_toc_t mega_merge_toc = GalMergeToc;
void ( *chunk_rebuild_started )( int32_t slot ) = nullptr;

// The builder's own: whether the last pass's merge failed, so that a run of
// failures writes one log line.
static bool mega_merge_failing = false;

// --- The window as the builder sees it ------------------------------------------

// Visible cells per axis (W, H, D).
static int32_t VisibleSize( int32_t axis ) {
    return 2 * client_world.visible_terrain[ axis ] + 1;
}

// The first level-0 chunk that level L's visible cell 0 covers on an axis.
static int32_t SpanMin( int32_t level, int32_t axis ) {
    return client_world.bounds[ level ].min[ axis ];
}

static int32_t MapIndex( int32_t i, int32_t j, int32_t k ) {
    return i + VisibleSize( 0 ) * ( j + VisibleSize( 1 ) * k );
}

static int32_t *Map( int32_t level ) {
    return (int32_t *)client_world.draw_validity_maps[ level ].elements;
}

// The slot of grid cell (x, y, z) of a level; the caller keeps it in the grid.
static int32_t GridSlot( int32_t level, int32_t x, int32_t y, int32_t z ) {
    const int32_t *total = client_world.total;
    return MARRAY_AT( &client_world.worker_grids[ level ], int32_t, x + total[ 0 ] * ( y + total[ 1 ] * z ) );
}

// The slot of visible cell (i, j, k) of a level.
static int32_t VisibleSlot( int32_t level, int32_t i, int32_t j, int32_t k ) {
    const int32_t *h = client_world.send_hysteresis;
    return GridSlot( level, i + h[ 0 ], j + h[ 1 ], k + h[ 2 ] );
}

static toc_t *ChunkToc( int32_t index ) {
    return &MARRAY_AT( &client_chunk_tocs, toc_t, index );
}

// The rebuild takes the word whole: a stable-entities mark that the main
// thread ORs in while the chunk is built stays for the next pass.
static int32_t StatusTake( int32_t slot ) {
    return __atomic_exchange_n( &MARRAY_AT( &client_world.chunk_status, int32_t, slot ), 0, __ATOMIC_ACQ_REL );
}

// --- Chunk meshes -------------------------------------------------------------------

// Grid cell (x, y, z) of a level may be rebuilt now: the words of the cell and
// of its face neighbours inside the visible window allow it. Neighbours in the
// margin need no data; they lend whatever their slots hold.
static bool ChunkReady( int32_t level, const int32_t cell[ 3 ] ) {
    const int32_t *total = client_world.total;
    const int32_t *h = client_world.send_hysteresis;
    const int32_t word = ClientWorldStatusGet( &client_world, GridSlot( level, cell[ 0 ], cell[ 1 ], cell[ 2 ] ) );
    if ( word == 0 || ( word & CHUNK_NO_DATA ) ) {
        return false;
    }
    for ( int32_t a = 0; a < 3; a++ ) {
        if ( cell[ a ] < h[ a ] || cell[ a ] >= total[ a ] - h[ a ] ) {
            return false;
        }
    }
    for ( int32_t a = 0; a < 3; a++ ) {
        for ( int32_t side = -1; side <= 1; side += 2 ) {
            int32_t n[ 3 ] = { cell[ 0 ], cell[ 1 ], cell[ 2 ] };
            n[ a ] += side;
            if ( n[ a ] < h[ a ] || n[ a ] >= total[ a ] - h[ a ] ) {
                continue;
            }
            if ( ClientWorldStatusGet( &client_world, GridSlot( level, n[ 0 ], n[ 1 ], n[ 2 ] ) ) &
                 CHUNK_NO_DATA ) {
                return false;
            }
        }
    }
    return true;
}

// One container: emptied, drawn, valid. Unknown forms are added to *unknown.
static int32_t RebuildToc( toc_t *toc, int32_t slot, int32_t level, int32_t first_material, int32_t last_material,
                           const int32_t *const neighbours[ TERRAIN_NEIGHBOUR_QTY ], int32_t *unknown ) {
    GalTocEmpty( toc );
    if ( RenderChunk( toc, ClientWorldChunkBlocks( &client_world, slot ), first_material, last_material, neighbours,
                      1 << level, unknown ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( level == 0 && first_material != TR_TERRAIN_WATER &&
         RenderChunkStableEntities( toc, slot, &client_entities.entries ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    toc->valid_toc = 1;
    return SUCCESS;
}

static int32_t RebuildChunk( int32_t level, const int32_t cell[ 3 ] ) {
    const int32_t *total = client_world.total;
    const int32_t slot = GridSlot( level, cell[ 0 ], cell[ 1 ], cell[ 2 ] );
    // x-, x+, y-, y+, z-, z+; a neighbour past the grid (no send margin)
    // reads as air.
    const int32_t *neighbours[ TERRAIN_NEIGHBOUR_QTY ];
    for ( int32_t a = 0; a < 3; a++ ) {
        for ( int32_t side = 0; side < 2; side++ ) {
            int32_t n[ 3 ] = { cell[ 0 ], cell[ 1 ], cell[ 2 ] };
            n[ a ] += side == 0 ? -1 : 1;
            neighbours[ 2 * a + side ] =
                n[ a ] < 0 || n[ a ] >= total[ a ]
                    ? nullptr
                    : ClientWorldChunkBlocks( &client_world, GridSlot( level, n[ 0 ], n[ 1 ], n[ 2 ] ) );
        }
    }
    const int32_t word = StatusTake( slot );
    if ( chunk_rebuild_started != nullptr ) {
        chunk_rebuild_started( slot );
    }
    // Both calls read the same blocks: the terrain's count is the chunk's.
    int32_t unknown = 0;
    int32_t unknown_again = 0;
    if ( RebuildToc( ChunkToc( 2 * slot ), slot, level, TR_TERRAIN_ROCK, TR_TERRAIN_WOOD, neighbours,
                     &unknown ) != SUCCESS ||
         RebuildToc( ChunkToc( 2 * slot + 1 ), slot, level, TR_TERRAIN_WATER, TR_TERRAIN_WATER, neighbours,
                     &unknown_again ) != SUCCESS ) {
        // The chunk still asks for its rebuild.
        ClientWorldStatusOr( &client_world, slot, word );
        ERROR_PUSH_TRACE();
        return 1;
    }
    TerrainLogUnknownForms( unknown );
    return SUCCESS;
}

int32_t UpdateChunks( void ) {
    // Without the terrain textures (no graphics yet, or a client without
    // them) nothing can be drawn: the chunks keep their words for later.
    if ( !ClientWorldExists( &client_world ) || MArraySize( &client.textures_terrain ) < TR_TERRAIN_MAX ) {
        return SUCCESS;
    }
    const int32_t *total = client_world.total;
    for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS; level++ ) {
        int32_t cell[ 3 ];
        for ( cell[ 2 ] = 0; cell[ 2 ] < total[ 2 ]; cell[ 2 ]++ ) {
            for ( cell[ 1 ] = 0; cell[ 1 ] < total[ 1 ]; cell[ 1 ]++ ) {
                for ( cell[ 0 ] = 0; cell[ 0 ] < total[ 0 ]; cell[ 0 ]++ ) {
                    if ( ChunkReady( level, cell ) && RebuildChunk( level, cell ) != SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                }
            }
        }
    }
    return SUCCESS;
}

// --- Which level draws where -------------------------------------------------------

bool AreFinerChunksValid( int32_t level, int32_t i, int32_t j, int32_t k ) {
    const int32_t d = level - 1;
    const int32_t cell[ 3 ] = { i, j, k };
    int32_t fine[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        fine[ a ] = 2 * cell[ a ] - ( ( SpanMin( d, a ) - SpanMin( level, a ) ) >> d );
        if ( fine[ a ] < 0 || fine[ a ] + 1 >= VisibleSize( a ) ) {
            return false;
        }
    }
    const int32_t *map = Map( d );
    for ( int32_t c = 0; c < 2; c++ ) {
        for ( int32_t b = 0; b < 2; b++ ) {
            for ( int32_t a = 0; a < 2; a++ ) {
                if ( map[ MapIndex( fine[ 0 ] + a, fine[ 1 ] + b, fine[ 2 ] + c ) ] == -1 ) {
                    return false;
                }
            }
        }
    }
    return true;
}

int32_t FindCoarserIndex( int32_t level, int32_t i, int32_t j, int32_t k ) {
    const int32_t cell[ 3 ] = { i, j, k };
    int32_t coarse[ 3 ];
    for ( int32_t a = 0; a < 3; a++ ) {
        const int32_t cxm = ( ( ( SpanMin( level, a ) - SpanMin( level + 1, a ) ) >> level ) + cell[ a ] ) >> 1;
        const int32_t x_size = VisibleSize( a );
        M_ASSERT( cxm >= 0 && cxm < x_size );
        coarse[ a ] = cxm;
    }
    return MapIndex( coarse[ 0 ], coarse[ 1 ], coarse[ 2 ] );
}

void ComputeDrawValidityMap( void ) {
    const int32_t w = VisibleSize( 0 );
    const int32_t h = VisibleSize( 1 );
    const int32_t d = VisibleSize( 2 );
    // 1: a cell is drawn when its container is whole.
    for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS; level++ ) {
        int32_t *map = Map( level );
        for ( int32_t k = 0; k < d; k++ ) {
            for ( int32_t j = 0; j < h; j++ ) {
                for ( int32_t i = 0; i < w; i++ ) {
                    const int32_t toc_idx_to_render = 2 * VisibleSlot( level, i, j, k );
                    M_ASSERT( toc_idx_to_render >= 0 );
                    map[ MapIndex( i, j, k ) ] = ChunkToc( toc_idx_to_render )->valid_toc ? toc_idx_to_render : -1;
                }
            }
        }
    }
    // 2: a coarse cell gives way to eight drawn finer ones; coarse levels
    // first, so each reads the finer level before that level changes.
    for ( int32_t level = CLIENT_WINDOW_LEVELS - 1; level >= 1; level-- ) {
        int32_t *map = Map( level );
        for ( int32_t k = 0; k < d; k++ ) {
            for ( int32_t j = 0; j < h; j++ ) {
                for ( int32_t i = 0; i < w; i++ ) {
                    if ( AreFinerChunksValid( level, i, j, k ) ) {
                        map[ MapIndex( i, j, k ) ] = -1;
                    }
                }
            }
        }
    }
    // 3: a coarse cell still drawn hides the finer cells under it.
    for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS - 1; level++ ) {
        int32_t *map = Map( level );
        const int32_t *coarser = Map( level + 1 );
        for ( int32_t k = 0; k < d; k++ ) {
            for ( int32_t j = 0; j < h; j++ ) {
                for ( int32_t i = 0; i < w; i++ ) {
                    if ( coarser[ FindCoarserIndex( level, i, j, k ) ] != -1 ) {
                        map[ MapIndex( i, j, k ) ] = -1;
                    }
                }
            }
        }
    }
}

void OverrideDrawValidityMap( void ) {
    int32_t box[ 6 ];
    ClientWorkerVisibleChunkOverride( box );
    if ( box[ 0 ] > box[ 1 ] || box[ 2 ] > box[ 3 ] || box[ 4 ] > box[ 5 ] ) {
        return;
    }
    const int32_t *r = client_world.visible_terrain;
    for ( int32_t level = 0; level < CLIENT_WINDOW_LEVELS; level++ ) {
        int32_t *map = Map( level );
        for ( int32_t k = 0; k < VisibleSize( 2 ); k++ ) {
            for ( int32_t j = 0; j < VisibleSize( 1 ); j++ ) {
                for ( int32_t i = 0; i < VisibleSize( 0 ); i++ ) {
                    const int32_t toc_idx_to_render = 2 * VisibleSlot( level, i, j, k );
                    M_ASSERT( toc_idx_to_render >= 0 );
                    const int32_t offset[ 3 ] = { i - r[ 0 ], j - r[ 1 ], k - r[ 2 ] };
                    bool inside = level == 0;
                    for ( int32_t a = 0; a < 3 && inside; a++ ) {
                        inside = offset[ a ] >= box[ 2 * a ] && offset[ a ] <= box[ 2 * a + 1 ];
                    }
                    if ( !inside ) {
                        map[ MapIndex( i, j, k ) ] = -1;
                    }
                }
            }
        }
    }
}

// --- The mega sets ------------------------------------------------------------------

int32_t BuildMegaToc( toc_t *destination, int32_t which ) {
    GalTocEmpty( destination );
    const int32_t *r = client_world.visible_terrain;
    const int32_t last = ClientWorkerMipmapMax();
    for ( int32_t level = ClientWorkerMipmapMin(); level <= last; level++ ) {
        const int32_t *map = Map( level );
        for ( int32_t k = 0; k < VisibleSize( 2 ); k++ ) {
            for ( int32_t j = 0; j < VisibleSize( 1 ); j++ ) {
                for ( int32_t i = 0; i < VisibleSize( 0 ); i++ ) {
                    const int32_t t = map[ MapIndex( i, j, k ) ];
                    if ( t == -1 ) {
                        continue;
                    }
                    const int32_t dx = ( ( i << level ) + SpanMin( level, 0 ) + r[ 0 ] ) * 16;
                    const int32_t dy = ( ( j << level ) + SpanMin( level, 1 ) + r[ 1 ] ) * 16;
                    const int32_t dz = ( ( k << level ) + SpanMin( level, 2 ) + r[ 2 ] ) * 16;
                    if ( mega_merge_toc( destination, ChunkToc( t + which ), dx, dy, dz ) != SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                }
            }
        }
    }
    destination->valid_toc = 1;
    return SUCCESS;
}

int32_t UpdateMegaTocs( void ) {
    if ( !ClientWorldExists( &client_world ) ) {
        return SUCCESS;
    }
    ComputeDrawValidityMap();
    OverrideDrawValidityMap();
    MutexLock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    const int32_t back = client_world.mega_back_index;
    client_world.mega_ready = 0;
    MutexUnlock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    toc_t *set = client_world.mega_tocs[ back ];
    if ( BuildMegaToc( &set[ MEGA_TOC_TERRAIN ], MEGA_TOC_TERRAIN ) != SUCCESS ||
         BuildMegaToc( &set[ MEGA_TOC_WATER ], MEGA_TOC_WATER ) != SUCCESS ) {
        // Reachable from the server (dense terrain makes one texture's part
        // outgrow an array): the set is not offered, the one drawn stays, and
        // the next pass tries again.
        ERROR_PUSH_TRACE();
        if ( !mega_merge_failing && client.log_file != nullptr ) {
            LogPrintf( client.log_file, MEGA_MERGE_FAILURE_LOG_FORMAT );
            LogFlush( client.log_file );
        }
        mega_merge_failing = true;
        return SUCCESS;
    }
    mega_merge_failing = false;
    MutexLock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    client_world.mega_ready = 1;
    MutexUnlock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    return SUCCESS;
}

bool MegaTocsSwap( void ) {
    MutexLock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    const bool swap = client_world.mega_ready == 1;
    if ( swap ) {
        client_world.mega_back_index = client_world.mega_back_index == 0 ? 1 : 0;
        client_world.mega_ready = 0;
    }
    MutexUnlock( MUTEX_TERRAIN_GEOMETRY_SWAP );
    return swap;
}

void MegaTocCommitWithResources( toc_t *toc ) {
    if ( toc->has_gpu_resources ) {
        GalCommitTocData( toc );
    }
}

mega_commit_toc_t mega_commit_toc = MegaTocCommitWithResources;

void MegaTocsSwapAndUpload( void ) {
    if ( !MegaTocsSwap() && !client.mega_force_upload ) {
        return;
    }
    client.mega_force_upload = false;
    // mega_back_index changes only here, on this thread.
    toc_t *drawn = client_world.mega_tocs[ 1 - client_world.mega_back_index ];
    mega_commit_toc( &drawn[ MEGA_TOC_TERRAIN ] );
    mega_commit_toc( &drawn[ MEGA_TOC_WATER ] );
}
