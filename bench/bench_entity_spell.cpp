// Spells as entities run them: the counting loop of bench_vm_loop written in
// Sigilcode, compiled into a sentient entity's own parser and run as its
// thread through EntityExecuteVmInstructions, one 1000-instruction run per
// step, beside the same loop in the bare machine (bench_vm_loop's common
// host: the base handler table, no entity, one call per run), measured in the
// same run. The spell:
//
//   script count() {
//       i : number = 0;  n : number = 330;
//       again > increase number( i ); is less than number( i, n );
//       if true go to label( again );
//       yield;
//   }
//
// is a main procedure (it starts over when it returns), so each step runs its
// locals, 330 loop iterations of 3 instructions and its yield: 996
// instructions, within the budget. The anchor runs the same words as
// bench_vm_loop's 3-step form. Counters: ns per instruction of both (per loop
// iteration / 3, each side's per-run cost included), ratio = entity / bare;
// the goal is 1.5 at most.
//
// BM_EntitySteps: 100 sentient entities with 10 such threads each, every
// thread using its whole budget each step: ms per step of the script host
// (EntityExecuteVmInstructions for every entity once). No outside anchor for
// a step of our world: reported as it is.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cs_error.h"
#include "cs_managed_var.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_symbol.h"
#include "cs_ms_validate.h"
#include "cs_ms_vm_base.h"
#include "cs_vm_flow.h"
#include "cs_vm_math.h"
#include "s_chunk_is_specific.h"
#include "s_entity_modify.h"
#include "s_entity_scripting.h"
#include "s_sim_thread.h"

namespace {

const int32_t loop_n = 330;
const int32_t runs_per_batch = 50;
const int32_t step_entities = 100;
const int32_t step_threads = ENTITY_THREADS_MAX;

const char count_spell[] =
    "script count() {\n"
    "    i : number = 0;\n"
    "    n : number = 330;\n"
    "    again > increase number( i );\n"
    "    is less than number( i, n );\n"
    "    if true go to label( again );\n"
    "    yield;\n"
    "}\n";

// --- The anchor: bench_vm_loop's common host ---------------------------------------

int32_t ShowNothing( void *, const MString * ) { return SUCCESS; }
int32_t DetachNothing( vm_thread_context_base_t *, void * ) { return SUCCESS; }
int32_t Slot( int32_t index ) { return ADDR_IN_STACK | index; }

struct BareHost {
    parser_t common;
    vm_handler_table_t table;
    vm_thread_context_base_t thread;
    vmh_specific_context env;

    BareHost() {
        parser_tCreate( &common );
        VmHandlerTableInit( &table );
        if ( VmHandlerTableCreate( &table, vm_base_handlers, VM_BASE_INSTRUCTION_QTY, nullptr, 0 ) != SUCCESS ) {
            abort();
        }
        // bench_vm_loop's 3-step form from address 1.
        const int32_t words[] = {
            VM_OP_ALLOC, 2, VM_OP_CREATEI, Slot( 2 ), 0, VM_OP_CREATEI, Slot( 3 ), loop_n,
            VM_OP_INCREASE_NUMBER, Slot( 2 ), VM_OP_IS_LESS_THAN_NUMBER, Slot( 2 ), Slot( 3 ),
            VM_OP_IF_TRUE_GO_TO_LABEL, -5, VM_OP_YIELD, VM_OP_GO_TO_LABEL, -14,
        };
        MArrayAppendInt32( &common.byte_code, PARSER_BYTE_CODE_FILLER );
        for ( int32_t w : words ) {
            MArrayAppendInt32( &common.byte_code, w );
        }
        // Its script, as the compiler enters it, proved as the entity's
        // compiled spell is: both sides run proved code.
        if ( MArrayAppendEmpty( &common.symbol_table.table ) != SUCCESS ) {
            abort();
        }
        symbol_t *script = (symbol_t *)MArrayGetLast( &common.symbol_table.table );
        MStringCopyChars( &script->name, "count" );
        MStringCopyChars( &script->scope, "global" );
        script->supertype = SYMBOL_ENTRY_SUPERTYPE_DEFINITION;
        script->symbol_type = SYMBOL_TYPE_FUNCTION;
        script->scope_ip = GLOBAL_SCOPE_IP;
        script->resolving_value = 1;
        script->size = (int32_t)( sizeof( words ) / sizeof( words[ 0 ] ) );
        bool accepted = false;
        if ( ParserProveCode( &common, &table, &accepted, nullptr ) != SUCCESS || !accepted ) {
            abort();
        }
        vm_thread_context_base_tCreate( &thread );
        env = {};
        env.handlers = &table;
        env.parser_common = &common;
        env.VmDetachOneThread = DetachNothing;
        env.thread_context = &thread;
        env.object_pointer = this;
        env.VmShowMessage = ShowNothing;
        if ( vm_thread_context_base_tStartScalar( &thread, 1, ACTION_ON_RETURN_RELAUNCH ) != SUCCESS ) {
            abort();
        }
    }
    ~BareHost() {
        vm_thread_context_base_tDestroy( &thread );
        VmHandlerTableDestroy( &table );
        parser_tDestroy( &common );
    }
    bool Run() { return VmHostRunThread( &thread, &env, 1 ) == SUCCESS && thread.state == THREAD_RUNNING_AFTER_WAIT; }
};

// --- Our side: entities of a new game --------------------------------------------

class EntityWorld {
  public:
    bool Start() {
        BenchWorldCoreUp();
        folder_ = ( std::filesystem::temp_directory_path() /
                    ( "veldmoor_bench_entity_spell_" + std::to_string( getpid() ) ) )
                      .string();
        std::filesystem::create_directories( folder_ );
        if ( !BenchWorldSettingsAndGamesFolder( &games_ ) || MStringCopyChars( &games_, folder_.c_str() ) != SUCCESS ) {
            return false;
        }
        server.games_folder = &games_;
        server.nc.transport_type = NETWORK_TRANSPORT_NONE;
        SimulationThreadInit( &server.simulation_thread );
        if ( SimulationThreadCreate( &server.simulation_thread ) != SUCCESS ) {
            return false;
        }
        if ( !BenchNewGame( &games_ ) ) {
            return false;
        }
        started_ = true;
        GameSaverWaitIdle();
        ucid_t ucid = { 127, 30, 127, 0 };
        if ( Chunk3dGetOrLoadOrGenerate( &ucid, CHUNK_GET_MODE_PERFORM_PREFETCH, &chunk_, 0, 0 ) != SUCCESS ||
             chunk_ == nullptr ) {
            return false;
        }
        Chunk3dAddLayers( chunk_, CHUNK3D_LAYER_ENTITIES );
        return true;
    }

    // A sentient entity with `threads` main procedures of the counting spell,
    // each already past its first run.
    bool AddCaster( int32_t threads, neid_t *out ) {
        entity_t *entity = nullptr;
        if ( WorldEntityAllocate( &server.world, &entity ) != SUCCESS ) {
            return false;
        }
        entity->type = 1;
        entity->flags = ENTITY_FLAG_SENTIENT;
        entity->matters.mass = 1.0f;
        entity->conscious = 1;
        if ( EntityModifyMakeSentientDirect( entity, 0 ) != SUCCESS ||
             MArrayAppend( &chunk_->persistent.volatile_entities, &entity ) != SUCCESS ) {
            return false;
        }
        const neid_t neid = { chunk_, chunk_->persistent.volatile_entities.nb_elements - 1, NEID_LIST_VOLATILE };
        parser_t scratch;
        parser_tInit( &scratch );
        parser_tCreate( &scratch );
        ParserConfigure( &scratch, nullptr, EntityScriptsInstructionSet(), 0 );
        MString error;
        MStringInit( &error );
        int32_t entry = -1;
        const int32_t compiled = ParserAppend( EntityScriptsCommonParser(), &entity->parser, &scratch, count_spell,
                                               (int32_t)sizeof( count_spell ) - 1, "bench", 0, &entry, nullptr, &error );
        parser_tDestroy( &scratch );
        const bool clean = compiled == SUCCESS && MStringIsEmpty( &error );
        if ( !clean ) {
            fprintf( stderr, "the spell did not compile: %s\n", MStringText( &error ) );
        }
        MStringDestroy( &error );
        if ( !clean ) {
            return false;
        }
        for ( int32_t t = 0; t < threads; t++ ) {
            if ( EntityStartThread( &neid, entry, ACTION_ON_RETURN_RELAUNCH, -1, 0, nullptr, nullptr ) != SUCCESS ) {
                return false;
            }
        }
        casters_.push_back( neid );
        *out = neid;
        return MArraySize( &NeidToEcCore( &neid )->thread_pointers ) == threads;
    }

    ~EntityWorld() {
        for ( const neid_t &neid : casters_ ) {
            EntityAbortAllThreads( &neid );
        }
        if ( started_ ) {
            BenchEndGame();
        }
        SimulationThreadDestroy( &server.simulation_thread );
        std::error_code ignored;
        std::filesystem::remove_all( folder_, ignored );
    }

  private:
    std::string folder_;
    MString games_;
    Chunk3d *chunk_ = nullptr;
    bool started_ = false;
    std::vector<neid_t> casters_;
};

// One step of the entity: one run of each of its threads. True when every
// thread ended its run on its yield.
bool Step( const neid_t &neid ) {
    if ( EntityExecuteVmInstructions( nullptr, &neid, nullptr, &server.simulation_thread, 1 ) != SUCCESS ) {
        return false;
    }
    const entity_t *entity = NeidToEcCore( &neid );
    for ( int32_t t = 0; t < MArraySize( &entity->thread_pointers ); t++ ) {
        if ( MARRAY_AT( &entity->thread_pointers, vm_thread_context_sentient_t *, t )->base.state !=
             THREAD_RUNNING_AFTER_WAIT ) {
            return false;
        }
    }
    return true;
}

template <typename Run>
double TimeBatch( Run run, int32_t runs, double instructions_per_run ) {
    const auto start = std::chrono::steady_clock::now();
    for ( int32_t r = 0; r < runs; r++ ) {
        run();
    }
    return Seconds( start ) * 1e9 / ( runs * instructions_per_run );
}

// Both sides count the loop's 3 instructions per iteration; their per-run
// costs (the host's call, the locals, the yield) are spread over them.
const double instructions_per_run = 3.0 * loop_n;

void BM_EntitySpellLoop( benchmark::State &state ) {
    EntityWorld world;
    neid_t caster = {};
    if ( !world.Start() || !world.AddCaster( 1, &caster ) ) {
        state.SkipWithError( "the world or the caster could not be made" );
        return;
    }
    BareHost bare;
    std::vector<double> ours_ns, bare_ns;
    bool failed = false;
    for ( auto _ : state ) {
        const double a = TimeBatch(
            [ & ] {
                if ( !Step( caster ) ) {
                    failed = true;
                }
            },
            runs_per_batch, instructions_per_run );
        const double b = TimeBatch(
            [ & ] {
                if ( !bare.Run() ) {
                    failed = true;
                }
            },
            runs_per_batch, instructions_per_run );
        if ( failed ) {
            state.SkipWithError( "a run did not end on the spell's yield" );
            return;
        }
        ours_ns.push_back( a );
        bare_ns.push_back( b );
        state.SetIterationTime( a * 1e-9 * runs_per_batch * instructions_per_run );
    }
    const double ours = Median( ours_ns );
    const double anchor = Median( bare_ns );
    state.counters[ "ns_per_instruction" ] = ours;
    state.counters[ "vm_loop_ns_per_instruction" ] = anchor;
    state.counters[ "ratio" ] = anchor > 0.0 ? ours / anchor : 0.0;
    state.counters[ "goal_ratio" ] = 1.5;
}
BENCHMARK( BM_EntitySpellLoop )->UseManualTime()->MinTime( 2.0 );

void BM_EntitySteps( benchmark::State &state ) {
    EntityWorld world;
    if ( !world.Start() ) {
        state.SkipWithError( "the world could not be made" );
        return;
    }
    std::vector<neid_t> casters( step_entities );
    for ( neid_t &caster : casters ) {
        if ( !world.AddCaster( step_threads, &caster ) ) {
            state.SkipWithError( "a caster could not be made" );
            return;
        }
    }
    std::vector<double> ms;
    for ( auto _ : state ) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        for ( const neid_t &caster : casters ) {
            ok &= Step( caster );
        }
        const double seconds = Seconds( start );
        if ( !ok ) {
            state.SkipWithError( "a run did not end on the spell's yield" );
            return;
        }
        ms.push_back( seconds * 1e3 );
        state.SetIterationTime( seconds );
    }
    state.counters[ "ms_per_step" ] = Median( ms );
    state.counters[ "instructions_per_step" ] = (double)step_entities * step_threads * ( 3 * loop_n + 6 );
}
BENCHMARK( BM_EntitySteps )->UseManualTime()->Unit( benchmark::kMillisecond );

}  // namespace
