#include "s_sensor.h"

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
static inline int32_t EyeCell( int32_t i, int32_t j, int32_t k ) { return k * 81 + j * 9 + i; }

// Realigns the marks on the eye chunk: a level whose shifted centre moved is
// shifted with it, and the cells that come in are marked. Coarser levels
// move only when finer ones do.
static void EyeRealign( InteractiveSocket *socket, const ucid_t *eye ) {
    ucid_t *last = &socket->vision.vision_last_sent_ucid;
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

// Appends the int32 values to the byte array at once.
static int32_t AppendInt32s( MArray *bytes, const int32_t *values, int32_t count ) {
    const int32_t at = MArraySize( bytes );
    if ( MArrayAppendManyEmpty( bytes, count * 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    uint8_t *out = (uint8_t *)bytes->elements + at;
    for ( int32_t n = 0; n < count; n++ ) {
        MArrayUint8StoreLE( out + 4 * n, (uint32_t)values[ n ], 4 );
    }
    return SUCCESS;
}

int32_t SensorUpdateEye( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye ) {
    EyeRealign( socket, eye );
    if ( sensor->data_status != SENSOR_EMPTY ) {
        return SUCCESS;
    }
    const ucid_t *spawn = &socket->spawn_ucid;
    for ( int32_t l = 0; l < IS_EYE_LEVELS; l++ ) {
        int32_t *flags = socket->eye_chunk_flags[ l ];
        const int32_t ex = eye->cx >> l, ey = eye->cy >> l, ez = eye->cz >> l;
        for ( int32_t k = 1; k <= 7; k++ ) {
            for ( int32_t j = 1; j <= 7; j++ ) {
                for ( int32_t i = 1; i <= 7; i++ ) {
                    int32_t *flag = &flags[ EyeCell( i, j, k ) ];
                    if ( *flag != 1 ) {
                        continue;
                    }
                    const int32_t x = ex + i - 4, y = ey + j - 4, z = ez + k - 4;
                    const bool in_world = InWorld( x, y, z, l );
                    Chunk3d *chunk = in_world ? ContextChunk( socket, x, y, z, l ) : NULL;
                    // A chunk of the world that the context does not hold yet
                    // (the context follows the body one pass behind) keeps its
                    // mark for a later pass.
                    if ( in_world && ( chunk == NULL || !PersistentData3dHasBlocks( &chunk->persistent ) ) ) {
                        continue;
                    }
                    *flag = 0;
                    MArray *out = &sensor->dyndata;
                    MArrayEmpty( out );
                    const int32_t header[ 5 ] = { SERVER_MESSAGE_EYE_SENSOR, x - ( spawn->cx >> l ),
                                                  y - ( spawn->cy >> l ), z - ( spawn->cz >> l ), l };
                    if ( AppendInt32s( out, header, 5 ) != SUCCESS ) {
                        ERROR_PUSH_TRACE();
                        return 1;
                    }
                    if ( in_world ) {
                        if ( AppendInt32s( out, (const int32_t *)chunk->persistent.block_array.elements,
                                           CHUNK_NB_BLOCKS ) != SUCCESS ) {
                            ERROR_PUSH_TRACE();
                            return 1;
                        }
                        // The whole chunk supersedes its single changes.
                        MArrayEmpty( &chunk->blockwise_notifications );
                    } else {
                        const int32_t at = MArraySize( out );
                        if ( MArrayAppendManyEmpty( out, CHUNK_NB_BLOCKS * 4 ) != SUCCESS ) {
                            ERROR_PUSH_TRACE();
                            return 1;
                        }
                        memset( (uint8_t *)out->elements + at, 0, CHUNK_NB_BLOCKS * 4 );
                    }
                    sensor->data_status = NEW_DATA_AVAILABLE;
                    return SUCCESS;
                }
            }
        }
    }
    return SUCCESS;
}

// --- Position and entities -------------------------------------------------------------------

static int32_t AppendArrayHeader( MArray *bytes, int32_t count, int32_t element_size ) {
    const int32_t values[ 2 ] = { count, element_size };
    return AppendInt32s( bytes, values, 2 );
}

// A removed entity: 3 x int16 chunk (relative already), int16 level, int32
// index, uint8 list, 3 zero bytes.
static int32_t AppendRemovedEntities( MArray *bytes, const MArray *removed ) {
    if ( AppendArrayHeader( bytes, MArraySize( removed ), 16 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t n = 0; n < MArraySize( removed ); n++ ) {
        const eid_t *eid = &MARRAY_AT( removed, eid_t, n );
        if ( MArrayUint8AppendInt16( bytes, eid->ucid.cx ) != SUCCESS ||
             MArrayUint8AppendInt16( bytes, eid->ucid.cy ) != SUCCESS ||
             MArrayUint8AppendInt16( bytes, eid->ucid.cz ) != SUCCESS ||
             MArrayUint8AppendInt16( bytes, eid->ucid.m ) != SUCCESS ||
             MArrayUint8AppendInt32( bytes, eid->entity_idx ) != SUCCESS ||
             MArrayUint8AppendUint32( bytes, (uint32_t)eid->list ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static int32_t AppendHighlightedPrimitives( MArray *bytes, const MArray *primitives ) {
    if ( AppendArrayHeader( bytes, MArraySize( primitives ), (int32_t)sizeof( highlighted_primitive_t ) ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t n = 0; n < MArraySize( primitives ); n++ ) {
        const highlighted_primitive_t *p = &MARRAY_AT( primitives, highlighted_primitive_t, n );
        if ( MArrayUint8AppendUint32( bytes, (uint32_t)p->is_quad ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        for ( int32_t q = 0; q < 4; q++ ) {
            for ( int32_t a = 0; a < 3; a++ ) {
                if ( MArrayUint8AppendFloat( bytes, p->points[ q ][ a ] ) != SUCCESS ) {
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        }
    }
    return SUCCESS;
}

static int32_t AppendRemovedChunks( MArray *bytes, const MArray *chunks ) {
    if ( AppendArrayHeader( bytes, MArraySize( chunks ), (int32_t)sizeof( ucid_t ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( int32_t n = 0; n < MArraySize( chunks ); n++ ) {
        const ucid_t *u = &MARRAY_AT( chunks, ucid_t, n );
        if ( MArrayUint8AppendInt16( bytes, u->cx ) != SUCCESS || MArrayUint8AppendInt16( bytes, u->cy ) != SUCCESS ||
             MArrayUint8AppendInt16( bytes, u->cz ) != SUCCESS || MArrayUint8AppendInt16( bytes, u->m ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The visible-entity records go as they lie: their layout is the wire's,
// padding zeroed where they are made.
static int32_t AppendVisibleEntities( MArray *bytes, const MArray *visible ) {
    if ( AppendArrayHeader( bytes, MArraySize( visible ), (int32_t)sizeof( visible_entity_t ) ) != SUCCESS ||
         ( MArraySize( visible ) > 0 &&
           MArrayAppendMany( bytes, visible->elements, MArraySize( visible ) * (int32_t)sizeof( visible_entity_t ) ) !=
               SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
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

    uint8_t header[ POSITION_AND_ENTITIES_HEADER_SIZE ];
    memset( header, 0, sizeof( header ) );
    MArrayUint8StoreLE( header + 0, (uint32_t)SERVER_MESSAGE_POSITION_AND_ENTITIES_SENSOR, 4 );
    MArrayUint8StoreLE( header + 4, (uint64_t)server.world.tick, 8 );
    MArrayUint8StoreLE( header + 12, (uint32_t)vision->visible_entities_self_idx, 4 );
    for ( int32_t a = 0; a < 3; a++ ) {
        const float v = entity != NULL ? entity->eye[ a ] : SENSOR_NO_EYE_OFFSET;
        uint32_t bits;
        memcpy( &bits, &v, 4 );
        MArrayUint8StoreLE( header + 16 + 4 * a, bits, 4 );
    }
    const eid_t *target = &vision->target;
    if ( target->entity_idx >= 0 ) {
        const int16_t m = target->ucid.m;
        MArrayUint8StoreLE( header + 28, (uint16_t)( target->ucid.cx - ( spawn->cx >> m ) ), 2 );
        MArrayUint8StoreLE( header + 30, (uint16_t)( target->ucid.cy - ( spawn->cy >> m ) ), 2 );
        MArrayUint8StoreLE( header + 32, (uint16_t)( target->ucid.cz - ( spawn->cz >> m ) ), 2 );
        MArrayUint8StoreLE( header + 34, (uint16_t)m, 2 );
    }
    MArrayUint8StoreLE( header + 36, (uint32_t)target->entity_idx, 4 );
    header[ 40 ] = target->entity_idx >= 0 ? target->list : 0;
    MArrayUint8StoreLE( header + 44, (uint32_t)vision->target_in_reach, 4 );
    MArrayUint8StoreLE( header + 48, (uint32_t)socket->highlight_mode, 4 );
    if ( socket->highlight_mode != 0 ) {
        const ucid_t *h = &socket->highlighted_primitive_ucid;
        M_ASSERT( h->m == spawn->m );
        M_ASSERT( h->cx >= 0 && h->cy >= 0 && h->cz >= 0 );
        M_ASSERT( !MArrayIsEmpty( &socket->highlighted_primitives ) );
        MArrayUint8StoreLE( header + 52, (uint32_t)( h->cx - spawn->cx ), 4 );
        MArrayUint8StoreLE( header + 56, (uint32_t)( h->cy - spawn->cy ), 4 );
        MArrayUint8StoreLE( header + 60, (uint32_t)( h->cz - spawn->cz ), 4 );
    }
    const float temperature = entity != NULL ? TemperatureAt( &socket->monster_neid, entity )
                                             : server.world.ambient_temperature;
    uint32_t temperature_bits;
    memcpy( &temperature_bits, &temperature, 4 );
    MArrayUint8StoreLE( header + 64, temperature_bits, 4 );
    if ( entity != NULL ) {
        MArrayUint8StoreLE( header + 68, entity->stamina, 2 );
        MArrayUint8StoreLE( header + 70, entity->spirit, 2 );
        MArrayUint8StoreLE( header + 72, (uint32_t)( entity->energy >> 8 ), 4 );
    }
    M_ASSERT( vision->visible_entities_self_idx >= -1 &&
              vision->visible_entities_self_idx < MArraySize( &vision->is_visible_entities ) );

    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( MArrayAppendMany( out, header, (int32_t)sizeof( header ) ) != SUCCESS ||
         AppendHighlightedPrimitives( out, &socket->highlighted_primitives ) != SUCCESS ||
         InteractiveSocketSerializeVirtualEntities( socket, out ) != SUCCESS ||
         AppendRemovedEntities( out, &socket->removed_entities[ NEID_LIST_VOLATILE ] ) != SUCCESS ||
         AppendRemovedEntities( out, &socket->removed_entities[ NEID_LIST_STABLE ] ) != SUCCESS ||
         AppendRemovedChunks( out, &vision->removed_chunks ) != SUCCESS ||
         AppendVisibleEntities( out, &vision->is_visible_entities ) != SUCCESS ) {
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
    sensor->data_status = NEW_DATA_AVAILABLE;
    return SUCCESS;
}

// --- Block updates ----------------------------------------------------------------------------

int32_t SensorUpdateEyeBlockwise( Sensor *sensor, InteractiveSocket *socket, const ucid_t *eye ) {
    M_ASSERT( sensor->data_status == SENSOR_EMPTY );
    MArray *out = &sensor->dyndata;
    MArrayEmpty( out );
    if ( MArrayAppendManyEmpty( out, 8 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const ucid_t *spawn = &socket->spawn_ucid;
    int32_t total = 0;
    for ( int32_t l = 0; l < IS_EYE_LEVELS; l++ ) {
        const int32_t ex = eye->cx >> l, ey = eye->cy >> l, ez = eye->cz >> l;
        for ( int32_t z = ez - 3; z <= ez + 3; z++ ) {
            for ( int32_t y = ey - 3; y <= ey + 3; y++ ) {
                for ( int32_t x = ex - 3; x <= ex + 3; x++ ) {
                    if ( !InWorld( x, y, z, l ) ) {
                        continue;
                    }
                    // The chunk of this level's own cube: every level reads its
                    // own cells of the context.
                    Chunk3d *chunk = ContextChunk( socket, x, y, z, l );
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
                    const uint32_t *blocks = (const uint32_t *)chunk->persistent.block_array.elements;
                    const bool has_blocks = PersistentData3dHasBlocks( &chunk->persistent );
                    for ( int32_t c = 0; c < n; c++ ) {
                        const int32_t index = (int32_t)MARRAY_AT( changes, uint32_t, c );
                        M_ASSERT( index >= 0 && index < CHUNK_NB_BLOCKS );
                        const int32_t record[ 6 ] = { x - ( spawn->cx >> l ), y - ( spawn->cy >> l ),
                                                      z - ( spawn->cz >> l ), l, index,
                                                      has_blocks ? (int32_t)blocks[ index ] : 0 };
                        if ( AppendInt32s( out, record, 6 ) != SUCCESS ) {
                            ERROR_PUSH_TRACE();
                            return 1;
                        }
                    }
                    total += n;
                    MArrayEmpty( changes );
                }
            }
        }
    }
    MArrayUint8StoreLE( (uint8_t *)out->elements, (uint32_t)SERVER_MESSAGE_EYE_BLOCKWISE_SENSOR, 4 );
    MArrayUint8StoreLE( (uint8_t *)out->elements + 4, (uint32_t)total, 4 );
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
                    if ( MArrayUint8AppendInt16( out, (int16_t)( chunk->ucid.cx - spawn->cx ) ) != SUCCESS ||
                         MArrayUint8AppendInt16( out, (int16_t)( chunk->ucid.cy - spawn->cy ) ) != SUCCESS ||
                         MArrayUint8AppendInt16( out, (int16_t)( chunk->ucid.cz - spawn->cz ) ) != SUCCESS ||
                         MArrayUint8AppendInt16( out, 0 ) != SUCCESS ||
                         MArrayUint8AppendInt32( out, chunk->sound_notification_count ) != SUCCESS ||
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
    MArrayUint8StoreLE( (uint8_t *)out->elements, (uint32_t)SERVER_MESSAGE_SOUND_SENSOR, 4 );
    MArrayUint8StoreLE( (uint8_t *)out->elements + 4, (uint32_t)chunks, 4 );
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
    MArrayUint8StoreLE( message + 0, (uint32_t)SERVER_MESSAGE_TIME_SENSOR, 4 );
    MArrayUint8StoreLE( message + 4, bits, 4 );
    MArrayUint8StoreLE( message + 8, conscious ? TIME_SENSOR_CONSCIOUS : TIME_SENSOR_UNCONSCIOUS, 4 );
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
    for ( ;; ) {
        if ( SensorUpdateEye( sensor, socket, eye ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( sensor->data_status == SENSOR_EMPTY ) {
            return SUCCESS;
        }
        bool accepted = false;
        ServerSendSensorData( sensor, TRANSMISSION_PRIORITY_LOW, &accepted );
        if ( !accepted ) {
            return SUCCESS;
        }
    }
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
        socket->vision.vision_last_sent_tick = position_tick;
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
