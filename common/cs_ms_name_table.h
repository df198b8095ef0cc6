// NameTable: a hash table from names to small values, for the compiler's
// look-ups that a long text repeats thousands of times (is this name an
// instruction, a pseudo-literal). It lives for one compilation step.
//
// The table does not own the names: each key points at bytes that the caller
// keeps alive and unchanged for the table's life (an instruction's name in its
// set, a token's text). Open addressing with linear probing; the slot count is
// a power of two, at least 16, and doubles before the table is half full, so a
// probe ends after a few steps and always meets a free slot.
#pragma once

#include <cstdint>

struct NameTableSlot {
    const char *chars;   // NULL: a free slot
    int32_t length;
    uint32_t hash;
    int32_t value;       // the caller's
    const void *data;    // the caller's
};

struct NameTable {
    NameTableSlot *slots;  // NULL until the first name is added
    uint32_t slot_count;   // 0 or a power of two
    int32_t count;         // names held
};

// FNV-1a over the bytes. Names are short, so a byte loop beats a block hash.
uint32_t NameTableHash( const char *chars, int32_t length );

// An empty table without storage.
void NameTableInit( NameTable *table );
// Frees the slots; the table is empty again.
void NameTableDestroy( NameTable *table );

// The slot holding exactly these bytes, or NULL.
const NameTableSlot *NameTableFind( const NameTable *table, const char *chars, int32_t length );
// Adds a name that the table does not hold yet (fatal when it does), growing
// the table first when it would become half full. The bytes must outlive the
// table. Non-zero only on a failed allocation (the table is unchanged then).
int32_t NameTableAdd( NameTable *table, const char *chars, int32_t length, int32_t value, const void *data );
