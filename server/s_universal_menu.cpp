/*
 * Builds parts of the server's universal menu: menu entity handles, entity buttons carrying
 * select, drag and drop scripts, the tab selector, the quick-launch hotbar, and the inventory tab
 * with its "HOLDING" row and its "WEARING" and "AROUND YOU" lists. Each entity put on screen gets
 * a handle appended to the player entity's menu handle list, and button scripts name the entity by
 * that handle. When that list is full, the too-many text goes into error, and each later step
 * checks MStringIsEmpty( error ) and adds nothing more. Each list keeps its path of open
 * containers as handles in the socket's handle_ids; PathUpdate resolves and trims that path before
 * the path row and the open level are drawn. One inventory_scratch_t is reused by every step of a
 * tab build, with its filters emptied and refilled for each listing.
 */
#include "s_universal_menu.h"

#include "cs_control_definition.h"
#include "cs_error.h"
#include "cs_manifest.h"
#include "s_entity_link.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_sim_hands.h"
#include "s_vision.h"
#include "s_vm_hud.h"
#include "s_vm_sensors.h"
#include "s_vm_sentient.h"
#include "s_vm_thread_context_sentient.h"
#include "s_vm_tmp_entity.h"

static const error_module_t error_module[] = { "server\\s_universal_menu.cpp" };

// Every failure in this module returns through here, so the error trace gets this module's entry
// before 1 goes back to the caller.
static int32_t Fail( void ) {
    ERROR_PUSH_TRACE();
    return 1;
}

// --- Menu handles ----------------------------------------------------------------------

int32_t EntityInsertMenuEntityHandle( entity_t *player_entity, const neid_t *player, const neid_t *target,
                                      int32_t *handle, MString *error ) {
    *handle = -1;
    // A spell can fill the list between builds ("get_selected"); past the cap
    // nothing is taken, so no handle is left without its release.
    if ( MArraySize( &player_entity->menu_entity_handles ) >= MENU_ENTITY_HANDLES_MAX ) {
        // At the cap the call still succeeds with *handle at -1. A NULL error means the caller
        // does not want the message, so it gets only the -1.
        if ( error == NULL ) {
            return SUCCESS;
        }
        // The too-many text in error, together with a SUCCESS result and -1, is how callers learn
        // the list is full. The builders below check MStringIsEmpty( error ) to stop adding
        // widgets.
        return MStringCopyChars( error, SENTIENT_TOO_MANY_MENU_ENTITIES ) == SUCCESS ? SUCCESS : Fail();
    }
    int32_t inserted = -1;
    if ( InsertEntityHandle( player, target, &inserted ) != SUCCESS ) {
        return Fail();
    }
    // From here on the handle is counted, so each path that does not record it must release it.
    M_ASSERT( inserted >= 0 && "* handle >= 0" );
    if ( MArrayAppendInt32( &player_entity->menu_entity_handles, inserted ) != SUCCESS ) {
        // The append failed, so the handle just taken is released. Otherwise it would stay counted
        // with no menu list entry to release it later.
        EntityHandleReduceCount( player, inserted );
        return Fail();
    }
    *handle = inserted;
    return SUCCESS;
}

int32_t InteractiveSocketSetExaminedHandle( InteractiveSocket *socket, const neid_t *player, const neid_t *target,
                                            MString *error, int32_t *handle_out ) {
    int32_t handle = -1;
    // On a full handle list this returns SUCCESS with handle -1 and the text in error. A real
    // failure leaves handle_out untouched.
    if ( EntityInsertMenuEntityHandle( NeidToEcCore( player ), player, target, &handle, error ) != SUCCESS ) {
        return Fail();
    }
    // handle_out starts at -1 so that both of the early SUCCESS returns below leave it there.
    if ( handle_out != nullptr ) {
        *handle_out = -1;
    }
    // Full handle list: nothing is examined, and the too-many text stays in error for the caller.
    if ( handle < 0 ) {
        return SUCCESS;
    }
    if ( InteractiveSocketSetNumberVariable( socket, "examined handle", handle, error ) != SUCCESS ) {
        return Fail();
    }
    // The variable setter can report through error and still succeed. The handle is only handed
    // out when error is NULL or still empty. Otherwise the caller sees -1.
    if ( handle_out != nullptr ) {
        *handle_out = error == NULL || MStringIsEmpty( error ) ? handle : -1;
    }
    return SUCCESS;
}

// --- Widgets -------------------------------------------------------------------------------

int32_t AddButtonForSelectedEntity( menu_definition_t *menu, const char *action_suffix, const MString *drop_action,
                                    bool large, const neid_t *entity, int32_t handle, int32_t drag_mask,
                                    int32_t drop_zone_id ) {
    // With no entity there is only an empty-text drop zone: the slot still takes drops but offers
    // nothing to select or drag.
    if ( entity == NULL ) {
        MString nothing;
        MStringInit( &nothing );
        const int32_t result = AddDropZone( menu, &nothing, drop_action, large, drop_zone_id );
        MStringDestroy( &nothing );
        return result == SUCCESS ? SUCCESS : Fail();
    }
    const entity_t *e = NeidToEcCore( entity );
    const int32_t image = EntityGetIconResourceId( e );
    control_definition_t control;
    control_definition_tInit( &control );
    control_definition_tCreate( &control );
    int32_t result = MStringCopyChars( &control.text, EntityGetName( e ) );
    // Without a suffix the action stays empty, so clicking does not even select. With handle 7 and
    // suffix "push_path( 1 ); universal menu update" the action becomes "select_id( 7 );
    // push_path( 1 ); universal menu update;".
    if ( result == SUCCESS && action_suffix != NULL && action_suffix[ 0 ] != '\0' ) {
        result = MStringPrintf2( true, &control.action, "select_id( %d ); %s;", (int)handle, action_suffix );
    }
    if ( result == SUCCESS ) {
        // The drag script names the entity by its menu handle, so the handle must still be counted
        // when the client drags.
        result = MStringPrintf2( true, &control.drag_action, MENU_ENTITY_DRAG_ACTION, (int)handle );
    }
    if ( result == SUCCESS ) {
        result = MStringCopy( &control.drop_action, drop_action );
    }
    if ( result == SUCCESS ) {
        control.drag_target_zone_mask = drag_mask;
        control.drop_zone_id = drop_zone_id;
        // Large buttons are the padded labelled rows of the lists. Small ones are 40 by 40 image
        // buttons whose text is only the entity name carried by the control.
        result = large ? AddDragDropLabeledButtonPadded( menu, &control.text, &control.action, &control.drag_action,
                                                         &control.drop_action, image, true, drag_mask, drop_zone_id )
                       : MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, image, &control, 0, 40, 40 );
    }
    // The control is destroyed on every path after its create. The menu is passed the strings, not
    // the control itself.
    control_definition_tDestroy( &control );
    return result == SUCCESS ? SUCCESS : Fail();
}

// A 34-wide vertical column: a 50-high invisible button as a top gap, then one tab button per
// action. The array order sets the on-screen order.
int32_t TabSelector( menu_definition_t *menu ) {
    static const char *const actions[] = { TAB_ACTION_INVENTORY, TAB_ACTION_HEALTH, TAB_ACTION_DEZAV,
                                           TAB_ACTION_SKILLS };
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, 34, -1, 0 ) != SUCCESS ) {
        return Fail();
    }
    MenuCurrentContainerSetSpacing( menu, NULL, 0, 0 );
    if ( MenuAddInvisibleButton( menu, "", 50 ) != SUCCESS ) {
        return Fail();
    }
    for ( const char *action : actions ) {
        if ( MenuAddTabButton( menu, action ) != SUCCESS ) {
            return Fail();
        }
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t QuickLaunch( menu_definition_t *menu, const InteractiveSocket *socket ) {
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, -1, -1, 0 ) != SUCCESS ) {
        return Fail();
    }
    // The outer bar is placed at the fixed reference point 122, 45, with the menu background and
    // 45/45/20/20 padding around the 580 by 40 row of slots.
    control_definition_t *bar = MenuDefinitionFindAndValidateCurrentContainer( menu, NULL );
    bar->x_ref = 122;
    bar->y_ref = 45;
    MenuCurrentControlSetBackground( menu, MENU_BACKGROUND_RESOURCE_ID );
    MenuCurrentContainerSetPadding( menu, NULL, 45, 45, 20, 20 );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, 580, 40, 0 ) != SUCCESS ) {
        return Fail();
    }
    control_definition_t slot;
    control_definition_tInit( &slot );
    control_definition_tCreate( &slot );
    int32_t result = SUCCESS;
    // Slots are numbered from 1 in their scripts but index hotbar from 0. Slot n = 1 reads hotbar[
    // 0 ] and formats 1 into its drag and drop actions.
    for ( int32_t n = 1; n <= HOTBAR_SHORTCUT_QTY && result == SUCCESS; n++ ) {
        const shortcut_t *shortcut = &socket->hotbar[ n - 1 ];
        // An empty shortcut gets icon -1 but keeps its drag and drop scripts, so something can
        // still be dropped onto it.
        const int32_t icon = shortcut->type == SHORTCUT_TYPE_EMPTY ? -1 : shortcut->icon_resource_id;
        // The one slot control is reused for every shortcut. Each pass rewrites both scripts
        // before the item is added.
        result = MStringPrintf2( true, &slot.drag_action, QUICK_LAUNCH_DRAG_ACTION, (int)n );
        if ( result == SUCCESS ) {
            result = MStringPrintf2( true, &slot.drop_action, QUICK_LAUNCH_DROP_ACTION, (int)n );
        }
        if ( result == SUCCESS ) {
            slot.drag_target_zone_mask = DRAG_MASK_ANYWHERE;
            slot.drop_zone_id = DROP_ZONE_QUICK_LAUNCH;
            result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, icon, &slot, 0, 40, 40 );
        }
    }
    control_definition_tDestroy( &slot );
    if ( result != SUCCESS ) {
        return Fail();
    }
    // Two ends: the first closes the row of slots, the second the padded outer bar.
    MenuDefinitionStackEnd( menu, NULL );
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// --- The inventory tab ---------------------------------------------------------------

#define INVENTORY_COLUMN_WIDTH 745
// Height of the row of open containers above each list's scrollable part.
#define INVENTORY_PATH_ROW_HEIGHT 40
#define LIST_PICK_MOST 0  // a listing's default length: 100 without sort orders

// What differs between the two lists.
struct inventory_list_t {
    const char *title;
    const char *icon;
    int16_t column_height;
    int16_t scroll_height;
    int32_t open_zone;   // the open level
    int32_t outer_zone;  // containers and the outer levels of the path row
    int32_t drag_mask;   // of the entities listed
};

// Indexed by list id (LIST_WEARING, LIST_AROUND_YOU), so the order of the entries has to follow
// those constants.
static const inventory_list_t inventory_lists[ 2 ] = {
    { "WEARING", "data\\images\\ui\\body.png", 700, 558, DROP_ZONE_WEARING, DROP_ZONE_WEARING_OUTER,
      DRAG_MASK_WEARING },
    { "AROUND YOU", "data\\images\\ui\\around_you.png", 820, 678, DROP_ZONE_AROUND, DROP_ZONE_AROUND_OUTER,
      DRAG_MASK_AROUND_YOU },
};

// The manifest resource id of a file name, or RESOURCE_ID_INVALID when the name cannot be copied
// into the key. The key is freed either way.
static int32_t ManifestId( const char *name ) {
    MString key;
    MStringInit( &key );
    const int32_t id =
        MStringCopyChars( &key, name ) == SUCCESS ? ManifestGetResourceId( &server.manifest, &key ) : RESOURCE_ID_INVALID;
    MStringDestroy( &key );
    return id;
}

// Any id other than LIST_AROUND_YOU gets the wearing icon.
int32_t ListGetIconResourceId( int32_t list_id ) {
    return ManifestId( list_id == LIST_AROUND_YOU ? inventory_lists[ LIST_AROUND_YOU ].icon
                                                  : inventory_lists[ LIST_WEARING ].icon );
}

// The drop script that puts what is dropped into the container with this menu handle. It is used
// for the path row, the open level and the containers in a listing.
int32_t ListFormatPutIntoAction( MString *target, int32_t container_handle ) {
    return MStringPrintf2( true, target, INVENTORY_PUT_INTO_SCRIPT, (int)container_handle ) == SUCCESS ? SUCCESS
                                                                                                       : Fail();
}

// The scratch arrays of one tab build: two entity lists, the filters and the
// (always empty) sort orders.
struct inventory_scratch_t {
    // The resolved entries of the socket's handle path for the current list, outermost first.
    // PathUpdate cuts this to the containers still in place.
    MArray path;     // vm_tmp_entity_t: the open containers
    MArray listing;  // vm_tmp_entity_t
    // Shared by every listing step. Each step empties it or adds to what the caller left, so the
    // order of calls decides which filters apply.
    MArray filters;  // filter_t
    MArray sorts;    // sort_t, none
    MArray online;   // entity_link_t: the online entity links of one entity
};

// Callers run ScratchDestroy on every path, including after a failed ScratchCreate, which relies
// on all five arrays being initialised first.
static void ScratchInit( inventory_scratch_t *scratch ) {
    MArrayInit( &scratch->path );
    MArrayInit( &scratch->listing );
    MArrayInit( &scratch->filters );
    MArrayInit( &scratch->sorts );
    MArrayInit( &scratch->online );
}

static int32_t ScratchCreate( inventory_scratch_t *scratch ) {
    if ( MArrayCreate( &scratch->path, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods ) !=
             SUCCESS ||
         MArrayCreate( &scratch->listing, (int32_t)sizeof( vm_tmp_entity_t ), &vm_tmp_entity_class_methods ) !=
             SUCCESS ||
         MArrayCreate( &scratch->filters, (int32_t)sizeof( filter_t ), NULL ) != SUCCESS ||
         MArrayCreate( &scratch->sorts, (int32_t)sizeof( sort_t ), NULL ) != SUCCESS ||
         MArrayCreate( &scratch->online, (int32_t)sizeof( entity_link_t ), NULL ) != SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

static void ScratchDestroy( inventory_scratch_t *scratch ) {
    MArrayDestroy( &scratch->path );
    MArrayDestroy( &scratch->listing );
    MArrayDestroy( &scratch->filters );
    MArrayDestroy( &scratch->sorts );
    MArrayDestroy( &scratch->online );
}

static int32_t AddFilter( MArray *filters, int32_t type, int32_t value, int32_t link_key, bool removing ) {
    filter_t filter = {};
    filter.type = (uint8_t)type;
    filter.value_lo = value;
    // The filter value is 64-bit split into halves. value_hi carries the sign, so -1 becomes -1/-1
    // and 5 becomes 5/0.
    filter.value_hi = value < 0 ? -1 : 0;
    filter.link_key = link_key;
    // negate turns the filter into an exclusion; ListTopLevel uses it to leave the player itself
    // out of "AROUND YOU".
    filter.negate = removing ? 1 : 0;
    return MArrayAppend( filters, &filter ) == SUCCESS ? SUCCESS : Fail();
}

// The entity links of the entity among its children, those online only (the
// listing expects them): a chunk being stored leaves offline links behind.
static int32_t OnlineChildLinks( const neid_t *entity, MArray *online ) {
    const MArray *links = &NeidToEcCore( entity )->child_links;
    // The output is emptied first, so the scratch array holds only this entity's links.
    MArrayEmpty( online );
    for ( int32_t i = 0; i < MArraySize( links ); i++ ) {
        const entity_link_t *link = &MARRAY_AT( links, entity_link_t, i );
        // Terrain-class links and block links are left out along with offline ones.
        if ( !( link->type & LINKS_CLASS_TERRAIN ) && link->multilink.online && !link->multilink.is_block &&
             MArrayAppend( online, link ) != SUCCESS ) {
            return Fail();
        }
    }
    return SUCCESS;
}

// out becomes the children of owner (their links kept online) that pass the
// scratch's filters; handles in entity filters are the player's.
static int32_t ListChildren( const neid_t *player, const neid_t *owner, inventory_scratch_t *scratch, MArray *out ) {
    // LIST_PICK_MOST passes 0 as the length, which the listing takes as its default.
    if ( OnlineChildLinks( owner, &scratch->online ) != SUCCESS ||
         LinkFilterAndSort( player, &scratch->online, out, &scratch->filters, &scratch->sorts, LIST_PICK_MOST ) !=
             SUCCESS ) {
        return Fail();
    }
    return SUCCESS;
}

// The top level of list L, through the filters already in the scratch and
// those of the list: what the player wears, or what it sees and reaches.
static int32_t ListTopLevel( InteractiveSocket *socket, void *world_context, const neid_t *player, int32_t list_id,
                             inventory_scratch_t *scratch, MArray *out ) {
    int32_t result = SUCCESS;
    if ( list_id == LIST_WEARING ) {
        // Wearing lists the player's own children joined by LINK_WEAR. The -1 link key matches no
        // particular hand.
        result = AddFilter( &scratch->filters, FILTER_TYPE_HOLDING_HAND, LINK_WEAR, -1, false );
        if ( result == SUCCESS ) {
            result = ListChildren( player, player, scratch, out );
        }
    } else {
        // Around-you takes the visible entities, minus the player itself, kept only when reachable
        // and free moving. The world context is the simulation thread the visibility listing
        // needs.
        result = AddFilter( &scratch->filters, FILTER_TYPE_SELF, 0, -1, true );
        if ( result == SUCCESS ) {
            result = AddFilter( &scratch->filters, FILTER_TYPE_REACHABLE, 0, -1, false );
        }
        if ( result == SUCCESS ) {
            result = AddFilter( &scratch->filters, FILTER_TYPE_FREE_MOVING, 0, -1, false );
        }
        if ( result == SUCCESS ) {
            result = ListVisibleFilterAndSort( player, out, &scratch->filters, &scratch->sorts, LIST_PICK_MOST,
                                               (simulation_thread_t *)world_context, socket );
        }
    }
    return result == SUCCESS ? SUCCESS : Fail();
}

// Cuts the path to its first `keep` entries, each removed entry's handle
// released.
static void PathCut( MArray *path, const neid_t *player, int32_t keep ) {
    // The path holds int32 handles, so each handle from keep on is released before the array is
    // cut. With length 3 and keep 1, handles at 1 and 2 are released and one entry stays.
    const int32_t length = MArraySize( path );
    for ( int32_t i = keep; i < length; i++ ) {
        EntityHandleReduceCount( player, MARRAY_AT( path, int32_t, i ) );
    }
    // keep can equal length (nothing left out of place), and then the array is left as it is.
    if ( keep < length ) {
        MArrayTruncate( path, keep );
    }
}

static int32_t PathUpdate( InteractiveSocket *socket, void *world_context, const neid_t *player, int32_t list_id,
                           inventory_scratch_t *scratch ) {
    // Only the two lists have a handle path in the socket, and the index picks one of its two
    // handle_ids arrays.
    M_ASSERT( ( list_id == LIST_WEARING || list_id == LIST_AROUND_YOU ) && "handle_list" );
    MArray *path = &socket->handle_ids[ list_id ];
    MArray *list = &scratch->path;
    // Resolves the socket's handles into entities in scratch->path. A handle that names nothing
    // cuts the result short, so resolved can be less than the path length.
    if ( ListNeids( list, player, path ) != SUCCESS ) {
        return Fail();
    }
    // The containers stay while each is where it was opened: container 0 at
    // the list's top level, container k inside container k - 1. The first
    // one out of place goes with everything opened inside it; so does a
    // handle that names nothing any more and all after it.
    const int32_t resolved = MArraySize( list );
    // keep starts at resolved, so handles past the resolved part are dropped even when every
    // resolved container is still in place.
    int32_t keep = resolved;
    // The loop stops at the first container out of place. Nothing inside it needs checking,
    // because all of it is cut.
    for ( int32_t k = 0; k < resolved && keep == resolved; k++ ) {
        MArrayEmpty( &scratch->filters );
        // Each check narrows the listing to the one entity with handle k and asks whether it still
        // shows up where it was opened.
        if ( AddFilter( &scratch->filters, FILTER_TYPE_ENTITY, MARRAY_AT( path, int32_t, k ), -1, false ) !=
             SUCCESS ) {
            return Fail();
        }
        int32_t result = SUCCESS;
        // Container 0 must show in the list's top level, which adds the list's own filters after
        // the entity filter.
        if ( k == 0 ) {
            result = ListTopLevel( socket, world_context, player, list_id, scratch, &scratch->listing );
        } else {
            // Container k must be contained, not merely linked, by container k - 1.
            result = AddFilter( &scratch->filters, FILTER_TYPE_LINK_TYPE, LINK_CONTAIN, -1, false );
            if ( result == SUCCESS ) {
                const neid_t outer = MARRAY_AT( list, vm_tmp_entity_t, k - 1 ).entity;
                result = ListChildren( player, &outer, scratch, &scratch->listing );
            }
        }
        if ( result != SUCCESS ) {
            return Fail();
        }
        // Not found: for a path of 3 where container 1 has left container 0, k = 1 is empty, keep
        // becomes 1, and handles 1 and 2 are released.
        if ( MArrayIsEmpty( &scratch->listing ) ) {
            keep = k;
        }
    }
    // The socket's handles and the resolved entities are cut to the same length, so index k names
    // the same container in both.
    PathCut( path, player, keep );
    if ( keep < resolved ) {
        MArrayTruncate( list, keep );
    }
    return SUCCESS;
}

// error is not used. The socket's handle path is trimmed as a side effect, and the surviving
// containers are copied out in list.
int32_t ListUpdatedPath( InteractiveSocket *socket, void *world_context, const neid_t *player, int32_t list_id,
                         MArray *list, MString *error ) {
    (void)error;
    inventory_scratch_t scratch;
    ScratchInit( &scratch );
    int32_t result = ScratchCreate( &scratch );
    if ( result == SUCCESS ) {
        result = PathUpdate( socket, world_context, player, list_id, &scratch );
    }
    if ( result == SUCCESS ) {
        // The copy is taken before ScratchDestroy frees the scratch path.
        result = MArrayCopy( list, &scratch.path );
    }
    ScratchDestroy( &scratch );
    return result == SUCCESS ? SUCCESS : Fail();
}

// A menu handle for the entity; a full list leaves its text in error and -1.
static int32_t MenuHandle( const neid_t *player, const neid_t *entity, int32_t *handle, MString *error ) {
    return EntityInsertMenuEntityHandle( NeidToEcCore( player ), player, entity, handle, error ) == SUCCESS
               ? SUCCESS
               : Fail();
}

static int32_t ShowHeldHand( menu_definition_t *menu, const neid_t *player, int32_t hand,
                             inventory_scratch_t *scratch, MString *error ) {
    const char *image = NULL;
    const char *caption = NULL;
    const char *drop = NULL;
    // Hand 1 is the left and hand 2 the right; the same number is the link key of the hold filter
    // below.
    switch ( hand ) {
        case 1:
            image = "data\\images\\ui\\hand_left.png";
            caption = "Left hand";
            drop = "take( left hand ); universal menu update";
            break;
        case 2:
            image = "data\\images\\ui\\hand_right.png";
            caption = "Right hand";
            drop = "take( right hand ); universal menu update";
            break;
        default: M_ASSERT( !"unexpected enum value for " "hand_id" ); return Fail();
    }
    control_definition_t picture;
    control_definition_tInit( &picture );
    control_definition_tCreate( &picture );
    MString drop_action;
    MStringInit( &drop_action );
    int32_t result = MStringCopyChars( &picture.text, caption );
    if ( result == SUCCESS ) {
        // The hand picture is a 40 by 40 image button with only a caption: no click, drag or drop
        // script.
        result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, ManifestId( image ), &picture, 0,
                                                      40, 40 );
    }
    // The filters are emptied here so that only the hold filter for this hand applies, whatever an
    // earlier step left.
    MArrayEmpty( &scratch->filters );
    if ( result == SUCCESS ) {
        result = AddFilter( &scratch->filters, FILTER_TYPE_HOLDING_HAND, LINK_HOLD, hand, false );
    }
    if ( result == SUCCESS ) {
        result = ListChildren( player, player, scratch, &scratch->listing );
    }
    const neid_t *held = NULL;
    neid_t held_entity = { NULL, -1, 0 };
    int32_t handle = -1;
    // Only the first entity held in the hand is shown. An empty hand leaves held NULL, which
    // becomes a plain drop zone.
    if ( result == SUCCESS && !MArrayIsEmpty( &scratch->listing ) ) {
        held_entity = MARRAY_AT( &scratch->listing, vm_tmp_entity_t, 0 ).entity;
        held = &held_entity;
        result = MenuHandle( player, held, &handle, error );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &drop_action, drop );
    }
    // When the handle list just filled up, no button is added and the too-many text stays in
    // error. error must not be NULL here.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = AddButtonForSelectedEntity( menu, NULL, &drop_action, false, held, handle, DRAG_MASK_ANYWHERE,
                                             DROP_ZONE_HAND );
    }
    control_definition_tDestroy( &picture );
    MStringDestroy( &drop_action );
    return result == SUCCESS ? SUCCESS : Fail();
}

static int32_t ShowHeld( menu_definition_t *menu, const neid_t *player, inventory_scratch_t *scratch,
                         MString *error ) {
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, INVENTORY_COLUMN_WIDTH, 100, 0 ) != SUCCESS ||
         MenuDefinitionAddTitle( menu, &server.manifest, "HOLDING" ) != SUCCESS ||
         MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, INVENTORY_COLUMN_WIDTH, 40, 0 ) != SUCCESS ) {
        return Fail();
    }
    // The right hand is skipped once the left one has left text in error.
    for ( int32_t hand = 1; hand <= 2 && MStringIsEmpty( error ); hand++ ) {
        if ( ShowHeldHand( menu, player, hand, scratch, error ) != SUCCESS ) {
            return Fail();
        }
    }
    // Closes the row of hands, then the 100-high "HOLDING" column.
    MenuDefinitionStackEnd( menu, NULL );
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// The path row: the close-all button, then ">" and a button per open
// container; a click on an outer container closes what was opened inside it.
static int32_t ShowPathRow( menu_definition_t *menu, const neid_t *player, int32_t list_id,
                            const MString *top_drop_action, const MArray *path, int32_t *innermost_handle,
                            MString *error ) {
    const inventory_list_t *kind = &inventory_lists[ list_id ];
    const int32_t n = MArraySize( path );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, INVENTORY_COLUMN_WIDTH, INVENTORY_PATH_ROW_HEIGHT,
                                   0 ) != SUCCESS ) {
        return Fail();
    }
    control_definition_t control;
    control_definition_tInit( &control );
    control_definition_tCreate( &control );
    MString drop_action;
    MString suffix;
    MStringInit( &drop_action );
    MStringInit( &suffix );
    int32_t result = MStringCopyChars( &control.text, "Close all and return to the main list" );
    if ( result == SUCCESS ) {
        // Closing all pops all n open containers of this list. With nothing open the script pops
        // 0.
        result = MStringPrintf2( true, &control.action, "pop_path( %d, %d ); universal menu update;", (int)list_id,
                                 (int)n );
    }
    if ( result == SUCCESS ) {
        result = MStringCopy( &control.drop_action, top_drop_action );
    }
    if ( result == SUCCESS ) {
        // With nothing open the top level is the open level, so this button takes its drops.
        // Otherwise it takes outer-level drops.
        control.drop_zone_id = n == 0 ? kind->open_zone : kind->outer_zone;
        result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, ListGetIconResourceId( list_id ),
                                                      &control, 0, 40, 40 );
    }
    // Each container gets a fresh menu handle. A full list stops the row, and error carries the
    // reason up.
    for ( int32_t j = 0; j < n && result == SUCCESS && MStringIsEmpty( error ); j++ ) {
        const neid_t *container = &MARRAY_AT( path, vm_tmp_entity_t, j ).entity;
        int32_t handle = -1;
        result = MenuHandle( player, container, &handle, error );
        if ( result != SUCCESS || !MStringIsEmpty( error ) ) {
            break;
        }
        // The control is reset so the ">" label carries none of the previous button's text or
        // scripts.
        ControlDefinitionEmpty( &control );
        result = MStringCopyChars( &control.text, ">" );
        if ( result == SUCCESS ) {
            result = MenuDefinitionAddItemDragDropSimple( menu, CONTROL_LABEL,
                                                          EntityGetIconResourceId( NeidToEcCore( container ) ),
                                                          &control, 0, 42, 40 );
        }
        if ( result == SUCCESS ) {
            result = ListFormatPutIntoAction( &drop_action, handle );
        }
        const bool innermost = j == n - 1;
        *innermost_handle = handle;
        MStringEmpty( &suffix );
        if ( result == SUCCESS && !innermost ) {
            // Clicking container j pops what was opened inside it. With n = 3, j = 0 pops 2, j = 1
            // pops 1, and the innermost gets no suffix.
            result = MStringPrintf2( true, &suffix, "pop_path( %d, %d ); universal menu update", (int)list_id,
                                     (int)( n - 1 - j ) );
        }
        if ( result == SUCCESS ) {
            // An empty suffix on the innermost container means its click has no script at all.
            result = AddButtonForSelectedEntity( menu, MStringText( &suffix ), &drop_action, false, container, handle,
                                                 0, innermost ? kind->open_zone : kind->outer_zone );
        }
    }
    control_definition_tDestroy( &control );
    MStringDestroy( &drop_action );
    MStringDestroy( &suffix );
    if ( result != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// The open level's entities, each a large row, and the "(drop here)" row.
static int32_t ShowOpenLevel( menu_definition_t *menu, const neid_t *player, int32_t list_id,
                              const MString *drop_action, const MArray *listing, MString *error ) {
    const inventory_list_t *kind = &inventory_lists[ list_id ];
    MString suffix;
    MString put_into;
    MString text;
    MStringInit( &suffix );
    MStringInit( &put_into );
    MStringInit( &text );
    // One shared suffix: clicking a container in the listing selects it and then opens it in this
    // list.
    int32_t result = MStringPrintf2( true, &suffix, "push_path( %d ); universal menu update", (int)list_id );
    for ( int32_t i = 0; i < MArraySize( listing ) && result == SUCCESS; i++ ) {
        const neid_t *entity = &MARRAY_AT( listing, vm_tmp_entity_t, i ).entity;
        int32_t handle = -1;
        result = MenuHandle( player, entity, &handle, error );
        if ( result != SUCCESS || !MStringIsEmpty( error ) ) {
            break;
        }
        // Containers take drops into themselves through their put-into script, in the outer zone.
        // Other entities share the level's drop script and the open zone.
        if ( NeidToEcCore( entity )->capabilities & CAP_PARENT_CONTAIN ) {
            result = ListFormatPutIntoAction( &put_into, handle );
            if ( result == SUCCESS ) {
                result = AddButtonForSelectedEntity( menu, MStringText( &suffix ), &put_into, true, entity, handle,
                                                     kind->drag_mask, kind->outer_zone );
            }
        } else {
            result = AddButtonForSelectedEntity( menu, NULL, drop_action, true, entity, handle, kind->drag_mask,
                                                 kind->open_zone );
        }
    }
    // The closing "(drop here)" row is added only when every entity got its handle.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = MStringCopyChars( &text, "(drop here)" );
        if ( result == SUCCESS ) {
            result = AddDropZone( menu, &text, drop_action, true, kind->open_zone );
        }
    }
    MStringDestroy( &suffix );
    MStringDestroy( &put_into );
    MStringDestroy( &text );
    return result == SUCCESS ? SUCCESS : Fail();
}

static int32_t ShowList( InteractiveSocket *socket, void *world_context, const neid_t *player,
                         menu_definition_t *menu, int32_t list_id, const char *top_drop_script,
                         inventory_scratch_t *scratch, MString *error ) {
    const inventory_list_t *kind = &inventory_lists[ list_id ];
    MString top_drop_action;
    MString drop_action;
    MStringInit( &top_drop_action );
    MStringInit( &drop_action );
    int32_t innermost_handle = -1;
    int32_t result = MStringCopyChars( &top_drop_action, top_drop_script );
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, INVENTORY_COLUMN_WIDTH, kind->column_height,
                                           0 );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTitle( menu, &server.manifest, kind->title );
    }
    if ( result == SUCCESS ) {
        result = PathUpdate( socket, world_context, player, list_id, scratch );
    }
    if ( result == SUCCESS ) {
        result = ShowPathRow( menu, player, list_id, &top_drop_action, &scratch->path, &innermost_handle, error );
    }
    // A full handle list in the path row skips the scrollable part, and only the column is closed
    // below.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = MenuDefinitionAddLine( menu );
        if ( result == SUCCESS ) {
            result = MenuDefinitionStackStartScrollable( menu, INVENTORY_COLUMN_WIDTH, kind->scroll_height, 0 );
        }
        if ( result == SUCCESS ) {
            // The scrollable part takes the list id as its control id, which tells the two lists
            // apart.
            MenuCurrentControlSetId( menu, list_id );
            MenuCurrentContainerSetSpacing( menu, NULL, 0, 2 );
            // The open level: the list's top level, or what the innermost
            // open container holds, which then takes the drops.
            const int32_t n = MArraySize( &scratch->path );
            // Stale filters from PathUpdate are cleared, so the open level is filtered only by
            // what is added next.
            MArrayEmpty( &scratch->filters );
            if ( n == 0 ) {
                result = MStringCopy( &drop_action, &top_drop_action );
                if ( result == SUCCESS ) {
                    result = ListTopLevel( socket, world_context, player, list_id, scratch, &scratch->listing );
                }
            } else {
                // Copied out because ListChildren takes a pointer while the scratch arrays are
                // being reused.
                const neid_t innermost = MARRAY_AT( &scratch->path, vm_tmp_entity_t, n - 1 ).entity;
                // The path row gave the innermost container its handle.
                result = ListFormatPutIntoAction( &drop_action, innermost_handle );
                if ( result == SUCCESS ) {
                    result = AddFilter( &scratch->filters, FILTER_TYPE_LINK_TYPE, LINK_CONTAIN, -1, false );
                }
                if ( result == SUCCESS ) {
                    result = ListChildren( player, &innermost, scratch, &scratch->listing );
                }
            }
        }
        if ( result == SUCCESS ) {
            result = ShowOpenLevel( menu, player, list_id, &drop_action, &scratch->listing, error );
        }
        if ( result == SUCCESS ) {
            // Closes the scrollable part; the column is closed after the strings are freed.
            MenuDefinitionStackEnd( menu, NULL );
        }
    }
    MStringDestroy( &top_drop_action );
    MStringDestroy( &drop_action );
    if ( result != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t TabInventory( InteractiveSocket *socket, void *world_context, const neid_t *player, menu_definition_t *menu,
                      MString *error ) {
    inventory_scratch_t scratch;
    ScratchInit( &scratch );
    int32_t result = ScratchCreate( &scratch );
    if ( result == SUCCESS ) {
        // One 1560 by 820 row with a 70 gap: the left column holds "HOLDING" and "WEARING", the
        // right one "AROUND YOU".
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, 1560, 820, 0 );
    }
    if ( result == SUCCESS ) {
        MenuCurrentContainerSetSpacing( menu, NULL, 70, 0 );
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, INVENTORY_COLUMN_WIDTH, 820, 0 );
    }
    if ( result == SUCCESS ) {
        result = ShowHeld( menu, player, &scratch, error );
    }
    // Each later list is drawn only while error is empty. A full handle list ends the tab with its
    // message in error.
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        result = ShowList( socket, world_context, player, menu, LIST_WEARING, INVENTORY_PUT_ON_SCRIPT, &scratch,
                           error );
    }
    if ( result == SUCCESS && MStringIsEmpty( error ) ) {
        // Ends the left column before the right one starts, so the two lists sit side by side.
        MenuDefinitionStackEnd( menu, NULL );
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, INVENTORY_COLUMN_WIDTH, 820, 0 );
        if ( result == SUCCESS ) {
            result = ShowList( socket, world_context, player, menu, LIST_AROUND_YOU, INVENTORY_DROP_SCRIPT,
                               &scratch, error );
        }
        if ( result == SUCCESS ) {
            MenuDefinitionStackEnd( menu, NULL );
            MenuDefinitionStackEnd( menu, NULL );
        }
    }
    // The scratch is freed on every path, including after a failed ScratchCreate.
    ScratchDestroy( &scratch );
    return result == SUCCESS ? SUCCESS : Fail();
}
