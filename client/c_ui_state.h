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

struct JsonValue;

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

// standard_id of the text-entry menu, and where its edit control sits among
// the root's children.
#define MENU_STD_TEXT_ENTRY 0
#define TEXTEDIT_IDX 0

// The shown menu, as far as the client core reads it: the server's menu as
// it came, the text-entry and feedback-sending menus as built here; the other
// client menus show no controls until the interface's own menus land.
struct menu_t {
    int32_t standard_id;       // MENU_STD_TEXT_ENTRY for menu 5, -1 for the others
    MString on_open_command;   // dispatched when the menu opens
    menu_definition_t controls;  // the tree of shown controls
};

// The credits: while active, each frame moves the text on by a fraction of a
// line; they end after the last line (or at a key) and the main menu opens.
#define CREDITS_FILE "data/text/credits.txt"
#define CREDITS_FRACTION_PER_FRAME 0.0225f
#define CREDITS_LINES_AFTER_LAST 28
struct credits_t {
    bool active;
    int32_t first_line;  // the first line shown
    float fraction;      // of the next line, 0 .. 1
    MArray lines;        // MString, read once from CREDITS_FILE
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
    // The text the text-entry menu edits for the model editor; NULL when no
    // entry waits. Dropped whenever the text-entry menu stops being shown.
    MString *text_entry_target;
    credits_t credits;
    menu_definition_t feedback_send_definition;  // menu 9, built anew at each opening
};

void UiStateInit( ui_state_t *ui );
void UiStateDestroy( ui_state_t *ui );

// Opens menu 1 to 9 (see above): menu 6 shows the server's last menu, menu 9
// is built anew (UiMenuFeedbackSendBuild) and a failed build shows nothing.
// 0/1.
int32_t OpenMenuById( int32_t menu_id );
// Menu 5 with the target's text in its edit control; the target receives the
// edited text at "menu_ok". 0/1.
int32_t OpenStdTextEntryMenu( MString *target );
// Opens the menu again, rebuilt, when it is the open client menu. 0/1.
int32_t UiStateRedrawMenuIfActive( int32_t menu_id );
// Adds delta to the number that the control with that id shows, clamped to
// its range when it has one, shown with its decimals. Problems go to error:
// "control id '%d' not found", "control id '%d' is not a number" (not an
// enabled text edit or label that takes numbers only). 0/1.
int32_t MenuAdjustNumber( menu_t *menu, int32_t control_id, float delta, MString *error );

// --- Feedback ----------------------------------------------------------------------

#define FEEDBACK_URL "https://services.veldmoor.invalid/feedback"
#define FEEDBACK_LENGTH_MAX 3000
#define FEEDBACK_EMPTY_TEXT "Error: can not send empty feedback."
// The poster of the feedback (WebServicesPost's form); tests put a stand-in
// here (NULL brings the web request back).
typedef int32_t ( *feedback_poster_t )( const JsonValue *object, const MString *url, MString *response,
                                        int32_t *response_code, MString *error );
void FeedbackSetPoster( feedback_poster_t poster );
// Posts the text (cut to whole UTF-8 sequences within FEEDBACK_LENGTH_MAX
// bytes) with the installation id and writes what came of it into line. 1 only
// when the request could not be built or the poster failed outright. 0/1.
int32_t FeedbackUpload( const MString *text, MString *line );
// Menu 9: "Feedback", the outcome line ("Error: can not send empty feedback."
// without sending for an empty text), "OK" running "! menu_main". 0/1.
int32_t UiMenuFeedbackSendBuild( ui_state_t *ui );

// --- Credits -----------------------------------------------------------------------

// Starts them from the first line. The lines are read once; a missing file
// rolls no lines. 0/1.
int32_t CreditsStart( void );
// Closes the open menu at once: resumes the game it paused, hides the cursor
// and centres it. 0/1.
int32_t QuitMenuActual( void );
// Asks the open menu to close at the start of the next frame; a server menu
// also tells the server ("menu_close"). Nothing without an open menu. 0/1.
int32_t RequestQuitMenu( void );
// A text starting with "!" goes to the client's own command queue, any other
// to the server as a player command. 0/1.
// Leading blanks are skipped and an empty command does nothing; with
// add_to_history the command first joins the console history.
int32_t DispatchCommand( const MString *command, bool add_to_history );
// H, I, K, L send the player menu's tabs; J and M say what is not there yet.
// Each key acted on is cleared. 0/1.
int32_t ProcessPlayerMenuShortcuts( void );
// Whether the console, an open menu or the credits took the keys this frame
// (*consumed). 0/1.
int32_t ProcessKeysModal( bool *consumed );
// Empties the heads-up display's transactional containers of anchors 4 to 6
// and cancels the short screen effect.
void TransactionalHudClear( void );
// The container of anchors 3 to 7, NULL for any other.
MArray *HudContainerByAnchor( int32_t anchor );
// The first element with that id, or -1.
int32_t HudContainerFind( const MArray *container, int32_t id );
