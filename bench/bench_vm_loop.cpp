// The execution loop's cost per script loop iteration, beside Lua 5.4's on
// the same work, measured in the same run.
//
// Our side runs code words on the game's own handler table: the 90 base rows
// (vm_base_handlers) at their real opcodes. A spell counts a local number up
// to another:
//
//   3-step form   increase i; i < n; if true go back          (3 instructions)
//   sum form      s = s + i; increase i; i < n; if true go back (4)
//
// Each host run is one run of the host contract: the budget starts again at
// 0, the script sets its locals, loops n times (330 for the 3-step form, 240
// for the sum form, so that a run stays under the budget of 1000), yields,
// and the next run starts it over. The Lua side is the interpreter embedded
// in this program (liblua5.4), calling a compiled Lua function once per run
// with the same n:
//
//   local i = 0 while i < n do i = i + 1 end
//   local s, i = 0, 0 while i < n do s = s + i; i = i + 1 end
//
// Both sides include their per-run cost (a host run; a Lua call). Each
// benchmark iteration times a batch of runs of ours, then a batch of the
// anchor, back to back, so that both see the same machine load; the counters
// are the medians over the batches of each side's ns per loop iteration, and
// ratio = ours / anchor (at most 1 is the goal for the 3-step form).
//
// BM_VmLoopEntity runs the 3-step form as an entity's thread (its code and
// locals in the object space, its parser asked for again after every handler)
// beside the same script in a host without an object space: ratio = entity /
// common, 1.2 at most is the goal. BM_VmLoopEntityPerCall does the same with
// one call of the loop per instruction, as a host that reloads the parser
// itself between instructions does. BM_VmDispatch measures the loop alone on
// "nop" (ns_per_instruction).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench_support.h"
#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_parser.h"
#include "cs_ms_symbol.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_mvariant.h"
#include "cs_threads.h"
#include "cs_var_manager.h"
#include "cs_vm_flow.h"
#include "cs_vm_math.h"

namespace {

const int32_t three_step_n = 330;
const int32_t sum_n = 240;
// Runs per timed batch: a batch of ours lasts some tens of microseconds.
const int32_t runs_per_batch = 50;

int32_t ShowNothing( void *, const MString * ) {
    return SUCCESS;
}

int32_t DetachNothing( vm_thread_context_base_t *, void * ) {
    return SUCCESS;
}

int32_t Slot( int32_t index ) {
    return ADDR_IN_STACK | index;
}

// --- Our side -------------------------------------------------------------------

enum class HostKind { common, entity, entity_per_call };

struct LoopHost {
    parser_t common;
    parser_t object;
    vm_handler_table_t table;
    vm_thread_context_base_t thread;
    vmh_specific_context env;
    HostKind kind;

    LoopHost( HostKind host_kind, const std::vector<int32_t> &words ) : kind( host_kind ) {
        BenchCoreUp();
        parser_tCreate( &common );
        parser_tCreate( &object );
        VmHandlerTableInit( &table );
        if ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ) != SUCCESS ) {
            abort();
        }
        const bool object_space = kind != HostKind::common;
        parser_t *code = object_space ? &object : &common;
        MArrayAppendInt32( &code->byte_code, PARSER_BYTE_CODE_FILLER );
        for ( int32_t w : words ) {
            MArrayAppendInt32( &code->byte_code, w );
        }
        // Its script, as the compiler enters it: the validator walks the
        // parser's scripts, and the loop trusts only what it proved.
        if ( MArrayAppendEmpty( &code->symbol_table.table ) != SUCCESS ) {
            abort();
        }
        symbol_t *script = (symbol_t *)MArrayGetLast( &code->symbol_table.table );
        MStringCopyChars( &script->name, "loop" );
        MStringCopyChars( &script->scope, "global" );
        script->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
        script->symbol_type = SYMBOL_TYPE_FUNCTION;
        script->scope_ip = GLOBAL_SCOPE_IP;
        script->resolving_value = 1;
        script->size = (int32_t)words.size();
        bool accepted = false;
        if ( ParserProveCode( code, &table, &accepted, nullptr ) != SUCCESS || !accepted ) {
            abort();
        }
        vm_thread_context_base_tCreate( &thread );
        env = {};
        env.handlers = &table;
        env.parser_object = object_space ? &object : nullptr;
        env.parser_common = &common;
        env.VmDetachOneThread = DetachNothing;
        env.thread_context = &thread;
        env.object_pointer = this;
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

    // As an entity host finds its entity's parser.
    static parser_t *ObjectSpace( void *object_pointer ) { return &static_cast<LoopHost *>( object_pointer )->object; }

    // One host run; false unless it ended on the script's yield.
    bool Run() {
        int32_t result;
        if ( kind == HostKind::entity ) {
            result = VmHostRunEntityThread( &thread, &env, 1, ObjectSpace );
        } else {
            // Without an object space one call runs the whole run; with one,
            // one call per instruction, the parser reloaded before each.
            result = VmHostRunThread( &thread, &env, 1 );
        }
        return result == SUCCESS && thread.state == THREAD_RUNNING_AFTER_WAIT;
    }
};

// The 3-step loop, from address 1; an object-space host runs the same words
// with its locals in the object space.
std::vector<int32_t> ThreeStepLoop( int32_t n ) {
    return {
        VM_OP_ALLOC, 2,                                        // 1: i in slot 2, n in slot 3
        VM_OP_CREATEI, Slot( 2 ), 0,                           // 3: i = 0
        VM_OP_CREATEI, Slot( 3 ), n,                           // 6: n
        VM_OP_INCREASE_NUMBER, Slot( 2 ),                      // 9: loop: increase i
        VM_OP_IS_LESS_THAN_NUMBER, Slot( 2 ), Slot( 3 ),       // 11: i < n
        VM_OP_IF_TRUE_GO_TO_LABEL, -5,                         // 14: back to 9
        VM_OP_YIELD,                                           // 16: the run ends here
        VM_OP_GO_TO_LABEL, -14,                                // 17: to 3
    };
}

std::vector<int32_t> SumLoop( int32_t n ) {
    return {
        VM_OP_ALLOC, 3,                                        // 1: i, n, s in slots 2, 3, 4
        VM_OP_CREATEI, Slot( 2 ), 0,                           // 3: i = 0
        VM_OP_CREATEI, Slot( 3 ), n,                           // 6: n
        VM_OP_CREATEI, Slot( 4 ), 0,                           // 9: s = 0
        VM_OP_ADD_NUMBER, Slot( 4 ), Slot( 2 ),                // 12: loop: s = s + i
        VM_OP_INCREASE_NUMBER, Slot( 2 ),                      // 15: increase i
        VM_OP_IS_LESS_THAN_NUMBER, Slot( 2 ), Slot( 3 ),       // 17: i < n
        VM_OP_IF_TRUE_GO_TO_LABEL, -8,                         // 20: back to 12
        VM_OP_YIELD,                                           // 22: the run ends here
        VM_OP_GO_TO_LABEL, -20,                                // 23: to 3
    };
}

// --- The anchor ---------------------------------------------------------------------

struct LuaAnchor {
    lua_State *lua;
    int function;

    explicit LuaAnchor( const char *body ) {
        lua = luaL_newstate();
        if ( lua == nullptr ) {
            abort();
        }
        luaL_openlibs( lua );
        if ( luaL_loadstring( lua, body ) != LUA_OK || lua_pcall( lua, 0, 1, 0 ) != LUA_OK ||
             !lua_isfunction( lua, -1 ) ) {
            fprintf( stderr, "lua: %s\n", lua_tostring( lua, -1 ) );
            abort();
        }
        function = luaL_ref( lua, LUA_REGISTRYINDEX );
    }
    ~LuaAnchor() { lua_close( lua ); }

    // One call with n; returns the function's result.
    lua_Integer Run( lua_Integer n ) {
        lua_rawgeti( lua, LUA_REGISTRYINDEX, function );
        lua_pushinteger( lua, n );
        lua_call( lua, 1, 1 );
        const lua_Integer result = lua_tointeger( lua, -1 );
        lua_pop( lua, 1 );
        return result;
    }
};

const char lua_three_step[] = "return function( n ) local i = 0 while i < n do i = i + 1 end return i end";
const char lua_sum[] =
    "return function( n ) local s, i = 0, 0 while i < n do s = s + i; i = i + 1 end return s end";

// --- Paired timing ---------------------------------------------------------------------

// Times `runs` calls of run() and gives ns per loop iteration.
template <typename Run>
double TimeBatch( Run run, int32_t runs, double iterations_per_run ) {
    const auto start = std::chrono::steady_clock::now();
    for ( int32_t r = 0; r < runs; r++ ) {
        run();
    }
    const double seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    return seconds * 1e9 / ( runs * iterations_per_run );
}

// Each iteration: a batch of ours, then a batch of the anchor. The reported
// time is ours; the counters are the medians of both and their ratio.
template <typename Ours, typename Anchor>
void Paired( benchmark::State &state, Ours ours, Anchor anchor, double iterations_per_run, const char *ours_name,
             const char *anchor_name ) {
    std::vector<double> ours_ns, anchor_ns;
    bool failed = false;
    for ( auto _ : state ) {
        const double a = TimeBatch(
            [ & ] {
                if ( !ours() ) {
                    failed = true;
                }
            },
            runs_per_batch, iterations_per_run );
        const double b = TimeBatch( anchor, runs_per_batch, iterations_per_run );
        if ( failed ) {
            state.SkipWithError( "the script did not end its run on its yield" );
            return;
        }
        ours_ns.push_back( a );
        anchor_ns.push_back( b );
        state.SetIterationTime( a * 1e-9 * runs_per_batch * iterations_per_run );
    }
    const double ours_median = Median( ours_ns );
    const double anchor_median = Median( anchor_ns );
    state.counters[ ours_name ] = ours_median;
    state.counters[ anchor_name ] = anchor_median;
    state.counters[ "ratio" ] = anchor_median > 0.0 ? ours_median / anchor_median : 0.0;
}

void BM_VmLoop3Step( benchmark::State &state ) {
    LoopHost host( HostKind::common, ThreeStepLoop( three_step_n ) );
    LuaAnchor lua( lua_three_step );
    if ( lua.Run( three_step_n ) != three_step_n ) {
        state.SkipWithError( "the Lua loop gave a wrong count" );
        return;
    }
    Paired(
        state, [ & ] { return host.Run(); },
        [ & ] { benchmark::DoNotOptimize( lua.Run( three_step_n ) ); }, three_step_n, "ns_per_iteration",
        "lua_ns_per_iteration" );
}
BENCHMARK( BM_VmLoop3Step )->UseManualTime()->MinTime( 2.0 );

void BM_VmLoopSum( benchmark::State &state ) {
    LoopHost host( HostKind::common, SumLoop( sum_n ) );
    LuaAnchor lua( lua_sum );
    if ( lua.Run( sum_n ) != (lua_Integer)sum_n * ( sum_n - 1 ) / 2 ) {
        state.SkipWithError( "the Lua loop gave a wrong sum" );
        return;
    }
    Paired(
        state, [ & ] { return host.Run(); }, [ & ] { benchmark::DoNotOptimize( lua.Run( sum_n ) ); }, sum_n,
        "ns_per_iteration", "lua_ns_per_iteration" );
}
BENCHMARK( BM_VmLoopSum )->UseManualTime()->MinTime( 2.0 );

void BM_VmLoopEntity( benchmark::State &state ) {
    LoopHost entity( HostKind::entity, ThreeStepLoop( three_step_n ) );
    LoopHost common( HostKind::common, ThreeStepLoop( three_step_n ) );
    Paired(
        state, [ & ] { return entity.Run(); },
        [ & ] {
            if ( !common.Run() ) {
                abort();
            }
        },
        three_step_n, "ns_per_iteration", "common_ns_per_iteration" );
}
BENCHMARK( BM_VmLoopEntity )->UseManualTime()->MinTime( 2.0 );

void BM_VmLoopEntityPerCall( benchmark::State &state ) {
    LoopHost entity( HostKind::entity_per_call, ThreeStepLoop( three_step_n ) );
    LoopHost common( HostKind::common, ThreeStepLoop( three_step_n ) );
    Paired(
        state, [ & ] { return entity.Run(); },
        [ & ] {
            if ( !common.Run() ) {
                abort();
            }
        },
        three_step_n, "ns_per_iteration", "common_ns_per_iteration" );
}
BENCHMARK( BM_VmLoopEntityPerCall )->UseManualTime()->MinTime( 1.0 );

// The loop's own cost: 990 "nop" between a yield and the jump back.
void BM_VmDispatch( benchmark::State &state ) {
    std::vector<int32_t> words( 990, VM_OP_NOP );
    words.push_back( VM_OP_YIELD );
    words.push_back( VM_OP_GO_TO_LABEL );
    words.push_back( -991 );
    LoopHost host( HostKind::common, words );
    std::vector<double> ns;
    for ( auto _ : state ) {
        const double a = TimeBatch(
            [ & ] {
                if ( !host.Run() ) {
                    abort();
                }
            },
            runs_per_batch, 990 );
        ns.push_back( a );
        state.SetIterationTime( a * 1e-9 * runs_per_batch * 990 );
    }
    state.counters[ "ns_per_instruction" ] = Median( ns );
}
BENCHMARK( BM_VmDispatch )->UseManualTime();

}  // namespace
