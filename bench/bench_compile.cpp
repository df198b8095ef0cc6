// Compile throughput of the Sigilcode drivers: a generated text of 10,000
// lines (a thousand scripts with locals, labels, loops, instruction calls and
// calls of the previous script) tokenized, analyzed, merged and linked into
// an empty parser, reported in lines per second. Run from the repository root:
// the instruction set reads the base category lists of data/.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cs_error.h"
#include "cs_ms_instruction_set.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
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
    ThreadManagerInit();
    ErrorInit();
    if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS || ParserStaticCreate() != SUCCESS ) {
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

void BM_CompileGeneratedScript( benchmark::State &state ) {
    static InstructionSet set;
    static const bool ready = SetUp( &set );
    if ( !ready ) {
        state.SkipWithError( "set-up failed (run from the repository root)" );
        return;
    }
    const std::string text = GenerateText();
    MString error;
    MStringInit( &error );
    for ( auto _ : state ) {
        state.PauseTiming();
        parser_t target;
        parser_t scratch;
        parser_tCreate( &target );
        parser_tCreate( &scratch );
        ParserConfigure( &target, NULL, &set, 0 );
        ParserConfigure( &scratch, NULL, &set, 0 );
        state.ResumeTiming();
        int32_t entry = 0;
        if ( ParserAppend( NULL, &target, &scratch, text.c_str(), (int32_t)text.size(), "bench", 0, &entry, NULL,
                           &error ) != SUCCESS ||
             !MStringIsEmpty( &error ) ) {
            state.SkipWithError( MStringIsEmpty( &error ) ? "internal failure" : MStringText( &error ) );
        }
        benchmark::DoNotOptimize( entry );
        state.PauseTiming();
        parser_tDestroy( &target );
        parser_tDestroy( &scratch );
        state.ResumeTiming();
    }
    MStringDestroy( &error );
    state.counters[ "lines_per_second" ] =
        benchmark::Counter( (double)script_count * lines_per_script * (double)state.iterations(),
                            benchmark::Counter::kIsRate );
}
BENCHMARK( BM_CompileGeneratedScript )->Unit( benchmark::kMillisecond );

}  // namespace
