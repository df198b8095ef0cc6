// Sigilcode variable types: custom-value encoding, set-up of enumerations,
// flag sets and ranges, the value check and its texts, lookups by id and name
// across the instruction set and two parsers, pseudo-literals, and the stored
// form of types and pseudo-literals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_mcustomvariable.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_pseudo_literal.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

class VmTypeTest : public ::testing::Test {
protected:
    // SetUp runs TestCoreUp before every test body, including the death tests that share this
    // fixture through the alias below.
    void SetUp() override { TestCoreUp(); }
};

using VmTypeDeathTest = VmTypeTest;

// Holds one VmType for the life of a scope: Init then Create on construction, Destroy on exit, so
// a type is released even when an ASSERT leaves the test early. The id constructor delegates
// first, so type_id is written only after the type has been created.
struct Type {
    VmType t;
    Type() {
        VmTypeInit( &t );
        VmTypeCreate( &t );
    }
    explicit Type( int32_t type_id ) : Type() { t.type_id = type_id; }
    ~Type() { VmTypeDestroy( &t ); }
};

using Text = TestText;

// Byte buffer with element size 1 and no class methods, used as the target of the serializers; vec
// copies the current contents into a vector so whole encodings can be compared with one EXPECT_EQ.
struct Bytes {
    MArray a;
    Bytes() { MArrayCreate( &a, 1, NULL ); }
    ~Bytes() { MArrayDestroy( &a ); }
    std::vector<uint8_t> vec() const {
        const uint8_t *p = (const uint8_t *)a.elements;
        return std::vector<uint8_t>( p, p + a.nb_elements );
    }
};

// An array of VmType that owns its types.
struct TypeList {
    MArray a;
    // Passing vm_type_class_methods makes the array treat each element as a VmType, which is what
    // lets the destructor alone release every appended type.
    TypeList() { MArrayCreate( &a, (int32_t)sizeof( VmType ), &vm_type_class_methods ); }
    ~TypeList() { MArrayDestroy( &a ); }
    // The element comes from MArrayAppendEmpty, so only type_id is set here; its kind stays
    // undefined until one of the VmTypeSet calls runs on it.
    VmType *Append( int32_t type_id ) {
        EXPECT_EQ( SUCCESS, MArrayAppendEmpty( &a ) );
        VmType *t = (VmType *)MArrayGetLast( &a );
        t->type_id = type_id;
        return t;
    }
};

// The five built-in types, as the toolchain's static data holds them.
struct BuiltIns {
    TypeList list;
    // The ids follow the row order: number 1, float 2, text 3, custom 4, label 5. The id and name
    // lookup tests depend on exactly these ids.
    BuiltIns() {
        static const char *const names[ 5 ][ 2 ] = {
            { "number", "Number" }, { "float", "Fractional" }, { "text", "Text" }, { "custom", "Custom" }, { "label", "Label" } };
        for ( int32_t i = 0; i < 5; i++ ) {
            VmType *t = list.Append( 0 );
            EXPECT_EQ( SUCCESS, VmTypeSetBuiltIn( t, i + 1, names[ i ][ 0 ], names[ i ][ 1 ] ) );
        }
    }
};

// The 64-bit value goes in through MCustomVariableSetValue. data_length defaults to 8; the
// validation table passes 4 to reach the corrupted-data text.
MCustomVariable Custom( int32_t type_id, int64_t value, int32_t data_length = 8 ) {
    MCustomVariable c;
    MCustomVariableCreate( &c );
    c.type = type_id;
    c.data_length = data_length;
    MCustomVariableSetValue( &c, value );
    return c;
}

int64_t FloatValue( float f ) {
    return CustomValueFromFloat( f );
}

// A scope over the base instruction-set types plus some of our own: a flags
// type 8000 (empty + three flags), an integer range 8001 (-5 .. 10), a broken
// flags type 8002 (empty set only), a range of unknown base type 8003 and an
// undefined type 8004.
struct Fixture {
    BuiltIns builtins;
    InstructionSet set;
    TypeList local;
    TypeList core;
    vm_type_scope_t scope;
    // Types are appended in a fixed order, and each set-up call must follow the Append that
    // creates its type, because set-up demands an undefined kind.
    Fixture() {
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        EXPECT_EQ( SUCCESS, InstructionSetConfigure( &set ) );
        // Flag values come out as 0 for "none", then 1, 2 and 4 for sight, hearing and smell, so 7
        // is the union of all three.
        VmType *flags = local.Append( 8000 );
        EXPECT_EQ( SUCCESS, VmTypeSetFlags( flags, "senses", "Senses", "none", "None" ) );
        EXPECT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( flags, "sight", "Sight" ) );
        EXPECT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( flags, "hearing", "Hearing" ) );
        EXPECT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( flags, "smell", "Smell" ) );
        VmType *range = local.Append( 8001 );
        EXPECT_EQ( SUCCESS, VmTypeSetRangeInteger( range, "offset", "Offset", -5, 10, 0 ) );
        VmType *broken = local.Append( 8002 );
        // Only the empty set is added, which the value check reports as a flags type that is not
        // defined correctly.
        EXPECT_EQ( SUCCESS, VmTypeSetFlags( broken, "nothing", "Nothing", "none", "None" ) );
        VmType *odd_range = local.Append( 8003 );
        EXPECT_EQ( SUCCESS, VmTypeSetRangeInteger( odd_range, "odd", "Odd", 0, 1, 0 ) );
        // The base type is overwritten after set-up with a value that is neither the integer nor
        // the float base, to reach the unknown-base-type text.
        odd_range->base_type = 7;
        // Appended without any set-up, so its kind stays undefined and the check reports it as
        // corrupted data.
        local.Append( 8004 );
        // The core parser: a type the local one lacks, and one whose name and
        // pseudo-literal the local parser shadows.
        VmType *mood = core.Append( 8100 );
        EXPECT_EQ( SUCCESS, VmTypeSetEnum( mood, "mood", "Mood" ) );
        EXPECT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( mood, "calm", "Calm" ) );
        VmType *shadowed = core.Append( 8101 );
        EXPECT_EQ( SUCCESS, VmTypeSetEnum( shadowed, "offset", "Core offset" ) );
        EXPECT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( shadowed, "sight", "Core sight" ) );
        // The scope only points at the four arrays; the fixture members own them, so the scope is
        // usable only while the fixture lives.
        scope.builtin_vm_types = &builtins.list.a;
        scope.instruction_set_vm_types = &set.instruction_custom_vm_types;
        scope.local_own_vm_types = &local.a;
        scope.core_own_vm_types = &core.a;
    }
    // The instruction set needs an explicit destroy; the type lists and built-ins release
    // themselves through their own destructors after this body.
    ~Fixture() { InstructionSetDestroy( &set ); }
};

// --- Custom-value encoding ---------------------------------------------------

TEST_F( VmTypeTest, OrdinalAndRangeValuesLiveInTheHighWord ) {
    // Ordinal 1 encodes as 1 << 32 = 4294967296, i.e. the ordinal occupies the high 32 bits.
    EXPECT_EQ( (int64_t)1 << 32, CustomValueFromOrdinal( 1 ) );
    EXPECT_EQ( -7, CustomValueToInt32( CustomValueFromInt32( -7 ) ) );
    // Casting to uint32_t keeps the low word; it is 0 because -7 sits wholly in the high word.
    EXPECT_EQ( 0u, (uint32_t)CustomValueFromInt32( -7 ) ) << "the low word stays 0";
    EXPECT_EQ( 2.5f, CustomValueToFloat( CustomValueFromFloat( 2.5f ) ) );
    MCustomVariable c = Custom( 7000, CustomValueFromOrdinal( 2 ) );
    // The test expects words[0] to hold the low word and byte offset 4 to hold the lowest byte of
    // the high word, so ordinal 2 reads as 2 there.
    EXPECT_EQ( 0u, c.data.words[ 0 ] ) << "low word first in the data bytes";
    EXPECT_EQ( 2u, c.data.words[ 1 ] );
    EXPECT_EQ( 2, c.data.bytes[ 4 ] );
    EXPECT_EQ( CustomValueFromOrdinal( 2 ), MCustomVariableGetValue( &c ) );
}

// Each boundary is checked at both ends: 1 to 6999 is not custom, 7000 to 7999 is custom and
// belongs to the instruction set, 8000 to 9999 is custom and belongs to a parser, and 10000 and
// negative ids are none of these.
TEST_F( VmTypeTest, TypeIdRanges ) {
    struct Row {
        int32_t id;
        bool custom, instruction_set, parser;
    } rows[] = {
        { 1, false, false, false },    { 6, false, false, false },   { 6999, false, false, false },
        { 7000, true, true, false },   { 7999, true, true, false },  { 8000, true, false, true },
        { 9999, true, false, true },   { 10000, false, false, false }, { -7000, false, false, false },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.custom, VariableTypeIsCustom( r.id ) ) << r.id;
        EXPECT_EQ( r.instruction_set, VariableTypeIsCustomInstructionSet( r.id ) ) << r.id;
        EXPECT_EQ( r.parser, VariableTypeIsCustomParser( r.id ) ) << r.id;
    }
}

// --- Set-up ------------------------------------------------------------------

TEST_F( VmTypeTest, EnumerationNumbersItsPseudoLiteralsFromOne ) {
    Type t( 7100 );
    // The icon is preset to 12 only to show that set-up overwrites it.
    t.t.icon_resource_id = 12;
    ASSERT_EQ( SUCCESS, VmTypeSetEnum( &t.t, "season", "Season" ) );
    EXPECT_EQ( VM_TYPE_ENUMERATED, t.t.type );
    EXPECT_EQ( -1, t.t.icon_resource_id ) << "set-up resets the icon";
    // The default is ordinal 1 even before any pseudo-literal exists.
    EXPECT_EQ( CustomValueFromOrdinal( 1 ), t.t.default_value );
    ASSERT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( &t.t, "spring", "Spring" ) );
    // A NULL display name is accepted and leaves the string empty.
    ASSERT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( &t.t, "summer", NULL ) );
    ASSERT_EQ( 2, MArraySize( &t.t.pseudo_literals ) );
    const PseudoLiteral *second = &MARRAY_AT( &t.t.pseudo_literals, PseudoLiteral, 1 );
    // Ordinals count from 1, so the second literal, at index 1, has ordinal 2.
    EXPECT_EQ( CustomValueFromOrdinal( 2 ), second->value );
    EXPECT_EQ( -1, second->aux_id );
    EXPECT_STREQ( "summer", MStringText( &second->name ) );
    EXPECT_TRUE( MStringIsEmpty( &second->display_name ) ) << "an absent name leaves the string empty";
    EXPECT_STREQ( "season", MStringText( &t.t.name ) );
    EXPECT_STREQ( "Season", MStringText( &t.t.display_name ) );
}

TEST_F( VmTypeTest, FlagsStartWithTheEmptySetAndDoubleEachFlag ) {
    Type t( 7100 );
    // The last two arguments name the empty set, which becomes pseudo-literal 0 with value 0.
    ASSERT_EQ( SUCCESS, VmTypeSetFlags( &t.t, "senses", "Senses", "none", "None" ) );
    EXPECT_EQ( VM_TYPE_FLAGS, t.t.type );
    EXPECT_EQ( 0, t.t.default_value );
    for ( const char *name : { "a", "b", "c" } ) {
        ASSERT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( &t.t, name, name ) );
    }
    // Each appended flag doubles the previous flag's value, starting at 1 for bit 0.
    const int64_t expected[] = { 0, 1, 2, 4 };
    ASSERT_EQ( 4, MArraySize( &t.t.pseudo_literals ) );
    for ( int32_t i = 0; i < 4; i++ ) {
        EXPECT_EQ( expected[ i ], MARRAY_AT( &t.t.pseudo_literals, PseudoLiteral, i ).value ) << i;
    }
    EXPECT_STREQ( "none", MStringText( &MARRAY_AT( &t.t.pseudo_literals, PseudoLiteral, 0 ).name ) );
}

// With the empty set at index 0, the first flag is bit 0 and the 64th is bit 63, whose int64 value
// is INT64_MIN. One more flag is fatal, as the death test shows.
TEST_F( VmTypeTest, SixtyFourFlagsFitTheLastOneIsBit63 ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetFlags( &t.t, "many", "Many", "none", "None" ) );
    for ( int32_t i = 0; i < 64; i++ ) {
        ASSERT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( &t.t, "f", "F" ) );
    }
    EXPECT_EQ( (int64_t)( (uint64_t)1 << 63 ), ( (PseudoLiteral *)MArrayGetLast( &t.t.pseudo_literals ) )->value );
}

TEST_F( VmTypeTest, RangesKeepBoundsAndDefaultInTheirEncoding ) {
    Type integer( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetRangeInteger( &integer.t, "offset", "Offset", -5, 10, 3 ) );
    EXPECT_EQ( VM_TYPE_RANGE, integer.t.type );
    EXPECT_EQ( VM_TYPE_RANGE_BASE_INTEGER, integer.t.base_type );
    // Integer bounds are kept as plain ints, while the default uses the high-word encoding of
    // CustomValueFromInt32.
    EXPECT_EQ( -5, integer.t.range_min );
    EXPECT_EQ( 10, integer.t.range_max );
    EXPECT_EQ( CustomValueFromInt32( 3 ), integer.t.default_value );

    Type real( 7101 );
    ASSERT_EQ( SUCCESS, VmTypeSetRangeFloat( &real.t, "scale", "Scale", 0.5f, 2.0f, 1.0f ) );
    EXPECT_EQ( VM_TYPE_RANGE, real.t.type );
    EXPECT_EQ( VM_TYPE_RANGE_BASE_FLOAT, real.t.base_type );
    float minimum;
    // For a float range, range_min holds the float's bit pattern, so it is read back by copying 4
    // bytes rather than by a numeric cast.
    memcpy( &minimum, &real.t.range_min, 4 );
    EXPECT_EQ( 0.5f, minimum );
    EXPECT_EQ( 1.0f, CustomValueToFloat( real.t.default_value ) );
}

TEST_F( VmTypeTest, OverrideTurnsAnIntegerRangeIntoAFloatRange ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetRangeInteger( &t.t, "offset", "Offset", -5, 10, 3 ) );
    t.t.icon_resource_id = 4;
    // The override is accepted only on a type that is already a range. It replaces the base,
    // bounds, default and names, and it resets the icon to -1 just as the first set-up does.
    ASSERT_EQ( SUCCESS, VmTypeOverrideRangeFloat( &t.t, "reach", "Reach", 0.0f, 8.0f, 4.0f ) );
    EXPECT_EQ( VM_TYPE_RANGE, t.t.type );
    EXPECT_EQ( VM_TYPE_RANGE_BASE_FLOAT, t.t.base_type );
    EXPECT_EQ( 4.0f, CustomValueToFloat( t.t.default_value ) );
    EXPECT_STREQ( "reach", MStringText( &t.t.name ) );
    EXPECT_EQ( -1, t.t.icon_resource_id );
}

TEST_F( VmTypeTest, SetRangeFloat2LeavesTheKindAlone ) {
    Type t( 7100 );
    // This variant sets the base and bounds but not the kind, so a caller must set type
    // separately.
    ASSERT_EQ( SUCCESS, VmTypeSetRangeFloat2( &t.t, "x", "X", 0.0f, 1.0f, 0.0f ) );
    EXPECT_EQ( VM_TYPE_UNDEFINED, t.t.type );
    EXPECT_EQ( VM_TYPE_RANGE_BASE_FLOAT, t.t.base_type );
}

// Each row is a lambda without captures, so it converts to a plain function pointer. EXPECT_DEATH
// runs the block in a child process with a fresh type and matches the assertion text as a regular
// expression, which is why parentheses are escaped.
TEST_F( VmTypeDeathTest, MisuseOfTheSetUpIsFatal ) {
    struct Row {
        const char *name;
        void ( *misuse )( VmType * );
        const char *expression;
    } rows[] = {
        { "enumeration set up twice",
          []( VmType *t ) {
              VmTypeSetEnum( t, "a", "A" );
              VmTypeSetEnum( t, "a", "A" );
          },
          "vm_type->type == VM_TYPE_UNDEFINED" },
        { "enumerated literal on a flags type",
          []( VmType *t ) {
              VmTypeSetFlags( t, "a", "A", "none", "None" );
              VmTypeEnumAppendPseudoLiteral( t, "x", "X" );
          },
          "vm_type->type == VM_TYPE_ENUMERATED" },
        { "flag on an enumeration",
          []( VmType *t ) {
              VmTypeSetEnum( t, "a", "A" );
              VmTypeFlagsAppendPseudoLiteral( t, "x", "X" );
          },
          "vm_type->type == VM_TYPE_FLAGS" },
        { "flags over existing pseudo-literals",
          []( VmType *t ) {
              // A pseudo-literal added before SetFlags trips the emptiness check, because the
              // empty set must be the first entry.
              MArrayAppendEmpty( &t->pseudo_literals );
              VmTypeSetFlags( t, "a", "A", "none", "None" );
          },
          "MArrayIsEmpty\\( & vm_type->pseudo_literals \\)" },
        { "flag without the empty set",
          []( VmType *t ) {
              // Forcing the kind without SetFlags leaves no empty-set entry, so the first flag has
              // no index 0 to follow.
              t->type = VM_TYPE_FLAGS;
              VmTypeFlagsAppendPseudoLiteral( t, "x", "X" );
          },
          "MArraySize\\( & vm_type->pseudo_literals \\) >= 1" },
        { "a 65th flag",
          []( VmType *t ) {
              VmTypeSetFlags( t, "a", "A", "none", "None" );
              // The first 64 appends succeed; the 65th would need bit 64.
              for ( int32_t i = 0; i < 65; i++ ) {
                  VmTypeFlagsAppendPseudoLiteral( t, "f", "F" );
              }
          },
          "new_bit < 64" },
        { "override of a type that is no range",
          []( VmType *t ) { VmTypeOverrideRangeFloat( t, "a", "A", 0.0f, 1.0f, 0.0f ); },
          "vm_type->type == VM_TYPE_RANGE" },
        { "integer range over an enumeration",
          []( VmType *t ) {
              VmTypeSetEnum( t, "a", "A" );
              VmTypeSetRangeInteger( t, "a", "A", 0, 1, 0 );
          },
          "vm_type->type == VM_TYPE_UNDEFINED" },
        { "value lookup on an undefined type",
          []( VmType *t ) { VmTypePseudoLiteralValueToIndex( t, 0 ); },
          "VM_TYPE_ENUMERATED" },
    };
    for ( const Row &r : rows ) {
        EXPECT_DEATH(
            {
                Type t( 7100 );
                r.misuse( &t.t );
            },
            r.expression )
            << r.name;
    }
}

// --- Queries on one type -------------------------------------------------------

TEST_F( VmTypeTest, ValueToIndexWantsTheOrdinalInTheHighWord ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetEnum( &t.t, "b", "B" ) );
    ASSERT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( &t.t, "no", "No" ) );
    ASSERT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( &t.t, "yes", "Yes" ) );
    // The whole 64-bit value is compared. Ordinal 2 (2 << 32) finds zero-based index 1, while the
    // raw 2 matches nothing.
    EXPECT_EQ( 1, VmTypePseudoLiteralValueToIndex( &t.t, CustomValueFromOrdinal( 2 ) ) );
    EXPECT_EQ( -1, VmTypePseudoLiteralValueToIndex( &t.t, 2 ) ) << "ordinal in the low word finds nothing";
    EXPECT_EQ( -1, VmTypePseudoLiteralValueToIndex( &t.t, CustomValueFromOrdinal( 3 ) ) );
}

TEST_F( VmTypeTest, ValueToIndexWorksOnRangesWithNamedValues ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetRangeInteger( &t.t, "r", "R", 0, 9, 0 ) );
    // A named value is appended to the range by hand, in the same high-word encoding a range value
    // uses; the lookup then returns its index 0.
    MArrayAppendEmpty( &t.t.pseudo_literals );
    ( (PseudoLiteral *)MArrayGetLast( &t.t.pseudo_literals ) )->value = CustomValueFromInt32( 9 );
    EXPECT_EQ( 0, VmTypePseudoLiteralValueToIndex( &t.t, CustomValueFromInt32( 9 ) ) );
}

TEST_F( VmTypeTest, FindPseudoLiteralByNameMatchesTheWholeName ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetEnum( &t.t, "e", "E" ) );
    // The name contains a space; only the exact byte sequence matches, so neither a prefix nor a
    // change of case finds it.
    ASSERT_EQ( SUCCESS, VmTypeEnumAppendPseudoLiteral( &t.t, "until check", "Until check" ) );
    Text whole( "until check" ), prefix( "until" ), upper( "Until check" );
    EXPECT_NE( nullptr, VmTypeFindPseudoLiteralByName( &t.t, &whole.s ) );
    EXPECT_EQ( nullptr, VmTypeFindPseudoLiteralByName( &t.t, &prefix.s ) );
    EXPECT_EQ( nullptr, VmTypeFindPseudoLiteralByName( &t.t, &upper.s ) ) << "names are matched byte for byte";
}

TEST_F( VmTypeTest, ListPseudoLiteralsAppendsDisplayNamesInOrder ) {
    Type t( 7100 );
    ASSERT_EQ( SUCCESS, VmTypeSetFlags( &t.t, "f", "F", "none", "Nothing" ) );
    ASSERT_EQ( SUCCESS, VmTypeFlagsAppendPseudoLiteral( &t.t, "a", "Alpha" ) );
    MArray names;
    // Built with mstring_class_methods so that MArrayDestroy at the end frees the appended
    // strings.
    MArrayCreate( &names, (int32_t)sizeof( MString ), &mstring_class_methods );
    Text existing( "kept" );
    MArrayAppend( &names, &existing.s );
    // Display names are listed, not internal names, with the empty set's name first: "Nothing"
    // comes before "Alpha".
    ASSERT_EQ( SUCCESS, VmTypeListPseudoLiterals( &t.t, &names ) );
    ASSERT_EQ( 3, MArraySize( &names ) );
    EXPECT_STREQ( "kept", MStringText( &MARRAY_AT( &names, MString, 0 ) ) ) << "appends, never replaces";
    EXPECT_STREQ( "Nothing", MStringText( &MARRAY_AT( &names, MString, 1 ) ) );
    EXPECT_STREQ( "Alpha", MStringText( &MARRAY_AT( &names, MString, 2 ) ) );
    MArrayDestroy( &names );
}

// --- The value check -------------------------------------------------------------

TEST_F( VmTypeTest, ValidateReportsMisfitsByText ) {
    // The call returns SUCCESS whether or not the value fits. The verdict lives only in the text,
    // which is replaced on a misfit and left alone on a fit, so a caller has to preset the text to
    // tell the two apart.
    Fixture f;
    const std::string prefix = "assertion failed for a custom type variable: ";
    // Worked cases: Custom(7000, 1) has 0 in its high word, so it is reported as ordinal '0'. For
    // 8000, 7 = 1|2|4 fits but 8 is the bit after smell. INT64_MIN is bit 63 alone and is printed
    // unsigned as 9223372036854775808. Float texts show six decimals, and NaN is accepted by the
    // float range. Built-in id 1 fits any value.
    struct Row {
        const char *name;
        MCustomVariable value;
        std::string expected;  // empty: fits
    } rows[] = {
        { "first boolean ordinal", Custom( 7000, CustomValueFromOrdinal( 1 ) ), "" },
        { "last boolean ordinal", Custom( 7000, CustomValueFromOrdinal( 2 ) ), "" },
        { "ordinal 0 is no pseudo-literal", Custom( 7000, 0 ), "enumerated value '0' is out of range" },
        { "ordinal past the last", Custom( 7000, CustomValueFromOrdinal( 3 ) ), "enumerated value '3' is out of range" },
        { "ordinal in the low word", Custom( 7000, 1 ), "enumerated value '0' is out of range" },
        { "negative ordinal", Custom( 7001, CustomValueFromOrdinal( -1 ) ), "enumerated value '-1' is out of range" },
        { "empty flag set", Custom( 8000, 0 ), "" },
        { "highest flag", Custom( 8000, 4 ), "" },
        { "union of defined flags", Custom( 8000, 7 ), "" },
        { "bit above the highest flag", Custom( 8000, 8 ), "flags value '8' is out of range" },
        { "top bit of the word", Custom( 8000, INT64_MIN ), "flags value '9223372036854775808' is out of range" },
        { "flags type without flags", Custom( 8002, 0 ), "flags custom type '8002' is not defined correctly" },
        { "integer range minimum", Custom( 8001, CustomValueFromInt32( -5 ) ), "" },
        { "integer range maximum", Custom( 8001, CustomValueFromInt32( 10 ) ), "" },
        { "integer above the range", Custom( 8001, CustomValueFromInt32( 11 ) ), "range value '11' is out of range" },
        { "integer below the range", Custom( 8001, CustomValueFromInt32( -6 ) ), "range value '-6' is out of range" },
        { "float range maximum", Custom( 7003, FloatValue( 1e9f ) ), "" },
        { "float range minimum", Custom( 7003, FloatValue( 0.0f ) ), "" },
        { "float above the range", Custom( 7003, FloatValue( 2e9f ) ), "range value '2000000000.000000' is out of range" },
        { "float below the range", Custom( 7003, FloatValue( -0.5f ) ), "range value '-0.500000' is out of range" },
        { "NaN passes the float range", Custom( 7003, FloatValue( std::numeric_limits<float>::quiet_NaN() ) ), "" },
        { "range of an unknown base type", Custom( 8003, 0 ), "corrupted data: unknown range base type '7'" },
        { "type never set up", Custom( 8004, 0 ), "corrupted data: unknown custom sub-type '4'" },
        { "built-in type id", Custom( 1, 12345 ), "" },
        { "type beyond the instruction set's list", Custom( 7004, 0 ), "unknown custom type id '7004'" },
        { "parser type nobody holds", Custom( 8999, 0 ), "unknown custom type id '8999'" },
        { "unknown type id 6", Custom( 6, 0 ), "unknown custom type id '6'" },
        { "id outside every range", Custom( 42, 0 ), "unknown custom type id '42'" },
        { "type of the core parser", Custom( 8100, CustomValueFromOrdinal( 1 ) ), "" },
        { "data length other than 8", Custom( 7000, CustomValueFromOrdinal( 1 ), 4 ), "corrupted data" },
    };
    for ( const Row &r : rows ) {
        // The preset "old text" makes an untouched text detectable.
        Text error( "old text" );
        ASSERT_EQ( SUCCESS, VmTypeScopeCustomVariableValidate( &f.scope, &r.value, &error.s ) ) << r.name;
        if ( r.expected.empty() ) {
            EXPECT_EQ( "old text", error.str() ) << r.name << ": a fitting value leaves the text alone";
        } else {
            EXPECT_EQ( prefix + r.expected, error.str() ) << r.name << ": the text is replaced";
        }
    }
}

TEST_F( VmTypeTest, ValidateWithoutValueOrErrorText ) {
    Fixture f;
    Text error;
    // A NULL variable with a text still returns SUCCESS and reports "no data".
    ASSERT_EQ( SUCCESS, VmTypeScopeCustomVariableValidate( &f.scope, NULL, &error.s ) );
    EXPECT_EQ( "assertion failed for a custom type variable: no data", error.str() );
    MCustomVariable bad = Custom( 7000, 0 );
    // With no text to write into, even a misfit returns SUCCESS, so the verdict is lost.
    EXPECT_EQ( SUCCESS, VmTypeScopeCustomVariableValidate( &f.scope, &bad, NULL ) ) << "nobody to tell";
    EXPECT_EQ( SUCCESS, VmTypeScopeCustomVariableValidate( &f.scope, NULL, NULL ) );
}

// --- Lookups -----------------------------------------------------------------------

TEST_F( VmTypeTest, LookupByIdFollowsTheIdRanges ) {
    Fixture f;
    // VARIABLE_TYPE_UNKNOWN yields NULL rather than an assertion.
    EXPECT_EQ( nullptr, VmTypeScopeGetById( &f.scope, VARIABLE_TYPE_UNKNOWN ) );
    EXPECT_STREQ( "label", MStringText( &VmTypeScopeGetById( &f.scope, 5 )->name ) );
    EXPECT_STREQ( "Fractional", MStringText( &VmTypeScopeGetById( &f.scope, 2 )->display_name ) );
    // Instruction-set ids resolve to the types InstructionSetConfigure created; 7003 is the float
    // range used by the validation table.
    EXPECT_STREQ( "wait duration", MStringText( &VmTypeScopeGetById( &f.scope, 7003 )->name ) );
    EXPECT_EQ( 8001, VmTypeScopeGetById( &f.scope, 8001 )->type_id );
    // 8100 exists only in the core list, so it is reached after the local list misses.
    EXPECT_EQ( 8100, VmTypeScopeGetById( &f.scope, 8100 )->type_id ) << "core types after local ones";
    // A parser-range id that no list holds gives NULL and is not fatal.
    EXPECT_EQ( nullptr, VmTypeScopeGetById( &f.scope, 8999 ) );
    // FindById returns NULL for 42 and for the instruction-set id 7500, where GetById would die,
    // as the next test shows for 42.
    EXPECT_EQ( nullptr, VmTypeScopeFindById( &f.scope, 42 ) );
    EXPECT_EQ( nullptr, VmTypeScopeFindById( &f.scope, 7500 ) );
    // With the core pointer cleared, core ids resolve to NULL; the scope accepts a NULL core list.
    f.scope.core_own_vm_types = NULL;
    EXPECT_EQ( nullptr, VmTypeScopeGetById( &f.scope, 8100 ) ) << "no core parser";
}

// GetById treats every id outside the instruction-set range as a parser id and asserts that it is
// one. An instruction-set id past the configured list dies with "Unexpected error", and
// GetBaseType asserts its id is custom, which 10000 is not.
TEST_F( VmTypeDeathTest, LookupOfAnIdOutsideTheRangesIsFatal ) {
    EXPECT_DEATH(
        {
            Fixture f;
            VmTypeScopeGetById( &f.scope, 42 );
        },
        "VariableTypeIsCustomParser\\( type_id \\)" );
    EXPECT_DEATH(
        {
            Fixture f;
            VmTypeScopeGetById( &f.scope, 7004 );
        },
        "Unexpected error" )
        << "an instruction-set id beyond its list";
    EXPECT_DEATH(
        {
            Fixture f;
            VmTypeScopeGetBaseType( &f.scope, 10000 );
        },
        "VariableTypeIsCustom" );
}

// Ids 1, 3, 5 and 6 and the enumeration 7000 and flags 8000 come back unchanged. Ranges give their
// base instead: the float range 7003 gives 2 and the integer range 8001 gives 1. The ids with no
// type, 8999 and 7004, give 6.
TEST_F( VmTypeTest, BaseTypes ) {
    Fixture f;
    struct Row {
        int32_t id, expected;
    } rows[] = {
        { 1, 1 },       { 3, 3 },       { 5, 5 },       { 6, 6 },       { 7000, 7000 },
        { 7003, 2 },    { 8000, 8000 }, { 8001, 1 },    { 8999, 6 },    { 7004, 6 },
    };
    for ( const Row &r : rows ) {
        EXPECT_EQ( r.expected, VmTypeScopeGetBaseType( &f.scope, r.id ) ) << r.id;
    }
}

// "custom" and "label" are not found by name, although id lookup returns them. Matching is
// byte-exact, so "Boolean" and "senses " fail. For "offset" the local parser's 8001 wins over the
// core's 8101.
TEST_F( VmTypeTest, LookupByName ) {
    Fixture f;
    struct Row {
        const char *name;
        int32_t expected;  // 0: none
    } rows[] = {
        { "number", 1 },        { "float", 2 },     { "text", 3 },
        { "custom", 0 },        { "label", 0 },     { "boolean", 7000 },
        { "wait duration", 7003 }, { "senses", 8000 }, { "offset", 8001 },  // the local parser shadows the core's
        { "mood", 8100 },       { "Boolean", 0 },   { "senses ", 0 },
    };
    for ( const Row &r : rows ) {
        Text name( r.name );
        const VmType *t = VmTypeScopeFindByName( &f.scope, &name.s );
        EXPECT_EQ( r.expected, t != NULL ? t->type_id : 0 ) << r.name;
    }
}

// The first match wins, searching the instruction set, then the local list, then the core list.
// The flag's value is raw (2), while the enumerations' values use the ordinal encoding.
TEST_F( VmTypeTest, PseudoLiteralLookupSearchesSetThenLocalThenCore ) {
    Fixture f;
    struct Row {
        const char *name;
        int32_t type_id;  // 0: none
        int64_t value;
    } rows[] = {
        { "yes", 7000, CustomValueFromOrdinal( 2 ) },
        { "until check", 7001, CustomValueFromOrdinal( 2 ) },
        { "floating", 7002, CustomValueFromOrdinal( 3 ) },
        { "hearing", 8000, 2 },
        { "sight", 8000, 1 },  // the core parser's "sight" is shadowed
        { "calm", 8100, CustomValueFromOrdinal( 1 ) },
        { "maybe", 0, 0 },
    };
    for ( const Row &r : rows ) {
        Text name( r.name );
        // The sentinel -123 shows that type_id is written only when a pseudo-literal is found.
        int32_t type_id = -123;
        const PseudoLiteral *p = VmTypeScopeFindPseudoLiteralByName( &f.scope, &name.s, &type_id );
        if ( r.type_id == 0 ) {
            EXPECT_EQ( nullptr, p ) << r.name;
            EXPECT_EQ( -123, type_id ) << r.name << ": untouched when none";
            continue;
        }
        ASSERT_NE( nullptr, p ) << r.name;
        EXPECT_EQ( r.type_id, type_id ) << r.name;
        EXPECT_EQ( r.value, p->value ) << r.name;
    }
}

// The parser-facing lookups read the parsers' instruction set and own types
// and the toolchain's built-in types.
TEST_F( VmTypeTest, ParserLookupsUseTheLocalInstructionSetAndBothParsers ) {
    // The static toolchain data supplies the built-in types to the parser-facing lookups, so it is
    // created before them and destroyed at the very end.
    ParserStaticInit();
    ASSERT_EQ( SUCCESS, ParserStaticCreate() );
    Fixture f;
    // Zero-initialised, so every parser field left unset here, such as a missing instruction set,
    // is NULL.
    parser_t local{};
    parser_t core{};
    // Struct assignment copies the array headers, which point at the fixture's elements; the
    // fixture remains the owner, and these parser structs are never destroyed.
    local.own_vm_types = f.local.a;
    core.own_vm_types = f.core.a;
    local.instruction_set = &f.set;

    // The first argument is the core parser and may be NULL; the second is the local parser.
    const VmType *label = GetVmTypeByTypeIdWrapper( NULL, &local, 5 );
    ASSERT_NE( nullptr, label );
    EXPECT_STREQ( "label", MStringText( &label->name ) );
    Text label_name( "label" );
    // As with the scope, "label" is reachable by id but not by name.
    EXPECT_EQ( nullptr, ParserFindVmTypeByName( NULL, &local, &label_name.s ) );
    EXPECT_EQ( 8100, GetVmTypeByTypeIdWrapper( &core, &local, 8100 )->type_id );
    EXPECT_EQ( nullptr, GetVmTypeByTypeIdWrapper( NULL, &local, 8100 ) );
    EXPECT_EQ( 2, GetBaseType( NULL, &local, 7003 ) );
    // The Own lookups search only the given parser's own types and never reach the core's.
    EXPECT_EQ( 8001, ParserGetOwnVmTypeByTypeId( &local, 8001 )->type_id );
    EXPECT_EQ( nullptr, ParserGetOwnVmTypeByTypeId( &local, 8100 ) );
    Text mood( "mood" ), calm( "calm" );
    EXPECT_EQ( nullptr, ParserFindOwnVmTypeByName( &local, &mood.s ) );
    EXPECT_EQ( 8100, ParserFindVmTypeByName( &core, &local, &mood.s )->type_id );
    int32_t type_id = 0;
    EXPECT_NE( nullptr, ParserFindPseudoLiteralByName( &core, &local, &calm.s, &type_id ) );
    EXPECT_EQ( 8100, type_id );
    EXPECT_EQ( nullptr, ParserFindOwnPseudoLiteralByName( &local, &calm.s, &type_id ) );

    Text error;
    MCustomVariable out_of_range = Custom( 7000, CustomValueFromOrdinal( 5 ) );
    // The parser form reports through the same text and prefix as the scope form.
    ASSERT_EQ( SUCCESS, VmTypeCustomVariableValidate( &core, &local, &out_of_range, &error.s ) );
    EXPECT_EQ( "assertion failed for a custom type variable: enumerated value '5' is out of range", error.str() );

    parser_t no_set{};
    Text yes( "yes" );
    // A parser with no instruction set gets NULL back for an instruction-set literal instead of a
    // crash.
    EXPECT_EQ( nullptr, ParserFindPseudoLiteralByName( NULL, &no_set, &yes.s, &type_id ) ) << "a parser without a set";
    ParserStaticDestroy();
}

// --- Stored form ---------------------------------------------------------------------

TEST_F( VmTypeTest, PseudoLiteralStoredFormByteForByte ) {
    PseudoLiteral p;
    PseudoLiteralInit( &p );
    p.value = (int64_t)0x0102030405060708LL;
    p.aux_id = -1;
    MStringCopyChars( &p.name, "ab" );
    Bytes b;
    ASSERT_EQ( SUCCESS, PseudoLiteralSerialize( &p, &b.a ) );
    // Layout: the 8-byte value, lowest byte first; aux_id -1 as four 0xFF bytes; the name's length
    // 2 as four bytes, followed by 'a', 'b' and a zero; then four zero bytes for the empty display
    // name.
    const std::vector<uint8_t> expected = { 8, 7, 6, 5, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'a', 'b', 0,
                                            0, 0, 0, 0 };
    EXPECT_EQ( expected, b.vec() );
    PseudoLiteralDestroy( &p );
}

TEST_F( VmTypeTest, VmTypeRoundTripAndRefusedInput ) {
    Fixture f;
    // 7001 is taken from the instruction set, so the stored form includes its pseudo-literals.
    const VmType *source = VmTypeScopeGetById( &f.scope, 7001 );
    Bytes b;
    ASSERT_EQ( SUCCESS, VmTypeSerialize( source, &b.a ) );
    // Fixed part: six int32 and the 8-byte default.
    const std::vector<uint8_t> bytes = b.vec();
    ASSERT_GE( bytes.size(), 32u );
    // 0x59 0x1B 0 0 is 7001 as a little-endian int32 (0x1B59 = 27 * 256 + 89).
    EXPECT_EQ( std::vector<uint8_t>( { 0x59, 0x1B, 0, 0 } ), std::vector<uint8_t>( bytes.begin(), bytes.begin() + 4 ) );
    // The default fills bytes 24 to 31 after the six int32 fields, low word first, so byte 28 is
    // the lowest byte of the high word and holds ordinal 1.
    EXPECT_EQ( 1, bytes[ 28 ] ) << "the default ordinal sits in the high word";

    Type back;
    int32_t cursor = 0;
    bool valid = true;
    // On success the cursor must stop exactly at the end of the buffer, which the next checks
    // confirm.
    ASSERT_EQ( SUCCESS, VmTypeDeserialize( &back.t, &b.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_EQ( (int32_t)bytes.size(), cursor );
    EXPECT_TRUE( VmTypeIsEqual( source, &back.t ) );

    // Every cut-short input is refused without a crash.
    for ( int32_t length = 0; length < (int32_t)bytes.size(); length++ ) {
        Bytes cut;
        if ( length > 0 ) {
            MArrayAppendMany( &cut.a, bytes.data(), length );
        }
        Type t;
        int32_t c = 0;
        bool v = true;
        // Refusal is signalled through the valid flag only; the status stays SUCCESS.
        ASSERT_EQ( SUCCESS, VmTypeDeserialize( &t.t, &cut.a, &c, &v ) ) << length;
        EXPECT_FALSE( v ) << "cut at " << length;
    }
}

// Serialize writes whatever kind it is given, and Deserialize judges the kind against the id.
// VM_TYPE_BUILT_IN is accepted only for a non-custom id, custom kinds only for a custom id, and 9
// and -1 are rejected outright.
TEST_F( VmTypeTest, StoredTypesWithImpossibleKindsAreRefused ) {
    struct Row {
        const char *name;
        int32_t type_id, kind;
        bool valid;
    } rows[] = {
        { "custom enumeration", 8000, VM_TYPE_ENUMERATED, true },
        { "built-in record", 3, VM_TYPE_BUILT_IN, true },
        { "kind beyond the list", 8000, 9, false },
        { "negative kind", 8000, -1, false },
        { "custom id posing as built-in", 8000, VM_TYPE_BUILT_IN, false },
        { "built-in id with a custom kind", 3, VM_TYPE_FLAGS, false },
    };
    for ( const Row &r : rows ) {
        Type t( r.type_id );
        t.t.type = r.kind;
        Bytes b;
        ASSERT_EQ( SUCCESS, VmTypeSerialize( &t.t, &b.a ) );
        Type back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, VmTypeDeserialize( &back.t, &b.a, &cursor, &valid ) );
        EXPECT_EQ( r.valid, valid ) << r.name;
    }
}

TEST_F( VmTypeTest, CopyCompareAndMemorySize ) {
    Fixture f;
    const VmType *source = VmTypeScopeGetById( &f.scope, 8000 );
    // The counter is read before the copy is constructed, so the difference covers what both
    // Create and Copy allocate. VmTypeMemorySize also counts the struct itself, hence the
    // subtraction of sizeof(VmType).
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    Type copy;
    ASSERT_EQ( SUCCESS, VmTypeCopy( &copy.t, source ) );
    EXPECT_TRUE( VmTypeIsEqual( source, &copy.t ) );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, VmTypeMemorySize( &copy.t ) - (int64_t)sizeof( VmType ) )
        << "memory size counts exactly the heap bytes the copy owns";
    // Index 2 is "hearing"; changing nothing but its display name is enough to make the types
    // unequal.
    MStringCopyChars( &MARRAY_AT( &copy.t.pseudo_literals, PseudoLiteral, 2 ).display_name, "Other" );
    EXPECT_FALSE( VmTypeIsEqual( source, &copy.t ) ) << "pseudo-literals are compared";
    Type other( 8000 );
    // A freshly created type with the same id but no set-up is not equal to the source.
    EXPECT_FALSE( VmTypeIsEqual( source, &other.t ) );
}

}  // namespace
