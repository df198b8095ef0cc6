// Symbol tables and the compiled-script container: lookups, marks, merges,
// the restore point, the stored form and what a damaged stored form does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_marray_string.h"
#include "cs_ms_parser.h"
#include "cs_ms_static.h"
#include "cs_ms_symbol_table.h"
#include "cs_ms_vm_type.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "cs_var_manager.h"
#include "test_support.h"

namespace {

using Text = TestText;

struct Bytes {
    MArray a;
    Bytes() { MArrayCreate( &a, 1, nullptr ); }
    ~Bytes() { MArrayDestroy( &a ); }
};

struct Parser {
    parser_t p;
    Parser() { parser_tCreate( &p ); }
    ~Parser() { parser_tDestroy( &p ); }
};

void StaticUp() {
    TestCoreUp();
    if ( parser_static.builtin_vm_types.nb_elements == 0 ) {
        ASSERT_EQ( ParserStaticCreate(), SUCCESS );
    }
}

// One symbol as the tokenizer, analyzer or linker leaves it.
struct Sym {
    const char *name;
    int32_t supertype;
    int32_t symbol_type;
    int32_t scope_ip;
    int32_t resolving_value;
    int32_t ip_to_fill;
    int32_t size;
    int32_t ip_init_value;
    const char *scope;
};

symbol_t *AddSymbol( SymbolTable *table, const Sym &s ) {
    EXPECT_EQ( MArrayAppendEmpty( &table->table ), SUCCESS );
    symbol_t *symbol = (symbol_t *)MArrayGetLast( &table->table );
    MStringCopyChars( &symbol->name, s.name );
    MStringCopyChars( &symbol->scope, s.scope != nullptr ? s.scope : "global" );
    symbol->supertype = s.supertype;
    symbol->symbol_type = s.symbol_type;
    symbol->scope_ip = s.scope_ip;
    symbol->resolving_value = s.resolving_value;
    symbol->ip_to_fill = s.ip_to_fill;
    symbol->size = s.size;
    symbol->ip_init_value = s.ip_init_value;
    symbol->variable_type = s.symbol_type == SYMBOL_TYPE_VARIABLE ? VARIABLE_TYPE_NUMBER : -1;
    return symbol;
}

void AddSymbols( parser_t *parser, const std::vector<Sym> &symbols ) {
    for ( const Sym &s : symbols ) {
        AddSymbol( &parser->symbol_table, s );
    }
}

void SetCode( parser_t *parser, const std::vector<int32_t> &words ) {
    MArrayEmpty( &parser->byte_code );
    for ( int32_t w : words ) {
        MArrayAppendInt32( &parser->byte_code, w );
    }
}

std::vector<int32_t> Code( const parser_t *parser ) {
    const int32_t *w = (const int32_t *)parser->byte_code.elements;
    return std::vector<int32_t>( w, w + parser->byte_code.nb_elements );
}

const symbol_t *Entry( const parser_t *parser, int32_t i ) {
    return SymbolTableAt( &parser->symbol_table, i );
}

void AddOwnType( parser_t *parser, int32_t type_id, const char *name ) {
    ASSERT_EQ( MArrayAppendEmpty( &parser->own_vm_types ), SUCCESS );
    VmType *t = (VmType *)MArrayGetLast( &parser->own_vm_types );
    t->type_id = type_id;
    ASSERT_EQ( VmTypeSetEnum( t, name, name ), SUCCESS );
    ASSERT_EQ( VmTypeEnumAppendPseudoLiteral( t, "first", "First" ), SUCCESS );
}

int32_t AddVariable( parser_t *parser, int32_t value ) {
    int32_t id = -1;
    EXPECT_EQ( VarManagerAddVariable( &parser->var_manager, MTYPE_INT32, &id ), SUCCESS );
    VarManagerSetInt( &parser->var_manager, id, value );
    return id;
}

const int32_t D = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
const int32_t U = SYMBOL_ENTRY_SUPERTYPE_UNRESOLVED;
const int32_t R = SYMBOL_ENTRY_SUPERTYPE_RESOLVED;
const int32_t S = SYMBOL_ENTRY_SUPERTYPE_STRING;
const int32_t I = SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER;
const int32_t FN = SYMBOL_TYPE_FUNCTION;
const int32_t LB = SYMBOL_TYPE_LABEL;
const int32_t VR = SYMBOL_TYPE_VARIABLE;
const int32_t TY = SYMBOL_TYPE_TYPE;
const int32_t NI = SYMBOL_NO_INIT_VALUE;

// =============================================================================
// Symbol table
// =============================================================================

class SymbolTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StaticUp();
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
    }
};

TEST_F( SymbolTableTest, EndCannotBeDefined ) {
    Parser parser;
    AddSymbol( &parser.p.symbol_table, { "end", I, 0, 0, -1, -1, -1, NI, "" } );
    Text message;
    int32_t types[ SYMBOL_PARAM_TYPES_QTY ] = { 1, 2 };
    EXPECT_EQ( SymbolTableMarkAsDefinition( &parser.p.symbol_table, 0, 7, -1, LB, -1, nullptr, 3, types, NI,
                                            &message.s ),
               SUCCESS );
    EXPECT_EQ( message.str(), "308: invalid use of 'end' label" );
    EXPECT_EQ( Entry( &parser.p, 0 )->supertype, I ) << "the end label became a definition";
    EXPECT_EQ( Entry( &parser.p, 0 )->resolving_value, -1 );
    EXPECT_EQ( SymbolTableMarkAsDefinition( &parser.p.symbol_table, 0, 7, -1, LB, -1, nullptr, 3, types, NI,
                                            nullptr ),
               SUCCESS )
        << "without a message text the refusal must still be quiet";
}

TEST_F( SymbolTableTest, DefinitionTakesEveryFieldAndParameterTypesOnlyForScripts ) {
    Parser parser;
    AddSymbol( &parser.p.symbol_table, { "spell", I, 0, 0, -1, -1, -1, NI, "" } );
    AddSymbol( &parser.p.symbol_table, { "count", I, 0, 0, -1, -1, -1, NI, "" } );
    int32_t types[ SYMBOL_PARAM_TYPES_QTY ] = { VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_TEXT };
    Text global( "global" );
    Text spell( "spell" );
    ASSERT_EQ( SymbolTableMarkAsDefinition( &parser.p.symbol_table, 0, 5, 9, FN, -1, &global.s, -1, types, NI,
                                            nullptr ),
               SUCCESS );
    ASSERT_EQ( SymbolTableMarkAsDefinition( &parser.p.symbol_table, 1, ADDR_IN_STACK | 2, -1, VR, 1, &spell.s, 5,
                                            types, NI, nullptr ),
               SUCCESS );
    const symbol_t *script = Entry( &parser.p, 0 );
    EXPECT_EQ( script->supertype, D );
    EXPECT_EQ( script->resolving_value, 5 );
    EXPECT_EQ( script->size, 9 );
    EXPECT_EQ( script->scope_ip, -1 );
    EXPECT_STREQ( MStringText( &script->scope ), "global" );
    EXPECT_EQ( script->param_types[ 0 ], VARIABLE_TYPE_NUMBER );
    EXPECT_EQ( script->param_types[ 1 ], VARIABLE_TYPE_TEXT );
    const symbol_t *variable = Entry( &parser.p, 1 );
    EXPECT_EQ( variable->param_types[ 0 ], 0 ) << "a variable took the script's parameter types";
    EXPECT_EQ( variable->scope_ip, 5 );
    EXPECT_STREQ( MStringText( &variable->scope ), "spell" );

    ASSERT_EQ( SymbolTableMarkAsDefinition( &parser.p.symbol_table, 1, ADDR_IN_STACK | 2, -1, VR, 1, nullptr, 5,
                                            nullptr, NI, nullptr ),
               SUCCESS );
    EXPECT_TRUE( MStringIsEmpty( &Entry( &parser.p, 1 )->scope ) ) << "no scope text must empty the scope";
}

TEST_F( SymbolTableTest, UnresolvedReferenceKeepsWhereTheLinkerWrites ) {
    Parser parser;
    AddSymbol( &parser.p.symbol_table, { "helper", I, 0, 0, -1, -1, -1, NI, "" } );
    Text scope( "main" );
    int32_t types[ SYMBOL_PARAM_TYPES_QTY ] = { VARIABLE_TYPE_UNKNOWN };
    ASSERT_EQ( SymbolTableMarkAsUnresolved( &parser.p.symbol_table, 0, FN, -1, 12, &scope.s, 4, types ), SUCCESS );
    const symbol_t *s = Entry( &parser.p, 0 );
    EXPECT_EQ( s->supertype, U );
    EXPECT_EQ( s->ip_to_fill, 12 );
    EXPECT_EQ( s->scope_ip, 4 );
    EXPECT_EQ( s->param_types[ 0 ], VARIABLE_TYPE_UNKNOWN );
    EXPECT_STREQ( MStringText( &s->scope ), "main" );
}

struct DefinitionCase {
    const char *fault;
    std::vector<Sym> symbols;
    const char *name;
    int32_t symbol_type;
    int32_t scope_ip;
    int32_t expected_index;  // -1: none
};

TEST_F( SymbolTableTest, FindDefinitionFollowsScopes ) {
    const DefinitionCase cases[] = {
        { "a global is not seen from inside a script",
          { { "x", D, VR, -1, 0, -1, 1, 3, "global" } }, "x", VR, 10, 0 },
        { "the script's own local is not found when it comes first",
          { { "x", D, VR, 10, ADDR_IN_STACK | 2, -1, -1, NI, "s" }, { "x", D, VR, -1, 0, -1, 1, 3, "global" } },
          "x", VR, 10, 0 },
        { "the first of global and local was not taken",
          { { "x", D, VR, -1, 0, -1, 1, 3, "global" }, { "x", D, VR, 10, ADDR_IN_STACK | 2, -1, -1, NI, "s" } },
          "x", VR, 10, 0 },
        { "another script's local was found", { { "x", D, VR, 20, ADDR_IN_STACK | 2, -1, -1, NI, "t" } }, "x", VR,
          10, -1 },
        { "a global lookup found a local", { { "x", D, VR, 10, ADDR_IN_STACK | 2, -1, -1, NI, "s" } }, "x", VR, -1,
          -1 },
        { "the symbol type was ignored", { { "x", D, LB, 10, 14, -1, -1, NI, "s" } }, "x", VR, 10, -1 },
        { "any type (-1) did not match a label", { { "x", D, LB, 10, 14, -1, -1, NI, "s" } }, "x", -1, 10, 0 },
        { "a reference was taken for a definition", { { "x", U, VR, 10, -1, 12, -1, NI, "s" } }, "x", -1, 10, -1 },
        { "names differing in length matched", { { "xy", D, VR, -1, 0, -1, 1, 3, "global" } }, "x", -1, -1, -1 },
    };
    for ( const DefinitionCase &c : cases ) {
        Parser parser;
        AddSymbols( &parser.p, c.symbols );
        Text name( c.name );
        const symbol_t *found = SymbolTableFindDefinition( &parser.p.symbol_table, &name.s, c.symbol_type, c.scope_ip );
        if ( c.expected_index < 0 ) {
            EXPECT_EQ( found, nullptr ) << c.fault;
        } else {
            ASSERT_NE( found, nullptr ) << c.fault;
            EXPECT_EQ( SymbolTableIndexOf( &parser.p.symbol_table, found ), c.expected_index ) << c.fault;
        }
    }
}

TEST_F( SymbolTableTest, ScriptByAddressSeesOnlyScriptDefinitions ) {
    Parser parser;
    AddSymbols( &parser.p, {
                               { "g", D, VR, -1, 5, -1, 1, 2, "global" },        // global index 5
                               { "lbl", D, LB, 1, 5, -1, -1, NI, "first" },       // a label at 5
                               { "call", R, FN, 1, -1, 5, -1, NI, "first" },      // a reference filling 5
                               { "first", D, FN, -1, 1, -1, 4, NI, "global" },
                               { "second", D, FN, -1, 5, -1, 3, NI, "global" },
                           } );
    const symbol_t *found = SymbolTableFindScriptByAddress( &parser.p.symbol_table, 5 );
    ASSERT_NE( found, nullptr ) << "a global whose index equals the address hid the script";
    EXPECT_STREQ( MStringText( &found->name ), "second" );
    EXPECT_EQ( SymbolTableFindScriptByAddress( &parser.p.symbol_table, 2 ), nullptr ) << "no script starts at 2";
    EXPECT_EQ( SymbolTableGetFunctionSizeByAddress( &parser.p.symbol_table, 1 ), 4 );
    EXPECT_DEATH( SymbolTableGetFunctionSizeByAddress( &parser.p.symbol_table, 2 ), "symbol != NULL" );
}

TEST_F( SymbolTableTest, FunctionSymbolByName ) {
    Parser parser;
    AddSymbols( &parser.p, {
                               { "fire", U, FN, 1, -1, 3, -1, NI, "x" },
                               { "fire", D, VR, 1, ADDR_IN_STACK | 2, -1, -1, NI, "x" },
                               { "", D, FN, -1, 7, -1, 1, NI, "global" },
                               { "fire", D, FN, -1, 1, -1, 6, NI, "global" },
                           } );
    Text fire( "fire" );
    const symbol_t *found = SymbolTableFindFunctionSymbol( &parser.p.symbol_table, &fire.s );
    ASSERT_NE( found, nullptr );
    EXPECT_EQ( found->resolving_value, 1 ) << "a reference or a variable was taken for the script";
    const symbol_t *unnamed = SymbolTableFindFunctionSymbol( &parser.p.symbol_table, nullptr );
    ASSERT_NE( unnamed, nullptr ) << "a missing name must match the script with an empty name";
    EXPECT_EQ( unnamed->resolving_value, 7 );
}

TEST_F( SymbolTableTest, ReferenceAtAddress ) {
    Parser parser;
    AddSymbols( &parser.p, {
                               { "spell", D, FN, -1, 1, -1, 8, NI, "global" },
                               { "target", R, FN, 1, -1, 4, -1, NI, "spell" },
                               { "later", R, VR, 1, -1, 4, -1, NI, "spell" },
                           } );
    Text name( "stale" );
    int32_t index = 99;
    ASSERT_EQ( SymbolTableFindReferenceAtAddress( &parser.p.symbol_table, 4, &name.s, &index ), SUCCESS );
    EXPECT_EQ( name.str(), "target" ) << "not the first reference filling the address";
    EXPECT_EQ( index, 1 );
    index = 99;
    ASSERT_EQ( SymbolTableFindReferenceAtAddress( &parser.p.symbol_table, 5, &name.s, &index ), SUCCESS );
    EXPECT_EQ( name.str(), "" ) << "no reference: the name must come back empty";
    EXPECT_EQ( index, 99 ) << "no reference: the index must stay untouched";
    ASSERT_EQ( SymbolTableFindReferenceAtAddress( &parser.p.symbol_table, 4, &name.s, nullptr ), SUCCESS );
    AddSymbol( &parser.p.symbol_table, { "bad", D, VR, 1, 0, 6, -1, NI, "spell" } );
    EXPECT_DEATH( SymbolTableFindReferenceAtAddress( &parser.p.symbol_table, 6, &name.s, nullptr ),
                  "SYMBOL_ENTRY_SUPERTYPE_DEFINITION" );
}

TEST_F( SymbolTableTest, CopyReplacesAndStoredFormRoundTrips ) {
    Parser source;
    Parser target;
    AddSymbols( &source.p, {
                               { "spell", D, FN, -1, 1, -1, 8, NI, "global" },
                               { "hello world", S, 0, 1, -1, -1, -1, NI, "" },
                           } );
    symbol_t *first = SymbolTableAt( &source.p.symbol_table, 0 );
    for ( int32_t i = 0; i < SYMBOL_PARAM_TYPES_QTY; i++ ) {
        first->param_types[ i ] = 1000 + i;  // every word of the block travels
    }
    AddSymbols( &target.p, { { "old", D, LB, 3, 9, -1, -1, NI, "x" }, { "old2", D, LB, 3, 9, -1, -1, NI, "x" },
                             { "old3", D, LB, 3, 9, -1, -1, NI, "x" } } );
    ASSERT_EQ( SymbolTableCopy( &target.p.symbol_table, &source.p.symbol_table ), SUCCESS );
    EXPECT_EQ( SymbolTableCount( &target.p.symbol_table ), 2 ) << "old entries survived the copy";
    EXPECT_TRUE( SymbolTableIsEqual( &target.p.symbol_table, &source.p.symbol_table ) );

    Bytes bytes;
    ASSERT_EQ( SymbolTableSerialize( &source.p.symbol_table, &bytes.a ), SUCCESS );
    Parser back;
    int32_t cursor = 0;
    bool valid = false;
    ASSERT_EQ( SymbolTableDeserialize( &back.p.symbol_table, &bytes.a, &cursor, &valid ), SUCCESS );
    EXPECT_TRUE( valid );
    EXPECT_EQ( cursor, bytes.a.nb_elements );
    EXPECT_TRUE( SymbolTableIsEqual( &back.p.symbol_table, &source.p.symbol_table ) );
    EXPECT_EQ( SymbolTableMemorySize( &source.p.symbol_table ), MArrayMemorySize( &source.p.symbol_table.table ) );
}

// =============================================================================
// Compiled-script container
// =============================================================================

class ParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        StaticUp();
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
    }
};

TEST_F( ParserTest, CreatedParserIsEmptyWithoutRestorePoint ) {
    Parser parser;
    EXPECT_EQ( parser.p.byte_code.element_size, 4 );
    EXPECT_EQ( parser.p.symbol_table.table.element_size, (int32_t)sizeof( symbol_t ) );
    EXPECT_EQ( parser.p.own_vm_types.element_size, (int32_t)sizeof( VmType ) );
    EXPECT_EQ( parser.p.var_manager.list.element_size, (int32_t)sizeof( MManagedVar ) );
    EXPECT_EQ( parser.p.restore_point_code_length, -1 );
    EXPECT_EQ( parser.p.restore_point_symbol_count, -1 );
    EXPECT_EQ( parser.p.global_var_qty, 0 );
    EXPECT_EQ( parser.p.instruction_set, nullptr );
    EXPECT_TRUE( MStringIsEmpty( &parser.p.error_message ) );
    ParserConfigure( &parser.p, stderr, nullptr, 1 );
    EXPECT_EQ( parser.p.var_manager.logfile, 1u );
    EXPECT_EQ( parser.p.dump_files, 1 );
    ParserConfigure( &parser.p, nullptr, nullptr, 0 );
    EXPECT_EQ( parser.p.var_manager.logfile, 0u ) << "the stored log word must not depend on a file's address";
}

// An analyzed, unlinked text as the scratch parser holds it: a script "s" at
// 0 with a parameter, a label and a call, a global, a string literal and a
// type name that the merge drops.
void FillScratch( parser_t *scratch ) {
    SetCode( scratch, { 3, 0, 2, -1, 0, 12, 42 } );
    AddSymbols( scratch, {
                             { "s", D, FN, -1, 0, -1, 6, NI, "global" },
                             { "x", D, VR, 0, ADDR_IN_STACK | 2, -1, -1, NI, "s" },
                             { "number", R, TY, 0, -1, -1, -1, NI, "s" },
                             { "hello", S, 0, 0, -1, -1, -1, NI, "" },
                             { "t", U, FN, 0, -1, 3, -1, NI, "s" },
                             { "lbl", D, LB, 0, 5, -1, -1, NI, "s" },
                             { "g", D, VR, -1, 0, -1, 1, 6, "global" },
                         } );
    scratch->global_var_qty = 1;
    AddOwnType( scratch, 8000, "mood" );
}

struct MergeCase {
    const char *fault;
    std::vector<int32_t> target_code;
    int32_t target_globals;
    int32_t n;  // where the scratch's code lands
};

TEST_F( ParserTest, MergeMovesDefinitionsAndReferences ) {
    const MergeCase cases[] = {
        { "merging into an empty parser did not write the filler first", {}, 0, 1 },
        { "addresses were not moved behind the existing code", { 1, 12, 12, 12, 12 }, 2, 5 },
    };
    for ( const MergeCase &c : cases ) {
        Parser target;
        Parser scratch;
        SetCode( &target.p, c.target_code );
        target.p.global_var_qty = c.target_globals;
        FillScratch( &scratch.p );
        ASSERT_EQ( ParserMerge( &target.p, &scratch.p ), SUCCESS ) << c.fault;

        std::vector<int32_t> code = Code( &target.p );
        ASSERT_EQ( (int32_t)code.size(), c.n + 7 ) << c.fault;
        EXPECT_EQ( code[ 0 ], 1 ) << c.fault;
        EXPECT_EQ( code[ c.n ], 3 ) << c.fault;
        EXPECT_EQ( code[ c.n + 6 ], 42 ) << c.fault;

        ASSERT_EQ( SymbolTableCount( &target.p.symbol_table ), 5 ) << c.fault << ": type names and strings are dropped";
        const symbol_t *s = Entry( &target.p, 0 );
        EXPECT_EQ( s->resolving_value, c.n ) << c.fault;
        EXPECT_EQ( s->scope_ip, -1 ) << c.fault;
        const symbol_t *x = Entry( &target.p, 1 );
        EXPECT_STREQ( MStringText( &x->name ), "x" ) << c.fault << ": the parameter must follow its script";
        EXPECT_EQ( x->resolving_value, ADDR_IN_STACK | 2 ) << c.fault << ": a stack slot moved";
        EXPECT_EQ( x->scope_ip, c.n ) << c.fault;
        const symbol_t *t = Entry( &target.p, 2 );
        EXPECT_EQ( t->ip_to_fill, c.n + 3 ) << c.fault;
        EXPECT_EQ( t->resolving_value, -1 ) << c.fault;
        const symbol_t *lbl = Entry( &target.p, 3 );
        EXPECT_EQ( lbl->resolving_value, c.n + 5 ) << c.fault;
        const symbol_t *g = Entry( &target.p, 4 );
        EXPECT_EQ( g->resolving_value, c.target_globals ) << c.fault << ": the global index did not move by G";
        EXPECT_EQ( g->ip_init_value, c.n + 6 ) << c.fault;
        EXPECT_EQ( Entry( &target.p, 0 )->ip_init_value, NI ) << c.fault << ": no initial value stays none";
        EXPECT_EQ( target.p.global_var_qty, c.target_globals + 1 ) << c.fault;
        EXPECT_EQ( target.p.own_vm_types.nb_elements, 1 ) << c.fault;
    }
}

// The drivers' merge moves the scratch parser's texts instead of copying
// them: the target must come out exactly as the copying merge leaves it, and
// the scratch keeps its numbers with empty texts, each text owned once.
TEST_F( ParserTest, TakingMergeGivesWhatTheCopyingMergeGives ) {
    Parser copied;
    Parser taken;
    Parser scratch_copied;
    Parser scratch_taken;
    for ( Parser *target : { &copied, &taken } ) {
        SetCode( &target->p, { 1, 12, 12 } );
        target->p.global_var_qty = 2;
    }
    FillScratch( &scratch_copied.p );
    FillScratch( &scratch_taken.p );
    ASSERT_EQ( ParserMerge( &copied.p, &scratch_copied.p ), SUCCESS );
    ASSERT_EQ( ParserMergeTaking( &taken.p, &scratch_taken.p ), SUCCESS );

    EXPECT_EQ( Code( &taken.p ), Code( &copied.p ) ) << "the code was not appended alike";
    EXPECT_EQ( taken.p.global_var_qty, copied.p.global_var_qty );
    EXPECT_EQ( taken.p.own_vm_types.nb_elements, copied.p.own_vm_types.nb_elements );
    ASSERT_EQ( SymbolTableCount( &taken.p.symbol_table ), SymbolTableCount( &copied.p.symbol_table ) );
    for ( int32_t i = 0; i < SymbolTableCount( &copied.p.symbol_table ); i++ ) {
        EXPECT_TRUE( symbol_tIsEqual( Entry( &taken.p, i ), Entry( &copied.p, i ) ) ) << "entry " << i << " differs";
    }

    // The carried entries (0, 1, 4, 5, 6 of FillScratch) lost their texts but
    // kept their numbers; the dropped ones (type name, string) kept theirs.
    const int32_t carried[] = { 0, 1, 4, 5, 6 };
    for ( int32_t i : carried ) {
        const symbol_t *left = Entry( &scratch_taken.p, i );
        EXPECT_TRUE( MStringIsEmpty( &left->name ) ) << "entry " << i << " still owns its name";
        EXPECT_TRUE( MStringIsEmpty( &left->scope ) ) << "entry " << i << " still owns its scope";
        EXPECT_EQ( left->supertype, Entry( &scratch_copied.p, i )->supertype ) << i;
        EXPECT_EQ( left->resolving_value, Entry( &scratch_copied.p, i )->resolving_value ) << i;
    }
    EXPECT_STREQ( MStringText( &Entry( &scratch_taken.p, 2 )->name ), "number" );
    EXPECT_STREQ( MStringText( &Entry( &scratch_taken.p, 3 )->name ), "hello" );
    // Both parsers are destroyed by their owners here: a text owned twice
    // would be freed twice, which the tracked allocator refuses.
}

TEST_F( ParserTest, MergeRefusesLeftoverIdentifiersAndResolvedCalls ) {
    Parser target;
    Parser identifier;
    AddSymbol( &identifier.p.symbol_table, { "stray", I, 0, 0, -1, -1, -1, NI, "" } );
    EXPECT_DEATH( ParserMerge( &target.p, &identifier.p ), "SYMBOL_ENTRY_SUPERTYPE_IDENTIFIER" );
    Parser resolved_call;
    AddSymbol( &resolved_call.p.symbol_table, { "call", R, FN, 0, -1, 2, -1, NI, "s" } );
    EXPECT_DEATH( ParserMerge( &target.p, &resolved_call.p ), "SYMBOL_TYPE_TYPE" );
}

TEST_F( ParserTest, RestoreRollsBackCodeSymbolsAndGlobalsOnly ) {
    Parser target;
    Parser scratch;
    SetCode( &target.p, { 1, 12 } );
    AddSymbol( &target.p.symbol_table, { "old", D, FN, -1, 1, -1, 1, NI, "global" } );
    target.p.global_var_qty = 0;
    AddVariable( &target.p, 5 );
    ParserSetRestorePoint( &target.p );
    FillScratch( &scratch.p );
    ASSERT_EQ( ParserMerge( &target.p, &scratch.p ), SUCCESS );
    AddVariable( &target.p, 6 );

    ParserRestore( &target.p );
    EXPECT_EQ( Code( &target.p ), ( std::vector<int32_t>{ 1, 12 } ) );
    EXPECT_EQ( SymbolTableCount( &target.p.symbol_table ), 1 );
    EXPECT_EQ( target.p.global_var_qty, 0 );
    EXPECT_EQ( target.p.own_vm_types.nb_elements, 1 ) << "own types are not rolled back";
    EXPECT_EQ( target.p.var_manager.list.nb_elements, 2 ) << "managed variables are not rolled back";

    Parser fresh;
    EXPECT_DEATH( ParserRestore( &fresh.p ), "restore_point_code_length" );
}

// A linked parser with globals, types and variables, as an entity holds it.
void FillLinked( parser_t *parser ) {
    SetCode( parser, { 1, 3, 0, 27, 0, 12, 7 } );
    AddSymbols( parser, {
                            { "spell", D, FN, -1, 1, -1, 5, NI, "global" },
                            { "g", D, VR, -1, 0, -1, 1, 6, "global" },
                            { "h", D, VR, -1, 1, -1, 1, 6, "global" },
                            { "g", R, VR, 1, -1, 4, -1, NI, "spell" },
                        } );
    parser->global_var_qty = 2;
    AddVariable( parser, 7 );
    AddVariable( parser, 8 );
    AddOwnType( parser, 8000, "mood" );
}

TEST_F( ParserTest, StoredFormHoldsOnlyTheFourParts ) {
    Parser parser;
    FillLinked( &parser.p );
    parser.p.restore_point_code_length = 3;
    MStringCopyChars( &parser.p.error_message, "Line 1 : Analyzer error 201: script or global variable expected" );
    parser.p.dump_files = 1;

    Bytes bytes;
    ASSERT_EQ( parser_tSerialize( &parser.p, &bytes.a ), SUCCESS );
    const uint8_t *b = (const uint8_t *)bytes.a.elements;
    EXPECT_EQ( b[ 0 ], 7 ) << "the code count comes first";
    EXPECT_EQ( b[ 4 ], 4 ) << "then the word size";

    Bytes expected;
    MArraySerialize( &parser.p.byte_code, &expected.a );
    SymbolTableSerialize( &parser.p.symbol_table, &expected.a );
    MArraySerialize( &parser.p.own_vm_types, &expected.a );
    VarManagerSerialize( &parser.p.var_manager, &expected.a );
    ASSERT_EQ( bytes.a.nb_elements, expected.a.nb_elements ) << "something beyond the four parts was stored";
    EXPECT_EQ( memcmp( bytes.a.elements, expected.a.elements, (size_t)bytes.a.nb_elements ), 0 );

    Parser back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( parser_tDeserialize( &back.p, &bytes.a, &cursor, &valid ), SUCCESS );
    ASSERT_TRUE( valid );
    EXPECT_EQ( cursor, bytes.a.nb_elements );
    EXPECT_TRUE( parser_tIsEqual( &back.p, &parser.p ) );
    EXPECT_EQ( back.p.global_var_qty, 2 ) << "global_var_qty was not recomputed on read";
    EXPECT_EQ( back.p.restore_point_code_length, -1 );
    EXPECT_TRUE( MStringIsEmpty( &back.p.error_message ) );
    EXPECT_EQ( back.p.dump_files, 0 );
}

TEST_F( ParserTest, ReloadedParserWithGlobalsTakesAnotherAppend ) {
    Parser parser;
    FillLinked( &parser.p );
    Bytes bytes;
    ASSERT_EQ( parser_tSerialize( &parser.p, &bytes.a ), SUCCESS );
    Parser back;
    int32_t cursor = 0;
    bool valid = true;
    ASSERT_EQ( parser_tDeserialize( &back.p, &bytes.a, &cursor, &valid ), SUCCESS );
    ASSERT_TRUE( valid );

    Parser scratch;
    FillScratch( &scratch.p );
    ASSERT_EQ( ParserMerge( &back.p, &scratch.p ), SUCCESS );
    const symbol_t *g = SymbolTableFindDefinition( &back.p.symbol_table, MSTRING_LITERAL( "g" ), VR, -1 );
    ASSERT_NE( g, nullptr );
    const symbol_t *new_global = Entry( &back.p, SymbolTableCount( &back.p.symbol_table ) - 1 );
    EXPECT_EQ( new_global->resolving_value, 2 )
        << "the appended global must get the index after the stored ones, or it shares managed variable 0";
    EXPECT_EQ( back.p.global_var_qty, 3 );
}

TEST_F( ParserTest, TruncatedStoredFormClearsValidAtEveryCut ) {
    Parser parser;
    FillLinked( &parser.p );
    Bytes bytes;
    ASSERT_EQ( parser_tSerialize( &parser.p, &bytes.a ), SUCCESS );
    for ( int32_t cut = 0; cut < bytes.a.nb_elements; cut++ ) {
        Bytes shorter;
        MArrayAppendMany( &shorter.a, bytes.a.elements, cut );
        Parser back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( parser_tDeserialize( &back.p, &shorter.a, &cursor, &valid ), SUCCESS ) << "cut at " << cut;
        EXPECT_FALSE( valid ) << "cut at " << cut << " read as a whole parser";
    }
}

struct DamageCase {
    const char *fault;
    void ( *damage )( parser_t *parser );
};

TEST_F( ParserTest, DamagedStoredFormIsRefused ) {
    const DamageCase cases[] = {
        { "unknown supertype accepted", []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 3 )->supertype = 9; } },
        { "unknown symbol type accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 3 )->symbol_type = 17; } },
        { "script running past the code accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 0 )->size = 40; } },
        { "script at address 0 accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 0 )->resolving_value = 0; } },
        { "reference filling a word past the code accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 3 )->ip_to_fill = 700; } },
        { "scope address with stray bits accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 3 )->scope_ip = ADDR_IN_STACK | 1; } },
        { "two globals sharing a managed variable accepted",
          []( parser_t *p ) { SymbolTableAt( &p->symbol_table, 2 )->resolving_value = 0; } },
        { "global without its managed variable accepted",
          []( parser_t *p ) { MArrayTruncate( &p->var_manager.list, 1 ); } },
        { "own type with a built-in kind accepted",
          []( parser_t *p ) { MARRAY_AT( &p->own_vm_types, VmType, 0 ).type = VM_TYPE_BUILT_IN; } },
        { "own type outside 8000-9999 accepted",
          []( parser_t *p ) { MARRAY_AT( &p->own_vm_types, VmType, 0 ).type_id = 7001; } },
        { "negative use count accepted",
          []( parser_t *p ) { MARRAY_AT( &p->var_manager.list, MManagedVar, 1 ).count = -3; } },
    };
    for ( const DamageCase &c : cases ) {
        Parser parser;
        FillLinked( &parser.p );
        c.damage( &parser.p );
        Bytes bytes;
        ASSERT_EQ( parser_tSerialize( &parser.p, &bytes.a ), SUCCESS ) << c.fault;
        Parser back;
        int32_t cursor = 0;
        bool valid = true;
        ASSERT_EQ( parser_tDeserialize( &back.p, &bytes.a, &cursor, &valid ), SUCCESS ) << c.fault;
        EXPECT_FALSE( valid ) << c.fault;
    }
}

TEST_F( ParserTest, MemorySizeMatchesTheTrackedAllocations ) {
    const int32_t me = MThreadGetId();
    ASSERT_GE( me, 0 );
    const thread_descriptor_t &d = thread_descriptors[ me ];
    const int64_t before = (int64_t)d.allocated_bytes - (int64_t)d.released_bytes;
    {
        Parser parser;
        FillLinked( &parser.p );
        Parser scratch;
        FillScratch( &scratch.p );
        const int64_t scratch_bytes = parser_tMemorySize( &scratch.p ) - (int64_t)sizeof( parser_t );
        ASSERT_EQ( ParserMerge( &parser.p, &scratch.p ), SUCCESS );
        MStringCopyChars( &parser.p.error_message, "Linker error 301" );
        const int64_t now = (int64_t)d.allocated_bytes - (int64_t)d.released_bytes;
        EXPECT_EQ( parser_tMemorySize( &parser.p ) - (int64_t)sizeof( parser_t ) + scratch_bytes, now - before );
    }
    EXPECT_EQ( (int64_t)d.allocated_bytes - (int64_t)d.released_bytes, before ) << "destroying a parser leaked";
}

// =============================================================================
// Copying learned scripts
// =============================================================================

// A scroll's parser, linked as an object space: "a" calls "b" (copied), the
// common script "shared" and "c" (not copied); "b" has a parameter, a label
// and a label jump.
void FillScroll( parser_t *scroll ) {
    SetCode( scroll, {
                         1,                                              // filler
                         3, 1, 2, ADDR_OBJECT_SPACE | 13, 0, 2, 40, 0,    // a: alloc, call b, call shared
                         2, ADDR_OBJECT_SPACE | 18, 0, 12,               //    call c, return
                         18, 2, 27, ADDR_IN_STACK | 2, 12,                // b: go to label, increase p, return
                         12,                                             // c: return
                     } );
    AddSymbols( scroll, {
                            { "a", D, FN, -1, 1, -1, 12, NI, "global" },
                            { "b", D, FN, -1, 13, -1, 5, NI, "global" },
                            { "p", D, VR, 13, ADDR_IN_STACK | 2, -1, -1, NI, "b" },
                            { "b", R, FN, 1, -1, 4, -1, NI, "a" },
                            { "shared", R, FN, 1, -1, 7, -1, NI, "a" },
                            { "c", R, FN, 1, -1, 10, -1, NI, "a" },
                            { "loop", D, LB, 13, 15, -1, -1, NI, "b" },
                            { "loop", R, LB, 13, -1, 14, -1, NI, "b" },
                            { "p", R, VR, 13, -1, 16, -1, NI, "b" },
                            { "c", D, FN, -1, 18, -1, 1, NI, "global" },
                        } );
}

struct PrelinkedCase {
    const char *fault;
    std::vector<const char *> names;
    int32_t a_start;
    int32_t b_start;
};

TEST_F( ParserTest, MergePrelinkedRelocatesCopiedScriptsAndTheirCalls ) {
    const PrelinkedCase cases[] = {
        { "copies in list order: calls between copies missed", { "a", "b" }, 3, 15 },
        { "copies in reverse order: a call kept its old distance", { "b", "a" }, 8, 3 },
    };
    for ( const PrelinkedCase &c : cases ) {
        Parser main_parser;
        Parser scroll;
        SetCode( &main_parser.p, { 1, 99, 99 } );
        main_parser.p.global_var_qty = 2;
        FillScroll( &scroll.p );
        MArray names;
        MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
        Text scratch;
        for ( const char *n : c.names ) {
            MArrayStringAppendChars( &names, n, &scratch.s );
        }
        ASSERT_EQ( ParserMergePrelinked( &main_parser.p, &scroll.p, &names ), SUCCESS ) << c.fault;
        MArrayDestroy( &names );

        std::vector<int32_t> code = Code( &main_parser.p );
        ASSERT_EQ( (int32_t)code.size(), 3 + 12 + 5 ) << c.fault;
        const int32_t a = c.a_start;
        const int32_t b = c.b_start;
        EXPECT_EQ( code[ a + 3 ], ADDR_OBJECT_SPACE | b ) << c.fault << ": a's call of b does not reach the copy of b";
        EXPECT_EQ( code[ a + 6 ], 40 ) << c.fault << ": a common-space call moved";
        EXPECT_EQ( code[ a + 9 ], -1 ) << c.fault << ": a call of a script left behind still points into the scroll";
        EXPECT_EQ( code[ b + 1 ], 2 ) << c.fault << ": a relative label offset changed";
        EXPECT_EQ( code[ b + 3 ], ADDR_IN_STACK | 2 ) << c.fault << ": a stack operand changed";

        ASSERT_EQ( SymbolTableCount( &main_parser.p.symbol_table ), 9 ) << c.fault << ": c's definition was copied";
        const symbol_t *sa = SymbolTableFindFunctionSymbol( &main_parser.p.symbol_table, MSTRING_LITERAL( "a" ) );
        const symbol_t *sb = SymbolTableFindFunctionSymbol( &main_parser.p.symbol_table, MSTRING_LITERAL( "b" ) );
        ASSERT_NE( sa, nullptr );
        ASSERT_NE( sb, nullptr );
        EXPECT_EQ( sa->resolving_value, a ) << c.fault;
        EXPECT_EQ( sb->resolving_value, b ) << c.fault;
        const int32_t b_index = SymbolTableIndexOf( &main_parser.p.symbol_table, sb );
        const symbol_t *param = Entry( &main_parser.p, b_index + 1 );
        EXPECT_STREQ( MStringText( &param->name ), "p" ) << c.fault << ": the parameter no longer follows its script";
        EXPECT_EQ( param->scope_ip, b ) << c.fault;
        for ( int32_t i = 0; i < SymbolTableCount( &main_parser.p.symbol_table ); i++ ) {
            const symbol_t *s = Entry( &main_parser.p, i );
            if ( s->symbol_type == LB && s->supertype == D ) {
                EXPECT_EQ( s->resolving_value, b + 2 ) << c.fault << ": label definition not moved";
            }
            if ( MStringIsEqualChars( &s->name, "c" ) ) {
                EXPECT_EQ( s->supertype, U ) << c.fault << ": the call of c must wait for the next link";
                EXPECT_EQ( s->ip_to_fill, a + 9 ) << c.fault;
            }
            if ( s->supertype == R ) {
                EXPECT_NE( code[ s->ip_to_fill ], -1 ) << c.fault << ": a resolved reference fills nothing";
            }
        }
        EXPECT_EQ( main_parser.p.global_var_qty, 2 ) << c.fault;
    }
}

TEST_F( ParserTest, MergePrelinkedRefusesScrollsWithGlobalsOrMissingScripts ) {
    Parser main_parser;
    Parser scroll;
    FillScroll( &scroll.p );
    MArray names;
    MArrayCreate( &names, sizeof( MString ), &mstring_class_methods );
    Text scratch;
    MArrayStringAppendChars( &names, "nowhere", &scratch.s );
    EXPECT_DEATH( ParserMergePrelinked( &main_parser.p, &scroll.p, &names ), "script != NULL" );
    scroll.p.global_var_qty = 1;
    EXPECT_DEATH( ParserMergePrelinked( &main_parser.p, &scroll.p, &names ), "global_var_qty == 0" );
    MArrayDestroy( &names );
}

}  // namespace
