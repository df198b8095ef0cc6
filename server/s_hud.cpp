/*
 * Sends each interactive socket's HUD state to its client and builds the text a player reads about
 * an entity's matter. Queued HUD messages are serialized into batches, each a 12-byte header
 * followed by records and kept within MAX_TRANSMISSION_SIZE, and go out through the send queue.
 * ServerSendUIData instead rebuilds the socket's HUD menu tree from its hud_elements when
 * ui_changed is set and sends it as one message. Both paths reuse the socket's
 * hud_messages_buffer, so a message must be sent before the next one is built there. The matter
 * text combines cooked, wet, burning and charcoal states with percentages and a burning time
 * rounded up to five-minute steps.
 */
#include "s_hud.h"

#include <cmath>

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_hud_element.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "cs_server_hud_message.h"
#include "s_entity.h"
#include "s_interactive_socket.h"
#include "s_matter.h"
#include "s_main.h"
#include "s_sensor.h"
#include "s_send_queue.h"

static const error_module_t error_module[] = { "server\\s_hud.cpp" };

// One whole message to the socket's client, through the send queue behind
// whatever waits there already; nobody to send to counts as sent.
static int32_t HudSend( const InteractiveSocket *socket, const MArray *bytes ) {
    // Without a client end the bytes are dropped and success is returned, so callers still empty
    // their queues.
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
    // Header layout: type at offset 0, count at 4 (a 0 placeholder for now), element size at 8.
    // The first record starts at byte 12.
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
    // The real count is patched in place at offset 4, little-endian, once the batch is complete.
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
    // *success is set to 1 on every path, and nc is unused.
    MArray *queue = &socket->hud_messages;
    if ( MArrayIsEmpty( queue ) ) {
        return SUCCESS;
    }
    MArray *buffer = &socket->hud_messages_buffer;
    MArray record;
    MArrayInit( &record );
    // If the record array cannot be created, result starts at 1 and the loop never runs.
    int32_t result = MArrayCreate( &record, 1, NULL ) == SUCCESS ? HudBatchOpen( buffer ) : 1;
    int32_t in_batch = 0;
    for ( int32_t i = 0; i < MArraySize( queue ) && result == SUCCESS; i++ ) {
        MArrayEmpty( &record );
        result = server_hud_message_tSerialize( &MARRAY_AT( queue, server_hud_message_t, i ), &record );
        if ( result != SUCCESS ) {
            break;
        }
        const int32_t size = MArraySize( &record );
        // A record that cannot fit even alone after the 12-byte header is logged and dropped, and
        // the following records are still sent.
        if ( 12 + size > MAX_TRANSMISSION_SIZE ) {
            if ( server.log != NULL ) {
                LogPrintf( server.log, "A HUD message of %d bytes is too large to send.\n", (int)size );
            }
            continue;
        }
        // A batch that would pass the limit goes now; the rest follow in
        // order in the next ones.
        if ( MArraySize( buffer ) + size > MAX_TRANSMISSION_SIZE ) {
            // Example: with the buffer 10 bytes under the limit, a 20-byte record first sends the
            // current batch of in_batch records, then reopens the buffer at 12 bytes.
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
    // On failure the queue and the console's sent state stay as they were.
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The queue is emptied only after every batch has gone out; the console is then marked as
    // sent.
    MArrayEmpty( queue );
    InteractiveSocketConsoleSent( socket );
    return SUCCESS;
}

int32_t ServerSendHudMessagesAllInteractiveSockets( void ) {
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &server.world.interactive_sockets[ i ];
        // Only connected, joining and playing sockets get their HUD messages.
        if ( socket->state != IS_STATE_CONNECTED && socket->state != IS_STATE_JOINING &&
             socket->state != IS_STATE_PLAYING ) {
            continue;
        }
        int32_t sent = 0;
        // The first failing socket ends the pass, and later sockets wait for the next call.
        if ( ServerSendHudMessages( socket, &server.nc, &sent ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The check relies on the widget kinds forming the contiguous range CONTROL_IMAGE..CONTROL_LINE.
static bool IsWidgetKind( int32_t type ) { return type >= CONTROL_IMAGE && type <= CONTROL_LINE; }

int32_t HudMenuBuild( menu_definition_t *tree, const MArray *elements, bool want_elements ) {
    // The tree is rebuilt from scratch on every call as a full definition, not an update.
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
        // One node for the root stack plus one per element.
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
            // Element types outside the widget range are shown as labels carrying the element's
            // text.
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
    // Closes the root stack opened above; the assert checks the tree ended balanced.
    MenuDefinitionStackEnd( tree, &closed );
    M_ASSERT( closed );
    return SUCCESS;
}

int32_t ServerSendUIData( int32_t socket_index ) {
    M_ASSERT( socket_index >= 0 && socket_index < INTERACTIVE_SOCKET_QTY );
    InteractiveSocket *socket = &server.world.interactive_sockets[ socket_index ];
    // Nothing is sent unless the UI changed since the last send.
    if ( socket->ui_changed == 0 ) {
        return SUCCESS;
    }
    // The flag is cleared before building, so a failure below is not retried until ui_changed is
    // set again.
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
        // Elements are shown only while the socket's monster_neid is valid. Otherwise an empty
        // root stack is sent, which clears the HUD.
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
    // It goes in its place among the pass's sensor messages. Without a
    // client end nothing was queued, and what waits keeps waiting.
    if ( ServerHasClientEnd() ) {
        ServerSendQueued();
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- What the player reads of an entity's matter ---------------------------------

uint8_t HudPercentOfFraction( float fraction ) {
    // Not a number shows as nothing, like a fraction of 0.
    if ( !( fraction > 0.0f ) ) {
        return 0;
    }
    if ( fraction >= 1.0f ) {
        return 100;
    }
    // Any fraction in (0, 1) maps to 1..99. For example, 0.001 gives 0 + 1 = 1, 0.5 gives 49 + 1 =
    // 50, and 0.999 gives 98 + 1 = 99.
    const int32_t p = (int32_t)std::trunc( 99.0 * (double)fraction ) + 1;
    return (uint8_t)( p < 99 ? p : 99 );
}

// The charcoal share of a matter (see the header), 0 without mass.
static float CharcoalFraction( const matter_t *matter ) {
    // Dividing phase-2 mass by the yield restores the mass it came from. When that equals
    // mass_phase1, the fraction is 0.5.
    const double charred = (double)matter->mass_phase2 / (double)MATTER_CARBONIZATION_YIELD;
    const double sum = charred + (double)matter->mass_phase1;
    return sum == 0.0 ? 0.0f : (float)( charred / sum );
}

int32_t AppendTimePeriod( MString *text, double seconds ) {
    // A mass no save of ours holds (not a number, or beyond any fire) is
    // told as the longest time rather than overflow the conversion.
    const double longest = 1e12;
    // Negative time counts as 0, and NaN also becomes 0 because it fails the comparison.
    double t = seconds >= 0.0 ? seconds : 0.0;
    t = t <= longest ? t : longest;
    // Rounds up to the next 5-minute step, always adding one. For example, 0 s becomes 300
    // ("0:05"), 300 s becomes 600 ("0:10"), and 3599 s becomes 3600 ("1:00").
    t = ( std::floor( t / 300.0 ) + 1.0 ) * 300.0;
    const int64_t hours = (int64_t)std::floor( t / 3600.0 );
    const int64_t minutes = (int64_t)std::floor( ( t - 3600.0 * (double)hours ) / 60.0 );
    if ( MStringPrintf2( false, text, "%lld:%02lld", (long long)hours, (long long)minutes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t AppendRemainingBurningTime( MString *text, const entity_t *entity ) {
    const float primary = MatterGetMass( &entity->matters.matter1 );
    const float secondary = MatterGetMass( &entity->matters.matter2 );
    // Burning time comes from the larger of the two matter masses divided by the burning rate.
    const double seconds = (double)( primary > secondary ? primary : secondary ) / (double)MATTER_BURNING_RATE;
    // A NULL text only computes the time and appends nothing.
    if ( text == NULL ) {
        return SUCCESS;
    }
    if ( MStringAppendChars( text, "burns out in " ) != SUCCESS || AppendTimePeriod( text, seconds ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t EntityGetMatterStateDescription( const entity_t *entity, MString *text ) {
    MStringEmpty( text );
    const matter_t *primary = &entity->matters.matter1;
    const matter_t *secondary = &entity->matters.matter2;
    // "IN_RANGE( matter_id, MATTER_MIN, MATTER_MAX )": the reader of a saved
    // entity refuses any other id.
    const matter_descriptor_t *d = MatterDescriptorsGetById( primary->matter_id );
    const float charcoal = CharcoalFraction( primary );
    const bool burning = EntityGetIgnitedMatter( entity ) != NULL;
    int32_t result = SUCCESS;
    // For matter that cooks, cooking state comes first. Burning time or "burnt" is shown only once
    // cooked_level is exactly 1.
    if ( d->does_cook ) {
        const float cooked = primary->cooked_level;
        if ( cooked == 0.0f ) {
            result = MStringAppendChars( text, "not cooked" );
        } else if ( cooked != 1.0f ) {
            result = MStringPrintf2( false, text, "%d%% cooked", (int)HudPercentOfFraction( cooked ) );
        } else if ( burning ) {
            result = AppendRemainingBurningTime( text, entity );
        } else if ( d->does_carbonize && charcoal > 0.0f ) {
            result = MStringPrintf2( false, text, "%d%% burnt", (int)HudPercentOfFraction( charcoal ) );
        } else {
            result = MStringAppendChars( text, "cooked" );
        }
    } else {
        bool wet = false;
        const float water = MatterGetMass( secondary );
        const float own = MatterGetMass( primary );
        if ( secondary->matter_id == MATTER_WATER && water > 0.0f && own > 0.0f ) {
            // Example: 0.4 water on 100 own mass gives a ratio of 0.004, and 0.4 + 0.5 truncates
            // to 0, which is clamped up to 1 so some water always shows.
            const double ratio = (double)water / (double)own;
            // Clamped before the conversion: a drop on a feather is a lot of
            // percent, but never past what an int holds.
            double shown = std::trunc( 100.0 * ratio + 0.5 );
            shown = shown < 1.0 ? 1.0 : ( shown > 1e9 ? 1e9 : shown );
            result = MStringPrintf2( false, text, "%d%% wet", (int)shown );
            wet = true;
        }
        // Burning takes precedence over charcoal, and either one follows a wet percentage after "
        // - ".
        if ( result == SUCCESS && burning ) {
            if ( wet ) {
                result = MStringAppendChars( text, " - " );
            }
            if ( result == SUCCESS ) {
                result = AppendRemainingBurningTime( text, entity );
            }
        } else if ( result == SUCCESS && d->does_carbonize && charcoal > 0.0f ) {
            if ( wet ) {
                result = MStringAppendChars( text, " - " );
            }
            if ( result == SUCCESS ) {
                result = MStringPrintf2( false, text, "%d%% charcoal", (int)HudPercentOfFraction( charcoal ) );
            }
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
