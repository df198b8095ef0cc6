/*
 * Keeps the server-side state of each player connection, an InteractiveSocket slot in
 * server.world.interactive_sockets that is opened for a peer, given a body, and reset when the
 * body or the game starts afresh. The socket's active context follows the body: moving it clears
 * the old cells, takes offline the level-0 chunks no other context holds, and orders the game
 * saver to prefetch around the new centre. Output for the player builds up on the socket until it
 * is sent: HUD and console messages, virtual entities and the menu tree. Typed commands are
 * compiled into the body's parser and run as threads. Interface state lives in a capped table of
 * named variables, and the hotbar and hand shortcuts follow items by uuid and spells by name.
 */
#include "s_interactive_socket.h"

#include <cstring>
#include <initializer_list>
#include <limits>

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_ms_edit.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol_table.h"
#include "cs_mvarianthashtable.h"
#include "cs_network.h"
#include "cs_threads.h"
#include "s_entity_static.h"
#include "s_sim_hands.h"
#include "s_active_domain.h"
#include "s_entity_link.h"
#include "s_chunk_is_specific.h"
#include "s_entity_queries.h"
#include "s_entity_scripting.h"
#include "s_entity_server_model.h"
#include "s_ai.h"
#include "s_gen_entity_placement.h"
#include "s_game_saver.h"
#include "s_main.h"
#include "s_sim_sleep.h"
#include "s_send_queue.h"
#include "s_vm_server.h"
#include "s_vm_sentient.h"
#include "s_universal_menu.h"
#include "s_hud_tabs.h"
#include "s_entity_filters.h"
#include "s_vm_item_handling.h"

static const error_module_t error_module[] = { "server\\s_interactive_socket.cpp" };

// Puts the sensor into its Init state; InteractiveSocketCreate then creates the byte array, and
// InteractiveSocketSensorDestroy calls this again after destroying it, so the slot reads
// SENSOR_EMPTY in both cases.
void SensorInit( Sensor *sensor ) {
    sensor->data_status = SENSOR_EMPTY;
    MArrayInit( &sensor->dyndata );
}

// Sets every field to its empty value and creates nothing: -1 marks no peer, no saved body and no
// icon, and the sensors pointer is NULL. Create begins with this and Destroy ends with it, so a
// destroyed socket has the same fields as one that was never created, and Create can be called on
// it again.
void InteractiveSocketInit( InteractiveSocket *socket ) {
    socket->state = IS_STATE_EMPTY;
    socket->debug = 0;
    MStringInit( &socket->replay_path );
    ReplaySequenceInit( &socket->replay_sequence );
    socket->active_context_p = NULL;
    socket->monster_neid = { NULL, -1, 0 };
    socket->console_lines_unsent = 0;
    socket->console_lines_dropped = 0;
    MArrayInit( &socket->hud_messages );
    socket->stopping_reason = MAKE_NON_INTERACTIVE_ON_EXIT;
    socket->spawn_ucid = { 0, 0, 0, 0 };
    // Two of each: removed_entities is indexed by NEID_LIST_VOLATILE and NEID_LIST_STABLE, and
    // hand_changed by hand number minus one, as the hand functions below use it.
    for ( int32_t i = 0; i < 2; i++ ) {
        MArrayInit( &socket->removed_entities[ i ] );
        socket->hand_changed[ i ] = 0;
    }
    for ( int32_t i = 0; i < IS_HANDLE_ARRAYS; i++ ) {
        MArrayInit( &socket->handle_ids[ i ] );
    }
    MArrayInit( &socket->hotbar_item_uuids );
    socket->entity_moved = 0;
    socket->vision_reset = 0;
    for ( int32_t i = 0; i < 3; i++ ) {
        socket->spawn_offset[ i ] = 0.0f;
    }
    socket->player_entity_type = 0;
    socket->prefetch_signature = 0;
    socket->peer_id = -1;
    // An entity_idx of -1 means no saved body; InteractiveSocketPrepareActiveContextInitial tests
    // exactly that field.
    socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
    EyelineResultReset( &socket->eyeline );
    for ( shortcut_t &shortcut : socket->hotbar ) {
        MStringInit( &shortcut.name );
        shortcut.icon_resource_id = -1;
        shortcut.type = SHORTCUT_TYPE_EMPTY;
        shortcut.item_uuid = Uuid{};
    }
    socket->selected_shortcut = HOTBAR_NO_SELECTION;
    for ( int32_t i = 0; i < 2; i++ ) {
        MStringInit( &socket->hand_spell[ i ] );
        socket->hand_spell_icon[ i ] = -1;
    }
    socket->ui_changed = 0;
    menu_definition_tInit( &socket->menu );
    socket->menu_open = 0;
    socket->motion_flags = 0;
    socket->pitch_delta = 0.0f;
    socket->yaw_delta = 0.0f;
    socket->motion_enabled = 1;
    SocketVisionInit( &socket->vision );
    memset( socket->eye_chunk_flags, 0, sizeof( socket->eye_chunk_flags ) );
    socket->eye_centre_ucid = { -1, -1, -1, -1 };
    socket->sensors = NULL;
    socket->nb_sensors = 0;
    socket->invalid_message_count = 0;
    MArrayInit( &socket->hud_elements );
    MArrayInit( &socket->hud_messages_buffer );
    socket->highlight_mode = 0;
    socket->highlighted_primitive_ucid = { 0, 0, 0, 0 };
    MArrayInit( &socket->highlighted_primitives );
    MStringInit( &socket->glimpse_line );
    MHashTableInit( &socket->interactive_variables );
    socket->interactive_variable_count = 0;
    menu_definition_tInit( &socket->own_menu );
    MArrayInit( &socket->command_queue );
    socket->custom_action_left = 1;
    socket->custom_action_right = 1;
    socket->placement_hand = -1;
    socket->placement_rotation = -1;
    socket->placement_uuid = Uuid{};
    memset( socket->press_filled_hand, 0, sizeof( socket->press_filled_hand ) );
    MArrayInit( &socket->action_options );
    MArrayInit( &socket->virtual_entities );
}

// Init first, then every container, the sensor block, the variable table with its four starting
// variables, and the replay recording. Any failure sends the socket through Destroy, which leaves
// it in the Init state, and returns 1 after pushing a trace; 0 means success.
int32_t InteractiveSocketCreate( InteractiveSocket *socket, uint8_t debug, const MString *replay_path ) {
    InteractiveSocketInit( socket );
    socket->debug = debug;
    MArrayCreate( &socket->hud_messages, (int32_t)sizeof( server_hud_message_t ),
                  &server_hud_message_t_class_methods );
    for ( int32_t i = 0; i < 2; i++ ) {
        MArrayCreate( &socket->removed_entities[ i ], (int32_t)sizeof( eid_t ), NULL );
    }
    for ( int32_t i = 0; i < IS_HANDLE_ARRAYS; i++ ) {
        MArrayCreate( &socket->handle_ids[ i ], (int32_t)sizeof( int32_t ), NULL );
    }
    MArrayCreate( &socket->hotbar_item_uuids, (int32_t)sizeof( Uuid ), NULL );
    menu_definition_tCreate( &socket->menu );
    SocketVisionCreate( &socket->vision );
    menu_definition_tCreate( &socket->own_menu );
    MArrayCreate( &socket->command_queue, (int32_t)sizeof( MString ), &mstring_class_methods );
    MArrayCreate( &socket->action_options, (int32_t)sizeof( action_option_t ), NULL );
    MArrayCreate( &socket->virtual_entities, (int32_t)sizeof( virtual_entity_t ), NULL );
    MArrayCreate( &socket->hud_elements, (int32_t)sizeof( hud_element_t ), &hud_element_t_class_methods );
    MArrayCreate( &socket->hud_messages_buffer, 1, NULL );
    MArrayCreate( &socket->highlighted_primitives, (int32_t)sizeof( highlighted_primitive_t ), NULL );
    // nb_sensors is set only once the block exists and its arrays are created, so
    // InteractiveSocketSensorDestroy on a failed allocation finds nothing to free.
    socket->sensors = (Sensor *)TrackedMalloc( (uint32_t)( IS_SENSOR_QTY * sizeof( Sensor ) ) );
    if ( socket->sensors != NULL ) {
        for ( int32_t i = 0; i < IS_SENSOR_QTY; i++ ) {
            SensorInit( &socket->sensors[ i ] );
            MArrayCreate( &socket->sensors[ i ].dyndata, 1, NULL );
        }
        socket->nb_sensors = IS_SENSOR_QTY;
    }
    // The short-circuit order matters: the starting variables are only written once the table
    // exists, and a failure anywhere in the chain stops the steps after it.
    if ( socket->sensors == NULL || MVariantHashTableCreate( &socket->interactive_variables ) != SUCCESS ||
         InteractiveSocketCreateAllInteractiveVariables( socket ) != SUCCESS ||
         MStringCopy( &socket->replay_path, replay_path ) != SUCCESS ||
         ReplaySequenceCreate( &socket->replay_sequence, replay_path, REPLAY_MODE_RECORD ) != SUCCESS ) {
        InteractiveSocketDestroy( socket );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Also the cleanup path of a failed Create, so every member here meets Destroy after only Init
// when Create stopped early. The closing Init makes the socket reusable.
void InteractiveSocketDestroy( InteractiveSocket *socket ) {
    MStringDestroy( &socket->replay_path );
    ReplaySequenceDestroy( &socket->replay_sequence );
    MArrayDestroy( &socket->hud_messages );
    for ( int32_t i = 0; i < 2; i++ ) {
        MArrayDestroy( &socket->removed_entities[ i ] );
    }
    for ( int32_t i = 0; i < IS_HANDLE_ARRAYS; i++ ) {
        MArrayDestroy( &socket->handle_ids[ i ] );
    }
    MArrayDestroy( &socket->hotbar_item_uuids );
    for ( shortcut_t &shortcut : socket->hotbar ) {
        MStringDestroy( &shortcut.name );
    }
    for ( int32_t i = 0; i < 2; i++ ) {
        MStringDestroy( &socket->hand_spell[ i ] );
    }
    menu_definition_tDestroy( &socket->menu );
    SocketVisionDestroy( &socket->vision );
    menu_definition_tDestroy( &socket->own_menu );
    MArrayDestroy( &socket->command_queue );
    MArrayDestroy( &socket->action_options );
    MArrayDestroy( &socket->virtual_entities );
    MHashTableDestroy( &socket->interactive_variables );
    InteractiveSocketSensorDestroy( socket );
    MArrayDestroy( &socket->hud_elements );
    MArrayDestroy( &socket->hud_messages_buffer );
    MArrayDestroy( &socket->highlighted_primitives );
    MStringDestroy( &socket->glimpse_line );
    InteractiveSocketInit( socket );
}

// Destroys each sensor's array, resets it, and frees the block; a NULL block (allocation failed,
// or already destroyed) returns at once, so a second call does nothing.
void InteractiveSocketSensorDestroy( InteractiveSocket *socket ) {
    if ( socket->sensors == NULL ) {
        return;
    }
    for ( int32_t i = 0; i < socket->nb_sensors; i++ ) {
        MArrayDestroy( &socket->sensors[ i ].dyndata );
        SensorInit( &socket->sensors[ i ] );
    }
    TrackedFree( socket->sensors );
    socket->sensors = NULL;
    socket->nb_sensors = 0;
}

// A range test over the state values: it depends on every connected state lying between
// IS_STATE_CONNECTED and IS_STATE_STOPPING in the enumeration, so a new state must be placed with
// that order in mind.
bool InteractiveSocketIsConnected( const InteractiveSocket *socket ) {
    return socket->state >= IS_STATE_CONNECTED && socket->state <= IS_STATE_STOPPING;
}

// Counts up to the int64 maximum and stays there instead of overflowing.
void InteractiveSocketCountInvalidMessage( InteractiveSocket *socket ) {
    if ( socket->invalid_message_count < std::numeric_limits< int64_t >::max() ) {
        socket->invalid_message_count++;
    }
}

// Unlike InteractiveSocketIsConnected, a socket that is only IS_STATE_CONNECTED does not count: it
// has not yet reached joining, playing or stopping.
static bool SocketIsPlaying( const InteractiveSocket *socket ) {
    return socket->state == IS_STATE_JOINING || socket->state == IS_STATE_PLAYING ||
           socket->state == IS_STATE_STOPPING;
}

// Fills results with each playing socket whose active context has a cell for ucid, with that cell
// and the sides of the context's cube the cell lies on. With all false it stops at the first
// match, so results needs one entry; with all true it may need INTERACTIVE_SOCKET_QTY. Returns the
// number found.
int32_t FindInteractiveSocketsByUcid( const ucid_t *ucid, interactive_socket_lookup_t *results, bool all ) {
    World *world = &server.world;
    int32_t count = 0;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( ! SocketIsPlaying( socket ) || socket->active_context_p == NULL ) {
            continue;
        }
        const ucid_t *center_ucid = &socket->active_context_p->center_ucid;
        // The centre is at level 0, so shifting its coordinates right by ucid->m brings them to
        // the level of the ucid being looked up. With centre cx 10 and a level-1 ucid, the centre
        // counts as cx 5, and a ucid at cx 5 + ACTIVE_CUBE_RADIUS gets IS_LOOKUP_BORDER_X_HIGH.
        M_ASSERT( center_ucid->m == 0 );
        const int32_t cell = ActiveContextCellIndex( socket->active_context_p, ucid );
        if ( cell < 0 ) {
            continue;
        }
        const int32_t dx = (int32_t)ucid->cx - ( (int32_t)center_ucid->cx >> ucid->m );
        const int32_t dy = (int32_t)ucid->cy - ( (int32_t)center_ucid->cy >> ucid->m );
        const int32_t dz = (int32_t)ucid->cz - ( (int32_t)center_ucid->cz >> ucid->m );
        int32_t flags = 0;
        flags |= dx == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_X_LOW : 0;
        flags |= dx == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_X_HIGH : 0;
        flags |= dy == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Y_LOW : 0;
        flags |= dy == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Y_HIGH : 0;
        flags |= dz == -ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Z_LOW : 0;
        flags |= dz == ACTIVE_CUBE_RADIUS ? IS_LOOKUP_BORDER_Z_HIGH : 0;
        results[ count ].socket = socket;
        results[ count ].cell_index = cell;
        results[ count ].border_flags = flags;
        count++;
        // Without all, only the first socket in slot order is reported.
        if ( ! all ) {
            break;
        }
    }
    return count;
}

// Builds one message on the stack, fills it, and appends it to socket->hud_messages. The local
// message is destroyed on every path, success or failure, so nothing of it is left behind. A NULL
// text leaves the message's text as created.
static int32_t HudMessageAppend( InteractiveSocket *socket, int32_t type, int32_t anchor, const char *text,
                                 int32_t sound_resource, int32_t icon_resource, int32_t id, int32_t short_sfx,
                                 uint8_t short_sfx_cancel ) {
    server_hud_message_t message;
    server_hud_message_tInit( &message );
    int32_t result = server_hud_message_tCreate( &message );
    message.type = type;
    message.anchor = anchor;
    message.sound_resource = sound_resource;
    message.icon_resource = icon_resource;
    message.id = id;
    message.short_sfx = short_sfx;
    message.short_sfx_cancel = short_sfx_cancel;
    if ( result == SUCCESS && text != NULL ) {
        result = MStringCopyChars( &message.text, text );
    }
    if ( result == SUCCESS ) {
        result = MArrayAppend( &socket->hud_messages, &message );
    }
    server_hud_message_tDestroy( &message );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A NULL socket is a quiet success, so callers without a player can log freely. Lines are capped
// per send: once IS_CONSOLE_LINES_PER_SEND lines are waiting, further lines are counted but not
// queued, and only the first one dropped writes to the server log.
int32_t InteractiveSocketConsoleLog2( InteractiveSocket *socket, const char *text ) {
    if ( socket == NULL ) {
        return SUCCESS;
    }
    M_ASSERT( InteractiveSocketIsConnected( socket ) );
    if ( socket->console_lines_unsent >= IS_CONSOLE_LINES_PER_SEND ) {
        // The post-increment compares the old count: for the first dropped line it is 0 and the
        // notice is written; for the second it is 1 and only the count grows. After two drops,
        // InteractiveSocketConsoleSent reports 2.
        if ( socket->console_lines_dropped++ == 0 && server.log != NULL ) {
            LogPrintf( server.log, "Console of player %d is full until its next send: later lines are dropped.\n",
                       (int)InteractiveSocketGetIndex( socket ) );
        }
        return SUCCESS;
    }
    if ( HudMessageAppend( socket, HUD_MESSAGE_TYPE_CONSOLE, 0, text, -1, -1, -1, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->console_lines_unsent++;
    return SUCCESS;
}

// Called once the waiting lines are sent: reports how many were dropped since the last send, then
// reopens the full allowance.
void InteractiveSocketConsoleSent( InteractiveSocket *socket ) {
    if ( socket->console_lines_dropped > 0 && server.log != NULL ) {
        LogPrintf( server.log, "Console of player %d: %d lines dropped since its last send.\n",
                   (int)InteractiveSocketGetIndex( socket ), (int)socket->console_lines_dropped );
    }
    socket->console_lines_unsent = 0;
    socket->console_lines_dropped = 0;
}

// A NULL socket is a quiet success. The anchor decides the message type, and only connected,
// joining and playing sockets queue it; a stopping socket or one in any other state gets nothing,
// and the call still succeeds.
int32_t InteractiveSocketHudMessage( InteractiveSocket *socket, int32_t anchor, const char *text,
                                     int32_t sound_resource, int32_t icon_resource, int32_t id, int32_t short_sfx,
                                     uint8_t short_sfx_cancel ) {
    if ( socket == NULL ) {
        return SUCCESS;
    }
    int32_t type = 0;
    // The anchor is checked before the state, so an anchor outside these cases fails with 1 even
    // for a socket that would have dropped the message; that path pushes no trace.
    switch ( anchor ) {
        case 0:
            type = 0;
            break;
        case 3:
        case 6:
            type = 2;
            break;
        case 4:
        case 5:
            type = 4;
            break;
        case 7:
            type = 3;
            break;
        default:
            M_ASSERT( ! "unexpected HUD message anchor" );
            return 1;
    }
    if ( socket->state != IS_STATE_CONNECTED && socket->state != IS_STATE_JOINING &&
         socket->state != IS_STATE_PLAYING ) {
        return SUCCESS;
    }
    if ( HudMessageAppend( socket, type, anchor, text, sound_resource, icon_resource, id, short_sfx,
                           short_sfx_cancel ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Queues a removal for the notice with this id. The socket must be connected, joining or playing,
// which is asserted, not tested.
int32_t InteractiveSocketHudMessageRemove( InteractiveSocket *socket, int32_t kind, int32_t id ) {
    M_ASSERT( socket->state == IS_STATE_CONNECTED || socket->state == IS_STATE_JOINING ||
              socket->state == IS_STATE_PLAYING );
    // The client finds the notice by its id; the anchor keeps the kind it was posted with.
    if ( HudMessageAppend( socket, HUD_MESSAGE_TYPE_REMOVE, kind, NULL, -1, -1, id, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Queues a message that clears the HUD and marks the interface as changed; the socket must be
// connected, joining or playing.
int32_t InteractiveSocketHudMessageClear( InteractiveSocket *socket ) {
    M_ASSERT( socket->state == IS_STATE_CONNECTED || socket->state == IS_STATE_JOINING ||
              socket->state == IS_STATE_PLAYING );
    if ( HudMessageAppend( socket, HUD_MESSAGE_TYPE_CLEAR, 0, NULL, -1, -1, -1, 0, 0 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->ui_changed = 1;
    return SUCCESS;
}

// Linear search of the playing sockets for the one whose body is exactly this chunk, index and
// list. A socket with no body has a NULL chunk and never matches, even for a neid whose chunk is
// NULL.
InteractiveSocket *FindInteractiveSocketByNeid( const neid_t *neid ) {
    World *world = &server.world;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( ! SocketIsPlaying( socket ) ) {
            continue;
        }
        const neid_t *m = &socket->monster_neid;
        if ( m->chunk != NULL && m->chunk == neid->chunk && m->entity_idx == neid->entity_idx &&
             m->list == neid->list ) {
            return socket;
        }
    }
    return NULL;
}

// Forgets the item everywhere on the hotbar: every copy of its uuid in the list, and every item
// slot that points at it.
void HotbarRemoveItemShortcuts( InteractiveSocket *socket, const Uuid *uuid ) {
    MArray *uuids = &socket->hotbar_item_uuids;
    // The index moves on only when nothing was removed, so after a removal the element that slid
    // into position i is tested as well; two equal uuids side by side both go.
    for ( int32_t i = 0; i < uuids->nb_elements; ) {
        if ( UuidIsEqual( &MARRAY_AT( uuids, Uuid, i ), uuid ) ) {
            MArrayRemoveRange( uuids, i, i );
        } else {
            i++;
        }
    }
    for ( shortcut_t &shortcut : socket->hotbar ) {
        if ( shortcut.type == SHORTCUT_TYPE_ITEM && UuidIsEqual( &shortcut.item_uuid, uuid ) ) {
            // The name stays, as in every emptied slot: the hotbar's listing
            // still tells what the slot held.
            shortcut.icon_resource_id = -1;
            shortcut.type = SHORTCUT_TYPE_EMPTY;
            shortcut.item_uuid = Uuid{};
            socket->ui_changed = 1;
        }
    }
}

// Makes the neid's entity the player's body. The neid must be valid; the body gets
// ENTITY_FLAG_INTERACTIVE, and the socket becomes IS_STATE_PLAYING with its motion input reset and
// motion enabled.
int32_t InteractiveSocketAssignMonster( InteractiveSocket *socket, const neid_t *neid ) {
    M_ASSERT( NeidIsValid( neid ) );
    entity_t *entity = NeidToEcCore( neid );
    socket->monster_neid = *neid;
    entity->flags |= ENTITY_FLAG_INTERACTIVE;
    // What the body carries, holds or wears, however deep, is the player's.
    EntityRecursiveSetFlagForChildren2( entity, LINKS_INVENTORY, ENTITY_FLAG_IN_INVENTORY_OF_INTERACTIVE, 0 );
    socket->state = IS_STATE_PLAYING;
    socket->entity_moved = 0;
    // Commands typed before the body was the player's are not its commands.
    MArrayEmpty( &socket->command_queue );
    socket->motion_flags = 0;
    socket->pitch_delta = 0.0f;
    socket->yaw_delta = 0.0f;
    socket->motion_enabled = 1;
    // A walker stops what it was told to do before the player took it; any
    // other body keeps its motion, which its own simulation owns.
    if ( entity->flags & ENTITY_FLAG_ACTOR_WALK ) {
        entity->commands.motion = 0;
        entity->commands.e_delta_tilt = 0.0f;
        entity->commands.e_delta_turn = 0.0f;
        entity->commands.speed_mode = 0;
    }
    // A player who joins or comes back awake is not carried through someone
    // else's night at double speed.
    if ( server.world.fast_forward && entity->conscious ) {
        UpdateSleepFastForward();
    }
    return SUCCESS;
}

// The slot number of the socket in server.world.interactive_sockets, found by pointer subtraction:
// the socket at element 3 gives 3. A socket outside that array fails the assertion. The index also
// serves as the socket's bit in each chunk's simulated_interactive_sockets_mask.
int32_t InteractiveSocketGetIndex( const InteractiveSocket *socket ) {
    const int32_t index = (int32_t)( socket - server.world.interactive_sockets );
    M_ASSERT( index >= 0 && index < INTERACTIVE_SOCKET_QTY );
    return index;
}

// Gathers the chunks around a level-0 chunk from every active context that holds it: the
// neighbourhood starts all NULL, and each context fills in what its cells and border flags give.
// At least one playing socket must hold the chunk.
void ServerGetNeighbourhoodByUcid( const ucid_t *ucid, Chunk3d *neighbourhood[ CHUNK3D_NEIGHBOURHOOD ] ) {
    M_ASSERT( ucid->m == 0 );
    interactive_socket_lookup_t found[ INTERACTIVE_SOCKET_QTY ];
    const int32_t nb_found = FindInteractiveSocketsByUcid( ucid, found, true );
    M_ASSERT( nb_found != 0 );
    for ( int32_t i = 0; i < CHUNK3D_NEIGHBOURHOOD; i++ ) {
        neighbourhood[ i ] = NULL;
    }
    for ( int32_t i = 0; i < nb_found; i++ ) {
        ActiveContextFillNeighbourhood( found[ i ].socket->active_context_p->chunks, found[ i ].cell_index,
                                        neighbourhood, found[ i ].border_flags );
    }
}

// --- The active context that follows the player ------------------------------------

int32_t InteractiveSocketOrderPrefetch( InteractiveSocket *socket, const ucid_t *new_centre, uint64_t signature,
                                        int32_t mode ) {
    // Optionally moves the context's centre, then orders its chunks around that centre in the
    // given mode. With a body, the body must already stand in the centre chunk. The signature is
    // stored only after the order succeeds, so a failed order keeps the previous one.
    ActiveContext *context = socket->active_context_p;
    M_ASSERT( context );
    if ( new_centre != NULL ) {
        M_ASSERT( new_centre->m == 0 );
        context->center_ucid = *new_centre;
    }
    if ( NeidIsValid( &socket->monster_neid ) ) {
        M_ASSERT( UcidIsEqual( &socket->monster_neid.chunk->ucid, &context->center_ucid ) );
    }
    if ( ActiveContextOrderPrefetch( context->chunks, &context->center_ucid, signature,
                                     InteractiveSocketGetIndex( socket ), mode ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->prefetch_signature = signature;
    return SUCCESS;
}

// Whether another player's context has the chunk in one of its cells: its
// relations are that context's to keep online.
static bool HeldByAnotherContext( const InteractiveSocket *socket, const Chunk3d *chunk ) {
    // Contexts of other sockets are searched one by one; the cell lookup alone is not enough,
    // since the cell must also hold this very chunk pointer.
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        const InteractiveSocket *other = &server.world.interactive_sockets[ i ];
        const ActiveContext *context = other->active_context_p;
        // A centre whose m is not 0 means the context has no centre yet, so its cells hold nothing
        // worth keeping.
        if ( other == socket || context == NULL || context->center_ucid.m != 0 ) {
            continue;
        }
        const int32_t cell = ActiveContextCellIndex( context, &chunk->ucid );
        if ( cell >= 0 && context->chunks[ cell ] == chunk ) {
            return true;
        }
    }
    return false;
}

// Empties every cell of the socket's context. Each chunk loses this socket's bit from its
// simulated mask; a level-0 chunk that lies more than ACTIVE_CUBE_RADIUS from the new centre on
// any axis, and that no other context holds, has its links taken offline. A NULL new_centre counts
// every chunk as far. The centre itself is not changed here.
void InteractiveSocketClearOldActiveContext( InteractiveSocket *socket, const ucid_t *new_centre ) {
    ActiveContext *context = socket->active_context_p;
    if ( context == NULL ) {
        return;
    }
    if ( new_centre != NULL ) {
        M_ASSERT( new_centre->m == 0 );
    }
    const ucid_t *centre = &context->center_ucid;
    // Only a context with a real centre is checked: its middle cell, when filled, must be the
    // centre chunk.
    if ( centre->m == 0 ) {
        Chunk3d *middle = context->chunks[ ACTIVE_CENTRE_CELL ];
        M_ASSERT( middle == NULL || UcidIsEqual( &middle->ucid, centre ) );
    }
    const int32_t bit = 1 << InteractiveSocketGetIndex( socket );
    for ( int32_t i = 0; i < ACTIVE_CONTEXT_CELLS; i++ ) {
        Chunk3d *chunk = context->chunks[ i ];
        if ( chunk == NULL ) {
            continue;
        }
        // The bit goes from every chunk, near or far, since the cells are emptied below and this
        // context no longer simulates any of them.
        chunk->simulated_interactive_sockets_mask &= ~bit;
        if ( chunk->ucid.m == 0 ) {
            // A chunk stays online when it is within the radius on all three axes. Chunk cx 5 with
            // new centre cx 5 + ACTIVE_CUBE_RADIUS + 1 is far, whatever its y and z.
            const bool far = new_centre == NULL || abs( chunk->ucid.cx - new_centre->cx ) > ACTIVE_CUBE_RADIUS ||
                             abs( chunk->ucid.cy - new_centre->cy ) > ACTIVE_CUBE_RADIUS ||
                             abs( chunk->ucid.cz - new_centre->cz ) > ACTIVE_CUBE_RADIUS;
            // Another player's context keeps what it holds online.
            if ( far && !HeldByAnotherContext( socket, chunk ) ) {
                Chunk3dConvertLinksToOffline( chunk );
            }
        }
        context->chunks[ i ] = NULL;
    }
}

// Recentres the context on the chunk the neid is in. A jump of more than one chunk on any axis, a
// context with no centre yet, or force first runs an order-prefetch pass and commits it; a regular
// pass that may stall then follows every time. Each pass commits the saver's configuration at the
// current tick and wakes the saver.
int32_t InteractiveSocketMoveActiveContext( InteractiveSocket *socket, const neid_t *neid, bool force ) {
    World *world = &server.world;
    ActiveContext *context = socket->active_context_p;
    M_ASSERT( context );
    M_ASSERT( NeidIsValid( neid ) );
    const ucid_t new_centre = neid->chunk->ucid;
    M_ASSERT( new_centre.m == 0 );
    const ucid_t *old_centre = &context->center_ucid;
    // A context that never had a centre is as far as can be.
    const bool jumped = old_centre->m != 0 || abs( new_centre.cx - old_centre->cx ) > 1 ||
                        abs( new_centre.cy - old_centre->cy ) > 1 || abs( new_centre.cz - old_centre->cz ) > 1;
    // The old cells are emptied before any prefetch, so chunks that stay near are kept online and
    // then ordered again around the new centre.
    InteractiveSocketClearOldActiveContext( socket, &new_centre );
    const uint64_t signature = EntityPrefetchSignature( neid );
    if ( force || jumped ) {
        if ( InteractiveSocketOrderPrefetch( socket, &new_centre, signature, CHUNK_GET_MODE_ORDER_PREFETCH ) !=
                 SUCCESS ||
             GameSaverCommitConfiguration( world->tick ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        GameSaverWake();
    }
    if ( InteractiveSocketOrderPrefetch( socket, &new_centre, signature, CHUNK_GET_MODE_REGULAR_ALLOW_STALL ) !=
             SUCCESS ||
         GameSaverCommitConfiguration( world->tick ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GameSaverWake();
    return SUCCESS;
}

// --- Joining and spawning --------------------------------------------------------------

void InteractiveSocketDropUnsentWorld( InteractiveSocket *socket ) {
    // A message the layer refused waits in its sensor and would go first
    // once the player is back: the eye's chunk would open the next join
    // with a chunk placed around where the player stood before.
    for ( int32_t i = 0; socket->sensors != NULL && i < socket->nb_sensors; i++ ) {
        MArrayEmpty( &socket->sensors[ i ].dyndata );
        socket->sensors[ i ].data_status = SENSOR_EMPTY;
    }
    // What the vision gathered for a position message that never went: its
    // records and removals name slots of the lists the client had then.
    socket_vision_t *vision = &socket->vision;
    MArrayEmpty( &vision->is_visible_entities );
    vision->visible_entities_self_idx = -1;
    vision->nb_visible_entities = 0;
    MArrayEmpty( &vision->removed_chunks );
    // -1 in every coordinate, m included, marks no position; an m that is not 0 is what
    // HeldByAnotherContext treats as no centre.
    vision->gathered_ucid = { -1, -1, -1, -1 };
    vision->message_ucid = { -1, -1, -1, -1 };
    vision->target = { { 0, 0, 0, 0 }, -1, 0 };
    vision->target_in_reach = 0;
    MArrayEmpty( &socket->removed_entities[ NEID_LIST_VOLATILE ] );
    MArrayEmpty( &socket->removed_entities[ NEID_LIST_STABLE ] );
    // The old body's hand: the face it pointed at and what it held.
    socket->highlight_mode = 0;
    MArrayEmpty( &socket->highlighted_primitives );
    MArrayEmpty( &socket->virtual_entities );
}

void InteractiveSocketVisionStartAfresh( InteractiveSocket *socket ) {
    // What was gathered but never sent goes first; the rest resets the record of what was sent, so
    // the next vision pass starts with nothing counted as known to the client.
    InteractiveSocketDropUnsentWorld( socket );
    socket->vision.vision_last_sent_tick = 0;
    socket->vision.vision_last_sent_ucid = { -1, -1, -1, -1 };
    socket->vision.whole_pending = 0;
    socket->eye_centre_ucid = { -1, -1, -1, -1 };
    // Every cell at every eye level is flagged, so none of them counts as unchanged.
    for ( int32_t level = 0; level < IS_EYE_LEVELS; level++ ) {
        for ( int32_t cell = 0; cell < IS_EYE_CUBE_CELLS; cell++ ) {
            socket->eye_chunk_flags[ level ][ cell ] = 1;
        }
    }
}

// Finds the place on top of the ground for a human at x, z, writing the spawn ucid and offset.
// Only on success does the socket take the human type and drop what its vision had.
int32_t InteractiveSocketAssignOriginalSpawnPosition( InteractiveSocket *socket, int32_t x, int32_t z ) {
    if ( GetPositionOnTopGlobal( ENTITY_TYPE_HUMAN, 0, x, z, &socket->spawn_ucid, socket->spawn_offset ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->player_entity_type = ENTITY_TYPE_HUMAN;
    // A new player has seen nothing yet.
    InteractiveSocketVisionStartAfresh( socket );
    return SUCCESS;
}

bool InteractiveSocketFindSavedBody( const eid_t *eid, neid_t *out_neid ) {
    *out_neid = { NULL, -1, 0 };
    // Rejected before any lookup: no index, a centre above level 0, or a list number above
    // NEID_LIST_STABLE. Any list below it is read as the volatile list.
    if ( eid->entity_idx < 0 || eid->ucid.m != 0 || eid->list > NEID_LIST_STABLE ) {
        return false;
    }
    Chunk3d *chunk = ActiveDomainGetChunk3dByUcid( &eid->ucid );
    if ( chunk == NULL ) {
        return false;
    }
    // The index is checked against the chosen list's size, so an index from a file that no longer
    // fits this chunk gives false instead of reading past the end.
    const MArray *list =
        eid->list == NEID_LIST_STABLE ? &chunk->persistent.stable_entities : &chunk->persistent.volatile_entities;
    if ( eid->entity_idx >= MArraySize( list ) ) {
        return false;
    }
    const neid_t neid = { chunk, eid->entity_idx, eid->list };
    // The file names a place, not a body: whatever lies there must be able to
    // carry a player and carry no other.
    const entity_t *entity = NeidToEcCore( &neid );
    // A body already claimed by a socket, or flagged interactive, is refused even when it is
    // sentient, so one body never serves two players.
    if ( ! ( entity->flags & ENTITY_FLAG_SENTIENT ) || ( entity->flags & ENTITY_FLAG_INTERACTIVE ) ||
         FindInteractiveSocketByNeid( &neid ) != NULL ) {
        return false;
    }
    *out_neid = neid;
    return true;
}

// Steps 3 to 5 of the preparation around a level-0 centre: ordered, waited
// for, filled.
static int32_t PrepareActiveContextAround( InteractiveSocket *socket, const ucid_t *centre ) {
    // Two passes around the centre with signature 0: the first orders the prefetch and commits it,
    // then the saver is woken and waited for until idle, so the second pass in CHUNK_GET_MODE_GET
    // runs with the chunks already brought in.
    World *world = &server.world;
    if ( InteractiveSocketOrderPrefetch( socket, centre, 0, CHUNK_GET_MODE_ORDER_PREFETCH ) != SUCCESS ||
         GameSaverCommitConfiguration( world->tick ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    GameSaverWake();
    // After the commit the world's own load-or-generate list must be empty.
    M_ASSERT( MArrayIsEmpty( &world->ListOfChunksToLoadOrGenerate ) );
    GameSaverWake();
    GameSaverWaitIdle();
    if ( InteractiveSocketOrderPrefetch( socket, centre, 0, CHUNK_GET_MODE_GET ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// First join of the socket: there must be no body yet. The context is centred on the saved body's
// chunk when the socket carries one, else on the spawn. A body found there becomes monster_neid;
// when none is found, monster_neid stays invalid and the context is set up around the spawn
// instead.
int32_t InteractiveSocketPrepareActiveContextInitial( InteractiveSocket *socket ) {
    M_ASSERT( ! NeidIsValid( &socket->monster_neid ) );
    const bool has_body = socket->monster_eid.entity_idx != -1;
    const ucid_t centre = has_body ? socket->monster_eid.ucid : socket->spawn_ucid;
    if ( PrepareActiveContextAround( socket, &centre ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( ! has_body ) {
        return SUCCESS;
    }
    const eid_t saved = socket->monster_eid;
    // The saved place is read once: the index is cleared before the lookup, so a second call sees
    // no saved body.
    socket->monster_eid.entity_idx = -1;
    if ( InteractiveSocketFindSavedBody( &saved, &socket->monster_neid ) ) {
        return SUCCESS;
    }
    // The file named a body its chunk does not hold (a file from elsewhere,
    // or damaged): the player spawns anew, around its spawn.
    if ( server.log != NULL ) {
        LogPrintf( server.log,
                   "The saved body of player %d (chunk %d, %d, %d, index %d) is not in the world: it spawns anew.\n",
                   (int)InteractiveSocketGetIndex( socket ), (int)saved.ucid.cx, (int)saved.ucid.cy,
                   (int)saved.ucid.cz, (int)saved.entity_idx );
    }
    // When the saved body's chunk already was the spawn chunk, the context prepared above serves
    // as it is.
    if ( ! UcidIsEqual( &centre, &socket->spawn_ucid ) ) {
        InteractiveSocketClearOldActiveContext( socket, &socket->spawn_ucid );
        if ( PrepareActiveContextAround( socket, &socket->spawn_ucid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The player reads why it has no body; the game is saved and quit, which
// sends its client back to the main menu. 0/1.
static int32_t SpawnAbandon( InteractiveSocket *socket, const char *text ) {
    if ( InteractiveSocketConsoleLog2( socket, text ) != SUCCESS || ServerWorldSaveAndQuit() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The starting spells the player's new body knows.
static const char *const starting_spells = "data\\scripts\\sample-own.sigil";
static const char *const starting_spells_debug = "data\\scripts\\sample-own-debug.sigil";

// Puts a new body of player_entity_type near the spawn offset inside the spawn-centred context,
// then writes the starting spells into it. A body that cannot be placed, or whose spells fail to
// compile, leaves out_neid invalid; the player reads why, and the game is saved and quit. Only a
// body with its spells in place is returned.
int32_t InteractiveSocketSpawnPlayerAtSpawnLocation( InteractiveSocket *socket, neid_t *out_neid ) {
    ActiveContext *context = socket->active_context_p;
    *out_neid = { NULL, -1, 0 };
    M_ASSERT( socket->spawn_ucid.m == 0 );
    // The context must already be centred on the spawn, as
    // InteractiveSocketPrepareActiveContextInitial leaves it when there is no saved body.
    M_ASSERT( UcidIsEqual( &context->center_ucid, &socket->spawn_ucid ) );
    M_ASSERT( ! NeidIsValid( &socket->monster_neid ) );
    neid_t neid = { NULL, -1, 0 };
    int32_t result = SPAWN_RESULT_FAILED;
    if ( ActiveContextAddEntityMultiAttempt( socket->player_entity_type, context, socket->spawn_offset, 0.0f, &neid,
                                             &result ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // No room at the spawn (a file's spawn walled in, or the world built
    // over it): no body, and the player is told so.
    if ( result != SPAWN_RESULT_OK || ! NeidIsValid( &neid ) ) {
        if ( SpawnAbandon( socket, SERVER_COULD_NOT_PLACE_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Several attempts may have put the body in a neighbouring chunk; the context is then forced
    // onto that chunk, so the body stands in the centre chunk as InteractiveSocketOrderPrefetch
    // requires.
    if ( ! UcidIsEqual( &neid.chunk->ucid, &context->center_ucid ) &&
         InteractiveSocketMoveActiveContext( socket, &neid, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    M_ASSERT( NeidToEcCore( &neid )->flags & ENTITY_FLAG_SENTIENT );
    // The starting spells are data: ones that do not compile leave no body
    // behind, and the player reads the compiler's message.
    MString error;
    MStringInit( &error );
    int32_t appended = SUCCESS;
    // The second file only for a debug socket; a NULL entry is skipped.
    const char *const files[ 2 ] = { starting_spells, socket->debug ? starting_spells_debug : NULL };
    // The loop stops at the first failed call or the first compiler message, so the debug file is
    // not appended on top of a main file that did not compile.
    for ( int32_t i = 0; i < 2 && appended == SUCCESS && MStringIsEmpty( &error ); i++ ) {
        if ( files[ i ] == NULL ) {
            continue;
        }
        MString path;
        MStringInit( &path );
        appended = MStringCopyChars( &path, files[ i ] );
        if ( appended == SUCCESS ) {
            appended = EntityModifyAppendScript( &neid, &path, &error );
        }
        MStringDestroy( &path );
    }
    if ( appended == SUCCESS && ! MStringIsEmpty( &error ) ) {
        // error is not empty here, so len - 1 is a valid index; a message that already ends in a
        // newline is not given a second ending.
        if ( MStringText( &error )[ error.len - 1 ] != '\n' ) {
            appended = MStringAppendChars( &error, ".\n" );
        }
        if ( appended == SUCCESS ) {
            // The body goes before the game is saved and quit, so the saved world keeps no body
            // with half its spells.
            appended = ChunkRemoveEntity( &neid );
        }
        if ( appended == SUCCESS ) {
            appended = SpawnAbandon( socket, MStringText( &error ) );
        }
        MStringDestroy( &error );
        if ( appended != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    MStringDestroy( &error );
    if ( appended != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *out_neid = neid;
    return SUCCESS;
}

// Takes the first empty slot, gives it a blank HUD of IS_HUD_ELEMENT_QTY elements, and marks it
// connected for peer_id with no saved body. When every slot is taken, out_socket stays NULL and
// the call still succeeds, so callers must test the pointer.
int32_t OpenInteractiveSocket( int32_t peer_id, InteractiveSocket **out_socket ) {
    World *world = &server.world;
    *out_socket = NULL;
    for ( int32_t i = 0; i < INTERACTIVE_SOCKET_QTY; i++ ) {
        InteractiveSocket *socket = &world->interactive_sockets[ i ];
        if ( socket->state != IS_STATE_EMPTY ) {
            continue;
        }
        // The player's heads-up display, empty: the first update fills all of it.
        MArrayEmpty( &socket->hud_elements );
        for ( int32_t k = 0; k < IS_HUD_ELEMENT_QTY; k++ ) {
            // On a failed append the slot keeps IS_STATE_EMPTY and an emptied HUD, so the next
            // open can use it again.
            if ( MArrayAppendEmpty( &socket->hud_elements ) != SUCCESS ) {
                MArrayEmpty( &socket->hud_elements );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        socket->state = IS_STATE_CONNECTED;
        socket->peer_id = peer_id;
        socket->ui_changed = 1;
        socket->monster_eid = { { -1, -1, -1, -1 }, -1, 0 };
        *out_socket = socket;
        return SUCCESS;
    }
    return SUCCESS;
}

// --- The player's typed commands ---------------------------------------------------

int32_t InteractiveSocketSingleCommand( InteractiveSocket *socket, const neid_t *player, const MString *command ) {
    // Compiles one typed line into the body's parser and runs it as a thread that removes the
    // script when it returns. A line that does not compile, or that would push the parser past its
    // limits, is answered on the console and not run; these are successes, and only internal
    // failures return 1.
    entity_t *entity = NeidToEcCore( player );
    MString error;
    MStringInit( &error );
    // The compile's own working parser: only the entity's parser keeps code.
    parser_t scratch;
    parser_tInit( &scratch );
    parser_tCreate( &scratch );
    EntityScriptsConfigureParser( &scratch, socket->debug );
    int32_t entry = 0;
    // entry receives the address of the compiled script: it is what ParserRemoveSymbol takes back
    // out below, and what EntityStartThread starts.
    int32_t result = ParserAppendInteractive( EntityScriptsCommonParser(), &entity->parser, &scratch, command, &entry,
                                              &server.manifest, &error );
    parser_tDestroy( &scratch );
    // A compiler message with a success result is the player's mistake, not the server's.
    if ( result == SUCCESS && ! MStringIsEmpty( &error ) ) {
        // The line did not compile: the message is the player's answer.
        result = MStringAppendChars( &error, ".\n" );
        if ( result == SUCCESS ) {
            result = InteractiveSocketConsoleLog2( socket, MStringText( &error ) );
        }
        MStringDestroy( &error );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The limit is checked after the append, so the script is already in the parser and must be
    // removed again before the refusal.
    if ( result == SUCCESS && ! EntityParserWithinLimits( &entity->parser ) ) {
        // The one-shot script is taken out again, as its end would.
        MString problem;
        MStringInit( &problem );
        result = ParserRemoveSymbol( EntityScriptsCommonParser(), &entity->parser, ADDR_INDEX( entry ), &problem );
        MStringDestroy( &problem );
        if ( result == SUCCESS ) {
            result = MStringCopyChars( &error, ENTITY_PARSER_FULL ".\n" );
        }
        if ( result == SUCCESS ) {
            result = InteractiveSocketConsoleLog2( socket, MStringText( &error ) );
        }
        MStringDestroy( &error );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( result == SUCCESS ) {
        // The thread waits for the entity's next step, in the step's order.
        result = EntityStartThread( player, entry, ACTION_ON_RETURN_REMOVE_SCRIPT, -1, 0, &error, NULL );
    }
    // Text from starting the thread is also the player's to read, on the console.
    if ( result == SUCCESS && ! MStringIsEmpty( &error ) ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &error ) );
    }
    MStringDestroy( &error );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Adds the line to the socket's queue, up to INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX lines; a line
// beyond that is refused with a console notice, and the call still succeeds.
int32_t InteractiveSocketQueueCommand( InteractiveSocket *socket, const MString *command ) {
    if ( MArraySize( &socket->command_queue ) >= INTERACTIVE_SOCKET_COMMAND_QUEUE_MAX ) {
        if ( InteractiveSocketConsoleLog2( socket, INTERACTIVE_SOCKET_COMMAND_QUEUE_FULL_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The queue keeps a copy of its own.
    if ( MArrayAppend( &socket->command_queue, command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Stores the switch, then acts on the body when there is one: enabling clears its turn input and
// turn_is_speed, disabling stops its motion. Without a body only the switch changes.
int32_t InteractiveSocketSetMotionEnabled( InteractiveSocket *socket, bool enabled ) {
    socket->motion_enabled = enabled ? 1 : 0;
    if ( ! NeidIsValid( &socket->monster_neid ) ) {
        return SUCCESS;
    }
    entity_commands_t *commands = &NeidToEcCore( &socket->monster_neid )->commands;
    if ( enabled ) {
        commands->e_delta_turn = 0.0f;
        commands->turn_is_speed = 0;
    } else {
        commands->motion = 0;
    }
    return SUCCESS;
}

// --- The player's interface state ---------------------------------------------------

int32_t InteractiveSocketCreateAllInteractiveVariables( InteractiveSocket *socket ) {
    // Creates the four text variables with no text; they count toward IS_INTERACTIVE_VARIABLES_MAX
    // like any other.
    static const char *const names[] = { "open spell", "preview spell", "open discipline", "open skill" };
    for ( const char *name : names ) {
        if ( InteractiveSocketSetTextVariable( socket, name, NULL, NULL ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Sets a text variable. A name already present is always overwritten; a new name is refused once
// interactive_variable_count has reached IS_INTERACTIVE_VARIABLES_MAX, with
// IS_TOO_MANY_VARIABLES_TEXT in error, or silently when error is NULL. A refusal still returns 0;
// only internal failures return 1. The count is raised only for a new name that was stored.
int32_t InteractiveSocketSetTextVariable( InteractiveSocket *socket, const char *name, const MString *text,
                                          MString *error ) {
    MString key;
    MStringInit( &key );
    if ( MStringCopyChars( &key, name ) != SUCCESS ) {
        MStringDestroy( &key );
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Presence is tested before the set, so the count knows whether the set made a new entry.
    const bool present = MHashTableGet2( &socket->interactive_variables, &key, NULL, NULL, NULL ) != NULL;
    int32_t result = SUCCESS;
    if ( !present && socket->interactive_variable_count >= IS_INTERACTIVE_VARIABLES_MAX ) {
        if ( error != NULL ) {
            result = MStringCopyChars( error, IS_TOO_MANY_VARIABLES_TEXT );
        }
    } else {
        // Without an error text the setter replaces a value of the other kind.
        result = MVariantHashTableSetString( &socket->interactive_variables, &key, text, NULL );
        if ( result == SUCCESS && !present ) {
            socket->interactive_variable_count++;
        }
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The number twin of InteractiveSocketSetTextVariable: the same cap, the same silent refusal
// without error, and an existing name overwritten whatever its kind.
int32_t InteractiveSocketSetNumberVariable( InteractiveSocket *socket, const char *name, int32_t value,
                                            MString *error ) {
    MString key;
    MStringInit( &key );
    int32_t result = MStringCopyChars( &key, name );
    const bool present =
        result == SUCCESS && MHashTableGet2( &socket->interactive_variables, &key, NULL, NULL, NULL ) != NULL;
    if ( result == SUCCESS && !present && socket->interactive_variable_count >= IS_INTERACTIVE_VARIABLES_MAX ) {
        result = error != NULL ? MStringCopyChars( error, IS_TOO_MANY_VARIABLES_TEXT ) : SUCCESS;
    } else if ( result == SUCCESS ) {
        result = MVariantHashTableSetInt32( &socket->interactive_variables, &key, value, NULL );
        // Counts only a new name whose set succeeded; a replacement leaves the count as it was.
        socket->interactive_variable_count += result == SUCCESS && !present ? 1 : 0;
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes "'<name>': not found" or "'<name>': '<kind>' expected" into error.
static int32_t VariableRefusal( const MString *name, bool present, const char *kind, MString *error ) {
    // Overwrites error: a name that exists with the wrong kind reads "'name': 'number' expected",
    // one that does not exist reads "'name': not found".
    M_ASSERT( error != NULL );
    MStringQuoted quoted;
    const int32_t result = present ? MStringPrintf2( true, error, "'%s': '%s' expected", MStringQuote( name, &quoted ), kind )
                                   : MStringPrintf2( true, error, "'%s': not found", MStringQuote( name, &quoted ) );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// On a match the value is written; otherwise value is left as it was, error receives the refusal,
// and the call still returns 0, so callers must test error rather than the result.
int32_t InteractiveSocketGetNumberVariable( const InteractiveSocket *socket, const MString *name, int32_t *value,
                                            MString *error ) {
    const MVariant *present = (const MVariant *)MHashTableGet2( &socket->interactive_variables, name, NULL, NULL, NULL );
    if ( present != NULL && present->type == MTYPE_INT32 ) {
        *value = present->value.as_int32;
        return SUCCESS;
    }
    if ( VariableRefusal( name, present != NULL, "number", error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Copies the text of a text variable into value; a missing or non-text variable leaves value alone
// and puts the refusal in error, returning 0 as for numbers.
int32_t InteractiveSocketGetTextVariable( const InteractiveSocket *socket, const MString *name, MString *value,
                                          MString *error ) {
    const MVariant *present = (const MVariant *)MHashTableGet2( &socket->interactive_variables, name, NULL, NULL, NULL );
    const int32_t result = present != NULL && present->type == MTYPE_STRING
                               ? MStringCopy( value, &present->value.as_string )
                               : VariableRefusal( name, present != NULL, "text", error );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes into action a script line that sets the two menu-state numbers and updates the universal
// menu; a NULL action is a quiet success. The first print replaces the text and the second
// continues it. state_name is pasted as code, not quoted: with state name X and extra 3 the line
// reads: player set number( "spell editor menu state", X ); player set number( "extra menu state",
// 3 ); universal menu update;
int32_t InteractiveSocketGetSpellEditorMenuRefreshAction( MString *action, const char *state_name, int32_t extra ) {
    if ( action == NULL ) {
        return SUCCESS;
    }
    if ( MStringPrintf2( true, action, "player set number( \"spell editor menu state\", %s );", state_name ) !=
             SUCCESS ||
         MStringPrintf2( false, action, " player set number( \"extra menu state\", %d ); universal menu update;",
                         (int)extra ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Unlike the refresh action, appends to whatever action already holds; the text names open_spell
// as code, so the script it runs in must define it.
int32_t InteractiveSocketGetSpellEditorOpenSpellAction( MString *action ) {
    if ( action == NULL ) {
        return SUCCESS;
    }
    if ( MStringAppendChars( action, "player set text( \"open spell\", open_spell ); player set number( \"spell "
                                     "editor menu state\", IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT ); universal "
                                     "menu;" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads the named number variable as a handle of the player and resolves it. error must come in
// empty: any text found in it afterwards, whether the variable is missing, of the wrong kind, or
// names no entity, is the refusal, with out invalid; the handle is set from the variable only when
// it was read.
int32_t InteractiveSocketGetEntityFromHandle( InteractiveSocket *socket, const neid_t *player, const char *name,
                                              neid_t *out, int32_t *handle, MString *error ) {
    *out = { NULL, -1, 0 };
    *handle = -1;
    MString key;
    MStringInit( &key );
    int32_t value = -1;
    if ( MStringCopyChars( &key, name ) != SUCCESS ||
         MVariantHashTableGetInt32( &socket->interactive_variables, &key, &value, error ) != SUCCESS ) {
        MStringDestroy( &key );
        ERROR_PUSH_TRACE();
        return 1;
    }
    MStringDestroy( &key );
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    *handle = value;
    *out = EntityGetEntityFromHandle( player, value );
    // The handle was read but names no entity: handle keeps the number, out has a NULL chunk.
    if ( out->chunk == NULL && MStringCopyChars( error, "can't find the entity" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Resource id of DEFAULT_SPELL_ICON in the server manifest; a failed copy of the name also yields
// RESOURCE_ID_INVALID, which the assertion catches.
int32_t DefaultSpellIconResourceId( void ) {
    MString name;
    MStringInit( &name );
    const int32_t copied = MStringCopyChars( &name, DEFAULT_SPELL_ICON );
    const int32_t id = copied == SUCCESS ? ManifestGetResourceId( &server.manifest, &name ) : RESOURCE_ID_INVALID;
    MStringDestroy( &name );
    // The manifest we ship lists the icon; a manifest without it is ours broken.
    M_ASSERT( id != RESOURCE_ID_INVALID );
    return id;
}

// Keeps the item uuid as well as the name; only the type and icon say the slot is empty.
static void ShortcutEmpty( shortcut_t *shortcut ) {
    // An emptied slot keeps its name: the hotbar menu still shows what it held.
    shortcut->type = SHORTCUT_TYPE_EMPTY;
    shortcut->icon_resource_id = -1;
}

// Puts the item on hotbar slot slot, after emptying every item slot that already points at the
// same uuid, so an item sits in one slot at most. The slot takes the item's name, uuid and icon.
// slot must be within the hotbar.
int32_t InteractiveSocketShortcutDefineItem( InteractiveSocket *socket, int32_t slot, const neid_t *item ) {
    M_ASSERT( slot >= 0 && slot < HOTBAR_SHORTCUT_QTY );
    const entity_t *entity = NeidToEcCore( item );
    // Set before any change, so the interface is resent even when the name copy below fails.
    socket->ui_changed = 1;
    for ( shortcut_t &shortcut : socket->hotbar ) {
        if ( shortcut.type == SHORTCUT_TYPE_ITEM && UuidIsEqual( &shortcut.item_uuid, &entity->uuid ) ) {
            ShortcutEmpty( &shortcut );
        }
    }
    shortcut_t *target = &socket->hotbar[ slot ];
    if ( MStringCopyChars( &target->name, EntityGetName( entity ) ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->type = SHORTCUT_TYPE_ITEM;
    target->item_uuid = entity->uuid;
    target->icon_resource_id = EntityGetIconResourceId( entity );
    return SUCCESS;
}

// Puts a spell of the body on hotbar slot slot. found tells whether the body defines a function of
// that name, usable whether its first parameter type is 0; a spell that is not usable changes
// nothing and the call still succeeds. A usable spell first empties every spell slot with the same
// name.
int32_t InteractiveSocketShortcutDefineSpell( InteractiveSocket *socket, int32_t slot, const MString *name,
                                              bool *found, bool *usable ) {
    M_ASSERT( slot >= 0 && slot < HOTBAR_SHORTCUT_QTY );
    const entity_t *entity = NeidToEcCore( &socket->monster_neid );
    const symbol_t *spell = SymbolTableFindFunctionSymbol( &entity->parser.symbol_table, name );
    *found = spell != NULL;
    *usable = spell != NULL && spell->param_types[ 0 ] == 0;
    if ( !*usable ) {
        return SUCCESS;
    }
    socket->ui_changed = 1;
    for ( shortcut_t &shortcut : socket->hotbar ) {
        if ( shortcut.type == SHORTCUT_TYPE_SPELL && MStringIsEqual( &shortcut.name, name ) ) {
            ShortcutEmpty( &shortcut );
        }
    }
    shortcut_t *target = &socket->hotbar[ slot ];
    // The symbol's name is copied, not the caller's text: the hand trigger
    // later runs exactly a name the entity defines.
    if ( MStringCopy( &target->name, &spell->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->type = SHORTCUT_TYPE_SPELL;
    // A spell without its own icon shows the default spell icon.
    target->icon_resource_id =
        spell->icon_resource_id != RESOURCE_ID_INVALID ? spell->icon_resource_id : DefaultSpellIconResourceId();
    return SUCCESS;
}

// --- Menus the connection sends -------------------------------------------------------

int32_t InteractiveSocketSendOwnMenuAndEmpty( InteractiveSocket *socket, MString *error ) {
    // Sends the socket's own menu; on a failed send the menu is kept as it was.
    if ( InteractiveSocketSendMenu2( socket, &socket->own_menu, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Emptied only once sent: the next build's automatic ids start at 1000.
    MenuDefinitionEmpty( &socket->own_menu );
    return SUCCESS;
}

// The build proper; a problem for the player leaves its text in error and
// stops (the caller empties the menu).
static int32_t UniversalMenuBuild( InteractiveSocket *socket, void *host_context, const neid_t *player,
                                   menu_definition_t *menu, MString *error, uint8_t is_update ) {
    // Order of the build: resolve the examined entity, read and range-check the active tab, clear
    // the player's old menu handles, give the examined entity a fresh handle, then empty and build
    // the tree and send it. Each step that leaves text in error stops the build with success; the
    // tree may be left half built, which is why UniversalMenu2 empties it.
    neid_t examined = { NULL, -1, 0 };
    int32_t handle = -1;
    if ( InteractiveSocketGetEntityFromHandle( socket, player, "examined handle", &examined, &handle, error ) !=
         SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    int32_t tab = 0;
    MString key;
    MStringInit( &key );
    int32_t result = MStringCopyChars( &key, "active tab" );
    if ( result == SUCCESS ) {
        result = InteractiveSocketGetNumberVariable( socket, &key, &tab, error );
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // Any command can set the variable to any number: the menu knows four.
    if ( tab < TAB_INVENTORY || tab > TAB_SKILLS ) {
        if ( MStringPrintf2( true, error, UNKNOWN_TAB_TEXT, (int)tab ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // The previous build's handles go; the examined entity was resolved
    // before, so it gets a fresh handle even when the old one was the last use.
    VmMenuClearSentient( player );
    if ( InteractiveSocketSetExaminedHandle( socket, player, &examined, error, &handle ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    entity_t *examiner_record = NeidToEcCore( player );
    entity_t *examined_record = NeidToEcCore( &examined );
    M_ASSERT( examiner_record != NULL && "examiner" );
    M_ASSERT( examined_record != NULL && "examined" );

    // Whatever a spell left half built in the player's menu gives way.
    MenuDefinitionEmpty( menu );
    bool success = false;
    // The outer frame of the whole menu, pinned at its container's origin.
    result = MenuDefinitionStackStart( menu, CONTROL_STACK_FREE, UNIVERSAL_MENU_WIDTH, UNIVERSAL_MENU_HEIGHT, 0 );
    if ( result == SUCCESS ) {
        control_definition_t *frame = MenuDefinitionFindAndValidateCurrentContainer( menu, NULL );
        frame->x_ref = 0;
        frame->y_ref = 0;
        // The quick-launch part only when the player examines itself.
        if ( NeidIsSame( &examined, player ) ) {
            result = QuickLaunch( menu, socket );
        }
    }
    if ( result == SUCCESS ) {
        // The tab strip row, placed at 6, 116 inside the frame, with no spacing between tabs.
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, -1, -1, 0 );
    }
    if ( result == SUCCESS ) {
        control_definition_t *strip = MenuDefinitionFindAndValidateCurrentContainer( menu, NULL );
        strip->x_ref = 6;
        strip->y_ref = 116;
        MenuCurrentContainerSetSpacing( menu, NULL, 0, 0 );
        result = TabSelector( menu );
    }
    if ( result == SUCCESS ) {
        // The content row: menu background, a style chosen by the tab, and paddings of 45, 45, 40
        // and 40 around the tab's content.
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, -1, -1, 0 );
    }
    if ( result == SUCCESS ) {
        MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
        MenuDefinitionFindAndValidateCurrentContainer( menu, NULL )->style = UNIVERSAL_MENU_CONTENT_STYLE( tab );
        MenuCurrentContainerSetPadding( menu, NULL, 45, 45, 40, 40 );
        // Tabs other than inventory, health and dezav fall to the skills tab; the range check
        // above makes that TAB_SKILLS.
        switch ( tab ) {
            case TAB_INVENTORY: result = TabInventory( socket, host_context, player, menu, error ); break;
            case TAB_HEALTH:
                result = TabHealth( socket, examiner_record, examined_record, handle, menu, error );
                break;
            case TAB_DEZAV: result = TabDezav( socket, examiner_record, examined_record, handle, menu, error ); break;
            default: result = TabSkills( socket, examined_record, menu, error ); break;
        }
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( !MStringIsEmpty( error ) ) {
        return SUCCESS;
    }
    // The three stacks opened above are closed in turn; this is reached only when the tab left no
    // text in error.
    for ( int32_t i = 0; i < 3; i++ ) {
        MenuDefinitionStackEnd( menu, &success );
    }
    // is_update is stored on the finished tree before it is sent and emptied.
    menu->is_update = is_update;
    if ( InteractiveSocketSendOwnMenuAndEmpty( socket, error ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Entry point of the universal menu. An error already holding text means an earlier step failed:
// the menu is emptied and nothing is built. Any problem for the player leaves the menu emptied,
// with its text in error, or in the server log when error is NULL.
int32_t UniversalMenu2( InteractiveSocket *socket, void *host_context, const neid_t *player,
                        menu_definition_t *menu, MString *error, uint8_t is_update ) {
    // The build sends the socket's own menu; any other tree is our mistake.
    M_ASSERT( menu == &socket->own_menu );
    if ( error != NULL && !MStringIsEmpty( error ) ) {
        MenuDefinitionEmpty( menu );
        return SUCCESS;
    }
    // A caller without an error text still gets no menu on a problem; the
    // server log says why.
    MString scratch;
    MStringInit( &scratch );
    // With no error supplied, a local text catches the player's problem so the build can still
    // stop on it.
    MString *reported = error != NULL ? error : &scratch;
    const int32_t result = UniversalMenuBuild( socket, host_context, player, menu, reported, is_update );
    // A successful build that left text in error sent nothing; the tree it half built is emptied.
    if ( result == SUCCESS && !MStringIsEmpty( reported ) ) {
        MenuDefinitionEmpty( menu );
        if ( error == NULL && server.log != NULL ) {
            LogPrintf( server.log, "The universal menu was not built: %s.\n", MStringText( reported ) );
        }
    }
    MStringDestroy( &scratch );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Escape control and client-only entities ----------------------------------------

int32_t InteractiveSocketAppendVirtualEntity( InteractiveSocket *socket, int32_t kind, const ucid_t *ucid,
                                              const vec3_t *position, const angle_axis_t *orientation,
                                              int32_t entity_type, int32_t model_variant, int32_t display_flag ) {
    // Appends a client-only entity to the socket's list in the field order of virtual_entity_t;
    // its chunk must be at level 0.
    M_ASSERT( ucid->m == 0 );
    const virtual_entity_t entity = { kind, *ucid, *position, *orientation, entity_type, model_variant, display_flag };
    if ( MArrayAppend( &socket->virtual_entities, &entity ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Writes one record into out: seven 32-bit words at bytes 0 to 27, seven floats as their bit
// patterns at 28 to 55, and the display flag at 56 to 59, all little-endian. Both chunks must be
// at level 0.
void VirtualEntityWrite( const virtual_entity_t *entity, const ucid_t *spawn,
                         uint8_t out[ VIRTUAL_ENTITY_WIRE_SIZE ] ) {
    M_ASSERT( entity->ucid.m == 0 && spawn->m == 0 );
    const float floats[ 7 ] = { entity->position.x,         entity->position.y,         entity->position.z,
                                entity->orientation.angle, entity->orientation.axis.x, entity->orientation.axis.y,
                                entity->orientation.axis.z };
    // The chunk is written relative to the spawn chunk: an entity in chunk (12, 3, 7) with spawn
    // (10, 3, 9) gives 2, 0, -2. The seventh word is always 0.
    const int32_t words[ 7 ] = { entity->entity_type,
                                 entity->model_variant,
                                 entity->kind,
                                 (int32_t)entity->ucid.cx - spawn->cx,
                                 (int32_t)entity->ucid.cy - spawn->cy,
                                 (int32_t)entity->ucid.cz - spawn->cz,
                                 0 };
    for ( int32_t i = 0; i < 7; i++ ) {
        MArrayUint8StoreLE( out + 4 * i, (uint32_t)words[ i ], 4 );
        uint32_t bits = 0;
        memcpy( &bits, &floats[ i ], 4 );
        MArrayUint8StoreLE( out + 28 + 4 * i, bits, 4 );
    }
    MArrayUint8StoreLE( out + 56, (uint32_t)entity->display_flag, 4 );
}

// Appends the count, then the size of one record, then each record in list order, all relative to
// the socket's spawn chunk. A failed append leaves the bytes written so far.
int32_t InteractiveSocketSerializeVirtualEntities( const InteractiveSocket *socket, MArray *bytes ) {
    const MArray *entities = &socket->virtual_entities;
    const int32_t count = MArraySize( entities );
    int32_t result = MArrayUint8AppendInt32( bytes, count );
    if ( result == SUCCESS ) {
        result = MArrayUint8AppendInt32( bytes, VIRTUAL_ENTITY_WIRE_SIZE );
    }
    for ( int32_t i = 0; i < count && result == SUCCESS; i++ ) {
        uint8_t record[ VIRTUAL_ENTITY_WIRE_SIZE ];
        VirtualEntityWrite( &MARRAY_AT( entities, virtual_entity_t, i ), &socket->spawn_ucid, record );
        result = MArrayAppendMany( bytes, record, VIRTUAL_ENTITY_WIRE_SIZE );
    }
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Ends any placement: the hand, rotation and uuid are cleared first, so they are cleared even when
// queuing the end message fails.
int32_t ServerEscapeControl( InteractiveSocket *socket ) {
    socket->placement_hand = -1;
    socket->placement_rotation = -1;
    socket->placement_uuid = Uuid{};
    if ( ServerQueueSendTypeOnly( socket, SERVER_MESSAGE_ESCAPE_CONTROL_END ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// With a placement under way and a valid player, the placement continues only while the same hand
// still holds the item with placement_uuid; an empty hand or any other item ends it through
// ServerEscapeControl.
int32_t InteractiveSocketPlacementFollowsHand( InteractiveSocket *socket, const neid_t *player ) {
    if ( socket->placement_rotation == -1 || player == NULL || !NeidIsValid( player ) ) {
        return SUCCESS;
    }
    const neid_t held = EntityGetHeldInHand( NeidToEcCore( player ), socket->placement_hand );
    if ( NeidIsValid( &held ) && UuidIsEqual( &NeidToEcCore( &held )->uuid, &socket->placement_uuid ) ) {
        return SUCCESS;
    }
    if ( ServerEscapeControl( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// hand counts from 1, as the hand - 1 indexing shows. A spell prepared in that hand is forgotten
// as soon as the hand holds an item; nothing changes when the hand holds no spell or no item.
void InteractiveSocketHandSpellGivesWay( InteractiveSocket *socket, const entity_t *player, int32_t hand ) {
    MString *spell = &socket->hand_spell[ hand - 1 ];
    if ( MStringIsEmpty( spell ) ) {
        return;
    }
    const neid_t held = EntityGetHeldInHand( player, hand );
    if ( !NeidIsValid( &held ) ) {
        return;
    }
    MStringEmpty( spell );
    socket->hand_spell_icon[ hand - 1 ] = -1;
    socket->hand_changed[ hand - 1 ] = 1;
    socket->ui_changed = 1;
}

// Resets everything tied to the current body: placement, hand spells, custom actions, menus and
// handle references, and sets the examined handle to -1 when that variable exists. The hotbar
// itself stays; InteractiveSocketGameStartAfresh clears it as well.
int32_t InteractiveSocketBodyStartAfresh( InteractiveSocket *socket ) {
    // A placement of the old body's hand: the client leaves its escape
    // control with it.
    if ( socket->placement_rotation != -1 && InteractiveSocketIsConnected( socket ) ) {
        if ( ServerEscapeControl( socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    socket->placement_hand = -1;
    socket->placement_rotation = -1;
    socket->placement_uuid = Uuid{};
    memset( socket->press_filled_hand, 0, sizeof( socket->press_filled_hand ) );
    for ( int32_t i = 0; i < 2; i++ ) {
        MStringEmpty( &socket->hand_spell[ i ] );
        socket->hand_spell_icon[ i ] = -1;
        socket->hand_changed[ i ] = 1;
    }
    // ACTION_NONE here, while Init sets these two fields to 1.
    socket->custom_action_left = ACTION_NONE;
    socket->custom_action_right = ACTION_NONE;
    MArrayEmpty( &socket->action_options );
    socket->selected_shortcut = HOTBAR_NO_SELECTION;
    MenuDefinitionEmpty( &socket->menu );
    MenuDefinitionEmpty( &socket->own_menu );
    socket->menu_open = 0;
    // Each path entry holds a reference on a handle of the body that pushed
    // it: given back to that body, never to the next one.
    const bool has_body = NeidIsValid( &socket->monster_neid );
    for ( int32_t a = 0; a < IS_HANDLE_ARRAYS; a++ ) {
        MArray *ids = &socket->handle_ids[ a ];
        // Given back from the last entry to the first; without a body the arrays are only emptied,
        // since those references belonged to a body that is gone.
        for ( int32_t i = MArraySize( ids ) - 1; i >= 0 && has_body; i-- ) {
            EntityHandleReduceCount( &socket->monster_neid, MARRAY_AT( ids, int32_t, i ) );
        }
        MArrayEmpty( ids );
    }
    // The examined entity's handle is a number among the old body's handles;
    // the reference behind it is that body's own (its menu handles).
    MString key;
    MStringInit( &key );
    int32_t result = MStringCopyChars( &key, "examined handle" );
    // Only an existing variable is reset, so this creates no new variable and leaves the count
    // alone.
    if ( result == SUCCESS && MHashTableGet2( &socket->interactive_variables, &key, NULL, NULL, NULL ) != NULL ) {
        result = MVariantHashTableSetInt32( &socket->interactive_variables, &key, -1, NULL );
    }
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->ui_changed = 1;
    return SUCCESS;
}

// Everything a new game must forget: the body state first, then every hotbar slot, names included,
// and the list of hotbar item uuids.
int32_t InteractiveSocketGameStartAfresh( InteractiveSocket *socket ) {
    if ( InteractiveSocketBodyStartAfresh( socket ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( shortcut_t &shortcut : socket->hotbar ) {
        MStringEmpty( &shortcut.name );
        shortcut.icon_resource_id = -1;
        shortcut.type = SHORTCUT_TYPE_EMPTY;
        shortcut.item_uuid = Uuid{};
    }
    MArrayEmpty( &socket->hotbar_item_uuids );
    socket->selected_shortcut = HOTBAR_NO_SELECTION;
    socket->ui_changed = 1;
    return SUCCESS;
}

// Runs over every slot, empty ones too, and stops at the first failure, leaving the slots after it
// untouched.
int32_t InteractiveSocketsGameStartAfresh( void ) {
    for ( InteractiveSocket &socket : server.world.interactive_sockets ) {
        if ( InteractiveSocketGameStartAfresh( &socket ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// Maps 0 to 32768 onto 0 to 100 with rounding, except that only 0 gives 0 and only 32768 gives
// 100. 16384 gives (1638400 + 16384) >> 15 = 50. 100 rounds to 0 and is shown as 1; 32700 rounds
// to 100 and is shown as 99.
uint8_t PercentPerceptual( int32_t value ) {
    M_ASSERT( value >= 0 && value <= 32768 );
    const int64_t p = ( (int64_t)value * 100 + 16384 ) >> 15;
    if ( p == 0 ) {
        return value != 0 ? 1 : 0;
    }
    if ( p == 100 ) {
        return value == 32768 ? 100 : 99;
    }
    return (uint8_t)p;
}

// --- Spells renamed and removed ----------------------------------------------------

static bool SpellNameIs( const MString *held, const MString *name ) {
    // A NULL name matches only an empty held name; otherwise lengths and bytes must be equal.
    if ( name == NULL ) {
        return MStringIsEmpty( held );
    }
    return held->len == name->len && ( held->len == 0 || memcmp( MStringText( held ), MStringText( name ),
                                                                 (size_t)held->len ) == 0 );
}

// Index of the first spell slot holding this name, or -1 when there is none; item and empty slots
// never match.
int32_t HotbarFindSpell( const InteractiveSocket *socket, const MString *name ) {
    for ( int32_t i = 0; i < HOTBAR_SHORTCUT_QTY; i++ ) {
        const shortcut_t *shortcut = &socket->hotbar[ i ];
        if ( shortcut->type == SHORTCUT_TYPE_SPELL && SpellNameIs( &shortcut->name, name ) ) {
            return i;
        }
    }
    return -1;
}

// Renames only the first spell slot found with old_name; a NULL new_name empties that slot's name.
// No slot with the name is a quiet success.
int32_t HotbarRenameSpell( InteractiveSocket *socket, const MString *old_name, const MString *new_name ) {
    const int32_t slot = HotbarFindSpell( socket, old_name );
    if ( slot < 0 ) {
        return SUCCESS;
    }
    MString *held = &socket->hotbar[ slot ].name;
    const int32_t result = new_name != NULL ? MStringCopy( held, new_name ) : ( MStringEmpty( held ), SUCCESS );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    socket->ui_changed = 1;
    return SUCCESS;
}

// Renames the spell in each hand that holds old_name; a NULL new_name clears the spell's name and
// leaves its icon as it was.
int32_t HandbarRenameSpell( InteractiveSocket *socket, const MString *old_name, const MString *new_name ) {
    for ( MString &held : socket->hand_spell ) {
        if ( MStringIsEmpty( &held ) || !SpellNameIs( &held, old_name ) ) {
            continue;
        }
        if ( new_name == NULL ) {
            MStringEmpty( &held );
        } else if ( MStringCopy( &held, new_name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        socket->ui_changed = 1;
    }
    return SUCCESS;
}

// Forgets the spell in each hand that holds it, icon included.
void HandbarForgetSpell( InteractiveSocket *socket, const MString *name ) {
    for ( int32_t hand = 0; hand < 2; hand++ ) {
        if ( !MStringIsEmpty( &socket->hand_spell[ hand ] ) && SpellNameIs( &socket->hand_spell[ hand ], name ) ) {
            MStringEmpty( &socket->hand_spell[ hand ] );
            socket->hand_spell_icon[ hand ] = -1;
            socket->ui_changed = 1;
        }
    }
}

// --- Shortcuts --------------------------------------------------------------------

void shortcut_tInit( shortcut_t *shortcut ) {
    // Zeroes every byte, then inits the name, so the name never keeps what memset wrote.
    M_ASSERT( shortcut != NULL );
    memset( shortcut, 0, sizeof( *shortcut ) );
    MStringInit( &shortcut->name );
}

// An empty slot: no icon, type SHORTCUT_TYPE_EMPTY, the zero uuid left by Init.
int32_t shortcut_tCreate( shortcut_t *shortcut ) {
    M_ASSERT( shortcut != NULL );
    shortcut->icon_resource_id = -1;
    shortcut->type = SHORTCUT_TYPE_EMPTY;
    return SUCCESS;
}

void shortcut_tDestroy( shortcut_t *shortcut ) {
    M_ASSERT( shortcut != NULL );
    MStringDestroy( &shortcut->name );
}

// Wire layout: the name, then the icon id and the type as 32-bit values, then the four 32-bit uuid
// words in order; a failure stops at the first part that could not be appended.
int32_t shortcut_tSerialize( const shortcut_t *shortcut, MArray *bytes ) {
    M_ASSERT( shortcut != NULL && bytes != NULL );
    if ( MStringSerialize( &shortcut->name, bytes ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, shortcut->icon_resource_id ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, shortcut->type ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, shortcut->item_uuid.w0 ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, shortcut->item_uuid.w1 ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, shortcut->item_uuid.w2 ) != SUCCESS ||
         MArrayUint8AppendUint32( bytes, shortcut->item_uuid.w3 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Reads the layout shortcut_tSerialize writes. Short data is not an error: valid turns false and
// the call still returns 0; 1 comes only from a failed read of the name. Parts read before the
// short one stay written into shortcut.
int32_t shortcut_tDeserialize( shortcut_t *shortcut, const MArray *bytes, int32_t *cursor, bool *valid ) {
    M_ASSERT( shortcut != NULL && bytes != NULL && cursor != NULL && valid != NULL );
    if ( MArrayUint8ReadStringField( bytes, cursor, valid, &shortcut->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Each part only while the ones before it were whole: the read stops at
    // the first short part.
    if ( *valid ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &shortcut->icon_resource_id );
    }
    if ( *valid ) {
        MArrayUint8ReadInt32( bytes, cursor, valid, &shortcut->type );
    }
    if ( *valid ) {
        // The uuid is one part: all 16 bytes or none of them.
        if ( (int64_t)MArraySize( bytes ) - *cursor < 16 ) {
            *valid = false;
        } else {
            MArrayUint8ReadUint32( bytes, cursor, valid, &shortcut->item_uuid.w0 );
            MArrayUint8ReadUint32( bytes, cursor, valid, &shortcut->item_uuid.w1 );
            MArrayUint8ReadUint32( bytes, cursor, valid, &shortcut->item_uuid.w2 );
            MArrayUint8ReadUint32( bytes, cursor, valid, &shortcut->item_uuid.w3 );
        }
    }
    return SUCCESS;
}

// Copying a shortcut onto itself returns at once; otherwise the name is copied first, and a failed
// copy leaves the other fields of target as they were.
int32_t shortcut_tCopy( shortcut_t *target, const shortcut_t *source ) {
    M_ASSERT( target != NULL && source != NULL );
    if ( target == source ) {
        return SUCCESS;
    }
    if ( MStringCopy( &target->name, &source->name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    target->icon_resource_id = source->icon_resource_id;
    target->type = source->type;
    target->item_uuid = source->item_uuid;
    return SUCCESS;
}

void shortcut_tDump( const shortcut_t *shortcut, int32_t indentation, FILE *file ) {
    M_ASSERT( shortcut != NULL && file != NULL );
    fprintf( file, "%*s: ", (int)indentation, "name" );
    MStringDump( &shortcut->name, indentation + 4, file );
    for ( const char *label : { "icon_resource_id", "type", "item_uuid" } ) {
        fprintf( file, "%*s: ", (int)indentation, label );
    }
    fflush( file );
}

// The same pointer, both NULL included, is equal; one NULL against a shortcut is not. Otherwise
// every field must match.
bool shortcut_tIsEqual( const shortcut_t *a, const shortcut_t *b ) {
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    return MStringIsEqual( &a->name, &b->name ) && a->icon_resource_id == b->icon_resource_id &&
           a->type == b->type && UuidIsEqual( &a->item_uuid, &b->item_uuid );
}

// The struct's size with the embedded MString counted through MStringMemorySize instead of by its
// bare size.
int32_t shortcut_tMemorySize( const shortcut_t *shortcut ) {
    M_ASSERT( shortcut != NULL );
    return (int32_t)sizeof( shortcut_t ) + MStringMemorySize( &shortcut->name ) - (int32_t)sizeof( MString );
}

// Adapters from the untyped element pointers of ClassMethods to the shortcut_t functions, each
// forwarding its arguments and result as they are.
static void ShortcutInitSlot( void *element ) { shortcut_tInit( (shortcut_t *)element ); }
static int32_t ShortcutCreateSlot( void *element ) { return shortcut_tCreate( (shortcut_t *)element ); }
static void ShortcutDestroySlot( void *element ) { shortcut_tDestroy( (shortcut_t *)element ); }
static int32_t ShortcutSerializeSlot( const void *element, MArray *bytes ) {
    return shortcut_tSerialize( (const shortcut_t *)element, bytes );
}
static int32_t ShortcutDeserializeSlot( void *element, const MArray *bytes, int32_t *cursor, bool *valid ) {
    return shortcut_tDeserialize( (shortcut_t *)element, bytes, cursor, valid );
}
static int32_t ShortcutCopySlot( void *target, const void *source ) {
    return shortcut_tCopy( (shortcut_t *)target, (const shortcut_t *)source );
}
static void ShortcutDumpSlot( const void *element, int32_t indentation, FILE *file ) {
    shortcut_tDump( (const shortcut_t *)element, indentation, file );
}
static bool ShortcutIsEqualSlot( const void *a, const void *b ) {
    return shortcut_tIsEqual( (const shortcut_t *)a, (const shortcut_t *)b );
}
static int32_t ShortcutMemorySizeSlot( const void *element ) {
    return shortcut_tMemorySize( (const shortcut_t *)element );
}

// The entries must stay in the slot order of ClassMethods: init, create, destroy, serialize,
// deserialize, copy, dump, equality, memory size.
const ClassMethods shortcut_t_class_methods = {
    ShortcutInitSlot,  ShortcutCreateSlot, ShortcutDestroySlot,  ShortcutSerializeSlot,  ShortcutDeserializeSlot,
    ShortcutCopySlot,  ShortcutDumpSlot,   ShortcutIsEqualSlot,  ShortcutMemorySizeSlot,
};

// --- Hotbar selection -------------------------------------------------------------

void HotbarAdjustShortcutSelection( InteractiveSocket *socket, const entity_t *player ) {
    // Chooses the hotbar slot to show as selected from the main hand: a spell prepared there
    // selects its spell slot, or -1 when it is not on the hotbar; otherwise an item there selects
    // the first item slot with its uuid, or HOTBAR_NO_SELECTION. An empty hand keeps the selection
    // as it was.
    const int32_t hand = EntityGetMainHand( player );
    const MString *spell = &socket->hand_spell[ hand - 1 ];
    const neid_t held = EntityGetHeldInHand( player, hand );
    int32_t selection = socket->selected_shortcut;
    // A hand that holds a spell holds nothing else (preparing a spell frees
    // the hand, taking an item clears its spell); an item that came into the
    // hand some other way wins over the spell.
    InteractiveSocketHandSpellGivesWay( socket, player, hand );
    // spell points into the socket, so it already reads the text as
    // InteractiveSocketHandSpellGivesWay left it.
    if ( !MStringIsEmpty( spell ) ) {
        selection = HotbarFindSpell( socket, spell );
    } else if ( NeidIsValid( &held ) ) {
        const Uuid *uuid = &NeidToEcCore( &held )->uuid;
        selection = HOTBAR_NO_SELECTION;
        for ( int32_t i = 0; i < HOTBAR_SHORTCUT_QTY; i++ ) {
            const shortcut_t *shortcut = &socket->hotbar[ i ];
            if ( shortcut->type == SHORTCUT_TYPE_ITEM && UuidIsEqual( &shortcut->item_uuid, uuid ) ) {
                selection = i;
                break;
            }
        }
    }
    // The interface is marked changed only when the selection really moved.
    if ( selection != socket->selected_shortcut ) {
        socket->selected_shortcut = selection;
        socket->ui_changed = 1;
    }
}
