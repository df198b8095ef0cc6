// Spell editing on entities: the layer under the spell editor's instructions
// and menus. A spell is listed as source lines, the list is changed, the lines
// are joined and the spell is compiled again into the entity's own scripts,
// with the old version kept aside as "_deleted" until the new one compiled.
//
// A spell's listing (EntityListScript) is an array of texts:
//
//   [ 0 ]       "script name( a : number )\n{\n"   the prototype, with
//               " )( \"icon\", \"description\" )\n{\n" when it has either
//   [ 1 .. n ]  body lines: "  label >\n", "    x : number = 5;\n",
//               "    call( x, 3 );\n"
//   [ n + 1 ]   "}\n"
//
// Body line k (from 0, as the editor counts) is element k + 1; joining every
// element gives the spell's source text.
//
// Every operation returns 0, or non-zero after pushing its trace frame when a
// step of the program failed (memory, the parser). A refusal is not a
// failure: the spell stays as it was and the reason goes into the error text,
// which callers test after a successful call. Indexes, names and texts come
// from players' commands, so every one is checked here; nothing a player
// sends reaches an assertion. Server thread only.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_directive_info.h"
#include "cs_mstring.h"
#include "s_chunk_3d.h"
#include "s_entity.h"

struct InteractiveSocket;

// EntityEditScript2 kinds.
#define SPELL_EDIT_INSERT 0
#define SPELL_EDIT_REMOVE_LINE 1
#define SPELL_EDIT_REPLACE_LINE 2
#define SPELL_EDIT_REPLACE_PROTOTYPE 3

// EntityEditScriptEditCall content kinds.
#define PARAMETER_CONTENT_SUGGESTION 0  // one of the names the editor offered
#define PARAMETER_CONTENT_TYPED 1       // a literal the player typed
// ModifyParameterContent content classes.
#define PARAMETER_CONTENT_CLASS_DEFAULT 1     // "<Custom value>": the type's default
#define PARAMETER_CONTENT_CLASS_SUGGESTION 0  // the suggestion as it stands
#define PARAMETER_CONTENT_CLASS_TYPED -1      // a typed literal

// The insertion prefix that asks for a generated declaration or label.
#define SPELL_EDIT_CREATE_PREFIX "_create"
// A spell's body is at most this many lines: an edit loop cannot grow a spell
// (and the cost of recompiling it) without bound.
#define SPELL_EDIT_BODY_LINES_MAX 1000

#define SPELL_EDIT_COMMON_SCRIPT "can not edit common scripts, you should make a copy first"
#define SPELL_EDIT_NO_SCRIPT "can not find the script '%s'"
#define SPELL_EDIT_NOT_SENTIENT "can only enchant sentient entities"
#define SPELL_EDIT_NO_EXTRA "Error generating extra.\n"
#define SPELL_EDIT_TOO_LONG "the spell is too long"
#define SPELL_EDIT_BAD_LINE "invalid line index '%d'"
#define SPELL_EDIT_BAD_PARAMETER "invalid parameter index '%d'"
#define SPELL_EDIT_BAD_INSTRUCTION "invalid instruction '%d'"
#define SPELL_EDIT_NOT_A_CALL "line %d is not a call"
#define SPELL_EDIT_NOT_DECLARED "line %d does not declare '%s'"
#define SPELL_EDIT_ACTIVATED_DELETE "can not delete activated enchantments"
#define SPELL_EDIT_ACTIVATED_ADD "can not add parameters to an activated enchantment"
#define SPELL_EDIT_NO_PARAMETER_NAME "failed to find a suitable name"
#define SPELL_EDIT_SCRIPT_NOT_FOUND "Script not found.\n"
#define SPELL_EDIT_PARAMETER_NOT_FOUND "Parameter not found.\n"
// A typed argument of another type: the value, the type's shown name, what to type.
#define SPELL_EDIT_TYPED_REFUSED "'%s' is not a %s: type %s"
// What to type for a fractional: the spell lists it with six decimals, so a
// value is taken only when those read back as the value (the largest float
// whose whole part the tokenizer takes is 2147483520).
#define SPELL_EDIT_FRACTIONAL_ADVICE "a number from -2147483520 to 2147483520 with at most six decimals, such as 3 or 0.5"

// --- Permission and lookups -------------------------------------------------------------

// With a name: allowed when it is a script of the entity's own parser; a
// common script gives SPELL_EDIT_COMMON_SCRIPT, anything else
// SPELL_EDIT_NO_SCRIPT. With an empty name (a spell about to be created): the
// entity must be sentient, else SPELL_EDIT_NOT_SENTIENT. A refusal replaces
// *error. 0/1.
int32_t EntitySpellEditIsAllowed( const entity_t *entity, const MString *name, MString *error );

// Replaces *lines (an array of MString) with the listing of the spell: the
// own parser's (falling back to the common scripts) or, with written, the
// written spells' (no fallback). *found false when the name is nowhere: the
// lines are then empty. *address (when given) gets the definition's start.
// 0/1.
int32_t EntityListScript( const entity_t *entity, const MString *name, MArray *lines, int32_t *address,
                          bool written, bool *found );

// The parameter descriptions (array of parameter_desc_t, emptied first) of
// an instruction of that exact name, else of the selected parser's script,
// else (own spells only) of a common script. *found false when none. 0/1.
int32_t EntityFillParameterInfo( const entity_t *entity, const MString *name, MArray *descs, bool *found,
                                 bool written );

// Tokens (array of token_t, emptied first) and analysis of body line `line`
// of the spell. A line index outside the body gives SPELL_EDIT_BAD_LINE in
// *error. 0/1.
int32_t EntityGetDirectiveInfo( const entity_t *entity, bool written, const MString *name, int32_t line,
                                MArray *tokens, directive_info_t *info, MString *error );

// *caller becomes the first script of the own parser that calls the spell
// (with include_self, the spell itself counts), or empty. 0/1.
int32_t EntityGetSpellCaller( const entity_t *entity, const MString *name, MString *caller, bool include_self );

// --- Edits ------------------------------------------------------------------------------

// Applies one edit (SPELL_EDIT_*) to the entity's own spell and recompiles it:
// on success the old code goes, the entity's threads inside it are aborted,
// calls and the event binding follow the new version; a compile error leaves
// the compiler's message in *error and the spell as it was. Line indexes
// (0 .. body lines - 1; for an insertion and the place of a move 0 .. body
// lines) are checked, and a body may not grow past SPELL_EDIT_BODY_LINES_MAX.
// Insert: a non-empty text is "_create" and an extra ('l', 'i', 's', 'f') or
// the name of a script called with default arguments; an empty text moves
// body line `second` (>= 0) before `line`, or inserts a call of instruction
// -second. Remove and replace-line ignore `second`; replace-prototype
// ignores `line`. 0/1.
int32_t EntityEditScript2( const neid_t *neid, const MString *name, int32_t line, int32_t second,
                           const MString *text, int32_t kind, MString *error );

// The source text of an argument of parameter type `type` (*out and
// *refusal replaced): a suggestion as it stands ("<Custom value>" gives the
// type's default); a typed value in the source form of its type: a text
// quoted and escaped; a number or a fractional from digits, a minus sign and
// a point ("3" for a fractional becomes "3.0", "4.0" for a number "4"); a
// range's number within its bounds; one of a custom type's names (as written,
// or its name or shown name in any case). A typed value that no literal of
// the type spells gets no text but SPELL_EDIT_TYPED_REFUSED in *refusal,
// naming the type and what to type: a typed value can never add a statement.
// 0/1.
int32_t ModifyParameterContent( const parser_t *core, const parser_t *local, const MString *content, int32_t type,
                                int32_t kind, int32_t *content_class, MString *out, MString *refusal );

// Replaces argument `parameter` of the call on body line `line` with the
// content (kind PARAMETER_CONTENT_*) and recompiles. 0/1.
int32_t EntityEditScriptEditCall( const neid_t *neid, const MString *name, int32_t line, int32_t parameter,
                                  const MString *content, int32_t kind, MString *error );

// A new "number" parameter p1 .. p100 (the first free name); refused for a
// spell bound to an event. 0/1.
int32_t EntityEditScriptAddParam( const neid_t *neid, const MString *name, MString *error );
// Parameter `parameter` takes the type (retype) or goes (remove) when the
// body does not use it: *references grows by its uses, and with any the
// spell stays and *error is emptied. 0/1.
int32_t EntityEditScriptRetypeParam( const neid_t *neid, const MString *name, int32_t parameter, int32_t type,
                                     int32_t *references, MString *error );
int32_t EntityEditScriptRemoveParam( const neid_t *neid, const MString *name, int32_t parameter,
                                     int32_t *references, MString *error );

// Renames the spell, its calls, and for a player's entity its hotbar shortcut
// and hand spells. new_name is cleaned in place; *renamed false when it is
// refused or taken. 0/1.
int32_t EntityEditScriptRenameScript( const neid_t *neid, const MString *old_name, MString *new_name,
                                      bool *renamed );
// Deletes the spell (refused for a spell bound to an event): threads inside it
// are aborted first, then its code and symbols go, and a player's hotbar
// shortcut and hand spells forget it. 0/1.
int32_t EntityEditScriptRemoveScript( const neid_t *neid, const MString *name, MString *error );

// The declared type of argument `parameter` of the call on body line `line`:
// SPELL_EDIT_BAD_LINE, SPELL_EDIT_NOT_A_CALL, SPELL_EDIT_NO_SCRIPT (an unknown
// callee) or SPELL_EDIT_BAD_PARAMETER in *error otherwise. 0/1.
int32_t EntityGetCallParameterType( const entity_t *entity, const MString *name, int32_t line, int32_t parameter,
                                    int32_t *type, MString *error );
// Whether body line `line` of the own spell declares the variable; a line
// outside the body gives SPELL_EDIT_BAD_LINE, another line
// SPELL_EDIT_NOT_DECLARED in *error. 0/1.
int32_t EntityCheckDeclarationLine( const entity_t *entity, const MString *name, int32_t line,
                                    const MString *variable, MString *error );

// --- Number fields ------------------------------------------------------------------------

// How the editor's number field (spinner) edits a value of one type.
struct parameter_spinner_settings_t {
    float step;     // "-" and "+" move by one step, "<" and ">" by ten
    bool is_float;  // false: whole numbers
    double min;
    double max;
};

// The settings of a numeric type, looked up among the selected spells' types
// and then the common scripts': a number steps by 1.0 and a fractional by
// 0.1 (both within -1e9 .. 1e9), a range of either kind the same within its
// own bounds. Any other type (text, custom, label, enumerations, flag sets)
// leaves *settings as the caller filled it, and so does a type id that names
// no type: ids come from spells, which a player writes. 0/1 (always 0).
int32_t EntityGetParameterSpinnerSettings( const entity_t *entity, int32_t type_id,
                                           parameter_spinner_settings_t *settings, bool written );
