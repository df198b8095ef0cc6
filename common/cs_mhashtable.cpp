/*
 * Stores elements under MString keys in 2^nb_bits fixed-size lines, each an 8-byte header holding
 * a 32-bit occupancy mask followed by nb_entries_per_line slots of key plus element; a key's line
 * is the top nb_bits bits of its hash. Lookup hashes the key, picks the line and compares keys
 * only in slots whose mask bit is set. Adding into a full line grows the table, either by more
 * hash bits through MHashTableModify, which rehashes every key into a new block of lines, or by
 * wider lines through MHashTableModifyIncreaseEntriesPerLine, and then retries the add once. Free
 * slots always hold an initialised empty key and element, so destruction and growth treat every
 * slot alike. nb_lines_used and nb_lines_with_collisions are kept in step by add and remove and
 * recounted after a rehash.
 */
#include "cs_mhashtable.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mstring.h"
#include "cs_threads.h"

static const error_module_t error_module[] = { "common\\cs_mhashtable.cpp",
                                               "Reached internal limit for the hash table size." };

// The mask is a uint32, but keys hold pointers: the slots start 8 bytes into
// the line and every slot is padded to 8 bytes so that each key stays aligned.
#define MHASHTABLE_LINE_HEADER_SIZE 8
#define MHASHTABLE_ALIGNMENT 8

// MurmurHash3 (x86, 32 bits, seed 0) of the key's bytes; NULL and empty keys
// both hash to 0, so they land on the same line and compare equal there.
static uint32_t KeyHash( const MString *key )
{
    return MStringHash( key );
}

// ---------------------------------------------------------------------------
// Line and slot addressing.

static int32_t SlotSize( const MHashTable *table )
{
    // Rounds key plus element up to a multiple of 8; for example a 20-byte pair takes a 24-byte
    // slot, so every key in the line stays 8-byte aligned.
    int32_t size = table->key_size + table->element_size;
    return ( size + MHASHTABLE_ALIGNMENT - 1 ) & ~( MHASHTABLE_ALIGNMENT - 1 );
}

static int64_t LineSizeFor( const MHashTable *table, int32_t nb_entries_per_line )
{
    // Computed in 64 bits so that a large slot count times the slot size cannot overflow before
    // AllocateLines compares it with its limit.
    return MHASHTABLE_LINE_HEADER_SIZE + (int64_t)nb_entries_per_line * SlotSize( table );
}

static int32_t LineSize( const MHashTable *table )
{
    return (int32_t)LineSizeFor( table, table->nb_entries_per_line );
}

static uint32_t NbLines( const MHashTable *table )
{
    // Number of lines is always a power of two; nb_bits 4 gives 16 lines.
    return (uint32_t)1 << table->nb_bits;
}

static uint8_t *LineAt( const MHashTable *table, uint32_t line_index )
{
    // Lines are contiguous and all of one size, so a line is found by multiplication alone.
    return table->lines + (size_t)line_index * (size_t)LineSize( table );
}

static uint32_t *LineMask( uint8_t *line )
{
    return (uint32_t *)line;
}

static MString *SlotKey( const MHashTable *table, uint8_t *line, int32_t entry_index )
{
    return (MString *)( line + MHASHTABLE_LINE_HEADER_SIZE + (size_t)entry_index * (size_t)SlotSize( table ) );
}

static void *SlotElement( const MHashTable *table, uint8_t *line, int32_t entry_index )
{
    return (uint8_t *)SlotKey( table, line, entry_index ) + table->key_size;
}

static uint32_t SlotBit( int32_t nb_entries_per_line, int32_t entry_index )
{
    // Slots fill the mask from the top: with 4 entries per line, slot 0 is bit 8 and slot 3 is bit
    // 1. Widening a line therefore shifts the mask.
    return (uint32_t)1 << ( nb_entries_per_line - 1 - entry_index );
}

static uint32_t LineOfHash( uint32_t hash, int32_t nb_bits )
{
    return hash >> ( 32 - nb_bits );
}

// A free slot holds an empty key and an element on which only the initializer
// has run (zero bytes for plain types).
static void InitSlot( const MHashTable *table, uint8_t *line, int32_t entry_index )
{
    // Every free slot is kept in this state so Destroy and MemorySize can run over all slots
    // without consulting the mask.
    MStringInit( SlotKey( table, line, entry_index ) );
    void *element = SlotElement( table, line, entry_index );
    if ( table->class_methods.initializer != NULL ) {
        table->class_methods.initializer( element );
    } else {
        memset( element, 0, (size_t)table->element_size );
    }
}

static void ReleaseSlot( const MHashTable *table, uint8_t *line, int32_t entry_index )
{
    // The key and the element's resources are released, then the slot is re-initialised to the
    // free state, so it never holds a dangling key.
    MStringDestroy( SlotKey( table, line, entry_index ) );
    if ( table->class_methods.destructor != NULL ) {
        table->class_methods.destructor( SlotElement( table, line, entry_index ) );
    }
    InitSlot( table, line, entry_index );
}

static void RecountLines( MHashTable *table )
{
    // Counts are rebuilt from the masks, since a rehash moves keys to new lines and the running
    // counts no longer apply.
    table->nb_lines_used = 0;
    table->nb_lines_with_collisions = 0;
    uint32_t nb_lines = NbLines( table );
    for ( uint32_t i = 0; i < nb_lines; i++ ) {
        int32_t used = bitcount32( *LineMask( LineAt( table, i ) ) );
        if ( used > 0 ) {
            table->nb_lines_used++;
        }
        if ( used > 1 ) {
            table->nb_lines_with_collisions++;
        }
    }
}

static void AssertCreated( const MHashTable *table )
{
    M_ASSERT( table != NULL );
    M_ASSERT( table->lines != NULL );
    M_ASSERT( table->nb_bits >= MHASHTABLE_NB_BITS_INITIAL && table->nb_bits <= MHASHTABLE_NB_BITS_MAX );
    M_ASSERT( table->nb_entries_per_line >= 1 && table->nb_entries_per_line <= MHASHTABLE_ENTRIES_PER_LINE_MAX );
}

// ---------------------------------------------------------------------------

int32_t bitcount32( uint32_t value )
{
    // The count is computed three ways and they must agree; the loop result is returned. For 0xB
    // (binary 1011) each gives 3.
    int32_t by_loop = 0;
    for ( uint32_t v = value; v != 0; v >>= 1 ) {
        by_loop += (int32_t)( v & 1 );
    }
    int32_t by_clearing = 0;
    for ( uint32_t v = value; v != 0; v &= v - 1 ) {
        by_clearing++;
    }
    // Parallel sum: counts bits in pairs, then in nibbles, then in bytes; the multiplication adds
    // the four byte counts into the top byte, which the shift extracts.
    uint32_t v = value - ( ( value >> 1 ) & 0x55555555u );
    v = ( v & 0x33333333u ) + ( ( v >> 2 ) & 0x33333333u );
    int32_t by_parallel_sum = (int32_t)( ( ( ( v + ( v >> 4 ) ) & 0x0f0f0f0fu ) * 0x01010101u ) >> 24 );
    M_ASSERT( by_loop == by_clearing && by_clearing == by_parallel_sum );
    return by_loop;
}

void MHashTableInit( MHashTable *table )
{
    M_ASSERT( table != NULL );
    // Zeroing leaves lines NULL and nb_bits 0, the state MHashTableCreate asserts.
    memset( table, 0, sizeof( *table ) );
}

int32_t MHashTableCreate( MHashTable *table, int32_t element_size, const ClassMethods *class_methods )
{
    M_ASSERT( table != NULL );
    M_ASSERT( table->lines == NULL );
    M_ASSERT( table->nb_bits == 0 );
    M_ASSERT( element_size > 0 );
    if ( class_methods != NULL ) {
        // Initializer and constructor come as a pair, and a copy operator needs a constructor;
        // FillSlot relies on both rules.
        M_ASSERT( ( class_methods->initializer == NULL ) == ( class_methods->constructor == NULL ) );
        M_ASSERT( class_methods->copy_operator == NULL || class_methods->constructor != NULL );
        table->class_methods = *class_methods;
    } else {
        memset( &table->class_methods, 0, sizeof( table->class_methods ) );
    }
    table->nb_lines_used = 0;
    table->nb_lines_with_collisions = 0;
    // A fresh table starts with one slot per line; key_size is always the size of an MString
    // record.
    table->nb_entries_per_line = 1;
    table->key_size = (int32_t)sizeof( MString );
    table->element_size = element_size;
    // Growing from nb_bits 0 with no lines only allocates and initialises; nothing is rehashed.
    if ( MHashTableModify( table, MHASHTABLE_NB_BITS_INITIAL ) != SUCCESS ) {
        // A failed create leaves the table as after MHashTableInit, so it can be created again.
        MHashTableDestroy( table );
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

void MHashTableDestroy( MHashTable *table )
{
    M_ASSERT( table != NULL );
    if ( table->lines != NULL ) {
        uint32_t nb_lines = NbLines( table );
        for ( uint32_t i = 0; i < nb_lines; i++ ) {
            uint8_t *line = LineAt( table, i );
            // Every slot is destroyed, free or not, because free slots hold an initialised key and
            // element.
            for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
                MStringDestroy( SlotKey( table, line, j ) );
                if ( table->class_methods.destructor != NULL ) {
                    table->class_methods.destructor( SlotElement( table, line, j ) );
                }
            }
        }
        TrackedFree( table->lines );
    }
    MHashTableInit( table );
}

void *MHashTableGet2( const MHashTable *table, const MString *key, uint32_t *line_index,
                      uint32_t *entry_mask_bit, int32_t *entry_index )
{
    AssertCreated( table );
    // The key's line is fixed by its hash, so only that line is searched.
    uint32_t index = LineOfHash( KeyHash( key ), table->nb_bits );
    uint8_t *line = LineAt( table, index );
    uint32_t mask = *LineMask( line );
    if ( mask == 0 ) {
        return NULL;
    }
    // Only occupied slots are compared; a free slot's empty key would otherwise match an empty
    // key.
    for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
        uint32_t bit = SlotBit( table->nb_entries_per_line, j );
        if ( ( mask & bit ) != 0 && MStringIsEqual( SlotKey( table, line, j ), key ) ) {
            // The position outputs are written only on a hit, so callers must not read them after
            // NULL.
            if ( line_index != NULL ) {
                *line_index = index;
            }
            if ( entry_mask_bit != NULL ) {
                *entry_mask_bit = bit;
            }
            if ( entry_index != NULL ) {
                *entry_index = j;
            }
            return SlotElement( table, line, j );
        }
    }
    return NULL;
}

void *MHashTableGetDirect( const MHashTable *table, uint32_t line_index, uint32_t entry_index )
{
    AssertCreated( table );
    M_ASSERT( line_index < NbLines( table ) );
    M_ASSERT( entry_index <= (uint32_t)table->nb_entries_per_line );
    // An entry index equal to the slot count rolls over to slot 0 of the next line, so a caller
    // can walk the table by adding one to the entry index; past the last line there is nothing and
    // NULL is returned.
    if ( entry_index == (uint32_t)table->nb_entries_per_line ) {
        line_index++;
        entry_index = 0;
        if ( line_index == NbLines( table ) ) {
            return NULL;
        }
    }
    uint8_t *line = LineAt( table, line_index );
    // A free slot gives NULL, as does the end of the table; a walker must tell these apart by the
    // indices it passed.
    if ( ( *LineMask( line ) & SlotBit( table->nb_entries_per_line, (int32_t)entry_index ) ) == 0 ) {
        return NULL;
    }
    return SlotElement( table, line, (int32_t)entry_index );
}

int32_t MHashTableFindAvailableIndex( const MHashTable *table, uint32_t entry_mask )
{
    M_ASSERT( table != NULL );
    int32_t n = table->nb_entries_per_line;
    M_ASSERT( n >= 1 && n <= MHASHTABLE_ENTRIES_PER_LINE_MAX );
    if ( entry_mask == 0 ) {
        return 0;
    }
    // The first slot whose bit is clear is returned; with 3 slots per line and mask 6 (slots 0 and
    // 1 used) the answer is slot 2, and -1 means the line is full.
    for ( int32_t j = 0; j < n; j++ ) {
        if ( ( entry_mask & SlotBit( n, j ) ) == 0 ) {
            return j;
        }
    }
    return -1;
}

// Chooses how a full line makes room for a key of hash `hash`: the number of
// extra hash bits that first separate some key of the line from the new key,
// 0 when none up to the bit limit does.
static int32_t ExtraBitsToSeparate( const MHashTable *table, uint8_t *line, uint32_t hash )
{
    // The hashes of the line's keys are computed once and reused for every candidate bit count.
    uint32_t line_hashes[ MHASHTABLE_ENTRIES_PER_LINE_MAX ];
    for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
        line_hashes[ j ] = KeyHash( SlotKey( table, line, j ) );
    }
    // Each step looks at one more top bit: with nb_bits 3 and extra 1 the top 4 bits are compared.
    // The first count at which any existing key differs from the new key is returned.
    for ( int32_t extra = 1; table->nb_bits + extra <= MHASHTABLE_NB_BITS_MAX; extra++ ) {
        int32_t shift = 32 - ( table->nb_bits + extra );
        for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
            if ( ( line_hashes[ j ] >> shift ) != ( hash >> shift ) ) {
                return extra;
            }
        }
    }
    return 0;
}

static int32_t GrowForFullLine( MHashTable *table, uint8_t *line, uint32_t hash )
{
    int32_t extra = ExtraBitsToSeparate( table, line, hash );
    // One more bit separates at least one old key from the new key's half, so the doubled table
    // has a free slot in the new key's line.
    if ( extra == 1 ) {
        // The next bit splits the line and the new key's half has room.
        if ( MHashTableModify( table, table->nb_bits + 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // When one bit is not enough, widening every line by one slot is tried before spending several
    // hash bits, which would multiply the number of lines.
    if ( table->nb_entries_per_line < MHASHTABLE_ENTRIES_PER_LINE_MAX ) {
        if ( MHashTableModifyIncreaseEntriesPerLine( table, table->nb_entries_per_line + 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    // Keys come from scripts and files, so a line full of keys that agree in
    // their top bits is outside input, not a broken invariant: grow by as many
    // bits as separate them, or refuse.
    if ( extra == 0 ) {
        ERROR_PUSH( 100 );
        return 1;
    }
    // Lines already at the widest layout grow by all the bits needed at once, so the new key's
    // line differs from at least one old key.
    if ( MHashTableModify( table, table->nb_bits + extra ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t FillSlot( MHashTable *table, uint8_t *line, int32_t entry_index, const MString *key,
                         const void *source )
{
    const ClassMethods *cm = &table->class_methods;
    MString *slot_key = SlotKey( table, line, entry_index );
    void *element = SlotElement( table, line, entry_index );
    // The slot is returned to its free state on every failure; its mask bit is not yet set, so the
    // table is unchanged.
    if ( MStringCopy( slot_key, key ) != SUCCESS ) {
        ReleaseSlot( table, line, entry_index );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( cm->constructor != NULL ) {
        M_ASSERT( cm->initializer != NULL );
        // The element is initialised, then constructed; with a NULL source it stays as the
        // constructor left it.
        cm->initializer( element );
        if ( cm->constructor( element ) != SUCCESS ) {
            ReleaseSlot( table, line, entry_index );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( source != NULL ) {
            if ( cm->copy_operator != NULL ) {
                if ( cm->copy_operator( element, source ) != SUCCESS ) {
                    ReleaseSlot( table, line, entry_index );
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            } else {
                // Without a copy operator the constructed element is overwritten byte for byte by
                // the source.
                memcpy( element, source, (size_t)table->element_size );
            }
        }
    } else {
        M_ASSERT( cm->copy_operator == NULL );
        M_ASSERT( source != NULL );
        // Plain elements need a source: there is no constructor to give them a value.
        memcpy( element, source, (size_t)table->element_size );
    }
    return SUCCESS;
}

int32_t MHashTableAdd2( MHashTable *table, const MString *key, const void *source, bool *added,
                        bool first_call )
{
    AssertCreated( table );
    M_ASSERT( added != NULL );
    *added = false;
    // A key already present is not replaced: the call succeeds with *added false and the stored
    // element untouched.
    if ( MHashTableGet2( table, key, NULL, NULL, NULL ) != NULL ) {
        return SUCCESS;
    }
    uint32_t hash = KeyHash( key );
    uint8_t *line = LineAt( table, LineOfHash( hash, table->nb_bits ) );
    uint32_t mask = *LineMask( line );
    int32_t entry_index = MHashTableFindAvailableIndex( table, mask );
    if ( entry_index < 0 ) {
        // Growth always leaves the new key's line with a free slot.
        M_ASSERT( first_call );
        // A full line triggers growth once; the retry runs with first_call false, and its
        // assertion holds because growth leaves the line of this key with a free slot.
        if ( GrowForFullLine( table, line, hash ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( MHashTableAdd2( table, key, source, added, false ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        return SUCCESS;
    }
    if ( FillSlot( table, line, entry_index, key, source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // The count is taken from the mask before the new bit: a line going from 0 to 1 entries
    // becomes used, and one going from 1 to 2 becomes a collision line.
    int32_t used = bitcount32( mask );
    if ( used == 0 ) {
        table->nb_lines_used++;
    } else if ( used == 1 ) {
        table->nb_lines_with_collisions++;
    }
    *LineMask( line ) = mask | SlotBit( table->nb_entries_per_line, entry_index );
    *added = true;
    return SUCCESS;
}

void MHashTableRemove( MHashTable *table, const MString *key, bool *found )
{
    AssertCreated( table );
    uint32_t line_index = 0;
    uint32_t bit = 0;
    int32_t entry_index = 0;
    bool present = MHashTableGet2( table, key, &line_index, &bit, &entry_index ) != NULL;
    if ( found != NULL ) {
        *found = present;
    }
    if ( !present ) {
        return;
    }
    uint8_t *line = LineAt( table, line_index );
    // The bit is cleared before the slot is released, so the mask never marks a re-initialised
    // slot as used.
    uint32_t mask = *LineMask( line ) & ~bit;
    *LineMask( line ) = mask;
    ReleaseSlot( table, line, entry_index );
    // Counted after removal: 0 left means the line was used and is now empty; 1 left means it was
    // a collision line and is no longer one.
    int32_t used = bitcount32( mask );
    if ( used == 0 ) {
        table->nb_lines_used--;
    } else if ( used == 1 ) {
        table->nb_lines_with_collisions--;
    }
}

// Lines of the given layout, every slot initialised and every mask 0. NULL
// after pushing the error.
static uint8_t *AllocateLines( MHashTable *table, int32_t nb_bits, int32_t nb_entries_per_line )
{
    // The bit limit is checked first so the shift below stays within range.
    if ( nb_bits > MHASHTABLE_NB_BITS_MAX ) {
        ERROR_PUSH( 100 );
        return NULL;
    }
    // The total is checked in 64 bits against HASHTABLE_SIZE_MAX_MAX before narrowing it to the
    // 32-bit size TrackedMalloc takes.
    int64_t total = ( (int64_t)1 << nb_bits ) * LineSizeFor( table, nb_entries_per_line );
    if ( total > HASHTABLE_SIZE_MAX_MAX ) {
        ERROR_PUSH( 100 );
        return NULL;
    }
    uint8_t *lines = (uint8_t *)TrackedMalloc( (uint32_t)total );
    if ( lines == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return NULL;
    }
    // Padding is zeroed too, so the same adds give the same bytes.
    memset( lines, 0, (size_t)total );
    return lines;
}

int32_t MHashTableModify( MHashTable *table, int32_t new_nb_bits )
{
    M_ASSERT( table != NULL );
    // Only growth is supported; new lines are built in a copy of the table record so the table
    // stays intact if allocation fails.
    M_ASSERT( new_nb_bits > table->nb_bits );
    uint8_t *new_lines = AllocateLines( table, new_nb_bits, table->nb_entries_per_line );
    if ( new_lines == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MHashTable grown = *table;
    grown.lines = new_lines;
    grown.nb_bits = new_nb_bits;
    uint32_t new_nb_lines = NbLines( &grown );
    for ( uint32_t i = 0; i < new_nb_lines; i++ ) {
        uint8_t *line = LineAt( &grown, i );
        for ( int32_t j = 0; j < grown.nb_entries_per_line; j++ ) {
            // Every slot of the new block starts free and initialised; moved entries overwrite
            // theirs below.
            InitSlot( &grown, line, j );
        }
    }
    if ( table->lines != NULL ) {
        int32_t n = table->nb_entries_per_line;
        // Key and element are moved as raw bytes, so the new slot takes over whatever the old one
        // owned; the old block is then freed without running any destructor.
        int32_t moved_size = table->key_size + table->element_size;
        uint32_t old_nb_lines = NbLines( table );
        for ( uint32_t i = 0; i < old_nb_lines; i++ ) {
            uint8_t *line = LineAt( table, i );
            uint32_t mask = *LineMask( line );
            for ( int32_t j = 0; j < n && mask != 0; j++ ) {
                if ( ( mask & SlotBit( n, j ) ) == 0 ) {
                    continue;
                }
                MString *key = SlotKey( table, line, j );
                uint8_t *new_line = LineAt( &grown, LineOfHash( KeyHash( key ), new_nb_bits ) );
                int32_t k = MHashTableFindAvailableIndex( &grown, *LineMask( new_line ) );
                // A new line only takes keys of one old line, which fitted.
                M_ASSERT( k >= 0 );
                memcpy( SlotKey( &grown, new_line, k ), key, (size_t)moved_size );
                *LineMask( new_line ) |= SlotBit( n, k );
            }
        }
        TrackedFree( table->lines );
    }
    table->lines = new_lines;
    table->nb_bits = new_nb_bits;
    // Lines used and collision lines are recounted, since keys of one old line may now be spread
    // over several.
    RecountLines( table );
    return SUCCESS;
}

int32_t MHashTableModifyIncreaseEntriesPerLine( MHashTable *table, int32_t new_nb_entries_per_line )
{
    AssertCreated( table );
    M_ASSERT( new_nb_entries_per_line > table->nb_entries_per_line );
    M_ASSERT( new_nb_entries_per_line <= MHASHTABLE_ENTRIES_PER_LINE_MAX );
    uint8_t *new_lines = AllocateLines( table, table->nb_bits, new_nb_entries_per_line );
    if ( new_lines == NULL ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    int32_t old_n = table->nb_entries_per_line;
    int32_t added = new_nb_entries_per_line - old_n;
    MHashTable widened = *table;
    widened.lines = new_lines;
    widened.nb_entries_per_line = new_nb_entries_per_line;
    uint32_t nb_lines = NbLines( table );
    for ( uint32_t i = 0; i < nb_lines; i++ ) {
        uint8_t *old_line = LineAt( table, i );
        uint8_t *new_line = LineAt( &widened, i );
        // Slot i keeps index i; its mask bit moves up by the number of new slots.
        *LineMask( new_line ) = *LineMask( old_line ) << added;
        // Old slots are copied as one block, since slot size does not depend on the slot count;
        // the line's key hashes are unchanged, so no rehash and no recount are needed.
        memcpy( SlotKey( &widened, new_line, 0 ), SlotKey( table, old_line, 0 ),
                (size_t)old_n * (size_t)SlotSize( table ) );
        for ( int32_t j = old_n; j < new_nb_entries_per_line; j++ ) {
            InitSlot( &widened, new_line, j );
        }
    }
    // The old block is freed without destructors because its keys and elements now live in the new
    // lines.
    TrackedFree( table->lines );
    table->lines = new_lines;
    table->nb_entries_per_line = new_nb_entries_per_line;
    return SUCCESS;
}

void MHashTableDump( const MHashTable *table, int32_t indentation, FILE *file )
{
    M_ASSERT( table != NULL && file != NULL );
    // Each print is followed by a flush, so output up to a crash inside a dumper reaches the file.
    fprintf( file, "%*s", indentation, "" );
    fflush( file );
    if ( table->lines == NULL ) {
        fprintf( file, "( hash table, not created )\n" );
        fflush( file );
        return;
    }
    AssertCreated( table );
    fprintf( file,
             "( hash table, %d lines of up to %d entries of %d + %d = %d ( key + element ) bytes each; "
             "%d lines used, including %d lines with collisions )\n",
             (int)NbLines( table ), table->nb_entries_per_line, table->key_size, table->element_size,
             table->key_size + table->element_size, table->nb_lines_used, table->nb_lines_with_collisions );
    fflush( file );
    int32_t used = 0;
    uint32_t nb_lines = NbLines( table );
    for ( uint32_t i = 0; i < nb_lines; i++ ) {
        uint8_t *line = LineAt( table, i );
        uint32_t mask = *LineMask( line );
        fprintf( file, "[%3d] ", (int)i );
        fflush( file );
        for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
            const char *separator = j == 0 ? "" : ", ";
            if ( ( mask & SlotBit( table->nb_entries_per_line, j ) ) != 0 ) {
                used++;
                // Each occupied slot prints its key, and its element too when the class supplies a
                // dumper; free slots print "(empty)".
                fprintf( file, "%s'%s'", separator, MStringText( SlotKey( table, line, j ) ) );
                fflush( file );
                if ( table->class_methods.dumper != NULL ) {
                    fprintf( file, " -> " );
                    fflush( file );
                    table->class_methods.dumper( SlotElement( table, line, j ), 0, file );
                }
            } else {
                fprintf( file, "%s(empty)", separator );
                fflush( file );
            }
        }
        fprintf( file, "\n" );
        fflush( file );
    }
    // Usage is entries used over all slots: 8 lines of 2 slots with 5 used print "5 out of 16
    // entries used" and about 31%.
    int32_t all = (int32_t)nb_lines * table->nb_entries_per_line;
    fprintf( file, "( end of hash table dump: %d out of %d entries used - %2.0f%% usage rate )\n", used, all,
             100.0 * (double)used / (double)all );
    fflush( file );
}

int32_t MHashTableMemorySize( const MHashTable *table )
{
    M_ASSERT( table != NULL );
    // The table record itself is always counted; a table not created adds nothing more.
    int64_t size = (int64_t)sizeof( MHashTable );
    if ( table->lines == NULL ) {
        return (int32_t)size;
    }
    M_ASSERT( table->nb_bits != 0 );
    uint32_t nb_lines = NbLines( table );
    // The whole block of lines counts, free slots included, since it is allocated in full.
    size += (int64_t)nb_lines * LineSize( table );
    // Beyond the lines themselves: the key buffers, and whatever the elements
    // own (their memory size less their record, which the line holds).
    for ( uint32_t i = 0; i < nb_lines; i++ ) {
        uint8_t *line = LineAt( table, i );
        for ( int32_t j = 0; j < table->nb_entries_per_line; j++ ) {
            size += MStringMemorySize( SlotKey( table, line, j ) ) - (int64_t)sizeof( MString );
            if ( table->class_methods.memory_size != NULL ) {
                size += table->class_methods.memory_size( SlotElement( table, line, j ) ) - table->element_size;
            }
        }
    }
    // The 64-bit total is narrowed to the 32-bit result.
    return (int32_t)size;
}

int32_t MHashTableSerialize( const MHashTable *table, MArray *bytes )
{
    M_ASSERT( table == NULL && "variant hash tables are not serialized" );
    return SUCCESS;
}

int32_t MHashTableDeserialize( MHashTable *table, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( table == NULL && "variant hash tables are not deserialized" );
    return SUCCESS;
}

int32_t MHashTableCopy( MHashTable *target, const MHashTable *source )
{
    M_ASSERT( target == NULL && source == NULL && "variant hash tables are not copied" );
    return SUCCESS;
}

bool MHashTableIsEqual( const MHashTable *a, const MHashTable *b )
{
    M_ASSERT( a == NULL && b == NULL && "variant hash tables are not compared" );
    return true;
}
