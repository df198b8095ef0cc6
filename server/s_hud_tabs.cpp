#include "s_hud_tabs.h"

#include "cs_error.h"
#include "s_interactive_socket.h"

static const error_module_t error_module[] = { "server\\s_hud_tabs.cpp" };

// Until a tab has its own content it shows the examined entity's name in an
// area of the tab's size, so the strip and the frame around it are usable.
static int32_t TabNamesTheEntity( const entity_t *examined, menu_definition_t *menu ) {
    MString name;
    MStringInit( &name );
    int32_t result = MStringCopyChars( &name, EntityGetName( examined ) );
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, TAB_CONTENT_WIDTH, TAB_CONTENT_HEIGHT, 0 );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &name, TAB_CONTENT_WIDTH );
    }
    MStringDestroy( &name );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MenuDefinitionStackEnd( menu, NULL );
    return SUCCESS;
}

int32_t TabHealth( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                   menu_definition_t *menu, MString *error ) {
    (void)socket;
    (void)player;
    (void)examined_handle;
    (void)error;
    if ( TabNamesTheEntity( examined, menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TabDezav( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                  menu_definition_t *menu, MString *error ) {
    (void)socket;
    (void)player;
    (void)examined_handle;
    (void)error;
    if ( TabNamesTheEntity( examined, menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TabSkills( InteractiveSocket *socket, entity_t *examined, menu_definition_t *menu, MString *error ) {
    (void)socket;
    (void)error;
    if ( TabNamesTheEntity( examined, menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}
