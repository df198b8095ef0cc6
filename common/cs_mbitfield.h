// MBitField: a fixed-size set of bits in 64-bit words (the skill sets of
// entities and books). Bit i is bit i mod 64, counted from the least
// significant, of word i / 64; its users test and set bits directly in the
// words. A field is configured once with its number of bits.
//
// Serialized form (little-endian, appended to a byte array):
//
//   MArray  words           int32 count, int32 element size (8), the words
//   int32   number_of_bits
//
// The deserializer refuses a count of bits that does not match the number of
// words, so that a bit index checked against number_of_bits always lands in
// a word that exists.
#pragma once

#include <cstdint>

#include "cs_marray.h"

#define MBITFIELD_WORD_BITS 64

struct MBitField {
    MArray words;  // uint64_t
    int32_t number_of_bits;  // 0 until configured
};

// Initializer, constructor, destructor, serializer, deserializer, copy, no-op
// dumper, comparator and memory size of MBitField.
extern const ClassMethods mbitfield_class_methods;

void MBitFieldInit( MBitField *field );
// Empty words of 8 bytes, no bits. Always 0.
int32_t MBitFieldCreate( MBitField *field );
void MBitFieldDestroy( MBitField *field );
int32_t MBitFieldCopy( MBitField *target, const MBitField *source );
bool MBitFieldIsEqual( const MBitField *a, const MBitField *b );
int32_t MBitFieldSerialize( const MBitField *field, MArray *bytes );
// Does not set *valid true on entry: the caller starting a read does.
int32_t MBitFieldDeserialize( MBitField *field, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t MBitFieldMemorySize( const MBitField *field );

// Sets the count and appends ( number_of_bits + 63 ) / 64 zeroed words. The
// field must be unconfigured and the count above 0 (fatal otherwise). 0/1.
int32_t MBitFieldConfigure( MBitField *field, int32_t number_of_bits );
