// SymbolTable: every name a Sigilcode text mentions, in order of appearance.
// The tokenizer appends identifiers and string literals, the analyzer turns
// identifiers into definitions or unresolved references, the linker resolves
// the references; the disassembler, the spell editor and the virtual machine's
// return and budget paths look entries up by name or by code address.
//
// An entry's index is its identity for tokens and for the linker. Names are
// compared exactly: same length, same bytes.
//
// Serialized form: the array `table` (int32 count, int32 element size, then
// each symbol_t in the form cs_ms_symbol.h gives).
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_ms_symbol.h"
#include "cs_mstring.h"

struct SymbolTable {
    MArray table;  // symbol_t
};

// --- Record operations -------------------------------------------------------

// Empty array, no storage, no element type.
void SymbolTableInit( SymbolTable *symbol_table );
// table becomes an empty array of symbol_t. Always 0.
int32_t SymbolTableCreate( SymbolTable *symbol_table );
void SymbolTableDestroy( SymbolTable *symbol_table );
int32_t SymbolTableSerialize( const SymbolTable *symbol_table, MArray *bytes );
// The array reader: sets *valid true first; short input clears it, returns 0.
int32_t SymbolTableDeserialize( SymbolTable *symbol_table, const MArray *bytes, int32_t *cursor, bool *valid );
// Destroys the target's entries, then appends copies of all source entries.
int32_t SymbolTableCopy( SymbolTable *target, const SymbolTable *source );
// "% *s: " with "table", then the array with the entry dumper at width + 4.
void SymbolTableDump( const SymbolTable *symbol_table, int32_t indentation, FILE *file );
bool SymbolTableIsEqual( const SymbolTable *a, const SymbolTable *b );
int32_t SymbolTableMemorySize( const SymbolTable *symbol_table );

extern const ClassMethods symbol_table_class_methods;

int32_t SymbolTableCount( const SymbolTable *symbol_table );
symbol_t *SymbolTableAt( SymbolTable *symbol_table, int32_t index );
const symbol_t *SymbolTableAt( const SymbolTable *symbol_table, int32_t index );
// Index of an entry of the table (a pointer the lookups gave); fatal otherwise.
int32_t SymbolTableIndexOf( const SymbolTable *symbol_table, const symbol_t *symbol );

// --- Marking entries ---------------------------------------------------------

// Makes entry `index` a definition: symbol_type, variable_type,
// resolving_value, ip_init_value, size, scope (a copy; NULL empties it),
// scope_ip, supertype DEFINITION and, for a FUNCTION only, the whole
// param_types block (SYMBOL_PARAM_TYPES_QTY words; NULL gives zeros).
// An entry named like the reserved end label is left as it is and, when
// error_message is given, receives "308: invalid use of 'end' label"; the call
// still returns 0. Non-zero only when copying a text fails.
int32_t SymbolTableMarkAsDefinition( SymbolTable *symbol_table, int32_t index, int32_t resolving_value, int32_t size,
                                     int32_t symbol_type, int32_t variable_type, const MString *scope,
                                     int32_t scope_ip, const int32_t *param_types, int32_t ip_init_value,
                                     MString *error_message );
// Makes entry `index` an unresolved reference: supertype UNRESOLVED, the
// symbol and variable types, ip_to_fill (the operand word the linker fills),
// the holding script's name and start and, for a called script, the types of
// the call's arguments (NULL leaves param_types as it is). 0/1.
int32_t SymbolTableMarkAsUnresolved( SymbolTable *symbol_table, int32_t index, int32_t symbol_type,
                                     int32_t variable_type, int32_t ip_to_fill, const MString *scope,
                                     int32_t scope_ip, const int32_t *param_types );

// --- Lookups -----------------------------------------------------------------

// Empties *name, then copies the name of the first entry whose ip_to_fill
// equals the address (it must not be a definition) and writes its index to
// *index when given. No match: *name stays empty, *index untouched. 0/1.
int32_t SymbolTableFindReferenceAtAddress( const SymbolTable *symbol_table, int32_t address, MString *name,
                                           int32_t *index );
// The global script definition that starts at the address (flag bits are not
// part of it), or NULL when no script starts there. Only global script
// definitions are considered: a global variable's index or a label's address
// that happens to equal the address does not hide the script.
const symbol_t *SymbolTableFindScriptByAddress( const SymbolTable *symbol_table, int32_t address );
symbol_t *SymbolTableFindScriptByAddress( SymbolTable *symbol_table, int32_t address );
// The first global FUNCTION definition of that name; NULL if none. A NULL
// name matches an entry with an empty name.
const symbol_t *SymbolTableFindFunctionSymbol( const SymbolTable *symbol_table, const MString *name );
symbol_t *SymbolTableFindFunctionSymbol( SymbolTable *symbol_table, const MString *name );
// The first DEFINITION of that name whose symbol_type matches (-1: any) and
// whose scope_ip equals the given one or, when the given one is a script's
// start (not -1), is -1: a lookup from inside a script also finds globals,
// whichever comes first in the table. NULL if none.
const symbol_t *SymbolTableFindDefinition( const SymbolTable *symbol_table, const MString *name, int32_t symbol_type,
                                           int32_t scope_ip );
symbol_t *SymbolTableFindDefinition( SymbolTable *symbol_table, const MString *name, int32_t symbol_type,
                                     int32_t scope_ip );
// The size of the script that starts at the address; a missing script is a
// fatal assertion (the linker asks only for scripts it has seen).
int32_t SymbolTableGetFunctionSizeByAddress( const SymbolTable *symbol_table, int32_t address );
