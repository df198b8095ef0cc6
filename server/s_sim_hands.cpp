#include "s_sim_hands.h"

#include "cs_error.h"
#include "cs_log.h"
#include "cs_marray_uint8.h"
#include "cs_network.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_entity_static.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_eyeline.h"
#include "s_sim_sleep.h"
#include "s_vision.h"

static const error_module_t error_module[] = { "server\\s_sim_hands.cpp" };

static int32_t Fail( const char *function ) {
    ErrorPushCode( ERROR_CODE( ERROR_KIND_TRACE ), error_module, function );
    return 1;
}

static bool NeidsAreEqual( const neid_t *a, const neid_t *b ) {
    return a->chunk == b->chunk && a->entity_idx == b->entity_idx && a->list == b->list;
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

// --- Inventory -----------------------------------------------------------------------------

// Whether child lies inside parent through inventory links at any depth.
static bool EntityIsInInventoryOf( const neid_t *child, const neid_t *parent, int32_t depth ) {
    if ( depth > LINK_MAX_DEPTH ) {
        return false;
    }
    const entity_t *entity = NeidToEcCore( child );
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( !( link->type & LINKS_INVENTORY ) || !link->multilink.online || link->multilink.is_block ) {
            continue;
        }
        const neid_t up = MultilinkGetNeid( &link->multilink );
        if ( NeidsAreEqual( &up, parent ) || EntityIsInInventoryOf( &up, parent, depth + 1 ) ) {
            return true;
        }
    }
    return false;
}

// The first parent of the entity through a link of the type; none: null chunk.
static neid_t FirstParentOfType( const entity_t *entity, int32_t type ) {
    for ( int32_t i = 0; i < MArraySize( &entity->parent_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->parent_links, entity_link_t, i );
        if ( link->type == type && link->multilink.online && !link->multilink.is_block ) {
            return MultilinkGetNeid( &link->multilink );
        }
    }
    return neid_t{ NULL, -1, 0 };
}

static bool HasChildLinkTo( const entity_t *parent, const neid_t *child, int32_t type ) {
    for ( int32_t i = 0; i < MArraySize( &parent->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &parent->child_links, entity_link_t, i );
        if ( link->type == type && NeidIsEqual( &link->multilink, child ) ) {
            return true;
        }
    }
    return false;
}

// The first container the entity wears, or a null chunk.
static neid_t FirstWornContainer( const entity_t *entity ) {
    for ( int32_t i = 0; i < MArraySize( &entity->child_links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( &entity->child_links, entity_link_t, i );
        if ( link->type != LINK_WEAR || !link->multilink.online || link->multilink.is_block ) {
            continue;
        }
        const neid_t worn = MultilinkGetNeid( &link->multilink );
        if ( NeidIsValid( &worn ) && ( NeidToEcCore( &worn )->capabilities & CAP_PARENT_CONTAIN ) ) {
            return worn;
        }
    }
    return neid_t{ NULL, -1, 0 };
}

static int32_t Refuse( MString *error_message, const char *format, const char *a = NULL, const char *b = NULL,
                       const char *c = NULL ) {
    return MStringPrintf2( false, error_message, format, a, b, c );
}

int32_t FreeHand( simulation_thread_t *context, MString *error_message, InteractiveSocket *socket,
                  const neid_t *actor, int32_t hand ) {
    M_ASSERT( error_message != NULL );
    entity_t *entity = NeidToEcCore( actor );
    const neid_t held = EntityGetHeldInHand( entity, hand );
    if ( !NeidIsValid( &held ) ) {
        return SUCCESS;
    }
    const entity_t *item = NeidToEcCore( &held );
    const char *item_name = EntityGetName( item );
    int32_t result = SUCCESS;
    // Packing: the item must fit a container, and the actor must wear one.
    if ( !( item->capabilities & CAP_CHILD_CONTAIN ) ) {
        result = Refuse( error_message, "one can not pack the %s", item_name );
        return result == SUCCESS ? SUCCESS : Fail( "FreeHand" );
    }
    const neid_t backpack = FirstWornContainer( entity );
    if ( !NeidIsValid( &backpack ) ) {
        result = Refuse( error_message, "you do not carry any backpack to put things in" );
        return result == SUCCESS ? SUCCESS : Fail( "FreeHand" );
    }
    const entity_t *pack = NeidToEcCore( &backpack );
    const char *pack_name = EntityGetName( pack );
    if ( HasChildLinkTo( pack, &held, LINK_CONTAIN ) ) {
        result = Refuse( error_message, "the %s already contains the %s", pack_name, item_name );
    } else if ( const neid_t container = FirstParentOfType( item, LINK_CONTAIN ); NeidIsValid( &container ) ) {
        result = Refuse( error_message, "something already contains the %s", item_name );
    } else if ( NeidsAreEqual( &backpack, &held ) ) {
        result = Refuse( error_message, "can not put a %s into itself", item_name );
    } else if ( EntityIsInInventoryOf( &backpack, &held, 0 ) ) {
        result = Refuse( error_message, "the laws of the universe forbid %s to %s the %s", pack_name, "contain",
                         item_name );
    } else {
        // The new link first, so that the item is never loose in between.
        if ( EntityLinkCreateBetween( context, &backpack, &held, LINK_CONTAIN, -1 ) != SUCCESS ) {
            return Fail( "FreeHand" );
        }
        const int32_t hold = HoldLinkIndex( entity, hand );
        M_ASSERT( hold != -1 );
        EntityChildLinkBreak( actor, hold );
        MString line;
        MStringInit( &line );
        result = MStringPrintf2( true, &line, "You put the %s into the %s.\n", item_name, pack_name );
        if ( result == SUCCESS ) {
            result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
        }
        MStringDestroy( &line );
    }
    return result == SUCCESS ? SUCCESS : Fail( "FreeHand" );
}

int32_t TakeDirect( InteractiveSocket *socket, simulation_thread_t *context, MString *error_message,
                    const neid_t *actor, const neid_t *item_neid, int32_t hand ) {
    if ( FreeHand( context, error_message, socket, actor, hand ) != SUCCESS ) {
        return Fail( "TakeDirect" );
    }
    if ( !MStringIsEmpty( error_message ) ) {
        return SUCCESS;  // a full hand whose item cannot be packed takes nothing
    }
    entity_t *entity = NeidToEcCore( actor );
    entity_t *item = NeidToEcCore( item_neid );
    const char *item_name = EntityGetName( item );
    if ( EntityIsInInventoryOf( actor, item_neid, 0 ) ) {
        return Refuse( error_message, "the laws of the universe forbid %s to hold the %s", EntityGetName( entity ),
                       item_name ) == SUCCESS
                   ? SUCCESS
                   : Fail( "TakeDirect" );
    }
    const neid_t wearer = FirstParentOfType( item, LINK_WEAR );
    const neid_t container = FirstParentOfType( item, LINK_CONTAIN );
    M_ASSERT( !( NeidIsValid( &wearer ) && NeidIsValid( &container ) ) );
    M_ASSERT( HoldLinkIndex( entity, hand ) == -1 );
    // Names before the links change: the texts need them.
    const char *from_name = NeidIsValid( &container ) ? EntityGetName( NeidToEcCore( &container ) )
                            : NeidIsValid( &wearer )  ? EntityGetName( NeidToEcCore( &wearer ) )
                                                      : NULL;
    if ( EntityLinkCreateBetween( context, actor, item_neid, LINK_HOLD, hand ) != SUCCESS ) {
        return Fail( "TakeDirect" );
    }
    for ( int32_t i = 0; i < MArraySize( &item->parent_links ); ) {
        const entity_link_t *link = &MARRAY_AT( &item->parent_links, entity_link_t, i );
        const bool keep = !( link->type & LINKS_BINDING ) ||
                          ( link->type == LINK_HOLD && link->extra == hand && NeidIsEqual( &link->multilink, actor ) );
        if ( keep ) {
            i++;
        } else {
            EntityParentLinkBreak( item_neid, i );
        }
    }
    EntityChildLinkBreakAllOfType( item_neid, LINK_HOLD );
    if ( socket != NULL ) {
        MStringEmpty( &socket->hand_spell[ hand - 1 ] );
        socket->hand_spell_icon[ hand - 1 ] = -1;
    }
    MString line;
    MStringInit( &line );
    int32_t result = MStringPrintf2( true, &line, "You take an %s", item_name );
    if ( result == SUCCESS && from_name != NULL ) {
        result = MStringPrintf2( false, &line, NeidIsValid( &container ) ? " out of the %s" : " off the %s",
                                 from_name );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &line, ".\n" );
    }
    if ( result == SUCCESS ) {
        result = InteractiveSocketConsoleLog2( socket, MStringText( &line ) );
    }
    MStringDestroy( &line );
    return result == SUCCESS ? SUCCESS : Fail( "TakeDirect" );
}

// --- Hand actions -----------------------------------------------------------------------------

int32_t doAction( MString *error_message, simulation_thread_t *context, const neid_t *player,
                  const EyelineResult *target, int32_t trigger, MString *description, int32_t *icon,
                  InteractiveSocket *socket, uint8_t *preview_flag ) {
    (void)context;
    (void)target;
    (void)preview_flag;
    const bool perform = error_message != NULL;
    if ( perform ) {
        M_ASSERT( description == NULL );
    } else {
        M_ASSERT( description != NULL );
    }
    entity_t *entity = NeidToEcCore( player );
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
        if ( trigger == ACTION_TRIGGER_SECONDARY && socket != NULL && !MenuDefinitionIsEmpty( &socket->menu ) ) {
            return SUCCESS;
        }
        if ( trigger != ACTION_TRIGGER_SECONDARY ) {
            *busy = HAND_BUSY_TICKS;
        }
    }
    MString *text = perform ? error_message : description;
    if ( !perform ) {
        MStringEmpty( text );
        *icon = -1;
    }
    int32_t result = SUCCESS;
    const neid_t held = EntityGetHeldInHand( entity, hand );
    const MString *spell = socket != NULL ? &socket->hand_spell[ hand - 1 ] : NULL;
    if ( trigger == ACTION_TRIGGER_SECONDARY ) {
        if ( NeidIsValid( &held ) ) {
            result = MStringPrintf2( false, text, "%s: ", EntityGetName( NeidToEcCore( &held ) ) );
            if ( !perform ) {
                *icon = EntityGetIconResourceId( NeidToEcCore( &held ) );
            }
        }
        if ( result == SUCCESS ) {
            result = MStringAppendChars( text, HANDS_MORE_ACTIONS_TEXT );
        }
    } else if ( spell != NULL && !MStringIsEmpty( spell ) ) {
        M_ASSERT( !NeidIsValid( &held ) );
        result = MStringAppend( text, spell );
        if ( !perform ) {
            *icon = socket->hand_spell_icon[ hand - 1 ];
        }
    } else {
        // Without the action table every hand offers no action at all.
        result = EntityStaticAppendActionName( text, ACTION_MIN );
    }
    if ( result == SUCCESS && !perform && *busy != 0 ) {
        result = MStringAppendChars( text, "..." );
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
    // within reach of the eyeline.
    EyelineResult eyeline;
    EyelineResultReset( &eyeline );
    FindBlockOnEyeline( context->neighbourhood, entity, &eyeline );
    FindEntityOnEyeline( context->neighbourhood, entity, VISION_EYELINE_REACH, &eyeline );
    const EyelineResult *target = &eyeline;
    static const int32_t bits[ 3 ] = { HAND_TRIGGER_PRIMARY, HAND_TRIGGER_SECONDARY, HAND_TRIGGER_TERTIARY };
    MString text;
    MStringInit( &text );
    int32_t result = SUCCESS;
    for ( int32_t trigger = 0; trigger < 3 && result == SUCCESS; trigger++ ) {
        if ( !( triggers & bits[ trigger ] ) ) {
            continue;
        }
        result = doAction( &text, context, neid, target, trigger, NULL, NULL, socket, NULL );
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

int32_t InteractiveSocketSendMenu2( InteractiveSocket *socket, const menu_definition_t *menu ) {
    MArray message;
    MArrayInit( &message );
    MArrayCreate( &message, 1, NULL );
    int32_t result = MArrayUint8AppendInt32( &message, SERVER_MESSAGE_SERVER_MENU );
    if ( result == SUCCESS ) {
        result = menu_definition_tSerialize( menu, &message );
    }
    if ( result != SUCCESS ) {
        MArrayDestroy( &message );
        return Fail( "InteractiveSocketSendMenu2" );
    }
    M_ASSERT( socket->state >= IS_STATE_CONNECTED );
    if ( MArraySize( &message ) > MAX_TRANSMISSION_SIZE ) {
        // A script can build a menu no transmission holds: the player keeps
        // the menu shown before.
        LogPrintf( server.log, "InteractiveSocketSendMenu2: a menu of %d bytes is too large to send\n",
                   MArraySize( &message ) );
        MArrayDestroy( &message );
        return SUCCESS;
    }
    // A server without a client end (tests, tools) has nobody to show it to.
    if ( server.nc.transport_type != NETWORK_TRANSPORT_NONE ) {
        const int32_t sent = StartLongTransmission( &server.nc, (const uint8_t *)message.elements,
                                                    MArraySize( &message ), TRANSMISSION_PRIORITY_NORMAL );
        M_ASSERT( sent == SUCCESS );
    }
    MArrayDestroy( &message );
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
    return InteractiveSocketSendMenu2( socket, &socket->menu ) == SUCCESS ? SUCCESS
                                                                           : Fail( "InteractiveSocketCloseMenu" );
}
