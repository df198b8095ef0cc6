// The client's interface state (client.ui_state): the mode flags, the console,
// the shown menu and the heads-up-display menu, the built-in menu
// definitions, the credits and the small per-frame values that drawing reads.
// Everything here belongs to the main thread.
//
// Menus 1 to 9: 1 the main menu (the pause menu while a game is playing or
// paused), 2 the model editor's, 3 death, 4 options, 5 text entry, 6 the
// server's menu, 7 help, 8 the feedback form, 9 feedback being sent. Menus
// 1, 4, 8 and 9 pause a playing game while they are open.
#pragma once

#include <cstdint>

#include "c_console.h"
#include "c_input_mouse.h"
#include "c_screen_ref.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_mstring.h"
#include "cs_mtree.h"

// Mode flags (ui_state_t.mode). Opening a menu only adds its flag: a client
// menu opened over a server menu keeps both set until the close clears both.
#define UI_MODE_IN_CLIENT_MENU 0x01  // a menu by id other than 6, or the text entry
#define UI_MODE_IN_SERVER_MENU 0x02  // menu 6
#define UI_MODE_MODEL_EDITOR 0x04    // set by "model_editor", never cleared
#define UI_MODE_QUIT 0x08            // F10 or "exit": the frame loop ends
#define UI_MODE_MENU_CLOSING 0x10    // RequestQuitMenu: the next frame closes the menu

#define MENU_ID_NONE -1
#define MENU_ID_MAIN 1
#define MENU_ID_MODEL_EDITOR 2
#define MENU_ID_DEATH 3
#define MENU_ID_HELP 7
#define MENU_ID_OPTIONS 4
#define MENU_ID_STANDARD 5
#define MENU_ID_SERVER 6
#define MENU_ID_FEEDBACK 8
#define MENU_ID_FEEDBACK_SEND 9

// Slots of the built-in menu definitions; not indexed by menu id.
#define UI_MENU_SLOT_PAUSE 0
#define UI_MENU_SLOT_MAIN 1
#define UI_MENU_SLOT_DEATH 2
#define UI_MENU_SLOT_MODEL_EDITOR 3
#define UI_MENU_SLOT_OPTIONS 4
#define UI_MENU_SLOT_FEEDBACK 5
#define UI_MENU_SLOT_FEEDBACK_SEND 6
#define UI_MENU_SLOT_SERVER 7
#define UI_MENU_SLOT_HUD 8
#define UI_MENU_SLOT_HELP 9
#define UI_MENU_SLOT_COUNT 10

// standard_id of the text-entry menu (every other shown menu has -1), and
// where its edit control sits among the root's children.
#define MENU_STD_TEXT_ENTRY 0
#define TEXTEDIT_IDX 0

// A control as the menu shows it; its record comes with the shown controls.
// The menu's references point at the data of its own tree's nodes.
struct shown_control_t;

// A shown menu: the controls and the interaction state that exists only while
// the menu is on screen. Window pixels (mouse) have y downward.
struct menu_t {
    MTree tree;  // the menu's controls, shown_control_t
    shown_control_t *drag_and_drop_start;     // the control a drag started on; NULL without a drag
    int32_t drag_and_drop_start_x;            // window pixels of the pointer at the start
    int32_t drag_and_drop_start_y;
    int32_t drag_and_drop_start_x_compensated;  // pointer x minus the control's left edge
    int32_t drag_and_drop_start_y_compensated;  // the control's bottom edge minus pointer y
    float drag_and_drop_distance_max_ref;     // farthest the pointer went from the start, reference units
    float drag_distance_max_relative_ref;     // that / 20, at most 1
    shown_control_t *control_under_hover;
    shown_control_t *control_under_hover_parent;  // NULL for the root
    shown_control_t *control_selected;
    shown_control_t *control_selected_parent;
    shown_control_t *control_focused;
    shown_control_t *control_focused_parent;
    int32_t standard_id;        // MENU_STD_TEXT_ENTRY for the text entry, -1 for the others
    MString on_open_command;    // dispatched right after the menu opens
    MString on_close_command;   // dispatched instead of closing when the player asks to close it
};

// What menu drawing needs besides the menu.
struct ui_draw_context_t {
    screen_ref_t *screen_ref;  // the client's record, set by every resize
    uint8_t caret_visible;     // caret_blink_counter < 30
    menu_t *drawn_menu;        // the menu being drawn; NULL between draws
    uint8_t drawing_drag;      // the dragged control is being drawn at the mouse
    uint8_t in_dragged_control;  // the control drawn is the dragged one or inside it
};

// The credits: while active, each frame moves the text on by a fraction of a
// line; they end after the last line (or at a key) and the main menu opens.
#define CREDITS_FILE "data/text/credits.txt"
#define CREDITS_FRACTION_PER_FRAME 0.0225f
#define CREDITS_LINES_AFTER_LAST 28
struct credits_t {
    uint8_t active;
    int32_t scroll_lines;   // whole lines scrolled: the line entering at the bottom
    float scroll_fraction;  // of the next line, 0 <= value < 1
    MArray lines;           // MString, read once from CREDITS_FILE
};

// Heads-up-display anchors that hold transactional elements.
#define HUD_ANCHOR_FIRST 3
#define HUD_ANCHOR_LAST 7
#define HUD_CONTAINER_COUNT ( HUD_ANCHOR_LAST - HUD_ANCHOR_FIRST + 1 )

// One notice of the heads-up display, drawn until its frame passes (1: kept
// until removed); its type operations, containers and drawing are in
// c_transactional_hud_element.
struct transactional_hud_element_t {
    int32_t icon_resource;           // RESOURCE_ID_INVALID: no icon, no icon square
    int32_t id;                      // the server's id; 0 never matches a later message
    int32_t target_death_timestamp;  // low 32 bits of the frame from which it has expired
    MString text;
};

struct ui_state_t {
    int32_t mode;          // UI_MODE_* bits
    uint8_t console_open;  // the console is shown and takes the keys
    menu_t menu;           // the shown menu: every menu opened by id is copied here
    int32_t menu_id;       // 1 to 9 of the menu in `menu`; MENU_ID_NONE
    menu_t hud_menu;       // the shown heads-up display, from slot 8
    uint8_t keyboard_navigation;  // the keyboard moved the selection; a mouse move clears it
    int32_t caret_blink_counter;  // 0 .. 59; the caret shows below 30
    InputMouse mouse;
    console_t console;
    MString *text_entry_target;  // what the text-entry menu edits; NULL when nothing waits
    int32_t short_sfx_type;      // short screen effect: 0 none, 1 to 3
    uint8_t short_sfx_ending;    // the server ended it: it plays backward
    uint8_t short_sfx_restart;   // the next draw (re)starts its timing
    double short_sfx_timer;      // seconds into its timing
    double short_sfx_duration;
    double short_sfx_start;      // the frame time at its start
    ui_draw_context_t draw_context;
    uint8_t echo;               // sent commands are echoed to the console as "> " and the text; off at start
    uint8_t pausing_menu_open;  // the shown menu is 1, 4, 8 or 9
    // The pause the client asks the server for follows the menus
    // (UiPauseFollow): a "$pause" sent and not answered yet (the server's
    // pause or start), and a pause that holds without a pausing menu (the
    // Pause key's, the server's own, one a replaced pausing menu leaves)
    // until the player lifts it or a menu closes.
    uint8_t pause_request_pending;
    uint8_t pause_held;
    // The death screen stands behind the shown menu: "menu_main" goes back
    // to it while the client waits for a respawn.
    uint8_t death_menu_behind;
    menu_definition_t menu_definitions[ UI_MENU_SLOT_COUNT ];  // by UI_MENU_SLOT_*
    credits_t credits;
    uint8_t show_time;  // the overlay shows time and temperature
    // The heads-up display's transactional notices, anchors 3 to 7.
    MArray hud_containers[ HUD_CONTAINER_COUNT ];  // transactional_hud_element_t
    // The text-entry menu's own definition, built once (MenuStaticCreate).
    menu_definition_t text_entry_definition;
};

// Whether a client or server menu is shown: the one test of it.
bool UiStateIsMenuOpen( const ui_state_t *ui );
// No drag under way: its start control, points and distances cleared.
void MenuDragAndDropReset( menu_t *menu );
// Drops the shown menu's interaction: no drag (its coordinates -1, both
// distances -1.0), nothing under hover, selected or focused. The tree,
// standard_id and the commands are left alone.
void MenuResetInteractionState( menu_t *menu );

void UiStateInit( ui_state_t *ui );
void UiStateDestroy( ui_state_t *ui );

// The ten definitions and both shown menus, empty.
void UiMenusInit( ui_state_t *ui );
// The record's empty state: the text-entry definition, the menus, the
// console, the credits, the drawing context; echo and the time display on.
void UIInit( ui_state_t *ui );
// Destroys the ten definitions and both shown menus, then UiMenusInit.
void UIDestroy( ui_state_t *ui );
// Creates the text-entry definition, the console, the built-in menus and the
// credits' lines from credits_path (NULL: CREDITS_FILE), with the cursor
// hidden. Any failure, a credits file that cannot be read among them, undoes
// all of it. 0/1.
int32_t UICreate( ui_state_t *ui, const char *credits_path );
// What a failed UICreate undoes: the credits' lines, the console, the menus
// and the text-entry definition, then UIInit.
void UITeardown( ui_state_t *ui );
// One frame of the caret's blink: the counter wraps at
// CLIENT_TEXT_CURSOR_BLINK_FRAMES, the caret shows in the first half.
void UiCaretBlinkStep( ui_state_t *ui );
// Once a frame, after the server's messages: the caret's blink, the open
// menu's hover (unless the keyboard moves the selection) and drag distance,
// and the close asked for during the frame. 0/1.
int32_t UpdateUIState( void );
// UpdateUIState but for the caret's blink, which counts frames: what the
// input steps between two frames run. 0/1.
int32_t UiStateUpdateInteraction( void );

// Opens menu 1 to 9 (see above) over whatever is shown: menu 6 shows the
// server's last menu, menus 4 and 9 are built anew and a failed build shows
// nothing. Any other id is refused with "unknown menu id %d". A pausing menu
// opened in a playing game sends "$pause" unless one already paused it. 0/1.
int32_t OpenMenuById( int32_t menu_id );
// Menu 5 with the target's text (NULL: empty) in its edit control, focused;
// the target receives the edited text at "menu_ok". 0/1.
int32_t OpenStdTextEntryMenu( MString *target );
// Opens the menu again, rebuilt, when it is the open client menu. 0/1.
int32_t UiStateRedrawMenuIfActive( int32_t menu_id );
// MenuAdjustNumber and the other operations of a shown menu: c_menu.h.

// --- Credits -----------------------------------------------------------------------

// Starts them from the first line. The lines are read once; a missing file
// rolls no lines. 0/1.
int32_t CreditsStart( void );
// The pause the shown menus and the held pause ask for, asked of the server
// when it differs from the game's state and no earlier "$pause" waits for its
// answer: a pausing menu or a held pause wants the game paused, nothing
// wants it running. Whatever order the menus and the server's answers come
// in, the answer's own call (UiPauseAnswered) catches up. 0/1.
int32_t UiPauseFollow( void );
// The server's pause (paused true) or start arrived: a pause nobody asked for
// holds, a start nobody asked for ends any held pause; then UiPauseFollow.
// 0/1.
int32_t UiPauseAnswered( bool paused );
// A game ended or a new one begins: nothing waits for an answer, nothing is
// held, no death screen behind.
void UiPauseForget( void );
// The Pause key with no pausing menu shown: the held pause is lifted when
// the game is (or is about to be) paused, taken otherwise. 0/1.
int32_t UiPauseToggle( void );
// Closes the open menu at once: empties it, resumes a paused game ("$pause"),
// hides the cursor and centres it in the window. 0/1.
int32_t QuitMenuActual( void );
// Asks the open menu to close at the end of this frame's interface update; a
// server menu also tells the server ("menu_close"). Nothing without an open
// menu or with a close already asked for. 0/1.
int32_t RequestQuitMenu( void );
// DispatchCommand lives with the console (c_console.h).

// Server menus (menu 6 and the heads-up display) come from spells: of the
// client's own commands ("!") they may run only "menu_adjust_number" and
// "menu_cancel"; any other is refused with this console line.
#define SERVER_MENU_REFUSAL_TEXT "A server menu asked for a client command; refused.\n"
bool ServerMenuClientCommandAllowed( const char *text );
// Whether the control is one of the server's menu or of the heads-up display.
bool UiControlIsInServerMenu( const shown_control_t *control );
// DispatchCommand without the history, under the rule above when the
// command comes from a server menu. 0/1.
int32_t MenuDispatchCommand( const MString *command, bool from_server_menu );
// H, I, K, L send the player menu's tabs; J and M say what is not there yet.
// Each key acted on is cleared. 0/1.
int32_t ProcessPlayerMenuShortcuts( void );
// The frame's modal keys (c_console.cpp): the console while it is open, else
// the running credits (any key ends them), else the open menu; *consumed
// tells whether one of them had the keys. 0/1.
int32_t ProcessKeysModal( bool *consumed );
// The open menu's keys: its active control first, then Up / Down, Enter, the
// left button's click or drag, the wheel, Escape or Tab, and in a server menu
// the player menu's shortcuts. 0/1.
int32_t ProcessKeysInMenu( void );
// Clears the typed character, the Caps Lock flag and the key table; without
// the mouse buttons the left, right and two extra buttons stay as they are.
void KeysClear( bool with_mouse_buttons );
// Empties the heads-up display's transactional containers of anchors 4, 5
// and 6, in that order, and ends the short screen effect at once; anchors 3
// and 7 keep theirs (c_transactional_hud_element.cpp).
void TransactionalHudClear( void );
// The container of anchors 3 to 7, NULL for any other.
MArray *HudContainerByAnchor( int32_t anchor );
// The first element with that id, or -1.
int32_t HudContainerFind( const MArray *container, int32_t id );

// --- Built-in menus, the options menu and the feedback form -----------------------
//
// The client's own menus are definitions like the server's, held in the ten
// slots of menu_definitions (UI_MENU_SLOT_*). The fixed ones are built once at
// start; options (slot 4) and feedback sending (slot 6) are rebuilt at every
// opening; the server's menu and heads-up display (slots 7 and 8) are replaced
// by what the server sends. Every built-in command is "! " or "$ " and the
// command text.

// The two community pages of the main menu, opened in the browser.
#define UI_COMMUNITY_FORUM_LABEL "Community forum"
#define UI_COMMUNITY_FORUM_URL "https://community.veldmoor.invalid/forum"
#define UI_COMMUNITY_WIKI_LABEL "Player wiki"
#define UI_COMMUNITY_WIKI_URL "https://wiki.veldmoor.invalid/"

// Builds the main, pause, death, model editor, feedback and help menus and
// leaves options, feedback sending, server menu and heads-up display empty.
// Any failure empties all ten slots and both shown menus again. 0/1.
int32_t UiMenusCreate( ui_state_t *ui );
// The slot of menu 1 to 9 (menu 1: the pause menu in a playing or paused
// game, else the main menu); -1 for the text entry, which has none.
int32_t UiMenuSlotOfId( int32_t menu_id );
// Tests: the build of that slot fails as a failed allocation would (-1 none).
void UiMenusCreateSetFailingSlot( int32_t slot );

// Slot 4 from the configuration, the pending video choices and the display:
// seven rows, the warning lines when the display left the configured
// full-screen mode, and "Apply" while a choice is pending, else "Done". 0/1.
int32_t UiMenuOptionsBuild( ui_state_t *ui );
// True with full screen off, or when the window and the display's refresh
// rate are the configured full-screen mode.
bool FullscreenModeMatchesConfiguration( void );

// Where the feedback goes; VELDMOOR_FEEDBACK_URL, when set, replaces it (the
// tests' local listener).
#define FEEDBACK_URL "https://services.veldmoor.invalid/feedback"
#define FEEDBACK_URL_VARIABLE "VELDMOOR_FEEDBACK_URL"
#define FEEDBACK_LENGTH_MAX 3000
// The service's answer shown in a result line is cut to this many bytes.
#define FEEDBACK_ANSWER_SHOWN_MAX 256
#define FEEDBACK_EMPTY_TEXT "Error: can not send empty feedback."
#define FEEDBACK_ACCEPTED_ANSWER "{\"success\":true}"

// Slot 5, the form: a 1600 x 720 text edit writing "feedback_text", "Send"
// and "Cancel"; opening it empties the text. 0/1.
int32_t UiMenuFeedbackBuild( ui_state_t *ui );
// Slot 6: "Feedback", the outcome line ("Error: can not send empty feedback."
// without sending for an empty text), "OK" running "! menu_main". 0/1.
int32_t UiMenuFeedbackSendBuild( ui_state_t *ui );
// Posts the installation id and the text, the text first cut in place to
// whole UTF-8 characters within FEEDBACK_LENGTH_MAX bytes, and writes what
// came of it into line (either may be NULL). Whatever the network or the
// service answered ends as a line; 1 only when the request could not be built
// or the web request failed outright (then the line is untouched). 0/1.
int32_t FeedbackUpload( MString *text, MString *line );
