// The client's interface state: which menu is open, whether it paused the
// game, and the commands that menus and their shortcuts send.
//
// The mode flags live in the client record (client.interface_mode_flags),
// where the window procedure and the keyboard read them too.
//
// Menus 1 to 9: 1 the main menu (the pause menu while a game is playing or
// paused), 4 options, 6 the server's menu, 8 the feedback form, 9 feedback
// being sent. Menus 1, 4, 8 and 9 pause a playing game while they are open.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mstring.h"

#define UI_MODE_IN_CLIENT_MENU 0x01
#define UI_MODE_IN_SERVER_MENU 0x02
#define UI_MODE_MODEL_EDITOR 0x04
#define UI_MODE_QUIT 0x08
#define UI_MODE_MENU_CLOSING 0x10

#define MENU_ID_MAIN 1
#define MENU_ID_DEATH 3
#define MENU_ID_HELP 7
#define MENU_ID_OPTIONS 4
#define MENU_ID_STANDARD 5
#define MENU_ID_SERVER 6
#define MENU_ID_FEEDBACK 8
#define MENU_ID_FEEDBACK_SEND 9

// The shown menu, as far as the client core reads it.
struct menu_t {
    int32_t standard_id;     // 0 for menu 5, -1 for the others
    MString on_open_command;  // dispatched when the menu opens
};

// Heads-up-display anchors that hold transactional elements.
#define HUD_ANCHOR_FIRST 3
#define HUD_ANCHOR_LAST 7
#define HUD_CONTAINER_COUNT ( HUD_ANCHOR_LAST - HUD_ANCHOR_FIRST + 1 )

// One notice of the heads-up display, drawn until its frame passes (1: kept
// until removed).
struct transactional_hud_element_t {
    int32_t icon_resource;
    int32_t id;
    int32_t target_death_timestamp;
    MString text;
};

// The short screen effect that a HUD message starts or cancels.
struct short_sfx_t {
    int32_t id;  // 0: none
    uint8_t fading_out;
    uint8_t just_changed;  // not drawn since it changed
};

struct ui_state_t {
    int32_t open_menu_id;  // 0: none
    menu_t shown_menu;
    uint8_t menu_pauses_game;
    menu_definition_t server_menu_definition;  // the last server menu received
    menu_definition_t hud_menu_definition;     // the last heads-up display received
    MArray hud_containers[ HUD_CONTAINER_COUNT ];  // transactional_hud_element_t, anchors 3 to 7
    short_sfx_t short_sfx;
};

void UiStateInit( ui_state_t *ui );
void UiStateDestroy( ui_state_t *ui );

// Opens menu 1 to 9 (see above). 0/1.
int32_t OpenMenuById( int32_t menu_id );
// Closes the open menu at once: resumes the game it paused, hides the cursor
// and centres it. 0/1.
int32_t QuitMenuActual( void );
// Asks the open menu to close at the start of the next frame; a server menu
// also tells the server ("menu_close"). Nothing without an open menu. 0/1.
int32_t RequestQuitMenu( void );
// A text starting with "!" goes to the client's own command queue, any other
// to the server as a player command. 0/1.
int32_t DispatchCommand( const MString *command, bool from_menu );
// H, I, K, L send the player menu's tabs; J and M say what is not there yet.
// Each key acted on is cleared. 0/1.
int32_t ProcessPlayerMenuShortcuts( void );
// Whether the console, an open menu or the credits took the keys this frame
// (*consumed). 0/1.
int32_t ProcessKeysModal( bool *consumed );
// Empties the heads-up display's transactional containers of anchors 4 to 6.
void TransactionalHudClear( void );
// The container of anchors 3 to 7, NULL for any other.
MArray *HudContainerByAnchor( int32_t anchor );
// The first element with that id, or -1.
int32_t HudContainerFind( const MArray *container, int32_t id );
