// The spell editor: the content a tab of the universal menu shows while the
// player's "open spell" names a spell. The left pane lists the spell (its
// "Definition" row, then one block of widgets per body line); the right pane
// shows, by the editor's state, the palette of fragments the player's skills
// allow, the editor of one body line or the editor of the spell's definition.
//
// The editor keeps nothing between two builds. Its state lives in three
// player variables: "open spell" (text), "spell editor menu state" (number,
// IS_MENU_STATE_*) and "extra menu state" (number: the category in state 2,
// the body line in state 5). Every control carries command texts that the
// client sends back as player commands; they are spell-editing instructions
// or variable assignments followed by a rebuild of the menu.
//
// Command protocol (drag mask 2 on every drag source, drop zone 2 on every
// body-line block; the client sends drag action, ";", drop action):
//
//   drag, body line k         "edit_idx : number = k; edit_string : text = \"\""
//   drag, instruction n       "edit_idx : number = -n; edit_string : text = \"\""
//   drag, extra with letter c "edit_idx : number = 0; edit_string : text = \"_createc\""
//   drag, own spell s         "edit_idx : number = 0; edit_string : text = \"s\""
//   drop, body line k         "edit( \"<spell>\", k, edit_idx, edit_string );"
//
// Text fields and drop-down lists get "value" declared by the client before
// their action ("value : text = ...;" or "value : number = <entry>;").
//
// Geometry (reference units): both panes 1560 x 820 with spacing 70; each
// pane 745 x 820; the left list (id 4) 745 x 760; the right editor area (id 6)
// 745 x 760; the breadcrumb row (id 5) 745 x 40 and the palette list (id 6)
// 745 x 678. The ids let the client keep scroll positions over a rebuild.
//
// What players can set by typed commands is never trusted: a missing or
// mistyped state variable is reported in the caller's error text (no menu is
// sent), an "open spell" that names nothing likewise, and a state that names
// no body line or no listed category, or an unknown state, shows the root
// palette.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "cs_control_definition.h"
#include "cs_marray.h"
#include "cs_menu_definition.h"
#include "cs_ms_directive_info.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "s_entity.h"
#include "s_entity_spell_edit.h"
#include "s_skill_tree.h"

struct InteractiveSocket;

// Control ids that keep their scroll position over a rebuild.
#define SPELL_EDITOR_LEFT_LIST_ID 4
#define SPELL_EDITOR_BREADCRUMB_ID 5
#define SPELL_EDITOR_RIGHT_AREA_ID 6
// The drop zone of body lines and the mask of everything dropped on them.
#define SPELL_EDITOR_DROP_ZONE 2

#define SPELL_EDITOR_OWN_SPELLS_ICON "data\\images\\sigilcode\\categories\\own_spells.png"
#define SPELL_EDITOR_INSTRUCTION_ICON_FOLDER "data\\images\\sigilcode\\"
// The sentient set's instruction categories, 0 .. 20.
#define SPELL_EDITOR_CATEGORY_QTY 21

// One reading of the editor's state for a build: the variables, the spell's
// listing and what the right pane shows.
struct spell_editor_view_t {
    InteractiveSocket *socket;
    const entity_t *player;  // whose skills decide what is offered
    const entity_t *holder;  // whose spell is shown
    const MString *spell;
    bool written;            // the holder's written spells: view mode
    int32_t state;           // "spell editor menu state" as read
    int32_t extra;           // "extra menu state" in states 2 and 5, else -1
    int32_t right_state;     // what the right pane shows: 1 .. 5
    MArray lines;            // MString: the spell's listing
    int32_t body_lines;      // the body lines shown: elements 1 .. body_lines
};

// The category shows in the palette at all (3, 4, 5 and 8 .. 17).
bool InteractiveSocketIsInstructionCategoryVisible( int32_t category );

// Reads the state variables and lists the spell into *view (a listing's
// closing "return;", which the compiler adds to every spell anyway, is not
// shown as a line) (which the caller
// destroys with SpellEditorViewDestroy whatever happened). A missing or
// mistyped variable ("'%s': not found", "'%s': 'number' expected") or a
// spell the holder's store lacks (SPELL_EDIT_NO_SCRIPT) goes to error. 0/1.
int32_t SpellEditorViewCreate( spell_editor_view_t *view, InteractiveSocket *socket, const entity_t *player,
                               const entity_t *holder, const MString *spell, bool written, MString *error );
void SpellEditorViewDestroy( spell_editor_view_t *view );

// --- Panes -------------------------------------------------------------------------------

// Both panes at the menu's current container, or nothing when error already
// holds a text or the state cannot be read (the reason then in error). The
// selection id has no effect. 0/1.
int32_t SpellEditorBothPanes( InteractiveSocket *socket, const entity_t *player, const entity_t *holder,
                              int32_t selection_id, const MString *spell, menu_definition_t *menu, bool written,
                              MString *error );
// The left pane: "SCRIPT" and the list. 0/1.
int32_t SpellEditorLeftPane( const spell_editor_view_t *view, menu_definition_t *menu, MString *error );
// The left list: "Definition", then one block per body line. A line that
// does not compile alone (the compiler's message) ends the list with the
// message in error. 0/1.
int32_t SpellEditorLeftPaneScrollable( const spell_editor_view_t *view, menu_definition_t *menu, MString *error );
// The right pane by the state and view mode. 0/1.
int32_t SpellEditorRightPane( const spell_editor_view_t *view, menu_definition_t *menu, int32_t selection_id,
                              MString *error );
// The breadcrumb row of the palette states. 0/1.
int32_t ListSpellPath( const spell_editor_view_t *view, menu_definition_t *menu,
                       control_definition_t *control_template );
// The palette entries of the palette state. 0/1.
int32_t SpellEditorListInsertAction( const spell_editor_view_t *view, menu_definition_t *menu,
                                     control_definition_t *control_template );

// --- Palette ---------------------------------------------------------------------------------

// The skill named like the category, NULL when none (or the index is not a
// category of the sentient set).
const Skill *SpellEditorCategorySkill( int32_t category );
// The category is one ListCategories offers the player.
bool SpellEditorCategoryIsListed( const entity_t *player, int32_t category );
// One row per category the player may open. 0/1.
int32_t ListCategories( menu_definition_t *menu, control_definition_t *control_template, const entity_t *player );
// "Own spells", or "Own spells [locked]" naming the level that grants
// "Sub-script invocation". 0/1.
int32_t ListOwnSpellCategories( menu_definition_t *menu, const entity_t *player, const entity_t *holder,
                                control_definition_t *control_template );
// The extras and instructions of the category's levels, up to the first
// level the player lacks; nothing for a category without a skill. 0/1.
int32_t ListCategory( const entity_t *player, menu_definition_t *menu, control_definition_t *control_template,
                      int32_t category );
// Extra 0 label, 1 number, 2 text, 3 fractional. 0/1.
int32_t AddInsertableExtra( menu_definition_t *menu, control_definition_t *control_template, int32_t extra );
// One row per own spell of the holder. 0/1.
int32_t ListOwnSpells( const entity_t *holder, menu_definition_t *menu, control_definition_t *control_template );

// --- Spell lines as widgets ----------------------------------------------------------------

// The block of one body line from its tokens (compiled alone in line_parser):
// a main row naming the line and indented rows with its value or arguments;
// the block and its rows carry the line's commands. core is NULL in view
// mode; store is the holder's own or written spells. 0/1.
int32_t MenuDefinitionAddSpellLine( menu_definition_t *menu, const parser_t *core, const parser_t *store,
                                    const parser_t *line_parser, const MArray *tokens, const entity_t *holder,
                                    int32_t line, const MString *spell, bool written, bool selected );
// Sets the template's commands for the body line and adds the main row. 0/1.
int32_t MenuDefinitionAddSpellLineMainWidget( menu_definition_t *menu, control_definition_t *control_template,
                                              const MString *spell, int32_t line, int32_t image_resource_id,
                                              bool selected );
// One indented row with the template's text. 0/1.
int32_t MenuDefinitionAddSpellLineIndentedWidget( menu_definition_t *menu, control_definition_t *control_template,
                                                  bool selected );
// One indented row per argument, "Name: value". 0/1.
int32_t MenuDefinitionAddSpellLineParameterIndentedWidgets( menu_definition_t *menu,
                                                            control_definition_t *control_template,
                                                            const MString *callee, const entity_t *holder,
                                                            const directive_info_t *info, bool written,
                                                            bool selected );
// The value as the player reads it (*out replaced): a number "%d", a
// fractional with the settings' decimals, a text as it is, a custom value by
// its named value (a range's value that has no name in its base type's form;
// any other unnamed value as its number). 0/1.
int32_t GetHumanReadableVariableValue( MString *out, int32_t type_id, const VmType *vm_type,
                                       const parameter_info_t *value, const parameter_spinner_settings_t *settings );
// The number field of the settings.
void SpellEditorNumberFormat( const parameter_spinner_settings_t *settings, number_format_t *format );

// --- Editors of the right pane ----------------------------------------------------------------

// The editor of body line `line`; editing controls enabled with editable. 0/1.
int32_t SpellEditorListSingleLineEdit( menu_definition_t *menu, const entity_t *holder, bool written, bool editable,
                                       int32_t selection_id, control_definition_t *control_template, int32_t line,
                                       const MString *spell, MString *error );
// The editor of the spell's definition. 0/1.
int32_t SpellEditorListPrototypeEdit( menu_definition_t *menu, const entity_t *player, const entity_t *holder,
                                      bool written, bool editable, int32_t selection_id,
                                      control_definition_t *control_template, const MString *spell );

// --- Spell details -----------------------------------------------------------------------

// What the details panel's controls send.
#define SPELL_DETAILS_PARAMETERS_ACTION "print( \"This script has parameters, you can not use it directly.\" );"
#define SPELL_DETAILS_LOCKED_ACTION "message text( \"Skill required: %s\" ); message new line; show message;"

// The details panel of the holder's spell (its own, or with written its
// written spells): the icon row, the brief description and the buttons this
// player may use on it; for another holder's spell or a written one, the
// learning requirements and "Learn". selection_id is the holder's handle
// among the player's. Nothing when error already holds a text; a spell the
// store lacks shows "The spell was not found.". A message of the
// requirements' examination (written spells come from saves) goes to error.
// 0/1.
int32_t InteractionListScriptDetails( const entity_t *player, const entity_t *holder, int32_t selection_id,
                                      const MString *spell, menu_definition_t *menu, bool written, MString *error );
// "Requirements:" and one label per skill level the spell and the spells it
// calls need, each with whether the player has it ("    none" for none), or
// only "You already know this spell: '%s'" when the player's own spells
// define one of those names. *learnable tells whether every level is held
// and no name known. A message of the examination (a spell store lacks the
// spell) goes to error, nothing is added and *learnable is false. 0/1.
int32_t MenuLearnRequirements( menu_definition_t *menu, const entity_t *player, const parser_t *store,
                               const MString *spell, bool *learnable, MString *error );
