// The linker and the script queries, on code and symbols laid out by hand the
// way the analyzer leaves them: every numbered linker error with its text, the
// operand words it writes across the common and object spaces, the managed
// variables of globals, and the editor's questions about a linked parser.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_getters.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_link.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_mvariant.h"
#include "cs_var_manager.h"
#include "test_support.h"

namespace {

const int32_t OP_EXEC = 2, OP_ALLOC = 3, OP_CREATEI = 4, OP_RETURN = 12, OP_GO_TO = 18, OP_ADD = 31;
const int32_t NUMBER = VARIABLE_TYPE_NUMBER, FLOAT = VARIABLE_TYPE_FLOAT, TEXT = VARIABLE_TYPE_TEXT;
const int32_t UNKNOWN = VARIABLE_TYPE_UNKNOWN;

using Text = TestText;

// Owns a parser_t for one scope: it is created on construction and destroyed on exit, so each test
// or loop round starts from an empty parser and frees it even when an ASSERT returns early.
struct Parser {
    parser_t p;
    Parser() { parser_tCreate( &p ); }
    ~Parser() { parser_tDestroy( &p ); }
};

// An MArray of MString elements built with the string class methods, so destroying the array also
// releases each string; list() copies the texts into std::string so whole lists can be compared
// with EXPECT_EQ.
struct Strings {
    MArray a;
    Strings() { MArrayCreate( &a, sizeof( MString ), &mstring_class_methods ); }
    ~Strings() { MArrayDestroy( &a ); }
    std::vector<std::string> list() const {
        std::vector<std::string> out;
        for ( int32_t i = 0; i < a.nb_elements; i++ ) {
            out.push_back( MStringText( &MARRAY_AT( &a, MString, i ) ) );
        }
        return out;
    }
};

// One instruction set for the whole process, shared by every parser the tests configure and never
// destroyed. `made` is set before configuring, so a failing configuration is reported once and is
// not retried on later calls.
InstructionSet *BaseTypes() {
    static InstructionSet set;
    static bool made = false;
    if ( !made ) {
        made = true;
        InstructionSetInit( &set );
        InstructionSetCreate( &set );
        EXPECT_EQ( InstructionSetConfigure( &set ), SUCCESS );
    }
    return &set;
}

// An empty builtin_vm_types list is taken as the sign that the parser statics are not yet created,
// so every SetUp can call this but ParserStaticCreate runs only once. ASSERT_EQ in a void function
// only leaves this function.
void StaticUp() {
    TestCoreUp();
    if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    }
}

// Copies the byte code as int32 words. Source fills byte_code with MArrayAppendInt32, so
// nb_elements counts words and ip_to_fill values index this vector directly.
std::vector<int32_t> Code( const parser_t *parser ) {
    const int32_t *w = (const int32_t *)parser->byte_code.elements;
    return std::vector<int32_t>( w, w + parser->byte_code.nb_elements );
}

// Snapshot of everything parser_tSerialize writes. Two equal snapshots taken before and after a
// refused link show that the rollback undid the whole merge.
std::vector<uint8_t> Stored( const parser_t *parser ) {
    MArray bytes;
    MArrayCreate( &bytes, 1, nullptr );
    EXPECT_EQ( parser_tSerialize( parser, &bytes ), SUCCESS );
    std::vector<uint8_t> out( (uint8_t *)bytes.elements, (uint8_t *)bytes.elements + bytes.nb_elements );
    MArrayDestroy( &bytes );
    return out;
}

// Linear scan that returns the first symbol in table order with this name and supertype, or
// nullptr when there is none. Callers dereference the result without checking it.
const symbol_t *Find( const parser_t *parser, const char *name, int32_t supertype ) {
    for ( int32_t i = 0; i < SymbolTableCount( &parser->symbol_table ); i++ ) {
        const symbol_t *s = SymbolTableAt( &parser->symbol_table, i );
        if ( MStringIsEqualChars( &s->name, name ) && s->supertype == supertype ) {
            return s;
        }
    }
    return nullptr;
}

// --- Writing code and symbols as the analyzer does --------------------------------

// One argument of a call: a variable or label name, or an integer literal
// (a hidden temporary).
struct Arg {
    // Null for an integer literal; Call turns a literal into a hidden temporary instead of an
    // unresolved reference.
    const char *name;
    int32_t literal;
    int32_t type;  // the literal's type, or the parameter type an instruction expects
};
// The type defaults to UNKNOWN, which is what Call records for every variable argument whatever
// type is given here.
Arg Var( const char *name, int32_t type = UNKNOWN ) { return Arg{ name, 0, type }; }
// The label type makes Instruction register a label reference instead of a variable reference.
Arg LabelArg( const char *name ) { return Arg{ name, 0, VARIABLE_TYPE_LABEL }; }
// Literals are always numbers; Call creates them with CREATEI and records NUMBER as their argument
// type.
Arg Int( int32_t value ) { return Arg{ nullptr, value, NUMBER }; }

// Writes byte code and symbols into its own parser as the analyzer would, ready for ParserMerge
// and Link. Per-script state (start, definition, params, param_types, script) is set by
// BeginScript and consumed by Local, Label, Call, Instruction and EndScript, so those must be
// called between BeginScript and EndScript. Global and GlobalText write words outside any script
// and give each global the next index in global_var_qty.
struct Source {
    parser_t p;
    int32_t start = -1;        // current script's address
    int32_t definition = -1;   // its entry
    // Parameter count of the open script. Locals and temporaries are numbered after the
    // parameters, so this shifts their stack slots.
    int32_t params = 0;
    // Parameter types of the open script; EndScript stores them on the script's definition, where
    // the linker checks calls against them.
    int32_t param_types[ SYMBOL_PARAM_TYPES_QTY ] = {};
    // Name of the open script, used as the scope of its locals and labels and of every unresolved
    // reference made inside it.
    Text script;

    Source() { parser_tCreate( &p ); }
    ~Source() { parser_tDestroy( &p ); }

    int32_t Len() const { return p.byte_code.nb_elements; }
    void Word( int32_t w ) { MArrayAppendInt32( &p.byte_code, w ); }
    // Appends a bare identifier entry and returns its index; Define or Unresolved later turns it
    // into a definition or a reference. Each call adds a new entry even when the name repeats,
    // which is how the duplicate-definition cases get two definitions of one name.
    int32_t Entry( const char *name ) {
        MArrayAppendEmpty( &p.symbol_table.table );
        symbol_t *s = (symbol_t *)MArrayGetLast( &p.symbol_table.table );
        MStringCopyChars( &s->name, name );
        s->supertype = SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER;
        return p.symbol_table.table.nb_elements - 1;
    }
    // Turns an entry into a definition with the given value, size, type, scope and initial-value
    // address. The ASSERT fails the current test from inside the helper.
    void Define( int32_t index, int32_t value, int32_t size, int32_t symbol_type, int32_t variable_type,
                 const char *scope, int32_t scope_ip, const int32_t *types, int32_t init ) {
        Text scope_text( scope );
        ASSERT_EQ( SymbolTableMarkAsDefinition( &p.symbol_table, index, value, size, symbol_type, variable_type,
                                                &scope_text.s, scope_ip, types, init, nullptr ),
                   SUCCESS );
    }
    // Turns an entry into a reference whose operand word is at ip. The scope is the open script's
    // name and start, so the linker can look up that script's locals first.
    void Unresolved( int32_t index, int32_t symbol_type, int32_t variable_type, int32_t ip,
                     const int32_t *types = nullptr ) {
        ASSERT_EQ( SymbolTableMarkAsUnresolved( &p.symbol_table, index, symbol_type, variable_type, ip, &script.s,
                                                start, types ),
                   SUCCESS );
    }

    // The script's own entry is made before its parameter entries, so in a fresh Source the first
    // script's name is symbol 0, which QueryTest relies on. Parameters take stack slots from 2 up:
    // for "heal" with one parameter, "amount" gets 2 | ADDR_IN_STACK. The script opens with ALLOC
    // and a count of 0, which NewSlot raises for each local or temporary.
    void BeginScript( const char *name, std::vector<std::pair<const char *, int32_t>> parameters = {} ) {
        definition = Entry( name );
        MStringCopyChars( &script.s, name );
        std::vector<int32_t> indexes;
        for ( auto &pr : parameters ) {
            indexes.push_back( Entry( pr.first ) );
        }
        start = Len();
        params = (int32_t)parameters.size();
        // Clears the previous script's types. Unused entries stay 0, the value the
        // type-compatibility rows treat as an absent parameter.
        memset( param_types, 0, sizeof( param_types ) );
        for ( int32_t k = 0; k < params; k++ ) {
            param_types[ k ] = parameters[ k ].second;
            Define( indexes[ k ], ( k + 2 ) | ADDR_IN_STACK, -1, SYMBOL_TYPE_VARIABLE, parameters[ k ].second, name,
                    start, nullptr, SYMBOL_NO_INIT_VALUE );
        }
        Word( OP_ALLOC );
        Word( 0 );
    }
    // Reads and increments the ALLOC count at start + 1, so each local or temporary gets the next
    // slot after the parameters. Example: in a one-parameter script the second local gets j = 1
    // and slot (1 + 2 + 1) | ADDR_IN_STACK = 4 | ADDR_IN_STACK. It indexes from start, so it needs
    // an open script.
    int32_t NewSlot() {
        int32_t *code = (int32_t *)p.byte_code.elements;
        const int32_t j = code[ start + 1 ]++;
        return ( params + 2 + j ) | ADDR_IN_STACK;
    }
    // Emits CREATEI slot value and defines the name at that slot in the open script's scope. A
    // second Local of the same name in one script is the 302 case.
    void Local( const char *name, int32_t type, int32_t value ) {
        const int32_t index = Entry( name );
        const int32_t slot = NewSlot();
        Word( OP_CREATEI );
        Word( slot );
        Word( value );
        Define( index, slot, -1, SYMBOL_TYPE_VARIABLE, type, MStringText( &script.s ), start, nullptr,
                SYMBOL_NO_INIT_VALUE );
    }
    // A label's value is the address of the next word written, the instruction that follows it.
    void Label( const char *name ) {
        Define( Entry( name ), Len(), -1, SYMBOL_TYPE_LABEL, -1, MStringText( &script.s ), start, nullptr,
                SYMBOL_NO_INIT_VALUE );
    }
    // Emits the call as EXEC, target, argument count, then one operand per argument. The target is
    // left as -1 and registered as an unresolved function reference with the argument types. A
    // literal is created first in a fresh slot with CREATEI, and its slot is written directly with
    // the type NUMBER. A named argument is written as -1 with the type UNKNOWN and registered as a
    // variable reference, so its type is settled only against the callee's parameter. Example:
    // Call("heal", { Int( 1 ), Int( 2 ) }) writes CREATEI s1 1, CREATEI s2 2, EXEC -1 2 s1 s2.
    void Call( const char *name, std::vector<Arg> args ) {
        const int32_t index = Entry( name );
        int32_t types[ SYMBOL_PARAM_TYPES_QTY ] = {};
        std::vector<int32_t> operands;
        std::vector<int32_t> names;
        for ( size_t i = 0; i < args.size(); i++ ) {
            if ( args[ i ].name == nullptr ) {
                const int32_t slot = NewSlot();
                Word( OP_CREATEI );
                Word( slot );
                Word( args[ i ].literal );
                operands.push_back( slot );
                names.push_back( -1 );
                types[ i ] = NUMBER;
            } else {
                operands.push_back( -1 );
                names.push_back( Entry( args[ i ].name ) );
                types[ i ] = UNKNOWN;
            }
        }
        Word( OP_EXEC );
        const int32_t target = Len();
        Word( -1 );
        Word( (int32_t)args.size() );
        Unresolved( index, SYMBOL_TYPE_FUNCTION, -1, target, types );
        for ( size_t i = 0; i < args.size(); i++ ) {
            if ( names[ i ] >= 0 ) {
                // Registered before its word is written, so ip_to_fill points at this argument's
                // operand word.
                Unresolved( names[ i ], SYMBOL_TYPE_VARIABLE, UNKNOWN, Len() );
            }
            Word( operands[ i ] );
        }
    }
    // An instruction whose operands are variables of the given types or labels.
    void Instruction( int32_t opcode, std::vector<Arg> args ) {
        // Every operand gets its own entry and a -1 word for the linker to fill. The type carried
        // by a variable Arg is the type the instruction expects, which the linker compares with
        // the variable's definition (the 310 case).
        Word( opcode );
        for ( const Arg &a : args ) {
            const int32_t index = Entry( a.name );
            if ( a.type == VARIABLE_TYPE_LABEL ) {
                Unresolved( index, SYMBOL_TYPE_LABEL, -1, Len() );
            } else {
                Unresolved( index, SYMBOL_TYPE_VARIABLE, a.type, Len() );
            }
            Word( -1 );
        }
    }
    // The final RETURN is counted in the script's size. A script with no locals is ALLOC 0 RETURN,
    // size 3, and its last word is the RETURN the 'end' label resolves to. The script is defined
    // in global scope with its parameter types, then start is reset.
    void EndScript() {
        Word( OP_RETURN );
        Define( definition, start, Len() - start, SYMBOL_TYPE_FUNCTION, -1, "global", GLOBAL_SCOPE_IP, param_types,
                SYMBOL_NO_INIT_VALUE );
        start = -1;
    }
    // The initial words go into the byte code at `at`, which becomes the definition's
    // initial-value address. The value is the global's index, taken before global_var_qty is
    // incremented, so globals are numbered 0, 1, 2 in the order written.
    void Global( const char *name, int32_t type, std::vector<int32_t> words ) {
        const int32_t index = Entry( name );
        const int32_t at = Len();
        for ( int32_t w : words ) {
            Word( w );
        }
        Define( index, p.global_var_qty, (int32_t)words.size(), SYMBOL_TYPE_VARIABLE, type, "global", GLOBAL_SCOPE_IP,
                nullptr, at );
        p.global_var_qty++;
    }
    // A text global is its byte length followed by the characters packed into words. The 1 + n / 4
    // + 1 words always leave at least one zero byte after the text. "abc" gives 2 words, [3, "abc"
    // and a zero byte]; "hello world" (n = 11) gives 4 words.
    void GlobalText( const char *name, const char *text ) {
        const int32_t n = (int32_t)strlen( text );
        std::vector<int32_t> words( 1 + n / 4 + 1, 0 );
        words[ 0 ] = n;
        memcpy( &words[ 1 ], text, (size_t)n );
        Global( name, TEXT, words );
    }
};

// Merges a hand-made text into its target and links, as the drivers do, with
// the rollback on a message. Returns the message.
std::string Append( parser_t *core, parser_t *local, Source &source, const char *name = "test" ) {
    // A local parser, when given, receives the text; otherwise the core does. The restore point is
    // set first, so ParserRestore can undo both the merge and the link.
    parser_t *target = local != nullptr ? local : core;
    ParserSetRestorePoint( target );
    EXPECT_EQ( ParserMerge( target, &source.p ), SUCCESS );
    Text error;
    // With both parsers, core links first and the local parser second; with only one, that one is
    // linked alone. Link returns SUCCESS even for a linker error, which is reported only through
    // the message, so the rollback is driven by a non-empty message.
    parser_t *first = core != nullptr ? core : local;
    parser_t *second = core != nullptr && local != nullptr ? local : nullptr;
    EXPECT_EQ( Link( first, second, name, &error.s ), SUCCESS ) << ErrorText();
    if ( !MStringIsEmpty( &error.s ) ) {
        ParserRestore( target );
    }
    return error.str();
}

// Every test gets an empty core and an empty local parser, both using the shared instruction set.
// The fields are constructed before SetUp runs.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        StaticUp();
        ParserConfigure( &core.p, nullptr, BaseTypes(), 0 );
        ParserConfigure( &local.p, nullptr, BaseTypes(), 0 );
    }
    Parser core;
    Parser local;
};

// --- Every numbered message ------------------------------------------------------------

struct ErrorCase {
    const char *fault;  // what the row would catch
    // Writes the text that is merged on top of the previous content.
    void ( *build )( Source &s );
    // Expected text, compared exactly with the linker's message.
    const char *message;
};

// One row per numbered message; some numbers have more than one row because they can be reached in
// several ways.
const ErrorCase error_cases[] = {
    { "a call of a global variable is a type mismatch",
      []( Source &s ) {
          // The callee is defined, but as a variable, so the type check fires before any argument
          // check.
          s.Global( "spark", NUMBER, { 5 } );
          s.BeginScript( "main" );
          s.Call( "spark", {} );
          s.EndScript();
      },
      "Linker error 301: symbol type mismatch for 'spark': 'function' expected, 'variable' found" },
    { "two locals of one name in one script",
      []( Source &s ) {
          s.BeginScript( "main" );
          s.Local( "count", NUMBER, 1 );
          s.Local( "count", NUMBER, 2 );
          s.EndScript();
      },
      "Linker error 302: 'count' is already defined" },
    { "two scripts of one name",
      []( Source &s ) {
          // Each script's definition is in global scope, so two scripts named alike collide there.
          s.BeginScript( "twice" );
          s.EndScript();
          s.BeginScript( "twice" );
          s.EndScript();
      },
      "Linker error 302: 'twice' is already defined" },
    { "a local of another script is not visible",
      []( Source &s ) {
          s.BeginScript( "first" );
          s.Local( "hidden", NUMBER, 1 );
          s.EndScript();
          s.BeginScript( "second" );
          // "hidden" is defined in the scope of "first"; the lookup from "second" finds neither a
          // local nor a global.
          s.Instruction( OP_ADD, { Var( "hidden", NUMBER ), Var( "hidden", NUMBER ) } );
          s.EndScript();
      },
      "Linker error 303: unknown identifier 'hidden' used within 'second'" },
    { "a name defined nowhere",
      []( Source &s ) {
          s.BeginScript( "main" );
          s.Instruction( OP_ADD, { Var( "nowhere", NUMBER ), Var( "nowhere", NUMBER ) } );
          s.EndScript();
      },
      "Linker error 303: unknown identifier 'nowhere' used within 'main'" },
    { "too few arguments name the missing one 'none'",
      []( Source &s ) {
          s.BeginScript( "heal", { { "amount", NUMBER } } );
          s.EndScript();
          s.BeginScript( "main" );
          // The callee expects one parameter and gets none; the absent argument is reported as
          // 'none'.
          s.Call( "heal", {} );
          s.EndScript();
      },
      "Linker error 304: parameter mismatch for spell 'heal', parameter 1 ('none' instead of 'number')" },
    { "an extra literal argument",
      []( Source &s ) {
          s.BeginScript( "heal", { { "amount", NUMBER } } );
          s.EndScript();
          s.BeginScript( "main" );
          // Both literals are NUMBER; the first fits, and the second has no parameter to fill.
          s.Call( "heal", { Int( 1 ), Int( 2 ) } );
          s.EndScript();
      },
      "Linker error 304: parameter mismatch for spell 'heal', parameter 2 ('number' instead of 'none')" },
    { "an extra variable argument is refused, not asserted",
      []( Source &s ) {
          s.BeginScript( "heal" );
          s.EndScript();
          s.BeginScript( "main" );
          s.Local( "x", NUMBER, 1 );
          // The variable argument is reported with the UNKNOWN type Call records, not the NUMBER
          // of its definition.
          s.Call( "heal", { Var( "x" ) } );
          s.EndScript();
      },
      "Linker error 304: parameter mismatch for spell 'heal', parameter 1 ('unknown' instead of 'none')" },
    { "a local named like a global shadows it",
      []( Source &s ) {
          s.Global( "power", NUMBER, { 3 } );
          s.BeginScript( "main" );
          // The local is in "main"'s scope while "power" already exists as a global.
          s.Local( "power", NUMBER, 1 );
          s.EndScript();
      },
      "Linker error 305: shadow definition for 'power'" },
    { "a call of a missing script is 306, not 303",
      []( Source &s ) {
          s.BeginScript( "main" );
          // A callee defined nowhere gets the script message, not the identifier message.
          s.Call( "missing spell", {} );
          s.EndScript();
      },
      "Linker error 306: unknown script 'missing spell'" },
    { "a global may not take the reserved name",
      []( Source &s ) { s.Global( "interactivetmp", NUMBER, { 1 } ); },
      "Linker error 307: 'interactivetmp' is linker reserved name" },
    { "a call of the reserved name",
      []( Source &s ) {
          s.BeginScript( "main" );
          s.Call( "interactivetmp", {} );
          s.EndScript();
      },
      "Linker error 307: 'interactivetmp' is linker reserved name" },
    { "'end' given as a variable",
      []( Source &s ) {
          s.BeginScript( "main" );
          // "end" is used as a variable operand instead of a label.
          s.Instruction( OP_ADD, { Var( "end", NUMBER ), Var( "end", NUMBER ) } );
          s.EndScript();
      },
      "Linker error 308: invalid use of 'end' label" },
    { "a text where a number is expected",
      []( Source &s ) {
          // GlobalText makes a TEXT global, while ADD expects NUMBER operands.
          s.GlobalText( "word", "abc" );
          s.BeginScript( "main" );
          s.Instruction( OP_ADD, { Var( "word", NUMBER ), Var( "word", NUMBER ) } );
          s.EndScript();
      },
      "Linker error 310: variable type mismatch for 'word': 'number' expected, 'text' found" },
    { "a variable argument checked against the script's parameter",
      []( Source &s ) {
          s.BeginScript( "heal", { { "amount", NUMBER } } );
          s.EndScript();
          s.BeginScript( "main" );
          // The argument is UNKNOWN at the call, so its defined FLOAT type is compared with heal's
          // NUMBER parameter during linking.
          s.Local( "x", FLOAT, 0 );
          s.Call( "heal", { Var( "x" ) } );
          s.EndScript();
      },
      "Linker error 310: variable type mismatch for 'x': 'number' expected, 'float' found" },
};

// For every row, a fresh target first links other content, then the row's text is refused. The
// serialized bytes, the global count and the parser's stored error message show that the refusal
// left the earlier content untouched.
TEST_F( LinkTest, EveryNumberedErrorHasItsTextAndLeavesTheParserAsItWas ) {
    for ( const ErrorCase &c : error_cases ) {
        Parser target;
        ParserConfigure( &target.p, nullptr, BaseTypes(), 0 );
        // Something linked before, which the refusal must not touch.
        Source before;
        // Earlier content with a global, so a refusal that left a new global behind would change
        // global_var_qty.
        before.Global( "kept", NUMBER, { 9 } );
        before.BeginScript( "old" );
        before.EndScript();
        ASSERT_EQ( Append( nullptr, &target.p, before ), "" ) << c.fault;
        const std::vector<uint8_t> stored = Stored( &target.p );
        const int32_t globals = target.p.global_var_qty;

        Source s;
        c.build( s );
        EXPECT_EQ( Append( nullptr, &target.p, s ), c.message ) << c.fault;
        EXPECT_EQ( Stored( &target.p ), stored ) << c.fault;
        EXPECT_EQ( target.p.global_var_qty, globals ) << c.fault;
        EXPECT_EQ( std::string( MStringText( &target.p.error_message ) ), c.message ) << c.fault;
    }
}

// Only a parameterless script in the core can be found. Each refusal is reported through
// core.error_message, the call still returns SUCCESS, and the address is set to 0, overwriting the
// -5 it starts with.
TEST_F( LinkTest, FindCoreFunctionRefusesReservedMissingAndParameterisedScripts ) {
    Source s;
    s.BeginScript( "greet" );
    s.EndScript();
    s.BeginScript( "heal", { { "amount", NUMBER } } );
    s.EndScript();
    ASSERT_EQ( Append( &core.p, nullptr, s ), "" );
    struct Row {
        const char *name;
        const char *message;
        bool found;
    } rows[] = {
        { "greet", "", true },
        { "heal", "Linker error 309: script 'heal' has parameters", false },
        { "nobody", "Linker error 306: unknown script 'nobody'", false },
        { "interactivetmp", "Linker error 307: 'interactivetmp' is linker reserved name", false },
    };
    for ( const Row &r : rows ) {
        Text name( r.name );
        int32_t address = -5;
        ASSERT_EQ( ParserFindCoreFunction( &core.p, &name.s, &address ), SUCCESS );
        EXPECT_EQ( std::string( MStringText( &core.p.error_message ) ), r.message ) << r.name;
        if ( r.found ) {
            EXPECT_EQ( address, Find( &core.p, "greet", SYMBOL_ENTRY_SUPERTYPE_DEFINITION )->resolving_value );
        } else {
            EXPECT_EQ( address, 0 ) << r.name;
        }
    }
}

// --- Operands ---------------------------------------------------------------------------

TEST_F( LinkTest, OperandsAcrossTheCommonAndObjectSpaces ) {
    Source lib;
    lib.Global( "shared", NUMBER, { 7 } );
    lib.BeginScript( "library spell" );
    lib.EndScript();
    ASSERT_EQ( Append( &core.p, nullptr, lib ), "" );
    // Address of the core script; a call to it from the local text is written as this plain value.
    const int32_t library_address =
        Find( &core.p, "library spell", SYMBOL_ENTRY_SUPERTYPE_DEFINITION )->resolving_value;

    Source own;
    own.Global( "mine", NUMBER, { 1 } );
    own.BeginScript( "helper", { { "n", NUMBER } } );
    own.EndScript();
    own.BeginScript( "main" );
    own.Local( "x", NUMBER, 4 );
    own.Label( "again" );
    own.Call( "library spell", {} );
    own.Call( "helper", { Var( "x" ) } );
    own.Call( "helper", { Var( "mine" ) } );
    own.Call( "helper", { Var( "shared" ) } );
    own.Instruction( OP_GO_TO, { LabelArg( "again" ) } );
    own.Instruction( OP_GO_TO, { LabelArg( "end" ) } );
    own.EndScript();
    // The local text refers to its own script and global, to the core's script and global, and to
    // two labels.
    ASSERT_EQ( Append( &core.p, &local.p, own ), "" );

    const std::vector<int32_t> code = Code( &local.p );
    const symbol_t *helper = Find( &local.p, "helper", SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
    const symbol_t *main_script = Find( &local.p, "main", SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
    const symbol_t *again = Find( &local.p, "again", SYMBOL_ENTRY_SUPERTYPE_DEFINITION );
    std::vector<const symbol_t *> refs;
    // Nothing may stay unresolved. The resolved references are collected in table order, which is
    // the order Source wrote them: 0 library spell, 1 helper, 2 x, 3 helper, 4 mine, 5 helper, 6
    // shared, 7 again, 8 end, nine in all.
    for ( int32_t i = 0; i < SymbolTableCount( &local.p.symbol_table ); i++ ) {
        const symbol_t *s = SymbolTableAt( &local.p.symbol_table, i );
        EXPECT_NE( s->supertype, SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED ) << MStringText( &s->name );
        if ( s->supertype == SYMBOL_ENTRY_SUPERTYPE_RESOLVED ) {
            refs.push_back( s );
        }
    }
    ASSERT_EQ( refs.size(), 9u );
    // library spell: common space, no flag.
    EXPECT_EQ( code[ refs[ 0 ]->ip_to_fill ], library_address );
    // helper: object space.
    EXPECT_EQ( code[ refs[ 1 ]->ip_to_fill ], helper->resolving_value | ADDR_OBJECT_SPACE );
    // x: a stack slot as is; its type settled from the parameter.
    EXPECT_EQ( code[ refs[ 2 ]->ip_to_fill ], ( 0 + 2 ) | ADDR_IN_STACK );
    // The reference was UNKNOWN when written; it takes the NUMBER of helper's parameter.
    EXPECT_EQ( refs[ 2 ]->variable_type, NUMBER );
    EXPECT_EQ( refs[ 1 ]->param_types[ 0 ], NUMBER );
    // mine: global 0 of the object space; shared: global 0 of the common space.
    EXPECT_EQ( code[ refs[ 4 ]->ip_to_fill ], 0 | ADDR_OBJECT_SPACE );
    EXPECT_EQ( code[ refs[ 6 ]->ip_to_fill ], 0 );
    // again: relative to the jump's opcode.
    EXPECT_EQ( refs[ 7 ]->ip_to_fill - 1 + code[ refs[ 7 ]->ip_to_fill ], again->resolving_value );
    // end: the script's final "return".
    const int32_t last = main_script->resolving_value + main_script->size - 1;
    EXPECT_EQ( code[ last ], OP_RETURN );
    EXPECT_EQ( refs[ 8 ]->ip_to_fill - 1 + code[ refs[ 8 ]->ip_to_fill ], last );
}

// A script that calls itself twice links without a recursion error and is listed once per call
// among its own callers.
TEST_F( LinkTest, ASelfCallLinksAndListsItselfAsCaller ) {
    Source s;
    s.BeginScript( "again and again" );
    s.Call( "again and again", {} );
    s.Call( "again and again", {} );
    s.EndScript();
    ASSERT_EQ( Append( nullptr, &local.p, s ), "" );
    Strings callers;
    Text name( "again and again" );
    ASSERT_EQ( ParserListSpellCallers( &local.p, &name.s, &callers.a ), SUCCESS );
    EXPECT_EQ( callers.list(), ( std::vector<std::string>{ "again and again", "again and again" } ) );
}

// --- Global managed variables -------------------------------------------------------------

TEST_F( LinkTest, GlobalsGetManagedVariablesOnceWithTheirValues ) {
    // Six globals of different kinds, in order: manager indexes 0 to 5 follow the order they are
    // written.
    Source s;
    s.Global( "n", NUMBER, { -12 } );
    float f = 2.5f;
    int32_t bits;
    // memcpy moves the float's bit pattern into a word without converting its value.
    memcpy( &bits, &f, 4 );
    s.Global( "f", FLOAT, { bits } );
    s.GlobalText( "t", "hello world" );
    // Written in the custom-value form; BOOLEAN_YES is read back below as data word 1 of the
    // stored custom variable.
    s.Global( "flag", VARIABLE_TYPE_BOOLEAN, { VARIABLE_TYPE_BOOLEAN, 8, BOOLEAN_YES, 0 } );
    // Ranges keep their base type: a plain literal, or a named value whose
    // number is the high word of its custom value.
    s.Global( "pause", VARIABLE_TYPE_WAIT_DURATION, { bits } );
    float two = 2.0f;
    int32_t two_bits;
    memcpy( &two_bits, &two, 4 );
    // Same range type as "pause" but given in the custom-value form; both end up as plain floats
    // (2.5 and 2.0 at indexes 4 and 5).
    s.Global( "long pause", VARIABLE_TYPE_WAIT_DURATION, { VARIABLE_TYPE_WAIT_DURATION, 8, two_bits, 0 } );
    ASSERT_EQ( Append( nullptr, &local.p, s ), "" );
    ASSERT_EQ( local.p.var_manager.list.nb_elements, 6 );
    EXPECT_EQ( VarManagerFloat( &local.p.var_manager, 4 ), 2.5f );
    EXPECT_EQ( VarManagerFloat( &local.p.var_manager, 5 ), 2.0f );
    EXPECT_EQ( VarManagerInt( &local.p.var_manager, 0 ), -12 );
    EXPECT_EQ( VarManagerFloat( &local.p.var_manager, 1 ), 2.5f );
    EXPECT_EQ( std::string( MStringText( VarManagerString( &local.p.var_manager, 2 ) ) ), "hello world" );
    const MCustomVariable *custom = VarManagerCustomVariable( &local.p.var_manager, 3 );
    EXPECT_EQ( custom->type, VARIABLE_TYPE_BOOLEAN );
    EXPECT_EQ( custom->data.words[ 1 ], (uint32_t)BOOLEAN_YES );
    // Each global variable is held exactly once after the first link.
    for ( int32_t i = 0; i < 6; i++ ) {
        EXPECT_EQ( VarManagerGetCount( &local.p.var_manager, i ), 1 );
    }
    // Linking again (another text, or the same parser twice) makes no second
    // variable for an existing global.
    Text error;
    // Relinking the same parser alone adds no variable for a global that already has one.
    ASSERT_EQ( Link( &local.p, nullptr, "again", &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    EXPECT_EQ( local.p.var_manager.list.nb_elements, 6 );
    Source more;
    more.Global( "m", NUMBER, { 3 } );
    ASSERT_EQ( Append( nullptr, &local.p, more ), "" );
    // A new global takes the next manager index (6) and raises global_var_qty to 7.
    EXPECT_EQ( local.p.var_manager.list.nb_elements, 7 );
    EXPECT_EQ( VarManagerInt( &local.p.var_manager, 6 ), 3 );
    EXPECT_EQ( local.p.global_var_qty, 7 );
}

// A global takes the manager index equal to its global number. When a running script already holds
// that index, the new global is refused with 311 and rolled back; once the index is released, the
// same text goes in.
TEST_F( LinkTest, ANewGlobalWhoseSlotARunningScriptHoldsIsRefused ) {
    Source s;
    s.Global( "a", NUMBER, { 1 } );
    ASSERT_EQ( Append( nullptr, &local.p, s ), "" );
    // A local of a running thread took the next slot.
    int32_t id = -1;
    // Global "a" holds index 0, so the thread's variable gets index 1, the index "b" would need.
    ASSERT_EQ( VarManagerAddVariable( &local.p.var_manager, MTYPE_INT32, &id ), SUCCESS );
    ASSERT_EQ( id, 1 );
    const std::vector<uint8_t> stored = Stored( &local.p );

    Source more;
    more.Global( "b", NUMBER, { 2 } );
    EXPECT_EQ( Append( nullptr, &local.p, more ),
               "Linker error 311: global variable 'b' cannot be created while scripts of its owner are running" );
    EXPECT_EQ( Stored( &local.p ), stored );
    EXPECT_EQ( local.p.global_var_qty, 1 );

    // Once the script has let go of it, the same text goes in.
    VarManagerDecreaseCount( &local.p.var_manager, id );
    Source again;
    again.Global( "b", NUMBER, { 2 } );
    EXPECT_EQ( Append( nullptr, &local.p, again ), "" );
    EXPECT_EQ( VarManagerInt( &local.p.var_manager, 1 ), 2 );
}

// --- One-shot commands --------------------------------------------------------------------

TEST_F( LinkTest, AOneShotScriptInAnEntityParserBecomesInteractive ) {
    // Unlike the 307 cases, a script of the reserved name linked with both a core and a local
    // parser is accepted. Linking it in two rounds shows that neither the name nor the scope
    // "interactivetmp" remains afterwards: the script appears as "_interactive", and its local "x"
    // is scoped there.
    for ( int32_t round = 0; round < 2; round++ ) {
        Source s;
        s.BeginScript( "interactivetmp" );
        s.Local( "x", NUMBER, 1 );
        s.EndScript();
        ASSERT_EQ( Append( &core.p, &local.p, s ), "" ) << round;
    }
    int32_t interactive = 0;
    for ( int32_t i = 0; i < SymbolTableCount( &local.p.symbol_table ); i++ ) {
        const symbol_t *sym = SymbolTableAt( &local.p.symbol_table, i );
        EXPECT_FALSE( MStringIsEqualChars( &sym->name, "interactivetmp" ) );
        EXPECT_FALSE( MStringIsEqualChars( &sym->scope, "interactivetmp" ) );
        if ( MStringIsEqualChars( &sym->name, "_interactive" ) ) {
            interactive++;
        }
        if ( MStringIsEqualChars( &sym->name, "x" ) ) {
            EXPECT_EQ( std::string( MStringText( &sym->scope ) ), "_interactive" );
        }
    }
    // Two rounds leave two symbols named "_interactive".
    EXPECT_EQ( interactive, 2 );
}

// --- Dumps ----------------------------------------------------------------------------------

TEST_F( LinkTest, StatusListingOfTheSymbolTable ) {
    // The dump folder is a shared static, so it is cleared at the end to keep other tests from
    // writing there.
    const std::string folder = TestTempDir();
    ASSERT_EQ( MStringCopyChars( &parser_static.dump_folder, folder.c_str() ), SUCCESS );
    Source s;
    s.BeginScript( "main" );
    s.EndScript();
    ASSERT_EQ( Append( nullptr, &local.p, s ), "" );
    Text error;
    ASSERT_EQ( ShowLinkerStatus( "p-status.txt", nullptr, &local.p, &local.p, &error.s ), SUCCESS );
    EXPECT_EQ( error.str(), "" );
    std::ifstream file( folder + "/p-status.txt" );
    ASSERT_TRUE( file.good() );
    std::stringstream text;
    text << file.rdbuf();
    Text line;
    // The text holds one script and no locals, so symbol 0 is the only row; SymbolDump builds the
    // text expected after the row number.
    ASSERT_EQ( SymbolDump( SymbolTableAt( &local.p.symbol_table, 0 ), nullptr, &local.p, &line.s ), SUCCESS );
    EXPECT_EQ( text.str(), "Symbol table\n   # : name                           : supertype  : type                    "
                           "     : tofill : resolv : initip : size : scope            : scope_ip : rsc : params ; "
                           "attributes\n   0 :" + line.str() + "\n" );
    // A folder that does not exist leaves the stream's message, not a failure.
    ASSERT_EQ( ShowLinkerStatus( "missing/p-status.txt", nullptr, &local.p, &local.p, &error.s ), SUCCESS );
    EXPECT_NE( error.str(), "" );
    MStringEmpty( &parser_static.dump_folder );
}

// --- Script queries ------------------------------------------------------------------------

class QueryTest : public LinkTest {
protected:
    // Adds an own integer range type 8000 (0 to 10) to the local parser, then links two scripts.
    // "cast" has a NUMBER and a TEXT parameter, locals of five types, a label and three uses of
    // "count". "other" has its own "count" and calls "cast" with a literal and a TEXT variable.
    // The description is set on symbol 0, cast's entry, before the merge, so it travels with the
    // definition.
    void SetUp() override {
        LinkTest::SetUp();
        VmType *own = nullptr;
        ASSERT_EQ( MArrayAppendEmpty( &local.p.own_vm_types ), SUCCESS );
        own = (VmType *)MArrayGetLast( &local.p.own_vm_types );
        own->type_id = 8000;
        ASSERT_EQ( VmTypeSetRangeInteger( own, "small", "Small", 0, 10, 0 ), SUCCESS );
        Source s;
        s.BeginScript( "cast", { { "power", NUMBER }, { "words", TEXT } } );
        s.Local( "count", NUMBER, 0 );
        s.Local( "size", 8000, 0 );
        s.Local( "ratio", FLOAT, 0 );
        s.Local( "open", VARIABLE_TYPE_BOOLEAN, 0 );
        s.Local( "mode", VARIABLE_TYPE_ERROR_CONTROL, 0 );
        s.Label( "top" );
        s.Instruction( OP_ADD, { Var( "count", NUMBER ), Var( "count", NUMBER ) } );
        s.Instruction( OP_ADD, { Var( "count", NUMBER ), Var( "power", NUMBER ) } );
        s.Instruction( OP_GO_TO, { LabelArg( "top" ) } );
        s.EndScript();
        s.BeginScript( "other" );
        s.Local( "count", NUMBER, 0 );
        s.Local( "word", TEXT, 0 );
        s.Instruction( OP_ADD, { Var( "count", NUMBER ), Var( "count", NUMBER ) } );
        s.Call( "cast", { Int( 1 ), Var( "word" ) } );
        s.EndScript();
        const symbol_t *cast = SymbolTableAt( &s.p.symbol_table, 0 );
        MStringCopyChars( &( (symbol_t *)cast )->description, "Casts a spell." );
        ASSERT_EQ( Append( nullptr, &local.p, s ), "" );
    }
};

TEST_F( QueryTest, DescriptionAndParameters ) {
    Text cast( "cast" ), nobody( "nobody" ), description;
    bool found = false;
    ASSERT_EQ( ParserGetBriefDescription( &local.p, &cast.s, &description.s, &found ), SUCCESS );
    EXPECT_TRUE( found );
    EXPECT_EQ( description.str(), "Casts a spell." );
    ASSERT_EQ( ParserGetBriefDescription( &local.p, &nobody.s, &description.s, &found ), SUCCESS );
    EXPECT_FALSE( found );

    struct Row {
        int32_t index;
        bool exists;
        int32_t type;
        const char *name;
    } rows[] = { { 0, true, NUMBER, "power" }, { 1, true, TEXT, "words" }, { 2, false, 0, "" }, { 3, false, 0, "" } };
    for ( const Row &r : rows ) {
        parameter_desc_t desc;
        parameter_desc_tInit( &desc );
        parameter_desc_tCreate( &desc );
        bool exists = true;
        ASSERT_EQ( ParserGetParameterDescription( &local.p, &cast.s, r.index, &found, &exists, &desc ), SUCCESS );
        EXPECT_TRUE( found );
        EXPECT_EQ( exists, r.exists ) << r.index;
        if ( r.exists ) {
            EXPECT_EQ( desc.type, r.type );
            EXPECT_EQ( std::string( MStringText( &desc.name ) ), r.name );
        }
        parameter_desc_tDestroy( &desc );
    }

    MArray descs;
    MArrayCreate( &descs, sizeof( parameter_desc_t ), &parameter_desc_t_class_methods );
    const symbol_t *script = SymbolTableFindFunctionSymbol( &local.p.symbol_table, &cast.s );
    // Lists one description per parameter; the parameters carry no description text.
    ASSERT_EQ( ParserFillScriptParametersInfo2( &local.p.symbol_table, script, &descs ), SUCCESS );
    ASSERT_EQ( descs.nb_elements, 2 );
    EXPECT_EQ( MARRAY_AT( &descs, parameter_desc_t, 1 ).type, TEXT );
    EXPECT_EQ( std::string( MStringText( &MARRAY_AT( &descs, parameter_desc_t, 1 ).name ) ), "words" );
    EXPECT_TRUE( MStringIsEmpty( &MARRAY_AT( &descs, parameter_desc_t, 1 ).description ) );
    MArrayDestroy( &descs );
}

// Each row gives, in order, the names offered for one parameter type inside "cast": its variables
// and labels, followed by literal choices such as "end", the enumeration values, or "<Custom
// value>". A script that does not exist yields an empty list.
TEST_F( QueryTest, CompatibleChoicesForEachKindOfParameter ) {
    Text cast( "cast" );
    struct Row {
        const char *fault;
        int32_t parameter_type;
        std::vector<std::string> expected;
    } rows[] = {
        { "labels then end", VARIABLE_TYPE_LABEL, { "top", "end" } },
        { "numbers and integer ranges then custom value", NUMBER, { "power", "count", "size", "<Custom value>" } },
        { "texts", TEXT, { "words", "<Custom value>" } },
        { "an enumeration takes exactly its type, no custom value", VARIABLE_TYPE_BOOLEAN, { "open", "No", "Yes" } },
        { "any custom value takes every existing custom type", VARIABLE_TYPE_CUSTOM,
          { "size", "open", "mode", "<Custom value>" } },
        { "a range lists its variables and the custom value", 8000,
          { "power", "count", "size", "<Custom value>" } },
    };
    for ( const Row &r : rows ) {
        Strings names;
        ASSERT_EQ( ParserListCompatibleVariables( nullptr, &local.p, &cast.s, r.parameter_type, &names.a ), SUCCESS );
        EXPECT_EQ( names.list(), r.expected ) << r.fault;
    }
    Strings none;
    Text nobody( "nobody" );
    ASSERT_EQ( ParserListCompatibleVariables( nullptr, &local.p, &nobody.s, NUMBER, &none.a ), SUCCESS );
    EXPECT_TRUE( none.list().empty() );
}

TEST_F( QueryTest, TypeCompatibility ) {
    struct Row {
        int32_t parameter;
        int32_t variable;
        bool fits;
        const char *fault;
    } rows[] = {
        { NUMBER, NUMBER, true, "equal types" },
        { 0, 0, true, "two absent parameters match" },
        { NUMBER, 0, false, "a missing argument" },
        { 0, NUMBER, false, "an extra argument" },
        { NUMBER, 8000, true, "an integer range fills a number" },
        { 8000, NUMBER, true, "a number fills an integer range" },
        { FLOAT, 8000, false, "an integer range is no fractional" },
        { VARIABLE_TYPE_BOOLEAN, VARIABLE_TYPE_ERROR_CONTROL, false, "two enumerations do not mix" },
        { VARIABLE_TYPE_CUSTOM, VARIABLE_TYPE_BOOLEAN, true, "any custom value" },
        { VARIABLE_TYPE_CUSTOM, 7999, false, "a custom type that does not exist" },
        { VARIABLE_TYPE_CUSTOM, NUMBER, false, "a number is no custom value" },
        { NUMBER, UNKNOWN, false, "an unknown type fits nothing" },
        { NUMBER, 12345, false, "an id that names no type, from a stored parser" },
    };
    for ( const Row &r : rows ) {
        // Checks each pair with no core parser, so only built-in types and the local parser's own
        // type 8000 can be looked up.
        EXPECT_EQ( ParserIsTypeCompatible( nullptr, &local.p, r.parameter, r.variable ), r.fits ) << r.fault;
    }
}

TEST_F( QueryTest, CountsLocalReferencesAndCallers ) {
    Text cast( "cast" ), other( "other" ), count( "count" ), top( "top" ), nobody( "nobody" );
    bool found = false;
    int32_t n = 10;
    // The count is added to n instead of replacing it: 10 + 3 uses in "cast" gives 13.
    SymbolTableCountLocalReferences( &local.p, &cast.s, &count.s, &found, &n, true );
    EXPECT_TRUE( found );
    EXPECT_EQ( n, 13 );  // used three times in "cast"; the one in "other" is another variable
    n = 0;
    SymbolTableCountLocalReferences( &local.p, &cast.s, &top.s, &found, &n, false );
    // The single GO_TO is the only reference to "top".
    EXPECT_EQ( n, 1 );
    n = 0;
    // For an unknown script, found is false and n keeps its value.
    SymbolTableCountLocalReferences( &local.p, &nobody.s, &count.s, &found, &n, true );
    EXPECT_FALSE( found );
    EXPECT_EQ( n, 0 );

    Strings callers;
    // Only "other" calls "cast", and nothing calls "other".
    ASSERT_EQ( ParserListSpellCallers( &local.p, &cast.s, &callers.a ), SUCCESS );
    EXPECT_EQ( callers.list(), std::vector<std::string>{ "other" } );
    Strings none;
    ASSERT_EQ( ParserListSpellCallers( &local.p, &other.s, &none.a ), SUCCESS );
    EXPECT_TRUE( none.list().empty() );
}

}  // namespace
