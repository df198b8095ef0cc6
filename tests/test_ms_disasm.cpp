// The disassembler: scripts listed back as the exact lines the spell editor
// shows and compiles again, first lines with changed parameters, single code
// words, the whole-parser dump, and code that no compiler wrote.
#include "test_ms_scripts.h"

#include <cstring>
#include <filesystem>

#include "cs_ms_vm_type.h"

using namespace scripts;

namespace fs = std::filesystem;

namespace {

::testing::Environment *const threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment( new ThreadsafeDeathTests );

const char *const helper_and_main =
    "script helper( a : number, b : text )\n"
    "{\n"
    "    add number( a, 1 );\n"
    "}\n"
    "script main()( \"ic\\\\on.png\", \"say \\\"hi\\\"\" )\n"
    "{\n"
    "    x : number = -5;\n"
    "    f : float = 1.5;\n"
    "    t : text = \"a\\\"b\\\\c\";\n"
    "    ok : boolean = yes;\n"
    "  first > second >\n"
    "    helper( 3, t );\n"
    "    helper( x, \"lit\" );\n"
    "    allow_errors( until check );\n"
    "    wait ticks( 0 );\n"
    "    go to label( first );\n"
    "    if true go to label( end );\n"
    "    message new line;\n"
    "}\n";

// Compiles helper and main, then lists each one on its own. The listing differs from the source in
// fixed ways: an empty parameter list prints as "(  )" with two spaces, 1.5 prints as 1.500000,
// the labels "first > second >" come back on separate lines, and a "return;" line appears before
// the closing brace. Quotes and backslashes inside text come back escaped exactly as they were
// written.
TEST( DisassemblerTest, ScriptListsEveryKindOfLineExactly ) {
    ScriptWorld w;
    // Compile answers with its error text, so an empty string means the text was accepted.
    ASSERT_EQ( w.Compile( helper_and_main ), "" );
    // Each element is one piece of the listing. The first piece holds both the prototype line and
    // the opening brace, so the expected lists line up with what List returns.
    const std::vector<std::string> expected = {
        "script main(  )( \"ic\\\\on.png\", \"say \\\"hi\\\"\" )\n{\n",
        "    x : number = -5;\n",
        "    f : float = 1.500000;\n",
        "    t : text = \"a\\\"b\\\\c\";\n",
        "    ok : boolean = yes;\n",
        "  first >\n",
        "  second >\n",
        "    helper( 3, t );\n",
        "    helper( x, \"lit\" );\n",
        "    allow_errors( until check );\n",
        "    wait ticks( 0 );\n",
        "    go to label( first );\n",
        "    if true go to label( end );\n",
        "    message new line;\n",
        "    return;\n",
        "}\n",
    };
    EXPECT_EQ( w.List( "main" ), expected );
    // Parameters print only in the prototype; no local-variable line is listed for a or b.
    const std::vector<std::string> helper = { "script helper( a : number, b : text )\n{\n",
                                              "    add number( a, 1 );\n", "    return;\n", "}\n" };
    EXPECT_EQ( w.List( "helper" ), helper );
}

// A source to compile, list and compile again, with an optional common-space library.
struct RoundTripCase {
    // Streamed after each failed assertion so the report names the row.
    const char *fault;
    const char *library;  // compiled into the core parser first
    const char *text;
};

// Compiles each text into a fresh world, lists the whole local parser, then compiles that listing
// into a second fresh world. The code words must be identical even though the texts differ (for
// example 1.5 against 1.500000). Listing the second world must give the first listing again, so
// one pass through the listing reaches a fixed point.
TEST( DisassemblerTest, ListingCompilesBackToTheSameCodeWords ) {
    // The range-type row shows why the code must match rather than the text: a wait duration local
    // lists as its base type, yet it must compile to the same words.
    const RoundTripCase cases[] = {
        { "every kind of line of one script", nullptr, helper_and_main },
        { "globals of every type and their use", nullptr,
          "global g : number = -7;\n global r : float = -0.25;\n global s : text = \"q\\\"\\\\\";\n"
          "global e : error control = always;\n"
          "script use() { add number( g, 2 ); add fractional( r, 0.5 ); append text( s, s ); allow_errors( e ); }\n" },
        { "a local of a range type lists as its base type", nullptr,
          "script pause() { d : wait duration = 2.5; wait ticks( 1 ); set fractional( d, 0.125 ); }\n" },
        { "calls of common-space scripts keep their target", "script shared( n : number ) { increase number( n ); }\n",
          "script mine() { k : number = 1; shared( k ); shared( 41 ); }\n" },
        { "loops, labels at the end and several calls with literals", nullptr,
          "script count( limit : number ) { i : number = 0;\n"
          "  top > increase number( i ); is less than number( i, limit ); if true go to label( top );\n"
          "  bottom > }\n"
          "script caller() { count( 3 ); count( -2 ); append number( \"\", 12 ); append fractional( \"x\", -1.5 ); }\n" },
        { "four parameters and a script without any", nullptr,
          "script four( a : number, b : text, c : float, d : boolean ) { set value( d, d ); }\n"
          "script none() { four( 1, \"two\", 3.0, no ); nop; }\n" },
    };
    for ( const RoundTripCase &c : cases ) {
        ScriptWorld first;
        // The library is compiled first, with false as the second argument, so that calls of
        // shared in the text resolve.
        if ( c.library != nullptr ) {
            ASSERT_EQ( first.Compile( c.library, false ), "" ) << c.fault;
        }
        ASSERT_EQ( first.Compile( c.text ), "" ) << c.fault;
        // The listing of the first world is the only input the second world gets.
        const std::string listing = ListWholeParser( first );

        ScriptWorld second;
        // The second world needs the same library, or the listed calls of shared could not link.
        if ( c.library != nullptr ) {
            ASSERT_EQ( second.Compile( c.library, false ), "" ) << c.fault;
        }
        // The listing is attached to the failure so a refusal can be read against the text that
        // caused it.
        ASSERT_EQ( second.Compile( listing ), "" ) << c.fault << "\n" << listing;
        // Code words are compared, not texts, because the listing rewrites literals and layout.
        EXPECT_EQ( Code( &second.local ), Code( &first.local ) ) << c.fault << "\n" << listing;
        // A listing that lists differently the second time would drift on every edit in the spell
        // editor.
        EXPECT_EQ( ListWholeParser( second ), listing ) << c.fault << ": the listing of the listing differs";
    }
}

// --- First lines -------------------------------------------------------------------

struct PrototypeCase {
    const char *fault;
    const char *script;
    // One of the PROTOTYPE_MODE_ values: unchanged, add, remove or retype.
    int32_t mode;
    // Name of the added parameter; used only by the add mode.
    const char *new_name;
    // Position of the parameter to remove or retype; -1 where the mode takes none.
    int32_t index;
    // New type for the retype mode; 7999 has no VmType and must read "unknown".
    int32_t new_type;
    const char *expected;
};

// Prints a script's first line with one parameter change and checks the exact text. Adding to two
// parameters gives "c : number", so an added parameter is typed number. Adding to the
// four-parameter script leaves its line unchanged. Removing the only parameter reads "(  )", the
// same as a script without parameters. The quoted strings after the parameter list of none survive
// an added parameter.
TEST( DisassemblerTest, PrototypeModesChangeOneParameter ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script two( a : number, b : text ) { }\n"
                          "script four( a : number, b : text, c : float, d : boolean ) { }\n"
                          "script one( only : float ) { }\n"
                          "script none()( \"\", \"help\" ) { }\n" ),
               "" );
    const PrototypeCase cases[] = {
        { "mode 0 changed the line", "two", PROTOTYPE_MODE_UNCHANGED, nullptr, -1, 0,
          "script two( a : number, b : text )\n{\n" },
        { "mode 1 did not add a number parameter", "two", PROTOTYPE_MODE_ADD_PARAMETER, "c", -1, 0,
          "script two( a : number, b : text, c : number )\n{\n" },
        { "mode 1 gave a fifth parameter", "four", PROTOTYPE_MODE_ADD_PARAMETER, "e", -1, 0,
          "script four( a : number, b : text, c : float, d : boolean )\n{\n" },
        { "mode 1 on a script without parameters", "none", PROTOTYPE_MODE_ADD_PARAMETER, "p", -1, 0,
          "script none( p : number )( \"\", \"help\" )\n{\n" },
        { "mode 2 left out the wrong parameter", "two", PROTOTYPE_MODE_REMOVE_PARAMETER, nullptr, 0, 0,
          "script two( b : text )\n{\n" },
        { "mode 2 on the only parameter must read like no parameter", "one", PROTOTYPE_MODE_REMOVE_PARAMETER, nullptr,
          0, 0, "script one(  )\n{\n" },
        { "mode 3 did not retype", "two", PROTOTYPE_MODE_RETYPE_PARAMETER, nullptr, 1, VARIABLE_TYPE_FLOAT,
          "script two( a : number, b : float )\n{\n" },
        { "mode 3 with a custom type", "four", PROTOTYPE_MODE_RETYPE_PARAMETER, nullptr, 3,
          VARIABLE_TYPE_ERROR_CONTROL, "script four( a : number, b : text, c : float, d : error control )\n{\n" },
        { "a type without VmType must read unknown", "one", PROTOTYPE_MODE_RETYPE_PARAMETER, nullptr, 0, 7999,
          "script one( only : unknown )\n{\n" },
    };
    for ( const PrototypeCase &c : cases ) {
        // The output starts non-empty so each expected line also proves the call replaces the text
        // rather than appending to it.
        Text out( "old text" );
        // Cases without a new name pass an empty text, not a null pointer.
        Text name( c.new_name != nullptr ? c.new_name : "" );
        Text script( c.script );
        bool found = false;
        ASSERT_EQ( ParserPrintModifiedScriptPrototype( &w.core, &w.local, &out.s, &script.s, c.mode, &name.s, c.index,
                                                       c.new_type, &found ),
                   SUCCESS )
            << c.fault;
        EXPECT_TRUE( found ) << c.fault;
        EXPECT_EQ( out.str(), c.expected ) << c.fault;
    }
}

// Asking for an unknown script still returns SUCCESS. It reports the miss through found and leaves
// the output untouched ("kept"). Without a found pointer, the call stops on an assertion that
// names found_symbol, so callers must always pass one.
TEST( DisassemblerTest, PrototypeOfAMissingScriptIsRefusedOrFatal ) {
    ScriptWorld w;
    Text out( "kept" );
    Text missing( "nowhere" );
    // found starts true so the test proves the call clears it.
    bool found = true;
    ASSERT_EQ( ParserPrintModifiedScriptPrototype( &w.core, &w.local, &out.s, &missing.s, 0, nullptr, -1, 0, &found ),
               SUCCESS );
    EXPECT_FALSE( found );
    EXPECT_EQ( out.str(), "kept" );
    EXPECT_DEATH(
        ParserPrintModifiedScriptPrototype( &w.core, &w.local, &out.s, &missing.s, 0, nullptr, -1, 0, nullptr ),
        "found_symbol" );
}

// --- Literals ------------------------------------------------------------------------

// A parser whose code words the test writes itself.
void SetCode( parser_t *p, const std::vector<int32_t> &words ) {
    // The array is emptied first, so each case sees only its own words, starting at address 0.
    MArrayEmpty( &p->byte_code );
    for ( int32_t word : words ) {
        MArrayAppendInt32( &p->byte_code, word );
    }
}

// Copies the float's bit pattern into a code word with memcpy, the way a compiled float literal is
// stored; for example FloatBits( 2.5f ) is placed after a wait duration type word.
int32_t FloatBits( float f ) {
    int32_t bits;
    memcpy( &bits, &f, sizeof( bits ) );
    return bits;
}

struct LiteralCase {
    const char *fault;
    std::vector<int32_t> words;
    int32_t type;
    // nullptr marks rows that disassemble_var must refuse with a non-SUCCESS result.
    const char *expected;  // nullptr: refused
};

// Reads one literal at address 1 for each type. A number or float takes one word. A text takes a
// length word followed by its packed characters. A custom value takes a type word, a length word
// of 8 and two data words. Refusals cover a text length of 40 when only one word follows, a length
// of 4, an enumerated value naming no pseudo-literal, a type without VmType, and a value cut off
// by the end of the code.
TEST( DisassemblerTest, LiteralsOfEveryType ) {
    ScriptWorld w;
    // Word 0 is never read: literals start at 1.
    const LiteralCase cases[] = {
        { "a negative number", { 0, -42 }, VARIABLE_TYPE_NUMBER, "-42" },
        { "a fractional must show six decimals", { 0, FloatBits( 0.1f ) }, VARIABLE_TYPE_FLOAT, "0.100000" },
        { "a text with a quote and a backslash", { 0, 5, 0x5C22615C, 0x00000062 }, VARIABLE_TYPE_TEXT,
          "\"\\\\a\\\"\\\\b\"" },
        { "an empty text", { 0, 0, 0 }, VARIABLE_TYPE_TEXT, "\"\"" },
        { "an enumerated value names its pseudo-literal", { 0, VARIABLE_TYPE_BOOLEAN, 8, BOOLEAN_YES, 0 },
          VARIABLE_TYPE_BOOLEAN, "yes" },
        { "a float range value without a pseudo-literal shows six decimals",
          { 0, VARIABLE_TYPE_WAIT_DURATION, 8, FloatBits( 2.5f ), 0 }, VARIABLE_TYPE_WAIT_DURATION, "2.500000" },
        { "a text longer than the code", { 0, 40, 0x41414141 }, VARIABLE_TYPE_TEXT, nullptr },
        { "a custom value of a wrong length", { 0, VARIABLE_TYPE_BOOLEAN, 4, BOOLEAN_YES, 0 }, VARIABLE_TYPE_BOOLEAN,
          nullptr },
        { "an enumerated value that names nothing", { 0, VARIABLE_TYPE_BOOLEAN, 8, 9, 0 }, VARIABLE_TYPE_BOOLEAN,
          nullptr },
        { "a custom value of no type", { 0, 7999, 8, 1, 0 }, 7999, nullptr },
        { "a custom value cut by the end of the code", { 0, VARIABLE_TYPE_BOOLEAN, 8, 2 }, VARIABLE_TYPE_BOOLEAN,
          nullptr },
    };
    for ( const LiteralCase &c : cases ) {
        // Each case rewrites the whole code, so no words from an earlier row remain.
        SetCode( &w.local, c.words );
        Text out( "before" );
        // Reading starts at address 1, and the type comes from the row rather than from the code.
        const int32_t result = disassemble_var( &w.core, &w.local, &w.local.byte_code, 1, c.type, &out.s );
        // Refused rows check only the result, since the output may hold anything.
        if ( c.expected == nullptr ) {
            EXPECT_NE( result, SUCCESS ) << c.fault;
        } else {
            EXPECT_EQ( result, SUCCESS ) << c.fault;
            EXPECT_EQ( out.str(), c.expected ) << c.fault;
        }
    }
    // Unlike disassemble_var, ParserPairPrintSerializedCustomVariable takes no type argument and
    // reads it from the type word. Here that word is a wait duration, and 0.75 prints as 0.750000.
    SetCode( &w.local, { 0, VARIABLE_TYPE_WAIT_DURATION, 8, FloatBits( 0.75f ), 0 } );
    Text out;
    ASSERT_EQ( ParserPairPrintSerializedCustomVariable( &w.core, &w.local, &w.local.byte_code, 1, &out.s ), SUCCESS );
    EXPECT_EQ( out.str(), "0.750000" );
}

// A label has no literal form. The call stops on an assertion that the type is custom instead of
// returning an error.
TEST( DisassemblerTest, LiteralOfALabelTypeIsFatal ) {
    ScriptWorld w;
    SetCode( &w.local, { 0, 3 } );
    Text out;
    // The death message is matched as a regular expression, hence the escaped parentheses.
    EXPECT_DEATH( disassemble_var( &w.core, &w.local, &w.local.byte_code, 1, VARIABLE_TYPE_LABEL, &out.s ),
                  "VariableTypeIsCustom\\( variable_type \\)" );
}

// --- Single instructions and code that no compiler wrote -----------------------------

struct DisassembleCase {
    const char *fault;
    // Word 0 is 1 in every row; the instruction starts at address 1.
    std::vector<int32_t> words;  // the instruction at address 1
    const char *line;            // nullptr: refused
    // The listing name, or a bracketed reason, that disassemble writes whether or not it refuses.
    const char *note;
    // Address expected after the call. Refusals that stop early advance by one word (1 to 2).
    int32_t next;
};

// Decodes one instruction at address 1 into a listing line and a note. _alloc and a literal create
// succeed with an empty line, since they have no source line of their own. Unknown opcodes
// (including 0) and missing operands are refused with a bracketed note. In "operands past the
// end", opcode 31 wants two operands but only one word follows. The last row reads all three
// words, to address 4, before refusing an operand that names a literal when no create is pending.
TEST( DisassemblerTest, OneInstructionOrANoteSayingWhyNot ) {
    ScriptWorld w;
    // A stack address with index 2, used as an operand slot.
    const int32_t slot = ADDR_IN_STACK | 2;
    const DisassembleCase cases[] = {
        { "an instruction without operands", { 1, VM_OP_NOP }, "    nop;\n", "nop", 2 },
        { "_alloc shows nothing", { 1, VM_OP_ALLOC, 3 }, "", "_alloc", 3 },
        { "a literal create shows nothing", { 1, VM_OP_CREATEI, slot, 5 }, "", "_createi", 4 },
        { "an unknown opcode", { 1, 500 }, nullptr, "< unrecognized >", 2 },
        { "opcode 0 is not listed", { 1, 0 }, nullptr, "< unrecognized >", 2 },
        { "operands past the end", { 1, 31, slot }, nullptr, "< corrupted: 2 parameters expected >", 2 },
        { "a call without its argument count", { 1, VM_OP_EXEC, 5 }, nullptr,
          "< corrupted: _exec does not have enough parameters >", 2 },
        { "a text create without its length", { 1, VM_OP_CREATES, slot }, nullptr,
          "< corrupted: _creates does not have enough parameters >", 2 },
        { "a custom create without its length", { 1, VM_OP_CREATEC, slot, VARIABLE_TYPE_BOOLEAN }, nullptr,
          "< corrupted: _createc does not have enough parameters >", 2 },
        { "a call with a negative argument count", { 1, VM_OP_EXEC, 5, -3, 0 }, nullptr,
          "< corrupted: -1 parameters expected >", 2 },
        { "a literal operand without its create", { 1, 31, slot, slot }, nullptr,
          "< corrupted: literal without its value >", 4 },
    };
    for ( const DisassembleCase &c : cases ) {
        SetCode( &w.local, c.words );
        Text line( "old" );
        Text note;
        int32_t address = 1;
        // No literal create is waiting when decoding starts.
        int32_t pending = DISASM_NO_PENDING_CREATE;
        const int32_t result =
            disassemble( &w.core, &w.local, &w.local.byte_code, &line.s, &note.s, &address, 1, &pending );
        if ( c.line == nullptr ) {
            EXPECT_NE( result, SUCCESS ) << c.fault;
        } else {
            EXPECT_EQ( result, SUCCESS ) << c.fault;
            EXPECT_EQ( line.str(), c.line ) << c.fault;
        }
        EXPECT_EQ( note.str(), c.note ) << c.fault;
        EXPECT_EQ( address, c.next ) << c.fault;
    }
}

// The literal 3 is built by a _createi before the comparison. The listing must fold it back into
// the call, in first place. The six lines are the prototype with its brace, the declaration of x,
// the add, the comparison, the return and the closing brace, which puts the comparison at index 3.
TEST( DisassemblerTest, LiteralThenVariableKeepTheirOrder ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { x : number = 1; add number( x, x ); is less than number( 3, x ); }\n" ), "" );
    const std::vector<std::string> lines = w.List( "s" );
    ASSERT_EQ( lines.size(), 6u );
    EXPECT_EQ( lines[ 3 ], "    is less than number( 3, x );\n" ) << "the literal's _createi shows no line";
}

struct CodeWordCase {
    const char *fault;
    int32_t address;
    int32_t word;
    const char *comment;
    const char *expected;
};

// Each code word is printed as five columns. The address is right-aligned to three places; 123
// shows it filling them. Next come the four bytes low first (31 gives 1F 00 00 00) and each byte
// as a printable character or a dot. Then come an S and an O flag for ADDR_IN_STACK and
// ADDR_OBJECT_SPACE, the value with those flags removed, and the comment. For 0x64636261 both
// flags are set and the value is 73622113. -1 prints with an empty flag column and its full value.
TEST( DisassemblerTest, CodeWordLines ) {
    ScriptWorld w;
    const CodeWordCase cases[] = {
        { "a plain word", 3, 31, "add number", "  3 : 1F 00 00 00 : .... : ..          31 : add number\n" },
        { "-1 has no flags", 1, -1, "", "  1 : FF FF FF FF : .... :             -1 : \n" },
        { "a stack slot", 2, ADDR_IN_STACK | 5, "", "  2 : 05 00 00 40 : ...@ : S.           5 : \n" },
        { "an object-space address", 4, ADDR_OBJECT_SPACE | 300, "x",
          "  4 : 2C 01 00 20 : ,..  : .O         300 : x\n" },
        { "text bytes show as characters", 0, 0x64636261, "",
          "  0 : 61 62 63 64 : abcd : SO    73622113 : \n" },
        { "a wide address", 123, 7, "", "123 : 07 00 00 00 : .... : ..           7 : \n" },
    };
    for ( const CodeWordCase &c : cases ) {
        // Zero words fill the code up to the tested address, so the word sits at its own index.
        std::vector<int32_t> words( (size_t)c.address + 1, 0 );
        words[ (size_t)c.address ] = c.word;
        SetCode( &w.local, words );
        Text out;
        ASSERT_EQ( print_single_codeword( &w.local, &out.s, c.address, c.comment ), SUCCESS ) << c.fault;
        EXPECT_EQ( out.str(), c.expected ) << c.fault;
    }
}

// With both extra flags set, each source line is followed by its code words. _alloc has no source
// line, yet its opcode (3) and operand (0) still appear, before "nop;".
TEST( DisassemblerTest, ListingWithCodeWordsShowsEveryWord ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { nop; }\n" ), "" );
    const std::vector<std::string> expected = {
        "script s(  )\n{\n",
        "  1 : 03 00 00 00 : .... : ..           3 : _alloc\n",
        "  2 : 00 00 00 00 : .... : ..           0 : \n",
        "    nop;\n",
        "  3 : 10 00 00 00 : .... : ..          16 : nop\n",
        "    return;\n",
        "  4 : 0C 00 00 00 : .... : ..          12 : return\n",
        "}\n",
    };
    EXPECT_EQ( w.List( "s", true, true ), expected );
}

// --- Whole listings ------------------------------------------------------------------

std::string ReadDump( const std::string &name ) {
    std::ifstream in( std::string( MStringText( &parser_static.dump_folder ) ) + "/" + name, std::ios::binary );
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the whole-parser dump to a file and compares it exactly. Word 0 is marked LEADING ZONE.
// Each global line is followed by its words, scripts appear with their listing and code words
// between blank lines, and words owned by nothing read EMPTY ZONE. After the boolean global, only
// its first word (7000) carries no mark, and the next three read EMPTY ZONE. The word appended
// below lands at address 10, after global n.
TEST( DisassemblerTest, WholeListingShowsScriptsGlobalsAndEmptyWords ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "global flag : boolean = yes;\nscript s() { nop; }\nglobal n : number = 3;\n" ), "" );
    // A freed word between the scripts and the last global.
    MArrayAppendInt32( &w.local.byte_code, 1 );
    Text name( "whole.txt" );
    Text error;
    // The call returns SUCCESS, and any problem would show in the error text instead.
    ASSERT_EQ( ShowCommandBuffer( &name.s, &w.core, &w.local, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    const std::string expected =
        "  0 : 01 00 00 00 : .... : ..           1 : LEADING ZONE\n"
        "global flag : boolean = yes;\n"
        "  1 : 58 1B 00 00 : X... : ..        7000 : \n"
        "  2 : 08 00 00 00 : .... : ..           8 : EMPTY ZONE\n"
        "  3 : 02 00 00 00 : .... : ..           2 : EMPTY ZONE\n"
        "  4 : 00 00 00 00 : .... : ..           0 : EMPTY ZONE\n"
        "\n"
        "script s(  )\n{\n"
        "  5 : 03 00 00 00 : .... : ..           3 : _alloc\n"
        "  6 : 00 00 00 00 : .... : ..           0 : \n"
        "    nop;\n"
        "  7 : 10 00 00 00 : .... : ..          16 : nop\n"
        "    return;\n"
        "  8 : 0C 00 00 00 : .... : ..          12 : return\n"
        "}\n"
        "\n"
        "global n : number = 3;\n"
        "  9 : 03 00 00 00 : .... : ..           3 : \n"
        " 10 : 01 00 00 00 : .... : ..           1 : EMPTY ZONE\n";
    EXPECT_EQ( ReadDump( "whole.txt" ), expected );
}

// A dump into a folder that does not exist is not an error result. The call returns SUCCESS, puts
// the problem in the error text, and creates no folder.
TEST( DisassemblerTest, WholeListingIntoAMissingFolderReportsAndWritesNothing ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { nop; }\n" ), "" );
    Text name( "no_such_folder/whole.txt" );
    Text error;
    ASSERT_EQ( ShowCommandBuffer( &name.s, &w.core, &w.local, &error.s ), SUCCESS );
    EXPECT_NE( error.str(), "" ) << "the problem must reach the error text";
    EXPECT_FALSE( fs::exists( std::string( MStringText( &parser_static.dump_folder ) ) + "/no_such_folder" ) );
}

TEST( DisassemblerTest, GlobalLineOfALocalIsFatal ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script s() { x : number = 1; }\n" ), "" );
    // Takes the last variable definition in the symbol table; in script s, that is the local x.
    const symbol_t *local = nullptr;
    for ( int32_t i = 0; i < SymbolTableCount( &w.local.symbol_table ); i++ ) {
        const symbol_t *s = SymbolTableAt( &w.local.symbol_table, i );
        if ( s->symbol_type == SYMBOL_TYPE_VARIABLE && s->supertype == SYMBOL_ENTRY_SUPERTYPE_DEFINITION ) {
            local = s;
        }
    }
    ASSERT_NE( local, nullptr );
    Text out;
    // Printing a local as a global stops on an assertion that names is_global.
    EXPECT_DEATH( print_global_var_symbol( &w.core, &w.local, local, &out.s, &w.local ), "is_global" );
}

}  // namespace
