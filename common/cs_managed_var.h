// MManagedVar: one script value, a reference-counted MVariant slot in a
// parser's variable manager (cs_var_manager.h). Code words and stack slots name
// a managed variable by its id; the operand bits below say where the id lives.
//
// Serialized form (little-endian, appended to a byte array):
//
//   int32     count
//   MVariant  value    int32 type, then the value (cs_mvariant.h)
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mvariant.h"

// --- Operand bits of a code word -----------------------------------------------
//
// A variable or code operand is a 32-bit word:
//
//   bit 31     unused (0)
//   bit 30     ADDR_IN_STACK      the index is a slot relative to the frame
//   bit 29     ADDR_OBJECT_SPACE  the index lies in the object space (the
//                                 entity's own parser), else the common one
//   bits 0-28  the index           (ADDR_INDEX)

#define ADDR_IN_STACK 0x40000000
#define ADDR_OBJECT_SPACE 0x20000000
#define ADDR_INDEX_MASK 0x1FFFFFFF

#define ADDR_IS_IN_STACK( word ) ( ( (uint32_t)( word ) & ADDR_IN_STACK ) != 0 )
#define ADDR_IS_OBJECT_SPACE( word ) ( ( (uint32_t)( word ) & ADDR_OBJECT_SPACE ) != 0 )
#define ADDR_INDEX( word ) ( (int32_t)( (uint32_t)( word ) & ADDR_INDEX_MASK ) )

struct MManagedVar {
    int32_t count;   // holders: stack slots, the parser's own reference of a global; 0 = free slot
    MVariant value;
};

// Value unspecified.
void MManagedVarInit( MManagedVar *var );
// Count 0. Always 0.
int32_t MManagedVarCreate( MManagedVar *var );
// Releases the value (a text is freed), type unspecified; the count stays.
void MManagedVarDestroy( MManagedVar *var );
int32_t MManagedVarSerialize( const MManagedVar *var, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t MManagedVarDeserialize( MManagedVar *var, const MArray *bytes, int32_t *cursor, bool *valid );
// Count and value; the target's old value is released first.
int32_t MManagedVarCopy( MManagedVar *target, const MManagedVar *source );
// "count" and "variant" labels, then the value's dump at indentation + 4.
void MManagedVarDump( const MManagedVar *var, int32_t indentation, FILE *file );
bool MManagedVarIsEqual( const MManagedVar *a, const MManagedVar *b );
// sizeof( MManagedVar ) + the text buffer of a text value.
int32_t MManagedVarMemorySize( const MManagedVar *var );

extern const ClassMethods managed_var_class_methods;
