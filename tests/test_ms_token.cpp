// The Sigilcode tokenizer: tokens and symbol entries of small texts, multi-word
// and instruction names, numbers, strings and comments, every numbered parser
// error with its line, the token record's operations and the token dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_marray.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parse.h"
#include "cs_ms_symbol.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_token.h"
#include "cs_mstring.h"
#include "test_support.h"

namespace {

// A small instruction set of our own: a few names, some of several words.
struct TestSet {
    InstructionSet s;
    TestSet() {
        InstructionSetInit( &s );
        InstructionSetCreate( &s );
        bool read = false;
        // EXPECT is used rather than ASSERT, since a constructor cannot return early; read reports
        // whether the files were actually read, and it is checked apart from the result code.
        EXPECT_EQ( SUCCESS, InstructionSetLoadAppend( &s, INSTRUCTION_SET_BASE_INSTRUCTION_QTY,
                                                      INSTRUCTION_SET_BASE_CATEGORY_QTY, INSTRUCTION_CATEGORIES_BASE_FILE,
                                                      CATEGORY_TEXTURES_BASE_FILE, &read ) );
        EXPECT_TRUE( read );
        // Opcodes 12 and 30 to 33 get the names the scans below look up; the one-word "set" of 31
        // is also the first word of the two-word name of 30.
        Describe( 12, "return" );
        Describe( 30, "set number" );
        Describe( 31, "set" );
        Describe( 32, "go to label" );
        Describe( 33, "script" );  // a keyword can never be reached as an instruction
    }
    ~TestSet() { InstructionSetDestroy( &s ); }
    // Replaces the whole description of one opcode with one holding only a name, every other field
    // zero. A later call for another opcode with an already used name gives two instructions of
    // one name, as the index test does.
    void Describe( int32_t opcode, const char *name ) {
        instruction_description_t d = {};
        d.name = name;
        EXPECT_EQ( SUCCESS, InstructionSetSetOneDescription( &s, opcode, &d ) );
    }
};

// Owns the outputs of one parse: the symbol table, the token array and the error message. They are
// created in the constructor and destroyed in the destructor, so building a new Scan gives each
// table row fresh arrays.
struct Scan {
    SymbolTable table;
    MArray tokens;
    MString error;
    Scan() {
        SymbolTableCreate( &table );
        TokenArrayCreate( &tokens );
        MStringInit( &error );
    }
    ~Scan() {
        SymbolTableDestroy( &table );
        MArrayDestroy( &tokens );
        MStringDestroy( &error );
    }
    // Empties both arrays before parsing, because a second parse into a token array that still
    // holds tokens is fatal and symbol indices must restart at 0. The call returns SUCCESS even
    // when the text is refused; the refusal is only in the error message. A failing ASSERT here
    // leaves only Run, and the test goes on.
    void Run( const InstructionSet *set, const std::string &text, uint8_t allow_reserved = 0 ) {
        MArrayEmpty( &tokens );
        MArrayEmpty( &table.table );
        ASSERT_EQ( SUCCESS, SymbolTableParseText( set, &table, text.data(), (int32_t)text.size(), &tokens,
                                                  allow_reserved, &error ) );
    }
    // Empty when the text was accepted; otherwise it reads "Line N : Parser error NNN: ..." with
    // the line where the scan stopped.
    std::string Error() const { return MStringText( &error ); }
    int32_t Count() const { return tokens.nb_elements; }
    // No bounds check is made here: callers compare with Count() first.
    const token_t &At( int32_t i ) const { return MARRAY_AT( &tokens, token_t, i ); }
    // "TYPE:payload" per token, blank-separated: readable expectations.
    std::string Describe() const {
        std::string out;
        for ( int32_t i = 0; i < Count(); i++ ) {
            const token_t &t = At( i );
            if ( !out.empty() ) {
                out += " ";
            }
            // The 64-byte buffer only holds the numeric forms; string and name payloads are
            // appended directly, so their length is not bounded by it.
            char buffer[ 64 ];
            switch ( t.type ) {
            case TOKEN_TYPE_INSTRUCTION: snprintf( buffer, sizeof( buffer ), "I%d", t.data_int ); out += buffer; break;
            case TOKEN_TYPE_INT: snprintf( buffer, sizeof( buffer ), "INT%d", t.data_int ); out += buffer; break;
            // %.9g prints nine significant digits, enough to show float rounding: 0.123456789
            // appears as 0.123456791.
            case TOKEN_TYPE_FLOAT: snprintf( buffer, sizeof( buffer ), "F%.9g", (double)t.data_float ); out += buffer; break;
            // Strings keep their case while names carry folded text, so "MyName" shows as
            // N[myname] but "Hello World" keeps its capitals.
            case TOKEN_TYPE_STRING: out += "S[" + std::string( MStringText( &t.text ) ) + "]"; break;
            case TOKEN_TYPE_KEYWORD_UNRESOLVED: out += "N[" + std::string( MStringText( &t.text ) ) + "]"; break;
            // Keywords and punctuation print as their dump word, for example "script" or ";".
            default: out += TokenTypeDumpWord( t.type ); break;
            }
        }
        return out;
    }
};

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override { TestCoreUp(); }
};

using TokenDeathTest = TokenTest;

// --- Token lists ----------------------------------------------------------------------

TEST_F( TokenTest, TextsGiveTheirTokens ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string tokens;
    };
    // Each fault states the defect that would make its row fail and is printed with that failure.
    // The expected tokens show the rule. For example, "set number x(" stays one name because the
    // whole name must equal an instruction name, while "set(" gives opcode 31.
    const std::vector<Row> rows = {
        { "an empty text gives tokens", "", "" },
        { "blanks and newlines give tokens", "  \n\r\n  ", "" },
        { "keywords are not case-folded", "Script script OBJECT global Type", "script script object global type" },
        { "punctuation is mistyped", ", = ; : ( ) { } - > .", ", = ; : ( ) { } - > ." },
        { "string case is folded", "\"Hello World\"", "S[Hello World]" },
        { "names are not folded", "MyName;", "N[myname] ;" },
        { "a comment is not skipped to the line end", "abc;#note ; ignored\nx;", "N[abc] ; N[x] ;" },
        { "a comment breaks a multi-word name in two", "abc # note\nx;", "N[abc x] ;" },
        { "words are not merged into one name", "my first  spell(", "N[my first spell] (" },
        { "an instruction name is not recognised", "set    number (", "I30 (" },
        { "the whole name is not compared", "set number x(", "N[set number x] (" },
        { "a short instruction name is taken from a longer one", "set(", "I31 (" },
        { "the last token of a text is taken as an instruction", "set number", "N[set number]" },
        { "a keyword after a word does not join the name", "my script;", "N[my script] ;" },
        { "a keyword at the start joins the following word", "script foo", "script N[foo]" },
        { "an integer before a word does not join it", "5 apples;", "N[5 apples] ;" },
        { "a word then an integer does not merge", "level 2;", "N[level 2] ;" },
        { "an integer followed by a letter is not a name", "2nd;", "N[2nd] ;" },
        { "a merged integer is not written as its value", "007 agent;", "N[7 agent] ;" },
        { "the largest integer is refused", "2147483639;", "INT2147483639 ;" },
        { "a nine-digit fraction is refused", "0.123456789;", "F0.123456791 ;" },
        { "a fraction is misread", "2.5;", "F2.5 ;" },
        { "a trailing dot is kept in the number", "1.;", "INT1 . ;" },
        { "a trailing dot at the end of the text is lost", "1.", "INT1 ." },
        { "a letter after a dot stays in the number", "3.x;", "INT3 . N[x] ;" },
        { "a letter after the fraction keeps the fraction", "3.5x;", "INT3 . N[5x] ;" },
        { "a minus sign is folded into the number", "-4;", "- INT4 ;" },
        { "an underscore starts a name", "_abc;", "_ N[abc] ;" },
        { "an underscore inside a name is dropped", "a_b;", "N[a_b] ;" },
        { "internal instruction names can be written", "_alloc;", "_ N[alloc] ;" },
        { "escapes are not resolved", "\"a\\\\b\\\"c\"", "S[a\\b\"c]" },
        { "UTF-8 is refused inside a string", "\"caf\xC3\xA9\"", "S[caf\xC3\xA9]" },
        { "an empty string is lost", "\"\";", "S[] ;" },
        { "a word touching a string is merged", "abc\"x\"", "N[abc] S[x]" },
        { "a comment at the end of the text is an error", "x; # done", "N[x] ;" },
    };
    // One set serves every row; each row builds its own Scan, so no token or entry leaks into the
    // next row.
    TestSet set;
    for ( const Row &r : rows ) {
        Scan scan;
        scan.Run( &set.s, r.text );
        EXPECT_EQ( "", scan.Error() ) << r.fault;
        EXPECT_EQ( r.tokens, scan.Describe() ) << r.fault;
    }
}

TEST_F( TokenTest, WithoutAnInstructionSetNoNameIsAnInstruction ) {
    // Without a set, "set number" stays an unresolved name, although the loaded set would make it
    // opcode 30.
    Scan scan;
    scan.Run( nullptr, "set number(" );
    EXPECT_EQ( "N[set number] (", scan.Describe() );
}

TEST_F( TokenTest, TokensCarryTheLineTheyStandOn ) {
    struct Row {
        const char *fault;
        std::string text;
        std::vector<int32_t> lines;
    };
    const std::vector<Row> rows = {
        { "a word ended by a newline is put on the next line", "abc\n;", { 1, 2 } },
        { "a number ended by a newline is put on the next line", "12\n;", { 1, 2 } },
        { "CR LF counts twice", "a;\r\nb;\r\nc;", { 1, 1, 2, 2, 3, 3 } },
        { "a lone CR is not a newline", "a;\rb;", { 1, 1, 2, 2 } },
        { "a comment swallows its newline", "# note\nx;", { 2, 2 } },
        { "blank lines are not counted", "\n\n\nx;", { 4, 4 } },
    };
    for ( const Row &r : rows ) {
        Scan scan;
        scan.Run( nullptr, r.text );
        ASSERT_EQ( "", scan.Error() ) << r.fault;
        // The count is asserted before indexing, so a longer token list cannot read past r.lines.
        ASSERT_EQ( (int32_t)r.lines.size(), scan.Count() ) << r.fault;
        for ( int32_t i = 0; i < scan.Count(); i++ ) {
            EXPECT_EQ( r.lines[ i ], scan.At( i ).line ) << r.fault << " token " << i;
        }
    }
}

TEST_F( TokenTest, NamesAndStringsGetTheirSymbolEntries ) {
    TestSet set;
    Scan scan;
    // Token positions: 0 I30, 1 "(", 2 my var, 3 comma, 4 Text, 5 ")", 6 ";", 7 5 five, 8 ";". The
    // tokens at positions 2, 4 and 7 own entries 0, 1 and 2.
    scan.Run( &set.s, "set number( my var, \"Text\" ); 5 five;" );
    ASSERT_EQ( "", scan.Error() );
    ASSERT_EQ( "I30 ( N[my var] , S[Text] ) ; N[5 five] ;", scan.Describe() );
    // The instruction's own entry was taken back: the name's entry is first.
    ASSERT_EQ( 3, SymbolTableCount( &scan.table ) );
    struct Expect {
        const char *name;
        int32_t supertype;
        int32_t token;
    };
    // A string entry keeps its case, "Text", and a number followed by a word becomes one
    // identifier, "5 five".
    const Expect expected[] = {
        { "my var", SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER, 2 },
        { "Text", SYMBOL_ENTRY_SUPERTYPE_STRING, 4 },
        { "5 five", SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER, 7 },
    };
    for ( int32_t i = 0; i < 3; i++ ) {
        const symbol_t *symbol = SymbolTableAt( &scan.table, i );
        EXPECT_STREQ( expected[ i ].name, MStringText( &symbol->name ) ) << i;
        EXPECT_EQ( expected[ i ].supertype, symbol->supertype ) << i;
        // A new entry is neither resolved nor tied to an instruction pointer to fill; both show as
        // -1.
        EXPECT_EQ( -1, symbol->resolving_value ) << i;
        EXPECT_EQ( -1, symbol->ip_to_fill ) << i;
        // A name or string token's data_int is its entry index, so entries follow the order in
        // which names and strings appear.
        EXPECT_EQ( i, scan.At( expected[ i ].token ).data_int ) << "token " << expected[ i ].token;
    }
    // Punctuation and numbers carry no index.
    EXPECT_EQ( -1, scan.At( 1 ).data_int );
    EXPECT_EQ( -1, scan.At( 3 ).data_int );
}

// --- Errors ---------------------------------------------------------------------------

TEST_F( TokenTest, EveryParserErrorHasItsNumberTextAndLine ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string message;
    };
    // A word may have 250 characters and a string 4095 bytes. The rows go one past these: 251
    // gives error 106 and 4096 bytes gives error 113. long_word plus a blank and "w" is 252
    // characters, which gives error 108.
    const std::string long_word( 250, 'w' );
    const std::string long_string( 4095, 's' );
    const std::string long_number( 250, '1' );
    const std::vector<Row> rows = {
        { "a bad escape is accepted", "x;\n\"a\\n\"",
          "Line 2 : Parser error 101: invalid escape sequence within a string (only '\\\\' and '\\\"' are allowed)" },
        { "a backslash at the end of the text is accepted", "\"a\\",
          "Line 1 : Parser error 101: invalid escape sequence within a string (only '\\\\' and '\\\"' are allowed)" },
        { "a control byte is accepted", "x\x01;", "Line 1 : Parser error 102: invalid character" },
        { "a NUL byte is accepted", std::string( "x\0y", 3 ), "Line 1 : Parser error 102: invalid character" },
        { "the byte 0xFF is accepted", "\"\xFF\"", "Line 1 : Parser error 102: invalid character" },
        { "a control byte in a comment is accepted", "# \x02", "Line 1 : Parser error 102: invalid character" },
        { "an unterminated string is accepted", "\"abc", "Line 1 : Parser error 103: unexpected end of file within a string" },
        { "a TAB is accepted", "a\tb", "Line 1 : Parser error 104: tabulation (character 0x00000009) is not allowed" },
        { "a TAB in a comment is accepted", "x;\n# a\tb", "Line 2 : Parser error 104: tabulation (character 0x00000009) is not allowed" },
        { "a TAB in a string is accepted", "\"a\tb\"", "Line 1 : Parser error 104: tabulation (character 0x00000009) is not allowed" },
        { "a newline in a string is accepted", "\"a\nb\"", "Line 1 : Parser error 105: unexpected new line within a string" },
        { "a 251-character word is accepted", long_word + "w;", "Line 1 : Parser error 106: token is too long" },
        { "a 251-digit number is accepted", long_number + "1;", "Line 1 : Parser error 106: token is too long" },
        { "a non-ASCII byte outside a string is accepted", "caf\xC3\xA9;", "Line 1 : Parser error 107: unexpected character" },
        { "a stray symbol is accepted", "x = $;", "Line 1 : Parser error 107: unexpected character" },
        { "a symbol after a number is accepted", "12$", "Line 1 : Parser error 107: unexpected character" },
        { "a backslash outside a string is accepted", "\\", "Line 1 : Parser error 107: unexpected character" },
        { "an over-long multi-word name is accepted", long_word + " w;", "Line 1 : Parser error 108: multi-word token is too long" },
        { "a second dot is accepted", "1.5.2", "Line 1 : Parser error 109: second dot in a number" },
        { "two dots in a row are accepted", "1..", "Line 1 : Parser error 109: second dot in a number" },
        { "a ten-digit fraction is accepted", "0.1234567890;", "Line 1 : Parser error 110: fractional part is too large" },
        { "2,147,483,640 is accepted", "2147483640;", "Line 1 : Parser error 111: integer part is too large" },
        { "a huge integer is accepted", "99999999999;", "Line 1 : Parser error 111: integer part is too large" },
        { "the reserved name is accepted", "x;\ninteractivetmp();", "Line 2 : Parser error 112: unauthorized reserved keyword" },
        { "a 4,096-byte string is accepted", "\"" + long_string + "s\"", "Line 1 : Parser error 113: string is too long" },
        { "an escape past 4,095 bytes is accepted", "\"" + long_string + "\\\\\"", "Line 1 : Parser error 113: string is too long" },
        { "the third line is not reported", "a\nb\nc $", "Line 3 : Parser error 107: unexpected character" },
        { "CR LF is counted twice in a message", "a\r\nb\r\n$", "Line 3 : Parser error 107: unexpected character" },
        { "a lone CR is not counted", "a\rb\r$", "Line 3 : Parser error 107: unexpected character" },
    };
    // No set is passed: these errors do not depend on instruction names.
    for ( const Row &r : rows ) {
        Scan scan;
        scan.Run( nullptr, r.text );
        EXPECT_EQ( r.message, scan.Error() ) << r.fault;
    }
}

TEST_F( TokenTest, LimitsAcceptTheirLastValue ) {
    // Each limit from the error table is taken at its largest accepted size: 250 characters for a
    // word and 4095 bytes for a string.
    const std::string word( 250, 'w' );
    const std::string string_text( 4095, 's' );
    Scan scan;
    scan.Run( nullptr, word + ";" );
    EXPECT_EQ( "", scan.Error() );
    EXPECT_EQ( "N[" + word + "] ;", scan.Describe() );
    // The same Scan is reused; Run empties it first, so the string is token 0.
    scan.Run( nullptr, "\"" + string_text + "\"" );
    EXPECT_EQ( "", scan.Error() );
    // text.len counts the bytes between the quotes, not the quotes.
    EXPECT_EQ( 4095, scan.At( 0 ).text.len );
    // 248 characters, a blank and one more: exactly 250.
    scan.Run( nullptr, std::string( 248, 'w' ) + " x;" );
    EXPECT_EQ( "", scan.Error() );
    EXPECT_EQ( 250, scan.At( 0 ).text.len );
}

TEST_F( TokenTest, TheReservedNameNeedsTheFlag ) {
    Scan scan;
    // The last argument allows the reserved name; with it, the name is an ordinary unresolved
    // name.
    scan.Run( nullptr, "interactivetmp(", 1 );
    EXPECT_EQ( "", scan.Error() );
    EXPECT_EQ( "N[interactivetmp] (", scan.Describe() );
    // Only the exact name is reserved; a trailing digit makes a different, ordinary name.
    scan.Run( nullptr, "interactivetmp2(" );
    EXPECT_EQ( "", scan.Error() );
    EXPECT_EQ( "N[interactivetmp2] (", scan.Describe() );
    // Names are case-folded before the reserved check, so mixed case still meets error 112 without
    // the flag.
    scan.Run( nullptr, "InteractiveTmp(" );
    EXPECT_EQ( "Line 1 : Parser error 112: unauthorized reserved keyword", scan.Error() );
}

TEST_F( TokenTest, TokensBeforeAnErrorStay ) {
    Scan scan;
    // Scanning stops at the first error: b is kept, c is never read, and only a and b have
    // entries.
    scan.Run( nullptr, "a ; b $ c" );
    EXPECT_EQ( "Line 1 : Parser error 107: unexpected character", scan.Error() );
    EXPECT_EQ( "N[a] ; N[b]", scan.Describe() );
    EXPECT_EQ( 2, SymbolTableCount( &scan.table ) );
}

// A name is held back until a token that is not a word ends it. Whatever
// stops the scan first, the held name or number must reach the arrays as it
// stands, with the entry and the line it would have had if it had been
// appended word by word.
TEST_F( TokenTest, AHeldNameReachesTheArraysAsItStands ) {
    struct Row {
        const char *fault;
        std::string text;
        std::string tokens;
        int32_t entries;
        std::string message;
    };
    // 249 characters after a held word and a blank pass the 250-character multi-word limit ("5 "
    // plus 249 is 251), so error 108 stops the scan while the short word is still held.
    const std::string word_249( 249, 'w' );
    // Besides the error rows, these rows show what joins a held name. Words, integers and keywords
    // join it, while a fraction or a string ends it. A name still held when an error stops the
    // scan stays a name and never becomes an instruction.
    const std::vector<Row> rows = {
        { "a name before a message became an instruction", "set number $", "N[set number]", 1,
          "Line 1 : Parser error 107: unexpected character" },
        { "a number before a message was lost", "12 $", "INT12", 0, "Line 1 : Parser error 107: unexpected character" },
        { "a number turned name before error 108 was lost or kept as a number", "5 " + word_249, "N[5]", 1,
          "Line 1 : Parser error 108: multi-word token is too long" },
        { "a name before error 108 lost its entry", "ab " + word_249, "N[ab]", 1,
          "Line 1 : Parser error 108: multi-word token is too long" },
        { "a name before the reserved word was lost", "my interactivetmp", "N[my]", 1,
          "Line 1 : Parser error 112: unauthorized reserved keyword" },
        { "a name before a bad number was lost", "x 99999999999;", "N[x]", 1,
          "Line 1 : Parser error 111: integer part is too large" },
        { "a keyword did not join a held number", "5 script;", "N[5 script] ;", 1, "" },
        { "numbers did not join a held name", "level 2 3;", "N[level 2 3] ;", 1, "" },
        { "a fraction joined a held name", "x 1.5;", "N[x] F1.5 ;", 1, "" },
        { "a string did not end an instruction name", "set number\"a\"", "I30 S[a]", 1, "" },
        { "a held name took the index of the string after it", "set(x,\"s\")", "I31 ( N[x] , S[s] )", 2, "" },
    };
    // The set is passed so that a held name matching an instruction, such as "set number", could
    // become one.
    TestSet set;
    for ( const Row &r : rows ) {
        Scan scan;
        scan.Run( &set.s, r.text );
        EXPECT_EQ( r.message, scan.Error() ) << r.fault;
        EXPECT_EQ( r.tokens, scan.Describe() ) << r.fault;
        EXPECT_EQ( r.entries, SymbolTableCount( &scan.table ) ) << r.fault;
        // Every name or string token points at its own entry, in order.
        int32_t next_entry = 0;
        for ( int32_t i = 0; i < scan.Count(); i++ ) {
            const token_t &t = scan.At( i );
            if ( t.type != TOKEN_TYPE_KEYWORD_UNRESOLVED && t.type != TOKEN_TYPE_STRING ) {
                continue;
            }
            // Entries are numbered in the order names and strings appear, so a running counter
            // suffices. ASSERT stops at the first misnumbered token, before SymbolTableAt is given
            // an index that may not exist.
            ASSERT_EQ( next_entry, t.data_int ) << r.fault << " token " << i;
            EXPECT_STREQ( MStringText( &t.text ), MStringText( &SymbolTableAt( &scan.table, next_entry )->name ) )
                << r.fault;
            next_entry++;
        }
    }
}

TEST_F( TokenTest, AMultiWordNameKeepsTheLineOfItsFirstWord ) {
    Scan scan;
    scan.Run( nullptr, "my\n\nspell;\nx" );
    ASSERT_EQ( "", scan.Error() );
    ASSERT_EQ( "N[my spell] ; N[x]", scan.Describe() );
    EXPECT_EQ( 1, scan.At( 0 ).line ) << "the name took the line of a later word";
    EXPECT_EQ( 3, scan.At( 1 ).line );
    EXPECT_EQ( 4, scan.At( 2 ).line );
}

// The scanner's index of instruction names must answer as the set's own
// search does.
TEST_F( TokenTest, TheInstructionIndexAnswersAsTheSetDoes ) {
    TestSet set;
    // Opcode 40 now shares "set number" with 30; the index must still answer 30, as the set's
    // search does.
    set.Describe( 40, "set number" );  // a second instruction of a taken name
    struct Row {
        const char *fault;
        const char *name;
        int32_t opcode;
    };
    const Row rows[] = {
        { "two instructions of one name did not give the lower opcode", "set number", 30 },
        { "a short name was not found", "set", 31 },
        { "a name was matched by its start", "set num", -1 },
        { "a longer name matched", "set numbers", -1 },
        { "case was folded by the index", "Return", -1 },
        { "an unnamed opcode matched an empty name", "", -1 },
        { "a keyword's instruction was not found", "script", 33 },
    };
    // Built once from the set. Lookups are exact, whole-name and case-sensitive, and give -1 when
    // nothing matches.
    parse_instruction_index_t index;
    ParseInstructionIndexInit( &index, &set.s );
    for ( const Row &r : rows ) {
        // -2 is never a valid answer, so a Find that leaves the output unwritten fails the check.
        int32_t opcode = -2;
        ASSERT_EQ( SUCCESS, ParseInstructionIndexFind( &index, r.name, (int32_t)strlen( r.name ), &opcode ) );
        EXPECT_EQ( r.opcode, opcode ) << r.fault;
        // No name token is empty; only there may the two answers differ.
        if ( r.name[ 0 ] != '\0' ) {
            EXPECT_EQ( InstructionSetFindInstructionChars( &set.s, r.name, (int32_t)strlen( r.name ) ), opcode )
                << r.fault << ": the set's own search disagrees";
        }
    }
    ParseInstructionIndexDestroy( &index );

    parse_instruction_index_t none;
    // An index built without a set still returns SUCCESS and answers -1 for "set".
    ParseInstructionIndexInit( &none, nullptr );
    int32_t opcode = -2;
    ASSERT_EQ( SUCCESS, ParseInstructionIndexFind( &none, "set", 3, &opcode ) );
    EXPECT_EQ( -1, opcode ) << "a name was an instruction without a set";
    ParseInstructionIndexDestroy( &none );
}

TEST_F( TokenTest, APreviousMessageIsClearedFirst ) {
    Scan scan;
    // The message from the refused "$" must not carry into the next parse on the same Scan, since
    // Run does not clear it.
    scan.Run( nullptr, "$" );
    ASSERT_FALSE( scan.Error().empty() );
    scan.Run( nullptr, "x;" );
    EXPECT_EQ( "", scan.Error() );
}

TEST_F( TokenDeathTest, ATokenArrayThatIsNotEmptyIsFatal ) {
    // The direct call passes the token array still holding the tokens of "x;". The empty pattern
    // accepts any death output, so only the termination is checked.
    EXPECT_DEATH(
        {
            Scan scan;
            scan.Run( nullptr, "x;" );
            SymbolTableParseText( nullptr, &scan.table, "y", 1, &scan.tokens, 0, &scan.error );
        },
        "" );
}

TEST_F( TokenTest, AnyBytesGiveTokensOrAMessage ) {
    // Texts come from players: every byte sequence is either cut into tokens
    // or refused with a numbered message, deterministically generated here.
    static const char alphabet[] = "aZ_9.0\"\\#;:,=(){}->\r\n \t\x01\x7F\x80\xC3\xA9\xFF$";
    // sizeof counts the terminating NUL; size leaves it out, so NUL is never drawn.
    const uint32_t size = sizeof( alphabet ) - 1;
    // A 32-bit xorshift generator with a fixed nonzero seed yields the same 3000 texts on every
    // run, so a failure reproduces.
    uint32_t state = 88172645u;
    auto next = [ &state ]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    TestSet set;
    int32_t accepted = 0;
    for ( int32_t round = 0; round < 3000; round++ ) {
        std::string text;
        // Lengths run from 0 to 23, so the empty text can be drawn.
        const uint32_t length = next() % 24;
        for ( uint32_t i = 0; i < length; i++ ) {
            text += alphabet[ next() % size ];
        }
        Scan scan;
        scan.Run( &set.s, text );
        if ( scan.Error().empty() ) {
            accepted++;
            for ( int32_t i = 0; i < scan.Count(); i++ ) {
                const token_t &t = scan.At( i );
                // Token types are taken to lie between TOKEN_TYPE_INSTRUCTION and
                // TOKEN_TYPE_KEYWORD_UNRESOLVED; any value outside fails.
                EXPECT_GE( t.type, TOKEN_TYPE_INSTRUCTION );
                EXPECT_LE( t.type, TOKEN_TYPE_KEYWORD_UNRESOLVED );
                if ( t.type == TOKEN_TYPE_KEYWORD_UNRESOLVED || t.type == TOKEN_TYPE_STRING ) {
                    // The ASSERT comes before SymbolTableAt, so an index past the table is never
                    // followed.
                    ASSERT_LT( t.data_int, SymbolTableCount( &scan.table ) );
                    EXPECT_TRUE( MStringIsEqual( &t.text, &SymbolTableAt( &scan.table, t.data_int )->name ) );
                }
            }
        } else {
            // rfind from position 0 returns 0 only when the message begins with "Line ", which
            // makes it a prefix test.
            EXPECT_EQ( 0u, scan.Error().rfind( "Line ", 0 ) ) << scan.Error();
        }
    }
    // Without this, the test could pass with almost every text refused and the token checks above
    // hardly run.
    EXPECT_GT( accepted, 100 );
}

// --- Numbers and keywords ---------------------------------------------------------------

TEST_F( TokenTest, RecognizeNumberConvertsDigits ) {
    struct Row {
        const char *digits;
        int32_t type;
        int32_t value;
        float fraction;
        const char *message;
    };
    // RecognizeNumber gets the digits alone and reports refusals without the "Line" prefix. Type 0
    // marks a refused row whose token is not checked, and the value column is unused for float
    // rows.
    const Row rows[] = {
        { "0", TOKEN_TYPE_INT, 0, 0.0f, "" },
        { "2147483639", TOKEN_TYPE_INT, 2147483639, 0.0f, "" },
        { "2147483640", 0, 0, 0.0f, "Parser error 111: integer part is too large" },
        { "0.5", TOKEN_TYPE_FLOAT, -1, 0.5f, "" },
        { "12.25", TOKEN_TYPE_FLOAT, -1, 12.25f, "" },
        { "1.999999999", TOKEN_TYPE_FLOAT, -1, (float)( 0.999999999 + 1.0 ), "" },
        { "1.0000000001", 0, 0, 0.0f, "Parser error 110: fractional part is too large" },
    };
    for ( const Row &r : rows ) {
        token_t token;
        // -7 seeds data_int, so an int row proves the value was written.
        token.type = 0;
        token.data_int = -7;
        token.data_float = 0.0f;
        MString error;
        MStringInit( &error );
        // SUCCESS is returned even for refused numbers; the refusal is only in the message.
        ASSERT_EQ( SUCCESS, RecognizeNumber( r.digits, &token, &error ) ) << r.digits;
        EXPECT_STREQ( r.message, MStringText( &error ) ) << r.digits;
        if ( r.type != 0 ) {
            EXPECT_EQ( r.type, token.type ) << r.digits;
            if ( r.type == TOKEN_TYPE_INT ) {
                EXPECT_EQ( r.value, token.data_int ) << r.digits;
            } else {
                EXPECT_EQ( r.fraction, token.data_float ) << r.digits;
            }
        }
        MStringDestroy( &error );
    }
}

TEST_F( TokenTest, KeywordsMatchWholeWordsOnly ) {
    // Only the four lower-case spellings match. Folding happens in the scanner before this lookup,
    // so "Script" gives 0, as do prefixes, longer words and the empty word.
    EXPECT_EQ( TOKEN_TYPE_KEYWORD_OBJECT, TokenKeywordType( "object" ) );
    EXPECT_EQ( TOKEN_TYPE_KEYWORD_GLOBAL, TokenKeywordType( "global" ) );
    EXPECT_EQ( TOKEN_TYPE_KEYWORD_SCRIPT, TokenKeywordType( "script" ) );
    EXPECT_EQ( TOKEN_TYPE_KEYWORD_TYPE, TokenKeywordType( "type" ) );
    EXPECT_EQ( 0, TokenKeywordType( "scripts" ) );
    EXPECT_EQ( 0, TokenKeywordType( "typ" ) );
    EXPECT_EQ( 0, TokenKeywordType( "" ) );
    EXPECT_EQ( 0, TokenKeywordType( "Script" ) );
}

// --- The token record --------------------------------------------------------------------

struct Token {
    // Wraps a token_t that is initialised and destroyed with the token routines, so its text is
    // released on every exit, including ASSERT returns.
    token_t t;
    Token( int32_t type, int32_t line, int32_t data_int, float data_float, const char *text ) {
        token_tInit( &t );
        t.type = type;
        t.line = line;
        t.data_int = data_int;
        t.data_float = data_float;
        // A null text leaves the text as token_tInit made it.
        if ( text != nullptr ) {
            MStringCopyChars( &t.text, text );
        }
    }
    Token() : Token( 0, 0, 0, 0.0f, nullptr ) {}
    ~Token() { token_tDestroy( &t ); }
};

TEST_F( TokenTest, TheRecordSurvivesItsStoredForm ) {
    // The rows cover a named token, a negative float with no text, and a string whose text is
    // empty.
    const Token rows[] = {
        Token( TOKEN_TYPE_KEYWORD_UNRESOLVED, 3, 7, 0.0f, "my spell" ),
        Token( TOKEN_TYPE_FLOAT, 1, -1, -2.5f, nullptr ),
        Token( TOKEN_TYPE_STRING, 9, 0, 0.0f, "" ),
    };
    for ( const Token &row : rows ) {
        MArray bytes;
        MArrayCreate( &bytes, 1, nullptr );
        ASSERT_EQ( SUCCESS, token_tSerialize( &row.t, &bytes ) );
        // The stored form is five four-byte fields, 20 bytes, plus the text and its NUL. An empty
        // text adds no bytes at all, and "my spell" gives 20 + 9 = 29.
        const int32_t text_bytes = row.t.text.len > 0 ? row.t.text.len + 1 : 0;
        EXPECT_EQ( 20 + text_bytes, bytes.nb_elements );
        Token back;
        int32_t cursor = 0;
        bool valid = true;
        // valid starts true, so the check shows that deserialisation left it set; cursor must end
        // just past the last byte.
        ASSERT_EQ( SUCCESS, token_tDeserialize( &back.t, &bytes, &cursor, &valid ) );
        EXPECT_TRUE( valid );
        EXPECT_EQ( bytes.nb_elements, cursor );
        EXPECT_TRUE( token_tIsEqual( &row.t, &back.t ) );
        // Every shorter input clears the flag and still returns 0.
        for ( int32_t cut = 0; cut < bytes.nb_elements; cut++ ) {
            MArray shorter;
            MArrayCreate( &shorter, 1, nullptr );
            // Copies the first cut bytes into a new array; bytes stays whole for the next cut.
            MArrayAppendMany( &shorter, bytes.elements, cut );
            Token partial;
            cursor = 0;
            valid = true;
            EXPECT_EQ( SUCCESS, token_tDeserialize( &partial.t, &shorter, &cursor, &valid ) );
            EXPECT_FALSE( valid ) << "cut at " << cut;
            MArrayDestroy( &shorter );
        }
        MArrayDestroy( &bytes );
    }
}

TEST_F( TokenTest, TheStoredFormIsLittleEndianFieldByField ) {
    Token token( TOKEN_TYPE_STRING, 2, 0x01020304, 1.0f, "ab" );
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    ASSERT_EQ( SUCCESS, token_tSerialize( &token.t, &bytes ) );
    // Five little-endian four-byte fields in the order type, line, data_int, data_float and text
    // length, then the text with its NUL. 0x01020304 is stored as 4, 3, 2, 1, and the leading 4 is
    // the value this test expects for TOKEN_TYPE_STRING.
    const uint8_t expected[] = { 4, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0x80, 0x3F, 2, 0, 0, 0, 'a', 'b', 0 };
    ASSERT_EQ( (int32_t)sizeof( expected ), bytes.nb_elements );
    EXPECT_EQ( 0, memcmp( expected, bytes.elements, sizeof( expected ) ) );
    MArrayDestroy( &bytes );
}

TEST_F( TokenTest, CopyEqualityAndMemorySize ) {
    Token a( TOKEN_TYPE_KEYWORD_UNRESOLVED, 4, 2, 0.0f, "name" );
    Token b;
    // The copy must compare equal yet own a separate text buffer, which the distinct pointers
    // show.
    ASSERT_EQ( SUCCESS, token_tCopy( &b.t, &a.t ) );
    EXPECT_TRUE( token_tIsEqual( &a.t, &b.t ) );
    EXPECT_NE( a.t.text.text, b.t.text.text );
    struct Row {
        const char *fault;
        void ( *change )( token_t * );
    };
    // Each row changes one field of a fresh copy; token_tIsEqual must notice a change to each of
    // the five fields.
    const Row rows[] = {
        { "type ignored", []( token_t *t ) { t->type = TOKEN_TYPE_STRING; } },
        { "line ignored", []( token_t *t ) { t->line = 5; } },
        { "data_int ignored", []( token_t *t ) { t->data_int = 3; } },
        { "data_float ignored", []( token_t *t ) { t->data_float = 1.0f; } },
        { "text ignored", []( token_t *t ) { MStringCopyChars( &t->text, "other" ); } },
    };
    for ( const Row &r : rows ) {
        Token c;
        token_tCopy( &c.t, &a.t );
        r.change( &c.t );
        EXPECT_FALSE( token_tIsEqual( &a.t, &c.t ) ) << r.fault;
    }
    Token empty1;
    Token empty2;
    EXPECT_TRUE( token_tIsEqual( &empty1.t, &empty2.t ) );
    // Memory size is the record plus the text's reserved capacity, size_max, not its length; the
    // empty token adds nothing beyond the record.
    EXPECT_EQ( (int32_t)sizeof( token_t ), token_tMemorySize( &empty1.t ) );
    EXPECT_EQ( (int32_t)sizeof( token_t ) + a.t.text.size_max, token_tMemorySize( &a.t ) );
}

TEST_F( TokenTest, AnArrayOfTokensCopiesDeeply ) {
    Scan scan;
    // Gives one name and one string, each with its own text, so the copy has text to duplicate.
    scan.Run( nullptr, "abc \"def\";" );
    MArray copy;
    TokenArrayCreate( &copy );
    // copy is created with TokenArrayCreate, like the source, so both arrays hold token_t
    // elements.
    ASSERT_EQ( SUCCESS, MArrayCopy( &copy, &scan.tokens ) );
    EXPECT_TRUE( MArrayIsEqual( &copy, &scan.tokens ) );
    MArrayDestroy( &copy );
}

// --- The dump ------------------------------------------------------------------------------

std::string ReadFile( const std::string &path ) {
    // Binary mode keeps the dump's bytes as written, so the "\n" endings compare exactly.
    std::ifstream in( path, std::ios::binary );
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F( TokenTest, ShowTokenQueueWritesOneLinePerToken ) {
    TestSet set;
    Scan scan;
    // The tokens take entries 0, 1 and 2 for x, n and "t", in that order; the dump prints these
    // indices in parentheses.
    scan.Run( &set.s, "script x( ) { set number( n, 12, 1.5, \"t\" ); }" );
    ASSERT_EQ( "", scan.Error() );
    const std::string path = TestTempDir() + "/tokens.txt";
    MString file;
    MStringInit( &file );
    MStringCopyChars( &file, path.c_str() );
    MString error;
    MStringInit( &error );
    ASSERT_EQ( SUCCESS, ShowTokenQueue( &set.s, &file, &scan.tokens, &error ) );
    EXPECT_STREQ( "", MStringText( &error ) );
    // Each line is the token index right-aligned in three columns, then " : ", then either a
    // keyword or punctuation alone, or a type word with its payload. The payload is the opcode and
    // set name for an instruction, the value for an int, six decimals for a float, or the entry
    // index and quoted text for a name or string.
    const std::string expected =
        "  0 : script\n"
        "  1 : UNRESOLVED (0) \"x\"\n"
        "  2 : (\n"
        "  3 : )\n"
        "  4 : {\n"
        "  5 : INSTRUCTION 30 set number\n"
        "  6 : (\n"
        "  7 : UNRESOLVED (1) \"n\"\n"
        "  8 : ,\n"
        "  9 : INT     12\n"
        " 10 : ,\n"
        " 11 : FLOAT   1.500000\n"
        " 12 : ,\n"
        " 13 : STRING  (2) \"t\"\n"
        " 14 : )\n"
        " 15 : ;\n"
        " 16 : }\n";
    EXPECT_EQ( expected, ReadFile( path ) );

    // A folder that does not exist: the message, and no failure.
    MStringCopyChars( &file, ( TestTempDir() + "/missing/tokens.txt" ).c_str() );
    ASSERT_EQ( SUCCESS, ShowTokenQueue( &set.s, &file, &scan.tokens, &error ) );
    EXPECT_FALSE( MStringIsEmpty( &error ) );
    MStringDestroy( &error );
    MStringDestroy( &file );
}

}  // namespace
