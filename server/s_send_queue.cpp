#include "s_send_queue.h"

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_server_messages.h"
#include "s_sim_hands.h"

static const error_module_t error_module[] = { "server\\s_send_queue.cpp" };

bool server_send_refuse_test = false;

// pending_send_t, oldest first. Created with its first entry and destroyed
// when it empties, so an idle server holds no memory for it.
static MArray queue;
static bool queue_created = false;

static pending_send_t *QueueAt( int32_t i ) { return &MARRAY_AT( &queue, pending_send_t, i ); }

static void QueueRemove( int32_t i ) {
    MArrayDestroy( &QueueAt( i )->payload );
    MArrayRemoveRange( &queue, i, i );
}

static void QueueReleaseIfEmpty( void ) {
    if ( queue_created && MArrayIsEmpty( &queue ) ) {
        MArrayDestroy( &queue );
        MArrayInit( &queue );
        queue_created = false;
    }
}

// Whether a waiting message of the type becomes pointless once `type` is sent
// to the same socket.
static bool Replaces( int32_t type, int32_t waiting ) {
    const bool escape = type == SERVER_MESSAGE_ESCAPE_CONTROL_START || type == SERVER_MESSAGE_ESCAPE_CONTROL_END;
    if ( escape ) {
        return waiting == SERVER_MESSAGE_ESCAPE_CONTROL_START || waiting == SERVER_MESSAGE_ESCAPE_CONTROL_END;
    }
    return type == SERVER_MESSAGE_SERVER_MENU && waiting == SERVER_MESSAGE_SERVER_MENU;
}

int32_t ServerQueueSend( const InteractiveSocket *socket, const uint8_t *payload, int32_t size ) {
    M_ASSERT( payload != NULL && size >= 4 && size <= MAX_TRANSMISSION_SIZE );
    if ( !queue_created ) {
        if ( MArrayCreate( &queue, (int32_t)sizeof( pending_send_t ), NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        queue_created = true;
    }
    pending_send_t entry;
    entry.socket_index = socket != NULL ? InteractiveSocketGetIndex( socket ) : -1;
    entry.type = (int32_t)MArrayUint8LoadLE( payload, 4 );
    MArrayInit( &entry.payload );
    if ( MArrayCreate( &entry.payload, 1, NULL ) != SUCCESS || MArrayAppendMany( &entry.payload, payload, size ) != SUCCESS ||
         MArrayAppend( &queue, &entry ) != SUCCESS ) {
        MArrayDestroy( &entry.payload );
        QueueReleaseIfEmpty();
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The new message is in: what it makes pointless goes (it is never the
    // last entry, the new one).
    for ( int32_t i = MArraySize( &queue ) - 2; i >= 0; i-- ) {
        if ( QueueAt( i )->socket_index == entry.socket_index && Replaces( entry.type, QueueAt( i )->type ) ) {
            QueueRemove( i );
        }
    }
    return SUCCESS;
}

int32_t ServerQueueSendTypeOnly( const InteractiveSocket *socket, int32_t type ) {
    uint8_t message[ 4 ];
    ServerMessageTypeOnly( type, message );
    if ( ServerQueueSend( socket, message, 4 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void ServerSendQueued( void ) {
    if ( !queue_created ) {
        return;
    }
    int32_t sent = 0;
    while ( sent < MArraySize( &queue ) ) {
        const pending_send_t *entry = QueueAt( sent );
        // A server without a client end (tests, tools) has nobody to tell.
        if ( server.nc.transport_type != NETWORK_TRANSPORT_NONE ) {
            if ( server_send_refuse_test ||
                 StartLongTransmission( &server.nc, (const uint8_t *)entry->payload.elements,
                                        MArraySize( &entry->payload ), TRANSMISSION_PRIORITY_NORMAL ) != SUCCESS ) {
                // The client has every slot to acknowledge: this one and the
                // ones behind it wait, and the world with them.
                server.nc.send_blocked = 1;
                break;
            }
        }
        MArrayDestroy( &QueueAt( sent )->payload );
        sent++;
    }
    if ( sent > 0 ) {
        MArrayRemoveRange( &queue, 0, sent - 1 );
    }
    QueueReleaseIfEmpty();
}

int32_t ServerQueuedCount( void ) { return queue_created ? MArraySize( &queue ) : 0; }

const pending_send_t *ServerQueuedAt( int32_t i ) {
    M_ASSERT( i >= 0 && i < ServerQueuedCount() );
    return QueueAt( i );
}

void ServerQueueForgetSocket( const InteractiveSocket *socket ) {
    const int32_t index = InteractiveSocketGetIndex( socket );
    for ( int32_t i = ServerQueuedCount() - 1; i >= 0; i-- ) {
        if ( QueueAt( i )->socket_index == index ) {
            QueueRemove( i );
        }
    }
    QueueReleaseIfEmpty();
}

void ServerQueueEmpty( void ) {
    for ( int32_t i = ServerQueuedCount() - 1; i >= 0; i-- ) {
        QueueRemove( i );
    }
    QueueReleaseIfEmpty();
}
