// Variants and custom values: kinds, defaults, copies, comparison, the
// serialized form byte for byte, refused input, dumps and memory sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// Fixture with no members of its own; tracking of allocations is read through
// ThreadManagerGetTotalAllocatedMemory in several tests.
class MVariantTest : public CoreTest {};

// Copies nb_elements bytes from elements into a vector so EXPECT_EQ can compare and print them; it
// treats the array as one byte per element, which fits a ByteArray.
std::vector<uint8_t> Bytes( const MArray &array )
{
    const uint8_t *p = (const uint8_t *)array.elements;
    return std::vector<uint8_t>( p, p + array.nb_elements );
}

// Init on construction and Destroy at scope end, so a string set in a test is released even when
// an ASSERT leaves the test early.
struct Variant {
    MVariant v;
    Variant() { MVariantInit( &v ); }
    ~Variant() { MVariantDestroy( &v ); }
};

// The length passed counts the terminating NUL, so "ab" is passed as 3; an ASSERT failing here
// returns only from this helper, not from the calling test.
void MakeString( MVariant *v, const char *text )
{
    ASSERT_EQ( SUCCESS, MVariantSetString( v, text, (int32_t)strlen( text ) + 1 ) );
}

// ---------------------------------------------------------------------------

TEST_F( MVariantTest, TypeNamesCoverEveryKindAndFlagTheRest )
{
    // Each kind 0 through 7 has its own name; any value outside that range, below or above, must
    // give "invalid/corrupted".
    struct Row {
        int32_t type;
        const char *name;
    } rows[] = {
        { MTYPE_UNSPECIFIED, "unspecified" },
        { MTYPE_INT32, "int32" },
        { MTYPE_UINT32, "uint32" },
        { MTYPE_FLOAT, "float" },
        { MTYPE_STRING, "string" },
        { MTYPE_BOOL, "bool" },
        { MTYPE_UINT16, "uint16" },
        { MTYPE_CUSTOM_VARIABLE, "custom" },
        { 8, "invalid/corrupted" },   // one past the last kind
        { -1, "invalid/corrupted" },  // negative kinds must not index the table
        { 0x7fffffff, "invalid/corrupted" },
    };
    for ( const Row &row : rows ) {
        EXPECT_STREQ( row.name, MVariantGetTypeName( row.type ) ) << row.type;
    }
}

TEST_F( MVariantTest, DefaultsOfEveryKind )
{
    // Walks every kind from unspecified up to custom, both ends included.
    for ( int32_t type = MTYPE_UNSPECIFIED; type <= MTYPE_CUSTOM_VARIABLE; type++ ) {
        Variant v;
        // Stale bytes where the value goes: a default must not keep them.
        memset( &v.v.value, 0xAB, sizeof( v.v.value ) );
        // For the string kind the value field first gets a proper empty string, so the default is
        // built on an initialized string rather than on the 0xAB bytes.
        if ( type == MTYPE_STRING ) {
            MStringInit( &v.v.value.as_string );
        }
        ASSERT_EQ( SUCCESS, MVariantFromTypeDefault( &v.v, type ) );
        EXPECT_EQ( type, v.v.type );
        switch ( type ) {
            case MTYPE_INT32:
            case MTYPE_UINT32:
            // int32, uint32 and float share one check through as_uint32: all bits zero, which for
            // a float is +0.0.
            case MTYPE_FLOAT: EXPECT_EQ( 0u, v.v.value.as_uint32 ); break;
            case MTYPE_BOOL: EXPECT_FALSE( v.v.value.as_bool ); break;
            case MTYPE_UINT16: EXPECT_EQ( 0, v.v.value.as_uint16 ); break;
            case MTYPE_STRING:
                EXPECT_EQ( 0, v.v.value.as_string.len );
                EXPECT_EQ( 1, v.v.value.as_string.size_max );  // a one-byte buffer
                break;
            case MTYPE_CUSTOM_VARIABLE:
                // A default custom value has type 0 and length 8, and data.value reads all eight
                // data bytes as one word, so any stale byte would show.
                EXPECT_EQ( 0, v.v.value.as_custom.type );
                EXPECT_EQ( 8, v.v.value.as_custom.data_length );
                EXPECT_EQ( 0u, v.v.value.as_custom.data.value );  // no stale data bytes
                break;
            default: break;
        }
    }
}

// The 0x5A fill makes sure Create writes every field and data byte itself instead of relying on
// memory that happens to be zero.
TEST_F( MVariantTest, CustomVariableCreateZeroesTheDataBytes )
{
    MCustomVariable custom;
    memset( &custom, 0x5A, sizeof( custom ) );
    EXPECT_EQ( SUCCESS, MCustomVariableCreate( &custom ) );
    EXPECT_EQ( 0, custom.type );
    EXPECT_EQ( 8, custom.data_length );
    for ( uint8_t b : custom.data.bytes ) {
        EXPECT_EQ( 0, b );
    }
}

TEST_F( MVariantTest, DefaultStringMemorySizeIsRecordPlusOne )
{
    Variant v;
    ASSERT_EQ( SUCCESS, MVariantFromTypeDefault( &v.v, MTYPE_STRING ) );
    // The memory size counts the record plus the heap bytes it holds: the default string's
    // one-byte buffer gives sizeof( MVariant ) + 1.
    EXPECT_EQ( (int32_t)sizeof( MVariant ) + 1, MVariantMemorySize( &v.v ) );
}

// The variant starts as int32 7 so the call has to replace the kind; NULL text with length 1 must
// give an empty string, not a read through NULL.
TEST_F( MVariantTest, SetStringFromNullGivesAnEmptyString )
{
    Variant v;
    v.v.type = MTYPE_INT32;
    v.v.value.as_int32 = 7;
    ASSERT_EQ( SUCCESS, MVariantSetString( &v.v, NULL, 1 ) );
    EXPECT_EQ( MTYPE_STRING, v.v.type );
    EXPECT_EQ( 0, v.v.value.as_string.len );
}

// "a fairly long text" takes 19 bytes and "short" needs 6, so the copy fits and must keep the same
// buffer pointer.
TEST_F( MVariantTest, CopyStringOntoStringReusesALargeEnoughBuffer )
{
    Variant target, source;
    MakeString( &target.v, "a fairly long text" );
    MakeString( &source.v, "short" );
    const char *buffer = target.v.value.as_string.text;
    ASSERT_EQ( SUCCESS, MVariantCopy( &target.v, &source.v ) );
    EXPECT_EQ( buffer, target.v.value.as_string.text );
    EXPECT_STREQ( "short", MStringText( &target.v.value.as_string ) );
}

// Switching from a string to int32 must free the buffer: "text to be dropped" is 18 characters, so
// the tracked total falls by 19 bytes.
TEST_F( MVariantTest, CopyInt32OntoStringFreesTheBuffer )
{
    Variant target, source;
    MakeString( &target.v, "text to be dropped" );
    source.v.type = MTYPE_INT32;
    source.v.value.as_int32 = -12;
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, MVariantCopy( &target.v, &source.v ) );
    EXPECT_EQ( MTYPE_INT32, target.v.type );
    EXPECT_EQ( -12, target.v.value.as_int32 );
    EXPECT_EQ( (int32_t)sizeof( MVariant ), MVariantMemorySize( &target.v ) );
    EXPECT_EQ( before - (int64_t)strlen( "text to be dropped" ) - 1, ThreadManagerGetTotalAllocatedMemory() );
}

// Source and target are the same variant, so the copy must not drop the text before it has read
// it.
TEST_F( MVariantTest, CopyOntoItselfKeepsTheText )
{
    Variant v;
    MakeString( &v.v, "self" );
    ASSERT_EQ( SUCCESS, MVariantCopy( &v.v, &v.v ) );
    EXPECT_STREQ( "self", MStringText( &v.v.value.as_string ) );
}

TEST_F( MVariantTest, CopyOfEveryKindIsEqualToItsSource )
{
    // One source per kind, each set from its default and then, except unspecified, given a value
    // other than the default.
    Variant sources[ MTYPE_QTY ];
    for ( int32_t type = 0; type < MTYPE_QTY; type++ ) {
        ASSERT_EQ( SUCCESS, MVariantFromTypeDefault( &sources[ type ].v, type ) );
    }
    sources[ MTYPE_INT32 ].v.value.as_int32 = -5;
    sources[ MTYPE_UINT32 ].v.value.as_uint32 = 4000000000u;
    sources[ MTYPE_FLOAT ].v.value.as_float = 2.5f;
    MakeString( &sources[ MTYPE_STRING ].v, "copied" );
    sources[ MTYPE_BOOL ].v.value.as_bool = true;
    sources[ MTYPE_UINT16 ].v.value.as_uint16 = 65535;
    sources[ MTYPE_CUSTOM_VARIABLE ].v.value.as_custom.type = 3;
    // The high data word is set so the copy has to carry all eight data bytes, not just the low
    // half.
    sources[ MTYPE_CUSTOM_VARIABLE ].v.value.as_custom.data.words[ 1 ] = 9;
    for ( int32_t type = 0; type < MTYPE_QTY; type++ ) {
        Variant target;
        MakeString( &target.v, "previous content" );  // every kind change starts from a string
        ASSERT_EQ( SUCCESS, MVariantCopy( &target.v, &sources[ type ].v ) );
        EXPECT_TRUE( MVariantIsEqual( &target.v, &sources[ type ].v ) ) << MVariantGetTypeName( type );
    }
}

TEST_F( MVariantTest, Equality )
{
    auto make_float = []( float f ) {
        MVariant v;
        MVariantInit( &v );
        v.type = MTYPE_FLOAT;
        v.value.as_float = f;
        return v;
    };
    MVariant zero = make_float( 0.0f ), minus_zero = make_float( -0.0f );
    MVariant nan = make_float( std::numeric_limits<float>::quiet_NaN() );
    EXPECT_TRUE( MVariantIsEqual( &zero, &minus_zero ) );  // a float compare, not a bit compare
    EXPECT_FALSE( MVariantIsEqual( &nan, &nan ) );         // NaN equals nothing, not even itself
    EXPECT_FALSE( MVariantIsEqual( &zero, &nan ) );

    MVariant int_zero;
    MVariantInit( &int_zero );
    MVariantFromTypeDefault( &int_zero, MTYPE_INT32 );
    MVariant uint_zero;
    MVariantInit( &uint_zero );
    MVariantFromTypeDefault( &uint_zero, MTYPE_UINT32 );
    // Kind takes part in equality: int32 0 and uint32 0 hold the same bits.
    EXPECT_FALSE( MVariantIsEqual( &int_zero, &uint_zero ) );  // same bits, different kinds

    // Two NULLs count as equal; a NULL against a variant never does.
    EXPECT_TRUE( MVariantIsEqual( NULL, NULL ) );
    EXPECT_FALSE( MVariantIsEqual( NULL, &zero ) );
    EXPECT_FALSE( MVariantIsEqual( &zero, NULL ) );

    MVariant a, b;
    MVariantInit( &a );
    MVariantInit( &b );
    EXPECT_TRUE( MVariantIsEqual( &a, &b ) );  // two unspecified variants

    Variant c1, c2;
    MVariantFromTypeDefault( &c1.v, MTYPE_CUSTOM_VARIABLE );
    MVariantFromTypeDefault( &c2.v, MTYPE_CUSTOM_VARIABLE );
    c2.v.value.as_custom.data.words[ 1 ] = 1;  // only the high word differs
    EXPECT_FALSE( MVariantIsEqual( &c1.v, &c2.v ) );
    c2.v.value.as_custom.data.words[ 1 ] = 0;
    // Same data bytes but a different length still compares unequal, so the length is part of
    // custom equality.
    c2.v.value.as_custom.data_length = 4;
    EXPECT_FALSE( MVariantIsEqual( &c1.v, &c2.v ) );

    Variant s1, s2;
    MakeString( &s1.v, "same" );
    MakeString( &s2.v, "same" );
    EXPECT_TRUE( MVariantIsEqual( &s1.v, &s2.v ) );
    // Setting a string on a variant that already holds one replaces its text.
    MakeString( &s2.v, "other" );
    EXPECT_FALSE( MVariantIsEqual( &s1.v, &s2.v ) );
}

// ---------------------------------------------------------------------------
// Serialized form.

struct SerializeRow {
    // One row per case: name labels failures, make builds the variant, bytes is its exact
    // serialized form.
    const char *name;
    std::function<void( MVariant * )> make;
    std::vector<uint8_t> bytes;
};

// Every form starts with the kind as four little-endian bytes, followed by the value also low byte
// first.
std::vector<SerializeRow> SerializeRows()
{
    return {
        { "unspecified writes the kind alone", []( MVariant *v ) { MVariantFromTypeDefault( v, 0 ); },
          { 0, 0, 0, 0 } },
        { "int32 is little-endian two's complement",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_INT32 );
              // -5 is 0xFFFFFFFB, written low byte first as FB FF FF FF.
              v->value.as_int32 = -5;
          },
          { 1, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF } },
        { "uint32 keeps the high bit",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_UINT32 );
              v->value.as_uint32 = 0x80000001u;
          },
          { 2, 0, 0, 0, 0x01, 0x00, 0x00, 0x80 } },
        { "float writes its bits",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_FLOAT );
              // 1.0f has the bit pattern 0x3F800000, written as 00 00 80 3F.
              v->value.as_float = 1.0f;
          },
          { 3, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F } },
        { "string writes length, text and NUL", []( MVariant *v ) { MakeString( v, "ab" ); },
          { 4, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0 } },
        { "empty string writes a zero length only", []( MVariant *v ) { MVariantFromTypeDefault( v, MTYPE_STRING ); },
          { 4, 0, 0, 0, 0, 0, 0, 0 } },
        { "bool is one byte",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_BOOL );
              v->value.as_bool = true;
          },
          { 5, 0, 0, 0, 1 } },
        { "uint16 is two bytes",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_UINT16 );
              v->value.as_uint16 = 0x1234;
          },
          { 6, 0, 0, 0, 0x34, 0x12 } },
        { "custom is kind, type, length 8 and eight data bytes",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_CUSTOM_VARIABLE );
              // The custom type is written as four bytes, 02 01 00 00, even though 0x0102 fits in
              // two; then length 8 and the two words, each low byte first.
              v->value.as_custom.type = 0x0102;
              v->value.as_custom.data.words[ 0 ] = 0x11223344u;
              v->value.as_custom.data.words[ 1 ] = 0x55667788u;
          },
          { 7, 0, 0, 0, 0x02, 0x01, 0, 0, 8, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55 } },
    };
}

TEST_F( MVariantTest, SerializedBytesOfEveryKind )
{
    // SerializeRows builds a fresh table on each call; every row is serialized into its own empty
    // ByteArray.
    for ( const SerializeRow &row : SerializeRows() ) {
        Variant v;
        row.make( &v.v );
        ByteArray out;
        ASSERT_EQ( SUCCESS, MVariantSerialize( &v.v, &out.array ) ) << row.name;
        EXPECT_EQ( row.bytes, Bytes( out.array ) ) << row.name;
    }
}

TEST_F( MVariantTest, RoundTripOfEveryKind )
{
    for ( const SerializeRow &row : SerializeRows() ) {
        Variant original;
        row.make( &original.v );
        ByteArray bytes;
        ASSERT_EQ( SUCCESS, MVariantSerialize( &original.v, &bytes.array ) );
        // Read onto a variant holding a string, so each kind change is exercised.
        Variant read;
        MakeString( &read.v, "was a string" );
        // Starts true, so a false afterwards could only come from the read clearing it.
        bool valid = true;
        int32_t cursor = 0;
        ASSERT_EQ( SUCCESS, MVariantDeserialize( &read.v, &bytes.array, &cursor, &valid ) ) << row.name;
        EXPECT_TRUE( valid ) << row.name;
        // The cursor must end exactly after the last byte, no short or long read.
        EXPECT_EQ( bytes.array.nb_elements, cursor ) << row.name;
        EXPECT_TRUE( MVariantIsEqual( &original.v, &read.v ) ) << row.name;
    }
}

TEST_F( MVariantTest, DeserializeLeavesValidAsFoundOnGoodInput )
{
    // The caller owns the flag: a variant read must not set it back to true.
    ByteArray bytes( { 1, 0, 0, 0, 7, 0, 0, 0 } );
    Variant v;
    // Starts false: a successful read must leave it false, not set it.
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MVariantDeserialize( &v.v, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
}

TEST_F( MVariantTest, RefusedInput )
{
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t expected_type;  // -1: any
    } rows[] = {
        { "no bytes at all", {}, -1 },
        { "kind cut short", { 1, 0, 0 }, -1 },
        { "int32 value cut short", { 1, 0, 0, 0, 1, 2, 3 }, MTYPE_INT32 },
        { "float value missing", { 3, 0, 0, 0 }, MTYPE_FLOAT },
        { "bool byte missing", { 5, 0, 0, 0 }, MTYPE_BOOL },
        { "bool byte that is neither 0 nor 1", { 5, 0, 0, 0, 2 }, MTYPE_BOOL },
        { "uint16 cut short", { 6, 0, 0, 0, 1 }, MTYPE_UINT16 },
        { "string length negative", { 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF }, MTYPE_STRING },
        { "string text shorter than its length", { 4, 0, 0, 0, 5, 0, 0, 0, 'a', 'b' }, MTYPE_STRING },
        { "string length huge without the bytes", { 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x3F }, MTYPE_STRING },
        { "custom data cut short", { 7, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3 }, MTYPE_CUSTOM_VARIABLE },
        { "custom type only", { 7, 0, 0, 0, 1, 0, 0, 0 }, MTYPE_CUSTOM_VARIABLE },
        { "kind 9 is unknown", { 9, 0, 0, 0 }, MTYPE_UNSPECIFIED },
        { "kind 8 is unknown", { 8, 0, 0, 0, 1, 2, 3, 4 }, MTYPE_UNSPECIFIED },
        { "negative kind is unknown", { 0xFF, 0xFF, 0xFF, 0xFF }, MTYPE_UNSPECIFIED },
    };
    // Each refused row still returns SUCCESS; the refusal shows only through valid, the kind left
    // behind must be one Destroy accepts, and the cursor must never pass the end of the bytes.
    for ( const Row &row : rows ) {
        ByteArray bytes( row.bytes );
        Variant v;
        // Reading over a string here checks that a failing read still leaves a variant the wrapper
        // can destroy.
        MakeString( &v.v, "previous" );  // must not leak whatever happens
        bool valid = true;
        int32_t cursor = 0;
        EXPECT_EQ( SUCCESS, MVariantDeserialize( &v.v, &bytes.array, &cursor, &valid ) ) << row.name;
        EXPECT_FALSE( valid ) << row.name;
        // Unknown kinds 8, 9 and -1 fall back to unspecified, so the wrapper's Destroy never meets
        // a bad kind.
        EXPECT_TRUE( MVARIANT_TYPE_IS_VALID( v.v.type ) ) << row.name;
        if ( row.expected_type >= 0 ) {
            EXPECT_EQ( row.expected_type, v.v.type ) << row.name;
        }
        EXPECT_LE( cursor, bytes.array.nb_elements ) << row.name;
    }
}

TEST_F( MVariantTest, CustomVariableRecordRoundTripAndShortInput )
{
    MCustomVariable custom;
    MCustomVariableCreate( &custom );
    custom.type = 12;
    custom.data.value = 0x0102030405060708ull;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MCustomVariableSerialize( &custom, &bytes.array ) );
    // The record written alone must have exactly the declared serialized size.
    EXPECT_EQ( MCUSTOMVARIABLE_SERIALIZED_SIZE, bytes.array.nb_elements );

    MCustomVariable read;
    MCustomVariableCreate( &read );
    bool valid = true;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MCustomVariableDeserialize( &read, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MCustomVariableIsEqual( &custom, &read ) );

    std::vector<uint8_t> all = Bytes( bytes.array );
    // With the layout of the custom serialize row, type 4, length 4 and eight data bytes, 15 bytes
    // hold type and length but cut the data one byte short.
    ByteArray shorter( std::vector<uint8_t>( all.begin(), all.begin() + 15 ) );
    cursor = 0;
    ASSERT_EQ( SUCCESS, MCustomVariableDeserialize( &read, &shorter.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    // Type and length were read and counted, the incomplete data was not.
    EXPECT_EQ( 8, cursor );  // type and length were there and were taken

    MCustomVariable copy;
    MCustomVariableCreate( &copy );
    EXPECT_EQ( SUCCESS, MCustomVariableCopy( &copy, &custom ) );
    EXPECT_TRUE( MCustomVariableIsEqual( &copy, &custom ) );
    // A custom value holds no heap memory, so its size is just the record.
    EXPECT_EQ( (int32_t)sizeof( MCustomVariable ), MCustomVariableMemorySize( &custom ) );
}

// Cursor 100 lies past all eight bytes and -4 before the start; both must read as short input and
// report through valid, not by reading outside the array.
TEST_F( MVariantTest, CursorOutsideTheBytesReadsAsShortInput )
{
    ByteArray bytes( { 1, 0, 0, 0, 1, 0, 0, 0 } );
    Variant v;
    bool valid = true;
    int32_t cursor = 100;
    EXPECT_EQ( SUCCESS, MVariantDeserialize( &v.v, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
    cursor = -4;
    valid = true;
    EXPECT_EQ( SUCCESS, MVariantDeserialize( &v.v, &bytes.array, &cursor, &valid ) );
    EXPECT_FALSE( valid );
}

// ---------------------------------------------------------------------------
// Dumps.

TEST_F( MVariantTest, DumpOfEveryKind )
{
    // indentation is the width passed to the dump; text is the exact output captured from the
    // FILE.
    struct Row {
        const char *name;
        std::function<void( MVariant * )> make;
        int32_t indentation;
        const char *text;
    } rows[] = {
        { "unspecified", []( MVariant *v ) { MVariantInit( v ); }, 0, "<unspecified>\n" },
        { "int32 label right-aligned in the indentation",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_INT32 );
              v->value.as_int32 = -42;
          },
          10, "   <int32> -42\n" },
        { "uint32 unsigned",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_UINT32 );
              v->value.as_uint32 = 4000000000u;
          },
          0, "<uint32> 4000000000\n" },
        { "float six decimals",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_FLOAT );
              v->value.as_float = 1.5f;
          },
          0, "<float> 1.500000\n" },
        { "string without a line end", []( MVariant *v ) { MakeString( v, "hi" ); }, 0, "<string> hi" },
        { "bool", []( MVariant *v ) { MVariantFromTypeDefault( v, MTYPE_BOOL ); }, 0, "<bool> false\n" },
        { "uint16",
          []( MVariant *v ) {
              MVariantFromTypeDefault( v, MTYPE_UINT16 );
              v->value.as_uint16 = 65535;
          },
          0, "<uint16> 65535\n" },
        { "custom: labels only", []( MVariant *v ) { MVariantFromTypeDefault( v, MTYPE_CUSTOM_VARIABLE ); }, 0,
          "<custom> type: data_length: data: " },
        { "label shorter than the indentation keeps its length",
          []( MVariant *v ) { MVariantFromTypeDefault( v, MTYPE_BOOL ); }, 3, "<bool> false\n" },
    };
    for ( const Row &row : rows ) {
        Variant v;
        row.make( &v.v );
        // Capture runs the dump against a FILE and returns what was written to it.
        std::string text = Capture( [ & ]( FILE *f ) { MVariantDump( &v.v, row.indentation, f ); } );
        EXPECT_EQ( row.text, text ) << row.name;
    }
}

TEST_F( MVariantTest, CustomVariableDumpAlignsLabelsInTheIndentation )
{
    MCustomVariable custom;
    MCustomVariableCreate( &custom );
    std::string text = Capture( [ & ]( FILE *f ) { MCustomVariableDump( &custom, 12, f ); } );
    // Only the labels appear, with no values, each padded on the left inside the 12-column
    // indentation.
    EXPECT_EQ( "        type:  data_length:         data: ", text );
}

// ---------------------------------------------------------------------------
// Memory sizes follow what the tracked allocator really holds.

TEST_F( MVariantTest, MemorySizeMatchesTrackedAllocations )
{
    Variant v;
    int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    // Tracked heap growth since origin must equal the memory size beyond the record at every step,
    // so MemorySize counts exactly the bytes the variant holds.
    auto check = [ & ]( const char *step ) {
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin,
                   MVariantMemorySize( &v.v ) - (int64_t)sizeof( MVariant ) )
            << step;
    };
    MVariantFromTypeDefault( &v.v, MTYPE_INT32 );
    v.v.value.as_int32 = 10;
    check( "int32" );
    MVariantFromTypeDefault( &v.v, MTYPE_STRING );
    check( "empty string" );
    MVariantFromTypeDefault( &v.v, MTYPE_UINT32 );
    check( "uint32" );
    MVariantFromTypeDefault( &v.v, MTYPE_CUSTOM_VARIABLE );
    check( "custom" );
    MVariantFromTypeDefault( &v.v, MTYPE_FLOAT );
    check( "float" );
    MakeString( &v.v, "Very very very long text" );
    check( "long text" );
    MakeString( &v.v, "More text" );
    // "Very very very long text" took 25 bytes and "More text" needs 10, so the kept 25-byte
    // buffer is what both counts must show.
    check( "shorter text keeps the buffer" );
    MVariantFromTypeDefault( &v.v, MTYPE_BOOL );
    check( "bool" );
}

TEST_F( MVariantTest, ClassMethodsTableWorksInAnArray )
{
    MArray array;
    // mvariant_class_methods lets the array serialize, read, compare and destroy its elements as
    // variants.
    MArrayCreate( &array, (int32_t)sizeof( MVariant ), &mvariant_class_methods );
    Variant s;
    MakeString( &s.v, "in an array" );
    ASSERT_EQ( SUCCESS, MArrayAppend( &array, &s.v ) );
    ASSERT_EQ( SUCCESS, MArrayAppend( &array, &s.v ) );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MArraySerialize( &array, &bytes.array ) );
    MArray read;
    MArrayCreate( &read, (int32_t)sizeof( MVariant ), &mvariant_class_methods );
    // Starts false yet is expected true after the read, so the array read sets the flag itself,
    // unlike MVariantDeserialize alone.
    bool valid = false;
    int32_t cursor = 0;
    ASSERT_EQ( SUCCESS, MArrayDeserialize( &read, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MArrayIsEqual( &array, &read ) );
    // Both arrays are destroyed here; the variant s is destroyed by its own wrapper.
    MArrayDestroy( &read );
    MArrayDestroy( &array );
}

// ---------------------------------------------------------------------------
// Broken invariants of our own code stop the program.

using MVariantDeathTest = MVariantTest;

TEST_F( MVariantDeathTest, CorruptedKindInMemoryIsFatal )
{
    // Threadsafe style runs each death statement in a freshly started copy of the program.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    MVariant v;
    MVariantInit( &v );
    // Kind 9 is outside the table, so every call below that checks the kind must stop on
    // MVARIANT_TYPE_IS_VALID.
    v.type = 9;
    EXPECT_DEATH( MVariantDestroy( &v ), "MVARIANT_TYPE_IS_VALID" );
    ByteArray bytes;
    EXPECT_DEATH( MVariantSerialize( &v, &bytes.array ), "MVARIANT_TYPE_IS_VALID" );
    MVariant target;
    MVariantInit( &target );
    EXPECT_DEATH( MVariantCopy( &target, &v ), "MVARIANT_TYPE_IS_VALID" );
    // Kind 8, one past the last kind, is refused as a target kind as well.
    EXPECT_DEATH( MVariantFromTypeDefault( &target, 8 ), "MVARIANT_TYPE_IS_VALID" );
    // Leaves v with a valid kind again once the death statements are done.
    v.type = 0;
}

}  // namespace
