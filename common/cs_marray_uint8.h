// Byte arrays: the buffer every serialized record is built in and read from,
// its little-endian field writers and readers, and byte arrays filled from
// files.
//
// A byte array is an MArray of element size 1 without a table; its count is
// its length in bytes. Every field goes in lowest byte first, one field at a
// time, so the bytes are the same on every machine and never hold padding.
//
// Readers share one contract, so that a record reads as a plain list of
// fields and checks its flag once at the end:
//   - a read with *valid already false reads nothing;
//   - a cursor outside the array, or fewer bytes left than the field needs,
//     clears *valid and reads nothing;
//   - otherwise the value is stored and the cursor moves past the field.
// The value and the cursor are untouched by a read that fails. Each returns
// true when it read.
#pragma once

#include <cstdint>

#include "cs_marray.h"
#include "cs_mstring.h"

// --- Little-endian fields ----------------------------------------------------

// Appends the count (0 to 8) low bytes of value, lowest first. 0/1.
int32_t MArrayUint8AppendLE( MArray *bytes, uint64_t value, int32_t count );
int32_t MArrayUint8AppendUint8( MArray *bytes, uint8_t value );
int32_t MArrayUint8AppendInt16( MArray *bytes, int16_t value );
int32_t MArrayUint8AppendInt32( MArray *bytes, int32_t value );
int32_t MArrayUint8AppendUint32( MArray *bytes, uint32_t value );
int32_t MArrayUint8AppendUint64( MArray *bytes, uint64_t value );
// Floats go in as their bit patterns, so a NaN comes back as the same NaN.
int32_t MArrayUint8AppendFloat( MArray *bytes, float value );
int32_t MArrayUint8AppendDouble( MArray *bytes, double value );

// Reads count (0 to 8) bytes at the cursor, lowest first, into the low bytes
// of *value (the rest zero).
bool MArrayUint8ReadLE( const MArray *bytes, int32_t *cursor, bool *valid, int32_t count, uint64_t *value );
bool MArrayUint8ReadUint8( const MArray *bytes, int32_t *cursor, bool *valid, uint8_t *value );
bool MArrayUint8ReadInt16( const MArray *bytes, int32_t *cursor, bool *valid, int16_t *value );
bool MArrayUint8ReadInt32( const MArray *bytes, int32_t *cursor, bool *valid, int32_t *value );
bool MArrayUint8ReadUint32( const MArray *bytes, int32_t *cursor, bool *valid, uint32_t *value );
bool MArrayUint8ReadUint64( const MArray *bytes, int32_t *cursor, bool *valid, uint64_t *value );
bool MArrayUint8ReadFloat( const MArray *bytes, int32_t *cursor, bool *valid, float *value );
bool MArrayUint8ReadDouble( const MArray *bytes, int32_t *cursor, bool *valid, double *value );
// The head of a saved array of records: the element count, then the record
// size, which must be record_size. The count is refused (*valid cleared) when
// negative or when that many records of at least min_bytes each cannot fit in
// the bytes left, so the caller may size its array from it. False when the
// head is refused or *valid was already false.
bool MArrayUint8ReadRecordCount( const MArray *bytes, int32_t *cursor, bool *valid, int32_t record_size,
                                 int32_t min_bytes, int32_t *count );

// --- Fields at a fixed place -------------------------------------------------

// For bytes that are already in hand, a file header read whole into a buffer
// of its own or a message payload whose size the caller has checked: count
// (0 to 8) bytes at `at`, lowest first.
uint64_t MArrayUint8LoadLE( const uint8_t *at, int32_t count );
void MArrayUint8StoreLE( uint8_t *at, uint64_t value, int32_t count );
uint16_t MArrayUint8LoadUint16( const uint8_t *at );
uint32_t MArrayUint8LoadUint32( const uint8_t *at );
void MArrayUint8StoreUint16( uint8_t *at, uint16_t value );
void MArrayUint8StoreUint32( uint8_t *at, uint32_t value );

// --- Owned fields inside a record --------------------------------------------

// A string or array field in the middle of a record. MStringDeserialize and
// MArrayDeserialize set *valid themselves (true on entry), so they run only
// while the record is still readable: a record already found short is not
// revived by a later field. These allocate, so they return 0/1 rather than
// whether they read.
int32_t MArrayUint8ReadStringField( const MArray *bytes, int32_t *cursor, bool *valid, MString *string );
int32_t MArrayUint8ReadArrayField( const MArray *bytes, int32_t *cursor, bool *valid, MArray *array );

// --- Files -------------------------------------------------------------------

// Reads a whole file into a byte array (element size 1, no type operations),
// whose capacity becomes exactly the file's size and whose count the size.
// File problems are appended to the error text: one found before the read
// (open, size) leaves the array as it was, a failed read leaves it empty. A
// file of 2 GB or more fails with "Cannot process a file larger than 2 GB.".
// An empty file gives an empty array.
int32_t MArrayUint8ReadFromFile( MArray *array, const MString *name, MString *error );
