// Symbols, parameter descriptions and callables: new records, stored forms
// byte for byte and back, refused input, copies, memory sizes and the
// one-line symbol listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_marray_string.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_threads.h"
#include "test_support.h"

namespace {

class SymbolTest : public ::testing::Test {
protected:
    // Only brings up the core; each test builds the records and scopes it needs.
    void SetUp() override { TestCoreUp(); }
};

using SymbolDeathTest = SymbolTest;

// Owns one symbol_t for a test's scope: Init then Create on construction, Destroy when it goes out
// of scope.
struct Symbol {
    symbol_t s;
    Symbol() {
        symbol_tInit( &s );
        symbol_tCreate( &s );
    }
    ~Symbol() { symbol_tDestroy( &s ); }
};

using Text = TestText;

// A byte buffer: an MArray with one-byte elements, the form that the serialize and deserialize
// calls write and read.
struct Bytes {
    MArray a;
    Bytes() { MArrayCreate( &a, 1, NULL ); }
    explicit Bytes( const std::vector<uint8_t> &bytes ) : Bytes() {
        // An empty vector appends nothing, which gives the zero-length input that the cut-short
        // loops start from.
        if ( !bytes.empty() ) {
            MArrayAppendMany( &a, bytes.data(), (int32_t)bytes.size() );
        }
    }
    ~Bytes() { MArrayDestroy( &a ); }
    // Copies the array's bytes out so tests can compare them as a std::vector.
    std::vector<uint8_t> vec() const {
        const uint8_t *p = (const uint8_t *)a.elements;
        return std::vector<uint8_t>( p, p + a.nb_elements );
    }
};

// The built-in types and the base instruction-set types, for type names.
struct Scope {
    // Built-in types 1 to 5, each using its keyword as both name and display name.
    MArray builtins;
    InstructionSet set;
    vm_type_scope_t scope;
    Scope() {
        static const char *const names[ 5 ] = { "number", "float", "text", "custom", "label" };
        MArrayCreate( &builtins, (int32_t)sizeof( VmType ), &vm_type_class_methods );
        for ( int32_t i = 0; i < 5; i++ ) {
            MArrayAppendEmpty( &builtins );
            VmTypeSetBuiltIn( (VmType *)MArrayGetLast( &builtins ), i + 1, names[ i ], names[ i ] );
        }
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        // Configuring the instruction set fills its custom types, which give names to ids such as
        // 7000 (boolean) and 7003 (wait duration) in the listings.
        EXPECT_EQ( SUCCESS, InstructionSetConfigure( &set ) );
        // The scope only points at builtins and the set's custom types, so it is usable only while
        // this Scope lives; its last two members stay null.
        scope = { &builtins, &set.instruction_custom_vm_types, NULL, NULL };
    }
    ~Scope() {
        MArrayDestroy( &builtins );
        InstructionSetDestroy( &set );
    }
};

// Puts a non-default value in every stored field so a round trip checks each one; param_types[26]
// is the last word of the 108-byte block of 27 int32.
void Fill( symbol_t *s ) {
    MStringCopyChars( &s->name, "main" );
    MStringCopyChars( &s->scope, "global" );
    s->scope_ip = GLOBAL_SCOPE_IP;
    s->param_types[ 0 ] = 1;
    s->param_types[ 1 ] = 7000;
    s->param_types[ 26 ] = 0x0A0B0C0D;  // the tail words travel too
    s->symbol_type = SYMBOL_TYPE_FUNCTION;
    s->variable_type = -1;
    s->resolving_value = 1;
    s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
    s->size = 20;
    MStringCopyChars( &s->icon_filename, "main.png" );
    MStringCopyChars( &s->description, "Entry" );
    s->icon_resource_id = 3;
}

// --- symbol_t records ------------------------------------------------------------

TEST_F( SymbolTest, NewEntryDefaults ) {
    Symbol s;
    EXPECT_EQ( -1, s.s.ip_to_fill );
    // ip_init_value starts at INT32_MIN.
    EXPECT_EQ( (int32_t)0x80000000, s.s.ip_init_value );
    EXPECT_EQ( -1, s.s.resolving_value );
    EXPECT_EQ( -1, s.s.icon_resource_id );
    // All parameter type words start at zero, which the listing reads as an empty parameter list.
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        EXPECT_EQ( 0, s.s.param_types[ i ] ) << i;
    }
    EXPECT_TRUE( MStringIsEmpty( &s.s.name ) );
}

TEST_F( SymbolTest, StoredFormFieldByField ) {
    Symbol s;
    Fill( &s.s );
    Bytes b;
    ASSERT_EQ( SUCCESS, symbol_tSerialize( &s.s, &b.a ) );
    std::vector<uint8_t> bytes = b.vec();
    // name (4 + 5), scope (4 + 7), scope_ip, 108-byte block, seven int32,
    // icon_filename (4 + 9), description (4 + 6), icon id.
    ASSERT_EQ( 9u + 11u + 4u + 108u + 28u + 13u + 10u + 4u, bytes.size() );
    // Strings are stored as a four-byte little-endian length, the characters and a terminating
    // zero: "main" takes 4 + 5 = 9 bytes.
    EXPECT_EQ( std::vector<uint8_t>( { 4, 0, 0, 0, 'm', 'a', 'i', 'n', 0 } ),
               std::vector<uint8_t>( bytes.begin(), bytes.begin() + 9 ) );
    // After name (9 bytes) and scope "global" (11 bytes) comes scope_ip at offset 20;
    // GLOBAL_SCOPE_IP is stored as -1.
    EXPECT_EQ( std::vector<uint8_t>( { 0xFF, 0xFF, 0xFF, 0xFF } ),
               std::vector<uint8_t>( bytes.begin() + 20, bytes.begin() + 24 ) )
        << "scope_ip";
    // The block starts at offset 24, so param_types[1] lands at 28; 7000 is 0x1B58, written low
    // byte first.
    EXPECT_EQ( std::vector<uint8_t>( { 0x58, 0x1B, 0, 0 } ), std::vector<uint8_t>( bytes.begin() + 28, bytes.begin() + 32 ) )
        << "second parameter type, 7000";
    // Word 26 sits at 24 + 26 * 4 = 128.
    EXPECT_EQ( std::vector<uint8_t>( { 0x0D, 0x0C, 0x0B, 0x0A } ),
               std::vector<uint8_t>( bytes.begin() + 128, bytes.begin() + 132 ) )
        << "the last word of the block";
    // 90 is SYMBOL_TYPE_FUNCTION, as SymbolTypeName(90) gives "function".
    EXPECT_EQ( 90, bytes[ 132 ] ) << "symbol_type follows the block";
    // The fourth of the seven int32 after the block, at 132 + 12 = 144, is ip_init_value, still at
    // its INT32_MIN default.
    EXPECT_EQ( std::vector<uint8_t>( { 0, 0, 0, 0x80 } ), std::vector<uint8_t>( bytes.begin() + 144, bytes.begin() + 148 ) )
        << "ip_init_value";
    EXPECT_EQ( 3, bytes[ bytes.size() - 4 ] ) << "icon_resource_id last";

    Symbol back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, symbol_tDeserialize( &back.s, &b.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    // The cursor must stop exactly at the end of the record, where a following record would begin.
    EXPECT_EQ( (int32_t)bytes.size(), cursor );
    EXPECT_TRUE( symbol_tIsEqual( &s.s, &back.s ) ) << "all 108 bytes of param_types included";
}

// Every prefix shorter than the full record, from zero bytes up, must be flagged invalid; the call
// still returns SUCCESS, and the cursor never runs past the bytes given.
TEST_F( SymbolTest, CutShortInputIsRefusedAtEveryLength ) {
    Symbol s;
    Fill( &s.s );
    Bytes b;
    ASSERT_EQ( SUCCESS, symbol_tSerialize( &s.s, &b.a ) );
    std::vector<uint8_t> bytes = b.vec();
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        Bytes cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        Symbol back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, symbol_tDeserialize( &back.s, &cut.a, &cursor, &valid ) ) << length;
        EXPECT_FALSE( valid ) << "cut at " << length;
        EXPECT_LE( cursor, (int32_t)length );
    }
}

// Serialize writes any values; only Deserialize judges them. Supertypes 5 and -1 are out of range,
// definitions and unresolved references need a known symbol type, and string literals and
// identifiers accept 0.
TEST_F( SymbolTest, StoredEntriesOutsideTheEnumerationsAreRefused ) {
    struct Row {
        const char *name;
        int32_t supertype, symbol_type;
        bool valid;
    } rows[] = {
        { "definition of a script", SYMBOL_ENTRY_SUPERTYPE_DEFINITION, SYMBOL_TYPE_FUNCTION, true },
        { "resolved pseudo-literal", SYMBOL_ENTRY_SUPERTYPE_RESOLVED, SYMBOL_TYPE_PSEUDO_LITERAL, true },
        { "string literal not classified", SYMBOL_ENTRY_SUPERTYPE_STRING, 0, true },
        { "identifier not classified", SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER, 0, true },
        { "supertype past the list", 5, SYMBOL_TYPE_FUNCTION, false },
        { "negative supertype", -1, SYMBOL_TYPE_FUNCTION, false },
        { "definition of no symbol type", SYMBOL_ENTRY_SUPERTYPE_DEFINITION, 0, false },
        { "reference of symbol type 95", SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED, 95, false },
    };
    for ( const Row &r : rows ) {
        Symbol s;
        s.s.supertype = r.supertype;
        s.s.symbol_type = r.symbol_type;
        Bytes b;
        ASSERT_EQ( SUCCESS, symbol_tSerialize( &s.s, &b.a ) );
        Symbol back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( SUCCESS, symbol_tDeserialize( &back.s, &b.a, &cursor, &valid ) );
        EXPECT_EQ( r.valid, valid ) << r.name;
    }
}

TEST_F( SymbolTest, CopyCompareAndMemorySize ) {
    Symbol s;
    Fill( &s.s );
    // Measured after the source is filled, so the difference counts what Create and the copy
    // allocate for the second record.
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    Symbol copy;
    ASSERT_EQ( SUCCESS, symbol_tCopy( &copy.s, &s.s ) );
    EXPECT_TRUE( symbol_tIsEqual( &s.s, &copy.s ) );
    // The record itself lives on the stack, so its heap share is its memory size minus
    // sizeof(symbol_t).
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, symbol_tMemorySize( &copy.s ) - (int64_t)sizeof( symbol_t ) );
    struct Row {
        const char *name;
        void ( *change )( symbol_t * );
    } rows[] = {
        { "a tail word of param_types", []( symbol_t *x ) { x->param_types[ 20 ] = 1; } },
        { "the scope", []( symbol_t *x ) { MStringCopyChars( &x->scope, "other" ); } },
        { "ip_init_value", []( symbol_t *x ) { x->ip_init_value = 0; } },
        { "the description", []( symbol_t *x ) { MStringEmpty( &x->description ); } },
        { "icon_resource_id", []( symbol_t *x ) { x->icon_resource_id = 4; } },
    };
    // Each row changes one field of an exact copy; any single difference, even in a tail word the
    // listing never shows, must break equality.
    for ( const Row &r : rows ) {
        Symbol changed;
        symbol_tCopy( &changed.s, &s.s );
        r.change( &changed.s );
        EXPECT_FALSE( symbol_tIsEqual( &s.s, &changed.s ) ) << r.name;
    }
}

// --- The listing -------------------------------------------------------------------

TEST_F( SymbolTest, SymbolTypeNames ) {
    // Symbol type codes run from 90 to 94.
    EXPECT_STREQ( "function", SymbolTypeName( 90 ) );
    EXPECT_STREQ( "label", SymbolTypeName( 91 ) );
    EXPECT_STREQ( "variable", SymbolTypeName( 92 ) );
    EXPECT_STREQ( "type", SymbolTypeName( 93 ) );
    EXPECT_STREQ( "pseudo-literal", SymbolTypeName( 94 ) );
}

TEST_F( SymbolDeathTest, ValuesOutsideTheEnumerationsAreFatal ) {
    // Values outside the enumerations abort rather than return an error: symbol type 95 in the
    // name lookup, and supertype 5 in the listing.
    EXPECT_DEATH( SymbolTypeName( 95 ), "unexpected enum value" );
    EXPECT_DEATH(
        {
            Scope sc;
            Symbol s;
            s.s.supertype = 5;
            Text out;
            SymbolDumpInScope( &s.s, &sc.scope, &out.s );
        },
        "supertype" );
}

// Builds a fresh Scope per call, so the listing sees built-ins 1 to 5 and the instruction set's
// custom types.
std::string Listing( const symbol_t *s ) {
    Scope sc;
    Text out;
    EXPECT_EQ( SUCCESS, SymbolDumpInScope( s, &sc.scope, &out.s ) );
    return out.str();
}

// Each row fills a fresh record and compares the whole line; an identifier's line stops after its
// supertype column.
TEST_F( SymbolTest, ListingLines ) {
    struct Row {
        const char *name;
        void ( *fill )( symbol_t * );
        std::string expected;
    } rows[] = {
        { "short string literal",
          []( symbol_t *s ) {
              // String literals are quoted, and the supertype column is padded to ten characters,
              // so STRING keeps trailing spaces.
              MStringCopyChars( &s->name, "hi" );
              s->supertype = SYMBOL_ENTRY_SUPERTYPE_STRING;
          },
          " \"hi\"" + std::string( 26, ' ' ) + " : STRING    " },
        { "string literal longer than 28 characters",
          []( symbol_t *s ) {
              // A literal wider than the name column is printed whole, not cut.
              MStringCopyChars( &s->name, "abcdefghijklmnopqrstuvwxyz0123" );
              s->supertype = SYMBOL_ENTRY_SUPERTYPE_STRING;
          },
          " \"abcdefghijklmnopqrstuvwxyz0123\"" + std::string( 2, ' ' ) + " : STRING    " },
        { "identifier ends after its supertype",
          []( symbol_t *s ) { MStringCopyChars( &s->name, "foo" ); },
          " foo                            : IDENTIFIER" },
        { "new entry as an unresolved reference",
          []( symbol_t *s ) {
              // After the supertype come the symbol type with the variable's type name,
              // ip_to_fill, resolving_value, a further number, size (n/a for variables), scope,
              // scope_ip, icon_resource_id, the parameter text, and the quoted icon file and
              // description.
              MStringCopyChars( &s->name, "count" );
              MStringCopyChars( &s->scope, "main" );
              s->scope_ip = 12;
              s->supertype = SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED;
              s->symbol_type = SYMBOL_TYPE_VARIABLE;
              s->variable_type = 1;
          },
          " count                          : UNRESOLVED : variable number              :     -1 :     -1 :      0 :  n/a : "
          "main             :       12 :  -1 : ; \"\", \"\"" },
        { "script definition with parameters",
          []( symbol_t *s ) { Fill( s ); },
          " main                           : DEFINITION : function                     :     -1 :      1 :      0 :   20 : "
          "global           :       -1 :   3 : number, boolean; \"main.png\", \"Entry\"" },
        { "parameter in a stack slot",
          []( symbol_t *s ) {
              MStringCopyChars( &s->name, "speed" );
              MStringCopyChars( &s->scope, "main" );
              s->scope_ip = 1;
              s->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
              s->symbol_type = SYMBOL_TYPE_VARIABLE;
              s->variable_type = 2;
              // A stack-slot value prints as S followed by the slot, here "S    2".
              s->resolving_value = ADDR_IN_STACK | 2;
          },
          " speed                          : DEFINITION : variable float               :     -1 : S    2 :      0 :  n/a : "
          "main             :        1 :  -1 : ; \"\", \"\"" },
        { "object-space operand of an unknown type",
          []( symbol_t *s ) {
              MStringCopyChars( &s->name, "x" );
              MStringCopyChars( &s->scope, "main" );
              s->scope_ip = 1;
              s->supertype = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
              s->symbol_type = SYMBOL_TYPE_VARIABLE;
              s->variable_type = 4242;
              // An object-space value prints as O followed by the offset, "O   5"; type 4242 is in
              // neither scope array, so it prints as unknown.
              s->ip_to_fill = ADDR_OBJECT_SPACE | 5;
          },
          " x                              : RESOLVED   : variable unknown             :  O   5 :     -1 :      0 :  n/a : "
          "main             :        1 :  -1 : ; \"\", \"\"" },
    };
    for ( const Row &r : rows ) {
        Symbol s;
        r.fill( &s.s );
        EXPECT_EQ( r.expected, Listing( &s.s ) ) << r.name;
    }
}

// The parameter text alone: what lies between "  -1 : " ... "; ".
std::string ParameterText( const symbol_t *s ) {
    // For Fill's record the line ends with "3 : number, boolean; "main.png", "Entry"" and this
    // returns "number, boolean"; searching from the right skips the colons of earlier columns.
    std::string line = Listing( s );
    size_t end = line.rfind( "; \"" );
    size_t start = line.rfind( " : ", end );
    return line.substr( start + 3, end - start - 3 );
}

// Parameter types are read in order up to the first zero: an empty list prints void, at most four
// names are shown, and an id with no type in either scope array prints unknown.
TEST_F( SymbolTest, ParameterTextOfScripts ) {
    struct Row {
        const char *name;
        std::vector<int32_t> types;
        std::string expected;
    } rows[] = {
        { "no parameter", {}, "void" },
        { "one built-in", { 3 }, "text" },
        { "stops at the first zero", { 1, 0, 2 }, "number" },
        { "four of a longer block", { 1, 2, 3, 7003, 7000, 7001 }, "number, float, text, wait duration" },
        { "a type nobody defines", { 7000, 8123 }, "boolean, unknown" },
        { "an id outside every range", { 42 }, "unknown" },
    };
    for ( const Row &r : rows ) {
        Symbol s;
        MStringCopyChars( &s.s.name, "spell" );
        s.s.supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
        s.s.symbol_type = SYMBOL_TYPE_FUNCTION;
        // Writes only the given words; the rest stay zero from Create.
        for ( size_t i = 0; i < r.types.size(); i++ ) {
            s.s.param_types[ i ] = r.types[ i ];
        }
        EXPECT_EQ( r.expected, ParameterText( &s.s ) ) << r.name;
    }
}

// The listing appends to whatever the output already holds, and a null output is accepted and
// still returns SUCCESS.
TEST_F( SymbolTest, ListingAppendsAndToleratesNoOutput ) {
    Scope sc;
    Symbol s;
    MStringCopyChars( &s.s.name, "a" );
    Text out;
    MStringCopyChars( &out.s, "#1 :" );
    ASSERT_EQ( SUCCESS, SymbolDumpInScope( &s.s, &sc.scope, &out.s ) );
    EXPECT_EQ( "#1 : a                              : IDENTIFIER", out.str() );
    EXPECT_EQ( SUCCESS, SymbolDumpInScope( &s.s, &sc.scope, NULL ) );
}

// SymbolDump takes a parser instead of a scope; with parser_static created around the call, type
// 7000 must resolve to boolean through the parser's instruction set.
TEST_F( SymbolTest, ListingThroughParsers ) {
    ParserStaticInit();
    ASSERT_EQ( SUCCESS, ParserStaticCreate() );
    InstructionSet set;
    InstructionSetInit( &set );
    InstructionSetCreate( &set );
    ASSERT_EQ( SUCCESS, InstructionSetConfigure( &set ) );
    // Value-initialized so every other parser field is zero; only instruction_set is set.
    parser_t local{};
    local.instruction_set = &set;
    Symbol s;
    MStringCopyChars( &s.s.name, "flag" );
    s.s.supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
    s.s.symbol_type = SYMBOL_TYPE_VARIABLE;
    s.s.variable_type = 7000;
    Text out;
    ASSERT_EQ( SUCCESS, SymbolDump( &s.s, NULL, &local, &out.s ) );
    EXPECT_NE( std::string::npos, out.str().find( ": variable boolean " ) ) << out.str();
    InstructionSetDestroy( &set );
    ParserStaticDestroy();
}

// --- parameter_desc_t and Callable -------------------------------------------------

TEST_F( SymbolTest, ParameterDescriptionRoundTrip ) {
    parameter_desc_t d;
    parameter_desc_tInit( &d );
    parameter_desc_tCreate( &d );
    // A new description has type -1.
    EXPECT_EQ( -1, d.type );
    d.type = 7003;
    MStringCopyChars( &d.name, "Duration" );
    Bytes b;
    ASSERT_EQ( SUCCESS, parameter_desc_tSerialize( &d, &b.a ) );
    // The stored form is the type 7003 as four little-endian bytes (0x1B5B), four zero bytes, then
    // the name as length 8, its characters and a terminating zero.
    EXPECT_EQ( std::vector<uint8_t>( { 0x5B, 0x1B, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'D', 'u', 'r', 'a', 't', 'i', 'o', 'n', 0 } ),
               b.vec() );
    parameter_desc_t back;
    parameter_desc_tInit( &back );
    parameter_desc_tCreate( &back );
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, parameter_desc_tDeserialize( &back, &b.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( parameter_desc_tIsEqual( &d, &back ) );
    std::vector<uint8_t> bytes = b.vec();
    // As with symbols, every shorter prefix is flagged invalid while the call returns SUCCESS.
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        Bytes cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        cursor = 0;
        valid = true;
        ASSERT_EQ( SUCCESS, parameter_desc_tDeserialize( &back, &cut.a, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
    }
    parameter_desc_tDestroy( &d );
    parameter_desc_tDestroy( &back );
}

// Owns one Callable: Init then Create on construction, Destroy at scope end.
struct CallableRecord {
    Callable c;
    CallableRecord() {
        CallableInit( &c );
        CallableCreate( &c );
    }
    ~CallableRecord() { CallableDestroy( &c ); }
};

void FillCallable( Callable *c ) {
    // Two real parameters but four names, the last two empty, matching the four stored type slots.
    c->parameter_types[ 0 ] = 1;
    c->parameter_types[ 1 ] = 2;
    // MArrayStringAppendChars needs a work string; it is released once the names are added.
    MString scratch;
    MStringInit( &scratch );
    MArrayStringAppendChars( &c->parameter_names, "Variable to modify", &scratch );
    MArrayStringAppendChars( &c->parameter_names, "New value", &scratch );
    MArrayStringAppendChars( &c->parameter_names, "", &scratch );
    MArrayStringAppendChars( &c->parameter_names, "", &scratch );
    MStringDestroy( &scratch );
    MStringCopyChars( &c->description, "Set the value of a numeric variable." );
    MStringCopyChars( &c->name, "set number" );
    MStringCopyChars( &c->icon, "set.png" );
    c->category = 4;
}

TEST_F( SymbolTest, CallableRoundTripCopyAndSize ) {
    CallableRecord source;
    FillCallable( &source.c );
    Bytes b;
    ASSERT_EQ( SUCCESS, CallableSerialize( &source.c, &b.a ) );
    std::vector<uint8_t> bytes = b.vec();
    // The four parameter types come first (1, 2, 0, 0), then the count of names, 4.
    EXPECT_EQ( std::vector<uint8_t>( { 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0 } ),
               std::vector<uint8_t>( bytes.begin(), bytes.begin() + 20 ) )
        << "four types, then the names' count";
    EXPECT_EQ( 4, bytes[ bytes.size() - 4 ] ) << "category last";

    CallableRecord back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( SUCCESS, CallableDeserialize( &back.c, &b.a, &cursor, &valid ) );
    EXPECT_TRUE( valid );
    EXPECT_TRUE( CallableIsEqual( &source.c, &back.c ) );
    for ( size_t length = 0; length < bytes.size(); length++ ) {
        Bytes cut( std::vector<uint8_t>( bytes.begin(), bytes.begin() + length ) );
        // Each prefix is read into a fresh Callable so a failed read cannot leave data for the
        // next one.
        CallableRecord partial;
        cursor = 0;
        valid = true;
        ASSERT_EQ( SUCCESS, CallableDeserialize( &partial.c, &cut.a, &cursor, &valid ) );
        EXPECT_FALSE( valid ) << "cut at " << length;
    }

    // The copy replaces the target's names rather than adding to them.
    CallableRecord target;
    FillCallable( &target.c );
    int64_t before = ThreadManagerGetTotalAllocatedMemory();
    // target already holds four names, so a count of 8 after the copy would mean the names were
    // appended.
    int32_t size_before = CallableMemorySize( &target.c );
    ASSERT_EQ( SUCCESS, CallableCopy( &target.c, &source.c ) );
    EXPECT_EQ( 4, MArraySize( &target.c.parameter_names ) );
    EXPECT_TRUE( CallableIsEqual( &source.c, &target.c ) );
    // The allocation change equals the change in reported memory size, so memory size still tracks
    // what the record owns after a replacement.
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, CallableMemorySize( &target.c ) - size_before );

    CallableRecord fresh;
    before = ThreadManagerGetTotalAllocatedMemory();
    ASSERT_EQ( SUCCESS, CallableCopy( &fresh.c, &source.c ) );
    EXPECT_EQ( ThreadManagerGetTotalAllocatedMemory() - before, CallableMemorySize( &fresh.c ) - (int64_t)sizeof( Callable ) )
        << "memory size counts exactly the heap bytes the copy owns";
    // Changing only the category breaks equality, so CallableIsEqual compares it too.
    fresh.c.category = 5;
    EXPECT_FALSE( CallableIsEqual( &source.c, &fresh.c ) );
}

}  // namespace
