// Managed variables and the variable manager: defaults per type, first-fit
// reuse of freed ids, reference counts across a call, typed accessors and
// their assertions, the stored form with free slots, copies and memory sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "cs_var_manager.h"
#include "test_support.h"

namespace {

// TestCoreUp runs before every test, and the death-test alias shares this set-up.
class ManagedVarTest : public ::testing::Test {
protected:
    void SetUp() override { TestCoreUp(); }
};

using ManagedVarDeathTest = ManagedVarTest;

// Owns one VarManager per test: Init then Create on construction, Destroy on destruction. Add
// fails the test if adding doesn't succeed and returns -1 when no id was set; At reads the slot
// straight from the backing list without the accessors' checks, so freed slots can be inspected.
struct Manager {
    VarManager m;
    Manager() {
        VarManagerInit( &m );
        VarManagerCreate( &m );
    }
    ~Manager() { VarManagerDestroy( &m ); }
    int32_t Add( int32_t variant_type ) {
        int32_t id = -1;
        EXPECT_EQ( SUCCESS, VarManagerAddVariable( &m, variant_type, &id ) );
        return id;
    }
    MManagedVar *At( int32_t id ) { return &MARRAY_AT( &m.list, MManagedVar, id ); }
};

// A byte array (element size 1) that serves as the output of the serialize calls and the input of
// the deserialize calls; vec copies its current contents for comparison.
struct Bytes {
    MArray a;
    Bytes() { MArrayCreate( &a, 1, NULL ); }
    ~Bytes() { MArrayDestroy( &a ); }
    std::vector<uint8_t> vec() const {
        const uint8_t *p = (const uint8_t *)a.elements;
        return std::vector<uint8_t>( p, p + a.nb_elements );
    }
};

// open_memstream sets buffer and size only on flush or close, so the text is copied after fclose,
// and the buffer is released with free.
std::string Capture( void ( *write )( FILE *, const void * ), const void *what ) {
    char *buffer = NULL;
    size_t size = 0;
    FILE *file = open_memstream( &buffer, &size );
    write( file, what );
    fclose( file );
    std::string text( buffer, size );
    free( buffer );
    return text;
}

// Each managed variable takes 32 bytes in the list, the element size the stored form later writes.
TEST_F( ManagedVarTest, SlotIs32Bytes ) {
    Manager v;
    EXPECT_EQ( 32, v.m.list.element_size );
}

// Ids come out 0 to 3 in row order, which the typed reads below rely on; a fresh custom variable
// has type 0, data length 8 and zero data.
TEST_F( ManagedVarTest, NewVariablesGetTheDefaultOfTheirType ) {
    Manager v;
    struct Row {
        const char *name;
        int32_t variant_type;
    } rows[] = {
        { "number", MTYPE_INT32 }, { "fractional", MTYPE_FLOAT }, { "text", MTYPE_STRING }, { "custom", MTYPE_CUSTOM_VARIABLE } };
    for ( const Row &r : rows ) {
        int32_t id = v.Add( r.variant_type );
        MManagedVar *var = v.At( id );
        EXPECT_EQ( 1, var->count ) << r.name;
        EXPECT_EQ( r.variant_type, var->value.type ) << r.name;
    }
    EXPECT_EQ( 0, VarManagerInt( &v.m, 0 ) );
    EXPECT_EQ( 0.0f, VarManagerFloat( &v.m, 1 ) );
    EXPECT_TRUE( MStringIsEmpty( VarManagerString( &v.m, 2 ) ) );
    const MCustomVariable *c = VarManagerCustomVariable( &v.m, 3 );
    EXPECT_EQ( 0, c->type );
    EXPECT_EQ( 8, c->data_length );
    EXPECT_EQ( 0u, c->data.value );
}

// Trace: a=0, b=1, c=2. Freeing b empties slot 1, so the next Add returns 1 and the list stays at
// 3; the following Add finds no free slot and appends id 3. Later c is freed before a, yet the
// next Add returns 0 and the one after it 2.
TEST_F( ManagedVarTest, FreedIdsAreReusedFirstFit ) {
    Manager v;
    int32_t a = v.Add( MTYPE_INT32 );
    int32_t b = v.Add( MTYPE_STRING );
    int32_t c = v.Add( MTYPE_INT32 );
    // Each SetChars call in these tests passes the text's length plus one, counting its
    // terminating NUL.
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, b, "hello", 6 ) );
    VarManagerSetInt( &v.m, a, 5 );
    VarManagerDecreaseCount( &v.m, b );
    EXPECT_EQ( MTYPE_UNSPECIFIED, v.At( b )->value.type ) << "a freed slot holds nothing";
    int32_t d = v.Add( MTYPE_FLOAT );
    EXPECT_EQ( b, d ) << "the second's id comes back";
    EXPECT_EQ( MTYPE_FLOAT, v.At( d )->value.type );
    EXPECT_EQ( 0.0f, VarManagerFloat( &v.m, d ) );
    EXPECT_EQ( 3, MArraySize( &v.m.list ) ) << "no growth while a slot is free";
    EXPECT_EQ( 3, v.Add( MTYPE_INT32 ) ) << "the list grows only when every slot is taken";
    EXPECT_EQ( 5, VarManagerInt( &v.m, a ) );
    (void)c;
    // The lowest free id wins.
    VarManagerDecreaseCount( &v.m, c );
    VarManagerDecreaseCount( &v.m, a );
    EXPECT_EQ( a, v.Add( MTYPE_INT32 ) );
    EXPECT_EQ( c, v.Add( MTYPE_INT32 ) );
}

// A call is modelled by hand: one increase for the reference copied into the callee, then one
// decrease per slot the callee held. The callee's write through the shared id stays visible to the
// caller, whose count returns to 1, while the callee's local drops to 0 and is freed, leaving one
// live variable.
TEST_F( ManagedVarTest, ArgumentSharedWithACallKeepsTheCalleesChange ) {
    Manager v;
    int32_t caller = v.Add( MTYPE_STRING );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, caller, "before", 7 ) );
    // The call copies the reference into the callee's frame.
    VarManagerIncreaseCount( &v.m, caller );
    EXPECT_EQ( 2, VarManagerGetCount( &v.m, caller ) );
    MString *text = VarManagerString( &v.m, caller );
    // Writing through the returned MString changes the stored value in place.
    ASSERT_EQ( SUCCESS, MStringCopyChars( text, "after" ) );
    int32_t local = v.Add( MTYPE_INT32 );
    // Leaving the callee's frame releases every slot of it.
    VarManagerDecreaseCount( &v.m, caller );
    VarManagerDecreaseCount( &v.m, local );
    EXPECT_EQ( 1, VarManagerGetCount( &v.m, caller ) ) << "back to the caller's count";
    EXPECT_STREQ( "after", MStringText( VarManagerString( &v.m, caller ) ) );
    EXPECT_EQ( 0, VarManagerGetCount( &v.m, local ) ) << "the callee's local is freed";
    EXPECT_EQ( 1, VarManagerLiveCount( &v.m ) );
}

// Setting text on an int variable allocates a buffer, and freeing the variable must bring the
// allocation total back to exactly where it started.
TEST_F( ManagedVarTest, FreeingATextReleasesItsBuffer ) {
    Manager v;
    int32_t id = v.Add( MTYPE_INT32 );
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, id, "some text", 10 ) );
    EXPECT_GT( ThreadManagerGetTotalAllocatedMemory(), before );
    VarManagerDecreaseCount( &v.m, id );
    EXPECT_EQ( before, ThreadManagerGetTotalAllocatedMemory() );
}

// Reads, writes and count changes treat an id with ADDR_OBJECT_SPACE OR-ed in as the same slot as
// the plain id, here slot 1.
TEST_F( ManagedVarTest, ReferencesCarryingOperandBitsNameTheSameVariable ) {
    Manager v;
    v.Add( MTYPE_INT32 );
    int32_t id = v.Add( MTYPE_INT32 );
    VarManagerSetInt( &v.m, id | ADDR_OBJECT_SPACE, 77 );
    EXPECT_EQ( 77, VarManagerInt( &v.m, id ) );
    EXPECT_EQ( 77, VarManagerInt( &v.m, id | ADDR_OBJECT_SPACE ) );
    VarManagerIncreaseCount( &v.m, id | ADDR_OBJECT_SPACE );
    EXPECT_EQ( 2, VarManagerGetCount( &v.m, id ) );
}

// Each setter replaces the type along with the value, so a text variable can become an int and
// then a float; the drop in allocated memory after SetInt shows the old text buffer is released.
TEST_F( ManagedVarTest, SettersReplaceValueAndType ) {
    Manager v;
    int32_t id = v.Add( MTYPE_STRING );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, id, "abc", 4 ) );
    int64_t with_text = ThreadManagerGetTotalAllocatedMemory();
    VarManagerSetInt( &v.m, id, -3 );
    EXPECT_LT( ThreadManagerGetTotalAllocatedMemory(), with_text ) << "the old text is released";
    EXPECT_EQ( -3, VarManagerInt( &v.m, id ) );
    VarManagerSetFloat( &v.m, id, 1.5f );
    EXPECT_EQ( 1.5f, VarManagerFloat( &v.m, id ) );

    ASSERT_EQ( SUCCESS, VarManagerSetString( &v.m, id, NULL ) );
    EXPECT_EQ( MTYPE_STRING, v.At( id )->value.type );
    EXPECT_TRUE( MStringIsEmpty( VarManagerString( &v.m, id ) ) ) << "a null text gives an empty text";

    MString source;
    MStringInit( &source );
    MStringCopyChars( &source, "copied" );
    ASSERT_EQ( SUCCESS, VarManagerSetString( &v.m, id, &source ) );
    MStringCopyChars( &source, "changed" );
    EXPECT_STREQ( "copied", MStringText( VarManagerString( &v.m, id ) ) ) << "the variable owns a copy";
    MStringDestroy( &source );
    // The variable's own text as source.
    ASSERT_EQ( SUCCESS, VarManagerSetString( &v.m, id, VarManagerString( &v.m, id ) ) );
    EXPECT_STREQ( "copied", MStringText( VarManagerString( &v.m, id ) ) );
}

// Setting a custom value turns an int variable into a custom one; the ordinal 2 is expected in
// data.words[1], and a NULL value gives the same type 0, length 8 and zero data as a fresh
// default.
TEST_F( ManagedVarTest, SettingACustomValue ) {
    Manager v;
    int32_t number = v.Add( MTYPE_INT32 );
    VarManagerSetInt( &v.m, number, 9 );
    MCustomVariable value;
    MCustomVariableCreate( &value );
    value.type = 7000;
    MCustomVariableSetValue( &value, CustomValueFromOrdinal( 2 ) );
    ASSERT_EQ( SUCCESS, VarManagerSetCustomVariable( &v.m, number, &value ) );
    const MCustomVariable *c = VarManagerCustomVariable( &v.m, number );
    EXPECT_EQ( 7000, c->type );
    EXPECT_EQ( 8, c->data_length );
    EXPECT_EQ( 2u, c->data.words[ 1 ] );

    int32_t plain = v.Add( MTYPE_STRING );
    ASSERT_EQ( SUCCESS, VarManagerSetCustomVariable( &v.m, plain, NULL ) );
    c = VarManagerCustomVariable( &v.m, plain );
    EXPECT_EQ( 0, c->type ) << "no value: a custom value of type 0";
    EXPECT_EQ( 8, c->data_length );
    EXPECT_EQ( 0u, c->data.value );

    // A custom variable gets all 16 bytes, its data length included.
    value.type = 8000;
    // With data_length set explicitly, MCustomVariableIsEqual compares the stored value against
    // the whole source.
    value.data_length = 8;
    MCustomVariableSetValue( &value, 5 );
    ASSERT_EQ( SUCCESS, VarManagerSetCustomVariable( &v.m, number, &value ) );
    EXPECT_TRUE( MCustomVariableIsEqual( &value, VarManagerCustomVariable( &v.m, number ) ) );
}

TEST_F( ManagedVarTest, StoredFormKeepsFreeSlots ) {
    Manager v;
    // logfile 1 appears as the first four stored bytes, 1 0 0 0.
    v.m.logfile = 1;
    int32_t a = v.Add( MTYPE_INT32 );
    int32_t b = v.Add( MTYPE_STRING );
    int32_t c = v.Add( MTYPE_CUSTOM_VARIABLE );
    // 0x01020304 is stored as 4 3 2 1, which pins the stored form to little-endian order.
    VarManagerSetInt( &v.m, a, 0x01020304 );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, b, "gone", 5 ) );
    // b is freed after holding text, so its slot is stored empty even though it once owned a
    // buffer.
    VarManagerDecreaseCount( &v.m, b );
    (void)c;

    Bytes bytes;
    ASSERT_EQ( SUCCESS, VarManagerSerialize( &v.m, &bytes.a ) );
    const std::vector<uint8_t> stored = bytes.vec();
    // logfile, count 3, element size 32, then the first variable: count 1,
    // kind 1, the int32.
    const std::vector<uint8_t> head = { 1, 0, 0, 0, 3, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1 };
    ASSERT_GE( stored.size(), head.size() );
    EXPECT_EQ( head, std::vector<uint8_t>( stored.begin(), stored.begin() + head.size() ) );
    // The free slot: count 0 and an unspecified value.
    const std::vector<uint8_t> free_slot = { 0, 0, 0, 0, 0, 0, 0, 0 };
    // The head is 24 bytes, 12 for the three header values and 12 for a, so b's freed slot starts
    // at byte 24.
    EXPECT_EQ( free_slot, std::vector<uint8_t>( stored.begin() + 24, stored.begin() + 32 ) );

    Manager back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, VarManagerDeserialize( &back.m, &bytes.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor ending at the stored size shows deserializing consumed every byte.
    EXPECT_EQ( (int32_t)stored.size(), cursor );
    EXPECT_TRUE( VarManagerIsEqual( &v.m, &back.m ) );
    // The freed slot keeps id 1 after loading, so the loaded manager hands it out first.
    EXPECT_EQ( b, back.Add( MTYPE_INT32 ) ) << "the free id survives the save and load";
}

// Every prefix shorter than the full stored form, the empty one included, must be reported through
// valid set to false while the call itself still returns SUCCESS.
TEST_F( ManagedVarTest, CutShortOrNegativeCountsAreRefused ) {
    Manager v;
    v.Add( MTYPE_STRING );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, 0, "text", 5 ) );
    v.Add( MTYPE_FLOAT );
    Bytes bytes;
    ASSERT_EQ( SUCCESS, VarManagerSerialize( &v.m, &bytes.a ) );
    const std::vector<uint8_t> stored = bytes.vec();
    for ( int32_t length = 0; length < (int32_t)stored.size(); length++ ) {
        Bytes cut;
        // Length 0 leaves cut as an empty array.
        if ( length > 0 ) {
            MArrayAppendMany( &cut.a, stored.data(), length );
        }
        Manager back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, VarManagerDeserialize( &back.m, &cut.a, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
    }
    std::vector<uint8_t> negative = stored;
    // Bytes 12 to 15 hold the first variable's count after logfile, count and element size; four
    // 0xFF bytes read as -1 in little-endian two's complement.
    negative[ 12 ] = 0xFF;
    negative[ 13 ] = 0xFF;
    negative[ 14 ] = 0xFF;
    negative[ 15 ] = 0xFF;
    Bytes bad;
    MArrayAppendMany( &bad.a, negative.data(), (int32_t)negative.size() );
    Manager back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, VarManagerDeserialize( &back.m, &bad.a, &cursor, &valid ) );
    EXPECT_FALSE( valid ) << "a negative use count";
}

TEST_F( ManagedVarTest, ManagedVarStoredForm ) {
    MManagedVar var;
    MManagedVarInit( &var );
    MManagedVarCreate( &var );
    var.count = 2;
    MVariantFromTypeDefault( &var.value, MTYPE_FLOAT );
    var.value.value.as_float = 1.0f;
    Bytes bytes;
    ASSERT_EQ( SUCCESS, MManagedVarSerialize( &var, &bytes.a ) );
    // Twelve bytes for one variable with no manager header: count 2, four bytes for the float
    // type, then 1.0f in IEEE 754 little-endian order, 00 00 80 3F.
    EXPECT_EQ( std::vector<uint8_t>( { 2, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F } ), bytes.vec() );
    MManagedVar back;
    MManagedVarInit( &back );
    MManagedVarCreate( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, MManagedVarDeserialize( &back, &bytes.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( MManagedVarIsEqual( &var, &back ) );
    back.count = 3;
    // Equality covers the count as well as the value.
    EXPECT_FALSE( MManagedVarIsEqual( &var, &back ) ) << "counts are compared";
    MManagedVarDestroy( &var );
    MManagedVarDestroy( &back );
}

// The copy target already holds a variable that VarManagerCopy replaces. Because before is read
// ahead of the copy manager's creation, the growth in allocations covers everything it owns; the
// VarManager struct itself sits in this test's stack frame, so its size is subtracted from the
// reported memory size.
TEST_F( ManagedVarTest, CopyAndMemorySize ) {
    Manager v;
    v.m.logfile = 1;
    v.Add( MTYPE_INT32 );
    int32_t t = v.Add( MTYPE_STRING );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &v.m, t, "twelve bytes", 13 ) );
    v.Add( MTYPE_CUSTOM_VARIABLE );

    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    Manager copy;
    copy.Add( MTYPE_STRING );  // replaced by the copy
    ASSERT_EQ( SUCCESS, VarManagerCopy( &copy.m, &v.m ) );
    EXPECT_TRUE( VarManagerIsEqual( &v.m, &copy.m ) );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before,
               VarManagerMemorySize( &copy.m ) - (int64_t)sizeof( VarManager ) )
        << "memory size counts exactly the heap bytes the copy owns";
    MStringCopyChars( VarManagerString( &copy.m, t ), "different" );
    // Changing the copy's text leaves the original unchanged, so the text buffers are not shared.
    EXPECT_FALSE( VarManagerIsEqual( &v.m, &copy.m ) ) << "a deep copy";
    // A second copy into a filled target also brings logfile back to 1, so the header field is
    // copied too.
    copy.m.logfile = 0;
    ASSERT_EQ( SUCCESS, VarManagerCopy( &copy.m, &v.m ) );
    EXPECT_EQ( 1u, copy.m.logfile );
}

TEST_F( ManagedVarTest, Dumps ) {
    Manager v;
    v.Add( MTYPE_INT32 );
    std::string text = Capture(
        []( FILE *file, const void *what ) { MManagedVarDump( (const MManagedVar *)what, 8, file ); }, v.At( 0 ) );
    EXPECT_NE( std::string::npos, text.find( "   count: " ) ) << text;
    EXPECT_NE( std::string::npos, text.find( " variant: " ) ) << text;
    text = Capture( []( FILE *file, const void *what ) { VarManagerDump( (const VarManager *)what, 8, file ); }, &v.m );
    EXPECT_NE( std::string::npos, text.find( " logfile: " ) ) << text;
    EXPECT_NE( std::string::npos, text.find( "    list: " ) ) << text;
}

// The same accessor names also take a parser_t pointer and act on its var_manager; the parser is
// zero-initialized and only its manager is set up.
TEST_F( ManagedVarTest, ParserAccessorsReachTheParsersManager ) {
    parser_t parser{};
    VarManagerInit( &parser.var_manager );
    VarManagerCreate( &parser.var_manager );
    int32_t n = -1, s = -1, c = -1, f = -1;
    ASSERT_EQ( SUCCESS, VarManagerAddVariable( &parser.var_manager, MTYPE_INT32, &n ) );
    ASSERT_EQ( SUCCESS, VarManagerAddVariable( &parser.var_manager, MTYPE_STRING, &s ) );
    ASSERT_EQ( SUCCESS, VarManagerAddVariable( &parser.var_manager, MTYPE_CUSTOM_VARIABLE, &c ) );
    ASSERT_EQ( SUCCESS, VarManagerAddVariable( &parser.var_manager, MTYPE_FLOAT, &f ) );
    VarManagerSetInt( &parser, n | ADDR_OBJECT_SPACE, 4 );
    EXPECT_EQ( 4, VarManagerInt( &parser, n ) );
    VarManagerSetFloat( &parser, f, 0.25f );
    EXPECT_EQ( 0.25f, VarManagerFloat( &parser, f ) );
    ASSERT_EQ( SUCCESS, VarManagerSetChars( &parser, s, "ab", 3 ) );
    EXPECT_STREQ( "ab", MStringText( VarManagerString( &parser, s ) ) );
    ASSERT_EQ( SUCCESS, VarManagerSetString( &parser, s, NULL ) );
    EXPECT_TRUE( MStringIsEmpty( VarManagerString( &parser, s ) ) );
    MCustomVariable value;
    MCustomVariableCreate( &value );
    value.type = 7001;
    ASSERT_EQ( SUCCESS, VarManagerSetCustomVariable( &parser, c, &value ) );
    EXPECT_EQ( 7001, VarManagerCustomVariable( &parser, c )->type );
    // One increase and two decreases from the starting count of 1 leave 0, which frees n.
    VarManagerIncreaseCount( &parser, n );
    VarManagerDecreaseCount( &parser, n );
    VarManagerDecreaseCount( &parser, n );
    EXPECT_EQ( 0, VarManagerGetCount( &parser.var_manager, n ) );
    VarManagerDestroy( &parser.var_manager );
}

// Each misuse runs under EXPECT_DEATH with a fresh manager holding one int at id 0; the output
// must match the failed assertion's expression, taken as a regular expression.
TEST_F( ManagedVarDeathTest, BrokenReferencesAreFatal ) {
    struct Row {
        const char *name;
        void ( *misuse )( VarManager * );
        const char *expression;
    } rows[] = {
        { "id past the list", []( VarManager *m ) { VarManagerInt( m, 5 ); },
          "mvid >= 0 && mvid < vm->list.nb_elements" },
        { "setter past the list", []( VarManager *m ) { VarManagerSetInt( m, 1, 0 ); },
          "mvid >= 0 && mvid < vm->list.nb_elements" },
        { "reading a freed variable",
          []( VarManager *m ) {
              // A freed slot fails the positive-count check on the next read.
              VarManagerDecreaseCount( m, 0 );
              VarManagerInt( m, 0 );
          },
          "var->count > 0" },
        { "decreasing a freed variable",
          []( VarManager *m ) {
              VarManagerDecreaseCount( m, 0 );
              VarManagerDecreaseCount( m, 0 );
          },
          "var->count > 0" },
        { "increasing a negative count",
          []( VarManager *m ) {
              // The count is written straight into the list, since no accessor can make it
              // negative, so the non-negative check in IncreaseCount is reached.
              MARRAY_AT( &m->list, MManagedVar, 0 ).count = -1;
              VarManagerIncreaseCount( m, 0 );
          },
          "var->count >= 0" },
        { "number read as text", []( VarManager *m ) { VarManagerString( m, 0 ); },
          "var->value.type == variant_type" },
        { "number read as fractional", []( VarManager *m ) { VarManagerFloat( m, 0 ); },
          "var->value.type == variant_type" },
        { "number read as custom", []( VarManager *m ) { VarManagerCustomVariable( m, 0 ); },
          "var->value.type == variant_type" },
    };
    for ( const Row &r : rows ) {
        EXPECT_DEATH(
            {
                Manager v;
                v.Add( MTYPE_INT32 );
                r.misuse( &v.m );
            },
            r.expression )
            << r.name;
    }
}

}  // namespace
