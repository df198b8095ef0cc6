// Script editing: the changes the spell editor makes to compiled scripts.
//
// A player edits a spell one line at a time, and every edit becomes a change
// of the entity's parser: a script removed with its code, scripts, variables
// and labels renamed in place, a label added or taken away, the calls of a
// script that moved pointed at its new start, and the source text of new
// lines generated (a call with default arguments, a new label or variable, a
// declaration with a new initial value, a line rebuilt from its tokens),
// together with the rules a new name must satisfy and the names suggested.
//
// Only two things of the local parser change: its code words and its symbol
// table. Operations that need both take the core parser (the shared libraries,
// may be NULL unless said otherwise) and the local parser being edited.
// Scripts are found by name among the local parser's global script
// definitions.
//
// Everything a player can reach is refused through a flag or an error text,
// never asserted: bad names, names in use, scripts, variables and labels that
// are not there (or no longer, when a request arrives late). Where a flag is
// optional, leaving it out says the caller knows the script exists, and a
// missing one is then a broken invariant. Refused edits leave the parser as it
// was. Out of memory gives a non-zero result with a trace frame.
//
// Replacing a spell, on the server:
//
//   ParserRenameFunctionLowLevel( old name -> "_deleted" )
//   compile the new text into the same parser
//     refused: ParserRenameFunctionLowLevel( "_deleted" -> old name ), done
//   ParserRemoveSymbol( start of "_deleted" )
//   ParserUpdateFunctionResolutions( new name )
//
// Removing code under running threads. Freed words inside the code become 1,
// the opcode of "_halt1", and code at the end is cut: a thread that still had
// its instruction pointer or a return address in the removed script would run
// into them. So before any removal changes the parser, the removal guard of
// the calling thread is asked (ParserSetScriptRemovalGuard): the host ends
// every thread of its own that VmThreadUsesCode finds in the script, or
// refuses the removal through the error text. Each host thread (the main
// thread for the client, the server thread for the server and its entities)
// installs its own guard; the thread that removes its own one-shot script has
// already stopped when its removal is asked for, and a guard never refuses
// that removal (the machine holds it for a broken invariant).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct parser_t;
struct symbol_t;
struct vm_thread_context_base_t;

// ParserRenameSymbol kinds.
#define RENAME_KIND_LABEL 0
#define RENAME_KIND_VARIABLE 1
#define RENAME_KIND_SCRIPT 2

// ParserSuggestName kinds, with the prefix of the names suggested.
#define SUGGEST_KIND_LABEL 0            // "label"
#define SUGGEST_KIND_NUMBER_VARIABLE 1  // "i"
#define SUGGEST_KIND_TEXT_VARIABLE 2    // "s"
#define SUGGEST_KIND_FLOAT_VARIABLE 3   // "f"
#define SUGGEST_KIND_CUSTOM_VARIABLE 4  // "c"
#define SUGGEST_KIND_PARAMETER 5        // "p"
#define SUGGEST_KIND_SCRIPT 6           // "spell"
// Candidates are the prefix followed by 1 .. this.
#define SUGGEST_CANDIDATE_QTY 100

// The word freed code is filled with: the opcode of "_halt1".
#define EDIT_FREED_CODE_WORD 1

// Dump file of the symbol table after a removal (with the parser's dump flag);
// the code listing goes to DISASM_REMOVAL_COMMANDS_FILE.
#define EDIT_REMOVAL_LINKER_FILE "p-linker-rm.txt"

// --- Removal under running threads -----------------------------------------------

// Asked before the code words start .. end - 1 of `parser` are freed or cut.
// The host ends every thread of its own that still runs in them (its
// instruction pointer, a return address or a script entry there), or writes a
// refusal into *error. 0, or non-zero with a trace frame when ending a thread
// failed.
typedef int32_t ( *parser_script_removal_guard_t )( void *host, const parser_t *parser, int32_t start, int32_t end,
                                                     MString *error );

// Installs the guard asked by removals made on the calling thread; NULL
// removes it. *previous_guard and *previous_host (when given) receive what was
// installed before, for a host that puts it back when it goes.
void ParserSetScriptRemovalGuard( parser_script_removal_guard_t guard, void *host,
                                  parser_script_removal_guard_t *previous_guard, void **previous_host );

// Whether the thread would still run any of the code words start .. end - 1
// of the code space `space` (ADDR_OBJECT_SPACE for the object space, 0 for the
// common space): its instruction pointer unless it has stopped, a return
// address of one of its frames, or a script entry of its stack trace.
bool VmThreadUsesCode( const vm_thread_context_base_t *context, int32_t space, int32_t start, int32_t end );

// --- Removal and renaming --------------------------------------------------------

// Removes the script that starts at the address (fatal when none does): the
// removal guard is asked first; the calls of the script elsewhere become
// unresolved with their target word -1; the entries of its scope go; its code
// is filled with EDIT_FREED_CODE_WORD so that every other address stays, or,
// when it is the last code, cut together with the filled words of earlier
// removals that then end the code (back to the end of the last script left,
// the filler word at address 0 kept). With the parser's dump flag the listing and
// the symbol table are dumped; a dump problem goes into *error. The signature
// of the virtual machine's script remover (vm_script_remover_t). 0/1.
int32_t ParserRemoveSymbol( parser_t *core, parser_t *local, int32_t address, MString *error );
// The same for the script of that name; none is refused with "unknown script
// '%s'" in *error. 0/1.
int32_t ParserRemoveSymbolByName( parser_t *core, parser_t *local, const MString *script_name, MString *error );

// Renames a script's definition entry only (NULL: an empty name); its calls
// keep their names. *found (when given) tells whether the script exists; a
// missing script is fatal when found is NULL. 0/1.
int32_t ParserRenameFunctionLowLevel( parser_t *local, const MString *old_name, const MString *new_name,
                                      bool *found );
// Points every resolved call of the script at its current start (with
// ADDR_OBJECT_SPACE). *found as above. 0/1.
int32_t ParserUpdateFunctionResolutions( parser_t *local, const MString *script_name, bool *found );

// Cleans a typed name in place (letters, digits, "_" and single inner blanks,
// lower case) and tells whether it may name a symbol: not empty, at most the
// tokenizer's 250 characters, not an instruction, not "interactivetmp" or
// "end", not digits only, not starting with a keyword ("object", "global",
// "script", "type"), no word starting with "_". 0/1.
int32_t ParserPrepareNewSymbolName( const parser_t *local, MString *name, bool *valid );

// Renames a label (kind 0, script name required), a variable (kind 1: a local
// of the named script, or a global without a script name) or a script (kind
// 2): its definition and every resolved reference to it. The new name is
// cleaned in place and must be valid and free; the old one must be defined
// there. *done tells whether it was renamed (also true when the names are
// equal). Code words do not change. 0/1.
int32_t ParserRenameSymbol( const parser_t *core, parser_t *local, const MString *script_name,
                            const MString *old_name, MString *new_name, int32_t kind, bool *done );

// Renames a label of the script (its definition and its references; NULL new
// name: empty) or, with remove, takes its definition away and points its jumps
// at the script's final word (pass the end label's name as new name, so the
// jumps read as jumps to "end"). *found false when the script has no such
// label: nothing changes then. 0/1.
int32_t ParserEditLabel( parser_t *local, const symbol_t *script, const MString *old_name, const MString *new_name,
                         bool remove, bool *found );

// --- Generated source text ---------------------------------------------------------

// Appends the source text of tokens first .. last of an array of token_t, four
// blanks first when first is 0, in the spacing of the listings: "( ", ", ",
// " )", ";" and a line feed, quoted escaped texts, "%d" and "%f" numbers. 0/1.
int32_t AppendTokensToString( const parser_t *local, MString *output, const MArray *tokens, int32_t first,
                              int32_t last );

// Appends the default literal of a type: "0", "0.0", "" (two quotes), the end
// label's name for a label, or a custom type's default. 0/1.
int32_t VariableTypeAppendDefaultValueString( const parser_t *core, const parser_t *local, int32_t type_id,
                                              MString *output );
// A custom type's default: its default pseudo-literal's name, or "%d" / "%.1f"
// of the default of a range. The type must be custom and exist (fatal). 0/1.
int32_t VariableTypeAppendDefaultStringForCustomType( const parser_t *core, const parser_t *local, int32_t type_id,
                                                      MString *output );

// Appends a call with default arguments, after four blanks: of the script of
// that name (defined in the local parser, else in the core parser) or, without
// a script name, of the instruction with that opcode. "name;" without
// parameters, else "name( 0, \"\" );". *generated (when given) is false, and
// nothing is appended, when the script or instruction does not exist or a
// parameter has no literal at all (the "custom" type 4 takes only variables);
// with generated NULL either is fatal. 0/1.
int32_t ParserGenerateCall( const parser_t *core, const parser_t *local, MString *output, const MString *script_name,
                            int32_t instruction, bool *generated );

// Appends the first free name "<prefix><n>" (n = 1 .. 100) for a kind
// (SUGGEST_KIND_*): free in the named script (kinds 0 to 5) or globally (kind
// 6), and no global of the core parser. *found false when the script is
// missing or all 100 are taken. 0/1.
int32_t ParserSuggestName( const parser_t *core, const parser_t *local, MString *output, int32_t kind,
                           const MString *script_name, bool *found );

// Appends a new line for the extra 'l' (a label: "  label1 >"), 'i', 's' or
// 'f' (a number, text or fractional variable with its default value), with a
// free name. *found false when no name is free or the extra is none of these.
// 0/1.
int32_t ParserGenerateExtra( const parser_t *core, const parser_t *local, MString *output, char extra,
                             const MString *script_name, bool *found );

// Appends the declaration of a local variable of the script with a new
// initial value: value_text for a number ("-12"), fractional ("1.5") or text
// (any text, escaped and quoted), or pseudo-literal number
// pseudo_literal_index of a custom type. *done false (nothing appended) when
// the script or variable is missing, a value is missing or given where it does
// not belong, the index is out of range, a number's value text is not made
// of digits, a minus sign and a point or is longer than a word
// (PARSE_WORD_LENGTH_MAX), or a text is longer than a literal holds
// (PARSE_STRING_LENGTH_MAX). 0/1.
int32_t ParserGenerateVariableDeclaration( const parser_t *core, const parser_t *local, MString *output,
                                           const MString *script_name, const MString *variable_name,
                                           const MString *value_text, int32_t pseudo_literal_index, bool *done );

// Whether a typed value may stand as a number or fractional literal: digits,
// a minus sign and a point only (the rule of ParserGenerateVariableDeclaration).
bool ParserIsNumericValueText( const MString *text );

// True, with *index, for the first name of the list (an array of MString) that
// the parser defines as a global script.
bool ParserFindFirstDefinedFunction( const parser_t *local, const MArray *names, int32_t *index );
