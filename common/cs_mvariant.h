// MVariant: a tagged value of one of seven kinds, or none. Named settings, the
// script system's managed variables and its property access hold their values
// as variants. Only the string kind owns memory.
//
// Serialized form (little-endian, appended to a byte array): int32 type, then
//
//   kind 0         nothing
//   kinds 1, 2, 3  4 bytes: the int32, the uint32 or the float's bits
//   kind 4         the MString form: int32 length, then, when the length is
//                  above 0, the text bytes and a NUL
//   kind 5         1 byte: 0 or 1
//   kind 6         2 bytes
//   kind 7         the MCustomVariable form (16 bytes)
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_mstring.h"

#define MTYPE_UNSPECIFIED 0
#define MTYPE_INT32 1
#define MTYPE_UINT32 2
#define MTYPE_FLOAT 3
#define MTYPE_STRING 4
#define MTYPE_BOOL 5
#define MTYPE_UINT16 6
#define MTYPE_CUSTOM_VARIABLE 7
#define MTYPE_QTY 8

#define MVARIANT_TYPE_IS_VALID( type ) ( ( type ) >= MTYPE_UNSPECIFIED && ( type ) <= MTYPE_CUSTOM_VARIABLE )

union MVariantValue {
    int32_t as_int32;
    uint32_t as_uint32;
    float as_float;
    MString as_string;
    bool as_bool;
    uint16_t as_uint16;
    MCustomVariable as_custom;
};

struct MVariant {
    int32_t type;  // MTYPE_*
    MVariantValue value;
};

// Initializer slot: kind 0; the value is left as it is.
void MVariantInit( MVariant *variant );
// Destructor slot: frees a string's buffer; kind 0 afterwards.
void MVariantDestroy( MVariant *variant );
// "unspecified", "int32", ..., "custom"; "invalid/corrupted" for anything else.
const char *MVariantGetTypeName( int32_t type );
// Makes the variant that kind holding its default: 0, 0.0, false, an empty text
// with a one-byte buffer, or a custom value of type 0 with zero data.
int32_t MVariantFromTypeDefault( MVariant *variant, int32_t type );
// Makes the variant a string of size - 1 bytes of text (size counts the NUL).
// A NULL text gives an empty string. On failure the variant is left kind 0
// unless it already was a string.
int32_t MVariantSetString( MVariant *variant, const char *text, int32_t size );
// Keeps the string member consistent with a change of kind; the caller then
// sets type itself.
void MVariantChangeType( MVariant *variant, int32_t old_type, int32_t new_type );
int32_t MVariantCopy( MVariant *target, const MVariant *source );
bool MVariantIsEqual( const MVariant *a, const MVariant *b );
int32_t MVariantSerialize( const MVariant *variant, MArray *bytes );
// Does not set valid first: whoever starts reading a record sets it. Short input
// and a kind outside 0..7 clear it (the latter leaves the variant kind 0).
int32_t MVariantDeserialize( MVariant *variant, const MArray *bytes, int32_t *cursor, bool *valid );
void MVariantDump( const MVariant *variant, int32_t indentation, FILE *file );
// The record's size, plus the string buffer of a string variant.
int32_t MVariantMemorySize( const MVariant *variant );

// The type operations in slot order, for arrays, tables and pools of variants.
extern const ClassMethods mvariant_class_methods;
