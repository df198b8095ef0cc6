// Container self-tests run at start-up.
//
// The memory-size tests note the tracked allocator's balance when they begin
// and, after every operation, check that what was allocated since equals what
// the container says it owns. The report shows each check as it is written
// here, so the checks compare the signed balance with sizes as they come.
#include "cs_unit_tests_containers.h"

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mcircular.h"
#include "cs_mhashtable.h"
#include "cs_mstring.h"
#include "cs_mtree.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "cs_unit_tests_context.h"
#include "sys_file.h"

#pragma GCC diagnostic ignored "-Wsign-compare"

static const error_module_t error_module[] = { "common\\cs_unit_tests_containers.cpp" };

// The memory-size groups run only for developers; without the flag they
// report 0 / 0.
static bool UnitTestsMemorySizeGate( const UnitTestsContext *context ) {
    // Both conditions must hold: any nonzero flags word and the dev switch. MHashTableUnitTests
    // checks only flags == 0 for its behaviour part and adds dev for its memory part.
    return context->flags != 0 && context->dev;
}

// A group made of one sub-test, gated like the memory-size tests.
static int32_t UnitTestsGroupOfOne( UnitTestsContext *context, const char *name,
                                    int32_t ( *sub_test )( UnitTestsContext *, void * ), void *argument ) {
    // The group is opened before the gate is tested, so a skipped group still gets its Begin/End
    // pair and shows up in the report with nothing counted.
    UnitTestsGroupBegin( context );
    if ( !UnitTestsMemorySizeGate( context ) ) {
        return UnitTestsGroupEnd( context, name );
    }
    // A non-SUCCESS return means an operation itself errored, not that a check failed. It returns
    // 1 without calling UnitTestsGroupEnd. Failed checks are recorded by UNIT_TEST_CHECK and come
    // out through UnitTestsGroupEnd.
    if ( UnitTestsRunSubTest( context, sub_test, argument ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

// --- MString -------------------------------------------------------------------

#define CHECK_STRING_SIZE()                                                          \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MStringMemorySize( & s1 ) - sizeof( MString ) )

// s1 lives on the stack, so MStringMemorySize counts the struct as well as its buffer. The macro
// subtracts sizeof( MString ) so that only heap bytes are compared. For example, a reported size
// of sizeof( MString ) + 32 must match a balance that rose by exactly 32.
static int32_t MStringUnitTestsMemorySize( UnitTestsContext *context, void * ) {
    static const char *const name = "MStringMemorySize";
    UnitTestsGroupBegin( context );
    // The origin is noted before MStringInit, so any allocation made by Init itself is counted as
    // the string's.
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MString s1;
    MStringInit( &s1 );
    CHECK_STRING_SIZE();
    // Errors are OR-ed into failed rather than returned at once. Every later operation and check
    // still runs, and the error only decides the return value at the end.
    int32_t failed = MStringCopyChars( &s1, "Hello" );
    CHECK_STRING_SIZE();
    failed |= MStringCopyChars( &s1, "Hello much longer than before" );
    CHECK_STRING_SIZE();
    // A string never gives room back, so from here on its size stays the largest.
    const int32_t max_size = MStringMemorySize( &s1 );
    // "12" is far shorter than the 29-character text before it. The check after it shows the
    // buffer does not shrink, and the balance stays at the grown size.
    failed |= MStringCopyChars( &s1, "12" );
    CHECK_STRING_SIZE();
    UNIT_TEST_CHECK( context, name, max_size == MStringMemorySize( & s1 ) );
    // Emptying keeps the buffer. The balance check and the max_size check both confirm that no
    // bytes were released.
    MStringEmpty( &s1 );
    CHECK_STRING_SIZE();
    UNIT_TEST_CHECK( context, name, max_size == MStringMemorySize( & s1 ) );
    failed |= MStringCopyChars( &s1, "12345" );
    CHECK_STRING_SIZE();
    UNIT_TEST_CHECK( context, name, max_size == MStringMemorySize( & s1 ) );
    failed |= MStringPrintf2( true, &s1, "One: %d", 1 );
    CHECK_STRING_SIZE();
    UNIT_TEST_CHECK( context, name, max_size == MStringMemorySize( & s1 ) );
    // This print passes false where the one before passed true. Either way the result fits: "One:
    // 1" plus " - two: 2" is 15 characters, under the 29 of the long copy, so max_size must still
    // hold.
    failed |= MStringPrintf2( false, &s1, " - two: %d", 2 );
    CHECK_STRING_SIZE();
    UNIT_TEST_CHECK( context, name, max_size == MStringMemorySize( & s1 ) );
    // The string is destroyed before failed is examined, so its buffer is released on both the
    // error and the success path.
    MStringDestroy( &s1 );
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

// Public entry. The whole MString group sits behind the developer gate, so without it only an
// empty group is reported.
int32_t MStringUnitTests( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    if ( UnitTestsGroupOfOne( context, "MString", MStringUnitTestsMemorySize, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- MVariant ------------------------------------------------------------------

#define CHECK_VARIANT_SIZE()                                                         \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MVariantMemorySize( & v ) - sizeof( MVariant ) )

// Makes the variant a plain kind; the value is set by the caller.
static void MVariantUnitTestsSetKind( MVariant *variant, int32_t type ) {
    // The old type is read from variant->type before that field is overwritten. Assigning the new
    // type first would hand MVariantChangeType the same type twice.
    MVariantChangeType( variant, variant->type, type );
    variant->type = type;
}

// The steps alternate between plain kinds (int32, uint32, float, bool, uint16) and kinds that may
// own memory (string, custom). Every transition into and out of an owning kind must leave the
// balance matching what the variant reports.
static int32_t MVariantUnitTestsMemorySize( UnitTestsContext *context, void * ) {
    static const char *const name = "MVariantMemorySize";
    UnitTestsGroupBegin( context );
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MVariant v;
    MVariantInit( &v );
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_INT32 );
    v.value.as_int32 = 10;
    CHECK_VARIANT_SIZE();
    int32_t failed = MVariantFromTypeDefault( &v, MTYPE_STRING );
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_UINT32 );
    v.value.as_uint32 = 20;
    CHECK_VARIANT_SIZE();
    // The custom payload fields are written directly after the conversion. The check that follows
    // shows that these writes leave the variant's reported size and the allocator balance in
    // agreement.
    failed |= MVariantFromTypeDefault( &v, MTYPE_CUSTOM_VARIABLE );
    v.value.as_custom.type = 7001;
    v.value.as_custom.data.words[ 1 ] = 3;
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_FLOAT );
    v.value.as_float = 30.0f;
    CHECK_VARIANT_SIZE();
    static const char long_text[] = "Very very very long text";
    // sizeof counts the terminating NUL, so 25 bytes are passed for the 24 visible characters. The
    // second string passes 10 for "More text" and replaces a longer one.
    failed |= MVariantSetString( &v, long_text, (int32_t)sizeof( long_text ) );
    CHECK_VARIANT_SIZE();
    static const char more_text[] = "More text";
    failed |= MVariantSetString( &v, more_text, (int32_t)sizeof( more_text ) );
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_BOOL );
    v.value.as_bool = true;
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_UINT16 );
    v.value.as_uint16 = 40;
    CHECK_VARIANT_SIZE();
    MVariantUnitTestsSetKind( &v, MTYPE_INT32 );
    v.value.as_int32 = -50;
    CHECK_VARIANT_SIZE();
    MVariantDestroy( &v );
    // Even after Destroy the identity must hold. The balance must be back at the origin while the
    // variant reports only sizeof( MVariant ).
    CHECK_VARIANT_SIZE();
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

int32_t MVariantUnitTests( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    if ( UnitTestsGroupOfOne( context, "MVariant", MVariantUnitTestsMemorySize, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- MArray --------------------------------------------------------------------

#define CHECK_ARRAY_SIZE()                                                           \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MArrayMemorySize( & a ) - sizeof( MArray ) )

// The int32 array is created with no class methods. Ten single appends drive capacity growth step
// by step, then empties, a batch of empties and a batch copy follow, ending with 32 elements: 10 +
// 2 + 10 + 10.
static int32_t MArrayUnitTestsMemorySizeScalar( UnitTestsContext *context, void * ) {
    static const char *const name = "MArrayMemorySize - Scalar";
    UnitTestsGroupBegin( context );
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MArray a;
    MArrayInit( &a );
    CHECK_ARRAY_SIZE();
    // No status is taken from MArrayCreate. Only the balance check after it judges that step.
    MArrayCreate( &a, (int32_t)sizeof( int32_t ), NULL );
    CHECK_ARRAY_SIZE();
    int32_t failed = 0;
    for ( int32_t i = 0; i < 10; i++ ) {
        failed |= MArrayAppendInt32( &a, 5 );
        CHECK_ARRAY_SIZE();
    }
    failed |= MArrayAppendEmpty( &a );
    CHECK_ARRAY_SIZE();
    failed |= MArrayAppendEmpty( &a );
    CHECK_ARRAY_SIZE();
    failed |= MArrayAppendManyEmpty( &a, 10 );
    CHECK_ARRAY_SIZE();
    static const int32_t values[ 10 ] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The ten values come from a static table, so the copy only adds element bytes to the array's
    // own buffer.
    failed |= MArrayAppendMany( &a, values, 10 );
    CHECK_ARRAY_SIZE();
    MArrayDestroy( &a );
    // After Destroy the array must report only its struct and the allocator must be back at the
    // origin.
    CHECK_ARRAY_SIZE();
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

// One repetition: two empty strings, "Hello" and an element made by the array.
static int32_t MArrayUnitTestsAppendRepetition( MArray *array, const MString *empty, const MString *hello,
                                                UnitTestsContext *context, int64_t allocated_origin,
                                                bool check ) {
    // The name repeats the caller's, so checks made here are recorded under the same report entry.
    static const char *const name = "MArrayMemorySize - String";
    MArray &a = *array;
    int32_t failed = MArrayAppend( &a, empty );
    // check is false for the warm-up array, whose origin argument is 0 and unused. Only the
    // measured array is checked after each append.
    if ( check ) CHECK_ARRAY_SIZE();
    failed |= MArrayAppend( &a, empty );
    if ( check ) CHECK_ARRAY_SIZE();
    failed |= MArrayAppend( &a, hello );
    if ( check ) CHECK_ARRAY_SIZE();
    failed |= MArrayAppendEmpty( &a );
    if ( check ) CHECK_ARRAY_SIZE();
    return failed;
}

// a2 is filled with the same sequence before the origin is noted, so none of its memory is
// counted. The measured array a must then end up with the same memory size as a2 and the same
// balance identity.
static int32_t MArrayUnitTestsMemorySizeString( UnitTestsContext *context, void * ) {
    static const char *const name = "MArrayMemorySize - String";
    UnitTestsGroupBegin( context );
    MString empty;
    MString hello;
    MArray a2;
    MArray a;
    MStringInit( &empty );
    MStringInit( &hello );
    MArrayInit( &a2 );
    MArrayInit( &a );
    int32_t failed = MStringCopyChars( &hello, "Hello" );
    MArrayCreate( &a2, (int32_t)sizeof( MString ), &mstring_class_methods );
    // The loop stops at the first error. Four elements per repetition give a2 40 elements after
    // ten rounds.
    for ( int32_t i = 0; i < 10 && !failed; i++ ) {
        failed |= MArrayUnitTestsAppendRepetition( &a2, &empty, &hello, context, 0, false );
    }
    // The origin comes after both strings and a2 exist. From here on, only a's allocations,
    // including any buffers held by its copies of "Hello", move the balance.
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    if ( !failed ) {
        MArrayCreate( &a, (int32_t)sizeof( MString ), &mstring_class_methods );
        CHECK_ARRAY_SIZE();
        for ( int32_t i = 0; i < 10 && !failed; i++ ) {
            failed |= MArrayUnitTestsAppendRepetition( &a, &empty, &hello, context, allocated_origin, true );
        }
        // Identical append sequences must give identical reported sizes. The two arrays are
        // compared directly, not just each against the balance.
        UNIT_TEST_CHECK( context, name, MArrayMemorySize( & a ) == MArrayMemorySize( & a2 ) );
        failed |= MArrayAppendManyEmpty( &a, 10 );
        CHECK_ARRAY_SIZE();
        // a2's raw element buffer and count are passed as the source. The following check requires
        // any memory the appended strings bring to show up in a's reported size. a grows from 50
        // to 90 elements.
        failed |= MArrayAppendMany( &a, a2.elements, MArraySize( &a2 ) );
        CHECK_ARRAY_SIZE();
        MArrayDestroy( &a );
        CHECK_ARRAY_SIZE();
    }
    // a2 and both strings are released after the measured checks. Their bytes predate the origin
    // and never enter the identity.
    MArrayDestroy( &a2 );
    MStringDestroy( &hello );
    MStringDestroy( &empty );
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

static int32_t MArrayUnitTestsMemorySize( UnitTestsContext *context, void * ) {
    static const char *const name = "MArrayMemorySize";
    UnitTestsGroupBegin( context );
    // The string sub-test runs only if the scalar one returned SUCCESS, because || stops at the
    // first error.
    if ( UnitTestsRunSubTest( context, MArrayUnitTestsMemorySizeScalar, NULL ) != SUCCESS ||
         UnitTestsRunSubTest( context, MArrayUnitTestsMemorySizeString, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

int32_t MArrayUnitTests( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    if ( UnitTestsGroupOfOne( context, "MArray", MArrayUnitTestsMemorySize, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- MTree ---------------------------------------------------------------------

#define CHECK_TREE_SIZE()                                                            \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MTreeMemorySize( & t ) - sizeof( MTree ) )

// The current node's last child becomes current. The tree offers only the way
// up, because building never needs the way down.
static void MTreeUnitTestsSetCurrentToLastChild( MTree *tree ) {
    // Child nodes are stored back to back as records of MTreeNodeRecordSize bytes. With three
    // children and a record size of r bytes, the last child starts 2 * r bytes into the children
    // block.
    MTreeNode *node = tree->current_node;
    M_ASSERT( node != NULL && node->nb_children > 0 );
    tree->current_node =
        (MTreeNode *)( node->children + (size_t)( node->nb_children - 1 ) * (size_t)MTreeNodeRecordSize( tree ) );
}

// Builds a root with three children, two grandchildren under the last child and
// a fourth child, checking the identity after each step, then empties the tree.
// data holds five values of the tree's data type.
static int32_t MTreeUnitTestsMemorySizeRun( UnitTestsContext *context, const char *name, int32_t data_size,
                                            const ClassMethods *class_methods, const void *data ) {
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    const uint8_t *values = (const uint8_t *)data;
    MTree t;
    MTreeInit( &t );
    CHECK_TREE_SIZE();
    MTreeCreate( &t, data_size, class_methods );
    CHECK_TREE_SIZE();
    // This is the size of a created tree with no nodes. After MTreeEmpty the tree must report
    // exactly this again, so emptying may not keep or leak node storage.
    const int32_t empty_size = MTreeMemorySize( &t );
    int32_t failed = MTreeInsert( &t, values );
    CHECK_TREE_SIZE();
    for ( int32_t i = 1; i <= 3 && !failed; i++ ) {
        // i * data_size steps through the caller's raw array of five values. The same code serves
        // int32 values and MString values.
        failed |= MTreeInsert( &t, values + (size_t)i * (size_t)data_size );
        CHECK_TREE_SIZE();
    }
    if ( !failed ) {
        MTreeUnitTestsSetCurrentToLastChild( &t );
        CHECK_TREE_SIZE();
        failed |= MTreeInsert( &t, values + (size_t)4 * (size_t)data_size );
        CHECK_TREE_SIZE();
        // The root's value is inserted a second time, under the current node. An error from this
        // insert is counted like any other.
        failed |= MTreeInsert( &t, values );
        CHECK_TREE_SIZE();
        bool moved = false;
        MTreeSetCurrentToParent( &t, &moved );
        // The current node was the third child, so it has a parent and moved must become true. The
        // next insert then lands under the root as its fourth child.
        UNIT_TEST_CHECK( context, name, moved == true );
        CHECK_TREE_SIZE();
        failed |= MTreeInsert( &t, values + (size_t)2 * (size_t)data_size );
        CHECK_TREE_SIZE();
    }
    MTreeEmpty( &t );
    CHECK_TREE_SIZE();
    UNIT_TEST_CHECK( context, name, empty_size == MTreeMemorySize( & t ) );
    MTreeDestroy( &t );
    // The run returns its error flag rather than calling UnitTestsGroupEnd. Each caller closes its
    // own group.
    return failed;
}

static int32_t MTreeUnitTestsMemorySizeString( UnitTestsContext *context, void * ) {
    static const char *const name = "MTreeMemorySize - String";
    // The texts differ in length, including an empty one, so the tree copies strings of several
    // buffer sizes.
    static const char *const texts[ 5 ] = { "Root", "", "A rather longer text than the others", "B", "Leaf" };
    UnitTestsGroupBegin( context );
    MString data[ 5 ];
    int32_t failed = 0;
    for ( int32_t i = 0; i < 5; i++ ) {
        MStringInit( &data[ i ] );
        failed |= MStringCopyChars( &data[ i ], texts[ i ] );
    }
    // The five source strings are built before the run notes its origin. Only the copies the tree
    // makes are measured.
    if ( !failed ) {
        failed |= MTreeUnitTestsMemorySizeRun( context, name, (int32_t)sizeof( MString ), &mstring_class_methods,
                                               data );
    }
    for ( int32_t i = 0; i < 5; i++ ) {
        MStringDestroy( &data[ i ] );
    }
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

static int32_t MTreeUnitTestsMemorySize( UnitTestsContext *context, void * ) {
    static const char *const name = "MTreeMemorySize";
    static const int32_t data[ 5 ] = { 1, 2, 3, 4, 5 };
    UnitTestsGroupBegin( context );
    // The int32 run uses no class methods and records its checks directly under "MTreeMemorySize".
    // The string run gets its own sub-test entry and runs only if the int32 run returned SUCCESS.
    if ( MTreeUnitTestsMemorySizeRun( context, name, (int32_t)sizeof( int32_t ), NULL, data ) != SUCCESS ||
         UnitTestsRunSubTest( context, MTreeUnitTestsMemorySizeString, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

int32_t MTreeUnitTests( UnitTestsContext *context ) {
    M_ASSERT( context != NULL );
    if ( UnitTestsGroupOfOne( context, "MTree", MTreeUnitTestsMemorySize, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// --- MHashTable ----------------------------------------------------------------

// Adds key with the element "<key><suffix>".
static int32_t MHashTableUnitTestsAdd( MHashTable *table, MString *key, MString *element, const char *key_text,
                                       const char *suffix, bool *success ) {
    // The chain stops at the first failing step. success reports whether the table accepted the
    // key, which the caller checks separately from errors.
    if ( MStringCopyChars( key, key_text ) != SUCCESS ||
         MStringPrintf2( true, element, "%s%s", key_text, suffix ) != SUCCESS ||
         MHashTableAdd2( table, key, element, success, true ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

// Seven distinct keys are added. Then a repeated key is rejected, a lookup is made for a present
// key and for a missing one, a missing and a present key are removed, and the removed key is added
// again. Each result is checked through success, found or the returned element.
static int32_t MHashTableUnitTestsBehaviour( UnitTestsContext *context, const char *name ) {
    static const char *const colours[] = { "pink", "green", "white", "yellow", "rose", "brown", "cyan" };
    // In verbose mode the whole table is dumped to the report file after each change, so its
    // layout can be read alongside the checks.
    const bool verbose = UnitTestsIsVerbose( context );
    MHashTable table;
    MString key;
    MString text;
    MHashTableInit( &table );
    MStringInit( &key );
    MStringInit( &text );
    int32_t failed = MHashTableCreate( &table, (int32_t)sizeof( MString ), &mstring_class_methods );
    bool success = false;
    for ( const char *colour : colours ) {
        if ( failed ) break;
        failed |= MHashTableUnitTestsAdd( &table, &key, &text, colour, "-content", &success );
        UNIT_TEST_CHECK( context, name, success == true );
        if ( verbose ) MHashTableDump( &table, 0, context->file );
    }
    if ( !failed ) {
        failed |= MHashTableUnitTestsAdd( &table, &key, &text, "yellow", "-content2", &success );
        // "yellow" is already present, so the add must report false. The lookup below confirms the
        // stored element is still "yellow-content", not "yellow-content2".
        UNIT_TEST_CHECK( context, name, success == false );
    }
    if ( !failed ) {
        failed |= MStringCopyChars( &key, "yellow" );
        // The element is returned by pointer, or NULL when the key is absent. The three trailing
        // arguments are not needed here.
        const MString *element = (const MString *)MHashTableGet2( &table, &key, NULL, NULL, NULL );
        UNIT_TEST_CHECK( context, name, element != NULL && MStringIsEqualChars( element, "yellow-content" ) );

        failed |= MStringCopyChars( &key, "not present" );
        element = (const MString *)MHashTableGet2( &table, &key, NULL, NULL, NULL );
        UNIT_TEST_CHECK( context, name, element == NULL );

        // found starts as true, so the check after the first remove proves that a miss writes
        // false rather than leaving the value untouched.
        bool found = true;
        failed |= MStringCopyChars( &key, "not present 2" );
        MHashTableRemove( &table, &key, &found );
        UNIT_TEST_CHECK( context, name, found == false );
        failed |= MStringCopyChars( &key, "green" );
        MHashTableRemove( &table, &key, &found );
        UNIT_TEST_CHECK( context, name, found == true );
        element = (const MString *)MHashTableGet2( &table, &key, NULL, NULL, NULL );
        UNIT_TEST_CHECK( context, name, element == NULL );
        if ( verbose ) MHashTableDump( &table, 0, context->file );
    }
    if ( !failed ) {
        // A key removed earlier must be accepted again, and its new element must be the one
        // returned.
        failed |= MHashTableUnitTestsAdd( &table, &key, &text, "green", "-content", &success );
        UNIT_TEST_CHECK( context, name, success == true );
        const MString *element = (const MString *)MHashTableGet2( &table, &key, NULL, NULL, NULL );
        UNIT_TEST_CHECK( context, name, element != NULL && MStringIsEqualChars( element, "green-content" ) );
        if ( verbose ) MHashTableDump( &table, 0, context->file );
    }
    // Cleanup runs on every path, whether or not an operation failed.
    MHashTableDestroy( &table );
    MStringDestroy( &key );
    MStringDestroy( &text );
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

#define CHECK_TABLE_SIZE()                                                           \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MHashTableMemorySize( & ht ) - sizeof( MHashTable ) )
#define CHECK_TABLE_POINTER_SIZE()                                                   \
    UNIT_TEST_CHECK( context, name, ThreadManagerGetTotalAllocatedMemory() - allocated_origin == \
                                        MHashTableMemorySize( ht ) - sizeof( MHashTable ) )

// The six keys, made before a test notes its origin: their buffers are not the table's.
struct mhashtable_test_keys_t {
    // Holds the texts "0" through "5" as the six keys shared by every run.
    MString keys[ 6 ];
};

static int32_t MHashTableUnitTestsKeysCreate( mhashtable_test_keys_t *keys ) {
    static const char *const texts[ 6 ] = { "0", "1", "2", "3", "4", "5" };
    int32_t failed = 0;
    for ( int32_t i = 0; i < 6; i++ ) {
        MStringInit( &keys->keys[ i ] );
        failed |= MStringCopyChars( &keys->keys[ i ], texts[ i ] );
    }
    return failed;
}

static void MHashTableUnitTestsKeysDestroy( mhashtable_test_keys_t *keys ) {
    for ( int32_t i = 0; i < 6; i++ ) {
        MStringDestroy( &keys->keys[ i ] );
    }
}

// The element of the string runs: empty in the first two, "Hello" in the third.
static int32_t MHashTableUnitTestsMemorySizeString( UnitTestsContext *context, void *argument ) {
    static const char *const name = "MHashTableMemorySize - String";
    // The argument is the element text for this run. Each of the six keys gets a copy of the same
    // element.
    const char *element_text = (const char *)argument;
    UnitTestsGroupBegin( context );
    mhashtable_test_keys_t keys;
    MString element;
    MStringInit( &element );
    int32_t failed = MHashTableUnitTestsKeysCreate( &keys );
    failed |= MStringCopyChars( &element, element_text );
    // The origin is noted only after the keys and the element exist, so only the table's own
    // storage and its copies count.
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MHashTable table;
    MHashTable *ht = &table;
    MHashTableInit( ht );
    // This is the size of an initialised, uncreated table. Create must change it, and Destroy must
    // bring it back to exactly this value.
    const int32_t empty_size = MHashTableMemorySize( ht );
    CHECK_TABLE_POINTER_SIZE();
    if ( !failed ) {
        failed |= MHashTableCreate( ht, (int32_t)sizeof( MString ), &mstring_class_methods );
        // Modify is called only after Create returned SUCCESS. This run passes 12, and the int32
        // run passes 4.
        if ( !failed ) failed |= MHashTableModify( ht, 12 );
        const int32_t created_size = MHashTableMemorySize( ht );
        UNIT_TEST_CHECK( context, name, empty_size != created_size );
        CHECK_TABLE_POINTER_SIZE();
    }
    for ( int32_t i = 0; i < 6 && !failed; i++ ) {
        bool success = false;
        failed |= MHashTableAdd2( ht, &keys.keys[ i ], &element, &success, true );
        UNIT_TEST_CHECK( context, name, success == true );
        // After each add, the balance must include any memory the copied key and element bring
        // with them.
        CHECK_TABLE_POINTER_SIZE();
    }
    MHashTableDestroy( ht );
    UNIT_TEST_CHECK( context, name, empty_size == MHashTableMemorySize( ht ) );
    // After Destroy the balance must be back at the origin, before the keys and element are
    // released.
    CHECK_TABLE_POINTER_SIZE();
    MHashTableUnitTestsKeysDestroy( &keys );
    MStringDestroy( &element );
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

static int32_t MHashTableUnitTestsMemorySize( UnitTestsContext *context, void * ) {
    static const char *const name = "MHashTableMemorySize";
    // The three texts are passed in turn as the argument to the string sub-test.
    static const char *const string_runs[ 3 ] = { "", "", "Hello" };
    UnitTestsGroupBegin( context );
    mhashtable_test_keys_t keys;
    int32_t failed = MHashTableUnitTestsKeysCreate( &keys );
    const int64_t allocated_origin = ThreadManagerGetTotalAllocatedMemory();
    MHashTable ht;
    MHashTableInit( &ht );
    const int32_t empty_size = MHashTableMemorySize( &ht );
    CHECK_TABLE_SIZE();
    if ( !failed ) {
        // The int32 table has no class methods. Its elements are the value 10 copied once for each
        // key.
        failed |= MHashTableCreate( &ht, (int32_t)sizeof( int32_t ), NULL );
        if ( !failed ) failed |= MHashTableModify( &ht, 4 );
        const int32_t created_size = MHashTableMemorySize( &ht );
        UNIT_TEST_CHECK( context, name, empty_size != created_size );
        CHECK_TABLE_SIZE();
    }
    const int32_t element = 10;
    for ( int32_t i = 0; i < 6 && !failed; i++ ) {
        bool success = false;
        failed |= MHashTableAdd2( &ht, &keys.keys[ i ], &element, &success, true );
        UNIT_TEST_CHECK( context, name, success == true );
        CHECK_TABLE_SIZE();
    }
    MHashTableDestroy( &ht );
    UNIT_TEST_CHECK( context, name, empty_size == MHashTableMemorySize( & ht ) );
    CHECK_TABLE_SIZE();
    MHashTableUnitTestsKeysDestroy( &keys );
    // An error in the int32 run returns before any string run starts.
    if ( failed ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    for ( const char *run : string_runs ) {
        // Each text is its own sub-test, so each run gets a report entry. The first run that
        // errors stops the rest.
        if ( UnitTestsRunSubTest( context, MHashTableUnitTestsMemorySizeString, (void *)run ) != SUCCESS ) {
            ERROR_PUSH_TRACE();
            return 1;
        }
    }
    return UnitTestsGroupEnd( context, name );
}

int32_t MHashTableUnitTests( UnitTestsContext *context ) {
    static const char *const name = "MHashTable";
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    // A zero flags word skips the whole group. The behaviour checks need only a nonzero word and
    // record under "MHashTable" directly. The memory-size sub-test also needs dev.
    if ( context->flags == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    if ( MHashTableUnitTestsBehaviour( context, name ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    if ( context->dev && UnitTestsRunSubTest( context, MHashTableUnitTestsMemorySize, NULL ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return UnitTestsGroupEnd( context, name );
}

// --- MCircular -----------------------------------------------------------------

// The scratch text becomes "format" formatted with 10.
static int32_t MCircularUnitTestsText( MString *scratch, const char *format ) {
    // Every format holds exactly one %d, which consumes the 10 passed here.
    if ( MStringPrintf2( true, scratch, format, 10 ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    return SUCCESS;
}

static int32_t MCircularUnitTestsWrite( FILE *file, const MString *text ) {
    size_t length = (size_t)text->len;
    // An empty text writes nothing. A short write returns 1 without pushing a trace, and the
    // caller then handles it as any failure.
    if ( length > 0 && SysFileWrite( file, MStringText( text ), length ) != length ) {
        return 1;
    }
    return SUCCESS;
}

// Four texts go into an array and five into a ring configured with 3. The array's texts, then
// whatever the ring holds in index order, are written to the output file. That file must match the
// reference byte for byte, so changing any text or the write order changes the expected file.
int32_t MCircularUnitTests( UnitTestsContext *context ) {
    static const char *const name = "MCircular";
    static const char *const array_formats[] = { "Alas %d\n", "A Pim pam pum %d\n", "A Pim pam pum 2 %d\n",
                                                 "A Pim pam pum 3 %d\n" };
    static const char *const ring_formats[] = { "Cou %d\n", "Pimmm %d\n", "Pammmmmm %d\n", "Pm %d\n",
                                                "Pimmm very very long %d\n" };
    M_ASSERT( context != NULL );
    UnitTestsGroupBegin( context );
    // This group needs the files flag specifically. Other nonzero flags do not enable it.
    if ( ( context->flags & UNIT_TESTS_FLAG_FILES ) == 0 ) {
        return UnitTestsGroupEnd( context, name );
    }
    if ( UnitTestsSetFiles( context, NULL, "mcircular.out.txt", "mcircular.ref.txt" ) != SUCCESS ||
         UnitTestsOpenOutputFile( context ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    MArray array;
    MCircular ring;
    MString scratch;
    MArrayInit( &array );
    MCircularInit( &ring );
    MStringInit( &scratch );
    MArrayCreate( &array, (int32_t)sizeof( MString ), &mstring_class_methods );
    MCircularCreate( &ring, (int32_t)sizeof( MString ), &mstring_class_methods );
    // The configuration error is folded into failed like every other step, so the appends are
    // skipped if it fails.
    int32_t failed = MCircularConfigure( &ring, 3 );
    for ( const char *format : array_formats ) {
        if ( failed ) break;
        failed |= MCircularUnitTestsText( &scratch, format );
        if ( !failed ) failed |= MArrayAppend( &array, &scratch );
    }
    for ( const char *format : ring_formats ) {
        if ( failed ) break;
        failed |= MCircularUnitTestsText( &scratch, format );
        if ( !failed ) failed |= MCircularAppend( &ring, &scratch );
    }
    // The write order of array first, then ring from index 0 to MCircularSize - 1, fixes the
    // output layout that the reference is compared against.
    for ( int32_t i = 0; i < MArraySize( &array ) && !failed; i++ ) {
        failed |= MCircularUnitTestsWrite( context->output_file, &MARRAY_AT( &array, MString, i ) );
    }
    for ( int32_t i = 0; i < MCircularSize( &ring ) && !failed; i++ ) {
        failed |= MCircularUnitTestsWrite( context->output_file, (const MString *)MCircularGet( &ring, i ) );
    }
    MStringDestroy( &scratch );
    MCircularDestroy( &ring );
    MArrayDestroy( &array );
    // On an error the output file is still closed, but no comparison is made.
    if ( failed ) {
        UnitTestsCloseOutputFile( context );
        ERROR_PUSH_TRACE();
        return 1;
    }
    bool identical = false;
    // The output file is closed before the comparison, which runs only if the close succeeded.
    if ( UnitTestsCloseOutputFile( context ) != SUCCESS ||
         UnitTestsAreFilesIdentical( context, &identical ) != SUCCESS ) {
        ERROR_PUSH_TRACE();
        return 1;
    }
    UNIT_TEST_CHECK( context, name, identical == true );
    return UnitTestsGroupEnd( context, name );
}
