// MPool operations and the pool self-tests. See cs_mpool.h for the slot layout.
#include "cs_mpool.h"

#include <cstdint>
#include <cstring>
#if defined( __linux__ )
#include <sys/mman.h>
#endif

#include "cs_error.h"
#include "cs_log.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "cs_unit_tests_context.h"

static const error_module_t error_module[] = { "common\\cs_mpool.cpp" };

static_assert( sizeof( void * ) == 8, "slot offsets and the dump assume 8-byte links" );
static_assert( MPOOL_LINK_SIZE % MPOOL_SLOT_ALIGNMENT == 0, "the element must start aligned" );

void MPoolInit( MPool *pool ) {
    M_ASSERT( pool != NULL );
    MArrayInit( &pool->subpools );
    memset( &pool->class_methods, 0, sizeof( pool->class_methods ) );
    pool->element_size = -1;
    pool->element_count_per_subpool = -1;
    pool->total_count = 0;
    pool->on_demand = false;
}

int32_t MPoolCreate( MPool *pool, int32_t element_size, const ClassMethods *class_methods ) {
    M_ASSERT( pool != NULL );
    M_ASSERT( element_size > 0 );
    // Creating over live sub-pools would lose them and their elements.
    M_ASSERT( MArraySize( &pool->subpools ) == 0 );
    MArrayCreate( &pool->subpools, (int32_t)sizeof( subpool_t ), NULL );
    if ( class_methods != NULL ) {
        pool->class_methods = *class_methods;
    } else {
        memset( &pool->class_methods, 0, sizeof( pool->class_methods ) );
    }
    pool->element_size = element_size;
    return SUCCESS;
}

int32_t MPoolSlotSize( const MPool *pool ) {
    M_ASSERT( pool != NULL && pool->element_size > 0 );
    int32_t padded = ( pool->element_size + MPOOL_SLOT_ALIGNMENT - 1 ) / MPOOL_SLOT_ALIGNMENT * MPOOL_SLOT_ALIGNMENT;
    return MPOOL_LINK_SIZE + padded;
}

static int32_t MPoolBlockSize( const MPool *pool ) {
    return pool->element_count_per_subpool * MPoolSlotSize( pool );
}

static subpool_t *MPoolSubpoolAt( const MPool *pool, int32_t index ) {
    return &MARRAY_AT( &pool->subpools, subpool_t, index );
}

static uint8_t *MPoolElementOfSlot( uint8_t *slot ) {
    return slot + MPOOL_LINK_SIZE;
}

int32_t MPoolConfigureOnDemand( MPool *pool, int32_t count_per_subpool ) {
    M_ASSERT( pool != NULL );
    M_ASSERT( MPoolNumberOfSubpools( pool ) == 0 );
    pool->on_demand = true;
    if ( MPoolConfigure( pool, count_per_subpool ) != SUCCESS ) {
        pool->on_demand = false;
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MPoolConfigure( MPool *pool, int32_t count_per_subpool ) {
    M_ASSERT( pool != NULL );
    M_ASSERT( pool->element_size > 0 );
    M_ASSERT( MPoolNumberOfSubpools( pool ) == 0 );
    M_ASSERT( count_per_subpool > 0 );
    // The block size and the memory size are int32 quantities.
    M_ASSERT( (int64_t)count_per_subpool * MPoolSlotSize( pool ) <= INT32_MAX );
    pool->element_count_per_subpool = count_per_subpool;
    if ( MPoolAddSubpool( pool ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MPoolAddSubpool( MPool *pool ) {
    M_ASSERT( pool != NULL );
    M_ASSERT( pool->element_size > 0 && pool->element_count_per_subpool > 0 );
    // Room for the entry first: once the block exists nothing may fail but the
    // constructors, which are undone below.
    if ( MArrayInsertPrepare( &pool->subpools, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    const int32_t slot_size = MPoolSlotSize( pool );
    const int32_t count = pool->element_count_per_subpool;
    uint8_t *block = (uint8_t *)TrackedMalloc( (uint32_t)MPoolBlockSize( pool ) );
    if ( block == NULL ) {
        ERROR_PUSH( ERROR_KIND_MEMORY );
        return 1;
    }
    subpool_t subpool;
    subpool.elements = block;
    if ( pool->on_demand ) {
        // Nothing touched: each slot is made when it is first handed out.
        subpool.first_free = NULL;
        subpool.prepared = 0;
        int32_t appended = MArrayAppend( &pool->subpools, &subpool );
        M_ASSERT( appended == SUCCESS );
        return SUCCESS;
    }
    // Plain elements start as zeros and padding stays zero, so two runs show the
    // same bytes.
    memset( block, 0, (size_t)MPoolBlockSize( pool ) );
    for ( int32_t j = 0; j < count; j++ ) {
        uint8_t *slot = block + (size_t)j * (size_t)slot_size;
        *(void **)slot = ( j + 1 < count ) ? (void *)( slot + slot_size ) : NULL;
        if ( pool->class_methods.initializer != NULL ) {
            pool->class_methods.initializer( MPoolElementOfSlot( slot ) );
        }
    }
    if ( pool->class_methods.constructor != NULL ) {
        for ( int32_t j = 0; j < count; j++ ) {
            if ( pool->class_methods.constructor( MPoolElementOfSlot( block + (size_t)j * (size_t)slot_size ) ) !=
                 SUCCESS ) {
                // Destructors accept elements that were only initialised.
                if ( pool->class_methods.destructor != NULL ) {
                    for ( int32_t k = 0; k < count; k++ ) {
                        pool->class_methods.destructor( MPoolElementOfSlot( block + (size_t)k * (size_t)slot_size ) );
                    }
                }
                TrackedFree( block );
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    }
    subpool.first_free = (void **)block;
    subpool.prepared = count;
    // Cannot fail: the room was made above.
    int32_t appended = MArrayAppend( &pool->subpools, &subpool );
    M_ASSERT( appended == SUCCESS );
    return SUCCESS;
}

static bool MPoolSubpoolHasRoom( const MPool *pool, const subpool_t *subpool ) {
    return subpool->first_free != NULL || subpool->prepared < pool->element_count_per_subpool;
}

// Bytes of an on-demand sub-pool made present together ahead of its slots.
#define MPOOL_PRESENT_WINDOW ( (uintptr_t)64 << 10 )
#define MPOOL_PAGE ( (uintptr_t)4096 )

// The slots of an on-demand pool are first touched one by one while the world
// generates, and each fresh 4 KiB page of its block cost the system a fault of
// its own: a new world's entity records spent most of their making there.
// When a slot reaches past what is present, the block up to the end of the
// slot's window is asked for in one request (a hint only: the bytes are the
// same either way, a system without it faults page by page as before, and at
// most one window beyond the slots in use is made present, so the pool's
// memory does not grow).
static void MakeWindowPresent( const MPool *pool, const subpool_t *subpool, size_t slot_start, size_t slot_end ) {
#if defined( __linux__ ) && defined( MADV_POPULATE_WRITE )
    const uintptr_t block = (uintptr_t)subpool->elements;
    const uintptr_t block_end = ( block + (uintptr_t)MPoolBlockSize( pool ) ) & ~( MPOOL_PAGE - 1 );
    const uintptr_t present = subpool->prepared == 0
                                  ? block & ~( MPOOL_PAGE - 1 )
                                  : ( block + slot_start + MPOOL_PRESENT_WINDOW - 1 ) & ~( MPOOL_PRESENT_WINDOW - 1 );
    uintptr_t wanted = ( block + slot_end + MPOOL_PRESENT_WINDOW - 1 ) & ~( MPOOL_PRESENT_WINDOW - 1 );
    if ( wanted > block_end ) {
        wanted = block_end;
    }
    if ( wanted > present ) {
        (void)madvise( (void *)present, (size_t)( wanted - present ), MADV_POPULATE_WRITE );
    }
#else
    (void)pool;
    (void)subpool;
    (void)slot_start;
    (void)slot_end;
#endif
}

// On demand: the next untouched slot of the sub-pool, zeroed, initialised and
// constructed. A failing constructor leaves the slot counted as untouched.
static int32_t MPoolPrepareNextSlot( MPool *pool, subpool_t *subpool, uint8_t **slot ) {
    const int32_t slot_size = MPoolSlotSize( pool );
    const size_t start = (size_t)subpool->prepared * (size_t)slot_size;
    uint8_t *next = subpool->elements + start;
    MakeWindowPresent( pool, subpool, start, start + (size_t)slot_size );
    memset( next, 0, (size_t)slot_size );
    if ( pool->class_methods.initializer != NULL ) {
        pool->class_methods.initializer( MPoolElementOfSlot( next ) );
    }
    if ( pool->class_methods.constructor != NULL &&
         pool->class_methods.constructor( MPoolElementOfSlot( next ) ) != SUCCESS ) {
        if ( pool->class_methods.destructor != NULL ) {
            pool->class_methods.destructor( MPoolElementOfSlot( next ) );
        }
        ERROR_PUSH_TRACE();
        return 1;
    }
    subpool->prepared++;
    *slot = next;
    return SUCCESS;
}

int32_t MPoolAllocate( MPool *pool, void **element, int32_t *subpool_index ) {
    M_ASSERT( pool != NULL && element != NULL );
    M_ASSERT( pool->element_count_per_subpool > 0 );
    int32_t nb_subpools = MPoolNumberOfSubpools( pool );
    int32_t found = -1;
    for ( int32_t i = 0; i < nb_subpools; i++ ) {
        subpool_t *subpool = MPoolSubpoolAt( pool, i );
        M_ASSERT( subpool->elements != NULL );
        if ( MPoolSubpoolHasRoom( pool, subpool ) ) {
            found = i;
            break;
        }
    }
    bool added = false;
    if ( found < 0 ) {
        if ( MPoolAddSubpool( pool ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        found = nb_subpools;
        added = true;
    }
    subpool_t *subpool = MPoolSubpoolAt( pool, found );
    uint8_t *slot = NULL;
    if ( subpool->first_free != NULL ) {
        slot = (uint8_t *)subpool->first_free;
        subpool->first_free = (void **)*subpool->first_free;
    } else if ( MPoolPrepareNextSlot( pool, subpool, &slot ) != SUCCESS ) {
        // A sub-pool added for this slot goes again, as a regular pool's would.
        if ( added ) {
            TrackedFree( subpool->elements );
            pool->subpools.nb_elements--;
        }
        ERROR_PUSH_TRACE();
        return 1;
    }
    pool->total_count++;
    *element = MPoolElementOfSlot( slot );
    if ( subpool_index != NULL ) {
        *subpool_index = found;
    }
    return SUCCESS;
}

void MPoolFree( MPool *pool, void *element ) {
    M_ASSERT( pool != NULL && element != NULL );
    M_ASSERT( pool->element_count_per_subpool > 0 );
    // Integer addresses: comparing pointers into different blocks is not
    // something the language promises to do sensibly.
    const uintptr_t slot = (uintptr_t)element - (uintptr_t)MPOOL_LINK_SIZE;
    const uintptr_t block_size = (uintptr_t)MPoolBlockSize( pool );
    int32_t nb_subpools = MPoolNumberOfSubpools( pool );
    subpool_t *owner = NULL;
    uintptr_t offset = 0;
    for ( int32_t i = 0; i < nb_subpools; i++ ) {
        subpool_t *subpool = MPoolSubpoolAt( pool, i );
        const uintptr_t start = (uintptr_t)subpool->elements;
        if ( slot >= start && slot - start < block_size ) {
            owner = subpool;
            offset = slot - start;
            break;
        }
    }
    M_ASSERT( owner != NULL );
    // A pointer into the middle of a slot would thread the free list through an
    // element's bytes.
    M_ASSERT( offset % (uintptr_t)MPoolSlotSize( pool ) == 0 );
    // A slot never handed out cannot come back.
    M_ASSERT( offset / (uintptr_t)MPoolSlotSize( pool ) < (uintptr_t)owner->prepared );
    M_ASSERT( pool->total_count > 0 );
    void **link = (void **)slot;
    *link = (void *)owner->first_free;
    owner->first_free = link;
    pool->total_count--;
}

void MPoolDestroy( MPool *pool ) {
    M_ASSERT( pool != NULL );
    int32_t nb_subpools = MPoolNumberOfSubpools( pool );
    if ( nb_subpools > 0 ) {
        const int32_t slot_size = MPoolSlotSize( pool );
        for ( int32_t i = 0; i < nb_subpools; i++ ) {
            subpool_t *subpool = MPoolSubpoolAt( pool, i );
            if ( subpool->elements == NULL ) {
                continue;
            }
            if ( pool->class_methods.destructor != NULL ) {
                for ( int32_t j = 0; j < subpool->prepared; j++ ) {
                    pool->class_methods.destructor(
                        MPoolElementOfSlot( subpool->elements + (size_t)j * (size_t)slot_size ) );
                }
            }
            TrackedFree( subpool->elements );
            subpool->elements = NULL;
            subpool->first_free = NULL;
        }
    }
    MArrayDestroy( &pool->subpools );
    MPoolInit( pool );
}

int32_t MPoolNumberOfSubpools( const MPool *pool ) {
    M_ASSERT( pool != NULL );
    return MArraySize( &pool->subpools );
}

int32_t MPoolGetSubpoolAvailableSlots( const MPool *pool, int32_t subpool_index ) {
    M_ASSERT( pool != NULL );
    M_ASSERT( subpool_index >= 0 && subpool_index < MPoolNumberOfSubpools( pool ) );
    const subpool_t *subpool = MPoolSubpoolAt( pool, subpool_index );
    int32_t count = pool->element_count_per_subpool - subpool->prepared;
    for ( void **link = subpool->first_free; link != NULL; link = (void **)*link ) {
        count++;
        // More free slots than slots: the list loops or leaves the block.
        M_ASSERT( count <= pool->element_count_per_subpool );
    }
    return count;
}

// Byte offset of a link word in its block, for the dump.
static int32_t MPoolOffsetInBlock( const subpool_t *subpool, const void *link ) {
    return (int32_t)( (uintptr_t)link - (uintptr_t)subpool->elements );
}

void MPoolDump( const MPool *pool, int32_t indentation, FILE *file ) {
    M_ASSERT( pool != NULL && file != NULL );
    int32_t nb_subpools = MPoolNumberOfSubpools( pool );
    LogWriteSpaces( file, indentation );
    if ( nb_subpools == 0 ) {
        LogPrintf( file, "(empty pool)\n" );
        return;
    }
    const int32_t slot_size = MPoolSlotSize( pool );
    LogPrintf( file, "( pool, %d subpools of %d elements of %d bytes( %d total bytes ) each; %d used )\n",
               (int)nb_subpools, (int)pool->element_count_per_subpool, (int)pool->element_size, (int)slot_size,
               (int)pool->total_count );
    if ( pool->class_methods.dumper == NULL ) {
        return;
    }
    for ( int32_t i = 0; i < nb_subpools; i++ ) {
        const subpool_t *subpool = MPoolSubpoolAt( pool, i );
        LogWriteSpaces( file, indentation );
        if ( subpool->first_free != NULL ) {
            LogPrintf( file, "Subpool % 2d: first_empty=% 6d\n", (int)i,
                       (int)MPoolOffsetInBlock( subpool, subpool->first_free ) );
        } else if ( subpool->prepared < pool->element_count_per_subpool ) {
            // On demand: the next slot handed out is the first untouched one.
            LogPrintf( file, "Subpool % 2d: first_empty=% 6d\n", (int)i, (int)( subpool->prepared * slot_size ) );
        } else {
            LogPrintf( file, "Subpool % 2d: first_empty=NULL\n", (int)i );
        }
        for ( int32_t j = 0; j < pool->element_count_per_subpool; j++ ) {
            uint8_t *slot = subpool->elements + (size_t)j * (size_t)slot_size;
            LogWriteSpaces( file, indentation );
            LogPrintf( file, "#% 2d.% 5d @% 6d: ", (int)i, (int)j, (int)( (size_t)j * (size_t)slot_size ) );
            if ( j >= subpool->prepared ) {
                LogPrintf( file, "not prepared\n" );
                continue;
            }
            const void *next = *(void *const *)slot;
            if ( next != NULL ) {
                LogPrintf( file, "next=% 6d", (int)MPoolOffsetInBlock( subpool, next ) );
            } else {
                LogPrintf( file, "next=NULL  " );
            }
            LogPrintf( file, "; content=" );
            pool->class_methods.dumper( MPoolElementOfSlot( slot ), 0, file );
            LogPrintf( file, "\n" );
        }
    }
}

int32_t MPoolMemorySize( const MPool *pool ) {
    M_ASSERT( pool != NULL );
    if ( pool->element_count_per_subpool < 1 ) {
        return (int32_t)sizeof( MPool );
    }
    int32_t nb_subpools = MPoolNumberOfSubpools( pool );
    M_ASSERT( nb_subpools >= 1 );
    M_ASSERT( pool->element_size > 0 );
    const int32_t slot_size = MPoolSlotSize( pool );
    // The link word and the padding belong to the slot, not to the element.
    const int32_t slot_overhead = slot_size - pool->element_size;
    int32_t size = (int32_t)sizeof( MPool );
    for ( int32_t i = 0; i < nb_subpools; i++ ) {
        const subpool_t *subpool = MPoolSubpoolAt( pool, i );
        size += (int32_t)sizeof( subpool_t );
        if ( pool->class_methods.memory_size != NULL ) {
            for ( int32_t j = 0; j < subpool->prepared; j++ ) {
                size += slot_overhead + pool->class_methods.memory_size(
                                            MPoolElementOfSlot( subpool->elements + (size_t)j * (size_t)slot_size ) );
            }
            size += ( pool->element_count_per_subpool - subpool->prepared ) * slot_size;
        } else {
            size += MPoolBlockSize( pool );
        }
    }
    size += ( pool->subpools.nb_elements_max - nb_subpools ) * (int32_t)sizeof( subpool_t );
    return size;
}

// --- Self-tests ----------------------------------------------------------------

// The report shows each check as written, so the memory-size checks compare the
// signed allocation balance with sizes as they come; both sides are small and
// non-negative when the accounting is right, so the comparison stays exact.
#pragma GCC diagnostic ignored "-Wsign-compare"

#define CHECK_POOL_SIZE()                                                            \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MPoolMemorySize( & pool ) - sizeof( MPool ) )

// "MPool": hand-out order, sub-pool numbering and reuse of the slot given back last.
static int32_t MPoolUnitTestsBehaviour( UnitTestsContext *context, const char *name ) {
    const bool verbose = UnitTestsIsVerbose( context );
    MPool pool;
    MPoolInit( &pool );
    MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
    if ( MPoolConfigure( &pool, 4 ) != SUCCESS ) {
        MPoolDestroy( &pool );
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( verbose ) MPoolDump( &pool, 0, context->file );
    UNIT_TEST_CHECK( context, name, MPoolNumberOfSubpools( & pool ) == 1 );
    UNIT_TEST_CHECK( context, name, MPoolGetSubpoolAvailableSlots( & pool, 0 ) == 4 );

    // Each step: allocate, check the sub-pool and its free slots, write the text.
    struct step_t {
        const char *text;
        int32_t subpool;
        int32_t available_after;
    };
    static const step_t steps[] = { { "One", 0, 3 },  { "Two", 0, 2 }, { "Three", 0, 1 },
                                    { "Four", 0, 0 }, { "Five", 1, 3 }, { "Six", 1, 2 } };
    MString *handed_out[ 6 ] = {};
    for ( int32_t s = 0; s < 6; s++ ) {
        void *element = NULL;
        int32_t index = -1;
        if ( MPoolAllocate( &pool, &element, &index ) != SUCCESS ||
             MStringCopyChars( (MString *)element, steps[ s ].text ) != SUCCESS ) {
            MPoolDestroy( &pool );
            ERROR_PUSH_TRACE();
            return 1;
        }
        handed_out[ s ] = (MString *)element;
        UNIT_TEST_CHECK( context, name, index == steps[ s ].subpool );
        UNIT_TEST_CHECK( context, name,
                         MPoolGetSubpoolAvailableSlots( & pool, steps[ s ].subpool ) == steps[ s ].available_after );
        if ( verbose ) MPoolDump( &pool, 0, context->file );
    }
    UNIT_TEST_CHECK( context, name, MPoolNumberOfSubpools( & pool ) == 2 );
    UNIT_TEST_CHECK( context, name, pool.total_count == 6 );

    // "Two" stays out; "One" and then "Three" come back.
    MString *one = handed_out[ 0 ];
    MString *three = handed_out[ 2 ];
    MPoolFree( &pool, one );
    UNIT_TEST_CHECK( context, name, MPoolGetSubpoolAvailableSlots( & pool, 0 ) == 1 );
    if ( verbose ) MPoolDump( &pool, 0, context->file );
    MPoolFree( &pool, three );
    UNIT_TEST_CHECK( context, name, MPoolGetSubpoolAvailableSlots( & pool, 0 ) == 2 );
    UNIT_TEST_CHECK( context, name, MPoolGetSubpoolAvailableSlots( & pool, 1 ) == 2 );
    if ( verbose ) MPoolDump( &pool, 0, context->file );

    // The lowest sub-pool with room serves first, the slot freed last first.
    struct reuse_t {
        MString *expected_slot;
        const char *left_there;
        const char *text;
        int32_t available_after;
    };
    const reuse_t reuses[] = { { three, "Three", "New Three", 1 }, { one, "One", "New One", 0 } };
    for ( const reuse_t &reuse : reuses ) {
        void *element = NULL;
        int32_t index = -1;
        if ( MPoolAllocate( &pool, &element, &index ) != SUCCESS ) {
            MPoolDestroy( &pool );
            ERROR_PUSH_TRACE();
            return 1;
        }
        UNIT_TEST_CHECK( context, name, index == 0 );
        UNIT_TEST_CHECK( context, name, element == reuse.expected_slot );
        UNIT_TEST_CHECK( context, name, MStringIsEqualChars( (MString *)element, reuse.left_there ) );
        UNIT_TEST_CHECK( context, name, MPoolGetSubpoolAvailableSlots( & pool, 0 ) == reuse.available_after );
        if ( MStringCopyChars( (MString *)element, reuse.text ) != SUCCESS ) {
            MPoolDestroy( &pool );
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( verbose ) MPoolDump( &pool, 0, context->file );
    }
    UNIT_TEST_CHECK( context, name, MStringIsEqualChars( handed_out[ 1 ], "Three" ) == false );
    UNIT_TEST_CHECK( context, name, MStringIsEqualChars( three, "New Three" ) );
    UNIT_TEST_CHECK( context, name, MStringIsEqualChars( one, "New One" ) );

    MPoolDestroy( &pool );
    UNIT_TEST_CHECK( context, name, MPoolNumberOfSubpools( & pool ) == 0 );
    if ( verbose ) MPoolDump( &pool, 0, context->file );
    return SUCCESS;
}

// Plain 4-byte elements, or MString elements that get a text of w digits at step w.
struct mpool_memory_test_t {
    const char *name;
    bool strings;
};

static int32_t MPoolUnitTestsMemorySize( UnitTestsContext *context, void *argument ) {
    const mpool_memory_test_t *test = (const mpool_memory_test_t *)argument;
    const char *name = test->name;
    UnitTestsGroupBegin( context );
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MPool pool;
    MPoolInit( &pool );
    CHECK_POOL_SIZE();
    if ( test->strings ) {
        MPoolCreate( &pool, (int32_t)sizeof( MString ), &mstring_class_methods );
    } else {
        MPoolCreate( &pool, (int32_t)sizeof( int32_t ), NULL );
    }
    CHECK_POOL_SIZE();
    if ( MPoolConfigure( &pool, 20 ) != SUCCESS ) {
        MPoolDestroy( &pool );
        ERROR_PUSH_TRACE();
        return 1;
    }
    CHECK_POOL_SIZE();
    for ( int32_t w = 0; w <= 20; w++ ) {
        const int64_t before = ThreadManagerGetTotalAllocatedMemory();
        void *element = NULL;
        if ( MPoolAllocate( &pool, &element, NULL ) != SUCCESS ) {
            MPoolDestroy( &pool );
            ERROR_PUSH_TRACE();
            return 1;
        }
        const int64_t grown = ThreadManagerGetTotalAllocatedMemory() - before;
        CHECK_POOL_SIZE();
        // Only the 21st needs a second sub-pool.
        if ( w < 20 ) {
            UNIT_TEST_CHECK( context, name, grown == 0 );
        } else {
            UNIT_TEST_CHECK( context, name, grown > 0 );
        }
        if ( test->strings ) {
            if ( MStringPrintf2( true, (MString *)element, "%0*d", (int)w, (int)w ) != SUCCESS ) {
                MPoolDestroy( &pool );
                ERROR_PUSH_TRACE();
                return 1;
            }
            CHECK_POOL_SIZE();
        }
    }
    MPoolDestroy( &pool );
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == 0 );
    return UnitTestsGroupEnd( context, name );
}

int32_t MPoolUnitTests( UnitTestsContext *context ) {
    static const char *const name = "MPool";
    static mpool_memory_test_t scalar = { "MPoolMemorySize - Scalar", false };
    static mpool_memory_test_t strings = { "MPoolMemorySize - String", true };
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    if ( MPoolUnitTestsBehaviour( context, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( context->dev ) {
        if ( UnitTestsRunSubTest( context, MPoolUnitTestsMemorySize, &scalar ) != SUCCESS ||
             UnitTestsRunSubTest( context, MPoolUnitTestsMemorySize, &strings ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return UnitTestsGroupEnd( context, name );
}
