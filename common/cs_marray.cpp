/*
 * Implements a growable array of fixed-size elements, where an optional table of per-type methods
 * decides whether elements are handled as raw bytes or through callbacks (initializer,
 * constructor, copy operator, destructor, comparator, serializer and others). Storage is one
 * TrackedMalloc block described by elements, nb_elements and nb_elements_max. MArraySetSize is the
 * only place that allocates it, and MArrayInsertPrepare grows capacity through it before every
 * append or insert. Growth moves the block, so functions that may be given a pointer into the
 * array's own storage record its offset first and rebuild the pointer afterwards. An array must be
 * created or initialised before use and destroyed to release its storage; serialization writes a
 * count and element-size header that deserialization validates before allocating.
 */
#include "cs_marray.h"

#include <cstring>

#include "cs_error.h"
#include "cs_marray_uint8.h"
#include "cs_threads.h"

// Module name and message table consumed by ERROR_PUSH; the message is paired with the code
// defined just below.
static const error_module_t error_module[] = {
    "common\\cs_marray.cpp",
    "Reached internal limit for the array size.",  // 100
};

#define ERROR_ARRAY_LIMIT 100

// Address of element i; i may be the capacity (one past the end).
static inline uint8_t *ElementAt( const MArray *array, int32_t i )
{
    // The index is widened to 64 bits before multiplying so that i * element_size cannot wrap in
    // int32_t; for example, index 3 with 12-byte elements is byte offset 36.
    return (uint8_t *)array->elements + (int64_t)i * array->element_size;
}

// Capacity limit in elements for this array's element size.
static inline int32_t ElementLimit( const MArray *array )
{
    // Integer division of the byte cap by the element size gives the most elements that fit. An
    // array whose element size is still 0 (only initialised) gets a limit of 0, so any nonzero
    // count is refused.
    return array->element_size > 0 ? ARRAY_SIZE_MAX_MAX / array->element_size : 0;
}

// A table has both initializer and constructor or neither, and a copy operator
// only with both: the operations below rely on it to never copy into raw memory.
static void CheckPairing( const ClassMethods *methods )
{
    // CheckPairing enforces this only by assertion. The append paths call the initializer whenever
    // a constructor exists, so this rule is what keeps them from calling a null initializer.
    M_ASSERT( ( methods->initializer == NULL ) == ( methods->constructor == NULL ) );
    M_ASSERT( methods->copy_operator == NULL || methods->constructor != NULL );
}

// If source points into the array's storage, its byte offset there; else -1.
// Growth moves the storage, so callers re-derive the pointer from the offset.
static int64_t OffsetInStorage( const MArray *array, const void *source )
{
    if ( array->elements == NULL || source == NULL ) {
        return -1;
    }
    const uint8_t *begin = (const uint8_t *)array->elements;
    // The range covers the whole capacity, not just live elements, so a pointer into unused
    // capacity is still recognised and can be asserted against by the callers.
    const uint8_t *end = begin + (int64_t)array->nb_elements_max * array->element_size;
    const uint8_t *p = (const uint8_t *)source;
    if ( p < begin || p >= end ) {
        return -1;
    }
    return p - begin;
}

// A do-nothing callback of the void-returning shape, usable wherever a ClassMethods slot must be
// filled with a method that has no effect.
void ClassMethodNoOp( void *element )
{
    (void)element;
}

// A callback that always reports SUCCESS, usable in a ClassMethods slot that returns a status,
// such as a constructor that has nothing to do.
int32_t ClassMethodSucceed( void *element )
{
    (void)element;
    return SUCCESS;
}

void MemoryMove( void *destination, const void *source, int32_t count )
{
    // A zero or negative count, such as the empty tail left when MArrayRemoveRange removes the
    // last elements, copies nothing.
    if ( count <= 0 ) {
        return;
    }
    // memmove is exact for every overlap, including the upward moves that a
    // plain front-to-back copy would smear.
    memmove( destination, source, (size_t)count );
}

// --- Lifecycle ---------------------------------------------------------------

void MArrayInit( MArray *array )
{
    M_ASSERT( array != NULL );
    // Zeroing leaves element_size 0 and an empty method table, which MArrayCopy treats as an
    // untyped target that adopts the source's element type.
    memset( array, 0, sizeof( *array ) );
}

int32_t MArrayCreate( MArray *array, int32_t element_size, const ClassMethods *class_methods )
{
    M_ASSERT( array != NULL );
    M_ASSERT( element_size > 0 );
    // Whatever the struct pointed to before is overwritten without being freed, so this is meant
    // for fresh or destroyed arrays.
    memset( array, 0, sizeof( *array ) );
    array->element_size = element_size;
    // A null table leaves every method null, so elements are zero-filled, memcpy'd and memcmp'd as
    // plain bytes.
    if ( class_methods != NULL ) {
        array->class_methods = *class_methods;
    }
    return SUCCESS;
}

void MArrayDestroy( MArray *array )
{
    M_ASSERT( array != NULL );
    // Destructors run on live elements only; spare capacity past nb_elements is never destroyed.
    if ( array->class_methods.destructor != NULL ) {
        for ( int32_t i = 0; i < array->nb_elements; i++ ) {
            array->class_methods.destructor( ElementAt( array, i ) );
        }
    }
    if ( array->elements != NULL ) {
        TrackedFree( array->elements );
    }
    // Zeroing afterwards leaves the array equivalent to one just initialised, so a second destroy
    // finds nothing to free.
    memset( array, 0, sizeof( *array ) );
}

// --- Capacity ----------------------------------------------------------------

int32_t MArraySetSize( MArray *array, int32_t new_max )
{
    M_ASSERT( array != NULL );
    M_ASSERT( new_max >= 0 );
    // An untyped array (element size 0) never holds storage, so only a request for zero capacity
    // with no elements is accepted.
    if ( array->element_size == 0 ) {
        M_ASSERT( new_max == 0 && array->nb_elements == 0 );
        return SUCCESS;
    }
    if ( new_max > ElementLimit( array ) ) {
        ERROR_PUSH( ERROR_ARRAY_LIMIT );
        return 1;
    }
    // An unchanged capacity returns early, without reallocating or moving the storage.
    if ( new_max == array->nb_elements_max ) {
        return SUCCESS;
    }

    // Storage stays NULL for new_max 0, so shrinking to zero frees the block entirely.
    uint8_t *storage = NULL;
    if ( new_max > 0 ) {
        // new_max <= limit keeps the product within 1,000,000,000.
        storage = (uint8_t *)TrackedMalloc( (uint32_t)new_max * (uint32_t)array->element_size );
        // Allocation comes before any element is touched, so on failure the array keeps its old
        // storage and contents.
        if ( storage == NULL ) {
            ERROR_PUSH( ERROR_KIND_MEMORY );
            return 1;
        }
    }
    // Shrinking below the live count destroys the dropped tail in place before the bytes move; for
    // example, 5 elements shrunk to capacity 3 destroys elements 3 and 4.
    if ( new_max < array->nb_elements ) {
        if ( array->class_methods.destructor != NULL ) {
            for ( int32_t i = new_max; i < array->nb_elements; i++ ) {
                array->class_methods.destructor( ElementAt( array, i ) );
            }
        }
        array->nb_elements = new_max;
    }
    if ( array->nb_elements > 0 ) {
        // Elements are relocated by raw bytes and no copy operator runs, so element types must
        // tolerate being moved with memcpy.
        memcpy( storage, array->elements, (size_t)array->nb_elements * array->element_size );
    }
    if ( array->elements != NULL ) {
        TrackedFree( array->elements );
    }
    array->elements = storage;
    array->nb_elements_max = new_max;
    return SUCCESS;
}

int32_t MArrayInsertPrepare( MArray *array, int32_t count )
{
    M_ASSERT( array != NULL );
    M_ASSERT( count >= 0 );
    // Computed in 64 bits so nb_elements + count cannot wrap before it is compared.
    int64_t needed = (int64_t)array->nb_elements + count;
    if ( needed <= array->nb_elements_max ) {
        return SUCCESS;
    }
    M_ASSERT( array->element_size > 0 );
    int64_t limit = ElementLimit( array );
    if ( needed > limit ) {
        ERROR_PUSH( ERROR_ARRAY_LIMIT );
        return 1;
    }
    // Capacity doubles, clamped to the limit, but never grows to less than what is needed. With
    // capacity and size 4, appending 1 gives max(5, 8) = 8, while appending 10 gives max(14, 8) =
    // 14. From capacity 0, doubling gives 0, so exactly the needed count is allocated.
    int64_t doubled = 2 * (int64_t)array->nb_elements_max;
    if ( doubled > limit ) {
        doubled = limit;
    }
    int64_t new_max = needed > doubled ? needed : doubled;
    // The cast keeps the value, because new_max is at most the limit, which is itself an int32_t.
    if ( MArraySetSize( array, (int32_t)new_max ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Adding ------------------------------------------------------------------

int32_t MArrayAppend( MArray *array, const void *source )
{
    // Single-element form of MArrayAppendMany; it adds its own trace entry to the error stack.
    if ( MArrayAppendMany( array, source, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Single-element form of MArrayAppendManyEmpty, adding its own trace entry on failure.
int32_t MArrayAppendEmpty( MArray *array )
{
    if ( MArrayAppendManyEmpty( array, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayAppendManyEmpty( MArray *array, int32_t count )
{
    M_ASSERT( array != NULL );
    M_ASSERT( count >= 0 );
    // A zero count returns before the pairing check or any growth.
    if ( count == 0 ) {
        return SUCCESS;
    }
    const ClassMethods *methods = &array->class_methods;
    CheckPairing( methods );
    if ( MArrayInsertPrepare( array, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // New elements are built in the spare capacity past nb_elements, which is raised only at the
    // end, so after a failure the array's size is unchanged.
    int32_t first = array->nb_elements;
    if ( methods->constructor != NULL ) {
        // Every new element is initialised before any constructor runs. That is what lets a
        // failure at element k destroy all count elements, including those never constructed.
        for ( int32_t i = 0; i < count; i++ ) {
            methods->initializer( ElementAt( array, first + i ) );
        }
        for ( int32_t i = 0; i < count; i++ ) {
            if ( methods->constructor( ElementAt( array, first + i ) ) != SUCCESS ) {
                // Every new element was at least initialised, which the destructor accepts.
                if ( methods->destructor != NULL ) {
                    for ( int32_t j = 0; j < count; j++ ) {
                        methods->destructor( ElementAt( array, first + j ) );
                    }
                }
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    } else {
        // Without a constructor, new elements start as zero bytes.
        memset( ElementAt( array, first ), 0, (size_t)count * array->element_size );
    }
    array->nb_elements += count;
    return SUCCESS;
}

int32_t MArrayAppendMany( MArray *array, const void *source, int32_t count )
{
    M_ASSERT( array != NULL );
    M_ASSERT( source != NULL );
    M_ASSERT( count >= 0 );
    if ( count == 0 ) {
        return SUCCESS;
    }
    const ClassMethods *methods = &array->class_methods;
    CheckPairing( methods );

    // The offset is taken before growth, because MArrayInsertPrepare may move the storage that
    // source points into.
    int64_t offset = OffsetInStorage( array, source );
    if ( offset >= 0 ) {
        // Copying from our own unused capacity would read elements that do not exist.
        M_ASSERT( offset + (int64_t)count * array->element_size <=
                  (int64_t)array->nb_elements * array->element_size );
    }
    if ( MArrayInsertPrepare( array, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // After growth the pointer is rebuilt from the offset in the new block; outside pointers are
    // used as given.
    const uint8_t *from = offset >= 0 ? (const uint8_t *)array->elements + offset : (const uint8_t *)source;
    int32_t first = array->nb_elements;

    // A copy operator implies a constructor (see CheckPairing), so each target is initialised,
    // constructed, and then assigned from the matching source element.
    if ( methods->copy_operator != NULL ) {
        for ( int32_t i = 0; i < count; i++ ) {
            methods->initializer( ElementAt( array, first + i ) );
        }
        for ( int32_t i = 0; i < count; i++ ) {
            uint8_t *target = ElementAt( array, first + i );
            // The || short-circuits, so a failed constructor skips the copy for that element.
            if ( methods->constructor( target ) != SUCCESS ||
                 methods->copy_operator( target, from + (int64_t)i * array->element_size ) != SUCCESS ) {
                if ( methods->destructor != NULL ) {
                    for ( int32_t j = 0; j < count; j++ ) {
                        methods->destructor( ElementAt( array, first + j ) );
                    }
                }
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    } else {
        // A source inside the array lies wholly below the count, so the ranges are disjoint.
        memcpy( ElementAt( array, first ), from, (size_t)count * array->element_size );
    }
    array->nb_elements += count;
    return SUCCESS;
}

int32_t MArrayAppendUint32( MArray *array, uint32_t value )
{
    M_ASSERT( array != NULL );
    M_ASSERT( array->element_size == 4 );
    if ( MArrayInsertPrepare( array, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // memcpy into the byte storage makes no assumption that the slot is aligned for a 4-byte
    // store.
    memcpy( ElementAt( array, array->nb_elements ), &value, 4 );
    array->nb_elements++;
    return SUCCESS;
}

int32_t MArrayAppendUint16( MArray *array, uint16_t value )
{
    M_ASSERT( array != NULL );
    M_ASSERT( array->element_size == (int32_t)sizeof( uint16_t ) );
    if ( MArrayInsertPrepare( array, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Like MArrayAppendUint32, but for 2-byte elements.
    memcpy( ElementAt( array, array->nb_elements ), &value, sizeof( value ) );
    array->nb_elements++;
    return SUCCESS;
}

int32_t MArrayAppendInt32( MArray *array, int32_t value )
{
    // The element holds the same four bytes either way.
    if ( MArrayAppendUint32( array, (uint32_t)value ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayInsert( MArray *array, int32_t position, const void *source )
{
    M_ASSERT( array != NULL );
    M_ASSERT( position >= 0 && position <= array->nb_elements );
    const ClassMethods *methods = &array->class_methods;
    CheckPairing( methods );
    // Without a copy operator there is no way to make a constructed element a copy.
    M_ASSERT( source == NULL || methods->constructor == NULL || methods->copy_operator != NULL );

    int32_t size = array->element_size;
    // The offset is recorded before growth may move the storage.
    int64_t offset = OffsetInStorage( array, source );
    if ( offset >= 0 ) {
        M_ASSERT( offset + size <= (int64_t)array->nb_elements * size );
    }
    if ( MArrayInsertPrepare( array, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // tail counts the elements at or after position; for example, inserting at 2 into 5 elements
    // shifts elements 2..4 up one slot, into the spare slot reserved above.
    int32_t tail = array->nb_elements - position;
    uint8_t *slot = ElementAt( array, position );
    if ( tail > 0 ) {
        memmove( slot + size, slot, (size_t)tail * size );
    }
    // A source inside the array that sat at or after the slot has just moved up one.
    const uint8_t *from = (const uint8_t *)source;
    if ( offset >= 0 ) {
        // Example with 4-byte elements: inserting at position 1 from element 3 (offset 12) finds
        // 12 >= 4, so the source is read at offset 16, where element 3 now sits.
        from = (const uint8_t *)array->elements + offset + ( offset >= (int64_t)position * size ? size : 0 );
    }

    bool failed = false;
    // The initializer is called only when present, unlike the append paths, because this path also
    // serves plain types.
    if ( methods->initializer != NULL ) {
        methods->initializer( slot );
    }
    if ( methods->constructor != NULL ) {
        failed = methods->constructor( slot ) != SUCCESS;
        if ( !failed && from != NULL ) {
            failed = methods->copy_operator( slot, from ) != SUCCESS;
        }
    } else if ( from != NULL ) {
        memcpy( slot, from, (size_t)size );
    }
    // On failure the slot is destroyed and the tail moved back down, restoring the original order;
    // nb_elements was never raised.
    if ( failed ) {
        if ( methods->destructor != NULL ) {
            methods->destructor( slot );
        }
        if ( tail > 0 ) {
            memmove( slot, slot + size, (size_t)tail * size );
        }
        ERROR_PUSH_TRACE();
        return 1;
    }
    array->nb_elements++;
    return SUCCESS;
}

// Orders two keys of one sort entry: negative when s goes first, positive when
// e does, 0 when they tie. Compared as values rather than by the sign of s - e,
// which wraps for keys far apart and would put, say, INT32_MIN after 1.
static int32_t CompareSortKeys( int32_t s, int32_t e, bool descending )
{
    int32_t order = s < e ? -1 : ( s > e ? 1 : 0 );
    return descending ? -order : order;
}

static const MArray *SortedKeys( const void *element )
{
    // Each sortable element holds, at MARRAY_SORTED_KEYS_OFFSET, an MArray of 4-byte int32_t keys,
    // one per sort level.
    return (const MArray *)( (const uint8_t *)element + MARRAY_SORTED_KEYS_OFFSET );
}

// Whether the source's keys put it before the element's; ties: not before.
static bool SortedBefore( const int32_t *s, const MArray *element_keys, const sort_t *sort, int32_t nb_sorts )
{
    M_ASSERT( element_keys->element_size == 4 && element_keys->nb_elements >= nb_sorts );
    const int32_t *e = (const int32_t *)element_keys->elements;
    // Keys are compared level by level and the first level that differs decides. For example,
    // ascending keys (2, 5) against (2, 3) tie on level 0, then 5 > 3 on level 1, so the source is
    // not before.
    for ( int32_t k = 0; k < nb_sorts; k++ ) {
        int32_t order = CompareSortKeys( s[ k ], e[ k ], sort[ k ].descending != 0 );
        if ( order != 0 ) {
            return order < 0;
        }
    }
    // A full tie returns false, so a source goes after existing equal elements and their insertion
    // order is kept.
    return false;
}

// The source's keys checked against the sorts: their first nb_sorts.
static const int32_t *SourceKeys( const void *source, const MArray *sorts, int32_t *nb_sorts )
{
    M_ASSERT( source != NULL );
    if ( sorts != NULL ) {
        M_ASSERT( sorts->element_size == (int32_t)sizeof( sort_t ) );
    }
    *nb_sorts = MArraySize( sorts );
    const MArray *source_keys = SortedKeys( source );
    if ( *nb_sorts > 0 ) {
        M_ASSERT( source_keys->element_size == 4 && source_keys->nb_elements >= *nb_sorts );
    }
    return (const int32_t *)source_keys->elements;
}

bool MArraySortedBefore( const void *source, const void *element, const MArray *sorts )
{
    M_ASSERT( element != NULL );
    int32_t nb_sorts = 0;
    const int32_t *s = SourceKeys( source, sorts, &nb_sorts );
    // With no sort levels nothing is ordered before anything else.
    if ( nb_sorts == 0 ) {
        return false;
    }
    return SortedBefore( s, SortedKeys( element ), (const sort_t *)sorts->elements, nb_sorts );
}

int32_t MArraySortedPosition( const MArray *array, const void *source, const MArray *sorts )
{
    M_ASSERT( array != NULL );
    // Elements must be large enough to hold the key array at its offset.
    M_ASSERT( array->element_size >= MARRAY_SORTED_KEYS_OFFSET + (int32_t)sizeof( MArray ) );
    int32_t nb_sorts = 0;
    const int32_t *s = SourceKeys( source, sorts, &nb_sorts );
    if ( nb_sorts == 0 ) {
        // With no sort levels the source goes at the end.
        return array->nb_elements;
    }
    const sort_t *sort = (const sort_t *)sorts->elements;
    // Linear scan for the first element the source sorts before. Ascending keys 1, 3, 3, 7 with a
    // source key of 3 give position 3, after both 3s.
    for ( int32_t i = 0; i < array->nb_elements; i++ ) {
        if ( SortedBefore( s, SortedKeys( ElementAt( array, i ) ), sort, nb_sorts ) ) {
            return i;
        }
    }
    return array->nb_elements;
}

int32_t MArrayInsertSorted( MArray *array, const void *source, const MArray *sorts )
{
    // The position is computed before MArrayInsert grows the array, and MArrayInsert itself
    // handles a source lying inside the array.
    if ( MArrayInsert( array, MArraySortedPosition( array, source, sorts ), source ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayReplaceMany( MArray *array, int32_t position, const void *source, int32_t count )
{
    M_ASSERT( array != NULL );
    M_ASSERT( source != NULL );
    M_ASSERT( count >= 0 );
    M_ASSERT( position >= 0 && (int64_t)position + count <= array->nb_elements );
    int32_t size = array->element_size;
    // Existing elements are assigned over in place, not rebuilt. A failure partway leaves the
    // elements before it already replaced.
    if ( array->class_methods.copy_operator != NULL ) {
        for ( int32_t i = 0; i < count; i++ ) {
            if ( array->class_methods.copy_operator( ElementAt( array, position + i ),
                                                     (const uint8_t *)source + (int64_t)i * size ) !=
                 SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
    } else if ( count > 0 ) {
        // memmove tolerates a source that overlaps the range being replaced.
        memmove( ElementAt( array, position ), source, (size_t)count * size );
    }
    return SUCCESS;
}

int32_t MArrayMergePartial( MArray *target, const MArray *source, int32_t source_origin, int32_t count )
{
    M_ASSERT( target != NULL );
    M_ASSERT( source != NULL );
    // A count below 1 returns before the range asserts, so an empty merge accepts any
    // source_origin.
    if ( count < 1 ) {
        return SUCCESS;
    }
    M_ASSERT( source_origin >= 0 && (int64_t)source_origin + count <= source->nb_elements );
    M_ASSERT( target->element_size == source->element_size );
    // Matching initializers serve as the check that both arrays hold the same element type.
    M_ASSERT( target->class_methods.initializer == source->class_methods.initializer );

    // Room first; when target and source are one array this moves the source too,
    // which is why its storage is read only after this point.
    if ( MArrayInsertPrepare( target, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( target->class_methods.copy_operator == NULL && target->class_methods.constructor == NULL ) {
        // When target and source are one array, the copied range lies among live elements and the
        // destination lies past them, so the two memcpy ranges do not overlap.
        memcpy( ElementAt( target, target->nb_elements ), ElementAt( source, source_origin ),
                (size_t)count * target->element_size );
        target->nb_elements += count;
        return SUCCESS;
    }
    // Typed elements go one at a time through MArrayAppendMany, which re-locates a pointer into
    // the target's own storage. A failure keeps the elements merged before it.
    for ( int32_t i = 0; i < count; i++ ) {
        if ( MArrayAppendMany( target, ElementAt( source, source_origin + i ), 1 ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return SUCCESS;
}

int32_t MArrayCopy( MArray *target, const MArray *source )
{
    M_ASSERT( target != NULL );
    // Self-copy must return here, because MArrayEmpty below would otherwise destroy the source's
    // elements.
    if ( target == source ) {
        return SUCCESS;
    }
    // Emptying keeps the target's capacity, so the merge may not need to reallocate.
    MArrayEmpty( target );
    if ( source == NULL ) {
        return SUCCESS;
    }
    // A target that was only initialised (as the initializer of a record that
    // holds an array leaves it) takes the source's element type.
    if ( target->element_size == 0 && target->nb_elements_max == 0 ) {
        target->element_size = source->element_size;
        target->class_methods = source->class_methods;
    }
    if ( MArrayMergePartial( target, source, 0, source->nb_elements ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Queries -----------------------------------------------------------------

void MArrayEmpty( MArray *array )
{
    M_ASSERT( array != NULL );
    if ( array->class_methods.destructor != NULL ) {
        for ( int32_t i = 0; i < array->nb_elements; i++ ) {
            array->class_methods.destructor( ElementAt( array, i ) );
        }
    }
    // Capacity is kept; only the count drops.
    array->nb_elements = 0;
}

bool MArrayIsEmpty( const MArray *array )
{
    // A null array counts as empty.
    return array == NULL || array->nb_elements == 0;
}

int32_t MArraySize( const MArray *array )
{
    // A null array has size 0, which lets SourceKeys pass a null sorts array.
    return array == NULL ? 0 : array->nb_elements;
}

void *MArrayGetLast( const MArray *array )
{
    if ( array == NULL || array->nb_elements == 0 ) {
        return NULL;
    }
    // Returns a pointer into the storage, which any later growth invalidates.
    return ElementAt( array, array->nb_elements - 1 );
}

void MArrayFillInt32( MArray *sa, int32_t value )
{
    M_ASSERT( sa->element_size == sizeof( int32_t ) );
    int32_t *elements = (int32_t *)sa->elements;
    for ( int32_t i = 0; i < sa->nb_elements; i++ ) {
        elements[ i ] = value;
    }
}

void MArrayFillFloat( MArray *sa, float value )
{
    M_ASSERT( sa->element_size == sizeof( float ) );
    float *elements = (float *)sa->elements;
    for ( int32_t i = 0; i < sa->nb_elements; i++ ) {
        elements[ i ] = value;
    }
}

void MArrayInt32GetMinMaxInRange( const MArray *sa, int32_t range_min, int32_t range_max, int32_t *min,
                                  int32_t *max )
{
    M_ASSERT( sa->element_size == sizeof( int32_t ) );
    // Both bounds are inclusive indices. For example, elements 4, 9, 1, 7 over range 1..3 give a
    // min of 1 and a max of 9.
    M_ASSERT( range_min >= 0 && range_min < sa->nb_elements );
    M_ASSERT( range_max >= 0 && range_max < sa->nb_elements );
    const int32_t *elements = (const int32_t *)sa->elements;
    *min = elements[ range_min ];
    *max = elements[ range_min ];
    for ( int32_t i = range_min + 1; i <= range_max; i++ ) {
        if ( elements[ i ] < *min ) {
            *min = elements[ i ];
        }
        if ( elements[ i ] > *max ) {
            *max = elements[ i ];
        }
    }
}

bool MArrayIsEqual( const MArray *a, const MArray *b )
{
    // The same pointer, including two nulls, is equal without looking at elements.
    if ( a == b ) {
        return true;
    }
    if ( a == NULL || b == NULL ) {
        return false;
    }
    if ( a->nb_elements != b->nb_elements ) {
        return false;
    }
    // Equal counts with different element types are treated as a usage error.
    M_ASSERT( a->element_size == b->element_size );
    M_ASSERT( a->class_methods.initializer == b->class_methods.initializer );
    if ( a->nb_elements == 0 ) {
        return true;
    }
    // The comparator is used as an equality test here: a zero result means the two elements
    // differ.
    if ( a->class_methods.comparator != NULL ) {
        for ( int32_t i = 0; i < a->nb_elements; i++ ) {
            if ( !a->class_methods.comparator( ElementAt( a, i ), ElementAt( b, i ) ) ) {
                return false;
            }
        }
        return true;
    }
    // The raw comparison covers every byte of each element, padding included.
    return memcmp( a->elements, b->elements, (size_t)a->nb_elements * a->element_size ) == 0;
}

// --- Removing and moving -----------------------------------------------------

void MArrayRemoveRange( MArray *array, int32_t i0, int32_t i1 )
{
    M_ASSERT( array != NULL );
    M_ASSERT( 0 <= i0 && i0 <= i1 && i1 < array->nb_elements );
    // Elements are destroyed before the gap is closed, so their bytes are overwritten only after
    // destruction.
    if ( array->class_methods.destructor != NULL ) {
        for ( int32_t i = i0; i <= i1; i++ ) {
            array->class_methods.destructor( ElementAt( array, i ) );
        }
    }
    // Example: removing 2..4 from 10 elements leaves a tail of 5 (elements 5..9) moved down to
    // index 2, and the count drops by 3 to 7.
    int32_t tail = array->nb_elements - i1 - 1;
    MemoryMove( ElementAt( array, i0 ), ElementAt( array, i1 + 1 ), tail * array->element_size );
    array->nb_elements -= i1 - i0 + 1;
}

void MArrayTruncate( MArray *array, int32_t from )
{
    M_ASSERT( array != NULL );
    // A from at or past the count removes nothing.
    if ( from < array->nb_elements ) {
        MArrayRemoveRange( array, from, array->nb_elements - 1 );
    }
}

// Removal takes constant time but does not keep order: the last element's bytes move into the
// hole. For example, removing index 1 from a, b, c, d gives a, d, c.
void MArrayRemoveOptimized( MArray *array, int32_t i )
{
    M_ASSERT( array != NULL );
    M_ASSERT( 0 <= i && i < array->nb_elements );
    if ( array->class_methods.destructor != NULL ) {
        array->class_methods.destructor( ElementAt( array, i ) );
    }
    int32_t last = array->nb_elements - 1;
    if ( i != last ) {
        memcpy( ElementAt( array, i ), ElementAt( array, last ), (size_t)array->element_size );
    }
    array->nb_elements--;
}

int32_t MArrayReposition( MArray *array, int32_t from, int32_t to )
{
    M_ASSERT( array != NULL );
    M_ASSERT( 0 <= from && from < array->nb_elements );
    M_ASSERT( 0 <= to && to <= array->nb_elements );
    // to names the slot the element goes before in the original order, so to == from + 1 is also
    // no movement.
    if ( from == to || to == from + 1 ) {
        return SUCCESS;
    }
    // The spare slot past the last element holds the moving element's bytes
    // while the others shift, so no type operation has to run.
    if ( MArrayInsertPrepare( array, 1 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    size_t size = (size_t)array->element_size;
    uint8_t *spare = ElementAt( array, array->nb_elements );
    memcpy( spare, ElementAt( array, from ), size );
    // Example moving from 1 to 4 in a, b, c, d, e: b is saved, c and d shift down to 1..2, and b
    // lands at 3, giving a, c, d, b, e.
    if ( from < to ) {
        memmove( ElementAt( array, from ), ElementAt( array, from + 1 ), (size_t)( to - 1 - from ) * size );
        memcpy( ElementAt( array, to - 1 ), spare, size );
    } else {
        // Example moving from 3 to 1 in a, b, c, d: d is saved, b and c shift up to 2..3, and d
        // lands at 1, giving a, d, b, c.
        memmove( ElementAt( array, to + 1 ), ElementAt( array, to ), (size_t)( from - to ) * size );
        memcpy( ElementAt( array, to ), spare, size );
    }
    // nb_elements is unchanged; the spare slot past the end still holds a stale copy of the moved
    // element.
    return SUCCESS;
}

// --- Serialization -----------------------------------------------------------
//
// Header: int32 count, int32 element_size, little-endian. Elements follow:
// through the serializer slot, else count x element_size raw bytes.

// Checks the header at the cursor without allocating. min_element_bytes is the
// least room one serialized element can take: the claimed count must fit in
// the bytes that are really left, so a forged count never becomes a huge
// allocation. On success the cursor is past the header.
static void ReadHeader( const MArray *array, const MArray *bytes, int32_t *cursor, bool *valid, int32_t *count,
                        int32_t min_element_bytes )
{
    M_ASSERT( bytes != NULL && bytes->element_size == 1 );
    // left counts the bytes from the cursor to the end, header included.
    int64_t left = (int64_t)bytes->nb_elements - *cursor;
    // The fields are read at a cursor of our own: the caller's moves only
    // once the whole header is accepted.
    int32_t at = *cursor;
    bool readable = true;
    int32_t claimed = 0;
    // On a short read only valid is cleared; the caller's cursor and count stay untouched.
    if ( !MArrayUint8ReadInt32( bytes, &at, &readable, &claimed ) ) {
        *valid = false;
        return;
    }
    if ( claimed < 0 || ( claimed != 0 && claimed > ElementLimit( array ) ) ) {
        *valid = false;
        return;
    }
    int32_t element_size = 0;
    // The stored element size must match the array's exactly, or the data is rejected.
    if ( !MArrayUint8ReadInt32( bytes, &at, &readable, &element_size ) || element_size != array->element_size ) {
        *valid = false;
        return;
    }
    // The 8 is the header just read. Example: with 10 bytes left and 4-byte raw elements, a
    // claimed count of 1 needs 4 <= 2 and is refused, while a count of 0 passes.
    if ( (int64_t)claimed * min_element_bytes > left - 8 ) {
        *valid = false;
        return;
    }
    *cursor += 8;
    *count = claimed;
}

// Sets the capacity to exactly count once the header has been accepted.
static int32_t ReserveForHeader( MArray *array, int32_t count )
{
    // Setting the capacity to exactly count destroys any live elements past it.
    if ( MArraySetSize( array, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArrayLoadHeader( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid, int32_t *count )
{
    M_ASSERT( array != NULL && cursor != NULL && valid != NULL && count != NULL );
    // Callers read the elements themselves and we do not know their serialized
    // size; every serialized form takes at least one byte.
    int32_t claimed = 0;
    // valid is only ever cleared here, so the caller sets it true beforehand; count is written
    // only when the header is accepted.
    ReadHeader( array, bytes, cursor, valid, &claimed, 1 );
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ReserveForHeader( array, claimed ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    *count = claimed;
    return SUCCESS;
}

int32_t MArrayDeserialize( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid )
{
    M_ASSERT( array != NULL && cursor != NULL && valid != NULL );
    *valid = true;
    const ClassMethods *methods = &array->class_methods;
    CheckPairing( methods );

    int32_t count = 0;
    // The least room per element is 1 byte when a deserializer reads it, otherwise the raw element
    // size.
    ReadHeader( array, bytes, cursor, valid, &count, methods->deserializer != NULL ? 1 : array->element_size );
    if ( !*valid ) {
        return SUCCESS;
    }
    if ( ReserveForHeader( array, count ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    // Elements kept from before are reused and overwritten; only the missing ones up to count are
    // built here.
    if ( array->nb_elements < count ) {
        int32_t first = array->nb_elements;
        if ( methods->constructor != NULL ) {
            for ( int32_t i = first; i < count; i++ ) {
                methods->initializer( ElementAt( array, i ) );
                if ( methods->constructor( ElementAt( array, i ) ) != SUCCESS ) {
                    if ( methods->destructor != NULL ) {
                        // Only elements first..i were initialised in this call, so only those are
                        // destroyed; earlier live elements stay.
                        for ( int32_t j = first; j <= i; j++ ) {
                            methods->destructor( ElementAt( array, j ) );
                        }
                    }
                    ERROR_PUSH_TRACE();
                    return 1;
                }
            }
        } else {
            // The deserializer slot of a type without a constructor still gets
            // defined bytes to overwrite.
            memset( ElementAt( array, first ), 0, (size_t)( count - first ) * array->element_size );
        }
    }
    // The count is set before the contents are read, so an invalid read below leaves count
    // elements with partly filled contents.
    array->nb_elements = count;
    if ( count == 0 ) {
        return SUCCESS;
    }

    if ( methods->deserializer == NULL ) {
        int64_t total = (int64_t)count * array->element_size;
        // The raw payload is checked against the bytes actually left after the header before
        // copying.
        if ( (int64_t)bytes->nb_elements - *cursor < total ) {
            *valid = false;
            return SUCCESS;
        }
        memcpy( array->elements, (const uint8_t *)bytes->elements + *cursor, (size_t)total );
        *cursor += (int32_t)total;
        return SUCCESS;
    }
    for ( int32_t i = 0; i < count; i++ ) {
        // Each deserializer call advances the cursor itself and may clear valid; reading stops at
        // the first invalid element.
        if ( methods->deserializer( ElementAt( array, i ), bytes, cursor, valid ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
        if ( !*valid ) {
            return SUCCESS;
        }
    }
    return SUCCESS;
}

int32_t MArraySaveHeader( const MArray *array, int32_t count, MArray *bytes )
{
    M_ASSERT( array != NULL );
    M_ASSERT( bytes != NULL && bytes->element_size == 1 );
    // The count is passed in rather than taken from the array, so callers that write the elements
    // themselves can declare how many follow.
    if ( MArrayUint8AppendInt32( bytes, count ) != SUCCESS ||
         MArrayUint8AppendInt32( bytes, array->element_size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

int32_t MArraySerialize( const MArray *array, MArray *bytes )
{
    M_ASSERT( array != NULL );
    M_ASSERT( bytes != NULL && bytes->element_size == 1 );
    // The count must fit the limit that ReadHeader enforces, so anything written here can be read
    // back.
    M_ASSERT( array->nb_elements >= 0 && ( array->nb_elements == 0 || array->nb_elements <= ElementLimit( array ) ) );
    if ( MArraySaveHeader( array, array->nb_elements, bytes ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( array->nb_elements == 0 ) {
        return SUCCESS;
    }
    // A serializer writes each element in its own format, which a matching deserializer must read
    // back.
    if ( array->class_methods.serializer != NULL ) {
        for ( int32_t i = 0; i < array->nb_elements; i++ ) {
            if ( array->class_methods.serializer( ElementAt( array, i ), bytes ) != SUCCESS ) {
                ERROR_PUSH_TRACE();
                return 1;
            }
        }
        return SUCCESS;
    }
    // Raw elements are appended to the 1-byte array as nb_elements * element_size single bytes.
    if ( MArrayAppendMany( bytes, array->elements, array->nb_elements * array->element_size ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- Dumps and sizes ---------------------------------------------------------

// Every piece is flushed at once so that a log is complete up to the last line
// when the process ends abnormally.
static void DumpSpaces( FILE *file, int32_t n )
{
    if ( n > 0 ) {
        // "%*s" with an empty string and width n prints exactly n spaces.
        fprintf( file, "%*s", (int)n, "" );
        fflush( file );
    }
}

void MArrayDumpUsing( const MArray *array, int32_t indentation, FILE *file, class_method_dumper_t dump )
{
    M_ASSERT( array != NULL );
    M_ASSERT( file != NULL );
    M_ASSERT( array->nb_elements >= 0 && ( array->nb_elements == 0 || array->nb_elements <= ElementLimit( array ) ) );
    if ( array->nb_elements == 0 ) {
        fprintf( file, "%*s\n", (int)indentation, "(empty array)" );
        fflush( file );
        return;
    }
    DumpSpaces( file, indentation );
    fprintf( file, "(array, %d elements of %d bytes each)\n", (int)array->nb_elements, (int)array->element_size );
    fflush( file );
    // Without a dumper only the summary line is written.
    if ( dump == NULL ) {
        return;
    }
    for ( int32_t i = 0; i < array->nb_elements; i++ ) {
        DumpSpaces( file, indentation );
        // "% 5d" pads the index to five characters, leaving a space where a sign would go.
        fprintf( file, "#% 5d: ", (int)i );
        fflush( file );
        // Elements are dumped with indentation 0, because the prefix has already placed them.
        dump( ElementAt( array, i ), 0, file );
        fputc( '\n', file );
        fflush( file );
    }
}

void MArrayDump( const MArray *array, int32_t indentation, FILE *file )
{
    M_ASSERT( array != NULL );
    MArrayDumpUsing( array, indentation, file, array->class_methods.dumper );
}

int32_t MArrayMemorySize( const MArray *array )
{
    M_ASSERT( array != NULL );
    // The size starts from the struct itself, so an array without storage still reports
    // sizeof(MArray).
    int32_t size = (int32_t)sizeof( MArray );
    if ( array->elements == NULL ) {
        return size;
    }
    M_ASSERT( array->nb_elements_max > 0 );
    // memory_size measures each live element, including whatever it owns; unused capacity is still
    // counted at element_size per slot.
    if ( array->class_methods.memory_size != NULL ) {
        for ( int32_t i = 0; i < array->nb_elements; i++ ) {
            size += array->class_methods.memory_size( ElementAt( array, i ) );
        }
        return size + array->element_size * ( array->nb_elements_max - array->nb_elements );
    }
    // Example: a capacity of 8 with 12-byte elements adds 96 bytes, whatever the live count.
    return size + array->nb_elements_max * array->element_size;
}
