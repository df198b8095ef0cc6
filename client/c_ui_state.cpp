/*
 * Keeps the client's interface state (the shown menu and the HUD menu, the console, the credits,
 * the HUD element containers and the short screen effects) and the rules for opening and closing
 * menus. Opening goes through OpenMenuById or OpenStdTextEntryMenu into OpenMenuSteps, which picks
 * a definition slot, copies it into ui->menu, sets the mode flags and runs the on-open command. A
 * close is only flagged by RequestQuitMenu and carried out by QuitMenuActual at the next
 * UiStateUpdateInteraction. Every opening and closing ends in UiPauseFollow, which keeps at most
 * one "$pause" request to the server in flight. The built-in menu definitions are built once by
 * UiMenusCreate, except the options and feedback-send forms, which are rebuilt at each opening;
 * the feedback-send build is where the upload runs.
 */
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
#include "cs_win_keyboard.h"
#include "c_video_mode.h"
#include "cs_process.h"
#include "sys_window.h"

static const error_module_t error_module[] = { "client\\c_ui_state.cpp" };

// Prepares a shown menu: initialised, created, and marked as no standard menu (standard_id -1),
// which OpenMenuCopy overrides only for the text entry.
static void menu_tInitAll( menu_t *menu ) {
    menu_tInit( menu );
    menu_tCreate( menu );
    menu->standard_id = -1;
}

static void menu_tDestroyAll( menu_t *menu ) {
    // The interaction pointers are cleared before the tree is destroyed, so no hover, selection or
    // focus points into freed nodes.
    MenuResetInteractionState( menu );
    menu_tDestroy( menu );
}

// Ends any drag: no start control, and -1 in every coordinate and distance marks that nothing is
// being dragged.
void MenuDragAndDropReset( menu_t *menu ) {
    menu->drag_and_drop_start = NULL;
    menu->drag_and_drop_start_x = -1;
    menu->drag_and_drop_start_y = -1;
    menu->drag_and_drop_start_x_compensated = -1;
    menu->drag_and_drop_start_y_compensated = -1;
    menu->drag_and_drop_distance_max_ref = -1.0f;
    menu->drag_distance_max_relative_ref = -1.0f;
}

// Clears the drag plus the hovered, selected and focused controls with their parents; used
// whenever the menu tree is emptied or replaced.
void MenuResetInteractionState( menu_t *menu ) {
    MenuDragAndDropReset( menu );
    menu->control_under_hover = NULL;
    menu->control_under_hover_parent = NULL;
    menu->control_selected = NULL;
    menu->control_selected_parent = NULL;
    menu->control_focused = NULL;
    menu->control_focused_parent = NULL;
}

// Open means the client-menu or server-menu flag is set; UI_MODE_MENU_CLOSING alone does not
// count, and a menu that is closing still counts as open until QuitMenuActual clears both flags.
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
    // The draw context goes back to its value-initialised state, which clears caret_visible until
    // the first UiCaretBlinkStep.
    ui->draw_context = ui_draw_context_t{};
    // Every command sent to the server shows in the console as "> " and its
    // text until the player turns echo off.
    ui->echo = 1;
    ui->pausing_menu_open = 0;
    ui->pause_request_pending = 0;
    ui->pause_held = 0;
    ui->death_menu_behind = 0;
    // Every definition slot is made usable but empty; UiMenusCreate fills the built-in ones later,
    // and OpenMenuCopy treats a slot still empty as a menu that shows nothing.
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tInit( &definition );
        menu_definition_tCreate( &definition );
    }
    ui->credits.active = 0;
    ui->credits.scroll_lines = 0;
    ui->credits.scroll_fraction = 0.0f;
    MArrayInit( &ui->credits.lines );
    ui->show_time = 1;
    // One container per HUD anchor, each holding whole transactional_hud_element_t records with
    // the element's class methods attached, so the containers start empty and can be handed
    // straight to TransactionalHudAppend.
    for ( MArray &container : ui->hud_containers ) {
        MArrayCreate( &container, (int32_t)sizeof( transactional_hud_element_t ),
                      &transactional_hud_element_t_class_methods );
    }
    menu_definition_tInit( &ui->text_entry_definition );
    menu_definition_tCreate( &ui->text_entry_definition );
    // The model editor is a global rather than a field of ui, but its life follows the interface
    // state: it is destroyed in UiStateDestroy.
    ModelEditorInit( &model_editor );
    ModelEditorCreate( &model_editor );
}

// Destroys what UiStateInit created, then runs UiStateInit again, so after the call the state
// holds freshly created empty menus, definitions and containers and can be used or destroyed once
// more.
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

// The menus whose opening pauses a running game: the main or pause menu, the options and both
// feedback forms. Death, help, the server's menu, the model editor and the text entry leave the
// game running.
static bool MenuPausesGame( int32_t menu_id ) {
    return menu_id == MENU_ID_MAIN || menu_id == MENU_ID_OPTIONS || menu_id == MENU_ID_FEEDBACK ||
           menu_id == MENU_ID_FEEDBACK_SEND;
}

// Maps a menu id to its index in ui->menu_definitions; the same id can land in two slots, and ids
// with no slot of their own (the text entry among them) give -1.
int32_t UiMenuSlotOfId( int32_t menu_id ) {
    switch ( menu_id ) {
        // MENU_ID_MAIN shows the pause menu while a game is playing or paused, and the title's
        // main menu otherwise, e.g. after a disconnect.
        case MENU_ID_MAIN:
            return client.state == CLIENT_STATE_PLAYING || client.state == CLIENT_STATE_PAUSED ? UI_MENU_SLOT_PAUSE
                                                                                               : UI_MENU_SLOT_MAIN;
        case MENU_ID_MODEL_EDITOR: return UI_MENU_SLOT_MODEL_EDITOR;
        case MENU_ID_DEATH: return UI_MENU_SLOT_DEATH;
        case MENU_ID_OPTIONS: return UI_MENU_SLOT_OPTIONS;
        case MENU_ID_SERVER: return UI_MENU_SLOT_SERVER;
        case MENU_ID_HELP: return UI_MENU_SLOT_HELP;
        case MENU_ID_FEEDBACK: return UI_MENU_SLOT_FEEDBACK;
        case MENU_ID_FEEDBACK_SEND: return UI_MENU_SLOT_FEEDBACK_SEND;
        default: return -1;
    }
}

// --- The interface's life ----------------------------------------------------------

void UiMenusInit( ui_state_t *ui ) {
    // Recreates every definition slot and both shown menus empty; UIDestroy calls it after
    // destroying them so the interface can be rebuilt by UiMenusCreate.
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tInit( &definition );
        menu_definition_tCreate( &definition );
    }
    menu_tInitAll( &ui->menu );
    menu_tInitAll( &ui->hud_menu );
}

// Initialises the text entry definition, the menus, the console, the credits list and the flags,
// but not the mode, the mouse, the HUD containers or the screen effects, which UICreate and
// UiStateInit set.
void UIInit( ui_state_t *ui ) {
    menu_definition_tInit( &ui->text_entry_definition );
    menu_definition_tCreate( &ui->text_entry_definition );
    UiMenusInit( ui );
    ConsoleInit( &ui->console );
    ui->credits.scroll_lines = 0;
    ui->credits.scroll_fraction = 0.0f;
    ui->credits.active = 0;
    MArrayInit( &ui->credits.lines );
    ui->draw_context = ui_draw_context_t{};
    ui->text_entry_target = NULL;
    ui->echo = 1;
    ui->pausing_menu_open = 0;
    ui->pause_request_pending = 0;
    ui->pause_held = 0;
    ui->death_menu_behind = 0;
    ui->show_time = 1;
}

// Destroys the definitions and both shown menus, then recreates them empty through UiMenusInit,
// leaving the console and credits alone.
void UIDestroy( ui_state_t *ui ) {
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tDestroy( &definition );
    }
    menu_tDestroyAll( &ui->menu );
    menu_tDestroyAll( &ui->hud_menu );
    UiMenusInit( ui );
}

// Undoes a UICreate, failed or not: the credits lines, console, menus and text entry definition
// are destroyed and then UIInit makes them empty again, so a later UICreate starts from the same
// state as the first.
void UITeardown( ui_state_t *ui ) {
    MArrayDestroy( &ui->credits.lines );
    ConsoleDestroy( &ui->console );
    UIDestroy( ui );
    menu_definition_tDestroy( &ui->text_entry_definition );
    UIInit( ui );
}

// The credits' lines, read once with the interface. A file that is missing
// or not read to its end fails.
static int32_t CreditsCreate( credits_t *credits, const char *path_text ) {
    // Destroying, initialising and creating in turn makes the lines array empty whatever it held
    // before, so a second call does not append to the first call's lines.
    MArrayDestroy( &credits->lines );
    MArrayInit( &credits->lines );
    MArrayCreate( &credits->lines, (int32_t)sizeof( MString ), &mstring_class_methods );
    MString path;
    MStringInit( &path );
    bool read = false;
    int32_t result = MStringCopyChars( &path, path_text );
    if ( result == SUCCESS ) {
        result = MArrayStringAppendFromFile( &credits->lines, &path, &read );
    }
    // A file that opened but was not read to its end still returns SUCCESS from the reader, so the
    // read flag is checked separately and turned into a failure with its own trace entry.
    if ( result == SUCCESS && !read ) {
        char line[ 300 ];
        snprintf( line, sizeof( line ), "the credits file \"%s\" could not be read", path_text );
        ErrorAppendTraceEntry( line, error_module[ 0 ], "CreditsCreate", (uint16_t)__LINE__ );
        result = 1;
    }
    MStringDestroy( &path );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The fields set here precede the creations below, so a teardown after a failed step finds the
// menu id and mode cleared; each step runs only if every earlier one succeeded.
int32_t UICreate( ui_state_t *ui, const char *credits_path ) {
    ui->keyboard_navigation = 1;
    ui->mode = 0;
    ui->console_open = 0;
    ui->menu_id = MENU_ID_NONE;
    ui->caret_blink_counter = 0;
    ui->short_sfx_type = 0;
    ui->short_sfx_ending = 0;
    ui->short_sfx_restart = 0;
    ui->short_sfx_timer = 0.0;
    ui->short_sfx_start = 0.0;
    // The static menus (the text entry definition among them) are built first;
    // OpenStdTextEntryMenu builds them again later only if their tree is still empty.
    int32_t result = MenuStaticCreate();
    if ( result == SUCCESS ) {
        result = ConsoleCreate( &ui->console );
    }
    if ( result == SUCCESS ) {
        result = UiMenusCreate( ui );
    }
    if ( result == SUCCESS ) {
        InputMouseHideCursor( &ui->mouse );
        // The cursor is hidden before the credits are read, since no menu is open yet; a null
        // credits_path reads CREDITS_FILE.
        result = CreditsCreate( &ui->credits, credits_path != NULL ? credits_path : CREDITS_FILE );
    }
    // Any failure tears the whole interface down rather than leaving a half-built one, then
    // returns 1 with this frame on the trace.
    if ( result != SUCCESS ) {
        UITeardown( ui );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Counts frames from 0 to CLIENT_TEXT_CURSOR_BLINK_FRAMES - 1 and shows the caret during the first
// half of the cycle; with a constant of 40, the caret shows at counters 0 to 19 and hides at 20 to
// 39.
void UiCaretBlinkStep( ui_state_t *ui ) {
    ui->caret_blink_counter += 1;
    if ( ui->caret_blink_counter >= CLIENT_TEXT_CURSOR_BLINK_FRAMES ) {
        ui->caret_blink_counter = 0;
    }
    ui->draw_context.caret_visible = ui->caret_blink_counter < CLIENT_TEXT_CURSOR_BLINK_FRAMES / 2 ? 1 : 0;
}

// Run once per frame: the caret's blink first, then the menu's hover, drag and any pending close.
int32_t UpdateUIState( void ) {
    UiCaretBlinkStep( &client.ui_state );
    if ( UiStateUpdateInteraction() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t UiStateUpdateInteraction( void ) {
    ui_state_t *ui = &client.ui_state;
    if ( UiStateIsMenuOpen( ui ) ) {
        // Hover is followed from the mouse only when the player is not navigating by keyboard, so
        // the mouse does not move the highlight away from a keyboard choice.
        if ( !ui->keyboard_navigation &&
             MenuUpdateHover( &ui->menu, client.mouse_x, client.mouse_y, &client.screen_ref ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        // The drag's distance is measured only while a drag has a start control.
        if ( ui->menu.drag_and_drop_start != NULL ) {
            MenuUpdateDragDistanceRef( &ui->menu );
        }
    }
    // The close asked for during the frame happens before it draws.
    if ( UiStateIsMenuOpen( ui ) && ( ui->mode & UI_MODE_MENU_CLOSING ) && QuitMenuActual() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Opening and closing menus -------------------------------------------------------

// The definition shown for a menu id and how it is copied into the shown
// menu; a failure leaves the mode as it was.
static int32_t OpenMenuCopy( ui_state_t *ui, int32_t menu_id ) {
    // The text entry has no slot of its own: it copies the separate text_entry_definition and
    // marks the menu as the standard text entry.
    if ( menu_id == MENU_ID_STANDARD ) {
        ui->menu.standard_id = MENU_STD_TEXT_ENTRY;
        return MenuCopyFromDefinition2( &ui->menu, &ui->text_entry_definition );
    }
    // menu_id must have a slot here; ids are checked by OpenMenuById, and the text entry is
    // handled above.
    const menu_definition_t *definition = &ui->menu_definitions[ UiMenuSlotOfId( menu_id ) ];
    if ( MenuDefinitionIsEmpty( definition ) && menu_id != MENU_ID_SERVER && menu_id != MENU_ID_FEEDBACK_SEND ) {
        // The built-in menus are made with the interface; before that a menu
        // shows nothing.
        MenuResetInteractionState( &ui->menu );
        // The server's menu and the feedback-send form may be empty and are still copied; for the
        // others the shown menu is cleared field by field instead, so a stale tree from the
        // previous menu is not shown.
        MTreeEmpty( &ui->menu.tree );
        MStringEmpty( &ui->menu.on_open_command );
        MStringEmpty( &ui->menu.on_close_command );
        ui->menu.standard_id = -1;
        return SUCCESS;
    }
    return MenuCopyFromDefinition( &ui->menu, definition );
}

// Everything of an opening after the id's definition was chosen: 5 is the
// text entry.
static int32_t OpenMenuSteps( int32_t menu_id ) {
    // The definition slot is chosen after the menu id is recorded, so UiMenuSlotOfId for
    // MENU_ID_MAIN and the death-screen rules below see the id being opened.
    ui_state_t *ui = &client.ui_state;
    // A menu over the death screen (the feedback form's F1) leads back to it.
    // The death screen takes the place of the server's menu for good: the
    // server forgets that menu with the life, and a "menu_close" sent when
    // Respawn closes the death screen, with no body driven, was answered
    // "There is no active player.".
    if ( menu_id == MENU_ID_DEATH ) {
        ui->death_menu_behind = 0;
        ui->mode &= ~(int32_t)UI_MODE_IN_SERVER_MENU;
    } else if ( UiStateIsMenuOpen( ui ) && ui->menu_id == MENU_ID_DEATH && client.state == CLIENT_STATE_CONNECTED ) {
        ui->death_menu_behind = 1;
    }
    // Set before the builds and the copy, so a failure further down leaves the new id with the old
    // contents and flags.
    ui->menu_id = menu_id;
    // Menus 4 and 9 are built first: a build that fails shows nothing.
    if ( ( menu_id == MENU_ID_OPTIONS && UiMenuOptionsBuild( ui ) != SUCCESS ) ||
         ( menu_id == MENU_ID_FEEDBACK_SEND && UiMenuFeedbackSendBuild( ui ) != SUCCESS ) ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // A pending text entry belongs to the text-entry menu: once another menu
    // replaces it, "menu_ok" must not copy from a menu of another kind.
    if ( menu_id != MENU_ID_STANDARD ) {
        ui->text_entry_target = NULL;
    }
    if ( OpenMenuCopy( ui, menu_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The cursor is shown only when no menu was open before; replacing one menu with another
    // leaves it as it is.
    if ( !UiStateIsMenuOpen( ui ) ) {
        InputMouseShowCursor( &ui->mouse );
    }
    // A close asked for the menu this one replaces does not close this one.
    ui->mode &= ~(int32_t)UI_MODE_MENU_CLOSING;
    // The server-menu and client-menu flags are added, not swapped: a client menu opened over the
    // server's menu keeps the server flag, so its close still sends "menu_close".
    ui->mode |= menu_id == MENU_ID_SERVER ? UI_MODE_IN_SERVER_MENU : UI_MODE_IN_CLIENT_MENU;
    // A menu that does not pause replacing one that did leaves the game
    // paused: its own closing resumes it, as any closing while paused does.
    const bool was_pausing = ui->pausing_menu_open != 0;
    // Example: the main menu (pausing) replaced by help (not pausing) gives was_pausing true and
    // pausing_menu_open 0, so pause_held becomes 1 and the game stays paused until help closes.
    ui->pausing_menu_open = MenuPausesGame( menu_id ) ? 1 : 0;
    if ( was_pausing && !ui->pausing_menu_open ) {
        ui->pause_held = 1;
    }
    if ( UiPauseFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // No node is current in the fresh tree, and the movement keys held when the menu opened are
    // dropped so the player does not keep walking behind it.
    ui->menu.tree.current_node = NULL;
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

int32_t OpenMenuById( int32_t menu_id ) {
    // The id may come from the server: one it does not know is its mistake.
    if ( menu_id < 1 || menu_id > 9 ) {
        // An unknown id writes its own trace entry and returns 1 without ERROR_PUSH_TRACE, since
        // the entry already names this function and line.
        char line[ 64 ];
        snprintf( line, sizeof( line ), "unknown menu id %d", (int)menu_id );
        ErrorAppendTraceEntry( line, error_module[ 0 ], "OpenMenuById", (uint16_t)__LINE__ );
        return 1;
    }
    // After a death the way back from any menu is the death screen, where
    // Respawn is: the title's main menu would only offer to throw the
    // unsaved world away.
    if ( menu_id == MENU_ID_MAIN && client.ui_state.death_menu_behind && client.state == CLIENT_STATE_CONNECTED ) {
        // Only while connected; on the title screen the death menu is never substituted, whatever
        // death_menu_behind says.
        menu_id = MENU_ID_DEATH;
    }
    if ( OpenMenuSteps( menu_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Commands of the server's menus ------------------------------------------------

bool ServerMenuClientCommandAllowed( const char *text ) {
    // Leading spaces are skipped before the '!' that marks a client command, and again between the
    // '!' and the name.
    while ( *text == ' ' ) {
        text++;
    }
    // Text without the '!' prefix is not a client command and is not limited here.
    if ( *text != '!' ) {
        return true;
    }
    const char *name = text + 1;
    while ( *name == ' ' ) {
        name++;
    }
    // The name must be one of the two allowed ones followed by the end, '(', a space or ';': "!
    // menu_cancel;" passes, while "!menu_cancelled" and "! exit" are refused.
    for ( const char *allowed : { "menu_adjust_number", "menu_cancel" } ) {
        const size_t length = strlen( allowed );
        if ( strncmp( name, allowed, length ) == 0 ) {
            const char after = name[ length ];
            if ( after == 0 || after == '(' || after == ' ' || after == ';' ) {
                return true;
            }
        }
    }
    return false;
}

// A control belongs to the server when the root of its tree is the HUD menu's root, or the shown
// menu's root while the shown menu is the server's; the walk climbs parent links until it reaches
// the root.
bool UiControlIsInServerMenu( const shown_control_t *control ) {
    const MTreeNode *node = MenuNodeOfControl( control );
    while ( node->parent != NULL ) {
        node = node->parent;
    }
    const ui_state_t *ui = &client.ui_state;
    if ( node == ui->hud_menu.tree.root ) {
        return true;
    }
    return node == ui->menu.tree.root && ui->menu_id == MENU_ID_SERVER;
}

// Runs a menu control's command; for the server's menus a refused client command only writes
// SERVER_MENU_REFUSAL_TEXT to the console and counts as success, so a bad server menu cannot stop
// the frame.
int32_t MenuDispatchCommand( const MString *command, bool from_server_menu ) {
    if ( from_server_menu && !ServerMenuClientCommandAllowed( MStringText( command ) ) ) {
        if ( ConsoleLog( SERVER_MENU_REFUSAL_TEXT ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( DispatchCommand( command, false ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- The pause the menus ask for ---------------------------------------------------
//
// "$pause" turns the server's pause over, and its answer (the server's pause
// or start message) comes a few frames later. Menus open and close in
// between (a double tap of Escape, F1 then Escape, a form open while the
// game loads), so the client never counts on the state it sees when it
// sends: one request at a time, and each answer looks again at what the
// shown menus want.

int32_t UiPauseFollow( void ) {
    ui_state_t *ui = &client.ui_state;
    // While a request is on its way nothing is sent; UiPauseAnswered calls this again once the
    // answer arrives.
    if ( ui->pause_request_pending ) {
        return SUCCESS;
    }
    // The game should be paused while a pausing menu is open or a pause is held; a difference is
    // only acted on in the PLAYING and PAUSED states, so no request goes out while loading or on
    // the title screen.
    const bool wanted = ui->pausing_menu_open != 0 || ui->pause_held != 0;
    const bool differs = ( client.state == CLIENT_STATE_PLAYING && wanted ) ||
                         ( client.state == CLIENT_STATE_PAUSED && !wanted );
    if ( !differs ) {
        return SUCCESS;
    }
    if ( TriggerPause() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Example: Escape opens the main menu while playing, so a request goes out and pending is 1;
    // if the menu closes before the answer, this returns early, and the answer's call finds the
    // game PAUSED but not wanted and sends the resume.
    ui->pause_request_pending = 1;
    return SUCCESS;
}

// Called with the server's pause or start answer; paused says which one it was.
int32_t UiPauseAnswered( bool paused ) {
    ui_state_t *ui = &client.ui_state;
    // An answer nobody asked for is the server's own pause or start, and it sets pause_held to
    // match, so the next follow does not undo it.
    if ( !ui->pause_request_pending ) {
        // The server's own: a replay step's pause holds; a start (the game
        // begins) ends whatever was held.
        ui->pause_held = paused ? 1 : 0;
    }
    // The pending flag is cleared before following, so a difference that arose while waiting sends
    // the next request at once.
    ui->pause_request_pending = 0;
    if ( UiPauseFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Forgets every pause request and hold along with the death screen's return, so a new connection
// starts with no leftover pause state.
void UiPauseForget( void ) {
    ui_state_t *ui = &client.ui_state;
    ui->pause_request_pending = 0;
    ui->pause_held = 0;
    ui->death_menu_behind = 0;
}

// Turns the player's pause over by holding or releasing, judged by where the game is heading
// rather than where it is.
int32_t UiPauseToggle( void ) {
    ui_state_t *ui = &client.ui_state;
    const bool paused_now = client.state == CLIENT_STATE_PAUSED;
    // With a request on its way the game is about to be the other way.
    const bool paused_soon = ui->pause_request_pending ? !paused_now : paused_now;
    // Example: paused with a resume request pending gives paused_soon false, so pause_held is 1;
    // the follow waits for the answer and then sends the pause again.
    ui->pause_held = paused_soon ? 0 : 1;
    if ( UiPauseFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t QuitMenuActual( void ) {
    ui_state_t *ui = &client.ui_state;
    // The tree and interaction pointers are cleared first, then the mode's three menu flags, so
    // the close does not depend on what the menu held.
    MTreeEmpty( &ui->menu.tree );
    MenuResetInteractionState( &ui->menu );
    ui->mode &= ~(int32_t)( UI_MODE_IN_CLIENT_MENU | UI_MODE_IN_SERVER_MENU | UI_MODE_MENU_CLOSING );
    ui->menu_id = MENU_ID_NONE;
    // pausing_menu_open and pause_held are both cleared before UiPauseFollow, so closing any menu
    // asks the server to resume a paused game.
    ui->pausing_menu_open = 0;
    // The text entry waits on its own menu only: a "menu_ok" from any later
    // menu writes nothing.
    ui->text_entry_target = NULL;
    // Closing any menu while the game is paused resumes it.
    ui->pause_held = 0;
    if ( UiPauseFollow() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The hidden cursor is put back at the centre of the reference screen, so the first mouse
    // movement after the menu does not jump the view; with no window only the cursor is hidden.
    InputMouseHideCursor( &ui->mouse );
    if ( client.window != NULL ) {
        SysWindowSetCursorPosition( client.window, client.screen_ref.width / 2, client.screen_ref.height / 2 );
    }
    // A menu closed over the death screen shows it again; the credits that
    // closed it show it when they end.
    if ( ui->death_menu_behind && !ui->credits.active && client.state == CLIENT_STATE_CONNECTED &&
         OpenMenuById( MENU_ID_DEATH ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Asks for a close without doing it: the flag is acted on by UiStateUpdateInteraction before the
// frame draws, and OpenMenuSteps clears it when another menu replaces this one first.
int32_t RequestQuitMenu( void ) {
    ui_state_t *ui = &client.ui_state;
    if ( !UiStateIsMenuOpen( ui ) ) {
        return SUCCESS;
    }
    // A second request in one frame (a queued "menu_cancel" and Escape) finds
    // the close pending: the server hears "menu_close" once.
    if ( ui->mode & UI_MODE_MENU_CLOSING ) {
        return SUCCESS;
    }
    // The server hears about the close of its menu at once; if sending fails, the flag is not set
    // and the menu stays open.
    if ( ui->mode & UI_MODE_IN_SERVER_MENU ) {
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
    // Set only after a successful send, so a second request in the same frame returns early above.
    ui->mode |= UI_MODE_MENU_CLOSING;
    return SUCCESS;
}

// Handles the player-menu keys each frame: a shortcut with a command sends it to the server, one
// without writes its notice to the console.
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
        // Each key is cleared once handled, so one press acts once however long it is held.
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
        // The first failure returns at once, and the shortcuts after it in the table are left for
        // the next call.
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The container of an anchor from HUD_ANCHOR_FIRST to HUD_ANCHOR_LAST, or nullptr for any other
// anchor, e.g. an anchor number from the server that no container serves.
MArray *HudContainerByAnchor( int32_t anchor ) {
    if ( anchor < HUD_ANCHOR_FIRST || anchor > HUD_ANCHOR_LAST ) {
        return nullptr;
    }
    return &client.ui_state.hud_containers[ anchor - HUD_ANCHOR_FIRST ];
}

// Linear search for the first element with this id; -1 when none has it, including in an empty
// container.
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
    // Opens the text entry with the text of target and remembers target; the pointer is kept in
    // ui->text_entry_target, so target must stay alive until the menu closes.
    ui_state_t *ui = &client.ui_state;
    // The definition is built once and kept; each opening only puts the
    // target's text into its edit.
    if ( MTreeIsEmpty( &ui->text_entry_definition.tree ) && MenuStaticCreate() != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The edit's text is set before the menu is opened, since OpenMenuSteps copies the definition
    // into the shown menu.
    if ( MenuSetText( target ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Set before OpenMenuSteps, which clears the target only for other menu ids; a failure after
    // this leaves the target set.
    ui->text_entry_target = target;
    if ( OpenMenuSteps( MENU_ID_STANDARD ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The edit, the first control that takes the keyboard, gets the focus.
    menu_t *menu = &ui->menu;
    // MenuTabStop selects the first control that takes the keyboard; the assertion below holds
    // only if the definition has such a control.
    if ( MenuTabStop( menu, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    shown_control_t *control = menu->control_selected;
    M_ASSERT( control );
    shown_control_t *parent = menu->control_selected_parent;
    // The selected control is moved from selected to focused, and a different control that still
    // held the focus is returned to idle, so only the edit shows as focused.
    if ( ShownControlTransitionDispatchRecursive( control, menu, WIDGET_STATE_SELECTED, WIDGET_STATE_FOCUSED,
                                                  WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( menu->control_focused != NULL && menu->control_focused != control &&
         ShownControlTransitionDispatchRecursive( menu->control_focused, menu, WIDGET_STATE_FOCUSED, WIDGET_STATE_IDLE,
                                                  WIDGET_STATE_FALLTHROUGH_START ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Selection is cleared and the focus pointers set by hand to match the transitions, with the
    // current node pointing at the edit.
    menu->control_selected = NULL;
    menu->control_selected_parent = NULL;
    menu->control_focused = control;
    menu->control_focused_parent = parent;
    menu->tree.current_node = MenuNodeOfControl( control );
    return SUCCESS;
}

// Reopens a menu when it is the one showing, so a rebuilt form (the options after a change) shows
// current values; an opening runs the pause follow and the on-open command again.
int32_t UiStateRedrawMenuIfActive( int32_t menu_id ) {
    if ( !UiStateIsMenuOpen( &client.ui_state ) || client.ui_state.menu_id != menu_id ) {
        return SUCCESS;
    }
    if ( OpenMenuById( menu_id ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Credits -----------------------------------------------------------------------

int32_t CreditsStart( void ) {
    credits_t *credits = &client.ui_state.credits;
    // An element size of 0 is taken to mean the lines array has not been created yet, as after
    // UIInit; then the credits file is read here.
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
    // Each start scrolls from the first line.
    credits->scroll_lines = 0;
    credits->scroll_fraction = 0.0f;
    credits->active = 1;
    // Started from the death screen they close it: their end leads back to
    // it, as any menu opened over it does.
    ui_state_t *ui = &client.ui_state;
    if ( UiStateIsMenuOpen( ui ) && ui->menu_id == MENU_ID_DEATH && client.state == CLIENT_STATE_CONNECTED ) {
        ui->death_menu_behind = 1;
    }
    return SUCCESS;
}

// --- Built-in menus, the options menu and the feedback form -----------------------

// The sizes of the built-in menus, reference units.
#define UI_MENU_WIDTH 500
// The debug main menu is taller to make room for the extra replay button.
#define UI_MAIN_MENU_HEIGHT 604
#define UI_MAIN_MENU_HEIGHT_DEBUG 682
#define UI_PAUSE_MENU_HEIGHT 292
#define UI_SMALL_MENU_HEIGHT 136
#define UI_HELP_MENU_WIDTH 1680
#define UI_HELP_MENU_HEIGHT 370
#define UI_HELP_LABEL_WIDTH 1580
#define UI_OPTIONS_WIDTH 1200
#define UI_OPTIONS_HEIGHT 678
#define UI_OPTIONS_BODY_HEIGHT 540
#define UI_OPTIONS_ROW_HEIGHT 40
#define UI_OPTIONS_CELL_WIDTH 590
#define UI_FEEDBACK_WIDTH 1600
#define UI_FEEDBACK_HEIGHT 858
#define UI_FEEDBACK_EDIT_HEIGHT 720
#define UI_FEEDBACK_SEND_HEIGHT 178
#define UI_FEEDBACK_BUTTON_WIDTH 390
#define UI_LINE_HEIGHT 40
#define UI_BUTTON_HEIGHT 58
#define UI_ALIGN_START 0
#define UI_ALIGN_CENTRE 3

// The slot StartSlot makes fail; -1, the start value, matches no slot.
static int32_t ui_menus_failing_slot = -1;

// Makes the build of the given slot fail with a memory error at its start, so the failure path of
// UiMenusCreate can be driven; pass -1 to stop.
void UiMenusCreateSetFailingSlot( int32_t slot ) {
    ui_menus_failing_slot = slot;
}

// A button or a label from plain texts.
static int32_t AddButton( menu_definition_t *menu, const char *text, const char *command ) {
    MString caption, action;
    MStringInit( &caption );
    MStringInit( &action );
    int32_t result = MStringCopyChars( &caption, text );
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &action, command );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddButton( menu, &caption, &action );
    }
    // Both temporary strings are destroyed on every path, after the add call and whatever it
    // returned.
    MStringDestroy( &caption );
    MStringDestroy( &action );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t AddButtonWidth( menu_definition_t *menu, const char *text, const char *command, int16_t width ) {
    MString caption, action;
    MStringInit( &caption );
    MStringInit( &action );
    int32_t result = MStringCopyChars( &caption, text );
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &action, command );
    }
    if ( result == SUCCESS ) {
        // A button of the given width for rows of side-by-side buttons, as in the feedback form.
        result = SimpleMenuAddButtonWidth( menu, &caption, &action, width, 0, false, true );
    }
    MStringDestroy( &caption );
    MStringDestroy( &action );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A centred label of that width, 40 high.
static int32_t AddCentredLabel( menu_definition_t *menu, const char *text, int16_t width ) {
    MString caption;
    MStringInit( &caption );
    int32_t result = MStringCopyChars( &caption, text );
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &caption, width );
    }
    MStringDestroy( &caption );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A label aligned to the start, 40 high, from the template's text.
static int32_t AddStartLabel( menu_definition_t *menu, control_definition_t *control_template, int16_t width ) {
    // The template's alignment is overwritten, so callers need only fill in its text.
    control_template->horizontal_alignment = UI_ALIGN_START;
    if ( MenuDefinitionAddLabel( menu, control_template, width, UI_LINE_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// One row of a static button table: the caption and the command the button runs.
struct ui_button_row_t {
    const char *text;
    const char *command;
};

// Adds count buttons in order, stopping at the first failure.
static int32_t AddButtons( menu_definition_t *menu, const ui_button_row_t *rows, int32_t count ) {
    for ( int32_t i = 0; i < count; i++ ) {
        if ( AddButton( menu, rows[ i ].text, rows[ i ].command ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

// The slot about to be built: emptied, then failing on purpose when a test
// asked for it.
static int32_t StartSlot( ui_state_t *ui, int32_t slot ) {
    MenuDefinitionEmpty( &ui->menu_definitions[ slot ] );
    // The slot is emptied before the check, so a failing slot is left empty too.
    if ( slot == ui_menus_failing_slot ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    return SUCCESS;
}

// Closes the innermost open stack; MenuDefinitionStackEnd reports through closed, turned here into
// SUCCESS or 1 without a trace, which the callers push.
static int32_t EndStack( menu_definition_t *menu ) {
    bool closed = false;
    MenuDefinitionStackEnd( menu, &closed );
    return closed ? SUCCESS : 1;
}

// The main menu of the title screen: seven buttons, "Replay load" only in debug, and "Exit" last.
static int32_t BuildMainMenu( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_MAIN ];
    static const ui_button_row_t before_replays[] = {
        { "New game", "! game_new" },
        { "Load game", "! game_load" },
        { "Options", "! menu_options" },
        { "Send feedback - F1", "! menu_feedback" },
        { UI_COMMUNITY_FORUM_LABEL, "! open url( \"" UI_COMMUNITY_FORUM_URL "\" )" },
        { UI_COMMUNITY_WIKI_LABEL, "! open url( \"" UI_COMMUNITY_WIKI_URL "\" )" },
        { "Credits", "! credits" },
    };
    static const ui_button_row_t replays = { "Replay load", "$ replay_load" };
    static const ui_button_row_t exit = { "Exit", "! exit" };
    // The debug flag is read once, so the height and the replay button agree.
    const bool debug = app.debug != 0;
    // The steps are chained with ||, so each runs only if every earlier one succeeded, and a
    // failure stops at the first failing step.
    if ( StartSlot( ui, UI_MENU_SLOT_MAIN ) != SUCCESS ||
         SimpleMenuStart( menu, UI_MENU_WIDTH, debug ? UI_MAIN_MENU_HEIGHT_DEBUG : UI_MAIN_MENU_HEIGHT ) != SUCCESS ||
         AddButtons( menu, before_replays, (int32_t)( sizeof( before_replays ) / sizeof( before_replays[ 0 ] ) ) ) !=
             SUCCESS ||
         ( debug && AddButtons( menu, &replays, 1 ) != SUCCESS ) || AddButtons( menu, &exit, 1 ) != SUCCESS ||
         EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The menu shown as the main menu while a game is playing or paused; "Resume game" closes it
// through "menu_cancel", which resumes the game as every close does.
static int32_t BuildPauseMenu( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_PAUSE ];
    static const ui_button_row_t rows[] = {
        { "Resume game", "! menu_cancel" },
        { "Save game and stop", "$ game_save" },
        { "Options", "! menu_options" },
        { "Send feedback - F1", "! menu_feedback" },
    };
    if ( StartSlot( ui, UI_MENU_SLOT_PAUSE ) != SUCCESS ||
         SimpleMenuStart( menu, UI_MENU_WIDTH, UI_PAUSE_MENU_HEIGHT ) != SUCCESS ||
         AddButtons( menu, rows, (int32_t)( sizeof( rows ) / sizeof( rows[ 0 ] ) ) ) != SUCCESS ||
         EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The death screen: the "You died." label and a Respawn button.
static int32_t BuildDeathMenu( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_DEATH ];
    static const ui_button_row_t respawn = { "Respawn", "! respawn" };
    MString died;
    MStringInit( &died );
    // Written as a chain of result checks so the label's string is destroyed on every path.
    int32_t result = StartSlot( ui, UI_MENU_SLOT_DEATH );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, UI_MENU_WIDTH, UI_SMALL_MENU_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &died, "You died." );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabel( menu, &died );
    }
    if ( result == SUCCESS ) {
        result = AddButtons( menu, &respawn, 1 );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    MStringDestroy( &died );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The model editor's menu: load and save buttons.
static int32_t BuildModelEditorMenu( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_MODEL_EDITOR ];
    static const ui_button_row_t rows[] = {
        { "Load model", "! model_load" },
        { "Save model", "! model_save" },
    };
    if ( StartSlot( ui, UI_MENU_SLOT_MODEL_EDITOR ) != SUCCESS ||
         SimpleMenuStart( menu, UI_MENU_WIDTH, UI_SMALL_MENU_HEIGHT ) != SUCCESS ||
         AddButtons( menu, rows, 2 ) != SUCCESS || EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// The layout's character at a key position; nothing where it prints none.
static int32_t AppendPositionCharacter( MString *text, int32_t position ) {
    const uint32_t character = KeyboardGetPositionCharacter( position );
    // A character of 0 is one the layout does not print; values past U+10FFFF and surrogates
    // U+D800 to U+DFFF cannot be encoded as UTF-8, so they are skipped too and the text keeps its
    // place.
    if ( character == 0 || character > 0x10FFFF || ( character >= 0xD800 && character <= 0xDFFF ) ) {
        return SUCCESS;
    }
    return MStringAppendUtf32( text, (int32_t)character );
}

// The help names the keys as the player's layout prints them, read when the
// keyboard was set up: the help built at start keeps them.
static int32_t BuildHelpMenu( ui_state_t *ui ) {
    // The help text: the movement keys as PrintWasdInstructions writes them, then the mouse, the
    // inventory, and the run and lie-down keys at the Q and C positions of the layout.
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_HELP ];
    MString work;
    MStringInit( &work );
    int32_t result = StartSlot( ui, UI_MENU_SLOT_HELP );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, UI_HELP_MENU_WIDTH, UI_HELP_MENU_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = PrintWasdInstructions( &work );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &work, UI_HELP_LABEL_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Use mouse to look around.", UI_HELP_LABEL_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Use TAB to access the inventory.", UI_HELP_LABEL_WIDTH );
    }
    if ( result == SUCCESS ) {
        // The work string is reused for the second key line; on an AZERTY layout the Q position
        // prints A, giving "Use A to run, C to lie down. ".
        MStringEmpty( &work );
        result = MStringAppendChars( &work, "Use " );
    }
    if ( result == SUCCESS ) {
        result = AppendPositionCharacter( &work, KEYBOARD_POSITION_Q );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &work, " to run, " );
    }
    if ( result == SUCCESS ) {
        result = AppendPositionCharacter( &work, KEYBOARD_POSITION_C );
    }
    if ( result == SUCCESS ) {
        result = MStringAppendChars( &work, " to lie down. " );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuAddLabelWidth( menu, &work, UI_HELP_LABEL_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Actions are shown in the bottom left corner.", UI_HELP_LABEL_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddButton( menu, "OK", "! menu_ok" );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    MStringDestroy( &work );
    if ( result != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Nothing of a failed build survives: every slot and both shown menus empty,
// as before the build.
static void UiMenusReset( ui_state_t *ui ) {
    // Each slot is destroyed and made anew rather than only emptied, so any storage a partial
    // build left is released.
    for ( menu_definition_t &definition : ui->menu_definitions ) {
        menu_definition_tDestroy( &definition );
        menu_definition_tInit( &definition );
        menu_definition_tCreate( &definition );
    }
    // Both shown menus lose their tree, interaction and commands, since they could have been
    // copied from a slot that has just been emptied.
    for ( menu_t *menu : { &ui->menu, &ui->hud_menu } ) {
        MenuResetInteractionState( menu );
        MTreeEmpty( &menu->tree );
        MStringEmpty( &menu->on_open_command );
        MStringEmpty( &menu->on_close_command );
    }
}

int32_t UiMenusCreate( ui_state_t *ui ) {
    // The order is the one the menus have always been built in; each step
    // needs the one before it to have succeeded.
    int32_t result = BuildMainMenu( ui );
    if ( result == SUCCESS ) {
        result = BuildPauseMenu( ui );
    }
    if ( result == SUCCESS ) {
        result = BuildDeathMenu( ui );
    }
    // The options and feedback-send slots are only emptied here; their contents depend on values
    // at the time and are built in OpenMenuSteps at each opening.
    if ( result == SUCCESS ) {
        result = StartSlot( ui, UI_MENU_SLOT_OPTIONS );
    }
    if ( result == SUCCESS ) {
        result = BuildModelEditorMenu( ui );
    }
    if ( result == SUCCESS ) {
        result = UiMenuFeedbackBuild( ui );
    }
    if ( result == SUCCESS ) {
        result = StartSlot( ui, UI_MENU_SLOT_FEEDBACK_SEND );
    }
    if ( result == SUCCESS ) {
        result = BuildHelpMenu( ui );
    }
    // The server's slot and the HUD's are left empty for the server to fill.
    if ( result == SUCCESS ) {
        result = StartSlot( ui, UI_MENU_SLOT_SERVER );
    }
    if ( result == SUCCESS ) {
        result = StartSlot( ui, UI_MENU_SLOT_HUD );
    }
    // The two shown menus were made with the interface state.
    if ( result != SUCCESS ) {
        // A failure resets every slot and both menus, so no mix of built and unbuilt menus
        // survives; the trace entry is written directly under this function's name.
        UiMenusReset( ui );
        ErrorAppendTraceEntry( "UiMenusCreate", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// --- The options menu ---

bool FullscreenModeMatchesConfiguration( void ) {
    // A windowed configuration always matches; a full-screen one matches only when the screen's
    // size and refresh rate are the configured ones.
    const ClientConfigurationValues *values = &client.configuration_values;
    if ( !values->video_fullscreen ) {
        return true;
    }
    return client.screen_ref.width == values->video_width && client.screen_ref.height == values->video_height &&
           client.display_frequency == values->video_frequency;
}

// Family index must be from 0 to the family count - 1; no check is done here.
static const VideoModeFamily *OptionsFamilyAt( int32_t index ) {
    return &MARRAY_AT( &client.video_modes.families, VideoModeFamily, index );
}

// A pending index that names no entry (typed by hand) counts as nothing
// pending.
static int32_t PendingIndex( int32_t index, int32_t count ) {
    // Example: with 5 families, index 7 or -1 gives -1 and index 3 gives 3.
    return index >= 0 && index < count ? index : -1;
}

// What the menu shows of the video mode: the family and frequency rows and
// whether anything differs from the configuration.
struct options_video_view_t {
    // True when a pick differs from the configuration, which turns "Done" into "Apply".
    bool pending;
    // The full-screen state shown, a pending one if the player has toggled it.
    bool fullscreen;
    int32_t family;     // -1 only when the display offers no mode at all
    int32_t frequency;  // into the family's list, -1 with no family
};

// Works out what the options rows show from the configuration and the player's pending picks in
// client.video_fullscreen, video_mode_index and video_frequency_index, where -1 means nothing
// picked.
static void OptionsVideoView( options_video_view_t *view ) {
    const ClientConfigurationValues *values = &client.configuration_values;
    const VideoModes *modes = &client.video_modes;
    const int32_t family_count = MArraySize( &modes->families );
    view->pending = false;
    view->fullscreen = values->video_fullscreen != 0;
    // A pending toggle counts only when it differs from the configuration; picking the configured
    // value again is not pending.
    if ( client.video_fullscreen != -1 && client.video_fullscreen != ( values->video_fullscreen ? 1 : 0 ) ) {
        view->pending = true;
        view->fullscreen = client.video_fullscreen == 1;
    }
    // A mode put in the configuration by hand that the display does not
    // offer shows as the default mode, which the configuration falls back to.
    int32_t configured_width = values->video_width;
    int32_t configured_height = values->video_height;
    int32_t configured_frequency = values->video_frequency;
    // The configured mode is searched for among the display's families; if absent, the default
    // mode is tried, and if that is absent too, the first family with its first frequency.
    int32_t configured = VideoModesFindFamilyIndex( modes, (uint32_t)configured_width, (uint32_t)configured_height,
                                                    (uint32_t)configured_frequency );
    if ( configured < 0 ) {
        configured_width = modes->default_mode.width;
        configured_height = modes->default_mode.height;
        configured_frequency = modes->default_mode.frequency;
        configured = VideoModesFindFamilyIndex( modes, (uint32_t)configured_width, (uint32_t)configured_height,
                                                (uint32_t)configured_frequency );
    }
    // With no family at all, configured stays -1 and the rows show no selection.
    if ( configured < 0 && family_count > 0 ) {
        configured = 0;
        configured_frequency = (int32_t)MARRAY_AT( &OptionsFamilyAt( 0 )->frequencies, uint32_t, 0 );
    }
    // A picked family that differs from the configured one wins, with its picked frequency or,
    // failing that, the family's default; its frequency is then not compared with the
    // configuration.
    const int32_t picked_family = PendingIndex( client.video_mode_index, family_count );
    if ( picked_family != -1 && picked_family != configured ) {
        view->pending = true;
        view->family = picked_family;
        const int32_t picked_frequency =
            PendingIndex( client.video_frequency_index, MArraySize( &OptionsFamilyAt( picked_family )->frequencies ) );
        view->frequency =
            picked_frequency != -1 ? picked_frequency : VideoModesDefaultFrequencyIndex( modes, picked_family );
        return;
    }
    // Otherwise the configured family is shown, with the configured frequency when the family
    // offers it and its default otherwise.
    view->family = configured;
    if ( configured < 0 ) {
        view->frequency = -1;
        return;
    }
    view->frequency = VideoModesFindFrequencyIndex( modes, (uint32_t)configured, (uint32_t)configured_frequency );
    if ( view->frequency < 0 ) {
        view->frequency = VideoModesDefaultFrequencyIndex( modes, configured );
    }
    const int32_t picked_frequency =
        PendingIndex( client.video_frequency_index, MArraySize( &OptionsFamilyAt( configured )->frequencies ) );
    // Example: configured family 2 at frequency index 0, and the player picks frequency index 1 of
    // the same family: pending, frequency 1.
    if ( picked_frequency != -1 && picked_frequency != view->frequency ) {
        view->pending = true;
        view->frequency = picked_frequency;
    }
}

// The horizontal field of view, degrees, for a vertical one over the
// viewport's shape.
static float OptionsHorizontalFieldOfView( int32_t vertical ) {
    // The vertical angle is halved, widened by the viewport's aspect ratio through tangents, and
    // doubled back; 60 degrees over 800x600 gives 2·atan(tan 30°·4/3) ≈ 75.2, shown as "75
    // degrees".
    const double v = (double)(float)vertical;
    const double width = (double)GalSingleton.width;
    const double height = (double)GalSingleton.height;
    // With no viewport size yet, the vertical angle is returned unchanged.
    if ( width <= 0.0 || height <= 0.0 ) {
        return (float)v;
    }
    const double pi = 3.14159265358979323846;
    return (float)( 2.0 * atan( tan( v * pi / 180.0 * 0.5 ) * width / height ) * 180.0 / pi );
}

// A row: its name on the left, then whatever control the caller adds.
static int32_t OptionsRowStart( menu_definition_t *menu, control_definition_t *control_template, const char *name ) {
    // The template is emptied before and after the name label, so the name and its settings do not
    // carry over into the control the caller adds next; the caller must close the row's stack with
    // EndStack.
    ControlDefinitionEmpty( control_template );
    if ( MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, UI_OPTIONS_WIDTH, UI_OPTIONS_ROW_HEIGHT,
                                   UI_ALIGN_START ) != SUCCESS ||
         MStringCopyChars( &control_template->text, name ) != SUCCESS ||
         AddStartLabel( menu, control_template, UI_OPTIONS_CELL_WIDTH ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    ControlDefinitionEmpty( control_template );
    return SUCCESS;
}

// Adds a checkbox showing "Yes" or "No"; its action is whatever the caller put into the template
// before the call.
static int32_t OptionsAddCheckbox( menu_definition_t *menu, control_definition_t *control_template, bool shown_on ) {
    control_template->horizontal_alignment = UI_ALIGN_START;
    // The text is written over the template's, so callers set only the action.
    if ( MStringCopyChars( &control_template->text, shown_on ? "Yes" : "No" ) != SUCCESS ||
         MenuDefinitionAddItemDragDropSimple( menu, CONTROL_CHECKBOX, -1, control_template, UI_ALIGN_START,
                                              UI_OPTIONS_CELL_WIDTH, UI_OPTIONS_ROW_HEIGHT ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// A spinner whose action stores the value under key, saves the configuration and reopens the
// options, so the new value shows at once; min and max bound it.
static int32_t OptionsAddSpinner( menu_definition_t *menu, control_definition_t *control_template, const char *key,
                                  int32_t value, double min, double max ) {
    const number_format_t format = { 1.0f, 0, min, max };
    control_template->horizontal_alignment = UI_ALIGN_START;
    if ( MStringPrintf2( true, &control_template->text, "%d", value ) != SUCCESS ||
         MStringPrintf2( true, &control_template->action,
                         "! config_seti_t( \"%s\", value ); config_save(); menu_options();", key ) != SUCCESS ||
         MenuDefinitionAddSpinnerCombo( menu, control_template, UI_OPTIONS_CELL_WIDTH, &format ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Closing the options sets the three pending video properties to -1, dropping any unapplied pick,
// then opens the main menu.
#define OPTIONS_CLOSE_COMMAND                                                                                     \
    "! property_seti( \"video_fullscreen\", -1 ); property_seti( \"video_mode_index\", -1 ); "                   \
    "property_seti( \"video_frequency_index\", -1 ); menu_main;"

// Adds the seven rows and, when the display left the configured mode, two lines about it; returns
// 2 instead of SUCCESS when a video pick is pending, and 1 on failure.
static int32_t OptionsBuildRows( menu_definition_t *menu, control_definition_t *row ) {
    const ClientConfigurationValues *values = &client.configuration_values;
    const VideoModes *modes = &client.video_modes;
    options_video_view_t view;
    // Every row below follows the same view, so all rows show the same mix of configured and
    // pending values.
    OptionsVideoView( &view );
    // 1. Full screen.
    if ( OptionsRowStart( menu, row, "Fullscreen" ) != SUCCESS ||
         MStringPrintf2( true, &row->action, "! property_seti( \"video_fullscreen\", %d ); menu_options();",
                         view.fullscreen ? 0 : 1 ) != SUCCESS ||
         OptionsAddCheckbox( menu, row, view.fullscreen ) != SUCCESS || EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 2. The resolution: every family by name.
    if ( OptionsRowStart( menu, row, "Fullscreen resolution" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Every family's name is appended to the dropdown's entries, in family order, so an entry's
    // index is the family index the action stores.
    for ( int32_t i = 0; i < MArraySize( &modes->families ); i++ ) {
        if ( MArrayAppend( &row->entries, &OptionsFamilyAt( i )->name ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    row->horizontal_alignment = UI_ALIGN_START;
    // Picking a family drops the picked frequency back to -1, so the new family's default is
    // shown, and turns full screen on.
    if ( MStringCopyChars( &row->action, "! property_seti( \"video_mode_index\", value ); property_seti( "
                                         "\"video_frequency_index\", -1 ); property_seti( \"video_fullscreen\", 1 ); "
                                         "menu_options();" ) != SUCCESS ||
         MenuDefinitionAddDropdownList( menu, row, UI_OPTIONS_CELL_WIDTH, view.family ) != SUCCESS ||
         EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 3. The shown family's frequencies.
    if ( OptionsRowStart( menu, row, "Fullscreen frequency" ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // With no family the frequency list stays empty and its selection is -1.
    if ( view.family >= 0 ) {
        const MArray *frequencies = &OptionsFamilyAt( view.family )->frequencies;
        MString entry;
        MStringInit( &entry );
        int32_t result = SUCCESS;
        // Each frequency becomes an "N Hz" entry; the loop also stops at the first failure.
        for ( int32_t i = 0; i < MArraySize( frequencies ) && result == SUCCESS; i++ ) {
            result = MStringPrintf2( true, &entry, "%d Hz", (int32_t)MARRAY_AT( frequencies, uint32_t, i ) );
            if ( result == SUCCESS ) {
                result = MArrayAppend( &row->entries, &entry );
            }
        }
        MStringDestroy( &entry );
        if ( result != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // Picking a frequency only sets the pending index; the mode changes when "Apply" runs.
    row->horizontal_alignment = UI_ALIGN_START;
    if ( MStringCopyChars( &row->action, "! property_seti( \"video_frequency_index\", value ); menu_options();" ) !=
             SUCCESS ||
         MenuDefinitionAddDropdownList( menu, row, UI_OPTIONS_CELL_WIDTH, view.frequency ) != SUCCESS ||
         EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 4. The mouse's vertical axis, saved at once.
    const bool inverted = values->mouse_invert_y_axis != 0;
    // Unlike the video rows, the mouse axis is stored and saved as soon as it is clicked; the
    // action sets the opposite of what is shown.
    if ( OptionsRowStart( menu, row, "Invert Y axis" ) != SUCCESS ||
         MStringPrintf2( true, &row->action, "! config_setb( \"%s\", %s ); config_save(); menu_options();",
                         "mouse_invert_y_axis", inverted ? "no" : "yes" ) != SUCCESS ||
         OptionsAddCheckbox( menu, row, inverted ) != SUCCESS || EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 5, 6. Numbers with step buttons; the fields take ids 1000 and 1001.
    if ( OptionsRowStart( menu, row, "Mouse sensitivity" ) != SUCCESS ||
         OptionsAddSpinner( menu, row, "mouse_sensitivity", values->mouse_sensitivity, 1.0, 1600.0 ) != SUCCESS ||
         EndStack( menu ) != SUCCESS || OptionsRowStart( menu, row, "Field of view (vertical)" ) != SUCCESS ||
         OptionsAddSpinner( menu, row, "field_of_view", values->field_of_view,
                            (double)CLIENT_CONFIGURATION_FIELD_OF_VIEW_MIN,
                            (double)CLIENT_CONFIGURATION_FIELD_OF_VIEW_MAX ) != SUCCESS ||
         EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // 7. What the vertical field of view gives across the window.
    if ( OptionsRowStart( menu, row, "Field of view (horizontal)" ) != SUCCESS ||
         MStringPrintf2( true, &row->text, "%.0f degrees",
                         (double)OptionsHorizontalFieldOfView( values->field_of_view ) ) != SUCCESS ||
         AddStartLabel( menu, row, UI_OPTIONS_CELL_WIDTH ) != SUCCESS || EndStack( menu ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The display left the configured full-screen mode (another program or
    // the system changed it).
    client.display_frequency = (int32_t)GetScreenFrequency();
    // The screen frequency is read just before, so the comparison sees the display as it is now.
    if ( !FullscreenModeMatchesConfiguration() ) {
        ControlDefinitionEmpty( row );
        if ( MStringPrintf2( true, &row->text, "Windows changed the fullscreen mode to %dx%d @ %d Hz.",
                             client.screen_ref.width, client.screen_ref.height, client.display_frequency ) != SUCCESS ||
             AddStartLabel( menu, row, UI_OPTIONS_WIDTH ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        ControlDefinitionEmpty( row );
        if ( MStringCopyChars( &row->text, "Toggle fullscreen off and back on to restore your settings." ) != SUCCESS ||
             AddStartLabel( menu, row, UI_OPTIONS_WIDTH ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    // 2 is a third result, neither success nor failure, so UiMenuOptionsBuild can tell pending
    // from nothing pending.
    return view.pending ? 2 : SUCCESS;
}

// Rebuilds the options form from the current configuration and picks: a title, a vertical body of
// rows, then "Apply" when something is pending or "Done" otherwise.
int32_t UiMenuOptionsBuild( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_OPTIONS ];
    // The slot and its opening command are cleared, so each build starts empty whatever the last
    // opening left.
    MenuDefinitionEmpty( menu );
    MStringEmpty( &menu->on_open_command );
    control_definition_t row;
    control_definition_tInit( &row );
    int32_t result = control_definition_tCreate( &row );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, UI_OPTIONS_WIDTH, UI_OPTIONS_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Options", UI_MENU_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_VERTICAL, UI_OPTIONS_WIDTH, UI_OPTIONS_BODY_HEIGHT,
                                           UI_ALIGN_START );
    }
    bool pending = false;
    if ( result == SUCCESS ) {
        result = OptionsBuildRows( menu, &row );
        // A 2 from the rows is recorded and turned back into SUCCESS before the next steps run.
        pending = result == 2;
        result = result == 2 ? SUCCESS : result;
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    if ( result == SUCCESS ) {
        // Apply runs "apply video settings"; Done goes to the main menu, whose close command then
        // clears the picks.
        result = pending ? AddButton( menu, "Apply", "! apply video settings" )
                         : AddButton( menu, "Done", "! menu_main" );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &menu->on_close_command, OPTIONS_CLOSE_COMMAND );
    }
    // The row template is destroyed on every path.
    control_definition_tDestroy( &row );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "UiMenuOptionsBuild", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// --- The feedback form and its upload ---

int32_t UiMenuFeedbackBuild( ui_state_t *ui ) {
    // The feedback form: a title, a large text edit, and Send and Cancel side by side.
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_FEEDBACK ];
    control_definition_t edit;
    control_definition_tInit( &edit );
    int32_t result = control_definition_tCreate( &edit );
    if ( result == SUCCESS ) {
        result = StartSlot( ui, UI_MENU_SLOT_FEEDBACK );
    }
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, UI_FEEDBACK_WIDTH, UI_FEEDBACK_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Provide your feedback or report a bug", UI_FEEDBACK_WIDTH );
    }
    if ( result == SUCCESS ) {
        // The edit's text goes to the "feedback_text" property whenever it changes.
        edit.horizontal_alignment = UI_ALIGN_START;
        result = MStringCopyChars( &edit.action, "! property_sets( \"feedback_text\", value )" );
    }
    if ( result == SUCCESS ) {
        result = MenuDefinitionAddTextEdit( menu, &edit, UI_FEEDBACK_WIDTH, UI_FEEDBACK_EDIT_HEIGHT );
    }
    if ( result == SUCCESS ) {
        // The horizontal stack holds the two buttons; it is closed first, then the menu's outer
        // stack.
        result = MenuDefinitionStackStart( menu, CONTROL_STACK_HORIZONTAL, UI_FEEDBACK_WIDTH, UI_BUTTON_HEIGHT,
                                           UI_ALIGN_CENTRE );
    }
    if ( result == SUCCESS ) {
        result = AddButtonWidth( menu, "Send", "! menu_feedback_send", UI_FEEDBACK_BUTTON_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddButtonWidth( menu, "Cancel", "! menu_main", UI_FEEDBACK_BUTTON_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    if ( result == SUCCESS ) {
        // Each opening empties the property, so a new form does not send the text of an earlier
        // one.
        result = MStringCopyChars( &menu->on_open_command, "! property_sets( \"feedback_text\", \"\" )" );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &menu->on_close_command, "! menu_main" );
    }
    control_definition_tDestroy( &edit );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "UiMenuFeedbackBuild", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// Built at the opening of the feedback-send menu, so the upload runs here and the form shows its
// outcome with an OK button.
int32_t UiMenuFeedbackSendBuild( ui_state_t *ui ) {
    menu_definition_t *menu = &ui->menu_definitions[ UI_MENU_SLOT_FEEDBACK_SEND ];
    // The slot and its opening command are cleared before the build, as for the options form.
    MenuDefinitionEmpty( menu );
    MStringEmpty( &menu->on_open_command );
    control_definition_t line;
    control_definition_tInit( &line );
    int32_t result = control_definition_tCreate( &line );
    if ( result == SUCCESS ) {
        result = SimpleMenuStart( menu, UI_FEEDBACK_WIDTH, UI_FEEDBACK_SEND_HEIGHT );
    }
    if ( result == SUCCESS ) {
        result = AddCentredLabel( menu, "Feedback", UI_FEEDBACK_WIDTH );
    }
    if ( result == SUCCESS ) {
        // An empty feedback text is not sent; FEEDBACK_EMPTY_TEXT is shown instead of an answer.
        result = MStringIsEmpty( &client.feedback_text ) ? MStringCopyChars( &line.text, FEEDBACK_EMPTY_TEXT )
                                                         : FeedbackUpload( &client.feedback_text, &line.text );
    }
    if ( result == SUCCESS ) {
        result = AddStartLabel( menu, &line, UI_FEEDBACK_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = AddButtonWidth( menu, "OK", "! menu_main", UI_FEEDBACK_BUTTON_WIDTH );
    }
    if ( result == SUCCESS ) {
        result = EndStack( menu );
    }
    if ( result == SUCCESS ) {
        result = MStringCopyChars( &menu->on_close_command, "! menu_main" );
    }
    control_definition_tDestroy( &line );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "UiMenuFeedbackSendBuild", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}

// The line for an answer of the service. Only the exact body the service
// promises counts as taken; the answer is shown cut, whatever its size.
static int32_t FeedbackResultLine( MString *line, int32_t status, MString *response, bool cut ) {
    if ( status == 200 && MStringIsEqualChars( response, FEEDBACK_ACCEPTED_ANSWER ) ) {
        return cut ? MStringPrintf2( true, line,
                                     "Your feedback has been successfully submitted (truncated to %d bytes). "
                                     "Thank you!",
                                     FEEDBACK_LENGTH_MAX )
                   : MStringCopyChars( line, "Your feedback has been successfully submitted. Thank you!" );
    }
    // The response is cut in place to FEEDBACK_ANSWER_SHOWN_MAX bytes before it goes into the
    // line, so a long error page does not fill the form.
    MStringLimitBytes( response, FEEDBACK_ANSWER_SHOWN_MAX );
    return MStringPrintf2( true, line, "Error: HTTP status %d, \"%s\"", status, MStringText( response ) );
}

// Posts text as JSON with the installation id, cut to FEEDBACK_LENGTH_MAX bytes in place; when
// line is given it receives the outcome. A null text sends an empty message, and a null line only
// sends.
int32_t FeedbackUpload( MString *text, MString *line ) {
    // The length before cutting is kept so the outcome can say the text was truncated.
    const int32_t uncut = text != NULL ? text->len : 0;
    if ( text != NULL ) {
        MStringLimitBytes( text, FEEDBACK_LENGTH_MAX );
    }
    JsonValue object;
    JsonValueInit( &object );
    MString url, response, report;
    MStringInit( &url );
    MStringInit( &response );
    MStringInit( &report );
    int32_t status = -1;
    int32_t result = JsonValueCreate( &object );
    // The value is made a JSON object before the two string fields are inserted into it.
    object.type = JSON_VALUE_TYPE_OBJECT;
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &object, "installation", JSON_VALUE_TYPE_STRING, -1,
                                              MStringText( &client.configuration_values.installation_id ), NULL );
    }
    if ( result == SUCCESS ) {
        result = JsonModifyOrInsertElementFX( &object, "message", JSON_VALUE_TYPE_STRING, -1,
                                              text != NULL ? MStringText( text ) : "", NULL );
    }
    if ( result == SUCCESS ) {
        // A non-empty value of the environment variable named FEEDBACK_URL_VARIABLE is used as the
        // address; otherwise FEEDBACK_URL.
        const char *stand_in = getenv( FEEDBACK_URL_VARIABLE );
        result = MStringCopyChars( &url, stand_in != NULL && stand_in[ 0 ] != 0 ? stand_in : FEEDBACK_URL );
    }
    if ( result == SUCCESS ) {
        // status stays -1 unless a request was made; report carries any failure the web service
        // describes.
        result = WebServicesPost( &object, &url, &response, &status, &report );
    }
    if ( result == SUCCESS && line != NULL ) {
        // The outcome line prefers the service's report, then the no-request case, and only then
        // the status and body of the answer.
        if ( !MStringIsEmpty( &report ) ) {
            result = MStringPrintf2( true, line, "Error: %s", MStringText( &report ) );
        } else if ( status == -1 ) {
            // No request handle: nothing went out.
            result = MStringCopyChars( line, "Error: web requests are not available." );
        } else {
            // Example: a 5000-byte text with a FEEDBACK_LENGTH_MAX of 4000 and the accepted answer
            // gives the "truncated to 4000 bytes" line.
            result = FeedbackResultLine( line, status, &response, uncut > FEEDBACK_LENGTH_MAX );
        }
    }
    // Every local value is destroyed whatever the outcome, before the result is returned.
    JsonValueDestroy( &object );
    MStringDestroy( &url );
    MStringDestroy( &response );
    MStringDestroy( &report );
    if ( result != SUCCESS ) {
        ErrorAppendTraceEntry( "FeedbackUpload", error_module[ 0 ], __func__, (uint16_t)__LINE__ );
        return 1;
    }
    return SUCCESS;
}
