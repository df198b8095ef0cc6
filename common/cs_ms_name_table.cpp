// Hash table from names to the compiler's cached answers.
#include "cs_ms_name_table.h"

#include <cstring>

#include "cs_error.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_ms_name_table.cpp" };

// The smallest slot count, a power of two, so that `hash & mask` in SlotFor picks a slot without a
// division.
#define NAME_TABLE_SLOTS_MIN 16u

uint32_t NameTableHash( const char *chars, int32_t length )
{
    uint32_t hash = 2166136261u;
    for ( int32_t i = 0; i < length; i++ ) {
        // Each byte is XORed in and then multiplied by the FNV prime; the cast to uint8_t keeps
        // bytes above 127 from sign-extending into the hash.
        hash = ( hash ^ (uint8_t)chars[ i ] ) * 16777619u;
    }
    return hash;
}

void NameTableInit( NameTable *table )
{
    M_ASSERT( table != NULL );
    table->slots = NULL;
    table->slot_count = 0;
    table->count = 0;
}

void NameTableDestroy( NameTable *table )
{
    M_ASSERT( table != NULL );
    if ( table->slots != NULL ) {
        TrackedFree( table->slots );
    }
    // Resetting through NameTableInit leaves a destroyed table ready for reuse; its zero count
    // makes NameTableFind return NULL at once.
    NameTableInit( table );
}

static bool SlotHolds( const NameTableSlot *slot, const char *chars, int32_t length, uint32_t hash )
{
    // The stored hash is compared first, which rejects most other names before memcmp runs.
    return slot->hash == hash && slot->length == length && memcmp( slot->chars, chars, (size_t)length ) == 0;
}

// The slot of these bytes, or the free slot where they would go.
static NameTableSlot *SlotFor( const NameTable *table, const char *chars, int32_t length, uint32_t hash )
{
    // With 16 slots the mask is 15, so a hash ending in 0x23 starts at slot 3. The loop ends only
    // because the table always keeps a free slot.
    const uint32_t mask = table->slot_count - 1;
    for ( uint32_t i = hash & mask;; i = ( i + 1 ) & mask ) {
        NameTableSlot *slot = &table->slots[ i ];
        if ( slot->chars == NULL || SlotHolds( slot, chars, length, hash ) ) {
            return slot;
        }
    }
}

const NameTableSlot *NameTableFind( const NameTable *table, const char *chars, int32_t length )
{
    M_ASSERT( table != NULL && length >= 0 && ( chars != NULL || length == 0 ) );
    // The zero count also covers a table with no storage, where the mask would wrap to 0xFFFFFFFF
    // and slots is NULL.
    if ( table->count == 0 ) {
        return NULL;
    }
    const NameTableSlot *slot = SlotFor( table, chars, length, NameTableHash( chars, length ) );
    return slot->chars != NULL ? slot : NULL;
}

// Moves every name into a table of slot_count slots.
static int32_t NameTableResize( NameTable *table, uint32_t slot_count )
{
    NameTableSlot *slots = (NameTableSlot *)TrackedMalloc( slot_count * (uint32_t)sizeof( NameTableSlot ) );
    if ( slots == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    for ( uint32_t i = 0; i < slot_count; i++ ) {
        // Only chars needs clearing, because a NULL chars alone marks a slot free.
        slots[ i ].chars = NULL;
    }
    NameTable grown;
    grown.slots = slots;
    grown.slot_count = slot_count;
    grown.count = table->count;
    // The names are distinct, so each probe ends at a free slot, and the stored hash is reused
    // without hashing the bytes again.
    for ( uint32_t i = 0; i < table->slot_count; i++ ) {
        const NameTableSlot *old = &table->slots[ i ];
        if ( old->chars != NULL ) {
            *SlotFor( &grown, old->chars, old->length, old->hash ) = *old;
        }
    }
    if ( table->slots != NULL ) {
        TrackedFree( table->slots );
    }
    *table = grown;
    return SUCCESS;
}

int32_t NameTableAdd( NameTable *table, const char *chars, int32_t length, int32_t value, const void *data )
{
    M_ASSERT( table != NULL && length >= 0 && chars != NULL );
    // Below half full, so every probe meets a free slot.
    if ( 2u * (uint32_t)( table->count + 1 ) > table->slot_count ) {
        const uint32_t slot_count = table->slot_count == 0 ? NAME_TABLE_SLOTS_MIN : 2 * table->slot_count;
        if ( NameTableResize( table, slot_count ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    const uint32_t hash = NameTableHash( chars, length );
    NameTableSlot *slot = SlotFor( table, chars, length, hash );
    M_ASSERT( slot->chars == NULL );
    // Only the pointer is kept, so the caller's bytes must stay alive and unchanged.
    slot->chars = chars;
    slot->length = length;
    slot->hash = hash;
    slot->value = value;
    slot->data = data;
    table->count++;
    return SUCCESS;
}
