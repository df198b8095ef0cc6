/*
 * Builds the little-endian byte bodies of the server-to-client messages into caller-sized buffers
 * and queues them for one socket. Each builder writes fixed 4-byte fields with MArrayUint8StoreLE
 * at known offsets. ServerSendPositionReset and ServerSendStop fill a stack buffer through a
 * builder and hand it to ServerMessageSend. ServerMessageSend forwards it to the send queue and
 * adds a trace frame when that fails.
 */
#include "s_server_messages.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"

static const error_module_t error_module[] = { "server\\s_server_messages.cpp" };

// The right then left shift clears the low `level` bits, rounding s down toward minus infinity to
// a multiple of 2^level, so the result lies in (-2^level, 0]. Example: s = -5, level 2: -5 >> 2 =
// -2, then << 2 = -8, and -8 - (-5) = -3.
int32_t PositionResetAlignment( int32_t s, int32_t level ) { return ( ( s >> level ) << level ) - s; }

void ServerMessagePositionReset( const ucid_t *spawn, const ucid_t *body,
                                 uint8_t out[ SERVER_MESSAGE_POSITION_RESET_SIZE ] ) {
    const int32_t s[ 3 ] = { spawn->cx, spawn->cy, spawn->cz };
    int32_t at = 0;
    // Each field goes at the running offset, which then moves on by 4, so the closing assert
    // checks that the type and 27 fields (4 + 27 * 4 = 112 bytes) were written.
    auto put = [ & ]( int32_t value ) {
        MArrayUint8StoreLE( out + at, (uint32_t)value, 4 );
        at += 4;
    };
    put( SERVER_MESSAGE_POSITION_RESET );
    for ( int32_t i = 0; i < 3; i++ ) {
        put( POSITION_RESET_VISIBLE_TERRAIN );
    }
    for ( int32_t i = 0; i < 3; i++ ) {
        put( POSITION_RESET_SEND_HYSTERESIS );
    }
    // Without a body each component falls back to the spawn coordinate, so the three differences
    // written next are 0, 0, 0.
    const int32_t b[ 3 ] = { body != NULL ? body->cx : s[ 0 ], body != NULL ? body->cy : s[ 1 ],
                             body != NULL ? body->cz : s[ 2 ] };
    for ( int32_t i = 0; i < 3; i++ ) {
        put( b[ i ] - s[ i ] );
    }
    // Levels run in the outer loop and axes in the inner one: x, y, z of level 1 come first, then
    // those of level 2, up to level 6.
    for ( int32_t level = 1; level <= 6; level++ ) {
        for ( int32_t i = 0; i < 3; i++ ) {
            put( PositionResetAlignment( s[ i ], level ) );
        }
    }
    M_ASSERT( at == SERVER_MESSAGE_POSITION_RESET_SIZE );
}

void ServerMessageStop( uint8_t out[ SERVER_MESSAGE_STOP_SIZE ] ) {
    MArrayUint8StoreLE( out, (uint32_t)SERVER_MESSAGE_STOP, 4 );
}

void ServerMessageTypeOnly( int32_t type, uint8_t out[ 4 ] ) { MArrayUint8StoreLE( out, (uint32_t)type, 4 ); }

void ServerMessageClientMenu( int32_t menu, uint8_t out[ SERVER_MESSAGE_CLIENT_MENU_SIZE ] ) {
    MArrayUint8StoreLE( out + 0, (uint32_t)SERVER_MESSAGE_CLIENT_MENU, 4 );
    MArrayUint8StoreLE( out + 4, (uint32_t)menu, 4 );
    MArrayUint8StoreLE( out + 8, 1u, 4 );  // the client pauses the game while it shows
}

void ServerRemoveInteractiveEntityMessage( int32_t stopping_reason,
                                           uint8_t bytes[ SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY_SIZE ] ) {
    MArrayUint8StoreLE( bytes + 0, (uint32_t)SERVER_MESSAGE_REMOVE_INTERACTIVE_ENTITY, 4 );
    MArrayUint8StoreLE( bytes + 4, (uint32_t)stopping_reason, 4 );
}

void ServerMessageError( int32_t refused_type, uint8_t out[ SERVER_MESSAGE_ERROR_SIZE ] ) {
    MArrayUint8StoreLE( out + 0, (uint32_t)SERVER_MESSAGE_ERROR, 4 );
    MArrayUint8StoreLE( out + 4, (uint32_t)refused_type, 4 );
}

int32_t ServerMessageSend( const InteractiveSocket *socket, const uint8_t *payload, int32_t size ) {
    // The queue's own code is not passed on: callers only ever see SUCCESS or 1.
    if ( ServerQueueSend( socket, payload, size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerSendPositionReset( const InteractiveSocket *socket ) {
    uint8_t message[ SERVER_MESSAGE_POSITION_RESET_SIZE ];
    // An entity_idx of -1 marks a socket without a saved body, and the reset then carries a zero
    // body offset.
    const bool has_body = socket->monster_eid.entity_idx != -1;
    ServerMessagePositionReset( &socket->spawn_ucid, has_body ? &socket->monster_eid.ucid : NULL, message );
    if ( ServerMessageSend( socket, message, (int32_t)sizeof( message ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerSendStop( const InteractiveSocket *socket ) {
    uint8_t message[ SERVER_MESSAGE_STOP_SIZE ];
    ServerMessageStop( message );
    if ( ServerMessageSend( socket, message, (int32_t)sizeof( message ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
