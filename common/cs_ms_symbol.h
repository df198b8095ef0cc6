// Symbols and callables: what a Sigilcode program names and what the spell
// editor shows about it.
//
//   symbol_t          one entry of a compiled script container's symbol table
//   parameter_desc_t  one parameter of a script or instruction, for the editor
//   Callable          one instruction of an instruction set
//
// Symbol tables travel inside serialized parsers, so the symbol_t form below is
// part of the save file of every entity that owns scripts.
//
// Serialized forms (little-endian, appended to a byte array; MString is int32
// length then length + 1 bytes when length > 0; MArray is int32 count, int32
// element size, then the elements):
//
//   symbol_t
//     MString   name
//     MString   scope
//     int32     scope_ip
//     108 bytes param_types       27 int32, each little-endian
//     int32     symbol_type
//     int32     variable_type
//     int32     ip_to_fill
//     int32     ip_init_value
//     int32     resolving_value
//     int32     supertype
//     int32     size
//     MString   icon_filename
//     MString   description
//     int32     icon_resource_id
//
//   parameter_desc_t
//     int32     type
//     MString   description
//     MString   name
//
//   Callable
//     16 bytes  parameter_types   4 int32
//     MArray    parameter_names   of MString
//     MString   description
//     MString   name
//     MString   icon
//     int32     category
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_managed_var.h"
#include "cs_marray.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"

struct parser_t;

// A script takes at most this many parameters; param_types and a Callable's
// parameter_types end at the first 0 or after this many.
#define VM_MAX_NB_PARAMS 4
// param_types is a fixed block of this many words; the words past the
// parameters stay zero.
#define SYMBOL_PARAM_TYPES_QTY 27

#define GLOBAL_SCOPE_IP -1
// ip_init_value of an entry without an initial value: only bit 31 set.
#define SYMBOL_NO_INIT_VALUE ( (int32_t)0x80000000 )

#define SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER 0  // an identifier not classified yet
#define SYMBOL_ENTRY_SUPERTYPE_STRING 1      // a string literal
#define SYMBOL_ENTRY_SUPERTYPE_DEFINITION 2
#define SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED 3  // a reference not linked yet
#define SYMBOL_ENTRY_SUPERTYPE_RESOLVED 4    // a linked reference, or an analysed type name
#define SYMBOL_ENTRY_SUPERTYPE_QTY 5

#define SYMBOL_TYPE_FUNCTION 90  // a script
#define SYMBOL_TYPE_LABEL 91
#define SYMBOL_TYPE_VARIABLE 92
#define SYMBOL_TYPE_TYPE 93
#define SYMBOL_TYPE_PSEUDO_LITERAL 94

struct symbol_t {
    MString name;         // identifier, or a string literal's text
    MString scope;        // "global", or the name of the script that holds the entry
    int32_t scope_ip;     // GLOBAL_SCOPE_IP, or the holding script's start address
    int32_t param_types[ SYMBOL_PARAM_TYPES_QTY ];  // a script's (or a call's) parameter types, 0-ended
    int32_t symbol_type;  // SYMBOL_TYPE_*
    int32_t variable_type;  // type id of a variable or parameter; -1 for scripts and labels
    int32_t ip_to_fill;     // reference: the operand word the linker writes; -1 none
    int32_t ip_init_value;  // global variable: address of its initial value; SYMBOL_NO_INIT_VALUE none
    int32_t resolving_value;  // definition: its value (address, global index, stack slot); -1 references
    int32_t supertype;        // SYMBOL_ENTRY_SUPERTYPE_*
    int32_t size;             // script: code words; global: initial-value words; -1 otherwise
    MString icon_filename;    // a script's icon file
    MString description;      // a script's description
    int32_t icon_resource_id;  // -1 none
};

struct parameter_desc_t {
    int32_t type;  // type id; -1 in a new record
    MString description;
    MString name;
};

struct Callable {
    int32_t parameter_types[ VM_MAX_NB_PARAMS ];  // 0 for an absent parameter
    MArray parameter_names;                        // MString, one per parameter
    MString description;                           // help text
    MString name;                                  // as written in source
    MString icon;                                  // icon file
    int32_t category;                              // index within the instruction set
};

// --- symbol_t ------------------------------------------------------------------

// Empties the four strings and zeroes the numbers.
void symbol_tInit( symbol_t *symbol );
// ip_to_fill -1, ip_init_value SYMBOL_NO_INIT_VALUE, resolving_value -1,
// icon_resource_id -1. Always 0.
int32_t symbol_tCreate( symbol_t *symbol );
void symbol_tDestroy( symbol_t *symbol );
int32_t symbol_tSerialize( const symbol_t *symbol, MArray *bytes );
// Does not set *valid first; short input clears it (the record keeps what was
// read so far) and still returns 0.
int32_t symbol_tDeserialize( symbol_t *symbol, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t symbol_tCopy( symbol_t *target, const symbol_t *source );
// The fields' labels in the record dump layout.
void symbol_tDump( const symbol_t *symbol, int32_t indentation, FILE *file );
bool symbol_tIsEqual( const symbol_t *a, const symbol_t *b );
int32_t symbol_tMemorySize( const symbol_t *symbol );

extern const ClassMethods symbol_t_class_methods;

// "function", "label", "variable", "type", "pseudo-literal"; any other value is
// a fatal assertion.
const char *SymbolTypeName( int32_t symbol_type );
// Appends the entry's one-line listing (no line end) to *output; NULL output
// writes nothing. The parsers only serve to name types. 0/1.
int32_t SymbolDump( const symbol_t *symbol, const parser_t *core, const parser_t *local, MString *output );
// The same with the types of a scope (cs_ms_vm_type.h).
int32_t SymbolDumpInScope( const symbol_t *symbol, const vm_type_scope_t *scope, MString *output );

// --- parameter_desc_t ----------------------------------------------------------

void parameter_desc_tInit( parameter_desc_t *desc );
// type -1. Always 0.
int32_t parameter_desc_tCreate( parameter_desc_t *desc );
void parameter_desc_tDestroy( parameter_desc_t *desc );
int32_t parameter_desc_tSerialize( const parameter_desc_t *desc, MArray *bytes );
int32_t parameter_desc_tDeserialize( parameter_desc_t *desc, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t parameter_desc_tCopy( parameter_desc_t *target, const parameter_desc_t *source );
void parameter_desc_tDump( const parameter_desc_t *desc, int32_t indentation, FILE *file );
bool parameter_desc_tIsEqual( const parameter_desc_t *a, const parameter_desc_t *b );
int32_t parameter_desc_tMemorySize( const parameter_desc_t *desc );

extern const ClassMethods parameter_desc_t_class_methods;

// --- Callable ------------------------------------------------------------------

void CallableInit( Callable *callable );
// parameter_names becomes an empty array of MString. Always 0.
int32_t CallableCreate( Callable *callable );
void CallableDestroy( Callable *callable );
int32_t CallableSerialize( const Callable *callable, MArray *bytes );
int32_t CallableDeserialize( Callable *callable, const MArray *bytes, int32_t *cursor, bool *valid );
// The target's old names are destroyed first.
int32_t CallableCopy( Callable *target, const Callable *source );
void CallableDump( const Callable *callable, int32_t indentation, FILE *file );
bool CallableIsEqual( const Callable *a, const Callable *b );
// sizeof( Callable ) - sizeof( MArray ) + the names array's memory size + strings.
int32_t CallableMemorySize( const Callable *callable );

extern const ClassMethods callable_class_methods;
