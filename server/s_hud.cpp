#include "s_hud.h"

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_hud_element.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "cs_server_hud_message.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sensor.h"
#include "s_send_queue.h"

static const error_module_t error_module[] = { "server\\s_hud.cpp" };

// One whole message to the socket's client, through the send queue behind
// whatever waits there already; nobody to send to counts as sent.
static int32_t HudSend( const InteractiveSocket *socket, const MArray *bytes ) {
    if ( !ServerHasClientEnd() ) {
        return SUCCESS;
    }
    if ( ServerQueueSend( socket, (const uint8_t *)bytes->elements, MArraySize( bytes ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Starts a message 8 in the buffer: type, count (filled by HudBatchClose),
// element size.
static int32_t HudBatchOpen( MArray *buffer ) {
    MArrayEmpty( buffer );
    if ( MArrayUint8AppendInt32( buffer, SERVER_MESSAGE_HUD_MESSAGES ) != SUCCESS ||
         MArrayUint8AppendInt32( buffer, 0 ) != SUCCESS ||
         MArrayUint8AppendInt32( buffer, (int32_t)sizeof( server_hud_message_t ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t HudBatchSend( const InteractiveSocket *socket, MArray *buffer, int32_t count ) {
    M_ASSERT( MArraySize( buffer ) <= MAX_TRANSMISSION_SIZE );
    MArrayUint8StoreLE( (uint8_t *)buffer->elements + 4, (uint32_t)count, 4 );
    if ( HudSend( socket, buffer ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ServerSendHudMessages( InteractiveSocket *socket, network_connection_t *nc, int32_t *success ) {
    (void)nc;
    *success = 1;
    MArray *queue = &socket->hud_messages;
    if ( MArrayIsEmpty( queue ) ) {
        return SUCCESS;
    }
    MArray *buffer = &socket->hud_messages_buffer;
    MArray record;
    MArrayInit( &record );
    int32_t result = MArrayCreate( &record, 1, NULL ) == SUCCESS ? HudBatchOpen( buffer ) : 1;
    int32_t in_batch = 0;
    for ( int32_t i = 0; i < MArraySize( queue ) && result == SUCCESS; i++ ) {
        MArrayEmpty( &record );
        result = server_hud_message_tSerialize( &MARRAY_AT( queue, server_hud_message_t, i ), &record );
        if ( result != SUCCESS ) {
            break;
        }
        const int32_t size = MArraySize( &record );
        if ( 12 + size > MAX_TRANSMISSION_SIZE ) {
            if ( server.log != NULL ) {
                LogPrintf( server.log, "A HUD message of %d bytes is too large to send.\n", (int)size );
            }
            continue;
        }
        // A batch that would pass the limit goes now; the rest follow in
        // order in the next ones.
        if ( MArraySize( buffer ) + size > MAX_TRANSMISSION_SIZE ) {
            result = HudBatchSend( socket, buffer, in_batch );
            if ( result == SUCCESS ) {
                result = HudBatchOpen( buffer );
            }
            in_batch = 0;
            if ( result != SUCCESS ) {
                break;
            }
        }
        result = MArrayAppendMany( buffer, record.elements, size );
        in_batch++;
    }
    if ( result == SUCCESS && in_batch > 0 ) {
        result = HudBatchSend( socket, buffer, in_batch );
    }
    MArrayDestroy( &record );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArrayEmpty( queue );
    InteractiveSocketConsoleSent( socket );
    return SUCCESS;
}

int32_t ServerSendHudMessagesAllInteractiveSockets( void ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        if ( socket->state != IS_STATE_CONNECTED && socket->state != IS_STATE_JOINING &&
             socket->state != IS_STATE_PLAYING ) {
            continue;
        }
        int32_t sent = 0;
        if ( ServerSendHudMessages( socket, &server.nc, &sent ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

static bool IsWidgetKind( int32_t type ) { return type >= CONTROL_IMAGE && type <= CONTROL_LINE; }

int32_t HudMenuBuild( menu_definition_t *tree, const MArray *elements, bool want_elements ) {
    MenuDefinitionEmpty( tree );
    tree->is_update = 0;
    tree->next_auto_id = MENU_AUTO_ID_FIRST;
    if ( MenuDefinitionStackStart( tree, CONTROL_STACK_HORIZONTAL, -1, -1, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MenuCurrentControlSetBackground( tree, -1 );
    control_definition_t *root = MenuDefinitionFindAndValidateCurrentContainer( tree, NULL );
    root->horizontal_alignment = 0;
    root->vertical_alignment = 1;
    if ( want_elements ) {
        M_ASSERT( MArraySize( elements ) + 1 <= HUD_TREE_NODES_MAX );
        control_definition_t control;
        control_definition_tInit( &control );
        int32_t result = control_definition_tCreate( &control );
        for ( int32_t i = 0; i < MArraySize( elements ) && result == SUCCESS; i++ ) {
            const hud_element_t *element = &MARRAY_AT( elements, hud_element_t, i );
            ControlDefinitionEmpty( &control );
            result = MStringCopy( &control.text, &element->label );
            if ( result != SUCCESS ) {
                break;
            }
            control.x_ref = element->x0_ref;
            control.y_ref = element->y0_ref;
            const int32_t type = IsWidgetKind( element->type ) ? element->type : CONTROL_LABEL;
            bool added = true;
            result = MenuDefinitionAddItem( tree, &control, type, element->texture, element->width_ref,
                                            element->height_ref, (uint8_t)element->h_alignment,
                                            (uint8_t)element->v_alignment, element->color, &added, false );
            M_ASSERT( result != SUCCESS || added );
        }
        control_definition_tDestroy( &control );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    bool closed = true;
    MenuDefinitionStackEnd( tree, &closed );
    M_ASSERT( closed );
    return SUCCESS;
}

int32_t ServerSendUIData( int32_t socket_index ) {
    M_ASSERT( socket_index >= 0 && socket_index < INTERACTIVE_SOCKET_QTY );
    InteractiveSocket *socket = &server.world.interactive_sockets[ socket_index ];
    if ( socket->ui_changed == 0 ) {
        return SUCCESS;
    }
    socket->ui_changed = 0;
    MArray *buffer = &socket->hud_messages_buffer;
    MArrayEmpty( buffer );
    menu_definition_t tree;
    menu_definition_tInit( &tree );
    int32_t result = menu_definition_tCreate( &tree );
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( buffer, SERVER_MESSAGE_UI_DATA );
    }
    if ( result == SUCCESS ) {
        result = HudMenuBuild( &tree, &socket->hud_elements, NeidIsValid( &socket->monster_neid ) );
    }
    if ( result == SUCCESS ) {
        result = menu_definition_tSerialize( &tree, buffer );
    }
    menu_definition_tDestroy( &tree );
    if ( result == SUCCESS ) {
        M_ASSERT( MArraySize( buffer ) <= MAX_TRANSMISSION_SIZE );
        result = HudSend( socket, buffer );
    }
    // It goes in its place among the pass's sensor messages.
    ServerSendQueued();
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
