// MHashTable: MString keys mapped to fixed-size elements of one type.
//
// A key lives in the line chosen by the top nb_bits bits of its MStringHash
// (MurmurHash3, 32 bits, seed 0). Every line has the same number of slots:
//
//   line  = entry_mask (uint32), 4 bytes of padding, then nb_entries_per_line slots
//   slot  = MString key, then the element, padded to 8 bytes
//
// Slot i is in use exactly when bit (nb_entries_per_line - 1 - i) of the mask is
// set, so slot 0 is the highest bit in use. Every slot, used or not, holds an
// initialised key and an element on which the type's initializer has run.
//
// A new table has 4 lines (2 bits) of 1 slot. When the line of a new key is
// full, the table grows by one hash bit if that bit separates the line's keys
// from the new one (the line splits and the new key's half has room), else by
// one slot per line, up to 31. A full line of 31 slots grows by as many hash
// bits as it takes to separate the keys; when even 31 bits cannot, or the
// table would pass its size limit, the add is refused.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cs_marray.h"
#include "cs_mstring.h"

#define MHASHTABLE_ENTRIES_PER_LINE_MAX 31
#define MHASHTABLE_NB_BITS_MAX 31
#define MHASHTABLE_NB_BITS_INITIAL 2
#define HASHTABLE_SIZE_MAX_MAX 1000000000

struct MHashTable {
    uint8_t *lines;  // 2^nb_bits lines, contiguous; NULL before creation
    int32_t nb_lines_used;
    int32_t nb_lines_with_collisions;
    int32_t nb_bits;              // 0 before creation
    int32_t nb_entries_per_line;  // 1 .. MHASHTABLE_ENTRIES_PER_LINE_MAX
    int32_t key_size;             // sizeof( MString )
    int32_t element_size;
    ClassMethods class_methods;
};

// A table of MVariant elements with typed getters and setters that report wrong
// or missing values as text. It cannot be serialized, copied or compared.
typedef MHashTable MVariantHashTable;

void MHashTableInit( MHashTable *table );
int32_t MHashTableCreate( MHashTable *table, int32_t element_size, const ClassMethods *class_methods );
void MHashTableDestroy( MHashTable *table );

// The element under the key, or NULL. Each out pointer may be NULL.
void *MHashTableGet2( const MHashTable *table, const MString *key, uint32_t *line_index,
                      uint32_t *entry_mask_bit, int32_t *entry_index );
// The element of a used slot, else NULL. entry_index == nb_entries_per_line
// stands for slot 0 of the next line (NULL after the last line), so a whole
// table is walked by advancing the entry index from line 0, entry 0.
void *MHashTableGetDirect( const MHashTable *table, uint32_t line_index, uint32_t entry_index );
// Adds the key and a copy of the element when the key is absent (added true);
// a present key keeps its element (added false). Callers pass first_call true.
int32_t MHashTableAdd2( MHashTable *table, const MString *key, const void *source, bool *added,
                        bool first_call );
// Clears the key's slot (its key and element destroyed) and keeps the line
// counts right; found tells whether the key was there.
void MHashTableRemove( MHashTable *table, const MString *key, bool *found );

void MHashTableDump( const MHashTable *table, int32_t indentation, FILE *file );
int32_t MHashTableMemorySize( const MHashTable *table );

// 0 for an empty mask, -1 for a full one, else the number of used slots that
// precede the first free one.
int32_t MHashTableFindAvailableIndex( const MHashTable *table, uint32_t entry_mask );
int32_t MHashTableModify( MHashTable *table, int32_t new_nb_bits );
int32_t MHashTableModifyIncreaseEntriesPerLine( MHashTable *table, int32_t new_nb_entries_per_line );
int32_t bitcount32( uint32_t value );

// Variant hash tables cannot be written, read, copied or compared: these slots
// exist for the type table and stop the program when given a table.
int32_t MHashTableSerialize( const MHashTable *table, MArray *bytes );
int32_t MHashTableDeserialize( MHashTable *table, const MArray *bytes, int32_t *cursor, bool *valid );
int32_t MHashTableCopy( MHashTable *target, const MHashTable *source );
bool MHashTableIsEqual( const MHashTable *a, const MHashTable *b );
