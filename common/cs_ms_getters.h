// Script queries: what the spell editor and the spell-editing instructions ask
// of a compiled script container about one script. Its description, its
// parameters, the variables and labels that may fill a parameter, the scripts
// that call it and how often a local name is used inside it. All of them only
// read the parser.
//
// Scripts are found by name among the local parser's global script
// definitions. A script's parameters are the entries that follow its
// definition entry in the symbol table, in parameter order.
//
// The same rule that the editor uses to offer variables for a parameter is the
// linker's argument check (ParserIsTypeCompatible).
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_parser.h"
#include "cs_ms_symbol.h"
#include "cs_mstring.h"

// *found tells whether the script exists; when it does, its description is
// copied into *description. 0/1.
int32_t ParserGetBriefDescription( const parser_t *local, const MString *script_name, MString *description,
                                   bool *found );

// *found false when there is no such script. Otherwise *count grows by the
// number of references inside the script that carry local_name and are
// variables (of_variables) or labels (not of_variables); definitions are not
// counted. Every such reference of a linked parser is resolved (fatal
// otherwise).
void SymbolTableCountLocalReferences( const parser_t *local, const MString *script_name, const MString *local_name,
                                      bool *found, int32_t *count, bool of_variables );

// Empties the array of parameter_desc_t, then appends one record per parameter
// of the script whose definition entry is `script` in `symbol_table`, in order,
// up to four and ending at the first type 0: the type id, an empty
// description and the parameter's name. 0/1.
int32_t ParserFillScriptParametersInfo2( const SymbolTable *symbol_table, const symbol_t *script,
                                         MArray *parameter_descs );

// *found false when there is no such script. The index must lie in
// 0 .. VM_MAX_NB_PARAMS - 1 (fatal otherwise: callers check what a player
// typed). An absent parameter gives *exists false; otherwise *desc gets its
// type and name (its description is left as it was) and both flags are true.
// 0/1.
int32_t ParserGetParameterDescription( const parser_t *local, const MString *script_name, int32_t parameter_index,
                                       bool *found, bool *exists, parameter_desc_t *desc );

// Whether a variable of variable_type may fill a parameter of parameter_type.
// Equal types fit; type 0 fits nothing; otherwise the base types must be equal
// (so a number fits an integer range and the other way round), except that a
// parameter of type 4 (any custom value) takes every custom type that exists.
// A variable of an unknown type fits nothing. Type ids that name no type are
// answered false, never asserted: they may come from a stored parser.
bool ParserIsTypeCompatible( const parser_t *core, const parser_t *local, int32_t parameter_type,
                             int32_t variable_type );

// Replaces the string array (of MString) with the choices the editor offers
// for a parameter of parameter_type inside the script: its labels (for a label
// parameter) or its compatible variables, in table order, then "end" for a
// label, "<Custom value>" for a built-in type, or the display names of a custom
// type's pseudo-literals followed by "<Custom value>" for a range. A script
// that does not exist gives an empty list. 0/1.
int32_t ParserListCompatibleVariables( const parser_t *core, const parser_t *local, const MString *script_name,
                                       int32_t parameter_type, MArray *names );

// Appends to the string array, for every resolved call of the script in table
// order, the name of the script that makes it: a script that calls twice is
// listed twice, one that calls itself lists itself. 0/1.
int32_t ParserListSpellCallers( const parser_t *local, const MString *script_name, MArray *names );
