// Hash tables and variant hash tables: the hash, the exact growth rules (by hash
// bits, by slots per line, and past a full line of 31), lookups, removal,
// iteration, dumps, memory sizes and the typed variant accessors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"
#include "cs_mvarianthashtable.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// Exercises the MHashTable C API and its MVariant-valued wrapper through small fixtures that own
// their tables and keys for one scope. Keys are MStrings whose MurmurHash3 value picks a line from
// the hash's top nb_bits bits. Helper routines run that hash backwards, so keys can be put on
// chosen lines or made to share a hash outright. That drives the growth rule into each branch: one
// more hash bit, one more slot per line, a jump of several bits once a line holds the maximum of
// slots, and refusal. GrowthModel replays the rule on plain hashes so a long run of inserts can be
// checked step by step. Other cases cover lookup outputs, removal counters, direct slot access,
// dump text, memory sizes against the thread manager's allocation total, the typed variant
// accessors and fatal misuse.
class MHashTableTest : public CoreTest {};

// An owned MString built from any bytes.
struct Key {
    // The string tests pass as &s wherever the API takes a key.
    MString s;
    explicit Key( const std::string &text )
    {
        // Initialised before the copy so the destructor can run MStringDestroy even when the copy
        // fails and only an EXPECT failure is recorded.
        MStringInit( &s );
        // The length counts one byte past size(), the NUL that std::string keeps after its data.
        EXPECT_EQ( SUCCESS, StringCopy2( &s, text.data(), (uint32_t)text.size() + 1, false ) );
    }
    ~Key() { MStringDestroy( &s ); }
    // Copying is deleted because every Key destroys its MString, and a member-wise copy would
    // leave two Keys destroying the same one.
    Key( const Key & ) = delete;
    Key &operator=( const Key & ) = delete;
};

// Owns one created MHashTable for a test's scope, with element_size bytes per element and an
// optional methods table, which is NULL in the int32_t cases.
struct Table {
    MHashTable t;
    Table( int32_t element_size, const ClassMethods *methods )
    {
        MHashTableInit( &t );
        EXPECT_EQ( SUCCESS, MHashTableCreate( &t, element_size, methods ) );
    }
    ~Table() { MHashTableDestroy( &t ); }
};

// Hashes text with the same NUL-inclusive length a Key uses and frees the temporary string, so it
// predicts the line MHashTableAdd2 will choose.
uint32_t Hash( const std::string &text )
{
    MString s;
    MStringInit( &s );
    EXPECT_EQ( SUCCESS, StringCopy2( &s, text.data(), (uint32_t)text.size() + 1, false ) );
    uint32_t hash = MStringHash( &s );
    MStringDestroy( &s );
    return hash;
}

// --- Keys with a chosen hash -------------------------------------------------
// MurmurHash3 can be run backwards: an 8-byte key whose first block is picked
// freely and whose second block is solved gets any hash we like. That lets the
// tests place keys on chosen lines and build the collisions a hostile script
// could build.

uint32_t Rotl( uint32_t x, int r ) { return ( x << r ) | ( x >> ( 32 - r ) ); }
// Undoes Rotl by the same count; it is used with 13 and 15 to run the block step backwards.
uint32_t Rotr( uint32_t x, int r ) { return ( x >> r ) | ( x << ( 32 - r ) ); }

// Inverse of an odd a modulo 2^32 by Newton's step x = x(2 - ax). Starting from x = a is right in
// the low 3 bits, since a*a is 1 mod 8 for odd a, and each step doubles the correct bits: 6, 12,
// 24, 48, so five steps cover all 32. Every value passed here is odd.
uint32_t InverseOdd( uint32_t a )
{
    uint32_t x = a;
    for ( int i = 0; i < 5; i++ ) {
        x *= 2 - a * x;
    }
    return x;
}

// Runs the finishing mix backwards, undoing its five steps in reverse order: a xorshift by 16 is
// its own inverse because applying it twice reaches past bit 31, the xorshift by 13 is undone by
// xoring the shifts by 13 and 26, and each multiply is undone by the inverse.
uint32_t Unfmix( uint32_t h )
{
    h ^= h >> 16;
    h *= InverseOdd( 0xc2b2ae35u );
    h ^= ( h >> 13 ) ^ ( h >> 26 );
    h *= InverseOdd( 0x85ebca6bu );
    h ^= h >> 16;
    return h;
}

// One block step of the hash: scramble block k, xor it into state h, rotate and add. KeyWithHash
// runs it forwards for the first block and solves it backwards for the second.
uint32_t MixBlock( uint32_t h, uint32_t k )
{
    k *= 0xcc9e2d51u;
    k = Rotl( k, 15 );
    k *= 0x1b873593u;
    h ^= k;
    h = Rotl( h, 13 );
    return h * 5 + 0xe6546b64u;
}

// Builds an 8-byte key whose hash is exactly target. The first block is four printable bytes taken
// from salt and attempt, and its state is computed forwards. The state the second block must
// produce is found by inverting the finish, and the second block is then solved for and checked
// against the real hash.
std::string KeyWithHash( uint32_t target, uint32_t salt )
{
    for ( uint32_t attempt = 0;; attempt++ ) {
        // The three letters read s in base 26, so salt 1 starts at s = 7919 and salt 2 at s =
        // 15838, each moving on by one per attempt.
        uint32_t s = salt * 7919u + attempt;
        uint8_t first[ 4 ] = { 'K', (uint8_t)( 'a' + s % 26 ), (uint8_t)( 'a' + ( s / 26 ) % 26 ),
                               (uint8_t)( 'a' + ( s / 676 ) % 26 ) };
        // Little-endian assembly of the first four bytes; the check against MStringHash below
        // confirms this matches the hash's block order.
        uint32_t b1 = first[ 0 ] | ( first[ 1 ] << 8 ) | ( first[ 2 ] << 16 ) | ( (uint32_t)first[ 3 ] << 24 );
        uint32_t h1 = MixBlock( 0, b1 );
        // The state required after the second block: the finish is inverted and the xor with 8
        // that precedes it is taken back out.
        uint32_t h2 = Unfmix( target ) ^ 8u;
        // Inverts h2 = rotl(h1 ^ k, 13) * 5 + c: subtract the constant, multiply by the inverse of
        // 5, rotate right by 13, then xor out h1 to leave the scrambled block k.
        uint32_t mixed = Rotr( ( h2 - 0xe6546b64u ) * InverseOdd( 5 ), 13 ) ^ h1;
        // Unscrambles k by multiplying by the inverse of the second constant, rotating right by 15
        // and multiplying by the inverse of the first, giving the raw block b2.
        uint32_t b2 = Rotr( mixed * InverseOdd( 0x1b873593u ), 15 ) * InverseOdd( 0xcc9e2d51u );
        uint8_t second[ 4 ] = { (uint8_t)b2, (uint8_t)( b2 >> 8 ), (uint8_t)( b2 >> 16 ), (uint8_t)( b2 >> 24 ) };
        // The next attempt changes the first block and therefore h1, so the solved second block
        // changes too.
        if ( second[ 0 ] == 0 || second[ 1 ] == 0 || second[ 2 ] == 0 || second[ 3 ] == 0 ) {
            continue;  // a NUL would end the key's comparison early
        }
        std::string key( (const char *)first, 4 );
        key.append( (const char *)second, 4 );
        // Checked through MStringHash itself, so a mismatch in block order or seed fails here
        // rather than in the growth tests that rely on it.
        EXPECT_EQ( target, Hash( key ) );
        return key;
    }
}

// ---------------------------------------------------------------------------

TEST_F( MHashTableTest, KeysHashWithMurmurHash3SeedZero )
{
    // Lines are chosen from these hashes: a different hash would move every key.
    struct Row {
        const char *text;
        uint32_t hash;
    } rows[] = {
        { "", 0 },
        { "test", 0xba6bd213u },    // one full block
        { "hello", 0x248bfa47u },   // a block and a tail of one
        { "Hello, world!", 0xc0363e43u },
        { "The quick brown fox jumps over the lazy dog", 0x2e4ff723u },
    };
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.hash, Hash( row.text ) ) << row.text;
    }
    Table table( 4, NULL );
    Key key( "hello" );
    int32_t v = 1;
    bool added = false;
    // One key in a fresh 2-bit table needs no growth, so the line reported next is just hash >>
    // 30.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    // Preset to 99 so the check shows Get2 actually wrote the line.
    uint32_t line = 99;
    ASSERT_NE( nullptr, MHashTableGet2( &table.t, &key.s, &line, NULL, NULL ) );
    EXPECT_EQ( 0x248bfa47u >> 30, line );  // the top two bits
}

TEST_F( MHashTableTest, Bitcount )
{
    struct Row {
        uint32_t value;
        int32_t bits;
    } rows[] = { { 0, 0 }, { 1, 1 }, { 0x80000000u, 1 }, { 0xffffffffu, 32 }, { 0x55555555u, 16 }, { 0x7fffffffu, 31 } };
    for ( const Row &row : rows ) {
        // The rows cover zero, each end bit, the full word, alternating bits and all but the top
        // bit.
        EXPECT_EQ( row.bits, bitcount32( row.value ) ) << row.value;
    }
}

TEST_F( MHashTableTest, NewTableHasFourLinesOfOneSlot )
{
    MHashTable t;
    MHashTableInit( &t );
    // Read before Create so the difference afterwards is exactly what the table allocated.
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, MHashTableCreate( &t, 4, NULL ) );
    // Two hash bits give 1 << 2 = 4 lines.
    EXPECT_EQ( 2, t.nb_bits );
    EXPECT_EQ( 1, t.nb_entries_per_line );
    EXPECT_EQ( 0, t.nb_lines_used );
    EXPECT_EQ( 0, t.nb_lines_with_collisions );
    EXPECT_EQ( (int32_t)sizeof( MString ), t.key_size );
    // The record, then 4 lines: an 8-byte mask field and one slot of an empty
    // key and a 4-byte element, padded to 8.
    int32_t line = 8 + ( ( (int32_t)sizeof( MString ) + 4 + 7 ) & ~7 );
    EXPECT_EQ( (int32_t)sizeof( MHashTable ) + 4 * line, MHashTableMemorySize( &t ) );
    // The record lives on the stack, so only the line storage shows up in the tracked allocations.
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MHashTableMemorySize( &t ) - (int64_t)sizeof( MHashTable ) );
    MHashTableDestroy( &t );
    // After Destroy the size falls back to the bare record, and the next check shows every tracked
    // byte came back.
    EXPECT_EQ( (int32_t)sizeof( MHashTable ), MHashTableMemorySize( &t ) );
    EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
}

// Top bits of a 32-bit hash, from a bit string such as "010".
uint32_t TopBits( const char *bits, uint32_t low )
{
    uint32_t value = 0;
    int n = (int)strlen( bits );
    for ( int i = 0; i < n; i++ ) {
        value = ( value << 1 ) | ( bits[ i ] == '1' ? 1u : 0u );
    }
    return ( value << ( 32 - n ) ) | ( low & ( 0xffffffffu >> n ) );
}

TEST_F( MHashTableTest, FullLineGrowsByTheBitThatSeparatesItsKeys )
{
    struct Row {
        const char *name;
        const char *first;
        const char *second;
        int32_t bits;
        int32_t entries;
    } rows[] = {
        { "share 2 bits, differ in the 3rd: one more hash bit", "010", "011", 3, 1 },
        { "agree in the top 3 bits: one more slot per line", "0101", "0100", 2, 2 },
        { "different lines: no growth", "00", "11", 2, 1 },
    };
    // Each row uses a fresh table, so both keys start from 2 bits and one slot per line.
    for ( const Row &row : rows ) {
        Table table( 4, NULL );
        Key a( KeyWithHash( TopBits( row.first, 0x1234567u ), 1 ) );
        Key b( KeyWithHash( TopBits( row.second, 0x7654321u ), 2 ) );
        int32_t ea = 1, eb = 2;
        bool added = false;
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &a.s, &ea, &added, true ) );
        EXPECT_TRUE( added );
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &b.s, &eb, &added, true ) );
        EXPECT_TRUE( added );
        EXPECT_EQ( row.bits, table.t.nb_bits ) << row.name;
        EXPECT_EQ( row.entries, table.t.nb_entries_per_line ) << row.name;
        // Both elements must still be found after the table grew.
        EXPECT_EQ( 1, *(int32_t *)MHashTableGet2( &table.t, &a.s, NULL, NULL, NULL ) ) << row.name;
        EXPECT_EQ( 2, *(int32_t *)MHashTableGet2( &table.t, &b.s, NULL, NULL, NULL ) ) << row.name;
    }
}

// An independent model of the growth rule, for the sequence test below.
struct GrowthModel {
    // Starts like a fresh table: 2 bits and 1 slot per line.
    int32_t bits = 2;
    int32_t entries = 1;
    // Every hash added so far, kept to rebuild a line's contents.
    std::vector<uint32_t> hashes;
    // Collects the hashes already on h's line. If the line is full, it grows once: a bit if any
    // resident differs from h in the next bit down, otherwise a slot. It models one step per add
    // and has no cap on slots.
    void Add( uint32_t h )
    {
        std::vector<uint32_t> line;
        for ( uint32_t k : hashes ) {
            if ( ( k >> ( 32 - bits ) ) == ( h >> ( 32 - bits ) ) ) {
                line.push_back( k );
            }
        }
        if ( (int32_t)line.size() == entries ) {
            bool separates = false;
            for ( uint32_t k : line ) {
                // The shift 31 - bits keeps bits + 1 top bits; with bits at 2 it compares the top
                // three.
                separates |= ( k >> ( 31 - bits ) ) != ( h >> ( 31 - bits ) );
            }
            if ( separates ) {
                bits++;
            } else {
                entries++;
            }
        }
        hashes.push_back( h );
    }
};

TEST_F( MHashTableTest, GrowthSequenceFollowsTheRule )
{
    Table table( 4, NULL );
    GrowthModel model;
    std::vector<std::string> names;
    // The shape is checked against the model after every insert, so the first disagreeing name is
    // reported.
    for ( int32_t i = 0; i < 400; i++ ) {
        names.push_back( "name" + std::to_string( i ) );
        Key key( names.back() );
        bool added = false;
        // &i is the 4-byte element, so each name maps to its own index.
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &i, &added, true ) );
        ASSERT_TRUE( added );
        model.Add( Hash( names.back() ) );
        ASSERT_EQ( model.bits, table.t.nb_bits ) << "after " << names.back();
        ASSERT_EQ( model.entries, table.t.nb_entries_per_line ) << "after " << names.back();
    }
    // After all growth, every name must still give back its index.
    for ( int32_t i = 0; i < 400; i++ ) {
        Key key( names[ i ] );
        int32_t *element = (int32_t *)MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL );
        ASSERT_NE( nullptr, element ) << names[ i ];
        EXPECT_EQ( i, *element );
    }
    // The line counts match the keys' lines.
    std::set<uint32_t> lines;
    // lines holds each occupied line once, and all counts keys per line; a line with more than one
    // key is a collision.
    std::multiset<uint32_t> all;
    for ( const std::string &n : names ) {
        // With the final bit count, a key's line is its hash shifted right by 32 - nb_bits.
        lines.insert( Hash( n ) >> ( 32 - table.t.nb_bits ) );
        all.insert( Hash( n ) >> ( 32 - table.t.nb_bits ) );
    }
    int32_t collisions = 0;
    for ( uint32_t l : lines ) {
        collisions += all.count( l ) > 1 ? 1 : 0;
    }
    EXPECT_EQ( (int32_t)lines.size(), table.t.nb_lines_used );
    EXPECT_EQ( collisions, table.t.nb_lines_with_collisions );
}

TEST_F( MHashTableTest, FullLineOf31GrowsByAsManyBitsAsSeparateTheKeys )
{
    Table table( 4, NULL );
    uint32_t shared = TopBits( "1011", 0x00abcdefu );
    std::vector<std::string> names;
    for ( uint32_t i = 0; i < 31; i++ ) {
        names.push_back( KeyWithHash( shared, 100 + i ) );  // 31 keys, one hash
    }
    // Agrees with them in the top 4 bits, differs in the 5th.
    names.push_back( KeyWithHash( shared ^ 0x08000000u, 200 ) );
    for ( size_t i = 0; i < names.size(); i++ ) {
        Key key( names[ i ] );
        int32_t value = (int32_t)i;
        bool added = false;
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &value, &added, true ) ) << i;
        ASSERT_TRUE( added );
        // Identical hashes never separate, so each of the 31 adds gave a slot, reaching the
        // maximum while bits stayed at 2.
        if ( i == 30 ) {
            EXPECT_EQ( 2, table.t.nb_bits );
            EXPECT_EQ( MHASHTABLE_ENTRIES_PER_LINE_MAX, table.t.nb_entries_per_line );
        }
    }
    // The last key flips 0x08000000, the fifth bit from the top, so 5 bits is the least count that
    // separates it from the 31, while slots stay at the maximum.
    EXPECT_EQ( 5, table.t.nb_bits );
    EXPECT_EQ( MHASHTABLE_ENTRIES_PER_LINE_MAX, table.t.nb_entries_per_line );
    // The 31 identical-hash keys still share one line, and each must give back its own index.
    for ( size_t i = 0; i < names.size(); i++ ) {
        Key key( names[ i ] );
        int32_t *element = (int32_t *)MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL );
        ASSERT_NE( nullptr, element );
        EXPECT_EQ( (int32_t)i, *element );
    }
}

struct RefusalRow {
    const char *name;
    uint32_t last_hash_xor;  // the 32nd key's hash against the 31 shared ones
};

TEST_F( MHashTableTest, FullLineThatCannotSeparateItsKeysRefusesTheAdd )
{
    // The 32nd key needs the first bit where the hashes differ. For xor 0 no bit differs; xor 1
    // needs all 32 bits. xor 4 is bit 2, first inside the top 30, and the bit-limit test refuses
    // 30.
    RefusalRow rows[] = {
        { "32 keys of one hash", 0 },
        { "32 keys that differ only in the lowest bit", 1 },
        { "separating needs more bits than the size limit allows", 4 },
    };
    for ( const RefusalRow &row : rows ) {
        // MVariant elements with their methods, so a refused add that kept a constructed element
        // or a key copy would change the memory size.
        Table table( (int32_t)sizeof( MVariant ), &mvariant_class_methods );
        uint32_t shared = 0x9e3779b9u;
        std::vector<std::string> names;
        for ( uint32_t i = 0; i < 31; i++ ) {
            names.push_back( KeyWithHash( shared, 300 + i ) );
        }
        MVariant value;
        MVariantInit( &value );
        // The same default int32 variant is passed for every entry.
        MVariantFromTypeDefault( &value, MTYPE_INT32 );
        for ( const std::string &n : names ) {
            Key key( n );
            bool added = false;
            ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &value, &added, true ) );
        }
        int32_t memory = MHashTableMemorySize( &table.t );
        // The error text accumulates, so only what the refused add appends is examined.
        size_t error_length = strlen( ErrorText() );
        Key last( KeyWithHash( shared ^ row.last_hash_xor, 999 ) );
        bool added = true;
        // Refusal returns 1 and clears added, which was preset to true.
        EXPECT_EQ( 1, MHashTableAdd2( &table.t, &last.s, &value, &added, true ) ) << row.name;
        EXPECT_FALSE( added );
        std::string error( ErrorText() + error_length );
        EXPECT_NE( std::string::npos, error.find( "Reached internal limit for the hash table size." ) ) << row.name;
        // Unchanged: same layout, same keys, nothing leaked.
        EXPECT_EQ( 2, table.t.nb_bits ) << row.name;
        EXPECT_EQ( 31, table.t.nb_entries_per_line ) << row.name;
        EXPECT_EQ( memory, MHashTableMemorySize( &table.t ) ) << row.name;
        EXPECT_EQ( nullptr, MHashTableGet2( &table.t, &last.s, NULL, NULL, NULL ) );
        for ( const std::string &n : names ) {
            Key key( n );
            EXPECT_NE( nullptr, MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL ) );
        }
    }
}

TEST_F( MHashTableTest, ModifyPastTheBitLimitIsRefused )
{
    Table table( 4, NULL );
    Key key( "kept" );
    int32_t v = 3;
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    // Both bit counts are refused, leaving the table at 2 bits with its key intact.
    EXPECT_EQ( 1, MHashTableModify( &table.t, 32 ) );
    EXPECT_EQ( 1, MHashTableModify( &table.t, 30 ) );  // 2^30 lines pass 1,000,000,000 bytes
    EXPECT_EQ( 2, table.t.nb_bits );
    EXPECT_EQ( 3, *(int32_t *)MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL ) );
}

TEST_F( MHashTableTest, PresentKeyKeepsItsElement )
{
    Table table( 4, NULL );
    Key key( "yellow" );
    int32_t first = 1, second = 2;
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &first, &added, true ) );
    EXPECT_TRUE( added );
    // A second add of a present key reports added as false and leaves the first element in place,
    // unlike the variant setters.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &second, &added, true ) );
    EXPECT_FALSE( added );
    EXPECT_EQ( 1, *(int32_t *)MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL ) );
}

TEST_F( MHashTableTest, NullKeyAndEmptyKeyAreTheSameKey )
{
    Table table( 4, NULL );
    Key empty( "" );
    int32_t v = 5, w = 6;
    bool added = false;
    // A NULL key is accepted and treated as the empty key, whose hash is 0.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, NULL, &v, &added, true ) );
    EXPECT_TRUE( added );
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &empty.s, &w, &added, true ) );
    EXPECT_FALSE( added );
    EXPECT_EQ( 5, *(int32_t *)MHashTableGet2( &table.t, &empty.s, NULL, NULL, NULL ) );
    EXPECT_EQ( 5, *(int32_t *)MHashTableGet2( &table.t, NULL, NULL, NULL, NULL ) );
}

TEST_F( MHashTableTest, GetReportsLineBitAndSlot )
{
    Table table( 4, NULL );
    uint32_t hash = TopBits( "10", 0x42u );
    Key a( KeyWithHash( hash, 1 ) );
    Key b( KeyWithHash( hash, 2 ) );
    int32_t v = 0;
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &a.s, &v, &added, true ) );
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &b.s, &v, &added, true ) );
    ASSERT_EQ( 2, table.t.nb_entries_per_line );
    uint32_t line = 99, bit = 99;
    int32_t slot = 99;
    ASSERT_NE( nullptr, MHashTableGet2( &table.t, &b.s, &line, &bit, &slot ) );
    EXPECT_EQ( 2u, line );
    EXPECT_EQ( 1, slot );
    EXPECT_EQ( 1u, bit );  // slot 1 of 2 is the low bit
    ASSERT_NE( nullptr, MHashTableGet2( &table.t, &a.s, &line, &bit, &slot ) );
    EXPECT_EQ( 0, slot );
    // Slot bits count down from the top of the mask: with 2 slots, slot 0 is 1 << 1 = 2 and slot 1
    // is 1 << 0 = 1.
    EXPECT_EQ( 2u, bit );
}

TEST_F( MHashTableTest, WideningKeepsSlotIndices )
{
    Table table( 4, NULL );
    Key key( "slot zero" );
    int32_t v = 8;
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    // Widening from 1 to 3 slots keeps the key in slot 0, whose mask bit becomes 1 << 2 = 4, and
    // one line stays in use.
    ASSERT_EQ( SUCCESS, MHashTableModifyIncreaseEntriesPerLine( &table.t, 3 ) );
    uint32_t bit = 0;
    int32_t slot = -1;
    ASSERT_NE( nullptr, MHashTableGet2( &table.t, &key.s, NULL, &bit, &slot ) );
    EXPECT_EQ( 0, slot );
    EXPECT_EQ( 4u, bit );  // slot 0 is the highest bit in use
    EXPECT_EQ( 1, table.t.nb_lines_used );
}

TEST_F( MHashTableTest, FindAvailableIndex )
{
    Table table( 4, NULL );
    // Four slots, so slot 0 is mask bit 0x8 and slot 3 is 0x1.
    ASSERT_EQ( SUCCESS, MHashTableModifyIncreaseEntriesPerLine( &table.t, 4 ) );
    struct Row {
        uint32_t mask;
        int32_t index;
    } rows[] = {
        { 0x0, 0 },   // empty line
        { 0x8, 1 },   // slot 0 used
        { 0xC, 2 },   // slots 0 and 1 used
        { 0xF, -1 },  // full
        { 0x7, 0 },   // slot 0 free
        { 0xB, 1 },   // slot 1 free after slot 0
    };
    // The first free slot is the highest clear bit: 0xB is 1011, leaving slot 1 free.
    for ( const Row &row : rows ) {
        EXPECT_EQ( row.index, MHashTableFindAvailableIndex( &table.t, row.mask ) ) << row.mask;
    }
}

TEST_F( MHashTableTest, DirectIterationVisitsEveryEntryOnce )
{
    Table table( 4, NULL );
    for ( int32_t i = 0; i < 50; i++ ) {
        Key key( "it" + std::to_string( i ) );
        bool added = false;
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &i, &added, true ) );
    }
    std::multiset<int32_t> seen;
    // Read after the 50 adds, since growth changes both the line count and the slots per line.
    uint32_t nb_lines = 1u << table.t.nb_bits;
    for ( uint32_t line = 0; line < nb_lines; line++ ) {
        for ( uint32_t entry = 0; entry < (uint32_t)table.t.nb_entries_per_line; entry++ ) {
            int32_t *element = (int32_t *)MHashTableGetDirect( &table.t, line, entry );
            if ( element != NULL ) {
                seen.insert( *element );
            }
        }
    }
    EXPECT_EQ( 50u, seen.size() );
    // Turning the multiset into a set shows no element was seen twice.
    EXPECT_EQ( 50u, std::set<int32_t>( seen.begin(), seen.end() ).size() );
    // The index one past the last slot of the last line ends the walk.
    EXPECT_EQ( nullptr, MHashTableGetDirect( &table.t, nb_lines - 1, (uint32_t)table.t.nb_entries_per_line ) );
}

TEST_F( MHashTableTest, DirectEntryPastTheLineIsSlotZeroOfTheNext )
{
    Table table( 4, NULL );
    Key key( KeyWithHash( TopBits( "01", 5 ), 1 ) );  // line 1, slot 0
    int32_t v = 77;
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    int32_t *element = (int32_t *)MHashTableGetDirect( &table.t, 0, 1 );
    ASSERT_NE( nullptr, element );
    EXPECT_EQ( 77, *element );
}

// The behaviour test of the built-in self-tests, on MString elements.
TEST_F( MHashTableTest, ColoursScenario )
{
    // MString elements with the string class methods, so contents are stored as strings.
    Table table( (int32_t)sizeof( MString ), &mstring_class_methods );
    const char *colours[] = { "pink", "green", "white", "yellow", "rose", "brown", "cyan" };
    for ( const char *c : colours ) {
        Key key( c );
        Key content( std::string( c ) + "-content" );
        bool added = false;
        ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &content.s, &added, true ) );
        EXPECT_TRUE( added ) << c;
    }
    Key yellow( "yellow" );
    Key content2( "yellow-content2" );
    bool added = true;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &yellow.s, &content2.s, &added, true ) );
    EXPECT_FALSE( added );
    MString *element = (MString *)MHashTableGet2( &table.t, &yellow.s, NULL, NULL, NULL );
    ASSERT_NE( nullptr, element );
    EXPECT_STREQ( "yellow-content", MStringText( element ) );
    Key absent( "not present" );
    EXPECT_EQ( nullptr, MHashTableGet2( &table.t, &absent.s, NULL, NULL, NULL ) );
    Key absent2( "not present 2" );
    bool found = true;
    // found is preset to true, so a missing key must clear it.
    MHashTableRemove( &table.t, &absent2.s, &found );
    EXPECT_FALSE( found );
    Key green( "green" );
    MHashTableRemove( &table.t, &green.s, &found );
    EXPECT_TRUE( found );
    EXPECT_EQ( nullptr, MHashTableGet2( &table.t, &green.s, NULL, NULL, NULL ) );
    Key green_content( "green-content" );
    // A removed key goes back in as new.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &green.s, &green_content.s, &added, true ) );
    EXPECT_TRUE( added );
    element = (MString *)MHashTableGet2( &table.t, &green.s, NULL, NULL, NULL );
    ASSERT_NE( nullptr, element );
    EXPECT_STREQ( "green-content", MStringText( element ) );
}

TEST_F( MHashTableTest, RemovalKeepsLineCountsRight )
{
    Table table( 4, NULL );
    uint32_t hash = TopBits( "11", 9 );
    Key a( KeyWithHash( hash, 1 ) );
    Key b( KeyWithHash( hash, 2 ) );
    int32_t v = 0;
    bool added = false, found = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &a.s, &v, &added, true ) );
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &b.s, &v, &added, true ) );
    EXPECT_EQ( 1, table.t.nb_lines_used );
    EXPECT_EQ( 1, table.t.nb_lines_with_collisions );
    MHashTableRemove( &table.t, &a.s, &found );
    // The line stays used while one key remains but no longer counts as a collision.
    EXPECT_EQ( 1, table.t.nb_lines_used );
    EXPECT_EQ( 0, table.t.nb_lines_with_collisions );
    MHashTableRemove( &table.t, &b.s, &found );
    EXPECT_EQ( 0, table.t.nb_lines_used );
    // A freed slot is reused from the first free one.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &b.s, &v, &added, true ) );
    int32_t slot = -1;
    MHashTableGet2( &table.t, &b.s, NULL, NULL, &slot );
    EXPECT_EQ( 0, slot );
}

// An element type whose constructor can be made to fail.
bool fail_construction = false;
void FlakyInit( void *e ) { *(int32_t *)e = 0; }
// Writes 1, then reports failure with status 1 while fail_construction is set.
int32_t FlakyConstruct( void *e )
{
    *(int32_t *)e = 1;
    return fail_construction ? 1 : 0;
}
void FlakyDestroy( void *e ) { *(int32_t *)e = 0; }
int32_t FlakyCopy( void *t, const void *s )
{
    *(int32_t *)t = *(const int32_t *)s;
    return 0;
}

TEST_F( MHashTableTest, FailingConstructorLeavesTheSlotFree )
{
    ClassMethods methods = {};
    methods.initializer = FlakyInit;
    methods.constructor = FlakyConstruct;
    methods.destructor = FlakyDestroy;
    methods.copy_operator = FlakyCopy;
    Table table( 4, &methods );
    // A long key, so a table copy of it that was not released would show in the allocation total.
    Key key( "a rather long key so that it owns a buffer" );
    int32_t v = 4;
    bool added = true;
    // Read after the table and key exist, so only what the failed add keeps is measured.
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    fail_construction = true;
    EXPECT_EQ( 1, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    // Cleared right after the failing call so the retry below constructs normally.
    fail_construction = false;
    EXPECT_FALSE( added );
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );  // the key copy was released
    EXPECT_EQ( nullptr, MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL ) );
    EXPECT_EQ( 0, table.t.nb_lines_used );
    // The same key then goes in as new.
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key.s, &v, &added, true ) );
    EXPECT_TRUE( added );
    EXPECT_EQ( 4, *(int32_t *)MHashTableGet2( &table.t, &key.s, NULL, NULL, NULL ) );
}

// ---------------------------------------------------------------------------

// Keys on chosen lines with printable texts, found by search.
std::string KeyOnLine( uint32_t line, int32_t bits, const char *prefix )
{
    // Tries prefix0, prefix1 and so on until one hashes onto line, keeping texts printable so they
    // can appear in dump output.
    for ( int i = 0;; i++ ) {
        std::string k = prefix + std::to_string( i );
        if ( ( Hash( k ) >> ( 32 - bits ) ) == line ) {
            return k;
        }
    }
}

TEST_F( MHashTableTest, DumpText )
{
    MHashTable uncreated;
    MHashTableInit( &uncreated );
    // An uncreated table prints one line, and the indent of 2 gives its two leading spaces.
    EXPECT_EQ( "  ( hash table, not created )\n", Capture( [ & ]( FILE *f ) { MHashTableDump( &uncreated, 2, f ); } ) );

    Table table( (int32_t)sizeof( MString ), &mstring_class_methods );
    std::string k0 = KeyOnLine( 0, 2, "k" ), k2 = KeyOnLine( 2, 2, "k" );
    Key key0( k0 ), key2( k2 ), v0( "v0" ), v2( "v2" );
    bool added = false;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key0.s, &v0.s, &added, true ) );
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &table.t, &key2.s, &v2.s, &added, true ) );
    ASSERT_EQ( 2, table.t.nb_bits );
    // The heading gives 16 + 16 for the MString key and element; the indent applies only to the
    // heading, and 2 used out of 4 slots is 50%.
    std::string expected = "  ( hash table, 4 lines of up to 1 entries of 16 + 16 = 32 ( key + element ) bytes each; "
                           "2 lines used, including 0 lines with collisions )\n"
                           "[  0] '" + k0 + "' -> v0\n"
                           "[  1] (empty)\n"
                           "[  2] '" + k2 + "' -> v2\n"
                           "[  3] (empty)\n"
                           "( end of hash table dump: 2 out of 4 entries used - 50% usage rate )\n";
    EXPECT_EQ( expected, Capture( [ & ]( FILE *f ) { MHashTableDump( &table.t, 2, f ); } ) );

    Table plain( 4, NULL );  // no dumper: keys alone
    Key a( KeyWithHash( TopBits( "00", 1 ), 1 ) ), b( KeyWithHash( TopBits( "00", 2 ), 2 ) );
    int32_t v = 1;
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &plain.t, &a.s, &v, &added, true ) );
    ASSERT_EQ( SUCCESS, MHashTableAdd2( &plain.t, &b.s, &v, &added, true ) );
    ASSERT_EQ( 2, plain.t.nb_entries_per_line );
    // With indent 0, slots of one line are joined by commas and empty slots print as (empty).
    std::string text = Capture( [ & ]( FILE *f ) { MHashTableDump( &plain.t, 0, f ); } );
    std::string line0 = "[  0] '" + std::string( MStringText( &a.s ) ) + "', '" + std::string( MStringText( &b.s ) ) + "'\n";
    EXPECT_NE( std::string::npos, text.find( line0 ) ) << text;
    EXPECT_NE( std::string::npos, text.find( "[  1] (empty), (empty)\n" ) ) << text;
    // 4 lines of 2 slots give 8, and 2 used out of 8 is 25%.
    EXPECT_NE( std::string::npos, text.find( "( end of hash table dump: 2 out of 8 entries used - 25% usage rate )\n" ) );
}

// ---------------------------------------------------------------------------

TEST_F( MHashTableTest, MemorySizeOfInt32TableMatchesTrackedAllocations )
{
    MHashTable t;
    MHashTableInit( &t );
    // Size of the bare record, the base for every later size.
    int32_t empty_size = MHashTableMemorySize( &t );
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, MHashTableCreate( &t, 4, NULL ) );
    // Grows to 4 bits, 16 lines, before any key.
    ASSERT_EQ( SUCCESS, MHashTableModify( &t, 4 ) );
    EXPECT_NE( empty_size, MHashTableMemorySize( &t ) );
    for ( int32_t i = 0; i < 6; i++ ) {
        {
            Key key( std::to_string( i ) );
            int32_t ten = 10;
            bool added = false;
            ASSERT_EQ( SUCCESS, MHashTableAdd2( &t, &key.s, &ten, &added, true ) );
            EXPECT_TRUE( added );
        }
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MHashTableMemorySize( &t ) - empty_size ) << i;
    }
    MHashTableDestroy( &t );
    EXPECT_EQ( empty_size, MHashTableMemorySize( &t ) );
    EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
}

TEST_F( MHashTableTest, MemorySizeOfStringTableMatchesTrackedAllocations )
{
    const char *elements[] = { "", "", "Hello" };
    for ( const char *text : elements ) {
        MHashTable t;
        MHashTableInit( &t );
        int32_t empty_size = MHashTableMemorySize( &t );
        // Made before origin is read, so the element's own storage is outside the measured
        // difference.
        Key element( text );
        int64_t origin = ThreadManagerGetTotalAllocatedMemory();
        ASSERT_EQ( SUCCESS, MHashTableCreate( &t, (int32_t)sizeof( MString ), &mstring_class_methods ) );
        // 12 bits, 4096 lines.
        ASSERT_EQ( SUCCESS, MHashTableModify( &t, 12 ) );
        for ( int32_t i = 0; i < 6; i++ ) {
            {
                Key key( std::to_string( i ) );
                bool added = false;
                ASSERT_EQ( SUCCESS, MHashTableAdd2( &t, &key.s, &element.s, &added, true ) );
                EXPECT_TRUE( added );
            }
            // Each stored element string must be counted by the memory size just as the tracker
            // counts it.
            EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MHashTableMemorySize( &t ) - empty_size );
        }
        MHashTableDestroy( &t );
        EXPECT_EQ( empty_size, MHashTableMemorySize( &t ) );
        EXPECT_EQ( origin, ThreadManagerGetTotalAllocatedMemory() );
    }
}

// ---------------------------------------------------------------------------
// Variant hash tables.

struct VariantTable {
    MVariantHashTable t;
    // MHashTableInit and MHashTableDestroy take the variant table directly; only creation goes
    // through the variant call.
    VariantTable()
    {
        MHashTableInit( &t );
        EXPECT_EQ( SUCCESS, MVariantHashTableCreate( &t ) );
    }
    ~VariantTable() { MHashTableDestroy( &t ); }
};

using Text = TestText;

TEST_F( MHashTableTest, VariantTableSetAndGetInt32 )
{
    VariantTable table;
    Key key( "health" );
    Text error;
    ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &key.s, 17, &error.s ) );
    int32_t value = 0;
    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &key.s, &value, &error.s ) );
    EXPECT_EQ( 17, value );
    // Setting an existing int32 entry replaces its value.
    ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &key.s, -3, &error.s ) );
    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &key.s, &value, &error.s ) );
    EXPECT_EQ( -3, value );
    // A clean run leaves the error text empty.
    EXPECT_EQ( 0, error.s.len );
}

TEST_F( MHashTableTest, VariantTableReportsWrongKindsAndMissingNames )
{
    VariantTable table;
    Key name( "name" ), absent( "absent" ), text( "Alva" );
    Text error;
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, &text.s, NULL ) );

    int32_t value = 55;
    // A kind mismatch still returns SUCCESS: the problem is written as text, and the output keeps
    // its 55.
    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &name.s, &value, &error.s ) );
    EXPECT_STREQ( "'name': 'number' expected", MStringText( &error.s ) );
    EXPECT_EQ( 55, value );

    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &absent.s, &value, &error.s ) );
    // The new message replaces the previous one rather than being appended to it.
    EXPECT_STREQ( "'absent': not found", MStringText( &error.s ) );

    // With an error text, a kind mismatch leaves the entry alone.
    ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &name.s, 9, &error.s ) );
    EXPECT_STREQ( "'name': 'number' expected", MStringText( &error.s ) );
    MVariant *held = (MVariant *)MHashTableGet2( &table.t, &name.s, NULL, NULL, NULL );
    ASSERT_NE( nullptr, held );
    EXPECT_EQ( MTYPE_STRING, held->type );

    Key number( "number" );
    ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &number.s, 1, NULL ) );
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &number.s, &text.s, &error.s ) );
    EXPECT_STREQ( "'number': 'text' expected", MStringText( &error.s ) );
}

TEST_F( MHashTableTest, VariantTableWithoutErrorTextReplacesTheKind )
{
    VariantTable table;
    Key name( "slot" ), text( "a text that owns a buffer" );
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, &text.s, NULL ) );
    // With NULL error text, the int32 replaces the string kind; one line in use shows no second
    // entry appeared.
    ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &name.s, 42, NULL ) );
    Text error;
    int32_t value = 0;
    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &name.s, &value, &error.s ) );
    EXPECT_EQ( 42, value );
    EXPECT_EQ( 0, error.s.len );
    EXPECT_EQ( 1, table.t.nb_lines_used );

    // A NULL string sets an empty string value.
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, NULL, NULL ) );
    MVariant *held = (MVariant *)MHashTableGet2( &table.t, &name.s, NULL, NULL, NULL );
    ASSERT_NE( nullptr, held );
    EXPECT_EQ( MTYPE_STRING, held->type );
    EXPECT_EQ( 0, held->value.as_string.len );
}

TEST_F( MHashTableTest, VariantTableStringReplacedInPlace )
{
    VariantTable table;
    Key name( "motto" ), first( "first text, long" ), second( "second" );
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, &first.s, NULL ) );
    MVariant *held = (MVariant *)MHashTableGet2( &table.t, &name.s, NULL, NULL, NULL );
    // The address is kept to show the shorter second text reuses the first's storage.
    const char *buffer = held->value.as_string.text;
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, &second.s, NULL ) );
    held = (MVariant *)MHashTableGet2( &table.t, &name.s, NULL, NULL, NULL );
    EXPECT_EQ( buffer, held->value.as_string.text );
    EXPECT_STREQ( "second", MStringText( &held->value.as_string ) );
    // Setting an entry's text from its own string is harmless.
    ASSERT_EQ( SUCCESS, MVariantHashTableSetString( &table.t, &name.s, &held->value.as_string, NULL ) );
    EXPECT_STREQ( "second", MStringText( &held->value.as_string ) );
}

TEST_F( MHashTableTest, VariantTableRefusesHostileNamesWithoutStopping )
{
    // Names chosen by a script to share one hash: the 32nd cannot be placed.
    VariantTable table;
    // As with the plain table, 31 names share this hash and fill one line to the slot maximum, so
    // the 32nd cannot be separated.
    uint32_t shared = 0x12345678u;
    for ( uint32_t i = 0; i < 31; i++ ) {
        Key name( KeyWithHash( shared, 500 + i ) );
        ASSERT_EQ( SUCCESS, MVariantHashTableSetInt32( &table.t, &name.s, (int32_t)i, NULL ) );
    }
    Key last( KeyWithHash( shared, 600 ) );
    // The setter returns 1 instead of ending the process.
    EXPECT_EQ( 1, MVariantHashTableSetInt32( &table.t, &last.s, 31, NULL ) );
    Text error;
    int32_t value = 0;
    // The refused name is absent: Get returns SUCCESS with a non-empty error text.
    ASSERT_EQ( SUCCESS, MVariantHashTableGetInt32( &table.t, &last.s, &value, &error.s ) );
    EXPECT_NE( 0, error.s.len );  // not found
}

// ---------------------------------------------------------------------------

using MHashTableDeathTest = MHashTableTest;

TEST_F( MHashTableDeathTest, MisuseIsFatal )
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // running process.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    MHashTable uncreated;
    MHashTableInit( &uncreated );
    Key key( "k" );
    // The pattern is matched against the dying process's error output; an uncreated table has no
    // line storage.
    EXPECT_DEATH( MHashTableGet2( &uncreated, &key.s, NULL, NULL, NULL ), "table->lines != NULL" );

    VariantTable table;
    MArray bytes;
    MArrayCreate( &bytes, 1, NULL );
    // Serialize, deserialize, copy and compare each end the process with their message when called
    // on hash tables.
    EXPECT_DEATH( MHashTableSerialize( &table.t, &bytes ), "not serialized" );
    int32_t cursor = 0;
    bool valid = true;
    EXPECT_DEATH( MHashTableDeserialize( &table.t, &bytes, &cursor, &valid ), "not deserialized" );
    EXPECT_DEATH( MHashTableCopy( &uncreated, &table.t ), "not copied" );
    EXPECT_DEATH( MHashTableIsEqual( &table.t, &table.t ), "not compared" );
    // Modify only grows: asking a 2-bit table for 1 bit is fatal.
    EXPECT_DEATH( MHashTableModify( &table.t, 1 ), "new_nb_bits > table->nb_bits" );
    int32_t value = 0;
    EXPECT_DEATH( MVariantHashTableGetInt32( &table.t, &key.s, &value, NULL ), "error != NULL" );  // error text required
    MArrayDestroy( &bytes );
}

}  // namespace
