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
        return MStringCopyChars( error, SENTIENT_TOO_MANY_MENU_ENTITIES ) == SUCCESS ? SUCCESS : Fail();
    }
    int32_t inserted = -1;
    if ( InsertEntityHandle( player, target, &inserted ) != SUCCESS ) {
        return Fail();
    }
    M_ASSERT( inserted >= 0 && "* handle >= 0" );
    if ( MArrayAppendInt32( &player_entity->menu_entity_handles, inserted ) != SUCCESS ) {
        EntityHandleReduceCount( player, inserted );
        return Fail();
    }
    *handle = inserted;
    return SUCCESS;
}

int32_t InteractiveSocketSetExaminedHandle( InteractiveSocket *socket, const neid_t *player, const neid_t *target,
                                            MString *error, int32_t *handle_out ) {
    int32_t handle = -1;
    if ( EntityInsertMenuEntityHandle( NeidToEcCore( player ), player, target, &handle, error ) != SUCCESS ) {
        return Fail();
    }
    if ( handle_out != nullptr ) {
        *handle_out = -1;
    }
    if ( handle < 0 ) {
        return SUCCESS;
    }
    if ( InteractiveSocketSetNumberVariable( socket, "examined handle", handle, error ) != SUCCESS ) {
        return Fail();
    }
    if ( handle_out != nullptr ) {
        *handle_out = MStringIsEmpty( error ) ? handle : -1;
    }
    return SUCCESS;
}

// --- Widgets -------------------------------------------------------------------------------

int32_t AddButtonForSelectedEntity( menu_definition_t *menu, const char *action_suffix, const MString *drop_action,
                                    bool large, const neid_t *entity, int32_t handle, int32_t drag_mask,
                                    int32_t drop_zone_id ) {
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
    if ( result == SUCCESS && action_suffix != NULL && action_suffix[ 0 ] != '\0' ) {
        result = MStringPrintf2( true, &control.action, "select_id( %d ); %s;", (int)handle, action_suffix );
    }
    if ( result == SUCCESS ) {
        result = MStringPrintf2( true, &control.drag_action, MENU_ENTITY_DRAG_ACTION, (int)handle );
    }
    if ( result == SUCCESS ) {
        result = MStringCopy( &control.drop_action, drop_action );
    }
    if ( result == SUCCESS ) {
        control.drag_target_zone_mask = drag_mask;
        control.drop_zone_id = drop_zone_id;
        result = large ? AddDragDropLabeledButtonPadded( menu, &control.text, &control.action, &control.drag_action,
                                                         &control.drop_action, image, true, drag_mask, drop_zone_id )
                       : MenuDefinitionAddItemDragDropSimple( menu, CONTROL_IMAGEBUTTON, image, &control, 0, 40, 40 );
    }
    control_definition_tDestroy( &control );
    return result == SUCCESS ? SUCCESS : Fail();
}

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
    for ( int32_t n = 1; n <= HOTBAR_SHORTCUT_QTY && result == SUCCESS; n++ ) {
        const shortcut_t *shortcut = &socket->hotbar[ n - 1 ];
        const int32_t icon = shortcut->type == SHORTCUT_TYPE_EMPTY ? -1 : shortcut->icon_resource_id;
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
    MenuDefinitionStackEnd( menu, NULL );
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

// --- The inventory tab ---------------------------------------------------------------

int32_t TabInventory( InteractiveSocket *socket, void *world_context, const neid_t *player, menu_definition_t *menu,
                      MString *error ) {
    (void)socket;
    (void)world_context;
    (void)player;
    (void)error;
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, 1560, 820, 0 ) != SUCCESS ) {
        return Fail();
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}
