// The last step of a player's typed command: the line waiting in the
// socket's queue is compiled as the one-shot script "interactivetmp" into the
// player entity's own parser (behind the sentient library), started as a
// thread of the entity, run to its end at the entity's step, and removed from
// the parser again by that end. One playing player at the first spawn column
// (BenchPlayingGame); the line is "shortcut_select( 3 )", as the key 4 sends
// it. The socket's replay recording is off, so that the recording does not
// grow with the iterations.
//
// Anchor, in the same run and timed alone after each command: the same line
// compiled by ParserAppendInteractive against the same library into a fresh,
// empty parser of its own (with its own scratch parser, as the command makes
// one), both dropped again. The command does that compile and then starts,
// runs and removes the thread: the goal is command <= 2 x anchor (the thread
// and the entity's larger parser cost little beside the compile).
//
// Reported: the medians of both sides in microseconds per command, and their
// ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_support.h"
#include "cs_ms_edit.h"
#include "cs_ms_parser.h"
#include "cs_ms_parser_drivers.h"
#include "cs_ms_vm_base.h"
#include "s_ai.h"
#include "s_entity_scripting.h"
#include "s_interactive_socket.h"
#include "s_main.h"
#include "s_replay_sequence.h"

namespace {

constexpr const char *kCommand = "shortcut_select( 3 )";
constexpr double kGoalRatio = 2.0;
constexpr int32_t kWarmUp = 50;
constexpr int32_t kTimedIterations = 2000;

// The anchor: the line compiled into a parser of its own. 0/1.
int32_t CompileAlone( const MString *line ) {
    parser_t target;
    parser_t scratch;
    parser_tInit( &target );
    parser_tInit( &scratch );
    parser_tCreate( &target );
    parser_tCreate( &scratch );
    EntityScriptsConfigureParser( &target, 0 );
    EntityScriptsConfigureParser( &scratch, 0 );
    MString error;
    MStringInit( &error );
    int32_t entry = 0;
    int32_t result = ParserAppendInteractive( EntityScriptsCommonParser(), &target, &scratch, line, &entry,
                                              &server.manifest, &error );
    if ( result == SUCCESS && !MStringIsEmpty( &error ) ) {
        result = 1;  // the line must compile, or the two sides differ
    }
    MStringDestroy( &error );
    parser_tDestroy( &scratch );
    parser_tDestroy( &target );
    return result;
}

// The command: queued, taken by the body's step (compiled and started), run
// to its end (which removes the script). 0/1.
int32_t RunCommand( InteractiveSocket *socket, const MString *line ) {
    const neid_t neid = socket->monster_neid;
    if ( MArrayAppend( &socket->command_queue, line ) != SUCCESS ||
         AIInteractiveTakeCommands( socket, &neid ) != SUCCESS ||
         EntityExecuteVmInstructions( socket, &neid, nullptr, &server.simulation_thread, 1 ) != SUCCESS ) {
        return 1;
    }
    return SUCCESS;
}

// A console line came back: the command was refused or failed.
bool SaidSomething( const InteractiveSocket *socket ) {
    for ( int32_t i = 0; i < MArraySize( &socket->hud_messages ); i++ ) {
        if ( MARRAY_AT( &socket->hud_messages, server_hud_message_t, i ).type == HUD_MESSAGE_TYPE_CONSOLE ) {
            return true;
        }
    }
    return false;
}

void BM_TypedCommand( benchmark::State &state ) {
    BenchPlayingGame game;
    if ( !game.Start( { { SERVER_SPAWN_BLOCK_X, SERVER_SPAWN_BLOCK_Z } }, "commands" ) ) {
        state.SkipWithError( "the game could not start" );
        return;
    }
    // As start-up arranges: a thread's end takes its one-shot script out.
    VmSetScriptRemover( ParserRemoveSymbol );
    InteractiveSocket *socket = &server.world.interactive_sockets[ 0 ];
    socket->replay_sequence.mode = REPLAY_MODE_OFF;
    const entity_t *body = NeidToEcCore( &socket->monster_neid );
    MString line;
    MStringInit( &line );
    if ( MStringCopyChars( &line, kCommand ) != SUCCESS ) {
        state.SkipWithError( "no line" );
        return;
    }
    for ( int32_t i = 0; i < kWarmUp; i++ ) {
        if ( RunCommand( socket, &line ) != SUCCESS || CompileAlone( &line ) != SUCCESS ) {
            state.SkipWithError( "a warm-up command failed" );
            MStringDestroy( &line );
            return;
        }
    }
    MArrayEmpty( &socket->hud_messages );
    const int32_t code_words = body->parser.byte_code.nb_elements;
    const int32_t threads = MArraySize( &body->thread_pointers );
    std::vector<double> command;
    std::vector<double> anchor;
    bool every_command_ran = true;
    for ( auto _ : state ) {
        const int32_t selected = socket->selected_shortcut;
        auto start = std::chrono::steady_clock::now();
        const int32_t ran = RunCommand( socket, &line );
        command.push_back( Seconds( start ) * 1e6 );
        // Selecting the selected slot again clears the selection: each
        // command that ran changed it.
        every_command_ran = every_command_ran && socket->selected_shortcut != selected;
        start = std::chrono::steady_clock::now();
        const int32_t compiled = CompileAlone( &line );
        anchor.push_back( Seconds( start ) * 1e6 );
        if ( ran != SUCCESS || compiled != SUCCESS ) {
            state.SkipWithError( "a command failed" );
            break;
        }
    }
    MStringDestroy( &line );
    // Every command must have gone whole: its thread ended, its script removed.
    if ( body->parser.byte_code.nb_elements != code_words || MArraySize( &body->thread_pointers ) != threads ||
         !every_command_ran || SaidSomething( socket ) ) {
        state.SkipWithError( "a command left something behind, or did not run, or said something" );
        return;
    }
    const double command_us = Median( command );
    const double anchor_us = Median( anchor );
    state.counters[ "command_us" ] = command_us;
    state.counters[ "anchor_us" ] = anchor_us;
    state.counters[ "ratio" ] = anchor_us > 0.0 ? command_us / anchor_us : 0.0;
    state.counters[ "goal_ratio" ] = kGoalRatio;
}
BENCHMARK( BM_TypedCommand )->Unit( benchmark::kMicrosecond )->Iterations( kTimedIterations );

}  // namespace
