#include "s_hud_tabs.h"

#include "cs_error.h"
#include "s_interactive_socket.h"
#include "s_menu_operations.h"
#include "s_vm_spell_edit.h"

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

// A tab that can show the spell editor: "open spell" read (a missing or
// mistyped variable goes to error), and when it names a spell the editor in
// place of the tab's overview, on the examined entity's own spells or, read
// only, its written ones. *shown tells whether the tab is done.
static int32_t TabSpellEditor( InteractiveSocket *socket, entity_t *player, entity_t *examined,
                               int32_t examined_handle, menu_definition_t *menu, bool written, MString *error,
                               bool *shown ) {
    *shown = false;
    MString key;
    MString spell;
    MStringInit( &key );
    MStringInit( &spell );
    int32_t result = MStringCopyChars( &key, SPELL_EDIT_VARIABLE_OPEN );
    if ( result == SUCCESS ) {
        result = InteractiveSocketGetTextVariable( socket, &key, &spell, error );
    }
    if ( result == SUCCESS && !MStringIsEmpty( error ) ) {
        *shown = true;
    } else if ( result == SUCCESS && !MStringIsEmpty( &spell ) ) {
        *shown = true;
        result = SpellEditorBothPanes( socket, player, examined, examined_handle, &spell, menu, written, error );
    }
    MStringDestroy( &spell );
    MStringDestroy( &key );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TabHealth( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                   menu_definition_t *menu, MString *error ) {
    bool shown = false;
    if ( TabSpellEditor( socket, player, examined, examined_handle, menu, true, error, &shown ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( shown ) {
        return SUCCESS;
    }
    if ( TabNamesTheEntity( examined, menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t TabDezav( InteractiveSocket *socket, entity_t *player, entity_t *examined, int32_t examined_handle,
                  menu_definition_t *menu, MString *error ) {
    bool shown = false;
    if ( TabSpellEditor( socket, player, examined, examined_handle, menu, false, error, &shown ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( shown ) {
        return SUCCESS;
    }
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
