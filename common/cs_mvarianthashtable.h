// MVariantHashTable: named variants, in which the server keeps each player's
// values that scripts read and write. Names come from scripts, so a wrong kind
// or a missing name is reported in the caller's error text, never as a failure.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"

// Constructor slot: creates the table with MVariant elements.
int32_t MVariantHashTableCreate( MVariantHashTable *table );

// Absent key: adds an int32. Present int32: replaces the value. Present other
// kind: with an error text, writes "'<key>': 'number' expected" there and leaves
// the table alone; without one, replaces the entry by an int32.
int32_t MVariantHashTableSetInt32( MVariantHashTable *table, const MString *key, int32_t value,
                                   MString *error );
// As MVariantHashTableSetInt32 for a copy of the text (NULL: empty text), with
// "'<key>': 'text' expected".
int32_t MVariantHashTableSetString( MVariantHashTable *table, const MString *key, const MString *text,
                                    MString *error );
// An int32 under the key gives its value; another kind writes "'<key>': 'number'
// expected", a missing key "'<key>': not found" into the error text (required).
// Fails only when the error text cannot be written.
int32_t MVariantHashTableGetInt32( const MVariantHashTable *table, const MString *key, int32_t *value,
                                   MString *error );

// The type operations in slot order, for records that hold a variant table.
extern const ClassMethods mvarianthashtable_class_methods;
