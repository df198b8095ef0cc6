// parameter_info_t: one value or argument of a spell line as the spell editor
// sees it (filled by the single-line analysis of the compiler): a literal with
// its type and value, or a name (variable, label or pseudo-literal).
//
// Serialized form (little-endian, appended to a byte array):
//
//   byte     is_literal
//   int32    variable_type
//   int32    int_value
//   8 bytes  custom_value    low word first
//   4 bytes  float_value     the float's bits
//   int32    first_token
//   int32    value_token
//   MString  text            int32 length, then length + 1 bytes when length > 0
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

struct parameter_info_t {
    uint8_t is_literal;     // 1 literal, 0 name
    int32_t variable_type;  // literal's type id: 1 number, 2 fractional, 3 text, or a custom id
    int32_t int_value;      // a number's value
    uint64_t custom_value;  // a pseudo-literal's value
    float float_value;      // a fractional's value
    int32_t first_token;    // the argument's first token in the line (its minus sign if any)
    int32_t value_token;    // the token that holds the value or name
    MString text;           // a text literal, or the name
};

// Empties text and zeroes the numbers.
void parameter_info_tInit( parameter_info_t *info );
// Nothing to set up. Always 0.
int32_t parameter_info_tCreate( parameter_info_t *info );
void parameter_info_tDestroy( parameter_info_t *info );
int32_t parameter_info_tSerialize( const parameter_info_t *info, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t parameter_info_tDeserialize( parameter_info_t *info, const MArray *bytes, int32_t *cursor, bool *valid );
// Numbers copied, text deep-copied.
int32_t parameter_info_tCopy( parameter_info_t *target, const parameter_info_t *source );
bool parameter_info_tIsEqual( const parameter_info_t *a, const parameter_info_t *b );
// sizeof( parameter_info_t ) + text's buffer.
int32_t parameter_info_tMemorySize( const parameter_info_t *info );

// The type operations in slot order (no dumper).
extern const ClassMethods parameter_info_t_class_methods;
