// Small containers: weighted distributions, bit fields, histograms, rings and
// the shift of int32 grids; their serialized forms byte for byte, refused
// input, dumps and memory sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cs_distribution.h"
#include "cs_error.h"
#include "cs_json.h"
#include "cs_marray.h"
#include "cs_mbitfield.h"
#include "cs_mcircular.h"
#include "cs_mhistogram.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

class SmallContainersTest : public CoreTest {};

// Copies the array's element count as raw bytes from its storage, so it is only meaningful for
// arrays of one-byte elements, such as the serialized output compared below.
std::vector<uint8_t> Bytes( const MArray &array ) {
    const uint8_t *p = (const uint8_t *)array.elements;
    return std::vector<uint8_t>( p, p + array.nb_elements );
}

// Appends the value lowest byte first, so 0x01020304 becomes 04 03 02 01, the byte order that
// every expected serialized form below is built with.
void PutU32( std::vector<uint8_t> &out, uint32_t v ) {
    out.push_back( (uint8_t)v );
    out.push_back( (uint8_t)( v >> 8 ) );
    out.push_back( (uint8_t)( v >> 16 ) );
    out.push_back( (uint8_t)( v >> 24 ) );
}

// Writes the low half and then the high half, so the whole 64-bit word also comes out lowest byte
// first.
void PutU64( std::vector<uint8_t> &out, uint64_t v ) {
    PutU32( out, (uint32_t)v );
    PutU32( out, (uint32_t)( v >> 32 ) );
}

// Init then Create in the constructor and Destroy in the destructor, so each case gets a fresh
// distribution that is freed even when an ASSERT leaves the test early.
struct Dist {
    Distribution d;
    Dist() {
        DistributionInit( &d );
        DistributionCreate( &d );
    }
    ~Dist() { DistributionDestroy( &d ); }
};

// Reads high_limit of each entry in order: before normalisation these are running weight totals
// minus one (weights 1, 3 give 0, 3), and after it they are the scaled 32-bit limits.
std::vector<uint32_t> Limits( const Distribution &d ) {
    std::vector<uint32_t> limits;
    for ( int32_t i = 0; i < MArraySize( &d.values ); i++ ) {
        limits.push_back( MARRAY_AT( &d.values, DistributionValue, i ).high_limit );
    }
    return limits;
}

// --- Distribution ----------------------------------------------------------------

struct DistributionCase {
    // Streamed after every failed expectation of the case, so a failure names the case it came
    // from.
    const char *fault;
    std::vector<int32_t> weights;  // values are 10, 20, 30, ... in order
    // Expected limits before normalisation: each entry's limit is the running weight total minus
    // one, and a zero weight adds no entry, so weights 2, 0, 2 give only 1 and 3.
    std::vector<uint32_t> cumulative;
    // Expected limits after scaling to the 32-bit range; in every case the last one is 4294967295,
    // so the whole range is covered.
    std::vector<uint32_t> normalized;
};

// The expected numbers agree with (limit + 1) * 2^32 / total, rounded to nearest, minus one: for
// thirds, 2 * 2^32 / 3 = 2863311530.67 rounds to 2863311531, and minus one gives 2863311530, where
// truncating would give 2863311529; for weights 1, 3 the first limit is 2^32 / 4 - 1 = 1073741823.
TEST_F( SmallContainersTest, DistributionLimitsBeforeAndAfterNormalisation ) {
    const DistributionCase cases[] = {
        { "one and three weights must split the range a quarter to three quarters", { 1, 3 }, { 0, 3 },
          { 1073741823u, 4294967295u } },
        { "a single entry must cover the whole range", { 5 }, { 4 }, { 4294967295u } },
        { "thirds must round to nearest, not truncate", { 1, 1, 1 }, { 0, 1, 2 },
          { 1431655764u, 2863311530u, 4294967295u } },
        { "a zero weight must append nothing", { 2, 0, 2 }, { 1, 3 }, { 2147483647u, 4294967295u } },
    };
    // The values appended are 10, 20, 30 in weight order, so a zero weight also uses up its value.
    for ( const DistributionCase &c : cases ) {
        Dist dist;
        int32_t value = 10;
        for ( int32_t w : c.weights ) {
            EXPECT_EQ( SUCCESS, DistributionAppendValue( &dist.d, value, w ) ) << c.fault;
            value += 10;
        }
        EXPECT_EQ( c.cumulative, Limits( dist.d ) ) << c.fault;
        // The flag stays false through appends, and only Normalize sets it, which is why limits
        // are compared both before and after.
        EXPECT_FALSE( dist.d.normalized ) << c.fault;
        DistributionNormalize( &dist.d );
        EXPECT_TRUE( dist.d.normalized ) << c.fault;
        EXPECT_EQ( c.normalized, Limits( dist.d ) ) << c.fault;
    }
}

// With weights 1 and 3 the limits are 1073741823 and 4294967295; a number maps to the first entry
// whose limit is at or above it. A signed compare would read 2147483648 as negative and wrongly
// pick the first entry.
TEST_F( SmallContainersTest, DistributionMapsEachRandomNumberToItsEntry ) {
    Dist dist;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, 7, 1 ) );
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, -9, 3 ) );
    DistributionNormalize( &dist.d );
    const struct {
        const char *fault;
        uint32_t random;
        int32_t value;
    } cases[] = {
        { "zero must map to the first entry", 0u, 7 },
        { "the first entry's limit itself must still be the first entry", 1073741823u, 7 },
        { "one past the limit must be the next entry", 1073741824u, -9 },
        { "the largest number must map to the last entry (unsigned compare)", 4294967295u, -9 },
        { "a number with the top bit set must not compare as negative", 2147483648u, -9 },
    };
    for ( const auto &c : cases ) {
        EXPECT_EQ( c.value, DistributionMap( &dist.d, c.random ) ) << c.fault;
    }
    // A single entry's limit is UINT32_MAX after normalisation, so both ends of the range must map
    // to it.
    Dist single;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &single.d, 42, 1 ) );
    DistributionNormalize( &single.d );
    EXPECT_EQ( 42, DistributionMap( &single.d, 0u ) );
    EXPECT_EQ( 42, DistributionMap( &single.d, 4294967295u ) );
}

// Each death statement runs in a child process, so its misuse leaves the parent's dist as it was;
// that is why dist is still empty here and can take a valid append next. The patterns are regular
// expressions, which is why the parentheses are escaped.
TEST_F( SmallContainersTest, DistributionMisuseIsFatal ) {
    Dist dist;
    EXPECT_DEATH( DistributionAppendValue( &dist.d, 1, -1 ), "count >= 1" ) << "a negative weight";
    EXPECT_DEATH( DistributionNormalize( &dist.d ), "! MArrayIsEmpty\\( & distribution->values \\)" )
        << "normalising an empty distribution";
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, 1, 2 ) );
    // Only one entry exists here, but Map still refuses to run until Normalize has set the flag.
    EXPECT_DEATH( DistributionMap( &dist.d, 0 ), "normalized" ) << "mapping before normalisation";
    DistributionNormalize( &dist.d );
    EXPECT_DEATH( DistributionAppendValue( &dist.d, 1, 1 ), "! distribution->normalized" )
        << "appending after normalisation";
    EXPECT_DEATH( DistributionNormalize( &dist.d ), "! distribution->normalized" ) << "normalising twice";
    // Two weights of 2147483647 total 4294967294, so a further weight of 2 would take the sum to
    // 2^32 and wrap an unsigned 32-bit total.
    Dist huge;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &huge.d, 1, 2147483647 ) );
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &huge.d, 2, 2147483647 ) );
    EXPECT_DEATH( DistributionAppendValue( &huge.d, 3, 2 ), "UINT32_MAX" ) << "weights summing past 2^32 - 1 would wrap";
}

// The expected layout is an entry count, an entry size of 8, each entry as its limit followed by
// its value, then one byte for the normalised flag.
TEST_F( SmallContainersTest, DistributionSerializedFormAndRefusedInput ) {
    Dist dist;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, 5, 1 ) );
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, -1, 3 ) );
    DistributionNormalize( &dist.d );
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, DistributionSerialize( &dist.d, &bytes.array ) );
    std::vector<uint8_t> expected;
    PutU32( expected, 2 );
    PutU32( expected, 8 );
    PutU32( expected, 1073741823u );
    PutU32( expected, 5 );
    PutU32( expected, 4294967295u );
    // The value -1 is stored as its two's complement bit pattern, FF FF FF FF.
    PutU32( expected, (uint32_t)-1 );
    expected.push_back( 1 );
    EXPECT_EQ( expected, Bytes( bytes.array ) );

    Dist back;
    int32_t cursor = 0;
    bool valid = true;
    // The cursor must end just past the flag byte: 4 + 4 + 2 * 8 + 1 = 25 bytes.
    ASSERT_EQ( SUCCESS, DistributionDeserialize( &back.d, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)expected.size(), cursor );
    EXPECT_TRUE( DistributionIsEqual( &dist.d, &back.d ) );
    EXPECT_EQ( -1, DistributionMap( &back.d, 4294967295u ) );

    // Drops only the trailing flag byte; everything before it is intact.
    std::vector<uint8_t> no_flag( expected.begin(), expected.end() - 1 );
    std::vector<uint8_t> bad_flag = expected;
    bad_flag.back() = 2;
    std::vector<uint8_t> short_last = expected;
    // Offset 16 is the low byte of the second entry's limit, after the 8 header bytes and the 8
    // bytes of the first entry, so it turns 0xFFFFFFFF into 0xFFFFFFFE.
    short_last[ 8 + 8 ] = 0xFE;  // last limit 0xFFFFFFFE while claiming to be normalised
    std::vector<uint8_t> unnormalised_short = short_last;
    // Same limits with the flag cleared, which the last cases require to be accepted.
    unnormalised_short.back() = 0;
    const struct {
        const char *fault;
        std::vector<uint8_t> input;
        bool valid;
    } cases[] = {
        { "a missing normalised byte must be refused", no_flag, false },
        { "a flag other than 0 or 1 must be refused", bad_flag, false },
        { "a normalised distribution whose last limit is not UINT32_MAX would map nothing", short_last, false },
        { "an unnormalised distribution may end anywhere", unnormalised_short, true },
        { "a count larger than the bytes must be refused before allocating", { 0xFF, 0xFF, 0xFF, 0x0F, 8, 0, 0, 0 },
          false },
    };
    // Deserialize returns SUCCESS even for refused input; refusal is reported only through valid,
    // which is reset to true before each case so a false can only come from the call.
    for ( const auto &c : cases ) {
        ByteArray input( c.input );
        Dist target;
        cursor = 0;
        valid = true;
        EXPECT_EQ( SUCCESS, DistributionDeserialize( &target.d, &input.array, &cursor, &valid ) ) << c.fault;
        EXPECT_EQ( c.valid, valid ) << c.fault;
    }
}

// Copy and compare are reached both directly and through the class method table; the copy must
// make the two equal, and changing only the flag must make them differ again.
TEST_F( SmallContainersTest, DistributionCopyCompareSizeAndTable ) {
    Dist a;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &a.d, 1, 4 ) );
    Dist b;
    EXPECT_FALSE( DistributionIsEqual( &a.d, &b.d ) );
    ASSERT_EQ( SUCCESS, distribution_class_methods.copy_operator( &b.d, &a.d ) );
    EXPECT_TRUE( distribution_class_methods.comparator( &a.d, &b.d ) );
    b.d.normalized = true;
    EXPECT_FALSE( DistributionIsEqual( &a.d, &b.d ) ) << "the flag must take part in the comparison";
    // The memory size is the struct plus the tracked block behind the values array; an empty
    // distribution counts only the struct.
    EXPECT_EQ( (int32_t)( sizeof( Distribution ) + TrackedBlockSize( a.d.values.elements ) ),
               DistributionMemorySize( &a.d ) );
    Dist empty;
    EXPECT_EQ( (int32_t)sizeof( Distribution ), DistributionMemorySize( &empty.d ) );
}

// Before normalisation the dump shows ranges in weight units with count over total; after it, the
// ranges are 32-bit limits with percentages only.
TEST_F( SmallContainersTest, DistributionDumpLines ) {
    Dist dist;
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, 10, 1 ) );
    ASSERT_EQ( SUCCESS, DistributionAppendValue( &dist.d, 20, 3 ) );
    std::string raw = Capture( [ & ]( FILE *f ) { DistributionDump( &dist.d, 2, f ); } );
    EXPECT_EQ( "  [  0 ] : [  0 ..  0 ] (  1 /  4 = 25.0000 % ) -> 10\n"
               "[  1 ] : [  1 ..  3 ] (  3 /  4 = 75.0000 % ) -> 20\n",
               raw );
    DistributionNormalize( &dist.d );
    std::string normalised = Capture( [ & ]( FILE *f ) { distribution_class_methods.dumper( &dist.d, 0, f ); } );
    EXPECT_EQ( "[  0 ] : [          0 .. 1073741823 ] ( 25.0000 % ) -> 10\n"
               "[  1 ] : [ 1073741824 .. 4294967295 ] ( 75.0000 % ) -> 20\n",
               normalised );
}

// --- MBitField --------------------------------------------------------------------

struct BitField {
    // Same Init, Create and Destroy pairing as Dist, so each case starts unconfigured.
    MBitField f;
    BitField() {
        MBitFieldInit( &f );
        MBitFieldCreate( &f );
    }
    ~BitField() { MBitFieldDestroy( &f ); }
};

// The expected word counts agree with (bits + 63) / 64: 64 bits give 1 word, 65 give 2, and 128
// give 2.
TEST_F( SmallContainersTest, BitFieldWordsPerBitCount ) {
    const struct {
        const char *fault;
        int32_t bits;
        int32_t words;
    } cases[] = {
        { "one bit still needs a word", 1, 1 },
        { "64 bits fill exactly one word", 64, 1 },
        { "65 bits spill into a second word", 65, 2 },
        { "128 bits are two words, not three", 128, 2 },
    };
    for ( const auto &c : cases ) {
        BitField field;
        ASSERT_EQ( SUCCESS, MBitFieldConfigure( &field.f, c.bits ) ) << c.fault;
        EXPECT_EQ( c.words, MArraySize( &field.f.words ) ) << c.fault;
        EXPECT_EQ( c.bits, field.f.number_of_bits ) << c.fault;
        // Every word must read zero right after Configure.
        for ( int32_t i = 0; i < c.words; i++ ) {
            EXPECT_EQ( 0u, MARRAY_AT( &field.f.words, uint64_t, i ) ) << c.fault << ": words start cleared";
        }
    }
}

// Configure refuses a zero bit count and refuses a field whose words are already allocated, so a
// field can be configured only once.
TEST_F( SmallContainersTest, BitFieldMisuseIsFatal ) {
    BitField field;
    EXPECT_DEATH( MBitFieldConfigure( &field.f, 0 ), "number_of_bits > 0" ) << "no bits";
    ASSERT_EQ( SUCCESS, MBitFieldConfigure( &field.f, 3 ) );
    EXPECT_DEATH( MBitFieldConfigure( &field.f, 3 ), "MArrayIsEmpty" ) << "configuring twice";
}

TEST_F( SmallContainersTest, BitFieldSerializedFormAndRefusedInput ) {
    BitField field;
    ASSERT_EQ( SUCCESS, MBitFieldConfigure( &field.f, 70 ) );
    MARRAY_AT( &field.f.words, uint64_t, 0 ) = 0x8000000000000001ull;
    // Bit 69 lies in the second word at position 69 - 64 = 5, that is 0x20.
    MARRAY_AT( &field.f.words, uint64_t, 1 ) = 0x20ull;  // bit 69
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MBitFieldSerialize( &field.f, &bytes.array ) );
    // The layout is the word count, the word size 8, the words lowest byte first, then the bit
    // count.
    std::vector<uint8_t> expected;
    PutU32( expected, 2 );
    PutU32( expected, 8 );
    PutU64( expected, 0x8000000000000001ull );
    PutU64( expected, 0x20ull );
    PutU32( expected, 70 );
    EXPECT_EQ( expected, Bytes( bytes.array ) );

    BitField back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, MBitFieldDeserialize( &back.f, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MBitFieldIsEqual( &field.f, &back.f ) );

    // The low byte of the trailing count becomes 200, and 200 bits would need 4 words while only 2
    // are stored.
    std::vector<uint8_t> too_many_bits = expected;
    too_many_bits[ expected.size() - 4 ] = 200;
    // 64 bits fit in one word, yet two words are stored.
    std::vector<uint8_t> too_few_bits = expected;
    too_few_bits[ expected.size() - 4 ] = 64;
    // The top byte of the count becomes 0x80, so as an int32 the count is negative.
    std::vector<uint8_t> negative = expected;
    negative[ expected.size() - 1 ] = 0x80;
    // Cutting the last two bytes leaves a bit count of only two bytes.
    std::vector<uint8_t> truncated( expected.begin(), expected.end() - 2 );
    const struct {
        const char *fault;
        std::vector<uint8_t> input;
    } cases[] = {
        { "more bits than the words hold would let a checked index overrun", too_many_bits },
        { "fewer bits than the words need is not a configured field", too_few_bits },
        { "a negative bit count", negative },
        { "a cut count", truncated },
    };
    for ( const auto &c : cases ) {
        ByteArray input( c.input );
        BitField target;
        cursor = 0;
        valid = true;
        EXPECT_EQ( SUCCESS, MBitFieldDeserialize( &target.f, &input.array, &cursor, &valid ) ) << c.fault;
        EXPECT_FALSE( valid ) << c.fault;
    }
    EXPECT_EQ( (int32_t)( sizeof( MBitField ) + TrackedBlockSize( field.f.words.elements ) ),
               MBitFieldMemorySize( &field.f ) );
    ASSERT_EQ( SUCCESS, mbitfield_class_methods.copy_operator( &back.f, &field.f ) );
    EXPECT_TRUE( mbitfield_class_methods.comparator( &back.f, &field.f ) );
}

// --- MHistogram -------------------------------------------------------------------

struct Histogram {
    // Same pairing as the other wrappers; the defaults checked below are the state after Create.
    MHistogram h;
    Histogram() {
        MHistogramInit( &h );
        MHistogramCreate( &h );
    }
    ~Histogram() { MHistogramDestroy( &h ); }
};

// Configured with 22 bins over 0 to 200 and width 10: bin 0 is underflow, bin 21 is overflow, and
// bins 1 to 20 are the inner ones. The expected bins agree with 1 + floor((value - min) / width)
// inside the range, e.g. 49 gives 1 + 4 = 5, and 10 gives 2.
TEST_F( SmallContainersTest, HistogramDefaultsAndBins ) {
    Histogram hist;
    EXPECT_EQ( 0.0f, hist.h.min );
    EXPECT_EQ( 1.0f, hist.h.max );
    EXPECT_EQ( 1.0f, hist.h.bin_width );
    ASSERT_EQ( SUCCESS, MHistogramConfigure( &hist.h, 22, 0.0f, 200.0f, 10.0f ) );
    const struct {
        const char *fault;
        float value;
        int32_t bin;
    } cases[] = {
        { "below the minimum goes to the underflow bin", -1.0f, 0 },
        { "the minimum itself is in the first inner bin", 0.0f, 1 },
        { "49 % is in the fifth inner bin", 49.0f, 5 },
        { "a bin's upper end belongs to the next bin", 10.0f, 2 },
        { "199 % is the last inner bin", 199.0f, 20 },
        { "the maximum goes to the overflow bin", 200.0f, 21 },
        { "far above the maximum must not index past the bins", 3.0e9f, 21 },
    };
    for ( const auto &c : cases ) {
        // The bins accumulate across cases, so a snapshot is taken before each add to check that
        // exactly the expected bin grew by one and no other changed.
        std::vector<int32_t> before( (int32_t *)hist.h.bins.elements, (int32_t *)hist.h.bins.elements + 22 );
        MHistogramAddValue( &hist.h, c.value );
        for ( int32_t i = 0; i < 22; i++ ) {
            EXPECT_EQ( before[ i ] + ( i == c.bin ? 1 : 0 ), MARRAY_AT( &hist.h.bins, int32_t, i ) ) << c.fault;
        }
    }
}

TEST_F( SmallContainersTest, HistogramSerializedFormCompareDumpAndJson ) {
    Histogram hist;
    // The arguments are bin count, min, max and bin width, as the serialized form below shows.
    ASSERT_EQ( SUCCESS, MHistogramConfigure( &hist.h, 2, 0.5f, 2.0f, 0.25f ) );
    MARRAY_AT( &hist.h.bins, int32_t, 1 ) = 3;
    ByteArray bytes;
    ASSERT_EQ( SUCCESS, MHistogramSerialize( &hist.h, &bytes.array ) );
    // The layout is the bin count, the bin size 4, the bin counts, then min, max and bin width as
    // floats.
    std::vector<uint8_t> expected;
    PutU32( expected, 2 );
    PutU32( expected, 4 );
    PutU32( expected, 0 );
    PutU32( expected, 3 );
    PutFloat( expected, 0.5f );
    PutFloat( expected, 2.0f );
    PutFloat( expected, 0.25f );
    EXPECT_EQ( expected, Bytes( bytes.array ) );

    Histogram back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, MHistogramDeserialize( &back.h, &bytes.array, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MHistogramIsEqual( &hist.h, &back.h ) );
    // -0.0f and 0.0f compare equal as floats, so the inequality required here holds only if the
    // limits are compared by their bits.
    back.h.min = -0.0f;
    hist.h.min = 0.0f;
    EXPECT_FALSE( MHistogramIsEqual( &hist.h, &back.h ) ) << "limits compare as bit patterns: -0 is not 0";

    // Only the last byte of the bin width is cut.
    ByteArray cut( std::vector<uint8_t>( expected.begin(), expected.end() - 1 ) );
    Histogram refused;
    cursor = 0;
    valid = true;
    ASSERT_EQ( SUCCESS, MHistogramDeserialize( &refused.h, &cut.array, &cursor, &valid ) );
    EXPECT_FALSE( valid ) << "a cut bin width";

    std::string dump = Capture( [ & ]( FILE *f ) { MHistogramDump( &hist.h, 0, f ); } );
    EXPECT_EQ( "bins:     (array, 2 elements of 4 bytes each)\nmin: max: bin_width: ", dump );
    EXPECT_EQ( (int32_t)( sizeof( MHistogram ) + TrackedBlockSize( hist.h.bins.elements ) ),
               MHistogramMemorySize( &hist.h ) );

    // The target must already be a JSON object, because the histogram is written into it as a
    // named member holding its bins as an integer array.
    JsonValue object;
    JsonValueInit( &object );
    JsonValueCreate( &object );
    object.type = JSON_VALUE_TYPE_OBJECT;
    ASSERT_EQ( SUCCESS, MHistogramWriteJson( &hist.h, &object, "server_load" ) );
    // It is the only member, so it must sit at index 0.
    ASSERT_EQ( 0, JsonObjectGetElementIndex( &object, "server_load" ) );
    MArray numbers;
    MArrayInit( &numbers );
    MArrayCreate( &numbers, 4, NULL );
    ASSERT_EQ( SUCCESS, JsonObjectGetIntegerArray( &object, "server_load", &numbers, NULL ) );
    ASSERT_EQ( 2, MArraySize( &numbers ) );
    EXPECT_EQ( 0, MARRAY_AT( &numbers, int32_t, 0 ) );
    EXPECT_EQ( 3, MARRAY_AT( &numbers, int32_t, 1 ) );
    MArrayDestroy( &numbers );
    JsonValueDestroy( &object );
}

// --- MCircular --------------------------------------------------------------------

struct Ring {
    // Configure is checked with EXPECT rather than ASSERT, so a ring of capacity 0 can still be
    // built for the misuse test.
    MCircular r;
    Ring( int32_t element_size, const ClassMethods *methods, int32_t capacity ) {
        MCircularInit( &r );
        MCircularCreate( &r, element_size, methods );
        EXPECT_EQ( SUCCESS, MCircularConfigure( &r, capacity ) );
    }
    ~Ring() { MCircularDestroy( &r ); }
};

// Walks positions 0 to size - 1, which the cases below require to run from the oldest element held
// to the newest.
std::vector<int32_t> RingContents( const MCircular &ring ) {
    std::vector<int32_t> out;
    for ( int32_t i = 0; i < MCircularSize( &ring ); i++ ) {
        out.push_back( *(const int32_t *)MCircularGet( &ring, i ) );
    }
    return out;
}

// Trace for capacity 3 with 1 to 4 appended: after three appends head wraps to 0, onto tail, and
// full is set; the fourth overwrites slot 0 and moves both head and tail to 1, leaving 2, 3, 4.
// Seven appends end at 7 mod 3 = 1 likewise.
TEST_F( SmallContainersTest, RingOverwritesItsOldestElement ) {
    const struct {
        const char *fault;
        int32_t capacity;
        std::vector<int32_t> appended;
        std::vector<int32_t> held;
        int32_t tail, head, full;
    } cases[] = {
        { "capacity 3 appended 1..4 must drop only the 1", 3, { 1, 2, 3, 4 }, { 2, 3, 4 }, 1, 1, 1 },
        { "a ring not yet full keeps everything", 3, { 1, 2 }, { 1, 2 }, 0, 2, 0 },
        { "exactly full: head wraps onto tail", 3, { 1, 2, 3 }, { 1, 2, 3 }, 0, 0, 1 },
        { "capacity 1 keeps the newest", 1, { 1, 2, 3 }, { 3 }, 0, 0, 1 },
        { "two full turns keep the last three", 3, { 1, 2, 3, 4, 5, 6, 7 }, { 5, 6, 7 }, 1, 1, 1 },
    };
    for ( const auto &c : cases ) {
        Ring ring( 4, NULL, c.capacity );
        for ( int32_t v : c.appended ) {
            ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &v ) ) << c.fault;
        }
        EXPECT_EQ( c.held, RingContents( ring.r ) ) << c.fault;
        EXPECT_EQ( c.tail, ring.r.tail ) << c.fault;
        EXPECT_EQ( c.head, ring.r.head ) << c.fault;
        EXPECT_EQ( c.full, ring.r.full ) << c.fault;
    }
    Ring ring( 4, NULL, 3 );
    for ( int32_t v = 1; v <= 4; v++ ) {
        ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &v ) );
    }
    // With tail at 1 and capacity 3, the expected slots agree with (tail + position) mod capacity:
    // position 2 gives 3 mod 3 = 0.
    EXPECT_EQ( 1, MCircularWrapIndex( &ring.r, 0 ) );
    EXPECT_EQ( 2, MCircularWrapIndex( &ring.r, 1 ) );
    EXPECT_EQ( 0, MCircularWrapIndex( &ring.r, 2 ) ) << "positions past the end wrap to the start";
}

// On a full ring of capacity 1, preparing an insert must return slot 0 and leave the ring empty:
// full cleared, head equal to tail, size zero.
TEST_F( SmallContainersTest, RingPrepareOnCapacityOneEmptiesTheRing ) {
    Ring ring( 4, NULL, 1 );
    int32_t v = 5;
    ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &v ) );
    ASSERT_EQ( 1, ring.r.full );
    EXPECT_EQ( 0, CA_InsertPrepare( &ring.r ) );
    EXPECT_EQ( 0, ring.r.full );
    EXPECT_EQ( ring.r.head, ring.r.tail );
    EXPECT_EQ( 0, MCircularSize( &ring.r ) );
}

// Elements are whole MStrings handled through the string class methods; capacity 2 means the third
// append overwrites the slot that held "first", and later changes to text must not show in the
// ring.
TEST_F( SmallContainersTest, RingOfStringsCopiesAndFreesItsElements ) {
    Ring ring( (int32_t)sizeof( MString ), &mstring_class_methods, 2 );
    MString text;
    MStringInit( &text );
    const char *lines[] = { "first", "second", "third" };
    for ( const char *line : lines ) {
        ASSERT_EQ( SUCCESS, MStringCopyChars( &text, line ) );
        ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &text ) );
    }
    MStringCopyChars( &text, "changed" );
    EXPECT_STREQ( "second", MStringText( (const MString *)MCircularGet( &ring.r, 0 ) ) )
        << "the ring must hold its own copies";
    EXPECT_STREQ( "third", MStringText( (const MString *)MCircularGet( &ring.r, 1 ) ) );
    MStringDestroy( &text );
}

// After Destroy, every field must be back at its initial value, with overwrite at 1, the counters
// at 0 and no storage.
TEST_F( SmallContainersTest, RingDestroyReturnsToInitialState ) {
    MCircular ring;
    MCircularInit( &ring );
    MCircularCreate( &ring, 4, NULL );
    ASSERT_EQ( SUCCESS, MCircularConfigure( &ring, 4 ) );
    int32_t v = 1;
    ASSERT_EQ( SUCCESS, MCircularAppend( &ring, &v ) );
    MCircularDestroy( &ring );
    EXPECT_EQ( 1, ring.overwrite );
    EXPECT_EQ( 0, ring.full );
    EXPECT_EQ( 0, ring.tail );
    EXPECT_EQ( 0, ring.head );
    EXPECT_EQ( NULL, ring.storage.elements );
    EXPECT_EQ( 0, ring.storage.element_size );
}

// Two appends fill a ring of capacity 2, so position 2 is at the capacity; clearing overwrite then
// makes a third append fatal instead of dropping the oldest element.
TEST_F( SmallContainersTest, RingMisuseIsFatal ) {
    Ring ring( 4, NULL, 2 );
    int32_t v = 1;
    ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &v ) );
    ASSERT_EQ( SUCCESS, MCircularAppend( &ring.r, &v ) );
    EXPECT_DEATH( MCircularWrapIndex( &ring.r, 2 ), "capacity" ) << "a position at the capacity";
    EXPECT_DEATH( MCircularWrapIndex( &ring.r, -1 ), "i >= 0" ) << "a negative position";
    ring.r.overwrite = 0;
    EXPECT_DEATH( MCircularAppend( &ring.r, &v ), "overwrite" ) << "a full ring that may not overwrite";
    Ring empty( 4, NULL, 0 );
    EXPECT_DEATH( MCircularAppend( &empty.r, &v ), "capacity > 0" ) << "a ring without capacity";
}

// --- Int32ArrayShift3d ------------------------------------------------------------

// The plain reading of the shift, out of place, as the reference.
std::vector<int32_t> ShiftReference( const std::vector<int32_t> &grid, int32_t sx, int32_t sy, int32_t sz, int32_t dx,
                                     int32_t dy, int32_t dz, bool wrap, int32_t fill ) {
    // Each output cell reads its source at the cell minus the shift. Coordinates are widened to 64
    // bits so large shifts cannot overflow. The lambda gives a non-negative modulo, since % can be
    // negative in C++: -1 mod 3 is (-1 + 3) % 3 = 2.
    std::vector<int32_t> out( grid.size() );
    auto mod = []( int64_t a, int32_t n ) { return (int32_t)( ( a % n + n ) % n ); };
    for ( int32_t z = 0; z < sz; z++ ) {
        for ( int32_t y = 0; y < sy; y++ ) {
            for ( int32_t x = 0; x < sx; x++ ) {
                int64_t ox = (int64_t)x - dx, oy = (int64_t)y - dy, oz = (int64_t)z - dz;
                int32_t value = fill;
                if ( wrap ) {
                    // Wrapping reads the source from the opposite side of the box, so no fill is
                    // ever used.
                    value = grid[ mod( ox, sx ) + sx * ( mod( oy, sy ) + sy * mod( oz, sz ) ) ];
                } else if ( ox >= 0 && ox < sx && oy >= 0 && oy < sy && oz >= 0 && oz < sz ) {
                    value = grid[ ox + sx * ( oy + sy * oz ) ];
                }
                out[ x + sx * ( y + sy * z ) ] = value;
            }
        }
    }
    return out;
}

// The expected rows agree with the call wrapping when a scratch buffer is given and filling with
// the last argument when it is NULL. The scratch is preset to -7, so any of its stale contents
// left in the grid would show.
TEST_F( SmallContainersTest, ShiftOfThreeCellRow ) {
    const struct {
        const char *fault;
        int32_t dx;
        bool scratch;
        std::vector<int32_t> result;
    } cases[] = {
        { "in place: the source left of each cell, fill entering", 1, false, { 0, 1, 2 } },
        { "with scratch: the last cell wraps around to the front", 1, true, { 3, 1, 2 } },
        { "a negative shift in place must read sources before they are overwritten", -1, false, { 2, 3, 0 } },
        { "a negative shift wraps the first cell to the end", -1, true, { 2, 3, 1 } },
        { "a shift past the size leaves only fill", 5, false, { 0, 0, 0 } },
        { "a wrap by more than the size is taken modulo the size", 4, true, { 3, 1, 2 } },
        { "a zero shift changes nothing", 0, false, { 1, 2, 3 } },
    };
    for ( const auto &c : cases ) {
        int32_t grid[ 3 ] = { 1, 2, 3 };
        int32_t scratch[ 3 ] = { -7, -7, -7 };
        Int32ArrayShift3d( grid, 3, 1, 1, c.dx, 0, 0, c.scratch ? scratch : NULL, 0 );
        EXPECT_EQ( c.result, std::vector<int32_t>( grid, grid + 3 ) ) << c.fault;
    }
}

// A 3 by 4 by 2 box indexed x + sx * (y + sy * z), with the distinct values i * 7 + 1 so any
// misplaced cell is caught, and a fill of -1 that no value can equal. The shifts include ones
// beyond each size, such as 7, -9 and 3.
TEST_F( SmallContainersTest, ShiftOfBoxMatchesTheReadingOnEveryAxis ) {
    const int32_t sx = 3, sy = 4, sz = 2;
    std::vector<int32_t> original( sx * sy * sz );
    for ( size_t i = 0; i < original.size(); i++ ) {
        original[ i ] = (int32_t)i * 7 + 1;
    }
    const int32_t shifts[][ 3 ] = { { 1, 0, 0 },  { 0, 1, 0 },  { 0, 0, 1 },   { -1, 2, 0 }, { 2, -1, 1 },
                                    { 0, -3, -1 }, { 1, 1, 1 }, { -2, -2, -2 }, { 7, -9, 3 } };
    for ( const auto &s : shifts ) {
        for ( bool wrap : { false, true } ) {
            std::vector<int32_t> grid = original;
            std::vector<int32_t> scratch( grid.size() );
            // A scratch buffer is passed only in the wrapped case, and the result is checked
            // against the out-of-place reference built from the untouched original.
            Int32ArrayShift3d( grid.data(), sx, sy, sz, s[ 0 ], s[ 1 ], s[ 2 ], wrap ? scratch.data() : NULL, -1 );
            EXPECT_EQ( ShiftReference( original, sx, sy, sz, s[ 0 ], s[ 1 ], s[ 2 ], wrap, -1 ), grid )
                << "shift " << s[ 0 ] << "," << s[ 1 ] << "," << s[ 2 ] << ( wrap ? " wrapped" : " in place" );
        }
    }
}

}  // namespace
