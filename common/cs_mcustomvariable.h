// MCustomVariable: a value of one of the script system's custom types, kept as
// a type id and eight data bytes. It is the payload of the eighth variant kind.
//
// Serialized form (little-endian, appended to a byte array), 16 bytes:
//
//   int32    type
//   int32    data_length   (8 for every value we make; whatever was read is kept)
//   8 bytes  data          (always 8, whatever data_length says)
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"

#define MCUSTOMVARIABLE_DATA_LENGTH 8

// A custom value is 64 bits; an int32 sits in the first four bytes, an
// enumerated value in the upper word. Little-endian: the low word comes first.
union MCustomVariableData {
    uint8_t bytes[ MCUSTOMVARIABLE_DATA_LENGTH ];
    uint32_t words[ 2 ];  // [0] low word, [1] high word
    uint64_t value;
};

struct MCustomVariable {
    int32_t type;         // custom type id
    int32_t data_length;  // 8
    MCustomVariableData data;
};

#define MCUSTOMVARIABLE_SERIALIZED_SIZE 16

// Constructor slot: type 0, data_length 8 and all eight data bytes zero, so a
// fresh value never carries stale bytes into a save file or a message.
int32_t MCustomVariableCreate( MCustomVariable *custom );
int32_t MCustomVariableSerialize( const MCustomVariable *custom, MArray *bytes );
// Short input clears valid (valid is not set first); the result is always 0.
int32_t MCustomVariableDeserialize( MCustomVariable *custom, const MArray *bytes, int32_t *cursor,
                                    bool *valid );
int32_t MCustomVariableCopy( MCustomVariable *target, const MCustomVariable *source );
// Writes the labels "type", "data_length" and "data" only, no values, no line end.
void MCustomVariableDump( const MCustomVariable *custom, int32_t indentation, FILE *file );
bool MCustomVariableIsEqual( const MCustomVariable *a, const MCustomVariable *b );
int32_t MCustomVariableMemorySize( const MCustomVariable *custom );

// The type operations in slot order, for containers of custom values.
extern const ClassMethods mcustomvariable_class_methods;
