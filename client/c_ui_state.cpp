#include "c_ui_state.h"

#include "c_console.h"
#include "c_main.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_mutex_array.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_ui_state.cpp" };

static void transactional_hud_element_tDestroy( transactional_hud_element_t *element ) {
    MStringDestroy( &element->text );
}

static int32_t transactional_hud_element_tMemorySize( const transactional_hud_element_t *element ) {
    return (int32_t)sizeof( *element ) - (int32_t)sizeof( MString ) + MStringMemorySize( &element->text );
}

static const ClassMethods transactional_hud_element_t_class_methods = {
    nullptr, nullptr, CLASS_METHOD( destructor, transactional_hud_element_tDestroy ), nullptr, nullptr, nullptr, nullptr,
    nullptr, CLASS_METHOD( memory_size, transactional_hud_element_tMemorySize ),
};

void UiStateInit( ui_state_t *ui ) {
    ui->open_menu_id = 0;
    ui->shown_menu.standard_id = -1;
    MStringInit( &ui->shown_menu.on_open_command );
    ui->menu_pauses_game = 0;
    menu_definition_tInit( &ui->server_menu_definition );
    menu_definition_tCreate( &ui->server_menu_definition );
    menu_definition_tInit( &ui->hud_menu_definition );
    menu_definition_tCreate( &ui->hud_menu_definition );
    for ( MArray &container : ui->hud_containers ) {
        MArrayCreate( &container, (int32_t)sizeof( transactional_hud_element_t ),
                      &transactional_hud_element_t_class_methods );
    }
    ui->short_sfx = short_sfx_t{};
}

void UiStateDestroy( ui_state_t *ui ) {
    MStringDestroy( &ui->shown_menu.on_open_command );
    menu_definition_tDestroy( &ui->server_menu_definition );
    menu_definition_tDestroy( &ui->hud_menu_definition );
    for ( MArray &container : ui->hud_containers ) {
        MArrayDestroy( &container );
    }
    UiStateInit( ui );
}

static bool MenuPausesGame( int32_t menu_id ) {
    return menu_id == MENU_ID_MAIN || menu_id == MENU_ID_OPTIONS || menu_id == MENU_ID_FEEDBACK ||
           menu_id == MENU_ID_FEEDBACK_SEND;
}

int32_t OpenMenuById( int32_t menu_id ) {
    M_ASSERT( menu_id >= 1 && menu_id <= 9 );
    ui_state_t *ui = &client.ui;
    const bool pausing = MenuPausesGame( menu_id );
    // A menu that does not pause over one that did would leave the game
    // paused with nothing to resume it.
    M_ASSERT( pausing || !ui->menu_pauses_game );
    const bool menu_was_open = ( client.interface_mode_flags & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
    // The menus' own definitions join here; the shown menu keeps what the
    // client core reads of it.
    MStringEmpty( &ui->shown_menu.on_open_command );
    ui->open_menu_id = menu_id;
    ui->shown_menu.standard_id = menu_id == MENU_ID_STANDARD ? 0 : -1;
    if ( !menu_was_open ) {
        InputMouseShowCursor( &client.mouse );
    }
    client.interface_mode_flags &= ~(uint32_t)( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING );
    client.interface_mode_flags |= menu_id == MENU_ID_SERVER ? UI_MODE_IN_SERVER_MENU : UI_MODE_IN_CLIENT_MENU;
    if ( pausing ) {
        const bool was_pausing = ui->menu_pauses_game != 0;
        ui->menu_pauses_game = 1;
        if ( client.state == CLIENT_STATE_PLAYING && !was_pausing && TriggerPause() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    client.realtime_input.movement_flags = 0;
    if ( !MStringIsEmpty( &ui->shown_menu.on_open_command ) &&
         DispatchCommand( &ui->shown_menu.on_open_command, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t QuitMenuActual( void ) {
    ui_state_t *ui = &client.ui;
    MStringEmpty( &ui->shown_menu.on_open_command );
    ui->shown_menu.standard_id = -1;
    ui->open_menu_id = 0;
    client.interface_mode_flags &= ~(uint32_t)( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING );
    ui->menu_pauses_game = 0;
    // The menu paused the game: closing it resumes it.
    if ( client.state == CLIENT_STATE_PAUSED && TriggerPause() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    InputMouseHideCursor( &client.mouse );
    if ( client.window != NULL ) {
        SysWindowSetCursorPosition( client.window, client.screen_ref.width / 2, client.screen_ref.height / 2 );
    }
    return SUCCESS;
}

int32_t RequestQuitMenu( void ) {
    if ( ( client.interface_mode_flags & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) == 0 ) {
        return SUCCESS;
    }
    if ( client.interface_mode_flags & UI_MODE_IN_SERVER_MENU ) {
        MString close;
        MStringInit( &close );
        int32_t result = MStringCopyChars( &close, "menu_close" );
        if ( result == SUCCESS ) {
            result = ClientSendCommand( &close );
        }
        MStringDestroy( &close );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    client.interface_mode_flags |= UI_MODE_MENU_CLOSING;
    return SUCCESS;
}

int32_t DispatchCommand( const MString *command, bool from_menu ) {
    (void)from_menu;
    if ( command != NULL && command->len > 0 && MStringText( command )[ 0 ] == '!' ) {
        // The client runs it itself, without its "!"; the queue keeps its own copy.
        MString text;
        MStringInit( &text );
        int32_t result = MStringAppendCharsN( &text, MStringText( command ) + 1, command->len - 1 );
        if ( result == SUCCESS ) {
            result = ClientCommandQueueAppend( &text );
        }
        MStringDestroy( &text );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( ClientSendCommand( command ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t ProcessPlayerMenuShortcuts( void ) {
    struct shortcut_t {
        uint8_t key;
        const char *command;  // sent to the server
        const char *notice;   // or written to the console
    };
    static const shortcut_t shortcuts[] = {
        { 'H', "player_menu_tab( TAB_HEALTH );", NULL },
        { 'I', "player_menu_tab( TAB_INVENTORY );", NULL },
        { 'K', "player_menu_tab( TAB_DEZAV );", NULL },
        { 'L', "player_menu_tab( TAB_SKILLS );", NULL },
        { 'J', NULL, "Journal is not implemented yet.\n" },
        { 'M', NULL, "Map is not implemented yet.\n" },
    };
    for ( const shortcut_t &shortcut : shortcuts ) {
        if ( !client.keys[ shortcut.key ] ) {
            continue;
        }
        client.keys[ shortcut.key ] = 0;
        int32_t result = SUCCESS;
        if ( shortcut.command != NULL ) {
            MString command;
            MStringInit( &command );
            result = MStringCopyChars( &command, shortcut.command );
            if ( result == SUCCESS ) {
                result = ClientSendCommand( &command );
            }
            MStringDestroy( &command );
        } else {
            result = ConsoleLog( shortcut.notice );
        }
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t ProcessKeysModal( bool *consumed ) {
    *consumed = false;
    const bool menu_open = ( client.interface_mode_flags & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
    if ( !client.console_shown && !menu_open ) {
        return SUCCESS;
    }
    // The console's editing, the menus' controls and the credits join here;
    // until then Escape is what closes a menu, but not the main menu outside
    // a game: there is nothing behind it.
    *consumed = true;
    const bool in_game = client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED;
    if ( menu_open && client.keys[ VK_ESCAPE ] && ( in_game || client.ui.open_menu_id != MENU_ID_MAIN ) ) {
        client.keys[ VK_ESCAPE ] = 0;
        if ( RequestQuitMenu() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

void TransactionalHudClear( void ) {
    for ( int32_t anchor = 4; anchor <= 6; anchor++ ) {
        MArrayEmpty( HudContainerByAnchor( anchor ) );
    }
}

MArray *HudContainerByAnchor( int32_t anchor ) {
    if ( anchor < HUD_ANCHOR_FIRST || anchor > HUD_ANCHOR_LAST ) {
        return nullptr;
    }
    return &client.ui.hud_containers[ anchor - HUD_ANCHOR_FIRST ];
}

int32_t HudContainerFind( const MArray *container, int32_t id ) {
    for ( int32_t i = 0; i < container->nb_elements; i++ ) {
        if ( MARRAY_AT( container, transactional_hud_element_t, i ).id == id ) {
            return i;
        }
    }
    return -1;
}
