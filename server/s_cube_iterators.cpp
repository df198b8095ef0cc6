/*
 * Walks a script thread's selection list and turns each element into an entity, a terrain block or
 * a position, the first of the allowed forms it can reach. SelectionIteratorGetNext2 drives the
 * walk and keeps its place in the context: selected_items_iterator for real steps,
 * selected_items_peek_iterator while counting. Entity elements are looked up through
 * EntityGetEntityFromHandle, block elements through the acting chunk's neighbourhood, and point
 * elements by colliding a tiny probe cube with the terrain and bodies of a chunk that some active
 * context holds. SelectionIteratorNbElements counts with the peek place and resets both places
 * afterwards, so counting has to happen before a walk starts.
 */
#include "s_cube_iterators.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_quaternions.h"
#include "s_active_context.h"
#include "s_entity.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_collision.h"

static const error_module_t error_module[] = { "server\\s_cube_iterators.cpp" };

const envelope_t *SelectionPointProbe( void ) {
    // Built once, on the first call, as a function-local static; the zero angle leaves the cube
    // axis-aligned.
    static const envelope_t probe = [] {
        const float h = SELECTION_POINT_PROBE_HALF_SIZE;
        const bounds_t cube = { -h, -h, -h, h, h, h };
        const angle_axis_t none = { 0.0f, { 1.0f, 0.0f, 0.0f } };
        envelope_t envelope;
        bounds_and_angle_axis_to_envelope( &cube, &none, &envelope );
        return envelope;
    }();
    return &probe;
}

void SelectionIteratorReset( vm_thread_context_sentient_t *context ) {
    // With both at -1, the next step starts at index -1 + 1 = 0.
    context->selected_items_iterator = -1;
    context->selected_items_peek_iterator = -1;
}

// A NULL chunk is how the rest of the file tells "no entity", the same test that marks a dead
// handle.
static inline neid_t NoEntity() { return neid_t{ NULL, -1, 0 }; }

// The loaded chunk of the acting chunk's neighbourhood that holds ucid, NULL
// when it is not an immediate neighbour or not loaded.
static Chunk3d *NeighbourChunk( Chunk3d *acting_chunk, const ucid_t *ucid ) {
    // A chunk of another level is never a neighbour.
    if ( ucid->m != acting_chunk->ucid.m ) {
        return NULL;
    }
    // The difference in chunk coordinates: acting chunk (3,0,5) and ucid (4,0,5) give dx (1,0,0).
    const vec3i_t dx = { ucid->cx - acting_chunk->ucid.cx, ucid->cy - acting_chunk->ucid.cy,
                         ucid->cz - acting_chunk->ucid.cz };
    if ( !ChunkDxIsImmediateNeighbour( &dx ) ) {
        return NULL;
    }
    const int32_t slot = ChunkDxToNeighbourIdx( &dx );
    // The self slot is the acting chunk itself; every other slot goes through its neighbourhood
    // link. Both must be loaded to count.
    Chunk3d *chunk = slot == CHUNK3D_SELF_SLOT ? acting_chunk : ChunkLinkLoad( acting_chunk->neighbourhood.data[ slot ] );
    return CollisionChunkIsLoaded( chunk ) ? chunk : NULL;
}

static int32_t BlockValue( const Chunk3d *chunk, int32_t block_index ) {
    return (int32_t)PersistentData3dBlocks( &chunk->persistent )[ block_index ];
}

// The block under a point of a neighbour chunk; false when none is loaded.
static bool BlockUnder( Chunk3d *acting_chunk, const position_t *point, selection_terrain_t *terrain ) {
    Chunk3d *chunk = NeighbourChunk( acting_chunk, &point->ucid );
    if ( chunk == NULL ) {
        return false;
    }
    // Carried into range, the offset lies in [0, 16) on each axis.
    const int32_t x = (int32_t)std::floor( point->offset.x ) & 15;
    const int32_t y = (int32_t)std::floor( point->offset.y ) & 15;
    const int32_t z = (int32_t)std::floor( point->offset.z ) & 15;
    terrain->chunk = chunk;
    // Blocks are laid out x first: block (1,2,3) has index 1 + 32 + 768 = 801.
    terrain->block_index = x + 16 * y + 256 * z;
    terrain->block_value = BlockValue( chunk, terrain->block_index );
    terrain->x = point->offset.x;
    terrain->y = point->offset.y;
    terrain->z = point->offset.z;
    return true;
}

// A level-0 chunk that an active context holds, NULL when none does.
static Chunk3d *ActiveChunkByUcid( const ucid_t *ucid ) {
    // The first socket in slot order whose active context holds the chunk wins; empty slots and
    // sockets with no context are passed over.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state == IS_STATE_EMPTY || socket->active_context_p == NULL ) {
            continue;
        }
        const int32_t cell = ActiveContextCellIndex( socket->active_context_p, ucid );
        if ( cell >= 0 && socket->active_context_p->chunks[ cell ] != NULL ) {
            return socket->active_context_p->chunks[ cell ];
        }
    }
    return NULL;
}

// What lies at a point: a body (with entities allowed) or the block of the
// point's cell (with terrain allowed, solid or not). 0 when neither.
static int32_t ResolvePoint( const position_t *point, int32_t allowed, neid_t *entity, selection_terrain_t *terrain ) {
    // A script may name any position: a point of another level or of a chunk
    // no player holds is simply not there.
    if ( point->ucid.m != 0 ) {
        return 0;
    }
    Chunk3d *chunk = ActiveChunkByUcid( &point->ucid );
    if ( chunk == NULL ) {
        return 0;
    }
    // The found chunk takes the self slot and its linked neighbours the rest, so the probe can be
    // tested across chunk borders.
    Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ];
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        neighbourhood[ i ] = i == CHUNK3D_SELF_SLOT ? chunk : ChunkLinkLoad( chunk->neighbourhood.data[ i ] );
    }
    // The same shifted point goes to both the terrain and the entity tests.
    vec3_t at = { point->offset.x + 16.0f, point->offset.y + 16.0f, point->offset.z + 16.0f };
    terrain_collision_t record;
    // The terrain test always runs, but its record is used only when terrain is allowed and no
    // body was found first.
    TrivialTerrainCollision( neighbourhood, SelectionPointProbe(), &at, &record );
    if ( allowed & SELECTION_ITERATOR_ENTITY ) {
        int32_t result = COLLISION_RESULT_FREE;
        neid_t hit = NoEntity();
        const vec3_t still = { 0.0f, 0.0f, 0.0f };
        // No contacts and no correction: this cannot fail.
        EntityCollision( neighbourhood, &still, NULL, SelectionPointProbe(), NULL, &at, NULL, &hit, false, NULL, NULL,
                         true, NULL, &result );
        // A body at the point wins over the block under it.
        if ( result != COLLISION_RESULT_FREE ) {
            *entity = hit;
            return SELECTION_ITERATOR_ENTITY;
        }
    }
    // The block must have been hit and its chunk still loaded; x, y and z keep the named point,
    // not the block's centre.
    if ( ( allowed & SELECTION_ITERATOR_TERRAIN ) && record.chunk != NULL && record.block_idx >= 0 &&
         CollisionChunkIsLoaded( record.chunk ) ) {
        terrain->chunk = record.chunk;
        terrain->block_index = record.block_idx;
        terrain->block_value = BlockValue( record.chunk, record.block_idx );
        terrain->x = point->offset.x;
        terrain->y = point->offset.y;
        terrain->z = point->offset.z;
        return SELECTION_ITERATOR_TERRAIN;
    }
    return 0;
}

static position_t EntityPosition( const neid_t *neid ) {
    const entity_t *entity = NeidToEcCore( neid );
    position_t position = { neid->chunk->ucid, { entity->position[ 0 ], entity->position[ 1 ], entity->position[ 2 ] } };
    // Carries the offset into its chunk's range, which may move the ucid to a neighbour chunk.
    ConstrainLocalX( &position.ucid, &position.offset );
    return position;
}

// A position relative to an entity: p + R(T(offset) + shift x eye + base
// offset) + end offset, T the turn by the head tilt about x and R the body's
// orientation, taken as the entity stands now.
static position_t RelativePosition( const neid_t *neid, const selected_item_t *item ) {
    const entity_t *entity = NeidToEcCore( neid );
    const float *base = item->base_offset;
    const float *head = item->offset;
    const float *end = item->end_offset;
    // Example: a head tilt of 90 degrees gives c = 0 and s = 1, so offset (0,1,0) turns to (0,0,1)
    // before the base offset is added.
    const double t = (double)entity->head_tilt * QUATERNIONS_PI / 180.0;
    const float c = (float)std::cos( t );
    const float s = (float)std::sin( t );
    vec3_t local = { head[ 0 ] + base[ 0 ], head[ 1 ] * c - head[ 2 ] * s + base[ 1 ],
                     head[ 1 ] * s + head[ 2 ] * c + base[ 2 ] };
    if ( item->shift != 0.0f ) {
        local.x += item->shift * entity->eye[ 0 ];
        local.y += item->shift * entity->eye[ 1 ];
        local.z += item->shift * entity->eye[ 2 ];
    }
    // The orientation is stored as an angle followed by its axis.
    const angle_axis_t orientation = { entity->orientation[ 0 ],
                                       { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    vec3_t turned;
    Vec3RotateByAngleAxis( &orientation, &local, &turned );
    position_t position = { neid->chunk->ucid,
                            { turned.x + end[ 0 ] + entity->position[ 0 ], turned.y + end[ 1 ] + entity->position[ 1 ],
                              turned.z + end[ 2 ] + entity->position[ 2 ] } };
    ConstrainLocalX( &position.ucid, &position.offset );
    return position;
}

static selection_expansion_t NoExpansion() {
    selection_expansion_t none = { EXPANSION_TYPE_NONE, 0, { 0.0f, 0.0f, 0.0f } };
    return none;
}

int32_t SelectionIteratorGetNext2( Chunk3d *acting_chunk, const neid_t *acting, vm_thread_context_sentient_t *context,
                                   int32_t allowed_outputs, neid_t *entity_output,
                                   selection_terrain_t *terrain_output, selection_position_t *position_output,
                                   bool counting ) {
    M_ASSERT( allowed_outputs & ( SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_TERRAIN | SELECTION_ITERATOR_POSITION ) );
    if ( counting ) {
        M_ASSERT( entity_output == NULL && terrain_output == NULL && position_output == NULL );
    } else {
        M_ASSERT( ( terrain_output != NULL ) == ( ( allowed_outputs & SELECTION_ITERATOR_TERRAIN ) != 0 ) );
        if ( allowed_outputs & SELECTION_ITERATOR_ENTITY ) {
            M_ASSERT( entity_output != NULL );
        }
        if ( !( allowed_outputs & ( SELECTION_ITERATOR_ENTITY | SELECTION_ITERATOR_POSITION ) ) ) {
            M_ASSERT( entity_output == NULL );
        }
    }
    // Scratch outputs let the body write unconditionally when the caller passed NULL, as it always
    // does when counting.
    neid_t entity_scratch = NoEntity();
    selection_terrain_t terrain_scratch = {};
    selection_position_t position_scratch = {};
    neid_t *entity = entity_output != NULL ? entity_output : &entity_scratch;
    selection_terrain_t *terrain = terrain_output != NULL ? terrain_output : &terrain_scratch;
    selection_position_t *position = position_output != NULL ? position_output : &position_scratch;
    const bool entities = ( allowed_outputs & SELECTION_ITERATOR_ENTITY ) != 0;
    const bool terrains = ( allowed_outputs & SELECTION_ITERATOR_TERRAIN ) != 0;
    const bool positions = ( allowed_outputs & SELECTION_ITERATOR_POSITION ) != 0;

    // A peek place left behind is taken over by a real step, which then clears it; otherwise the
    // walk resumes one past the last element it reached.
    int32_t i = context->selected_items_peek_iterator != -1 ? context->selected_items_peek_iterator
                                                      : context->selected_items_iterator + 1;
    if ( !counting ) {
        context->selected_items_peek_iterator = -1;
    }
    const int32_t count = MArraySize( &context->selected_items );
    // The place is set before the element is resolved, so a returned element is not met again and
    // a skipped one is passed for good.
    for ( ; i < count; i++ ) {
        if ( counting ) {
            context->selected_items_peek_iterator = i;
        } else {
            context->selected_items_iterator = i;
        }
        const selected_item_t item = MARRAY_AT( &context->selected_items, selected_item_t, i );
        switch ( item.selected_item_type ) {
            case SELECTED_ITEM_TYPE_ENTITY: {
                const neid_t target = EntityGetEntityFromHandle( acting, item.entity_handle );
                if ( target.chunk == NULL ) {
                    continue;  // dead handle
                }
                // The order is entity, then position, then the block under the body.
                if ( entities ) {
                    *entity = target;
                    return SELECTION_ITERATOR_ENTITY;
                }
                // Written even when positions are not allowed, because BlockUnder reads it; then
                // it may land in scratch.
                position->position = EntityPosition( &target );
                position->expansion = NoExpansion();
                if ( positions ) {
                    *entity = NoEntity();
                    return SELECTION_ITERATOR_POSITION;
                }
                if ( BlockUnder( acting_chunk, &position->position, terrain ) ) {
                    return SELECTION_ITERATOR_TERRAIN;
                }
                continue;
            }
            case SELECTED_ITEM_TYPE_TERRAIN: {
                // A block is named by its centre: block (2,3,4) gives (2.5, 3.5, 4.5).
                const float cx = (float)item.block[ 0 ] + 0.5f;
                const float cy = (float)item.block[ 1 ] + 0.5f;
                const float cz = (float)item.block[ 2 ] + 0.5f;
                if ( !terrains ) {
                    if ( !positions ) {
                        continue;  // only bodies wanted: a block is none
                    }
                    position->position = position_t{ item.ucid, { cx, cy, cz } };
                    position->expansion = NoExpansion();
                    *entity = NoEntity();
                    return SELECTION_ITERATOR_POSITION;
                }
                Chunk3d *chunk = NeighbourChunk( acting_chunk, &item.ucid );
                // A block outside 0..15 on any axis or in a chunk that is not a loaded immediate
                // neighbour is skipped.
                if ( chunk == NULL || item.block[ 0 ] < 0 || item.block[ 0 ] > 15 || item.block[ 1 ] < 0 ||
                     item.block[ 1 ] > 15 || item.block[ 2 ] < 0 || item.block[ 2 ] > 15 ) {
                    continue;
                }
                terrain->chunk = chunk;
                terrain->block_index = item.block[ 0 ] + 16 * item.block[ 1 ] + 256 * item.block[ 2 ];
                terrain->block_value = BlockValue( chunk, terrain->block_index );
                terrain->x = cx;
                terrain->y = cy;
                terrain->z = cz;
                return SELECTION_ITERATOR_TERRAIN;
            }
            case SELECTED_ITEM_TYPE_POSITION:
            case SELECTED_ITEM_TYPE_RELATIVE_POSITION: {
                // The body a relative position was taken from; none for a plain one.
                neid_t source = NoEntity();
                if ( item.selected_item_type == SELECTED_ITEM_TYPE_RELATIVE_POSITION ) {
                    source = EntityGetEntityFromHandle( acting, item.entity_handle );
                    if ( source.chunk == NULL ) {
                        continue;
                    }
                    position->position = RelativePosition( &source, &item );
                } else {
                    position->position =
                        position_t{ item.ucid, { item.position[ 0 ], item.position[ 1 ], item.position[ 2 ] } };
                }
                // The element's own expansion is kept, unlike that of an entity or a block taken
                // as a position.
                position->expansion = item.expansion;
                if ( positions ) {
                    *entity = source;
                    return SELECTION_ITERATOR_POSITION;
                }
                // When positions are not allowed, the point becomes whatever body or block lies
                // there, and it is skipped if nothing does.
                const int32_t kind = ResolvePoint( &position->position, allowed_outputs, entity, terrain );
                if ( kind != 0 ) {
                    return kind;
                }
                continue;
            }
            default: M_ASSERT( ! "a selection element of no known type" );
        }
    }
    // At the end the place stays on the last index, so later steps return 0 until the place is
    // reset; an empty list leaves it untouched.
    return 0;
}

int32_t SelectionIteratorGetNext( Chunk3d *acting_chunk, const neid_t *acting, vm_thread_context_sentient_t *context,
                                  int32_t allowed_outputs, neid_t *entity_output,
                                  selection_terrain_t *terrain_output, selection_position_t *position_output ) {
    return SelectionIteratorGetNext2( acting_chunk, acting, context, allowed_outputs, entity_output, terrain_output,
                                      position_output, false );
}

int32_t SelectionIteratorNbElements( Chunk3d *acting_chunk, const neid_t *acting,
                                     vm_thread_context_sentient_t *context, int32_t allowed_outputs ) {
    // A walk already under way would make the count start from its place rather than from the
    // first element.
    M_ASSERT( context->selected_items_iterator == -1 );
    int32_t found = 0;
    while ( SelectionIteratorGetNext2( acting_chunk, acting, context, allowed_outputs, NULL, NULL, NULL, true ) != 0 ) {
        found++;
        // Each found step leaves the peek place on its element; moving it one on starts the next
        // search after it. Elements [dead handle, A, B] with entities allowed: finds at 1 and 2,
        // then 0, so 2.
        context->selected_items_peek_iterator++;  // one past the element found
    }
    // Both places are cleared after the count, so the walk that follows starts at element 0.
    SelectionIteratorReset( context );
    return found;
}
