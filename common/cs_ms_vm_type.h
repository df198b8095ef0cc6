// VmType: the description of one Sigilcode variable type, and the lookups of
// types and pseudo-literals by id, name and value that the compiler, the
// disassembler, the spell editor and the instruction handlers use.
//
// Type ids:
//
//   1 .. 5       built-in: number, float ("Fractional"), text, custom, label;
//                their VmType records live in the toolchain's static data
//   6            VARIABLE_TYPE_UNKNOWN, a type not known yet (no record)
//   7000 .. 7999 custom types of an instruction set, 7000 + index in its list
//   8000 .. 9999 custom types that a parser holds itself (own_vm_types)
//
// Custom values are 64 bits. In memory and in an MCustomVariable (type id, data
// length 8, low word, high word) the low word comes first:
//
//   enumerated     the 1-based ordinal of the pseudo-literal in the high word
//   flags          the set itself; flag k (the k-th added, from 0) is 1 << k
//   integer range  the int32 in the high word
//   float range    the float's bits in the high word
//
// Serialized form of a VmType (little-endian, appended to a byte array):
//
//   int32    type_id
//   int32    type              VM_TYPE_*
//   int32    base_type
//   int32    icon_resource_id
//   int32    range_min
//   int32    range_max
//   8 bytes  default_value     low word first
//   MString  name
//   MString  display_name
//   MArray   pseudo_literals   int32 count, int32 element size, each PseudoLiteral
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_pseudo_literal.h"
#include "cs_mstring.h"

struct parser_t;

// --- Type ids ----------------------------------------------------------------

#define VARIABLE_TYPE_NUMBER 1
#define VARIABLE_TYPE_FLOAT 2
#define VARIABLE_TYPE_TEXT 3
#define VARIABLE_TYPE_CUSTOM 4
#define VARIABLE_TYPE_LABEL 5
#define VARIABLE_TYPE_UNKNOWN 6
#define VARIABLE_TYPE_BUILT_IN_QTY 5

#define VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_FIRST 7000
#define VARIABLE_TYPE_CUSTOM_INSTRUCTION_SET_LAST 7999
#define VARIABLE_TYPE_CUSTOM_PARSER_FIRST 8000
#define VARIABLE_TYPE_CUSTOM_PARSER_LAST 9999

// 7000 .. 9999
bool VariableTypeIsCustom( int32_t type_id );
// 7000 .. 7999
bool VariableTypeIsCustomInstructionSet( int32_t type_id );
// 8000 .. 9999
bool VariableTypeIsCustomParser( int32_t type_id );

// --- Kinds -------------------------------------------------------------------

#define VM_TYPE_ENUMERATED 0
#define VM_TYPE_FLAGS 1
#define VM_TYPE_RANGE 2
#define VM_TYPE_BUILT_IN 3  // ids 1 .. 5 only
#define VM_TYPE_UNDEFINED 4  // a custom type not set up yet

// base_type of a range: the built-in type its bounds and values are read as.
#define VM_TYPE_RANGE_BASE_INTEGER VARIABLE_TYPE_NUMBER
#define VM_TYPE_RANGE_BASE_FLOAT VARIABLE_TYPE_FLOAT

// A custom type can hold at most this many flags besides the empty set.
#define VM_TYPE_FLAGS_MAX 64

struct VmType {
    int32_t type_id;
    int32_t type;              // VM_TYPE_*
    int32_t base_type;         // range: 1 integer, 2 float; otherwise unused
    int32_t icon_resource_id;  // -1: none
    int32_t range_min;         // an int32, or a float's bits
    int32_t range_max;         // same encoding
    int64_t default_value;     // custom-value encoding
    MString name;              // keyword written in source, e.g. "boolean"
    MString display_name;      // shown to the player, e.g. "Boolean"
    MArray pseudo_literals;    // PseudoLiteral, in the order they were added
};

// --- Custom-value encoding ---------------------------------------------------

// The 64-bit value whose high word is `high` and low word 0.
int64_t CustomValueFromHighWord( uint32_t high );
uint32_t CustomValueHighWord( int64_t value );
// Enumerated: ordinal 1 is the first pseudo-literal.
int64_t CustomValueFromOrdinal( int32_t ordinal );
int64_t CustomValueFromInt32( int32_t value );
int64_t CustomValueFromFloat( float value );
int32_t CustomValueToInt32( int64_t value );
float CustomValueToFloat( int64_t value );
// The 64-bit value of an MCustomVariable's eight data bytes, and back.
int64_t MCustomVariableGetValue( const MCustomVariable *custom );
void MCustomVariableSetValue( MCustomVariable *custom, int64_t value );

// --- Record operations -------------------------------------------------------

// Empties the strings and the array header; type_id 0, kind UNDEFINED,
// icon -1, bounds and default 0.
void VmTypeInit( VmType *vm_type );
// Makes pseudo_literals an empty array of PseudoLiteral. Always 0.
int32_t VmTypeCreate( VmType *vm_type );
void VmTypeDestroy( VmType *vm_type );
int32_t VmTypeSerialize( const VmType *vm_type, MArray *bytes );
// Does not set *valid first; short or malformed input clears it, returns 0.
int32_t VmTypeDeserialize( VmType *vm_type, const MArray *bytes, int32_t *cursor, bool *valid );
// Deep copy into a created target; the target's pseudo-literals are replaced.
int32_t VmTypeCopy( VmType *target, const VmType *source );
// Writes nothing.
void VmTypeDump( const VmType *vm_type, int32_t indentation, FILE *file );
// Every field; pseudo-literals by the array comparison.
bool VmTypeIsEqual( const VmType *a, const VmType *b );
// sizeof( VmType ) + string buffers + what pseudo_literals owns beyond its header.
int32_t VmTypeMemorySize( const VmType *vm_type );

extern const ClassMethods vm_type_class_methods;

// --- Set-up of a type --------------------------------------------------------
//
// Names may be NULL (the string is left empty). Every VmTypeSet... and
// VmTypeOverrideRangeFloat resets icon_resource_id to -1. A wrong kind is a
// fatal assertion; out of memory returns 1 with a trace frame (the type may
// hold a half-written name).

// The toolchain's static data builds its five built-in records with this:
// kind BUILT_IN, the id and names, no bounds, default 0.
int32_t VmTypeSetBuiltIn( VmType *vm_type, int32_t type_id, const char *name, const char *display_name );
// UNDEFINED -> ENUMERATED; default ordinal 1.
int32_t VmTypeSetEnum( VmType *vm_type, const char *name, const char *display_name );
// Appends the next ordinal (count before it + 1).
int32_t VmTypeEnumAppendPseudoLiteral( VmType *vm_type, const char *name, const char *display_name );
// UNDEFINED without pseudo-literals -> FLAGS, default 0; appends the empty set
// (value 0) under empty_name / empty_display_name.
int32_t VmTypeSetFlags( VmType *vm_type, const char *name, const char *display_name, const char *empty_name,
                        const char *empty_display_name );
// Appends flag k = count - 1 with value 1 << k; k below 64.
int32_t VmTypeFlagsAppendPseudoLiteral( VmType *vm_type, const char *name, const char *display_name );
// UNDEFINED -> RANGE of base type 1.
int32_t VmTypeSetRangeInteger( VmType *vm_type, const char *name, const char *display_name, int32_t minimum,
                               int32_t maximum, int32_t default_value );
// UNDEFINED -> RANGE, then VmTypeSetRangeFloat2.
int32_t VmTypeSetRangeFloat( VmType *vm_type, const char *name, const char *display_name, float minimum,
                             float maximum, float default_value );
// Base type 2, bounds and default as float bits, names; the kind is untouched.
int32_t VmTypeSetRangeFloat2( VmType *vm_type, const char *name, const char *display_name, float minimum,
                              float maximum, float default_value );
// RANGE (integer or float) -> float range with new names, bounds and default.
int32_t VmTypeOverrideRangeFloat( VmType *vm_type, const char *name, const char *display_name, float minimum,
                                  float maximum, float default_value );

// --- Queries on one type -----------------------------------------------------

// Index of the first pseudo-literal whose value equals `value` exactly, -1 when
// none. Enumerated, flags or range only (fatal otherwise).
int32_t VmTypePseudoLiteralValueToIndex( const VmType *vm_type, int64_t value );
// First pseudo-literal whose name has the same length and bytes; NULL if none.
const PseudoLiteral *VmTypeFindPseudoLiteralByName( const VmType *vm_type, const MString *name );
// Appends copies of every pseudo-literal's display_name, in order, to an array
// of MString. 0/1.
int32_t VmTypeListPseudoLiterals( const VmType *vm_type, MArray *string_array );
// Finds a type by name in an array of VmType; NULL if none.
const VmType *VmTypeArrayFindByName( const MArray *vm_types, const MString *name );
// Finds a pseudo-literal by name in an array of VmType, in type order; writes
// the holding type's id. NULL if none.
const PseudoLiteral *VmTypeArrayFindPseudoLiteralByName( const MArray *vm_types, const MString *name,
                                                         int32_t *type_id );

// --- Lookups in a scope -------------------------------------------------------
//
// Every lookup across parsers sees the same four lists in the same order; a
// scope names them, so the rules below hold whoever assembled the lists.

struct vm_type_scope_t {
    const MArray *builtin_vm_types;           // VmType, index = id - 1; the toolchain's static data
    const MArray *instruction_set_vm_types;   // VmType, index = id - 7000; NULL: none
    const MArray *local_own_vm_types;         // VmType, ids 8000 .. 9999; NULL: none
    const MArray *core_own_vm_types;          // same, searched after the local ones; NULL: none
};

// The scope of a local parser (its instruction set and own types), an optional
// core parser and the toolchain's built-in types.
void VmTypeScopeFromParsers( vm_type_scope_t *scope, const parser_t *core, const parser_t *local );
// GetVmTypeByTypeIdWrapper's rules, its assertions included.
const VmType *VmTypeScopeGetById( const vm_type_scope_t *scope, int32_t type_id );
// The same without assertions on the id: NULL for any id that names no type.
// For ids that come from scripts and stored records.
const VmType *VmTypeScopeFindById( const vm_type_scope_t *scope, int32_t type_id );
int32_t VmTypeScopeGetBaseType( const vm_type_scope_t *scope, int32_t type_id );
const VmType *VmTypeScopeFindByName( const vm_type_scope_t *scope, const MString *name );
const PseudoLiteral *VmTypeScopeFindPseudoLiteralByName( const vm_type_scope_t *scope, const MString *name,
                                                         int32_t *type_id );
int32_t VmTypeScopeCustomVariableValidate( const vm_type_scope_t *scope, const MCustomVariable *value,
                                           MString *error );

// --- Lookups across parsers --------------------------------------------------
//
// The same rules through VmTypeScopeFromParsers.
//
// `core` is the parser of the shared script libraries and may be NULL;
// `local` is the parser being worked on and supplies the instruction set.
// The local parser's own types are searched before the core parser's.

// Linear search of the parser's own types by type_id; NULL when absent. A
// built-in type among them is a fatal assertion.
const VmType *ParserGetOwnVmTypeByTypeId( const parser_t *parser, int32_t type_id );
// 6: NULL; 1 .. 5: the built-in type; 7000 .. 7999: the instruction set's
// (index beyond its list: fatal); 8000 .. 9999: local own types, then core's
// (NULL when absent); any other id: fatal.
const VmType *GetVmTypeByTypeIdWrapper( const parser_t *core, const parser_t *local, int32_t type_id );
// 1 .. 6: itself; custom not found: 6; range: its base_type; enumerated or
// flags: its own id. Other ids: fatal.
int32_t GetBaseType( const parser_t *core, const parser_t *local, int32_t type_id );
// "number", "float", "text", then the instruction set's types, the local
// parser's own, the core parser's own. "custom" and "label" are not names here.
const VmType *ParserFindVmTypeByName( const parser_t *core, const parser_t *local, const MString *name );
const VmType *ParserFindOwnVmTypeByName( const parser_t *parser, const MString *name );
// Same order as ParserFindVmTypeByName, over pseudo-literals; writes the id of
// the type that holds the one found.
const PseudoLiteral *ParserFindPseudoLiteralByName( const parser_t *core, const parser_t *local,
                                                    const MString *name, int32_t *type_id );
const PseudoLiteral *ParserFindOwnPseudoLiteralByName( const parser_t *parser, const MString *name,
                                                       int32_t *type_id );

// Checks that a custom value fits its type. Returns 0 whether it fits or not;
// a misfit replaces *error (when given) with "assertion failed for a custom
// type variable: " and the reason. Non-zero only when writing the text failed.
int32_t VmTypeCustomVariableValidate( const parser_t *core, const parser_t *local, const MCustomVariable *value,
                                      MString *error );
