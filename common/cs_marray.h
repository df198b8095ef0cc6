// MArray: the dynamic array of fixed-size elements, and ClassMethods: the nine
// type operations that let every container create, copy, compare, serialize,
// dump, measure and destroy values it knows nothing else about.
//
// Capacity grows to max(needed, min(2 x capacity, limit)), where the limit is
// ARRAY_SIZE_MAX_MAX / element_size elements; it shrinks only through an
// explicit MArraySetSize (or MArrayLoadHeader). Removing or emptying keeps it,
// so arrays reused every frame or tick do not reallocate. Elements may move
// when the array grows: a pointer into an array holds until the next call that
// can grow it.
//
// An element type without a table (NULL table) is plain bytes: new elements are
// zero-filled, copies and moves are byte copies, equality is a byte comparison,
// serialization writes the raw bytes.
//
// A byte array (element size 1, no table) is the buffer every serializer
// appends to; its nb_elements is its length in bytes.
//
// Serialized form of an array (little-endian, appended to a byte array):
//
//   int32   count          nb_elements
//   int32   element_size
//   ...     the elements:  each through the serializer slot when the type has
//                          one, else count x element_size raw bytes
#pragma once

#include <cstdint>
#include <cstdio>

struct MArray;

// The slot types. Every slot takes untyped element pointers; a type's own
// operations take typed pointers and are cast once where its table is built.
typedef void ( *class_method_initializer_t )( void *element );
typedef int32_t ( *class_method_constructor_t )( void *element );
typedef void ( *class_method_destructor_t )( void *element );
typedef int32_t ( *class_method_serializer_t )( const void *element, MArray *bytes );
typedef int32_t ( *class_method_deserializer_t )( void *element, const MArray *bytes, int32_t *cursor,
                                                  bool *valid );
typedef int32_t ( *class_method_copy_operator_t )( void *target, const void *source );
typedef void ( *class_method_dumper_t )( const void *element, int32_t indentation, FILE *file );
typedef bool ( *class_method_comparator_t )( const void *a, const void *b );
typedef int32_t ( *class_method_memory_size_t )( const void *element );

// The nine operations of a record type, in this slot order; any may be NULL.
//
//   initializer    cannot fail; raw storage -> an empty state the destructor
//                  accepts (pointers NULL, counts 0)
//   constructor    runs after the initializer; fallible set-up, 0 on success
//   destructor     releases what the element owns; accepts an element that
//                  was only initialised
//   serializer     appends the element's serialized form to a byte array
//   deserializer   reads at the cursor (byte index) and moves it; short or
//                  malformed input clears valid and still returns 0; non-zero
//                  is an internal failure. Only MString, MArray and MTree set
//                  valid true on entry; whoever starts a read sets it true.
//   copy_operator  (target, source): the constructed target becomes a deep copy
//   dumper         writes the element as indented text to a FILE
//   comparator     true when equal
//   memory_size    the record's size plus every heap byte it owns
//
// Pairing rules: initializer and constructor come together or not at all, and
// a table with a copy_operator has both.
struct ClassMethods {
    class_method_initializer_t initializer;
    class_method_constructor_t constructor;
    class_method_destructor_t destructor;
    class_method_serializer_t serializer;
    class_method_deserializer_t deserializer;
    class_method_copy_operator_t copy_operator;
    class_method_dumper_t dumper;
    class_method_comparator_t comparator;
    class_method_memory_size_t memory_size;
};

// Shared slot fillers. ClassMethodNoOp serves destructors and dumpers that have
// nothing to do (cast it to the dumper slot's type); ClassMethodSucceed serves
// constructors that have nothing to do.
void ClassMethodNoOp( void *element );
int32_t ClassMethodSucceed( void *element );

// Casts a typed operation to its slot, e.g. CLASS_METHOD( destructor, MStringDestroy ).
#define CLASS_METHOD( slot, function ) ( (class_method_##slot##_t)( function ) )

// Capacity limit in bytes: at most ARRAY_SIZE_MAX_MAX / element_size elements.
#define ARRAY_SIZE_MAX_MAX 1000000000

struct MArray {
    int32_t nb_elements;      // elements in use
    int32_t nb_elements_max;  // capacity in elements
    void *elements;           // nb_elements_max x element_size bytes, NULL when the capacity is 0
    int32_t element_size;     // bytes per element; 0 only before MArrayCreate
    ClassMethods class_methods;  // copy of the element type's table, all NULL for plain bytes
};

// One sort order of a script thread's sort list (plain bytes, 2 as stored).
struct sort_t {
    uint8_t type;        // SORT_TYPE_*: what the key is computed from; not read by the array
    uint8_t descending;  // non-zero: large keys first
};

// Elements of a sorted list (a script thread's list of entities being built)
// start with a 16-byte reference of what they list, then their int32 key
// array: one key per sort order, key k belonging to sort k. MArrayInsertSorted
// reads only the keys; everything else is carried by the list's own type
// operations.
#define MARRAY_SORTED_KEYS_OFFSET 16

// Typed access to element i; no bounds check.
#define MARRAY_AT( array, type, i ) ( ( (type *)( array )->elements )[ i ] )

// --- Lifecycle ---------------------------------------------------------------

// Zeroes every field (no element type). Also the initializer slot of records
// that are arrays.
void MArrayInit( MArray *array );
// Empty array without storage, with a copy of the table (zeroed for NULL).
// Always returns 0.
int32_t MArrayCreate( MArray *array, int32_t element_size, const ClassMethods *class_methods );
// Destructor on every element in index order, frees the storage, zeroes every
// field including element_size and the table: create again before reuse.
void MArrayDestroy( MArray *array );

// --- Capacity ----------------------------------------------------------------

// Sets the capacity to exactly new_max elements. Shrinking below the count
// destroys the surplus elements in order. 0/1.
int32_t MArraySetSize( MArray *array, int32_t new_max );
// Room for count more elements: max(needed, min(2 x capacity, limit)). 0/1.
int32_t MArrayInsertPrepare( MArray *array, int32_t count );

// --- Adding ------------------------------------------------------------------

int32_t MArrayAppend( MArray *array, const void *source );
int32_t MArrayAppendEmpty( MArray *array );
// count new elements: initializer + constructor each, or zero bytes without
// a constructor. A failed constructor leaves the count unchanged.
int32_t MArrayAppendManyEmpty( MArray *array, int32_t count );
// Copies of count consecutive source elements; the source may lie in the
// array itself, also when the array must grow.
int32_t MArrayAppendMany( MArray *array, const void *source, int32_t count );
// Element size must be 4.
int32_t MArrayAppendUint32( MArray *array, uint32_t value );
int32_t MArrayAppendInt32( MArray *array, int32_t value );
// Element size must be 2: the 16-bit indices of the geometry containers.
int32_t MArrayAppendUint16( MArray *array, uint16_t value );
// One element before position (0 <= position <= count). With a source: a copy
// of the source as it was before the insertion (it may lie in this array).
int32_t MArrayInsert( MArray *array, int32_t position, const void *source );
// array holds sorted-list elements (keys at MARRAY_SORTED_KEYS_OFFSET); sorts
// holds sort_t. Inserts before the first element the keys put after the
// source; equal keys keep arrival order.
int32_t MArrayInsertSorted( MArray *array, const void *source, const MArray *sorts );
// Where MArrayInsertSorted would put the source: the index of the first
// element it strictly precedes, or the count.
int32_t MArraySortedPosition( const MArray *array, const void *source, const MArray *sorts );
// Whether the source's keys put it strictly before the element (both
// sorted-list elements); a tie or no sorts: false.
bool MArraySortedBefore( const void *source, const void *element, const MArray *sorts );
// Overwrites elements position ... position + count - 1 with copies.
int32_t MArrayReplaceMany( MArray *array, int32_t position, const void *source, int32_t count );
// Appends source elements source_origin ... source_origin + count - 1.
// On failure the elements appended so far stay.
int32_t MArrayMergePartial( MArray *target, const MArray *source, int32_t source_origin, int32_t count );
// target becomes a copy of source (NULL: empty); target's capacity is kept.
int32_t MArrayCopy( MArray *target, const MArray *source );

// --- Queries -----------------------------------------------------------------

// Destructor on every element in order; count 0; capacity kept.
void MArrayEmpty( MArray *array );
// True for NULL or an empty array.
bool MArrayIsEmpty( const MArray *array );
// The count; 0 for NULL.
int32_t MArraySize( const MArray *array );
// The last element; NULL for a NULL or empty array.
void *MArrayGetLast( const MArray *array );
// Same count and element-wise equal (comparator slot or bytes). Both NULL: equal.
bool MArrayIsEqual( const MArray *a, const MArray *b );

// Sets every element to value; the element size must be 4.
void MArrayFillInt32( MArray *array, int32_t value );
void MArrayFillFloat( MArray *array, float value );
// The smallest and largest of the int32 elements range_min ... range_max
// (inclusive, both inside the array; element size 4).
void MArrayInt32GetMinMaxInRange( const MArray *array, int32_t range_min, int32_t range_max, int32_t *min,
                                  int32_t *max );

// --- Removing and moving -----------------------------------------------------

// Removes i0 ... i1 inclusive; the tail moves down; order kept.
void MArrayRemoveRange( MArray *array, int32_t i0, int32_t i1 );
// Removes from ... count - 1 when from < count.
void MArrayTruncate( MArray *array, int32_t from );
// Removes element i in constant time: the last element takes its slot.
void MArrayRemoveOptimized( MArray *array, int32_t i );
// Moves element from to just before the element now at index to (to = count:
// to the end). Bytes move; no type operation runs. May grow the capacity. 0/1.
int32_t MArrayReposition( MArray *array, int32_t from, int32_t to );

// --- Serialization -----------------------------------------------------------

// Reads and checks the header; on success the capacity is exactly *count.
// Bad input clears *valid and returns 0.
int32_t MArrayLoadHeader( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid, int32_t *count );
// Deserializer slot of an array: sets *valid true first.
int32_t MArrayDeserialize( MArray *array, const MArray *bytes, int32_t *cursor, bool *valid );
// Appends int32 count and int32 element size.
int32_t MArraySaveHeader( const MArray *array, int32_t count, MArray *bytes );
// Serializer slot of an array.
int32_t MArraySerialize( const MArray *array, MArray *bytes );

// --- Dumps and sizes ---------------------------------------------------------

// "(empty array)" right-aligned in the indentation, or a header line and, with
// a dump function, one "#%5d: " line per element.
void MArrayDumpUsing( const MArray *array, int32_t indentation, FILE *file, class_method_dumper_t dump );
// MArrayDumpUsing with the array's own dumper slot.
void MArrayDump( const MArray *array, int32_t indentation, FILE *file );
// Record size + each element's memory size (or raw bytes) + spare capacity.
int32_t MArrayMemorySize( const MArray *array );

// Copies count bytes; serves moves to a lower address and disjoint copies
// (count <= 0: nothing).
void MemoryMove( void *destination, const void *source, int32_t count );
