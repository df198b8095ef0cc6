// The array helpers the world's generators use: fills and ranged extremes.
#include <gtest/gtest.h>

#include <vector>

#include "cs_marray.h"
#include "test_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Owns an MArray of 4-byte elements built from values, each append checked, and destroys it when
// the holder goes out of scope.
struct Int32Array {
    MArray a;
    explicit Int32Array( const std::vector<int32_t> &values ) {
        // An element size of 4 matches sizeof( int32_t ), which the typed helpers check before
        // touching the data.
        MArrayCreate( &a, 4, nullptr );
        for ( int32_t v : values ) {
            EXPECT_EQ( SUCCESS, MArrayAppendInt32( &a, v ) );
        }
    }
    ~Int32Array() { MArrayDestroy( &a ); }
};

}  // namespace

TEST( ArrayFill, EveryElementTakesTheValue ) {
    TestCoreUp();
    Int32Array ints( { 1, -2, 3, 4 } );
    MArrayFillInt32( &ints.a, -7 );
    for ( int i = 0; i < 4; i++ ) {
        EXPECT_EQ( -7, MARRAY_AT( &ints.a, int32_t, i ) ) << i;
    }
    EXPECT_EQ( 4, ints.a.nb_elements ) << "the count does not change";
    MArray floats;
    MArrayCreate( &floats, 4, nullptr );
    // The three appended elements carry no set value, so the fill alone decides what they read
    // back as.
    ASSERT_EQ( SUCCESS, MArrayAppendManyEmpty( &floats, 3 ) );
    MArrayFillFloat( &floats, 2.5f );
    for ( int i = 0; i < 3; i++ ) {
        EXPECT_EQ( 2.5f, MARRAY_AT( &floats, float, i ) ) << i;
    }
    MArrayDestroy( &floats );
    MArray empty;
    MArrayCreate( &empty, 4, nullptr );
    MArrayFillInt32( &empty, 1 );
    EXPECT_EQ( 0, empty.nb_elements ) << "an empty array stays empty";
    MArrayDestroy( &empty );
}

TEST( ArrayMinMax, InclusiveRange ) {
    TestCoreUp();
    // Case "the last element is included" takes indexes 4 and 5, values 0 and -8, so min -8 and
    // max 0: the last index counts.
    Int32Array ints( { 9, -4, 7, 12, 0, -8, 3 } );
    struct {
        const char *name;
        int32_t first, last, min, max;
    } cases[] = {
        { "the whole array", 0, 6, -8, 12 },
        { "one element", 3, 3, 12, 12 },
        { "the last element is included", 4, 5, -8, 0 },
        { "the first element is included", 0, 1, -4, 9 },
        { "a middle range skips the ends", 1, 4, -4, 12 },
    };
    for ( const auto &c : cases ) {
        // Both starting values lie outside every element, so a result the call never writes fails
        // the check.
        int32_t lo = 99, hi = -99;
        MArrayInt32GetMinMaxInRange( &ints.a, c.first, c.last, &lo, &hi );
        EXPECT_EQ( c.min, lo ) << c.name;
        EXPECT_EQ( c.max, hi ) << c.name;
    }
}

TEST( ArrayHelpersDeath, WrongElementSizeOrRange ) {
    TestCoreUp();
    MArray bytes;
    // Element size 1 fails the size check of both the int32 and the float fill.
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_DEATH( MArrayFillInt32( &bytes, 1 ), "element_size == sizeof\\( int32_t \\)" );
    EXPECT_DEATH( MArrayFillFloat( &bytes, 1.0f ), "element_size == sizeof\\( float \\)" );
    MArrayDestroy( &bytes );
    Int32Array ints( { 1, 2 } );
    int32_t lo, hi;
    // A last index of 2 equals the count, one past the end; a first index of -1 lies below zero.
    EXPECT_DEATH( MArrayInt32GetMinMaxInRange( &ints.a, 0, 2, &lo, &hi ), "range_max" );
    EXPECT_DEATH( MArrayInt32GetMinMaxInRange( &ints.a, -1, 1, &lo, &hi ), "range_min" );
}
