#include "s_sensor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_mcircular.h"
#include "cs_network.h"
#include "cs_network_transport_memory.h"
#include "s_chunk_3d.h"
#include "s_entity_queries.h"
#include "s_hud.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"
#include "s_vision.h"

static const error_module_t error_module[] = { "server\\s_sensor.cpp" };

// --- Sending -----------------------------------------------------------------------------

bool ServerHasClientEnd( void ) {
    if ( server.nc.transport_type == NETWORK_TRANSPORT_NONE ) {
        return false;
    }
    return server.nc.transport_type != NETWORK_TRANSPORT_MEMORY || server.nc.transport.peer != NULL;
}

void ServerSendSensorData( Sensor *sensor, int32_t priority, bool *accepted ) {
    *accepted = true;
    if ( sensor->data_status == SENSOR_EMPTY ) {
        return;
    }
    M_ASSERT( sensor->data_status == NEW_DATA_AVAILABLE );
    M_ASSERT( !MArrayIsEmpty( &sensor->dyndata ) );
    if ( ServerHasClientEnd() &&
         ( server_send_refuse_test ||
           StartLongTransmission( &server.nc, (const uint8_t *)sensor->dyndata.elements, MArraySize( &sensor->dyndata ),
                                 priority ) != SUCCESS ) ) {
        // Full: the message waits in its sensor for a later pass.
        *accepted = false;
        return;
    }
    sensor->data_status = SENSOR_EMPTY;
}

// --- Little-endian writing -----------------------------------------------------------------

// Byte by byte, so the wire order holds on any host; the compiler makes each
// a single store where the host is little-endian.
static inline void Store16( uint8_t *at, uint32_t v ) {
    at[ 0 ] = (uint8_t)v;
    at[ 1 ] = (uint8_t)( v >> 8 );
}

static inline void Store32( uint8_t *at, uint32_t v ) {
    at[ 0 ] = (uint8_t)v;
    at[ 1 ] = (uint8_t)( v >> 8 );
    at[ 2 ] = (uint8_t)( v >> 16 );
    at[ 3 ] = (uint8_t)( v >> 24 );
}

static inline void Store64( uint8_t *at, uint64_t v ) {
    Store32( at, (uint32_t)v );
    Store32( at + 4, (uint32_t)( v >> 32 ) );
}

static inline void StoreFloat( uint8_t *at, float v ) { Store32( at, std::bit_cast<uint32_t>( v ) ); }

// --- Chunk positions -----------------------------------------------------------------------

// The context's cell of chunk (x, y, z) at level l, -1 outside its cube.
static int32_t ContextCell( const ActiveContext *context, int32_t x, int32_t y, int32_t z, int32_t l ) {
    const ucid_t *c = &context->center_ucid;
    const int32_t dx = x - ( c->cx >> l ) + ACTIVE_CUBE_RADIUS;
    const int32_t dy = y - ( c->cy >> l ) + ACTIVE_CUBE_RADIUS;
    const int32_t dz = z - ( c->cz >> l ) + ACTIVE_CUBE_RADIUS;
    if ( dx < 0 || dx >= ACTIVE_CUBE_SIDE || dy < 0 || dy >= ACTIVE_CUBE_SIDE || dz < 0 || dz >= ACTIVE_CUBE_SIDE ) {
        return -1;
    }
    return l * ACTIVE_TOTAL_CUBE_SIZE + dz * 81 + dy * 9 + dx;
}

// The loaded chunk (x, y, z, l) of the socket's context, NULL when the context
// does not hold it (it has no centre, the chunk lies outside its cube, or is
// not loaded yet).
static Chunk3d *ContextChunk( const InteractiveSocket *socket, int32_t x, int32_t y, int32_t z, int32_t l ) {
    const ActiveContext *context = socket->active_context_p;
    if ( context == NULL || context->center_ucid.m != 0 ) {
        return NULL;
    }
    const int32_t cell = ContextCell( context, x, y, z, l );
    return cell < 0 ? NULL : context->chunks[ cell ];
}

static bool InWorld( int32_t x, int32_t y, int32_t z, int32_t l ) {
    if ( x < -32768 || x > 32767 || y < -32768 || y > 32767 || z < -32768 || z > 32767 ) {
        return false;
    }
    const ucid_t ucid = { (int16_t)x, (int16_t)y, (int16_t)z, (int16_t)l };
    return UcidIsInWorld( &server.world, &ucid );
}

// --- The eye -------------------------------------------------------------------------------

// The eye marks of level l at (i, j, k), each 0 .. 8.
static constexpr int32_t EyeCell( int32_t i, int32_t j, int32_t k ) { return k * 81 + j * 9 + i; }

// Realigns the marks on the eye chunk: a level whose shifted centre moved is
// shifted with it, and the cells that come in are marked. Coarser levels
// move only when finer ones do.
static void EyeRealign( InteractiveSocket *socket, const ucid_t *eye ) {
    // The marks keep their own centre. Moving the vision's last-sent centre
    // here (every pass, the body awake or not) made a sleeping body that
    // changed chunk wake to a face of chunks whose entities never came: the
    // vision compares with where it was last sent.
    ucid_t *last = &socket->eye_centre_ucid;
    if ( last->cx < 0 || last->cy < 0 || last->cz < 0 || last->m < 0 ) {
        *last = *eye;
    }
    M_ASSERT( eye->m == 0 );
    M_ASSERT( last->m == 0 );
    for ( int32_t l = 0; l < IS_EYE_LEVELS; l++ ) {
        const int32_t ex = eye->cx >> l, ey = eye->cy >> l, ez = eye->cz >> l;
        const int32_t lx = last->cx >> l, ly = last->cy >> l, lz = last->cz >> l;
        if ( ex == lx && ey == ly && ez == lz ) {
            break;
        }
        Int32ArrayShift3d( socket->eye_chunk_flags[ l ], ACTIVE_CUBE_SIDE, ACTIVE_CUBE_SIDE, ACTIVE_CUBE_SIDE, lx - ex,
                           ly - ey, lz - ez, NULL, 1 );
    }
    *last = *eye;
}

// Appends the int32 values to the byte array, little-endian: one plain copy
// where the host's own order is the wire's.
static int32_t AppendInt32s( MArray *bytes, const int32_t *values, int32_t count ) {
    if constexpr ( std::endian::native == std::endian::little ) {
        if ( MArrayAppendMany( bytes, values, count * 4 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        const int32_t at = MArraySize( bytes );
        if ( MArrayAppendManyEmpty( bytes, count * 4 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        uint8_t *out = (uint8_t *)bytes->elements + at;
        for ( int32_t n = 0; n < count; n++ ) {
            Store32( out + 4 * n, (uint32_t)values[ n ] );
        }
    }
    return SUCCESS;
}

// The eye's cells, level by level, each in order z, y, x over 1 .. 7.
#define EYE_LEVEL_CELLS 343

// The blocks of a chunk outside the world's grid.
static const int32_t eye_zero_blocks[ CHUNK_NB_BLOCKS ] = {};

// The next chunk the eye sends: its message's head (type, relative position,
// level) and the blocks that follow it, where they lie.
typedef struct {
    int32_t head[ 5 ];
    const int32_t *blocks;
} eye_chunk_t;

// The cell of each place of a level's inner 7 x 7 x 7, in scan order (z,
// then y, then x, each over 1 .. 7): a join scans these thousands of times.
struct eye_places_t {
    int16_t cell[ EYE_LEVEL_CELLS ];
};
static constexpr eye_places_t EyePlaces() {
    eye_places_t places = {};
    for ( int32_t place = 0; place < EYE_LEVEL_CELLS; place++ ) {
        places.cell[ place ] = (int16_t)EyeCell( 1 + place % 7, 1 + place / 7 % 7, 1 + place / 49 );
    }
    return places;
}
static constexpr eye_places_t eye_places = EyePlaces();

// Finds the next marked chunk from the cursor (level * 343 + the cell's
// place in its level's 7 x 7 x 7), leaving the cursor just past it: marks
// are only ever cleared between two searches of one eye step, so a search
// resumed there finds what a fresh one would. The chunk's mark is cleared
// and its single changes dropped, the whole chunk superseding them. false
// when no chunk is marked.
static bool EyeNext( InteractiveSocket *socket, const ucid_t *eye, int32_t *cursor, eye_chunk_t *found ) {
    const ucid_t *spawn = &socket->spawn_ucid;
    for ( int32_t l = *cursor / EYE_LEVEL_CELLS; l < IS_EYE_LEVELS; l++ ) {
        int32_t *flags = socket->eye_chunk_flags[ l ];
        for ( int32_t place = l == *cursor / EYE_LEVEL_CELLS ? *cursor % EYE_LEVEL_CELLS : 0;
              place < EYE_LEVEL_CELLS; place++ ) {
            const int32_t cell = eye_places.cell[ place ];
            if ( flags[ cell ] != 1 ) {
                continue;
            }
            const int32_t i = cell % 9, j = cell / 9 % 9, k = cell / 81;
            const int32_t x = ( eye->cx >> l ) + i - 4, y = ( eye->cy >> l ) + j - 4, z = ( eye->cz >> l ) + k - 4;
            const bool in_world = InWorld( x, y, z, l );
            Chunk3d *chunk = in_world ? ContextChunk( socket, x, y, z, l ) : NULL;
            // A chunk of the world that the context does not hold yet (the
            // context follows the body one pass behind) keeps its mark for a
            // later pass.
            if ( in_world && ( chunk == NULL || !PersistentData3dHasBlocks( &chunk->persistent ) ) ) {
                continue;
            }
            flags[ cell ] = 0;
            found->head[ 0 ] = SERVER_MESSAGE_EYE_SENSOR;
            found->head[ 1 ] = x - ( spawn->cx >> l );
            found->head[ 2 ] = y - ( spawn->cy >> l );
            found->head[ 3 ] = z - ( spawn->cz >> l );
            found->head[ 4 ] = l;
            if ( in_world ) {
                found->blocks = (const int32_t *)PersistentData3dBlocks( &chunk->persistent );
                MArrayEmpty( &chunk->blockwise_notifications );
            } else {
                found->blocks = eye_zero_blocks;
            }
            // The next marked chunk is most often the next cell: its record
            // is on its way while this one's blocks are copied.
            for ( int32_t ahead = place + 1; ahead < EYE_LEVEL_CELLS && ahead <= place + 4; ahead++ ) {
                const int32_t next = eye_places.cell[ ahead ];
                if ( flags[ next ] == 1 ) {
                    const Chunk3d *coming = ContextChunk( socket, ( eye->cx >> l ) + next % 9 - 4,
                                                          ( eye->cy >> l ) + next / 9 % 9 - 4,
                                                          ( eye->cz >> l ) + next / 81 - 4, l );
                    if ( coming != NULL ) {
                        __builtin_prefetch( &coming->persistent.block_array );
                        __builtin_prefetch( &coming->blockwise_notifications );
                    }
                    break;
                }
            }
            *cursor = l * EYE_LEVEL_CELLS + place + 1;
            return true;
        }
    }
    *cursor = IS_EYE_LEVELS * EYE_LEVEL_CELLS;
    return false;
}

// Puts the chunk's whole message into the empty eye sensor.
static int32_t EyeFill( Sensor *sensor, const eye_chunk_t *chunk ) {
    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( AppendInt32s( out, chunk->head, 5 ) != SUCCESS ||
         AppendInt32s( out, chunk->blocks, CHUNK_NB_BLOCKS ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    sensor->data_status = NEW_DATA_AVAILABLE;
    return SUCCESS;
}

// Queues the chunk's message at low priority, *accepted telling whether the
// layer took it; refused, the message waits in the eye sensor. The layer
// takes the head and the blocks as they lie and joins them in its own buffer:
// the message is copied once, as a ready-made one would be.
static int32_t EyeSend( Sensor *sensor, const eye_chunk_t *chunk, bool *accepted ) {
    if constexpr ( std::endian::native == std::endian::little ) {
        // No client end: nobody to send to, as for the other sensors.
        *accepted = !ServerHasClientEnd();
        if ( !*accepted && !server_send_refuse_test ) {
            uint8_t head[ 20 ];
            for ( int32_t n = 0; n < 5; n++ ) {
                Store32( head + 4 * n, (uint32_t)chunk->head[ n ] );
            }
            const network_piece_t pieces[ 2 ] = { { head, (int32_t)sizeof( head ) },
                                                  { (const uint8_t *)chunk->blocks, CHUNK_NB_BLOCKS * 4 } };
            *accepted = StartLongTransmissionGather( &server.nc, pieces, 2, TRANSMISSION_PRIORITY_LOW ) == SUCCESS;
        }
        if ( !*accepted && EyeFill( sensor, chunk ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    } else {
        // The blocks lie in the host's order: the message is put in wire
        // order first.
        if ( EyeFill( sensor, chunk ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ServerSendSensorData( sensor, TRANSMISSION_PRIORITY_LOW, accepted );
    }
    return SUCCESS;
}

int32_t SensorUpdateEye( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye ) {
    EyeRealign( socket, eye );
    if ( sensor->data_status != SENSOR_EMPTY ) {
        return SUCCESS;
    }
    int32_t cursor = 0;
    eye_chunk_t chunk;
    if ( EyeNext( socket, eye, &cursor, &chunk ) && EyeFill( sensor, &chunk ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Position and entities -------------------------------------------------------------------

// Wire sizes of the records built field by field.
#define REMOVED_ENTITY_WIRE_SIZE 16
#define HIGHLIGHTED_PRIMITIVE_WIRE_SIZE 52
#define REMOVED_CHUNK_WIRE_SIZE 8

// An array's head: its count and its element size.
static inline uint8_t *PutArrayHeader( uint8_t *at, int32_t count, int32_t element_size ) {
    Store32( at, (uint32_t)count );
    Store32( at + 4, (uint32_t)element_size );
    return at + 8;
}

// A removed entity: 3 x int16 chunk (relative already), int16 level, int32
// index, uint8 list, 3 zero bytes.
static uint8_t *PutRemovedEntities( uint8_t *at, const MArray *removed ) {
    const int32_t count = MArraySize( removed );
    at = PutArrayHeader( at, count, REMOVED_ENTITY_WIRE_SIZE );
    for ( int32_t n = 0; n < count; n++, at += REMOVED_ENTITY_WIRE_SIZE ) {
        const eid_t *eid = &MARRAY_AT( removed, eid_t, n );
        Store16( at + 0, (uint16_t)eid->ucid.cx );
        Store16( at + 2, (uint16_t)eid->ucid.cy );
        Store16( at + 4, (uint16_t)eid->ucid.cz );
        Store16( at + 6, (uint16_t)eid->ucid.m );
        Store32( at + 8, (uint32_t)eid->entity_idx );
        Store32( at + 12, (uint32_t)eid->list );
    }
    return at;
}

static uint8_t *PutHighlightedPrimitives( uint8_t *at, const MArray *primitives ) {
    const int32_t count = MArraySize( primitives );
    at = PutArrayHeader( at, count, (int32_t)sizeof( highlighted_primitive_t ) );
    for ( int32_t n = 0; n < count; n++ ) {
        const highlighted_primitive_t *p = &MARRAY_AT( primitives, highlighted_primitive_t, n );
        Store32( at, (uint32_t)p->is_quad );
        at += 4;
        for ( int32_t q = 0; q < 4; q++ ) {
            for ( int32_t c = 0; c < 3; c++, at += 4 ) {
                StoreFloat( at, p->points[ q ][ c ] );
            }
        }
    }
    return at;
}

static uint8_t *PutVirtualEntities( uint8_t *at, const InteractiveSocket *socket ) {
    const MArray *entities = &socket->virtual_entities;
    const int32_t count = MArraySize( entities );
    at = PutArrayHeader( at, count, VIRTUAL_ENTITY_WIRE_SIZE );
    for ( int32_t n = 0; n < count; n++, at += VIRTUAL_ENTITY_WIRE_SIZE ) {
        VirtualEntityWrite( &MARRAY_AT( entities, virtual_entity_t, n ), &socket->spawn_ucid, at );
    }
    return at;
}

static uint8_t *PutRemovedChunks( uint8_t *at, const MArray *chunks ) {
    const int32_t count = MArraySize( chunks );
    at = PutArrayHeader( at, count, (int32_t)sizeof( ucid_t ) );
    for ( int32_t n = 0; n < count; n++, at += REMOVED_CHUNK_WIRE_SIZE ) {
        const ucid_t *u = &MARRAY_AT( chunks, ucid_t, n );
        Store16( at + 0, (uint16_t)u->cx );
        Store16( at + 2, (uint16_t)u->cy );
        Store16( at + 4, (uint16_t)u->cz );
        Store16( at + 6, (uint16_t)u->m );
    }
    return at;
}

// The ambient temperature plus the delta of the block the entity stands in
// (its own chunk; a block array not there yet adds nothing).
static float TemperatureAt( const neid_t *neid, const entity_t *entity ) {
    float t = server.world.ambient_temperature;
    const Chunk3d *chunk = neid->chunk;
    if ( MArraySize( &chunk->persistent.temperature_delta ) != CHUNK_NB_BLOCKS ) {
        return t;
    }
    int32_t index = 0;
    const int32_t steps[ 3 ] = { 1, 16, 256 };
    for ( int32_t a = 0; a < 3; a++ ) {
        const float p = std::floor( entity->position[ a ] );
        if ( !( p >= 0.0f && p < 16.0f ) ) {
            return t;
        }
        index += steps[ a ] * (int32_t)p;
    }
    return t + MARRAY_AT( &chunk->persistent.temperature_delta, float, index );
}

int32_t SensorUpdatePositionAndEntities( Sensor *sensor, InteractiveSocket *socket ) {
    M_ASSERT( sensor->data_status == SENSOR_EMPTY );
    socket_vision_t *vision = &socket->vision;
    const bool has_entity = NeidIsValid( &socket->monster_neid );
    const entity_t *entity = has_entity ? NeidToEcCore( &socket->monster_neid ) : NULL;
    const ucid_t *spawn = &socket->spawn_ucid;
    M_ASSERT( vision->visible_entities_self_idx >= -1 &&
              vision->visible_entities_self_idx < MArraySize( &vision->is_visible_entities ) );
    if ( socket->highlight_mode != 0 ) {
        const ucid_t *h = &socket->highlighted_primitive_ucid;
        M_ASSERT( h->m == spawn->m );
        M_ASSERT( h->cx >= 0 && h->cy >= 0 && h->cz >= 0 );
        M_ASSERT( !MArrayIsEmpty( &socket->highlighted_primitives ) );
    }

    // Everything but the visible records is written in place in one piece;
    // the records, the bulk of the message, follow as one copy.
    const MArray *removed_volatile = &socket->removed_entities[ NEID_LIST_VOLATILE ];
    const MArray *removed_stable = &socket->removed_entities[ NEID_LIST_STABLE ];
    const int64_t head_size =
        POSITION_AND_ENTITIES_HEADER_SIZE + 6 * 8 +
        (int64_t)MArraySize( &socket->highlighted_primitives ) * HIGHLIGHTED_PRIMITIVE_WIRE_SIZE +
        (int64_t)MArraySize( &socket->virtual_entities ) * VIRTUAL_ENTITY_WIRE_SIZE +
        (int64_t)( MArraySize( removed_volatile ) + MArraySize( removed_stable ) ) * REMOVED_ENTITY_WIRE_SIZE +
        (int64_t)MArraySize( &vision->removed_chunks ) * REMOVED_CHUNK_WIRE_SIZE;
    const int64_t records_size = (int64_t)MArraySize( &vision->is_visible_entities ) * (int64_t)sizeof( visible_entity_t );
    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( head_size + records_size > INT32_MAX ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    if ( MArrayAppendManyEmpty( out, (int32_t)head_size ) != SUCCESS ) {
        MArrayEmpty( out );
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t *const header = (uint8_t *)out->elements;
    Store32( header + 0, (uint32_t)SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR );
    Store64( header + 4, (uint64_t)server.world.tick );
    Store32( header + 12, (uint32_t)vision->visible_entities_self_idx );
    for ( int32_t a = 0; a < 3; a++ ) {
        StoreFloat( header + 16 + 4 * a, entity != NULL ? entity->eye[ a ] : SENSOR_NO_EYE_OFFSET );
    }
    const eid_t *target = &vision->target;
    if ( target->entity_idx >= 0 ) {
        const int16_t m = target->ucid.m;
        Store16( header + 28, (uint16_t)( target->ucid.cx - ( spawn->cx >> m ) ) );
        Store16( header + 30, (uint16_t)( target->ucid.cy - ( spawn->cy >> m ) ) );
        Store16( header + 32, (uint16_t)( target->ucid.cz - ( spawn->cz >> m ) ) );
        Store16( header + 34, (uint16_t)m );
    }
    Store32( header + 36, (uint32_t)target->entity_idx );
    header[ 40 ] = target->entity_idx >= 0 ? target->list : 0;
    Store32( header + 44, (uint32_t)vision->target_in_reach );
    Store32( header + 48, (uint32_t)socket->highlight_mode );
    if ( socket->highlight_mode != 0 ) {
        const ucid_t *h = &socket->highlighted_primitive_ucid;
        Store32( header + 52, (uint32_t)( h->cx - spawn->cx ) );
        Store32( header + 56, (uint32_t)( h->cy - spawn->cy ) );
        Store32( header + 60, (uint32_t)( h->cz - spawn->cz ) );
    }
    StoreFloat( header + 64, entity != NULL ? TemperatureAt( &socket->monster_neid, entity )
                                            : server.world.ambient_temperature );
    if ( entity != NULL ) {
        Store16( header + 68, (uint16_t)entity->stamina );
        Store16( header + 70, (uint16_t)entity->spirit );
        Store32( header + 72, (uint32_t)( entity->energy >> 8 ) );
    }
    uint8_t *at = header + POSITION_AND_ENTITIES_HEADER_SIZE;
    at = PutHighlightedPrimitives( at, &socket->highlighted_primitives );
    at = PutVirtualEntities( at, socket );
    at = PutRemovedEntities( at, removed_volatile );
    at = PutRemovedEntities( at, removed_stable );
    at = PutRemovedChunks( at, &vision->removed_chunks );
    at = PutArrayHeader( at, MArraySize( &vision->is_visible_entities ), (int32_t)sizeof( visible_entity_t ) );
    M_ASSERT( at == header + head_size );
    // The visible-entity records go as they lie: their layout is the wire's,
    // padding zeroed where they are made.
    if ( records_size > 0 &&
         MArrayAppendMany( out, vision->is_visible_entities.elements, (int32_t)records_size ) != SUCCESS ) {
        MArrayEmpty( out );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The next tick's vision fills them again; the face and the client-only
    // entities stand until what made them changes them.
    MArrayEmpty( &vision->removed_chunks );
    MArrayEmpty( &socket->removed_entities[ NEID_LIST_VOLATILE ] );
    MArrayEmpty( &socket->removed_entities[ NEID_LIST_STABLE ] );
    MArrayEmpty( &vision->is_visible_entities );
    vision->visible_entities_self_idx = -1;
    vision->nb_visible_entities = 0;
    SocketVisionMessageBuilt( vision );
    sensor->data_status = NEW_DATA_AVAILABLE;
    return SUCCESS;
}

// --- Block updates ----------------------------------------------------------------------------

// The chunk coordinates lo .. hi (empty when lo > hi) along one axis of level
// l that lie within 3 of the eye's e, inside the world's size and inside the
// context's cube around its centre c; the very cells the in-world and context
// checks let through one by one.
static void BlockwiseAxis( int32_t e, int32_t size, int32_t c, int32_t *lo, int32_t *hi ) {
    *lo = std::max( { e - 3, 0, c - ACTIVE_CUBE_RADIUS } );
    *hi = std::min( { e + 3, size - 1, 32767, c + ACTIVE_CUBE_RADIUS } );
}

int32_t SensorUpdateEyeBlockwise( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye ) {
    static_assert( IS_EYE_LEVELS <= ACTIVE_CONTEXT_LEVELS && IS_EYE_LEVELS <= WORLD_LEVELS );
    M_ASSERT( sensor->data_status == SENSOR_EMPTY );
    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( MArrayAppendManyEmpty( out, 8 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const ucid_t *spawn = &socket->spawn_ucid;
    const ActiveContext *context = socket->active_context_p;
    const World *world = &server.world;
    int32_t total = 0;
    // Without a centre at level 0 the context holds no chunk for the eye.
    for ( int32_t l = 0; context != NULL && context->center_ucid.m == 0 && l < IS_EYE_LEVELS; l++ ) {
        const int32_t ex = eye->cx >> l, ey = eye->cy >> l, ez = eye->cz >> l;
        const int32_t cx = context->center_ucid.cx >> l, cy = context->center_ucid.cy >> l,
                      cz = context->center_ucid.cz >> l;
        int32_t x0, x1, y0, y1, z0, z1;
        BlockwiseAxis( ex, world->chunks_x[ l ], cx, &x0, &x1 );
        BlockwiseAxis( ey, world->chunks_y[ l ], cy, &y0, &y1 );
        BlockwiseAxis( ez, world->chunks_z[ l ], cz, &z0, &z1 );
        // The chunk of this level's own cube: every level reads its own cells
        // of the context.
        Chunk3d *const *cells = context->chunks + l * ACTIVE_TOTAL_CUBE_SIZE;
        for ( int32_t z = z0; z <= z1; z++ ) {
            for ( int32_t y = y0; y <= y1; y++ ) {
                const int32_t row = ( z - cz + ACTIVE_CUBE_RADIUS ) * 81 + ( y - cy + ACTIVE_CUBE_RADIUS ) * 9 -
                                    cx + ACTIVE_CUBE_RADIUS;
                for ( int32_t x = x0; x <= x1; x++ ) {
                    Chunk3d *chunk = cells[ row + x ];
                    if ( chunk == NULL ) {
                        continue;
                    }
                    MArray *changes = &chunk->blockwise_notifications;
                    const int32_t n = MArraySize( changes );
                    const bool resend = ( chunk->flags & CHUNK_FLAG_TERRAIN_RESEND ) != 0;
                    if ( n == 0 && !resend ) {
                        continue;
                    }
                    if ( resend || n >= BLOCKWISE_RESEND_THRESHOLD ) {
                        // Changes were lost to the list's limit, or there are
                        // too many to send one by one: the eye sends it whole.
                        socket->eye_chunk_flags[ l ][ EyeCell( x - ex + 4, y - ey + 4, z - ez + 4 ) ] = 1;
                        chunk->flags &= ~CHUNK_FLAG_TERRAIN_RESEND;
                        MArrayEmpty( changes );
                        continue;
                    }
                    const uint32_t *blocks = PersistentData3dBlocks( &chunk->persistent );
                    const bool has_blocks = PersistentData3dHasBlocks( &chunk->persistent );
                    const int32_t at = MArraySize( out );
                    if ( MArrayAppendManyEmpty( out, n * 24 ) != SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                    uint8_t *record = (uint8_t *)out->elements + at;
                    for ( int32_t c = 0; c < n; c++, record += 24 ) {
                        const int32_t index = (int32_t)MARRAY_AT( changes, uint32_t, c );
                        M_ASSERT( index >= 0 && index < CHUNK_NB_BLOCKS );
                        Store32( record + 0, (uint32_t)( x - ( spawn->cx >> l ) ) );
                        Store32( record + 4, (uint32_t)( y - ( spawn->cy >> l ) ) );
                        Store32( record + 8, (uint32_t)( z - ( spawn->cz >> l ) ) );
                        Store32( record + 12, (uint32_t)l );
                        Store32( record + 16, (uint32_t)index );
                        Store32( record + 20, has_blocks ? blocks[ index ] : 0 );
                    }
                    total += n;
                    MArrayEmpty( changes );
                }
            }
        }
    }
    Store32( (uint8_t *)out->elements, (uint32_t)SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR );
    Store32( (uint8_t *)out->elements + 4, (uint32_t)total );
    if ( total > 0 ) {
        sensor->data_status = NEW_DATA_AVAILABLE;
    }
    return SUCCESS;
}

// --- Sound ---------------------------------------------------------------------------------------

int32_t SensorUpdateSound( Sensor *sensor, InteractiveSocket *socket ) {
    M_ASSERT( sensor->data_status == SENSOR_EMPTY );
    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( MArrayAppendManyEmpty( out, 8 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const ActiveContext *context = socket->active_context_p;
    const ucid_t *spawn = &socket->spawn_ucid;
    int32_t chunks = 0;
    if ( context != NULL && context->center_ucid.m == 0 ) {
        for ( int32_t k = VISIBLE_CUBE_MIN; k <= VISIBLE_CUBE_MAX; k++ ) {
            for ( int32_t j = VISIBLE_CUBE_MIN; j <= VISIBLE_CUBE_MAX; j++ ) {
                for ( int32_t i = VISIBLE_CUBE_MIN; i <= VISIBLE_CUBE_MAX; i++ ) {
                    Chunk3d *chunk = context->chunks[ EyeCell( i, j, k ) ];
                    if ( chunk == NULL || chunk->sound_notification_count == 0 ) {
                        continue;
                    }
                    uint8_t head[ 12 ];
                    Store16( head + 0, (uint16_t)( chunk->ucid.cx - spawn->cx ) );
                    Store16( head + 2, (uint16_t)( chunk->ucid.cy - spawn->cy ) );
                    Store16( head + 4, (uint16_t)( chunk->ucid.cz - spawn->cz ) );
                    Store16( head + 6, 0 );
                    Store32( head + 8, (uint32_t)chunk->sound_notification_count );
                    if ( MArrayAppendMany( out, head, 12 ) != SUCCESS ||
                         ( MArraySize( &chunk->sound_notifications ) > 0 &&
                           MArrayAppendMany( out, chunk->sound_notifications.elements,
                                             MArraySize( &chunk->sound_notifications ) ) != SUCCESS ) ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                    MArrayEmpty( &chunk->sound_notifications );
                    chunk->sound_notification_count = 0;
                    chunks++;
                }
            }
        }
    }
    Store32( (uint8_t *)out->elements, (uint32_t)SERVER_MESSAGE_SOUND_SENSOR );
    Store32( (uint8_t *)out->elements + 4, (uint32_t)chunks );
    if ( chunks > 0 ) {
        sensor->data_status = NEW_DATA_AVAILABLE;
    }
    return SUCCESS;
}

// --- Time ------------------------------------------------------------------------------------------

int32_t SensorUpdateTime( Sensor *sensor, bool conscious ) {
    if ( sensor->data_status != SENSOR_EMPTY ) {
        return SUCCESS;
    }
    uint8_t message[ TIME_SENSOR_MESSAGE_SIZE ];
    uint32_t bits;
    const float daytime = server.world.daytime;
    memcpy( &bits, &daytime, 4 );
    Store32( message + 0, (uint32_t)SERVER_MESSAGE_TIME_SENSOR );
    Store32( message + 4, bits );
    Store32( message + 8, (uint32_t)( conscious ? TIME_SENSOR_CONSCIOUS : TIME_SENSOR_UNCONSCIOUS ) );
    MArrayEmpty( &sensor->dyndata );
    if ( MArrayAppendMany( &sensor->dyndata, message, (int32_t)sizeof( message ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    sensor->data_status = NEW_DATA_AVAILABLE;
    return SUCCESS;
}

// --- The pass ------------------------------------------------------------------------------------

// Sends chunk after chunk while the layer takes them.
static int32_t EyeStep( InteractiveSocket *socket, const ucid_t *eye ) {
    if ( eye->cx < 0 || eye->cy < 0 || eye->cz < 0 || eye->m != 0 || server.nc.send_blocked != 0 ) {
        return SUCCESS;
    }
    Sensor *sensor = &socket->sensors[ SENSOR_EYE ];
    EyeRealign( socket, eye );
    // A chunk refused in an earlier pass goes before any other.
    bool accepted = false;
    ServerSendSensorData( sensor, TRANSMISSION_PRIORITY_LOW, &accepted );
    int32_t cursor = 0;
    eye_chunk_t chunk;
    while ( accepted && EyeNext( socket, eye, &cursor, &chunk ) ) {
        if ( EyeSend( sensor, &chunk, &accepted ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t PostUpdatedPlayingSocket( InteractiveSocket *socket, bool freed ) {
    Sensor *sensors = socket->sensors;
    const bool has_entity = NeidIsValid( &socket->monster_neid );
    const ucid_t none = { -1, -1, -1, -1 };
    const ucid_t eye = has_entity ? socket->monster_neid.chunk->ucid : none;
    // A pass freed from a block simulated nothing: what waits goes first. Any
    // other pass simulated, and what the senses gathered is taken now, even
    // when a send already failed in it (the block then holds the next pass,
    // and the senses never gather twice into one message).
    if ( !freed && has_entity ) {
        const bool conscious = NeidToEcCore( &socket->monster_neid )->conscious != 0;
        // An unconscious player receives no entities, block updates or sounds.
        if ( conscious ) {
            if ( ( sensors[ SENSOR_POSITION_AND_ENTITIES ].data_status == SENSOR_EMPTY &&
                   SensorUpdatePositionAndEntities( &sensors[ SENSOR_POSITION_AND_ENTITIES ], socket ) != SUCCESS ) ||
                 ( sensors[ SENSOR_EYE_BLOCKWISE ].data_status == SENSOR_EMPTY &&
                   SensorUpdateEyeBlockwise( &sensors[ SENSOR_EYE_BLOCKWISE ], socket, &eye ) != SUCCESS ) ||
                 ( sensors[ SENSOR_SOUND ].data_status == SENSOR_EMPTY &&
                   SensorUpdateSound( &sensors[ SENSOR_SOUND ], socket ) != SUCCESS ) ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        if ( SensorUpdateTime( &sensors[ SENSOR_TIME ], conscious ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // The output step lifted the connection's old block before the send
    // queue went; a block from here on (the queue's, or an earlier player's
    // sensor) stays for the next pass.
    bool accepted = false;
    Sensor *position = &sensors[ SENSOR_POSITION_AND_ENTITIES ];
    const bool had_position = position->data_status == NEW_DATA_AVAILABLE;
    int64_t position_tick = 0;
    if ( had_position ) {
        position_tick = (int64_t)MArrayUint8LoadLE( (const uint8_t *)position->dyndata.elements + 4, 8 );
    }
    ServerSendSensorData( position, TRANSMISSION_PRIORITY_NORMAL, &accepted );
    if ( !accepted ) {
        server.nc.send_blocked = 1;
    } else if ( had_position ) {
        SocketVisionSent( &socket->vision, position_tick );
    }
    // The HUD tree's failure only means it goes again after its next change.
    if ( ServerSendUIData( InteractiveSocketGetIndex( socket ) ) != SUCCESS && server.log != NULL ) {
        LogPrintf( server.log, "The HUD of player %d could not be sent.\n", (int)InteractiveSocketGetIndex( socket ) );
    }
    for ( int32_t s : { SENSOR_EYE_BLOCKWISE, SENSOR_SOUND } ) {
        ServerSendSensorData( &sensors[ s ], TRANSMISSION_PRIORITY_NORMAL, &accepted );
        if ( !accepted ) {
            server.nc.send_blocked = 1;
        }
    }
    // The time of day simply waits for a later pass.
    ServerSendSensorData( &sensors[ SENSOR_TIME ], TRANSMISSION_PRIORITY_LOW, &accepted );
    if ( EyeStep( socket, &eye ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerPostUpdatedWorld( bool freed ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->sensors == NULL ) {
            continue;
        }
        if ( socket->state == IS_STATE_PLAYING ) {
            if ( PostUpdatedPlayingSocket( socket, freed ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        } else if ( socket->state == IS_STATE_JOINING ) {
            const ucid_t eye =
                NeidIsValid( &socket->monster_neid ) ? socket->monster_neid.chunk->ucid : socket->spawn_ucid;
            if ( EyeStep( socket, &eye ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    return SUCCESS;
}
