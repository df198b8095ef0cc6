// MPool: hand-out order, sub-pool numbering, reuse, alignment, the dump, memory
// sizes against the tracked allocator, and the misuses that must stop the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_mpool.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

// Declares no members of its own; each test here gets only what CoreTest provides.
class MPoolTest : public CoreTest {};

// A record whose type operations count their calls; its constructor fails once
// the countdown reaches zero (negative: never).
struct counted_t {
    // Holds whatever a test writes; the on-demand reuse test stores 77 here to show that a slot
    // given back and taken out again keeps its bytes.
    int64_t value;
    // Set to 1 only by a successful CountedConstruct, so a test can check that a handed-out slot
    // went through the constructor.
    int32_t constructed;
};

// These counters are globals that persist from test to test, so every test that reads them calls
// ResetCounters first.
int32_t counted_initialized = 0;
int32_t counted_constructed = 0;
int32_t counted_destroyed = 0;
// -1 never fails, 0 fails the next call, and n > 0 lets n more calls succeed. For example, 1 lets
// one call pass, leaving 0, and then fails the call after it.
int32_t counted_constructor_countdown = -1;

// Zeroes both fields and counts the call, so a test can tell how many slots a pool prepared.
void CountedInit( counted_t *element ) {
    element->value = 0;
    element->constructed = 0;
    counted_initialized++;
}

// Returns nonzero without counting or marking the element while the countdown is 0. Otherwise it
// lowers a positive countdown, marks the element and counts it. With countdown 1, the first call
// succeeds and sets it to 0, and the second call returns 1.
int32_t CountedConstruct( counted_t *element ) {
    if ( counted_constructor_countdown == 0 ) {
        return 1;
    }
    if ( counted_constructor_countdown > 0 ) {
        counted_constructor_countdown--;
    }
    element->constructed = 1;
    counted_constructed++;
    return 0;
}

// Only counts the call. The element is left as it is, so the tests can compare the count against
// the number of slots a pool prepared.
void CountedDestroy( counted_t *element ) {
    counted_destroyed++;
}

// Wires the three counting functions into the initializer, constructor and destructor entries; the
// remaining six entries stay null.
const ClassMethods counted_class_methods = {
    CLASS_METHOD( initializer, CountedInit ), CLASS_METHOD( constructor, CountedConstruct ),
    CLASS_METHOD( destructor, CountedDestroy ), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };

// Restores the defaults, including a countdown that never fails, so counts left over from an
// earlier test do not leak into the next.
void ResetCounters() {
    counted_initialized = 0;
    counted_constructed = 0;
    counted_destroyed = 0;
    counted_constructor_countdown = -1;
}

// What a dumper writes, read back from memory.
std::string DumpToString( const MPool *pool, int32_t indentation ) {
    return Capture( [&]( FILE *file ) { MPoolDump( pool, indentation, file ); } );
}

// A pool that is only initialised or created has no sub-pool, so its measured size is just the
// MPool struct and its dump is a single placeholder line.
TEST_F( MPoolTest, FreshPoolsMeasureAndDumpAsEmpty ) {
    MPool pool;
    MPoolInit( &pool );
    // -1 in both fields marks a pool with no element size and no sub-pool length yet.
    EXPECT_EQ( pool.element_size, -1 );
    EXPECT_EQ( pool.element_count_per_subpool, -1 );
    EXPECT_EQ( MPoolMemorySize( &pool ), (int32_t)sizeof( MPool ) ) << "an initialised pool owns nothing";
    EXPECT_EQ( DumpToString( &pool, 0 ), "(empty pool)\n" );
    // Creating sets the element size and type operations but allocates no sub-pool; that waits for
    // MPoolConfigure.
    MPoolCreate( &pool, 4, nullptr );
    EXPECT_EQ( MPoolMemorySize( &pool ), (int32_t)sizeof( MPool ) ) << "a created, unconfigured pool owns nothing";
    EXPECT_EQ( DumpToString( &pool, 3 ), "   (empty pool)\n" ) << "the line starts with the indentation";
    MPoolDestroy( &pool );
}

// Uses sub-pools of four int32 elements. Six allocations fill sub-pool 0 and then take two slots
// from a new sub-pool 1.
TEST_F( MPoolTest, SubpoolsAreNumberedInCreationOrderAndFillLowestFirst ) {
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( int32_t ), nullptr );
    // Configuring up front creates sub-pool 0 at once, as the next check shows.
    ASSERT_EQ( MPoolConfigure( &pool, 4 ), 0 );
    ASSERT_EQ( MPoolNumberOfSubpools( &pool ), 1 );

    // Each row gives the sub-pool expected to serve and that sub-pool's free slots afterwards. For
    // example, the fifth row finds sub-pool 0 at 0 free, so sub-pool 1 is opened with 4 slots and
    // hands out one, leaving 3.
    struct step_t {
        const char *fault;
        int32_t expected_subpool;
        int32_t free_in_subpool_after;
    } steps[] = {
        { "first element must come from sub-pool 0", 0, 3 },
        { "second element must come from sub-pool 0", 0, 2 },
        { "third element must come from sub-pool 0", 0, 1 },
        { "fourth element must fill sub-pool 0", 0, 0 },
        { "fifth element must open sub-pool 1 and report index 1", 1, 3 },
        { "sixth element must come from sub-pool 1", 1, 2 },
    };
    std::vector<void *> elements;
    for ( const step_t &step : steps ) {
        void *element = nullptr;
        // Starting from -7 makes the index check fail if MPoolAllocate leaves the index unwritten.
        int32_t index = -7;
        ASSERT_EQ( MPoolAllocate( &pool, &element, &index ), 0 ) << step.fault;
        EXPECT_EQ( index, step.expected_subpool ) << step.fault;
        EXPECT_EQ( MPoolGetSubpoolAvailableSlots( &pool, step.expected_subpool ), step.free_in_subpool_after )
            << step.fault;
        elements.push_back( element );
    }
    EXPECT_EQ( MPoolNumberOfSubpools( &pool ), 2 );
    // total_count counts the elements in use across all sub-pools: six here.
    EXPECT_EQ( pool.total_count, 6 );

    // A slot of sub-pool 0 given back wins over sub-pool 1's free slots.
    MPoolFree( &pool, elements[ 1 ] );
    // Giving an element back lowers total_count by one.
    EXPECT_EQ( pool.total_count, 5 );
    void *again = nullptr;
    int32_t index = -7;
    ASSERT_EQ( MPoolAllocate( &pool, &again, &index ), 0 );
    EXPECT_EQ( index, 0 ) << "the lowest sub-pool with room must serve first";
    // The exact address freed must come back, not just some slot of sub-pool 0.
    EXPECT_EQ( again, elements[ 1 ] );
    // This seventh allocation finds sub-pool 0 full again and takes from sub-pool 1, whose free
    // count drops from 2 to 1.
    MPoolAllocate( &pool, &again, nullptr );  // the index is optional
    EXPECT_EQ( MPoolGetSubpoolAvailableSlots( &pool, 1 ), 1 );
    MPoolDestroy( &pool );
    // Destroy releases every sub-pool and brings the counts back to their initialised values.
    EXPECT_EQ( MPoolNumberOfSubpools( &pool ), 0 );
    EXPECT_EQ( pool.element_size, -1 ) << "destroy must return the pool to its initialised state";
}

// Freed slots form a last-in, first-out list, and neither freeing nor re-allocating runs the
// MString operations, so the old text is still there.
TEST_F( MPoolTest, SlotGivenBackLastIsHandedOutFirstWithItsOldContents ) {
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
    ASSERT_EQ( MPoolConfigure( &pool, 4 ), 0 );
    const char *texts[] = { "One", "Two", "Three", "Four" };
    MString *strings[ 4 ];
    for ( int i = 0; i < 4; i++ ) {
        void *element = nullptr;
        ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
        strings[ i ] = (MString *)element;
        ASSERT_EQ( MStringCopyChars( strings[ i ], texts[ i ] ), 0 );
    }
    // Freeing slot 0 and then slot 2 leaves slot 2 at the head of the free list.
    MPoolFree( &pool, strings[ 0 ] );
    MPoolFree( &pool, strings[ 2 ] );
    struct reuse_t {
        const char *fault;
        MString *expected;
        const char *left_there;
    } reuses[] = {
        { "the slot freed last must come back first", strings[ 2 ], "Three" },
        { "then the one freed before it", strings[ 0 ], "One" },
    };
    for ( const reuse_t &reuse : reuses ) {
        void *element = nullptr;
        ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
        EXPECT_EQ( element, reuse.expected ) << reuse.fault;
        // MStringText still reads the text written before the free, which shows that neither the
        // free nor the new allocation touched the string.
        EXPECT_STREQ( MStringText( (MString *)element ), reuse.left_there )
            << "taking an element back and out again must run no type operation";
    }
    MPoolDestroy( &pool );
}

TEST_F( MPoolTest, ElementsStayAlignedForEveryElementSize ) {
    // Includes odd sizes and sizes that are not multiples of 8, so the slot length must be rounded
    // up.
    for ( int32_t element_size : { 1, 3, 4, 8, 12, 16, 24, 33 } ) {
        MPool pool;
        MPoolInit( &pool );
        MPoolCreate( &pool, element_size, nullptr );
        ASSERT_EQ( MPoolConfigure( &pool, 3 ), 0 );
        // A slot holds the element plus a pointer-sized link, rounded up to 8. For example, a
        // 12-byte element with an 8-byte link needs 20 bytes, so its slot is at least 24.
        EXPECT_EQ( MPoolSlotSize( &pool ) % 8, 0 ) << "slot of a " << element_size << "-byte element";
        EXPECT_GE( MPoolSlotSize( &pool ), element_size + (int32_t)sizeof( void * ) );
        // Seven allocations with three slots per sub-pool force three sub-pools, filled 3, 3 and
        // 1.
        for ( int i = 0; i < 7; i++ ) {
            void *element = nullptr;
            ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
            EXPECT_EQ( (uintptr_t)element % 8, 0u ) << "element " << i << " of size " << element_size;
            // Fill it whole: a slot too short would spill into the next link.
            memset( element, 0xAB, (size_t)element_size );
        }
        // No sub-pool may report more free slots than its length of 3.
        for ( int i = 0; i < MPoolNumberOfSubpools( &pool ); i++ ) {
            EXPECT_LE( MPoolGetSubpoolAvailableSlots( &pool, i ), 3 );
        }
        MPoolDestroy( &pool );
    }
}

// Without type operations, a freshly handed-out element must read as all zero bytes across its
// full 12 bytes.
TEST_F( MPoolTest, PlainElementsStartZeroed ) {
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, 12, nullptr );
    ASSERT_EQ( MPoolConfigure( &pool, 2 ), 0 );
    void *element = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
    const uint8_t *bytes = (const uint8_t *)element;
    for ( int i = 0; i < 12; i++ ) {
        EXPECT_EQ( bytes[ i ], 0 ) << "byte " << i;
    }
    MPoolDestroy( &pool );
}

TEST_F( MPoolTest, TypeOperationsRunOncePerSlotForTheLifeOfThePool ) {
    ResetCounters();
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( counted_t ), &counted_class_methods );
    // Configuring up front runs the initializer and the constructor on every slot of sub-pool 0
    // right away.
    ASSERT_EQ( MPoolConfigure( &pool, 3 ), 0 );
    EXPECT_EQ( counted_initialized, 3 );
    EXPECT_EQ( counted_constructed, 3 );
    // Four allocations overflow a three-slot sub-pool, so the fourth opens sub-pool 1.
    void *elements[ 4 ];
    for ( void *&element : elements ) {
        ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
        EXPECT_EQ( ( (counted_t *)element )->constructed, 1 );
    }
    // Sub-pool 1 constructs all three of its slots even though only one is handed out: 3 + 3 = 6.
    EXPECT_EQ( counted_constructed, 6 ) << "the second sub-pool constructs all its slots at once";
    // Slots given back stay constructed; only MPoolDestroy runs the destructor.
    MPoolFree( &pool, elements[ 0 ] );
    MPoolFree( &pool, elements[ 3 ] );
    EXPECT_EQ( counted_destroyed, 0 ) << "giving back must not destroy";
    // The destructor must run on all six prepared slots: the two handed out, the two given back
    // and the two never handed out.
    MPoolDestroy( &pool );
    EXPECT_EQ( counted_destroyed, 6 ) << "destroy must reach used and free slots alike";
}

TEST_F( MPoolTest, FailingConstructorLeavesThePoolAsItWas ) {
    ResetCounters();
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( counted_t ), &counted_class_methods );
    // Two allocations fill the two-slot sub-pool 0, so the next allocation must build sub-pool 1.
    ASSERT_EQ( MPoolConfigure( &pool, 2 ), 0 );
    void *element = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
    const int64_t before = ThreadManagerGetTotalAllocatedMemory();
    const int32_t size_before = MPoolMemorySize( &pool );
    // With countdown 1, sub-pool 1's first slot constructs and its second fails, so building the
    // whole sub-pool fails.
    counted_constructor_countdown = 1;  // the second slot of the new sub-pool fails
    counted_destroyed = 0;
    // A sentinel address shows whether the failed call wrote to the output at all.
    void *refused = (void *)0x1;
    EXPECT_NE( MPoolAllocate( &pool, &refused, nullptr ), 0 );
    EXPECT_EQ( refused, (void *)0x1 ) << "a failed allocation must not hand anything out";
    EXPECT_EQ( MPoolNumberOfSubpools( &pool ), 1 );
    EXPECT_EQ( pool.total_count, 2 );
    // Both slots of the abandoned sub-pool, the constructed one and the one that failed, must be
    // destroyed before the sub-pool is dropped.
    EXPECT_EQ( counted_destroyed, 2 ) << "every slot of the abandoned sub-pool must be destroyed";
    // The sub-pool list may keep the room it reserved, nothing else.
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, MPoolMemorySize( &pool ) - size_before );
    counted_constructor_countdown = -1;
    // With the countdown back at -1, a retry must build sub-pool 1 and succeed.
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 ) << "the pool must still work afterwards";
    MPoolDestroy( &pool );
}

// For plain and string elements, the size the pool reports must follow the tracked allocator
// exactly, allocation by allocation and through destroy.
TEST_F( MPoolTest, MemorySizeMatchesTheTrackedAllocator ) {
    struct case_t {
        const char *fault;
        bool strings;
    } cases[] = {
        { "plain elements: block and sub-pool list counted exactly", false },
        { "string elements: each slot's heap text counted exactly", true },
    };
    for ( const case_t &c : cases ) {
        // Measuring from this point leaves out memory other code has already allocated.
        const int64_t origin = ThreadManagerGetTotalAllocatedMemory();
        MPool pool;
        MPoolInit( &pool );
        if ( c.strings ) {
            MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
        } else {
            MPoolCreate( &pool, (int32_t)sizeof( int32_t ), nullptr );
        }
        ASSERT_EQ( MPoolConfigure( &pool, 20 ), 0 );
        // sizeof(MPool) is taken off because the pool struct lives on the stack and the tracked
        // allocator never sees it.
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin,
                   MPoolMemorySize( &pool ) - (int64_t)sizeof( MPool ) )
            << c.fault;
        for ( int w = 0; w <= 40; w++ ) {
            const int64_t before = ThreadManagerGetTotalAllocatedMemory();
            void *element = nullptr;
            ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
            // With 20 slots per sub-pool, allocations 20 and 40 are the first in sub-pools 1 and
            // 2. Only those may add tracked memory at allocation time; the string text is written
            // after this check.
            const bool new_subpool = w == 20 || w == 40;
            EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() > before, new_subpool )
                << c.fault << ": allocation " << w;
            if ( c.strings ) {
                // "%0*d" pads w with zeros to w digits (for example, w = 3 gives "003"), so each
                // string needs a larger heap buffer, which MPoolMemorySize must also count.
                ASSERT_EQ( MStringPrintf2( true, (MString *)element, "%0*d", w, w ), 0 );
            }
            EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin,
                       MPoolMemorySize( &pool ) - (int64_t)sizeof( MPool ) )
                << c.fault << ": allocation " << w;
        }
        MPoolDestroy( &pool );
        // After destroy, the tracked total must be exactly what it was before the pool existed.
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), origin ) << c.fault << ": destroy must free everything";
    }
}

// With a dumper present, the dump lists each sub-pool's first free slot and, for every slot, its
// byte offset in the block, its link offset and the dumped contents.
TEST_F( MPoolTest, DumpShowsSlotsLinksAndContents ) {
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
    ASSERT_EQ( MPoolConfigure( &pool, 2 ), 0 );
    void *element = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
    ASSERT_EQ( MStringCopyChars( (MString *)element, "A" ), 0 );
    // 16-byte strings behind 8-byte links: slots 24 bytes apart. The handed-out
    // slot shows its stale link as it is.
    EXPECT_EQ( DumpToString( &pool, 2 ),
               "  ( pool, 1 subpools of 2 elements of 16 bytes( 24 total bytes ) each; 1 used )\n"
               "  Subpool  0: first_empty=    24\n"
               "  # 0.    0 @     0: next=    24; content=A\n"
               "  # 0.    1 @    24: next=NULL  ; content=\n" );
    void *second = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &second, nullptr ), 0 );
    // Once both slots are handed out, the sub-pool has no first free slot, so it dumps NULL.
    EXPECT_NE( DumpToString( &pool, 0 ).find( "Subpool  0: first_empty=NULL\n" ), std::string::npos )
        << "a full sub-pool has no first free slot";

    MPool plain;
    MPoolInit( &plain );
    MPoolCreate( &plain, 4, nullptr );
    ASSERT_EQ( MPoolConfigure( &plain, 3 ), 0 );
    // 4-byte elements with an 8-byte link need 12 bytes, rounded up to 16. Without type operations
    // there is no dumper, so no slot lines follow the header.
    EXPECT_EQ( DumpToString( &plain, 0 ),
               "( pool, 1 subpools of 3 elements of 4 bytes( 16 total bytes ) each; 0 used )\n" )
        << "without a dumper only the header is written";
    MPoolDestroy( &plain );
    MPoolDestroy( &pool );
}

// --- Slots prepared on demand ------------------------------------------------------

// One step of a script run on two pools alike: allocate (remembering the
// element under a name) or give a named element back.
struct pool_step_t {
    // True allocates into the name; false frees the element stored under it.
    bool allocate;
    // An index into named[p], in the range 0 to 14.
    int32_t name;
};

// A pool that prepares slots on demand must behave exactly like one prepared up front. Both pools
// run the same script, and their answers are compared after every step.
TEST_F( MPoolTest, OnDemandPoolHandsOutInTheSameOrderAsAPoolPreparedUpFront ) {
    // Fills sub-pool 0, opens sub-pool 1, gives back into both, and takes
    // again: every answer (element position, sub-pool, room left) must match.
    const pool_step_t script[] = { { true, 0 },  { true, 1 },  { true, 2 },  { false, 1 }, { true, 3 },
                                   { true, 4 },  { true, 5 },  { true, 6 },  { false, 0 }, { false, 5 },
                                   { true, 7 },  { true, 8 },  { true, 9 },  { true, 10 }, { false, 9 },
                                   { false, 2 }, { true, 11 }, { true, 12 }, { true, 13 }, { true, 14 } };
    // pools[0] is configured up front and pools[1] on demand, both with 12-byte elements and no
    // type operations.
    MPool pools[ 2 ];
    for ( int p = 0; p < 2; p++ ) {
        MPoolInit( &pools[ p ] );
        MPoolCreate( &pools[ p ], 12, nullptr );
    }
    ASSERT_EQ( MPoolConfigure( &pools[ 0 ], 4 ), 0 );
    ASSERT_EQ( MPoolConfigureOnDemand( &pools[ 1 ], 4 ), 0 );
    // named[p][n] is the element that pool p gave for script name n.
    void *named[ 2 ][ 15 ] = {};
    std::vector<void *> seen;  // slots of the on-demand pool handed out before
    // Both pools run each step before comparing, so a mismatch is reported at the step where it
    // first appears.
    for ( size_t s = 0; s < sizeof( script ) / sizeof( script[ 0 ] ); s++ ) {
        int32_t index[ 2 ] = { -1, -1 };
        for ( int p = 0; p < 2; p++ ) {
            if ( script[ s ].allocate ) {
                ASSERT_EQ( MPoolAllocate( &pools[ p ], &named[ p ][ script[ s ].name ], &index[ p ] ), 0 );
            } else {
                MPoolFree( &pools[ p ], named[ p ][ script[ s ].name ] );
            }
        }
        ASSERT_EQ( MPoolNumberOfSubpools( &pools[ 0 ] ), MPoolNumberOfSubpools( &pools[ 1 ] ) ) << "step " << s;
        EXPECT_EQ( pools[ 0 ].total_count, pools[ 1 ].total_count ) << "step " << s;
        if ( script[ s ].allocate ) {
            EXPECT_EQ( index[ 0 ], index[ 1 ] ) << "step " << s << ": the same sub-pool must serve";
            // The two pools' blocks sit at different addresses, so slots are compared by their
            // offsets inside the serving sub-pool's block.
            const uint8_t *block0 = MARRAY_AT( &pools[ 0 ].subpools, subpool_t, index[ 0 ] ).elements;
            const uint8_t *block1 = MARRAY_AT( &pools[ 1 ].subpools, subpool_t, index[ 1 ] ).elements;
            EXPECT_EQ( (const uint8_t *)named[ 0 ][ script[ s ].name ] - block0,
                       (const uint8_t *)named[ 1 ][ script[ s ].name ] - block1 )
                << "step " << s << ": the same slot must be handed out";
            void *element = named[ 1 ][ script[ s ].name ];
            // Only the first hand-out of a slot must be zero; a slot given back and taken again
            // still holds the 0x5A written below.
            const bool first = std::find( seen.begin(), seen.end(), element ) == seen.end();
            for ( int b = 0; b < 12 && first; b++ ) {
                EXPECT_EQ( ( (const uint8_t *)element )[ b ], 0 ) << "step " << s << ": a first hand-out must be zero";
            }
            seen.push_back( element );
            // Both pools get the same marker, so their slot contents stay alike, and a reused slot
            // is never mistaken for a fresh zeroed one.
            memset( named[ 0 ][ script[ s ].name ], 0x5A, 12 );
            memset( named[ 1 ][ script[ s ].name ], 0x5A, 12 );
        }
        // The on-demand pool must count its untouched slots as free, giving the same room left as
        // the prepared pool.
        for ( int32_t i = 0; i < MPoolNumberOfSubpools( &pools[ 0 ] ); i++ ) {
            EXPECT_EQ( MPoolGetSubpoolAvailableSlots( &pools[ 0 ], i ), MPoolGetSubpoolAvailableSlots( &pools[ 1 ], i ) )
                << "step " << s << ", sub-pool " << i << ": room left must count the untouched slots";
        }
    }
    EXPECT_EQ( MPoolNumberOfSubpools( &pools[ 1 ] ), 3 );
    MPoolDestroy( &pools[ 0 ] );
    MPoolDestroy( &pools[ 1 ] );
}

// Configuring on demand prepares nothing. Each slot is initialised and constructed the first time
// it is handed out, and only those slots are destroyed.
TEST_F( MPoolTest, OnDemandPoolPreparesEachSlotOnceWhenFirstHandedOut ) {
    ResetCounters();
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( counted_t ), &counted_class_methods );
    ASSERT_EQ( MPoolConfigureOnDemand( &pool, 3 ), 0 );
    EXPECT_EQ( counted_initialized, 0 ) << "configuring must touch no slot";
    EXPECT_EQ( counted_constructed, 0 );
    void *elements[ 4 ];
    for ( void *&element : elements ) {
        ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
        EXPECT_EQ( ( (counted_t *)element )->constructed, 1 ) << "a handed-out slot must be constructed";
    }
    // Four hand-outs mean four preparations. Sub-pool 1 prepares only its first slot, unlike the
    // up-front pool, which prepared all three.
    EXPECT_EQ( counted_initialized, 4 );
    EXPECT_EQ( counted_constructed, 4 ) << "the second sub-pool constructs only the slot it hands out";
    ( (counted_t *)elements[ 1 ] )->value = 77;
    MPoolFree( &pool, elements[ 1 ] );
    void *again = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &again, nullptr ), 0 );
    EXPECT_EQ( again, elements[ 1 ] );
    EXPECT_EQ( ( (counted_t *)again )->value, 77 ) << "a slot taken out again must run no type operation";
    EXPECT_EQ( counted_constructed, 4 );
    MPoolDestroy( &pool );
    // The two slots of sub-pool 1 that were never handed out were never prepared, so they get no
    // destructor call.
    EXPECT_EQ( counted_destroyed, 4 ) << "destroy must reach the prepared slots and no other";
}

// A sub-pool of several megabytes is made present a window at a time ahead
// of its slots: whatever the sizes, a slot handed out starts zeroed and the
// slots in use keep what their users wrote while later windows are made.
TEST_F( MPoolTest, OnDemandLargeSubpoolKeepsEverySlotThroughItsWindows ) {
    // Each case sets the element size and the sub-pool length; together these decide how slot
    // boundaries fall against the windows.
    struct Case {
        const char *name;
        int32_t element_size;
        int32_t per_subpool;
    } cases[] = {
        { "slots of a few pages, windows not a multiple of them", 2168, 1500 },
        { "small slots, many in each window", 24, 120000 },
        { "one slot larger than a window", 300000, 6 },
    };
    for ( const Case &c : cases ) {
        SCOPED_TRACE( c.name );
        MPool pool;
        MPoolInit( &pool );
        MPoolCreate( &pool, c.element_size, nullptr );
        ASSERT_EQ( MPoolConfigureOnDemand( &pool, c.per_subpool ), 0 );
        // Two sub-pools' worth and one more slot.
        const int32_t count = 2 * c.per_subpool + 1;
        std::vector<uint8_t *> slots;
        int32_t not_zero = 0;
        for ( int32_t i = 0; i < count; i++ ) {
            void *element = nullptr;
            ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
            uint8_t *bytes = (uint8_t *)element;
            // Every byte of a fresh slot is read before anything is written to it, and any nonzero
            // byte counts as a failure.
            for ( int32_t k = 0; k < c.element_size; k++ ) {
                not_zero += bytes[ k ] != 0;
            }
            // Every byte of the slot names its slot.
            memset( bytes, 1 + i % 251, (size_t)c.element_size );
            // The slots are kept so that every one can be checked again after all later windows
            // exist.
            slots.push_back( bytes );
        }
        EXPECT_EQ( 0, not_zero ) << "bytes of fresh slots that were not zero";
        // 2 × per_subpool + 1 allocations need exactly three sub-pools.
        EXPECT_EQ( 3, MPoolNumberOfSubpools( &pool ) );
        int32_t lost = 0;
        for ( int32_t i = 0; i < count; i++ ) {
            for ( int32_t k = 0; k < c.element_size; k++ ) {
                // 1 + i % 251 runs from 1 to 251 and is never 0, so a slot that a later window
                // zeroed or overwrote shows up here as lost bytes.
                lost += slots[ i ][ k ] != 1 + i % 251;
            }
        }
        EXPECT_EQ( 0, lost ) << "bytes of slots in use that changed";
        MPoolDestroy( &pool );
    }
}

TEST_F( MPoolTest, OnDemandFailingConstructorHandsNothingOutAndTheSlotStaysForTheNextTry ) {
    ResetCounters();
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( counted_t ), &counted_class_methods );
    // Two slots per sub-pool. The cases keep their allocations, with taken counting them across
    // both.
    ASSERT_EQ( MPoolConfigureOnDemand( &pool, 2 ), 0 );
    struct case_t {
        const char *fault;
        int32_t handed_out_before;
        int32_t subpools_after;
    } cases[] = {
        { "a slot of an existing sub-pool", 1, 1 },
        { "the first slot of a sub-pool added for it", 2, 1 },
    };
    void *kept[ 2 ] = {};
    int32_t taken = 0;
    for ( const case_t &c : cases ) {
        while ( taken < c.handed_out_before ) {
            ASSERT_EQ( MPoolAllocate( &pool, &kept[ taken ], nullptr ), 0 );
            taken++;
        }
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        const int32_t size_before = MPoolMemorySize( &pool );
        // Countdown 0 makes the very next constructor call fail.
        counted_constructor_countdown = 0;
        counted_destroyed = 0;
        void *refused = (void *)0x1;
        EXPECT_NE( MPoolAllocate( &pool, &refused, nullptr ), 0 ) << c.fault;
        EXPECT_EQ( refused, (void *)0x1 ) << c.fault << ": nothing may be handed out";
        EXPECT_EQ( pool.total_count, taken ) << c.fault;
        EXPECT_EQ( MPoolNumberOfSubpools( &pool ), c.subpools_after ) << c.fault;
        // Only the one slot whose construction failed was prepared by this call, so exactly one
        // destructor call is expected.
        EXPECT_EQ( counted_destroyed, 1 ) << c.fault << ": the half-made slot must be destroyed";
        // The sub-pool list may keep the room it reserved, nothing else.
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, MPoolMemorySize( &pool ) - size_before )
            << c.fault << ": no block may stay behind";
        counted_constructor_countdown = -1;
    }
    void *element = nullptr;
    int32_t index = -1;
    ASSERT_EQ( MPoolAllocate( &pool, &element, &index ), 0 ) << "the pool must still work afterwards";
    // Both failed attempts left only sub-pool 0, which is full with two elements, so this
    // allocation opens sub-pool 1 again.
    EXPECT_EQ( index, 1 );
    EXPECT_EQ( ( (counted_t *)element )->constructed, 1 );
    MPoolDestroy( &pool );
}

// On demand, the reported size still tracks the allocator exactly, and the dump marks slots that
// were never handed out.
TEST_F( MPoolTest, OnDemandMemorySizeAndDumpCountSlotsNotPreparedYet ) {
    const int64_t origin = ThreadManagerGetTotalAllocatedMemory();
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
    // Three slots per sub-pool, so five allocations fill sub-pool 0 and use two slots of sub-pool
    // 1.
    ASSERT_EQ( MPoolConfigureOnDemand( &pool, 3 ), 0 );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin, MPoolMemorySize( &pool ) - (int64_t)sizeof( MPool ) );
    for ( int w = 0; w < 5; w++ ) {
        void *element = nullptr;
        ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
        // Width w + 1 with value w. For example, w = 4 gives "00004", the content expected in the
        // dump below.
        ASSERT_EQ( MStringPrintf2( true, (MString *)element, "%0*d", w + 1, w ), 0 );
        EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - origin,
                   MPoolMemorySize( &pool ) - (int64_t)sizeof( MPool ) )
            << "allocation " << w;
    }
    // 16-byte strings behind 8-byte links: slots 24 bytes apart. Sub-pool 1
    // has handed out two slots; its third was never touched.
    const std::string dump = DumpToString( &pool, 0 );
    // Sub-pool 1's slots 0 and 1 are handed out, so its free list starts at slot 2, offset 2 × 24
    // = 48.
    EXPECT_NE( dump.find( "Subpool  1: first_empty=    48\n" ), std::string::npos ) << dump;
    EXPECT_NE( dump.find( "# 1.    2 @    48: not prepared\n" ), std::string::npos ) << dump;
    EXPECT_NE( dump.find( "# 1.    1 @    24: next=NULL  ; content=00004\n" ), std::string::npos ) << dump;
    MPoolDestroy( &pool );
    // Destroy must also free each string's heap text and every sub-pool block, bringing the total
    // back to the origin.
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory(), origin ) << "destroy must free everything";
}

// --- Misuse --------------------------------------------------------------------

TEST_F( MPoolTest, MisuseIsFatal ) {
    // The pool is left with one element of 8 bytes handed out from a two-slot sub-pool.
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, 8, nullptr );
    ASSERT_EQ( MPoolConfigure( &pool, 2 ), 0 );
    void *element = nullptr;
    ASSERT_EQ( MPoolAllocate( &pool, &element, nullptr ), 0 );
    int64_t outside = 0;

    // Each EXPECT_DEATH runs its statement in a child process, so the misuse there leaves this
    // pool unchanged for the later checks and for MPoolDestroy.
    EXPECT_DEATH( MPoolConfigure( &pool, 2 ), "Unexpected error" ) << "configuring twice";
    // A pointer to a local variable lies inside no sub-pool's block, so no owning sub-pool is
    // found.
    EXPECT_DEATH( MPoolFree( &pool, &outside ), "owner != NULL" ) << "a pointer no sub-pool contains";
    // An offset 4 bytes into a slot is not a multiple of the slot size.
    EXPECT_DEATH( MPoolFree( &pool, (uint8_t *)element + 4 ), "offset % " )
        << "a pointer into the middle of a slot";
    // Only sub-pool 0 exists, so index 1 is out of range.
    EXPECT_DEATH( MPoolGetSubpoolAvailableSlots( &pool, 1 ), "subpool_index < MPoolNumberOfSubpools" )
        << "a sub-pool index out of range";
    // The first free brings total_count from 1 to 0, and the second trips the total_count > 0
    // check.
    EXPECT_DEATH(
        {
            MPoolFree( &pool, element );
            MPoolFree( &pool, element );
        },
        "total_count > 0" )
        << "more frees than allocations";
    // The death tests ran in child processes, so the pool here still holds its one element when it
    // is destroyed.
    MPoolDestroy( &pool );
}

}  // namespace
