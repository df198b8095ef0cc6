/*
 * Keeps the nodes of the terrain-column quadtree: their life as pool elements and their links to a
 * parent, four children and eight same-level neighbours. Chunk2dInit sets a known state and
 * Chunk2dCreate gives a node its arrays and raster buffers. Chunk2dEmpty and Chunk2dReset clear a
 * node for reuse but keep its buffers, while Chunk2dDestroy frees everything and initialises the
 * node again. Chunk2dAllocate takes a node from the world's pool, derives its cell from the parent
 * and links it both ways through Chunk2dLinkNeighbours. Chunk2dUnlink removes every link, and
 * Chunk2dFree, which must come after it, returns the emptied node to the pool.
 */
#include "s_chunk_2d.h"
#include "s_metaobject.h"

#include "cs_error.h"
#include "cs_threads.h"
#include "s_landmark.h"
#include "s_main.h"

static const error_module_t error_module[] = { "server\\s_chunk_2d.cpp" };

// --- Type operations ------------------------------------------------------------

void Chunk2dReset( Chunk2d *chunk ) {
    // The -1 cell marks a node that holds no place in the tree; ChunkTimestampsApply asserts cx >=
    // 0 on every node it updates.
    chunk->ucid = { -1, -1, -1, -1 };
    chunk->ordered_after_timestamp = TIMESTAMP_INVALID;
    chunk->terrain_y_solid = -1;
    chunk->terrain_y_min = -1;
    chunk->terrain_y_max = -1;
    chunk->seed = 0;
    // The layer bits and links are written through ChunkLinkStore, as everywhere else, so that
    // they pair with the acquire loads of ChunkLinkLoad readers.
    ChunkLinkStore( chunk->generated_layers, 0 );
    for ( int32_t i = 0; i < 4; i++ ) {
        ChunkLinkStore( chunk->children[ i ], (Chunk2d *)NULL );
    }
    chunk->parent = NULL;
    for ( int32_t i = 0; i < CHUNK2D_NEIGHBOURHOOD; i++ ) {
        ChunkLinkStore( chunk->neighbours[ i ], (Chunk2d *)NULL );
    }
}

// Pointers and arrays are set to their empty state before Chunk2dReset runs, so Chunk2dDestroy on
// a partly created node frees only what exists.
void Chunk2dInit( Chunk2d *chunk ) {
    chunk->forest_map = NULL;
    chunk->grass_map = NULL;
    chunk->column_heights = NULL;
    chunk->chosen_forms = NULL;
    MArrayInit( &chunk->internal_landmarks );
    MArrayInit( &chunk->border_zone_landmarks );
    MArrayInit( &chunk->internal_metaobjects );
    MArrayInit( &chunk->border_zone_metaobjects );
    Chunk2dReset( chunk );
}

int32_t Chunk2dCreate( Chunk2d *chunk ) {
    MArrayCreate( &chunk->internal_landmarks, (int32_t)sizeof( Landmark ), &landmark_class_methods );
    MArrayCreate( &chunk->border_zone_landmarks, (int32_t)sizeof( Landmark ), &landmark_class_methods );
    MArrayCreate( &chunk->internal_metaobjects, (int32_t)sizeof( MetaObject ), &metaobject_class_methods );
    MArrayCreate( &chunk->border_zone_metaobjects, (int32_t)sizeof( MetaObject ), &metaobject_class_methods );
    // Each buffer is allocated only if the one before it was. A NULL at any step therefore leaves
    // every later pointer NULL too, and one test of the last buffer catches any failure.
    chunk->forest_map = (double *)TrackedMalloc( CHUNK2D_RASTER_BYTES );
    if ( chunk->forest_map != NULL ) {
        chunk->grass_map = (double *)TrackedMalloc( CHUNK2D_RASTER_BYTES );
    }
    if ( chunk->grass_map != NULL ) {
        chunk->column_heights = (uint32_t *)TrackedMalloc( CHUNK2D_COLUMNS * sizeof( uint32_t ) );
    }
    if ( chunk->column_heights != NULL ) {
        chunk->chosen_forms = (uint8_t *)TrackedMalloc( CHUNK2D_COLUMNS );
    }
    if ( chunk->chosen_forms == NULL ) {
        // Chunk2dDestroy frees whichever buffers were allocated and initialises the node again, so
        // the caller gets back an initialised node along with the 1.
        Chunk2dDestroy( chunk );
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

bool Chunk2dHasChildren( const Chunk2d *chunk ) {
    for ( int32_t i = 0; i < 4; i++ ) {
        if ( ChunkLinkLoad( chunk->children[ i ] ) != NULL ) {
            return true;
        }
    }
    return false;
}

bool Chunk2dHasNeighbours( const Chunk2d *chunk ) {
    for ( int32_t i = 0; i < CHUNK2D_NEIGHBOURHOOD; i++ ) {
        // Slot 4 holds the node itself and is skipped, so a node whose eight other slots are empty
        // counts as having no neighbours.
        if ( i != CHUNK2D_SELF_SLOT && ChunkLinkLoad( chunk->neighbours[ i ] ) != NULL ) {
            return true;
        }
    }
    return false;
}

void Chunk2dDestroy( Chunk2d *chunk ) {
    // Children must be unlinked and freed before their parent is destroyed.
    M_ASSERT( ! Chunk2dHasChildren( chunk ) );
    MArrayDestroy( &chunk->internal_landmarks );
    MArrayDestroy( &chunk->border_zone_landmarks );
    MArrayDestroy( &chunk->internal_metaobjects );
    MArrayDestroy( &chunk->border_zone_metaobjects );
    if ( chunk->forest_map != NULL ) {
        TrackedFree( chunk->forest_map );
    }
    if ( chunk->grass_map != NULL ) {
        TrackedFree( chunk->grass_map );
    }
    if ( chunk->column_heights != NULL ) {
        TrackedFree( chunk->column_heights );
    }
    if ( chunk->chosen_forms != NULL ) {
        TrackedFree( chunk->chosen_forms );
    }
    // After this re-initialisation the node is ready for another Chunk2dCreate.
    Chunk2dInit( chunk );
}

void Chunk2dEmpty( Chunk2d *chunk ) {
    MArrayEmpty( &chunk->internal_landmarks );
    MArrayEmpty( &chunk->border_zone_landmarks );
    MArrayEmpty( &chunk->internal_metaobjects );
    MArrayEmpty( &chunk->border_zone_metaobjects );
    Chunk2dReset( chunk );
}

// Identity: a node is equal only to itself.
bool Chunk2dIsEqual( const Chunk2d *a, const Chunk2d *b ) { return a == b; }

// A node is a place in the tree, not a value: nothing may copy, save, dump or
// measure one through the generic slots.
static int32_t Chunk2dSerializeRefused( const Chunk2d *chunk, MArray *bytes ) {
    M_ASSERT( ! "Chunk2d has no serialized form" );
    return 1;
}
static int32_t Chunk2dDeserializeRefused( Chunk2d *chunk, const MArray *bytes, int32_t *cursor, bool *valid ) {
    M_ASSERT( ! "Chunk2d has no serialized form" );
    return 1;
}
static int32_t Chunk2dCopyRefused( Chunk2d *target, const Chunk2d *source ) {
    M_ASSERT( ! "Chunk2d cannot be copied" );
    return 1;
}
static void Chunk2dDumpRefused( const Chunk2d *chunk, int32_t indentation, FILE *file ) {
    M_ASSERT( ! "Chunk2d has no dump" );
}
static int32_t Chunk2dMemorySizeRefused( const Chunk2d *chunk ) {
    M_ASSERT( ! "Chunk2d has no memory size" );
    return 0;
}

const ClassMethods chunk2d_class_methods = {
    CLASS_METHOD( initializer, Chunk2dInit ),
    CLASS_METHOD( constructor, Chunk2dCreate ),
    CLASS_METHOD( destructor, Chunk2dDestroy ),
    CLASS_METHOD( serializer, Chunk2dSerializeRefused ),
    CLASS_METHOD( deserializer, Chunk2dDeserializeRefused ),
    CLASS_METHOD( copy_operator, Chunk2dCopyRefused ),
    CLASS_METHOD( dumper, Chunk2dDumpRefused ),
    CLASS_METHOD( comparator, Chunk2dIsEqual ),
    CLASS_METHOD( memory_size, Chunk2dMemorySizeRefused ) };

// --- Linking --------------------------------------------------------------------

Chunk2d *Chunk2dFindNeighbour( const Chunk2d *parent, int32_t slot, uint8_t x_bit, uint8_t z_bit ) {
    // The slot splits into one shift per axis, x = slot % 3 and z = slot / 3, where 0 means -1, 1
    // means 0 and 2 means +1. Example: slot 5 from a child with x_bit 1 gives x offset 1 with new
    // bit 0 and z offset 0, so the target is child 0 | z_bit << 1 of the parent's slot-5
    // neighbour.
    int32_t offset_x, offset_z;
    uint8_t new_x, new_z;
    ChunkNeighbourAxis( slot % 3, x_bit, &offset_x, &new_x, "! \"unexpected enum value for \" \"shift_x\"" );
    ChunkNeighbourAxis( slot / 3, z_bit, &offset_z, &new_z, "! \"unexpected enum value for \" \"shift_z\"" );
    const Chunk2d *holder = ChunkLinkLoad( parent->neighbours[ ( offset_x + 1 ) + 3 * ( offset_z + 1 ) ] );
    if ( holder == NULL ) {
        return NULL;
    }
    return ChunkLinkLoad( holder->children[ new_x | ( new_z << 1 ) ] );
}

void Chunk2dLinkNeighbours( Chunk2d *node, int32_t slot, const Chunk2d *parent, uint8_t x_bit, uint8_t z_bit ) {
    // The self slot points at the node itself and has no partner slot to fill.
    if ( slot == CHUNK2D_SELF_SLOT ) {
        ChunkLinkStore( node->neighbours[ slot ], node );
        return;
    }
    Chunk2d *neighbour = Chunk2dFindNeighbour( parent, slot, x_bit, z_bit );
    Chunk2d *direct_link = ChunkLinkLoad( node->neighbours[ slot ] );
    // A fresh node has no links yet, and the neighbour's opposite slot must be empty too, because
    // the two slots are filled and cleared as a pair.
    M_ASSERT( direct_link == NULL );
    if ( neighbour != NULL ) {
        Chunk2d *inverse_link = ChunkLinkLoad( neighbour->neighbours[ 8 - slot ] );
        M_ASSERT( inverse_link == NULL );
        ChunkLinkStore( node->neighbours[ slot ], neighbour );
        // The opposite slot is 8 - slot; for example, slot 5 (x + 1) on this node pairs with slot
        // 3 (x - 1) on the neighbour.
        ChunkLinkStore( neighbour->neighbours[ 8 - slot ], node );
    }
}

int32_t Chunk2dAllocate( Chunk2d *parent, int32_t child_idx, Chunk2d **child_out ) {
    World *world = &server.world;
    M_ASSERT( ! ChunkLinkLoad( parent->children[ child_idx ] ) );
    void *element = NULL;
    if ( MPoolAllocate( &world->chunk2d_pool, &element, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    Chunk2d *child = (Chunk2d *)element;
    M_ASSERT( child );
    // The count is kept at the child's level, parent level minus 1, which is the same index
    // Chunk2dFree decrements.
    world->chunk2d_counts[ parent->ucid.m - 1 ]++;
    const uint8_t x_bit = (uint8_t)( child_idx & 1 );
    const uint8_t z_bit = (uint8_t)( ( child_idx >> 1 ) & 1 );
    ucid_t *ucid = &child->ucid;
    // The child's cell is the parent's cell doubled plus the child's bit; for example, parent cx 3
    // with x_bit 1 gives cx 7 one level finer.
    ucid->cx = (int16_t)( 2 * parent->ucid.cx + x_bit );
    ucid->cy = -1;
    ucid->cz = (int16_t)( 2 * parent->ucid.cz + z_bit );
    ucid->m = (int16_t)( parent->ucid.m - 1 );
    M_ASSERT( ucid->m >= 0 );
    for ( int32_t sub_child_idx = 0; sub_child_idx < 4; sub_child_idx++ ) {
        M_ASSERT( child->children[ sub_child_idx ] == NULL );
    }
    M_ASSERT( child->ordered_after_timestamp == TIMESTAMP_INVALID );
    child->parent = parent;
    for ( int32_t slot = 0; slot < CHUNK2D_NEIGHBOURHOOD; slot++ ) {
        Chunk2dLinkNeighbours( child, slot, parent, x_bit, z_bit );
    }
    // Entered last, so that a reader on the other thread finds either no child
    // or a complete one.
    ChunkLinkStore( parent->children[ child_idx ], child );
    *child_out = child;
    return SUCCESS;
}

void Chunk2dUnlink( Chunk2d *chunk ) {
    M_ASSERT( ! Chunk2dHasChildren( chunk ) );
    if ( chunk->parent == NULL ) {
        return;
    }
    // The child index is rebuilt from the parity of cx and cz, because Chunk2dAllocate made each
    // of them 2 times the parent's value plus the child's bit.
    const int32_t child_idx = ( chunk->ucid.cx & 1 ) | ( ( chunk->ucid.cz & 1 ) << 1 );
    // The parent's slot is cleared first, so a reader coming down from the parent stops finding
    // the node before its neighbour links are removed.
    ChunkLinkStore( chunk->parent->children[ child_idx ], (Chunk2d *)NULL );
    for ( int32_t i = 0; i < CHUNK2D_NEIGHBOURHOOD; i++ ) {
        Chunk2d *neighbour = ChunkLinkLoad( chunk->neighbours[ i ] );
        if ( neighbour == NULL ) {
            continue;
        }
        if ( i != CHUNK2D_SELF_SLOT ) {
            Chunk2d *inverse_link = ChunkLinkLoad( neighbour->neighbours[ 8 - i ] );
            M_ASSERT( inverse_link != NULL );
            ChunkLinkStore( neighbour->neighbours[ 8 - i ], (Chunk2d *)NULL );
        }
        ChunkLinkStore( chunk->neighbours[ i ], (Chunk2d *)NULL );
    }
    // A top-level node returned above with its links kept; only a child ends up here without a
    // parent.
    chunk->parent = NULL;
}

void Chunk2dFree( Chunk2d *chunk ) {
    World *world = &server.world;
    M_ASSERT( chunk );
    M_ASSERT( ! Chunk2dHasChildren( chunk ) );
    M_ASSERT( ! Chunk2dHasNeighbours( chunk ) );
    M_ASSERT( ! chunk->parent );
    // The count is kept at the node's own level, matching the increment made in Chunk2dAllocate.
    world->chunk2d_counts[ chunk->ucid.m ]--;
    // The node is emptied before it goes back to the pool, so the next Chunk2dAllocate finds the
    // reset state it asserts: no children and an invalid timestamp.
    Chunk2dEmpty( chunk );
    MPoolFree( &world->chunk2d_pool, chunk );
}
