// directive_info_t: the spell editor's description of one line of a spell: a
// variable declaration, a label, an instruction call or a call of a script,
// with the declaration's value or the call's arguments.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32             type
//   int32             subtype
//   MString           name
//   parameter_info_t  value        (cs_ms_parameter_info.h)
//   MArray            parameters   int32 count, int32 element size, each parameter_info_t
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_ms_parameter_info.h"
#include "cs_mstring.h"

#define DIRECTIVE_TYPE_VARIABLE_DECLARATION 0
#define DIRECTIVE_TYPE_LABEL 1
#define DIRECTIVE_TYPE_INSTRUCTION_CALL 2
#define DIRECTIVE_TYPE_FUNCTION_CALL 3  // a call of a script

struct directive_info_t {
    int32_t type;                // DIRECTIVE_TYPE_*
    int32_t subtype;             // opcode of an instruction call; declared variable's type id; else -1
    MString name;                // declared variable, label or called script; empty for an instruction
    parameter_info_t value;      // a declaration's initial value
    MArray parameters;           // parameter_info_t: a call's arguments in order
};

// Empties name, the value's text and the parameters array header.
void directive_info_tInit( directive_info_t *info );
// parameters becomes an empty array of parameter_info_t. Always 0.
int32_t directive_info_tCreate( directive_info_t *info );
void directive_info_tDestroy( directive_info_t *info );
int32_t directive_info_tSerialize( const directive_info_t *info, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t directive_info_tDeserialize( directive_info_t *info, const MArray *bytes, int32_t *cursor, bool *valid );
// The target's parameters are replaced by copies of the source's.
int32_t directive_info_tCopy( directive_info_t *target, const directive_info_t *source );
bool directive_info_tIsEqual( const directive_info_t *a, const directive_info_t *b );
// sizeof( directive_info_t ) - sizeof( MArray ) + name's and the value text's
// buffers + the array's memory size.
int32_t directive_info_tMemorySize( const directive_info_t *info );

// The type operations in slot order (no dumper).
extern const ClassMethods directive_info_t_class_methods;
