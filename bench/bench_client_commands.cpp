// One client command: the line "console value( \"x\", 1 )" through
// ClientSingleCommand, compiled as the one-shot script "interactivetmp" into
// the client parser (behind the shipped client library), started on a pooled
// context, run to its end and taken out of the parser again; its line goes to
// the console. The script host alone, no window.
//
// Anchor, in the same run and timed alone after each command: the same line
// compiled by ParserAppendInteractive into a bare parser that holds the same
// library, and run by VmHostRunThread on one context of its own with the
// same handlers and console callback; its end removes the script too. The
// command adds only the pool, the list and the host's bookkeeping: the goal
// is command <= 1.2 x anchor.
//
// Reported: the medians of both sides in microseconds per command, and their
// ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "c_console.h"
#include "c_main.h"
#include "c_vm_client.h"
#include "cs_ms_edit.h"
#include "cs_ms_libraries.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_static.h"
#include "cs_ms_vm_base.h"
#include "cs_mutex_array.h"

namespace {

constexpr const char *kCommand = "console value( \"x\", 1 )";
constexpr double kGoalRatio = 1.2;
constexpr int32_t kWarmUp = 50;
constexpr int32_t kTimedIterations = 2000;

int32_t BareDetach( vm_thread_context_base_t *thread, void *object_pointer ) {
    (void)thread;
    (void)object_pointer;
    return SUCCESS;
}

int32_t NoTicks( float seconds ) {
    (void)seconds;
    return 0;
}

// The anchor's host: a parser with the client library and a context.
struct BareHost {
    parser_t parser;
    parser_t scratch;
    vm_thread_context_base_t thread;

    bool Create() {
        parser_tInit( &parser );
        parser_tInit( &scratch );
        parser_tCreate( &parser );
        parser_tCreate( &scratch );
        ParserConfigure( &parser, nullptr, &client.instruction_set, 0 );
        ParserConfigure( &scratch, nullptr, &client.instruction_set, 0 );
        vm_thread_context_base_tInit( &thread );
        vm_thread_context_base_tInitScalar( &thread );
        if ( vm_thread_context_base_tCreate( &thread ) != SUCCESS ) {
            return false;
        }
        MArray files;
        MArrayCreate( &files, (int32_t)sizeof( MString ), &mstring_class_methods );
        MString error;
        MStringInit( &error );
        const bool loaded = LoadVMRoutines( &parser, MSTRING_LITERAL( CORE_CLIENT_LIBRARY_FILE ), &files, nullptr,
                                            &client.instruction_set, nullptr, 0, &error ) == SUCCESS &&
                            MStringIsEmpty( &error );
        MStringDestroy( &error );
        MArrayDestroy( &files );
        return loaded;
    }
    void Destroy() {
        vm_thread_context_base_tDestroy( &thread );
        parser_tDestroy( &scratch );
        parser_tDestroy( &parser );
    }
    // Compiles and runs the line. 0/1.
    int32_t Run( const MString *line ) {
        MString error;
        MStringInit( &error );
        int32_t entry = 0;
        int32_t result = ParserAppendInteractive( &parser, nullptr, &scratch, line, &entry, nullptr, &error );
        if ( result == SUCCESS && !MStringIsEmpty( &error ) ) {
            result = 1;  // the line must compile, or the two sides differ
        }
        MStringDestroy( &error );
        if ( result != SUCCESS ) {
            return 1;
        }
        vm_thread_context_base_tInitScalar( &thread );
        if ( vm_thread_context_base_tStartScalar( &thread, entry, ACTION_ON_RETURN_REMOVE_SCRIPT ) != SUCCESS ) {
            return 1;
        }
        vmh_specific_context env = {};
        env.handlers = &client.handlers;
        env.parser_common = &parser;
        env.VmDetachOneThread = BareDetach;
        env.thread_context = &thread;
        env.VmShowMessage = VmShowMessageClient;
        env.VmLogMessage = VmLogMessageClient;
        env.VmSecondsToTicks = NoTicks;
        env.menu_tree = &client.script_menu.tree;
        env.random_state = client.random_state;
        env.VmPropertyGetPointer = VmPropertyGetPointerClient;
        return VmHostRunThread( &thread, &env, 0 );
    }
};

bool ClientHostUp() {
    static const bool up = [] {
        if ( !BenchCoreCreate() || MutexArrayCreate() != SUCCESS || ParserStaticCreate() != SUCCESS ) {
            return false;
        }
        VmSetScriptRemover( ParserRemoveSymbol );
        ClientInit( &client );
        client.log_file = tmpfile();
        MString error;
        MStringInit( &error );
        const bool loaded = client.log_file != nullptr && ClientCreateInstructionSet( &client ) == SUCCESS &&
                            ClientScriptHostCreate( &client ) == SUCCESS && ClientVmLoad( &client, &error ) == SUCCESS &&
                            MStringIsEmpty( &error );
        MStringDestroy( &error );
        return loaded;
    }();
    return up;
}

void BM_ClientCommand( benchmark::State &state ) {
    if ( !ClientHostUp() ) {
        state.SkipWithError( "the client's script host could not come up" );
        return;
    }
    BareHost bare;
    if ( !bare.Create() ) {
        state.SkipWithError( "the bare host could not load the library" );
        bare.Destroy();
        return;
    }
    MString line;
    MStringInit( &line );
    if ( MStringCopyChars( &line, kCommand ) != SUCCESS ) {
        state.SkipWithError( "no line" );
        bare.Destroy();
        return;
    }
    for ( int32_t i = 0; i < kWarmUp; i++ ) {
        if ( ClientSingleCommand( &line ) != SUCCESS || bare.Run( &line ) != SUCCESS ) {
            state.SkipWithError( "a warm-up command failed" );
            MStringDestroy( &line );
            bare.Destroy();
            return;
        }
    }
    const int32_t code_words = client.parser.byte_code.nb_elements;
    const int32_t bare_words = bare.parser.byte_code.nb_elements;
    std::vector<double> command;
    std::vector<double> anchor;
    for ( auto _ : state ) {
        auto start = std::chrono::steady_clock::now();
        const int32_t ran = ClientSingleCommand( &line );
        command.push_back( Seconds( start ) * 1e6 );
        start = std::chrono::steady_clock::now();
        const int32_t anchored = bare.Run( &line );
        anchor.push_back( Seconds( start ) * 1e6 );
        if ( ran != SUCCESS || anchored != SUCCESS ) {
            state.SkipWithError( "a command failed" );
            break;
        }
    }
    MStringDestroy( &line );
    // Every command went whole on both sides: script out, thread gone, and
    // the console took its lines ("x: 1").
    const bool whole = client.parser.byte_code.nb_elements == code_words &&
                       bare.parser.byte_code.nb_elements == bare_words && MArraySize( &client.active_threads ) == 0 &&
                       ConsoleText().find( "x: 1\n" ) != std::string::npos;
    bare.Destroy();
    if ( !whole ) {
        state.SkipWithError( "a command left something behind or said nothing" );
        return;
    }
    const double command_us = Median( command );
    const double anchor_us = Median( anchor );
    state.counters[ "command_us" ] = command_us;
    state.counters[ "anchor_us" ] = anchor_us;
    state.counters[ "ratio" ] = anchor_us > 0.0 ? command_us / anchor_us : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatio;
}
BENCHMARK( BM_ClientCommand )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

}  // namespace
