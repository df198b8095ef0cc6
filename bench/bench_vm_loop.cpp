// The execution loop's cost per script loop iteration, beside Lua's.
//
// The script counts a number variable up to another, three instructions per
// iteration (increase, compare, conditional jump), the way a spell counts.
// Each benchmark iteration is one host run: the host resets the budget, the
// thread runs 330 loop iterations (990 instructions, under the budget of
// 1000), yields, and the next run starts it over. The counter
// ns_per_loop_iteration is the time of one script loop iteration.
// BM_VmLoopObjectSpace runs the same script as an entity's thread (one
// instruction per call of the loop); BM_VmDispatch measures the loop alone
// on instructions that only move ip (ns_per_instruction).
//
// BM_LuaLoop runs the same counting loop (with a sum, as usually written) in
// the stand-alone Lua 5.4 interpreter for N iterations and for 0, and reports
// the difference per iteration, so the interpreter's start-up is left out. It
// is skipped when lua5.4 is not installed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_parser.h"
#include "cs_ms_vm_base.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "cs_var_manager.h"

namespace {

const int32_t loop_iterations_per_run = 330;

void CoreUp() {
    static bool up = false;
    if ( !up ) {
        up = true;
        ThreadManagerInit();
        ErrorInit();
        if ( ThreadManagerCreate() != SUCCESS || ErrorCreate() != SUCCESS ) {
            abort();
        }
    }
}

// --- A host with the few instructions the loop needs -------------------------

enum { OP_ALLOC, OP_CREATEI, OP_INCREASE, OP_LESS, OP_IF_TRUE, OP_YIELD, OP_JUMP, OP_NOP, OP_QTY };

int32_t HAlloc( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    const int32_t n = VmCodeWord( c, env, 1 );
    for ( int32_t i = 0; i < n; i++ ) {
        c->stack[ c->sp++ ] = -1;
    }
    c->ip += 2;
    return SUCCESS;
}

int32_t HCreateI( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    const int32_t slot = c->bp + ADDR_INDEX( VmCodeWord( c, env, 1 ) );
    parser_t *owner = env->parser_object != nullptr ? env->parser_object : env->parser_common;
    if ( c->stack[ slot ] == -1 ) {
        int32_t id = -1;
        if ( VarManagerAddVariable( &owner->var_manager, MTYPE_INT32, &id ) != SUCCESS ) {
            return 1;
        }
        c->stack[ slot ] = id | ( env->parser_object != nullptr ? ADDR_OBJECT_SPACE : 0 );
    }
    const int32_t reference = c->stack[ slot ];
    VarManagerSetInt( VmVariableParser( env, reference ), ADDR_INDEX( reference ), VmCodeWord( c, env, 2 ) );
    c->ip += 3;
    return SUCCESS;
}

int32_t HIncrease( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    MVariant *i = VmOperandVariant( c, env, 1, MTYPE_INT32 );
    if ( i == nullptr ) {
        return VmThreadDamaged( c, env );
    }
    i->value.as_int32++;
    c->ip += 2;
    return SUCCESS;
}

int32_t HLess( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    const MVariant *a = VmOperandVariant( c, env, 1, MTYPE_INT32 );
    const MVariant *b = VmOperandVariant( c, env, 2, MTYPE_INT32 );
    if ( a == nullptr || b == nullptr ) {
        return VmThreadDamaged( c, env );
    }
    c->test = a->value.as_int32 < b->value.as_int32;
    c->ip += 3;
    return SUCCESS;
}

int32_t HIfTrue( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    c->ip += c->test ? VmCodeWord( c, env, 1 ) : 2;
    return SUCCESS;
}

int32_t HYield( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    if ( c->state == THREAD_RUNNING ) {
        c->state = THREAD_WAITING_FIRST;
        return SUCCESS;
    }
    c->ip += 1;
    c->state = THREAD_RUNNING;
    return SUCCESS;
}

int32_t HJump( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    c->ip += VmCodeWord( c, env, 1 );
    return SUCCESS;
}

int32_t HNop( vm_thread_context_base_t *c, vmh_specific_context *env ) {
    c->ip += 1;
    return SUCCESS;
}

const vm_instruction_t rows[ OP_QTY ] = {
    VM_INSTRUCTION( OP_ALLOC, "_alloc", 1, HAlloc ),
    VM_INSTRUCTION( OP_CREATEI, "_createi", 2, HCreateI ),
    VM_INSTRUCTION( OP_INCREASE, "increase number", 1, HIncrease ),
    VM_INSTRUCTION( OP_LESS, "is less than number", 2, HLess ),
    VM_INSTRUCTION( OP_IF_TRUE, "if true go to label", 1, HIfTrue ),
    VM_INSTRUCTION( OP_YIELD, "yield", 0, HYield ),
    VM_INSTRUCTION( OP_JUMP, "go to label", 1, HJump ),
    VM_INSTRUCTION( OP_NOP, "nop", 0, HNop ),
};

int32_t ShowNothing( void *, const MString * ) {
    return SUCCESS;
}

int32_t DetachNothing( vm_thread_context_base_t *, void * ) {
    return SUCCESS;
}

struct LoopHost {
    parser_t common;
    parser_t object;
    vm_handler_table_t table;
    vm_thread_context_base_t thread;
    vmh_specific_context env;

    LoopHost( bool object_space, const std::vector<int32_t> &words ) {
        CoreUp();
        parser_tCreate( &common );
        parser_tCreate( &object );
        VmHandlerTableInit( &table );
        if ( VmHandlerTableCreate( &table, rows, OP_QTY, nullptr, 0 ) != SUCCESS ) {
            abort();
        }
        parser_t *code = object_space ? &object : &common;
        MArrayAppendInt32( &code->byte_code, PARSER_BYTE_CODE_FILLER );
        for ( int32_t w : words ) {
            MArrayAppendInt32( &code->byte_code, w );
        }
        vm_thread_context_base_tCreate( &thread );
        env = {};
        env.handlers = &table;
        env.parser_object = object_space ? &object : nullptr;
        env.parser_common = &common;
        env.VmDetachOneThread = DetachNothing;
        env.thread_context = &thread;
        env.VmShowMessage = ShowNothing;
        if ( vm_thread_context_base_tStartScalar( &thread, object_space ? ( ADDR_OBJECT_SPACE | 1 ) : 1,
                                                  ACTION_ON_RETURN_RELAUNCH ) != SUCCESS ) {
            abort();
        }
    }
    ~LoopHost() {
        vm_thread_context_base_tDestroy( &thread );
        VmHandlerTableDestroy( &table );
        parser_tDestroy( &common );
        parser_tDestroy( &object );
    }
};

// The counting loop, starting at address 1.
const std::vector<int32_t> counting_loop = {
    OP_ALLOC, 2,                                             // 1: i in slot 2, n in slot 3
    OP_CREATEI, ADDR_IN_STACK | 2, 0,                        // 3: i = 0
    OP_CREATEI, ADDR_IN_STACK | 3, loop_iterations_per_run,  // 6: n
    OP_INCREASE, ADDR_IN_STACK | 2,                          // 9: loop: increase i
    OP_LESS, ADDR_IN_STACK | 2, ADDR_IN_STACK | 3,           // 11: i < n
    OP_IF_TRUE, -5,                                          // 14: back to 9
    OP_YIELD,                                                // 16: the run ends here
    OP_JUMP, -14,                                            // 17: to 3
};

// Runs of the host; `per_run` units of work are done in each.
void RunHost( benchmark::State &state, LoopHost *host, double per_run, const char *counter ) {
    const auto start = std::chrono::steady_clock::now();
    for ( auto _ : state ) {
        // One host run: the budget starts again at 0.
        if ( VmHostRunThread( &host->thread, &host->env, 1 ) != SUCCESS || host->thread.state != 1 ) {
            state.SkipWithError( "the script did not end its run on its yield" );
            break;
        }
    }
    const double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    state.counters[ counter ] = seconds * 1e9 / ( (double)state.iterations() * per_run );
}

void BM_VmLoop( benchmark::State &state ) {
    LoopHost host( false, counting_loop );
    RunHost( state, &host, loop_iterations_per_run, "ns_per_loop_iteration" );
}
BENCHMARK( BM_VmLoop );

// An entity's thread: one instruction per call of the loop, as the entity
// host runs it.
void BM_VmLoopObjectSpace( benchmark::State &state ) {
    LoopHost host( true, counting_loop );
    RunHost( state, &host, loop_iterations_per_run, "ns_per_loop_iteration" );
}
BENCHMARK( BM_VmLoopObjectSpace );

// The loop's own cost: 990 instructions that do nothing but move ip.
void BM_VmDispatch( benchmark::State &state ) {
    std::vector<int32_t> words( 990, OP_NOP );
    words.push_back( OP_YIELD );
    words.push_back( OP_JUMP );
    words.push_back( -991 );
    LoopHost host( false, words );
    RunHost( state, &host, 990, "ns_per_instruction" );
}
BENCHMARK( BM_VmDispatch );

// --- Lua ----------------------------------------------------------------------

double LuaSeconds( long long n ) {
    const std::string command = "lua5.4 -e 'local s,i,n=0,0," + std::to_string( n ) +
                                " while i < n do s = s + i; i = i + 1 end' > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system( command.c_str() );
    const auto end = std::chrono::steady_clock::now();
    if ( status != 0 ) {
        return -1.0;
    }
    return std::chrono::duration<double>( end - start ).count();
}

void BM_LuaLoop( benchmark::State &state ) {
    if ( std::system( "command -v lua5.4 > /dev/null 2>&1" ) != 0 ) {
        state.SkipWithError( "lua5.4 is not installed" );
        return;
    }
    const long long n = 100000000;
    double total = 0.0;
    for ( auto _ : state ) {
        const double empty = LuaSeconds( 0 );
        const double full = LuaSeconds( n );
        if ( empty < 0.0 || full < 0.0 ) {
            state.SkipWithError( "lua5.4 failed" );
            return;
        }
        state.SetIterationTime( full - empty );
        total += full - empty;
    }
    state.counters[ "ns_per_loop_iteration" ] = total * 1e9 / ( (double)state.iterations() * (double)n );
}
BENCHMARK( BM_LuaLoop )->UseManualTime()->Iterations( 3 )->Unit( benchmark::kMillisecond );

}  // namespace
