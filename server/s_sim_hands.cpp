#include "s_sim_hands.h"

#include <cmath>
#include <cstring>


#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_static.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_send_queue.h"
#include "s_eyeline.h"
#include "s_entity_server_model.h"
#include "s_sim_sleep.h"
#include "s_vision.h"
#include "s_vm_hud.h"
#include "s_vm_item_handling.h"

static const error_module_t error_module[] = { "server\\s_sim_hands.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

int32_t EntityGetMainHand( const entity_t *entity ) {
    return ( entity->flags & ENTITY_FLAG_RIGHT_HANDED ) ? HAND_RIGHT : HAND_LEFT;
}

static int32_t OtherHand( int32_t hand ) { return hand == HAND_LEFT ? HAND_RIGHT : HAND_LEFT; }

// The index in child_links of the entity's hold link of the hand, -1 when none.
static int32_t HoldLinkIndex( const entity_t *entity, int32_t hand ) {
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type == LINK_HOLD && link->extra == hand ) {
            return i;
        }
    }
    return -1;
}

neid_t EntityGetHeldInHand( const entity_t *entity, int32_t hand ) {
    const int32_t i = HoldLinkIndex( entity, hand );
    if ( i < 0 ) {
        return neid_t{ NULL, -1, 0 };
    }
    return MultilinkGetNeid( &MARRAY_AT( &entity->child_links, entity_link_t, i ).multilink );
}

// --- Hand actions -----------------------------------------------------------------------------

int32_t InteractiveSocketSetHighlightedPrimitiveIfFirst( InteractiveSocket *socket, const EyelineResult *target,
                                                         int32_t kind ) {
    Chunk3d *chunk = target->terrain_closest.chunk;
    if ( chunk == NULL || kind == HIGHLIGHT_NONE || MArraySize( &socket->highlighted_primitives ) != 0 ) {
        return SUCCESS;
    }
    M_ASSERT( UcidIsInWorld( &server.world, &chunk->ucid ) );  // UcidIsValid( primitive_ucid )
    highlighted_primitive_t face;
    memset( (void *)&face, 0, sizeof( face ) );
    face.is_quad = target->terrain_face_is_quad;
    for ( int32_t k = 0; k < 4; k++ ) {
        face.points[ k ][ 0 ] = target->terrain_face[ k ].x;
        face.points[ k ][ 1 ] = target->terrain_face[ k ].y;
        face.points[ k ][ 2 ] = target->terrain_face[ k ].z;
    }
    if ( MArrayAppend( &socket->highlighted_primitives, &face ) != SUCCESS ) {
        return Fail( "InteractiveSocketSetHighlightedPrimitiveIfFirst" );
    }
    socket->highlight_mode = kind;
    socket->highlighted_primitive_ucid = chunk->ucid;
    return SUCCESS;
}

// The group of a model's group tree that is the n-th in depth-first order
// (the root is 0), NULL when the tree has fewer.
static const triangle_group_t *GroupInDepthFirstOrder( const triangle_group_t *group, int32_t *n ) {
    if ( *n == 0 ) {
        return group;
    }
    for ( int32_t i = 0; i < MArraySize( &group->children_groups ); i++ ) {
        ( *n )--;
        const triangle_group_t *found =
            GroupInDepthFirstOrder( &MARRAY_AT( &group->children_groups, triangle_group_t, i ), n );
        if ( found != NULL ) {
            return found;
        }
    }
    return NULL;
}

// The pose value a model's control index names: 0 .. 5 the walk state from
// its second value on, 7 the head tilt; any other reads 0.
static float PoseValue( const entity_t *entity, int32_t control ) {
    if ( control >= 0 && control <= 5 ) {
        return entity->walk_state[ control + 1 ];
    }
    return control == 7 ? entity->head_tilt : 0.0f;
}

int32_t InteractiveSocketAppendHeldPreview( InteractiveSocket *socket, const neid_t *player, const neid_t *held,
                                            int32_t hand ) {
    const entity_t *entity = NeidToEcCore( player );
    const entity_t *item = NeidToEcCore( held );
    // Model files are data: a body without a holding point for the hand
    // shows nothing in it.
    const model_subtype_t *model = ServerModelsGetSubtype( entity->type, entity->model_variant );
    const triangle_group_t *holding = NULL;
    if ( MArraySize( &model->holding_groups ) >= hand ) {
        int32_t n = MARRAY_AT( &model->holding_groups, int32_t, hand - 1 );
        holding = n >= 0 ? GroupInDepthFirstOrder( &model->root_group, &n ) : NULL;
    }
    if ( holding == NULL ) {
        if ( server.log != NULL ) {
            LogPrintf( server.log, "the model of entity type %d has no holding point for hand %d\n", (int)entity->type,
                       (int)hand );
        }
        return SUCCESS;
    }
    const double radians = (double)entity->head_tilt * 3.141592653589793 / 180.0;
    const float s = (float)sin( radians );
    const float c = (float)cos( radians );
    const float b = -0.8f - EntityStaticGetBounds( item->type, item->model_variant, 0 )->min_z;
    const vec3_t local = { entity->eye[ 0 ] + ( hand == HAND_LEFT ? -0.55f : 0.55f ),
                           entity->eye[ 1 ] + ( -0.3f * c - b * s ), entity->eye[ 2 ] + ( b * c - 0.3f * s ) };
    const angle_axis_t orientation = { entity->orientation[ 0 ],
                                       { entity->orientation[ 1 ], entity->orientation[ 2 ], entity->orientation[ 3 ] } };
    vec3_t turned;
    Vec3RotateByAngleAxis( &orientation, &local, &turned );
    const vec3_t position = { entity->position[ 0 ] + turned.x, entity->position[ 1 ] + turned.y,
                              entity->position[ 2 ] + turned.z };
    const angle_axis_t tilt = { entity->head_tilt, { 1.0f, 0.0f, 0.0f } };
    const angle_axis_t grip = {
        holding->rotation_control_index >= 0 ? PoseValue( entity, holding->rotation_control_index ) : 0.0f,
        { holding->rot_axis_x, holding->rot_axis_y, holding->rot_axis_z } };
    angle_axis_t rotation;
    AngleAxisCompose( &orientation, &tilt, &rotation );
    AngleAxisCompose( &rotation, &grip, &rotation );
    return InteractiveSocketAppendVirtualEntity( socket, VIRTUAL_ENTITY_HELD, &player->chunk->ucid, &position,
                                                 &rotation, item->type, item->model_variant, item->icon_variant ) ==
                   SUCCESS
               ? SUCCESS
               : Fail( "InteractiveSocketAppendHeldPreview" );
}

int32_t doAction( MString *error_message, simulation_thread_t *context, const neid_t *player,
                  const EyelineResult *target, int32_t trigger, MString *description, int32_t *icon,
                  InteractiveSocket *socket, uint8_t *preview_flag ) {
    const bool perform = error_message != NULL;
    if ( perform ) {
        M_ASSERT( ! description );
    } else {
        M_ASSERT( description );
    }
    entity_t *entity = NeidToEcCore( player );
    // The item being put down may have left the hand since the last look.
    if ( socket != NULL && InteractiveSocketPlacementFollowsHand( socket, player ) != SUCCESS ) {
        return Fail( "doAction" );
    }
    int32_t hand = 0;
    switch ( trigger ) {
        case ACTION_TRIGGER_PRIMARY:
        case ACTION_TRIGGER_SECONDARY:
            hand = EntityGetMainHand( entity );
            break;
        case ACTION_TRIGGER_TERTIARY:
            hand = OtherHand( EntityGetMainHand( entity ) );
            break;
        default:
            M_ASSERT( !"unexpected enum value for action_trigger" );
    }
    uint16_t *busy = &entity->hand_busy_ticks[ hand - 1 ];
    if ( perform ) {
        if ( *busy != 0 ) {
            return SUCCESS;
        }
        // The menus the player sees are sent from the socket's own menu,
        // which the send empties: whether one is open is the send's mark.
        if ( trigger == ACTION_TRIGGER_SECONDARY && socket != NULL &&
             ( socket->menu_open != 0 || !MenuDefinitionIsEmpty( &socket->menu ) ) ) {
            return SUCCESS;
        }
        if ( trigger != ACTION_TRIGGER_SECONDARY ) {
            *busy = HAND_BUSY_TICKS;
        }
    } else {
        MStringEmpty( description );
        *icon = -1;
    }
    const neid_t held = EntityGetHeldInHand( entity, hand );
    neid_t front = { NULL, -1, 0 };
    if ( target != NULL ) {
        const eyeline_entity_hit_t *hit = EyelineResultGetHit( target );
        if ( !EyelineHitIsEmpty( hit ) ) {
            front = hit->neid;
        }
    }
    int32_t result = SUCCESS;
    if ( trigger == ACTION_TRIGGER_SECONDARY ) {
        // Performing opens the context menu of the hand's actions.
        if ( perform ) {
            if ( socket != NULL &&
                 InteractiveSocketBuildAndSendContextMenu( socket, player, context, target ) != SUCCESS ) {
                return Fail( "doAction" );
            }
            return SUCCESS;
        }
        const neid_t *named = NeidIsValid( &held ) ? &held : NeidIsValid( &front ) ? &front : NULL;
        if ( named != NULL ) {
            result = MStringAppendChars( description, EntityGetName( NeidToEcCore( named ) ) );
            *icon = EntityGetIconResourceId( NeidToEcCore( named ) );
        }
        if ( result == SUCCESS && !MStringIsEmpty( description ) ) {
            result = MStringAppendChars( description, ": " );
        }
        if ( result == SUCCESS ) {
            result = MStringAppendChars( description, HANDS_MORE_ACTIONS_TEXT );
        }
        return result == SUCCESS ? SUCCESS : Fail( "doAction" );
    }
    // A hand that holds an item casts no spell, whoever put the item there.
    if ( socket != NULL ) {
        InteractiveSocketHandSpellGivesWay( socket, entity, hand );
    }
    const MString *spell = socket != NULL ? &socket->hand_spell[ hand - 1 ] : NULL;
    if ( spell != NULL && !MStringIsEmpty( spell ) ) {
        if ( perform ) {
            result = InteractiveSocketSingleCommand( socket, player, spell );
        } else {
            *icon = socket->hand_spell_icon[ hand - 1 ];
            result = MStringAppend( description, spell );
            if ( result == SUCCESS && *busy != 0 ) {
                result = MStringAppendChars( description, "..." );
            }
        }
        return result == SUCCESS ? SUCCESS : Fail( "doAction" );
    }
    // The best of the offered actions, unless the hand keeps a main action
    // of its own and is not placing.
    int32_t action = ACTION_NONE;
    int32_t status = ACTION_AVAILABILITY_NONE;
    if ( socket != NULL ) {
        int32_t best = -1;
        if ( EntitySetActionList( player, &held, hand, target, socket, context, &best ) != SUCCESS ) {
            return Fail( "doAction" );
        }
        if ( best >= 0 ) {
            const action_option_t *option = &MARRAY_AT( &socket->action_options, action_option_t, best );
            action = option->action;
            status = option->availability;
        }
        const int32_t custom = hand == HAND_LEFT ? socket->custom_action_left : socket->custom_action_right;
        const bool placing = socket->placement_rotation != -1 && socket->placement_hand == hand;
        if ( custom != ACTION_NONE && !placing ) {
            action = custom;
        }
    }
    if ( perform ) {
        return ActionDispatch( action, socket, context, error_message, NULL, NULL, NULL, player, &held, target, hand,
                               0 ) == SUCCESS
                   ? SUCCESS
                   : Fail( "doAction" );
    }
    // The block a dig or a place would change is outlined; of the hands
    // described in one pass only the first one marks it.
    if ( socket != NULL && ( action == ACTION_DIG || action == ACTION_PLACE ) && target != NULL ) {
        const int32_t kind = status == ACTION_AVAILABILITY_NONE      ? HIGHLIGHT_NONE
                             : status == ACTION_AVAILABILITY_BLOCKED ? HIGHLIGHT_OUT_OF_REACH
                                                                     : HIGHLIGHT_IN_REACH;
        if ( InteractiveSocketSetHighlightedPrimitiveIfFirst( socket, target, kind ) != SUCCESS ) {
            return Fail( "doAction" );
        }
    }
    // Describing: the handler's own answer decides the brackets. The flag
    // stays set for the rest of the pass once a handler showed its preview.
    uint8_t local_flag = 0;
    uint8_t *flag = preview_flag != NULL ? preview_flag : &local_flag;
    const uint8_t saved = *flag;
    MString name;
    MStringInit( &name );
    int32_t availability = ACTION_AVAILABILITY_NONE;
    result = ActionDispatch( action, socket, context, NULL, &name, flag, &availability, player, &held, target, hand,
                             0 );
    const uint8_t handler_flag = *flag;
    if ( saved == 1 ) {
        *flag = 1;
    }
    if ( result == SUCCESS ) {
        const int32_t flags = MARRAY_AT( &entity_static.action_descriptors, action_descriptor_t, action - 1 ).flags;
        const neid_t *named = NULL;
        if ( ( flags & ACTION_FLAG_HELD_ENTITIES ) && NeidIsValid( &held ) ) {
            named = &held;
        } else if ( ( flags & ( ACTION_FLAG_DIRECT_ENTITIES | ACTION_FLAG_DIRECT_ENTITIES_OPTIONAL ) ) &&
                    NeidIsValid( &front ) ) {
            named = &front;
        }
        if ( named != NULL ) {
            result = MStringAppendChars( description, EntityGetName( NeidToEcCore( named ) ) );
            *icon = EntityGetIconResourceId( NeidToEcCore( named ) );
        }
        if ( result == SUCCESS && !MStringIsEmpty( description ) ) {
            result = MStringAppendChars( description, ": " );
        }
        if ( result == SUCCESS ) {
            result = MStringAppend( description, &name );
        }
    }
    if ( result == SUCCESS ) {
        if ( availability == ACTION_AVAILABILITY_NONE || availability == ACTION_AVAILABILITY_BLOCKED ) {
            result = MStringPrintf2( true, description, "(%s)", MStringText( description ) );
        } else if ( availability == ACTION_AVAILABILITY_UNKNOWN ) {
            result = MStringAppendChars( description, "(?)" );
        }
    }
    if ( result == SUCCESS && *busy != 0 ) {
        result = MStringAppendChars( description, "..." );
    }
    MStringDestroy( &name );
    // What the hand holds is drawn in it, unless the action shows its own
    // preview of it.
    if ( result == SUCCESS && socket != NULL && NeidIsValid( &held ) && handler_flag == 0 ) {
        result = InteractiveSocketAppendHeldPreview( socket, player, &held, hand );
    }
    return result == SUCCESS ? SUCCESS : Fail( "doAction" );
}

// The first character after any spaces becomes a capital when it is a to z.
static void CapitaliseFirst( MString *text ) {
    char *c = (char *)MStringText( text );
    while ( *c == ' ' ) {
        c++;
    }
    if ( *c >= 'a' && *c <= 'z' ) {
        *c = (char)( *c - 'a' + 'A' );
    }
}

int32_t InteractiveSocketUserAction( InteractiveSocket *socket, const neid_t *neid, simulation_thread_t *context ) {
    entity_t *entity = NeidToEcCore( neid );
    const int32_t triggers = entity->commands.motion & HAND_TRIGGERS;
    static const int32_t bits[ 3 ] = { HAND_TRIGGER_PRIMARY, HAND_TRIGGER_SECONDARY, HAND_TRIGGER_TERTIARY };
    // A button let go ends its press.
    for ( int32_t trigger = 0; trigger < 3; trigger++ ) {
        if ( !( triggers & bits[ trigger ] ) ) {
            socket->press_filled_hand[ trigger ] = 0;
        }
    }
    if ( triggers == 0 ) {
        return SUCCESS;
    }
    // A sleeper is told it cannot act; a click while falling asleep wakes the
    // player up instead of acting, and costs the hand its time.
    bool answered_by_sleep = false;
    if ( EntitySleepHandTriggers( socket, neid, triggers, &answered_by_sleep ) != SUCCESS ) {
        return Fail( "InteractiveSocketUserAction" );
    }
    if ( answered_by_sleep ) {
        return SUCCESS;
    }
    // What the player looks at: the first block, then the nearest entities
    // within reach of the eyeline and in front of that block.
    EyelineResult eyeline;
    FindPointedAtOnEyeline( context->neighbourhood, entity, VISION_EYELINE_REACH, &eyeline );
    const EyelineResult *target = &eyeline;
    MString text;
    MStringInit( &text );
    int32_t result = SUCCESS;
    for ( int32_t trigger = 0; trigger < 3 && result == SUCCESS; trigger++ ) {
        if ( !( triggers & bits[ trigger ] ) ) {
            continue;
        }
        // A held button repeats its hand's action, which is how a dig goes
        // on; but what a press took is what it was for: the item waits in
        // the hand for a press of its own (the clod is not placed, nor the
        // scroll put down, before the player has looked at it).
        if ( socket->press_filled_hand[ trigger ] ) {
            continue;
        }
        const int32_t main_hand = EntityGetMainHand( NeidToEcCore( neid ) );
        const int32_t hand = trigger == ACTION_TRIGGER_TERTIARY ? OtherHand( main_hand ) : main_hand;
        const neid_t before = EntityGetHeldInHand( NeidToEcCore( neid ), hand );
        result = doAction( &text, context, neid, target, trigger, NULL, NULL, socket, NULL );
        if ( result == SUCCESS && trigger != ACTION_TRIGGER_SECONDARY && !NeidIsValid( &before ) ) {
            const neid_t after = EntityGetHeldInHand( NeidToEcCore( neid ), hand );
            socket->press_filled_hand[ trigger ] = NeidIsValid( &after ) ? 1 : 0;
        }
        if ( result == SUCCESS && !MStringIsEmpty( &text ) ) {
            CapitaliseFirst( &text );
            result = MStringAppendChars( &text, ".\n" );
            if ( result == SUCCESS ) {
                result = InteractiveSocketConsoleLog2( socket, MStringText( &text ) );
            }
        }
        MStringEmpty( &text );
    }
    MStringDestroy( &text );
    return result == SUCCESS ? SUCCESS : Fail( "InteractiveSocketUserAction" );
}

// --- Shortcuts ------------------------------------------------------------------------------------

// The selection with its refusals in error, which starts empty.
static int32_t ShortcutSelect( simulation_thread_t *context, MString *error, InteractiveSocket *socket,
                               int32_t slot, bool cycle ) {
    if ( !cycle && ( slot < 0 || slot >= HOTBAR_SHORTCUT_QTY ) ) {
        // Scripts choose the slot: one outside the hotbar is their mistake.
        return MStringAppendChars( error, HANDS_BAD_SLOT_TEXT ) == SUCCESS ? SUCCESS
                                                                           : Fail( "InteractiveSocketShortcutSelect" );
    }
    socket->ui_changed = 1;
    if ( cycle ) {
        if ( socket->selected_shortcut == HOTBAR_NO_SELECTION ) {
            slot = slot < 0 ? HOTBAR_SHORTCUT_QTY - 1 : 0;
        } else {
            slot = socket->selected_shortcut + slot;
            if ( slot < 0 ) {
                slot = HOTBAR_SHORTCUT_QTY - 1;
            } else if ( slot >= HOTBAR_SHORTCUT_QTY ) {
                slot = 0;
            }
        }
    }
    const neid_t player = socket->monster_neid;
    entity_t *entity = NeidToEcCore( &player );
    const int32_t hand = EntityGetMainHand( entity );
    if ( FreeHand( context, error, socket, &player, hand ) != SUCCESS ) {
        return Fail( "InteractiveSocketShortcutSelect" );
    }
    if ( !MStringIsEmpty( error ) ) {
        if ( slot == socket->selected_shortcut ) {
            return SUCCESS;
        }
        return MStringPrintf2( false, error, HANDS_FREE_FIRST_FORMAT,
                               MStringText( &EntityStaticGetHand( hand - 1 )->name ) ) == SUCCESS
                   ? SUCCESS
                   : Fail( "InteractiveSocketShortcutSelect" );
    }
    MStringEmpty( &socket->hand_spell[ hand - 1 ] );
    socket->hand_spell_icon[ hand - 1 ] = -1;
    if ( slot == socket->selected_shortcut ) {
        socket->selected_shortcut = HOTBAR_NO_SELECTION;
        return SUCCESS;
    }
    const shortcut_t *shortcut = &socket->hotbar[ slot ];
    switch ( shortcut->type ) {
        case SHORTCUT_TYPE_EMPTY:
            break;
        case SHORTCUT_TYPE_SPELL:
            if ( MStringCopy( &socket->hand_spell[ hand - 1 ], &shortcut->name ) != SUCCESS ) {
                return Fail( "InteractiveSocketShortcutSelect" );
            }
            socket->hand_spell_icon[ hand - 1 ] = shortcut->icon_resource_id;
            break;
        case SHORTCUT_TYPE_ITEM: {
            neid_t item = { NULL, -1, 0 };
            if ( !EntityFindByUuidInInventory( &player, &shortcut->item_uuid, &item ) ) {
                return MStringAppendChars( error, HANDS_ITEM_NOT_FOUND_TEXT ) == SUCCESS
                           ? SUCCESS
                           : Fail( "InteractiveSocketShortcutSelect" );
            }
            if ( TakeDirect( socket, context, error, &player, &item, hand ) != SUCCESS ) {
                return Fail( "FindAndTake" );
            }
            if ( !MStringIsEmpty( error ) ) {
                return SUCCESS;
            }
            break;
        }
        default:
            M_ASSERT( !"shortcut type outside -1 .. 1" );
    }
    socket->selected_shortcut = slot;
    return SUCCESS;
}

int32_t InteractiveSocketShortcutSelect( simulation_thread_t *context, vm_thread_context_sentient_t *thread,
                                         InteractiveSocket *socket, int32_t slot, bool cycle ) {
    // The refusals are told apart from what the script's error text held before.
    MString refusal;
    MStringInit( &refusal );
    int32_t result = ShortcutSelect( context, &refusal, socket, slot, cycle );
    if ( result == SUCCESS && !MStringIsEmpty( &refusal ) ) {
        result = MStringAppend( &thread->base.error_message, &refusal );
        if ( result != SUCCESS ) {
            Fail( "InteractiveSocketShortcutSelect" );
        }
    }
    MStringDestroy( &refusal );
    return result;
}

// --- Server menus ------------------------------------------------------------------------------------

int32_t InteractiveSocketSendMenu2( InteractiveSocket *socket, const menu_definition_t *menu, MString *error ) {
    M_ASSERT( InteractiveSocketIsConnected( socket ) );
    M_ASSERT( socket->sensors != NULL );
    // The menu sensor holds the whole message while it is made; it never
    // keeps it past this call: the send queue does the waiting.
    Sensor *sensor = &socket->sensors[ SENSOR_SERVER_MENU ];
    M_ASSERT( sensor->data_status == SENSOR_EMPTY );
    MArray *message = &sensor->dyndata;
    MArrayEmpty( message );
    int32_t result = MArrayUint8AppendInt32( message, SERVER_MESSAGE_SERVER_MENU );
    if ( result == SUCCESS ) {
        result = menu_definition_tSerialize( menu, message );
    }
    if ( result != SUCCESS ) {
        MArrayEmpty( message );
        return Fail( "InteractiveSocketSendMenu2" );
    }
    const int32_t size = MArraySize( message );
    if ( size > MAX_TRANSMISSION_SIZE ) {
        // A script can build a menu no transmission holds: the player keeps
        // the menu shown before, and whoever sent it reads why.
        if ( server.log != NULL ) {
            LogPrintf( server.log, "a menu of %d bytes is too large to send\n", (int)size );
        }
        MArrayEmpty( message );
        if ( error != NULL && MStringCopyChars( error, SERVER_MENU_TOO_LARGE_TEXT ) != SUCCESS ) {
            return Fail( "InteractiveSocketSendMenu2" );
        }
        return SUCCESS;
    }
    sensor->data_status = NEW_DATA_AVAILABLE;
    // Handed to the send queue, where it replaces a menu of the socket that
    // still waits: a spell that sends menus in a loop leaves one.
    result = ServerQueueSend( socket, (const uint8_t *)message->elements, size );
    MArrayEmpty( message );
    sensor->data_status = SENSOR_EMPTY;
    if ( result != SUCCESS ) {
        return Fail( "InteractiveSocketSendMenu2" );
    }
    // What the player will see is known now: a menu with nodes is open, and
    // it interrupts falling asleep.
    const bool has_nodes = !MenuDefinitionIsEmpty( menu );
    socket->menu_open = has_nodes ? 1 : 0;
    if ( has_nodes && NeidIsValid( &socket->monster_neid ) &&
         ( NeidToEcCore( &socket->monster_neid )->flags & ENTITY_FLAG_STARTING_SLEEP ) &&
         EntityAbandonSleepingAttempt( &socket->monster_neid ) != SUCCESS ) {
        return Fail( "InteractiveSocketSendMenu2" );
    }
    return SUCCESS;
}

int32_t InteractiveSocketCloseMenu( InteractiveSocket *socket ) {
    MenuDefinitionEmpty( &socket->menu );
    socket->menu_open = 0;
    if ( NeidIsValid( &socket->monster_neid ) ) {
        VmMenuClearSentient( &socket->monster_neid );
    }
    return InteractiveSocketSendMenu2( socket, &socket->menu, NULL ) == SUCCESS ? SUCCESS
                                                                           : Fail( "InteractiveSocketCloseMenu" );
}
