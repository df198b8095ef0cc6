#include "c_ui_state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "c_console.h"
#include "c_gal.h"
#include "c_main.h"
#include "c_menu.h"
#include "c_model_editor.h"
#include "c_shown_control.h"
#include "c_transactional_hud_element.h"
#include "c_vm_client.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_marray_string.h"
#include "cs_mutex_array.h"
#include "cs_utf8.h"
#include "cs_web_services.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_ui_state.cpp" };

static void menu_tInitAll( menu_t *menu ) {
    menu_tInit( menu );
    menu_tCreate( menu );
    menu->standard_id = -1;
}

static void menu_tDestroyAll( menu_t *menu ) {
    MenuResetInteractionState( menu );
    menu_tDestroy( menu );
}

void MenuResetInteractionState( menu_t *menu ) {
    menu->drag_and_drop_start = NULL;
    menu->drag_and_drop_start_x = -1;
    menu->drag_and_drop_start_y = -1;
    menu->drag_and_drop_start_x_compensated = -1;
    menu->drag_and_drop_start_y_compensated = -1;
    menu->drag_and_drop_distance_max_ref = -1.0f;
    menu->drag_distance_max_relative_ref = -1.0f;
    menu->control_under_hover = NULL;
    menu->control_under_hover_parent = NULL;
    menu->control_selected = NULL;
    menu->control_selected_parent = NULL;
    menu->control_focused = NULL;
    menu->control_focused_parent = NULL;
}

bool UiStateIsMenuOpen( const ui_state_t *ui ) {
    return ( ui->mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
}

// Everything empty and the values every start sees: no mode, no menu, the
// time display on.
void UiStateInit( ui_state_t *ui ) {
    ui->mode = 0;
    ui->console_open = 0;
    menu_tInitAll( &ui->menu );
    ui->menu_id = MENU_ID_NONE;
    menu_tInitAll( &ui->hud_menu );
    ui->keyboard_navigation = 1;
    ui->caret_blink_counter = 0;
    InputMouseInit( &ui->mouse );
    ConsoleInit( &ui->console );
    ui->text_entry_target = NULL;
    ui->short_sfx_type = 0;
    ui->short_sfx_ending = 0;
    ui->short_sfx_restart = 0;
    ui->short_sfx_timer = 0.0;
    ui->short_sfx_duration = 0.0;
    ui->short_sfx_start = 0.0;
    ui->draw_context = ui_draw_context_t{};
    // Every command sent to the server shows in the console as "> " and its
    // text until the player turns echo off.
    ui->echo = 1;
    ui->pausing_menu_open = 0;
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tInit( &definition );
        menu_definition_tCreate( &definition );
    }
    ui->credits.active = 0;
    ui->credits.scroll_lines = 0;
    ui->credits.scroll_fraction = 0.0f;
    MArrayInit( &ui->credits.lines );
    ui->show_time = 1;
    for ( MArray &container : ui->hud_containers ) {
        MArrayCreate( &container, (int32_t)sizeof( transactional_hud_element_t ),
                      &transactional_hud_element_t_class_methods );
    }
    menu_definition_tInit( &ui->text_entry_definition );
    menu_definition_tCreate( &ui->text_entry_definition );
    ModelEditorInit( &model_editor );
    ModelEditorCreate( &model_editor );
}

void UiStateDestroy( ui_state_t *ui ) {
    menu_tDestroyAll( &ui->menu );
    menu_tDestroyAll( &ui->hud_menu );
    ConsoleDestroy( &ui->console );
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tDestroy( &definition );
    }
    for ( MArray &container : ui->hud_containers ) {
        MArrayDestroy( &container );
    }
    menu_definition_tDestroy( &ui->text_entry_definition );
    MArrayDestroy( &ui->credits.lines );
    ModelEditorDestroy( &model_editor );
    UiStateInit( ui );
}

static bool MenuPausesGame( int32_t menu_id ) {
    return menu_id == MENU_ID_MAIN || menu_id == MENU_ID_OPTIONS || menu_id == MENU_ID_FEEDBACK ||
           menu_id == MENU_ID_FEEDBACK_SEND;
}

int32_t OpenMenuById( int32_t menu_id ) {
    M_ASSERT( menu_id >= 1 && menu_id <= 9 );
    ui_state_t *ui = &client.ui_state;
    const bool pausing = MenuPausesGame( menu_id );
    // A menu that does not pause over one that did would leave the game
    // paused with nothing to resume it.
    M_ASSERT( pausing || !ui->pausing_menu_open );
    const bool menu_was_open = ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
    // Menu 9 is built first: a build that fails shows nothing.
    if ( menu_id == MENU_ID_FEEDBACK_SEND && UiMenuFeedbackSendBuild( ui ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A pending text entry belongs to the text-entry menu: once another menu
    // replaces it, "menu_ok" must not copy from a menu of another kind.
    if ( menu_id != MENU_ID_STANDARD ) {
        ui->text_entry_target = NULL;
    }
    // The built-in menus' own definitions join here; the shown menu keeps
    // what the client core reads of it.
    int32_t copied = SUCCESS;
    if ( menu_id == MENU_ID_SERVER ) {
        copied = MenuCopyFromDefinition( &ui->menu, &ui->menu_definitions[ UI_MENU_SLOT_SERVER ] );
    } else if ( menu_id == MENU_ID_FEEDBACK_SEND ) {
        copied = MenuCopyFromDefinition( &ui->menu, &ui->menu_definitions[ UI_MENU_SLOT_FEEDBACK_SEND ] );
    } else if ( menu_id == MENU_ID_STANDARD ) {
        ui->menu.standard_id = MENU_STD_TEXT_ENTRY;
        copied = MenuCopyFromDefinition2( &ui->menu, &ui->text_entry_definition );
    } else {
        MenuResetInteractionState( &ui->menu );
        MTreeEmpty( &ui->menu.tree );
        MStringEmpty( &ui->menu.on_open_command );
        MStringEmpty( &ui->menu.on_close_command );
    }
    if ( copied != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ui->menu_id = menu_id;
    ui->menu.standard_id = menu_id == MENU_ID_STANDARD ? MENU_STD_TEXT_ENTRY : -1;
    if ( !menu_was_open ) {
        InputMouseShowCursor( &client.ui_state.mouse );
    }
    client.ui_state.mode &= ~(uint32_t)( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING );
    client.ui_state.mode |= menu_id == MENU_ID_SERVER ? UI_MODE_IN_SERVER_MENU : UI_MODE_IN_CLIENT_MENU;
    if ( pausing ) {
        const bool was_pausing = ui->pausing_menu_open != 0;
        ui->pausing_menu_open = 1;
        if ( client.state == CLIENT_STATE_PLAYING && !was_pausing && TriggerPause() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    client.realtime_input.movement_flags = 0;
    // The server's menu runs its opening command through the message
    // handling, which refuses client commands from the server.
    if ( menu_id != MENU_ID_SERVER && !MStringIsEmpty( &ui->menu.on_open_command ) &&
         DispatchCommand( &ui->menu.on_open_command, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t QuitMenuActual( void ) {
    ui_state_t *ui = &client.ui_state;
    MenuResetInteractionState( &ui->menu );
    MTreeEmpty( &ui->menu.tree );
    MStringEmpty( &ui->menu.on_open_command );
    MStringEmpty( &ui->menu.on_close_command );
    ui->text_entry_target = NULL;
    ui->menu.standard_id = -1;
    ui->menu_id = MENU_ID_NONE;
    client.ui_state.mode &= ~(uint32_t)( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING );
    ui->pausing_menu_open = 0;
    // The menu paused the game: closing it resumes it.
    if ( client.state == CLIENT_STATE_PAUSED && TriggerPause() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    InputMouseHideCursor( &client.ui_state.mouse );
    if ( client.window != NULL ) {
        SysWindowSetCursorPosition( client.window, client.screen_ref.width / 2, client.screen_ref.height / 2 );
    }
    return SUCCESS;
}

int32_t RequestQuitMenu( void ) {
    if ( ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) == 0 ) {
        return SUCCESS;
    }
    // Two natives that close the menu in one command: the second finds the
    // request made, and the server hears "menu_close" once.
    if ( client.ui_state.mode & UI_MODE_MENU_CLOSING ) {
        return SUCCESS;
    }
    if ( client.ui_state.mode & UI_MODE_IN_SERVER_MENU ) {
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
    client.ui_state.mode |= UI_MODE_MENU_CLOSING;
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
    const bool menu_open = ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) != 0;
    if ( !client.ui_state.console_open && !menu_open ) {
        return SUCCESS;
    }
    // The console's editing, the menus' controls and the credits join here;
    // until then Escape is what closes a menu, but not the main menu outside
    // a game: there is nothing behind it.
    *consumed = true;
    const bool in_game = client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED;
    if ( menu_open && client.keys[ VK_ESCAPE ] && ( in_game || client.ui_state.menu_id != MENU_ID_MAIN ) ) {
        client.keys[ VK_ESCAPE ] = 0;
        if ( RequestQuitMenu() != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

MArray *HudContainerByAnchor( int32_t anchor ) {
    if ( anchor < HUD_ANCHOR_FIRST || anchor > HUD_ANCHOR_LAST ) {
        return nullptr;
    }
    return &client.ui_state.hud_containers[ anchor - HUD_ANCHOR_FIRST ];
}

int32_t HudContainerFind( const MArray *container, int32_t id ) {
    for ( int32_t i = 0; i < container->nb_elements; i++ ) {
        if ( MARRAY_AT( container, transactional_hud_element_t, i ).id == id ) {
            return i;
        }
    }
    return -1;
}

// --- The text-entry menu and numbers in menus --------------------------------------

int32_t OpenStdTextEntryMenu( MString *target ) {
    ui_state_t *ui = &client.ui_state;
    // The definition is built once and kept; each opening only puts the
    // target's text into its edit.
    if ( MTreeIsEmpty( &ui->text_entry_definition.tree ) && MenuStaticCreate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( MenuSetText( target ) != SUCCESS || OpenMenuById( MENU_ID_STANDARD ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ui->text_entry_target = target;
    return SUCCESS;
}

int32_t UiStateRedrawMenuIfActive( int32_t menu_id ) {
    if ( ( client.ui_state.mode & ( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU ) ) == 0 ||
         client.ui_state.menu_id != menu_id ) {
        return SUCCESS;
    }
    if ( OpenMenuById( menu_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Feedback ----------------------------------------------------------------------

static feedback_poster_t feedback_poster = NULL;

void FeedbackSetPoster( feedback_poster_t poster ) {
    feedback_poster = poster;
}

// The longest run of whole UTF-8 sequences from the start within max bytes.
static int32_t Utf8CutLength( const char *text, int32_t length, int32_t max ) {
    const char *cursor = text;
    const char *end = text + length;
    int32_t kept = 0;
    while ( cursor < end ) {
        bool success = true;
        Utf8ArrayReadCodePoint( &cursor, end, &success );
        M_ASSERT( success );
        const int32_t reached = (int32_t)( cursor - text );
        if ( reached > max ) {
            break;
        }
        kept = reached;
    }
    return kept;
}

int32_t FeedbackUpload( const MString *text, MString *line ) {
    const int32_t uncut = text != NULL ? text->len : 0;
    const int32_t kept = text != NULL ? Utf8CutLength( MStringText( text ), uncut, FEEDBACK_LENGTH_MAX ) : 0;
    JsonValue object;
    JsonValueInit( &object );
    MString message, url, response, report;
    MStringInit( &message );
    MStringInit( &url );
    MStringInit( &response );
    MStringInit( &report );
    int32_t status = -1;
    int32_t result = JsonValueCreate( &object );
    object.type = JSON_VALUE_TYPE_OBJECT;
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &object, "installation", JSON_VALUE_TYPE_STRING, -1,
                                              MStringText( &client.configuration_values.installation_id ), NULL );
    }
    if ( result == SUCCESS && kept > 0 ) {
        result = MStringAppendCharsN( &message, MStringText( text ), kept );
    }
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &object, "message", JSON_VALUE_TYPE_STRING, -1, MStringText( &message ),
                                              NULL );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &url, FEEDBACK_URL );
    }
    if ( result == SUCCESS ) {
        const feedback_poster_t post = feedback_poster != NULL ? feedback_poster : WebServicesPost;
        result = post( &object, &url, &response, &status, &report );
    }
    if ( result == SUCCESS && line != NULL ) {
        if ( !MStringIsEmpty( &report ) ) {
            result = MStringPrintf2( true, line, "Error: %s", MStringText( &report ) );
        } else if ( status == 200 && strcmp( MStringText( &response ), "{\"success\":true}" ) == 0 ) {
            result = uncut <= FEEDBACK_LENGTH_MAX
                         ? MStringCopyChars( line, "Your feedback has been successfully submitted. Thank you!" )
                         : MStringPrintf2( true, line,
                                           "Your feedback has been successfully submitted (truncated to %d bytes). "
                                           "Thank you!",
                                           FEEDBACK_LENGTH_MAX );
        } else {
            result = MStringPrintf2( true, line, "Error: HTTP status %d, \"%s\"", status, MStringText( &response ) );
        }
    }
    JsonValueDestroy( &object );
    MStringDestroy( &message );
    MStringDestroy( &url );
    MStringDestroy( &response );
    MStringDestroy( &report );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "FeedbackUpload", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

int32_t UiMenuFeedbackSendBuild( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_FEEDBACK_SEND ];
    MenuDefinitionEmpty( menu );
    MString title, status, ok, command;
    MStringInit( &title );
    MStringInit( &status );
    MStringInit( &ok );
    MStringInit( &command );
    int32_t result = MStringCopyChars( &title, "Feedback" ) | MStringCopyChars( &ok, "OK" ) |
                     MStringCopyChars( &command, "! menu_main" );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, 1600, 178 );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &title, 1600 );
    }
    if ( result == SUCCESS ) {
        result = MStringIsEmpty( &client.feedback_text ) ? MStringCopyChars( &status, FEEDBACK_EMPTY_TEXT )
                                                         : FeedbackUpload( &client.feedback_text, &status );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &status, 1600 );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButton( menu, &ok, &command );
    }
    if ( result == SUCCESS ) {
        bool closed = false;
        MenuDefinitionStackEnd( menu, &closed );
        result = MStringCopy( &menu->on_close_command, &command );
    }
    MStringDestroy( &title );
    MStringDestroy( &status );
    MStringDestroy( &ok );
    MStringDestroy( &command );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "UiMenuFeedbackSendBuild", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// --- Credits -----------------------------------------------------------------------

int32_t CreditsStart( void ) {
    credits_t *credits = &client.ui_state.credits;
    if ( credits->lines.element_size == 0 ) {
        MArrayCreate( &credits->lines, (int32_t)sizeof( MString ), &mstring_class_methods );
        MString path;
        MStringInit( &path );
        bool read = false;
        int32_t result = MStringCopyChars( &path, CREDITS_FILE );
        if ( result == SUCCESS ) {
            result = MArrayStringAppendFromFile( &credits->lines, &path, &read );
        }
        MStringDestroy( &path );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    credits->scroll_lines = 0;
    credits->scroll_fraction = 0.0f;
    credits->active = 1;
    return SUCCESS;
}
