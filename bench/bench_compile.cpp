// Compile throughput of the Sigilcode drivers against Lua 5.4's compiler, in
// the same run on texts of the same shape: a generated text of 10,000 lines (a
// thousand scripts with locals, labels, loops, instruction calls and calls of
// the previous script) tokenized, analyzed, merged and linked into an empty
// parser, and a Lua chunk of a thousand ten-line functions doing the same
// steps loaded with luaL_loadbuffer. Run from the repository root: the
// instruction set reads the base category lists of data/.
//
// Each iteration times both sides, one after the other, with the same clock;
// the counters are medians over the iterations: lines_per_second (ours),
// lua_lines_per_second, and ratio_to_lua = ours / Lua's.
//
// Two heaps are measured, the same for both sides:
//   warm (argument 0)  what a host does: the scratch parser lives beside the
//                      host's parser and is emptied by each compile, the Lua
//                      state lives on; each iteration's target parser and
//                      loaded chunk are dropped outside the timing.
//   cold (argument 1)  a scratch parser and a Lua state made afresh for each
//                      iteration (outside the timing), so both sides grow
//                      their working memory from nothing every time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_vm_flow.h"
#include "cs_threads.h"

namespace {

const int32_t script_count = 1000;
const int32_t lines_per_script = 10;

struct instruction_row_t {
    int32_t opcode;
    const char *name;
    int32_t types[ VM_MAX_NB_PARAMS ];
};

// The base instructions the generated text uses.
const instruction_row_t used_instructions[] = {
    { 8, "set number", { VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_NUMBER } },
    { 12, "return", {} },
    { 19, "if true go to label", { VARIABLE_TYPE_LABEL } },
    { 27, "increase number", { VARIABLE_TYPE_NUMBER } },
    { 31, "add number", { VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_NUMBER } },
    { 37, "is less than number", { VARIABLE_TYPE_NUMBER, VARIABLE_TYPE_NUMBER } },
    { 52, "append number", { VARIABLE_TYPE_TEXT, VARIABLE_TYPE_NUMBER } },
};

bool SetUp( InstructionSet *set ) {
    if ( !BenchCoreCreate() || ParserStaticCreate() != SUCCESS ) {
        return false;
    }
    InstructionSetInit( set );
    InstructionSetCreate( set );
    bool read = false;
    if ( InstructionSetLoadAppend( set, VM_BASE_INSTRUCTION_QTY, INSTRUCTION_SET_BASE_CATEGORY_QTY,
                                   INSTRUCTION_CATEGORIES_BASE_FILE, CATEGORY_TEXTURES_BASE_FILE, &read ) != SUCCESS ||
         !read ) {
        return false;
    }
    for ( const instruction_row_t &row : used_instructions ) {
        instruction_description_t d = {};
        for ( int32_t k = 0; k < VM_MAX_NB_PARAMS; k++ ) {
            d.parameter_types[ k ] = row.types[ k ];
        }
        d.name = row.name;
        if ( InstructionSetSetOneDescription( set, row.opcode, &d ) != SUCCESS ) {
            return false;
        }
    }
    return InstructionSetConfigure( set ) == SUCCESS;
}

std::string GenerateText() {
    std::string text;
    text.reserve( 400000 );
    for ( int32_t i = 0; i < script_count; i++ ) {
        const std::string n = std::to_string( i );
        text += "script spell " + n + "( a : number ) {\n";
        text += "    x : number = " + n + ";\n";
        text += "    words : text = \"value of spell " + n + "\";\n";
        text += "    top >\n";
        text += "    add number( x, a );\n";
        text += "    is less than number( x, 100 );\n";
        text += "    if true go to label( top );\n";
        text += i > 0 ? "    spell " + std::to_string( i - 1 ) + "( x );\n" : "    increase number( x );\n";
        text += "    append number( words, x );\n";
        text += "}\n";
    }
    return text;
}

// The same shape in Lua: ten lines a function, a local number and a local
// string, a label, an addition, a comparison, a conditional jump back, a call
// of the previous function (or an increase), an append.
std::string GenerateLuaText() {
    std::string text;
    text.reserve( 400000 );
    for ( int32_t i = 0; i < script_count; i++ ) {
        const std::string n = std::to_string( i );
        text += "function spell_" + n + "( a )\n";
        text += "    local x = " + n + "\n";
        text += "    local words = \"value of spell " + n + "\"\n";
        text += "    ::top::\n";
        text += "    x = x + a\n";
        text += "    local less = x < 100\n";
        text += "    if less then goto top end\n";
        text += i > 0 ? "    spell_" + std::to_string( i - 1 ) + "( x )\n" : "    x = x + 1\n";
        text += "    words = words .. x\n";
        text += "end\n";
    }
    return text;
}

parser_t *NewParser( InstructionSet *set ) {
    parser_t *parser = new parser_t;
    parser_tCreate( parser );
    ParserConfigure( parser, NULL, set, 0 );
    return parser;
}

void DropParser( parser_t *parser ) {
    parser_tDestroy( parser );
    delete parser;
}

void BM_CompileGeneratedScript( benchmark::State &state ) {
    static InstructionSet set;
    static const bool ready = SetUp( &set );
    if ( !ready ) {
        state.SkipWithError( "set-up failed (run from the repository root)" );
        return;
    }
    const bool cold = state.range( 0 ) != 0;
    const std::string text = GenerateText();
    const std::string lua_text = GenerateLuaText();
    MString error;
    MStringInit( &error );
    parser_t *scratch = cold ? NULL : NewParser( &set );
    lua_State *lua = cold ? NULL : luaL_newstate();
    std::vector<double> ours;
    std::vector<double> theirs;
    // The validator's walk of the linked code, beside the compile that made it.
    static vm_handler_table_t table;
    static const bool table_ready = VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY,
                                                          nullptr, 0 ) == SUCCESS;
    if ( !table_ready ) {
        state.SkipWithError( "the handler table could not be made" );
        return;
    }
    std::vector<double> validations;
    double words = 0.0;
    for ( auto _ : state ) {
        if ( cold ) {
            scratch = NewParser( &set );
            lua = luaL_newstate();
        }
        parser_t *target = NewParser( &set );
        auto start = std::chrono::steady_clock::now();
        int32_t entry = 0;
        const int32_t result = ParserAppend( NULL, target, scratch, text.c_str(), (int32_t)text.size(), "bench", 0,
                                             &entry, NULL, &error );
        const double our_seconds = Seconds( start );
        benchmark::DoNotOptimize( entry );

        start = std::chrono::steady_clock::now();
        const int loaded = luaL_loadbuffer( lua, lua_text.c_str(), lua_text.size(), "bench" );
        const double lua_seconds = Seconds( start );

        bool accepted = false;
        double validate_seconds = 0.0;
        if ( result == SUCCESS && MStringIsEmpty( &error ) ) {
            start = std::chrono::steady_clock::now();
            const int32_t proved = ParserProveCode( target, &table, &accepted, &error );
            validate_seconds = Seconds( start );
            words = (double)target->byte_code.nb_elements;
            if ( proved != SUCCESS || !accepted ) {
                DropParser( target );
                state.SkipWithError( "the validator refused the compiled code" );
                break;
            }
        }

        DropParser( target );
        if ( result != SUCCESS || !MStringIsEmpty( &error ) ) {
            state.SkipWithError( MStringIsEmpty( &error ) ? "internal failure" : MStringText( &error ) );
            break;
        }
        if ( loaded != LUA_OK ) {
            state.SkipWithError( lua_tostring( lua, -1 ) );
            break;
        }
        state.SetIterationTime( our_seconds );
        ours.push_back( our_seconds );
        theirs.push_back( lua_seconds );
        validations.push_back( validate_seconds );

        // Dropping what was made is not part of either compile.
        lua_pop( lua, 1 );
        lua_gc( lua, LUA_GCCOLLECT, 0 );
        if ( cold ) {
            DropParser( scratch );
            lua_close( lua );
            scratch = NULL;
            lua = NULL;
        }
    }
    if ( scratch != NULL ) {
        DropParser( scratch );
    }
    if ( lua != NULL ) {
        lua_close( lua );
    }
    MStringDestroy( &error );
    if ( ours.empty() ) {
        return;
    }
    const double lines = (double)script_count * lines_per_script;
    const double our_rate = lines / Median( ours );
    const double lua_rate = lines / Median( theirs );
    state.counters[ "lines_per_second" ] = our_rate;
    state.counters[ "lua_lines_per_second" ] = lua_rate;
    state.counters[ "ratio_to_lua" ] = our_rate / lua_rate;
    // Per code word of the linked parser: the compile's time and the
    // validator's, and their ratio (0.1 at most is the goal).
    state.counters[ "code_words" ] = words;
    state.counters[ "compile_ns_per_word" ] = Median( ours ) * 1e9 / words;
    state.counters[ "validate_ns_per_word" ] = Median( validations ) * 1e9 / words;
    state.counters[ "validate_to_compile" ] = Median( validations ) / Median( ours );
}
BENCHMARK( BM_CompileGeneratedScript )->ArgName( "cold" )->Arg( 0 )->Arg( 1 )->UseManualTime()->Unit( benchmark::kMillisecond );

}  // namespace
