/*
 * Keeps, for each player socket, the addresses of the chunks in a 9 x 9 x 9 cube at each of seven
 * levels around a level-0 centre, along with two sound-event lists and two selectors that point
 * into them. The type operations are registered in two class-method tables: one for the context
 * and one for its single-member anchor. ActiveContextOrderPrefetch walks the cubes under
 * MUTEX_CHUNK_PREFETCH and requests every chunk. In filling modes it also stores each chunk in its
 * cell and marks the inner chunks with the socket's bit. A missing chunk causes one stall, which
 * hands the orders to the game saver and waits for it. Cell lookups, timestamp renewal, the sound
 * wake pass and entity placement all read the cells that a filling walk stored.
 */
#include "s_active_context.h"

#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_mutex_array.h"
#include "s_chunk_2d.h"
#include "s_chunk_3d.h"
#include "s_chunk_is_specific.h"
#include "s_entity.h"
#include "s_entity_link.h"
#include "s_game_saver.h"
#include "s_gen_entity_placement.h"
#include "s_gen_height_map.h"
#include "s_interactive_socket.h"
#include "s_main.h"

// Names this source file in the entries that ErrorPushCode adds to the error trace below.
static const error_module_t error_module[] = { "server\\s_active_context.cpp" };

// --- Type operations ---------------------------------------------------------------

static void ActiveContextClearCells( ActiveContext *context ) {
    // Every cell starts null, so lookups return NULL until a filling walk stores chunks.
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        context->chunks[ i ] = NULL;
    }
    // An m of -1 makes the level-0 assertions in ActiveContextCellIndex and
    // ActiveContextAddEntityMultiAttempt fire if a context is used before it has a centre.
    context->center_ucid = { -1, -1, -1, -1 };
}

void ActiveContextInit( ActiveContext *context ) {
    ActiveContextClearCells( context );
    MArrayInit( &context->sound_event_lists[ 0 ] );
    MArrayInit( &context->sound_event_lists[ 1 ] );
    // List 0 starts as this tick's list and list 1 as last tick's; Create sets the same
    // arrangement after giving each list the element size of ai_sound_event_t.
    context->ai_sound_events = &context->sound_event_lists[ 0 ];
    context->previous_ai_sound_events = &context->sound_event_lists[ 1 ];
}

int32_t ActiveContextCreate( ActiveContext *context ) {
    ActiveContextClearCells( context );
    for ( int32_t i = 0; i < 2; i++ ) {
        if ( MArrayCreate( &context->sound_event_lists[ i ], (int32_t)sizeof( ai_sound_event_t ), NULL ) !=
             SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    context->ai_sound_events = &context->sound_event_lists[ 0 ];
    context->previous_ai_sound_events = &context->sound_event_lists[ 1 ];
    return SUCCESS;
}

// Only the two lists are released; the cells are addresses of chunks held elsewhere and are left
// untouched.
void ActiveContextDestroy( ActiveContext *context ) {
    MArrayDestroy( &context->sound_event_lists[ 0 ] );
    MArrayDestroy( &context->sound_event_lists[ 1 ] );
}

// 0 or 1: which of the record's own lists a selector designates.
static int32_t SelectorIndex( const ActiveContext *context, const MArray *selector ) {
    if ( selector == &context->sound_event_lists[ 0 ] ) {
        return 0;
    }
    M_ASSERT( selector == &context->sound_event_lists[ 1 ] );
    return 1;
}

int32_t ActiveContextCopy( ActiveContext *target, const ActiveContext *source ) {
    // The cells are copied as raw addresses, so both records then refer to the same chunks.
    memcpy( (void *)target->chunks, (const void *)source->chunks, sizeof( source->chunks ) );
    target->center_ucid = source->center_ucid;
    for ( int32_t i = 0; i < 2; i++ ) {
        if ( MArrayCopy( &target->sound_event_lists[ i ], &source->sound_event_lists[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // A copy of the source's addresses would leave the target reading the
    // source's lists: each selector keeps its position, in the target.
    target->ai_sound_events = &target->sound_event_lists[ SelectorIndex( source, source->ai_sound_events ) ];
    target->previous_ai_sound_events =
        &target->sound_event_lists[ SelectorIndex( source, source->previous_ai_sound_events ) ];
    return SUCCESS;
}

// The record becomes 5103 cells of 8 bytes (7 levels x 729, 40824 bytes), then 8 bytes of centre,
// the two lists, and two int32 selector positions. Selectors are stored as positions rather than
// addresses, so they can be rebuilt inside any record.
int32_t ActiveContextSerialize( const ActiveContext *context, MArray *bytes ) {
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        if ( MArrayUint8AppendUint64( bytes, (uint64_t)(uintptr_t)context->chunks[ i ] ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    const ucid_t *c = &context->center_ucid;
    if ( MArrayUint8AppendInt16( bytes, c->cx ) != SUCCESS || MArrayUint8AppendInt16( bytes, c->cy ) != SUCCESS ||
         MArrayUint8AppendInt16( bytes, c->cz ) != SUCCESS || MArrayUint8AppendInt16( bytes, c->m ) != SUCCESS ||
         MArraySerialize( &context->sound_event_lists[ 0 ], bytes ) != SUCCESS ||
         MArraySerialize( &context->sound_event_lists[ 1 ], bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, SelectorIndex( context, context->ai_sound_events ) ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, SelectorIndex( context, context->previous_ai_sound_events ) ) !=
             SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A bad input returns SUCCESS with *valid cleared; 1 is returned only when MArrayDeserialize
// itself fails. For example, with the cursor at 0 and 40000 bytes available, the check below
// rejects the input because 40000 < 40824, and no cell is touched.
int32_t ActiveContextDeserialize( ActiveContext *context, const MArray *bytes, int32_t *cursor, bool *valid ) {
    // The cells alone take 8 bytes each: refuse a short input before reading any.
    if ( *cursor < 0 || bytes->nb_elements - *cursor < ACTIVE_CONTEXT_CELLS * 8 ) {
        *valid = false;
        return SUCCESS;
    }
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        uint64_t address = 0;
        // The length check above covers all 5103 reads, so each one advances the cursor by 8
        // bytes.
        MArrayUint8ReadUint64( bytes, cursor, valid, &address );
        context->chunks[ i ] = (Chunk3d *)(uintptr_t)address;
    }
    // The centre is read into a local and stored only after all four values are read, so a short
    // input leaves center_ucid as it was.
    ucid_t c = { -1, -1, -1, -1 };
    if ( ! MArrayUint8ReadInt16( bytes, cursor, valid, &c.cx ) || ! MArrayUint8ReadInt16( bytes, cursor, valid, &c.cy ) ||
         ! MArrayUint8ReadInt16( bytes, cursor, valid, &c.cz ) || ! MArrayUint8ReadInt16( bytes, cursor, valid, &c.m ) ) {
        *valid = false;
        return SUCCESS;
    }
    context->center_ucid = c;
    for ( int32_t i = 0; i < 2; i++ ) {
        bool list_valid = true;
        if ( MArrayDeserialize( &context->sound_event_lists[ i ], bytes, cursor, &list_valid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( ! list_valid ) {
            *valid = false;
            return SUCCESS;
        }
    }
    // Each selector must read as 0 or 1, which keeps the addresses set below inside this record's
    // own array.
    int32_t selectors[ 2 ] = { 0, 1 };
    for ( int32_t i = 0; i < 2; i++ ) {
        if ( ! MArrayUint8ReadInt32( bytes, cursor, valid, &selectors[ i ] ) || selectors[ i ] < 0 ||
             selectors[ i ] > 1 ) {
            *valid = false;
            return SUCCESS;
        }
    }
    context->ai_sound_events = &context->sound_event_lists[ selectors[ 0 ] ];
    context->previous_ai_sound_events = &context->sound_event_lists[ selectors[ 1 ] ];
    return SUCCESS;
}

// Selectors are compared by position, not address, so equal contents in two records at different
// places compare equal; the cells are compared as raw addresses.
bool ActiveContextIsEqual( const ActiveContext *a, const ActiveContext *b ) {
    return memcmp( (const void *)a->chunks, (const void *)b->chunks, sizeof( a->chunks ) ) == 0 &&
           UcidIsEqual( &a->center_ucid, &b->center_ucid ) &&
           MArrayIsEqual( &a->sound_event_lists[ 0 ], &b->sound_event_lists[ 0 ] ) &&
           MArrayIsEqual( &a->sound_event_lists[ 1 ], &b->sound_event_lists[ 1 ] ) &&
           SelectorIndex( a, a->ai_sound_events ) == SelectorIndex( b, b->ai_sound_events ) &&
           SelectorIndex( a, a->previous_ai_sound_events ) == SelectorIndex( b, b->previous_ai_sound_events );
}

// The cells are addresses and the lists a tick's worth of sounds: nothing a
// dump would help to read.
static void ActiveContextDump( const void *context, int32_t indentation, FILE *file ) {}

// Counts the record without its two embedded list headers, then adds what MArrayMemorySize reports
// for each list.
int32_t ActiveContextMemorySize( const ActiveContext *context ) {
    return (int32_t)sizeof( ActiveContext ) - 2 * (int32_t)sizeof( MArray ) +
           MArrayMemorySize( &context->sound_event_lists[ 0 ] ) + MArrayMemorySize( &context->sound_event_lists[ 1 ] );
}

// Registers the context's operations under the generic class slots; the dumper writes nothing.
const ClassMethods active_context_class_methods = {
    CLASS_METHOD( initializer, ActiveContextInit ),
    CLASS_METHOD( constructor, ActiveContextCreate ),
    CLASS_METHOD( destructor, ActiveContextDestroy ),
    CLASS_METHOD( serializer, ActiveContextSerialize ),
    CLASS_METHOD( deserializer, ActiveContextDeserialize ),
    CLASS_METHOD( copy_operator, ActiveContextCopy ),
    CLASS_METHOD( dumper, ActiveContextDump ),
    CLASS_METHOD( comparator, ActiveContextIsEqual ),
    CLASS_METHOD( memory_size, ActiveContextMemorySize ) };

// The anchor is the context with a frame of its own on the error trace.

void ActiveAnchorInit( ActiveAnchor *anchor ) { ActiveContextInit( &anchor->context ); }

int32_t ActiveAnchorCreate( ActiveAnchor *anchor ) {
    if ( ActiveContextCreate( &anchor->context ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ActiveAnchorDestroy( ActiveAnchor *anchor ) { ActiveContextDestroy( &anchor->context ); }

int32_t ActiveAnchorCopy( ActiveAnchor *target, const ActiveAnchor *source ) {
    if ( ActiveContextCopy( &target->context, &source->context ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ActiveAnchorSerialize( const ActiveAnchor *anchor, MArray *bytes ) {
    if ( ActiveContextSerialize( &anchor->context, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ActiveAnchorDeserialize( ActiveAnchor *anchor, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( ActiveContextDeserialize( &anchor->context, bytes, cursor, valid ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

bool ActiveAnchorIsEqual( const ActiveAnchor *a, const ActiveAnchor *b ) {
    return ActiveContextIsEqual( &a->context, &b->context );
}

int32_t ActiveAnchorMemorySize( const ActiveAnchor *anchor ) { return ActiveContextMemorySize( &anchor->context ); }

// Every slot forwards to the context's operation; the anchor's own versions only add a trace frame
// on failure, and the empty dumper is shared.
const ClassMethods active_anchor_class_methods = {
    CLASS_METHOD( initializer, ActiveAnchorInit ),
    CLASS_METHOD( constructor, ActiveAnchorCreate ),
    CLASS_METHOD( destructor, ActiveAnchorDestroy ),
    CLASS_METHOD( serializer, ActiveAnchorSerialize ),
    CLASS_METHOD( deserializer, ActiveAnchorDeserialize ),
    CLASS_METHOD( copy_operator, ActiveAnchorCopy ),
    CLASS_METHOD( dumper, ActiveContextDump ),
    CLASS_METHOD( comparator, ActiveAnchorIsEqual ),
    CLASS_METHOD( memory_size, ActiveAnchorMemorySize ) };

// --- Cells ---------------------------------------------------------------------------

static int32_t CellOf( int32_t m, int32_t dx, int32_t dy, int32_t dz ) {
    // Offsets must lie in -4..4 or neighbouring cells would alias, so callers check OffsetInCube
    // first. 81 and 9 are the cube side squared and the side. For example, m = 1 and (dx, dy, dz)
    // = (-4, 0, 4) give 729 + 8 x 81 + 4 x 9 + 0 = 1413.
    return m * ACTIVE_TOTAL_CUBE_SIZE + ( dz + ACTIVE_CUBE_RADIUS ) * 81 + ( dy + ACTIVE_CUBE_RADIUS ) * 9 +
           ( dx + ACTIVE_CUBE_RADIUS );
}

static bool OffsetInCube( int32_t d ) { return d >= -ACTIVE_CUBE_RADIUS && d <= ACTIVE_CUBE_RADIUS; }

int32_t ActiveContextCellIndex( const ActiveContext *context, const ucid_t *ucid ) {
    const ucid_t *center = &context->center_ucid;
    M_ASSERT( center->m == 0 );
    M_ASSERT( ucid->m >= 0 && ucid->m <= CHUNK_MIPMAP_LEVELS );
    // The centre is shifted to the id's level before subtracting. For example, centre cx 10 at m =
    // 2 becomes 10 >> 2 = 2: an id with cx 1 gives dx -1 and lies in the cube, while cx 7 gives dx
    // 5 and returns -1.
    const int32_t dx = (int32_t)ucid->cx - ( (int32_t)center->cx >> ucid->m );
    const int32_t dy = (int32_t)ucid->cy - ( (int32_t)center->cy >> ucid->m );
    const int32_t dz = (int32_t)ucid->cz - ( (int32_t)center->cz >> ucid->m );
    if ( ! OffsetInCube( dx ) || ! OffsetInCube( dy ) || ! OffsetInCube( dz ) ) {
        return -1;
    }
    return CellOf( ucid->m, dx, dy, dz );
}

Chunk3d *ActiveContextGetActiveChunkByUcid( const ActiveContext *context, const ucid_t *ucid ) {
    const ucid_t *active_context_central_ucid = &context->center_ucid;
    // ActiveContextCellIndex already asserts that the centre is at level 0, so this assertion
    // admits only level-0 ids.
    M_ASSERT( ucid->m == active_context_central_ucid->m );
    const int32_t cell = ActiveContextCellIndex( context, ucid );
    return cell < 0 ? NULL : context->chunks[ cell ];
}

void ActiveContextsRenewTimestamps( int64_t timestamp ) {
    World *world = &server.world;
    // Unsigned, as the saver compares (a chunk never requested is never old).
    auto renew = []( int64_t *held, int64_t now ) {
        if ( (uint64_t)*held < (uint64_t)now ) {
            *held = now;
        }
    };
    // This is the same mutex that filling walks hold while they request chunks and store cells, so
    // a context's cells are not read halfway through a refill.
    MutexLock( MUTEX_CHUNK_PREFETCH );
    for ( int32_t s = 0; s < INTERACTIVE_SOCKET_QTY; s++ ) {
        const ActiveContext *context = world->interactive_sockets[ s ].active_context_p;
        // Empty sockets and sockets without a context are skipped.
        if ( world->interactive_sockets[ s ].state == IS_STATE_EMPTY || context == NULL ) {
            continue;
        }
        // Covers all seven levels, and for each stored chunk also its column chunk, so the column
        // is kept alongside it.
        for ( Chunk3d *chunk : context->chunks ) {
            if ( chunk == NULL ) {
                continue;
            }
            renew( &chunk->ordered_after_timestamp, timestamp );
            if ( chunk->chunk2d != NULL ) {
                renew( &chunk->chunk2d->ordered_after_timestamp, timestamp );
            }
        }
    }
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
}

// --- Filling -------------------------------------------------------------------------

static bool ChunkIdIsInWorld( const World *world, int32_t m, int32_t x, int32_t y, int32_t z ) {
    // Bounds differ per level, read from the world's per-level chunk counts; negative ids are
    // always outside.
    return x >= 0 && x < world->chunks_x[ m ] && y >= 0 && y < world->chunks_y[ m ] && z >= 0 &&
           z < world->chunks_z[ m ];
}

// One walk over the cubes of every level, under mutex 25; see
// ActiveContextOrderPrefetch. *already_stalled is shared with the walk of the
// call that stalls, so that a call waits for the saver once at most.
static int32_t ActiveContextWalk( Chunk3d **cells, const ucid_t *ucid_center, uint64_t extension_flags,
                                  int32_t socket_index, int32_t mode, int64_t timestamp, bool *already_stalled );

// The one wait of a filling call. When the call was preceded by an order-only
// call, the saver is already at work on every missing chunk and waiting for
// it would do. The whole box is ordered again here and the orders handed
// over with a load-only limit (nothing is unloaded while the rest of the walk
// has not renewed its timestamps), so that a filling call that had no
// order-only call before it waits for the saver once instead of finding a
// second chunk missing. Mutex 25 is not held while the saver runs. 0/1.
static int32_t ActiveContextStall( Chunk3d **cells, const ucid_t *ucid_center, uint64_t extension_flags,
                                   int64_t timestamp, bool *already_stalled ) {
    // The re-walk runs in order-only mode, so it never stores cells, never sets socket bits and
    // cannot stall again; socket -1 is therefore never used as a bit index.
    if ( ActiveContextWalk( cells, ucid_center, extension_flags, -1, CHUNK_GET_MODE_ORDER_PREFETCH, timestamp,
                            already_stalled ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The walk's timestamps are applied while the mutex is still held, then the mutex is dropped
    // before the saver is woken.
    ChunkTimestampsApply( true );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    const int32_t committed = GameSaverCommitConfiguration( TIMESTAMP_INVALID );
    // The saver is woken and awaited only when the commit succeeds. On failure the mutex is still
    // retaken before returning 1, so the caller's unlock stays paired.
    if ( committed == SUCCESS ) {
        GameSaverWake();
        GameSaverWaitIdle();
    }
    MutexLock( MUTEX_CHUNK_PREFETCH );
    if ( committed != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t ActiveContextWalk( Chunk3d **cells, const ucid_t *ucid_center, uint64_t extension_flags,
                                  int32_t socket_index, int32_t mode, int64_t timestamp, bool *already_stalled ) {
    World *world = &server.world;
    // Every mode other than order-only stores cells and marks chunks.
    const bool filling = mode != CHUNK_GET_MODE_ORDER_PREFETCH;
    for ( int32_t m = 0; m < ACTIVE_CONTEXT_LEVELS; m++ ) {
        const int32_t cx = (int32_t)ucid_center->cx >> m;
        const int32_t cy = (int32_t)ucid_center->cy >> m;
        const int32_t cz = (int32_t)ucid_center->cz >> m;
        // Each level takes its own 6 flag bits. For example, flags 0x41 give bits 0x01 at level 0
        // and 0x01 at level 1 (0x40 >> 6), so at both levels x runs from cx - 5 to cx + 4, ten
        // columns instead of nine.
        const uint32_t bits = (uint32_t)( extension_flags >> ( ACTIVE_EXTEND_BITS_PER_LEVEL * m ) ) & 0x3F;
        const int32_t x0 = cx - ACTIVE_CUBE_RADIUS - ( ( bits & ACTIVE_EXTEND_X_LOW ) ? 1 : 0 );
        const int32_t x1 = cx + ACTIVE_CUBE_RADIUS + ( ( bits & ACTIVE_EXTEND_X_HIGH ) ? 1 : 0 );
        const int32_t y0 = cy - ACTIVE_CUBE_RADIUS - ( ( bits & ACTIVE_EXTEND_Y_LOW ) ? 1 : 0 );
        const int32_t y1 = cy + ACTIVE_CUBE_RADIUS + ( ( bits & ACTIVE_EXTEND_Y_HIGH ) ? 1 : 0 );
        const int32_t z0 = cz - ACTIVE_CUBE_RADIUS - ( ( bits & ACTIVE_EXTEND_Z_LOW ) ? 1 : 0 );
        const int32_t z1 = cz + ACTIVE_CUBE_RADIUS + ( ( bits & ACTIVE_EXTEND_Z_HIGH ) ? 1 : 0 );
        // The box may reach one chunk past the cube on each extended side; those border chunks are
        // only ordered, never stored.
        for ( int32_t z = z0; z <= z1; z++ ) {
            for ( int32_t y = y0; y <= y1; y++ ) {
                for ( int32_t x = x0; x <= x1; x++ ) {
                    const int32_t dx = x - cx;
                    const int32_t dy = y - cy;
                    const int32_t dz = z - cz;
                    const bool in_cube = OffsetInCube( dx ) && OffsetInCube( dy ) && OffsetInCube( dz );
                    // The inner 7 x 7 x 7 at each level, offsets -3..3 on every axis, is the part
                    // that receives the socket's bit.
                    const bool inner = abs( dx ) <= ACTIVE_INNER_RADIUS && abs( dy ) <= ACTIVE_INNER_RADIUS &&
                                       abs( dz ) <= ACTIVE_INNER_RADIUS;
                    if ( ! ChunkIdIsInWorld( world, m, x, y, z ) ) {
                        // Cells outside the world are nulled in filling walks, so no address from
                        // an earlier centre is left behind there.
                        if ( in_cube && filling ) {
                            cells[ CellOf( m, dx, dy, dz ) ] = NULL;
                        }
                        continue;
                    }
                    const ucid_t ucid = { (int16_t)x, (int16_t)y, (int16_t)z, (int16_t)m };
                    const int32_t request_mode = in_cube ? mode : CHUNK_GET_MODE_ORDER_PREFETCH;
                    Chunk3d *chunk = NULL;
                    if ( Chunk3dGetOrLoadOrGenerate( &ucid, request_mode, &chunk, CHUNK3D_LAYERS_ALL, timestamp ) !=
                         SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                    // Order-only walks and border chunks end once their request is made.
                    if ( ! filling || ! in_cube ) {
                        continue;
                    }
                    // The first missing chunk triggers the single stall, which orders the whole
                    // box and waits. Any chunk found missing afterwards fails the assertion on
                    // already_stalled.
                    if ( chunk == NULL ) {
                        M_ASSERT( ! *already_stalled );
                        *already_stalled = true;
                        if ( ActiveContextStall( cells, ucid_center, extension_flags, timestamp, already_stalled ) !=
                                 SUCCESS ||
                             Chunk3dGetOrLoadOrGenerate( &ucid, request_mode, &chunk, CHUNK3D_LAYERS_ALL,
                                                         timestamp ) != SUCCESS ) {
                            ERROR_PUSH_TRACE();
                            return 1;
                        }
                        // The saver did not bring what was ordered and waited for.
                        M_ASSERT( chunk != NULL );
                    }
                    // The cell is stored before the mark, so the cell holds the chunk even for
                    // border-adjacent cells outside the inner part.
                    cells[ CellOf( m, dx, dy, dz ) ] = chunk;
                    if ( inner ) {
                        const int32_t is_idx = socket_index;
                        M_ASSERT( is_idx >= 0 );
                        // For example, socket 3 sets bit 0x8; filling modes therefore need
                        // socket_index >= 0.
                        chunk->simulated_interactive_sockets_mask |= 1 << is_idx;
                    }
                }
            }
        }
    }
    return SUCCESS;
}

int32_t ActiveContextOrderPrefetch( Chunk3d **cells, const ucid_t *center, uint64_t extension_flags,
                                    int32_t socket_index, int32_t mode ) {
    const ucid_t *ucid_center = center;
    M_ASSERT( ucid_center->m == 0 );
    M_ASSERT( mode == CHUNK_GET_MODE_ORDER_PREFETCH || mode == CHUNK_GET_MODE_REGULAR_ALLOW_STALL ||
              mode == CHUNK_GET_MODE_GET );
    // The world's current tick is the request timestamp for every chunk of this call and of any
    // stall inside it.
    const int64_t timestamp = server.world.tick;
    bool already_stalled = false;
    MutexLock( MUTEX_CHUNK_PREFETCH );
    if ( ActiveContextWalk( cells, center, extension_flags, socket_index, mode, timestamp, &already_stalled ) !=
         SUCCESS ) {
        // On failure the mutex is released before returning, and the cells stay as filled up to
        // the failing request.
        MutexUnlock( MUTEX_CHUNK_PREFETCH );
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ActiveContextOrderPrefetch" );
        return 1;
    }
    // Timestamps are applied under the mutex, as in ActiveContextStall, before it is released.
    ChunkTimestampsApply( true );
    MutexUnlock( MUTEX_CHUNK_PREFETCH );
    // Links go online outside the mutex and only for filling modes, the only modes that store
    // cells; every non-null cell of all levels is converted.
    if ( mode != CHUNK_GET_MODE_ORDER_PREFETCH ) {
        for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
            if ( cells[ i ] != NULL ) {
                Chunk3dConvertLinksToOnline( cells[ i ] );
            }
        }
    }
    return SUCCESS;
}

// --- Sounds --------------------------------------------------------------------------

int32_t ActiveContextTriggerHandlersForRegisteredSoundEvents( ActiveContext *context ) {
    const World *world = &server.world;
    const MArray *events = context->ai_sound_events;
    // With no events this tick there is nothing to match, so the chunk scan is skipped.
    if ( MArrayIsEmpty( events ) ) {
        return SUCCESS;
    }
    // The inner 7 x 7 x 7 of level 0: cells (1..7, 1..7, 1..7), x fastest.
    for ( int32_t k = 1; k < ACTIVE_CUBE_SIDE - 1; k++ ) {
        for ( int32_t j = 1; j < ACTIVE_CUBE_SIDE - 1; j++ ) {
            for ( int32_t i = 1; i < ACTIVE_CUBE_SIDE - 1; i++ ) {
                // With no level term the index is a level-0 cell: i = j = k = 4 gives 4 + 36 + 324
                // = 364, which is ACTIVE_CENTRE_CELL.
                const Chunk3d *chunk = context->chunks[ i + 9 * j + 81 * k ];
                if ( chunk == NULL ) {
                    continue;
                }
                const MArray *entities = &chunk->persistent.volatile_entities;
                for ( int32_t e = 0; e < entities->nb_elements; e++ ) {
                    entity_t *entity = MARRAY_AT( entities, entity_t *, e );
                    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) ) {
                        continue;
                    }
                    // Global block coordinate = 16 x chunk id + floor of the position. For
                    // example, chunk cx -2 with position 3.7 gives -32 + 3 = -29; floorf rounds
                    // -0.5 down to -1 rather than toward zero.
                    const int32_t bx = 16 * (int32_t)chunk->ucid.cx + (int32_t)floorf( entity->position[ 0 ] );
                    const int32_t by = 16 * (int32_t)chunk->ucid.cy + (int32_t)floorf( entity->position[ 1 ] );
                    const int32_t bz = 16 * (int32_t)chunk->ucid.cz + (int32_t)floorf( entity->position[ 2 ] );
                    for ( int32_t s = 0; s < events->nb_elements; s++ ) {
                        const ai_sound_event_t *event = &MARRAY_AT( events, ai_sound_event_t, s );
                        // Each axis is checked separately and inclusively. Against an entity at x
                        // -29, an event at x -24 (distance 5) passes, while one at -23 (distance
                        // 6) is skipped.
                        if ( abs( event->x - bx ) > AI_SOUND_WAKE_DISTANCE ||
                             abs( event->z - bz ) > AI_SOUND_WAKE_DISTANCE ||
                             abs( event->y - by ) > AI_SOUND_WAKE_DISTANCE ) {
                            continue;
                        }
                        // Only entities that are not conscious are flagged, and only when the
                        // world's wake_on_sound is on; several matching events just set the same
                        // bit again.
                        if ( ! entity->conscious && world->wake_on_sound ) {
                            entity->flags |= ENTITY_FLAG_CANNOT_SLEEP;
                        }
                    }
                }
            }
        }
    }
    return SUCCESS;
}

// --- Placing a player's entity ---------------------------------------------------------

void LocalIxScatterAround( int32_t k, int32_t bx, int32_t bz, int32_t *dcx, int32_t *dcz, int32_t *subx,
                           int32_t *subz ) {
    M_ASSERT( k >= 0 && k < MULTI_ATTEMPT_SCATTERED );
    static const int32_t directions[ 4 ][ 2 ] = { { 1, 0 }, { 0, 1 }, { -1, 0 }, { 0, -1 } };
    // k 0-3 give radius 2, k 4-7 radius 4, and k 8-11 radius 6, cycling +x, +z, -x, -z. For
    // example, k = 0 with bx 14 and bz -3 gives x 16 and z -3, so dcx 1, subx 0, dcz -1, subz 13.
    const int32_t radius = 2 * ( k / 4 ) + 2;
    const int32_t x = bx + radius * directions[ k % 4 ][ 0 ];
    const int32_t z = bz + radius * directions[ k % 4 ][ 1 ];
    // Arithmetic shifts and masks carry negative blocks into the chunks below.
    *dcx = x >> 4;
    *dcz = z >> 4;
    *subx = x & 15;
    *subz = z & 15;
}

// The column chunk of a level-0 chunk id with all its layers, generated
// through the saver when it lacks them. 0/1.
static int32_t MultiAttemptColumn( const ucid_t *ucid, Chunk2d **out_column ) {
    // The world's tick is the request timestamp for all three requests.
    const int64_t tick = server.world.tick;
    Chunk2d *t = NULL;
    if ( Chunk2dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_GET, &t, CHUNK2D_LAYERS_ALL, tick ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A column that is absent or lacks any layer goes through one order, stall and get cycle; if
    // it is still incomplete afterwards, the assertions below fail.
    if ( t == NULL || ( Chunk2dGetLayers( t ) & CHUNK2D_LAYERS_ALL ) != CHUNK2D_LAYERS_ALL ) {
        // Load only: the chunks of the players' contexts were requested at the
        // last filling, not necessarily at this tick, and must stay.
        if ( Chunk2dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_ORDER_PREFETCH, &t, CHUNK2D_LAYERS_ALL, tick ) !=
                 SUCCESS ||
             ChunkPrefetchStall( TIMESTAMP_INVALID ) != SUCCESS ||
             Chunk2dGetOrLoadOrGenerate( ucid, CHUNK_GET_MODE_GET, &t, CHUNK2D_LAYERS_ALL, tick ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        M_ASSERT( t );
        M_ASSERT( ( Chunk2dGetLayers( t ) & CHUNK2D_LAYERS_ALL ) == CHUNK2D_LAYERS_ALL );
    }
    *out_column = t;
    return SUCCESS;
}

int32_t ActiveContextAddEntityMultiAttempt( int32_t type, ActiveContext *context, const float position[ 3 ],
                                            float angle, neid_t *out_neid, int32_t *out_result ) {
    World *world = &server.world;
    const ucid_t *centre = &context->center_ucid;
    M_ASSERT( centre->m == 0 );
    Chunk3d *centre_chunk = context->chunks[ ACTIVE_CENTRE_CELL ];
    M_ASSERT( centre_chunk );
    int32_t result = SPAWN_RESULT_FAILED;
    // The first attempt uses the given position in the centre chunk as is, without seeking the
    // terrain.
    if ( ChunkAddNotMovingEntity( true, false, type, 0, centre_chunk, position, angle, out_neid, &result, false,
                                  false, true ) != SUCCESS ) {
        ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ActiveContextAddEntityMultiAttempt" );
        return 1;
    }
    if ( result == SPAWN_RESULT_OK ) {
        *out_result = result;
        return SUCCESS;
    }
    // The cast truncates toward zero, so a position of -0.5 gives block 0 rather than -1.
    const int32_t bx = (int32_t)position[ 0 ];
    const int32_t bz = (int32_t)position[ 2 ];
    for ( int32_t k = 0; k < MULTI_ATTEMPT_SCATTERED; k++ ) {
        int32_t dcx = 0, dcz = 0, subx = 0, subz = 0;
        LocalIxScatterAround( k, bx, bz, &dcx, &dcz, &subx, &subz );
        // A candidate whose chunk step exceeds the cube's radius has no level-0 cell and is
        // skipped before any column is loaded.
        if ( abs( dcx ) > ACTIVE_CUBE_RADIUS || abs( dcz ) > ACTIVE_CUBE_RADIUS ) {
            continue;
        }
        // cy is only a placeholder here; only cx and cz are checked against the world, with y 0,
        // and cy is replaced by the surface's chunk once the height is known.
        ucid_t ucid = { (int16_t)( centre->cx + dcx ), centre->cy, (int16_t)( centre->cz + dcz ), 0 };
        // The world's edge: no column to stand on.
        if ( ! ChunkIdIsInWorld( world, 0, ucid.cx, 0, ucid.cz ) ) {
            continue;
        }
        Chunk2d *column = NULL;
        if ( MultiAttemptColumn( &ucid, &column ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ActiveContextAddEntityMultiAttempt" );
            return 1;
        }
        float standing[ 3 ];
        // The returned value is stored as the chunk y of the surface, and standing receives the
        // position at which the entity is placed.
        ucid.cy = (int16_t)GetPositionOnTop( column, type, 0, subx, 0.0f, subz, 0.0f, angle, 0.0f, standing );
        // The surface may lie above or below the cube, or in a chunk the
        // context does not hold: no chunk to create the entity in.
        const int32_t cell = ActiveContextCellIndex( context, &ucid );
        Chunk3d *chunk = cell < 0 ? NULL : context->chunks[ cell ];
        if ( chunk == NULL ) {
            continue;
        }
        // *out_neid and result are overwritten on each attempt; the first SPAWN_RESULT_OK returns
        // at once.
        if ( ChunkAddNotMovingEntity( true, false, type, 0, chunk, standing, angle, out_neid, &result, false, false,
                                      true ) != SUCCESS ) {
            ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, "ActiveContextAddEntityMultiAttempt" );
            return 1;
        }
        if ( result == SPAWN_RESULT_OK ) {
            *out_result = result;
            return SUCCESS;
        }
    }
    *out_result = SPAWN_RESULT_FAILED;
    return SUCCESS;
}
