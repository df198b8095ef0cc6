// In-game spell editing: spells, parameters, lines, calls, labels and variables changed from the editor's menus.
//
// The 18 instructions (opcodes 217 .. 234) edit the spells of the examined
// entity, the one whose handle the player's number variable "examined handle"
// holds, through the editing layer of s_entity_spell_edit. They share one
// frame:
//   1. operands read (texts copied: a recompile may move the variables);
//   2. the examined entity from "examined handle";
//   3. the right to edit the named spell (EntitySpellEditIsAllowed);
//   4. the operation;
//   5. the universal menu rebuilt (update 1), as each instruction says;
//   6. a message in the thread's error is reported, "Error in '%s': %s.\n"
//      ("%s.\n" capitalised for the quiet "add_param" and "remove_script").
// Only a player's entity has the player variables: on any other entity the
// instructions report "must be called from an interactive entity".
//
// Every one of them ends its thread's run for this tick, as "wait ticks( 1 )"
// would: an edit lists, and mostly recompiles, a whole spell, so a loop of
// edits (failed ones too) costs a tick each. Server thread only.
#pragma once

#include <cstdint>

#include "cs_ms_vm_base.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"

struct InteractiveSocket;

// The spell editor's states, the values of "spell editor menu state" (the
// sentient library declares the same names for the editor's commands). The
// root pane is also written there after a line, a label or a variable goes.
#define IS_MENU_STATE_SPELL_EDITOR_ROOT 1             // palette: categories
#define IS_MENU_STATE_SPELL_EDITOR_CATEGORY 2         // palette: one category ("extra menu state")
#define IS_MENU_STATE_SPELL_EDITOR_OWN_SPELLS 3       // palette: the holder's own spells
#define IS_MENU_STATE_SPELL_EDITOR_PROTOTYPE_EDIT 4   // the definition editor
#define IS_MENU_STATE_SPELL_EDITOR_SINGLE_LINE_EDIT 5 // one body line ("extra menu state")

#define SPELL_EDIT_VARIABLE_EXAMINED "examined handle"
#define SPELL_EDIT_VARIABLE_MENU_STATE "spell editor menu state"
#define SPELL_EDIT_VARIABLE_EXTRA "extra menu state"
#define SPELL_EDIT_VARIABLE_OPEN "open spell"
#define SPELL_EDIT_VARIABLE_PREVIEW "preview spell"

// Installs this module's handlers into the sentient rows (SentientRowSet,
// s_vm_sensors.h).
void VmSpellEditInstall( vm_instruction_t *rows );

// --- The player's side ----------------------------------------------------------------
//
// What the instructions read and write of the player's connection, in one
// place: the examined entity, the player variables and the universal menu.

// The entity whose handle (among the player entity's) "examined handle"
// holds; "'%s': not found", "'%s': 'number' expected" or "can't find the
// entity" in *error otherwise. 0/1.
int32_t SpellEditExaminedEntity( InteractiveSocket *socket, const neid_t *player, neid_t *out, MString *error );
// A player text variable (NULL: empty). 0/1.
int32_t SpellEditSetPlayerText( InteractiveSocket *socket, const char *name, const MString *text );
// A player number variable. 0/1.
int32_t SpellEditSetPlayerNumber( InteractiveSocket *socket, const char *name, int32_t value );
// Rebuilds and sends the universal menu as an update; with a message in
// *error only the menu tree is emptied. 0/1.
int32_t SpellEditRefreshMenu( InteractiveSocket *socket, vmh_specific_context *env, MString *error );
// The player variables as the instructions left them: *found false when the
// name holds no value of that kind. 0/1.
int32_t SpellEditGetPlayerText( InteractiveSocket *socket, const char *name, MString *out, bool *found );
int32_t SpellEditGetPlayerNumber( InteractiveSocket *socket, const char *name, int32_t *out, bool *found );
