// The Sigilcode analyzer: code words and symbol marks of small programs, every
// numbered analyzer error with its line, the one-line compile of the spell
// editor and its line description, and the hand-over to merge and link.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_manifest.h"
#include "cs_marray.h"
#include "cs_ms_analyze.h"
#include "cs_ms_directive_info.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_parse.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_ms_vm_type.h"
#include "cs_mstring.h"
#include "cs_vm_flow.h"
#include "test_support.h"

namespace {

// Drives the Sigilcode tokenizer and analyzer over small texts and checks four things: the words
// they emit, the symbol-table entries they leave, the numbered messages they report, and the
// one-line path used by the spell editor. A shared instruction set, built once by Set, describes a
// few opcodes and four custom types, and every Parser configured here points at it. Compiled
// tokenizes a whole text into a scratch parser and runs AnalyzeProgram. Line seeds two placeholder
// words and runs AnalyzeDirective on a single line, which SingleLineCrudeAnalysis can then
// describe. Several tests go on to hand the scratch parser to ParserMerge and Link.
const int32_t S = ADDR_IN_STACK;

// Opcodes of the test set beyond the flow instructions.
const int32_t OP_SET_NUMBER = 30;
const int32_t OP_SET_TEXT = 31;
const int32_t OP_SET_FLOAT = 32;
const int32_t OP_SHOW_CUSTOM = 33;
const int32_t OP_SET_COLOUR = 34;
const int32_t OP_SCALE_BY = 35;
const int32_t OP_NUDGE = 36;

// The custom types of the test set, after the four base ones.
const int32_t TYPE_COLOUR = 7004;  // enumerated: red, green, blue
// The ids follow the order in which TestSet appends the types, so reordering those appends shifts
// every expected word that names a custom type.
const int32_t TYPE_MASK = 7005;    // flags: none, north, south
const int32_t TYPE_SMALL = 7006;   // integer range -10 .. -1
const int32_t TYPE_SCALE = 7007;   // float range 0.1 .. 64

// Returns the raw bit pattern of a float, which is the word the analyzer emits for a float
// literal. The memcpy copies the four bytes without reading a float through an int pointer, so
// 1.0f gives 0x3F800000 under IEEE 754.
int32_t Bits( float value ) {
    int32_t bits;
    memcpy( &bits, &value, 4 );
    return bits;
}

// Text bytes packed four to a word, as the create instruction reads them.
int32_t Pack( const char *four ) {
    uint32_t word = 0;
    // Byte i lands in bits 8i to 8i+7, so the first character is the lowest byte, and the loop
    // stops at a NUL, leaving later bytes zero. For example, "hi" gives 'h' | 'i' << 8, and "abc"
    // leaves the top byte 0, which serves as that text's ending inside its single word.
    for ( int32_t i = 0; i < 4 && four[ i ] != '\0'; i++ ) {
        word |= (uint32_t)(uint8_t)four[ i ] << ( 8 * i );
    }
    return (int32_t)word;
}

// Builds the instruction set that every test parser shares, in a fixed order: load the base files,
// describe the test opcodes, configure, then append the four custom types.
struct TestSet {
    InstructionSet s;
    TestSet() {
        InstructionSetInit( &s );
        InstructionSetCreate( &s );
        bool read = false;
        // The read flag must come back true as well as SUCCESS, so a load that finds nothing to
        // read still fails the setup.
        EXPECT_EQ( SUCCESS, InstructionSetLoadAppend( &s, INSTRUCTION_SET_BASE_INSTRUCTION_QTY,
                                                      INSTRUCTION_SET_BASE_CATEGORY_QTY, INSTRUCTION_CATEGORIES_BASE_FILE,
                                                      CATEGORY_TEXTURES_BASE_FILE, &read ) );
        EXPECT_TRUE( read );
        // Each Describe gives an opcode a name and up to two parameter types, and a 0 type leaves
        // that slot unused. This is why nop takes no argument (nop( 5 ) gives error 219) and set
        // number takes two (set number( x ) gives error 220).
        Describe( VM_OP_RETURN, "return", 0, 0 );
        Describe( VM_OP_WAIT, "wait", VARIABLE_TYPE_WAIT_DURATION, 0 );
        Describe( VM_OP_NOP, "nop", 0, 0 );
        Describe( VM_OP_GO_TO_LABEL, "go to label", VARIABLE_TYPE_LABEL, 0 );
        Describe( VM_OP_ALLOW_ERRORS, "allow_errors", VARIABLE_TYPE_ERROR_CONTROL, 0 );
        Describe( OP_SET_NUMBER, "set number", VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_NUMBER );
        Describe( OP_SET_TEXT, "set text", VARIABLE_TYPE_TEXT, VARIABLE_TYPE_TEXT );
        Describe( OP_SET_FLOAT, "set float", VARIABLE_TYPE_FLOAT, VARIABLE_TYPE_FLOAT );
        Describe( OP_SHOW_CUSTOM, "show custom", VARIABLE_TYPE_CUSTOM, 0 );
        Describe( OP_SET_COLOUR, "set colour", TYPE_COLOUR, 0 );
        Describe( OP_SCALE_BY, "scale by", TYPE_SCALE, 0 );
        Describe( OP_NUDGE, "nudge", TYPE_SMALL, 0 );
        // Configure runs after all descriptions are set and before any custom type is appended.
        EXPECT_EQ( SUCCESS, InstructionSetConfigure( &s ) );
        VmType *t = nullptr;
        // Each append hands back the new type through t, and ids are given in append order:
        // colour, mask, small and scale take 7004 to 7007, which the check after the last append
        // confirms for scale.
        EXPECT_EQ( SUCCESS, InstructionSetAppendVmType( &s, &t ) );
        VmTypeSetEnum( t, "colour", "Colour" );
        VmTypeEnumAppendPseudoLiteral( t, "red", "Red" );
        VmTypeEnumAppendPseudoLiteral( t, "green", "Green" );
        VmTypeEnumAppendPseudoLiteral( t, "blue", "Blue" );
        EXPECT_EQ( SUCCESS, InstructionSetAppendVmType( &s, &t ) );
        VmTypeSetFlags( t, "mask", "Mask", "none", "None" );
        VmTypeFlagsAppendPseudoLiteral( t, "north", "North" );
        VmTypeFlagsAppendPseudoLiteral( t, "south", "South" );
        EXPECT_EQ( SUCCESS, InstructionSetAppendVmType( &s, &t ) );
        // small accepts -10 through -1 inclusive, so in the error rows 0 is out of range with
        // error 231, while -10 and -1 pass at the edges.
        VmTypeSetRangeInteger( t, "small", "Small", -10, -1, -5 );
        EXPECT_EQ( SUCCESS, InstructionSetAppendVmType( &s, &t ) );
        VmTypeSetRangeFloat( t, "scale", "Scale", 0.1f, 64.0f, 1.0f );
        EXPECT_EQ( TYPE_SCALE, t->type_id );
    }
    ~TestSet() { InstructionSetDestroy( &s ); }
    // Fills one description on the stack and hands it to the set; a failing set is reported but
    // does not stop the remaining descriptions.
    void Describe( int32_t opcode, const char *name, int32_t type0, int32_t type1 ) {
        instruction_description_t d = {};
        d.name = name;
        d.parameter_types[ 0 ] = type0;
        d.parameter_types[ 1 ] = type1;
        EXPECT_EQ( SUCCESS, InstructionSetSetOneDescription( &s, opcode, &d ) );
    }
};

// Built on first call and never deleted, so the one instruction set outlives every test and each
// Parser can keep pointing at it.
TestSet &Set() {
    static TestSet *set = new TestSet();
    return *set;
}

// Creates a parser configured against the shared instruction set and destroys it when the wrapper
// leaves scope, so each test gets a parser with an empty symbol table and empty byte code.
struct Parser {
    parser_t p;
    Parser() {
        parser_tCreate( &p );
        ParserConfigure( &p, nullptr, &Set().s, 0 );
    }
    ~Parser() { parser_tDestroy( &p ); }
};

// One text through the tokenizer and the analyzer, into a scratch parser.
struct Compiled {
    Parser scratch;
    MArray tokens;
    // Tokenizing must leave no message, since only the analyzer's errors are under test.
    // AnalyzeProgram returns SUCCESS even when it reports an error, so the error rows read their
    // message through Error rather than the return code. core and manifest are passed through so a
    // test can lend another parser's types or an icon list.
    Compiled( const std::string &text, const parser_t *core = nullptr, const Manifest *manifest = nullptr ) {
        TokenArrayCreate( &tokens );
        parser_t *p = &scratch.p;
        EXPECT_EQ( SUCCESS, SymbolTableParseText( p->instruction_set, &p->symbol_table, text.data(),
                                                  (int32_t)text.size(), &tokens, 0, &p->error_message ) );
        EXPECT_STREQ( "", MStringText( &p->error_message ) ) << text;
        EXPECT_EQ( SUCCESS, AnalyzeProgram( core, p, &tokens, manifest ) );
    }
    ~Compiled() { MArrayDestroy( &tokens ); }
    std::string Error() const { return MStringText( &scratch.p.error_message ); }
    // Copies the byte code as int32 words so a whole program can be compared with one expected
    // vector.
    std::vector<int32_t> Code() const {
        const MArray *code = &scratch.p.byte_code;
        return std::vector<int32_t>( (const int32_t *)code->elements, (const int32_t *)code->elements + code->nb_elements );
    }
    const symbol_t *Symbol( int32_t i ) const { return SymbolTableAt( &scratch.p.symbol_table, i ); }
    int32_t SymbolCount() const { return SymbolTableCount( &scratch.p.symbol_table ); }
    // The i-th entry of that name.
    const symbol_t *Named( const char *name, int32_t nth = 0 ) const {
        for ( int32_t i = 0; i < SymbolCount(); i++ ) {
            // nth-- runs only after a name match, so nth counts matches: 1 returns the second
            // entry with that name, such as the reference to a label after its definition.
            if ( MStringIsEqualChars( &Symbol( i )->name, name ) && nth-- == 0 ) {
                return Symbol( i );
            }
        }
        // On no match the test is marked failed, but the first entry is returned so callers that
        // dereference the result carry on and report further checks.
        ADD_FAILURE() << "no entry " << name;
        return Symbol( 0 );
    }
};

class AnalyzeTest : public ::testing::Test {
protected:
    // ParserStaticCreate runs only while the built-in type list is empty, so it happens once per
    // process however many tests run.
    void SetUp() override {
        TestCoreUp();
        if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
            ASSERT_EQ( SUCCESS, ParserStaticCreate() );
        }
    }
};

// --- Code words ----------------------------------------------------------------------

TEST_F( AnalyzeTest, ProgramsGiveTheirCodeWords ) {
    struct Row {
        // fault is printed with any failing check and names the wrong behaviour that check would
        // catch.
        const char *fault;
        std::string text;
        // Texts are a byte count followed by words from Pack, with a zero word added when the
        // count is a multiple of four: "abcd" takes 4, Pack, 0, while "abc" fits its NUL in one
        // word. Custom values are the type, 8, then two words. An enumerated ordinal goes in the
        // first word and a flag in the second, so green gives 2, 0 and south gives 0, 2.
        std::vector<int32_t> code;
    };
    // S | n is an operand in stack slot n, and -1 is a word left for the linker. A script opens
    // with 3 and its count of locals plus temporaries, and closes with 12, which an explicit final
    // return supplies instead of adding a second. Parameters take slots from 2, then locals, then
    // temporaries. A local or literal argument is created by 4 for number, 5 for float, 6 for text
    // or 7 for custom, followed by its slot and value; range types use their base type's create.
    const std::vector<Row> rows = {
        { "an empty text emits code", "", {} },
        { "an empty body lacks its prologue or return", "script a() { }", { 3, 0, 12 } },
        { "a final return is doubled", "script a() { return; }", { 3, 0, 12 } },
        { "a return followed by more is not closed", "script a() { return; ; }", { 3, 0, 12, 12 } },
        { "an empty directive emits code", "script a() { ; ; }", { 3, 0, 12 } },
        { "a float global is not its bits", "global x : float = 1.0;", { Bits( 1.0f ) } },
        { "a negative number is not negated", "global n : number = -5;", { -5 } },
        { "a negative float does not flip its sign bit", "global f : float = -2.5;", { Bits( -2.5f ) } },
        { "a text of four bytes lacks its NUL word", "global t : text = \"abcd\";", { 4, Pack( "abcd" ), 0 } },
        { "a text of three bytes is padded wrongly", "global t : text = \"abc\";", { 3, Pack( "abc" ) } },
        { "an empty text lacks its NUL word", "global t : text = \"\";", { 0, 0 } },
        { "an enumerated value is not type, length, high, low", "global c : colour = green;", { TYPE_COLOUR, 8, 2, 0 } },
        { "a flags value is not in the low word", "global m : mask = south;", { TYPE_MASK, 8, 0, 2 } },
        { "a multi-word type or value is not found", "global e : error control = until check;",
          { VARIABLE_TYPE_ERROR_CONTROL, 8, 2, 0 } },
        { "an integer range value is not a plain number", "global s : small = -5;", { -5 } },
        { "a float range value is not a plain float", "global s : scale = 0.5;", { Bits( 0.5f ) } },
        { "a range's named value is not its number", "global s : small = none;", { 0 } },
        { "locals are not created by their storage type",
          "script a() { n : number = 7; f : float = -1.5; t : text = \"hi\"; c : colour = blue; r : small = -2; }",
          { 3, 5, 4, S | 2, 7, 5, S | 3, Bits( -1.5f ), 6, S | 4, 2, Pack( "hi" ), 7, S | 5, TYPE_COLOUR, 8, 3, 0, 4,
            S | 6, -2, 12 } },
        { "locals do not follow the parameters", "script a( p : number, q : text ) { n : number = 1; }",
          { 3, 1, 4, S | 4, 1, 12 } },
        { "a literal argument makes no hidden temporary", "script a() { set number( x, 5 ); }",
          { 3, 1, 4, S | 2, 5, OP_SET_NUMBER, -1, S | 2, 12 } },
        { "temporaries are not numbered after the locals",
          "script a() { n : number = 1; set text( t, \"x\" ); }",
          { 3, 2, 4, S | 2, 1, 6, S | 3, 1, Pack( "x" ), OP_SET_TEXT, -1, S | 3, 12 } },
        { "a negative float argument keeps its sign", "script a() { set float( f, -0.5 ); }",
          { 3, 1, 5, S | 2, Bits( -0.5f ), OP_SET_FLOAT, -1, S | 2, 12 } },
        { "a named argument is not a custom temporary", "script a() { set colour( red ); }",
          { 3, 1, 7, S | 2, TYPE_COLOUR, 8, 1, 0, OP_SET_COLOUR, S | 2, 12 } },
        { "a range argument is not a plain number", "script a() { nudge( -5 ); scale by( 2.0 ); }",
          { 3, 2, 4, S | 2, -5, OP_NUDGE, S | 2, 5, S | 3, Bits( 2.0f ), OP_SCALE_BY, S | 3, 12 } },
        { "a script call is not laid out as _exec target count operands",
          "script a() { b( x, 5, \"s\", green ); }",
          { 3, 3, 4, S | 2, 5, 6, S | 3, 1, Pack( "s" ), 7, S | 4, TYPE_COLOUR, 8, 2, 0, 2, -1, 4, -1, S | 2, S | 3,
            S | 4, 12 } },
        { "a script called by name alone is not a call", "script a() { b; }", { 3, 0, 2, -1, 0, 12 } },
        { "a label emits a word", "script a() { top > nop; go to label( top ); }", { 3, 0, 16, 18, -1, 12 } },
        { "a minus sign before a name changes the operand", "script a() { set number( x, -y ); }",
          { 3, 0, OP_SET_NUMBER, -1, -1, 12 } },
        { "empty parentheses are refused", "script a() { nop(); return(); }", { 3, 0, 16, 12, 12 } },
        { "a second script does not start after the first", "script a() { } script b() { }", { 3, 0, 12, 3, 0, 12 } },
        { "a global between scripts is misplaced", "script a() { } global n : number = 9; script b() { }",
          { 3, 0, 12, 9, 3, 0, 12 } },
    };
    // A call to a script is 2, target, argument count, then one operand per argument. b( x, 5,
    // "s", green ) emits 2, -1, 4, -1, S | 2, S | 3, S | 4 after creating three temporaries, and b
    // alone emits 2, -1, 0. Each row gets a fresh scratch parser, so addresses and slots restart
    // at 0.
    for ( const Row &r : rows ) {
        Compiled c( r.text );
        EXPECT_EQ( "", c.Error() ) << r.fault;
        EXPECT_EQ( r.code, c.Code() ) << r.fault;
    }
}

// Every name leaves the analyzer classified: the merge treats a plain
// identifier as a broken invariant.
void ExpectNoIdentifierLeft( const Compiled &c, const char *text ) {
    // Checks every entry, including type names and pseudo-literals, and reports any unclassified
    // one with its index and name.
    for ( int32_t i = 0; i < c.SymbolCount(); i++ ) {
        EXPECT_NE( SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER, c.Symbol( i )->supertype )
            << text << ": entry " << i << " " << MStringText( &c.Symbol( i )->name );
    }
}

TEST_F( AnalyzeTest, ScriptsGlobalsAndParametersAreMarkedAsDefinitions ) {
    const char *text = "global g : number = 3; global h : small = -1;\n"
                       "script run( p : number, q : colour ) { n : scale = 1.5; top > }";
    Compiled c( text );
    ASSERT_EQ( "", c.Error() );
    ExpectNoIdentifierLeft( c, text );
    struct Row {
        const char *name;
        int32_t symbol_type;
        int32_t variable_type;
        int32_t resolving_value;
        int32_t size;
        const char *scope;
        int32_t scope_ip;
        int32_t ip_init_value;
    };
    // g's value is word 0 and h's is word 1, so run starts at 2. Its code, 3, 1, 5, S | 4, Bits(
    // 1.5f ), 12, is six words, which is its size, and the label top resolves to 7, where the
    // closing 12 lies. Parameters p and q take slots 2 and 3 and the local n takes 4. Each of them
    // has run's start address, 2, as scope_ip, while the globals keep their value address in
    // ip_init_value.
    const Row rows[] = {
        { "g", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_NUMBER, 0, 1, "global", -1, 0 },
        // A range global is stored as its base type, like a local.
        { "h", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_NUMBER, 1, 1, "global", -1, 1 },
        { "run", SYMBOL_TYPE_FUNCTION, -1, 2, 6, "global", -1, SYMBOL_NO_INIT_VALUE },
        { "p", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_NUMBER, S | 2, -1, "run", 2, SYMBOL_NO_INIT_VALUE },
        { "q", SYMBOL_TYPE_VARIABLE, TYPE_COLOUR, S | 3, -1, "run", 2, SYMBOL_NO_INIT_VALUE },
        { "n", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_FLOAT, S | 4, -1, "run", 2, SYMBOL_NO_INIT_VALUE },
        { "top", SYMBOL_TYPE_LABEL, -1, 7, -1, "run", 2, SYMBOL_NO_INIT_VALUE },
    };
    for ( const Row &r : rows ) {
        const symbol_t *s = c.Named( r.name );
        EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_DEFINITION, s->supertype ) << r.name;
        EXPECT_EQ( r.symbol_type, s->symbol_type ) << r.name;
        EXPECT_EQ( r.variable_type, s->variable_type ) << r.name;
        EXPECT_EQ( r.resolving_value, s->resolving_value ) << r.name;
        EXPECT_EQ( r.size, s->size ) << r.name;
        EXPECT_STREQ( r.scope, MStringText( &s->scope ) ) << r.name;
        EXPECT_EQ( r.scope_ip, s->scope_ip ) << r.name;
        EXPECT_EQ( r.ip_init_value, s->ip_init_value ) << r.name;
        EXPECT_EQ( -1, s->ip_to_fill ) << r.name;
    }
    // Counts the two globals g and h.
    EXPECT_EQ( 2, c.scratch.p.global_var_qty );
    const symbol_t *run = c.Named( "run" );
    // Declared parameter types fill the first slots in order, and the slots past the last
    // parameter stay 0.
    EXPECT_EQ( VARIABLE_TYPE_NUMBER, run->param_types[ 0 ] );
    EXPECT_EQ( TYPE_COLOUR, run->param_types[ 1 ] );
    for ( int32_t k = 2; k < SYMBOL_PARAM_TYPES_QTY; k++ ) {
        EXPECT_EQ( 0, run->param_types[ k ] ) << k;
    }
    // Type names are resolved at once, each with its type's id.
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_RESOLVED, c.Named( "number" )->supertype );
    EXPECT_EQ( SYMBOL_TYPE_TYPE, c.Named( "number" )->symbol_type );
    EXPECT_EQ( TYPE_SMALL, c.Named( "small" )->variable_type );
    EXPECT_EQ( TYPE_SCALE, c.Named( "scale" )->variable_type );
    // After a merge the parameters immediately follow their script.
    Parser target;
    ASSERT_EQ( SUCCESS, ParserMerge( &target.p, &c.scratch.p ) );
    const symbol_t *merged = SymbolTableFindFunctionSymbol( &target.p.symbol_table, MSTRING_LITERAL( "run" ) );
    ASSERT_NE( nullptr, merged );
    const int32_t index = SymbolTableIndexOf( &target.p.symbol_table, merged );
    EXPECT_STREQ( "p", MStringText( &SymbolTableAt( &target.p.symbol_table, index + 1 )->name ) );
    EXPECT_STREQ( "q", MStringText( &SymbolTableAt( &target.p.symbol_table, index + 2 )->name ) );
}

TEST_F( AnalyzeTest, CallsLeaveReferencesForTheLinker ) {
    const char *text = "script a( p : number ) { b( x, 5, green, -y ); top > go to label( top ); set number( p, z ); }";
    Compiled c( text );
    ASSERT_EQ( "", c.Error() );
    ExpectNoIdentifierLeft( c, text );
    // _alloc 2, two temporaries (7 words), _exec at 11: target 12, count 13,
    // operands 14 .. 17; go to label at 18 with its operand at 19; set
    // number at 20 with operands 21 and 22.
    const std::vector<int32_t> code = c.Code();
    // The 24 words end with the closing 12 at index 23, one past set number's last operand at 22.
    ASSERT_EQ( 24u, code.size() );
    struct Row {
        const char *name;
        int32_t symbol_type;
        int32_t variable_type;
        int32_t ip_to_fill;
    };
    // x and y are script-call arguments, so their type is unknown. z fills set number's second
    // parameter and takes that parameter's number type. Each is an unresolved reference in scope a
    // whose word still holds -1.
    const Row rows[] = {
        { "b", SYMBOL_TYPE_FUNCTION, -1, 12 },
        { "x", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_UNKNOWN, 14 },
        { "y", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_UNKNOWN, 17 },
        { "z", SYMBOL_TYPE_VARIABLE, VARIABLE_TYPE_NUMBER, 22 },
    };
    for ( const Row &r : rows ) {
        const symbol_t *s = c.Named( r.name );
        EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED, s->supertype ) << r.name;
        EXPECT_EQ( r.symbol_type, s->symbol_type ) << r.name;
        EXPECT_EQ( r.variable_type, s->variable_type ) << r.name;
        EXPECT_EQ( r.ip_to_fill, s->ip_to_fill ) << r.name;
        // The word each reference points at must still hold -1, the value the linker replaces.
        EXPECT_EQ( -1, code[ r.ip_to_fill ] ) << r.name;
        EXPECT_STREQ( "a", MStringText( &s->scope ) ) << r.name;
        EXPECT_EQ( 0, s->scope_ip ) << r.name;
        EXPECT_EQ( -1, s->resolving_value ) << r.name;
    }
    const symbol_t *b = c.Named( "b" );
    // b's parameter types are read from its call: a name gives unknown, the temporary for 5 gives
    // number, and green gives its colour type. -y is still a name, so its minus sign does not make
    // it a number.
    const int32_t expected_types[ 4 ] = { VARIABLE_TYPE_UNKNOWN, VARIABLE_TYPE_NUMBER, TYPE_COLOUR,
                                          VARIABLE_TYPE_UNKNOWN };
    for ( int32_t k = 0; k < 4; k++ ) {
        EXPECT_EQ( expected_types[ k ], b->param_types[ k ] ) << k;
    }
    // nth 1 skips the label's definition, which precedes it in the table, and picks the reference
    // inside go to label, whose operand sits at 19.
    const symbol_t *label_reference = c.Named( "top", 1 );
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED, label_reference->supertype );
    EXPECT_EQ( SYMBOL_TYPE_LABEL, label_reference->symbol_type );
    EXPECT_EQ( -1, label_reference->variable_type );
    EXPECT_EQ( 19, label_reference->ip_to_fill );
    // A pseudo-literal is resolved on the spot with its own type, unlike names, which wait for the
    // linker.
    const symbol_t *green = c.Named( "green" );
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_RESOLVED, green->supertype );
    EXPECT_EQ( SYMBOL_TYPE_PSEUDO_LITERAL, green->symbol_type );
    EXPECT_EQ( TYPE_COLOUR, green->variable_type );
    // The parameter reference p is a plain variable reference too.
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED, c.Named( "p", 1 )->supertype );
    // The p inside set number is a second entry for that name; it is unresolved and its operand is
    // at 21, right after the opcode at 20.
    EXPECT_EQ( 21, c.Named( "p", 1 )->ip_to_fill );
}

TEST_F( AnalyzeTest, AttributesGiveTheIconAndDescription ) {
    const std::string list = TestTempDir() + "/manifest.txt";
    // Writes a two-line icon list that ManifestCreate reads; the first row expects its second line
    // to come back as id 1.
    FILE *file = fopen( list.c_str(), "wb" );
    ASSERT_NE( nullptr, file );
    fputs( "other.png\nicons\\spell.png\n", file );
    fclose( file );
    Manifest manifest;
    ManifestInit( &manifest );
    MString path;
    MStringInit( &path );
    MStringCopyChars( &path, list.c_str() );
    ASSERT_EQ( SUCCESS, ManifestCreate( &manifest, &path ) );

    struct Row {
        const char *fault;
        const char *text;
        const Manifest *manifest;
        const char *icon;
        const char *description;
        int32_t resource_id;
    };
    // In C++, "icons\\\\spell.png" is the Sigilcode string icons\\spell.png, which reaches the
    // symbol with one backslash. In these rows, only a found icon gets a real id and an unknown
    // name gets RESOURCE_ID_INVALID. An empty name, a null manifest or a missing attribute list
    // all leave -1.
    const Row rows[] = {
        { "the icon is not looked up", "script a() ( \"icons\\\\spell.png\", \"Burns.\" ) { }", &manifest,
          "icons\\spell.png", "Burns.", 1 },
        { "an unknown icon gets an id", "script a() ( \"missing.png\", \"\" ) { }", &manifest, "missing.png", "",
          RESOURCE_ID_INVALID },
        { "an empty icon is looked up", "script a() ( \"\", \"Help\" ) { }", &manifest, "", "Help", -1 },
        { "no manifest crashes", "script a() ( \"other.png\", \"x\" ) { }", nullptr, "other.png", "x", -1 },
        { "a script without attributes gets some", "script a() { }", &manifest, "", "", -1 },
    };
    for ( const Row &r : rows ) {
        Compiled c( r.text, nullptr, r.manifest );
        ASSERT_EQ( "", c.Error() ) << r.fault;
        const symbol_t *a = c.Named( "a" );
        EXPECT_STREQ( r.icon, MStringText( &a->icon_filename ) ) << r.fault;
        EXPECT_STREQ( r.description, MStringText( &a->description ) ) << r.fault;
        EXPECT_EQ( r.resource_id, a->icon_resource_id ) << r.fault;
        // Attributes emit no words: every row still yields just 3, 0, 12.
        EXPECT_EQ( std::vector<int32_t>( { 3, 0, 12 } ), c.Code() ) << r.fault;
    }
    // The path and manifest were created outside the loop and are released after all rows.
    MStringDestroy( &path );
    ManifestDestroy( &manifest );
}

TEST_F( AnalyzeTest, TheCoreParsersOwnTypesAreKnown ) {
    Parser core;
    // A custom type appended to the core parser's own_vm_types with id
    // VARIABLE_TYPE_CUSTOM_PARSER_FIRST. Passing that parser as core makes mood known to the
    // analysis, and sad, its second value, is emitted with ordinal 2.
    ASSERT_EQ( SUCCESS, MArrayAppendEmpty( &core.p.own_vm_types ) );
    VmType *mood = &MARRAY_AT( &core.p.own_vm_types, VmType, 0 );
    ASSERT_EQ( SUCCESS, VmTypeSetEnum( mood, "mood", "Mood" ) );
    mood->type_id = VARIABLE_TYPE_CUSTOM_PARSER_FIRST;
    VmTypeEnumAppendPseudoLiteral( mood, "happy", "Happy" );
    VmTypeEnumAppendPseudoLiteral( mood, "sad", "Sad" );
    Compiled with_core( "global m : mood = sad;", &core.p );
    EXPECT_EQ( "", with_core.Error() );
    EXPECT_EQ( std::vector<int32_t>( { VARIABLE_TYPE_CUSTOM_PARSER_FIRST, 8, 2, 0 } ), with_core.Code() );
    Compiled without( "global m : mood = sad;" );
    EXPECT_EQ( "Line 1 : Analyzer error 227: unknown type name", without.Error() );
}

// --- Errors ----------------------------------------------------------------------------

TEST_F( AnalyzeTest, EveryAnalyzerErrorHasItsNumberTextAndLine ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string message;
    };
    // Each message has the form "Line N : Analyzer error NNN: text", except 308, which lacks the
    // words Analyzer error. Several rows fix which error wins when more than one could apply. A
    // comma after four parameters gives 202, not 204. nop "x" gives 210, as a name followed by
    // anything other than a semicolon does. A lone minus before the closing parenthesis gives 221,
    // and wait( 1 ) gives 230.
    const std::vector<Row> rows = {
        { "a stray name at the top is accepted", "x;", "Line 1 : Analyzer error 201: script or global variable expected" },
        { "the reserved word object is accepted", "object", "Line 1 : Analyzer error 201: script or global variable expected" },
        { "a fifth parameter is accepted", "script a( a:number, b:number, c:number, d:number, e:number ) { }",
          "Line 1 : Analyzer error 202: too many function parameters in declaration" },
        { "a comma after the fourth parameter is accepted", "script a( a:number, b:number, c:number, d:number, ) { }",
          "Line 1 : Analyzer error 202: too many function parameters in declaration" },
        { "a number as a type is accepted", "global x : 5 = 5;", "Line 1 : Analyzer error 203: variable type expected" },
        { "a parameter without a type is accepted", "script a( x : ) { }", "Line 1 : Analyzer error 203: variable type expected" },
        { "a number as a name is accepted", "global 5 : number = 5;", "Line 1 : Analyzer error 204: variable name expected" },
        { "a trailing comma in the parameters is accepted", "script a( x : number, ) { }",
          "Line 1 : Analyzer error 204: variable name expected" },
        { "a colon in place of = is accepted", "global x : number : 5;", "Line 1 : Analyzer error 205: equal sign expected" },
        { "a float for a number is accepted", "global x : number = 1.5;", "Line 1 : Analyzer error 206: int expected" },
        { "a dot for a number is accepted", "script a() { set number( x, . ); }", "Line 1 : Analyzer error 206: int expected" },
        { "an integer for a float is accepted", "global x : float = 1;", "Line 1 : Analyzer error 207: float expected" },
        { "a number for a text is accepted", "global x : text = 5;", "Line 1 : Analyzer error 208: string expected" },
        { "a name as an icon is accepted", "script a() ( icon, \"d\" ) { }", "Line 1 : Analyzer error 208: string expected" },
        { "a number as a script name is accepted", "script 5() { }", "Line 1 : Analyzer error 209: script name expected" },
        { "a script without parentheses is accepted", "script a { }", "Line 1 : Analyzer error 210: left parenthesis expected" },
        { "an instruction with parameters called alone is accepted", "script a() { set number; }",
          "Line 1 : Analyzer error 210: left parenthesis expected" },
        { "arguments after a name are accepted", "script a() { nop \"x\"; }", "Line 1 : Analyzer error 210: left parenthesis expected" },
        { "an open attribute list is accepted", "script a() ( \"i\", \"d\" { }",
          "Line 1 : Analyzer error 211: right parenthesis expected" },
        { "an open argument list is accepted", "script a() { set number( x, 5; }",
          "Line 1 : Analyzer error 211: right parenthesis expected" },
        { "a lone parenthesis is accepted", "script a() { b(; }", "Line 1 : Analyzer error 211: right parenthesis expected" },
        { "a body without an accolade is accepted", "script a() x", "Line 1 : Analyzer error 212: left accolade expected" },
        { "an unfinished directive is accepted", "script a() { nop }", "Line 1 : Analyzer error 213: unexpected end of script" },
        { "a text ending in a body is accepted", "script a() {", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a global without a semicolon is accepted", "global x : number = 5", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a text ending after script is accepted", "script", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a text ending after the name is accepted", "script a", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a text ending in the parameters is accepted", "script a( x : number", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a text ending after the parameters is accepted", "script a()", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "a text ending in the attributes is accepted", "script a() ( \"i\"", "Line 1 : Analyzer error 214: unexpected end of file" },
        { "two tokens before > are accepted", "script a() { x( > }", "Line 1 : Analyzer error 215: unexpected greater than sign" },
        { "a lone > is accepted", "script a() { > }", "Line 1 : Analyzer error 215: unexpected greater than sign" },
        { "a number as a label is accepted", "script a() { 5 > }",
          "Line 1 : Analyzer error 216: greater than sign must follow a label name" },
        { "a number as a directive is accepted", "script a() { 5; }",
          "Line 1 : Analyzer error 217: command directive or variable expected" },
        { "a keyword as a directive is accepted", "script a() { global x : number = 1; }",
          "Line 1 : Analyzer error 217: command directive or variable expected" },
        { "a missing comma between arguments is accepted", "script a() { set text( x \"s\" ); }",
          "Line 1 : Analyzer error 218: comma expected" },
        { "a missing comma between parameters is accepted", "script a( x : number ; ) { }",
          "Line 1 : Analyzer error 218: comma expected" },
        { "a missing comma in the attributes is accepted", "script a() ( \"i\" \"d\" ) { }",
          "Line 1 : Analyzer error 218: comma expected" },
        { "an extra instruction argument is accepted", "script a() { nop( 5 ); }",
          "Line 1 : Analyzer error 219: too many instruction parameters" },
        { "a trailing comma after the last argument is accepted", "script a() { set number( x, y, ); }",
          "Line 1 : Analyzer error 219: too many instruction parameters" },
        { "a missing instruction argument is accepted", "script a() { set number( x ); }",
          "Line 1 : Analyzer error 220: not enough instruction parameters" },
        { "empty parentheses for parameters are accepted", "script a() { set number(); }",
          "Line 1 : Analyzer error 220: not enough instruction parameters" },
        { "a minus sign as the last argument is accepted", "script a() { set number( x, - ); }",
          "Line 1 : Analyzer error 221: number expected" },
        { "a short declaration is accepted", "global x : number;", "Line 1 : Analyzer error 222: syntax error in variable declaration" },
        { "six tokens without a minus are accepted", "global x : number = 5 \"a\";",
          "Line 1 : Analyzer error 222: syntax error in variable declaration" },
        { "a local of four tokens is accepted", "script a() { x : number = ; }",
          "Line 1 : Analyzer error 222: syntax error in variable declaration" },
        { "a dot as a script argument is accepted", "script a() { b( . ); }", "Line 1 : Analyzer error 223: init value expected" },
        { "a trailing comma in a script call is accepted", "script a() { b( x, ); }", "Line 1 : Analyzer error 223: init value expected" },
        { "= in place of the colon is accepted", "global x = number = 5;", "Line 1 : Analyzer error 225: colon expected" },
        { "a parameter without its colon is accepted", "script a( x ) { }", "Line 1 : Analyzer error 225: colon expected" },
        { "an unknown value name is accepted", "global c : colour = purple;", "Line 1 : Analyzer error 226: unknown pseudo-literal" },
        { "an unknown type is accepted", "global x : wood = 5;", "Line 1 : Analyzer error 227: unknown type name" },
        { "label as a declared type is accepted", "global x : label = 5;", "Line 1 : Analyzer error 227: unknown type name" },
        { "an unknown parameter type is accepted", "script a( x : wood ) { }", "Line 1 : Analyzer error 227: unknown type name" },
        { "a negative text is accepted", "global t : text = -\"a\";", "Line 1 : Analyzer error 228: invalid minus sign before string" },
        { "a negative text argument to a script is accepted", "script a() { b( -\"a\" ); }",
          "Line 1 : Analyzer error 228: invalid minus sign before string" },
        { "a literal for a label is accepted", "script a() { go to label( 5 ); }", "Line 1 : Analyzer error 229: label expected" },
        { "a number for an enumerated type is accepted", "global c : colour = 5;", "Line 1 : Analyzer error 230: pseudo-literal expected" },
        { "an integer for a float range is accepted", "script a() { wait( 1 ); }", "Line 1 : Analyzer error 230: pseudo-literal expected" },
        { "an integer out of its range is accepted", "global s : small = 5;",
          "Line 1 : Analyzer error 231: integer literal out of allowed range" },
        { "an integer argument out of its range is accepted", "script a() { nudge( 0 ); }",
          "Line 1 : Analyzer error 231: integer literal out of allowed range" },
        { "a float out of its range is accepted", "global s : scale = -1.0;",
          "Line 1 : Analyzer error 232: float literal out of allowed range" },
        { "a float above its range is accepted", "script a() { scale by( 64.5 ); }",
          "Line 1 : Analyzer error 232: float literal out of allowed range" },
        { "a negative named value is accepted", "global c : colour = -green;",
          "Line 1 : Analyzer error 233: invalid minus sign before a pseudo-literal" },
        { "a negative named value to a script is accepted", "script a() { b( -green ); }",
          "Line 1 : Analyzer error 233: invalid minus sign before a pseudo-literal" },
        { "a fifth script argument is accepted", "script a() { b( 1, 2, 3, 4, 5 ); }",
          "Line 1 : Analyzer error 234: too many script parameters" },
        { "a literal for any custom value is accepted", "script a() { show custom( 5 ); }",
          "Line 1 : Analyzer error 235: custom literal not allowed" },
        { "a named value for any custom value is accepted", "script a() { show custom( red ); }",
          "Line 1 : Analyzer error 235: custom literal not allowed" },
        { "a label named end is accepted", "script a() { end > }", "Line 1 : 308: invalid use of 'end' label" },
        { "a script named end is accepted", "script end() { }", "Line 1 : 308: invalid use of 'end' label" },
        { "a global named end is accepted", "global end : number = 1;", "Line 1 : 308: invalid use of 'end' label" },
    };
    // Each text gets its own scratch parser, so one row's message cannot leak into the next.
    for ( const Row &r : rows ) {
        Compiled c( r.text );
        EXPECT_EQ( r.message, c.Error() ) << r.fault;
    }
}

TEST_F( AnalyzeTest, LiteralsOnTheEdgeOfTheirRangesPass ) {
    // Both ends of each range are accepted: -10 and -1 for small, 0.1 and 64.0 for scale. The
    // error rows put 0, -1.0 and 64.5 just outside.
    const char *texts[] = {
        "global s : small = -10;",
        "global s : small = -1;",
        "global s : scale = 64.0;",
        "global s : scale = 0.1;",
        "script a() { nudge( -10 ); scale by( 0.1 ); }",
        // The type of a named value is not compared with the expected one.
        "global c : colour = yes;",
        "script a() { set colour( always ); }",
    };
    for ( const char *text : texts ) {
        Compiled c( text );
        EXPECT_EQ( "", c.Error() ) << text;
    }
}

TEST_F( AnalyzeTest, MessagesCarryTheLineWhereTheConstructStarts ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string message;
    };
    const std::vector<Row> rows = {
        { "a global on line 2 is reported elsewhere", "global a : number = 1;\nglobal b : number = 1.5;",
          "Line 2 : Analyzer error 206: int expected" },
        { "a global's message is not at its keyword", "global b :\nnumber =\n1.5;",
          "Line 1 : Analyzer error 206: int expected" },
        { "a directive's message is not at its first token", "script a()\n{\n  x :\n number = 1.5;\n}",
          "Line 3 : Analyzer error 206: int expected" },
        { "a call's message is not at its first token", "script a() {\n nop;\n set number(\n x,\n 1.5 );\n}",
          "Line 3 : Analyzer error 206: int expected" },
        { "the end of the text is not on the last token's line", "script a() {\n nop;\n\n",
          "Line 2 : Analyzer error 214: unexpected end of file" },
        { "a parameter's message is not at its token", "script a(\n x : number,\n y : wood ) { }",
          "Line 3 : Analyzer error 227: unknown type name" },
        { "a stray token is not at its own line", "script a() { }\n\n5",
          "Line 3 : Analyzer error 201: script or global variable expected" },
        { "an end label is not at its line", "script a() {\n nop;\n end >\n}", "Line 3 : 308: invalid use of 'end' label" },
        { "an unfinished directive is not at its first token", "script a() {\n nop;\n x ( 1\n}",
          "Line 3 : Analyzer error 213: unexpected end of script" },
    };
    for ( const Row &r : rows ) {
        Compiled c( r.text );
        EXPECT_EQ( r.message, c.Error() ) << r.fault;
    }
}

TEST_F( AnalyzeTest, TheAnalysisStopsAtTheFirstMessage ) {
    // Script b stops the analysis at nop(1), so c's name is never classified and stays a plain
    // identifier, while a was already defined.
    Compiled c( "script a() { nop; } script b() { nop(1); } script c() { x; }" );
    EXPECT_EQ( "Line 1 : Analyzer error 219: too many instruction parameters", c.Error() );
    // The first script's code is there, the third never started.
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_DEFINITION, c.Named( "a" )->supertype );
    EXPECT_EQ( SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER, c.Named( "c" )->supertype );
}

TEST_F( AnalyzeTest, APreviousMessageIsClearedFirst ) {
    Compiled c( "script a() { }" );
    // Leaves a stale message and empties the code, so a second AnalyzeProgram over the same tokens
    // starts as the first did; since the text has no error, the message must be gone afterwards.
    MStringCopyChars( &c.scratch.p.error_message, "old" );
    MArrayEmpty( &c.scratch.p.byte_code );
    ASSERT_EQ( SUCCESS, AnalyzeProgram( nullptr, &c.scratch.p, &c.tokens, nullptr ) );
    EXPECT_EQ( "", c.Error() );
}

// --- Into a parser and through the linker --------------------------------------------------

TEST_F( AnalyzeTest, AnalyzedTextMergesAndLinks ) {
    const char *text = "global count : number = 0;\n"
                       "script add( n : number ) { set number( count, n ); }\n"
                       "script main() { v : number = 4; add( v ); add( 7 ); top > go to label( top ); }";
    Compiled c( text );
    ASSERT_EQ( "", c.Error() );
    Parser target;
    ASSERT_EQ( SUCCESS, ParserMerge( &target.p, &c.scratch.p ) );
    MString error;
    MStringInit( &error );
    // Link fills the words the analyzer left as -1 in the merged parser and must leave its own
    // message empty.
    ASSERT_EQ( SUCCESS, Link( &target.p, nullptr, "test", &error ) );
    EXPECT_STREQ( "", MStringText( &error ) );
    MStringDestroy( &error );
    // add starts at 2 (after the filler word and the global's value); its
    // call in main is resolved to that address.
    const symbol_t *add = SymbolTableFindFunctionSymbol( &target.p.symbol_table, MSTRING_LITERAL( "add" ) );
    const symbol_t *main_script = SymbolTableFindFunctionSymbol( &target.p.symbol_table, MSTRING_LITERAL( "main" ) );
    ASSERT_NE( nullptr, add );
    ASSERT_NE( nullptr, main_script );
    EXPECT_EQ( 2, add->resolving_value );
    const int32_t *code = (const int32_t *)target.p.byte_code.elements;
    // m is main's start: _alloc and its count take m and m + 1, and v's create (4, S | 2, 4) takes
    // m + 2 to m + 4. The first _exec is therefore at m + 5, followed by its target, its argument
    // count of 1, and v's slot.
    const int32_t m = main_script->resolving_value;
    EXPECT_EQ( VM_OP_ALLOC, code[ m ] );
    EXPECT_EQ( 2, code[ m + 1 ] );                    // v and the temporary for 7
    EXPECT_EQ( VM_OP_EXEC, code[ m + 5 ] );
    EXPECT_EQ( 2, code[ m + 6 ] );                    // linked to add
    EXPECT_EQ( 1, code[ m + 7 ] );
    EXPECT_EQ( S | 2, code[ m + 8 ] );                // v
    EXPECT_EQ( 1, target.p.var_manager.list.nb_elements );  // the global's variable
}

// --- One line alone --------------------------------------------------------------------------

struct Line {
    Parser line;
    MArray tokens;
    // Two zero words are appended before AnalyzeDirective, and the second ends up holding the
    // line's count of locals and temporaries, as the expected code 0, 1 and 0, 0 shows; no closing
    // return is appended. The directive spans tokens 0 to the last and is analyzed under the
    // script name ANALYZE_SINGLE_LINE_SCRIPT_NAME.
    explicit Line( const std::string &text ) {
        TokenArrayCreate( &tokens );
        parser_t *p = &line.p;
        EXPECT_EQ( SUCCESS, SymbolTableParseText( p->instruction_set, &p->symbol_table, text.data(),
                                                  (int32_t)text.size(), &tokens, 0, &p->error_message ) );
        EXPECT_STREQ( "", MStringText( &p->error_message ) );
        MArrayAppendInt32( &p->byte_code, 0 );
        MArrayAppendInt32( &p->byte_code, 0 );
        EXPECT_EQ( SUCCESS, AnalyzeDirective( nullptr, p, &tokens, 0, tokens.nb_elements - 1,
                                              MSTRING_LITERAL( ANALYZE_SINGLE_LINE_SCRIPT_NAME ), 0, 0 ) );
    }
    ~Line() { MArrayDestroy( &tokens ); }
    std::string Error() const { return MStringText( &line.p.error_message ); }
    std::vector<int32_t> Code() const {
        const MArray *code = &line.p.byte_code;
        return std::vector<int32_t>( (const int32_t *)code->elements, (const int32_t *)code->elements + code->nb_elements );
    }
};

TEST_F( AnalyzeTest, OneLineCompilesAloneWithoutALinePrefix ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string message;
        std::vector<int32_t> code;
    };
    // Messages on this path carry no "Line N : " prefix. Only one directive fits on a line, so a
    // second nop, or a call after a label, stops with 210, and a missing semicolon reads as the
    // end of the file. Code is compared only when no message is expected.
    const std::vector<Row> rows = {
        { "a call line is not compiled", "set number( x, 5 );", "", { 0, 1, 4, S | 2, 5, OP_SET_NUMBER, -1, S | 2 } },
        { "a declaration line is not compiled", "n : number = -3;", "", { 0, 1, 4, S | 2, -3 } },
        { "a label line emits code", "top >", "", { 0, 0 } },
        { "a message gets a line prefix", "n : number = 1.5;", "Analyzer error 206: int expected", {} },
        { "a line without its semicolon is accepted", "set number( x, 5 )", "Analyzer error 214: unexpected end of file", {} },
        { "an empty line is accepted", ";", "Analyzer error 217: command directive or variable expected", {} },
        { "two directives on a line are accepted", "nop; nop;", "Analyzer error 210: left parenthesis expected", {} },
        { "a label and a call on a line are accepted", "top > nop;", "Analyzer error 210: left parenthesis expected", {} },
        { "a label named end is accepted", "end >", "308: invalid use of 'end' label", {} },
    };
    for ( const Row &r : rows ) {
        Line line( r.text );
        EXPECT_EQ( r.message, line.Error() ) << r.fault;
        if ( r.message.empty() ) {
            EXPECT_EQ( r.code, line.Code() ) << r.fault;
        }
    }
}

TEST_F( AnalyzeTest, AnEmptyLineIsRefusedNotFatal ) {
    Parser line;
    MArray tokens;
    TokenArrayCreate( &tokens );
    MArrayAppendInt32( &line.p.byte_code, 0 );
    MArrayAppendInt32( &line.p.byte_code, 0 );
    // An empty token range, with a last index of -1, is reported as 214 through the message, while
    // AnalyzeDirective still returns SUCCESS.
    ASSERT_EQ( SUCCESS, AnalyzeDirective( nullptr, &line.p, &tokens, 0, -1, MSTRING_LITERAL( "x" ), 0, 0 ) );
    EXPECT_STREQ( "Analyzer error 214: unexpected end of file", MStringText( &line.p.error_message ) );
    MArrayDestroy( &tokens );
}

// Owns a directive_info_t from init and create through destroy; Parameter reads the i-th
// parameter_info_t from its parameters array.
struct Info {
    directive_info_t d;
    Info() {
        directive_info_tInit( &d );
        directive_info_tCreate( &d );
    }
    ~Info() { directive_info_tDestroy( &d ); }
    const parameter_info_t &Parameter( int32_t i ) const { return MARRAY_AT( &d.parameters, parameter_info_t, i ); }
};

TEST_F( AnalyzeTest, SingleLineCrudeAnalysisDescribesDeclarations ) {
    struct Row {
        const char *fault;
        std::string text;
        int32_t subtype;
        int32_t int_value;
        float float_value;
        uint64_t custom_value;
        const char *value_text;
    };
    // A declaration line is described as a literal of its declared type. A range type keeps its
    // own id as subtype, with its value in int_value or float_value. A named value comes as
    // custom_value built from its ordinal (blue is 3), and a text comes as text; fields the type
    // does not use stay 0 or empty.
    const std::vector<Row> rows = {
        { "a negative number loses its sign", "n : number = -7;", VARIABLE_TYPE_NUMBER, -7, 0.0f, 0, "" },
        { "a float is misread", "n : float = 2.5;", VARIABLE_TYPE_FLOAT, 0, 2.5f, 0, "" },
        { "a negative float keeps a positive sign", "n : float = -0.25;", VARIABLE_TYPE_FLOAT, 0, -0.25f, 0, "" },
        { "a text is not taken from its string", "n : text = \"Hi there\";", VARIABLE_TYPE_TEXT, 0, 0.0f, 0, "Hi there" },
        { "a named value is not its 8-byte value", "n : colour = blue;", TYPE_COLOUR, 0, 0.0f,
          (uint64_t)CustomValueFromOrdinal( 3 ), "" },
        { "an integer range keeps no number", "n : small = -3;", TYPE_SMALL, -3, 0.0f, 0, "" },
        { "a float range keeps no float", "n : scale = 1.5;", TYPE_SCALE, 0, 1.5f, 0, "" },
    };
    for ( const Row &r : rows ) {
        Line line( r.text );
        ASSERT_EQ( "", line.Error() ) << r.fault;
        Info info;
        // Works on the tokens and parser that Line already analyzed, so only a line that compiled
        // without a message gets described.
        ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.line.p, &line.tokens, &info.d ) );
        EXPECT_EQ( DIRECTIVE_TYPE_VARIABLE_DECLARATION, info.d.type ) << r.fault;
        EXPECT_EQ( r.subtype, info.d.subtype ) << r.fault;
        EXPECT_STREQ( "n", MStringText( &info.d.name ) ) << r.fault;
        EXPECT_EQ( 1, info.d.value.is_literal ) << r.fault;
        EXPECT_EQ( r.subtype, info.d.value.variable_type ) << r.fault;
        EXPECT_EQ( r.int_value, info.d.value.int_value ) << r.fault;
        EXPECT_EQ( r.float_value, info.d.value.float_value ) << r.fault;
        EXPECT_EQ( r.custom_value, info.d.value.custom_value ) << r.fault;
        EXPECT_STREQ( r.value_text, MStringText( &info.d.value.text ) ) << r.fault;
        // A declaration lists no parameters; its value is carried in value instead.
        EXPECT_EQ( 0, info.d.parameters.nb_elements ) << r.fault;
    }
}

TEST_F( AnalyzeTest, SingleLineCrudeAnalysisDescribesLabelsAndCalls ) {
    {
        Line line( "top >" );
        Info info;
        ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.line.p, &line.tokens, &info.d ) );
        // A label is described by its name alone, with subtype -1.
        EXPECT_EQ( DIRECTIVE_TYPE_LABEL, info.d.type );
        EXPECT_EQ( -1, info.d.subtype );
        EXPECT_STREQ( "top", MStringText( &info.d.name ) );
    }
    {
        Line line( "nop;" );
        Info info;
        ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.line.p, &line.tokens, &info.d ) );
        // An instruction call takes its opcode as subtype and leaves the name empty.
        EXPECT_EQ( DIRECTIVE_TYPE_INSTRUCTION_CALL, info.d.type );
        EXPECT_EQ( VM_OP_NOP, info.d.subtype );
        EXPECT_STREQ( "", MStringText( &info.d.name ) );
        EXPECT_EQ( 0, info.d.parameters.nb_elements );
    }
    {
        // Tokens here are 0 set number, 1 (, 2 my var, 3 the comma, 4 the minus and 5 the 5. A
        // name with a space is one token, and a negative literal starts at its minus sign while
        // its value sits one token later.
        Line line( "set number( my var, -5 );" );
        ASSERT_EQ( "", line.Error() );
        Info info;
        // A description left from an earlier line is replaced, not extended.
        MStringCopyChars( &info.d.name, "stale" );
        // The stale name and the extra empty parameter must both be gone after the call.
        MArrayAppendEmpty( &info.d.parameters );
        ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.line.p, &line.tokens, &info.d ) );
        EXPECT_EQ( DIRECTIVE_TYPE_INSTRUCTION_CALL, info.d.type );
        EXPECT_EQ( OP_SET_NUMBER, info.d.subtype );
        EXPECT_STREQ( "", MStringText( &info.d.name ) );
        ASSERT_EQ( 2, info.d.parameters.nb_elements );
        EXPECT_EQ( 0, info.Parameter( 0 ).is_literal );
        EXPECT_STREQ( "my var", MStringText( &info.Parameter( 0 ).text ) );
        EXPECT_EQ( 2, info.Parameter( 0 ).first_token );
        EXPECT_EQ( 2, info.Parameter( 0 ).value_token );
        EXPECT_EQ( 1, info.Parameter( 1 ).is_literal );
        EXPECT_EQ( VARIABLE_TYPE_NUMBER, info.Parameter( 1 ).variable_type );
        EXPECT_EQ( -5, info.Parameter( 1 ).int_value );
        EXPECT_EQ( 4, info.Parameter( 1 ).first_token );
        EXPECT_EQ( 5, info.Parameter( 1 ).value_token );
    }
    {
        // cast is not an instruction, so the line is a script call named cast with subtype -1.
        // green is listed as text, not as a literal, while 1.5 and "fire" are literals. Its
        // value_token of 8 counts cast, (, x, comma, 1.5, comma, "fire" and a comma before it.
        Line line( "cast( x, 1.5, \"fire\", green );" );
        ASSERT_EQ( "", line.Error() );
        Info info;
        ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.line.p, &line.tokens, &info.d ) );
        EXPECT_EQ( DIRECTIVE_TYPE_FUNCTION_CALL, info.d.type );
        EXPECT_EQ( -1, info.d.subtype );
        EXPECT_STREQ( "cast", MStringText( &info.d.name ) );
        ASSERT_EQ( 4, info.d.parameters.nb_elements );
        EXPECT_EQ( 0, info.Parameter( 0 ).is_literal );
        EXPECT_STREQ( "x", MStringText( &info.Parameter( 0 ).text ) );
        EXPECT_EQ( 1, info.Parameter( 1 ).is_literal );
        EXPECT_EQ( VARIABLE_TYPE_FLOAT, info.Parameter( 1 ).variable_type );
        EXPECT_EQ( 1.5f, info.Parameter( 1 ).float_value );
        EXPECT_EQ( 1, info.Parameter( 2 ).is_literal );
        EXPECT_EQ( VARIABLE_TYPE_TEXT, info.Parameter( 2 ).variable_type );
        EXPECT_STREQ( "fire", MStringText( &info.Parameter( 2 ).text ) );
        EXPECT_EQ( 0, info.Parameter( 3 ).is_literal );
        EXPECT_STREQ( "green", MStringText( &info.Parameter( 3 ).text ) );
        EXPECT_EQ( 8, info.Parameter( 3 ).value_token );
    }
}

// --- Any text at all ---------------------------------------------------------------------

// Scripts come from players: whatever they write, the compiler answers with
// code or a numbered message, never with a fatal assertion. Programs built
// from a soup of tokens, deterministically.
TEST_F( AnalyzeTest, TokenSoupNeverEndsTheProcess ) {
    // Mixes keywords, multi-word names, punctuation, literals, a newline and the reserved end;
    // each drawn word is followed by a space.
    static const char *const words[] = {
        "script", "global", "a", "b", "x", "(", ")", "{", "}", ";", ">", ":", ",", "=", "-", "5", "1.5", "\"s\"",
        "number", "text", "float", "colour", "red", "small", "scale", "set number", "nop", "return", "go to label",
        "show custom", "wait", "none", "end", ".", "_", "object", "type", "\n", "set colour", "nudge", "-3", "0.5",
    };
    const uint32_t word_count = sizeof( words ) / sizeof( words[ 0 ] );
    // xorshift32 with shifts 13, 17 and 5 from a fixed nonzero seed, so every run builds the same
    // 4000 texts, and the state never reaches 0.
    uint32_t state = 2463534242u;
    auto next = [ &state ]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    int32_t compiled = 0;
    int32_t lines = 0;
    for ( int32_t round = 0; round < 4000; round++ ) {
        std::string text;
        // Shape 0 opens a script with one parameter, shape 1 starts a global, and shape 2 leaves
        // the soup bare. The script is closed with "; }" only half the time.
        const uint32_t shape = next() % 3;
        if ( shape == 0 ) {
            text = "script a( p : number ) { ";
        } else if ( shape == 1 ) {
            text = "global ";
        }
        const uint32_t length = 1 + next() % 12;
        for ( uint32_t i = 0; i < length; i++ ) {
            text += words[ next() % word_count ];
            text += " ";
        }
        if ( shape == 0 && next() % 2 == 0 ) {
            text += "; }";
        }
        {
            // A text that compiles must leave no plain identifier and must merge; a text that
            // fails must report a message starting with "Line ".
            Compiled c( text );
            if ( c.Error().empty() ) {
                compiled++;
                ExpectNoIdentifierLeft( c, text.c_str() );
                Parser target;
                ASSERT_EQ( SUCCESS, ParserMerge( &target.p, &c.scratch.p ) ) << text;
            } else {
                EXPECT_EQ( 0u, c.Error().rfind( "Line ", 0 ) ) << text;
            }
        }
        // The same soup as one line of the spell editor.
        std::string line_text;
        // The line draws fresh words, so it differs from the program text, though it reuses the
        // same length.
        for ( uint32_t i = 0; i < length; i++ ) {
            line_text += words[ next() % word_count ];
            line_text += " ";
        }
        if ( next() % 2 == 0 ) {
            line_text += ";";
        }
        Parser line;
        MArray tokens;
        TokenArrayCreate( &tokens );
        // The tokenizer may refuse the soup itself. Only texts it accepts reach AnalyzeDirective,
        // and only lines the analyzer accepts reach SingleLineCrudeAnalysis.
        ASSERT_EQ( SUCCESS, SymbolTableParseText( line.p.instruction_set, &line.p.symbol_table, line_text.data(),
                                                  (int32_t)line_text.size(), &tokens, 0, &line.p.error_message ) );
        if ( MStringIsEmpty( &line.p.error_message ) ) {
            MArrayAppendInt32( &line.p.byte_code, 0 );
            MArrayAppendInt32( &line.p.byte_code, 0 );
            ASSERT_EQ( SUCCESS, AnalyzeDirective( nullptr, &line.p, &tokens, 0, tokens.nb_elements - 1,
                                                  MSTRING_LITERAL( ANALYZE_SINGLE_LINE_SCRIPT_NAME ), 0, 0 ) );
            if ( MStringIsEmpty( &line.p.error_message ) ) {
                lines++;
                Info info;
                ASSERT_EQ( SUCCESS, SingleLineCrudeAnalysis( nullptr, nullptr, &line.p, &tokens, &info.d ) )
                    << line_text;
            }
        }
        // The token array is created and destroyed each round; the parser releases itself at the
        // end of the loop body.
        MArrayDestroy( &tokens );
    }
    // The soup is not all refused: some programs and lines do compile.
    EXPECT_GT( compiled, 10 );
    EXPECT_GT( lines, 10 );
}

}  // namespace
