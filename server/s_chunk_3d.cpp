/*
 * Keeps the nodes of the chunk octree: their life as pool elements, their links to a parent, eight
 * children and 26 same-level neighbours, and the walk that finds, orders or builds the node for a
 * cell. Chunk3dGetOrLoadOrGenerate descends from a top-level node using the child bits of the
 * wanted cell. Depending on its mode it stops at a missing node, orders a prefetch, or, in the
 * prefetch pass, creates missing children with Chunk3dRefine and loads or generates the target's
 * layers. Each successful visit queues timestamp orders for the node and its column, and
 * ChunkTimestampsApply later folds these into the nodes. The file also resolves and prints entity
 * references and subtracts positions.
 */
#include "s_chunk_3d.h"

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mutex_array.h"
#include "cs_uuid.h"
#include "s_chunk_2d.h"
#include "s_entity.h"
#include "s_game_saver.h"
#include "s_gen_height_map.h"
#include "s_gen_terrain.h"
#include "s_interactive_socket.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_chunk_3d.cpp" };

// Mixed into a child's seed by its index; the first four are the quadtree's too.
static const uint32_t child_seed_constants[ 8 ] = { 0xA7897885u, 0xCCD6F906u, 0xD16D31DFu, 0x4727153Eu,
                                                     0x89726D5Au, 0x243F30F4u, 0xD248D29Cu, 0x57318DC9u };

// --- Type operations ------------------------------------------------------------

void Chunk3dReset( Chunk3d *chunk ) {
    // Links are written through ChunkLinkStore, as everywhere else, so that they pair with the
    // acquire loads of ChunkLinkLoad readers.
    for ( int32_t i = 0; i < 8; i++ ) {
        ChunkLinkStore( chunk->children[ i ], (Chunk3d *)NULL );
    }
    chunk->parent = NULL;
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        ChunkLinkStore( chunk->neighbourhood.data[ i ], (Chunk3d *)NULL );
    }
    chunk->chunk2d = NULL;
    chunk->ordered_after_timestamp = TIMESTAMP_INVALID;
    chunk->sound_notification_count = 0;
    chunk->flags = 0;
    ChunkLinkStore( chunk->generated_layers, 0 );
    chunk->seed = 0;
    chunk->simulated_interactive_sockets_mask = 0;
    // Whatever the node holds next is filed again on its first question.
    ChunkEntityIndexStale( chunk );
    // A reset node has cell -1, which ChunkTimestampsApply's assertion catches if an order still
    // names it.
    chunk->ucid = { -1, -1, -1, -1 };
}

void Chunk3dInit( Chunk3d *chunk ) {
    // The entity indexes must be initialised before Chunk3dReset, because it marks them stale
    // through ChunkEntityIndexStale.
    ChunkEntityIndexInit( &chunk->entity_index[ 0 ] );
    ChunkEntityIndexInit( &chunk->entity_index[ 1 ] );
    Chunk3dReset( chunk );
    MArrayInit( &chunk->blockwise_notifications );
    MArrayInit( &chunk->sound_notifications );
    PersistentData3dInit( &chunk->persistent );
}

int32_t Chunk3dCreate( Chunk3d *chunk ) {
    // Blockwise notifications are uint32 words, while sound notifications are kept as raw bytes
    // with an element size of 1.
    MArrayCreate( &chunk->blockwise_notifications, (int32_t)sizeof( uint32_t ), NULL );
    MArrayCreate( &chunk->sound_notifications, 1, NULL );
    ChunkEntityIndexCreate( &chunk->entity_index[ 0 ] );
    ChunkEntityIndexCreate( &chunk->entity_index[ 1 ] );
    if ( PersistentData3dCreate( &chunk->persistent ) != SUCCESS ) {
        // If the persistent data cannot be created, the node is destroyed and initialised again;
        // its entity arrays are still empty, so Destroy's assertions hold.
        Chunk3dDestroy( chunk );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool Chunk3dHasChildren( const Chunk3d *chunk ) {
    for ( int32_t i = 0; i < 8; i++ ) {
        if ( ChunkLinkLoad( chunk->children[ i ] ) != NULL ) {
            return true;
        }
    }
    return false;
}

bool Chunk3dHasNeighbours( const Chunk3d *chunk ) {
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        if ( i != CHUNK3D_SELF_SLOT && ChunkLinkLoad( chunk->neighbourhood.data[ i ] ) != NULL ) {
            return true;
        }
    }
    return false;
}

void Chunk3dDestroy( Chunk3d *chunk ) {
    // Entities must have left the node before it is destroyed; Chunk3dEmpty is the place where the
    // entity arrays are emptied.
    M_ASSERT( MArrayIsEmpty( &chunk->persistent.stable_entities ) );
    M_ASSERT( MArrayIsEmpty( &chunk->persistent.volatile_entities ) );
    PersistentData3dDestroy( &chunk->persistent );
    MArrayDestroy( &chunk->blockwise_notifications );
    MArrayDestroy( &chunk->sound_notifications );
    ChunkEntityIndexDestroy( &chunk->entity_index[ 0 ] );
    ChunkEntityIndexDestroy( &chunk->entity_index[ 1 ] );
    // Children are checked once the members are gone, and Chunk3dInit then leaves the node ready
    // for another Chunk3dCreate.
    M_ASSERT( ! Chunk3dHasChildren( chunk ) );
    Chunk3dInit( chunk );
}

// Each section is flushed as soon as it is written, so a dump that stops part way still shows
// every section before that point.
void Chunk3dDump( const Chunk3d *chunk, int32_t indentation, FILE *file ) {
    LogWriteSpaces( file, indentation );
    fprintf( file, "*** Chunk %d.%d.%d.%d ***\n", (int)chunk->ucid.cx, (int)chunk->ucid.cy, (int)chunk->ucid.cz,
             (int)chunk->ucid.m );
    fflush( file );
    LogWriteSpaces( file, indentation );
    fprintf( file, "Flags: %d, Seed: %u, Layers: %u, Used timestamp: %llu\n", (int)chunk->flags,
             (unsigned)chunk->seed, (unsigned)Chunk3dGetLayers( chunk ),
             (unsigned long long)chunk->ordered_after_timestamp );
    fflush( file );
    LogWriteSpaces( file, indentation );
    fputs( "=== Blockwise notifications: ", file );
    MArrayDump( &chunk->blockwise_notifications, 0, file );
    LogWriteSpaces( file, indentation );
    fprintf( file, "=== Simulated interactive sockets: %d\n", (int)chunk->simulated_interactive_sockets_mask );
    fflush( file );
    LogWriteSpaces( file, indentation );
    fprintf( file, "=== Sound notifications [%d]: ", (int)chunk->sound_notification_count );
    MArrayDump( &chunk->sound_notifications, 0, file );
    PersistentData3dDump( &chunk->persistent, indentation, file );
    LogWriteSpaces( file, indentation );
    fputs( "*** end of Chunk3dDump() ***\n", file );
    fflush( file );
}

// Identity, as in the quadtree: a node is equal only to itself.
bool Chunk3dIsEqual( const Chunk3d *a, const Chunk3d *b ) { return a == b; }

// Nodes are saved through their persistent data; the generic slots refuse.
static int32_t Chunk3dSerializeRefused( const Chunk3d *chunk, MArray *bytes ) {
    M_ASSERT( ! "Chunk3d is saved through its persistent data" );
    return 1;
}
static int32_t Chunk3dDeserializeRefused( Chunk3d *chunk, const MArray *bytes, int32_t *cursor, bool *valid ) {
    M_ASSERT( ! "Chunk3d is loaded through its persistent data" );
    return 1;
}
static int32_t Chunk3dCopyRefused( Chunk3d *target, const Chunk3d *source ) {
    M_ASSERT( ! "Chunk3d cannot be copied" );
    return 1;
}
static int32_t Chunk3dMemorySizeRefused( const Chunk3d *chunk ) {
    M_ASSERT( ! "Chunk3d has no memory size" );
    return 0;
}

// Unlike the quadtree, octree nodes have a dump; the other refused slots assert.
const ClassMethods chunk3d_class_methods = {
    CLASS_METHOD( initializer, Chunk3dInit ),
    CLASS_METHOD( constructor, Chunk3dCreate ),
    CLASS_METHOD( destructor, Chunk3dDestroy ),
    CLASS_METHOD( serializer, Chunk3dSerializeRefused ),
    CLASS_METHOD( deserializer, Chunk3dDeserializeRefused ),
    CLASS_METHOD( copy_operator, Chunk3dCopyRefused ),
    CLASS_METHOD( dumper, Chunk3dDump ),
    CLASS_METHOD( comparator, Chunk3dIsEqual ),
    CLASS_METHOD( memory_size, Chunk3dMemorySizeRefused ) };

// --- Linking --------------------------------------------------------------------

int32_t Chunk3dChildIndexOf( const ucid_t *child ) {
    // The lowest bit of each coordinate is the child's bit on that axis, because a child's cell is
    // 2 times the parent's plus that bit. For example, cx 7, cy 2, cz 5 gives 1 | 0 << 1 | 1 << 2
    // = 5.
    return ( child->cx & 1 ) | ( ( child->cy & 1 ) << 1 ) | ( ( child->cz & 1 ) << 2 );
}

void ChunkNeighbourAxis( int32_t shift, uint8_t bit, int32_t *offset, uint8_t *new_bit,
                         const char *failed_expression ) {
    // Shift 0, 1 and 2 mean the neighbour lies at -1, 0 and +1 on this axis. With shift 0, a child
    // with bit 1 stays under its own parent (offset 0) at bit 0, while a child with bit 0 crosses
    // into the parent's -1 neighbour at bit 1. Shift 2 mirrors this, and shift 1 keeps the same
    // parent and bit.
    switch ( shift ) {
    case 0:
        *offset = bit - 1;
        *new_bit = (uint8_t)( 1 - bit );
        break;
    case 1:
        *offset = 0;
        *new_bit = bit;
        break;
    case 2:
        *offset = bit;
        *new_bit = (uint8_t)( 1 - bit );
        break;
    default:
        // Any other shift fails an assertion that carries the caller's expression text.
        ErrorAssertionFailed( failed_expression, error_module[ 0 ], __func__, (uint16_t)__LINE__ );
    }
}

Chunk3d *Chunk3dFindNeighbour( const Chunk3d *parent, const uint8_t child_bits[ 3 ], int32_t shift_x,
                               int32_t shift_y, int32_t shift_z ) {
    int32_t offset_x, offset_y, offset_z;
    uint8_t new_x, new_y, new_z;
    ChunkNeighbourAxis( shift_x, child_bits[ 0 ], &offset_x, &new_x, "! \"unexpected enum value for \" \"shift_x\"" );
    ChunkNeighbourAxis( shift_y, child_bits[ 1 ], &offset_y, &new_y, "! \"unexpected enum value for \" \"shift_y\"" );
    ChunkNeighbourAxis( shift_z, child_bits[ 2 ], &offset_z, &new_z, "! \"unexpected enum value for \" \"shift_z\"" );
    // The holder's slot at the parent's level is (ox+1) + 3(oy+1) + 9(oz+1). Slot 13 is the node
    // itself and slot i faces 26 - i; for example, offsets (0, -1, 1) give 1 + 0 + 18 = 19.
    const int32_t slot = ( offset_x + 1 ) + 3 * ( offset_y + 1 ) + 9 * ( offset_z + 1 );
    const Chunk3d *holder = ChunkLinkLoad( parent->neighbourhood.data[ slot ] );
    if ( holder == NULL ) {
        return NULL;
    }
    // The result is NULL when the holder is absent or has not yet grown that child.
    return ChunkLinkLoad( holder->children[ new_x | ( new_y << 1 ) | ( new_z << 2 ) ] );
}

int32_t Chunk3dAllocate( Chunk3d *parent, int32_t child_idx, const ucid_t *child_ucid, Chunk2d *chunk2d,
                         Chunk3d **child_out ) {
    World *world = &server.world;
    M_ASSERT( ! ChunkLinkLoad( parent->children[ child_idx ] ) );
    void *element = NULL;
    if ( MPoolAllocate( &world->chunk3d_pool, &element, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Chunk3d *child = (Chunk3d *)element;
    // The count is kept at the child's level, which is the index Chunk3dFree decrements.
    world->chunk3d_counts[ child_ucid->m ]++;
    child->ucid = *child_ucid;
    // A node taken from the pool must be in the state Chunk3dEmpty leaves: no children, no
    // sockets, no timestamp and no column.
    M_ASSERT( ! Chunk3dHasChildren( child ) );
    M_ASSERT( child->simulated_interactive_sockets_mask == 0 );
    M_ASSERT( child->ordered_after_timestamp == TIMESTAMP_INVALID );
    M_ASSERT( child->chunk2d == NULL );
    // The node is complete before the first link to it is published: a reader
    // on the other thread that reaches it through a neighbour finds its
    // parent and its column.
    child->parent = parent;
    child->chunk2d = chunk2d;
    const uint8_t child_bits[ 3 ] = { (uint8_t)( child_idx & 1 ), (uint8_t)( ( child_idx >> 1 ) & 1 ),
                                      (uint8_t)( ( child_idx >> 2 ) & 1 ) };
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        if ( i == CHUNK3D_SELF_SLOT ) {
            continue;
        }
        // Slot i splits into the shifts i % 3, (i / 3) % 3 and i / 9 on x, y and z, the same
        // layout as the holder slot in Chunk3dFindNeighbour.
        Chunk3d *neighbour = Chunk3dFindNeighbour( parent, child_bits, i % 3, ( i / 3 ) % 3, i / 9 );
        Chunk3d *direct_link = ChunkLinkLoad( child->neighbourhood.data[ i ] );
        M_ASSERT( direct_link == NULL );
        if ( neighbour != NULL ) {
            // Both directions are set together, and neither may be set beforehand; Chunk3dUnlink
            // clears them as a pair.
            Chunk3d *inverse_link = ChunkLinkLoad( neighbour->neighbourhood.data[ 26 - i ] );
            M_ASSERT( inverse_link == NULL );
            ChunkLinkStore( child->neighbourhood.data[ i ], neighbour );
            ChunkLinkStore( neighbour->neighbourhood.data[ 26 - i ], child );
        }
    }
    // The self slot is filled here because the loop above skips it.
    ChunkLinkStore( child->neighbourhood.data[ CHUNK3D_SELF_SLOT ], child );
    // Last, so that a reader on the other thread sees either no child or a
    // complete one.
    ChunkLinkStore( parent->children[ child_idx ], child );
    *child_out = child;
    return SUCCESS;
}

uint32_t Chunk3dChildSeed( uint32_t parent_seed, int32_t child_idx ) {
    // One xorshift128 step from the state the parent's seed starts, mixed
    // with the child's constant.
    const uint32_t x = parent_seed ^ RANDOM_SEED_X;
    const uint32_t w = parent_seed ^ RANDOM_SEED_W;
    const uint32_t t = x ^ ( x << 11 );
    // The function is pure, so the same parent seed and child index always give the same child
    // seed; Chunk3dRefine stores it in each node it creates.
    return w ^ ( w >> 19 ) ^ t ^ ( t >> 8 ) ^ child_seed_constants[ child_idx ];
}

// --- Requests -------------------------------------------------------------------

int32_t TimestampOrdersAdd3d( MArray *orders, int64_t timestamp, Chunk3d *chunk ) {
    // is_3d true tells ChunkTimestampsApply to treat the chunk as a Chunk3d.
    timestamp_order_t order = { timestamp, chunk, true };
    if ( MArrayAppend( orders, &order ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TimestampOrdersAdd2d( MArray *orders, int64_t timestamp, Chunk2d *chunk ) {
    // is_3d false tells ChunkTimestampsApply to treat the chunk as a Chunk2d.
    timestamp_order_t order = { timestamp, chunk, false };
    if ( MArrayAppend( orders, &order ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static bool TimestampIsOlder( int64_t node_timestamp, int64_t order_timestamp ) {
    // A node with an invalid timestamp always takes the order's value; otherwise the comparison is
    // unsigned. For example, node 5 and order 7 give true, while equal timestamps give false and
    // leave the node unchanged.
    return node_timestamp == TIMESTAMP_INVALID || (uint64_t)node_timestamp < (uint64_t)order_timestamp;
}

// regular selects the list filled by non-prefetch walks, otherwise the prefetch list is used. Each
// order raises its node's timestamp to the newest value seen, and the list is then emptied, so a
// second apply finds nothing to do.
void ChunkTimestampsApply( bool regular ) {
    World *world = &server.world;
    MArray *orders = regular ? &world->timestamp_orders : &world->prefetch_timestamp_orders;
    for ( int32_t i = 0; i < orders->nb_elements; i++ ) {
        const timestamp_order_t *order = &MARRAY_AT( orders, timestamp_order_t, i );
        if ( order->is_3d ) {
            Chunk3d *chunk = (Chunk3d *)order->chunk;
            // A node with cx < 0 has been reset since its order was queued, so orders must be
            // applied before the nodes they name are freed.
            M_ASSERT( chunk != NULL && chunk->ucid.cx >= 0 );
            if ( TimestampIsOlder( chunk->ordered_after_timestamp, order->timestamp ) ) {
                chunk->ordered_after_timestamp = order->timestamp;
            }
        } else {
            Chunk2d *chunk = (Chunk2d *)order->chunk;
            M_ASSERT( chunk != NULL && chunk->ucid.cx >= 0 );
            if ( TimestampIsOlder( chunk->ordered_after_timestamp, order->timestamp ) ) {
                chunk->ordered_after_timestamp = order->timestamp;
            }
        }
    }
    MArrayEmpty( orders );
}

bool UcidIsInWorld( const World *world, const ucid_t *ucid ) {
    // The level may equal CHUNK_MIPMAP_LEVELS, which is the top level of the octree.
    return ucid->m >= 0 && ucid->m <= CHUNK_MIPMAP_LEVELS && ucid->cx >= 0 && ucid->cx < world->chunks_x[ ucid->m ] &&
           ucid->cy >= 0 && ucid->cy < world->chunks_y[ ucid->m ] && ucid->cz >= 0 &&
           ucid->cz < world->chunks_z[ ucid->m ];
}

// Mode 3 on a missing child: creates it under t (level current) on the way to ucid.
static int32_t Chunk3dRefine( Chunk3d *t, int32_t current_mipmap, int32_t child_idx, const ucid_t *ucid,
                              int64_t timestamp, Chunk3d **fine_leaf_out ) {
    World *world = &server.world;
    // t must be the ancestor of ucid at current_mipmap, meaning its cell is ucid's cell shifted
    // right by the difference in levels.
    const int32_t shift = current_mipmap - ucid->m;
    M_ASSERT( t->ucid.cx == ucid->cx >> shift );
    M_ASSERT( t->ucid.cy == ucid->cy >> shift );
    M_ASSERT( t->ucid.cz == ucid->cz >> shift );
    M_ASSERT( t->ucid.m == current_mipmap );
    const int32_t leaf_index = child_idx;
    ucid_t child_ucid;
    // On each axis the child's cell is 2 times t's cell plus the child's bit, one level finer.
    child_ucid.cx = (int16_t)( 2 * t->ucid.cx + ( leaf_index & CHILD_3D_FINEX ? 1 : 0 ) );
    child_ucid.cy = (int16_t)( 2 * t->ucid.cy + ( leaf_index & CHILD_3D_FINEY ? 1 : 0 ) );
    child_ucid.cz = (int16_t)( 2 * t->ucid.cz + ( leaf_index & CHILD_3D_FINEZ ? 1 : 0 ) );
    child_ucid.m = (int16_t)( current_mipmap - 1 );
    M_ASSERT( child_ucid.m >= 0 );
    M_ASSERT( child_ucid.cx < world->chunks_x[ child_ucid.m ] );
    M_ASSERT( child_ucid.cy < world->chunks_y[ child_ucid.m ] );
    M_ASSERT( child_ucid.cz < world->chunks_z[ child_ucid.m ] );
    Chunk2d *chunk2d = NULL;
    // The child's column is fetched or built first, in prefetch mode with no layers, so the node
    // has its column when Chunk3dAllocate publishes it.
    if ( Chunk2dGetOrLoadOrGenerate( &child_ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk2d, 0, timestamp ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( chunk2d );
    Chunk3d *fine_leaf = NULL;
    if ( Chunk3dAllocate( t, child_idx, &child_ucid, chunk2d, &fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The node has no layers yet, so generating them later starts from this seed.
    fine_leaf->seed = Chunk3dChildSeed( t->seed, child_idx );
    M_ASSERT( ! CHUNK3D_LAYERS_SOME( fine_leaf ) );
    // The new node is queued on the prefetch list, since only the prefetch pass creates nodes.
    if ( TimestampOrdersAdd3d( &world->prefetch_timestamp_orders, timestamp, fine_leaf ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *fine_leaf_out = fine_leaf;
    return SUCCESS;
}

int32_t Chunk3dGetOrLoadOrGenerate( const ucid_t *ucid, int32_t mode, Chunk3d **chunk_out, int32_t layers,
                                    int64_t timestamp ) {
    World *world = &server.world;
    *chunk_out = NULL;
    M_ASSERT( UcidIsInWorld( world, ucid ) );
    const int32_t top_shift = CHUNK_MIPMAP_LEVELS - ucid->m;
    // This is the index of the top-level node above the cell, in a grid laid out x, then y, then
    // z. With a level difference of 2, cx 13 maps to top cx 13 >> 2 = 3, and cy and cz are mapped
    // the same way.
    const int32_t top_index =
        ( ucid->cx >> top_shift ) +
        world->chunks_x[ CHUNK_MIPMAP_LEVELS ] *
            ( ( ucid->cy >> top_shift ) + world->chunks_y[ CHUNK_MIPMAP_LEVELS ] * ( ucid->cz >> top_shift ) );
    M_ASSERT( top_index >= 0 && top_index < world->tree3d_top_level.nb_elements );
    Chunk3d *t = &MARRAY_AT( &world->tree3d_top_level, Chunk3d, top_index );
    int32_t current_mipmap = CHUNK_MIPMAP_LEVELS;
    for ( ;; ) {
        if ( t->chunk2d == NULL ) {
            // Only a top-level node before its preparation has no column.
            M_ASSERT( mode == CHUNK_GET_MODE_PERFORM_PREFETCH );
            M_ASSERT( ucid->m == CHUNK_MIPMAP_LEVELS );
            Chunk2d *chunk2d = NULL;
            if ( Chunk2dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk2d, 0, timestamp ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            t->chunk2d = chunk2d;
        }
        if ( current_mipmap == ucid->m ) {
            Chunk3d *result = NULL;
            // If the wanted layers are already present, the node is returned in every mode and its
            // orders are queued below.
            if ( ( Chunk3dGetLayers( t ) & layers ) == layers ) {
                result = t;
            } else if ( mode == CHUNK_GET_MODE_GET ) {
                // In GET mode, missing layers mean a NULL result and no timestamp order is queued.
                return SUCCESS;
            } else if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH || mode == CHUNK_GET_MODE_REGULAR_ALLOW_STALL ) {
                // Ordering a prefetch returns no node now, but the timestamp orders below are
                // still queued on the regular list.
                if ( Chunk3dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            } else {
                M_ASSERT( mode == CHUNK_GET_MODE_PERFORM_PREFETCH );
                bool ok = false;
                if ( Chunk3dLoadOrGenerate( t, layers, &ok, timestamp ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                // A node whose saved record could not be read, or whose layers
                // have no generator yet, is not handed out as if it had them.
                if ( ok && ( Chunk3dGetLayers( t ) & layers ) == layers ) {
                    result = t;
                }
            }
            *chunk_out = result;
            // Orders from the prefetch pass go to the prefetch list and all others to the regular
            // list; the node and its column are always ordered together.
            MArray *orders =
                mode == CHUNK_GET_MODE_PERFORM_PREFETCH ? &world->prefetch_timestamp_orders : &world->timestamp_orders;
            if ( TimestampOrdersAdd3d( orders, timestamp, t ) != SUCCESS ||
                 TimestampOrdersAdd2d( orders, timestamp, t->chunk2d ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
            return SUCCESS;
        }
        // bit selects the coordinate bit that picks the child below this level. For example, with
        // the target two levels below the top and cx 13 (1101), bit 1 first gives x bit 0 and
        // reaches cx 6, then bit 0 gives x bit 1 and reaches 13.
        const int32_t bit = current_mipmap - 1 - ucid->m;
        const int32_t child_idx = ( ( ucid->cx >> bit ) & 1 ) | ( ( ( ucid->cy >> bit ) & 1 ) << 1 ) |
                                  ( ( ( ucid->cz >> bit ) & 1 ) << 2 );
        Chunk3d *child = ChunkLinkLoad( t->children[ child_idx ] );
        if ( child == NULL ) {
            // A missing node on the way down ends GET and REGULAR_ALLOW_STALL with NULL and no
            // orders, while ORDER_PREFETCH orders a prefetch of the target instead.
            if ( mode == CHUNK_GET_MODE_GET || mode == CHUNK_GET_MODE_REGULAR_ALLOW_STALL ) {
                return SUCCESS;
            }
            if ( mode == CHUNK_GET_MODE_ORDER_PREFETCH ) {
                if ( Chunk3dOrderPrefetch( ucid, layers, timestamp ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
                return SUCCESS;
            }
            M_ASSERT( mode == CHUNK_GET_MODE_PERFORM_PREFETCH );
            // Only PERFORM_PREFETCH builds the missing child, and the walk then continues into it.
            if ( Chunk3dRefine( t, current_mipmap, child_idx, ucid, timestamp, &child ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        t = child;
        current_mipmap--;
    }
}

// A saved record is tried first. If GameSaverLoadChunk reports ok false, the node is left as it
// was and the call still returns 0. A loaded record counts as having every layer, and the
// requested layers are generated only when nothing was loaded.
int32_t Chunk3dLoadOrGenerate( Chunk3d *chunk, int32_t layers, bool *ok, int64_t timestamp ) {
    M_ASSERT( chunk );
    M_ASSERT( chunk->chunk2d );
    bool loaded = false;
    if ( GameSaverLoadChunk( chunk, &loaded, ok ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! *ok ) {
        return SUCCESS;
    }
    if ( loaded ) {
        Chunk3dAddLayers( chunk, CHUNK3D_LAYERS_ALL );
    }
    if ( ! loaded && Chunk3dGenerate( chunk, layers, timestamp ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *ok = true;
    return SUCCESS;
}

// --- Unlinking and freeing ---------------------------------------------------------

void Chunk3dUnlink( Chunk3d *chunk ) {
    M_ASSERT( ! Chunk3dHasChildren( chunk ) );
    // A top-level node has no parent and keeps its links.
    if ( chunk->parent == NULL ) {
        return;
    }
    // The parent's slot is cleared first, so a reader coming down from the parent stops finding
    // the node before its neighbour links are removed.
    ChunkLinkStore( chunk->parent->children[ Chunk3dChildIndexOf( &chunk->ucid ) ], (Chunk3d *)NULL );
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        Chunk3d *neighbour = ChunkLinkLoad( chunk->neighbourhood.data[ i ] );
        if ( neighbour == NULL ) {
            continue;
        }
        // Each non-self link has its partner in the neighbour's slot 26 - i, which is asserted and
        // cleared along with it.
        if ( i != CHUNK3D_SELF_SLOT ) {
            Chunk3d *inverse_link = ChunkLinkLoad( neighbour->neighbourhood.data[ 26 - i ] );
            M_ASSERT( inverse_link != NULL );
            ChunkLinkStore( neighbour->neighbourhood.data[ 26 - i ], (Chunk3d *)NULL );
        }
        ChunkLinkStore( chunk->neighbourhood.data[ i ], (Chunk3d *)NULL );
    }
    chunk->parent = NULL;
}

void Chunk3dFree( Chunk3d *chunk ) {
    World *world = &server.world;
    M_ASSERT( chunk );
    M_ASSERT( ! Chunk3dHasChildren( chunk ) );
    M_ASSERT( ! Chunk3dHasNeighbours( chunk ) );
    M_ASSERT( ! chunk->parent );
    // This matches the increment made in Chunk3dAllocate at the same level.
    world->chunk3d_counts[ chunk->ucid.m ]--;
    // The node is emptied first, so the next Chunk3dAllocate finds the reset state it asserts.
    Chunk3dEmpty( chunk );
    MPoolFree( &world->chunk3d_pool, chunk );
}

// Unlike Chunk3dDestroy, this empties any entities still in the node instead of asserting there
// are none, and sets the last simulation date back to day 0. Storage is kept, and Chunk3dReset
// clears the links and the cell.
void Chunk3dEmpty( Chunk3d *chunk ) {
    MArrayEmpty( &chunk->blockwise_notifications );
    chunk->simulated_interactive_sockets_mask = 0;
    MArrayEmpty( &chunk->sound_notifications );
    EntityArrayEmpty( &chunk->persistent.volatile_entities );
    EntityArrayEmpty( &chunk->persistent.stable_entities );
    MArrayEmpty( &chunk->persistent.sound_handles );
    MArrayEmpty( &chunk->persistent.links_to_entities );
    chunk->persistent.last_simulation_date.day = 0;
    chunk->persistent.last_simulation_date.daytime = 0.0f;
    Chunk3dReset( chunk );
}

// --- Entity references -------------------------------------------------------------

entity_t *NeidToEcCore( const neid_t *neid ) {
    M_ASSERT( NeidIsValid( neid ) );
    M_ASSERT( neid->entity_idx >= 0 );
    // A nonzero list selects the stable entities and zero the volatile ones; entity_idx indexes
    // that array of entity pointers.
    const MArray *entity_list =
        neid->list ? &neid->chunk->persistent.stable_entities : &neid->chunk->persistent.volatile_entities;
    M_ASSERT( neid->entity_idx < MArraySize( entity_list ) );
    return MARRAY_AT( entity_list, entity_t *, neid->entity_idx );
}

// The reference's text appended to text.
static int32_t NeidAppendText( const neid_t *neid, MString *text ) {
    if ( ! NeidIsValid( neid ) ) {
        // An invalid reference is printed as a placeholder and not resolved.
        return MStringAppendChars( text, "?.?.?.?:?? '?'" );
    }
    const entity_t *entity = NeidToEcCore( neid );
    const ucid_t *ucid = &neid->chunk->ucid;
    return MStringPrintf2( false, text, "%d.%d.%d.%d:%d%s '%s'", (int)ucid->cx, (int)ucid->cy, (int)ucid->cz,
                           (int)ucid->m, (int)neid->entity_idx, neid->list ? "s" : "v", EntityGetName( entity ) );
}

void neid_tDump( const neid_t *neid, FILE *file ) {
    MString text;
    MStringInit( &text );
    const int32_t result = NeidAppendText( neid, &text );
    M_ASSERT( ! result );
    fputs( MStringText( &text ), file );
    fflush( file );
    MStringDestroy( &text );
}

int32_t neid_tDumpMString( const neid_t *neid, MString *text ) {
    if ( text == NULL ) {
        // Resolving is the check: a stale reference fails its assertions here.
        if ( NeidIsValid( neid ) ) {
            NeidToEcCore( neid );
        }
        return SUCCESS;
    }
    const int32_t result = NeidAppendText( neid, text );
    M_ASSERT( ! result );
    return SUCCESS;
}

int32_t neid_tDumpMStream( const neid_t *neid, int32_t indentation, MStream *stream, MString *error ) {
    MString text;
    MStringInit( &text );
    int32_t result = NeidAppendText( neid, &text );
    // Each step runs only if the one before it succeeded, and the local string is released in
    // every case.
    if ( result == SUCCESS ) {
        result = MStreamWriteSpaces( stream, indentation, error );
    }
    if ( result == SUCCESS ) {
        result = MStreamWriteMString( stream, &text, error );
    }
    MStringDestroy( &text );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool UcidInActiveContextToChunk( const eid_t *eid, neid_t *neid ) {
    interactive_socket_lookup_t found[ INTERACTIVE_SOCKET_QTY ];
    // Sockets whose active context covers the cell are searched in the order they were found, and
    // the first cell that already holds a chunk is used.
    const int32_t count = FindInteractiveSocketsByUcid( &eid->ucid, found, true );
    // A cell of the cube may still wait for its chunk: the relation then
    // stays offline until a context holds the chunk itself.
    Chunk3d *chunk = NULL;
    for ( int32_t i = 0; i < count && chunk == NULL; i++ ) {
        chunk = found[ i ].socket->active_context_p->chunks[ found[ i ].cell_index ];
    }
    if ( chunk == NULL ) {
        return false;
    }
    // The reference gets that chunk, with the entity's index and list copied from eid.
    neid->chunk = chunk;
    neid->entity_idx = eid->entity_idx;
    neid->list = eid->list;
    return true;
}

void PositionSub( vec3_t *out, const position_t *a, const position_t *b ) {
    static_assert( CHUNK_XS == 16, "a chunk is 16 blocks wide" );
    const ucid_t *ucid1 = &a->ucid;
    const ucid_t *ucid2 = &b->ucid;
    // Both positions must be on the same level, since no scaling between levels is done.
    M_ASSERT( ucid1->m == ucid2->m );
    // A chunk is 16 blocks wide at level 0 and doubles with each level, giving 16 << m.
    const int32_t blocks_per_chunk = 16 << ucid1->m;
    // The chunk difference is computed in whole blocks as integers before the float offsets are
    // added. For example, at m 1 (32 blocks) with cx 5 and 3 and offsets 2.0 and 10.0, the result
    // is 64 - 8 = 56.
    out->x = (float)( ( (int32_t)ucid1->cx - ucid2->cx ) * blocks_per_chunk ) + ( a->offset.x - b->offset.x );
    out->y = (float)( ( (int32_t)ucid1->cy - ucid2->cy ) * blocks_per_chunk ) + ( a->offset.y - b->offset.y );
    out->z = (float)( ( (int32_t)ucid1->cz - ucid2->cz ) * blocks_per_chunk ) + ( a->offset.z - b->offset.z );
}
