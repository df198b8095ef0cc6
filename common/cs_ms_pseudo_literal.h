// PseudoLiteral: one named value of a Sigilcode custom type, such as "yes" of
// the type "boolean". The value is a 64-bit custom value in the encoding that
// cs_ms_vm_type.h describes (an enumerated value's ordinal in the high word, a
// flag's bit, a range value's bits in the high word).
//
// Serialized form (little-endian, appended to a byte array):
//
//   8 bytes  value          low word first
//   int32    aux_id
//   MString  name           int32 length, then length + 1 bytes when length > 0
//   MString  display_name
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

// aux_id of every pseudo-literal our set-up operations add.
#define PSEUDO_LITERAL_AUX_ID_NONE -1

struct PseudoLiteral {
    int64_t value;         // custom-value encoding
    int32_t aux_id;        // carried, copied, compared and serialized; -1 when none
    MString name;          // the word written in source, e.g. "yes"
    MString display_name;  // the text shown to the player, e.g. "Yes"
};

// Empties both strings; value 0, aux_id -1.
void PseudoLiteralInit( PseudoLiteral *pseudo_literal );
// Nothing to set up; always 0.
int32_t PseudoLiteralCreate( PseudoLiteral *pseudo_literal );
// Frees both strings.
void PseudoLiteralDestroy( PseudoLiteral *pseudo_literal );
int32_t PseudoLiteralSerialize( const PseudoLiteral *pseudo_literal, MArray *bytes );
// Does not set *valid first; short input clears it and still returns 0.
int32_t PseudoLiteralDeserialize( PseudoLiteral *pseudo_literal, const MArray *bytes, int32_t *cursor,
                                  bool *valid );
// Deep copy into a created target. 0/1.
int32_t PseudoLiteralCopy( PseudoLiteral *target, const PseudoLiteral *source );
// Writes nothing: pseudo-literals show up in the disassembly, not in dumps.
void PseudoLiteralDump( const PseudoLiteral *pseudo_literal, int32_t indentation, FILE *file );
// Every field; strings by length and bytes.
bool PseudoLiteralIsEqual( const PseudoLiteral *a, const PseudoLiteral *b );
// sizeof( PseudoLiteral ) + both string buffers.
int32_t PseudoLiteralMemorySize( const PseudoLiteral *pseudo_literal );

// The type operations in slot order, for arrays of pseudo-literals.
extern const ClassMethods pseudo_literal_class_methods;
