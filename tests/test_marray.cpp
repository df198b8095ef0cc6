// MArray and ClassMethods: growth, copies, moves, removal, serialization,
// dumps and memory sizes, for plain-byte elements and for a typed element
// whose table counts every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

// --- A typed element that owns heap memory and counts its operations --------

struct Counted {
    // The value the tests compare; the owned heap int is kept equal to ten times it.
    int32_t value;
    int32_t *heap;  // one tracked int32 once constructed
};

// Counts every call the typed array makes across all Counted elements.
struct CountedStats {
    int initializers;
    int constructors;
    int destructors;
    int copies;
    int fail_constructor_at;  // the n-th constructor call (1-based) fails; 0 never
    // The n-th copy call (1-based) fails; 0 never.
    int fail_copy_at;
};

// One global, because the method table passes no context; SetUp clears it and tests clear it again
// to count only the operation under test.
CountedStats stats;

// Leaves heap null, so destroying an element that was only initialised frees nothing.
void CountedInit( Counted *c ) {
    stats.initializers++;
    c->value = 0;
    c->heap = nullptr;
}

// The call is counted even when it fails, and an injected failure returns before allocating, so
// the failed element still has a null heap.
int32_t CountedCreate( Counted *c ) {
    stats.constructors++;
    if ( stats.fail_constructor_at != 0 && stats.constructors == stats.fail_constructor_at ) {
        return 1;
    }
    // Tracked allocation, so any leaked element shows in the thread's allocation count.
    c->heap = (int32_t *)TrackedMalloc( 4 );
    if ( c->heap == nullptr ) {
        return 1;
    }
    *c->heap = 0;
    return SUCCESS;
}

// Accepts a null heap, from an element only initialised or whose constructor failed, and resets it
// so a second destroy frees nothing.
void CountedDestroy( Counted *c ) {
    stats.destructors++;
    if ( c->heap != nullptr ) {
        TrackedFree( c->heap );
    }
    c->heap = nullptr;
}

// Writes eight bytes: value, then the owned int (0 when there is none), each as a little-endian
// int32; value 1 with owned 10 gives 1,0,0,0,10,0,0,0.
int32_t CountedSerialize( const Counted *c, MArray *bytes ) {
    int32_t fields[ 2 ] = { c->value, c->heap ? *c->heap : 0 };
    uint8_t raw[ 8 ];
    for ( int f = 0; f < 2; f++ ) {
        uint32_t v = (uint32_t)fields[ f ];
        for ( int b = 0; b < 4; b++ ) {
            // Byte b of field f goes to raw[f * 4 + b], least significant byte first.
            raw[ f * 4 + b ] = (uint8_t)( v >> ( 8 * b ) );
        }
    }
    return MArrayAppendMany( bytes, raw, 8 );
}

// Fewer than eight bytes left clears valid and returns SUCCESS without moving the cursor;
// otherwise it writes through heap, so the element must be constructed first.
int32_t CountedDeserialize( Counted *c, const MArray *bytes, int32_t *cursor, bool *valid ) {
    if ( bytes->nb_elements - *cursor < 8 ) {
        *valid = false;
        return SUCCESS;
    }
    const uint8_t *at = (const uint8_t *)bytes->elements + *cursor;
    int32_t fields[ 2 ];
    for ( int f = 0; f < 2; f++ ) {
        uint32_t v = 0;
        for ( int b = 0; b < 4; b++ ) {
            v |= (uint32_t)at[ f * 4 + b ] << ( 8 * b );
        }
        fields[ f ] = (int32_t)v;
    }
    c->value = fields[ 0 ];
    *c->heap = fields[ 1 ];
    *cursor += 8;
    return SUCCESS;
}

// Copies the owned int, not the pointer, so copies stay deep; the target must already be
// constructed, and the call is counted before the injected failure check.
int32_t CountedCopy( Counted *target, const Counted *source ) {
    stats.copies++;
    if ( stats.fail_copy_at != 0 && stats.copies == stats.fail_copy_at ) {
        return 1;
    }
    target->value = source->value;
    *target->heap = *source->heap;
    return SUCCESS;
}

// Writes the indentation as spaces, then "v=" and the value, with no newline.
void CountedDump( const Counted *c, int32_t indentation, FILE *file ) {
    fprintf( file, "%*sv=%d", (int)indentation, "", (int)c->value );
}

// Compares owned values, not heap pointers, so separately built arrays with the same values are
// equal.
bool CountedIsEqual( const Counted *a, const Counted *b ) {
    return a->value == b->value && *a->heap == *b->heap;
}

// Adds the four owned bytes only when the element has its heap int.
int32_t CountedMemorySize( const Counted *c ) {
    return (int32_t)sizeof( Counted ) + ( c->heap ? 4 : 0 );
}

// The slots follow the table's order: initializer, constructor, destructor, serializer,
// deserializer, copy operator, dumper, comparator, memory size.
const ClassMethods counted_methods = {
    CLASS_METHOD( initializer, CountedInit ),   CLASS_METHOD( constructor, CountedCreate ),
    CLASS_METHOD( destructor, CountedDestroy ), CLASS_METHOD( serializer, CountedSerialize ),
    CLASS_METHOD( deserializer, CountedDeserialize ), CLASS_METHOD( copy_operator, CountedCopy ),
    CLASS_METHOD( dumper, CountedDump ),        CLASS_METHOD( comparator, CountedIsEqual ),
    CLASS_METHOD( memory_size, CountedMemorySize ),
};

// --- Helpers -----------------------------------------------------------------

class MArrayTest : public ::testing::Test {
protected:
    // Every test starts with the core up and all counters and failure points at zero.
    void SetUp() override {
        TestCoreUp();
        stats = CountedStats{};
    }
};

// The calling thread's tracked allocation count, or -1 when the thread has no id; tests compare it
// before and after a call to show nothing was allocated.
int32_t AllocationCount() {
    int32_t id = MThreadGetId();
    return id >= 0 ? thread_descriptors[ id ].allocation_count : -1;
}

// Builds by appending one at a time, so capacity follows the growth rule: five values leave
// capacity 8.
MArray Ints( std::vector<int32_t> values ) {
    MArray a;
    MArrayCreate( &a, 4, nullptr );
    for ( int32_t v : values ) {
        EXPECT_EQ( MArrayAppendInt32( &a, v ), SUCCESS );
    }
    return a;
}

std::vector<int32_t> IntsOf( const MArray *a ) {
    std::vector<int32_t> out;
    for ( int32_t i = 0; i < a->nb_elements; i++ ) {
        out.push_back( MARRAY_AT( a, int32_t, i ) );
    }
    return out;
}

// A typed array of elements with the given values.
MArray Counteds( std::vector<int32_t> values ) {
    MArray a;
    MArrayCreate( &a, sizeof( Counted ), &counted_methods );
    for ( int32_t v : values ) {
        EXPECT_EQ( MArrayAppendEmpty( &a ), SUCCESS );
        Counted *c = (Counted *)MArrayGetLast( &a );
        c->value = v;
        *c->heap = v * 10;
    }
    return a;
}

// Also checks each element's owned int is still ten times its value, so a shallow copy or a lost
// element shows as a failure.
std::vector<int32_t> CountedValues( const MArray *a ) {
    std::vector<int32_t> out;
    for ( int32_t i = 0; i < a->nb_elements; i++ ) {
        const Counted &c = MARRAY_AT( a, Counted, i );
        EXPECT_EQ( *c.heap, c.value * 10 ) << "element " << i << " lost its owned value";
        out.push_back( c.value );
    }
    return out;
}

// A buffer of one-byte elements, the form serialization writes into.
MArray Bytes() {
    MArray b;
    MArrayCreate( &b, 1, nullptr );
    return b;
}

MArray BytesOf( std::vector<uint8_t> raw ) {
    MArray b = Bytes();
    // An empty vector appends nothing.
    if ( !raw.empty() ) {
        EXPECT_EQ( MArrayAppendMany( &b, raw.data(), (int32_t)raw.size() ), SUCCESS );
    }
    return b;
}

std::vector<uint8_t> BytesVec( const MArray *b ) {
    const uint8_t *p = (const uint8_t *)b->elements;
    return std::vector<uint8_t>( p, p + b->nb_elements );
}

// Dumps go to an in-memory FILE, so no file is left anywhere.
template <typename F>
std::string Captured( F write ) {
    // open_memstream grows buffer as text is written; fclose flushes and fixes buffer and size
    // before they are read, and the buffer is then released with free.
    char *buffer = nullptr;
    size_t size = 0;
    FILE *file = open_memstream( &buffer, &size );
    EXPECT_NE( file, nullptr );
    write( file );
    fclose( file );
    std::string text( buffer, size );
    free( buffer );
    return text;
}

// Searches the text of the last reported error.
bool ErrorTextHas( const char *text ) {
    return strstr( ErrorText(), text ) != nullptr;
}

// --- Type operation fillers --------------------------------------------------

TEST_F( MArrayTest, SharedFillersDoNothingAndSucceed ) {
    // The shared fillers for table slots leave their argument unchanged; the succeed filler only
    // returns SUCCESS.
    int32_t x = 7;
    ClassMethodNoOp( &x );
    EXPECT_EQ( x, 7 );
    EXPECT_EQ( ClassMethodSucceed( &x ), SUCCESS );
    EXPECT_EQ( x, 7 );
}

// --- Lifecycle ---------------------------------------------------------------

TEST_F( MArrayTest, InitZeroesEveryField ) {
    MArray a;
    // Filling with 0xAB first shows each zero below was written by MArrayInit, not left over.
    memset( &a, 0xAB, sizeof( a ) );
    MArrayInit( &a );
    EXPECT_EQ( a.nb_elements, 0 );
    EXPECT_EQ( a.nb_elements_max, 0 );
    EXPECT_EQ( a.elements, nullptr );
    EXPECT_EQ( a.element_size, 0 );
    EXPECT_EQ( a.class_methods.initializer, nullptr );
    EXPECT_EQ( a.class_methods.memory_size, nullptr );
}

// Creation stores the element size and its own copy of the method table but defers storage to the
// first growth, so nothing is allocated.
TEST_F( MArrayTest, CreateCopiesTableAndAllocatesNothing ) {
    MArray plain, typed;
    int32_t before = AllocationCount();
    EXPECT_EQ( MArrayCreate( &plain, 12, nullptr ), SUCCESS );
    EXPECT_EQ( MArrayCreate( &typed, sizeof( Counted ), &counted_methods ), SUCCESS );
    EXPECT_EQ( AllocationCount(), before );
    EXPECT_EQ( plain.element_size, 12 );
    EXPECT_EQ( plain.elements, nullptr );
    EXPECT_EQ( plain.class_methods.copy_operator, nullptr );
    EXPECT_EQ( (void *)typed.class_methods.copy_operator, (void *)counted_methods.copy_operator );
    MArrayDestroy( &plain );
    MArrayDestroy( &typed );
}

// Destruction runs the destructor once per element and zeroes even the element size and the table,
// leaving the array as if only initialised.
TEST_F( MArrayTest, DestroyRunsDestructorsAndZeroesTypeToo ) {
    MArray a = Counteds( { 1, 2, 3 } );
    MArrayDestroy( &a );
    EXPECT_EQ( stats.destructors, 3 );
    EXPECT_EQ( a.nb_elements, 0 );
    EXPECT_EQ( a.nb_elements_max, 0 );
    EXPECT_EQ( a.elements, nullptr );
    EXPECT_EQ( a.element_size, 0 );
    EXPECT_EQ( a.class_methods.destructor, nullptr );
}

// --- Growth ------------------------------------------------------------------

TEST_F( MArrayTest, AppendOneAtATimeDoublesFromExactFirstSize ) {
    MArray a;
    MArrayCreate( &a, 4, nullptr );
    // The first growth takes exactly one slot, then capacity doubles when full: 1, 2, 4, 4, 8 over
    // five appends.
    const int32_t expected_capacity[] = { 1, 2, 4, 4, 8 };
    for ( int32_t i = 0; i < 5; i++ ) {
        ASSERT_EQ( MArrayAppendInt32( &a, i ), SUCCESS );
        EXPECT_EQ( a.nb_elements_max, expected_capacity[ i ] ) << "after append " << i;
    }
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 0, 1, 2, 3, 4 } ) );
    MArrayDestroy( &a );
}

// New capacity is the larger of double the old and what is needed: 3 + 1 gives max(6, 4) = 6, and
// 3 + 10 gives max(6, 13) = 13.
TEST_F( MArrayTest, GrowthTakesNeededWhenMoreThanDouble ) {
    struct Case {
        const char *name;
        int32_t start_count;
        int32_t add;
        int32_t expected_capacity;
    } cases[] = {
        { "empty array gets exactly what is asked", 0, 3, 3 },
        { "a small addition doubles", 3, 1, 6 },
        { "an addition beyond double takes what is needed", 3, 10, 13 },
        { "room already there keeps the capacity", 2, 0, 2 },
    };
    for ( const Case &c : cases ) {
        MArray a;
        MArrayCreate( &a, 4, nullptr );
        // Growing an empty array takes exactly the amount asked, so each case starts full at
        // start_count.
        if ( c.start_count > 0 ) {
            ASSERT_EQ( MArrayAppendManyEmpty( &a, c.start_count ), SUCCESS );
        }
        ASSERT_EQ( MArrayAppendManyEmpty( &a, c.add ), SUCCESS ) << c.name;
        EXPECT_EQ( a.nb_elements_max, c.expected_capacity ) << c.name;
        EXPECT_EQ( a.nb_elements, c.start_count + c.add ) << c.name;
        MArrayDestroy( &a );
    }
}

TEST_F( MArrayTest, AppendEmptyZeroFillsPlainBytes ) {
    MArray a;
    MArrayCreate( &a, 8, nullptr );
    ASSERT_EQ( MArrayAppendManyEmpty( &a, 4 ), SUCCESS );
    // Four plain elements of eight bytes are 32 bytes, all zero.
    for ( int32_t i = 0; i < 4 * 8; i++ ) {
        EXPECT_EQ( ( (uint8_t *)a.elements )[ i ], 0 ) << "byte " << i;
    }
    // Appending zero elements succeeds and changes nothing.
    EXPECT_EQ( MArrayAppendManyEmpty( &a, 0 ), SUCCESS );
    EXPECT_EQ( a.nb_elements, 4 );
    MArrayDestroy( &a );
}

TEST_F( MArrayTest, AppendEmptyRunsInitializerThenConstructorOnEach ) {
    MArray a;
    MArrayCreate( &a, sizeof( Counted ), &counted_methods );
    ASSERT_EQ( MArrayAppendManyEmpty( &a, 3 ), SUCCESS );
    // Each new element is initialised and then constructed, one call of each per element.
    EXPECT_EQ( stats.initializers, 3 );
    EXPECT_EQ( stats.constructors, 3 );
    for ( int32_t i = 0; i < 3; i++ ) {
        EXPECT_NE( MARRAY_AT( &a, Counted, i ).heap, nullptr );
    }
    MArrayDestroy( &a );
    EXPECT_EQ( stats.destructors, 3 );
}

// The second of three constructor calls fails; all three new slots are destroyed and the count
// goes back to 2, leaving the old elements as they were.
TEST_F( MArrayTest, FailingConstructorDestroysAllNewAndKeepsCount ) {
    MArray a = Counteds( { 1, 2 } );
    stats = CountedStats{};
    stats.fail_constructor_at = 2;
    EXPECT_NE( MArrayAppendManyEmpty( &a, 3 ), SUCCESS );
    EXPECT_EQ( a.nb_elements, 2 );
    EXPECT_EQ( stats.destructors, 3 ) << "every new element, constructed or only initialised, is destroyed";
    EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 1, 2 } ) );
    MArrayDestroy( &a );
}

TEST_F( MArrayTest, LimitRefusesAndKeepsContent ) {
    MArray a = Ints( { 7, 8, 9 } );
    int32_t capacity = a.nb_elements_max;
    // The limit check comes before allocation, so the allocation count must not move.
    int32_t before = AllocationCount();
    // 250,000,000 four-byte elements are the limit; three are in use.
    EXPECT_NE( MArrayInsertPrepare( &a, 250000000 - 2 ), SUCCESS );
    // The refusal is reported through the error text as well as the return code.
    EXPECT_TRUE( ErrorTextHas( "Reached internal limit for the array size." ) );
    EXPECT_EQ( AllocationCount(), before );
    EXPECT_EQ( a.nb_elements_max, capacity );
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 7, 8, 9 } ) );
    // An exact size past the limit is refused in the same way, and the content stays.
    EXPECT_NE( MArraySetSize( &a, 250000001 ), SUCCESS );
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 7, 8, 9 } ) );
    MArrayDestroy( &a );
}

// Each prepare reserves room for count + n without changing the count, which stays 0 here.
TEST_F( MArrayTest, DoublingIsCappedAtTheLimit ) {
    // 1,000,000,000 / 300,000,000 = 3 elements. Only capacity is reserved; the
    // storage is never touched, so this stays cheap.
    MArray a;
    MArrayCreate( &a, 300000000, nullptr );
    ASSERT_EQ( MArrayInsertPrepare( &a, 1 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 1 );
    ASSERT_EQ( MArrayInsertPrepare( &a, 2 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 2 );
    // With capacity 2 full, doubling would give 4, past the three-element limit, so growth stops
    // at the limit, 3.
    ASSERT_EQ( MArrayInsertPrepare( &a, 3 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 3 ) << "doubling to 4 would pass the limit";
    // Four elements of 300,000,000 bytes pass the limit, so this is refused and capacity stays 3.
    EXPECT_NE( MArrayInsertPrepare( &a, 4 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 3 );
    MArrayDestroy( &a );
}

// SetSize sets capacity exactly, both up and down; shrinking below the count destroys the elements
// past the new size.
TEST_F( MArrayTest, SetSizeIsExactAndShrinkDestroysSurplusInOrder ) {
    MArray a = Counteds( { 1, 2, 3, 4 } );
    stats = CountedStats{};
    ASSERT_EQ( MArraySetSize( &a, 10 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 10 );
    EXPECT_EQ( stats.destructors, 0 ) << "growing moves bytes, it runs no type operation";
    void *storage = a.elements;
    // Asking for the capacity the array already has keeps the same storage.
    ASSERT_EQ( MArraySetSize( &a, 10 ), SUCCESS );
    EXPECT_EQ( a.elements, storage ) << "same capacity reallocates nothing";
    ASSERT_EQ( MArraySetSize( &a, 2 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 2 );
    EXPECT_EQ( a.nb_elements, 2 );
    // Shrinking from four to two destroys elements 3 and 4.
    EXPECT_EQ( stats.destructors, 2 );
    EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 1, 2 } ) );
    // Size 0 frees the storage altogether.
    ASSERT_EQ( MArraySetSize( &a, 0 ), SUCCESS );
    EXPECT_EQ( a.elements, nullptr );
    EXPECT_EQ( a.nb_elements, 0 );
    MArrayDestroy( &a );
    // The two left at size 2 were destroyed when the storage was freed, four in all.
    EXPECT_EQ( stats.destructors, 4 );
}

// An array that is only initialised has element size 0; setting its size to 0 is accepted and
// allocates nothing.
TEST_F( MArrayTest, UncreatedArrayAcceptsOnlySizeZero ) {
    MArray a;
    MArrayInit( &a );
    EXPECT_EQ( MArraySetSize( &a, 0 ), SUCCESS );
    EXPECT_EQ( a.elements, nullptr );
}

// --- Appending copies --------------------------------------------------------

TEST_F( MArrayTest, AppendManyOfOwnElementsWhileGrowing ) {
    // Capacity 2 is full, so the append grows the storage while its source points into that same
    // storage; the old values must still be copied.
    MArray a = Ints( { 1, 2 } );
    ASSERT_EQ( a.nb_elements_max, 2 );
    ASSERT_EQ( MArrayAppendMany( &a, a.elements, 2 ), SUCCESS );
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 1, 2, 1, 2 } ) );
    MArrayDestroy( &a );

    MArray t = Counteds( { 1, 2 } );
    ASSERT_EQ( t.nb_elements_max, 2 );
    // The typed case copies through the copy operator, so the new elements get their own heap
    // ints.
    ASSERT_EQ( MArrayAppendMany( &t, &MARRAY_AT( &t, Counted, 0 ), 2 ), SUCCESS );
    EXPECT_EQ( CountedValues( &t ), ( std::vector<int32_t>{ 1, 2, 1, 2 } ) );
    EXPECT_NE( MARRAY_AT( &t, Counted, 0 ).heap, MARRAY_AT( &t, Counted, 2 ).heap ) << "copies are deep";
    MArrayDestroy( &t );
}

TEST_F( MArrayTest, AppendManyCopyFailureKeepsCount ) {
    MArray a = Counteds( { 1 } );
    // The source elements are built by hand before the counters are cleared, so their setup calls
    // are not counted.
    Counted source[ 3 ];
    for ( int i = 0; i < 3; i++ ) {
        CountedInit( &source[ i ] );
        CountedCreate( &source[ i ] );
        source[ i ].value = 5 + i;
        *source[ i ].heap = ( 5 + i ) * 10;
    }
    stats = CountedStats{};
    // Three new slots are initialised, the first copy succeeds and the second fails; all three
    // slots are destroyed and the count stays 1.
    stats.fail_copy_at = 2;
    EXPECT_NE( MArrayAppendMany( &a, source, 3 ), SUCCESS );
    EXPECT_EQ( a.nb_elements, 1 );
    EXPECT_EQ( stats.destructors, 3 );
    EXPECT_EQ( stats.initializers, 3 );
    stats.fail_copy_at = 0;
    // With no failure set, the same append succeeds, showing the failed one left the array usable.
    ASSERT_EQ( MArrayAppendMany( &a, source, 3 ), SUCCESS );
    EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 1, 5, 6, 7 } ) );
    for ( int i = 0; i < 3; i++ ) {
        CountedDestroy( &source[ i ] );
    }
    MArrayDestroy( &a );
}

TEST_F( MArrayTest, AppendUint32AndInt32StoreTheValue ) {
    MArray a;
    MArrayCreate( &a, 4, nullptr );
    ASSERT_EQ( MArrayAppendUint32( &a, 0xFFFFFFFFu ), SUCCESS );
    ASSERT_EQ( MArrayAppendInt32( &a, -5 ), SUCCESS );
    EXPECT_EQ( MARRAY_AT( &a, uint32_t, 0 ), 0xFFFFFFFFu );
    EXPECT_EQ( MARRAY_AT( &a, int32_t, 1 ), -5 );
    MArrayDestroy( &a );
}

// The refusal at the two-byte limit is checked by faking the counts rather than filling
// 500,000,000 slots.
TEST_F( MArrayTest, AppendUint16StoresTheValueUpToItsLimit ) {
    MArray a;
    MArrayCreate( &a, 2, nullptr );
    ASSERT_EQ( MArrayAppendUint16( &a, 0xFFFFu ), SUCCESS );
    ASSERT_EQ( MArrayAppendUint16( &a, 7 ), SUCCESS );
    EXPECT_EQ( a.nb_elements, 2 );
    EXPECT_EQ( MARRAY_AT( &a, uint16_t, 0 ), 0xFFFFu );
    EXPECT_EQ( MARRAY_AT( &a, uint16_t, 1 ), 7u );
    // 500,000,000 two-byte elements are the limit. The counts claim it is
    // reached; the refusal comes before any storage is touched.
    const int32_t count = a.nb_elements, capacity = a.nb_elements_max;
    a.nb_elements = a.nb_elements_max = 500000000;
    EXPECT_NE( MArrayAppendUint16( &a, 1 ), SUCCESS );
    EXPECT_EQ( a.nb_elements, 500000000 );
    EXPECT_EQ( a.nb_elements_max, 500000000 ) << "no growth attempted";
    // The real counts are put back so destruction works on the storage that actually exists.
    a.nb_elements = count;
    a.nb_elements_max = capacity;
    MArrayDestroy( &a );
}

// --- Insert ------------------------------------------------------------------

TEST_F( MArrayTest, InsertPlainTable ) {
    struct Case {
        const char *name;
        std::vector<int32_t> start;
        int32_t position;
        int32_t source_index;  // -1: the value 99 from outside the array
        std::vector<int32_t> expected;
    } cases[] = {
        { "position equal to count appends", { 1, 2, 3 }, 3, -1, { 1, 2, 3, 99 } },
        { "position 0 prepends", { 1, 2, 3 }, 0, -1, { 99, 1, 2, 3 } },
        { "own element 3 inserted at 1 is copied as it was", { 10, 11, 12, 13 }, 1, 3, { 10, 13, 11, 12, 13 } },
        { "own element before the slot", { 10, 11, 12, 13 }, 3, 0, { 10, 11, 12, 10, 13 } },
        { "own element at the slot itself", { 10, 11, 12 }, 1, 1, { 10, 11, 11, 12 } },
        { "into an empty array", {}, 0, -1, { 99 } },
    };
    for ( const Case &c : cases ) {
        MArray a = Ints( c.start );
        // Full capacity, so the insertion must grow while following its source.
        ASSERT_EQ( MArraySetSize( &a, a.nb_elements ), SUCCESS );
        int32_t outside = 99;
        // The pointer is taken after SetSize, so it points into the current storage that the
        // insertion will grow.
        const void *source = c.source_index < 0 ? (const void *)&outside : &MARRAY_AT( &a, int32_t, c.source_index );
        ASSERT_EQ( MArrayInsert( &a, c.position, source ), SUCCESS ) << c.name;
        EXPECT_EQ( IntsOf( &a ), c.expected ) << c.name;
        MArrayDestroy( &a );
    }
}

// The typed form follows its own source the same way and gives the copy its own heap int.
TEST_F( MArrayTest, InsertTypedCopiesDeepAndFollowsOwnSource ) {
    MArray a = Counteds( { 10, 11, 12, 13 } );
    ASSERT_EQ( MArraySetSize( &a, 4 ), SUCCESS );
    ASSERT_EQ( MArrayInsert( &a, 1, &MARRAY_AT( &a, Counted, 3 ) ), SUCCESS );
    EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 10, 13, 11, 12, 13 } ) );
    EXPECT_NE( MARRAY_AT( &a, Counted, 1 ).heap, MARRAY_AT( &a, Counted, 4 ).heap );
    MArrayDestroy( &a );
}

// Without a source the new element is initialised and constructed instead of copied, so its value
// is the initializer's 0; the old element 2 shifts to index 2.
TEST_F( MArrayTest, InsertTypedWithoutSourceConstructs ) {
    MArray a = Counteds( { 1, 2 } );
    stats = CountedStats{};
    ASSERT_EQ( MArrayInsert( &a, 1, nullptr ), SUCCESS );
    EXPECT_EQ( stats.initializers, 1 );
    EXPECT_EQ( stats.constructors, 1 );
    EXPECT_EQ( MARRAY_AT( &a, Counted, 1 ).value, 0 );
    EXPECT_NE( MARRAY_AT( &a, Counted, 1 ).heap, nullptr );
    EXPECT_EQ( MARRAY_AT( &a, Counted, 2 ).value, 2 );
    MArrayDestroy( &a );
}

// A typed insert with a source constructs the new slot and then copies into it, so a failure at
// either step destroys that one slot and shifts the rest back.
TEST_F( MArrayTest, InsertFailureRestoresArray ) {
    struct Case {
        const char *name;
        int fail_constructor_at;
        int fail_copy_at;
    } cases[] = {
        { "constructor fails", 1, 0 },
        { "copy operator fails", 0, 1 },
    };
    for ( const Case &c : cases ) {
        MArray a = Counteds( { 1, 2, 3 } );
        Counted outside;
        CountedInit( &outside );
        CountedCreate( &outside );
        outside.value = 4;
        *outside.heap = 40;
        stats = CountedStats{};
        stats.fail_constructor_at = c.fail_constructor_at;
        stats.fail_copy_at = c.fail_copy_at;
        EXPECT_NE( MArrayInsert( &a, 1, &outside ), SUCCESS ) << c.name;
        EXPECT_EQ( stats.destructors, 1 ) << c.name;
        EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 1, 2, 3 } ) ) << c.name;
        CountedDestroy( &outside );
        MArrayDestroy( &a );
    }
}

// --- Sorted insert -----------------------------------------------------------

// A sorted-list element as the server's entity lists lay it out: a 16-byte
// reference, then the keys.
struct sorted_entry_t {
    // Only entity[0] is used, holding each entry's test id.
    uint32_t entity[ 4 ];
    // The int32 keys, one per sort in order.
    MArray keys;
};
// The sorted functions read the keys at MARRAY_SORTED_KEYS_OFFSET, so the test layout must put
// them exactly there.
static_assert( offsetof( sorted_entry_t, keys ) == MARRAY_SORTED_KEYS_OFFSET, "keys after the reference" );

void TmpEntityInit( sorted_entry_t *e ) {
    memset( e->entity, 0, sizeof( e->entity ) );
    MArrayInit( &e->keys );
}

int32_t TmpEntityCreate( sorted_entry_t *e ) {
    return MArrayCreate( &e->keys, 4, nullptr );
}

void TmpEntityDestroy( sorted_entry_t *e ) {
    MArrayDestroy( &e->keys );
}

// Copies the reference and deep-copies the keys, so list entries never share a keys array with the
// record they came from.
int32_t TmpEntityCopy( sorted_entry_t *target, const sorted_entry_t *source ) {
    memcpy( target->entity, source->entity, sizeof( target->entity ) );
    return MArrayCopy( &target->keys, &source->keys );
}

// Only lifecycle and copy are given; serializer, deserializer, dumper, comparator and memory size
// stay null.
const ClassMethods tmp_entity_methods = {
    CLASS_METHOD( initializer, TmpEntityInit ),
    CLASS_METHOD( constructor, TmpEntityCreate ),
    CLASS_METHOD( destructor, TmpEntityDestroy ),
    nullptr,
    nullptr,
    CLASS_METHOD( copy_operator, TmpEntityCopy ),
    nullptr,
    nullptr,
    nullptr,
};

// Owns a record for one scope; the list keeps its own copy of it, and this record is destroyed on
// scope exit.
struct TmpEntity {
    sorted_entry_t record;
    explicit TmpEntity( uint32_t id, std::vector<int32_t> keys ) {
        TmpEntityInit( &record );
        TmpEntityCreate( &record );
        record.entity[ 0 ] = id;
        for ( int32_t k : keys ) {
            MArrayAppendInt32( &record.keys, k );
        }
    }
    ~TmpEntity() { TmpEntityDestroy( &record ); }
};

// Each sort gets direction d with its first field 0; 0 sorts ascending and 1 descending in the
// cases.
MArray Sorts( std::vector<uint8_t> directions ) {
    MArray s;
    MArrayCreate( &s, sizeof( sort_t ), nullptr );
    for ( uint8_t d : directions ) {
        sort_t sort = { 0, d };
        MArrayAppend( &s, &sort );
    }
    return s;
}

std::vector<uint32_t> IdsOf( const MArray *list ) {
    std::vector<uint32_t> out;
    for ( int32_t i = 0; i < list->nb_elements; i++ ) {
        out.push_back( MARRAY_AT( list, sorted_entry_t, i ).entity[ 0 ] );
    }
    return out;
}

// Keys are compared in sort order, the next key only breaking a tie; an entry equal on every key
// goes after those already listed, so arrival order is kept.
TEST_F( MArrayTest, InsertSortedTable ) {
    struct Entry {
        uint32_t id;
        std::vector<int32_t> keys;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> directions;
        std::vector<Entry> listed;
        Entry source;
        std::vector<uint32_t> expected_ids;
    } cases[] = {
        { "ascending: equal key goes after the existing one", { 0 }, { { 1, { 1 } }, { 2, { 5 } }, { 3, { 9 } } },
          { 9, { 5 } }, { 1, 2, 9, 3 } },
        { "ascending: smallest goes first", { 0 }, { { 1, { 1 } }, { 2, { 5 } } }, { 9, { 0 } }, { 9, 1, 2 } },
        { "ascending: largest goes last", { 0 }, { { 1, { 1 } }, { 2, { 5 } } }, { 9, { 6 } }, { 1, 2, 9 } },
        { "descending: larger goes first", { 1 }, { { 1, { 9 } }, { 2, { 5 } }, { 3, { 1 } } }, { 9, { 6 } },
          { 1, 9, 2, 3 } },
        { "descending: equal keeps arrival order", { 1 }, { { 1, { 9 } }, { 2, { 5 } } }, { 9, { 5 } },
          { 1, 2, 9 } },
        { "second key breaks a tie of the first", { 0, 1 }, { { 1, { 3, 7 } }, { 2, { 3, 1 } }, { 3, { 4, 0 } } },
          { 9, { 3, 5 } }, { 1, 9, 2, 3 } },
        { "all keys equal is passed", { 0, 0 }, { { 1, { 3, 1 } }, { 2, { 3, 1 } } }, { 9, { 3, 1 } },
          { 1, 2, 9 } },
        { "no sorts appends", {}, { { 1, { 9 } }, { 2, { 1 } } }, { 9, { 0 } }, { 1, 2, 9 } },
        { "empty list takes the source", { 0 }, {}, { 9, { 5 } }, { 9 } },
        { "keys far apart do not wrap", { 0 }, { { 1, { INT32_MIN } }, { 2, { INT32_MAX } } }, { 9, { 1 } },
          { 1, 9, 2 } },
        { "extreme source key does not wrap", { 0 }, { { 1, { -5 } }, { 2, { 1 } } }, { 9, { INT32_MAX } },
          { 1, 2, 9 } },
    };
    for ( const Case &c : cases ) {
        MArray list;
        MArrayCreate( &list, sizeof( sorted_entry_t ), &tmp_entity_methods );
        for ( const Entry &e : c.listed ) {
            TmpEntity t( e.id, e.keys );
            ASSERT_EQ( MArrayAppend( &list, &t.record ), SUCCESS );
        }
        MArray sorts = Sorts( c.directions );
        TmpEntity source( c.source.id, c.source.keys );
        // The expected place is where the source's id 9 appears in the expected order.
        const int32_t expected_position =
            (int32_t)( std::find( c.expected_ids.begin(), c.expected_ids.end(), 9u ) - c.expected_ids.begin() );
        // MArraySortedPosition finds the slot without changing the list, so it must agree with the
        // insert.
        const int32_t position = MArraySortedPosition( &list, &source.record, &sorts );
        EXPECT_EQ( expected_position, position ) << c.name << ": the place, without inserting";
        if ( list.nb_elements > 0 ) {
            // Every listed case is sorted: beating the last is having a place before the end.
            EXPECT_EQ( position < list.nb_elements,
                       MArraySortedBefore( &source.record, MArrayGetLast( &list ), &sorts ) )
                << c.name << ": against the last entry";
        }
        // The insert copies the source with the type's copy operator and puts it at that same
        // place.
        ASSERT_EQ( MArrayInsertSorted( &list, &source.record, &sorts ), SUCCESS ) << c.name;
        EXPECT_EQ( IdsOf( &list ), c.expected_ids ) << c.name;
        MArrayDestroy( &sorts );
        MArrayDestroy( &list );
    }
}

// With no sorts at all each entry is appended, so arrival order is kept even though key 0 is below
// 5.
TEST_F( MArrayTest, InsertSortedWithNullSortsAppends ) {
    MArray list;
    MArrayCreate( &list, sizeof( sorted_entry_t ), &tmp_entity_methods );
    TmpEntity a( 1, { 5 } ), b( 2, { 0 } );
    ASSERT_EQ( MArrayInsertSorted( &list, &a.record, nullptr ), SUCCESS );
    ASSERT_EQ( MArrayInsertSorted( &list, &b.record, nullptr ), SUCCESS );
    EXPECT_EQ( IdsOf( &list ), ( std::vector<uint32_t>{ 1, 2 } ) );
    EXPECT_NE( MARRAY_AT( &list, sorted_entry_t, 0 ).keys.elements, a.record.keys.elements )
        << "entries are copied with the type's copy operator";
    MArrayDestroy( &list );
}

// --- Replace, merge, copy ----------------------------------------------------

TEST_F( MArrayTest, ReplaceManyPlainAndTyped ) {
    // Plain replace overwrites elements in place: two values written from index 1.
    MArray a = Ints( { 1, 2, 3, 4 } );
    int32_t src[] = { 8, 9 };
    ASSERT_EQ( MArrayReplaceMany( &a, 1, src, 2 ), SUCCESS );
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 1, 8, 9, 4 } ) );
    // Zero elements at index 4, equal to the count, is accepted and writes nothing.
    ASSERT_EQ( MArrayReplaceMany( &a, 4, src, 0 ), SUCCESS );
    MArrayDestroy( &a );

    MArray t = Counteds( { 1, 2, 3 } );
    MArray s = Counteds( { 7 } );
    stats = CountedStats{};
    // The typed replace copies into the existing element: one copy call, no construction.
    ASSERT_EQ( MArrayReplaceMany( &t, 2, s.elements, 1 ), SUCCESS );
    EXPECT_EQ( stats.copies, 1 );
    EXPECT_EQ( CountedValues( &t ), ( std::vector<int32_t>{ 1, 2, 7 } ) );
    MArrayDestroy( &t );
    MArrayDestroy( &s );
}

// MergePartial appends count elements starting at origin in the source; zero or a negative count
// appends nothing, for plain and typed arrays alike.
TEST_F( MArrayTest, MergePartialTable ) {
    struct Case {
        const char *name;
        int32_t origin;
        int32_t count;
        std::vector<int32_t> expected;
    } cases[] = {
        { "count 0 appends nothing", 1, 0, { 100 } },
        { "negative count appends nothing", 1, -3, { 100 } },
        { "middle range", 1, 2, { 100, 2, 3 } },
        { "whole source", 0, 4, { 100, 1, 2, 3, 4 } },
    };
    for ( const Case &c : cases ) {
        MArray target = Ints( { 100 } );
        MArray source = Ints( { 1, 2, 3, 4 } );
        ASSERT_EQ( MArrayMergePartial( &target, &source, c.origin, c.count ), SUCCESS ) << c.name;
        EXPECT_EQ( IntsOf( &target ), c.expected ) << c.name;
        MArrayDestroy( &target );
        MArrayDestroy( &source );

        MArray typed_target = Counteds( { 100 } );
        MArray typed_source = Counteds( { 1, 2, 3, 4 } );
        ASSERT_EQ( MArrayMergePartial( &typed_target, &typed_source, c.origin, c.count ), SUCCESS ) << c.name;
        EXPECT_EQ( CountedValues( &typed_target ), c.expected ) << c.name << " (typed)";
        MArrayDestroy( &typed_target );
        MArrayDestroy( &typed_source );
    }
}

// The target is also the source and has no spare room, so growing moves the storage being read
// from; elements 1 and 2 must still arrive as 2 and 3.
TEST_F( MArrayTest, MergePartialIntoItselfWhileGrowing ) {
    MArray a = Counteds( { 1, 2, 3 } );
    ASSERT_EQ( MArraySetSize( &a, 3 ), SUCCESS );
    ASSERT_EQ( MArrayMergePartial( &a, &a, 1, 2 ), SUCCESS );
    EXPECT_EQ( CountedValues( &a ), ( std::vector<int32_t>{ 1, 2, 3, 2, 3 } ) );
    MArrayDestroy( &a );
}

// The second copy fails, but the first merged element stays: merge does not undo what it already
// appended.
TEST_F( MArrayTest, MergePartialFailureKeepsWhatWasAppended ) {
    MArray target = Counteds( {} );
    MArray source = Counteds( { 1, 2, 3 } );
    stats = CountedStats{};
    stats.fail_copy_at = 2;
    EXPECT_NE( MArrayMergePartial( &target, &source, 0, 3 ), SUCCESS );
    EXPECT_EQ( CountedValues( &target ), ( std::vector<int32_t>{ 1 } ) );
    MArrayDestroy( &target );
    MArrayDestroy( &source );
}

TEST_F( MArrayTest, CopyReplacesContentAndKeepsCapacity ) {
    // Five appended elements leave capacity 8, which the copy must keep.
    MArray target = Counteds( { 5, 6, 7, 8, 9 } );
    int32_t capacity = target.nb_elements_max;
    MArray source = Counteds( { 1, 2 } );
    stats = CountedStats{};
    ASSERT_EQ( MArrayCopy( &target, &source ), SUCCESS );
    // Copying first destroys all five old elements, then copies the two source elements in.
    EXPECT_EQ( stats.destructors, 5 );
    EXPECT_EQ( target.nb_elements_max, capacity );
    EXPECT_EQ( CountedValues( &target ), ( std::vector<int32_t>{ 1, 2 } ) );
    EXPECT_TRUE( MArrayIsEqual( &target, &source ) );

    // Copying an array onto itself leaves it unchanged.
    ASSERT_EQ( MArrayCopy( &target, &target ), SUCCESS );
    EXPECT_EQ( CountedValues( &target ), ( std::vector<int32_t>{ 1, 2 } ) ) << "copying onto itself is a no-op";

    // A NULL source empties the target but keeps its storage.
    ASSERT_EQ( MArrayCopy( &target, nullptr ), SUCCESS );
    EXPECT_EQ( target.nb_elements, 0 );
    EXPECT_EQ( target.nb_elements_max, capacity );
    MArrayDestroy( &target );
    MArrayDestroy( &source );
}

// A target that is only initialised takes the source's element size and copies its values.
TEST_F( MArrayTest, CopyIntoOnlyInitialisedArrayTakesSourceType ) {
    MArray source = Ints( { 3, 4 } );
    MArray target;
    MArrayInit( &target );
    ASSERT_EQ( MArrayCopy( &target, &source ), SUCCESS );
    EXPECT_EQ( target.element_size, 4 );
    EXPECT_EQ( IntsOf( &target ), ( std::vector<int32_t>{ 3, 4 } ) );
    MArrayDestroy( &target );
    MArrayDestroy( &source );
}

// --- Queries -----------------------------------------------------------------

TEST_F( MArrayTest, EmptyKeepsCapacityAndDestroysInOrder ) {
    // Emptying destroys every element but keeps the capacity, so refilling needs no allocation.
    MArray a = Counteds( { 1, 2, 3 } );
    int32_t capacity = a.nb_elements_max;
    stats = CountedStats{};
    MArrayEmpty( &a );
    EXPECT_EQ( stats.destructors, 3 );
    EXPECT_EQ( a.nb_elements, 0 );
    EXPECT_EQ( a.nb_elements_max, capacity );
    EXPECT_TRUE( MArrayIsEmpty( &a ) );
    MArrayDestroy( &a );
}

TEST_F( MArrayTest, NullTolerantQueries ) {
    // NULL counts as an empty array of size 0 with no last element.
    EXPECT_TRUE( MArrayIsEmpty( nullptr ) );
    EXPECT_EQ( MArraySize( nullptr ), 0 );
    EXPECT_EQ( MArrayGetLast( nullptr ), nullptr );
    MArray a = Ints( {} );
    // An empty array also has no last element.
    EXPECT_EQ( MArrayGetLast( &a ), nullptr );
    MArrayAppendInt32( &a, 4 );
    MArrayAppendInt32( &a, 6 );
    EXPECT_FALSE( MArrayIsEmpty( &a ) );
    EXPECT_EQ( MArraySize( &a ), 2 );
    EXPECT_EQ( *(int32_t *)MArrayGetLast( &a ), 6 );
    MArrayDestroy( &a );
}

// Arrays are equal when both are NULL or when counts match and every element matches, by
// comparator when the type has one, otherwise by bytes.
TEST_F( MArrayTest, IsEqualTable ) {
    MArray a = Ints( { 1, 2, 3 } );
    MArray same = Ints( { 1, 2, 3 } );
    MArray different = Ints( { 1, 2, 4 } );
    MArray shorter = Ints( { 1, 2 } );
    MArray empty1 = Ints( {} );
    MArray empty2 = Ints( {} );
    MArray t1 = Counteds( { 1, 2 } );
    MArray t2 = Counteds( { 1, 2 } );
    MArray t3 = Counteds( { 1, 3 } );
    // The typed elements own different heap pointers: only the comparator sees them as equal.
    struct Case {
        const char *name;
        const MArray *a;
        const MArray *b;
        bool expected;
    } cases[] = {
        { "an array equals itself", &a, &a, true },
        { "both NULL are equal", nullptr, nullptr, true },
        { "one NULL is unequal", &a, nullptr, false },
        { "NULL first is unequal", nullptr, &a, false },
        { "same plain bytes", &a, &same, true },
        { "one differing byte", &a, &different, false },
        { "different counts", &a, &shorter, false },
        { "two empty arrays", &empty1, &empty2, true },
        { "comparator decides, not the bytes", &t1, &t2, true },
        { "comparator finds a difference", &t1, &t3, false },
    };
    for ( const Case &c : cases ) {
        EXPECT_EQ( MArrayIsEqual( c.a, c.b ), c.expected ) << c.name;
    }
    for ( MArray *x : { &a, &same, &different, &shorter, &empty1, &empty2, &t1, &t2, &t3 } ) {
        MArrayDestroy( x );
    }
}

// --- Removal and reposition --------------------------------------------------

TEST_F( MArrayTest, RemoveRangeTable ) {
    // The range i0 to i1 is inclusive: i1 - i0 + 1 elements are destroyed, the tail shifts down in
    // order, and capacity is kept.
    struct Case {
        const char *name;
        int32_t i0, i1;
        std::vector<int32_t> expected;
    } cases[] = {
        { "first element", 0, 0, { 2, 3, 4, 5 } },
        { "middle range keeps order", 1, 3, { 1, 5 } },
        { "tail", 3, 4, { 1, 2, 3 } },
        { "everything", 0, 4, {} },
    };
    for ( const Case &c : cases ) {
        MArray a = Counteds( { 1, 2, 3, 4, 5 } );
        int32_t capacity = a.nb_elements_max;
        stats = CountedStats{};
        MArrayRemoveRange( &a, c.i0, c.i1 );
        EXPECT_EQ( stats.destructors, c.i1 - c.i0 + 1 ) << c.name;
        EXPECT_EQ( CountedValues( &a ), c.expected ) << c.name;
        EXPECT_EQ( a.nb_elements_max, capacity ) << c.name;
        MArrayDestroy( &a );
    }
}

// Truncate drops every element from index from onward; from at or past the count drops nothing.
TEST_F( MArrayTest, TruncateTable ) {
    struct Case {
        const char *name;
        int32_t from;
        std::vector<int32_t> expected;
    } cases[] = {
        { "from inside cuts the tail", 2, { 1, 2 } },
        { "from 0 empties", 0, {} },
        { "from the count changes nothing", 4, { 1, 2, 3, 4 } },
        { "from past the count changes nothing", 9, { 1, 2, 3, 4 } },
    };
    for ( const Case &c : cases ) {
        MArray a = Ints( { 1, 2, 3, 4 } );
        MArrayTruncate( &a, c.from );
        EXPECT_EQ( IntsOf( &a ), c.expected ) << c.name;
        MArrayDestroy( &a );
    }
}

// The removed element is destroyed and the last element moves into its slot, so order is not kept
// but nothing else shifts.
TEST_F( MArrayTest, RemoveOptimizedTable ) {
    struct Case {
        const char *name;
        int32_t index;
        std::vector<int32_t> expected;
    } cases[] = {
        { "first takes the last", 0, { 3, 2 } },
        { "last just drops", 2, { 1, 2 } },
        { "middle takes the last", 1, { 1, 3 } },
    };
    for ( const Case &c : cases ) {
        MArray a = Counteds( { 1, 2, 3 } );
        stats = CountedStats{};
        MArrayRemoveOptimized( &a, c.index );
        EXPECT_EQ( stats.destructors, 1 ) << c.name;
        EXPECT_EQ( CountedValues( &a ), c.expected ) << c.name;
        MArrayDestroy( &a );
    }
}

// to counts positions before the removal: moving forward lands just before the element that was at
// to, moving backward lands at to.
TEST_F( MArrayTest, RepositionTable ) {
    // W X Y Z as 1 2 3 4
    struct Case {
        const char *name;
        int32_t from, to;
        std::vector<int32_t> expected;
    } cases[] = {
        { "forward lands before the element at to", 0, 3, { 2, 3, 1, 4 } },
        { "backward lands at to", 3, 0, { 4, 1, 2, 3 } },
        { "to equal from + 1 changes nothing", 1, 2, { 1, 2, 3, 4 } },
        { "to equal from changes nothing", 2, 2, { 1, 2, 3, 4 } },
        { "to equal count moves to the end", 0, 4, { 2, 3, 4, 1 } },
        { "backward by one", 2, 1, { 1, 3, 2, 4 } },
    };
    for ( const Case &c : cases ) {
        MArray a = Counteds( { 1, 2, 3, 4 } );
        ASSERT_EQ( a.nb_elements_max, 4 );
        stats = CountedStats{};
        ASSERT_EQ( MArrayReposition( &a, c.from, c.to ), SUCCESS ) << c.name;
        EXPECT_EQ( CountedValues( &a ), c.expected ) << c.name;
        EXPECT_EQ( a.nb_elements, 4 ) << c.name;
        // Elements move as raw bytes, with no call to any type operation.
        EXPECT_EQ( stats.constructors + stats.destructors + stats.copies + stats.initializers, 0 )
            << c.name << ": elements move as bytes";
        MArrayDestroy( &a );
    }
}

// A move that changes the order uses a spare slot after the last element, so a full array of four
// grows to 8; a move that changes nothing does not grow.
TEST_F( MArrayTest, RepositionGrowsOnlyWhenItMoves ) {
    MArray a = Ints( { 1, 2, 3, 4 } );
    ASSERT_EQ( a.nb_elements_max, 4 );
    ASSERT_EQ( MArrayReposition( &a, 1, 2 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 4 );
    ASSERT_EQ( MArrayReposition( &a, 0, 2 ), SUCCESS );
    EXPECT_EQ( a.nb_elements_max, 8 ) << "the spare slot after the last element may grow the capacity";
    EXPECT_EQ( IntsOf( &a ), ( std::vector<int32_t>{ 2, 1, 3, 4 } ) );
    MArrayDestroy( &a );
}

// --- MemoryMove --------------------------------------------------------------

TEST_F( MArrayTest, MemoryMoveTable ) {
    struct Case {
        const char *name;
        int32_t destination, source, count;
    } cases[] = {
        { "nothing for count 0", 0, 4, 0 },
        { "nothing for a negative count", 0, 4, -3 },
        { "short overlapping move down", 0, 3, 10 },
        { "long overlapping move down", 2, 5, 40 },
        { "long disjoint copy", 0, 50, 20 },
        { "short move up is not smeared", 3, 0, 8 },
        { "long move up is not smeared", 5, 2, 40 },
    };
    for ( const Case &c : cases ) {
        uint8_t buffer[ 80 ], expected[ 80 ];
        for ( int i = 0; i < 80; i++ ) {
            buffer[ i ] = expected[ i ] = (uint8_t)i;
        }
        // memmove only gets positive counts, since a negative count would convert to a huge size.
        if ( c.count > 0 ) {
            memmove( expected + c.destination, expected + c.source, (size_t)c.count );
        }
        MemoryMove( buffer + c.destination, buffer + c.source, c.count );
        EXPECT_EQ( 0, memcmp( buffer, expected, 80 ) ) << c.name;
    }
}

// --- Serialization -----------------------------------------------------------

TEST_F( MArrayTest, SerializedBytesTable ) {
    // The header is the count and the element size, each a little-endian int32, then the raw
    // element bytes; -2 is FE FF FF FF.
    struct Case {
        const char *name;
        std::vector<int32_t> values;
        std::vector<uint8_t> expected;
    } cases[] = {
        { "empty array of 4-byte elements", {}, { 0, 0, 0, 0, 4, 0, 0, 0 } },
        { "little-endian count, size and raw elements",
          { 1, -2 },
          { 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF } },
    };
    for ( const Case &c : cases ) {
        MArray a = Ints( c.values );
        MArray bytes = Bytes();
        ASSERT_EQ( MArraySerialize( &a, &bytes ), SUCCESS ) << c.name;
        EXPECT_EQ( BytesVec( &bytes ), c.expected ) << c.name;
        MArrayDestroy( &a );
        MArrayDestroy( &bytes );
    }
}

// Serialization appends after the existing 0xAA; typed elements go through their serializer, 8
// bytes each.
TEST_F( MArrayTest, SerializeTypedUsesSlotAndAppends ) {
    MArray a = Counteds( { 1, 2 } );
    MArray bytes = BytesOf( { 0xAA } );
    ASSERT_EQ( MArraySerialize( &a, &bytes ), SUCCESS );
    std::vector<uint8_t> expected = { 0xAA, 2, 0, 0, 0, (uint8_t)sizeof( Counted ), 0, 0, 0,
                                      1,    0, 0, 0, 10, 0, 0, 0,  2, 0, 0, 0, 20, 0, 0, 0 };
    EXPECT_EQ( BytesVec( &bytes ), expected );
    MArrayDestroy( &a );
    MArrayDestroy( &bytes );
}

TEST_F( MArrayTest, SaveHeaderWritesGivenCount ) {
    MArray a = Ints( { 1 } );
    MArray bytes = Bytes();
    // The header takes the count given, not the array's: 300 is 0x012C, written 2C 01 00 00.
    ASSERT_EQ( MArraySaveHeader( &a, 300, &bytes ), SUCCESS );
    EXPECT_EQ( BytesVec( &bytes ), ( std::vector<uint8_t>{ 0x2C, 1, 0, 0, 4, 0, 0, 0 } ) );
    MArrayDestroy( &a );
    MArrayDestroy( &bytes );
}

TEST_F( MArrayTest, RoundTripPlainAndTyped ) {
    MArray a = Ints( { 5, -1, 1 << 30 } );
    MArray t = Counteds( { 3, 4, 5 } );
    MArray bytes = Bytes();
    ASSERT_EQ( MArraySerialize( &a, &bytes ), SUCCESS );
    ASSERT_EQ( MArraySerialize( &t, &bytes ), SUCCESS );

    // Reading three values into six sets count and capacity to exactly 3.
    MArray a2 = Ints( { 9, 9, 9, 9, 9, 9 } );  // more elements than will be read
    MArray t2 = Counteds( { 7 } );              // fewer
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( MArrayDeserialize( &a2, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( a2.nb_elements_max, 3 ) << "the capacity is set to exactly the count read";
    stats = CountedStats{};
    // Reading three into one element constructs only the two that are missing.
    ASSERT_EQ( MArrayDeserialize( &t2, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( stats.constructors, 2 ) << "only the missing elements are constructed";
    // Both arrays were read back to back, so the cursor ends exactly at the end of the buffer.
    EXPECT_EQ( cursor, bytes.nb_elements );
    EXPECT_TRUE( MArrayIsEqual( &a, &a2 ) );
    EXPECT_TRUE( MArrayIsEqual( &t, &t2 ) );
    for ( MArray *x : { &a, &t, &bytes, &a2, &t2 } ) {
        MArrayDestroy( x );
    }
}

// Reading one element into three destroys the two surplus elements.
TEST_F( MArrayTest, DeserializeShrinkDestroysSurplus ) {
    MArray source = Counteds( { 1 } );
    MArray bytes = Bytes();
    ASSERT_EQ( MArraySerialize( &source, &bytes ), SUCCESS );
    MArray target = Counteds( { 4, 5, 6 } );
    stats = CountedStats{};
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( MArrayDeserialize( &target, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( stats.destructors, 2 );
    EXPECT_EQ( CountedValues( &target ), ( std::vector<int32_t>{ 1 } ) );
    for ( MArray *x : { &source, &bytes, &target } ) {
        MArrayDestroy( x );
    }
}

TEST_F( MArrayTest, DeserializeEveryTruncationClearsValid ) {
    MArray plain = Ints( { 1, 2, 3 } );
    MArray typed = Counteds( { 1, 2, 3 } );
    for ( MArray *source : { &plain, &typed } ) {
        MArray full = Bytes();
        ASSERT_EQ( MArraySerialize( source, &full ), SUCCESS );
        // Every shorter prefix of a valid buffer, from 0 bytes up to one byte short, must clear
        // valid.
        for ( int32_t length = 0; length < full.nb_elements; length++ ) {
            MArray cut = Bytes();
            if ( length > 0 ) {
                ASSERT_EQ( MArrayAppendMany( &cut, full.elements, length ), SUCCESS );
            }
            MArray target;
            // Each target is built with the source's element size and table, so only the missing
            // bytes make it fail.
            MArrayCreate( &target, source->element_size, source == &typed ? &counted_methods : nullptr );
            int32_t cursor = 0;
            bool valid = true;
            EXPECT_EQ( MArrayDeserialize( &target, &cut, &cursor, &valid ), SUCCESS );
            EXPECT_FALSE( valid ) << "input cut to " << length << " of " << full.nb_elements << " bytes";
            MArrayDestroy( &target );
            MArrayDestroy( &cut );
        }
        MArrayDestroy( &full );
    }
    MArrayDestroy( &plain );
    MArrayDestroy( &typed );
}

// Each bad header or cursor clears valid before anything is allocated, so the target keeps
// capacity 0.
TEST_F( MArrayTest, DeserializeRefusesClaimsWithoutAllocating ) {
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        int32_t start_cursor;
    } cases[] = {
        { "count above the limit for 4-byte elements", { 0x41, 0x78, 0xE6, 0x0E, 4, 0, 0, 0 }, 0 },  // 250,000,001
        { "negative count", { 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0 }, 0 },
        { "count larger than the bytes left", { 0x00, 0x10, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4 }, 0 },
        { "element size differs", { 1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 }, 0 },
        { "cursor past the end", { 0, 0, 0, 0, 4, 0, 0, 0 }, 9 },
        { "negative cursor", { 0, 0, 0, 0, 4, 0, 0, 0 }, -4 },
    };
    for ( const Case &c : cases ) {
        MArray bytes = BytesOf( c.input );
        MArray target;
        MArrayCreate( &target, 4, nullptr );
        int32_t cursor = c.start_cursor;
        bool valid = false;
        // The allocation count taken just before the call must be unchanged after it.
        int32_t before = AllocationCount();
        EXPECT_EQ( MArrayDeserialize( &target, &bytes, &cursor, &valid ), SUCCESS ) << c.name;
        EXPECT_FALSE( valid ) << c.name;
        EXPECT_EQ( AllocationCount(), before ) << c.name;
        EXPECT_EQ( target.nb_elements_max, 0 ) << c.name;
        MArrayDestroy( &target );
        MArrayDestroy( &bytes );
    }
}

TEST_F( MArrayTest, TypedCountBeyondBytesLeftIsRefused ) {
    // 1,000 typed elements claimed with eight bytes of data: no element can take
    // less than a byte, so nothing is allocated for the claim.
    std::vector<uint8_t> input = { 0xE8, 0x03, 0, 0, (uint8_t)sizeof( Counted ), 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0 };
    MArray bytes = BytesOf( input );
    MArray target;
    MArrayCreate( &target, sizeof( Counted ), &counted_methods );
    int32_t cursor = 0;
    bool valid = true;
    EXPECT_EQ( MArrayDeserialize( &target, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
    EXPECT_EQ( target.nb_elements_max, 0 );
    EXPECT_EQ( stats.constructors, 0 );
    MArrayDestroy( &target );
    MArrayDestroy( &bytes );
}

// The element size is checked even when the count is 0, so a four-byte header into an eight-byte
// array is invalid.
TEST_F( MArrayTest, EmptyArrayIntoWiderElementsClearsValid ) {
    MArray bytes = BytesOf( { 0, 0, 0, 0, 4, 0, 0, 0 } );
    MArray target;
    MArrayCreate( &target, 8, nullptr );
    int32_t cursor = 0;
    bool valid = true;
    EXPECT_EQ( MArrayDeserialize( &target, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_FALSE( valid );
    MArrayDestroy( &target );
    MArrayDestroy( &bytes );
}

// valid is set true on entry; a count of 0 then empties the one-element target and moves the
// cursor past the eight header bytes.
TEST_F( MArrayTest, DeserializeSetsValidTrueOnEntry ) {
    MArray bytes = BytesOf( { 0, 0, 0, 0, 4, 0, 0, 0 } );
    MArray target = Ints( { 1 } );
    int32_t cursor = 0;
    bool valid = false;
    EXPECT_EQ( MArrayDeserialize( &target, &bytes, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( target.nb_elements, 0 );
    EXPECT_EQ( cursor, 8 );
    MArrayDestroy( &target );
    MArrayDestroy( &bytes );
}

// A good header moves the cursor past its eight bytes, returns the count and sets the capacity to
// it; a bad one leaves the capacity at 0.
TEST_F( MArrayTest, LoadHeaderTable ) {
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        bool expected_valid;
        int32_t expected_count;
    } cases[] = {
        { "good header", { 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0 }, true, 2 },
        { "count 0 is always accepted", { 0, 0, 0, 0, 4, 0, 0, 0 }, true, 0 },
        { "fewer than 4 bytes", { 1, 0, 0 }, false, 0 },
        { "no element size", { 1, 0, 0, 0, 4, 0 }, false, 0 },
        { "count above 1,000,000,000 / element size", { 0x41, 0x78, 0xE6, 0x0E, 4, 0, 0, 0 }, false, 0 },
        { "negative count", { 0, 0, 0, 0x80, 4, 0, 0, 0 }, false, 0 },
        { "element size differs", { 0, 0, 0, 0, 2, 0, 0, 0 }, false, 0 },
        { "count more than bytes left", { 9, 0, 0, 0, 4, 0, 0, 0, 1 }, false, 0 },
    };
    for ( const Case &c : cases ) {
        MArray bytes = BytesOf( c.input );
        MArray target;
        MArrayCreate( &target, 4, nullptr );
        int32_t cursor = 0;
        bool valid = true;
        int32_t count = -1;
        EXPECT_EQ( MArrayLoadHeader( &target, &bytes, &cursor, &valid, &count ), SUCCESS ) << c.name;
        EXPECT_EQ( valid, c.expected_valid ) << c.name;
        if ( c.expected_valid ) {
            EXPECT_EQ( count, c.expected_count ) << c.name;
            EXPECT_EQ( cursor, 8 ) << c.name;
            EXPECT_EQ( target.nb_elements_max, c.expected_count ) << c.name;
        } else {
            EXPECT_EQ( target.nb_elements_max, 0 ) << c.name;
        }
        MArrayDestroy( &target );
        MArrayDestroy( &bytes );
    }
}

// --- Dumps -------------------------------------------------------------------

TEST_F( MArrayTest, DumpTable ) {
    // "(empty array)" is right-aligned in a field as wide as the indentation: 13 characters, so 20
    // adds seven spaces, while 2 and 13 add none.
    MArray empty = Ints( {} );
    MArray plain = Ints( { 1, 2 } );
    MArray typed = Counteds( { 4, 5 } );
    struct Case {
        const char *name;
        const MArray *array;
        int32_t indentation;
        bool own_dumper;
        std::string expected;
    } cases[] = {
        { "empty at 2 has no blank before the label", &empty, 2, true, "(empty array)\n" },
        { "empty at 20 is right-aligned", &empty, 20, true, "       (empty array)\n" },
        { "empty at 13 fills the field exactly", &empty, 13, true, "(empty array)\n" },
        { "no dumper writes the header only", &plain, 4, true, "    (array, 2 elements of 4 bytes each)\n" },
        { "elements at indentation 0 behind their index",
          &typed,
          2,
          true,
          "  (array, 2 elements of 16 bytes each)\n  #    0: v=4\n  #    1: v=5\n" },
    };
    for ( const Case &c : cases ) {
        std::string out = Captured( [&]( FILE *f ) { MArrayDump( c.array, c.indentation, f ); } );
        EXPECT_EQ( out, c.expected ) << c.name;
    }
    // An explicit NULL dump function gives the header alone, even though the type has a dumper.
    std::string using_other = Captured( [&]( FILE *f ) { MArrayDumpUsing( &typed, 0, f, nullptr ); } );
    EXPECT_EQ( using_other, "(array, 2 elements of 16 bytes each)\n" ) << "an explicit NULL dump function wins";
    for ( MArray *x : { &empty, &plain, &typed } ) {
        MArrayDestroy( x );
    }
}

// --- Memory size -------------------------------------------------------------

TEST_F( MArrayTest, MemorySizeTable ) {
    // Capacities follow the growth rule: five appends give 8 slots, three give 4.
    MArray none = Ints( {} );
    MArray plain = Ints( { 1, 2, 3, 4, 5 } );  // capacity 8
    MArray typed = Counteds( { 1, 2, 3 } );    // capacity 4
    struct Case {
        const char *name;
        const MArray *array;
        int32_t expected;
    } cases[] = {
        { "no storage is the record alone", &none, (int32_t)sizeof( MArray ) },
        { "plain counts the whole capacity", &plain, (int32_t)sizeof( MArray ) + 8 * 4 },
        { "typed counts each element's own size and the spare slot", &typed,
          (int32_t)sizeof( MArray ) + 3 * ( (int32_t)sizeof( Counted ) + 4 ) + (int32_t)sizeof( Counted ) },
    };
    ASSERT_EQ( plain.nb_elements_max, 8 );
    ASSERT_EQ( typed.nb_elements_max, 4 );
    for ( const Case &c : cases ) {
        EXPECT_EQ( MArrayMemorySize( c.array ), c.expected ) << c.name;
    }
    for ( MArray *x : { &none, &plain, &typed } ) {
        MArrayDestroy( x );
    }
}

// --- Broken invariants are fatal ----------------------------------------------

// A broken invariant goes through the assertion handler: "Unexpected error" and exit code 1.
#define EXPECT_FATAL( statement ) EXPECT_EXIT( statement, ::testing::ExitedWithCode( 1 ), "Unexpected error" )

// A table with an initializer but no constructor is refused when an element is appended.
const ClassMethods initializer_without_constructor = {
    CLASS_METHOD( initializer, CountedInit ), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

TEST_F( MArrayTest, BrokenInvariantsAreFatal ) {
    // The threadsafe style runs each fatal statement in a fresh process, since the test binary may
    // have other threads running.
    GTEST_FLAG_SET( death_test_style, "threadsafe" );
    MArray a = Ints( { 1, 2, 3 } );
    MArray eight;
    MArrayCreate( &eight, 8, nullptr );
    MArray bad_table;
    MArrayCreate( &bad_table, sizeof( Counted ), &initializer_without_constructor );
    MArray wrong_sorts;
    MArrayCreate( &wrong_sorts, 4, nullptr );
    MArray list;
    MArrayCreate( &list, sizeof( sorted_entry_t ), &tmp_entity_methods );
    TmpEntity entry( 1, { 1 } );
    int32_t value = 0;

    EXPECT_FATAL( MArraySetSize( &a, -1 ) ) << "negative capacity";
    // i1 = 3 equals the count of three, one past the last index.
    EXPECT_FATAL( MArrayRemoveRange( &a, 2, 3 ) ) << "range past the count";
    EXPECT_FATAL( MArrayRemoveRange( &a, 2, 1 ) ) << "reversed range";
    EXPECT_FATAL( MArrayRemoveOptimized( &a, 3 ) ) << "index equal to the count";
    EXPECT_FATAL( MArrayReposition( &a, 3, 0 ) ) << "from equal to the count";
    EXPECT_FATAL( MArrayReposition( &a, 0, 4 ) ) << "to past the count";
    EXPECT_FATAL( MArrayInsert( &a, 4, &value ) ) << "insert past the count";
    // Two elements from index 2 would reach index 3, equal to the count.
    EXPECT_FATAL( MArrayReplaceMany( &a, 2, &value, 2 ) ) << "replace past the count";
    EXPECT_FATAL( MArrayAppend( &a, nullptr ) ) << "NULL source";
    EXPECT_FATAL( MArrayAppendInt32( &eight, 1 ) ) << "32-bit append on 8-byte elements";
    EXPECT_FATAL( MArrayAppendEmpty( &bad_table ) ) << "initializer without constructor";
    EXPECT_FATAL( MArrayMergePartial( &eight, &a, 0, 1 ) ) << "merging different element types";
    // Two elements from origin 2 in a three-element source reach past its end.
    EXPECT_FATAL( MArrayMergePartial( &a, &a, 2, 2 ) ) << "merge range outside the source";
    EXPECT_FATAL( MArrayInsertSorted( &list, &entry.record, &wrong_sorts ) ) << "sorts not of sort_t";
    // A source inside the array must lie wholly within the count: two from index 2 reach index 3.
    EXPECT_FATAL( MArrayAppendMany( &a, &MARRAY_AT( &a, int32_t, 2 ), 2 ) )
        << "own source reaching past the count";

    for ( MArray *x : { &a, &eight, &bad_table, &wrong_sorts, &list } ) {
        MArrayDestroy( x );
    }
}

}  // namespace
