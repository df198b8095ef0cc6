// The compiler as a whole, held still: a representative text compiled into an
// entity's parser must give exactly the code words written out below, worked
// out by hand from the instruction encodings, so that no speed work on the
// tokenizer, the analyzer, the merge or the linker can change the code a spell
// becomes without a test saying so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_ms_scripts.h"

namespace {

using scripts::Code;
using scripts::ScriptWorld;

const char *const representative_text =
    "global counter : number = -7;\n"
    "global ratio : float = 2.5;\n"
    "global greeting : text = \"Hi \\\"you\\\"\";\n"
    "global mode : error control = until check;\n"
    "\n"
    "# a script with parameters and attributes, called below\n"
    "script Add   Twice( a : number, b : number ) ( \"icon.png\", \"Adds\" ) {\n"
    "    add number( a, b );\n"
    "    add number( a, b );\n"
    "}\n"
    "\n"
    "script main() {\n"
    "    total : number = 3;\n"
    "    scale : float = -0.5;\n"
    "    label text : text = \"abc\";\n"
    "    again >\n"
    "    increase number( total );\n"
    "    add twice( total, 10 );\n"
    "    is less than number( total, 100 );\n"
    "    if true go to label( again );\n"
    "    if false go to label( end );\n"
    "    append number( label text, counter );\n"
    "    allow_errors( always );\n"
    "    ;\n"
    "    return;\n"
    "}\n";

// The code words, address by address. Address 0 is the filler of an empty
// parser. Globals keep only their initial values; a text is its length and
// its bytes packed four to a little-endian word with a NUL; a custom value is
// type id, 8, high word (an enumeration's ordinal), low word. Each script
// opens with "_alloc" and its local count (parameters are not counted, hidden
// temporaries are); slots are (parameters + 2 + j) | ADDR_IN_STACK. A call of
// a script of the entity's parser carries ADDR_OBJECT_SPACE, so does a global
// of it. Opcodes: 2 "_exec", 3 "_alloc", 4 to 7 "_createi", "_createf",
// "_creates", "_createc", 12 "return". A label operand is label - operand +
// 1; "end" is script address + size - operand, which lands on the final
// "return".
const int32_t S = ADDR_IN_STACK;
const int32_t O = ADDR_OBJECT_SPACE;
const std::vector<int32_t> representative_code = {
    1,                                        // 0: filler
    -7,                                       // 1: counter = -7
    0x40200000,                               // 2: ratio = 2.5
    8, 0x22206948, 0x22756F79, 0,             // 3: greeting: 8, "Hi \"", "you\"", NUL
    7001, 8, 2, 0,                            // 7: mode = until check (ordinal 2)
    // 11: add twice( a, b ), 9 words
    3, 0,                                     // 11
    31, S | 2, S | 3,                         // 13: add number( a, b )
    31, S | 2, S | 3,                         // 16: add number( a, b )
    12,                                       // 19: added at the end
    // 20: main, 44 words
    3, 6,                                     // 20: three locals, three temporaries
    4, S | 2, 3,                              // 22: total = 3
    5, S | 3, (int32_t)0xBF000000,            // 25: scale = -0.5 (sign bit flipped)
    6, S | 4, 3, 0x00636261,                  // 28: label text = "abc"
    // 32: again >
    27, S | 2,                                // 32: increase number( total )
    4, S | 5, 10,                             // 34: temporary 10
    2, O | 11, 2, S | 2, S | 5,               // 37: add twice( total, 10 )
    4, S | 6, 100,                            // 42: temporary 100
    37, S | 2, S | 6,                         // 45: is less than number( total, 100 )
    19, 32 - 49 + 1,                          // 48: if true go to label( again )
    20, 20 + 44 - 51,                         // 50: if false go to label( end )
    52, S | 4, O | 0,                         // 52: append number( label text, counter )
    7, S | 7, 7001, 8, 3, 0,                  // 55: temporary always (ordinal 3)
    23, S | 7,                                // 61: allow_errors( always )
    12,                                       // 63: the script's own "return"
};

// The symbol table of the entity's parser after the link: what the merge kept
// (definitions and references; type names, pseudo-literals and strings stay
// behind) and what the link filled in.
struct SymbolRow {
    const char *name;
    const char *scope;
    int32_t supertype;
    int32_t symbol_type;
    int32_t variable_type;
    int32_t scope_ip;
    int32_t ip_to_fill;
    int32_t resolving_value;
    int32_t ip_init_value;
    int32_t size;
    int32_t param_0;
    int32_t param_1;
};

const int32_t DEF = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
const int32_t RES = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
const int32_t FN = SYMBOL_TYPE_FUNCTION;
const int32_t LB = SYMBOL_TYPE_LABEL;
const int32_t VR = SYMBOL_TYPE_VARIABLE;
const int32_t NO_INIT = SYMBOL_NO_INIT_VALUE;

const SymbolRow representative_symbols[] = {
    // globals: index, value address marked as consumed, value words
    { "counter", "global", DEF, VR, 1, -1, -1, 0, S | 1, 1, 0, 0 },
    { "ratio", "global", DEF, VR, 2, -1, -1, 1, S | 2, 1, 0, 0 },
    { "greeting", "global", DEF, VR, 3, -1, -1, 2, S | 3, 4, 0, 0 },
    { "mode", "global", DEF, VR, 7001, -1, -1, 3, S | 7, 4, 0, 0 },
    // the name squeezed to one blank and lower case; the parameters follow it
    { "add twice", "global", DEF, FN, -1, -1, -1, 11, NO_INIT, 9, 1, 1 },
    { "a", "add twice", DEF, VR, 1, 11, -1, S | 2, NO_INIT, -1, 0, 0 },
    { "b", "add twice", DEF, VR, 1, 11, -1, S | 3, NO_INIT, -1, 0, 0 },
    { "a", "add twice", RES, VR, 1, 11, 14, -1, NO_INIT, 0, 0, 0 },
    { "b", "add twice", RES, VR, 1, 11, 15, -1, NO_INIT, 0, 0, 0 },
    { "a", "add twice", RES, VR, 1, 11, 17, -1, NO_INIT, 0, 0, 0 },
    { "b", "add twice", RES, VR, 1, 11, 18, -1, NO_INIT, 0, 0, 0 },
    { "main", "global", DEF, FN, -1, -1, -1, 20, NO_INIT, 44, 0, 0 },
    { "total", "main", DEF, VR, 1, 20, -1, S | 2, NO_INIT, -1, 0, 0 },
    { "scale", "main", DEF, VR, 2, 20, -1, S | 3, NO_INIT, -1, 0, 0 },
    { "label text", "main", DEF, VR, 3, 20, -1, S | 4, NO_INIT, -1, 0, 0 },
    { "again", "main", DEF, LB, -1, 20, -1, 32, NO_INIT, -1, 0, 0 },
    { "total", "main", RES, VR, 1, 20, 33, -1, NO_INIT, 0, 0, 0 },
    // the call's argument types: total settled by the link, 10 a number
    { "add twice", "main", RES, FN, -1, 20, 38, -1, NO_INIT, 0, 1, 1 },
    { "total", "main", RES, VR, 1, 20, 40, -1, NO_INIT, 0, 0, 0 },
    { "total", "main", RES, VR, 1, 20, 46, -1, NO_INIT, 0, 0, 0 },
    { "again", "main", RES, LB, -1, 20, 49, -1, NO_INIT, 0, 0, 0 },
    { "end", "main", RES, LB, -1, 20, 51, -1, NO_INIT, 0, 0, 0 },
    { "label text", "main", RES, VR, 3, 20, 53, -1, NO_INIT, 0, 0, 0 },
    { "counter", "main", RES, VR, 1, 20, 54, -1, NO_INIT, 0, 0, 0 },
};

TEST( CompileGolden, ARepresentativeTextGivesItsCodeWords ) {
    ScriptWorld w;
    int32_t entry = 0;
    ASSERT_EQ( w.Compile( representative_text, true, &entry ), "" );
    EXPECT_EQ( entry, O | 1 );
    EXPECT_EQ( Code( &w.local ), representative_code );
}

TEST( CompileGolden, ARepresentativeTextGivesItsSymbols ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( representative_text ), "" );
    const SymbolTable *table = &w.local.symbol_table;
    const int32_t expected_count = (int32_t)( sizeof( representative_symbols ) / sizeof( representative_symbols[ 0 ] ) );
    ASSERT_EQ( SymbolTableCount( table ), expected_count );
    for ( int32_t i = 0; i < expected_count; i++ ) {
        const SymbolRow &row = representative_symbols[ i ];
        const symbol_t *s = SymbolTableAt( table, i );
        SCOPED_TRACE( "entry " + std::to_string( i ) + " " + row.name );
        EXPECT_STREQ( MStringText( &s->name ), row.name );
        EXPECT_STREQ( MStringText( &s->scope ), row.scope );
        EXPECT_EQ( s->supertype, row.supertype );
        EXPECT_EQ( s->symbol_type, row.symbol_type );
        EXPECT_EQ( s->variable_type, row.variable_type );
        EXPECT_EQ( s->scope_ip, row.scope_ip );
        EXPECT_EQ( s->ip_to_fill, row.ip_to_fill );
        EXPECT_EQ( s->resolving_value, row.resolving_value );
        EXPECT_EQ( s->ip_init_value, row.ip_init_value );
        EXPECT_EQ( s->size, row.size );
        EXPECT_EQ( s->param_types[ 0 ], row.param_0 );
        EXPECT_EQ( s->param_types[ 1 ], row.param_1 );
        EXPECT_EQ( s->param_types[ 2 ], 0 );
    }
}

// Every script's "end" is its own final "return", however many scripts jump
// to theirs: the link finds each script by its address.
TEST( CompileGolden, EveryScriptsEndIsItsOwnReturn ) {
    ScriptWorld w;
    ASSERT_EQ( w.Compile( "script a() { if true go to label( end ); }\n"
                          "script b() { nop; if true go to label( end ); if true go to label( end ); }\n"
                          "script c() { if true go to label( end ); return; }\n" ),
               "" );
    // Operand = script address + size - operand address; the jump adds it
    // to the address of its opcode, one word before the operand.
    // a at 1, 5 words:  1 + 5 - 4 = 2, from the opcode at 3 to the return at 5
    // b at 6, 8 words:  6 + 8 - 10 = 4 (9 -> 13) and 6 + 8 - 12 = 2 (11 -> 13)
    // c at 14, 5 words: 14 + 5 - 17 = 2 (16 -> 18, its own "return", no second)
    const std::vector<int32_t> expected = {
        1,                              // filler
        3, 0, 19, 2, 12,                // a
        3, 0, 16, 19, 4, 19, 2, 12,     // b: "nop" is 16
        3, 0, 19, 2, 12,                // c
    };
    EXPECT_EQ( Code( &w.local ), expected );
}

}  // namespace
