// Little-endian fields of byte arrays: the bytes each writer puts down, and
// the one reader contract (short input, a cursor outside the array and an
// already-failed read all read nothing and leave the cursor where it was).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_marray_uint8.h"
#include "test_support.h"

namespace {

float FloatOfBits( uint32_t bits ) {
    float value;
    memcpy( &value, &bits, 4 );
    return value;
}

uint32_t BitsOfFloat( float value ) {
    uint32_t bits;
    memcpy( &bits, &value, 4 );
    return bits;
}

uint64_t BitsOfDouble( double value ) {
    uint64_t bits;
    memcpy( &bits, &value, 8 );
    return bits;
}

class MArrayUint8FieldTest : public ::testing::Test {
protected:
    void SetUp() override { TestCoreUp(); }
};

// --- Writers -----------------------------------------------------------------

struct WriterCase {
    const char *fault;  // what a failing row would reveal
    // The writer under test, bound to its value in a lambda; its status must be SUCCESS.
    std::function<int32_t( MArray * )> append;
    // Bytes the writer must add after the 0x5A already in the array, lowest byte first. An empty
    // list means nothing may be added.
    std::vector<uint8_t> expected;
};

// Every row starts from a fresh one-byte array. A writer that overwrites instead of appending
// fails the row just as a wrong byte order would.
TEST_F( MArrayUint8FieldTest, EachWriterPutsDownItsBytesLowestFirst ) {
    const WriterCase cases[] = {
        { "uint8 written as more than one byte", []( MArray *b ) { return MArrayUint8AppendUint8( b, 0xAB ); },
          { 0xAB } },
        { "int16 high byte first", []( MArray *b ) { return MArrayUint8AppendInt16( b, 0x1234 ); }, { 0x34, 0x12 } },
        { "negative int16 sign spilled past two bytes", []( MArray *b ) { return MArrayUint8AppendInt16( b, -2 ); },
          { 0xFE, 0xFF } },
        { "int32 high byte first", []( MArray *b ) { return MArrayUint8AppendInt32( b, 0x12345678 ); },
          { 0x78, 0x56, 0x34, 0x12 } },
        { "negative int32 not two's complement", []( MArray *b ) { return MArrayUint8AppendInt32( b, INT32_MIN ); },
          { 0x00, 0x00, 0x00, 0x80 } },
        { "uint32 top bit lost", []( MArray *b ) { return MArrayUint8AppendUint32( b, 0xDEADBEEFu ); },
          { 0xEF, 0xBE, 0xAD, 0xDE } },
        { "uint64 upper half lost",
          []( MArray *b ) { return MArrayUint8AppendUint64( b, 0x0102030405060708ull ); },
          { 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01 } },
        { "float converted instead of copied by bits", []( MArray *b ) { return MArrayUint8AppendFloat( b, 1.0f ); },
          { 0x00, 0x00, 0x80, 0x3F } },
        { "NaN payload not kept", []( MArray *b ) { return MArrayUint8AppendFloat( b, FloatOfBits( 0x7FA00001u ) ); },
          { 0x01, 0x00, 0xA0, 0x7F } },
        { "double converted instead of copied by bits",
          []( MArray *b ) { return MArrayUint8AppendDouble( b, -2.5 ); },
          { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0 } },
        { "odd width takes the wrong bytes", []( MArray *b ) { return MArrayUint8AppendLE( b, 0xAA112233ull, 3 ); },
          { 0x33, 0x22, 0x11 } },
        { "width 0 still appends", []( MArray *b ) { return MArrayUint8AppendLE( b, 0xFFull, 0 ); }, {} },
    };
    // Example row: int16 0x1234 must turn { 0x5A } into { 0x5A, 0x34, 0x12 }.
    for ( const WriterCase &c : cases ) {
        ByteArray bytes( { 0x5A } );
        // ASSERT stops the whole test at the first writer that reports an error, so no byte
        // comparison runs on a failed append.
        ASSERT_EQ( c.append( &bytes.array ), SUCCESS ) << c.fault;
        std::vector<uint8_t> expected = { 0x5A };
        // The expected array is the 0x5A prefix followed by the row's bytes, so a changed prefix
        // also fails the comparison.
        expected.insert( expected.end(), c.expected.begin(), c.expected.end() );
        EXPECT_EQ( bytes.Bytes(), expected ) << c.fault << " (or the bytes already there were touched)";
    }
}

// Byte arrays elsewhere here are created with 1 in this argument. This one gets 4, and appending a
// byte field to it must abort with a message containing "Unexpected error".
TEST_F( MArrayUint8FieldTest, WritingToAnArrayOfWiderElementsIsABug ) {
    MArray words;
    MArrayInit( &words );
    MArrayCreate( &words, 4, nullptr );
    EXPECT_DEATH( MArrayUint8AppendInt32( &words, 1 ), "Unexpected error" );
    // EXPECT_DEATH runs its statement in a child process, so the array is still live here and is
    // destroyed by this process.
    MArrayDestroy( &words );
}

// --- Readers -----------------------------------------------------------------

// Every typed reader through one signature: reads at the cursor into a 64-bit
// slot that starts as a marker, so an untouched value shows.
struct ReaderCase {
    // Label printed with each failing expectation.
    const char *name;
    // Bytes the reader consumes. It places the cursor so that exactly enough bytes, or one byte
    // too few, remain.
    int32_t width;
    // Uniform call through a 64-bit slot, so one loop drives readers of every type.
    std::function<bool( const MArray *, int32_t *, bool *, uint64_t * )> read;
};

// Seed for the slot before a read that must fail. Any change to the slot afterwards means the
// reader wrote its output anyway.
const uint64_t kUntouched = 0xC0FFEEC0FFEEC0FFull;

// ReadInto adapts a typed reader to the slot signature. The slot's first sizeof(T) bytes go into a
// T, the reader runs, and the same bytes are copied back.
template <typename T, bool ( *Read )( const MArray *, int32_t *, bool *, T * )>
bool ReadInto( const MArray *bytes, int32_t *cursor, bool *valid, uint64_t *slot ) {
    T value;
    // Seeding the value from the slot is what lets a skipped write show. If value started
    // uninitialised, copying it back would replace the marker even when the reader wrote nothing.
    memcpy( &value, slot, sizeof( T ) );
    bool read = Read( bytes, cursor, valid, &value );
    // Only sizeof(T) bytes are copied back, so the slot bytes beyond a narrow type keep their
    // seed.
    memcpy( slot, &value, sizeof( T ) );
    return read;
}

// Each typed reader plus ReadLE at width 3. ReadLE takes the width as an argument and writes a
// uint64 directly, so it needs a lambda instead of ReadInto.
const ReaderCase kReaders[] = {
    { "uint8", 1, ReadInto<uint8_t, MArrayUint8ReadUint8> },
    { "int16", 2, ReadInto<int16_t, MArrayUint8ReadInt16> },
    { "int32", 4, ReadInto<int32_t, MArrayUint8ReadInt32> },
    { "uint32", 4, ReadInto<uint32_t, MArrayUint8ReadUint32> },
    { "uint64", 8, ReadInto<uint64_t, MArrayUint8ReadUint64> },
    { "float", 4, ReadInto<float, MArrayUint8ReadFloat> },
    { "double", 8, ReadInto<double, MArrayUint8ReadDouble> },
    { "LE of 3", 3,
      []( const MArray *b, int32_t *c, bool *v, uint64_t *s ) { return MArrayUint8ReadLE( b, c, v, 3, s ); } },
};

// Fields are read back in the order they were written. Any reader that advances by the wrong width
// shifts every later field.
TEST_F( MArrayUint8FieldTest, TypedReadersGiveBackWhatTheWritersPutDown ) {
    ByteArray bytes;
    ASSERT_EQ( MArrayUint8AppendUint8( &bytes.array, 0xFE ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendInt16( &bytes.array, -300 ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendInt32( &bytes.array, -70000 ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendUint32( &bytes.array, 0x89ABCDEFu ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendUint64( &bytes.array, 0xFEDCBA9876543210ull ), SUCCESS );
    // A float given by its exact bits, so the check at the end compares bits. Comparing a NaN with
    // == would fail even after a perfect round trip.
    ASSERT_EQ( MArrayUint8AppendFloat( &bytes.array, FloatOfBits( 0xFFC00123u ) ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendDouble( &bytes.array, 1.0 / 3.0 ), SUCCESS );
    // Width 3 writes only the low three bytes of 0x00ABCDEF.
    ASSERT_EQ( MArrayUint8AppendLE( &bytes.array, 0x00ABCDEFull, 3 ), SUCCESS );

    // The cursor ends at 1+2+4+4+8+4+8+3 = 34, which must equal nb_elements.
    int32_t cursor = 0;
    bool valid = true;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    float f = 0.0f;
    double d = 0.0;
    uint64_t le = 0;
    EXPECT_TRUE( MArrayUint8ReadUint8( &bytes.array, &cursor, &valid, &u8 ) );
    EXPECT_TRUE( MArrayUint8ReadInt16( &bytes.array, &cursor, &valid, &i16 ) );
    EXPECT_TRUE( MArrayUint8ReadInt32( &bytes.array, &cursor, &valid, &i32 ) );
    EXPECT_TRUE( MArrayUint8ReadUint32( &bytes.array, &cursor, &valid, &u32 ) );
    EXPECT_TRUE( MArrayUint8ReadUint64( &bytes.array, &cursor, &valid, &u64 ) );
    EXPECT_TRUE( MArrayUint8ReadFloat( &bytes.array, &cursor, &valid, &f ) );
    EXPECT_TRUE( MArrayUint8ReadDouble( &bytes.array, &cursor, &valid, &d ) );
    EXPECT_TRUE( MArrayUint8ReadLE( &bytes.array, &cursor, &valid, 3, &le ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, bytes.array.nb_elements ) << "a reader moved the cursor by the wrong width";
    EXPECT_EQ( u8, 0xFE );
    EXPECT_EQ( i16, -300 ) << "int16 sign lost";
    EXPECT_EQ( i32, -70000 ) << "int32 sign lost";
    EXPECT_EQ( u32, 0x89ABCDEFu );
    EXPECT_EQ( u64, 0xFEDCBA9876543210ull ) << "uint64 upper half lost";
    EXPECT_EQ( BitsOfFloat( f ), 0xFFC00123u ) << "float NaN payload lost";
    EXPECT_EQ( BitsOfDouble( d ), BitsOfDouble( 1.0 / 3.0 ) );
    // ReadLE of width 3 must leave the bytes above the width zero. 0x00ABCDEF has its fourth byte
    // 0, so a nonzero top byte can only come from the reader.
    EXPECT_EQ( le, 0x00ABCDEFull ) << "bytes above the width not zero";
}

// Checks each reader right at the end of a ten-byte array: the last whole field is readable, and a
// field one byte longer than what remains is refused.
TEST_F( MArrayUint8FieldTest, ReadsAtTheEndTakeTheLastBytesAndNoneBeyond ) {
    const std::vector<uint8_t> raw = { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19 };
    ByteArray bytes( raw );
    // size is 10. For width 4 the cursor starts at 6 and reads 0x16..0x19.
    const int32_t size = (int32_t)raw.size();
    for ( const ReaderCase &r : kReaders ) {
        // Exactly enough bytes left: the read takes them and ends on the size.
        int32_t cursor = size - r.width;
        bool valid = true;
        uint64_t slot = 0;
        EXPECT_TRUE( r.read( &bytes.array, &cursor, &valid, &slot ) ) << r.name << ": last field refused";
        EXPECT_TRUE( valid ) << r.name;
        EXPECT_EQ( cursor, size ) << r.name;
        uint64_t expected = 0;
        // Rebuilds the expected value from raw, lowest byte first. For width 4 that is 0x19181716.
        for ( int32_t i = 0; i < r.width; i++ ) {
            expected |= (uint64_t)raw[ size - r.width + i ] << ( 8 * i );
        }
        uint64_t got = 0;
        // The slot was seeded 0 and only the reader's bytes were copied back, so the first width
        // bytes of the slot are the whole result.
        memcpy( &got, &slot, (size_t)r.width );
        EXPECT_EQ( got, expected ) << r.name << ": wrong bytes or wrong order";

        // One byte short: nothing read, the flag cleared, the cursor kept.
        cursor = size - r.width + 1;
        valid = true;
        slot = kUntouched;
        EXPECT_FALSE( r.read( &bytes.array, &cursor, &valid, &slot ) ) << r.name << ": read past the end";
        EXPECT_FALSE( valid ) << r.name << ": short input left the flag set";
        EXPECT_EQ( cursor, size - r.width + 1 ) << r.name << ": failed read moved the cursor";
        EXPECT_EQ( slot, kUntouched ) << r.name << ": failed read wrote the value";
    }
}

// A cursor before the array or past its end must be refused like short input, even when enough
// bytes exist elsewhere in the array.
TEST_F( MArrayUint8FieldTest, CursorOutsideTheArrayIsShortInput ) {
    ByteArray bytes( { 1, 2, 3, 4, 5, 6, 7, 8, 9 } );
    // 10 is one past the end of the nine bytes. INT32_MIN and INT32_MAX are the extremes of the
    // cursor's type.
    const int32_t cursors[] = { -1, -8, INT32_MIN, 10, 100, INT32_MAX };
    for ( const ReaderCase &r : kReaders ) {
        for ( int32_t start : cursors ) {
            int32_t cursor = start;
            bool valid = true;
            uint64_t slot = kUntouched;
            EXPECT_FALSE( r.read( &bytes.array, &cursor, &valid, &slot ) ) << r.name << " at " << start;
            EXPECT_FALSE( valid ) << r.name << " at " << start << ": a wild cursor read foreign memory";
            // The cursor must come back exactly as given, including the extreme values.
            EXPECT_EQ( cursor, start ) << r.name << " at " << start;
            EXPECT_EQ( slot, kUntouched ) << r.name << " at " << start;
        }
    }
}

// Each reader is given a valid flag that is already false on an array with nine readable bytes.
TEST_F( MArrayUint8FieldTest, AlreadyFailedReadReadsNothing ) {
    ByteArray bytes( { 1, 2, 3, 4, 5, 6, 7, 8, 9 } );
    for ( const ReaderCase &r : kReaders ) {
        int32_t cursor = 0;
        // Nine bytes are present and the cursor is 0, so only the false flag can make these reads
        // fail.
        bool valid = false;
        uint64_t slot = kUntouched;
        EXPECT_FALSE( r.read( &bytes.array, &cursor, &valid, &slot ) ) << r.name;
        EXPECT_FALSE( valid ) << r.name << ": a failed record came back to life";
        EXPECT_EQ( cursor, 0 ) << r.name << ": a failed record kept moving";
        EXPECT_EQ( slot, kUntouched ) << r.name << ": a failed record kept filling fields";
    }
}

// An empty byte array and an array that was initialised but never created must both behave as
// arrays of zero bytes.
TEST_F( MArrayUint8FieldTest, EmptyOrUncreatedArrayIsShortInput ) {
    ByteArray empty;
    MArray uncreated;
    // Only MArrayInit runs here, so the array has never been through MArrayCreate.
    MArrayInit( &uncreated );
    const MArray *arrays[] = { &empty.array, &uncreated };
    for ( const MArray *array : arrays ) {
        for ( const ReaderCase &r : kReaders ) {
            int32_t cursor = 0;
            bool valid = true;
            uint64_t slot = kUntouched;
            EXPECT_FALSE( r.read( array, &cursor, &valid, &slot ) ) << r.name;
            EXPECT_FALSE( valid ) << r.name;
            EXPECT_EQ( cursor, 0 ) << r.name;
        }
    }
    // A field of no bytes is there even in an empty array.
    int32_t cursor = 0;
    bool valid = true;
    uint64_t value = kUntouched;
    // Width 0 needs no bytes, so even at cursor 0 of an empty array the read succeeds.
    EXPECT_TRUE( MArrayUint8ReadLE( &empty.array, &cursor, &valid, 0, &value ) );
    EXPECT_TRUE( valid );
    // The zero-width read writes 0 over the kUntouched seed instead of leaving the slot as it was.
    EXPECT_EQ( value, 0u );
}

// Reads a record field by field with one cursor and one flag, as a decoder would, and checks that
// it stops at the first field that does not fit.
TEST_F( MArrayUint8FieldTest, RecordReadStopsAtTheFirstShortField ) {
    // int32, int16, uint8 written, then cut one byte short of the uint8.
    ByteArray bytes;
    ASSERT_EQ( MArrayUint8AppendInt32( &bytes.array, 7 ), SUCCESS );
    ASSERT_EQ( MArrayUint8AppendInt16( &bytes.array, 8 ), SUCCESS );
    // The array holds 6 bytes. The int32 takes bytes 0..3 and the int16 bytes 4..5, so the uint8
    // finds nothing at cursor 6.
    int32_t cursor = 0;
    bool valid = true;
    int32_t a = 0;
    int16_t b = 0;
    uint8_t c = 0x77;
    // c and d are seeded with values no read would produce, so a write to either shows.
    int32_t d = 0x7777;
    MArrayUint8ReadInt32( &bytes.array, &cursor, &valid, &a );
    MArrayUint8ReadInt16( &bytes.array, &cursor, &valid, &b );
    MArrayUint8ReadUint8( &bytes.array, &cursor, &valid, &c );
    // This read comes after the flag has already been cleared, so it must do nothing even though
    // it never touches the end of the array.
    MArrayUint8ReadInt32( &bytes.array, &cursor, &valid, &d );
    EXPECT_FALSE( valid );
    EXPECT_EQ( a, 7 );
    EXPECT_EQ( b, 8 );
    EXPECT_EQ( c, 0x77 ) << "the short field was written";
    EXPECT_EQ( d, 0x7777 ) << "a field after the short one was written";
    EXPECT_EQ( cursor, 6 ) << "the cursor must stop after the last whole field";
}

// MArrayUint8ReadRecordCount is given 12 as the record size the caller expects and 10 as the least
// bytes one record takes, as the comment below says.
TEST_F( MArrayUint8FieldTest, RecordCountIsRefusedUnlessItsRecordsCanFit ) {
    // A head (count, record size 12) and then `body` bytes; a record takes at
    // least 10 of them.
    struct Case {
        const char *name;
        int32_t count;
        int32_t size;
        int32_t body;
        bool accepted;
    } cases[] = {
        { "two records of 10 bytes in 20 bytes fit", 2, 12, 20, true },
        { "no records need no bytes", 0, 12, 0, true },
        { "two records in 19 bytes would read past the end", 2, 12, 19, false },
        { "a record size other than the saved one is another layout", 2, 16, 40, false },
        { "a negative count", -1, 12, 20, false },
        { "a count whose byte total passes 32 bits", INT_MAX, 12, 20, false },
    };
    // Each array is the 8-byte head (count, then record size) followed by body zero bytes.
    for ( const Case &c : cases ) {
        ByteArray bytes;
        ASSERT_EQ( MArrayUint8AppendInt32( &bytes.array, c.count ), SUCCESS );
        ASSERT_EQ( MArrayUint8AppendInt32( &bytes.array, c.size ), SUCCESS );
        for ( int32_t i = 0; i < c.body; i++ ) {
            ASSERT_EQ( MArrayUint8AppendUint8( &bytes.array, 0 ), SUCCESS );
        }
        int32_t cursor = 0;
        bool valid = true;
        // Seeded with -7, which no row writes into the head.
        int32_t count = -7;
        // Two records need 2 x 10 = 20 bytes, so a body of 19 is refused. INT_MAX x 10 does not
        // fit in 32 bits and is refused as well.
        EXPECT_EQ( MArrayUint8ReadRecordCount( &bytes.array, &cursor, &valid, 12, 10, &count ), c.accepted ) << c.name;
        EXPECT_EQ( valid, c.accepted ) << c.name;
        // The cursor ends at 8 in every row, refused ones included, so both head fields are
        // consumed.
        EXPECT_EQ( cursor, 8 ) << c.name << ": the head is read whole";
        if ( c.accepted ) {
            EXPECT_EQ( count, c.count ) << c.name;
        }
    }
    // A head cut short, or a read that already failed, is refused too.
    ByteArray short_head;
    // Only the count is written, so the record size field is missing.
    ASSERT_EQ( MArrayUint8AppendInt32( &short_head.array, 0 ), SUCCESS );
    int32_t cursor = 0;
    bool valid = true;
    int32_t count = 0;
    EXPECT_FALSE( MArrayUint8ReadRecordCount( &short_head.array, &cursor, &valid, 12, 10, &count ) );
    EXPECT_FALSE( valid );
    // Here valid is already false from the call above, so this call must also return false.
    EXPECT_FALSE( MArrayUint8ReadRecordCount( &short_head.array, &cursor, &valid, 12, 10, &count ) )
        << "an already-failed read";
}

}  // namespace

// These helpers work on a plain byte pointer, with no cursor, size or valid flag.
TEST( MArrayUint8Fixed, LoadsAndStoresAtAFixedPlaceLowestByteFirst ) {
    const uint8_t bytes[ 4 ] = { 0x78, 0x56, 0x34, 0x12 };
    EXPECT_EQ( MArrayUint8LoadUint16( bytes ), 0x5678u ) << "lowest byte first";
    EXPECT_EQ( MArrayUint8LoadUint32( bytes ), 0x12345678u );
    // Width 3 takes 0x78, 0x56, 0x34 and gives 0x345678. The fourth byte, 0x12, is ignored.
    EXPECT_EQ( MArrayUint8LoadLE( bytes, 3 ), 0x345678u ) << "only count bytes";
    // Width 0 reads no bytes and gives 0.
    EXPECT_EQ( MArrayUint8LoadLE( bytes, 0 ), 0u );
    uint8_t out[ 6 ] = { 9, 9, 9, 9, 9, 9 };
    // out starts as six 9s. The memcmp below proves the two stores together cover all six bytes
    // with nothing left over.
    MArrayUint8StoreUint32( out, 0xA1B2C3D4u );
    MArrayUint8StoreUint16( out + 4, 0xE5F6u );
    const uint8_t expected[ 6 ] = { 0xD4, 0xC3, 0xB2, 0xA1, 0xF6, 0xE5 };
    EXPECT_EQ( memcmp( out, expected, 6 ), 0 );
    uint8_t partial[ 3 ] = { 7, 7, 7 };
    // Writes 0x02 then 0x01. partial[2] must keep its 7.
    MArrayUint8StoreLE( partial, 0x0102u, 2 );
    EXPECT_EQ( partial[ 2 ], 7 ) << "a store writes count bytes and no more";
    EXPECT_EQ( partial[ 0 ], 2 );
    EXPECT_EQ( partial[ 1 ], 1 );
}
